// The self-tests behind the exported test calls: the driver's own
// self-test (ETHTOOL_TEST) read at a per-driver result slot, the blink
// request, the PHY control-register check, and the test requests of the
// old private driver interface.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "host/private_driver.h"

// Test kinds of PerformEthtoolTest.
enum : uint32_t {
  kTestControlRegisters = 1,
  kTestMiiRegisters = 2,
  kTestNvram = 3,
  kTestInternalMemory = 4,
  kTestInterrupt = 5,
  kTestMacLoopback = 6,
  kTestPhyLoopback = 7,
  kTestLed = 10,
};

// Self-test counts above this are taken for a broken answer.
constexpr uint32_t kMaxDriverTests = 1024;

// 1 when the test ran, 0 when it did not; *result starts at 1 and is 0 for
// a pass. duration: seconds of the LED test.
int PerformEthtoolTest(ADAPTER_INFO* record, uint32_t kind, uint32_t duration, uint64_t* result);
// 1 when the PHY's control register shows no reset in progress.
int EthtoolTestThinMIIReg(ADAPTER_INFO* record);
// Blinks the record's port for duration seconds (0: 2). 1 done, 0 not.
int EthtoolTestLED(ADAPTER_INFO* record, uint32_t duration, int socket);
