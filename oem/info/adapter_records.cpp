// oem_get_adapter_info: one fixed-size record per discovered device, with a
// fixed-size entry per firmware item, written field by field at the
// record's offsets in little-endian order.
#include <cstdio>
#include <cstring>

#include "foundation/tsly_debug.h"
#include "oem/discovery/discover_devices.h"
#include "oem/discovery/discovery_xml.h"
#include "oem/entry/oem_frame.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "oem/file_utils.h"
#include "oem/version_rules.h"
#include "orvn_oem.h"

using oem_entry::kLogDebug;

namespace {

// Fills caller-supplied memory with a flat picture of the discovered devices. The exported call
// runs discovery, then gives each entry of Devices its own slice of the buffer; the device writes
// its fields there and passes sub-slices to its firmware items. Everything goes through byte-level
// helpers at offsetof positions, so the structures in the public header fix the layout and the
// buffer needs no particular alignment.
const oem_entry::FrameSpec kAdapterInfoFrame = {
    "oem_get_adapter_info", "%s(): Getting adapter info...", true, true, false, false, true};

// Shifting out single bytes gives the same order on any host: 0x12345678 is stored as 78 56 34 12.
void put_u32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

// The text cut to size - 1 characters and terminated.
void put_text(uint8_t* at, size_t size, const std::string& text) {
  // With a size of 8, seven characters fit whole, and eight are cut to seven with the terminator
  // in the last byte. The size must be at least 1, or size - 1 would wrap around. Bytes after the
  // terminator are not written.
  const size_t n = text.size() < size ? text.size() : size - 1;
  memcpy(at, text.data(), n);
  at[n] = 0;
}

// "%d.%d.%d" with missing numbers 0.
void put_version(uint8_t* at, const std::string& text) {
  // sscanf stops at the first part that does not match and leaves the rest at their starting
  // zeros: "7.10" gives 7, 10, 0, and a fourth number is ignored. Twelve bytes are written.
  int v[3] = {0, 0, 0};
  if (!text.empty()) sscanf(text.c_str(), "%d.%d.%d", &v[0], &v[1], &v[2]);
  for (int i = 0; i < 3; ++i) put_u32(at + 4 * i, static_cast<uint32_t>(v[i]));
}

}  // namespace

// The entry must point to room for a whole OEM_FW_INFO; it is not checked for null.
int Firmware::fillFirmwareInfo(void* entry) const {
  TslyDebug::PrintToFile(kLogDebug, "%s(): Filling FwInfo structure info...", __func__);
  uint8_t* e = static_cast<uint8_t*>(entry);
  put_text(e + offsetof(OEM_FW_INFO, fw_type), sizeof(OEM_FW_INFO::fw_type), m_typeName);
  // With isKvNicfwdata set, m_file is reported as it stands. Otherwise it is reduced to its file
  // name, and the full text is kept if that extraction fails.
  std::string file = m_file;
  if (!isKvNicfwdata) {
    TslyString name;
    if (ExtractFilename(TslyString(m_file), name)) file = name.str();
  }
  put_text(e + offsetof(OEM_FW_INFO, image_file), sizeof(OEM_FW_INFO::image_file), file);
  // The active version first goes through ExtractVersion, while the image version is parsed
  // directly.
  put_version(e + offsetof(OEM_FW_INFO, active_ver), ExtractVersion(m_activeVersion.c_str()));
  put_version(e + offsetof(OEM_FW_INFO, image_ver), m_imageVersion);
  TslyDebug::PrintToFile(kLogDebug, "%s(): Image Version:%s", __func__, m_imageVersion.c_str());
  return 0;
}

