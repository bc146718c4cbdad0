/*
 * Carries out the steps around an NVM upgrade: placing iSCSI records, judging incoming images,
 * adjusting the revision-id control, and saving, restoring or editing VPD fields. Each iSCSI
 * record goes through a short-lived IscsiStep that reads and changes the caller's flavour and skip
 * flags, so a boot image must come before the configuration blocks it is to influence. VPD keeping
 * works as a pair: the slots, table and YB length filled by preserve must reach restore unchanged.
 */
#include "tcl_diag/diag/upgrade46020/upgrade_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "formats/byte_view.h"
#include "nvm3410/iscsi_cfg.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/upgrade46020/nvm_tool.h"
#include "tcl_diag/diag/oem_adapter_lists.h"
#include "tcl_diag/diag/nvm46020/vpd_tcl_cmds.h"
#include "engine/common_nvm.h"
#include "engine/engine_msg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_image_table.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"
#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"
#include "tcl_diag/diag/upgrade46020/loaded_cfg_46020.h"
#include "tcl_diag/diag/upgrade46020/package_checks.h"

namespace {

using nvm46020::img_table;

// Image-table rows of the iSCSI step.
constexpr uint32_t kRowIscsiBoot = 11, kRowIscsiCfg = 12, kRowIscsiCfg2 = 13, kRowIscsiPrg = 14,
                   kRowIscsiCfg3 = 29, kRowIscsiCfg4 = 30;
constexpr uint32_t kIscsiBootType = 0xD0000000;
constexpr uint32_t kIscsiCfg3Type = 0x80000001;

using upgrade46020::record_tag;
constexpr uint32_t kTagBootV4 = upgrade46020::kTagIscsiBootV4;
constexpr uint32_t kTagBootV6 = upgrade46020::kTagIscsiBootV6;
constexpr uint32_t kTagBootV4n6 = upgrade46020::kTagIscsiBootV4n6;
constexpr uint32_t kTagCfgV4 = upgrade46020::kTagIscsiCfgV4;
constexpr uint32_t kTagCfgV6 = upgrade46020::kTagIscsiCfgV6;
constexpr uint32_t kTagLegacy = record_tag(0x69, 0x62, 0x70, 0x6C);

// Flavour marks of a boot image.
constexpr uint16_t kMarkV4 = 0x0800, kMarkV6 = 0x86DD, kMarkV4n6 = 0xC0B0;

// iSCSI configuration blocks as the NVM holds them (CRC word not counted).
constexpr uint32_t kCfgV1Bytes = nvm3410::kIscsiV1Size - 4;
constexpr uint32_t kCfgV2Bytes = nvm3410::kIscsiV2Size - 4;
constexpr uint32_t kCfgV1 = 0x0100, kCfgV2 = 0x0200;

// The VPD images this reader takes; anything larger is a corrupt directory.
constexpr uint32_t kVpdImageMax = 64 * 1024;

#define SUPPORT_LOG(kind, ...) NVMTOOL_LOG(kind, __VA_ARGS__)

// A null b ends the argument list early, so one text can be given alone. Without an interpreter
// the text is dropped.
void append_result(Tcl_Interp* interp, const char* a, const char* b = nullptr) {
  if (interp) Tcl_AppendResult(interp, a, b, static_cast<char*>(nullptr));
}

// A 32-bit NVM word as a number.
int read_word(uint32_t offset, uint32_t* value) {
  return common_nvm_read_nvram(offset, value, 4, true);
}

// The port's PCI id word (vendor << 16 | device) and subsystem id word
// (subsystem id << 16 | subsystem vendor) of the hardware block of the path.
int read_pci_identity(uint32_t* pci_id, uint32_t* subsys) {
  // Port blocks lie 400 bytes apart, from 300, or from 2068 when DG_PATH_NUM() is nonzero. Port 1
  // from 300 gives 700, so the PCI id is read at 700 and the subsystem id at 704.
  uint32_t port = 0;
  if (common_nvm_get_port_num(&port) != 0) return -1;
  const uint32_t at = (DG_PATH_NUM() ? 2068u : 300u) + 400u * port;
  if (read_word(at + 4, subsys) != 0 || read_word(at, pci_id) != 0) return -1;
  return 0;
}

bool in_dir(uint32_t type, uint32_t* start = nullptr) {
  uint32_t index = 0;
  return common_nvm_nvm_find_dir_entry(type, &index, start) == 0;
}

// Where the directory keeps type (CRC word included in the length).
bool dir_place(uint32_t type, uint32_t* start, uint32_t* length) {
  uint32_t index = 0;
  return common_nvm_nvm_find_dir_entry(type, &index, nullptr) == 0 &&
         common_nvm_nvm_get_dir_info(index, start, length, nullptr, nullptr, nullptr) == 0;
}

bool in_ext_dir(uint32_t type) {
  // The search can return 0 without a match, so present is tested as well.
  uint32_t present = 0, start = 0, len = 0;
  int32_t index = 0;
  return common_nvm_nvm_find_image_in_extended_dir(&present, type, &start, &len, &index) == 0 &&
         present == 1;
}

// Bytes of an iSCSI block as they were written (host-order words).
int read_block(uint32_t start, uint8_t* out, uint32_t byte_cnt) {
  return common_nvm_read_nvram(start, reinterpret_cast<uint32_t*>(out), byte_cnt, true);
}

// Handles one iSCSI record. Its pointers are borrowed and must outlive run(). It answers through
// two of them: skip becomes 1 when the record is not wanted or has been dealt with here, and
// flavour carries the kind of boot image over to later configuration records.
class IscsiStep {
 public:
  IscsiStep(const uint8_t* data, uint32_t row, uint32_t tag, uint32_t length, uint8_t* flavour,
            uint32_t state, bool validate, bool ib, uint8_t* skip)
      : data_(data), row_(row), tag_(tag), length_(length), flavour_(flavour),
        state_(state), validate_(validate), ib_(ib), skip_(skip) {}

