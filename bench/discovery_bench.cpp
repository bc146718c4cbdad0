// On a simulated host of N ports of the maker's NICs, each a PCI function
// of its own with one IPv6 address on its interface: OVmapiInitializeEx
// ("discovery"), the two record queries of every handle after it
// ("queries"), and the OEM discovery entry point over an empty firmware
// folder ("oemdiscovery"). The per-adapter time at 1024 ports against the
// one at 64 shows whether each grows linearly with the host.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "host/adapter.h"
#include "orvn_oem.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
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
      // A board of the server maker's, so that the OEM discovery lists it.
      nic.subsystem_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
      nic.subsystem_device = 0x1030;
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

DiscoveryHost& host_of(int ports) {
  // Built once: every round runs on the same host.
  static std::map<int, std::unique_ptr<DiscoveryHost>> hosts;
  std::unique_ptr<DiscoveryHost>& slot = hosts[ports];
  if (!slot) slot = std::make_unique<DiscoveryHost>(ports);
  return *slot;
}

// Adapters per second: "ours" runs 1024 ports, "at64" 64, so the ratio line
// reads 1 when the work is linear and 0.83 when an adapter of the large
// host takes 1.2x the time of one of the small host.
void discovery(benchmark::State& state, int ports) {
  DiscoveryHost& h = host_of(ports);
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

// The record and the details of every handle, as the OEM discovery asks
// for them, on an initialised library.
void queries(benchmark::State& state, int ports) {
  DiscoveryHost& h = host_of(ports);
  platform::ScopedPlatform use(h.host);
  uint32_t n = 0;
  std::vector<uint32_t> handles;
  if (OVmapiInitializeEx(1) == 0 && OVmapiGetNumPhyNicEx(&n) == 0) {
    handles.resize(n);
    if (n == 0 || OVmapiGetAllPhyNicHandles(handles.data(), n) != 0) handles.clear();
  }
  if (handles.size() != static_cast<size_t>(ports)) state.SkipWithError("ports missing");
  for (auto _ : state) {
    for (uint32_t handle : handles) {
      OV_ADAPTER_INFO_EX info{};
      info.version = 16;
      OV_TSLY_ADAPTER_INFO_EX details{};
      details.version = 13;
      if (OVmapiGetPhyNic(handle, &info) != 0 || OVmapiGetTSLYNicInfoEx(handle, &details) != 0) {
        state.SkipWithError("query failed");
        break;
      }
    }
  }
  while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
  state.SetItemsProcessed(int64_t(state.iterations()) * ports);
  state.SetLabel(std::to_string(ports) + " ports");
}

// The whole OEM discovery over an empty firmware folder: initialisation,
// the queries and the model of every adapter, with its image search.
void oem_discovery(benchmark::State& state, int ports) {
  DiscoveryHost& h = host_of(ports);
  platform::ScopedPlatform use(h.host);
  char dir[] = "/tmp/orvn-discovery-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string file = std::string(dir) + "/discovery.xml";
  for (auto _ : state) {
    // 12: no adapter kept, as none has an image in the empty folder; every
    // one was examined.
    if (const uint32_t rc = oem_do_discovery_with_files(file.c_str(), dir); rc != 12) {
      state.SkipWithError(("discovery failed: " + std::to_string(rc)).c_str());
      break;
    }
  }
  unlink(file.c_str());
  rmdir(dir);
  while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
  state.SetItemsProcessed(int64_t(state.iterations()) * ports);
  state.SetLabel(std::to_string(ports) + " ports");
}

// Several calls a round, the same number whatever the host's size.
const bool registered = [] {
  for (auto [name, fn] : {std::pair{"discovery", discovery}, std::pair{"queries", queries},
                          std::pair{"oemdiscovery", oem_discovery}}) {
    benchmark::RegisterBenchmark((std::string(name) + "_ours/per_adapter").c_str(), fn, 1024)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(4);
    benchmark::RegisterBenchmark((std::string(name) + "_at64/per_adapter").c_str(), fn, 64)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(4 * 16);
  }
  return true;
}();

}  // namespace
