// Diagnostic values: the raw A2h words in engineering units, an externally
// calibrated module's constants over the raw counts, and the table kept
// across a QSFP image.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "settings/sfp_diag.h"
#include "tests/support/sfp_builder.h"

namespace {

using namespace sfp;
using testsupport::SfpPages;

// Writes a word high byte first: 0x1980 lands as 0x19 at `at` and 0x80 after it. Both bytes must
// lie inside the image.
void be16(std::vector<uint8_t>& img, uint32_t at, uint16_t v) {
  img[at] = uint8_t(v >> 8);
  img[at + 1] = uint8_t(v);
}
void be32(std::vector<uint8_t>& img, uint32_t at, float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  be16(img, at, uint16_t(bits >> 16));
  be16(img, at + 2, uint16_t(bits));
}

// A 512-byte image: the A0h page, then the A2h page. Byte 0 holds the SFP identifier 0x03; byte 92
// stays 0, so bit 0x10 is clear and readings count as internally calibrated.
std::vector<uint8_t> sfp_image() {
  std::vector<uint8_t> img(512, 0);
  img[0] = 0x03;
  return img;
}

constexpr uint32_t A2 = 256;

// The rows also fix each word's sign. Temperature is signed, so 0xFF80 is -128 / 256 = -0.5 C.
// Voltage and power are unsigned: 36000 x 100 uV = 3.6 V and 0xFFFF x 0.1 uW = 6.5535 mW, counts
// that a signed word could not hold.
TEST(SfpDiag, RawWordsInEngineeringUnits) {
  const struct {
    uint32_t offset;  // A2h
    uint16_t raw;
    int row, quantity;
    float expected;
  } cases[] = {
      {96, 0x1980, kMeasured, kTemperature, 25.5f},
      {96, 0xFF80, kMeasured, kTemperature, -0.5f},
      {0, 0x4B00, kHighAlarm, kTemperature, 75.0f},
      {2, 0xFB00, kLowAlarm, kTemperature, -5.0f},
      {4, 0x4600, kHighWarning, kTemperature, 70.0f},
      {6, 0x8000, kLowWarning, kTemperature, -128.0f},
      {98, 0x80E8, kMeasured, kVoltage, 3.2999999523f},
      {8, 36000, kHighAlarm, kVoltage, 3.6f},
      {100, 0x1F40, kMeasured, kBias, 16.0f},
      {22, 1500, kLowWarning, kBias, 3.0f},
      {102, 0x2710, kMeasured, kTxPower, 1.0f},
      {104, 0x2710, kMeasured, kRxPower, 1.0f},
      {34, 100, kLowAlarm, kRxPower, 0.01f},
      {104, 0xFFFF, kMeasured, kRxPower, 6.5535f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto img = sfp_image();
    be16(img, A2 + c.offset, c.raw);
    // The results go into a shared table that getValueAt reads, so this call has to come before
    // the reads, and its values stay in force after the test.
    CalculateDMIData(img.data(), 512);
    EXPECT_FLOAT_EQ(getValueAt(c.row, c.quantity), c.expected);
  }
  auto img = sfp_image();
  be16(img, A2 + 98, 0x80E8);
  CalculateDMIData(img.data(), 512);
  // 33000 counts must give the very float 3.3f. EXPECT_FLOAT_EQ would also accept a neighbour up
  // to four steps away.
  EXPECT_EQ(getValueAt(kMeasured, kVoltage), 3.3f) << "single precision, exactly";
}

// The high byte is the whole part and the low byte counts 256ths: 0x0105 is 1 + 5/256 =
// 1.01953125. 0xFFFF gives 255.99609375 and not -1/256, since a slope has no sign.
TEST(SfpDiag, SlopeIsUnsignedEightDotEightFixedPoint) {
  const struct {
    uint16_t word;
    float value;
  } cases[] = {{0x0100, 1.0f},          {0x0180, 1.5f},  {0x0000, 0.0f},
               {0x0105, 1.01953125f},   {0x00C0, 0.75f}, {0x00FF, 0.99609375f},
               {0xFFFF, 255.99609375f}, {0x0280, 2.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(buildSlope(c.word), c.value);
  }
}

// A page with readings, thresholds and calibration constants that are not
// identities: slopes 1.5, 1.0625, 2.0, 0.75; offsets 256 (1 C), -500
// (-50 mV), 100 (0.2 mA), 0; Rx_PWR(0) = 10, Rx_PWR(1) = 1.25,
// Rx_PWR(2) = 1e-5, Rx_PWR(3) = Rx_PWR(4) = 0.
std::vector<uint8_t> page_with_constants(uint8_t diag_type) {
  auto img = sfp_image();
  img[92] = diag_type;
  be16(img, A2 + 96, 0x1980);   // 6528: 25.5 C raw
  be16(img, A2 + 0, 0x4B00);    // high alarm 19200: 75 C raw
  be16(img, A2 + 98, 30000);    // 3.0 V raw
  be16(img, A2 + 100, 4000);    // 8 mA raw
  be16(img, A2 + 102, 5000);    // 0.5 mW raw
  be16(img, A2 + 104, 4000);    // 0.4 mW raw
  be16(img, A2 + 32, 10000);    // Rx high alarm 1.0 mW raw
  // Slopes and offsets alternate from A2h 76 to 90 for bias, Tx power, temperature and voltage.
  // Slopes are 8.8 fixed point (0x0110 = 1 + 16/256 = 1.0625); offsets are signed counts (0xFE0C =
  // 65036 - 65536 = -500).
  be16(img, A2 + 84, 0x0180);
  be16(img, A2 + 86, 0x0100);
  be16(img, A2 + 88, 0x0110);
  be16(img, A2 + 90, 0xFE0C);
  be16(img, A2 + 76, 0x0200);
  be16(img, A2 + 78, 0x0064);
  be16(img, A2 + 80, 0x00C0);
  be16(img, A2 + 82, 0x0000);
  // The floats are stored highest degree first: Rx_PWR(0) sits at 72 and each higher degree four
  // bytes lower, so 60 and 56 stay 0.
  be32(img, A2 + 72, 10.0f);
  be32(img, A2 + 68, 1.25f);
  be32(img, A2 + 64, 1e-5f);
  return img;
}

// The constants work on counts, before the unit scale. A temperature offset of 256 counts
// therefore adds 1 C, and it is not multiplied by the slope.
TEST(SfpDiag, ExternalConstantsApplyToTheRawCountsOnlyWhenTheModuleSaysSo) {
  const struct {
    int row, quantity;
    float internal, external;
  } cases[] = {
      // (1.5 x 6528 + 256) / 256
      {kMeasured, kTemperature, 25.5f, 39.25f},
      // (1.5 x 19200 + 256) / 256: thresholds take the same constants
      {kHighAlarm, kTemperature, 75.0f, 113.5f},
      // (1.0625 x 30000 - 500) x 100 uV
      {kMeasured, kVoltage, 3.0f, 3.1375f},
      // (2 x 4000 + 100) x 2 uA
      {kMeasured, kBias, 8.0f, 16.2f},
      // 0.75 x 5000 x 0.1 uW
      {kMeasured, kTxPower, 0.5f, 0.375f},
      // (10 + 1.25 x 4000 + 1e-5 x 4000^2) x 0.1 uW
      {kMeasured, kRxPower, 0.4f, 0.517f},
      // (10 + 1.25 x 10000 + 1e-5 x 10000^2) x 0.1 uW
      {kHighAlarm, kRxPower, 1.0f, 1.351f},
  };
  // Two types without bit 0x10 and two with it. 0x00 and 0x10 also lack bit 0x40, yet give the
  // same values as 0x68 and 0x58.
  for (uint8_t diag_type : {uint8_t{0x68}, uint8_t{0x00}, uint8_t{0x58}, uint8_t{0x10}}) {
    const bool external = (diag_type & 0x10) != 0;
    SCOPED_TRACE(int(diag_type));
    auto img = page_with_constants(diag_type);
    CalculateDMIData(img.data(), 512);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.quantity);
      EXPECT_FLOAT_EQ(getValueAt(c.row, c.quantity), external ? c.external : c.internal);
    }
  }
}

// Flagged externally calibrated but with every constant 0: the page reads
// as an uncalibrated one. A slope of 0 leaves its quantity's offset unused.
TEST(SfpDiag, ZeroConstantsOfAnExternallyCalibratedModuleLeaveTheReadings) {
  const struct {
    const char* what;
    uint32_t offset_field;  // A2h offset of an offset word set non-zero, or 0
  } pages[] = {{"all constants 0", 0},
               {"temperature slope 0 with an offset", 86},
               {"voltage slope 0 with an offset", 90},
               {"bias slope 0 with an offset", 78},
               {"Tx power slope 0 with an offset", 82}};
  const struct {
    int row, quantity;
    float expected;
  } readings[] = {
      {kMeasured, kTemperature, 25.5f}, {kHighAlarm, kTemperature, 75.0f},
      {kMeasured, kVoltage, 3.3f},      {kMeasured, kBias, 8.0f},
      {kMeasured, kTxPower, 0.5f},      {kMeasured, kRxPower, 0.5f},
      {kHighAlarm, kRxPower, 2.0f},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.what);
    for (uint8_t diag_type : {uint8_t{0x58}, uint8_t{0x48}}) {
      SCOPED_TRACE(int(diag_type));
      auto img = sfp_image();
      img[92] = diag_type;
      be16(img, A2 + 96, 0x1980);  // 25.5 C
      be16(img, A2 + 0, 0x4B00);   // high alarm 75 C
      be16(img, A2 + 98, 33000);   // 3.3 V
      be16(img, A2 + 100, 4000);   // 8 mA
      be16(img, A2 + 102, 5000);   // 0.5 mW
      be16(img, A2 + 104, 5000);   // 0.5 mW
      be16(img, A2 + 32, 20000);   // Rx high alarm 2.0 mW
      // The offset must be dropped along with its slope. Added to the temperature count it would
      // give (6528 + 2560) / 256 = 35.5 C with the slope taken as 1, or 2560 / 256 = 10 C with the
      // slope of 0.
      if (page.offset_field) be16(img, A2 + page.offset_field, 0x0A00);  // 2560 counts
      CalculateDMIData(img.data(), 512);
      for (const auto& r : readings) {
        SCOPED_TRACE(r.quantity);
        EXPECT_FLOAT_EQ(getValueAt(r.row, r.quantity), r.expected);
      }
    }
  }
}

