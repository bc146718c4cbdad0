/*
 * Answers questions about one network interface: its IPv4 address and mask by ioctl, its IPv4
 * gateway from netstat, its IPv6 address and gateway from /proc, and its DHCP state from lease
 * files. For IPv6 the /proc text is parsed into rows grouped by interface name, and a Pick
 * function then chooses one row. The address must be looked up before the gateway, because a
 * gateway is accepted only if it lies in that address's network. The free functions read their
 * file on each call, while an Ipv6Tables object keeps the parsed rows for later interfaces. The
 * lease scanners share one running maximum, so the latest lease wins across files.
 */
#include "host/net_addresses.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/mgmt_log.h"
#include "host/exec_cmd.h"
#include "host/host_text.h"
#include "host/net_interfaces.h"
#include "platform/platform.h"

namespace {

// Cumulative day counts before months 2..12 of a common year.
const uint32_t months[11] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Zeroing first and copying at most IFNAMSIZ - 1 bytes keeps the name terminated; a longer name is
// cut.
void PrepareRequest(ifreq& ifr, const char* name) {
  std::memset(&ifr, 0, sizeof ifr);
  if (name) std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
}

// Copies the generic address into a sockaddr_in rather than casting the pointer, which would break
// the aliasing rules. The caller's buffer must hold 20 bytes, more than the longest dotted address
// needs.
void Ipv4Text(const sockaddr& sa, char* out) {
  sockaddr_in sin;
  std::memcpy(&sin, &sa, sizeof sin);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
  host::CopyBounded(out, 20, text);
}

// 32 hex digits into 16 bytes.
bool ParseAddress16(const std::string& text, uint8_t* out) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    uint64_t v;
    // A bad digit pair stops here with out partly written, so callers drop the whole row on false.
    if (!host::ParseHex(text.substr(2 * i, 2), v)) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// The upper bound lets callers narrow the value later without losing bits, as PickAddress6 does
// with prefix and scope.
bool ParseHexField(const std::string& text, uint64_t max, uint64_t& value) {
  return host::ParseHex(text, value) && value <= max;
}

// A text the platform could not read counts as missing.
bool ReadHostFile(const char* path, std::string& content) {
  return platform::current().read_file(path, content) == 0;
}

}  // namespace

// The result is 0 even when a query fails, and the buffer concerned then keeps its old content.
// The caller should therefore fill both buffers with a terminated text beforehand, as the log
// lines print them either way.
int GetIpMask(const char* name, char* ip_addr, char* netmask) {
  try {
    ifreq ifr;
    PrepareRequest(ifr, name);
    LogMsg(1, "GetIpMask:: ifr_name = %s\r\n", ifr.ifr_name);
    if (Ioctl(-1, SIOCGIFADDR, &ifr, "GetIpMask") == 0 && ip_addr) Ipv4Text(ifr.ifr_addr, ip_addr);
    LogMsg(1, "GetIpMask:: ip_addr = %s\r\n", ip_addr ? ip_addr : "");
    // The kernel's answer shares a union with other request fields, so the request is built anew
    // for the second query.
    PrepareRequest(ifr, name);
    if (Ioctl(-1, SIOCGIFNETMASK, &ifr, "GetIpMask") == 0 && netmask)
      Ipv4Text(ifr.ifr_netmask, netmask);
    LogMsg(1, "GetIpMask:: subnet_mask = %s\r\n", netmask ? netmask : "");
  } catch (...) {
  }
  return 0;
}

