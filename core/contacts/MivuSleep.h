#pragma once
// Pauses the queue it runs on: the tasks queued after it start no earlier
// than `ms` later (the spacing of a burst of requests to the service).
#include <chrono>
#include <thread>

#include "mvutils/mt.h"

class MivuSleep : public mivu::mt::Message {
public:
    explicit MivuSleep(int ms = kDefaultMs) : ms_(ms) {}
    void Handle() override { std::this_thread::sleep_for(std::chrono::milliseconds(ms_)); }
    int ms() const { return ms_; }

    static constexpr int kDefaultMs = 333;

private:
    int ms_;
};
