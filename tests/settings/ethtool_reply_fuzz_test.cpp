// The ethtool reply fuzz target's kept inputs, replayed.
#include <gtest/gtest.h>

#include "fuzz/ethtool_reply_harness.h"
#include "tests/support/fuzz_replay.h"

TEST(EthtoolReplyFuzz, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "ethtool_reply", ethtool_reply_fuzz::run), 8);
}
