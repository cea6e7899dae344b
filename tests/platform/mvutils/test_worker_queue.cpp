#include "mvutils/WorkerQueue.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "support/ThreadWakeUps.h"
#include "support/SanitizerBuild.h"
#include "support/Wait.h"

using namespace std::chrono_literals;
using mivu::mt::Message;
using mivu::mt::QueueLoop;
using mivu::mt::WorkerQueue;
using mivu::mt::WorkerQueueBase;
using Clock = std::chrono::steady_clock;

namespace {

class Call : public Message {
public:
    explicit Call(std::function<void()> f) : f_(std::move(f)) {}
    void Handle() override { f_(); }

private:
    std::function<void()> f_;
};

// Test queues are plain objects so each test gets a fresh one.
template <QueueLoop L, unsigned Idle>
class TestQueue : public WorkerQueue<TestQueue<L, Idle>, L, Idle> {
public:
    ~TestQueue() override { this->Destroy(); }
};
using Polling = TestQueue<QueueLoop::Polling, 10>;
using Blocking = TestQueue<QueueLoop::Blocking, 0>;

template <class Q>
void pushFromProducers(Q& q, int producers, int perProducer, std::vector<std::vector<int>>& seen,
                       std::atomic<int>& inside, std::atomic<int>& maxInside) {
    std::vector<std::thread> ts;
    for (int p = 0; p < producers; ++p)
        ts.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i)
                q.PushMessage(new Call([&, p, i] {
                    const int now = ++inside;
                    int prev = maxInside.load();
                    while (now > prev && !maxInside.compare_exchange_weak(prev, now)) {
                    }
                    seen[p].push_back(i); // only the queue's thread touches `seen`
                    --inside;
                }));
        });
    for (auto& t : ts)
        t.join();
}

} // namespace

template <class Q>
class WorkerQueueLoops : public ::testing::Test {};
using LoopKinds = ::testing::Types<Polling, Blocking>;
TYPED_TEST_SUITE(WorkerQueueLoops, LoopKinds);

TYPED_TEST(WorkerQueueLoops, TasksFromSeveralProducersRunOnceEachInOrderOneAtATime) {
    TypeParam q;
    q.doStart();
    constexpr int kProducers = 4, kEach = 500;
    std::vector<std::vector<int>> seen(kProducers);
    std::atomic<int> inside{0}, maxInside{0};
    pushFromProducers(q, kProducers, kEach, seen, inside, maxInside);
    q.Destroy(); // the quit task is behind every task pushed above
    std::vector<int> expected(kEach);
    for (int i = 0; i < kEach; ++i)
        expected[i] = i;
    for (const auto& s : seen)
        EXPECT_EQ(s, expected);
    EXPECT_EQ(maxInside.load(), 1);
}

TYPED_TEST(WorkerQueueLoops, StartsOnceAndNeverRestarts) {
    TypeParam q;
    std::atomic<int> runs{0};
    q.doStart();
    q.doStart();
    q.PushMessage(new Call([&] { ++runs; }));
    q.Destroy();
    EXPECT_EQ(runs.load(), 1);

    // Destroy again: the earlier quit task ended the loop; the join returns and the
    // new quit task stays unrun. doStart after Destroy does not restart the thread.
    q.Destroy();
    q.doStart();
    q.PushMessage(new Call([&] { ++runs; }));
    EXPECT_EQ(q.GetQueue().Size(), 2u);
    EXPECT_EQ(runs.load(), 1);
}

