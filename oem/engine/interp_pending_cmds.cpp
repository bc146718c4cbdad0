// Commands of the table whose handlers come with the upgrade, configuration,
// PHY and XML work. Until then each reports the engine's not-supported
// result and fails.
#include "oem/engine/engine_targets.h"
#include "oem/engine/interp.h"

namespace {
int not_built() {
  internal_error_handler(kEngineNotSupported);
  return TCL_ERROR;
}
}  // namespace

int FWUPG_NvmCfg_Cmd(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) { return not_built(); }
int FWUPG_Upgrade_Cmd(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) { return not_built(); }
int FWUPG_Phy_Cmd(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) { return not_built(); }
int FWUPG_Crc_Cmd(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) { return not_built(); }
int FWUPG_Update_Cfg_Cmd(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) { return not_built(); }
int _toe_nvm_cfg_upgrade_cmd(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  return not_built();
}
int FWUPG_ExportToXml_Cmd(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) { return not_built(); }
