// Files saved from flash parts whose pages carry filler words: the filler
// taken out again. Pure byte work on a buffer of known length.
#pragma once

#include <cstdint>

namespace padstrip {

// The filler word, as stored (little-endian bytes "0F0F").
constexpr uint32_t kFillWord = 0x46304630;
// Flash parts: 256-byte pages with two filler words after each.
constexpr uint32_t kPage = 256, kPageFillWords = 2;
// The dump writes NVMs of 2 MB and more in 512-byte blocks with four filler
// words after each: the same file size as 8 bytes per 256.
constexpr uint64_t kLargeDumpNvm = 0x200000;
constexpr uint32_t kLargePage = 512, kLargePageFillWords = 4;

// Copies in to out page by page, dropping up to fill_words filler words
// after each whole page; the count of bytes copied (at most length). out
// holds length bytes and does not overlap in.
uint32_t strip_pages(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t page,
                     uint32_t fill_words);

// Whether a file for an NVM of nvm_size bytes is laid out in the dump's
// large blocks: filler after the second page and not after the first.
bool in_large_dump_layout(const uint8_t* in, uint32_t length, uint64_t nvm_size);

}  // namespace padstrip
