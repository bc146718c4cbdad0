/*
 * Builds the list of PCI functions from /proc/bus/pci/devices, adds each one's configuration
 * space, and completes the adapter records of tsmapi.phy_list from it. UpdateAdapterInfo drives
 * this: it finds the ids files, replaces tsmapi.pci_list, joins records to list entries by domain,
 * bus, device and function, and at the end drops virtual functions. The join relies on the domain
 * that ReadConfig finds through sysfs, since the /proc lines carry none. GetPciCfgInfo serves
 * lookups from the same shared list, so its results last only until the next update. Names come
 * from pci.ids text files, chip details from registers.
 */
#include "host/pci_devices.h"

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/mgmt_log.h"
#include "host/host_text.h"
#include "host/net_addresses.h"
#include "host/net_interfaces.h"
#include "host/access.h"
#include "host/upper_calls.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "platform/platform.h"

// The index is the size code stored in a record. From 1 on, entry i is 0x8000 << i, so 1 is
// 0x10000 and 15 is 0x40000000; entry 0 stands for no size.
const uint32_t bar_size_table[16] = {
    0,          0x10000,    0x20000,    0x40000,   0x80000,   0x100000,
    0x200000,   0x400000,   0x800000,   0x1000000, 0x2000000, 0x4000000,
    0x8000000,  0x10000000, 0x20000000, 0x40000000,
};

// Virtual functions of the 10G line (earlier maker) and of the Rook and
// Finch chips (the maker).
const PciVfRemoval kPciVfRemovals[] = {
    {kEarlierVendorId, 0x46F0, "Will remove adapter, device_id = 0x%x, from tsmapi->phy_list\n"},
    {kEarlierVendorId, 0x46F1, "Will remove adapter, device_id = 0x%x, from tsmapi->phy_list\n"},
    {kEarlierVendorId, 0x46F2, "Will remove adapter, device_id = 0x%x, from tsmapi->phy_list\n"},
    {kEarlierVendorId, 0x46F3, "Will remove adapter, device_id = 0x%x, from tsmapi->phy_list\n"},
    {kOrvaneVendorId, 0x16F7,
     "Will remove W8 Rook VF adapter, device_id = 0x%x, from tsmapi->phy_list\n"},
    {kOrvaneVendorId, 0x80F7,
     "Will remove W8 Finch VF adapter, device_id = 0x%x, from tsmapi->phy_list\n"},
};
const size_t kPciVfRemovalCount = sizeof kPciVfRemovals / sizeof kPciVfRemovals[0];

// Both hooks start out null and are tested before each call, so the code here also works when
// nobody has set them.
PciCompletionHooks pci_completion_hooks = {nullptr, nullptr};

