/*
 * Takes an interface down and brings it back up, through NetworkManager's nmcli or through
 * ifdown/ifup, and supplies the lookups around that: interface flags, gateway routes, directory
 * listings, PCI addresses and traffic counters. ChooseWay picks the tool by asking whether
 * NetworkManager runs and whether it manages the interface. BringDownConnection leaves the
 * connection's UUID and the way used in the adapter record, and BringUpConnection reads both, so
 * the two calls must share one record, down first. The nmcli dialect is detected once and kept in
 * a global. External commands get an interface name only after IsValidCmdValue accepts it.
 */
#include "host/net_control.h"

#include <net/if.h>
#include <net/route.h>
#include <strings.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/mgmt_log.h"
#include "host/exec_cmd.h"
#include "host/host_text.h"
#include "host/net_interfaces.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

// 0 until nmcliVersion has managed to run nmcli, then 1 or 2 for the command dialect; this is not
// the program's release number.
int nmcli_version = 0;

namespace {

// Also returned when ifdown or ifup fails, so callers cannot tell from the code which of the two
// ways was taken.
constexpr uint32_t kNmFailed = OVMAPI_REBOOT_REQUIRED;  // 201
// In microseconds, the unit sleep_us takes.
constexpr uint64_t kSecond = 1000000;

// Zeroing first and copying at most IFNAMSIZ - 1 characters guarantees a terminated name, since
// strncpy adds no zero byte when it cuts a long one. A null name leaves the field empty.
void PrepareRequest(ifreq& ifr, const char* name) {
  std::memset(&ifr, 0, sizeof ifr);
  if (name) std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
}

// Reads the current flags, changes only the requested bits and writes the whole word back, because
// SIOCSIFFLAGS replaces all flags at once. Clearing 0x1 from 0x1043, for example, writes 0x1042.
// The two requests are separate, so a change made by another process in between is overwritten.
int ChangeIfFlags(int sockfd, const char* name, uint16_t flags, bool set, const char* caller) {
  ifreq ifr;
  PrepareRequest(ifr, name);
  if (Ioctl(sockfd, SIOCGIFFLAGS, &ifr, caller) != 0) return -1;
  // ifr_flags is a signed short; going through uint16_t keeps bit 15 from being sign-extended
  // during the bit operations.
  uint16_t now = static_cast<uint16_t>(ifr.ifr_flags);
  now = set ? static_cast<uint16_t>(now | flags) : static_cast<uint16_t>(now & ~flags);
  ifr.ifr_flags = static_cast<short>(now);
  if (Ioctl(sockfd, SIOCSIFFLAGS, &ifr, caller) != 0) return -1;
  return 0;
}

// The magnitude is parsed unsigned and must fit INT64_MAX, so negating it cannot overflow; the
// price is that -9223372036854775808 is refused although int64_t can hold it. On failure v keeps
// its old value.
bool ParseSigned(const std::string& text, int64_t& v) {
  uint64_t u;
  if (!text.empty() && text[0] == '-') {
    if (!host::ParseDecimal(text.substr(1), u) || u > static_cast<uint64_t>(INT64_MAX)) return false;
    v = -static_cast<int64_t>(u);
    return true;
  }
  if (!host::ParseDecimal(text, u) || u > static_cast<uint64_t>(INT64_MAX)) return false;
  v = static_cast<int64_t>(u);
  return true;
}

// The link test comes first, so an entry marked as a link is reported as one whatever else is set.
// Sockets, devices and the like give 0.
int EntryType(const platform::FileInfo& info) {
  if (info.is_link) return kDirEntryLink;
  if (info.is_dir) return kDirEntryDirectory;
  if (info.is_regular) return kDirEntryRegular;
  return 0;
}

// Avoids a doubled slash: "/sys/" and "net" give "/sys/net", as do "/sys" and "net". An empty
// folder yields a path from the root.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The lines of nmcli's device table that belong to the interface: its name
// is the whole first column (eth1 does not select eth10).
std::string DeviceLines(const std::string& table, const std::string& name) {
  std::string out;
  for (const std::string& line : host::SplitLines(table)) {
    std::vector<std::string> f = host::SplitFields(line);
    // The heading row falls out here too, as its first column is the word DEVICE. An interface
    // that is not listed gives an empty result, not an error.
    if (!f.empty() && f[0] == name) {
      out += line;
      out.push_back('\n');
    }
  }
  return out;
}

// The lines of a connection listing with the interface name as a whole
// field (names and device lists separated by blanks or commas).
std::string ConnectionLines(const std::string& table, const std::string& name) {
  std::string out;
  for (const std::string& line : host::SplitLines(table)) {
    // Whole-field matching with the comma as a separator finds eth1 in "eth0,eth1" but not in
    // "eth10"; the blank lets a connection named "System eth0" match eth0.
    if (host::HasField(line, name, " \t\r\n,")) {
      out += line;
      out.push_back('\n');
    }
  }
  return out;
}

// Runs nmcli's device table; false when the interface name is unusable or
// the program cannot run.
bool DeviceStatus(const char* name, std::string& lines) {
  // Checked before anything is run. On false, lines is left as it was; true with empty lines means
  // the table was read but has no row for this interface.
  if (!IsValidCmdValue(name)) return false;
  std::string out;
  if (ExecCmdOutput({"nmcli", "dev", "status"}, out) != 0) return false;
  lines = DeviceLines(out, name);
  return true;
}

// Chooses the way: NetworkManager (true) or ifdown/ifup (false). 201 when
// the NetworkManager check of the interface fails.
uint32_t ChooseWay(ADAPTER_INFO* record, const char* not_running_message, bool& use_nm) {
  use_nm = false;
  bool running = false;
  // A failed check counts the same as a stopped NetworkManager: both fall back to ifdown/ifup and
  // report success. Only a failure of the per-interface check below stops the caller.
  if (IsNetworkManagerRunning(&running) != 0 || !running) {
    LogMsg(1, "%s", not_running_message);
    return 0;
  }
  bool controlled = false;
  if (IfaceControlledByNM(record, &controlled) != 0) return kNmFailed;
  use_nm = controlled;
  return 0;
}

}  // namespace

