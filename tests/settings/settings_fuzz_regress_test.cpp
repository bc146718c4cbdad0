// Replays the transceiver and iface fuzz targets' seeds (from the test
// builders) and the inputs they once crashed on (fuzz/regress/sfp/,
// fuzz/regress/iface/) through the same harness, so the sanitizer build
// keeps them fixed.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/settings_harness.h"
#include "tests/support/sfp_builder.h"

namespace {

std::vector<std::string> kept(const std::string& target) {
  std::vector<std::string> out;
  const std::string dir = std::string(ORVN_SOURCE_DIR) + "/fuzz/regress/" + target;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
    closedir(d);
  }
  return out;
}

void replay(const std::vector<std::string>& inputs, void (*run)(const uint8_t*, size_t)) {
  for (const std::string& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

TEST(SettingsFuzzRegress, TransceiverDecoderInputs) {
  std::vector<std::string> inputs = kept("sfp");
  for (const auto& p : {testsupport::Sfp10gSrWithDdm(), testsupport::Sfp28_25gSr(),
                        testsupport::Qsfp28_100gSr4()}) {
    const auto img = p.image();
    for (size_t cut : {size_t{1}, size_t{57}, size_t{256}, size_t{300}, img.size()})
      inputs.emplace_back(img.begin(), img.begin() + static_cast<long>(cut));
  }
  replay(inputs, settings_fuzz::run_sfp);
}

TEST(SettingsFuzzRegress, IfaceReaderInputs) {
  std::vector<std::string> inputs = kept("iface");
  for (const std::string& s : settings_fuzz::iface_seeds()) inputs.push_back(s);
  replay(inputs, settings_fuzz::run_iface);
  iscsi::InitISCSIEnv();  // back to this host's own facts
}

}  // namespace
