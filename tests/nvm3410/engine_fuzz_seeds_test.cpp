// The engine-reader fuzz target's seeds (written from the builders when
// ORVN_WRITE_FUZZ_SEEDS names a folder) and its kept inputs, replayed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/nvm3410_engine_harness.h"
#include "tests/support/engine_capture.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;

// Sealed NVMs with the images each reader looks for; the first byte picks
// the reader (low nibble) and the board (high nibble).
std::vector<std::pair<std::string, Bytes>> seeds() {
  Nvm3410Builder b(0x4000);
  b.boot_code(counting_image(0x80, 1), 0x600)
      .image(0, 0x10000000, 1, 0x800, legacy_and_efi_chain())
      .image(1, 0xD0000000, 1, 0x1000, boot_image("v7.1.0"))
      .image(2, 0xC0000000, 1, 0x1200, counting_image(1024, 2))
      .image(3, 0x10000001, 1, 0x1800, counting_image(1024, 3))
      .image(4, 0x70000000, 0, 0x1C00, counting_image(552, 4))
      .image(5, 0x40000001, 1, 0x2000, counting_image(64, 5));
  const Bytes nvm = b.seal().bytes();
  auto with_choice = [&nvm](uint8_t choice) {
    Bytes input = nvm;
    input.insert(input.begin(), choice);
    return input;
  };
  return {
      {"dir", with_choice(0x00)},        {"dir_uba", with_choice(0x01)},
      {"dir_delete", with_choice(0x42)}, {"crc", with_choice(0x03)},
      {"crc_fix", with_choice(0x14)},    {"crc_check", with_choice(0x05)},
      {"cfg_model", with_choice(0x06)},  {"ipmi", with_choice(0x07)},
      {"ipmi_fix", with_choice(0x08)},   {"room", with_choice(0x09)},
      {"keep_iscsi", with_choice(0x4A)}, {"keep_fcoe", with_choice(0x0B)},
      {"migrate", with_choice(0x8C)},
  };
}

TEST(Nvm3410EngineFuzz, SeedsAndKeptInputsRunCleanly) {
  if (const char* dir = getenv("ORVN_WRITE_FUZZ_SEEDS")) {
    for (const auto& s : seeds()) {
      std::ofstream out(std::string(dir) + "/" + s.first, std::ios::binary);
      out.write(reinterpret_cast<const char*>(s.second.data()), static_cast<std::streamsize>(s.second.size()));
    }
  }
  EngineCapture capture;
  for (const auto& s : seeds()) nvm3410_engine_fuzz::run(s.second.data(), s.second.size());
  // The seeds reach the readers: the directory listing names the images.
  const std::string text = capture.console();
  for (const char* name : {"UBA", "ISCSI_B", "ISB_CFG", "FEB_CFG", "IPMI_CFG", "KCF"})
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
  const int replayed = replay_kept_inputs(ORVN_SOURCE_DIR, "nvm3410_engine", nvm3410_engine_fuzz::run);
  EXPECT_GE(replayed, 1);
}

}  // namespace
