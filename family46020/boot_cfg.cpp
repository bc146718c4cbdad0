// iSCSI and FCoE boot configuration and the extended VPD of the 10G line:
// opaque NVM images handed out and taken back whole. The boot settings
// have one image per slot; the slot follows the adapter's function or port.
#include <cstring>
#include <string>
#include <vector>

#include "family46020/ext_dir_program.h"
#include "family46020/family46020.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"

namespace {

using ulong = unsigned long;

constexpr uint32_t kIscsiCfgTypes[4] = {0xC0000000, 0x50000000, 0x80000001, 0x90000001};
constexpr uint32_t kFcoeCfgTypes[4] = {0x10000001, 0x30000001, 0x60000001, 0x70000001};
constexpr uint32_t kExtVpdType = 0xA0000001;

bool managed(const ADAPTER_INFO* r) { return r->oem_mode >= 6 && r->oem_mode <= 8; }

// Slot 1 to 4 as an index: 1, 2 and 3 give slots 2 to 4, anything else slot 1.
uint32_t slot_of(uint32_t n) { return n >= 1 && n <= 3 ? n : 0; }

struct Kind {
  const char* getter;
  const char* setter;
  const char* what;  // "iSCSI" or "FCoE"
  const uint32_t* types;
  bool by_function;  // iSCSI: the PCI function outside managed mode
};
constexpr Kind kIscsi{"Get46020IscsiCfg", "Set46020IscsiCfg", "iSCSI", kIscsiCfgTypes, true};
constexpr Kind kFcoe{"Get46020FcoeCfg", "Set46020FcoeCfg", "FCoE", kFcoeCfgTypes, false};

uint32_t type_for(const ADAPTER_INFO* r, const Kind& k, const char* name) {
  if (managed(r)) {
    if (k.by_function) LogMsg(kLogInfo, "%s() e_Panora configured\n", name);
    else LogMsg(kLogInfo, "%s() e_Panora configured Mode 0x%X\n", name, r->oem_mode);
    return k.types[r->function_id == 0 ? 2 : 3];
  }
  return k.types[slot_of(k.by_function ? r->function : r->function_id)];
}

// Steps shared by the getters and setters: the permanent MAC refresh, the
// port identification and the lookup of the slot's image.
uint32_t locate(ADAPTER_INFO* r, const Kind& k, const char* name, bool log_mf_mode,
                uint32_t* offset, uint32_t* length, uint32_t* io_length) {
  uint32_t rc = Get46020PermMacAddr(r);
  if (rc != 0) LogMsg(kLogInfo, "%s Get46020PermMacAddr() failed uRet %d\n", name, int(rc));
  if (log_mf_mode) LogMsg(kLogInfo, "%s pAdapter->mf_mode 0x%X\n", name, r->mf_mode);
  rc = Identify46020Port(r);
  if (rc != 0) {
    LogMsg(kLogError, "%s() Identify46020Port() failed(%lu)\r\n", name, ulong(rc));
    return rc;
  }
  rc = Get46020CfgOffsetLen(r, type_for(r, k, name), offset, length);
  if (rc != 0) {
    LogMsg(kLogError, "%s() Get46020CfgOffsetLen() failed %lu\r\n", name, ulong(rc));
    if (io_length) *io_length = 0;
  }
  return rc;
}

// The whole image into buffer, or only its length without one.
uint32_t read_image(ADAPTER_INFO* r, const char* name, const char* what, uint32_t offset,
                    uint32_t image_length, uint8_t* buffer, uint32_t* length) {
  if (buffer) {
    if (*length < image_length) {
      LogMsg(kLogError, "%s() buffer length %lu, %s length %lu\r\n", name, ulong(*length), what,
             ulong(image_length));
      return OVMAPI_BUFSHORT;
    }
    uint32_t rc = V46020ReadEeprom(r, offset, buffer, image_length);
    if (rc != 0) {
      LogMsg(kLogError, "%s() V46020ReadEeprom() return %lu, offset 0x%08lX\r\n", name, ulong(rc),
             ulong(offset));
      return rc;
    }
  }
  *length = image_length;
  return 0;
}

uint32_t get_cfg(ADAPTER_INFO* r, const Kind& k, uint8_t* buffer, uint32_t* length) {
  uint32_t offset = 0, image_length = 0;
  uint32_t rc = locate(r, k, k.getter, true, &offset, &image_length, length);
  if (rc != 0) return rc;
  const std::string what = std::string(k.what) + " CFG";
  return read_image(r, k.getter, what.c_str(), offset, image_length, buffer, length);
}

uint32_t set_cfg(ADAPTER_INFO* r, const Kind& k, const uint8_t* data, uint32_t length) {
  uint32_t offset = 0, image_length = 0;
  uint32_t rc = locate(r, k, k.setter, !k.by_function, &offset, &image_length, nullptr);
  if (rc != 0) return rc;
  if (length != image_length || data == nullptr) {
    LogMsg(kLogError, "%s() buffer length %lu, %s CFG length %lu\r\n", k.setter, ulong(length),
           k.what, ulong(image_length));
    return OVMAPI_INVALID_PARAMETER;
  }
  // A torn write would leave the image part new under its old checksum
  // word: after a failed write the old image goes back.
  std::vector<uint8_t> old(length);
  rc = V46020ReadEeprom(r, offset, old.data(), length);
  if (rc != 0) {
    LogMsg(kLogError, "%s() V46020ReadEeprom() return %lu, offset 0x%08lX\r\n", k.setter, ulong(rc),
           ulong(offset));
    return rc;
  }
  // The write turns each word round for the driver: it works on a copy, so
  // the caller's block stays as given.
  std::vector<uint8_t> block(data, data + length);
  rc = V46020WriteEeprom(r, offset, block.data(), length);
  if (rc != 0) {
    LogMsg(kLogError, "%s() V46020WriteEeprom() return %lu, offset 0x%08lX\r\n", k.setter, ulong(rc),
           ulong(offset));
    V46020WriteEeprom(r, offset, old.data(), length);
  }
  return rc;
}

}  // namespace

