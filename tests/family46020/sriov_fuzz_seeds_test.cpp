// The SR-IOV capability reader's fuzz seeds (written from the simulated
// lspci output when ORVN_WRITE_FUZZ_SEEDS names a folder) and its kept
// inputs, replayed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/sriov46020_harness.h"
#include "sim/family46020/sriov_host.h"
#include "tests/support/fuzz_replay.h"

namespace {

TEST(Sriov46020Fuzz, SeedsParseAndKeptInputsRunCleanly) {
  const std::pair<std::string, std::string> seeds[] = {
      {"capability", sim::family46020::lspci_sriov_text("0000:03:00.0", 64, 8)},
      {"other_domain", sim::family46020::lspci_sriov_text("0001:81:00.1", 16, 0)},
      {"two_fields", "\t\tInitial VFs: 16, Total VFs: 16\n"},
  };
  for (const auto& s : seeds) {
    if (const char* dir = getenv("ORVN_WRITE_FUZZ_SEEDS")) std::ofstream(std::string(dir) + "/" + s.first) << s.second;
    EXPECT_TRUE(sriov46020_fuzz::run(reinterpret_cast<const uint8_t*>(s.second.data()), s.second.size()))
        << s.first;
  }
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "sriov46020",
                                            [](const uint8_t* d, size_t n) { sriov46020_fuzz::run(d, n); }),
            3);
}

}  // namespace
