// The phy node fuzz target's kept inputs, replayed.
#include <gtest/gtest.h>

#include "fuzz/w8_phy_harness.h"
#include "tests/support/fuzz_replay.h"

TEST(W8PhyFuzzRegress, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "w8_phy", w8_phy_fuzz::run), 4);
}
