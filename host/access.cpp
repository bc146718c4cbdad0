/*
 * Carries register reads and writes to an adapter by trying one road after another until one
 * works. The KQ functions choose by driver: an ethtool-capable driver goes to ReadTsxReg or
 * WriteTsxReg, another one to a private ioctl sent by DoNicIOCTL. ReadTsxReg tries the mapped BAR
 * 0 page, the debugfs node (velkx), the configuration-space window and last the ethtool EEPROM
 * request; WriteTsxReg takes the same order without the configuration-space step. What is learned
 * about the velkx driver stays in two process-wide variables, so the first probe also settles the
 * road for later adapters.
 */
#include "host/access.h"

#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/net_interfaces.h"
#include "host/mgmt_common.h"
#include "host/pci_caps.h"
#include "host/pci_config.h"
#include "platform/platform.h"

// Both start at 0, not yet probed. Nothing in this code sets them back to 0, so once a probe has
// stored 1 or 2 the answer stands.
uint32_t w7_new_driver = 0;
uint32_t w7_debugfs_flag = 0;

namespace {

bool driver_is(const ADAPTER_INFO* r, const char* name) { return strcmp(r->driver_name, name) == 0; }

// fmt must take exactly four integers, in the order domain, bus, device, function. The callers
// differ in %x or %d for the function, which gives the same text for the PCI range 0 to 7.
std::string pci_text(const ADAPTER_INFO* r, const char* fmt) {
  char buf[128];
  snprintf(buf, sizeof buf, fmt, r->domain, r->bus, r->device, r->function);
  return buf;
}

std::string debugfs_node(const ADAPTER_INFO* r) {
  return pci_text(r, "/sys/kernel/debug/velkx/%04x:%02x:%02x.%x/tests");
}

// The interface query answers whether the device can be reached; a device
// that is not, and not in D0, must not be touched through its BAR.
bool reachable_or_d0(ADAPTER_INFO* r) {
  // Starts at 0, so a query that fails without setting it leaves the decision to the power state.
  uint32_t up = 0;
  GetIfconfigInfo(r->service_name, &up);
  // The configuration space is read just for an interface that is not up, because || stops at the
  // first true side.
  return up || IsDeviceInD0State(r);
}

uint64_t bar0_base(const ADAPTER_INFO* r) {
  // A nonzero pci_base_addr wins; the fallback carries just the low 32 bits of the base.
  return r->pci_base_addr ? r->pci_base_addr : static_cast<uint64_t>(r->mem_base_low);
}

uint64_t page_size() {
  long p = sysconf(_SC_PAGESIZE);
  // sysconf answers -1 on failure, hence the 4096 fallback. Callers use page - 1 as a mask, which
  // needs a power of two.
  return p > 0 ? static_cast<uint64_t>(p) : 4096u;
}

// Errors of the window that mean the memory device could not be opened at all.
bool open_failed(int err) {
  // The result selects log texts only; the remaining roads are tried whichever way the window
  // failed.
  return err == ENOENT || err == EACCES || err == EPERM || err == ENODEV || err == ENXIO;
}

// One private request of the old driver interface: command, address and
// value in the request's data area; the driver answers in place.
bool private_request(ADAPTER_INFO* r, uint32_t cmd, uint32_t address, uint32_t* value) {
  // Layout of the request: name at 0 to 15, command at 16, a zero word at 20, address at 24, value
  // at 28 to 31. The assertion below pins the 40-byte size these offsets were laid out for.
  uint8_t ifr[sizeof(struct ifreq)] = {};
  static_assert(sizeof(struct ifreq) == 40, "interface request");
  CopyText(reinterpret_cast<char*>(ifr), IFNAMSIZ, r->service_name);
  uint32_t zero = 0;
  memcpy(ifr + 16, &cmd, 4);
  memcpy(ifr + 20, &zero, 4);
  memcpy(ifr + 24, &address, 4);
  if (value) memcpy(ifr + 28, value, 4);
  int err = 0;
  // The driver writes its answer over the value at 28, so the same buffer is read back, and only
  // after success. On failure the caller's value stays as it was.
  if (DoNicIOCTL(r, kPrivateDriverRequest, ifr, &err) != 0) return false;
  if (value) memcpy(value, ifr + 28, 4);
  return true;
}

}  // namespace

