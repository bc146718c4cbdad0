/*
 * Gives one process exclusive use of an adapter through a semaphore set whose key each process
 * derives from the adapter's own data. InitDiag and UnInitDiag work on one live record and keep
 * the state in its hMutex and diag_socket, where -1 means not held. The exported calls add the API
 * lock and the handle lookup and, when mf_mode is not 0, extend the hold to the other functions on
 * the port. CanDoDiag and ValidateDiag read hMutex afterwards, so a call checked by ValidateDiag
 * passes only after diagnostic mode has been entered.
 */
#include "mgmtapi/diag.h"

#include <strings.h>
#include <sys/ipc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/md5.h"
#include "host/access.h"
#include "mgmtapi/discovery.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "platform/platform.h"

namespace {

bool is_server_maker(uint32_t subsystem_vendor) {
  return subsystem_vendor == kServerMakerSubVendorId ||
         subsystem_vendor == kServerMakerSubVendorId2;
}

// Two ports reporting one MAC: the second key comes from the interface name.
uint32_t take_duplicate_mac_set(ADAPTER_INFO* r, int* set_out) {
  LogMsg(kLogInfo, "OEM ID [0x%X]\n", r->subsystem_vendor_id);
  // Each refusal in this function returns OVMAPI_LOCK_NIC_FAILED, the same status as an adapter
  // that is simply in use, so the caller of InitDiag cannot tell the two apart.
  if (!is_server_maker(r->subsystem_vendor_id)) return OVMAPI_LOCK_NIC_FAILED;
  LogMsg(kLogInfo, "Entering OEM dupl MAC scenario");
  if (r->adapter.nic_type != OVMAPI_NIC_46020) return OVMAPI_LOCK_NIC_FAILED;
  int count = 0;
  // The walk also meets r itself, so a count of 1 means that no other port has this MAC. Two ports
  // of one domain and bus with the same MAC text give 2, and only then is the second key tried.
  for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
    if (a->domain == r->domain && a->bus == r->bus &&
        strcmp(a->adapter.permanent_mac_addr, r->adapter.permanent_mac_addr) == 0)
      ++count;
  LogMsg(kLogInfo, "OEM dupl MAC count %d", count);
  if (count == 1) {
    LogMsg(kLogInfo, "OEM duplicate MAC Not found");
    return OVMAPI_LOCK_NIC_FAILED;
  }
  LogMsg(kLogInfo, "OEM duplicate MAC Found");
  LogMsg(kLogInfo, "InitDiag() SemWait() failed OEM failover mechanism\n");
  // The hash below covers all 260 bytes, not just the text. The zero fill is therefore part of the
  // key: stray bytes after the name would give two processes different keys for one interface.
  char name[260] = {};
  CopyText(name, r->service_name);
  int32_t key = static_cast<int32_t>(md_32(name, sizeof name));
  LogMsg(kLogInfo, "OEM buffer [%s] key [%d] name [%s]\n", name, key, name);
  int set = SemCreate(key, 1);
  if (set == -1) {
    LogMsg(kLogError, "OEM InitDiag() SemCreate() failed");
    return OVMAPI_LOCK_NIC_FAILED;
  }
  if (!SemWait(set, IPC_NOWAIT)) {
    SemClose(set);
    LogMsg(kLogError, "OEM InitDiag() SemWait() failed");
    return OVMAPI_LOCK_NIC_FAILED;
  }
  *set_out = set;
  return 0;
}

// Takes the sets of the other functions on the port of copy (the record of
// handle, already in diagnostic mode), API lock held. When one cannot be
// had, gives back what it took and handle's own set: 63.
uint32_t take_port_siblings(uint32_t handle, const ADAPTER_INFO& copy) {
  // Marks the first record this call did not take. The undo loop walks from the head and ends
  // before it: with siblings A, B and C and a failure at B, A is released while B and C are left
  // alone.
  ADAPTER_INFO* stop = nullptr;
  bool failed = false;
  for (ADAPTER_INFO* s = tsmapi.phy_list.head; s; s = s->next) {
    if (!ArePortSiblings(s, &copy)) continue;
    // A sibling already held by this process counts as a failure. It becomes stop, so the undo
    // loop leaves that earlier hold in place.
    if (s->hMutex != -1) {
      LogMsg(kLogError, "OVmapiInitDiag() other function on the port is already in diag (%s)\r\n",
             s->adapter.title);
      failed = true;
      stop = s;
      break;
    }
    LogMsg(kLogError, "OVmapiInitDiag(): call InitDiag() to lock adapter(%s)\r\n",
           s->adapter.title);
    uint32_t src = InitDiag(s);
    if (src == 0) continue;
    LogMsg(kLogError, "OVmapiInitDiag() InitDiag() failed (%lu)(%s)\r\n",
           static_cast<unsigned long>(src), s->adapter.title);
    // A sibling of an unsupported kind does not spoil the port. Its hMutex is still -1, so a later
    // UnInitDiag on it has no set to release.
    if (src == OVMAPI_NOT_SUPPORTED_NIC) continue;
    failed = true;
    stop = s;
    break;
  }
  if (!failed) return 0;
  ADAPTER_INFO scratch;
  // The record is looked up again by handle because the pointer from the first hold of the lock
  // may no longer be valid.
  if (ADAPTER_INFO* self = FindAdapter(handle, tsmapi.phy_list.head, &scratch)) UnInitDiag(self);
  for (ADAPTER_INFO* s = tsmapi.phy_list.head; s && s != stop; s = s->next)
    if (ArePortSiblings(s, &copy)) UnInitDiag(s);
  LogMsg(kLogError, "OVmapiInitDiag() return OVMAPI_LOCK_NIC_FAILED\r\n");
  return OVMAPI_LOCK_NIC_FAILED;
}

// Leaves diagnostic mode on the other functions of copy's port; API lock held.
void release_port_siblings(const ADAPTER_INFO& copy) {
  // Siblings that were passed over on entry are visited as well; UnInitDiag releases nothing where
  // the fields are -1.
  for (ADAPTER_INFO* s = tsmapi.phy_list.head; s; s = s->next)
    if (ArePortSiblings(s, &copy)) UnInitDiag(s);
}

}  // namespace

