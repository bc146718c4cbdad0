/*
 * Implements the Tcl commands that dump, list, check, fill, write, show and read the adapter's
 * NVM, plus two helpers that insert and remove filler words in a buffer. A command selects the
 * device with prepare_device before it touches the NVM, then parses its arguments and works
 * through the NVM wrappers or program_nvm. Answers go to the interpreter result or to the console,
 * and errors also go out as engine codes. The normal path of each command ends with clear_gbuf.
 * State kept between calls is the window of the last show and the console flag of the CRC check.
 */
#include "nvm3410/inspect.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/new_file.h"
#include "formats/vpd_block.h"
#include "nvm3410/engine_env.h"
#include "nvm3410/ipmi.h"
#include "nvm3410/layout.h"
#include "nvm3410/placement.h"
#include "nvm3410/records.h"
#include "nvm3410/writer.h"
#include "engine/engine_console.h"

namespace nvm3410 {

// Read by toe_nvm_crc_check and set by toe_nvm_crc_cmd at the start of each run; a direct caller
// of the check gets whatever was set last.
bool bPrintOnConsole = true;

namespace {

// [addr, addr + bytes) lies inside the NVM: a caller's count sizes no
// buffer and no loop beyond what the part holds.
bool within_nvm(const NVM_INTERFACE& rec, uint64_t addr, uint64_t bytes) {
  uint32_t size = 0;
  // The sum is made in 64 bits: 0xFFFFFFFC + 8 would wrap to 4 in 32 bits and pass. Without
  // NVM_SIZE no range is accepted.
  return toe_int(rec, "NVM_SIZE", &size) && addr + bytes <= size;
}

// Append8bytes writes this word and Strip8bytes recognises it by value, so both must use the same
// constant and the same byte order.
constexpr uint32_t kFiller = 0x34143414;
constexpr uint32_t kPiece = 256;
constexpr uint32_t kShowCap = 6528;
// A show without arguments starts at the sum of the two, so the first one after loading begins at
// offset 4.
uint32_t g_show_start = 0, g_show_count = 4;

std::string word_of(Tcl_Obj* o) { return Tcl_GetString(o); }
std::string upper(std::string s) {
  for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}
// Keeps the low 32 bits of a wide integer, so -1 becomes 0xFFFFFFFF. The null interpreter keeps
// Tcl's own error text out of the result; callers add their own message.
bool int_of(Tcl_Obj* o, uint32_t* v) {
  Tcl_WideInt w = 0;
  if (Tcl_GetWideIntFromObj(nullptr, o, &w) != TCL_OK) return false;
  *v = uint32_t(w);
  return true;
}
void usage(const NVM_INTERFACE& rec, int objc, Tcl_Obj* const objv[], const char* text, int code) {
  // Code 0 means that no engine code goes out, for callers that have already reported one or want
  // the text alone.
  if (code) report(rec, code);
  if (rec.interp && objv && objc >= 1) Tcl_WrongNumArgs(rec.interp, 1, objv, text);
  else append_result(rec, text);
}
std::string hex8(uint32_t v) {
  char t[16];
  snprintf(t, sizeof t, "0x%08X", v);
  return t;
}
void set_list(const NVM_INTERFACE& rec, const std::vector<std::string>& items) {
  if (!rec.interp) return;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& i : items)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(i.c_str(), -1));
  // Replaces the whole result, so text appended before this call is lost while text appended
  // afterwards follows the list.
  Tcl_SetObjResult(rec.interp, list);
}
void reset_result(const NVM_INTERFACE& rec) {
  if (rec.interp) Tcl_ResetResult(rec.interp);
}
bool byte_display(const NVM_INTERFACE& rec) {
  if (!rec.interp) return false;
  const char* v = Tcl_GetVar2(rec.interp, "::sys", "DISP_BYTE", TCL_GLOBAL_ONLY);
  return v && std::string(v) == "1";
}
// The first table row (from first on) whose name contains text.
int row_containing(const std::string& text, int first = 0) {
  // A substring is enough, so a short text takes the first matching row in table order, and an
  // empty one takes the row where the search starts. The match is case sensitive, hence callers
  // pass the text through upper.
  for (int r = first; r < kImgRows; ++r)
    if (std::string(img_table[r].name).find(text) != std::string::npos) return r;
  return -1;
}
bool dir_info(const NVM_INTERFACE& rec, uint32_t type, uint32_t* index, uint32_t* offset,
              uint32_t* count, uint32_t* sram, uint32_t* env) {
  // False covers both an absent entry and one that cannot be read; callers that must tell them
  // apart call nvm_find_dir_entry_internal themselves.
  if (nvm_find_dir_entry_internal(rec, type, index) != 0) return false;
  uint32_t t = 0;
  return nvm_get_dir_info_internal(rec, *index, offset, count, sram, &t, env) == 0;
}

}  // namespace

