// The core's worker queues on real threads: order, stop rules, start rules,
// the retry period and the creation of the instances.
#include "core/state/WorkerQueues.h"
#include "core/state/CoreComponents.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QVector>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "support/EngineState.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Records which tasks ran, in run order.
struct Journal {
    QMutex lock;
    QVector<int> ran;
    void add(int v) {
        QMutexLocker hold(&lock);
        ran.append(v);
    }
    QVector<int> snapshot() {
        QMutexLocker hold(&lock);
        return ran;
    }
};

struct Record : mivu::mt::Message {
    Journal* journal;
    int value;
    Record(Journal* j, int v) : journal(j), value(v) {}
    void Handle() override { journal->add(value); }
};

// Holds its queue's thread until released (bounded).
struct Gate : mivu::mt::Message {
    std::shared_future<void> open;
    std::promise<void>* entered;
    Gate(std::shared_future<void> f, std::promise<void>* e) : open(std::move(f)), entered(e) {}
    void Handle() override {
        entered->set_value();
        open.wait_for(5s);
    }
};

// Runs `f` on its queue's thread.
struct Call : mivu::mt::Message {
    std::function<void()> f;
    explicit Call(std::function<void()> fn) : f(std::move(fn)) {}
    void Handle() override { f(); }
};

template <class Q>
bool waitFinished(Q* q) {
    return q->WaitFinished(5000ms);
}

} // namespace

// Runs first, while no queue exists yet: both creation forms (function-local
// and created with new) give one object to threads that ask at the same time.
TEST(CoreComponents, OneTableGivesStartAndStopOrder) {
    // The queue rows among the others, in their start and stop order.
    const std::set<std::string> queues = {"HTTPQueueReceive", "HTTPQueueSend", "MivuMainQueue",
                                          "MivuCommonQueue", "HTTPPhotoThread", "MivuChatMsgThread",
                                          "MivuDeliveredMsgThread", "HTTPTextThread", "HTTPAckThread",
                                          "AvatarThreadHandle", "MivuDeleteThread"};
    auto names = [&](const std::vector<const CoreComponent*>& rows) {
        std::vector<std::string> out;
        for (const CoreComponent* c : rows)
            if (queues.count(c->name))
                out.push_back(c->name);
        return out;
    };
    EXPECT_EQ(names(coreStartOrder()),
              (std::vector<std::string>{"HTTPQueueReceive", "HTTPQueueSend", "MivuMainQueue", "MivuCommonQueue",
                                        "HTTPPhotoThread", "MivuChatMsgThread", "MivuDeliveredMsgThread",
                                        "HTTPTextThread", "HTTPAckThread", "AvatarThreadHandle",
                                        "MivuDeleteThread"}));
    EXPECT_EQ(names(coreStopOrder()),
              (std::vector<std::string>{"HTTPQueueReceive", "HTTPQueueSend", "MivuMainQueue", "MivuCommonQueue",
                                        "HTTPPhotoThread", "MivuChatMsgThread", "MivuDeliveredMsgThread",
                                        "HTTPTextThread", "HTTPAckThread", "MivuDeleteThread",
                                        "AvatarThreadHandle"}));
    // Every row appears once; rows Core neither starts nor stops name their owner.
    std::set<std::string> seen;
    for (const CoreComponent& c : coreComponents()) {
        EXPECT_TRUE(seen.insert(c.name).second) << c.name;
        EXPECT_NE(std::string(c.owner), "") << c.name;
    }
    EXPECT_TRUE(seen.count("HTTPStickerThread") && seen.count("MivuRetry"));
}

TEST(WorkerQueues, InstanceFromTwoThreadsGivesOneQueue) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    HTTPTextThread* text[2] = {};
    HTTPStickerThread* sticker[2] = {};
    std::thread t1([&] {
        start.wait();
        text[0] = HTTPTextThread::instance();
        sticker[0] = HTTPStickerThread::instance();
    });
    std::thread t2([&] {
        start.wait();
        text[1] = HTTPTextThread::instance();
        sticker[1] = HTTPStickerThread::instance();
    });
    go.set_value();
    t1.join();
    t2.join();
    ASSERT_NE(text[0], nullptr);
    EXPECT_EQ(text[0], text[1]);
    EXPECT_EQ(sticker[0], sticker[1]);
    EXPECT_EQ(text[0], HTTPTextThread::instance());
}

TEST(WorkerQueues, LoopKindsOfTheCoreQueues) {
    using mivu::mt::QueueLoop;
    EXPECT_EQ(HTTPQueueReceive::instance()->loopKind(), QueueLoop::Blocking);
    EXPECT_EQ(MivuRetry::instance()->loopKind(), QueueLoop::Retry);
    EXPECT_EQ(MivuRetry::instance()->idleMs(), 1000u);
    const std::vector<mivu::mt::WorkerQueueBase*> polling = {
        HTTPQueueSend::instance(),      MivuMainQueue::instance(),  MivuCommonQueue::instance(),
        HTTPPhotoThread::instance(),    MivuChatMsgThread::instance(), MivuDeliveredMsgThread::instance(),
        HTTPTextThread::instance(),     HTTPAckThread::instance(),  AvatarThreadHandle::instance(),
        MivuDeleteThread::instance(),   HTTPStickerThread::instance()};
    for (auto* q : polling)
        EXPECT_EQ(q->loopKind(), QueueLoop::Polling);
}

