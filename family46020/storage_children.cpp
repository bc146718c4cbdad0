// Storage child functions: the iSCSI offload, FCoE and iSER personalities
// that offload drivers bind to a physical function's interface, found in
// sysfs while the registry is built, with their binding and online state.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "family46020/family46020.h"
#include "host/driver_info.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/sysfs_files.h"
#include "host/tsmapi.h"
#include "platform/platform.h"

namespace {

constexpr const char* kIscsiTransport = "/sys/class/iscsi_transport";
constexpr const char* kIscsiHost = "/sys/class/iscsi_host";
constexpr const char* kFcHost = "/sys/class/fc_host";
constexpr const char* kUio = "/sys/class/uio";
constexpr const char* kInfiniband = "/sys/class/infiniband";
// Joined paths stay within the routines' 256-byte buffers; a longer one is
// skipped, not read.
constexpr size_t kPathLimit = 255;

// 255 characters pass and 256 do not, which leaves a byte for the terminator.
bool fits(const std::string& path) { return path.size() <= kPathLimit; }

// Folder entries sorted by name in byte order, visited last to first.
std::vector<std::string> walk(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that is missing or too long gives an empty list, so callers' loops simply do not run.
  if (!fits(folder) || platform::current().list_dir(folder, names) != 0) return {};
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n == "." || n == ".."; }),
              names.end());
  // Byte order is not number order: host10, host2 and host9 are visited as host9, host2, host10.
  // Where several entries match, this decides which one a child gets.
  std::sort(names.begin(), names.end(), std::greater<std::string>());
  return names;
}

// The whole name must match, so "velk" does not accept "velkx".
bool driver_is(const ADAPTER_INFO* r, const char* name) { return strcmp(r->driver_name, name) == 0; }

// The interface an FC host serves: the text after the first "over " up to
// the first blank, dot or hyphen ("... over eth2.100" names eth2); empty
// unless the symbolic name is one of the velkfc driver's.
std::string fcoe_interface(const std::string& host) {
  // Zeroed first because ReadFileContent() leaves the buffer alone when the file cannot be read;
  // the text is then empty and no interface is found.
  char symbolic[256] = {};
  ReadFileContent((std::string(kFcHost) + "/" + host).c_str(), "symbolic_name", symbolic, sizeof symbolic);
  const std::string text = symbolic;
  const size_t over = text.find("over ");
  if (text.empty() || text.find("velkfc") == std::string::npos || over == std::string::npos) return {};
  const std::string rest = text.substr(over + 5);
  return rest.substr(0, rest.find_first_of(" .-"));
}

// An FC host that belongs to the child's parent: the interface it serves,
// else empty.
std::string host_of_parent(const ADAPTER_INFO* parent, const std::string& host, bool log) {
  // A host counts when its folder has npiv_vports_inuse, its symbolic name gives the parent's
  // interface, and the parent runs velkx. The log flag lets GetChildInfo() report a wrong driver
  // while updateFcoeHost() stays silent.
  const std::string folder = std::string(kFcHost) + "/" + host;
  if (!fits(folder) || !FileFoundInDir(folder.c_str(), "npiv_vports_inuse")) return {};
  const std::string iface = fcoe_interface(host);
  if (iface.empty() || iface != parent->service_name) return {};
  if (!driver_is(parent, "velkx")) {
    if (log) LogMsg(kLogError, "GetChildInfo: %s can't have a VALID FCoE device.\n", parent->service_name);
    return {};
  }
  return iface;
}

// A record for a child of parent with the parent's PCI and hardware facts.
ADAPTER_INFO* new_child(ADAPTER_INFO* parent, uint32_t family, const char* prefix, const char* iface) {
  // The child points to its parent, but the parent does not yet point back. The caller owns the
  // record until list_child() takes it, and must free it on any earlier failure.
  ADAPTER_INFO* c = AllocateAdapter();
  if (!c) return nullptr;
  CopyParentFacts(c, parent);
  c->parent = parent;
  c->adapter.nic_type = family;
  CopyText(c->service_name, (std::string(prefix) + iface).c_str());  // cut at the field, never past it
  return c;
}

