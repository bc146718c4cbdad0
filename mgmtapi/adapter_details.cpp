// The adapter details call: PCI bus facts, port, capability flags,
// interrupt mode and offload addresses of one handle, gathered per family.
#include <cstring>

#include "family2130/family2130.h"
#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "host/net_interfaces.h"
#include "host/access.h"
#include "mgmtapi/adapter_facts.h"
#include "mgmtapi/discovery.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"

namespace {

// Highest record version that details() accepts; the lowest is 1.
constexpr uint32_t kDetailsMaxVersion = 13;
// Bit 31 of supported_flag, set by fill_msi when the interrupt facts could be read and cleared
// when they could not.
constexpr uint32_t kMsiInfoValid = 0x80000000u;

// Either storage flag is enough. Such a record is answered by storage_details() instead of the
// network path.
bool is_storage(const ADAPTER_INFO* r) {
  return (r->flags & (OVMAPI_FLAG_FCOE_STORAGE | OVMAPI_FLAG_ISCSI_STORAGE)) != 0;
}

// The port word the port identification keeps: the hardware configuration
// of a 10G port, the PHY configuration of a fourth-generation one.
uint32_t port_cfg_word(const ADAPTER_INFO* r) {
  return r->adapter.nic_type == OVMAPI_NIC_483XX ? r->phy_cfg : r->port_hw_cfg;
}

// The index is 0 or 1 for the two external PHY words of the port.
uint32_t ext_phy_word(const ADAPTER_INFO* r, int i) {
  return r->adapter.nic_type == OVMAPI_NIC_483XX ? r->ext_phy_words[i] : r->ext_phy_type[i];
}

void log_family_status(uint32_t rc) {
  if (rc != 0)
    LogMsg(kLogInfo, "OVmapiGetTSLYNicInfoEx: OVmapiGetTSLYNicInfoEx() return %lu\r\n",
           static_cast<unsigned long>(rc));
  else
    LogMsg(kLogInfo, "OVmapiGetTSLYNicInfoEx: OVmapiGetTSLYNicInfoEx() return OVMAPI_OK\r\n");
}

// 0 to go on, else the status (36 for a family without a handler).
uint32_t family_step(ADAPTER_INFO* r, OV_TSLY_ADAPTER_INFO_EX* info) {
  // Only an unknown family ends the call. Failures of the reads below are logged and the step
  // still returns 0, so the caller gets the details that could be gathered.
  switch (r->adapter.nic_type) {
    case OVMAPI_NIC_2130:
      // A PCI Express adapter of this family skips this read; details() sets its bus kind at the
      // end.
      if (!IsPCIE(r)) Get2130PciBusInfo(r, info);
      return 0;
    case OVMAPI_NIC_3410:
      Read3410VbdDrvInfo(r);
      log_family_status(V41GetTSLYNicInfo(info, r, 0));
      return 0;
    case OVMAPI_NIC_46020:
      log_family_status(ReadV60VbdDrvInfo(info, r, 0));
      return 0;
    case OVMAPI_NIC_483XX: {
      if (ReadV80VbdDrvInfo(info, r, 0) != 0)
        LogMsg(kLogError, "ReadV80VbdDrvInfo: does not return pci information \r\n");
      uint32_t rc = Update483xxAdapterInfo(r);
      if (rc != 0)
        LogMsg(kLogError, "Update483xxAdapterInfo failed ret %d\n", static_cast<int>(rc));
      rc = ov_get_media_type(r);
      if (rc != 0) LogMsg(kLogError, "ov_get_media_type failed ret %d\n", static_cast<int>(rc));
      // Runs even when ov_get_media_type failed, and then converts whatever additional_media_info
      // holds at that point.
      r->media_type = MediaTypeOf483xx(r->additional_media_info);
      LogMsg(kLogInfo, "483XX media_type: 0x%X\r\n", static_cast<unsigned>(r->media_type));
      rc = get_483xx_wol_capability(r);
      if (rc != 0)
        LogMsg(kLogError, "get_483xx_wol_capability failed ret %d\n", static_cast<int>(rc));
      return 0;
    }
    case OVMAPI_NIC_FLUMEN:
      return 0;
    default:
      LogMsg(kLogError, "OVmapiGetTSLYNicInfoEx() not supported NIC card\r\n");
      return OVMAPI_NOT_SUPPORTED_NIC;
  }
}

// On failure the record's interrupt fields keep what they held, and the cleared bit 31 tells that
// they were not filled. On success msi.mode_or_pin goes to int_mode in both cases; the message
// counts are written only with MSI enabled, the interrupt line only without it.
void fill_msi(ADAPTER_INFO* r, OV_TSLY_ADAPTER_INFO_EX* info) {
  OV_MSI_INFO msi;
  if (GetMsiInfo(r, &msi) != 0) {
    r->supported_flag &= ~kMsiInfoValid;
    return;
  }
  r->supported_flag |= kMsiInfoValid;
  info->msi_enabled = msi.enabled;
  if (msi.enabled) {
    info->int_mode = msi.mode_or_pin;
    info->msgs_enabled = msi.msgs_enabled;
    info->msgs_capable = msi.msgs_capable;
  } else {
    info->int_mode = msi.mode_or_pin;
    info->int_line = msi.line;
  }
}

uint32_t details(uint32_t handle, OV_TSLY_ADAPTER_INFO_EX* info) {
  LogMsg(kLogInfo, "Enter OVmapiGetTSLYNicInfoEx()");
  RegistryPin pin;  // the family links of the copy stay valid for this call
  // A working copy of the registry record: the steps below change this copy, and StoreOnExit hands
  // it back.
  ADAPTER_INFO work;
  ADAPTER_INFO* r = &work;
  uint32_t rc =
      FindInfoRecord("OVmapiGetTSLYNicInfoEx", "OVmapiGetTSLYNicInfoEx(): invald adapter handle",
                     handle, false, r);
  if (rc != 0) return rc;
  // What the call learns about the adapter goes back into the registry.
  StoreOnExit store{work};
  // From here on each return, errors included, passes through the store. A failed lookup returned
  // before it, so an unfilled copy is not stored.
  if (!info) return OVMAPI_INVALID_PARAMETER;
  // The exported call looks the handle up again and takes its own pin while this one is still
  // held.
  if (is_storage(r)) return OVmapiGetOVAdapterInfoEx(handle, info);
  if (!IsNicSupported(r)) {
    LogMsg(kLogError, "OVmapiGetTSLYNicInfoEx(): return OVMAPI_NOT_SUPPORTED_DRV");
    return OVMAPI_NOT_SUPPORTED_DRV;
  }
  // This driver is asked through GetDrvInfo. Its answer is fetched early, because a failure ends
  // the call, and used near the end to fill the record.
  const bool legacy = strcmp(r->driver_name, "tsx2130") == 0;
  NICINFO_DRV_INFO drv;
  memset(&drv, 0, sizeof drv);
  if (legacy && !GetDrvInfo(r, &drv, sizeof drv)) {
    LogMsg(kLogError, "OVmapiGetTSLYNicInfoEx(): communicate to driver failed");
    return OVMAPI_E_REQUEST_FAILED;
  }
  uint32_t up = 0;
  GetIfconfigInfo(r->service_name, &up);
  r->adapter.driver_loaded = up;
  // An interface that is down is still read when the device is in D0, the full-power PCI state;
  // only down and not in D0 is refused.
  if (!up && !IsDeviceInD0State(r)) {
    LogMsg(kLogError, "OVmapiGetTSLYNicInfoEx: The device is not up, can't get information.\r\n");
    return OVMAPI_E_INTERFACE_NOT_LOADED;
  }
  ChkWriteProtect(r);
  rc = ReadDriverGenInfo(r);
  // Not fatal: the failure is logged and the call goes on with what the copy already holds.
  if (rc != 0)
    LogMsg(kLogError, "OVmapiGetTSLYNicInfoEx() %s ReadDriverGenInfo() uRet = %d ", r->service_name,
           static_cast<int>(rc));
  rc = family_step(r, info);
  if (rc != 0) return rc;

  // The version picks the groups of fields below, from newest to oldest. A version 7 record gets
  // the groups for 7, 6, 5, 4, 3 and, on family 2130, 2, but none of those for 8 and above.
  const uint32_t v = info->version;
  if (v < 1 || v > kDetailsMaxVersion) {
    LogMsg(kLogError, "OVmapiGetTSLYNicInfoEx(): unsupported version");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  const bool pcie = IsPCIE(r) != 0;
  if (v >= 13) {
    info->reserved_324 = 0;
    info->reserved_328 = 0;
  }
  if (v >= 12) {
    info->phy_link_speed_mbps = r->phy_link_speed_mbps;
    info->port_cfg = port_cfg_word(r);
  }
  if (v >= 11) {
    // The address is the six bytes after the first two of the field, as with the iSCSI address
    // below.
    memcpy(info->fcoe_mac, r->fcoe_mac_addr + 2, 6);
    memcpy(info->fcoe_wwn_port_name, r->fcoe_wwn_port_name, 8);
    memcpy(info->fcoe_wwn_node_name, r->fcoe_wwn_node_name, 8);
    info->max_phy_ports = r->uMaxPhyPorts;
  }
  if (v >= 9) {
    info->ext_phy_type1 = ext_phy_word(r, 0);
    info->ext_phy_type2 = ext_phy_word(r, 1);
  }
  if (v >= 8) {
    // Must come before the next line, since it changes bit 31 of the supported_flag that is copied
    // there.
    fill_msi(r, info);
    info->supported_flag = r->supported_flag;
    info->pause_flags = r->pause_flags;
    if (pcie) {
      info->pcie_link_speed = r->pcie_link_speed;
      info->pcie_link_width = r->pcie_link_width;
      info->bus_width = r->pcie_link_width;
    }
    memcpy(info->iscsi_mac, r->iscsi_mac_addr + 2, 6);
  }
  if (v >= 7) {
    info->function_id = r->function_id;
    info->mf_mode = r->mf_mode;
    info->vnics_per_port = r->vnics_per_port;
  }
  if (v >= 6) info->eedump_len = r->eedump_len;
  if (v >= 5) info->bond_id = r->bond_id;
  if (v >= 4) {
    // Ethtool is preferred and GetTslyInfo is the fallback. If the fallback fails too, that is
    // logged and the call still returns 0.
    if (CanDoEthtool(r)) {
      GetInfoExFromEthtool(r, info);
      UpdateTslyInfoEx(r, info);
    } else if (!GetTslyInfo(r, info)) {
      LogMsg(kLogError, "OVmapiGetTSLYNicInfoEx(): GetTslyInfo() failed");
    }
  }
  if (v >= 3) info->drv_ver_build = r->drv_ver_build;
  // A port that cannot be identified is reported as 0.
  if (v >= 2 && r->adapter.nic_type == OVMAPI_NIC_2130)
    info->port_2130 = Identify2130Port(r) == 0 ? r->port_2130 : 0;
  // Comes after the version groups, so the driver's own answer replaces what they wrote, such as
  // the supported_flag of group 8.
  if (legacy) {
    FillTSLYAdapterInfo(r, info, &drv);
    if (v > 2) {
      // A result of 0 leaves link_speed_kbps as it was.
      if (uint32_t kbps = LineSpeedKbps(info->line_speed, false)) info->link_speed_kbps = kbps;
    }
    info->supported_flag = drv.flag_word;
    info->req_speed_duplex = drv.advertisement;
    info->autoneg_off = drv.forced;
  }
  // Written last, so a PCI Express adapter reports 3 whatever the earlier steps put there.
  if (pcie) info->bus_kind = 3;
  LogMsg(kLogInfo, "OVmapiGetTSLYNicInfoEx() return OVMAPI_OK");
  return 0;
}

// Copies the registry record's facts without asking the driver for anything further. Unlike
// details(), it stores nothing back and does not look at info->version.
uint32_t storage_details(uint32_t handle, OV_TSLY_ADAPTER_INFO_EX* info) {
  LogMsg(kLogInfo, "Enter OVmapiGetOVAdapterInfoEx()");
  RegistryPin pin;  // the family links of the copy stay valid for this call
  ADAPTER_INFO work;
  ADAPTER_INFO* r = &work;
  uint32_t rc =
      FindInfoRecord("OVmapiGetOVAdapterInfoEx",
                     "OVmapiGetOVAdapterInfoEx(): invalid adapter handle", handle, false, r);
  if (rc != 0) return rc;
  if (!info) return OVMAPI_INVALID_PARAMETER;
  // Only family 483XX needs a storage flag here; a record of another family is answered without
  // one.
  if (r->adapter.nic_type == OVMAPI_NIC_483XX && !is_storage(r)) {
    LogMsg(kLogError, "OVmapiGetOVAdapterInfoEx(): return OVMAPI_NOT_SUPPORTED_DRV");
    return OVMAPI_NOT_SUPPORTED_DRV;
  }
  info->max_phy_ports = r->uMaxPhyPorts;
  memcpy(info->fcoe_mac, r->fcoe_mac_addr + 2, 6);
  memcpy(info->fcoe_wwn_port_name, r->fcoe_wwn_port_name, 8);
  memcpy(info->fcoe_wwn_node_name, r->fcoe_wwn_node_name, 8);
  memcpy(info->iscsi_mac, r->iscsi_mac_addr + 2, 6);
  info->phy_link_speed_mbps = r->phy_link_speed_mbps;
  info->link_speed_kbps = r->link_speed_kbps;
  info->port_cfg = port_cfg_word(r);
  info->ext_phy_type1 = ext_phy_word(r, 0);
  info->ext_phy_type2 = ext_phy_word(r, 1);
  info->supported_flag = r->supported_flag;
  info->pause_flags = r->pause_flags;
  info->port_2130 = 0;
  info->drv_ver_build = r->drv_ver_build;
  info->bond_id = r->bond_id;
  info->eedump_len = r->eedump_len;
  info->mf_mode = r->mf_mode;
  info->vnics_per_port = r->vnics_per_port;
  info->function_id = r->function_id;
  info->pcie_link_speed = r->pcie_link_speed;
  info->pcie_link_width = r->pcie_link_width;
  info->bus = r->bus;
  info->device = r->device;
  info->function = r->function;
  info->vendor_id = r->vendor_id;
  info->device_id = r->device_id;
  info->subsystem_vendor_id = r->subsystem_vendor_id;
  info->subsystem_id = r->subsystem_id;
  info->mem_base_low = r->mem_base_low;
  info->mem_base_high = r->mem_base_high;
  // The same value that details() gives for PCI Express, set here without a bus test.
  info->bus_kind = 3;
  info->irq = r->irq;
  info->line_speed = r->line_speed;
  info->duplex_mode = r->duplex_mode;
  info->power_state = 0;
  info->bus_width = r->pcie_link_width;
  info->link_status = r->link_status;
  return 0;
}

}  // namespace

uint32_t OVmapiGetTSLYNicInfoEx(uint32_t handle, OV_TSLY_ADAPTER_INFO_EX* info) {
  try {
    return details(handle, info);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetOVAdapterInfoEx(uint32_t handle, _OV_TSLY_ADAPTER_INFO_EX* info) {
  try {
    // Serves direct callers and also details(), which comes here for storage records.
    return storage_details(handle, info);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