// Answers 0 only when a row of the interface carries the G flag, and stops at the first such row.
int GetGatewayAddr(const char* name, char* gateway) {
  try {
    std::string out;
    int status = -1;
    if (ExecCmdOutput({"netstat", "-nr"}, out, &status) != 0) {
      LogMsg(1, "GetGatewayAddr: popen() failed.\n");
      return -1;
    }
    int ret = -1;
    std::string wanted = name ? name : "";
    for (const std::string& line : host::SplitLines(out)) {
      // The interface is a column of its own; a name inside another
      // interface's name (eth1 in eth10) is not a match.
      if (!host::HasField(line, wanted)) continue;
      std::vector<std::string> f = host::SplitFields(line);
      if (f.size() < 4) continue;
      // In the routing table column 1 is the gateway and column 3 the flags. The copy comes before
      // the flag test, so after -1 the buffer may hold the gateway column of the interface's last
      // row. It must hold 20 bytes.
      if (gateway) host::CopyBounded(gateway, 20, f[1]);
      if (f[3].find('G') != std::string::npos) {
        ret = 0;
        break;
      }
    }
    if (status != 0 && status != 1) LogMsg(1, "GetGatewayAddr: pclose() failed.\n");
    return ret;
  } catch (...) {
    LogMsg(1, "out of memory in GetGatewayAddr()\n");
    return -1;
  }
}

// Keeps the first prefix bits and clears the rest. With prefix 60, bytes 0 to 6 stay, byte 7 loses
// its low 4 bits (clear = 64 - 60) and bytes 8 to 15 become 0. A prefix of 128 or more keeps
// everything. Working in tmp allows out and address to be the same buffer.
void mask_addr(const uint8_t* address, unsigned prefix, uint8_t* out) {
  uint8_t tmp[16];
  std::memcpy(tmp, address, 16);
  for (unsigned i = 0; i < 16; ++i) {
    if (8 * i + 8 <= prefix) continue;
    if (8 * i >= prefix) {
      tmp[i] = 0;
      continue;
    }
    unsigned clear = 8 * i + 8 - prefix;  // 1..7 low bits
    tmp[i] = static_cast<uint8_t>(tmp[i] & ~((1u << clear) - 1));
  }
  std::memcpy(out, tmp, 16);
}

// Ranks the scopes, from worst to best: host, link, compat, any other value, site, global. On a
// tie the candidate replaces the current one, except for site and global, where the first found
// stays. Row order in the file therefore matters.
int IsBetterThan(uint32_t current, uint32_t candidate) {
  switch (current) {
    case kIpv6ScopeGlobal: return 0;
    case kIpv6ScopeHost: return 1;
    case kIpv6ScopeLink: return candidate != kIpv6ScopeHost;
    case kIpv6ScopeSite: return candidate == kIpv6ScopeGlobal;
    case kIpv6ScopeCompat: return candidate != kIpv6ScopeLink && candidate != kIpv6ScopeHost;
    default:
      return candidate != kIpv6ScopeHost && candidate != kIpv6ScopeLink &&
             candidate != kIpv6ScopeCompat;
  }
}

