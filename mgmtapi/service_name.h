// The interface name of a registry record, as the enumeration call gives it.
#pragma once

#include <cstdint>

#include "host/adapter.h"

// The interface name of a record into buffer: 0, 5 null buffer, 3 too short.
uint32_t GetNicServiceName(ADAPTER_INFO* record, char* buffer, uint32_t length);
