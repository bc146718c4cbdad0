/*
 * Upgrades adapter NVM from a Tcl command: the command line picks an image type and a file, and
 * the file is either a chain of tagged records or one bare image. run reads the device ids, parses
 * the words, loads the file and makes the type's own checks. It then steps through the file by
 * Walk::pos, sending records to the primary or the extended directory. Walk carries what one
 * record decides for the next, so the MFW1 record must come before the SWIM records that use its
 * answers. after_walk runs once the whole file is consumed, and the entry function frees the
 * buffers.
 */
#include "tcl_diag/diag/upgrade46020/w7_upgrade_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Log/qndl_debug.h"
#include "formats/hw_set.h"
#include "formats/module_list.h"
#include "formats/vpd_text.h"
#include "engine/engine_callback.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/upgrade46020/nvm_tool.h"
#include "tcl_diag/diag/oem_adapter_lists.h"
#include "tcl_diag/diag/upgrade46020/option_presets.h"
#include "tcl_diag/diag/nvm46020/vpd_tcl_cmds.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "engine/common_nvm.h"
#include "engine/engine_msg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "tcl_diag/diag/nvm46020/nvm46020_extra.h"
#include "formats/nvm46020_image_table.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"
#include "tcl_diag/diag/nvm46020/nvm46020_room.h"
#include "tcl_diag/diag/nvm46020/nvm46020_swim.h"
#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"
#include "tcl_diag/diag/upgrade46020/package_checks.h"
#include "tcl_diag/diag/upgrade46020/upgrade_support.h"

// A macro rather than a function, so that __LINE__ is the line of the call being logged.
#define W7LOG(kind, ...) \
  LogLineno("tcl_diag/diag/common_nvm_tcl", __LINE__).Print(kind, __VA_ARGS__)

using nvm46020::ImageKind;
using nvm46020::img_table;
using nvm46020::kImageTableSize;
using w7upgrade::kRecordHeaderSize;
using w7upgrade::kRecordMagic;

