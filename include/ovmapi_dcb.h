/* The management API's data center bridging calls: the administrative DCBX
 * settings (kept per adapter and applied on commit), the operational DCBX
 * state and LLDP parameters the driver reports, and the DCB enable setting
 * of the adapter's NVRAM. Every record starts with its u32 structure
 * version. */
#ifndef OVMAPI_DCB_H
#define OVMAPI_DCB_H

#include <stddef.h>
#include <stdint.h>

#include "ovmapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One application-priority entry (48 bytes). Entries read over netlink
 * carry the priority as a bitmap (bit p for priority p), entries read from
 * the driver's private request the driver's value. */
typedef struct _OV_DCBX_APP_ENTRY {
  uint32_t Valid;       /* non-zero: entry in use */
  uint32_t Priority;
  uint32_t TrafficType; /* kind of the application id (DCB id type) */
  uint32_t AppId;       /* low 16 bits used */
  uint32_t Reserved[8];
} OV_DCBX_APP_ENTRY;

/* The DCBX record (2288 bytes). The caller sets the version (1 to 4); a
 * version-1 record ends at ExtValue0 (2256 bytes), a version 2 or 3
 * record at InfoSource (2284 bytes), and nothing past the end of the
 * caller's version is written. The administrative block (DcbEnable to
 * AdminDefaultPriority) is what the configuration calls save and commit. */
typedef struct _OV_DCBX_PARAMS {
  uint32_t version;
  uint32_t DcbEnable;
  uint32_t AdminDcbxEnable;   /* read back: 0 host-managed, 1 static, 2 otherwise */
  uint32_t OverwriteSettings; /* 0: a commit is refused with 201 */
  uint32_t AdminDcbxVersion;  /* read back: 1 IEEE, 0 CEE */
  uint32_t AdminEtsEnable;
  uint32_t AdminPfcEnable;
  uint32_t AdminTcSupportedTxEnable;
  uint32_t AdminEtsConfigurationTxEnable;
  uint32_t AdminEtsRecommendationTxEnable;
  uint32_t AdminPfcTxEnable;
  uint32_t AdminApplicationPriorityTxEnable;
  uint32_t AdminEtsWilling;
  uint32_t AdminEtxRecoValid;
  uint32_t AdminPfcWilling;
  uint32_t AppPriorityWilling;
  uint32_t AdminConfigurationBwPercentage[8];
  uint32_t AdminConfigurationEtsPg[8];
  uint32_t AdminRecommendationBwPercentage[8];
  uint32_t AdminRecommendationEtsPg[8];
  uint32_t AdminPfcBitmap; /* bit n: PFC on priority n */
  OV_DCBX_APP_ENTRY AdminPriorityAppTable[4];
  uint32_t AdminDefaultPriority;
  uint8_t Reserved[80];
  uint32_t LocalEtsTcSupported;
  uint32_t LocalPfcTcSupported;
  uint32_t RemoteEtsTcSupported;
  uint32_t RemotePfcTcSupported;
  uint32_t RemoteEtsWilling;
  uint32_t RemoteEtsRecoValid;
  uint32_t RemotePfcWilling;
  uint32_t RemoteAppPriorityWilling;
  uint32_t RemoteConfigurationBwPercentage[8];
  uint32_t RemoteConfigurationEtsPg[8];
  uint32_t RemoteRecommendationBwPercentage[8];
  uint32_t RemoteRecommendationEtsPg[8];
  uint32_t RemotePfcBitmap;
  OV_DCBX_APP_ENTRY RemotePriorityAppTable[16];
  uint32_t LocalEtsEnabled;
  uint32_t LocalPfcEnabled;
  uint32_t LocalConfigurationBwPercentage[8];
  uint32_t LocalConfigurationEtsPg[8];
  uint32_t LocalPfcBitmap;
  OV_DCBX_APP_ENTRY LocalPriorityAppTable[16];
  uint32_t LocalPfcError;
  uint32_t LocalAppError;
  /* Version 2 on. */
  uint32_t ExtValue0;
  uint32_t ExtValue1;
  uint64_t ExtValue2;
  uint64_t ExtValue3;
  /* bit 0 set; bits 1-3 PFC, ETS, application priority operational
   * (netlink), or the driver's word (private request). */
  uint32_t FeatureStatusFlags;
  /* Version 4: 1 read over netlink, 2 by the driver's private request, 0 not read. */
  uint32_t InfoSource;
} OV_DCBX_PARAMS;

/* The configuration calls take the whole DCBX record: they save and commit
 * its administrative block, and a commit reads the port's values back into it. */
typedef struct _OV_DCBX_PARAMS OV_DCBX_CFG_PARAMS;

/* The LLDP record (648 bytes, version 2). The values are the driver's. */
typedef struct _OV_LLDP_PARAMS {
  uint32_t version;
  uint32_t Words[6];
  uint8_t Reserved[80];
  uint32_t Word6;
  uint8_t Text0[260]; /* the driver's 16 bytes, then zeros */
  uint8_t Text1[260];
  uint32_t Words2[4];
} OV_LLDP_PARAMS;

#ifdef __cplusplus
static_assert(sizeof(OV_DCBX_APP_ENTRY) == 48, "DCBX application entry");
static_assert(sizeof(OV_DCBX_PARAMS) == 2288, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, DcbEnable) == 0x04, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, OverwriteSettings) == 0x0C, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, AdminDcbxVersion) == 0x10, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, AdminConfigurationBwPercentage) == 0x40, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, AdminPfcBitmap) == 0xC0, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, AdminPriorityAppTable) == 0xC4, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, AdminDefaultPriority) == 0x184, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, Reserved) == 0x188, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, LocalEtsTcSupported) == 0x1D8, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, RemoteAppPriorityWilling) == 0x1F4, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, RemoteConfigurationBwPercentage) == 0x1F8, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, RemoteConfigurationEtsPg) == 0x218, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, RemoteRecommendationBwPercentage) == 0x238, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, RemoteRecommendationEtsPg) == 0x258, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, RemotePfcBitmap) == 0x278, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, RemotePriorityAppTable) == 0x27C, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, LocalEtsEnabled) == 0x57C, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, LocalPfcEnabled) == 0x580, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, LocalConfigurationBwPercentage) == 0x584, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, LocalConfigurationEtsPg) == 0x5A4, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, LocalPfcBitmap) == 0x5C4, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, LocalPriorityAppTable) == 0x5C8, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, LocalPfcError) == 0x8C8, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, LocalAppError) == 0x8CC, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, ExtValue0) == 0x8D0, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, ExtValue1) == 0x8D4, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, ExtValue2) == 0x8D8, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, ExtValue3) == 0x8E0, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, FeatureStatusFlags) == 0x8E8, "DCBX record");
static_assert(offsetof(OV_DCBX_PARAMS, InfoSource) == 0x8EC, "DCBX record");
static_assert(sizeof(OV_LLDP_PARAMS) == 648, "LLDP record");
static_assert(offsetof(OV_LLDP_PARAMS, Words) == 0x04, "LLDP record");
static_assert(offsetof(OV_LLDP_PARAMS, Reserved) == 0x1C, "LLDP record");
static_assert(offsetof(OV_LLDP_PARAMS, Word6) == 0x6C, "LLDP record");
static_assert(offsetof(OV_LLDP_PARAMS, Text0) == 0x70, "LLDP record");
static_assert(offsetof(OV_LLDP_PARAMS, Text1) == 0x174, "LLDP record");
static_assert(offsetof(OV_LLDP_PARAMS, Words2) == 0x278, "LLDP record");
#endif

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
