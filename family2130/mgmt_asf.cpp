// Management firmware of the 1G line: whether a port may run ASF, the
// per-port enable flag, the management configuration, data and web-data
// images of the directory, and the ASF tables with the ASF firmware's
// version text.
#include <cstring>
#include <vector>

#include "family2130/ape.h"
#include "family2130/chip.h"
#include "family2130/config_blocks.h"
#include "family2130/directory.h"
#include "family2130/family2130_ids.h"
#include "family2130/nvram_bytes.h"
#include "host/access.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ovmapi.h"

using namespace f2130;

namespace {

// The log formats use %lu and %lX, and unsigned long differs in width between platforms, so each
// number is cast to match.
unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

constexpr uint32_t kTypeAsfCode = 2;
constexpr uint32_t kTypeAsfCfg = 4;
constexpr uint32_t kTypeApeCfg = 12;
constexpr uint32_t kTypeApeData = 17;
constexpr uint32_t kTypeApeWebData = 18;
constexpr uint32_t kMgmtEnableBit = 0x80u;  // bit 7 of the big-endian port word
// Reaches exactly to the end of the manufacturing block: 0x74 + 140 = 0x100.
constexpr uint32_t kFullHeader = 256;
constexpr uint32_t kVersionTextLen = 16;

template <size_t N>
bool device_in(const ADAPTER_INFO* r, const uint32_t (&ids)[N]) {
  for (uint32_t id : ids)
    if (r->device_id == id) return true;
  return false;
}

// In groups first..4.
bool in_groups_from(const ADAPTER_INFO* r, int first) {
  // A higher first narrows the match, while group 4 is accepted for each value. With first = 3,
  // device 0x5191 or 0x5194 passes and 0x5171 or 0x5173 does not.
  return (first <= 1 && device_in(r, kDeviceAsfGroup1)) ||
         (first <= 2 && device_in(r, kDeviceAsfGroup2)) ||
         (first <= 3 && device_in(r, kDeviceAsfGroup3)) || device_in(r, kDeviceAsfGroup4);
}

// The directory entry at index, from the header copy or the extended directory.
uint32_t entry_at(ADAPTER_INFO* r, const uint8_t* header, int index, DirEntry* e) {
  // Indexes from 0x80 up live in the extended directory, the rest in the header copy: index 2 is
  // read at 0x14 + 24 = 0x2C. A negative index would read in front of the directory, so callers
  // must rule it out first.
  if (index >= 0x80) return Find2130EntryInfoInExtendDir(r, header, index, e);
  *e = ReadEntry(header + kDirOffset + 12u * static_cast<uint32_t>(index));
  return 0;
}

// Finds the image of type in the header copy: 0 with index and entry, 235
// when absent, or a read failure of the extended directory.
uint32_t find_image(ADAPTER_INFO* r, const uint8_t* header, uint32_t type, int* index,
                    DirEntry* e) {
  *index = FindFirmDirIndex(r, type, header);
  if (*index < 0) return OVMAPI_E_MISSING;
  return entry_at(r, header, *index, e);
}

// Looks up an image that a port may lack. Absence is a success with length 0 and index -1, so
// callers tell it from a present image by the index, not by the return code.
uint32_t optional_image_len(const char* who, ADAPTER_INFO* r, uint32_t type, uint32_t* length,
                            uint8_t* header, int* index) {
  *length = 0;
  *index = -1;
  uint32_t rc = GetNvramAsfReady(r, header, 0);
  if (rc != 0) {
    LogMsg(kLogError, "%s() GetNvramAsfReady() failed %lu\r\n", who, ul(rc));
    return rc;
  }
  DirEntry e;
  // The index is searched into a local so that the caller's stays -1 when reading the extended
  // directory fails.
  int at = -1;
  rc = find_image(r, header, type, &at, &e);
  if (rc == OVMAPI_E_MISSING) return 0;
  if (rc != 0) return rc;
  *index = at;
  *length = static_cast<uint32_t>(e.bytes());
  return 0;
}

// The configuration image of a private header: its entry and whether it is the APE's.
uint32_t cfg_image(const char* who, ADAPTER_INFO* r, DirEntry* e, int* is_ape) {
  uint8_t header[kFullHeader];
  uint32_t length = 0;
  int index = -1;
  uint32_t rc = GetMgmtCfgLen(r, &length, header, &index, is_ape);
  if (rc != 0) {
    LogMsg(kLogError, "%s() GetMgmtCfgLen() failed %lu\r\n", who, ul(rc));
    return rc;
  }
  // The index is only meaningful together with the header it was found in, so the entry is taken
  // from that same copy.
  return entry_at(r, header, index, e);
}

}  // namespace