// Lists the child and gives it the next handle; false (record released)
// when the list refuses it.
bool list_child(ADAPTER_INFO* c, ADAPTER_LIST& list, const char* failure) {
  // Here 0 means refused. The record is freed on that path, so a caller must not touch it after
  // false.
  if (AppendAdapterList(c, &list.head, &list.tail) == 0) {
    LogMsg(kLogError, "%s", failure);
    FreeAdapter(c);
    return false;
  }
  // The number is taken after the list accepts the child, so a refused one uses up no handle. Both
  // copies of the handle must agree.
  c->handle = tsmapi.handle_count++;
  c->adapter.handle = c->handle;
  return true;
}

// An iSCSI offload or FCoE child with the driver facts the management API
// fills; null (logged, nothing kept) when it cannot be completed.
ADAPTER_INFO* offload_child(ADAPTER_INFO* parent, uint32_t family, const char* iface) {
  const bool iscsi = family == OVMAPI_NIC_ISCSI_CHILD;
  const char* who = iscsi ? "AddIscsiChild" : "AddFcoeChild";
  LogMsg(kLogInfo, "%s: %s device for %s is found\n", who, iscsi ? "iSCSI" : "FCoE", parent->service_name);
  ADAPTER_INFO* c = new_child(parent, family, iscsi ? "iscsi_" : "fcoe_", iface);
  if (!c) {
    LogMsg(kLogWarning, "%s: memory allocation failed\r\n", who);
    return nullptr;
  }
  // This call reports failure with 0. The child is not in any list yet, so freeing it is all the
  // cleanup needed.
  if (GetDevInfoFromEnum(c) == 0) {
    LogMsg(kLogError, "%s: GetDevInfoFromEnum() failed\r\n", who);
    FreeAdapter(c);
    return nullptr;
  }
  return c;
}

// Returns 1 when the child is listed and linked, 0 when nothing was kept.
uint32_t AddIscsiChild(ADAPTER_INFO* parent) {
  ADAPTER_INFO* c = offload_child(parent, OVMAPI_NIC_ISCSI_CHILD, parent->service_name);
  if (!c) return 0;
  // IscsiDevBound() finds the interface through the child's parent pointer, which new_child() has
  // already set.
  c->adapter.driver_loaded = IscsiDevBound(c) ? 1 : 0;
  LogMsg(kLogInfo, c->adapter.driver_loaded ? "AddIscsiChild: iSCSI device for %s is bound\n"
                                            : "AddIscsiChild: iSCSI device for %s is NOT bound\n",
         parent->service_name);
  if (!list_child(c, tsmapi.iscsi_list, "AddIscsiChild: AppendAdapterList() iscsi failed\r\n")) return 0;
  // Linked after list_child() succeeds, so the parent does not end up pointing at a freed record.
  parent->iscsi_child = c;
  LogMsg(kLogInfo, "AddIscsiChild: iSCSI device for %s is added to iscsi_list, driver_loaded = 0x%x\n",
         parent->service_name, c->adapter.driver_loaded);
  return 1;
}

// Leaves the host name and the online state to GetChildInfo(), which knows the FC host. The name
// is built from the interface passed in, not from the parent record.
uint32_t AddFcoeChild(ADAPTER_INFO* parent, const char* iface) {
  ADAPTER_INFO* c = offload_child(parent, OVMAPI_NIC_FCOE_CHILD, iface);
  if (!c) return 0;
  if (!list_child(c, tsmapi.fcoe_list, "AddFcoeChild: AppendAdapterList() fcoe failed\r\n")) return 0;
  parent->fcoe_child = c;
  LogMsg(kLogInfo, "AddFcoeChild: FCoE device for %s is added to fcoe_list\n", parent->service_name);
  return 1;
}

