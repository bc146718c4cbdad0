// What a driver says of itself: one ethtool request with its retry under
// the "p" name, the driver information request, the old 1G driver's text
// file and the identity of an offload child's driver.
#include "host/driver_info.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/access.h"
#include "host/ethtool_link.h"
#include "host/exec_cmd.h"
#include "host/host_text.h"
#include "host/mgmt_common.h"
#include "platform/platform.h"

namespace {

// Fixed-size text of a driver answer, which need not be terminated.
std::string field_text(const char* field, size_t cap) { return std::string(field, strnlen(field, cap)); }

// Zero means success and any other result is an errno value, which is what callers compare with
// EOPNOTSUPP or pass to strerror. The answer comes back through data, which has to start with the
// ethtool command number and be large enough for that command's reply.
int ethtool_on(const char* name, void* data) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  CopyText(ifr.ifr_name, IFNAMSIZ, name);
  ifr.ifr_data = static_cast<char*>(data);
  return platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr);
}

// Hands back the caller's own buffer so the call can sit inside an argument list. The pointer is
// good for as long as that buffer lives.
const char* retry_name(const ADAPTER_INFO* r, char out[IFNAMSIZ]) {
  PrefixedIfName(r->service_name, out);
  return out;
}

}  // namespace

// Sends the request under service_name and repeats it under the prefixed name when the first
// answer is EOPNOTSUPP; any other error is returned at once. The second result replaces the first,
// and both attempts use the same data block. The optional retried flag tells callers which name
// the final result belongs to, so their messages can name the right interface.
int EthtoolRequest(const ADAPTER_INFO* r, void* data, bool* retried) {
  if (retried) *retried = false;
  int rc = ethtool_on(r->service_name, data);
  if (rc == EOPNOTSUPP) {
    char pname[IFNAMSIZ];
    if (retried) *retried = true;
    rc = ethtool_on(retry_name(r, pname), data);
  }
  return rc;
}

