// The recent conversations prepared after start-up from real database rows.
#include <gtest/gtest.h>

#include "core/protocol/ProtocolCodes.h"
#include "core/session/LoginEvents.h"
#include "core/state/MivuMisc.h"
#include "core/state/CoreEvents.h"
#include "core/state/PreviewRecords.h"
#include "core/state/MivuStartDelayThread.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "support/FakeFrontEnd.h"

namespace {

struct StartDelay : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        fe.drain();
        fe.clear();
    }
    void TearDown() override { mivu::DbUtils::instance()->Destroy(); }
    // Runs the thread to its end and returns the event codes in order of arrival. The data must be
    // set before start(), and the events are drained only after the wait, when the thread has
    // pushed its last one.
    QList<int> run(const QList<QStringList>& rows, const QList<qint64>& known) {
        MivuStartDelayThread t;
        t.setData(rows, known);
        t.start();
        EXPECT_TRUE(t.wait(10000));
        fe.drain();
        QList<int> codes;
        for (const auto& e : fe.events())
            codes << e.command;
        return codes;
    }
    // The ids follow from the chat number, so chat 1 gets msgId 501 and localId 901, and an
    // expected value shows which field it came from.
    static void message(int chat, int contentType, qint64 sender, const QString& body) {
        MessageRow r;
        r.contentType = contentType;
        r.chatId = chat;
        r.senderId = sender;
        r.body = body;
        r.msgId = 500 + chat;
        r.localId = 900 + chat;
        r.time = 1700000000000;
        ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(r));
    }
    mivutest::FakeFrontEnd fe;
};

} // namespace

TEST_F(StartDelay, NoConversationsPushOnly1039) {
    EXPECT_EQ(run({}, {}), QList<int>{ViewEvent::NoConversations});
}

// Chat 1: a text with two unread ids; chat 2: newest row of type 200 (no
// preview, still its unread state and 1006); chat 3: no row at all.
TEST_F(StartDelay, PreviewsUnreadCountsAndSeenIds) {
    // Makes the message in chat 1, sent by 42, the user's own; ownMessage below depends on it.
    MivuMisc::instance()->setMyId(42);
    message(1, 1, 42, QStringLiteral("hello"));
    message(2, 200, 7, QStringLiteral("hidden"));
    mivu::DbUtils* db = mivu::DbUtils::instance();
    // Unread state is stored under the conversation id (101), while messages and the seen lists
    // use the chat number (1). The rows passed to run() tie the two together.
    db->SaveUnread(101, 2, QStringLiteral("31,30"), false);
    db->SaveUnread(202, 1, QStringLiteral("40"), true);
    const QList<int> codes = run({{"1", "P2P", "101"}, {"2", "GROUP", "202"}, {"3", "P2P", "303"}}, {101, 202, 303});
    // Chat 3 adds no summary although its id is among the known ones, and chat 2 adds no preview.
    EXPECT_EQ(codes, (QList<int>{ViewEvent::ConversationSummary, ViewEvent::ConversationSummary,
                                 ViewEvent::ConversationList, ViewEvent::Preview, ViewEvent::UnreadCount}));

    const auto preview = fe.eventsWith(ViewEvent::Preview).first();
    EXPECT_EQ(preview.id, 101);
    EXPECT_FALSE(preview.isGroup);
    ASSERT_NE(preview.payloadAs<_preview_event>(), nullptr);
    EXPECT_TRUE(preview.payloadAs<_preview_event>()->ownMessage);
    // The payload's localId carries the row's msgId, 500 + 1, and not its localId, 901.
    EXPECT_EQ(preview.payloadAs<_preview_event>()->localId, 501);
    EXPECT_EQ(fe.eventsWith(ViewEvent::UnreadCount).first().payloadAs<unread_count_st>()->count, 2);
    EXPECT_EQ(fe.eventsWith(ViewEvent::ConversationSummary).at(1).id, 202);
    EXPECT_TRUE(fe.eventsWith(ViewEvent::ConversationSummary).at(1).isGroup);
    // The stored text "31,30" gives two ids for chat 1, and "40" gives one for chat 2.
    EXPECT_EQ(MivuMisc::instance()->getListMsgIdToSeen(1).size(), 2);
    EXPECT_EQ(MivuMisc::instance()->getListMsgIdToSeen(2).size(), 1);
}
