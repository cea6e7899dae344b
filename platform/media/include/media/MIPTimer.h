#pragma once
// Clocks and the average timer that starts a chain's iterations.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "media/MIPComponent.h"

// Seconds on some clock, and waits on it that another thread can interrupt.
class MIPClock {
public:
    virtual ~MIPClock() = default;
    virtual double now() = 0;
    // Returns when now() reaches `t` (true) or when interrupted (false).
    virtual bool waitUntil(double t) = 0;
    // Ends the current wait and makes later ones return false until resume().
    virtual void interrupt() = 0;
    virtual void resume() = 0;
};

// The steady clock of the machine.
class MIPSystemClock : public MIPClock {
public:
    double now() override;
    bool waitUntil(double t) override;
    void interrupt() override;
    void resume() override;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool interrupted_ = false;
};

// A clock that only moves when told to: a wait moves it to the time waited
// for at once, so a chain driven by it runs deterministically and at full speed.
class MIPVirtualClock : public MIPClock {
public:
    explicit MIPVirtualClock(double start = 0) : now_(start) {}
    double now() override;
    bool waitUntil(double t) override;
    void interrupt() override {}
    void resume() override {}
    void advance(double seconds);

private:
    std::mutex mutex_;
    double now_;
};

// Gives one timer message (1/1) per iteration, `interval` seconds apart on
// average: the n-th wait ends at the first wait's time + n x interval. A wait
// that finds itself more than kMaxCatchUpSeconds late starts the count again
// from now, and says how late it was (heldUpSeconds) for that iteration.
class MIPAverageTimer : public MIPComponent {
public:
    static constexpr double kMaxCatchUpSeconds = 1.0;
    explicit MIPAverageTimer(double intervalSeconds, std::shared_ptr<MIPClock> clock = nullptr);
    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;
    bool pull(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage** msg) override;
    void interruptWait() override { clock_->interrupt(); }
    void resumeWait() override { clock_->resume(); }
    double heldUpSeconds() const override { return heldUp_; }
    double getInterval() const { return interval_; }

private:
    double interval_;
    std::shared_ptr<MIPClock> clock_;
    bool started_ = false;
    double origin_ = 0;
    std::int64_t count_ = 0;
    double heldUp_ = 0;
    std::int64_t pulledIteration_ = -1;
    bool handedOut_ = false;
    MIPSystemMessage tick_{MIPSubtype::SystemTimer};
};
