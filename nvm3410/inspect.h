// The nvm subcommands that look at the NVM or change it word by word:
// dump, dir, crc, fill, write, show and read, and the buffered page form.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"

namespace nvm3410 {

int toe_nvm_dump_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
int toe_nvm_dir_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
int toe_nvm_crc_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
int toe_nvm_fill_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
int toe_nvm_write_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
int toe_nvm_show_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
int toe_nvm_read_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
// 0 when every region checked is good, 1 otherwise.
int toe_nvm_crc_check(NVM_INTERFACE rec);

// The buffered page form: 8 filler bytes (two words 0x34143414) after each
// full 256-byte piece. buffer must hold the result.
int Append8bytes(NVM_INTERFACE rec, uint8_t* buffer, uint32_t capacity, uint32_t* byte_count);
int Strip8bytes(NVM_INTERFACE rec, uint8_t* buffer, uint32_t byte_count, uint32_t* out_count);

// The console switch of the CRC report.
extern bool bPrintOnConsole;

}  // namespace nvm3410
