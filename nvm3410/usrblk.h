// The user block command, the VPD show command and the device switch.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"

namespace nvm3410 {

int toe_nvm_usrblk_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
int toe_nvm_vpd_show_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
// Makes engine device number dev the selected one, without its description.
int exec_dev(NVM_INTERFACE rec, int dev);

}  // namespace nvm3410
