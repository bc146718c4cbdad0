/*
 * Holds the lists of the last discovery and answers questions about a single adapter function. The
 * Device constructor stores the adapter's records, settles the name it is addressed by and ends
 * with InitFws, which creates the Firmware items. The rest is mostly table lookup: a firmware kind
 * gives its name and engine codes, and PCI ids give a brand or chip name. Unknown input gets a
 * default answer, such as an empty name or "Unknown", and not an error.
 */
#include "oem/model/device_model.h"

#include <cstdio>
#include <cstring>

#include "foundation/tsly_debug.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/model/kv_products.h"
#include "ovmapi.h"

std::vector<Device> Devices;
std::vector<Device> AllDevices;
std::map<uint32_t, std::string> kvDevicesMap;

namespace {

struct KindRow {
  const char* name;
  FwupgVm2::eFwFileType vm2;
  uint32_t vm1;
};

// A row's position is its eFirmwareType value, so rows must stay in enum order: FW_ISCSI is 2 and
// finds the third row. In the last column, 15 is also what GetVm1FwType answers for a kind outside
// the table.
const KindRow kKinds[] = {
    {"Bootcode", FwupgVm2::FW_FILE_BOOTCODE, 0}, {"PXE", FwupgVm2::FW_FILE_UBA, 1},
    {"iSCSI", FwupgVm2::FW_FILE_ISCSI, 5},       {"OMX", FwupgVm2::FW_FILE_OMX, 4},
    {"IPMI", FwupgVm2::FW_FILE_IPMI, 11},        {"NCSI", FwupgVm2::FW_FILE_NCSI, 12},
    {"ASF", FwupgVm2::FW_FILE_UNKNOWN, 2},       {"DASH", FwupgVm2::FW_FILE_UNKNOWN, 3},
    {"L2", FwupgVm2::FW_FILE_L2T, 15},           {"FCoE", FwupgVm2::FW_FILE_FCOE, 15},
    {"Bootcode", FwupgVm2::FW_FILE_MFW, 15},     {"SMASH", FwupgVm2::FW_FILE_UNKNOWN, 14},
    {"KCF", FwupgVm2::FW_FILE_KCF, 10},          {"MBI", FwupgVm2::FW_FILE_MBI, 15},
    {"PHY", FwupgVm2::FW_FILE_PHY, 15},
};

// The enum is signed, so a negative value has to be ruled out as well as one past the last row.
const KindRow* kind_row(eFirmwareType kind) {
  return kind >= 0 && kind < static_cast<int32_t>(sizeof kKinds / sizeof kKinds[0]) ? &kKinds[kind]
                                                                                    : nullptr;
}

bool nonempty(const char* s) { return s && *s; }

// The device id is not compared: vendor, subsystem vendor and subsystem decide, and the first
// matching row wins. The result points into the table, so callers do not free it.
const kv_products::KvDeviceInfo* kv_row(const OV_TSLY_ADAPTER_INFO_EX& d) {
  for (const auto& row : kv_products::kv_Devices_Info_List)
    if (row.vendor_id == d.vendor_id && row.subsystem_vendor_id == d.subsystem_vendor_id &&
        row.subsystem_id == d.subsystem_id)
      return &row;
  return nullptr;
}

}  // namespace

const char* FirmwareTypeName(eFirmwareType kind) {
  const KindRow* r = kind_row(kind);
  return r ? r->name : "";
}

FwupgVm2::eFwFileType GetVm2FwType(eFirmwareType kind) {
  const KindRow* r = kind_row(kind);
  return r ? r->vm2 : FwupgVm2::FW_FILE_UNKNOWN;
}

uint32_t GetVm1FwType(eFirmwareType kind) {
  const KindRow* r = kind_row(kind);
  return r ? r->vm1 : 15;
}

Firmware::Firmware(eFirmwareType kind, const std::string& active_version, const char* file,
                   const char* image_version, const char* action)
    : m_type(kind), m_typeName(FirmwareTypeName(kind)), m_activeVersion(active_version) {
  // File, image version and action are kept as a group. An item with action "skip" and no file
  // keeps its action, while one with neither drops the image version too.
  if (nonempty(file) || nonempty(action)) {
    m_file = file ? file : "";
    m_imageVersion = image_version ? image_version : "";
    m_action = action ? action : "";
  }
}

