// Replays every fuzz target's seeds (fuzz/seeds/<target>/) and the inputs
// it once crashed on (fuzz/regress/<target>/) through the same harness, so
// the sanitizer build keeps them fixed; a target without inputs fails. The
// seeds made by the test builders must be those kept in the tree.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/catalogue_harness.h"
#include "fuzz/cfg_images_harness.h"
#include "fuzz/discovery_file_harness.h"
#include "fuzz/harness.h"
#include "fuzz/image_format_harness.h"
#include "fuzz/nvm_walks_harness.h"
#include "fuzz/pad_strip_harness.h"
#include "fuzz/host_formats_harness.h"
#include "fuzz/text_formats_harness.h"
#include "fuzz/w8_cfg_harness.h"
#include "fuzz/w7_upgrade_harness.h"
#include "fuzz/w8_images_harness.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/fuzz_seeds.h"
#include "tests/support/package_builder.h"

namespace {

// Paths start at ORVN_SOURCE_DIR rather than the working directory: folder("seeds", "efi") gives
// <source>/fuzz/seeds/efi.
std::string folder(const char* kind, const std::string& target) {
  return std::string(ORVN_SOURCE_DIR) + "/fuzz/" + kind + "/" + target;
}

// File name to path, the hidden ones left out.
std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  // A directory that cannot be opened gives an empty map, so a target with no regress folder
  // simply adds nothing. The map sorts by name, which keeps the replay order independent of
  // readdir.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files[e->d_name] = dir + "/" + e->d_name;
    closedir(d);
  }
  return files;
}

std::string slurp(const std::string& path) {
  // Binary mode keeps the bytes exact. A file that cannot be opened comes back as an empty string,
  // not as an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Target {
  const char* name;
  void (*run)(const uint8_t*, size_t);
  bool simulated_host;  // files under /var/tmp and the host's own paths
};

// Each name serves as the folder name under fuzz/seeds and fuzz/regress and also as the gtest
// parameter name, so it must be unique and hold only letters, digits and underscores.
const Target kTargets[] = {
    {"package", fuzz_harness::run_package, true},
    {"pldm", fuzz_harness::run_pldm, false},
    {"efi", fuzz_harness::run_efi, false},
    {"nvmcfg", text_fuzz::run_nvmcfg, false},
    {"vpd_text", text_fuzz::run_vpd_text, false},
    {"vpd_block", text_fuzz::run_vpd_block, false},
    {"asf_image", host_fuzz::run_asf_image, false},
    {"asf_scan", host_fuzz::run_asf_scan, false},
    {"reg_dump", host_fuzz::run_reg_dump, false},
    {"hw_set", host_fuzz::run_hw_set, false},
    {"module_list", host_fuzz::run_module_list, false},
    {"dhcp_lease", host_fuzz::run_dhcp_lease, true},
    {"pci_ids", host_fuzz::run_pci_ids, true},
    {"w8_images", w8fuzz::run, false},
    {"w8_cfg", w8cfgfuzz::run, false},
    {"catalogue", catalogue_fuzz::run_catalogue, false},
    {"image_format", image_fuzz::run_image_format, false},
    {"pad_strip", pad_strip_fuzz::run, false},
    {"discovery_file", discovery_file_fuzz::run_discovery_file, false},
    {"w7_upgrade", w7upgradefuzz::run, false},
    {"nvm_walks", nvm_walks_fuzz::run, false},
    {"cfg_images", cfg_images_fuzz::run, false},
};

class FuzzInputs : public testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, ReplayWithoutFault) {
  const Target& t = GetParam();
  std::vector<std::string> inputs;
  for (const char* kind : {"seeds", "regress"})
    for (const auto& f : files_in(folder(kind, t.name))) inputs.push_back(f.second);
  // Seeds and regress inputs are counted together, so either folder alone is enough to pass.
  ASSERT_FALSE(inputs.empty()) << "no inputs in " << folder("seeds", t.name);
  sim::Host host;
  host.add_dir("/var/tmp");
  // Declared after host, so the simulated platform is uninstalled before the host it refers to is
  // destroyed. It stays null for targets that need no host.
  std::unique_ptr<platform::ScopedPlatform> use;
  if (t.simulated_host) use.reset(new platform::ScopedPlatform(host));
  testing::internal::CaptureStdout();
  for (const std::string& f : inputs) {
    SCOPED_TRACE(f);
    const std::string bytes = slurp(f);
    // Nothing is compared afterwards: an input passes when the harness returns without a crash or
    // a sanitizer report.
    t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& p) {
                           return std::string(p.param.name);
                         });

// ORVN_WRITE_FUZZ_SEEDS=1 rewrites the kept seeds from the builders first.
TEST(FuzzSeeds, KeptSeedsAreWhatTheBuildersMake) {
  // Only the presence of the variable counts, so even ORVN_WRITE_FUZZ_SEEDS=0 turns rewriting on.
  const bool rewrite = getenv("ORVN_WRITE_FUZZ_SEEDS") != nullptr;
  for (const std::string& target : testsupport::built_seed_targets()) {
    SCOPED_TRACE(target);
    const std::string dir = folder("seeds", target);
    const std::vector<testsupport::FuzzSeed> seeds = testsupport::fuzz_seeds(target);
    if (rewrite) {
      mkdir(dir.c_str(), 0755);
      // Old files go first, since a seed that was renamed or dropped would otherwise stay behind
      // and break the count below. Hidden files are not touched.
      for (const auto& f : files_in(dir)) unlink(f.second.c_str());
      for (const auto& s : seeds) testsupport::write_bytes(dir + "/" + s.name, s.bytes);
    }
    // Listed after any rewrite, so a rewriting run also checks what it has just written.
    const std::map<std::string, std::string> kept = files_in(dir);
    // Equal counts together with every built name being found mean that no stray file is kept.
    ASSERT_EQ(kept.size(), seeds.size());
    for (const auto& s : seeds) {
      SCOPED_TRACE(s.name);
      // This has to be an ASSERT, because kept.at() below throws on a missing name.
      ASSERT_EQ(kept.count(s.name), 1u);
      EXPECT_EQ(slurp(kept.at(s.name)), std::string(s.bytes.begin(), s.bytes.end()));
    }
  }
}

}  // namespace
