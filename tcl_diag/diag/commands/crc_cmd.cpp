/*
 * Recomputes the CRCs of NVM regions and images, compares them with the stored words, and reports
 * the outcome to Tcl or to a calling function. The command entry chooses between two paths with
 * nvmtool::is_46020_path(). One path walks fixed regions, the first-stage bootcode, the directory
 * and the extended directory through the common_nvm calls, gathering rows and flags in a
 * Report46020 that is printed near the end. The other loads a copy of the W8 directory, checks the
 * images it lists, and must hand that copy to os_if_free on each way out. The first path can also
 * write: it may repair one CRC word on request, and it fills a blank VPD area with defaults.
 */
#include "tcl_diag/diag/commands/crc_cmd.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "Log/qndl_debug.h"
#include "formats/vpd_block.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/upgrade46020/nvm_tool.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "engine/common_nvm.h"
#include "engine/engine_msg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_image_table.h"

using nvm46020::img_table;
using nvm46020::kImageTableSize;
using nvmtool::format;

namespace {

// Status of a full check that found a mismatch. Checks of a single named image return 0 in that
// case and show the mismatch in their output instead.
constexpr int kCrcMismatch = 21;

// A fixed area of a 10G line NVM. The length includes the stored CRC, which is the last dword:
// one_46020 writes a repaired CRC at start + length - 4.
struct Region {
  const char* name;
  uint32_t start;
  uint32_t length;
};
// The order matters. region_count() and tcl_al_nvm_crc_check use only the leading four rows, and
// find_46020 takes the first name that contains the word, so "HW_INFO" finds the block at 0x100
// and never HW_INFO_2. The first four rows adjoin: 0x014 + 236 = 0x100, 0x100 + 848 = 0x450, and
// 0x450 + 240 = 0x540, which is kVpdAt.
constexpr Region kRegions[] = {
    {"BOOTSTRAP", 0x000, 20},  {"DIRECTORY", 0x014, 236},  {"HW_INFO", 0x100, 848},
    {"FEAT_INFO", 0x450, 240}, {"HW_INFO_2", 0x7E8, 848}, {"FEAT_INFO_2", 0xB38, 240},
};
// The second path's blocks exist on W6 and W7 only; on a first-generation
// NVM their addresses lie in the image area.
size_t region_count() { return COMMON_NVM_IS_W5x() ? 4 : 6; }

// When the extended directory holds an image of this type, full_46020 skips the BC1 check.
constexpr uint32_t kMfw1Type = 0x20000003;
constexpr uint32_t kVpdAt = 0x540;
constexpr uint32_t kVpdDefaultsMask = 0x5F;
// Rows of img_table by where they are looked up: row 0 comes from the bootstrap words, rows 1 to
// 14 from the directory, and rows 15 to the end from the extended directory. A row added to the
// table in the wrong range would be searched for in the wrong place.
constexpr uint32_t kFirstDirRow = 1, kLastDirRow = 14, kFirstExtRow = 15;

// Image types that full_46020 lists with N/A instead of checking, so they can cause neither a
// mismatch nor a failure.
bool no_crc_type(uint32_t type) {
  return type == 0xD0000003 || type == 0xC0000003 || type == 0xC0800003 || type == 0xD0800003;
}

// cmd_w8 compares this text with "OK" to decide whether an image is good, so rewording it would
// turn good images into mismatches.
const char* verdict(uint32_t computed, uint32_t stored) {
  return computed == stored ? "OK" : "Mismatch";
}

// Column widths follow header_46020(): each 0x%08X value takes 10 characters, the same as the %10s
// headings.
std::string row_46020(const char* name, uint32_t start, uint32_t length, uint32_t stored,
                      uint32_t computed) {
  return format("%15s  0x%08X  0x%08X  0x%08X  0x%08X  %s\n", name, start, length, stored,
                computed, verdict(computed, stored));
}

// A default VPD over a blank VPD area (the check writes here, as it always has).
void vpd_default_step() {
  uint32_t word = 0;
  if (common_nvm_read_nvram(kVpdAt, &word, 4, true) != 0) return;
  // Only an area whose first dword is all zeros or all ones counts as blank. Any other value is
  // taken as existing VPD and left alone.
  if (word != 0 && word != 0xFFFFFFFF) return;
  _vpd_info_t info;
  memset(&info, 0, sizeof info);
  common_nvm_vpd_set_defaults(&info, kVpdDefaultsMask);
  uint8_t block[kVpdBlockSize] = {};
  common_nvm_set_vpd_info(&info, block);
  uint32_t written = 0;
  // The write status is only logged, so a failed default VPD does not change the outcome of the
  // CRC check.
  const int rc = common_nvm_program_nvm(block, sizeof block, kVpdAt, 0, &written);
  NVMTOOL_LOG(2, "Default VPD programmed at (%u), status (%d)", kVpdAt, rc);
}

// Rows and flags of one run. Both flags only ever go from false to true, so one bad image marks
// the whole run however many good ones follow.
struct Report46020 {
  Report46020(Tcl_Interp* i, bool p) : interp(i), print(p) {}
  Tcl_Interp* interp;
  bool print;
  std::string text;
  bool mismatch = false;
  bool failed = false;
  void row(const char* name, uint32_t start, uint32_t length, uint32_t stored, uint32_t computed) {
    // The flag is set before print is tested, so a -no_print run still detects mismatches although
    // it builds no text.
    if (computed != stored) mismatch = true;
    if (print) text += row_46020(name, start, length, stored, computed);
  }
};

// The bootstrap's first-stage bootcode: 1 checked, 0 absent, -1 failure.
int check_bc1(Report46020& r, bool log_lines) {
  uint32_t start = 0, dwords = 0;
  // The bootstrap holds the bootcode's start address at offset 12 and its size in dwords at offset
  // 8.
  if (common_nvm_read_nvram(12, &start, 4, true) != 0 ||
      common_nvm_read_nvram(8, &dwords, 4, true) != 0)
    return -1;
  if (dwords == 0) {
    NVMTOOL_LOG(2, "BC1 with length 0, bogus, skip");
    return 0;
  }
  // The start word is not used as an NVM offset directly; it is translated first, and the report
  // shows the translated address.
  const uint32_t at = common_nvm_xlate_flash_virt_addr(start);
  // Multiplying in 64 bits keeps a corrupt size from wrapping. A count of 0x40000000 dwords gives
  // 0x100000000 bytes, which the UINT32_MAX test refuses, where 32 bits would give 0.
  const uint64_t length = uint64_t(dwords) * 4;
  uint32_t computed = 0, stored = 0;
  if (length > UINT32_MAX ||
      common_nvm_compute_image_crc(at, static_cast<uint32_t>(length), &computed, &stored) != 0)
    return -1;
  r.row("BC1", at, static_cast<uint32_t>(length), stored, computed);
  if (log_lines)
    NVMTOOL_LOG(2, "offset (%u), length (%u), computed (%u), stored (%u), (%s)", at,
                static_cast<uint32_t>(length), computed, stored, verdict(computed, stored));
  return 1;
}

// One image of the directory or the extended directory.
void check_image(Report46020& r, const nvm46020::ImageKind& kind, uint32_t start,
                 uint32_t length) {
  uint32_t computed = 0, stored = 0;
  if (common_nvm_compute_image_crc(start, length, &computed, &stored) != 0) {
    // An image that cannot be read gets a row of its own and fails the check.
    NVMTOOL_LOG(4, "common_nvm_compute_image_crc(), image type (%u), offset (%u), length (%u)",
                kind.type, start, length);
    if (r.print)
      r.text += format("%15s  0x%08X  0x%08X  %10s  %10s  %s\n", kind.name, start, length, "-",
                       "-", "Failed");
    // Only the flag is set, so the callers go on to the next image and one unreadable image does
    // not hide the state of the others.
    r.failed = true;
    return;
  }
  r.row(kind.name, start, length, stored, computed);
  NVMTOOL_LOG(2, "image type (%u), offset (%u), length (%u), computed (%u), stored (%u), (%s)",
              kind.type, start, length, computed, stored, verdict(computed, stored));
}

std::string header_46020() {
  return format("%15s  %10s  %10s  %10s  %10s  %s\n", "Region", "Start", "Length", "Content",
                "Computed", "Result") +
         nvmtool::dashes(79);
}

// Turns the flags into the command's status. A mismatch wins over a failed read: a run with both
// returns 21, without the access error in the Tcl result. The closing messages go out even when
// print is off.
int finish_46020(Tcl_Interp* interp, const Report46020& r) {
  if (r.print) nvmtool::print_text(r.text);
  if (r.mismatch) {
    NVMTOOL_LOG(4, "CRC Mismatch found!!!");
    print_msg("\nCRC Mismatch found!!!\n", 1);
    nvmtool::report(kCrcMismatch);
    return kCrcMismatch;
  }
  if (r.failed) {
    Tcl_AppendResult(interp, "Failed to access NVM.", nullptr);
    return 1;
  }
  NVMTOOL_LOG(4, "CRC check passed successfully!");
  print_msg("\nCRC check passed successfully.\n", 7);
  return 0;
}

// Full check of a 10G line NVM.
int full_46020(Tcl_Interp* interp, bool print) {
  Report46020 r{interp, print};
  if (print) r.text = header_46020();
  bool stop = false;
  for (size_t i = 0; i < region_count() && !stop; ++i) {
    const Region& g = kRegions[i];
    uint32_t computed = 0, stored = 0;
    const int rc = common_nvm_compute_image_crc(g.start, g.length, &computed, &stored);
    if (rc != 0) {
      NVMTOOL_LOG(4, "common_nvm_compute_image_crc(), status (%u)", static_cast<unsigned>(rc));
      // Stopping skips the bootcode, directory and extended directory steps, but the function
      // still reaches finish_46020, so the rows gathered so far are printed.
      r.failed = stop = true;
      break;
    }
    r.row(g.name, g.start, g.length, stored, computed);
  }
  if (!stop) {
    NVMTOOL_LOG(2, "search for MFW image in extended dir");
    uint32_t present = 0;
    // A lookup that fails is treated as an absent image, so the BC1 check then runs rather than
    // being skipped.
    if (common_nvm_nvm_find_image_in_extended_dir(&present, kMfw1Type, nullptr, nullptr,
                                                  nullptr) != 0)
      present = 0;
    if (!present && check_bc1(r, true) < 0) r.failed = stop = true;
  }
  if (!stop) {
    NVMTOOL_LOG(2, "Traverse directory to check other images");
    for (uint32_t row = kFirstDirRow; row <= kLastDirRow; ++row) {
      uint32_t index = 0;
      // An image type with no directory entry is simply not installed, which is no error.
      if (common_nvm_nvm_find_dir_entry(img_table[row].type, &index, nullptr) != 0) continue;
      uint32_t start = 0, length = 0;
      if (common_nvm_nvm_get_dir_info(index, &start, &length, nullptr, nullptr, nullptr) != 0) {
        // This ends the directory walk only. Because stop stays false, the extended directory is
        // still checked and the failure is reported at the end.
        r.failed = true;
        break;
      }
      check_image(r, img_table[row], start, length);
    }
  }
  uint32_t start = 0, length = 0, type = 0;
  // The entry counts as an extended directory only if its type matches as well. Otherwise the
  // whole step is passed over without an error.
  if (!stop && common_nvm_nvm_get_dir_info(nvm46020::kExtDirEntryIndex, &start, &length, nullptr,
                                           &type, nullptr) == 0 &&
      type == nvm46020::kExtDirType) {
    uint32_t computed = 0, stored = 0;
    // The extended directory's own CRC is recorded first, and a bad or unreadable one does not
    // prevent the attempt to parse it.
    if (common_nvm_compute_image_crc(start, length, &computed, &stored) == 0)
      r.row("EXTENDED_DIR", start, length, stored, computed);
    else
      r.failed = true;
    extended_dir_image_t dir;
    if (common_nvm_nvm_parse_extended_dir_image(start, length, &dir) != 0) {
      NVMTOOL_LOG(4, "Failed to parse extended dir image");
      // This exit bypasses finish_46020, so the gathered rows have to be printed here.
      if (print) nvmtool::print_text(r.text);
      Tcl_AppendResult(interp, "Failed to parse extended dir image", nullptr);
      return 1;
    }
    for (uint32_t row = kFirstExtRow; row < kImageTableSize; ++row) {
      uint32_t at = 0, n = 0;
      if (common_nvm_nvm_find_extended_dir_entry(img_table[row].type, &dir, nullptr, &at, nullptr,
                                                 &n, nullptr) != 0)
        continue;
      if (no_crc_type(img_table[row].type)) {
        if (print)
          r.text += format("%15s  0x%08X  0x%08X  %10s  %10s  %s\n", img_table[row].name, at, n,
                           "N/A", "N/A", "N/A");
        continue;
      }
      check_image(r, img_table[row], at, n);
    }
  }
  vpd_default_step();
  return finish_46020(interp, r);
}

// Where a named region or image of a 10G line NVM lies.
struct Target {
  const char* name = nullptr;
  uint32_t start = 0;
  uint32_t length = 0;
};

// 0 found; 1 "Failed to access NVM."; 2 "No such entry found.".
int find_46020(const std::string& name, Target* t) {
  // The word matches any table name that contains it, and the first hit wins across regions,
  // bootcode, directory and extended directory in that order. For example "INFO" finds HW_INFO,
  // and an empty word finds BOOTSTRAP.
  for (size_t i = 0; i < region_count(); ++i)
    if (strstr(kRegions[i].name, name.c_str())) {
      *t = {kRegions[i].name, kRegions[i].start, kRegions[i].length};
      return 0;
    }
  if (strstr(img_table[0].name, name.c_str())) {
    uint32_t start = 0, dwords = 0;
    // A zero size means there is no bootcode to check. Here that is status 1, whereas check_bc1
    // treats it as absent and carries on.
    if (common_nvm_read_nvram(12, &start, 4, true) != 0 ||
        common_nvm_read_nvram(8, &dwords, 4, true) != 0 || dwords == 0)
      return 1;
    *t = {img_table[0].name, common_nvm_xlate_flash_virt_addr(start), dwords * 4};
    return 0;
  }
  for (uint32_t row = kFirstDirRow; row <= kLastDirRow; ++row) {
    if (!strstr(img_table[row].name, name.c_str())) continue;
    uint32_t index = 0, start = 0, length = 0;
    // Once a name matches, the search is over: a missing entry gives status 1 instead of trying
    // later rows that contain the same word.
    if (common_nvm_nvm_find_dir_entry(img_table[row].type, &index, nullptr) != 0 ||
        common_nvm_nvm_get_dir_info(index, &start, &length, nullptr, nullptr, nullptr) != 0)
      return 1;
    *t = {img_table[row].name, start, length};
    return 0;
  }
  uint32_t start = 0, length = 0, type = 0;
  if (common_nvm_nvm_get_dir_info(nvm46020::kExtDirEntryIndex, &start, &length, nullptr, &type,
                                  nullptr) != 0 ||
      type != nvm46020::kExtDirType)
    return 2;
  extended_dir_image_t dir;
  // A separate status, so that one_46020 can name the parse failure in the Tcl result.
  if (common_nvm_nvm_parse_extended_dir_image(start, length, &dir) != 0) return 3;
  for (uint32_t row = kFirstExtRow; row < kImageTableSize; ++row) {
    if (!strstr(img_table[row].name, name.c_str())) continue;
    uint32_t at = 0, n = 0;
    if (common_nvm_nvm_find_extended_dir_entry(img_table[row].type, &dir, nullptr, &at, nullptr,
                                               &n, nullptr) != 0)
      return 1;
    *t = {img_table[row].name, at, n};
    return 0;
  }
  return 2;
}

// Checks one region or image and returns a two-element Tcl list. With computed 17 and stored 34
// the list is "17 34", or "Fixed 17" when fix is set; with both 17 it is "OK 17". The status is 0
// in all three cases, so a caller has to read the list to learn of a mismatch.
int one_46020(Tcl_Interp* interp, const char* word, bool fix) {
  std::string name = word;
  // The lookup is case-sensitive, so the word is put in upper case first. The cast to unsigned
  // char is needed because toupper is undefined for negative values other than EOF.
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  Target t;
  const int found = find_46020(name, &t);
  if (found == 3) {
    Tcl_AppendResult(interp, "Failed to parse extended dir image", nullptr);
    return 1;
  }
  uint32_t computed = 0, stored = 0;
  if (found == 0 && common_nvm_compute_image_crc(t.start, t.length, &computed, &stored) != 0) {
    vpd_default_step();
    Tcl_AppendResult(interp, "Failed to access NVM.", nullptr);
    return 1;
  }
  if (found != 0) {
    vpd_default_step();
    Tcl_AppendResult(interp, found == 1 ? "Failed to access NVM." : "No such entry found.",
                     nullptr);
    return 1;
  }
  bool mismatch = false;
  const char* first = "OK";
  uint32_t second = stored;
  if (computed != stored && fix) {
    // The computed CRC replaces the last dword of the span. For HW_INFO that is 0x100 + 848 - 4 =
    // 0x44C.
    uint32_t word32 = computed;
    if (common_nvm_write_nvram(t.start + t.length - 4, &word32, 4, true) != 0) {
      vpd_default_step();
      Tcl_AppendResult(interp, "Failed to access NVM.", nullptr);
      return 1;
    }
    first = "Fixed";
  } else if (computed != stored) {
    mismatch = true;
    first = nullptr;
  }
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(interp, list,
                           first ? Tcl_NewStringObj(first, -1) : Tcl_NewWideIntObj(computed));
  Tcl_ListObjAppendElement(interp, list, Tcl_NewWideIntObj(first ? computed : second));
  Tcl_SetObjResult(interp, list);
  vpd_default_step();
  // The comparison is in the result list; the closing message says the same.
  if (mismatch) {
    NVMTOOL_LOG(4, "CRC Mismatch found!!!");
    print_msg("\nCRC Mismatch found!!!\n", 1);
  } else {
    NVMTOOL_LOG(4, "CRC check passed successfully!");
    print_msg("\nCRC check passed successfully.\n", 7);
  }
  return 0;
}

// With no argument this is a full check, and with -no_print a silent one. Any other single
// argument is taken as an entry name, a lone -fix included. Note that -no_print is matched without
// regard to case, but -fix exactly.
int cmd_46020(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const bool three_ok = objc == 3 && strcmp(Tcl_GetString(objv[1]), "-fix") == 0;
  if (objc < 1 || objc > 3 || (objc == 3 && !three_ok)) {
    Tcl_WrongNumArgs(interp, 1, objv, "?\?-fix? entry?");
    return 1;
  }
  if (objc == 1) return full_46020(interp, true);
  if (objc == 2 && strcasecmp(Tcl_GetString(objv[1]), "-no_print") == 0)
    return full_46020(interp, false);
  return one_46020(interp, Tcl_GetString(objv[objc - 1]), objc == 3);
}

// W8 image CRC: over length - 4 bytes (BDN at most 0x9000), stored in the
// last dword. False when the image cannot be read.
constexpr uint32_t kTypeCrashDump = 27, kTypeBdn = 34;
constexpr uint32_t kBdnCrcSpan = 0x9000;

bool w8_image_crc(uint32_t type, uint32_t at, uint32_t length, uint32_t* computed,
                  uint32_t* stored) {
  // A longer BDN image is cut before both steps: with length 0x10000 the CRC runs over 0x8FFC
  // bytes and the stored word is read at at + 0x8FFC.
  if (type == kTypeBdn && length > kBdnCrcSpan) length = kBdnCrcSpan;
  // Directory values may be corrupt. A length below 4 would make length - 4 wrap to a huge span,
  // and the 64-bit sum catches an end beyond the 32-bit address range.
  if (length < 4 || uint64_t(at) + length > UINT32_MAX) return false;
  return nvm_compute_crc(at, length - 4, computed) == 0 &&
         w8engine::nvm_read(at + length - 4, stored, 4, false) == 0;
}

struct W8Entry {
  uint32_t type, at, length;
};
// Entry i starts kDirHead + kDirEntry * i bytes into the directory copy, with type, offset and
// length as its first three dwords. The index is not checked here, so callers must pass one below
// dir_count() or one that the name lookup returned.
W8Entry w8_entry(const uint8_t* dir, uint32_t i) {
  const uint32_t e = w8engine::kDirHead + w8engine::kDirEntry * i;
  return {w8engine::word_at(dir, e), w8engine::word_at(dir, e + 4),
          w8engine::word_at(dir, e + 8)};
}

// Lists all images, or checks the one that is named. Arguments are judged before the driver and
// the NVM are touched. Status 21 is for a listing with a bad image, 30 for an unknown name and 1
// for a named image that cannot be read, while a named image that merely mismatches gives 0.
int cmd_w8(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc > 3) {
    NVMTOOL_LOG(4, "Invalid Params");
    Tcl_WrongNumArgs(interp, 0, objv, "[[specicif image] [-fix]]");
    return -1;
  }
  const bool no_print = objc == 2 && strcasecmp(Tcl_GetString(objv[1]), "-no_print") == 0;
  const bool listing = objc == 1 || no_print;
  if (!listing && objc == 3) {
    if (strcmp(Tcl_GetString(objv[1]), "-fix") != 0) {
      printfWrapper("param can only be '-fix'\n");
      return 2;
    }
    // A CRC word cannot be written alone here: every W8 write is an upload
    // of a whole image through the management firmware.
    NVMTOOL_LOG(4, "CRC fix refused on a fourth-generation adapter");
    printfWrapper(
        "-fix is not supported on this adapter: the CRC word cannot be written on its own; "
        "upgrade the image to repair it.\n");
    return 2;
  }
  if (nvmtool::inbox_driver(interp))
    return nvmtool::refuse_inbox(interp, "Inbox driver: CRC cmd not supported on this driver");
  uint8_t* dir = nullptr;
  // From here on each return must pass dir to os_if_free first, the failing one below included.
  int status = alloc_and_get_nvm_dir(&dir, nullptr, nullptr);
  if (status != 0) {
    os_if_free(dir);
    return status;
  }
  std::string text;
  bool mismatch = false, single_mismatch = false;
  if (listing) {
    text = format("%12s %12s  %11s  %14s  %12s  %10s\n", "Image", "start", "Length", "Content",
                  "Computed", "Result") +
           nvmtool::dashes(82);
    const uint32_t count = w8engine::dir_count(dir);
    for (uint32_t i = 0; i < count; ++i) {
      const W8Entry e = w8_entry(dir, i);
      char name[32] = {};
      find_image_name_by_type(e.type, name);
      uint32_t computed = 0, stored = 0;
      const char* result = "N/A";
      // A crash dump is listed but not checked: its result stays N/A, its two CRC columns show
      // zero, and it cannot cause a mismatch.
      if (e.type != kTypeCrashDump) {
        if (w8_image_crc(e.type, e.at, e.length, &computed, &stored)) {
          result = verdict(computed, stored);
          NVMTOOL_LOG(2,
                      "image type (%u), offset (%u), length (%u), computed (%u), stored (%u), "
                      "(%s)",
                      e.type, e.at, e.length, computed, stored, result);
        } else {
          result = "Failed";
        }
        // An image that cannot be read has the result "Failed" and so counts as a mismatch here,
        // giving status 21.
        if (strcmp(result, "OK") != 0) mismatch = true;
      }
      text += format("%11s    0x%08X   0x%08X     0x%08X     0x%08x      %s\n", name, e.at,
                     e.length, stored, computed, result);
    }
  } else {
    const char* name = Tcl_GetString(objv[objc - 1]);
    uint32_t index = 0;
    if (find_image_by_name_in_dir(dir, name, &index) != 0) {
      printfWrapper("couldn't find image named %s\n", name);
      os_if_free(dir);
      return 30;
    }
    const W8Entry e = w8_entry(dir, index);
    uint32_t computed = 0, stored = 0;
    if (!w8_image_crc(e.type, e.at, e.length, &computed, &stored)) {
      printfWrapper("couldn't read image named %s\n", name);
      os_if_free(dir);
      return 1;
    }
    if (computed == stored) {
      printfWrapper("OK 0x%x\n", computed);
    } else {
      // The stored value is printed first and the computed one second, the reverse of the list
      // that one_46020 returns.
      printfWrapper("Mismatch 0x%x 0x%x\n", stored, computed);
      // Said as a mismatch; the status stays that of a check that ran.
      text = "\nCRC mismatch found!!!.\n";
      single_mismatch = true;
    }
  }
  if (mismatch) {
    text += "\nCRC mismatch found!!!.\n";
    nvmtool::report(kCrcMismatch);
    status = kCrcMismatch;
  } else if (!single_mismatch) {
    text += "\nCRC check passed successfully.\n";
  }
  // With -no_print even the mismatch line is held back, which leaves the status and
  // nvmtool::report() to tell the caller.
  if (!no_print) nvmtool::print_text(text);
  // Clears whatever the steps above left in the interpreter, so the outcome is carried by the
  // status and the printed text.
  Tcl_ResetResult(interp);
  os_if_free(dir);
  return status;
}

}  // namespace

