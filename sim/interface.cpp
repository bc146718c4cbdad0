/*
 * Works out what a simulated interface reports from what it stores. Running and lower-up are
 * computed at each query from IFF_UP and the carrier, and an adapter, where there is one, decides
 * the carrier and offers its driver first.
 */
#include "sim/interface.h"

#include "sim/adapter.h"
#include "sim/driver.h"

namespace sim {

namespace {
// Not in <net/if.h>: carrier seen by the driver (getifaddrs shows it).
constexpr unsigned kIffLowerUp = 0x10000;
constexpr unsigned kIffDormant = 0x20000;
}  // namespace

bool Interface::has_carrier() const { return adapter ? adapter->link_up : carrier; }

unsigned Interface::reported_flags_long() const {
  // Stored copies of these bits are dropped first, so a stale one never shows; the dormant bit is
  // not set again.
  unsigned f = flags & ~(static_cast<unsigned>(IFF_RUNNING) | kIffLowerUp | kIffDormant);
  if ((flags & IFF_UP) && has_carrier()) f |= IFF_RUNNING | kIffLowerUp;
  return f;
}

// Lower-up is 0x10000, so the 16-bit mask removes it.
unsigned Interface::reported_flags() const { return reported_flags_long() & 0xffffu; }

Driver* Interface::effective_driver() const {
  if (adapter && adapter->driver) return adapter->driver.get();
  return driver.get();
}

Interface Interface::ethernet(const std::string& name, const Mac& mac) {
  Interface i;
  i.name = name;
  i.hwaddr = mac;
  return i;
}

Interface Interface::loopback() {
  Interface i;
  i.name = "lo";
  i.kind = Kind::loopback;
  i.flags = IFF_UP | IFF_LOOPBACK;
  i.mtu = 65536;
  i.hw_type = ARPHRD_LOOPBACK;
  i.ipv4 = "127.0.0.1";
  i.netmask = "255.0.0.0";
  i.ipv6.push_back({"::1", 128});
  return i;
}

}  // namespace sim