  // The identity is read for every row, though only migrate_slots() uses it, so a failed read ends
  // any record with -1.
  int run() {
    if (read_pci_identity(&pci_id_, &subsys_) != 0) return -1;
    if (row_ == kRowIscsiBoot) return boot_image();
    if (row_ == kRowIscsiCfg || row_ == kRowIscsiCfg2) return config_block();
    if (row_ == kRowIscsiPrg) return 0;
    if (tag_ == kTagLegacy) *skip_ = 1;
    return 0;
  }

 private:
  int boot_image() {
    uint32_t start = 0;
    // Versions are compared only when NVM already holds a boot image. The fourth argument of
    // common_nvm_fw_ver_string tells an NVM offset (0) from a host address (1).
    if (validate_ && in_dir(kIscsiBootType, &start)) {
      const char* name = img_table[kRowIscsiBoot].name;
      char nvm_text[128] = {}, new_text[128] = {};
      common_nvm_fw_ver_string(start, name, nvm_text, 0);
      common_nvm_fw_ver_string(reinterpret_cast<uintptr_t>(data_), name, new_text, 1, length_);
      const int rc = common_nvm_image_version_validation(name, nvm_text, new_text);
      if (rc != 0) {
        nvmtool::report(35);
        return rc;
      }
    }
    // A tagged image goes on only in its own state: V4 in 1, V6 in 2, V4n6 in 3. In state 1 a V6
    // image is skipped, and in state 0 all three are. An image with another tag passes.
    if ((tag_ == kTagBootV4 && state_ != 1) || (tag_ == kTagBootV6 && state_ != 2) ||
        (tag_ == kTagBootV4n6 && state_ != 3))
      *skip_ = 1;
    // Bytes 12 and 13 form the mark, low byte first: 0x00 0x08 gives 0x0800. A skipped image must
    // not set the flavour, or later blocks would be converted for a boot image that was not let
    // through.
    if (!*skip_ && length_ >= 14) {
      const uint16_t mark = uint16_t(data_[12] | data_[13] << 8);
      if (mark == kMarkV4 || mark == kMarkV6 || mark == kMarkV4n6) *flavour_ = 1;
    }
    return 0;
  }

