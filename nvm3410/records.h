// Upgrade-file records (_image_header_t) and the version rules: version
// codes and texts of images in NVM or in a file buffer, and the refusal of
// downgrades and reinstallations.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"

namespace nvm3410 {

struct _image_header_t {
  uint32_t magic;
  uint32_t version;     // 1: 16-byte header, 2: 20-byte header
  uint32_t type;        // the image's type tag
  uint32_t image_info;  // version 2 only
  uint32_t byte_cnt;
};

constexpr uint32_t kHeaderV1Size = 16;
constexpr uint32_t kHeaderV2Size = 20;

// Reads the record header at offset of a file of length bytes, field by
// field (little-endian). False when the magic is missing, the format
// version is not 1 or 2, or the header or its image would leave the file.
bool read_image_header(const uint8_t* file, uint64_t length, uint64_t offset,
                       _image_header_t* header, uint32_t* header_size);

int check_file_header(NVM_INTERFACE rec, const _image_header_t* header, const uint32_t* exclude);
uint32_t fw_ver_code(NVM_INTERFACE rec, uint32_t offset);
int ver_str_to_code(const char* text, const char* prefix, uint32_t* code);
int toe_nvm_compare_version(NVM_INTERFACE rec, uint32_t new_code, uint32_t nvm_code,
                            uint32_t tag);
// The image buffer is length bytes long.
int toe_nvm_check_version(NVM_INTERFACE rec, int row, const uint8_t* image, uint32_t length);

constexpr int kRomSlots = 8;
// With a buffer the chain is read from it (bounded by its length and by
// the NVM's "UBA" byte count), else from the NVM at offset.
int get_romimg_vers(NVM_INTERFACE rec, uint32_t* revisions, const uint8_t* image,
                    uint32_t length, uint32_t offset, const char** names, uint32_t dev);
// Fills text (emptied first); a buffer of length bytes, or the NVM at
// offset when image is null. text must hold 17 bytes, or 8 "UBA" entries.
void fw_ver_string(NVM_INTERFACE rec, const uint8_t* image, uint32_t length, uint32_t offset,
                   const char* name, char* text);
// The longest text fw_ver_string can give.
constexpr uint32_t kVerTextSize = 8 * 32;
void image_ver_str_internal(NVM_INTERFACE rec, const char* name, char* text, uint32_t size);
void image_ver_str(Tcl_Interp* interp, const char* name, char* text, uint32_t size);
int print_uba_ver_string(const char* text);

}  // namespace nvm3410
