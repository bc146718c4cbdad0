/* The management API's NVRAM configuration block calls: VLAN table, NIC
 * partitioning, function-level reset, NIV, extended VPD, boot-agent
 * settings, FCoE and iSCSI boot configuration, and the firmware inventory
 * of family 483XX adapters. Each call holds the adapter in diagnostic mode
 * for its own duration unless the caller already does. Every record starts
 * with its u32 structure version; the layouts come with the family
 * back-ends. 201 from a write: the change takes effect after a reboot. */
#ifndef OVMAPI_NVRAM_CFG_H
#define OVMAPI_NVRAM_CFG_H

#include <stdint.h>

#include "ovmapi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _OV_VLAN_TABLE_CFG OV_VLAN_TABLE_CFG;
typedef struct _OV_NIC_PART_CFG OV_NIC_PART_CFG;
typedef struct _OV_NIC_PART_CFG_483XX OV_NIC_PART_CFG_483XX;
typedef struct _OV_NIV_CFG OV_NIV_CFG;
typedef struct _OV_NIV_PORT_PROFILE OV_NIV_PORT_PROFILE;
typedef struct _OV_FW_INFO_483XX OV_FW_INFO_483XX;
/* Laid out in ov_fw_info_483xx_ex.h. */
struct _OV_FW_INFO_483XX_EX;
/* Boot-agent settings: u32 version, a u32 of the back-end, then the u32
 * boot protocol (1 PXE, 2 RPL, 3 BOOTP, 4 iSCSI, 5 FCoE, 0 none of these). */
typedef struct _OV_UBA_PARAMS OV_UBA_PARAMS; /* ov_uba_params.h */

ORVN_EXPORT uint32_t OVmapiSetVLANTableCfg(uint32_t handle, OV_VLAN_TABLE_CFG* cfg);
ORVN_EXPORT uint32_t OVmapiGetVLANTableCfg(uint32_t handle, OV_VLAN_TABLE_CFG* cfg);

ORVN_EXPORT uint32_t OVmapiGet483XXFwInfoEx(uint32_t handle, struct _OV_FW_INFO_483XX_EX* info);
ORVN_EXPORT uint32_t OVmapiGet483XXFwInfo(uint32_t handle, OV_FW_INFO_483XX* info);
ORVN_EXPORT uint32_t OVmapiSet483XXNicPartCfg(uint32_t handle, OV_NIC_PART_CFG_483XX* cfg);
ORVN_EXPORT uint32_t OVmapiGet483XXNicPartCfg(uint32_t handle, OV_NIC_PART_CFG_483XX* cfg);

/* enable non-zero sets function-level reset, 0 clears it. */
ORVN_EXPORT uint32_t OVmapiSetFLRCfg(uint32_t handle, uint32_t enable);
/* The feature word; function-level reset is bit 13. */
ORVN_EXPORT uint32_t OVmapiGetFLRCfg(uint32_t handle, uint32_t* feature);

ORVN_EXPORT uint32_t OVmapiGetNivPortProfile(uint32_t handle, OV_NIV_PORT_PROFILE* profile);
ORVN_EXPORT uint32_t OVmapiSetNivCfg(uint32_t handle, OV_NIV_CFG* cfg);
ORVN_EXPORT uint32_t OVmapiGetNivCfg(uint32_t handle, OV_NIV_CFG* cfg);

/* length: a non-zero multiple of 4. */
ORVN_EXPORT uint32_t OVmapiSetExtVPD(uint32_t handle, const uint8_t* data, uint32_t length);
/* A null buffer asks only for the length. */
ORVN_EXPORT uint32_t OVmapiGetExtVPD(uint32_t handle, uint8_t* buffer, uint32_t* length);

ORVN_EXPORT uint32_t OVmapiSetNicPartCfg(uint32_t handle, OV_NIC_PART_CFG* cfg);
ORVN_EXPORT uint32_t OVmapiGetNicPartCfg(uint32_t handle, OV_NIC_PART_CFG* cfg);
ORVN_EXPORT uint32_t OVmapiConfigNicPartMAC(uint32_t handle);

/* FCoE boot (protocol 5) only on families 46020 and 483XX, else 200. */
ORVN_EXPORT uint32_t OVmapiSetUBAParams(uint32_t handle, OV_UBA_PARAMS* params);
ORVN_EXPORT uint32_t OVmapiGetUBAParams(uint32_t handle, OV_UBA_PARAMS* params);

ORVN_EXPORT uint32_t OVmapiSetFcoeCfg(uint32_t handle, const uint8_t* data, uint32_t length);
/* A null buffer asks only for the block's length, set in *length. */
ORVN_EXPORT uint32_t OVmapiGetFcoeCfg(uint32_t handle, uint8_t* buffer, uint32_t* length);
ORVN_EXPORT uint32_t OVmapiSetIscsiCfg(uint32_t handle, const uint8_t* data, uint32_t length);
/* A null buffer asks only for the block's length, set in *length. */
ORVN_EXPORT uint32_t OVmapiGetIscsiCfg(uint32_t handle, uint8_t* buffer, uint32_t* length);

#ifdef __cplusplus
}
#endif

#endif
