// Diagnostic values: unit conversion of the raw A2h words and the module's
// calibration constants.
#include "settings/sfp_diag.h"

#include <cfloat>
#include <cstring>

#include "settings/sfp_catalogue.h"

namespace sfp {

namespace {

// Five numbers per quantity: measured, high alarm, high warning, low
// warning, low alarm.
float valueArray[25];
float slopeArray[4];
float offsetArray[4];
float rxPowerArray[5];  // element k: the coefficient of degree k

constexpr uint32_t kA2 = 256;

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

float temperature(uint16_t word) { return static_cast<float>(static_cast<int16_t>(word)) / 256.0f; }

void word_text(uint16_t word, char* text) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) text[i] = kDigits[(word >> (12 - 4 * i)) & 15];
  text[4] = '\0';
}

float convert(int quantity, uint16_t word) {
  char text[8];
  word_text(word, text);
  switch (quantity) {
    case kTemperature: return temperature(word);
    case kVoltage: return VoltageCalc(text);
    case kBias: return TxBiasCalc(text);
    default: return TxRxPowerCalc(text);
  }
}

}  // namespace

float VoltageCalc(const char* text) {
  float v = static_cast<float>(hexToDec(text));
  v = v * 100.0f;
  return v * 0.000001f;
}

float TxBiasCalc(const char* text) {
  float v = static_cast<float>(hexToDec(text));
  v = v * 2.0f;
  return v * 0.001f;
}

float TxRxPowerCalc(const char* text) {
  float v = static_cast<float>(hexToDec(text));
  v = v * 0.1f;
  return v * 0.001f;
}

// The two bytes read as the decimal text "<first>.<second>": 1 and 128
// give 1.128.
float buildSlope(uint16_t word) {
  const unsigned whole = word >> 8, part = word & 0xFF;
  double scale = part >= 100 ? 1000.0 : part >= 10 ? 100.0 : 10.0;
  return static_cast<float>(whole + part / scale);
}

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
  for (int q = 0; q < 5; ++q) {
    const uint16_t measured = static_cast<uint16_t>(
        getDataValue(image, length, kMeasuredLabels[q][0]) * 256u +
        getDataValue(image, length, kMeasuredLabels[q][1]));
    uint16_t t[4];
    for (int k = 0; k < 4; ++k)
      t[k] = static_cast<uint16_t>(rendered(image, length, kWord, kThresholds[q][k]));
    float* v = valueArray + 5 * q;
    v[0] = convert(q + 1, measured);
    v[1] = convert(q + 1, t[0]);  // high alarm
    v[2] = convert(q + 1, t[2]);  // high warning
    v[3] = convert(q + 1, t[3]);  // low warning
    v[4] = convert(q + 1, t[1]);  // low alarm
  }
  for (int q = 0; q < 4; ++q) {
    slopeArray[q] = buildSlope(static_cast<uint16_t>(rendered(image, length, kWord, kSlope[q])));
    offsetArray[q] = static_cast<float>(
        static_cast<int16_t>(rendered(image, length, kWord, kOffset[q])));
  }
  for (int k = 0; k < 5; ++k)
    rxPowerArray[4 - k] = buildFloat(rendered(image, length, kFloat, kRxCoefficients[k]));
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
  const float p = valueArray[5 * (quantity - 1) + index];
  if (quantity != kRxPower) {
    const float slope = slopeArray[quantity - 1];
    if (slope == 0.0f) return p;
    const float scaled = slope * p;
    return offsetArray[quantity - 1] + scaled;
  }
  bool calibrated = false;
  for (float c : rxPowerArray) calibrated = calibrated || c != 0.0f;
  if (!calibrated) return p;
  const float p2 = p * p, p3 = p2 * p, p4 = p3 * p;
  float sum = rxPowerArray[4] * p4;
  sum = sum + rxPowerArray[3] * p3;
  sum = sum + rxPowerArray[2] * p2;
  sum = sum + rxPowerArray[1] * p;
  return sum + rxPowerArray[0];
}

}  // namespace sfp