Device::Device(uint32_t handle, const OV_ADAPTER_INFO_EX& info,
               const OV_TSLY_ADAPTER_INFO_EX& details, const char* firmware_dir)
    : m_handle(handle), m_adapterInfo(info), m_adapterDetails(details) {
  char name[520] = {};
  uint32_t rc = engine_mgmt::calls().GetServiceName(handle, name, sizeof name);
  if (rc == 0) {
    // Bounded by the buffer size, in case the name fills it without a terminator.
    m_serviceName.assign(name, strnlen(name, sizeof name));
  } else {
    TslyDebug::PrintForFwUpg(
        "%s(): OVmapiGetServiceName() call in Device constructor failed !!! - return code = %lu\r\n",
        __func__, static_cast<unsigned long>(rc));
    // Without a service name the four ids stand in, for example "1234.0005.1234.0A10".
    // IsDevice(id) compares with this text exactly, so its format and upper case matter to whoever
    // selects a device by it.
    char id[48];
    snprintf(id, sizeof id, "%04X.%04X.%04X.%04X", details.vendor_id, details.device_id,
             details.subsystem_vendor_id, details.subsystem_id);
    m_serviceName = id;
  }
  // Comes last because it reads the handle and the adapter records set above.
  InitFws(firmware_dir);
}

bool Device::IsDevice(int segment, int bus, int device, int function) const {
  TslyDebug::PrintForFwUpg("%s(): Looking for ( Segment=%d, Bus=%d, Dev=%d, Fun=%d )", __func__,
                           segment, bus, device, function);
  // The segment comes from the general record and the rest from the details record. A negative
  // argument turns into a huge unsigned number, -1 into 0xFFFFFFFF, and so matches no real PCI
  // position.
  bool match = static_cast<uint32_t>(segment) == m_adapterInfo.domain &&
               static_cast<uint32_t>(bus) == m_adapterDetails.bus &&
               static_cast<uint32_t>(device) == m_adapterDetails.device &&
               static_cast<uint32_t>(function) == m_adapterDetails.function;
  if (match)
    TslyDebug::PrintForFwUpg(
        "%s(): Found NIC device that PCI user input info: ( Segment=%d, Bus=%d, Dev=%d, Fun=%d )",
        __func__, segment, bus, device, function);
  return match;
}

bool Device::IsDevice(const std::string& id) const { return m_serviceName == id; }

std::string Device::NicType() const {
  for (const auto& row : kv_products::DeviceIdToAsicVersionList) {
    // A row with all four ids at 0xFFFFFFFF ends the list, so a new row must go above it.
    if (row.vendor_id == 0xFFFFFFFF && row.device_id == 0xFFFFFFFF &&
        row.subsystem_vendor_id == 0xFFFFFFFF && row.subsystem_id == 0xFFFFFFFF)
      break;
    if (row.vendor_id == m_adapterInfo.vendor_id && row.device_id == m_adapterInfo.device_id &&
        row.subsystem_vendor_id == m_adapterInfo.subsystem_vendor_id &&
        row.subsystem_id == m_adapterInfo.subsystem_id)
      return row.asic_version;
  }
  return "Unknown";
}

bool Device::IsRebootRequiredForFwupg() const {
  if (m_adapterInfo.nic_type == OVMAPI_NIC_46020 || m_adapterInfo.nic_type == OVMAPI_NIC_483XX)
    return true;
  if (NicType() == "TSX3414") return true;
  // Bit 10 is 0x400. It decides for adapters that neither the family nor the chip name has
  // settled.
  return (m_adapterDetails.supported_flag & (1u << 10)) != 0;
}

bool IsKV_Adapter(const OV_TSLY_ADAPTER_INFO_EX& details) { return kv_row(details) != nullptr; }

std::string GetKVDeviceBrandingName(const OV_TSLY_ADAPTER_INFO_EX& details) {
  const kv_products::KvDeviceInfo* row = kv_row(details);
  return row ? std::string(row->name, strnlen(row->name, sizeof row->name)) : std::string();
}

uint32_t KvBusKey(uint16_t domain, uint16_t bus) {
  // Domain 1 and bus 0x3B give 0x0001003B. The cast comes before the shift because a uint16_t
  // would be promoted to int, and a domain from 0x8000 up would reach its sign bit.
  return (static_cast<uint32_t>(domain) << 16) | bus;
}

bool is_Unique_Adapter_Entry(uint16_t domain, uint16_t bus, uint16_t device, const char* mac) {
  uint32_t key = KvBusKey(domain, bus);
  // emplace leaves an existing entry alone, so the first MAC seen on a bus stays and later
  // functions of that bus are reported as not unique. The map must be emptied before a new
  // discovery, or known buses would all look listed.
  bool fresh = kvDevicesMap.emplace(key, mac ? mac : "").second;
  TslyDebug::PrintForFwUpg("%s(): key 0x%08X (device %u), MAC %s: %s", __func__, key, device,
                           mac ? mac : "", fresh ? "unique" : "bus already listed");
  return fresh;
}

// The two device ids of the 10/100 part.
bool Is1960(const OV_ADAPTER_INFO_EX& info) {
  return info.nic_type == OVMAPI_NIC_2130 && (info.device_id == 0x1960 || info.device_id == 0x1961);
}