namespace {

constexpr auto tag = upgrade46020::record_tag;
constexpr uint32_t kTagIbV4 = upgrade46020::kTagIscsiBootV4;
constexpr uint32_t kTagIbV6 = upgrade46020::kTagIscsiBootV6;
constexpr uint32_t kTagIbDual = upgrade46020::kTagIscsiBootV4n6;
constexpr uint32_t kTagIbCfg = upgrade46020::kTagIscsiCfgV4;
constexpr uint32_t kTagIbCfgV6 = upgrade46020::kTagIscsiCfgV6;
constexpr uint32_t kTagIbPrg = tag(0x69, 0x62, 0x70, 0x65);
constexpr uint32_t kTagFebCfg = tag(0x66, 0x65, 0x62, 0x63);
constexpr uint32_t kTagFebPrg = tag(0x66, 0x62, 0x70, 0x65);
constexpr uint32_t kTagFebPrgAlt = tag(0x66, 0x65, 0x62, 0x70);
constexpr uint32_t kTagFebPrgLegacy = tag(0x66, 0x62, 0x70, 0x6C);
constexpr uint32_t kTagOtherNcsiLib = tag(0x6E, 0x63, 0x6C, 0x78);

// Image-table rows the command names (row 2 is the boot agent).
constexpr uint32_t kRowBc1 = 0, kRowBc2 = 1, kRowNcsiCmn = 3, kRowNcsiElib = 4,
                   kRowFcoeB = 15, kRowFebCfg = 16, kRowFebCfg3 = 18, kRowFebCfg4 = 19,
                   kRowFebCprg = 20, kRowNicPartition = 21, kRowVpd = 22, kRowW7Wc = 23,
                   kRowW7Pcie = 24, kRowNiv = 25, kRowBootCfgShadow = 27, kRowMfw1 = 31,
                   kRowMfw2 = 32, kRowSwim1 = 33, kRowSwim12 = 44, kRowMfw2A = 57, kRowOcnvm = 58,
                   kRowW7WcV2 = 59, kRowW7PcieV2 = 60, kRowKcf = 61, kRowIscsiPers = 64,
                   kRowMdump = 66;

// These type codes are compared with ImageKind::type or looked up in a directory. They are a
// different numbering from the record tags above and from the table rows, so the three must not be
// mixed.
constexpr uint32_t kUbaType = 0x10000000;
constexpr uint32_t kMfw1Type = 0x20000003;
constexpr uint32_t kSwim1Type = 0xE0000001;
constexpr uint32_t kMdumpType = 0xD0800003;
constexpr uint32_t kCfgSharedType = 0xE0000003;
// Tested in the word read_swim_shadow takes from offset 16 of the shared configuration image; as a
// mask it is 0x100.
constexpr uint32_t kSwimShadowBit = 1u << 8;
// MFW versions up to 7.0.23 keep no second SWIM group.
constexpr uint32_t kLastSingleGroupVersion = 0x070017;
// In the four-byte layout of version_number, where each field has a byte: 7.a.0.0 in hexadecimal
// text. incoming_version_key uses three bytes instead, so 7.0.23 is 0x070017 there but 0x07001700
// here, and limits of the two kinds can't be compared with each other.
constexpr uint32_t kMacPartitionVersion = 0x070A0000;
constexpr uint32_t kGenericPorReg = 0xA470;
constexpr uint32_t kRevIdCtrlReg = 0xA410;
// One slot for each image-table row. prescan_mfw drops further tags once the slots are full.
constexpr uint32_t kTagSlots = kImageTableSize;

const char kBadFormat[] = "Improper file format, ";

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
// fit a signed int. The bytes 17 00 07 00 give 0x00070017. Callers must have checked that four
// bytes are there.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Big-endian, unlike the other readers: 01 20 gives 0x0120. The boot agent header needs it for the
// offset at byte 34 and for the word found there.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Adds to the interpreter result without clearing it, so an earlier warning stays in front of a
// later error. Tcl_AppendResult stops at the first null pointer, which is why omitted arguments
// can be passed on as null.
void append(Tcl_Interp* interp, const char* a, const char* b = nullptr,
            const char* c = nullptr) {
  Tcl_AppendResult(interp, a, b, c, static_cast<char*>(nullptr));
}

bool is_one_of(const std::string& word, std::initializer_list<const char*> list) {
  for (const char* w : list)
    if (word == w) return true;
  return false;
}

// Takes the tag from the image table, so the lists below can name rows and still compare with the
// tag in a record header.
uint32_t row_tag(uint32_t row) { return img_table[row].tag_word(); }

// The command line. "-F" only as the first word; each pass is a type
// option, its own options and a file name, and the last pass counts.
struct CommandLine {
  bool validate = true;
  std::string type;
  std::string file;
  bool uba_keep_ids = false, uba_pxe = false, uba_pfn = false;
  uint16_t pfn = 0;
  bool feb_cfg = false, feb_prg = false;
  bool iscsi_run = false, ibpe = false, ib = false;
  uint32_t iscsi_state = 0;  // 0 none, 1 "-ib", 2 "-ib_ipv6", 3 "-ib_ipv4n6"
};

// The words named here are accepted whether or not the image table has them as options. Other
// words must match a table row. An accepted word may still have no row, which walk_bare_image
// answers with the usage text.
bool is_type_option(const std::string& word) {
  if (is_one_of(word, {"-bc", "-ib", "-ib_ipv4n6", "-ib_ipv6", "-l2", "-mfw", "-mfw1"}))
    return true;
  return !word.empty() && nvm46020::find_kind_by_option(word.c_str()) != nullptr;
}

// An option beginning with "-ib": marks the run and selects what it names.
void take_iscsi_option(const std::string& word, CommandLine* line) {
  line->iscsi_run = true;
  if (word == "-ib") {
    line->iscsi_state = 1;
    line->ib = true;
  } else if (word == "-ib_ipv6") {
    line->iscsi_state = 2;
  } else if (word == "-ib_ipv4n6") {
    line->iscsi_state = 3;
  } else if (word == "-ibpe") {
    line->ibpe = true;
  }
}

// Parses the words after the command name, false meaning a usage error. Type and file are
// overwritten by each pass but the flags add up: "-uba -d a.bin -mfw b.bin" ends as type -mfw with
// file b.bin, and uba_keep_ids stays true, though it is read just for -uba.
bool parse_line(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], CommandLine* line) {
  int i = 1;
  if (i < objc && strcmp(Tcl_GetString(objv[i]), "-F") == 0) {
    line->validate = false;
    ++i;
  }
  if (i >= objc) return false;
  while (i < objc) {
    const std::string type = Tcl_GetString(objv[i++]);
    if (type.empty() || type[0] != '-' || !is_type_option(type)) return false;
    line->type = type;
    if (type.compare(0, 3, "-ib") == 0) take_iscsi_option(type, line);
    // Consumes options until a word is not one that belongs to this type; that word is then the
    // file name.
    for (; i < objc; ++i) {
      const std::string word = Tcl_GetString(objv[i]);
      if (type == "-uba" && is_one_of(word, {"-d", "-p", "-n"})) {
        if (word == "-d") line->uba_keep_ids = true;
        if (word == "-p") line->uba_pxe = true;
        if (word == "-n") {
          int value = 0;
          // The number must follow as a word of its own, and a missing or non-integer word is a
          // usage error. The extra step of i below passes over it.
          if (i + 1 >= objc || Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK)
            return false;
          line->uba_pfn = true;
          // Keeps the low 16 bits, the width of the header field patch_uba writes; 65537 would
          // become 1.
          line->pfn = uint16_t(value);
          ++i;
        }
      } else if (type == "-feb" && is_one_of(word, {"-c", "-p", "-cp"})) {
        // Both tests are negative so that "-cp" passes both and sets both flags, while "-c" sets
        // just the first and "-p" just the second.
        if (word != "-p") line->feb_cfg = true;
        if (word != "-c") line->feb_prg = true;
      } else if (type.compare(0, 3, "-ib") == 0 && word.compare(0, 3, "-ib") == 0) {
        take_iscsi_option(word, line);
      } else {
        break;
      }
    }
    if (i >= objc) return false;  // no file name
    line->file = Tcl_GetString(objv[i++]);
  }
  return true;
}

int usage(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  Tcl_WrongNumArgs(interp, 1, objv, w7upgrade::usage_text().c_str());
  nvmtool::report(2);
  return 1;
}

// ::toe(name) as a number (decimal, or hexadecimal with 0x); 0 when unset.
uint32_t toe_number(Tcl_Interp* interp, const char* name) {
  const char* text = Tcl_GetVar2(interp, "::toe", name, TCL_GLOBAL_ONLY);
  return text ? uint32_t(strtoul(text, nullptr, 0)) : 0;
}

std::string toe_text(Tcl_Interp* interp, const char* name) {
  const char* text = Tcl_GetVar2(interp, "::toe", name, TCL_GLOBAL_ONLY);
  return text ? text : "";
}

bool server_maker_board(Tcl_Interp* interp) {
  return toe_number(interp, "SVID") == oemlists::kServerMaker;
}

