/*
 * Builds stamped log lines and appends them to files, and times intervals by the wall clock.
 * SetLogFile stores the path under cs and then sets an atomic flag; PrintToFile tests that flag
 * first, so a call costs little while the log is off, and formats and writes with cs held. The
 * LinenoLog prints build a source-location prefix and end in empty functions. The stopwatch shares
 * its clock reading and its time format with the log stamps.
 */
#include "foundation/tsly_debug.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/mgmt_log.h"
#include "foundation/sync.h"
#include "platform/platform.h"

// Starts empty, so the log is off until SetLogFile runs. A path written here directly does not
// switch it on, since PrintToFile tests g_log_on first and SetLogFile alone stores to that.
char KVFWLibLogFile[kLogFilePathSize] = {0};

namespace {

constexpr const char* kDebugStringFile = "/tmp/test.log";

// Whether KVFWLibLogFile holds a path: the one test made while the log is
// off, without the lock.
std::atomic<bool> g_log_on{false};

// Formatting buffer of PrintToFile, used only while cs is held.
char DbgBuffer[2097152];

timeval now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv;
}

// Cuts the microseconds before any subtraction, so a difference can be off by almost 1 ms:
// 1.000900 s and 1.001100 s give 1000 and 1001, which reads as 1 ms for 200 microseconds.
uint64_t whole_ms(const timeval& tv) {
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

}  // namespace