// Fills the adapter's driver name, version, PCI location, firmware text and NIC family from one
// request. Returns 0 on success. On failure it returns -1 before anything in the adapter record
// has been touched.
int EthtoolGetDrvInfo(ADAPTER_INFO* r) {
  struct ethtool_drvinfo info;
  memset(&info, 0, sizeof info);
  info.cmd = ETHTOOL_GDRVINFO;
  bool retried = false;
  int rc = EthtoolRequest(r, &info, &retried);
  if (rc != 0) {
    char pname[IFNAMSIZ];
    if (retried)
      LogMsg(kLogError, "EthtoolGetDrvInfo: ioctl() %s ETHTOOL_GDRVINFO failed! %d ",
             retry_name(r, pname), rc);
    else
      LogMsg(kLogError, "EthtoolGetDrvInfo: ioctl() %s ETHTOOL_GDRVINFO failed! %d, %s ",
             r->service_name, rc, strerror(rc));
    return -1;
  }
  r->eedump_len = info.eedump_len;
  LogMsg(kLogWarning, "EthtoolGetDrvInfo: ioctl() %s ETHTOOL_GDRVINFO, eedump_len = 0x%x\n",
         r->service_name, r->eedump_len);
  std::string driver = field_text(info.driver, sizeof info.driver);
  CopyText(r->adapter.product_name, driver.c_str());
  CopyText(r->driver_name, driver.c_str());
  LogMsg(kLogWarning, "EthtoolGetDrvInfo: driver_name = %s\n", r->driver_name);

  std::string version = field_text(info.version, sizeof info.version);
  // For this driver the version text carries a bracketed part that must not reach driver_version.
  // "1.2.3 [storm 4.5]" is cut at index 5 and leaves "1.2.3". The search starts at index 1, so a
  // separator in first position does not produce an empty version, and the limit of 30 characters
  // also covers the case where no separator is found.
  if (driver == "ardoe" && version.find("[storm") != std::string::npos) {
    size_t end = version.find_first_of(" [", 1);
    std::string trimmed = version.substr(0, std::min<size_t>(end, 30));
    CopyText(r->adapter.driver_version, trimmed.c_str());
    LogMsg(kLogInfo, "ardoe Ver <%s>\n", r->adapter.driver_version);
  } else {
    CopyText(r->adapter.driver_version, version.c_str());
  }
  // Parsed from the stored text, after any trimming. Missing parts become 0: "1.70" gives 1, 70,
  // 0, and an empty or non-numeric version gives three zeros.
  unsigned a = 0, b = 0, c = 0;
  int n = sscanf(r->adapter.driver_version, "%u.%u.%u", &a, &b, &c);
  r->drv_ver_major = n >= 1 ? a : 0;
  r->drv_ver_minor = n >= 2 ? b : 0;
  r->drv_ver_build = n >= 3 ? c : 0;

  std::string bus_info = field_text(info.bus_info, sizeof info.bus_info);
  unsigned d = 0, bus = 0, dev = 0, fn = 0;
  // Numbers are hexadecimal. "03:00.1" matches all three fields here and leaves the domain
  // unchanged. "0000:03:00.1" stops after two, because a colon stands where the dot is expected,
  // and goes on to the four-field form below. Text that fits neither form leaves the stored
  // location as it was.
  int cnt = sscanf(bus_info.c_str(), "%x:%x.%x", &bus, &dev, &fn);
  if (cnt == 3) {
    r->bus = bus;
    r->device = dev;
    r->function = fn;
    LogMsg(kLogWarning, "EthtoolGetDrvInfo: cnt = %d, bus = %d, dev = %d, func = %d\n", cnt,
           static_cast<int>(bus), static_cast<int>(dev), static_cast<int>(fn));
  } else {
    cnt = sscanf(bus_info.c_str(), "%x:%x:%x.%x", &d, &bus, &dev, &fn);
    if (cnt == 4) {
      r->domain = d;
      r->bus = bus;
      r->device = dev;
      r->function = fn;
      LogMsg(kLogInfo,
             "EthtoolGetDrvInfo: cnt = %d, domain = %d, bus = %d, dev = %d, func = %d\n", cnt,
             static_cast<int>(d), static_cast<int>(bus), static_cast<int>(dev),
             static_cast<int>(fn));
    }
  }

  std::string fw = field_text(info.fw_version, sizeof info.fw_version);
  CopyText(r->firmware_ver_desc, fw.c_str());
  LogMsg(kLogInfo, "EthtoolGetDrvInfo: firmware_ver_desc = %s\n", r->firmware_ver_desc);
  memset(r->ext_phy_fw_ver, 0, sizeof r->ext_phy_fw_ver);
  std::string desc = r->firmware_ver_desc;
  size_t at = desc.find("PHY:");
  // One skip length serves both markers because "PHY:" and "phy " are each four characters long.
  // With "7.10 phy 1.34" the marker is at 5, so the copy starts at 9 and yields "1.34". At most 15
  // characters are taken, and without a marker the field stays zeroed.
  size_t skip = 4;
  if (at == std::string::npos) at = desc.find("phy ");
  if (at != std::string::npos)
    CopyText(r->ext_phy_fw_ver, desc.substr(at + skip, 15).c_str());
  LogMsg(kLogInfo, "**EthtoolGetDrvInfo: ext_phy_fw_ver = %s\n", r->ext_phy_fw_ver);

  // The driver name is consulted only for a supported NIC; an unsupported one, or an unknown
  // driver name, is stored as OVMAPI_NIC_OTHER.
  uint32_t family = OVMAPI_NIC_OTHER;
  if (IsNicSupported(r)) {
    if (driver == "velk") family = OVMAPI_NIC_3410;
    else if (driver == "velkx") family = OVMAPI_NIC_46020;
    else if (driver == "ardoe") family = OVMAPI_NIC_483XX;
    else if (driver == "flumen") family = OVMAPI_NIC_FLUMEN;
  }
  r->adapter.nic_type = family;
  return 0;
}