// Puts two filler words after every full 256-byte piece, within the caller's buffer. When the
// result would not fit, the buffer and the count stay as they were.
int Append8bytes(NVM_INTERFACE rec, uint8_t* buffer, uint32_t capacity, uint32_t* byte_count) {
  const uint32_t n = *byte_count;
  // 600 bytes hold two full pieces and grow to 616; the 88-byte tail gets no filler. Exactly 256
  // bytes grow to 264.
  const uint64_t out = uint64_t(n) + uint64_t(n / kPiece) * 8;
  if (out > capacity) {
    fail(rec, kCodeNoMemory, "Append8bytes: No more host memory.");
    return 1;
  }
  // The output runs ahead of the input in the same buffer: the first fillers land on bytes 256 to
  // 263, which are still to be moved. The copy keeps them.
  std::vector<uint8_t> plain(buffer, buffer + n);
  uint64_t w = 0;
  for (uint32_t at = 0; at < n; at += kPiece) {
    const uint32_t piece = std::min(kPiece, n - at);
    memcpy(buffer + w, plain.data() + at, piece);
    w += piece;
    if (piece == kPiece) {
      for (int k = 0; k < 2; ++k, w += 4) u32_to_array(0, buffer, uint32_t(w), kFiller);
    }
  }
  *byte_count = uint32_t(w);
  return 0;
}

// Undoes Append8bytes in place: 616 bytes go back to 600. The write position never passes the read
// position, so no second buffer is needed, but the ranges can overlap and call for memmove.
int Strip8bytes(NVM_INTERFACE, uint8_t* buffer, uint32_t byte_count, uint32_t* out_count) {
  uint64_t r = 0, w = 0;
  while (r < byte_count) {
    const uint32_t piece = uint32_t(std::min<uint64_t>(kPiece, byte_count - r));
    memmove(buffer + w, buffer + r, piece);
    w += piece;
    r += piece;
    if (piece < kPiece) break;
    // Both words are tested by value, so a buffer without fillers keeps its data, unless a word
    // right after a full piece happens to equal the filler.
    for (int k = 0; k < 2 && r + 4 <= byte_count; ++k)
      if (u32_from_array(0, buffer, uint32_t(r)) == kFiller) r += 4;
  }
  *out_count = uint32_t(w);
  return 0;
}

