// The one cancellable wait: a stop ends every wait at once and stays until
// rearmed; a condition wait ends on wake() once its condition holds; the poll
// descriptor follows the stop and the rearm.
#include "mvutils/StopToken.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using mivu::mt::StopToken;
using Clock = std::chrono::steady_clock;

namespace {
// Runs `f` on another thread after a short delay.
std::thread later(std::function<void()> f) {
    return std::thread([f] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f();
    });
}
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}
} // namespace

TEST(StopToken, StopEndsAWaitAtOnceAndStaysUntilRearmed) {
    StopToken s;
    EXPECT_FALSE(s.waitFor(1)) << "no stop: the wait runs out";
    EXPECT_FALSE(s.waitFor(-5)) << "a negative time does not wait";
    const auto start = Clock::now();
    std::thread stopper = later([&] { s.stop(); });
    EXPECT_TRUE(s.waitFor(20000));
    stopper.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(s.stopRequested());
    EXPECT_TRUE(s.waitFor(20000)) << "a stop before the wait ends it at once";
    s.waitUntil([] { return false; }); // returns: the stop holds
    s.rearm();
    EXPECT_FALSE(s.stopRequested());
    EXPECT_FALSE(s.waitFor(1));
}

TEST(StopToken, ConditionWaitEndsOnWakeOrStop) {
    StopToken s;
    std::atomic<bool> ready{false};
    EXPECT_FALSE(s.waitFor(1, [&] { return ready.load(); }));

    const auto start = Clock::now();
    std::thread pusher = later([&] {
        ready = true;
        s.wake();
    });
    EXPECT_TRUE(s.waitFor(20000, [&] { return ready.load(); }));
    pusher.join();
    EXPECT_FALSE(s.stopRequested()) << "a wake is no stop";

    ready = false;
    std::thread stopper = later([&] { s.stop(); });
    s.waitUntil([&] { return ready.load(); });
    stopper.join();
    EXPECT_TRUE(s.stopRequested());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(StopToken, PollDescriptorIsReadableExactlyWhileStopped) {
    StopToken made_before, made_after;
    const int fd = made_before.pollFd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));
    made_before.stop();
    made_before.stop(); // twice: one rearm still clears it
    EXPECT_TRUE(readable(fd));
    made_before.rearm();
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(made_before.pollFd(), fd) << "one descriptor per token";

    made_after.stop();
    EXPECT_TRUE(readable(made_after.pollFd())) << "a stop before the descriptor was made";
}
