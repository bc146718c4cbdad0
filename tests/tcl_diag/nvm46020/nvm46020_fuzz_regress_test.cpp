// Replays the inputs the 10G line engine fuzzer once crashed on
// (fuzz/regress/nvm46020/) through the fuzz target's own entry point.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_nvm46020.cpp"
#include "oem/engine/engine_facade.h"

namespace {

TEST(Nvm46020FuzzRegress, KeptInputsRunCleanly) {
  const std::string dir = std::string(ORVN_SOURCE_DIR) + "/fuzz/regress/nvm46020";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int replayed = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << e->d_name;
    ++replayed;
  }
  closedir(d);
  EXPECT_GT(replayed, 0);
}

// The first kept input: an extended directory named at an offset that is
// not a whole word. It is refused before anything is read into a buffer.
TEST(Nvm46020FuzzRegress, AnUnalignedExtendedDirectoryIsRefused) {
  std::vector<uint8_t> nvm(4096, 0);
  nvm46020::put_be32(nvm.data() + 20 + 12 * 15 + 4, 0xE100030C);
  nvm46020::put_be32(nvm.data() + 20 + 12 * 15 + 8, 1002);
  sim::MemoryNvmRecord::nvm() = nvm;
  Tcl_SetVar2(interp(), "::toe", "NVM_SIZE", "4096", TCL_GLOBAL_ONLY);
  NVM_INTERFACE rec = record(0x46B0);
  IVm2NvmMgr guard(&rec);
  uint32_t present = 1, start = 0, cnt = 0;
  int32_t index = 0;
  EXPECT_EQ(common_nvm_nvm_find_image_in_extended_dir(&present, 0xA0000001, &start, &cnt, &index),
            -1);
}

}  // namespace
