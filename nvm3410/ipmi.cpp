/*
 * Keeps a small configuration image in the NVM and lets a Tcl user show, change and check it; byte
 * and word dump printers and a key prompt follow. toe_ipmi_cmd checks the device number and hands
 * over to the cfg or crc command. Both reach the image through read_image, which creates one when
 * the directory has none, so even a plain check can write to the NVM. The cfg command edits a copy
 * of one flags byte in memory, and store_ipmi_cfg merges that byte into a freshly read image and
 * recomputes the CRC before programming it.
 */
#include "nvm3410/ipmi.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nvm3410/engine_env.h"
#include "nvm3410/layout.h"
#include "nvm3410/placement.h"
#include "engine/engine_callback.h"
#include "engine/engine_console.h"

namespace nvm3410 {

namespace {

// Index 0 is a filler, so the item numbers 1 to 4 that the user types index this table and
// kDefaults directly.
const char* const kTitles[5] = {
    "Dummy String",
    "Link speed {10/100(0),10(1),100(2),1000(3),all(4)}  : ",
    "Link duplexity {Full(0), Half(1)}                   : ",
    "Link pause capability {Enable(0), Disable(1)}       : ",
    "Link Auto-neg {Enable(0), Disable(1)}               : ",
};
const char* const kDefaults[5] = {"Dummy String", "4", "0", "0", "0"};
// The speed field is three bits wide but only 0 to 4 have names; a stored 5 is shown as
// "Unknown(5)".
const char* const speed_values[5] = {"10/100", "10", "100", "1000", "All"};
const char* const duplex_values[2] = {"Full", "Half"};
// A set bit means disabled, so an all-zero flags byte has pause and auto-negotiation enabled.
const char* const rev_enable_values[2] = {"Enabled", "Disabled"};

// Bit of the one-bit items 2 to 4.
int item_bit(int item) { return item == 2 ? 5 : item == 3 ? 6 : 7; }

// Covers the words before kIpmiCrcWord and not the CRC word itself, so it must run after every
// other word has its final value.
uint32_t crc_of(const uint32_t* words) {
  uint32_t reg = 0xFFFFFFFF;
  compute_crc(nullptr, words, kIpmiCrcWord * 4, 0, &reg);
  return crc_word_of(reg);
}

// Writes the whole image, never a part: callers must pass all kIpmiImageWords words with the CRC
// already set. read_image unpacks the bytes in the same layout.
int program(Tcl_Interp* interp, const uint32_t* words) {
  uint8_t bytes[kIpmiImageBytes];
  for (uint32_t i = 0; i < kIpmiImageWords; ++i) u32_to_array(0, bytes, 4 * i, words[i]);
  return nvm_program_image(interp, bytes, kIpmiImageBytes, kTypeIpmiCfg);
}

// Finds the image (creating it when there is none) and reads its words.
int read_image(Tcl_Interp* interp, uint32_t* words) {
  NVM_INTERFACE rec = nvm_interface(interp);
  uint32_t index = 0, offset = 0;
  if (nvm_find_dir_entry_internal(rec, kTypeIpmiCfg, &index) != 0) {
    // The result of the creation is not tested here; the second lookup decides whether an image
    // now exists.
    ipmi_create_cfg(interp);
    if (nvm_find_dir_entry_internal(rec, kTypeIpmiCfg, &index) != 0) return 1;
  }
  if (nvm_get_dir_info_internal(rec, index, &offset, nullptr, nullptr, nullptr, nullptr) != 0)
    return 1;
  // The dump reads whole words from the word holding the offset: an image
  // off a word boundary (a damaged entry) would overrun the buffer.
  if (offset % 4 != 0) return 1;
  uint8_t bytes[kIpmiImageBytes];
  uint32_t count = 0;
  if (nvm_dump_nvm(interp, bytes, 0, kIpmiImageBytes, offset, &count) != 0) return 1;
  for (uint32_t i = 0; i < kIpmiImageWords; ++i) words[i] = u32_from_array(0, bytes, 4 * i);
  return 0;
}

// The wide integer keeps values from 0x80000000 up positive. The display type is set only when the
// engine supplies that hook; otherwise the object prints as a plain integer.
Tcl_Obj* hex_int(const NVM_INTERFACE& rec, uint32_t value) {
  Tcl_Obj* o = Tcl_NewWideIntObj(value);
  if (rec.tcl_setintobjdisptype) rec.tcl_setintobjdisptype(o, 1);
  return o;
}

}  // namespace

int ipmi_create_cfg(Tcl_Interp* interp) {
  uint32_t words[kIpmiImageWords] = {};
  words[0] = kIpmiVersionWord;
  words[kIpmiCrcWord] = crc_of(words);
  return program(interp, words);
}

// The flags byte sits in bits 8 to 15 of its word. The stored CRC is not compared here;
// toe_ipmi_crc_cmd does that.
int load_ipmi_cfg(Tcl_Interp* interp, _ipmi_cfg_t* cfg) {
  uint32_t words[kIpmiImageWords];
  if (read_image(interp, words) != 0) return 1;
  cfg->flags = static_cast<uint8_t>(words[kIpmiCfgWord] >> 8);
  return 0;
}

int store_ipmi_cfg(Tcl_Interp* interp, const _ipmi_cfg_t* cfg) {
  uint32_t words[kIpmiImageWords];
  if (read_image(interp, words) != 0) return 1;
  // Only bits 8 to 15 change; the rest of the word and the other words keep what was just read
  // from the NVM.
  words[kIpmiCfgWord] = (words[kIpmiCfgWord] & ~0xFF00u) | uint32_t(cfg->flags) << 8;
  words[kIpmiCrcWord] = crc_of(words);
  return program(interp, words);
}

// Returns a static buffer that the next call overwrites, so copy the text before asking for
// another item. Flags 0x24 give item 1 as "4" or "All" and item 2 as "1" or "Half". An item
// outside 1 to 4 gives null.
const char* extract_ipmi_cfg_value(const _ipmi_cfg_t* cfg, int item, int numeric) {
  static char text[32];
  uint32_t v = 0;
  const char* name = nullptr;
  if (item == 1) {
    v = cfg->flags & 7;
    name = v <= 4 ? speed_values[v] : nullptr;
  } else if (item >= 2 && item <= 4) {
    v = cfg->flags >> item_bit(item) & 1;
    name = item == 2 ? duplex_values[v] : rev_enable_values[v];
  } else {
    return nullptr;
  }
  if (numeric) snprintf(text, sizeof text, "%u", v);
  else if (name) snprintf(text, sizeof text, "%s", name);
  else snprintf(text, sizeof text, "Unknown(%u)", v);
  return text;
}

// A value out of range returns 1 and leaves cfg untouched; an unknown item changes nothing and
// returns 0. Text that is not a number counts as 0, as atoi does. With flags 0x04, item 3 set to 1
// gives 0x44.
int update_ipmi_cfg_value(Tcl_Interp*, _ipmi_cfg_t* cfg, int item, const char* text) {
  const int v = atoi(text ? text : "");
  if (item == 1) {
    if (v < 0 || v > 4) return 1;
    cfg->flags = static_cast<uint8_t>((cfg->flags & ~7u) | uint32_t(v));
  } else if (item >= 2 && item <= 4) {
    if (v < 0 || v > 1) return 1;
    const int b = item_bit(item);
    cfg->flags = static_cast<uint8_t>((cfg->flags & ~(1u << b)) | uint32_t(v) << b);
  }
  return 0;
}

void display_ipmi_cfg(Tcl_Interp* interp, const _ipmi_cfg_t* cfg) {
  for (int item = 1; item <= 4; ++item) {
    printfWrapper("%2d: %s%s\n", item, kTitles[item], extract_ipmi_cfg_value(cfg, item, 0));
    if (item % 18 == 17) disp_pause(interp, "Press any key to continue... (paused)");
  }
  printfWrapper("Choice (<option>=<value>, ");
  printfWrapper("save, ");
  printfWrapper("cancel): ");
  // The prompt ends without a newline, so it is flushed before the caller waits for input.
  flush(nvm_interface(interp));
}

// With no words after the command name it prompts in a loop; otherwise each argument is treated as
// one input line. Nothing reaches the NVM until the loop has ended.
int toe_ipmi_cfg_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  _ipmi_cfg_t cfg{};
  if (load_ipmi_cfg(interp, &cfg) != 0) return 1;
  const bool interactive = objc < 2;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // This reference keeps the list alive through the loop; every exit from here on must drop it.
  Tcl_IncrRefCount(list);
  bool save = false;
  for (int word = 1;; ++word) {
    std::string line;
    if (interactive) {
      display_ipmi_cfg(interp, &cfg);
      Tcl_Channel in = Tcl_GetStdChannel(TCL_STDIN);
      Tcl_Obj* got = Tcl_NewObj();
      Tcl_IncrRefCount(got);
      const int n = in ? Tcl_GetsObj(in, got) : -1;
      line = Tcl_GetString(got);
      Tcl_DecrRefCount(got);
      // End of input also lands here, so a closed stdin ends the prompt loop without saving.
      if (n < 0) {
        Tcl_AppendResult(interp, "Error reading input.", static_cast<char*>(nullptr));
        Tcl_DecrRefCount(list);
        return 1;
      }
    } else {
      if (word >= objc) break;
      line = Tcl_GetString(objv[word]);
    }
    int item = 0;
    std::string value;
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      // atoi stops at the first non-digit, so "2 = 1" gives item 2, and the blanks after the
      // equals sign are skipped to leave "1".
      item = atoi(line.c_str());
      size_t v = eq + 1;
      while (v < line.size() && isblank(static_cast<unsigned char>(line[v]))) ++v;
      value = line.substr(v);
    }
    // The keywords are matched anywhere in the line and before any assignment, so their order
    // matters. "cancel" and "save" end the loop and leave later arguments unread, while "default"
    // only changes the copy in memory.
    if (line.find("default") != std::string::npos) {
      for (int i = 1; i <= 4; ++i) update_ipmi_cfg_value(interp, &cfg, i, kDefaults[i]);
    } else if (line.find("cancel") != std::string::npos) {
      save = false;
      break;
    } else if (line.find("save") != std::string::npos) {
      save = true;
      break;
    } else if (!value.empty()) {
      const size_t open = value.find('['), close = value.find(']');
      // A bracketed value is run as a Tcl script and its result is used: "3=[expr 1-1]" evaluates
      // "expr 1-1" and sets item 3 to 0. Tcl has normally substituted unbraced brackets in
      // arguments already, so this mainly serves typed lines. When the script fails the item is
      // left alone.
      if (open == 0 && close != std::string::npos) {
        if (Tcl_Eval(interp, value.substr(1, close - 1).c_str()) != TCL_OK) continue;
        value = Tcl_GetStringResult(interp);
        Tcl_ResetResult(interp);
      }
      update_ipmi_cfg_value(interp, &cfg, item, value.c_str());
      save = true;
    } else if (eq != std::string::npos) {
      // An empty value is a query: "2=" appends the current number of item 2, including changes
      // made earlier in the same call. The list is returned only in the argument form.
      const char* v = extract_ipmi_cfg_value(&cfg, item, 1);
      if (v) Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(v, -1));
    }
  }
  if (save) {
    printfWrapper("Saving config...\n");
    if (store_ipmi_cfg(interp, &cfg) != 0)
      printfWrapper("Error, new IPMI config updates not saved.\n");
  }
  if (!interactive) Tcl_SetObjResult(interp, list);
  Tcl_DecrRefCount(list);
  printfWrapper("Config %ssaved.\n", save ? "" : "not ");
  return 0;
}

