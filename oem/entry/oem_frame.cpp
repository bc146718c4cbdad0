#include "oem/entry/oem_frame.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "formats/scratch_names.h"
#include "host/locks.h"
#include "host/tsmapi.h"
#include "foundation/tsly_debug.h"
#include "oem/discovery/discover_devices.h"
#include "oem/engine/engine_bridge.h"
#include "oem/entry/result_codes.h"
#include "oem/commands/interp.h"
#include "oem/filter/filter_devices.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "ovmapi.h"

namespace oem_entry {

namespace {

constexpr const char* kSyslogIdentity = "liborvn_kvfwupg.so";

void write_syslog(const std::string& line) {
  openlog(kSyslogIdentity, LOG_PID | LOG_CONS, LOG_USER);
  syslog(LOG_INFO, "%s", line.c_str());
  closelog();
}

SyslogWriter& syslog_writer() {
  static SyslogWriter writer = write_syslog;
  return writer;
}

// The frame's state (the management API reference, the interpreter, the
// device lists, the selected adapter) is process-wide: one call at a time.
pthread_mutex_t g_call_lock = PTHREAD_MUTEX_INITIALIZER;
// A call holds g_call_lock (read by the child of a fork).
std::atomic<bool> g_call_running{false};
// This process is the child of a fork made while a call was running in
// another thread; its first call leaves that call's state behind.
bool g_inherited_call = false;

// In the child of a fork the thread inside a call does not exist: the lock
// it held is made anew, and only plain flags are set here (the child may
// be on its way to exec).
void CallLockInChild() {
  pthread_mutex_init(&g_call_lock, nullptr);
  if (g_call_running) g_inherited_call = true;
  g_call_running = false;
}

struct ForkHandlersAtLoad {
  ForkHandlersAtLoad() { pthread_atfork(nullptr, nullptr, CallLockInChild); }
} g_fork_handlers;

// What the parent's running call left in this child's memory is the
// parent's: its interpreter belongs to a thread this process does not
// have (never used nor deleted here), and the adapters it holds in
// diagnostic mode are held by the parent (the child's copy of the set is no
// hold of its own: the adapter counts as held by another process).
void LeaveInheritedCall() {
  g_TclInterp = nullptr;
  ApiLockGuard lock;
  if (!lock.initialized()) return;
  for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next) {
    if (a->diag_socket != -1) close(a->diag_socket);
    a->diag_socket = -1;
    a->hMutex = -1;
  }
}

class CallLock {
 public:
  CallLock() {
    pthread_mutex_lock(&g_call_lock);
    g_call_running = true;
  }
  ~CallLock() {
    g_call_running = false;
    pthread_mutex_unlock(&g_call_lock);
  }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
};

}  // namespace

OemCall::OemCall(const FrameSpec& spec) : spec_(spec), free_buffers_(spec.free_filter_buffers) {
  // Nothing read from the files of an earlier call stands for this one.
  ResetCatalogue();
  FwupgVm2::FilterDevices::FreeFwUpgBuffers();
  // Nor what it read of an NVM: another tool may have written it since, and
  // a handle may name another adapter once the management API starts again.
  VelkHelper::InvalidateReadCache();
  if (spec_.debug_switch && GetDebugLevelEnvParam() != 0) oem_get_debug_info(kDebugLogPath);
  if (spec_.entry_line) TslyDebug::PrintToFile(kLogDebug, spec_.entry_line, spec_.name);
}

OemCall::~OemCall() { Teardown(); }

uint32_t OemCall::Start() {
  uint32_t rc = OVmapiInitializeEx(0);
  if (rc != 0) {
    TslyDebug::PrintToFile(kLogDebug, "%s(): OVmapiInitializeEx() failed - return code = %u",
                           spec_.name, rc);
    return RET_OVMAPI_INIT_FAILED;
  }
  started_ = true;
  _Tcl_Init();
  return 0;
}

bool OemCall::Discover(const char* firmware_dir, bool keep_all) {
  if (!DiscoverDevices(firmware_dir, keep_all)) return false;
  if (spec_.log_device_list) PrintNICListInLogs();
  return true;
}

