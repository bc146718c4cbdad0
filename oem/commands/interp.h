// The interpreter front end of the upgrade library: interpreters that know
// the library's commands, the run of one prepared command line against the
// selected adapter inside its diagnostic mode (ProcessCommand), the commands
// that close every run (q, _reset) and the dispatcher of the engine
// commands to the family's engine operation.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_callback.h"
#include "oem/fw_file_type.h"
#include "ovmapi_info.h"

// Upgrade state shared by the commands, the bridge and the OEM layer.
constexpr size_t kUpgCommandSize = 1560;
extern char g_szUpgCommand[kUpgCommandSize];  // a Tcl list: one element per word
extern bool g_bIsInDiag;       // this run put the adapter into diagnostic mode
extern bool g_bDriverReload;   // a restart was asked for
extern bool g_bNoReset;        // the command was given -noreset
extern bool g_TclInitialized;  // the interpreter library knows its program name
extern FWUPG_CFG_DATA gcfg_data;

// One row of the command table.
struct CmdEntry {
  const char* name;
  Tcl_ObjCmdProc* proc;
  const char* help;
};
// The library's commands, ended by an all-null row.
extern const CmdEntry Cmd_List[];

// A new safe interpreter with the command table and plain Tcl only (no
// file, channel, program or process access, no way to replace a command
// of the table), or null. The library is told
// its program name the first time; it is finalised only when the library
// is unloaded, so interpreters can be created and deleted per call.
Tcl_Interp* CreateInterp();

// Writes words into g_szUpgCommand as a list, each word one element
// whatever characters it holds. False (and an empty command) when the list
// does not fit.
bool BuildUpgCommand(const std::vector<std::string>& words);

// Evaluates words as one command; no word is read as script.
int EvalCommandWords(Tcl_Interp* interp, const std::vector<std::string>& words);

// Runs g_szUpgCommand against the selected adapter in diagnostic mode,
// then "q". The outcome is in g_uUpgRetCode and the upgrade flags.
void ProcessCommand(Tcl_Interp* interp);

int FWUPG_Quit_Cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int FWUPG_Reset_Cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                    Tcl_Obj* const objv[]);
int _toe_eval_cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// The upgrade, crc, configuration, PHY and XML commands (oem/commands/).
int FWUPG_NvmCfg_Cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                     Tcl_Obj* const objv[]);
int FWUPG_Upgrade_Cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                      Tcl_Obj* const objv[]);
int FWUPG_Phy_Cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int FWUPG_Crc_Cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int FWUPG_Update_Cfg_Cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                         Tcl_Obj* const objv[]);
int _toe_nvm_cfg_upgrade_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                             Tcl_Obj* const objv[]);
int FWUPG_ExportToXml_Cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                          Tcl_Obj* const objv[]);

// The file kind of an upgrade option word (case ignored).
FwupgVm2::eFwFileType GetFwFileType(const char* option);
bool _CanUpgradeFW(OV_ADAPTER_INFO_EX* info);