namespace {

// The lines of /proc/net/ipv6_route and /proc/net/if_inet6 that parse, by
// interface name, in file order.
void ParseRoutes6(const std::string& content, Ipv6Tables::RouteMap& routes) {
  for (const std::string& line : host::SplitLines(content)) {
    std::vector<std::string> f = host::SplitFields(line);
    // The columns are destination, its prefix length, source, its prefix length, next hop, metric,
    // reference count, use count, flags and device. Source, metric and counters are parsed only to
    // reject a malformed row as a whole.
    if (f.size() != 10) continue;
    Ipv6Tables::Route r;
    uint8_t dest[16], src[16];
    uint64_t src_len, metric, refcnt, use;
    if (!ParseAddress16(f[0], dest) || !ParseHexField(f[1], 0xFF, r.dest_len) ||
        !ParseAddress16(f[2], src) || !ParseHexField(f[3], 0xFF, src_len) ||
        !ParseAddress16(f[4], r.hop) || !ParseHexField(f[5], 0xFFFFFFFF, metric) ||
        !ParseHexField(f[6], 0xFFFFFFFF, refcnt) || !ParseHexField(f[7], 0xFFFFFFFF, use) ||
        !ParseHexField(f[8], 0xFFFFFFFF, r.flags))
      continue;
    routes[f[9]].push_back(r);
  }
}

void ParseAddresses6(const std::string& content, Ipv6Tables::AddressMap& addresses) {
  for (const std::string& line : host::SplitLines(content)) {
    std::vector<std::string> f = host::SplitFields(line);
    // The columns are address, interface index, prefix length, scope, flags and device, the
    // numbers all in hexadecimal: a prefix written 40 means 64.
    if (f.size() != 6) continue;
    Ipv6Tables::Address a;
    uint64_t index;
    if (!ParseAddress16(f[0], a.addr) || !ParseHexField(f[1], 0xFFFFFFFF, index) ||
        !ParseHexField(f[2], 0xFF, a.prefix) || !ParseHexField(f[3], 0xFF, a.scope) ||
        !ParseHexField(f[4], 0xFF, a.flags))
      continue;
    addresses[f[5]].push_back(a);
  }
}

template <typename Row>
const std::vector<Row>& RowsOf(const std::unordered_map<std::string, std::vector<Row>>& map,
                               const char* name) {
  // The result is a reference, so an unknown interface needs an empty list that outlives the call.
  // Otherwise the reference is valid only as long as the map is left unchanged.
  static const std::vector<Row> none;
  auto it = map.find(name ? name : "");
  return it == map.end() ? none : it->second;
}

// Chooses the gateway route whose next hop shares the network of the best address. For
// 2001:db8:1::5 with prefix 64, the hop 2001:db8:1::1 matches and fe80::1 does not. The caller
// must have zeroed gw, since the found field decides the result.
int PickGateway6(const std::vector<Ipv6Tables::Route>& routes, IPV6_GATEWAY_INFO* gw,
                 const IPV6_ADDR_INFO* best) {
  unsigned prefix = best->prefix_length;
  uint8_t reference[16];
  mask_addr(best->address.sin6_addr.s6_addr, prefix, reference);
  uint64_t best_len = 129;
  for (const Ipv6Tables::Route& r : routes) {
    // The shortest destination prefix wins, so a default route (length 0) beats a specific one.
    // Equal lengths pass this test, which lets the later row replace the earlier. The start value
    // 129 lies above the longest real prefix, 128.
    if (!(r.flags & RTF_GATEWAY) || r.dest_len > best_len) continue;
    uint8_t masked[16];
    mask_addr(r.hop, prefix, masked);
    if (std::memcmp(masked, reference, 16) != 0) continue;
    gw->found = 1;
    gw->address.sin6_family = AF_INET6;
    std::memcpy(gw->address.sin6_addr.s6_addr, r.hop, 16);
    best_len = r.dest_len;
  }
  return gw->found == 1 ? 0 : -1;
}

int PickAddress6(const std::vector<Ipv6Tables::Address>& addresses, IPV6_ADDR_INFO* best) {
  // Starting from the worst rank lets any first row in.
  uint32_t current = kIpv6ScopeHost;
  for (const Ipv6Tables::Address& a : addresses) {
    if (!IsBetterThan(current, static_cast<uint32_t>(a.scope))) continue;
    best->prefix_length = static_cast<uint8_t>(a.prefix);
    best->address.sin6_family = AF_INET6;
    std::memcpy(best->address.sin6_addr.s6_addr, a.addr, 16);
    current = static_cast<uint32_t>(a.scope);
    // Later tests override earlier ones.
    if (a.flags & 0x90) best->dad_state = 4;
    // For flags 0xC0 the test above sets 4, this one misses, and the 0x41 test then sets 1, which
    // stays.
    if (a.flags & 0x20) best->dad_state = 3;
    if (a.flags & 0x41) best->dad_state = 1;
    if (a.flags & 0x08) best->dad_state = 2;
    if (a.flags & 0x02) best->dad_state = 0;
  }
  // A host-scope row such as ::1 is copied into best but leaves current at host, so an interface
  // with nothing else still counts as having no address.
  if (current != kIpv6ScopeHost) best->found = 1;
  return best->found ? 0 : -1;
}

}  // namespace

