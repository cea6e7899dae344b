// Per-user set-up after sign-in: the user's databases are created or opened
// (never replaced), open failures give their sign-in states, the remembered
// sign-in data follows the sign-in type, the next step and the events, the
// quality-log folder, and left-over diagnostics queued in name order.
#include <gtest/gtest.h>

#include "core/protocol/ProtocolCodes.h"
#include "support/SessionTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "MivuUtils/AESUtils.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/session/Login.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuSettings.h"
#include "core/state/SessionSetting.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/session/MivuUser.h"
#include "core/session/SignInServices.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "support/EngineState.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace {

using sessiontest::drainEvents;

// Also the name of the user's folder under the home directory: dataFile() builds its paths from it
// and SetUp() deletes that folder.
constexpr qint64 kUser = 5150;
// The events of loading the user's settings into Core (screenshot capture,
// sticker hint, always on top), before the set-up's own.
const QStringList kSettingsEvents{"1100 int(0)", "1223", "1096"};
// Plain text; setKey() encrypts it with the local key before Core gets it.
const QString kDbKey = QStringLiteral("user-setup-db-key");

// One temporary home serves the whole suite, and Core, Login and DbUtils are singletons that
// outlive a test. SetUp() therefore resets by hand the state the tests depend on; a second run()
// without it sees what the first one left.
class UserSetUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new mivutest::TempHome;
        // A loopback address, so that a request built from this setting stays on the local
        // machine.
        Mivu::Config::setOverride("services/statistics_page", "http://127.0.0.1:9/none");
        Core::instance()->setLoginPointer(Login::instance());
    }
    static void TearDownTestSuite() {
        // The databases lie under the temporary home, so DbUtils gives them up before the home
        // object goes.
        mivu::DbUtils::instance()->Destroy();
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override {
        // Must come before the folder is removed: Windows refuses to delete an open file, and
        // elsewhere the old database would live on behind its open handle.
        mivu::DbUtils::instance()->Destroy();
        QDir(MivuMisc::instance()->getHomeDir() + QString::number(kUser)).removeRecursively();
        setKey(kDbKey);
        // 0 keeps the quality log off; the test that needs the log sets its own interval. The 300
        // on the next line comes back in the expected event "1269 int(300)".
        Core::instance()->setQOSInterval(0);
        Core::instance()->setActionLogInterval(300);
        // Drops the url and token that one test fills in: with both set, a run ends in kNone
        // instead of kSetUpDone.
        Mivu::Setting::getInstance()->ResetSetting();
        Login::instance()->setState(Login::kNone);
        // The tests compare whole event lists, so leftovers of an earlier test or table row would
        // make them fail.
        drainEvents();
        uploads_.clear();
        profile_.clear();
        // Only the two steps below are swapped for recorders; the other services keep their
        // defaults.
        MivuSignIn::Services s = MivuSignIn::defaultServices();
        s.queueDiagnosticUpload = [this](const QString& path, int kind) {
            // The folder is left out so that expectations do not depend on where the home lies:
            // kind 3 with a path ending in crash/c1.dmp is recorded as "3 c1.dmp".
            uploads_ << QString("%1 %2").arg(kind).arg(QFileInfo(path).fileName());
        };
        s.registerOwnProfile = [this](qint64 id, const QString& user, const QString& name, const QString& avatar,
                                      const QString& cover, const QString& empty, const QString& birthday,
                                      const QString& phone, int gender) {
            profile_ = QStringList{QString::number(id), user, name, avatar, cover, empty, birthday, phone,
                                   QString::number(gender)};
        };
        MivuSignIn::setServices(s);
    }
    // An empty text goes to Core as an empty key, without encryption; this is how a table row asks
    // for a sign-in that has no key.
    static void setKey(const QString& plain) {
        const QString local = MivuMisc::instance()->getLocalEncryptKey();
        Core::instance()->setDbKey(plain.isEmpty() ? QString() : Mivu::Utility::AESUtils::encryptLocal(local, plain));
    }
    // No separator is put between the home directory and the id, so getHomeDir() has to end with
    // one. The name may hold subfolders, as in "qos/kept".
    static QString dataFile(const char* name) {
        return MivuMisc::instance()->getHomeDir() + QString::number(kUser) + "/" + name;
    }
    // Runs one whole set-up with fixed user data, the same values the tests later look for in the
    // settings, the remembered data and the profile.
    static void run(bool setUp = true, const QString& phone = "+84912345678") {
        auto* u = new MivuUser;
        u->setUserId(kUser);
        u->setUserName("an.nguyen");
        u->setDisplayName("An Nguyen");
        u->setAvatar("http://127.0.0.1:9/a.jpg");
        u->setCover("http://127.0.0.1:9/c.jpg");
        u->setBirthdayText("01/02/1990");
        u->setPhoneNumber(phone);
        u->setGender(1);
        u->setOpenUserData(setUp);
        // Called directly and not through a worker queue, so the state, files and events can be
        // checked as soon as run() returns.
        u->Handle();
        delete u;
    }

    static mivutest::TempHome* home_;
    QStringList uploads_;
    QStringList profile_;
};
mivutest::TempHome* UserSetUp::home_ = nullptr;