namespace {

constexpr const char* kProcPci = "/proc/bus/pci";
constexpr const char* kSysPci = "/sys/bus/pci/devices";

// This choice decides how much configuration space is read, which ids file names the device, and
// whether GetSpecialDevInfo goes on to chip details.
bool IsMakerVendor(uint32_t vendor) {
  return vendor == kOrvaneVendorId || vendor == kEarlierVendorId ||
         vendor == kFormerOwnerVendorId;
}

uint16_t Cfg16(const PCI_DEV_INFO* dev, unsigned off) {
  return static_cast<uint16_t>(dev->dev_config[off] | (dev->dev_config[off + 1] << 8));
}

uint32_t Cfg32(const PCI_DEV_INFO* dev, unsigned off) {
  return static_cast<uint32_t>(dev->dev_config[off]) |
         (static_cast<uint32_t>(dev->dev_config[off + 1]) << 8) |
         (static_cast<uint32_t>(dev->dev_config[off + 2]) << 16) |
         (static_cast<uint32_t>(dev->dev_config[off + 3]) << 24);
}

// The attribute lets the compiler check arguments against the format. Text beyond 511 characters
// is cut: vsnprintf returns the length it wanted, so the result is clamped to what the buffer
// holds.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  return std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// A hexadecimal token with an optional 0x prefix.
bool ParseHexToken(std::string t, uint64_t& v) {
  // The length test keeps a bare "0x" from being stripped down to an empty token.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
  return host::ParseHex(t, v);
}

// The first line of a sysfs number file, read as strtoul with base 0 would.
bool ReadSysfsNumber(const std::string& path, uint64_t& value) {
  std::string content;
  if (platform::current().read_file(path, content) != 0) return false;
  std::vector<std::string> lines = host::SplitLines(content);
  std::string first = lines.empty() ? "" : lines[0];
  // Base 0 is needed because sysfs writes the vendor and device in hexadecimal with 0x but the irq
  // in decimal. An empty file or text that is no number gives 0, and still counts as read.
  value = std::strtoull(first.c_str(), nullptr, 0);
  return true;
}

// What GetPciCfgData needs once per enumeration rather than once per entry:
// the domains, in increasing order, in which sysfs lists a function at each
// (bus, device, function).
struct CfgContext {
  int kernel_version = -1;
  std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<uint32_t>> domains;
};

CfgContext MakeContext() {
  CfgContext ctx;
  ctx.kernel_version = GetKernelVersion();
  std::vector<std::string> names;
  // Without sysfs the map stays empty, and ReadConfig then goes straight to the /proc path.
  if (ctx.kernel_version < 26000 || platform::current().list_dir(kSysPci, names) != 0) return ctx;
  for (const std::string& n : names) {
    unsigned d, b, s, f;
    char tail;
    // The fifth conversion catches trailing text: a proper name fills exactly four fields, while
    // "0000:01:00.0x" would fill five and is skipped.
    if (std::sscanf(n.c_str(), "%x:%x:%x.%x%c", &d, &b, &s, &f, &tail) != 4) continue;
    // ReadConfig rebuilds the directory name from the numbers with this same format, so a name
    // that does not survive the round trip, such as one with upper-case digits, could not be
    // opened later.
    if (d > 0x1FFFF || n != Format("%04x:%02x:%02x.%d", d, b, s, f)) continue;
    ctx.domains[{b, s, f}].push_back(d);
  }
  for (auto& [key, list] : ctx.domains) {
    // Sorting makes the lowest domain the first candidate whatever order the directory was listed
    // in; unique needs the sorted order to drop repeats.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return ctx;
}

// The reference points into ctx, or to a shared empty vector when sysfs has no function at this
// address, so ctx must outlive its use.
const std::vector<uint32_t>& CandidateDomains(const CfgContext& ctx, const PCI_DEV_INFO* dev) {
  static const std::vector<uint32_t> none;
  auto it = ctx.domains.find({dev->dev_bus, dev->dev_device, dev->dev_function});
  return it == ctx.domains.end() ? none : it->second;
}

// Two steps: find the function's domain by comparing the /proc data with each sysfs candidate,
// then read the configuration bytes from sysfs on a match or from /proc otherwise. The fields from
// the device line must already be set, as they are what is compared.
void ReadConfig(PCI_DEV_INFO* dev, const CfgContext& ctx) {
  LogMsg(1,
         "GetPciCfgData: ven_id = 0x%x, dev_id = 0x%x, domain/bus/dev/func = "
         "%04x:%02x:%02x.%02x, irq = %d\n",
         dev->dev_vendor_id, dev->dev_device_id, dev->dev_domain, dev->dev_bus, dev->dev_device,
         dev->dev_function, static_cast<int>(dev->dev_irq));
  LogMsg(1, "GetPciCfgData: base_addr[0-5] = 0x%lx, 0x%lx, 0x%lx, 0x%lx, 0x%lx, 0x%lx\n",
         static_cast<unsigned long>(dev->dev_base_addr[0]),
         static_cast<unsigned long>(dev->dev_base_addr[1]),
         static_cast<unsigned long>(dev->dev_base_addr[2]),
         static_cast<unsigned long>(dev->dev_base_addr[3]),
         static_cast<unsigned long>(dev->dev_base_addr[4]),
         static_cast<unsigned long>(dev->dev_base_addr[5]));

  bool matched = false;
  if (ctx.kernel_version >= 26000) {
    LogMsg(1, "domain loop is now 0x1ffff");
    // Only the domains sysfs lists can have the files; the rest of the
    // 0..0x1FFFF range would be skipped at the vendor file anyway.
    uint64_t vendor = 0, device = 0, irq = 0, base0 = 0;
    for (uint32_t d : CandidateDomains(ctx, dev)) {
      std::string dir = Format("%s/%04x:%02x:%02x.%d", kSysPci, d, dev->dev_bus,
                               dev->dev_device, dev->dev_function);
      if (!ReadSysfsNumber(dir + "/vendor", vendor)) continue;
      LogMsg(1, "vendor_id = 0x%x\n", static_cast<unsigned>(vendor));
      if (ReadSysfsNumber(dir + "/device", device))
        LogMsg(1, "device_id = 0x%x\n", static_cast<unsigned>(device));
      if (ReadSysfsNumber(dir + "/irq", irq)) LogMsg(1, "irq_num = %d\n", static_cast<int>(irq));
      std::string res;
      if (platform::current().read_file(dir + "/resource", res) == 0) {
        std::vector<std::string> lines = host::SplitLines(res);
        std::vector<std::string> f =
            lines.empty() ? std::vector<std::string>() : host::SplitFields(lines[0]);
        uint64_t r[3] = {0, 0, 0};
        bool ok = f.size() >= 3;
        // The loop stops at the first bad field, and base0 is taken over only when start, end and
        // flags of the first region all parse.
        for (size_t i = 0; ok && i < 3; ++i) ok = ParseHexToken(f[i], r[i]);
        if (ok) {
          base0 = r[0];
          LogMsg(1, "base_addr0 = 0x%lx, base_addr1 = 0x%lx, base_addr2 = 0x%lx\n",
                 static_cast<unsigned long>(r[0]), static_cast<unsigned long>(r[1]),
                 static_cast<unsigned long>(r[2]));
        }
      }
      // The same bus, device and function can exist in several domains, so ids, irq and first base
      // address must all agree. The low four bits are shifted out because the /proc value carries
      // BAR flags there: 0xF400000C and 0xF4000000 both compare as 0xF400000.
      if (vendor == dev->dev_vendor_id && device == dev->dev_device_id && irq == dev->dev_irq &&
          (base0 >> 4) == (dev->dev_base_addr[0] >> 4)) {
        dev->dev_domain = d;
        LogMsg(1, "GetPciCfgData: pDev->domain_num = 0x%x\n", d);
        matched = true;
        break;
      }
    }
  }

  std::string path = matched ? Format("%s/%04x:%02x:%02x.%d/config", kSysPci, dev->dev_domain,
                                      dev->dev_bus, dev->dev_device, dev->dev_function)
                             : Format("%s/%02x/%02x.%d", kProcPci, dev->dev_bus,
                                      dev->dev_device, dev->dev_function);
  // Capped at the buffer's size, since dev_config_len is a field that a caller of GetPciCfgData
  // supplies.
  uint32_t want = std::min<uint32_t>(dev->dev_config_len, sizeof dev->dev_config);
  size_t got = 0;
  int rc = platform::current().read_at(path, 0, dev->dev_config, want, got);
  if (rc != 0) {
    LogMsg(1, "GetPciCfgData: %s failed.\n", path.c_str());
    // Second try for systems whose /proc bus directories carry the domain in their name.
    path = Format("%s/0000:%02x/%02x.%d", kProcPci, dev->dev_bus, dev->dev_device,
                  dev->dev_function);
    got = 0;
    rc = platform::current().read_at(path, 0, dev->dev_config, want, got);
    if (rc != 0) {
      LogMsg(1, "GetPciCfgData: %s failed.\n", path.c_str());
      // With no readable file the bytes become zero, so later lookups see a zero command word and
      // zero subsystem ids instead of leftovers.
      std::memset(dev->dev_config, 0, sizeof dev->dev_config);
      return;
    }
  }
  LogMsg(1, "GetPciCfgData: %s opened.\n", path.c_str());
  // A short read is logged but kept. For an entry from ParseDeviceLine the missing bytes are zero,
  // because that function clears the whole structure first.
  if (got < want)
    LogMsg(1, "GetPciCfgData: fread() read %d ouf of %d bytes.\n", static_cast<int>(got),
           static_cast<int>(want));
}

// One line of /proc/bus/pci/devices, or false when it is not one.
bool ParseDeviceLine(const std::string& line, PCI_DEV_INFO& dev, int& count) {
  std::vector<std::string> f = host::SplitFields(line);
  uint64_t v[17] = {};
  count = 0;
  // Parsing ends at the first field that is not hexadecimal or after 17, so a driver name in the
  // 18th column does no harm.
  while (count < 17 && static_cast<size_t>(count) < f.size() && host::ParseHex(f[count], v[count]))
    ++count;
  // The accepted shapes are 9 fields (address, ids, irq, six bases), 10 (plus the ROM base) and 17
  // (plus six sizes and the ROM size). Any other count is no device line.
  if (count != 9 && count != 10 && count != 17) return false;
  // These three go into narrower fields below, where a larger number would be cut to a wrong but
  // plausible one. The count is reset for the caller's log line.
  if (v[0] > 0xFFFF || v[1] > 0xFFFFFFFF || v[2] > 0xFFFFFFFF) {
    count = 0;
    return false;
  }
  std::memset(&dev, 0, sizeof dev);
  // The first field packs bus, device and function: 0x01FB is bus 1, device 0xFB >> 3 = 0x1F,
  // function 0xFB & 7 = 3.
  dev.dev_bus = static_cast<uint16_t>(v[0] >> 8);
  dev.dev_device = static_cast<uint8_t>((v[0] & 0xFF) >> 3);
  dev.dev_function = static_cast<uint8_t>(v[0] & 7);
  // Vendor and device share one word with the vendor in the upper half, so 0x12345678 splits into
  // vendor 0x1234 and device 0x5678.
  dev.dev_vendor_id = static_cast<uint16_t>(v[1] >> 16);
  dev.dev_device_id = static_cast<uint16_t>(v[1] & 0xFFFF);
  dev.dev_irq = static_cast<uint32_t>(v[2]);
  for (int i = 0; i < 6; ++i) dev.dev_base_addr[i] = v[3 + i];
  if (count >= 10) dev.dev_rom_base = v[9];
  if (count == 17) {
    for (int i = 0; i < 6; ++i) dev.dev_size[i] = v[10 + i];
    dev.dev_rom_size = v[16];
  }
  // The line has no domain, so 0 holds until ReadConfig finds a sysfs match.
  dev.dev_domain = 0;
  // 64 bytes cover the standard header with ids, BARs and command word; for the maker's functions
  // the rest of the 256-byte space is read as well.
  dev.dev_config_len = IsMakerVendor(dev.dev_vendor_id) ? 256 : 64;
  return true;
}

}  // namespace

// Needs an exact match: 0x20000 gives 2, while 0x8000 or 0x30000 gives 0. The search starts at 1,
// so a size of 0 also ends up as 0.
uint32_t BarSizeIndex(uint64_t size) {
  for (uint32_t i = 1; i < 16; ++i)
    if (bar_size_table[i] == size) return i;
  return 0;
}

// For a single function. The sysfs directory is listed anew on each call, which is why
// GetAllPciDevInfo calls ReadConfig with one shared context instead.
void GetPciCfgData(PCI_DEV_INFO* dev) {
  if (!dev) return;
  try {
    ReadConfig(dev, MakeContext());
  } catch (...) {
    LogMsg(1, "GetPciCfgData: pBuf out of memory\n");
  }
}

// Null when the file cannot be read or memory runs out; a file without usable lines gives an empty
// list. The caller owns the result and returns it through FreePciDevList.
NODE_LIST* GetAllPciDevInfo() {
  std::string path = Format("%s/%s", kProcPci, "devices");
  NODE_LIST* list = nullptr;
  try {
    std::string content;
    if (platform::current().read_file(path, content) != 0) {
      LogMsg(1, "GetAllPciDevInfo: %s failed.\n", path.c_str());
      return nullptr;
    }
    list = static_cast<NODE_LIST*>(AllocBuffer(sizeof(NODE_LIST)));
    if (!list || InitList(list) != 0) {
      LogMsg(1, "GetAllPciDevInfo: pDevList out of memory\n");
      // The list is not set up yet at this point, so only its buffer is given back; later failures
      // go through FreeList to release the nodes too.
      FreeBuffer(list);
      return nullptr;
    }
    CfgContext ctx = MakeContext();
    std::vector<PCI_DEV_INFO> devs;
    for (const std::string& raw : host::SplitLines(content)) {
      std::string line = raw.substr(0, 511);
      PCI_DEV_INFO dev;
      int count = 0;
      if (!ParseDeviceLine(line, dev, count)) {
        LogMsg(4, "GetAllPciDevInfo: parse error (read only %d items)", count);
        // A line that does not parse costs only that one device; the rest of the file is still
        // read.
        continue;
      }
      LogMsg(1, "GetAllPciDevInfo: bus:dev.func = %d:%d.%d\n", dev.dev_bus, dev.dev_device,
             dev.dev_function);
      LogMsg(1, "GetAllPciDevInfo: vendor_id = 0x%x, device_id = 0x%x\n", dev.dev_vendor_id,
             dev.dev_device_id);
      ReadConfig(&dev, ctx);
      // Entries are gathered in a vector first because the list can only be filled back to front
      // once the last one is known.
      devs.push_back(dev);
    }
    // New nodes go to the front: add from the last to keep the file's order.
    for (size_t i = devs.size(); i-- > 0;) {
      if (AddNode(list, &devs[i], static_cast<int>(sizeof(PCI_DEV_INFO))) != 0) {
        LogMsg(1, "GetAllPciDevInfo: pDev out of memory\n");
        FreeList(list);
        return nullptr;
      }
    }
    return list;
  } catch (...) {
    LogMsg(1, "GetAllPciDevInfo: pBuf out of memory\n");
    if (list) FreeList(list);
    return nullptr;
  }
}

void FreePciDevList(NODE_LIST* list) {
  if (list) FreeList(list);
}

// Takes the first entry with this address and skips nodes of another size, whose data could not be
// a PCI_DEV_INFO. The pointer leads into the list and dies with it.
PCI_DEV_INFO* FindPciDevInfo(NODE_LIST* list, uint32_t domain, uint32_t bus, uint32_t device,
                             uint32_t function) {
  if (!list) return nullptr;
  for (LIST_NODE* n = GetNextNode(list, nullptr); n; n = GetNextNode(list, n)) {
    auto* dev = static_cast<PCI_DEV_INFO*>(GetNodeData(n));
    if (!dev || n->size != static_cast<int>(sizeof(PCI_DEV_INFO))) continue;
    if (dev->dev_bus == bus && dev->dev_device == device && dev->dev_function == function &&
        dev->dev_domain == domain)
      return dev;
  }
  return nullptr;
}

// Null until UpdateAdapterInfo has built the list, or when the function is not in it. Do not keep
// the result across another update, which frees the old list.
PCI_DEV_INFO* GetPciCfgInfo(const ADAPTER_INFO* record) {
  if (!record) return nullptr;
  return FindPciDevInfo(tsmapi.pci_list, record->domain, record->bus, record->device,
                        record->function);
}

namespace {

// 0 when the file opens for reading, else the errno.
int OpenError(const char* path) {
  size_t got = 0;
  char byte;
  // Asking for zero bytes tests the opening alone, whatever the file contains.
  return platform::current().read_at(path, 0, &byte, 0, got);
}

// Takes the first candidate that opens, so the array's order is the order of preference. path must
// have room for 512 bytes; it is cleared up front and stays an empty string when nothing is found.
// The logged errno is that of the last candidate.
int FindIdsFile(char* path, const char* const* candidates, size_t n) {
  if (!path) return 0;
  std::memset(path, 0, 512);
  int err = ENOENT;
  for (size_t i = 0; i < n; ++i) {
    err = OpenError(candidates[i]);
    if (err != 0) continue;
    host::CopyBounded(path, 512, candidates[i]);
    LogMsg(1, "PCI_IDS_FILE(%d) found at %s\n", static_cast<int>(i), path);
    return 1;
  }
  LogMsg(1, "FindPciIdsFile: pci.ids does not exist (%d).\n", err);
  return 0;
}

// The first subsystem line after line line_no (1-based) with both ids.
bool FindSubsystem(const std::vector<std::string>& lines, uint32_t line_no, uint16_t svid,
                   uint16_t ssid, std::string& name) {
  // line_no counts from 1 and the vector from 0, so the same number already indexes the line after
  // the device line.
  for (size_t i = line_no; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // Subsystem lines stand directly below their device with two tabs. Any other line, even a
    // blank or a comment, ends the block and the search.
    if (l.compare(0, 2, "\t\t") != 0) return false;
    // "\t\tSVID SSID  name": two words, the blanks after them, the name.
    size_t p = 2;
    std::string words[2];
    for (std::string& w : words) {
      p = l.find_first_not_of(' ', p);
      if (p == std::string::npos) break;
      size_t e = l.find(' ', p);
      if (e == std::string::npos) e = l.size();
      w = l.substr(p, e - p);
      p = e;
    }
    uint64_t sv, ss;
    // A line whose first two words are not both hexadecimal is passed over without ending the
    // search.
    if (!host::ParseHex(words[0], sv) || !host::ParseHex(words[1], ss)) continue;
    if (static_cast<uint16_t>(sv) != svid || static_cast<uint16_t>(ss) != ssid) continue;
    // p is npos when the line ends after the ids or has only blanks there. The pair still counts
    // as found, with an empty name.
    p = p == std::string::npos ? l.size() : l.find_first_not_of(' ', p);
    name = p == std::string::npos ? std::string() : l.substr(p);
    return true;
  }
  return false;
}

bool ReadIdsLines(const char* path, std::vector<std::string>& lines) {
  std::string content;
  if (!path || platform::current().read_file(path, content) != 0) return false;
  lines = host::SplitLines(content);
  return true;
}

}  // namespace

int FindPciIdsFile(char* path) {
  static const char* const kCandidates[] = {"/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"};
  return FindIdsFile(path, kCandidates, 2);
}

int FindVM2PciIdsFile(char* path) {
  try {
    static const char* const kCandidates[] = {"/usr/share/hwdata/driver.pciids.d/velkx.ids"};
    return FindIdsFile(path, kCandidates, 1);
  } catch (...) {
    return 0;
  }
}

// line_no is the 1-based number of the device line. The whole file is read on each call, and name
// stays untouched when the answer is 0.
int CheckSubvendorId(const char* ids_path, uint32_t line_no, uint16_t svid, uint16_t ssid,
                     char* name, size_t capacity) {
  try {
    std::vector<std::string> lines;
    if (!ReadIdsLines(ids_path, lines)) return 0;
    std::string found;
    if (!FindSubsystem(lines, line_no, svid, ssid, found)) return 0;
    host::CopyBounded(name, capacity, found);
    return 1;
  } catch (...) {
    return 0;
  }
}

// Finds the vendor line, then the device line below it, then a subsystem line below that, which
// wins over the plain device name. 0 means the ids file was searched, not that a name was found:
// an unlisted vendor leaves both buffers as they were, so callers should preset them. -1 means no
// device, no usable file or no memory.
int GetProdInfo(const PCI_DEV_INFO* dev, const char* sys_ids, const char* maker_ids,
                char* vendor, size_t vendor_capacity, char* product, size_t product_capacity,
                int unused) {
  (void)unused;
  if (!dev) return -1;
  try {
    const char* sys = sys_ids ? sys_ids : "";
    const char* maker = maker_ids ? maker_ids : "";
    LogMsg(1, "GetProdInfo: enter, pSysPciIdsFile = %s, pTsxPciFile = %s\n", sys, maker);
    const char* file = nullptr;
    // The maker's own file is used for the maker's vendor ids when one was found; everything else
    // falls back to the system file.
    if (IsMakerVendor(dev->dev_vendor_id) && maker[0]) file = maker;
    else if (sys[0]) file = sys;
    if (!file) {
      host::CopyBounded(vendor, vendor_capacity, Format("%s %x", "Unknown vendor", dev->dev_vendor_id));
      host::CopyBounded(product, product_capacity,
                        Format("%s %x", "Unknown device", dev->dev_device_id));
      LogMsg(1, "PCI_IDS_FILE is NULL\n");
      return -1;
    }
    LogMsg(1, "GetProdInfo: Access pci.ids at %s \n", file);
    std::vector<std::string> lines;
    if (!ReadIdsLines(file, lines)) {
      LogMsg(1, "GetProdInfo: popen() pipe_fp1 failed.\n");
      return -1;
    }
    // Vendor ids start in the first column and device ids after one tab, so neither key can match
    // a line of the other kind. The comparison is case-sensitive, hence lower-case %04x, and the
    // two blanks are part of the key so that the name starts right behind it.
    std::string vkey = Format("%04x  ", dev->dev_vendor_id);
    std::string dkey = "\t" + Format("%04x  ", dev->dev_device_id);
    size_t vline = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].compare(0, vkey.size(), vkey) == 0) {
        vline = i;
        break;
      }
    if (vline == lines.size()) return 0;
    LogMsg(1, "GetProdInfo: vendor %s at %d.\n", vkey.c_str(), static_cast<int>(vline + 1));
    host::CopyBounded(vendor, vendor_capacity, lines[vline].substr(vkey.size()));

