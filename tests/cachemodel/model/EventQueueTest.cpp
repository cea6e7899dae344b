#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <iterator>
#include <chrono>
#include <thread>
#include <vector>

#include "core/protocol/ProtocolCodes.h"
#include "support/FakeFrontEnd.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"

namespace {

std::atomic<int> liveCounted{0};

// A payload with texts and a list, counting its destructions.
struct CountedPayload : base_event_st {
    CountedPayload() { ++liveCounted; }
    ~CountedPayload() override { --liveCounted; }
    QString text = QString(64, 'x');
    QList<QString> list{QString(32, 'a'), QString(32, 'b')};
};

struct OrderPayload : base_event_st {
    OrderPayload(int producer, int seq) : producer(producer), seq(seq) {}
    int producer, seq;
};

TEST(EventRecord, CommandOnlyEventHasNoConversationAndNoPayload) {
    auto* e = new MivuEvent(ViewEvent::Notice);
    EXPECT_EQ(e->getId(), -1);
    EXPECT_FALSE(e->isGroup());
    EXPECT_EQ(e->getCommand(), ViewEvent::Notice);
    EXPECT_EQ(e->getEvent(), nullptr);
    delete e;
}

TEST(EventRecord, DestroyingAnEventDestroysItsPayloadAsBuilt) {
    liveCounted = 0;
    auto* e = new MivuEvent(42, true, ViewEvent::MessageList, new CountedPayload);
    EXPECT_EQ(e->getId(), 42);
    EXPECT_TRUE(e->isGroup());
    EXPECT_EQ(liveCounted, 1);
    delete e;
    EXPECT_EQ(liveCounted, 0);
}

TEST(EventQueue, DrainAppendsBehindTheCallersEventsAndEmptiesTheQueue) {
    MivuEventQueue queue;
    QList<MivuEvent*> mine{new MivuEvent(1)};
    queue.GetAllEvent(&mine); // empty queue: nothing changes
    ASSERT_EQ(mine.size(), 1);

    queue.PushEvent(new MivuEvent(2));
    queue.PushEvent(new MivuEvent(3));
    queue.GetAllEvent(&mine);
    ASSERT_EQ(mine.size(), 3);
    EXPECT_EQ(mine[0]->getCommand(), 1);
    EXPECT_EQ(mine[1]->getCommand(), 2);
    EXPECT_EQ(mine[2]->getCommand(), 3);

    QList<MivuEvent*> again;
    queue.GetAllEvent(&again);
    EXPECT_TRUE(again.isEmpty());
    qDeleteAll(mine);
}

// A command counts as held from its push until it is drained, or, drained to
// be held, until its consumer has handled the batch: said so, or by draining
// again.
TEST(EventQueue, HoldsACommandUntilItsBatchIsHandled) {
    MivuEventQueue queue;
    QList<MivuEvent*> batch;
    EXPECT_FALSE(queue.Holds(7));
    queue.PushEvent(new MivuEvent(7));
    queue.PushEvent(new MivuEvent(8));
    EXPECT_TRUE(queue.Holds(7)) << "queued";
    queue.GetAllEvent(&batch, true);
    EXPECT_TRUE(queue.Holds(7)) << "drained, not yet handled";
    EXPECT_TRUE(queue.Holds(8));
    EXPECT_FALSE(queue.Holds(9));
    queue.BatchHandled();
    EXPECT_FALSE(queue.Holds(7)) << "handled";
    EXPECT_FALSE(queue.Holds(8));
    queue.PushEvent(new MivuEvent(7));
    queue.GetAllEvent(&batch, true);
    queue.GetAllEvent(&batch, true); // nothing new: the batch before is handled
    EXPECT_FALSE(queue.Holds(7));
    queue.PushEvent(new MivuEvent(7));
    queue.GetAllEvent(&batch); // a plain drain holds nothing
    EXPECT_FALSE(queue.Holds(7));
    qDeleteAll(batch);
}

// A wait for a command's handling ends when its consumer has handled it (said
// so, or by draining again), at once when it is not held, and otherwise at its
// deadline with false.
TEST(EventQueue, AWaitForACommandsHandlingEndsWhenItsBatchIsHandled) {
    using Clock = std::chrono::steady_clock;
    const auto farAhead = [] { return Clock::now() + std::chrono::seconds(60); };
    MivuEventQueue queue;
    QList<MivuEvent*> batch;
    EXPECT_TRUE(queue.WaitUntilHandled(7, farAhead())) << "not held";

    queue.PushEvent(new MivuEvent(7));
    EXPECT_FALSE(queue.WaitUntilHandled(7, Clock::now() + std::chrono::milliseconds(20))) << "still queued";

    struct Case {
        const char* name;
        void (*handle)(MivuEventQueue&, QList<MivuEvent*>&);
    };
    const Case cases[] = {
        {"handled", [](MivuEventQueue& q, QList<MivuEvent*>&) { q.BatchHandled(); }},
        {"drained again", [](MivuEventQueue& q, QList<MivuEvent*>& b) { q.GetAllEvent(&b, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue.PushEvent(new MivuEvent(7));
        queue.GetAllEvent(&batch, true);
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = queue.WaitUntilHandled(7, farAhead()) ? 1 : 0; });
        // The waiter is blocked (or about to be): the command is held until handled.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(result.load(), -1) << "ended before the handling";
        c.handle(queue, batch);
        waiter.join();
        EXPECT_EQ(result.load(), 1);
    }
    qDeleteAll(batch);
}

// A call button names the call the front end knew of when it was pushed:
// the front end's own id is kept; one without is stamped with the latest
// call of its partner the front end has drained a call event of (the cache
// may already name the partner's next call, still queued for the front end),
// or, behind a call command for the same partner not handled yet, with the
// call that command places (and the call known at the push, for when it
// places none).
TEST(EventQueue, TheControlQueueStampsACallButtonWithTheCallTheFrontEndKnowsOfAtItsPush) {
    MivuControlEvent* control = MivuControlEvent::instance();
    MivuViewEvent* view = MivuViewEvent::instance();
    MivuCache* cache = MivuCache::instance();
    const qint64 kept = cache->getCallId();
    const qint64 first = 8000000001LL, second = 8000000002LL;
    struct Case {
        const char* name;
        int command;
        qint64 frontEnds; // 0: pushed without a payload
        qint64 behindCallStartFor; // 0: none
        bool nextDrained; // the front end drained the next call's event before the push
        qint64 expected; // 0: no payload
    };
    const Case cases[] = {
        {"removal", Command::CallRemoveSession, 0, 0, false, first},
        {"cancel", Command::CallCancel, 0, 0, false, first},
        {"decline", Command::CallAnswer, 0, 0, false, first},
        {"accept", Command::CallSetUpMedia, 0, 0, false, first},
        {"hang-up", Command::CallEnd, 0, 0, false, first},
        {"once the next call was drained", Command::CallRemoveSession, 0, 0, true, second},
        {"the front end's own id", Command::CallRemoveSession, 7, 0, false, 7},
        {"behind a call command", Command::CallCancel, 0, 1002, false, call_button_cmd_st::kPlacedBefore},
        {"behind another partner's call command", Command::CallCancel, 0, 1003, false, first},
        {"not a call button", Command::SendMessage, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The front end was told of the partner's first call; the partner's
        // next call is queued for it, and the cache names it already.
        QList<MivuEvent*> shown;
        view->PushCallEvent(new MivuEvent(1002, false, ViewEvent::CallIncoming, nullptr), first);
        view->GetAllEvent(&shown);
        view->PushCallEvent(new MivuEvent(1002, false, ViewEvent::CallIncoming, nullptr), second);
        cache->setCallId(second);
        if (c.nextDrained)
            view->GetAllEvent(&shown);
        QList<MivuEvent*> taken;
        if (c.behindCallStartFor) {
            control->PushEvent(new MivuEvent(c.behindCallStartFor, false, Command::CallStart, nullptr));
            control->GetAllEvent(&taken, true); // taken by the dispatcher, not yet handled
        }
        control->PushEvent(
            new MivuEvent(1002, false, c.command, c.frontEnds ? new call_button_cmd_st(c.frontEnds) : nullptr));
        view->GetAllEvent(&shown);
        control->BatchHandled();
        control->GetAllEvent(&taken);
        ASSERT_EQ(taken.size(), c.behindCallStartFor ? 2 : 1);
        const MivuEvent* button = taken.back();
        EXPECT_EQ(button->getCommand(), c.command);
        EXPECT_EQ(button->getId(), 1002);
        const auto* pressed = dynamic_cast<const call_button_cmd_st*>(button->getEvent());
        if (c.expected == 0) {
            EXPECT_EQ(button->getEvent(), nullptr);
        } else {
            ASSERT_NE(pressed, nullptr);
            EXPECT_EQ(pressed->callId, c.expected);
            if (c.expected == call_button_cmd_st::kPlacedBefore) {
                EXPECT_EQ(pressed->known.callId, first);
            }
        }
        qDeleteAll(taken);
        qDeleteAll(shown);
    }
    cache->setCallId(kept);
}

// A notice reaches the front end with something to show whatever pushed it:
// one of the engine's own words (code -1) that came without a text gets the
// general words; a code the front end words itself, and a text, pass as pushed.
TEST(EventQueue, TheViewQueueLetsNoNoticeReachTheFrontEndWithNothingToShow) {
    struct Case {
        int code;
        const char* pushed;
        bool general; // the general words arrive instead
    };
    const Case cases[] = {
        {-1, "", true},
        {-1, "  ", true},
        {-1, "The photo was not sent.", false},
        {NoticeCode::NetworkDown, "", false},
    };
    mivutest::FakeFrontEnd front;
    front.clear();
    for (const Case& c : cases)
        MivuViewEvent::instance()->PushEvent(
            new MivuEvent(-1, false, ViewEvent::Notice, new text_event_st(c.code, QString::fromLatin1(c.pushed))));
    MivuViewEvent::instance()->PushEvent(new MivuEvent(ViewEvent::Notice)); // no payload: passed on
    front.drain();
    const QList<mivutest::RecordedEvent> notices = front.eventsWith(ViewEvent::Notice);
    ASSERT_EQ(notices.size(), int(std::size(cases)) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto* t = notices[int(i)].payloadAs<text_event_st>();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->code, cases[i].code);
        if (cases[i].general)
            EXPECT_EQ(t->text, QStringLiteral("The engine could not do what was asked."));
        else
            EXPECT_EQ(t->text, QString::fromLatin1(cases[i].pushed));
    }
    EXPECT_EQ(notices.last().payload(), nullptr);
    front.clear();
}

TEST(EventQueue, DestroyingAQueueReleasesQueuedEventsAndPayloads) {
    liveCounted = 0;
    {
        MivuEventQueue queue;
        for (int i = 0; i < 5; ++i)
            queue.PushEvent(new MivuEvent(i, false, 1000 + i, new CountedPayload));
        EXPECT_EQ(liveCounted, 5);
    }
    EXPECT_EQ(liveCounted, 0);
}

TEST(EventQueue, ConcurrentPushesDrainOldestFirstPerProducer) {
    MivuEventQueue queue;
    constexpr int kProducers = 8, kPerProducer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kPerProducer; ++i)
                queue.PushEvent(new MivuEvent(p, false, 7, new OrderPayload(p, i)));
        });
    // Drain while producers run; every drain appends behind the earlier ones.
    QList<MivuEvent*> drained;
    for (int round = 0; round < 1000 && drained.size() < kProducers * kPerProducer; ++round) {
        queue.GetAllEvent(&drained);
        QThread::usleep(50);
    }
    for (auto& t : producers)
        t.join();
    queue.GetAllEvent(&drained);
    ASSERT_EQ(drained.size(), kProducers * kPerProducer);

    std::vector<int> next(kProducers, 0);
    for (MivuEvent* e : drained) {
        auto* p = static_cast<OrderPayload*>(e->getEvent());
        ASSERT_EQ(p->seq, next[p->producer]) << "producer " << p->producer;
        ++next[p->producer];
    }
    qDeleteAll(drained);
}

