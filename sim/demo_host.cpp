/*
 * Populates a simulated host with adapters, their drivers, storage functions, slot numbers and PCI
 * names. build prepares the host first, then describes each function in a setup record and hands
 * it over together with a driver object. Those driver objects are shared with the caller through
 * the returned Ports, so their answers can still be adjusted afterwards. add_10g_line is a
 * separate step that puts further adapters on a host and returns pointers to them.
 */
#include "sim/demo_host.h"

#include "host/adapter.h"
#include "sim/family46020/fixtures.h"

namespace sim::demo {

Ports build(Host& host, const std::array<Mac, 4>& macs) {
  mgmt::prepare_host(host);
  Ports p;
  p.macs = macs;
  for (auto& d : p.drivers) d = std::make_shared<mgmt::NicDriver>();

  mgmt::NicSetup port0;
  port0.pci = "0000:03:00.0";
  port0.ifname = kVelkxPort0;
  port0.driver = "velkx";
  port0.version = "7.14.2";
  port0.firmware = "bc 7.10.4 PHY:1.2.3";
  port0.vendor = static_cast<uint16_t>(kEarlierVendorId);
  port0.device = 0x46A0;
  port0.subsystem_vendor = static_cast<uint16_t>(kEarlierVendorId);
  port0.subsystem_device = 0x1001;
  port0.mac = macs[0];
  port0.bar0_size = family46020::kWindowSize;
  port0.ipv4 = "192.168.10.5";
  port0.netmask = "255.255.255.0";
  Adapter& a0 = mgmt::add_nic(host, port0, p.drivers[0]);
  family46020::install(a0, family46020::w5_chip(), 0);

  // Starting from a copy keeps the ids, versions and BAR size equal, so both entries look like
  // functions of one device. Whatever must differ has to be overwritten or cleared: without the
  // two clear calls this port would also carry 192.168.10.5.
  mgmt::NicSetup port1 = port0;
  port1.pci = "0000:03:00.1";
  port1.ifname = kVelkxPort1;
  port1.bus_info = "03:00.1";  // the short bus-address form
  port1.mac = macs[1];
  port1.link_up = false;
  port1.ipv4.clear();
  port1.netmask.clear();
  Adapter& a1 = mgmt::add_nic(host, port1, p.drivers[1]);
  family46020::install(a1, family46020::w5_chip(), 1);
  // This port's driver answers its identity only on the "p" name.
  p.drivers[1]->refuse_on[kVelkxPort1] = {ETHTOOL_GDRVINFO};
  // The alias gets a driver but no adapter here, so the driver itself is pointed at port 1's
  // adapter. The pointer does not own it, so the adapter must outlive its use.
  p.drivers[1]->backing = &a1;
  // The name becomes peth1, with the MAC and driver object of eth1. The refusal above is keyed by
  // eth1 alone, so it does not cover this name.
  Interface alias = Interface::ethernet(std::string("p") + kVelkxPort1, macs[1]);
  alias.kind = Interface::Kind::other;
  alias.driver = p.drivers[1];
  host.add_interface(alias);

  mgmt::NicSetup ardoe;
  ardoe.pci = "0000:05:00.0";
  ardoe.ifname = kArdoePort;
  ardoe.driver = "ardoe";
  ardoe.version = "8.37.30.0 [storm 8.37.2.0]";
  ardoe.firmware = "mfw 8.37.7.0";
  ardoe.vendor = static_cast<uint16_t>(kOrvaneVendorId);
  ardoe.device = 0x1644;
  ardoe.subsystem_vendor = static_cast<uint16_t>(kOrvaneVendorId);
  ardoe.subsystem_device = 0x0101;
  ardoe.mac = macs[2];
  p.drivers[2]->speed = 25000;
  p.drivers[2]->supported = 0x8000000;
  p.drivers[2]->advertising = 0x8000000;
  mgmt::add_nic(host, ardoe, p.drivers[2]);

  mgmt::NicSetup other;
  other.pci = "0000:07:00.0";
  other.ifname = kOtherPort;
  other.driver = "nicx";
  other.version = "2.1.0";
  other.firmware = "0.9";
  other.vendor = kOtherVendorId;
  other.device = 0x0042;
  other.mac = macs[3];
  p.drivers[3]->speed = 1000;
  p.drivers[3]->port = PORT_TP;
  p.drivers[3]->supported = 0x20;
  p.drivers[3]->advertising = 0x20;
  p.drivers[3]->autoneg = 1;
  mgmt::add_nic(host, other, p.drivers[3]);

  // This function sits at 05:00.2, the same bus and device as the ardoe port at 05:00.0, so the
  // two appear as parts of one card.
  mgmt::StorageSetup fcoe;
  fcoe.pci = "0000:05:00.2";
  fcoe.driver = "ardof";
  fcoe.version = "8.37.1.0";
  fcoe.host_name = kFcoeHost;
  fcoe.vendor = static_cast<uint16_t>(kOrvaneVendorId);
  fcoe.device = 0x165C;
  fcoe.mac = "02:4f:56:aa:bb:02";
  mgmt::add_storage_function(host, fcoe);

  // Vendor and driver version carry over from the FCoE record; a later change to those fields
  // above changes this function too.
  mgmt::StorageSetup iscsi = fcoe;
  iscsi.pci = "0000:05:00.3";
  iscsi.driver = "ardoi";
  iscsi.host_name = kIscsiHost;
  iscsi.device = 0x165E;
  iscsi.revision = 0x02;
  iscsi.speed = "10 Gbit";
  iscsi.mac = "02:4f:56:aa:bb:03";
  mgmt::add_storage_function(host, iscsi);

  // The first two numbers of a row match bus and device in the addresses above, so {0x05, 0x00, 4}
  // covers the port and both storage functions at 05:00.
  mgmt::add_slot_table(host, {{0x03, 0x00, 2}, {0x05, 0x00, 4}, {0x07, 0x00, 0}});
  // A tab-indented device line belongs to the nearest vendor line above it, so the order matters.
  // The ids must stay in step with the setup records, as 1644 does with ardoe.device.
  mgmt::add_pci_ids(host,
                    "# demo pci.ids\n"
                    "1f5a  Orvane Corporation\n"
                    "\t1644  OV2500 25GbE Controller\n"
                    "\t165c  OV2500 FCoE Function\n"
                    "\t165e  OV2500 iSCSI Function\n"
                    "1f5b  Orvane (earlier line)\n"
                    "\t46a0  OV1000 10GbE Controller\n"
                    "1f7a  Other Networks Inc.\n"
                    "\t0042  Gigabit Port\n");
  return p;
}

std::vector<Adapter*> add_10g_line(Host& host, const std::vector<uint8_t>& w6_nvm,
                                   const std::vector<uint8_t>& w7_nvm,
                                   const std::array<Mac, 6>& macs) {
  auto ports = [&](const char* bus, unsigned first, unsigned n) {
    std::vector<family46020::FunctionSpec> out;
    for (unsigned fn = 0; fn < n; ++fn) {
      family46020::FunctionSpec s;
      s.pci = std::string("0000:") + bus + ":00." + std::to_string(fn);
      s.ifname = "eth" + std::to_string(first + fn);
      // The MAC array starts at eth4, hence the subtraction: first must be at least 4 and the last
      // index at most 5. For the call with first 6 and n 4, fn 3 gives 0000:0b:00.3, eth9 and
      // macs[5].
      s.mac = macs[first - 4 + fn];
      out.push_back(s);
    }
    return out;
  };
  std::vector<Adapter*> all = family46020::add_adapter(
      host, family46020::w6_chip(), ports("0a", 4, 2), w6_nvm,
      static_cast<uint16_t>(kServerMakerSubVendorId), family46020::kW6Subsystem);
  std::vector<Adapter*> w7 = family46020::add_adapter(
      host, family46020::w7_chip(), ports("0b", 6, 4), w7_nvm,
      static_cast<uint16_t>(kServerMakerSubVendorId), family46020::kW7Subsystem);
  all.insert(all.end(), w7.begin(), w7.end());
  return all;
}

}  // namespace sim::demo
