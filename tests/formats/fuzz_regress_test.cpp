// Replays the inputs the fuzzers once crashed on (fuzz/regress/<target>/)
// through the same harness, so the sanitizer build keeps them fixed.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/platform.h"
#include "sim/host.h"

namespace {

std::vector<std::string> inputs(const std::string& target) {
  std::vector<std::string> files;
  const std::string dir = std::string(ORVN_SOURCE_DIR) + "/fuzz/regress/" + target;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void replay(const std::string& target, void (*run)(const uint8_t*, size_t)) {
  for (const auto& f : inputs(target)) {
    SCOPED_TRACE(f);
    std::string bytes = slurp(f);
    run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

TEST(FuzzRegressions, PackageInputs) {
  sim::Host host;
  host.add_dir("/var/tmp");
  platform::ScopedPlatform use(host);
  testing::internal::CaptureStdout();
  replay("package", fuzz_harness::run_package);
  testing::internal::GetCapturedStdout();
}

TEST(FuzzRegressions, PldmInputs) { replay("pldm", fuzz_harness::run_pldm); }

TEST(FuzzRegressions, EfiInputs) { replay("efi", fuzz_harness::run_efi); }

}  // namespace