int toe_nvm_dump_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  static const char* kUsage = "?-l? ?-a|-s? offset length filename";
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) return 1;
  const bool linear_board = is_dual_port(board_of(rec));
  bool host_order = false, atmel = false, st = false;
  std::vector<Tcl_Obj*> args;
  for (int i = 1; i < objc; ++i) {
    const std::string w = word_of(objv[i]);
    // A dash followed by a digit is kept as a positional argument, so a negative number is not
    // taken for an option.
    if (w.size() > 1 && w[0] == '-' && !isdigit(static_cast<unsigned char>(w[1]))) {
      if (w == "-l") host_order = true;
      else if (w == "-a") atmel = true;
      else if (w == "-s") st = true;
      else return usage(rec, objc, objv, kUsage, kCodeUsage), 1;
    } else {
      args.push_back(objv[i]);
    }
  }
  // On dual-port boards the two medium options are accepted but have no effect, and the boot
  // address stays as dumped.
  if (linear_board) atmel = st = false;
  uint32_t offset = 0, length = 0;
  if (!toe_int(rec, "NVM_SIZE", &length)) length = 0;
  const char* name = nullptr;
  // A lone file name dumps from offset 0 for NVM_SIZE bytes; otherwise offset, length and name
  // must all be given.
  if (args.size() == 1) {
    name = Tcl_GetString(args[0]);
  } else if (args.size() == 3) {
    if (!int_of(args[0], &offset) || !int_of(args[1], &length)) return usage(rec, objc, objv, kUsage, kCodeUsage), 1;
    name = Tcl_GetString(args[2]);
  } else {
    // With no arguments the missing file is the code reported, and usage gets 0 so that a second
    // code does not follow.
    if (args.empty()) report(rec, kCodeNoImageFile);
    return usage(rec, objc, objv, kUsage, args.empty() ? 0 : kCodeUsage), 1;
  }
  // Both values round down to whole words: a length of 10 dumps 8 bytes.
  offset &= ~3u;
  length &= ~3u;
  std::vector<uint8_t> buf;
  // The length can come from the command line, so a size the host cannot provide ends in an engine
  // code instead of an exception leaving the command.
  try {
    buf.assign(uint64_t(length) + 8, 0);
  } catch (const std::bad_alloc&) {
    fail(rec, kCodeNoMemory, "No more host memory.");
    return 1;
  }
  uint32_t count = 0;
  if (nvm_dump_nvm_internal(rec, buf.data(), host_order ? 0 : 1, length, offset, &count) != 0) {
    fail(rec, 11, "Dump from NVM failed.");
    clear_gbuf();
    return 1;
  }
  // The conversion edits the header words at bytes 12 and 16, so the dump must start at offset 0
  // and reach past byte 20.
  if (offset == 0 && length > 20 && (atmel || st)) {
    if (!prepare_device(rec, &dev)) {
      report(rec, kCodeNoAdapter);
      return 1;
    }
    const std::string type = toe_text(rec, "NVM_TYPE");
    const int big = host_order ? 0 : 1;
    const uint32_t boot = u32_from_array(big, buf.data(), 12);
    bool changed = false;
    // The boot address is translated for -s on a BUFFERED part and for -a on a NONBUFFERED one.
    // Other pairs leave the header and its checksum alone.
    if (type == "BUFFERED" && st) {
      u32_to_array(big, buf.data(), 12, xlate_flash_virt_addr(rec, boot, 1));
      changed = true;
    } else if (type == "NONBUFFERED" && atmel) {
      u32_to_array(big, buf.data(), 12, xlate_flash_phy_addr(rec, boot, 1));
      changed = true;
    }
    if (changed) {
      // The word at byte 16 is the CRC of the 16 bytes before it, which include the changed
      // address, so it is computed again before the file is written.
      uint32_t words[4];
      for (int i = 0; i < 4; ++i) words[i] = u32_from_array(big, buf.data(), 4 * i);
      uint32_t reg = 0xFFFFFFFF;
      compute_crc(rec.interp, words, 16, 0, &reg);
      u32_to_array(big, buf.data(), 16, crc_word_of(reg));
    }
  }
  // A dump is a new file: nothing that has the name already is opened.
  const int fd = formats::create_new_file(name);
  // Writes count, the number of bytes the dump delivered, not the length asked for.
  const bool written = fd >= 0 && formats::write_all(fd, buf.data(), count);
  if (fd >= 0) ::close(fd);
  clear_gbuf();
  if (!written) {
    fail(rec, 11, "Can't write to file, already exists?");
    return 1;
  }
  return 0;
}

