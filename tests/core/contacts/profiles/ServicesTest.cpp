// The directory as the engine reaches it through its installed services: a
// message from an unknown sender and the control actions about profiles.
#include "ProfileFixture.h"
#include "Logger/Logger.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/Core.h"
#include "core/engine/MivuMain.h"
#include "core/state/MivuMisc.h"
#include "core/receive/ControlServices.h"
#include "core/receive/HTTPMsgControl.h"
#include "core/receive/HTTPNotFriend.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/ReceiveServices.h"
#include "core/session/SignInServices.h"
#include "core/state/TaskFactory.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "support/RecordingTaskFactory.h"

namespace profiletest {
namespace {

// Counts the recent log lines that report something as not available. The tests take the count
// before and after their actions, so lines logged earlier in the process do not matter.
int unavailableLines() {
    int n = 0;
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
        if (line.find("not available") != std::string::npos)
            ++n;
    return n;
}

class Services : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // The own user id and the control services are set after the base class has prepared its
        // state, before a test body runs any action.
        MivuMisc::instance()->setMyId(statetest::kUserId);
        setControlServices(defaultControlServices());
    }
    void TearDown() override {
        // The services installed by a test hold a pointer to a task factory on that test's stack,
        // so they are replaced before another test can use them.
        setReceiveServices({});
        ProfileTest::TearDown();
    }
    // Plays the service: it answers the recorded fetch events with the profiles set on it
    // beforehand.
    mivutest::ProfileResponder responder;
};

// The message does not add its sender directly. Handling it creates a follow-up task, and that
// task fetches the profile and passes it to the directory, which also stores it in the database.
TEST_F(Services, MessageFromAnUnknownSenderReachesTheDirectory) {
    const qint64 sender = base + 1;
    testsupport::RecordingTaskFactory tasks;
    ReceiveServices s;
    // The stranger's profile request belongs to another area: a fake answers it.
    s.fetchProfile = [sender](qint64 id, FetchedProfile* out) {
        if (id != sender)
            return false;
        out->username = "stranger";
        out->displayName = "Stranger";
        out->accountName = "Stranger account";
        out->avatar = "http://photo.mivu.example/s.jpg";
        out->status = "hello";
        out->gender = 1;
        return true;
    };
    // Does nothing, so handling the message reports no delivery to a service.
    s.sendDelivered = [](const QList<qint64>&, bool, qint64) {};
    s.tasks = &tasks;
    setReceiveServices(s);
    const int before = unavailableLines();

    // The message ids are derived from the sender's id, so they differ whenever the sender does.
    const qint64 msgId = sender * 10;
    MivuChatMsg message(1, sender, 0, msgId, msgId + 1, MvTimeUtilities::currentMSecsSinceEpoch(),
                        QStringLiteral("Stranger"), QStringLiteral("hi"), QString(), QString(), -1, -1, 0,
                        Core::instance()->getLastActionInsert() + 1, 1, {}, {});
    message.Handle();
    const std::vector<HTTPNotFriend*> handed = tasks.tasksOf<HTTPNotFriend>();
    // The factory only records tasks, so the test runs this one itself. Exactly one is expected
    // for one message.
    ASSERT_EQ(handed.size(), 1u);
    handed[0]->Handle();

    EXPECT_TRUE(directory->isValidUser(sender));
    EXPECT_EQ(directory->getName(sender), "Stranger");
    EXPECT_EQ(directory->getMivuName(sender), "Stranger account");
    EXPECT_EQ(directory->getFriendType(sender), 0);
    EXPECT_EQ(directory->getFeed(sender), "hello");
    // The contact row is written on the database thread. Reading it before that thread has
    // finished its work could miss it.
    drainDatabaseThread();
    _base_contact row;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetContact(sender, row));
    EXPECT_EQ(row.displayName, "Stranger");
    // Reads the sender back through the receive services, the way the engine does, and not through
    // the directory pointer of the fixture.
    EXPECT_EQ(receiveServices()->name(sender), "Stranger");
    CachedProfile cached;
    ASSERT_TRUE(receiveServices()->profile(sender, &cached));
    EXPECT_EQ(cached.userType, 1);
    EXPECT_EQ(unavailableLines(), before);
}

