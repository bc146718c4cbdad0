/*
 * Formats log lines and sends them to standard output or appends them to a file, steered by one
 * process-wide level. A LogLineno call with a kind builds its padded location and hands its
 * arguments to a QndlDebug::VaPrint, which tests level and kind, formats under mcs into a shared
 * buffer and passes the composed line to WriteOutput. Calls without a kind end in empty overloads.
 * The level has to be read before the log file name is set, because the choice of name depends on
 * it.
 */
#include "Log/qndl_debug.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "foundation/sync.h"
#include "platform/platform.h"

// Zero means off. A negative level counts as on and, being below kStdoutLevel, logs to the file.
int QndlDebug::mDbgLevel = 0;
TslyStringT<char> QndlDebug::mLogFileName;
TslyStringT<char> QndlDebug::mModuleName;

FILE* pFwUpgLogFile = nullptr;

namespace {

constexpr const char* kDefaultLogFile = "Qnfwliblin.log";
constexpr const char* kLogFolder = "/var/log/";
// The lowest level that goes to standard output: 255 still writes to the file, 256 does not.
constexpr int kStdoutLevel = 256;
constexpr size_t kPathBuffer = 260;
constexpr size_t kMaxFileName = 259;

// Formatting buffer of VaPrint, used only while mcs is held.
union {
  // Both views share the same 2 MiB, since one call uses only one of them. With a 4-byte wchar_t,
  // wide holds 524288 characters.
  char narrow[2097152];
  wchar_t wide[2097152 / sizeof(wchar_t)];
} DebugBuffer;

// Null when the kind has none of the four kind bits: not written.
const char* engine_label(unsigned int kind) {
  // The first matching bit wins, so kind 0x05 is labelled INFO although the ERROR bit is set too.
  // Kind 0x08 alone gives null, and the caller drops the line.
  if (kind & 0x01) return "INFO  ";
  if (kind & 0x02) return "WARN  ";
  if (kind & 0x04) return "ERROR ";
  if (kind & 0x10) return "DIAG_ERROR";
  return nullptr;
}

// Wide text in the multibyte form of the current locale; a character the
// locale cannot show becomes '?' rather than losing the whole line.
std::string narrow_text(const wchar_t* text) {
  std::string out;
  mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (; *text; ++text) {
    size_t n = wcrtomb(buf, *text, &state);
    if (n == static_cast<size_t>(-1)) {
      out.push_back('?');
      // A failed wcrtomb leaves the conversion state unspecified, so the next character starts
      // from a fresh one.
      state = mbstate_t{};
    } else {
      out.append(buf, n);
    }
  }
  return out;
}

}  // namespace

// --- QndlDebug ---

QndlDebug::~QndlDebug() { UnInitialize(); }

void QndlDebug::Initialize(const char* logFileName, const char* moduleName) {
  // Must come first: SetLogFileName picks the name by the level and stores nothing while it is 0.
  SetDebugLevel();
  SetLogFileName(logFileName ? logFileName : "");
  SetModuleName(moduleName ? moduleName : "");
}

void QndlDebug::SetDebugLevel() { CheckEnvVariable("QNDL_FWUPG_DEBUG_LEVEL"); }

bool QndlDebug::CheckEnvVariable(const char* name) {
  const char* value = name ? getenv(name) : nullptr;
  if (!value) return false;
  // Text without a leading number yields 0, which turns logging off.
  long level = strtol(value, nullptr, 10);
  // Clamped before narrowing: with a 64-bit long, 4294967296 would otherwise be cut to 0 and
  // switch logging off instead of selecting standard output.
  if (level > INT_MAX) level = INT_MAX;
  if (level < INT_MIN) level = INT_MIN;
  mDbgLevel = static_cast<int>(level);
  return true;
}

