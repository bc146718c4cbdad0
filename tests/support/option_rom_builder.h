// Tiny PCI option-ROM images for the boot-agent tests: a legacy or PCI 3.0
// x86 image, an Open Firmware image and EFI driver images (a minimal PE
// image, optionally compressed with the test encoder), chained one after
// the other. Fields little-endian as the PCI firmware and UEFI layouts
// give them.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

struct RomImage {
  uint8_t code_type = 0;          // 0 x86, 1 Open Firmware, 3 EFI
  uint8_t ds_revision = 0;        // PCI data structure revision (0 or 3)
  uint16_t code_revision = 0;
  uint16_t clp_entry = 0;         // revision 3 only
  uint16_t machine = 0x8664;      // EFI only
  uint16_t efi_version = 0;       // minor image version of the PE image
  bool compressed = true;         // EFI only
  uint32_t blocks = 0;            // image length in 512-byte units (0: fit)
};

// A PE image (32-bit or 64-bit optional header) with that minor image
// version, padded to size bytes.
std::vector<uint8_t> tiny_pe(uint16_t minor_version, bool pe32plus = true, uint32_t size = 512);
// The chain; the last image carries the last-image indicator.
std::vector<uint8_t> option_rom_chain(const std::vector<RomImage>& images);
// A boot-agent version word of major.minor.patch.
constexpr uint16_t uba_version(unsigned major, unsigned minor, unsigned patch) {
  return static_cast<uint16_t>((major & 0xFF) << 12 | (minor & 0xF) << 8 | (patch & 0xFF));
}

}  // namespace testsupport
