// A caller of the management API, as a server maker's tool would call it:
// start the API, list the adapters, print what it knows of each, stop.
// Then the update tool's road on a simulated server with a generated
// firmware folder: discovery, the discovery file, and a flash of it item by
// item with each item's outcome and the reboot requirement.
//
//   orvn_demo                 on simulated hosts of the supported families
//   orvn_demo --real [lib]    on this machine, through the shipped library
//                             loaded with dlopen (lib: its path)
#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/adapter.h"
#include "oem/model/kv_products.h"
#include "orvn_oem.h"
#include "ov_fw_info_46020.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "platform/platform.h"
#include "sim/demo_host.h"
#include "sim/family3410/velk_adapter.h"
#include "sim/family46020/ext_phy.h"
#include "tests/support/diag_sets.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/nvm46020_fixtures.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server.h"
#include "tests/support/phy_file_builder.h"
#include "tests/support/real_member_folders.h"
#include "tests/support/rook_package.h"
#include "tests/support/vpd_builder.h"

namespace {

// The exported calls the demo uses, from the linked library or from dlsym.
struct Api {
  // Each field takes its type from the header's declaration, so a changed signature reaches the
  // table without an edit here.
  decltype(&OVmapiInitializeEx) initialize;
  decltype(&OVmapiUninitialize) uninitialize;
  decltype(&OVmapiGetVersion) version;
  decltype(&OVmapiGetNumPhyNicEx) count;
  decltype(&OVmapiGetAllPhyNicHandles) handles;
  decltype(&OVmapiGetAllPhyNic) identities;
  decltype(&OVmapiGetServiceName) service_name;
  decltype(&OVmapiGetNicPciInfo) pci_info;
  decltype(&RetrieveLinkStatusEx) link_status;
  decltype(&OVmapiGet46020FwInfo) fw_info_46020;
};

// The initialisers are matched to Api's fields by position. A field added or moved there has to be
// added or moved here as well, and looked up by name in loaded_api.
Api linked_api() {
  return Api{OVmapiInitializeEx, OVmapiUninitialize, OVmapiGetVersion,
             OVmapiGetNumPhyNicEx, OVmapiGetAllPhyNicHandles, OVmapiGetAllPhyNic,
             OVmapiGetServiceName, OVmapiGetNicPciInfo, RetrieveLinkStatusEx,
             OVmapiGet46020FwInfo};
}

// Fn is deduced from the Api field passed in, so the cast gives dlsym's untyped pointer that
// field's type. Nothing checks that the library's function really has this signature; the name is
// the one link between them.
template <typename Fn>
bool look_up(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (!fn) fprintf(stderr, "orvn_demo: %s is not exported\n", name);
  return fn != nullptr;
}

// The && chain stops at the first missing name, so one name is reported and the fields after it
// stay unset. The table may be used only when this returns true.
bool loaded_api(void* lib, Api& api) {
  return look_up(lib, "OVmapiInitializeEx", api.initialize) &&
         look_up(lib, "OVmapiUninitialize", api.uninitialize) &&
         look_up(lib, "OVmapiGetVersion", api.version) &&
         look_up(lib, "OVmapiGetNumPhyNicEx", api.count) &&
         look_up(lib, "OVmapiGetAllPhyNicHandles", api.handles) &&
         look_up(lib, "OVmapiGetAllPhyNic", api.identities) &&
         look_up(lib, "OVmapiGetServiceName", api.service_name) &&
         look_up(lib, "OVmapiGetNicPciInfo", api.pci_info) &&
         look_up(lib, "RetrieveLinkStatusEx", api.link_status) &&
         look_up(lib, "OVmapiGet46020FwInfo", api.fw_info_46020);
}

const char* family_name(uint32_t code) {
  switch (code) {
    case OVMAPI_NIC_OTHER: return "other";
    case OVMAPI_NIC_2130: return "2130";
    case OVMAPI_NIC_UNKNOWN: return "unidentified";
    case OVMAPI_NIC_3410: return "3410";
    case OVMAPI_NIC_46020: return "46020";
    case OVMAPI_NIC_483XX: return "483XX";
    case OVMAPI_NIC_FLUMEN: return "flumen";
    case OVMAPI_NIC_ISCSI_CHILD: return "iSCSI child";
    case OVMAPI_NIC_FCOE_CHILD: return "FCoE child";
    default: return "?";
  }
}

// The code is the index into the table: 3 gives "1 Gb/s" and 10 gives "100 Gb/s". Codes 0 and 4
// have an empty text, and the bound check gives the same for 11 and above.
const char* speed_text(uint32_t code) {
  static const char* const kSpeeds[] = {"",       "10 Mb/s", "100 Mb/s", "1 Gb/s",  "",
                                        "10 Gb/s", "20 Gb/s", "25 Gb/s",  "40 Gb/s", "50 Gb/s",
                                        "100 Gb/s"};
  return code < sizeof kSpeeds / sizeof kSpeeds[0] ? kSpeeds[code] : "";
}

// The firmware versions a 10G line adapter's NVM holds.
void print_46020_versions(const Api& api, uint32_t handle) {
  OV_FW_INFO_46020 fw;
  memset(&fw, 0, sizeof fw);
  // Set after the memset, which would clear it, and before the call, which receives the struct
  // with its version filled in.
  fw.version = OV_FW_INFO_46020_MAX_VERSION;
  uint32_t rc = api.fw_info_46020(handle, &fw);
  if (rc != 0) {
    printf("       firmware: n/a (status %u)\n", rc);
    return;
  }
  // strnlen stops at the field's size, so a version that fills its field without a terminator does
  // not run on into the next one.
  auto text = [](const char* field, size_t n) { return std::string(field, strnlen(field, n)); };
  printf("       firmware: bootcode %s / %s, boot agent %s, iSCSI %s, FCoE %s\n",
         text(fw.mfw_ver, sizeof fw.mfw_ver).c_str(), text(fw.bc2_ver, sizeof fw.bc2_ver).c_str(),
         text(fw.uba_ver, sizeof fw.uba_ver).c_str(),
         text(fw.iscsi_boot_ver, sizeof fw.iscsi_boot_ver).c_str(),
         text(fw.fcoe_boot_ver, sizeof fw.fcoe_boot_ver).c_str());
}

// Takes the calls from the table, so the linked and the loaded library go through the same steps:
// version, start-up, count, lists, then one row per adapter. Failing to start or to fill the lists
// returns 1; a failing call for a single adapter changes just what its row shows.
int run(const Api& api, const char* where) {
  uint32_t major = 0, minor = 0, build = 0;
  api.version(&major, &minor, &build);
  printf("management API %u.%u.%u on %s\n", major, minor, build, where);
  uint32_t rc = api.initialize(1);
  if (rc != 0) {
    printf("start-up failed: status %u\n", rc);
    return 1;
  }
  uint32_t n = 0;
  api.count(&n);
  // Both lists are sized by the count and read with the same index below: handles[i] and ids[i]
  // are taken to be the same adapter.
  std::vector<uint32_t> handles(n);
  std::vector<OV_ADAPTER_INFO> ids(n);
  // With no adapters the two list calls are skipped and just the headings are printed. From here
  // on the API is started, so this early return has to stop it too.
  if (n > 0 && (api.handles(handles.data(), n) != 0 || api.identities(ids.data(), n) != 0)) {
    api.uninitialize();
    return 1;
  }
  printf("%u adapter(s)\n", n);
  printf("%-6s %-13s %-8s %-9s %-22s %-13s %s\n", "handle", "family", "pci", "interface",
         "driver", "mac", "link");
  for (uint32_t i = 0; i < n; ++i) {
    const OV_ADAPTER_INFO& id = ids[i];
    // The "?" stays in the column when the call does not fill the buffer; its status is not looked
    // at.
    char name[64] = "?";
    api.service_name(handles[i], name, sizeof name);
    OV_NIC_PCI_INFO pci;
    memset(&pci, 0, sizeof pci);
    pci.version = 2;
    char where_pci[32] = "?";
    // A bus of 0xFFFFFFFF counts as no address and leaves the "?". The masks keep the numbers to
    // 8, 5 and 3 bits, the widths of a PCI address, so bus 3, device 0, function 1 prints as
    // 03:00.1.
    if (api.pci_info(handles[i], &pci) == 0 && pci.bus != 0xFFFFFFFFu)
      snprintf(where_pci, sizeof where_pci, "%02x:%02x.%x", pci.bus & 0xFF, pci.device & 0x1F,
               pci.function & 7);
    OV_LINK_STATUS_EX link;
    memset(&link, 0, sizeof link);
    link.version = 1;
    uint32_t lrc = api.link_status(handles[i], &link, 0);
    char link_text[48];
    // link is read only after a successful call; otherwise the status takes the column's place and
    // the row is still printed.
    if (lrc != 0)
      snprintf(link_text, sizeof link_text, "n/a (status %u)", lrc);
    else if (link.link.link_up)
      snprintf(link_text, sizeof link_text, "up %s", speed_text(link.link.line_speed));
    else
      snprintf(link_text, sizeof link_text, "down");
    std::string driver = std::string(id.product_name) + " " + id.driver_version;
    printf("%-6u %-13s %-8s %-9s %-22s %-13s %s\n", handles[i], family_name(id.nic_type), where_pci,
           name, driver.c_str(), id.current_mac_addr, link_text);
    if (id.nic_type == OVMAPI_NIC_46020) print_46020_versions(api, handles[i]);
  }
  api.uninitialize();
  return 0;
}

// ---- The update tool's road ----------------------------------------------

using Bytes = std::vector<uint8_t>;

// Accepts a null node and returns null for it, so lookups can be nested without a test between
// them, as items_of does with the root and its "devices". Of several children with the same name
// the first is taken.
xmlNodePtr child(xmlNodePtr node, const char* name) {
  for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST name) == 0) return c;
  return nullptr;
}

