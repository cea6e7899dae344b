// Replays the fuzz seeds and every input kept under fuzz/regressions/ through
// the same driver the fuzz target uses; each must run without a fault.
#include "core/receive/ReceiveFuzzDriver.h"

#include "support/Replay.h"

#include <gtest/gtest.h>

TEST(MsgRecvReplay, FuzzSeedsAndRegressions) {
    const int replayed =
        mivutest::replayFiles({"core/receive/fuzz/seeds", "core/receive/fuzz/regressions"}, receivefuzz::exercise);
    EXPECT_GE(replayed, 3); // the seeds at least
}
