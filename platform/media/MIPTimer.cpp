/*
 * Supplies the time base of a chain: a real clock whose waits can be interrupted, a virtual clock
 * that jumps instead of waiting, and a timer component that uses either to pace iterations. The
 * timer's push blocks until the next interval ends, and its pull then hands out the tick.
 */
#include "media/MIPTimer.h"

#include <chrono>

double MIPSystemClock::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Returns false when interrupted and true once the deadline has passed. The flag stays set until
// resume, so later waits also end at once.
bool MIPSystemClock::waitUntil(double t) {
    using namespace std::chrono;
    const auto deadline = steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(t)));
    std::unique_lock<std::mutex> lk(mutex_);
    return !cv_.wait_until(lk, deadline, [this] { return interrupted_; });
}

void MIPSystemClock::interrupt() {
    {
        // Setting the flag under the mutex keeps it from slipping in between a waiter's check and
        // its sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lk(mutex_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

void MIPSystemClock::resume() {
    std::lock_guard<std::mutex> lk(mutex_);
    interrupted_ = false;
}

double MIPVirtualClock::now() {
    std::lock_guard<std::mutex> lk(mutex_);
    return now_;
}

bool MIPVirtualClock::waitUntil(double t) {
    std::lock_guard<std::mutex> lk(mutex_);
    // Time never runs backwards here: a deadline already passed leaves the clock alone.
    if (t > now_)
        now_ = t;
    return true;
}

void MIPVirtualClock::advance(double seconds) {
    std::lock_guard<std::mutex> lk(mutex_);
    now_ += seconds;
}

MIPAverageTimer::MIPAverageTimer(double intervalSeconds, std::shared_ptr<MIPClock> clock)
    : MIPComponent("MIPAverageTimer"), interval_(intervalSeconds),
      clock_(clock ? std::move(clock) : std::make_shared<MIPSystemClock>()) {}

bool MIPAverageTimer::push(const MIPComponentChain&, std::int64_t, MIPMessage* msg) {
    if (msg->getMessageType() != MIPKind::System || msg->getMessageSubtype() != MIPSubtype::SystemWait)
        return fail("Bad message");
    const double now = clock_->now();
    // Due times are computed from the origin rather than summed, so rounding and late wake-ups do
    // not build up. With origin 10, interval 0.02 and count 5, the iteration is due at 10.1;
    // starting at 10.13 makes it 0.03 late.
    const double late = now - (origin_ + double(count_) * interval_);
    heldUp_ = 0;
    // A smaller delay is caught up, because the waits below return at once until the schedule is
    // met. Beyond the limit the schedule restarts from now and the missed time is kept in heldUp_.
    if (!started_ || late > kMaxCatchUpSeconds) {
        if (started_)
            heldUp_ = late;
        started_ = true;
        origin_ = now;
        count_ = 0;
    }
    ++count_;
    clock_->waitUntil(origin_ + double(count_) * interval_);
    return true;
}

// Alternates between the tick and nullptr within an iteration; a new iteration starts with the
// tick again. The message is a member, so the caller must not delete it.
bool MIPAverageTimer::pull(const MIPComponentChain&, std::int64_t iteration, MIPMessage** msg) {
    if (iteration != pulledIteration_) {
        pulledIteration_ = iteration;
        handedOut_ = false;
    }
    if (handedOut_) {
        *msg = nullptr;
        handedOut_ = false; // the next connection sees the tick again
        pulledIteration_ = iteration;
        return true;
    }
    handedOut_ = true;
    *msg = &tick_;
    return true;
}