int ClrIfFlags(int sockfd, const char* name, uint16_t flags) {
  return ChangeIfFlags(sockfd, name, flags, false, "ClrIfFlags");
}

int SetIfFlags(int sockfd, const char* name, uint16_t flags) {
  return ChangeIfFlags(sockfd, name, flags, true, "SetIfFlags");
}

// The output is zeroed before the request, so after a failure it reads as no flags set and not as
// a stale value.
int GetIfFlags(int sockfd, const char* name, uint16_t* flags) {
  if (flags) *flags = 0;
  ifreq ifr;
  PrepareRequest(ifr, name);
  if (Ioctl(sockfd, SIOCGIFFLAGS, &ifr, "GetIfFlags") != 0) return -1;
  if (flags) *flags = static_cast<uint16_t>(ifr.ifr_flags);
  return 0;
}

// The return value says whether the route table could be read (1) or not (0); the answer itself is
// in is_gateway. A caller that looks only at the return value would take every readable table for
// a gateway.
int checkGatewayRoute(const char* name, uint32_t* is_gateway) {
  LogMsg(4, "checkGatewayRoute: enter\n");
  if (is_gateway) *is_gateway = 0;
  std::string content;
  if (platform::current().read_file("/proc/net/route", content) != 0) {
    LogMsg(1, "INET (IPv4) not configured in this system.\n");
    return 0;
  }
  uint32_t gateway = 0;
  std::string wanted = name ? name : "";
  try {
    for (const std::string& line : host::SplitLines(content)) {
      std::vector<std::string> f = host::SplitFields(line);
      // The heading line has enough columns to pass this test, but is dropped below because its
      // fourth column, the word Flags, is not a hex number.
      if (f.size() < 10) continue;
      uint64_t flags;
      int64_t n;
      if (f[0].size() > 16 || !host::ParseHex(f[3], flags) || flags > 0xFFFFFFFF ||
          !ParseSigned(f[4], n) || !ParseSigned(f[5], n) || !ParseSigned(f[6], n) ||
          !ParseSigned(f[8], n))
        continue;
      // Routes that are not up are ignored. With RTF_UP as 0x1 and RTF_GATEWAY as 0x2, flags 0003
      // make the interface a gateway route, while 0001, a directly connected network, does not.
      if (!(flags & RTF_UP) || f[0] != wanted) continue;
      LogMsg(4, "Iface = %s, Dest = %s, Gate = %s, Mask = %s, Flags = 0x%x\n", f[0].c_str(),
             f[1].c_str(), f[2].c_str(), f[7].c_str(), static_cast<unsigned>(flags));
      if (flags & RTF_GATEWAY) {
        LogMsg(4, "Iface = %s is used as a GATEWAY route\n", f[0].c_str());
        gateway = 1;
      }
    }
  } catch (...) {
  }
  if (is_gateway) *is_gateway = gateway;
  LogMsg(4, "checkGatewayRoute: exit, gateway_route = 0x%x\n", gateway);
  return 1;
}

