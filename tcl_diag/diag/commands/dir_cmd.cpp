/*
 * Prints the NVM's images as a table, or shows or deletes a single one. tcl_al_nvm_dir_cmd sends
 * the bare command to list_46020 or list_w8 by device path, and a named image to one_46020, which
 * serves the 10G line alone. On that line an image is sought in one of three places: the bootstrap
 * words, the directory or the extended directory, and its row number in img_table decides which.
 * Both listings gather the whole table in a string and print it at the end, so a failure on the
 * way leaves no half table on the console.
 */
#include "tcl_diag/diag/commands/dir_cmd.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/upgrade46020/nvm_tool.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "engine/common_nvm.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_image_table.h"
#include "tcl_diag/diag/nvm46020/nvm46020_swim.h"
#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"

using nvm46020::ImageKind;
using nvm46020::img_table;
using nvm46020::kImageTableSize;
using nvmtool::format;

namespace {

constexpr uint32_t kMfw1Type = 0x20000003;
// Rows of img_table from 15 on are looked up in the extended directory; rows 1 to 14 are looked up
// in the plain one. Listing and single-image access both rely on this split, so a change in the
// table's order must be matched here.
constexpr uint32_t kFirstExtRow = 15;
constexpr uint32_t kVersionText = 256;

// The processor number sits in bits 24 to 27. For 0x02000000 it is 2, which gives "MCP"; numbers
// 10 to 15 have no name and give "N/A".
const char* cpu_name(uint32_t exec_env) {
  static const char* const kNames[] = {"NONE", "HOST",   "MCP", "TSTORM", "CSTORM",
                                       "XSTORM", "USTORM", "WC",  "PCIEuc", "HOSTBCV"};
  const uint32_t n = (exec_env >> 24) & 0xF;
  return n < sizeof kNames / sizeof kNames[0] ? kNames[n] : "N/A";
}

std::string separator() { return nvmtool::dashes(78); }

// The date holds its first two fields in the top two bytes and the year in the low two, low byte
// first. So 0x0C1FE407 prints as 12/31/2020, since E4 07 swaps to 0x07E4.
std::string mbi_line(uint32_t major, uint32_t minor, uint32_t build, uint32_t date) {
  const uint32_t year = ((date & 0xFF) << 8) | ((date >> 8) & 0xFF);
  return format("MBI version: %d.%d.%d    MBI date: %d/%d/%d\n", int(major), int(minor),
                int(build), int(date >> 24), int((date >> 16) & 0xFF), int(year));
}

// The version text of an image at start of the 10G line NVM.
std::string version_of(uint32_t start, const char* name) {
  // The buffer starts zeroed and its last byte is forced to zero, so the text ends inside it even
  // if the call writes nothing or fills it.
  char text[kVersionText] = {};
  common_nvm_fw_ver_string(start, name, text, 0);
  text[sizeof text - 1] = '\0';
  return text;
}

// list_46020 fills this by position for the bootstrap row, so the order of the fields matters.
// Offsets and length are in bytes.
struct Listed {
  uint32_t sram, start, length, exec_env;
};

// One table row, with three images treated specially: UBA spreads its version over several lines,
// NCSI_CMN may change its name, and ISCSI_B gets the protocol put before its version.
std::string row_46020(const ImageKind& kind, const Listed& e) {
  std::string version = version_of(e.start, kind.name);
  if (strcmp(kind.name, "UBA") == 0) {
    // No newline here: the first part from print_uba_ver_string is padded to the version column
    // and ends the line itself, and further parts follow on lines of their own.
    std::string out = format("%10s  0x%08X  0x%08X  0x%08X  %6s", kind.name, e.sram, e.start,
                             e.length, cpu_name(e.exec_env));
    char parts[1024] = {};
    print_uba_ver_string(version.c_str(), parts, sizeof parts);
    return out + parts;
  }
  const char* name = kind.name;
  if (strcmp(kind.name, "NCSI_CMN") == 0) {
    unsigned a = 0, b = 0, c = 0;
    // The three numbers are read as hexadecimal and joined into one for comparison. 1.0.7 makes
    // 10007 and is shown as NCSI, while 1.0.6 makes 10006 and keeps the table's name, as does a
    // text that does not parse.
    if (sscanf(version.c_str(), "%*s %x.%x.%x", &a, &b, &c) == 3 &&
        uint64_t(a) * 10000 + uint64_t(b) * 100 + c > 10006)
      name = "NCSI";
  } else if (strcmp(kind.name, "ISCSI_B") == 0) {
    uint32_t word = 0;
    const char* prefix = "ipv4";
    // The low 16 bits of the word 12 bytes into the image tell the protocol. With a failed read or
    // another value the prefix stays "ipv4".
    if (common_nvm_read_nvram(e.start + 12, &word, 4, true) == 0) {
      if ((word & 0xFFFF) == 0x86DD) prefix = "ipv6";
      if ((word & 0xFFFF) == 0xC0B0) prefix = "ipv4_ipv6";
    }
    version = std::string(prefix) + " " + version.substr(0, 20);
  }
  return format("%11s  0x%08X  0x%08X  0x%08X  %6s  %18s\n", name, e.sram, e.start, e.length,
                cpu_name(e.exec_env), version.c_str());
}

// Entry 15 as the extended directory: 1 parsed, 0 absent, -1 unparsable.
int load_ext_dir(extended_dir_image_t* dir, uint32_t* ext_start) {
  uint32_t start = 0, length = 0, type = 0;
  if (common_nvm_nvm_get_dir_info(nvm46020::kExtDirEntryIndex, &start, &length, nullptr, &type,
                                  nullptr) != 0 ||
      type != nvm46020::kExtDirType)
    return 0;
  // Handed out before parsing, so it is set even when the result is -1. The delete path passes it
  // on with the parsed directory.
  if (ext_start) *ext_start = start;
  return common_nvm_nvm_parse_extended_dir_image(start, length, dir) == 0 ? 1 : -1;
}

int list_46020(Tcl_Interp* interp) {
  std::string text;
  uint32_t version = 0, date = 0;
  // The 10G line keeps the version from the top byte down: 0x07080900 is 7.8.9. list_w8 unpacks
  // its own one byte lower.
  if (get_mbi_version(&version, &date) == 0 && version != 0)
    text += mbi_line(version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, date) +
            separator();
  text += format("%11s  %10s  %10s  %10s  %6s  %18s\n", "Image", "SRAM Addr", "NVM Offset",
                 "Byte Cnt", "CPU", "Version") +
          separator();
  // When an image of this type is in the extended directory, the bootstrap row is left out. A
  // failed search counts as not found, and the bootstrap is then read.
  uint32_t mfw1 = 0;
  if (common_nvm_nvm_find_image_in_extended_dir(&mfw1, kMfw1Type, nullptr, nullptr, nullptr) != 0)
    mfw1 = 0;
  if (!mfw1) {
    // The words at 4, 8 and 12 hold the SRAM address, the size in dwords and the NVM offset. A
    // size of 0x1000 dwords is listed as 0x4000 bytes, and a size of 0 gives no row.
    uint32_t sram = 0, dwords = 0, start = 0;
    if (common_nvm_read_nvram(4, &sram, 4, true) != 0 ||
        common_nvm_read_nvram(8, &dwords, 4, true) != 0 ||
        common_nvm_read_nvram(12, &start, 4, true) != 0) {
      NVMTOOL_LOG(4, "Failed to read from NVRAM");
      Tcl_AppendResult(interp, "Failed to read from NVRAM", nullptr);
      return 1;
    }
    if (dwords != 0)
      text += row_46020(img_table[nvm46020::kRowBc1],
                        {sram, start, dwords * 4, img_table[nvm46020::kRowBc1].exec_env});
  }
  // An entry that is not found, cannot be read or starts at 0 is passed over and does not fail the
  // listing.
  for (uint32_t row = 1; row < kFirstExtRow; ++row) {
    uint32_t index = 0;
    if (common_nvm_nvm_find_dir_entry(img_table[row].type, &index, nullptr) != 0) continue;
    Listed e{};
    if (common_nvm_nvm_get_dir_info(index, &e.start, &e.length, &e.sram, nullptr, &e.exec_env) !=
            0 ||
        e.start == 0)
      continue;
    text += row_46020(img_table[row], e);
  }
  extended_dir_image_t dir;
  const int ext = load_ext_dir(&dir, nullptr);
  // A missing extended directory (0) is normal and just adds no rows. An unparsable one fails the
  // command, and the text gathered so far is dropped.
  if (ext < 0) {
    Tcl_AppendResult(interp, "Failed to parse extended dir image", nullptr);
    return 1;
  }
  // The test of ext keeps the lookups away from dir, which holds a parsed directory only when
  // load_ext_dir returned 1.
  for (uint32_t row = kFirstExtRow; ext > 0 && row < kImageTableSize; ++row) {
    Listed e{};
    if (common_nvm_nvm_find_extended_dir_entry(img_table[row].type, &dir, nullptr, &e.start,
                                               &e.sram, &e.length, &e.exec_env) != 0 ||
        e.start == 0)
      continue;
    text += row_46020(img_table[row], e);
  }
  nvmtool::print_text(text);
  return 0;
}

// One image of a 10G line NVM, shown or deleted.
int one_46020(Tcl_Interp* interp, const char* word, bool remove) {
  std::string name = word;
  // toupper is undefined for negative values other than EOF, hence the cast for bytes above 0x7F.
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const ImageKind* kind = nvm46020::find_kind_by_name_part(name.c_str());
  const char* missing = remove ? "No entry to delete from NVM." : nullptr;
  // Both uses return 1 and differ in the message: a delete says there is nothing to delete, a
  // display names the word given, in upper case.
  auto not_there = [&]() {
    if (remove)
      Tcl_AppendResult(interp, missing, nullptr);
    else
      Tcl_AppendResult(interp, "Invalid image name: ", name.c_str(), nullptr);
    return 1;
  };
  if (!kind) return not_there();
  Listed e{};
  e.exec_env = kind->exec_env;
  extended_dir_image_t dir;
  uint32_t ext_start = 0;
  int32_t ext_index = -1;
  uint32_t dir_index = 0;
  if (kind->index == nvm46020::kRowBc1) {
    uint32_t dwords = 0;
    const bool read = common_nvm_read_nvram(4, &e.sram, 4, true) == 0 &&
                      common_nvm_read_nvram(8, &dwords, 4, true) == 0 &&
                      common_nvm_read_nvram(12, &e.start, 4, true) == 0;
    e.length = dwords * 4;
    // Three zero words count as no bootstrap entry, just like a failed read.
    if (!read || (e.sram == 0 && dwords == 0 && e.start == 0)) {
      if (remove) return not_there();
      Tcl_AppendResult(interp, "Failed to get bootstrap entry.", nullptr);
      return 1;
    }
    // cpu_name turns this into "MCP"; the bootstrap words carry no processor number of their own.
    e.exec_env = 0x02000000;
    if (remove) {
      if (common_nvm_update_bootstrap(0, 0, 0) != 0) {
        Tcl_AppendResult(interp, "Failed to update bootstrap.", nullptr);
        return 1;
      }
      return 0;
    }
  } else if (kind->index < kFirstExtRow) {
    if (common_nvm_nvm_find_dir_entry(kind->type, &dir_index, nullptr) != 0) return not_there();
    // A start of 0 marks an unused entry, so it is treated as missing here as in the listing. The
    // delete below hands over zeros for the whole entry.
    if (common_nvm_nvm_get_dir_info(dir_index, &e.start, &e.length, &e.sram, nullptr,
                                    &e.exec_env) != 0 ||
        e.start == 0) {
      if (remove) return not_there();
      Tcl_AppendResult(interp, "Failed to get directory entry.", nullptr);
      return 1;
    }
    if (remove) {
      if (common_nvm_update_dir_entry(dir_index, 0, 0, 0, 0, 0) != 0) {
        Tcl_AppendResult(interp, "Failed to update directory entry.", nullptr);
        return 1;
      }
      return 0;
    }
  } else {
    const int ext = load_ext_dir(&dir, &ext_start);
    if (ext < 0) {
      Tcl_AppendResult(interp, "Failed to parse extended dir image", nullptr);
      return 1;
    }
    // ext_index is kept for the delete, which names the entry by its index and not by its type.
    if (ext == 0 || common_nvm_nvm_find_extended_dir_entry(kind->type, &dir, &ext_index, &e.start,
                                                           &e.sram, &e.length, &e.exec_env) != 0)
      return not_there();
    if (remove) {
      if (common_nvm_nvm_delete_extended_dir_entry(&dir, static_cast<uint32_t>(ext_index),
                                                   ext_start) != 0) {
        Tcl_AppendResult(interp, "Failed to delete extended dir entry !! \n", nullptr);
        return 1;
      }
      // Keeps the Tcl array element ::toe(IS_VPD_IMAGE) in step once the VPD entry is gone.
      if (strcmp(kind->name, "VPD") == 0)
        Tcl_SetVar2(interp, "::toe", "IS_VPD_IMAGE", "0", TCL_GLOBAL_ONLY);
      // The bootstrap is cleared only after the entry is deleted. If clearing fails the command
      // returns 1, yet the entry is already gone.
      if (kind->type == kMfw1Type && common_nvm_update_bootstrap(0, 0, 0) != 0) {
        Tcl_AppendResult(interp, "Failed to update bootstrap.", nullptr);
        return 1;
      }
      return 0;
    }
  }
  // Reached only to show an image, since the delete paths have all returned by now.
  const std::string version = version_of(e.start, kind->name);
  printfWrapper("%s 0x%X 0x%X 0x%X %s %s\n", kind->name, e.sram, e.start, e.length,
                cpu_name(e.exec_env), version.c_str());
  return 0;
}

// Walks the directory in the order of its entries, where the 10G listing goes by the table's rows.
// The directory buffer belongs to this function and is freed at the end and when reading it fails.
int list_w8(Tcl_Interp* interp) {
  if (nvmtool::inbox_driver(interp))
    return nvmtool::refuse_inbox(interp, "Inbox driver: driver does not support dir cmd");
  uint8_t* dir = nullptr;
  uint32_t active = 0, next_mfw = 0;
  if (alloc_and_get_nvm_dir(&dir, &active, &next_mfw) != 0) {
    NVMTOOL_LOG(4, "Failed to read DIR image !");
    printfWrapper("Failed to read DIR image !\n");
    os_if_free(dir);
    return 30;
  }
  int64_t running_version = 0, running_bundle = -1;
  // Failure is reported but not fatal: the table still comes out, and a running_version of 0
  // switches off the bundle marks further down.
  if (get_running_mfw(interp, &running_version, &running_bundle) != 0) {
    NVMTOOL_LOG(4, "Failed to get_running_mfw!");
    printfWrapper("Failed to get_running_mfw!\n");
    // Unknown: no image is marked as running or pending.
    running_version = 0;
  }
  std::string text;
  uint32_t version = 0, date = 0;
  if (access_mbi_version_w8(interp, &version, &date, false, 10) == 0 && version != 0)
    text += mbi_line((version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF, date);
  text += separator() +
          format("%12s  %10s  %10s  %10s  %6s  %8s\n", "Image", "SRAM Addr", "SRAM Run Addr",
                 "NVM Offset", "Byte Cnt", "Version") +
          separator();
  bool pending = false;
  const uint32_t count = w8engine::dir_count(dir);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = w8engine::kDirHead + w8engine::kDirEntry * i;
    const uint32_t type = w8engine::word_at(dir, at);
    char name[32] = {};
    // Entries whose type has no name, or whose image is not found or lies at offset 0, are left
    // out of the table.
    if (find_image_name_by_type(type, name) != 0) continue;
    uint32_t offset = 0, length = 0;
    if (nvm_find_image(type, &offset, &length, dir) != 0 || offset == 0) continue;
    char mark = ' ';
    // These two types take their mark from active alone, whatever is known of the running bundle.
    if ((type == 12 && active == 0) || (type == 19 && active == 1)) mark = '*';
    // An image of the running bundle gets '*', one of the bundle next in line gets '!'. With
    // bundle 0 running and next_mfw 1, images of bundle 1 are pending; with both 0 the first test
    // wins and nothing is. A bundle whose version cannot be read gives no mark.
    for (uint32_t bundle = 0; bundle < 2; ++bundle) {
      if (!is_in_mfw_bundle_id(type, bundle)) continue;
      uint32_t tim = 0;
      if (get_tim_version(dir, bundle, &tim) != 0 || running_version == 0) continue;
      if (int64_t(bundle) == running_bundle)
        mark = '*';
      else if (bundle == next_mfw)
        mark = '!';
    }
    if (mark == '!') pending = true;
    char version_text[kVersionText] = {};
    read_fw_version(ImageSource{false, offset, nullptr, length}, type, version_text);
    version_text[sizeof version_text - 1] = '\0';
    text += format("%11s%c  0x%08X    0x%08X   0x%08X  0x%05x   %6s\n", name, mark,
                   w8engine::word_at(dir, at + 12), w8engine::word_at(dir, at + 16), offset,
                   length, version_text[0] ? version_text : "N/A");
  }
  text += nvmtool::dashes(14) + "* Running Image\n";
  if (pending) text += "! Pending till reboot\n";
  nvmtool::print_text(text);
  NVMTOOL_LOG(1, "%s", text.c_str());
  os_if_free(dir);
  return 0;
}

}  // namespace

