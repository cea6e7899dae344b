// A group's media store through the fake service (list forms, one attempt,
// remove codes), its queue on Core's component table, and the seen and
// delivered members of a group message read from the user's databases.
#include <QProcess>
#include <QThreadPool>
#include <rapidjson/document.h>

#include "core/protocol/ProtocolCodes.h"
#include "GroupsFixture.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/StringHelper.h"
#include "core/receive/ControlEvents.h"
#include "core/contacts/GroupEvents.h"
#include "core/contacts/MediaStoreRequests.h"
#include "core/state/WorkerQueues.h"
#include "core/contacts/GroupMemberChatDetail.h"
#include "core/state/CoreComponents.h"

using namespace grouptest;
using fakeservice::Script;

namespace {

// Two photos and one file, so a request for one media type can be told from a request for the
// other by the ids in its answer.
fakeservice::Group withMedia(long long id) {
    fakeservice::Group g;
    g.id = id;
    g.members = {kMe};
    g.media = {{9001, "photo", "http://127.0.0.1/1.jpg"},
               {9002, "photo", "http://127.0.0.1/2.jpg"},
               {9003, "file", "http://127.0.0.1/3.pdf"}};
    return g;
}

// Gives the members in document order, so comparing also checks the order of the parameters. The
// values must be strings, as GetString asserts on anything else. Text that is not a JSON object
// gives an empty list.
std::vector<std::string> names(const std::string& json) {
    rapidjson::Document d;
    d.Parse(json.c_str());
    std::vector<std::string> out;
    if (d.IsObject())
        for (const auto& m : d.GetObject())
            out.push_back(std::string(m.name.GetString()) + "=" + m.value.GetString());
    return out;
}

} // namespace

TEST_F(GroupsTest, MediaStoreListForms) {
    seed(withMedia(801));
    struct Case {
        MivuGetMediaStoreRequest task;
        std::vector<std::string> sent;
    };
    // The last argument picks the form for a position: true sends it as last_id, false as offset.
    // 0 is a position and is sent, while -1 sends neither, even with the flag true.
    Case cases[] = {
        {MivuGetMediaStoreRequest(801, "photo", 5, qint64(0), 7, true),
         {"group_id=801", "media_type=photo", "limit=5", "last_id=0"}},
        {MivuGetMediaStoreRequest(801, "photo", 5, 40, 8, false),
         {"group_id=801", "media_type=photo", "limit=5", "offset=40"}},
        {MivuGetMediaStoreRequest(801, "photo", 5, -1, 9, true), {"group_id=801", "media_type=photo", "limit=5"}},
    };
    for (Case& c : cases) {
        groupHost().clearRequests();
        front_.clear();
        // A copy is a task of its own: both run, each borrows its own request object.
        MivuGetMediaStoreRequest copy(c.task);
        // The copy runs first, so sent[0] is its request and got[1] is the original's event. Had
        // the two shared state, the second run would show it.
        copy.Handle();
        c.task.Handle();
        const auto sent = requestsTo(groupHost(), "/api/mediastore/list");
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(names(sent[0].params), c.sent);
        const auto got = eventsOf({ViewEvent::Notice, ViewEvent::MediaStoreList, ViewEvent::MediaRemoved});
        ASSERT_EQ(got.size(), 2);
        auto* p = got[1].payloadAs<media_store_list_event_st>();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(got[1].command, ViewEvent::MediaStoreList);
        EXPECT_EQ(p->errorCode, 0);
        EXPECT_EQ(p->groupId, 801);
        EXPECT_EQ(p->mediaType, "photo");
        // The answer is passed on as the service's JSON text, not as parsed items.
        EXPECT_TRUE(p->answer.contains("\"error_code\":0")) << p->answer.toStdString();
        EXPECT_TRUE(p->spare.isEmpty());
    }
    // front_ is cleared at the start of a round, so the events of the third case are still there
    // after the loop. Its tag 9 and its flag come back unchanged, which lets the receiver match
    // the answer to its request.
    auto* last = eventsOf({ViewEvent::Notice, ViewEvent::MediaStoreList, ViewEvent::MediaRemoved})
                     .last()
                     .payloadAs<media_store_list_event_st>();
    EXPECT_EQ(last->tag, 9);
    EXPECT_TRUE(last->flag);
    EXPECT_TRUE(last->answer.contains("9002")); // neither form: from the start
}

