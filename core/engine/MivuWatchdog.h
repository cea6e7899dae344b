#pragma once
// The long polls' watchdog: a thread of its own that runs its check once a
// period until stopped. Its pause waits on a stop token, so a stop ends it at
// once; stop() returns when a check under way has ended and the thread is
// joined (a standard join: no event loop, timer or posted call in between).
#include <functional>
#include <utility>

#include "mvutils/StopToken.h"
#include "mvutils/mt.h"

class MivuWatchdog : public mivu::mt::Thread {
public:
    MivuWatchdog(int periodMs, std::function<void()> check) : periodMs_(periodMs), check_(std::move(check)) {}
    ~MivuWatchdog() override { stop(); }

    void Run() override {
        while (!stop_.waitFor(periodMs_))
            check_();
    }
    // Ends the watchdog for good: a later Start runs no check. Called on the
    // watchdog's own thread (by its check), it only asks.
    void stop() {
        stop_.stop();
        Join();
    }
    bool active() const { return IsStarted() && !stop_.stopRequested(); }

private:
    const int periodMs_;
    const std::function<void()> check_;
    mivu::mt::StopToken stop_;
};