void PrefixedIfName(const char* name, char out[16]) {
  // Room for "p", a full 15-character name and the terminator before the copy cuts it to the
  // 16-byte field. A null name gives just "p".
  char buf[IFNAMSIZ + 2];
  snprintf(buf, sizeof buf, "p%s", name ? name : "");
  CopyText(out, IFNAMSIZ, buf);
}

bool CanLyntDoEthtool(const ADAPTER_INFO* r) {
  if (!driver_is(r, "lynt")) return false;
  // lynt qualifies from 3.37 on: 3.36 is refused, 3.37 and 4.0 pass.
  return r->drv_ver_major > 3 || (r->drv_ver_major == 3 && r->drv_ver_minor >= 37);
}

bool IsNicSupported(const ADAPTER_INFO* r) {
  return driver_is(r, "flumen") || driver_is(r, "ardoe") || driver_is(r, "velkx") ||
         driver_is(r, "velk");
}

bool IsDiagNicSupported(const ADAPTER_INFO* r) {
  if (IsNicSupported(r)) return true;
  return r->adapter.nic_type == OVMAPI_NIC_2130 &&
         (driver_is(r, "lynt") || driver_is(r, "tsx2130"));
}

bool CanDoEthtool(const ADAPTER_INFO* r) {
  // This answer picks the road in the KQ functions. It covers the four drivers of IsNicSupported
  // and, in addition, lynt from 3.37 on.
  return CanLyntDoEthtool(r) || driver_is(r, "velk") || driver_is(r, "velkx") ||
         driver_is(r, "flumen") || driver_is(r, "ardoe");
}

bool CanGetEthtoolLink(const ADAPTER_INFO* r) {
  if (!driver_is(r, "lynt")) return true;
  // Compared as text, so exactly "0.97" is refused and no other lynt version.
  return strcmp(r->adapter.driver_version, "0.97") != 0;
}

bool IsDriverSupportingLpBk(const ADAPTER_INFO* r) {
  if (!driver_is(r, "tsx2130")) return false;
  // True for versions after 7.4.11, compared field by field: 7.4.11 fails, 7.4.12, 7.5.0 and 8.0.0
  // pass, 6.9.9 fails.
  if (r->drv_ver_major != 7) return r->drv_ver_major > 7;
  if (r->drv_ver_minor != 4) return r->drv_ver_minor > 4;
  return r->drv_ver_build > 11;
}

// Finds the power-management capability in the configuration space and tests its power state.
// False also stands for "could not tell": another family, an unreadable or short file, or no such
// capability.
bool IsDeviceInD0State(const ADAPTER_INFO* r) {
  uint32_t family = r->adapter.nic_type;
  if (family != OVMAPI_NIC_2130 && family != OVMAPI_NIC_3410 && family != OVMAPI_NIC_46020)
    return false;
  uint8_t cfg[256];
  size_t got = 0;
  std::string path = pci_text(r, "/sys/bus/pci/devices/%04x:%02x:%02x.%d/config");
  // All 256 bytes are required because the capability list may lie anywhere in them. Linux hands
  // an unprivileged reader just the first 64, which ends here as false.
  if (platform::current().read_at(path, 0, cfg, sizeof cfg, got) != 0 || got != sizeof cfg)
    return false;
  // A list that loops back on itself ends after as many steps as there
  // can be capabilities.
  bool d0 = false;
  WalkPciCapabilities(cfg, sizeof cfg, 8, 64, [&](uint32_t at) {
    // Capability id 1 is PCI power management. False lets the walk go on to the next capability,
    // true ends it.
    if (cfg[at] != 1) return false;
    // The control and status word sits 4 bytes into the capability, low byte first, with the power
    // state in its two lowest bits. Bytes 08 00 give state 0, which is D0; bytes 03 00 give state
    // 3, which is not.
    uint16_t pmcsr = static_cast<uint16_t>(cfg[at + 4] | (cfg[at + 5] << 8));
    d0 = (pmcsr & 3) == 0;
    return true;
  });
  return d0;
}

