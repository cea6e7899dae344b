// The long polls' failure pacing: 1 s doubling to 30 s, back to 1 s after a
// good answer.
#include <gtest/gtest.h>

#include <vector>

#include "core/protocol/PollBackoff.h"

TEST(PollBackoff, DoublesToTheCapAndResets) {
    PollBackoff b;
    std::vector<int> delays;
    for (int i = 0; i < 8; ++i)
        delays.push_back(b.nextDelayMs());
    EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    b.reset();
    EXPECT_EQ(b.nextDelayMs(), 1000);
}

TEST(PollBackoff, OddBoundsStayWithinLimits) {
    struct Case {
        int first, max;
        std::vector<int> delays;
    } cases[] = {
        {0, 0, {1, 1, 1}},         // never a zero pause: no busy loop
        {5, 3, {5, 5, 5}},         // a cap below the first delay is raised to it
        {700, 2000, {700, 1400, 2000}},
    };
    for (const Case& c : cases) {
        PollBackoff b(c.first, c.max);
        std::vector<int> got;
        for (size_t i = 0; i < c.delays.size(); ++i)
            got.push_back(b.nextDelayMs());
        EXPECT_EQ(got, c.delays) << c.first << "/" << c.max;
    }
}