// The result is a two-element list: "OK" and the CRC, "Fixed" and the new CRC, or the computed and
// the stored CRC when they differ. A mismatch without -fix is still a successful command, so
// scripts must look at the list.
int toe_ipmi_crc_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const bool fix = objc == 2 && strcmp(Tcl_GetString(objv[1]), "-fix") == 0;
  if (objc != 1 && !fix) {
    Tcl_WrongNumArgs(interp, 1, objv, "?-fix?");
    return 1;
  }
  NVM_INTERFACE rec = nvm_interface(interp);
  uint32_t words[kIpmiImageWords];
  if (read_image(interp, words) != 0) return 1;
  const uint32_t computed = crc_of(words), stored = words[kIpmiCrcWord];
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  int result = 0;
  if (computed == stored) {
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj("OK", -1));
    Tcl_ListObjAppendElement(interp, list, hex_int(rec, computed));
  } else if (fix) {
    words[kIpmiCrcWord] = computed;
    result = program(interp, words);
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj("Fixed", -1));
    Tcl_ListObjAppendElement(interp, list, hex_int(rec, computed));
  } else {
    Tcl_ListObjAppendElement(interp, list, hex_int(rec, computed));
    Tcl_ListObjAppendElement(interp, list, hex_int(rec, stored));
  }
  Tcl_SetObjResult(interp, list);
  return result;
}

