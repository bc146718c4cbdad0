/* The records the 46020-family driver fills through its device-private
 * requests: DCBX state with SIOCDEVPRIVATE + 2 (0x89F2, version 3) and LLDP
 * parameters with SIOCDEVPRIVATE + 1 (0x89F1, version 2). The caller zeroes
 * the record, sets the version and points the interface request's data at
 * it. Words are in host order. */
#ifndef ORVN_DCB_DRIVER_RECORDS_H
#define ORVN_DCB_DRIVER_RECORDS_H

#include <stddef.h>
#include <stdint.h>

/* Binary layouts and request numbers for reading a network driver's DCBX and LLDP state. A caller
   picks the request number that belongs to the record, and the driver writes its answer straight
   into that record by byte offset. Both records are built from 32-bit words and byte arrays, so
   the compiler adds no padding, and the asserts at the end pin the sizes and main offsets. */
#define ORVN_GIOLLDPPARAM 0x89F1
#define ORVN_GIODCBXPARAM 0x89F2

/* Four words, 16 bytes with no padding; the table offsets below depend on this size. */
typedef struct _DCBX_DRV_APP_ENTRY {
  uint32_t Valid;
  uint32_t Priority;
  uint32_t TrafficType;
  uint32_t AppId;
} DCBX_DRV_APP_ENTRY;

typedef struct _DCBX_DRV_PARAMS {
  uint32_t version; /* 3 */
  uint32_t AdminWords[15]; /* DcbEnable ... AppPriorityWilling */
  uint32_t AdminConfigurationBwPercentage[8];
  uint32_t AdminConfigurationEtsPg[8];
  uint32_t AdminRecommendationBwPercentage[8];
  uint32_t AdminRecommendationEtsPg[8];
  uint32_t AdminPfcBitmap;
  /* Four entries here against sixteen in the remote and local tables, so a loop needs the bound of
     its own table. The table spans 4 * 16 = 64 bytes, from 0xC4 to 0x104. */
  DCBX_DRV_APP_ENTRY AdminPriorityAppTable[4];
  uint32_t AdminDefaultPriority;
  /* Filler of 76 bytes that keeps FeatureStatus at 0x154. A field carved out of it must shrink the
     array by the same number of bytes. */
  uint8_t Unused[0x154 - 0x108];
  uint32_t FeatureStatus;
  /* Local ETS and PFC traffic classes, remote ETS and PFC traffic classes,
   * remote ETS willing, remote ETS recommendation valid, remote PFC
   * willing, remote application willing. */
  uint32_t TcWords[8];
  uint32_t RemoteConfigurationBwPercentage[8];
  uint32_t RemoteConfigurationEtsPg[8];
  uint32_t RemoteRecommendationBwPercentage[8];
  uint32_t RemoteRecommendationEtsPg[8];
  uint32_t RemotePfcBitmap;
  DCBX_DRV_APP_ENTRY RemotePriorityAppTable[16];
  uint32_t LocalEtsEnabled;
  uint32_t LocalPfcEnabled;
  uint32_t LocalConfigurationBwPercentage[8];
  uint32_t LocalConfigurationEtsPg[8];
  uint32_t LocalPfcBitmap;
  DCBX_DRV_APP_ENTRY LocalPriorityAppTable[16];
  uint32_t LocalPfcError;
  uint32_t LocalAppError;
  uint32_t ExtValue0;
  uint32_t ExtValue1;
  /* The high word comes first, so on a little-endian host reading the pair as one 64-bit integer
     would swap the halves; join them with a shift. */
  uint32_t ExtValue2High;
  uint32_t ExtValue2Low;
  uint32_t ExtValue3High;
  uint32_t ExtValue3Low;
} DCBX_DRV_PARAMS;

typedef struct _LLDP_DRV_PARAMS {
  uint32_t version; /* 2 */
  uint32_t Words[6];
  uint8_t Unused[0x6C - 0x1C];
  uint32_t Word6;
  /* Text1 follows directly, so bound reads to 16 bytes in case no NUL is among them. */
  uint8_t Text0[16];
  uint8_t Text1[16];
  uint32_t Words2[4];
} LLDP_DRV_PARAMS;

#ifdef __cplusplus
/* Checked in C++ builds only; a C file including this header compiles without these checks. */
static_assert(sizeof(DCBX_DRV_PARAMS) == 1128, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, AdminConfigurationBwPercentage) == 0x40, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, AdminPfcBitmap) == 0xC0, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, AdminPriorityAppTable) == 0xC4, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, AdminDefaultPriority) == 0x104, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, FeatureStatus) == 0x154, "driver DCBX record");
/* TcWords[i] lies at 0x158 + 4 * i, so remote PFC willing, index 6, is at 0x170. */
static_assert(offsetof(DCBX_DRV_PARAMS, TcWords) == 0x158, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, RemoteConfigurationBwPercentage) == 0x178, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, RemotePfcBitmap) == 0x1F8, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, RemotePriorityAppTable) == 0x1FC, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, LocalEtsEnabled) == 0x2FC, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, LocalConfigurationBwPercentage) == 0x304, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, LocalPfcBitmap) == 0x344, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, LocalPriorityAppTable) == 0x348, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, LocalPfcError) == 0x448, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, ExtValue0) == 0x450, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, ExtValue2High) == 0x458, "driver DCBX record");
static_assert(offsetof(DCBX_DRV_PARAMS, ExtValue3High) == 0x460, "driver DCBX record");
static_assert(sizeof(LLDP_DRV_PARAMS) == 160, "driver LLDP record");
static_assert(offsetof(LLDP_DRV_PARAMS, Word6) == 0x6C, "driver LLDP record");
static_assert(offsetof(LLDP_DRV_PARAMS, Text0) == 0x70, "driver LLDP record");
static_assert(offsetof(LLDP_DRV_PARAMS, Text1) == 0x80, "driver LLDP record");
static_assert(offsetof(LLDP_DRV_PARAMS, Words2) == 0x90, "driver LLDP record");
#endif

#endif
