/*
 * Walks the host's network devices into a chain of records for those taken as physical, and
 * answers whether one named interface can be queried. GetAllNetInfo calls GetIfiInfo, which first
 * gets the IPv4 list from GetIfConf, then follows /proc/net/dev, drops names by their flags and by
 * CheckPhyNetDevice, and has InitIfiInfo fill a record for what is left. The list is freed before
 * the walk returns, as the records hold their own copies, while the chain belongs to the caller
 * until FreeIfiInfo. GetIfconfigInfo needs neither and asks for its interface by name.
 */
#include "host/net_interfaces.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/mgmt_log.h"
#include "host/host_text.h"
#include "platform/platform.h"

namespace {

constexpr int kIfConfStep = 400;           // room for 10 entries
// This is 400 doubled 12 times, 1638400 bytes, so the doubling in GetIfConf lands on the limit
// exactly and tries at most 13 sizes.
constexpr int kIfConfLimit = 400 * 4096;   // a kernel answer never needs more

// ifr_name may fill all 16 bytes with no terminating zero, so the length is bounded instead of
// read as a C string.
std::string RequestName(const ifreq& ifr) {
  return std::string(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
}

// The family is not checked here, so the caller must know that sa holds an IPv4 address. The bytes
// are copied into a sockaddr_in rather than cast, which avoids aliasing and alignment problems.
void Ipv4Text(const sockaddr& sa, char* out, size_t cap) {
  sockaddr_in sin;
  std::memcpy(&sin, &sa, sizeof sin);
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text)) text[0] = '\0';
  host::CopyBounded(out, cap, text);
}

// The entry with the request union cleared, so that a failed request leaves
// no stale bytes (the address) to be read as its answer.
ifreq CleanCopy(const ifreq& entry) {
  ifreq r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.ifr_name, entry.ifr_name, IFNAMSIZ);
  r.ifr_name[IFNAMSIZ - 1] = '\0';
  return r;
}

// The result points into the list and is valid only until FreeIfConf. ifc_len counts bytes, so 120
// means 3 entries of 40 bytes.
const ifreq* FindConfEntry(const ifconf* ifc, const char* name) {
  if (!ifc || !ifc->ifc_req) return nullptr;
  size_t n = static_cast<size_t>(ifc->ifc_len) / sizeof(ifreq);
  for (size_t i = 0; i < n; ++i)
    if (std::strncmp(ifc->ifc_req[i].ifr_name, name, IFNAMSIZ) == 0) return &ifc->ifc_req[i];
  return nullptr;
}

}  // namespace

namespace {

void LogRequestFailure(const char* caller, unsigned long request, int err) {
  LogMsg(4, "%s: ioctl() %d failed: %s", caller ? caller : "", static_cast<int>(request),
         strerror(err));
}

// The interface's entry as the SIOCGIFCONF list would hold it (the list
// names the interfaces, or alias labels, that have an IPv4 address), asked
// for by name so that the cost does not grow with the host. 1: found, 0:
// the list has no such entry, -1: the request could not be made.
int LookUpConfEntry(const char* caller, ifreq& entry) {
  ifreq r = CleanCopy(entry);
  // Asks the platform directly, not through Ioctl, so that the ordinary answers ENODEV and
  // EADDRNOTAVAIL are not logged as failures. The caller's entry is overwritten only when an IPv4
  // address came back.
  const int err = platform::current().net_request(r.ifr_name, SIOCGIFADDR, &r);
  if (err == 0 && r.ifr_addr.sa_family == AF_INET) {
    entry = r;
    return 1;
  }
  // No such interface, or none of its addresses under that label.
  if (err == 0 || err == ENODEV || err == EADDRNOTAVAIL) return 0;
  LogRequestFailure(caller, SIOCGIFADDR, err);
  return -1;
}

}  // namespace

int Ioctl(int sockfd, unsigned long request, void* arg, const char* caller) {
  (void)sockfd;
  int err = EFAULT;
  if (arg) {
    std::string name;
    // SIOCGIFCONF passes an ifconf, which carries no interface name, so the platform gets an empty
    // one. A null arg skips the request and fails with EFAULT.
    if (request != SIOCGIFCONF) name = RequestName(*static_cast<ifreq*>(arg));
    err = platform::current().net_request(name.c_str(), request, arg);
  }
  if (err == 0) return 0;
  LogRequestFailure(caller, request, err);
  // Set after the logging, whose own library calls could change errno.
  errno = err;
  return -1;
}

