// The one place that knows the sysfs and procfs layout of the simulated host.
#include "sim/sysfs.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sim/host.h"

namespace sim {

namespace {

__attribute__((format(printf, 1, 2))) std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  if (n < 0) return "";
  // vsnprintf returns the length the full text would have had, so it is capped at the 511
  // characters that fit; longer text is cut rather than read past the buffer.
  return std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

std::string mac_text(const Mac& m) {
  return fmt("%02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Resource flags the kernel shows for a 64-bit, non-prefetchable memory BAR.
constexpr unsigned long long kMem64Flags = 0x140204;

}  // namespace

namespace sysfs {

std::string device_dir(const PciAddress& pci) {
  return fmt("/sys/devices/pci%04x:00/", pci.domain) + pci.text();
}

// An interface with an adapter lives under that adapter's PCI folder, one without under the
// virtual folder. The result depends on the current name and adapter, so the same interface yields
// another path once either changes.
std::string net_dir(const Interface& iface) {
  if (iface.adapter) return device_dir(iface.adapter->pci) + "/net/" + iface.name;
  return "/sys/devices/virtual/net/" + iface.name;
}

std::string proc_config_path(const PciAddress& pci) {
  std::string bus = pci.domain ? fmt("%04x:%02x", pci.domain, pci.bus) : fmt("%02x", pci.bus);
  return "/proc/bus/pci/" + bus + fmt("/%02x.%x", pci.device, pci.function & 7);
}

}  // namespace sysfs

// Makes opening the configuration space fail with err through both its sysfs and its procfs path;
// err 0 lifts the fault again. Faults are keyed by resolved path, so the two files need an entry
// each.
void Host::fail_config_open(const PciAddress& pci, int err) {
  auto held = hold();
  for (const std::string& path :
       {sysfs::device_dir(pci) + "/config", sysfs::proc_config_path(pci)}) {
    if (err)
      config_open_faults_[resolve(path)] = err;
    else
      config_open_faults_.erase(resolve(path));
  }
}

// Writes the adapter's folder, its configuration space files, the bus link and the driver links.
// It may run again for the same adapter: published_driver_ remembers the driver last shown, so
// that links of a former driver can be taken away.
void Host::publish_adapter(Adapter& a) {
  const std::string bdf = a.pci_name();
  const std::string dir = sysfs::device_dir(a.pci);
  add_file(dir + "/vendor", fmt("0x%04x\n", a.vendor_id));
  add_file(dir + "/device", fmt("0x%04x\n", a.device_id));
  add_file(dir + "/subsystem_vendor", fmt("0x%04x\n", a.subsystem_vendor_id));
  add_file(dir + "/subsystem_device", fmt("0x%04x\n", a.subsystem_device_id));
  add_file(dir + "/class", fmt("0x%06x\n", a.class_code & 0xffffff));
  add_file(dir + "/revision", fmt("0x%02x\n", a.revision));
  add_file(dir + "/irq", fmt("%u\n", a.irq));
  add_file(dir + "/enable", "1\n");
  add_file(dir + "/modalias",
           fmt("pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02X\n", a.vendor_id, a.device_id,
               a.subsystem_vendor_id, a.subsystem_device_id, (a.class_code >> 16) & 0xff,
               (a.class_code >> 8) & 0xff, a.class_code & 0xff));
  std::string res;
  // The file has thirteen lines whether or not a slot is used, because readers find a BAR by its
  // line number. The end address is inclusive: base 0xf0000000 with size 0x2000 ends at
  // 0xf0001fff. A slot of size 0 prints three zeros.
  for (int i = 0; i < 13; ++i) {
    uint64_t base = 0, size = 0;
    if (i == 0) base = a.bar0_base, size = a.bar0_size;
    if (i == 2) base = a.bar2_base, size = a.bar2_size;
    if (size)
      res += fmt("0x%016llx 0x%016llx 0x%016llx\n", static_cast<unsigned long long>(base),
                 static_cast<unsigned long long>(base + size - 1), kMem64Flags);
    else
      res += fmt("0x%016llx 0x%016llx 0x%016llx\n", 0ull, 0ull, 0ull);
  }
  add_file(dir + "/resource", res);

  // Configuration space: a binary attribute that a non-root reader sees
  // only the first 64 bytes of and cannot write.
  Adapter* ap = &a;
  ActiveNode config;
  // The nodes keep a pointer to the adapter, not a copy, so the adapter must outlive them.
  // Privilege is checked at each read, so a change of privileged_ takes effect without publishing
  // again.
  config.on_read = [this, ap](std::string& out) {
    size_t n = privileged_ ? ap->config.size() : std::min<size_t>(64, ap->config.size());
    out.assign(reinterpret_cast<const char*>(ap->config.data()), n);
    return 0;
  };
  config.on_write_at = [this, ap](uint64_t offset, const std::string& data) {
    if (!privileged_) return EACCES;
    std::vector<uint8_t>& c = ap->config;
    if (offset >= c.size()) return EIO;
    // A write that runs over the end is cut, not refused: 4 bytes at offset 4094 of a 4096-byte
    // space store 2 bytes, call the hook with length 2 and then return EIO. An offset at or past
    // the end stores nothing and skips the hook.
    size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), c.size() - offset));
    std::memcpy(c.data() + offset, data.data(), n);
    if (ap->on_config_write) ap->on_config_write(*ap, offset, n);
    return n == data.size() ? 0 : EIO;
  };
  // A write without an offset starts at byte 0. The handler is captured by value because config is
  // a local that is gone when the write comes.
  config.on_write = [on_write_at = config.on_write_at](const std::string& data) {
    return on_write_at(0, data);
  };
  add_node(dir + "/config", config);
  add_node(sysfs::proc_config_path(a.pci), config);

