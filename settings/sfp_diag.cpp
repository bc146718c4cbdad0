// Diagnostic values: the A2h words in engineering units; an externally
// calibrated module's constants are applied to the raw counts first.
#include "settings/sfp_diag.h"

#include <cfloat>
#include <cstring>

#include "settings/sfp_catalogue.h"

namespace sfp {

namespace {

// Five numbers per quantity: measured, high alarm, high warning, low
// warning, low alarm, calibration already applied.
float valueArray[25];

constexpr uint32_t kA2 = 256;
// Byte 92 of A0h: bit 4 says the A2h readings are raw counts that the
// module's constants turn into the units of an internally calibrated one.
constexpr uint32_t kDiagType = 92;
constexpr uint8_t kExternallyCalibrated = 0x10;

// Thresholds by quantity: high alarm, low alarm, high warning, low warning
// (A2h offsets).
constexpr uint16_t kThresholds[5][4] = {
    {0, 2, 4, 6}, {8, 10, 12, 14}, {16, 18, 20, 22}, {24, 26, 28, 30}, {32, 34, 36, 38}};
// Slope and offset fields of quantities 1 to 4.
constexpr uint16_t kSlope[4] = {84, 88, 76, 80};
constexpr uint16_t kOffset[4] = {86, 90, 78, 82};
// Rx_PWR(4) .. Rx_PWR(0).
constexpr uint16_t kRxCoefficients[5] = {56, 60, 64, 68, 72};
const char* const kMeasuredLabels[5][2] = {{"Temperature MSB", "Temperature LSB"},
                                           {"Vcc MSB", "Vcc LSB"},
                                           {"TX Bias MSB", "TX Bias LSB"},
                                           {"TX Power MSB", "TX Power LSB"},
                                           {"RX Power MSB", "RX Power LSB"}};

// The field at an A2h offset read back through its rendering (0 when it
// lies beyond length).
uint32_t rendered(const uint8_t* image, uint32_t length, uint8_t kind, uint16_t a2_offset) {
  char text[kTextSize] = {};
  GetFieldData(image, length, nullptr, kind, kA2 + a2_offset, text);
  return hexToDec(text);
}

// A count in the quantity's raw unit (1/256 degree, 100 uV, 2 uA, 0.1 uW)
// in degrees, volts, milliamperes or milliwatts.
float in_units(int quantity, float count) {
  switch (quantity) {
    case kTemperature: return count / 256.0f;
    case kVoltage: return count * 100.0f * 0.000001f;
    case kBias: return count * 2.0f * 0.001f;
    default: return count * 0.1f * 0.001f;
  }
}

// The word as a count: temperature is signed, the others unsigned.
float raw_count(int quantity, uint16_t word) {
  return quantity == kTemperature ? static_cast<float>(static_cast<int16_t>(word))
                                  : static_cast<float>(word);
}

// The constants of an externally calibrated module, applied to raw counts.
// Modules that set the flag but leave the constants at 0 exist: a slope of
// 0 leaves the count as it is (its offset too), and five zero Rx
// coefficients leave the raw power, so such a module reads uncalibrated.
struct Calibration {
  float slope[4];
  float offset[4];
  float rx[5];  // element k: Rx_PWR(k), the coefficient of degree k

