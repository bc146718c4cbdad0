/*
 * Builds the library's shared state in tsmapi on the first initialisation, counts nested ones, and
 * frees it on the last uninitialise. A refresh sets the old lists aside, runs the same discovery
 * again, carries the handles over and then frees the old lists. These changes are made under the
 * API lock; refresh and final teardown also claim the registry, because other calls go on using
 * records after leaving the lock. When the library is loaded, function pointers are also handed to
 * the lower layers.
 */
#include "mgmtapi/state.h"

#include <cstdlib>

#include "family2130/family2130.h"
#include "family2130/selftest/selftest.h"
#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "host/upper_calls.h"
#include "host/net_interfaces.h"
#include "host/pci_devices.h"
#include "host/firmware_tables.h"
#include "mgmtapi/discovery.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "mgmtapi/storage.h"
#include "ovmapi_enable_device.h"
#include "settings/settings.h"

namespace {

// The 1G line's self-test takes an interface down and up through these calls.
uint32_t switch_device_by_name(const char* name, uint32_t operation) {
  uint32_t handle = 0;
  uint32_t rc = OVmapiGetHandleByServiceName(name, &handle);
  if (rc != 0) return rc;
  return OVmapiEnableDevice(handle, operation);
}

// The library's calls are handed down when it is loaded, before any call.
struct UpperCallsAtLoad {
  UpperCallsAtLoad() { InstallUpperCalls(); }
} upper_calls_at_load;

}  // namespace

// Only stores pointers, so running it again changes nothing. The lower layers call upward through
// this table.
void InstallUpperCalls() {
  upper_calls.asf_possible = IsASFPossible;
  upper_calls.uses_nvram = NicUseNVRAM;
  upper_calls.reg_read_483xx = reg_read;
  upper_calls.uba_cfg_483xx = Get483XXUbaCfg;
  upper_calls.uba_cfg_46020 = Get46020UbaCfg;
  upper_calls.uba_cfg_3410 = Get3410UbaCfg;
  upper_calls.nvram_is_flash_2130 = IsFlashNVRM;
  upper_calls.enter_diag = OVmapiInitDiag;
  upper_calls.leave_diag = OVmapiUnInitDiag;
  selftest_switch_device = switch_device_by_name;
}

namespace {

// The parameter table and the log mask were read by a first initialisation
// that then failed; the next first initialisation reads them afresh.
bool g_log_params_loaded = false;

// Does nothing unless a load is outstanding, so OVmapiInitializeEx can call it each time it starts
// from zero.
void release_log_params() {
  if (!g_log_params_loaded) return;
  UnInitializeParams();
  UnInitializeLogFile();
  g_log_params_loaded = false;
  tsmapi.log_mask = 0;
  tsmapi.param_count = 0;
  tsmapi.param_table = nullptr;
}

// Takes the lists by reference so that the heads are cleared along with the memory; a second call
// then has nothing left to free.
void free_lists(ADAPTER_LIST& phy, ADAPTER_LIST& iscsi, ADAPTER_LIST& fcoe) {
  FreeAdapterList(phy.head);
  FreeAdapterList(iscsi.head);
  FreeAdapterList(fcoe.head);
  phy = iscsi = fcoe = ADAPTER_LIST{nullptr, nullptr};
}

}  // namespace

namespace {
// Callers hold the API lock. The release store lets a thread that reads the count with acquire
// ordering, without the lock, also see what was written before it.
void set_refcnt(uint32_t n) { __atomic_store_n(&tsmapi.refcnt, n, __ATOMIC_RELEASE); }
}  // namespace

// Works without initialisation; null pointers are skipped, so a caller may ask for one part only.
uint32_t OVmapiGetVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  try {
    if (major) *major = OVMAPI_MAJOR_VERSION;
    if (minor) *minor = OVMAPI_MINOR_VERSION;
    if (build) *build = OVMAPI_BUILD_VERSION;
    LogMsg(kLogInfo, "OVmapiGetVersion(): MajorVersion(%lu), MinorVersion(%lu), BuildVersion(%lu)\r\n",
           static_cast<unsigned long>(OVMAPI_MAJOR_VERSION),
           static_cast<unsigned long>(OVMAPI_MINOR_VERSION),
           static_cast<unsigned long>(OVMAPI_BUILD_VERSION));
  } catch (...) {
  }
  return 0;
}