TEST_F(UserSetUp, CreatesTheDatabasesAndKeepsThemWhenTheMarkerIsLost) {
    run();
    EXPECT_EQ(Login::instance()->state(), Login::kSetUpDone);
    EXPECT_EQ(drainEvents(), (kSettingsEvents + QStringList{"1269 int(300)", "1280"}));
    for (const char* name : MivuUser::kDatabaseFiles)
        EXPECT_TRUE(QFile::exists(dataFile(name))) << name;
    EXPECT_FALSE(MivuSettings::needChangePassDb());
    // No "avatar" setting is stored yet, so the built-in picture is used. The second run below
    // finds the stored row and gives its path instead.
    EXPECT_EQ(MivuMisc::instance()->getMyAvatar(), ":/image/res/avatar_user_default.svg");
    // The cursor rows exist from the first sign-in on, and an update of them sticks.
    for (const char* title : {"actionId", "actionIdOther", "actionIdControl"}) {
        int type = -1;
        QString value;
        EXPECT_TRUE(mivu::DbUtils::instance()->GetSetting(QString::fromLatin1(title), type, value)) << title;
        EXPECT_EQ(value, "0") << title;
    }
    mivu::DbUtils::instance()->InsertNewSetting("avatar", "string", "/pictures/me.jpg");
    // 777 marks this very database: had the second run created a new one, the cursor would be back
    // at "0".
    ASSERT_TRUE(mivu::DbUtils::instance()->UpdateSetting("actionId", "777"));

    // The settings file with the password-type marker is lost: the stored
    // history stays and opens under the same key.
    QFile::remove(dataFile("mivu.ini"));
    // Makes the second run open the files again, as a new start of the program would.
    mivu::DbUtils::instance()->Destroy();
    Login::instance()->setState(Login::kNone);
    run();
    EXPECT_EQ(Login::instance()->state(), Login::kSetUpDone);
    EXPECT_EQ(MivuMisc::instance()->getMyAvatar(), "/pictures/me.jpg");
    EXPECT_EQ(Core::instance()->getLastActionId(), 777);
    EXPECT_FALSE(MivuSettings::needChangePassDb());
    int type = 0;
    QString name;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetSetting(QStringLiteral("display_name"), type, name));
    EXPECT_EQ(name, "An Nguyen");
}

// A later start stores new messages under local ids above the stored ones:
// a row written under a local id in use replaces the stored message.
TEST_F(UserSetUp, LaterStartTakesLocalIdsAboveTheStoredMessages) {
    run();
    MessageRow row;
    row.contentType = 1;
    row.body = QStringLiteral("stored by an earlier run");
    row.chatId = 3;
    row.msgId = 4242;
    row.localId = 900;
    ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(row));
    mivu::DbUtils::instance()->Destroy();
    // The counter sits in a singleton that Destroy() does not touch; put back to 0, it has to
    // climb past the stored 900 during the second run.
    MivuModel::instance()->setLocalId(0); // a new process
    Login::instance()->setState(Login::kNone);
    run();
    EXPECT_GT(MivuModel::instance()->getLocalId(), 900);
}