// The functions must differ, so a record is never its own sibling. On one bus, device and
// function_id, functions 0 and 2 are siblings.
bool ArePortSiblings(const ADAPTER_INFO* a, const ADAPTER_INFO* b) {
  return a->bus == b->bus && a->device == b->device && a->function_id == b->function_id &&
         a->function != b->function;
}

// On success the record owns both the semaphore set and the socket until UnInitDiag. On failure
// its fields are unchanged and whatever was opened on the way has been released.
uint32_t InitDiag(ADAPTER_INFO* r) {
  int32_t key = 0;
  bool legacy = false;
  if (CanDoEthtool(r)) {
    // The MAC text followed by zero bytes, whatever the field held before.
    char text[sizeof r->adapter.permanent_mac_addr] = {};
    memcpy(text, r->adapter.permanent_mac_addr,
           strnlen(r->adapter.permanent_mac_addr, sizeof text));
    key = static_cast<int32_t>(md_32(text, sizeof text));
  } else {
    // Without ethtool only one family with one driver is accepted; the driver name is compared
    // without regard to case.
    if (r->adapter.nic_type != OVMAPI_NIC_2130) {
      LogMsg(kLogError, "InitDiag() return OVMAPI_NOT_SUPPORTED_NIC");
      return OVMAPI_NOT_SUPPORTED_NIC;
    }
    if (strcasecmp(r->driver_name, "tsx2130") != 0) {
      LogMsg(kLogError, "InitDiag() return OVMAPI_NOT_SUPPORTED_DRV");
      return OVMAPI_NOT_SUPPORTED_DRV;
    }
    char path[300];
    snprintf(path, sizeof path, "/proc/net/nicinfo/%s.info", r->service_name);
    // The fourth character of the interface name goes into the key, so eth0 passes '0' and eth1
    // passes '1'.
    int err = platform::current().file_key(path, r->service_name[3], key);
    if (err != 0) {
      LogMsg(kLogError, "InitDiag() ftok() failed(%s)", strerror(err));
      return OVMAPI_LOCK_NIC_FAILED;
    }
    legacy = true;
  }

  int set = SemCreate(key, 1);
  if (set == -1) {
    LogMsg(kLogError, "InitDiag() SemCreate() failed");
    return OVMAPI_LOCK_NIC_FAILED;
  }
  // IPC_NOWAIT makes a held set fail at once instead of blocking, which matters because the
  // callers hold the API lock here. The set is closed before the duplicate MAC path tries its own
  // key.
  if (!SemWait(set, IPC_NOWAIT)) {
    SemClose(set);
    set = -1;
    LogMsg(kLogError, "InitDiag() SemWait() failed");
    uint32_t rc = take_duplicate_mac_set(r, &set);
    if (rc != 0) return rc;
  }

  // Opened only once the set is held, so each failure from here on has to release the set.
  // SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock == -1) {
    ReleaseDiagSet(set);
    return OVMAPI_E_REQUEST_FAILED;
  }
  LogMsg(kLogInfo, "InitDiag: GetDrvInfoFromFile = 0x%x, mutex = 0x%x\n", legacy ? 1u : 0u,
         static_cast<unsigned>(set));
  // The details are thrown away: the request only proves that the driver answers before the mode
  // counts as entered.
  if (legacy) {
    NICINFO_DRV_INFO details;
    memset(&details, 0, sizeof details);
    if (!GetDrvInfo(r, &details, sizeof details)) {
      LogMsg(kLogDiag, "InitDiag() GetDrvInfo() failed");
      close(sock);
      ReleaseDiagSet(set);
      return OVMAPI_E_REQUEST_FAILED;
    }
  }
  // Both fields are written last, after every step that can fail, so hMutex other than -1 means a
  // complete entry.
  r->diag_socket = sock;
  r->hMutex = set;
  LogMsg(kLogInfo, "InitDiag() return OVMAPI_OK (%s)\r\n", r->adapter.title);
  return 0;
}

