#include "tcl_diag/diag/nvm46020/nvm46020_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "host/family46020_products.h"
#include "foundation/crc32.h"
#include "host/adapter.h"
#include "engine/engine_console.h"
#include "formats/vpd_block.h"
#include "tcl_diag/diag/oem_adapter_lists.h"
#include "engine/common_nvm.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_keep.h"
#include "tcl_diag/diag/nvm46020/nvm46020_mac_data.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_image_prep.h"
#include "formats/nvm46020_image_table.h"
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

namespace {

// The bytes a write carries, as one view over three parts: the head the
// carry steps may change (owned), the caller's whole words after it (read
// only, never copied whole) and a tail that holds the caller's last partial
// word, the padding and the CRC word. Boot blocks carried past the head lie
// over them as patches (sorted, disjoint, on word boundaries).
class WriteView final : public CarriedImage {
 public:
  WriteView(const uint8_t* caller, uint32_t byte_cnt, uint32_t length, uint32_t head_len)
      : caller_(caller), head_len_(head_len), length_(length) {
    body_end_ = std::max<uint64_t>(head_len, std::min<uint64_t>(byte_cnt & ~3u, length));
    head_end_ = head_len + (length == head_len ? 4 : 0);
    head_.reset(new (std::nothrow) uint32_t[head_len / 4 + 1]);
    if (!head_) return;
    const uint32_t in_head = std::min(byte_cnt, head_len);
    if (in_head) memcpy(head_.get(), caller, in_head);
    memset(reinterpret_cast<uint8_t*>(head_.get()) + in_head, 0, head_len - in_head + 4);
    memset(tail_, 0, sizeof tail_);
    if (byte_cnt > body_end_) memcpy(tail_, caller + body_end_, byte_cnt - body_end_);
  }
  bool ok() const { return head_ != nullptr; }
  uint32_t* head() { return head_.get(); }
  uint32_t head_len() const { return head_len_; }
  // The CRC register run over the data in the order the write carries it.
  uint32_t crc(bool nvm_order) const {
    uint32_t reg = 0xFFFFFFFF;
    spans(0, length_, [&](const uint8_t* p, uint64_t n) { reg = crc_bytes(p, n, nvm_order, reg); });
    return reg;
  }
  // The word after the data (the CRC word), as it goes to the write.
  void set_trailer(uint32_t word) {
    if (length_ == head_len_) head_[head_len_ / 4] = word;
    else memcpy(tail_ + (length_ - body_end_), &word, 4);
  }
  // A piece of the data: a pointer into the head when it lies there, else
  // the piece assembled in stage (the caller's bytes are never handed to
  // a write, which may turn their words round). With reverse, each word
  // goes into stage byte-reversed (the order the driver takes), the head
  // included, which stays as it is.
  uint32_t* piece(uint64_t at, uint32_t n, uint32_t* stage, bool reverse) const {
    if (!reverse && at + n <= head_end_) return head_.get() + at / 4;
    uint8_t* out = reinterpret_cast<uint8_t*>(stage);
    spans(at, at + n, [&](const uint8_t* from, uint64_t k) {
      if (reverse) foundation::reverse_word_bytes(out, from, k / 4);
      else memcpy(out, from, k);
      out += k;
    });
    return stage;
  }

