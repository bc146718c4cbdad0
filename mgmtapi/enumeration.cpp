/*
 * Answers the API's questions about known adapters: how many there are, their handles and service
 * names, PCI facts, IP texts and link state. A handle call typically takes the API lock, finds the
 * record in the lists of tsmapi, copies it, leaves the lock and answers from the copy, so slow
 * steps and logging do not hold up others. Link status goes further: the live record is refreshed
 * under the lock, the answer is worked out on a copy, and what was learned is stored back into the
 * registry. The lists must have been set up first; the exported calls turn exceptions into error
 * codes.
 */
#include <cstring>

#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "family2130/family2130.h"
#include "host/net_addresses.h"
#include "host/net_interfaces.h"
#include "host/access.h"
#include "mgmtapi/adapter_facts.h"
#include "mgmtapi/discovery.h"
#include "mgmtapi/link_status.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "mgmtapi/service_name.h"
#include "mgmtapi/storage.h"
#include "host/tsmapi.h"

namespace {

// The live record of a handle in phy_list, then iscsi_list, then fcoe_list,
// with a copy of it; API lock held. Given room for it, an offload child's
// copy points to a copy of its parent, so that what reads the parent after
// the lock reads that.
ADAPTER_INFO* find_any(uint32_t handle, ADAPTER_INFO* copy, ADAPTER_INFO* parent = nullptr) {
  ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, copy);
  if (!live) live = FindAdapter(handle, tsmapi.iscsi_list.head, copy);
  if (!live) live = FindAdapter(handle, tsmapi.fcoe_list.head, copy);
  // A caller that gives no room for the parent keeps the pointer FindAdapter left in the copy, and
  // so should not follow it once the lock is left.
  if (live && parent && copy->parent) {
    memcpy(parent, copy->parent, sizeof *parent);
    copy->parent = parent;
  }
  return live;
}

bool is_child(const ADAPTER_INFO* r) {
  return r->adapter.nic_type == OVMAPI_NIC_ISCSI_CHILD || r->adapter.nic_type == OVMAPI_NIC_FCOE_CHILD;
}

// Both conditions are needed: the storage flags count only on a 483XX, where either one is enough.
// Such a function skips the driver refresh and the driver-loaded check of the link calls.
bool is_storage(const ADAPTER_INFO* r) {
  return r->adapter.nic_type == OVMAPI_NIC_483XX &&
         (r->flags & (OVMAPI_FLAG_FCOE_STORAGE | OVMAPI_FLAG_ISCSI_STORAGE)) != 0;
}

// Only copies, so the facts are as old as the record's last refresh; callers refresh first. The
// lengths are those of the answer's fields, so the record's arrays must be at least as large.
void copy_ip_facts(OV_LINK_STATUS_EX* s, const ADAPTER_INFO* r) {
  s->ipv6_word = r->ipv6_word;
  memcpy(s->ipv6_gateway, r->ipv6_gateway, sizeof s->ipv6_gateway);
  memcpy(s->ipv6_addr, r->ipv6_addr, sizeof s->ipv6_addr);
  s->dhcp_enabled = r->adapter.dhcp_enabled;
  memcpy(s->ip_addr, r->adapter.ip_addr, sizeof s->ip_addr);
  memcpy(s->subnet_mask, r->adapter.subnet_mask, sizeof s->subnet_mask);
  memcpy(s->gateway, r->adapter.gateway, sizeof s->gateway);
}

// Shared body of the two count calls; name serves only the log.
uint32_t num_phy_nic(const char* name, uint32_t* count) {
  LogMsg(kLogInfo, "Enter %s()", name);
  ApiLockGuard lock;
  if (!lock.initialized()) {
    lock.leave();
    LogMsg(kLogInfo, "%s() return OVMAPI_OVMAPI_NOT_INITIALIZED", name);
    return OVMAPI_OVMAPI_NOT_INITIALIZED;
  }
  uint32_t n = CountAdapters(tsmapi.phy_list.head);
  lock.leave();
  // Tested after the lock and the count, so an uninitialized API is reported even to a caller that
  // passes null.
  if (!count) return OVMAPI_INVALID_PARAMETER;
  *count = n;
  LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  return 0;
}

}  // namespace

