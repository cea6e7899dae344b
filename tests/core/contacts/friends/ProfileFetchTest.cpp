// The own profile, strangers and single users through the fake service's
// profile endpoints: what each outcome changes in Core, the login state, the
// profile directory, user 42's contact database and the view queue.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <chrono>
#include <future>
#include <thread>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/EventPayloads.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/session/Login.h"
#include "core/session/LoginEvents.h"
#include "core/protocol/MvProtocol.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "core/contacts/ProfileFetches.h"
#include "core/receive/ReceiveServices.h"
#include "support/StateTestHome.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "mvdatabase/Records.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/ProfileHost.h"
#include "support/FailureLines.h"

namespace {

using Mivu::Controls::ProfileControl;

fakeservice::Account person(long long id, const char* name) {
    fakeservice::Account a;
    a.id = id;
    a.name = name;
    a.userName = std::string(name) + "_u";
    return a;
}

class ProfileFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fakeservice::Account self = person(statetest::kUserId, "Me");
        self.avatar = "http://pics/me.jpg";
        self.backgroundAvatar = "http://pics/bg.jpg";
        self.cover = "http://pics/cover.jpg";
        self.phone = "84900000042";
        self.birthdayText = "02/03/1991";
        self.gender = 2;
        self.lastActionTime = 1700000000123LL;
        host = contactstest::startProfileHost(self);
        ASSERT_NE(host, nullptr);
        // Started once per process, as the sign-in starts it: a stopped queue
        // never starts again, so it runs on until the program ends.
        MivuMainQueue::instance()->doStart();
    }
    static void TearDownTestSuite() {
        ASSERT_TRUE(contactstest::flushQueue(MivuMainQueue::instance()));
        delete host;
        host = nullptr;
    }
    void SetUp() override {
        for (const char* path : {fakeservice::kOwnProfilePath, fakeservice::kProfilesPath})
            host->clearScript(path);
        host->clearRequests();
        fe.drain();
        fe.clear();
    }
    void script(const char* path, int errorCode, bool inner, int status = 0) {
        host->clearScript(path);
        if (!errorCode && !status)
            return;
        fakeservice::Script s;
        s.errorCode = errorCode;
        s.innerError = inner;
        s.status = status;
        host->script(path, s);
    }
    // Codes of the events for `id` in the view queue, in order.
    QList<int> eventsFor(qint64 id) {
        fe.drain();
        QList<int> out;
        for (const auto& e : fe.events())
            if (e.id == id)
                out << e.command;
        return out;
    }
    // Waits until the database thread ran everything queued before.
    static void flushDatabase() {
        if (MivuDatabaseThread::instance()->isRunning()) {
            ASSERT_TRUE(contactstest::flushQueue(MivuDatabaseThread::instance()));
        }
    }

    static fakeservice::FakeService* host;
    mivutest::FakeFrontEnd fe;
};
fakeservice::FakeService* ProfileFetchTest::host = nullptr;

