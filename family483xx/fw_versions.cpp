// Version texts of single NVM images and the VPD parsers.
#include "family483xx/fw_versions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/port.h"
#include "formats/byte_view.h"
#include "formats/efi_pe.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

using formats::ByteView;

namespace {

// Builds the version text of one image, keeps the EFI driver version cached in the NVM
// configuration, and fetches VPD bytes for parsing. read_fw_version picks a decoding by image
// type; option ROMs go through get_romimg_vers, which walks the chained ROM images and asks
// get_new_efi_version about the EFI ones. A version taken from the driver rather than from the
// cache goes back through UpdateEFIVersion, so a version query can end in an NVM write. Image
// fields are read through image_read, which serves NVM and buffer sources alike.
constexpr const char* kSlotNames[w8ver::kSlots] = {"legacy UBA", "PCI30_CLP UBA", "PCI30 UBA",
                                                   "FCODE",      "EFI x86",       "EFI IPF",
                                                   "EFI EBC",    "EFI x64",       "EFI arm64"};
constexpr uint16_t kRomSignature = 0xAA55;
constexpr uint32_t kEfiSignature = 0x0EF1;
constexpr uint32_t kMaxRomImages = 9;
constexpr uint32_t kNvmChunk = 4096;

// NVM reads in pieces the request carries.
uint32_t nvm_bytes(ADAPTER_INFO* r, uint32_t address, uint32_t length, uint8_t* out) {
  // A length of 10000 takes reads of 4096, 4096 and 1808 bytes. Zero length succeeds without a
  // read, and a failure leaves the earlier chunks in out.
  for (uint32_t done = 0; done < length;) {
    uint32_t n = std::min(kNvmChunk, length - done);
    uint32_t rc = secure_nvm_read(r->service_name, address + done, n, out + done, 0);
    if (rc != 0) return rc;
    done += n;
  }
  return 0;
}

// A little-endian field of width bytes at offset, read as the whole words that hold it.
uint32_t field_le(ADAPTER_INFO* r, const w8ver::Image& img, uint64_t offset, uint32_t width,
                  uint32_t* value) {
  // Widens the field to word boundaries because image_read copies whole words from a buffer.
  // Offset 0x12 with width 2 reads 0x10 to 0x14; offset 0x0F with width 2 reads 0x0C to 0x14,
  // which still fits the eight bytes of words.
  const uint64_t start = offset & ~3ull, end = (offset + width + 3) & ~3ull;
  if (end > img.size) return OVMAPI_INVALID_PARAMETER;
  uint8_t words[8] = {};
  uint32_t rc = image_read(r, img, static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), words);
  if (rc != 0) return rc;
  uint32_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(words[offset - start + i]) << (8 * i);
  *value = v;
  return 0;
}

// A word stored in network byte order.
uint32_t word_be(ADAPTER_INFO* r, const w8ver::Image& img, uint32_t offset, uint32_t* value) {
  uint8_t b[4] = {};
  uint32_t rc = image_read(r, img, offset, 4, b);
  if (rc == 0) *value = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  if (rc == 0 && !img.from_buffer) printf("offset 0x%X p_val32 0x%X\n", img.location + offset, *value);
  return rc;
}

// used is at most 127, so snprintf has room for at least the terminator and cuts off a piece that
// does not fit.
void append(char* text, const char* piece) {
  size_t used = strnlen(text, w8ver::kText - 1);
  snprintf(text + used, w8ver::kText - used, "%s", piece);
}

uint32_t nvm_cfg_image(ADAPTER_INFO* r, uint32_t type, uint32_t* at, uint32_t* length) {
  uint32_t rc = nvm_find_image(r->service_name, type, at, length, nullptr);
  if (rc == 0 && *length < nvm_cfg1::kImageSize) rc = OVMAPI_INVALID_PARAMETER;
  return rc;
}

// Rewrites the EFI cache word of one configuration image: 0 or a failure.
uint32_t store_efi_cache(ADAPTER_INFO* r, uint32_t type, const char* option, uint32_t version) {
  uint32_t at = 0, length = 0;
  uint32_t rc = nvm_cfg_image(r, type, &at, &length);
  if (rc != 0) return rc;
  // The whole image is read, one word changed and everything written back, so the other settings
  // keep their values.
  std::vector<uint8_t> image(nvm_cfg1::kImageSize);
  if ((rc = nvm_bytes(r, at, nvm_cfg1::kImageSize, image.data())) != 0) return rc;
  nvm_cfg1::store_word(image.data(), nvm_cfg1::glob::kEfiVersion.offset, version);
  return nvm_store_cfg(r->service_name, option, image.data(), nvm_cfg1::kImageSize);
}

}  // namespace

