#pragma once
// The one cancellable wait of the engine. Every loop that pauses (a poll's
// back-off, the spacing of requests, a periodic tick, a wait on a socket, a
// wait for a state that another thread changes) waits on a StopToken, and
// stop() ends every wait on it at once: the waits running now and every later
// one, until rearm() (a loop started again).
//
//   if (token.waitFor(backoffMs)) return;           // stopped meanwhile
//   token.waitUntil([&] { return haveWork(); });     // work or stop, no limit
//   poll({socket, token.pollFd()}, ...)               // a socket or the stop
//
// A condition waited on (`done`) is tested under the token's lock: whoever
// changes what it reads calls wake() afterwards (outside its own lock), as a
// push wakes an idle queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mivu {
namespace mt {

class StopToken {
public:
    StopToken() = default;
    ~StopToken();
    StopToken(const StopToken&) = delete;
    StopToken& operator=(const StopToken&) = delete;

    // Ends every wait, running or later, until rearm().
    void stop();
    // Clears the request.
    void rearm();
    bool stopRequested() const { return stopped_.load(std::memory_order_acquire); }

    // Waits up to `ms` (a negative time waits not at all); true when a stop
    // was requested, before or during the wait.
    bool waitFor(int ms) {
        return waitFor(ms, [] { return false; });
    }
    // Waits up to `ms` (negative: not at all) until `done()` holds or a stop is
    // requested; false only when the time ran out.
    template <class Done>
    bool waitFor(int ms, Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                            [&] { return stopRequested() || done(); });
    }
    // Waits without a time limit until `done()` holds or a stop is requested.
    template <class Done>
    void waitUntil(Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stopRequested() || done(); });
    }
    // Makes the running waits test their condition again.
    void wake();

    // A descriptor that is readable while a stop is requested, for a wait on
    // sockets with poll(2); made on first use, owned by the token. -1 when the
    // system refuses one (poll(2) skips it: only the time-out ends the wait).
    int pollFd();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> stopped_{false};
    int fd_ = -1;
};

} // namespace mt
} // namespace mivu
