// RDMA devices of family 483XX interfaces: mode, MTU and driver counters.
#pragma once

#include <cstdint>

#include "host/adapter.h"

// One maker RDMA device bound to an Ethernet interface.
struct RoceDevice {
  char l2_name[64];    // Ethernet interface
  char rdma_name[64];  // entry under /sys/class/infiniband
  uint32_t active_mtu;  // 0 when not learned
  uint32_t max_mtu;     // 4096 when not learned
  uint32_t port_state;  // 1: port 1 active
  uint32_t rdma_type;   // 0 none, 1 RoCE, 2 iWARP
};

constexpr int kRoceStatCount = 24;
struct RoceStats {
  uint64_t counter[kRoceStatCount];
};
// The counter names, in record order.
extern const char* const kRoceStatNames[kRoceStatCount];

uint32_t is_orvn_roce_interface(const char* device);
uint32_t get_orvn_roce_interface_count(uint32_t* count);
uint32_t get_roce_interface_name(const char* device, char* name);
uint32_t get_roce_l2_interface(const char* device, char* name);
uint32_t get_roce_port_link_status(const char* device, uint32_t* up);
uint32_t get_rdma_type(const char* device, uint32_t* type);
uint32_t get_roce_port_state(const char* text, uint32_t* active);
uint32_t populate_roce_data_sysfs(RoceDevice* records, uint32_t* count);
uint32_t populate_roce_data(ADAPTER_INFO* adapter, RoceDevice* records, uint32_t* count);
uint32_t get_roce_mtu_data(const char* name, const char* text, uint32_t* value);
uint32_t fill_roce_stats(const char* line, const char* name, uint64_t* value);
uint32_t orvn_get_roce_stats(const char* device, RoceStats* stats);
uint32_t get_483xx_roce_stats(ADAPTER_INFO* adapter, RoceStats* stats);
