#include "foundation/mgmt_log.h"

#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr const char* kLogPath = "/var/tmp/ovmapilnx.log";
constexpr const char* kParamFileName = ".tsmapi.conf";
constexpr const char* kSystemParamFile = "/etc/tsmapi.conf";
constexpr size_t kMessageBuffer = 8192;
constexpr size_t kPathBuffer = 260;
constexpr size_t kLineBuffer = 1040;

// The log's part of the management API's state record.
struct MgmtLogState {
  // Read by every thread's log line, changed at (un)initialisation.
  std::atomic<uint32_t> log_mask{0};
  uint32_t param_count = 0;
  OVmapiParamPair* param_table = nullptr;  // null when there is no table
  std::vector<char> block;                 // every name and value, NUL after each
  std::vector<OVmapiParamPair> pairs;
};

MgmtLogState g_log;

std::string format_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format_line(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&out[0], out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// An entry of the parameter file, or false when the line is none. The line
// is what one fgets of the line buffer would hold.
bool parse_entry(const char* line, std::string& name, std::string& value) {
  if (line[0] == '#' || line[0] == '=') return false;
  const char* rest = line + strspn(line, " \t\n");
  size_t len = strlen(rest);
  if (len < 4) return false;  // empty, or too short counted with its newline
  if (rest[len - 1] == '\n') --len;
  const char* eq = static_cast<const char*>(memchr(rest, '=', len));
  if (!eq || eq + 1 == rest + len) return false;
  name.assign(rest, static_cast<size_t>(eq - rest));
  value.assign(eq + 1, static_cast<size_t>(rest + len - (eq + 1)));
  return true;
}

// Splits the file as reading it with fgets into the line buffer would:
// pieces end after a newline or when the buffer is full, and a NUL byte
// ends the text of its piece.
void parse_params(const std::string& content) {
  std::vector<std::pair<std::string, std::string>> entries;
  size_t block_size = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t max = kLineBuffer - 1;
    size_t nl = content.find('\n', pos);
    size_t end = (nl == std::string::npos) ? content.size() : nl + 1;
    if (end - pos > max) end = pos + max;
    std::string piece(content.data() + pos, strnlen(content.data() + pos, end - pos));
    pos = end;
    std::string name, value;
    if (!parse_entry(piece.c_str(), name, value)) continue;
    block_size += name.size() + value.size() + 2;
    entries.emplace_back(std::move(name), std::move(value));
  }
  if (entries.empty()) return;

  std::vector<char> block(block_size, '\0');
  std::vector<OVmapiParamPair> pairs(entries.size());
  size_t at = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    pairs[i].name = &block[at];
    memcpy(&block[at], entries[i].first.data(), entries[i].first.size());
    at += entries[i].first.size() + 1;
    pairs[i].value = &block[at];
    memcpy(&block[at], entries[i].second.data(), entries[i].second.size());
    at += entries[i].second.size() + 1;
  }
  // Moving a vector keeps its storage, so the pointers stay valid.
  g_log.block = std::move(block);
  g_log.pairs = std::move(pairs);
  g_log.param_table = g_log.pairs.data();
  g_log.param_count = static_cast<uint32_t>(g_log.pairs.size());
}

void drop_params() {
  g_log.param_count = 0;
  g_log.param_table = nullptr;
  std::vector<char>().swap(g_log.block);
  std::vector<OVmapiParamPair>().swap(g_log.pairs);
}

}  // namespace

const char* OVmapiLogLabel(uint32_t kind) {
  if (kind & OVMAPI_LOG_INFO) return "INFORMATION";
  if (kind & OVMAPI_LOG_WARNING) return "WARNING    ";
  if (kind & OVMAPI_LOG_DEBUG) return "DEBUG      ";
  if (kind & OVMAPI_LOG_DIAG_ERROR) return "DIAG_ERROR ";
  return "";
}

void LogMsg(uint32_t kind, const char* format, ...) {
  if ((kind & g_log.log_mask) == 0 || !format || !*format) return;
  try {
    const char* label = OVmapiLogLabel(kind);
    char message[kMessageBuffer];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) message[0] = '\0';

    int pid = static_cast<int>(getpid());
    bool to_syslog = (g_log.log_mask & OVMAPI_LOG_SYSLOG) != 0;
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) == 0) {
      unsigned long sec = static_cast<unsigned long>(tv.tv_sec);
      unsigned long usec = static_cast<unsigned long>(tv.tv_usec);
      if (to_syslog)
        syslog(LOG_INFO, "%s %08lX:%08lX %s\n", label, sec, usec, message);
      else
        fprintf(stderr, "TSMAPI[%d]: %s %08lX:%08lX %s\n", pid, label, sec, usec, message);
      // One append per line keeps lines of several processes whole.
      platform::current().write_file(
          kLogPath, format_line("OVMAPI[%d]: %s %08lX:%08lX %s\n", pid, label, sec, usec, message),
          platform::WriteMode::append_log);
    } else if (to_syslog) {
      syslog(LOG_INFO, "TSMAPI[%d]: %s %s\n", pid, label, message);
    } else {
      fprintf(stderr, "TSMAPI[%d]: %s %s\n", pid, label, message);
    }
  } catch (...) {
    // A log line that cannot be written is lost; the caller goes on.
  }
}

const char* GetOVmapiParameter(const char* name) {
  if (!name) return nullptr;
  return getenv(name);
}

void InitializeLogFile() {
  const char* level = GetOVmapiParameter("DebugLevel");
  if (!level) return;
  g_log.log_mask = static_cast<uint32_t>(strtoul(level, nullptr, 0));
  if (g_log.log_mask != 0 && (g_log.log_mask & OVMAPI_LOG_SYSLOG) != 0)
    openlog("TSMAPI", LOG_PID | LOG_CONS, LOG_USER);
}

void UnInitializeLogFile() {
  if (g_log.log_mask & OVMAPI_LOG_SYSLOG) closelog();
  g_log.log_mask = 0;
}

namespace {

// A parameter file is read only when no one but this user or root can have
// written it: HOME may name another user's folder.
int read_param_file(const char* path, std::string& content) {
  platform::FileInfo info;
  int rc = platform::current().stat(path, info, false);
  if (rc != 0) return rc;
  if (!platform::trusted_probe(info, geteuid())) return EPERM;
  return platform::current().read_file(path, content);
}

}  // namespace

void InitializeParams() {
  try {
    drop_params();
    std::string content;
    int rc = -1;
    const char* home = getenv("HOME");
    if (home) {
      char path[kPathBuffer];
      int n = snprintf(path, sizeof path, "%s/%s", home, kParamFileName);
      if (n > 0 && static_cast<size_t>(n) < sizeof path)
        rc = read_param_file(path, content);
    }
    if (rc != 0) {
      content.clear();
      rc = read_param_file(kSystemParamFile, content);
    }
    if (rc != 0) return;
    parse_params(content);
  } catch (...) {
    // Out of memory: keep no table.
    drop_params();
  }
}

void UnInitializeParams() { drop_params(); }

uint32_t OVmapiLogMask() { return g_log.log_mask; }
uint32_t OVmapiParamCount() { return g_log.param_count; }
const OVmapiParamPair* OVmapiParamTable() { return g_log.param_table; }
