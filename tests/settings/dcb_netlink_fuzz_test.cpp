// The DCB netlink fuzz target's kept inputs, replayed.
#include <gtest/gtest.h>

#include "fuzz/dcb_netlink_harness.h"
#include "tests/support/fuzz_replay.h"

TEST(DcbNetlinkFuzz, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "dcb_netlink", dcb_netlink_fuzz::run), 4);
}
