// A device's firmware items: what the adapter runs, what the firmware
// directory (judged by the image filter) or the catalogue offers, and the
// action the discovery file proposes for each.
#include <cstdio>
#include <cstring>

#include "foundation/tsly_debug.h"
#include "oem/commands/commands.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_facade.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/filter/filter_devices.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "oem/version_rules.h"
#include "ovmapi.h"

Tcl_Interp* g_TclInterp = nullptr;
bool setActionStatusUpg = false;

namespace {

// The longest paths the filter and the engine's version reader take.
constexpr size_t kFilterPathMax = FwupgVm2::FilterDevices::kPathSize - 1;
// With the terminator this fills the path buffer in GetImageVersion, which is sized from it.
constexpr size_t kVersionPathMax = 255;
// The status of a fourth-generation adapter whose inbox driver gives no
// NVM read access.
constexpr uint32_t kNoNvmReadAccess = 257;
// The nvm-cfg option that holds the running package version.
constexpr uint32_t kPackageVersionOption = 107;

bool nonempty(const char* s) { return s && *s; }

// The engine's text fields have a fixed size and may be full without a terminator, so the length
// is bounded by the field.
std::string bounded(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string dotted3(uint32_t a, uint32_t b, uint32_t c) {
  char text[48];
  snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>(a), static_cast<int>(b),
           static_cast<int>(c));
  return text;
}

// The comparison is made with the adapter's version first: 1 means the adapter is ahead of the
// file and gives "downgrade", -1 gives "upgrade", and other results give "rewrite". A forced
// upgrade is used up by this one call, so the next item is compared normally again.
const char* action_of(int32_t comparison) {
  if (setActionStatusUpg) {
    setActionStatusUpg = false;
    return "upgrade";
  }
  return comparison == 1 ? "downgrade" : comparison == -1 ? "upgrade" : "rewrite";
}

// The pointer leads into _kvNicFwMap and is valid until ResetCatalogue clears the map.
const kvNicFwData* catalogue_entry(const OV_TSLY_ADAPTER_INFO_EX& details) {
  auto it = _kvNicFwMap.find(KvCatalogueKey(details.device_id, details.subsystem_id));
  return it == _kvNicFwMap.end() ? nullptr : &it->second;
}

// Selects the device for the engine: its records become the selected ones.
void select_device(const Device& d, Tcl_Interp* interp) {
  // The engine calls below are not handed the device, so these two records must be in place before
  // them.
  g_AdapterInfoEx = d.m_adapterInfo;
  g_TslyAdapterInfoEx = d.m_adapterDetails;
  // The selection sets a family 3410 medium only when the registers answer;
  // another adapter's must not stand in for it.
  if (d.m_adapterInfo.nic_type == OVMAPI_NIC_3410)
    Tcl_UnsetVar2(interp, "::toe", "PHY_TYPE", TCL_GLOBAL_ONLY);
  NVM_INTERFACE rec = nvm_interface_internal(interp, nullptr);
  if (gpToolHlp) gpToolHlp->SetSelectedNIC(rec, 0);
}

// Option 107 of the selected adapter's nvm-cfg, read through the engine's
// cfg command as every option caller does.
bool read_package_option(uint32_t* value) {
  int read = 0;
  // On failure the output is left alone, and the caller falls back to "0.0.0".
  if (GetNvmCfgOptionByNumber(static_cast<int>(kPackageVersionOption), &read) != 0) return false;
  *value = static_cast<uint32_t>(read);
  return true;
}

void log_no_package(const char* caller) {
  TslyDebug::PrintForFwUpg(
      "%s(): No MBI image found on NIC. Display UBA version instead of MBI version as <0.0.0>\n",
      caller);
}

}  // namespace

void ResetDiscoveryModel() {
  Devices.clear();
  AllDevices.clear();
  kvDevicesMap.clear();
  setActionStatusUpg = false;
}

