// The EFI driver inside an option-ROM image: inflating a compressed driver
// and reading the image version from its PE headers, bounded by the bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/byte_view.h"

namespace formats {

// A decompressed EFI driver larger than this is not believed.
constexpr uint32_t kMaxEfiImage = 16u << 20;

enum class EfiInflate { ok, corrupt, no_memory };
// Decompresses src into out (size bytes); an output above the cap is not
// allocated (no_memory).
EfiInflate efi_inflate(ByteView src, std::unique_ptr<uint8_t[]>& out, uint32_t& size);

// The boot-agent version slot (4 to 8) of an EFI machine type, -1 for others.
inline int efi_machine_slot(uint32_t machine) {
  switch (machine) {
    case 0x14C: return 4;   // x86
    case 0x200: return 5;   // IPF
    case 0xEBC: return 6;   // EBC
    case 0x8664: return 7;  // x64
    case 0xAA64: return 8;  // arm64
    default: return -1;
  }
}

// MajorImageVersion << 16 | MinorImageVersion of a PE32 or PE32+ image;
// false when the DOS, PE or optional-header signature is wrong or cut off.
bool pe_image_version(ByteView pe, uint32_t& version);

}  // namespace formats
