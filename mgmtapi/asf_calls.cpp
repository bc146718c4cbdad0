// ASF: the system's ASF! table and UUID from the platform firmware, the ASF
// configuration image of a 1G-line adapter converted to and from the
// caller's record, and the copy of physical memory the scans read with.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "family2130/family2130.h"
#include "host/asf_scan.h"
#include "host/net_interfaces.h"
#include "mgmtapi/asf_image.h"
#include "mgmtapi/diag.h"
#include "mgmtapi/diag_scope.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ovmapi.h"
#include "ovmapi_asf.h"

namespace {

using asf_image::AsfImage;
using asf_image::kImageArea;
using asf_image::kTextArea;
using asf_image::kTextLength;

// Physical memory the system scan reads.
constexpr uint64_t kBiosBase = 0xE0000;
// The window runs from 0xE0000 up to 0x100000, the end of the first MiB.
constexpr uint32_t kBiosSize = 0x20000;
// This range is the upper half of the BIOS window, so system_tables reads physical memory once and
// hands ScanSMBios a pointer 0x10000 bytes into the same buffer.
constexpr uint64_t kSmbiosBase = 0xF0000;
constexpr uint32_t kSmbiosSize = 0x10000;
// The BIOS data area keeps the real-mode segment of the extended BIOS data area in this word.
constexpr uint64_t kEbdaSegment = 0x40E;
constexpr uint32_t kEbdaSize = 1024;

// Bytes of the first part the conversion sets.
constexpr size_t kIpmiByte = 1;
constexpr size_t kAlertLength = 19;
constexpr size_t kControlLength = 117;
constexpr size_t kMgmtEnable = 188;

// NVRAM header bytes of the port state.
constexpr size_t kPort0Config = 0xC4;
// Function 0 uses the Port0 offsets and any other function the PortN ones; port_state makes the
// choice.
constexpr size_t kPortNConfig = 0xD4;
constexpr size_t kPort0Ipmi = 0xAB;
constexpr size_t kPortNIpmi = 0xAA;

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

// Needs no terminator, as the compare stops after four bytes. An image of format 4, 5 or 6 cannot
// match, because its first byte is the format number and not a letter.
bool is_omx_config(const uint8_t* image) {
  return strncasecmp(reinterpret_cast<const char*>(image), "UCFG", 4) == 0;
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
// Kind bits 0 and 1 from the ASF firmware's version text.
uint32_t firmware_kind(const char* name, const char* text) {
  // Both stay 0 when the text holds no readable version, which then counts as not above 5.
  unsigned major = 0, minor = 0;
  const char* dot = static_cast<const char*>(memchr(text, '.', strnlen(text, kTextArea)));
  // Parsing starts one character before the first dot, so text with "6.04" in it gives major 6 and
  // minor 4. The test dot > text guarantees that this character exists. A major without a readable
  // minor is accepted too.
  if (dot && dot > text && sscanf(dot - 1, "%u.%02u", &major, &minor) >= 1)
    LogMsg(kLogInfo, "%s() Current ASF Version : %d.%02d\r\n", name, static_cast<int>(major),
           static_cast<int>(minor));
  // The IPMI prefix decides first, whatever the major number is.
  if (memcmp(text, "ASFIPMI", 7) == 0) return OVMAPI_ASF_KIND_IPMI;
  return major > 5 ? OVMAPI_ASF_KIND_MAJOR_ABOVE_5 : 0;
}

// Bit 0 of byte 188 from the port's configuration word; byte 1 for IPMI
// firmware.
void port_state(uint8_t* rec, const ADAPTER_INFO& copy, const uint8_t* header, uint32_t kind) {
  const bool port0 = copy.function_id == 0;
  const uint32_t word = be32(header + (port0 ? kPort0Config : kPortNConfig));
  // Moves bit 7 of the configuration word into bit 0 and keeps the other seven bits: with word
  // 0x80, a record byte of 0x06 becomes 0x07.
  rec[kMgmtEnable] = static_cast<uint8_t>((rec[kMgmtEnable] & ~1u) | ((word >> 7) & 1u));
  if (kind & OVMAPI_ASF_KIND_IPMI) {
    // Function 0 takes its header byte only when it is nonzero, so a zero leaves the record's byte
    // as it was; other functions copy theirs even when it is zero.
    if (!port0)
      rec[kIpmiByte] = header[kPortNIpmi];
    else if (header[kPort0Ipmi] != 0)
      rec[kIpmiByte] = header[kPort0Ipmi];
  }
}

// The checks both adapter calls make before touching the adapter.
uint32_t front(const char* name, uint32_t handle, OV_ASF_TABLE* table, uint32_t* held,
               ADAPTER_INFO* copy) {
  // CanDoDiag comes first because the later checks read the copy it fills. The table pointer is
  // tested last, so a null table on an unsuitable adapter reports the adapter's error.
  LogMsg(kLogInfo, "Enter %s()", name);
  uint32_t rc = CanDoDiag(handle, held, copy);
  if (rc != 0) {
    LogMsg(kLogError, "%s() return %u", name, rc);
    return rc;
  }
  if (copy->adapter.nic_type != OVMAPI_NIC_2130 || !(copy->flags & OVMAPI_FLAG_ASF_POSSIBLE)) {
    LogMsg(kLogError, "%s() return OVMAPI_ASF_NOT_CAPABLE", name);
    return OVMAPI_ASF_NOT_CAPABLE;
  }
  if (HW_SB_NvramIsSelfboot(copy)) {
    LogMsg(kLogError, "%s() HW selfboot does not support ASF", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (SB_NvramIsSelfboot(copy)) {
    LogMsg(kLogError, "%s() selfboot does not support ASF", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // Starts at 0 so that a lookup that sets nothing counts as an interface that is down.
  uint32_t up = 0;
  GetIfconfigInfo(copy->service_name, &up);
  if (!up) {
    LogMsg(kLogError,
           "%s: The device is not up and running, can't access NVRAM through Ethtool.\r\n", name);
    return OVMAPI_E_INTERFACE_NOT_UP;
  }
  if (!table) {
    LogMsg(kLogError, "%s() return OVMAPI_INVALID_PARAMETER", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  return 0;
}

// GetAsfInfo into zeroed areas, and the size the areas hold.
uint32_t read_asf(const char* name, ADAPTER_INFO* copy, AsfImage* a) {
  // new AsfImage leaves the bytes uninitialised; clearing them means whatever GetAsfInfo does not
  // fill reads as zero.
  memset(a, 0, sizeof *a);
  uint32_t rc = GetAsfInfo(copy, a->header, a->image, kImageArea, a->text, &a->offset, &a->length);
  if (rc != 0) {
    LogMsg(kLogError, "%s() GetAsfInfo() failed %lu\r\n", name, ul(rc));
    return rc;
  }
  // Guarantees a terminator for the sscanf in firmware_kind.
  a->text[kTextArea - 1] = '\0';
  // The conversions check a format's extent against this length only, so it has to be bounded by
  // the buffer here for their copies to stay inside image.
  if (a->length > kImageArea) {
    LogMsg(kLogError, "%s() ASF image of %lu bytes exceeds %lu\r\n", name, ul(a->length),
           ul(kImageArea));
    return OVMAPI_ASF_TABLE_CORRUPTED;
  }
  return 0;
}

uint32_t get_table(uint32_t handle, OV_ASF_TABLE* table) {
  const char* name = "OVmapiGetASFTable";
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = front(name, handle, table, &held, &copy);
  if (rc != 0) return rc;

  std::unique_ptr<AsfImage> a(new AsfImage);
  {
    // The block confines adapter access; the conversion after it works only on the bytes already
    // read.
    DiagScope diag(handle);
    rc = diag.enter(held);
    if (rc != 0) {
      LogMsg(kLogError, "%s(): OVmapiInitDiag() failed (%lu)", name, ul(rc));
      return rc;
    }
    rc = read_asf(name, &copy, a.get());
    if (rc != 0) return rc;
    rc = Identify2130Port(&copy);
    if (rc != 0) {
      LogMsg(kLogError, "%s() Identify2130Port() failed %lu\r\n", name, ul(rc));
      return rc;
    }
  }

  uint8_t* rec = reinterpret_cast<uint8_t*>(table);
  // Taken before the conversion, which copies the image's first part over byte 0 and then puts the
  // version back.
  const uint8_t version = rec[0];
  // Only version 8 has a firmware kind; the others count as kind 0.
  uint32_t kind = 0;
  if (version == 8) {
    table->firmware_kind = 0;
    // Such an image bypasses ImageToRecord, which accepts only formats 4 to 6, so no CRC is
    // checked and just the text, format word, length and port state are filled.
    if (is_omx_config(a->image)) {
      kind = OVMAPI_ASF_KIND_OMX_CONFIG;
      table->firmware_kind = kind;
      memcpy(table->asf_version, a->text, kTextLength);
      memcpy(&table->image_format, a->image + 4, 4);
      table->image_length = a->length;
      port_state(rec, copy, a->header, kind);
      LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
      return 0;
    }
    kind = firmware_kind(name, a->text);
    table->firmware_kind = kind;
  }
  if (version < 4 || version > 8) {
    LogMsg(kLogError, "%s() return OVMAPI_UNSUPPORTED_VERSION", name);
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  if ((rc = asf_image::ImageToRecord(name, rec, version, *a)) != 0) return rc;
  // Must follow the conversion: byte 188 lies in the first part, so the image's copy would
  // overwrite the enable bit set here.
  port_state(rec, copy, a->header, kind);
  LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  return 0;
}

uint32_t set_table(uint32_t handle, OV_ASF_TABLE* table) {
  const char* name = "OVmapiSetASFTable";
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = front(name, handle, table, &held, &copy);
  if (rc != 0) return rc;
  uint8_t* rec = reinterpret_cast<uint8_t*>(table);
  const uint8_t version = rec[0];
  if (version < 4 || version > 8) {
    LogMsg(kLogError, "%s() return OVMAPI_UNSUPPORTED_VERSION", name);
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // These two lengths are fixed whatever the caller passed. They are stored in the caller's own
  // record, so they remain changed there even if a later step fails.
  rec[kAlertLength] = 12;
  rec[kControlLength] = 4;
  const uint32_t enable = rec[kMgmtEnable] & 1u;

  DiagScope diag(handle);
  rc = diag.enter(held);
  if (rc != 0) {
    LogMsg(kLogError, "%s(): OVmapiInitDiag() failed (%lu)", name, ul(rc));
    return rc;
  }
  std::unique_ptr<AsfImage> a(new AsfImage);
  // The current image is the base of the update: it supplies the format, the NVRAM offset and the
  // bytes that the record does not cover.
  if ((rc = read_asf(name, &copy, a.get())) != 0) return rc;
  // The commit needs the port: an unknown one must stop the call before
  // the image is written, not after.
  if ((rc = Identify2130Port(&copy)) != 0) {
    LogMsg(kLogError, "%s() Identify2130Port() failed %lu\r\n", name, ul(rc));
    return rc;
  }

  uint32_t kind = 0;
  if (version == 8) {
    // Records of versions 4 to 7 skip this test, but RecordToImage still refuses the image, since
    // the letter U is 85 and not a format from 4 to 6.
    if (is_omx_config(a->image)) {
      LogMsg(kLogError, "%s() OMX firmware configuration update is not supported\r\n", name);
      return OVMAPI_UNSUPPORTED_FW_VERSION;
    }
    table->firmware_kind = 0;
    kind = firmware_kind(name, a->text);
    table->firmware_kind = kind;
  }
  // IPMI firmware keeps its own configuration; only the enable bit is committed.
  if (!(kind & OVMAPI_ASF_KIND_IPMI)) {
    uint32_t used = 0;
    if ((rc = asf_image::RecordToImage(name, *a, rec, version, &used)) != 0) return rc;
    LogMsg(kLogInfo, "write ASFCFG...\r\n");
    // Writes only the bytes the format spans, CRC word included: 436 for format 4, 468 for format
    // 5, and the image's own length word for format 6.
    rc = KQWriteEeprom(&copy, a->offset, a->image, used);
    if (rc != 0) {
      LogMsg(kLogError, "%s() KQWriteEeprom() failed %lu\r\n", name, ul(rc));
      return rc;
    }
  }
  LogMsg(kLogInfo, "update manufact...\r\n");
  // The enable bit is committed apart from the image, using the header from read_asf. If this
  // fails, the new image has already been written.
  rc = CommitMgmtEnableState(&copy, enable, a->header);
  // Comes before the result is examined, so success and failure both leave diagnostic mode here.
  diag.leave();
  if (rc != 0) {
    LogMsg(kLogError, "%s() CommitMgmtEnableState() failed %lu\r\n", name, ul(rc));
    return rc;
  }
  LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  return 0;
}

uint32_t system_tables(OV_ASF_TABLE* table) {
  const char* name = "OVmapiGetSystemASFTables";
  LogMsg(kLogInfo, "Enter %s()", name);
  {
    // The lock covers only the initialisation check and is not held during the memory scans.
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogError, "%s() return OVMAPI_OVMAPI_NOT_INITIALIZED", name);
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
  }
  if (!table) {
    LogMsg(kLogError, "%s() return OVMAPI_INVALID_PARAMETER", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  if (table->version < 4 || table->version > 8) {
    LogMsg(kLogError, "%s() return OVMAPI_UNSUPPORTED_VERSION", name);
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  std::vector<uint8_t> area;
  // Caught here so that a failed allocation returns OVMAPI_MEMALLOC and not the wrapper's
  // OVMAPI_E_GENERIC.
  try {
    area.assign(kBiosSize, 0);
  } catch (const std::bad_alloc&) {
    LogMsg(kLogError, "%s() return OVMAPI_MEMALLOC", name);
    return OVMAPI_MEMALLOC;
  }
  auto read = [&](uint64_t address, uint8_t* buffer, uint32_t length) {
    uint32_t status = OVmapiGetBIOS(address, reinterpret_cast<char*>(buffer), length);
    if (status != 0)
      LogMsg(kLogError, "%s() OVmapiGetBIOS() failed at addr(%#llX) len(%u) ret(%u)", name,
             static_cast<unsigned long long>(address), length, status);
    return status;
  };
  uint32_t rc = read(kBiosBase, area.data(), kBiosSize);
  if (rc != 0) return rc;
  // The scan gets the buffer together with its physical base, plus OVmapiGetBIOS as its reader for
  // further physical memory.
  if (!ScanSMBios(table, area.data() + (kSmbiosBase - kBiosBase), kSmbiosSize, kSmbiosBase,
                  OVmapiGetBIOS)) {
    LogMsg(kLogError, "%s() ScanSMBios() failed!", name);
    return OVMAPI_E_NO_SMBIOS;
  }
  int asf = 0;
  // The result and asf are separate answers: ACPI tables can be found without an ASF table among
  // them. Both failures return the same code, and only the log tells them apart.
  int acpi = ScanACPI(table, area.data(), kBiosSize, kBiosBase, &asf, OVmapiGetBIOS);
  if (!acpi) {
    // The root pointer may sit in the first KiB of the extended BIOS data area.
    uint8_t segment[2] = {};
    if ((rc = read(kEbdaSegment, segment, sizeof segment)) != 0) return rc;
    // The segment is little-endian and counts 16-byte units: bytes C0 9F give 0x9FC0, hence
    // address 0x9FC00.
    const uint64_t ebda = static_cast<uint64_t>(segment[0] | segment[1] << 8) * 16;
    std::vector<uint8_t> window(kEbdaSize, 0);
    if ((rc = read(ebda, window.data(), kEbdaSize)) != 0) return rc;
    acpi = ScanACPI(table, window.data(), kEbdaSize, ebda, &asf, OVmapiGetBIOS);
  }
  if (!acpi) {
    LogMsg(kLogError, "%s() no ACPI table found.\n", name);
    return OVMAPI_E_NO_ACPI_ASF;
  }
  if (!asf) {
    LogMsg(kLogError, "%s() no ASF table found.\n", name);
    return OVMAPI_E_NO_ACPI_ASF;
  }
  PrintASFTables(table);
  LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  return 0;
}

}  // namespace

uint32_t OVmapiGetBIOS(uint64_t address, char* buffer, uint32_t length) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiGetBIOS()");
    uint32_t rc = ReadBiosMemory(address, buffer, length);
    // Open failures have their own code; any other nonzero result is logged as a mapping failure.
    if (rc == OVMAPI_E_OPEN_FAILED) {
      LogMsg(kLogError, "OVmapiGetBIOS() open() /dev/mem failed! (%u)", rc);
    } else if (rc != 0) {
      LogMsg(kLogError, "OVmapiGetBIOS() mmap() failed! (%u)", rc);
    } else {
      LogMsg(kLogInfo, "OVmapiGetBIOS() return OVMAPI_OK");
    }
    return rc;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// The wrapper keeps exceptions from crossing the exported interface, for example a failed
// allocation of the 1 KiB window.
uint32_t OVmapiGetSystemASFTables(OV_ASF_TABLE* table) {
  try {
    return system_tables(table);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetASFTable(uint32_t handle, _OV_ASF_TABLE* table) {
  try {
    return get_table(handle, table);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// An exception can surface after table has been modified, so OVMAPI_E_GENERIC does not mean the
// record is unchanged.
uint32_t OVmapiSetASFTable(uint32_t handle, _OV_ASF_TABLE* table) {
  try {
    return set_table(handle, table);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
