// "_upgrade [-F] -<image_type> <filename>" on a fourth-generation adapter
// (and the W5 and W6 chips of the 10G line): one image, or an MFW bundle
// ("-mfw"), uploaded through the secure upgrade; the MBI version in
// NVM_CFG1 is cleared after a success. W7 chips take the 10G line path
// (upgrade46020/w7_upgrade_cmd.h).
#pragma once

#include <tcl.h>

int tcl_al_nvm_upgrade_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                           Tcl_Obj* const objv[]);
