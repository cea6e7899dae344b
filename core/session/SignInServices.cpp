#include "core/session/SignInServices.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include "Logger/Logger.h"
#include "cachemodel/MivuEvent.h"
#include "config/Config.h"
#include "cachemodel/MivuCache.h"
#include "core/HTTPGetConfirm.h"
#include "core/Login.h"
#include "core/SignInWaits.h"
#include "cachemodel/MivuModel.h"
#include "core/Core.h"
#include "core/MivuSettings.h"
#include "core/ProfileControl.h"
#include "core/WorkerQueues.h"
#include "core/contacts/ProfileServices.h"
#include "core/session/MivuPushQOS.h"
#include "core/session/MivuUser.h"
#include "core/session/SignInStart.h"
#include "core/protocol/KeepConnection.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/DbUtils.h"
#include "core/ProtocolCodes.h"
#include "core/receive/ReceiveCursor.h"

namespace MivuSignIn {
namespace {

QMutex g_lock;

Services& installed() {
    static Services s = defaultServices();
    return s;
}

} // namespace

void queueSetUpWithoutProfile() {
    Mivu::Log::Logger_p* log = Mivu::Log::Logger_p::getInstance();
    log->initLogFile();
    Core* core = Core::instance();
    const qint64 userId = core->getMyUserId();
    if (userId <= 0) {
        log->logText(3, "The own profile cannot be fetched (no profile area) and the sign-in gave no user id: "
                        "the user's storage is not set up");
        return;
    }
    log->logText(3, "The own profile is not fetched (no profile area): the user's storage is set up with the "
                    "sign-in identity");
    QString name = core->getMyDisplayName();
    if (name.isEmpty())
        name = Login::instance()->userNameQr();
    auto* setUp = new MivuUser;
    setUp->setUserId(userId);
    setUp->setUserName(name);
    setUp->setDisplayName(name);
    setUp->setPhoneNumber(MivuCache::instance()->getPhone());
    setUp->setOpenUserData(true);
    MivuMainQueue::instance()->PushMessage(setUp);
}

Services defaultServices() {
    Services s;
    s.deleteSessionFiles = [] {
        const QDir home(Mivu::Paths::homeDir());
        for (const char* name : {"lastSession", "device"}) {
            const QString path = home.filePath(QLatin1String(name));
            if (QFile::exists(path))
                QFile::remove(path);
        }
    };
    s.queueQrConfirm = [](int timeoutSeconds, int rounds, const QString& url) {
        auto* wait = new HTTPGetConfirm(timeoutSeconds, rounds);
        wait->setNeedGetConfirm(true);
        wait->setUrl(url);
        wait->setLoginType(SignInKind::QrCode);
        HTTPQueueSend::instance()->PushMessage(wait);
    };
    s.endSignInWaits = [] { endSignInWaitQueues(); };
    // The watch of the shared connection: a closed socket asks for a forced
    // keep-alive (command 1227). Started once; Core's stop ends it.
    s.startConnectionWatch = [] {
        MivuKeepConnectionThread* watch = MivuKeepConnectionThread::instance();
        if (!watch->isRunning())
            watch->start();
    };
    s.queueSavedSessionLogin = [] { queueSavedSessionLogin(); };
    s.fetchServerInfo = [] { return fetchServerInfoNow(); };
    s.fetchCountryList = [] { fetchCountryListNow(); };
    s.fetchOwnProfile = [](bool) { queueSetUpWithoutProfile(); };
    s.rememberedLogin = [] { return MivuSettings::getInfoLoginRemember(); };
    s.queueDiagnosticUpload = [](const QString& path, int kind) {
        HTTPQueueSend::instance()->PushMessage(new MivuPushQOS(path, kind));
    };
    // The long-poll cursors of the user's settings database.
    s.loadUserSettings = [] {
        mivu::DbUtils* db = mivu::DbUtils::instance();
        // Missing cursor rows (a database the set-up has just created) are
        // created at 0, so the rows exist from the first sign-in on.
        ReceiveCursor::load(false);
        // New messages take local ids above the stored ones: a row written
        // under a local id already in use would replace that stored message.
        MivuModel::instance()->setLocalId(db->getLastLocalIdFromMessage());
        Mivu::Controls::ProfileControl::instance()->loadSetting();
        // Sends the last run did not finish are shown as failed.
        sendsteps::failUnfinishedSends();
    };
    Mivu::Controls::installProfileDirectory(s);
    return s;
}

void pushViewEvent(int command, base_event_st* payload) {
    MivuViewEvent::instance()->PushEvent(new MivuEvent(-1, false, command, payload));
}

Services services() {
    QMutexLocker hold(&g_lock);
    return installed();
}

void setServices(const Services& services) {
    QMutexLocker hold(&g_lock);
    installed() = services;
}

} // namespace MivuSignIn
