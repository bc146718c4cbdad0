// "_prg" on a 10G line W7 adapter: writes an NVM image file (or its first
// bytes) into the NVM at an offset, keeping the board's own MACs,
// configuration, boot configuration and VPD fields as the options ask.
// Files saved from flash parts that put filler words after every page are
// taken as well.
#pragma once

#include <tcl.h>

#include <cstdint>

// Drops the filler words after each 256-byte page of data (in place):
// 0 with the new length, or 1 with "Strip8bytes: No more host memory.".
int atmel_8B_strip(Tcl_Interp* interp, uint8_t* data, uint32_t length, uint32_t* new_length);

int tcl_al_nvm_prg_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                       Tcl_Obj* const objv[]);
