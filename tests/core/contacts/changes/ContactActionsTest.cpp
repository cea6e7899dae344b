// Contact actions, the linked-account tasks, page follows and the language
// through the fake friend and profile services.
#include "ChangesFixture.h"

#include <QDir>
#include <future>
#include <QFile>
#include <QSet>

#include "cachemodel/MivuCache.h"
#include "cachemodel/SessionRecords.h"
#include "core/receive/ControlEvents.h"
#include "core/contacts/HTTPAvatarHandle.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/contacts/ContactActions.h"
#include "core/contacts/LinkedAccountTasks.h"
#include "core/contacts/UpdateInfoTasks.h"
#include "mvdatabase/Records.h"
#include "support/FailureLines.h"

using namespace changestest;
using Mivu::Controls::ProfileControl;

namespace {

// Every event count in the contact action tests goes through this filter, so events of other kinds
// cannot disturb the expected sizes.
const QList<int> kActionEvents = {ViewEvent::ContactActionDone, ViewEvent::CloseFriendAdded};

// The texts and the id 88 are fixed here because the expected parameters and payloads below repeat
// them. The default tag 9 differs from 0, so a test can tell whether the task reported the
// caller's tag or its own 0.
MivuContactAction action(qint64 user, int code, int tag = 9) {
    return MivuContactAction(user, code, QStringLiteral("hello"), 88, QStringLiteral("tok-SECRET-1"),
                             QStringLiteral("Binh FB"), QStringLiteral("binh@example.invalid"), tag);
}

// Flushes the database queue first, so that a write still waiting there is seen by the read. A
// failed lookup gives -1, which keeps a missing row from passing as "not blocked" (0).
int storedBlock(qint64 user) {
    EXPECT_TRUE(flush(MivuDatabaseThread::instance()));
    _base_contact c;
    return mivu::DbUtils::instance()->GetContact(user, c) ? c.blockType : -1;
}

// Works as storedBlock does: -1 means no row was found, so an expected 0 also proves that the row
// of a removed friend is still there.
int storedUserType(qint64 user) {
    EXPECT_TRUE(flush(MivuDatabaseThread::instance()));
    _base_contact c;
    return mivu::DbUtils::instance()->GetContact(user, c) ? c.dbUserType : -1;
}

// Encrypts the inner JSON with the session key and turns the result into a JSON string, ready to
// be the data part of an envelope. The envelope's own code stays outside and readable.
std::string sealed(const std::string& inner) {
    return fakeservice::jsonText(fakeservice::seal(testsupport::kCipherKey, inner));
}

// Takes the avatar downloads queued so far (behind a Hold).
QList<HTTPAvatarHandle*> takeDownloads(std::deque<mivu::mt::Ptr>& keep) {
    // TakeAll adds behind what `keep` already holds, so the old size marks where this call's tasks
    // begin; a second call with the same deque reports the new ones only. `keep` owns the tasks
    // and the returned pointers are plain, so it has to outlive the list.
    const size_t from = keep.size();
    AvatarThreadHandle::instance()->GetQueue().TakeAll(keep);
    QList<HTTPAvatarHandle*> out;
    // Tasks of another type are left out of the result but have been taken off the queue as well,
    // so they will not run either.
    for (size_t i = from; i < keep.size(); ++i)
        if (auto* h = dynamic_cast<HTTPAvatarHandle*>(keep[i].get()))
            out << h;
    return out;
}

} // namespace

