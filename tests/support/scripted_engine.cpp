/*
 * Puts recording functions into the shared engine target table for the lifetime of one
 * ScriptedEngine. Each function finds the instance through the static current pointer, logs the
 * call, then returns what the test's handler answers, or 0 when no handler is set. The constructor
 * saves the old table and the destructor restores it, so a test sets its handlers after
 * construction and before it runs the code, with one instance at a time.
 */
#include "tests/support/scripted_engine.h"

namespace testsupport {

ScriptedEngine* ScriptedEngine::current = nullptr;

namespace {

std::vector<std::string> words_of(int objc, Tcl_Obj* const objv[]) {
  std::vector<std::string> w;
  for (int i = 0; i < objc; ++i) w.push_back(Tcl_GetString(objv[i]));
  return w;
}

int command(const char* row, int objc, Tcl_Obj* const objv[]) {
  ScriptedEngine& e = *ScriptedEngine::current;
  e.calls.push_back({row, words_of(objc, objv)});
  // The handler gets a reference into calls, so the words stay valid only until another engine
  // call grows the vector.
  return e.on_cmd ? e.on_cmd(row, e.calls.back().words) : 0;
}

// The callback's arguments do not carry the row's name, so it is a template argument:
// toe<kToeDump> logs toe_nvm_dump_cmd.
template <const char* Row>
int toe(NVM_INTERFACE, int objc, Tcl_Obj* const objv[]) {
  return command(Row, objc, objv);
}
template <const char* Row>
int tcl(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
  return command(Row, objc, objv);
}

int cfg(const char* op, FWUPG_CFG_DATA* rows, uint32_t count, uint32_t mf_mode) {
  ScriptedEngine& e = *ScriptedEngine::current;
  CfgCall c;
  c.op = op;
  // Only the first row is copied, and its text pointer is still the caller's; c.text is the copy
  // that lasts.
  c.row = rows[0];
  c.count = count;
  c.mf_mode = mf_mode;
  if (rows[0].text) {
    // A counted byte string keeps its count byte.
    const bool counted = rows[0].flag == 0x8000000;
    // With a count byte of 3, four bytes are copied, zeros included; the cast keeps counts above
    // 127 from turning negative.
    c.text = counted ? std::string(rows[0].text, 1 + static_cast<uint8_t>(rows[0].text[0]))
                     : std::string(rows[0].text);
  }
  e.cfg_calls.push_back(c);
  // Logged with no words, so rows() shows configuration operations in order among the commands.
  e.calls.push_back({op, {}});
  return e.on_cfg ? e.on_cfg(e.cfg_calls.back(), rows) : 0;
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kToeUpgrade[] = "toe_nvm_upgrade_cmd";
constexpr char kToePrg[] = "toe_nvm_prg_cmd";
constexpr char kToeDump[] = "toe_nvm_dump_cmd";
constexpr char kToeCrc[] = "toe_nvm_crc_cmd";
constexpr char kAlUpgrade[] = "tcl_al_nvm_upgrade_cmd";
constexpr char kAlMbi[] = "tcl_al_nvm_mbi_upgrade_cmd";
constexpr char kAlPrg[] = "tcl_al_nvm_prg_cmd";
constexpr char kAlDump[] = "tcl_al_nvm_dump_cmd";
constexpr char kAlCrc[] = "tcl_al_nvm_crc_cmd";
constexpr char kAlCfgUpgrade[] = "tcl_al_nvm_cfg_upgrade_cmd";

}  // namespace

ScriptedEngine::ScriptedEngine() : saved_(test_engine_targets()) {
  current = this;
  EngineTargets& t = test_engine_targets();
  t.toe_nvm_upgrade_cmd = toe<kToeUpgrade>;
  t.toe_nvm_prg_cmd = toe<kToePrg>;
  t.toe_nvm_dump_cmd = toe<kToeDump>;
  t.toe_nvm_crc_cmd = toe<kToeCrc>;
  t.tcl_al_nvm_upgrade_cmd = tcl<kAlUpgrade>;
  t.tcl_al_nvm_mbi_upgrade_cmd = tcl<kAlMbi>;
  t.tcl_al_nvm_prg_cmd = tcl<kAlPrg>;
  t.tcl_al_nvm_dump_cmd = tcl<kAlDump>;
  t.tcl_al_nvm_crc_cmd = tcl<kAlCrc>;
  t.tcl_al_nvm_cfg_upgrade_cmd = tcl<kAlCfgUpgrade>;
  t.delete_same_ver_swimb_group = [](NVM_INTERFACE) {
    ScriptedEngine& e = *current;
    e.calls.push_back({"delete_same_ver_swimb_group", {}});
    return e.on_delete_swimb ? e.on_delete_swimb() : 0;
  };
  t.set_nvm_cfg = [](NVM_INTERFACE, uint32_t* words) {
    return cfg("set_nvm_cfg", reinterpret_cast<FWUPG_CFG_DATA*>(words), 1, 0);
  };
  t.set_nvm_cfg_46020 = [](NVM_INTERFACE, FWUPG_CFG_DATA* row, uint32_t mf) {
    return cfg("set_nvm_cfg_46020", row, 1, mf);
  };
  t.set_nvm_cfg_w8 = [](NVM_INTERFACE, FWUPG_CFG_DATA* rows, uint32_t n, bool) {
    return cfg("set_nvm_cfg_w8", rows, n, 0);
  };
  t.set_nvm_cfg_w8_finchp = [](NVM_INTERFACE, FWUPG_CFG_DATA* rows, uint32_t n, bool) {
    return cfg("set_nvm_cfg_w8_finchp", rows, n, 0);
  };
  t.show_nvm_cfg_w8 = [](NVM_INTERFACE, FWUPG_CFG_DATA* rows, uint32_t n) {
    return static_cast<uint32_t>(cfg("show_nvm_cfg_w8", rows, n, 0));
  };
}

ScriptedEngine::~ScriptedEngine() {
  test_engine_targets() = saved_;
  current = nullptr;
}

std::vector<std::string> ScriptedEngine::rows() const {
  std::vector<std::string> out;
  for (const EngineCall& c : calls) out.push_back(c.name);
  return out;
}

}  // namespace testsupport
