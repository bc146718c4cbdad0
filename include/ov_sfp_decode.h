/* The exported transceiver decoders: the host report's transceiver texts
 * and lane words from a transceiver record, the QSFP per-lane monitor
 * bytes of an EEPROM image, and the field-by-field report of an image.
 * An EEPROM image is 512 bytes: page A0h then page A2h for the SFP family,
 * page 00h in its first 256 bytes for the QSFP family. */
#ifndef OV_SFP_DECODE_H
#define OV_SFP_DECODE_H

#include <stdint.h>

#include "orvn/export.h"
#include "ov_sfp_data.h"

/* media: 6 texts of 256 bytes (type, vendor, part number, serial number,
 * revision, date code); diagnostics: 5 quantities x 6 texts of 256 bytes
 * (value, unused, high alarm, high warning, low alarm, low warning);
 * lanes: 8 words. The caller clears all three. Always 1. */
ORVN_C_EXPORT int GetSFPDataJSON(char (*media)[256], char (*diagnostics)[256], uint32_t* lanes,
                                 struct _OV_SFP_DATA record);
/* One EEPROM byte per element: 8 received-power bytes (image 34-41) and 16
 * bias and transmitted-power bytes (image 42-57), each where the module
 * declares the measurement. */
ORVN_C_EXPORT void GetQSFPDiagMonitoringData(const uint8_t* image, uint32_t length,
                                             uint16_t* rx_lanes, uint16_t* tx_lanes);
/* Composes one report line per catalogue field; the lines are discarded. */
ORVN_C_EXPORT void PrintSFPInternal(const uint8_t* image, uint32_t length);

#endif