// The "value" of a property element; empty when absent.
std::string value_of(xmlNodePtr node, const char* name) {
  // An absent element and an element without the attribute both end as "". xmlGetProp returns an
  // allocated copy, which is freed here once the string has taken its text.
  xmlNodePtr p = child(node, name);
  xmlChar* v = p ? xmlGetProp(p, BAD_CAST "value") : nullptr;
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

// Creates the property element when it is missing and otherwise overwrites its value, so setting
// the same name twice leaves one element holding the last value. The same helper therefore serves
// for building a new item and for changing an existing one.
void set_value(xmlNodePtr node, const char* name, const std::string& value) {
  xmlNodePtr p = child(node, name);
  if (!p) p = xmlNewChild(node, nullptr, BAD_CAST name, nullptr);
  xmlSetProp(p, BAD_CAST "value", BAD_CAST value.c_str());
}

// The firmware items of a discovery document in document order.
std::vector<xmlNodePtr> items_of(xmlDocPtr doc) {
  std::vector<xmlNodePtr> out;
  // The order matters to run_update_tool, which uses a position in this list to find the same item
  // in a copy or in a newly parsed file. Text nodes between the devices have no children and add
  // nothing.
  xmlNodePtr devices = child(xmlDocGetRootElement(doc), "devices");
  for (xmlNodePtr d = devices ? devices->children : nullptr; d; d = d->next)
    for (xmlNodePtr i = d->children; i; i = i->next)
      if (i->type == XML_ELEMENT_NODE && xmlStrcmp(i->name, BAD_CAST "fw_item") == 0)
        out.push_back(i);
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the file can be read back as
// soon as this returns. Earlier contents are replaced.
void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A family 3410 adapter of the server maker at 0000:05:00.0 (eth10): boot
// code, its MAC, ids and size in a sealed NVM.
sim::Mac add_3410(sim::Host& host, unsigned seed) {
  testsupport::Nvm3410Builder b(0x8000);
  b.boot_code(testsupport::counting_image(0x600, 9), 0x600);
  const uint8_t mac[6] = {0x00, 0x10, 0x18, 0x00, 0x00, 0x01};
  b.mac(0x134, mac);
  b.word(0x104, uint32_t(sim::family3410::kVelkVendor) << 16 | 0x3410);
  // The same 0x8000 as the builder's size above; the two have to change together.
  b.word(0x128, 0x8000);
  b.vpd(testsupport::vpd_block("Dual Port 1G Server Adapter", {{"PN", "DP1G-01"}, {"SN", "DEMO3410"}}));
  sim::family3410::VelkPort p;
  p.ifname = "eth10";
  // Sealing comes last, after the boot code, MAC, ids, size and VPD have been put in.
  p.nvm = b.seal().bytes();
  p.chip_id = 0x34100000;
  p.device = 0x3410;
  p.subsystem_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
  p.subsystem = 0x1010;
  // The low 24 bits of seed fill the third to fifth bytes: 0x01A2B3 gives 02:E8:01:A2:B3:01. The
  // Rook uses E9 as its second byte, so the two adapters differ under the same seed.
  p.mac = sim::Mac{0x02, 0xE8, uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(seed), 1};
  sim::family3410::add_velk_port(host, p);
  return p.mac;
}

// A server maker's two-port Rook (family 483XX) at 0000:0c:00.0 (eth11),
// its NVM holding package 8.1.2 and a META image.
sim::w8::W8Function add_rook(sim::Host& host, unsigned seed) {
  sim::w8::Setup s;
  s.chip = sim::w8::Chip::rook;
  s.pci = "0000:0c:00.0";
  s.ifname = "eth11";
  s.subsystem_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
  s.subsystem = kv_products::kRookDualSubsystem;
  s.mac = sim::Mac{0x02, 0xE9, uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(seed), 1};
  sim::w8::W8Function fn = sim::w8::add_w8_function(host, s);
  namespace pkg = testsupport::w8package;
  sim::w8::add_nvm_image(fn, pkg::kTypeMeta, pkg::text_bytes(pkg::kMeta));
  // One byte per part, 0x08, 0x01 and 0x02 for 8.1.2, which is lower than the 8.50.3 that
  // write_firmware_dir puts into the folder.
  pkg::set_nvm_mbi(fn, 0x080102);
  return fn;
}

// The firmware folder: the W7's package (configuration utility, L2 and
// management firmware, FCoE boot), a PHY image for its PHY, the Rook's
// package (8.50.3) and a family 3410 boot-code file.
void write_firmware_dir(const std::string& dir, const sim::w8::W8Function& rook) {
  namespace pkg = testsupport::w8package;
  // The package is built from the simulated function itself, so the Rook has to be on the host
  // before the folder is written.
  write_file(dir + "/rook.bin", pkg::pldm_bytes(rook, pkg::package(rook, 8, 50, 3)));
  write_file(dir + "/pkg.bin", testsupport::oem_server_w7_package(testsupport::w7_member_kinds()));
  write_file(dir + "/phy.bin", testsupport::phy_file({"sfph", 0x669955AA, 2, 0x00020108,
                                                      testsupport::phy_data(1026)}));
  const char bc1[4] = {0, 'b', 'c', '1'};
  uint32_t tag = 0;
  // The first character goes into the lowest byte: 0, 'b', 'c', '1' become 0x31636200. The cast to
  // uint8_t keeps a char with its top bit set from spreading ones over the higher bytes.
  for (int i = 0; i < 4; ++i) tag |= uint32_t(uint8_t(bc1[i])) << (8 * i);
  write_file(dir + "/bc3410.bin",
             testsupport::upgrade_record(1, tag, testsupport::counting_image(0x500, 0x77)));
}

// The family 3410 adapter as the tool adds it to the discovery file
// (discovery lists none: no package is offered for it).
void add_3410_device(xmlDocPtr doc) {
  xmlNodePtr devices = child(xmlDocGetRootElement(doc), "devices");
  xmlNodePtr d = xmlNewChild(devices, nullptr, BAD_CAST "device", nullptr);
  // These values have to match what was set up elsewhere: eth10 is the interface name given in
  // add_3410, and bc3410.bin the file name used by write_firmware_dir.
  set_value(d, "device_id", "eth10");
  set_value(d, "nictype", "TSX3410");
  xmlNodePtr item = xmlNewChild(d, nullptr, BAD_CAST "fw_item", nullptr);
  set_value(item, "type", "Bootcode");
  set_value(item, "firmware_file", "bc3410.bin");
  set_value(item, "action", "upgrade");
  set_value(item, "action_status", "");
}

// "8 RET_FW_FILE_NOT_FOUND": the code and the name of its text.
std::string outcome_text(const std::string& status) {
  // An empty status, an item without an outcome so far, prints as "-". Otherwise the name is cut
  // from between " - " and " :" in the library's text: in " - RET_X :" these are found at 0 and 8,
  // so 5 characters are taken from position 3. A text without both marks leaves the bare number.
  if (status.empty()) return "-";
  const std::string text = oem_text_for_error_code(atoi(status.c_str()));
  const size_t from = text.find(" - "), to = text.find(" :");
  if (from == std::string::npos || to == std::string::npos || to < from) return status;
  return status + " " + text.substr(from + 3, to - from - 3);
}

// Discovery writes the file, the 3410 is added to it in memory, and then the items are flashed one
// call at a time. doc stays the master copy: it keeps the original actions and collects the
// outcomes, while the file on disk is rewritten for each call.
int run_update_tool() {
  printf("\n== the update tool's road on a simulated server ==\n");
  // The process id goes into the adapters' MACs, so demos running side by side get different ones.
  // The sets removed at the end are looked up by MAC as well.
  const unsigned seed = static_cast<unsigned>(getpid()) & 0xFFFFFF;
  sim::Host host;
  host.add_dir("/var/tmp");
  testsupport::OemServer server = testsupport::build_oem_server(host, seed);
  auto phy = std::make_shared<sim::family46020::SpiFlashPhy>(0);
  sim::family46020::attach_phy(host, *server.w7[0], phy);
  const sim::Mac mac3410 = add_3410(host, seed);
  const sim::w8::W8Function rook = add_rook(host, seed);
  std::string work = (std::filesystem::temp_directory_path() / "orvn-demo-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so the paths built from work have to come
  // after this line.
  if (!mkdtemp(&work[0])) return 1;
  // The engine opens a package's members itself: they go to the real file
  // system, under the work folder.
  testsupport::RealMemberFolders members(host, work + "/mbi.XXXXXX");
  // Declared after host and members, so it is destroyed before the objects it relies on.
  platform::ScopedPlatform use(members);

  const std::string fw_dir = work + "/firmware", xml = work + "/discovery.xml";
  std::filesystem::create_directory(fw_dir);
  write_firmware_dir(fw_dir, rook);

  uint32_t rc = oem_do_discovery_with_files(xml.c_str(), fw_dir.c_str());
  printf("discovery: %s; the discovery file:\n%s",
         outcome_text(std::to_string(rc)).c_str(), read_file(xml).c_str());
  // Dropping the blank nodes lets the later formatted save indent the file anew; NONET keeps the
  // parser off the network. If discovery or parsing fails, doc is null: the flashing is skipped,
  // status is 1 and the clean-up below still runs.
  xmlDocPtr doc = rc == 0 ? xmlReadFile(xml.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET)
                          : nullptr;
  int status = doc ? 0 : 1;
  bool reboot = false;
  if (doc) {
    // Added before the items are listed, so that its boot code is counted and flashed with the
    // others.
    add_3410_device(doc);
    std::vector<xmlNodePtr> items = items_of(doc);
    size_t total = 0;
    for (xmlNodePtr i : items)
      total += value_of(i, "action") != "skip";
    printf("flashing %zu item(s), one call each:\n", total);
    size_t n = 0;
    for (size_t k = 0; k < items.size(); ++k) {
      xmlNodePtr item = items[k];
      const std::string device = value_of(item->parent, "device_id");
      const std::string type = value_of(item, "type"), file = value_of(item, "firmware_file");
      if (value_of(item, "action") == "skip") continue;
      // The file handed over holds this item only; the others are skipped.
      xmlDocPtr one = xmlCopyDoc(doc, 1);
      // A deep copy keeps the document order, so copies[j] stands for items[j]. With three items
      // and k = 1, the copies at 0 and 2 are set to "skip" and doc is left as it was.
      std::vector<xmlNodePtr> copies = items_of(one);
      for (size_t j = 0; j < copies.size(); ++j)
        if (j != k) set_value(copies[j], "action", "skip");
      xmlSaveFormatFile(xml.c_str(), one, 1);
      xmlFreeDoc(one);
      printf("  [%zu/%zu] flashing %s %s from %s\n", ++n, total, device.c_str(), type.c_str(),
             file.c_str());
      // Without the flush a buffered line might appear only after the flash call has returned.
      fflush(stdout);
      const uint32_t flash = oem_do_flash_with_file(xml.c_str(), fw_dir.c_str());
      std::string outcome;
      if (xmlDocPtr back = xmlReadFile(xml.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET)) {
        std::vector<xmlNodePtr> done = items_of(back);
        // The file is parsed again after the call and the item found by its position. If the file
        // cannot be parsed or holds fewer items, the outcome stays empty and prints as "-".
        if (k < done.size()) outcome = value_of(done[k], "action_status");
        xmlFreeDoc(back);
      }
      // Kept in doc because the file is overwritten for the next item; the table at the end reads
      // the outcomes from here.
      set_value(item, "action_status", outcome);
      reboot = reboot || outcome == "1";
      // A required reboot counts as success. Any other code makes the demo's result 1, but the
      // remaining items are still flashed.
      if (flash != RET_REBOOT_REQUIRED && flash != RET_SUCCESSFUL) status = 1;
      printf("        -> %s\n", outcome_text(outcome).c_str());
    }
    printf("per item:\n  %-6s %-8s %-11s %-9s %s\n", "device", "type", "file", "action",
           "outcome");
    for (xmlNodePtr item : items) {
      const std::string outcome = value_of(item, "action_status");
      printf("  %-6s %-8s %-11s %-9s %s\n", value_of(item->parent, "device_id").c_str(),
             value_of(item, "type").c_str(), value_of(item, "firmware_file").c_str(),
             value_of(item, "action").c_str(), outcome_text(outcome).c_str());
    }
    printf("reboot required: %s\n", reboot ? "yes" : "no");
    xmlFreeDoc(doc);
  }
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, so the simulated adapters' sets
  // below are still removed.
  std::filesystem::remove_all(work, ec);
  testsupport::remove_oem_server_sets(server);
  testsupport::remove_diag_set(mac3410);
  testsupport::remove_diag_set(rook.adapter->mac);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "--real") == 0) {
    const char* path = argc >= 3 ? argv[2] : ORVN_DEMO_LIBRARY;
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      fprintf(stderr, "orvn_demo: cannot load %s: %s\n", path, dlerror());
      return 1;
    }
    Api api;
    // api holds pointers into the library, so it is closed only after run has returned. When a
    // name is missing run is not called at all.
    int rc = loaded_api(lib, api) ? run(api, "this machine") : 1;
    dlclose(lib);
    return rc;
  }
  // Wrong usage exits with 2, apart from the 1 of a failed run.
  if (argc >= 2) {
    fprintf(stderr, "usage: %s [--real [library]]\n", argv[0]);
    return 2;
  }
  sim::Host host;
  sim::demo::build(host, {sim::Mac{0x02, 0x4F, 0x56, 0x10, 0x00, 0x01},
                          sim::Mac{0x02, 0x4F, 0x56, 0x10, 0x00, 0x02},
                          sim::Mac{0x02, 0x4F, 0x56, 0x20, 0x00, 0x01},
                          sim::Mac{0x02, 0x7A, 0x00, 0x30, 0x00, 0x01}});
  std::array<sim::Mac, 6> ten_gig;
  for (unsigned i = 0; i < 6; ++i) ten_gig[i] = sim::Mac{0x02, 0x4F, 0x56, 0x40, 0x00, uint8_t(i + 1)};
  // The first-generation pair gets an NVM of its own generation.
  for (const char* pci : {"0000:03:00.0", "0000:03:00.1"})
    host.find_adapter(pci)->nvm = testsupport::fixture_nvm46020(testsupport::NvmGen::W5);
  sim::demo::add_10g_line(host, testsupport::fixture_nvm46020(testsupport::NvmGen::W6),
                          testsupport::fixture_nvm46020(testsupport::NvmGen::W7), ten_gig);
  // Set inside the block, which ends this host's ScopedPlatform before run_update_tool puts its
  // own in place.
  int rc;
  {
    platform::ScopedPlatform use(host);
    rc = run(linked_api(), "a simulated host");
  }
  // The update part runs even when the listing failed. Its failure gives 1; otherwise the
  // listing's result is the exit code.
  return run_update_tool() != 0 ? 1 : rc;
}