TEST(SfpDiag, ReceivedPowerPolynomialOverTheRawCount) {
  // The raw reading is used when all five coefficients are 0. A constant term alone is enough for
  // the polynomial: 100 x 0.1 uW = 0.01 mW at both counts. In the last row the sums are 5437.5 and
  // 40500 counts, or 0.54375 and 4.05 mW.
  const struct {
    const char* what;
    float rx[5];  // Rx_PWR(0) .. Rx_PWR(4)
    float expected_p, expected_alarm;  // raw counts 5000 and 20000
  } cases[] = {
      {"Rx_PWR(1) = 1: the raw reading", {0, 1, 0, 0, 0}, 0.5f, 2.0f},
      {"all zero: the raw reading", {0, 0, 0, 0, 0}, 0.5f, 2.0f},
      {"constant term only", {100, 0, 0, 0, 0}, 0.01f, 0.01f},
      {"P + P^2 / 10^4", {0, 1, 1e-4f, 0, 0}, 0.75f, 6.0f},
      {"every degree", {2500, 0.5f, 1e-5f, 1e-9f, 1e-13f},
       (2500 + 2500 + 250 + 125 + 62.5f) * 1e-4f, (2500 + 10000 + 4000 + 8000 + 16000) * 1e-4f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto img = sfp_image();
    img[92] = 0x58;
    be16(img, A2 + 104, 5000);
    be16(img, A2 + 32, 20000);
    for (int k = 0; k < 5; ++k) be32(img, A2 + 72 - 4 * k, c.rx[k]);
    CalculateDMIData(img.data(), 512);
    // The coefficients are rounded singles multiplied by powers up to 20000^4 = 1.6e17, so a
    // margin is allowed: a tenth of a count here, one count for the alarm.
    EXPECT_NEAR(getValueAt(kMeasured, kRxPower), c.expected_p, 1e-5);
    EXPECT_NEAR(getValueAt(kHighAlarm, kRxPower), c.expected_alarm, 1e-4);
  }
}

// Infinities and NaNs have no finite value and become FLT_MAX with the sign of the sign bit:
// 0xFF800001 gives -FLT_MAX. 0x00000001 and 0x007FFFFF are the smallest and largest subnormals.
TEST(SfpDiag, CoefficientBitsDecodeAsSingles) {
  const struct {
    uint32_t bits;
    float value;
  } cases[] = {{0x3F800000, 1.0f},     {0xBF800000, -1.0f},    {0x00000001, 1.4e-45f},
               {0x00000000, 0.0f},     {0x7F7FFFFF, FLT_MAX},  {0x7F800000, FLT_MAX},
               {0xFF800001, -FLT_MAX}, {0x7FC00000, FLT_MAX},  {0x40490FDB, 3.14159274f},
               {0x00800000, FLT_MIN},  {0x007FFFFF, 1.1754942e-38f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(int_bits_to_float(c.bits), c.value);
  }
  // Every finite pattern decodes to the single with those bits.
  for (uint64_t b = 0; b < 0x100000000ull; b += 65521) {
    // The counter b has 64 bits because a 32-bit one would wrap before reaching the end. The odd
    // step varies the high and low halves alike.
    const uint32_t bits = uint32_t(b);
    if (((bits >> 23) & 0xFF) == 0xFF) continue;
    float want;
    memcpy(&want, &bits, 4);
    const float got = int_bits_to_float(bits);
    uint32_t got_bits;
    memcpy(&got_bits, &got, 4);
    ASSERT_EQ(got_bits, bits);
  }
  EXPECT_DOUBLE_EQ(power(-149, 2.0), std::ldexp(1.0, -149));
  EXPECT_DOUBLE_EQ(power(10, 2.0), 1024.0);
  EXPECT_DOUBLE_EQ(power(0, 2.0), 1.0);
}

TEST(SfpDiag, AQsfpImageKeepsThePreviousValues) {
  CalculateDMIData(testsupport::Sfp10gSrWithDdm().image().data(), 512);
  // A fatal check: had the SFP image not filled the table, the comparisons after the QSFP image
  // would prove nothing.
  ASSERT_FLOAT_EQ(getValueAt(kMeasured, kTemperature), 25.5f);
  auto q = testsupport::Qsfp28_100gSr4().image();
  CalculateDMIData(q.data(), 512);
  EXPECT_FLOAT_EQ(getValueAt(kMeasured, kTemperature), 25.5f);
  EXPECT_FLOAT_EQ(getValueAt(kMeasured, kVoltage), 3.3f);
  for (uint8_t id : {0x0C, 0x0D, 0x12}) {
    q[0] = id;
    CalculateDMIData(q.data(), 512);
    EXPECT_FLOAT_EQ(getValueAt(kMeasured, kTemperature), 25.5f);
  }
}

TEST(SfpDiag, FieldsBeyondTheLengthReadZero) {
  // The pages hold real diagnostics, but a length of 256 ends before A2h. Unlike a QSFP image, a
  // short SFP image does not keep the previous values.
  CalculateDMIData(testsupport::Sfp10gSrWithDdm().image().data(), 256);
  for (int q = kTemperature; q <= kRxPower; ++q)
    for (int row : {kMeasured, kHighAlarm, kHighWarning, kLowWarning, kLowAlarm})
      EXPECT_EQ(getValueAt(row, q), 0.0f) << row << " " << q;
}

TEST(SfpDiag, RowsAndQuantitiesOutsideTheTable) {
  // Filled first, so that a zero below comes from the row and quantity asked for and not from an
  // empty table.
  CalculateDMIData(testsupport::Sfp10gSrWithDdm().image().data(), 512);
  EXPECT_EQ(getValueAt(0, 6), 0.0f);
  EXPECT_EQ(getValueAt(2, 0), 0.0f);
  EXPECT_EQ(getValueAt(1, 1), 0.0f);
  EXPECT_EQ(getValueAt(6, 1), 0.0f);
  EXPECT_EQ(getValueAt(-1, 1), 0.0f);
}

}  // namespace
