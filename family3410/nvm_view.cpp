/*
 * Validates the NVM header and serves image bytes from single-word driver reads. A caller passes
 * the header through check_header before trusting what dir_entry decodes from it, then opens a
 * FileView at an entry's offset. The view keeps one word, so neighbouring bytes cost one request,
 * and its first failure stops further requests.
 */
#include "family3410/nvm_view.h"

#include <cstring>

#include "foundation/crc32.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ovmapi_status.h"

namespace family3410 {

// The length includes the CRC word and must be at least 4, or the subtraction wraps.
bool block_crc_ok(const uint8_t* nvm, uint32_t start, uint32_t length) {
  const uint32_t crc = ~KQComputeCrc32(nvm + start, length - 4, 0xFFFFFFFFu);
  return crc == le32(nvm + start + length - 4);
}

uint32_t check_header(const uint8_t* h, const char* who) {
  static const uint8_t kMagic[4] = {0x66, 0x99, 0x55, 0xAA};
  if (memcmp(h, kMagic, sizeof kMagic) != 0) {
    LogMsg(kLogError, "%s() invalid EEPROM magic value\r\n", who);
    return OVMAPI_EEPROM_CORRUPTED;
  }
  if (!block_crc_ok(h, 0x00, 0x14)) {
    LogMsg(kLogError, "%s() Bootstrap checksum failed\r\n", who);
    return OVMAPI_EEPROM_CORRUPTED;
  }
  // Covers 0x14 to 0xFB, with the CRC at 0xFC.
  if (!block_crc_ok(h, 0x14, 0xEC)) {
    LogMsg(kLogError, "%s() directory checksum failed\r\n", who);
    return OVMAPI_EEPROM_CORRUPTED;
  }
  return 0;
}

DirEntry dir_entry(const uint8_t* h, uint32_t index) {
  const uint8_t* e = h + kDirOffset + kDirEntrySize * index;
  // One word holds both: 0x10001004 splits into type 0x10000000 and 0x1004 bytes.
  const uint32_t attr = be32(e + 4);
  return DirEntry{attr & kTypeMask, attr & kByteCountMask, be32(e + 8)};
}

bool FileView::load(uint64_t at) {
  if (status_ != 0) return false;
  // The initial UINT64_MAX is no multiple of 4, so it never matches.
  if (at == cached_at_) return true;
  const uint64_t nvm = base_ + at;
  // All four bytes must have 32-bit addresses.
  if (nvm > UINT32_MAX - 3) {
    status_ = OVMAPI_INVALID_PARAMETER;
  } else {
    uint8_t raw[4];
    status_ = EthtoolGetEeprom(record_, static_cast<uint32_t>(nvm), raw, 4);
    if (status_ == 0) {
      // The NVM holds each file word big-endian: file byte j of the word is
      // NVM byte 3 - j.
      for (int j = 0; j < 4; ++j) cached_[j] = raw[3 - j];
      cached_at_ = at;
      return true;
    }
  }
  LogMsg(kLogError, "%s() EthtoolGetEeprom() return %lu, offset %lu\r\n", who_,
         static_cast<unsigned long>(status_), static_cast<unsigned long>(nvm));
  return false;
}

uint8_t FileView::byte(uint64_t k) {
  if (!load(k & ~uint64_t{3})) return 0;
  return cached_[k & 3];
}

uint32_t FileView::word(uint64_t k) {
  if (!load(k & ~uint64_t{3})) return 0;
  return le32(cached_);
}

}  // namespace family3410
