// The kernel's side of network-device requests on the simulated host:
// interface lookup, the address and flag requests, privilege checks, and the
// hand-over of driver-level requests to the interface's driver.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/host.h"

namespace sim {

namespace {

// An empty string means "not set" and yields false without touching out, so callers use the result
// both to validate text and to pick a fallback.
bool parse_ipv4(const std::string& s, in_addr& out) {
  return !s.empty() && ::inet_pton(AF_INET, s.c_str(), &out) == 1;
}

bool parse_ipv6(const std::string& s, in6_addr& out) {
  return !s.empty() && ::inet_pton(AF_INET6, s.c_str(), &out) == 1;
}

// IFNAMSIZ counts the terminating zero, so a name has at most 15 characters. A ':' has to be
// refused because device_name cuts a label there, and such an interface could not be found again
// by requests.
bool valid_name(const std::string& n) {
  if (n.empty() || n.size() >= IFNAMSIZ || n == "." || n == "..") return false;
  for (char c : n)
    if (c == '/' || c == ':' || std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// Empty IPv4 fields pass, since they mean "not set"; a filled one must parse. An IPv6 entry has no
// such exemption: its address must parse and its prefix be 0 to 128.
void check_addresses(const Interface& i) {
  in_addr a;
  for (const std::string* s : {&i.ipv4, &i.netmask, &i.broadcast, &i.peer})
    if (!s->empty() && !parse_ipv4(*s, a)) throw std::invalid_argument("bad IPv4 address " + *s);
  in6_addr a6;
  for (const Ipv6Address& v6 : i.ipv6)
    if (!parse_ipv6(v6.address, a6) || v6.prefix_len > 128)
      throw std::invalid_argument("bad IPv6 address " + v6.address);
}

// The commands anyone may send; every other one needs CAP_NET_ADMIN.
bool ethtool_unprivileged(uint32_t cmd) {
  // A command missing from this list counts as privileged, so a newly modelled harmless read has
  // to be added here or unprivileged callers get EPERM.
  switch (cmd) {
    case ETHTOOL_GSET: case ETHTOOL_GDRVINFO: case ETHTOOL_GMSGLVL: case ETHTOOL_GLINK:
    case ETHTOOL_GCOALESCE: case ETHTOOL_GRINGPARAM: case ETHTOOL_GPAUSEPARAM:
    case ETHTOOL_GRXCSUM: case ETHTOOL_GTXCSUM: case ETHTOOL_GSG: case ETHTOOL_GSSET_INFO:
    case ETHTOOL_GSTRINGS: case ETHTOOL_GSTATS: case ETHTOOL_GPHYSTATS: case ETHTOOL_GTSO:
    case ETHTOOL_GPERMADDR: case ETHTOOL_GUFO: case ETHTOOL_GGSO: case ETHTOOL_GGRO:
    case ETHTOOL_GFLAGS: case ETHTOOL_GPFLAGS: case ETHTOOL_GRXFH: case ETHTOOL_GRXRINGS:
    case ETHTOOL_GRXCLSRLCNT: case ETHTOOL_GRXCLSRULE: case ETHTOOL_GRXCLSRLALL:
    case ETHTOOL_GRXFHINDIR: case ETHTOOL_GRSSH: case ETHTOOL_GFEATURES:
    case ETHTOOL_GCHANNELS: case ETHTOOL_GET_TS_INFO: case ETHTOOL_GEEE:
    case ETHTOOL_GTUNABLE: case ETHTOOL_PHY_GTUNABLE: case ETHTOOL_GLINKSETTINGS:
    case ETHTOOL_GFECPARAM:
      return true;
    default:
      return false;
  }
}

bool is_private(unsigned long r) { return r >= SIOCDEVPRIVATE && r <= SIOCDEVPRIVATE + 15; }
bool is_mii(unsigned long r) { return r == SIOCGMIIPHY || r == SIOCGMIIREG || r == SIOCSMIIREG; }

// The kernel looks the device up by the name before any ':' (an alias label).
std::string device_name(const std::string& label) { return label.substr(0, label.find(':')); }

// Takes 0 to 32 bits and returns network byte order; 24 gives 255.255.255.0. Zero is handled apart
// because shifting a 32-bit value by 32 is undefined.
in_addr prefix_mask4(unsigned bits) {
  in_addr a;
  a.s_addr = htonl(bits == 0 ? 0 : 0xffffffffu << (32 - bits));
  return a;
}

// Writes only the leading sizeof(sockaddr_in) bytes and leaves the rest of ss as it was.
void fill_in(sockaddr_storage& ss, in_addr a) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = a;
  std::memcpy(&ss, &sin, sizeof sin);
}

void fill_in6(sockaddr_storage& ss, const in6_addr& a, uint32_t scope) {
  sockaddr_in6 s6{};
  s6.sin6_family = AF_INET6;
  s6.sin6_addr = a;
  s6.sin6_scope_id = scope;
  std::memcpy(&ss, &s6, sizeof s6);
}

}  // namespace

// Other Host methods call this while they already hold the host, so hold() has to allow nesting.
// The pointer stays good while other interfaces come and go, and ends with remove_interface of
// this name.
Interface* Host::find_interface(const std::string& name) {
  auto held = hold();
  auto hit = interface_index_.find(name);
  return hit == interface_index_.end() ? nullptr : hit->second;
}

Adapter* Host::find_adapter(const std::string& pci_name) {
  auto held = hold();
  for (auto& a : adapters_)
    if (a->pci_name() == pci_name) return a.get();
  return nullptr;
}

// Takes over the interface by value and throws std::invalid_argument before storing it if the
// name, an address, the index or the adapter is unacceptable. The returned reference stays valid
// until the interface is removed.
Interface& Host::add_interface(Interface iface) {
  auto held = hold();
  if (!valid_name(iface.name)) throw std::invalid_argument("bad interface name '" + iface.name + "'");
  if (find_interface(iface.name)) throw std::invalid_argument("interface exists: " + iface.name);
  check_addresses(iface);
  auto index_used = [this](int idx) {
    return std::any_of(interfaces_.begin(), interfaces_.end(),
                       [idx](const std::unique_ptr<Interface>& i) { return i->index == idx; });
  };
  // Index 0 asks for the next free number: with next_index_ at 2 and interfaces 2 and 3 present,
  // the new one gets 4 and next_index_ becomes 5. An explicit index must be positive and unused.
  if (iface.index == 0) {
    while (index_used(next_index_)) ++next_index_;
    iface.index = next_index_++;
  } else if (iface.index < 0 || index_used(iface.index)) {
    throw std::invalid_argument("interface index in use: " + std::to_string(iface.index));
  }
  if (iface.adapter &&
      std::none_of(adapters_.begin(), adapters_.end(),
                   [&](const std::unique_ptr<Adapter>& a) { return a.get() == iface.adapter; }))
    throw std::invalid_argument("adapter of " + iface.name + " is not on this host");
  // Each interface lives in its own allocation, so growing the vector does not move it; the name
  // index and the returned reference depend on that.
  interfaces_.push_back(std::make_unique<Interface>(std::move(iface)));
  Interface& ref = *interfaces_.back();
  interface_index_[ref.name] = &ref;
  publish_proc();
  publish(ref);
  return ref;
}

// An unknown name is silently ignored.
void Host::remove_interface(const std::string& name) {
  auto held = hold();
  for (auto it = interfaces_.begin(); it != interfaces_.end(); ++it) {
    if ((*it)->name != name) continue;
    unpublish(**it);
    // The index entry goes before the object it points to. The caller's name may also be a
    // reference to the string inside that object, so it must not be used after the next line.
    interface_index_.erase(name);
    interfaces_.erase(it);
    return;
  }
}

// Stores the function, places and backs its BARs, then ties it to its interface: one that exists
// without an adapter is adopted, a missing one is created, and an empty ifname gives none. All the
// refusals happen before the adapter is stored.
Adapter& Host::add_adapter(Adapter a) {
  auto held = hold();
  // A PCI address has five bits for the device and three for the function.
  if (a.pci.device > 31 || a.pci.function > 7) throw std::invalid_argument("bad PCI address");
  if (find_adapter(a.pci_name())) throw std::invalid_argument("adapter exists: " + a.pci_name());
  // The limit is 256 MiB per BAR; each window is backed by a real buffer of its full size further
  // down.
  constexpr uint64_t kMaxBar = uint64_t{1} << 28;
  if (a.bar0_size > kMaxBar || a.bar2_size > kMaxBar) throw std::invalid_argument("BAR too large");
  Interface* existing = a.ifname.empty() ? nullptr : find_interface(a.ifname);
  if (existing && existing->adapter) throw std::invalid_argument("interface taken: " + a.ifname);
  if (!a.ifname.empty() && !existing && !valid_name(a.ifname))
    throw std::invalid_argument("bad interface name '" + a.ifname + "'");

  // Naturally aligned, as firmware assigns them.
  auto place = [this](uint64_t& base, uint64_t size) {
    // A base the caller chose is kept as it is and does not move next_bar_.
    if (size == 0 || base != 0) return;
    // The alignment is the smallest power of two that holds the size, but at least 4096.
    uint64_t align = 0x1000;
    while (align < size) align <<= 1;
    // Rounds up to the alignment. With next_bar_ at 0xf0001000 and a size of 0x3000, the alignment
    // is 0x4000, the base 0xf0004000 and the next free address 0xf0007000.
    base = (next_bar_ + align - 1) & ~(align - 1);
    next_bar_ = base + size;
  };
  place(a.bar0_base, a.bar0_size);
  place(a.bar2_base, a.bar2_size);
  // Comes after the placement, so the final BAR bases are already in the adapter when build_config
  // runs. The caller's own configuration space must have the conventional or the extended PCI
  // size.
  if (a.config.empty())
    a.build_config();
  else if (a.config.size() != 256 && a.config.size() != 4096)
    throw std::invalid_argument("configuration space is 256 or 4096 bytes");

  adapters_.push_back(std::make_unique<Adapter>(std::move(a)));
  Adapter& ref = *adapters_.back();
  // The window is attached to the stored adapter, not to the moved-from argument. A BAR of size 0
  // leaves its pointer null.
  ref.registers = ref.bar0_size ? &add_memory(ref.bar0_base, std::vector<uint8_t>(ref.bar0_size))
                                : nullptr;
  ref.bar2 = ref.bar2_size ? &add_memory(ref.bar2_base, std::vector<uint8_t>(ref.bar2_size))
                           : nullptr;
  publish_proc();
  publish_adapter(ref);
  if (existing) {
    // Withdrawn before the adapter is set and published again afterwards, so that what is removed
    // still matches the state it was published from.
    unpublish(*existing);
    existing->adapter = &ref;
    publish(*existing);
  } else if (!ref.ifname.empty()) {
    // This has to follow the push_back above, because add_interface rejects an adapter that is not
    // yet in adapters_.
    Interface i = Interface::ethernet(ref.ifname, ref.mac);
    i.adapter = &ref;
    add_interface(std::move(i));
  }
  return ref;
}

// Queues an error for matching requests. A positive times is the number of failures, a negative
// one fails without end, and 0 never fires. With no ethtool command set, a fault on SIOCETHTOOL
// hits every command.
void Host::fail_request(const std::string& ifname, unsigned long request, int err, int times) {
  auto held = hold();
  RequestFault f;
  f.ifname = ifname;
  f.request = request;
  f.err = err;
  f.times = times;
  request_faults_.push_back(std::move(f));
}

// Like fail_request, but narrowed to one command inside SIOCETHTOOL, so other ethtool commands on
// the interface still get through.
void Host::fail_ethtool(const std::string& ifname, uint32_t cmd, int err, int times) {
  auto held = hold();
  RequestFault f;
  f.ifname = ifname;
  f.request = SIOCETHTOOL;
  f.ethtool_cmd = cmd;
  f.err = err;
  f.times = times;
  request_faults_.push_back(std::move(f));
}

// Walks the faults in the order they were added; the first that applies decides. It returns true
// with err set when the request must fail.
bool Host::fault_for(const NetRequestRecord& rec, int& err) {
  for (auto it = request_faults_.begin(); it != request_faults_.end(); ++it) {
    RequestFault& f = *it;
    // An empty ifname matches every interface. The comparison uses the name as sent, so a fault on
    // "eth0" does not catch "eth0:1".
    if (f.request != rec.request || (!f.ifname.empty() && f.ifname != rec.ifname)) continue;
    if (f.ethtool_cmd && *f.ethtool_cmd != rec.ethtool_cmd) continue;
    if (f.times == 0) continue;
    // A skipped request ends the search, so later faults are not consulted for it. With skip 2 and
    // times 1, two matching requests pass, the third fails and the entry is gone.
    if (f.skip > 0) {
      --f.skip;
      return false;
    }
    err = f.err;
    // Erasing invalidates both it and f, which is why err is copied first and the function returns
    // at once.
    if (f.times > 0 && --f.times == 0) request_faults_.erase(it);
    return true;
  }
  return false;
}

int Host::open_request_socket(std::unique_ptr<platform::RequestSocket>& socket) {
  auto held = hold();
  socket.reset();
  if (request_socket_errno_) return request_socket_errno_;
  return Platform::open_request_socket(socket);
}

// Every request passes through here: it is decoded into a record, then answered by an injected
// fault, the installed handler or the model, in that order, and logged with its result. Returns 0
// or an errno value, not -1.
int Host::net_request(const char* ifname, unsigned long request, void* arg) {
  auto held = hold();
  NetRequestRecord rec;
  rec.request = request;
  if (!arg && ifname && request != SIOCGIFCONF) rec.ifname = ifname;
  if (arg && request != SIOCGIFCONF) {
    const auto* ifr = static_cast<const ifreq*>(arg);
    // A caller's name may fill the field without a terminating zero, so at most 15 bytes are read.
    rec.ifname.assign(ifr->ifr_name, ::strnlen(ifr->ifr_name, IFNAMSIZ - 1));
    if (request == SIOCETHTOOL && ifr->ifr_data) {
      // Each ethtool block starts with its 32-bit command, whatever structure follows.
      std::memcpy(&rec.ethtool_cmd, ifr->ifr_data, sizeof rec.ethtool_cmd);
      if (rec.ethtool_cmd == ETHTOOL_GEEPROM || rec.ethtool_cmd == ETHTOOL_SEEPROM) {
        // For the two EEPROM commands the caller's block must hold at least this whole header,
        // even when a fault will answer the request.
        ethtool_eeprom e;
        std::memcpy(&e, ifr->ifr_data, sizeof e);
        rec.magic = e.magic;
        rec.offset = e.offset;
        rec.length = e.len;
      }
    } else if (is_mii(request)) {
      mii_ioctl_data m;
      // MII data sits inside the ifreq's own union, not behind ifr_data. It is copied before the
      // request runs, so val_in keeps what the caller sent.
      std::memcpy(&m, &ifr->ifr_ifru, sizeof m);
      rec.phy_id = m.phy_id;
      rec.reg_num = m.reg_num;
      rec.val_in = m.val_in;
    }
  }
  int rc = 0;
  // An injected fault wins even over the null-argument check, and neither the handler nor the
  // model then sees the request.
  if (!fault_for(rec, rc)) {
    if (!arg)
      rc = EFAULT;
    else if (net_handler_)
      rc = net_handler_(ifname, request, arg);
    else
      rc = model_request(rec, request, arg);
  }
  rec.result = rc;
  // Logged for failures as well as successes; rec is moved from here and must not be used
  // afterwards.
  net_requests_.push_back(std::move(rec));
  return rc;
}

// Answers as the kernel would, from the host's own interfaces. SIOCGIFCONF is split off first
// because its argument is an ifconf, while the others take an ifreq.
int Host::model_request(NetRequestRecord& rec, unsigned long request, void* arg) {
  if (request == SIOCGIFCONF) {
    auto& ifc = *static_cast<ifconf*>(arg);
    const int entry = static_cast<int>(sizeof(ifreq));
    int total = 0;
    for (auto& i : interfaces_) {
      in_addr a;
      if (!parse_ipv4(i->ipv4, a)) continue;  // only interfaces with an IPv4 address
      if (!ifc.ifc_buf) {
        total += entry;  // the size a full answer needs
        continue;
      }
      // Only whole entries are written, and a short buffer is no error. With 40-byte entries and
      // ifc_len 100, two fit and ifc_len comes back as 80.
      if (ifc.ifc_len - total < entry) break;
      ifreq r;
      std::memset(&r, 0, sizeof r);
      copy_field(r.ifr_name, IFNAMSIZ, i->name);
      sockaddr_storage ss{};
      fill_in(ss, a);
      std::memcpy(&r.ifr_addr, &ss, sizeof r.ifr_addr);
      std::memcpy(ifc.ifc_buf + total, &r, sizeof r);
      total += entry;
    }
    ifc.ifc_len = total;
    return 0;
  }
  auto& ifr = *static_cast<ifreq*>(arg);
  switch (request) {
    case SIOCGIFFLAGS: case SIOCSIFFLAGS: case SIOCGIFADDR: case SIOCGIFNETMASK:
    case SIOCGIFBRDADDR: case SIOCGIFDSTADDR: case SIOCGIFHWADDR: case SIOCGIFMETRIC:
    case SIOCGIFMTU: case SIOCSIFMTU: case SIOCGIFINDEX:
      return interface_request(rec, request, ifr);
    case SIOCETHTOOL: {
      Interface* i = find_interface(device_name(rec.ifname));
      // The order of these checks shows in the result: an unprivileged caller naming an absent
      // interface gets ENODEV here, but EPERM for an MII or private request.
      if (!i) return ENODEV;
      if (!ifr.ifr_data) return EFAULT;
      if (!privileged_ && !ethtool_unprivileged(rec.ethtool_cmd)) return EPERM;
      return driver_request(*i, request, ifr);
    }
    default:
      if (is_mii(request) || is_private(request)) {
        // The kernel checks the capability before it looks the name up.
        if (!privileged_) return EPERM;
        Interface* i = find_interface(device_name(rec.ifname));
        if (!i) return ENODEV;
        return driver_request(*i, request, ifr);
      }
      return ENOTTY;
  }
}

// Reads and sets the interface's own state without asking the driver. Setting needs privilege,
// checked before the lookup, so an unprivileged caller gets EPERM even for an absent name.
int Host::interface_request(NetRequestRecord& rec, unsigned long request, ifreq& ifr) {
  if ((request == SIOCSIFFLAGS || request == SIOCSIFMTU) && !privileged_) return EPERM;
  const std::string dev = device_name(rec.ifname);
  Interface* i = find_interface(dev);
  if (!i) return ENODEV;
  switch (request) {
    case SIOCGIFFLAGS:
      ifr.ifr_flags = static_cast<short>(i->reported_flags());
      return 0;
    case SIOCSIFFLAGS: {
      const unsigned changeable = IFF_UP | IFF_DEBUG | IFF_NOTRAILERS | IFF_NOARP | IFF_DYNAMIC |
                                  IFF_MULTICAST | IFF_PORTSEL | IFF_AUTOMEDIA | IFF_PROMISC |
                                  IFF_ALLMULTI;
      // ifr_flags is a signed short whose top bit is IFF_DYNAMIC; the cast keeps that bit from
      // spreading into the upper half.
      unsigned want = static_cast<unsigned short>(ifr.ifr_flags);
      // Bits outside changeable keep their value whatever the caller sends. Flags of 0x1003 (up,
      // broadcast, multicast) with a request of 0 become 0x0002, as broadcast stays.
      i->flags = (i->flags & ~changeable) | (want & changeable);
      return 0;
    }
    case SIOCGIFADDR:
    case SIOCGIFNETMASK:
    case SIOCGIFBRDADDR:
    case SIOCGIFDSTADDR: {
      in_addr local;
      // No alias labels are modelled: "eth0:1" has no address of its own.
      if (rec.ifname != dev || !parse_ipv4(i->ipv4, local)) return EADDRNOTAVAIL;
      in_addr v = local;
      if (request == SIOCGIFNETMASK && !parse_ipv4(i->netmask, v)) v = prefix_mask4(32);
      if (request == SIOCGIFBRDADDR && !parse_ipv4(i->broadcast, v)) v.s_addr = 0;
      if (request == SIOCGIFDSTADDR && !parse_ipv4(i->peer, v)) v = local;
      sockaddr_storage ss{};
      fill_in(ss, v);
      std::memcpy(&ifr.ifr_addr, &ss, sizeof ifr.ifr_addr);
      return 0;
    }
    case SIOCGIFHWADDR: {
      sockaddr sa;
      std::memset(&sa, 0, sizeof sa);
      // For a hardware address the family field carries the ARPHRD type, not an AF_ value.
      sa.sa_family = i->hw_type;
      std::memcpy(sa.sa_data, i->hwaddr.data(), i->hwaddr.size());
      std::memcpy(&ifr.ifr_hwaddr, &sa, sizeof sa);
      return 0;
    }
    case SIOCGIFMETRIC:
      ifr.ifr_metric = i->metric;
      return 0;
    case SIOCGIFMTU:
      ifr.ifr_mtu = i->mtu;
      return 0;
    case SIOCSIFMTU:
      // The kernel's own bounds; a driver's narrower limit is not modelled.
      if (ifr.ifr_mtu < 68 || ifr.ifr_mtu > 65535) return EINVAL;
      i->mtu = ifr.ifr_mtu;
      return 0;
    case SIOCGIFINDEX:
      ifr.ifr_ifindex = i->index;
      return 0;
    default:
      return ENOTTY;
  }
}

// An interface without a driver gives EOPNOTSUPP. iface.adapter may be null, so a driver has to
// check the request's adapter before using it.
int Host::driver_request(Interface& iface, unsigned long request, ifreq& ifr) {
  Driver* d = iface.effective_driver();
  if (!d) return EOPNOTSUPP;
  DriverRequest rq{*this, iface, iface.adapter, request, ifr};
  return d->handle(rq);
}

int Host::list_interface_addresses(std::vector<platform::InterfaceAddress>& out) {
  auto held = hold();
  out.clear();
  // An installed lister replaces the modelled answer entirely and starts with an empty list.
  if (address_lister_) return address_lister_(out);
  // Link entries first, then IPv4, then IPv6, as getifaddrs gives them.
  for (auto& i : interfaces_) {
    platform::InterfaceAddress e;
    e.name = i->name;
    e.flags = i->reported_flags_long();
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_ifindex = i->index;
    ll.sll_hatype = i->hw_type;
    ll.sll_halen = static_cast<unsigned char>(i->hwaddr.size());
    std::memcpy(ll.sll_addr, i->hwaddr.data(), i->hwaddr.size());
    std::memcpy(&e.addr, &ll, sizeof ll);
    e.has_addr = true;
    // ll is reused for the broadcast address once the interface's own has been copied out: all
    // ones for Ethernet, zeros for other types.
    if (i->hw_type == ARPHRD_ETHER) std::memset(ll.sll_addr, 0xff, i->hwaddr.size());
    else std::memset(ll.sll_addr, 0, i->hwaddr.size());
    std::memcpy(&e.broadaddr, &ll, sizeof ll);
    e.has_broadaddr = true;
    out.push_back(e);
  }
  for (auto& i : interfaces_) {
    in_addr a, v;
    if (!parse_ipv4(i->ipv4, a)) continue;
    platform::InterfaceAddress e;
    e.name = i->name;
    e.flags = i->reported_flags_long();
    fill_in(e.addr, a);
    e.has_addr = true;
    fill_in(e.netmask, parse_ipv4(i->netmask, v) ? v : prefix_mask4(32));
    e.has_netmask = true;
    // getifaddrs has one slot for both meanings, so on a point-to-point interface with a peer the
    // peer's address takes it, and the broadcast address is used only otherwise.
    if ((i->flags & IFF_POINTOPOINT) && parse_ipv4(i->peer, v)) {
      fill_in(e.broadaddr, v);
      e.has_broadaddr = true;
    } else if ((i->flags & IFF_BROADCAST) && parse_ipv4(i->broadcast, v)) {
      fill_in(e.broadaddr, v);
      e.has_broadaddr = true;
    }
    out.push_back(e);
  }
  for (auto& i : interfaces_) {
    for (const Ipv6Address& v6 : i->ipv6) {
      in6_addr a;
      if (!parse_ipv6(v6.address, a)) continue;
      platform::InterfaceAddress e;
      e.name = i->name;
      e.flags = i->reported_flags_long();
      // Matches fe80::/10, that is fe80 to febf: the first byte is fixed and only the top two bits
      // of the second count.
      bool link_local = a.s6_addr[0] == 0xfe && (a.s6_addr[1] & 0xc0) == 0x80;
      // A link-local address may occur on several links, so the interface index goes along as its
      // scope; other addresses get 0.
      fill_in6(e.addr, a, link_local ? static_cast<uint32_t>(i->index) : 0);
      e.has_addr = true;
      in6_addr m{};
      // Sets the leading bits one at a time, highest first in each byte; a prefix of 10 gives ff
      // c0 and then zeros.
      for (unsigned b = 0; b < v6.prefix_len && b < 128; ++b)
        m.s6_addr[b / 8] = static_cast<uint8_t>(m.s6_addr[b / 8] | (0x80u >> (b % 8)));
      fill_in6(e.netmask, m, 0);
      e.has_netmask = true;
      out.push_back(e);
    }
  }
  return 0;
}

}  // namespace sim
