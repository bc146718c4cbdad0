/*
 * Writes firmware versions to an XML file, either those the adapters' NVM holds or those a package
 * file carries. The two exported C functions start the call and run a discovery that fills
 * Devices, then hand over to a Device method. The NVM export gathers the document in one string
 * and writes it at the end, while the package export passes both paths to an engine command and
 * reads the outcome from g_uUpgRetCode. Both first copy the adapter concerned into the globals
 * g_AdapterInfoEx and g_TslyAdapterInfoEx.
 */
#include "oem/info/fw_info_export.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "foundation/tsly_debug.h"
#include "formats/monolithic_image.h"
#include "formats/new_file.h"
#include "oem/commands/fw_info_xml.h"
#include "oem/xml_text.h"
#include "oem/engine/engine_bridge.h"
#include "engine/engine_callback.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/commands/interp.h"
#include "oem/entry/oem_frame.h"
#include "oem/model/device_model.h"
#include "ov_fw_info_46020.h"
#include "orvn_oem.h"
#include "ov_fw_info_483xx_ex.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "ovmapi_nvram_cfg.h"

using namespace fw_info_xml;

// Walks the whole Devices list and uses none of this object's own fields, so a call on one device
// exports them all.
uint32_t Device::ExportNVMFwInfo(const char* xml_file) {
  if (!xml_file) return RET_OPERATION_FAILED;
  int fd = open_export_file(xml_file);
  if (fd < 0) return RET_OPERATION_FAILED;
  std::string out;
  header(out, oem_info::kExportTitle);
  // A bus enters the set after a successful read. If the first function of bus 3 fails, its Model
  // holds an error element and the next function on bus 3 is still tried; once one succeeds, the
  // rest of that bus is passed over.
  std::set<uint16_t> exported;
  for (const Device& d : Devices) {
    g_AdapterInfoEx = d.m_adapterInfo;
    g_TslyAdapterInfoEx = d.m_adapterDetails;
    const uint16_t bus = static_cast<uint16_t>(d.m_adapterDetails.bus);
    if (exported.count(bus)) continue;
    adapter_model_line(out, d.m_adapterInfo, d.m_adapterDetails.bus);
    const std::string name = GetKVDeviceBrandingName(d.m_adapterDetails);
    if (!name.empty()) element(out, "DeviceName", name);
    bool read = adapter_elements(d.m_adapterInfo, all_adapters_type, out);
    if (!read) error_element(out);
    close_model(out);
    if (read) exported.insert(bus);
  }
  close_root(out);
  return write_export(fd, out) ? RET_SUCCESSFUL : RET_OPERATION_FAILED;
}

uint32_t ExportFwInfoFromMBI(const char* xml_file, const char* package_file) {
  if (!g_TclInterp) return RET_INITIALIZE_FAILED;
  // A null path becomes an empty word, so the command keeps its three words and the package path
  // its place.
  if (!BuildUpgCommand({"xml", xml_file ? xml_file : "", package_file ? package_file : ""}))
    return RET_OPERATION_FAILED;
  // Cleared first, because the result is taken from this global and a code left by an earlier
  // command would be mistaken for this one's.
  g_uUpgRetCode = 0;
  ProcessCommand(g_TclInterp);
  return (g_uUpgRetCode == 0 || g_uUpgRetCode == 95) ? RET_SUCCESSFUL : RET_OPERATION_FAILED;
}

uint32_t Device::ExportMBIFwInfo(const char* xml_file, const char* package_file) {
  g_AdapterInfoEx = m_adapterInfo;
  g_TslyAdapterInfoEx = m_adapterDetails;
  if (m_adapterInfo.nic_type != OVMAPI_NIC_46020 && m_adapterInfo.nic_type != OVMAPI_NIC_483XX)
    return RET_DEVICE_NOT_SUPPORTED;
  return ExportFwInfoFromMBI(xml_file, package_file);
}

namespace {

const oem_entry::FrameSpec kMbiFrame = {"orvane_internal_get_mbi_fw_info", nullptr, false, false,
                                        false, false, false};
const oem_entry::FrameSpec kAdapterFrame = {"orvane_internal_get_adapter_fw_info", nullptr, false,
                                            false, false, false, false};

}  // namespace

ORVN_C_EXPORT uint32_t orvane_internal_get_mbi_fw_info(const char* xml_file,
                                                       const char* package_file) {
  // No file named to write: refused before any discovery.
  if (!xml_file || !*xml_file) return RET_OPERATION_FAILED;
  return oem_entry::RunEntryPoint(kMbiFrame, [&](oem_entry::OemCall& call) -> uint32_t {
    if (uint32_t rc = call.Start()) return rc;
    if (!call.Discover(nullptr, true)) return RET_DISCOVER_DEVICE_FAILED;
    // This value is the answer when discovery succeeds but lists no device, as the loop then does
    // not run.
    uint32_t result = RET_OPERATION_FAILED;
    for (Device& d : Devices) result = d.ExportMBIFwInfo(xml_file, package_file);
    return result;
  });
}

ORVN_C_EXPORT uint32_t orvane_internal_get_adapter_fw_info(const char* xml_file) {
  return oem_entry::RunEntryPoint(kAdapterFrame, [&](oem_entry::OemCall& call) -> uint32_t {
    if (uint32_t rc = call.Start()) return rc;
    if (!call.Discover(nullptr, true)) return RET_DISCOVER_DEVICE_FAILED;
    TslyDebug::PrintToFile(oem_entry::kLogDebug, "%s():  Devices Size: %d.",
                           kAdapterFrame.name, static_cast<int>(Devices.size()));
    // front() on an empty vector is undefined, so the empty list is answered here.
    if (Devices.empty()) return RET_DISCOVER_DEVICE_FAILED;
    return Devices.front().ExportNVMFwInfo(xml_file);
  });
}
