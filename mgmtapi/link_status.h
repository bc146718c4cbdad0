// Link facts of one record and the IP facts of the registry.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "orvn/export.h"

// Link facts of one live record: 0, 20 interface not loaded, 125 MII read
// failed, or a family back-end's status. Takes the API lock for the driver
// refresh, so it must be called without it.
ORVN_C_EXPORT uint32_t RetrieveLinkStatus(ADAPTER_INFO* record, OV_LINK_STATUS* link,
                                          uint32_t with_ip);
// Refreshes the IP facts of the records of families 2, 4 and 5. 1.
ORVN_C_EXPORT uint32_t ReadTcpipInfo();
