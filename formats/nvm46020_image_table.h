// The image kinds of the 10G line NVM: name, command-line option,
// execution environment, directory type and the 4-byte tag that marks the
// kind inside image files. Shared by the NVM engine and the tool commands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvm46020 {

struct ImageKind {
  uint32_t index;
  const char* name;
  const char* option;  // "" when the kind has no option
  uint32_t exec_env;   // already in bits 27-24
  uint32_t type;
  uint8_t tag[4];      // in file order
  // The tag read as one little-endian word, as lookups compare it.
  uint32_t tag_word() const {
    return uint32_t(tag[0]) | uint32_t(tag[1]) << 8 | uint32_t(tag[2]) << 16 |
           uint32_t(tag[3]) << 24;
  }
};

constexpr size_t kImageTableSize = 68;
extern const ImageKind img_table[kImageTableSize];

// Rows the engine names.
constexpr uint32_t kRowBc1 = 0;
constexpr uint32_t kRowUba = 2;
constexpr uint32_t kRowSwim1 = 33;
constexpr uint32_t kRowSwim1B = 45;
constexpr uint32_t kSwimGroupStride = 12;

// First row of that type, or null.
const ImageKind* find_kind_by_type(uint32_t type);
// First row whose option equals option exactly (an empty option never
// matches a non-empty one), or null.
const ImageKind* find_kind_by_option(const char* option);
// First row whose tag word equals tag, or null.
const ImageKind* find_kind_by_tag(uint32_t tag);
// First row whose name contains part, or null.
const ImageKind* find_kind_by_name_part(const char* part);
// Row of exactly that name, or null.
const ImageKind* find_kind_by_name(const char* name);

// 1 for the 24 SWIM types (groups A and B), else 0.
int is_swim_image(uint32_t type);

}  // namespace nvm46020