// Asks with ever larger buffers, because an answer that fills the buffer exactly may have been cut
// short. With 10 interfaces the first answer is 400 of 400 bytes, so 800 is tried, and 400 of 800
// is then known to be complete. A failure at any size, or passing the limit, frees both blocks and
// gives null.
ifconf* GetIfConf(int sockfd) {
  auto* ifc = static_cast<ifconf*>(std::calloc(1, sizeof(ifconf)));
  if (!ifc) {
    LogMsg(4, "GetIfConf() realloc() failed!");
    return nullptr;
  }
  char* buf = nullptr;
  // Doubling keeps a host of many interfaces to a few requests; every size
  // is the first one times a power of two, so the limit stays the largest.
  for (int cap = kIfConfStep; cap <= kIfConfLimit; cap *= 2) {
    char* grown = static_cast<char*>(std::realloc(buf, static_cast<size_t>(cap)));
    // A failed realloc leaves the old block allocated, so buf still owns it and the code after the
    // loop frees it.
    if (!grown) {
      LogMsg(4, "GetIfConf() realloc() failed!");
      break;
    }
    buf = grown;
    std::memset(buf, 0, static_cast<size_t>(cap));
    ifc->ifc_len = cap;
    ifc->ifc_buf = buf;
    if (Ioctl(sockfd, SIOCGIFCONF, ifc, "GetIfConf") != 0) break;
    if (ifc->ifc_len < 0 || ifc->ifc_len > cap) break;  // an answer that does not fit
    if (ifc->ifc_len != cap) return ifc;
  }
  std::free(buf);
  std::free(ifc);
  return nullptr;
}

void FreeIfConf(ifconf* ifc) {
  if (!ifc) return;
  std::free(ifc->ifc_buf);
  std::free(ifc);
}

int IsVMwareESX() {
  std::string content;
  // A file that cannot be read means "not ESX". The search below also matches lines that say
  // VMware ESXi.
  if (platform::current().read_file("/etc/vmware-release", content) != 0) return 0;
  for (const std::string& line : host::SplitLines(content))
    if (line.find("VMware ESX") != std::string::npos) return 1;
  return 0;
}

// A device without a "device" entry, or whose modalias does not mention pci, still returns 1 with
// *is_physical left at 0. Callers therefore have to test both the return value and the output.
int CheckPhyNetDevice(const ifreq* entry, int* is_physical) {
  if (is_physical) *is_physical = 0;
  if (!entry || !is_physical) return 0;
  try {
    // On ESX every name counts as physical, without a look at sysfs.
    if (IsVMwareESX() == 1) {
      *is_physical = 1;
      return 1;
    }
    std::string name = RequestName(*entry);
    std::string dir = "/sys/class/net/" + name;
    std::vector<std::string> names;
    // The name becomes part of a path, so one that is not a plain path component is refused with
    // EINVAL and then handled like a failed listing.
    int rc = host::IsSafePathComponent(name) ? platform::current().list_dir(dir, names) : EINVAL;
    if (rc != 0) {
      LogMsg(1, "GetIfiInfo: scandir() failed, %s, errno = %d\n", strerror(rc), rc);
      return 0;
    }
    std::sort(names.begin(), names.end());
    LogMsg(1, "GetFileList: Directory %s has %d files\n", dir.c_str(),
           static_cast<int>(names.size()));
    for (size_t i = names.size(); i-- > 0;) {
      LogMsg(1, "GetFileList: namelist[%d] = %s\n", static_cast<int>(i), names[i].c_str());
      if (names[i] != "device") continue;
      std::string modalias;
      if (platform::current().read_file(dir + "/device/modalias", modalias) == 0) {
        std::vector<std::string> lines = host::SplitLines(modalias);
        std::string first = lines.empty() ? "" : lines[0].substr(0, 255);
        if (first.find("pci") != std::string::npos) {
          *is_physical = 1;
          break;
        }
      }
    }
  } catch (...) {
    return 0;
  }
  return 1;
}