namespace logdetail {

// The result points into path and lives no longer than it does; a path ending in '/' gives "".
const char* BaseName(const char* path) {
  if (!path) return "";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Text already at or over width comes back uncut.
std::string PadRight(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace logdetail

// --- TslyDebug ---

void TslyDebug::Initialize() {}
void TslyDebug::UnInitialize() {}

// The path is changed and read only under cs: a call that logs while
// another thread sets a path sees either path whole, never a mix of both.
void TslyDebug::SetLogFile(const char* path) {
  // Null acts as the empty path and switches the log off.
  if (!path) path = "";
  SyncHold hold(cs);
  // strncpy writes no terminator when the path has 259 characters or more, so the last byte is set
  // separately.
  strncpy(KVFWLibLogFile, path, sizeof KVFWLibLogFile - 1);
  KVFWLibLogFile[sizeof KVFWLibLogFile - 1] = '\0';
  // Stored before the lock is released, so the next holder of cs finds flag and path in agreement.
  g_log_on.store(KVFWLibLogFile[0] != '\0', std::memory_order_release);
}

std::string TslyDebug::LogFile() {
  if (!g_log_on.load(std::memory_order_acquire)) return std::string();
  SyncHold hold(cs);
  return std::string(KVFWLibLogFile, strnlen(KVFWLibLogFile, sizeof KVFWLibLogFile));
}

void TslyDebug::PrintToFile(unsigned int kind, const char* format, ...) {
  if (!g_log_on.load(std::memory_order_acquire)) return;
  const char* label = OVmapiLogLabel(kind);
  try {
    // Declared inside the try block, so an exception releases the lock before the handler runs.
    SyncHold hold(cs);
    // Another thread may have cleared the path between the flag test and the lock.
    if (KVFWLibLogFile[0] == '\0') return;
    DbgBuffer[0] = '\0';
    if (format) {
      va_list args;
      va_start(args, format);
      int n = vsnprintf(DbgBuffer, sizeof DbgBuffer, format, args);
      va_end(args);
      if (n < 0) DbgBuffer[0] = '\0';
    }
    TslyStringT<char> composed;
    // The process id is read for each line, so a forked child logs under its own.
    composed.Format("%s %lu %s\r\n", label, static_cast<unsigned long>(getpid()), DbgBuffer);
    TslyStringT<char> stamp;
    GetTimeStamp(stamp);
    // The log is on a path the caller chose: appended to, never followed
    // through a link, a regular file only. One write keeps the line whole.
    std::string line = stamp.str() + " " + composed.str();
    platform::current().write_file(KVFWLibLogFile, line, platform::WriteMode::append_log);
  } catch (...) {
    // The line is lost; the caller goes on.
  }
}

void TslyDebug::Print(const char*, ...) {}
void TslyDebug::Print(const wchar_t*, ...) {}
void TslyDebug::Print(unsigned int, const char*, ...) {}
void TslyDebug::Print(unsigned int, const wchar_t*, ...) {}
void TslyDebug::VaPrint(const char*, const char*, va_list) {}
void TslyDebug::VaPrint(const char*, const wchar_t*, va_list) {}
void TslyDebug::VaPrint(unsigned int, const char*, const char*, va_list) {}
void TslyDebug::VaPrint(unsigned int, const char*, const wchar_t*, va_list) {}
void TslyDebug::PrintForFwUpg(const char*, ...) {}
void TslyDebug::LogXmlOVmapiRequest(unsigned int, const char*) {}

// --- LinenoLog ---

LinenoLog::LinenoLog(const char* path, int line) : m_file(logdetail::BaseName(path)), m_line(line) {}

// Example: "a.cpp" and 12 give " a.cpp (12)", 11 characters, then 14 blanks.
std::string LinenoLog::GetFilenameLinenoStr(const char* name, int line) {
  TslyStringT<char> s;
  s.Format(" %s (%d)", name ? name : "", line);
  return logdetail::PadRight(s.str(), 25);
}

void LinenoLog::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The temporary prefix string lives until the end of this statement, so its pointer stays valid
  // throughout the call.
  TslyDebug::VaPrint(GetFilenameLinenoStr(m_file, m_line).c_str(), format, args);
  va_end(args);
}

void LinenoLog::Print(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  TslyDebug::VaPrint(GetFilenameLinenoStr(m_file, m_line).c_str(), format, args);
  va_end(args);
}

void LinenoLog::Print(unsigned int kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TslyDebug::VaPrint(kind, GetFilenameLinenoStr(m_file, m_line).c_str(), format, args);
  va_end(args);
}

void LinenoLog::Print(unsigned int kind, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  TslyDebug::VaPrint(kind, GetFilenameLinenoStr(m_file, m_line).c_str(), format, args);
  va_end(args);
}

// --- timestamps ---

void FormatTime(const timeval& tv, TslyStringT<char>& out) {
  time_t sec = tv.tv_sec;
  struct tm t;
  // localtime_r fills the caller's struct, so threads share no buffer. It fails when the year does
  // not fit, and the text is then empty.
  if (!localtime_r(&sec, &t)) {
    out = "";
    return;
  }
  // tm_mon counts from 0 and tm_year from 1900. Month and day are not padded, and microseconds are
  // cut: 7999 becomes 007, as in "3/7/2024 09:05:02.007".
  out.Format("%d/%d/%d %02d:%02d:%02d.%03d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
             t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

void GetTimeStamp(TslyStringT<char>& out) { FormatTime(now(), out); }

// Independent of SetLogFile: it writes even while the log is off, and adds no line end to text.
void OutputDebugStringA(const char* text) {
  if (!text) return;
  try {
    TslyStringT<char> stamp;
    GetTimeStamp(stamp);
    platform::current().write_file(kDebugStringFile, stamp.str() + " " + text,
                                   platform::WriteMode::append_log);
  } catch (...) {
  }
}

// --- stopwatch ---

TimerCore::TimerCore() : mStartTime{}, mStopTime{} {}

// Clearing the stop time lets a used stopwatch run again. The old stop text stays in mstrTimeStop,
// but StopTime hides it until the next Stop.
void TimerCore::Start() {
  mStopTime = timeval{};
  mStartTime = now();
  FormatTime(mStartTime, mstrTimeStart);
}

void TimerCore::Stop() {
  // A second Stop keeps the first stop time.
  if (!IsTimeValid(mStartTime) || IsTimeValid(mStopTime)) return;
  mStopTime = now();
  FormatTime(mStopTime, mstrTimeStop);
}

// The pointer refers to the member string, so a later Start can invalidate it.
const char* TimerCore::StartTime() const {
  return IsTimeValid(mStartTime) ? mstrTimeStart.c_str() : "";
}

const char* TimerCore::StopTime() const {
  return IsTimeValid(mStopTime) ? mstrTimeStop.c_str() : "";
}

uint64_t TimerCore::ElapsedTimeInMillisec() const {
  if (!IsTimeValid(mStartTime)) return 0;
  uint64_t end = whole_ms(IsTimeValid(mStopTime) ? mStopTime : now());
  uint64_t start = whole_ms(mStartTime);
  // A clock set back reads as no time passed, not as centuries.
  return end > start ? end - start : 0;
}

// Example: 90061001 ms is one day plus 3661001 ms, giving "1 days 01:01:01.001". The text is kept
// in mstrTimeElapsed, so the next call can invalidate the returned pointer.
const char* TimerCore::ElapsedTime() {
  uint64_t ms = ElapsedTimeInMillisec();
  const uint64_t day = 86400000u;
  uint64_t rest = ms % day;
  int h = static_cast<int>(rest / 3600000u);
  int m = static_cast<int>(rest / 60000u % 60u);
  int s = static_cast<int>(rest / 1000u % 60u);
  int milli = static_cast<int>(rest % 1000u);
  if (ms < day)
    mstrTimeElapsed.Format("%02d:%02d:%02d.%03d", h, m, s, milli);
  else
    mstrTimeElapsed.Format("%llu days %02d:%02d:%02d.%03d",
                           static_cast<unsigned long long>(ms / day), h, m, s, milli);
  return mstrTimeElapsed.c_str();
}

uint64_t TimerCore::GetTimeStamp() {
  timeval tv = now();
  return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

bool TimerCore::IsTimeValid(const timeval& tv) const { return tv.tv_sec != 0; }

// --- TslyTimer: the exported names of the stopwatch ---

TslyTimer::TslyTimer() = default;
TslyTimer::~TslyTimer() = default;
// The TimerCore:: qualifier is needed in these forwarders: a plain Start() would name this same
// method and recurse without end.
void TslyTimer::Start() { TimerCore::Start(); }
void TslyTimer::Stop() { TimerCore::Stop(); }
const char* TslyTimer::StartTime() const { return TimerCore::StartTime(); }
const char* TslyTimer::StopTime() const { return TimerCore::StopTime(); }
uint64_t TslyTimer::ElapsedTimeInMillisec() const { return TimerCore::ElapsedTimeInMillisec(); }
const char* TslyTimer::ElapsedTime() { return TimerCore::ElapsedTime(); }
uint64_t TslyTimer::GetTimeStamp() { return TimerCore::GetTimeStamp(); }
bool TslyTimer::IsTimeValid(const timeval& tv) const { return TimerCore::IsTimeValid(tv); }

// Passes the stored texts as they are, so after a restart the stop text can belong to the previous
// run.
void TslyTimer::PrintMemory(const char* label) const {
  TslyDebug::Print(4, "%s TslyTimer start %ld.%06ld stop %ld.%06ld [%s] [%s] [%s]",
                   label ? label : "", static_cast<long>(mStartTime.tv_sec),
                   static_cast<long>(mStartTime.tv_usec), static_cast<long>(mStopTime.tv_sec),
                   static_cast<long>(mStopTime.tv_usec), mstrTimeStart.c_str(),
                   mstrTimeStop.c_str(), mstrTimeElapsed.c_str());
}
