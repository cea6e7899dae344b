#include "core/session/MivuUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuVersion.h"
#include "cachemodel/MvAvatarGroupDefault.h"
#include "cachemodel/Utils.h"
#include "core/state/Core.h"
#include "core/state/DatabaseRecovery.h"
#include "core/session/Login.h"
#include "core/session/LoginEvents.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuSettings.h"
#include "core/state/MivuUtil.h"
#include "core/state/SessionSetting.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/session/MivuPushQOS.h"
#include "core/session/SignInServices.h"
#include "mvdatabase/DbUtils.h"
#include "core/protocol/ProtocolCodes.h"

using mivu::DbUtils;

namespace {
// The quality log's write interval, seconds.
constexpr int kQosWriteInterval = 60;

const QString kDefaultAvatar = QStringLiteral(":/image/res/avatar_user_default.svg");

void pushEvent(qint64 id, int command, base_event_st* payload = nullptr) {
    MivuSignIn::services().show(id, false, command, payload);
}

void setLoginState(int state) {
    if (Login* login = Core::instance()->login())
        login->setState(state);
}

// "+84" and the rest becomes "0" and the rest.
QString nationalPhone(const QString& phone) {
    return phone.startsWith(QLatin1String("+84")) ? QLatin1Char('0') + phone.mid(3) : phone;
}

} // namespace

const char* const MivuUser::kDatabaseFiles[5] = {"mivu_contact.db", "mivu_settings.db", "mivu_messages.db",
                                                 "mivu_chatinfo.db", "mivu_group.db"};

void MivuUser::Handle() {
    if (Core::instance()->isSignInEnded())
        return; // queued by a sign-in the user has signed out of since
    if (openUserData_)
        setUpUserData();
    else
        pushEvent(userId_, ViewEvent::BecameFriend);
}

void MivuUser::prepareDatabaseFile(const QString& path) {
    if (!QFile::exists(path))
        freshCopy_ = true;
}

void MivuUser::queueLogUploads(const QString& folder, int kind) {
    const MivuSignIn::Services services = MivuSignIn::services();
    const QString home = MivuMisc::instance()->getHomeDir();
    if (kind == MivuPushQOS::CallLog) {
        callIfSet(services.queueDiagnosticUpload, home + QStringLiteral("call.txt"), kind);
        return;
    }
    const QDir dir(home + folder);
    if (!dir.exists())
        return;
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
        callIfSet(services.queueDiagnosticUpload, dir.path() + QLatin1Char('/') + name, kind);
}