int Device::fillVendorAdaptInfo(void* record) const {
  TslyDebug::PrintToFile(kLogDebug, "%s(): Filling VendorAdaptInfo structure info...", __func__);
  uint8_t* r = static_cast<uint8_t*>(record);
  // Two records feed this one: the names, IDs, bus, device and function come from
  // m_adapterDetails, while the segment, slot and MAC come from m_adapterInfo.
  const OV_TSLY_ADAPTER_INFO_EX& d = m_adapterDetails;
  put_text(r + offsetof(OEM_VENDOR_ADAPT_INFO, adapter_name),
           sizeof(OEM_VENDOR_ADAPT_INFO::adapter_name), KvProductName(d));
  put_text(r + offsetof(OEM_VENDOR_ADAPT_INFO, service_name),
           sizeof(OEM_VENDOR_ADAPT_INFO::service_name), m_serviceName);
  put_u32(r + offsetof(OEM_VENDOR_ADAPT_INFO, vendor_id), d.vendor_id);
  put_u32(r + offsetof(OEM_VENDOR_ADAPT_INFO, device_id), d.device_id);
  put_u32(r + offsetof(OEM_VENDOR_ADAPT_INFO, subsystem_vendor_id), d.subsystem_vendor_id);
  put_u32(r + offsetof(OEM_VENDOR_ADAPT_INFO, subsystem_id), d.subsystem_id);
  put_u32(r + offsetof(OEM_VENDOR_ADAPT_INFO, segment), m_adapterInfo.domain);
  put_u32(r + offsetof(OEM_VENDOR_ADAPT_INFO, bus), d.bus);
  put_u32(r + offsetof(OEM_VENDOR_ADAPT_INFO, device), d.device);
  put_u32(r + offsetof(OEM_VENDOR_ADAPT_INFO, function), d.function);
  // Eight hexadecimal digits and a terminator need 9 bytes, so the buffer has room to spare; slot
  // 5 becomes "00000005".
  char slot[16];
  snprintf(slot, sizeof slot, "%08X", static_cast<uint32_t>(m_adapterInfo.slot_number));
  put_text(r + offsetof(OEM_VENDOR_ADAPT_INFO, slot_number),
           sizeof(OEM_VENDOR_ADAPT_INFO::slot_number), slot);
  // At most 20 characters, terminated only when shorter.
  const size_t mac_len =
      strnlen(m_adapterInfo.current_mac_addr, sizeof m_adapterInfo.current_mac_addr);
  const size_t mac_field = sizeof(OEM_VENDOR_ADAPT_INFO::mac_address);
  // A 17-character MAC is copied as 18 bytes, terminator included. One that fills the field is
  // copied without a terminator, so readers must bound their reads by the field size.
  memcpy(r + offsetof(OEM_VENDOR_ADAPT_INFO, mac_address), m_adapterInfo.current_mac_addr,
         mac_len < mac_field ? mac_len + 1 : mac_field);
  const size_t cap = OEM_FW_ENTRY_COUNT;
  // fw_count reports the entries written, not the device's total, so readers can loop up to it.
  // Entries past it are left untouched.
  const size_t n = m_firmwares.size() < cap ? m_firmwares.size() : cap;
  put_u32(r + offsetof(OEM_VENDOR_ADAPT_INFO, fw_count), static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i)
    m_firmwares[i].fillFirmwareInfo(r + offsetof(OEM_VENDOR_ADAPT_INFO, fw) + i * sizeof(OEM_FW_INFO));
  return 0;
}

ORVN_C_EXPORT uint32_t oem_get_adapter_info(void* records, int* count, const char* firmware_dir) {
  return oem_entry::RunEntryPoint(kAdapterInfoFrame, [&](oem_entry::OemCall& call) -> uint32_t {
    const char* name = kAdapterInfoFrame.name;
    // Checked first because count is the one output that every successful call writes.
    if (!count) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): count is NULL", name);
      return RET_OPERATION_FAILED;
    }
    const char* dir = firmware_dir ? firmware_dir : "";
    TslyDebug::PrintToFile(kLogDebug, "%s(): firmware file path: %s.", name, dir);
    if (!IsDir(TslyString(dir))) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Invalid firmware file path : %s", name, dir);
      return RET_DIRECTORY_NOT_FOUND;
    }
    if (!isKvNicfwdata) do_discover_with_kvfwdata(dir);
    if (uint32_t rc = call.Start()) return rc;
    uint32_t result;
    // If discovery fails, neither the count nor the records are written.
    if (call.Discover(dir, false)) {
      if (count) *count = static_cast<int>(Devices.size());
      // Null records make this a count-only call, which lets a caller size its buffer first. A
      // buffer that is given must have room for one OEM_VENDOR_ADAPT_INFO per discovered device.
      if (records)
        for (size_t i = 0; i < Devices.size(); ++i)
          Devices[i].fillVendorAdaptInfo(static_cast<uint8_t*>(records) +
                                         i * sizeof(OEM_VENDOR_ADAPT_INFO));
      result = RET_SUCCESSFUL;
    } else {
      TslyDebug::PrintToFile(kLogDebug, "%s(): discover device failed!!!", name);
      result = RET_DISCOVER_DEVICE_FAILED;
    }
    // An empty list is reported as a discovery failure even when Discover itself succeeded; in
    // that case the count has already been set to 0.
    if (Devices.empty()) {
      oem_entry::LogNoDeviceFound(name, __LINE__);
      result = RET_DISCOVER_DEVICE_FAILED;
    }
    return result;
  });
}
