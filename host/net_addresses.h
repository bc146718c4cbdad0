// Addresses of one interface: IPv4 address, netmask and gateway, the best
// IPv6 address with its DHCPv6 lease data, the IPv6 gateway, whether the
// IPv4 address came from DHCP; and three small shared parsers.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Fixed layout: copied byte for byte into adapter records and to callers.
typedef struct _IPV6_ADDR_INFO {
  uint32_t found;  // 1 when an address of usable scope was found
  uint32_t reserved0;
  struct sockaddr_in6 address;
  uint8_t prefix_length;
  uint8_t reserved1[35];
  uint32_t prefix_origin;  // 3 when matched to a DHCPv6 lease
  uint32_t suffix_origin;  // 3 when matched to a DHCPv6 lease
  uint32_t dad_state;      // 0 invalid, 1 tentative, 2 duplicate, 3 deprecated, 4 preferred
  uint32_t valid_lifetime;
  uint32_t preferred_lifetime;
  uint32_t rebind_time;
  uint8_t reserved2[32];
} IPV6_ADDR_INFO;

typedef struct _IPV6_GATEWAY_INFO {
  uint32_t found;
  struct sockaddr_in6 address;  // family and next hop; the rest zero
} IPV6_GATEWAY_INFO;

static_assert(sizeof(struct sockaddr_in6) == 28, "IPv6 socket address");
static_assert(sizeof(IPV6_ADDR_INFO) == 128, "IPV6_ADDR_INFO");
static_assert(offsetof(IPV6_ADDR_INFO, address) == 8, "IPV6_ADDR_INFO");
static_assert(offsetof(IPV6_ADDR_INFO, prefix_length) == 36, "IPV6_ADDR_INFO");
static_assert(offsetof(IPV6_ADDR_INFO, prefix_origin) == 72, "IPV6_ADDR_INFO");
static_assert(offsetof(IPV6_ADDR_INFO, suffix_origin) == 76, "IPV6_ADDR_INFO");
static_assert(offsetof(IPV6_ADDR_INFO, dad_state) == 80, "IPV6_ADDR_INFO");
static_assert(offsetof(IPV6_ADDR_INFO, valid_lifetime) == 84, "IPV6_ADDR_INFO");
static_assert(offsetof(IPV6_ADDR_INFO, preferred_lifetime) == 88, "IPV6_ADDR_INFO");
static_assert(offsetof(IPV6_ADDR_INFO, rebind_time) == 92, "IPV6_ADDR_INFO");
static_assert(offsetof(IPV6_ADDR_INFO, reserved2) == 96, "IPV6_ADDR_INFO");
static_assert(sizeof(IPV6_GATEWAY_INFO) == 32, "IPV6_GATEWAY_INFO");
static_assert(offsetof(IPV6_GATEWAY_INFO, address) == 4, "IPV6_GATEWAY_INFO");

// Scopes as /proc/net/if_inet6 writes them.
enum : uint32_t {
  kIpv6ScopeGlobal = 0x00,
  kIpv6ScopeHost = 0x10,  // also "nothing found yet"
  kIpv6ScopeLink = 0x20,
  kIpv6ScopeSite = 0x40,
  kIpv6ScopeCompat = 0x80,
};

// Address and netmask texts (20-byte buffers); a failed request leaves its
// output unchanged. 0.
int GetIpMask(const char* name, char* ip_addr, char* netmask);
// The gateway of the interface's routes (20-byte output): 0 when a route
// through a gateway was found, -1 otherwise.
int GetGatewayAddr(const char* name, char* gateway);
// Keeps the first prefix bits of a 16-byte address.
void mask_addr(const uint8_t* address, unsigned prefix, uint8_t* out);
int GetGatewayAddr6(const char* name, IPV6_GATEWAY_INFO* gw, const IPV6_ADDR_INFO* best);
// 1 when the candidate scope is better than the current one.
int IsBetterThan(uint32_t current, uint32_t candidate);
// 0 when an address was found (and its lease looked up), else -1.
int GetBestIPv6Addr(const char* name, IPV6_ADDR_INFO* best);
// GetBestIPv6Addr and GetGatewayAddr6 for a pass over many interfaces:
// /proc/net/if_inet6 and /proc/net/ipv6_route are read and parsed once, on
// first use, instead of once per interface.
class Ipv6Tables {
 public:
  struct Address {
    uint8_t addr[16];
    uint64_t prefix, scope, flags;
  };
  struct Route {
    uint8_t hop[16];
    uint64_t dest_len, flags;
  };
  using AddressMap = std::unordered_map<std::string, std::vector<Address>>;
  using RouteMap = std::unordered_map<std::string, std::vector<Route>>;

  int best_address(const char* name, IPV6_ADDR_INFO* best);
  int gateway(const char* name, IPV6_GATEWAY_INFO* gw, const IPV6_ADDR_INFO* best);

 private:
  int addresses_state_ = 0, routes_state_ = 0;  // 0 unread, 1 read, -1 unreadable
  AddressMap addresses_;
  RouteMap routes_;
};

// 0, or -1 when the lease files cannot be listed.
int GetDHCPv6Info(IPV6_ADDR_INFO* best);
// 1 when a lease of that interface and address expires in the future.
int IsUsingDHCP(const char* name, const char* ip_addr);
// major * 10000 + minor * 1000 + patch of the running kernel, or -1.
int GetKernelVersion();
// Release text to the same number; -1 when fewer than three numbers parse.
int KernelVersionFromRelease(const char* release);

int HexCharToNum(char c);
// Converts hex-digit pairs into bytes and terminates them with a zero byte.
// The output needs (length + 1) / 2 + 1 bytes; returns the number of bytes
// converted, or -1 when the output is too small or an argument is null.
int HexStrToNum(const char* text, uint8_t* out, size_t out_capacity);
// 1 found, 0 not found, -1 null argument, -2 the file cannot be opened.
int read_key_value(const char* path, const char* key, char* value, size_t capacity,
                   char separator);
