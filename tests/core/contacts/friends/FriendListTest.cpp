// The friend list through the fake service: the model, the profile directory
// and user 42's contact database filled, the start-up events and state; and
// each failure's report, which changes nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <future>
#include <memory>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/EventPayloads.h"

#include "core/receive/ControlEvents.h"
#include "core/state/Core.h"
#include "core/contacts/HTTPGetListFriend.h"
#include "core/engine/MivuMain.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/contacts/ProfileControl.h"
#include "core/contacts/ProfileRecords.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "support/StateTestHome.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "mvdatabase/Records.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/ProfileHost.h"

namespace {

using Mivu::Controls::ProfileControl;

class FriendListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fakeservice::Account self;
        self.name = "Me";
        host = contactstest::startProfileHost(self);
        ASSERT_NE(host, nullptr);
        // The controller keeps the friend list's state; its network probe,
        // which would run on past the program's end, is not what these test.
        MivuMain::Services s = MivuMain::defaultServices();
        s.makeProbe = [] { return nullptr; };
        MivuMain::setServices(s);
        // Started once per process, as the sign-in starts it: a stopped queue
        // never starts again, so it runs on until the program ends.
        MivuMainQueue::instance()->doStart();
    }
    static void TearDownTestSuite() {
        ASSERT_TRUE(contactstest::flushQueue(MivuMainQueue::instance()));
        delete host;
        host = nullptr;
    }
    void TearDown() override {
        // Nothing a test queued may answer into the next one.
        ASSERT_TRUE(contactstest::flushQueue(MivuMainQueue::instance()));
    }
    void SetUp() override {
        host->clearScript(fakeservice::kFriendListPath);
        // Each test lists the friends it made, whatever ran before it.
        host->world().changeAccount(statetest::kUserId, [](fakeservice::Account& a) {
            a.friends.clear();
            a.closeFriends.clear();
        });
        MivuMain::instance()->SetStateLoadFriend(false);
        fe.drain();
        fe.clear();
    }

    // New accounts befriended with user 42.
    QList<qint64> befriend(const std::vector<fakeservice::Account>& accounts) {
        std::vector<long long> ids;
        QList<qint64> out;
        for (const auto& a : accounts) {
            host->world().addAccount(a);
            ids.push_back(a.id);
            out << a.id;
        }
        host->world().addFriends(statetest::kUserId, ids);
        return out;
    }

    QList<int> startUpEvents() {
        fe.drain();
        QList<int> out;
        for (const auto& e : fe.events())
            if (e.id == -1 &&
                (e.command == ViewEvent::FriendListDone || e.command == ViewEvent::NoConversations ||
                 e.command == ViewEvent::MainWindow || e.command == ViewEvent::Notice))
                out << e.command;
        return out;
    }

    static fakeservice::FakeService* host;
    mivutest::FakeFrontEnd fe;
};
fakeservice::FakeService* FriendListTest::host = nullptr;

