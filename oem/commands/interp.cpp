#include "oem/commands/interp.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "formats/engine_codes.h"
#include "foundation/tsly_debug.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_devices.h"
#include "oem/engine/engine_facade.h"
#include "oem/engine/engine_mgmt.h"
#include "ovmapi.h"

char g_szUpgCommand[kUpgCommandSize] = {};
bool g_bIsInDiag = false;
bool g_bDriverReload = false;
bool g_bNoReset = false;
bool g_TclInitialized = false;
FWUPG_CFG_DATA gcfg_data = {};

const CmdEntry Cmd_List[] = {
    {"cfg", FWUPG_NvmCfg_Cmd, "Configure NVRAM"},
    {"upgrade", FWUPG_Upgrade_Cmd, "upgrades the firmware or bootcode"},
    {"_upgrade", _toe_eval_cmd, "zdiag upgrade"},
    {"_prg", _toe_eval_cmd, "zdiag prg"},
    {"_dump", _toe_eval_cmd, "zdiag dump"},
    {"_crc", _toe_eval_cmd, "zdiag crc"},
    {"dir", _toe_eval_cmd, "display file directory in NVRAM"},
    {"q", FWUPG_Quit_Cmd, "exit the program"},
    {"_reset", FWUPG_Reset_Cmd, "resets the device"},
    {"phy", FWUPG_Phy_Cmd, "upgrades the PHY firmware"},
    {"crc", FWUPG_Crc_Cmd, "check/update NVRAM checksum"},
    {"update_cfg", FWUPG_Update_Cfg_Cmd, "upgrades nvm_cfg and default_cfg"},
    {"_update_cfg", _toe_nvm_cfg_upgrade_cmd, "update def_cfg and meta"},
    {"xml", FWUPG_ExportToXml_Cmd, "Export firmware ver information to xml file"},
    {"device", FWUPG_Device_Cmd, "select an engine device"},
    {"nvm", FWUPG_Nvm_Cmd, "access non-volatile memory"},
    {nullptr, nullptr, nullptr},
};

namespace {

constexpr const char* kSource = "UpgVm2Wrapper";
constexpr const char* kProgramName = "liborvn_kvfwupg";
constexpr unsigned kLogDebug = 4;
// The failure code of a command ended by an exception other than memory.
constexpr int kCommandFailed = 1;

// Set once the interpreter library has been finalised at unload.
bool g_tcl_finalized = false;

// The interpreter library keeps data for every thread that used it; a
// thread that made calls gives it back when it ends (the host's threads
// come and go). Not before: the caller's thread may make further calls.
struct TclThreadData {
  ~TclThreadData() {
    if (g_TclInitialized && !g_tcl_finalized) Tcl_FinalizeThread();
  }
};

// The interpreter library learns its program name once per process.
// Finalising it is not undone by a later Tcl_CreateInterp (Tcl aborts the
// process), so it happens only when the library is unloaded.
void EnsureTclLibrary() {
  static thread_local TclThreadData this_thread;
  (void)this_thread;
  if (g_TclInitialized) return;
  Tcl_FindExecutable(kProgramName);
  g_TclInitialized = true;
}

struct TclLibraryAtUnload {
  ~TclLibraryAtUnload() {
    if (!g_TclInitialized) return;
    Tcl_Finalize();
    g_tcl_finalized = true;
  }
} g_tcl_at_unload;

// Evaluates words as one command, none of them read as script.
int EvalWords(Tcl_Interp* interp, const std::vector<Tcl_Obj*>& words) {
  if (words.empty()) return TCL_OK;
  return Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), TCL_EVAL_GLOBAL);
}

// The elements of g_szUpgCommand, each with a reference the caller drops.
bool SplitUpgCommand(Tcl_Interp* interp, std::vector<Tcl_Obj*>& words) {
  size_t len = strnlen(g_szUpgCommand, sizeof g_szUpgCommand);
  Tcl_Obj* list = Tcl_NewStringObj(g_szUpgCommand, static_cast<int>(len));
  Tcl_IncrRefCount(list);
  int n = 0;
  Tcl_Obj** elements = nullptr;
  bool ok = Tcl_ListObjGetElements(interp, list, &n, &elements) == TCL_OK;
  if (ok)
    for (int i = 0; i < n; ++i) {
      Tcl_IncrRefCount(elements[i]);
      words.push_back(elements[i]);
    }
  Tcl_DecrRefCount(list);
  return ok;
}

