/*
 * Builds the adapter records of phy_list from the host's network interfaces and fills in link,
 * driver, address and PHY facts; it also finds the library's folder and the PCI id file.
 * ifi_tsmapi_print_all walks tsmapi.ifi_list, which must be filled beforehand, and sends
 * interfaces that are neither VLANs nor aliases through ifi_tsmapi_print, which may go on to
 * GetInfoFromEthtool. ReadDriverGenInfo and ReadDriverGenInfoLinux bring an existing record up to
 * date, the first partly through its diag_socket. FindTslyPciIdsFile runs GetInstallationPath
 * first, because its later candidates depend on gpInstallationPath.
 */
#include "mgmtapi/discovery.h"

#include <dlfcn.h>
#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/exec_cmd.h"
#include "host/host_text.h"
#include "host/net_addresses.h"
#include "host/net_interfaces.h"
#include "host/firmware_tables.h"
#include "host/access.h"
#include "mgmtapi/adapter_facts.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "platform/platform.h"
#include "settings/settings.h"

// Holds the folder without its trailing slash, so users add "/" themselves. It is empty when no
// folder could be worked out.
char gpInstallationPath[512];
char gpModuleNamePath[512];

namespace {

// Writes twelve upper-case hex digits without separators, such as 00AB12CD34EF, so out needs room
// for 13 bytes.
void mac_text(char* out, size_t cap, const uint8_t* b) {
  snprintf(out, cap, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

const char* retry_name(const ADAPTER_INFO* r, char out[IFNAMSIZ]) {
  PrefixedIfName(r->service_name, out);
  return out;
}

}  // namespace

namespace {

// The lines of /proc/net/vlan/config past its headers, each with its first
// word before the '|'; read once for a pass over every interface.
struct VlanRow {
  std::string line, name;
};

// An unreadable file gives nullopt, while a file with no VLAN lines gives an empty vector.
// IsVnicIn answers false for both but logs only the first as a failure.
std::optional<std::vector<VlanRow>> ReadVlanConfig() {
  std::string content;
  if (platform::current().read_file("/proc/net/vlan/config", content) != 0) return std::nullopt;
  std::vector<VlanRow> rows;
  for (const std::string& whole : host::SplitLines(content)) {
    std::string line = whole.substr(0, 255);
    if (line.find("VLAN Dev name") != std::string::npos ||
        line.find("Name-Type:") != std::string::npos)
      continue;
    // For "eth0.5 | 5 | eth0" the part before the bar is split into words and gives "eth0.5". A
    // line without a bar is split whole, and a blank one gives an empty name.
    std::vector<std::string> words = host::SplitFields(line.substr(0, line.find('|')));
    rows.push_back({line, words.empty() ? std::string() : words[0]});
  }
  return rows;
}

bool IsVnicIn(const std::optional<std::vector<VlanRow>>& rows, const char* name) {
  LogMsg(kLogInfo, "isVnic: ifName = %s\n", name);
  if (!rows) {
    LogMsg(kLogInfo, "isVnic: fopen() failed\n");
    return false;
  }
  for (const VlanRow& row : *rows) {
    LogMsg(kLogInfo, "%s\n", row.line.c_str());
    // The whole name has to match, so eth0 is not taken for eth0.5. Rows with an empty name are
    // skipped and can never match.
    if (!row.name.empty() && row.name == name) return true;
  }
  return false;
}

}  // namespace

// Reads the file again on each call; a loop over many interfaces should read it once and use
// IsVnicIn, as ifi_tsmapi_print_all does.
bool isVnic(const char* name) { return IsVnicIn(ReadVlanConfig(), name); }

// An interface that cannot be recorded is left out and the pass goes on, so the result is 0
// whatever happened.
uint32_t ifi_tsmapi_print_all() {
  const std::optional<std::vector<VlanRow>> vlans = ReadVlanConfig();
  for (const ifi_info* ifi = tsmapi.ifi_list; ifi; ifi = ifi->ifi_next) {
    LogMsg(kLogInfo, "********** ifi_tsmapi_print_all: ifi_name = %s\n", ifi->ifi_name);
    // A colon marks an alias such as eth0:1, which is a further address on an interface and not an
    // adapter of its own.
    if (IsVnicIn(vlans, ifi->ifi_name) || strchr(ifi->ifi_name, ':')) continue;
    ADAPTER_INFO* r = AllocateAdapter();
    if (!r) {
      LogMsg(kLogError, "ifi_tsmapi_print_all() memory allocation failed");
      continue;
    }
    // Until it is appended the record belongs to this loop, so a rejected one must be freed here.
    if (!ifi_tsmapi_print(r, ifi)) {
      FreeAdapter(r);
      continue;
    }
    AppendAdapterList(r, &tsmapi.phy_list.head, &tsmapi.phy_list.tail);
    // The handle is drawn only for a record that stays in the list, so rejected interfaces use up
    // none.
    TakeNextHandle(r);
    LogMsg(kLogError, "handle = %d, handle_count = %d\n", static_cast<int>(r->handle),
           static_cast<int>(tsmapi.handle_count));
  }
  return 0;
}

bool ifi_tsmapi_print(ADAPTER_INFO* r, const ifi_info* ifi) {
  CopyText(r->service_name, sizeof r->service_name, ifi->ifi_name);
  mac_text(r->adapter.current_mac_addr, sizeof r->adapter.current_mac_addr, ifi->ifi_haddr);
  // Nothing here asks for the permanent address, so the current one stands in for it at first.
  CopyText(r->adapter.permanent_mac_addr, r->adapter.current_mac_addr);
  CopyText(r->adapter.ip_addr, ifi->ifi_addr);
  CopyText(r->adapter.subnet_mask, ifi->ifi_netmask);
  CopyText(r->adapter.gateway, ifi->ifi_gateway);
  static_assert(sizeof r->ipv6_addr == sizeof ifi->ifi_ipv6, "IPv6 block");
  static_assert(sizeof r->ipv6_gateway == sizeof ifi->ifi_ipv6_gw, "IPv6 gateway block");
  // The address blocks are copied as raw bytes, which is why the two assertions above tie their
  // sizes together at compile time.
  memcpy(r->ipv6_addr, &ifi->ifi_ipv6, sizeof r->ipv6_addr);
  memcpy(r->ipv6_gateway, &ifi->ifi_ipv6_gw, sizeof r->ipv6_gateway);
  r->adapter.driver_loaded = (ifi->ifi_flags & IFF_UP) ? 1 : 0;
  r->mtu = static_cast<uint32_t>(ifi->ifi_mtu);
  // Without an MTU, or on a kernel at or below this bound, ethtool is not asked and the record is
  // kept with the interface data alone. Otherwise the ethtool result decides whether the caller
  // keeps the record.
  if (r->mtu != 0 && GetKernelVersion() > 23999) return GetInfoFromEthtool(r);
  return true;
}

// Makes up to four separate requests: settings, driver information, link and pause. A failed one
// is logged and counted but does not stop the rest, so a record can come out partly filled.
bool GetInfoFromEthtool(ADAPTER_INFO* r) {
  int failures = 0;
  char pname[IFNAMSIZ];
  bool retried = false;

  struct ethtool_cmd ecmd;
  memset(&ecmd, 0, sizeof ecmd);
  ecmd.cmd = ETHTOOL_GSET;
  int rc = EthtoolRequest(r, &ecmd, &retried);
  if (rc != 0) {
    if (retried)
      LogMsg(kLogError, "GetInfoFromEthtool() ioctl() %s ETHTOOL_GSET failed! %d ",
             retry_name(r, pname), rc);
    else
      LogMsg(kLogError, "GetInfoFromEthtool() ioctl() %s ETHTOOL_GSET failed! %d, %s ",
             r->service_name, rc, strerror(rc));
    ++failures;
  } else {
    LogMsg(kLogDiag, "GetInfoFromEthtool: ecmd.supported = 0x%x, ecmd.advertising = 0x%x\n",
           ecmd.supported, ecmd.advertising);
    LogMsg(kLogDiag, "GetInfoFromEthtool: supported_flag = 0x%x\n", r->supported_flag);
    // Compares the whole mask, so only a single advertised mode gets a code: 0x20 gives 8, but
    // 0x30 has two bits set and gives 0.
    switch (ecmd.advertising) {
      case 0x1: r->req_speed_duplex = 3; break;
      case 0x2: r->req_speed_duplex = 4; break;
      case 0x4: r->req_speed_duplex = 5; break;
      case 0x8: r->req_speed_duplex = 6; break;
      case 0x10: r->req_speed_duplex = 7; break;
      case 0x20: r->req_speed_duplex = 8; break;
      default: r->req_speed_duplex = 0; break;
    }
    // The speed arrives in two 16-bit halves. For 100000 Mb/s, speed_hi is 1 and speed is 34464,
    // and 65536 + 34464 gives 100000, which the table below turns into code 10.
    uint32_t speed = static_cast<uint32_t>(ecmd.speed_hi) * 65536u + ecmd.speed;
    LogMsg(kLogDiag, "GetInfoFromEthtool: ecmd.speed = %d, ecmd.duplex = %d\n",
           static_cast<int>(speed), ecmd.duplex);
    LogMsg(kLogInfo, "service_name %s ecmd.speed 0x%X ecmd.speed_hi 0x%X speed_new %u\n",
           r->service_name, ecmd.speed, ecmd.speed_hi, speed);
    static const struct { uint32_t mbps, code; } kSpeeds[] = {
        {10, 1}, {100, 2}, {1000, 3}, {10000, 5}, {20000, 6},
        {25000, 7}, {40000, 8}, {50000, 9}, {100000, 10}};
    // A speed that is not in the table, such as the all-ones value for an unknown one, leaves the
    // code at 0.
    r->line_speed = 0;
    for (const auto& s : kSpeeds) {
      if (s.mbps == speed) {
        r->line_speed = s.code;
        r->link_speed_kbps = s.mbps * 1000u;
      }
    }
    // Shifts the ethtool values by one so that 0 can mean unknown: half duplex becomes 1 and full
    // duplex 2.
    r->duplex_mode = ecmd.duplex == 0 ? 1 : ecmd.duplex == 1 ? 2 : 0;
    LogMsg(kLogDiag,
           "GetInfoFromEthtool: pAdapter->line_speed = 0x%x, pAdapter->duplex_mode = 0x%x\n",
           r->line_speed, r->duplex_mode);
    LogMsg(kLogDiag, "GetInfoFromEthtool: ecmd.port = 0x%x, ecmd.autoneg = 0x%x\n", ecmd.port,
           ecmd.autoneg);
    switch (ecmd.port) {
      case PORT_TP: r->media_type = (ecmd.supported & 0x400) ? 4 : 1; break;
      case PORT_AUI: r->media_type = 3; break;
      case PORT_MII: r->media_type = 4; break;
      case PORT_FIBRE: r->media_type = 2; break;
      case PORT_DA: r->media_type = 9; break;
      default: r->media_type = -1; break;
    }
    LogMsg(kLogError, "GetInfoFromEthtool() for %s: media_type = %d", r->service_name,
           r->media_type);
    // Tested in this order; a later match wins.
    static const struct { uint32_t mask; uint64_t bps; } kMax[] = {
        {0x3, 10000000ull},          {0xC, 100000000ull},
        {0x30, 1000000000ull},       {0x1000, 10000000000ull},
        {0xA0000, 10000000000ull},   {0x400000, 20000000000ull},
        {0x7800000, 40000000000ull}, {0x8000000, 25000000000ull},
        {0x10000000, 50000000000ull}, {0x60000000, 100000000000ull}};
    // Nothing ends the loop early. With supported 0x100F the first, second and fourth rows match
    // and the result is 10 Gb/s; with no match max_speed keeps its former value.
    for (const auto& m : kMax)
      if (ecmd.supported & m.mask) r->max_speed = m.bps;
    LogMsg(kLogInfo, "GetInfoFromEthtool: max_speed = %llu\n",
           static_cast<unsigned long long>(r->max_speed));
    r->phy_addr = ecmd.phy_address;
    r->autoneg = ecmd.autoneg;
    // Autonegotiation overrides the code found from the advertised mask: a lone 0x20 first gives 8
    // and ends as 0.
    if (r->autoneg == 1) r->req_speed_duplex = 0;
  }

  if (EthtoolGetDrvInfo(r) < 0) ++failures;

  // If the link cannot be asked for, link_status keeps its value and no failure is counted.
  if (CanGetEthtoolLink(r)) {
    struct ethtool_value link;
    memset(&link, 0, sizeof link);
    link.cmd = ETHTOOL_GLINK;
    rc = EthtoolRequest(r, &link, &retried);
    if (rc == 0) {
      r->link_status = link.data ? 4 : 5;
    } else {
      if (retried)
        LogMsg(kLogError, "GetInfoFromEthtool() ioctl() %s ETHTOOL_GLINK failed! %s ",
               retry_name(r, pname), strerror(rc));
      else
        LogMsg(kLogError, "GetInfoFromEthtool() ioctl() %s ETHTOOL_GLINK failed! %d, %s ",
               r->service_name, rc, strerror(rc));
      ++failures;
    }
  }

  LogMsg(kLogError,
         "GetInfoFromEthtool: DO_ETHTOOL_GPAUSEPARAM ******************************************\n");
  struct ethtool_pauseparam pause;
  memset(&pause, 0, sizeof pause);
  pause.cmd = ETHTOOL_GPAUSEPARAM;
  rc = EthtoolRequest(r, &pause, &retried);
  if (rc == 0) {
    // Packs three answers into one word: bit 31 for autonegotiation, bit 0 for receive and bit 1
    // for transmit. With all three on the value is 0x80000003.
    r->pause_flags = (pause.autoneg ? 0x80000000u : 0) | (pause.rx_pause ? 1u : 0) |
                     (pause.tx_pause ? 2u : 0);
    LogMsg(kLogError, "GetInfoFromEthtool: autoneg = 0x%x, rx_pause = 0x%x, tx_pause = 0x%x\n",
           pause.autoneg, pause.rx_pause, pause.tx_pause);
  } else {
    if (retried)
      LogMsg(kLogError, "GetInfoFromEthtool() ioctl() %s ETHTOOL_GPAUSEPARAM failed! %s ",
             retry_name(r, pname), strerror(rc));
    else
      LogMsg(kLogError, "GetInfoFromEthtool() ioctl() %s ETHTOOL_GPAUSEPARAM failed! %d, %s ",
             r->service_name, rc, strerror(rc));
    ++failures;
  }

  // Both statistics arrays are reset on each call, whatever the requests above returned: the
  // 64-bit words to all ones, the 32-bit words to 0.
  for (uint64_t& w : r->stat_words) w = ~0ull;
  for (uint32_t& w : r->stat_words32) w = 0;
  // False needs all four requests to fail. One answer is enough to keep the record, and when the
  // link request was skipped the count cannot go past 3.
  return failures < 4;
}

// The status is that of GetPermMacAddr once ethtool has answered, so a non-zero result can come
// with link, current MAC and MTU already updated. The requests below go through diag_socket, which
// InitDiag opens.
uint32_t ReadDriverGenInfo(ADAPTER_INFO* r) {
  LogMsg(kLogInfo, "ReadDriverGenInfo: enter\n");
  if (!GetInfoFromEthtool(r)) return OVMAPI_E_NO_ETHTOOL_ANSWER;
  LogMsg(kLogInfo, "ReadDriverGenInfo: call GetInfoFromEthtool, returned sucessfully\n");

  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  CopyText(ifr.ifr_name, IFNAMSIZ, r->service_name);
  uint8_t hw[6] = {};
  if (Ioctl(r->diag_socket, SIOCGIFHWADDR, &ifr, "ReadDriverGenInfo") == 0)
    memcpy(hw, ifr.ifr_hwaddr.sa_data, sizeof hw);
  mac_text(r->adapter.current_mac_addr, sizeof r->adapter.current_mac_addr, hw);
  LogMsg(kLogInfo, "ReadDriverGenInfo: current_mac_addr = %s for %s", r->adapter.current_mac_addr,
         r->service_name);

  // The request structure is a union that the previous call filled with the hardware address, so
  // it is cleared and named again before reuse.
  memset(&ifr, 0, sizeof ifr);
  CopyText(ifr.ifr_name, IFNAMSIZ, r->service_name);
  // On failure the record keeps the MTU it had.
  if (Ioctl(r->diag_socket, SIOCGIFMTU, &ifr, "ReadDriverGenInfo") == 0)
    r->mtu = static_cast<uint32_t>(ifr.ifr_mtu);
  LogMsg(kLogInfo, "ReadDriverGenInfo: mtu = %u for %s", r->mtu, r->service_name);

  // The boot flags are set only after the permanent address has been read successfully.
  uint32_t rc = GetPermMacAddr(r);
  if (rc != 0) {
    LogMsg(kLogDiag, "ReadDriverGenInfo: failed in GetPermMacAddr, uRet = 0x%x\n", rc);
  } else {
    SetIscsiBootFlagsForDevice(r);
    LogMsg(kLogDiag,
           "ReadDriverGenInfo: supported_flag = 0x%x after SetIscsiBootFlagsForDevice()\n",
           r->supported_flag);
  }
  LogMsg(kLogInfo, "ReadDriverGenInfo: exit\n");
  return rc;
}

// Families other than these three are not an error: they get phy_id 0 and status 0. A failed
// register read also leaves 0 behind, but with an error status.
uint32_t GetPhyId(ADAPTER_INFO* r) {
  r->phy_id = 0;
  uint32_t family = r->adapter.nic_type;
  if (family == OVMAPI_NIC_2130 || family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020) {
    uint32_t reg2 = 0, reg3 = 0;
    if (!EthtoolPhyRd(r, 2, &reg2) || !EthtoolPhyRd(r, 3, &reg3)) return OVMAPI_E_REQUEST_FAILED;
    LogMsg(kLogError, "GetPhyId: mii_reg2_val = 0x%x, mii_reg3_val = 0x%x\n", reg2, reg3);
    // Register 2 fills bits 10 to 25, the low ten bits of register 3 stay at the bottom, and its
    // top six bits move to bits 26 to 31. With 0x0143 and 0xBC31 the parts are 0x50C00, 0x31 and
    // 0xBC000000, together 0xBC050C31.
    r->phy_id = ((reg2 * 1024u) & 0x3FFFFFFu) | (reg3 & 0x3FFu) | ((reg3 >> 10) << 26);
  }
  LogMsg(kLogError, "GetPhyId: phy_id = 0x%x\n", r->phy_id);
  return 0;
}

uint32_t ReadDriverGenInfoLinux(ADAPTER_INFO* r) {
  if (CanDoEthtool(r)) {
    if (!GetPhyAddr(r)) return OVMAPI_E_REQUEST_FAILED;
    return GetPhyId(r);
  }
  // Without ethtool, only a 2130 with media type 1 is asked for its PHY; any other adapter returns
  // 0 with its PHY fields untouched.
  if (r->adapter.nic_type != OVMAPI_NIC_2130 || r->media_type != 1) return 0;
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  CopyText(ifr.ifr_name, IFNAMSIZ, r->service_name);
  int rc = platform::current().net_request(ifr.ifr_name, SIOCGMIIPHY, &ifr);
  if (rc != 0) {
    LogMsg(kLogError, "ReadDriverGenInfoLinux() ioctl() SIOCGMIIPHY failed! %s", strerror(rc));
    return OVMAPI_E_REQUEST_FAILED;
  }
  // The kernel writes its MII answer over the union inside ifreq, hence the cast. The phy_id
  // member of that answer is the PHY's address on the bus, not the identifier that GetPhyId
  // builds.
  r->phy_addr = reinterpret_cast<mii_ioctl_data*>(&ifr.ifr_ifru)->phy_id;
  LogMsg(kLogError, "ReadDriverGenInfoLinux: phy_addr = 0x%x\n", r->phy_addr);
  return GetPhyId(r);
}

void GetInstallationPath() {
  memset(gpInstallationPath, 0, sizeof gpInstallationPath);
  memset(gpModuleNamePath, 0, sizeof gpModuleNamePath);
  Dl_info info;
  memset(&info, 0, sizeof info);
  const char* file = nullptr;
  // dladdr names the file that contains this very function, so the result is the library's path
  // when the code is built as a shared library, not that of the program using it.
  if (dladdr(reinterpret_cast<void*>(&GetInstallationPath), &info) != 0) file = info.dli_fname;
  const char* slash = file ? strrchr(file, '/') : nullptr;
  // At most 497 characters of folder leave room for the 13 of "/orvn_pci.ids" and the final zero
  // within 512 bytes. A longer path, or one without a slash, falls back to PWD and leaves
  // gpModuleNamePath empty.
  if (slash && static_cast<size_t>(slash - file) < 498) {
    CopyText(gpModuleNamePath, file);
    // Copies up to the slash but not the slash itself; the memset above supplies the final zero.
    memcpy(gpInstallationPath, file, static_cast<size_t>(slash - file));
  } else if (const char* pwd = getenv("PWD")) {
    if (strlen(pwd) < 498) CopyText(gpInstallationPath, pwd);
  }
  LogMsg(kLogInfo, "gpInstallationPath [%s] gpModuleNamePath [%s]\n", gpInstallationPath,
         gpModuleNamePath);
}

namespace {

// The folders searched may be writable by others (the current folder, one
// an environment variable names): a candidate counts only when no one but
// this user or root can have put it there or change it.
bool opens(const std::string& path) {
  platform::FileInfo info;
  // A missing file is passed over silently, since most candidates may well not exist; one that
  // fails the ownership test below is logged.
  if (platform::current().stat(path, info, false) != 0) return false;
  if (!platform::trusted_probe(info, geteuid())) {
    LogMsg(kLogError, "FindTslyPciIdsFile: %s is not a private regular file, passed over\n",
           path.c_str());
    return false;
  }
  char c;
  size_t got = 0;
  // Asks for zero bytes: the status alone tells whether the file can be read, and c is never used.
  return platform::current().read_at(path, 0, &c, 0, got) == 0;
}

}  // namespace

// Returns 1 with the first usable candidate in path, or 0 with path all zeros. path must have room
// for 512 bytes. A null path still refreshes the installation folder before 0 is returned.
int FindTslyPciIdsFile(char* path) {
  GetInstallationPath();
  if (!path) return 0;
  memset(path, 0, 512);
  std::vector<std::string> candidates;
  // The order is the priority: the folder from OVMAPI_PCI_LOCATION, then PWD, then the fixed
  // folder under /opt. A variable that is unset or too long for the buffer is left out.
  for (const char* var : {"OVMAPI_PCI_LOCATION", "PWD"}) {
    const char* dir = getenv(var);
    if (dir && strlen(dir) < 498) candidates.push_back(std::string(dir) + "/orvn_pci.ids");
  }
  candidates.push_back("/opt/Orvane_Corporation/ovmapilnx/orvn_pci.ids");
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (opens(candidates[i])) {
      CopyText(path, 512, candidates[i].c_str());
      return 1;
    }
  }
  LogMsg(kLogInfo, "gpInstallationPath [%s] gpModuleNamePath [%s]\n", gpInstallationPath,
         gpModuleNamePath);
  std::string inst = std::string(gpInstallationPath) + "/orvn_pci.ids";
  LogMsg(kLogInfo, "PCI.IDs file not in . load orvn_pci.ids from [%s]\n", gpInstallationPath);
  // Reached only when no earlier candidate could be used. The library's own folder is tried before
  // the system-wide /usr/share.
  for (const std::string& p : {inst, std::string("/usr/share/orvn_pci.ids")}) {
    if (opens(p)) {
      CopyText(path, 512, p.c_str());
      return 1;
    }
  }
  memset(path, 0, 512);
  return 0;
}
