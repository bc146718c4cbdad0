/* The transceiver decode record of family 483XX: the module's EEPROM pages
 * as the back-end read them (page A2 only when the module announces
 * diagnostics). The caller zeroes it and sets the version to 1. */
#ifndef OV_SFP_DATA_H
#define OV_SFP_DATA_H

#include <stddef.h>
#include <stdint.h>

typedef struct _OV_SFP_DATA {
  uint32_t version;       /* 1 */
  uint8_t page_a0[256];   /* identifier at byte 0 */
  uint8_t page_a2[256];   /* diagnostics */
} OV_SFP_DATA;

#ifdef __cplusplus
static_assert(offsetof(OV_SFP_DATA, page_a0) == 4, "decode record");
static_assert(offsetof(OV_SFP_DATA, page_a2) == 260, "decode record");
static_assert(sizeof(OV_SFP_DATA) == 516, "decode record");
#endif

#endif