// Reads best for its address and prefix length, so GetBestIPv6Addr must have filled it for the
// same interface.
int GetGatewayAddr6(const char* name, IPV6_GATEWAY_INFO* gw, const IPV6_ADDR_INFO* best) {
  if (!gw || !best) return -1;
  std::memset(gw, 0, sizeof *gw);
  try {
    std::string content;
    if (!ReadHostFile("/proc/net/ipv6_route", content)) return -1;
    Ipv6Tables::RouteMap routes;
    ParseRoutes6(content, routes);
    return PickGateway6(RowsOf(routes, name), gw, best);
  } catch (...) {
    return -1;
  }
}

int GetBestIPv6Addr(const char* name, IPV6_ADDR_INFO* best) {
  if (!best) return -1;
  std::memset(best, 0, sizeof *best);
  try {
    std::string content;
    if (!ReadHostFile("/proc/net/if_inet6", content)) return -1;
    Ipv6Tables::AddressMap addresses;
    ParseAddresses6(content, addresses);
    if (PickAddress6(RowsOf(addresses, name), best) != 0) return -1;
  } catch (...) {
    return -1;
  }
  // Runs last because it finds the lease by the address and prefix just stored. If it answers -1,
  // best still holds the chosen address.
  return GetDHCPv6Info(best);
}

int Ipv6Tables::best_address(const char* name, IPV6_ADDR_INFO* best) {
  if (!best) return -1;
  std::memset(best, 0, sizeof *best);
  try {
    // State 0 means not read yet, 1 parsed and -1 unreadable. The last one sticks, so a missing
    // file is not tried again for each interface.
    if (addresses_state_ == 0) {
      std::string content;
      addresses_state_ = ReadHostFile("/proc/net/if_inet6", content) ? 1 : -1;
      if (addresses_state_ == 1) ParseAddresses6(content, addresses_);
    }
    if (addresses_state_ != 1 || PickAddress6(RowsOf(addresses_, name), best) != 0) return -1;
  } catch (...) {
    // An exception may come halfway through parsing, with the state already at 1. Going back to 0
    // and dropping the rows makes the next call read the file afresh instead of using a partial
    // table.
    addresses_state_ = 0;
    addresses_.clear();
    return -1;
  }
  return GetDHCPv6Info(best);
}

int Ipv6Tables::gateway(const char* name, IPV6_GATEWAY_INFO* gw, const IPV6_ADDR_INFO* best) {
  if (!gw || !best) return -1;
  std::memset(gw, 0, sizeof *gw);
  try {
    // Routes have their own state, so a caller that wants only addresses never causes this file to
    // be read.
    if (routes_state_ == 0) {
      std::string content;
      routes_state_ = ReadHostFile("/proc/net/ipv6_route", content) ? 1 : -1;
      if (routes_state_ == 1) ParseRoutes6(content, routes_);
    }
    return routes_state_ == 1 ? PickGateway6(RowsOf(routes_, name), gw, best) : -1;
  } catch (...) {
    routes_state_ = 0;
    routes_.clear();
    return -1;
  }
}

namespace {

// "lease ADDRESS/PREFIX ..." -> address text and prefix.
bool ParseLeaseHead(const std::string& line, std::string& address, uint64_t& prefix) {
  // For "lease 2001:db8::5/64 {" the address is "2001:db8::5" and the prefix 64. Digits are taken
  // up to the first other character; if there are none, ParseDecimal refuses the empty text.
  if (line.compare(0, 5, "lease") != 0) return false;
  size_t p = line.find_first_not_of(" \t", 5);
  if (p == std::string::npos) return false;
  size_t slash = line.find('/', p);
  if (slash == std::string::npos || slash == p) return false;
  address = line.substr(p, slash - p);
  size_t q = line.find_first_not_of(" \t", slash + 1);
  if (q == std::string::npos) return false;
  size_t e = q;
  while (e < line.size() && line[e] >= '0' && line[e] <= '9') ++e;
  return host::ParseDecimal(line.substr(q, e - q), prefix);
}

// " KEY: NUMBER" -> key and number.
bool ParseKeyNumber(const std::string& line, std::string& key, uint64_t& number) {
  size_t p = line.find_first_not_of(" \t");
  if (p == std::string::npos) return false;
  size_t colon = line.find(':', p);
  if (colon == std::string::npos || colon == p) return false;
  // The key is everything up to the colon, inner blanks included, which is how "start date" can be
  // one key. The line "  ValidLifeTime: 3600;" gives "ValidLifeTime" and 3600.
  key = line.substr(p, colon - p);
  size_t q = line.find_first_not_of(" \t", colon + 1);
  if (q == std::string::npos) return false;
  size_t e = q;
  while (e < line.size() && line[e] >= '0' && line[e] <= '9') ++e;
  return host::ParseDecimal(line.substr(q, e - q), number);
}

}  // namespace

