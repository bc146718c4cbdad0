// Transceiver reports: the media texts, the 25 diagnostic texts and the
// lane words that GetSFPDataJSON makes of a 10G SFP+, a 25G SFP28 and a
// 100G QSFP28, against the values worked out by hand from their pages.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ov_sfp_decode.h"
#include "platform/platform.h"
#include "settings/sfp_report.h"
#include "sim/host.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/sfp_builder.h"

namespace {

using testsupport::SfpPages;

// Room for one decoded record: six media texts, 5 quantities x 6 diagnostic texts, and eight lane
// words, four received and then four transmitted.
struct Outputs {
  char media[6][256];
  char diag[30][256];
  uint32_t lanes[8];
  Outputs() { clear(0); }
  // Fills every byte alike: 0 makes each text empty, while 0x5A is a mark that betrays a write.
  void clear(int fill) {
    memset(media, fill, sizeof media);
    memset(diag, fill, sizeof diag);
    memset(lanes, fill, sizeof lanes);
  }
  std::vector<std::string> media_texts() const {
    std::vector<std::string> v;
    for (const auto& m : media) v.push_back(m);
    return v;
  }
};

// Starts from zeroed outputs, so a text the decoder does not fill stays empty and a lane word it
// does not fill stays 0.
Outputs decode(const SfpPages& p) {
  Outputs o;
  EXPECT_EQ(GetSFPDataJSON(o.media, o.diag, o.lanes, p.record()), 1);
  return o;
}

// Quantity q's six texts: value, unused, high alarm, high warning, low
// alarm, low warning, each "%f <unit>"; the numbers are the hand-worked
// ones up to single-precision rounding (the conversion runs in single
// precision, so 7500 x 2 uA prints as 15.000001 mA).
void expect_diag(const Outputs& o, int q, const char* unit, const std::vector<double>& values) {
  SCOPED_TRACE(q);
  // Maps positions in `values` to slots of the group of six, skipping the unused slot 1. Both
  // orders put low alarm before low warning.
  const int slot_of[5] = {0, 2, 3, 4, 5};
  EXPECT_EQ(o.diag[q * 6 + 1][0], '\0');
  for (int k = 0; k < 5; ++k) {
    const std::string text = o.diag[q * 6 + slot_of[k]];
    char* end = nullptr;
    const double v = strtod(text.c_str(), &end);
    EXPECT_NEAR(v, values[k], 2e-6) << text;
    EXPECT_EQ(std::string(end), std::string(" ") + unit) << text;
    const size_t point = text.find('.');
    // Has to hold before the subtraction below means anything. In "25.500000 C" the point is at 2
    // and the space at 9, so 7 is the point plus six decimals.
    ASSERT_NE(point, std::string::npos) << text;
    EXPECT_EQ(text.find(' ') - point, 7u) << "six decimals: " << text;
  }
}

TEST(SfpReport, AZeroRecordLeavesEveryOutputUntouched) {
  Outputs o;
  o.clear(0x5A);
  OV_SFP_DATA zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(GetSFPDataJSON(o.media, o.diag, o.lanes, zero), 1);
  Outputs want;
  want.clear(0x5A);
  // Whole objects can be compared because the struct has no padding: 36 x 256 chars end on a
  // multiple of 4, where the words begin. The return value is 1 even here, so it does not tell a
  // caller that the record was empty.
  EXPECT_EQ(memcmp(&o, &want, sizeof o), 0);
  // The version word alone does not count as data.
  zero.version = 1;
  EXPECT_EQ(GetSFPDataJSON(o.media, o.diag, o.lanes, zero), 1);
  EXPECT_EQ(memcmp(&o, &want, sizeof o), 0);
}

TEST(SfpReport, TenGigSfpPlusWithDiagnostics) {
  const Outputs o = decode(testsupport::Sfp10gSrWithDdm());
  // Texts keep the trailing spaces of their fixed-width fields, so the padding in the expected
  // strings matters: 16 characters in the second, 4 in the fifth.
  EXPECT_EQ(o.media_texts(),
            (std::vector<std::string>{"10G Base-SR ", "OPTIX           ", "SFP-10G-SR      ",
                                      "OPX10G0001      ", "A   ", "230401  "}));
  // SFF-8472: temperature 1/256 C signed, Vcc 100 uV, bias 2 uA, power 0.1 uW.
  EXPECT_STREQ(o.diag[0], "25.500000 C");
  expect_diag(o, 0, "C", {25.5, 75, 70, -5, 0});
  expect_diag(o, 1, "V", {3.3, 3.6, 3.5, 3.0, 3.1});
  expect_diag(o, 2, "mA", {8, 15, 12, 2, 3});
  expect_diag(o, 3, "mW", {0.5, 1.0, 0.7943, 0.1, 0.1259});
  expect_diag(o, 4, "mW", {0.4, 1.0, 0.7943, 0.01, 0.0158});
  for (uint32_t w : o.lanes) EXPECT_EQ(w, 0u) << "no SFP code table declares lane data";
}

TEST(SfpReport, TwentyFiveGigSfp28ExternallyCalibrated) {
  const Outputs o = decode(testsupport::Sfp28_25gSr());
  EXPECT_EQ(o.media_texts(), (std::vector<std::string>{"100GBASE-SR4 or 25GBASE-SR ",
                                                       "OPTIX           ", "SFP-25G-SR      ",
                                                       "OPX25G0002      ", "A   ", "230401  "}));
  expect_diag(o, 0, "C", {42.25, 80, 75, -10, -5});
  expect_diag(o, 1, "V", {3.2768, 3.63, 3.465, 2.97, 3.135});
  expect_diag(o, 2, "mA", {13.4, 12, 10, 1, 2});
  expect_diag(o, 3, "mW", {0.75, 2.5119, 1.9953, 0.1259, 0.1585});
  expect_diag(o, 4, "mW", {0.6, 2.5119, 1.9953, 0.0316, 0.0398});
}

TEST(SfpReport, HundredGigQsfp28FieldsAndLanes) {
  SfpPages p = testsupport::Qsfp28_100gSr4();
  Outputs o = decode(p);
  EXPECT_EQ(o.media_texts(), (std::vector<std::string>{"", "OPTIX           ", "QSFP-100G-SR4   ",
                                                       "OPX100G0003     ", "B0", "230401  "}));
  for (const auto& d : o.diag) EXPECT_EQ(d[0], '\0') << "a QSFP module gets no diagnostic texts";
  // SFF-8636 page 00h: Rx power 34-41, Tx bias 42-49, Tx power 50-57.
  const uint32_t want[8] = {0x1E780000, 0x1D4C0000, 0x21340000, 0x1B580000,
                            0x17702328, 0x0FA01F40, 0x13882134, 0x19642710};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(o.lanes[i], want[i]) << i;
  // Only what byte 220 declares is copied.
  const struct {
    uint8_t declared;
    bool rx, tx;
  } cases[] = {{0x00, false, false}, {0x08, true, false}, {0x04, false, true}, {0x30, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.declared));
    p.a0[220] = c.declared;
    o = decode(p);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(o.lanes[i], c.rx ? want[i] : 0u);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(o.lanes[i], c.tx ? want[i] : 0u);
  }
}

