// The one runner of external commands and the one check for every outside
// value placed into a command's arguments. Commands are argument vectors run
// without a shell; output is filtered in code by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 1 to 63 characters, each an ASCII letter, digit, '.', '_', '-' or ':', and
// not beginning with '-' (so that the value cannot pass for an option).
bool IsValidCmdValue(const char* value);
bool IsValidCmdValue(const std::string& value);

// Runs argv[0] with its arguments and collects its standard output. 0 when
// the program ran and was reaped (whatever its exit status), -1 when it could
// not be started. exit_status, when given, receives the program's exit code
// (-1 when it did not exit normally).
// with_stderr joins the program's standard error to the output.
int ExecCmdOutput(const std::vector<std::string>& argv, std::string& output,
                  int* exit_status = nullptr, bool with_stderr = false);

// As ExecCmdOutput, into a caller buffer: at most size bytes, not
// terminated (callers pass a zero-filled buffer and one less than its size).
// Output beyond size is drained and dropped.
int ExecCmdStr(const std::vector<std::string>& argv, char* buffer, uint32_t size,
               int* exit_status = nullptr);

namespace host {

// What "grep [-i] -A after needle" selects: each line containing needle and
// the after lines following it, in order, each ending in '\n'.
std::string GrepLines(const std::string& text, const std::string& needle, bool ignore_case,
                      unsigned after = 0);

}  // namespace host
