#include "mvutils/mt.h"

#include <cstdio>
#include <system_error>

namespace mivu {
namespace mt {

Message::~Message() = default;

// ---- Queue ----------------------------------------------------------------

Queue::Queue() = default;

Queue::~Queue() {
    std::deque<Ptr> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(items_);
    }
    // `left` deletes the tasks outside the lock (a destructor may push elsewhere).
}

void Queue::PushMessage(Ptr msg) {
    if (!msg)
        return;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(msg));
        wake = waiting_ > 0;
    }
    if (wake)
        ready_.notify_one();
}

Ptr Queue::PeekMsg() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty())
        return Ptr();
    Ptr msg = std::move(items_.front());
    items_.pop_front();
    return msg;
}

Ptr Queue::GetMsg() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    ready_.wait(lock, [this] { return !items_.empty(); });
    --waiting_;
    Ptr msg = std::move(items_.front());
    items_.pop_front();
    return msg;
}

bool Queue::WaitForMessage(std::chrono::milliseconds timeout) {
    return WaitFor(timeout, [this] { return !items_.empty(); });
}

void Queue::Wake() {
    // Taking the lock orders the change a waiter looks for before its test.
    { std::lock_guard<std::mutex> lock(mutex_); }
    ready_.notify_all();
}

void Queue::WaitForMessage() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    ready_.wait(lock, [this] { return !items_.empty(); });
    --waiting_;
}

bool Queue::FrontPasses(const std::function<bool(const Message&)>& test) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !items_.empty() && test(*items_.front());
}

void Queue::TakeAll(std::deque<Ptr>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out.empty()) {
        out.swap(items_);
    } else {
        for (Ptr& p : items_)
            out.push_back(std::move(p));
        items_.clear();
    }
}

std::size_t Queue::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

// ---- Thread ---------------------------------------------------------------

Thread::Thread() = default;

Thread::~Thread() {
    if (!thread_.joinable())
        return;
    if (run_->finished.load() && !IsCurrentThread())
        thread_.join();
    else
        thread_.detach(); // still running (process exit) or destroyed by itself
}

namespace {
void markFinished(detail::RunState& run) {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.finished.store(true);
    run.finishedCv.notify_all();
}
} // namespace

bool Thread::Start(unsigned int) {
    bool expected = false;
    if (!started_.compare_exchange_strong(expected, true))
        return false;
    try {
        std::lock_guard<std::mutex> lock(joinMutex_);
        thread_ = std::thread(&Thread::entry, this, run_);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "mivu::mt::Thread: cannot start a thread: %s\n", e.what());
        markFinished(*run_);
        return false;
    }
    return true;
}

// After the run function returns only `run` is used: the object may be gone.
void Thread::entry(Thread* self, std::shared_ptr<detail::RunState> run) {
    self->runner_.store(std::this_thread::get_id());
    try {
        if (self->runFunction_)
            self->runFunction_(self);
        else
            self->Run();
    } catch (const std::exception& e) {
        // A task's exception ends this thread's loop, never the process.
        std::fprintf(stderr, "mivu::mt::Thread: Run ended by an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "mivu::mt::Thread: Run ended by an exception\n");
    }
    markFinished(*run);
}

void Thread::Join() {
    if (IsCurrentThread())
        return;
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

bool Thread::WaitFinished(std::chrono::milliseconds timeout) {
    if (!started_.load())
        return true;
    std::unique_lock<std::mutex> lock(run_->mutex);
    return run_->finishedCv.wait_for(lock, timeout, [this] { return run_->finished.load(); });
}

bool Thread::IsCurrentThread() const { return runner_.load() == std::this_thread::get_id(); }

// ---- MsgThread, QuitMessage -----------------------------------------------

MsgThread::MsgThread() : quit_(new QuitMessage(this)) {}

MsgThread::~MsgThread() = default;

QuitMessage::QuitMessage(MsgThread* thread) : thread_(thread) {
    if (!thread)
        throw Exc("QuitMessage::QuitMessage(): thread pointer passed is 0");
}

void QuitMessage::Handle() { thread_->SetStop(); }

// ---- Semaphore ------------------------------------------------------------

void Semaphore::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool Semaphore::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

void Semaphore::Release(unsigned int n) {
    // Woken under the lock: a waiter that takes the count may destroy the
    // semaphore as soon as it returns, so nothing of it is touched here once
    // the lock is let go.
    std::lock_guard<std::mutex> lock(mutex_);
    count_ += n;
    if (n == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
}

} // namespace mt
} // namespace mivu
