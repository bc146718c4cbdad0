// The test build's engine table and configuration writers. Every test
// program is linked with --wrap for engine_targets(), set_nvm_cfg_w8() and
// set_nvm_cfg_46020() (tests/CMakeLists.txt): the library's calls to them
// reach the stand-ins of test_engine_targets.cpp. The facade then calls
// test_engine_targets(), a writable copy of the shipped rows, and each
// writer goes to the test's own function while one is set in
// test_cfg_writers(), else to the real writer.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"
#include "oem/engine/engine_targets.h"

// The table engine_targets() answers in a test program; it starts as the
// shipped rows.
EngineTargets& test_engine_targets();

// The writers the option presets and the facade rows reach; null: the real one.
struct TestCfgWriters {
  int (*set_nvm_cfg_w8)(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count, bool all);
  int (*set_nvm_cfg_46020)(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode);
};
TestCfgWriters& test_cfg_writers();

// Replaces one row for the lifetime of the object:
//   ScopedEngineTarget<EngineCmdFn> t(test_engine_targets().toe_nvm_dump_cmd, my_dump);
template <typename Fn>
class ScopedEngineTarget {
 public:
  ScopedEngineTarget(Fn& row, Fn fn) : row_(row), previous_(row) { row_ = fn; }
  ~ScopedEngineTarget() { row_ = previous_; }
  ScopedEngineTarget(const ScopedEngineTarget&) = delete;
  ScopedEngineTarget& operator=(const ScopedEngineTarget&) = delete;

 private:
  Fn& row_;
  Fn previous_;
};
