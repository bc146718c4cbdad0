// The record-reader fuzz target's seeds (written from the builders when
// ORVN_WRITE_FUZZ_SEEDS names a folder) and its kept inputs, replayed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/nvm3410_records_harness.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;

// Pairs each seed's file name with its bytes: one choice byte in front, then the file. The writing
// loop and the run loop both call this, so the seeds put on disk are those exercised here.
std::vector<std::pair<std::string, Bytes>> seeds() {
  const uint32_t uba = 0x61627500, ib = 0x62690000, ncsi = 0x6D63636E, ipmi_init = 0x69706900;
  auto with_choice = [](uint8_t choice, Bytes file) {
    file.insert(file.begin(), choice);
    return file;
  };
  Bytes chain = legacy_and_efi_chain();
  // The second record follows the first with no gap, so a reader finds it at the first one's
  // header size plus its byte count.
  Bytes multi = upgrade_record(2, uba, chain);
  const Bytes second = upgrade_record(2, ib, boot_image("v2.2.0"), 0x00010100);
  multi.insert(multi.end(), second.begin(), second.end());
  Bytes proc = sectioned_file({Bytes(64, 1), Bytes(32, 2)}, 0x08000000);
  return {
      {"uba_v2", with_choice(0, upgrade_record(2, uba, chain))},
      {"uba_plain", with_choice(1, chain)},
      {"two_records", with_choice(4, multi)},
      {"ib_v1", with_choice(0, upgrade_record(1, ib, boot_image("v7.1.0")))},
      {"ncsi_v2", with_choice(2, upgrade_record(2, ncsi, proc, 0x00040000))},
      {"ipmi_widened", with_choice(5, upgrade_record(2, ipmi_init, proc, 0x00020100))},
  };
}

TEST(Nvm3410RecordsFuzz, SeedsAndKeptInputsRunCleanly) {
  // The folder must exist already, since ofstream creates files but no directories.
  if (const char* dir = getenv("ORVN_WRITE_FUZZ_SEEDS")) {
    for (const auto& s : seeds()) {
      std::ofstream out(std::string(dir) + "/" + s.first, std::ios::binary);
      out.write(reinterpret_cast<const char*>(s.second.data()), static_cast<std::streamsize>(s.second.size()));
    }
  }
  // No result is compared here; a seed fails the test by crashing it.
  for (const auto& s : seeds()) nvm3410_fuzz::run(s.second.data(), s.second.size());
  const int replayed = replay_kept_inputs(ORVN_SOURCE_DIR, "nvm3410_records", nvm3410_fuzz::run);
  // At least one kept input must be found, so a wrong folder cannot pass as an empty replay.
  EXPECT_GE(replayed, 1);
}

}  // namespace
