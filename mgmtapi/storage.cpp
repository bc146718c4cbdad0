/*
 * Builds adapter records for 483XX PCI functions that carry a SCSI host, from sysfs text files,
 * raw PCI configuration space and a pci.ids file. Detect483xxStorageAdapters walks a driver's
 * folder and passes each host it finds to Fill483xxStorageAdapterData, which fills one
 * ADAPTER_INFO, appends it to tsmapi.phy_list and then takes a handle for it. The family, the
 * storage flag and service_name must be set before the link state is read, since they choose the
 * sysfs folder. Read results are not checked here: the buffers start zeroed, so a read that stores
 * nothing yields 0 or an empty text.
 */
#include "mgmtapi/storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "host/host_text.h"
#include "host/pci_devices.h"
#include "mgmtapi/discovery.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "platform/platform.h"

namespace {

// Base 16 lets strtoul accept the 0x prefix and stop at the newline, so "0x1a2b\n" gives 0x1A2B.
// Reading one byte less than the buffer holds keeps the final zero in place.
uint32_t hex_file(const std::string& folder, const char* name) {
  char buf[256] = {};
  ReadFileData(folder.c_str(), name, buf, sizeof buf - 1);
  return static_cast<uint32_t>(strtoul(buf, nullptr, 16));
}

// The first line of a module's version file (at most 40 bytes read).
void module_version(const char* driver, char* out, size_t cap) {
  char buf[41] = {};
  std::string folder = std::string("/sys/module/") + driver;
  ReadFileData(folder.c_str(), "version", buf, 40);
  char* nl = strchr(buf, '\n');
  if (nl) *nl = '\0';
  CopyText(out, cap, buf);
}

// PCI configuration space is little-endian. Joining single bytes gives the same value on a host of
// either byte order and needs no alignment of p.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool read_mac(const std::string& folder, const char* name, uint8_t* out) {
  char buf[256] = {};
  ReadFileData(folder.c_str(), name, buf, sizeof buf - 1);
  // Parsed into a local array first, so out is left as it was unless all six bytes were present.
  unsigned char b[6];
  if (sscanf(buf, "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", &b[0], &b[1], &b[2], &b[3], &b[4],
             &b[5]) != 6)
    return false;
  memcpy(out, b, 6);
  return true;
}

}  // namespace


void ConvertStrArrToHex(uint8_t* out, const char* text, size_t count) {
  if (!out) return;
  memset(out, 0, count);
  if (!text) return;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  // An odd last character is dropped, which also disposes of a trailing newline: "0x" with 16
  // digits and "\n" leaves 17 characters, so 8 pairs. With count 8, "0x2000abcd" gives 20 00 ab cd
  // and four zero bytes; digits beyond count are ignored.
  size_t pairs = strlen(text) / 2;
  if (pairs > count) pairs = count;
  for (size_t i = 0; i < pairs; ++i) {
    char two[3] = {text[2 * i], text[2 * i + 1], '\0'};
    out[i] = static_cast<uint8_t>(strtoul(two, nullptr, 16));
  }
}

