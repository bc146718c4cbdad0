// The PHY download fuzz target's seeds (written from the file builder when
// ORVN_WRITE_FUZZ_SEEDS names a folder) and its kept inputs, replayed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "family46020/phy_download.h"
#include "fuzz/phy46020_harness.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/phy_file_builder.h"

namespace {

using namespace testsupport;

// Each seed is one kind byte, 0 to 3, followed by a complete download file whose tag belongs to
// that kind, so replaying it starts from an accepted file instead of from a header refusal.
std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds() {
  auto with_kind = [](uint8_t kind, const char* tag, size_t n) {
    std::vector<uint8_t> f = phy_file({tag, 0x669955AA, 2, 0, phy_data(n)});
    f.insert(f.begin(), kind);
    return f;
  };
  // The sizes matter: 62 bytes end in a half-filled four-byte word (15 * 4 + 2), 400 is above the
  // 337 bytes that the SPI flash loader refuses as too short, and the serial ROM loader takes
  // nothing shorter than kTsxRomSize.
  return {
      {"mailbox_775x6", with_kind(0, "7753", 64)},
      {"mailbox_7752", with_kind(1, "7752", 62)},
      {"spi_flash", with_kind(2, "sfph", 400)},
      {"serial_rom", with_kind(3, "7741", family46020::kTsxRomSize)},
  };
}

TEST(Phy46020Fuzz, SeedsReachTheirLoaderAndKeptInputsRunCleanly) {
  if (const char* dir = getenv("ORVN_WRITE_FUZZ_SEEDS")) {
    for (const auto& s : seeds()) {
      std::ofstream out(std::string(dir) + "/" + s.first, std::ios::binary);
      out.write(reinterpret_cast<const char*>(s.second.data()), std::streamsize(s.second.size()));
    }
  }
  for (const auto& s : seeds()) {
    const phy46020_fuzz::Run r = phy46020_fuzz::run_one(s.second.data(), s.second.size());
    EXPECT_EQ(r.status, 0u) << s.first;
    EXPECT_EQ(r.phy->driver_requests.back(), family46020::kPhyRestoreMagic) << s.first;
  }
  EXPECT_GE(replay_kept_inputs(ORVN_SOURCE_DIR, "phy46020", phy46020_fuzz::run), 4);
}

}  // namespace
