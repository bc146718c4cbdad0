// The recovery copy fuzz target's kept inputs, replayed; each seed reaches
// the answer it was built for, so the fuzzer starts from every way out of
// the loader.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/recovery_copy_harness.h"
#include "tests/support/fuzz_replay.h"

namespace {

recovery::State state_of(const std::string& seed) {
  std::ifstream in(std::string(ORVN_SOURCE_DIR) + "/fuzz/seeds/recovery_copy/" + seed,
                   std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << seed;
  return recovery_copy_fuzz::run_one(bytes.data(), bytes.size());
}

TEST(RecoveryCopyFuzz, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "recovery_copy",
                                            recovery_copy_fuzz::run),
            14);
}

TEST(RecoveryCopyFuzz, EachSeedReachesItsAnswer) {
  using recovery::State;
  const struct {
    const char* seed;
    State state;
  } cases[] = {
      {"whole.bin", State::whole},
      {"wrong_digest.bin", State::unusable},
      {"cut_at_line.bin", State::unusable},
      {"cut_in_line.bin", State::unusable},
      {"old_format.bin", State::unusable},
      {"size_past_64_bits.bin", State::unusable},
      {"size_negative.bin", State::unusable},
      {"size_of_other.bin", State::unusable},
      {"duplicated_line.bin", State::unusable},
      {"missing_line.bin", State::unusable},
      {"no_side.bin", State::unusable},
      {"no_copy.bin", State::absent},
      {"copy_folder.bin", State::unusable},
      {"side_link.bin", State::unusable},
  };
  for (const auto& c : cases) EXPECT_EQ(state_of(c.seed), c.state) << c.seed;
}

}  // namespace