uint32_t image_read(ADAPTER_INFO* record, const w8ver::Image& image, uint32_t offset,
                    uint32_t length, uint8_t* destination) {
  // Added in 64 bits so that a large offset cannot wrap past the check: 0xFFFFFFFC plus 8 gives
  // 0x100000004, not 4.
  if (static_cast<uint64_t>(offset) + length > image.size) return OVMAPI_INVALID_PARAMETER;
  if (image.from_buffer) {
    if (!image.buffer) return OVMAPI_INVALID_PARAMETER;
    // Copies whole words: a length of 6 would copy 4 bytes and leave the last two unset, so ask
    // for multiples of four.
    memcpy(destination, image.buffer + offset, length / 4 * 4);
    return 0;
  }
  return nvm_bytes(record, image.location + offset, length, destination);
}

bool read_fw_version(ADAPTER_INFO* record, const w8ver::Image& image, uint32_t type, char* text) {
  text[0] = '\0';
  char piece[w8ver::kText];
  switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 16: case 17: case 20: {
      const uint32_t at = type == 17 || type == 20 ? 16 : 0;
      // One byte more than the sixteen characters read, so the text stays terminated even when the
      // stored string fills them all. Collecting here first keeps text empty if a later word
      // cannot be read.
      char chars[17] = {};
      for (uint32_t w = 0; w < 4; ++w) {
        uint32_t v = 0;
        if (word_be(record, image, at + 4 * w, &v) != 0) return false;
        // word_be puts the first stored byte on top, so shifting down from 24 restores the stored
        // order: 0x372E3133 becomes 7.13.
        for (uint32_t b = 0; b < 4; ++b) chars[4 * w + b] = static_cast<char>(v >> (24 - 8 * b));
      }
      memcpy(text, chars, sizeof chars);
      return true;
    }
    case w8ver::kTypeUba: {
      uint32_t versions[w8ver::kSlots];
      const char* names[w8ver::kSlots];
      if (get_romimg_vers(record, image, versions, names) != 0) return false;
      for (uint32_t s = 0; s < w8ver::kSlots; ++s) {
        const uint32_t v = versions[s];
        if (v == 0) continue;
        // Smaller values print as three parts, larger ones as four: 0x7D05 gives 7.13.5 and
        // 0x10203 gives 1.0.2.3.
        if (v < 0x10000)
          snprintf(piece, sizeof piece, "%s %u.%u.%u;", names[s], (v >> 12) & 0xFF, (v >> 8) & 0xF,
                   v & 0xFF);
        else
          snprintf(piece, sizeof piece, "%s %u.%u.%u.%u;", names[s], (v >> 16) & 0xF,
                   (v >> 12) & 0xF, (v >> 8) & 0xF, v & 0xFF);
        append(text, piece);
      }
      // Drops the semicolon after the last piece. If all slots are zero the text stays empty and
      // the call still succeeds.
      size_t n = strlen(text);
      if (n) text[n - 1] = '\0';
      return true;
    }
    case w8ver::kTypeInitHw: {
      uint32_t position = 0, v = 0;
      // The first word, little-endian, is a position; the version is the big-endian word four
      // bytes after it, so 0x08250C00 prints as 8.37.12.0.
      if (field_le(record, image, 0, 4, &position) != 0) return false;
      if (position > UINT32_MAX - 4 || word_be(record, image, position + 4, &v) != 0) return false;
      snprintf(text, w8ver::kText, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF,
               v & 0xFF);
      return true;
    }
    default:
      return false;
  }
}

