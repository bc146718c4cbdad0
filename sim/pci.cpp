/*
 * Converts a PCI address to its fixed-width text and back.
 */
#include "sim/pci.h"

#include <cstdio>

namespace sim {

std::string PciAddress::text() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", domain, bus, device, function & 7);
  return buf;
}

bool PciAddress::parse(const std::string& s, PciAddress& out) {
  unsigned d, b, dev, fn;
  char tail;
  // The trailing %c must find nothing, hence 4 conversions. sscanf alone would accept short
  // fields, so length and separator positions are checked too.
  if (s.size() != 12 || std::sscanf(s.c_str(), "%4x:%2x:%2x.%1x%c", &d, &b, &dev, &fn, &tail) != 4)
    return false;
  if (s[4] != ':' || s[7] != ':' || s[10] != '.' || dev > 31 || fn > 7) return false;
  out.domain = static_cast<uint16_t>(d);
  out.bus = static_cast<uint8_t>(b);
  out.device = static_cast<uint8_t>(dev);
  out.function = static_cast<uint8_t>(fn);
  return true;
}

}  // namespace sim