int toe_nvm_dir_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) return 1;
  if (objc > 3 || (objc == 3 && word_of(objv[1]) != "-delete")) {
    // The backslash stops the two question marks and the dash from being read as a trigraph, which
    // would turn them into a tilde.
    usage(rec, objc, objv, "?\?-delete? entry?", kCodeUsage);
    return 1;
  }
  if (objc >= 2) {
    const bool remove = objc == 3;
    std::string name = upper(word_of(objv[objc - 1]));
    // A partial name is accepted and then replaced by the full table name, which is what the
    // answer shows.
    const int row = row_containing(name);
    if (row >= 0) name = img_table[row].name;
    const bool boot = row == kRowBc1;
    uint32_t index = 0, offset = 0, count = 0, sram = 0, env = 0;
    const bool has = row > 0 && dir_info(rec, img_table[row].type, &index, &offset, &count, &sram, &env);
    if (remove) {
      if (has) {
        // Deleting clears the directory entry's fields. BC1 is described by the bootstrap words
        // instead of a directory entry, so its deletion clears those through update_bootstrap.
        if (update_dir_entry(rec, index, 0, 0, 0, 0, 0) != 0) report(rec, kCodeDirUpdate);
      } else if (boot) {
        if (update_bootstrap(rec, 0, 0, 0) != 0) report(rec, kCodeUpdateFailed);
      } else {
        fail(rec, kCodeDirNotFound, "No entry to delete from NVM.");
      }
      clear_gbuf();
      // The delete form returns 0 whatever happened; a failure shows as an engine code.
      return 0;
    }
    char text[kVerTextSize + 1] = {};
    if (boot) {
      uint32_t w4 = 0, w8 = 0, w12 = 0;
      if (!nvm_read32(rec, dev, 4, &w4) || !nvm_read32(rec, dev, 8, &w8) ||
          !nvm_read32(rec, dev, 12, &w12)) {
        fail(rec, kCodeReadFailed, "Failed to get bootstrap entry.");
        return 0;
      }
      // Word 4 is listed as the SRAM address, word 8 as the length in words and word 12 as the NVM
      // address, which is translated first. A word 8 of 0x400 is shown as 0x1000 bytes.
      const uint32_t at = xlate_flash_virt_addr(rec, w12, 0);
      fw_ver_string(rec, nullptr, 0, at, "BC1", text);
      set_list(rec, {name, hex8(w4), hex8(at), hex8(w8 * 4), "MCP", text});
    } else if (row > 0 && nvm_find_dir_entry_internal(rec, img_table[row].type, &index) == 0) {
      // An entry that is found but cannot be read, or that has offset 0, is treated as missing.
      if (!has || offset == 0) {
        fail(rec, kCodeDirNotFound, "Failed to get directory entry.");
        return 0;
      }
      fw_ver_string(rec, nullptr, 0, offset, img_table[row].name, text);
      set_list(rec, {name, hex8(sram), hex8(offset), hex8(count & kByteCountMask),
                     exec_env_name(env >> 24 & 0xF), text});
    } else {
      fail(rec, 28, "Invalid image name: " + name);
    }
    clear_gbuf();
    return 0;
  }

  printfWrapper("%10s  %10s  %10s  %10s  %6s  %18s\n", "Image", "SRAM Addr", "NVM Offset",
                "Byte Cnt", "CPU", "Version");
  printfWrapper("%s\n", std::string(95, '-').c_str());
  uint32_t w4 = 0, w8 = 0, w12 = 0;
  // A failed read is reported but does not end the listing. The words start at zero, so a failed
  // read of word 8 just leaves out the BC1 row.
  if (!nvm_read32(rec, dev, 4, &w4)) report(rec, kCodeReadFailed);
  if (!nvm_read32(rec, dev, 8, &w8)) report(rec, kCodeReadFailed);
  if (!nvm_read32(rec, dev, 12, &w12)) report(rec, kCodeReadFailed);
  char text[kVerTextSize + 1] = {};
  if (w8) {
    const uint32_t at = xlate_flash_virt_addr(rec, w12, 0);
    fw_ver_string(rec, nullptr, 0, at, "BC1", text);
    printfWrapper("%10s  0x%08X  0x%08X  0x%08X  %6s  %18s\n", "BC1", w4, at, w8 * 4, "MCP", text);
  }
  for (int r = 1; r < kImgRows; ++r) {
    uint32_t index = 0, offset = 0, count = 0, sram = 0, env = 0;
    if (!dir_info(rec, img_table[r].type, &index, &offset, &count, &sram, &env) || offset == 0)
      continue;
    std::string name = img_table[r].name;
    // The shift binds tighter than the mask, so bits 24 to 27 select the name: 0x05000000 gives 5.
    const char* cpu = exec_env_name(env >> 24 & 0xF);
    fw_ver_string(rec, nullptr, 0, offset, img_table[r].name, text);
    count &= kByteCountMask;
    // The UBA row is printed without its version and newline; the version text goes to
    // print_uba_ver_string instead.
    if (name == "UBA") {
      printfWrapper("%10s  0x%08X  0x%08X  0x%08X  %6s", name.c_str(), sram, offset, count, cpu);
      print_uba_ver_string(text);
      continue;
    }
    std::string version = text;
    if (name == "NCSI_CMN") {
      char word[64] = {};
      unsigned a = 0, b = 0, c = 0;
      // Versions above 1.0.6 are listed under the shorter name: 1.0.6 gives 10006 and keeps the
      // table name, 1.0.7 gives 10007. The three fields are read as hexadecimal.
      if (sscanf(text, "%63s %x.%x.%x", word, &a, &b, &c) == 4 && a * 10000 + b * 100 + c > 10006)
        name = "NCSI";
    } else if (name == "ISCSI_B") {
      uint32_t w = 0;
      // Stays in place when the read fails or the low half of the word matches neither value
      // below.
      const char* flavour = "ipv4";
      if (nvm_read32(rec, dev, offset + 12, &w)) {
        if ((w & 0xFFFF) == 0x86DD) flavour = "ipv6";
        else if ((w & 0xFFFF) == 0xC0B0) flavour = "ipv4/ipv6";
      }
      version = std::string(flavour) + " " + text;
    }
    printfWrapper("%10s  0x%08X  0x%08X  0x%08X  %6s  %18s\n", name.c_str(), sram, offset, count,
                  cpu, version.c_str());
  }
  flush(rec);
  // The listing went to the console, so text that the lookups may have left in the result is
  // dropped.
  reset_result(rec);
  clear_gbuf();
  return 0;
}

