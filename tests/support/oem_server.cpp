/*
 * Populates a simulated host with a W6 and a W7 adapter, another vendor's NIC and a bridge, or
 * with only the last two. The NIC addresses derive from one seed through mac_of(), and the
 * returned OemServer keeps them, so remove_oem_server_sets() can later go through the same
 * addresses. Both builders call prepare_host() before they add anything.
 */
#include "tests/support/oem_server.h"

#include "host/adapter.h"
#include "sim/family46020/fixtures.h"
#include "sim/mgmt_host.h"
#include "tests/support/diag_sets.h"
#include "tests/support/nvm46020_fixtures.h"

namespace testsupport {

namespace {

// Only the low 24 bits of seed count: seed 0x010203 and i = 4 give 02:E7:01:02:03:04.
sim::Mac mac_of(unsigned seed, unsigned i) {
  return sim::Mac{0x02, 0xE7, uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(seed), uint8_t(i)};
}

void add_foreign_and_bridge(sim::Host& host, const sim::Mac& mac) {
  sim::mgmt::NicSetup other;
  other.pci = "0000:07:00.0";
  other.ifname = "eth3";
  other.driver = "nicx";
  other.version = "2.1.0";
  other.firmware = "0.9";
  other.vendor = 0x1F7A;
  other.device = 0x0042;
  other.mac = mac;
  sim::mgmt::add_nic(host, other);

  // The bridge's address is fixed, so hosts built from different seeds share it.
  sim::Interface br = sim::Interface::ethernet("br0", sim::Mac{0x02, 0xB0, 0, 0, 0, 1});
  br.kind = sim::Interface::Kind::bridge;
  host.add_interface(br);
}

// The fixture NVM of a generation holding the board's own PCI ids, as a
// real part's does (a dump is written back only onto the board it names).
NvmBytes own_nvm(NvmGen gen, uint16_t device, uint16_t subsystem) {
  // macs stays empty, so fixture_nvm46020() puts its own 02:4F:56:77 addresses into the NVM, not
  // those of the seed.
  Nvm46020Fixture f;
  f.pci_ids = uint32_t(kEarlierVendorId) << 16 | device;
  f.subsys = uint32_t(subsystem) << 16 | kServerMakerSubVendorId;
  return fixture_nvm46020(gen, f);
}

}  // namespace

OemServer build_oem_server(sim::Host& host, unsigned seed) {
  OemServer s;
  for (unsigned i = 0; i < s.macs.size(); ++i) s.macs[i] = mac_of(seed, i);
  sim::mgmt::prepare_host(host);
  add_foreign_and_bridge(host, s.macs[0]);

  auto functions = [&](const char* domain_bus, unsigned first, unsigned n) {
    std::vector<sim::family46020::FunctionSpec> out;
    for (unsigned fn = 0; fn < n; ++fn) {
      sim::family46020::FunctionSpec f;
      f.pci = std::string(domain_bus) + ":00." + std::to_string(fn);
      f.ifname = "eth" + std::to_string(first + fn);
      // Interface ethN takes macs[N - 3], since eth3 already has macs[0]: eth4 and eth5 take 1 and
      // 2, eth6 to eth9 take 3 to 6.
      f.mac = s.macs[first - 3 + fn];
      out.push_back(f);
    }
    return out;
  };
  s.w6 = sim::family46020::add_adapter(host, sim::family46020::w6_chip(), functions("0000:0a", 4, 2),
                                       own_nvm(NvmGen::W6, sim::family46020::w6_chip().chip,
                                               sim::family46020::kW6Subsystem),
                                       static_cast<uint16_t>(kServerMakerSubVendorId),
                                       sim::family46020::kW6Subsystem, "bc 7.10.4");
  sim::family46020::ChipSetup w7 = sim::family46020::w7_chip();
  for (auto& path : w7.ports)
    for (auto& port : path) port.ext_phy = kOemServerPhyType;
  s.w7 = sim::family46020::add_adapter(host, w7, functions("0001:82", 6, 4),
                                       own_nvm(NvmGen::W7, w7.chip, sim::family46020::kW7Subsystem),
                                       static_cast<uint16_t>(kServerMakerSubVendorId),
                                       sim::family46020::kW7Subsystem, "bc 7.10.4 PHY:2.1.7b");
  // The first number of each row is the bus of a NIC added above; the W7's domain 0001 has no
  // place in it.
  sim::mgmt::add_slot_table(host, {{0x0A, 0x00, 3}, {0x82, 0x00, 5}, {0x07, 0x00, 1}});
  return s;
}

// The same seed gives eth3 the same address here as in build_oem_server().
void build_unsupported_server(sim::Host& host, unsigned seed) {
  sim::mgmt::prepare_host(host);
  add_foreign_and_bridge(host, mac_of(seed, 0));
}

void remove_oem_server_sets(const OemServer& server) {
  for (const sim::Mac& m : server.macs) remove_diag_set(m);
}

}  // namespace testsupport