namespace {

// Maps an ethtool port number to the media code kept in media_type, with -1 for a port that has no
// code. Port 5 is recognised only when with_da is set, which GetDrvInfo does for the newer link
// query and not for ETHTOOL_GSET.
int media_from_port(uint32_t port, bool with_da) {
  switch (port) {
    case 0: return 1;
    case 1: return 3;
    case 3: return 4;
    case 4: return 2;
    case 5: return with_da ? 9 : -1;
    default: return -1;
  }
}

// strtoul stops at the first non-digit, so a value with a unit after the number still matches:
// "1000 Mbps" gives 3. A speed outside the list gives 0, the same as "n/a".
uint32_t speed_code(const std::string& v) {
  if (v == "n/a") return 0;
  unsigned long n = strtoul(v.c_str(), nullptr, 10);
  switch (n) {
    case 10: return 1;
    case 100: return 2;
    case 1000: return 3;
    case 10000: return 5;
    default: return 0;
  }
}

uint32_t duplex_code(const std::string& v) {
  if (strcasecmp(v.c_str(), "half") == 0) return 1;
  if (strcasecmp(v.c_str(), "full") == 0) return 2;
  return 0;
}

// The extra %c catches trailing text: with anything after the sixth byte sscanf returns 7 and the
// address is refused. A group above FF is refused too, possibly after earlier bytes of out were
// written, so callers parse into a local array and copy it only on success.
bool parse_mac(const std::string& v, uint8_t out[6]) {
  unsigned b[6];
  char tail;
  if (sscanf(v.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) !=
      6)
    return false;
  for (int i = 0; i < 6; ++i) {
    if (b[i] > 0xFF) return false;
    out[i] = static_cast<uint8_t>(b[i]);
  }
  return true;
}

}  // namespace

