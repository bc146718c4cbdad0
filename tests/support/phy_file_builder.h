// PHY firmware files for the external PHY download: the 20-byte upgrade-file
// record header (little-endian words, the PHY tag in file order) and the data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct PhyFile {
  std::string tag = "7753";
  uint32_t magic = 0x669955AA;
  uint32_t format = 2;
  uint32_t image_info = 0x00010203;
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> phy_file(const PhyFile& f) {
  std::vector<uint8_t> out(20 + f.data.size(), 0);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
  };
  le32(0, f.magic);
  le32(4, f.format);
  memcpy(&out[8], f.tag.data(), f.tag.size() < 4 ? f.tag.size() : 4);
  le32(12, f.image_info);
  le32(16, uint32_t(f.data.size()));
  std::copy(f.data.begin(), f.data.end(), out.begin() + 20);
  return out;
}

// size bytes of a recognisable pattern, with the SFX7101 version text at
// 334-337 when the data is long enough.
inline std::vector<uint8_t> phy_data(size_t size, uint8_t seed = 0x31) {
  std::vector<uint8_t> d(size);
  for (size_t i = 0; i < size; ++i) d[i] = uint8_t(seed + i * 7 + (i >> 8));
  if (size >= 338) memcpy(&d[334], "R2.7", 4);
  return d;
}

}  // namespace testsupport
