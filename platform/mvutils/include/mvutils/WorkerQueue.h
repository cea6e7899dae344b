#pragma once
// Worker queues: one thread running the tasks of its own queue, one at a time,
// in the order pushed. A queue class is declared in one line:
//
//   class HTTPTextThread
//       : public mivu::mt::WorkerQueue<HTTPTextThread, mivu::mt::QueueLoop::Polling, 10> {};
//
// and used as HTTPTextThread::instance()->doStart(), ->PushMessage(new Task),
// ->Destroy(). A class that keeps its constructor private declares
// `friend struct mivu::mt::WorkerQueueAccess;`. A queue class that code outside
// its shared library reaches declares its own `static Name* instance();` and
// defines it in the library (`return mivu::mt::WorkerQueueAccess::local<Name>();`):
// the inline instance() below would otherwise give each binary its own queue.
//
// Loops (the stop flag is set by the quit task on the queue's own thread):
//   Polling   while not stopped: run tasks until the queue is empty, look for
//             a new task for 300 us without sleeping (a task pushed then costs
//             no wake-up), then wait for a push without a time limit (IdleMs
//             is not used: an idle queue never wakes up). The stop flag is
//             tested only after a drain, so tasks queued behind the quit task
//             (even ones pushed after it) still run before the thread ends.
//   Blocking  while not stopped: wait for the oldest task and run it. The stop flag
//             is tested after every task: tasks behind the quit task never run.
//   Retry     while not stopped: wait for a push without a time limit when the
//             queue is empty, then sleep IdleMs on the queue's own condition
//             (pushes do not shorten it: a retry waits its period), then run
//             tasks until the queue is empty; a task pushed during the drain is
//             taken by the same drain. An idle queue never wakes up. Destroy
//             sets the stop flag and ends both waits at once; the loop drains
//             once more and returns.
// doStart starts the thread once; a stopped queue is never started again.
// Destroy: Polling and Blocking push a new quit task and join; never call it on
// the queue's own thread. A queue still running when it is destroyed (process
// exit) abandons its queued tasks, ends its loop after the running task, and never
// aborts the process.
#include "mvutils/mt.h"

#include <functional>
#include <vector>

namespace mivu {
namespace mt {

enum class QueueLoop { Polling, Blocking, Retry };

// The loops, kept out of the template so that each queue class costs one line.
class WorkerQueueBase : public MsgThread {
public:
    ~WorkerQueueBase() override;
    void doStart();
    void Destroy();
    void Run() final;

    // For a task running on a worker queue's thread: whether a task waits
    // behind it on that queue and the first of them passes `test`. False on
    // any other thread.
    static bool nextTaskWaitingHere(const std::function<bool(const Message&)>& test);
    // For a task running on a worker queue's thread: `f` runs once on that
    // thread when a drain has emptied the queue, before the loop waits or
    // ends (not when the queue is abandoned at process exit). False, and `f`
    // not kept, on any other thread.
    static bool runWhenDrained(std::function<void()> f);

    QueueLoop loopKind() const { return loop_; }
    unsigned idleMs() const { return idleMs_; }
    bool wasStarted() const { return doStarted_; }

protected:
    WorkerQueueBase(QueueLoop loop, unsigned idleMs);

private:
    using OwnerLock = std::unique_lock<std::mutex>;
    static void runThunk(Thread* self);
    void runLoop(OwnerLock& owner);
    // Runs one task with the owner lock released; false when the loop must end
    // (abandoned, or the object went away while the task ran).
    bool handle(Ptr msg, OwnerLock& owner);
    bool drain(OwnerLock& owner);
    void runPolling(OwnerLock& owner);
    void runBlocking(OwnerLock& owner);
    void runRetry(OwnerLock& owner);

    const QueueLoop loop_;
    const unsigned idleMs_;
    bool doStarted_ = false; // never cleared: no restart
    std::atomic<bool> abandon_{false};
    std::deque<Ptr> batch_; // the drain's current batch (queue thread only)
    std::vector<std::function<void()>> drained_; // runWhenDrained (queue thread only)
};

// Creates the process-wide instances; befriend it to keep constructors private.
struct WorkerQueueAccess {
    template <class D>
    static D* local() {
        static D q; // destroyed at process exit
        return &q;
    }
    template <class D>
    static D* heap() {
        static D* q = new D; // never deleted
        return q;
    }
};

template <class Derived, QueueLoop Loop, unsigned IdleMs = (Loop == QueueLoop::Retry ? 1000u : 10u)>
class WorkerQueue : public WorkerQueueBase {
public:
    // The process-wide queue, a function-local static created on first call.
    static Derived* instance() { return WorkerQueueAccess::local<Derived>(); }
    // The process-wide queue created with new on first call and kept until exit
    // (for a queue that must outlive every static destructor).
    static Derived* heapInstance() { return WorkerQueueAccess::heap<Derived>(); }

protected:
    WorkerQueue() : WorkerQueueBase(Loop, IdleMs) {}
};

} // namespace mt
} // namespace mivu
