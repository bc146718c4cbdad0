// The per-driver mappings of ethtool counter names into the statistics
// records (the exported operations are in include/ovmapi_stats.h).
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "ovmapi_stats.h"

// Counter sets above this size are taken for a broken answer.
constexpr uint32_t kMaxDriverCounters = 1u << 16;

// Wide record: each writes the word of the name (the words asked for by
// version 2 only when the record's version is 2).
void GetLyntEthStats(OV_TSLY_STATISTICS* stats, const char* name, uint64_t value);
void Get3410EthStats(OV_TSLY_STATISTICS* stats, const char* name, uint64_t value);
void Get46020EthStats(OV_TSLY_STATISTICS* stats, const char* name, uint64_t value);
void Get483XXEthStats(OV_TSLY_STATISTICS* stats, const char* name, uint64_t value);

// The 64-bit records: a counter is written only while it is still 0.
void GetLyntEthStats64(OV_GENERAL_STATISTICS64* general, OV_ETHERNET_STATISTICS64* ethernet,
                       const char* name, uint64_t value);
void GetVm2EthStats64(OV_GENERAL_STATISTICS64* general, OV_ETHERNET_STATISTICS64* ethernet,
                      const char* name, uint64_t value);

// The masked records (either may be null): the counter and its mask bit.
void GetLyntEthStatsV3(OV_GENERAL_STATISTICS_EX* general, OV_ETHERNET_STATISTICS_EX* ethernet,
                       const char* name, uint64_t value);
void GetVm2EthStatsV3(OV_GENERAL_STATISTICS_EX* general, OV_ETHERNET_STATISTICS_EX* ethernet,
                      const char* name, uint64_t value);