  // Skipping and migrating are separate decisions: a skipped record can still make migrate_slots()
  // convert the blocks in NVM.
  int config_block() {
    bool migrate = true;
    if (ib_) {
      uint32_t start = 0, word = 0;
      // The mark of the boot image in NVM replaces the caller's flavour and state. If that image
      // is absent or unreadable, the given values stand.
      if (in_dir(kIscsiBootType, &start) && read_word(start + 12, &word) == 0) {
        switch (word & 0xFFFF) {
          case kMarkV6: *flavour_ = 1, state_ = 2; break;
          case kMarkV4n6: *flavour_ = 1, state_ = 3; break;
          case kMarkV4: *flavour_ = 1, state_ = 1; break;
          default: *flavour_ = 0, state_ = 1; break;
        }
      }
      *skip_ = 1;
    } else if (tag_ == kTagCfgV4) {
      *skip_ = 1;
      // A V4 block leads to migration only in state 1 with no flavour set.
      if (state_ != 1 || *flavour_) migrate = false;
    } else if (tag_ == kTagCfgV6 && !*flavour_) {
      migrate = false;
      *skip_ = 1;
    } else if (in_dir(img_table[row_].type)) {
      *skip_ = 1;
    }
    return migrate ? migrate_slots() : 0;
  }

  int migrate_slots() {
    const uint32_t functions = common_nvm_number_of_morvent_functions();
    const bool oem_npar = common_nvm_is_oem_npar_device(
        uint16_t(pci_id_ >> 16), uint16_t(subsys_ & 0xFFFF), uint16_t(subsys_ >> 16));
    std::vector<uint32_t> slots;
    bool copy = false;
    // One function uses the first slot and two use both. Four functions, or an OEM NPAR device
    // with more than one, use both and also get copies in the extended directory. Other counts
    // leave slots empty, so nothing is written.
    if (functions == 1) {
      slots = {kRowIscsiCfg};
    } else if (oem_npar || functions == 4) {
      slots = {kRowIscsiCfg, kRowIscsiCfg2};
      copy = true;
    } else if (functions == 2) {
      slots = {kRowIscsiCfg, kRowIscsiCfg2};
    }
    // The incoming block with its IPv6 bit as the state wants it.
    std::vector<uint8_t> incoming(data_, data_ + length_);
    // Bit 0 of byte 5 is set in state 2 and cleared otherwise: in state 1, 0x03 becomes 0x02.
    if (*flavour_ && incoming.size() >= 8) {
      if (state_ == 2)
        incoming[5] |= 1;
      else
        incoming[5] &= uint8_t(~1u);
    }
    for (uint32_t slot : slots) {
      uint32_t start = 0, length = 0;
      // An entry that starts at 0 counts as absent, so its slot is programmed afresh.
      const bool present = dir_place(img_table[slot].type, &start, &length) && start != 0;
      if (present) {
        const int rc = convert_in_place(slot, start, length);
        if (rc != 0) return rc;
        // Copies come from the incoming block, not the converted one, and clearing copy keeps the
        // second slot from repeating them. With four functions, the first slot empty and the
        // second filled, row 12 is programmed, rows 29 and 30 are written, then row 13 is
        // converted.
        if (copy && !in_ext_dir(kIscsiCfg3Type)) {
          const int c = copy_to_ext(incoming);
          if (c != 0) return c;
          copy = false;
        }
      } else {
        const int rc = common_nvm_prog_image_by_idx(incoming.data(), uint32_t(incoming.size()),
                                                    slot, 0);
        if (rc != 0) return rc;
        if (copy) {
          const int c = copy_to_ext(incoming);
          if (c != 0) return c;
          copy = false;
        }
        *skip_ = 1;
      }
    }
    return 0;
  }

