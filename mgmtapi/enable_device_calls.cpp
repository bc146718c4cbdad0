// Taking an adapter's interface down and up, refused for the adapters the
// host boots from; and the raw request call. Both work on the registry's
// live record: the way an interface was taken down (conn_down) must be
// remembered until it is brought up again.
#include "mgmtapi/enable_device_calls.h"

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/firmware_tables.h"
#include "host/net_control.h"
#include "host/access.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "ovmapi_enable_device.h"

namespace {

// The boot bits of supported_flag as set at discovery.
constexpr uint32_t kIscsiBoot = kBootDeviceFlag;
// This bit and kIscsiBootNdis count only together with kIscsiBoot: the predicates test the pair
// with all_set, so either one alone answers 0.
constexpr uint32_t kIscsiBootHba = kBootBiftFlag;
constexpr uint32_t kIscsiBootNdis = kBootIbftFlag;
constexpr uint32_t kFcoeBoot = kBootFbftFlag;

constexpr uint32_t kUnknownHandle = OVMAPI_E_INVALID_HANDLE;

bool is_child(const ADAPTER_INFO* r) {
  return r->adapter.nic_type == OVMAPI_NIC_ISCSI_CHILD ||
         r->adapter.nic_type == OVMAPI_NIC_FCOE_CHILD;
}

// A child function is judged by its parent.
const ADAPTER_INFO* judged(const ADAPTER_INFO* r) {
  // A child whose parent pointer is null is judged by its own flags. The record itself must not be
  // null.
  return is_child(r) && r->parent ? r->parent : r;
}

// The boot bits of the record a predicate judges; false for an unknown handle.
bool boot_flags(uint32_t handle, const char* name, uint32_t* flags) {
  ApiLockGuard lock;
  ADAPTER_INFO copy;
  // The lists are tried in turn until one knows the handle. The flags are then read from the live
  // record, or from a child's live parent, while the lock is still held; the copy is not used.
  ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
  if (!live) live = FindAdapter(handle, tsmapi.iscsi_list.head, &copy);
  if (!live) live = FindAdapter(handle, tsmapi.fcoe_list.head, &copy);
  if (!live) {
    lock.leave();
    LogMsg(kLogError, "%s() invalid adapter handle\r\n", name);
    return false;
  }
  *flags = judged(live)->supported_flag;
  return true;
}

// Every bit asked for must be present: with bits 0x3, flags 0x1 gives 0x1 and fails, flags 0x7
// gives 0x3 and passes. A plain non-zero test would accept either bit alone.
bool all_set(uint32_t flags, uint32_t bits) { return (flags & bits) == bits; }

// Owns the descriptor that the interface flag calls work through, so that each return of
// enable_device closes it. Copying is deleted because two owners would close the same descriptor
// twice.
class Socket {
 public:
  // A datagram socket is enough, since it only carries interface requests and no traffic.
  // SOCK_CLOEXEC keeps it out of programs started by exec. On failure fd_ is negative, which the
  // user must test through fd().
  Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Logs and hands back rc, so a refusal is one return statement. The format must take exactly one
// string, the title.
uint32_t refuse(uint32_t rc, const char* format, const char* title) {
  LogMsg(kLogError, format, title);
  return rc;
}

// The boot protection of OVmapiEnableDevice; 0 lets it go on.
uint32_t boot_protection(uint32_t handle, const ADAPTER_INFO* r) {
  // The predicates take the API lock themselves and look the handle up again, so this runs after
  // enable_device has left the lock. Comparing with 0 also refuses a handle that is no longer
  // known, because kUnknownHandle is non-zero.
  switch (r->adapter.nic_type) {
    case OVMAPI_NIC_2130:
    case OVMAPI_NIC_3410:
    case OVMAPI_NIC_46020:
      if (IsBootDev(handle) != 0)
        return refuse(OVMAPI_E_BOOT_DEVICE,
                      "OVmapiEnableDevice() can not change status on boot devices (%s)\r\n",
                      r->adapter.title);
      if (IsISCSIBootDevNDIS(handle) != 0)
        return refuse(OVMAPI_E_STORAGE_BOOT_DEVICE,
                      "OVmapiEnableDevice() can not change status on iSCSI boot NDIS devices "
                      "(%s)\r\n",
                      r->adapter.title);
      return 0;
    // A child function is refused in either case; the boot test, made on the parent's flags, only
    // decides which code the caller gets.
    case OVMAPI_NIC_ISCSI_CHILD:
      if (IsISCSIBootDevHBA(handle) != 0)
        return refuse(OVMAPI_E_STORAGE_BOOT_DEVICE,
                      "OVmapiEnableDevice() can not change status on iSCSI boot HBA devices "
                      "(%s)\r\n",
                      r->adapter.title);
      return refuse(OVMAPI_FEATURE_NOT_AVAILABLE,
                    "OVmapiEnableDevice() child function interface is not changed (%s)",
                    r->adapter.title);
    case OVMAPI_NIC_FCOE_CHILD:
      if (IsFcoeBootDevHBA(handle) != 0)
        return refuse(OVMAPI_E_STORAGE_BOOT_DEVICE,
                      "OVmapiEnableDevice() can not change status on FCoE boot HBA devices "
                      "(%s)\r\n",
                      r->adapter.title);
      return refuse(OVMAPI_FEATURE_NOT_AVAILABLE,
                    "OVmapiEnableDevice() child function interface is not changed (%s)",
                    r->adapter.title);
    default:
      return 0;
  }
}

// Takes the interface down: through its connection when it carries a
// gateway route (so that the route comes back with it), else by its flags.
uint32_t take_down(ADAPTER_INFO* r, int sock, const char* name, bool* via_connection) {
  uint32_t gateway = 0;
  if (checkGatewayRoute(name, &gateway) != 1) {
    LogMsg(kLogWarning,
           "OVmapiEnableDevice(): checkGatewayRoute() failed, no gateway route assumed");
    // Whatever the failed query left in gateway must not choose the path; zero selects the plain
    // flags path.
    gateway = 0;
  }
  *via_connection = gateway != 0;
  // via_connection is already set here, before the outcome is known, so it means something only
  // when this function returns 0.
  if (gateway) {
    if (BringDownConnection(r, sock) != 0) {
      LogMsg(kLogWarning, "OVmapiEnableDevice(): BringDownConnection() failed");
      return OVMAPI_REBOOT_REQUIRED;
    }
    // A successful return of BringDownConnection is not taken as proof. The flags are read back,
    // and an interface that still has IFF_UP, or whose flags cannot be read, counts as not down.
    uint16_t flags = 0;
    int ret = GetIfFlags(sock, name, &flags);
    LogMsg(kLogWarning, "OVmapiEnableDevice(): GetIfFlags() iRet = 0x%x, ifFlags = 0x%x",
           static_cast<unsigned>(ret), flags);
    if (ret != 0 || (flags & IFF_UP)) {
      LogMsg(kLogWarning,
             "OVmapiEnableDevice(): GetIfFlags() failed or IFF_UP is set, Interface is NOT down");
      return OVMAPI_REBOOT_REQUIRED;
    }
    return 0;
  }
  if (ClrIfFlags(sock, name, IFF_UP) != 0) {
    LogMsg(kLogWarning, "OVmapiEnableDevice(): ClrIfFlags() failed");
    return OVMAPI_REBOOT_REQUIRED;
  }
  return 0;
}

uint32_t bring_up_connection(ADAPTER_INFO* r, int sock) {
  if (BringUpConnection(r, sock) != 0) {
    LogMsg(kLogWarning, "OVmapiEnableDevice(): BringUpConnection() failed");
    return OVMAPI_REBOOT_REQUIRED;
  }
  // The mark is cleared only after success, so that after a failure the next OVMAPI_DEVICE_UP
  // tries the connection again instead of only setting flags.
  r->conn_down = 0;
  return 0;
}

uint32_t set_up(int sock, const char* name) {
  if (SetIfFlags(sock, name, IFF_UP | IFF_RUNNING) != 0) {
    LogMsg(kLogWarning, "OVmapiEnableDevice(): SetIfFlags() failed");
    return OVMAPI_REBOOT_REQUIRED;
  }
  return 0;
}

// Finds the live record, applies the driver and boot checks, probes the interface, then carries
// out the operation. Nothing is changed on the interface until all these checks have passed.
uint32_t enable_device(uint32_t handle, uint32_t operation) {
  LogMsg(kLogInfo, "Enter OVmapiEnableDevice()");
  ApiLockGuard lock;
  if (!lock.initialized()) {
    lock.leave();
    LogMsg(kLogInfo, "OVmapiEnableDevice() return OVMAPI_OVMAPI_NOT_INITIALIZED");
    return OVMAPI_OVMAPI_NOT_INITIALIZED;
  }
  ADAPTER_INFO copy;
  ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
  if (!live) live = FindAdapter(handle, tsmapi.fcoe_list.head, &copy);
  if (!live) live = FindAdapter(handle, tsmapi.iscsi_list.head, &copy);
  // The lock is not held from here on, as the boot predicates need to take it. The live record is
  // still used below, since a change of conn_down in a copy would be lost to the next call.
  lock.leave();
  if (!live) {
    LogMsg(kLogError, "OVmapiEnableDevice(): invalid adapter handle");
    return OVMAPI_E_INVALID_HANDLE;
  }
  if (!IsDiagNicSupported(live)) {
    LogMsg(kLogError, "OVmapiEnableDevice() return OVMAPI_NOT_SUPPORTED_DRV");
    return OVMAPI_NOT_SUPPORTED_DRV;
  }
  uint32_t rc = boot_protection(handle, live);
  if (rc != 0) return rc;

  Socket sock;
  if (sock.fd() < 0) {
    LogMsg(kLogError, "OVmapiEnableDevice() socket() failed: %s", strerror(errno));
    return OVMAPI_E_REQUEST_FAILED;
  }
  char name[IFNAMSIZ];
  CopyText(name, IFNAMSIZ, live->service_name);
  uint16_t flags = 0;
  // Serves as a probe that the interface exists and answers before anything is changed; the flags
  // it returns are not used again.
  if (GetIfFlags(sock.fd(), name, &flags) != 0) {
    LogMsg(kLogError, "OVmapiEnableDevice() %s: ioctl failed: %s", name, strerror(errno));
    return OVMAPI_E_REQUEST_FAILED;
  }

  bool via_connection = false;
  switch (operation) {
    case OVMAPI_DEVICE_UP:
      // The values 1 and 2 both mean that the way back is through the connection. Any other value,
      // 0 included, takes the plain flags path.
      if (live->conn_down == 1 || live->conn_down == 2)
        rc = bring_up_connection(live, sock.fd());
      else
        rc = set_up(sock.fd(), name);
      break;
    case OVMAPI_DEVICE_DOWN:
      // Drops the mark of an earlier call first. If conn_down were still 1 and this call went down
      // by flags, the next OVMAPI_DEVICE_UP would wrongly go through the connection.
      live->conn_down = 0;
      rc = take_down(live, sock.fd(), name, &via_connection);
      break;
    case OVMAPI_DEVICE_RESTART:
      // The way back up follows via_connection, the path just taken, and not conn_down. The up
      // step is skipped when the interface did not go down.
      rc = take_down(live, sock.fd(), name, &via_connection);
      if (rc == 0)
        rc = via_connection ? bring_up_connection(live, sock.fd()) : set_up(sock.fd(), name);
      break;
    // An unknown operation is noticed only here, so on a protected boot adapter the caller sees
    // the boot refusal and not OVMAPI_INVALID_PARAMETER.
    default:
      LogMsg(kLogError, "OVmapiEnableDevice() invalid parameter");
      return OVMAPI_INVALID_PARAMETER;
  }
  if (rc != 0) {
    LogMsg(kLogError, "OVmapiEnableDevice() return %lu", static_cast<unsigned long>(rc));
    return rc;
  }
  LogMsg(kLogInfo, "OVmapiEnableDevice() return OVMAPI_OK");
  return 0;
}

// The request block must name the adapter's interface (or its "p" name).
bool names_adapter(const void* data, const ADAPTER_INFO* r) {
  // The interface name is expected at the very start of the block, as in struct ifreq. The block
  // must not be null; do_nic_ioctl tests that first.
  char named[IFNAMSIZ];
  CopyText(named, IFNAMSIZ, static_cast<const char*>(data));
  char own[IFNAMSIZ];
  CopyText(own, IFNAMSIZ, r->service_name);
  char prefixed[IFNAMSIZ];
  PrefixedIfName(own, prefixed);
  // A record without a service name matches nothing; otherwise a block with an empty name would
  // pass for it.
  return own[0] != '\0' && (strcmp(named, own) == 0 || strcmp(named, prefixed) == 0);
}

uint32_t do_nic_ioctl(uint32_t handle, uint32_t request, void* data, int* error) {
  LogMsg(kLogInfo, "Enter OVmapiDoNicIOCTL()");
  // Cleared before the first check, so a refused request leaves a defined 0 and not the value of
  // an earlier call.
  if (error) *error = 0;
  ApiLockGuard lock;
  if (!lock.initialized()) {
    lock.leave();
    LogMsg(kLogInfo, "OVmapiDoNicIOCTL() return OVMAPI_OVMAPI_NOT_INITIALIZED");
    return OVMAPI_OVMAPI_NOT_INITIALIZED;
  }
  ADAPTER_INFO copy;
  // Only physical adapters are searched, so the handle of an iSCSI or FCoE child is answered as
  // invalid.
  ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
  lock.leave();
  if (!live) {
    LogMsg(kLogError, "OVmapiDoNicIOCTL(): invalid adapter handle");
    return OVMAPI_E_INVALID_HANDLE;
  }
  if (!data || !names_adapter(data, live)) {
    LogMsg(kLogError, "OVmapiDoNicIOCTL(): the request does not name the adapter's interface");
    return OVMAPI_INVALID_PARAMETER;
  }
  // The error goes into a local first because the caller may pass null for it. It is handed over
  // whether or not the request succeeded.
  int err = 0;
  uint32_t rc = DoNicIOCTL(live, request, data, &err);
  if (error) *error = err;
  LogMsg(rc == 0 ? kLogInfo : kLogError, "OVmapiDoNicIOCTL() return %lu",
         static_cast<unsigned long>(rc));
  return rc;
}

}  // namespace

// Looks at the record's own flags, without moving from a child to its parent; null gives false.
bool IsNicISCSIBootDev(const ADAPTER_INFO* r) { return r && (r->supported_flag & kIscsiBoot) != 0; }

bool IsNicFcoeBootDev(const ADAPTER_INFO* r) { return r && (r->supported_flag & kFcoeBoot) != 0; }

bool IsNicBootDev(const ADAPTER_INFO* r) {
  // Must come before judged, which reads the record without a null test.
  if (!r) return false;
  r = judged(r);
  return IsNicISCSIBootDev(r) || IsNicFcoeBootDev(r);
}

uint32_t IsBootDev(uint32_t handle) {
  uint32_t flags = 0;
  if (!boot_flags(handle, "IsBootDev", &flags)) return kUnknownHandle;
  return (flags & (kIscsiBoot | kFcoeBoot)) != 0 ? 1 : 0;
}

uint32_t IsISCSIBootDevNDIS(uint32_t handle) {
  uint32_t flags = 0;
  if (!boot_flags(handle, "IsISCSIBootDevNDIS", &flags)) return kUnknownHandle;
  return all_set(flags, kIscsiBoot | kIscsiBootNdis) ? 1 : 0;
}

uint32_t IsISCSIBootDevHBA(uint32_t handle) {
  uint32_t flags = 0;
  if (!boot_flags(handle, "IsISCSIBootDevHBA", &flags)) return kUnknownHandle;
  return all_set(flags, kIscsiBoot | kIscsiBootHba) ? 1 : 0;
}

uint32_t IsFcoeBootDevHBA(uint32_t handle) {
  uint32_t flags = 0;
  if (!boot_flags(handle, "IsFcoeBootDevHBA", &flags)) return kUnknownHandle;
  // Unlike the iSCSI HBA test, this one needs no second bit: the FCoE boot bit alone decides.
  return (flags & kFcoeBoot) != 0 ? 1 : 0;
}

uint32_t OVmapiEnableDevice(uint32_t handle, uint32_t operation) {
  try {
    return enable_device(handle, operation);
  } catch (...) {
    // Exceptions end here as an error code, so that none crosses the API boundary into the caller.
    return OVMAPI_E_GENERIC;
  }
}

// The three unnamed arguments are accepted and ignored.
uint32_t OVmapiDoNicIOCTL(uint32_t handle, uint32_t request, void* data, uint32_t, uint32_t,
                          uint32_t, int* error) {
  try {
    return do_nic_ioctl(handle, request, data, error);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