// A push wakes every consumer blocked in a wait (long before its 60 s time-out),
// also when pushes came earlier while nobody waited.
TEST(EventQueue, PushWakesBlockedWaiters) {
    MivuEventQueue queue;
    queue.PushEvent(new MivuEvent(1)); // nobody waits: no wake-up owed
    QList<MivuEvent*> drained;
    queue.GetAllEvent(&drained);
    qDeleteAll(drained);

    std::atomic<int> started{0}, woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            ++started;
            if (queue.WaitForEvent(60000))
                ++woken;
        });
    QDeadlineTimer deadline(5000);
    while (started.load() < 2 && !deadline.hasExpired())
        QThread::msleep(1);
    QThread::msleep(20); // both are inside their wait by now
    queue.PushEvent(new MivuEvent(2));
    while (woken.load() < 2 && !deadline.hasExpired())
        QThread::msleep(1);
    EXPECT_EQ(woken.load(), 2);
    if (woken.load() < 2)
        queue.Wake(); // lets a stuck waiter go before the join
    for (auto& t : waiters)
        t.join();
}

TEST(EventQueue, SingletonsAreDistinctAndStable) {
    EXPECT_EQ(MivuViewEvent::instance(), MivuViewEvent::instance());
    EXPECT_EQ(MivuControlEvent::instance(), MivuControlEvent::instance());
    EXPECT_NE(static_cast<MivuEventQueue*>(MivuViewEvent::instance()),
              static_cast<MivuEventQueue*>(MivuControlEvent::instance()));
}

