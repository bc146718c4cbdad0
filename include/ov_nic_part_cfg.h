/* NIC-partitioning record of family 46020 adapters (OVmapiGetNicPartCfg,
 * OVmapiSetNicPartCfg), versions 1 to 5: one layout, the version decides
 * which parts are filled. Addresses and names hold their bytes in
 * transmission order. */
#ifndef OV_NIC_PART_CFG_H
#define OV_NIC_PART_CFG_H

#include <stdint.h>

#define OV_NIC_PART_FUNCS 8

/* Mode bits. */
#define OV_NIC_PART_MODE_NPAR10 0x1
#define OV_NIC_PART_MODE_NPAR15 0x2
#define OV_NIC_PART_MODE_YFP 0x4

/* Function flags. */
#define OV_NIC_PART_ENABLED 0x1
#define OV_NIC_PART_ETHERNET 0x2
#define OV_NIC_PART_ISCSI 0x4
#define OV_NIC_PART_FCOE 0x8

#define OVMAPI_PART_PORT_FC_AUTO 0

typedef struct _OV_NIC_PART_PORT {
  uint8_t flow_control; /* 0 automatic, 1 to 4 fixed */
  uint8_t reserved[67];
} OV_NIC_PART_PORT;

typedef struct _OV_NIC_PART_FUNC {
  uint8_t flags;
  uint8_t min_bw;  /* relative weight; a port's weights add up to 0 or 100 */
  uint16_t max_bw; /* percent */
  uint8_t reserved0[4];
  uint8_t mac_addr[8]; /* six address bytes, then two zero bytes */
  uint8_t iscsi_mac_addr[8];
  uint8_t fcoe_mac_addr[8];
  uint8_t fcoe_wwn_port_name[8];
  uint8_t fcoe_wwn_node_name[8];
  uint32_t pf_allocation; /* virtual functions, versions 4 and 5 */
  uint8_t reserved1[44];
} OV_NIC_PART_FUNC;

struct _OV_NIC_PART_CFG {
  uint32_t version;
  uint32_t mode;
  OV_NIC_PART_PORT ports[2];  /* first port of path 0 and of path 1 */
  OV_NIC_PART_FUNC funcs[OV_NIC_PART_FUNCS];
  OV_NIC_PART_PORT ports2[2]; /* second port of each path, version 3 and later */
  uint32_t prevent_fcoe;      /* out, version 3 and later */
  uint32_t sriov_enabled;     /* out from version 4; the setter reads it */
  uint32_t sriov_supported;   /* out, version 4 and later */
  uint32_t prevent_iscsi;     /* out, version 5 */
};

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(OV_NIC_PART_FUNC) == 96, "partition function entry");
static_assert(offsetof(OV_NIC_PART_FUNC, pf_allocation) == 48, "partition function entry");
static_assert(offsetof(_OV_NIC_PART_CFG, funcs) == 144, "partition record");
static_assert(offsetof(_OV_NIC_PART_CFG, ports2) == 912, "partition record");
static_assert(sizeof(_OV_NIC_PART_CFG) == 1064, "partition record");
#endif

#endif
