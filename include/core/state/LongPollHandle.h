#pragma once
// A long-poll thread as the start-up controller drives it: started once the
// friend list is loaded, watched by the watchdog, stopped at exit and
// sign-out. The session area makes the message and control polls; the
// controller (MivuMain::Poll) holds them through this interface.
#include <QtGlobal>

#include <climits>

#include "core/core_export.h"

class MIVU_CORE_EXPORT LongPollHandle {
public:
    virtual ~LongPollHandle() = default;
    virtual void start() = 0;
    // Asks the loop to end (its transfer is also ended by the exiting state).
    virtual void stop() = 0;
    // Leaves the thread's event loop.
    virtual void quit() = 0;
    // Waits up to `ms` for the thread to end; true when it has.
    virtual bool wait(int ms) = 0;
    // True while the loop does not run (before its start, and once it ended).
    virtual bool isStopped() const = 0;
    // When the last poll request returned (seconds since 1970).
    virtual qint64 lastPollSeconds() const = 0;
};

// A long poll whose loop runs on a thread of its own, held by value (a
// QThread with stop(), isStopped(), lastPollSeconds() and joined()). Its end stops the
// loop and waits for the thread: the stop also ends the poll in progress, so
// the thread is never destroyed while it runs.
template <class Thread>
class ThreadLongPoll : public LongPollHandle {
public:
    ~ThreadLongPoll() override {
        thread_.stop();
        ThreadLongPoll::wait(-1);
    }
    void start() override { thread_.start(); }
    void stop() override { thread_.stop(); }
    void quit() override { thread_.quit(); }
    bool wait(int ms) override {
        if (!thread_.wait(ms < 0 ? ULONG_MAX : static_cast<unsigned long>(ms)))
            return false;
        thread_.joined();
        return true;
    }
    bool isStopped() const override { return thread_.isStopped(); }
    qint64 lastPollSeconds() const override { return thread_.lastPollSeconds(); }
    Thread* thread() { return &thread_; }

protected:
    Thread thread_;
};