    // The vendor's devices are the lines that follow it up to the next
    // vendor line; a device line is a tab and the four-digit id.
    for (size_t i = vline + 1; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      // Blank lines and comments do not end the vendor's block; other text in the first column is
      // the next vendor.
      if (!l.empty() && l[0] != '\t' && l[0] != '#') break;
      if (l.compare(0, dkey.size(), dkey) != 0) continue;
      std::string sub;
      // i + 1 is the 1-based number of this device line: a device at lines[41] passes 42, and the
      // search begins at lines[42]. The subsystem ids come from dev_config and are 0 if that could
      // not be read.
      if (FindSubsystem(lines, static_cast<uint32_t>(i + 1), Cfg16(dev, kPciCfgSubVendor),
                        Cfg16(dev, kPciCfgSubsystem), sub)) {
        host::CopyBounded(product, product_capacity, sub);
      } else {
        host::CopyBounded(product, product_capacity, l.substr(dkey.size()));
        LogMsg(1, "GetProdInfo: pProd = %s.\n", product ? product : "");
      }
      return 0;
    }
    // The vendor is listed but the device is not; for id 0x16F7 the product becomes "Unknown
    // device 16f7 " with a blank at the end.
    host::CopyBounded(product, product_capacity,
                      Format("%s %x ", "Unknown device", dev->dev_device_id));
    return 0;
  } catch (...) {
    LogMsg(1, "out of memory in GetProdInfo()\n");
    return -1;
  }
}