// The own profile: success fills Core, queues the set-up with the fetched
// identity (its 1011 without storage) and pushes 1225; each failure sets its
// login state or ends the saved session, as the sign-in and the contact
// thread (no set-up, no login state but 226) ask.
TEST_F(ProfileFetchTest, OwnProfileOutcomes) {
    const QString sessionFile = QDir(Mivu::Paths::homeDir()).filePath(QStringLiteral("lastSession"));
    struct Case {
        const char* name;
        int errorCode;
        bool inner;
        int status;
        bool signIn; // the sign-in's form; else the contact thread's
        int state;   // the login state left; -1 none
        int notice;  // the 1051 code; 0 none
        bool sessionGone;
        std::vector<int> logged; // the codes of the failure lines
        bool noData = false;     // accepted, without opened data (errorCode -1)
    } cases[] = {
        {"profile", 0, false, 0, true, -1, 0, false, {}},
        {"contact thread", 0, false, 0, false, -1, 0, false, {}},
        {"status 500", 0, false, 500, true, Login::kProfileFailed, 0, false, {500}},
        {"status 500, contact thread", 0, false, 500, false, -1, 0, false, {500}},
        {"210", 210, false, 0, true, -1, HTTPGetProfile::kNoticeSessionGone, true, {210}},
        {"212 inside", 212, true, 0, true, -1, HTTPGetProfile::kNoticeSessionMoved, true, {212}},
        {"226", 226, true, 0, false, Login::kProfileRetry, 0, false, {226}},
        {"another code", 114, false, 0, true, Login::kProfileFailed, 0, false, {114}},
        {"another code, contact thread", 114, true, 0, false, -1, 0, false, {114}},
        {"no opened data", -1, false, 0, true, Login::kProfileFailed, 0, false, {-1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.noData) {
            fakeservice::Script s;
            s.body = fakeservice::FakeService::envelope(0, "", "\"\"");
            host->script(fakeservice::kOwnProfilePath, s);
        } else {
            script(fakeservice::kOwnProfilePath, c.errorCode, c.inner, c.status);
        }
        QFile f(sessionFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        Core* core = Core::instance();
        core->setMyUserId(0);
        core->setMyDisplayName(QString());
        Login::instance()->setState(Login::kNone);
        fe.drain();
        fe.clear();

        HTTPGetProfile fetch;
        if (!c.signIn) {
            fetch.setInitUser(false);
            fetch.setLoginState(false);
        }
        mivutest::clearFailureLines();
        fetch.Handle();
        EXPECT_EQ(mivutest::failureCodes(), c.logged);

        const bool ok = !c.errorCode && !c.status;
        EXPECT_EQ(fetch.getErrorCode(), c.status ? -1 : c.errorCode);
        EXPECT_EQ(Login::instance()->state(), c.state);
        EXPECT_EQ(QFile::exists(sessionFile), !c.sessionGone);
        fe.drain();
        QList<int> notices;
        for (const auto& e : fe.eventsWith(ViewEvent::Notice))
            notices << e.payloadAs<text_event_st>()->code;
        EXPECT_EQ(notices, c.notice ? QList<int>{c.notice} : QList<int>{});
        const QList<mivutest::RecordedEvent> done = fe.eventsWith(ViewEvent::OwnProfileLoaded);
        ASSERT_EQ(done.size(), ok ? 1 : 0);
        if (ok) {
            ASSERT_NE(done[0].payloadAs<user_id_event_st>(), nullptr);
            EXPECT_EQ(done[0].payloadAs<user_id_event_st>()->userId, statetest::kUserId);
            EXPECT_EQ(fetch.getDisplayName(), "Me");
            EXPECT_EQ(fetch.getCover(), "http://pics/cover.jpg");
        }
        const bool setUp = ok && c.signIn;
        EXPECT_EQ(core->getMyUserId(), setUp ? statetest::kUserId : 0);
        EXPECT_EQ(core->getMyDisplayName(), setUp ? QStringLiteral("Me") : QString());
        if (setUp) {
            mivutest::RecordedEvent user;
            EXPECT_TRUE(fe.waitFor(ViewEvent::BecameFriend, 5000, &user));
            EXPECT_EQ(user.id, statetest::kUserId);
        }
    }
    Login::instance()->setState(Login::kNone);
}

// A retry waits before it asks: nothing reaches the service in the first second.
TEST_F(ProfileFetchTest, DelayedFetchSendsNothingAtFirst) {
    HTTPGetProfile fetch;
    fetch.setInitUser(false);
    fetch.setLoginState(false);
    fetch.setDelay(true);
    QElapsedTimer clock;
    clock.start();
    std::thread run([&fetch] { fetch.Handle(); });
    while (clock.elapsed() < 700 && host->requests().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(host->requests().empty());
    run.join();
    EXPECT_GE(clock.elapsed(), HTTPGetProfile::kDelayMs);
    ASSERT_EQ(host->requests().size(), 1u);
    EXPECT_EQ(fetch.getErrorCode(), 0);
}

// Message receiving asks for the senders it does not know: each profile
// becomes a confirmed stranger in the directory and the contact database.
TEST_F(ProfileFetchTest, StrangersAreFiled) {
    fakeservice::Account a = person(481001, "Stranger A");
    a.cover = "http://pics/sa.jpg";
    a.statusText = "busy";
    fakeservice::Account b = person(481002, "Stranger B");
    host->world().addAccount(a);
    host->world().addAccount(b);

    receiveServices()->fetchNotFriends(
        {QStringLiteral("481001"), QStringLiteral("481002"), QStringLiteral("1;x")});

    const auto requests = host->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].params, R"({"avatar_size":240,"friend_ids":[481001,481002]})");
    ProfileControl* dir = ProfileControl::instance();
    for (const auto& s : {a, b}) {
        EXPECT_TRUE(dir->isValidUser(s.id));
        EXPECT_FALSE(dir->isFriend(s.id));
        EXPECT_EQ(dir->getName(s.id), QString::fromStdString(s.name));
    }
    EXPECT_EQ(dir->getCoverLink(a.id), QString()); // a stranger's cover is not kept
    flushDatabase();
    _base_contact row;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetContact(b.id, row));
    EXPECT_EQ(row.userName, "Stranger B_u");

    // Nothing to ask, or a refusal: nothing is filed.
    host->clearRequests();
    receiveServices()->fetchNotFriends({});
    EXPECT_TRUE(host->requests().empty());
    fakeservice::Account c = person(481003, "Stranger C");
    host->world().addAccount(c);
    script(fakeservice::kProfilesPath, 114, true);
    receiveServices()->fetchNotFriends({QStringLiteral("481003")});
    EXPECT_FALSE(dir->isValidUser(c.id));
}

