// A PCI function's address, "dddd:bb:dd.f".
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct PciAddress {
  uint16_t domain = 0;
  uint8_t bus = 0;
  uint8_t device = 0;    // 0..31
  uint8_t function = 0;  // 0..7

  std::string text() const;  // "0000:03:00.1"
  uint8_t devfn() const { return static_cast<uint8_t>((device << 3) | (function & 7)); }
  // Parses "dddd:bb:dd.f"; false for anything else.
  static bool parse(const std::string& s, PciAddress& out);
  bool operator==(const PciAddress& o) const {
    return domain == o.domain && bus == o.bus && device == o.device && function == o.function;
  }
};

}  // namespace sim