// Codes 0 to 11 (and outside): the path and parameters, the changes a success
// makes, and the 1181 each gives.
TEST_F(ChangesTest, ContactActionsByCode) {
    ProfileControl* profiles = ProfileControl::instance();
    struct Case {
        int code;
        qint64 user;
        const char* path; // null: nothing sent
        const char* params;
        int tag;          // of the 1181; -1: no 1181
    };
    // The order matters, because the rows share one process-wide state: Unblock undoes Block on
    // 1004, RemoveCloseFriend undoes AddCloseFriend on 1003, and RemoveFriend comes after the
    // block rows since it ends the friendship with 1004. The "action" sent depends on the
    // endpoint: the close friend calls send 0 to add and 1 to remove, while the two unlink codes
    // send 8 and 11.
    const Case cases[] = {
        {ContactAction::Block, 1004, "/api/friend/block", "{\"fid\":\"1004\",\"action\":\"0\"}", 0},
        {ContactAction::Unblock, 1004, "/api/friend/unblock", "{\"fid\":\"1004\",\"action\":\"1\"}", 0},
        {ContactAction::AddCloseFriend, 1003, "/api/friend/closefr/update", "{\"fids\":[\"1003\"],\"action\":\"0\"}", 0},
        {ContactAction::RemoveCloseFriend, 1003, "/api/friend/closefr/update", "{\"fids\":[\"1003\"],\"action\":\"1\"}", 0},
        {ContactAction::RemoveFriend, 1004, "/api/friend/remove", "{\"fid\":\"1004\",\"action\":\"2\"}", 0},
        {ContactAction::Nothing, 1004, nullptr, nullptr, -1},
        {ContactAction::FriendRequest, kStranger, "/api/friend/sendreq",
         "{\"toid\":\"1005\",\"msg\":\"hello\",\"reqsrc\":\"40\"}", 9},
        {ContactAction::Link, kFriend, "/api/friend/facebook/link",
         "{\"fbid\":\"88\",\"fbname\":\"Binh FB\",\"fbtoken\":\"tok-SECRET-1\",\"fbemail\":\"binh@example.invalid\"}", 0},
        {ContactAction::Unlink, kFriend, "/api/friend/facebook/unlink", "{\"fid\":\"1002\",\"action\":\"8\"}", 0},
        {ContactAction::LinkedFriends, kFriend, "/api/friend/facebook/getfr",
         "{\"page\":\"1\",\"count\":\"50\",\"avatar_size\":\"240\"}", 0},
        {ContactAction::LinkAgain, kFriend, "/api/friend/facebook/link",
         "{\"fbid\":\"88\",\"fbname\":\"Binh FB\",\"fbtoken\":\"tok-SECRET-1\",\"fbemail\":\"binh@example.invalid\"}", 0},
        {ContactAction::UnlinkAgain, kFriend, "/api/friend/facebook/unlink", "{\"fid\":\"1002\",\"action\":\"11\"}", 0},
        {12, kFriend, nullptr, nullptr, -1},
        {-1, kFriend, nullptr, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        service().clearRequests();
        front_.clear();
        // Handle() is called on the test's own thread and not through a queue, so the request can
        // be checked as soon as it returns.
        action(c.user, c.code).Handle();
        // Without a path the whole request list must be empty, which also catches a request sent
        // to an unexpected endpoint.
        if (!c.path) {
            EXPECT_TRUE(service().requests().empty());
        } else {
            const auto sent = requestsTo(c.path);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].params, c.params);
        }
        const auto events = eventsOf(kActionEvents);
        // A code that does nothing must stay silent too: neither a success nor a failure is
        // reported for Nothing, 12 or -1.
        if (c.tag < 0) {
            EXPECT_TRUE(events.isEmpty());
            continue;
        }
        ASSERT_GE(events.size(), 1);
        EXPECT_EQ(events[0].id, c.user);
        auto* p = events[0].payloadAs<contact_action_st>();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->action, c.code);
        EXPECT_EQ(p->result, 0);
        EXPECT_EQ(p->tag, c.tag);
        // Only the two link codes hand the account's id, token and e-mail back in the payload.
        // With every other code the id is -1 and both texts are empty, although the task was built
        // with all of them.
        const bool link = c.code == ContactAction::Link || c.code == ContactAction::LinkAgain;
        EXPECT_EQ(p->fbid, link ? 88 : -1);
        EXPECT_EQ(p->fbToken, link ? QStringLiteral("tok-SECRET-1") : QString());
        EXPECT_EQ(p->fbEmail, link ? QStringLiteral("binh@example.invalid") : QString());
        // 1013 follows only a new close friend.
        EXPECT_EQ(events.size(), c.code == ContactAction::AddCloseFriend ? 2 : 1);
        // A block has to reach both the directory in memory and the contact row, so each is
        // checked; storedBlock waits for the queued write.
        if (c.code == ContactAction::Block) {
            EXPECT_EQ(profiles->getBlockType(1004), 1);
            EXPECT_EQ(storedBlock(1004), 1);
        } else if (c.code == ContactAction::Unblock) {
            EXPECT_EQ(profiles->getBlockType(1004), 0);
            EXPECT_EQ(storedBlock(1004), 0);
        } else if (c.code == ContactAction::AddCloseFriend) {
            // The 1181 comes first and the close friend event second; the friend type goes from 1
            // to 2 here and back to 1 with RemoveCloseFriend.
            EXPECT_EQ(events[1].command, ViewEvent::CloseFriendAdded);
            EXPECT_EQ(profiles->getFriendType(1003), 2);
            fakeservice::Account me;
            ASSERT_TRUE(service().world().account(kMe, &me));
            EXPECT_EQ(std::count(me.closeFriends.begin(), me.closeFriends.end(), 1003), 1);
        } else if (c.code == ContactAction::RemoveCloseFriend) {
            EXPECT_EQ(profiles->getFriendType(1003), 1);
        } else if (c.code == ContactAction::RemoveFriend) {
            // The removal is checked in three places: the directory, the stored row and the
            // service's own friend list, which shows that the service carried it out as well.
            EXPECT_EQ(profiles->getFriendType(1004), 0);
            EXPECT_EQ(storedUserType(1004), 0);
            fakeservice::Account me;
            ASSERT_TRUE(service().world().account(kMe, &me));
            EXPECT_EQ(std::count(me.friends.begin(), me.friends.end(), 1004), 0);
        }
    }
}

