// Test-only: loaded as part of a build of the library that carries the
// simulated host, it installs the simulated server of oem_server.h when
// the library is loaded and removes it at unload. Never shipped.
#include <array>
#include <cstdlib>
#include <unistd.h>

#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/oem_server.h"

namespace {

sim::Host* g_host = nullptr;
// Only the MACs are kept (no heap memory that outlives the leak check).
std::array<sim::Mac, 7> g_macs;

__attribute__((constructor)) void install_simulated_server() {
  g_host = new sim::Host();
  const char* seed = getenv("ORVN_SIM_SEED");
  g_macs = testsupport::build_oem_server(
                *g_host, seed ? static_cast<unsigned>(strtoul(seed, nullptr, 0))
                              : static_cast<unsigned>(getpid()))
               .macs;
  platform::set_current(g_host);
}

__attribute__((destructor)) void remove_simulated_server() {
  platform::set_current(nullptr);
  testsupport::OemServer server;
  server.macs = g_macs;
  testsupport::remove_oem_server_sets(server);
  delete g_host;
  g_host = nullptr;
}

}  // namespace
