/* Firmware-information record of family 3410 (632 bytes, shared with
 * separately built callers; the byte offsets bind). The caller sets the
 * version (1 to 9); a call fills the fields of that version and every lower
 * one and leaves the others as the caller put them. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define OV_FW_INFO_3410_TEXT 16

typedef struct _OV_FW_INFO_3410 {
  uint32_t version;                          /* 0 */
  char bootcode_ver[OV_FW_INFO_3410_TEXT];   /* 4 (v1) */
  char bc2_ver[OV_FW_INFO_3410_TEXT];        /* 20 */
  char uba_ver[OV_FW_INFO_3410_TEXT];        /* 36: boot agent */
  char l2_rxp_ver[OV_FW_INFO_3410_TEXT];     /* 52 */
  char omx_ver[OV_FW_INFO_3410_TEXT];        /* 68 (v2) */
  char ipmi_cfg_ver[OV_FW_INFO_3410_TEXT];   /* 84 */
  char ipmi_init_ver[OV_FW_INFO_3410_TEXT];  /* 100 */
  char ipmi_serv_ver[OV_FW_INFO_3410_TEXT];  /* 116 */
  char iscsi_boot_ver[OV_FW_INFO_3410_TEXT]; /* 132 */
  char iscsi_cprg_ver[OV_FW_INFO_3410_TEXT]; /* 148 */
  char ncsi_cmn_ver[OV_FW_INFO_3410_TEXT];   /* 164 (v3) */
  char ncsi_xlib_ver[OV_FW_INFO_3410_TEXT];  /* 180 */
  uint8_t vpd[256];                          /* 196 (v4): NVM 0x300-0x3FF, each 4-byte group reversed */
  char iscsi_cfg_ver[OV_FW_INFO_3410_TEXT];  /* 452 */
  char iscsi_cfg2_ver[OV_FW_INFO_3410_TEXT]; /* 468 */
  uint32_t reserved484;                      /* 484 (v5) */
  char legacy_rom_ver[32];                   /* 488 (v8): x86 BIOS option ROM */
  char rom_type1_ver[OV_FW_INFO_3410_TEXT];  /* 520 */
  char efi_ia32_ver[OV_FW_INFO_3410_TEXT];   /* 536 */
  char efi_ia64_ver[OV_FW_INFO_3410_TEXT];   /* 552 */
  char efi_ebc_ver[OV_FW_INFO_3410_TEXT];    /* 568 */
  char efi_x64_ver[OV_FW_INFO_3410_TEXT];    /* 584 */
  uint32_t uba_hdr_word;                     /* 600 (v8) */
  uint32_t iscsi_ip_flags;                   /* 604 (v7): bit 0 IPv4 boot, bit 1 IPv6 boot */
  char kcf_ver[OV_FW_INFO_3410_TEXT];        /* 608 (v8) */
  uint8_t backup_mac[8];                     /* 624 (v9): NVM 0x164-0x16B as stored */
} OV_FW_INFO_3410;

#ifdef __cplusplus
static_assert(sizeof(OV_FW_INFO_3410) == 632, "record size");
static_assert(offsetof(OV_FW_INFO_3410, bootcode_ver) == 4, "layout");
static_assert(offsetof(OV_FW_INFO_3410, bc2_ver) == 20, "layout");
static_assert(offsetof(OV_FW_INFO_3410, uba_ver) == 36, "layout");
static_assert(offsetof(OV_FW_INFO_3410, l2_rxp_ver) == 52, "layout");
static_assert(offsetof(OV_FW_INFO_3410, omx_ver) == 68, "layout");
static_assert(offsetof(OV_FW_INFO_3410, ipmi_cfg_ver) == 84, "layout");
static_assert(offsetof(OV_FW_INFO_3410, ipmi_init_ver) == 100, "layout");
static_assert(offsetof(OV_FW_INFO_3410, ipmi_serv_ver) == 116, "layout");
static_assert(offsetof(OV_FW_INFO_3410, iscsi_boot_ver) == 132, "layout");
static_assert(offsetof(OV_FW_INFO_3410, iscsi_cprg_ver) == 148, "layout");
static_assert(offsetof(OV_FW_INFO_3410, ncsi_cmn_ver) == 164, "layout");
static_assert(offsetof(OV_FW_INFO_3410, ncsi_xlib_ver) == 180, "layout");
static_assert(offsetof(OV_FW_INFO_3410, vpd) == 196, "layout");
static_assert(offsetof(OV_FW_INFO_3410, iscsi_cfg_ver) == 452, "layout");
static_assert(offsetof(OV_FW_INFO_3410, iscsi_cfg2_ver) == 468, "layout");
static_assert(offsetof(OV_FW_INFO_3410, reserved484) == 484, "layout");
static_assert(offsetof(OV_FW_INFO_3410, legacy_rom_ver) == 488, "layout");
static_assert(offsetof(OV_FW_INFO_3410, rom_type1_ver) == 520, "layout");
static_assert(offsetof(OV_FW_INFO_3410, efi_ia32_ver) == 536, "layout");
static_assert(offsetof(OV_FW_INFO_3410, efi_ia64_ver) == 552, "layout");
static_assert(offsetof(OV_FW_INFO_3410, efi_ebc_ver) == 568, "layout");
static_assert(offsetof(OV_FW_INFO_3410, efi_x64_ver) == 584, "layout");
static_assert(offsetof(OV_FW_INFO_3410, uba_hdr_word) == 600, "layout");
static_assert(offsetof(OV_FW_INFO_3410, iscsi_ip_flags) == 604, "layout");
static_assert(offsetof(OV_FW_INFO_3410, kcf_ver) == 608, "layout");
static_assert(offsetof(OV_FW_INFO_3410, backup_mac) == 624, "layout");
#endif
