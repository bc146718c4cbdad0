/*
 * Lays out the loopback test's frame as broadcast destination, sender address and marker, and
 * matches a received frame against the same three fields; any frame can also be turned into
 * hexadecimal text.
 */
#include "family2130/selftest/loopback_frame.h"

#include <cstdio>
#include <cstring>

void BuildLoopbackFrame(const uint8_t* mac, uint8_t frame[kLoopbackFrameSize]) {
  memset(frame, 0xFF, 6);
  memcpy(frame + 6, mac, 6);
  memcpy(frame + 12, kLoopbackMarker, sizeof kLoopbackMarker);
}

bool IsLoopbackFrame(const uint8_t* frame, size_t length, const uint8_t* mac) {
  // The comparisons below read 19 bytes, so a shorter frame must be turned away first.
  if (length < kLoopbackFrameSize) return false;
  static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The marker alone would pass a frame from elsewhere on the wire.
  return memcmp(frame, kBroadcast, 6) == 0 && memcmp(frame + 6, mac, 6) == 0 &&
         memcmp(frame + 12, kLoopbackMarker, sizeof kLoopbackMarker) == 0;
}

void LoopbackFrameLines(const uint8_t* frame, size_t length, std::string lines[2]) {
  for (size_t row = 0; row < 2; ++row) {
    lines[row].clear();
    for (size_t i = row * 16; i < row * 16 + 16 && i < length; ++i) {
      char hex[4];
      snprintf(hex, sizeof hex, "%02x ", frame[i]);
      lines[row] += hex;
    }
  }
}