TEST_F(GroupsTest, MediaStoreListFailures) {
    seed(withMedia(802));
    Script notFound, refused;
    notFound.status = 404;
    refused.errorCode = 164;
    refused.innerError = true;
    // An HTTP failure is reported as a plain -1 here, not as the negated status, while a service
    // refusal keeps its code. In both cases the list event still arrives, with an empty answer.
    for (const auto& c : {std::make_pair(notFound, -1), std::make_pair(refused, 164)}) {
        groupHost().script("/api/mediastore/list", c.first);
        groupHost().clearRequests();
        front_.clear();
        MivuGetMediaStoreRequest(802, "photo", 5, -1, 1, false).Handle();
        // The suite allows one retry, so a single request shows that this call does not use it.
        EXPECT_EQ(requestsTo(groupHost(), "/api/mediastore/list").size(), 1u) << "one attempt only";
        const auto got = eventsOf({ViewEvent::Notice, ViewEvent::MediaStoreList, ViewEvent::MediaRemoved});
        ASSERT_EQ(got.size(), 1);
        auto* p = got[0].payloadAs<media_store_list_event_st>();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->errorCode, c.second);
        EXPECT_TRUE(p->answer.isEmpty());
    }
}

TEST_F(GroupsTest, MediaStoreRemove) {
    seed(withMedia(803));
    // A payload of another kind gives a marker text, so the comparison fails with something
    // readable instead of reading through a null pointer.
    auto noticeText = [](const mivutest::RecordedEvent& e) {
        auto* t = e.payloadAs<text_event_st>();
        return t ? t->text : QStringLiteral("<no text>");
    };
    // Removed: nothing shown.
    MivuDeleteMediaStoreRequest(803, 9001, "photo").Handle();
    EXPECT_TRUE(eventsOf({ViewEvent::Notice, ViewEvent::MediaStoreList, ViewEvent::MediaRemoved}).isEmpty());
    // Already gone (212): the text, then the item's ids.
    MivuDeleteMediaStoreRequest(803, 9001, "photo").Handle();
    auto got = eventsOf({ViewEvent::Notice, ViewEvent::MediaStoreList, ViewEvent::MediaRemoved});
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].command, ViewEvent::Notice);
    EXPECT_EQ(noticeText(got[0]), StringHelper::noticeText(1006));
    // An item already gone is still announced as removed, after the notice, so that the front end
    // can drop it: group 803, item 9001.
    EXPECT_EQ(got[1].command, ViewEvent::MediaRemoved);
    auto* gone = got[1].payloadAs<media_store_event_st>();
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->firstId, 803);
    EXPECT_EQ(gone->secondId, 9001);
    EXPECT_EQ(gone->text, "photo");

    Script notAllowed, outer, notFound, inner;
    notAllowed.errorCode = 166;
    notAllowed.innerError = true;
    outer.errorCode = 161;
    notFound.status = 404;
    inner.errorCode = 164;
    inner.innerError = true;
    // 166 has a text of its own. The other codes share text 296 with the number filled in, and
    // there the HTTP status appears as 404, without a minus sign.
    const std::pair<Script, QString> cases[] = {
        {notAllowed, StringHelper::noticeText(998)},
        {outer, StringHelper::noticeText(296).arg(161)},
        {notFound, StringHelper::noticeText(296).arg(404)},
        {inner, StringHelper::noticeText(296).arg(164)},
    };
    for (const auto& c : cases) {
        groupHost().script("/api/mediastore/remove", c.first);
        front_.clear();
        MivuDeleteMediaStoreRequest(803, 9002, "photo").Handle();
        got = eventsOf({ViewEvent::Notice, ViewEvent::MediaStoreList, ViewEvent::MediaRemoved});
        // One event means the notice alone. MediaRemoved must not follow a refusal, since the item
        // 9002 is still in the store.
        ASSERT_EQ(got.size(), 1) << c.second.toStdString();
        EXPECT_EQ(got[0].command, ViewEvent::Notice);
        EXPECT_EQ(noticeText(got[0]), c.second);
    }
}

