// The fourth-generation firmware-information fuzz target's kept inputs,
// replayed.
#include <gtest/gtest.h>

#include "fuzz/w8_fw_info_harness.h"
#include "tests/support/fuzz_replay.h"

TEST(W8FwInfoFuzz, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "w8_fw_info", w8_fw_info_fuzz::run), 2);
}
