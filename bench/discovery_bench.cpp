// OVmapiInitializeEx on a simulated host of N ports of the maker's NICs,
// each a PCI function of its own with one IPv6 address on its interface.
// The per-adapter time at 1024 ports against the one at 64 shows whether
// discovery grows linearly with the host.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "foundation/md5.h"
#include "mgmtapi/adapter.h"
#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"

namespace {

struct DiscoveryHost {
  sim::Host host;
  std::vector<std::string> macs;

  explicit DiscoveryHost(int ports) {
    sim::mgmt::prepare_host(host);
    const unsigned pid = static_cast<unsigned>(getpid());
    for (int i = 0; i < ports; ++i) {
      sim::mgmt::NicSetup nic;
      const int bus = 0x10 + i / 8, fn = i % 8;
      char buf[64];
      snprintf(buf, sizeof buf, "0000:%02x:00.%d", bus, fn);
      nic.pci = buf;
      snprintf(buf, sizeof buf, "eth%d", i);
      nic.ifname = buf;
      nic.driver = "ardoe";
      nic.version = "8.37.30.0 [storm 8.37.2.0]";
      nic.firmware = "mfw 8.37.7.0";
      nic.vendor = static_cast<uint16_t>(kOrvaneVendorId);
      nic.device = 0x1644;
      nic.subsystem_vendor = static_cast<uint16_t>(kOrvaneVendorId);
      nic.subsystem_device = 0x0101;
      // Locally administered, unique to this process (diagnostic-mode keys).
      nic.mac = {0x02, static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid),
                 static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                 static_cast<uint8_t>(i)};
      snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", nic.mac[0], nic.mac[1], nic.mac[2],
               nic.mac[3], nic.mac[4], nic.mac[5]);
      macs.push_back(buf);
      snprintf(buf, sizeof buf, "10.%d.%d.1", i >> 8, i & 0xFF);
      nic.ipv4 = buf;
      nic.netmask = "255.255.255.0";
      sim::mgmt::add_nic(host, nic);
      snprintf(buf, sizeof buf, "2001:db8:%x::1", i);
      host.find_interface(nic.ifname)->ipv6.push_back({buf, 64});
    }
  }

  // Removes the diagnostic-mode semaphore sets of the ports' MACs.
  ~DiscoveryHost() {
    for (const std::string& m : macs) {
      char key[20] = {};
      m.copy(key, sizeof key);
      int id = semget(static_cast<key_t>(md_32(key, sizeof key)), 3, 0);
      if (id != -1) semctl(id, 0, IPC_RMID);
    }
  }
};

// Adapters per second: "ours" runs 1024 ports, "at64" 64, so the ratio line
// reads 1 when discovery is linear and 0.83 when an adapter of the large
// host takes 1.2x the time of one of the small host.
void discovery(benchmark::State& state, int ports) {
  // Built once: every round runs on the same host.
  static std::map<int, std::unique_ptr<DiscoveryHost>> hosts;
  std::unique_ptr<DiscoveryHost>& slot = hosts[ports];
  if (!slot) slot = std::make_unique<DiscoveryHost>(ports);
  DiscoveryHost& h = *slot;
  platform::ScopedPlatform use(h.host);
  for (auto _ : state) {
    if (OVmapiInitializeEx(1) != 0) {
      state.SkipWithError("initialisation failed");
      break;
    }
    uint32_t n = 0;
    OVmapiGetNumPhyNic(&n);
    if (n != static_cast<uint32_t>(ports)) state.SkipWithError("ports missing");
    OVmapiUninitialize();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * ports);
  state.SetLabel(std::to_string(ports) + " ports");
}

const bool registered = [] {
  benchmark::RegisterBenchmark("discovery_ours/per_adapter", discovery, 1024)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("discovery_at64/per_adapter", discovery, 64)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
