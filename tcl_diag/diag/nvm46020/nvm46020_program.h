// Image programming of the 10G line NVM engine: the low-level writer (1 KB
// pieces, CRC word, padding, fixed-block checksums), image preparation
// (flattening a sectioned firmware file, load addresses, the boot agent's
// ROM headers) and programming one image into the extended directory or
// the regular directory. Valid only inside an engine call.
#pragma once

#include <cstdint>

#include "formats/nvm46020_layout.h"

using nvm46020::DIR_ENTRY;
using nvm46020::extended_dir_image_t;

// Programming flags.
constexpr uint32_t kProgNvmOrder = 0x1;
constexpr uint32_t kProgAddCrc = 0x2;
constexpr uint32_t kProgNoMacKeep = 0x4;
constexpr uint32_t kProgKeepConfig = 0x10;
constexpr uint32_t kProgNoIscsiKeep = 0x20;
constexpr uint32_t kProgKeepEc = 0x40;
constexpr uint32_t kProgKeepSn = 0x80;
constexpr uint32_t kProgKeepNpar = 0x100;
constexpr uint32_t kProgPad8 = 0x200;
constexpr uint32_t kProgNoFcoeKeep = 0x400;
constexpr uint32_t kProgNivMode = 0x800;

// The largest flat image a sectioned file may describe (what a directory
// code word can hold).
constexpr uint32_t kMaxFlatImage = 0x007FFFFC;

// The engine's side of common_nvm_program_nvm (common_nvm.h).
int common_nvm_engine_program_nvm(const uint8_t* buffer, uint32_t byte_cnt, uint32_t offset,
                                  uint32_t flags, uint32_t* written);
// The engine's side of common_nvm_prog_image_in_extended_dir.
int common_nvm_engine_prog_image_in_extended_dir(const uint8_t* buffer, uint32_t byte_cnt,
                                                 uint32_t row, uint8_t version_check,
                                                 uint8_t quiet, uint8_t delete_inactive,
                                                 uint8_t version_only);
int common_nvm_nvm_update_extended_dir_image(extended_dir_image_t* dir, uint32_t type,
                                             uint32_t byte_cnt, uint32_t start,
                                             uint32_t load_addr, uint32_t old_byte_cnt,
                                             uint32_t exec_env);
int common_nvm_prog_image_by_idx(const uint8_t* buffer, uint32_t byte_cnt, uint32_t row,
                                 uint8_t version_check);
// *buffer of *byte_cnt bytes; a sectioned file is flattened into *flat
// (the caller releases it with delete[]) and *buffer points at it.
int common_nvm_perform_image_manipulation(uint8_t** buffer, uint8_t** flat, uint32_t type,
                                          uint32_t exec_env, uint32_t* load_addr,
                                          uint32_t* byte_cnt);
// Copies one section of a file of file_size bytes into a flat buffer of
// flat_size bytes; false when the section does not fit either.
bool _common_nvm_nvm_copy_fw_data(const DIR_ENTRY& section, const uint8_t* file,
                                  uint64_t file_size, uint8_t* flat, uint64_t flat_size,
                                  uint32_t image_load_addr);
// Patches the ROM chain of size bytes with the adapter's ids; 0 or -1.
int common_nvm_update_uba_hdr(uint8_t* rom, uint64_t size, uint16_t vendor, uint16_t device);
