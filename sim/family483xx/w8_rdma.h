// The RDMA side of a simulated fourth-generation function: its device in the
// sysfs infiniband tree, the driver's debugfs counters and the ibv_devinfo
// tool that reports the port MTUs.
#pragma once

#include <cstdint>
#include <string>

#include "sim/host.h"

namespace sim::w8 {

struct RdmaDevice {
  std::string name = "ardor0";
  std::string ifname = "eth0";      // "" : no Ethernet interface linked
  uint16_t vendor = 0x1F5A;
  std::string node_type = "1: CA\n";  // "" : no node_type file
  std::string port_state = "4: ACTIVE\n";
  uint32_t active_mtu = 1024;       // 0 : ibv_devinfo prints no active_mtu line
  uint32_t max_mtu = 4096;
  std::string stats;                // debugfs statistics file ("" : none)
};

// Adds the device folder under /sys/class/infiniband and its counters.
void add_rdma_device(Host& host, const RdmaDevice& d);

// Puts ibv_devinfo on the command search path; "-d <name>" prints the
// block of each added device with its port 1 (add_rdma_device scripts it).
void install_ibv_devinfo(Host& host);

// The text ibv_devinfo prints for the device.
std::string ibv_devinfo_text(const RdmaDevice& d);

}  // namespace sim::w8