// Unlike the offload children, this one does not call GetDevInfoFromEnum(); its driver facts are
// set here from fixed names, the parent and the module's version file.
uint32_t AddIserChild(ADAPTER_INFO* parent) {
  LogMsg(kLogInfo, "AddIserChild: Iser device for %s is found\n", parent->service_name);
  ADAPTER_INFO* c = new_child(parent, OVMAPI_NIC_ISCSI_CHILD, "iscsi_", parent->service_name);
  if (!c) {
    LogMsg(kLogWarning, "AddIserChild: memory allocation failed\r\n");
    return 0;
  }
  CopyText(c->adapter.product_name, "ardor");
  // Must be set before the steps below: it names the module folder for the version,
  // IscsiDevBound() answers true for it, and CopyParentFactsToChildren() knows an iSER child by
  // it.
  CopyText(c->driver_name, "ardor");
  char text[300];
  snprintf(text, sizeof text, "iSER over %s", parent->service_name);
  CopyText(c->adapter.description, text);
  CopyText(c->adapter.title, text);
  CopyText(c->manufacturer, parent->manufacturer);
  char version[40] = {};
  ReadFileContent((std::string("/sys/module/") + c->driver_name).c_str(), "version", version, sizeof version);
  // An unreadable version file leaves the field as it was.
  if (version[0]) CopyText(c->adapter.driver_version, version);
  c->adapter.driver_loaded = IscsiDevBound(c) ? 1 : 0;
  if (!list_child(c, tsmapi.iscsi_list, "AddIserChild: AppendAdapterList() iscsi failed\r\n")) return 0;
  parent->iscsi_child = c;
  LogMsg(kLogInfo, "AddIserChild: Iser device for %s is added to iscsi_list, driver_loaded = 0x%x\n",
         parent->service_name, c->adapter.driver_loaded);
  return 1;
}

// "aa:bb:cc:dd:ee:ff" into bytes 2 to 7; false (bytes left) for another form.
bool parse_mac(const char* text, uint8_t out[8]) {
  unsigned b[6];
  char tail = 0;
  // sscanf returns 6 when the text ends after the address and 7 when one more character follows.
  // That character may be the newline sysfs adds; anything else is rejected.
  if (sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) < 6)
    return false;
  if (tail != 0 && tail != '\n') return false;
  out[0] = out[1] = 0;
  // "02:00:00:00:00:05" gives the eight bytes 0, 0, 2, 0, 0, 0, 0, 5.
  for (int i = 0; i < 6; ++i) out[2 + i] = uint8_t(b[i]);
  return true;
}

}  // namespace

// Copies location, memory, interrupt and ID fields, and leaves the child's names, handle, driver
// state and links alone. A null on either side is ignored, which lets CopyParentFactsToChildren()
// pass children that do not exist.
void CopyParentFacts(ADAPTER_INFO* child, const ADAPTER_INFO* parent) {
  if (!child || !parent) return;
  child->flags = parent->flags;
  child->slot_number = parent->slot_number;
  child->domain = parent->domain;
  child->bus = parent->bus;
  child->device = parent->device;
  child->function = parent->function;
  child->mem_base_low = parent->mem_base_low;
  child->mem_base_high = parent->mem_base_high;
  child->irq = parent->irq;
  child->chip_rev_id = parent->chip_rev_id;
  child->phy_id = parent->phy_id;
  child->pci_base_addr = parent->pci_base_addr;
  child->bar_size = parent->bar_size;
  child->vendor_id = parent->vendor_id;
  child->device_id = parent->device_id;
  child->subsystem_vendor_id = parent->subsystem_vendor_id;
  child->subsystem_id = parent->subsystem_id;
  child->revision_id = parent->revision_id;
}

// Copies the facts again for every adapter in phy_list, bringing existing children in line with
// the parent's present values.
void CopyParentFactsToChildren() {
  for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next) {
    CopyParentFacts(a->iscsi_child, a);
    CopyParentFacts(a->fcoe_child, a);
    // An iSER child names its parent's vendor; the offload drivers' children
    // keep the maker's name.
    if (a->iscsi_child && driver_is(a->iscsi_child, "ardor"))
      CopyText(a->iscsi_child->manufacturer, a->manufacturer);
  }
}

