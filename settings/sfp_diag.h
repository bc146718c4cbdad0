// Digital diagnostic values of SFP-family modules: the five live
// measurements of page A2h with their four thresholds each, in engineering
// units; an externally calibrated module's constants are applied to the raw
// counts before the unit conversion.
#pragma once

#include <cstdint>

namespace sfp {

// Quantities 1 to 5.
enum DiagQuantity : int {
  kTemperature = 1,  // degrees Celsius
  kVoltage = 2,      // volts
  kBias = 3,         // milliamperes
  kTxPower = 4,      // milliwatts
  kRxPower = 5,      // milliwatts
};
// Rows of getValueAt.
enum DiagRow : int {
  kMeasured = 0,
  kHighAlarm = 2,
  kHighWarning = 3,
  kLowWarning = 4,
  kLowAlarm = 5,
};

// Fills the process-wide table from an image; a QSFP-family image leaves
// the previous values in place. Fields at or beyond length read as 0.
void CalculateDMIData(const uint8_t* image, uint32_t length);
// One number of the table; 0 for a row or
// quantity outside the ones above.
float getValueAt(int row, int quantity);

// Conversion steps.
float buildSlope(uint16_t word);
float int_bits_to_float(uint32_t bits);
float buildFloat(uint32_t bits);
double power(int exponent, double base);
float VoltageCalc(const char* text);
float TxBiasCalc(const char* text);
float TxRxPowerCalc(const char* text);

}  // namespace sfp