// Gives the name, without the path, of the first subdirectory in listing order. The result is also
// 0 when there is none, and out is then untouched, so the caller should clear it beforehand to
// tell the cases apart. A listing error is passed through as list_dir returned it.
int ReadDir(const char* path, char* out, size_t capacity) {
  if (!path) return -1;
  try {
    std::vector<std::string> names;
    int rc = platform::current().list_dir(path, names);
    if (rc != 0) return rc;
    for (const std::string& n : names) {
      platform::FileInfo info;
      if (platform::current().stat(JoinPath(path, n), info, false) != 0 || !info.is_dir)
        continue;
      host::CopyBounded(out, capacity, n);
      return 0;
    }
  } catch (...) {
    return -1;
  }
  return 0;
}

// Collects the entries of one type whose names start with prefix, ignoring case; an empty prefix
// accepts every name. The list is handed over only once complete: each failure leaves *list null.
// On success the caller owns it and releases it with FreeDirList, even when it holds no nodes.
int EnumerateDirectories(const char* path, const char* prefix, int type, NODE_LIST** list) {
  if (list) *list = nullptr;
  if (!path || !prefix || !list) return -1;
  std::vector<std::string> names;
  int rc = platform::current().list_dir(path, names);
  if (rc != 0) {
    LogMsg(4, "EnumerateDirectories: opendir failed error: %d\r\n", rc);
    return rc;
  }
  auto* dirs = static_cast<NODE_LIST*>(AllocBuffer(sizeof(NODE_LIST)));
  if (!dirs || InitList(dirs) != 0) {
    LogMsg(4, "EnumerateDirectories: pDirList out of memory\r\n");
    FreeBuffer(dirs);
    return -1;
  }
  try {
    size_t plen = std::strlen(prefix);
    std::vector<std::string> kept;
    for (const std::string& n : names) {
      platform::FileInfo info;
      // An entry that cannot be examined, for instance because it vanished after the listing, is
      // skipped and does not fail the whole call.
      if (platform::current().stat(JoinPath(path, n), info, false) != 0) continue;
      if (EntryType(info) != type) continue;
      if (n.size() < plen || strncasecmp(n.c_str(), prefix, plen) != 0) continue;
      kept.push_back(n);
    }
    // New nodes go to the front: add from the last so the walk keeps the
    // listing order.
    for (size_t i = kept.size(); i-- > 0;) {
      // Each node is given the full 255-byte, zero-filled buffer, so its data size does not depend
      // on the length of the name.
      char buf[255] = {};
      host::CopyBounded(buf, sizeof buf, kept[i]);
      if (AddNode(dirs, buf, sizeof buf) != 0) {
        LogMsg(4, "EnumerateDirectories: pDir out of memory\r\n");
        FreeList(dirs);
        return -1;
      }
    }
  } catch (...) {
    LogMsg(4, "EnumerateDirectories: pDir out of memory\r\n");
    FreeList(dirs);
    return -1;
  }
  *list = dirs;
  return 0;
}