  // Brings the block in NVM to the version and flavour of the run. A block
  // whose image is shorter than its version's size is left as it is.
  int convert_in_place(uint32_t slot, uint32_t start, uint32_t length) {
    uint32_t first = 0;
    // Under 8 bytes the block lacks the second word that is read further down, so it is left
    // alone. A failed read is an error.
    if (length < 8 || read_word(start, &first) != 0) return length < 8 ? 0 : -1;
    // The version is the upper half of the first word: 0x02000000 gives 0x0200.
    const uint32_t version = first >> 16;
    if ((version == kCfgV1 && length < kCfgV1Bytes) || (version == kCfgV2 && length < kCfgV2Bytes)) {
      SUPPORT_LOG(2, "iSCSI block of version (0x%x) is only (%u) bytes: left as it is", version,
                  length);
      return 0;
    }
    std::vector<uint8_t> v1(nvm3410::kIscsiV1Size), v2(nvm3410::kIscsiV2Size);
    // With a flavour set, a version 1 block is raised to version 2, as IPv6 in state 2.
    if (*flavour_ && version == kCfgV1) {
      if (read_block(start, v1.data(), kCfgV1Bytes) != 0) return -1;
      nvm3410::ib_migrate_cfgblk_v1_to_v2(v1.data(), v2.data(), state_ == 2);
      return write_back(slot, v2.data(), kCfgV2Bytes);
    }
    if (*flavour_ && version == kCfgV2) {
      uint32_t second = 0;
      if (read_word(start + 4, &second) != 0) return -1;
      const bool ipv6 = second & nvm3410::kIpv6Option;
      // Only a clash is rewritten: an IPv6 block in state 1 or an IPv4 block in state 2. State 3
      // accepts either kind.
      if ((ipv6 && state_ == 1) || (!ipv6 && state_ == 2)) {
        if (read_block(start, v2.data(), kCfgV2Bytes) != 0) return -1;
        nvm3410::ib_migrate_v2_cfgblk(v2.data(), state_ == 1);
        return write_back(slot, v2.data(), kCfgV2Bytes);
      }
      return 0;
    }
    // Without a flavour, version 2 goes back to version 1. A block already at version 1 falls
    // through unchanged.
    if (!*flavour_ && version == kCfgV2) {
      if (read_block(start, v2.data(), kCfgV2Bytes) != 0) return -1;
      nvm3410::ib_migrate_cfgblk_v2_to_v1(v2.data(), v1.data());
      return write_back(slot, v1.data(), kCfgV1Bytes);
    }
    return 0;
  }

  // skip is set before the write, so it stays 1 even if programming fails.
  int write_back(uint32_t slot, const uint8_t* block, uint32_t byte_cnt) {
    *skip_ = 1;
    return common_nvm_prog_image_by_idx(block, byte_cnt, slot, 0);
  }

  static int copy_to_ext(const std::vector<uint8_t>& block) {
    for (uint32_t row : {kRowIscsiCfg3, kRowIscsiCfg4}) {
      const int rc = common_nvm_prog_image_in_extended_dir(block.data(), uint32_t(block.size()),
                                                           row, 0, 0, 0, 0);
      if (rc != 0) return rc;
    }
    return 0;
  }

  const uint8_t* data_;
  uint32_t row_, tag_, length_;
  uint8_t* flavour_;
  uint32_t state_;
  bool validate_, ib_;
  uint8_t* skip_;
  uint32_t pci_id_ = 0, subsys_ = 0;
};

int has_dir_type(uint32_t type) { return in_dir(type) ? 1 : 0; }

void release(char* keep[kVpdKeepSlots]) {
  for (size_t i = 0; i < kVpdKeepSlots; ++i) {
    free(keep[i]);
    keep[i] = nullptr;
  }
}

// The VPD command's result for the field, or null when it failed.
char* vpd_read(Tcl_Interp* interp, const char* field, bool bytes, uint32_t* length) {
  // New Tcl objects have no references, so each is held across the call. Dropping that hold
  // afterwards frees it.
  Tcl_Obj* words[2] = {Tcl_NewStringObj("read", -1), Tcl_NewStringObj(field, -1)};
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  const int rc = tcl_al_vpd_read_cmd(interp, 2, words);
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
  if (rc != 0) return nullptr;
  // The result belongs to the interpreter and can change with the next command, so a heap copy is
  // returned for the caller to free. Bytes may contain zeros, hence the separate count, which is
  // set only in that case.
  Tcl_Obj* result = Tcl_GetObjResult(interp);
  char* copy = nullptr;
  if (bytes) {
    int n = 0;
    const unsigned char* b = Tcl_GetByteArrayFromObj(result, &n);
    copy = static_cast<char*>(malloc(size_t(n) + 1));
    if (copy) {
      if (n) memcpy(copy, b, size_t(n));
      copy[n] = 0;
      *length = uint32_t(n);
    }
  } else {
    copy = strdup(Tcl_GetString(result));
  }
  return copy;
}

// Takes over a freshly made value: the reference dropped here can be its last, so the caller must
// not use it afterwards.
int vpd_write(Tcl_Interp* interp, const char* field, Tcl_Obj* value) {
  Tcl_Obj* words[3] = {Tcl_NewStringObj("write", -1), Tcl_NewStringObj(field, -1), value};
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  const int rc = tcl_al_vpd_write_cmd(interp, 3, words);
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
  return rc;
}

bool is_yb(const _vpd_keyword_t& k) { return k.keyword[0] == 'Y' && k.keyword[1] == 'B'; }

// The cap keeps loops inside the table even if the stored count is larger than its capacity.
uint32_t keyword_count(const _vpd_table_t* table) {
  return table->num_keywords < kVpdTableSlots ? table->num_keywords : uint32_t(kVpdTableSlots);
}

}  // namespace