// Adds lease times and origins to an address that is already chosen. Finding no lease is not an
// error: the answer is 0 and best stays unchanged.
int GetDHCPv6Info(IPV6_ADDR_INFO* best) {
  if (!best) return -1;
  try {
    std::vector<std::string> files;
    int rc = host::ExpandPattern("/var/lib/dhcpv6/client6[._]leases*", files);
    // A host without this folder has no DHCPv6 leases, which is an ordinary case.
    if (rc == ENOENT || rc == ENOTDIR) return 0;
    if (rc != 0) return -1;
    bool inside = false;
    uint64_t newest = 0, start = 0, valid = 0, preferred = 0, rebind = 0;
    for (const std::string& path : files) {
      std::string content;
      if (platform::current().read_file(path, content) != 0) continue;
      for (const std::string& line : host::SplitLines(content)) {
        // Outside a matching lease only a head line is of interest. The body of a lease for
        // another address fails ParseLeaseHead line by line and is passed over.
        if (!inside) {
          std::string text;
          uint64_t prefix;
          in6_addr a;
          if (!ParseLeaseHead(line, text, prefix) || inet_pton(AF_INET6, text.c_str(), &a) != 1)
            continue;
          // Comparing the binary form makes the spelling irrelevant: 2001:DB8:0::5 equals
          // 2001:db8::5. The prefix must agree too.
          if (std::memcmp(&a, &best->address.sin6_addr, 16) != 0 || prefix != best->prefix_length)
            continue;
          inside = true;
          start = valid = preferred = rebind = 0;
          continue;
        }
        if (!line.empty() && line[0] == '}') {
          inside = false;
          // The most recently started lease wins across all files. A lease without a start date
          // keeps 0 and is never applied; of two equal starts the first stays.
          if (start > newest) {
            newest = start;
            best->prefix_origin = 3;
            best->suffix_origin = 3;
            best->valid_lifetime = static_cast<uint32_t>(valid);
            best->preferred_lifetime = static_cast<uint32_t>(preferred);
            best->rebind_time = static_cast<uint32_t>(rebind);
          }
          continue;
        }
        std::string key;
        uint64_t value;
        if (!ParseKeyNumber(line, key, value)) continue;
        if (key == "RebindTime") rebind = value;
        else if (key == "ValidLifeTime") valid = value;
        else if (key == "PreferredLifeTime") preferred = value;
        else if (key == "start date") start = value;
      }
    }
  } catch (...) {
    return -1;
  }
  return 0;
}

