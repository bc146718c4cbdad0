// Replays the kept inputs of the upgrade road's package-check fuzzer
// (fuzz/seeds/upgrade46020/, fuzz/regress/upgrade46020/) through its entry
// point, so the sanitizer build keeps them clean.
#include <gtest/gtest.h>

#include "fuzz/upgrade46020_harness.h"
#include "tests/support/fuzz_replay.h"

namespace {

TEST(Upgrade46020FuzzInputs, KeptInputsRunCleanly) {
  const int replayed = testsupport::replay_kept_inputs(
      ORVN_SOURCE_DIR, "upgrade46020", upgrade46020_fuzz::run);
  EXPECT_GT(replayed, 0);
}

}  // namespace