// Version text "a.b.c.d" (or "a.b.c") of hexadecimal fields as one number.
bool version_number(const char* text, uint32_t* out) {
  // The four-field form is tried first, since the shorter pattern would also match it and lose the
  // last field. "7.a.33" gives 0x070A3300. Fields are masked to a byte so that a large one can't
  // spill into its neighbour, and out is left untouched on failure.
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (sscanf(text, "%x.%x.%x.%x", &a, &b, &c, &d) != 4) {
    d = 0;
    if (sscanf(text, "%x.%x.%x", &a, &b, &c) != 3) return false;
  }
  *out = (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
  return true;
}

// Decides which programming call walk_record uses: a tag found here goes to the extended
// directory, any other to the primary one. A new image kind for the extended directory must be
// added here as well as to the image table.
bool is_extended_dir_record(uint32_t t) {
  static const uint32_t kRows[] = {kRowFcoeB, kRowFebCfg, kRowFebCprg, kRowNicPartition, kRowVpd,
                                   kRowW7Wc, kRowW7Pcie, kRowW7WcV2, kRowW7PcieV2, kRowNiv,
                                   kRowMfw1, kRowMfw2, kRowMfw2A, kRowOcnvm, kRowBootCfgShadow,
                                   kRowKcf, kRowIscsiPers, kRowMdump};
  if (t == kTagFebPrgLegacy) return true;
  for (uint32_t row : kRows)
    if (row_tag(row) == t) return true;
  // Covers rows 33 to 44, the group-A images. A file brings those tags, and swim_target_row
  // derives the group-B row when one is wanted.
  for (uint32_t row = kRowSwim1; row <= kRowSwim12; ++row)
    if (row_tag(row) == t) return true;
  return false;
}

// Tags an MFW package brings that the room check must count apart from
// the MFW and SWIM images themselves.
bool counts_for_room(uint32_t t) {
  static const uint32_t kRows[] = {kRowBc1,  kRowBc2,  kRowNcsiCmn, kRowNcsiElib,
                                   kRowMfw1, kRowMfw2, kRowMfw2A,   kRowMdump};
  if (t == kTagOtherNcsiLib) return false;
  for (uint32_t row : kRows)
    if (row_tag(row) == t) return false;
  for (uint32_t row = kRowSwim1; row <= kRowSwim12; ++row)
    if (row_tag(row) == t) return false;
  return true;
}

bool is_iscsi_tag(uint32_t t) {
  return t == kTagIbV4 || t == kTagIbV6 || t == kTagIbDual || t == kTagIbCfg ||
         t == kTagIbCfgV6 || t == kTagIbPrg;
}

// The record walk's state across the records of one file.
struct Walk {
  Tcl_Interp* interp = nullptr;
  NVM_INTERFACE rec{};
  CommandLine line;
  uint16_t vid = 0, did = 0, svid = 0, ssid = 0;
  uint8_t* data = nullptr;
  uint32_t bytes = 0;
  uint32_t pos = 0;
  // -1 means that no record has reached a handler yet. It is still -1 at the end for an empty
  // file, or when the iSCSI filter passed over every record, and run treats that as a failure.
  int prog_status = -1;
  bool failed = false;
  uint8_t ip_flavour = 0;
  // SWIM and room answers of the MFW1 record.
  int room = 0;
  uint32_t active_group = 0, new_version_group = 0;
  bool swim_shadow = false;
  uint8_t delete_swims = 0;
  // Allocated for -mfw and -mfw1. For other types it stays null with a count of zero, and that is
  // what the room check then receives.
  uint32_t* tags = nullptr;
  uint32_t tag_count = 0;
};

// Sets the flag that ends the walk but leaves prog_status alone, so a format error after a good
// record can have failed true and prog_status 0. Callers that have a programming status store it
// themselves.
void fail(Walk& w, int code, const char* a, const char* b = nullptr) {
  nvmtool::report(code);
  append(w.interp, a, b);
  w.failed = true;
}

// Packs the three version globals a byte each, so that plain integer comparison orders versions:
// 7.0.23 gives 0x070017 and 7.2.1 gives 0x070201. prepare_mfw1 initialises the image version
// globals from the MFW1 payload, ahead of the SWIM decisions that use this key.
uint32_t incoming_version_key() {
  return (new_mfw_major & 0xFF) << 16 | (new_mfw_minor & 0xFF) << 8 | (new_mfw_build & 0xFF);
}

// The record's row, or null. Handles the tags without a row of their own.
const ImageKind* record_row(uint32_t t) {
  if (t == kTagIbV6 || t == kTagIbDual) return nvm46020::find_kind_by_tag(kTagIbV4);
  if (t == kTagIbCfgV6) return nvm46020::find_kind_by_tag(kTagIbCfg);
  return nvm46020::find_kind_by_tag(t);
}

// True when the iSCSI filter passes the record over.
bool iscsi_filtered(const Walk& w, const uint8_t* header, uint32_t t) {
  // The call returns 0 for a legacy image, hence the comparison. Such a record is filtered even
  // when the command named no iSCSI option.
  const bool legacy = common_nvm_nvm_is_legacy_iscsi_image(header, kRecordHeaderSize) == 0;
  if (!legacy && !w.line.iscsi_run) return false;
  // In a filtered run, records that are not iSCSI are passed over, so a combined package can be
  // given with an iSCSI option and have just its iSCSI parts written.
  if (!is_iscsi_tag(t)) return true;
  const uint32_t state = w.line.iscsi_state;
  // Each boot image needs its own state. With "-ib_ipv6" the state is 2: the IPv4 and dual images
  // are passed over, and the IPv6 image, the configuration and the programming block go on. With
  // ibpe alone the state is 0 and just the programming block goes on.
  if (t == kTagIbV4) return state != 1;
  if (t == kTagIbV6) return state != 2;
  if (t == kTagIbDual) return state != 3;
  if (t == kTagIbCfg || t == kTagIbCfgV6) return state == 0;
  return state == 0 && !w.line.ibpe;  // the programming block
}

// The swim-shadow flag from the extended shared configuration; false with
// the walk failed when the extended directory cannot be parsed.
bool read_swim_shadow(Walk& w) {
  w.swim_shadow = false;
  uint32_t start = 0, cnt = 0, type = 0;
  // No extended directory, or an entry of another type, is a normal case and leaves the flag
  // false. A directory that is present but can't be parsed ends the command.
  if (common_nvm_nvm_get_dir_info(nvm46020::kExtDirEntryIndex, &start, &cnt, nullptr, &type,
                                  nullptr) != 0 ||
      type != nvm46020::kExtDirType)
    return true;
  extended_dir_image_t dir{};
  if (common_nvm_nvm_parse_extended_dir_image(start, cnt, &dir) != 0) {
    fail(w, 4, "Failed to parse extended dir image");
    return false;
  }
  uint32_t at = 0;
  int32_t index = -1;
  if (common_nvm_nvm_find_extended_dir_entry(kCfgSharedType, &dir, &index, &at, nullptr, nullptr,
                                             nullptr) == 0) {
    uint32_t word = 0;
    if (common_nvm_read_nvram(at + 16, &word, 4, true) == 0)
      w.swim_shadow = (word & kSwimShadowBit) != 0;
  }
  return true;
}

// What an MFW1 record needs before it is written; false ends the command.
bool prepare_mfw1(Walk& w, const uint8_t* payload, uint32_t length, uint32_t row) {
  common_nvm_validate_extended_dir_byte_cnt();
  char rev[16] = {};
  common_nvm_chip_rev(rev, sizeof rev);
  if (COMMON_NVM_IS_W6() && strcmp(rev, "A0") == 0) {
    fail(w, 60, "ERROR: MFW image does not support 46024 chip rev A0\n",
         "Upgrade aborted for image MFW");
    return false;
  }
  Initialize_Image_Version_Globals(payload, length, row);
  common_nvm_find_active_unused_swim_images(&w.active_group, &w.new_version_group);
  common_nvm_delete_unused_swim_images(&w.active_group);
  w.room = enough_room(COMMON_NVM_IS_W5x(), kMfw1Type, w.bytes, w.tags, w.tag_count);
  // Uses the flag read_swim_shadow has just set, so that call must come first. The value is 1 when
  // the room answer is 2 or the device keeps no shadow group, and it is handed to each later
  // extended-directory write.
  w.delete_swims = (w.room == 2 || !w.swim_shadow) ? 1 : 0;
  if (w.room == 0) {
    fail(w, 27, "ERROR: There is not enough room in NVM for MFW and SWIM images\n",
         "Upgrade aborted for image MFW");
    return false;
  }
  common_nvm_delete_bc_and_ncsi_images();
  return true;
}

// A group-A SWIM image goes to its group-B twin when the running firmware
// keeps group A and the new version belongs in B.
uint32_t swim_target_row(const Walk& w, uint32_t row) {
  // Rows outside 33 to 44 are returned unchanged, so the caller can pass any row through.
  if (row < kRowSwim1 || row > kRowSwim12) return row;
  // Group B needs several things at once: room answer 1, the shadow flag, a version above 7.0.23,
  // and a new version that does not belong to group 1. With active group 1 and new-version group
  // 0, row 33 becomes 33 plus the stride; with new-version group 1 it stays 33.
  const bool to_b = (w.new_version_group == 2 || w.active_group == 1) && w.room == 1 &&
                    w.swim_shadow && w.new_version_group != 1 &&
                    incoming_version_key() > kLastSingleGroupVersion;
  return to_b ? row + nvm46020::kSwimGroupStride : row;
}

// One appended record at w.pos; false when the command must end at once
// (the walk state says whether it failed).
bool walk_record(Walk& w, bool* stop) {
  const uint8_t* header = w.data + w.pos;
  const uint32_t format = le32(header + 4);
  const uint32_t t = le32(header + 8);
  const uint32_t length = le32(header + 16);
  const uint8_t* payload = header + kRecordHeaderSize;
  // A record must end inside the file.
  if (uint64_t(w.pos) + kRecordHeaderSize + length > w.bytes) {
    W7LOG(4, "record at 0x%x claims 0x%x bytes, file has 0x%x", w.pos, length, w.bytes);
    fail(w, 78, kBadFormat, "record runs past the end of the file.");
    *stop = true;
    return true;
  }
  const bool extended = is_extended_dir_record(t);
  if (format != 1 && format != 2) {
    fail(w, 78, kBadFormat, "incorrect format version.");
    *stop = true;
    return true;
  }
  const uint32_t next = w.pos + kRecordHeaderSize + length;
  if (iscsi_filtered(w, header, t)) {
    // Moves on without touching prog_status, so a filtered record does not count as something
    // programmed.
    w.pos = next;
    return true;
  }
  const ImageKind* kind = record_row(t);
  if (!kind) {
    // Some records without a row are expected in packages of these two types and are passed over.
    // The same tags under another option are an unknown file type.
    if (w.line.type == "-feb" && (t == kTagFebPrgAlt || t == kTagFebPrgLegacy)) {
      printfWrapper("skipping FCOE CPRG/CPRG_LGCY block image\n");
      w.pos = next;
      return true;
    }
    if (w.line.type == "-ncsi" && t == kTagOtherNcsiLib) {
      w.pos = next;
      return true;
    }
    fail(w, 78, kBadFormat, "unknown file type.");
    *stop = true;
    return true;
  }
  const uint32_t row = kind->index;
  uint8_t skip = 0;
  // Runs for every record that has a row, not just iSCSI ones, and can set skip to keep the
  // payload from being written below. It receives validate as it stood before the programming
  // block clears it.
  w.prog_status = handle_iscsi_upgrade(w.interp, payload, row, header, length, &w.ip_flavour,
                                       w.line.iscsi_state, w.line.validate, w.line.ibpe,
                                       w.line.ib, &skip);
  if (w.prog_status != 0) {
    fail(w, 70, "Image programming failed !!");
    *stop = true;
    return true;
  }
  // Applies to this record and to those after it in the file, because the flag lives in the shared
  // command line.
  if (t == kTagIbPrg) w.line.validate = false;

  // An existing FEB_CFG image is kept unless "-c" or "-cp" was given; the lookup returns 0 when
  // the image is there. If there is none, the record is written even without the option.
  if (t == kTagFebCfg && !w.line.feb_cfg &&
      common_nvm_get_image_in_extended_dir_info("FEB_CFG", nullptr, nullptr, nullptr) == 0) {
    skip = 1;
    if (common_nvm_is_oem_npar_device(w.vid, w.svid, w.ssid) &&
        common_nvm_get_image_in_extended_dir_info("FEB_CFG3", nullptr, nullptr, nullptr) != 0) {
      // On such a device without FEB_CFG3, the same payload fills rows 18 and 19 while the
      // existing FEB_CFG image is still left as it is.
      for (uint32_t r : {kRowFebCfg3, kRowFebCfg4}) {
        const int rc = common_nvm_prog_image_in_extended_dir(payload, length, r, w.line.validate,
                                                             0, w.delete_swims, 0);
        if (rc != 0) {
          w.prog_status = rc;
          fail(w, 70, "Image programming failed !!");
          *stop = true;
          return true;
        }
      }
    } else {
      printfWrapper("skipping FCOE boot config block\n");
    }
  }
  if (t == kTagFebPrg && !w.line.feb_prg) {
    printfWrapper("skipping FCOE boot config program morvent block\n");
    skip = 1;
  }
  const bool rev_b = toe_text(w.interp, "CHIP_REV").compare(0, 1, "B") == 0;
  // A package can hold both variants of these images. A chip revision starting with B takes the V2
  // rows and passes over the first ones; any other revision, an unset one included, does the
  // reverse.
  if (rev_b ? (row == kRowW7Wc || row == kRowW7Pcie) : (row == kRowW7WcV2 || row == kRowW7PcieV2))
    skip = 1;
  if (row == kRowOcnvm && !server_maker_board(w.interp)) skip = 1;

  if (!extended) {
    // A skipped record counts as status 0, so the walk goes on and the command can still succeed.
    w.prog_status = skip ? 0
                         : common_nvm_prog_image_by_idx(payload, length, row,
                                                        w.line.validate ? 1 : 0);
  } else {
    // Read before the MFW1 and SWIM steps, since both depend on the flag.
    if (!read_swim_shadow(w)) return false;
    if (kind->type == kMfw1Type && !prepare_mfw1(w, payload, length, row)) return false;
    // Done at the first SWIM record, before it is written. Without the shadow flag, or with a
    // version up to 7.0.23, there is no second group to keep.
    if (kind->type == kSwim1Type &&
        (!w.swim_shadow || incoming_version_key() <= kLastSingleGroupVersion)) {
      W7LOG(2, "Deleting SWIM B group images");
      common_nvm_delete_swim_group_b_images();
    }
    w.prog_status = skip ? 0
                         : common_nvm_prog_image_in_extended_dir(
                               payload, length, swim_target_row(w, row),
                               w.line.validate ? 1 : 0, 0, w.delete_swims, 0);
    if (kind->type == kMfw1Type) {
      // Turns validation off for the rest of the file, so the records behind MFW1 are written with
      // 0 in that argument.
      w.line.validate = false;
      add_shadow_pelk_ncsi_image();
      add_bdn_image();
    }
  }
  if (w.prog_status != 0) {
    fail(w, 70, "Image programming failed !!");
    *stop = true;
    return true;
  }
  w.pos = next;
  return true;
}

// The file as one image without a record header; ends the walk.
// Returns false when the command ends at once (usage error).
bool walk_bare_image(Walk& w, uint8_t* text_image, uint32_t text_length) {
  const std::string& type = w.line.type;
  const uint32_t did = toe_number(w.interp, "DID");
  const bool text_file = is_one_of(type, {"-m_pn", "-vpd", "-hw_set"});
  // On these devices a bare file is accepted for the boot agent and the text-file types; other
  // images must come in records.
  if ((did == 0x46A0 || did == 0x46A1 || did == 0x46A4) && type != "-uba" && !text_file) {
    fail(w, 78, "Improper file format, does not include 'append' header \n ",
         "Not intended for 4630, 4632 or 4634.");
    return true;
  }
  // These types need the record header, as the tag is what tells their images apart. The refusal
  // is built in two appends because the type name stands in the middle of the sentence.
  if (is_one_of(type, {"-bc", "-ipmi", "-ib", "-ib_ipv6", "-ib_ipv4n6", "-ncsi", "-l2t", "-l2c",
                       "-l2x", "-l2u", "-feb"})) {
    nvmtool::report(78);
    append(w.interp, kBadFormat, "Not intended for ", type.c_str());
    append(w.interp, " option.");
    w.failed = true;
    return true;
  }
  const ImageKind* kind = nvm46020::find_kind_by_option(type.c_str());
  if (!(kind && kind->type == kUbaType) && !text_file && type != "-bootsh") {
    append(w.interp, "Warning: Image is not wrapped with 'append' header.");
    W7LOG(2, "Warning: Image is not wrapped with 'append' header.");
  }
  // Options accepted by name but absent from the image table end here, and the caller turns this
  // into the usage text.
  if (!kind) return false;
  const uint32_t row = kind->index;
  // The header and its length word as the file gives them (the buffer holds
  // at least a header's worth of bytes), the length bounded by the file.
  uint32_t length = le32(w.data + 16);
  if (length > w.bytes) length = w.bytes;
  uint8_t skip = 0;
  w.prog_status = handle_iscsi_upgrade(w.interp, w.data, row, w.data, length, &w.ip_flavour,
                                       w.line.iscsi_state, w.line.validate, w.line.ibpe,
                                       w.line.ib, &skip);
  if (w.prog_status != 0) {
    fail(w, 70, "Image programming failed !!");
    return true;
  }
  if (type == "-m_pn") {
    // Words 1 to 9 of every module entry go to the NVM in the other order.
    const uint32_t count = text_length >= 8 ? le32(text_image + 4) : 0;
    // Bounded both by the count in the file and by whole entries within text_length, so a count
    // that is too large stops at the last complete entry. The 64-bit index keeps the
    // multiplication from wrapping.
    for (uint64_t i = 0; i < count && 8 + kModuleEntrySize * (i + 1) <= text_length; ++i) {
      uint8_t* entry = text_image + 8 + kModuleEntrySize * i;
      // Starts at 1 to leave the first word of the entry as it is. Each other word is reversed in
      // place: 12 34 56 78 becomes 78 56 34 12.
      for (uint32_t word = 1; word < kModuleEntrySize / 4; ++word) {
        uint8_t* p = entry + 4 * word;
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
      }
    }
    w.prog_status = common_nvm_prog_image_by_idx(text_image, text_length, row, 0);
    W7LOG(1, "Programming module_pn image, status (%u)", unsigned(w.prog_status));
  } else if (type == "-vpd") {
    w.prog_status =
        common_nvm_prog_image_in_extended_dir(text_image, text_length, row, 0, 0, 0, 0);
    W7LOG(1, "Programming VPD image, status (%u)", unsigned(w.prog_status));
    if (w.prog_status == 0) Tcl_SetVar2(w.interp, "::toe", "IS_VPD_IMAGE", "1", TCL_GLOBAL_ONLY);
  } else if (type == "-hw_set") {
    w.prog_status =
        common_nvm_prog_image_in_extended_dir(text_image, text_length, row, 0, 0, 0, 0);
    W7LOG(1, "Programming hw_set image, status (%u)", unsigned(w.prog_status));
  } else if (!skip) {
    // Writes the whole file. The bounded length above is just for the iSCSI handler.
    w.prog_status = common_nvm_prog_image_by_idx(w.data, w.bytes, row, w.line.validate ? 1 : 0);
  } else {
    w.prog_status = 0;
  }
  if (w.prog_status != 0) {
    fail(w, 70, "Image programming failed !!");
    return true;
  }
  // Marks the file as consumed; run takes any position short of the end as a failure.
  w.pos = w.bytes;
  return true;
}

// The boot agent's header options; false when the image is refused.
bool patch_uba(Walk& w) {
  const CommandLine& line = w.line;
  const uint32_t at = w.bytes >= 10 ? le16(w.data + 8) : 0;
  // The header fields used lie in its first 36 bytes.
  if (w.bytes < 10 || uint64_t(at) + 36 > w.bytes ||
      verify_uba_image(w.interp, w.data, w.bytes) != 0) {
    nvmtool::report(35);
    append(w.interp, kBadFormat, "Not intended for -uba option.");
    return false;
  }
  uint8_t* hdr = w.data + at;
  if (line.uba_pxe) hdr[0] |= 0x04;
  if (line.uba_pfn) {
    // Stored low byte first: a value of 0x0102 is written as 02 01.
    hdr[32] = uint8_t(line.pfn);
    hdr[33] = uint8_t(line.pfn >> 8);
  }
  if (hdr[0] & 0x01) {
    // The offset is relative to the header, not to the file. With the header at 0x40 and a field
    // of 0x0100 the word is at 0x140. It is read when it lies inside the file, and a nonzero value
    // there removes the KCF image from the NVM.
    const uint64_t kcf = uint64_t(at) + be16(hdr + 34);
    if (kcf + 2 <= w.bytes && be16(w.data + kcf) != 0) common_nvm_delete_kcf_image();
  }
  // With "-d" the ids in the file are kept; otherwise the header is updated with the ids run read
  // from the NVM.
  if (!line.uba_keep_ids && common_nvm_update_uba_hdr(w.data, w.bytes, w.vid, w.did) != 0) {
    append(w.interp, "Not a valid Velmax II UBA image.");
    return false;
  }
  return true;
}

// The MFW package pre-scan: MFW1 first, the tags for the room check, and
// no MDUMP image left in the primary directory. False ends the command.
bool prescan_mfw(Walk& w) {
  bool first = true;
  // The 64-bit position can't wrap on a huge length. The scan ends quietly at the first thing that
  // is no record, because the walk itself reports that error with its position.
  for (uint64_t p = 0; p + kRecordHeaderSize <= w.bytes;) {
    const uint8_t* h = w.data + p;
    const uint32_t t = le32(h + 8);
    if (first && (le32(h) != kRecordMagic || t != row_tag(kRowMfw1))) break;
    first = false;
    if (le32(h) != kRecordMagic) break;
    if (counts_for_room(t) && w.tag_count < kTagSlots) w.tags[w.tag_count++] = t;
    p += uint64_t(kRecordHeaderSize) + le32(h + 16);
  }
  // Still true when the first record was something else or the file is shorter than a header. An
  // empty file gets past this and fails later, as nothing was programmed.
  if (first && w.bytes > 0) {
    nvmtool::report(120);
    append(w.interp, "MFW package must start with MFW1 image");
    return false;
  }
  uint32_t index = 0;
  if ((COMMON_NVM_IS_W7() || COMMON_NVM_IS_W7_46046()) &&
      common_nvm_nvm_find_dir_entry(kMdumpType, &index, nullptr) == 0 &&
      index < nvm46020::kDirEntries) {
    printfWrapper("Deleting MDUMP from Primary directory as it has to be in the extended dir..");
    W7LOG(1, "Deleting MDUMP from Primary directory as it has to be in the extended dir..");
    common_nvm_update_dir_entry(index, 0, 0, 0, 0, 0);
  }
  return true;
}

// Reads a VPD field; true with the field's existence when the read ran.
bool vpd_field_exists(Tcl_Interp* interp, const char* field) {
  Tcl_Obj* words[2] = {Tcl_NewStringObj("read", -1), Tcl_NewStringObj(field, -1)};
  // New Tcl objects start with a count of zero. Holding a reference keeps them alive if the
  // command takes and drops its own, and the later decrement frees them.
  for (Tcl_Obj* o : words) Tcl_IncrRefCount(o);
  const int rc = tcl_al_vpd_read_cmd(interp, 2, words);
  for (Tcl_Obj* o : words) Tcl_DecrRefCount(o);
  const std::string answer = Tcl_GetStringResult(interp);
  // The exact texts matter: these two answers are how a missing field shows even when the read
  // returns 0. The interpreter result is overwritten here, so refresh_vpd saves it first.
  return rc == 0 && answer != "Unknown VPD field" &&
         answer != "Requested tag is not found in VPD info!";
}

bool vpd_write(Tcl_Interp* interp, const char* field, const char* value) {
  Tcl_Obj* words[3] = {Tcl_NewStringObj("write", -1), Tcl_NewStringObj(field, -1),
                       Tcl_NewStringObj(value, -1)};
  for (Tcl_Obj* o : words) Tcl_IncrRefCount(o);
  const int rc = tcl_al_vpd_write_cmd(interp, 3, words);
  for (Tcl_Obj* o : words) Tcl_DecrRefCount(o);
  return rc == 0;
}

// Writes value into the field when the VPD has it; false when that write
// failed (reported through the message hook).
bool refresh_vpd_field(Tcl_Interp* interp, const char* field, const char* value) {
  // A missing field or an empty value counts as success, so a VPD without the field does not fail
  // the upgrade.
  if (!vpd_field_exists(interp, field) || !value[0]) return true;
  char text[128];
  snprintf(text, sizeof text, "Programming VPD %s field (%s)\n", field, value);
  print_msg(text, 6);
  if (vpd_write(interp, field, value)) return true;
  snprintf(text, sizeof text, "Failed to program VPD %s field\n", field);
  print_msg(text, 1);
  return false;
}

// The VPD fields that describe the new firmware, where the VPD has them.
// The result text stays as it was. 0, or 1 when a write failed.
int refresh_vpd(Tcl_Interp* interp, const std::string& type) {
  if (type != "-mfw" && type != "-uba") return 0;
  Tcl_Obj* kept = Tcl_GetObjResult(interp);
  // The extra reference makes the result object shared, so Tcl_ResetResult puts a fresh one in its
  // place instead of emptying this one. It can then be put back whole after the VPD commands have
  // left their own texts.
  Tcl_IncrRefCount(kept);
  Tcl_ResetResult(interp);
  bool ok = true;
  char first[128] = {}, second[128] = {};
  if (type == "-mfw") {
    printfWrapper("Update VPD V3 field, only if exists ..\n");
    if (common_nvm_read_mfw_version(first, sizeof first) == 0) {
      first[sizeof first - 1] = '\0';
      ok = refresh_vpd_field(interp, "V3", first);
    }
  } else {
    printfWrapper("Update VPD V6 field, only if exists ..\n");
    if (common_nvm_read_uba_efi_versions(first, second, sizeof first) == 0) {
      first[sizeof first - 1] = second[sizeof second - 1] = '\0';
      // V1 is not tried once writing V6 has failed.
      ok = refresh_vpd_field(interp, "V6", first) && refresh_vpd_field(interp, "V1", second);
    }
  }
  Tcl_SetObjResult(interp, kept);
  Tcl_DecrRefCount(kept);
  return ok ? 0 : 1;
}

// After a complete walk: the power-on register, the partition image, the
// revision-id control and the presets. The command status.
int after_walk(Walk& w, int mfw_present) {
  const std::string& type = w.line.type;
  W7LOG(1, "tcl_al_nvm_upgrade_cmd: program ended succesfully\n");
  common_nvm_fix_shmem_offset_for_older_versions();
  if (type == "-mfw" || type == "-nicp") common_nvm_init_npar_nvm_image(COMMON_NVM_IS_W7());
  // A missing register function and a failed write are handled alike; the images are already in
  // the NVM by then, but the command still returns 1.
  if (!w.rec.td_write_reg32 || w.rec.td_write_reg32(w.rec.dev_selector, kGenericPorReg, 1) != 0) {
    append(w.interp, "Failed to set MISC_REG_GENERIC_POR_0 register. \n");
    nvmtool::report(43);
    return 1;
  }
  if (type == "-mfw" && server_maker_board(w.interp)) {
    char text[128] = {};
    uint32_t now = 0;
    // Uses the version read back from the NVM after the write, not the one from the file. Text
    // that can't be read or parsed just leaves the partition image out.
    if (common_nvm_read_mfw_version(text, sizeof text) == 0 &&
        version_number(text, &now) && now >= kMacPartitionVersion)
      common_nvm_create_mac_partition_image();
  }
  if (type == "-mfw" && COMMON_NVM_IS_W7() && !COMMON_NVM_IS_W7_46046()) {
    uint32_t value = 0;
    // A failed read or a low byte of zero leaves the check out. mfw_present was taken in run
    // before anything was written, so it describes the device as it was before the upgrade.
    if (w.rec.td_read_reg32 && w.rec.td_read_reg32(w.rec.dev_selector, kRevIdCtrlReg, &value) == 0 &&
        (value & 0xFF) != 0)
      common_nvm_check_rev_id_ctrl(w.interp, mfw_present);
  }
  append(w.interp, "info burned into nvm successfully.\n");
  if (type == "-mfw") {
    W7LOG(1, "Set NVM options for specific adapters");
    set_options_if_molvey(w.interp);
    set_options_if_lumbo(w.interp);
    set_options_if_fennic(w.interp);
    set_cfg_option_occb(w.interp, 1);
    set_cfg_option_dci(w.interp, 1);
    set_options_if_tarrin(w.interp);
    set_options_if_hollin(w.interp);
  }
  return 0;
}

// Reads the file as its type wants it; false (with code and text) when
// it cannot be read.
bool read_file(Walk& w, uint32_t size, uint8_t** text_image, uint32_t* text_length) {
  const std::string& type = w.line.type;
  const char* path = w.line.file.c_str();
  if (type == "-m_pn" || type == "-vpd" || type == "-hw_set") {
    uint32_t n = 0;
    if (type == "-m_pn") *text_image = tcl_al_read_fmodules(path, &n);
    if (type == "-vpd") *text_image = tcl_al_read_vpd_text_file(path, n, nullptr, nullptr, nullptr, 1);
    if (type == "-hw_set") *text_image = tcl_al_read_hw_set_text_file(path, &n);
    if (!*text_image) {
      nvmtool::report(13);
      append(w.interp, "File not found or Improper file format\n");
      return false;
    }
    *text_length = n;
    w.bytes = size;  // the zeroed buffer: one bare image
    return true;
  }
  // An empty file reads as no bytes: nothing is programmed.
  if (size != 0 && read_bin_file(w.interp, path, w.data, size, &w.bytes) != 0) {
    nvmtool::report(13);
    append(w.interp, "Can't read file.");
    return false;
  }
  return true;
}

// Every step after the port check, with the buffers owned by the caller.
int run(Walk& w, int objc, Tcl_Obj* const objv[], uint8_t** text_image) {
  Tcl_Interp* interp = w.interp;
  if (objc < 3) {
    W7LOG(1, "Invalid number of parameters");
    return usage(interp, objv);
  }
  // Asked before anything is written, since after_walk needs the answer for the old contents.
  const int mfw_present = util_hasMFW_46020(w.rec);
  uint32_t port = 0;
  common_nvm_get_port_num(&port);
  // Each port's block is 400 bytes after the previous one, from a base that depends on the path.
  // Port 1 gives 700 on path 0 and 2468 on the other.
  const uint32_t at = (DG_PATH_NUM() ? 2068u : 300u) + 400u * port;
  uint32_t subsys = 0, ids = 0;
  if (common_nvm_read_nvram(at + 4, &subsys, 4, true) != 0) {
    append(interp, "Reading VID from NVM failed.");
    return 1;
  }
  if (common_nvm_read_nvram(at, &ids, 4, true) != 0) {
    append(interp, "Reading VID/DID from NVM failed.");
    return 1;
  }
  // The two words are laid out in opposite ways: the vendor id is the high half of ids but the low
  // half of subsys. An ids word of 0x12345678 gives vid 0x1234 and did 0x5678.
  w.vid = uint16_t(ids >> 16);
  w.did = uint16_t(ids);
  w.svid = uint16_t(subsys);
  w.ssid = uint16_t(subsys >> 16);
  if (!parse_line(interp, objc, objv, &w.line)) return usage(interp, objv);
  const std::string& type = w.line.type;

  uint32_t size = 0;
  if (get_file_size(w.line.file.c_str(), &size) != 0) {
    nvmtool::report(13);
    append(interp, "File does not exist.");
    return 1;
  }
  // Room for the size in whole words, one word more, and at least a record
  // header, all zeroed.
  uint64_t room = ((uint64_t(size) + 3) & ~uint64_t(3)) + 4;
  if (room < kRecordHeaderSize + 4) room = kRecordHeaderSize + 4;
  w.data = static_cast<uint8_t*>(calloc(1, room));
  if (!w.data) {
    nvmtool::report(34);
    append(interp, "No more host memory.");
    return 1;
  }
  uint32_t text_length = 0;
  if (!read_file(w, size, text_image, &text_length)) return 1;
  if (type == "-ncsi" && verify_NCSI_images(interp, w.bytes, w.data) != 0) {
    nvmtool::report(35);
    append(interp, kBadFormat, "Not intended for -ncsi option.");
    return 1;
  }
  if (type == "-uba" && !patch_uba(w)) return 1;
  if (type == "-mfw" || type == "-mfw1") {
    w.tags = static_cast<uint32_t*>(calloc(kTagSlots, sizeof(uint32_t)));
    if (!w.tags) {
      W7LOG(4, "memory allocation error");
      return -2;
    }
    if (!prescan_mfw(w)) return 1;
  }

  while (w.pos < w.bytes && !w.failed) {
    bool stop = false;
    // The remaining length is tested first, so the header fields walk_record reads lie inside the
    // file. A bare image is recognised at position 0 alone.
    if (w.bytes - w.pos >= kRecordHeaderSize && le32(w.data + w.pos) == kRecordMagic) {
      if (!walk_record(w, &stop)) return 1;
    } else if (w.pos == 0) {
      if (!walk_bare_image(w, *text_image, text_length)) return usage(interp, objv);
      stop = true;
    } else {
      // Bytes after the records that are no record.
      fail(w, 78, kBadFormat, "missing magic value.");
      stop = true;
    }
    if (stop) break;
  }

  int status = 1;
  // Leaving the loop is not proof of success: the walk must be free of failure, have reached the
  // end and have handled at least one image.
  if (w.failed || w.pos < w.bytes || w.prog_status == -1) {
    W7LOG(1, "Failed to program all, byte_read = 0x%x, total = 0x%x\n", w.pos, w.bytes);
    nvmtool::report(70);
  } else {
    status = after_walk(w, mfw_present);
  }
  W7LOG(1, "status = 0x%x\n", unsigned(w.prog_status));
  if (w.prog_status != 0) {
    status = 1;
    W7LOG(1, "Final status = 0x%x\n", unsigned(w.prog_status));
  }
  // Depends on the programming status rather than on the command status. A failed VPD write turns
  // the result into 1.
  if (w.prog_status == 0 && server_maker_board(interp) && refresh_vpd(interp, type) != 0)
    return 1;
  return status;
}

}  // namespace