namespace {

// Seconds since 1970 of a dhclient "expire" value, or false when it does not
// parse.
bool DhclientExpiry(const std::string& value, uint64_t& expiry) {
  unsigned weekday, year, month, day, hour, minute, second;
  if (std::sscanf(value.c_str(), "%u %u/%u/%u %u:%u:%u", &weekday, &year, &month, &day, &hour,
                  &minute, &second) != 7)
    return false;
  (void)weekday;
  // Years are counted from 1900, so 2024 becomes 124. A value up to 1900 is taken as already
  // counted that way.
  if (year > 1900) year -= 1900;
  if (month < 1 || month > 12) return false;
  uint32_t y = year;
  // (y - 69) / 4 counts the leap days of the years before y since 1970, and the leap test adds
  // this year's once February is over. For 2024/03/01 that is 45260 + 13 + 59 + 1 + 1 = 45334
  // days.
  uint32_t days = y * 365 + (y - 69) / 4 + (month >= 2 ? months[month - 2] : 0) +
                  ((month >= 3 && (y - 72) % 4 == 0) ? 1 : 0) + day;
  uint32_t secs = ((days * 24 + hour) * 60 + minute) * 60 + second;
  // The constant is 25551 days, the value the sum above gives for 1970/01/01, so that date maps to
  // 0 and 2024/03/01 to 1709251200. The arithmetic is modulo 2^32, so a sum that wrapped comes out
  // right again after the subtraction.
  expiry = static_cast<uint32_t>(secs - 2207606400u);
  return true;
}

std::string StripTrailing(std::string s, const char* chars) {
  size_t e = s.find_last_not_of(chars);
  // When every character is to be stripped nothing is found, and erasing from 0 leaves an empty
  // text.
  s.erase(e == std::string::npos ? 0 : e + 1);
  return s;
}

// Walks the "lease {" blocks and raises newest to the latest expiry among those that name both
// this interface and this address. newest is never lowered, so calls for several files add up.
void ScanDhclientFile(const std::string& content, const std::string& name, const std::string& ip,
                      uint64_t& newest) {
  bool inside = false, if_mark = false, addr_mark = false;
  uint64_t expiry = 0;
  for (const std::string& raw : host::SplitLines(content)) {
    if (!inside) {
      if (raw == "lease {") {
        inside = true;
        if_mark = addr_mark = false;
        expiry = 0;
      }
      continue;
    }
    if (!raw.empty() && raw[0] == '}') {
      inside = false;
      // Judged only at the closing brace, because the statements of a block may come in any order.
      // A lease without a readable expiry has 0 and cannot win.
      if (if_mark && addr_mark && expiry > newest) newest = expiry;
      continue;
    }
    std::string line = StripTrailing(raw, " \t\r\n\v\f;");
    size_t k = line.find_first_not_of(" \t");
    if (k == std::string::npos) continue;
    size_t ke = line.find_first_of(" \t", k);
    if (ke == std::string::npos) continue;
    size_t v = line.find_first_not_of(" \t", ke);
    if (v == std::string::npos) continue;
    std::string key = line.substr(k, ke - k);
    // Without a ';' the count is npos minus v, still far beyond the line's end, so substr takes
    // the rest. The value keeps inner blanks, which the expiry date needs.
    std::string value = line.substr(v, line.find(';', v) - v);
    if (value.empty()) continue;
    if (key == "interface") {
      // The whole quoted name: a lease of eth10 is not one of eth1.
      if (value == "\"" + name + "\"") if_mark = true;
    } else if (key == "fixed-address") {
      if (value == ip) addr_mark = true;
    } else if (key == "expire") {
      uint64_t e;
      if (DhclientExpiry(value, e)) expiry = e;
    }
  }
}

// Reads KEY='value' lines. There are no block marks, so a record is complete once all four keys
// have been seen, in any order, with interface and address matching.
void ScanDhcpcdFile(const std::string& content, const std::string& name, const std::string& ip,
                    uint64_t& newest) {
  bool if_mark = false, addr_mark = false, time_mark = false, from_mark = false;
  uint64_t expiry = 0;
  for (const std::string& raw : host::SplitLines(content)) {
    std::string line = StripTrailing(raw, " \t\r\n\v\f");
    size_t k = line.find_first_not_of(" \t");
    if (k == std::string::npos) continue;
    size_t eq = line.find('=', k);
    // The length test comes first so that the character after '=' exists when it is read. Values
    // not opened by a quote are ignored.
    if (eq == std::string::npos || eq == k || eq + 1 >= line.size() || line[eq + 1] != '\'')
      continue;
    size_t vs = eq + 2;
    size_t ve = line.find('\'', vs);
    if (ve == std::string::npos) ve = line.size();
    if (ve == vs) continue;
    std::string key = line.substr(k, eq - k);
    std::string value = line.substr(vs, ve - vs);
    uint64_t n;
    if (key == "INTERFACE") {
      if (value == name) if_mark = true;
    } else if (key == "IPADDR") {
      if (value == ip) addr_mark = true;
    } else if (key == "LEASETIME") {
      if (!time_mark && host::ParseDecimal(value, n)) {
        // Expiry is the sum of lease start and duration, added in whichever order they appear:
        // 3600 and 1700000000 give 1700003600. An overflow sticks at the maximum, and the mark
        // keeps a repeated key from being added twice.
        expiry = n > UINT64_MAX - expiry ? UINT64_MAX : expiry + n;
        time_mark = true;
      }
    } else if (key == "LEASEDFROM") {
      if (!from_mark && host::ParseDecimal(value, n)) {
        expiry = n > UINT64_MAX - expiry ? UINT64_MAX : expiry + n;
        from_mark = true;
      }
    }
    if (if_mark && addr_mark && time_mark && from_mark) {
      if (expiry > newest) newest = expiry;
      // The sum must restart at 0, or a second record in the file would build on the first one's.
      expiry = 0;
      if_mark = addr_mark = time_mark = from_mark = false;
    }
  }
}

}  // namespace

