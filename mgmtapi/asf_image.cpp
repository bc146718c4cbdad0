#include "mgmtapi/asf_image.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "foundation/crc32.h"
#include "mgmtapi/asf_community.h"
#include "host/mgmt_common.h"
#include "ovmapi.h"
#include "ovmapi_asf.h"

namespace asf_image {
namespace {

// The ASF configuration image.
constexpr uint32_t kFirstPart = OV_ASF_FIRST_PART;
constexpr uint32_t kCommunity = 32;
constexpr uint32_t kCommunityV4 = 5;  // what a version-4 record keeps of it
constexpr uint32_t kSecondPart = 200;
constexpr uint32_t kFormat4Length = 436;
constexpr uint32_t kFormat5Length = 468;
constexpr uint32_t kExtensionStart = 464;
constexpr uint32_t kExtensionV6 = 80;
// How far versions 7 and 8 reach into a format-6 image when read and written.
constexpr uint32_t kV7ReadLimit = 1576;
constexpr uint32_t kV7WriteLimit = 552;

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
void put_be16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }

uint32_t crc32_of(const uint8_t* p, uint32_t n) { return ~KQComputeCrc32(p, n, 0xFFFFFFFFu); }

// Where a record version keeps the fields that follow the first part; a
// zero length or a negative position means the version has no such field.
struct Layout {
  uint32_t community = 0;
  uint32_t community_len = 0;
  uint32_t second = 0;
  uint32_t extension = 0;
  uint32_t extension_len = 0;
  uint32_t crc = 0;
  uint32_t text = 0;
  int format = -1;
  int length = -1;
};

// The layout of a version-4 record depends on the image it was read from.
Layout layout_of(uint32_t version, uint32_t image_format) {
  Layout l;
  if (version == 4) {
    if (image_format == 4) {
      l.second = kFirstPart;
    } else {
      l.community = kFirstPart;
      l.community_len = kCommunityV4;
      l.second = kFirstPart + kCommunityV4;
    }
    l.crc = l.second + kSecondPart;
    l.text = l.crc + 4;
    return l;
  }
  l.community = offsetof(OV_ASF_TABLE, community);
  l.community_len = kCommunity;
  l.second = offsetof(OV_ASF_TABLE, second_part);
  if (version == 5) {
    l.crc = l.second + kSecondPart;
  } else {
    l.extension = offsetof(OV_ASF_TABLE, extension);
    l.extension_len = version == 6 ? kExtensionV6 : sizeof(OV_ASF_TABLE::extension);
    l.crc = l.extension + l.extension_len;
  }
  l.text = l.crc + 4;
  l.format = static_cast<int>(l.text + kTextLength);
  if (version >= 7) l.length = l.format + 4;
  return l;
}

// The bytes an image of a known format spans, checked against the
// directory's length: 0, or 60 for an image whose parts and CRC word do not
// fit in it.
uint32_t image_extent(const char* name, const AsfImage& a, uint32_t* used) {
  const uint8_t format = a.image[0];
  uint32_t need = format == 4 ? kFormat4Length : kFormat5Length;
  if (format == 6) need = be16(a.image + 2);
  // A format-6 image holds at least the parts of format 5 and its CRC word.
  if (need < kFormat5Length && format == 6) {
    LogMsg(kLogError, "%s() format-6 length %lu is too short\r\n", name, ul(need));
    return OVMAPI_ASF_TABLE_CORRUPTED;
  }
  if (need > a.length) {
    LogMsg(kLogError, "%s() format-%u image of %lu bytes in a %lu-byte image\r\n", name, format,
           ul(need), ul(a.length));
    return OVMAPI_ASF_TABLE_CORRUPTED;
  }
  *used = need;
  return 0;
}

// The record's fields from an image of a checked format and extent.
void fill_record(uint8_t* rec, uint32_t version, const AsfImage& a, uint32_t used) {
  const uint8_t format = a.image[0];
  const uint8_t* img = a.image;
  const Layout l = layout_of(version, format);
  memcpy(rec, img, kFirstPart);
  if (l.community_len) {
    if (format == 4)
      memset(rec + l.community, 0, l.community_len);
    else
      memcpy(rec + l.community, img + kFirstPart, l.community_len);
  }
  memcpy(rec + l.second, img + (format == 4 ? kFirstPart : kFirstPart + kCommunity), kSecondPart);
  if (l.extension_len) {
    memset(rec + l.extension, 0, l.extension_len);
    if (format == 6) {
      uint32_t n = version == 6 ? kExtensionV6 : std::min(used, kV7ReadLimit) - kFormat5Length;
      memcpy(rec + l.extension, img + kExtensionStart, n);
    }
  }
  memcpy(rec + l.crc, img + used - 4, 4);
  memcpy(rec + l.text, a.text, kTextLength);
  if (l.format >= 0) put_u32(rec + l.format, format);
  if (l.length >= 0)
    put_u32(rec + l.length, format == 4 ? kFormat4Length : format == 5 ? kFormat5Length : used);
  if (version >= 7 && format == 6) put_be16(rec + 2, std::min(used, kV7ReadLimit));
}

// The image from the record, over the current image's bytes.
void build_image(uint8_t* img, const uint8_t* rec, uint32_t version, uint8_t format,
                 uint32_t used) {
  const Layout l = layout_of(version, format);
  if (version == 4) {
    if (format == 4) {
      memcpy(img, rec, kFirstPart + kSecondPart);
    } else if (format == 5) {
      memcpy(img, rec, kFirstPart);
      memset(img + kFirstPart, 0, kCommunity);
      const std::string community = AsfCommunityText();
      memcpy(img + kFirstPart, community.data(), std::min<size_t>(community.size(), kCommunity - 1));
      memcpy(img + kFirstPart + kCommunity, rec + l.second, kSecondPart);
    } else {
      memcpy(img, rec, kFirstPart + kCommunityV4);
      memcpy(img + kFirstPart + kCommunity, rec + l.second, kSecondPart);
    }
    return;
  }
  if (format == 4) {
    memcpy(img, rec, kFirstPart);
    memcpy(img + kFirstPart, rec + l.second, kSecondPart);
  } else if (format == 5 || version == 5) {
    memcpy(img, rec, kExtensionStart);
  } else if (version == 6) {
    // First part through the record's CRC word.
    memcpy(img, rec, kExtensionStart + kExtensionV6 + 4);
  } else {
    const uint32_t end = std::min(kV7WriteLimit, used);
    memcpy(img, rec, kExtensionStart);
    memcpy(img + kExtensionStart, rec + l.extension, end - kFormat5Length);
  }
}

}  // namespace