// Can be called on a record that is not held, or twice in a row: each resource is tested
// separately and its field set back to -1, so nothing is closed a second time. The result is 0 in
// every case.
uint32_t UnInitDiag(ADAPTER_INFO* r) {
  if (r->hMutex != -1) {
    LogMsg(kLogInfo, "UnInitDiag(): call SemClose(), hMutex = 0x%x",
           static_cast<unsigned>(r->hMutex));
    ReleaseDiagSet(r->hMutex);
    r->hMutex = -1;
  }
  if (r->diag_socket != -1) {
    close(r->diag_socket);
    r->diag_socket = -1;
  }
  LogMsg(kLogInfo, "UnInitDiag() return OVMAPI_OK (%s)\r\n", r->adapter.title);
  return 0;
}

uint32_t OVmapiInitDiag(uint32_t handle) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiInitDiag()");
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiInitDiag() return OVMAPI_OVMAPI_NOT_INITIALIZED");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    ADAPTER_INFO copy;
    ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
    if (!live) {
      lock.leave();
      LogMsg(kLogError, "OVmapiInitDiag(): invalid adapter handle");
      return OVMAPI_E_INVALID_HANDLE;
    }
    if (!IsDiagNicSupported(live)) {
      lock.leave();
      LogMsg(kLogError, "OVmapiInitDiag() return OVMAPI_NOT_SUPPORTED_DRV");
      return OVMAPI_NOT_SUPPORTED_DRV;
    }
    uint32_t rc = InitDiag(live);
    lock.leave();
    // From here on the live record may be rebuilt by a refresh: only the
    // copy is read, and records are found again under the lock.
    if (rc != 0) {
      LogMsg(kLogInfo, "OVmapiInitDiag() InitDiag() return %u\r\n", rc);
      return rc;
    }
    // With mf_mode 0 the adapter's own set is enough; otherwise the other functions on the port
    // have to be taken as well.
    if (copy.mf_mode == 0) {
      LogMsg(kLogInfo, "OVmapiInitDiag() return OVMAPI_OK");
      return 0;
    }

    ApiLockGuard again;
    if (!again.held()) return OVMAPI_LOCK_NIC_FAILED;
    rc = take_port_siblings(handle, copy);
    // Nothing stays held on this return, as take_port_siblings has already given back the handle's
    // own set.
    if (rc != 0) return rc;
    again.leave();
    LogMsg(kLogInfo, "OVmapiInitDiag() return OVMAPI_OK");
    return 0;
  } catch (...) {
    return OVMAPI_LOCK_NIC_FAILED;
  }
}

