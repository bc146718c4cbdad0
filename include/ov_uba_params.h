/* Boot-agent settings record of the management API (OVmapiSetUBAParams,
 * OVmapiGetUBAParams), versions 1 to 3; every field a u32. */
#ifndef OV_UBA_PARAMS_H
#define OV_UBA_PARAMS_H

#include <stdint.h>

typedef struct _OV_UBA_PARAMS {
  uint32_t version;
  uint32_t uba_enable;
  uint32_t boot_prot;         /* 0 none, 1 PXE, 2 RPL, 3 BOOTP, 4 iSCSI, 5 FCoE */
  uint32_t boot_type;         /* 0 automatic, 1 BBS, 2 int 18h, 3 int 19h */
  uint32_t hide_setup_prompt;
  uint32_t delay_time;        /* 0 to 15 */
  uint32_t setup_hot_key;     /* 0 Ctrl-S, 1 Ctrl-B */
  uint32_t link_speed;        /* 0 automatic, 1 10 half ... 6 1000 full */
  uint32_t magic_packet_wol;
  uint32_t vlan_enable;
  uint32_t vlan_value;        /* low 16 bits used */
  uint32_t boot_retry;
  uint32_t prevent_fcoe;
  uint32_t prevent_iscsi;     /* version 3 */
} OV_UBA_PARAMS;

#ifdef __cplusplus
#include <cstddef>
static_assert(offsetof(_OV_UBA_PARAMS, boot_prot) == 8, "boot protocol is the third word");
static_assert(sizeof(_OV_UBA_PARAMS) == 56, "boot-agent record");
#endif

#endif
