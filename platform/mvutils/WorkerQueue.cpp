#include "mvutils/WorkerQueue.h"

namespace mivu {
namespace mt {

namespace {
// How long a queue destroyed while running waits for its running task.
constexpr std::chrono::milliseconds kExitGrace{1000};
} // namespace

WorkerQueueBase::WorkerQueueBase(QueueLoop loop, unsigned idleMs) : loop_(loop), idleMs_(idleMs) {
    SetRunner(&WorkerQueueBase::runThunk);
}

WorkerQueueBase::~WorkerQueueBase() {
    if (!IsStarted() || IsFinished() || IsCurrentThread()) {
        Join();
        return;
    }
    abandon_.store(true);
    {
        std::lock_guard<std::mutex> lock(sleepMutex_);
        stop_.store(true);
    }
    sleepCv_.notify_all();
    queue_.PushMessage(new QuitMessage(this)); // wakes a waiting loop
    if (WaitFinished(kExitGrace))
        Join();
    // Otherwise the base destructor detaches the thread.
}

void WorkerQueueBase::doStart() {
    if (doStarted_)
        return;
    doStarted_ = true;
    Start(0);
}

void WorkerQueueBase::Destroy() {
    if (loop_ == QueueLoop::Retry) {
        {
            std::lock_guard<std::mutex> lock(sleepMutex_);
            stop_.store(true);
        }
        sleepCv_.notify_all();
    } else {
        queue_.PushMessage(new QuitMessage(this));
    }
    Join();
}

void WorkerQueueBase::Run() { runLoop(); }

void WorkerQueueBase::runThunk(Thread* self) { static_cast<WorkerQueueBase*>(self)->runLoop(); }

void WorkerQueueBase::runLoop() {
    switch (loop_) {
    case QueueLoop::Polling:
        return runPolling();
    case QueueLoop::Blocking:
        return runBlocking();
    case QueueLoop::Retry:
        return runRetry();
    }
}

bool WorkerQueueBase::drain() {
    // Takes the queue in batches (one lock per batch, not per task) until it is
    // empty; tasks pushed meanwhile join the next batch of the same drain.
    for (;;) {
        queue_.TakeAll(batch_);
        if (batch_.empty())
            return true;
        while (!batch_.empty()) {
            if (abandon_.load()) {
                batch_.clear();
                return false;
            }
            Ptr msg = std::move(batch_.front());
            batch_.pop_front();
            try {
                msg->Handle(); // the holder deletes the task, also when Handle throws
            } catch (...) {
                batch_.clear(); // the loop ends: the rest of the batch is never run
                throw;
            }
        }
    }
}

void WorkerQueueBase::runPolling() {
    const std::chrono::milliseconds idle(idleMs_);
    while (!stop_.load()) {
        if (!drain())
            return;
        if (stop_.load())
            break;
        queue_.WaitForMessage(idle);
    }
}

void WorkerQueueBase::runBlocking() {
    while (!stop_.load()) {
        Ptr msg = queue_.GetMsg();
        if (abandon_.load())
            return;
        msg->Handle();
    }
}

void WorkerQueueBase::runRetry() {
    // Sleep, then drain; a Destroy ends the sleep and still gets its last drain,
    // also when it came before the loop's first round.
    const std::chrono::milliseconds idle(idleMs_);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(sleepMutex_);
            sleepCv_.wait_for(lock, idle, [this] { return stop_.load(); });
        }
        if (!drain() || stop_.load())
            return;
    }
}

} // namespace mt
} // namespace mivu