int handle_iscsi_upgrade(Tcl_Interp*, const uint8_t* data, uint32_t row,
                         const uint8_t* header, uint32_t length, uint8_t* ip_flavour,
                         uint32_t iscsi_state, bool validate, bool /*prg_block*/, bool ib_option,
                         uint8_t* skip) {
  // skip is cleared for each record, while the flavour stays as it came because later records
  // depend on it.
  if (!skip || !ip_flavour || (!data && length)) return -1;
  *skip = 0;
  // The tag is bytes 8 to 11 of the header, low byte first: 78 56 34 12 gives 0x12345678. Without
  // a header it is 0.
  const uint32_t record_tag = header ? formats::ByteView::load_le32(header + 8) : 0;
  IscsiStep step(data, row, record_tag, length, ip_flavour, iscsi_state, validate,
                 ib_option, skip);
  return step.run();
}

int verify_NCSI_images(Tcl_Interp* interp, uint32_t length, const uint8_t* data) {
  using upgrade46020::NcsiVerdict;
  const upgrade46020::NcsiScan scan = upgrade46020::scan_ncsi_package(data, length);
  switch (scan.verdict) {
    case NcsiVerdict::ok: break;
    case NcsiVerdict::truncated:
      append_result(interp, "Improper file format, ", "truncated record.\n");
      return 1;
    case NcsiVerdict::no_magic:
      append_result(interp, "Improper file format, ", "missing magic value.\n");
      return 1;
    case NcsiVerdict::bad_format:
      append_result(interp, "Improper file format, ", "incorrect format version.\n");
      return 1;
    case NcsiVerdict::bad_type:
      append_result(interp, "Improper file format, ", "incorrect file type.\n");
      return 1;
  }
  // Only the common image is required; the other two are listed for the user and do not change the
  // outcome.
  std::string found = "NCSI images found:  ";
  if (scan.common) found += "common,  ";
  if (scan.library) found += "morvent lib,  ";
  if (scan.other_line) found += "ostra lib (will be skipped)  ";
  found += "\n";
  nvmtool::print_text(found);
  if (!scan.common) {
    append_result(interp, "NCSI common is missing.", "cannot burn image on Morvent NVM.\n");
    return 1;
  }
  return 0;
}

int verify_uba_image(Tcl_Interp* interp, const uint8_t* image, uint32_t length) {
  using upgrade46020::ChipGen;
  // A chip outside these families stays at other, so both checks below ask the same question and a
  // refusal adds no text. For a known family the second check tells a wrong chip from a malformed
  // image.
  ChipGen gen = ChipGen::other;
  if (COMMON_NVM_IS_W5x())
    gen = ChipGen::w5x;
  else if (COMMON_NVM_IS_W6())
    gen = ChipGen::w6;
  else if (COMMON_NVM_IS_W7() || COMMON_NVM_IS_W7_46046())
    gen = ChipGen::w7;
  if (upgrade46020::uba_image_suits(image, length, gen)) return 0;
  // A bad signature or header place is refused without a text.
  if (upgrade46020::uba_image_suits(image, length, ChipGen::other))
    append_result(interp, "This UBA image is not for this device type.\n");
  return 1;
}

// Goes through the engine's programming routine with a last argument of 1, where the calls that
// write an image pass 0.
void Initialize_Image_Version_Globals(const uint8_t* data, uint32_t length, uint32_t row) {
  if (!data || length == 0) return;
  std::vector<uint8_t> copy(data, data + length);
  common_nvm_prog_image_in_extended_dir(copy.data(), length, row, 0, 0, 0, 1);
}