bool Device::IsCompatible(const char* file, eFirmwareType kind) {
  if (!file || strlen(file) > kFilterPathMax) return false;
  const uint32_t family = m_adapterInfo.nic_type;
  // Other families are refused before anything is selected, so for them the engine's current
  // selection stays as it was.
  if ((family != OVMAPI_NIC_3410 && family != OVMAPI_NIC_46020 && family != OVMAPI_NIC_483XX) ||
      !g_TclInterp)
    return false;
  select_device(*this, g_TclInterp);
  bool verdict = false;
  {
    // The filter lives in an inner block so that it is destroyed before ReleaseFwUpgBuffers runs
    // below.
    FwupgVm2::FilterDevices filter(g_TclInterp, file, GetVm2FwType(kind), true);
    if (!filter.IsValid()) {
      TslyDebug::PrintForFwUpg("%s(): LineNo: %d, Failed to create filter", __func__, __LINE__);
    } else {
      // Paired with UnInitDiag after the switch. The cases set the verdict and break; a return
      // from inside one would leave diagnostic mode held.
      engine_mgmt::calls().InitDiag(m_handle);
      const bool family3410 = family == OVMAPI_NIC_3410;
      // A family 3410 medium is read from registers, which answer only in
      // diagnostic mode: select again now that it is held, so the boot-code
      // check meets this adapter's medium, not none or another's.
      if (family3410) select_device(*this, g_TclInterp);
      switch (kind) {
        case FW_BOOTCODE: verdict = filter.isBootCodeValidForDevice(0); break;
        case FW_PXE: verdict = filter.isUBAValidForDevice(0); break;
        case FW_ISCSI: verdict = filter.isISCSIValidForDevice(0); break;
        // The OMX and IPMI checks are called without a device number, so the family is tested
        // here; other families get false without a look at the file.
        case FW_OMX: verdict = family3410 && filter.isValidOMXFile(); break;
        case FW_IPMI: verdict = family3410 && filter.isValidIPMIFile(); break;
        case FW_NCSI: verdict = filter.isNCSIValidForDevice(0); break;
        case FW_L2: verdict = filter.isL2TValidForDevice(0); break;
        case FW_FCOE: verdict = filter.isFCOEValidForDevice(0); break;
        case FW_MFW: verdict = filter.isMFWValidForDevice(0); break;
        case FW_KCF: verdict = filter.isKCFValidForDevice(0); break;
        case FW_MBI:
          verdict = filter.isMBIValidForDevice(0);
          // Both texts take the same two arguments, the function name and the filter's code, so a
          // change to one needs the same change in the other.
          TslyDebug::PrintForFwUpg(
              verdict ? "%s(): Valid MBI Image file found. isMBIValidForDevice()->Return Code:%d"
                      : "%s(): Invalid MBI Image file found for this NIC!!! "
                        "isMBIValidForDevice()->Return Code:%d",
              __func__, static_cast<int>(filter.GetError()));
          break;
        case FW_PHY: verdict = filter.isPHYValidForDevice(0); break;
        // ASF, DASH and SMASH have no check and are never compatible.
        default: verdict = false; break;
      }
      engine_mgmt::calls().UnInitDiag(m_handle);
    }
  }
  // Runs for an invalid filter too, so each call that got as far as building one ends with the
  // buffers released.
  FwupgVm2::FilterDevices::ReleaseFwUpgBuffers();
  return verdict;
}

// A device without items accepts no file. Each item costs a full run of the other overload, with
// its own selection and diagnostic mode.
bool Device::IsCompatible(const char* file) {
  for (const Firmware& item : m_firmwares)
    if (IsCompatible(file, item.m_type)) return true;
  return false;
}

bool Device::HasCompatibleImageForDevice(const char* dir, eFirmwareType kind, std::string& found) {
  if (!nonempty(dir)) return false;
  std::vector<TslyString> files;
  EnumFiles(dir, files);
  // The listing order decides which of several fitting files is taken. When none fits, found keeps
  // what it held, so callers may read it only after a true result.
  for (const TslyString& f : files)
    if (IsCompatible(f.c_str(), kind)) {
      found = f.c_str();
      return true;
    }
  return false;
}

bool Device::IsValidDeviceForMBIorPHYImgFile(const char* dir) {
  if (!nonempty(dir)) return false;
  std::vector<TslyString> files;
  EnumFiles(dir, files);
  // A file is tried as a package first and as a PHY image only if that fails, so a file that fits
  // neither goes through the filter twice.
  for (const TslyString& f : files)
    if (IsCompatible(f.c_str(), FW_MBI) || IsCompatible(f.c_str(), FW_PHY)) return true;
  return false;
}