void QndlDebug::SetLogFileName(const TslyStringT<char>& name) {
  if (mDbgLevel == 0) return;
  // WriteOutput goes by the level, not by this name.
  if (mDbgLevel >= kStdoutLevel)
    mLogFileName = "stdout";
  else if (!name.IsEmpty() && name.GetLength() <= kMaxFileName)
    mLogFileName = name;
  else
    mLogFileName = kDefaultLogFile;
}

void QndlDebug::SetModuleName(const TslyStringT<char>& name) {
  mModuleName = name.IsEmpty() ? TslyStringT<char>("DUP") : name;
}

int QndlDebug::GetDebugLevel() { return mDbgLevel; }

// Resets only the level; the file and module names stay. The destructor calls this too, so
// destroying any QndlDebug object turns logging off for the whole process.
void QndlDebug::UnInitialize() { mDbgLevel = 0; }

const char* QndlDebug::GetAppPath() { return kLogFolder; }
const char* QndlDebug::GetLogFilePath() { return kLogFolder; }

TslyStringT<char> QndlDebug::GetLogFileName() {
  // Covers the case where SetLogFileName returned early at level 0 and no name was ever stored.
  return mLogFileName.IsEmpty() ? TslyStringT<char>(kDefaultLogFile) : mLogFileName;
}

void QndlDebug::WriteOutput(const TslyStringT<char>& line) {
  if (mDbgLevel >= kStdoutLevel) {
    fprintf(stdout, "%s\r\n", line.c_str());
    fflush(stdout);
    return;
  }
  char path[kPathBuffer];
  // The folder already ends in a slash, so the default gives "/var/log//Qnfwliblin.log"; the
  // doubled slash names the same file.
  snprintf(path, sizeof path, "%s/%s", GetLogFilePath(), GetLogFileName().c_str());
  // Appended to, never through a link, a regular file only; one write per line.
  platform::current().write_file(path, line.str() + "\r\n", platform::WriteMode::append_log);
}

void QndlDebug::VaPrint(unsigned int kind, const char* location, const char* format,
                        va_list args) {
  if (mDbgLevel == 0 || !format || !*format) return;
  const char* label = engine_label(kind);
  if (!label) return;
  try {
    // Held until WriteOutput is done, as the composed line is built from the shared buffer.
    SyncHold hold(mcs);
    TslyStringT<char> stamp;
    GetTimeStamp(stamp);
    // A message longer than the buffer is cut and still terminated. A negative result is a
    // formatting error: the message becomes empty, but the line with its prefix is written.
    int n = vsnprintf(DebugBuffer.narrow, sizeof DebugBuffer.narrow, format, args);
    if (n < 0) DebugBuffer.narrow[0] = '\0';
    TslyStringT<char> composed;
    composed.Format("%s %s %s %lu %s: %s", mModuleName.c_str(), stamp.c_str(), label,
                    static_cast<unsigned long>(getpid()), location ? location : "",
                    DebugBuffer.narrow);
    WriteOutput(composed);
  } catch (...) {
    // The line is lost; the engine goes on.
  }
}

void QndlDebug::VaPrint(unsigned int kind, const char* location, const wchar_t* format,
                        va_list args) {
  if (mDbgLevel == 0 || !format || !*format) return;
  const char* label = engine_label(kind);
  if (!label) return;
  try {
    SyncHold hold(mcs);
    const size_t size = sizeof DebugBuffer.wide / sizeof DebugBuffer.wide[0];
    // Starts empty, so that a call failing before it stores anything does not show text left by an
    // earlier message.
    DebugBuffer.wide[0] = L'\0';
    // A message too long for the buffer is kept cut at its end.
    vswprintf(DebugBuffer.wide, size, format, args);
    // vswprintf treats overflow as failure and need not leave a terminator, which narrow_text
    // relies on to stop.
    DebugBuffer.wide[size - 1] = L'\0';
    TslyStringT<char> composed;
    // Unlike the narrow form, this line has a fixed prefix and carries neither module name nor
    // timestamp.
    composed.Format("CIM Provider %s %lu%s: %s", label, static_cast<unsigned long>(getpid()),
                    location ? location : "", narrow_text(DebugBuffer.wide).c_str());
    // A second copy, which the narrow overload does not make.
    QndlOutputDebugStringA(composed.c_str());
    WriteOutput(composed);
  } catch (...) {
  }
}

