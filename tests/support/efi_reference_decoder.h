// A slow, plain EFI/Tiano decoder kept as the reference for the library's.
#pragma once

#include <stdint.h>

namespace efiref {

// As EfiDecompress (position_bits 4) or TianoDecompress (5).
uint32_t Decompress(const void* source, uint32_t source_size, void* destination,
                    uint32_t destination_size, void* scratch, uint32_t scratch_size,
                    unsigned position_bits);

}  // namespace efiref