std::string ExtractMBIVersionFromFwFile(uint32_t family, const char* file, eFirmwareType kind) {
  if (!file || strlen(file) > kFilterPathMax) return {};
  uint32_t version = 0, date = 0;
  bool ok = false;
  {
    // As in IsCompatible, the block ends the filter's life before the shared buffers are released.
    // The date is read because the call returns both values; only the version is used.
    FwupgVm2::FilterDevices filter(g_TclInterp, file, GetVm2FwType(kind), true);
    ok = filter.getMBIVersionAndDate(version, date);
  }
  FwupgVm2::FilterDevices::ReleaseFwUpgBuffers();
  if (!ok) return {};
  // This family keeps the version in the low three bytes and the others in the high three: 7.13.2
  // is 0x00070D02 here and 0x070D0200 below.
  if (family == OVMAPI_NIC_483XX)
    return dotted3(version >> 16 & 0xFF, version >> 8 & 0xFF, version & 0xFF);
  return dotted3(version >> 24 & 0xFF, version >> 16 & 0xFF, version >> 8 & 0xFF);
}

bool Device::GetImageVersion(eFirmwareType kind, const char* file, std::string& version) {
  if (!g_TclInterp || !file) return false;
  if (kind == FW_MBI) {
    version = ExtractMBIVersionFromFwFile(m_adapterInfo.nic_type, file, FW_MBI);
    TslyDebug::PrintForFwUpg("%s() Extracted MBI Version from given image file: %s", __func__,
                             version.c_str());
    return !version.empty();
  }
  // A PHY image counts as readable although version is left untouched, so the caller can still
  // offer the file, with an empty version.
  if (kind == FW_PHY) return true;
  if (strlen(file) > kVersionPathMax) return false;
  // The buffer starts zeroed and the length check leaves at least one byte free, so the copied
  // path ends in a terminator that memcpy itself does not add.
  char path[kVersionPathMax + 1] = {};
  memcpy(path, file, strlen(file));
  char out[256] = {};
  NVM_INTERFACE rec = nvm_interface_internal(g_TclInterp, nullptr);
  // Zero means failure here, the reverse of the management calls, where zero is success.
  if (gpIFwUpgVm2->getFwFileVerStr(rec, path, static_cast<uint32_t>(GetVm2FwType(kind)), out) ==
      0)
    return false;
  // Ends the text even if the call filled the whole buffer.
  out[sizeof out - 1] = '\0';
  version = out;
  return true;
}

// Works in two ways. Without a catalogue, the image file and the version read from it decide the
// action; with one, file and version come from the adapter's catalogue entry. A caller that passes
// image_file has already made its choice, so the candidates are left alone.
void Device::AddFirmware(eFirmwareType kind, const std::string& active,
                         std::vector<TslyString>& candidates, std::string image_file) {
  if (image_file.empty()) {
    for (auto it = candidates.begin(); it != candidates.end(); ++it)
      if (IsCompatible(it->c_str(), kind)) {
        image_file = it->c_str();
        // The name is copied before erase makes the iterator invalid, and the loop ends at once
        // for the same reason. Taking the file off the list keeps a later item from getting it
        // too.
        candidates.erase(it);
        break;
      }
  }
  const uint32_t family = m_adapterInfo.nic_type;
  const bool boot_agent_family = family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020;
  if (!isKvNicfwdata) {
    std::string image_version;
    if (!image_file.empty() && GetImageVersion(kind, image_file.c_str(), image_version)) {
      image_version = ExtractVersion(image_version.c_str());
      const std::string active_version = ExtractVersion(active.c_str());
      const char* action = action_of(CompareVersion(active_version.c_str(), image_version.c_str()));
      // The flag is only raised here, never lowered. InitFws reads it after the PXE item, so that
      // item must be added before the KCF one.
      if (kind == FW_PXE && boot_agent_family &&
          isKCFUpgAllowed(active_version.c_str(), image_version.c_str(), false))
        m_kcfAllowed = true;
      m_firmwares.emplace_back(kind, active, image_file.c_str(), image_version.c_str(), action);
    } else {
      // Reached when no file fits or its version cannot be read. KCF permission is then judged
      // from the running version alone, with an empty image version.
      if (kind == FW_PXE && boot_agent_family &&
          isKCFUpgAllowed(ExtractVersion(active.c_str()).c_str(), "", false))
        m_kcfAllowed = true;
      // The item is still listed, so the discovery file shows what the adapter runs even when
      // there is nothing to install.
      m_firmwares.emplace_back(kind, active, "", "", "skip");
    }
    return;
  }
  // Both stay empty when the family is not covered, the adapter has no entry or the kind has no
  // catalogue field; the item is then added without a file.
  std::string file, version;
  if (family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020 || family == OVMAPI_NIC_483XX) {
    kvNicFwField version_field, file_field;
    const kvNicFwData* entry = catalogue_entry(m_adapterDetails);
    if (entry && KvFieldsForFileType(GetVm2FwType(kind), &version_field, &file_field)) {
      file = (*entry)[file_field];
      version = (*entry)[version_field];
    }
  }
  // Computed before the "n/a" test, so a pending forced upgrade is used up even by an item that
  // ends without an action.
  const char* action =
      action_of(CompareVersion(ExtractVersion(active.c_str()).c_str(), version.c_str()));
  if (file == "n/a") {
    if (!(kind == FW_KCF && active == "0.0.0")) m_firmwares.emplace_back(kind, active, "", "", "");
    return;
  }
  m_firmwares.emplace_back(kind, active, file.c_str(), version.c_str(), action);
}