// Code 9: the linked account's friends who are not the user's friends enter
// the model and the directory; entries without "uid" or "fbid" are left out.
TEST_F(ChangesTest, LinkedFriendsOfTheContactAction) {
    // Five entries, of which two should get through: 1005 and 1601 have both ids and is_friend 0.
    // 1602 is a friend already, and the last two lack one id each.
    const std::string entries =
        "[{\"uid\":\"1005\",\"fbid\":\"77\",\"is_friend\":0,\"display_name\":\"Em FB\",\"avatar\":\"http://127.0.0.1:1/e.jpg\"},"
        "{\"uid\":\"1601\",\"fbid\":\"78\",\"is_friend\":0,\"display_name\":\"New One\",\"avatar\":\"http://127.0.0.1:1/n.jpg\"},"
        "{\"uid\":\"1602\",\"fbid\":\"79\",\"is_friend\":1,\"display_name\":\"Friend Already\"},"
        "{\"fbid\":\"80\",\"is_friend\":0,\"display_name\":\"No uid\"},"
        "{\"uid\":\"1604\",\"is_friend\":0,\"display_name\":\"No fbid\"}]";
    fakeservice::Script answer;
    answer.body = fakeservice::FakeService::envelope(
        0, "", sealed("{\"error_code\":0,\"error_message\":\"\",\"data_list\":" + entries + "}"));
    // The script replaces the endpoint's usual answer and would stay for later tests in this
    // process, so it is cleared right after the call, before an ASSERT can leave the test.
    service().script("/api/friend/facebook/getfr", answer);
    action(kFriend, ContactAction::LinkedFriends).Handle();
    service().clearScript("/api/friend/facebook/getfr");
    ASSERT_EQ(requestsTo("/api/friend/facebook/getfr").size(), 1u);
    MivuModel* model = MivuModel::instance();
    QSet<qint64> added;
    for (const facebook_friend_st* f : model->getListFacebookFriend())
        added << f->uid;
    // The comparison is exact, so an entry that an earlier test left in the model's list would
    // fail it. A set is used because the order of the list does not matter here.
    EXPECT_EQ(added, (QSet<qint64>{kStranger, 1601}));
    EXPECT_EQ(model->getFacebookFriend(1601)->fbid, 78);
    ProfileControl* profiles = ProfileControl::instance();
    EXPECT_EQ(profiles->getName(1601), QStringLiteral("New One"));
    EXPECT_EQ(profiles->getAvatarLink(1601), QStringLiteral("http://127.0.0.1:1/n.jpg"));
    // An empty name shows that the entry marked as a friend did not enter the directory either.
    EXPECT_TRUE(profiles->getName(1602).isEmpty());
    const auto events = eventsOf(kActionEvents);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].payloadAs<contact_action_st>()->result, 0);
}

