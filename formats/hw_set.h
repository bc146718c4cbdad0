// The HW_SET image (register operations tied to reset kinds) and the HW_SET
// text file, with converters both ways.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kHwSetRevision = 1;
constexpr uint32_t kHwSetEntrySize = 28;
constexpr uint32_t kHwSetMaxEntries = 80;

enum : uint32_t { kHwSetGrc = 1, kHwSetPhy = 2, kHwSetPci = 4 };
enum : uint32_t { kHwSetRead = 1, kHwSetWrite = 2, kHwSetRmwSet = 3, kHwSetRmwClr = 4 };

// A new HW_SET image (release it with free()), words in host order; its
// length in *length. Null on failure.
uint8_t* tcl_al_read_hw_set_text_file(const char* path, uint32_t* length);
// Writes a HW_SET text file from an image of length bytes as read from the
// NVM (words big-endian). 0, or 1 when refused or failed.
int tcl_al_write_hw_set_text_file(const char* path, const uint8_t* image, uint32_t length);
// Splits an upper-cased entry line; 0, or 1 (with a message where the field
// has one).
int tcl_al_parse_hw_set_line(const char* line, std::string& regType, uint32_t& bank,
                             uint32_t& pf, uint32_t& address, uint32_t& data, uint32_t& resetType,
                             std::string& operation);