uint32_t get_romimg_vers(ADAPTER_INFO* record, const w8ver::Image& image, uint32_t versions[9],
                         const char* names[9]) {
  for (uint32_t s = 0; s < w8ver::kSlots; ++s) {
    versions[s] = 0;
    names[s] = kSlotNames[s];
  }
  uint64_t start = 0;
  for (uint32_t n = 0; n < kMaxRomImages && start < image.size; ++n) {
    uint32_t pointer = 0, machine = 0, code_type = 0, indicator = 0, units = 0, code_rev = 0,
             revision = 0, clp = 0;
    // Offsets follow the PCI expansion ROM layout: the word at 0x18 leads to the PCI data
    // structure at p, which holds the structure revision, the length in 512-byte units, the code
    // revision, the code type and the last-image indicator. The first failed read skips the rest.
    uint32_t rc = field_le(record, image, start + 0x18, 2, &pointer);
    const uint64_t p = start + (pointer & 0xFF);
    if (rc == 0) rc = field_le(record, image, start + 0x0A, 2, &machine);
    if (rc == 0) rc = field_le(record, image, p + 0x14, 1, &code_type);
    if (rc == 0) rc = field_le(record, image, p + 0x15, 1, &indicator);
    if (rc == 0) rc = field_le(record, image, p + 0x10, 2, &units);
    if (rc == 0) rc = field_le(record, image, p + 0x12, 2, &code_rev);
    if (rc == 0) rc = field_le(record, image, p + 0x0C, 1, &revision);
    // A revision 0 structure ends at 0x18, so this field is read for revision 3 alone.
    if (rc == 0 && revision == 3) rc = field_le(record, image, p + 0x1A, 2, &clp);
    if (rc != 0) return rc;
    const uint64_t length = static_cast<uint64_t>(units) * 512;

    if (code_type == 0) {
      // For revision 3 a nonzero clp selects slot 1 and zero selects slot 2. Another revision is
      // logged and the walk goes on.
      if (revision == 0) versions[0] = code_rev;
      else if (revision == 3) versions[clp != 0 ? 1 : 2] = code_rev;
      else LogMsg(kLogError, "invalid UBA type\r\n");
    } else if (code_type == 1) {
      versions[3] = code_rev;
    } else if (code_type == 3) {
      uint32_t version = 0;
      bool from_uefi = false;
      // A declared length that runs past the image is cut to the bytes that remain.
      const uint32_t span = static_cast<uint32_t>(std::min<uint64_t>(length, image.size - start));
      rc = get_new_efi_version(record, image, static_cast<uint32_t>(start), span, &version, &from_uefi);
      if (rc != 0) return rc;
      if (from_uefi) {
        rc = UpdateEFIVersion(record, version);
        // Success here is OVMAPI_REBOOT_REQUIRED, not 0; a different status ends the walk.
        if (rc != OVMAPI_REBOOT_REQUIRED) {
          LogMsg(kLogError, "UpdateEFIVersion failed %d\n", static_cast<int>(rc));
          return rc;
        }
        LogMsg(kLogInfo, "UpdateEFIVersion passed %d\n", static_cast<int>(rc));
      }
      // A driver version of 0 falls back to the code revision. This follows the cache update, so
      // the fallback itself is not cached.
      if (version == 0) version = code_rev;
      const int slot = formats::efi_machine_slot(machine);
      if (slot < 0) LogMsg(kLogError, "invalid EFI type\r\n");
      else versions[slot] = version;
    }
    // A zero length would walk the same image again.
    if ((indicator & 0x80) != 0 || length == 0) break;
    start += length;
  }
  return 0;
}

