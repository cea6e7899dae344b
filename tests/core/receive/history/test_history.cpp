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
#include "core/receive/MessageMetadata.h"
#include "core/send/SendQueue.h"
#include "core/state/ChatMessage.h"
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
        // Older messages are stored than the page's: the model says so.
        {"newer from the middle", 10, 3, false, range(3, 9), true, ViewEvent::HistoryPageLoaded},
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

// The engine's own page of an empty conversation answers no request: no
// 1005 comes that a front end paging the conversation would take for its own.
TEST_F(History, EmptyConversationStillClearsTheLoadingMark) {
    MivuCache::instance()->cacheIdCurrentLoadMore(target_, false);
    MivuModel::instance()->setHasMoreDB(target_, ConversationIsGroup(false), MoreInDatabase(true));
    auto* task = new MivuLoadMoreMessage(request());
    task->setClearLoadingMark(true);
    run(task);
    EXPECT_EQ(codes(), QList<int>{});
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

// A page asked in one direction that finds nothing past its anchor ends that
// direction only: the model's more-older flag (and getMessages' more-older)
// says whether a message older than the oldest it holds is stored.
TEST_F(History, AnEndedDirectionLeavesTheOtherOpen) {
    struct Row {
        const char* name;
        bool newestHeld; // the newest page (15..39 of 40) is in the model first
        qint64 anchor;   // offset from kBase
        bool older;
        int event;
        bool moreOlder;
    };
    const Row rows[] = {
        {"newer from the newest stored, newest page held", true, 39, false, ViewEvent::NoMoreHistory, true},
        {"newer from inside the held page", true, 20, false, ViewEvent::HistoryPageLoaded, true},
        {"older from the oldest held, reaching the first stored", true, 15, true, ViewEvent::HistoryPageLoaded, false},
        {"older from the first stored, newest page held", true, 0, true, ViewEvent::NoMoreHistory, true},
        {"newer from the middle, nothing held", false, 3, false, ViewEvent::HistoryPageLoaded, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        store(40);
        if (r.newestHeld) {
            run(new MivuLoadMoreMessage(request()));
            ASSERT_EQ(loaded(), range(15, 39));
            front_.clear();
        }
        HistoryRequest page = request(kBase + r.anchor);
        page.older = r.older;
        run(new MivuLoadMoreMessage(page));
        EXPECT_EQ(codes(), QList<int>{r.event});
        EXPECT_EQ(MivuModel::instance()->getHasMoreDB(target_, false), r.moreOlder);
        bool moreOlder = !r.moreOlder, moreNewer = false;
        MivuModel::instance()->getMessages(target_, false, true, -1, -1, &moreOlder, &moreNewer, false);
        EXPECT_EQ(moreOlder, r.moreOlder);
        TearDown();
    }
}

// How a message reaches the model before the front end opens its
// conversation: received (stored, then put in the model from its row, as the
// received-message task does), sent (taken through the send queue, which
// stores its row), or the engine's own newest page (a message reached a
// conversation the model held nothing of).
enum class Reaches { Received, OwnSend, EnginePage };
struct Arrival {
    Reaches how;
    qint64 key; // offset from kBase; not for a page
};

// Whatever the model held and however it came, the front end that opens the
// conversation as docs/embedding.md says (1007 from -1, then from the oldest
// message the model holds until 1005) reads every stored message newest
// first, and its pages end.
TEST_F(History, OpenedAsThePageSaysEveryMessageInOrderToTheEnd) {
    using R = Reaches;
    struct Row {
        const char* name;
        bool group;
        QList<Arrival> arrivals; // after 40 stored texts of the contact, keys 0..39
    };
    const Row rows[] = {
        {"signed in: the greetings received, then own sends", false,
         {{R::Received, 40}, {R::Received, 41}, {R::EnginePage, 0}, {R::OwnSend, 42}, {R::OwnSend, 43}}},
        {"signed in: the greetings received, then own sends (group)", true,
         {{R::Received, 40}, {R::Received, 41}, {R::EnginePage, 0}, {R::OwnSend, 42}, {R::OwnSend, 43}}},
        {"restarted: a message received, then a reply", false,
         {{R::Received, 40}, {R::EnginePage, 0}, {R::OwnSend, 41}}},
        {"restarted: a message received, then a reply (group)", true,
         {{R::Received, 40}, {R::EnginePage, 0}, {R::OwnSend, 41}}},
        {"a send taken after a message received since its id was taken", false,
         {{R::Received, 41}, {R::EnginePage, 0}, {R::OwnSend, 40}}},
        {"restarted: an own send only", true, {{R::OwnSend, 40}}},
        {"restarted: nothing held", false, {}},
    };
    constexpr int kMostPages = 10;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        const qint64 conversation = r.group ? target_ + (qint64(1) << 41) : target_;
        if (r.group)
            MivuModel::instance()->addGroup(conversation, QStringLiteral("G"), 7, {7}, QString(), 0, QString(),
                                            QString());
        chatId_ = MivuMisc::instance()->getChatId(conversation, r.group);
        ASSERT_GT(chatId_, 0);
        store(40);
        qint64 newest = 39;
        for (const Arrival& a : r.arrivals) {
            newest = std::max(newest, a.key);
            if (a.how == Reaches::Received) {
                MessageRow row;
                row.contentType = 1;
                row.chatId = chatId_;
                row.localId = kBase + a.key;
                row.msgId = row.localId + 5;
                row.senderId = 7;
                row.time = 2000 + a.key;
                row.body = QStringLiteral("received %1").arg(a.key);
                ASSERT_TRUE(mivu::DbUtils::instance()->InsertMessage(row));
                QList<QStringList> stored;
                ASSERT_TRUE(mivu::DbUtils::instance()->GetChatMessage(chatId_, 1, row.localId, true, stored, true));
                MivuCreateContent::CreateAndAppendContent(stored.first(), chatId_, conversation, r.group, false,
                                                          nullptr);
            } else if (a.how == Reaches::OwnSend) {
                ChatMessage own = ChatMessage::own(ContentType::Text, SendStatus::Sending, chatId_,
                                                   3000 + a.key, kBase + a.key);
                own.body = QStringLiteral("own %1").arg(a.key);
                std::vector<TakenSend> sends;
                sends.push_back({own, [](bool) {}, [] {}});
                sendqueue::take(conversation, r.group, std::move(sends));
            } else {
                HistoryRequest newestPage = request();
                newestPage.targetId = conversation;
                newestPage.isGroup = r.group;
                newestPage.chatId = chatId_;
                auto* task = new MivuLoadMoreMessage(newestPage);
                task->setClearLoadingMark(true);
                run(task);
            }
        }
        front_.clear();
        // Each message that came live is in the model before any page asks.
        for (const Arrival& a : r.arrivals)
            if (a.how != Reaches::EnginePage)
                EXPECT_NE(std::unique_ptr<DataMessage>(
                              MivuModel::instance()->getMessage(conversation, r.group, kBase + a.key)),
                          nullptr)
                    << "message " << a.key << " is not in the model";
        // An own send that is the first message the model holds of the
        // conversation: older messages are stored, and the model says so.
        if (!r.arrivals.isEmpty() && r.arrivals.first().how == Reaches::OwnSend)
            EXPECT_TRUE(MivuModel::instance()->getHasMoreDB(conversation, r.group));

        // As the page says: the newest page, then pages from the oldest held.
        const auto held = [&] {
            return MivuModel::instance()->getMessages(conversation, r.group, true, -1, -1, nullptr, nullptr, false);
        };
        qint64 anchor = -1;
        int pages = 0;
        for (; pages < kMostPages; ++pages) {
            front_.clear();
            HistoryRequest page = request(anchor);
            page.targetId = conversation;
            page.isGroup = r.group;
            page.chatId = chatId_;
            run(new MivuLoadMoreMessage(page));
            if (codes() != QList<int>{ViewEvent::HistoryPageLoaded})
                break;
            const QList<DataMessage*> messages = held();
            ASSERT_FALSE(messages.isEmpty());
            anchor = messages.last()->localId; // newest first: the last is the oldest
        }
        EXPECT_EQ(codes(), QList<int>{ViewEvent::NoMoreHistory}) << "after " << pages << " pages";
        QList<qint64> expected = range(0, newest);
        std::reverse(expected.begin(), expected.end());
        QList<qint64> keys;
        for (const DataMessage* m : held())
            keys << m->localId - kBase;
        EXPECT_EQ(keys, expected);
        EXPECT_FALSE(MivuModel::instance()->getHasMoreDB(conversation, r.group));
        MivuModel::instance()->clearMessages(conversation, r.group);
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
