// MivuMain through its phases: probe results, the start hand-off, the
// signed-in state, the watchdog, the device report, the autosave, exit and
// sign-out. Areas built elsewhere are recording fakes (MivuMain::Services).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <openssl/err.h>
#include <unistd.h>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/MivuSetting.h"
#include "core/commands/CommandPayloads.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/MivuProcessEvent.h"
#include "core/state/Core.h"
#include "core/state/CoreComponents.h"
#include "core/engine/MivuMain.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/WorkerQueues.h"
#include "core/protocol/MivuPing.h"
#include "core/protocol/ServiceCall.h"
#include "core/session/MivuUser.h"
#include "core/state/EngineLock.h"
#include "support/StateTestHome.h"
#include "cachemodel/EventPayloads.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "support/EngineState.h"
#include "support/FakeFrontEnd.h"
#include "support/SanitizerBuild.h"
#include "support/ServiceHarness.h"
#include "support/Wait.h"

namespace {

// What the fakes saw, in order; written from the watchdog thread too.
struct Log {
    QMutex lock;
    std::vector<std::string> lines;
    void add(const std::string& s) {
        QMutexLocker hold(&lock);
        lines.push_back(s);
    }
    int count(const std::string& s) {
        QMutexLocker hold(&lock);
        return int(std::count(lines.begin(), lines.end(), s));
    }
    int indexOf(const std::string& s) {
        QMutexLocker hold(&lock);
        auto it = std::find(lines.begin(), lines.end(), s);
        return it == lines.end() ? -1 : int(it - lines.begin());
    }
};

struct FakePoll : MivuMain::Poll {
    FakePoll(Log& log, std::string name, qint64 last) : log(log), name(std::move(name)), last(last) {}
    ~FakePoll() override { log.add(name + " deleted"); }
    void start() override { log.add(name + " start"); }
    void stop() override {
        stopped = true;
        log.add(name + " stop");
    }
    void quit() override { log.add(name + " quit"); }
    bool wait(int) override {
        log.add(name + " wait");
        return true;
    }
    bool isStopped() const override { return stopped; }
    qint64 lastPollSeconds() const override { return last; }
    Log& log;
    std::string name;
    std::atomic<qint64> last;
    std::atomic<bool> stopped{false};
};

constexpr qint64 kNow = 1800000000;

struct Lifecycle : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        for (qint64 chat : kOwnChats)
            unreadBefore[chat] = unread(chat);
        Core::instance()->setSignInEnded(false); // a sign-in applied
        MivuDatabaseThread::instance()->doStart();
        fe.drain();
        fe.clear();
        MivuMain::Services s = MivuMain::defaultServices();
        s.makeProbe = [] { return nullptr; };
        s.makeMessagePoll = [this](qint64) { return new FakePoll(log, "message", kNow); };
        s.makeControlPoll = [this](qint64) { return new FakePoll(log, "control", kNow); };
        s.registerMessagePoll = [this](MivuMain::Poll* p) { log.add(p ? "register message" : "unregister message"); };
        s.registerControlPoll = [this](MivuMain::Poll* p) { log.add(p ? "register control" : "unregister control"); };
        s.startSignIn = [this] { log.add("sign-in"); };
        s.buildDeviceIds = [this] { log.add("device ids"); };
        s.setContactRefreshNotice = [this](bool on) { log.add(on ? "notice on" : "notice off"); };
        s.startContactRefresh = [this] { log.add("contact refresh"); };
        s.startStickerLoad = [this] { log.add("sticker load"); };
        s.idleMs = [this] { return idle.load(); };
        s.queueDevicePing = [this](bool active) { log.add(active ? "ping active" : "ping inactive"); };
        s.sendDevicePing = [this](bool active) {
            log.add(std::string(active ? "send ping active" : "send ping inactive") +
                    (Core::instance()->isProgramExiting() ? " exiting" : ""));
        };
        s.sendLogout = [this] {
            log.add(Core::instance()->isProgramExiting() ? "logout exiting" : "logout");
            return logoutAnswer;
        };
        s.cancelTransfers = [this] { log.add("cancel transfers"); };
        s.stopLocalNotifications = [this] { log.add("notifications stop"); };
        s.destroyCore = [this] { log.add("destroy core"); };
        s.quitApplication = [this] { log.add("quit"); };
        s.nowSeconds = [] { return kNow; };
        s.startTrimming = [this] { log.add("trimming start"); };
        s.stopTrimming = [this] { log.add("trimming stop"); };
        MivuMain::setServices(s);
        main.reset(new MivuMain);
    }
    // The controller made anew with a network probe that never reaches the
    // service (no network since the start), so it cycles until stopped.
    MivuPing* restartWithCyclingProbe() {
        main.reset();
        EXPECT_EQ(statetest::openUserDatabases(), 0);
        MivuMain::Services s = MivuMain::services();
        MivuPing* probe = nullptr;
        s.makeProbe = [&probe] {
            probe = new MivuPing(MivuPing::Probes{[](const QString&) { return false; }, [] { return false; }});
            return probe;
        };
        s.missingConfiguration = [] { return QString(); }; // a service's address is configured
        MivuMain::setServices(s);
        main.reset(new MivuMain);
        return probe;
    }
    void TearDown() override {
        main.reset();
        mivu::DbUtils* db = mivu::DbUtils::instance();
        // The settings the test wrote go back to what they held; one that was
        // not there gets an empty value, which the engine reads as unset.
        for (auto it = settingsBefore.cbegin(); it != settingsBefore.cend(); ++it)
            EXPECT_TRUE(db->UpdateSetting(it.key(), it.value())) << it.key().toStdString();
        // So do the unread ids an autosave stored (none reads as no row).
        for (qint64 chat : kOwnChats) {
            if (db->isOpen() && unread(chat) != unreadBefore[chat]) {
                EXPECT_TRUE(db->SaveUnread(chat, unreadBefore[chat].first, unreadBefore[chat].second, false));
            }
        }
        db->Destroy();
    }
    // The chats the seen cache keeps under their own number.
    static constexpr qint64 kOwnChats[] = {-1, -2};
    static QPair<int, QString> unread(qint64 chat) {
        int count = 0;
        const QString ids = mivu::DbUtils::instance()->GetUnread(chat, count, false);
        return {count, ids};
    }
    void enterSignedIn() {
        main->onStartMivu();
        main->SetStateLoadFriend(true);
        main->onCheckLoadFriendState();
    }
    void setSetting(const char* key, const QString& value) {
        const QString title = QString::fromLatin1(key);
        if (!settingsBefore.contains(title)) {
            int type = -1;
            QString before;
            mivu::DbUtils::instance()->GetSetting(title, type, before);
            settingsBefore.insert(title, before);
        }
        mivu::DbUtils::instance()->UpdateSetting(key, value);
        mivu::DbUtils::instance()->InsertNewSetting(key, "string", value);
    }
    Log log;
    std::atomic<qint64> idle{0};
    int logoutAnswer = 0;
    mivutest::FakeFrontEnd fe;
    std::unique_ptr<MivuMain> main;
    QMap<QString, QString> settingsBefore;
    QMap<qint64, QPair<int, QString>> unreadBefore;
};

} // namespace