// buffer must have room for 1024 bytes. A shorter read still answers 0, since the count read is
// not reported.
int ov_read_pci_config_space(const ADAPTER_INFO* r, uint8_t* buffer) {
  if (!buffer) return 1;
  std::string path = std::string("/sys/class/net/") + r->service_name + "/device/config";
  size_t got = 0;
  return platform::current().read_at(path, 0, buffer, 1024, got) != 0 ? 1 : 0;
}

// Sends the request under the given name and, if the interface answers EOPNOTSUPP, once more under
// the prefixed one: eth0, then peth0. data must start with a 16-byte name field, which holds the
// prefixed name after a retry. error may be null; otherwise it gets 0 or the errno of the last
// attempt.
uint32_t DoNicIOCTL(ADAPTER_INFO* r, unsigned long request, void* data, int* error) {
  int dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  char* name = static_cast<char*>(data);
  // A copy is needed because the retry overwrites the name inside data.
  char first[IFNAMSIZ];
  CopyText(first, IFNAMSIZ, name);
  int rc = platform::current().net_request(first, request, data);
  if (rc == EOPNOTSUPP) {
    char pname[IFNAMSIZ];
    PrefixedIfName(first, pname);
    // The kernel finds the interface by the name inside the request, so the new name must be in
    // data before the second call.
    memcpy(name, pname, IFNAMSIZ);
    rc = platform::current().net_request(pname, request, data);
  }
  if (rc != 0) {
    *error = rc;
    // Taken from data again, so the log shows the name that was tried last.
    char shown[IFNAMSIZ];
    CopyText(shown, IFNAMSIZ, name);
    LogMsg(kLogError, "DoNicIOCTL() %s ioctl() 0x%08X failed! %s", shown,
           static_cast<unsigned>(request), strerror(rc));
    return OVMAPI_E_REQUEST_FAILED;
  }
  (void)r;
  return 0;
}

bool KQRegRd(ADAPTER_INFO* r, uint32_t offset, uint32_t* value) {
  // A null value is turned down inside ReadTsxReg on this road and by the test below on the other.
  // Both leave *value untouched on failure.
  if (CanDoEthtool(r)) return ReadTsxReg(r, offset, value);
  uint32_t v = 0;
  if (!value || !private_request(r, kPrivRegRead, offset, &v)) return false;
  *value = v;
  return true;
}

bool KQRegWr(ADAPTER_INFO* r, uint32_t offset, uint32_t value) {
  if (CanDoEthtool(r)) return WriteTsxReg(r, offset, value);
  return private_request(r, kPrivRegWrite, offset, &value);
}

bool KQMemRd(ADAPTER_INFO* r, uint32_t address, uint32_t* value) {
  // For ethtool-capable drivers memory and registers share one accessor and one address range; the
  // private road alone tells them apart, by command.
  if (CanDoEthtool(r)) return ReadTsxReg(r, address, value);
  uint32_t v = 0;
  if (!value || !private_request(r, kPrivMemRead, address, &v)) return false;
  *value = v;
  return true;
}

bool KQMemWr(ADAPTER_INFO* r, uint32_t address, uint32_t value) {
  if (CanDoEthtool(r)) return WriteTsxReg(r, address, value);
  return private_request(r, kPrivMemWrite, address, &value);
}

// The offset is used as a register offset, so this reads the same place as KQRegRd.
bool KQPciCfgRd(ADAPTER_INFO* r, uint32_t offset, uint32_t* value) { return KQRegRd(r, offset, value); }

