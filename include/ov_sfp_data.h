/* The version-1 transceiver record of family 483XX: the module's EEPROM
 * pages as the back-end read them (page A2h only when the module announces
 * diagnostics; page 00h in page_a0 for a QSFP-family module). The caller
 * zeroes it and sets the version to 1. 544 bytes. */
#ifndef OV_SFP_DATA_H
#define OV_SFP_DATA_H

#include <stddef.h>
#include <stdint.h>

typedef struct _OV_SFP_DATA {
  uint32_t version;       /* 1 */
  uint8_t page_a0[256];   /* identifier at byte 0 */
  uint8_t page_a2[256];   /* diagnostics */
  uint8_t reserved[28];   /* not read by the decoders */
} OV_SFP_DATA;

#ifdef __cplusplus
static_assert(offsetof(OV_SFP_DATA, version) == 0, "transceiver record");
static_assert(offsetof(OV_SFP_DATA, page_a0) == 4, "transceiver record");
static_assert(offsetof(OV_SFP_DATA, page_a2) == 260, "transceiver record");
static_assert(offsetof(OV_SFP_DATA, reserved) == 516, "transceiver record");
static_assert(sizeof(OV_SFP_DATA) == 544, "transceiver record");
#endif

#endif
