/* Firmware-information record of family 46020 (808 bytes, shared with
 * separately built callers; the byte offsets bind). Filled cumulatively by
 * record version: a caller asking for version n gets every field of
 * versions 1 to n (the version that first fills a field is noted). Texts
 * are zero-terminated, at most 15 characters in 16 bytes unless noted;
 * numbers are host-order words. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define OV_FW_INFO_46020_TEXT 16
#define OV_FW_INFO_46020_MAX_VERSION 11

typedef struct _OV_FW_INFO_46020 {
  uint32_t version;                           /* 0: structure version, set by the caller */
  char mfw_ver[OV_FW_INFO_46020_TEXT];        /* 4: first-stage bootcode (1) */
  char bc2_ver[OV_FW_INFO_46020_TEXT];        /* 20: second-stage bootcode, or MFW2 (1, 3) */
  char uba_text_ver[OV_FW_INFO_46020_TEXT];   /* 36: boot agent (1) */
  uint8_t zeros_52[OV_FW_INFO_46020_TEXT];    /* 52: always zero (1) */
  char ipmi_ver[OV_FW_INFO_46020_TEXT];       /* 68 (1) */
  char iscsi_boot_ver[OV_FW_INFO_46020_TEXT]; /* 84 (1) */
  char iscsi_cprg_ver[OV_FW_INFO_46020_TEXT]; /* 100 (1) */
  char iscsi_cfg_ver[OV_FW_INFO_46020_TEXT];  /* 116 (1) */
  char iscsi_cfg2_ver[OV_FW_INFO_46020_TEXT]; /* 132 (1) */
  char ncsi_lib_ver[OV_FW_INFO_46020_TEXT];   /* 148: NC-SI library, or MFW2 (2, 3) */
  char l2t_ver[OV_FW_INFO_46020_TEXT];        /* 164 (2) */
  char l2c_ver[OV_FW_INFO_46020_TEXT];        /* 180 (2) */
  char l2x_ver[OV_FW_INFO_46020_TEXT];        /* 196 (2) */
  char l2u_ver[OV_FW_INFO_46020_TEXT];        /* 212 (2) */
  uint8_t vpd[256];                           /* 228: VPD block, words byte-reversed (4) */
  char ext_phy_ver[OV_FW_INFO_46020_TEXT];    /* 484: external PHY firmware (2) */
  char ncsi_cmn_ver[OV_FW_INFO_46020_TEXT];   /* 500: NC-SI common, not with MFW2 (2) */
  char fcoe_boot_ver[OV_FW_INFO_46020_TEXT];  /* 516 (3) */
  char fcoe_cprg_ver[OV_FW_INFO_46020_TEXT];  /* 532 (3) */
  char fcoe_cfg_ver[OV_FW_INFO_46020_TEXT];   /* 548 (3) */
  char fcoe_cfg2_ver[OV_FW_INFO_46020_TEXT];  /* 564 (3) */
  uint32_t ext_vpd;                           /* 580: 1 with a VPD image in the extended directory (3) */
  char uba_ver[32];                           /* 584: boot-agent kind and version (4) */
  char fcode_ver[OV_FW_INFO_46020_TEXT];      /* 616 (4) */
  char efi_x86_ver[OV_FW_INFO_46020_TEXT];    /* 632 (4) */
  char efi_ipf_ver[OV_FW_INFO_46020_TEXT];    /* 648 (4) */
  char efi_ebc_ver[OV_FW_INFO_46020_TEXT];    /* 664 (4) */
  char efi_x64_ver[OV_FW_INFO_46020_TEXT];    /* 680 (4) */
  uint32_t uba_id;                            /* 696: boot-agent identifier (8) */
  char iscsi_cfg3_ver[OV_FW_INFO_46020_TEXT]; /* 700 (8) */
  char iscsi_cfg4_ver[OV_FW_INFO_46020_TEXT]; /* 716 (8) */
  char fcoe_cfg3_ver[OV_FW_INFO_46020_TEXT];  /* 732 (8) */
  char fcoe_cfg4_ver[OV_FW_INFO_46020_TEXT];  /* 748 (8) */
  char kcf_ver[OV_FW_INFO_46020_TEXT];        /* 764: configuration utility (8) */
  uint32_t iscsi_addr_family;                 /* 780: 1 IPv4, 2 IPv6, 3 both (7) */
  uint8_t backup_mac[8];                      /* 784: path 0 port 0 backup pair, as stored (9) */
  uint32_t mfg_kit_ver;                       /* 792 (10) */
  uint32_t mfg_date;                          /* 796 (10) */
  /* 800: the multi-image package version major << 24 | minor << 16 |
   * sub-minor << 8 (package reader); from an adapter, the extended shared
   * configuration word at byte 72 (10). */
  uint32_t mbi_version;
  uint32_t ext_shared_76;                     /* 804: extended shared word at byte 76 (10) */
} OV_FW_INFO_46020;

