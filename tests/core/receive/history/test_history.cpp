// History paging against real message rows in user 42's encrypted databases:
// the page each request builds, its more-in-database flag, its events, and the
// loading-more mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "cachemodel/DataRecords.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/receive/HistoryEvents.h"
#include "core/state/MivuMisc.h"
#include "core/receive/MivuLoadMoreMessage.h"
#include "core/receive/ReceiveServices.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "support/FakeFrontEnd.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

// Local ids of the stored rows: consecutive from a base above 32 bits, so an
// anchor cut to 32 bits finds nothing. Each case has its own range, since the
// model keeps local ids unique across conversations.
constexpr qint64 kBaseOfAll = qint64(1) << 33;

class History : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        target_ = ++nextTarget_;
        kBase = kBaseOfAll + target_ * 1000;
        chatId_ = MivuMisc::instance()->getChatId(target_, false);
        ASSERT_GE(chatId_, 0);
        front_.drain();
        front_.clear();
    }
    void TearDown() override {
        MivuModel::instance()->clearMessages(target_, false);
        front_.drain();
        front_.clear();
    }
    // Stores `count` messages with local ids kBase + 0 .. count-1 (server id = local id + 5).
    void store(int count) {
        for (int i = 0; i < count; ++i) {
            MessageRow r;
            r.contentType = 1;
            r.chatId = chatId_;
            r.localId = kBase + i;
            r.msgId = kBase + i + 5;
            r.cliMsgId = kBase + i + 7;
            r.senderId = 7;
            r.time = 1000 + i;
            r.body = QStringLiteral("m%1").arg(i);
            ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(r));
        }
    }
    // A page of this test's conversation: the newest one, or the one before `anchor`.
    HistoryRequest request(qint64 anchor = -1) const {
        HistoryRequest r;
        r.targetId = target_;
        r.chatId = chatId_;
        r.anchorLocalId = anchor;
        return r;
    }
    // A jump to the message with server id `msgId` or client id `cliMsgId`.
    HistoryRequest jumpTo(qint64 msgId, qint64 cliMsgId, qint64 anchor = -1) const {
        HistoryRequest r = request(anchor);
        r.older = false;
        r.jump = true;
        r.msgId = msgId;
        r.cliMsgId = cliMsgId;
        return r;
    }
    void run(MivuLoadMoreMessage* task) {
        std::unique_ptr<MivuLoadMoreMessage> t(task);
        t->Handle();
        front_.drain();
    }
    // Local ids in the model, as offsets from kBase, oldest first.
    QList<qint64> loaded() {
        QList<qint64> ids;
        const QList<DataMessage*> all = MivuModel::instance()->getMessages(target_, false, true, -1, -1, nullptr,
                                                                          nullptr, false);
        for (const DataMessage* m : all)
            ids.prepend(m->localId - kBase);
        return ids;
    }
    QList<int> codes() {
        QList<int> c;
        for (const auto& e : front_.events())
            c << e.command;
        return c;
    }
    load_more_st* jumpAnswer() {
        const auto answers = front_.eventsWith(ViewEvent::HistoryJump);
        return answers.size() == 1 ? answers.first().payloadAs<load_more_st>() : nullptr;
    }
    static QList<qint64> range(qint64 from, qint64 to) {
        QList<qint64> r;
        for (qint64 i = from; i <= to; ++i)
            r << i;
        return r;
    }

    static inline qint64 nextTarget_ = 700000;
    qint64 target_ = 0;
    qint64 kBase = 0;
    int chatId_ = -1;
    mivutest::FakeFrontEnd front_;
};

