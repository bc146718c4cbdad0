// The PCI VPD parser of the fourth-generation firmware information.
#include <algorithm>
#include <cstring>

#include "family483xx/fw_versions.h"
#include "formats/byte_view.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"

using formats::ByteView;

namespace w8ver {

// Walks a VPD image from the 0x82 ID string to the 0x90 read-only section and copies its keyword
// entries into vpd. Each read goes through ByteView, so a length reaching past the buffer ends in
// OVMAPI_E_MISSING, by which time vpd may be partly filled. The ID string is added last as a "P#"
// entry, so no_tags counts it too.
uint32_t parse_vpd(const uint8_t* bytes, uint64_t size, OV_VPD_INFO_483XX* vpd) {
  ByteView v(bytes, size);
  uint8_t tag = 0;
  uint16_t id_len = 0;
  if (!v.u8(0, tag) || tag != 0x82) {
    LogMsg(kLogError, "Expected ID TAG 0x%x is missing! (read 0x%x)", 0x82u, static_cast<unsigned>(tag));
    return OVMAPI_E_MISSING;
  }
  if (!v.le16(1, id_len) || !v.has(3, id_len)) return OVMAPI_E_MISSING;
  vpd->id_len = static_cast<int16_t>(id_len);
  const char* id = reinterpret_cast<const char*>(bytes + 3);
  const size_t name = std::min<size_t>(id_len, 80);
  memcpy(vpd->product_name, id, name);
  vpd->product_name[name] = '\0';
  const size_t kept = std::min<size_t>(id_len, 250);

  uint64_t at = 3 + static_cast<uint64_t>(id_len);
  uint16_t remaining = 0;
  if (!v.u8(at, tag) || tag != 0x90) {
    LogMsg(kLogError, "Expected VPD-R TAG 0x%x is missing! (read 0x%x)", 0x90u, static_cast<unsigned>(tag));
    return OVMAPI_E_MISSING;
  }
  if (!v.le16(at + 1, remaining)) return OVMAPI_E_MISSING;
  at += 3;
  vpd->no_tags = 0;
  // Signed, since an entry may claim more than the section has left: 5 left minus 3 + 4 gives -2
  // and ends the loop, where an unsigned value would wrap.
  int64_t left = remaining;
  // The last entry is kept for the ID string.
  while (left > 0 && vpd->no_tags < OV_VPD_483XX_TAGS - 1) {
    uint8_t k0 = 0, k1 = 0, length = 0;
    if (!v.u8(at, k0) || !v.u8(at + 1, k1)) return OVMAPI_E_MISSING;
    if (k0 == 'R' && k1 == 'V') break;
    if (!v.u8(at + 2, length) || !v.has(at + 3, length)) return OVMAPI_E_MISSING;
    OV_VPD_TAG_483XX& e = vpd->tags[vpd->no_tags];
    e.tag[0] = static_cast<char>(k0);
    e.tag[1] = static_cast<char>(k1);
    e.tag[2] = '\0';
    const size_t n = std::min<size_t>(length, 250);
    memcpy(e.data, bytes + at + 3, n);
    if (!(k0 == 'Y' && k1 == 'B')) e.data[n] = '\0';
    // Keeps the full length from the VPD even when the data was cut to 250 bytes.
    e.length = length;
    ++vpd->no_tags;
    at += 3 + static_cast<uint64_t>(length);
    left -= 3 + static_cast<int64_t>(length);
  }
  OV_VPD_TAG_483XX& last = vpd->tags[vpd->no_tags];
  last.tag[0] = 'P';
  last.tag[1] = '#';
  last.tag[2] = '\0';
  memcpy(last.data, id, kept);
  last.data[kept] = '\0';
  last.length = static_cast<uint8_t>(kept);
  ++vpd->no_tags;
  return 0;
}

}  // namespace w8ver
