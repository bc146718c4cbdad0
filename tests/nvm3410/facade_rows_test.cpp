// The engine facade reaches the family 3410 functions: its rows answer from
// the NVM instead of the not-supported result.
#include <gtest/gtest.h>

#include <string>

#include "oem/engine/engine_facade.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;

TEST(Nvm3410Facade, RowsAnswerFromTheNvm) {
  EngineCapture cap;
  Nvm3410Rig rig(Nvm3410Builder(0x4000).image(2, 0x10000000, 1, 0x1000, Bytes(0x40, 0)).seal().bytes());
  IFwUpgVm2& f = gFwUpgVm2;
  uint32_t index = 0;
  EXPECT_EQ(f.nvm_find_dir_entry_internal(rig.rec(), 0x10000000, &index), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(f.util_hasPXE(rig.rec()), 1);
  EXPECT_EQ(f.util_hasOMX(rig.rec()), 0);
  EXPECT_EQ(f.util_hasNCSI(rig.rec()), 0);
  EXPECT_EQ(f.util_hasIPMI(rig.rec()), 0);
  std::string text(8192, 0);
  uint32_t length = 0;
  EXPECT_EQ(f.toe_nvm_what_cb(&text[0], nullptr, 0, &length), 0);
  EXPECT_GT(length, 3000u);

  FWUPG_CFG_DATA row{};
  row.flag = 0x4;
  row.value = 1;
  EXPECT_EQ(f.set_nvm_cfg(rig.rec(), reinterpret_cast<uint32_t*>(&row)), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0x214) >> 25 & 1, 1u);
  EXPECT_EQ(f.set_wol_cfg(rig.rec(), 0), 0);
  EXPECT_EQ(rig.resets, 2);
  row.value = 0;
  cap.clear();
  EXPECT_EQ(f.show_nvm_cfg(rig.rec(), reinterpret_cast<uint32_t*>(&row)), 0);
  EXPECT_EQ(cap.console().substr(0, 12), "uba/pxe: 1\n\n");
  EXPECT_EQ(g_uUpgRetCode, 0u);

  char version[256] = "stale";
  EXPECT_EQ(f.fw_ver_string(rig.rec(), nullptr, 0x1000, "USR_BLK", version), 0);
  EXPECT_STREQ(version, "");
  const std::string path = cap.write("f.bin", "abcd");
  uint8_t buf[4];
  uint32_t got = 0;
  EXPECT_EQ(f.read_bin_file(rig.rec(), path.c_str(), buf, 4, &got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(f.write_bin_file(rig.rec(), cap.path("g.bin").c_str(), buf, 4, &got), 0);
  EXPECT_EQ(cap.read("g.bin"), "abcd");
}

// An image handed to the facade is read only as far as its length: a
// version text lying past it is not found.
TEST(Nvm3410Facade, FwVerStringReadsNoFurtherThanTheImagesLength) {
  EngineCapture cap;
  Nvm3410Rig rig(Nvm3410Builder(0x4000).seal().bytes());
  Bytes image(256, 0);
  // The processor image's name window: 16 bytes at 92, as little-endian words.
  const char name[] = "OMX 9.9";
  for (size_t i = 0; i < 8; ++i) image[92 + (i & ~size_t(3)) + 3 - (i & 3)] = uint8_t(name[i]);
  char text[256] = "stale";
  IFwUpgVm2& f = gFwUpgVm2;
  EXPECT_EQ(f.fw_ver_string(rig.rec(), image.data(), 256, "OMX", text), 0);
  EXPECT_STREQ(text, "OMX 9.9");
  EXPECT_EQ(f.fw_ver_string(rig.rec(), image.data(), 64, "OMX", text), 0);
  EXPECT_STREQ(text, "");
}

}  // namespace