int toe_ipmi_cmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  NVM_INTERFACE rec = nvm_interface(interp);
  uint32_t dev = 0;
  if (!toe_int(rec, "DEV", &dev)) return 1;
  if (dev == 0 || dev == 99) {
    Tcl_AppendResult(interp, "Cannot operate on virtual/arbitrary PCI device.",
                     static_cast<char*>(nullptr));
    return 1;
  }
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option=(cfg|crc) ?arg...?");
    return 1;
  }
  static const char* const options[] = {"cfg", "crc", nullptr};
  int index = 0;
  // With flags 0 Tcl accepts unique abbreviations, so "cr" selects crc while "c" is ambiguous and
  // fails with a message in the interpreter.
  if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &index) != TCL_OK) return 1;
  // Dropping the first word makes "cfg" or "crc" objv[0], which is what both handlers count from.
  return index == 0 ? toe_ipmi_cfg_cmd(data, interp, objc - 1, objv + 1)
                    : toe_ipmi_crc_cmd(data, interp, objc - 1, objv + 1);
}

// The help has a single part, number 0; any other part or a null buffer gives -1. text must have
// room for 1024 bytes.
int toe_ipmi_what_cb(char* text, void*, uint32_t part, uint32_t* length) {
  if (part != 0 || !text) return static_cast<int>(0xFFFFFFFF);
  int n = snprintf(text, 1024,
                   "%-*s IPMI-PT manipulation.\n\n"
                   "Usage: ipmi cfg [item=choice]*\n"
                   "           # Configure IPMI config table\n"
                   "       ipmi crc [-fix]\n"
                   "           # Check IPMI config table integrity\n"
                   "Example: ipmi cfg 1=0 2=1\n"
                   "         ipmi crc \n",
                   15, "ipmi");
  if (length) *length = static_cast<uint32_t>(n);
  return 0;
}