// Does not ask whether the mode was ever entered: a known handle that is not held also gets 0.
uint32_t OVmapiUnInitDiag(uint32_t handle) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiUnInitDiag()");
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiUnInitDiag() return OVMAPI_OVMAPI_NOT_INITIALIZED");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    ADAPTER_INFO copy;
    ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
    if (!live) {
      lock.leave();
      LogMsg(kLogError, "OVmapiUnInitDiag(): invalid adapter handle");
      return OVMAPI_E_INVALID_HANDLE;
    }
    UnInitDiag(live);
    lock.leave();
    // The live record may be rebuilt once the lock is left: the copy says
    // which functions share the port.
    if (copy.mf_mode != 0) {
      ApiLockGuard again;
      if (again.held()) release_port_siblings(copy);
    }
    LogMsg(kLogInfo, "OVmapiUnInitDiag() return OVMAPI_OK");
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

bool DiagHeldElsewhere(uint32_t handle) {
  try {
    // Entered and left in one hold of the lock: another thread of this
    // process never meets the probe's hold, nor the probe another
    // thread's passing one.
    ApiLockGuard lock;
    if (!lock.initialized()) return false;
    ADAPTER_INFO copy;
    ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
    // This process's own hold is no other process's.
    if (!live || live->hMutex != -1 || !IsDiagNicSupported(live)) return false;
    uint32_t rc = InitDiag(live);
    // The lock has not been left since the lookup, so live is still valid here. If a sibling
    // cannot be had, take_port_siblings has released live too, and the cleanup below is rightly
    // skipped.
    if (rc == 0 && copy.mf_mode != 0) rc = take_port_siblings(handle, copy);
    if (rc == 0) {
      UnInitDiag(live);
      if (copy.mf_mode != 0) release_port_siblings(copy);
    }
    // Only the lock status counts as held elsewhere. Other failures, such as a socket that cannot
    // be opened, give false.
    return rc == OVMAPI_LOCK_NIC_FAILED;
  } catch (...) {
    return false;
  }
}

uint32_t CanDoDiag(uint32_t handle, uint32_t* in_diag, ADAPTER_INFO* copy) {
  LogMsg(kLogInfo, "Enter CanDoDiag()");
  // Cleared before any return, so a caller that ignores an error status still reads "not in
  // diagnostic mode". The pointer itself may be null.
  if (in_diag) *in_diag = 0;
  ApiLockGuard lock;
  if (!lock.initialized()) {
    lock.leave();
    LogMsg(kLogError, "CanDoDiag() return OVMAPI_OVMAPI_NOT_INITIALIZED");
    return OVMAPI_OVMAPI_NOT_INITIALIZED;
  }
  ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, copy);
  if (!live) {
    lock.leave();
    LogMsg(kLogError, "CanDoDiag(): invalid adapter handle");
    return OVMAPI_E_INVALID_HANDLE;
  }
  if (in_diag && live->hMutex != -1) *in_diag = 1;
  lock.leave();
  LogMsg(kLogInfo, "CanDoDiag() return OVMAPI_OK");
  return 0;
}

// Diagnostic mode is tested before vendor and driver, so an unsupported adapter that is not held
// gets OVMAPI_E_NOT_IN_DIAG_MODE. copy must not be null, since the later tests read from it.
uint32_t ValidateDiag(uint32_t handle, ADAPTER_INFO* copy) {
  uint32_t in_diag = 0;
  uint32_t rc = CanDoDiag(handle, &in_diag, copy);
  if (rc != 0) return rc;
  if (!in_diag) return OVMAPI_E_NOT_IN_DIAG_MODE;
  if (copy->vendor_id != kEarlierVendorId && copy->vendor_id != kOrvaneVendorId)
    return OVMAPI_NOT_SUPPORTED_NIC;
  if (!IsDiagNicSupported(copy)) {
    LogMsg(kLogError, "ValidateDiag() return OVMAPI_NOT_SUPPORTED_DRV");
    return OVMAPI_NOT_SUPPORTED_DRV;
  }
  return 0;
}