// The interpreter library itself is finalised only when the library is
// unloaded: a finalised library cannot make another interpreter in this
// process (the next call would abort the host).
void OemCall::Teardown() {
  if (!started_) return;
  started_ = false;
  if (free_buffers_) FwupgVm2::FilterDevices::FreeFwUpgBuffers();
  if (g_TclInterp) {
    Tcl_DeleteInterp(g_TclInterp);
    g_TclInterp = nullptr;
  }
  OVmapiUninitialize();
}

uint32_t RunEntryPoint(const FrameSpec& spec, const std::function<uint32_t(OemCall&)>& body) {
  // A call made while another runs waits for it.
  CallLock hold;
  uint32_t result = RET_OPERATION_FAILED;
  try {
    if (g_inherited_call) {
      g_inherited_call = false;
      LeaveInheritedCall();
    }
    formats::SweepStaleScratch();
    OemCall call(spec);
    try {
      result = body(call);
    } catch (...) {
      result = RET_OPERATION_FAILED;
    }
    call.Teardown();
  } catch (...) {
    result = RET_OPERATION_FAILED;
  }
  try {
    if (spec.final_result_line)
      TslyDebug::PrintToFile(kLogDebug, "%s():  Final Return Code from this API: %d.", spec.name,
                             static_cast<int>(result));
    else
      TslyDebug::PrintToFile(kLogDebug, "%s():  Return Code: %d.", spec.name,
                             static_cast<int>(result));
    if (spec.syslog_result)
      LogSysVarlogMsg(GetKVErrorString(static_cast<int32_t>(result)),
                      static_cast<int32_t>(result));
  } catch (...) {
  }
  return result;
}

int GetDebugLevelEnvParam() {
  const char* v = getenv("DEBUG_LEVEL");
  if (!v || !*v) return 0;
  return atoi(v);
}

void _Tcl_Init() {
  TslyDebug::PrintToFile(kLogDebug, "%s(): Initializing TCL Library...", __func__);
  g_TclInterp = CreateInterp();
}

void LogSysVarlogMsg(const char* text, int32_t code) {
  SyslogWriter& writer = syslog_writer();
  if (code != -1 && code != 0 && code != 1)
    writer(
        "The operation has failed with following error code !!! The reason for failure is as "
        "follows ...");
  writer(text ? text : "");
}

void LogNoDeviceFound(const char* name, int line) {
  TslyDebug::PrintToFile(kLogDebug,
                         "%s() <%d>: Nic device discovery failed due to the any of following "
                         "reasons. ",
                         name, line);
  TslyDebug::PrintToFile(kLogDebug,
                         "%s() <%d>: 1]. No valid MBI file is found/copied at given directory. (or) "
                         "2]. No KV adapters are found on this server !!! (or) 3]. The adapters are "
                         "not up and running.",
                         name, line);
  TslyDebug::PrintToFile(kLogDebug,
                         "%s() <%d>: Please make sure that you have KV adapters on this server and "
                         "copied valid MBI file at given directory. ",
                         name, line);
}

void PrintNICListInLogs() {
  for (const Device& d : AllDevices) d.PrintAdapterInfoInLogs();
}

}  // namespace oem_entry

void Device::PrintAdapterInfoInLogs() const {
  TslyDebug::PrintToFile(oem_entry::kLogInfo,
                         "%s(): OVMAPI Handle: %d, [Domain:Bus.Device.Function] : %d:%d.%d.%d \n",
                         __func__, static_cast<int>(m_handle), static_cast<int>(m_adapterInfo.domain),
                         static_cast<int>(m_adapterDetails.bus),
                         static_cast<int>(m_adapterDetails.device),
                         static_cast<int>(m_adapterDetails.function));
}

namespace oem_entry {

ScopedSyslogWriter::ScopedSyslogWriter(SyslogWriter writer) : previous_(syslog_writer()) {
  syslog_writer() = std::move(writer);
}

ScopedSyslogWriter::~ScopedSyslogWriter() { syslog_writer() = std::move(previous_); }

}  // namespace oem_entry
