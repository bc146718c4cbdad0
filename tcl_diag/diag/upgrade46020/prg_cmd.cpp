/*
 * Writes an image file into the adapter's NVM for a Tcl command. The words become one Request, the
 * file is read into a padded buffer, filler words are stripped in place, and the result is checked
 * against the part's size before anything is written. Kept VPD is read before programming and put
 * back only after the extra images are added and the POR register is set. Once program() has run,
 * IS_VPD_IMAGE is refreshed whether it succeeded or not.
 */
#include "tcl_diag/diag/upgrade46020/prg_cmd.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/engine_console.h"
#include "tcl_diag/diag/upgrade46020/option_presets.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "engine/common_nvm.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "tcl_diag/diag/nvm46020/nvm46020_extra.h"
#include "formats/nvm46020_layout.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"
#include "tcl_diag/diag/upgrade46020/pad_strip.h"
#include "tcl_diag/diag/upgrade46020/upgrade_support.h"

namespace {

constexpr uint32_t kPorRegister = 0xA470;  // MISC_REG_GENERIC_POR_0
using padstrip::kLargePage;
using padstrip::kLargePageFillWords;
using padstrip::kPage;
using padstrip::kPageFillWords;

// Works from a private copy because the compacted pages are written back over data, the very bytes
// being read.
int strip(Tcl_Interp* interp, uint8_t* data, uint32_t length, uint32_t* new_length,
          uint32_t page, uint32_t fill_words) {
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length ? length : 1]);
  if (!copy) {
    Tcl_AppendResult(interp, "Strip8bytes: No more host memory.", nullptr);
    return 1;
  }
  if (length) memcpy(copy.get(), data, length);
  *new_length = padstrip::strip_pages(copy.get(), length, data, page, fill_words);
  return 0;
}

// The kept VPD copies, when the restore that releases them does not come.
void release(char* (&keep)[kVpdKeepSlots]) {
  // Nulling each slot lets the array be released again without a double free.
  for (char*& k : keep) {
    free(k);
    k = nullptr;
  }
}

// The order must match kOptions, since parse() switches on the index Tcl finds there: "-l" is at
// index 1, which is kLittle.
enum Option {
  kMem, kLittle, kForceMac, kSkipConfig, kForceIbcfg, kForceFebcfg, kForceNiv, kSkipSn,
  kSkipVpd, kSkipEc, kNoIdmatch, kIdmatch, kRaw, kSkipOptions, kIffe
};
const char* const kOptions[] = {"-mem",        "-l",           "-force_mac",   "-skip_config",
                                "-force_ibcfg", "-force_febcfg", "-force_niv",  "-skip_sn",
                                "-skip_vpd",    "-skip_ec",     "-no_idmatch", "-idmatch",
                                "-raw",         "-skip_options", "-iffe",      nullptr};

// Size 0 stands for the whole file. The flags start with kProgNvmOrder, which -l and -mem take
// away.
struct Request {
  int64_t offset = -1;
  int64_t size = 0;
  std::string file;
  bool have_file = false;
  bool mem = false;
  bool skip_vpd = false;
  bool raw = false;
  uint32_t flags = kProgNvmOrder;
};

// The null interpreter keeps Tcl's own error text out of the result, as parse() writes one that
// names the argument.
bool word_value(Tcl_Obj* word, int64_t* value) {
  Tcl_WideInt v = 0;
  if (Tcl_GetWideIntFromObj(nullptr, word, &v) != TCL_OK) return false;
  *value = v;
  return true;
}