void DropWords(std::vector<Tcl_Obj*>& words) {
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
  words.clear();
}

bool IsChip3414() { return (g_AdapterInfoEx.chip_id >> 12) == kChip3414; }

// Every command of the table runs through this: an exception never unwinds
// into Tcl's C frames. It ends the command as a failure with a code
// recorded (the one the command left, if any, else its own).
int GuardedCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const CmdEntry* entry = static_cast<const CmdEntry*>(data);
  try {
    return entry->proc(nullptr, interp, objc, objv);
  } catch (const std::bad_alloc&) {
    TslyDebug::PrintToFile(kLogDebug, "%s(): out of memory in command (%s)\n", __func__,
                           entry->name);
    error_handler(static_cast<int>(engine_code::kOutOfMemory));
  } catch (...) {
    TslyDebug::PrintToFile(kLogDebug, "%s(): exception in command (%s)\n", __func__,
                           entry->name);
    if (g_uUpgRetCode == 0 || g_uUpgRetCode == 95) error_handler(kCommandFailed);
  }
  return TCL_ERROR;
}

// 95 tells the caller to reboot; it never replaces a result already there.
void RecordRebootRequired() {
  if (g_uUpgRetCode == 0) error_handler(95);
}

// The code a command that failed without giving one leaves for its caller,
// who reads 0 and 95 as success: the nearest code of the engine's table for
// what the command was doing.
uint32_t FailureCodeOf(const std::vector<Tcl_Obj*>& words) {
  const char* name = words.empty() ? "" : Tcl_GetString(words[0]);
  if (strcmp(name, "_dump") == 0) return 11;  // cannot write the NVRAM image file
  if (strcmp(name, "xml") == 0) return 159;   // cannot open a file
  return 18;                                  // NVRAM update failed
}

// What a script in the interpreter keeps beyond the engine's commands:
// values, lists, strings and control flow. Everything else of the global
// namespace is hidden, which a safe interpreter cannot undo: no file,
// channel, program, socket or process access, no event loop, no word about
// the host, and no command that creates, renames or deletes a command
// (proc, rename, interp alias, coroutine, namespace ensemble/import/delete,
// trace, the classes and objects of TclOO), so nothing evaluated in it (an
// operator's bracketed value) can reach a file or replace an engine command
// for the rest of the call.
constexpr const char* kKeptCommands[] = {
    "append", "apply",   "array",   "binary", "break",  "catch",   "concat", "continue",
    "dict",   "error",   "eval",    "expr",   "for",    "foreach", "format", "global",
    "if",     "incr",    "info",    "join",   "lappend", "lassign", "lindex", "linsert",
    "list",   "llength", "lmap",    "lrange", "lrepeat", "lreplace", "lreverse", "lsearch",
    "lset",   "lsort",   "regexp",  "regsub", "return", "scan",    "set",    "split",
    "string", "subst",   "switch",  "tailcall", "throw", "try",    "unset",  "upvar",
    "uplevel", "variable", "while",
};

// Namespaces whose commands stay callable by their full names after their
// ensemble is hidden (::tcl::chan::puts, ::tcl::encoding::system,
// ::tcl::namespace::ensemble, ...): their commands are deleted.
constexpr const char* kRemovedNamespaces[] = {
    "::tcl::file",   "::tcl::chan",  "::tcl::encoding",    "::tcl::namespace",
    "::tcl::clock",  "::tcl::zlib",  "::tcl::unsupported",
};

// Commands outside the global namespace that a kept ensemble or a full
// name still reaches: the host's name and the build's paths.
constexpr const char* kRemovedCommands[] = {"::tcl::info::hostname", "::tcl::pkgconfig"};

// The names `info commands pattern` gives, or false.
bool CommandNames(Tcl_Interp* interp, const char* pattern, std::vector<std::string>& names) {
  Tcl_Obj* words[] = {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("commands", -1),
                      Tcl_NewStringObj(pattern, -1)};
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  bool ok = Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL) == TCL_OK;
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
  int n = 0;
  Tcl_Obj** elements = nullptr;
  ok = ok && Tcl_ListObjGetElements(interp, Tcl_GetObjResult(interp), &n, &elements) == TCL_OK;
  for (int i = 0; ok && i < n; ++i) names.emplace_back(Tcl_GetString(elements[i]));
  Tcl_ResetResult(interp);
  return ok;
}

