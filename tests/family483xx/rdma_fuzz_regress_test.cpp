// The RDMA reader fuzz target's kept inputs, replayed.
#include <gtest/gtest.h>

#include "fuzz/w8_rdma_harness.h"
#include "tests/support/fuzz_replay.h"

TEST(W8RdmaFuzzRegress, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "w8_rdma", w8_rdma_fuzz::run), 2);
}
