// The nvm upgrade command: the images of an upgrade file (records or one
// raw image) into the selected adapter's NVM.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"

namespace nvm3410 {

int toe_nvm_upgrade_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
// Rewrites the PCI ids of each ROM image of a boot-agent chain: 0, or -1
// after printing why the chain is refused.
int update_uba_hdr(uint8_t* rom, uint32_t length, uint16_t vendor, uint16_t device);
// 1 when the boot agent carries an embedded configuration utility.
int kcf_is_embedded(const uint8_t* rom, uint32_t length);

}  // namespace nvm3410
