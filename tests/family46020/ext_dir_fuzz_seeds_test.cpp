// The extended-directory programming fuzz target's seeds (written from the
// NVM builder when ORVN_WRITE_FUZZ_SEEDS names a folder) and its kept
// inputs, replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/extdir46020_harness.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/nvm46020_builder.h"

namespace {

using testsupport::NvmBytes;

// Without with_ext no extended image is added, which gives the no_ext_dir seed an NVM where
// programming has no existing extended entries to work from.
NvmBytes layout(bool with_ext) {
  testsupport::Nvm46020Builder b(testsupport::NvmGen::W7, extdir46020_fuzz::kNvmSize);
  b.set_bc1(testsupport::nvm_payload(256, "BC1 7.10.4"));
  if (with_ext) {
    b.add_ext_image(0xA0000001, 0x01000000, testsupport::nvm_payload(64, "", 0, 3));
    b.add_ext_image(0x10000001, 0x01000000, testsupport::nvm_payload(96, "", 0, 4));
  }
  return b.build();
}

// The image as callers hand it in: with its trailing checksum word.
NvmBytes input(uint8_t type_index, NvmBytes image, const NvmBytes& nvm) {
  // Makes room for the checksum word, which sealing over the full length then fills in.
  image.resize(image.size() + 4);
  testsupport::nvm_seal(image, 0, uint32_t(image.size()));
  // Layout: type index, image length in two bytes with the low one first, the image, then the NVM.
  // A 600-byte payload becomes 604 bytes with its checksum, 0x025C, stored as 0x5C, 0x02. The
  // image must stay below 65536 bytes to fit.
  NvmBytes in(3 + image.size() + nvm.size());
  in[0] = type_index, in[1] = uint8_t(image.size()), in[2] = uint8_t(image.size() >> 8);
  std::copy(image.begin(), image.end(), in.begin() + 3);
  std::copy(nvm.begin(), nvm.end(), in.begin() + 3 + long(image.size()));
  return in;
}

// A boot agent of two 512-byte images carrying the builder's port ids.
NvmBytes boot_agent() {
  NvmBytes rom(1024, 0);
  for (int i = 0; i < 2; ++i) {
    uint8_t* p = rom.data() + 512 * i;
    // Standard PCI option ROM header: the signature, the length in units of 512 bytes, and at 0x18
    // the offset of the PCI data structure.
    p[0] = 0x55, p[1] = 0xAA, p[2] = 1, p[0x18] = 0x40;
    p[0x44] = 0x5B, p[0x45] = 0x1F, p[0x46] = 0xB0, p[0x47] = 0x46, p[0x50] = 1;
    // Bit 7 marks the last image, so only the second one carries it.
    p[0x55] = i == 1 ? 0x80 : 0;
  }
  return rom;
}

// vpd_longer brings 600 payload bytes, while the largest extended image in layout() has 96.
std::vector<std::pair<std::string, NvmBytes>> seeds() {
  return {
      {"vpd_longer", input(0, testsupport::nvm_payload(600, "", 0, 9), layout(true))},
      {"fcoe_set", input(1, testsupport::nvm_payload(96, "", 0, 8), layout(true))},
      {"boot_agent", input(2, boot_agent(), layout(true))},
      {"no_ext_dir", input(4, testsupport::nvm_payload(128, "", 0, 7), layout(false))},
  };
}

TEST(ExtDir46020Fuzz, SeedsProgramASoundNvmAndKeptInputsRunCleanly) {
  if (const char* dir = getenv("ORVN_WRITE_FUZZ_SEEDS")) {
    for (const auto& s : seeds()) {
      std::ofstream out(std::string(dir) + "/" + s.first, std::ios::binary);
      out.write(reinterpret_cast<const char*>(s.second.data()), std::streamsize(s.second.size()));
    }
  }
  for (const auto& s : seeds()) {
    // run_one() hands back the status and the resulting NVM, so seeds must succeed and leave a
    // sound NVM; kept inputs only have to run through.
    const extdir46020_fuzz::Run r = extdir46020_fuzz::run_one(s.second.data(), s.second.size());
    EXPECT_EQ(r.status, 0u) << s.first;
    const auto faults = testsupport::validate_nvm46020(r.nvm, testsupport::NvmGen::W7);
    EXPECT_TRUE(faults.empty()) << s.first << ": " << (faults.empty() ? "" : faults[0]);
  }
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "extdir46020", extdir46020_fuzz::run), 4);
}

}  // namespace