// sysfs lists one region per line as start, end and flags. The start of the first and third lines
// is taken, that is BAR 0 and BAR 2, which are neighbours when each BAR is 64 bits wide and fills
// two slots. A field that cannot be read keeps its former value.
void GetPciBaseAddr(ADAPTER_INFO* record) {
  if (!record) return;
  try {
    std::string path = Format("%s/%04x:%02x:%02x.%d/resource", kSysPci, record->domain,
                              record->bus, record->device, record->function);
    std::string content;
    if (platform::current().read_file(path, content) != 0) {
      LogMsg(1, "GetPciBaseAddr: %s failed.\n", path.c_str());
      return;
    }
    LogMsg(1, "GetPciBaseAddr: %s opended.\n", path.c_str());
    std::vector<std::string> lines = host::SplitLines(content);
    uint64_t v;
    if (lines.size() >= 1) {
      std::vector<std::string> f = host::SplitFields(lines[0]);
      if (!f.empty() && ParseHexToken(f[0], v)) record->pci_base_addr = v;
    }
    if (lines.size() >= 3) {
      std::vector<std::string> f = host::SplitFields(lines[2]);
      if (!f.empty() && ParseHexToken(f[0], v)) record->pci_base_addr2 = v;
    }
  } catch (...) {
  }
}