// Gives the first line of the file without its newline. The result is 0 whether or not the read
// worked, and on failure out is untouched, so callers zero the buffer first and test for an empty
// string.
uint32_t ReadFileContent(const char* folder, const char* file, char* out, size_t size) {
  if (!folder || !file || !out || size < 2) return 0;
  const std::string path = std::string(folder) + "/" + file;
  std::string text;
  if (!fits(path) || platform::current().read_file(path, text) != 0) return 0;
  text = text.substr(0, text.find('\n'));
  // Keeps at most size - 2 characters, so a 64-byte buffer holds 62 and the terminator always
  // fits.
  if (text.size() > size - 2) text.resize(size - 2);
  memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return 0;
}

// Looks for an exact entry name; a null argument or an unreadable folder counts as not found.
bool FileFoundInDir(const char* folder, const char* name) {
  std::vector<std::string> names;
  if (!folder || !name || platform::current().list_dir(folder, names) != 0) return false;
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Returns 2 for an entry named velki, 1 for one containing tsx213x, and 0 for neither. The first
// match in listing order decides, as the names are not sorted here.
uint32_t FindIscsi() {
  std::vector<std::string> names;
  if (platform::current().list_dir(kIscsiTransport, names) != 0) {
    LogMsg(kLogError, "FindIscsi: %s is not existing\n", kIscsiTransport);
    return 0;
  }
  for (const std::string& n : names) {
    if (n == "velki") return 2;
    if (n.find("tsx213x") != std::string::npos) return 1;
  }
  return 0;
}

// Attaches at most one iSCSI and one FCoE child to the parent, and an existing child is kept. The
// result is 0 even when nothing is found, so the outcome is read from the parent's child pointers.
uint32_t GetChildInfo(ADAPTER_INFO* parent) {
  if (tsmapi.iscsi_mode == 2) {
    for (const std::string& host : walk(kIscsiHost)) {
      char netdev[256] = {};
      ReadFileContent((std::string(kIscsiHost) + "/" + host).c_str(), "netdev", netdev, sizeof netdev);
      // The host belongs to this parent when its netdev file holds the parent's interface name. An
      // empty text means the file was missing or blank.
      if (netdev[0] == '\0' || strcmp(netdev, parent->service_name) != 0) continue;
      if (!driver_is(parent, "velk") && !driver_is(parent, "velkx")) {
        LogMsg(kLogError, "GetChildInfo: %s can't have a VALID iSCSI device.\n", parent->service_name);
        continue;
      }
      if (parent->iscsi_child) continue;
      AddIscsiChild(parent);
      // One attempt is made, whether or not the child was added. The FCoE loop below goes on to
      // the next host when adding fails.
      break;
    }
  } else {
    LogMsg(kLogInfo, "GetChildInfo: iscsi_mode = %u, no offload iSCSI child\n", tsmapi.iscsi_mode);
  }
  for (const std::string& host : walk(kFcHost)) {
    const std::string iface = host_of_parent(parent, host, true);
    if (iface.empty() || parent->fcoe_child) continue;
    if (!AddFcoeChild(parent, iface.c_str())) continue;
    ADAPTER_INFO* c = parent->fcoe_child;
    // The host name has to be stored first, because FcoeDeviceOnLine() builds the port_state path
    // from it.
    CopyText(c->fcoe_host_name, host.c_str());
    c->adapter.driver_loaded = FcoeDeviceOnLine(c) ? 1 : 0;
    break;
  }
  return 0;
}

// Applies to parents on the ardoe driver. It looks through the net folder of each InfiniBand
// device for the parent's interface, then adds the child and gives both records its MAC address.
uint32_t GetIserChildInfo(ADAPTER_INFO* parent) {
  if (!driver_is(parent, "ardoe")) return 0;
  for (const std::string& dev : walk(kInfiniband)) {
    const std::string net = std::string(kInfiniband) + "/" + dev + "/device/net";
    for (const std::string& iface : walk(net)) {
      if (iface != parent->service_name || parent->iscsi_child) continue;
      if (AddIserChild(parent)) {
        char address[64] = {};
        // The length passed is one short of the zeroed buffer, holding back a byte to end the text
        // for parse_mac().
        ReadFileData((net + "/" + iface).c_str(), "address", address, sizeof address - 1);
        ADAPTER_INFO* c = parent->iscsi_child;
        // If the address does not parse, both MAC fields keep their earlier values and the child
        // stays listed.
        if (parse_mac(address, c->iscsi_mac_addr))
          memcpy(parent->iscsi_mac_addr, c->iscsi_mac_addr, sizeof parent->iscsi_mac_addr);
      }
      // Leaves the inner loop; later devices are still walked, but the iscsi_child test above
      // prevents a second child. If adding failed, another device with the same interface gets a
      // try.
      break;
    }
  }
  return 0;
}

// Follows sysfs from a uio device to its SCSI host and on to the interface. For example, uio0
// named velk_ocon with device/host5 leads to /sys/class/iscsi_host/host5/netdev, and eth2 there
// means bound if the parent is eth2.
bool IscsiDevBound(ADAPTER_INFO* child) {
  if (driver_is(child, "ardor")) return true;
  if (!child->parent) return false;
  for (const std::string& uio : walk(kUio)) {
    char name[64] = {};
    ReadFileContent((std::string(kUio) + "/" + uio).c_str(), "name", name, sizeof name);
    if (strcmp(name, "velk_ocon") != 0 && strcmp(name, "velkx_ocon") != 0) continue;
    for (const std::string& entry : walk(std::string(kUio) + "/" + uio + "/device")) {
      if (entry.find("host") == std::string::npos) continue;
      char netdev[256] = {};
      ReadFileContent((std::string(kIscsiHost) + "/" + entry).c_str(), "netdev", netdev, sizeof netdev);
      if (netdev[0] && strcmp(netdev, child->parent->service_name) == 0) return true;
    }
  }
  return false;
}

// Needs fcoe_host_name to be set. The comparison is exact and works because ReadFileContent()
// drops the newline; a missing file gives an empty state, which counts as offline.
bool FcoeDeviceOnLine(ADAPTER_INFO* child) {
  char state[64] = {};
  ReadFileContent((std::string(kFcHost) + "/" + child->fcoe_host_name).c_str(), "port_state", state,
                  sizeof state);
  return strcmp(state, "Online") == 0;
}

// Returns 1 when the child was moved to this host. All tests come before the first write, so a 0
// leaves the record as it was.
uint32_t updateFcoeHost(ADAPTER_INFO* child, const char* host, const char* folder) {
  if (!child->parent) return 0;
  const std::string iface = host_of_parent(child->parent, host, false);
  if (iface.empty()) return 0;
  char state[64] = {};
  ReadFileContent(folder, "port_state", state, sizeof state);
  if (strcmp(state, "Online") != 0) return 0;
  // The whole field is cleared so that no tail of a longer earlier name remains.
  memset(child->service_name, 0, sizeof child->service_name);
  snprintf(child->service_name, sizeof child->service_name, "fcoe_%s", iface.c_str());
  memset(child->fcoe_host_name, 0, sizeof child->fcoe_host_name);
  CopyText(child->fcoe_host_name, host);
  child->adapter.driver_loaded = 1;
  return 1;
}

// Takes the first online host of the child's parent in walk() order and returns 1. With none, it
// returns 0 and the child keeps its old name and state.
uint32_t UpdateFcoeServiceName(ADAPTER_INFO* child) {
  LogMsg(kLogInfo, "UpdateFcoeServiceName: enter, service_name = %s, pAdapter = %p\n", child->service_name,
         static_cast<void*>(child));
  for (const std::string& host : walk(kFcHost)) {
    const std::string folder = std::string(kFcHost) + "/" + host;
    if (!fits(folder) || !FileFoundInDir(folder.c_str(), "npiv_vports_inuse")) continue;
    if (updateFcoeHost(child, host.c_str(), folder.c_str())) return 1;
  }
  return 0;
}
