// The family 3410 upgrade-file readers over one input: the record walk,
// each record's header check, version rules and version text, and the
// fit check, against an in-memory NVM holding a boot agent, an iSCSI boot
// image, NC-SI and IPMI images. Shared by the fuzz target and the replay
// test.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nvm3410/layout.h"
#include "nvm3410/placement.h"
#include "nvm3410/records.h"
#include "engine/engine_callback.h"

namespace nvm3410_fuzz {

inline std::vector<uint8_t>& nvm() {
  static std::vector<uint8_t> bytes;
  return bytes;
}

inline void put_be(uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) nvm()[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint32_t get_be(uint32_t at) {
  return uint32_t(nvm()[at]) << 24 | uint32_t(nvm()[at + 1]) << 16 | uint32_t(nvm()[at + 2]) << 8 |
         nvm()[at + 3];
}

inline int env(Tcl_Interp* interp, const char* name, uint32_t* value) {
  const char* v = Tcl_GetVar2(interp, "::toe", name, TCL_GLOBAL_ONLY);
  if (!v) return 1;
  *value = static_cast<uint32_t>(strtoul(v, nullptr, 0));
  return 0;
}
inline uint32_t rd32(uint32_t, uint32_t off, uint32_t* v, bool) {
  if (uint64_t(off) + 4 > nvm().size()) return 4;
  *v = get_be(off);
  return 0;
}
inline uint32_t wr32(uint32_t, uint32_t off, uint32_t v, bool) {
  if (uint64_t(off) + 4 > nvm().size()) return 18;
  put_be(off, v);
  return 0;
}
inline uint32_t rdblk(uint32_t, uint32_t off, uint32_t n, uint32_t* w, bool) {
  if (uint64_t(off) + n > nvm().size()) return 4;
  for (uint32_t i = 0; i < (n + 3) / 4; ++i) w[i] = get_be(off + 4 * i);
  return 0;
}
inline uint32_t wrblk(uint32_t, uint32_t off, uint32_t n, uint32_t* w, bool) {
  if (uint64_t(off) + n > nvm().size()) return 18;
  for (uint32_t i = 0; i < (n + 3) / 4; ++i) put_be(off + 4 * i, w[i]);
  return 0;
}
inline void ignore_code(int) {}

inline void reset_nvm() {
  nvm().assign(0x10000, 0);
  // Boot agent, iSCSI boot image, NC-SI common and IPMI init images; the
  // words are what the readers look at (ROM header, version string, words).
  const uint32_t entries[][3] = {{0x10000000 | 0x01000000 | 0x800, 0x1000, 0},
                                 {0xD0000000 | 0x01000000 | 0x100, 0x2000, 0},
                                 {0x40000000 | 0x07000000 | 0x100, 0x3000, 0x08000000},
                                 {0x80000000 | 0x07000000 | 0x100, 0x4000, 0x08000000}};
  for (uint32_t i = 0; i < 4; ++i) {
    put_be(0x14 + 12 * i, entries[i][2]);
    put_be(0x18 + 12 * i, entries[i][0]);
    put_be(0x1C + 12 * i, entries[i][1]);
  }
  // One legacy ROM image, last, revision 1.2.3, 4 units long.
  put_be(0x1000, 0x0000AA55);
  put_be(0x1018, 0x0000001C);
  put_be(0x1000 + 0x1C + 16, 0x01230004);
  put_be(0x1000 + 0x1C + 20, 0x00008000);
  put_be(0x2004, 0x00000010);
  put_be(0x2010, 0x2E317600);  // "v1.2.3" as stored
  put_be(0x2014, 0x00332E32);
  put_be(0x301C, 0x01000600);
  put_be(0x401C, 0x01020300);
}

inline NVM_INTERFACE record(Tcl_Interp* interp) {
  NVM_INTERFACE rec{};
  rec.interp = interp;
  rec.env_get_int = env;
  rec.td_read_nv_mem32 = rd32;
  rec.td_write_nv_mem32 = wr32;
  rec.td_read_nv_mem_blk = rdblk;
  rec.td_write_nv_mem_blk = wrblk;
  rec.error_handler = ignore_code;
  return rec;
}

inline Tcl_Interp* interp_for(uint8_t board_choice) {
  static Tcl_Interp* interp = nullptr;
  if (!interp) interp = Tcl_CreateInterp();
  static const char* const boards[] = {"3410", "3412", "3414", "9999"};
  static const char* const phys[] = {"COPPER", "SERDES", "OTHER", "COPPER"};
  Tcl_SetVar2(interp, "::toe", "DEV", "0", TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "::toe", "NVM_SIZE", "65536", TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "::toe", "BOARD", boards[board_choice & 3], TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "::toe", "PHY_TYPE", phys[board_choice >> 2 & 3], TCL_GLOBAL_ONLY);
  Tcl_ResetResult(interp);
  return interp;
}

// The first byte picks board and medium; the rest is the upgrade file.
inline void run(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return;
  reset_nvm();
  const NVM_INTERFACE rec = record(interp_for(data[0]));
  const uint8_t* file = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  static const uint32_t exclude[] = {0x6C706269, 0x65706269, 0};
  uint64_t pos = 0;
  for (int n = 0; n < 64; ++n) {
    nvm3410::_image_header_t h;
    uint32_t header = 0;
    if (!nvm3410::read_image_header(file, length, pos, &h, &header)) break;
    if (h.version == 2) nvm3410::check_file_header(rec, &h, exclude);
    const uint8_t* image = file + pos + header;
    for (int row = 0; row < nvm3410::kImgRows; ++row) {
      if (nvm3410::img_table[row].tag != h.type) continue;
      nvm3410::toe_nvm_check_version(rec, row, image, h.byte_cnt);
      char text[nvm3410::kVerTextSize];
      nvm3410::fw_ver_string(rec, image, h.byte_cnt, 0, nvm3410::img_table[row].name, text);
      break;
    }
    pos += uint64_t(header) + h.byte_cnt;
  }
  uint32_t revisions[8];
  nvm3410::get_romimg_vers(rec, revisions, file, length, 0, nullptr, 0);
  int fits = 0;
  nvm3410::image_fit(rec, file, length, "-uba", exclude, &fits);
  nvm3410::image_fit(rec, file, length, "-ipmi", nullptr, &fits);
}

}  // namespace nvm3410_fuzz
