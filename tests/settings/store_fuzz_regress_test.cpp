// Replays the store fuzz target's seeds and kept crashers through its checks.
#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/store_harness.h"

namespace {

TEST(StoreFuzzRegress, KeptInputsPassTheFuzzChecks) {
  int replayed = 0;
  for (const char* kind : {"seeds", "regress"}) {
    const std::string dir = std::string(ORVN_SOURCE_DIR) + "/fuzz/" + kind + "/store";
    DIR* d = opendir(dir.c_str());
    // A missing folder is passed over, which is why the count at the end must reach 3: without it
    // the test would pass having replayed nothing.
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      // Leaves out "." and ".." along with hidden files.
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      SCOPED_TRACE(e->d_name);
      fuzz_harness::CheckStoreText(s.str());
      ++replayed;
    }
    closedir(d);
  }
  EXPECT_GE(replayed, 3);
}

}  // namespace