// One user by id: the directory reconciled as the answer says.
TEST_F(ProfileFetchTest, SingleUserReconciled) {
    ProfileControl* dir = ProfileControl::instance();
    // Not known yet: added as a temporary user; the receiving caller runs no refresh.
    fakeservice::Account fresh = person(482001, "New");
    fresh.statusText = "hello";
    host->world().addAccount(fresh);
    FetchedProfile got;
    ASSERT_TRUE(receiveServices()->fetchProfile(fresh.id, &got));
    EXPECT_EQ(got.displayName, "New");
    EXPECT_EQ(got.status, "hello");
    EXPECT_TRUE(dir->isValidUser(fresh.id));
    EXPECT_EQ(eventsFor(fresh.id), QList<int>());

    // A stranger's closed account: marked gone and reported, never as "no
    // longer a friend" (it was not one).
    fakeservice::Account closed = person(482002, "Closed");
    closed.valid = false;
    host->world().addAccount(closed);
    dir->addTempStranger(closed.id, "c", "Closed", "", "", "", "", "", 0, 0, QString());
    HTTPGetProfileFriend gone;
    gone.setUserId(closed.id);
    gone.Handle();
    EXPECT_EQ(dir->getUserType(closed.id), HTTPGetProfileFriend::kUserGone);
    EXPECT_EQ(eventsFor(closed.id), QList<int>({ViewEvent::CoverChanged, ViewEvent::UserDeletedStateChanged}));
    // Fetched again (its next message), the closed account is no news.
    HTTPGetProfileFriend again;
    again.setUserId(closed.id);
    again.Handle();
    EXPECT_EQ(eventsFor(closed.id), QList<int>({ViewEvent::CoverChanged, ViewEvent::UserDeletedStateChanged}));

    // A stranger the service now lists as a friend, and back.
    fakeservice::Account mate = person(482003, "Mate");
    host->world().addAccount(mate);
    dir->addTempStranger(mate.id, mate.userName.c_str(), "Mate", "", "", "", "", "", 0, 0, QString());
    dir->setUserType(mate.id, HTTPGetProfileFriend::kUserGone);
    host->world().addFriends(statetest::kUserId, {mate.id});
    HTTPGetProfileFriend befriended;
    befriended.setUserId(mate.id);
    befriended.Handle();
    EXPECT_EQ(dir->getFriendType(mate.id), 1);
    EXPECT_EQ(dir->getUserType(mate.id), 1);
    EXPECT_EQ(eventsFor(mate.id), QList<int>({ViewEvent::BecameFriend, ViewEvent::UserDeletedStateChanged}));
}

