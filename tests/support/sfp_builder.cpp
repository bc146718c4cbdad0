#include "tests/support/sfp_builder.h"

#include <cstring>

namespace testsupport {

void SfpPages::text(bool a2_page, uint32_t offset, uint32_t length, const std::string& s) {
  auto& p = a2_page ? a2 : a0;
  for (uint32_t i = 0; i < length; ++i) p.at(offset + i) = i < s.size() ? uint8_t(s[i]) : ' ';
}

void SfpPages::be16(bool a2_page, uint32_t offset, uint16_t value) {
  auto& p = a2_page ? a2 : a0;
  p.at(offset) = uint8_t(value >> 8);
  p.at(offset + 1) = uint8_t(value);
}

void SfpPages::be32(bool a2_page, uint32_t offset, uint32_t value) {
  be16(a2_page, offset, uint16_t(value >> 16));
  be16(a2_page, offset + 2, uint16_t(value));
}

static uint8_t sum(const std::array<uint8_t, 256>& p, uint32_t first, uint32_t last) {
  unsigned s = 0;
  for (uint32_t i = first; i <= last; ++i) s += p[i];
  return uint8_t(s);
}

void SfpPages::sfp_checksums() {
  a0[63] = sum(a0, 0, 62);
  a0[95] = sum(a0, 64, 94);
  a2[95] = sum(a2, 0, 94);
}

void SfpPages::qsfp_checksums() {
  a0[191] = sum(a0, 128, 190);
  a0[223] = sum(a0, 192, 222);
}

std::vector<uint8_t> SfpPages::image() const {
  std::vector<uint8_t> out(a0.begin(), a0.end());
  out.insert(out.end(), a2.begin(), a2.end());
  return out;
}

OV_SFP_DATA SfpPages::record() const {
  OV_SFP_DATA r;
  memset(&r, 0, sizeof r);
  r.version = 1;
  memcpy(r.page_a0, a0.data(), 256);
  memcpy(r.page_a2, a2.data(), 256);
  return r;
}

namespace {

constexpr bool A0 = false, A2 = true;

// A2h thresholds of one quantity: high alarm, low alarm, high warning,
// low warning at 8-byte steps from 0.
void thresholds(SfpPages& p, int quantity, uint16_t ha, uint16_t la, uint16_t hw, uint16_t lw) {
  const uint32_t at = 8u * uint32_t(quantity);
  p.be16(A2, at, ha);
  p.be16(A2, at + 2, la);
  p.be16(A2, at + 4, hw);
  p.be16(A2, at + 6, lw);
}

void sfp_identity(SfpPages& p, const char* vendor, const char* pn, const char* sn) {
  p.a0[0] = 0x03;  // SFP/SFP+/SFP28
  p.a0[1] = 0x04;  // serial ID
  p.a0[2] = 0x07;  // LC
  p.text(A0, 20, 16, vendor);
  p.a0[37] = 0x00;  // OUI 00-90-65
  p.a0[38] = 0x90;
  p.a0[39] = 0x65;
  p.text(A0, 40, 16, pn);
  p.text(A0, 56, 4, "A");
  p.be16(A0, 60, 850);  // nm
  p.a0[65] = 0x1A;      // LOS, TX_FAULT, TX_DISABLE
  p.text(A0, 68, 16, sn);
  p.text(A0, 84, 8, "230401");
  p.a0[93] = 0xF0;  // alarm flags, soft TX_DISABLE, TX_FAULT, RX_LOS
  p.a0[94] = 0x08;  // SFF-8472 rev 12.3
}

}  // namespace

SfpPages Sfp10gSrWithDdm() {
  SfpPages p;
  sfp_identity(p, "OPTIX", "SFP-10G-SR", "OPX10G0001");
  p.a0[3] = 0x10;   // 10GBASE-SR
  p.a0[11] = 0x06;  // 64B/66B
  p.a0[12] = 0x67;  // 10.3 GBd
  p.a0[16] = 8;     // OM2: 80 m
  p.a0[17] = 3;     // OM1: 30 m
  p.a0[92] = 0x68;  // DDM, internally calibrated, average power
  thresholds(p, 0, 0x4B00, 0xFB00, 0x4600, 0x0000);  // 75, -5, 70, 0 C
  thresholds(p, 1, 36000, 30000, 35000, 31000);      // 3.6, 3.0, 3.5, 3.1 V
  thresholds(p, 2, 7500, 1000, 6000, 1500);          // 15, 2, 12, 3 mA
  thresholds(p, 3, 10000, 1000, 7943, 1259);         // 1.0, 0.1, 0.7943, 0.1259 mW
  thresholds(p, 4, 10000, 100, 7943, 158);           // 1.0, 0.01, 0.7943, 0.0158 mW
  for (uint32_t q = 0; q < 4; ++q) p.be16(A2, 76 + 4 * q, 0x0100);  // slopes 1.0
  p.be16(A2, 96, 0x1980);  // 25.5 C
  p.be16(A2, 98, 33000);   // 3.3 V
  p.be16(A2, 100, 4000);   // 8 mA
  p.be16(A2, 102, 5000);   // 0.5 mW
  p.be16(A2, 104, 4000);   // 0.4 mW
  p.sfp_checksums();
  return p;
}

SfpPages Sfp28_25gSr() {
  SfpPages p;
  sfp_identity(p, "OPTIX", "SFP-25G-SR", "OPX25G0002");
  p.a0[3] = 0x00;
  p.a0[11] = 0x06;  // 64B/66B
  p.a0[12] = 0xFF;  // above 25.4 GBd: see byte 66
  p.a0[36] = 0x02;  // 100GBASE-SR4 or 25GBASE-SR
  p.a0[66] = 0x67;  // 25.78 GBd in 250 MBd units
  p.a0[16] = 7;     // OM2: 70 m
  p.a0[92] = 0x58;  // DDM, externally calibrated, average power
  thresholds(p, 0, 0x5000, 0xF600, 0x4B00, 0xFB00);  // 80, -10, 75, -5 C
  thresholds(p, 1, 36300, 29700, 34650, 31350);      // 3.63, 2.97, 3.465, 3.135 V
  thresholds(p, 2, 6000, 500, 5000, 1000);           // 12, 1, 10, 2 mA
  thresholds(p, 3, 25119, 1259, 19953, 1585);        // mW
  thresholds(p, 4, 25119, 316, 19953, 398);          // mW
  p.be32(A2, 68, 0x3F800000);  // Rx_PWR(1) = 1.0
  for (uint32_t q = 0; q < 4; ++q) p.be16(A2, 76 + 4 * q, 0x0100);
  p.be16(A2, 96, 0x2A40);  // 42.25 C
  p.be16(A2, 98, 32768);   // 3.2768 V
  p.be16(A2, 100, 6700);   // 13.4 mA
  p.be16(A2, 102, 7500);   // 0.75 mW
  p.be16(A2, 104, 6000);   // 0.6 mW
  p.sfp_checksums();
  return p;
}

SfpPages Qsfp28_100gSr4() {
  SfpPages p;
  p.a0[0] = 0x11;         // QSFP28
  p.a0[1] = 0x07;         // SFF-8636 rev 2.7
  p.be16(A0, 22, 0x1E00); // 30 C
  p.be16(A0, 26, 33100);  // 3.31 V
  const uint16_t rx[4] = {0x1E78, 0x1D4C, 0x2134, 0x1B58};
  const uint16_t bias[4] = {0x1770, 0x0FA0, 0x1388, 0x1964};
  const uint16_t tx[4] = {0x2328, 0x1F40, 0x2134, 0x2710};
  for (uint32_t k = 0; k < 4; ++k) {
    p.be16(A0, 34 + 2 * k, rx[k]);
    p.be16(A0, 42 + 2 * k, bias[k]);
    p.be16(A0, 50 + 2 * k, tx[k]);
  }
  p.a0[128] = 0x11;
  p.a0[129] = 0xCC;  // power class 4, CDR in Tx and Rx
  p.a0[130] = 0x0C;  // MPO 1x12
  p.a0[131] = 0x80;  // extended compliance in byte 192
  p.a0[139] = 0x07;  // 256B/257B
  p.a0[140] = 0xFF;  // see byte 222
  p.a0[143] = 35;    // OM3: 70 m in 2 m units
  p.text(A0, 148, 16, "OPTIX");
  p.a0[165] = 0x00;
  p.a0[166] = 0x90;
  p.a0[167] = 0x65;
  p.text(A0, 168, 16, "QSFP-100G-SR4");
  p.text(A0, 184, 2, "B0");
  p.be16(A0, 186, 17000);  // 850 nm in 0.05 nm units
  p.a0[192] = 0x02;        // 100GBASE-SR4
  p.a0[195] = 0x1E;        // TX_DISABLE, TX_FAULT, Tx squelch, Tx LOS
  p.text(A0, 196, 16, "OPX100G0003");
  p.text(A0, 212, 8, "230401");
  p.a0[220] = 0x3C;  // temperature, voltage, received (average) and transmitter power
  p.a0[222] = 0x67;  // 25.78 GBd in 250 MBd units
  p.qsfp_checksums();
  return p;
}

}  // namespace testsupport
