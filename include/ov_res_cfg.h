/* Resource configuration record of the management API
 * (OVmapiGetResourceConfig, OVmapiSetResourceConfig), version 3; every
 * field a u32. Family 46020 fills only the last three words. */
#ifndef OV_RES_CFG_H
#define OV_RES_CFG_H

#include <stdint.h>

typedef struct _OV_RES_CFG {
  uint32_t version;
  uint32_t reserved[29];
  uint32_t prevent_fcoe;   /* out */
  uint32_t prevent_iscsi;  /* out */
  uint32_t resource_mode;  /* 0 to 3 */
} OV_RES_CFG;

#ifdef __cplusplus
#include <cstddef>
static_assert(offsetof(_OV_RES_CFG, prevent_fcoe) == 120, "resource record");
static_assert(sizeof(_OV_RES_CFG) == 132, "resource record");
#endif

#endif