#ifdef __cplusplus
static_assert(sizeof(OV_FW_INFO_46020) == 808, "record size");
static_assert(offsetof(OV_FW_INFO_46020, mfw_ver) == 4, "layout");
static_assert(offsetof(OV_FW_INFO_46020, bc2_ver) == 20, "layout");
static_assert(offsetof(OV_FW_INFO_46020, uba_text_ver) == 36, "layout");
static_assert(offsetof(OV_FW_INFO_46020, ipmi_ver) == 68, "layout");
static_assert(offsetof(OV_FW_INFO_46020, iscsi_boot_ver) == 84, "layout");
static_assert(offsetof(OV_FW_INFO_46020, iscsi_cfg2_ver) == 132, "layout");
static_assert(offsetof(OV_FW_INFO_46020, ncsi_lib_ver) == 148, "layout");
static_assert(offsetof(OV_FW_INFO_46020, l2t_ver) == 164, "layout");
static_assert(offsetof(OV_FW_INFO_46020, l2u_ver) == 212, "layout");
static_assert(offsetof(OV_FW_INFO_46020, vpd) == 228, "layout");
static_assert(offsetof(OV_FW_INFO_46020, ext_phy_ver) == 484, "layout");
static_assert(offsetof(OV_FW_INFO_46020, ncsi_cmn_ver) == 500, "layout");
static_assert(offsetof(OV_FW_INFO_46020, fcoe_boot_ver) == 516, "layout");
static_assert(offsetof(OV_FW_INFO_46020, fcoe_cfg2_ver) == 564, "layout");
static_assert(offsetof(OV_FW_INFO_46020, ext_vpd) == 580, "layout");
static_assert(offsetof(OV_FW_INFO_46020, uba_ver) == 584, "layout");
static_assert(offsetof(OV_FW_INFO_46020, fcode_ver) == 616, "layout");
static_assert(offsetof(OV_FW_INFO_46020, efi_x86_ver) == 632, "layout");
static_assert(offsetof(OV_FW_INFO_46020, efi_x64_ver) == 680, "layout");
static_assert(offsetof(OV_FW_INFO_46020, uba_id) == 696, "layout");
static_assert(offsetof(OV_FW_INFO_46020, iscsi_cfg3_ver) == 700, "layout");
static_assert(offsetof(OV_FW_INFO_46020, fcoe_cfg4_ver) == 748, "layout");
static_assert(offsetof(OV_FW_INFO_46020, kcf_ver) == 764, "layout");
static_assert(offsetof(OV_FW_INFO_46020, iscsi_addr_family) == 780, "layout");
static_assert(offsetof(OV_FW_INFO_46020, backup_mac) == 784, "layout");
static_assert(offsetof(OV_FW_INFO_46020, mfg_kit_ver) == 792, "layout");
static_assert(offsetof(OV_FW_INFO_46020, mbi_version) == 800, "layout");
static_assert(offsetof(OV_FW_INFO_46020, ext_shared_76) == 804, "layout");
#endif