// A safe interpreter left with the kept commands only.
bool Restrict(Tcl_Interp* interp) {
  if (Tcl_MakeSafe(interp) != TCL_OK) return false;
  // TclOO lives in ::oo and its child namespaces, objects included: every
  // class and object is a command maker.
  if (Tcl_Namespace* oo = Tcl_FindNamespace(interp, "::oo", nullptr, 0)) Tcl_DeleteNamespace(oo);
  if (Tcl_FindNamespace(interp, "::oo", nullptr, 0)) return false;
  for (const char* name : kRemovedCommands) {
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, name, &info) && Tcl_DeleteCommand(interp, name) != 0)
      return false;
  }
  for (const char* ns : kRemovedNamespaces) {
    std::vector<std::string> names;
    if (!CommandNames(interp, (std::string(ns) + "::*").c_str(), names)) return false;
    for (const std::string& name : names)
      if (Tcl_DeleteCommand(interp, name.c_str()) != 0) return false;
  }
  std::vector<std::string> names;
  if (!CommandNames(interp, "::*", names)) return false;
  for (std::string name : names) {
    if (name.compare(0, 2, "::") == 0) name.erase(0, 2);
    bool kept = false;
    for (const char* k : kKeptCommands) kept = kept || name == k;
    if (!kept && Tcl_HideCommand(interp, name.c_str(), name.c_str()) != TCL_OK) return false;
  }
  return true;
}

}  // namespace

Tcl_Interp* CreateInterp() {
  try {
    EnsureTclLibrary();
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (!interp) return nullptr;
    Tcl_SetVar(interp, "tcl_interactive", "0", TCL_GLOBAL_ONLY);
    // An interpreter that keeps more than it should is not handed out.
    if (!Restrict(interp)) {
      Tcl_DeleteInterp(interp);
      return nullptr;
    }
    for (const CmdEntry* c = Cmd_List; c->name; ++c)
      Tcl_CreateObjCommand(interp, c->name, GuardedCommand,
                           const_cast<void*>(static_cast<const void*>(c)), nullptr);
    return interp;
  } catch (...) {
    return nullptr;
  }
}

int EvalCommandWords(Tcl_Interp* interp, const std::vector<std::string>& words) {
  if (!interp) return TCL_ERROR;
  std::vector<Tcl_Obj*> objs;
  for (const std::string& w : words) {
    Tcl_Obj* o = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
    Tcl_IncrRefCount(o);
    objs.push_back(o);
  }
  const int rc = EvalWords(interp, objs);
  DropWords(objs);
  return rc;
}

