// A simulated network interface as the kernel holds it: name, index, flags,
// MTU, hardware and protocol addresses, and optionally the PCI function
// (sim::Adapter) behind it. Interfaces without a function (lo, a bond, a
// VLAN, a bridge) are plain records with a kind.
#pragma once

#include <net/if.h>
#include <net/if_arp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Adapter;
class Driver;

using Mac = std::array<uint8_t, 6>;

struct Ipv6Address {
  std::string address;  // text form, "fe80::1"
  unsigned prefix_len = 64;
};

struct Interface {
  enum class Kind { ethernet, loopback, vlan, bond, bridge, other };

  std::string name;  // at most 15 characters
  Kind kind = Kind::ethernet;
  int index = 0;  // 0: the host gives the next free index
  // Administrative and capability flags. IFF_RUNNING (and IFF_LOWER_UP in the
  // getifaddrs view) are not kept here: they follow IFF_UP and the carrier.
  unsigned flags = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;
  bool carrier = true;  // for an interface without an adapter; an adapter's link_up wins
  int mtu = 1500;
  int metric = 0;
  uint16_t hw_type = ARPHRD_ETHER;
  Mac hwaddr{};  // current address; taken from the adapter's MAC when created with it

  // IPv4, dotted decimal; an empty address means none (EADDRNOTAVAIL).
  std::string ipv4;
  std::string netmask;
  std::string broadcast;  // empty: 0.0.0.0, as with an address added without one
  std::string peer;       // point-to-point peer; empty: the local address
  std::vector<Ipv6Address> ipv6;

  std::string vlan_parent;  // Kind::vlan
  int vlan_id = 0;
  std::string master;  // the bond or bridge this interface is enslaved to

  Adapter* adapter = nullptr;  // owned by the host
  // Answers driver requests when there is no adapter (or it has no driver).
  std::shared_ptr<Driver> driver;

  // Flags as SIOCGIFFLAGS reports them (16 bits) and as getifaddrs does.
  unsigned reported_flags() const;
  unsigned reported_flags_long() const;
  bool has_carrier() const;
  Driver* effective_driver() const;

  static Interface ethernet(const std::string& name, const Mac& mac);
  // "lo" with 127.0.0.1/8 and ::1/128.
  static Interface loopback();
};

}  // namespace sim