void FreeDirList(NODE_LIST* list) {
  if (list) FreeList(list);
}

// Takes the PCI address from the end of a symbolic link's target. A target of "../0000:3b:02.1" is
// cut to "0000:3b:02.1", then past the first colon to "3b:02.1", giving bus 0x3b, device 2 and
// function 1. Returns 8 with the outputs untouched when the link cannot be read.
uint32_t GetVFBusDeviceFunction(const char* link, uint8_t* bus, uint8_t* device,
                                uint8_t* function) {
  LogMsg(1, "GetVFBusDeviceFunction():dirPath : %s\r\n", link ? link : "");
  std::string target;
  int rc = link ? platform::current().read_link(link, target) : EINVAL;
  if (rc != 0) {
    LogMsg(4, "GetVFBusDeviceFunction(): readlink failed: %d\r\n", rc);
    return 8;
  }
  if (target.size() > 127) target.resize(127);
  LogMsg(1, "GetVFBusDeviceFunction():buf : %s\r\n", target.c_str());
  // The last part of the target is the function's address, dddd:bb:dd.f.
  size_t slash = target.rfind('/');
  std::string addr = slash == std::string::npos ? target : target.substr(slash + 1);
  size_t colon = addr.find(':');
  addr = colon == std::string::npos ? std::string() : addr.substr(colon + 1);
  // Parts that sscanf does not reach keep 0xFF. The call still returns 0 then, so 0xFF is the
  // caller's only sign that the target held no usable address.
  unsigned b = 0xFF, d = 0xFF, f = 0xFF;
  std::sscanf(addr.c_str(), "%x:%x.%x", &b, &d, &f);
  if (bus) *bus = static_cast<uint8_t>(b);
  if (device) *device = static_cast<uint8_t>(d);
  if (function) *function = static_cast<uint8_t>(f);
  return 0;
}

namespace {

// The first two decimal numbers of text from its first digit on.
bool TwoCounters(const std::string& text, uint64_t& first, uint64_t& second) {
  size_t p = text.find_first_of("0123456789");
  if (p == std::string::npos) return false;
  // Only blanks may stand between the two numbers; if anything else follows the first, second
  // stays 0 and the result is still true.
  first = second = 0;
  size_t e = text.find_first_not_of("0123456789", p);
  if (e == std::string::npos) e = text.size();
  host::ParseDecimal(text.substr(p, e - p), first);
  size_t q = text.find_first_not_of(" \t\r\n", e);
  if (q != std::string::npos && text[q] >= '0' && text[q] <= '9') {
    size_t qe = text.find_first_not_of("0123456789", q);
    if (qe == std::string::npos) qe = text.size();
    host::ParseDecimal(text.substr(q, qe - q), second);
  }
  return true;
}

}  // namespace

uint32_t ReadVfStats(const char* device, uint64_t* tx_bytes, uint64_t* tx_packets,
                     uint64_t* rx_bytes, uint64_t* rx_packets) {
  try {
    std::string out;
    if (!IsValidCmdValue(device) ||
        ExecCmdOutput({"ip", "-s", "link", "show", device}, out) != 0 || out.empty()) {
      LogMsg(4, "ReadVfStats(): ExecCmdStr() failed\r\n");
      return 8;
    }
    uint64_t tb, tp, rb, rp;
    if (!TwoCounters(host::GrepLines(out, "TX", true, 1), tb, tp)) {
      LogMsg(4, "ReadVfStats(): ExecCmdStr() failed\r\n");
      return 8;
    }
    LogMsg(4, "ReadVfStats(): total_sent_bytes: %llu, total_sent_bytes: %llu\r\n",
           static_cast<unsigned long long>(tb), static_cast<unsigned long long>(tp));
    if (!TwoCounters(host::GrepLines(out, "RX", true, 1), rb, rp)) {
      LogMsg(4, "ReadVfStats(): ExecCmdStr() failed\r\n");
      return 8;
    }
    LogMsg(4, "ReadVfStats(): total_recv_bytes: %llu, total_recv_pkts: %llu\r\n",
           static_cast<unsigned long long>(rb), static_cast<unsigned long long>(rp));
    // Outputs are written only after both directions have parsed, so a failure never leaves a mix
    // of new and old counters.
    if (tx_bytes) *tx_bytes = tb;
    if (tx_packets) *tx_packets = tp;
    if (rx_bytes) *rx_bytes = rb;
    if (rx_packets) *rx_packets = rp;
    return 0;
  } catch (...) {
    return 8;
  }
}