// Failures: sealing (before the code is looked at), transport, envelopes.
TEST_F(ChangesTest, ContactActionFailures) {
    // A row sets what goes wrong (`noKey` or `script`) and what must be seen of it: the result,
    // tag and message of the event and the number of error lines in the log.
    struct Case {
        const char* name;
        int code;
        bool noKey;
        fakeservice::Script script;
        int result; // of the 1181; 1: none
        int tag;
        bool message;
        int lines;
    };
    // Builds the three kinds of service failure used below: an HTTP status, as in (404, 0, false),
    // a code in the outer envelope, as in (0, 161, false), or one inside the sealed data, as in
    // (0, 162, true).
    auto fault = [](int status, int error, bool inner) {
        fakeservice::Script s;
        s.status = status;
        s.errorCode = error;
        s.innerError = inner;
        return s;
    };
    fakeservice::Script unopened;
    unopened.garbage = fakeservice::Garbage::Undecryptable;
    // This data opens well but has no error_code, which a contact action counts as a failure with
    // -1. The language task accepts the same kind of answer, as LanguageAnswersAreOnlyLogged
    // shows.
    fakeservice::Script noInnerCode;
    noInnerCode.body = fakeservice::FakeService::envelope(0, "", sealed("{\"data\":{}}"));
    fakeservice::Script notJson;
    notJson.garbage = fakeservice::Garbage::NotJson;
    // Two groups with different reports. When nothing can be sealed the event has result -1 and
    // tag 0, and no error line is written; even Nothing reports this, though it is silent with a
    // key. Once the service is involved, the caller's tag 9 comes back and one error line is
    // written. Only data that does not open (-2) also returns the message text.
    const Case cases[] = {
        {"block, nothing sealed", ContactAction::Block, true, {}, -1, 0, false, 0},
        {"code 5, nothing sealed", ContactAction::Nothing, true, {}, -1, 0, false, 0},
        {"link, nothing sealed", ContactAction::Link, true, {}, -1, 0, false, 0},
        {"request, HTTP 404", ContactAction::FriendRequest, false, fault(404, 0, false), 404, 9, false, 1},
        {"block, outer 161", ContactAction::Block, false, fault(0, 161, false), 161, 9, false, 1},
        {"block, not JSON", ContactAction::Block, false, notJson, -1, 9, false, 1},
        {"block, data does not open", ContactAction::Block, false, unopened, -2, 9, true, 1},
        {"block, inner 162", ContactAction::Block, false, fault(0, 162, true), 162, 9, false, 1},
        {"block, no inner code", ContactAction::Block, false, noInnerCode, -1, 9, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        front_.clear();
        service().clearRequests();
        Mivu::Log::Logger_p::getInstance()->clearRecentLines();
        // The block state of 1004 depends on the tests that ran before, so it is read here and
        // compared after the failure instead of being assumed.
        const int blocked = ProfileControl::instance()->getBlockType(1004);
        // The Link and Nothing rows get the block path too; that does no harm, because without a
        // key they never reach the service.
        const std::string path = c.code == ContactAction::FriendRequest ? "/api/friend/sendreq" : "/api/friend/block";
        service().script(path, c.script);
        if (c.noKey)
            Core::instance()->setEncryptKey(QString());
        action(c.code == ContactAction::FriendRequest ? kStranger : 1004, c.code).Handle();
        // Core is shared by the whole process, so the key is put back before the first ASSERT that
        // could end the test; otherwise the following tests would run without one.
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        service().clearScript(path);
        if (c.noKey) {
            EXPECT_TRUE(service().requests().empty());
        }
        EXPECT_EQ(ProfileControl::instance()->getBlockType(1004), blocked);
        EXPECT_EQ(errorLines(), c.lines);
        const auto events = eventsOf(kActionEvents);
        if (c.result == 1) {
            EXPECT_TRUE(events.isEmpty());
            continue;
        }
        ASSERT_EQ(events.size(), 1);
        auto* p = events[0].payloadAs<contact_action_st>();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->action, c.code);
        EXPECT_EQ(p->result, c.result);
        EXPECT_EQ(p->tag, c.tag);
        EXPECT_EQ(p->message, c.message ? QStringLiteral("hello") : QString());
    }
}