uint32_t Get46020IscsiCfg(ADAPTER_INFO* r, uint8_t* buffer, uint32_t* length) {
  return get_cfg(r, kIscsi, buffer, length);
}

uint32_t Get46020FcoeCfg(ADAPTER_INFO* r, uint8_t* buffer, uint32_t* length) {
  return get_cfg(r, kFcoe, buffer, length);
}

uint32_t Set46020IscsiCfg(ADAPTER_INFO* r, const uint8_t* data, uint32_t length) {
  return set_cfg(r, kIscsi, data, length);
}

uint32_t Set46020FcoeCfg(ADAPTER_INFO* r, const uint8_t* data, uint32_t length) {
  return set_cfg(r, kFcoe, data, length);
}

uint32_t Get46020ExtVpd(ADAPTER_INFO* r, uint8_t* buffer, uint32_t* length) {
  uint32_t offset = 0, image_length = 0;
  uint32_t rc = Get46020CfgOffsetLen(r, kExtVpdType, &offset, &image_length);
  if (rc != 0) {
    LogMsg(kLogError, "Get46020ExtVpd() Get46020CfgOffsetLen() failed %lu\r\n", ulong(rc));
    *length = 0;
    return rc;
  }
  return read_image(r, "Get46020ExtVpd", "extended VPD", offset, image_length, buffer, length);
}

uint32_t Set46020ExtVpd(ADAPTER_INFO* r, const uint8_t* data, uint32_t length) {
  uint32_t offset = 0, image_length = 0;
  uint32_t rc = Get46020CfgOffsetLen(r, kExtVpdType, &offset, &image_length);
  if (rc != 0) {
    LogMsg(kLogError, "Set46020ExtVpd() Get46020CfgOffsetLen() failed %lu\r\n", ulong(rc));
    return rc;
  }
  // The new block is programmed as the image, whatever its length: placed
  // in the first room that holds it (the old copy counts as free), written
  // unchanged and entered in the extended directory.
  if (data == nullptr || length == 0 || length % 4 != 0) return OVMAPI_INVALID_PARAMETER;
  rc = family46020::common_nvm_prog_image_in_extended_dir(r, data, length, kExtVpdType, 0);
  if (rc != 0)
    LogMsg(kLogError, "Set46020ExtVpd() common_nvm_prog_image_in_extended_dir() return %lu\r\n",
           ulong(rc));
  return rc;
}