// Answers 1 when some lease file holds a lease for this interface and address that ends after the
// present moment. Failures of any kind answer 0, the same as no lease.
int IsUsingDHCP(const char* name, const char* ip_addr) {
  try {
    std::string ip = ip_addr ? ip_addr : "";
    LogMsg(1, "IsUsingDHCP: ip_addr = %s.\n", ip.c_str());
    // The name becomes part of a path: it must be a plain interface name.
    if (!IsValidCmdValue(name)) {
      LogMsg(1, "IsUsingDHCP: return 0 at location 1.\n");
      return 0;
    }
    std::string ifname = name;
    struct Source {
      const char* pattern;
      bool dhcpcd;
    };
    // The first file is shared by all interfaces, so the scanner's own check of the name matters
    // there; the others carry the name in place of %s.
    static const Source kSources[] = {
        {"/var/lib/dhcp/dhclient.leases", false},
        {"/var/lib/dhcp/dhclient-%s.leases", false},
        {"/var/lib/dhclient/dhclient-%s.leases", false},
        {"/var/lib/dhcpcd/dhcpcd-%s.info", true},
    };
    uint64_t newest = 0;
    for (const Source& s : kSources) {
      std::string shown = s.pattern, pattern = s.pattern;
      size_t at = shown.find("%s");
      if (at != std::string::npos) {
        shown.replace(at, 2, ifname);
        // The name is escaped in the pattern, so a character like '*' in it matches only itself,
        // while the log shows the plain name.
        pattern.replace(at, 2, host::EscapePattern(ifname));
      }
      LogMsg(1, "IsUsingDHCP: %s.\n", shown.c_str());
      std::vector<std::string> files;
      int rc = host::ExpandPattern(pattern, files);
      // A missing folder means that this DHCP client is not in use, so the next source is tried.
      // Other listing errors end the search.
      if (rc == ENOENT || rc == ENOTDIR) continue;
      if (rc != 0) {
        LogMsg(1, "IsUsingDHCP: return 0 at location 1.\n");
        return 0;
      }
      for (const std::string& path : files) {
        LogMsg(1, "IsUsingDHCP: file_name = %s.\n", path.c_str());
        std::string content;
        if (platform::current().read_file(path, content) != 0) continue;
        if (s.dhcpcd) ScanDhcpcdFile(content, ifname, ip, newest);
        else ScanDhclientFile(content, ifname, ip, newest);
      }
    }
    time_t now = time(nullptr);
    // The sign is tested before the cast, as a negative time would turn into a huge unsigned
    // value. A lease ending this very second counts as over.
    if (now >= 0 && static_cast<uint64_t>(now) < newest) return 1;
    LogMsg(1, "IsUsingDHCP: return 0 at location 2.\n");
  } catch (...) {
  }
  return 0;
}