// Parts past the ninth are dropped. An empty part still gives a padded blank line, so "a;" comes
// out as two lines.
int print_uba_ver_string(const char* versions, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!versions) return 0;
  std::string text;
  std::string all = versions;
  size_t from = 0;
  for (int part = 0; part < 9 && from <= all.size(); ++part) {
    const size_t end = all.find(';', from);
    const std::string piece = all.substr(from, end == std::string::npos ? end : end - from);
    text += format(part == 0 ? "%20s\n" : "%74s\n", piece.c_str());
    if (end == std::string::npos) break;
    from = end + 1;
  }
  // Text that does not fit is cut to size - 1 characters to leave room for the terminator, and the
  // return value counts what was really written: with a size of 10, at most 9.
  const size_t n = text.size() < size ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

int tcl_al_nvm_dir_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!interp || !objv || objc < 1) return 1;
  nvmtool::init_log();
  NVMTOOL_LOG(1, "Inside dir cmd, objc (%u)", static_cast<unsigned>(objc));
  if (objc == 1) return nvmtool::is_46020_path() ? list_46020(interp) : list_w8(interp);
  // Only the exact pair "-delete name" is accepted with two words. In both forms the image name is
  // the last word, which is what one_46020 receives.
  const bool remove = objc == 3 && strcmp(Tcl_GetString(objv[1]), "-delete") == 0;
  if (objc > 3 || (objc == 3 && !remove)) {
    Tcl_WrongNumArgs(interp, 1, objv, "?delete? entry?");
    return 1;
  }
  if (!nvmtool::is_46020_path()) {
    NVMTOOL_LOG(4, "Invalid param");
    return 2;
  }
  return one_46020(interp, Tcl_GetString(objv[objc - 1]), remove);
}

// Returns the lookup's status, or -1 on devices other than the two W7 kinds. Both numbers start at
// 0, and an active value other than 1 or 2 prints nothing.
int show_active_swim_group(NVM_INTERFACE) {
  if (!COMMON_NVM_IS_W7() && !COMMON_NVM_IS_W7_46046()) return -1;
  uint32_t active = 0, fresh = 0;
  const int rc = common_nvm_find_active_unused_swim_images(&active, &fresh);
  if (active == 1) printfWrapper("%-25s: %s\n", "Active SWIM", "SWIM1");
  if (active == 2) printfWrapper("%-25s: %s\n", "Active SWIM", "SWIM1B");
  return rc;
}

// Group B is deleted only when the lookup reports 3 for running. Any other number returns 0 with
// nothing deleted, and a failed lookup passes its own status on.
int delete_same_ver_swimb_group(NVM_INTERFACE) {
  if (!COMMON_NVM_IS_W7() && !COMMON_NVM_IS_W7_46046()) return -1;
  uint32_t running = 0, fresh = 0;
  const int rc = common_nvm_find_same_version_active(&running, &fresh);
  if (rc != 0) return rc;
  return running == 3 ? common_nvm_delete_swim_group_b_images() : 0;
}