// The record starts zeroed, so a failed request leaves its field 0 or empty (the netmask aside)
// and does not stop the others. Each request begins with a new CleanCopy because the ifreq union
// holds one answer at a time, and the previous answer would otherwise be sent along.
ifi_info* InitIfiInfo(int sockfd, const ifreq* entry, uint16_t flags, uint16_t alias,
                      Ipv6Tables* ipv6) {
  if (!entry) return nullptr;
  auto* ifi = static_cast<ifi_info*>(std::calloc(1, sizeof(ifi_info)));
  if (!ifi) return nullptr;
  std::memcpy(ifi->ifi_name, entry->ifr_name, IFNAMSIZ);
  ifi->ifi_name[IFNAMSIZ - 1] = '\0';
  ifi->ifi_flags = flags;
  ifi->ifi_alias = alias;
  // Without an IPv4 family the record carries only the name, flags and alias mark.
  if (entry->ifr_addr.sa_family != AF_INET) return ifi;

  Ipv4Text(entry->ifr_addr, ifi->ifi_addr, sizeof ifi->ifi_addr);
  ifreq r = CleanCopy(*entry);
  // A netmask that cannot be read shows as none, as for a missing address.
  if (Ioctl(sockfd, SIOCGIFNETMASK, &r, "InitIfiInfo") == 0)
    Ipv4Text(r.ifr_netmask, ifi->ifi_netmask, sizeof ifi->ifi_netmask);
  else
    host::CopyBounded(ifi->ifi_netmask, sizeof ifi->ifi_netmask, "0.0.0.0");
  if (flags & IFF_BROADCAST) {
    r = CleanCopy(*entry);
    if (Ioctl(sockfd, SIOCGIFBRDADDR, &r, "InitIfiInfo") == 0)
      Ipv4Text(r.ifr_broadaddr, ifi->ifi_brdaddr, sizeof ifi->ifi_brdaddr);
  }
  if (flags & IFF_POINTOPOINT) {
    r = CleanCopy(*entry);
    if (Ioctl(sockfd, SIOCGIFDSTADDR, &r, "InitIfiInfo") == 0)
      Ipv4Text(r.ifr_dstaddr, ifi->ifi_dstaddr, sizeof ifi->ifi_dstaddr);
  }
  int ret = GetGatewayAddr(ifi->ifi_name, ifi->ifi_gateway);
  if (ret < 0) LogMsg(1, "GetGatewayAddr(%s) ret=%d\n", ifi->ifi_name, ret);
  ret = ipv6 ? ipv6->best_address(ifi->ifi_name, &ifi->ifi_ipv6)
             : GetBestIPv6Addr(ifi->ifi_name, &ifi->ifi_ipv6);
  if (ret < 0) LogMsg(1, "GetBestIPv6Addr(%s) ret=%d\n", ifi->ifi_name, ret);
  // This lookup is handed the address record that the lookup above was given to fill, so the two
  // must stay in this order.
  ret = ipv6 ? ipv6->gateway(ifi->ifi_name, &ifi->ifi_ipv6_gw, &ifi->ifi_ipv6)
             : GetGatewayAddr6(ifi->ifi_name, &ifi->ifi_ipv6_gw, &ifi->ifi_ipv6);
  if (ret < 0) LogMsg(1, "GetGatewayAddr6(%s) ret=%d\n", ifi->ifi_name, ret);

  r = CleanCopy(*entry);
  if (Ioctl(sockfd, SIOCGIFHWADDR, &r, "InitIfiInfo") == 0)
    std::memcpy(ifi->ifi_haddr, r.ifr_hwaddr.sa_data, sizeof ifi->ifi_haddr);
  r = CleanCopy(*entry);
  if (Ioctl(sockfd, SIOCGIFMETRIC, &r, "InitIfiInfo") == 0) ifi->ifi_metric = r.ifr_metric;
  r = CleanCopy(*entry);
  if (Ioctl(sockfd, SIOCGIFMTU, &r, "InitIfiInfo") == 0) ifi->ifi_mtu = r.ifr_mtu;
  return ifi;
}