// Looks for a file name containing nmcli in /usr/bin without running it. A missing nmcli is a
// normal answer, 0 with false; only an unreadable directory is an error.
uint32_t IsNmcliAvailable(bool* available) {
  if (available) *available = false;
  std::vector<std::string> names;
  if (platform::current().list_dir("/usr/bin", names) != 0) {
    LogMsg(2, "IsNmcliAvailable(): ExecCmdStr() failed");
    return kNmFailed;
  }
  for (const std::string& n : names) {
    if (n.find("nmcli") != std::string::npos) {
      if (available) *available = true;
      break;
    }
  }
  return 0;
}

// The help text of the newer dialect lists the object as "g[eneral]", which selects 2. A failed
// run returns 0 and stores nothing, so the next call tries again; callers compare with 2, so 0
// gets the older commands.
int nmcliVersion() {
  if (nmcli_version != 0) return nmcli_version;
  std::string out;
  if (ExecCmdOutput({"nmcli", "--help"}, out) != 0) return nmcli_version;
  nmcli_version = out.find("g[eneral]") != std::string::npos ? 2 : 1;
  return nmcli_version;
}

// No nmcli, or a failed search for it, gives 0 with false; an error is returned only when nmcli is
// there and the status command cannot be run.
uint32_t IsNetworkManagerRunning(bool* running) {
  if (running) *running = false;
  bool available = false;
  if (IsNmcliAvailable(&available) != 0 || !available) return 0;
  std::vector<std::string> argv =
      nmcliVersion() == 2
          ? std::vector<std::string>{"nmcli", "-t", "-f", "running", "general", "status"}
          : std::vector<std::string>{"nmcli", "-t", "-f", "running", "nm", "status"};
  std::string out;
  if (ExecCmdOutput(argv, out) != 0) {
    LogMsg(2, "IsNetworkManagerRunning(): ExecCmdStr() failed");
    return kNmFailed;
  }
  // The match is anchored at the start of the output, so "not running" does not pass.
  if (out.compare(0, 7, "running") == 0 && running) *running = true;
  return 0;
}

uint32_t IfaceControlledByNM(ADAPTER_INFO* record, bool* controlled) {
  if (controlled) *controlled = false;
  std::string lines;
  if (!record || !DeviceStatus(record->service_name, lines)) {
    LogMsg(2, "IfaceControlledByNM(): ExecCmdStr() failed");
    return kNmFailed;
  }
  // "connected" also covers "disconnected".
  if (lines.find("connected") != std::string::npos) {
    if (controlled) *controlled = true;
    return 0;
  }
  if (lines.find("unmanaged") != std::string::npos) return 0;
  // Any other state, such as "unavailable", or a missing row leaves the question open and is
  // reported as a failure.
  return kNmFailed;
}