bool EthtoolRegRd(ADAPTER_INFO* r, uint32_t offset, uint32_t* value) {
  // Unlike the KQ functions, this and the three calls below refuse a driver that is not
  // ethtool-capable and do not fall back to the private request.
  return CanDoEthtool(r) && ReadTsxReg(r, offset, value);
}
bool EthtoolMemRd(ADAPTER_INFO* r, uint32_t offset, uint32_t* value) {
  return CanDoEthtool(r) && ReadTsxReg(r, offset, value);
}
bool EthtoolRegWr(ADAPTER_INFO* r, uint32_t offset, uint32_t value) {
  return CanDoEthtool(r) && WriteTsxReg(r, offset, value);
}
bool EthtoolMemWr(ADAPTER_INFO* r, uint32_t offset, uint32_t value) {
  return CanDoEthtool(r) && WriteTsxReg(r, offset, value);
}

// Tries the mapped page, then the debugfs node for velkx, then the ethtool request, and stops at
// the first success. An adapter that is neither up nor in D0 is refused before any of them.
bool WriteTsxReg(ADAPTER_INFO* r, uint32_t reg, uint32_t value) {
  LogMsg(kLogError, "WriteTsxReg() %s reg_id=0x%x (%lu)\n", r->service_name, reg,
         static_cast<unsigned long>(reg));
  if (!reachable_or_d0(r)) {
    LogMsg(kLogError, "WriteTsxReg(): device is DOWN, can NOT access register through BAR.\n");
    return false;
  }
  uint64_t page = page_size();
  uint64_t base = bar0_base(r);
  // Splits the register into a page start and an offset within it, because physical memory is
  // mapped by whole pages. With 4096-byte pages, register 0x2454 gives shift 0x454, and the page
  // at base + 0x2000 is mapped.
  uint64_t shift = reg & (page - 1);
  int err = 0;
  auto win = platform::current().map_physical(base + (reg - shift), page, true, err);
  if (win && r->pci_base_addr)
    LogMsg(kLogError, "In 64bit system, WriteTsxReg: base_addr is set to %p\n",
           reinterpret_cast<void*>(static_cast<uintptr_t>(base)));
  // A mapping that exists but refuses the write falls through to the other roads, just as a failed
  // mapping does.
  if (win && win->write32(shift, value)) {
    LogMsg(kLogError, "mmap_base = 0x%x, base_shift = 0x%x, reg_id = 0x%x\n",
           static_cast<unsigned>(base + (reg - shift)), static_cast<unsigned>(shift), reg);
    return true;
  }
  bool velkx = driver_is(r, "velkx");
  bool no_device = !win && open_failed(err);
  if (velkx) {
    LogMsg(kLogError, no_device ? "WriteTsxReg:open()/dev/mem failed using velkx debugfs node"
                                : "W7 write mmap() MAP_FAILED trying debugfs interface\n");
    if (w7_reg_write_dbgfs(r, reg, value) == 0) return true;
  }
  if (!no_device) LogMsg(kLogError, "mmap() return MAP_FAILED\n");
  // Last road, taken when the driver is known or now found to understand register-access requests.
  // An older driver would take the same request as an EEPROM write.
  if (check_new_ethtool_interface(r)) {
    uint8_t data[4];
    memcpy(data, &value, 4);
    if (os_if_send_reg_ethtool_cmd(r->service_name, kVelkxRegAccessMagic, reg, data, false) == 0)
      return true;
    LogMsg(kLogError, "velkx os_if_send_reg_ethtool_cmd (WRITE) failed going for legacy mode\n");
  }
  return false;
}

