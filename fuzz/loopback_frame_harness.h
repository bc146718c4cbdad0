// The loopback test's reading of a received frame, as the fuzz target and
// its replay test drive it. The input is the port's MAC address (6 bytes)
// and the frame. Returns false when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "family2130/selftest/loopback_frame.h"

namespace fuzz_loopback {

inline bool run(const uint8_t* data, size_t size) {
  if (size < 6) return true;
  const uint8_t* mac = data;
  const uint8_t* frame = data + 6;
  const size_t n = size - 6;
  uint8_t sent[kLoopbackFrameSize];
  BuildLoopbackFrame(mac, sent);
  // Only the frame that was sent passes.
  if (IsLoopbackFrame(frame, n, mac) && memcmp(frame, sent, sizeof sent) != 0) return false;
  std::string lines[2];
  LoopbackFrameLines(frame, n, lines);
  return lines[0].size() <= 48 && lines[1].size() <= 48;
}

}  // namespace fuzz_loopback
