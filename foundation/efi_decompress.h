// Decompressor for the EFI 1.1 compression format (LZ77 with canonical
// Huffman codes sent block by block) and its 5-position-bit Tiano variant.
//
// The routines are exported twice with identical behaviour: under plain C
// names (for callers built as C) and under C++ names of the same signatures.
// C++ code calls the global C++ names; the plain ones are reachable as
// efi_c::Name. One implementation serves both.
#pragma once

#include <stdint.h>

#include "orvn/export.h"

#define EFI_DECOMPRESS_SUCCESS 0u
#define EFI_DECOMPRESS_INVALID_PARAMETER 0x80000002u
#define EFI_DECOMPRESS_OUT_OF_RESOURCES 0x80000009u

// Size of the caller's scratch area (the decoder state, SCRATCH_DATA).
#define EFI_DECOMPRESS_SCRATCH_SIZE 13376u

// Extract types.
#define EFI_EXTRACT_COPY 0u
#define EFI_EXTRACT_EFI 1u
#define EFI_EXTRACT_TIANO 2u

#ifdef __cplusplus

ORVN_EXPORT uint32_t EfiGetInfo(const void* source, uint32_t source_size,
                                uint32_t* destination_size, uint32_t* scratch_size);
ORVN_EXPORT uint32_t EfiDecompress(const void* source, uint32_t source_size, void* destination,
                                   uint32_t destination_size, void* scratch,
                                   uint32_t scratch_size);
ORVN_EXPORT uint32_t TianoGetInfo(const void* source, uint32_t source_size,
                                  uint32_t* destination_size, uint32_t* scratch_size);
ORVN_EXPORT uint32_t TianoDecompress(const void* source, uint32_t source_size,
                                     void* destination, uint32_t destination_size,
                                     void* scratch, uint32_t scratch_size);
// Type 0 copies the source, 1 and 2 decompress; *destination is the
// caller's to free() afterwards, also after a failed decompression.
ORVN_EXPORT uint32_t Extract(const void* source, uint32_t source_size, void** destination,
                             uint32_t* destination_size, uint32_t type);

namespace efi_c {
extern "C" {
#endif

ORVN_EXPORT uint32_t EfiGetInfo(const void* source, uint32_t source_size,
                                uint32_t* destination_size, uint32_t* scratch_size);
ORVN_EXPORT uint32_t EfiDecompress(const void* source, uint32_t source_size, void* destination,
                                   uint32_t destination_size, void* scratch,
                                   uint32_t scratch_size);
ORVN_EXPORT uint32_t TianoGetInfo(const void* source, uint32_t source_size,
                                  uint32_t* destination_size, uint32_t* scratch_size);
ORVN_EXPORT uint32_t TianoDecompress(const void* source, uint32_t source_size,
                                     void* destination, uint32_t destination_size,
                                     void* scratch, uint32_t scratch_size);
ORVN_EXPORT uint32_t Extract(const void* source, uint32_t source_size, void** destination,
                             uint32_t* destination_size, uint32_t type);

#ifdef __cplusplus
}  // extern "C"
}  // namespace efi_c
#endif
