/* NIV (VN-tag multi-function) configuration and port-profile records of
 * the management API (OVmapiGetNivCfg, OVmapiSetNivCfg versions 1 to 3;
 * OVmapiGetNivPortProfile version 1) of family 46020 adapters. Addresses
 * and names hold their bytes in transmission order. */
#ifndef OV_NIV_CFG_H
#define OV_NIV_CFG_H

#include <stdint.h>

#define OV_NIV_PORTS 4
#define OV_NIV_FUNCS 8

typedef struct _OV_NIV_PORT {
  uint8_t flow_control; /* 0 automatic, 1 to 4 fixed */
  uint8_t reserved[43];
} OV_NIV_PORT;

typedef struct _OV_NIV_FUNC {
  uint32_t bw_weight; /* 0 to 100; the weights of a port add up to 0 or 100 */
  uint32_t bw_max;    /* percent */
  uint8_t flags;      /* 1 enabled, 2 Ethernet, 4 iSCSI, 8 FCoE */
  uint8_t flag8;      /* bit 0 */
  uint8_t flag16;     /* bit 0 */
  uint8_t reserved0[5];
  uint8_t mac_addr[8];  /* six address bytes, then two zero bytes */
  uint8_t iscsi_mac_addr[8];
  uint8_t fcoe_mac_addr[8];
  uint8_t fcoe_wwn_port_name[8];
  uint8_t fcoe_wwn_node_name[8];
  uint32_t words[20];
  uint8_t reserved1[40];
} OV_NIV_FUNC;

struct _OV_NIV_CFG {
  uint32_t version;
  uint32_t mode; /* bit 0: NIV mode */
  uint8_t reserved[16];
  OV_NIV_PORT ports[OV_NIV_PORTS];
  OV_NIV_FUNC funcs[OV_NIV_FUNCS];
  uint32_t prevent_fcoe;  /* out, version 2 and later */
  uint32_t prevent_iscsi; /* out, version 3 */
};

#define OV_NIV_PROFILE_BYTES 5120

struct _OV_NIV_PORT_PROFILE {
  uint32_t version;
  uint32_t reserved;
  uint64_t shmem_word; /* shmem2 + 180 low, + 184 high */
  uint32_t profiles[OV_NIV_PROFILE_BYTES / 4]; /* 64 profiles of 20 words */
};

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(OV_NIV_PORT) == 44, "NIV port entry");
static_assert(sizeof(OV_NIV_FUNC) == 176, "NIV function entry");
static_assert(offsetof(OV_NIV_FUNC, mac_addr) == 16, "NIV function entry");
static_assert(offsetof(OV_NIV_FUNC, words) == 56, "NIV function entry");
static_assert(offsetof(_OV_NIV_CFG, funcs) == 200, "NIV record");
static_assert(offsetof(_OV_NIV_CFG, prevent_fcoe) == 1608, "NIV record");
static_assert(sizeof(_OV_NIV_CFG) == 1616, "NIV record");
static_assert(offsetof(_OV_NIV_PORT_PROFILE, profiles) == 16, "profile record");
static_assert(sizeof(_OV_NIV_PORT_PROFILE) == 5136, "profile record");
#endif

#endif
