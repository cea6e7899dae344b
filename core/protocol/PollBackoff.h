#pragma once
// Pacing of the two long-poll loops after a failed poll. A poll that fails
// for another reason than the server's own time-out waits before the next
// one: 1 s, doubling with every failure in a row up to 30 s, and back to 1 s
// after a good answer. The loop waits on its stop token (mvutils/StopToken.h),
// so the wait ends at once when the loop is stopped.
#include <functional>

#include "mvutils/StopToken.h"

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

// A loop's timed wait as a replaceable function: waits up to `ms` on the
// loop's stop token, ended early once `done` (when given) holds; true to go
// on, false once a stop was requested. Loops whose schedule runs over hours
// take one, so a test can run the schedule on a clock of its own.
using LoopWait = std::function<bool(mivu::mt::StopToken& stop, long long ms, const std::function<bool()>& done)>;
inline bool waitOnStopSignal(mivu::mt::StopToken& stop, long long ms, const std::function<bool()>& done) {
    if (done)
        stop.waitFor(int(ms), done);
    else
        stop.waitFor(int(ms));
    return !stop.stopRequested();
}