// Core starts the media-store queue on its row; a task pushed there runs.
TEST_F(GroupsTest, MediaStoreQueueRunsWithCore) {
    seed(withMedia(804));
    bool installed = false;
    // The row must exist under this name and have both a start and a stop, or the queue would not
    // follow Core's life.
    for (const CoreComponent& c : coreComponents())
        if (std::string(c.name) == "HTTPMediaStoreThread")
            installed = bool(c.start) && bool(c.stop);
    EXPECT_TRUE(installed);
    Core::instance();
    HTTPMediaStoreThread::instance()->PushMessage(new MivuGetMediaStoreRequest(804, "file", 5, -1, 3, false));
    mivutest::RecordedEvent e;
    // The task runs on the queue's thread, so the test waits up to 10 seconds for the event
    // instead of reading the list at once.
    ASSERT_TRUE(front_.waitFor(ViewEvent::MediaStoreList, 10000, &e));
    // Media type "file" matches 9003 alone in the seeded store.
    EXPECT_TRUE(e.payloadAs<media_store_list_event_st>()->answer.contains("9003"));
}

// ---- seen and delivered members

namespace {
// The receipt lists as the receiving code stores them, written with the
// database engine's own shell under the test key.
void storeReceipts(qint64 msgId, const QString& seen, const QString& acks) {
    const QString file = homeFolder() + QStringLiteral("/db/m.db");
    QProcess shell;
    shell.start(QStringLiteral("sqlcipher"), {file});
    ASSERT_TRUE(shell.waitForStarted(5000));
    shell.write(QStringLiteral("PRAGMA key='db-key';\nINSERT OR REPLACE INTO MessageMember(MsgId,SeenIds,AckIds) "
                               "VALUES(%1,'%2','%3');\n")
                    .arg(msgId)
                    .arg(seen, acks)
                    .toUtf8());
    // Closing the input is what ends the shell. Without it the shell would wait for more
    // statements and waitForFinished would time out.
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(10000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
}
} // namespace

TEST_F(GroupsTest, SeenAndDeliveredMembers) {
    // Stray commas leave empty pieces, and these are skipped: ",123,,456," gives 123 and 456.
    storeReceipts(880001, QStringLiteral(",123,,456,"), QStringLiteral("789"));
    MivuCache::instance()->setLocalIdMsgId(880001, 55);
    // Pieces that are not numbers name no member: left out, not member 0.
    storeReceipts(880003, QStringLiteral("12a,34,x"), QStringLiteral("56, ,-"));
    MivuCache::instance()->setLocalIdMsgId(880003, 57);
    struct Case {
        qint64 msgId;
        qint64 localId;
        QList<qint64> seen, delivered;
    };
    // 880002 has neither receipts nor a local id, and is still answered, with -1 and two empty
    // lists. For 880003 the piece "12a" is dropped whole and not read as 12.
    for (const Case& c : {Case{880001, 55, {123, 456}, {789}}, Case{880002, -1, {}, {}}, Case{880003, 57, {34}, {56}}}) {
        // Otherwise waitFor could be satisfied by the event of the case before.
        front_.clear();
        QThreadPool::globalInstance()->start(new MivuGetListMemberChatDetail(c.msgId));
        mivutest::RecordedEvent e;
        ASSERT_TRUE(front_.waitFor(ViewEvent::MemberChatDetail, 10000, &e));
        auto* p = e.payloadAs<member_chat_detail_event_st>();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->localId, c.localId);
        EXPECT_EQ(p->seenIds, c.seen);
        EXPECT_EQ(p->deliveredIds, c.delivered);
    }
}
