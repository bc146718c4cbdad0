// Firmware-information records of family 483XX (shared with separately
// built callers; the byte offsets bind): the versioned 6104-byte record, the
// older fixed 5260-byte one, and the VPD block both carry.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define OV_FW_INFO_483XX_TEXT 128
#define OV_FW_INFO_483XX_SHORT 16
#define OV_VPD_483XX_TAGS 20
#define OV_VPD_483XX_DATA 251

// One VPD keyword: two characters and a NUL, the data length as stored, the data.
typedef struct _OV_VPD_TAG_483XX {
  char tag[3];
  uint8_t length;
  char data[OV_VPD_483XX_DATA];
} OV_VPD_TAG_483XX;

typedef struct _OV_VPD_INFO_483XX {
  char product_name[82];                    /* ID string, at most 80 characters */
  int16_t id_len;                           /* ID-string length as stored */
  uint32_t no_tags;                         /* filled entries, the final ID-string entry included */
  uint8_t reserved0[2];
  OV_VPD_TAG_483XX tags[OV_VPD_483XX_TAGS]; /* keyword entries, then "P#" with the ID string */
  uint8_t reserved1[2];
} OV_VPD_INFO_483XX;

typedef struct _OV_FW_INFO_483XX_EX {
  uint32_t version;                         /* 0x0: structure version (1 to 6), set by the caller */
  char mfw_ver[OV_FW_INFO_483XX_TEXT];      /* 0x4 */
  char uba_ver[OV_FW_INFO_483XX_TEXT];      /* 0x84: boot-agent items joined by ';' */
  OV_VPD_INFO_483XX vpd;                    /* 0x104 */
  char kcf_ver[OV_FW_INFO_483XX_TEXT];      /* 0x154C */
  char mbi_ver[OV_FW_INFO_483XX_TEXT];      /* 0x15CC: "%d.%d.%d" */
  char ext_phy_fw_ver[OV_FW_INFO_483XX_TEXT]; /* 0x164C: "%d.%d.%d\n"; version 2 and up */
  uint32_t active_bundle;                   /* 0x16CC: version 3 and up */
  char init_hw[OV_FW_INFO_483XX_TEXT];      /* 0x16D0 */
  uint32_t mfg_kit;                         /* 0x1750: version 6 */
  uint32_t mfg_time;                        /* 0x1754: version 6 */
  char pldm_ver[OV_FW_INFO_483XX_TEXT];     /* 0x1758: version 6, not on FinchP */
} OV_FW_INFO_483XX_EX;

// The older record: the caller zero-fills it; every text is cut to its field.
struct _OV_FW_INFO_483XX {
  uint32_t version;                         /* 0x0: 1 */
  char mfw_ver[OV_FW_INFO_483XX_SHORT];     /* 0x4 */
  char uba_ver[OV_FW_INFO_483XX_SHORT];     /* 0x14 */
  OV_VPD_INFO_483XX vpd;                    /* 0x24 */
  char kcf_ver[OV_FW_INFO_483XX_SHORT];     /* 0x146C */
  char mbi_ver[OV_FW_INFO_483XX_SHORT];     /* 0x147C */
};

#ifdef __cplusplus
static_assert(sizeof(OV_VPD_TAG_483XX) == 255, "VPD entry size");
static_assert(sizeof(OV_VPD_INFO_483XX) == 5192, "VPD block size");
static_assert(offsetof(OV_VPD_INFO_483XX, id_len) == 82, "layout");
static_assert(offsetof(OV_VPD_INFO_483XX, no_tags) == 84, "layout");
static_assert(offsetof(OV_VPD_INFO_483XX, tags) == 90, "layout");
static_assert(sizeof(OV_FW_INFO_483XX_EX) == 6104, "record size");
static_assert(offsetof(OV_FW_INFO_483XX_EX, uba_ver) == 0x84, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, vpd) == 0x104, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, kcf_ver) == 0x154C, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, mbi_ver) == 0x15CC, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, ext_phy_fw_ver) == 0x164C, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, active_bundle) == 0x16CC, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, init_hw) == 0x16D0, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, mfg_kit) == 0x1750, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, mfg_time) == 0x1754, "layout");
static_assert(offsetof(OV_FW_INFO_483XX_EX, pldm_ver) == 0x1758, "layout");
static_assert(sizeof(_OV_FW_INFO_483XX) == 5260, "record size");
static_assert(offsetof(_OV_FW_INFO_483XX, vpd) == 0x24, "layout");
static_assert(offsetof(_OV_FW_INFO_483XX, kcf_ver) == 0x146C, "layout");
static_assert(offsetof(_OV_FW_INFO_483XX, mbi_ver) == 0x147C, "layout");
#endif