// Returns 1 when the text file was read, the driver is loaded and ETHTOOL_GSET succeeded. A 0 does
// not mean that nothing was written: values taken from the file stay in *d and in the adapter
// record when a later step ends the call.
int GetDrvInfo(ADAPTER_INFO* r, NICINFO_DRV_INFO* d, uint32_t /*size*/) {
  if (strcmp(r->driver_name, "tsx2130") != 0 || !d) return 0;
  char path[300];
  snprintf(path, sizeof path, "/proc/net/nicinfo/%s.info", r->service_name);
  std::string content;
  int rc = platform::current().read_file(path, content);
  if (rc != 0) {
    LogMsg(kLogError, "GetDrvInfo() fopen() %s failed! %d", path, rc);
    return 0;
  }
  uint32_t forced = 0;
  for (const std::string& whole : host::SplitLines(content)) {
    std::string line = whole.substr(0, 1039);
    // A line is a key, a tab and a value, and text after a second tab is ignored: "PCI_Bus", tab,
    // "0x03", tab, "x" gives the value "0x03". Lines without a tab or with an empty key or value
    // are skipped. Keys are compared without regard to case, and unknown ones have no effect.
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string key = line.substr(0, tab);
    std::string rest = line.substr(tab + 1);
    std::string value = rest.substr(0, rest.find('\t'));
    if (key.empty() || value.empty()) continue;
    const char* k = key.c_str();
    // Base 0 accepts both "0x1f" and "31", and reads a leading 0 as octal. It is computed for text
    // values as well, where the result is simply not used.
    unsigned long num = strtoul(value.c_str(), nullptr, 0);
    if (!strcasecmp(k, "PCI_Vendor")) d->vendor_id = static_cast<uint16_t>(num);
    else if (!strcasecmp(k, "PCI_Device_ID")) d->device_id = static_cast<uint16_t>(num);
    else if (!strcasecmp(k, "PCI_Subsystem_Vendor")) d->subsystem_vendor_id = static_cast<uint16_t>(num);
    else if (!strcasecmp(k, "PCI_Subsystem_ID")) d->subsystem_id = static_cast<uint16_t>(num);
    else if (!strcasecmp(k, "PCI_Bus")) d->bus = static_cast<uint16_t>(num);
    else if (!strcasecmp(k, "PCI_Slot")) d->slot = static_cast<uint8_t>(num);
    else if (!strcasecmp(k, "PCI_Function")) d->function = static_cast<uint8_t>(num);
    else if (!strcasecmp(k, "Memory")) d->memory = static_cast<uint32_t>(num);
    else if (!strcasecmp(k, "IRQ")) d->irq = static_cast<uint8_t>(num);
    else if (!strcasecmp(k, "PCI_Bus_Speed")) {
      // "64-bit PCIX 133MHz" gives width 2, kind 2 and clock 0x87. The clock word is looked at
      // only for kinds 1 and 2, and one that is not in the table leaves bus_clock unchanged.
      std::vector<std::string> w = host::SplitFields(value, " ");
      if (w.size() >= 1) d->bus_width = w[0] == "32-bit" ? 1 : w[0] == "64-bit" ? 2 : 0;
      if (w.size() >= 2) d->bus_kind = w[1] == "PCI" ? 1 : w[1] == "PCIX" ? 2 : 0;
      if (d->bus_kind == 1 || d->bus_kind == 2) {
        d->reserved = 0;
        if (w.size() >= 3) {
          static const struct { const char* t; uint8_t c; } kClock[] = {
              {"33MHz", 0x80}, {"50MHz", 0x82}, {"66MHz", 0x84}, {"100MHz", 0x86}, {"133MHz", 0x87}};
          for (const auto& c : kClock)
            if (w[2] == c.t) d->bus_clock = c.c;
        }
      }
    } else if (!strcasecmp(k, "Driver_Version")) {
      CopyText(r->adapter.driver_version, value.c_str());
      unsigned a = 0, b = 0, c = 0;
      // All three numbers must be present, otherwise the numeric fields keep their earlier values
      // even though the version text has been replaced.
      if (sscanf(r->adapter.driver_version, "%u.%u.%u", &a, &b, &c) == 3) {
        r->drv_ver_major = a;
        r->drv_ver_minor = b;
        r->drv_ver_build = c;
        d->drv_major = static_cast<uint16_t>(a);
        d->drv_minor = static_cast<uint16_t>(b);
      }
    } else if (!strcasecmp(k, "Current_HWaddr")) {
      uint8_t mac[6];
      if (parse_mac(value, mac)) memcpy(d->current_mac, mac, 6);
    } else if (!strcasecmp(k, "Permanent_HWaddr")) {
      uint8_t mac[6];
      if (parse_mac(value, mac)) memcpy(d->permanent_mac, mac, 6);
    } else if (!strcasecmp(k, "Link")) {
      d->link = value == "up" ? 4 : 5;
    } else if (!strcasecmp(k, "Auto_Negotiate")) {
      // The forced flag outlives this line because Speed_Advertisement consults it. The order of
      // lines in the file therefore matters: an advertisement is kept only if an Auto_Negotiate
      // line with a value other than "on" came before it.
      if (value == "on") {
        forced = 0;
        d->advertisement = 0;
      } else {
        forced = 1;
      }
      d->forced = forced;
    } else if (!strcasecmp(k, "Speed_Advertisement")) {
      static const struct { const char* t; uint32_t c; } kAdv[] = {
          {"10half", 3}, {"10full", 4}, {"100half", 5}, {"100full", 6}, {"1000half", 7}, {"1000full", 8}};
      // Each match overwrites the previous one, so the last known word wins: "10half 100full" ends
      // as 6.
      for (const std::string& w : host::SplitFields(value, " "))
        for (const auto& a : kAdv)
          if (w == a.t) d->advertisement = a.c;
      if (forced == 0) d->advertisement = 0;
    } else if (!strcasecmp(k, "Speed")) {
      d->speed = speed_code(value);
    } else if (!strcasecmp(k, "Duplex")) {
      d->duplex = duplex_code(value);
    } else if (!strcasecmp(k, "State")) {
      // Besides the state code this decides driver_loaded, which controls whether the ethtool
      // queries after the loop run. A suspended interface counts as loaded, and an unlisted value
      // changes neither field.
      if (value == "up") {
        d->state = 0;
        r->adapter.driver_loaded = 1;
      } else if (value == "suspended") {
        d->state = 5;
        r->adapter.driver_loaded = 1;
      } else if (value == "down") {
        d->state = 0;
        r->adapter.driver_loaded = 0;
      }
    }
  }
  // The adapter record's function number takes precedence over a PCI_Function line read from the
  // file.
  d->function = static_cast<uint8_t>(r->function);
  d->media = static_cast<uint32_t>(r->media_type);
  if (r->adapter.driver_loaded == 0) return 0;

  struct ethtool_cmd ecmd;
  memset(&ecmd, 0, sizeof ecmd);
  ecmd.cmd = ETHTOOL_GSET;
  bool retried = false;
  rc = EthtoolRequest(r, &ecmd, &retried);
  if (rc != 0) {
    if (!retried) LogMsg(kLogError, "GetDrvInfo() ioctl() %s ETHTOOL_GSET failed! %s ", r->service_name, strerror(rc));
    return 0;
  }
  // The older query supplies a first answer, and the link query replaces it when it succeeds. If
  // that second query fails, the first answer stands, and the function still returns 1.
  r->media_type = media_from_port(ecmd.port, false);
  OV_ETHTOOL_LINK_INFO link = {};
  if (GetEthtoolLinkInfo(r, &link) == 0) r->media_type = media_from_port(link.port, true);
  return 1;
}