// Entry point of the command. At least one word is required, because both paths count the command
// name in objc and take the last word as the image name.
int tcl_al_nvm_crc_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!interp || !objv || objc < 1) return 1;
  nvmtool::init_log();
  NVMTOOL_LOG(1, "Inside CRC cmd, objc (%u)", static_cast<unsigned>(objc));
  return nvmtool::is_46020_path() ? cmd_46020(interp, objc, objv) : cmd_w8(interp, objc, objv);
}

// A shorter check for 10G line NVMs, called directly and always printed. It covers the first four
// regions, BC1 whether or not an MFW image exists, and the directory, where it looks up every row
// from 1 to the end of the table and leaves the extended directory unopened. Mismatches appear in
// the rows only: the status is 1 for a failed read and otherwise 0.
int tcl_al_nvm_crc_check(Tcl_Interp* interp) {
  if (!interp) return 1;
  nvmtool::init_log();
  Report46020 r{interp, true};
  r.text = header_46020();
  bool failed = false;
  for (size_t i = 0; i < 4; ++i) {
    const Region& g = kRegions[i];
    uint32_t computed = 0, stored = 0;
    if (common_nvm_compute_image_crc(g.start, g.length, &computed, &stored) != 0) {
      failed = true;
      break;
    }
    r.row(g.name, g.start, g.length, stored, computed);
  }
  if (!failed && check_bc1(r, false) < 0) failed = true;
  for (uint32_t row = kFirstDirRow; row < kImageTableSize && !failed; ++row) {
    uint32_t index = 0, start = 0, length = 0;
    if (common_nvm_nvm_find_dir_entry(img_table[row].type, &index, nullptr) != 0) continue;
    if (common_nvm_nvm_get_dir_info(index, &start, &length, nullptr, nullptr, nullptr) != 0) {
      failed = true;
      break;
    }
    // An entry of length zero holds nothing to check and gets no row.
    if (length != 0) check_image(r, img_table[row], start, length);
  }
  nvmtool::print_text(r.text);
  vpd_default_step();
  if (failed || r.failed) {
    Tcl_AppendResult(interp, "Failed to access NVM.", nullptr);
    return 1;
  }
  Tcl_ResetResult(interp);
  return 0;
}