TEST(SfpReport, LanePacking) {
  SfpPages p = testsupport::Qsfp28_100gSr4();
  p.a0[34] = 0x12;  // lane 1 received power
  p.a0[35] = 0x34;
  p.a0[44] = 0x0F;  // lane 2 bias
  p.a0[45] = 0xA0;
  p.a0[52] = 0x13;  // lane 2 transmitted power
  p.a0[53] = 0x88;
  const Outputs o = decode(p);
  EXPECT_EQ(o.lanes[0], 0x12340000u);
  EXPECT_EQ(o.lanes[5], 0x0FA01388u);
  uint16_t rx[8] = {}, tx[16] = {};
  const auto img = p.image();
  // This call returns one page byte per 16-bit element, unpacked: rx[0..7] are bytes 34-41 and
  // tx[0..15] bytes 42-57, so tx[11] is byte 53.
  GetQSFPDiagMonitoringData(img.data(), 512, rx, tx);
  EXPECT_EQ(rx[0], 0x12);
  EXPECT_EQ(rx[1], 0x34);
  EXPECT_EQ(tx[2], 0x0F);
  EXPECT_EQ(tx[11], 0x88);
  // Cut before the lane bytes end: nothing is copied.
  uint16_t rx2[8] = {}, tx2[16] = {};
  // A length of 41 ends at byte 40, one short of the last received-power byte. The seven bytes
  // that are present must not be copied either.
  GetQSFPDiagMonitoringData(img.data(), 41, rx2, tx2);
  for (uint16_t v : rx2) EXPECT_EQ(v, 0);
}

TEST(SfpReport, SfpWithoutDiagnosticsGetsMediaOnly) {
  SfpPages p = testsupport::Sfp10gSrWithDdm();
  // Bit 0x40 is clear, so the texts stay empty although the A2h page still holds readings.
  // CalculateDMIData has no such condition.
  p.a0[92] = 0x28;  // no digital diagnostic monitoring
  const Outputs o = decode(p);
  EXPECT_EQ(std::string(o.media[1]), "OPTIX           ");
  for (const auto& d : o.diag) EXPECT_EQ(d[0], '\0');
  for (uint32_t w : o.lanes) EXPECT_EQ(w, 0u);
}