// What runs behind a quit task differs by loop: a polling queue drains the whole
// queue (even tasks pushed after the quit task) before it tests its stop flag; a
// blocking queue tests the flag after every task.
TEST(WorkerQueueQuit, PollingRunsTasksBehindTheQuitTaskBlockingDoesNot) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<mivu::mt::WorkerQueueBase>()> make;
        std::vector<char> expected;
    };
    const Case cases[] = {
        {"polling", [] { return std::unique_ptr<mivu::mt::WorkerQueueBase>(new Polling); }, {'A', 'B', 'C'}},
        {"blocking", [] { return std::unique_ptr<mivu::mt::WorkerQueueBase>(new Blocking); }, {'A'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = c.make();
        std::vector<char> ran;
        // Queued before the thread starts, so the order is fixed.
        q->PushMessage(new Call([&] { ran.push_back('A'); }));
        q->PushMessage(new mivu::mt::QuitMessage(q.get()));
        q->PushMessage(new Call([&] { ran.push_back('B'); }));
        q->PushQuit();
        q->PushMessage(new Call([&] { ran.push_back('C'); }));
        q->doStart();
        q->Join(); // the loop ends by itself on the first quit task
        EXPECT_EQ(ran, c.expected);
        EXPECT_TRUE(q->IsStopped());
    }
}

TEST(WorkerQueuePolling, APushEndsTheIdleWaitAtOnce) {
    TestQueue<QueueLoop::Polling, 60000> q; // idle waits of a minute
    q.doStart();
    std::this_thread::sleep_for(20ms); // let the loop go idle
    std::atomic<bool> ran{false};
    q.PushMessage(new Call([&] { ran = true; }));
    EXPECT_TRUE(mivutest::waitUntil([&] { return ran.load(); }, 10000ms));
    q.Destroy();
}

// An idle queue sleeps until a push: its thread is not switched in at all
// while nothing is queued (a wait with a time-out woke a polling queue a
// hundred times a second here, a retry queue once a second).
TEST(WorkerQueueIdle, AnIdleQueueNeverWakesUp) {
    const std::function<std::unique_ptr<mivu::mt::WorkerQueueBase>()> kinds[] = {
        [] { return std::unique_ptr<mivu::mt::WorkerQueueBase>(new Polling); },
        [] { return std::unique_ptr<mivu::mt::WorkerQueueBase>(new TestQueue<QueueLoop::Retry, 20>); },
    };
    for (const auto& make : kinds) {
        std::unique_ptr<mivu::mt::WorkerQueueBase> q = make();
        SCOPED_TRACE(q->loopKind() == QueueLoop::Retry ? "retry" : "polling");
        q->doStart();
        std::atomic<qint64> tid{0};
        q->PushMessage(new Call([&] { tid = gettid(); }));
        ASSERT_TRUE(mivutest::waitUntil([&] { return tid.load() != 0; }));
        std::this_thread::sleep_for(100ms); // let the loop go idle
        const QString thread = QString::number(tid.load());
        const qint64 before = mivutest::otherThreadsSwitches().value(thread, -1);
        ASSERT_GE(before, 0);
        std::this_thread::sleep_for(1s);
        EXPECT_LE(mivutest::otherThreadsSwitches().value(thread) - before, 1);
        std::atomic<bool> ran{false};
        q->PushMessage(new Call([&] { ran = true; }));
        EXPECT_TRUE(mivutest::waitUntil([&] { return ran.load(); }));
        q->Destroy();
    }
}

// Times a thread went to sleep (voluntary context switches), by its id.
qint64 sleepsOf(qint64 tid) {
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return -1;
}

// A task pushed shortly after the queue ran dry (a command's task following
// the previous one) is taken by a worker that has not gone to sleep yet, so
// the push costs no wake-up. Each push here comes 20 us after the previous
// task ended, the worker having had time to reach its wait.
TEST(WorkerQueuePolling, ATaskPushedJustAfterTheDrainIsTakenWithoutASleep) {
    if (mivutest::kThreadCheckerBuild)
        GTEST_SKIP() << "the worker's spin is timed in microseconds, which the thread checker's build stretches";
    Polling q;
    q.doStart();
    // The two threads on processors of their own: sharing one, each would
    // wait for the other's time slice, whatever the queue does.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed))
            cpus.push_back(c);
    if (cpus.size() < 2)
        GTEST_SKIP() << "needs two processors";
    auto pinTo = [](int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    };
    std::atomic<qint64> tid{0};
    std::atomic<int> ran{0};
    std::atomic<bool> pinned{false};
    q.PushMessage(new Call([&] {
        pinned = pinTo(cpus[1]);
        tid = gettid();
        ++ran;
    }));
    ASSERT_TRUE(mivutest::waitUntil([&] { return ran.load() == 1; }));
    ASSERT_TRUE(pinned.load());
    ASSERT_TRUE(pinTo(cpus[0]));
    constexpr int kHandOffs = 50;
    const qint64 before = sleepsOf(tid.load());
    ASSERT_GE(before, 0);
    for (int i = 1; i <= kHandOffs; ++i) {
        const auto gapEnd = Clock::now() + 20us;
        while (Clock::now() < gapEnd) {
        }
        q.PushMessage(new Call([&] { ++ran; }));
        // Spinning, not yielding: a yield on a loaded machine can keep this
        // thread away longer than the worker looks.
        const auto bound = Clock::now() + 10s;
        while (ran.load() <= i && Clock::now() < bound) {
        }
        ASSERT_EQ(ran.load(), i + 1);
    }
    // Some hand-offs may still find the worker asleep when this thread was
    // kept off its processor; most must not.
    EXPECT_LT(sleepsOf(tid.load()) - before, kHandOffs / 2);
    q.Destroy();
    sched_setaffinity(0, sizeof allowed, &allowed);
}

// A task sees the task queued behind it and can leave work for the moment
// the queue is empty: it runs after every task of the burst, once, and only
// on a queue's thread.
TEST(WorkerQueuePolling, WorkLeftForTheDrainedQueueRunsAfterTheBurst) {
    const auto any = [](const Message&) { return true; };
    const auto isCall = [](const Message& m) { return dynamic_cast<const Call*>(&m) != nullptr; };
    EXPECT_FALSE(WorkerQueueBase::nextTaskWaitingHere(any));
    EXPECT_FALSE(WorkerQueueBase::runWhenDrained([] {}));
    Polling q;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::string> seen; // queue thread only until the end
    std::atomic<int> drained{0};
    q.PushMessage(new Call([&] {   // holds the queue until the burst is queued
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open; });
    }));
    for (int i = 0; i < 3; ++i)
        q.PushMessage(new Call([&, i] {
            seen.push_back(std::string("task ") + char('0' + i) +
                           (WorkerQueueBase::nextTaskWaitingHere(isCall) ? " more" : " last"));
            EXPECT_TRUE(WorkerQueueBase::runWhenDrained([&, i] {
                seen.push_back("drained " + std::to_string(i));
                ++drained;
            }));
        }));
    q.doStart();
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
    }
    cv.notify_all();
    ASSERT_TRUE(mivutest::waitUntil([&] { return drained.load() == 3; }));
    q.Destroy();
    const std::vector<std::string> expected = {"task 0 more", "task 1 more", "task 2 last",
                                               "drained 0",   "drained 1",   "drained 2"};
    EXPECT_EQ(seen, expected);
}

