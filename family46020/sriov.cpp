// SR-IOV information of a 10G line physical function: whether the chip and
// its management firmware allow SR-IOV, the VF counts of the PCI capability
// as lspci prints it, and per VF its address, interface and counters from
// the function's virtfn links in sysfs.
#include <cstdlib>
#include <deque>
#include <cstring>
#include <string>
#include <vector>

#include "family46020/family46020.h"
#include "family46020/shmem_read.h"
#include "family46020/sriov_text.h"
#include "host/exec_cmd.h"
#include "host/net_control.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

using namespace family46020;

namespace {

using ulong = unsigned long;

constexpr uint32_t kFailed = OVMAPI_E_GENERIC;  // 8: command, directory or counter failure
constexpr uint32_t kMfwVersionAt = 8;
// The whole version word is compared as one unsigned number, so 0x07040000 is the lowest that
// passes IsSriovSupported().
constexpr uint32_t kLastMfwWithoutSriov = 0x0703FFFF;
constexpr uint32_t kShmem2MfwSettings = 192;
constexpr uint32_t kHideSriovMenu = 1u << 9;
// Distance in bytes between VF entries in the caller's array. Entries are filled through raw byte
// offsets, so this and the offsets must match the public record's layout.
constexpr size_t kVfStatsEntry = 456;
constexpr size_t kVfInfoEntry = 2180;

// Copies the first four bytes of any of the public records, which is where each keeps its version,
// without needing the record's type.
uint32_t version_of(const void* record) {
  uint32_t v;
  memcpy(&v, record, sizeof v);
  return v;
}

// The template argument sets how many bytes are written, and memcpy lets the offset be unaligned.
template <typename T>
void put(uint8_t* at, T value) {
  memcpy(at, &value, sizeof value);
}

// dddd:bb:dd.f: the domain is kept, so a function of another PCI domain is
// never taken for the one of domain 0 with the same bus address.
std::string pci_address(const ADAPTER_INFO* r) {
  char text[32];
  // The masks hold each part to its printed width, so the text is 12 characters: domain 0, bus 3,
  // device 0, function 1 gives 0000:03:00.1.
  snprintf(text, sizeof text, "%04x:%02x:%02x.%x", r->domain & 0xFFFF, r->bus & 0xFF,
           r->device & 0x1F, r->function & 7);
  return text;
}

std::string function_folder(const ADAPTER_INFO* r) { return "/sys/bus/pci/devices/" + pci_address(r); }

// Both the lspci exit code and the parse must succeed; otherwise the counts keep the caller's
// values and kFailed goes back.
uint32_t vf_counts(ADAPTER_INFO* r, uint32_t* total, uint32_t* enabled) {
  std::string out;
  if (ExecCmdOutput({"lspci", "-s", pci_address(r), "-vv"}, out) != 0 ||
      !sriov_vf_counts(out, total, enabled)) {
    LogMsg(kLogError, "lspci -s %s -vv gave no VF counts\r\n", pci_address(r).c_str());
    return kFailed;
  }
  return 0;
}

// Splits at slashes and drops empty parts, so "/sys//bus/" gives "sys" and "bus". Setting the
// position one past the end after the last part is what stops the loop.
std::deque<std::string> path_parts(const std::string& path) {
  std::deque<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Whether the link leads to a folder inside /sys, following every link on
// the way as the kernel does.
bool link_stays_in_sys(const std::string& link) {
  std::vector<std::string> done;
  std::deque<std::string> todo = path_parts(link);
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // A path that climbs above the root is refused here.
      if (done.empty()) return false;
      done.pop_back();
      continue;
    }
    done.push_back(part);
    std::string path;
    for (const std::string& d : done) path += "/" + d;
    platform::FileInfo info;
    if (platform::current().stat(path, info, false) != 0) return false;
    if (!info.is_link) continue;
    std::string target;
    // The 33rd link is refused, which ends a loop of links that point at each other.
    if (++hops > 32 || platform::current().read_link(path, target) != 0 || target.empty()) return false;
    // A relative target starts from the folder that holds the link, so the link's own name comes
    // off first. With done at sys/bus/pci/devices/X and target ../../../devices/Y, removing X and
    // three more parts leaves sys, and the walk ends at sys/devices/Y. An absolute target starts
    // again from the root.
    done.pop_back();
    if (target[0] == '/') done.clear();
    std::deque<std::string> more = path_parts(target);
    // The target's parts go before those still waiting, since the rest of the path lies below the
    // place the link leads to.
    todo.insert(todo.begin(), more.begin(), more.end());
  }
  // At least one folder below /sys is required, so /sys itself does not pass.
  return done.size() >= 2 && done[0] == "sys";
}