// Packs the release into one number: "2.6.32-71" gives 20000 + 6000 + 32 = 26032. The part after
// the dash is ignored, but three numbers are required, so "6.1" gives -1. The sum is made in 64
// bits so that large parts cannot overflow before the range test.
int KernelVersionFromRelease(const char* release) {
  if (!release) return -1;
  int major = 0, minor = 0, patch = 0, extra = 0;
  int n = std::sscanf(release, "%d.%d.%d-%d", &major, &minor, &patch, &extra);
  if (n < 3) return -1;
  int64_t v = static_cast<int64_t>(major) * 10000 + static_cast<int64_t>(minor) * 1000 + patch;
  if (v < 0 || v > INT32_MAX) return -1;
  return static_cast<int>(v);
}

int GetKernelVersion() {
  char buf[513] = {};
  int status = -1;
  // The buffer starts zeroed and is offered one byte short, so the text stays terminated for
  // sscanf.
  if (ExecCmdStr({"uname", "-r"}, buf, sizeof buf - 1, &status) != 0) {
    LogMsg(1, "GetKernelVersion: popen() failed.\n");
    return -1;
  }
  // A non-zero exit is only logged; if it left no output, the parser answers -1.
  if (status != 0) LogMsg(1, "GetKernelVersion: pclose() failed.\n");
  return KernelVersionFromRelease(buf);
}

// A character that is not a hex digit reads as 0, so callers cannot tell it from '0'.
int HexCharToNum(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Packs two digits per byte, high half first, and returns the byte count without the closing zero.
// An odd last digit fills the high half: "ABC" becomes AB C0, returns 2 and needs a capacity of 3.
int HexStrToNum(const char* text, uint8_t* out, size_t out_capacity) {
  if (!text || !out) return -1;
  size_t len = std::strlen(text);
  size_t bytes = (len + 1) / 2;
  if (out_capacity < bytes + 1) return -1;
  for (size_t i = 0; i < bytes; ++i) {
    int hi = HexCharToNum(text[2 * i]);
    int lo = 2 * i + 1 < len ? HexCharToNum(text[2 * i + 1]) : 0;
    out[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  out[bytes] = 0;
  return static_cast<int>(bytes);
}

// Returns 1 when the key is found, 0 when it is not, -1 for bad arguments and -2 when the file
// cannot be read. Only 1 means that value was written.
int read_key_value(const char* path, const char* key, char* value, size_t capacity,
                   char separator) {
  if (!path || !key || !value || capacity == 0) return -1;
  try {
    std::string content;
    if (platform::current().read_file(path, content) != 0) return -2;
    for (const std::string& raw : host::SplitLines(content)) {
      size_t p = raw.find_first_not_of(" \t\v\f\r");
      if (p == std::string::npos || raw[p] == '#') continue;
      size_t sep = raw.find(separator, p);
      if (sep == std::string::npos) continue;
      std::string k = raw.substr(p, sep - p);
      size_t ws = k.find_first_of(" \t\v\f\r");
      // Cuts the key at its first blank, so "PORT = 3260" with separator '=' matches "PORT".
      if (ws != std::string::npos) k.erase(ws);
      if (k != key) continue;
      size_t v = raw.find_first_not_of(" \t\v\f\r", sep + 1);
      std::string val;
      if (v != std::string::npos) {
        // The value is a single word that ends at a blank or '#', so a trailing remark is dropped.
        // A key with nothing behind the separator still counts as found and gives an empty text.
        size_t e = raw.find_first_of(" \t\v\f\r#", v);
        val = raw.substr(v, e == std::string::npos ? std::string::npos : e - v);
      }
      host::CopyBounded(value, capacity, val);
      // The first matching line decides; later duplicates are not looked at.
      return 1;
    }
  } catch (...) {
    return 0;
  }
  return 0;
}
