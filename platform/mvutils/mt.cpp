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
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    const bool ready = ready_.wait_for(lock, timeout, [this] { return !items_.empty(); });
    --waiting_;
    return ready;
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
    if (finished_.load() && !IsCurrentThread())
        thread_.join();
    else
        thread_.detach(); // still running (process exit) or destroyed by itself
}

bool Thread::Start(unsigned int) {
    bool expected = false;
    if (!started_.compare_exchange_strong(expected, true))
        return false;
    try {
        std::lock_guard<std::mutex> lock(joinMutex_);
        thread_ = std::thread(&Thread::entry, this);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "mivu::mt::Thread: cannot start a thread: %s\n", e.what());
        std::lock_guard<std::mutex> lock(stateMutex_);
        finished_.store(true);
        finishedCv_.notify_all();
        return false;
    }
    return true;
}

void Thread::entry() {
    runner_.store(std::this_thread::get_id());
    try {
        if (runFunction_)
            runFunction_(this);
        else
            Run();
    } catch (const std::exception& e) {
        // A task's exception ends this thread's loop, never the process.
        std::fprintf(stderr, "mivu::mt::Thread: Run ended by an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "mivu::mt::Thread: Run ended by an exception\n");
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    finished_.store(true);
    finishedCv_.notify_all();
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
    std::unique_lock<std::mutex> lock(stateMutex_);
    return finishedCv_.wait_for(lock, timeout, [this] { return finished_.load(); });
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count_ += n;
    }
    if (n == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
}

} // namespace mt
} // namespace mivu
