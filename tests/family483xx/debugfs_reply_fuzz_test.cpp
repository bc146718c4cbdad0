// The debugfs reply fuzz target's kept inputs, replayed.
#include <gtest/gtest.h>

#include "fuzz/debugfs_reply_harness.h"
#include "tests/support/fuzz_replay.h"

TEST(DebugfsReplyFuzz, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "debugfs_reply", debugfs_reply_fuzz::run), 5);
}