void MivuUser::setUpUserData() {
    const MivuSignIn::Services services = MivuSignIn::services();
    MivuMisc* misc = MivuMisc::instance();
    Core* core = Core::instance();
    DbUtils* db = DbUtils::instance();

    // 1. The data folder first: the password-type marker lives in it. A
    // deletion of it left standing goes first: nothing of what the user asked
    // to delete is opened.
    if (services.finishDeletion && !services.finishDeletion(misc->getHomeDir() + QString::number(userId_))) {
        setLoginState(Login::kDatabaseFailed);
        return;
    }
    const QString dataDir = misc->getDataDir(userId_);
    const bool changePass = MivuSettings::needChangePassDb();

    // 2. The databases: opened, or created with their schemas when missing.
    // A marker other than 1 never costs the stored history.
    // A database rebuild killed part-way leaves its work files: they go
    // before the databases open.
    DatabaseRecovery::removeLeftovers(dataDir);
    QStringList paths;
    for (const char* name : kDatabaseFiles) {
        paths << dataDir + QLatin1Char('/') + QLatin1String(name);
        prepareDatabaseFile(paths.last());
    }
    db->SetDbPath(paths);
    db->setNeedChangePass(changePass);
    db->setKey(core->getDbKey(), misc->getLocalEncryptKey());
    if (db->Init(freshCopy_, userId_) < 0) {
        setLoginState(freshCopy_ ? Login::kTemplateDatabaseFailed : Login::kDatabaseFailed);
        return;
    }
    if (changePass)
        MivuSettings::WriteDbPassType(1);
    // A sign-out while the set-up runs ends it between its steps: the
    // sign-out closes what was opened, and nothing more is shown.
    if (core->isSignInEnded())
        return;

    // 3. Settings and the own identity.
    db->InsertNewSetting("display_name", "string", displayName_);
    // The user's settings into Core: the stream cursors (their rows created
    // when missing), preferences, and local ids above the stored messages.
    core->getSetting();
    callIfSet(services.loadUserSettings);
    int type = 0;
    QString storedAvatar;
    db->GetSetting(QStringLiteral("avatar"), type, storedAvatar);
    if (storedAvatar.isEmpty())
        storedAvatar = kDefaultAvatar;
    phoneNumber_ = nationalPhone(phoneNumber_);
    misc->setMyId(userId_);
    misc->setMyName(displayName_);
    misc->setMyAvatar(storedAvatar);
    misc->setMyMsisdn(phoneNumber_);

    // 4. Remembered sign-in data by sign-in type.
    const int loginType = MivuSettings::GetLoginType();
    if (loginType == SignInKind::Phone || loginType == SignInKind::FrontEnd || loginType == SignInKind::PhoneForget ||
        loginType == SignInKind::PhoneForgetOther) {
        MivuCache* cache = MivuCache::instance();
        const QString phone = cache->getPhone();
        const QString iso = cache->getIso();
        const QString code = cache->getCountryCode();
        if (phone.isEmpty() || iso.isEmpty() || code.isEmpty()) {
            MivuSettings::setInfoLoginRemember(QString(), QString(), QString(), QString(), QString());
        } else {
            MivuModel::instance()->SetPhoneNumber(phone, iso);
            if (loginType == SignInKind::PhoneForget || loginType == SignInKind::PhoneForgetOther)
                MivuSettings::setInfoLoginRemember(QString(), QString(), QString(), QString(), QString());
            else
                MivuSettings::setInfoLoginRemember(phone, iso, code, avatar_, displayName_);
        }
    }

    if (core->isSignInEnded())
        return;

    // 5. The own profile and the folders of the model and the call side.
    MivuModel* model = MivuModel::instance();
    model->addUser(userId_);
    callIfSet(services.registerOwnProfile, userId_, userName_, displayName_, avatar_, cover_, QString(), birthday_,
         phoneNumber_, gender_);
    model->setDataDir(dataDir);
    model->setUrlFolderDownload(misc->getDataDir() + QStringLiteral("/MivuDownloads"));
    callIfSet(services.setCallHomeDir, misc->getHomeDir());

    if (core->isSignInEnded())
        return;

    // 6. The next step of the sign-in. The user may act (1044) from here on:
    // at once before a migration or a polling sync, else once the start-up
    // controller has started (the holder's kSetUpDone).
    const Mivu::Setting* sync = Mivu::Setting::getInstance();
    const bool migrate = db->needMigrateDB();
    const bool polling = !migrate && !sync->url.isEmpty() && !sync->token.isEmpty();
    if (migrate || polling) {
        if (Login* login = core->login())
            login->showSignedIn();
        pushEvent(-1, migrate ? ViewEvent::Migrate : ViewEvent::PollingSync);
    } else {
        setLoginState(Login::kSetUpDone);
    }

    // 7. The quality log, only with an interval.
    if (core->getQOSInterval() > 0) {
        MivuQoSThread* qos = MivuQoSThread::instance();
        qos->setIntervals(core->getQOSInterval(), kQosWriteInterval);
        const QString folder = misc->getDataDir() + QStringLiteral("/qos");
        QDir().mkpath(folder);
        MivuUtil::CleanDir(folder);
        qos->setLogFolder(folder);
        qos->setClientInfo(userId_, Mivu::MivuVersion::getClientVersion(), core->getPublicIP(), QString(), 0);
        if (!qos->isRunning())
            qos->start(QThread::InheritPriority);
    }

    if (core->isSignInEnded())
        return;

    // 8. Left-over diagnostics, the action-log interval, default group pictures.
    queueLogUploads(QStringLiteral("action"), MivuPushQOS::ActionLog);
    queueLogUploads(QStringLiteral("crash"), MivuPushQOS::CrashReport);
    queueLogUploads(QString(), MivuPushQOS::CallLog);
    pushEvent(-1, ViewEvent::ActionLogInterval, new int_event_st(core->getActionLogInterval()));
    QStringList urls, files, titlesVn, titlesEn;
    QList<int> ids;
    db->GetListAvatarGroupDefault(urls, files, titlesVn, titlesEn, ids);
    MvAvatarGroupDefault::instance()->setListFromLocal(urls, files, titlesVn, titlesEn);
    MvAvatarGroupDefault::instance()->requestDownload();

    // 9. Usage statistics of a first run, then done.
    if (Utils::isNewInstall()) {
        Utils::submitToGA(QStringLiteral("Login_Full"), QStringLiteral("LoginSuccess"), QString());
        if (Utils::isDataEmpty())
            Utils::submitToGA(QStringLiteral("Login_Empty"), QStringLiteral("LoginSuccess"), QString());
        else if (!core->isLoginFromOldSession())
            Utils::submitToGA(QStringLiteral("Login_NoSes"), QStringLiteral("LoginSuccess"), QString());
    }
    MivuCache::instance()->setLoginStep(QStringLiteral("9"));
    pushEvent(-1, ViewEvent::UserSetUp);
    callIfSet(services.afterSetUp);
}
