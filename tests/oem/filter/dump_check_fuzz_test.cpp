// The dump check fuzz target's kept inputs, replayed; the adapter's own
// NVM as a dump passes the check, so the fuzzer starts past every step.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/dump_check_harness.h"
#include "tests/support/fuzz_replay.h"

namespace {

int outcome_of(const std::string& seed) {
  std::ifstream in(std::string(ORVN_SOURCE_DIR) + "/fuzz/seeds/dump_check/" + seed, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return dump_check_fuzz::run_one(bytes.data(), bytes.size());
}

TEST(DumpCheckFuzz, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "dump_check", dump_check_fuzz::run), 4);
}

TEST(DumpCheckFuzz, TheOwnNvmSeedsPassTheWholeCheck) {
  EXPECT_EQ(outcome_of("own.bin"), 1);
  EXPECT_EQ(outcome_of("all_ids.bin"), 1);
  EXPECT_EQ(outcome_of("atmel.bin"), 1);
}

}  // namespace