// The standalone tasks send their parameters and report nothing; every page
// of the linked account's friends is stored once, and a missing picture is
// queued at most once a page (none for "default" or a picture on disk).
TEST_F(ChangesTest, LinkedAccountTasks) {
    MivuRequestFriend(kStranger, QStringLiteral("hi")).Handle();
    MivuFacebookAction(10, QStringLiteral("88"), QStringLiteral("Binh FB"), QStringLiteral("tok-SECRET-1"),
                       QStringLiteral("binh@example.invalid"))
        .Handle();
    // Unlike the link made by the contact action, this task also sends its "action", here 10. Both
    // tasks leave the event list empty.
    ASSERT_EQ(requestsTo("/api/friend/sendreq").size(), 1u);
    EXPECT_EQ(requestsTo("/api/friend/sendreq")[0].params, "{\"toid\":\"1005\",\"msg\":\"hi\",\"reqsrc\":\"40\"}");
    ASSERT_EQ(requestsTo("/api/friend/facebook/link").size(), 1u);
    EXPECT_EQ(requestsTo("/api/friend/facebook/link")[0].params,
              "{\"action\":\"10\",\"fbid\":\"88\",\"fbname\":\"Binh FB\",\"fbtoken\":\"tok-SECRET-1\","
              "\"fbemail\":\"binh@example.invalid\"}");
    EXPECT_TRUE(eventsOf(kActionEvents).isEmpty());

    const QString avatars = MivuMisc::instance()->getDataDir() + QStringLiteral("/avatar/");
    QDir().mkpath(avatars);
    {
        std::lock_guard<std::mutex> l(desk().lock);
        // The entries get the uids 2000 to 2119. Entry 0 has the picture "default" and entry 1 has
        // p1.jpg, which is put on disk below, so these are the two that must cause no download.
        for (int i = 0; i < 120; ++i)
            desk().linkedFriends.push_back({2000 + i, 9000 + i, 0, "Linked " + std::to_string(i),
                                            "http://127.0.0.1:1/pic/" + (i == 0 ? std::string("default")
                                                                                : "p" + std::to_string(i) + ".jpg")});
    }
    // An empty file is enough, since it is the presence of the name in the avatar folder that
    // keeps p1.jpg from being queued.
    QFile present(avatars + QStringLiteral("p1.jpg"));
    ASSERT_TRUE(present.open(QIODevice::WriteOnly));
    present.close();
    // The avatar queue runs: a hold keeps the downloads queued behind it.
    Hold* hold = Hold::on(AvatarThreadHandle::instance());
    // From here to release() the avatar queue stands still, but for 30 seconds at most, as
    // Hold::Handle() stops waiting then. A slower test would see downloads leave the queue before
    // it takes them.
    ASSERT_NE(hold, nullptr);
    std::deque<mivu::mt::Ptr> keep;
    MivuGetFaceFriend all;
    all.Handle();
    // 120 entries in pages of 50 make three requests: 50, 50 and 20.
    EXPECT_EQ(requestsTo("/api/friend/facebook/getfr").size(), 3u);
    EXPECT_EQ(all.entries().size(), 120);
    const auto queued = takeDownloads(keep);
    // Pages of 50, 100 and 120 entries so far, the two without a download left out.
    EXPECT_EQ(queued.size(), 48 + 98 + 118);
    QMap<QString, int> perLink;
    for (const HTTPAvatarHandle* h : queued) {
        ++perLink[h->link()];
        EXPECT_TRUE(h->isAvatar());
    }
    // p2.jpg is on the first page and so is queued after each of the three; p119.jpg arrives with
    // the last page and is queued once.
    EXPECT_EQ(perLink.value(QStringLiteral("http://127.0.0.1:1/pic/p2.jpg")), 3);
    EXPECT_EQ(perLink.value(QStringLiteral("http://127.0.0.1:1/pic/p119.jpg")), 1);
    EXPECT_FALSE(perLink.contains(QStringLiteral("http://127.0.0.1:1/pic/default")));
    EXPECT_FALSE(perLink.contains(QStringLiteral("http://127.0.0.1:1/pic/p1.jpg")));
    // The last entry of the last page is in the cache, and one from the first page is in the
    // database, so both stores are covered.
    EXPECT_TRUE(MivuCache::instance()->getFaceFriend(2119) != nullptr);
    EXPECT_EQ(mivu::DbUtils::instance()->GetFaceContact(2042).value(0), QStringLiteral("Linked 42"));

    // A later page failing keeps what the earlier pages stored.
    {
        std::lock_guard<std::mutex> l(desk().lock);
        // New uids, 3000 to 3119, keep the second run apart from the entries the first one stored.
        for (auto& f : desk().linkedFriends)
            f.uid += 1000;
    }
    fakeservice::Script fails;
    fails.status = 503;
    // One request is answered as usual before the 503 begins, so the first page arrives and the
    // second fails.
    fails.skip = 1;
    service().script("/api/friend/facebook/getfr", fails);
    Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    MivuGetFaceFriend partly;
    partly.Handle();
    service().clearScript("/api/friend/facebook/getfr");
    EXPECT_EQ(partly.entries().size(), 50);
    EXPECT_EQ(errorLines(), 1);
    // 3049 is the last uid of the first page and 3050 the first of the failed one, so the two
    // checks mark exactly where storing ended.
    EXPECT_TRUE(MivuCache::instance()->getFaceFriend(3049) != nullptr);
    EXPECT_TRUE(MivuCache::instance()->getFaceFriend(3050) == nullptr);
    // 50 entries less the two without a download, gone through once. The tasks of the first run
    // are still in `keep` but are not counted again.
    EXPECT_EQ(takeDownloads(keep).size(), 48);
    // Released only after the last take, so the downloads of this test are never run; they are
    // destroyed together with `keep`.
    hold->release();
}

