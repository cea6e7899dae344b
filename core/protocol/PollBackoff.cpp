/*
 * Computes growing retry delays and holds a stop flag that loops can sleep on. The delay state has
 * no lock, while the flag is read and written only under the mutex. A stop stays in force until
 * rearm(), so later waits return at once.
 */
#include "core/protocol/PollBackoff.h"

#include <algorithm>
#include <chrono>

PollBackoff::PollBackoff(int firstMs, int maxMs)
    : firstMs_(std::max(1, firstMs)), maxMs_(std::max(firstMs_, maxMs)), nextMs_(firstMs_) {}

int PollBackoff::nextDelayMs() {
    const int delay = nextMs_;
    // Testing against half the cap keeps the doubling from overflowing: with a cap of 30000, 16000
    // exceeds 15000, so 30000 follows.
    nextMs_ = nextMs_ > maxMs_ / 2 ? maxMs_ : nextMs_ * 2;
    return delay;
}

void PollBackoff::reset() { nextMs_ = firstMs_; }

void PollStopSignal::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

void PollStopSignal::rearm() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
}

bool PollStopSignal::stopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

bool PollStopSignal::waitFor(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)), [this] { return stopped_; });
}

bool PollStopSignal::waitFor(int ms, const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    // `done` runs with the mutex held, so it must not call this object's methods.
    cv_.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)), [this, &done] { return stopped_ || (done && done()); });
    return stopped_;
}

void PollStopSignal::notify() {
    // Taking the lock orders the caller's change before a waiter's next test.
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
}
