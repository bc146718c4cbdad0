/*
 * Reads facts about one adapter from PCI configuration space, the driver's ioctls, /proc and the
 * distribution's network scripts, and stores them in the adapter record or the caller's details
 * record. Failures come back as a zero, an error code or an untouched field, and most entry points
 * swallow exceptions so that none reaches their callers. The bus and interrupt readers share the
 * little-endian reader and bounds helpers below, and the speed tables share one set of codes.
 * Several functions fill the same details record, so a later call can overwrite what an earlier
 * one stored.
 */
#include "mgmtapi/adapter_facts.h"

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "family2130/family2130.h"
#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "host/host_text.h"
#include "host/net_addresses.h"
#include "host/net_interfaces.h"
#include "host/pci_devices.h"
#include "host/access.h"
#include "host/mgmt_common.h"
#include "host/pci_caps.h"
#include "platform/platform.h"

namespace {

// The two first chips of family 3410 (copper and fibre) sit on a parallel bus.
constexpr uint32_t k3410CopperDevice = 0x3410;
constexpr uint32_t k3410FibreDevice = 0x3411;

// A capability list that loops ends after as many steps as a 256-byte
// configuration space can hold capabilities.
constexpr int kMaxCapabilitySteps = 48;

// Standard PCI capability IDs, compared with the low byte of the first dword of each capability in
// the list.
constexpr uint8_t kCapPowerManagement = 0x01;
constexpr uint8_t kCapVpd = 0x03;
constexpr uint8_t kCapMsi = 0x05;
constexpr uint8_t kCapVendor = 0x09;
constexpr uint8_t kCapPciExpress = 0x10;
constexpr uint8_t kCapMsix = 0x11;

// GetTslyInfo reads the nicinfo file only for a record whose driver name matches this text
// exactly, including case.
constexpr const char* kLegacyDriver = "tsx2130";

// Builds the value byte by byte because configuration space is little-endian; this works on either
// host byte order and at an unaligned offset. Bytes 05 00 81 00 give 0x00810005. There is no
// bounds check here, so callers must first make sure that off + 4 lies within the bytes read.
uint32_t cfg32(const PCI_DEV_INFO* dev, uint32_t off) {
  const uint8_t* p = dev->dev_config + off;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Configuration bytes that were read, within the entry's buffer.
uint32_t cfg_len(const PCI_DEV_INFO* dev) {
  return dev->dev_config_len < sizeof dev->dev_config
             ? dev->dev_config_len
             : static_cast<uint32_t>(sizeof dev->dev_config);
}

// A capability word at ptr lies wholly inside what was read.
bool cap_fits(const PCI_DEV_INFO* dev, uint32_t ptr, uint32_t bytes) {
  // The sum is made in 64 bits so that a large ptr cannot wrap round and appear to fit. With 256
  // bytes read, a dword at 0xFC ends exactly at 256 and fits, while one at 0x100 does not.
  return static_cast<uint64_t>(ptr) + bytes <= cfg_len(dev);
}

bool legacy_driver(const ADAPTER_INFO* r) { return strcmp(r->driver_name, kLegacyDriver) == 0; }

std::string nicinfo_path(const ADAPTER_INFO* r) {
  return std::string("/proc/net/nicinfo/") + r->service_name + ".info";
}

uint32_t chip_id(ADAPTER_INFO* r) { return MapChipRev(r); }

// Takes bits per second and matches exact values, so a rate between two entries gives 0. The codes
// must stay in step with LineSpeedCode, which takes Mbit/s, and LineSpeedKbps, which turns a code
// back into a rate: 10000000000 gives 5, and 5 gives 10000000 kbit/s. Code 4 is in none of the
// three tables.
uint32_t max_speed_code(uint64_t bits) {
  switch (bits) {
    case 10000000ull:
      return 1;
    case 100000000ull:
      return 2;
    case 1000000000ull:
      return 3;
    case 10000000000ull:
      return 5;
    case 20000000000ull:
      return 6;
    case 25000000000ull:
      return 7;
    case 40000000000ull:
      return 8;
    case 50000000000ull:
      return 9;
    case 100000000000ull:
      return 10;
    default:
      return 0;
  }
}

// Decodes the low five bits of the driver's clock word for FillTSLYAdapterInfo. An unlisted code
// gives 0 here, whereas the similar switch in Get2130PciBusInfo gives 1, so the two cannot simply
// be merged.
uint32_t clock_speed(uint32_t code) {
  switch (code) {
    case 0:
      return 1;
    case 2:
      return 5;
    case 4:
      return 2;
    case 6:
      return 4;
    case 7:
      return 3;
    default:
      return 0;
  }
}

// Clears the whole request before copying the name, so a family or data pointer must be set after
// this call, and a request that is used again must be prepared again.
void name_into(ifreq& ifr, const char* name) {
  memset(&ifr, 0, sizeof ifr);
  CopyText(ifr.ifr_name, IFNAMSIZ, name);
}

}  // namespace

// kbit/s of a line speed code; 0 for a code without a speed.
uint32_t LineSpeedKbps(uint32_t code, bool with_25g) {
  switch (code) {
    case 1:
      return 10000;
    case 2:
      return 100000;
    case 3:
      return 1000000;
    case 5:
      return 10000000;
    case 6:
      return 20000000;
    case 7:
      // A caller that does not pass with_25g gets 0 for code 7, the same answer as for an unknown
      // code.
      return with_25g ? 25000000 : 0;
    case 8:
      return 40000000;
    case 9:
      return 50000000;
    case 10:
      return 100000000;
    default:
      return 0;
  }
}

// Hands each name and value to fn in file order, while the file text is held in memory. err must
// not be null, since it is written before anything else. Nothing is caught here, so an exception
// from fn or from an allocation goes on to the caller.
bool ReadNicInfoFile(const ADAPTER_INFO* r, size_t cap,
                     const std::function<void(const std::string&, const std::string&)>& fn,
                     int* err) {
  *err = 0;
  // The service name becomes part of a path, so it is checked before the path is built; a rejected
  // name reports EINVAL and no file is opened.
  if (!host::IsSafePathComponent(r->service_name)) {
    *err = EINVAL;
    return false;
  }
  std::string text;
  int rc = platform::current().read_file(nicinfo_path(r), text);
  if (rc != 0) {
    *err = rc;
    return false;
  }
  for (std::string line : host::SplitLines(text)) {
    // A cap of 1040 keeps 1039 characters, leaving room for a terminator as a C line buffer would;
    // 0 means no limit. The cut comes before the search for the tab, so a line whose first tab
    // lies beyond the cut is skipped.
    if (cap > 0 && line.size() > cap - 1) line.resize(cap - 1);
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // The line "VLAN", tab, "on" arrives as "VLAN" and "on". Further tabs stay in the value.
    fn(line.substr(0, tab), line.substr(tab + 1));
  }
  return true;
}

uint32_t LineSpeedCode(uint32_t mbps) {
  switch (mbps) {
    case 10:
      return 1;
    case 100:
      return 2;
    case 1000:
      return 3;
    case 10000:
      return 5;
    case 20000:
      return 6;
    case 25000:
      return 7;
    case 40000:
      return 8;
    case 50000:
      return 9;
    case 100000:
      return 10;
    default:
      return 0;
  }
}

// Kinds 1, 2, 5 and 6 share code 4. Code 9 is also what ov_get_media_type stores for a
// direct-attach port, and -1 means unknown in both functions.
int32_t MediaTypeOf483xx(uint32_t kind) {
  switch (kind) {
    case 4:
      return 1;
    case 1:
    case 2:
    case 5:
    case 6:
      return 4;
    case 3:
      return 9;
    case 240:
      return 10;
    default:
      return -1;
  }
}

// Two families are answered from the type alone and 3410 from its vendor and device IDs; the
// remaining types need a walk through the capability list. Missing configuration data and an
// exception both read as not PCI Express.
int IsPCIE(ADAPTER_INFO* r) {
  try {
    uint32_t family = r->adapter.nic_type;
    if (family == OVMAPI_NIC_46020 || family == OVMAPI_NIC_483XX) return 1;
    if (family == OVMAPI_NIC_3410)
      return r->vendor_id == kEarlierVendorId &&
                     (r->device_id == k3410CopperDevice || r->device_id == k3410FibreDevice)
                 ? 0
                 : 1;
    const PCI_DEV_INFO* dev = GetPciCfgInfo(r);
    // The list head is the byte at 0x34, so at least 0x35 bytes must have been read before it can
    // be fetched.
    if (!dev || cfg_len(dev) <= 0x34) return 0;
    uint32_t ptr = dev->dev_config[0x34];
    LogMsg(kLogInfo, "IsPCIE: uVal of 0x%x = 0x%x\r\n", 0x34u, ptr);
    bool found = false;
    WalkPciCapabilities(dev->dev_config, cfg_len(dev), 4, kMaxCapabilitySteps, [&](uint32_t at) {
      uint32_t word = cfg32(dev, at);
      LogMsg(kLogInfo, "IsPCIE: uVal of 0x%x = 0x%x\r\n", at, word);
      // found is overwritten at each capability, so the walk has to stop at the first match, which
      // returning it does; otherwise a later capability would reset it to false.
      found = (word & 0xFF) == kCapPciExpress;
      return found;
    });
    return found ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

uint32_t Get2130PciBusInfo(ADAPTER_INFO* r, OV_TSLY_ADAPTER_INFO_EX* info) {
  try {
    const PCI_DEV_INFO* dev = GetPciCfgInfo(r);
    // Registers 0x70 and 0x74 are read without further checks, which this demand for the full 256
    // bytes makes possible. The 0 returned here is also the success value, so a caller cannot tell
    // from it whether the fields were filled.
    if (!dev || dev->dev_config_len != 256 || !info) return 0;
    LogMsg(kLogError, "Get2130PciBusInfo: uOffset of pcicfg_misc_status = 0x%x\r\n", 0x70u);
    uint32_t misc = cfg32(dev, 0x70);
    LogMsg(kLogInfo, "Get2130PciBusInfo: uVal of pcicfg_misc_status = 0x%x\r\n", misc);
    info->bus_width = (misc & 0x10) ? 1 : 2;
    // Bit 0x04 selects bus kind 1, whose speed comes from bit 0x08 of the same register, and the
    // clock register is then not read. A misc value of 0x0C gives width 2, kind 1 and speed 2.
    if (misc & 0x04) {
      info->bus_kind = 1;
      info->bus_speed = (misc & 0x08) ? 2 : 1;
      return 0;
    }
    info->bus_kind = 2;
    LogMsg(kLogError, "Get2130PciBusInfo: uOffset of pcicfg_pci_clock_control_bits = 0x%x\r\n",
           0x74u);
    uint32_t clock = cfg32(dev, 0x74);
    LogMsg(kLogInfo, "Get2130PciBusInfo: uVal of pcicfg_pci_clock_control_bits = 0x%x\r\n", clock);
    // Only the low five bits choose the speed: a clock word of 0x26 leaves 6 and gives speed 4.
    // Code 0 and unlisted codes both end as 1.
    switch (clock & 0x1F) {
      case 2:
        info->bus_speed = 5;
        break;
      case 4:
        info->bus_speed = 2;
        break;
      case 6:
        info->bus_speed = 4;
        break;
      case 7:
        info->bus_speed = 3;
        break;
      default:
        info->bus_speed = 1;
        break;
    }
    return 0;
  } catch (...) {
    return 0;
  }
}

void FillTSLYAdapterInfo(ADAPTER_INFO* r, OV_TSLY_ADAPTER_INFO_EX* info,
                         const NICINFO_DRV_INFO* d) {
  try {
    if (!info || !d) return;
    // Clears from bus up to, but not including, supported_flag. The fields before bus, and
    // supported_flag with what follows it, keep the caller's values, so both offsets matter if the
    // structure changes.
    memset(
        reinterpret_cast<uint8_t*>(info) + offsetof(OV_TSLY_ADAPTER_INFO_EX, bus), 0,
        offsetof(OV_TSLY_ADAPTER_INFO_EX, supported_flag) - offsetof(OV_TSLY_ADAPTER_INFO_EX, bus));
    info->bus = d->bus;
    info->device = d->slot;
    info->function = d->function;
    info->vendor_id = d->vendor_id;
    info->device_id = d->device_id;
    info->subsystem_vendor_id = d->subsystem_vendor_id;
    info->subsystem_id = d->subsystem_id;
    info->mem_base_low = d->memory;
    info->mem_base_high = 0;  // the driver file has no high word
    info->bus_kind = d->bus_kind;
    LogMsg(kLogInfo, "FillTSLYAdapterInfo() pKQInfo->Mode 0x%08lX, pKQInfo->ClockEx 0x%08lX",
           static_cast<unsigned long>(d->bus_kind), static_cast<unsigned long>(d->bus_clock));
    // The clock word is decoded only for bus kind 2 with bit 0x80 set. For example, 0x86 has the
    // bit set and 6 in its low five bits, so the speed is 4. In other cases the byte stored by the
    // driver is used as it stands.
    if (d->bus_kind == 2 && (d->bus_clock & 0x80))
      info->bus_speed = clock_speed(d->bus_clock & 0x1F);
    else
      info->bus_speed = d->reserved;  // the bus speed byte
    info->bus_width = d->bus_width;
    info->phy_id = r->phy_id;
    info->phy_addr = r->phy_addr;
    info->irq = d->irq;
    info->chip_id = chip_id(r);
    memcpy(info->permanent_mac, d->permanent_mac, 6);
    info->drv_word_48 = 0;  // never set by the driver file
    info->media_type = static_cast<int32_t>(d->media);
    info->line_speed = d->speed;
    info->duplex_mode = d->duplex;
    info->link_status = d->link;
    memcpy(info->current_mac, d->current_mac, 6);
    info->drv_ver_major = d->drv_major;
    info->drv_ver_minor = d->drv_minor;
    info->power_state = d->state;
  } catch (...) {
  }
}

int GetTslyInfo(ADAPTER_INFO* r, OV_TSLY_ADAPTER_INFO_EX* info) {
  try {
    if (!legacy_driver(r) || !info) return 0;
    // Versions up to 3 are refused before the file is touched. Version 4 gets its fields filled,
    // while a higher version still has the file read and returns 1 with no field changed.
    if (info->version <= 3) {
      LogMsg(kLogError, "GetTslyInfo() version %d not supported", static_cast<int>(info->version));
      return 0;
    }
    const bool apply = info->version == 4;
    int err = 0;
    bool read = ReadNicInfoFile(
        r, 1040,
        [&](const std::string& name, const std::string& value) {
          if (!apply) return;
          // The value matches "on" in either case and anything else counts as off, but the names
          // below must match exactly. A name that does not occur in the file leaves its field as
          // it was.
          uint32_t on = strcasecmp(value.c_str(), "on") == 0 ? 1 : 0;
          if (name == "VLAN")
            info->vlan_enabled = on;
          else if (name == "Wake_On_LAN")
            info->wol_enabled = on;
        },
        &err);
    if (!read) {
      LogMsg(kLogError, "GetTslyInfo() fopen() %s failed! %d", nicinfo_path(r).c_str(), err);
      return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

void GetInfoExFromEthtool(ADAPTER_INFO* r, OV_TSLY_ADAPTER_INFO_EX* info) {
  try {
    if (!info) return;
    struct ethtool_wolinfo wol;
    memset(&wol, 0, sizeof wol);
    wol.cmd = ETHTOOL_GWOL;
    int rc = EthtoolRequest(r, &wol, nullptr);
    if (rc != 0) {
      LogMsg(kLogError, "GetInfoExFromEthtool() ioctl() %s ETHTOOL_GWOLfailed! %s ",
             r->service_name, strerror(rc));
      // Returning here keeps the earlier wol_enabled, so a driver that refuses the query does not
      // turn a known setting into 0.
      return;
    }
    // Wake-on-LAN counts as enabled only if the device supports some mode and at least one of the
    // seven low mode bits is set. Support of 0x20 with options 0x20 gives 1; the same support with
    // options 0 gives 0.
    info->wol_enabled = (wol.supported != 0 && (wol.wolopts & 0x7F) != 0) ? 1 : 0;
  } catch (...) {
  }
}

void UpdateTslyInfoEx(ADAPTER_INFO* r, OV_TSLY_ADAPTER_INFO_EX* info) {
  try {
    if (!info) return;
    // Cleared because the record is not the source of this fact. GetTslyInfo can set it
    // afterwards; if it ran first, its answer would be lost here.
    info->vlan_enabled = 0;
    info->bus = r->bus;
    info->device = r->device;
    info->function = r->function;
    info->vendor_id = r->vendor_id;
    info->device_id = r->device_id;
    info->subsystem_vendor_id = r->subsystem_vendor_id;
    info->subsystem_id = r->subsystem_id;
    info->mem_base_low = r->mem_base_low;
    info->mem_base_high = r->mem_base_high;
    info->phy_id = r->phy_id;
    info->phy_addr = r->phy_addr;
    info->irq = r->irq;
    info->chip_id = chip_id(r);
    // Six MAC bytes and the terminator after them, then the same eight bytes
    // as the current address.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(info);
    uint8_t* perm = bytes + offsetof(OV_TSLY_ADAPTER_INFO_EX, permanent_mac);
    uint8_t mac[7] = {};
    int n = HexStrToNum(r->adapter.permanent_mac_addr, mac, sizeof mac);
    // A negative result leaves the permanent address untouched, and the copy to current_mac
    // further down then repeats whatever was already there.
    if (n >= 0) memcpy(perm, mac, static_cast<size_t>(n) + 1);
    info->media_type = r->media_type;
    info->line_speed = r->line_speed;
    info->duplex_mode = r->duplex_mode;
    info->link_status = r->link_status;
    memcpy(bytes + offsetof(OV_TSLY_ADAPTER_INFO_EX, current_mac), perm, 8);
    // power_state is written only when the driver is loaded; otherwise the caller's value stays.
    if (r->adapter.driver_loaded) info->power_state = 0;
    info->drv_ver_major = r->drv_ver_major;
    info->drv_ver_minor = r->drv_ver_minor;
    info->drv_ver_build = r->drv_ver_build;
    info->supported_flag = r->supported_flag;
    info->req_speed_duplex = r->req_speed_duplex;
    // The sense is inverted: a record autoneg of 0 becomes autoneg_off 1, and every other value
    // becomes 0.
    info->autoneg_off = r->autoneg == 0 ? 1 : 0;
    info->max_speed_code = max_speed_code(r->max_speed);
    // A line speed code without a rate leaves link_speed_kbps as it was instead of writing 0.
    if (uint32_t kbps = LineSpeedKbps(r->line_speed, true)) info->link_speed_kbps = kbps;
  } catch (...) {
  }
}

int readProcInterruptsFile(char** out) {
  try {
    if (!out) return 0;
    *out = nullptr;
    std::string text;
    int rc = platform::current().read_file("/proc/interrupts", text);
    if (rc != 0) {
      LogMsg(kLogError, "GetMsiInfo: failed to open /proc/interrupts, errno = %d, errmsg = %s", rc,
             strerror(rc));
      return 0;
    }
    // The text in a buffer of 1024 bytes grown by 512 until it holds the
    // whole file and its terminator.
    size_t size = 1024;
    // The extra byte is for the terminator. A text of 1024 bytes needs 1025 and so gets 1536, and
    // one of 3000 bytes gets 3072.
    while (size < text.size() + 1) {
      LogMsg(kLogInfo, "bufSize = %d, readCnt = %d\n", static_cast<int>(size),
             static_cast<int>(size));
      size += 512;
    }
    LogMsg(kLogInfo, "bufSize = %d, readCnt = %d\n", static_cast<int>(size),
           static_cast<int>(text.size() % 512));
    // Allocated with malloc because the caller releases the buffer with free, as GetMsiInfo does.
    // *out is set only after the text and its terminator are in place, so a failed allocation
    // leaves it null.
    char* buf = static_cast<char*>(malloc(size));
    if (!buf) {
      LogMsg(kLogError, "GetMsiInfo: failed to allocate buffer");
      return 0;
    }
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    *out = buf;
    return 1;
  } catch (...) {
    return 0;
  }
}

uint32_t GetMsiInfo(ADAPTER_INFO* r, OV_MSI_INFO* info) {
  try {
    if (!info) return OVMAPI_INVALID_PARAMETER;
    memset(info, 0, sizeof *info);
    const PCI_DEV_INFO* dev = GetPciCfgInfo(r);
    // Demanding 0x40 bytes covers the dword at 0x3C, which holds the interrupt line and pin, and
    // the list head at 0x34.
    if (!dev || cfg_len(dev) < 0x40) return OVMAPI_E_REG_READ_FAILED;
    // The pin is a first value that enabled MSI or MSI-X replaces with 1 or 2. Since a pin can
    // also be 1, mode_or_pin has to be read together with enabled.
    info->mode_or_pin = dev->dev_config[0x3D];
    info->line = dev->dev_config[0x3C];
    info->enabled = 0;
    LogMsg(kLogInfo, "GetMsiInfo: uVal of 0x%x = 0x%x\r\n", 0x3Cu, cfg32(dev, 0x3C));
    uint32_t ptr = dev->dev_config[0x34];
    LogMsg(kLogInfo, "GetMsiInfo: uVal of 0x%x = 0x%x\r\n", 0x34u, ptr);
    // Without the full 256 bytes the list is not walked; the call still succeeds, with only the
    // line and pin filled in.
    if (dev->dev_config_len != 256 || ptr >= 256) return 0;

    const uint32_t family = r->adapter.nic_type;
    const bool counts =
        family == OVMAPI_NIC_2130 || family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020;
    uint32_t status = 0;
    uint32_t past = 0;
    const CapWalkEnd end = WalkPciCapabilities(
        dev->dev_config, cfg_len(dev), 4, kMaxCapabilitySteps,
        [&](uint32_t at) {
          uint32_t word = cfg32(dev, at);
          LogMsg(kLogInfo, "GetMsiInfo: uVal of 0x%x = 0x%x\r\n", at, word);
          switch (word & 0xFF) {
            case kCapMsi:
              // The upper half of the word is the MSI control register: bit 16 enables it, bits 17
              // to 19 hold the supported message count and bits 20 to 22 the granted one, both as
              // powers of two. The word 0x00150005 is enabled, with 4 messages capable and 2
              // enabled.
              if ((word & 0x10000u) && counts) {
                info->enabled = 1;
                info->mode_or_pin = 1;
                info->msgs_enabled = 1u << ((word >> 20) & 7);
                info->msgs_capable = 1u << ((word >> 17) & 7);
                // The fields are read in the 64-bit layout: address at +4, upper address at +8 and
                // data in the low 16 bits at +12. One that does not fit keeps the zero from the
                // memset.
                if (family == OVMAPI_NIC_2130) {
                  // Each message field is read only where it lies inside the space.
                  if (cap_fits(dev, at + 4, 4)) {
                    info->msi_addr_low = cfg32(dev, at + 4);
                    LogMsg(kLogInfo, "GetMsiInfo: uVal1 of 0x%x = 0x%x\r\n", at + 4,
                           info->msi_addr_low);
                  }
                  if (cap_fits(dev, at + 8, 4)) {
                    info->msi_addr_high = cfg32(dev, at + 8);
                    LogMsg(kLogInfo, "GetMsiInfo: uVal1 of 0x%x = 0x%x\r\n", at + 8,
                           info->msi_addr_high);
                  }
                  if (cap_fits(dev, at + 12, 4)) {
                    uint32_t data = cfg32(dev, at + 12);
                    info->msi_data = static_cast<uint16_t>(data & 0xFFFF);
                    LogMsg(kLogInfo, "GetMsiInfo: uVal1 of 0x%x = 0x%x\r\n", at + 12, data);
                  } else {
                    LogMsg(kLogError,
                           "GetMsiInfo: MSI data of 0x%x lies past the configuration space\r\n", at);
                  }
                }
              }
              break;
            case kCapMsix:
              if ((word & 0x80000000u) && counts) {
                info->enabled = 1;
                info->mode_or_pin = 2;
                // Bits 16 to 26 hold the table size minus one, so a word of 0x80070011 stands for
                // 8 messages. Bit 31, tested above, is the enable bit.
                info->msgs_capable = ((word >> 16) & 0x7FF) + 1;
                char* text = nullptr;
                if (!readProcInterruptsFile(&text)) {
                  LogMsg(kLogError, "GetMsiInfo: failed to read /proc/interrupts");
                  status = OVMAPI_E_REG_READ_FAILED;
                  // Ends the walk and makes the call return the error, but enabled, mode_or_pin
                  // and msgs_capable keep the values just stored.
                  return true;
                }
                uint32_t n = 0;
                for (const std::string& line : host::SplitLines(text)) {
                  // The capability does not tell how many vectors are in use, so the count comes
                  // from the interrupt lines that contain both the MSI-X label and the interface
                  // name.
                  if (line.find("PCI-MSI-X") == std::string::npos ||
                      line.find(r->service_name) == std::string::npos)
                    continue;
                  ++n;
                  LogMsg(kLogInfo, "GetMsiInfo: pStr = %s, NumOfEnabledMsgs = %d", line.c_str(),
                         static_cast<int>(n));
                }
                free(text);
                info->msgs_enabled = n;
              }
              break;
            case kCapPowerManagement:
              LogMsg(kLogInfo, "GetMsiInfo: Power Management Capability\r\n");
              break;
            case kCapVpd:
              LogMsg(kLogInfo, "GetMsiInfo: VPD Capability\r\n");
              break;
            case kCapVendor:
              LogMsg(kLogInfo, "GetMsiInfo: Vendor Specific Capability\r\n");
              break;
            default:
              break;
          }
          return false;
        },
        &past);
    // Such an end is only logged. Facts from capabilities visited before it are kept and the
    // status does not change.
    if (end == CapWalkEnd::kPastSpace)
      LogMsg(kLogError, "GetMsiInfo: capability at 0x%x runs past the configuration space\r\n",
             past);
    return status;
  } catch (...) {
    return OVMAPI_E_REG_READ_FAILED;
  }
}

int GetPhyAddr(ADAPTER_INFO* r) {
  if (!CanDoEthtool(r)) return 0;
  uint32_t up = 0;
  GetIfconfigInfo(r->service_name, &up);
  // The PHY is asked for when the interface is up or, failing that, when the device is in power
  // state D0; a device that is neither is given up before any ioctl.
  if (!up && !IsDeviceInD0State(r)) {
    LogMsg(kLogError, "GetPhyAddr(): device is DOWN, can NOT access register through BAR.\n");
    return 0;
  }
  ifreq ifr;
  name_into(ifr, r->service_name);
  int rc = platform::current().net_request(ifr.ifr_name, SIOCGMIIPHY, &ifr);
  // Only EOPNOTSUPP leads to a second try, under the name built by PrefixedIfName. The request is
  // prepared again because it carries the name, and rc then holds the result of the second call,
  // which the check below judges.
  if (rc == EOPNOTSUPP) {
    char pname[IFNAMSIZ];
    PrefixedIfName(r->service_name, pname);
    name_into(ifr, pname);
    rc = platform::current().net_request(ifr.ifr_name, SIOCGMIIPHY, &ifr);
    LogMsg(kLogError, "GetPhyAddr() %s with SIOCGMIIPHY IOCTL!! - %s, err = %d", pname,
           strerror(EOPNOTSUPP), rc);
  }
  if (rc != 0) {
    LogMsg(kLogError, "GetPhyAddr() %s ioctl() SIOCGMIIPHY failed! %s", r->service_name,
           strerror(rc));
    return 0;
  }
  mii_ioctl_data mii;
  // The MII data lies inside the request's union, so it is copied out rather than read through a
  // cast pointer. Its phy_id is the PHY's address on the management bus, and the record changes
  // only on success.
  memcpy(&mii, &ifr.ifr_ifru, sizeof mii);
  r->phy_addr = mii.phy_id;
  return 1;
}

int IsNICEnabled(ADAPTER_INFO* r) {
  try {
    switch (r->adapter.nic_type) {
      case OVMAPI_NIC_2130:
      case OVMAPI_NIC_3410:
      case OVMAPI_NIC_46020: {
        // Starts at 0, so if GetIfconfigInfo leaves it untouched the interface counts as not
        // enabled.
        uint32_t up = 0;
        GetIfconfigInfo(r->service_name, &up);
        return up ? 1 : 0;
      }
      case OVMAPI_NIC_ISCSI_CHILD:
        return IscsiDevBound(r) ? 1 : 0;
      case OVMAPI_NIC_FCOE_CHILD:
        return FcoeDeviceOnLine(r) ? 1 : 0;
      default:
        return 0;
    }
  } catch (...) {
    return 0;
  }
}

// Goes on after a failed step so that the record gets as much as can be read. The result drops to
// 0 only for the gateway and the two IPv6 lookups: an interface without an IPv4 address or mask
// keeps its earlier text and can still return 1.
int ReadTcpipInfoNET(ADAPTER_INFO* r) {
  try {
    int result = 1;
    if (IsUsingDHCP(r->service_name, r->adapter.ip_addr)) {
      r->adapter.dhcp_enabled = 1;
      LogMsg(kLogInfo, "ReadTcpipInfoNET: IsUsingDHCP return 1\r\n");
    } else {
      r->adapter.dhcp_enabled = 0;
      LogMsg(kLogInfo, "ReadTcpipInfoNET: IsUsingDHCP return 0\r\n");
    }

    char text[INET_ADDRSTRLEN];
    ifreq ifr;
    name_into(ifr, r->service_name);
    ifr.ifr_addr.sa_family = AF_INET;
    if (Ioctl(-1, SIOCGIFADDR, &ifr, "ReadTcpipInfoNET") == 0 &&
        ifr.ifr_addr.sa_family == AF_INET) {
      sockaddr_in sin;
      memcpy(&sin, &ifr.ifr_addr, sizeof sin);
      if (inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text)) CopyText(r->adapter.ip_addr, text);
    }
    LogMsg(kLogInfo, "ReadTcpipInfoNET: ip_addr = %s\r\n", r->adapter.ip_addr);
    // The address reply has overwritten the union in ifr, so the request is built anew before the
    // mask is asked for.
    name_into(ifr, r->service_name);
    ifr.ifr_addr.sa_family = AF_INET;
    if (Ioctl(-1, SIOCGIFNETMASK, &ifr, "ReadTcpipInfoNET") == 0) {
      sockaddr_in sin;
      memcpy(&sin, &ifr.ifr_netmask, sizeof sin);
      if (inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text))
        CopyText(r->adapter.subnet_mask, text);
    }
    LogMsg(kLogInfo, "ReadTcpipInfoNET: subnet_mask = %s\r\n", r->adapter.subnet_mask);

    int rc = GetGatewayAddr(r->service_name, r->adapter.gateway);
    if (rc < 0) {
      LogMsg(kLogInfo, "GetGatewayAddr(%s) ret=%d\n", r->service_name, rc);
      result = 0;
    }
    LogMsg(kLogInfo, "ReadTcpipInfoNET: default_gateway = %s\r\n", r->adapter.gateway);

    IPV6_ADDR_INFO best;
    memcpy(&best, r->ipv6_addr, sizeof best);
    rc = GetBestIPv6Addr(r->service_name, &best);
    // The local copy goes back to the record before rc is looked at, so whatever the lookup put
    // into it is kept even on failure. The same holds for the gateway below.
    memcpy(r->ipv6_addr, &best, sizeof best);
    if (rc < 0) {
      LogMsg(kLogInfo, "ReadTcpipInfoNET: GetBestIPv6Addr(%s) iRet = %d\n", r->service_name, rc);
      result = 0;
    }
    IPV6_GATEWAY_INFO gw;
    memcpy(&gw, r->ipv6_gateway, sizeof gw);
    // Takes the address chosen just above as input, so the best IPv6 address has to be looked up
    // first.
    rc = GetGatewayAddr6(r->service_name, &gw, &best);
    memcpy(r->ipv6_gateway, &gw, sizeof gw);
    if (rc < 0) {
      LogMsg(kLogInfo, "ReadTcpipInfoNET: GetGatewayAddr6(%s) iRet = %d\n", r->service_name, rc);
      result = 0;
    }
    return result;
  } catch (...) {
    return 0;
  }
}

int IsDHCP(ADAPTER_INFO* r) {
  try {
    if (!host::IsSafePathComponent(r->service_name)) return 0;
    const std::string redhat =
        std::string("/etc/sysconfig/network-scripts/ifcfg-") + r->service_name;
    const std::string suse = std::string("/etc/sysconfig/network/ifcfg-") + r->service_name;
    std::string text;
    // The Red Hat path is tried first and the SuSE path only if that read fails; a file that can
    // be read but has no BOOTPROTO line ends in 0 without a look at the other.
    int rc = platform::current().read_file(redhat, text);
    if (rc != 0) {
      LogMsg(kLogError, "IsDHCP() fopen() %s failed! %d", redhat.c_str(), rc);
      LogMsg(kLogError, "Could be SuSe. Try again.");
      rc = platform::current().read_file(suse, text);
      if (rc != 0) {
        LogMsg(kLogError, "IsDHCP() fopen() %s failed! %d", suse.c_str(), rc);
        return 0;
      }
    }
    for (std::string line : host::SplitLines(text)) {
      if (line.size() > 1039) line.resize(1039);
      size_t eq = line.find('=');
      std::string name = line.substr(0, eq);
      // The whole text before '=' must be the name, so "#BOOTPROTO" or a leading blank does not
      // match. The first matching line decides, even if a later one differs.
      if (strcasecmp(name.c_str(), "BOOTPROTO") != 0) continue;
      std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
      const char* v = value.c_str();
      // Only the bare word or the word in one pair of quotes counts, in any case: 'dhcp' gives 1,
      // while dhcp4 or a trailing blank gives 0. A line without '=' has an empty value and gives
      // 0.
      return strcasecmp(v, "\"DHCP\"") == 0 || strcasecmp(v, "DHCP") == 0 ||
                     strcasecmp(v, "'DHCP'") == 0
                 ? 1
                 : 0;
    }
    return 0;
  } catch (...) {
    return 0;
  }
}

uint32_t ov_get_media_type(ADAPTER_INFO* r) {
  try {
    struct ethtool_cmd ecmd;
    memset(&ecmd, 0, sizeof ecmd);
    ecmd.cmd = ETHTOOL_GSET;
    ifreq ifr;
    name_into(ifr, r->service_name);
    // Set after name_into, which would clear the pointer. The driver's answer goes into ecmd,
    // which must therefore outlive the request.
    ifr.ifr_data = reinterpret_cast<char*>(&ecmd);
    int rc = platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr);
    // EOPNOTSUPP is not treated as a failure. ecmd was zeroed, and port 0 is PORT_TP, so if the
    // call leaves it untouched the record gets media type 1. Other errors return before media_type
    // is changed.
    if (rc != 0 && rc != EOPNOTSUPP) {
      LogMsg(kLogError, "ov_get_media_type() ioctl() %s ETHTOOL_GSET failed! %s", r->service_name,
             strerror(rc));
      return OVMAPI_E_QUERY_FAILED;
    }
    switch (ecmd.port) {
      case PORT_TP:
        r->media_type = 1;
        break;
      case PORT_AUI:
        r->media_type = 3;
        break;
      case PORT_MII:
        r->media_type = 4;
        break;
      case PORT_FIBRE:
        r->media_type = 2;
        break;
      case PORT_DA:
        r->media_type = 9;
        break;
      default:
        r->media_type = -1;
        break;
    }
    return 0;
  } catch (...) {
    return OVMAPI_E_QUERY_FAILED;
  }
}
