// The fourth-generation configuration readers over untrusted bytes: the
// metadata-driven merge (offsets, sizes and element sizes from the META
// text) and the VPD keyword table. Input: a selector byte, a 16-bit
// little-endian image length, that many image bytes (padded to a whole
// configuration image), then the metadata text or the VPD image. Shared by
// the fuzz target and the regression replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/vpd_image.h"
#include "tcl_diag/diag/cfg483xx/cfg_merge.h"

namespace w8cfgfuzz {

inline void run(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 20)) return;
  const uint8_t selector = data[0];
  const size_t image_length = std::min<size_t>(data[1] | (size_t{data[2]} << 8), size - 3);
  std::vector<uint8_t> image(4240, 0);
  std::copy(data + 3, data + 3 + std::min<size_t>(image_length, 4240), image.begin());
  const uint8_t* rest = data + 3 + image_length;
  const size_t rest_length = size - 3 - image_length;
  if (selector & 1) {
    _vpd_table_t table;
    std::string why;
    vpd_table_from_image(rest, rest_length, &table, why);
    return;
  }
  const std::string meta(reinterpret_cast<const char*>(rest), rest_length);
  // The board images differ from the incoming one so that every rule runs.
  std::vector<uint8_t> live = image, factory = image;
  for (size_t i = 0; i < live.size(); i += 7) live[i] ^= 0x5A;
  for (size_t i = 0; i < factory.size(); i += 11) factory[i] ^= 0xA5;
  std::vector<uint8_t> out_cfg(4240), out_default(4240);
  uint32_t cfg_length = 0, default_length = 0;
  nvmcfg_update_cfg(nullptr, factory.data(), 4240, live.data(), 4240, meta.c_str(),
                    uint32_t(meta.size()), image.data(), 4240, meta.c_str(), uint32_t(meta.size()),
                    out_cfg.data(), &cfg_length, out_default.data(), &default_length);
}

}  // namespace w8cfgfuzz
