// Loopback and ASF self-tests of the 1G line (KQdiagTestLoopBack and
// KQDiagTestASF of family2130.h): the frame exchange and its test frame,
// and one event location of the SMBus block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "family2130/family2130.h"
#include "family2130/selftest/loopback_frame.h"

// Sends the test frame on the record's interface and waits for it: 1 when
// it came back, 0 otherwise (also for every socket failure).
int LoopbackTest(ADAPTER_INFO* record, const uint8_t* mac);
// One event location: 0, 85, 98 or 99.
uint32_t AsfTestLoc(ADAPTER_INFO* record, uint32_t location, uint32_t bit);
