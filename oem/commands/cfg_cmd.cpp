// The configuration commands: cfg (show, set and VPD forms, one option row
// handed to the family's engine operation), update_cfg and _update_cfg,
// and the option functions for callers without an interpreter.
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/tsly_debug.h"
#include "oem/commands/commands.h"
#include "oem/commands/preset_adapters.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_facade.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/commands/interp.h"
#include "ovmapi.h"

namespace {

// Goes with a setting written id=value: the id travels in option_id and the value in value.
constexpr uint64_t kFlagById = 0x4000;
constexpr uint64_t kFlagShowById = 0x80;
constexpr uint64_t kFlagVpdV0 = 0x2000000;
constexpr uint64_t kFlagVpdYb = 0x8000000;
constexpr uint64_t kShowValue = 0x10;
// Options the preset adapters take by flag rather than by id.
constexpr uint32_t kFlagOptions[] = {0x20000000, 4};

// An option that -show takes by name. Each flag in the table contains the 0x80 bit of
// kFlagShowById, and show() sends named and numbered options through the same engine call.
struct NamedOption {
  const char* name;
  uint64_t flag;
  uint32_t id;
};
constexpr NamedOption kNamed[] = {
    {"fec_force_mode", 0x1004080, 145},
    {"fec_an_mode", 0x2004080, 212},
    {"keenlink", 0x4004080, 239},
};

// For refusals made before the engine is called: the code goes to error_handler and the command
// ends with TCL_ERROR, whereas outcome() returns the engine's own number.
int fail(uint32_t code) {
  error_handler(static_cast<int>(code));
  return TCL_ERROR;
}

// An operation's failure is the command's completion code; it is also
// recorded when the operation left no code, so a caller that judges by the
// engine result never takes it for success.
int outcome(int rc) {
  if (rc != 0 && g_uUpgRetCode == 0) error_handler(rc);
  return rc;
}

// run_row takes whatever is neither 3410 nor 46020 for a 483XX, so this check has to come before
// it; a family added here needs its own case there.
bool served_family() {
  const uint32_t f = g_AdapterInfoEx.nic_type;
  return f == OVMAPI_NIC_3410 || f == OVMAPI_NIC_46020 || f == OVMAPI_NIC_483XX;
}

// Automatic base: 0x hexadecimal, a leading 0 octal, else decimal; a
// part that is not a number gives 0.
uint64_t auto_number(const std::string& text) {
  return strtoull(text.c_str(), nullptr, 0);
}

// Hands one row to the set operation of the selected adapter's family. The 3410 operation gets the
// row's address as a uint32_t pointer, so look at that call before changing the layout of
// FWUPG_CFG_DATA.
int run_row(Tcl_Interp* interp, ClientData client_data, FWUPG_CFG_DATA& row) {
  NVM_INTERFACE rec = nvm_interface_internal(interp, client_data);
  switch (g_AdapterInfoEx.nic_type) {
    case OVMAPI_NIC_3410:
      return gpIFwUpgVm2->set_nvm_cfg(rec, reinterpret_cast<uint32_t*>(&row));
    case OVMAPI_NIC_46020:
      return gpIFwUpgVm2->set_nvm_cfg_46020(rec, &row, g_TslyAdapterInfoEx.mf_mode);
    default:
      // The 483XX family splits once more by flag; the final 1 is the number of rows, as in
      // SetNvmCfgOptionsByNumberEx.
      if (g_AdapterInfoEx.flags & OVMAPI_FLAG_FINCHP)
        return gpIFwUpgVm2->set_nvm_cfg_w8_finchp(rec, &row, 1);
      return gpIFwUpgVm2->set_nvm_cfg_w8(rec, &row, 1);
  }
}

// Reads one option and leaves the row in gcfg_data, where the option functions pick up the value.
// On failure gcfg_data keeps what it held, so a caller must test the result before it looks there.
int show(Tcl_Interp* interp, ClientData client_data, const char* what) {
  FWUPG_CFG_DATA row = {};
  if (what[0] == '#') {
    if (!IsValidHexaDecimalStr(what + 1)) return fail(2);
    row.flag = kFlagShowById;
    row.option_id = static_cast<uint32_t>(auto_number(what + 1));
  } else {
    const NamedOption* named = nullptr;
    for (const NamedOption& n : kNamed)
      if (strcmp(what, n.name) == 0) named = &n;
    if (!named) return fail(2);
    row.flag = named->flag;
    row.option_id = named->id;
    // The name is a string literal, so nothing may write through row.text.
    row.text = const_cast<char*>(named->name);
  }
  row.value = kShowValue;
  NVM_INTERFACE rec = nvm_interface_internal(interp, client_data);
  const uint32_t rc = gpIFwUpgVm2->show_nvm_cfg_w8(rec, &row, 1);
  if (rc != 0) return outcome(static_cast<int>(rc));
  // The copy may outlive this call: text as set above is null or points at a static name, not at
  // local storage.
  gcfg_data = row;
  return TCL_OK;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The counted bytes of a list of hexadecimal values; false when a piece
// does not begin with a number or there are more than 255.
bool yb_bytes(const char* list, std::string& counted) {
  std::string bytes;
  const char* p = list;
  while (*p) {
    while (*p && is_blank(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !is_blank(*p)) ++p;
    std::string piece(start, p);
    const char* digits = piece.c_str();
    // The prefix is skipped by hand so the check below sees the first real digit: "0x1F" passes
    // and "0xzz" is refused. A bare "0x" is too short to be skipped and reads as 0.
    if (piece.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    if (!isxdigit(static_cast<unsigned char>(*digits))) return false;
    bytes.push_back(static_cast<char>(strtoul(digits, nullptr, 16) & 0xFF));
    if (bytes.size() > 255) return false;
  }
  // The count goes in front as a single byte, hence the limit of 255. "0x1F 2 100" becomes 03 1F
  // 02 00, since each value keeps only its low 8 bits; an empty list becomes the one byte 00.
  counted.assign(1, static_cast<char>(bytes.size()));
  counted += bytes;
  return true;
}

int dots_in(const char* text) {
  int n = 0;
  for (size_t i = 0; i < 255 && text[i]; ++i)
    if (text[i] == '.') ++n;
  return n;
}

// An interpreter for one option function.
struct OwnInterp {
  // Null when no interpreter could be made, so each user tests it before running anything.
  Tcl_Interp* interp = CreateInterp();
  ~OwnInterp() {
    if (interp) Tcl_DeleteInterp(interp);
  }
};

// Judges by the recorded engine code, not by the Tcl result; 95 counts as success next to 0, as it
// does in SetNvmCfgOptionsByNumberEx.
bool succeeded() { return g_uUpgRetCode == 0 || g_uUpgRetCode == 95; }

// Runs one cfg command through ProcessCommand.
bool run_cfg(Tcl_Interp* interp, const std::vector<std::string>& words) {
  if (!BuildUpgCommand(words)) return false;
  // Cleared just before the command runs, or succeeded() would judge this command by the code of
  // an earlier one.
  g_uUpgRetCode = 0;
  ProcessCommand(interp);
  return succeeded();
}

// Id 145 gives "#145", which show() reads back as decimal. A negative id gives "#-1", which
// IsValidHexaDecimalStr refuses.
std::string id_word(int id) { return "#" + std::to_string(id); }

// Runs an engine option operation on the caller's rows inside diagnostic
// mode, without "q".
template <typename Op>
uint32_t with_adapter_rows(Op op) {
  const engine_mgmt::Calls& api = engine_mgmt::calls();
  const uint32_t handle = g_AdapterInfoEx.handle;
  if (api.InitDiag(handle) != 0) return 1;
  g_bIsInDiag = true;
  uint32_t outcome;
  {
    // Lives in an inner block so the interpreter is gone before diagnostic mode is left. The
    // engine record is made from it and must not be used beyond the block.
    OwnInterp own;
    if (!own.interp) {
      api.UnInitDiag(handle);
      g_bIsInDiag = false;
      return 1;
    }
    NVM_INTERFACE rec = nvm_interface_internal(own.interp, nullptr);
    // The adapter has to be selected before the operation runs. A failure here skips the operation
    // and becomes the result, and both ways go on to UnInitDiag.
    outcome = g_VelkHelper.SetSelectedNIC(rec, 0);
    if (outcome == 0) outcome = op(rec);
  }
  api.UnInitDiag(handle);
  g_bIsInDiag = false;
  return outcome;
}

}  // namespace

// Accepts decimal digits, or hexadecimal ones once "0x" has been seen: "145" and "0x91" pass, "9F"
// does not. Null and texts of 128 characters or more are refused.
bool IsValidHexaDecimalStr(const char* text) {
  if (!text) return false;
  const size_t n = strnlen(text, 128);
  if (n >= 128) return false;
  bool hex = false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (hex) {
      if (!isxdigit(c)) return false;
    } else if ((c == 'x' || c == 'X') && i > 0 && text[i - 1] == '0') {
      hex = true;
    } else if (!isdigit(c)) {
      return false;
    }
  }
  return true;
}

int FWUPG_NvmCfg_Cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!served_family()) return fail(60);
  if (objc < 2) return fail(2);
  int at = 1;
  if (strcmp(Tcl_GetString(objv[1]), "-noreset") == 0) {
    if (objc < 3) return fail(2);
    g_bNoReset = true;
    at = 2;
  }
  const char* setting = Tcl_GetString(objv[at]);
  // Only looked for as the first word; after -noreset the next word is taken as a setting.
  if (at == 1 && strcmp(setting, "-show") == 0) {
    if (objc < 3) return fail(2);
    return show(interp, client_data, Tcl_GetString(objv[2]));
  }

