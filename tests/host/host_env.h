// The simulated hosts of the host-probe tests.
#pragma once

#include <net/if.h>

#include <memory>
#include <string>

#include "host/adapter.h"
#include "platform/platform.h"
#include "sim/driver.h"
#include "sim/host.h"

namespace hosttest {

// A function of the maker at bdf behind ifname.
inline sim::Adapter maker_adapter(const std::string& bdf, const std::string& ifname,
                                  uint16_t device_id = 0x16a1, uint8_t last_mac_byte = 1) {
  sim::Adapter a;
  sim::PciAddress::parse(bdf, a.pci);
  a.vendor_id = static_cast<uint16_t>(kOrvaneVendorId);
  a.device_id = device_id;
  a.subsystem_vendor_id = 0x1f6a;
  a.subsystem_device_id = 0x0042;
  a.revision = 0x10;
  a.mac = {0x00, 0x10, 0x18, 0xaa, 0xbb, last_mac_byte};
  a.ifname = ifname;
  a.driver_name = "velkx";
  a.driver_version = "7.12.4";
  a.driver = std::make_shared<sim::GenericDriver>(0x6b8a5c31);
  return a;
}

// The host of the interface-chain tests: lo; eth0, a PCI port with IPv4,
// IPv6 addresses of several scopes and a default route; eth1, a PCI port
// enslaved to bond0; the VLAN eth0.100 and the bridge br0.
inline void build_net_host(sim::Host& host) {
  host.add_interface(sim::Interface::loopback());
  host.add_adapter(maker_adapter("0000:03:00.0", "eth0", 0x16a1, 0x01));
  sim::Interface& eth0 = *host.find_interface("eth0");
  eth0.ipv4 = "192.0.2.10";
  eth0.netmask = "255.255.255.0";
  eth0.broadcast = "192.0.2.255";
  eth0.ipv6 = {{"fe80::210:18ff:feaa:bb01", 64}, {"fec0::5", 64}, {"2001:db8::10", 64}};

  host.add_adapter(maker_adapter("0000:03:00.1", "eth1", 0x16a1, 0x02));
  sim::Interface bond;
  bond.name = "bond0";
  bond.kind = sim::Interface::Kind::bond;
  bond.flags = IFF_UP | IFF_BROADCAST | IFF_MULTICAST | IFF_MASTER;
  bond.hwaddr = {0x00, 0x10, 0x18, 0xaa, 0xbb, 0x02};
  bond.ipv4 = "198.51.100.7";
  bond.netmask = "255.255.255.0";
  host.add_interface(bond);
  sim::Interface& eth1 = *host.find_interface("eth1");
  eth1.master = "bond0";
  eth1.flags |= IFF_SLAVE;

  sim::Interface vlan;
  vlan.name = "eth0.100";
  vlan.kind = sim::Interface::Kind::vlan;
  vlan.vlan_parent = "eth0";
  vlan.vlan_id = 100;
  vlan.hwaddr = eth0.hwaddr;
  vlan.ipv4 = "203.0.113.5";
  vlan.netmask = "255.255.255.0";
  host.add_interface(vlan);

  sim::Interface br;
  br.name = "br0";
  br.kind = sim::Interface::Kind::bridge;
  br.hwaddr = {0x02, 0, 0, 0, 0, 0x99};
  host.add_interface(br);

  // Routes: eth0's subnet and default route; a gateway route of another
  // interface whose name has eth1 in it.
  host.script_command({"netstat", "-nr"},
                      {0,
                       "Kernel IP routing table\n"
                       "Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface\n"
                       "0.0.0.0         192.0.2.1       0.0.0.0         UG        0 0          0 eth0\n"
                       "0.0.0.0         198.51.100.99   0.0.0.0         UG        0 0          0 eth10\n"
                       "192.0.2.0       0.0.0.0         255.255.255.0   U         0 0          0 eth0\n"
                       "198.51.100.0    0.0.0.0         255.255.255.0   U         0 0          0 bond0\n",
                       true});
}

}  // namespace hosttest