// Fills in an iSCSI or FCoE child from its parent adapter and from system command output. A
// nic_type other than OVMAPI_NIC_ISCSI_CHILD is treated as FCoE. The parent may be null: its name
// is then empty and the child's PCI identifiers are left alone. The result is 1 even when no
// version could be found.
int GetDevInfoFromEnum(ADAPTER_INFO* child) {
  ADAPTER_INFO* parent = child->parent;
  bool iscsi = child->adapter.nic_type == OVMAPI_NIC_ISCSI_CHILD;
  const char* kind = iscsi ? "iSCSI" : "FCoE";
  const char* driver = iscsi ? "velki" : "velkfc";
  const char* marker = iscsi ? "iSCSI Driver velki" : "FCoE Driver velkfc";
  const char* parent_name = parent ? parent->service_name : "";
  CopyText(child->adapter.product_name, driver);
  CopyText(child->driver_name, driver);
  LogMsg(kLogWarning, "product_name of Child device is: %s\n", child->adapter.product_name);
  LogMsg(kLogWarning, "driver_name of Child device is: %s\n", child->driver_name);
  LogMsg(kLogWarning, "service_name of L2 device is %s\n", parent_name);
  char text[512];
  snprintf(text, sizeof text, "%s over %s", kind, parent_name);
  CopyText(child->adapter.description, text);
  CopyText(child->adapter.title, text);
  LogMsg(kLogWarning, "Description of Child device is: %s\n", child->adapter.description);
  LogMsg(kLogWarning, "Title of Child device is: %s\n", child->adapter.title);
  CopyText(child->manufacturer, kOrvaneManufacturer);
  LogMsg(kLogWarning, "Manufacturer of Child device is: %s\n", child->manufacturer);
  if (parent) {
    child->vendor_id = parent->vendor_id;
    child->device_id = parent->device_id;
    child->subsystem_id = parent->subsystem_id;
    child->subsystem_vendor_id = parent->subsystem_vendor_id;
    child->revision_id = parent->revision_id;
  }

  std::string version;
  std::string out;
  // The kernel log's last line naming the driver.
  if (ExecCmdOutput({"dmesg"}, out) == 0) {
    std::string last;
    for (const std::string& line : host::SplitLines(out))
      if (line.find(marker) != std::string::npos) last = line.substr(0, 255);
    std::string key = std::string(driver) + " ";
    size_t at = last.find(key);
    if (!last.empty() && at != std::string::npos) {
      LogMsg(kLogInfo, "GetDevInfoFromEnum(): resultBuf = %s", last.c_str());
      std::string rest = last.substr(at + key.size());
      if (!rest.empty() && rest[0] == 'v') rest.erase(0, 1);
      version = rest.substr(0, rest.find(' '));
    }
  }
  // Reached when dmesg failed, no line named the driver, or the line held no version, for example
  // because the boot messages have been pushed out of the kernel log. The module's own information
  // is asked next, and "0.0.0" is used if that gives no version line either.
  if (version.empty()) {
    std::string lines;
    if (ExecCmdOutput({"modinfo", driver}, out) != 0 ||
        (lines = host::GrepLines(out, "version", false)).empty()) {
      LogMsg(kLogError, "GetDevInfoFromEnum(): failed to get driver version");
      version = "0.0.0";
    } else {
      std::string rest = lines.size() > 8 ? lines.substr(8) : std::string();
      size_t start = rest.find_first_not_of(" \t");
      rest = start == std::string::npos ? std::string() : rest.substr(start);
      version = rest.substr(0, rest.find_first_of(" \r\n"));
    }
  }
  LogMsg(kLogInfo, "GetDevInfoFromEnum(): verStr = %s", version.c_str());
  CopyText(child->adapter.driver_version, version.c_str());
  unsigned a = 0, b = 0, c = 0;
  if (sscanf(child->adapter.driver_version, "%u.%u.%u", &a, &b, &c) == 3) {
    child->drv_ver_major = a;
    child->drv_ver_minor = b;
    child->drv_ver_build = c;
  }
  return 1;
}