// A page starts at its anchor and holds it; when the anchor is all the
// database holds that way, the history ends there (1005, nothing added).
TEST_F(History, LoadMorePagesFromAnAnchor) {
    struct Row {
        const char* name;
        int stored;
        qint64 anchor; // offset from kBase
        bool older;
        QList<qint64> page;
        bool hasMore;
        int event;
    };
    const Row rows[] = {
        // Rows 30 down to 4 are read (27), 30 down to 5 are built.
        {"27 rows give 26 and more", 40, 30, true, range(5, 30), true, ViewEvent::HistoryPageLoaded},
        {"26 rows give 26, no more", 26, 25, true, range(0, 25), false, ViewEvent::HistoryPageLoaded},
        {"anchor at the oldest", 10, 0, true, {}, false, ViewEvent::NoMoreHistory},
        {"newer from the middle", 10, 3, false, range(3, 9), false, ViewEvent::HistoryPageLoaded},
        {"anchor at the newest", 10, 9, false, {}, false, ViewEvent::NoMoreHistory},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        store(r.stored);
        HistoryRequest page = request(kBase + r.anchor);
        page.older = r.older;
        run(new MivuLoadMoreMessage(page));
        EXPECT_EQ(loaded(), r.page);
        EXPECT_EQ(MivuModel::instance()->getHasMoreDB(target_, false), r.hasMore);
        EXPECT_EQ(codes(), QList<int>{r.event});
        auto pages = front_.eventsWith(r.event);
        ASSERT_EQ(pages.size(), 1);
        EXPECT_EQ(pages.first().payloadAs<page_direction_st>()->older, r.older);
        TearDown();
    }
}

TEST_F(History, NewestPageClearsTheLoadingMark) {
    store(30);
    MivuCache::instance()->cacheIdCurrentLoadMore(target_, false);
    auto* task = new MivuLoadMoreMessage(request());
    task->setClearLoadingMark(true);
    run(task);
    EXPECT_EQ(loaded(), range(5, 29));
    EXPECT_TRUE(MivuModel::instance()->getHasMoreDB(target_, false));
    EXPECT_EQ(codes(), QList<int>{ViewEvent::HistoryPageLoaded});
    EXPECT_FALSE(MivuCache::instance()->isIdCurrentLoadMore(target_, false));
}

TEST_F(History, EmptyConversationStillClearsTheLoadingMark) {
    MivuCache::instance()->cacheIdCurrentLoadMore(target_, false);
    MivuModel::instance()->setHasMoreDB(target_, ConversationIsGroup(false), MoreInDatabase(true));
    auto* task = new MivuLoadMoreMessage(request());
    task->setClearLoadingMark(true);
    run(task);
    EXPECT_EQ(codes(), QList<int>{ViewEvent::NoMoreHistory});
    EXPECT_FALSE(MivuModel::instance()->getHasMoreDB(target_, false));
    EXPECT_FALSE(MivuCache::instance()->isIdCurrentLoadMore(target_, false));
}