namespace {

// A family 483XX register through the back-end's call; 1 (not read) before
// the management API handed it down.
uint32_t read_483xx_register(ADAPTER_INFO* record, uint32_t address, uint32_t* value) {
  return upper_calls.reg_read_483xx ? upper_calls.reg_read_483xx(record, address, value) : 1;
}

}  // namespace

// Sets bus type, chip revision, bond and function ids by family. vendor_id and nic_type must be
// set before the call, as they choose the path; dev may be null.
void GetSpecialDevInfo(ADAPTER_INFO* record, const PCI_DEV_INFO* dev) {
  if (!record) return;
  // Functions of other vendors end here, without register reads and without the driver hook below.
  if (!IsMakerVendor(record->vendor_id)) {
    record->adapter.nic_type = OVMAPI_NIC_OTHER;
    record->bus_type = 1;
    return;
  }
  // Storage functions come without a PCI list entry: no command word, so no
  // register reads on the paths that need memory decoding.
  uint16_t command = dev ? Cfg16(dev, kPciCfgCommand) : 0;
  uint32_t value = 0;
  switch (record->adapter.nic_type) {
    case OVMAPI_NIC_3410:
      record->bus_word = 2;
      record->bus_type = 2;
      // Registers are only read while the function decodes memory.
      if (command & kPciCommandMemory) {
        GetIfconfigInfo(record->service_name, &record->adapter.driver_loaded);
        LogMsg(4, "GetSpecialDevInfo: driver_loaded = %d\n", record->adapter.driver_loaded);
        // On a failed read both fields keep what they held. The bond id is the low four bits, so
        // 0x12345672 gives 2.
        if (ReadTsxReg(record, 0x808, &value)) {
          record->chip_rev_id = value;
          record->bond_id = value & 0xF;
        }
      }
      record->function_id = record->function;
      break;
    case OVMAPI_NIC_46020:
      record->bus_word = 2;
      record->bus_type = 2;
      LogMsg(4, "GetSpecialDevInfo: uVar2 = 0x%x\n", command);
      if (command & kPciCommandMemory) {
        GetIfconfigInfo(record->service_name, &record->adapter.driver_loaded);
        LogMsg(4, "GetSpecialDevInfo: driver_loaded = %d\n", record->adapter.driver_loaded);
        // The four reads below each OR in their part, so the field must start at zero. Bits 0-3
        // come from 0xA400, 4-11 from 0xA404, 12-15 from 0xA40C and 16-31 from 0xA408: values 1,
        // 0x23, 8 and 0x4567 make 0x45678231. A failed read leaves its part zero.
        record->chip_rev_id = 0;
        if (ReadTsxReg(record, 0xA400, &value)) {
          LogMsg(4, "GetSpecialDevInfo: uVar4 = 0x%x\n", value);
          record->chip_rev_id |= value & 0xF;
          record->bond_id = value & 0xF;
        }
        if (ReadTsxReg(record, 0xA404, &value)) {
          LogMsg(4, "GetSpecialDevInfo: uVar4 = 0x%x\n", value);
          record->chip_rev_id |= (value & 0xFF) << 4;
        }
        if (ReadTsxReg(record, 0xA408, &value)) {
          LogMsg(4, "GetSpecialDevInfo: uVar4 = 0x%x\n", value);
          record->chip_rev_id |= (value & 0xFFFF) << 16;
        }
        if (ReadTsxReg(record, 0xA40C, &value)) {
          LogMsg(4, "GetSpecialDevInfo: uVar4 = 0x%x\n", value);
          record->chip_rev_id |= (value & 0xF) << 12;
        }
      }
      // Reduced to 0 or 1, so functions 2 and 3 give the same ids as 0 and 1.
      record->function_id = record->function & 1;
      break;
    case OVMAPI_NIC_483XX: {
      // The upper byte of the device id tells the chips of this family apart: 0x16F7 sets the Rook
      // flag and 0x80F7 the Finch flag. Another value sets none.
      switch ((record->device_id >> 8) & 0xFF) {
        case 0x80: record->flags |= OVMAPI_FLAG_FINCH; break;
        case 0x16: record->flags |= OVMAPI_FLAG_ROOK; break;
        case 0x81: record->flags |= OVMAPI_FLAG_FINCHP; break;
        default: break;
      }
      LogMsg(4, "483XX device_id 0x%X flags 0x%X\n", record->device_id, record->flags);
      uint32_t rev = 0, num = 0, metal = 0;
      // These reads go through upper_calls and do not depend on the command word. Each one that
      // fails counts as 0, so the revision is still put together from the others.
      uint32_t rc = read_483xx_register(record, 0x9770, &rev);
      if (rc != 0) {
        rev = 0;
        LogMsg(4, "GetSpecialDevInfo: reg_read failed 0x%X MISCS_REG_CHIP_REV %d\n", 0x9770u, rc);
      } else {
        LogMsg(4, "MISCS_REG_CHIP_REV 0x%X\n", rev);
      }
      rc = read_483xx_register(record, 0x976C, &num);
      if (rc != 0) {
        num = 0;
        LogMsg(4, "GetSpecialDevInfo: reg_read failed 0x%X MISCS_REG_CHIP_NUM %d\n", 0x976Cu, rc);
      } else {
        LogMsg(4, "MISCS_REG_CHIP_NUM 0x%X\n", num);
      }
      rc = read_483xx_register(record, 0x9774, &metal);
      if (rc != 0) {
        metal = 0;
        LogMsg(4, "GetSpecialDevInfo: reg_read failed 0x%X MISCS_REG_CHIP_METAL %d\n", 0x9774u,
               rc);
      }
      // Chip number in the upper half, revision in bits 8-11, metal in the low byte, bits 12-15
      // zero: 0x1234, 1 and 5 give 0x12340105.
      record->chip_rev_id = ((num & 0xFFFF) << 16) | ((rev & 0xF) << 8) | (metal & 0xFF);
      record->bond_id = 0;
      record->bus_type = 2;
      break;
    }
    default:
      break;
  }
  // Runs after the switch, so the hook sees the chip revision and flags already in the record.
  // Families without a case above get here too.
  if (pci_completion_hooks.read_driver_gen_info)
    pci_completion_hooks.read_driver_gen_info(record);
  LogMsg(4, "%s: chip_rev_id = 0x%x, bond_id = 0x%x, drv_loaded = %d\n", record->service_name,
         record->chip_rev_id, record->bond_id, record->adapter.driver_loaded);
}