// The VF's address from its link; false for a link that leaves /sys.
bool vf_address(const std::string& link, uint8_t* bus, uint8_t* device, uint8_t* function) {
  // The order matters: a link that fails the check is not handed on to the address reader.
  return link_stays_in_sys(link) && GetVFBusDeviceFunction(link.c_str(), bus, device, function) == 0;
}

// The VF's interface: the first folder of its net folder ("" when none).
bool vf_interface(const std::string& link, std::string& name) {
  char buf[256] = {};
  const std::string net = link + "/net";
  // An unreadable net folder and an empty one give the same answer. Both callers log it and carry
  // on with the VF.
  if (ReadDir(net.c_str(), buf, sizeof buf) != 0 || buf[0] == '\0') return false;
  name = buf;
  return true;
}

// The virtfn links of the function, in listing order.
bool virtfn_links(ADAPTER_INFO* r, std::vector<std::string>& links) {
  NODE_LIST* list = nullptr;
  const std::string folder = function_folder(r);
  if (EnumerateDirectories(folder.c_str(), "virtfn", kDirEntryLink, &list) != 0 || list == nullptr)
    return false;
  for (LIST_NODE* n = GetNextNode(list, nullptr); n; n = GetNextNode(list, n)) {
    const char* name = static_cast<const char*>(GetNodeData(n));
    // The name is copied into a string before the list is freed, and strnlen stops at the node's
    // size in case the name has no terminator.
    if (name) links.push_back(folder + "/" + std::string(name, strnlen(name, size_t(n->size))));
  }
  FreeDirList(list);
  return true;
}

