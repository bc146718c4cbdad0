/* The management API's data center bridging calls: the administrative DCBX
 * settings (kept per adapter and applied on commit), the operational DCBX
 * state and LLDP parameters the driver reports, and the DCB enable setting
 * of the adapter's NVRAM. Every record starts with its u32 structure
 * version; the DCBX and LLDP record layouts come with the settings layer. */
#ifndef OVMAPI_DCB_H
#define OVMAPI_DCB_H

#include <stddef.h>
#include <stdint.h>

#include "ovmapi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _OV_DCBX_CFG_PARAMS OV_DCBX_CFG_PARAMS;
typedef struct _OV_DCBX_PARAMS OV_DCBX_PARAMS;
typedef struct _OV_LLDP_PARAMS OV_LLDP_PARAMS;

/* DCB enable setting of the NVRAM configuration (version 1). */
typedef struct _OV_DCB_NVRAM_CFG {
  uint32_t version;
  /* Family 46020: non-zero enables DCB. Family 483XX: the four-bit DCB
   * field of the NVM configuration (below 4 on FinchP adapters). */
  uint32_t value;
} OV_DCB_NVRAM_CFG;

#ifdef __cplusplus
static_assert(sizeof(OV_DCB_NVRAM_CFG) == 8, "DCB NVRAM record");
static_assert(offsetof(OV_DCB_NVRAM_CFG, value) == 4, "DCB NVRAM record");
#endif

ORVN_EXPORT uint32_t OVmapiCommitDcbxCfgParams(uint32_t handle, OV_DCBX_CFG_PARAMS* params);
ORVN_EXPORT uint32_t OVmapiSetDcbxCfgParams(uint32_t handle, OV_DCBX_CFG_PARAMS* params);
ORVN_EXPORT uint32_t OVmapiGetDcbxCfgParams(uint32_t handle, OV_DCBX_CFG_PARAMS* params);
ORVN_EXPORT uint32_t OVmapiGetDcbxParams(uint32_t handle, OV_DCBX_PARAMS* params);
ORVN_EXPORT uint32_t OVmapiGetLldpParams(uint32_t handle, OV_LLDP_PARAMS* params);
/* 201: the change takes effect after a reboot. */
ORVN_EXPORT uint32_t OVmapiSetDcbNvramCfg(uint32_t handle, OV_DCB_NVRAM_CFG* cfg);
ORVN_EXPORT uint32_t OVmapiGetDcbNvramCfg(uint32_t handle, OV_DCB_NVRAM_CFG* cfg);

#ifdef __cplusplus
}
#endif

#endif
