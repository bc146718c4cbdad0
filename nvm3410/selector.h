// Single configuration values by selector, for the upgrade layer: set one
// value, set wake-on-LAN, show a value or the summary.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"

namespace nvm3410 {

// 0 stored (and the device reset); 1 refused, an unknown selector, or a
// failed load or store.
int set_nvm_cfg(NVM_INTERFACE rec, const FWUPG_CFG_DATA* row);
int set_wol_cfg(NVM_INTERFACE rec, int value);
int show_nvm_cfg(NVM_INTERFACE rec, const FWUPG_CFG_DATA* row);

}  // namespace nvm3410
