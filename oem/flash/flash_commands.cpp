/*
 * Flashes, dumps and configures an adapter's NVM by building a command line for the engine,
 * running it through the Tcl interpreter and turning the code left in g_uUpgRetCode into an OEM
 * return code. DeviceUpgrade takes the adapter lock, copies the device into the selected-adapter
 * globals, picks the first firmware item that accepts the image and hands over to FwUpgVm2 or
 * FwPhyUpgVm2. Those two read the globals instead of taking a device, so SelectDevice has to run
 * before them. Success is 1 for upgrades and options but 0 for dumps.
 */
#include "oem/flash/flash_commands.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/tsly_debug.h"
#include "oem/commands/adapter_lock.h"
#include "oem/commands/preset_adapters.h"
#include "oem/commands/recovery_dump.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/commands/interp.h"
#include "oem/entry/oem_frame.h"
#include "oem/model/catalogue.h"
#include "orvn_oem.h"
#include "ovmapi.h"

namespace oem {

namespace {

constexpr unsigned kLog = 4;

// Reads the global that run() leaves behind, so it means something only after run() returned true.
// The same two codes head the table in MapUpgradeResult; keep both places in step.
bool engine_succeeded() { return g_uUpgRetCode == 0 || g_uUpgRetCode == 95; }

// Runs one command line; false (nothing run) when it does not fit the
// command buffer.
bool run(const std::vector<std::string>& words, const char* who) {
  if (!BuildUpgCommand(words)) {
    TslyDebug::PrintToFile(kLog, "%s(): command line too long, not run.\n", who);
    return false;
  }
  // Cleared first, so that a code left by an earlier command cannot be taken for this one's
  // result.
  g_uUpgRetCode = 0;
  TslyDebug::PrintToFile(kLog, "%s(): Calling ProcessCommand :(%s).\n", who, g_szUpgCommand);
  ProcessCommand(g_TclInterp);
  TslyDebug::PrintToFile(kLog, "%s(): ProcessCommand returned g_uUpgRetCode = %u.\n", who,
                         static_cast<unsigned>(g_uUpgRetCode));
  return true;
}

// Engine code: diagnostic mode could not be entered. Another process
// holding the adapter is one cause; a stale handle or a missing driver are
// others.
constexpr uint32_t kEngineNotInDiag = 14;

}  // namespace

// Finds out by trying to enter diagnostic mode and leaving it again. Only the lock failure code
// counts as held by another process; any other outcome answers false.
bool HeldElsewhere(uint32_t handle) {
  const engine_mgmt::Calls& api = engine_mgmt::calls();
  bool mine = false;
  // Asked first, so that the probe below is not run on an adapter this process already has in
  // diagnostic mode.
  if (api.HeldInDiag(handle, &mine) == 0 && mine) return false;
  if (api.InitDiag(handle) != OVMAPI_LOCK_NIC_FAILED) {
    api.UnInitDiag(handle);
    return false;
  }
  return true;
}

namespace {

bool filter_says(Device& device, const char* file, eFirmwareType kind) {
  return device.IsCompatible(file, kind);
}
// DeviceUpgrade asks this pointer, not IsCompatible directly. compatible_check returns it by
// reference, so a caller can put another check in its place for the whole process.
CompatibleFn g_compatible = filter_says;

}  // namespace

CompatibleFn& compatible_check() { return g_compatible; }

// Gives the engine's option word for a firmware item, or an empty string for a type the switch
// does not list. The iSCSI choice follows the version now active on the adapter, not the one in
// the image.
const char* UpgradeOption(const Firmware& item) {
  switch (item.m_type) {
    case FW_BOOTCODE: return "-bc";
    case FW_PXE: return "-uba";
    case FW_ISCSI:
      // Tested before the plain "ipv6" below, which this text also contains; in the other order a
      // dual-stack item would get "-ib_ipv6".
      if (item.m_activeVersion.find("ipv4_ipv6") != std::string::npos) return "-ib_ipv4n6";
      if (item.m_activeVersion.find("ipv6") != std::string::npos) return "-ib_ipv6";
      return "-ib";
    case FW_OMX: return "-omx";
    case FW_IPMI: return "-ipmi";
    case FW_NCSI: return "-ncsi";
    case FW_L2: return "-l2t";
    case FW_FCOE: return "-feb";
    case FW_MFW: return "-mfw1";
    case FW_KCF: return "-kcf";
    case FW_MBI: return "-mbi";
    case FW_PHY: return "-upg";
    case FW_ASF:
    case FW_DASH:
    case FW_SMASH: return "-mgmt";
  }
  return "";
}

std::string UpgradeDumpPath(const char* mac_text) {
  // strnlen stops at the size of the adapter's MAC field, so text that fills the field without a
  // terminator is not read past its end.
  const size_t n = mac_text ? strnlen(mac_text, sizeof g_AdapterInfoEx.current_mac_addr) : 0;
  return recovery::CopyPath(std::string(mac_text ? mac_text : "", n));
}

std::string AdapterDumpPath(const OV_ADAPTER_INFO_EX& selected) {
  return recovery::CopyPath(recovery::AdapterOf(selected).mac);
}

// Looks the engine code up in a table and logs the reason the row gives. For example, 142 returns
// 3 and 164 returns 15, while a code without a row is logged by number and returns 7.
uint32_t MapUpgradeResult(uint32_t engine_code) {
  struct Row {
    uint32_t engine, oem;
    const char* log;
  };
  static const Row kRows[] = {
      {0, 1, nullptr},
      {95, 1, nullptr},
      {35, 2, "the image version is the same as or older than the NVM's"},
      {142, 3, "firmware downgrade is blocked for this adapter"},
      {138, 14, "upgrade failed; the NIC was restored to its former state"},
      {21, 15, "NVM checksum failed after the upgrade"},
      {126, 15, "the package does not support this device"},
      {164, 15, "the package checksum failed"},
      {139, 111, "the hash of the pre-upgrade NVM dump did not match before restoring"},
      {140, 110, "upgrade failed and the restore failed too"},
      {kEngineNotInDiag, 7, "diagnostic mode could not be entered"},
      {169, 112, "upgrade succeeded but MAC address or serial number validation failed"},
  };
  for (const Row& r : kRows) {
    if (r.engine != engine_code) continue;
    // The success rows carry no text, so 0 and 95 return 1 without a log line.
    if (r.log)
      TslyDebug::PrintToFile(kLog, "%s(): Firmware upgrade failed: %s (%u).\n", __func__, r.log,
                             static_cast<unsigned>(engine_code));
    if (r.oem == 15)
      TslyDebug::PrintToFile(kLog,
                             "%s(): Firmware upgrade failed due to firmware image integrity "
                             "validation failed !!! Final Return code = (%u).\n",
                             __func__, 15u);
    return r.oem;
  }
  TslyDebug::PrintToFile(kLog, "%s(): Firmware upgrade failed (%u).\n", __func__,
                         static_cast<unsigned>(engine_code));
  return 7;
}

// Upgrades the selected adapter with one image. Returns 104 when the adapter may not be upgraded,
// 105 without an interpreter, 7 when the command line does not fit, 1 on success and otherwise the
// mapped engine code.
int FwUpgVm2(bool noReset, bool force, const char* option, const char* imageFile) {
  if (!_CanUpgradeFW(&g_AdapterInfoEx)) {
    TslyDebug::PrintToFile(kLog, "FwUpgVm2() _CanUpgradeFW() returned false.\n");
    return 104;
  }
  if (!g_TclInterp) return 105;
  std::vector<std::string> words = {"upgrade"};
  if (noReset) words.push_back("-noreset");
  if (force) words.push_back("-F");
  // A null option or file still adds an empty word, which keeps the later words in their places.
  words.push_back(option ? option : "");
  words.push_back(imageFile ? imageFile : "");
  // Families 46020 and 3410 upgrade inside a dump of their NVM, so a failed
  // upgrade is written back whole.
  // The copy is the adapter's, whichever of its functions is selected.
  const uint32_t family = g_AdapterInfoEx.nic_type;
  // A 483XX adapter gets no dump path, so its command ends with the image file.
  const bool dumps = family == OVMAPI_NIC_46020 || family == OVMAPI_NIC_3410;
  const std::string dump = dumps ? AdapterDumpPath(g_AdapterInfoEx) : std::string();
  if (dumps) words.push_back(dump);
  // Emptied before the run, so that the message below can name only a copy recorded during this
  // run and falls back to the computed path when there is none.
  recovery::g_kept_copies.clear();
  if (!run(words, __func__)) return 7;
  // The copy kept may be one an earlier run named otherwise.
  if (dumps && (g_uUpgRetCode == 139 || g_uUpgRetCode == 140))
    oem_entry::LogSysVarlogMsg(
        ("The NVM recovery copy of this NIC is kept at " +
         (recovery::g_kept_copies.empty() ? dump : recovery::g_kept_copies))
            .c_str(),
        -1);
  if (engine_succeeded()) {
    oem_entry::LogSysVarlogMsg(
        "The MBI upgrade is successful on this NIC. Reboot is required for effective changes!!!",
        -1);
    return 1;
  }
  // The engine does not say why diagnostic mode was refused; whether
  // another process holds the adapter can still be asked.
  if (g_uUpgRetCode == kEngineNotInDiag && HeldElsewhere(g_AdapterInfoEx.handle))
    TslyDebug::PrintToFile(kLog, "%s(): the adapter is in use by another process.\n", __func__);
  return static_cast<int>(MapUpgradeResult(g_uUpgRetCode));
}

// Unlike FwUpgVm2 it does not map the engine code: every engine failure comes back as 7.
int FwPhyUpgVm2(const char* option, const char* imageFile) {
  if (!_CanUpgradeFW(&g_AdapterInfoEx)) {
    TslyDebug::PrintToFile(kLog, "FwPhyUpgVm2() _CanUpgradeFW() returned false.\n");
    return 104;
  }
  if (!g_TclInterp) return 105;
  if (!run({"phy", option ? option : "", imageFile ? imageFile : ""}, __func__)) return 7;
  if (!engine_succeeded()) return 7;
  oem_entry::LogSysVarlogMsg(
      "The PHY upgrade is successful on this NIC. Reboot is required for effective changes!!!",
      -1);
  return 1;
}

int FwDumpVm2(const char* dumpFile) {
  if (!g_TclInterp) return 105;
  if (!run({"_dump", dumpFile ? dumpFile : ""}, __func__)) return 7;
  // Success is 0 here, not the 1 of the upgrade and option commands.
  return engine_succeeded() ? 0 : 7;
}

int FwCfgVm2(bool noReset, int optionNumber, int value) {
  if (!g_TclInterp) return 105;
  std::vector<std::string> words = {"cfg"};
  if (noReset) words.push_back("-noreset");
  // The engine takes the setting as a single word: option 16 with value 3 becomes "16=3".
  words.push_back(std::to_string(optionNumber) + "=" + std::to_string(value));
  if (!run(words, __func__)) return 7;
  return engine_succeeded() ? 1 : 7;
}

// Both globals are set together because the engine commands and the image filter examine whichever
// adapter these describe, not a Device passed to them.
void SelectDevice(const Device& device) {
  g_AdapterInfoEx = device.m_adapterInfo;
  g_TslyAdapterInfoEx = device.m_adapterDetails;
}

// Takes the lock into the caller's hold, which has to live as long as the work it protects.
// Returns 0 when the caller may go on, otherwise the code to return. A write refused because the
// adapter is in use gives RET_DEVICE_ACCESS_FAILED, a refused read gives 7.
int HoldAdapter(const Device& device, adapter_lock::Kind kind, adapter_lock::Hold& hold,
                const char* who) {
  const int refused = kind == adapter_lock::Kind::write ? RET_DEVICE_ACCESS_FAILED : 7;
  switch (hold.Take(device.m_adapterInfo, kind)) {
    case adapter_lock::Outcome::held:
      return 0;
    case adapter_lock::Outcome::in_use:
      TslyDebug::PrintToFile(kLog, "%s(): the adapter is in use by another process.\n", who);
      return refused;
    case adapter_lock::Outcome::unavailable:
      break;
  }
  // Only a dump may go on without the lock: it writes nothing, and no run
  // can write this NVM while the lock cannot be made.
  if (kind == adapter_lock::Kind::read) return 0;
  TslyDebug::PrintToFile(kLog, "%s(): the adapter cannot be taken for writing.\n", who);
  return 7;
}

int DeviceUpgrade(Device& device, const char* imageFile, bool force) {
  // The whole run, from the filter's reads to the last option written, is
  // this process's alone on the adapter's NVM.
  adapter_lock::Hold writer;
  if (const int refused = HoldAdapter(device, adapter_lock::Kind::write, writer, __func__))
    return refused;
  // Must come before the compatibility checks, since the filter compares the image with the
  // selected adapter.
  SelectDevice(device);
  const Firmware* chosen = nullptr;
  // The first match wins, so the order of m_firmwares decides when several items accept the same
  // image. The chosen pointer refers into that list, which must not change while it is in use.
  for (const Firmware& item : device.m_firmwares)
    if (g_compatible(device, imageFile, item.m_type)) {
      chosen = &item;
      break;
    }
  if (!chosen) {
    // The filter reads the adapter in diagnostic mode: held by another
    // process, it cannot tell, and the image is not at fault.
    if (HeldElsewhere(device.m_handle)) {
      TslyDebug::PrintToFile(kLog, "%s(): the adapter is in use by another process.\n", __func__);
      return RET_DEVICE_ACCESS_FAILED;
    }
    // The adapter could be asked and no item accepted the image, so the fault is put on the image.
    return 15;
  }
  const uint32_t family = g_AdapterInfoEx.nic_type;
  if (family != OVMAPI_NIC_3410 && family != OVMAPI_NIC_46020 && family != OVMAPI_NIC_483XX)
    return 104;
  auto versions = [&](const char* what) {
    return "Firmware Version Information: [Old " + std::string(what) +
           " Version : " + chosen->m_activeVersion + "], [New " + what +
           " Version : " + chosen->m_imageVersion + "]";
  };
  int rc;
  if (chosen->m_type == FW_PHY) {
    // A PHY image is flashed only on family 46020, though the other two families pass the test
    // above.
    if (family != OVMAPI_NIC_46020) return 104;
    oem_entry::LogSysVarlogMsg(versions("PHY Firmware").c_str(), -1);
    rc = FwPhyUpgVm2("-upg", imageFile);
  } else {
    if (chosen->m_type == FW_MBI) oem_entry::LogSysVarlogMsg(versions("MBI").c_str(), -1);
    rc = FwUpgVm2(false, force, UpgradeOption(*chosen), imageFile);
  }
  // The option is written only after a successful flash, and its own failure does not alter rc.
  if ((rc == 0 || rc == 1) && presets::WantsOption16AfterUpgrade(g_AdapterInfoEx))
    SetOptionAfterFlash(device, "option 16", 16, 3);
  return rc;
}

void SetOptionAfterFlash(const Device& device, const char* name, int optionNumber, int value) {
  // An option is a write of the NVM like any other: never under another
  // process's run (the flash road's own hold is reused).
  adapter_lock::Hold writer;
  // When the hold is refused the command is not run and 7 stands in for its result, so both
  // failures end in the same log line.
  const int rc = HoldAdapter(device, adapter_lock::Kind::write, writer, __func__) == 0
                     ? FwCfgVm2(false, optionNumber, value)
                     : 7;
  if (rc == 1) return;
  TslyDebug::PrintToFile(kLog,
                         "%s(): Failed to set %s (%d=%d) on %s [%04x:%02x:%02x.%x] (%d); the flash "
                         "result stands.\n",
                         __func__, name, optionNumber, value, device.m_serviceName.c_str(),
                         device.m_adapterInfo.domain, device.m_adapterDetails.bus,
                         device.m_adapterDetails.device, device.m_adapterDetails.function, rc);
}

int DeviceDumpNVM(Device& device, const char* dumpFile) {
  TslyDebug::PrintToFile(kLog, "%s(): dump to %s.\n", __func__, dumpFile ? dumpFile : "");
  SelectDevice(device);
  const uint32_t family = g_AdapterInfoEx.nic_type;
  // Family 3410 is upgraded by this code but not dumped by it; it gets 104 here.
  if (family != OVMAPI_NIC_46020 && family != OVMAPI_NIC_483XX) return 104;
  // No writer may change the NVM while it is read.
  adapter_lock::Hold reader;
  if (const int refused = HoldAdapter(device, adapter_lock::Kind::read, reader, __func__))
    return refused;
  return FwDumpVm2(dumpFile);
}

// Returns the catalogue's version or file entry for one kind of firmware. A key missing from the
// catalogue and a file kind without fields both give an empty string, so callers cannot tell the
// two apart.
std::string GetKVVM2FWType(const std::string& catalogueKey, FwupgVm2::eFwFileType fileKind,
                           bool wantVersion) {
  auto it = _kvNicFwMap.find(catalogueKey);
  if (it == _kvNicFwMap.end()) return "";
  kvNicFwField version, file;
  if (!KvFieldsForFileType(fileKind, &version, &file)) return "";
  return it->second[wantVersion ? version : file];
}

}  // namespace oem
