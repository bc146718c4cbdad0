// EEPROM pages of pluggable transceivers, written field by field from the
// SFF-8472 (SFP family: pages A0h and A2h) and SFF-8636 (QSFP family:
// page 00h) layouts, for the transceiver decoder's tests, the host report
// and the fuzz seeds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ov_sfp_data.h"

namespace testsupport {

struct SfpPages {
  std::array<uint8_t, 256> a0{};  // page 00h for the QSFP family
  std::array<uint8_t, 256> a2{};

  void text(bool a2_page, uint32_t offset, uint32_t length, const std::string& s);
  void be16(bool a2_page, uint32_t offset, uint16_t value);
  void be32(bool a2_page, uint32_t offset, uint32_t value);
  // SFF-8472 CC_BASE (A0h 63), CC_EXT (A0h 95) and CC_DMI (A2h 95).
  void sfp_checksums();
  // SFF-8636 CC_BASE (191) and CC_EXT (223).
  void qsfp_checksums();

  std::vector<uint8_t> image() const;  // 512 bytes
  OV_SFP_DATA record() const;          // version 1
};

// 10GBASE-SR SFP+, 850 nm, LC, internally calibrated digital diagnostics
// (calibration constants: slopes 1.0, offsets 0, Rx_PWR all 0).
// Measured: 25.5 C, 3.3 V, 8 mA, 0.5 mW transmitted, 0.4 mW received.
SfpPages Sfp10gSrWithDdm();
// 25GBASE-SR SFP28 (extended compliance 0x02), externally calibrated with
// identity constants (slopes 1.0, offsets 0, Rx_PWR(1) = 1.0).
// Measured: 42.25 C, 3.2768 V, 13.4 mA, 0.75 mW, 0.6 mW.
SfpPages Sfp28_25gSr();
// 100GBASE-SR4 QSFP28 with temperature, voltage, transmitter and received
// power monitoring; per-lane values in page 00h bytes 34-57.
SfpPages Qsfp28_100gSr4();

}  // namespace testsupport