ifi_info* GetIfiInfo(int family, int doaliases) {
  LogMsg(1, "GetIfiInfo: enter, family = 0x%x, doaliases = 0x%x\n", family, doaliases);
  const int sockfd = -1;  // requests go through the platform by name
  ifconf* ifc = GetIfConf(sockfd);
  if (!ifc) {
    LogMsg(1, "GetIfiInfo: GetIfConf() returned NULL\n");
    return nullptr;
  }
  ifi_info* head = nullptr;
  ifi_info** tail = &head;
  try {
    std::string dev;
    if (platform::current().read_file("/proc/net/dev", dev) != 0) {
      LogMsg(1, "GetIfiInfo: popen() failed.\n");
      FreeIfConf(ifc);
      return nullptr;
    }
    std::string last_name;
    bool have_last = false;
    Ipv6Tables ipv6;
    for (const std::string& line : host::SplitLines(dev)) {
      if (line.find(':') == std::string::npos) continue;  // the header lines
      std::vector<std::string> words = host::SplitFields(line);
      if (words.empty()) continue;
      size_t colon = words[0].find(':');
      if (colon == std::string::npos || colon == 0) continue;
      // A counter may be glued to the colon: "eth0:123" gives "eth0". Keeping at most 15
      // characters leaves the zeroed ifr_name below terminated.
      std::string name = words[0].substr(0, std::min<size_t>(colon, IFNAMSIZ - 1));

      ifreq prepared;
      std::memset(&prepared, 0, sizeof prepared);
      std::memcpy(prepared.ifr_name, name.data(), name.size());
      prepared.ifr_addr.sa_family = AF_INET;
      const ifreq* found = FindConfEntry(ifc, prepared.ifr_name);
      ifreq entry = found ? *found : prepared;
      if (entry.ifr_addr.sa_family != family) continue;

      uint16_t alias = 0;
      // The comparison is with the last entry that passed the family test, even if its flags or
      // its device then ruled it out. For eth0, eth0, eth1 the marks are 0, 1, 0; with doaliases 0
      // the second eth0 is skipped.
      if (have_last && name == last_name) {
        if (!doaliases) continue;
        alias = 1;
      }
      last_name = name;
      have_last = true;

      ifreq fl = CleanCopy(entry);
      uint16_t flags = 0;
      if (Ioctl(sockfd, SIOCGIFFLAGS, &fl, "GetIfiInfo") == 0)
        flags = static_cast<uint16_t>(fl.ifr_flags);
      // Loopback devices and bonding masters are left out. Flags that could not be read are 0
      // here, so such a name goes on to the physical test.
      if (flags & (IFF_LOOPBACK | IFF_MASTER)) continue;

      int physical = 0;
      if (!CheckPhyNetDevice(&entry, &physical) || physical != 1) continue;

      ifi_info* ifi = InitIfiInfo(sockfd, &entry, flags, alias, &ipv6);
      if (!ifi) continue;
      *tail = ifi;
      // tail stays on the last null link, so records keep the walk's order and the chain is well
      // formed even when an exception ends the loop early.
      tail = &ifi->ifi_next;
    }
  } catch (...) {
    // Out of memory: keep what was built.
  }
  FreeIfConf(ifc);
  return head;
}

void FreeIfiInfo(ifi_info* head) {
  while (head) {
    // The link has to be read before the record that holds it is freed.
    ifi_info* next = head->ifi_next;
    std::free(head);
    head = next;
  }
}

ifi_info* GetAllNetInfo() {
  ifi_info* head = GetIfiInfo(AF_INET, 1);
  for (ifi_info* i = head; i; i = i->ifi_next)
    LogMsg(1, "%s: %s %s %s\n", i->ifi_name, i->ifi_addr, i->ifi_netmask, i->ifi_gateway);
  return head;
}

int GetIfconfigInfo(const char* name, uint32_t* reachable) {
  LogMsg(1, "GetIfconfigInfo: enter\n");
  if (reachable) *reachable = 0;
  ifreq entry;
  std::memset(&entry, 0, sizeof entry);
  // The zeroed array and the limit of 15 characters keep the name terminated. A null name is asked
  // for as an empty one.
  if (name) std::strncpy(entry.ifr_name, name, IFNAMSIZ - 1);
  entry.ifr_addr.sa_family = AF_INET;
  // Only -1 counts as a failure. A result of 0, such as for an interface without an IPv4 address,
  // still goes on to set *reachable.
  if (LookUpConfEntry("GetIfconfigInfo", entry) < 0) {
    LogMsg(1, "GetIfconfigInfo: GetIfConf() returned NULL\n");
  } else {
    LogMsg(1, "GetIfconfigInfo: ifr_name = %s\n", entry.ifr_name);
    LogMsg(1, "GetIfconfigInfo: name = %s, sa_family = 0x%x\n", entry.ifr_name,
           entry.ifr_addr.sa_family);
    ifreq fl = CleanCopy(entry);
    Ioctl(-1, SIOCGIFFLAGS, &fl, "GetIfiInfo");
    LogMsg(1, "GetIfconfigInfo: ifr_flags = 0x%x, ifi_up = %d\n",
           static_cast<unsigned>(static_cast<uint16_t>(fl.ifr_flags)),
           (fl.ifr_flags & IFF_UP) ? 1 : 0);
    // The query could be made: callers take this as the interface being
    // reachable through its driver, whatever the flags say.
    if (reachable) *reachable = 1;
  }
  LogMsg(1, "GetIfconfigInfo: exit\n");
  return 0;
}