// Refresh modes: 0 the last action only, 3 every single property; -1 and 2 none.
TEST_F(ProfileFetchTest, RefreshModes) {
    ProfileControl* dir = ProfileControl::instance();
    fakeservice::Account a = person(483001, "Fresh Name");
    a.avatar = "http://pics/new.jpg";
    a.cover = "http://pics/newcover.jpg";
    a.statusText = "new feed";
    a.birthdayText = "05/06/1995";
    a.gender = 1;
    a.lastActionTime = 1700000000999LL;
    host->world().addAccount(a);
    struct Case {
        int mode;
        QList<int> events;
        bool all;
    } cases[] = {
        {-1, {}, false},
        {2, {}, false},
        {0, {ViewEvent::UserUpdated}, false},
        // The directory itself reports the new avatar (1026) and name (1027).
        {3,
         {ViewEvent::UserUpdated, ViewEvent::AvatarChanged, ViewEvent::NameChanged, ViewEvent::CoverChanged},
         true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        dir->addTempStranger(a.id, "x", "Old Name", "", "http://pics/old.jpg", "", "old feed", "", 0, 0,
                             QString());
        dir->setName(a.id, QStringLiteral("Old Name"));
        dir->setFeed(a.id, QStringLiteral("old feed"));
        dir->setLastActionTime(a.id, 1);
        fe.drain();
        fe.clear();
        HTTPGetProfileFriend fetch;
        fetch.setUserId(a.id);
        fetch.setRefreshMode(c.mode);
        fetch.Handle();
        EXPECT_EQ(eventsFor(a.id), c.events);
        qint64 last = 0;
        dir->getData(a.id, nullptr, nullptr, &last, nullptr, nullptr, nullptr);
        EXPECT_EQ(last, c.mode == 0 || c.mode == 3 ? 1700000000999LL : 1);
        EXPECT_EQ(dir->getName(a.id), c.all ? QStringLiteral("Fresh Name") : QStringLiteral("Old Name"));
        EXPECT_EQ(dir->getFeed(a.id), c.all ? QStringLiteral("new feed") : QStringLiteral("old feed"));
        if (c.all) {
            EXPECT_EQ(dir->getAvatarLink(a.id), "http://pics/new.jpg");
            EXPECT_EQ(dir->getBirthday(a.id), "05/06/1995");
            EXPECT_EQ(dir->getGender(a.id), 1);
        }
    }
}

// Refusals: 114 in the opened answer removes the contact, in the envelope it
// does not; 600 ends the session in either.
TEST_F(ProfileFetchTest, RefusalsByWhereTheyStand) {
    struct Case {
        const char* name;
        int code;
        bool inner;
        bool rowRemoved;
        bool kickedOut;
        bool noData = false; // accepted, without opened data
    } cases[] = {
        {"114 inside", 114, true, true, false},
        {"114 outside", 114, false, false, false},
        {"600 inside", 600, true, false, true},
        {"600 outside", 600, false, false, true},
        {"no opened data", -1, false, false, false, true},
    };
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeservice::Account a = person(484000 + c.code + (c.inner ? 1 : 0), "Row");
        host->world().addAccount(a);
        _not_friend row;
        row.userId = a.id;
        row.userName = "row";
        ASSERT_TRUE(db->InsertOrUpdateContactList(QList<_base_contact>{row}));
        if (c.noData) {
            fakeservice::Script s;
            s.body = fakeservice::FakeService::envelope(0, "", "\"\"");
            host->script(fakeservice::kProfilesPath, s);
        } else {
            script(fakeservice::kProfilesPath, c.code, c.inner);
        }
        fe.drain();
        fe.clear();
        HTTPGetProfileFriend fetch;
        fetch.setUserId(a.id);
        fetch.setRefreshMode(HTTPGetProfileFriend::kRefreshAll);
        mivutest::clearFailureLines();
        fetch.Handle();
        EXPECT_EQ(fetch.getErrorCode(), c.code);
        EXPECT_EQ(mivutest::failureCodes(), std::vector<int>{c.code});
        _base_contact stored;
        EXPECT_EQ(db->GetContact(a.id, stored), !c.rowRemoved);
        EXPECT_EQ(eventsFor(-1).contains(ViewEvent::KickedOut), c.kickedOut);
        EXPECT_FALSE(ProfileControl::instance()->isValidUser(a.id));
    }

    // The opened envelope's own code decides: a member of its data named
    // like it, even one met first, removes nothing.
    fakeservice::Account a = person(484999, "Row");
    host->world().addAccount(a);
    _not_friend row;
    row.userId = a.id;
    row.userName = "row";
    ASSERT_TRUE(db->InsertOrUpdateContactList(QList<_base_contact>{row}));
    fakeservice::Script codeInData;
    codeInData.openedData = R"({"data":{"error_code":114,"username":"row"},"error_code":0})";
    host->script(fakeservice::kProfilesPath, codeInData);
    HTTPGetProfileFriend fetch;
    fetch.setUserId(a.id);
    fetch.setRefreshMode(HTTPGetProfileFriend::kRefreshAll);
    fetch.Handle();
    host->clearScript(fakeservice::kProfilesPath);
    EXPECT_EQ(fetch.getErrorCode(), 0);
    _base_contact stored;
    EXPECT_TRUE(db->GetContact(a.id, stored));
}

} // namespace