// Checks the fixed blocks, then the bootstrap image, then the images in the directory. A mismatch
// makes the result 1 but the run goes on, whereas a fixed block or bootstrap that cannot be read
// ends it at once.
int toe_nvm_crc_check(NVM_INTERFACE rec) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) {
    fail(rec, kCodeNoAdapter, "Failed to locate device.");
    return 1;
  }
  if (bPrintOnConsole) {
    printfWrapper("%15s  %10s  %10s  %10s  %10s  %s\n", "Region", "Start", "Length", "Content",
                  "Computed", "Result");
    printfWrapper("%s\n", std::string(95, '-').c_str());
  }
  int result = 0;
  // Compares one region and records a mismatch. The engine code goes out even when printing is
  // off, so a silent run still reports.
  auto row = [&](const char* name, uint32_t start, uint32_t length, uint32_t stored,
                 uint32_t computed) {
    const bool ok = stored == computed;
    if (bPrintOnConsole)
      printfWrapper("%15s  0x%08X  0x%08X  0x%08X  0x%08X  %s\n", name, start, length, stored,
                    computed, ok ? "OK" : "Mismatch");
    if (!ok) {
      report(rec, kCodeChecksum);
      result = 1;
    }
  };
  for (const BlockRow& b : block_table) {
    uint32_t computed = 0, stored = 0;
    if (compute_image_crc(rec, b.start, b.length, &computed, &stored) != 0) {
      report(rec, kCodeChecksum);
      return 1;
    }
    row(b.name, b.start, b.length, stored, computed);
  }
  uint32_t w12 = 0, w8 = 0;
  if (!nvm_read32(rec, dev, 12, &w12) || !nvm_read32(rec, dev, 8, &w8)) {
    report(rec, kCodeReadFailed);
    return 1;
  }
  // Word 8 counts words, so the limit is 16384 bytes. An erased header reading 0xFFFFFFFF, or a
  // zero one, skips the bootstrap instead of giving an absurd length.
  if (w8 >= 1 && w8 <= 4096) {
    uint32_t at = xlate_flash_virt_addr(rec, w12, 1), computed = 0, stored = 0;
    int rc = compute_image_crc(rec, at, w8 * 4, &computed, &stored);
    // The stored address may need no translation, so a mismatch at the translated one is tried
    // again at the raw one. The row then shows the second attempt, whether or not it matches.
    if (rc == 0 && computed != stored) {
      at = w12;
      rc = compute_image_crc(rec, at, w8 * 4, &computed, &stored);
    }
    if (rc != 0) {
      report(rec, kCodeChecksum);
      return 1;
    }
    row("BC1", at, w8 * 4, stored, computed);
  }
  // Follows the directory entry handled last. When that one failed, the result text is kept for
  // the caller instead of being cleared at the end.
  bool last_ok = true;
  for (int r = 1; r < kImgRows; ++r) {
    uint32_t index = 0, offset = 0, count = 0, sram = 0, env = 0;
    // An image that is not in the directory is no error.
    if (nvm_find_dir_entry_internal(rec, img_table[r].type, &index) != 0) continue;
    if (!dir_info(rec, img_table[r].type, &index, &offset, &count, &sram, &env)) {
      report(rec, kCodeDirNotFound);
      last_ok = false;
      break;
    }
    uint32_t computed = 0, stored = 0;
    if (compute_image_crc(rec, offset, count & kByteCountMask, &computed, &stored) != 0) {
      report(rec, kCodeChecksum);
      result = 1;
      last_ok = false;
      continue;
    }
    last_ok = true;
    row(img_table[r].name, offset, count & kByteCountMask, stored, computed);
  }
  if (last_ok) reset_result(rec);
  return result;
}

