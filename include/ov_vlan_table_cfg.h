/* VLAN table record of the management API (OVmapiGetVLANTableCfg,
 * OVmapiSetVLANTableCfg), version 1, of family 46020 adapters. */
#ifndef OV_VLAN_TABLE_CFG_H
#define OV_VLAN_TABLE_CFG_H

#include <stdint.h>

#define OV_VLAN_TABLE_PORTS 4
#define OV_VLAN_TABLE_FUNCS 8
#define OV_VLAN_BITMAP_WORDS 128

typedef struct _OV_VLAN_TABLE_PORT {
  uint8_t vlan_mode; /* 0 to 2 */
  uint8_t reserved[127];
} OV_VLAN_TABLE_PORT;

typedef struct _OV_VLAN_TABLE_FUNC {
  uint16_t pvid; /* 0 to 4094 */
  uint8_t pcp;   /* 0 to 7 */
  uint8_t extra; /* stored with the function word; not read back */
  uint8_t reserved0[60];
  /* Host order on the way in; the setter leaves it big-endian. */
  uint32_t vlan_bitmap[OV_VLAN_BITMAP_WORDS];
  uint8_t reserved1[64];
} OV_VLAN_TABLE_FUNC;

struct _OV_VLAN_TABLE_CFG {
  uint32_t version;
  uint32_t reserved;
  OV_VLAN_TABLE_PORT ports[OV_VLAN_TABLE_PORTS];
  OV_VLAN_TABLE_FUNC funcs[OV_VLAN_TABLE_FUNCS];
};

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(OV_VLAN_TABLE_FUNC) == 640, "VLAN function entry");
static_assert(offsetof(OV_VLAN_TABLE_FUNC, vlan_bitmap) == 64, "VLAN function entry");
static_assert(offsetof(_OV_VLAN_TABLE_CFG, funcs) == 520, "VLAN record");
static_assert(sizeof(_OV_VLAN_TABLE_CFG) == 5640, "VLAN record");
#endif

#endif