TEST_F(UserSetUp, DatabasesThatDoNotOpenGiveTheSignInState) {
    struct Row {
        const char* name;
        bool existing; // the files of an earlier sign-in are there
        QString key;
        int state;
    } rows[] = {
        {"first sign-in without a key", false, QString(), 4},
        {"earlier files under another key", true, QStringLiteral("another key"), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The framework calls SetUp() once per test, so each row calls it again to start without
        // the files and events of the row before.
        SetUp();
        if (r.existing) {
            // Creates the files under kDbKey. What this good run leaves behind is then cleared, so
            // that the checks below see the failing run alone.
            run();
            mivu::DbUtils::instance()->Destroy();
            Login::instance()->setState(Login::kNone);
            drainEvents();
            uploads_.clear();
        }
        // Set after the files exist, so in the second row they are encrypted under one key and
        // opened with another.
        setKey(r.key);
        run();
        EXPECT_EQ(Login::instance()->state(), r.state);
        // A failed open stops the set-up before even the settings events are sent or diagnostics
        // are queued.
        EXPECT_TRUE(drainEvents().isEmpty());
        EXPECT_TRUE(uploads_.isEmpty());
        // Checks both sides: a first sign-in that fails leaves no message database behind, and a
        // wrong key does not cost the user the existing one.
        EXPECT_EQ(QFile::exists(dataFile("mivu_messages.db")), r.existing);
    }
}

TEST_F(UserSetUp, RememberedSignInDataByType) {
    const QStringList untouched{"x", "x", "x", "x", "x"};
    const QStringList cleared{"", "", "", "", ""};
    struct Row {
        const char* name;
        int loginType;
        QStringList cache; // phone, ISO code, calling code
        // In order: phone, ISO code, calling code, avatar, display name. The last two come from
        // the user data in run().
        QStringList remembered;
    } rows[] = {
        {"phone sign-in", 1, {"0912345678", "VN", "+84"}, {"0912345678", "VN", "+84", "http://127.0.0.1:9/a.jpg", "An Nguyen"}},
        {"type 4", 4, {"0912345678", "VN", "+84"}, {"0912345678", "VN", "+84", "http://127.0.0.1:9/a.jpg", "An Nguyen"}},
        {"empty calling code", 1, {"0912345678", "VN", ""}, cleared},
        {"type 5", 5, {"0912345678", "VN", "+84"}, cleared},
        {"type 6", 6, {"0912345678", "VN", "+84"}, cleared},
        {"type 2 leaves it", 2, {"0912345678", "VN", "+84"}, untouched},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        MivuSettings::saveTypeLogin(r.loginType);
        // The "x" values tell "left alone" from "cleared": type 2 keeps them, while types 5 and 6,
        // or an empty calling code, replace them with empty strings.
        MivuSettings::setInfoLoginRemember("x", "x", "x", "x", "x");
        MivuCache::instance()->setLoginInfo(r.cache[0], r.cache[1], r.cache[2]);
        run();
        EXPECT_EQ(MivuSettings::getInfoLoginRemember(), r.remembered);
    }
}

TEST_F(UserSetUp, PhoneNumberOfTheOwnIdentity) {
    struct Row {
        // Only the +84 prefix is turned into a leading 0; a number with another calling code, or
        // one already in the local form, stays as given.
        QString given, stored;
    } rows[] = {{"+84912345678", "0912345678"}, {"+15551234567", "+15551234567"}, {"0912345678", "0912345678"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.given.toStdString());
        SetUp();
        run(true, r.given);
        EXPECT_EQ(MivuMisc::instance()->getMsisdn(), r.stored);
        EXPECT_EQ(profile_, (QStringList{QString::number(kUser), "an.nguyen", "An Nguyen", "http://127.0.0.1:9/a.jpg",
                                         "http://127.0.0.1:9/c.jpg", "", "01/02/1990", r.stored, "1"}));
    }
}

TEST_F(UserSetUp, NextStepQualityLogAndLeftOverDiagnostics) {
    const QString home = MivuMisc::instance()->getHomeDir();
    // A subfolder among the logs: it must not show up in the list of uploads.
    QDir().mkpath(home + "action/sub");
    // banana.log is made before Apple.log, so the expected order cannot come from the order of
    // creation. The files stay empty and are queued all the same.
    for (const char* f : {"action/banana.log", "action/Apple.log", "crash/c1.dmp"}) {
        QDir().mkpath(QFileInfo(home + f).path());
        QFile file(home + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Mivu::Setting::getInstance()->url = "http://127.0.0.1:9/sync";
    Mivu::Setting::getInstance()->token = "t";
    run();
    EXPECT_EQ(Login::instance()->state(), Login::kNone); // the polling sync comes next
    // The user may act before the sync: "signed in" first.
    EXPECT_EQ(drainEvents(), (kSettingsEvents + QStringList{"1044", "1245", "1269 int(300)", "1280"}));
    EXPECT_EQ(uploads_, (QStringList{"2 Apple.log", "2 banana.log", "3 c1.dmp", "4 call.txt"}));
    EXPECT_FALSE(QFile::exists(dataFile("qos"))); // interval 0: no quality log
}

// The quality log's thread is stopped for good (as at the exit): a process of
// its own, whose thread has never been stopped.
TEST_F(UserSetUp, QualityLogWithAnInterval) {
    MIVU_IN_OWN_PROCESS();
    QDir().mkpath(dataFile("qos/kept"));
    QFile stale(dataFile("qos/log_old.txt"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    // Overrides the 0 from SetUp(); any run with 0 would start no quality log.
    Core::instance()->setQOSInterval(30);
    run();
    MivuQoSThread* qos = MivuQoSThread::instance();
    // It runs until it is stopped: it has not ended on its own a moment later.
    EXPECT_FALSE(mivutest::waitUntil([qos] { return !qos->isRunning(); }, 300));
    // The thread does not end by itself, so without stop() the wait below would run out after ten
    // seconds.
    qos->stop();
    EXPECT_TRUE(qos->wait(10000));
    // Looked at only after the thread has ended, so the check cannot race with its clean-up.
    EXPECT_FALSE(QFile::exists(dataFile("qos/log_old.txt")));
    EXPECT_TRUE(QDir(dataFile("qos/kept")).exists()); // folders stay
    EXPECT_EQ(drainEvents(), (kSettingsEvents + QStringList{"1269 int(300)", "1280"}));
}

TEST_F(UserSetUp, WithoutTheSetUpFlagOnlyTheNotice) {
    // Taken as objects and not through drainEvents(), because the id and command are checked one
    // by one; the test owns them and deletes them.
    QList<MivuEvent*> events;
    run(false);
    MivuViewEvent::instance()->GetAllEvent(&events);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->getId(), kUser);
    EXPECT_EQ(events[0]->getCommand(), ViewEvent::BecameFriend);
    qDeleteAll(events);
    EXPECT_FALSE(QDir(MivuMisc::instance()->getHomeDir() + QString::number(kUser)).exists());
    EXPECT_TRUE(uploads_.isEmpty());
}

} // namespace
