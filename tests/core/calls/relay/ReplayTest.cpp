// Replays the relay fuzz target's seeds and every input kept under
// fuzz/regressions/ through the same driver; each must run without a fault.
#include <gtest/gtest.h>

#include "RelayFuzzDriver.h"
#include "support/Replay.h"

TEST(RelayFuzzReplay, SeedsAndRegressions) {
    const int replayed = mivutest::replayFiles(
        {"core/calls/relay/fuzz/seeds", "core/calls/relay/fuzz/regressions"}, relayfuzz::exercise);
    EXPECT_GE(replayed, 4); // the seeds at least
}
