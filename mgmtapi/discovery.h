// Adapter discovery: one record per physical interface of the host's
// interface list, filled from the list and from the driver's ethtool
// answers; the refresh of a record's driver facts; the PHY identity; the
// maker's pci.ids.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/adapter.h"
#include "host/driver_info.h"

struct ifi_info;

uint32_t ifi_tsmapi_print_all();
bool ifi_tsmapi_print(ADAPTER_INFO* record, const ifi_info* ifi);
bool isVnic(const char* name);
bool GetInfoFromEthtool(ADAPTER_INFO* record);
uint32_t ReadDriverGenInfo(ADAPTER_INFO* record);
uint32_t ReadDriverGenInfoLinux(ADAPTER_INFO* record);
uint32_t GetPhyId(ADAPTER_INFO* record);

extern char gpInstallationPath[512];
extern char gpModuleNamePath[512];
void GetInstallationPath();
// 1 with the path in the 512-byte buffer, or 0 with it cleared.
int FindTslyPciIdsFile(char* path);
