/* Boot-agent settings of an adapter (OVmapiGetUBAParams, OVmapiSetUBAParams):
 * 13 u32 fields in this order. */
#pragma once

#include <stdint.h>

typedef struct _OV_UBA_PARAMS {
  uint32_t version;           /* 1 to 3 */
  uint32_t uba_enable;
  uint32_t boot_prot;         /* 0 none, 1 PXE, 2 RPL, 3 BOOTP, 4 iSCSI, 5 FCoE */
  uint32_t boot_type;         /* 0 automatic, 1 BBS, 2 int 18h, 3 int 19h */
  uint32_t hide_setup_prompt;
  uint32_t delay_time;        /* 0-15 */
  uint32_t setup_hot_key;     /* 0 Ctrl-S, 1 Ctrl-B */
  uint32_t link_speed;        /* 0 automatic, 1 10 half ... 6 1000 full */
  uint32_t magic_packet_wol;
  uint32_t vlan_enable;
  uint32_t vlan_value;
  uint32_t boot_retry;
  uint32_t prevent_fcoe;
} OV_UBA_PARAMS;

#ifdef __cplusplus
static_assert(sizeof(OV_UBA_PARAMS) == 52, "record size");
#endif
