// Online friends and the own status text through the fake service: the
// profile directory, the notice thread's list, the model and the three
// events; the minimum interval between two lists; and every outcome of
// setting the own status with its report.
#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/StringHelper.h"
#include "core/contacts/ProfileControl.h"
#include "core/contacts/MivuNotificationLocal.h"
#include "core/contacts/OnlinePresence.h"
#include "PresenceFixture.h"

namespace {

using Mivu::Controls::ProfileControl;
using presencetest::PresenceTest;

// Friends of user 42 known to the directory; `online` ones marked so.
void befriend(std::initializer_list<std::tuple<qint64, const char*, bool>> friends) {
    // Collects the ids so that one addFriends call after the loop links accounts the world already
    // holds.
    std::vector<long long> ids;
    for (const auto& f : friends) {
        fakeservice::Account a;
        a.id = std::get<0>(f);
        a.name = "Friend";
        a.statusText = std::get<1>(f);
        a.online = std::get<2>(f);
        presencetest::host().world().addAccount(a);
        ids.push_back(a.id);
        ProfileControl::instance()->addTempFriend(a.id, "u", "Friend", "Friend", QString(), QString(), QString(),
                                                  QString(), 0, 0, 0, QString());
        // "old" is a marker: a feed still reading "old" was not touched by an answer, while an
        // empty feed shows that an empty status was written over it.
        ProfileControl::instance()->setFeed(a.id, QStringLiteral("old"));
    }
    presencetest::host().world().addFriends(presencetest::kMe, ids);
}

TEST_F(PresenceTest, OnlineFriendsReachDirectoryNoticesAndFrontEnd) {
    // 7501 is online with a text and 7502 online without one, so their feeds become "on a trip"
    // and empty. 7503 is offline: its "away" must not reach the directory, and its feed stays
    // "old".
    befriend({{7501, "on a trip", true}, {7502, "", true}, {7503, "away", false}});
    host().world().changeAccount(presencetest::kMe, [](fakeservice::Account& a) { a.statusText = "at work"; });
    MivuGetOnlineFriend online;
    // The checks below read the directory, the notice list and the model without waiting, so
    // Handle must have applied the answer by the time it returns.
    online.Handle();
    ASSERT_EQ(online.errorCode(), 0);

    ProfileControl* dir = ProfileControl::instance();
    EXPECT_EQ(dir->getFeed(7501), QStringLiteral("on a trip"));
    EXPECT_EQ(dir->getFeed(7502), QString());
    EXPECT_EQ(dir->getFeed(7503), QStringLiteral("old"));
    EXPECT_EQ(MivuNotificationLocal::instance()->onlineList(), (QList<qint64>{7501, 7502}));
    EXPECT_EQ(MivuModel::instance()->getListStatusFromServer(), (QStringList{"Available", "Busy", "Away"}));
    front.drain();
    QList<int> codes;
    for (const auto& e : front.events())
        codes << e.command;
    // Comparing the whole list fixes the order of the three events and rules out an extra one.
    EXPECT_EQ(codes, (QList<int>{ViewEvent::OnlineFriends, ViewEvent::OwnStatus, ViewEvent::StatusChoices}));
    const auto list = front.eventsWith(ViewEvent::OnlineFriends);
    ASSERT_NE(list[0].payloadAs<id_list_event_st>(), nullptr);
    EXPECT_EQ(list[0].payloadAs<id_list_event_st>()->ids, (QList<qint64>{7501, 7502}));

    // A second list within the minimum interval is not asked for at all.
    MivuCache::instance()->setMinIntervalUpdateStatus(5);
    // Drops the request made by the first Handle, so that the emptiness check below counts the
    // second call alone.
    host().clearRequests();
    MivuGetOnlineFriend().Handle();
    // The cache is a singleton that outlives this test, so the gate is opened again as soon as the
    // call is done.
    MivuCache::instance()->setMinIntervalUpdateStatus(-1);
    EXPECT_TRUE(requestsTo(fakeservice::kOnlineFriendsPath).empty());
}

TEST_F(PresenceTest, NobodyOnlineStillTellsTheFrontEnd) {
    // Starts from a filled list, since an empty one at the end would otherwise not show that the
    // answer replaced it.
    MivuNotificationLocal::instance()->setOnlineList({1, 2});
    host().script(fakeservice::kOnlineFriendsPath,
                  answerWith("{\"error_code\":0,\"data\":{\"onlines\":[],\"predefine\":[],\"ownerStatus\":\"\"}}"));
    MivuGetOnlineFriend().Handle();
    EXPECT_TRUE(MivuNotificationLocal::instance()->onlineList().isEmpty());
    const auto list = drained(ViewEvent::OnlineFriends);
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(list[0].payloadAs<id_list_event_st>()->ids.isEmpty());
    // drained has already drained the front end, so the other two events can be read without
    // draining again.
    EXPECT_EQ(front.eventsWith(ViewEvent::OwnStatus).size(), 1);
    EXPECT_EQ(front.eventsWith(ViewEvent::StatusChoices).size(), 1);
}

// An element without "status" has none (not the one before it); ids given as
// numbers or texts alike.
TEST_F(PresenceTest, OnlineElementsDoNotShareValues) {
    // Both feeds start as "old". 7602 ending up empty therefore shows that its missing status was
    // written as empty, neither skipped nor filled with "busy" from 7601.
    befriend({{7601, "", false}, {7602, "", false}});
    host().script(fakeservice::kOnlineFriendsPath,
                  answerWith("{\"error_code\":0,\"data\":{\"onlines\":[{\"userId\":\"7601\",\"status\":\"busy\"},"
                             "{\"userId\":7602}]}}"));
    MivuGetOnlineFriend online;
    online.Handle();
    // Stops the test here on a wrong count, because the next line indexes the second element.
    ASSERT_EQ(online.onlines().size(), 2);
    EXPECT_EQ(online.onlines()[1].userId, 7602);
    EXPECT_EQ(ProfileControl::instance()->getFeed(7601), QStringLiteral("busy"));
    EXPECT_EQ(ProfileControl::instance()->getFeed(7602), QString());
}

// Three failures: an error code from the service, data without an error_code although it names
// user 5, and no data at all. In each the earlier list {77} must survive and no event may appear.
TEST_F(PresenceTest, FailedOnlineListChangesNothing) {
    MivuNotificationLocal::instance()->setOnlineList({77});
    fakeservice::Script refused;
    refused.errorCode = 212;
    const struct {
        const char* name;
        fakeservice::Script script;
    } cases[] = {{"refused", refused},
                 {"no code inside", answerWith("{\"data\":{\"onlines\":[{\"userId\":\"5\"}]}}")},
                 {"empty data", answerWith("")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host().script(fakeservice::kOnlineFriendsPath, c.script);
        MivuGetOnlineFriend().Handle();
        EXPECT_EQ(MivuNotificationLocal::instance()->onlineList(), QList<qint64>{77});
        front.drain();
        EXPECT_TRUE(front.events().isEmpty());
    }
}

TEST_F(PresenceTest, OwnStatusReportsEveryOutcome) {
    fakeservice::Script refused;
    refused.errorCode = 212;
    fakeservice::Script innerRefused = refused;
    innerRefused.errorCode = 301;
    innerRefused.innerError = true;
    const struct {
        const char* name;
        fakeservice::Script script;
        bool sealable;
        // The service's own code where it gave one (212 or 301), and -1 where none could be read
        // or nothing was sent.
        int code;
        int text;
        bool sent;
    } cases[] = {
        {"accepted", fakeservice::Script(), true, 0, MivuSetStatus::kDoneText, true},
        {"refused", refused, true, 212, MivuSetStatus::kFailedText, true},
        {"refused inside", innerRefused, true, 301, MivuSetStatus::kFailedText, true},
        {"no code inside", answerWith("{\"data\":{}}"), true, -1, MivuSetStatus::kFailedText, true},
        {"parameters not sealed", fakeservice::Script(), false, -1, MivuSetStatus::kFailedText, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host().clearScript(fakeservice::kOwnStatusPath);
        // A default script has code 0 and an empty body and is not installed, so the host's
        // regular endpoint answers the accepted case.
        if (c.script.errorCode != 0 || !c.script.body.empty())
            host().script(fakeservice::kOwnStatusPath, c.script);
        host().clearRequests();
        // An empty key makes sealing the parameters fail. The real key returns right after the
        // call, since the later cases need it.
        Core::instance()->setEncryptKey(c.sealable ? QString::fromLatin1(testsupport::kCipherKey) : QString());
        MivuSetStatus("gone fishing").Handle();
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));

        // A refused request is counted once too: a refusal must not use up the retry that signIn
        // allows.
        EXPECT_EQ(requestsTo(fakeservice::kOwnStatusPath).size(), c.sent ? 1u : 0u);
        const auto done = drained(ViewEvent::OwnStatusSet);
        ASSERT_EQ(done.size(), 1);
        ASSERT_NE(done[0].payloadAs<text_event_st>(), nullptr);
        EXPECT_EQ(done[0].payloadAs<text_event_st>()->code, c.code);
        EXPECT_EQ(done[0].payloadAs<text_event_st>()->text, StringHelper::getAppString(c.text));
        // Without this the next case would also find this event, and its count of one would fail.
        front.clear();
    }
    fakeservice::Account me;
    host().world().account(presencetest::kMe, &me);
    // The accepted case is sent without a script, so the regular endpoint stores its text in the
    // account.
    EXPECT_EQ(me.statusText, "gone fishing");
}

} // namespace