// Works on a loaded copy of the configuration, so an error before store() leaves the NVM as it
// was.
int common_nvm_check_rev_id_ctrl(Tcl_Interp*, int mfw_present) {
  upgrade46020::LoadedCfg c;
  const int rc = c.load();
  if (rc != 0) return rc;
  uint32_t reg = 0;
  const NVM_INTERFACE* rec = gpIVm2Nvm;
  if (!rec || !rec->td_read_reg32 || rec->td_read_reg32(rec->dev_selector, 0x2008, &reg) != 0) {
    SUPPORT_LOG(4, "Reading register (0x2008) failed");
    return 1;
  }
  uint8_t* ext = c.cfg.ext_shared;
  uint32_t word = upgrade46020::slice_word(ext, upgrade46020::kExtSharedFeatures);
  // Field 1 becomes 3. Field 0 changes only with MFW present, to 2 if the low four bits of the
  // register are zero and to 3 otherwise. Fields 2 and 3 stay. A word of 0x1000 thus turns into
  // 0x3000, with its other bits kept.
  const uint32_t field = (word >> 12) & 3;
  uint32_t wanted = field;
  if (field == 1)
    wanted = 3;
  else if (field == 0 && mfw_present)
    wanted = (reg & 0xF) == 0 ? 2 : 3;
  word = (word & ~(3u << 12)) | wanted << 12;
  upgrade46020::set_slice_word(ext, upgrade46020::kExtSharedFeatures, word);
  SUPPORT_LOG(1, "REVID control (%u) becomes (%u)", field, wanted);
  return c.store();
}

int util_hasOMX_46020(NVM_INTERFACE) { return 0; }
int util_hasPXE_46020(NVM_INTERFACE) { return has_dir_type(0x10000000); }
int util_hasIPMI_46020(NVM_INTERFACE) { return has_dir_type(0x40000000); }
// Without an NC-SI image of its own, the board still counts as having one if both MFW images are
// there.
int util_hasNCSI_46020(NVM_INTERFACE rec) {
  return has_dir_type(0x20000000) ? 1 : util_hasMFW_46020(rec);
}
int util_hasMFW_46020(NVM_INTERFACE) {
  return in_ext_dir(0x20000003) && in_ext_dir(0x30000003) ? 1 : 0;
}

// The outputs are written only when the image is found, so a caller that reads them regardless
// must set them first.
int is_vpd_image_exist(NVM_INTERFACE, uint32_t* nvm_offset, uint32_t* byte_count) {
  uint32_t offset = 0, length = 0, row = 0;
  if (common_nvm_get_image_in_extended_dir_info("VPD", &offset, &length, &row) != 0) return 0;
  if (nvm_offset) *nvm_offset = offset;
  if (byte_count) *byte_count = length;
  return 1;
}

// Rebuilds the whole VPD image to change one field: read it, parse it into a table, edit or add
// V0, then build and program the result.
int prog_extended_vpd_v0(Tcl_Interp*, uint32_t nvm_offset, uint32_t byte_count,
                         const char* text) {
  if (!text) return 1;
  // Revision word, VPD, CRC word: anything else is not a VPD image.
  if (byte_count < 12 || byte_count > kVpdImageMax) {
    printfWrapper("VPD (V0): failed to allocate memory \n");
    return 1;
  }
  std::vector<uint8_t> image(byte_count);
  uint32_t count = 0;
  if (common_nvm_dump_nvm_into_buf(image.data(), 0, byte_count - 4, nvm_offset, &count) != 0) {
    SUPPORT_LOG(4, "failed to read nvm");
    printfWrapper("VPD (V0): failed to dump nvm \n");
    return 1;
  }
  uint32_t revision = 0;
  memcpy(&revision, image.data(), 4);
  _vpd_table_t table;
  std::string why;
  if (vpd_table_from_image(image.data(), byte_count - 4, &table, why) != 0) {
    SUPPORT_LOG(4, "get_vpd_info_from_image() returned error");
    return 1;
  }
  SUPPORT_LOG(1, "Find the tag within (%d) tags", int(table.num_keywords));
  // A text longer than the field limit is cut, not refused.
  const size_t text_len = strnlen(text, kVpdMaxFieldData);
  uint64_t new_size = 0;
  _vpd_keyword_t* v0 = nullptr;
  for (uint32_t i = 0; i < keyword_count(&table); ++i) {
    if (table.keywords[i].keyword[0] == 'V' && table.keywords[i].keyword[1] == '0') {
      v0 = &table.keywords[i];
      SUPPORT_LOG(1, "Found VPD tag (V0) at (%d) index", int(i));
      break;
    }
  }
  if (v0) {
    // Counts the VPD without its revision and CRC words: a 264-byte image gives 256, and 260 bytes
    // are programmed once the revision word is added back.
    new_size = uint64_t(byte_count) - 8;
  } else {
    SUPPORT_LOG(2, "Couldn't find VPD tag (V0) adding it to VPD with value (%s)", text);
    // A full table has no slot for a new keyword, so the update stops before anything is written.
    if (table.num_keywords >= kVpdTableSlots) return 1;
    v0 = &table.keywords[table.num_keywords++];
    v0->keyword[0] = 'V';
    v0->keyword[1] = '0';
    v0->keyword[2] = 0;
    new_size = uint64_t(byte_count) + text_len + 2;
  }
  // Clearing first keeps the tail of a longer old value out of the new one.
  memset(v0->data, 0, sizeof v0->data);
  memcpy(v0->data, text, text_len);
  v0->length = uint8_t(text_len);
  uint8_t* built = create_vpd_image(&table, uint32_t(new_size), revision);
  if (!built) {
    SUPPORT_LOG(4, "create_vpd_image() failed");
    return 1;
  }
  SUPPORT_LOG(1, "successfully created VPD image ");
  // built is freed here on success and failure alike. A missing "-vpd" row counts as a failed
  // write.
  const nvm46020::ImageKind* row = nvm46020::find_kind_by_option("-vpd");
  const int rc = row ? common_nvm_prog_image_in_extended_dir(built, uint32_t(new_size + 4),
                                                             row->index, 0, 0, 0, 0)
                     : -1;
  free(built);
  if (rc != 0) return 1;
  SUPPORT_LOG(1, "successfully flashed VPD image ");
  return 0;
}

