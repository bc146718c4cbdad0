// Product data of the 10G line (family 46020) shared by the library and the
// simulated adapters: the PCI device numbers of each chip generation. The
// engine's chip number is bits 12-27 of the adapter's chip id; a simulated
// adapter of a generation takes its chip id from here.
#pragma once

#include <cstdint>

namespace family46020 {

constexpr uint16_t kVendorId = 0x1F5B;

// First generation: chip 46020, and chip 46022 in its plain and E variants.
constexpr uint16_t kChip46020 = 0x46A0;
constexpr uint16_t kChip46022 = 0x46A2;
constexpr uint16_t kChip46022E = 0x46A3;
// Second generation: chips 46024 and 46026, plain and E.
constexpr uint16_t kChip46024 = 0x46A4;
constexpr uint16_t kChip46024E = 0x46A5;
constexpr uint16_t kChip46026 = 0x46A6;
constexpr uint16_t kChip46026E = 0x46A7;
// Third generation: chips 46040, 46042, 46043 and the four-port chip 46046.
constexpr uint16_t kChip46040 = 0x46B0;
constexpr uint16_t kChip46042 = 0x46B2;
constexpr uint16_t kChip46043 = 0x46B3;
constexpr uint16_t kChip46046 = 0x46B6;
constexpr uint16_t kChip46046B = 0x46B7;
constexpr uint16_t kChip46046C = 0x46B8;

constexpr uint16_t kW5Chips[] = {kChip46020};
constexpr uint16_t kW5HChips[] = {kChip46022, kChip46022E};
constexpr uint16_t kW6Chips[] = {kChip46024, kChip46024E, kChip46026, kChip46026E};
constexpr uint16_t kW7Chips[] = {kChip46040, kChip46042, kChip46043,
                                 kChip46046, kChip46046B, kChip46046C};
constexpr uint16_t kW7FourPortChips[] = {kChip46046, kChip46046B, kChip46046C};

template <size_t N>
constexpr bool chip_in(const uint16_t (&set)[N], uint32_t chip) {
  for (uint16_t c : set)
    if (c == chip) return true;
  return false;
}

// The chip id an adapter of that chip number and revision reports.
constexpr uint32_t chip_id_of(uint16_t chip, uint32_t revision = 0) {
  return static_cast<uint32_t>(chip) << 12 | (revision & 0xFFF);
}

}  // namespace family46020
