// Diagnostic mode for the duration of one exported call: entered only when
// the caller does not already hold the adapter, and left on every path of
// the call that entered it (also when the call unwinds).
#pragma once

#include <cstdint>

#include "ovmapi.h"

class DiagScope {
 public:
  explicit DiagScope(uint32_t handle) : handle_(handle) {}
  ~DiagScope() { leave(); }
  DiagScope(const DiagScope&) = delete;
  DiagScope& operator=(const DiagScope&) = delete;

  // 0 when the caller already holds it or it was entered; else the status
  // of OVmapiInitDiag.
  uint32_t enter(uint32_t already_held) {
    if (already_held) return 0;
    uint32_t rc = OVmapiInitDiag(handle_);
    entered_ = rc == 0;
    return rc;
  }
  // Its status is of no use to the call.
  void leave() {
    if (entered_) OVmapiUnInitDiag(handle_);
    entered_ = false;
  }

 private:
  uint32_t handle_;
  bool entered_ = false;
};
