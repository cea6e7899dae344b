#include "core/protocol/PollBackoff.h"

#include <algorithm>

PollBackoff::PollBackoff(int firstMs, int maxMs)
    : firstMs_(std::max(1, firstMs)), maxMs_(std::max(firstMs_, maxMs)), nextMs_(firstMs_) {}

int PollBackoff::nextDelayMs() {
    const int delay = nextMs_;
    nextMs_ = nextMs_ > maxMs_ / 2 ? maxMs_ : nextMs_ * 2;
    return delay;
}

void PollBackoff::reset() { nextMs_ = firstMs_; }