// Polls up to five times, two seconds apart, so it can block for about ten seconds. Only the state
// "unavailable" is waited out; a failed query ends the wait at once.
uint32_t DevIsAvailForNetworkManager(ADAPTER_INFO* record) {
  for (int i = 0; i < 5; ++i) {
    std::string lines;
    if (!record || !DeviceStatus(record->service_name, lines)) {
      LogMsg(2, "DevIsAvailForNetworkManager(): ExecCmdStr() failed");
      return kNmFailed;
    }
    if (lines.find("unavailable") == std::string::npos) return 0;
    platform::current().sleep_us(2 * kSecond);
  }
  LogMsg(2, "DevIsAvailForNetworkManager(): NetworkManager failed to control device");
  return kNmFailed;
}

uint32_t DisconDevFromNetworkManager(ADAPTER_INFO* record) {
  const char* name = record ? record->service_name : "";
  LogMsg(2, "Gateway route: use NetworkManager for interface %s", name);
  std::string out;
  int rc = -1;
  if (record && IsValidCmdValue(name)) {
    if (nmcliVersion() == 2) {
      int status = -1;
      rc = ExecCmdOutput({"nmcli", "device", "disconnect", name}, out, &status);
      // Errors go to nmcli's error output, which is not collected: a failed
      // run shows as an empty output with a non-zero exit code.
      if (rc == 0 && status == 0 && out.empty()) return 0;
    } else {
      rc = ExecCmdOutput({"nmcli", "dev", "disconnect", "iface", name}, out);
    }
  }
  if (rc != 0) {
    LogMsg(2, "DisconDevFromNetworkManager(): ExecCmdStr() failed");
    return kNmFailed;
  }
  // Reached by the older dialect, and by the newer one when it printed something or exited with an
  // error: success then depends on nmcli's own message.
  if (out.find("disconnected") != std::string::npos) return 0;
  LogMsg(2, "DisconDevFromNetworkManager(): Device is not disconnected from NetworkManager");
  return kNmFailed;
}

uint32_t GetConUuidFromNetworkManager(ADAPTER_INFO* record) {
  if (!record) return kNmFailed;
  // Cleared first so that a failed lookup cannot leave the UUID of an earlier connection for
  // BringUpConnection to start.
  std::memset(record->nm_con_uuid, 0, sizeof record->nm_con_uuid);
  const char* name = record->service_name;
  std::string out;
  int rc = -1;
  if (IsValidCmdValue(name)) {
    // The two dialects are matched on different columns: the newer one by the connection's name,
    // the older one by its device list. In both, uuid is requested first, which is why the first
    // word of the matching lines is the result.
    std::vector<std::string> argv =
        nmcliVersion() == 2
            ? std::vector<std::string>{"nmcli", "-f", "uuid,NAME", "con", "show"}
            : std::vector<std::string>{"nmcli", "-f", "uuid,devices", "con", "status"};
    rc = ExecCmdOutput(argv, out);
  }
  if (rc != 0) {
    LogMsg(2, "GetConUuidFromNetworkManager(): ExecCmdStr() failed");
    return kNmFailed;
  }
  std::vector<std::string> words = host::SplitFields(ConnectionLines(out, name), " \t\r\n");
  if (words.empty()) {
    LogMsg(2, "GetConUuidFromNetworkManager(): Device is not disconnected from NetworkManager");
    return kNmFailed;
  }
  host::CopyBounded(record->nm_con_uuid, sizeof record->nm_con_uuid, words[0]);
  return 0;
}

