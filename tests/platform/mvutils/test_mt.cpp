/*
 * Exercises the message queue, thread, re-entrant mutex and counting semaphore with real threads.
 * Queue tests push tasks that keep a shared live count, which shows who owns a task and when it is
 * deleted. That count spans all tests in the process, so a test must release its tasks before it
 * ends. Short sleeps only make the waiting side likely to arrive first; the expected results hold
 * in either order.
 */
#include "mvutils/mt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using mivu::mt::Message;
using mivu::mt::Ptr;
using mivu::mt::Queue;

namespace {

// Counts live tasks, so tests see that every task is deleted exactly once.
struct Counted : Message {
    // Atomic because tasks can be created on one thread and deleted on another, as with the
    // producer in the first test.
    static std::atomic<int> alive;
    int value;
    explicit Counted(int v = 0) : value(v) { ++alive; }
    ~Counted() override { --alive; }
    void Handle() override {}
};
std::atomic<int> Counted::alive{0};

// The lambdas passed in capture test locals by reference, so a started thread must be joined
// before those locals go out of scope.
class ThreadDoing : public mivu::mt::Thread {
public:
    explicit ThreadDoing(std::function<void()> f) : f_(std::move(f)) {}
    void Run() override { f_(); }

private:
    std::function<void()> f_;
};

} // namespace

TEST(MtQueue, PeekNeverBlocksAndGetWaitsForAPush) {
    Queue q;
    EXPECT_FALSE(q.PeekMsg());
    q.PushMessage(Ptr()); // an empty holder is not a task
    EXPECT_EQ(q.Size(), 0u);

    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        q.PushMessage(new Counted(7));
    });
    Ptr got = q.GetMsg();
    producer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(static_cast<Counted*>(got.get())->value, 7);
    EXPECT_FALSE(q.PeekMsg());
}

// Tasks leave in push order, and a peeked Ptr owns its task: resetting it takes the count from 5
// to 4. The queue's destructor deletes the other four at the end of the inner scope.
TEST(MtQueue, OwnsItsTasksAndDeletesTheUnrunOnes) {
    {
        Queue q;
        for (int i = 0; i < 5; ++i)
            q.PushMessage(new Counted(i));
        EXPECT_EQ(Counted::alive.load(), 5);
        Ptr first = q.PeekMsg();
        EXPECT_EQ(static_cast<Counted*>(first.get())->value, 0);
        first.reset();
        EXPECT_EQ(Counted::alive.load(), 4);
    }
    EXPECT_EQ(Counted::alive.load(), 0);
}

TEST(MtQuitMessage, NullThreadThrowsWithItsText) {
    try {
        mivu::mt::QuitMessage q(nullptr);
        FAIL() << "no exception";
    } catch (const mivu::Exc& e) {
        EXPECT_STREQ(e.what(), "QuitMessage::QuitMessage(): thread pointer passed is 0");
    }
}

TEST(MtThread, JoinIsIdempotentFromSeveralThreads) {
    std::atomic<int> runs{0};
    ThreadDoing never([] {});
    never.Join(); // never started: returns at once
    never.Join();

    ThreadDoing t([&] {
        std::this_thread::sleep_for(30ms);
        ++runs;
    });
    ASSERT_TRUE(t.Start(0));
    EXPECT_FALSE(t.Start(0)); // Run is called once
    // Four threads normally join while Run is still sleeping, and the main thread joins once more
    // afterwards. Every call has to return, with Run having run once.
    std::vector<std::thread> joiners;
    for (int i = 0; i < 4; ++i)
        joiners.emplace_back([&] { t.Join(); });
    for (auto& j : joiners)
        j.join();
    t.Join();
    EXPECT_TRUE(t.IsFinished());
    EXPECT_EQ(runs.load(), 1);
}

// An exception that escapes a thread's entry function calls std::terminate, so the thread class
// has to catch it for this process to reach the checks.
TEST(MtThread, ExceptionLeavingRunEndsTheThreadNotTheProcess) {
    ThreadDoing t([] { throw std::runtime_error("task failed"); });
    ASSERT_TRUE(t.Start(0));
    t.Join();
    EXPECT_TRUE(t.IsFinished());
}

TEST(MtMutex, ReentrantOnOneThreadExclusiveAcrossThreads) {
    mivu::mt::Mutex m;
    m.Lock();
    m.Lock(); // the holder takes it again
    bool otherGot = true;
    // The try has to come from another thread, since the holder would simply get the mutex again.
    // Joining at once makes the result visible before it is read.
    std::thread([&] { otherGot = m.TryLock(); }).join();
    EXPECT_FALSE(otherGot);
    m.Unlock();
    std::thread([&] { otherGot = m.TryLock(); }).join();
    EXPECT_FALSE(otherGot) << "still held once";
    m.Unlock();
    std::thread([&] {
        otherGot = m.TryLock();
        // The thread that took the mutex must give it back before it ends, or the contention loop
        // below would block forever.
        if (otherGot)
            m.Unlock();
    }).join();
    EXPECT_TRUE(otherGot);

    // Mutual exclusion under contention.
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                mivu::mt::MutexLocker outer(m);
                mivu::mt::MutexLocker inner(m);
                // A plain long, so broken exclusion would lose increments: 4 threads times 10000
                // rounds must give exactly 40000.
                ++counter;
            }
        });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(MtSemaphore, CountsReleasesAcrossThreads) {
    mivu::mt::Semaphore s(0);
    EXPECT_FALSE(s.Wait(10ms));
    // One release of 2 satisfies exactly two waits; the third, with no time to wait, fails.
    s.Release(2);
    EXPECT_TRUE(s.Wait(0ms));
    EXPECT_TRUE(s.Wait(0ms));
    EXPECT_FALSE(s.Wait(0ms));
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        s.Release();
    });
    s.Wait();
    releaser.join();
    EXPECT_FALSE(s.Wait(0ms));
}

// The waiter frees the semaphore as soon as it has the count, while the
// releasing thread may still be in Release (the address checker and the
// thread checker see a release that touches it after its lock). In every
// build the waiter returns with exactly the released count.
TEST(MtSemaphore, WaiterMayDestroyItAtOnce) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        auto* s = new mivu::mt::Semaphore(0);
        std::thread releaser([s] { s->Release(2); });
        // The long limit turns a lost count into a failure instead of a hang.
        const bool first = s->Wait(10s);
        const bool second = first && s->Wait(10s);
        // Here the releaser may still be using the semaphore, so it is joined before the delete.
        // The normal path below deletes first on purpose, because that order is what is being
        // tested.
        if (!second) {
            releaser.join();
            delete s;
            FAIL() << "the waiter did not get both counts";
        }
        const bool third = s->Wait(0ms);
        delete s;
        releaser.join();
        ASSERT_FALSE(third) << "the waiter got more than was released";
    }
}