// Checks four W8 image types and gives each its own bit in *result. If the images of types 26 and
// 28 are bad, *result is 2 + 8 = 10. The returned status tells only whether the check could run,
// so callers need to look at both; on a refusal or a directory failure *result stays 0.
int perform_crc_check(Tcl_Interp* interp, uint32_t* result) {
  if (!result) return 2;
  *result = 0;
  if (nvmtool::inbox_driver(interp))
    return nvmtool::refuse_inbox(interp, "Inbox driver: CRC check not supported on this driver");
  uint8_t* dir = nullptr;
  const int status = alloc_and_get_nvm_dir(&dir, nullptr, nullptr);
  if (status == 0) {
    const uint32_t count = w8engine::dir_count(dir);
    for (uint32_t i = 0; i < count; ++i) {
      const W8Entry e = w8_entry(dir, i);
      uint32_t value = 0;
      switch (e.type) {
        case 10: value = 1; break;
        case 26: value = 2; break;
        case 7: value = 4; break;
        case 28: value = 8; break;
        // Inside the switch, continue acts on the for loop, so other image types are passed over
        // before any CRC is read.
        default: continue;
      }
      uint32_t computed = 0, stored = 0;
      // An unreadable image sets the same bit as a mismatching one, and a second image of the same
      // type cannot clear it.
      if (!w8_image_crc(e.type, e.at, e.length, &computed, &stored) || computed != stored)
        *result |= value;
    }
  }
  os_if_free(dir);
  return status;
}