uint32_t BringDownConnection(ADAPTER_INFO* record, int sockfd) {
  if (!record) return kNmFailed;
  bool use_nm = false;
  if (ChooseWay(record, "BringDownConnection: NetworkManager is not available/running\n",
                use_nm) != 0)
    return kNmFailed;
  const char* name = record->service_name;
  if (use_nm) {
    // The UUID is fetched before the interface is touched: BringUpConnection needs it to restart
    // the connection, and a failed lookup here returns with the connection still up.
    if (GetConUuidFromNetworkManager(record) != 0 || record->nm_con_uuid[0] == '\0') {
      LogMsg(2, "BringDownConnection(): GetConUuidFromNetworkManager() failed");
      return kNmFailed;
    }
    if (DisconDevFromNetworkManager(record) != 0) {
      LogMsg(2, "BringDownConnection(): DisconDevFromNetworkManager() failed");
      return kNmFailed;
    }
    if (ClrIfFlags(sockfd, name, IFF_UP) != 0) {
      LogMsg(2, "BringDownConnection(): ClrIfFlags() failed");
      return kNmFailed;
    }
    // Set only after every step has worked. 2 tells BringUpConnection that IFF_UP was cleared here
    // and must be set again; 1, from the ifdown way, needs no such step.
    record->conn_down = 2;
    return 0;
  }
  LogMsg(2, "Gateway route: use ifdown/ifup for interface %s", name);
  std::string out;
  if (!IsValidCmdValue(name) || ExecCmdOutput({"ifdown", name}, out) != 0) {
    LogMsg(2, "BringDownConnection(): ExecCmdStr() failed");
    return kNmFailed;
  }
  record->conn_down = 1;
  return 0;
}

uint32_t BringUpConnection(ADAPTER_INFO* record, int sockfd) {
  if (!record) return kNmFailed;
  const char* name = record->service_name;
  // NetworkManager cannot use a device whose link was taken down, so the flag is restored and the
  // device given time to leave "unavailable" before any connection is started.
  if (record->conn_down == 2) {
    if (SetIfFlags(sockfd, name, IFF_UP | IFF_RUNNING) != 0) {
      LogMsg(4, "BringUpConnection() %s: SefIfFlags() failed", name);
      return kNmFailed;
    }
    if (DevIsAvailForNetworkManager(record) != 0) {
      LogMsg(2, "BringUpConnection(): device is not available for NetworkManager");
      return kNmFailed;
    }
  }
  bool use_nm = false;
  // The way is chosen afresh and not taken from conn_down, so it follows NetworkManager's present
  // state even if that changed since the interface went down.
  if (ChooseWay(record, "BringUpConnection: NetworkManager is not available/running\n", use_nm) !=
      0)
    return kNmFailed;
  std::string out;
  if (use_nm) {
    LogMsg(2, "Gateway route: use NetworkManager for interface %s", name);
    bool running = false;
    // Waits up to ten seconds for IFF_RUNNING, which shows that the link is operational. A failed
    // flag query counts as not running yet and is retried.
    for (int i = 0; i < 10; ++i) {
      uint16_t flags = 0;
      if (GetIfFlags(sockfd, name, &flags) == 0 && (flags & IFF_RUNNING)) {
        running = true;
        break;
      }
      platform::current().sleep_us(kSecond);
    }
    if (running && IsValidCmdValue(record->nm_con_uuid) &&
        ExecCmdOutput({"nmcli", "con", "up", "uuid", record->nm_con_uuid}, out) == 0)
      return 0;
    LogMsg(2, "BringUpConnection(): ExecCmdStr() failed");
    return kNmFailed;
  }
  LogMsg(2, "Gateway route: use ifdown/ifup for interface %s", name);
  // ifup is run again on each round, and one second later IFF_UP decides whether it worked. Unlike
  // the wait above, a failed flag query or a failed command ends the attempt immediately.
  for (int i = 0; i < 5; ++i) {
    if (!IsValidCmdValue(name) || ExecCmdOutput({"ifup", name}, out) != 0) {
      LogMsg(2, "BringUpConnection(): ExecCmdStr() failed");
      return kNmFailed;
    }
    platform::current().sleep_us(kSecond);
    uint16_t flags = 0;
    int ret = GetIfFlags(sockfd, name, &flags);
    LogMsg(2, "BringUpConnection(): GetIfFlags() iRet = 0x%x, ifFlags = 0x%x",
           static_cast<unsigned>(ret), flags);
    if (ret != 0) {
      LogMsg(2, "BringUpConnection(): GetIfFlags() failed");
      return kNmFailed;
    }
    if (flags & IFF_UP) return 0;
  }
  LogMsg(2, "BringUpConnection(): ifup failed after 5 tries");
  return kNmFailed;
}
