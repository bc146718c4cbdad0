// A small host of the supported families for the demo and the end-to-end
// tests: a two-port velkx adapter, a fourth-generation ardoe port with its
// FCoE (ardof) and iSCSI (ardoi) storage functions, and a port of another
// maker's driver, with slot numbers and a pci.ids file.
#pragma once

#include <array>

#include "sim/host.h"
#include "sim/mgmt_host.h"

namespace sim::demo {

// The ports in /proc/net/dev order.
constexpr const char* kVelkxPort0 = "eth0";
constexpr const char* kVelkxPort1 = "eth1";
constexpr const char* kArdoePort = "eth2";
constexpr const char* kOtherPort = "eth3";
constexpr const char* kFcoeHost = "host8";
constexpr const char* kIscsiHost = "host7";
constexpr uint16_t kOtherVendorId = 0x1F7A;

struct Ports {
  std::array<Mac, 4> macs;  // eth0..eth3
  // Drivers of the four ports (velkx port 1 answers GDRVINFO only as peth1).
  std::array<std::shared_ptr<mgmt::NicDriver>, 4> drivers;
};

// Builds the host; the MACs are the caller's (diagnostic-mode keys).
Ports build(Host& host, const std::array<Mac, 4>& macs);

}  // namespace sim::demo