int toe_nvm_crc_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  bPrintOnConsole = true;
  if (objc == 2 && upper(word_of(objv[1])) == "-NO_PRINT") bPrintOnConsole = false;
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) {
    fail(rec, kCodeNoAdapter, "Failed to locate device.");
    return 1;
  }
  if (objc > 3 || (objc == 3 && upper(word_of(objv[1])) != "-FIX")) {
    usage(rec, objc, objv, "?\?-fix? entry?", kCodeChecksum);
    return 1;
  }
  int status = 0;
  bool repaired = false;
  // With -NO_PRINT the one argument is an option, not an entry name, so the full check runs. Its
  // findings reach the caller as engine codes, not through the return status.
  if (objc == 1 || !bPrintOnConsole) {
    toe_nvm_crc_check(rec);
  } else {
    const bool fix = objc == 3;
    const std::string entry = upper(word_of(objv[objc - 1]));
    // known says that the name was recognised, found that its region could be located; the
    // difference selects the error text. Names are tried as fixed block, ALL, BC1 and directory
    // image, and the first match wins, partial names included.
    bool known = false, found = false, whole = false;
    uint32_t offset = 0, length = 0;
    for (const BlockRow& b : block_table)
      if (!known && std::string(b.name).find(entry) != std::string::npos) {
        known = found = true;
        offset = b.start;
        length = b.length;
      }
    if (!known && entry == "ALL") {
      // whole marks the NVM taken as one region. It rules out the repair below, so -fix ALL
      // reports both values and does not overwrite the last word of the NVM.
      known = found = whole = true;
      toe_int(rec, "NVM_SIZE", &length);
    }
    if (!known && std::string("BC1").find(entry) != std::string::npos) {
      known = true;
      uint32_t w8 = 0, w12 = 0;
      if (nvm_read32(rec, dev, 8, &w8) && nvm_read32(rec, dev, 12, &w12) && w8) {
        found = true;
        offset = xlate_flash_virt_addr(rec, w12, 0);
        length = w8 * 4;
      }
    }
    if (!known) {
      const int r = row_containing(entry, 1);
      if (r > 0) {
        known = true;
        uint32_t index = 0, sram = 0, env = 0;
        found = dir_info(rec, img_table[r].type, &index, &offset, &length, &sram, &env);
        length &= kByteCountMask;
      }
    }
    uint32_t computed = 0, stored = 0;
    if (found && compute_image_crc(rec, offset, length, &computed, &stored) == 0) {
      if (computed == stored) {
        set_list(rec, {"OK", hex8(computed)});
      } else if (fix && !whole) {
        // The CRC is the region's last word: for offset 0x200 and length 0x100 it is written at
        // 0x2FC.
        if (!nvm_write32(rec, dev, offset + length - 4, computed)) {
          report(rec, kCodeUpdateFailed);
          status = 1;
        } else {
          repaired = true;
          set_list(rec, {"Fixed", hex8(computed)});
        }
      } else {
        set_list(rec, {hex8(computed), hex8(stored)});
      }
    } else {
      report(rec, kCodeChecksum);
      append_result(rec, known ? "Failed to access NVM." : "No such entry found.");
      status = 1;
    }
  }
  // Kept as it is: a blank VPD block gets the default one, also on a report.
  uint32_t vpd = 0;
  // Runs whatever the check found, as long as the command got past its argument tests. A first
  // word of all zeros or all ones counts as blank.
  if (nvm_read32(rec, dev, 0x300, &vpd) && (vpd == 0 || vpd == 0xFFFFFFFF)) {
    _vpd_info_t info;
    memset(&info, 0, sizeof info);
    vpd_set_defaults(&info, 95);
    uint8_t block[256] = {};
    set_vpd_info(&info, block);
    uint32_t written = 0;
    // The block is in the byte order the VPD routines read: host words.
    if (program_nvm(rec, block, sizeof block, 0x300, 0, &written) == 0) {
      append_result(rec, "Default VPD info programmed to NVM");
      repaired = true;
    }
  }
  // Saves changes for device 0 when g_buf holds data. It stands ahead of clear_gbuf because it
  // still tests that buffer.
  if (repaired && !g_buf.empty() && dev == 0) write_to_vnvm_file(rec, "");
  clear_gbuf();
  return status;
}

