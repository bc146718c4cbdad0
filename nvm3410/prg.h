// The prg command: a whole or partial NVM image from a file or from a
// buffer the caller handed over, with the boot code pointer fitted to the
// flash and chosen configuration options kept across the programming.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>

#include "engine/engine_callback.h"

namespace nvm3410 {

int toe_nvm_prg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);

// Buffers for "-mem": the command names a buffer by the identifier given
// here, never by an address. The bytes are copied; 0 when none is left.
uint32_t prg_register_buffer(const uint8_t* data, size_t size);
void prg_release_buffer(uint32_t id);

// The saved-options table: at most this many functions, each text at most
// this long (the terminator included).
constexpr int kSavedFunctions = 40;
constexpr size_t kSavedTextSize = 404;

}  // namespace nvm3410
