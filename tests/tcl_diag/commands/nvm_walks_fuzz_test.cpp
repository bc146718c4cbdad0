// The NVM walk and configuration-reader fuzz targets: their seeds reach
// the readers of both families (what they print names what the builders
// placed).
#include <gtest/gtest.h>

#include <string>

#include "fuzz/cfg_images_harness.h"
#include "fuzz/nvm_walks_harness.h"
#include "tests/support/engine_capture.h"
#include "tests/support/fuzz_seeds.h"

namespace {

struct Listing {
  const char* seed;
  const char* shows;
};

// Each seed of the target through run; the console of each holds its text.
void expect_seeds_show(const std::string& target, void (*run)(const uint8_t*, size_t),
                       const std::vector<Listing>& cases) {
  const auto seeds = testsupport::fuzz_seeds(target);
  for (const Listing& c : cases) {
    SCOPED_TRACE(c.seed);
    testsupport::EngineCapture capture;
    bool ran = false;
    for (const auto& s : seeds) {
      if (s.name != c.seed) continue;
      run(s.bytes.data(), s.bytes.size());
      ran = true;
    }
    ASSERT_TRUE(ran);
    EXPECT_NE(capture.console().find(c.shows), std::string::npos) << capture.console();
  }
}

TEST(NvmWalksFuzz, SeedsReachTheWalksOfBothFamilies) {
  expect_seeds_show("nvm_walks", nvm_walks_fuzz::run,
                    {{"w7_crc.bin", "      BOOTSTRAP  0x00000000  0x00000014"},
                     {"w7_dir.bin", "NCSI 1.0.6"},
                     {"w8_crc.bin", "   NVM_CFG1    0x00004000   0x00001090"},
                     {"w8_dir.bin", "PCI30 UBA 1.2.52"}});
}

TEST(CfgImagesFuzz, SeedsReachTheConfigurationReaders) {
  expect_seeds_show("cfg_images", cfg_images_fuzz::run,
                    {{"w8_summary.bin", "VPD (SN)              : SN0123456789"},
                     {"w8_show_rows.bin", "RDMA Enablement: "},
                     {"w8_meta_option.bin", "Link: 0x"},
                     {"w8_validate.bin", "Serial number validation"},
                     {"w7_show.bin", "MFW WOL Speed: 0"},
                     {"w7_option.bin", "REVID CTL: 0"}});
}

}  // namespace
