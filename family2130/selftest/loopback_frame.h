// The loopback test's frame: built, recognised among received frames, and
// shown in the log when it is another one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kLoopbackFrameSize = 19;
// The test EtherType 'k' 'q' and the marker "quill".
constexpr uint16_t kLoopbackEtherType = 0x6B71;
constexpr uint8_t kLoopbackMarker[7] = {'k', 'q', 'q', 'u', 'i', 'l', 'l'};

// Broadcast destination, the port's permanent MAC as source, the marker.
void BuildLoopbackFrame(const uint8_t* mac, uint8_t frame[kLoopbackFrameSize]);
// The frame that was sent: its destination, source and marker.
bool IsLoopbackFrame(const uint8_t* frame, size_t length, const uint8_t* mac);
// The first 32 bytes of a frame as two lines of 16 hexadecimal bytes.
void LoopbackFrameLines(const uint8_t* frame, size_t length, std::string lines[2]);