// Identification, support and counts shared by the four calls.
uint32_t sriov_start(ADAPTER_INFO* r, const char* name, uint32_t* total, uint32_t* enabled) {
  // Identification comes first, then the support check, then lspci, and the first failure decides
  // the code the caller returns. The name argument serves the log lines alone.
  uint32_t rc = Identify46020Port(r);
  if (rc != 0) {
    LogMsg(kLogError, "%s() Identify46020Port() failed(%lu)\r\n", name, ulong(rc));
    return rc;
  }
  if (!IsSriovSupported(r)) {
    LogMsg(kLogError, "%s() SRIOV not supported\r\n", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  return vf_counts(r, total, enabled);
}

// Leaves the version in bytes 0 to 3 as the caller set it. Byte 5 holds the low eight bits of the
// enabled count.
void fill_switch_stats(uint8_t* s, uint32_t enabled) {
  s[4] = 0xFF;
  s[5] = uint8_t(enabled);
  memset(s + 6, 0xFF, 4);
}

}  // namespace


// Returns 1 for supported and 0 otherwise. It goes from shmem to the firmware version, then
// through shmem2 to the settings word, and stops at the first test that fails. A failed read
// therefore counts as no support.
int IsSriovSupported(ADAPTER_INFO* r) {
  if (IsW5x(r)) {
    LogMsg(kLogError, "IsSriovSupported() only W6 and later chips are supported\r\n");
    return 0;
  }
  auto failed = [](uint32_t rc) {
    LogMsg(kLogError, "IsSriovSupported() ReadTsxReg() failed(%lu)\r\n", ulong(rc));
    return 0;
  };
  uint32_t shmem = 0, mfw = 0;
  if (!read_shmem_base(r, &shmem) || !read_at(r, shmem, kMfwVersionAt, &mfw))
    return failed(OVMAPI_E_REG_READ_FAILED);
  if (mfw <= kLastMfwWithoutSriov) {
    LogMsg(kLogError, "IsSriovSupported() uMfwVer 0x%08lX does not support SRIOV\r\n", ulong(mfw));
    return 0;
  }
  uint32_t shmem2 = 0;
  if (uint32_t rc = GetShmemBase2(r, &shmem2)) {
    LogMsg(kLogError, "IsSriovSupported() GetShmemBase2() failed(%lu)\r\n", ulong(rc));
    return 0;
  }
  uint32_t settings = 0, word = 0;
  if (!read_at(r, shmem2, kShmem2MfwSettings, &settings)) return failed(OVMAPI_E_REG_READ_FAILED);
  // Zero means there is no settings block and so no hide flag to test. This must come before the
  // next read, because a base of 0 is refused there and would turn support into a failure.
  if (settings == 0) return 1;
  // The settings word is itself an address; the flags lie 16 bytes past it.
  if (!read_at(r, settings, 16, &word)) return failed(OVMAPI_E_REG_READ_FAILED);
  if (word & kHideSriovMenu) {
    LogMsg(kLogError, "IsSriovSupported() hide SRIOV menu is set\r\n");
    return 0;
  }
  return 1;
}

uint32_t GetSRIOVSwitchStats(ADAPTER_INFO* r, OV_SRIOV_SWITCH_STATS* stats) {
  uint32_t total = 0, enabled = 0;
  if (uint32_t rc = sriov_start(r, "GetSRIOVSwitchStats", &total, &enabled)) return rc;
  // The version is tested after the hardware steps, so an unsupported adapter is reported ahead of
  // a wrong record version.
  if (version_of(stats) != 1) {
    LogMsg(kLogError, "GetSRIOVSwitchStats() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  fill_switch_stats(reinterpret_cast<uint8_t*>(stats), enabled);
  return 0;
}

uint32_t GetSRIOVSwitchInfo(ADAPTER_INFO* r, _OV_SRIOV_SWITCH_INFO* info) {
  uint32_t total = 0, enabled = 0;
  if (uint32_t rc = sriov_start(r, "GetSRIOVSwitchInfo", &total, &enabled)) return rc;
  if (version_of(info) != 1) {
    LogMsg(kLogError, "GetSRIOVSwitchInfo() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  uint8_t* p = reinterpret_cast<uint8_t*>(info);
  p[4] = 0xFF;
  p[5] = uint8_t(total);
  p[6] = uint8_t(enabled);
  p[7] = 1;
  p[8] = 0xFF;
  p[9] = 1;
  put<uint16_t>(p + 12, 0);
  memset(p + 14, 0, 257);
  return 0;
}

uint32_t GetSRIOVVFStats(ADAPTER_INFO* r, OV_SRIOV_SWITCH_STATS* stats, uint32_t capacity,
                         _OV_SRIOV_VF_STATS* vfs) {
  uint32_t total = 0, enabled = 0;
  uint32_t rc = sriov_start(r, "GetSRIOVVFStats", &total, &enabled);
  if (rc == kFailed) LogMsg(kLogError, "GetSRIOVVFStats(): ExecCmdStr() failed");
  if (rc != 0) return rc;
  uint8_t* s = reinterpret_cast<uint8_t*>(stats);
  // Having no VFs is a success. It returns before any version test, with byte 5 of the switch
  // record written and the VF array untouched.
  if (enabled == 0) {
    s[5] = 0;
    LogMsg(kLogError, "GetSRIOVVFStats(): No VFs Available\r\n");
    return 0;
  }
  if (version_of(stats) != 1) {
    LogMsg(kLogError, "GetSRIOVVFStats() unsupported OV_SRIOV_SWITCH_STATS version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // Filled before the capacity test, so a caller that gets OVMAPI_BUFSHORT can still read the
  // enabled count from byte 5.
  fill_switch_stats(s, enabled);
  if (capacity < enabled) {
    LogMsg(kLogError, "GetSRIOVVFStats() not enought buffer\r\n");
    return OVMAPI_BUFSHORT;
  }
  std::vector<std::string> links;
  if (!virtfn_links(r, links)) {
    LogMsg(kLogError, "GetSRIOVVFStats(): EnumerateDirectories failed \r\n");
    return kFailed;
  }
  // The capacity was tested against the lspci count but the loop below runs over the links.
  // Equality keeps it inside the caller's array.
  if (links.size() != enabled) {
    LogMsg(kLogError, "GetSRIOVVFStats(): Node Count  and Available VFs do not match\r\n");
    return kFailed;
  }
  // The version is read from the first entry and stands for the whole array.
  if (version_of(vfs) != 1) {
    LogMsg(kLogError, "GetSRIOVVFStats() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  uint8_t* base = reinterpret_cast<uint8_t*>(vfs);
  for (size_t i = 0; i < links.size(); ++i) {
    uint8_t* e = base + i * kVfStatsEntry;
    uint8_t bus = 0, device = 0, function = 0;
    if (!vf_address(links[i], &bus, &device, &function)) {
      LogMsg(kLogError, "GetSRIOVVFStats:GetVFBusDeviceFunction() failed\r\n");
      return kFailed;
    }
    // All ones marks a counter with no value. A VF without an interface keeps these and the loop
    // goes on, while a failed counter read on a named interface ends the call, leaving earlier
    // entries filled.
    uint64_t counters[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    std::string ifname;
    if (!vf_interface(links[i], ifname)) {
      LogMsg(kLogError, "GetSRIOVVFStats(): ReadDir() Failed Maybe it is bound to VM\r\n");
    } else if (ReadVfStats(ifname.c_str(), &counters[0], &counters[1], &counters[2], &counters[3]) != 0) {
      LogMsg(kLogError, "GetSRIOVVFStats() ReadVfStats Failed for device: %s\r\n", ifname.c_str());
      return kFailed;
    }
    e[4] = function;
    e[5] = 0xFF;
    e[6] = 1;
    e[7] = 2;
    // The four counters land at offsets 40, 48, 56 and 64.
    for (int k = 0; k < 4; ++k) put<uint64_t>(e + 40 + 8 * k, counters[k]);
  }
  return 0;
}

// count carries the array's capacity in and the number of VFs out. With too small a capacity it
// returns the number needed, so the caller can allocate and call again.
uint32_t GetSRIOVVFInfo(ADAPTER_INFO* r, uint32_t* count, _OV_SRIOV_VF_INFO* vfs) {
  LogMsg(kLogInfo, "Entering GetSRIOVVFInfo()\r\n");
  uint32_t total = 0, enabled = 0;
  if (uint32_t rc = sriov_start(r, "GetSRIOVVFInfo", &total, &enabled)) return rc;
  LogMsg(kLogError, "No Of Available Vfs: %u\r\n", enabled);
  if (enabled == 0) {
    *count = 0;
    LogMsg(kLogError, "GetSRIOVVFInfo(): No VFs Available\r\n");
    return 0;
  }
  if (*count < enabled) {
    *count = enabled;
    LogMsg(kLogError, "GetSRIOVVFInfo() not enought buffer\r\n");
    return OVMAPI_BUFSHORT;
  }
  std::vector<std::string> links;
  if (!virtfn_links(r, links)) {
    *count = 0;
    LogMsg(kLogError, "GetSRIOVVFInfo(): EnumerateDirectories()failed\r\n");
    return kFailed;
  }
  // The loop below fills one entry per link, so a listing that disagrees with lspci must stop
  // here. Unlike the short buffer above, this reports a count of 0.
  if (links.size() != enabled) {
    *count = 0;
    LogMsg(kLogError, "GetSRIOVVFInfo() not enought buffer\r\n");
    return OVMAPI_BUFSHORT;
  }
  *count = enabled;
  if (version_of(vfs) != 1) {
    LogMsg(kLogError, "GetSRIOVVFInfo() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  uint8_t* base = reinterpret_cast<uint8_t*>(vfs);
  for (size_t i = 0; i < links.size(); ++i) {
    uint8_t* e = base + i * kVfInfoEntry;
    // Bus, device and function go straight into bytes 36 to 38 of the entry.
    if (!vf_address(links[i], e + 36, e + 37, e + 38)) {
      *count = 0;
      LogMsg(kLogError, "GetSRIOVVFInfo:GetVFBusDeviceFunction()  failed\r\n");
      return kFailed;
    }
    // Repeats the function number that vf_address() has just stored, so it has to follow that
    // call.
    e[4] = e[38];
    e[5] = 0xFF;
    e[6] = 1;
    e[7] = 2;
    e[40] = e[41] = e[42] = 1;
    e[43] = 0xFF;
    std::string ifname;
    // A missing interface is logged but not fatal; the name stays empty with length 0.
    if (!vf_interface(links[i], ifname)) LogMsg(kLogError, "GetSRIOVVFInfo(): ReadDir() Failed\r\n");
    // The name widened to 16-bit characters, each byte with its sign.
    memset(e + 54, 0, 257);
    // At two bytes a character, 128 characters take 256 of the 257 cleared bytes. "eth2" gives a
    // length of 4 and fills bytes 54 to 61.
    const size_t n = std::min<size_t>(ifname.size(), 128);
    for (size_t k = 0; k < n; ++k) put<int16_t>(e + 54 + 2 * k, int16_t(int8_t(ifname[k])));
    put<uint16_t>(e + 52, uint16_t(n));
    for (size_t text : {570, 1086, 1602}) memset(e + text, 0, 257);
  }
  return 0;
}

// Returns 0 in every case. count is written when all six words were read and otherwise keeps its
// value, so the caller should set it beforehand.
uint32_t get_num_vf_vc(ADAPTER_INFO* r, uint32_t* count) {
  FuncMfConfig f;
  if (read_func_mf_config(r, &f) && f.got == 6) *count = f.words[5];
  return 0;
}