void QndlDebug::VaPrint(const char*, const char*, va_list) {}
void QndlDebug::VaPrint(const char*, const wchar_t*, va_list) {}
void QndlDebug::Print(const char*, ...) {}
void QndlDebug::Print(const wchar_t*, ...) {}
void QndlDebug::Print(unsigned int, const char*, ...) {}
void QndlDebug::Print(unsigned int, const wchar_t*, ...) {}

// --- LogLineno ---

LogLineno::LogLineno(const char* path, int line) : m_file(logdetail::BaseName(path)), m_line(line) {}

std::string LogLineno::GetFilenameLinenoStr(const char* name, int line) {
  TslyStringT<char> s;
  // For example, "main.cpp" and 42 give "main.cpp(42)", 12 characters, which PadRight extends with
  // 13 blanks.
  s.Format("%s(%d)", name ? name : "", line);
  return logdetail::PadRight(s.str(), 25);
}

void LogLineno::Print(unsigned int kind, const char* format, ...) {
  if (QndlDebug::GetDebugLevel() == 0) return;  // spares building the location
  va_list args;
  va_start(args, format);
  // The temporary string lives until the end of this full expression, so its c_str() stays valid
  // throughout the call.
  QndlDebug::VaPrint(kind, GetFilenameLinenoStr(m_file, m_line).c_str(), format, args);
  va_end(args);
}

void LogLineno::Print(unsigned int kind, const wchar_t* format, ...) {
  if (QndlDebug::GetDebugLevel() == 0) return;
  va_list args;
  va_start(args, format);
  QndlDebug::VaPrint(kind, GetFilenameLinenoStr(m_file, m_line).c_str(), format, args);
  va_end(args);
}

void LogLineno::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Without a kind, overload resolution picks the VaPrint that discards its arguments.
  QndlDebug::VaPrint(GetFilenameLinenoStr(m_file, m_line).c_str(), format, args);
  va_end(args);
}

void LogLineno::Print(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  QndlDebug::VaPrint(GetFilenameLinenoStr(m_file, m_line).c_str(), format, args);
  va_end(args);
}

// --- other output routines ---

void QndlOutputDebugStringA(const char* text) { OutputDebugStringA(text); }

void FwUpgVm2LogMsg(FILE*, const char*, ...) {}

void os_if_print(const char* text) {
  if (!text) return;
  fputs(text, stdout);
  // Text without a newline could otherwise stay in the stdio buffer.
  fflush(stdout);
}

void os_if_save_cursor() {
  fputs("\x1b[s", stdout);
  fflush(stdout);
}

void os_if_restore_cursor() {
  // Returns to the position stored by the last os_if_save_cursor, so that call has to come first.
  fputs("\x1b[u", stdout);
  fflush(stdout);
}

void sc_print(char* text, unsigned short) { os_if_print(text); }
void sc_save_cursor() { os_if_save_cursor(); }
void sc_restore_cursor() { os_if_restore_cursor(); }

// --- QndlTimer ---

void QndlTimer::PrintMemory(const char* label) const {
  LogLineno(__FILE__, __LINE__)
      .Print("%s QndlTimer start %ld.%06ld stop %ld.%06ld [%s] [%s] [%s]", label ? label : "",
             static_cast<long>(mStartTime.tv_sec), static_cast<long>(mStartTime.tv_usec),
             static_cast<long>(mStopTime.tv_sec), static_cast<long>(mStopTime.tv_usec),
             mstrTimeStart.c_str(), mstrTimeStop.c_str(), mstrTimeElapsed.c_str());
}