TEST_F(Lifecycle, ProbeFailuresAndFirstSuccess) {
    // With the network up, a service that cannot be reached is no "no network".
    for (int i = 0; i < 21; ++i)
        main->onNoNetwork(i % 2 ? MivuPing::kNoServiceState : MivuPing::kNothingReachableState);
    fe.drain();
    EXPECT_EQ(fe.eventsWith(ViewEvent::NoNetwork).size(), 0);
    for (int i = 0; i < 21; ++i)
        main->onNoNetwork(MivuPing::kNoNetworkState);
    fe.drain();
    EXPECT_EQ(fe.eventsWith(ViewEvent::NoNetwork).size(), 3) << "1st, 11th and 21st failure";

    main->onDoStartMivu();
    main->onDoStartMivu();
    EXPECT_EQ(log.count("sign-in"), 1);
    EXPECT_EQ(log.count("device ids"), 1);
    EXPECT_LT(log.indexOf("device ids"), log.indexOf("sign-in"));
    fe.drain();
    EXPECT_EQ(fe.eventsWith(ViewEvent::NetworkSeen).size(), 1);
    EXPECT_TRUE(main->isMivuStarted());
}

TEST_F(Lifecycle, FirstRunAndReturningUserEvents) {
    main->onStartMivu();
    fe.drain();
    QList<int> codes;
    for (const auto& e : fe.events())
        codes << e.command;
    EXPECT_EQ(codes, (QList<int>{ViewEvent::FirstRun, ViewEvent::StartUpDone}));
    EXPECT_EQ(log.count("notice off"), 1);
    EXPECT_TRUE(MivuMisc::instance()->isNeedShowTip());

    fe.clear();
    setSetting("first_time", QStringLiteral("1"));
    MivuMain returning;
    returning.onStartMivu();
    returning.onStartMivu();
    fe.drain();
    codes.clear();
    for (const auto& e : fe.events())
        codes << e.command;
    EXPECT_EQ(codes, (QList<int>{ViewEvent::WelcomeBack, ViewEvent::StartUpDone}));
}

// The friend-list tick enters the signed-in state once per signal; polls,
// the watchdog and the timers are made once however often it comes.
TEST_F(Lifecycle, FriendListTickEntersSignedInStateOnce) {
    main->onStartMivu();
    main->onCheckLoadFriendState();
    EXPECT_EQ(log.count("contact refresh"), 0) << "nothing before the friend list is loaded";
    main->SetStateLoadFriend(true);
    main->onCheckLoadFriendState();
    EXPECT_TRUE(main->isInitialised());
    EXPECT_EQ(log.count("contact refresh"), 1);
    EXPECT_EQ(log.count("message start"), 1);
    EXPECT_EQ(log.count("control start"), 1);
    EXPECT_EQ(log.count("sticker load"), 1);
    EXPECT_LT(log.indexOf("register message"), log.indexOf("message start"));
    EXPECT_TRUE(main->watchdogActive());
    const int timers = main->findChildren<QTimer*>().size();

    main->SetStateLoadFriend(true);
    main->onCheckLoadFriendState();
    EXPECT_EQ(log.count("contact refresh"), 2);
    EXPECT_EQ(log.count("message start"), 1) << "a registered poll is never made twice";
    EXPECT_EQ(main->findChildren<QTimer*>().size(), timers);
    fe.drain();
    EXPECT_EQ(fe.eventsWith(ViewEvent::PopupOff).size(), 2);
    EXPECT_EQ(fe.eventsWith(ViewEvent::ReadyForMessages).size(), 2);
}

// With Core's default time-out (no sign-in answer gave one) a poll exactly
// that old stays; one second older it is stopped, deleted and replaced.
TEST_F(Lifecycle, WatchdogReplacesOnlyAPollOlderThanItsTimeout) {
    enterSignedIn();
    const int timeout = Core::instance()->getTimeoutLpMsg();
    ASSERT_GT(timeout, 0);
    auto* message = static_cast<FakePoll*>(main->messagePoll());
    auto* control = static_cast<FakePoll*>(main->controlPoll());
    message->last = kNow - timeout;
    control->last = kNow - Core::instance()->getTimeoutLpCtl();
    main->checkLongPolls(kNow);
    EXPECT_EQ(main->messagePoll(), message);
    EXPECT_EQ(main->controlPoll(), control);

    message->last = kNow - timeout - 1;
    main->checkLongPolls(kNow);
    EXPECT_NE(main->messagePoll(), nullptr);
    EXPECT_EQ(main->controlPoll(), control);
    for (const char* step : {"unregister message", "message stop", "message quit", "message wait", "message deleted"})
        EXPECT_EQ(log.count(step), 1) << step;
    EXPECT_EQ(log.count("message start"), 2);
    EXPECT_EQ(log.count("register message"), 2);

    // Once the polls are told to end, the watchdog replaces nothing.
    static_cast<FakePoll*>(main->controlPoll())->last = 0;
    main->SetExitLongPolling();
    EXPECT_FALSE(main->watchdogActive());
    main->checkLongPolls(kNow);
    EXPECT_EQ(log.count("control deleted"), 0);
    EXPECT_EQ(log.count("control stop"), 1);
}

