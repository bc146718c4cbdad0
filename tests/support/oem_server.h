// A simulated server as the entry points meet it: a two-function W6 adapter
// (eth4, eth5 at 0000:0a:00), a four-port W7 adapter with an external PHY
// (eth6 to eth9 at 0001:82:00, PCI domain 1), a port of another maker's
// driver (eth3) and a bridge (br0) without a PCI function, with slot numbers.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/host.h"

namespace testsupport {

struct OemServer {
  std::array<sim::Mac, 7> macs;  // eth3, eth4 .. eth9
  std::vector<sim::Adapter*> w6;
  std::vector<sim::Adapter*> w7;
};

// MACs derived from seed (distinct diagnostic-mode keys per process).
OemServer build_oem_server(sim::Host& host, unsigned seed);
// A host with only the foreign port and the bridge.
void build_unsupported_server(sim::Host& host, unsigned seed);
// Removes the diagnostic-mode sets the server's MACs may have left.
void remove_oem_server_sets(const OemServer& server);

constexpr const char* kW6Subsystem = "1F12";
constexpr const char* kW7Subsystem = "1F23";

}  // namespace testsupport
