// iSCSI iface definitions: read straight from the iface files, changed only
// through iscsiadm (an argument vector, no shell).
#include "settings/iscsi_iface.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/mgmt_log.h"
#include "host/exec_cmd.h"
#include "host/host_text.h"
#include "host/net_addresses.h"
#include "host/net_control.h"
#include "host/adapter.h"
#include "ovmapi_host_report.h"
#include "ovmapi_status.h"

// Turns an adapter's iSCSI iface files into records for the caller and applies requested creates,
// updates and deletes through iscsiadm. Loading the library finds the distribution and version and
// fills this state, which gives the iface folder and says which keys and address forms may be
// used. Reading lists the folder, keeps the files whose transport and hardware address match the
// adapter, and parses each into a record. Writing picks one routine per record by its operation
// and turns iscsiadm's message into an error class. Both entry points refuse to work until the
// set-up has found a folder.
ISCSI_PLATFORM_INFO s_PlatformInfo = {0, 0, 0, 0, 0, 0, nullptr};
int s_initISISCEvn = 0;

int readLine(const char* folder, const char* name, char* buffer, uint32_t size) {
  return ReadLineInternal(folder, name, buffer, size);
}

namespace iscsi {

namespace {

// run_iscsiadm cuts the output to this size before anyone looks at it, so GetErrFromIscsiadmMsg
// can recognise only messages that begin and end within the first 1024 bytes.
constexpr size_t kOutputLimit = 1024;
constexpr size_t kValueSize = 512;
constexpr size_t kPathLimit = 254;
// The index is the number of leading one bits in a byte: lenToMask[4] is 240, binary 11110000.
// mask_prefix searches it backwards and PrefixlenToIP4SubnetMask indexes it directly.
const uint8_t lenToMask[9] = {0, 128, 192, 224, 240, 248, 252, 254, 255};

// Null when the distribution was not recognised; iface_path then fails, so no path is built from a
// null folder.
const char* folder() { return s_PlatformInfo.iface_dir; }

// The name becomes part of a path, so it must pass as a single path component before it is joined
// to the folder. A false return can leave path already filled with one that is too long, so
// callers must test the result before using it.
bool iface_path(const char* name, std::string& path) {
  if (!folder() || !name || !host::IsSafePathComponent(name)) return false;
  path = std::string(folder()) + "/" + name;
  return path.size() <= kPathLimit;
}

// read_key_value with "=": 1 found, else its other answers.
int read_key(const std::string& path, const char* key, char* value) {
  // The buffer must hold kValueSize bytes. It is emptied first so that it is a valid string even
  // if the lookup writes nothing.
  value[0] = '\0';
  return read_key_value(path.c_str(), key, value, kValueSize, '=');
}

// A key every iface file of the port has; a missing one is logged.
bool port_key(const std::string& path, const char* key, char* value, bool address) {
  // The address flag only chooses between two log texts; the result is the same for both.
  const int r = read_key(path, key, value);
  if (r == 1) return true;
  if (address)
    LogMsg(4,
           "read_key_value() in TsISCSIDeviceImp::EnumInitiatorPortals() Failed to read %s from "
           "file %s and error: %d\n",
           key, path.c_str(), r);
  else
    LogMsg(4,
           "read_key_value() call in TsISCSIDeviceImp::EnumInitiatorPortals()Failed to read %s "
           "from file %s and error: %d\n",
           key, path.c_str(), r);
  return false;
}

// An iface file can hold the literal text <empty> for an unset key, so that counts as empty too,
// in either letter case.
bool empty_value(const char* v) { return v[0] == '\0' || strcasecmp(v, "<empty>") == 0; }

// A whole unsigned number in C notation (0x hexadecimal, leading 0 octal).
bool whole_number(const char* text, long& out) {
  // strtoul reports overflow only through errno, so it must be cleared first. Base 0 makes "0x10"
  // read as 16 and "010" as 8; "12a" is refused because text is left over. "-1" is accepted and
  // comes out as -1, which the records use for a number that is not set.
  errno = 0;
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 0);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  out = static_cast<long>(static_cast<int32_t>(v));
  return true;
}

// Used for log text only. The program gets the argument vector itself, so spaces inside an
// argument do not split it.
std::string join(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

// One iscsiadm run. True when it ran and reported no error; its output
// (standard output and error, at most 1024 bytes) is kept either way.
bool run_iscsiadm(const std::vector<std::string>& args, std::string& output,
                  std::string& command) {
  std::vector<std::string> argv{kIscsiadm, "-m", "iface"};
  argv.insert(argv.end(), args.begin(), args.end());
  command = join(argv);
  int status = -1;
  const int rc = ExecCmdOutput(argv, output, &status, true);
  if (output.size() > kOutputLimit) output.resize(kOutputLimit);
  if (rc != 0) return false;
  // An exit status of 0 is not enough: output that starts with the tool's own message prefix, nine
  // characters with the colon, also counts as a failure.
  if (output.size() >= 9 && strncasecmp(output.c_str(), "iscsiadm:", 9) == 0) return false;
  return status == 0;
}

// On failure err gets the class from GetErrFromIscsiadmMsg, with update_class deciding how a
// session conflict is reported. On success err is set to 0, so callers can use err alone.
bool run_update(const char* name, const char* key, const std::string& value, const char* routine,
                bool update_class, int& err) {
  std::string output, command;
  if (run_iscsiadm({"-I", name, "-o", "update", "-n", key, "-v", value}, output, command)) {
    err = 0;
    return true;
  }
  LogMsg(4, "ExecShellCmd() call in %s Failed to execute the cmd: [%s], Error: [%s]\n", routine,
         command.c_str(), output.c_str());
  err = GetErrFromIscsiadmMsg(output, update_class);
  return false;
}

// Values written into an iface file stay on their line.
bool safe_value(const char* v) {
  // Reading the bytes as unsigned lets those of 0x80 and above through, so UTF-8 text passes.
  // Control characters are refused because a newline would begin another line in the iface file.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(v); *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return false;
  return true;
}

// Judges 16 mask bytes (an IPv4 mask followed by zeros, or an IPv6 mask).
int mask_prefix(const uint8_t* bytes, size_t n, int* prefix) {
  int sum = 0;
  bool seen_other = false;
  for (size_t i = 0; i < n; ++i) {
    if (!seen_other && bytes[i] == 255) {
      sum += 8;
      continue;
    }
    if (seen_other) {
      if (bytes[i] != 0) {
        if (prefix) *prefix = 0;
        return 0;
      }
      continue;
    }
    seen_other = true;
    int bits = -1;
    // The search leaves out 255, which the first branch has already taken. A byte with a gap in
    // its bits, such as 253, is not in the table and makes the mask invalid.
    for (int k = 0; k < 8; ++k)
      if (lenToMask[k] == bytes[i]) bits = k;
    if (bits < 0) {
      if (prefix) *prefix = 0;
      return 0;
    }
    sum += bits;
  }
  if (prefix) *prefix = sum;
  return 1;
}

// The address step shared by create and update: 0 or an error class.
int address_step(const char* name, const OVMAPI_ISCSI_CONFIG_LNX* r) {
  // DHCP is stored as the all-zero address of the chosen family; fill_record reads the same form
  // back as DHCP.
  if (r->addr_config == OVMAPI_ISCSI_ADDR_DHCP)
    return IScsiAdmUpdateIpAddr(name, r->addr_family == OVMAPI_ISCSI_FAMILY_IPV4 ? "0.0.0.0" : "::",
                                0);
  if (r->addr_config != OVMAPI_ISCSI_ADDR_STATIC) return 0;
  char text[INET6_ADDRSTRLEN] = {};
  int prefix = 0;
  if (r->addr_family == OVMAPI_ISCSI_FAMILY_IPV4) {
    inet_ntop(AF_INET, r->ipv4_addr, text, sizeof text);
    // Only platforms that understand address/prefix get a prefix. On the others it stays 0 and
    // IScsiAdmUpdateIpAddr writes the bare address.
    if (s_PlatformInfo.prefix) {
      uint32_t mask;
      memcpy(&mask, r->ipv4_mask, 4);
      SubnetMaskIpv4ToPrefixlen(mask, &prefix);
    }
  } else {
    inet_ntop(AF_INET6, r->ipv6_addr, text, sizeof text);
    if (s_PlatformInfo.prefix) prefix = r->ipv6_prefix;
  }
  if (text[0] == '\0') return 0;
  return IScsiAdmUpdateIpAddr(name, text, prefix);
}

// The record's names, terminated inside their fields; false when one is
// not usable.
bool record_names(const OVMAPI_ISCSI_CONFIG_LNX* r, std::string& initiator) {
  // A field filled to its last byte has no terminator and is refused rather than read past its
  // end. An empty name is accepted and means there is none to write.
  const size_t n = strnlen(r->initiator_name, sizeof r->initiator_name);
  if (n == sizeof r->initiator_name) return false;
  initiator.assign(r->initiator_name, n);
  return safe_value(initiator.c_str());
}

// The record of one iface file of the port whose "iface.ipaddress" holds
// ip_value.
void fill_record(const char* file, const std::string& path, const char* ip_value,
                 OVMAPI_ISCSI_CONFIG_LNX* r) {
  char value[kValueSize];
  std::string address = ip_value, prefix_text;
  const size_t slash = address.find('/');
  if (slash != std::string::npos) {
    prefix_text = address.substr(slash + 1, 19);
    address.resize(slash);
  }
  memset(r, 0, sizeof *r);
  r->mark = 1;
  r->addr_config = OVMAPI_ISCSI_ADDR_NONE;
  r->addr_family = OVMAPI_ISCSI_FAMILY_IPV6;
  // -1 marks a number as not set; zero would look like a real value after the memset.
  r->vlan_id = -1;
  r->iface_num = -1;
  r->operation = OVMAPI_ISCSI_OP_READ;
  host::CopyBounded(r->iface_name, sizeof r->iface_name, file);
  // With no address the record keeps the "none" setting, and the VLAN and initiator keys are not
  // read.
  if (address.empty()) return;
  if (address == "0.0.0.0") {
    r->addr_config = OVMAPI_ISCSI_ADDR_DHCP;
    r->addr_family = OVMAPI_ISCSI_FAMILY_IPV4;
  } else if (address == "::" || address == "0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0") {
    r->addr_config = OVMAPI_ISCSI_ADDR_DHCP;
    r->addr_family = OVMAPI_ISCSI_FAMILY_IPV6;
  } else {
    // A prefix in the address wins over the subnet mask key, which is read only when there is no
    // usable slash form. -1 means no prefix was found, and for IPv4 that becomes the all-ones
    // mask. An IPv4 prefix above 32 is later capped at 32.
    int prefix = -1;
    if (s_PlatformInfo.prefix && !prefix_text.empty()) {
      char* end = nullptr;
      const long v = strtol(prefix_text.c_str(), &end, 10);
      prefix = (end != prefix_text.c_str() && *end == '\0' && v >= 0 && v <= 128) ? int(v) : -1;
    } else if (s_PlatformInfo.extended_keys && read_key(path, "iface.subnet_mask", value) == 1) {
      SubnetMaskStrToPrefixlen(value, &prefix);
    }
    if (inet_pton(AF_INET, address.c_str(), r->ipv4_addr) == 1) {
      r->addr_config = OVMAPI_ISCSI_ADDR_STATIC;
      r->addr_family = OVMAPI_ISCSI_FAMILY_IPV4;
      r->ipv4_static = 0xFFFFFFFFu;
      const uint32_t mask = prefix == -1 ? 0xFFFFFFFFu
                            : prefix == 0 ? 0u
                                          : PrefixlenToIP4SubnetMask(prefix);
      memcpy(r->ipv4_mask, &mask, 4);
    } else if (inet_pton(AF_INET6, address.c_str(), r->ipv6_addr) == 1) {
      r->addr_config = OVMAPI_ISCSI_ADDR_STATIC;
      r->addr_family = OVMAPI_ISCSI_FAMILY_IPV6;
      r->ipv6_prefix = prefix;
    } else {
      memset(r->ipv4_addr, 0, sizeof r->ipv4_addr);
      memset(r->ipv6_addr, 0, sizeof r->ipv6_addr);
    }
  }
  if (s_PlatformInfo.extended_keys) {
    GetIfaceVLANInfo(file, r);
    GetInitiatorName(file, r);
  }
}

// The text is lower case with colons, 17 characters and a terminator. It is what CreateIFaceFile
// writes as the hardware address and what GetISCSIConfig2 compares against.
bool mac_text(ADAPTER_INFO* adapter, char* out, size_t size) {
  uint8_t mac[7] = {};
  if (HexStrToNum(adapter->adapter.permanent_mac_addr, mac, sizeof mac) < 6) return false;
  snprintf(out, size, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
  return true;
}

}  // namespace

bool IsPathFileExists(const char* folder, const char* name) {
  if (!folder || !name) return false;
  return DoesPathFileExists(folder, name) == 1;
}

// The Red Hat file is looked for first, so it decides when both exist.
int getDistroType() {
  if (IsPathFileExists("/etc", "redhat-release")) return DISTRO_REDHAT;
  if (IsPathFileExists("/etc", "SuSE-release")) return DISTRO_SUSE;
  return DISTRO_UNKNOWN;
}

void getOSVersion(int type, uint32_t* major, uint32_t* minor) {
  uint32_t ma = 0, mi = 0;
  if (type == DISTRO_REDHAT) {
    char line[1024] = {};
    if (readLine("/etc", "redhat-release", line, sizeof line)) {
      // Skips to the first digit and takes digits and points, at most 15 characters. "release
      // 7.9.2009" gives major 7 and minor 9, because each conversion stops at the next point.
      const char* p = line;
      while (*p && !(*p >= '0' && *p <= '9')) ++p;
      std::string version;
      while (*p && ((*p >= '0' && *p <= '9') || *p == '.') && version.size() < 15) version += *p++;
      ma = static_cast<uint32_t>(strtoul(version.c_str(), nullptr, 10));
      const size_t point = version.find('.');
      if (point != std::string::npos)
        mi = static_cast<uint32_t>(strtoul(version.c_str() + point + 1, nullptr, 10));
    }
  } else if (type == DISTRO_SUSE) {
    char value[64] = {};
    if (read_key_value("/etc/SuSE-release", "VERSION", value, sizeof value, '=') == 1)
      ma = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    value[0] = '\0';
    if (read_key_value("/etc/SuSE-release", "PATCHLEVEL", value, sizeof value, '=') == 1)
      mi = static_cast<uint32_t>(strtoul(value, nullptr, 10));
  }
  if (major) *major = ma;
  if (minor) *minor = mi;
}

int InitISCSIEnv() {
  // Built in a local and copied at the end, so a repeated call leaves nothing over from an earlier
  // result. Red Hat 6.2, for example, gets prefix support but not the extended keys, which start
  // at 6.3 in that series.
  ISCSI_PLATFORM_INFO info = {};
  info.distro = getDistroType();
  getOSVersion(info.distro, &info.major, &info.minor);
  const uint32_t ma = info.major, mi = info.minor;
  if (info.distro == DISTRO_REDHAT) {
    info.iface_dir = "/var/lib/iscsi/ifaces";
    info.extended_keys = (ma == 5 && mi >= 9) || (ma == 6 && mi >= 3);
    info.prefix = (ma == 5 && mi >= 7) || (ma == 6 && mi >= 1) || ma > 6;
  } else if (info.distro == DISTRO_SUSE) {
    info.iface_dir = "/etc/iscsi/ifaces";
    info.extended_keys = ma == 11 && mi >= 3;
    info.prefix = (ma == 11 && mi >= 2) || ma > 11;
  }
  s_PlatformInfo = info;
  s_initISISCEvn = info.iface_dir ? 1 : 0;
  return s_initISISCEvn;
}

int EnumerateDirectories(const char* folder, int type, NODE_LIST** list) {
  // The leading :: is needed: inside this namespace the plain name finds this three-argument
  // function and hides the global one.
  return ::EnumerateDirectories(folder, "", type, list);
}

// "." and ".." are refused here because they name directories; the remaining characters are judged
// by IsValidCmdValue.
bool IsValidIfaceName(const char* name) {
  if (!name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  return IsValidCmdValue(name);
}

// The return value is 0 in every case, so the record carries the outcome: a number stays -1 when
// its key is missing, empty or not a number. An unusable name leaves the record untouched.
int GetIfaceVLANInfo(const char* name, OVMAPI_ISCSI_CONFIG_LNX* record) {
  std::string path;
  if (!record || !iface_path(name, path)) return 0;
  char value[kValueSize];
  record->vlan_id = -1;
  record->iface_num = -1;
  int rc = read_key(path, "iface.vlan_id", value);
  long n;
  if (rc != 1) {
    LogMsg(4, "read_key_value() call in GetVLANInfo()Failed to read %s from file %s and error: %d\n",
           "iface.vlan_id", path.c_str(), rc);
  } else if (empty_value(value)) {
    LogMsg(4, "GetVLANInfo():Buf is empty\n");
  } else if (whole_number(value, n)) {
    record->vlan_id = static_cast<int32_t>(n);
  }
  rc = read_key(path, "iface.iface_num", value);
  if (rc != 1) {
    LogMsg(4, "read_key_value() call in GetVLANInfo()Failed to read %s from file %s and error: %d\n",
           "iface.iface_num", path.c_str(), rc);
  } else if (!empty_value(value) && whole_number(value, n)) {
    record->iface_num = static_cast<int32_t>(n);
  }
  return 0;
}

int GetInitiatorName(const char* name, OVMAPI_ISCSI_CONFIG_LNX* record) {
  std::string path;
  if (!record || !iface_path(name, path)) return 0;
  char value[kValueSize];
  // Cleared before the lookup, so a missing or empty key leaves an empty name instead of an old
  // one.
  memset(record->initiator_name, 0, sizeof record->initiator_name);
  const int rc = read_key(path, "iface.initiatorname", value);
  if (rc != 1) {
    LogMsg(4,
           "read_key_value() call in TsISCSIDeviceImp::GetInitiatorName()Failed to read %s from "
           "file %s and error: %d\n",
           "iface.initiatorname", path.c_str(), rc);
    return 0;
  }
  if (empty_value(value)) {
    LogMsg(4, "TsISCSIDeviceImp::GetInitiatorName():Buf is empty\n");
    return 0;
  }
  host::CopyBounded(record->initiator_name, sizeof record->initiator_name, value);
  return 0;
}

// 2 means a session is using the iface, 1 is any other failure. The "You must logout" message
// gives 2 for callers that pass true, as UpdateIFaceFile does for its keys, and 3 for the address
// change and the delete.
int GetErrFromIscsiadmMsg(const std::string& out, bool update) {
  auto has = [&](const char* s) { return out.find(s) != std::string::npos; };
  if (has("iscsiadm: Could not update") && has("A session is using")) return 2;
  if (has("iscsiadm: Could not delete iface") && has("but a session is using it. Logout session"))
    return 2;
  if (has("iscsiadm: Updating iface while iscsi sessions are using it.") && has("You must logout"))
    return update ? 2 : 3;
  return 1;
}

int IScsiAdmUpdateIpAddr(const char* name, const char* address, int prefix) {
  if (!IsValidIfaceName(name) || !address) return 1;
  std::string value = address;
  if (prefix > 0) value += "/" + std::to_string(prefix);
  int err = 0;
  // The returned bool can be dropped because err is set on both outcomes.
  run_update(name, "iface.ipaddress", value, "TsISCSIDeviceImp::IScsiAdmUpdateIpAddr()", false,
             err);
  return err;
}

int UpdateIFaceFile(const char* name, OVMAPI_ISCSI_CONFIG_LNX* r) {
  std::string initiator;
  if (!r) return 1;
  // A record without an address setting ends here as a success, before its names are checked and
  // before anything is written.
  if (r->addr_config == OVMAPI_ISCSI_ADDR_NONE) return 0;
  if (!IsValidIfaceName(name) || !record_names(r, initiator)) {
    LogMsg(4, "UpdateIFaceFile(): refused iface name or initiator name\n");
    return 1;
  }
  // The address goes first. If it is refused, none of the other keys is touched.
  int rc = address_step(name, r);
  if (rc != 0) {
    LogMsg(4, r->addr_config == OVMAPI_ISCSI_ADDR_DHCP
                  ? "IScsiAdmUpdateIpAddr() call in UpdateIFaceFile() Failed to update DHCP address\n"
                  : "IScsiAdmUpdateIpAddr() call in UpdateIFaceFile() Failed to update static IP\n");
    return rc;
  }
  if (!s_PlatformInfo.extended_keys) return 0;
  const bool update = r->operation == OVMAPI_ISCSI_OP_UPDATE;
  OVMAPI_ISCSI_CONFIG_LNX current = {};
  current.vlan_id = -1;
  current.iface_num = -1;
  // An update compares with what the file holds now and writes only the differences. A create
  // skips the reading, since the !update tests below write each value that is set.
  if (update) {
    GetIfaceVLANInfo(name, &current);
    GetInitiatorName(name, &current);
  }
  const char* routine = "UpdateIFaceFile()";
  int err = 0;
  // -1 asks for no change, so this routine cannot clear a number. The keys are written one by one,
  // and those written before a failure stay written.
  if (r->vlan_id != -1 && (!update || r->vlan_id != current.vlan_id) &&
      !run_update(name, "iface.vlan_id", std::to_string(r->vlan_id), routine, true, err))
    return err;
  if (r->iface_num != -1 && (!update || r->iface_num != current.iface_num) &&
      !run_update(name, "iface.iface_num", std::to_string(r->iface_num), routine, true, err))
    return err;
  if (!initiator.empty() && (!update || strcasecmp(initiator.c_str(), current.initiator_name) != 0) &&
      !run_update(name, "iface.initiatorname", initiator, routine, true, err))
    return err;
  // fill_record falls back to the mask key when the address has no prefix, so an old mask left in
  // the file could be paired with the new address. It is blanked only when it is a valid, non-zero
  // mask.
  if (update) {
    std::string path;
    char value[kValueSize];
    int prefix = 0;
    if (iface_path(name, path) && read_key(path, "iface.subnet_mask", value) == 1 &&
        SubnetMaskStrToPrefixlen(value, &prefix) == 1 && prefix > 0)
      run_update(name, "iface.subnet_mask", "", routine, true, err);  // result ignored
  }
  return 0;
}

int CreateIFaceFile(const char* name, OVMAPI_ISCSI_CONFIG_LNX* r, const char* mac) {
  std::string initiator;
  if (!r || !mac || !IsValidIfaceName(name) || !record_names(r, initiator)) {
    LogMsg(4, "CreateIFaceFile(): refused iface name or initiator name\n");
    return 1;
  }
  // The order matters: the iface has to exist before its keys can be updated, and the transport
  // and hardware address are what GetISCSIConfig2 later uses to match it to the port. The first
  // failing step ends the create.
  const std::vector<std::vector<std::string>> steps = {
      {"-I", name, "-o", "new"},
      {"-I", name, "-o", "update", "-n", "iface.transport_name", "-v", kTransport},
      {"-I", name, "-o", "update", "-n", "iface.hwaddress", "-v", mac}};
  for (const auto& step : steps) {
    std::string output, command;
    if (!run_iscsiadm(step, output, command)) {
      LogMsg(4,
             "ExecShellCmd() call in TsISCSIDeviceImp::CreateIFaceFile() Failed to execute the "
             "cmd: [%s], Error: [%s]\n",
             command.c_str(), output.c_str());
      return 1;
    }
  }
  if (r->addr_config == OVMAPI_ISCSI_ADDR_NONE) return 0;
  int rc = address_step(name, r);
  if (rc != 0) {
    LogMsg(4, r->addr_config == OVMAPI_ISCSI_ADDR_DHCP
                  ? "IScsiAdmUpdateIpAddr() call in TsISCSIDeviceImp::CreateIFaceFile() Failed to "
                    "update DHCP address\n"
                  : "IScsiAdmUpdateIpAddr() call in TsISCSIDeviceImp::CreateIFaceFile() Failed to "
                    "update static IP\n");
    return rc;
  }
  return UpdateIFaceFile(name, r);
}

int DeleteIFaceFile(const char* name) {
  if (!IsValidIfaceName(name)) {
    LogMsg(4, "DeleteIFaceFile(): refused iface name\n");
    return 1;
  }
  std::string output, command;
  if (run_iscsiadm({"-I", name, "-o", "delete"}, output, command)) return 0;
  LogMsg(4,
         "ExecShellCmd() call in TsISCSIDeviceImp::DeleteIFaceFile() Failed to execute the cmd: "
         "[%s], Error: [%s]\n",
         command.c_str(), output.c_str());
  return GetErrFromIscsiadmMsg(output, false);
}

// The mask is in network byte order, so its bytes in memory already run from the most significant
// one.
int SubnetMaskIpv4ToPrefixlen(uint32_t mask, int* prefix) {
  uint8_t bytes[4];
  memcpy(bytes, &mask, 4);
  return mask_prefix(bytes, 4, prefix);
}

int SubnetMaskStrToPrefixlen(const char* text, int* prefix) {
  uint8_t bytes[16] = {};
  if (!text || (inet_pton(AF_INET, text, bytes) != 1 && inet_pton(AF_INET6, text, bytes) != 1)) {
    if (prefix) *prefix = 0;
    return 0;
  }
  return mask_prefix(bytes, 16, prefix);
}

// A prefix of 20 fills 255, 255, then lenToMask[4] = 240, then 0. The bytes are copied as they
// stand, so the result is in network byte order and needs no htonl. Values above 32 are capped,
// and 0 or less gives an empty mask.
uint32_t PrefixlenToIP4SubnetMask(int prefix) {
  if (prefix <= 0) return 0;
  if (prefix > 32) prefix = 32;
  uint8_t bytes[4] = {};
  for (int i = 0; i < 4 && prefix > 0; ++i, prefix -= 8)
    bytes[i] = prefix >= 8 ? 255 : lenToMask[prefix];
  uint32_t mask;
  memcpy(&mask, bytes, 4);
  return mask;
}

// An empty string counts as all digits; null does not.
int IsAllDigitsStr(const char* text) {
  if (!text) return 0;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return 0;
  return 1;
}

}  // namespace iscsi

using namespace iscsi;

// Call it first with null records to get a size, then again with count set to the room available.
// The first answer counts all regular files in the folder, not just this port's, so it is an upper
// bound.
uint32_t GetISCSIConfig2(ADAPTER_INFO* adapter, OVMAPI_ISCSI_CONFIG_LNX* records, uint32_t* count) {
  try {
    if (!s_initISISCEvn) return 6;
    if (!adapter || !count) return OVMAPI_INVALID_PARAMETER;
    char mac[32] = {};
    if (!mac_text(adapter, mac, sizeof mac)) return OVMAPI_INVALID_PARAMETER;
    NODE_LIST* list = nullptr;
    const int rc = iscsi::EnumerateDirectories(folder(), kDirEntryRegular, &list);
    if (rc != 0 || !list) {
      LogMsg(4,
             "EnumerateDirectories() call in GetISCSIConfig2(). Unable to enumerate IFace files, "
             "error: %d\n",
             rc);
      return 8;
    }
    const uint32_t files = static_cast<uint32_t>(GetNodeCount(list));
    if (!records) {
      *count = files;
      FreeDirList(list);
      return 0;
    }
    const uint32_t capacity = *count;
    uint32_t filled = 0;
    uint32_t result = 0;
    LIST_NODE* node = nullptr;
    for (uint32_t i = 0; i < files; ++i) {
      node = GetNextNode(list, node);
      if (!node) {
        FreeDirList(list);
        LogMsg(4, "GetISCSIConfig2() GetNextNode returned NULL\r\n");
        return 8;
      }
      // The zeroed buffer and the 255-byte limit keep the name terminated whatever size the node
      // reports.
      char file[256] = {};
      if (node->data && node->size > 0)
        memcpy(file, node->data, node->size < 255 ? static_cast<size_t>(node->size) : 255);
      std::string path;
      if (!iface_path(file, path)) continue;
      char value[kValueSize];
      // Files of another transport or another port are passed over and take no room. A matching
      // file without an address key is left out as well.
      if (!port_key(path, "iface.transport_name", value, false)) continue;
      if (strcasecmp(value, kTransport) != 0) continue;
      if (!port_key(path, "iface.hwaddress", value, false)) continue;
      if (strcasecmp(value, mac) != 0) continue;
      LogMsg(1, "processing iface [%s]", file);
      if (!port_key(path, "iface.ipaddress", value, true)) continue;
      // Tested only once a further matching file turns up, so an exact fit succeeds. With room for
      // 1, five files and two matches, the first record is filled, the result is OVMAPI_BUFSHORT
      // and count becomes 5, enough for a retry.
      if (filled == capacity) {
        // The port has more iface files than the caller has room for.
        result = OVMAPI_BUFSHORT;
        break;
      }
      fill_record(file, path, value, &records[filled]);
      ++filled;
    }
    FreeDirList(list);
    *count = result == 0 ? filled : files;
    return result;
  } catch (...) {
    return 1;
  }
}

uint32_t SetISCSIConfig2(ADAPTER_INFO* adapter, OVMAPI_ISCSI_CONFIG_LNX* records, int32_t count) {
  try {
    if (!s_initISISCEvn) return 6;
    // Null records are allowed when count is 0 or less, as the loop then does nothing.
    if (!adapter || (count > 0 && !records)) return OVMAPI_INVALID_PARAMETER;
    char mac[32] = {};
    if (!mac_text(adapter, mac, sizeof mac)) return OVMAPI_INVALID_PARAMETER;
    for (int32_t i = 0; i < count; ++i) {
      OVMAPI_ISCSI_CONFIG_LNX* r = &records[i];
      char name[256];
      // Works on a copy whose last byte is forced to zero, so a name that fills the field cannot
      // run on into the next one.
      memcpy(name, r->iface_name, sizeof name);
      name[sizeof name - 1] = '\0';
      int rc = 0;
      switch (r->operation) {
        case OVMAPI_ISCSI_OP_DELETE:
          if ((rc = DeleteIFaceFile(name)) != 0)
            LogMsg(4,
                   "DeleteIFaceFile() call in TsISCSIDeviceImp::SetGeneralCfgInfo() Failed to "
                   "delete the IFACE FILE: [%s]\n",
                   name);
          break;
        case OVMAPI_ISCSI_OP_CREATE:
          if ((rc = CreateIFaceFile(name, r, mac)) != 0)
            LogMsg(4,
                   "CreateIFaceFile() call in TsISCSIDeviceImp::SetGeneralCfgInfo() Failed to "
                   "create the IFACE FILE: [%s]\n",
                   name);
          break;
        case OVMAPI_ISCSI_OP_UPDATE:
          if ((rc = UpdateIFaceFile(name, r)) != 0)
            LogMsg(4,
                   "UpdateIFaceFile() call in TsISCSIDeviceImp::SetGeneralCfgInfo() Failed to "
                   "update the IFACE FILE: [%s]\n",
                   name);
          break;
        // Read records and unknown operations change nothing, so a list obtained from
        // GetISCSIConfig2 can be passed back with only some entries marked for work.
        default:
          break;
      }
      r->done = 0;
    }
    return 0;
  } catch (...) {
    // The string and vector work can throw; the exception is turned into an error code so that it
    // does not reach the API's caller.
    return 1;
  }
}

namespace {
// The distribution facts are found once, when the library is loaded.
struct LoadTimeSetUp {
  // Runs during static initialization. The two globals it fills have constant initial values, so
  // they are ready beforehand and are not reset afterwards. A change of distribution files is not
  // noticed until InitISCSIEnv runs again.
  LoadTimeSetUp() { InitISCSIEnv(); }
} load_time_set_up;
}  // namespace
