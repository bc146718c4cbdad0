// Replays the seeds and the kept inputs of the metadata, VPD text and VPD
// block fuzzers (fuzz/seeds/<target>/, fuzz/regress/<target>/) through the
// same harness, so the sanitizer build keeps them fixed.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/text_formats_harness.h"

namespace {

std::vector<std::string> inputs(const std::string& target) {
  std::vector<std::string> files;
  for (const char* kind : {"seeds", "regress"}) {
    const std::string dir = std::string(ORVN_SOURCE_DIR) + "/fuzz/" + kind + "/" + target;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
      }
      closedir(d);
    }
  }
  return files;
}

void replay(const std::string& target, void (*run)(const uint8_t*, size_t)) {
  const std::vector<std::string> files = inputs(target);
  EXPECT_FALSE(files.empty());
  testing::internal::CaptureStdout();
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  testing::internal::GetCapturedStdout();
}

TEST(TextFormatFuzzInputs, NvmCfgMetadata) { replay("nvmcfg", text_fuzz::run_nvmcfg); }
TEST(TextFormatFuzzInputs, VpdText) { replay("vpd_text", text_fuzz::run_vpd_text); }
TEST(TextFormatFuzzInputs, VpdBlock) { replay("vpd_block", text_fuzz::run_vpd_block); }

}  // namespace