// Stores the permanent address as 12 hex digits without separators; the colons appear only in the
// log message. Returns 0 or OVMAPI_E_REQUEST_FAILED, and the catch-all turns any exception into
// that same code, so none reaches the caller.
uint32_t EthtoolGetPermAddr(ADAPTER_INFO* r) {
  try {
    constexpr uint32_t kRoom = 20;
    // The request is a header followed directly by the address bytes, so the block needs space for
    // both. The size field tells the driver how many bytes it may write, and it must not exceed
    // the room that really follows the header.
    alignas(8) uint8_t block[sizeof(struct ethtool_perm_addr) + kRoom] = {};
    struct ethtool_perm_addr hdr;
    hdr.cmd = ETHTOOL_GPERMADDR;
    hdr.size = kRoom;
    memcpy(block, &hdr, sizeof hdr);
    bool retried = false;
    int rc = EthtoolRequest(r, block, &retried);
    if (rc != 0) {
      LogMsg(kLogInfo, "EthtoolGetPermAddr: errno = %d\n", rc);
      LogMsg(kLogError, "EthtoolGetPermAddr() ioctl() %s ETHTOOL_GPERMADDR failed! %d ",
             r->service_name, rc);
      return OVMAPI_E_REQUEST_FAILED;
    }
    // The driver changes the header inside the block, so it has to be copied back before size is
    // tested. Fewer than 6 bytes would not make a full address, and more than 20 could not have
    // fitted. For accepted sizes above 6, only the first six bytes are used.
    memcpy(&hdr, block, sizeof hdr);
    // The driver says how many address bytes it wrote.
    if (hdr.size < 6 || hdr.size > kRoom) {
      LogMsg(kLogError, "EthtoolGetPermAddr() %s answered %u address bytes", r->service_name,
             hdr.size);
      return OVMAPI_E_REQUEST_FAILED;
    }
    const uint8_t* a = block + sizeof hdr;
    snprintf(r->adapter.permanent_mac_addr, sizeof r->adapter.permanent_mac_addr,
             "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", a[0], a[1], a[2], a[3], a[4], a[5]);
    LogMsg(kLogWarning,
           "EthtoolGetPermAddr(): permanent_mac_addr = %2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X\n", a[0],
           a[1], a[2], a[3], a[4], a[5]);
    return 0;
  } catch (...) {
    return OVMAPI_E_REQUEST_FAILED;
  }
}
