#include "mvutils/WorkerQueue.h"

namespace mivu {
namespace mt {

namespace {
// How long a queue destroyed while running waits for its running task.
constexpr std::chrono::milliseconds kExitGrace{1000};
// The queue whose loop runs on this thread.
thread_local WorkerQueueBase* tCurrent = nullptr;
// How long a polling queue that has just run dry keeps looking for a task
// before it sleeps: a command's task that follows the previous one (the
// dispatcher woken, the handler run) is taken without waking the worker, a
// wake-up costing 0.2-0.3 ms on a loaded machine. Spent only after a drain,
// never while idle.
constexpr std::chrono::microseconds kLookAfterDrain{300};

// Looks for a task without sleeping for up to kLookAfterDrain. The queue's
// lock is held for a tiny part of each round, so a push seldom finds it taken
// (a taken lock would put the pusher, or this thread, to sleep).
void lookForTask(const Queue& queue) {
    const auto end = std::chrono::steady_clock::now() + kLookAfterDrain;
    while (queue.Size() == 0) {
        for (int i = 0; i < 32; ++i) {
#if defined(__i386__) || defined(__x86_64__)
            __builtin_ia32_pause();
#else
            std::this_thread::yield();
#endif
        }
        if (std::chrono::steady_clock::now() >= end)
            return;
    }
}
} // namespace

bool WorkerQueueBase::nextTaskWaitingHere(const std::function<bool(const Message&)>& test) {
    if (!tCurrent)
        return false;
    if (!tCurrent->batch_.empty())
        return test(*tCurrent->batch_.front());
    return tCurrent->queue_.FrontPasses(test);
}

bool WorkerQueueBase::runWhenDrained(std::function<void()> f) {
    if (!tCurrent || !f)
        return false;
    tCurrent->drained_.push_back(std::move(f));
    return true;
}

WorkerQueueBase::WorkerQueueBase(QueueLoop loop, unsigned idleMs) : loop_(loop), idleMs_(idleMs) {
    SetRunner(&WorkerQueueBase::runThunk);
}

WorkerQueueBase::~WorkerQueueBase() {
    if (!IsStarted() || IsFinished() || IsCurrentThread()) {
        Join();
        return;
    }
    // Still running (process exit): queued tasks are abandoned, the loop ends
    // after the running task.
    abandon_.store(true);
    stop_.store(true);
    queue_.PushMessage(new QuitMessage(this)); // wakes a waiting loop
    queue_.Wake();                             // and a retry loop's sleep
    if (WaitFinished(kExitGrace)) {
        Join();
        return;
    }
    // A task is still running. Its loop holds the owner lock whenever it touches
    // this object, so once we hold it the loop only ever sees ownerAlive false;
    // the base destructor then detaches the thread.
    const std::shared_ptr<detail::RunState> run = runState();
    std::lock_guard<std::mutex> lock(run->ownerMutex);
    run->ownerAlive = false;
}

void WorkerQueueBase::doStart() {
    if (doStarted_)
        return;
    doStarted_ = true;
    Start(0);
}

void WorkerQueueBase::Destroy() {
    if (loop_ == QueueLoop::Retry) {
        stop_.store(true);
        queue_.Wake();                               // ends the sleep
        queue_.PushMessage(new FunctionTask([] {})); // ends an idle wait; runs in the last drain
    } else {
        queue_.PushMessage(new QuitMessage(this));
    }
    Join();
}

void WorkerQueueBase::Run() { runThunk(this); }

void WorkerQueueBase::runThunk(Thread* self) {
    const std::shared_ptr<detail::RunState> run = static_cast<WorkerQueueBase*>(self)->runState();
    OwnerLock owner(run->ownerMutex);
    tCurrent = static_cast<WorkerQueueBase*>(self);
    static_cast<WorkerQueueBase*>(self)->runLoop(owner);
    tCurrent = nullptr;
}

void WorkerQueueBase::runLoop(OwnerLock& owner) {
    switch (loop_) {
    case QueueLoop::Polling:
        return runPolling(owner);
    case QueueLoop::Blocking:
        return runBlocking(owner);
    case QueueLoop::Retry:
        return runRetry(owner);
    }
}

bool WorkerQueueBase::handle(Ptr msg, OwnerLock& owner) {
    detail::RunState& run = *runState(); // kept alive by runThunk
    owner.unlock();
    try {
        msg->Handle();
    } catch (...) {
        msg.reset(); // the holder deletes the task as the exception passes
        owner.lock();
        if (run.ownerAlive)
            batch_.clear(); // the loop ends: the rest of the batch is never run
        throw;
    }
    msg.reset();
    owner.lock();
    return run.ownerAlive && !abandon_.load();
}

bool WorkerQueueBase::drain(OwnerLock& owner) {
    // Takes the queue in batches (one lock per batch, not per task) until it is
    // empty; tasks pushed meanwhile join the next batch of the same drain.
    for (;;) {
        queue_.TakeAll(batch_);
        if (batch_.empty()) {
            if (drained_.empty())
                return true;
            // What the tasks left for an empty queue; it may queue more.
            std::vector<std::function<void()>> drained;
            drained.swap(drained_);
            detail::RunState& run = *runState();
            owner.unlock();
            for (auto& f : drained)
                f();
            owner.lock();
            if (!run.ownerAlive || abandon_.load())
                return false;
            continue;
        }
        while (!batch_.empty()) {
            if (abandon_.load()) {
                batch_.clear();
                return false;
            }
            Ptr msg = std::move(batch_.front());
            batch_.pop_front();
            if (!handle(std::move(msg), owner))
                return false;
        }
    }
}

void WorkerQueueBase::runPolling(OwnerLock& owner) {
    // The stop flag only changes through a task on this queue (the quit task,
    // or the one the destructor pushes), so an idle loop waits for a push and
    // nothing else: it never wakes up on its own.
    while (!stop_.load()) {
        if (!drain(owner))
            return;
        if (stop_.load())
            break;
        lookForTask(queue_);
        queue_.WaitForMessage();
    }
}

void WorkerQueueBase::runBlocking(OwnerLock& owner) {
    while (!stop_.load()) {
        Ptr msg = queue_.GetMsg();
        if (abandon_.load() || !handle(std::move(msg), owner))
            return;
    }
}

void WorkerQueueBase::runRetry(OwnerLock& owner) {
    // Wait for a task, sleep, then drain; a Destroy ends both waits and still
    // gets its last drain, also when it came before the loop's first round.
    const std::chrono::milliseconds idle(idleMs_);
    for (;;) {
        if (!stop_.load() && queue_.Size() == 0)
            queue_.WaitForMessage(); // idle: no time-out (Destroy pushes a wake-up)
        // On the queue's own condition: a push wakes it, but only a stop ends
        // it, so a retry still waits its period.
        queue_.WaitFor(idle, [this] { return stop_.load(); });
        if (!drain(owner) || stop_.load())
            return;
    }
}

} // namespace mt
} // namespace mivu