  add_symlink("/sys/bus/pci/devices/" + bdf, relative_link_target("/sys/bus/pci/devices/" + bdf, dir));

  // After a change of driver, the old driver's link to the device and the device's driver link
  // must go first, or the device would still appear under its former driver. With an empty new
  // name the links are removed and none are added.
  auto old = published_driver_.find(bdf);
  if (old != published_driver_.end() && old->second != a.driver_name) {
    remove_tree("/sys/bus/pci/drivers/" + old->second + "/" + bdf);
    remove_tree(dir + "/driver");
  }
  published_driver_[bdf] = a.driver_name;
  if (!a.driver_name.empty()) {
    const std::string drv = "/sys/bus/pci/drivers/" + a.driver_name;
    const std::string mod = "/sys/module/" + a.driver_name;
    add_dir(drv);
    add_symlink(drv + "/" + bdf, relative_link_target(drv + "/" + bdf, dir));
    add_symlink(drv + "/module", relative_link_target(drv + "/module", mod));
    add_symlink(dir + "/driver", relative_link_target(dir + "/driver", drv));
    if (!a.driver_version.empty()) add_file(mod + "/version", a.driver_version + "\n");
  }
}

// Publishes the adapter again together with the interfaces that belong to it. Each of those is
// removed before it is added, so entries that no longer apply, such as a master link, do not
// linger.
void Host::refresh_sysfs(Adapter& a) {
  auto held = hold();
  publish_adapter(a);
  for (auto& i : interfaces_) {
    if (i->adapter != &a) continue;
    unpublish(*i);
    publish(*i);
  }
}