int parse(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], Request& r) {
  int positional = 0;
  for (int i = 1; i < objc; ++i) {
    const char* word = Tcl_GetString(objv[i]);
    // A leading dash always means an option, so an offset of -4 is refused as an unknown option.
    if (word[0] == '-') {
      int index = 0;
      if (Tcl_GetIndexFromObj(interp, objv[i], kOptions, "option", TCL_EXACT, &index) != TCL_OK)
        return 1;
      switch (index) {
        case kMem: r.mem = true; r.flags &= ~kProgNvmOrder; break;
        case kLittle: r.flags &= ~kProgNvmOrder; break;
        case kForceMac: r.flags |= kProgNoMacKeep; break;
        case kSkipConfig: r.flags |= kProgKeepConfig; break;
        case kForceIbcfg: r.flags |= kProgNoIscsiKeep; break;
        case kForceFebcfg: r.flags |= kProgNoFcoeKeep; break;
        case kForceNiv: r.flags |= kProgNivMode; break;
        case kSkipSn: r.flags |= kProgKeepSn; break;
        case kSkipVpd: r.skip_vpd = true; break;
        case kSkipEc: r.flags |= kProgKeepEc; break;
        case kNoIdmatch:
        case kIdmatch: break;
        case kRaw: r.raw = true; break;
        default:
          Tcl_SetResult(interp, const_cast<char*>("Unknown option"), TCL_STATIC);
          return 1;
      }
      continue;
    }
    if (positional == 0) {
      if (!word_value(objv[i], &r.offset)) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "Offset: expect an integer, but got ", word, nullptr);
        return 1;
      }
      r.offset &= ~int64_t{3};
      positional = 1;
    } else if (positional == 1) {
      // The word is dropped and positional stays 1, so no file gets set and the command later
      // fails for want of one.
      if (r.mem) {
        Tcl_SetResult(interp, const_cast<char*>("nvm prg -mem option is not supported in fwupg tool"),
                      TCL_STATIC);
        continue;
      }
      r.file = word;
      r.have_file = true;
      positional = 2;
    } else if (!word_value(objv[i], &r.size) || r.size < 0) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "Size: expect an integer, but got ", word, nullptr);
      return 1;
    }
  }
  return 0;
}

