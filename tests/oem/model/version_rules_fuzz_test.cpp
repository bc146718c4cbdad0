// The version rules fuzz target's kept inputs, replayed.
#include <gtest/gtest.h>

#include "fuzz/version_rules_harness.h"
#include "tests/support/fuzz_replay.h"

TEST(VersionRulesFuzz, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "version_rules", version_rules_fuzz::run), 3);
}
