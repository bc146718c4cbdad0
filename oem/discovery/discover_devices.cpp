/*
 * Rebuilds the global device lists from the adapters that OVMAPI reports. DiscoverDevices asks for
 * the adapter count, then the handles, then two records per handle, and drops a handle as soon as
 * a call fails or a filter rejects it. What remains becomes a Device, is checked against the
 * firmware directory, and is copied into Devices, AllDevices, both or neither. The model must be
 * reset before the loop, because the loop only appends.
 */
#include "oem/discovery/discover_devices.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/tsly_debug.h"
#include "oem/log_levels.h"
#include "oem/filter/filter_devices.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "ovmapi.h"
#include "ovmapi_info.h"


namespace {

using oem_entry::kLogDebug;

// The function name is passed as a literal because __func__ would print log_address here. The
// casts give the variadic call the int that each %d expects.
void log_address(const char* list, const Device& d) {
  TslyDebug::PrintToFile(kLogDebug,
                         "%s(): %s - OVMAPI Handle : %d, [Domain:Bus.Device.Function] : "
                         "%d:%d.%d.%d\n",
                         "DiscoverDevices", list, static_cast<int>(d.m_handle),
                         static_cast<int>(d.m_adapterInfo.domain),
                         static_cast<int>(d.m_adapterDetails.bus),
                         static_cast<int>(d.m_adapterDetails.device),
                         static_cast<int>(d.m_adapterDetails.function));
}

}  // namespace

bool DiscoverDevices(const char* path, bool keep_all) {
  ResetDiscoveryModel();
  // Every file of the folder is checked for many kinds and adapters; it is
  // read once for all of them.
  FwupgVm2::FilterDevices::CacheHold hold;
  TslyDebug::PrintToFile(kLogDebug, "%s(): Discovering devices..", __func__);

  uint32_t count = 0;
  // Only this failure and a failed allocation return false; later failures just leave devices out.
  if (OVmapiGetNumPhyNicEx(&count) != 0) return false;
  // One slot more than asked, so that an empty server still has a list.
  std::unique_ptr<uint32_t[]> handles(new (std::nothrow) uint32_t[static_cast<size_t>(count) + 1]());
  // The nothrow form of new yields null instead of an exception, so running out of memory ends in
  // a log line and false.
  if (!handles) {
    TslyDebug::PrintToFile(kLogDebug, "%s(): DiscoverDevices() failed to malloc pHandlesList !!!\r\n",
                           __func__);
    return false;
  }
  if (count == 0) return true;
  if (uint32_t rc = OVmapiGetAllPhyNicHandles(handles.get(), count); rc != 0) {
    TslyDebug::PrintToFile(kLogDebug, "%s(): OVmapiGetAllPhyNicHandles() failed - return code = %u",
                           __func__, rc);
    // Still true, with nothing added: the count was read and the list was made, which is all the
    // result promises.
    return true;
  }

  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t handle = handles[i];
    OV_ADAPTER_INFO_EX info;
    memset(&info, 0, sizeof info);
    // Set after the memset, which would wipe it, and before the call that receives the record.
    info.version = 16;
    if (uint32_t rc = OVmapiGetPhyNic(handle, &info); rc != 0) {
      TslyDebug::PrintToFile(
          kLogDebug, "%s(): OVmapiGetPhyNic() call in DiscoverDevices() failed !!! - return code = %lu\r\n",
          __func__, static_cast<unsigned long>(rc));
      continue;
    }
    if (info.nic_type != OVMAPI_NIC_3410 && info.nic_type != OVMAPI_NIC_46020 &&
        info.nic_type != OVMAPI_NIC_483XX)
      continue;
    OV_TSLY_ADAPTER_INFO_EX details;
    memset(&details, 0, sizeof details);
    details.version = 13;
    if (uint32_t rc = OVmapiGetTSLYNicInfoEx(handle, &details); rc != 0) {
      TslyDebug::PrintToFile(kLogDebug,
                             "%s(): OVmapiGetTSLYNicInfoEx() call in DiscoverDevices() failed !!! - "
                             "return code = %lu\r\n",
                             __func__, static_cast<unsigned long>(rc));
      continue;
    }
    if (!IsKV_Adapter(details)) continue;
    // This filter applies only while catalogue data is loaded; without it, each adapter that
    // passed IsKV_Adapter goes on.
    if (isKvNicfwdata &&
        _kvNicFwMap.find(KvCatalogueKey(details.device_id, details.subsystem_id)) ==
            _kvNicFwMap.end())
      continue;

    Device device(handle, info, details, path);
    // Worked out once, ahead of the uniqueness test, because both lists below depend on it.
    const bool valid = device.IsValidDeviceForMBIorPHYImgFile(path);
    if (is_Unique_Adapter_Entry(static_cast<uint16_t>(info.domain),
                                static_cast<uint16_t>(details.bus),
                                static_cast<uint16_t>(details.device),
                                std::string(info.current_mac_addr,
                                            strnlen(info.current_mac_addr,
                                                    sizeof info.current_mac_addr))
                                    .c_str())) {
      // Leaving early loses nothing for AllDevices, whose condition is false here too. A later
      // function that the check takes for a repeat of this one can reach AllDevices only, even if
      // it is valid itself.
      if (!keep_all && !valid) continue;  // the bus counts as seen
      TslyDebug::PrintToFile(kLogDebug, "%s(): Pushing valid device into devices Vector \n",
                             __func__);
      log_address("Devices Vector", device);
      // Copied, not moved, since the same object may be pushed again below.
      Devices.push_back(device);
    }
    if (keep_all || valid) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Pushing valid device into all devices Vector \n",
                             __func__);
      log_address("AllDevices Vector", device);
      AllDevices.push_back(device);
    }
  }
  return true;
}