  float count(int quantity, uint16_t word) const {
    if (quantity != kRxPower) {
      const float c = raw_count(quantity, word);
      if (slope[quantity - 1] == 0.0f) return c;
      return slope[quantity - 1] * c + offset[quantity - 1];
    }
    bool all_zero = true;
    for (float k : rx) all_zero = all_zero && k == 0.0f;
    if (all_zero) return static_cast<float>(word);
    const double p = word;
    double sum = rx[4];
    for (int k = 3; k >= 0; --k) sum = sum * p + rx[k];
    return static_cast<float>(sum);
  }
};

Calibration read_calibration(const uint8_t* image, uint32_t length) {
  Calibration c{};
  for (int q = 0; q < 4; ++q) {
    c.slope[q] = buildSlope(static_cast<uint16_t>(rendered(image, length, kWord, kSlope[q])));
    c.offset[q] = static_cast<float>(
        static_cast<int16_t>(rendered(image, length, kWord, kOffset[q])));
  }
  for (int k = 0; k < 5; ++k)
    c.rx[4 - k] = buildFloat(rendered(image, length, kFloat, kRxCoefficients[k]));
  return c;
}

}  // namespace

float VoltageCalc(const char* text) { return in_units(kVoltage, static_cast<float>(hexToDec(text))); }

float TxBiasCalc(const char* text) { return in_units(kBias, static_cast<float>(hexToDec(text))); }

float TxRxPowerCalc(const char* text) {
  return in_units(kTxPower, static_cast<float>(hexToDec(text)));
}

// Unsigned 8.8 fixed point: 01 80 is 1.5.
float buildSlope(uint16_t word) { return static_cast<float>(word) / 256.0f; }

double power(int exponent, double base) {
  bool invert = exponent < 0;
  unsigned e = invert ? 0u - static_cast<unsigned>(exponent) : static_cast<unsigned>(exponent);
  double result = 1.0, square = base;
  while (e) {
    if (e & 1) result *= square;
    square *= square;
    e >>= 1;
  }
  return invert ? 1.0 / result : result;
}

// IEEE-754 single from its bit pattern; an all-ones exponent gives the
// largest finite single, never infinity or NaN.
float int_bits_to_float(uint32_t bits) {
  const bool negative = (bits >> 31) != 0;
  const int e = static_cast<int>((bits >> 23) & 0xFF);
  const uint32_t f = bits & 0x7FFFFF;
  double magnitude;
  if (e == 255) {
    magnitude = FLT_MAX;
  } else if (e == 0) {
    magnitude = f * power(-149, 2.0);
  } else {
    magnitude = (f + 8388608.0) * power(e - 150, 2.0);
  }
  return static_cast<float>(negative ? -magnitude : magnitude);
}

float buildFloat(uint32_t bits) { return int_bits_to_float(bits); }

void CalculateDMIData(const uint8_t* image, uint32_t length) {
  if (!image || IsQsfpFamily(image, length)) return;
  const bool external = length > kDiagType && (image[kDiagType] & kExternallyCalibrated) != 0;
  const Calibration cal = external ? read_calibration(image, length) : Calibration{};
  for (int q = 0; q < 5; ++q) {
    const uint16_t measured = static_cast<uint16_t>(
        getDataValue(image, length, kMeasuredLabels[q][0]) * 256u +
        getDataValue(image, length, kMeasuredLabels[q][1]));
    uint16_t t[4];
    for (int k = 0; k < 4; ++k)
      t[k] = static_cast<uint16_t>(rendered(image, length, kWord, kThresholds[q][k]));
    const int quantity = q + 1;
    // Thresholds take the same constants as the reading, so both compare.
    auto value = [&](uint16_t word) {
      return in_units(quantity, external ? cal.count(quantity, word) : raw_count(quantity, word));
    };
    float* v = valueArray + 5 * q;
    v[0] = value(measured);
    v[1] = value(t[0]);  // high alarm
    v[2] = value(t[2]);  // high warning
    v[3] = value(t[3]);  // low warning
    v[4] = value(t[1]);  // low alarm
  }
}

float getValueAt(int row, int quantity) {
  int index;
  switch (row) {
    case kMeasured: index = 0; break;
    case kHighAlarm: index = 1; break;
    case kHighWarning: index = 2; break;
    case kLowWarning: index = 3; break;
    case kLowAlarm: index = 4; break;
    default: return 0.0f;
  }
  if (quantity < kTemperature || quantity > kRxPower) return 0.0f;
  return valueArray[5 * (quantity - 1) + index];
}

}  // namespace sfp