namespace w7upgrade {

// Built from the image table, so a row that gains an option shows up here without an edit. Rows
// with an empty option have no command-line word and are left out.
std::string usage_text() {
  std::string text = "[-F] -bc|-l2|-mfw";
  for (const ImageKind& kind : img_table) {
    if (!kind.option[0]) continue;
    text += std::string("|") + kind.option;
    if (strcmp(kind.option, "-uba") == 0) text += "[-d -p [-n <pfn_val>]";
    if (strcmp(kind.option, "-feb") == 0) text += "[-c|-p|-cp]";
  }
  return text + "|-ib_ipv6|-ib_ipv4n6 filename";
}

}  // namespace w7upgrade

// Owns the three buffers. run has many early returns and frees nothing itself, so every path after
// the port check comes back here; pointers that were not set are null, which free accepts. A new
// buffer should be held in Walk or here in the same way.
int tcl_al_nvm_upgrade_cmd_w7(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!interp || !objv || objc < 1) return 1;
  Walk w;
  w.interp = interp;
  w.rec = nvm_interface(interp);
  uint32_t port = 0;
  if (common_nvm_get_port_num(&port) != 0) {
    nvmtool::report(7);
    append(interp, "Failed to get port number of current device.");
    return 1;
  }
  W7LOG(1, "port (%u), function (%u), path (%u)", port, COMMON_NVM_FUNC_NUM(), DG_PATH_NUM());
  uint8_t* text_image = nullptr;
  const int status = run(w, objc, objv, &text_image);
  W7LOG(1, "Cleanup everything");
  free(w.data);
  free(w.tags);
  free(text_image);
  return status;
}