namespace {

// A BAR word with its flag bits cleared. The word after a 64-bit memory
// BAR is that BAR's high half: all of its bits are address bits.
uint32_t BarWord(const PCI_DEV_INFO* dev, unsigned index) {
  uint32_t word = Cfg32(dev, kPciCfgBar0 + 4 * index);
  if (index % 2 == 1) {
    uint32_t low = Cfg32(dev, kPciCfgBar0 + 4 * (index - 1));
    // Bit 0 clear means a memory BAR, and 2 in bits 1-2 means 64 bits wide. With 0xF400000C in BAR
    // 0, BAR 1 is returned whole; masking it would lose address bits 32-35. BAR 0 itself becomes
    // 0xF4000000.
    if ((low & 0x1) == 0 && (low & 0x6) == 0x4) return word;
  }
  return word & ~0xFu;
}

// Fills a record from its list entry. The order matters: ids are completed before
// GetSpecialDevInfo tests the vendor, and the upper calls come after it so that they get a record
// with its chip details.
void CompleteRecord(ADAPTER_INFO* rec, const PCI_DEV_INFO* dev, const char* sys_ids,
                    const char* maker_ids) {
  LogMsg(1, "UpdateAdapterInfo: Adapter is in domain:bus:device.func = %04x:%02x:%02x.%d\n",
         rec->domain, rec->bus, rec->device, rec->function);
  // Starts out empty because GetProdInfo may return without writing a product name.
  char product[256] = {};
  GetProdInfo(dev, sys_ids, maker_ids, rec->manufacturer, sizeof rec->manufacturer, product,
              sizeof product, 1);
  // These two families show a fixed manufacturer name in place of the one from the ids file.
  if (rec->adapter.nic_type == OVMAPI_NIC_3410 || rec->adapter.nic_type == OVMAPI_NIC_46020)
    host::CopyBounded(rec->manufacturer, sizeof rec->manufacturer, kOrvaneManufacturer);
  uint8_t revision = dev->dev_config[kPciCfgRevision];
  // Revision 0 is left out of the title: product "X" on eth0 reads "X (eth0)", and with revision
  // 0x10 "X rev 10 (eth0)".
  std::string title = revision ? Format("%s rev %02x (%s)", product, revision, rec->service_name)
                               : Format("%s (%s)", product, rec->service_name);
  host::CopyBounded(rec->adapter.title, sizeof rec->adapter.title, title);
  // A description that is already there is kept.
  if (rec->adapter.description[0] == '\0')
    host::CopyBounded(rec->adapter.description, sizeof rec->adapter.description, product);
  // All ones marks ids that are still unknown; a real vendor id has 16 bits and cannot equal it.
  // Records with known ids keep theirs, along with irq and revision.
  if (rec->vendor_id == 0xFFFFFFFFu) {
    rec->vendor_id = dev->dev_vendor_id;
    rec->device_id = dev->dev_device_id;
    rec->subsystem_vendor_id = Cfg16(dev, kPciCfgSubVendor);
    rec->subsystem_id = Cfg16(dev, kPciCfgSubsystem);
    rec->irq = dev->dev_config[kPciCfgIntLine];
    rec->revision_id = revision;
  }
  rec->mem_base_low = BarWord(dev, 0);
  rec->mem_base_high = BarWord(dev, 1);
  rec->mem_base_low2 = BarWord(dev, 2);
  rec->mem_base_high2 = BarWord(dev, 3);
  LogMsg(1, "bar_size_table size = %d\n", 16);
  // The sizes exist only for 17-field device lines; a shorter line leaves 0, and so code 0. Index
  // 2 matches the BAR read into mem_base_low2.
  rec->bar_size = BarSizeIndex(dev->dev_size[0]);
  rec->bar_size2 = BarSizeIndex(dev->dev_size[2]);
  GetPciBaseAddr(rec);
  LogMsg(1, "%s-1:pci_base_addr=%p\n", rec->service_name,
         reinterpret_cast<void*>(static_cast<uintptr_t>(rec->pci_base_addr)));
  LogMsg(1,
         "%s-1:mem_base_high=0x%08X, mem_base_low=0x%08X, mem_base_high2=0x%08X, "
         "mem_base_low2=0x%08X\n",
         rec->service_name, rec->mem_base_high, rec->mem_base_low, rec->mem_base_high2,
         rec->mem_base_low2);
  LogMsg(1,
         "%s-1:region_size0=0x%08X, region_size2=0x%08X, bar_size=0x%08X, bar_size2=0x%08X\n",
         rec->service_name, static_cast<unsigned>(dev->dev_size[0]),
         static_cast<unsigned>(dev->dev_size[2]), rec->bar_size, rec->bar_size2);
  GetSpecialDevInfo(rec, dev);
  if (upper_calls.asf_possible && upper_calls.asf_possible(rec))
    rec->flags |= OVMAPI_FLAG_ASF_POSSIBLE;
  rec->adapter.dhcp_enabled = IsUsingDHCP(rec->service_name, rec->adapter.ip_addr) == 1 ? 1 : 0;
  // The dump length is cleared only on an explicit 0 answer; while the call is not set, the length
  // stays.
  if (upper_calls.uses_nvram && upper_calls.uses_nvram(rec) == 0) rec->eedump_len = 0;
}

// A dropped function's offload children go with it: they would be left
// with a parent that no longer exists and never learn its register window.
void DropChild(ADAPTER_INFO* child, ADAPTER_LIST& list) {
  if (!child) return;
  // The child is looked up by handle and freed only if the list really gave it up.
  if (ADAPTER_INFO* removed = RemoveAdapterFromList(child->handle, &list.head, &list.tail))
    FreeAdapter(removed);
}

}  // namespace

