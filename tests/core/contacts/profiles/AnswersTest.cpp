// The front end's answers to single fetches: the events of full and minimum
// answers, kept aliases, the own profile, stale and second answers, null
// profiles and fetches never answered.
#include "ProfileFixture.h"

#include <chrono>
#include <functional>
#include <thread>

#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "support/Wait.h"
#include "core/protocol/ProtocolCodes.h"

namespace profiletest {
namespace {

using namespace Mivu::Controls;

// The user's row in the contact database once every queued write ran.
bool storedRow(qint64 id, _base_contact* out) {
    return mivu::DbUtils::instance()->GetContact(id, *out);
}

TEST_F(ProfileTest, FirstFullAnswerEventsInOrder) {
    QStringList signals_;
    auto c1 = QObject::connect(directory, &ProfileControl::nameChanged,
                               [&](qint64 u, QString n) { signals_ << QStringLiteral("name %1 %2").arg(u).arg(n); });
    auto c2 = QObject::connect(directory, &ProfileControl::avatarChanged,
                               [&](qint64 u, QString) { signals_ << QStringLiteral("avatar %1").arg(u); });
    struct Case {
        int friendType;
        QList<int> events;
    } cases[] = {
        {0,
         {ViewEvent::NameChanged, ViewEvent::AvatarChanged, ViewEvent::CoverChanged, ViewEvent::UserUpdated}},
        {1,
         {ViewEvent::NameChanged, ViewEvent::AvatarChanged, ViewEvent::CoverChanged, ViewEvent::UserUpdated,
          ViewEvent::BecameFriend, ViewEvent::UserDeletedStateChanged}},
    };
    qint64 id = base;
    for (const Case& c : cases) {
        ++id;
        SCOPED_TRACE(c.friendType);
        signals_.clear();
        directory->getProfileSilent(id);
        directory->onRequestProfileCompleted(id, served(id, "First", c.friendType), false, 0);
        EXPECT_EQ(codes(id), c.events);
        EXPECT_EQ(signals_, QStringList({QStringLiteral("name %1 First").arg(id), QStringLiteral("avatar %1").arg(id)}));
        EXPECT_FALSE(directory->isNeedGetProfileOnline(id));
        drainDatabaseThread();
        _base_contact row;
        ASSERT_TRUE(storedRow(id, &row));
        EXPECT_EQ(row.displayName, "First");
        EXPECT_EQ(row.dbUserType, c.friendType);
        EXPECT_EQ(row.status, QStringLiteral(R"({"lastActionTime":%1,"lastUpdateTime":%2})").arg(2000 + id).arg(1000 + id));
    }
    // The same answer again changes nothing visible but the refresh.
    fe.clear();
    directory->getProfileSilent(id);
    directory->onRequestProfileCompleted(id, served(id, "First", 1), false, 0);
    EXPECT_EQ(codes(id), QList<int>({ViewEvent::UserUpdated}));
    // A friend found deleted.
    fe.clear();
    directory->getProfileSilent(id);
    directory->onRequestProfileCompleted(id, served(id, "First", 1, 3), false, 0);
    EXPECT_EQ(codes(id), QList<int>({ViewEvent::UserUpdated, ViewEvent::NoLongerFriend,
                                     ViewEvent::UserDeletedStateChanged}));
    QObject::disconnect(c1);
    QObject::disconnect(c2);
}

TEST_F(ProfileTest, LocalAliasIsKept) {
    const qint64 id = base + 1;
    directory->addTempStranger(id, "u", "My alias", "Real", "http://photo.mivu.example/a/" + QString::number(id) + ".jpg",
                               "c", "f", "b", 1, 0, QString());
    directory->getProfileSilent(id);
    ProfileResponseData* answer = served(id, "Real");
    directory->onRequestProfileCompleted(id, answer, false, 0);
    EXPECT_EQ(directory->getName(id), "My alias");
    EXPECT_FALSE(codes(id).contains(ViewEvent::NameChanged));
    // Once the service itself sends another name, it is shown.
    directory->getProfileSilent(id);
    ProfileResponseData* renamed = served(id, "Shown");
    renamed->setMivuName("Real");
    directory->onRequestProfileCompleted(id, renamed, false, 0);
    EXPECT_EQ(directory->getName(id), "Shown");
}

TEST_F(ProfileTest, MinimumAnswers) {
    const qint64 stranger = base + 1, friendId = base + 2, unknown = base + 3;
    directory->addTempStranger(stranger, "u", "S", "m", "a", "c", "f", "b", 1, 0, QString());
    _friend f;
    f.userId = friendId;
    f.displayName = "F";
    directory->addValidFriend(&f);
    directory->saveProfileAsync(stranger);
    directory->saveProfileAsync(friendId);
    fe.clear();

    // A stranger fetched because they just became a friend: a minimum answer
    // that does not show the friendship makes them a friend all the same.
    directory->getFriendProfileSilent(stranger);
    ProfileResponseData* minimal = served(stranger, "ignored");
    minimal->setBlockType(1);
    minimal->setLastActionTime(4242);
    directory->onRequestProfileCompleted(stranger, minimal, true, 0);
    EXPECT_EQ(codes(stranger), QList<int>({ViewEvent::BecameFriend, ViewEvent::UserUpdated}));
    EXPECT_EQ(directory->getFriendType(stranger), 1);
    EXPECT_EQ(directory->getBlockType(stranger), 1);
    EXPECT_EQ(directory->getName(stranger), "S"); // only the state is taken
    qint64 action = 0;
    directory->getData(stranger, nullptr, nullptr, &action, nullptr, nullptr, nullptr);
    EXPECT_EQ(action, 4242);

    // A friend whose minimum answer shows no friendship becomes a stranger.
    RecordingListener l;
    directory->getProfile(friendId, &l, ForceOnline);
    directory->onRequestProfileCompleted(friendId, served(friendId, "x", 0), true, 0);
    EXPECT_EQ(codes(friendId), QList<int>({ViewEvent::NoLongerFriend, ViewEvent::UserUpdated}));
    ASSERT_EQ(l.answers.size(), 2);
    EXPECT_EQ(l.answers[1].type, Server);
    EXPECT_EQ(l.answers[1].name, "F");

    // Nobody to apply a minimum answer to: the request fails.
    RecordingListener u;
    directory->getProfile(unknown, &u, Normal);
    directory->onRequestProfileCompleted(unknown, served(unknown, "x"), true, 0);
    ASSERT_EQ(u.answers.size(), 1);
    EXPECT_FALSE(u.answers[0].ok);
    EXPECT_EQ(u.answers[0].message, "");
    EXPECT_FALSE(directory->isValidUser(unknown));

    drainDatabaseThread();
    _base_contact row;
    ASSERT_TRUE(storedRow(stranger, &row));
    EXPECT_EQ(row.dbUserType, 1);
    ASSERT_TRUE(storedRow(friendId, &row));
    EXPECT_EQ(row.dbUserType, 0);
}

TEST_F(ProfileTest, OwnAnswerWritesNoRowAndNoFriendEvent) {
    const qint64 me = statetest::kUserId;
    directory->addMyProfile(me, "me", "Me", "http://a/me", "http://c/me", "feed", "b", "0900", 1);
    ASSERT_EQ(MivuModel::instance()->myUserId(), me);
    fe.clear();
    directory->getProfileSilent(me);
    directory->onRequestProfileCompleted(me, served(me, "Me again", 1), false, 0);
    EXPECT_EQ(codes(me), QList<int>({ViewEvent::NameChanged, ViewEvent::AvatarChanged,
                                     ViewEvent::CoverChanged, ViewEvent::UserUpdated}));
    EXPECT_EQ(directory->getName(me), "Me again");
    drainDatabaseThread();
    _base_contact row;
    EXPECT_FALSE(storedRow(me, &row));
}

// Whatever an answer says of the account, the own profile keeps its own type.
TEST_F(ProfileTest, OwnProfileKeepsItsTypeThroughAnswers) {
    const qint64 me = statetest::kUserId;
    const struct {
        const char* name;
        std::function<void()> answer;
    } cases[] = {
        {"profile answer", [&] {
             directory->getProfileSilent(me);
             directory->onRequestProfileCompleted(me, served(me, "Me as a friend", 1), false, 0);
         }},
        {"friend list", [&] { directory->setFriends(QList<ProfileResponseData*>{served(me, "Me in the list", 2)}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        directory->addMyProfile(me, "me", "Me", "http://a/me", "http://c/me", "feed", "b", "0900", 1);
        c.answer();
        EXPECT_EQ(directory->getUserType(me), 0);
        EXPECT_EQ(directory->getFriendType(me), 0);
        EXPECT_FALSE(directory->isFriend(me));
    }
    // Registering the own profile again takes its values and gives it back its type.
    directory->setFriendType(me, 1);
    directory->addMyProfile(me, "me", "Me once more", "http://a/me", "http://c/me", "feed", "b", "0900", 1);
    EXPECT_EQ(directory->getName(me), "Me once more");
    EXPECT_EQ(directory->getFriendType(me), 0);
    EXPECT_EQ(directory->getUserType(me), 0);
}

TEST_F(ProfileTest, StaleSecondAndNullAnswers) {
    const qint64 id = base + 1;
    // Never asked.
    directory->onRequestProfileCompleted(id, served(id, "Unasked"), false, 0);
    directory->onRequestProfileFailed(id, "x");
    EXPECT_FALSE(directory->isValidUser(id));
    EXPECT_TRUE(codes(id).isEmpty());

    RecordingListener l;
    directory->getProfile(id, &l, Normal);
    directory->onRequestProfileCompleted(id, served(id, "First"), false, 0);
    directory->onRequestProfileCompleted(id, served(id, "Second"), false, 0);
    directory->onRequestProfileFailed(id, "late");
    EXPECT_EQ(directory->getName(id), "First");
    EXPECT_EQ(l.answers.size(), 1);

    // A null profile fails the pending requests with an empty message.
    RecordingListener n;
    directory->getProfile(id + 1, &n, Normal);
    directory->onRequestProfileCompleted(id + 1, nullptr, false, 0);
    ASSERT_EQ(n.answers.size(), 1);
    EXPECT_FALSE(n.answers[0].ok);
    EXPECT_EQ(n.answers[0].type, Server);
    EXPECT_EQ(n.answers[0].message, "");
    EXPECT_FALSE(directory->isFetching(id + 1));
}

TEST_F(ProfileTest, UnansweredFetchTimesOut) {
    const qint64 id = base + 1;
    directory->setFetchTimeoutMs(200);
    RecordingListener l;
    directory->getProfile(id, &l, Normal);
    directory->getProfileSilent(id);
    EXPECT_TRUE(mivutest::waitUntil([&] { return !l.answers.isEmpty(); }, 5000, mivutest::RunQtEvents{}));
    directory->setFetchTimeoutMs(ProfileControl::kDefaultFetchTimeoutMs);
    ASSERT_EQ(l.answers.size(), 1);
    EXPECT_FALSE(l.answers[0].ok);
    EXPECT_EQ(l.answers[0].type, Server);
    EXPECT_EQ(l.answers[0].message, "");
    EXPECT_FALSE(directory->isFetching(id));
    EXPECT_TRUE(directory->pendingRequests(id).isEmpty());
    // The user can be fetched again; the late answer of the old fetch was not awaited.
    fe.drain();
    fe.clear();
    directory->getProfileSilent(id);
    EXPECT_EQ(fetches().size(), 1);
    mivutest::ProfileResponder responder;
    responder.setProfile(mivutest::ProfileResponder::makeProfile(id, "Late but asked"));
    EXPECT_EQ(responder.answer(fe), 1);
    EXPECT_EQ(directory->getName(id), "Late but asked");
}

// The time-out check is queued to the application's thread. When that thread
// was busy past the deadline, the fetch fails as soon as the thread takes up
// its events again, not a whole time-out after it got to the check.
TEST_F(ProfileTest, FetchOverdueWhileTheApplicationWasBusyFailsAtOnce) {
    const qint64 id = base + 1;
    const int timeoutMs = 1000;
    directory->setFetchTimeoutMs(timeoutMs);
    RecordingListener l;
    directory->getProfile(id, &l, Normal);
    directory->setFetchTimeoutMs(ProfileControl::kDefaultFetchTimeoutMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs + 100)); // the thread runs no events
    for (int round = 0; round < 5 && l.answers.isEmpty(); ++round)
        QCoreApplication::processEvents();
    ASSERT_EQ(l.answers.size(), 1);
    EXPECT_FALSE(l.answers[0].ok);
    EXPECT_FALSE(directory->isFetching(id));
}

} // namespace
} // namespace profiletest