void Host::publish(Interface& iface) {
  const std::string name = iface.name;
  const std::string dir = sysfs::net_dir(iface);
  add_dir(dir);
  add_symlink("/sys/class/net/" + name, relative_link_target("/sys/class/net/" + name, dir));
  if (iface.adapter)
    add_symlink(dir + "/device",
                relative_link_target(dir + "/device", sysfs::device_dir(iface.adapter->pci)));

  // A VLAN reports its parent's index here, other kinds their own: a VLAN with index 5 on a parent
  // with index 2 shows iflink 2. If the parent is not found, the VLAN falls back to its own index.
  int iflink = iface.index;
  if (iface.kind == Interface::Kind::vlan)
    if (Interface* parent = find_interface(iface.vlan_parent)) iflink = parent->index;
  add_file(dir + "/ifindex", fmt("%d\n", iface.index));
  add_file(dir + "/iflink", fmt("%d\n", iflink));
  add_file(dir + "/type", fmt("%u\n", iface.hw_type));
  add_file(dir + "/addr_len", fmt("%zu\n", iface.hwaddr.size()));
  add_file(dir + "/broadcast", iface.hw_type == ARPHRD_ETHER ? std::string("ff:ff:ff:ff:ff:ff\n")
                                                             : mac_text(Mac{}));
  add_file(dir + "/uevent", fmt("INTERFACE=%s\nIFINDEX=%d\n", name.c_str(), iface.index));

  // The state the kernel reports changes under the library: render it at each read.
  auto live = [this, name](std::function<int(const Interface&, std::string&)> render) {
    ActiveNode n;
    n.on_read = [this, name, render](std::string& out) {
      // Looked up by name at each read instead of holding a reference, so a read after the
      // interface has gone gives ENODEV and not a dangling access.
      Interface* i = find_interface(name);
      return i ? render(*i, out) : ENODEV;
    };
    return n;
  };
  add_node(dir + "/address", live([](const Interface& i, std::string& out) {
             out = mac_text(i.hwaddr);
             return 0;
           }));
  add_node(dir + "/flags", live([](const Interface& i, std::string& out) {
             // IFF_RUNNING is left out of this file and shows through operstate instead: flags
             // 0x1043 are printed as 0x1003.
             unsigned f = i.flags & ~static_cast<unsigned>(IFF_RUNNING);
             out = f ? fmt("%#x\n", f) : std::string("0\n");
             return 0;
           }));
  add_node(dir + "/mtu", live([](const Interface& i, std::string& out) {
             out = fmt("%d\n", i.mtu);
             return 0;
           }));
  add_node(dir + "/operstate", live([](const Interface& i, std::string& out) {
             if (i.kind == Interface::Kind::loopback)
               out = "unknown\n";
             else
               out = (i.reported_flags() & IFF_RUNNING) ? "up\n" : "down\n";
             return 0;
           }));
  add_node(dir + "/carrier", live([](const Interface& i, std::string& out) {
             if (!(i.flags & IFF_UP)) return EINVAL;  // as the kernel answers a down interface
             out = i.has_carrier() ? "1\n" : "0\n";
             return 0;
           }));

  switch (iface.kind) {
    case Interface::Kind::bond:
      // Membership is found by comparing each interface's master with the bond's name at read
      // time, so enslaving needs no update here. Names are separated by one space; a bond without
      // members gives just a newline.
      add_node(dir + "/bonding/slaves", live([this](const Interface& bond, std::string& out) {
                 out.clear();
                 for (auto& s : interfaces_)
                   if (s->master == bond.name) out += (out.empty() ? "" : " ") + s->name;
                 out += "\n";
                 return 0;
               }));
      break;
    case Interface::Kind::bridge:
      add_dir(dir + "/bridge");
      break;
    case Interface::Kind::vlan:
      // One node serves all VLANs, since it walks the interface list when read; the flag keeps
      // later VLANs from adding it again.
      if (!vlan_published_) {
        vlan_published_ = true;
        ActiveNode n;
        n.on_read = [this](std::string& out) {
          out = "VLAN Dev name\t | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n";
          for (auto& v : interfaces_)
            if (v->kind == Interface::Kind::vlan)
              out += fmt("%-15s| %d  | %s\n", v->name.c_str(), v->vlan_id, v->vlan_parent.c_str());
          return 0;
        };
        add_node("/proc/net/vlan/config", n);
      }
      break;
    default:
      break;
  }
  // The link is made only if the master can be found now. A master that appears later gets no link
  // until this interface is published again.
  if (!iface.master.empty())
    if (Interface* m = find_interface(iface.master))
      add_symlink(dir + "/master", relative_link_target(dir + "/master", sysfs::net_dir(*m)));
}

