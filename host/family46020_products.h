// Product data of the 10G line (family 46020) shared by the library and the
// simulated adapters: the PCI device numbers of each chip generation, the
// server maker's adapter tables and the two subsystem ids of the maker's own
// boards. The engine's chip number is bits 12-27 of the adapter's chip id;
// the management API's chip number is bits 16-31 of chip_rev_id. A
// simulated adapter of a generation takes its numbers from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace family46020 {

constexpr uint16_t kVendorId = 0x1F5B;      // the earlier maker's vendor id
constexpr uint16_t kOwnVendorId = 0x1F5A;   // the maker's own vendor id
constexpr uint16_t kServerMakerSub = 0x1F6A;
constexpr uint16_t kServerMakerLaterSub = 0x1F6B;  // the server maker's later company
constexpr uint16_t kOtherOemSub = 0x1F7C;

// First generation: chip 46020, and chip 46022 in its plain and E variants
// (the two numbers right after 46020, so the three form one range).
constexpr uint16_t kChip46020 = 0x46A0;
constexpr uint16_t kChip46022 = 0x46A1;
constexpr uint16_t kChip46022E = 0x46A2;
// Second generation: chips 46024 and 46026, plain and E.
constexpr uint16_t kChip46024 = 0x46A4;
constexpr uint16_t kChip46024E = 0x46A5;
constexpr uint16_t kChip46026 = 0x46A6;
constexpr uint16_t kChip46026E = 0x46A7;
// Third generation: chips 46040 to 46045, the four-port chip 46046 in three
// steppings, and 46048 in two.
constexpr uint16_t kChip46040 = 0x46B0;
constexpr uint16_t kChip46041 = 0x46B1;
constexpr uint16_t kChip46042 = 0x46B2;
constexpr uint16_t kChip46043 = 0x46B3;
constexpr uint16_t kChip46044 = 0x46B4;
constexpr uint16_t kChip46045 = 0x46B5;
constexpr uint16_t kChip46046 = 0x46B6;
constexpr uint16_t kChip46046B = 0x46B7;
constexpr uint16_t kChip46046C = 0x46B8;
constexpr uint16_t kChip46048 = 0x46B9;
constexpr uint16_t kChip46048B = 0x46BA;

constexpr uint16_t kW5Chips[] = {kChip46020};
constexpr uint16_t kW5HChips[] = {kChip46022, kChip46022E};
// W5 and W5.5 as one range.
constexpr uint16_t kW5xFirst = kChip46020;
constexpr uint16_t kW5xLast = kChip46022E;
constexpr uint16_t kW6Chips[] = {kChip46024, kChip46024E, kChip46026, kChip46026E};
constexpr uint16_t kW7Chips[] = {kChip46040, kChip46041, kChip46042,  kChip46043,
                                 kChip46044, kChip46045, kChip46046,  kChip46046B,
                                 kChip46046C, kChip46048, kChip46048B};
constexpr uint16_t kW7FourPortChips[] = {kChip46046, kChip46046B, kChip46046C};
// The chips whose SR-IOV limits differ: two 10G and two 1G ports, and two
// 10G ports (the four-port chip is kW7FourPortChips).
constexpr uint16_t kSriovMixedSpeedChip = kChip46045;
constexpr uint16_t kSriovTwoPortChip = kChip46040;

template <size_t N>
constexpr bool chip_in(const uint16_t (&set)[N], uint32_t chip) {
  for (uint16_t c : set)
    if (c == chip) return true;
  return false;
}

// A chip of the line: W5, W5.5, W6 or W7 (the velkx driver's chips).
constexpr bool chip_of_line(uint32_t chip) {
  return chip_in(kW5Chips, chip) || chip_in(kW5HChips, chip) || chip_in(kW6Chips, chip) ||
         chip_in(kW7Chips, chip);
}

// The chip id an adapter of that chip number and revision reports.
constexpr uint32_t chip_id_of(uint16_t chip, uint32_t revision = 0) {
  return static_cast<uint32_t>(chip) << 12 | (revision & 0xFFF);
}
// The management API's chip_rev_id of that chip number and revision.
constexpr uint32_t chip_rev_id_of(uint16_t chip, uint32_t revision = 0) {
  return static_cast<uint32_t>(chip) << 16 | (revision & 0xFFFF);
}

