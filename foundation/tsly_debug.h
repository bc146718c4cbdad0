// The upgrade-library log (TslyDebug::PrintToFile, on while KVFWLibLogFile
// holds a path), the timestamp routines and the stopwatch.
#pragma once

#include <sys/time.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "foundation/tsly_string.h"
#include "orvn/export.h"

// Path of the log file; empty means the log is off.
constexpr size_t kLogFilePathSize = 260;
extern char KVFWLibLogFile[kLogFilePathSize];

class TslyDebug {
 public:
  // The upgrade layer calls these around SetLogFile; nothing to do.
  static void Initialize();
  static void UnInitialize();
  // Keeps at most 259 characters; a non-empty path switches the log on.
  // The path is changed and read under the log's lock only.
  static void SetLogFile(const char* path);
  // A copy of the path, "" while the log is off.
  static std::string LogFile();
  // Appends one line: date and time, label, process id, message, CR LF.
  static void PrintToFile(unsigned int kind, const char* format, ...)
      __attribute__((format(printf, 2, 3)));

  // Accepted and discarded.
  static void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Print(const wchar_t* format, ...);
  static void Print(unsigned int kind, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  static void Print(unsigned int kind, const wchar_t* format, ...);
  static void VaPrint(const char* prefix, const char* format, va_list args);
  static void VaPrint(const char* prefix, const wchar_t* format, va_list args);
  static void VaPrint(unsigned int kind, const char* prefix, const char* format, va_list args);
  static void VaPrint(unsigned int kind, const char* prefix, const wchar_t* format,
                      va_list args);
  static void PrintForFwUpg(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void LogXmlOVmapiRequest(unsigned int kind, const char* text);
};

// A source location for the discarding prints.
class LinenoLog {
 public:
  // path must outlive the object (call sites pass __FILE__).
  LinenoLog(const char* path, int line);

  // " name (line)", blank-padded on the right to 25 characters.
  static std::string GetFilenameLinenoStr(const char* name, int line);

  // Accepted and discarded.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Print(const wchar_t* format, ...);
  void Print(unsigned int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Print(unsigned int kind, const wchar_t* format, ...);

 private:
  const char* m_file;
  int m_line;
};

namespace logdetail {
// The part of path after its last '/'; "" for null.
const char* BaseName(const char* path);
// s padded on the right with blanks to width characters.
std::string PadRight(std::string s, size_t width);
}  // namespace logdetail

// Local time as "month/day/year hh:mm:ss.mmm".
ORVN_EXPORT void FormatTime(const timeval& tv, TslyStringT<char>& out);
// FormatTime of now.
ORVN_EXPORT void GetTimeStamp(TslyStringT<char>& out);
// Appends the timestamp, a blank and text to "/tmp/test.log".
ORVN_C_EXPORT void OutputDebugStringA(const char* text);

// The stopwatch behind both timer classes. A time with 0 seconds is not set.
class TimerCore {
 public:
  timeval mStartTime;
  timeval mStopTime;
  TslyStringT<char> mstrTimeStart;
  TslyStringT<char> mstrTimeStop;
  TslyStringT<char> mstrTimeElapsed;

  TimerCore();
  void Start();
  // Only when started and not yet stopped.
  void Stop();
  const char* StartTime() const;
  const char* StopTime() const;
  // Stop (or now while running) minus start, in whole milliseconds; 0
  // before Start.
  uint64_t ElapsedTimeInMillisec() const;
  // "hh:mm:ss.mmm", or "N days hh:mm:ss.mmm" from one day on.
  const char* ElapsedTime();
  // Now in microseconds since the epoch.
  static uint64_t GetTimeStamp();
  bool IsTimeValid(const timeval& tv) const;
};

class ORVN_EXPORT TslyTimer : public TimerCore {
 public:
  TslyTimer();
  ~TslyTimer();
  void Start();
  void Stop();
  const char* StartTime() const;
  const char* StopTime() const;
  uint64_t ElapsedTimeInMillisec() const;
  const char* ElapsedTime();
  static uint64_t GetTimeStamp();
  bool IsTimeValid(const timeval& tv) const;
  // Describes the fields to the discarding print.
  void PrintMemory(const char* label) const;
};
