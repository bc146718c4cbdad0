// A small host of the supported families for the demo and the end-to-end
// tests: a two-port velkx adapter, a fourth-generation ardoe port with its
// FCoE (ardof) and iSCSI (ardoi) storage functions, and a port of another
// maker's driver, with slot numbers and a pci.ids file.
#pragma once

#include <array>
#include <vector>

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

// Builds the host; the MACs are the caller's (diagnostic-mode keys). The
// velkx pair is a first-generation chip without NVM contents.
Ports build(Host& host, const std::array<Mac, 4>& macs);

// The later 10G line chips: a two-port W6 adapter (eth4, eth5 at 0a:00) and
// a four-port, two-path W7 adapter (eth6 to eth9 at 0b:00), with the NVMs
// given (the test builder's) and MACs of the caller.
constexpr const char* kW6Port0 = "eth4";
constexpr const char* kW7Port0 = "eth6";
std::vector<Adapter*> add_10g_line(Host& host, const std::vector<uint8_t>& w6_nvm,
                                   const std::vector<uint8_t>& w7_nvm,
                                   const std::array<Mac, 6>& macs);

}  // namespace sim::demo