  FWUPG_CFG_DATA row = {};
  // Declared outside the branches because row.text points into it until run_row returns.
  std::string text;
  if (strcmp(setting, "-vpdv0") == 0) {
    if (at + 1 >= objc) return fail(2);
    text = Tcl_GetString(objv[at + 1]);
    const int dots = dots_in(text.c_str());
    if (dots != 2 && dots != 3) return fail(2);
    row.flag = kFlagVpdV0;
  } else if (strcmp(setting, "-vpdyb") == 0) {
    if (at + 1 >= objc) return fail(2);
    if (!yb_bytes(Tcl_GetString(objv[at + 1]), text)) return fail(2);
    row.flag = kFlagVpdYb;
  } else {
    const std::string word = setting;
    const size_t first = word.find('=');
    if (first == std::string::npos) return fail(2);
    row.flag = kFlagById;
    // The id ends at the first "=" and the value starts after the last one, both with automatic
    // base: "010=0x10" sets option 8 to 16.
    row.option_id = static_cast<uint32_t>(auto_number(word.substr(0, first)));
    row.value = auto_number(word.substr(word.rfind('=') + 1));
    // On a preset adapter option 4 goes out with flag 4 in place of kFlagById; option_id and value
    // stay as parsed.
    if (presets::IsPresetAdapter(g_AdapterInfoEx))
      for (uint32_t by_flag : kFlagOptions)
        if (row.option_id == by_flag) row.flag = by_flag;
  }
  // The id=value form leaves text empty and so row.text null. The -vpdyb text holds at least its
  // count byte.
  if (!text.empty() || row.flag == kFlagVpdV0) row.text = &text[0];
  return outcome(run_row(interp, client_data, row));
}

