// The frame every entry point that reaches adapters runs: the debug-log
// switch and the entry line, the management API initialised for the call,
// an interpreter with the command table, discovery, then the teardown in a
// fixed order, the result line and (where the entry point asks for it) the
// system-log lines. The management API is left as the caller had it on
// every path after a successful start.
//
// An entry point uses it like this:
//
//   uint32_t oem_something(const char* dir) {
//     return oem_entry::RunEntryPoint(kSomethingFrame, [&](oem_entry::OemCall& call) {
//       if (!IsDir(dir)) return 108u;             // before Start: API untouched
//       if (uint32_t rc = call.Start()) return rc; // 101, nothing to undo
//       if (!call.Discover(dir, true)) return 102u;
//       ... the work on Devices / AllDevices ...
//       return 0u;
//     });
//   }
//
// RunEntryPoint runs one call at a time (a second thread's call waits),
// first sweeps the scratch of dead runs, tears down whatever Start set up,
// logs the result and writes the system-log lines; an exception from the
// body is caught there and reported as 7.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <string>

#include "oem/log_levels.h"

namespace oem_entry {

struct FrameSpec {
  const char* name;           // the entry point, for the log lines
  const char* entry_line;     // format of the entry line (%s: the name); null: none
  bool debug_switch;          // DEBUG_LEVEL may turn the log on
  bool free_filter_buffers;   // the teardown frees the image filter's buffers
  bool syslog_result;         // the result's text goes to the system log
  bool final_result_line;     // "Final Return Code from this API" form of the result line
  bool log_device_list;       // log the discovered functions
};

// The state of one entry-point call.
class OemCall {
 public:
  explicit OemCall(const FrameSpec& spec);
  ~OemCall();
  OemCall(const OemCall&) = delete;
  OemCall& operator=(const OemCall&) = delete;

  // Initialises the management API and creates the interpreter: 0, or 101
  // (logged) with nothing to undo.
  uint32_t Start();
  // DiscoverDevices with the frame's logging; false means 102.
  bool Discover(const char* firmware_dir, bool keep_all);
  // Teardown now (idempotent); the result line and syslog come from
  // RunEntryPoint.
  void Teardown();
  // Whether the teardown frees the image filter's buffers (some failure
  // returns of the flash road skip it).
  void set_free_filter_buffers(bool on) { free_buffers_ = on; }
  bool started() const { return started_; }
  const FrameSpec& spec() const { return spec_; }

 private:
  const FrameSpec& spec_;
  bool started_ = false;
  bool free_buffers_;
};

// Runs body inside the frame and returns its result.
uint32_t RunEntryPoint(const FrameSpec& spec, const std::function<uint32_t(OemCall&)>& body);

// DEBUG_LEVEL: 0 when unset or empty, else its decimal value.
int GetDebugLevelEnvParam();
// Tells the interpreter library its name once and makes g_TclInterp.
void _Tcl_Init();
// The system-log lines of a result: the failure preamble unless code is
// -1, 0 or 1, then text, as plain text.
void LogSysVarlogMsg(const char* text, int32_t code);
// The three lines that explain an empty device list.
void LogNoDeviceFound(const char* name, int line);
// One log line per function of AllDevices.
void PrintNICListInLogs();

// Where the system-log lines go: openlog/syslog/closelog unless a test put
// a recorder in place. Each call receives one line at LOG_INFO|LOG_USER.
using SyslogWriter = std::function<void(const std::string& line)>;
class ScopedSyslogWriter {
 public:
  explicit ScopedSyslogWriter(SyslogWriter writer);
  ~ScopedSyslogWriter();
  ScopedSyslogWriter(const ScopedSyslogWriter&) = delete;
  ScopedSyslogWriter& operator=(const ScopedSyslogWriter&) = delete;

 private:
  SyslogWriter previous_;
};

// The library's version text.
constexpr const char* kLibVersion = "9.14.0";
// The log the debug switch turns on.
constexpr const char* kDebugLogPath = "/tmp/KVFwUpgDbgLog.log";

}  // namespace oem_entry