int IsASFPossible(ADAPTER_INFO* r) {
  if (r->adapter.nic_type != OVMAPI_NIC_2130 || r->vendor_id != kEarlierVendorId) return 0;
  if (!IsDiagNicSupported(r)) {
    LogMsg(kLogDiag, "IsASFPossible() driver not supported\r\n");
    return 0;
  }
  if (Is1960(r)) return 0;
  // Older codes qualify as a whole; 0, 7 and 12 are left out and end in the default. The newer
  // codes depend on the chip variant or on the PCI device id, since one ASIC code covers parts
  // with and without ASF.
  switch (AsicCode(r)) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 11:
    case kAsicGravin:
      return 1;
    case kAsicHarvo: return Is2153(r) || Is2168(r);
    case kAsic2171:
    case kAsic2173: return in_groups_from(r, 1);
    case kAsicTovin: return in_groups_from(r, 2);
    case kAsicBirka: return in_groups_from(r, 3);
    case kAsicBirkaC0: return in_groups_from(r, 4);
    default: return 0;
  }
}

// Ports 0 and 1 are answered from the caller's header, which must already be filled. Ports 2 and 3
// keep their word in region B, which is read from NVRAM here, and the header is not used.
uint32_t GetMgmtEnableState(ADAPTER_INFO* r, uint8_t* header, uint32_t* state) {
  uint32_t rc = Identify2130Port(r);
  if (rc != 0) return rc;
  const uint32_t port = r->function_id;
  if (port > 3) return OVMAPI_NOT_SUPPORTED_NIC;
  uint32_t word;
  if (port < 2) {
    word = be32(header + kFeatureWordAt[port]);
  } else {
    uint8_t b[kRegionBLen];
    if ((rc = ReadManufactB(r, b)) != 0) return rc;
    word = be32(b + kFeatureWordAt[port]);
  }
  *state = (word & kMgmtEnableBit) ? 1 : 0;
  return 0;
}

// Stores the flag first and then makes the firmware pick it up, by an APE reset or a driver cycle.
// An error from the second step therefore leaves the new flag in NVRAM.
uint32_t CommitMgmtEnableState(ADAPTER_INFO* r, uint32_t state, uint8_t* header) {
  uint32_t rc = Identify2130Port(r);
  if (rc != 0) return rc;
  const uint32_t port = r->function_id;
  if (port > 3) return OVMAPI_NOT_SUPPORTED_NIC;
  const bool enable = state != 0;
  // Changes only bit 7 and keeps the rest of the port word: 0x00000001 becomes 0x00000081 when
  // enabled and goes back when disabled.
  auto apply = [enable](uint8_t* p) {
    const uint32_t w = be32(p);
    put_be32(p, enable ? w | kMgmtEnableBit : w & ~kMgmtEnableBit);
  };
  if (port < 2) {
    apply(header + kFeatureWordAt[port]);
    // Must follow the flag change, as the checksum covers the port word. It is stored
    // little-endian although the word is big-endian. The whole block is then written from the
    // caller's header, so stale bytes in it would overwrite NVRAM, and the header stays changed
    // even if the write fails.
    put_le32(header + 0xFC, block_crc(header + kManufOffset, kManufCrcBytes));
    rc = KQWriteEeprom(r, kManufOffset, header + kManufOffset, kManufLen);
    if (rc != 0) LogMsg(kLogError, "CommitMgmtEnableState() KQWriteEeprom() failed %lu\r\n", ul(rc));
  } else {
    uint8_t b[kRegionBLen];
    rc = ReadManufactB(r, b);
    if (rc == 0) {
      apply(b + kFeatureWordAt[port]);
      rc = WriteManufactB(r, b);
    }
  }
  if (rc != 0) return rc;

  if (HasAPE(r)) {
    // The processor reads the flag when it starts: reset it only when it
    // does not already run as asked.
    if (IsAPERunning(r) == enable) return 0;
    rc = ResetAPE(r);
    if (rc != 0) LogMsg(kLogError, "CommitMgmtEnableState() ResetAPE() failed %lu\r\n", ul(rc));
    return rc;
  }
  // The boot code reads the flag when the driver comes up again.
  if (KQdiagSuspendDrv(r) != 0 || KQdiagResumeDriver(r) != 0) {
    LogMsg(kLogError, "CommitMgmtEnableState() could not cycle the driver, reboot required\r\n");
    return OVMAPI_REBOOT_REQUIRED;
  }
  return 0;
}

