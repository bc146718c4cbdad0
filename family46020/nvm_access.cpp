// Raw NVM access of the family 46020 back-end through the driver's EEPROM
// requests, the test of the fixed NVM blocks and the lookup of an image's
// place through the directory and the extended directory. Bytes travel in
// NVM order (words most significant byte first).
#include <cstring>
#include <vector>

#include "family46020/family46020.h"
#include "family46020/nvm_checks.h"
#include "host/eeprom_magic.h"
#include "host/mgmt_common.h"
#include "formats/nvm46020_layout.h"
#include "host/nvram_ethtool.h"

using namespace nvm46020;

namespace {

// The first four NVM bytes, kept as bytes so that memcmp gives the same answer on a host of either
// byte order.
constexpr uint8_t kSignature[4] = {0x66, 0x99, 0x55, 0xAA};

struct Region {
  uint32_t offset;  // NVM byte offset of the block
  uint32_t size;    // CRC word included
  const char* failure;
};

// r.offset counts from the start of the NVM while buffer starts at buffer_offset, so the
// difference is the place of the block in buffer. The block must lie wholly inside buffer, and
// r.offset must not be below buffer_offset, because the unsigned difference would wrap.
bool region_ok(const uint8_t* buffer, uint32_t buffer_offset, const Region& r) {
  return block_crc_ok(buffer + (r.offset - buffer_offset), r.size);
}

}  // namespace

// nvm must hold the bytes up to the end of the directory block. The first failed check decides the
// log line; the code returned is the same for all three.
uint32_t family46020::check_nvm_header(const uint8_t* nvm, const char* who) {
  if (memcmp(nvm, kSignature, 4) != 0) {
    LogMsg(kLogError, "%s() invalid EEPROM magic value\r\n", who);
    return OVMAPI_EEPROM_CORRUPTED;
  }
  if (!block_crc_ok(nvm + kBootstrapOffset, kBootstrapSize)) {
    LogMsg(kLogError, "%s() Bootstrap checksum failed\r\n", who);
    return OVMAPI_EEPROM_CORRUPTED;
  }
  if (!block_crc_ok(nvm + kDirOffset, kDirSize)) {
    LogMsg(kLogError, "%s() directory checksum failed\r\n", who);
    return OVMAPI_EEPROM_CORRUPTED;
  }
  return 0;
}

namespace {

uint32_t read_failed(const char* who, uint32_t rc, uint32_t offset) {
  LogMsg(kLogError, "%s() V46020ReadEeprom() return %lu, offset %lu\r\n", who,
         static_cast<unsigned long>(rc), static_cast<unsigned long>(offset));
  return rc;
}

// Entry n of a 12-byte entry table: code word and offset, host order.
void entry_at(const uint8_t* table, uint32_t n, uint32_t* code, uint32_t* offset) {
  *code = load_be32(table + 12 * n + 4);
  *offset = load_be32(table + 12 * n + 8);
}

// The first entry of the wanted type wins; an entry whose code word gives a byte count of 0 is
// empty and passed over even if its type fits. After false, code and offset may hold the last
// entry looked at, so they count only after true.
bool find_in(const uint8_t* table, uint32_t count, uint32_t type, uint32_t* code,
             uint32_t* offset) {
  for (uint32_t n = 0; n < count; ++n) {
    entry_at(table, n, code, offset);
    if (code_byte_cnt(*code) != 0 && code_type(*code) == type) return true;
  }
  return false;
}

}  // namespace

uint32_t V46020ReadEeprom(ADAPTER_INFO* r, uint32_t offset, uint8_t* buffer, uint32_t length) {
  return EthtoolGetEeprom(r, offset, buffer, length);
}

uint32_t V46020WriteEeprom(ADAPTER_INFO* r, uint32_t offset, uint8_t* buffer, uint32_t length) {
  // The driver takes each whole word byte-reversed and stores it back in
  // NVM order; a trailing partial word goes as it is.
  for (uint32_t i = 0; i + 4 <= length; i += 4) {
    // The swap is done in the caller's buffer, which stays reversed after the call. With length 6,
    // bytes 11 22 33 44 55 66 leave as 44 33 22 11 55 66.
    std::swap(buffer[i], buffer[i + 3]);
    std::swap(buffer[i + 1], buffer[i + 2]);
  }
  return EthtoolSetEeprom(r, offset, buffer, length, kEepromWriteMagic);
}

uint32_t common_nvm_read_NVM_or_image(ADAPTER_INFO* r, const uint8_t* image, uint64_t image_size,
                                      uint32_t image_start, uint32_t offset, uint32_t* words,
                                      uint32_t length) {
  if (image) {
    // Offset and length are cut down to whole words here: offset 6 and length 10 copy 8 bytes from
    // byte 4. image_start plays no part, since offset counts from the start of image.
    const uint64_t first = uint64_t(offset / 4) * 4, n = uint64_t(length / 4) * 4;
    // The first test keeps the subtraction in the second from wrapping. With image_size 100, first
    // 96 and n 8, only 4 bytes are left and the read is refused.
    if (first > image_size || n > image_size - first) return OVMAPI_INVALID_PARAMETER;
    memcpy(words, image + first, n);
    return 0;
  }
  // The sum is taken in 64 bits so that 0xFFFFFFF0 plus 0x20 is refused rather than wrapping round
  // to a read at 0x10.
  const uint64_t at = uint64_t(image_start) + offset;
  if (at > 0xFFFFFFFFull) return OVMAPI_INVALID_PARAMETER;
  uint32_t rc = V46020ReadEeprom(r, static_cast<uint32_t>(at), reinterpret_cast<uint8_t*>(words),
                                 length);
  if (rc != 0)
    LogMsg(kLogError, "common_nvm_read_NVM_or_image() EthtoolGetEeprom() return %lu, offset 0x%08lX\r\n",
           static_cast<unsigned long>(rc), static_cast<unsigned long>(at));
  return rc;
}