uint32_t ImageToRecord(const char* name, uint8_t* rec, uint8_t version, const AsfImage& a) {
  const uint8_t format = a.image[0];
  if (format < 4 || format > 6) {
    LogMsg(kLogError, "%s() return OVMAPI_UNSUPPORTED_FW_VERSION, fw_ver %u", name, format);
    return OVMAPI_UNSUPPORTED_FW_VERSION;
  }
  uint32_t used = 0;
  if (uint32_t rc = image_extent(name, a, &used)) return rc;
  if (crc32_of(a.image, used - 4) != le32(a.image + used - 4)) {
    LogMsg(kLogError, "%s() return OVMAPI_ASF_TABLE_CORRUPTED", name);
    return OVMAPI_ASF_TABLE_CORRUPTED;
  }
  fill_record(rec, version, a, used);
  rec[0] = version;
  return 0;
}

uint32_t RecordToImage(const char* name, AsfImage& a, const uint8_t* rec, uint8_t version,
                       uint32_t* used) {
  const uint8_t format = a.image[0];
  if (format < 4 || format > 6) {
    LogMsg(kLogError, "%s() return OVMAPI_UNSUPPORTED_VERSION, fw_ver %u", name, format);
    return OVMAPI_UNSUPPORTED_FW_VERSION;
  }
  if (uint32_t rc = image_extent(name, a, used)) return rc;
  build_image(a.image, rec, version, format, *used);
  a.image[0] = format;
  if (format == 6) put_be16(a.image + 2, *used);
  put_le32(a.image + *used - 4, crc32_of(a.image, *used - 4));
  return 0;
}

}  // namespace asf_image