// Steps 4 to 11 of a request with a file: 0 when the image is in NVM.
int program(Tcl_Interp* interp, const Request& r, std::vector<uint8_t>& buffer) {
  uint32_t file_size = 0;
  if (get_file_size(r.file.c_str(), &file_size) != 0) {
    Tcl_AppendResult(interp, "File does not exist.", nullptr);
    return 1;
  }
  // A dump with fillers exceeds the part by 8 bytes per page: with 256-byte pages, 1048576 bytes
  // hold 4096 pages and make a file of 1081344 bytes. No other size above the part's is taken.
  const uint64_t nvm_size = common_nvm_nvm_size();
  const uint64_t padded_size = nvm_size + nvm_size / kPage * 8;
  if (file_size > nvm_size && file_size != padded_size) {
    Tcl_AppendResult(interp, "Failed to program NVM!! Image file size is larger than NVM size!!",
                     nullptr);
    return 1;
  }
  // Rounds up to a whole word and adds one zero word: 5 bytes get 12. The 64-bit sum cannot wrap
  // for a file near 4 GiB.
  const uint64_t buffer_size = (uint64_t{file_size} + 3) / 4 * 4 + 4;
  try {
    buffer.assign(buffer_size, 0);
  } catch (const std::bad_alloc&) {
    Tcl_AppendResult(interp, "No more host memory.", nullptr);
    return 1;
  }
  uint32_t count = 0;
  if (read_bin_file(interp, r.file.c_str(), buffer.data(), file_size, &count) != 0) {
    Tcl_AppendResult(interp, "Can't read file.", nullptr);
    return 1;
  }
  uint32_t stripped = 0;
  // The layout has to be judged while the fillers are still in the buffer.
  const bool large = padstrip::in_large_dump_layout(buffer.data(), file_size, nvm_size);
  if (strip(interp, buffer.data(), file_size, &stripped, large ? kLargePage : kPage,
            large ? kLargePageFillWords : kPageFillWords) != 0) {
    Tcl_AppendResult(interp, "Failed to strip 8 extra bytes per block", nullptr);
    return 1;
  }
  uint32_t length = stripped;
  // The limit applies to the stripped image, so size counts NVM bytes. One larger than the image
  // has no effect.
  if (r.size > 0 && r.size < length) length = static_cast<uint32_t>(r.size);
  // Nothing may land past the end of the part.
  if (r.offset < 0 || r.offset > UINT32_MAX || uint64_t(r.offset) + length > nvm_size) {
    Tcl_AppendResult(interp, "Failed to program NVM!! Image does not fit in NVM at the given offset!!",
                     nullptr);
    return 1;
  }
  uint32_t flags = r.flags;
  // Raw overrides the single keep options. kProgKeepNpar is added further down, so it holds even
  // here.
  if (r.raw) {
    flags |= kProgNoMacKeep | kProgNoIscsiKeep | kProgNoFcoeKeep | kProgNivMode;
    flags &= ~(kProgKeepConfig | kProgKeepEc | kProgKeepSn);
  }
  uint32_t magic = 0;
  if (common_nvm_read_nvram(0, &magic, 4, true) != 0 || magic != nvm46020::kBootstrapMagic) {
    printfWrapper("Detected a blank board.\n");
    flags |= kProgNivMode;
  }
  flags |= kProgKeepNpar;
  char* keep[kVpdKeepSlots] = {};
  _vpd_table_t table{};
  uint32_t yb_length = 0;
  // Has to come before the write, which can replace the VPD it reads. The slots start null, so
  // releasing them is harmless when nothing was kept.
  if (r.skip_vpd) tcl_al_nvm_preserve_vpd(interp, keep, &table, &yb_length);
  Tcl_AppendResult(interp, "Programming NVM ...\n", nullptr);
  if (common_nvm_program_nvm(buffer.data(), length, static_cast<uint32_t>(r.offset), flags,
                             nullptr) != 0) {
    release(keep);
    Tcl_AppendResult(interp, "Programming NVM failed.", nullptr);
    return 1;
  }
  add_shadow_pelk_ncsi_image();
  add_bdn_image();
  common_nvm_fix_shmem_offset_for_older_versions();
  NVM_INTERFACE rec = nvm_interface(interp);
  // The image is already in NVM by now, so a failure here returns an error but does not undo the
  // write.
  if (!rec.td_write_reg32 || rec.td_write_reg32(rec.dev_selector, kPorRegister, 1) != 0) {
    release(keep);
    Tcl_AppendResult(interp, "Failed to set MISC_REG_GENERIC_POR_0 register. \n", nullptr);
    return 1;
  }
  // A VPD that could not be put back is a failed rewrite, not a success.
  if (r.skip_vpd && tcl_al_nvm_restore_vpd(interp, keep, &table, &yb_length) != 0) return 1;
  set_options_if_molvey(interp);
  Tcl_AppendResult(interp, "info burned into nvm successfully. \n", nullptr);
  return 0;
}

}  // namespace

// Takes the kPage layout as given and does not look for the large one, unlike program().
int atmel_8B_strip(Tcl_Interp* interp, uint8_t* data, uint32_t length, uint32_t* new_length) {
  if (!new_length || (!data && length)) return 1;
  return strip(interp, data, length, new_length, kPage, kPageFillWords);
}

int tcl_al_nvm_prg_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!interp || !objv) return 1;
  if (objc <= 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "?options? offset <file|mem_addr> ?size?");
    return 1;
  }
  // On other chips the command does nothing and still returns success.
  if (!COMMON_NVM_IS_W7() && !COMMON_NVM_IS_W7_46046()) return 0;
  Request r;
  if (parse(interp, objc, objv, r) != 0) return 1;
  if (!r.have_file) {
    Tcl_AppendResult(interp, "Neither memory location nor file name specified.", nullptr);
    return 1;
  }
  std::vector<uint8_t> buffer;
  const int status = program(interp, r, buffer);
  // tcl_al_nvm_preserve_vpd() consults IS_VPD_IMAGE, so a stale value would mislead a later run.
  // The status returned is still that of program().
  uint32_t vpd_offset = 0, vpd_count = 0;
  const int vpd = is_vpd_image_exist(nvm_interface(interp), &vpd_offset, &vpd_count);
  Tcl_SetVar2(interp, "::toe", "IS_VPD_IMAGE", std::to_string(vpd).c_str(), TCL_GLOBAL_ONLY);
  return status;
}
