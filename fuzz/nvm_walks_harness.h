// The NVM tool's CRC and directory walks over a fuzzed NVM: "_crc" (the
// listing, one image, a repair) and "dir" (the listing, one image shown or
// deleted) with the silent CRC checks, on a 10G line W7 or a fourth-
// generation Rook adapter whose NVM is the input, behind an in-memory
// engine record. The first input byte picks the family (bit 0) and the
// command line (the rest); the other bytes are the NVM. Shared by the fuzz
// target and the regression replay.
#pragma once

#include <tcl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "formats/reg_dump.h"
#include "engine/common_nvm.h"
#include "engine/engine_callback.h"
#include "oem/engine/engine_facade.h"
#include "sim/memory_nvm_record.h"
#include "tcl_diag/diag/commands/crc_cmd.h"
#include "tcl_diag/diag/commands/dir_cmd.h"
#include "tcl_diag/diag/nvm46020/nvm46020_common_nvm.h"

namespace nvm_walks_fuzz {

// Room for the fixed blocks (W7) or both directory copies (W8); at most
// the largest NVM the targets are given.
constexpr size_t kMinNvm = 0x4000;
constexpr size_t kMaxNvm = 256u << 10;
constexpr uint32_t kW8ChipId = 0x16560000;

inline Tcl_Interp* interp() {
  static Tcl_Interp* i = Tcl_CreateInterp();
  return i;
}

// The driver gives NVM access (no driver is asked) while a reader runs;
// the earlier answer is put back after.
class DriverAccess {
 public:
  DriverAccess() : saved_(gDrvNvmAccess) { gDrvNvmAccess = 1; }
  ~DriverAccess() { gDrvNvmAccess = saved_; }

 private:
  int saved_;
};

inline void set_toe(const char* name, const std::string& value) {
  Tcl_SetVar2(interp(), "::toe", name, value.c_str(), TCL_GLOBAL_ONLY);
}

// Both families' readers; a line of words runs as a command, an empty one
// runs the silent check of the family.
inline int run_line(bool w8, const std::vector<const char*>& line) {
  Tcl_Interp* in = interp();
  if (line.empty()) {
    if (!w8) return tcl_al_nvm_crc_check(in);
    uint32_t damaged = 0;
    return perform_crc_check(in, &damaged);
  }
  std::vector<Tcl_Obj*> words;
  for (const char* w : line) {
    words.push_back(Tcl_NewStringObj(w, -1));
    Tcl_IncrRefCount(words.back());
  }
  const bool crc = std::string(line[0]) == "_crc";
  const int rc = crc ? tcl_al_nvm_crc_cmd(nullptr, in, int(words.size()), words.data())
                     : tcl_al_nvm_dir_cmd(nullptr, in, int(words.size()), words.data());
  for (Tcl_Obj* o : words) Tcl_DecrRefCount(o);
  return rc;
}

// Makes bytes the NVM of a W7 or a Rook adapter; the record to make current.
inline NVM_INTERFACE use_nvm(bool w8, const uint8_t* bytes, size_t size) {
  std::vector<uint8_t>& nvm = sim::MemoryNvmRecord::nvm();
  nvm.assign(bytes, bytes + size);
  // Whole words, and no less than the fixed areas the readers start from.
  nvm.resize(std::max(kMinNvm, (nvm.size() + 3) & ~size_t{3}), 0);
  set_toe("NVM_SIZE", std::to_string(nvm.size()));
  set_toe("FUNC_NUM", "0");
  set_toe("PCI_DEV_NUM", "0");
  set_toe("PORT_CNT", "2");
  set_toe("CHIP_REV", "B0");
  set_toe("NIC_TYPE", w8 ? "6" : "5");
  set_toe("CHIP_TYPE", "32");
  set_toe("DID", std::to_string(w8 ? 0x16D6 : family46020::kChip46040));
  set_toe("RUNNING_MFW_VER", "0x07120500");
  set_toe("ACTIVE_BUNDLE", "0");
  const uint32_t chip = w8 ? kW8ChipId : uint32_t(family46020::kChip46040) << 12;
  return sim::MemoryNvmRecord::record(interp(), chip);
}

inline void run(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > kMaxNvm) return;
  static const std::vector<std::vector<const char*>> kLines = {
      {"_crc"},           {"_crc", "-no_print"}, {"_crc", "UBA"},        {"_crc", "NVM_CFG1"},
      {"_crc", "-fix", "VPD"}, {"dir"},          {"dir", "UBA"},         {"dir", "-delete", "KCF"},
      {"dir", "NCSI_CMN"},     {}};
  const bool w8 = data[0] & 1;
  const auto& line = kLines[(data[0] >> 1) % kLines.size()];
  NVM_INTERFACE rec = use_nvm(w8, data + 1, size - 1);
  {
    // The commands' common NVM calls reach the 10G line engine, as the
    // engine layer sets up in the library.
    diag::ScopedCommonNvm engine(diag::nvm46020_common_nvm());
    DriverAccess access;
    IVm2NvmMgr guard(&rec);
    run_line(w8, line);
  }
  Tcl_ResetResult(interp());
}

}  // namespace nvm_walks_fuzz
