/*
 * Shared plumbing of the NVM tool commands: it picks the family path from the chip generation,
 * asks the driver about NVM access, and formats and prints text. A refusal runs through
 * refuse_inbox into report, which prefers the handler of the current facade record and falls back
 * to the engine's own.
 */
#include "tcl_diag/diag/upgrade46020/nvm_tool.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "Log/qndl_debug.h"
#include "formats/reg_dump.h"
#include "engine/engine_callback.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"

namespace nvmtool {

bool is_46020_path() {
  if (COMMON_NVM_IS_W8()) return false;
  return COMMON_NVM_IS_W5x() || COMMON_NVM_IS_W6() || COMMON_NVM_IS_W7() ||
         COMMON_NVM_IS_W7_46046();
}

void init_log() { QndlDebug::Initialize(nullptr, "ZEDIRIDA"); }

void report(int code) {
  if (gpIVm2Nvm && gpIVm2Nvm->error_handler)
    gpIVm2Nvm->error_handler(code);
  else
    internal_error_handler(static_cast<uint32_t>(code));
}

bool inbox_driver(Tcl_Interp* interp) {
  Tcl_Obj* name =
      interp ? Tcl_GetVar2Ex(interp, "::toe", "SERVICE_NAME", TCL_GLOBAL_ONLY) : nullptr;
  const std::string ifname = name ? Tcl_GetString(name) : "";
  // Starts as granted, so a refusal needs both a successful query and an explicit 0.
  int access = 1;
  if (check_nvram_access_support(ifname.c_str(), &access) != 0) return false;
  return access == 0;
}

int refuse_inbox(Tcl_Interp* interp, const char* why) {
  LogLineno(__FILE__, __LINE__).Print(4, "%s", why);
  // Cleared before report, so a result text set by the error handler is not wiped.
  Tcl_ResetResult(interp);
  report(kInboxDriverCode);
  return 1;
}

std::string dashes(size_t count) { return std::string(count, '-') + "\n"; }

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The measuring pass uses up its va_list; the copy keeps args fresh for the second vsnprintf.
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    vsnprintf(buf.data(), buf.size(), fmt, args);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

void print_text(const std::string& text) {
  // The console takes pieces of a few KB; cut at line ends.
  constexpr size_t kPiece = 4000;
  size_t at = 0;
  while (at < text.size()) {
    size_t n = text.size() - at;
    if (n > kPiece) {
      // With no line feed from at onwards, the piece is cut at 4000 bytes in mid-line.
      const size_t cut = text.rfind('\n', at + kPiece);
      n = (cut != std::string::npos && cut >= at) ? cut + 1 - at : kPiece;
    }
    printfWrapper("%s", text.substr(at, n).c_str());
    at += n;
  }
}

}  // namespace nvmtool
