// The NVM-reader fuzz target's seeds (written from the builders when
// ORVN_WRITE_FUZZ_SEEDS names a folder) and its kept inputs, replayed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/family3410_nvm_harness.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/nvm3410_builder.h"
#include "velk_fixture.h"

namespace {

using namespace testsupport;

// Builds three inputs from two NVM layouts, identical except that one passes buffered as true to
// the boot code; the first and last seeds share the unbuffered one.
std::vector<std::pair<std::string, Bytes>> seeds() {
  RomSpec legacy;
  legacy.revision = 0x1203;
  legacy.struct_revision = 3;
  RomSpec efi;
  efi.code_type = 3;
  efi.machine = 0x8664;
  efi.revision = 0x3200;
  Bytes ib = boot_image("ISCSI 7.8.9", 0x100, 0x40);
  ib[12] = 0xDD, ib[13] = 0x86;
  auto images = [&](bool buffered) {
    Nvm3410Builder b(0x4000);
    b.boot_code(velktest::processor_image("BC 7.2.1", 0x80), 0x600, 0x08000000, buffered)
        .image(0, 0x10000000, 1, 0x800, rom_chain({legacy, efi}))
        .image(1, 0xD0000000, 1, 0x1000, ib)
        .image(2, 0xC0000000, 1, 0x1200, velktest::config_block(1))
        .image(3, 0xE0000000, 1, 0x1280, velktest::config_block(2))
        .image(4, 0x70000000, 0, 0x1300, Bytes{0, 0, 0, 0x15})
        .image(5, 0x40000001, 1, 0x1380, velktest::processor_image("KCF"));
    return b.seal().bytes();
  };
  // Puts one choice byte in front, so the NVM begins at offset 1 of the seed; choices 0 and 4 turn
  // the same NVM into two different inputs.
  auto with_choice = [](uint8_t choice, Bytes nvm) {
    nvm.insert(nvm.begin(), choice);
    return nvm;
  };
  return {
      {"chip3414_images", with_choice(0, images(false))},
      {"chip3410_buffered", with_choice(3, images(true))},
      {"function1_images", with_choice(4, images(false))},
  };
}

TEST(Family3410NvmFuzz, SeedsAndKeptInputsRunCleanly) {
  if (const char* dir = getenv("ORVN_WRITE_FUZZ_SEEDS")) {
    for (const auto& s : seeds()) {
      // The stream creates files but no folders, so the named folder must already exist.
      std::ofstream out(std::string(dir) + "/" + s.first, std::ios::binary);
      out.write(reinterpret_cast<const char*>(s.second.data()), static_cast<std::streamsize>(s.second.size()));
    }
  }
  // The order matters: function1_images must run last, because the version checks below read the
  // NVM it leaves behind.
  for (const auto& s : seeds()) family3410_fuzz::run(s.second.data(), s.second.size());
  // The harness reaches the readers: its port answers with the last seed's NVM.
  family3410_fuzz::Port& p = family3410_fuzz::port(1);
  platform::ScopedPlatform use(p.host);
  OV_FW_INFO_3410 info;
  memset(&info, 0, sizeof info);
  info.version = 9;
  // A copy, so that the chip id set next does not change the port's own record.
  ADAPTER_INFO r = p.record;
  r.chip_rev_id = 0x34140000;
  ASSERT_EQ(Get3410FwInfo(&r, &info), 0u);
  EXPECT_STREQ(info.bootcode_ver, "BC 7.2.1");
  // Comes from the revision 0x3200 of the EFI image in seeds(), not from the legacy image's
  // 0x1203.
  EXPECT_STREQ(info.efi_x64_ver, "v3.2.0");
  const int replayed = replay_kept_inputs(ORVN_SOURCE_DIR, "family3410_nvm", family3410_fuzz::run);
  // At least one kept input has to be found, so an empty or misplaced folder fails the test.
  EXPECT_GE(replayed, 1);
}

}  // namespace
