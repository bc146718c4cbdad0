// RDMA devices of family 483XX interfaces: which maker devices sysfs lists,
// the Ethernet interface each serves, the mode and MTU ibv_devinfo reports,
// and the counters the RDMA driver keeps in debugfs.
#include "family483xx/rdma.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "host/exec_cmd.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

// Finds the maker's RDMA devices in sysfs, ties each to its Ethernet interface and reads its mode,
// MTU and counters. Queries for an adapter go through roce_devices, which counts the devices,
// allocates that many records and has populate_roce_data fill them from sysfs and then from
// ibv_devinfo. The record whose l2_name equals the adapter's service_name supplies the answer, and
// its rdma_name selects the debugfs counters. The position of a name in this table is also its
// index in RoceStats::counter, so the two orders must stay the same.
const char* const kRoceStatNames[kRoceStatCount] = {
    "sent_bytes",          "sent_pkts",
    "rcv_bytes",           "rcv_pkts",
    "icrc_errors",         "retransmit_events",
    "silent_drops",        "rnr_nacks_sent",
    "ecn_pkt_rcv",         "cnp_pkt_rcv",
    "cnp_pkt_sent",        "cnp_pkt_reject",
    "implied_nak_seq_err", "duplicate_request",
    "local_ack_timeout_err", "out_of_sequence",
    "packet_seq_err",      "rnr_nak_retry_err",
    "req_cqe_error",       "req_remote_access_errors",
    "req_remote_invalid_request", "resp_cqe_error",
    "resp_local_length_error", "resp_remote_access_errors",
};

namespace {

const char kInfiniband[] = "/sys/class/infiniband";

std::string device_path(const char* device, const char* rest) {
  return std::string(kInfiniband) + "/" + device + "/" + rest;
}

// Up to 16 bytes of a small sysfs file, terminated; an errno on failure.
int read_small(const std::string& path, char (&text)[17]) {
  memset(text, 0, sizeof text);
  size_t got = 0;
  int rc = platform::current().read_at(path, 0, text, 16, got);
  if (rc != 0) return rc;
  text[got < 16 ? got : 16] = '\0';
  return 0;
}

// Entries of a folder other than "." and "..".
int list_entries(const std::string& path, std::vector<std::string>& names) {
  std::vector<std::string> all;
  int rc = platform::current().list_dir(path, all);
  if (rc != 0) return rc;
  // Cleared after the listing has succeeded, so a failure leaves the caller's names untouched.
  names.clear();
  for (auto& n : all)
    if (n != "." && n != "..") names.push_back(n);
  return 0;
}

// The limit of 64 matches both name fields of RoceDevice, and any other destination must be at
// least that large. Longer names are cut to 63 characters and terminated.
void copy_name(char* dst, const std::string& src) {
  snprintf(dst, 64, "%s", src.c_str());
}

// Requires both a zero exit status and some output from which. One byte of the buffer is withheld
// from the command so that the text stays terminated.
bool ibv_devinfo_available() {
  char out[1024] = {};
  return ExecCmdStr({"which", "ibv_devinfo"}, out, sizeof out - 1) == 0 && out[0] != '\0';
}

// The first line of text containing needle, or "".
std::string first_line_with(const std::string& text, const char* needle) {
  // GrepLines may return several lines; the text before the first newline is kept.
  std::string lines = host::GrepLines(text, needle, false);
  size_t end = lines.find('\n');
  return end == std::string::npos ? lines : lines.substr(0, end);
}

// The defaults are set first, so every early return leaves max_mtu 4096 and active_mtu 0. Both
// lines must be present before either is parsed, which means that output with just one of them
// changes nothing.
void learn_mtus(RoceDevice& r) {
  r.max_mtu = 4096;
  r.active_mtu = 0;
  // The device name becomes a command argument, so it has to pass this check before the tool is
  // run.
  if (!IsValidCmdValue(r.rdma_name)) return;
  std::string out;
  if (ExecCmdOutput({"ibv_devinfo", "-d", r.rdma_name}, out) != 0 || out.empty()) return;
  std::string max_line = first_line_with(out, "max_mtu");
  std::string active_line = first_line_with(out, "active_mtu");
  if (max_line.empty() || active_line.empty()) return;
  uint32_t value = 0;
  if (get_roce_mtu_data("max_mtu", max_line.c_str(), &value) == 0) r.max_mtu = value;
  if (get_roce_mtu_data("active_mtu", active_line.c_str(), &value) == 0) r.active_mtu = value;
}


// The maker devices with their records filled; status 1 when memory runs out.
uint32_t roce_devices(ADAPTER_INFO* adapter, std::unique_ptr<RoceDevice[]>& records,
                      uint32_t& count) {
  // The counting function returns 0 even when the listing fails and then leaves its output alone,
  // so the count has to start at 0.
  count = 0;
  get_orvn_roce_interface_count(&count);
  if (count == 0) return 0;
  records.reset(new (std::nothrow) RoceDevice[count]);
  if (!records) {
    count = 0;
    return OVMAPI_MEMALLOC;
  }
  // The count passed in is the room in the array and the count passed back is the number filled. A
  // device that appears between the two listings therefore cannot overrun the records.
  return populate_roce_data(adapter, records.get(), &count);
}

// A field of the maker device bound to the adapter's interface (the last
// one wins), 0 when none is.
uint32_t bound_device_field(ADAPTER_INFO* adapter, uint32_t RoceDevice::*field, uint32_t* out) {
  // The field is chosen by member pointer, which lets the mode and MTU queries share one lookup.
  if (!adapter || !out) return OVMAPI_INVALID_PARAMETER;
  *out = 0;
  std::unique_ptr<RoceDevice[]> records;
  uint32_t count = 0;
  uint32_t rc = roce_devices(adapter, records, count);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < count; ++i)
    if (strcmp(records[i].l2_name, adapter->service_name) == 0) *out = records[i].*field;
  return 0;
}

}  // namespace