TEST_F(FriendListTest, LoadsFriendsEverywhere) {
    fakeservice::Account a;
    a.id = 480001;
    a.name = "Anh";
    a.userName = "anh";
    a.avatar = "http://pics/a.jpg";
    a.cover = "http://pics/ca.jpg";
    a.statusText = "on a trip";
    a.dob = 0;
    a.gender = 1;
    a.lastActionTime = 1700000000123LL;
    fakeservice::Account b;
    b.id = 480002;
    b.name = "Binh"; // no cover, no status text, no birthday
    const QList<qint64> ids = befriend({a, b});
    // A close friend listed twice is marked and reported twice.
    host->world().addCloseFriends(statetest::kUserId, {a.id, a.id});

    HTTPGetListFriend request;
    request.Handle();

    EXPECT_EQ(request.getErrorCode(), 0);
    ASSERT_EQ(request.getListFriend().size(), 2);
    EXPECT_TRUE(MivuMain::instance()->isFriendListLoaded());
    EXPECT_EQ(startUpEvents(),
              QList<int>({ViewEvent::FriendListDone, ViewEvent::FriendListReady, ViewEvent::MainWindow}));
    for (qint64 id : ids) {
        mivutest::RecordedEvent e;
        EXPECT_TRUE(fe.waitFor(ViewEvent::BecameFriend, 5000, &e));
        EXPECT_TRUE(ids.contains(e.id));
        EXPECT_TRUE(ProfileControl::instance()->isFriend(id));
        EXPECT_TRUE(ProfileControl::instance()->isValidUser(id));
    }
    ProfileControl* dir = ProfileControl::instance();
    // The close friends follow on MivuMainQueue: one 1181 {3, 1} per listed id.
    for (int i = 0; i < 2; ++i) {
        mivutest::RecordedEvent e;
        ASSERT_TRUE(fe.waitFor(ViewEvent::ContactActionDone, 5000, &e));
        EXPECT_EQ(e.id, a.id);
        ASSERT_NE(e.payloadAs<contact_action_st>(), nullptr);
        EXPECT_EQ(e.payloadAs<contact_action_st>()->action, 3);
        EXPECT_EQ(e.payloadAs<contact_action_st>()->result, 1);
    }
    EXPECT_EQ(dir->getFriendType(a.id), 2);
    EXPECT_EQ(dir->getFriendType(b.id), 1);
    EXPECT_EQ(dir->getFeed(a.id), "on a trip");
    EXPECT_EQ(dir->getFeed(b.id), QString());
    EXPECT_EQ(dir->getCoverLink(b.id), QString());
    EXPECT_EQ(dir->getBirthday(b.id), QString());

    // The rows are written on the database thread when it runs.
    if (MivuDatabaseThread::instance()->isRunning()) {
        ASSERT_TRUE(contactstest::flushQueue(MivuDatabaseThread::instance()));
    }
    _base_contact row;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetContact(a.id, row));
    EXPECT_EQ(row.feed, "on a trip");
    EXPECT_EQ(row.lastActionTime, 1700000000123LL);
    // The stored metadata reads back (times kept across a restart).
    std::unique_ptr<Mivu::Controls::ProfileResponseData> meta(ProfileControl::parseProfileMetadata(row.status));
    EXPECT_NE(meta, nullptr);
    ASSERT_TRUE(mivu::DbUtils::instance()->GetContact(b.id, row));
    EXPECT_EQ(row.cover, QString());

    int type = 0;
    QString value;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetSetting(QStringLiteral("first_time"), type, value));
    EXPECT_EQ(value, "1");
}

