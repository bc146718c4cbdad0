#include "tcl_diag/diag/nvm46020/nvm46020_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "family46020/family46020_products.h"
#include "foundation/crc32.h"
#include "mgmtapi/adapter.h"
#include "oem/engine/engine_console.h"
#include "formats/vpd_block.h"
#include "tcl_diag/diag/commands/oem_adapter_lists.h"
#include "tcl_diag/diag/common_nvm.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_keep.h"
#include "tcl_diag/diag/nvm46020/nvm46020_mac_data.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "tcl_diag/diag/nvm46020/nvm46020_image_table.h"
#include "tcl_diag/diag/nvm46020/nvm46020_room.h"
#include "tcl_diag/diag/nvm46020/nvm46020_swim.h"
#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"

namespace {

using namespace nvm46020;

constexpr uint32_t kPiece = 1024;
constexpr uint32_t kUba = 0x10000000, kMfw1 = 0x20000003, kFcoeB = 0x20000001;
constexpr uint32_t kFebCfg = 0x10000001, kFebCfg2 = 0x30000001, kFebCfg3 = 0x60000001,
                   kFebCfg4 = 0x70000001;
constexpr uint32_t kW7PcieV2 = 0x00800003;
constexpr uint32_t kZeroLoadTypes[] = {0x30000000, 0xB0000001, 0xC0000001, 0xF0000003,
                                       0x00800003, 0xA0000003, kUba};
// Hardware block checksum words of path 0 and path 1.
constexpr uint32_t kHwCrcWord[2] = {kPath0MfgCfg + kMfgCfgSize - 4, kPath1MfgCfg + kMfgCfgSize - 4};
constexpr uint32_t kHwStart[2] = {kPath0MfgCfg, kPath1MfgCfg};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint32_t load_addr_of_env(uint32_t exec_env) {
  switch (exec_env) {
    case 0x03000000: return 0x1C0000;
    case 0x04000000: return 0x240000;
    case 0x05000000: return 0x2C0000;
    case 0x06000000: return 0x340000;
    default: return 0x8000010;
  }
}

bool read_word(uint32_t at, uint32_t* v) { return common_nvm_engine_read_nvram(at, v, 4, true) == 0; }

// The PCI ids word of the selected port (vendor << 16 | device).
bool port_pci_words(uint32_t* ids, uint32_t* subsys) {
  uint32_t port = 0, path = 0;
  if (common_nvm_get_port_num(&port) != 0 || common_nvm_get_path_num(&path) != 0) return false;
  const uint32_t at = (path ? kPath1MfgCfg : kPath0MfgCfg) + kPortHwSectionOffset +
                      kPortHwSectionSize * port;
  if (!read_word(at, ids)) return false;
  return !subsys || read_word(at + 4, subsys);
}

// ::toe(PORT0) is 0 (an absent element is not).
bool port0_condition() {
  uint32_t port0 = 1;
  return common_nvm_toe_decimal("PORT0", &port0) && port0 == 0;
}

void report_refusal() {
  const NVM_INTERFACE* rec = gpIVm2Nvm;
  if (rec && rec->error_handler) rec->error_handler(35);
}

// The version texts of the present and the new image, and the rule.
// 0 accepted (or first time), -1 refused.
int judge_version(const char* name, uint32_t type, bool present, uint32_t nvm_start,
                  const uint8_t* buffer, uint32_t byte_cnt, bool check, bool quiet,
                  bool regular_dir) {
  char old_text[64] = "N/A", new_text[64] = "N/A";
  common_nvm_fw_ver_string(reinterpret_cast<uintptr_t>(buffer), name, new_text, 1, byte_cnt);
  if (!present) {
    if (regular_dir)
      printfWrapper("Upgrading %s image: first time image, ver is %s\n", name, new_text);
    else
      printfWrapper("Upgrading %s image: to version %s\n", name, new_text);
    return 0;
  }
  common_nvm_fw_ver_string(nvm_start, name, old_text, 0);
  if (check) {
    const int verdict =
        regular_dir && type == kUba
            ? common_nvm_image_uba_version_validation(nvm_start, reinterpret_cast<uintptr_t>(buffer),
                                                      byte_cnt)
            : common_nvm_image_version_validation(name, old_text, new_text);
    if (verdict != 0) return -1;
    printfWrapper("Upgrading %s image: from ver %s to ver %s\n", name, old_text, new_text);
  } else if (!quiet) {
    printfWrapper("Forced upgrading %s image: from ver %s to ver %s\n", name, old_text, new_text);
  }
  return 0;
}

// An extended directory to program into: the present one, or a new empty
// one. 0, or -1.
int ensure_ext_dir(extended_dir_image_t* dir, uint32_t* ext_start) {
  uint32_t start = 0, cnt = 0, sram = 0, type = 0, env = 0;
  if (common_nvm_nvm_get_dir_info(kExtDirEntryIndex, &start, &cnt, &sram, &type, &env) != 0)
    return -1;
  if (type == kExtDirType && cnt != 0) {
    *ext_start = start;
    return common_nvm_nvm_parse_extended_dir_image(start, cnt, dir);
  }
  if (cnt != 0) return -1;  // entry 15 holds another image
  uint32_t place = 0;
  if (common_nvm_find_room(kExtDirType, kExtDirRecordSize, nullptr, 0, 0, &place) != 0) return -1;
  memset(dir, 0, sizeof *dir);
  if (common_nvm_write_extended_dir(place, *dir) != 0) return -1;
  if (common_nvm_update_dir_entry(kExtDirEntryIndex, place, kExtDirSize, 0, kExtDirType,
                                  kExtDirExecEnv) != 0)
    return -1;
  *ext_start = place;
  return 0;
}

}  // namespace