// Returns 0 for a match and 1 for anything else, including an unreadable vendor entry, so callers
// compare with 0.
uint32_t is_orvn_roce_interface(const char* device) {
  if (!device) return 1;
  char text[17];
  if (read_small(device_path(device, "device/vendor"), text) != 0) return 1;
  char expected[8];
  snprintf(expected, sizeof expected, "0x%04x\n", static_cast<unsigned>(kOrvaneVendorId));
  // The expected text is six characters, a newline and the terminator, which fill the 8 bytes
  // exactly; an id of 0x12ab gives "0x12ab\n". Comparing the terminator as well rejects longer
  // text.
  return memcmp(text, expected, sizeof expected) == 0 ? 0 : 1;
}

// The status is 0 even for a null pointer or a failed listing, and count is then not written.
// Callers must preset it.
uint32_t get_orvn_roce_interface_count(uint32_t* count) {
  std::vector<std::string> names;
  if (!count || list_entries(kInfiniband, names) != 0) return 0;
  uint32_t n = 0;
  for (auto& name : names)
    if (is_orvn_roce_interface(name.c_str()) == 0) ++n;
  *count = n;
  return 0;
}

uint32_t get_roce_interface_name(const char* device, char* name) {
  if (!device || !name) return OVMAPI_INVALID_PARAMETER;
  copy_name(name, device);
  return 0;
}

// An RDMA device can list more than one network interface here; the first entry in listing order
// is taken.
uint32_t get_roce_l2_interface(const char* device, char* name) {
  std::vector<std::string> names;
  if (!device || !name || list_entries(device_path(device, "device/net"), names) != 0 ||
      names.empty())
    return 1;
  copy_name(name, names.front());
  return 0;
}

// Looks at port 1 only. The sysfs text has the form "4: ACTIVE", so words are searched for rather
// than the whole text compared.
uint32_t get_roce_port_link_status(const char* device, uint32_t* up) {
  char text[17];
  if (!device || !up || read_small(device_path(device, "ports/1/state"), text) != 0) return 1;
  *up = (strstr(text, "ACTIVE") && !strstr(text, "DOWN")) ? 1 : 0;
  return 0;
}

uint32_t get_rdma_type(const char* device, uint32_t* type) {
  if (!device || !type) return OVMAPI_MEMALLOC;
  char text[17];
  int rc = read_small(device_path(device, "node_type"), text);
  // These errors mean that the entry could not be opened or is not there; other errors are
  // reported as a failed query.
  if (rc == ENOENT || rc == EACCES || rc == EPERM || rc == ENOTDIR || rc == EINVAL)
    return OVMAPI_E_OPEN_FAILED;
  if (rc != 0) return OVMAPI_E_QUERY_FAILED;
  if (strstr(text, "RNIC"))
    *type = 2;
  else if (strstr(text, "CA"))
    *type = 1;
  else
    *type = 0;
  return 0;
}

uint32_t get_roce_port_state(const char* text, uint32_t* active) {
  if (!text || !active) return OVMAPI_INVALID_PARAMETER;
  *active = strstr(text, "PORT_ACTIVE") ? 1 : 0;
  return 0;
}

// On entry count is the room in records, on return the number filled. A failed listing gives count
// 0 with status 0.
uint32_t populate_roce_data_sysfs(RoceDevice* records, uint32_t* count) {
  if (!records || !count) return OVMAPI_INVALID_PARAMETER;
  uint32_t room = *count, filled = 0;
  std::vector<std::string> names;
  if (list_entries(kInfiniband, names) == 0) {
    for (auto& name : names) {
      if (filled >= room) break;
      if (is_orvn_roce_interface(name.c_str()) != 0) continue;
      RoceDevice& r = records[filled++];
      // Zeroed first because the lookups below may fail one by one, and a failed one leaves its
      // field empty or 0.
      memset(&r, 0, sizeof r);
      get_roce_interface_name(name.c_str(), r.rdma_name);
      get_roce_l2_interface(name.c_str(), r.l2_name);
      uint32_t up = 0;
      if (get_roce_port_link_status(name.c_str(), &up) == 0) r.port_state = up;
      uint32_t type = 0;
      if (get_rdma_type(name.c_str(), &type) == 0) r.rdma_type = type;
    }
  }
  *count = filled;
  return 0;
}