TEST_F(FriendListTest, FailuresReportAndChangeNothing) {
    befriend({[] {
        fakeservice::Account f;
        f.id = 480101;
        f.name = "Kept";
        return f;
    }()});
    struct Case {
        const char* name;
        int errorCode; // the service's code; 0: none
        bool inner;    // inside the opened data, the outer code 0
        int httpStatus;
        bool showError, needShowError;
        QList<int> notices;
        bool signedOut = false; // the user signed out while the list was asked for
    } cases[] = {
        {"outer refusal", 226, false, 0, true, true, {5004}},
        {"inner refusal", 114, true, 0, true, true, {5004}},
        {"status 500", 0, false, 500, true, true, {5004}},
        {"quiet code", 210, false, 0, false, true, {5008}},
        {"silenced", 212, true, 0, true, false, {}},
        {"session refused after a sign-out", 226, false, 0, true, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->clearScript(fakeservice::kFriendListPath);
        if (c.httpStatus || c.errorCode) {
            fakeservice::Script s;
            s.status = c.httpStatus;
            s.errorCode = c.errorCode;
            s.innerError = c.inner;
            host->script(fakeservice::kFriendListPath, s);
        }
        fe.drain();
        fe.clear();
        HTTPGetListFriend request;
        request.setShowError(c.showError);
        request.setNeedShowError(c.needShowError);
        Core::instance()->setSignInEnded(c.signedOut);
        request.Handle();
        Core::instance()->setSignInEnded(false);
        EXPECT_EQ(request.getErrorCode(), c.httpStatus ? -1 : c.errorCode);
        EXPECT_FALSE(MivuMain::instance()->isFriendListLoaded());
        fe.drain();
        QList<int> notices;
        QList<int> others;
        for (const auto& e : fe.events()) {
            if (e.command == ViewEvent::Notice)
                notices << e.payloadAs<text_event_st>()->code;
            else if (e.command == ViewEvent::BecameFriend || e.command == ViewEvent::FriendListDone ||
                     e.command == ViewEvent::NoConversations || e.command == ViewEvent::MainWindow)
                others << e.command;
        }
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(others, QList<int>());
        EXPECT_FALSE(ProfileControl::instance()->isFriend(480101));
    }
}

// An opened answer nested far deeper than any answer may is refused like any
// unreadable one (the notice, nothing loaded), and the engine goes on: the
// next answer is applied.
TEST_F(FriendListTest, AnAnswerNestedTooDeepIsRefusedAndTheNextApplied) {
    fakeservice::Account f;
    f.id = 480301;
    f.name = "After the deep one";
    befriend({f});
    constexpr size_t kDepth = 100000;
    fakeservice::Script deep;
    deep.openedData = "{\"error_code\":0,\"data\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
    deep.times = 1;
    host->script(fakeservice::kFriendListPath, deep);

    HTTPGetListFriend refused;
    refused.Handle();
    EXPECT_EQ(refused.getErrorCode(), -1);
    EXPECT_TRUE(refused.getListFriend().isEmpty());
    EXPECT_FALSE(MivuMain::instance()->isFriendListLoaded());
    EXPECT_EQ(startUpEvents(), QList<int>({ViewEvent::Notice}));
    EXPECT_FALSE(ProfileControl::instance()->isFriend(f.id));

    fe.clear();
    HTTPGetListFriend next;
    next.Handle();
    EXPECT_EQ(next.getErrorCode(), 0);
    EXPECT_TRUE(MivuMain::instance()->isFriendListLoaded());
    EXPECT_EQ(startUpEvents(), QList<int>({ViewEvent::FriendListDone, ViewEvent::FriendListReady, ViewEvent::MainWindow}));
    EXPECT_TRUE(ProfileControl::instance()->isFriend(f.id));
}

TEST_F(FriendListTest, EmptyListStillCompletesStartUp) {
    // A host whose account has no friends.
    fakeservice::FakeService empty(testsupport::sessionHostOptions(990001));
    fakeservice::Account none;
    none.id = 990001;
    empty.world().addAccount(none);
    fakeservice::addFriendEndpoints(empty);
    auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
    urls->setProfileUrl(QString::fromStdString(empty.baseUrl()));
    HTTPGetListFriend request;
    request.Handle();
    // The close friends it queued ask this host too, before it goes.
    ASSERT_TRUE(contactstest::flushQueue(MivuMainQueue::instance()));
    urls->setProfileUrl(QString::fromStdString(host->baseUrl()));
    EXPECT_EQ(request.getErrorCode(), 0);
    EXPECT_TRUE(request.getListFriend().isEmpty());
    EXPECT_TRUE(MivuMain::instance()->isFriendListLoaded());
    EXPECT_EQ(startUpEvents(),
              QList<int>({ViewEvent::FriendListDone, ViewEvent::FriendListReady, ViewEvent::MainWindow}));
}

TEST_F(FriendListTest, FetchOnlyFillsTheListAlone) {
    fakeservice::Account f;
    f.id = 480201;
    f.name = "Only listed";
    befriend({f});
    HTTPGetListFriend request;
    request.setNeedProcess(false);
    request.Handle();
    EXPECT_EQ(request.getErrorCode(), 0);
    bool listed = false;
    for (const _friend* r : request.getListFriend())
        listed = listed || r->userId == f.id;
    EXPECT_TRUE(listed);
    EXPECT_FALSE(MivuMain::instance()->isFriendListLoaded());
    EXPECT_EQ(startUpEvents(), QList<int>());
    EXPECT_FALSE(ProfileControl::instance()->isFriend(f.id));
}

} // namespace