TEST(FakeFrontEndTest, RecordsViewEventsAndWaitsForACommand) {
    mivutest::FakeFrontEnd front;
    std::thread pusher([] {
        QThread::msleep(20);
        MivuViewEvent::instance()->PushEvent(new MivuEvent(5, true, ViewEvent::Notice, new CountedPayload));
    });
    MivuViewEvent::instance()->PushEvent(new MivuEvent(ViewEvent::MessageStatus));
    mivutest::RecordedEvent got;
    ASSERT_TRUE(front.waitFor(ViewEvent::Notice, 5000, &got));
    pusher.join();
    EXPECT_EQ(got.id, 5);
    EXPECT_TRUE(got.isGroup);
    ASSERT_NE(got.payloadAs<CountedPayload>(), nullptr);
    EXPECT_EQ(front.eventsWith(ViewEvent::MessageStatus).size(), 1);
    // A recorded event is handed out once; nothing else comes in time.
    EXPECT_FALSE(front.waitFor(ViewEvent::Notice, 30));
    front.clear();
    EXPECT_TRUE(front.events().isEmpty());

    mivutest::FakeFrontEnd::push(Command::SendMessage, 9, false);
    QList<MivuEvent*> commands;
    MivuControlEvent::instance()->GetAllEvent(&commands);
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0]->getCommand(), Command::SendMessage);
    EXPECT_EQ(commands[0]->getId(), 9);
    qDeleteAll(commands);
}

} // namespace

