#pragma once
// Pauses the queue it runs on: the tasks queued after it start no earlier
// than `ms` later (the spacing of a burst of requests to the service). The
// pause is AreaContext::pauseBurst, which the stop of the engine ends at
// once, so a queue being stopped never sits out a pause.
#include "core/state/AreaContext.h"
#include "mvutils/mt.h"

class MivuSleep : public mivu::mt::Message {
public:
    explicit MivuSleep(int ms = kDefaultMs) : ms_(ms) {}
    void Handle() override { AreaContext::pauseBurst(ms_); }
    int ms() const { return ms_; }

    static constexpr int kDefaultMs = 333;

private:
    int ms_;
};