// A field that cannot be read leaves a null slot, which restore passes over, and the return is
// still 0. Only slots in use are written, so keep must arrive all null, or a later release would
// free stray pointers.
int tcl_al_nvm_preserve_vpd(Tcl_Interp* interp, char* keep[kVpdKeepSlots], _vpd_table_t* table,
                            uint32_t* yb_length) {
  if (!keep || !table || !yb_length) return 0;
  memset(table, 0, sizeof *table);
  uint32_t with_image = 0;
  if (common_nvm_toe_decimal("IS_VPD_IMAGE", &with_image) && with_image) {
    std::string why;
    // A failed parse may leave the table half filled. Zeroed again, it has no keywords, and only
    // PRODUCT_NAME is kept.
    if (get_vpd_info_from_image(table, why) != 0) memset(table, 0, sizeof *table);
  }
  uint32_t unused = 0;
  keep[0] = vpd_read(interp, "PRODUCT_NAME", false, &unused);
  for (uint32_t i = 0; i < keyword_count(table); ++i) {
    const _vpd_keyword_t& k = table->keywords[i];
    const char name[3] = {k.keyword[0], k.keyword[1], 0};
    keep[i + 1] = vpd_read(interp, name, is_yb(k), yb_length);
  }
  return 0;
}

int tcl_al_nvm_restore_vpd(Tcl_Interp* interp, char* keep[kVpdKeepSlots], _vpd_table_t* table,
                           uint32_t* yb_length) {
  if (!keep || !table || !yb_length) return 1;
  // From here on every way out frees the slots, so the caller has nothing left to release.
  if (!COMMON_NVM_IS_W7() && !COMMON_NVM_IS_W7_46046()) {
    nvmtool::report(60);
    release(keep);
    return 1;
  }
  int rc = 0;
  if (keep[0]) rc = vpd_write(interp, "PRODUCT_NAME", Tcl_NewStringObj(keep[0], -1));
  // Slot i+1 pairs with keyword i, so the table must be the one preserve filled. The first failed
  // write ends the loop, and fields written before it stay written.
  for (uint32_t i = 0; rc == 0 && i < keyword_count(table); ++i) {
    if (!keep[i + 1]) continue;
    const _vpd_keyword_t& k = table->keywords[i];
    const char name[3] = {k.keyword[0], k.keyword[1], 0};
    // YB goes back with its own byte count, since a zero byte inside it would end a string early.
    Tcl_Obj* value = is_yb(k) ? Tcl_NewByteArrayObj(reinterpret_cast<unsigned char*>(keep[i + 1]),
                                                    int(*yb_length))
                              : Tcl_NewStringObj(keep[i + 1], -1);
    rc = vpd_write(interp, name, value);
  }
  release(keep);
  if (rc != 0) {
    print_msg("Failed to program VPD field\n", 1);
    return 1;
  }
  return 0;
}
