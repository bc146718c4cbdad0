// Firmware-information record of family 46020 (808 bytes, shared with
// separately built callers; the byte offsets bind). Only the fields the
// package reader fills are named yet; the reserved ranges belong to the
// family back-end, which names them when it fills them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define OV_FW_INFO_46020_TEXT 16

typedef struct _OV_FW_INFO_46020 {
  uint32_t version;                      /* 0: structure version, set by the caller */
  char mfw_ver[OV_FW_INFO_46020_TEXT];   /* 4: management firmware (boot code) */
  uint8_t reserved_20[64];               /* 20 */
  char iscsi_boot_ver[OV_FW_INFO_46020_TEXT]; /* 84 */
  uint8_t reserved_100[64];              /* 100 */
  char l2t_ver[OV_FW_INFO_46020_TEXT];   /* 164 */
  char l2c_ver[OV_FW_INFO_46020_TEXT];   /* 180 */
  char l2x_ver[OV_FW_INFO_46020_TEXT];   /* 196 */
  char l2u_ver[OV_FW_INFO_46020_TEXT];   /* 212 */
  uint8_t reserved_228[288];             /* 228 */
  char fcoe_boot_ver[OV_FW_INFO_46020_TEXT]; /* 516 */
  uint8_t reserved_532[52];              /* 532 */
  char uba_ver[32];                      /* 584: boot agent */
  char fcode_ver[OV_FW_INFO_46020_TEXT]; /* 616 */
  char efi_x86_ver[OV_FW_INFO_46020_TEXT]; /* 632 */
  char efi_ipf_ver[OV_FW_INFO_46020_TEXT]; /* 648 */
  char efi_ebc_ver[OV_FW_INFO_46020_TEXT]; /* 664 */
  char efi_x64_ver[OV_FW_INFO_46020_TEXT]; /* 680 */
  uint8_t reserved_696[68];              /* 696 */
  char kcf_ver[OV_FW_INFO_46020_TEXT];   /* 764: configuration utility */
  uint8_t reserved_780[20];              /* 780 */
  uint32_t mbi_version;                  /* 800: major << 24 | minor << 16 | sub-minor << 8 */
  uint8_t reserved_804[4];               /* 804 */
} OV_FW_INFO_46020;

#ifdef __cplusplus
static_assert(sizeof(OV_FW_INFO_46020) == 808, "record size");
static_assert(offsetof(OV_FW_INFO_46020, mfw_ver) == 4, "layout");
static_assert(offsetof(OV_FW_INFO_46020, iscsi_boot_ver) == 84, "layout");
static_assert(offsetof(OV_FW_INFO_46020, l2t_ver) == 164, "layout");
static_assert(offsetof(OV_FW_INFO_46020, l2u_ver) == 212, "layout");
static_assert(offsetof(OV_FW_INFO_46020, fcoe_boot_ver) == 516, "layout");
static_assert(offsetof(OV_FW_INFO_46020, uba_ver) == 584, "layout");
static_assert(offsetof(OV_FW_INFO_46020, fcode_ver) == 616, "layout");
static_assert(offsetof(OV_FW_INFO_46020, efi_x86_ver) == 632, "layout");
static_assert(offsetof(OV_FW_INFO_46020, efi_x64_ver) == 680, "layout");
static_assert(offsetof(OV_FW_INFO_46020, kcf_ver) == 764, "layout");
static_assert(offsetof(OV_FW_INFO_46020, mbi_version) == 800, "layout");
#endif