TEST_F(Lifecycle, DeviceReportGatedBySignInIdleTimeAndActiveFlag) {
    MivuMisc::instance()->setActiveDevice(true);
    main->onCheckActiveDevice();
    EXPECT_EQ(log.count("ping active"), 0) << "not before the signed-in state";
    enterSignedIn();
    const struct { qint64 idleMs; bool active; int pings; } rows[] = {
        {0, true, 1}, {179999, true, 1}, {180000, true, 0}, {0, false, 0}};
    for (const auto& r : rows) {
        const int before = log.count("ping active");
        idle = r.idleMs;
        MivuMisc::instance()->setActiveDevice(r.active);
        main->onCheckActiveDevice();
        EXPECT_EQ(log.count("ping active") - before, r.pings) << r.idleMs << " " << r.active;
    }
}

TEST_F(Lifecycle, AutosaveStoresUnreadIdsNewestFirstOnlyWhenSignedIn) {
    MivuMisc::instance()->cachedMsgIdForSeen(-1, 11);
    MivuMisc::instance()->cachedMsgIdForSeen(-1, 12);
    main->onAutoSave();
    int count = 0;
    EXPECT_TRUE(mivu::DbUtils::instance()->GetUnread(-1, count, false).isEmpty());
    enterSignedIn();
    main->onAutoSave();
    EXPECT_EQ(mivu::DbUtils::instance()->GetUnread(-1, count, false), QStringLiteral("12,11"));
    EXPECT_EQ(count, 2);
}

