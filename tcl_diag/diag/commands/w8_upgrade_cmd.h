// "_upgrade [-F] -<image_type> <filename>" on a fourth-generation adapter:
// one image, or an MFW bundle ("-mfw"), uploaded through the secure
// upgrade; the MBI version in NVM_CFG1 is cleared after a success.
#pragma once

#include <tcl.h>

int tcl_al_nvm_upgrade_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                           Tcl_Obj* const objv[]);