// Gives the same answer as OVmapiGetNumPhyNic; only the logged name differs.
uint32_t OVmapiGetNumPhyNicEx(uint32_t* count) {
  try {
    return num_phy_nic("OVmapiGetNumPhyNicEx", count);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetNumPhyNic(uint32_t* count) {
  try {
    return num_phy_nic("OVmapiGetNumPhyNic", count);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetAllPhyNicHandles(uint32_t* handles, uint32_t capacity) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiGetAllPhyNicHandles()");
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiGetAllPhyNicHandles() return OVMAPI_OVMAPI_NOT_INITIALIZED");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    // Counting and filling happen under one hold of the lock, so the list cannot grow in between
    // and overrun the array.
    uint32_t n = CountAdapters(tsmapi.phy_list.head);
    // The capacity is a number of handles, not bytes. With 3 adapters and room for 2 nothing is
    // written, and a null array with capacity 0 also gets OVMAPI_BUFSHORT, because this test comes
    // before the null test.
    if (capacity < n) {
      lock.leave();
      LogMsg(kLogError, "OVmapiGetAllPhyNicHandles(): physical NIC array too short");
      return OVMAPI_BUFSHORT;
    }
    // A null array is accepted when there are no adapters, since the loop below then writes
    // nothing.
    if (n > 0 && !handles) {
      lock.leave();
      return OVMAPI_INVALID_PARAMETER;
    }
    uint32_t i = 0;
    for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next) handles[i++] = a->handle;
    lock.leave();
    LogMsg(kLogInfo, "OVmapiGetAllPhyNicHandles() return OVMAPI_OK");
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetHandleByServiceName(const char* name, uint32_t* handle) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiGetHandleByServiceName()");
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiGetHandleByServiceName() return OVMAPI_OVMAPI_NOT_INITIALIZED");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    if (!name || !*name) {
      lock.leave();
      LogMsg(kLogError, "OVmapiGetHandleByServiceName(): service name buffer is NULL");
      return OVMAPI_INVALID_PARAMETER;
    }
    if (!handle) {
      lock.leave();
      LogMsg(kLogError, "OVmapiGetHandleByServiceName(): handle buffer is NULL");
      return OVMAPI_INVALID_PARAMETER;
    }
    *handle = 0;
    ADAPTER_INFO copy;
    // The first hit wins, so a name that a physical adapter shares with a child function gives the
    // physical adapter's handle. When nothing matches, the caller's handle stays at the 0 written
    // above.
    ADAPTER_INFO* live = FindAdapterByService(name, tsmapi.phy_list.head, &copy);
    if (!live) live = FindAdapterByService(name, tsmapi.iscsi_list.head, &copy);
    if (!live) live = FindAdapterByService(name, tsmapi.fcoe_list.head, &copy);
    // Read while the lock is still held, as live points into the registry.
    if (live) *handle = live->handle;
    lock.leave();
    if (!live) {
      LogMsg(kLogInfo, "OVmapiGetHandleByServiceName() return OVMAPI_NIC_NOT_FOUND");
      return OVMAPI_NIC_NOT_FOUND;
    }
    LogMsg(kLogInfo, "OVmapiGetHandleByServiceName() return OVMAPI_OK");
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetServiceName(uint32_t handle, char* buffer, uint32_t length) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiGetServiceName()");
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiGetServiceName() return OVMAPI_OVMAPI_NOT_INITIALIZED");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    // For a child, copy.parent points to this local parent, so both must live as long as the copy
    // is used.
    ADAPTER_INFO copy, parent;
    ADAPTER_INFO* live = find_any(handle, &copy, &parent);
    lock.leave();
    if (!live) {
      LogMsg(kLogError, "OVmapiGetServiceName(): invalid adapter handle");
      return OVMAPI_E_INVALID_HANDLE;
    }
    // The name comes from the copy; an FCoE child's refreshed name goes back
    // into the registry.
    uint32_t rc = GetNicServiceName(&copy, buffer, length);
    // Done before rc is looked at, so the record goes back even when the name could not be
    // delivered.
    if (copy.adapter.nic_type == OVMAPI_NIC_FCOE_CHILD) StoreRecord(copy);
    if (rc != 0) {
      LogMsg(kLogError, "OVmapiGetServiceName() return %lu", static_cast<unsigned long>(rc));
      return rc;
    }
    LogMsg(kLogInfo, "OVmapiGetServiceName() return OVMAPI_OK");
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetNicPciInfo(uint32_t handle, OV_NIC_PCI_INFO* info) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiGetNicPciInfo()");
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiGetNicPciInfo() return OVMAPI_OVMAPI_NOT_INITIALIZED");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    ADAPTER_INFO copy;
    ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
    lock.leave();
    if (!live) {
      LogMsg(kLogError, "OVmapiGetNicPciInfo(): invalid adapter handle");
      return OVMAPI_E_INVALID_HANDLE;
    }
    if (!info) return OVMAPI_INVALID_PARAMETER;
    // The caller must set version before the call, as it tells which fields may be written.
    // Version 1 gets the ids and the manufacturer; version 2 gets the location, memory base and
    // interrupt fields as well.
    if (info->version != 1 && info->version != 2) {
      LogMsg(kLogError, "OVmapiGetNicPciInfo(): unsupported version");
      return OVMAPI_UNSUPPORTED_VERSION;
    }
    if (info->version == 2) {
      info->revision_id = copy.revision_id;
      info->bus = copy.bus;
      info->device = copy.device;
      info->function = copy.function;
      info->slot_number = copy.slot_number;
      info->mem_base_low = copy.mem_base_low;
      info->mem_base_high = copy.mem_base_high;
      info->irq = copy.irq;
    }
    // PCI ids are 16 bits wide, so the casts keep the low half: 0x00001234 becomes 0x1234.
    info->vendor_id = static_cast<uint16_t>(copy.vendor_id);
    info->device_id = static_cast<uint16_t>(copy.device_id);
    info->subsystem_vendor_id = static_cast<uint16_t>(copy.subsystem_vendor_id);
    info->subsystem_id = static_cast<uint16_t>(copy.subsystem_id);
    CopyText(info->manufacturer, copy.manufacturer);
    LogMsg(kLogInfo, "OVmapiGetNicPciInfo() return OVMAPI_OK");
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Works in two steps: a call with a null buffer learns the size to allocate, a second call fetches
// the text. On the second call *length is the buffer size going in and the text length, without
// the NUL, coming out.
uint32_t OVmapiGetIpAddrInfo(uint32_t handle, uint32_t kind, char* buffer, uint32_t* length) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiGetIpAddrInfo()\r\n");
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogError, "OVmapiGetIpAddrInfo() return OVMAPI_OVMAPI_NOT_INITIALIZED\r\n");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    ADAPTER_INFO copy;
    ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
    lock.leave();
    if (!live) {
      LogMsg(kLogError, "OVmapiGetIpAddrInfo() invalid adapter handle\r\n");
      return OVMAPI_E_INVALID_HANDLE;
    }
    if (!length) {
      LogMsg(kLogError, "OVmapiGetIpAddrInfo(): NULL pointer\r\n");
      return OVMAPI_INVALID_PARAMETER;
    }
    // The size query returns before kind is examined, so it succeeds for an invalid kind too.
    if (!buffer) {
      *length = OVMAPI_IP_TEXT_SIZE;
      LogMsg(kLogError, "OVmapiGetIpAddrInfo() required %u bytes\r\n", OVMAPI_IP_TEXT_SIZE);
      LogMsg(kLogInfo, "OVmapiGetIpAddrInfo() return OVMAPI_OK\r\n");
      return 0;
    }
    // Starts out empty: if the helpers below find no address and write nothing, the call still
    // succeeds with an empty text and length 0.
    char text[OVMAPI_IP_TEXT_SIZE] = {};
    if (kind == OVMAPI_IP_ADDRESS || kind == OVMAPI_IP_SUBNET_MASK) {
      char addr[OVMAPI_IP_TEXT_SIZE] = {}, mask[OVMAPI_IP_TEXT_SIZE] = {};
      // The values are asked for by interface name at call time, not taken from the record's
      // stored IP fields. One call yields both address and mask; only the requested one is used.
      GetIpMask(copy.service_name, addr, mask);
      if (kind == OVMAPI_IP_ADDRESS) {
        LogMsg(kLogInfo, "OVmapiGetIpAddrInfo: IPv4 address = %s\n", addr);
        CopyText(text, addr);
      } else {
        LogMsg(kLogInfo, "OVmapiGetIpAddrInfo: Subnet Mask = %s\n", mask);
        CopyText(text, mask);
      }
    } else if (kind == OVMAPI_IP_GATEWAY) {
      char gw[OVMAPI_IP_TEXT_SIZE] = {};
      GetGatewayAddr(copy.service_name, gw);
      LogMsg(kLogInfo, "OVmapiGetIpAddrInfo: Gateway address = %s\n", gw);
      CopyText(text, gw);
    } else {
      LogMsg(kLogError, "OVmapiGetIpAddrInfo(): invalid type\r\n");
      return OVMAPI_INVALID_PARAMETER;
    }
    // The caller's buffer holds *length bytes: the text and its NUL must fit.
    uint32_t need = static_cast<uint32_t>(strlen(text));
    // A text of 13 characters needs *length to be at least 14, and 13 is returned. When the buffer
    // is too short *length is left as it was; the needed size appears only in the log.
    if (*length < need + 1) {
      LogMsg(kLogError, "OVmapiGetIpAddrInfo() required %u bytes\r\n", need + 1);
      return OVMAPI_BUFSHORT;
    }
    memcpy(buffer, text, need + 1);
    *length = need;
    LogMsg(kLogInfo, "OVmapiGetIpAddrInfo() return OVMAPI_OK\r\n");
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

namespace {

// The refresh of a record's link facts: under the API lock the live record
// gets the placeholders (link down, no speed), then the driver's facts, and
// is copied into work before the lock is left. The answer is built from
// that copy: a concurrent call's refresh puts the placeholders back into the
// live record, never into this copy. A storage function is only copied; its
// facts come from its SCSI host later. False when the lock could not be had.
bool refresh_and_copy(ADAPTER_INFO* live, uint32_t with_ip, ADAPTER_INFO& work) {
  ApiLockGuard lock;
  if (!lock.held()) return false;
  if (!is_storage(live)) {
    // link_facts takes 4 for link up and anything else for down. Writing 5 and speed 0 first means
    // that a driver read which brings nothing reports a dead link instead of the previous state.
    live->link_status = 5;
    live->line_speed = 0;
    ReadDriverGenInfo(live);
    LogMsg(kLogError, "RetrieveLinkStatus() ReadDriverGenInfo() returned\r\n");
    // Without this the record keeps the IP facts of its last read.
    if (with_ip) {
      ReadTcpipInfoNET(live);
      LogMsg(kLogError, "RetrieveLinkStatus() IP info collected\r\n");
    }
  }
  // Copied under the same hold of the lock as the refresh, so the copy never mixes the results of
  // two calls.
  memcpy(&work, live, sizeof work);
  return true;
}

// The copy of a record taken again from the registry; kept as it is when
// the record is gone.
void take_again(ADAPTER_INFO& work) {
  ApiLockGuard lock;
  ADAPTER_INFO fresh;
  // Only a hit replaces the copy. The look-up goes by work.handle, because the registry's record
  // may have changed since the copy was made.
  if (lock.initialized() && find_any(work.handle, &fresh)) work = fresh;
}

// The link facts of a refreshed copy (its driver and back-end steps run on
// the copy, outside the lock).
uint32_t link_facts(ADAPTER_INFO* r, OV_LINK_STATUS* link) {
  if (!is_storage(r)) {
    uint32_t loaded = 0;
    GetIfconfigInfo(r->service_name, &loaded);
    r->adapter.driver_loaded = loaded;
    // The whole answer is cleared, so the caller cannot mistake values from an earlier call for
    // the state of an interface without a driver.
    if (loaded == 0) {
      memset(link, 0, sizeof *link);
      LogMsg(kLogError, "RetrieveLinkStatus(): miniport driver is not loaded\r\n");
      return OVMAPI_E_INTERFACE_NOT_LOADED;
    }
    uint32_t family = r->adapter.nic_type;
    uint32_t rc = 0;
    // These two families need a further driver read to complete the record; its failure ends the
    // call before the link fields are filled.
    if (family == OVMAPI_NIC_3410) rc = Read3410VbdDrvInfo(r);
    else if (family == OVMAPI_NIC_46020) rc = ReadV60VbdDrvInfo(nullptr, r, 0);
    if (rc != 0) {
      LogMsg(kLogError, "RetrieveLinkStatus() return %u\r\n", rc);
      return rc;
    }
    // The remaining families are answered entirely inside this block, from the details record and
    // the PHY. The three named here, and storage functions, go on to the common end of the
    // function, which reads the record alone.
    if (family != OVMAPI_NIC_3410 && family != OVMAPI_NIC_46020 && family != OVMAPI_NIC_483XX) {
      link->link_up = r->link_status == 4 ? 1 : 0;
      link->line_speed = r->line_speed;
      // The details record (version 13) of this handle. That call keeps
      // what it learns in the registry: this call's facts go there first,
      // and the copy is taken again after it.
      alignas(8) uint8_t details[512] = {};
      uint32_t version = 13;
      // The version must be in the block's first four bytes before the call, since the callee
      // reads it from there to know the layout. Results are likewise taken out with memcpy at
      // fixed offsets, which belong to version 13 and must change with it.
      memcpy(details, &version, 4);
      StoreRecord(*r);
      uint32_t drc = OVmapiGetTSLYNicInfoEx(r->handle,
                                            reinterpret_cast<_OV_TSLY_ADAPTER_INFO_EX*>(details));
      take_again(*r);
      uint32_t word = 0;
      if (drc != 0) {
        LogMsg(kLogError, "RetrieveLinkStatus() call OVmapiGetTSLYNicInfo failed %lu\r\n",
               static_cast<unsigned long>(drc));
      } else {
        memcpy(&word, details + 88, 4);
        link->full_duplex = word == 2 ? 1 : 0;
      }
      // These adapters get fixed values and no PHY read. The test stands before the check of drc,
      // so they receive them even when the details call failed.
      if (family == OVMAPI_NIC_2130 && Is1960(r)) {
        link->autoneg = 1;
        link->req_speed_duplex = 0;
        link->local_rx_status = 0;
        link->remote_rx_status = 0;
        LogMsg(kLogInfo, "RetrieveLinkStatus() return OVMAPI_OK\r\n");
        return 0;
      }
      // Without the details the call still succeeds, but only link_up and line_speed have been
      // filled in.
      if (drc != 0) {
        LogMsg(kLogError, "RetrieveLinkStatus() return OVMAPI_OK\r\n");
        return 0;
      }
      uint32_t forced = 0;
      memcpy(&link->req_speed_duplex, details + 120, 4);
      memcpy(&forced, details + 124, 4);
      // The link counts as forced only when both words are non-zero: forced 1 with a requested
      // speed of 0 gives autoneg 1, forced 1 with a requested speed of 3 gives 0.
      link->autoneg = (forced == 0 || link->req_speed_duplex == 0) ? 1 : 0;
      LogMsg(kLogError, "RetrieveLinkStatus() pAdapter->media_type = 0x%x\r\n",
             static_cast<unsigned>(r->media_type));
      link->local_rx_status = 0;
      link->remote_rx_status = 0;
      // Adapters left out here keep the zeros just written for both receiver states.
      if (family != OVMAPI_NIC_FLUMEN && r->media_type != 4) {
        uint32_t v = 0;
        // The register is read twice and the second value is the one used; a failure of either
        // read ends the call, although the fields above are already filled.
        if (!EthtoolPhyRd(r, 17, &v) || !EthtoolPhyRd(r, 17, &v)) {
          LogMsg(kLogError, "RetrieveLinkStatus() EthtoolPhyRd() failed\r\n");
          return OVMAPI_E_LINK_MII_READ_FAILED;
        }
        // Bit 10 is the local receiver and bit 11 the remote one: 0x0400 gives 1 and 0, 0x0C00
        // gives 1 and 1.
        link->local_rx_status = (v >> 10) & 1;
        link->remote_rx_status = (v >> 11) & 1;
        LogMsg(kLogError,
               "RetrieveLinkStatus() uData = 0x%x, local_Rx_status = 0x%x, remote_Rx_status = 0x%x\r\n",
               v, link->local_rx_status, link->remote_rx_status);
      }
      return 0;
    }
  } else {
    // Stands in for the driver refresh that refresh_and_copy left out, and brings link state and
    // speed into the copy before they are read below.
    Update483XXStorageLinkStateAndSpeed(r);
  }
  // Reached by storage functions and by the 3410, 46020 and 483XX families. The placeholder 5
  // comes out as link down here.
  link->link_up = r->link_status == 4 ? 1 : 0;
  link->line_speed = r->line_speed;
  link->full_duplex = r->duplex_mode == 2 ? 1 : 0;
  LogMsg(kLogInfo, "RetrieveLinkStatus: link_speed = %d, duplex_mode = %d\r\n",
         static_cast<int>(r->line_speed), static_cast<int>(r->duplex_mode));
  link->req_speed_duplex = r->req_speed_duplex;
  link->autoneg = r->autoneg;
  LogMsg(kLogInfo, "RetrieveLinkStatus() return OVMAPI_OK...\r\n");
  return 0;
}

}  // namespace

// The record must be the registry's live one, because the refresh writes through it; a caller's
// private copy would be refreshed without the registry learning of it.
uint32_t RetrieveLinkStatus(ADAPTER_INFO* r, OV_LINK_STATUS* link, uint32_t with_ip) {
  try {
    if (!r || !link) return OVMAPI_INVALID_PARAMETER;
    ADAPTER_INFO work;
    if (!refresh_and_copy(r, with_ip, work)) return OVMAPI_OVMAPI_NOT_INITIALIZED;
    // What the steps after the lock learn goes back into the registry.
    StoreOnExit store{work};
    // The store is declared after work and so is destroyed before it, while the copy is still
    // valid. It also runs when link_facts returns an error.
    return link_facts(&work, link);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t RetrieveLinkStatusEx(uint32_t handle, OV_LINK_STATUS_EX* s, uint32_t with_ip) {
  try {
    // The lock is left after the look-up; the registry stays pinned, so the
    // live record stays valid for the refresh.
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "RetrieveLinkStatusEx() return OVMAPI_OVMAPI_NOT_INITIALIZED\r\n");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    ADAPTER_INFO r, parent;
    ADAPTER_INFO* live = find_any(handle, &r, &parent);
    lock.leave();
    if (!live) {
      LogMsg(kLogError, "RetrieveLinkStatusEx() invald adapter handle\r\n");
      return OVMAPI_E_INVALID_HANDLE;
    }
    if (!s) return OVMAPI_INVALID_PARAMETER;
    // The caller must set version to 1 through 4; it decides which of the later fields are
    // written.
    if (s->version < 1 || s->version > 4) {
      LogMsg(kLogError, "RetrieveLinkStatusEx() unsupported version\r\n");
      return OVMAPI_UNSUPPORTED_VERSION;
    }
    // A child function has no link facts of its own here. It gets its driver state, status and
    // handle, plus a speed of 0 from version 2 on; the other fields stay as the caller left them.
    if (is_child(&r)) {
      if (s->version >= 2) s->speed_mbps = 0;
      s->status = 0;
      s->handle = handle;
      r.adapter.driver_loaded = IsNICEnabled(&r) ? 1 : 0;
      StoreRecord(r);
      s->driver_loaded = r.adapter.driver_loaded;
      return 0;
    }
    // Every word of the answer comes from this one refreshed copy.
    if (!refresh_and_copy(live, with_ip, r)) return OVMAPI_OVMAPI_NOT_INITIALIZED;
    StoreOnExit store{r};
    // From here r is both the source of the answer and what goes back to the registry on exit, so
    // a change to it is a change to the live record.
    uint32_t rc = link_facts(&r, &s->link);
    if (rc != 0) {
      LogMsg(kLogError, "RetrieveLinkStatusEx() RetrieveLinkStatus() return %u\r\n", rc);
      return rc;
    }
    // Versions 3 and 4 receive the same speed further down, together with the pause flags.
    if (s->version == 2) s->speed_mbps = r.phy_link_speed_mbps;
    if (s->version == 4 && (r.adapter.nic_type == OVMAPI_NIC_46020 ||
                            r.adapter.nic_type == OVMAPI_NIC_483XX)) {
      uint32_t trc = r.adapter.nic_type == OVMAPI_NIC_46020 ? get_curr_temperature(&r)
                                                            : get_curr_temperature_w8(&r);
      // A failed temperature read does not fail the call; the field just keeps the caller's value.
      if (trc == 0) s->temperature = r.temperature;
    }
    if (s->version >= 3) {
      s->pause_flags = r.pause_flags;
      s->speed_mbps = r.phy_link_speed_mbps;
    }
    s->mtu = r.mtu;
    s->supported_flag = r.supported_flag;
    s->status = 0;
    s->handle = handle;
    memcpy(s->current_mac_addr, r.adapter.current_mac_addr, sizeof s->current_mac_addr);
    memcpy(s->permanent_mac_addr, r.adapter.permanent_mac_addr, sizeof s->permanent_mac_addr);
    if (with_ip) copy_ip_facts(s, &r);
    s->drv_ver_major = r.drv_ver_major;
    s->drv_ver_minor = r.drv_ver_minor;
    s->driver_loaded = r.adapter.driver_loaded;
    // Storage functions arrive without the driver check of link_facts, so driver_loaded can be 0
    // here; a speed left in the record must not be reported then.
    s->speed_kbps = r.adapter.driver_loaded ? r.link_speed_kbps : 0;
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Refreshes the IP facts in the live records, holding the lock for the whole walk. The result is 1
// in every case, even when the API is not initialized or an exception was caught, so it tells the
// caller nothing.
uint32_t ReadTcpipInfo() {
  try {
    ApiLockGuard lock;
    if (!lock.initialized()) return 1;
    for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next) {
      uint32_t family = a->adapter.nic_type;
      if (family == OVMAPI_NIC_2130 || family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020)
        ReadTcpipInfoNET(a);
    }
  } catch (...) {
  }
  return 1;
}

// Takes an array of pointers, each to a record whose handle the caller has filled in. With null
// records and a count of 0 it only refreshes the registry.
uint32_t GetAllIPInfo(OV_LINK_STATUS_EX** records, uint32_t count) {
  try {
    if (!records && count != 0) return OVMAPI_INVALID_PARAMETER;
    // Must come before the loop, which merely copies what the registry holds.
    ReadTcpipInfo();
    if (!records) return 0;
    for (uint32_t i = 0; i < count; ++i) {
      OV_LINK_STATUS_EX* s = records[i];
      if (!s) continue;
      ApiLockGuard lock;
      ADAPTER_INFO copy;
      ADAPTER_INFO* live = find_any(s->handle, &copy);
      lock.leave();
      if (!live) {
        // An unknown handle marks only its own record, and the call still returns 0. The status is
        // not written on success, so callers need to clear it beforehand to tell the two apart.
        s->status = OVMAPI_E_INVALID_HANDLE;
        continue;
      }
      // The record of a child function is left untouched.
      if (!is_child(&copy)) copy_ip_facts(s, &copy);
    }
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