int toe_nvm_fill_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) {
    append_result(rec, "Bad device");
    return 1;
  }
  if (objc != 4) {
    usage(rec, objc, objv, "addr bytecount dword_pttrn", 0);
    return 1;
  }
  uint32_t addr = 0, count = 0, value = 0;
  if (!int_of(objv[1], &addr)) return append_result(rec, ": Bad address"), 1;
  if (!int_of(objv[2], &count)) return append_result(rec, ": Bad byte_cnt"), 1;
  const std::string pattern = word_of(objv[3]);
  // A substring is enough and inc is tested first, so a pattern containing both words counts up.
  // Any other text must be a number.
  const bool inc = pattern.find("inc") != std::string::npos;
  const bool at_addr = !inc && pattern.find("addr") != std::string::npos;
  if (!inc && !at_addr && !int_of(objv[3], &value)) return append_result(rec, ": Bad value or pattern"), 1;
  // Rounding up in 64 bits keeps a count of 0xFFFFFFFF from wrapping to 0. The address rounds
  // down, so 5 bytes at address 6 fill offsets 4 to 11.
  const uint64_t bytes = (uint64_t(count) + 3) & ~uint64_t(3);
  addr &= ~3u;
  // Must come before the buffer is allocated, since the count sizes it.
  if (!within_nvm(rec, addr, bytes)) {
    fail(rec, 49, ": Bad byte_cnt");
    return 1;
  }
  std::vector<uint8_t> buf(bytes);
  // At address 0x100 inc stores 0, 1, 2 and addr stores 0x100, 0x104, 0x108; a plain value repeats
  // in every word.
  for (uint64_t i = 0; i < bytes; i += 4)
    u32_to_array(0, buf.data(), uint32_t(i), inc ? uint32_t(i / 4) : at_addr ? addr + uint32_t(i) : value);
  uint32_t written = 0;
  const int rc = program_nvm(rec, buf.data(), uint32_t(bytes), addr,
                             kPrgForceMac | kPrgNoIdMatch | kPrgForceSmbus, &written);
  // A zero code is not enough for done: the written byte count must also equal the rounded one.
  append_result(rec, rc == 0 && written == bytes ? "done" : "Fill fails");
  clear_gbuf();
  return rc;
}

int toe_nvm_write_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) {
    report(rec, kCodeNoAdapter);
    return 1;
  }
  if (objc != 3) {
    usage(rec, objc, objv, "addr arg (arg can be a value or a list)", kCodeUsage);
    return 1;
  }
  uint32_t addr = 0, value = 0;
  if (!int_of(objv[1], &addr)) {
    report(rec, kCodeUsage);
    report(rec, kCodeUpdateFailed);
    return 1;
  }
  int n = 0;
  Tcl_Obj** items = nullptr;
  // The integer form is tried first, so a list of one number is written as a full 32-bit value at
  // the word address. The byte form needs at least two elements.
  if (int_of(objv[2], &value)) {
    if (!nvm_write32(rec, dev, addr & ~3u, value)) {
      fail(rec, kCodeUpdateFailed, "Bad device or address");
      return 1;
    }
  } else if (Tcl_ListObjGetElements(nullptr, objv[2], &n, &items) == TCL_OK && n >= 2) {
    uint64_t at = addr;
    int i = 0;
    // Each pass reads one word, replaces the bytes the list covers and writes it back, so
    // neighbouring bytes survive. Three bytes at 0x102 change the last two of word 0x100 and the
    // first of word 0x104.
    while (i < n) {
      const uint32_t base = uint32_t(at & ~uint64_t(3));
      uint32_t word = 0;
      if (!nvm_read32(rec, dev, base, &word)) {
        report(rec, kCodeReadFailed);
        return 1;
      }
      for (uint32_t lane = uint32_t(at & 3); lane < 4 && i < n; ++i) {
        const std::string e = Tcl_GetString(items[i]);
        // The read command begins its list with the address and a colon. Skipping such an element
        // without moving on lets that output be given back as input.
        if (e.find(':') != std::string::npos) continue;
        uint32_t b = 0;
        // An element that is not a number leaves its byte as read but still takes up the position.
        if (int_of(items[i], &b)) {
          // Lane 0 is the top byte of the word: lane 1 gives a shift of 16, lane 3 a shift of 0.
          const int shift = 24 - 8 * int(lane);
          word = (word & ~(0xFFu << shift)) | (b & 0xFF) << shift;
        }
        ++lane;
        ++at;
      }
      if (!nvm_write32(rec, dev, base, word)) {
        report(rec, kCodeUpdateFailed);
        return 1;
      }
    }
  } else {
    report(rec, kCodeUpdateFailed);
    return 1;
  }
  if (rec.interp) Tcl_SetObjResult(rec.interp, Tcl_NewIntObj(1));
  clear_gbuf();
  return 0;
}