void Device::InitFws(const char* firmware_dir) {
  TslyDebug::PrintForFwUpg("%s():", __func__);
  // One list serves all items of this device and shrinks as files are handed out. Without a
  // directory it stays empty.
  std::vector<TslyString> candidates;
  if (nonempty(firmware_dir)) EnumFiles(firmware_dir, candidates);
  std::string found;
  const auto& mgmt = engine_mgmt::calls();

  switch (m_adapterInfo.nic_type) {
    case OVMAPI_NIC_3410: {
      OV_FW_INFO_3410 info;
      // Zeroed first, so text fields the call does not fill read as empty. A failed call leaves
      // the device without items.
      memset(&info, 0, sizeof info);
      info.version = 9;
      if (mgmt.Get3410FwInfo(m_handle, &info) != 0) break;
      const std::string boot_agent = bounded(info.legacy_rom_ver, sizeof info.legacy_rom_ver);
      const std::string kcf = bounded(info.kcf_ver, sizeof info.kcf_ver);
      const struct {
        eFirmwareType kind;
        std::string text;
        // Boot code is listed even when its version text is empty; the other kinds are listed only
        // when the adapter reports a version.
        bool always;
      } items[] = {
          {FW_BOOTCODE, bounded(info.bootcode_ver, sizeof info.bootcode_ver), true},
          {FW_PXE, boot_agent, false},
          {FW_ISCSI, bounded(info.iscsi_boot_ver, sizeof info.iscsi_boot_ver), false},
          {FW_OMX, bounded(info.omx_ver, sizeof info.omx_ver), false},
          {FW_IPMI, bounded(info.ipmi_init_ver, sizeof info.ipmi_init_ver), false},
          {FW_NCSI, bounded(info.ncsi_cmn_ver, sizeof info.ncsi_cmn_ver), false},
      };
      for (const auto& item : items)
        if (item.always || !item.text.empty()) AddFirmware(item.kind, item.text, candidates, "");
      // KCF comes after the loop because the PXE item may have raised m_kcfAllowed. With a
      // catalogue an adapter without KCF is entered as "0.0.0", and AddFirmware then decides from
      // the catalogue's file name.
      if (isKvNicfwdata) {
        if (!kcf.empty()) {
          AddFirmware(FW_KCF, kcf, candidates, "");
        } else {
          m_kcfAllowed = true;
          AddFirmware(FW_KCF, "0.0.0", candidates, "");
        }
      } else if (!boot_agent.empty()) {
        // An adapter that runs KCF gets an item from its own version and the flag is cleared. One
        // without it gets a "0.0.0" item only if the PXE step allowed it.
        if (!kcf.empty()) {
          AddFirmware(FW_KCF, kcf, candidates, "");
          m_kcfAllowed = false;
        } else if (m_kcfAllowed) {
          AddFirmware(FW_KCF, "0.0.0", candidates, "");
        }
      }
      break;
    }
    case OVMAPI_NIC_46020: {
      OV_FW_INFO_46020 info;
      memset(&info, 0, sizeof info);
      info.version = 11;
      if (mgmt.Get46020FwInfo(m_handle, &info) != 0) break;
      const std::string v =
          dotted3(info.mbi_version >> 24 & 0xFF, info.mbi_version >> 16 & 0xFF,
                  info.mbi_version >> 8 & 0xFF);
      const std::string banner = bounded(info.uba_ver, sizeof info.uba_ver);
      const std::string phy = bounded(info.ext_phy_ver, sizeof info.ext_phy_ver);
      // Without a catalogue both kinds are looked for. With one, a kind needs a version and a file
      // name in the entry, and an adapter without an entry gets no items.
      bool want_mbi = true, want_phy = true;
      if (isKvNicfwdata) {
        const kvNicFwData* entry = catalogue_entry(m_adapterDetails);
        if (!entry) break;
        want_mbi = !(*entry)[KV_MBI].empty() && !(*entry)[KV_MBI_FILE].empty();
        want_phy = !(*entry)[KV_PHY].empty() && !(*entry)[KV_PHY_FILE].empty();
      }
      if (want_mbi) {
        std::string active = v;
        // No package on the adapter: the boot agent's version is shown instead and the upgrade is
        // forced, since comparing it with a package version would say nothing. With an empty
        // banner, "0.0.0" stays and is compared as usual.
        if (v == "0.0.0") {
          log_no_package(__func__);
          if (!banner.empty()) {
            setActionStatusUpg = true;
            active = banner;
          }
        } else if (IsNVMSubCompFwsVersOlder(info)) {
          // A package version exists, but the component check reports older parts, so the banner
          // is shown and the upgrade is forced here too.
          setActionStatusUpg = true;
          active = banner;
        }
        // Unlike the 3410 family, an item appears only when a fitting image exists, so no "skip"
        // entry is made for a missing file. The file found is passed on, which spares AddFirmware
        // a second search.
        if (HasCompatibleImageForDevice(firmware_dir, FW_MBI, found))
          AddFirmware(FW_MBI, active, candidates, found);
      }
      // The PHY version is tested before the directory is scanned, so an adapter that reports none
      // costs no filter runs.
      if (want_phy && !phy.empty() && HasCompatibleImageForDevice(firmware_dir, FW_PHY, found))
        AddFirmware(FW_PHY, phy, candidates, found);
      break;
    }
    case OVMAPI_NIC_483XX: {
      OV_FW_INFO_483XX_EX info;
      memset(&info, 0, sizeof info);
      info.version = 6;
      // The code is kept because one failure, kNoNvmReadAccess, still leads to an item below; any
      // other failure gives none.
      const uint32_t rc = mgmt.Get483XXFwInfoEx(m_handle, &info);
      if (rc == 0) {
        const std::string uba = bounded(info.uba_ver, sizeof info.uba_ver);
        const std::string v = bounded(info.mbi_ver, sizeof info.mbi_ver);
        TslyDebug::PrintForFwUpg("%s(): UBA ver=%s, MBI Ver=%s", __func__, uba.c_str(), v.c_str());
        if (isKvNicfwdata) {
          const kvNicFwData* entry = catalogue_entry(m_adapterDetails);
          if (!entry || (*entry)[KV_MBI].empty() || (*entry)[KV_MBI_FILE].empty()) break;
        }
        std::string active = v;
        if (v == "0.0.0") {
          log_no_package(__func__);
          // The boot agent's version takes the place of "0.0.0" but no upgrade is forced here, so
          // the action follows from comparing it with the image.
          if (!uba.empty()) active = uba;
        }
        if (HasCompatibleImageForDevice(firmware_dir, FW_MBI, found))
          AddFirmware(FW_MBI, active, candidates, found);
      } else if (rc == kNoNvmReadAccess) {
        TslyDebug::PrintForFwUpg(
            "%s():<%d>,  Note: Found that Inbox driver does not have read/write access !!! "
            "Return Code : %d\n",
            __func__, __LINE__, static_cast<int>(rc));
        TslyDebug::PrintForFwUpg(
            "%s():<%d>,  Adding  MBI Fw instace to support only Fw upgrade by ethtool -f option "
            "!!! \n",
            __func__, __LINE__);
        // The option is read from the selected adapter, and nothing has selected this one yet in
        // this branch, so its records are set first.
        g_AdapterInfoEx = m_adapterInfo;
        g_TslyAdapterInfoEx = m_adapterDetails;
        uint32_t value = 0;
        // The low three bytes hold the version, as in this family's package files: 0x00150103
        // gives "21.1.3". If the option cannot be read, "0.0.0" is compared with the image.
        const std::string active = read_package_option(&value)
                                       ? dotted3(value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF)
                                       : "0.0.0";
        if (HasCompatibleImageForDevice(firmware_dir, FW_MBI, found))
          AddFirmware(FW_MBI, active, candidates, found);
      }
      break;
    }
    // Other families keep an empty item list, and so IsCompatible(file) is false for them.
    default: break;
  }
}
