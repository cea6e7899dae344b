#pragma once
// Pacing of the two long-poll loops after a failed poll. A poll that fails
// for another reason than the server's own time-out waits before the next
// one: 1 s, doubling with every failure in a row up to 30 s, and back to 1 s
// after a good answer. The wait ends at once when the loop is stopped.
#include <condition_variable>
#include <functional>
#include <mutex>

class PollBackoff {
public:
    static constexpr int kFirstDelayMs = 1000;
    static constexpr int kMaxDelayMs = 30000;

    explicit PollBackoff(int firstMs = kFirstDelayMs, int maxMs = kMaxDelayMs);

    // The delay for one more failure in a row: first, then doubled, capped.
    int nextDelayMs();
    // A good answer: the next failure waits the first delay again.
    void reset();

private:
    int firstMs_;
    int maxMs_;
    int nextMs_;
};

// A stop request a loop can wait on: stop() wakes every wait at once.
class PollStopSignal {
public:
    void stop();
    // Clears the request (a loop started again).
    void rearm();
    bool stopRequested() const;
    // Waits up to `ms`; true when a stop was requested (before or during).
    bool waitFor(int ms);
    // The same, also ended early once `done` holds: it is tested at the start
    // and whenever notify() wakes the wait (the code that changes what `done`
    // reads calls notify() after the change).
    bool waitFor(int ms, const std::function<bool()>& done);
    void notify();

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

// A loop's timed wait as a replaceable function: waits up to `ms` on the
// loop's stop signal, ended early once `done` (when given) holds; true to go
// on, false once a stop was requested. Loops whose schedule runs over hours
// take one, so a test can run the schedule on a clock of its own.
using LoopWait = std::function<bool(PollStopSignal& stop, long long ms, const std::function<bool()>& done)>;
inline bool waitOnStopSignal(PollStopSignal& stop, long long ms, const std::function<bool()>& done) {
    return !stop.waitFor(int(ms), done);
}