uint32_t get_new_efi_version(ADAPTER_INFO* record, const w8ver::Image& image,
                             uint32_t image_offset, uint32_t image_length, uint32_t* version,
                             bool* from_uefi_image) {
  *from_uefi_image = false;
  if (!image.from_buffer) {
    uint32_t at = 0, length = 0, cached = 0;
    uint8_t word[4] = {};
    // Failing to find or read the cache word is not an error; like a cached 0, it leads on to
    // decoding the driver.
    if (nvm_cfg_image(record, w8dir::kTypeNvmCfg1, &at, &length) == 0 &&
        nvm_bytes(record, at + nvm_cfg1::glob::kEfiVersion.offset, 4, word) == 0) {
      cached = nvm_cfg1::load_word(word, 0);
      LogMsg(kLogInfo, "EFI_VERSION 0x%X\n", cached);
      if (cached != 0) {
        *version = cached;
        return 0;
      }
    }
  }
  *from_uefi_image = true;
  uint32_t signature = 0, efi = 0, compression = 0, pe_offset = 0;
  uint32_t rc = field_le(record, image, image_offset, 2, &signature);
  if (rc == 0) rc = field_le(record, image, static_cast<uint64_t>(image_offset) + 4, 4, &efi);
  if (rc == 0) rc = field_le(record, image, static_cast<uint64_t>(image_offset) + 0x0C, 2, &compression);
  if (rc == 0) rc = field_le(record, image, static_cast<uint64_t>(image_offset) + 0x16, 2, &pe_offset);
  const uint64_t data_at = static_cast<uint64_t>(image_offset) + pe_offset;
  const uint64_t rom_end = std::min<uint64_t>(static_cast<uint64_t>(image_offset) + image_length, image.size);
  // Requiring data_at to lie below rom_end keeps n at 1 or more and the subtraction from wrapping.
  if (rc != 0 || signature != kRomSignature || efi != kEfiSignature || data_at >= rom_end) {
    LogMsg(kLogError, "invalid EFI image\r\n");
    return OVMAPI_E_GENERIC;
  }
  const uint32_t n = static_cast<uint32_t>(rom_end - data_at);
  ByteView data;
  std::unique_ptr<uint8_t[]> copy;
  if (image.from_buffer) {
    data = ByteView(image.buffer + data_at, n);
  } else {
    copy.reset(new (std::nothrow) uint8_t[n + 4]);
    if (!copy) {
      LogMsg(kLogError, "Can't allocate memory!\r\n");
      return OVMAPI_E_GENERIC;
    }
    if ((rc = nvm_bytes(record, image.location + static_cast<uint32_t>(data_at), n, copy.get())) != 0)
      return rc;
    data = ByteView(copy.get(), n);
  }
  // Declared outside the branch because data points into it until pe_image_version has run; copy
  // is kept alive for the same reason.
  std::unique_ptr<uint8_t[]> plain;
  if (compression != 0) {
    uint32_t size = 0;
    switch (formats::efi_inflate(data, plain, size)) {
      case formats::EfiInflate::ok: break;
      case formats::EfiInflate::corrupt:
        LogMsg(kLogError, "Failed to uncompress EFI!\n");
        return OVMAPI_MEMALLOC;
      case formats::EfiInflate::no_memory:
        LogMsg(kLogError, "Can't allocate memory!\n");
        return OVMAPI_MEMALLOC;
    }
    data = ByteView(plain.get(), size);
  }
  if (!formats::pe_image_version(data, *version)) {
    LogMsg(kLogError, "invalid EFI image\r\n");
    return OVMAPI_E_GENERIC;
  }
  return 0;
}

uint32_t UpdateEFIVersion(ADAPTER_INFO* record, uint32_t version) {
  uint32_t rc = Identify483XXPort(record, nullptr, nullptr);
  if (rc != 0) return rc;
  if (record->IsIncompatible) {
    LogMsg(kLogError, "UpdateEFIVersion() NVM_CFG1 is IsIncompatible");
    return OVMAPI_E_GENERIC;
  }
  if ((rc = store_efi_cache(record, w8dir::kTypeNvmCfg1, "-cfg", version)) != 0) return rc;
  // If this second store fails, NVM_CFG1 already holds the new version.
  if ((rc = store_efi_cache(record, w8dir::kTypeDefaultCfg, "-def_cfg", version)) != 0) return rc;
  return OVMAPI_REBOOT_REQUIRED;
}


uint32_t get_vpd_info_from_image(ADAPTER_INFO* record, const std::vector<uint8_t>& dir,
                                 OV_VPD_INFO_483XX* vpd) {
  uint32_t at = 0, length = 0;
  // Parsing starts after the first four bytes, so a length of 4 or less would leave nothing, or
  // make length - 4 wrap.
  if (nvm_find_image(record->service_name, w8ver::kTypeVpd, &at, &length, &dir) != 0 ||
      length <= 4 || length > w8ver::kMaxVpd) {
    LogMsg(kLogError, "get_vpd_info_from_image: no VPD image");
    return OVMAPI_E_MISSING;
  }
  // Rounded up to whole words for the NVM read: 6 becomes 8, while the parser is still given 6 - 4
  // = 2 bytes.
  std::vector<uint8_t> image((length + 3) & ~3u);
  if (nvm_bytes(record, at, static_cast<uint32_t>(image.size()), image.data()) != 0)
    return OVMAPI_E_MISSING;
  return w8ver::parse_vpd(image.data() + 4, length - 4, vpd);
}

uint32_t get_vpd_info_from_os(ADAPTER_INFO* record, OV_VPD_INFO_483XX* vpd) {
  const std::string path = std::string("/sys/class/net/") + record->service_name + "/device/vpd";
  std::vector<uint8_t> bytes(w8ver::kMaxVpd);
  size_t got = 0;
  // A short read is accepted: the parser gets the got bytes, not the full buffer size.
  if (platform::current().read_at(path, 0, bytes.data(), bytes.size(), got) != 0 || got == 0) {
    LogMsg(kLogError, "get_vpd_info_from_os: cannot read %s", path.c_str());
    return OVMAPI_E_MISSING;
  }
  return w8ver::parse_vpd(bytes.data(), got, vpd);
}
