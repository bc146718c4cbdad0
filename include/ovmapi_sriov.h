/* SR-IOV, resource-configuration, transceiver and configuration-method
 * calls, and the calls of the interface that serve nothing. The caller
 * records belong to the family back-ends and are only named here. */
#ifndef OVMAPI_SRIOV_H
#define OVMAPI_SRIOV_H

#include <stdint.h>

#include "ovmapi.h"

struct _OV_SRIOV_SWITCH_STATS;
struct _OV_SRIOV_SWITCH_INFO;
struct _OV_SRIOV_VF_STATS;
struct _OV_SRIOV_VF_INFO;
struct _OV_RES_CFG; /* u32 version first; version 3 */
struct _OV_SFP_DATA;

#ifdef __cplusplus
extern "C" {
#endif

/* The virtual-function count of the adapter's multi-function record. A
 * request word above 8 also finds the offload child functions. */
ORVN_EXPORT uint32_t OVmapiGetSRIOVVFVC(uint32_t handle, uint32_t* request, uint32_t* count);
/* The four reads need lspci on the host (8 without it). */
ORVN_EXPORT uint32_t OVmapiGetSRIOVVFStats(uint32_t handle, struct _OV_SRIOV_SWITCH_STATS* stats,
                                           uint32_t capacity, struct _OV_SRIOV_VF_STATS* vfs);
/* count: capacity of vfs in, virtual functions found out. */
ORVN_EXPORT uint32_t OVmapiGetSRIOVVFInfo(uint32_t handle, uint32_t* count,
                                          struct _OV_SRIOV_VF_INFO* vfs);
ORVN_EXPORT uint32_t OVmapiGetSRIOVSwitchStats(uint32_t handle,
                                               struct _OV_SRIOV_SWITCH_STATS* stats);
ORVN_EXPORT uint32_t OVmapiGetSRIOVSwitchInfo(uint32_t handle, struct _OV_SRIOV_SWITCH_INFO* info);
/* 201 when the NVRAM was changed (reboot required). */
ORVN_EXPORT uint32_t OVmapiSetSRIOVforSF(uint32_t handle, uint32_t enable, uint32_t count);
ORVN_EXPORT uint32_t OVmapiGetSRIOVforSF(uint32_t handle, uint32_t* enable, uint32_t* count);

ORVN_EXPORT uint32_t OVmapiSetResourceConfig(uint32_t handle, struct _OV_RES_CFG* cfg);
ORVN_EXPORT uint32_t OVmapiGetResourceConfig(uint32_t handle, struct _OV_RES_CFG* cfg);

ORVN_EXPORT uint32_t OVmapiGetDecodedSFPData(uint32_t handle, struct _OV_SFP_DATA* data);
/* 0 once the adapter is found; *method is written only when it was read. */
ORVN_EXPORT uint32_t OVmapiGetConfigMethod(uint32_t handle, uint32_t* method);

/* Present in the interface, serving nothing: 200 whatever they are given. */
ORVN_EXPORT uint32_t OVmapiGetISCSIConfig2(uint32_t handle, void*, void*);
ORVN_EXPORT uint32_t OVmapiSetISCSIConfig2(uint32_t handle, void*, uint32_t);
ORVN_EXPORT uint32_t OVmapiGetISCSIRuntimeIPCount(void*, uint32_t);
ORVN_EXPORT uint32_t OVmapiGetISCSIRuntimeIP(void*, uint32_t, void*, uint32_t);
ORVN_EXPORT uint32_t OVmapiWriteFirmware2(uint32_t, uint32_t, void*, uint32_t, void*, uint32_t);
ORVN_EXPORT uint32_t OVmapiReadFirmware2(uint32_t, uint32_t, void*, uint32_t, void*, uint32_t);

#ifdef __cplusplus
}
#endif

#endif