// The steps build on each other: the friend is renamed, then blocked, then removed, and each
// action needs the state left by the one before.
TEST_F(Services, ControlActionsAboutProfiles) {
    const qint64 friendId = base + 1, added = base + 2, me = statetest::kUserId;
    _friend f;
    f.userId = friendId;
    f.displayName = "Friend";
    directory->addValidFriend(&f);
    const int before = unavailableLines();

    HTTPMsgControl("profile", "update", QString::number(friendId)).Handle();
    // Adding the friend sent no fetch, so the single one here comes from the update action. The
    // new name appears only after the responder has answered it.
    ASSERT_EQ(fetches().size(), 1);
    EXPECT_EQ(fetches().at(0)->requests.value(0).first, friendId);
    responder.setProfile(mivutest::ProfileResponder::makeProfile(friendId, "Friend renamed", 1));
    responder.answer(fe);
    EXPECT_EQ(directory->getName(friendId), "Friend renamed");

    HTTPMsgControl("fr", "block", QString::number(friendId)).Handle();
    EXPECT_EQ(directory->getBlockType(friendId), 1);
    HTTPMsgControl("fr", "remove", QString::number(friendId)).Handle();
    EXPECT_FALSE(directory->isFriend(friendId));

    directory->addTempStranger(added, "u", "Soon a friend", "m", "a", "c", "f", "b", 1, 0, QString());
    HTTPMsgControl("fr", "add", QString::number(added)).Handle();
    // The add action does not make the stranger a friend by itself. It leaves a request marked
    // forceFriend, and the friendship follows when the answer arrives, here even with the
    // responder in its Minimum mode.
    EXPECT_TRUE(directory->pendingRequests(added).value(0).forceFriend);
    responder.setProfile(mivutest::ProfileResponder::makeProfile(added, "Soon a friend"));
    responder.setMode(added, mivutest::ProfileResponder::Mode::Minimum);
    responder.answer(fe);
    EXPECT_TRUE(directory->isFriend(added));

    // The own profile is added with an empty status, so the text read below can only come from the
    // action, whose parameter is JSON and not an id.
    directory->addMyProfile(me, "me", "Me", "a", "c", "", "b", "0900", 1);
    HTTPMsgControl("user", "update_status", R"({"status":"busy"})").Handle();
    EXPECT_EQ(directory->getFeed(me), "busy");
    EXPECT_EQ(unavailableLines(), before);
}

TEST_F(Services, StartUpAddsTheSupportPageAndRefreshesIt) {
    const qint64 page = base + 1;
    const MivuMain::Services s = MivuMain::defaultServices();
    // Checks that the service is set before it is called on the next line.
    ASSERT_TRUE(s.addSupportPage);
    s.addSupportPage(page);
    EXPECT_TRUE(directory->isPage(page));
    // The name is there before any answer has come, so the page can be shown at once. The fetch
    // carries 0 as its time because nothing from the service is stored yet.
    EXPECT_EQ(directory->getName(page), QString::fromUtf8("Mivu Hỗ Trợ PC"));
    ASSERT_EQ(fetches().size(), 1);
    EXPECT_EQ(fetches().at(0)->requests.value(0), qMakePair(page, qint64(0)));
    // Ends the page's request, which would otherwise stay pending after the test.
    directory->onRequestProfileFailed(page, QString());
}

TEST_F(Services, SignInRegistersTheOwnProfile) {
    const qint64 me = base + 1; // a user signing in for the first time in this process
    const MivuSignIn::Services s = MivuSignIn::defaultServices();
    ASSERT_TRUE(s.registerOwnProfile);
    s.registerOwnProfile(me, "me", "Me", "http://a", "http://c", "", "b", "0900", 1);
    EXPECT_EQ(MivuModel::instance()->myUserId(), me);
    EXPECT_EQ(directory->getName(me), "Me");
    EXPECT_EQ(directory->getUserType(me), 0);
    EXPECT_EQ(directory->getFriendType(me), 0);
    // Signing in changed the user id of the shared model, so the usual test user is put back for
    // later tests.
    MivuModel::instance()->setMyInfo(statetest::kUserId, QString(), QStringLiteral("Me"));
}

} // namespace
} // namespace profiletest
