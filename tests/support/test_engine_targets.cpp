// The stand-ins the test programs link in place of the library's
// engine_targets() and configuration writers (--wrap, tests/CMakeLists.txt).
// Linked into each test program as an object, not from a library: the
// references the linker renames come from the library after it.
#include "tests/support/test_engine_targets.h"

extern "C" {
const EngineTargets& __real__Z14engine_targetsv();
int __real__Z14set_nvm_cfg_w815_NVM_INTERFACE_P15_FWUPG_CFG_DATAjb(NVM_INTERFACE rec,
                                                                   FWUPG_CFG_DATA* rows,
                                                                   uint32_t count, bool all);
int __real__Z17set_nvm_cfg_4602015_NVM_INTERFACE_P15_FWUPG_CFG_DATAj(NVM_INTERFACE rec,
                                                                     FWUPG_CFG_DATA* row,
                                                                     uint32_t mf_mode);
}

EngineTargets& test_engine_targets() {
  static EngineTargets table = __real__Z14engine_targetsv();
  return table;
}

TestCfgWriters& test_cfg_writers() {
  static TestCfgWriters writers{};
  return writers;
}

extern "C" {

const EngineTargets& __wrap__Z14engine_targetsv() { return test_engine_targets(); }

int __wrap__Z14set_nvm_cfg_w815_NVM_INTERFACE_P15_FWUPG_CFG_DATAjb(NVM_INTERFACE rec,
                                                                   FWUPG_CFG_DATA* rows,
                                                                   uint32_t count, bool all) {
  if (auto fn = test_cfg_writers().set_nvm_cfg_w8) return fn(rec, rows, count, all);
  return __real__Z14set_nvm_cfg_w815_NVM_INTERFACE_P15_FWUPG_CFG_DATAjb(rec, rows, count, all);
}

int __wrap__Z17set_nvm_cfg_4602015_NVM_INTERFACE_P15_FWUPG_CFG_DATAj(NVM_INTERFACE rec,
                                                                     FWUPG_CFG_DATA* row,
                                                                     uint32_t mf_mode) {
  if (auto fn = test_cfg_writers().set_nvm_cfg_46020) return fn(rec, row, mf_mode);
  return __real__Z17set_nvm_cfg_4602015_NVM_INTERFACE_P15_FWUPG_CFG_DATAj(rec, row, mf_mode);
}

}  // extern "C"
