// One input through the nvm-cfg metadata parser and option accessor, the
// VPD text reader and the VPD block and image readers; shared by their
// libFuzzer targets and the unit test that replays the kept inputs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "formats/nvm_cfg_option.h"
#include "formats/nvm_cfg_parser.h"
#include "formats/vpd_block.h"
#include "formats/vpd_image.h"
#include "formats/vpd_text.h"

namespace text_fuzz {

// A private folder for the input files of this process.
// Its files are removed after each input, the folder at exit.
struct WorkDir {
  std::string path;
  WorkDir() {
    char tmpl[] = "/tmp/orvn-textfuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) abort();  // no input file may land anywhere else
    path = d;
  }
  ~WorkDir() { rmdir(path.c_str()); }
};

inline const std::string& work_dir() {
  static const WorkDir dir;
  return dir.path;
}

inline void walk(const VAL* v, int depth) {
  nvmcfg_size(v);
  nvmcfg_str(v);
  nvmcfg_int(v);
  array_get(v, 0);
  array_get(v, 1 << 20);
  if (depth > 3) return;
  for (VAL_NODE* n = nvmcfg_begin(v); n != nvmcfg_end(v); n = nvmcfg_it_next(n)) {
    const char* key = nvmcfg_it_get_key(n);
    if (key) nvmcfg_find(v, key);
    walk(nvmcfg_it_get(n), depth + 1);
  }
}

// The metadata text, then options 0 to 63 read and written on an image.
inline void run_nvmcfg(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  VAL* tree = nvmcfg_create(text.c_str());
  walk(tree, 0);
  nvmcfg_find_int(tree, 1);
  nvmcfg_delete(tree);

  std::vector<uint32_t> words(kNvmCfgImageWords, 0x5A5A5A5A);
  const uint32_t shape = size ? data[0] : 0;
  NvmCfgParser p;
  if (p.initialize(text.c_str(), words.data(), 1u + (shape & 3), shape & 4, (shape >> 3) & 3,
                   (shape >> 5) & 7) != 0) {
    return;
  }
  for (uint32_t id = 0; id < 64; ++id) {
    uint32_t v32 = 0, entity = 0;
    uint64_t v = 0;
    char name[32], desc[32];
    p.getOptionEntityType(id, entity);
    p.getOptionValue(id, v32);
    p.getOptionValueWithDesc(id, v, name, sizeof name, desc, sizeof desc);
    p.getOptionValueWithDesc(id, v, name, sizeof name, desc, sizeof desc, static_cast<int>(id % 5));
    uint64_t w = v ^ id;
    p.setOptionValue(id, w, (id & 1) != 0);
    p.setOptionValue(id, w, static_cast<int>(id % 3) - 1, static_cast<int>(id % 17) - 1);
  }
}

// The text file in both image forms, with and without overrides, and the
// image written back as text.
inline void run_vpd_text(const uint8_t* data, size_t size) {
  const std::string path = work_dir() + "/vpd.txt";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (int legacy = 0; legacy < 2; ++legacy) {
    uint32_t n = 0;
    uint8_t* img = tcl_al_read_vpd_text_file(path.c_str(), n, legacy ? "SER01" : nullptr,
                                             legacy ? nullptr : "value", "V4", legacy);
    if (!img) continue;
    const uint32_t image_size = legacy ? n : n + 4;
    _vpd_table_t t;
    std::string why;
    vpd_table_from_image(img, image_size, &t, why);
    // The writer takes an image with its trailing word, in NVM word order.
    std::vector<uint8_t> dump(img, img + image_size);
    dump.resize((dump.size() + 4 + 3) & ~size_t(3), 0);
    const std::string out = work_dir() + "/out.txt";
    unlink(out.c_str());
    tcl_al_write_vpd_text_file(out.c_str(), dump.data(), static_cast<uint32_t>(dump.size()));
    unlink(out.c_str());
    free(img);
  }
  unlink(path.c_str());
}

// The first 256 bytes as a block through both readers and the writer; the
// whole input as an image for the table reader and the keyword printer.
inline void run_vpd_block(const uint8_t* data, size_t size) {
  uint8_t block[kVpdBlockSize] = {};
  memcpy(block, data, size < sizeof block ? size : sizeof block);
  _vpd_info_t r;
  dg_get_vpd_info(&r, block, 1);
  get_vpd_info(&r, block, 1);
  uint8_t again[kVpdBlockSize];
  if (dg_set_vpd_info(&r, again)) {
    _vpd_info_t back;
    dg_get_vpd_info(&back, again, 0);
  }
  _vpd_table_t t;
  std::string why;
  if (vpd_table_from_image(data, size, &t, why) == 0) {
    const uint32_t s = size >= 2 ? (data[size - 1] | data[size - 2] << 8) & 0x3FF : 64;
    free(create_vpd_image(&t, s, 1));
    free(create_vpd_image_w8(&t, s, 1));
  }
  for (const char* kw : {"PN", "V1"}) dg_show_vpd_info(data, size, kw);
}

}  // namespace text_fuzz
