// Loopback and ASF self-tests of the 1G line (KQdiagTestLoopBack and
// KQDiagTestASF of family2130.h): the frame exchange and its test frame,
// and one event location of the SMBus block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "family2130/family2130.h"

constexpr size_t kLoopbackFrameSize = 19;
// The test EtherType 'k' 'q' and the marker "quill".
constexpr uint16_t kLoopbackEtherType = 0x6B71;
constexpr uint8_t kLoopbackMarker[7] = {'k', 'q', 'q', 'u', 'i', 'l', 'l'};

// Broadcast destination, the port's permanent MAC as source, the marker.
void BuildLoopbackFrame(const uint8_t* mac, uint8_t frame[kLoopbackFrameSize]);
// The frame that was sent: its destination, source and marker.
bool IsLoopbackFrame(const uint8_t* frame, size_t length, const uint8_t* mac);
// Sends the test frame on the record's interface and waits for it: 1 when
// it came back, 0 otherwise (also for every socket failure).
int LoopbackTest(ADAPTER_INFO* record, const uint8_t* mac);
// One event location: 0, 85, 98 or 99.
uint32_t AsfTestLoc(ADAPTER_INFO* record, uint32_t location, uint32_t bit);