// The configuration is type 12 on chips with an APE and type 4 on the others. Unlike the data
// images, a missing one is returned as an error. is_ape is set to 1 before the search but to 0
// only after a successful one, so rely on it only when the result is 0.
uint32_t GetMgmtCfgLen(ADAPTER_INFO* r, uint32_t* length, uint8_t* header, int* index, int* is_ape) {
  *length = 0;
  uint32_t rc = GetNvramAsfReady(r, header, 0);
  if (rc != 0) {
    LogMsg(kLogError, "GetMgmtCfgLen() GetNvramAsfReady() failed %lu\r\n", ul(rc));
    return rc;
  }
  const bool ape = HasAPE(r);
  if (ape) *is_ape = 1;
  DirEntry e;
  rc = find_image(r, header, ape ? kTypeApeCfg : kTypeAsfCfg, index, &e);
  if (rc != 0) {
    *index = -1;
    return rc;
  }
  if (!ape) *is_ape = 0;
  *length = static_cast<uint32_t>(e.bytes());
  return 0;
}

uint32_t SetMgmtCfg(ADAPTER_INFO* r, const uint8_t* data, uint32_t length) {
  DirEntry e;
  int is_ape = 0;
  uint32_t rc = cfg_image("SetMgmtCfg", r, &e, &is_ape);
  if (rc != 0) return rc;
  // The image is rewritten in place and its directory entry is not changed, so it cannot grow
  // beyond its present size.
  if (length > e.bytes()) {
    LogMsg(kLogError, "SetMgmtCfg() %lu bytes exceed the image of %lu\r\n", ul(length),
           ul(e.bytes()));
    return OVMAPI_BUFSHORT;
  }
  // Only length bytes are written here, so the rest of a longer ASF image keeps its old contents.
  if (!is_ape) return KQWriteEeprom(r, e.offset, data, length);
  // The APE reads its whole image: what the caller leaves out is erased.
  std::vector<uint8_t> image;
  try {
    // With an image of 1024 bytes and 600 from the caller, the last 424 are written as 0xFF.
    image.assign(static_cast<size_t>(e.bytes()), 0xFF);
  } catch (...) {
    return OVMAPI_MEMALLOC;
  }
  // memcpy must not be given a null pointer even for zero bytes, and data may be null when length
  // is 0.
  if (length != 0) memcpy(image.data(), data, length);
  rc = KQWriteEeprom(r, e.offset, image.data(), static_cast<uint32_t>(image.size()));
  if (rc != 0) LogMsg(kLogError, "SetMgmtCfg() KQWriteEeprom() failed %lu\r\n", ul(rc));
  return rc;
}

uint32_t GetMgmtCfg(ADAPTER_INFO* r, uint8_t* buffer, uint32_t length) {
  DirEntry e;
  int is_ape = 0;
  uint32_t rc = cfg_image("GetMgmtCfg", r, &e, &is_ape);
  if (rc != 0) return rc;
  // The whole image is read or nothing, and its size is not reported back; GetMgmtCfgLen gives the
  // size to allocate.
  if (length < e.bytes()) return OVMAPI_BUFSHORT;
  return KQReadEeprom(r, e.offset, buffer, static_cast<uint32_t>(e.bytes()));
}

