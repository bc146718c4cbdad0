// Firmware information of an adapter's NVM: the inventories of the families
// 46020 and 3410 (filled by their back-ends) and the NVRAM header record of
// the 1G line, which can also write its manufacturing block back. Each call
// enters diagnostic mode for its own duration unless the caller holds it.
#include <cstring>

#include "family2130/family2130.h"
#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "foundation/crc32.h"
#include "host/net_interfaces.h"
#include "mgmtapi/diag.h"
#include "mgmtapi/call_shape.h"
#include "mgmtapi/diag_scope.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ovmapi_info.h"

namespace {

// Reads and rewrites the firmware data kept in an adapter's NVM, behind four exported calls that
// turn a thrown exception into OVMAPI_E_GENERIC. The two inventory calls only hand an adapter type
// and a back-end function to InventoryCall(). The other two work on a local ADAPTER_INFO filled by
// CanDoDiag(), refuse unfit adapters and records first, and transfer header bytes only after
// DiagScope has entered diagnostic mode. Reading verifies the header's magic and CRCs, writing
// recomputes the manufacturing CRC, and both use the same CRC helper and little-endian layout.
constexpr uint32_t kFwInfoMaxVersion = 11;
// The whole image is copied into info->nvram_header, so that field must hold at least this many
// bytes.
constexpr uint32_t kNvramHeaderBytes = 512;
// Runs from the start of the manufacturing block up to, but not including, its stored CRC, because
// a checksum cannot cover itself.
constexpr uint32_t kManufacturingCrcBytes = OV_NVRAM_MANUFACTURING_CRC - OV_NVRAM_MANUFACTURING;

// Assembles the value byte by byte, so the result depends neither on the host's byte order nor on
// the alignment of p. The bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Inverse of le32(): a CRC stored this way compares equal when check_header() reads it back.
void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The seed is all ones and the result is inverted here. check_header() and write_firmware_info()
// both depend on this pairing, so changing either half would make headers already stored fail
// their check.
uint32_t crc32_of(const uint8_t* p, uint32_t n) { return ~KQComputeCrc32(p, n, 0xFFFFFFFFu); }

// The checks of an NVRAM header image: 0 or 58.
uint32_t check_header(const uint8_t* h) {
  // The magic is tested first, so an image that is no header at all is logged as such and not as a
  // checksum error. The three failures share one status and only the log tells them apart.
  static const uint8_t kMagic[4] = {0x66, 0x99, 0x55, 0xAA};
  if (memcmp(h, kMagic, sizeof kMagic) != 0) {
    LogMsg(kLogError, "OVmapiGetFirmwareInfo() bad bootstrap magic value.");
    return OVMAPI_EEPROM_CORRUPTED;
  }
  // The offset of the stored CRC doubles as the length: the sum covers every header byte in front
  // of it.
  if (crc32_of(h, OV_NVRAM_BOOTSTRAP_CRC) != le32(h + OV_NVRAM_BOOTSTRAP_CRC)) {
    LogMsg(kLogError, "OVmapiGetFirmwareInfo() bad bootstrap checksum.");
    return OVMAPI_EEPROM_CORRUPTED;
  }
  if (crc32_of(h + OV_NVRAM_MANUFACTURING, kManufacturingCrcBytes) !=
      le32(h + OV_NVRAM_MANUFACTURING_CRC)) {
    LogMsg(kLogError, "OVmapiGetFirmwareInfo() bad manufact checksum.");
    return OVMAPI_EEPROM_CORRUPTED;
  }
  return 0;
}

// The caller must set info->version beforehand, since it decides which fields are written. An
// error in a late step leaves the fields filled so far in the record.
uint32_t firmware_info(uint32_t handle, OV_FW_INFO* info) {
  LogMsg(kLogInfo, "Enter OVmapiGetFirmwareInfo()");
  uint32_t in_diag = 0;
  ADAPTER_INFO copy;
  uint32_t rc = CanDoDiag(handle, &in_diag, &copy);
  if (rc != 0) {
    LogMsg(kLogError, "OVmapiGetFirmwareInfo() return %u", rc);
    return rc;
  }
  // The adapter is judged before the record pointer, so a null record on an unsupported adapter
  // answers OVMAPI_NOT_SUPPORTED_NIC.
  if (copy.adapter.nic_type != OVMAPI_NIC_2130 || !IsPavlin3(&copy)) {
    LogMsg(kLogError, "OVmapiGetFirmwareInfo() return OVMAPI_NOT_SUPPORTED_NIC");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (!info) {
    LogMsg(kLogError, "OVmapiGetFirmwareInfo() return OVMAPI_INVALID_PARAMETER");
    return OVMAPI_INVALID_PARAMETER;
  }
  if (NicUseNVRAM(&copy) == 0) {
    LogMsg(kLogWarning, "NIC is using OTP, firmware information can't be accessed\n");
    return OVMAPI_E_OTP_FIRMWARE;
  }
  memset(info->nvram_header, 0, sizeof info->nvram_header);
  memset(info->bootcode_ver, 0, sizeof info->bootcode_ver);
  const uint32_t v = info->version;
  if (v < 1 || v > kFwInfoMaxVersion) {
    LogMsg(kLogError, "OVmapiGetFirmwareInfo() return OVMAPI_UNSUPPORTED_VERSION");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // Once enter() has succeeded, each return path below calls leave() before it logs and returns; a
  // new exit must do the same.
  DiagScope diag(handle);
  rc = diag.enter(in_diag);
  if (rc != 0) {
    LogMsg(kLogError, "OVmapiGetFirmwareInfo(): OVmapiInitDiag() failed (%lu)",
           static_cast<unsigned long>(rc));
    return rc;
  }
  const bool hw_sb = HW_SB_NvramIsSelfboot(&copy);
  const bool sw_sb = SB_NvramIsSelfboot(&copy);
  const bool otp_sb2 = SB2_OTPIsSelfbootII(&copy);

  if (hw_sb || sw_sb) {
    // Each field is written only when the record's version reaches it. A version 5 record gets
    // hw_selfboot, sw_selfboot and possibly selfboot_format, while otp_selfboot2, ext_vpd and
    // type9_addr_kind stay untouched.
    if (v >= 10) info->type9_addr_kind = 0;
    if (v >= 8) info->ext_vpd = 0;
    if (v >= 7) info->otp_selfboot2 = 0;  // the OTP only matters without a self-boot NVRAM
    if (v >= 5) info->hw_selfboot = hw_sb ? 1 : 0;
    if (v >= 3) {
      info->sw_selfboot = sw_sb ? 1 : 0;
      if (!sw_sb) info->selfboot_format = 0;
    }
    rc = GetFWVerDesc(&copy, info);
    // Leaving comes before the test of rc, so success and failure take the same way out of
    // diagnostic mode.
    diag.leave();
    if (rc != 0) {
      LogMsg(kLogError, "OVmapiGetFirmwareInfo() GetFWVerDesc() failed! %lu\r\n",
             static_cast<unsigned long>(rc));
      return rc;
    }
    LogMsg(kLogInfo, "OVmapiGetFirmwareInfo() return() OVMAPI_OK\r\n");
    return 0;
  }

  uint8_t header[kNvramHeaderBytes] = {};
  rc = KQReadEeprom(&copy, 0, header, sizeof header);
  if (rc != 0) {
    diag.leave();
    LogMsg(kLogError, "OVmapiGetFirmwareInfo() KQReadEeprom() failed %lu",
           static_cast<unsigned long>(rc));
    return rc;
  }
  // Copied before the checks, so a caller that gets OVMAPI_EEPROM_CORRUPTED still receives the raw
  // bytes to look at.
  memcpy(info->nvram_header, header, sizeof header);
  rc = check_header(header);
  if (rc != 0) {
    diag.leave();
    LogMsg(kLogError, "OVmapiGetFirmwareInfo(): return %lu", static_cast<unsigned long>(rc));
    return rc;
  }

  if (v >= 10) info->type9_addr_kind = 0;
  if (v >= 8) info->ext_vpd = 0;
  if (v >= 7) info->otp_selfboot2 = otp_sb2 ? 1 : 0;
  if (v >= 5) info->hw_selfboot = 0;
  if (v >= 3) {
    info->sw_selfboot = 0;
    info->selfboot_format = 0;
  }
  if (v >= 2) {
    // A version 1 record skips this step. A failure here ends the call before GetFWVerDesc() runs.
    rc = GetPXEVerDesc(&copy, info);
    if (rc != 0) {
      diag.leave();
      LogMsg(kLogError, "OVmapiGetFirmwareInfo() GetPXEVerDesc() failed! %lu",
             static_cast<unsigned long>(rc));
      return rc;
    }
  }
  rc = GetFWVerDesc(&copy, info);
  diag.leave();
  if (rc != 0) {
    LogMsg(kLogError, "OVmapiGetFirmwareInfo() GetFWVerDesc() failed! %lu",
           static_cast<unsigned long>(rc));
    return rc;
  }
  LogMsg(kLogInfo, "OVmapiGetFirmwareInfo() return() OVMAPI_OK");
  return 0;
}

// Takes the manufacturing block from the caller's header image and writes nothing else of that
// image. The order of the checks decides the status when several apply: a bad version on an
// adapter of another type answers OVMAPI_NOT_SUPPORTED_NIC.
uint32_t write_firmware_info(uint32_t handle, OV_FW_INFO* info, uint32_t options) {
  LogMsg(kLogInfo, "Enter OVmapiWriteFirmwareInfo()\r\n");
  uint32_t in_diag = 0;
  ADAPTER_INFO copy;
  uint32_t rc = CanDoDiag(handle, &in_diag, &copy);
  if (rc != 0) {
    LogMsg(kLogError, "OVmapiWriteFirmwareInfo() return %u\r\n", rc);
    return rc;
  }
  if (copy.adapter.nic_type != OVMAPI_NIC_2130) {
    LogMsg(kLogError, "OVmapiWriteFirmwareInfo() return OVMAPI_NOT_SUPPORTED_NIC\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (!info) {
    LogMsg(kLogError, "OVmapiWriteFirmwareInfo() return OVMAPI_INVALID_PARAMETER\r\n");
    return OVMAPI_INVALID_PARAMETER;
  }
  if (info->version < 1 || info->version > kFwInfoMaxVersion) {
    LogMsg(kLogError, "OVmapiWriteFirmwareInfo() return OVMAPI_UNSUPPORTED_VERSION\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  if (!IsPavlin3(&copy)) {
    LogMsg(kLogError, "OVmapiWriteFirmwareInfo() return OVMAPI_NOT_SUPPORTED_NIC\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (HW_SB_NvramIsSelfboot(&copy)) {
    LogMsg(kLogError, "OVmapiWriteFirmwareInfo() does not support HW selfboot\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (SB_NvramIsSelfboot(&copy)) {
    LogMsg(kLogError, "OVmapiWriteFirmwareInfo() does not support selfboot\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // Other option bits are ignored as long as this one is set.
  if (!(options & OVMAPI_FWINFO_WRITE_MANUFACTURING)) {
    LogMsg(kLogError, "OVmapiWriteFirmwareInfo() unsupported option\r\n");
    return OVMAPI_INVALID_PARAMETER;
  }
  // Starts at 0, so an interface whose state the query does not fill in counts as down and the
  // write is refused.
  uint32_t up = 0;
  GetIfconfigInfo(copy.service_name, &up);
  if (!up) {
    LogMsg(kLogError,
           "OVmapiWriteFirmwareInfo: The device is not up and running, can't access NVRAM "
           "through Ethtool.\r\n");
    return OVMAPI_E_INTERFACE_NOT_UP;
  }
  DiagScope diag(handle);
  rc = diag.enter(in_diag);
  if (rc != 0) {
    LogMsg(kLogError, "OVmapiWriteFirmwareInfo(): OVmapiInitDiag() failed (%lu)\r\n",
           static_cast<unsigned long>(rc));
    return rc;
  }
  uint8_t* block = info->nvram_header + OV_NVRAM_MANUFACTURING;
  // The CRC is computed over the block as it is now and stored in the caller's own record, so
  // callers may edit the block without updating the sum, and they see the new value afterwards. It
  // must precede the write, or the old CRC would be sent.
  put_le32(info->nvram_header + OV_NVRAM_MANUFACTURING_CRC,
           crc32_of(block, kManufacturingCrcBytes));
  rc = KQWriteEeprom(&copy, OV_NVRAM_MANUFACTURING, block, OV_NVRAM_MANUFACTURING_LEN);
  diag.leave();
  if (rc != 0) {
    LogMsg(kLogError, "OVmapiWriteFirmwareInfo() KQWriteEeprom() failed %lu\r\n",
           static_cast<unsigned long>(rc));
    return rc;
  }
  LogMsg(kLogInfo, "OVmapiWriteFirmwareInfo() return() OVMAPI_OK\r\n");
  return 0;
}

}  // namespace

uint32_t OVmapiGet46020FwInfo(uint32_t handle, _OV_FW_INFO_46020* info) {
  try {
    return InventoryCall("OVmapiGet46020FwInfo", OVMAPI_NIC_46020, false, handle, info,
                     [](ADAPTER_INFO* r, _OV_FW_INFO_46020* i) { return Get46020FwInfo(r, i); });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGet3410FwInfo(uint32_t handle, _OV_FW_INFO_3410* info) {
  try {
    return InventoryCall("OVmapiGet3410FwInfo", OVMAPI_NIC_3410, true, handle, info,
                     [](ADAPTER_INFO* r, _OV_FW_INFO_3410* i) { return Get3410FwInfo(r, i); });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetFirmwareInfo(uint32_t handle, _OV_FW_INFO* info) {
  try {
    return firmware_info(handle, info);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiWriteFirmwareInfo(uint32_t handle, _OV_FW_INFO* info, uint32_t options) {
  try {
    return write_firmware_info(handle, info, options);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
