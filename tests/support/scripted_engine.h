// A scripted stand-in for the engine rows the interpreter commands reach
// (upgrade, program, dump, crc, the configuration operations): every call
// is recorded with its words, and a test decides what each one does.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_callback.h"
#include "tests/support/test_engine_targets.h"

namespace testsupport {

struct EngineCall {
  std::string name;  // the engine row
  std::vector<std::string> words;
};

// One configuration row as an operation got it (text copied).
struct CfgCall {
  std::string op;
  FWUPG_CFG_DATA row;
  std::string text;
  uint32_t count = 0;
  uint32_t mf_mode = 0;
};

class ScriptedEngine {
 public:
  ScriptedEngine();
  ~ScriptedEngine();
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  // Engine commands: the row's name and the words (the command word
  // first). Answers 0 unless told otherwise.
  std::function<int(const std::string& row, const std::vector<std::string>& words)> on_cmd;
  // Configuration operations; a show may fill the row's value.
  std::function<int(CfgCall& call, FWUPG_CFG_DATA* rows)> on_cfg;
  std::function<int()> on_delete_swimb;

  std::vector<EngineCall> calls;
  std::vector<CfgCall> cfg_calls;
  // The rows called, in order.
  std::vector<std::string> rows() const;

  static ScriptedEngine* current;

 private:
  EngineTargets saved_;
};

}  // namespace testsupport