TEST_F(Lifecycle, SignOutRefusedKeepsTheCoreRunning) {
    enterSignedIn();
    logoutAnswer = MivuMain::kLogoutRefused;
    main->onLogoutMivu(-1, true);
    // Sent before the exiting state, so the transport could still send them.
    EXPECT_EQ(log.count("send ping inactive"), 1);
    EXPECT_EQ(log.count("logout"), 1);
    fe.drain();
    ASSERT_EQ(fe.eventsWith(ViewEvent::SignOutRefused).size(), 1);
    EXPECT_EQ(log.count("destroy core"), 0);
    EXPECT_EQ(log.count("quit"), 0);
    EXPECT_EQ(log.count("message stop"), 1);
    EXPECT_FALSE(main->watchdogActive());
    EXPECT_TRUE(mivu::DbUtils::instance()->isOpen());
    // The deletion it recorded first is withdrawn: no later start ends the
    // session the service kept.
    const QStringList records = QDir(MivuMisc::instance()->getHomeDir())
                                    .entryList({QStringLiteral(".*.signout-*")}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(records.isEmpty()) << records.join(QLatin1Char(' ')).toStdString();
}

// The sign-out action table; the database thread keeps running for
// NoticeCode::DatabaseFailed.
TEST_F(Lifecycle, SignOutActionTable) {
    const QString data = MivuMisc::instance()->getDataDir();
    const struct { int action; bool request; bool timedOut; bool startNew; } rows[] = {
        {-4, true, false, false}, {0, false, false, true}, {-1, true, true, true}, {-3, true, false, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.action);
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        QDir(data).mkpath(QStringLiteral("MivuDownloads/sub"));
        QFile f(data + QStringLiteral("/MivuDownloads/file"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        log.lines.clear();
        MivuMain m;
        m.SetErrorCode(NoticeCode::DatabaseFailed);
        std::wstring list = L"earlier";
        bool startNew = !r.startNew;
        m.SetListArg(&list);
        m.SetIsStartNew(&startNew);
        if (r.timedOut)
            m.onSessionTimeout();
        m.onLogoutMivu(r.action, r.request);
        EXPECT_EQ(log.count("logout") + log.count("logout exiting"), r.request && !r.timedOut ? 1 : 0);
        EXPECT_EQ(startNew, r.startNew);
        EXPECT_TRUE(list.empty()) << "every file could be removed";
        EXPECT_FALSE(mivu::DbUtils::instance()->isOpen());
        EXPECT_EQ(log.count("destroy core"), 1);
        EXPECT_LT(log.indexOf("destroy core"), log.indexOf("quit"));
        const bool downloadsCleared = !QFile::exists(data + QStringLiteral("/MivuDownloads/file"));
        EXPECT_EQ(downloadsCleared, r.action == -1 || r.action == -3);
        if (r.action == -3) {
            EXPECT_TRUE(QDir(data).exists());
            EXPECT_TRUE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        }
        QFile::remove(data + QStringLiteral("/MivuDownloads/file"));
    }
    EXPECT_FALSE(MivuDatabaseThread::instance()->IsFinished());
}

// A friend record or the user's set-up still queued by the sign-in does
// nothing once the user signed out or the service ended the session; a
// refused sign-out keeps the session, and its steps run.
TEST_F(Lifecycle, SignOutDropsTheStartUpStepsOfItsSignIn) {
    const struct {
        const char* name;
        std::function<void(MivuMain&)> end;
        bool stepsRun;
    } rows[] = {
        {"sign-out refused", [this](MivuMain& m) { logoutAnswer = MivuMain::kLogoutRefused; m.onLogoutMivu(-1, true); }, true},
        {"sign-out", [this](MivuMain& m) { logoutAnswer = 0; m.onLogoutMivu(-4, true); }, false},
        {"session ended by the service", [](MivuMain&) { MivuUtil::MivuKickOut(); }, false},
    };
    main.reset();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        Core::instance()->setSignInEnded(false); // a sign-in applied
        MivuMain m;
        m.SetErrorCode(NoticeCode::DatabaseFailed); // keeps the database thread for the tests after this one
        r.end(m);
        fe.drain();
        fe.clear();
        MivuUser friendRecord;
        friendRecord.setUserId(4242);
        friendRecord.setOpenUserData(false);
        friendRecord.Handle();
        fe.drain();
        EXPECT_EQ(fe.eventsWith(ViewEvent::BecameFriend).size(), r.stepsRun ? 1 : 0);
        // So is the friend list's tick, overdue while the end was taken.
        log.lines.clear();
        m.SetStateLoadFriend(true);
        m.onCheckLoadFriendState();
        fe.drain();
        EXPECT_EQ(log.count("contact refresh"), r.stepsRun ? 1 : 0);
        EXPECT_EQ(fe.eventsWith(ViewEvent::ReadyForMessages).size(), r.stepsRun ? 1 : 0);
    }
    Core::instance()->setSignInEnded(false);
}

// A sign-out the dispatcher has taken counts at once, also while a command
// taken before it in the same pass keeps the dispatcher busy (the feedback
// upload, waiting for the service): the friend list's tick that comes
// meanwhile starts nothing. The service refuses the sign-out, and the next
// tick goes on.
TEST_F(Lifecycle, SignOutBehindABusyCommandEndsTheStartUpFromItsTake) {
    ASSERT_TRUE(MivuProcessEvent::instance()->isRunning());
    testsupport::Services& service = testsupport::services();
    const std::string feedbackPath = ApiPath::FEEDBACK.toStdString();
    fakeservice::Script slow;
    slow.delayMs = 1500;
    service.https->script(feedbackPath, slow);
    service.https->clearRequests();
    const auto uploads = [&] {
        int n = 0;
        for (const fakeservice::RecordedRequest& r : service.https->requests())
            n += r.path == feedbackPath ? 1 : 0;
        return n;
    };
    const auto pushFeedback = [] {
        auto* feedback = new feedback_cmd_st;
        feedback->email = QStringLiteral("an@example.invalid");
        feedback->content = QStringLiteral("slow");
        MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, Command::SendFeedback, feedback));
    };
    logoutAnswer = MivuMain::kLogoutRefused;
    // The first upload keeps the dispatcher busy, so that the second and the
    // sign-out are taken together once it is answered.
    pushFeedback();
    const bool firstUploading = mivutest::waitUntil([&] { return uploads() == 1; }, 10000);
    pushFeedback();
    MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, Command::SignOut, new logout_cmd_st(-4, true)));
    const bool secondUploading = firstUploading && mivutest::waitUntil([&] { return uploads() == 2; }, 10000);
    if (secondUploading) {
        log.lines.clear();
        main->SetStateLoadFriend(true);
        main->onCheckLoadFriendState();
        fe.drain();
        EXPECT_EQ(log.count("contact refresh"), 0);
        EXPECT_EQ(fe.eventsWith(ViewEvent::ReadyForMessages).size(), 0);
    }
    // The sign-out itself runs on the controller's thread; refused, the session goes on.
    const bool refused = mivutest::waitUntil(
        [this] {
            QCoreApplication::processEvents();
            fe.drain();
            return !fe.eventsWith(ViewEvent::SignOutRefused).isEmpty();
        },
        10000);
    service.https->clearScript(feedbackPath);
    ASSERT_TRUE(secondUploading);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(Core::instance()->isSignInEnded());
    log.lines.clear();
    main->SetStateLoadFriend(true);
    main->onCheckLoadFriendState();
    EXPECT_EQ(log.count("contact refresh"), 1);
}

