// The W7 upgrade command's readers of an upgrade file: the record walk, the
// MFW package pre-scan, the bare-image road, the boot-agent header options
// and the NC-SI check, over a small sound W7 NVM held in memory. The first
// input byte picks the command line, the rest is the file. Shared by the
// fuzz target and the regression replay.
#pragma once

#include <stdlib.h>
#include <tcl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/common_nvm.h"
#include "engine/engine_callback.h"
#include "host/family46020_products.h"
#include "oem/engine/engine_facade.h"
#include "sim/memory_nvm_record.h"
#include "formats/nvm46020_layout.h"
#include "tcl_diag/diag/nvm46020/nvm46020_common_nvm.h"
#include "tcl_diag/diag/upgrade46020/w7_upgrade_cmd.h"

namespace w7upgradefuzz {

constexpr uint32_t kNvmSize = 32 * 1024;

// A W7 NVM with sealed fixed blocks and an empty directory.
inline std::vector<uint8_t> blank_w7_nvm() {
  std::vector<uint8_t> nvm(kNvmSize, 0);
  nvm46020::put_be32(nvm.data(), nvm46020::kBootstrapMagic);
  nvm46020::FixedBlock blocks[6];
  const size_t n = nvm46020::fixed_blocks(false, blocks);
  for (size_t i = 0; i < n; ++i) nvm46020::seal_block(nvm.data() + blocks[i].offset, blocks[i].size);
  return nvm;
}

inline Tcl_Interp* interp() {
  static Tcl_Interp* i = [] {
    Tcl_Interp* t = Tcl_CreateInterp();
    Tcl_SetVar2(t, "::toe", "NVM_SIZE", std::to_string(kNvmSize).c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2(t, "::toe", "FUNC_NUM", "0", TCL_GLOBAL_ONLY);
    Tcl_SetVar2(t, "::toe", "CHIP_REV", "B0", TCL_GLOBAL_ONLY);
    Tcl_SetVar2(t, "::toe", "SVID", "0x1f6a", TCL_GLOBAL_ONLY);
    return t;
  }();
  return i;
}

inline std::string write_input(const uint8_t* data, size_t size) {
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/w7_upgrade_XXXXXX";
  const int fd = mkstemp(&path[0]);
  if (fd < 0) return "";
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  return path;
}

inline void run(const uint8_t* data, size_t size) {
  if (size < 1 || size > (256u << 10)) return;
  static const std::vector<std::vector<const char*>> kLines = {
      {"-F", "-bc"}, {"-mfw"},     {"-F", "-uba", "-p", "-n", "2"}, {"-ncsi"},
      {"-ib"},       {"-ib_ipv6", "-ibpe"}, {"-feb", "-c"}, {"-F", "-kcf"}};
  const std::string path = write_input(data + 1, size - 1);
  if (path.empty()) return;
  sim::MemoryNvmRecord::nvm() = blank_w7_nvm();
  Tcl_Interp* in = interp();
  Tcl_SetVar2(in, "::toe", "DID", std::to_string(family46020::kChip46040).c_str(),
              TCL_GLOBAL_ONLY);
  NVM_INTERFACE rec = sim::MemoryNvmRecord::record(in, uint32_t(family46020::kChip46040) << 12);
  std::vector<Tcl_Obj*> words = {Tcl_NewStringObj("_upgrade", -1)};
  for (const char* w : kLines[data[0] % kLines.size()]) words.push_back(Tcl_NewStringObj(w, -1));
  words.push_back(Tcl_NewStringObj(path.c_str(), -1));
  for (Tcl_Obj* o : words) Tcl_IncrRefCount(o);
  {
    // The command's common NVM calls reach the 10G line engine, as the
    // engine layer sets up in the library.
    diag::ScopedCommonNvm engine(diag::nvm46020_common_nvm());
    IVm2NvmMgr guard(&rec);
    tcl_al_nvm_upgrade_cmd_w7(nullptr, in, int(words.size()), words.data());
  }
  for (Tcl_Obj* o : words) Tcl_DecrRefCount(o);
  Tcl_ResetResult(in);
  unlink(path.c_str());
}

}  // namespace w7upgradefuzz
