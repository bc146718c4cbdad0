// The byte logic of preparing a family 46020 image, shared by the NVM
// engine and the management API's back-end: the sectioned-file flattening
// and the walk along a boot agent's PCI expansion-ROM chain. Free of the
// engine and of the back-end's I/O; each caller keeps its messages and
// result codes.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/nvm46020_layout.h"

namespace nvm46020 {

// Load address of an image that is not a sectioned file, by execution
// environment.
uint32_t load_addr_of_env(uint32_t exec_env);

// Whether the file starts with a sectioned-file head.
bool is_sectioned_file(const uint8_t* file, uint64_t size);

// Copies one section into the flat image; a section below the image's load
// address or without a file offset is skipped. False when the section lies
// outside the file or the flat image.
bool copy_section(const DIR_ENTRY& section, const uint8_t* file, uint64_t file_size, uint8_t* flat,
                  uint64_t flat_size, uint32_t image_load_addr);

enum class FlattenResult { kOk, kRefused, kNoMemory };
// The flat image of a sectioned file: zeroed, flat length + 4 bytes,
// sized by the section with the highest load address and capped at what a
// directory entry can describe. Refused for sections past the file's end or
// outside the flat image.
FlattenResult flatten_sectioned(const uint8_t* file, uint32_t size,
                                std::unique_ptr<uint8_t[]>* flat, uint32_t* flat_len,
                                uint32_t* load_addr);

// One image of a PCI expansion-ROM chain (little-endian headers).
struct RomImage {
  uint64_t start = 0;  // of the ROM header
  uint64_t pcir = 0;   // of the PCI data structure
  uint16_t vendor = 0, device = 0;
  uint8_t code_type = 0;
  bool last = false;
  uint64_t next = 0;   // start of the next image when not last
};
enum class RomRead {
  kImage,         // out holds the image
  kBadSignature,  // no header fits at start, or its signature is wrong
  kNoImage,       // no PCI data structure, or it runs past the buffer
};
RomRead read_rom_image(const uint8_t* rom, uint64_t size, uint64_t start, RomImage* out);
// Whether the image after this one starts inside the buffer and past this
// one's start (a chain that stands still or leaves the buffer is broken).
bool rom_next_ok(const RomImage& image, uint64_t size);
// Stores the ids and, for an x86 image, renews its checksum byte; false
// (nothing changed) when the checksum range runs past the buffer.
bool rom_set_ids(uint8_t* rom, uint64_t size, const RomImage& image, uint16_t vendor,
                 uint16_t device);

}  // namespace nvm46020