// Exit codes: the two database failures keep the database thread, StartNew asks for a new
// instance; a plain exit stops the database thread after the polls ended.
// A stopped database thread never starts again: a process of its own.
TEST_F(Lifecycle, ExitCodeTable) {
    MIVU_IN_OWN_PROCESS();
    const struct { int code; bool dbStopped; bool startNew; } rows[] = {
        {NoticeCode::DatabaseFailed, false, false},
        {NoticeCode::TemplateDatabaseFailed, false, false},
        {NoticeCode::StartNew, true, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        log.lines.clear();
        Core::instance()->setSignInEnded(false); // signed in again
        MivuMain m;
        m.onStartMivu();
        m.SetStateLoadFriend(true);
        m.onCheckLoadFriendState();
        bool startNew = false;
        m.SetIsStartNew(&startNew);
        m.SetErrorCode(r.code);
        m.onExitMivu();
        EXPECT_EQ(startNew, r.startNew);
        EXPECT_EQ(mivu::DbUtils::instance()->isOpen(), !r.dbStopped);
        EXPECT_EQ(MivuDatabaseThread::instance()->IsFinished(), r.dbStopped);
        EXPECT_LT(log.indexOf("cancel transfers"), log.indexOf("destroy core"));
        EXPECT_LT(log.indexOf("message wait"), log.indexOf("destroy core")) << "polls ended first";
        EXPECT_LT(log.indexOf("destroy core"), log.indexOf("quit"));
        EXPECT_TRUE(Core::instance()->isProgramExiting());
    }
}

// A sign-out or an exit that ran to its end leaves nothing for a later exit
// (the front end's 1054, or onExitMivu, behind it) to wait for: the hang-up,
// the sends, each poll, the transfers and the threads are ended once; the
// later exit only quits the application again.
TEST_F(Lifecycle, ExitAfterASignOutOrAnExitWaitsForNothingAgain) {
    main.reset();
    MivuMain::Services s = MivuMain::services();
    s.endCall = [this] { log.add("end call"); };
    s.finishSends = [this] { log.add("finish sends"); };
    MivuMain::setServices(s);
    const struct {
        const char* name;
        std::function<void(MivuMain&)> end;
    } rows[] = {
        {"sign-out", [](MivuMain& m) { m.onLogoutMivu(-4, true); }},
        {"sign-out deleting the messages", [](MivuMain& m) { m.onLogoutMivu(-1, true); }},
        {"exit", [](MivuMain& m) { m.onExitMivu(); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        Core::instance()->setSignInEnded(false); // signed in again
        log.lines.clear();
        MivuMain m;
        m.SetErrorCode(NoticeCode::DatabaseFailed); // keeps the database thread for the tests after this one
        m.onStartMivu();
        m.SetStateLoadFriend(true);
        m.onCheckLoadFriendState();
        r.end(m);
        m.onExitMivu();
        for (const char* once :
             {"end call", "finish sends", "message wait", "control wait", "cancel transfers", "destroy core"})
            EXPECT_EQ(log.count(once), 1) << once;
        EXPECT_EQ(log.count("quit"), 2) << "the later exit still quits the application";
    }
}

// An exit that comes while the start-up still waits for the friend list:
// the friend list's tick that follows (overdue while the application's
// thread was busy) starts nothing that would outlive the process's exit and
// says nothing. And a poll that runs alone is still joined at exit.
TEST_F(Lifecycle, ExitDuringStartUpStartsNoPollAndJoinsALonePoll) {
    main->SetErrorCode(NoticeCode::DatabaseFailed); // keeps the database thread for the tests after this one
    main->onStartMivu();
    main->onExitMivu();
    main->SetStateLoadFriend(true);
    main->onCheckLoadFriendState();
    EXPECT_EQ(log.count("message start"), 0);
    EXPECT_EQ(log.count("control start"), 0);
    EXPECT_EQ(main->messagePoll(), nullptr);
    EXPECT_FALSE(main->watchdogActive());
    EXPECT_EQ(log.count("contact refresh"), 0);
    EXPECT_EQ(log.count("sticker load"), 0);
    EXPECT_FALSE(main->isInitialised());
    fe.drain();
    EXPECT_TRUE(fe.eventsWith(ViewEvent::ReadyForMessages).empty());

    main.reset();
    ASSERT_EQ(statetest::openUserDatabases(), 0);
    MivuMain::Services s = MivuMain::services();
    s.makeControlPoll = [](qint64) { return nullptr; };
    MivuMain::setServices(s);
    main.reset(new MivuMain);
    main->SetErrorCode(NoticeCode::DatabaseFailed);
    log.lines.clear();
    Core::instance()->setSignInEnded(false); // signed in again
    enterSignedIn();
    ASSERT_EQ(log.count("message start"), 1);
    ASSERT_EQ(main->controlPoll(), nullptr);
    main->onExitMivu();
    EXPECT_EQ(log.count("message wait"), 1);
    EXPECT_LT(log.indexOf("message wait"), log.indexOf("destroy core"));
}

// An exit while the network probe still cycles (no network since the start)
// stops and joins it: nothing of the engine runs on after the exit.
TEST_F(Lifecycle, ExitStopsTheNetworkProbe) {
    MivuPing* probe = restartWithCyclingProbe();
    main->SetErrorCode(NoticeCode::DatabaseFailed); // keeps the database thread for the tests after this one
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(probe->isRunning());
    main->onExitMivu();
    EXPECT_TRUE(probe->isFinished());
    EXPECT_EQ(log.count("quit"), 1) << "the exit went on to its end";
    fe.drain();
}

// A process that ends without the front end's exit: the exit fallback walks
// Core's stop table, whose row of the probe ends and joins it before any other.
TEST_F(Lifecycle, CoreStopTableEndsTheNetworkProbe) {
    MivuPing* probe = restartWithCyclingProbe();
    ASSERT_NE(probe, nullptr);
    const CoreComponent* row = nullptr;
    for (const CoreComponent& c : coreComponents())
        if (std::string(c.name) == "MivuPing")
            row = &c;
    ASSERT_TRUE(row && row->stop && row->running);
    EXPECT_EQ(coreStopOrder().front(), row);
    EXPECT_TRUE(row->running());
    row->stop();
    EXPECT_TRUE(probe->isFinished());
    EXPECT_FALSE(row->running());
}

// The start-with-the-session switch is an XDG autostart entry of the
// temporary home's configuration folder.
TEST_F(Lifecycle, StartUpEntryWrittenAndRemoved) {
    const QString entry = MivuMain::startupEntryPath();
    ASSERT_TRUE(entry.startsWith(statetest::home().configHome()));
    main->onStartUpWindow(true);
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"") + QCoreApplication::applicationDirPath() +
                              QStringLiteral("/Mivu\"\n")));
    main->onStartUpWindow(false);
    EXPECT_FALSE(QFile::exists(entry));
}

// A session the service refused (kick-out): files and session settings
// cleared, polls told to end, and a later sign-out sends no request.
TEST_F(Lifecycle, KickOutEndsTheSession) {
    enterSignedIn();
    const QString lastSession = MivuMisc::instance()->getHomeDir() + QStringLiteral("/lastSession");
    {
        QFile f(lastSession);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("$$x");
    }
    MivuUtil::MivuKickOut();
    EXPECT_TRUE(main->isSessionTimedOut());
    EXPECT_FALSE(QFile::exists(lastSession));
    EXPECT_EQ(log.count("message stop"), 1);
    EXPECT_FALSE(main->watchdogActive());
    fe.drain();
    EXPECT_EQ(fe.eventsWith(ViewEvent::KickedOut).size(), 1);
}

