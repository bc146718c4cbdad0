// Adapter information calls: the identity blocks of the physical adapters,
// and the versioned information record of one handle (with its variant for
// the fourth-generation storage functions), refreshed from the driver
// where that is cheap.
#include <linux/ethtool.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "family2130/family2130.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "host/host_text.h"
#include "host/net_interfaces.h"
#include "host/access.h"
#include "mgmtapi/adapter_facts.h"
#include "mgmtapi/diag.h"
#include "mgmtapi/discovery.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "settings/settings.h"

namespace {

// Newest record version the two calls below know. A new version needs this limit raised together
// with a block of its own in phy_nic.
constexpr uint32_t kInfoMaxVersion = 16;

// One of the two flags is enough. phy_nic hands such a record to the storage call before it
// refreshes anything, and storage_info turns away a 483XX record that has neither.
bool is_storage(const ADAPTER_INFO* r) {
  return (r->flags & (OVMAPI_FLAG_FCOE_STORAGE | OVMAPI_FLAG_ISCSI_STORAGE)) != 0;
}

// Tests the type, not the list the record came from. A child takes its MTU from its parent and its
// loaded state from IsNICEnabled.
bool is_child(const ADAPTER_INFO* r) {
  return r->adapter.nic_type == OVMAPI_NIC_ISCSI_CHILD ||
         r->adapter.nic_type == OVMAPI_NIC_FCOE_CHILD;
}

// For a family not named here the version 9 block leaves both child handles and stat_words as the
// caller passed them.
bool has_children(uint32_t family) {
  return family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020 || family == OVMAPI_NIC_483XX;
}

// The cast comes before the addition so that the offset counts bytes; added to the typed pointer
// it would step over whole records.
uint8_t* at(OV_ADAPTER_INFO_EX* info, size_t offset) {
  return reinterpret_cast<uint8_t*>(info) + offset;
}

// The identity block into bytes 8 to 539; its last word then carries the speed.
// The PCI identity and location of the record.
void copy_pci_facts(OV_ADAPTER_INFO_EX* info, const ADAPTER_INFO* r) {
  info->vendor_id = r->vendor_id;
  info->device_id = r->device_id;
  info->subsystem_vendor_id = r->subsystem_vendor_id;
  info->subsystem_id = r->subsystem_id;
  // The length is that of the destination, so the record's array must be at least as long. No
  // terminator is added.
  memcpy(info->manufacturer, r->manufacturer, sizeof info->manufacturer);
  info->revision_id = r->revision_id;
  info->bus = r->bus;
  info->device = r->device;
  info->function = r->function;
  info->mem_base_low = r->mem_base_low;
  info->mem_base_high = r->mem_base_high;
  info->irq = r->irq;
}

// One copy covers the whole stretch of fields that starts at nic_type, so that stretch must keep
// the layout of r->adapter. It overwrites what was set there before: a late change such as
// driver_loaded has to be made in r->adapter, not in info.
void copy_identity(OV_ADAPTER_INFO_EX* info, const ADAPTER_INFO* r) {
  memcpy(at(info, offsetof(OV_ADAPTER_INFO_EX, nic_type)), &r->adapter, sizeof r->adapter);
}

// Reads six bytes and writes twelve upper-case digits without separators, so cap must be at least
// 13 for the full text: 02 0A FF 00 01 10 becomes 020AFF000110.
void mac_text(char* out, size_t cap, const uint8_t* b) {
  snprintf(out, cap, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// The ethtool value cannot be passed on as it is, because DUPLEX_HALF is 0 there while 0 means
// unknown here. Half becomes 1, full 2, and anything else, such as 0xFF, 0.
uint32_t duplex_code(uint32_t ethtool_duplex) {
  return ethtool_duplex == DUPLEX_HALF ? 1 : ethtool_duplex == DUPLEX_FULL ? 2 : 0;
}

// The family 483XX port facts the record keeps: media, KeenLink and KSL.
void refresh_483xx(ADAPTER_INFO* r) {
  Update483xxAdapterInfo(r);
  r->media_type = MediaTypeOf483xx(r->additional_media_info);
  LogMsg(kLogInfo, "OVmapiGetPhyNic: 483XX_media_type: 0x%X\r\n",
         static_cast<unsigned>(r->media_type));
  uint32_t capable = 0;
  // Zero is success for both calls. A driver that lacks the capability, or whose check fails, gets
  // state 0, but when a capable driver fails the second call the record keeps the state it had.
  if (ov_chk_drvr_for_keen_link_info(r, &capable) == 0 && capable) {
    uint32_t value = 0, second = 0;
    if (ov_get_keen_link_info(r->service_name, &value, &second) == 0) {
      r->keen_link_state = value;
      LogMsg(kLogInfo, "[%s] keen_link 0x%X\n\n", r->service_name, value);
    } else {
      LogMsg(kLogError, "ov_get_keen_link_info failed \n");
    }
  } else {
    r->keen_link_state = 0;
  }
  uint32_t cap = 0, state = 0;
  uint32_t rc = ov_get_sys_lockdown_info(r->service_name, &cap, &state);
  // Unlike the KeenLink state, both lockdown words are cleared on failure, so version 14 callers
  // do not get values from an earlier read.
  if (rc == 0) {
    r->ksl_capability = cap;
    r->ksl_state = state;
    LogMsg(kLogInfo, "SysLockDown (%s) Capability %d State %d\n", r->service_name,
           static_cast<int>(cap), static_cast<int>(state));
  } else {
    r->ksl_capability = 0;
    r->ksl_state = 0;
    LogMsg(kLogError, "ov_get_sys_lockdown_status returns %d\n", static_cast<int>(rc));
  }
}

// Speed code, duplex and link state read live (version 2).
void live_link(ADAPTER_INFO* r, OV_ADAPTER_INFO_EX* info) {
  // The result of GetIfconfigInfo is not looked at. The start value 0 makes the interface count as
  // down unless the call writes something else.
  uint32_t up = 0;
  GetIfconfigInfo(r->service_name, &up);
  // Set in the working record because copy_identity later carries it into info, and the store at
  // the end of the call carries it into the registry.
  r->adapter.driver_loaded = up;
  LogMsg(kLogError, "OVmapiGetPhyNic(): driver_loaded = %d\n", static_cast<int>(up));
  if (!up) {
    // An interface that is down is not asked through ethtool; speed and duplex become unknown, and
    // 5 is the code for no link, as in the link query below.
    info->line_speed = 0;
    info->duplex_mode = 0;
    info->link_status = 5;
  } else {
    struct ethtool_cmd ecmd;
    memset(&ecmd, 0, sizeof ecmd);
    ecmd.cmd = ETHTOOL_GSET;
    int rc = EthtoolRequest(r, &ecmd, nullptr);
    // A failed request is only logged. The finer queries in the other branch are then skipped too,
    // and the three link fields are not written by this part.
    if (rc != 0) {
      LogMsg(kLogError, "OVmapiGetPhyNic() ioctl() %s ETHTOOL_GSET failed! %s ", r->service_name,
             strerror(rc));
    } else {
      // ethtool splits the speed into two 16-bit halves. For 100000 Mbit/s speed_hi is 1 and speed
      // is 34464, and 65536 + 34464 gives the value back.
      uint32_t speed = static_cast<uint32_t>(ecmd.speed_hi) << 16 | ecmd.speed;
      info->line_speed = LineSpeedCode(speed);
      info->duplex_mode = duplex_code(ecmd.duplex);
      OV_ETHTOOL_LINK_INFO link;
      memset(&link, 0, sizeof link);
      // When this second query succeeds its speed and duplex replace those just set; otherwise the
      // ETHTOOL_GSET values stand.
      if (GetEthtoolLinkInfo(r, &link) == 0) {
        info->line_speed = LineSpeedCode(link.speed);
        info->duplex_mode = duplex_code(link.duplex);
      }
      // The link state has a request of its own, made only where the adapter allows it. Nonzero
      // data gives 4 and zero gives 5; a failure leaves link_status alone.
      if (CanGetEthtoolLink(r)) {
        struct ethtool_value value;
        memset(&value, 0, sizeof value);
        value.cmd = ETHTOOL_GLINK;
        rc = EthtoolRequest(r, &value, nullptr);
        if (rc != 0)
          LogMsg(kLogError, "OVmapiGetPhyNic() ioctl() %s ETHTOOL_GLINK failed! %s ",
                 r->service_name, strerror(rc));
        else
          info->link_status = value.data ? 4 : 5;
      }
    }
  }
  // For this driver the information file has the last word: each entry found replaces the ethtool
  // result. It is read for an interface that is down as well, so its State entry can still change
  // driver_loaded.
  if (strcmp(r->driver_name, "tsx2130") != 0) return;
  int err = 0;
  bool read = ReadNicInfoFile(
      r, 4096,
      [&](const std::string& name, const std::string& value) {
        if (name == "Speed") {
          uint64_t n = 0;
          // The number is compared only after it has parsed. "1000" goes on to LineSpeedCode,
          // while "2500" or a text that is no number ends as speed code 0.
          bool known =
              host::ParseDecimal(value, n) && (n == 10 || n == 100 || n == 1000 || n == 10000);
          info->line_speed = known ? LineSpeedCode(static_cast<uint32_t>(n)) : 0;
        } else if (name == "Link") {
          // Case does not matter for this entry, whereas Duplex and State are compared exactly.
          // Any word other than "up" counts as no link.
          info->link_status = strcasecmp(value.c_str(), "up") == 0 ? 4 : 5;
        } else if (name == "Duplex") {
          info->duplex_mode = value == "half" ? 1 : value == "full" ? 2 : 0;
        } else if (name == "State") {
          // Only the exact word "down" clears the loaded state; any other text sets it.
          r->adapter.driver_loaded = value == "down" ? 0 : 1;
        }
      },
      &err);
  // An unreadable file is not an error of the call; the ethtool results stay, and the path is
  // built just for the message.
  if (!read) {
    std::string path = std::string("/proc/net/nicinfo/") + r->service_name + ".info";
    LogMsg(kLogError, "OVmapiGetPhyNic() fopen() %s failed! %s", path.c_str(), strerror(err));
  }
}

uint32_t phy_nic(uint32_t handle, OV_ADAPTER_INFO_EX* info) {
  LogMsg(kLogInfo, "Enter OVmapiGetPhyNic()");
  // Offload children answer only to records that have room for them.
  bool children = info && info->version > 8;
  RegistryPin pin;  // the family links of the copy stay valid for this call
  ADAPTER_INFO work, parent;
  ADAPTER_INFO* r = &work;
  uint32_t rc = FindInfoRecord("OVmapiGetPhyNic", "OVmapiGetPhyNic(): invald adapter handle",
                               handle, children, r);
  if (rc != 0) return rc;
  // What the call learns about the adapter goes back into the registry.
  StoreOnExit store{work};
  // Tested after the lookup, so a bad handle is reported ahead of a missing record. The test of
  // the version above therefore has to allow for null itself.
  if (!info) return OVMAPI_INVALID_PARAMETER;
  // The storage call looks the handle up again and takes a RegistryPin of its own while this one
  // is held, so pins must be able to nest. Its version rules apply from here on.
  if (is_storage(r)) return OVmapiGetOVAdapterOVM483xxInfoEx(handle, info);

  const uint32_t family = r->adapter.nic_type;
  if (family == OVMAPI_NIC_2130 || family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020) {
    ChkWriteProtect(r);
    // A failed read does not end the call: the values already in the record are used, and rc is
    // not returned. The 483XX family is absent here because it has its own refresh below.
    rc = ReadDriverGenInfo(r);
    if (rc != 0)
      LogMsg(kLogError, "OVmapiGetPhyNic() %s ReadDriverGenInfo() uRet = %d ", r->service_name,
             static_cast<int>(rc));
  } else if (is_child(r) && r->parent) {
    // The parent's facts are refreshed in a copy taken under the lock, which
    // the child's copy points to for the rest of the call, and go back into
    // the registry.
    {
      // The inner braces release the lock once the copy is made, so the driver is not read with
      // the lock held.
      ApiLockGuard lock;
      if (!lock.held()) return OVMAPI_OVMAPI_NOT_INITIALIZED;
      memcpy(&parent, r->parent, sizeof parent);
    }
    // From here the child's link leads to the local copy, so code that follows r->parent sees the
    // refreshed facts. The pointer must not be used after this call returns.
    r->parent = &parent;
    rc = ReadDriverGenInfo(&parent);
    // Done before rc is tested, so whatever the read changed in the copy is stored even when it
    // reports a failure.
    StoreRecord(parent);
    if (rc != 0)
      LogMsg(kLogError, "OVmapiGetPhyNic() %s ReadDriverGenInfo() uRet = %d ",
             parent.service_name, static_cast<int>(rc));
    // The child reports its parent's MTU, even after a failed read; the version 5 block copies it
    // from r.
    r->mtu = parent.mtu;
    LogMsg(kLogError, "OVmapiGetPhyNic() %s MTU = %d ", r->service_name, static_cast<int>(r->mtu));
  }
  LogMsg(kLogInfo, "OVmapiGetPhyNic: nic_type = 0x%x", family);
  if (family == OVMAPI_NIC_483XX) {
    refresh_483xx(r);
  } else if (family == OVMAPI_NIC_46020) {
    Identify46020Port(r);
  } else if (family == OVMAPI_NIC_2130) {
    rc = Identify2130Port(r);
    if (rc != 0)
      LogMsg(kLogDiag, "OVmapiGetPhyNic: Identify2130Port() failed %lu\r\n",
             static_cast<unsigned long>(rc));
  }

  const uint32_t v = info->version;
  // The version is judged after the refresh, so a caller with an unsupported version still gets an
  // error but the registry has been brought up to date.
  if (v < 1 || v > kInfoMaxVersion) {
    LogMsg(kLogError, "OVmapiGetPhyNic(): unsupported version");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  const bool w8 = family == OVMAPI_NIC_483XX;
  // The blocks run from the newest version down, and a caller of version n gets each block
  // numbered n or lower. A version 9 record, for example, receives nothing of blocks 10 to 16.
  // Most of the upper blocks also apply to the 483XX family alone.
  if (v >= 16 && w8) {
    // The extension fills the upper 32 bits and counts only with the FINCHP flag. An extension of
    // 0x1 with a mask of 0x20 gives 0x100000020. The high part is 64 bits wide before the shift,
    // which would otherwise lose it.
    uint64_t high = (r->flags & OVMAPI_FLAG_FINCHP) ? r->finchp_speed_cap_ext : 0;
    info->speed_cap_mask_ex = high << 32 | r->speed_cap_mask;
  }
  // Any stored value other than 1 is reported as 0.
  if (v >= 15 && w8) info->port_shutdown = r->port_shutdown == 1 ? 1 : 0;
  if (v >= 14 && w8) {
    info->ksl_capability = r->ksl_capability;
    info->ksl_state = r->ksl_state;
  }
  if (v >= 13 && (w8 || family == OVMAPI_NIC_46020)) info->oem_mode = r->oem_mode;
  if (v >= 12 && w8) {
    info->keen_link_state = r->keen_link_state;
    info->keen_link_cap = r->keen_link_cap;
    info->drv_req_speed = r->drv_req_speed;
    info->mfw_speed = r->mfw_speed;
    info->fec_an_enabled = r->fec_an_enabled;
    info->fec_an_mode = r->fec_an_mode;
    info->fec_forced = r->fec_forced;
    info->fec_forced_mode = r->fec_forced_mode;
  }
  if (v >= 11) info->domain = r->domain;
  if (v >= 10) {
    info->drv_ver_major = r->drv_ver_major;
    info->drv_ver_minor = r->drv_ver_minor;
  }
  if (v >= 9) {
    if (is_child(r)) {
      // Changed in r->adapter, ahead of copy_identity, so that both the caller and the registry
      // receive it.
      r->adapter.driver_loaded = IsNICEnabled(r) ? 1 : 0;
      LogMsg(kLogInfo, "OVmapiGetPhyNic: nic_type = 0x%x, ISCSI or FCOE device...\r\n", family);
    } else {
      LogMsg(kLogInfo, "OVmapiGetPhyNic: nic_type = 0x%x, NOT...ISCSI or FCOE device...\r\n",
             family);
    }
    if (has_children(family)) {
      // A missing child is reported as handle 0. The links are followed without the lock, which
      // relies on the pin taken at the top.
      info->iscsi_child = r->iscsi_child ? r->iscsi_child->handle : 0;
      info->fcoe_child = r->fcoe_child ? r->fcoe_child->handle : 0;
      memcpy(info->stat_words, r->stat_words, sizeof info->stat_words);
    }
    info->link_speed_kbps = r->link_speed_kbps;
    info->drv_ver_build = r->drv_ver_build;
  }
  if (v >= 8) {
    memcpy(info->ipv6_addr, r->ipv6_addr, sizeof info->ipv6_addr);
    memcpy(info->ipv6_gateway, r->ipv6_gateway, sizeof info->ipv6_gateway);
    info->ipv6_word = r->ipv6_word;
  }
  if (v >= 7) {
    info->bar_size = r->bar_size;
    info->mem_base_low2 = r->mem_base_low2;
    info->mem_base_high2 = r->mem_base_high2;
    info->bar_size2 = r->bar_size2;
  }
  if (v >= 6) info->bus_word = r->bus_word;
  if (v >= 5) {
    info->max_speed = r->max_speed;
    info->mtu = r->mtu;
    // Asked only for a supported adapter; otherwise the caller's value stays in the field.
    if (IsNicSupported(r)) info->diag_held_elsewhere = DiagHeldElsewhere(handle) ? 1 : 0;
  }
  if (v >= 4) {
    // Has to run before internal_mem_size is copied at the end of this block. Its result is not
    // looked at.
    GetInternalMemSize(r);
    memcpy(info->driver_name, r->driver_name, sizeof info->driver_name);
    info->info_word0 = r->info_words[0];
    memcpy(info->info_text, r->info_text, sizeof info->info_text);
    info->info_word1 = r->info_words[1];
    info->info_word2 = r->info_words[2];
    info->internal_mem_size = r->internal_mem_size;
    info->bus_type = r->bus_type;
  }
  if (v >= 3) {
    info->chip_rev_id = r->chip_rev_id;
    LogMsg(kLogWarning, "Product_name: %s\n", r->adapter.product_name);
    LogMsg(kLogWarning, "Title: %s\n", r->adapter.title);
  }
  if (v >= 2) {
    // The four families read their link live; the rest, children included, report what the record
    // holds. live_link may change driver_loaded, so it must come before copy_identity.
    if (family == OVMAPI_NIC_2130 || family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020 ||
        w8) {
      live_link(r, info);
    } else {
      info->line_speed = r->line_speed;
      info->link_status = r->link_status;
      info->duplex_mode = r->duplex_mode;
    }
  }
  LogMsg(kLogWarning, "OVmapiGetPhyNic: copy OV_ADAPTER_INFO...");
  // From here on the fields are filled for every accepted version, 1 included.
  info->flags = r->flags;
  copy_identity(info, r);
  // Must follow copy_identity, whose block ends in this word. The division drops the remainder:
  // 2500000 kbit/s gives 2500, and anything below 1000 gives 0.
  info->link_speed_mbps = r->link_speed_kbps / 1000;
  copy_pci_facts(info, r);
  info->slot_number = r->slot_number;
  info->phy_id = r->phy_id;
  info->phy_addr = r->phy_addr;
  // A revision that maps to 0 is reported as all ones, so 0 never appears as a chip id.
  uint32_t chip = MapChipRev(r);
  info->chip_id = chip ? chip : 0xFFFFFFFFu;
  info->media_type = r->media_type;
  // Other families get an explicit 0 here, unlike the 64-bit mask above, which is left alone for
  // them.
  info->speed_cap_mask = w8 ? r->speed_cap_mask : 0;
  LogMsg(kLogInfo, "OVmapiGetPhyNic() return OVMAPI_OK");
  return 0;
}

uint32_t storage_info(uint32_t handle, OV_ADAPTER_INFO_EX* info) {
  LogMsg(kLogInfo, "Enter OVmapiGetOVAdapterOVM483xxInfoEx()");
  RegistryPin pin;  // the family links of the copy stay valid for this call
  ADAPTER_INFO work;
  ADAPTER_INFO* r = &work;
  // With children false only the physical list is searched. Everything below comes from this copy:
  // no driver is read and nothing is stored back.
  uint32_t rc = FindInfoRecord("OVmapiGetOVAdapterOVM483xxInfoEx",
                               "OVmapiGetOVAdapterOVM483xxInfoEx(): invalid adapter handle", handle,
                               false, r);
  if (rc != 0) return rc;
  if (!info) return OVMAPI_INVALID_PARAMETER;
  // The refusal concerns plain 483XX ports only; a record of another family passes even without a
  // storage flag, and then gets no MAC texts.
  if (r->adapter.nic_type == OVMAPI_NIC_483XX && !is_storage(r)) {
    LogMsg(kLogError, "OVmapiGetOVAdapterOVM483xxInfoEx(): return OVMAPI_NOT_SUPPORTED_DRV");
    return OVMAPI_NOT_SUPPORTED_DRV;
  }
  // A version outside 11 to 16 returns 0 with the record untouched, so a zero result alone does
  // not tell that it was filled.
  if (info->version < 11 || info->version > kInfoMaxVersion) return 0;
  info->flags = r->flags;
  // The first two bytes of either stored address are skipped and the six after them are used.
  // iSCSI is tested first.
  const uint8_t* mac = (r->flags & OVMAPI_FLAG_ISCSI_STORAGE)  ? r->iscsi_mac_addr + 2
                       : (r->flags & OVMAPI_FLAG_FCOE_STORAGE) ? r->fcoe_mac_addr + 2
                                                               : nullptr;
  if (mac) {
    mac_text(info->current_mac_addr, sizeof info->current_mac_addr, mac);
    // The permanent address is given as the same text as the current one, so it must be copied
    // after mac_text has run.
    memcpy(info->permanent_mac_addr, info->current_mac_addr, sizeof info->permanent_mac_addr);
  }
  memcpy(info->driver_version, r->adapter.driver_version, sizeof info->driver_version);
  info->driver_loaded = r->adapter.driver_loaded;
  memcpy(info->description, r->adapter.description, sizeof info->description);
  memcpy(info->product_name, r->adapter.product_name, sizeof info->product_name);
  memcpy(info->title, r->adapter.title, sizeof info->title);
  info->handle = r->handle;
  info->nic_type = r->adapter.nic_type;
  info->mem_base_low2 = r->mem_base_low2;
  info->mem_base_high2 = r->mem_base_high2;
  memcpy(info->driver_name, r->driver_name, sizeof info->driver_name);
  info->line_speed = r->line_speed;
  info->link_speed_kbps = r->link_speed_kbps;
  // Taken from a field of its own, not derived from link_speed_kbps as in phy_nic.
  info->link_speed_mbps = r->phy_link_speed_mbps;
  copy_pci_facts(info, r);
  info->bus_type = r->bus_type;
  info->duplex_mode = r->duplex_mode;
  info->link_status = r->link_status;
  // A storage function reports its own handle in the child field of its protocol; the other child
  // field is not written.
  if (r->flags & OVMAPI_FLAG_FCOE_STORAGE)
    info->fcoe_child = r->handle;
  else if (r->flags & OVMAPI_FLAG_ISCSI_STORAGE)
    info->iscsi_child = r->handle;
  return 0;
}

}  // namespace

// On success the caller works on its copy, and the lock is held just for the search. The first
// list with a match wins: physical, then iSCSI, then FCoE.
uint32_t FindInfoRecord(const char* call, const char* invalid_text, uint32_t handle, bool children,
                        ADAPTER_INFO* copy) {
  ApiLockGuard lock;
  if (!lock.initialized()) {
    lock.leave();
    LogMsg(kLogInfo, "%s() return OVMAPI_OVMAPI_NOT_INITIALIZED", call);
    return OVMAPI_OVMAPI_NOT_INITIALIZED;
  }
  ADAPTER_INFO* r = FindAdapter(handle, tsmapi.phy_list.head, copy);
  if (!r && children) r = FindAdapter(handle, tsmapi.iscsi_list.head, copy);
  if (!r && children) r = FindAdapter(handle, tsmapi.fcoe_list.head, copy);
  lock.leave();
  // The lock is gone by now, so r is only compared with null and not followed.
  if (!r) {
    LogMsg(kLogInfo, "%s", invalid_text);
    return OVMAPI_E_INVALID_HANDLE;
  }
  return 0;
}

// No exception may cross into the caller of the API. The unwinding still runs the destructors in
// phy_nic, so the store and the release of the pin happen in this case too.
uint32_t OVmapiGetPhyNic(uint32_t handle, OV_ADAPTER_INFO_EX* info) {
  try {
    return phy_nic(handle, info);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetOVAdapterOVM483xxInfoEx(uint32_t handle, _OV_ADAPTER_INFO_EX* info) {
  try {
    return storage_info(handle, info);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetAllPhyNic(OV_ADAPTER_INFO* adapters, uint32_t count) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiGetAllPhyNic()");
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiGetAllPhyNic() return OVMAPI_OVMAPI_NOT_INITIALIZED");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    // Counting and copying happen under one hold of the lock, so the list cannot grow in between.
    // Nothing is refreshed here; the blocks are those the registry holds.
    uint32_t n = CountAdapters(tsmapi.phy_list.head);
    // The length is judged before the pointer: with three adapters, a null array and count 0 give
    // OVMAPI_BUFSHORT. The needed count is not passed back. A null array is accepted when the list
    // is empty.
    if (count < n) {
      lock.leave();
      LogMsg(kLogError, "OVmapiGetAllPhyNic(): physical NIC array too short");
      return OVMAPI_BUFSHORT;
    }
    if (n > 0 && !adapters) {
      lock.leave();
      return OVMAPI_INVALID_PARAMETER;
    }
    uint32_t i = 0;
    // The index stays below n, and n is at most count, so the copy cannot pass the end of the
    // caller's array.
    for (const ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
      memcpy(&adapters[i++], &a->adapter, sizeof(OV_ADAPTER_INFO));
    lock.leave();
    LogMsg(kLogInfo, "OVmapiGetAllPhyNic() return OVMAPI_OK");
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