TEST_F(History, JumpPages) {
    struct Row {
        const char* name;
        int stored;
        qint64 target;      // offset from kBase
        bool byServerId;    // else by client id
        QList<qint64> page;
        bool hasMore;
    };
    const Row rows[] = {
        // 14 rows up to the target (7..20) and the 3 newer: the oldest read row is left out.
        {"20 older, 3 newer", 24, 20, true, range(8, 23), true},
        // 5 rows up to the target and 20 after it: all 25.
        {"4 older, 30 newer", 35, 4, false, range(0, 24), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        store(r.stored);
        const qint64 msgId = r.byServerId ? kBase + r.target + 5 : -1;
        const qint64 cliMsgId = r.byServerId ? -1 : kBase + r.target + 7;
        const QMap<int, int> context{{1, 9}};
        HistoryRequest jump = jumpTo(msgId, cliMsgId);
        jump.echoFlag = true;
        jump.context = context;
        run(new MivuLoadMoreMessage(jump));
        // The newest page was loaded first (the model held nothing), then the page around the target.
        QList<qint64> expected = r.page + range(r.stored - 25 < 0 ? 0 : r.stored - 25, r.stored - 1);
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(loaded(), expected);
        load_more_st* answer = jumpAnswer();
        ASSERT_NE(answer, nullptr);
        EXPECT_TRUE(answer->flag);
        EXPECT_TRUE(answer->echoFlag);
        EXPECT_EQ(answer->localId, kBase + r.target);
        EXPECT_EQ(answer->context, context);
        EXPECT_EQ(front_.eventsWith(ViewEvent::HistoryPageLoaded).size(), 0);
        TearDown();
    }
}

TEST_F(History, JumpTargetNotFound) {
    struct Row {
        const char* name;
        int stored;
        bool modelLoaded;
        qint64 localId, msgId, cliMsgId;
        QList<int> events;
        bool hasMoreAfter;
    };
    const Row rows[] = {
        {"local id 0, no ids, empty chat",
         0,
         false,
         0,
         -1,
         -1,
         {ViewEvent::HistoryJump, ViewEvent::NoMoreHistory},
         false},
        {"unknown server id, newest page read",
         5,
         false,
         -1,
         99,
         -1,
         {ViewEvent::HistoryJump, ViewEvent::HistoryPageLoaded},
         false},
        {"unknown client id, model already loaded", 5, true, -1, -1, 99, {ViewEvent::HistoryJump}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        store(r.stored);
        if (r.modelLoaded) {
            run(new MivuLoadMoreMessage(request()));
            MivuModel::instance()->setHasMoreDB(target_, ConversationIsGroup(false), MoreInDatabase(true));
            front_.clear();
        }
        run(new MivuLoadMoreMessage(jumpTo(r.msgId, r.cliMsgId, r.localId)));
        EXPECT_EQ(codes(), r.events);
        load_more_st* answer = jumpAnswer();
        ASSERT_NE(answer, nullptr);
        EXPECT_FALSE(answer->flag);
        EXPECT_EQ(answer->msgId, r.msgId);
        EXPECT_EQ(answer->cliMsgId, r.cliMsgId);
        if (!r.modelLoaded && r.stored == 0) {
            EXPECT_FALSE(MivuModel::instance()->getHasMoreDB(target_, false));
        }
        if (r.modelLoaded) {
            EXPECT_TRUE(MivuModel::instance()->getHasMoreDB(target_, false));
        }
        TearDown();
    }
}

TEST_F(History, JumpResolutionIsCached) {
    store(3);
    run(new MivuLoadMoreMessage(jumpTo(kBase + 1 + 5, kBase + 1 + 7)));
    EXPECT_EQ(MivuCache::instance()->getLocalIdFromMsgId(kBase + 1 + 5), kBase + 1);
    EXPECT_EQ(MivuCache::instance()->getLocalIdFromCliMsgId(kBase + 1 + 7), kBase + 1);
}

} // namespace

// A group's page makes sure the group is known: a group the model does not
// hold is asked for again; a known one is not.
TEST_F(History, GroupPagesCheckTheGroup) {
    QList<qint64> refreshed;
    ReceiveServices s;
    s.refreshGroup = [&](qint64 id) { refreshed << id; };
    setReceiveServices(s);
    const qint64 unknown = target_ + (qint64(1) << 40), known = unknown + 1;
    MivuModel::instance()->addGroup(known, QStringLiteral("Known"), 7, {7}, QString(), 0, QString(), QString());
    for (qint64 group : {unknown, known}) {
        chatId_ = MivuMisc::instance()->getChatId(group, true);
        MessageRow r;
        r.contentType = 1;
        r.chatId = chatId_;
        r.localId = kBase + (group == known ? 500 : 400);
        r.msgId = r.localId + 5;
        r.senderId = 7;
        r.time = 1000;
        r.body = QStringLiteral("in a group");
        ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(r));
        HistoryRequest page;
        page.targetId = group;
        page.isGroup = true;
        page.chatId = chatId_;
        run(new MivuLoadMoreMessage(page));
        MivuModel::instance()->clearMessages(group, true);
    }
    setReceiveServices({});
    EXPECT_EQ(refreshed, QList<qint64>{unknown});
}