TEST(WorkerQueuePolling, AnExceptionLeavingHandleEndsTheLoopAndDeletesTheTask) {
    struct Throwing : Message {
        std::atomic<int>& deleted;
        explicit Throwing(std::atomic<int>& d) : deleted(d) {}
        ~Throwing() override { ++deleted; }
        void Handle() override { throw std::runtime_error("bad task"); }
    };
    std::atomic<int> deleted{0};
    std::atomic<bool> laterRan{false};
    Polling q;
    q.PushMessage(new Throwing(deleted));
    q.PushMessage(new Call([&] { laterRan = true; }));
    q.doStart();
    q.Join();
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_FALSE(laterRan.load());
}

TEST(WorkerQueueRetry, SleepsFirstDrainsRequeuedTasksAtOnceAndStopsPromptly) {
    using Retry = TestQueue<QueueLoop::Retry, 300>;
    Retry q;
    const auto start = Clock::now();
    q.doStart();
    std::vector<Clock::time_point> attempts;
    std::atomic<bool> done{false};
    std::function<void(int)> attempt = [&](int n) {
        attempts.push_back(Clock::now());
        if (n < 3)
            q.PushMessage(new Call([&, n] { attempt(n + 1); })); // queues its next attempt
        else
            done = true;
    };
    q.PushMessage(new Call([&] { attempt(1); })); // a push does not shorten the sleep
    ASSERT_TRUE(mivutest::waitUntil([&] { return done.load(); }));
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_GE(attempts[0] - start, 250ms) << "ran before the first sleep ended";
    EXPECT_LT(attempts[2] - attempts[0], 250ms) << "re-queued attempts waited for another sleep";

    // Destroy ends the sleep at once and runs one last drain.
    TestQueue<QueueLoop::Retry, 600000> slow;
    slow.doStart();
    std::atomic<bool> lastRan{false};
    slow.PushMessage(new Call([&] { lastRan = true; }));
    const auto t0 = Clock::now();
    slow.Destroy();
    EXPECT_LT(Clock::now() - t0, 60s);
    EXPECT_TRUE(lastRan.load());
}