// Fills the lists in a fixed order: physical adapters must be present before the loop looks for
// their children. Only the first step can fail the whole read.
uint32_t ReadConfigLinux() {
  uint32_t rc = CheckIscsiBoot();
  if (rc != 0) return rc;
  tsmapi.ifi_list = GetAllNetInfo();
  ifi_tsmapi_print_all();
  GetSlotNumber();
  tsmapi.iscsi_mode = FindIscsi();
  LogMsg(kLogError, "ReadConfigLinux(): iscsi_mode = 0x%x ", tsmapi.iscsi_mode);
  for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next) {
    uint32_t family = a->adapter.nic_type;
    if (family != OVMAPI_NIC_46020 && family != OVMAPI_NIC_3410 && family != OVMAPI_NIC_483XX)
      continue;
    LogMsg(kLogInfo, "service_name: %s\n", a->service_name);
    if (family == OVMAPI_NIC_483XX) GetIserChildInfo(a);
    else GetChildInfo(a);
  }
  Detect483xxStorageAdapters("ardof", 0);
  Detect483xxStorageAdapters("ardoi", 1);
  pci_completion_hooks.find_maker_pci_ids = FindTslyPciIdsFile;
  pci_completion_hooks.read_driver_gen_info = ReadDriverGenInfoLinux;
  UpdateAdapterInfo();
  // Runs last, so the children receive the parents' values as UpdateAdapterInfo left them.
  CopyParentFactsToChildren();
  return 0;
}

uint32_t InitInternalData() {
  LogMsg(kLogInfo, "Enter InitInternalData()");
  LogMsg(kLogInfo, "ovmapi version [%d.%d.%d]\n", OVMAPI_MAJOR_VERSION, OVMAPI_MINOR_VERSION,
         OVMAPI_BUILD_VERSION);
  tsmapi.handle_count = 1;
  tsmapi.phy_list = tsmapi.iscsi_list = tsmapi.fcoe_list = ADAPTER_LIST{nullptr, nullptr};
  uint32_t rc = ReadConfigLinux();
  if (rc == 0) {
    LogMsg(kLogInfo, "InitInternalData() return OVMAPI_OK");
    return 0;
  }
  // Only the adapter lists are freed here; the interface and PCI lists stay in tsmapi for
  // FreeInternalData or the next refresh to release.
  free_lists(tsmapi.phy_list, tsmapi.iscsi_list, tsmapi.fcoe_list);
  LogMsg(kLogError, "InitInternalData(): read configuration failed(%lu)",
         static_cast<unsigned long>(rc));
  return rc;
}

// Each pointer is cleared once freed, so this also suits a build that stopped halfway.
uint32_t FreeInternalData() {
  if (tsmapi.pci_list) {
    FreePciDevList(tsmapi.pci_list);
    tsmapi.pci_list = nullptr;
  }
  if (tsmapi.ifi_list) {
    FreeIfiInfo(tsmapi.ifi_list);
    tsmapi.ifi_list = nullptr;
  }
  free_lists(tsmapi.phy_list, tsmapi.iscsi_list, tsmapi.fcoe_list);
  if (tsmapi.ibft_loc) {
    LogMsg(kLogInfo, "FreeInternalData: free buffer at %p.\n", static_cast<void*>(tsmapi.ibft_loc));
    free(tsmapi.ibft_loc);
    tsmapi.ibft_loc = nullptr;
    tsmapi.ibft_len = 0;
  }
  tsmapi.handle_count = 0;
  return 0;
}

uint32_t OVmapiInitializeEx(uint32_t /*flags*/) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiInitializeEx()");
    // No thread holds a record while the library is not initialised, so
    // building the registry needs the lock only.
    ApiLockGuard lock;
    if (!lock.held()) {
      LogMsg(kLogError, "OVmapiInitializeEx() LockCreate() failed!");
      return OVMAPI_E_SEM_CREATE_FAILED;
    }
    LogMsg(kLogInfo, "OVmapiInitializeEx(): refcnt(%lu)", static_cast<unsigned long>(tsmapi.refcnt));
    // A nested call only counts: going from 1 to 2 rereads nothing, and two uninitialise calls are
    // then needed to free the data.
    if (tsmapi.refcnt != 0) {
      set_refcnt(tsmapi.refcnt + 1);
      lock.leave();
      LogMsg(kLogInfo, "OVmapiInitializeEx(): OVMAPI.had initialized already");
      return 0;
    }
    // What a failed first initialisation read is dropped before reading again.
    release_log_params();
    InitializeParams();
    InitializeLogFile();
    g_log_params_loaded = true;
    tsmapi.log_mask = OVmapiLogMask();
    tsmapi.param_count = OVmapiParamCount();
    tsmapi.param_table = OVmapiParamTable();
    uint32_t rc = InitInternalData();
    if (rc != 0) {
      // The count is still 0, so the library stays uninitialised. The parameters and log are kept
      // for now, and g_log_params_loaded makes the next attempt release them.
      FreeInternalData();
      lock.leave();
      LogMsg(kLogInfo, "OVmapiInitializeEx(): initialize failed(%lu)", static_cast<unsigned long>(rc));
      return rc;
    }
    set_refcnt(1);
    RestoreAdvNicParameters();
    lock.leave();
    LogMsg(kLogInfo, "OVmapiInitializeEx() return OVMAPI_OK");
    return 0;
  } catch (...) {
    return OVMAPI_MEMALLOC;
  }
}