TEST_F(Lifecycle, PopUpTaskStoresTheSwitchAndTellsTheFrontEnd) {
    for (bool on : {false, true}) {
        MivuShowPopUp(on).Handle();
        EXPECT_EQ(MivuSetting::instance()->isPopUp(), on);
    }
    fe.drain();
    EXPECT_EQ(fe.eventsWith(ViewEvent::PopupOn).size(), 2);
}

// One engine per home: a second start while another process holds the home's
// lock starts nothing and says why; once that process is gone (its lock file
// left behind with its id), the next start takes the lock over.
TEST_F(Lifecycle, SecondEngineOnTheSameHomeIsRefused) {
    main.reset();
    EngineLock::release();
    const QByteArray path = (MivuMisc::instance()->getHomeDir() + QStringLiteral("/engine.lock")).toLocal8Bit();
    // Another engine: an open description of its own holding the lock.
    const int other = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::ftruncate(other, 0), 0);
    ASSERT_EQ(::write(other, "4242\n", 5), 5);
    fe.drain();
    fe.clear();

    main.reset(new MivuMain);
    EXPECT_TRUE(main->isStartRefused());
    main->onDoStartMivu();
    EXPECT_EQ(log.count("sign-in"), 0);
    EXPECT_FALSE(main->isMivuStarted());
    fe.drain();
    const auto notices = fe.eventsWith(ViewEvent::Notice);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().payloadAs<text_event_st>()->text.contains(QStringLiteral("process 4242")));

    // The other engine ends; its lock file stays with its id in it.
    ::close(other);
    main.reset(new MivuMain);
    EXPECT_FALSE(main->isStartRefused());
    main->onDoStartMivu();
    EXPECT_EQ(log.count("sign-in"), 1);
}

// The trimming of old messages starts with the messenger, once, and stops
// before the databases close on exit.
TEST_F(Lifecycle, TrimmingStartsWithTheMessengerAndStopsOnExit) {
    main->SetErrorCode(NoticeCode::DatabaseFailed); // keeps the database thread for the tests after this one
    main->onStartMivu();
    main->onStartMivu();
    EXPECT_EQ(log.count("trimming start"), 1);
    main->onExitMivu();
    EXPECT_EQ(log.count("trimming stop"), 1);
    EXPECT_LT(log.indexOf("trimming stop"), log.indexOf("destroy core"));
}

// What the default start registers, and what an unfinished send reports to.
TEST_F(Lifecycle, StoredConversationsAreListedWithTheirTargets) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const QList<int> before = db->GetAllChatIds();
    // Targets new to this process's databases, also when the program runs twice.
    static qint64 round = 0;
    const qint64 person = 880001 + 10 * round;
    const qint64 group = person + 1;
    ++round;
    const int a = MivuMisc::instance()->getChatId(person, false);
    const int g = MivuMisc::instance()->getChatId(group, true);
    ASSERT_GT(a, 0);
    ASSERT_GT(g, 0);
    const QList<int> all = db->GetAllChatIds();
    EXPECT_EQ(all.size(), before.size() + 2);
    EXPECT_TRUE(all.contains(a) && all.contains(g));
    qint64 target = 0;
    bool isGroup = false;
    ASSERT_TRUE(db->GetChatTarget(g, target, isGroup));
    EXPECT_EQ(target, group);
    EXPECT_TRUE(isGroup);
    ASSERT_TRUE(db->GetChatTarget(a, target, isGroup));
    EXPECT_FALSE(isGroup);
}

namespace {

// A sticker category row written late: its queue is busy until the exit has
// begun, and the exit moves on meanwhile.
class LateStickerWrite : public mivu::mt::Message {
public:
    explicit LateStickerWrite(int category) : category_(category) {}
    void Handle() override {
        QElapsedTimer t;
        t.start();
        while (!Core::instance()->isProgramExiting() && t.elapsed() < 20000)
            QThread::msleep(5);
        QThread::msleep(300);
        const QString d = QStringLiteral("DEFAULT");
        mivu::DbUtils::instance()->NewStickerCat(category_, 4, d, d, d, d, d, 0, d, 0);
    }

private:
    const int category_;
};

constexpr int kCoreQueueCategory = 7701;
constexpr int kFrontEndQueueCategory = 7702;

} // namespace

// The child of WritesInFlightLandBeforeTheDatabasesClose: the engine's own exit
// (Core's stop table, then the databases), once per process.
TEST(LifecycleExitChild, DISABLED_ExitWithWritesInFlight) {
    if (!qEnvironmentVariableIsSet("MIVU_EXIT_CHILD"))
        GTEST_SKIP() << "runs only as the exit test's child";
    ASSERT_EQ(statetest::openUserDatabases(), 0);
    Core::instance();
    MivuMain::Services s = MivuMain::defaultServices();
    s.makeProbe = [] { return nullptr; };
    s.startSignIn = [] {};
    s.buildDeviceIds = [] {};
    s.quitApplication = [] {};
    MivuMain::setServices(s);
    MivuMain main;
    // A queue Core starts (sticker categories) and the front end's sticker queue.
    HTTPStickerThread::instance()->doStart();
    MivuMainQueue::instance()->PushMessage(new LateStickerWrite(kCoreQueueCategory));
    HTTPStickerThread::instance()->PushMessage(new LateStickerWrite(kFrontEndQueueCategory));
    main.onExitMivu();
    EXPECT_FALSE(mivu::DbUtils::instance()->isOpen());
    ASSERT_EQ(statetest::openUserDatabases(), 0);
    for (int category : {kCoreQueueCategory, kFrontEndQueueCategory})
        EXPECT_FALSE(mivu::DbUtils::instance()->GetStickerCat(category).isEmpty()) << category << " lost its row";
    mivu::DbUtils::instance()->Destroy();
}