// The server maker's 10G adapters. Only the vendor, subsystem vendor and
// subsystem ids and flag bit 0 (Weavex multi-function layout) are looked up.
struct KvDevice {
  uint16_t vendor, device, subsystem_vendor, subsystem;
  uint16_t flags;
  uint16_t device2;
};
constexpr uint16_t kKvWeavex = 1;
constexpr KvDevice kv_devices[] = {
    {kVendorId, kChip46020, kServerMakerSub, 0x1F01, 0, 0},
    {kVendorId, kChip46020, kServerMakerSub, 0x1F02, 0, 0},
    {kVendorId, kChip46022, kServerMakerSub, 0x1F03, kKvWeavex, 0},
    {kVendorId, kChip46022, kServerMakerSub, 0x1F04, 0, 0},
    {kVendorId, kChip46024, kServerMakerSub, 0x1F10, kKvWeavex, 0},
    {kVendorId, kChip46024, kServerMakerSub, 0x1F11, 0, 0},
    {kVendorId, kChip46026, kServerMakerSub, 0x1F12, kKvWeavex, 0},
    {kVendorId, kChip46026, kServerMakerSub, 0x1F13, 0, 0},
    {kVendorId, kChip46026E, kServerMakerSub, 0x1F14, 0, 0},
    {kVendorId, kChip46040, kServerMakerSub, 0x1F20, kKvWeavex, 0},
    {kVendorId, kChip46042, kServerMakerSub, 0x1F21, 0, 0},
    {kVendorId, kChip46043, kServerMakerSub, 0x1F22, 0, 0},
    {kVendorId, kChip46046, kServerMakerSub, 0x1F23, kKvWeavex, 0},
    {kVendorId, kChip46046, kServerMakerSub, 0x1F24, 0, 0},
    {kVendorId, kChip46046B, kServerMakerSub, 0x1F25, 0, 0},
    {kVendorId, kChip46046C, kServerMakerSub, 0x1F26, kKvWeavex, 0},
    {kVendorId, kChip46040, kServerMakerLaterSub, 0x1F30, kKvWeavex, 0},
    {kOwnVendorId, kChip46046, kServerMakerLaterSub, 0x1F31, 0, 0},
    {kOwnVendorId, kChip46040, kServerMakerLaterSub, 0x1F32, 0, 0},
};
// Subsystem ids of the maker's own boards (the kv_devices rows of its vendor id).
constexpr uint16_t kOrvaneVm2Subsystems[] = {0x1F31, 0x1F32};

// Adapters whose partition MAC addresses may be rewritten; the device id
// is not compared.
struct MacUpdateAdapter {
  uint32_t vendor, device, subsystem_vendor, subsystem;
};
constexpr MacUpdateAdapter update_mac_allowed_adapters[] = {
    {kVendorId, kChip46026, kServerMakerSub, 0x1F12},
    {kVendorId, kChip46040, kServerMakerSub, 0x1F20},
    {kVendorId, kChip46046, kServerMakerSub, 0x1F23},
    {kVendorId, kChip46046C, kServerMakerSub, 0x1F26},
    {kVendorId, kChip46024, kOtherOemSub, 0x2101},
    {kVendorId, kChip46024, kOtherOemSub, 0x2102},
    {kVendorId, kChip46026, kOtherOemSub, 0x2103},
    {kVendorId, kChip46026, kOtherOemSub, 0x2104},
    {kVendorId, kChip46040, kOtherOemSub, 0x2105},
    {kVendorId, kChip46042, kOtherOemSub, 0x2106},
    {kVendorId, kChip46043, kOtherOemSub, 0x2107},
    {kVendorId, kChip46046, kOtherOemSub, 0x2108},
    {kVendorId, kChip46046B, kOtherOemSub, 0x2109},
};

// The OEM boards that may run in YFP mode (vendor kVendorId).
constexpr uint16_t kYfpSubsystemVendor = kOtherOemSub;
constexpr uint16_t kYfpSubsystems[] = {0x2101, 0x2102, 0x2103, 0x2104};

}  // namespace family46020
