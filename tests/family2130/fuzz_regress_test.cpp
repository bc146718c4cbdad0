// Replays the inputs the NVRAM fuzz target once failed on
// (fuzz/regress/nvram2130/) on a simulated chip, and one builder image so
// the harness itself stays in use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/nvram2130_harness.h"
#include "lynt_fixture.h"
#include "tests/support/nvram2130_image.h"

namespace {

class NvramFuzzRegressions : public lynttest::LyntHost {
 protected:
  // The chip is begun once and reused, so an input replaces the NVRAM and the strap register but
  // inherits other chip state from the input before. The 16 zero bytes just keep begin() from
  // filling in its large default.
  void replay(const std::vector<uint8_t>& input) {
    // A failed assertion leaves only this helper. It must come first because the prefix bytes are
    // read without further checks.
    ASSERT_GE(input.size(), fuzz_2130::kPrefix);
    if (!chip_.adapter) {
      sim::lynt::ChipSetup s;
      s.nvm.assign(16, 0);
      begin(s);
    }
    nvm().assign(input.begin() + fuzz_2130::kPrefix, input.end());
    regs().set_reg32(0x7014, fuzz_2130::strap_of(input.data()));
    ADAPTER_INFO r = copy();
    r.chip_rev_id = fuzz_2130::chip_of(input[0]);
    r.nvram_type = 0;
    fuzz_2130::exercise(&r, input[1]);
  }
};

TEST_F(NvramFuzzRegressions, KeptInputsAndABuilderImage) {
  const std::filesystem::path dir = std::filesystem::path(ORVN_SOURCE_DIR) / "fuzz/regress/nvram2130";
  size_t n = 0;
  // Without the directory the test still runs, on the builder image alone.
  if (std::filesystem::exists(dir))
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
      SCOPED_TRACE(f.path().string());
      std::ifstream in(f.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Files too short for the prefix are skipped and not counted.
      if (bytes.size() >= fuzz_2130::kPrefix) replay(bytes), ++n;
    }
  nvram2130::Layout l;
  l.size = 0x2000;
  std::vector<uint8_t> input = {0, 10, 1, 0, 0, 0};
  const auto nvm_bytes = nvram2130::build(l);
  input.insert(input.end(), nvm_bytes.begin(), nvm_bytes.end());
  replay(input);
  // nvm() is what exercise() left behind, not the image that was put in.
  EXPECT_TRUE(nvram2130::validate(nvm(), 0x28C).empty()) << "the harness's write keeps it sound";
  RecordProperty("kept_inputs", static_cast<int>(n));
}

}  // namespace
