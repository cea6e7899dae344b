#pragma once
// Pauses the queue it runs on: the tasks queued after it start no earlier
// than `ms` later (the spacing of a burst of requests to the service). The
// pause is a wait on the engine's pause token, which the stop of the engine
// ends at once, so a queue being stopped never sits out a pause.
#include "mvutils/StopToken.h"
#include "mvutils/mt.h"

class MivuSleep : public mivu::mt::Message {
public:
    explicit MivuSleep(int ms = kDefaultMs) : ms_(ms) {}
    void Handle() override { pause(ms_); }
    int ms() const { return ms_; }

    static constexpr int kDefaultMs = 333;

    // Waits up to `ms`; false when the engine is stopping (now or meanwhile).
    static bool pause(int ms) { return !signal().waitFor(ms); }
    // Ends every pause, running or later, until `allowPauses`.
    static void endPauses() { signal().stop(); }
    static void allowPauses() { signal().rearm(); }

private:
    static mivu::mt::StopToken& signal() {
        static mivu::mt::StopToken s;
        return s;
    }
    int ms_;
};
