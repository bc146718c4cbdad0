// Link facts of one record and the IP facts of the registry.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "orvn/export.h"

// Link facts of one live record: 0, 20 interface not loaded, 125 MII read
// failed, or a family back-end's status (39 when the lock cannot be had).
// Takes the API lock for the driver refresh, so it must be called without
// it; the answer is built from a copy of the record taken under the lock
// right after the refresh, and what the later steps learn goes back into
// the registry.
ORVN_C_EXPORT uint32_t RetrieveLinkStatus(ADAPTER_INFO* record, OV_LINK_STATUS* link,
                                          uint32_t with_ip);
// Refreshes the IP facts of the records of families 2, 4 and 5. 1.
ORVN_C_EXPORT uint32_t ReadTcpipInfo();
