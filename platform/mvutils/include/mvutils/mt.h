#pragma once
// Thread library: tasks, owning task holders, task queues, threads, message
// threads, re-entrant locks and counting semaphores.
#include "mvutils/Exc.h"

#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace mivu {
namespace mt {

// A task. Whoever takes it from a queue runs Handle once on the queue's thread
// and then deletes it.
class Message {
public:
    Message() = default;
    Message(const Message&) {}
    Message& operator=(const Message&) { return *this; }
    virtual ~Message();
    virtual void Handle() = 0;

private:
    friend class Ptr;
    std::atomic<int> holders_{0}; // the Ptr holders of this task
};

// A task that runs a function.
class FunctionTask : public Message {
public:
    explicit FunctionTask(std::function<void()> run) : run_(std::move(run)) {}
    void Handle() override { run_(); }

private:
    std::function<void()> run_;
};

// Owning holder of one task; the task is deleted when the last holder lets go.
class Ptr {
public:
    Ptr() = default;
    explicit Ptr(Message* msg) : p_(msg) { retain(); }
    Ptr(const Ptr& o) : p_(o.p_) { retain(); }
    Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ptr& operator=(Ptr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ptr() { release(); }

    Message* get() const { return p_; }
    Message* operator->() const { return p_; }
    Message& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        release();
        p_ = nullptr;
    }

private:
    void retain() {
        if (p_)
            p_->holders_.fetch_add(1, std::memory_order_relaxed);
    }
    void release() {
        if (p_ && p_->holders_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete p_;
    }
    Message* p_ = nullptr;
};

// Thread-safe first-in, first-out queue of tasks, any number of producers.
class Queue {
public:
    Queue();
    virtual ~Queue(); // tasks still queued are deleted, never run
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Appends the task; the queue owns it from then on. An empty holder is ignored.
    void PushMessage(Ptr msg);
    void PushMessage(Message* msg) { PushMessage(Ptr(msg)); }
    // Removes and returns the oldest task, or an empty holder; never blocks.
    Ptr PeekMsg();
    // Removes and returns the oldest task, waiting until there is one; never empty.
    Ptr GetMsg();
    // Waits until the queue holds a task or `timeout` has passed; true when it holds one.
    bool WaitForMessage(std::chrono::milliseconds timeout);
    // Waits, without a time limit, until the queue holds a task.
    void WaitForMessage();
    // Whether the queue holds a task and its oldest passes `test` (run under
    // the queue's lock: it must not touch the queue).
    bool FrontPasses(const std::function<bool(const Message&)>& test) const;
    // Waits on the queue's own condition up to `timeout` until `done()` holds;
    // false only when the time ran out. `done` is tested under the queue's
    // lock, again after every push and every Wake().
    template <class Done> bool WaitFor(std::chrono::milliseconds timeout, Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        const bool held = ready_.wait_for(lock, timeout, done);
        --waiting_;
        return held;
    }
    // Makes the running waits test their condition again; whoever changes what
    // a `done` reads calls it afterwards.
    void Wake();
    // Moves every queued task, oldest first, to the end of `out`; never blocks.
    void TakeAll(std::deque<Ptr>& out);
    std::size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Ptr> items_;
    int waiting_ = 0; // consumers waiting on ready_
};

namespace detail {
// What a thread shares with its object; it outlives an object destroyed while
// its thread still runs.
struct RunState {
    std::mutex mutex;
    std::condition_variable finishedCv;
    std::atomic<bool> finished{false};
    std::mutex ownerMutex; // held by a worker loop except while a task runs
    bool ownerAlive = true;
};
} // namespace detail

// One operating-system thread that calls Run once after Start.
class Thread {
public:
    Thread();
    // A thread that is still running here (for example one left running when the
    // process exits) is detached, never aborted; its Run must not outlive what it uses.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void Run() = 0;

    // Starts the thread (the argument is unused); false when it was started before
    // or the system could not create it.
    bool Start(unsigned int flags = 0);
    // Returns when Run has returned. Idempotent and safe from several threads; a
    // no-op for a thread never started and when called on the thread itself.
    void Join();
    // Waits up to `timeout` for Run to return; true when it has.
    bool WaitFinished(std::chrono::milliseconds timeout);
    bool IsStarted() const { return started_.load(); }
    bool IsFinished() const { return run_->finished.load(); }
    bool IsCurrentThread() const;

protected:
    // A class whose Run is final may name a plain function that the new thread
    // calls instead, so that the thread never reads the object's virtual table
    // while the object is being destroyed (a queue still running at exit).
    using Runner = void (*)(Thread*);
    void SetRunner(Runner runner) { runFunction_ = runner; }
    const std::shared_ptr<detail::RunState>& runState() const { return run_; }

private:
    static void entry(Thread* self, std::shared_ptr<detail::RunState> run);

    Runner runFunction_ = nullptr;
    std::shared_ptr<detail::RunState> run_ = std::make_shared<detail::RunState>();
    std::thread thread_;
    std::mutex joinMutex_;
    std::atomic<std::thread::id> runner_{}; // set by the thread itself first thing
    std::atomic<bool> started_{false};
};

class QuitMessage;

// A thread with its own task queue, a stop flag (clear at construction) and one
// prepared quit task for itself. Run stays with the subclass.
class MsgThread : public Thread {
public:
    MsgThread();
    ~MsgThread() override;

    Queue& GetQueue() { return queue_; }
    void PushMessage(Ptr msg) { queue_.PushMessage(std::move(msg)); }
    void PushMessage(Message* msg) { queue_.PushMessage(Ptr(msg)); }
    // Pushes the prepared quit task (shared with this thread, which keeps it).
    void PushQuit() { queue_.PushMessage(quit_); }

    bool IsStopped() const { return stop_.load(); }
    void SetStop() { stop_.store(true); }

protected:
    Queue queue_;
    std::atomic<bool> stop_{false};

private:
    Ptr quit_;
};

// The task that sets its message thread's stop flag.
class QuitMessage : public Message {
public:
    // Throws mivu::Exc for a null thread.
    explicit QuitMessage(MsgThread* thread);
    void Handle() override;

private:
    MsgThread* thread_;
};

// Re-entrant lock: the holding thread may take it again (a Windows critical
// section); each Lock needs its Unlock. Also a standard Lockable.
class Mutex {
public:
    Mutex() = default;
    ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() { m_.lock(); }
    void Unlock() { m_.unlock(); }
    bool TryLock() { return m_.try_lock(); }
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};

// Holds a Mutex for one scope.
class MutexLocker {
public:
    explicit MutexLocker(Mutex& m) : m_(m) { m_.Lock(); }
    ~MutexLocker() { m_.Unlock(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex& m_;
};

// Counting semaphore.
class Semaphore {
public:
    explicit Semaphore(unsigned int initial = 0) : count_(initial) {}
    ~Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Wait();
    // Waits up to `timeout`; true when a count was taken.
    bool Wait(std::chrono::milliseconds timeout);
    void Release(unsigned int n = 1);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    unsigned long count_;
};

} // namespace mt
} // namespace mivu
