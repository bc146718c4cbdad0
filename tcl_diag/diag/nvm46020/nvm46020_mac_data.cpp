/*
 * Settles the MAC address fields of the NPAR and NIV blocks once an NVM image has been written.
 * The handle functions read the block now in NVM, copy the old address fields into it or let
 * derive compute them from the port hardware sections, and write it back; without force, the NIV
 * side restores or removes whole images instead. They must run after the image write, as block and
 * port addresses come from NVM, with the old blocks read before it.
 */
#include "tcl_diag/diag/nvm46020/nvm46020_mac_data.h"

#include <cstring>
#include <vector>

#include "engine/engine_console.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_layout.h"

namespace {

using namespace nvm46020;

constexpr uint32_t kPrefixWordAt = 24;
// Address fields: port MAC, iSCSI MAC, FCoE MAC, FCoE port name, node name.
constexpr uint32_t kFields = 5;
constexpr uint32_t kNparFieldsAt = 4, kNivFieldsAt = 8, kFieldsLen = 8 * kFields;

struct Pair {
  uint32_t upper, lower;
};

// Where function f's board MACs live. A first-generation chip has one path,
// its ports taking the function's low bit.
void board_port_of(uint32_t f, int four_port, uint32_t* path, uint32_t* port) {
  // Function 5 gives path 0, port 1 on a W5x chip. Elsewhere it gives path 1, port 0, and function
  // 6 on a four-port board gives path 0, port 1.
  if (COMMON_NVM_IS_W5x()) {
    *path = 0;
    *port = f & 1;
    return;
  }
  *path = f & 1;
  *port = four_port ? (f >> 1) & 1 : 0;
}

uint32_t port_section(uint32_t path, uint32_t port) {
  return (path ? kPath1MfgCfg : kPath0MfgCfg) + kPortHwSectionOffset + kPortHwSectionSize * port;
}

// A pair that cannot be read is taken as zeros.
Pair read_pair(uint32_t at) {
  Pair p{0, 0};
  // If either read fails both halves are cleared, so no half address gets out.
  if (common_nvm_engine_read_nvram(at, &p.upper, 4, true) != 0 ||
      common_nvm_engine_read_nvram(at + 4, &p.lower, 4, true) != 0)
    p = {0, 0};
  return p;
}

void put_pair(uint8_t* at, Pair p) {
  memcpy(at, &p.upper, 4);
  memcpy(at + 4, &p.lower, 4);
}

// The five fields of function f; names carry the prefix halves.
void derive(uint32_t f, int four_port, uint32_t prefix, bool npar_marks, uint8_t* fields) {
  uint32_t path = 0, port = 0;
  board_port_of(f, four_port, &path, &port);
  const uint32_t section = port_section(path, port);
  const Pair mac = read_pair(section + 16), iscsi = read_pair(section + 24);
  // Spaces out the functions that share a port. On a four-port board with two paths, functions 2
  // and 6 share path 0, port 1, with steps 0 and 8; on a two-port board functions 1, 3 and 5 get
  // 0, 4 and 8.
  const uint32_t step = four_port ? 8 * (f >> 2) : 4 * (f >> 1);
  const Pair l2{mac.upper, mac.lower + step};
  const Pair is{iscsi.upper, iscsi.lower + step};
  // The low prefix half heads the port name, the high half the node name: prefix 0x20001000 and
  // upper word 0x0010 give 0x10000010 and 0x20000010.
  Pair port_name{is.upper | (prefix & 0xFFFF) << 16, is.lower};
  Pair node_name{is.upper | (prefix >> 16) << 16, is.lower};
  // An NPAR name whose prefix half is zero gets a fixed mark instead. With no prefix at all, the
  // two marks keep port and node name apart.
  if (npar_marks && (prefix & 0xFFFF) == 0) port_name.upper |= 0x10000000;
  if (npar_marks && (prefix >> 16) == 0) node_name.upper |= 0x20000000;
  put_pair(fields, l2);
  put_pair(fields + 8, is);
  put_pair(fields + 16, is);
  put_pair(fields + 24, port_name);
  put_pair(fields + 32, node_name);
}

int four_port_board() {
  int32_t four = 0;
  return common_nvm_is_4port(&four) == 0 && four ? 1 : 0;
}

// Removes type from the extended directory when it is there.
int remove_ext_image(uint32_t type) {
  uint32_t start = 0, cnt = 0, sram = 0, t = 0, env = 0;
  if (common_nvm_nvm_get_dir_info(kExtDirEntryIndex, &start, &cnt, &sram, &t, &env) != 0) return -1;
  if (t != kExtDirType || cnt == 0) return 0;
  extended_dir_image_t dir;
  if (common_nvm_nvm_parse_extended_dir_image(start, cnt, &dir) != 0) return -1;
  int32_t index = -1;
  if (common_nvm_nvm_find_extended_dir_entry(type, &dir, &index, nullptr, nullptr, nullptr,
                                             nullptr) != 0)
    return 0;
  return common_nvm_nvm_delete_extended_dir_entry(&dir, uint32_t(index), start);
}

}  // namespace

