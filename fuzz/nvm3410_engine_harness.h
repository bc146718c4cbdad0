// The family 3410 engine's readers of its NVM over one input: the
// directory and CRC walks, the configuration model's load and store, the
// room search, the IPMI table commands and the iSCSI/FCoE configuration
// keep of an upgrade, against an in-memory NVM that is the input. The
// first byte picks the reader (low nibble) and board and medium (high
// nibble); the rest is the NVM. Shared by the fuzz target and the replay.
#pragma once

#include <tcl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/nvm3410_records_harness.h"
#include "nvm3410/cfg_model.h"
#include "nvm3410/inspect.h"
#include "nvm3410/ipmi.h"
#include "nvm3410/iscsi_cfg.h"
#include "nvm3410/layout.h"
#include "nvm3410/placement.h"

namespace nvm3410_engine_fuzz {

constexpr size_t kMinNvm = 0x1000;
constexpr size_t kMaxNvm = 256u << 10;

// A command of words through a record operation, or through an
// interpreter-side one.
template <typename Cmd>
inline int words_cmd(Cmd cmd, const std::vector<const char*>& line) {
  std::vector<Tcl_Obj*> words;
  for (const char* w : line) {
    words.push_back(Tcl_NewStringObj(w, -1));
    Tcl_IncrRefCount(words.back());
  }
  const int rc = cmd(int(words.size()), words.data());
  for (Tcl_Obj* o : words) Tcl_DecrRefCount(o);
  return rc;
}

inline void run(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > kMaxNvm) return;
  std::vector<uint8_t>& nvm = nvm3410_fuzz::nvm();
  nvm.assign(data + 1, data + size);
  nvm.resize(std::max(kMinNvm, (nvm.size() + 3) & ~size_t{3}), 0);
  Tcl_Interp* interp = nvm3410_fuzz::interp_for(data[0] >> 4);
  Tcl_SetVar2(interp, "::toe", "NVM_SIZE", std::to_string(nvm.size()).c_str(), TCL_GLOBAL_ONLY);
  NVM_INTERFACE rec = nvm3410_fuzz::record(interp);
  NVM_INTERFACE* const saved_rec = gpIVm2Nvm;
  const bool saved_print = nvm3410::bPrintOnConsole;
  gpIVm2Nvm = &rec;
  nvm3410::bPrintOnConsole = false;
  auto rec_cmd = [&rec](int (*op)(NVM_INTERFACE, int, Tcl_Obj* const[])) {
    return [&rec, op](int objc, Tcl_Obj* const* objv) { return op(rec, objc, objv); };
  };
  auto interp_cmd = [interp](int (*op)(ClientData, Tcl_Interp*, int, Tcl_Obj* const[])) {
    return [interp, op](int objc, Tcl_Obj* const* objv) { return op(nullptr, interp, objc, objv); };
  };
  switch (data[0] & 0xF) {
    case 0: words_cmd(rec_cmd(nvm3410::toe_nvm_dir_cmd), {"dir"}); break;
    case 1: words_cmd(rec_cmd(nvm3410::toe_nvm_dir_cmd), {"dir", "UBA"}); break;
    case 2: words_cmd(rec_cmd(nvm3410::toe_nvm_dir_cmd), {"dir", "-delete", "IB"}); break;
    case 3: words_cmd(rec_cmd(nvm3410::toe_nvm_crc_cmd), {"crc"}); break;
    case 4: words_cmd(rec_cmd(nvm3410::toe_nvm_crc_cmd), {"crc", "-fix", "UBA"}); break;
    case 5: nvm3410::toe_nvm_crc_check(rec); break;
    case 6: {
      nvm3410::_nvm_cfg_t cfg{};
      if (nvm3410::load_cfg(rec, &cfg) == 0)
        nvm3410::store_cfg(rec, &cfg, nvm3410::kAreaHwInfo | nvm3410::kAreaFeatInfo | nvm3410::kAreaVpd);
      break;
    }
    case 7:
      words_cmd(interp_cmd(nvm3410::toe_ipmi_crc_cmd), {"crc"});
      words_cmd(interp_cmd(nvm3410::toe_ipmi_cfg_cmd), {"cfg", "1=", "2=1", "4=", "save"});
      break;
    case 8: words_cmd(interp_cmd(nvm3410::toe_ipmi_crc_cmd), {"crc", "-fix"}); break;
    case 9:
      for (int row = 0; row < nvm3410::kImgRows; ++row) {
        uint32_t offset = 0;
        nvm3410::find_room(rec, nvm3410::img_table[row].type, 0x400, &offset);
      }
      break;
    case 10:
    case 11: {
      // The upgrade's own configuration image: the NVM's last bytes.
      const uint32_t length = uint32_t(std::min<size_t>(nvm.size(), nvm3410::kIscsiV2Size + 64));
      std::vector<uint8_t> image(nvm.end() - length, nvm.end());
      const int row = (data[0] & 0xF) == 10 ? nvm3410::kRowIsbCfg : nvm3410::kRowFebCfg;
      nvm3410::preserve_ib_feb_cfg(rec, image.data(), length, row, 0, data[0] >> 7);
      break;
    }
    default: {
      // The block migrations over the NVM's first bytes.
      std::vector<uint8_t> v1(nvm.begin(), nvm.begin() + nvm3410::kIscsiV1Size);
      std::vector<uint8_t> v2(nvm.begin(), nvm.begin() + nvm3410::kIscsiV2Size);
      std::vector<uint8_t> out1(nvm3410::kIscsiV1Size), out2(nvm3410::kIscsiV2Size);
      nvm3410::ib_migrate_cfgblk_v1_to_v2(v1.data(), out2.data(), data[0] >> 7);
      nvm3410::ib_migrate_cfgblk_v2_to_v1(v2.data(), out1.data());
      nvm3410::ib_migrate_v2_cfgblk(v2.data(), data[0] >> 7);
      break;
    }
  }
  gpIVm2Nvm = saved_rec;
  nvm3410::bPrintOnConsole = saved_print;
  Tcl_ResetResult(interp);
}

}  // namespace nvm3410_engine_fuzz