uint32_t common_nvm_xlate_flash_phy_addr(ADAPTER_INFO*, uint32_t address) { return address; }

uint32_t V46020RdTestNVRAM(ADAPTER_INFO* r, uint8_t nvm[kNvmImageSize],
                           uint8_t path1[kPath1NvmImageSize]) {
  static const char* const kWho = "V46020RdTestNVRAM";
  uint32_t rc = Identify46020Port(r);
  if (rc != 0) {
    LogMsg(kLogError, "V46020RdTestNVRAM() Identify46020Port() failed(%lu)\r\n",
           static_cast<unsigned long>(rc));
    return rc;
  }
  rc = V46020ReadEeprom(r, 0, nvm, kNvmImageSize);
  if (rc != 0) return read_failed(kWho, rc, 0);
  rc = family46020::check_nvm_header(nvm, kWho);
  if (rc != 0) return rc;
  static const Region kPath0[] = {
      {kPath0MfgCfg, kMfgCfgSize, "V46020RdTestNVRAM() manuf checksum failed\r\n"},
      {kPath0FeatCfg, kFeatCfgSize, "V46020RdTestNVRAM() feature checksum failed\r\n"},
  };
  for (const Region& g : kPath0)
    if (!region_ok(nvm, 0, g)) {
      LogMsg(kLogError, "%s", g.failure);
      return OVMAPI_EEPROM_CORRUPTED;
    }
  // On these chips the test ends with path 0 and path1 stays as the caller passed it, so its
  // contents count only for the other chips.
  if (IsW5(r) || IsW5_5(r)) return 0;
  rc = V46020ReadEeprom(r, kPath1NvmImageOffset, path1, kPath1NvmImageSize);
  if (rc != 0) return read_failed(kWho, rc, kPath1NvmImageOffset);
  static const Region kPath1[] = {
      {kPath1MfgCfg, kMfgCfgSize, "V46020RdTestNVRAM() manuf1 checksum failed\r\n"},
      {kPath1FeatCfg, kFeatCfgSize, "V46020RdTestNVRAM() feature1 checksum failed\r\n"},
  };
  for (const Region& g : kPath1)
    if (!region_ok(path1, kPath1NvmImageOffset, g)) {
      LogMsg(kLogError, "%s", g.failure);
      return OVMAPI_EEPROM_CORRUPTED;
    }
  return 0;
}

// Looks in the directory first and in the extended directory only if the type is not there. A
// failed read or header check leaves both outputs untouched; a missing type sets length to 0 and
// leaves offset alone.
uint32_t Get46020CfgOffsetLen(ADAPTER_INFO* r, uint32_t type, uint32_t* offset, uint32_t* length) {
  static const char* const kWho = "Get46020CfgOffsetLen";
  uint8_t head[256];
  uint32_t rc = V46020ReadEeprom(r, 0, head, sizeof head);
  if (rc != 0) return read_failed(kWho, rc, 0);
  rc = family46020::check_nvm_header(head, kWho);
  if (rc != 0) return rc;

  uint32_t code = 0, at = 0;
  bool found = find_in(head + kDirOffset, kDirEntries, type, &code, &at);
  if (!found) {
    uint32_t ext_code = 0, ext_at = 0;
    // The extended directory is found through a directory entry of its own, which counts only if
    // it is not empty and has the type kExtDirType.
    entry_at(head + kDirOffset, kExtDirEntryIndex, &ext_code, &ext_at);
    if (code_byte_cnt(ext_code) != 0 && code_type(ext_code) == kExtDirType) {
      std::vector<uint8_t> ext(kExtDirRecordSize);
      rc = V46020ReadEeprom(r, ext_at, ext.data(), kExtDirRecordSize);
      if (rc != 0) return read_failed(kWho, rc, ext_at);
      // A count beyond the record's 64 entries marks a damaged block: no
      // entry of it is trusted.
      const uint32_t count = load_be32(ext.data());
      // Entries start 8 bytes into the record, whose first word is the count, so the code word of
      // entry 1 is at byte 8 + 12 + 4 = 24.
      if (count <= kExtDirMaxImages)
        found = find_in(ext.data() + 8, count, type, &code, &at);
      else
        LogMsg(kLogError, "Get46020CfgOffsetLen() extended directory count %lu\r\n",
               static_cast<unsigned long>(count));
    }
  }
  if (!found) {
    LogMsg(kLogError, "Get46020CfgOffsetLen() can not find 0x%08lX.\r\n",
           static_cast<unsigned long>(type));
    *length = 0;
    return OVMAPI_E_MISSING;
  }
  *length = code_byte_cnt(code);
  *offset = at;
  LogMsg(kLogError, "Get46020CfgOffsetLen() type 0x%08lX, offset 0x%08lX, length %lu\r\n",
         static_cast<unsigned long>(type), static_cast<unsigned long>(at),
         static_cast<unsigned long>(*length));
  return 0;
}
