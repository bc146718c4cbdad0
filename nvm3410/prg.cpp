/*
 * Carries one NVM write from command words to programmed flash. The words become flags, an offset
 * and a source; the source becomes a zero-padded image of whole words, whose boot pointer is
 * refitted only when the write starts at offset 0. Options to be kept are read from the adapter's
 * functions before programming and set again after it, so the starting device has to be selected
 * again in between. Registered buffers live in one static map, and the shared g_buf is emptied
 * once programming has been tried.
 */
#include "nvm3410/prg.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "nvm3410/cfg_cmd.h"
#include "nvm3410/cfg_model.h"
#include "nvm3410/cfg_options.h"
#include "nvm3410/engine_env.h"
#include "nvm3410/inspect.h"
#include "nvm3410/layout.h"
#include "nvm3410/usrblk.h"
#include "nvm3410/writer.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/w8_files.h"

namespace nvm3410 {
namespace {

// The map is built on first use and owns its copies, so a buffer stays readable until its id is
// released, whatever the caller does with its own memory.
std::map<uint32_t, std::vector<uint8_t>>& buffers() {
  static std::map<uint32_t, std::vector<uint8_t>> b;
  return b;
}

// The options of one function, as the nvm cfg entries that set them again
// and the command text they make (for the console).
struct Saved {
  uint32_t function;
  std::vector<std::string> entries;
  // Besides being printed, this text limits how much is kept: an item that would bring it to
  // kSavedTextSize is not added to entries either.
  std::string text;
};

// Sets a function's saved options again through nvm cfg, each entry one
// word: nothing read from the NVM is evaluated. False when it refused.
bool restore_options(const NVM_INTERFACE& rec, const Saved& s) {
  std::vector<Tcl_Obj*> words;
  words.push_back(Tcl_NewStringObj("cfg", -1));
  for (const std::string& e : s.entries)
    words.push_back(Tcl_NewStringObj(e.data(), static_cast<int>(e.size())));
  // New Tcl objects start with a reference count of zero. Holding one reference across the call
  // keeps a callee's own increment and decrement from freeing them.
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  const int rc = toe_nvm_cfg_cmd(rec, static_cast<int>(words.size()), words.data());
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
  return rc == 0;
}

// The null interpreter keeps Tcl from writing its own error text, so the callers report the bad
// word in their own terms.
bool int_of(Tcl_Obj* o, Tcl_WideInt* v) { return Tcl_GetWideIntFromObj(nullptr, o, v) == TCL_OK; }

// The block CRC of [at, at + length) of the image holds.
bool crc_holds(const NVM_INTERFACE& rec, const std::vector<uint8_t>& image, uint64_t at,
               uint64_t length) {
  // The last word of the range is the stored CRC, so the range must hold at least that word, and
  // whole words only. The 64-bit sum makes a huge address taken from the image fail here rather
  // than wrap round.
  if (length < 4 || length % 4 || at + length > image.size()) return false;
  std::vector<uint32_t> words(length / 4);
  for (size_t i = 0; i < words.size(); ++i) words[i] = u32_from_array(1, image.data(), uint32_t(at + 4 * i));
  uint32_t reg = 0xFFFFFFFF;
  // For a 16-byte range the CRC runs over the first 12 bytes, and the result is compared with the
  // fourth word.
  compute_crc(rec.interp, words.data(), uint32_t(length - 4), 0, &reg);
  return crc_word_of(reg) == words.back();
}

// The engine devices that are functions of the selected adapter (device
// self): those in its PCI slot, domain, bus and device alike, self first.
// Told apart without selecting the others, which would hold them.
std::vector<uint32_t> adapter_functions(const NVM_INTERFACE& rec, uint32_t self) {
  auto slot = [&](uint32_t n) { return toe_text(rec, ("DEV_SLOT," + std::to_string(n)).c_str()); };
  std::vector<uint32_t> functions = {self};
  uint32_t total = 0;
  const std::string own = slot(self);
  // Without a slot text or a device count the other functions can't be recognised, so only the
  // selected one is returned.
  if (own.empty() || !toe_int(rec, "TOTAL_DEV", &total)) return functions;
  for (uint32_t k = 0; k < total; ++k)
    if (k != self && slot(k) == own) functions.push_back(k);
  return functions;
}

}  // namespace

uint32_t prg_register_buffer(const uint8_t* data, size_t size) {
  static uint32_t next = 0;
  if (!data && size) return 0;
  // Id 0 tells the caller of a failure, so a counter that wraps to 0 is stepped once more and
  // gives 1.
  const uint32_t id = ++next ? next : ++next;
  buffers()[id].assign(data, data + size);
  return id;
}

void prg_release_buffer(uint32_t id) { buffers().erase(id); }

// Returns 0 only when programming and any restore both succeeded. Refusals before program_nvm
// return at once; after it the function runs to its end, so that options are put back and g_buf is
// emptied even when programming failed.
int toe_nvm_prg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  static const char* kUsage = "?options? offset <file|mem_addr> ?size?";
  if (objc < 2) {
    report(rec, kCodeUsage);
    if (rec.interp && objv && objc >= 1) Tcl_WrongNumArgs(rec.interp, 1, objv, kUsage);
    else append_result(rec, kUsage);
    return 1;
  }
  uint32_t flags = kPrgBigEndian;
  bool mem = false, raw = false, have_offset = false, have_source = false;
  Tcl_WideInt offset = 0, size = 0, mem_id = 0;
  std::string file, skip_list;
  for (int i = 1; i < objc; ++i) {
    const std::string w = Tcl_GetString(objv[i]);
    // A dash followed by a digit is a number: "-4" goes to the offset parser and is refused by the
    // later range test, not as an unknown option.
    if (!w.empty() && w[0] == '-' && !(w.size() > 1 && isdigit(static_cast<unsigned char>(w[1])))) {
      // -mem has to stand before the source word, which is read as a buffer id only if mem is
      // already set and is otherwise kept as a file name.
      if (w == "-mem") mem = true, flags &= ~kPrgBigEndian;
      else if (w == "-l") flags &= ~kPrgBigEndian;
      else if (w == "-force_mac") flags |= kPrgForceMac;
      else if (w == "-force_smbus") flags |= kPrgForceSmbus;
      else if (w == "-force_ibcfg") flags |= kPrgForceIbCfg;
      else if (w == "-force_febcfg") flags |= kPrgForceFebCfg;
      else if (w == "-skip_ec") flags |= kPrgSkipEc;
      else if (w == "-skip_sn") flags |= kPrgSkipSn;
      else if (w == "-skip_config") flags |= kPrgSkipConfig;
      else if (w == "-raw") raw = true;
      else if (w == "-no_chip_chk" || w == "-noidmatch" || w == "-idmatch") {
        const bool id = w == "-idmatch";
        // Each of the two options looks for the other's flag, so the clash is found in either
        // order, and repeating one of them changes nothing.
        if (flags & (id ? kPrgNoIdMatch : kPrgIdMatch)) {
          printfWrapper("error: -no_chip_chk and -idmatch can't coexist\n");
          return 1;
        }
        flags |= id ? kPrgIdMatch : kPrgNoIdMatch;
      } else if (w == "-skip_options") {
        // A missing list is replaced by "-", so it fails the same test as an empty word, a
        // following option or a word with a dot.
        const std::string list = i + 1 < objc ? Tcl_GetString(objv[i + 1]) : "-";
        if (list.empty() || list[0] == '-' || list.find('.') != std::string::npos) {
          append_result(rec, "No options specified for -skip_options.");
          printfWrapper("option found: %s\n", list.c_str());
          return 1;
        }
        skip_list = list.substr(0, 199);
        ++i;
      } else {
        append_result(rec, "Unknown option: " + w);
        return 1;
      }
      continue;
    }
    if (!have_offset) {
      if (!int_of(objv[i], &offset)) {
        fail(rec, kCodeUsage, "Offset: expect an integer, but got " + w);
        return 1;
      }
      // Rounds down to a word boundary: 0x1003 becomes 0x1000.
      offset &= ~Tcl_WideInt(3);
      have_offset = true;
    } else if (!have_source) {
      if (mem) {
        if (!int_of(objv[i], &mem_id)) {
          append_result(rec, "Invalid host memory address, but got " + w);
          return 1;
        }
        // The count includes the command word and the options. Up to five words, the word after
        // the id is the size; with more it is taken as a high address half, which is printed but
        // plays no part in finding the buffer.
        if (objc > 5 && i + 1 < objc) {
          Tcl_WideInt high = 0;
          const std::string h = Tcl_GetString(objv[i + 1]);
          if (!int_of(objv[i + 1], &high)) {
            append_result(rec, "Invalid high host memory address, but got " + h);
            return 1;
          }
          printfWrapper("hmem_addr_h is 0x%x\n", unsigned(high));
          ++i;
        }
      } else {
        file = w;
      }
      have_source = true;
    } else {
      if (!int_of(objv[i], &size)) {
        fail(rec, kCodeUsage, "Size: expect an integer, but got " + w);
        return 1;
      }
    }
  }
  if (!have_offset) {
    fail(rec, 49, "NVRAM offset not specified.");
    return 1;
  }
  if (!have_source) {
    fail(rec, kCodeUsage, "Neither memory location nor file name specified.");
    return 1;
  }
  // The upper limit on size leaves room for the rounding below: the largest size let through,
  // 0xFFFFFFFB, becomes 0xFFFFFFFC and still fits 32 bits.
  if (offset < 0 || offset > UINT32_MAX || size < 0 || size > UINT32_MAX - 4) {
    fail(rec, kCodeUsage, "Size: expect an integer, but got " + std::to_string(size));
    return 1;
  }
  size = (size + 3) & ~Tcl_WideInt(3);
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) {
    report(rec, kCodeNoAdapter);
    return 1;
  }

  std::vector<uint8_t> image;
  uint32_t length = 0;
  if (mem) {
    // The lookup uses the low 32 bits of the id, so the range test beside it is needed:
    // 0x100000001 would otherwise find buffer 1. The rounded size must fit too, so 10 bytes asked
    // of a 10-byte buffer count as 12 and are refused.
    auto it = buffers().find(uint32_t(mem_id));
    if (mem_id <= 0 || mem_id > UINT32_MAX || it == buffers().end() ||
        it->second.size() < uint64_t(size)) {
      append_result(rec, "Invalid host memory address, but got " + std::to_string(mem_id));
      return 1;
    }
    image.assign(it->second.begin(), it->second.begin() + size);
    image.resize(size_t(size) + 4, 0);
    length = uint32_t(size);
  } else {
    uint32_t fsize = 0;
    if (get_file_size(file.c_str(), &fsize) != 0) {
      fail(rec, kCodeNoImageFile, "File does not exist.");
      return 1;
    }
    // The zero fill pads the file to whole words, so 10 bytes are handled as 12 with two zeros at
    // the end. Rounding in 64 bits keeps a file near 4 GB from wrapping to a tiny size.
    const uint64_t rounded = (uint64_t(fsize) + 3) & ~uint64_t(3);
    try {
      image.assign(rounded + 4, 0);
    } catch (const std::bad_alloc&) {
      fail(rec, kCodeNoMemory, "No more host memory.");
      return 1;
    }
    uint32_t got = 0;
    if (fsize == 0 || read_bin_file(rec, file.c_str(), image.data(), fsize, &got) != 0 ||
        got != fsize) {
      fail(rec, kCodeNoImageFile, "Can't read file.");
      return 1;
    }
    uint32_t stripped = 0;
    if (Strip8bytes(rec, image.data(), uint32_t(rounded), &stripped) != 0) {
      fail(rec, 61, "Failed to strip 8 extra bytes per block");
      return 1;
    }
    length = stripped;
    // A given size can only shorten a file image; one beyond its end is ignored.
    if (size && uint64_t(size) < length) length = uint32_t(size);
  }

  const int big = (flags & kPrgBigEndian) ? 1 : 0;
  // Only a write from offset 0 carries the boot record. Its word at 8 is the boot code length in
  // words, 12 its address, and 16 the CRC of the first 16 bytes.
  if (offset == 0 && length > 20) {
    const uint32_t boot = u32_from_array(big, image.data(), 12);
    const uint64_t boot_len = uint64_t(u32_from_array(big, image.data(), 8)) * 4;
    if (boot == 0 || boot_len == 0) {
      printfWrapper("boot trap indicates the file does not contain bc\n");
      clear_gbuf();
      return 1;
    }
    // The CRC check reads the image in NVM order.
    std::vector<uint8_t> nvm_order(image.begin(), image.begin() + length);
    if (!big)
      for (uint32_t i = 0; i + 4 <= length; i += 4)
        u32_to_array(1, nvm_order.data(), i, u32_from_array(0, image.data(), i));
    int addressing = 0;  // 1 linear, 2 buffered
    // The address is first tried as it stands, then translated. Whichever makes the CRC hold tells
    // which addressing the image was built for; if neither does, the pointer is left alone.
    if (crc_holds(rec, nvm_order, boot, boot_len)) addressing = 1;
    else if (crc_holds(rec, nvm_order, xlate_flash_virt_addr(rec, boot, 1), boot_len)) addressing = 2;
    const std::string type = toe_text(rec, "NVM_TYPE");
    uint32_t fitted = boot;
    if (type == "BUFFERED" && addressing == 1) fitted = xlate_flash_phy_addr(rec, boot, 1);
    else if (type == "NONBUFFERED" && addressing == 2) fitted = xlate_flash_virt_addr(rec, boot, 1);
    // The pointer lies inside the 16 bytes that the CRC at 16 covers, so changing one without the
    // other would leave a record that fails its check.
    if (fitted != boot) {
      u32_to_array(big, image.data(), 12, fitted);
      uint32_t words[4];
      for (int i = 0; i < 4; ++i) words[i] = u32_from_array(big, image.data(), 4 * i);
      uint32_t reg = 0xFFFFFFFF;
      compute_crc(rec.interp, words, 16, 0, &reg);
      u32_to_array(big, image.data(), 16, crc_word_of(reg));
    }
  }
  // Applied after all words are read, so -raw overrides the skip options wherever they stood on
  // the command line.
  if (raw) {
    flags |= kPrgForceMac | kPrgForceSmbus | kPrgForceIbCfg | kPrgForceFebCfg;
    flags &= ~(kPrgSkipConfig | kPrgSkipEc | kPrgSkipSn);
  }

  std::vector<Saved> saved;
  const uint32_t self = dev;
  if (!skip_list.empty()) {
    std::vector<int> options;
    std::string token;
    // Turns the digits collected so far into an option number. An empty token is accepted, so "1,
    // 2" with two separators in a row works.
    auto take = [&]() {
      if (token.empty()) return true;
      if (token[0] < '1' || token[0] > '9') return false;
      options.push_back(atoi(token.c_str()));
      token.clear();
      return true;
    };
    for (char c : skip_list) {
      if (c == ' ' || c == ',' || c == '\t' || c == '\n') {
        if (!take()) {
          append_result(rec, "Invalid character in NVM config options to skip.");
          return 1;
        }
      } else {
        token += c;
      }
    }
    if (!take()) {
      append_result(rec, "Invalid character in NVM config options to skip.");
      return 1;
    }
    printfWrapper("Skip NVM configuration options %s while programming ..\n", skip_list.c_str());
    for (uint32_t k : adapter_functions(rec, self)) {
      // Options that cannot be saved could not be kept: nothing is written.
      if (k != self && exec_dev(rec, int(k)) != TCL_OK) {
        // Early exits select the starting device again, so the caller doesn't find another
        // function selected.
        exec_dev(rec, int(self));
        fail(rec, kCodeNoAdapter, "Failed to select function " + std::to_string(k) + ".");
        return 1;
      }
      _nvm_cfg_t cfg;
      if (load_cfg(rec, &cfg) != 0) {
        exec_dev(rec, int(self));
        return 1;
      }
      // The table is bounded: 40 functions, 404 bytes a text.
      if (saved.size() >= size_t(kSavedFunctions)) break;
      Saved entry{k, {}, "nvm cfg "};
      for (int o : options) {
        const char* v = extract_cfg_value(rec, &cfg, o, 1);
        // An option without a value is left out, so nothing is set for it afterwards.
        if (!v || !*v) continue;
        const std::string item = cfg_entry(o, v);
        const std::string shown = tcl_word(item) + " ";
        if (entry.text.size() + shown.size() >= kSavedTextSize) break;
        entry.entries.push_back(item);
        entry.text += shown;
      }
      saved.push_back(entry);
    }
    // The loop may have ended on another function; programming must go to the device chosen at the
    // start.
    exec_dev(rec, int(self));
  }

  uint32_t written = 0;
  int result = 0;
  if (program_nvm(rec, image.data(), length, uint32_t(offset), flags, &written) != 0) {
    fail(rec, kCodeUpdateFailed, "Programming NVM failed.");
    result = 1;
  }
  if (result == 0 && !g_buf.empty() && dev == 0) write_to_vnvm_file(rec, "");
  bool restored = true;
  for (const Saved& s : saved) {
    // A function that can't be selected is noted, and the others are still restored.
    if (exec_dev(rec, int(s.function)) != TCL_OK) {
      restored = false;
      continue;
    }
    if (rec.interp) Tcl_ResetResult(rec.interp);
    if (!s.entries.empty() && !restore_options(rec, s)) restored = false;
    printfWrapper("Restore: %d str=%s\n", int(s.function), s.text.c_str());
  }
  if (!saved.empty() && exec_dev(rec, int(self)) != TCL_OK) restored = false;
  // Options that did not come back are a failed command, not a quiet loss.
  if (!restored) {
    fail(rec, kCodeUpdateFailed, "Restoring the skipped NVM configuration options failed.");
    result = 1;
  }
  clear_gbuf();
  return result;
}

}  // namespace nvm3410
