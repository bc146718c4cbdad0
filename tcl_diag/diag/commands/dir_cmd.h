// "dir": the images of a 10G line or fourth-generation NVM with their
// places, sizes, processors and version texts; on the 10G line also one
// image shown or one entry deleted. And the two SWIM-group operations of
// the engine facade.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>

#include "engine/engine_callback.h"

int tcl_al_nvm_dir_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                       Tcl_Obj* const objv[]);
// The parts of a ";"-separated boot-agent version text, the first with
// "%20s\n" and up to eight more with "%74s\n", written into out (size
// bytes); the characters written.
int print_uba_ver_string(const char* versions, char* out, size_t size);
int show_active_swim_group(NVM_INTERFACE rec);
int delete_same_ver_swimb_group(NVM_INTERFACE rec);
