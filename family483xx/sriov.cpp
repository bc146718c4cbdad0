// SR-IOV: the configured state kept in nvm_cfg1 (or the FinchP option
// snapshot) and the live state of the virtual functions the host created,
// learned from sysfs and from the lspci capability line.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nic_part.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/options.h"
#include "family483xx/port.h"
#include "family483xx/registers.h"
#include "formats/byte_view.h"
#include "host/mgmt_common.h"
#include "host/net_control.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

namespace {

// Reads and changes the SR-IOV enable bit and the VF count of a function, and reports on the VFs
// that exist now. The nvm_cfg1 route reads the whole image, patches two words and stores it back;
// the FinchP route reads a settings struct and writes two numbered options. The live reports start
// with capability_line, and the per-VF ones go on only when its current count equals the number of
// virtfn links in sysfs. Report structures are filled by byte offset, and the caller must set
// their version word to 1 beforehand.
constexpr uint32_t kSriovBit = 1u << 29;
constexpr uint32_t kVfMask = 0x7F;
// Exclusive bound: the setters take 127 at most, which is also the largest value kVfMask covers,
// so a checked count cannot spill into the neighbouring bits.
constexpr uint32_t kMaxVfs = 128;
// Row strides, in bytes, of the caller's per-VF arrays. Rows are reached by raw offset, so these
// have to agree with the public structures.
constexpr size_t kVfStatsRow = 456;
constexpr size_t kVfInfoRow = 2180;

uint32_t load32(const uint8_t* p) { return formats::ByteView::load_le32(p); }
// Stores byte by byte, low byte first, so the result depends on neither the host's byte order nor
// the alignment of p.
void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void store16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Device and function are packed as in a PCI devfn before the lookup: device 1, function 2 gives 1
// * 8 | 2 = 10.
uint32_t vf_word_offset(const ADAPTER_INFO* record) {
  return nvm_cfg1::func_offset(w8regs::SHMEM_FUNC(record, 0, record->device * 8 | record->function)) + 0x18;
}

// Sizes image to kImageSize and fills it from the offset the lookup returns. If the lookup fails
// the vector stays as it was, possibly empty, so callers must check the code before indexing.
uint32_t read_cfg1(ADAPTER_INFO* record, std::vector<uint8_t>& image) {
  uint32_t at = 0, length = 0;
  uint32_t rc = nvm_find_image(record->service_name, w8dir::kTypeNvmCfg1, &at, &length, nullptr);
  if (rc != 0) {
    LogMsg(kLogError, "GetSRIOVforSF483XX() nvm_find_image() failed\r\n");
    return rc;
  }
  image.assign(nvm_cfg1::kImageSize, 0);
  rc = secure_nvm_read(record->service_name, at, nvm_cfg1::kImageSize, image.data(), 0);
  if (rc != 0) LogMsg(kLogError, "secure_nvm_read() failed ret %d\r\n", static_cast<int>(rc));
  return rc;
}

// Builds the address form that lspci takes and sysfs uses after the domain: bus 0x3b, device 0,
// function 1 gives "3b:00.1".
std::string pci_name(uint32_t bus, uint32_t device, uint32_t function) {
  char text[16];
  snprintf(text, sizeof text, "%02x:%02x.%x", bus & 0xFF, device & 0xFF, function & 0xFF);
  return text;
}

// strtoul skips the blank after the colon and stops at the first non-digit, so " Total VFs: 64"
// gives 64. A field without a colon counts as 0.
uint32_t field_count(const char* field) {
  const char* colon = strchr(field, ':');
  return colon ? static_cast<uint32_t>(strtoul(colon + 1, nullptr, 10)) : 0;
}

// Availability, then total and current VFs from lspci's capability line.
uint32_t capability_line(ADAPTER_INFO* record, uint32_t* total, uint32_t* current) {
  // The check's return code is not used: status starts at 0, and anything but an explicit 1 ends
  // here, before lspci is started.
  uint32_t status = 0;
  InternalCheckSriovStatus(record->service_name, &status);
  if (status != 1) {
    LogMsg(kLogError, "SR-IOV is not available on %s\r\n", record->service_name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  const platform::CommandResult run = platform::current().run_command(
      {"lspci", "-s", pci_name(record->bus, record->device, record->function), "-vv"});
  if (!run.started) return 8;
  size_t start = 0;
  std::string line;
  bool found = false;
  // The <= lets a last line without a newline be looked at too; start then becomes size + 1 and
  // the loop ends.
  while (start <= run.output.size() && !found) {
    size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    std::string candidate = run.output.substr(start, end - start);
    std::string lower = candidate;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The first line naming VFs in any letter case wins, and the original spelling is kept for the
    // split below.
    if (lower.find("vfs") != std::string::npos) {
      line = candidate;
      found = true;
    }
    start = end + 1;
  }
  if (!found) return 8;
  char first[64] = {}, second[64] = {}, third[64] = {};
  // Splits at commas and takes the fields by position: "Initial VFs: 8, Total VFs: 64, Number of
  // VFs: 4" gives total 64 and current 4. A missing field stays an empty string and counts as 0.
  // The width 63 leaves room for the terminator.
  sscanf(line.c_str(), "%63[^,],%63[^,],%63[^,]", first, second, third);
  *total = field_count(second);
  *current = field_count(third);
  return 0;
}

std::string pf_path(const ADAPTER_INFO* record) {
  return "/sys/bus/pci/devices/0000:" + pci_name(record->bus, record->device, record->function);
}

// The pf's "virtfn" links, in the order the host lists them.
int virtfn_links(const ADAPTER_INFO* record, std::vector<std::string>& links) {
  std::vector<std::string> names;
  platform::Platform& p = platform::current();
  const std::string base = pf_path(record);
  if (int err = p.list_dir(base, names)) return err;
  for (const std::string& n : names) {
    platform::FileInfo info;
    // An entry that fails stat or is no link is skipped without an error; the callers notice it
    // when they compare the number of links with the VF count.
    if (n.compare(0, 6, "virtfn") == 0 && p.stat(base + "/" + n, info, false) == 0 && info.is_link)
      links.push_back(base + "/" + n);
  }
  return 0;
}

// The VF's bus, device and function from the last part of the link target.
bool vf_address(const std::string& link, uint8_t* bus, uint8_t* device, uint8_t* function) {
  std::string target;
  if (platform::current().read_link(link, target) != 0) return false;
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  unsigned domain = 0, b = 0, d = 0, f = 0;
  // A target ending in "/0000:3b:02.1" gives bus 0x3b, device 2, function 1. The limits are the
  // PCI field widths, 8, 5 and 3 bits, so the casts below lose nothing. The outputs are written
  // only once the whole name has passed.
  if (sscanf(name.c_str(), "%x:%x:%x.%x", &domain, &b, &d, &f) != 4 || b > 0xFF || d > 0x1F || f > 7)
    return false;
  *bus = uint8_t(b);
  *device = uint8_t(d);
  *function = uint8_t(f);
  return true;
}

// Takes the first entry of the VF's net directory. An empty result means the directory is
// unreadable or empty, which both callers accept for a VF without an interface on this host.
std::string vf_interface(const std::string& link) {
  std::vector<std::string> names;
  if (platform::current().list_dir(link + "/net", names) != 0 || names.empty()) return {};
  return names[0];
}

// Bytes 0 to 3, the version word set by the caller, are left alone. Byte 5 takes the low 8 bits of
// the VF count.
void fill_switch_stats(uint8_t* s, uint32_t current) {
  s[4] = 0xFF;
  s[5] = uint8_t(current);
  memset(s + 6, 0xFF, 4);
}

}  // namespace

// The answer is in status, 1 or 0, and the return code is 0 for both. A null name returns 5 and
// leaves status unset.
uint32_t InternalCheckSriovStatus(const char* interface_name, uint32_t* status) {
  if (interface_name == nullptr) return 5;
  // Available to this caller only when the file opens for reading and
  // writing: its mode bits say nothing of the caller's right to it.
  const std::string path = std::string("/sys/class/net/") + interface_name + "/device/sriov_numvfs";
  *status = platform::current().open_read_write(path) == 0 ? 1 : 0;
  return 0;
}

// One image read serves both values: the enable bit lies in the first word of the image, the count
// in the low seven bits of this function's own word. On failure neither output is touched.
uint32_t GetSRIOVforSF483XX(ADAPTER_INFO* record, uint32_t* enable, uint32_t* count) {
  std::vector<uint8_t> image;
  if (uint32_t rc = read_cfg1(record, image)) return rc;
  *enable = (load32(image.data()) & kSriovBit) ? 1 : 0;
  *count = load32(image.data() + vf_word_offset(record)) & kVfMask;
  return 0;
}

uint32_t GetSRIOVforSFFinchP(ADAPTER_INFO* record, uint32_t* enable, uint32_t* count) {
  NicPartNVMCfgValues set;
  memset(&set, 0, sizeof set);
  if (uint32_t rc = GetFinchPNvmCfgConfig(record, &set)) {
    LogMsg(kLogError, "GetFinchPNvmCfgConfig Failed\n");
    return rc;
  }
  // A stored value above 1 leaves the caller's enable as it was while the call still succeeds, so
  // the caller should set it beforehand.
  if (set.sriov_enable <= 1) *enable = set.sriov_enable;
  const uint32_t f = w8regs::SHMEM_FUNC(record, 0, record->device * 8 | record->function);
  *count = f < 16 ? set.num_vfs_per_pf[f] : 0;
  return 0;
}

// Identification, the compatibility test and the range check come before the image is read, so a
// refused request changes nothing in NVM. Both changes go out in a single store.
uint32_t Set483XXSRIOVforSF(ADAPTER_INFO* record, uint32_t enable, uint32_t count) {
  std::vector<uint8_t> live(nvm_cfg1::kImageSize), shm(0x4000);
  uint32_t rc = nic_part_identify(record, live, shm, "Set483XXSRIOVforSF() Identify483XXPort() failed(%lu)\r\n");
  if (rc != 0) return rc;
  if (record->IsIncompatible) {
    LogMsg(kLogError, "Set483XXSRIOVforSF() NVM_CFG1 is IsIncompatible");
    return 8;
  }
  if (count >= kMaxVfs) {
    LogMsg(kLogError, "Set483XXSRIOVforSF() Invalid VF numbers  %d\n", static_cast<int>(count));
    return 5;
  }
  std::vector<uint8_t> image;
  if ((rc = read_cfg1(record, image)) != 0) return rc;
  // Clearing before setting keeps the other 31 bits; any nonzero enable counts as on.
  store32(image.data(), (load32(image.data()) & ~kSriovBit) | (enable ? kSriovBit : 0));
  uint8_t* word = image.data() + vf_word_offset(record);
  // The same pattern for the count: a word of 0xA10 with count 8 becomes 0xA00 after the mask and
  // 0xA08 after the OR.
  store32(word, (load32(word) & ~kVfMask) | count);
  if ((rc = nvm_store_cfg(record->service_name, "-cfg", image.data(), nvm_cfg1::kImageSize)) != 0) {
    LogMsg(kLogError, "Set483XXSRIOVforSF nvm_store_cfg() failed\r\n");
    return rc;
  }
  return OVMAPI_REBOOT_REQUIRED;
}

uint32_t Get483XXSRIOVSwitchInfo(ADAPTER_INFO* record, _OV_SRIOV_SWITCH_INFO* info) {
  uint32_t total = 0, current = 0;
  if (uint32_t rc = capability_line(record, &total, &current)) return rc;
  uint8_t* r = reinterpret_cast<uint8_t*>(info);
  // The version is tested before the first write, so a structure of another version comes back
  // unchanged.
  if (load32(r) != 1) return OVMAPI_UNSUPPORTED_VERSION;
  r[4] = 0xFF;
  r[5] = uint8_t(total);
  r[6] = uint8_t(current);
  r[7] = 1;
  r[8] = 0xFF;
  r[9] = 1;
  store16(r + 12, 0);
  memset(r + 14, 0, 257);
  return 0;
}

uint32_t Get483XXSRIOVSwitchStats(ADAPTER_INFO* record, OV_SRIOV_SWITCH_STATS* stats) {
  uint32_t total = 0, current = 0;
  if (uint32_t rc = capability_line(record, &total, &current)) return rc;
  uint8_t* s = reinterpret_cast<uint8_t*>(stats);
  if (load32(s) != 1) return OVMAPI_UNSUPPORTED_VERSION;
  LogMsg(kLogError, "Get483XXSRIOVSwitchStats() Active VFs %d\r\n", static_cast<int>(current));
  fill_switch_stats(s, current);
  return 0;
}

uint32_t Get483XXSRIOVVFStats(ADAPTER_INFO* record, OV_SRIOV_SWITCH_STATS* stats, uint32_t capacity,
                              _OV_SRIOV_VF_STATS* vfs) {
  uint32_t total = 0, n = 0;
  if (uint32_t rc = capability_line(record, &total, &n)) return rc;
  uint8_t* s = reinterpret_cast<uint8_t*>(stats);
  // No VFs is a success, reported through byte 5 alone; this path comes before the version test
  // and does not look at vfs.
  if (n == 0) {
    s[5] = 0;
    LogMsg(kLogError, "Get483XXSRIOVVFStats(): No VFs Available\r\n");
    return 0;
  }
  if (load32(s) != 1) {
    LogMsg(kLogError, "Get483XXSRIOVVFStats() unsupported OV_SRIOV_SWITCH_STATS version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // Filled before the capacity test on purpose of order: on return code 3 the caller can still
  // read the needed row count from byte 5.
  fill_switch_stats(s, n);
  if (capacity < n) return 3;
  std::vector<std::string> links;
  if (virtfn_links(record, links) != 0) return 8;
  // The count comes from lspci and the links from sysfs, two separate readings. Unless they agree,
  // the number of rows to fill is uncertain and none is written.
  if (links.size() != n) {
    LogMsg(kLogError, "GetSRIOVVFStats(): Node Count  and Available VFs do not match\r\n");
    return 8;
  }
  uint8_t* rows = reinterpret_cast<uint8_t*>(vfs);
  // Only the first row's version is read, and it is stamped on each row below, so the caller need
  // not prepare the others.
  const uint32_t version = load32(rows);
  if (version != 1) return OVMAPI_UNSUPPORTED_VERSION;
  for (size_t i = 0; i < links.size(); ++i) {
    uint8_t* r = rows + i * kVfStatsRow;
    uint8_t bus = 0, device = 0, function = 0;
    // A failure part way returns with the earlier rows already filled.
    if (!vf_address(links[i], &bus, &device, &function)) return 8;
    store32(r, version);
    r[4] = function;
    r[5] = 0xFF;
    r[6] = 1;
    r[7] = 2;
    const std::string ifname = vf_interface(links[i]);
    // All ones stay in place for a VF without an interface here, which is not an error. A failed
    // read of an existing interface does end the call.
    uint64_t counters[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    if (ifname.empty()) {
      LogMsg(kLogError, "GetSRIOVVFStats(): ReadDir() Failed Maybe it is bound to VM\r\n");
    } else if (ReadVfStats(ifname.c_str(), &counters[0], &counters[1], &counters[2], &counters[3]) != 0) {
      LogMsg(kLogError, "GetSRIOVVFStats() ReadVfStats Failed for device: %s\r\n", ifname.c_str());
      return 8;
    }
    for (int c = 0; c < 4; ++c) store64(r + 40 + 8 * c, counters[c]);
  }
  return 0;
}

// count is the array's capacity on entry and the number of VFs on return. Passing 2 when 4 exist
// gives code 3 and count 4, so the caller can enlarge the array and call again.
uint32_t Get483XXSRIOVVFInfo(ADAPTER_INFO* record, uint32_t* count, _OV_SRIOV_VF_INFO* vfs) {
  uint32_t total = 0, n = 0;
  if (uint32_t rc = capability_line(record, &total, &n)) return rc;
  LogMsg(kLogError, "No Of Available Vfs: %u\r\n", n);
  if (n == 0) {
    *count = 0;
    return 0;
  }
  if (*count < n) {
    *count = n;
    return 3;
  }
  std::vector<std::string> links;
  if (virtfn_links(record, links) != 0) {
    *count = 0;
    return 8;
  }
  // Also code 3, but with count 0, which sets a mismatch apart from an array that is too small.
  if (links.size() != n) {
    *count = 0;
    return 3;
  }
  *count = n;
  uint8_t* rows = reinterpret_cast<uint8_t*>(vfs);
  const uint32_t version = load32(rows);
  if (version != 1) return OVMAPI_UNSUPPORTED_VERSION;
  for (size_t i = 0; i < links.size(); ++i) {
    uint8_t* r = rows + i * kVfInfoRow;
    // The address is parsed straight into bytes 36 to 38 of the row; byte 4 then repeats the
    // function number from byte 38.
    if (!vf_address(links[i], &r[36], &r[37], &r[38])) {
      *count = 0;
      return 8;
    }
    store32(r, version);
    r[4] = r[38];
    r[5] = 0xFF;
    r[6] = 1;
    r[7] = 2;
    r[40] = r[41] = r[42] = 1;
    r[43] = 0xFF;
    std::string ifname = vf_interface(links[i]);
    if (ifname.empty()) LogMsg(kLogError, "Get483XXSRIOVVFInfo(): no network interface for %s\r\n", links[i].c_str());
    // The field has 257 units of 16 bits; cutting the name to 256 keeps the last one zero as
    // terminator.
    if (ifname.size() > 256) ifname.resize(256);
    store16(r + 52, uint16_t(ifname.size()));
    memset(r + 54, 0, 257 * 2);
    // Each byte is widened to one 16-bit unit: "eth0" gives length 4 and units at offsets 54, 56,
    // 58 and 60. The cast stops bytes above 0x7F from being sign-extended.
    for (size_t c = 0; c < ifname.size(); ++c) store16(r + 54 + 2 * c, static_cast<unsigned char>(ifname[c]));
    // Three more text fields follow at the same spacing of 516 bytes, 2 plus 257 * 2: 52 + 516 =
    // 568, then 1084 and 1600.
    for (size_t field : {568u, 1084u, 1600u}) memset(r + field + 2, 0, 257 * 2);
  }
  return 0;
}

namespace {

// One option by the debugfs command, else by a single ethtool list row.
uint32_t set_finchp_option(ADAPTER_INFO* record, uint32_t option, uint32_t flags, uint32_t entity,
                           uint32_t row_entity, uint32_t value) {
  // The first route's error code is dropped: if it fails, the ethtool result decides. The two
  // routes can need different entities, hence the separate row_entity.
  if (ov_finchp_set_nvm_cfg_option_internal(record, option, flags, entity, value, 4, 0) == 0) return 0;
  OV_NVM_CFG_OPTION row;
  memset(&row, 0, sizeof row);
  row.version = 1;
  row.option_id = option;
  row.length = 1;
  row.entity = row_entity;
  store32(row.value, value);
  return ov_finchp_set_nvm_cfg_list_ethtool(record, 1, &row);
}

}  // namespace

uint32_t SetFinchPSRIOVforSF(ADAPTER_INFO* record, uint32_t enable, uint32_t count) {
  if (count >= kMaxVfs) {
    LogMsg(kLogError, "Set483XXSRIOVforSF() Invalid VF numbers  %d\n", static_cast<int>(count));
    return 5;
  }
  const uint32_t f = w8regs::SHMEM_FUNC(record, 0, record->device * 8 | record->function);
  // The count goes first, so a failure here leaves the enable option alone. If the second step
  // fails, the new count stays stored.
  if (uint32_t rc = set_finchp_option(record, 74, 0x12, f, f, count)) return rc;
  // The enable option is global: entity 0 for the debugfs command; the
  // ethtool row names the function, as for the VF count.
  if (uint32_t rc = set_finchp_option(record, 70, 0x1C, 0, f, enable ? 1 : 0)) return rc;
  return OVMAPI_REBOOT_REQUIRED;
}