bool BuildUpgCommand(const std::vector<std::string>& words) {
  EnsureTclLibrary();
  memset(g_szUpgCommand, 0, sizeof g_szUpgCommand);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  for (const std::string& w : words)
    Tcl_ListObjAppendElement(nullptr, list,
                             Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
  int len = 0;
  const char* text = Tcl_GetStringFromObj(list, &len);
  bool fits = len >= 0 && static_cast<size_t>(len) < sizeof g_szUpgCommand &&
              strlen(text) == static_cast<size_t>(len);
  if (fits) memcpy(g_szUpgCommand, text, static_cast<size_t>(len));
  Tcl_DecrRefCount(list);
  return fits;
}

void ProcessCommand(Tcl_Interp* interp) {
  g_bDriverReload = false;
  g_bIsInDiag = false;
  g_bIsEEPROMUpdateFailed = false;
  g_bNoReset = false;
  g_bIsEEPROMUpdate = SelectedAdapterWritten();
  // Nothing learnt about the NVM or the command mode outlives a command.
  VelkHelper::InvalidateReadCache();
  VelkHelper::msCmdStr[0] = '\0';
  if (!interp) return;
  char command[kUpgCommandSize];
  memcpy(command, g_szUpgCommand, sizeof command);
  command[sizeof command - 1] = '\0';
  TslyDebug::PrintToFile(kLogDebug, "[%s] %s(): <Line=%d>, g_szUpgCommand=%s, g_uUpgRetCode=%d \n",
                         kSource, __func__, __LINE__, command, static_cast<int>(g_uUpgRetCode));

  const engine_mgmt::Calls& api = engine_mgmt::calls();
  const uint32_t handle = g_AdapterInfoEx.handle;
  // An adapter this process still holds (an earlier "q" kept it after a
  // failed write) is ours to use; one that another process holds is not.
  bool held = false;
  bool in_diag = api.HeldInDiag(handle, &held) == 0 && held;
  if (!in_diag) {
    if (api.InitDiag(handle) == 0) {
      in_diag = true;
    } else {
      TslyDebug::PrintToFile(kLogDebug, "[%s] %s(): <Line=%d>, OVmapiInitDiag() Failed !!! \n",
                             kSource, __func__, __LINE__);
      error_handler(14);
      g_bIsEEPROMUpdateFailed = true;
    }
  }

  if (in_diag) {
    g_bIsInDiag = true;
    NVM_INTERFACE rec = nvm_interface_internal(interp, nullptr);
    g_VelkHelper.SetSelectedNIC(rec, 0);

    std::vector<Tcl_Obj*> words;
    int rc = SplitUpgCommand(interp, words) ? EvalWords(interp, words) : TCL_ERROR;
    if (rc != TCL_OK && (g_uUpgRetCode == 0 || g_uUpgRetCode == 95))
      error_handler(static_cast<int>(FailureCodeOf(words)));
    DropWords(words);
    TslyDebug::PrintToFile(kLogDebug,
                           "[%s] %s(): <Line=%d>, After -- Tcl_Eval(%s) call , uRet=%d, "
                           "g_uUpgRetCode=%d \n",
                           kSource, __func__, __LINE__, command, rc,
                           static_cast<int>(g_uUpgRetCode));
    if (rc != TCL_OK) {
      TslyDebug::PrintToFile(kLogDebug, "[%s] %s(): <Line=%d>\n", kSource, __func__, __LINE__);
      g_bIsEEPROMUpdateFailed = true;
    }
  }

  TslyDebug::PrintToFile(kLogDebug,
                         "[%s] %s(): <Line=%d>, Before -- Tcl_Eval(q) call, g_uUpgRetCode=%d \n",
                         kSource, __func__, __LINE__, static_cast<int>(g_uUpgRetCode));
  Tcl_Obj* quit = Tcl_NewStringObj("q", 1);
  Tcl_IncrRefCount(quit);
  EvalWords(interp, {quit});
  Tcl_DecrRefCount(quit);
  TslyDebug::PrintToFile(kLogDebug,
                         "[%s] %s(): <Line=%d>, After -- Tcl_Eval(q) call, g_uUpgRetCode=%d \n",
                         kSource, __func__, __LINE__, static_cast<int>(g_uUpgRetCode));
}

int FWUPG_Quit_Cmd(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const[]) {
  if (objc != 1) {
    error_handler(2);
    return TCL_ERROR;
  }
  // A failed write after an earlier successful one: keep the adapter as it
  // is (in diagnostic mode, not restarted).
  if (g_bIsEEPROMUpdate && g_bIsEEPROMUpdateFailed) return TCL_ERROR;
  const engine_mgmt::Calls& api = engine_mgmt::calls();
  const uint32_t handle = g_AdapterInfoEx.handle;
  if (g_bIsInDiag && api.UnInitDiag(handle) == 0) g_bIsInDiag = false;

  const bool wrote = g_bIsEEPROMUpdate && !g_bIsEEPROMUpdateFailed;
  if (!g_bNoReset && (g_bDriverReload || wrote)) {
    const uint32_t family = g_AdapterInfoEx.nic_type;
    const bool reboot_family =
        family == OVMAPI_NIC_46020 || family == OVMAPI_NIC_483XX || IsChip3414();
    if (reboot_family && !g_bDriverReload)
      RecordRebootRequired();
    else if (api.EnableDevice(handle, 2) != 0)
      RecordRebootRequired();
    else
      SelectedAdapterRestarted();
  }
  return TCL_OK;
}

int FWUPG_Reset_Cmd(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  g_bDriverReload = true;
  return TCL_OK;
}

int _toe_eval_cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 1) return TCL_ERROR;
  const char* name = Tcl_GetString(objv[0]);
  NVM_INTERFACE rec = nvm_interface_internal(interp, client_data);
  IFwUpgVm2& engine = *gpIFwUpgVm2;
  const uint32_t family = g_AdapterInfoEx.nic_type;
  int rc;
  if (family == OVMAPI_NIC_3410) {
    using Command = int (IFwUpgVm2::*)(NVM_INTERFACE, int, Tcl_Obj* const[]);
    Command command = nullptr;
    if (strcmp(name, "_upgrade") == 0) command = &IFwUpgVm2::toe_nvm_upgrade_cmd;
    else if (strcmp(name, "_prg") == 0) command = &IFwUpgVm2::toe_nvm_prg_cmd;
    else if (strcmp(name, "_dump") == 0) command = &IFwUpgVm2::toe_nvm_dump_cmd;
    else if (strcmp(name, "_crc") == 0) command = &IFwUpgVm2::toe_nvm_crc_cmd;
    else if (strcmp(name, "dir") == 0) command = &IFwUpgVm2::toe_nvm_dir_cmd;
    else return TCL_ERROR;
    // The engine's devices for the command: it may select another (the
    // option keeping of prg does) and ends on this one again.
    const bool outer = engine_devices::Begin(interp);
    rc = (engine.*command)(rec, objc, objv);
    if (outer && !engine_devices::End(interp)) rc = 1;
  } else if (family == OVMAPI_NIC_46020 || family == OVMAPI_NIC_483XX) {
    if (strcmp(name, "_prg") == 0) {
      rc = engine.tcl_al_nvm_prg_cmd(rec, objc, objv);
    } else if (strcmp(name, "_dump") == 0) {
      rc = engine.tcl_al_nvm_dump_cmd(rec, objc, objv);
    } else if (strcmp(name, "_crc") == 0) {
      rc = engine.tcl_al_nvm_crc_cmd(rec, objc, objv);
    } else if (strcmp(name, "dir") == 0) {
      rc = engine.tcl_al_nvm_dir_cmd(rec, objc, objv);
    } else if (strcmp(name, "_upgrade") == 0) {
      bool mbi = false;
      for (int i = 1; i < objc; ++i) {
        const char* word = Tcl_GetString(objv[i]);
        if (strcmp(word, "-mbi") == 0) {
          mbi = true;
          if (family == OVMAPI_NIC_483XX && (g_AdapterInfoEx.flags & OVMAPI_FLAG_FINCHP))
            strcpy(VelkHelper::msCmdStr, "-mbi");
          break;
        }
        if (strcmp(word, "-mfw") == 0 && family == OVMAPI_NIC_483XX)
          strcpy(VelkHelper::msCmdStr, "-mfw");
      }
      if (g_VelkHelper.IsDeviceInLockDownMode(&g_AdapterInfoEx)) {
        TslyDebug::PrintToFile(kLogDebug,
                               "%s(): <Line: %d> Cannot upgrade as the adapter is in Firmware "
                               "lockdown mode !!!\n",
                               __func__, __LINE__);
        error_handler(166);
        return TCL_ERROR;
      }
      rc = mbi ? engine.tcl_al_nvm_mbi_upgrade_cmd(rec, objc, objv)
               : engine.tcl_al_nvm_upgrade_cmd(rec, objc, objv);
    } else {
      return TCL_ERROR;
    }
  } else {
    return TCL_ERROR;
  }
  return rc != 0 ? TCL_ERROR : TCL_OK;
}

