// What the NVM tool commands (CRC, directory, dump, user block, VLAN table)
// share: which family path serves the selected adapter, the engine log set-up,
// the result code through the record of the facade call in progress, and the
// driver's NVM-access answer on fourth-generation adapters.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

#define NVMTOOL_LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

namespace nvmtool {

// The engine result code of a feature the inbox driver does not serve.
constexpr int kInboxDriverCode = 147;

// A 10G line (family 46020) chip of any generation takes the family's own
// path; every other adapter the fourth-generation one.
bool is_46020_path();
// The engine log under the module name of the NVM commands.
void init_log();
// Hands an engine result code to the record's error operation.
void report(int code);
// True when the driver was asked and answered that it gives no NVM access
// (an inbox driver); a question that fails counts as access.
bool inbox_driver(Tcl_Interp* interp);
// The refusal of a command on an inbox driver: why goes to the engine log,
// the result is cleared, result code 147; returns 1.
int refuse_inbox(Tcl_Interp* interp, const char* why);
// A line of count dashes and a line feed.
std::string dashes(size_t count);
// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The engine's text as one piece on the console (printfWrapper has a fixed
// line buffer).
void print_text(const std::string& text);

}  // namespace nvmtool