// A missing ibv_devinfo is not an error: the sysfs fields are still filled and the MTUs take the
// same defaults as in learn_mtus.
uint32_t populate_roce_data(ADAPTER_INFO* adapter, RoceDevice* records, uint32_t* count) {
  (void)adapter;
  if (!records || !count) return OVMAPI_INVALID_PARAMETER;
  bool tool = ibv_devinfo_available();
  if (!tool) LogMsg(kLogError, "populate_roce_data(): ibv_devinfo command not found\r\n");
  populate_roce_data_sysfs(records, count);
  for (uint32_t i = 0; i < *count; ++i) {
    if (tool) {
      learn_mtus(records[i]);
    } else {
      records[i].max_mtu = 4096;
      records[i].active_mtu = 0;
    }
  }
  return 0;
}

// For "max_mtu: 4096 (5)" it steps past the name and the colon, skips blanks, copies "4096 " up to
// the parenthesis and converts that to 4096. A missing name sets value to 0 and returns 1.
uint32_t get_roce_mtu_data(const char* name, const char* text, uint32_t* value) {
  if (!name || !text || !value) return OVMAPI_INVALID_PARAMETER;
  const char* at = strstr(text, name);
  if (!at) {
    *value = 0;
    return 1;
  }
  at += strlen(name);
  if (*at) ++at;  // the colon
  for (int i = 0; i < 33 && (*at == ' ' || *at == '\t'); ++i) ++at;
  char digits[16] = {};
  for (int i = 0; i < 15 && at[i] && at[i] != '('; ++i) digits[i] = at[i];
  *value = static_cast<uint32_t>(strtoul(digits, nullptr, 10));
  return 0;
}

// A mode of 0 can mean that no device is bound to the interface or that the bound device's type
// was not recognised.
uint32_t get_current_roce_status(ADAPTER_INFO* adapter, uint32_t* mode) {
  return bound_device_field(adapter, &RoceDevice::rdma_type, mode);
}

uint32_t get_current_roce_mtu(ADAPTER_INFO* adapter, uint32_t* mtu) {
  return bound_device_field(adapter, &RoceDevice::active_mtu, mtu);
}

// The name may stand anywhere in the line, but the colon must be within the first 65 characters.
// The number is read after the first colon.
uint32_t fill_roce_stats(const char* line, const char* name, uint64_t* value) {
  if (!line || !name || !value) return OVMAPI_INVALID_PARAMETER;
  if (!strstr(line, name)) return OVMAPI_FEATURE_NOT_AVAILABLE;
  const char* colon = static_cast<const char*>(memchr(line, ':', strnlen(line, 65)));
  if (!colon) return OVMAPI_FEATURE_NOT_AVAILABLE;
  *value = strtoull(colon + 1, nullptr, 10);
  return 0;
}

uint32_t orvn_get_roce_stats(const char* device, RoceStats* stats) {
  if (!device || !stats) return OVMAPI_INVALID_PARAMETER;
  // The device name must stay a single path component, or the path built below would leave the
  // driver's folder.
  if (strchr(device, '/') || strcmp(device, "..") == 0) return OVMAPI_E_OPEN_FAILED;
  std::string text;
  if (platform::current().read_file(std::string("/sys/kernel/debug/ardor/") + device + "/stats",
                                    text) != 0)
    return OVMAPI_E_OPEN_FAILED;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos < 255 ? end - pos : 255);
    pos = end + 1;
    // The first table name found in the line takes it. A name contained in another one would have
    // to come after the longer name. Counters that have no line keep the caller's values, since
    // nothing is zeroed here.
    for (int i = 0; i < kRoceStatCount; ++i)
      if (fill_roce_stats(line.c_str(), kRoceStatNames[i], &stats->counter[i]) == 0) break;
  }
  return 0;
}

uint32_t get_483xx_roce_stats(ADAPTER_INFO* adapter, RoceStats* stats) {
  if (!adapter || !stats) return OVMAPI_INVALID_PARAMETER;
  std::unique_ptr<RoceDevice[]> records;
  uint32_t count = 0;
  uint32_t rc = roce_devices(adapter, records, count);
  if (rc != 0) return rc;
  // No devices at all is reported as unavailable. If devices exist but none is bound to this
  // interface, the result is 0 and stats is unchanged.
  if (count == 0) return OVMAPI_FEATURE_NOT_AVAILABLE;
  rc = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (strcmp(records[i].l2_name, adapter->service_name) == 0)
      rc = orvn_get_roce_stats(records[i].rdma_name, stats);
  return rc;
}