// bytes[0] belongs to address start, not to the start of the row. Rows are aligned to 16: start
// 0x12 prints a row labelled 00000010 with two ".." cells before the first byte.
void disp_8bit_array(const uint8_t* bytes, uint32_t start, uint32_t count) {
  if (!bytes || count == 0) return;
  std::string out;
  char cell[16];
  // 64-bit arithmetic keeps a range that reaches the top of the 32-bit address space from wrapping
  // and ending the loop early.
  const uint64_t end = uint64_t(start) + count;
  const uint32_t skipped = start & 15;
  for (uint64_t line = start & ~uint64_t(15); line < end; line += 16) {
    snprintf(cell, sizeof cell, "%08x:", static_cast<uint32_t>(line));
    out += cell;
    const bool first = line == (start & ~uint64_t(15));
    if (first)
      for (uint32_t i = 0; i < skipped; ++i) out += (i % 4 == 3) ? " .. " : " ..";
    std::string chars;
    uint64_t a = first ? start : line;
    for (; a < line + 16 && a < end; ++a) {
      if (a % 4 == 0) out += ' ';
      const uint8_t b = bytes[a - start];
      snprintf(cell, sizeof cell, "%02x ", b);
      out += cell;
      chars += isprint(b) ? static_cast<char>(b) : '.';
    }
    const uint32_t missing = static_cast<uint32_t>(line + 16 - a);
    // Pads a short last row so that the text column lines up: three spaces per missing byte and
    // one for each group gap. Ending at 0x16 leaves 10 missing, hence 30 + 2 spaces.
    out.append(missing * 3 + missing / 4, ' ');
    out += ' ';
    if (first) out.append(skipped, ' ');
    out += chars;
    out += '\n';
  }
  // The text goes through "%s" because the character column may contain percent signs.
  printfWrapper("%s", out.c_str());
  fflush(stdout);
}

// count is in words, while start is a byte address: with width 4 and start 0x100 the second row is
// labelled 00000110. A width of 0 or above 8 falls back to 4.
void disp_32bit_array(const uint32_t* words, uint32_t start, uint32_t count, uint32_t width) {
  if (!words || count == 0) return;
  if (width == 0 || width > 8) width = 4;
  std::string out;
  char cell[16];
  for (uint32_t i = 0; i < count; ++i) {
    if (i % width == 0) {
      snprintf(cell, sizeof cell, "%08x:", start + 4 * i);
      out += cell;
    }
    snprintf(cell, sizeof cell, " %08x", words[i]);
    out += cell;
    if (i % width == width - 1 || i + 1 == count) out += '\n';
  }
  printfWrapper("%s", out.c_str());
  fflush(stdout);
}

// Returns the key read, or 0 when the engine has no toe_getch hook. The message is flushed first
// so that it is visible before the key is read.
int disp_pause(Tcl_Interp* interp, const char* message) {
  NVM_INTERFACE rec = nvm_interface(interp);
  printfWrapper("%s", message ? message : "");
  flush(rec);
  const int key = rec.toe_getch ? rec.toe_getch() : 0;
  printfWrapper("\n");
  return key;
}

}  // namespace nvm3410