// The linked account's token and e-mail reach no log line, debug lines on,
// whether the service answers or not.
TEST_F(ChangesTest, LinkedAccountSecretsStayOutOfTheLog) {
    // The switch is global, so its old value is kept and put back before the checks.
    const bool debug = Mivu::Log::Logger::LOG_FILE;
    Mivu::Log::Logger::LOG_FILE = true;
    // Status 0 leaves the usual answer in place and 503 makes the call fail, so the log lines of
    // both outcomes are searched.
    for (int status : {0, 503}) {
        script("/api/friend/facebook/link", status);
        action(kFriend, ContactAction::Link).Handle();
        MivuFacebookAction(7, QStringLiteral("88"), QStringLiteral("Binh FB"), QStringLiteral("tok-SECRET-1"),
                           QStringLiteral("binh@example.invalid"))
            .Handle();
        service().clearScript("/api/friend/facebook/link");
    }
    Mivu::Log::Logger::LOG_FILE = debug;
    // Two statuses with two tasks each give at least four requests. Without this check the search
    // below would also pass if nothing had been sent.
    EXPECT_GE(requestsTo("/api/friend/facebook/link").size(), 4u);
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines()) {
        // Each line is searched for part of the address only, so a line with a shortened e-mail
        // fails as well.
        EXPECT_EQ(line.find("tok-SECRET-1"), std::string::npos) << line;
        EXPECT_EQ(line.find("binh@example"), std::string::npos) << line;
    }
}