namespace {

// The product name of one ids file: the device line (a tab and the four
// digits) within the vendor's block (from the vendor line to the next line
// that is not indented, a comment or empty).
bool lookup_ids(const std::string& path, uint32_t vendor, uint32_t device, std::string& name) {
  std::string content;
  if (platform::current().read_file(path, content) != 0) return false;
  // The keys rely on the layout of pci.ids: lower-case digits, two blanks before the name, no
  // indent for a vendor and one tab for a device. Subsystem lines start with two tabs, so they
  // cannot match dkey.
  char vkey[16], dkey[16];
  snprintf(vkey, sizeof vkey, "%04x  ", vendor & 0xFFFF);
  snprintf(dkey, sizeof dkey, "\t%04x  ", device & 0xFFFF);
  bool in_vendor = false;
  for (const std::string& line : host::SplitLines(content)) {
    if (!in_vendor) {
      if (line.compare(0, strlen(vkey), vkey) == 0) in_vendor = true;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') return false;  // the next vendor's block
    if (line.compare(0, strlen(dkey), dkey) == 0) {
      name = line.substr(strlen(dkey));
      return true;
    }
  }
  return false;
}

}  // namespace

// The second finder is called only when the first returns false. Once a file has been chosen, a
// device missing from it ends the search, and the other file is not tried.
void ReadDataFromPciIds(uint32_t vendor, uint32_t device, char* name, size_t capacity) {
  if (!name || vendor == 0 || device == 0) return;
  char path[512] = {};
  if (!FindTslyPciIdsFile(path) && !FindPciIdsFile(path)) return;
  std::string product;
  if (lookup_ids(path, vendor, device, product)) CopyText(name, capacity, product.c_str());
}

// Needs nic_type, a storage flag and service_name in the record. With neither flag set, the
// record's link fields stay untouched; if both are set, FCoE wins.
void Update483XXStorageLinkStateAndSpeed(ADAPTER_INFO* r) {
  if (r->adapter.nic_type != OVMAPI_NIC_483XX) return;
  std::string folder;
  if (r->flags & OVMAPI_FLAG_FCOE_STORAGE)
    folder = std::string("/sys/class/fc_host/") + r->service_name;
  else if (r->flags & OVMAPI_FLAG_ISCSI_STORAGE)
    folder = std::string("/sys/class/scsi_host/") + r->service_name;
  else
    return;
  char state[64] = {};
  ReadFileData(folder.c_str(), "port_state", state, sizeof state - 1);
  // Only the first six characters are compared, because sysfs text ends in a newline. Any other
  // text, an empty one included, gives 5.
  r->link_status = strncmp(state, "Online", 6) == 0 ? 4 : 5;
  char speed[64] = {};
  ReadFileData(folder.c_str(), "speed", speed, sizeof speed - 1);
  static const struct { const char* text; uint32_t code, mbps; } kSpeeds[] = {
      {"100 Gbit", 10, 100000}, {"10 Gbit", 5, 10000}, {"20 Gbit", 6, 20000},
      {"25 Gbit", 7, 25000},    {"40 Gbit", 8, 40000}, {"50 Gbit", 9, 50000}};
  // Cleared first, so a speed text that is not in the table reads as 0 instead of keeping an
  // earlier value.
  r->line_speed = 0;
  r->link_speed_kbps = 0;
  r->phy_link_speed_mbps = 0;
  // The prefix match cannot confuse "10 Gbit" with "100 Gbit", as they differ in the third
  // character. "25 Gbit" gives code 7, 25000 Mbps and 25000000 kbps; even the largest entry,
  // 100000000 kbps, fits 32 bits.
  for (const auto& s : kSpeeds) {
    if (strncmp(speed, s.text, strlen(s.text)) == 0) {
      r->line_speed = s.code;
      r->link_speed_kbps = s.mbps * 1000u;
      r->phy_link_speed_mbps = s.mbps;
      break;
    }
  }
}

// One call makes one record, and host_name must be a host of the PCI function at pci_address. When
// the allocation fails, nothing is added to the list.
void Fill483xxStorageAdapterData(const char* pci_address, const char* host_name, int is_iscsi) {
  ADAPTER_INFO* r = AllocateAdapter();
  if (!r) {
    LogMsg(kLogError, "FillAdapterData() memory allocation failed");
    return;
  }
  CopyText(r->service_name, sizeof r->service_name, host_name);
  const char* driver = is_iscsi ? "ardoi" : "ardof";
  std::string pci = std::string("/sys/bus/pci/drivers/") + driver + "/" + pci_address;
  r->vendor_id = hex_file(pci, "vendor");
  r->device_id = hex_file(pci, "device");
  r->subsystem_vendor_id = hex_file(pci, "subsystem_vendor");
  r->subsystem_id = hex_file(pci, "subsystem_device");
  CopyText(r->manufacturer, kOrvaneManufacturer);
  unsigned dom = 0, bus = 0, dev = 0;
  int fn = 0;
  // A blank in the format matches any run of white space, even none, so "0000:3b:00.1" parses as
  // domain 0, bus 59, device 0, function 1. The record is changed only when all four parts are
  // read.
  if (sscanf(pci_address, "%x : %x : %x . %d", &dom, &bus, &dev, &fn) == 4) {
    r->domain = dom;
    r->bus = bus;
    r->device = dev;
    r->function = static_cast<uint32_t>(fn);
  }
  r->duplex_mode = 2;

  // Linux gives an unprivileged reader just the first 64 bytes of config. The rest of the vector
  // then stays zero, so the link width and speed below come out as 0.
  std::vector<uint8_t> cfg(1024, 0);
  ReadFileData(pci.c_str(), "config", reinterpret_cast<char*>(cfg.data()), cfg.size());
  r->revision_id = cfg[8];
  // The upper half of this word carries the link state: bits 16 to 19 the speed, bits 20 to 25 the
  // width. For 0x00830000 the width is 8, stored as code 6, and the speed is 3, stored as 80. A
  // width outside the table stays 0.
  uint32_t link = le32(&cfg[0xBC]);
  uint32_t width = (link >> 20) & 0x3F;
  uint32_t speed = (link >> 16) & 0xF;
  static const uint32_t kWidths[][2] = {{1, 3}, {2, 4}, {4, 5}, {8, 6}, {16, 8}, {32, 9}};
  r->pcie_link_width = 0;
  for (const auto& w : kWidths)
    if (w[0] == width) r->pcie_link_width = w[1];
  r->pcie_link_speed = speed == 1 ? 25 : speed == 2 ? 50 : speed == 3 ? 80 : 0;
  r->irq = cfg[60];
  r->mem_base_low = le32(&cfg[16]) & ~0xFu;
  r->mem_base_high = le32(&cfg[20]) & ~0xFu;
  r->mem_base_low2 = le32(&cfg[24]) & ~0xFu;
  r->mem_base_high2 = le32(&cfg[28]) & ~0xFu;

  r->adapter.nic_type = OVMAPI_NIC_483XX;
  char product[256] = {};
  // A name that is not found leaves product empty, and the texts below then begin with a blank.
  ReadDataFromPciIds(r->vendor_id, r->device_id, product, sizeof product);
  const char* kind = is_iscsi ? "iSCSI" : "FCoE";
  char text[512];
  // The revision goes into the title alone; the description leaves it out.
  if (r->revision_id != 0)
    snprintf(text, sizeof text, "%s %s Adapter (Revision %x)", product, kind, r->revision_id);
  else
    snprintf(text, sizeof text, "%s %s Adapter", product, kind);
  CopyText(r->adapter.title, text);
  snprintf(text, sizeof text, "%s %s Adapter", product, kind);
  CopyText(r->adapter.description, text);
  CopyText(r->driver_name, driver);
  CopyText(r->adapter.product_name, driver);
  module_version(driver, r->adapter.driver_version, sizeof r->adapter.driver_version);
  if (is_iscsi) {
    r->flags |= OVMAPI_FLAG_ISCSI_STORAGE;
    // The six address bytes go in at offset 2, so the first two bytes of the field are not written
    // here.
    read_mac(std::string("/sys/class/iscsi_host/") + host_name, "hwaddress", r->iscsi_mac_addr + 2);
  } else {
    r->flags |= OVMAPI_FLAG_FCOE_STORAGE;
    CopyText(r->fcoe_host_name, sizeof r->fcoe_host_name, host_name);
    std::string fc = std::string("/sys/class/fc_host/") + host_name;
    char name[256] = {};
    ReadFileData(fc.c_str(), "node_name", name, sizeof name - 1);
    ConvertStrArrToHex(r->fcoe_wwn_node_name, name, 8);
    // Cleared between the two reads, otherwise a port_name read that stores nothing would leave
    // the node name to be recorded as the port name.
    memset(name, 0, sizeof name);
    ReadFileData(fc.c_str(), "port_name", name, sizeof name - 1);
    ConvertStrArrToHex(r->fcoe_wwn_port_name, name, 8);
    read_mac(std::string("/sys/class/scsi_host/") + host_name, "fcoe_mac", r->fcoe_mac_addr + 2);
  }
  r->adapter.driver_loaded = 1;

  // A failure here is logged and no more: the record still goes into the list with what sysfs
  // supplied.
  uint32_t rc = Update483xxAdapterInfo(r);
  if (rc != 0) LogMsg(kLogError, "Update483xxAdapterInfo failed ret %d\n", static_cast<int>(rc));
  GetSpecialDevInfo(r, nullptr);
  Update483XXStorageLinkStateAndSpeed(r);

  AppendAdapterList(r, &tsmapi.phy_list.head, &tsmapi.phy_list.tail);
  TakeNextHandle(r);
  LogMsg(kLogError, "handle = %d, handle_count = %d\n", static_cast<int>(r->handle),
         static_cast<int>(tsmapi.handle_count));
}

void Detect483xxStorageAdapters(const char* driver, int is_iscsi) {
  std::string folder = std::string("/sys/bus/pci/drivers/") + driver;
  std::vector<std::string> entries;
  if (platform::current().list_dir(folder, entries) != 0) return;
  for (const std::string& entry : entries) {
    // The names become parts of sysfs paths, so an entry that fails the check is passed over. So
    // is one that cannot be listed, and the walk goes on.
    if (!host::IsSafePathComponent(entry)) continue;
    std::vector<std::string> inner;
    if (platform::current().list_dir(folder + "/" + entry, inner) != 0) continue;
    // A function with several host folders gives one record for each of them.
    for (const std::string& name : inner)
      if (name.find("host") != std::string::npos && host::IsSafePathComponent(name))
        Fill483xxStorageAdapterData(entry.c_str(), name.c_str(), is_iscsi);
  }
}
