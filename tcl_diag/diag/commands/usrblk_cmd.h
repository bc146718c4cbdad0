// The user block (an owner's data image in the extended directory, which
// only grows) and the VLAN table image of 10G line adapters.
#pragma once

#include <tcl.h>

int tcl_al_nvm_usrblk_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                          Tcl_Obj* const objv[]);
int tcl_al_nvm_vlant_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                         Tcl_Obj* const objv[]);