TEST(SfpReport, TransceiverTypeAndBlankVendor) {
  // Byte 3 wins over byte 36: 0x20 with 0x02 gives the 10G text. Codes without a text leave the
  // type empty, while a blank vendor is reported as "0".
  const struct {
    uint8_t byte3, byte36;
    const char* type;
  } cases[] = {{0x10, 0x00, "10G Base-SR "},
               {0x00, 0x02, "100GBASE-SR4 or 25GBASE-SR "},
               {0x20, 0x02, "10G Base-LR "},
               {0x00, 0x00, ""},
               {0x00, 0x30, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    SfpPages p = testsupport::Sfp10gSrWithDdm();
    p.a0[3] = c.byte3;
    p.a0[36] = c.byte36;
    p.text(false, 20, 16, "");
    const Outputs o = decode(p);
    EXPECT_EQ(std::string(o.media[0]), c.type);
    EXPECT_EQ(std::string(o.media[1]), "0");
  }
}

TEST(SfpReport, ReportLinesTouchNothing) {
  for (const SfpPages& p : {testsupport::Sfp10gSrWithDdm(), testsupport::Sfp28_25gSr(),
                            testsupport::Qsfp28_100gSr4()}) {
    auto img = p.image();
    const auto before = img;
    PrintSFPInternal(img.data(), 512);
    // 100 bytes end before A2h begins, and the null pointer below comes with a full length; both
    // calls have to return without harm to the image.
    PrintSFPInternal(img.data(), 100);
    EXPECT_EQ(img, before);
  }
  PrintSFPInternal(nullptr, 512);
}

TEST(SfpReport, LaneWordsAreLoggedAndReportLinesAreNot) {
  sim::Host host;
  platform::ScopedPlatform use(host);
  hostfix::LogCapture log(host);
  decode(testsupport::Qsfp28_100gSr4());
  EXPECT_TRUE(log.contains("Rx Power(2Bytes) \t:-> 0x1E78 0x1D4C 0x2134 0x1B58\n")) << log.text();
  EXPECT_TRUE(log.contains("RxPowerRsvd (4Bytes) \t:-> 0x1E780000 0x1D4C0000 0x21340000 0x1B580000\n"));
  // Hex is printed without leading zeros, so the word 0x0FA0 appears as 0xFA0.
  EXPECT_TRUE(log.contains("Tx Bias  (2Bytes)\t:-> 0x1770 0xFA0 0x1388 0x1964\n"));
  EXPECT_TRUE(log.contains("Tx Power (2Bytes) \t:-> 0x2328 0x1F40 0x2134 0x2710\n"));
  EXPECT_TRUE(log.contains("TxBiasTxPower Final \t:-> 0x17702328 0xFA01F40 0x13882134 0x19642710\n"));
  // Taken after the lane words were logged, so a line added by PrintSFPInternal would show as a
  // difference.
  const std::string before = log.text();
  const auto img = testsupport::Sfp10gSrWithDdm().image();
  PrintSFPInternal(img.data(), 512);
  EXPECT_EQ(log.text(), before) << "the report lines go to a sink that drops them";
}

// The exported calls, found by name in the shipped library, with the
// transceiver record passed by value.
TEST(SfpReport, ExportedDecodersThroughTheSharedLibrary) {
  // RTLD_NOW resolves the library's symbols at load, so a missing one fails here and not at a
  // first call. RTLD_LOCAL keeps its symbols out of the global scope.
  void* lib = dlopen(ORVN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // dlsym returns a bare address. The signature comes from the header through decltype, and
  // nothing at run time checks that the library agrees with it.
  auto json = reinterpret_cast<decltype(&GetSFPDataJSON)>(dlsym(lib, "GetSFPDataJSON"));
  auto lanes = reinterpret_cast<decltype(&GetQSFPDiagMonitoringData)>(
      dlsym(lib, "GetQSFPDiagMonitoringData"));
  auto print = reinterpret_cast<decltype(&PrintSFPInternal)>(dlsym(lib, "PrintSFPInternal"));
  ASSERT_TRUE(json && lanes && print);
  Outputs o;
  EXPECT_EQ(json(o.media, o.diag, o.lanes, testsupport::Sfp10gSrWithDdm().record()), 1);
  EXPECT_STREQ(o.diag[0], "25.500000 C");
  const auto img = testsupport::Qsfp28_100gSr4().image();
  uint16_t rx[8] = {}, tx[16] = {};
  lanes(img.data(), 512, rx, tx);
  EXPECT_EQ(rx[0], 0x1E);
  print(img.data(), 512);
  // The function pointers are invalid after this, so it follows the last call.
  dlclose(lib);
}

}  // namespace
