// The entry points that need no adapters (version, log switch, result
// texts) and the discovery entry point.
#include <cstring>
#include <string>

#include "foundation/tsly_debug.h"
#include "oem/discovery/discovery_xml.h"
#include "oem/entry/oem_frame.h"
#include "oem/entry/result_codes.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "oem/file_utils.h"
#include "orvn_oem.h"
#include "ovmapi.h"
#include "platform/platform.h"

using oem_entry::kLogDebug;
using oem_entry::kLogInfo;

namespace {

// Filled by position in FrameSpec order: the debug switch is honoured, the filter buffers are
// freed at teardown, no system-log lines are written, the final form of the result line is used
// and the device list is logged. OemCall keeps a reference to this object, so it must outlive the
// call, which static storage guarantees.
const oem_entry::FrameSpec kDiscoveryFrame = {
    "oem_do_discovery_with_files", "%s(): API Entry Point.", true, true, false, true, true};

}  // namespace

// Runs outside RunEntryPoint, so it neither takes the call lock nor starts the management API. The
// management API's version goes only to the log; the returned pointer refers to a constant string
// that the caller must not free.
ORVN_C_EXPORT const char* oem_get_lib_version_info(void) {
  uint32_t major = 0, minor = 0, build = 0;
  OVmapiGetVersion(&major, &minor, &build);
  TslyDebug::PrintToFile(kLogDebug,
                         "------------------- OVMAPI Library Version ------------ : %d.%d.%d\r\n",
                         static_cast<int>(major), static_cast<int>(minor), static_cast<int>(build));
  TslyDebug::PrintToFile(kLogDebug, "%s(): Library Version  info: %s", __func__,
                         oem_entry::kLibVersion);
  return oem_entry::kLibVersion;
}

// The file is opened as the log itself will be: appended to, never through
// a link, a regular file of this user, created 0600 when new. A path the
// log cannot hold whole is refused rather than cut.
ORVN_C_EXPORT uint32_t oem_get_debug_info(const char* path) {
  // The comparison leaves room for the terminating null: the longest path accepted has
  // kLogFilePathSize - 1 characters. The null test has to come first, since strlen needs a valid
  // pointer.
  if (!path || !*path || strlen(path) >= kLogFilePathSize) return RET_OPERATION_FAILED;
  // Appending an empty string tests that the file can be opened without changing what it already
  // holds. It happens before SetLogFile, so a refused path leaves the current log setting as it
  // was.
  if (platform::current().write_file(path, std::string(), platform::WriteMode::append_log) != 0)
    return RET_OPERATION_FAILED;
  // Logged before the switch, so this line follows the previous log setting, while the return-code
  // line below follows the new one.
  TslyDebug::PrintToFile(kLogDebug, "%s(): Getting debug info...", __func__);
  TslyDebug::SetLogFile(path);
  TslyDebug::PrintToFile(kLogDebug, "%s():  Return Code: %d.", __func__, 0);
  return RET_SUCCESSFUL;
}

ORVN_C_EXPORT const char* oem_text_for_error_code(int code) {
  TslyDebug::PrintToFile(kLogDebug, "%s(): Getting adapter info..", __func__);
  const char* text = GetKVErrorString(code);
  TslyDebug::PrintToFile(kLogDebug,
                         "%s():  Returned Error String for given error code from this API: %s.",
                         __func__, text);
  return text;
}

// Checks run from cheapest to most intrusive: the directory, then the catalogue, and only then the
// management API and the adapters. A return before Start therefore has nothing to tear down.
ORVN_C_EXPORT uint32_t oem_do_discovery_with_files(const char* discovery_file,
                                                   const char* firmware_dir) {
  return oem_entry::RunEntryPoint(kDiscoveryFrame, [&](oem_entry::OemCall& call) -> uint32_t {
    const char* name = kDiscoveryFrame.name;
    // A null directory becomes an empty string, because the pointer goes on to %s formats and a
    // string constructor that need a real one.
    const char* dir = firmware_dir ? firmware_dir : "";
    uint32_t major = 0, minor = 0, build = 0;
    OVmapiGetVersion(&major, &minor, &build);
    TslyDebug::PrintToFile(
        kLogDebug, "------------------- KV-Firmware Upgrade Library Version ------------ : %s\r\n",
        oem_entry::kLibVersion);
    TslyDebug::PrintToFile(
        kLogDebug, "------------------- OVMAPI Library Version ------------------------- : %d.%d.%d\r\n",
        static_cast<int>(major), static_cast<int>(minor), static_cast<int>(build));
    TslyDebug::PrintToFile(kLogDebug, "%s(): Given file path for NICFWData.xml file : %s.", name,
                           dir);
    if (!IsDir(TslyString(dir))) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Invalid firmware_file directory path: %s !!!", name,
                             dir);
      return RET_DIRECTORY_NOT_FOUND;
    }
    // Only a syntax-error result ends the call. Another nonzero result is logged below and
    // discovery still goes ahead.
    uint32_t catalogue = do_discover_with_kvfwdata(dir);
    if (catalogue == RET_XML_SYNTAX_ERROR) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Invalid NICFWData.xml file: %s !!!", name, dir);
      // A file refused for its owner or mode has no syntax error: say why.
      const std::string& cause = CatalogueRefusal();
      if (!cause.empty())
        TslyDebug::PrintToFile(kLogDebug, "%s(): The given NICFWData.xml is refused: %s !!!",
                               name, cause.c_str());
      return RET_XML_SYNTAX_ERROR;
    }
    if (catalogue != 0)
      TslyDebug::PrintToFile(kLogDebug, "%s(): Problem in parsing the NICFwData.xml at: %s", name,
                             dir);
    else
      TslyDebug::PrintToFile(kLogDebug, "%s(): Found and Parsed the NICFWData.xml...", name);

    // Start returns 0 on success, which skips the return; a nonzero code is passed straight to the
    // caller.
    if (uint32_t rc = call.Start()) return rc;
    uint32_t result;
    if (call.Discover(dir, false)) {
      bool reboot = false;
      // One device that needs a reboot sets the flag for the whole report; once it is true, the
      // short circuit skips the query for the remaining devices.
      for (const Device& d : Devices) reboot = reboot || d.IsRebootRequiredForFwupg();
      if (CreateXmlFile(discovery_file ? discovery_file : "", reboot)) {
        result = RET_SUCCESSFUL;
      } else {
        TslyDebug::PrintToFile(kLogDebug, "%s(): Creation of discovery XML failed !!!", name);
        result = RET_DISCOV_FILE_CREATE_FAILED;
      }
    } else {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Discover devices failed !!!", name);
      result = RET_DISCOVER_DEVICE_FAILED;
    }
    // Tested last because it overrides whatever was decided above: with no devices, even a
    // successfully written XML file or a failed discovery ends as RET_DISCOV_FILE_CREATE_FAILED.
    if (Devices.empty()) {
      oem_entry::LogNoDeviceFound(name, __LINE__);
      result = RET_DISCOV_FILE_CREATE_FAILED;
    }
    return result;
  });
}
