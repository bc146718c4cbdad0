// The engine log: LogLineno(__FILE__, __LINE__).Print(kind, ...) writes one
// line to a file under /var/log/ or to standard output, as the environment
// variable QNDL_FWUPG_DEBUG_LEVEL says at the last Initialize. Also the
// engine's console routines and its stopwatch.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/tsly_debug.h"
#include "foundation/tsly_string.h"

class QndlDebug {
 public:
  ~QndlDebug();

  // SetDebugLevel, then the file name, then the module name (null is "").
  static void Initialize(const char* logFileName, const char* moduleName);
  static void SetDebugLevel();
  // Level = the variable's signed decimal value; false (level kept) when unset.
  static bool CheckEnvVariable(const char* name);
  static void SetLogFileName(const TslyStringT<char>& name);
  static void SetModuleName(const TslyStringT<char>& name);
  static int GetDebugLevel();
  static void UnInitialize();
  static const char* GetAppPath();
  static const char* GetLogFilePath();
  static TslyStringT<char> GetLogFileName();
  // One finished line, CR LF added.
  static void WriteOutput(const TslyStringT<char>& line);

  // The log writes.
  static void VaPrint(unsigned int kind, const char* location, const char* format,
                      va_list args);
  static void VaPrint(unsigned int kind, const char* location, const wchar_t* format,
                      va_list args);

  // Accepted and discarded.
  static void VaPrint(const char* location, const char* format, va_list args);
  static void VaPrint(const char* location, const wchar_t* format, va_list args);
  static void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Print(const wchar_t* format, ...);
  static void Print(unsigned int kind, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  static void Print(unsigned int kind, const wchar_t* format, ...);

 private:
  static int mDbgLevel;
  static TslyStringT<char> mLogFileName;
  static TslyStringT<char> mModuleName;
};

class LogLineno {
 public:
  // path must outlive the object (call sites pass __FILE__).
  LogLineno(const char* path, int line);

  // "name(line)", blank-padded on the right to 25 characters.
  static std::string GetFilenameLinenoStr(const char* name, int line);

  // The engine's logging calls.
  void Print(unsigned int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Print(unsigned int kind, const wchar_t* format, ...);
  // Without a kind: nothing is written.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Print(const wchar_t* format, ...);

 private:
  const char* m_file;
  int m_line;
};

// Appends the timestamp, a blank and text to "/tmp/test.log".
void QndlOutputDebugStringA(const char* text);

// Accepted and discarded; pFwUpgLogFile is never set.
extern FILE* pFwUpgLogFile;
void FwUpgVm2LogMsg(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Console text and cursor save/restore on standard output.
void sc_print(char* text, unsigned short);
void sc_save_cursor();
void sc_restore_cursor();
void os_if_print(const char* text);
void os_if_save_cursor();
void os_if_restore_cursor();

// The same stopwatch as TslyTimer.
class QndlTimer : public TimerCore {
 public:
  // Hands its lines to LogLineno::Print without a kind: writes nothing.
  void PrintMemory(const char* label) const;
};
