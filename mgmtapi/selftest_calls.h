// The self-tests behind the exported test calls: the driver's own
// self-test (ETHTOOL_TEST) read at a per-driver result slot, the blink
// request, the PHY control-register check, and the test requests of the
// old private driver interface.
#pragma once

#include <cstdint>

#include "host/adapter.h"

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

// Old private driver interface; statuses.
uint32_t DoNicLpbkTest(ADAPTER_INFO* record, uint32_t kind, uint32_t argument);
// 0 passed, 68 failed, or the status of the request.
uint32_t TestDrvInt(ADAPTER_INFO* record);
uint32_t SetLoopback(ADAPTER_INFO* record, uint32_t mode_command, uint32_t value);
// 1 done (always, for ethtool-capable drivers), 0 not.
int SuspendDrv(ADAPTER_INFO* record);
int ResumeDrv(ADAPTER_INFO* record);