FwupgVm2::eFwFileType GetFwFileType(const char* option) {
  struct Row {
    const char* word;
    FwupgVm2::eFwFileType kind;
  };
  using namespace FwupgVm2;
  static const Row kRows[] = {
      {"-bc", FW_FILE_BOOTCODE},   {"-uba", FW_FILE_UBA},         {"-l2t", FW_FILE_L2T},
      {"-ipmi", FW_FILE_IPMI},     {"-omx", FW_FILE_OMX},         {"-ncsi", FW_FILE_NCSI},
      {"-ib", FW_FILE_ISCSI},      {"-ib_ipv6", FW_FILE_ISCSI},   {"-ib_ipv4n6", FW_FILE_ISCSI},
      {"-mfw1", FW_FILE_MFW},      {"-mfw", FW_FILE_MFW},         {"-feb", FW_FILE_FCOE},
      {"-vpd", FW_FILE_VPD},       {"-kcf", FW_FILE_KCF},         {"-mbi", FW_FILE_MBI},
      {"-init_hw", FW_FILE_INIT_HW}, {"-upg", FW_FILE_PHY},       {"-iscsi_cfg", FW_FILE_ISCSI_CFG},
      {"-fcoe_cfg", FW_FILE_FCOE_CFG}, {"-pk", FW_FILE_PK},       {"-recovery", FW_FILE_RECOVERY},
      {"-meta", FW_FILE_META},     {"-pldm", FW_FILE_PLDM},
  };
  if (!option) return FW_FILE_UNKNOWN;
  for (const Row& r : kRows)
    if (strcasecmp(option, r.word) == 0) return r.kind;
  return FW_FILE_UNKNOWN;
}

bool _CanUpgradeFW(OV_ADAPTER_INFO_EX* info) { return g_VelkHelper.CanUpgradeFW(info); }
