// Writes seed inputs for fuzz_nvram2130 from the tests' NVRAM image builder:
// directory NVRAMs (with an extended directory, with gaps), software and
// hardware self-boot images, each behind the chip and strap prefix.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/nvram2130_image.h"

namespace {

void write(const std::string& dir, const std::string& name, uint8_t chip, uint8_t version,
           const std::vector<uint8_t>& nvm) {
  std::vector<uint8_t> in = {chip, version, 0x01, 0x00, 0x00, 0x00};
  in.insert(in.end(), nvm.begin(), nvm.end());
  FILE* f = fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return;
  fwrite(in.data(), 1, in.size(), f);
  fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = argv[1];
  using nvram2130::Image;
  nvram2130::Layout l;
  l.size = 0x2000;
  l.primary = {Image{0, 0x400, std::vector<uint8_t>(256, 0x55)}, Image{6, 0x600, std::vector<uint8_t>(64, 7)},
               Image{8, 0x1800, std::vector<uint8_t>(16, 0)}};
  l.ext_offset = 0x800;
  l.extended = {Image{0x82, 0x900, std::vector<uint8_t>(32, 1)}, Image{0x88, 0xA00, std::vector<uint8_t>(64, 2)}};
  write(dir, "directory", 0, 10, nvram2130::build(l));
  nvram2130::Layout gaps;
  gaps.size = 0x1000;
  gaps.boot_start = 0x280;
  gaps.primary = {Image{9, 0x700, std::vector<uint8_t>(0x400, 3)}, Image{1, 0xF00, std::vector<uint8_t>(0x80, 4)}};
  write(dir, "gaps", 1, 11, nvram2130::build(gaps));
  nvram2130::SwImage sw;
  sw.flags = 0xB7;
  sw.var_block_word = 0x1C;
  sw.patch_words = {0x2010, 0x8};
  write(dir, "selfboot", 6, 11, nvram2130::sw_selfboot(sw));
  write(dir, "hwselfboot", 7, 11, nvram2130::hw_selfboot({0, 5u << 27, 0, 0x1234}));
  return 0;
}