// Refreshes the PCI list and all records that match it, then removes virtual functions. Exceptions
// end the update quietly, so records handled before that point stay completed and the others keep
// their old data.
void UpdateAdapterInfo() {
  try {
    char sys_ids[512] = {};
    char maker_ids[512] = {};
    if (FindPciIdsFile(sys_ids)) LogMsg(1, "pci.ids is at %s\n", sys_ids);
    if (pci_completion_hooks.find_maker_pci_ids &&
        pci_completion_hooks.find_maker_pci_ids(maker_ids) == 1) {
      // Ends the string inside the buffer even if the hook filled it to the last byte. Without a
      // hook, or on an answer other than 1, the name is emptied, and GetProdInfo then uses the
      // system file.
      maker_ids[sizeof maker_ids - 1] = '\0';
      LogMsg(1, "orvn_pci.ids is at %s\n", maker_ids);
    } else {
      maker_ids[0] = '\0';
    }
    // The old list goes first, so every pointer GetPciCfgInfo gave out becomes invalid here. If
    // the new list cannot be built, pci_list is null and the index below stays empty.
    if (tsmapi.pci_list) FreePciDevList(tsmapi.pci_list);
    tsmapi.pci_list = GetAllPciDevInfo();

    // Every record's function looked up in one index of the list, each
    // address at its first entry as FindPciDevInfo finds it.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, PCI_DEV_INFO*> by_address;
    NODE_LIST* list = tsmapi.pci_list;
    for (LIST_NODE* n = list ? GetNextNode(list, nullptr) : nullptr; n; n = GetNextNode(list, n)) {
      auto* dev = static_cast<PCI_DEV_INFO*>(GetNodeData(n));
      if (!dev || n->size != static_cast<int>(sizeof(PCI_DEV_INFO))) continue;
      by_address.emplace(std::make_tuple(uint32_t{dev->dev_domain}, uint32_t{dev->dev_bus},
                                         uint32_t{dev->dev_device}, uint32_t{dev->dev_function}),
                         dev);
    }
    for (ADAPTER_INFO* rec = tsmapi.phy_list.head; rec; rec = rec->next) {
      auto found = by_address.find({rec->domain, rec->bus, rec->device, rec->function});
      // A record without a list entry is left as it is.
      if (found == by_address.end()) continue;
      PCI_DEV_INFO* dev = found->second;
      CompleteRecord(rec, dev, sys_ids, maker_ids);
    }

    // A second pass, because the ids compared here may have been filled in by CompleteRecord just
    // before; a record with unknown ids could not be recognised earlier.
    for (ADAPTER_INFO* rec = tsmapi.phy_list.head; rec;) {
      // Taken before the body, which may free rec.
      ADAPTER_INFO* next = rec->next;
      for (size_t i = 0; i < kPciVfRemovalCount; ++i) {
        const PciVfRemoval& r = kPciVfRemovals[i];
        if (rec->vendor_id != r.vendor_id || rec->device_id != r.device_id) continue;
        LogMsg(1, r.message, rec->device_id);
        ADAPTER_INFO* removed =
            RemoveAdapterFromList(rec->handle, &tsmapi.phy_list.head, &tsmapi.phy_list.tail);
        if (removed) {
          // The children are dropped while the parent is still allocated, since their pointers are
          // read from it.
          DropChild(removed->iscsi_child, tsmapi.iscsi_list);
          DropChild(removed->fcoe_child, tsmapi.fcoe_list);
          FreeAdapter(removed);
        }
        // rec may be freed by now, so comparing it with further table rows would read released
        // memory.
        break;
      }
      rec = next;
    }
  } catch (...) {
  }
}
