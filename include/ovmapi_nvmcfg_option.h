/* The management API's nvm-cfg option calls of family 483XX adapters: the
 * value lengths of a list of options, their values, and writing them (a
 * single row with default_cfg 1 restores the factory configuration). The
 * caller must hold the adapter in diagnostic mode. */
#ifndef OVMAPI_NVMCFG_OPTION_H
#define OVMAPI_NVMCFG_OPTION_H

#include <stdint.h>

#include "ov_nvm_cfg_option.h"
#include "ovmapi.h"

#ifdef __cplusplus
extern "C" {
#endif

ORVN_EXPORT uint32_t OVmapiGetNvmCFGOptionsLength(uint32_t handle, uint32_t count,
                                                  OV_NVM_CFG_OPTION_LEN* rows);
ORVN_EXPORT uint32_t OVmapiGetNvmCFGOptions(uint32_t handle, uint32_t count, OV_NVM_CFG_OPTION* rows);
ORVN_EXPORT uint32_t OVmapiSetNvmCFGOptions(uint32_t handle, uint32_t count, OV_NVM_CFG_OPTION* rows);

#ifdef __cplusplus
}
#endif

#endif
