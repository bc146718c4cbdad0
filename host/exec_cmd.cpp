/*
 * Runs external programs from argument vectors through the platform layer, checks single values
 * meant for such vectors and filters the text that comes back. ExecCmdStr wraps ExecCmdOutput and
 * copies its result into a fixed buffer; both turn exceptions into -1. Neither runner calls
 * IsValidCmdValue, so callers apply it while building the vector.
 */
#include "host/exec_cmd.h"

#include <cstring>

#include "foundation/mgmt_log.h"
#include "host/host_text.h"
#include "platform/platform.h"

bool IsValidCmdValue(const char* value) {
  if (!value) return false;
  // Reads at most 64 bytes; a count of 64 means that no NUL was found within the limit, and the
  // value is refused as too long.
  size_t n = strnlen(value, 64);
  if (n == 0 || n > 63 || value[0] == '-') return false;
  for (size_t i = 0; i < n; ++i) {
    char c = value[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool IsValidCmdValue(const std::string& value) {
  // Without the NUL search, a string such as "eth0", NUL, "x" would be judged by "eth0" alone.
  return value.find('\0') == std::string::npos && IsValidCmdValue(value.c_str());
}

namespace {

std::string JoinArgs(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s.push_back(' ');
    s += a;
  }
  return s;
}

}  // namespace

int ExecCmdOutput(const std::vector<std::string>& argv, std::string& output, int* exit_status,
                  bool with_stderr) {
  output.clear();
  // Set before anything can fail, so a program that never started leaves -1 here.
  if (exit_status) *exit_status = -1;
  try {
    if (argv.empty() || argv[0].empty()) {
      LogMsg(1, "ExecCmdString: popen() pipe_fp1 failed.\n");
      return -1;
    }
    platform::CommandResult r = with_stderr ? platform::current().run_command_with_stderr(argv)
                                            : platform::current().run_command(argv);
    if (!r.started) {
      LogMsg(1, "ExecCmdString: popen() pipe_fp1 failed.\n");
      return -1;
    }
    output = std::move(r.output);
    if (exit_status) *exit_status = r.exit_status;
    LogMsg(1, "ExecCmdString: pclose(), ret = %d\n", r.exit_status);
    return 0;
  } catch (...) {
    output.clear();
    return -1;
  }
}

int ExecCmdStr(const std::vector<std::string>& argv, char* buffer, uint32_t size,
               int* exit_status) {
  try {
    LogMsg(2, "ExecCmdStr: cmdStr = %s, bufSize = 0x%x\n", JoinArgs(argv).c_str(), size);
    std::string out;
    if (ExecCmdOutput(argv, out, exit_status) != 0) return -1;
    // With size 63 and 100 bytes of output, 63 are copied and the call still returns 0. A null
    // buffer receives nothing, also with 0.
    size_t cnt = std::min<size_t>(size, out.size());
    if (cnt && buffer) {
      std::memcpy(buffer, out.data(), cnt);
      LogMsg(1, "ExecCmdString: cnt = %d from fread(), resultBuf = %.*s.\n",
             static_cast<int>(cnt), static_cast<int>(cnt), buffer);
    }
    LogMsg(1, "ExecCmdString: total_cnt = %d from fread(), bufSize = 0x%x.\n",
           static_cast<int>(cnt), size);
    return 0;
  } catch (...) {
    return -1;
  }
}

namespace host {

std::string GrepLines(const std::string& text, const std::string& needle, bool ignore_case,
                      unsigned after) {
  std::vector<std::string> lines = SplitLines(text);
  std::string out;
  size_t last_printed = 0;  // one past the last line printed
  for (size_t i = 0; i < lines.size(); ++i) {
    bool hit = ignore_case ? ContainsNoCase(lines[i], needle)
                           : lines[i].find(needle) != std::string::npos;
    if (!hit) continue;
    // Overlapping ranges print each line once. With after = 2, a hit at index 3 prints 3 to 5; a
    // hit at index 4 then starts at 6 and adds only that line.
    size_t from = std::max(i, last_printed);
    size_t to = std::min(lines.size(), i + 1 + after);
    for (size_t k = from; k < to; ++k) {
      out += lines[k];
      out.push_back('\n');
    }
    last_printed = std::max(last_printed, to);
  }
  return out;
}

}  // namespace host