int FWUPG_Update_Cfg_Cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 3) return fail(2);
  // An earlier cfg -noreset may have left this set.
  g_bNoReset = false;
  if (g_AdapterInfoEx.nic_type != OVMAPI_NIC_483XX) return fail(60);
  std::vector<std::string> cmd = {"_update_cfg"};
  std::vector<std::string> files;
  for (int i = 1; i < objc; ++i) {
    const char* w = Tcl_GetString(objv[i]);
    if (strcasecmp(w, "-F") == 0) {
      cmd.push_back("-F");
    } else if (*w) {
      struct stat st;
      // Every file is looked up before the command is evaluated, so a missing one stops the run
      // with nothing started.
      if (stat(w, &st) != 0) return fail(63);
      files.push_back(w);
    }
  }
  cmd.insert(cmd.end(), files.begin(), files.end());
  Tcl_ResetResult(interp);
  TslyDebug::PrintToFile(4, "%s(): <%d> before Tcl_Eval call---- szCmd=%s, uRet=%d\r\n", __func__,
                         __LINE__, cmd[0].c_str(), 0);
  const int rc = EvalCommandWords(interp, cmd);
  TslyDebug::PrintToFile(4, "%s(): <%d> After Tcl_Eval  call---- szCmd=%s, uRet=%d\r\n", __func__,
                         __LINE__, cmd[0].c_str(), rc);
  return rc;
}

