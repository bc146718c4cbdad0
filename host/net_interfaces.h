// The host's network interfaces: the chain of physical, non-loopback
// interfaces that discovery turns into adapter records, the logged wrapper
// for network-device requests, and the by-name reachability query.
//
// Requests reach the kernel through the platform seam by interface name; the
// socket descriptor arguments are kept so that callers holding a socket
// (an adapter in diagnostic mode) can pass it, but no request depends on it.
#pragma once

#include <net/if.h>

#include <cstddef>
#include <cstdint>

#include "host/net_addresses.h"

struct ifi_info {
  char ifi_name[16];      // at most 15 characters
  uint8_t ifi_haddr[8];   // first 8 bytes of the hardware address
  uint16_t ifi_flags;     // IFF_* as read during the walk
  uint16_t ifi_alias;     // 1 when named as the entry examined just before
  int32_t ifi_mtu;
  int32_t ifi_metric;
  char ifi_addr[20];      // "0.0.0.0" when the interface has no IPv4 address
  char ifi_netmask[20];
  char ifi_gateway[20];
  char ifi_brdaddr[20];   // only with IFF_BROADCAST
  char ifi_dstaddr[20];   // only with IFF_POINTOPOINT
  IPV6_ADDR_INFO ifi_ipv6;
  IPV6_GATEWAY_INFO ifi_ipv6_gw;
  ifi_info* ifi_next;
};

static_assert(offsetof(ifi_info, ifi_haddr) == 16, "ifi_info");
static_assert(offsetof(ifi_info, ifi_flags) == 24, "ifi_info");
static_assert(offsetof(ifi_info, ifi_mtu) == 28, "ifi_info");
static_assert(offsetof(ifi_info, ifi_addr) == 36, "ifi_info");
static_assert(offsetof(ifi_info, ifi_ipv6) == 136, "ifi_info");
static_assert(offsetof(ifi_info, ifi_ipv6_gw) == 264, "ifi_info");
static_assert(offsetof(ifi_info, ifi_next) == 296, "ifi_info");
static_assert(sizeof(struct ifreq) == 40, "interface request entry");

// Issues one network-device request; arg is a struct ifreq* naming the
// interface, or a struct ifconf* for SIOCGIFCONF. Returns 0, or -1 with
// errno set and the failure logged under the caller's name.
int Ioctl(int sockfd, unsigned long request, void* arg, const char* caller);

// The SIOCGIFCONF answer in a new descriptor and array (free both with
// FreeIfConf), or null.
struct ifconf* GetIfConf(int sockfd);
void FreeIfConf(struct ifconf* ifc);

// Builds the chain in /proc/net/dev order; null when empty.
ifi_info* GetIfiInfo(int family, int doaliases);
// One record from an interface-request entry; null when out of memory.
// ipv6: the IPv6 tables of the pass, or null to read them for this one.
ifi_info* InitIfiInfo(int sockfd, const struct ifreq* entry, uint16_t flags, uint16_t alias,
                      Ipv6Tables* ipv6 = nullptr);
// Sets *is_physical to 1 when the interface's device is on the PCI bus.
// Returns 1, or 0 when its sysfs folder cannot be listed.
int CheckPhyNetDevice(const struct ifreq* entry, int* is_physical);
int IsVMwareESX();
void FreeIfiInfo(ifi_info* head);
// GetIfiInfo(AF_INET, aliases kept) with one log line per record; the caller
// owns the chain.
ifi_info* GetAllNetInfo();
// *reachable := 1 whenever the interface query could be made. Returns 0.
// Asks for the one interface by name, never for the list of all of them.
int GetIfconfigInfo(const char* name, uint32_t* reachable);
