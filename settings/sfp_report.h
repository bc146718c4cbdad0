// Transceiver reports: the host report's media and diagnostic texts and
// lane words, and the discarded field-by-field report lines.
#pragma once

#include <cstdint>

#include "ov_sfp_decode.h"
#include "settings/sfp_catalogue.h"

namespace sfp {

constexpr int kMediaSlots = 6;
constexpr int kDiagSlots = 30;  // 5 quantities x 6
constexpr int kLaneWords = 8;

// Media texts, then (SFP family with digital diagnostics) the 25 values.
void GetSFPDMIInternal(const uint8_t* image, uint32_t length, int flag, char (*media)[256],
                       char (*diagnostics)[256]);
void PrintMediaInformationInternal(const uint8_t* image, uint32_t length, int flag,
                                   char (*media)[256]);
// The lane bytes of one bits row whose code table declares received or
// transmitter power measurement.
void GetBitTableData(const FieldRow* row, const uint8_t* image, uint32_t length,
                     uint16_t* rx_lanes, uint16_t* tx_lanes);
// The sink of the report lines: discards them.
void Output(void* context, const char* text);

}  // namespace sfp
