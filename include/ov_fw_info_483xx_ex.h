// Versioned firmware-information record of family 483XX (6104 bytes,
// shared with separately built callers; the byte offsets bind).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define OV_FW_INFO_483XX_TEXT 128

typedef struct _OV_FW_INFO_483XX_EX {
  uint32_t version;                         /* 0x0: structure version, set by the caller */
  char mfw_ver[OV_FW_INFO_483XX_TEXT];      /* 0x4 */
  char uba_ver[OV_FW_INFO_483XX_TEXT];      /* 0x84: boot-agent items joined by ';' */
  uint8_t vpd[5192];                        /* 0x104: VPD block, owned by the back-end */
  char kcf_ver[OV_FW_INFO_483XX_TEXT];      /* 0x154C */
  char mbi_ver[OV_FW_INFO_483XX_TEXT];      /* 0x15CC: "%d.%d.%d" */
  char ext_phy_fw_ver[OV_FW_INFO_483XX_TEXT]; /* 0x164C */
  uint32_t active_bundle;                   /* 0x16CC */
  char init_hw[OV_FW_INFO_483XX_TEXT];      /* 0x16D0 */
  uint32_t mfg_kit;                         /* 0x1750 */
  uint32_t mfg_time;                        /* 0x1754 */
  char pldm_ver[OV_FW_INFO_483XX_TEXT];     /* 0x1758 */
} OV_FW_INFO_483XX_EX;

#ifdef __cplusplus
static_assert(sizeof(OV_FW_INFO_483XX_EX) == 6104, "record size");
static_assert(offsetof(OV_FW_INFO_483XX_EX, uba_ver) == 0x84, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, vpd) == 0x104, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, kcf_ver) == 0x154C, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, mbi_ver) == 0x15CC, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, active_bundle) == 0x16CC, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, init_hw) == 0x16D0, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, mfg_kit) == 0x1750, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, pldm_ver) == 0x1758, "layout");
#endif
