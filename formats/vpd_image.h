// The VPD image (a revision word, then PCI VPD of a declared size S) and the
// VPD table it converts to; also the keyword printer of the NVM tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kVpdTableSlots = 20;
constexpr size_t kVpdSlotData = 251;
// Longest keyword data the table holds (the slot keeps room for a terminator).
constexpr size_t kVpdMaxFieldData = 250;
constexpr size_t kVpdProductNameMax = 81;

struct _vpd_keyword_t {
  char keyword[3];         // two characters and a terminator
  uint8_t length;          // bytes of data
  uint8_t data[kVpdSlotData];  // text keywords: zero-terminated text; YB: raw bytes
};
static_assert(sizeof(_vpd_keyword_t) == 255, "VPD table slot layout");

struct _vpd_table_t {
  char product_name[kVpdProductNameMax + 1];
  uint16_t product_name_len;
  uint32_t num_keywords;
  _vpd_keyword_t keywords[kVpdTableSlots];
};

// A table whose counts and lengths stay inside its arrays.
bool vpd_table_valid(const _vpd_table_t* table);

// Product-name length + 3, + 3, + (length + 3) per keyword, + 6.
uint32_t calc_vpd_info_total_length(const _vpd_table_t* table);

// A new image of size + 4 bytes (release it with free()), or null. The W8
// form also reports its failures on the engine console.
uint8_t* create_vpd_image(const _vpd_table_t* table, uint32_t size, uint32_t revision);
uint8_t* create_vpd_image_w8(const _vpd_table_t* table, uint32_t size, uint32_t revision);

// Fills the table from an image in byte order (revision word first). 0, or
// 1 with the reason appended to result.
int vpd_table_from_image(const uint8_t* image, size_t length, _vpd_table_t* table,
                         std::string& result);

// Where the NVM keeps the "VPD" image of the extended directory.
struct VpdStoredImage {
  uint32_t offset = 0;
  uint32_t length = 0;  // as the directory gives it: S + 8
  uint32_t index = 0;   // the image-table row
  std::vector<uint8_t> bytes;  // the image in byte order, length bytes
};

// Reads the stored "VPD" image of the selected adapter's NVM. 0, or 1 with
// the reason appended to result.
int vpd_read_stored_image(VpdStoredImage& stored, std::string& result);

// The table of the stored "VPD" image. 0, or 1 with the reason appended to
// result (the interpreter's result of the engine commands).
int get_vpd_info_from_image(_vpd_table_t* table, std::string& result);

// Prints every keyword equal to keyword (two characters) of an image given
// without its revision word, VPD-R first, then VPD-W at byte 512.
void dg_show_vpd_info(const uint8_t* image, size_t size, const char* keyword);