int common_nvm_is_l2_mac_initialized() {
  const int four = four_port_board();
  // Higher functions share the ports of these, so they need no test of their own.
  const uint32_t functions = four ? 4 : 2;
  for (uint32_t i = 0; i < functions; ++i) {
    uint32_t path = 0, port = 0;
    board_port_of(i, four, &path, &port);
    const Pair mac = read_pair(port_section(path, port) + 16);
    if (mac.upper == 0 && mac.lower == 0) return 0;
  }
  return 1;
}

void common_nvm_init_npar_mac_addr(uint32_t f, int four_port, int /*npar15: always 0 here*/,
                                   uint32_t prefix, uint8_t* npar) {
  if (!npar || f >= kCfgFunctions) return;
  derive(f, four_port, prefix, true, npar + npar_func_slice(f) + kNparFieldsAt);
}

void common_nvm_init_niv_mac_addr(uint32_t f, int four_port, uint32_t prefix, uint8_t* niv) {
  if (!niv || f >= kCfgFunctions) return;
  // Passes no marks: with a zero prefix half the name's upper word stays that of the bare address.
  derive(f, four_port, prefix, false, niv + niv_func_slice(f) + kNivFieldsAt);
}

uint32_t common_nvm_name_prefix_word() {
  uint32_t present = 0, start = 0, cnt = 0;
  int32_t index = -1;
  // The word ends at byte 28, so a shorter image has none; derive takes the 0 as no prefix.
  if (common_nvm_nvm_find_image_in_extended_dir(&present, kExtSharedType, &start, &cnt, &index) != 0 ||
      !present || cnt < kPrefixWordAt + 4)
    return 0;
  uint32_t word = 0;
  return common_nvm_engine_read_nvram(start + kPrefixWordAt, &word, 4, true) == 0 ? word : 0;
}

int common_nvm_write_mac_partition_data(const uint8_t* npar) {
  return common_nvm_write_cfg_image(kNparType, npar, kNparSize);
}

int common_nvm_handle_mac_partition_data(int old_present, const uint8_t* old_npar) {
  const int four = four_port_board();
  uint8_t current[kNparSize];
  uint32_t present = 0;
  const int rc = common_nvm_nvm_fill_mac_partition_info(current, &present);
  if (rc != 0) return rc;
  if (!present) return 0;
  if (old_present) {
    // Only the 40 address bytes of each function return; its other settings stay those of the new
    // image.
    for (uint32_t f = 0; f < kCfgFunctions; ++f)
      memcpy(current + npar_func_slice(f) + kNparFieldsAt, old_npar + npar_func_slice(f) + kNparFieldsAt,
             kFieldsLen);
  } else {
    const uint32_t prefix = common_nvm_name_prefix_word();
    if (common_nvm_is_l2_mac_initialized()) {
      for (uint32_t f = 0; f < kCfgFunctions; ++f) common_nvm_init_npar_mac_addr(f, four, 0, prefix, current);
    } else {
      // The block is still written below, with its addresses as they were read.
      printfWrapper("can not init NPAR MAC addresses block as SF L2 MAC addr are not set\n");
    }
  }
  // The write's failure is the caller's to see.
  return common_nvm_write_mac_partition_data(current);
}

int common_nvm_handle_niv_data(int force, int old_present, const uint8_t* old_niv,
                               const uint8_t* old_profiles) {
  // Holds for every case below, even putting the old blocks back.
  if (!common_nvm_is_l2_mac_initialized()) {
    printfWrapper("not all SF L2 MAC addresses are initialized, not configuring NPAR block\n");
    return 0;
  }
  std::vector<uint8_t> current(kNivSize);
  uint32_t present = 0;
  const int rc = common_nvm_nvm_fill_niv_info(current.data(), &present);
  if (rc != 0) return rc;
  if (!force) {
    if (old_present) {
      // Without force the old blocks replace the new ones whole; the profiles are written only
      // when the NIV block was.
      const int wrote = common_nvm_write_cfg_image(kNivType, old_niv, kNivSize);
      return wrote != 0 ? wrote : common_nvm_write_cfg_image(kNivProfilesType, old_profiles, kNivProfilesSize);
    }
    if (!present) return 0;
    const int first = remove_ext_image(kNivType);
    // Tried even when the first removal failed. Each call reads the directory anew, as a removal
    // changes it.
    const int second = remove_ext_image(kNivProfilesType);
    return first != 0 ? first : second;
  }
  if (!present) return 0;
  if (old_present) {
    for (uint32_t f = 0; f < kCfgFunctions; ++f)
      memcpy(current.data() + niv_func_slice(f) + kNivFieldsAt, old_niv + niv_func_slice(f) + kNivFieldsAt,
             kFieldsLen);
  } else {
    const uint32_t prefix = common_nvm_name_prefix_word();
    const int four = four_port_board();
    for (uint32_t f = 0; f < kCfgFunctions; ++f) common_nvm_init_niv_mac_addr(f, four, prefix, current.data());
  }
  return common_nvm_write_cfg_image(kNivType, current.data(), kNivSize);
}