int toe_nvm_show_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) {
    report(rec, kCodeNoAdapter);
    return 1;
  }
  if (objc > 3) {
    usage(rec, objc, objv, "?addr? ?nbytes?", kCodeUsage);
    return 1;
  }
  const bool bytes = byte_display(rec);
  // Without arguments the display continues right after the last window, with the same size.
  uint32_t start = g_show_start + g_show_count, count = g_show_count;
  if (objc >= 2 && !int_of(objv[1], &start)) return usage(rec, objc, objv, "?addr? ?nbytes?", kCodeUsage), 1;
  if (objc == 2) count = 4;
  if (objc == 3) {
    if (!int_of(objv[2], &count)) return usage(rec, objc, objv, "?addr? ?nbytes?", kCodeUsage), 1;
    start &= ~3u;
    // Byte display has half the limit: 3264 bytes instead of 6528. A larger request is cut with a
    // notice, not refused.
    const uint32_t cap = bytes ? kShowCap / 2 : kShowCap;
    if (count > cap) {
      printfWrapper("Bytecount exceeded, only 0x%x bytes will be displayed\n", cap);
      count = cap;
    }
    count = (count + 3) & ~3u;
  }
  start &= ~3u;
  std::vector<uint32_t> words((count + 3) / 4);
  for (uint32_t i = 0; i < words.size(); ++i)
    if (!nvm_read32(rec, dev, start + 4 * i, &words[i])) {
      fail(rec, kCodeReadFailed, "Bad device or address");
      return 1;
    }
  if (bytes) {
    std::vector<uint8_t> b(words.size() * 4);
    for (uint32_t i = 0; i < words.size(); ++i) u32_to_array(1, b.data(), 4 * i, words[i]);
    disp_8bit_array(b.data(), start, count);
  } else {
    disp_32bit_array(words.data(), start, uint32_t(words.size()), 4);
  }
  // The window is saved after all reads succeeded, so a failed show does not move the place where
  // the next one continues.
  g_show_start = start;
  g_show_count = count;
  clear_gbuf();
  return 0;
}

int toe_nvm_read_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  uint32_t dev = 0, addr = 0, n = 0;
  if (!prepare_device(rec, &dev)) return 1;
  if (objc < 2 || objc > 3) {
    usage(rec, objc, objv, "addr ?nbytes?", 0);
    return 1;
  }
  if (!int_of(objv[1], &addr) || (objc == 3 && !int_of(objv[2], &n))) return 1;
  if (objc == 2) {
    uint32_t w = 0;
    if (!nvm_read32(rec, dev, addr & ~3u, &w)) {
      append_result(rec, "Bad device or address");
      return 1;
    }
    // A wide integer keeps words from 0x80000000 up positive in Tcl.
    if (rec.interp) Tcl_SetObjResult(rec.interp, Tcl_NewWideIntObj(w));
    clear_gbuf();
    return 0;
  }
  // Checked before the loop, because the count decides how many list elements are built.
  if (!within_nvm(rec, addr, n)) {
    append_result(rec, "Bad device or address");
    return 1;
  }
  // The list opens with the start address in decimal and a colon; a count of 0 returns just this
  // element.
  std::vector<std::string> items = {std::to_string(addr) + ":"};
  uint64_t at = addr;
  for (uint32_t k = 0; k < n;) {
    uint32_t w = 0;
    if (!nvm_read32(rec, dev, uint32_t(at & ~uint64_t(3)), &w)) {
      append_result(rec, "Bad device or address");
      return 1;
    }
    // The first word may start in the middle and the last may end early: 3 bytes from 0x102 take
    // lanes 2 and 3 of word 0x100, then lane 0 of word 0x104.
    for (uint32_t lane = uint32_t(at & 3); lane < 4 && k < n; ++lane, ++k, ++at) {
      char t[8];
      snprintf(t, sizeof t, "0x%02x", (w >> (24 - 8 * lane)) & 0xFF);
      items.push_back(t);
    }
  }
  set_list(rec, items);
  clear_gbuf();
  return 0;
}

}  // namespace nvm3410