  // The image the boot-block carry sees: the data with its patches.
  uint32_t length() const override { return length_; }
  uint32_t word(uint32_t at) const override {
    uint32_t w = 0;
    uint8_t* out = reinterpret_cast<uint8_t*>(&w);
    spans(at & ~3u, (at & ~3u) + 4, [&](const uint8_t* from, uint64_t k) {
      memcpy(out, from, k);
      out += k;
    });
    return w;
  }
  bool put(uint32_t at, const uint32_t* words, uint32_t count) override {
    uint64_t from = at & ~3u;
    const uint64_t end = from + uint64_t(count) * 4;
    if (end > length_) return false;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(words);
    if (from < head_len_) {
      const uint64_t k = std::min<uint64_t>(end, head_len_) - from;
      memcpy(reinterpret_cast<uint8_t*>(head_.get()) + from, src, k);
      src += k, from += k;
    }
    if (from >= end) return true;
    // One patch for the new words and every patch they overlap.
    auto first = std::find_if(patches_.begin(), patches_.end(),
                              [&](const Patch& p) { return p.end() > from; });
    auto last = std::find_if(first, patches_.end(), [&](const Patch& p) { return p.at >= end; });
    Patch merged;
    merged.at = first != last ? std::min(from, first->at) : from;
    const uint64_t merged_end = first != last ? std::max(end, std::prev(last)->end()) : end;
    try {
      merged.bytes.resize(merged_end - merged.at);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (auto p = first; p != last; ++p)
      memcpy(merged.bytes.data() + (p->at - merged.at), p->bytes.data(), p->bytes.size());
    memcpy(merged.bytes.data() + (from - merged.at), src, end - from);
    const auto place = patches_.erase(first, last);
    try {
      patches_.insert(place, std::move(merged));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  struct Patch {
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
    uint64_t end() const { return at + bytes.size(); }
  };

  // fn(bytes, n) over [at, end) in order: the patches where they lie, the
  // head, the caller's body and the tail elsewhere.
  template <class Fn>
  void spans(uint64_t at, uint64_t end, Fn&& fn) const {
    auto p = std::find_if(patches_.begin(), patches_.end(),
                          [&](const Patch& q) { return q.end() > at; });
    while (at < end) {
      if (p != patches_.end() && p->at <= at) {
        const uint64_t k = std::min(end, p->end()) - at;
        fn(p->bytes.data() + (at - p->at), k);
        at += k;
        ++p;
        continue;
      }
      const uint64_t stop = p != patches_.end() ? std::min(end, p->at) : end;
      if (at < head_end_) {
        const uint64_t k = std::min(stop, head_end_) - at;
        fn(reinterpret_cast<const uint8_t*>(head_.get()) + at, k);
        at += k;
      }
      if (at < stop && at < body_end_) {
        const uint64_t k = std::min(stop, body_end_) - at;
        fn(caller_ + at, k);
        at += k;
      }
      if (at < stop) {
        fn(tail_ + (at - body_end_), stop - at);
        at = stop;
      }
    }
  }

  // Words of NVM-order bytes (nvm_order) feed the CRC as they lie in memory
  // on this little-endian host; host-order words go most significant byte first.
  static uint32_t crc_bytes(const uint8_t* p, uint64_t n, bool nvm_order, uint32_t reg) {
    uint8_t chunk[4096];
    for (uint64_t done = 0; done < n;) {
      const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n - done, nvm_order ? 1u << 30 : sizeof chunk));
      if (nvm_order) {
        reg = KQComputeCrc32(p + done, k, reg);
      } else {
        foundation::reverse_word_bytes(chunk, p + done, k / 4);
        reg = KQComputeCrc32(chunk, k, reg);
      }
      done += k;
    }
    return reg;
  }
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CRC feed assumes a little-endian host");

  const uint8_t* caller_;
  uint32_t head_len_, length_;
  uint64_t body_end_ = 0, head_end_ = 0;
  std::unique_ptr<uint32_t[]> head_;
  uint8_t tail_[16];  // last partial word, padding up to 8 bytes, CRC word
  std::vector<Patch> patches_;
};

// Carry steps of a whole-NVM image reach only the fixed blocks below the
// image area, except the iSCSI and FCoE boot blocks, which lie anywhere
// (patches over the view).
constexpr uint32_t kCarriedHead = 4096;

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
  // Only what the carry steps may change is copied; the rest goes from the
  // caller's buffer piece by piece, with the carried boot blocks over it.
  const uint32_t carried = offset != 0 ? 0 : std::min(length, kCarriedHead);
  WriteView view(buffer, byte_cnt, length, carried);
  if (!view.ok()) return -2;
  uint32_t* copy_words = view.head();
  const bool nvm_order = flags & kProgNvmOrder;
  const bool mac_keep = !(flags & kProgNoMacKeep);
  Marks marks;
  if (offset == 0) {
    // A whole-NVM image: the adapter's own VPD fields, configuration, MACs
    // and boot blocks go into the copy before anything is written.
    int rc = keep_vpd_keywords(carried, copy_words, flags);
    if (rc != 0) return rc;
    if (flags & kProgKeepConfig) {
      rc = common_nvm_keep_nvm_config(carried, copy_words, nvm_order);
      if (rc != 0) return rc;
      for (uint32_t p = 0; p < paths; ++p) marks.hw[p] = marks.feat[p] = true;
    }
    if (mac_keep) {
      for (uint32_t p = 0; p < paths; ++p) {
        for (uint32_t port = 0; port < 2; ++port) {
          const uint32_t section = kHwStart[p] + kPortHwSectionOffset + kPortHwSectionSize * port;
          for (uint32_t lower : {20u, 28u, 396u}) {
            rc = common_nvm_keep_mac(section + lower, carried, copy_words, nvm_order);
            if (rc != 0) return rc;
          }
        }
        marks.hw[p] = true;
      }
    }
    if (!(flags & kProgNoIscsiKeep)) {
      rc = common_nvm_keep_iscsi_fcoe_boot_config(view, nvm_order, 1);
      if (rc != 0) return rc;
    }
    if (!(flags & kProgNoFcoeKeep)) {
      rc = common_nvm_keep_iscsi_fcoe_boot_config(view, nvm_order, 0);
      if (rc != 0) return rc;
    }
    // The hardware block checksums of the copy.
    for (uint32_t p = 0; p < paths; ++p) {
      if (uint64_t(kHwCrcWord[p]) + 4 > carried) continue;
      uint32_t reg = 0xFFFFFFFF;
      common_nvm_compute_crc(copy_words + kHwStart[p] / 4, kMfgCfgSize - 4, nvm_order, &reg);
      const uint32_t word = ~SwapByteU32(reg);
      copy_words[kHwCrcWord[p] / 4] = nvm_order ? SwapByteU32(word) : word;
      marks.hw[p] = false;
    }
  }
  const bool partitions = ((flags & kProgKeepNpar) && mac_keep) || (flags & kProgKeepConfig);
  PresentPartitions old;
  if (partitions) old.read();
  // Data in NVM byte order is written as it stands (no conversion either
  // way); its CRC word goes in NVM order too.
  uint64_t total = length;
  if (flags & kProgAddCrc) {
    const uint32_t word = ~SwapByteU32(view.crc(nvm_order));
    view.set_trailer(nvm_order ? SwapByteU32(word) : word);
    total += 4;
  }
  // 1 KB pieces; a last piece of no bytes is not written. Each piece is
  // assembled in the driver's order (words reversed) on the one copy it
  // needs anyway, so no write reverses and restores it.
  const bool reverse = common_nvm_write_reverses_words();
  uint32_t stage[kPiece / 4];
  for (uint64_t at = 0; at < total;) {
    const uint32_t n = static_cast<uint32_t>(total - at >= kPiece && total > kPiece ? kPiece : total - at);
    if (uint64_t(offset) + at > UINT32_MAX) return -1;
    if (common_nvm_write_nvram_driver_order(static_cast<uint32_t>(offset + at),
                                            view.piece(at, n, stage, reverse), n, !nvm_order) != 0)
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
  return copy_section(section, file, file_size, flat, flat_size, image_load_addr);
}

namespace {

bool known_rom_ids(uint16_t vid, uint16_t did) {
  if (vid != kOrvaneVendorId && vid != kEarlierVendorId) return false;
  for (uint16_t c : {family46020::kChip46020, family46020::kChip46022, family46020::kChip46022E,
                     family46020::kChip46024, family46020::kChip46024E, family46020::kChip46026,
                     family46020::kChip46026E, family46020::kChip46040, family46020::kChip46042,
                     family46020::kChip46043, family46020::kChip46046, family46020::kChip46046B,
                     family46020::kChip46046C})
    if (did == c) return true;
  return false;
}

}  // namespace

int common_nvm_update_uba_hdr(uint8_t* rom, uint64_t size, uint16_t vendor, uint16_t device) {
  if (!rom) return -1;
  static const char kBadHeader[] = "Error: Invalid Expansion ROM (incorrect header signature).\n";
  RomImage img;
  for (uint64_t at = 0;; at = img.next) {
    const RomRead got = read_rom_image(rom, size, at, &img);
    if (got == RomRead::kBadSignature) {
      printfWrapper(kBadHeader);
      return -1;
    }
    if (got == RomRead::kNoImage) {
      printfWrapper("Error: ROM hdr exists, but no ROM image\n");
      return -1;
    }
    if (!known_rom_ids(img.vendor, img.device)) {
      printfWrapper("Error: Unknown image with DID 0x%04x & VID 0x%04x\n", img.device, img.vendor);
      return -1;
    }
    if (img.vendor != vendor || img.device != device) {
      printfWrapper("Updating PCI ROM header with Vendor ID = 0x%04x Device ID = 0x%04x\n", vendor,
                    device);
      if (!rom_set_ids(rom, size, img, vendor, device)) {
        printfWrapper(kBadHeader);
        return -1;
      }
    }
    if (img.last) return 0;
    // A chain that does not go forward, or leaves the buffer, is refused.
    if (!rom_next_ok(img, size)) {
      printfWrapper(kBadHeader);
      return -1;
    }
  }
}

int common_nvm_perform_image_manipulation(uint8_t** buffer, uint8_t** flat, uint32_t type,
                                          uint32_t exec_env, uint32_t* load_addr,
                                          uint32_t* byte_cnt) {
  if (!buffer || !*buffer || !flat || !load_addr || !byte_cnt) return -1;
  *flat = nullptr;
  uint8_t* file = *buffer;
  std::unique_ptr<uint8_t[]> out;
  if (is_sectioned_file(file, *byte_cnt)) {
    // Sections past the file's end, or a flat image too large for a
    // directory entry, refuse the file.
    uint32_t flat_len = 0, base = 0;
    const FlattenResult got = flatten_sectioned(file, *byte_cnt, &out, &flat_len, &base);
    if (got != FlattenResult::kOk) return got == FlattenResult::kNoMemory ? -2 : -1;
    *buffer = out.get();
    *byte_cnt = flat_len;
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
      *buffer = file;
      return -1;
    }
  }
  *flat = out.release();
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