TEST_F(ChangesTest, FollowPageAndLanguage) {
    struct Case {
        qint64 page;
        int answer;
        bool followed;
    };
    // Only the answer 0 for the page itself counts as followed. With -1, or with an answer that
    // names other pages only, the page must end up as not followed.
    const Case cases[] = {{6001, -1, false}, {6002, 0, true}, {6003, fakeservice::ChangeDesk::kOtherPagesOnly, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        {
            std::lock_guard<std::mutex> l(desk().lock);
            desk().followAnswers[c.page] = c.answer;
        }
        // The model starts with the opposite of the expected value, so a task that changed nothing
        // would fail each row: 6002 starts as not followed and must become followed.
        MivuModel::instance()->setFollowPage(c.page, !c.followed);
        MivuFollowPage(c.page).Handle();
        EXPECT_EQ(MivuModel::instance()->isFollowPage(c.page), c.followed);
    }
    const auto follows = requestsTo("/api/social/page/follow");
    ASSERT_EQ(follows.size(), 3u);
    // The parameter text is not a JSON object here, unlike that of the contact actions, so it is
    // compared as it is sent.
    EXPECT_EQ(follows[0].params, "page_ids:[6001]");

    // A refused follow changes nothing.
    MivuModel::instance()->setFollowPage(6004, false);
    script("/api/social/page/follow", 0, 161, true);
    MivuFollowPage(6004).Handle();
    service().clearScript("/api/social/page/follow");
    EXPECT_FALSE(MivuModel::instance()->isFollowPage(6004));

    // 1033 gives "en" and the other two give "vi"; 7 stands for a number without a case of its own
    // and shows that "vi" is the fallback.
    for (int language : {1033, 1066, 7}) {
        service().clearRequests();
        MivuSetLang(language).Handle();
        const auto sent = requestsTo("/api/social/profile/updatelang");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].params, language == 1033 ? "{\"lang\": \"en\"}" : "{\"lang\": \"vi\"}");
    }
    // Counted over the whole test, so it also proves that the -1 and the other-pages answers above
    // were not logged as errors.
    EXPECT_EQ(errorLines(), 1); // the refused follow
}

// The language answer is only logged: the opened data's own code, -1 for
// opened data that is no JSON object or array; an object or array without a
// code, or no data at all, is accepted. One line each, written by the call.
TEST_F(ChangesTest, LanguageAnswersAreOnlyLogged) {
    const std::string path = "/api/social/profile/updatelang";
    // Hides the helper of the same name above: this one returns the whole envelope with outer code
    // 0, since the rows need complete bodies.
    const auto sealed = [](const std::string& inner) {
        return fakeservice::FakeService::envelope(
            0, "", fakeservice::jsonText(fakeservice::seal(testsupport::kCipherKey, inner)));
    };
    // `lines` holds the codes expected in the failure lines, in order; an empty list means the
    // answer was accepted without one.
    struct Case {
        const char* name;
        std::string body;
        std::vector<int> lines;
    };
    // A code written as text counts like a number, so "9" gives 9. The body "5" is valid JSON but
    // neither object nor array and so gives -1, like text that is not JSON. The "no data" row
    // leaves the data field out altogether, and the last row is refused by the outer code 161.
    const Case cases[] = {
        {"accepted", sealed(R"({"error_code":0})"), {}},
        {"refused inside", sealed(R"({"error_code":9,"error_message":"no"})"), {9}},
        {"code as text", sealed(R"({"error_code":"9"})"), {9}},
        {"an object without a code", sealed(R"({"data":{}})"), {}},
        {"an array", sealed("[1,2]"), {}},
        {"not JSON", sealed("not json"), {-1}},
        {"a number", sealed("5"), {-1}},
        {"no data", R"({"error_code":0,"error_message":""})", {}},
        {"refused outside", fakeservice::FakeService::envelope(161, "no", "\"\""), {161}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeservice::Script answer;
        answer.body = c.body;
        service().script(path, answer);
        // Cleared just before the call, so the list read afterwards holds the lines of this row
        // alone. No wait is needed, because the call itself writes them.
        mivutest::clearFailureLines();
        MivuSetLang(1033).Handle();
        EXPECT_EQ(mivutest::failureCodes(), c.lines);
    }
    // One clear after the loop is enough: each pass sets its own script on the path, and the
    // EXPECT in the loop does not leave the test.
    service().clearScript(path);
}
