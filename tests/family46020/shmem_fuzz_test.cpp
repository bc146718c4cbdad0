// The shared-memory fuzz target's kept inputs, replayed.
#include <gtest/gtest.h>

#include "fuzz/shmem_harness.h"
#include "tests/support/fuzz_replay.h"

TEST(ShmemFuzz, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "shmem", shmem_fuzz::run), 18);
}