#include "cachemodel/EventPayloads.h"

namespace {

// Every shared payload is released whole through the event (AddressSanitizer
// reports any text, list or item left behind).
TEST(EventPayloads, EventsReleaseSharedPayloadsWhole) {
    MivuEventQueue queue;
    queue.PushEvent(new MivuEvent(1, false, ViewEvent::Notice, new text_event_st(-1, QString(100, 't'))));
    queue.PushEvent(
        new MivuEvent(1, false, ViewEvent::LocalFile, new local_file_event_st(7, 0, "/a/b.png", "/a/b.png")));
    auto* item = new message_item_st(32, 1, 2, 3, 4, 5, "/p", "link", "thumb", "media", "title", 10, "", 640, 480);
    item->setChecksum("sum");
    queue.PushEvent(new MivuEvent(1, true, ViewEvent::MessageList, new message_list_event_st(32, 9, {item})));
    queue.PushEvent(new MivuEvent(1, true, ViewEvent::GroupAdded, new id_list_event_st({1, 2, 3})));

    QList<MivuEvent*> drained;
    queue.GetAllEvent(&drained);
    ASSERT_EQ(drained.size(), 4);
    auto* list = dynamic_cast<message_list_event_st*>(drained[2]->getEvent());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->items.at(0)->checksum, "sum");
    EXPECT_EQ(list->items.at(0)->status, 0);
    qDeleteAll(drained);
}

} // namespace
