// The boot-configuration text fuzz target's kept inputs: the seeds are what
// the builders make (ORVN_WRITE_FUZZ_SEEDS=1 rewrites them), and every kept
// input replays cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/boot_cfg_text_harness.h"
#include "tests/support/boot_cfg_builder.h"
#include "tests/support/fuzz_replay.h"

namespace {

// Holds the fuzz target's kept inputs to what the builders produce and replays them through the
// harness. seeds() is the single source: one test compares its bytes with the files on disk, after
// rewriting them if asked to, and another replays the directory. The last test pins the text made
// from truncated images.
struct Seed {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<Seed> seeds() {
  using testsupport::big_endian_words;
  std::vector<uint8_t> short_iscsi = big_endian_words(testsupport::iscsi_image());
  // Keeps the 4-byte version word, the whole of block 0 (6144 bytes) and 100 bytes of what
  // follows, so the text code runs out of data inside a later block.
  short_iscsi.resize(4 + 6144 + 100);
  return {{"iscsi", big_endian_words(testsupport::iscsi_image())},
          {"fcoe", big_endian_words(testsupport::fcoe_image())},
          {"iscsi_short", short_iscsi}};
}

TEST(BootCfgTextFuzz, KeptSeedsAreWhatTheBuildersMake) {
  const std::string dir = std::string(ORVN_SOURCE_DIR) + "/fuzz/seeds/boot_cfg_text";
  if (getenv("ORVN_WRITE_FUZZ_SEEDS")) {
    mkdir(dir.c_str(), 0755);
    for (const Seed& s : seeds())
      std::ofstream(dir + "/" + s.name, std::ios::binary)
          .write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
  }
  for (const Seed& s : seeds()) {
    std::ifstream in(dir + "/" + s.name, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A missing file
    // reads as empty and so fails the comparison.
    const std::vector<uint8_t> kept((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, s.bytes) << s.name;
  }
}

TEST(BootCfgTextFuzz, KeptInputsReplayCleanly) {
  // At least the three seeds must be found, so an empty directory cannot pass.
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "boot_cfg_text",
                                            boot_cfg_text_fuzz::run),
            3);
}

TEST(BootCfgTextFuzz, AShortImageStopsAtItsEnd) {
  std::vector<uint8_t> image = testsupport::big_endian_words(testsupport::iscsi_image());
  image.resize(4 + 6144 - 1);  // block 0 does not fit whole
  EXPECT_EQ(iscsi_cfg_text(image.data(), uint32_t(image.size())),
            "\n\nISCSI_CFG version = 1.2\n");
  // Two bytes do not hold the version word, which then reads as 0.0.
  EXPECT_EQ(iscsi_cfg_text(image.data(), 2), "\n\nISCSI_CFG version = 0.0\n");
}

}  // namespace