// Every thread that writes to a database ends before the databases close: a
// write still to come on a queue when the exit begins keeps its row.
TEST(LifecycleExit, WritesInFlightLandBeforeTheDatabasesClose) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MIVU_EXIT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=LifecycleExitChild.*"), QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(5000));
    const bool ended = child.waitForFinished(mivutest::waitBound(60000));
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    ASSERT_TRUE(ended);
    const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_EQ(mivutest::sanitizerReport(out.constData()), nullptr) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

namespace {

// What the crypto library still held for a pool thread when the C library's
// clean-up of that thread began: read on the thread itself by a thread-local
// object's destructor, which runs after Qt reported the thread ended.
// -1: not read yet; 0: nothing held; 1: still held.
std::atomic<int> g_cryptoStateAtThreadExit{-1};

struct CryptoStateReader {
    bool armed = false;
    ~CryptoStateReader() {
        if (armed)
            g_cryptoStateAtThreadExit.store(ERR_peek_error() != 0 ? 1 : 0);
    }
};
thread_local CryptoStateReader t_cryptoStateReader;

} // namespace

// The engine's stop of Qt's global pool (the front end's and the engine's
// requests run there) returns once Qt reports the pool's threads ended, which
// is before each thread's C-library clean-up, where the crypto library frees
// what it keeps per thread. A process ending then loses that state (seen as a
// leak of the random generators at exit). A pool thread that made a request
// frees it before the stop returns: an error left in its queue (kept and
// freed with the generators) is gone when the thread's clean-up begins.
TEST(LifecycleThreads, PoolThreadThatMadeARequestFreesItsCryptoStateBeforeThePoolStopReturns) {
    testsupport::services();
    const CoreComponent* pool = nullptr;
    for (const CoreComponent& c : coreComponents())
        if (std::string(c.name) == "QThreadPool")
            pool = &c;
    ASSERT_TRUE(pool && pool->stop);
    g_cryptoStateAtThreadExit.store(-1);
    std::atomic<int> transport{0};
    std::atomic<bool> ran{false};
    QThreadPool::globalInstance()->start([&transport, &ran] {
        const QString key = QString::fromLatin1(testsupport::kCipherKey);
        ServiceRequest req = ServiceRequest::api(testsupport::httpsBase(), QStringLiteral("/api/message/sms"),
                                                 QStringLiteral("{}"), key);
        req.maxTries = 0;
        transport.store(callService(req, key).transport);
        ERR_raise(ERR_LIB_USER, ERR_R_PASSED_INVALID_ARGUMENT);
        t_cryptoStateReader.armed = true;
        ran.store(true);
    });
    // The job's thread stays in the pool (idle) until the engine's stop ends it.
    ASSERT_TRUE(mivutest::waitUntil([&ran] { return ran.load(); }, 20000));
    EXPECT_EQ(transport.load(), 200);
    pool->stop();
    ASSERT_TRUE(mivutest::waitUntil([] { return g_cryptoStateAtThreadExit.load() >= 0; }));
    EXPECT_EQ(g_cryptoStateAtThreadExit.load(), 0) << "the thread's crypto state outlived the pool's stop";
}

namespace {
// While it lives, this thread reads files as their modes say, also as root:
// the two capabilities that pass over a file's modes are off in the
// thread's effective set (they stay permitted, and come back after).
class ModesApplyOnThisThread {
public:
    ModesApplyOnThisThread() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, before_) != 0)
            return;
        __user_cap_data_struct now[2] = {before_[0], before_[1]};
        now[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed_ = ::syscall(SYS_capset, &header_, now) == 0;
    }
    ~ModesApplyOnThisThread() {
        if (changed_)
            ::syscall(SYS_capset, &header_, before_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct before_[2]{};
    bool changed_ = false;
};
} // namespace

