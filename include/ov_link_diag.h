/* Link diagnostics of a family 483XX port: the FEC mode and codeword
 * counters, and the link-data record. Both take the library's adapter
 * record and return 0 or a management-API status. */
#ifndef OV_LINK_DIAG_H
#define OV_LINK_DIAG_H

#include <stdint.h>

#include "orvn/export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _ADAPTER_INFO; /* the library's adapter record, opaque to callers */

/* FEC modes of get_fec_data. */
enum {
  OV_FEC_MODE_NONE = 0,
  OV_FEC_MODE_FIRECODE = 0x8000000,
  OV_FEC_MODE_RS = 0x10000000
};

/* Fields of the link-data record (23 u64 values), by index. Fields the
 * call does not fill keep what the caller put there. */
enum {
  OV_LINK_CHIP_CODE = 0,        /* lane layout code of the port mode, 0 unknown */
  OV_LINK_UP = 1,
  OV_LINK_MAC_FAULTS = 3,       /* 1 local, 2 remote, 3 both */
  OV_LINK_STATUS_BIT23 = 4,
  OV_LINK_SPEED = 5,            /* speed code, 0 with link down */
  OV_LINK_TRANSCEIVER = 6,      /* module type, 255 when not a known one */
  OV_LINK_PAUSE = 7,
  OV_LINK_AUTONEG = 9,
  OV_LINK_PARTNER_ABILITY = 10, /* all ones without autonegotiation */
  OV_LINK_PARTNER_PAUSE = 11,   /* all ones without autonegotiation */
  OV_LINK_LANE_VALUE0 = 12,     /* three per-lane PHY values */
  OV_LINK_LANE_VALUE1 = 13,
  OV_LINK_LANE_VALUE2 = 14,
  OV_LINK_PHY_STATUS = 15,      /* 1 when a scanned PHY status register is non-zero */
  OV_LINK_PORT_WORD536 = 16,
  OV_LINK_PORT_WORD532_HI = 17,
  OV_LINK_PORT_WORD532_LO = 18,
  OV_LINK_STATUS_WORD = 19,
  OV_LINK_LANE_VALUE3 = 22,     /* FinchP only */
  OV_LINK_FIELDS = 23
};

ORVN_EXPORT uint32_t get_fec_data(struct _ADAPTER_INFO* record, uint32_t* fec_mode,
                                  uint32_t* corrected, uint32_t* uncorrected);
/* data: OV_LINK_FIELDS values. */
ORVN_EXPORT uint32_t get_link_data(struct _ADAPTER_INFO* record, uint64_t* data);

#ifdef __cplusplus
}
#endif

#endif
