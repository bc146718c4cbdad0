// Product data of the 1G line (family 2130): ASIC codes, bond ids and PCI
// device ids. The library and the simulated chip both use this header.
#pragma once

#include <cstdint>

namespace f2130 {

// ASIC codes: the chip revision id shifted right by 12. Older chips use a
// small number, newer ones their product number in hexadecimal digits.
enum Asic : uint32_t {
  kAsic2132 = 0,
  kAsic1 = 1,
  kAsic2136 = 2,
  kAsic2138 = 3,
  kAsic4 = 4,
  kAsic5 = 5,  // may turn into 6 by bond id
  kAsic2164 = 6,
  kAsic2130 = 7,
  kAsicVnte = 8,
  kAsic9 = 9,
  kAsic2166 = 10,
  kAsic11 = 11,
  kAsic2177 = 12,
  kAsicDorvik = 0x2147,
  kAsicFerlo = 0x2149,
  kAsicPrennel = 0x2150,
  kAsicGravin = 0x2167,
  kAsicHarvo = 0x2168,
  kAsic2171 = 0x2171,
  kAsic2173 = 0x2173,
  kAsicElvan = 0x2174,
  kAsicBirkaC0 = 0x21906,
  kAsicTovin = 0x21920,
  kAsicBirka = 0x21925,
  kAsic21926 = 0x21926,
};

// Bond ids that tell variants of one ASIC apart (after the bond mask).
constexpr uint32_t kBond2173M = 0x4000;
constexpr uint32_t kBond2171M = 0xC000;
constexpr uint32_t kBond2151 = 0x08000000;
constexpr uint32_t kBond2153 = 0x80000000;
constexpr uint32_t kBond2168 = 0;
// Code 5 parts with these bond ids are handled as code 6.
constexpr uint32_t kBondAsic5As6[] = {0, 0x8000};

// PCI device ids (vendor: the earlier maker's, kEarlierVendorId).
constexpr uint32_t kDevice2130 = 0x5130;
constexpr uint32_t kDevice2132 = 0x5132;
constexpr uint32_t kDevice2152 = 0x5152;
constexpr uint32_t kDevice2153 = 0x5153;
constexpr uint32_t kDevice2168 = 0x5168;
// The 10/100 part (two ids; the first one is also excluded from Is2136).
constexpr uint32_t kDevice1960[] = {0x5960, 0x5961};
// Device ids of the management-capable parts, in the groups the ASF check
// uses for the newer ASIC codes.
constexpr uint32_t kDeviceAsfGroup1[] = {0x5171, 0x5172};
constexpr uint32_t kDeviceAsfGroup2[] = {0x5173};
constexpr uint32_t kDeviceAsfGroup3[] = {0x5191, 0x5192};
constexpr uint32_t kDeviceAsfGroup4[] = {0x5194, 0x5195};
// Every 10/100 (Fast Ethernet) device of the line, the two above among them.
constexpr uint32_t kDeviceFastEthernet[] = {0x5960, 0x5961, 0x5962, 0x5963, 0x5964, 0x5965,
                                            0x5966, 0x5967, 0x5968, 0x5969, 0x596A, 0x596B};

// Registers.
constexpr uint32_t kRegHarvoBond0 = 0x3638;
constexpr uint32_t kRegHarvoBond1 = 0x363C;
constexpr uint32_t kRegPortStatus = 0x362C;   // function id bits 29-31
constexpr uint32_t kRegMiscConfig = 0x6804;   // bond bits
constexpr uint32_t kRegLocalCtrl = 0x6808;    // general-purpose I/O (EEPROM write protect)
constexpr uint32_t kRegBirkaBond = 0x6888;
constexpr uint32_t kRegNvramConfig1 = 0x7014;  // strap code, page size
constexpr uint32_t kRegNvramSwArb = 0x7020;
constexpr uint32_t kRegNvramPopulated = 0x7038;  // bit 5
constexpr uint32_t kCfgDualMac = 0xB8;           // PCI configuration dword of older dual ports

// Local-control bits: the EEPROM's write-protect line is held by bit 15 and
// released while bit 12 is set and bit 15 clear.
constexpr uint32_t kLocalCtrlWpHold = 0x8000;
constexpr uint32_t kLocalCtrlWpRelease = 0x1000;

}  // namespace f2130