// *value is written on success only. The attempts work on the local v or data first, so a failed
// road leaves nothing behind for the caller.
bool ReadTsxReg(ADAPTER_INFO* r, uint32_t reg, uint32_t* value) {
  if (!value) return false;
  if (!reachable_or_d0(r)) {
    LogMsg(kLogError, "ReadTsxReg(): device is DOWN, can NOT access register through BAR.\n");
    return false;
  }
  uint64_t page = page_size();
  uint64_t base = bar0_base(r);
  uint64_t shift = reg & (page - 1);
  int err = 0;
  // Reads need no write access to the window.
  auto win = platform::current().map_physical(base + (reg - shift), page, false, err);
  if (win && r->pci_base_addr)
    LogMsg(kLogError, "In 64bit system, ReadTsxReg: base_addr is set to %p\n",
           reinterpret_cast<void*>(static_cast<uintptr_t>(base)));
  uint32_t v = 0;
  // A failed read through an open window goes on to the other roads, like a window that could not
  // be mapped.
  if (win && win->read32(shift, v)) {
    LogMsg(kLogError, "ReadTsxReg() %s reg_id=0x%x, uData=%x\n", r->service_name, reg, v);
    *value = v;
    return true;
  }
  bool no_device = !win && open_failed(err);
  if (driver_is(r, "velkx")) {
    LogMsg(kLogError, no_device ? "ovmapi->open /dev/mem failed trying debugfs interface\n"
                                : "mmap() return MAP_FAILED trying debugfs interface\n");
    uint32_t rc = w7_reg_read_dbgfs(r, reg, &v);
    if (rc == 0) {
      *value = v;
      return true;
    }
    LogMsg(kLogError, "w7_reg_read_dbgfs failed uRet %d org_reg_id 0x%X\n", static_cast<int>(rc),
           reg);
  }
  LogMsg(kLogError, no_device ? "open /dev/mem failed, trying through PCI space\n"
                              : "mmap() return MAP_FAILED trying through PCI space\n");
  // This road is tried for all drivers that get here, not just velkx. Writes have no such step.
  if (reg_w7iread(r, reg, &v) == 0) {
    *value = v;
    return true;
  }
  if (check_new_ethtool_interface(r)) {
    uint8_t data[4] = {};
    if (os_if_send_reg_ethtool_cmd(r->service_name, kVelkxRegAccessMagic, reg, data, true) == 0) {
      memcpy(value, data, 4);
      return true;
    }
  }
  LogMsg(kLogError, "velkx os_if_send_reg_ethtool_cmd (READ)failed going for legacy mode\n");
  return false;
}

// Probes once by reading register 0 through the EEPROM request and remembers the outcome. A driver
// other than velkx is turned down without storing anything, so a later velkx adapter can still be
// probed.
bool check_new_ethtool_interface(ADAPTER_INFO* r) {
  if (w7_new_driver == 1) return true;
  if (w7_new_driver == 2) return false;
  if (!driver_is(r, "velkx")) return false;
  uint8_t data[4] = {};
  // A failed probe also stores 2, so the request is not tried again in this process.
  if (os_if_send_reg_ethtool_cmd(r->service_name, kVelkxRegAccessMagic, 0, data, true) != 0) {
    w7_new_driver = 2;
    return false;
  }
  // An older driver ignores the selector and answers the first NVRAM word.
  uint32_t nvm_order = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                       static_cast<uint32_t>(data[2]) << 8 | data[3];
  // The bytes are joined first byte highest: 66 99 55 AA becomes 0x669955AA. That is the NVRAM
  // signature, so the driver read the EEPROM and not register 0.
  if (nvm_order == kNvmBootstrapMagic) {
    w7_new_driver = 2;
    LogMsg(kLogError, "check_new_ethtool_interface() older driver\n");
    return false;
  }
  w7_new_driver = 1;
  LogMsg(kLogError, "check_new_ethtool_interface() new driver\n");
  return true;
}