TEST(WorkerQueues, TasksOfEightProducersRunOnceInEachProducersOrder) {
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 500;
    HTTPQueueSend* q = HTTPQueueSend::instance();
    q->doStart();
    Journal journal;
    std::atomic<int> running{0}, overlapped{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                q->PushMessage(new Call([&, p, i] {
                    if (running.fetch_add(1) != 0)
                        ++overlapped;
                    journal.add(p * kPerProducer + i);
                    running.fetch_sub(1);
                }));
        });
    for (auto& t : producers)
        t.join();
    std::promise<void> done;
    q->PushMessage(new Call([&] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);

    const QVector<int> ran = journal.snapshot();
    ASSERT_EQ(ran.size(), kProducers * kPerProducer);
    EXPECT_EQ(overlapped.load(), 0);
    std::vector<int> next(kProducers, 0), seen(kProducers * kPerProducer, 0);
    for (int v : ran) {
        ++seen[v];
        const int p = v / kPerProducer;
        EXPECT_EQ(v % kPerProducer, next[p]) << "producer " << p;
        next[p] = v % kPerProducer + 1;
    }
    for (int n : seen)
        ASSERT_EQ(n, 1);
}

// Gate, task 1, quit, task 2: the polling queue still runs task 2, the blocking
// one does not. Destroy afterwards returns at once on the ended thread.
TEST(WorkerQueues, TasksBehindTheQuitTaskRunOnlyOnAPollingQueue) {
    MIVU_IN_OWN_PROCESS(); // the queues end for good
    struct Case {
        const char* name;
        mivu::mt::WorkerQueueBase* queue;
        QVector<int> expected;
    };
    const Case cases[] = {
        {"polling", MivuDeleteThread::instance(), {1, 2}},
        {"blocking", HTTPQueueReceive::instance(), {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        std::promise<void> open, entered;
        c.queue->doStart();
        c.queue->PushMessage(new Gate(open.get_future().share(), &entered));
        ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
        c.queue->PushMessage(new Record(&journal, 1));
        c.queue->PushMessage(new mivu::mt::QuitMessage(c.queue));
        c.queue->PushMessage(new Record(&journal, 2));
        open.set_value();
        ASSERT_TRUE(waitFinished(c.queue));
        EXPECT_EQ(journal.snapshot(), c.expected);

        c.queue->Destroy(); // its own quit task is never run; the join returns
        EXPECT_TRUE(c.queue->IsFinished());
    }
}

TEST(WorkerQueues, DoStartRunsOnceAndNeverAfterDestroy) {
    MIVU_IN_OWN_PROCESS(); // the queue ends for good
    MivuCommonQueue* q = MivuCommonQueue::instance();
    q->doStart();
    q->doStart(); // a second start is ignored
    Journal journal;
    q->PushMessage(new Record(&journal, 1));
    q->Destroy();
    EXPECT_EQ(journal.snapshot(), QVector<int>{1});
    ASSERT_TRUE(q->IsFinished());

    q->doStart(); // stopped for good
    q->PushMessage(new Record(&journal, 2));
    EXPECT_TRUE(q->IsFinished());
    EXPECT_EQ(q->GetQueue().Size(), 1u); // nobody will take it
    EXPECT_EQ(journal.snapshot(), QVector<int>{1});
}

TEST(WorkerQueues, RetryQueueRunsItsTasksAboutOnceASecond) {
    MIVU_IN_OWN_PROCESS(); // the queue ends for good
    MivuRetry* q = MivuRetry::instance();
    q->Start(0);
    const auto pushed = Clock::now();
    std::promise<Clock::time_point> first;
    std::promise<void> requeuedRan;
    // The first task re-queues a follow-up, which the same drain takes.
    q->PushMessage(new Call([&] {
        first.set_value(Clock::now());
        q->PushMessage(new Call([&] { requeuedRan.set_value(); }));
    }));
    auto firstRun = first.get_future();
    ASSERT_EQ(firstRun.wait_for(5s), std::future_status::ready);
    const auto waited = firstRun.get() - pushed;
    EXPECT_GE(waited, 500ms);
    EXPECT_LE(waited, 2500ms);
    auto follow = requeuedRan.get_future();
    // Within the same drain: well before the next second.
    EXPECT_EQ(follow.wait_for(500ms), std::future_status::ready);
    q->Destroy();
    EXPECT_TRUE(q->IsFinished());
}

