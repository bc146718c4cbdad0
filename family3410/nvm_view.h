// How the family 3410 back-end reads its NVM through the driver's EEPROM
// requests: the directory of the first 256 bytes, the block checks, and a
// view of a host image whose 32-bit words stand big-endian in NVM, so that
// its fields read as the image file's own bytes.
#pragma once

#include <cstdint>

#include "formats/byte_view.h"
#include "host/adapter.h"

namespace family3410 {

constexpr uint32_t kHeaderBytes = 0x100;
constexpr uint32_t kDirOffset = 0x14;
constexpr uint32_t kDirEntries = 16;
constexpr uint32_t kDirEntrySize = 12;
constexpr uint32_t kTypeMask = 0xF0000001;
constexpr uint32_t kByteCountMask = 0x00FFFFFC;

inline uint32_t be32(const uint8_t* p) { return formats::ByteView::load_be32(p); }
inline uint32_t le32(const uint8_t* p) { return formats::ByteView::load_le32(p); }

// True when the stored block CRC of [start, start + length) (CRC word last)
// holds.
bool block_crc_ok(const uint8_t* nvm, uint32_t start, uint32_t length);

// Magic, bootstrap CRC and directory CRC of a 256-byte header: 0 or 58,
// each failure logged with the caller's name.
uint32_t check_header(const uint8_t* header, const char* who);

struct DirEntry {
  uint32_t type;
  uint32_t byte_count;
  uint32_t offset;
};
DirEntry dir_entry(const uint8_t* header, uint32_t index);

// File bytes of an NVM image, read on demand. A failed read is kept: every
// later read answers 0 and failed() tells.
class FileView {
 public:
  FileView(ADAPTER_INFO* record, uint32_t image_offset, const char* who)
      : record_(record), base_(image_offset), who_(who) {}
  uint8_t byte(uint64_t k);
  uint16_t u16(uint64_t k) { return static_cast<uint16_t>(byte(k) | byte(k + 1) << 8); }
  uint32_t word(uint64_t k);  // file word at k (k a multiple of 4)
  bool failed() const { return status_ != 0; }
  uint32_t status() const { return status_; }

 private:
  bool load(uint64_t word_at);
  ADAPTER_INFO* record_;
  uint32_t base_;
  const char* who_;
  uint64_t cached_at_ = UINT64_MAX;
  uint8_t cached_[4] = {};
  uint32_t status_ = 0;
};

}  // namespace family3410