// Sends a 4-byte EEPROM request whose magic marks it as a register access. buffer must hold 4
// bytes: they are the source of a write, and the target of a read once it has succeeded.
uint32_t os_if_send_reg_ethtool_cmd(const char* ifname, uint32_t magic, uint32_t offset,
                                    uint8_t* buffer, bool read) {
  if (!ifname || !buffer) return OVMAPI_INVALID_PARAMETER;
  // The EEPROM request header and its 4 data bytes.
  alignas(8) uint8_t req[sizeof(struct ethtool_eeprom) + 4] = {};
  struct ethtool_eeprom hdr = {};
  hdr.cmd = read ? ETHTOOL_GEEPROM : ETHTOOL_SEEPROM;
  hdr.magic = magic;
  // The request carries a word index, not a byte offset: register 0x2454 goes out as 0x915. The
  // two lowest bits of the offset are lost.
  hdr.offset = offset / 4;
  hdr.len = 4;
  memcpy(req, &hdr, sizeof hdr);
  // The data follows the header directly, where ETHTOOL_SEEPROM expects it and ETHTOOL_GEEPROM
  // puts its answer.
  if (!read) memcpy(req + sizeof hdr, buffer, 4);
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  CopyText(ifr.ifr_name, IFNAMSIZ, ifname);
  ifr.ifr_data = reinterpret_cast<char*>(req);
  // Goes straight to net_request, so the retry under a prefixed name that DoNicIOCTL makes does
  // not happen here.
  if (platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr) != 0) {
    LogMsg(kLogError, "os_if_send_reg_ethtool_cmd():: ethtool ioctl failed\n");
    return OVMAPI_E_REQUEST_FAILED;
  }
  if (read) memcpy(buffer, req + sizeof hdr, 4);
  return 0;
}

uint32_t velkx_reg_dbgfs_support(ADAPTER_INFO* r) {
  // Answers 0 for another driver without setting the flag, so 0 alone does not prove that a node
  // exists. debugfs_ready tests the driver first for that reason.
  if (!driver_is(r, "velkx")) return 0;
  std::string node = debugfs_node(r);
  platform::FileInfo info;
  if (platform::current().stat(node, info, true) == 0 && !info.is_dir) {
    w7_debugfs_flag = 1;
    LogMsg(kLogError, "w7_debugfs_flag is %d\n", static_cast<int>(w7_debugfs_flag));
    return 0;
  }
  LogMsg(kLogError, "velkx_reg_dbgfs_support: open() tests node failed [%s]\n", node.c_str());
  w7_debugfs_flag = 2;
  return OVMAPI_E_REQUEST_FAILED;
}

namespace {

// The debugfs node's state for one access: 0 to go on, else the status.
uint32_t debugfs_ready(ADAPTER_INFO* r) {
  if (!driver_is(r, "velkx")) return OVMAPI_E_DEBUGFS_UNAVAILABLE;
  if (w7_debugfs_flag == 0) {
    // A failed first probe returns its own status. Later calls find the flag at 2 and return
    // OVMAPI_E_DEBUGFS_UNAVAILABLE without looking again.
    uint32_t rc = velkx_reg_dbgfs_support(r);
    if (rc != 0) {
      w7_debugfs_flag = 2;
      return rc;
    }
  }
  if (w7_debugfs_flag == 2) return OVMAPI_E_DEBUGFS_UNAVAILABLE;
  return 0;
}

}  // namespace

uint32_t w7_reg_write_dbgfs(ADAPTER_INFO* r, uint32_t reg, uint32_t value) {
  uint32_t rc = debugfs_ready(r);
  if (rc) return rc;
  std::string node = debugfs_node(r);
  char cmd[64];
  // Register 0x2454 and value 1 give "reg_write 0x2454 0x1" and a newline. The longest command has
  // 32 characters, well within the buffer.
  snprintf(cmd, sizeof cmd, "reg_write 0x%X 0x%X\n", reg, value);
  LogMsg(kLogError, "debugfs device [%s]\n", node.c_str());
  LogMsg(kLogError, "[%s] Command is [%s]\n", node.c_str(), cmd);
  if (platform::current().write_at(node, 0, cmd, strlen(cmd)) != 0) {
    LogMsg(kLogError, "w7_reg_write_dbgfs()open() debugFS tests node failed\n[%s]\n", node.c_str());
    return OVMAPI_E_REQUEST_FAILED;
  }
  return 0;
}

