// The old private driver interface of the 1G line (SIOCDEVPRIVATE + 7): the
// driver's loopback and interrupt tests and its suspend and resume.
#pragma once

#include <cstdint>

#include "host/adapter.h"

// Old private driver interface; statuses.
uint32_t DoNicLpbkTest(ADAPTER_INFO* record, uint32_t kind, uint32_t argument);
// 0 passed, 68 failed, or the status of the request.
uint32_t TestDrvInt(ADAPTER_INFO* record);
uint32_t SetLoopback(ADAPTER_INFO* record, uint32_t mode_command, uint32_t value);
// 1 done (always, for ethtool-capable drivers), 0 not.
int SuspendDrv(ADAPTER_INFO* record);
int ResumeDrv(ADAPTER_INFO* record);