namespace {
class SharedText : public WorkerQueue<SharedText, QueueLoop::Polling, 10> {
    friend struct mivu::mt::WorkerQueueAccess;
    SharedText() = default;
};
class SharedStatic : public WorkerQueue<SharedStatic, QueueLoop::Blocking> {};
} // namespace

TEST(WorkerQueueInstance, ConcurrentFirstCallsGiveOneQueue) {
    std::vector<SharedText*> heap(8);
    std::vector<SharedStatic*> local(8);
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&, i] {
            heap[i] = SharedText::heapInstance();
            local[i] = SharedStatic::instance();
        });
    for (auto& t : ts)
        t.join();
    EXPECT_TRUE(std::all_of(heap.begin(), heap.end(), [&](SharedText* p) { return p && p == heap[0]; }));
    EXPECT_TRUE(std::all_of(local.begin(), local.end(), [&](SharedStatic* p) { return p && p == local[0]; }));
}

namespace {
class LoneQueue : public WorkerQueue<LoneQueue, QueueLoop::Polling, 10> {
public:
    std::shared_ptr<mivu::mt::detail::RunState> state() const { return runState(); }
};
} // namespace

TEST(WorkerQueueDestruction, AQueueDestroyedDuringALongTaskAbandonsTheRestSafely) {
    auto* q = new LoneQueue;
    const auto state = q->state();
    mivu::mt::Semaphore entered, release;
    std::atomic<bool> taskDeleted{false}, laterRan{false};
    struct Long : Message {
        mivu::mt::Semaphore &entered, &release;
        std::atomic<bool>& deleted;
        Long(mivu::mt::Semaphore& e, mivu::mt::Semaphore& r, std::atomic<bool>& d) : entered(e), release(r), deleted(d) {}
        ~Long() override { deleted = true; }
        void Handle() override {
            entered.Release();
            release.Wait(10000ms);
        }
    };
    q->PushMessage(new Long(entered, release, taskDeleted));
    q->PushMessage(new Call([&] { laterRan = true; }));
    q->doStart();
    ASSERT_TRUE(entered.Wait(5000ms));
    delete q; // gives the running task a short grace, then lets its thread go
    release.Release();
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        EXPECT_TRUE(state->finishedCv.wait_for(lock, 5000ms, [&] { return state->finished.load(); }));
    }
    EXPECT_TRUE(taskDeleted.load());
    EXPECT_FALSE(laterRan.load());
}

namespace {
class ExitPolling : public WorkerQueue<ExitPolling, QueueLoop::Polling, 10> {};
class ExitBlocking : public WorkerQueue<ExitBlocking, QueueLoop::Blocking> {};
class ExitRetry : public WorkerQueue<ExitRetry, QueueLoop::Retry> {};
} // namespace

TEST(WorkerQueueDeathTest, QueuesStillRunningAtProcessExitDoNotAbortIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExitPolling::instance()->doStart();
            ExitBlocking::instance()->doStart();
            ExitRetry::instance()->doStart();
            ExitPolling::instance()->PushMessage(new Call([] { std::this_thread::sleep_for(50ms); }));
            ExitRetry::instance()->PushMessage(new Call([] {}));
            std::this_thread::sleep_for(10ms);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}