// Writes a read command to the node, waits 10 microseconds and reads the answer from the same
// node. The write must come first, since it names the register being answered.
uint32_t w7_reg_read_dbgfs(ADAPTER_INFO* r, uint32_t reg, uint32_t* value) {
  if (!value) return OVMAPI_INVALID_PARAMETER;
  uint32_t rc = debugfs_ready(r);
  if (rc) return rc;
  std::string node = debugfs_node(r);
  char cmd[64];
  snprintf(cmd, sizeof cmd, "reg_read 0x%X \n", reg);
  LogMsg(kLogError, "debugfs device [%s]\n", node.c_str());
  LogMsg(kLogError, "[%s] Command is [%s]\n", node.c_str(), cmd);
  if (platform::current().write_at(node, 0, cmd, strlen(cmd)) != 0) {
    LogMsg(kLogError, "w7_reg_read_dbgfs()open() debugFS tests node failed\n[%s]\n", node.c_str());
    return OVMAPI_E_REQUEST_FAILED;
  }
  platform::current().sleep_us(10);
  char answer[64] = {};
  size_t got = 0;
  // One byte is held back for the terminator set below.
  if (platform::current().read_at(node, 0, answer, sizeof answer - 1, got) != 0) {
    LogMsg(kLogError, "w7_reg_read_dbgfs() pread() debugFS tests node failed[%s]\n", node.c_str());
    return OVMAPI_E_REQUEST_FAILED;
  }
  answer[got] = '\0';
  // The driver answers the register as a decimal number; a register may use
  // all 32 bits, and an answer that is no number is no value.
  const char* p = answer;
  while (*p == ' ' || *p == '\t') ++p;
  // Requiring a digit also keeps out signs: strtoull would accept "-1" and wrap it to a huge
  // value.
  if (*p < '0' || *p > '9') {
    LogMsg(kLogError, "w7_reg_read_dbgfs() answer is not a number [%s]\n", answer);
    return OVMAPI_E_REQUEST_FAILED;
  }
  // strtoull reports overflow through errno but does not clear it on success, so an old error
  // would otherwise be taken for a new one.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(p, &end, 10);
  // 4294967295 is accepted and 4294967296 refused. Text after the digits, such as a newline, is
  // ignored.
  if (errno != 0 || v > 0xFFFFFFFFull) {
    LogMsg(kLogError, "w7_reg_read_dbgfs() answer is not a 32-bit value [%s]\n", answer);
    return OVMAPI_E_REQUEST_FAILED;
  }
  *value = static_cast<uint32_t>(v);
  return 0;
}

// Reads through a window in configuration space: the register number goes to 0x78, then its value
// is read at 0x80. The order matters, as the second access depends on the address left by the
// first. The descriptor is closed on each path after a successful open.
uint32_t reg_w7iread(ADAPTER_INFO* r, uint32_t reg, uint32_t* value) {
  if (!value) return OVMAPI_INVALID_PARAMETER;
  int fd = open_device(r->domain, r->bus, r->device, r->function, 2);
  if (fd < 0) {
    LogMsg(kLogError, "reg_w7iread() open_device() failed");
    return OVMAPI_E_OPEN_FAILED;
  }
  uint32_t rc = ov_write_pci_config(fd, 0x78, reg);
  if (rc != 0) {
    LogMsg(kLogError, "reg_w7iread() write_pci_config() failed 0x%X", rc);
    close_device(fd);
    return rc;
  }
  uint32_t v = 0;
  rc = ov_read_pci_config(fd, 0x80, &v);
  if (rc != 0) {
    LogMsg(kLogError, "reg_w7iread() read_pci_config() failed 0x%X", rc);
    close_device(fd);
    return rc;
  }
  *value = v;
  close_device(fd);
  return 0;
}
