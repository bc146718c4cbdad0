// Buffer-level readers of firmware image files used by the image filter:
// the upgrade-file record header, the NCSI record chain, the boot-agent
// option ROM, and the Atmel filler strip and word swap of NVM dumps. Every
// read is bounded by the data length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace FwupgVm2 {

constexpr uint32_t kUpgradeFileMagic = 0x669955AA;
constexpr uint32_t kImageHeaderSize = 20;

// The 32-bit little-endian word at offset; false past the end.
bool image_le32(const uint8_t* data, uint64_t size, uint64_t offset, uint32_t* value);
// The tag at offset 8 of a record as it stands in the file.
bool image_tag_is(const uint8_t* data, uint64_t size, uint64_t record, const char tag[4]);

// Magic at offset 0 and format version 1 or 2.
bool IsW6orW7Image(const uint8_t* data, uint64_t size);
bool IsL2TImage(const uint8_t* data, uint64_t size);
bool IsPhyImage(const uint8_t* data, uint64_t size);
// A chain of records with a common image and a library image (or, for the
// second format, the common image alone).
bool IsNCSIImage(const uint8_t* data, uint64_t size);
bool IsNCSIFormat2(const uint8_t* data, uint64_t size);
// An option ROM of one of the served chips.
bool IsUBAImage(const uint8_t* data, uint64_t size);

// Reverses the bytes of each whole word while it lives.
class SwapBufHelp {
 public:
  SwapBufHelp(uint8_t* data, uint32_t length, bool swap);
  ~SwapBufHelp();
  SwapBufHelp(const SwapBufHelp&) = delete;
  SwapBufHelp& operator=(const SwapBufHelp&) = delete;

 private:
  void swap_words();
  uint32_t* m_words;
  uint32_t m_length;
  bool m_swapped;
};

}  // namespace FwupgVm2

// Drops the 8 filler bytes an Atmel part keeps after every 256 data bytes.
// 1 done, 0 without scratch memory.
int atmel_8B_strip(uint8_t* data, uint32_t length, uint32_t* newLength);
