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

recovery_copy_fuzz::Outcome outcome_of(const std::string& seed) {
  std::ifstream in(std::string(ORVN_SOURCE_DIR) + "/fuzz/seeds/recovery_copy/" + seed,
                   std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << seed;
  return recovery_copy_fuzz::run_both(bytes.data(), bytes.size());
}

TEST(RecoveryCopyFuzz, KeptInputsReplayCleanly) {
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "recovery_copy",
                                            recovery_copy_fuzz::run),
            18);
}

// Each seed's load, and what the search for the seeds' adapter makes of
// it: the adapter's copy (whatever its name), a copy refused (the
// adapter's location with other ids, or anything at the run's own name it
// cannot trust), a side file left alone, or nothing of this adapter.
TEST(RecoveryCopyFuzz, EachSeedReachesItsAnswer) {
  using recovery::State;
  enum Found { mine, refused, leftover, none };
  const struct {
    const char* seed;
    State state;
    Found found;
  } cases[] = {
      {"whole.bin", State::whole, mine},
      {"wrong_digest.bin", State::unusable, mine},
      {"cut_at_line.bin", State::unusable, refused},
      {"cut_in_line.bin", State::unusable, refused},
      {"old_format.bin", State::unusable, refused},
      {"size_past_64_bits.bin", State::unusable, refused},
      {"size_negative.bin", State::unusable, refused},
      {"size_of_other.bin", State::unusable, mine},
      {"duplicated_line.bin", State::unusable, refused},
      {"missing_line.bin", State::unusable, refused},
      {"no_side.bin", State::unusable, refused},
      {"no_copy.bin", State::absent, leftover},
      {"copy_folder.bin", State::unusable, mine},
      {"side_link.bin", State::unusable, refused},
      {"elsewhere.bin", State::whole, mine},
      {"other_ids_here.bin", State::whole, refused},
      {"other_adapter_elsewhere.bin", State::whole, none},
      {"moved_here.bin", State::whole, mine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const recovery_copy_fuzz::Outcome o = outcome_of(c.seed);
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.found.mine.size(), c.found == mine ? 1u : 0u);
    EXPECT_EQ(o.found.refused.size(), c.found == refused ? 1u : 0u);
    EXPECT_EQ(o.found.leftovers.size(), c.found == leftover ? 1u : 0u);
  }
}

}  // namespace