// A list of the received files a "delete my messages" sign-out left that
// cannot be read, is damaged or is no file is kept where it is and named in a
// notice at the start, never taken as done: a file it may name stays listed,
// and every start tries it again. A line that can be read is acted on.
TEST_F(Lifecycle, AFilesLeftListThatCannotBeReadIsKeptAndNamed) {
    const QString home = QDir(MivuMisc::instance()->getHomeDir()).absolutePath();
    struct Shape {
        const char* name;
        std::function<bool(const QString& list, const QString& file)> make; // the list beside the folder
        const char* why;         // what the notice says of it
        bool goodLineRemoved;    // the list's readable line names the file, which goes
        const char* damagedLine; // of such a list, the line kept
    };
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    const auto line = [](const QString& file) {
        return QByteArray::number(QFileInfo(file).lastModified().toMSecsSinceEpoch()) + '\t' + file.toUtf8() + '\n';
    };
    const Shape shapes[] = {
        {"unreadable",
         [&](const QString& list, const QString& file) {
             return write(list, line(file)) && QFile::setPermissions(list, QFileDevice::Permissions());
         },
         "Permission denied", false, nullptr},
        {"damaged", [&](const QString& list, const QString&) { return write(list, "\x01\x02 not a list\n"); },
         "a line of it names no file it can remove", false, nullptr},
        {"a damaged line beside a readable one",
         [&](const QString& list, const QString& file) { return write(list, line(file) + "12x\tcut short"); },
         "a line of it names no file it can remove", true, "12x\tcut short"},
        {"a path outside the downloads folder",
         [&](const QString& list, const QString& file) {
             const QString outside = QFileInfo(list).absolutePath() + QStringLiteral("/outside");
             return write(outside, "keep") && write(list, line(outside) + line(file));
         },
         "a line of it names no file it can remove", true, "/outside"},
        {"empty", [&](const QString& list, const QString&) { return write(list, QByteArray()); },
         "a line of it names no file it can remove", false, nullptr},
        {"a folder", [](const QString& list, const QString&) { return QDir().mkdir(list); }, "a folder, not a file",
         false, nullptr},
        {"a link",
         [&](const QString& list, const QString& file) {
             return write(list + QStringLiteral(".target"), line(file)) &&
                    QFile::link(list + QStringLiteral(".target"), list);
         },
         "a link, not a file", false, nullptr},
        {"a pipe", [](const QString& list, const QString&) { return ::mkfifo(QFile::encodeName(list).constData(), 0600) == 0; },
         "not a file", false, nullptr},
    };
    // What a shape made goes with it: no later start of this process sees it.
    const auto removeShape = [&home](const QString& data, const QString& list) {
        QDir(data).removeRecursively();
        if (QFileInfo(list).isDir())
            QDir(list).removeRecursively();
        for (const QString& path : {list, list + QStringLiteral(".target"), home + QStringLiteral("/outside")})
            ::unlink(QFile::encodeName(path).constData());
    };
    int n = 0;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        // A folder of its own for each shape: a list is named once per start.
        const QString data = home + QStringLiteral("/left%1").arg(++n);
        const QString list = home + QStringLiteral("/.left%1.files-left").arg(n);
        const QString file = data + QStringLiteral("/MivuDownloads/clip.amr");
        struct Remove {
            std::function<void()> run;
            ~Remove() { run(); }
        } remove{[&] { removeShape(data, list); }};
        ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/MivuDownloads")));
        ASSERT_TRUE(write(file, "#!AMR\n"));
        ASSERT_TRUE(s.make(list, file));
        const QFileInfo before(list);
        QByteArray original;
        if (before.isFile() && !before.isSymLink()) {
            QFile f(list);
            if (f.open(QIODevice::ReadOnly))
                original = f.readAll();
        }
        fe.clear();
        {
            const ModesApplyOnThisThread modes;
            MivuMain start; // a start finishes what sign-outs left
        }
        const QFileInfo after(list);
        EXPECT_TRUE(after.exists() || after.isSymLink()) << "the list was dropped as if every file were removed";
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(QFile::exists(file), !s.goodLineRemoved);
        if (QString(s.name).contains(QLatin1String("outside")))
            EXPECT_TRUE(QFile::exists(home + QStringLiteral("/outside"))) << "a file outside the downloads folder was removed";
        const QStringList notices = fe.notices();
        const QString named = QStringLiteral("The list of received files the deleted messages left, %1, cannot be read (%2)")
                                  .arg(list, QLatin1String(s.why));
        EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [&](const QString& t) { return t.startsWith(named); }))
            << notices.join(QLatin1Char('\n')).toStdString();
        // What could not be read is still there for the next start, as it
        // was; of a list read in part, the line that could not be.
        QFile kept(list);
        if (before.isFile() && !before.isSymLink() &&
            QFile::setPermissions(list, QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
            kept.open(QIODevice::ReadOnly)) {
            const QByteArray text = kept.readAll();
            if (s.damagedLine) {
                EXPECT_TRUE(text.contains(s.damagedLine)) << text.toStdString();
                EXPECT_FALSE(text.contains(file.toUtf8())) << text.toStdString();
            } else {
                EXPECT_EQ(text, original);
            }
        }
    }
}

// The record of what a deletion of the messages could not remove (the
// deletion finished as the user's databases open, as at the sign-out) neither
// writes over an earlier list it cannot read (what that names would be lost)
// nor drops the damaged lines of one it can. The messages' mark goes with
// that opening either way: a later one never clears what was stored since.
TEST_F(Lifecycle, RecordingFilesLeftKeepsAnEarlierListItCannotRead) {
    const QString data = MivuMisc::instance()->getDataDir();
    const QString downloads = data + QStringLiteral("/MivuDownloads");
    const QString mark = data + QStringLiteral("/mivu_messages.db.clearing");
    const QString list = QFileInfo(data).absolutePath() + QStringLiteral("/.") + QFileInfo(data).fileName() +
                         QStringLiteral(".files-left");
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    const struct {
        const char* name;
        QByteArray earlier;
        bool readable;
    } rows[] = {{"unreadable", "1\tnamed by an earlier sign-out\n", false}, {"damaged", "no tab here\n", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(QDir().mkpath(downloads));
        ASSERT_TRUE(write(downloads + QStringLiteral("/new.jpg"), "jpeg"));
        ASSERT_TRUE(write(list, r.earlier));
        struct Restore {
            QString downloads, list;
            ~Restore() {
                QFile::setPermissions(downloads, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                QFile::remove(downloads + QStringLiteral("/new.jpg"));
                QFile::remove(list);
                // The deletion finished, its mark gone: the databases as before.
                mivu::DbUtils::instance()->Destroy();
                EXPECT_EQ(statetest::openUserDatabases(), 0);
            }
        } restore{downloads, list};
        if (!r.readable)
            ASSERT_TRUE(QFile::setPermissions(list, QFileDevice::Permissions()));
        // The file cannot be removed: its folder is read-only.
        ASSERT_TRUE(QFile::setPermissions(downloads, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ASSERT_TRUE(mivu::DbUtils::instance()->markMessagesForClearing());
        mivu::DbUtils::instance()->Destroy();
        {
            const ModesApplyOnThisThread modes;
            EXPECT_EQ(statetest::openUserDatabases(), 0);
        }
        EXPECT_FALSE(QFile::exists(mark)) << "the mark outlived the opening that finished its deletion";
        QFile::setPermissions(list, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile kept(list);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        const QByteArray text = kept.readAll();
        EXPECT_TRUE(text.contains(r.earlier)) << text.toStdString();
        EXPECT_EQ(text.contains("new.jpg"), r.readable) << text.toStdString();
    }
}
