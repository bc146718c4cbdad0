// Configuration items of a fourth-generation adapter shown on the engine
// console: a list of show rows (the row value carries the show code in and
// the value read out), or, for an empty list, a summary.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"

// (uint32_t)-1 for a null list or an NVM_CFG1 that cannot be loaded, else 0.
uint32_t show_nvm_cfg_w8(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count);
// 1 when the NVM directory holds the boot-agent image, else 0.
int util_hasPXE_w8(NVM_INTERFACE rec);
