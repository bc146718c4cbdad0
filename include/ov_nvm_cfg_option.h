/* Rows of the nvm-cfg option calls of the management API (family 483XX).
 * Caller-owned and filled in place; the byte offsets bind. */
#ifndef OV_NVM_CFG_OPTION_H
#define OV_NVM_CFG_OPTION_H

#include <stddef.h>
#include <stdint.h>

/* Length row of OVmapiGetNvmCFGOptionsLength (72 bytes). */
typedef struct _OV_NVM_CFG_OPTION_LEN {
  uint32_t version;   /* 1 */
  uint32_t option_id;
  uint32_t length;    /* out: value length in bytes, 0 when unknown */
  uint8_t reserved[60];
} OV_NVM_CFG_OPTION_LEN;

/* Value row of OVmapiGetNvmCFGOptions and OVmapiSetNvmCFGOptions (208 bytes). */
enum { OV_NVM_CFG_VALUE_SIZE = 128 };
typedef struct _OV_NVM_CFG_OPTION {
  uint32_t version;   /* 1 */
  uint32_t option_id;
  uint32_t length;    /* in for writes, out for reads */
  uint32_t entity;    /* port or function index */
  uint8_t value[OV_NVM_CFG_VALUE_SIZE];
  uint8_t default_cfg; /* 1 in the single row of a write: factory restore */
  uint8_t reserved[63];
} OV_NVM_CFG_OPTION;

#ifdef __cplusplus
static_assert(sizeof(OV_NVM_CFG_OPTION_LEN) == 72, "length row");
static_assert(offsetof(OV_NVM_CFG_OPTION_LEN, length) == 8, "length row");
static_assert(sizeof(OV_NVM_CFG_OPTION) == 208, "value row");
static_assert(offsetof(OV_NVM_CFG_OPTION, entity) == 12, "value row");
static_assert(offsetof(OV_NVM_CFG_OPTION, value) == 16, "value row");
static_assert(offsetof(OV_NVM_CFG_OPTION, default_cfg) == 144, "value row");
#endif

#endif