// Removes the class link and the real folder. Both paths are built from the current name and
// adapter, so call this before changing either.
void Host::unpublish(const Interface& iface) {
  remove_tree("/sys/class/net/" + iface.name);
  remove_tree(sysfs::net_dir(iface));
}

void Host::publish_proc() {
  if (proc_published_) return;
  proc_published_ = true;

  ActiveNode dev;
  dev.on_read = [this](std::string& out) {
    out =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
        "errs drop fifo colls carrier compressed\n";
    for (auto& i : interfaces_) {
      out += fmt("%6s:", i->name.c_str());
      // Column widths of the sixteen counters, eight for receive and eight for transmit. The
      // values are fixed zeros, so the file serves for listing interfaces and not for reading
      // traffic.
      static const int widths[16] = {7, 7, 4, 4, 4, 5, 10, 9, 8, 7, 4, 4, 4, 5, 7, 10};
      for (int w : widths) out += fmt(" %*d", w, 0);
      out += "\n";
    }
    return 0;
  };
  add_node("/proc/net/dev", dev);

  ActiveNode inet6;
  inet6.on_read = [this](std::string& out) {
    out.clear();
    for (auto& i : interfaces_) {
      for (const Ipv6Address& v6 : i->ipv6) {
        in6_addr a;
        // An address that does not parse as IPv6 is left out of the listing, and the rest are
        // still shown.
        if (::inet_pton(AF_INET6, v6.address.c_str(), &a) != 1) continue;
        unsigned scope = 0;
        if (IN6_IS_ADDR_LOOPBACK(&a)) scope = 0x10;
        else if (IN6_IS_ADDR_LINKLOCAL(&a)) scope = 0x20;
        else if (IN6_IS_ADDR_SITELOCAL(&a)) scope = 0x40;
        for (uint8_t b : a.s6_addr) out += fmt("%02x", b);
        // Index, prefix length, scope and flags are two-digit hex: fe80::1/64 on eth0 with index 2
        // ends in "02 40 20 80" and the name. 0x80 marks a permanent address.
        out += fmt(" %02x %02x %02x %02x %8s\n", i->index, v6.prefix_len, scope, 0x80u,
                   i->name.c_str());
      }
    }
    return 0;
  };
  add_node("/proc/net/if_inet6", inet6);

  ActiveNode pci;
  pci.on_read = [this](std::string& out) {
    out.clear();
    for (auto& a : adapters_) {
      out += fmt("%02x%02x\t%04x%04x\t%x", a->pci.bus, a->pci.devfn(), a->vendor_id, a->device_id,
                 a->irq);
      // Seven start columns come first, then seven size columns, and just slots 0 and 2 can be
      // filled. The 0x4 in a start marks a 64-bit memory BAR, so base 0xf0000000 is shown as
      // f0000004; a reader has to mask the low bits.
      uint64_t starts[7] = {}, sizes[7] = {};
      if (a->bar0_size) starts[0] = a->bar0_base | 0x4, sizes[0] = a->bar0_size;
      if (a->bar2_size) starts[2] = a->bar2_base | 0x4, sizes[2] = a->bar2_size;
      for (uint64_t s : starts) out += fmt("\t%16llx", static_cast<unsigned long long>(s));
      for (uint64_t s : sizes) out += fmt("\t%16llx", static_cast<unsigned long long>(s));
      out += "\t" + a->driver_name + "\n";
    }
    return 0;
  };
  add_node("/proc/bus/pci/devices", pci);
}

}  // namespace sim