namespace {

// The present VPD's SN and EC carried into the image's VPD block, which
// the image must hold whole. 0, or -1 before anything is written.
int keep_vpd_keywords(uint32_t length, uint32_t* copy, uint32_t flags) {
  if (!(flags & (kProgKeepEc | kProgKeepSn)) || length < kVpdOffset + kVpdSize) return 0;
  uint8_t present_block[kVpdSize];
  uint32_t got = 0;
  if (common_nvm_engine_dump_nvm_into_buf(present_block, 1, kVpdSize, kVpdOffset, &got) != 0)
    return -1;
  // The parser reads the block in NVM byte order.
  uint8_t* at = reinterpret_cast<uint8_t*>(copy) + kVpdOffset;
  const bool nvm_order = flags & kProgNvmOrder;
  uint32_t block[kVpdSize / 4];
  memcpy(block, at, kVpdSize);
  if (!nvm_order) common_nvm_swap_bytes(block, kVpdSize);
  _vpd_info_t present{}, image{};
  common_nvm_get_vpd_info(&present, present_block, 0);
  common_nvm_get_vpd_info(&image, reinterpret_cast<const uint8_t*>(block), 1);
  if ((flags & kProgKeepSn) && present.serial_number[0])
    memcpy(image.serial_number, present.serial_number, sizeof image.serial_number);
  if ((flags & kProgKeepEc) && present.ec_number[0])
    memcpy(image.ec_number, present.ec_number, sizeof image.ec_number);
  if (!common_nvm_set_vpd_info(&image, reinterpret_cast<uint8_t*>(block))) return -1;
  if (!nvm_order) common_nvm_swap_bytes(block, kVpdSize);
  memcpy(at, block, kVpdSize);
  return 0;
}

// The NIC partition, NIV and profile data of the present NVM.
struct PresentPartitions {
  std::vector<uint8_t> npar = std::vector<uint8_t>(kNparSize);
  std::vector<uint8_t> niv = std::vector<uint8_t>(kNivSize);
  std::vector<uint8_t> profiles = std::vector<uint8_t>(kNivProfilesSize);
  uint32_t npar_present = 0, niv_present = 0, profiles_present = 0;
  void read() {
    common_nvm_nvm_fill_mac_partition_info(npar.data(), &npar_present);
    common_nvm_nvm_fill_niv_info(niv.data(), &niv_present);
    common_nvm_nvm_fill_niv_profiles_info(profiles.data(), &profiles_present);
  }
};

// The fixed blocks a whole-NVM write leaves to be sealed from NVM.
struct Marks {
  bool hw[2] = {false, false}, feat[2] = {false, false};
};

// Refreshes a block's checksum word from what the NVM now holds; the word
// is written only when it differs. 0 or -1.
int refresh_block_crc(uint32_t start, uint32_t size) {
  uint32_t computed = 0, stored = 0;
  if (common_nvm_compute_image_crc(start, size, &computed, &stored) != 0) return -1;
  if (computed == stored) return 0;
  return common_nvm_write_nvram(start + size - 4, &computed, 4, true);
}

// The boot agent's expansion-ROM size code (bits 19-12 of the port
// feature word at byte 8) in every function's configuration. The selected
// function is the same afterwards, also after a failure.
int set_expansion_rom_size(uint32_t byte_cnt) {
  uint32_t code = 0;
  while (code < 13 && (uint64_t(1024) << code) < byte_cnt) ++code;
  const uint32_t functions = common_nvm_number_of_morvent_functions();
  const uint32_t selected = COMMON_NVM_FUNC_NUM();
  struct Restore {
    uint32_t func;
    ~Restore() { common_nvm_set_func_num(func); }
  } restore{selected};
  nvm_cfg cfg, shmem;
  std::vector<uint8_t> npar(kNparSize), niv(kNivSize), profiles(kNivProfilesSize),
      ext_shared(kExtSharedBuffer);
  for (uint32_t f = 0; f < functions; ++f) {
    if (common_nvm_load_cfg(&cfg, &shmem, npar.data(), niv.data(), profiles.data(),
                            ext_shared.data()) != 0)
      return -1;
    cfg.port_feat[2] = (cfg.port_feat[2] & ~0x000FF000u) | code << 12;
    int rc = common_nvm_store_cfg(&cfg, &shmem, npar.data(), niv.data(), profiles.data(),
                                  ext_shared.data());
    if (rc != 0) return rc;
    if (functions >= 2) {
      rc = common_nvm_select_other_func();
      if (rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace

int common_nvm_engine_program_nvm(const uint8_t* buffer, uint32_t byte_cnt, uint32_t offset,
                                  uint32_t flags, uint32_t* written) {
  if (written) *written = 0;
  if (!buffer && byte_cnt) return -1;
  const uint32_t paths = COMMON_NVM_IS_W5x() ? 1 : 2;
  const uint64_t align = (flags & kProgPad8) ? 8 : 4;
  const uint64_t length64 = (uint64_t(byte_cnt) + align - 1) / align * align;
  if (length64 + 4 > UINT32_MAX) return -1;
  const uint32_t length = static_cast<uint32_t>(length64);
  std::unique_ptr<uint32_t[]> copy(new (std::nothrow) uint32_t[length / 4 + 1]());
  if (!copy) return -2;
  if (byte_cnt) memcpy(copy.get(), buffer, byte_cnt);
  const bool nvm_order = flags & kProgNvmOrder;
  const bool mac_keep = !(flags & kProgNoMacKeep);
  Marks marks;
  if (offset == 0) {
    // A whole-NVM image: the adapter's own VPD fields, configuration, MACs
    // and boot blocks go into the copy before anything is written.
    int rc = keep_vpd_keywords(length, copy.get(), flags);
    if (rc != 0) return rc;
    if (flags & kProgKeepConfig) {
      rc = common_nvm_keep_nvm_config(length, copy.get(), nvm_order);
      if (rc != 0) return rc;
      for (uint32_t p = 0; p < paths; ++p) marks.hw[p] = marks.feat[p] = true;
    }
    if (mac_keep) {
      for (uint32_t p = 0; p < paths; ++p) {
        for (uint32_t port = 0; port < 2; ++port) {
          const uint32_t section = kHwStart[p] + kPortHwSectionOffset + kPortHwSectionSize * port;
          for (uint32_t lower : {20u, 28u, 396u}) {
            rc = common_nvm_keep_mac(section + lower, length, copy.get(), nvm_order);
            if (rc != 0) return rc;
          }
        }
        marks.hw[p] = true;
      }
    }
    if (!(flags & kProgNoIscsiKeep)) {
      rc = common_nvm_keep_iscsi_fcoe_boot_config(length, copy.get(), nvm_order, 1);
      if (rc != 0) return rc;
    }
    if (!(flags & kProgNoFcoeKeep)) {
      rc = common_nvm_keep_iscsi_fcoe_boot_config(length, copy.get(), nvm_order, 0);
      if (rc != 0) return rc;
    }
    // The hardware block checksums of the copy.
    for (uint32_t p = 0; p < paths; ++p) {
      if (uint64_t(kHwCrcWord[p]) + 4 > length) continue;
      uint32_t reg = 0xFFFFFFFF;
      common_nvm_compute_crc(copy.get() + kHwStart[p] / 4, kMfgCfgSize - 4, nvm_order, &reg);
      const uint32_t word = ~SwapByteU32(reg);
      copy[kHwCrcWord[p] / 4] = nvm_order ? SwapByteU32(word) : word;
      marks.hw[p] = false;
    }
  }
  const bool partitions = ((flags & kProgKeepNpar) && mac_keep) || (flags & kProgKeepConfig);
  PresentPartitions old;
  if (partitions) old.read();
  uint32_t reg = 0xFFFFFFFF;
  if (flags & kProgAddCrc) common_nvm_compute_crc(copy.get(), length, nvm_order, &reg);
  // A copy in NVM byte order is written as it stands (no conversion either
  // way); its CRC word goes in NVM order too.
  uint64_t total = length;
  if (flags & kProgAddCrc) {
    const uint32_t word = ~SwapByteU32(reg);
    copy[length / 4] = nvm_order ? SwapByteU32(word) : word;
    total += 4;
  }
  // 1 KB pieces; a last piece of no bytes is not written.
  for (uint64_t at = 0; at < total;) {
    const uint32_t n = static_cast<uint32_t>(total - at >= kPiece && total > kPiece ? kPiece : total - at);
    if (uint64_t(offset) + at > UINT32_MAX) return -1;
    if (common_nvm_write_nvram(static_cast<uint32_t>(offset + at), copy.get() + at / 4, n,
                               !nvm_order) != 0)
      return -1;
    at += n;
  }
  // A checksum that cannot be sealed leaves a block the adapter refuses:
  // reported, not passed over.
  int sealed = 0;
  for (uint32_t p = 0; p < paths; ++p) {
    if (marks.hw[p] && refresh_block_crc(kHwStart[p], kMfgCfgSize) != 0) sealed = -1;
    if (marks.feat[p] && refresh_block_crc(p ? kPath1FeatCfg : kPath0FeatCfg, kFeatCfgSize) != 0)
      sealed = -1;
  }
  if (written) *written = static_cast<uint32_t>(total);
  if (sealed != 0) return sealed;
  if (flags & kProgKeepConfig) {
    const int rc = old.npar_present ? common_nvm_write_mac_partition_data(old.npar.data())
                                    : common_nvm_handle_mac_partition_data(0, old.npar.data());
    if (rc != 0) return -1;
  } else if (partitions) {
    if (common_nvm_handle_mac_partition_data(int(old.npar_present), old.npar.data()) != 0)
      return -1;
  }
  if (partitions &&
      common_nvm_handle_niv_data((flags & kProgNivMode) ? 1 : 0, int(old.niv_present),
                                 old.niv.data(), old.profiles.data()) != 0)
    return -1;
  return 0;
}

bool _common_nvm_nvm_copy_fw_data(const DIR_ENTRY& section, const uint8_t* file,
                                  uint64_t file_size, uint8_t* flat, uint64_t flat_size,
                                  uint32_t image_load_addr) {
  if (section.load_addr < image_load_addr || section.offset == 0) return true;  // skipped
  const uint64_t to = uint64_t(section.load_addr) - image_load_addr;
  if (uint64_t(section.offset) + section.length > file_size) return false;
  if (to + section.length > flat_size) return false;
  memcpy(flat + to, file + section.offset, section.length);
  return true;
}

int common_nvm_update_uba_hdr(uint8_t* rom, uint64_t size, uint16_t vendor, uint16_t device) {
  if (!rom) return -1;
  uint64_t at = 0;
  for (;;) {
    if (at + 0x1A > size || le16(rom + at) != 0xAA55) {
      printfWrapper("Error: Invalid Expansion ROM (incorrect header signature).\n");
      return -1;
    }
    const uint16_t pcir = le16(rom + at + 0x18);
    if (pcir == 0) {
      printfWrapper("Error: ROM hdr exists, but no ROM image\n");
      return -1;
    }
    uint8_t* p = rom + at + pcir;
    if (at + pcir + 0x16 > size) {
      printfWrapper("Error: ROM hdr exists, but no ROM image\n");
      return -1;
    }
    const uint16_t vid = le16(p + 4), did = le16(p + 6);
    const bool known_vendor = vid == kOrvaneVendorId || vid == kEarlierVendorId;
    bool known_device = false;
    for (uint16_t c : {family46020::kChip46020, family46020::kChip46022, family46020::kChip46022E,
                       family46020::kChip46024, family46020::kChip46024E, family46020::kChip46026,
                       family46020::kChip46026E, family46020::kChip46040, family46020::kChip46042,
                       family46020::kChip46043, family46020::kChip46046, family46020::kChip46046B,
                       family46020::kChip46046C})
      known_device |= did == c;
    if (!known_vendor || !known_device) {
      printfWrapper("Error: Unknown image with DID 0x%04x & VID 0x%04x\n", did, vid);
      return -1;
    }
    if (vid != vendor || did != device) {
      printfWrapper("Updating PCI ROM header with Vendor ID = 0x%04x Device ID = 0x%04x\n", vendor,
                    device);
      put_le16(p + 4, vendor);
      put_le16(p + 6, device);
      if (p[0x14] == 0) {
        const uint64_t len = uint64_t(rom[at + 2]) * 512;
        if (at + len > size || len < 8) {
          printfWrapper("Error: Invalid Expansion ROM (incorrect header signature).\n");
          return -1;
        }
        rom[at + 7] = 0;
        uint8_t sum = 0;
        for (uint64_t i = 0; i < len; ++i) sum = uint8_t(sum + rom[at + i]);
        rom[at + 7] = uint8_t(0x100 - sum);
      }
    }
    if (p[0x15] & 0x80) return 0;
    const uint64_t step = uint64_t(le16(p + 0x10)) * 512;
    // A chain that does not go forward, or leaves the buffer, is refused.
    if (step == 0 || at + step >= size) {
      printfWrapper("Error: Invalid Expansion ROM (incorrect header signature).\n");
      return -1;
    }
    at += step;
  }
}

int common_nvm_perform_image_manipulation(uint8_t** buffer, uint8_t** flat, uint32_t type,
                                          uint32_t exec_env, uint32_t* load_addr,
                                          uint32_t* byte_cnt) {
  if (!buffer || !*buffer || !flat || !load_addr || !byte_cnt) return -1;
  *flat = nullptr;
  uint8_t* file = *buffer;
  const uint32_t size = *byte_cnt;
  SectionedHead head{};
  const bool sectioned = size >= kSectionedHeadSize && load_be32(file) != 0 &&
                         (uint32_t(file[0]) | file[1] << 8 | file[2] << 16 |
                          uint32_t(file[3]) << 24) == kSectionedMagic;
  if (sectioned) {
    // Sections past the file's end, or a flat image too large for a
    // directory entry, refuse the file.
    if (!parse_sectioned_head(file, size, &head)) return -1;
    const uint32_t base = head.sections[0].load_addr;
    const DIR_ENTRY* top = &head.sections[0];
    for (const DIR_ENTRY& s : head.sections)
      if (s.load_addr > top->load_addr) top = &s;
    if (top->load_addr < base) return -1;
    const uint64_t flat_len = uint64_t(top->load_addr) - base + top->length;
    if (flat_len == 0 || flat_len > kMaxFlatImage) return -1;
    uint8_t* out = new (std::nothrow) uint8_t[flat_len + 4]();
    if (!out) return -2;
    for (int i = 0; i < 6; ++i) {
      if (i == 5 && head.sixth_used == 0) continue;
      if (!_common_nvm_nvm_copy_fw_data(head.sections[i], file, size, out, flat_len, base)) {
        delete[] out;
        return -1;
      }
    }
    *flat = out;
    *buffer = out;
    *byte_cnt = static_cast<uint32_t>(flat_len);
    *load_addr = base;
  } else {
    *load_addr = load_addr_of_env(exec_env);
  }
  for (uint32_t t : kZeroLoadTypes)
    if (t == type) *load_addr = 0;
  if (type == kUba) {
    uint32_t ids = 0;
    if (!port_pci_words(&ids, nullptr) ||
        common_nvm_update_uba_hdr(*buffer, *byte_cnt, uint16_t(ids >> 16), uint16_t(ids)) != 0) {
      delete[] *flat;
      *flat = nullptr;
      *buffer = file;
      return -1;
    }
  }
  return 0;
}

int common_nvm_nvm_update_extended_dir_image(extended_dir_image_t* dir, uint32_t type,
                                             uint32_t byte_cnt, uint32_t start,
                                             uint32_t load_addr, uint32_t old_byte_cnt,
                                             uint32_t exec_env) {
  if (!dir || dir->num_images > kExtDirMaxImages) return -1;
  int32_t index = -1;
  const bool present = common_nvm_nvm_find_extended_dir_entry(type, dir, &index, nullptr, nullptr,
                                                             nullptr, nullptr) == 0;
  const uint32_t count = present ? dir->num_images : dir->num_images + 1;
  if (count == 0 || count > kExtDirMaxImages) return -1;
  if (!present) index = static_cast<int32_t>(dir->num_images);
  uint32_t place = 0;
  extended_dir_image_t scratch;
  if (common_nvm_find_room(kExtDirType, kExtDirRecordSize, &scratch, start, byte_cnt, &place) != 0)
    return -1;
  extended_dir_image_t next = *dir;
  next.num_images = count;
  byte_cnt = (byte_cnt + 3) & ~3u;
  start = (start + 3) & ~3u;
  next.byte_cnt = next.byte_cnt - old_byte_cnt + byte_cnt;
  next.entries[index] = {load_addr, make_code_word(type, exec_env, byte_cnt), start};
  if (common_nvm_write_extended_dir(place, next) != 0) return -1;
  *dir = next;
  // Entry 15 is rewritten only when the block moved.
  uint32_t e_start = 0, e_cnt = 0, e_sram = 0, e_type = 0, e_env = 0;
  if (common_nvm_nvm_get_dir_info(kExtDirEntryIndex, &e_start, &e_cnt, &e_sram, &e_type, &e_env) ==
          0 &&
      e_start == place && e_cnt == kExtDirSize && e_type == kExtDirType && e_sram == 0 &&
      e_env == kExtDirExecEnv)
    return 0;
  return common_nvm_update_dir_entry(kExtDirEntryIndex, place, kExtDirSize, 0, kExtDirType,
                                     kExtDirExecEnv);
}

int common_nvm_engine_prog_image_in_extended_dir(const uint8_t* buffer, uint32_t byte_cnt,
                                                 uint32_t row, uint8_t version_check,
                                                 uint8_t quiet, uint8_t delete_inactive,
                                                 uint8_t version_only) {
  if (!buffer || byte_cnt == 0 || row >= kImageTableSize) return -1;
  const bool port0_cond = port0_condition();
  uint32_t ids = 0, subsys = 0, port = 0;
  if (common_nvm_get_port_num(&port) != 0 || !port_pci_words(&ids, &subsys)) return -1;
  const ImageKind& kind = img_table[row];
  std::vector<uint32_t> set{kind.type};
  if (kind.type == kFebCfg) {
    set = port0_cond ? std::vector<uint32_t>{kFebCfg2, kFebCfg}
                     : std::vector<uint32_t>{kFebCfg, kFebCfg2};
    int32_t four = 0;
    const uint32_t did = common_nvm_device_id();
    const bool four_port_board = common_nvm_is_4port(&four) == 0 && four &&
                                 family46020::chip_in(family46020::kW7FourPortChips, did);
    if (four_port_board || common_nvm_is_oem_npar_device(uint16_t(ids >> 16), uint16_t(subsys),
                                                         uint16_t(subsys >> 16))) {
      set.push_back(kFebCfg3);
      set.push_back(kFebCfg4);
    }
  }
  const uint32_t prog_flags = kProgAddCrc | (kind.type == kW7PcieV2 ? kProgPad8 : 0);
  // The caller's bytes are never changed: the header patch works on a copy.
  std::vector<uint8_t> own(buffer, buffer + byte_cnt);
  for (size_t k = 0; k < set.size(); ++k) {
    const uint32_t type = set[k];
    const ImageKind* row_kind = find_kind_by_type(type);
    const char* name = row_kind ? row_kind->name : kind.name;
    extended_dir_image_t dir{};
    uint32_t ext_start = 0;
    if (version_only) {
      uint32_t s = 0, c = 0, sr = 0, t = 0, e = 0;
      if (common_nvm_nvm_get_dir_info(kExtDirEntryIndex, &s, &c, &sr, &t, &e) == 0 &&
          t == kExtDirType && c && common_nvm_nvm_parse_extended_dir_image(s, c, &dir) != 0)
        return -1;
    } else if (ensure_ext_dir(&dir, &ext_start) != 0) {
      return -1;
    }
    uint32_t old_start = 0, old_cnt = 0;
    const bool present = common_nvm_nvm_find_extended_dir_entry(type, &dir, nullptr, &old_start,
                                                               nullptr, &old_cnt, nullptr) == 0;
    uint32_t exec_env = row_kind ? row_kind->exec_env : kind.exec_env;
    if (type == kFcoeB && common_nvm_is_bcv_image_type(own.data(), byte_cnt)) exec_env = 0x09000000;
    uint8_t* data = own.data();
    uint8_t* flat = nullptr;
    uint32_t load = 0, len = byte_cnt;
    if (common_nvm_perform_image_manipulation(&data, &flat, type, exec_env, &load, &len) != 0)
      return -1;
    std::unique_ptr<uint8_t[]> flat_owner(flat);
    if (type == kMfw1) {
      char text[64] = {};
      common_nvm_fw_ver_string(reinterpret_cast<uintptr_t>(data), name, text, 1, len);
      // Four fields when the text has four (the drop), else three.
      uint32_t v[4] = {};
      const int fields = sscanf(text, "MFW1 %u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
      if (fields >= 3) {
        new_mfw_major = v[0], new_mfw_minor = v[1], new_mfw_build = v[2];
        new_mfw_drop = fields == 4 ? v[3] : 0;
      }
    }
    if (version_only) return 0;
    if (judge_version(name, type, present, old_start, data, len, version_check, quiet, false) != 0) {
      if (std::find(set.begin() + k + 1, set.end(), kFebCfg3) != set.end() &&
          (type == kFebCfg || type == kFebCfg2))
        continue;
      report_refusal();
      return -1;
    }
    if (type == kMfw1) common_nvm_delete_mfw_and_swim_images(delete_mfw_secondary, delete_inactive);
    uint32_t place = 0;
    if (common_nvm_find_room(type, len, &dir, 0, 0, &place) != 0) return -1;
    uint32_t written = 0;
    if (common_nvm_engine_program_nvm(data, len, place, prog_flags, &written) != 0) return -1;
    if (type == kMfw1 && common_nvm_update_bootstrap(load, written, place) != 0) return -1;
    // The search may have rewritten the directory; work on what the NVM holds.
    if (ensure_ext_dir(&dir, &ext_start) != 0) return -1;
    if (common_nvm_nvm_update_extended_dir_image(&dir, type, written, place, load,
                                                 present ? old_cnt : 0, exec_env) != 0)
      return -1;
  }
  return 0;
}

int common_nvm_prog_image_by_idx(const uint8_t* buffer, uint32_t byte_cnt, uint32_t row,
                                 uint8_t version_check) {
  if (!buffer || byte_cnt == 0 || row >= kImageTableSize) return -1;
  const bool port0_cond = port0_condition();
  const ImageKind& kind = img_table[row];
  uint32_t type = kind.type, exec_env = kind.exec_env;
  if (type == 0xC0000000 && port0_cond) type = 0x50000000;
  if (type == 0xD0000000 && common_nvm_is_bcv_image_type(buffer, byte_cnt)) exec_env = 0x09000000;
  std::vector<uint8_t> own(buffer, buffer + byte_cnt);
  uint8_t* data = own.data();
  uint8_t* flat = nullptr;
  uint32_t load = 0, len = byte_cnt;
  if (common_nvm_perform_image_manipulation(&data, &flat, type, exec_env, &load, &len) != 0)
    return -1;
  std::unique_ptr<uint8_t[]> flat_owner(flat);
  uint32_t index = kDirEntries, present_start = 0;
  const bool present = common_nvm_nvm_find_dir_entry(type, &index, &present_start) == 0;
  if (!present && type != kBc1Type && common_nvm_find_empty_entry(&index) != 0) return -1;
  const bool judged = present || (type == kBc1Type && present_start != 0);
  if (judge_version(kind.name, type, judged, present_start, data, len, version_check, false,
                    true) != 0) {
    report_refusal();
    return -1;
  }
  if (type == kBc1Type) common_nvm_delete_mfw_and_swim_images(delete_mfw_all, 1);
  if (type == 0xD0000000) {
    char text[64] = {};
    common_nvm_fw_ver_string(reinterpret_cast<uintptr_t>(data), kind.name, text, 1, len);
    uint32_t major = 0, minor = 0, build = 0;
    uint32_t cprg = 0;
    if (sscanf(text, "v%u.%u.%u", &major, &minor, &build) >= 1 && major > 6 &&
        common_nvm_nvm_find_dir_entry(0xB0000000, &cprg, nullptr) == 0) {
      printfWrapper("Remove ISCSI_BOOT_CPRG image.\n");
      common_nvm_update_dir_entry(cprg, 0, 0, 0, 0, 0);
    }
  }
  uint32_t place = 0;
  extended_dir_image_t dir;
  if (common_nvm_find_room(type, len, &dir, 0, 0, &place) != 0) {
    printfWrapper("Not enough space in NVM.\n");
    return -1;
  }
  uint32_t written = 0;
  if (common_nvm_engine_program_nvm(data, len, place, kProgAddCrc, &written) != 0) {
    printfWrapper("Programming NVM failed.\n");
    return -1;
  }
  if (type == kBc1Type) return common_nvm_update_bootstrap(load, written, place) == 0 ? 0 : -1;
  if (type == kUba) {
    const int rc = set_expansion_rom_size(len);
    if (rc != 0) return rc;
  }
  return common_nvm_update_dir_entry(index, place, written, load, type, exec_env) == 0 ? 0 : -1;
}