uint32_t GetMgmtDataLen(ADAPTER_INFO* r, uint32_t* length, uint8_t* header, int* index) {
  return optional_image_len("GetMgmtDataLen", r, kTypeApeData, length, header, index);
}

uint32_t GetMgmtWebDataLen(ADAPTER_INFO* r, uint32_t* length, uint8_t* header, int* index) {
  return optional_image_len("GetMgmtWebDataLen", r, kTypeApeWebData, length, header, index);
}

// The configuration image is required, the version text is not. Once the configuration is read,
// offset and length are set, even if a later step fails. When no text can be located the result is
// still 0 and text is left untouched, so the caller should preset it.
uint32_t GetAsfInfo(ADAPTER_INFO* r, uint8_t* header, uint8_t* image, uint32_t capacity, char* text,
                    uint32_t* offset, uint32_t* length) {
  uint32_t rc = GetNvramAsfReady(r, header, 1);
  if (rc != 0) {
    LogMsg(kLogError, "GetAsfInfo() GetNvramAsfReady() failed %lu\r\n", ul(rc));
    return rc;
  }
  DirEntry cfg;
  int index = -1;
  rc = find_image(r, header, kTypeAsfCfg, &index, &cfg);
  if (rc == OVMAPI_E_MISSING) {
    LogMsg(kLogError, "GetAsfInfo() no ASF configuration image\r\n");
    return OVMAPI_ASF_NOT_CONFIGURED;
  }
  if (rc != 0) return rc;
  // Compared as 64-bit before anything is read, so an oversized image never reaches the buffer.
  if (cfg.bytes() > capacity) {
    LogMsg(kLogError, "GetAsfInfo() ASF image of %lu bytes exceeds the buffer of %lu\r\n",
           ul(cfg.bytes()), ul(capacity));
    return OVMAPI_BUFSHORT;
  }
  const uint32_t cfg_len = static_cast<uint32_t>(cfg.bytes());
  if ((rc = KQReadEeprom(r, cfg.offset, image, cfg_len)) != 0) return rc;
  *offset = cfg.offset;
  *length = cfg_len;

  DirEntry code;
  rc = find_image(r, header, kTypeAsfCode, &index, &code);
  if (rc == OVMAPI_E_MISSING) {
    LogMsg(kLogError, "GetAsfInfo() no ASF code image\r\n");
    return OVMAPI_ASF_NOT_CONFIGURED;
  }
  if (rc != 0) return rc;
  uint8_t head[12];
  if ((rc = KQReadEeprom(r, code.offset, head, sizeof head)) != 0) return rc;
  uint32_t at;
  if (Is2138(r)) {
    // The third word is an address in the chip's memory, and subtracting the load address gives
    // the offset in the image: 0x08001010 with load 0x08001000 gives 0x10. A word below the load
    // address wraps to a large value, which the range check below rejects.
    at = be32(head + 8) - code.load;
  } else if (head[0] == 0x0E && head[1] == 0 && head[2] == 0 && head[3] == 3 && be32(head + 4) == 0) {
    // In this form the low 16 bits are the offset itself: 0x08000120 gives 0x120.
    at = be32(head + 8) & 0xFFFF;
  } else {
    return 0;  // no version text in this image's form
  }
  // The sum is taken in 64 bits: in 32 bits, 0xFFFFFFF8 + 16 would wrap to 8 and pass.
  if (uint64_t{at} + kVersionTextLen > code.bytes()) {
    LogMsg(kLogError, "GetAsfInfo() version text at 0x%lX lies outside the ASF code image\r\n",
           ul(at));
    return 0;
  }
  // Fills exactly 16 bytes and adds no terminator.
  return KQReadEeprom(r, code.offset + at, reinterpret_cast<uint8_t*>(text), kVersionTextLen);
}
