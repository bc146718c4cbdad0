// The engine's vpd commands on the VPD of the selected 10G line adapter, as
// the NVM tool commands call them: the words of a "vpd" command from
// "read", "write" or "show" on, results in the interpreter. Each returns 0
// or 1. The store is the "VPD" image when ::toe(IS_VPD_IMAGE) is a non-zero
// number, else the VPD block at 0x540.
#pragma once

#include <tcl.h>

// "read" and a field name. The result is reset, then holds the field's text
// (YB: a byte array) or why it could not be read.
int tcl_al_vpd_read_cmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// "write", a field name and the data (YB: taken as a byte array). Texts of
// NVM failures are appended to the result.
int tcl_al_vpd_write_cmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// "show" and at most one more word; prints the VPD on the engine console.
int tcl_al_vpd_show_cmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
