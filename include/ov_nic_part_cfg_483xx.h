// NIC-partitioning record of family 483XX (shared with separately built
// callers; the byte offsets bind). One layout serves record versions 1 to 8;
// the version decides which parts are filled.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define OV_NIC_PART_483XX_PORTS 4
#define OV_NIC_PART_483XX_FUNCS 16

// Record flags.
#define OV_NIC_PART_FLAG_PARTITIONED 0x1
#define OV_NIC_PART_FLAG_WRITER 0x2
#define OV_NIC_PART_FLAG_YFP 0x4

// Function flags (also the bit values of the capabilities word).
#define OV_NIC_PART_FUNC_PRESENT 0x01
#define OV_NIC_PART_FUNC_ETHERNET 0x02
#define OV_NIC_PART_FUNC_ISCSI 0x04
#define OV_NIC_PART_FUNC_FCOE 0x08
#define OV_NIC_PART_FUNC_ROCE 0x10
#define OV_NIC_PART_FUNC_IWARP 0x20

typedef struct _OV_NIC_PART_PORT_483XX {
  uint8_t flow_control;        /* 0 auto, 1 bit 4, 2 bit 2, 3 both, 4 none */
  uint8_t reserved0[3];
  uint32_t enabled_protocols;  /* 4-bit value, +8 RoCE, +0x10 iWARP on the base function */
  uint64_t mac_addr;           /* six bytes at the lowest addresses */
  uint8_t reserved1[56];
} OV_NIC_PART_PORT_483XX;

typedef struct _OV_NIC_PART_FUNC_483XX {
  uint8_t flags;               /* 0 hidden; OV_NIC_PART_FUNC_* */
  uint8_t min_bw;
  uint16_t max_bw;
  uint8_t reserved0[4];
  uint64_t mac_addr;           /* version 5 and up */
  uint64_t node_wwn;
  uint64_t port_wwn;
  uint32_t pf_allocation;      /* VFs of the function */
  uint32_t capabilities;       /* OV_NIC_PART_FUNC_* the function may run */
  uint8_t reserved1[32];
} OV_NIC_PART_FUNC_483XX;

struct _OV_NIC_PART_CFG_483XX {
  uint32_t version;            /* 1 to 8 */
  uint32_t flags;              /* OV_NIC_PART_FLAG_* */
  OV_NIC_PART_PORT_483XX ports[OV_NIC_PART_483XX_PORTS];
  OV_NIC_PART_FUNC_483XX funcs[OV_NIC_PART_483XX_FUNCS];
  uint32_t sriov_enable;       /* version 5 and up */
  uint32_t device_caps;        /* version 8 */
};

#ifdef __cplusplus
static_assert(sizeof(OV_NIC_PART_PORT_483XX) == 72, "port entry");
static_assert(sizeof(OV_NIC_PART_FUNC_483XX) == 72, "function entry");
static_assert(offsetof(OV_NIC_PART_FUNC_483XX, pf_allocation) == 32, "layout");
static_assert(offsetof(_OV_NIC_PART_CFG_483XX, ports) == 8, "layout");
static_assert(offsetof(_OV_NIC_PART_CFG_483XX, funcs) == 296, "layout");
static_assert(offsetof(_OV_NIC_PART_CFG_483XX, sriov_enable) == 1448, "layout");
static_assert(sizeof(_OV_NIC_PART_CFG_483XX) == 1456, "record size");
#endif