int _toe_nvm_cfg_upgrade_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                             Tcl_Obj* const objv[]) {
  if (objc < 3) return fail(2);
  if (g_AdapterInfoEx.nic_type != OVMAPI_NIC_483XX) return fail(60);
  NVM_INTERFACE rec = nvm_interface_internal(interp, client_data);
  // The engine operation gets the whole word list, command name included. Its nonzero results all
  // become TCL_ERROR.
  return gpIFwUpgVm2->tcl_al_nvm_cfg_upgrade_cmd(rec, objc, objv) != 0 ? TCL_ERROR : TCL_OK;
}

// Runs "cfg -show name" in an interpreter of its own and takes the value from gcfg_data. On
// failure *value is left alone.
int GetNvmCfgOptionByName(const char* name, int* value) {
  if (!value || !name) {
    error_handler(2);
    return 1;
  }
  OwnInterp own;
  if (!own.interp) return 1;
  if (!run_cfg(own.interp, {"cfg", "-show", name})) return 1;
  *value = static_cast<int>(static_cast<uint32_t>(gcfg_data.value));
  return 0;
}

int GetNvmCfgOptionByNumber(int id, int* value) {
  if (!value) {
    error_handler(2);
    return 1;
  }
  OwnInterp own;
  if (!own.interp) return 1;
  if (!run_cfg(own.interp, {"cfg", "-show", id_word(id)})) return 1;
  *value = static_cast<int>(static_cast<uint32_t>(gcfg_data.value));
  return 0;
}

// One interpreter serves all ids. A failed id leaves its slot in values untouched and the loop
// goes on, so a result of 1 means at least one failed, without telling which.
int GetNvmCfgOptionsByNumber(const int* ids, int* values, int count) {
  if (!values || (!ids && count > 0)) {
    error_handler(2);
    return 1;
  }
  OwnInterp own;
  if (!own.interp) return 1;
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    if (run_cfg(own.interp, {"cfg", "-show", id_word(ids[i])}))
      values[i] = static_cast<int>(static_cast<uint32_t>(gcfg_data.value));
    else
      failed = true;
  }
  return failed ? 1 : 0;
}

bool SetNvmCfgOptionByNumber(bool noreset, int id, int value) {
  OwnInterp own;
  if (!own.interp) return false;
  // -noreset goes before the setting, where cfg reads it.
  std::vector<std::string> words = {"cfg"};
  if (noreset) words.push_back("-noreset");
  // Id 145 and value 3 give "145=3". A value of -1 is read back by auto_number as
  // 0xFFFFFFFFFFFFFFFF.
  words.push_back(std::to_string(id) + "=" + std::to_string(value));
  return run_cfg(own.interp, words);
}

int SetNvmCfgOptionsByNumberEx(FWUPG_CFG_DATA* rows, int count) {
  // The count is cast to uint32_t further down, where -1 would become 4294967295 rows.
  if (!rows || count <= 0) {
    error_handler(2);
    return 1;
  }
  const uint32_t outcome = with_adapter_rows([&](NVM_INTERFACE rec) {
    return static_cast<uint32_t>(
        gpIFwUpgVm2->set_nvm_cfg_w8(rec, rows, static_cast<uint32_t>(count)));
  });
  return outcome == 0 || outcome == 95 ? 0 : 1;
}

int GetNvmCfgOptionsByNumberEx(FWUPG_CFG_DATA* rows, int count) {
  if (!rows || count <= 0) {
    error_handler(2);
    return 1;
  }
  const uint32_t outcome = with_adapter_rows([&](NVM_INTERFACE rec) {
    return gpIFwUpgVm2->show_nvm_cfg_w8(rec, rows, static_cast<uint32_t>(count));
  });
  // Unlike the set function, only 0 is success here.
  return outcome == 0 ? 0 : 1;
}