// The argument is ignored, so both initialise calls behave alike.
uint32_t OVmapiInitialize() { return OVmapiInitializeEx(1); }

uint32_t OVmapiUninitialize() {
  try {
    LogMsg(kLogInfo, "Enter OVmapiUninitialize()");
    {
      // A nested uninitialise only counts down; it need not wait for the
      // calls of other threads.
      ApiLockGuard lock;
      if (!lock.held()) return 0;
      // With a count of 1 nothing is changed here; the lock is given up and taken again below with
      // the registry claimed.
      if (tsmapi.refcnt > 1) {
        set_refcnt(tsmapi.refcnt - 1);
        lock.leave();
        LogMsg(kLogInfo, "OVmapiUninitialize(): reference count is not 0");
        return 0;
      }
    }
    ApiLockGuard lock(ApiLockGuard::Registry::own);
    if (!lock.held()) return 0;
    LogMsg(kLogInfo, "OVmapiUninitialize(): refcnt(%lu)", static_cast<unsigned long>(tsmapi.refcnt));
    if (tsmapi.refcnt == 0) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiUninitialize(): OVMAPI.had already uninitialized");
      return 0;
    }
    set_refcnt(tsmapi.refcnt - 1);
    // The count is tested again because it may have moved between the two locks: if another thread
    // initialised meanwhile, it went from 1 to 2, drops back to 1 here, and the data stays.
    if (tsmapi.refcnt != 0) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiUninitialize(): reference count is not 0");
      return 0;
    }
    FreeInternalData();
    LogMsg(kLogInfo, "OVmapiUninitialize() return OVMAPI_OK");
    // Still under the lock: a first initialisation in another thread reads
    // the parameters and opens the log afresh only after this.
    UnInitializeParams();
    UnInitializeLogFile();
    // Cleared so that the next first initialisation does not release the same parameters twice.
    g_log_params_loaded = false;
    tsmapi.log_mask = 0;
    tsmapi.param_count = 0;
    tsmapi.param_table = nullptr;
    lock.leave();
  } catch (...) {
  }
  return 0;
}

uint32_t OVmapiRefreshData() {
  try {
    LogMsg(kLogInfo, "Enter OVmapiRefreshData()");
    // Claims the registry because other threads may hold records under a RegistryPin without the
    // lock.
    ApiLockGuard lock(ApiLockGuard::Registry::own);
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiRefreshData() return OVMAPI_OVMAPI_NOT_INITIALIZED");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    // The heads are copied before tsmapi is cleared, as InitInternalData resets the lists without
    // freeing them.
    ADAPTER_LIST old_phy = tsmapi.phy_list, old_iscsi = tsmapi.iscsi_list,
                 old_fcoe = tsmapi.fcoe_list;
    ifi_info* old_ifi = tsmapi.ifi_list;
    NODE_LIST* old_pci = tsmapi.pci_list;
    tsmapi.phy_list = tsmapi.iscsi_list = tsmapi.fcoe_list = ADAPTER_LIST{nullptr, nullptr};
    tsmapi.ifi_list = nullptr;
    tsmapi.pci_list = nullptr;
    free(tsmapi.ibft_loc);
    tsmapi.ibft_loc = nullptr;
    tsmapi.ibft_len = 0;

    uint32_t rc = InitInternalData();
    // Needs both sets of lists, so it must run before the old ones are freed.
    if (rc == 0) ReAssignHandle(old_phy.head, old_iscsi.head, old_fcoe.head);
    if (old_pci) FreePciDevList(old_pci);
    if (old_ifi) FreeIfiInfo(old_ifi);
    // The old lists go even when the rebuild failed; the adapter lists are then empty and the
    // reference count is unchanged.
    free_lists(old_phy, old_iscsi, old_fcoe);
    lock.leave();
    if (rc != 0) {
      LogMsg(kLogInfo, "OVmapiRefreshData(): initialize failed(%lu)", static_cast<unsigned long>(rc));
      return rc;
    }
    LogMsg(kLogInfo, "OVmapiRefreshData() return OVMAPI_OK");
    return 0;
  } catch (...) {
    return OVMAPI_MEMALLOC;
  }
}
