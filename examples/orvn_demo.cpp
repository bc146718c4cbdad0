// A caller of the management API, as a server maker's tool would call it:
// start the API, list the adapters, print what it knows of each, stop.
//
//   orvn_demo                 on a simulated host of the supported families
//   orvn_demo --real [lib]    on this machine, through the shipped library
//                             loaded with dlopen (lib: its path)
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ov_fw_info_46020.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "platform/platform.h"
#include "sim/demo_host.h"
#include "tests/support/nvm46020_fixtures.h"

namespace {

// The exported calls the demo uses, from the linked library or from dlsym.
struct Api {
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

Api linked_api() {
  return Api{OVmapiInitializeEx, OVmapiUninitialize, OVmapiGetVersion,
             OVmapiGetNumPhyNicEx, OVmapiGetAllPhyNicHandles, OVmapiGetAllPhyNic,
             OVmapiGetServiceName, OVmapiGetNicPciInfo, RetrieveLinkStatusEx,
             OVmapiGet46020FwInfo};
}

template <typename Fn>
bool look_up(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (!fn) fprintf(stderr, "orvn_demo: %s is not exported\n", name);
  return fn != nullptr;
}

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
  fw.version = OV_FW_INFO_46020_MAX_VERSION;
  uint32_t rc = api.fw_info_46020(handle, &fw);
  if (rc != 0) {
    printf("       firmware: n/a (status %u)\n", rc);
    return;
  }
  auto text = [](const char* field, size_t n) { return std::string(field, strnlen(field, n)); };
  printf("       firmware: bootcode %s / %s, boot agent %s, iSCSI %s, FCoE %s\n",
         text(fw.mfw_ver, sizeof fw.mfw_ver).c_str(), text(fw.bc2_ver, sizeof fw.bc2_ver).c_str(),
         text(fw.uba_ver, sizeof fw.uba_ver).c_str(),
         text(fw.iscsi_boot_ver, sizeof fw.iscsi_boot_ver).c_str(),
         text(fw.fcoe_boot_ver, sizeof fw.fcoe_boot_ver).c_str());
}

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
  std::vector<uint32_t> handles(n);
  std::vector<OV_ADAPTER_INFO> ids(n);
  if (n > 0 && (api.handles(handles.data(), n) != 0 || api.identities(ids.data(), n) != 0)) {
    api.uninitialize();
    return 1;
  }
  printf("%u adapter(s)\n", n);
  printf("%-6s %-13s %-8s %-9s %-22s %-13s %s\n", "handle", "family", "pci", "interface",
         "driver", "mac", "link");
  for (uint32_t i = 0; i < n; ++i) {
    const OV_ADAPTER_INFO& id = ids[i];
    char name[64] = "?";
    api.service_name(handles[i], name, sizeof name);
    OV_NIC_PCI_INFO pci;
    memset(&pci, 0, sizeof pci);
    pci.version = 2;
    char where_pci[32] = "?";
    if (api.pci_info(handles[i], &pci) == 0 && pci.bus != 0xFFFFFFFFu)
      snprintf(where_pci, sizeof where_pci, "%02x:%02x.%x", pci.bus & 0xFF, pci.device & 0x1F,
               pci.function & 7);
    OV_LINK_STATUS_EX link;
    memset(&link, 0, sizeof link);
    link.version = 1;
    uint32_t lrc = api.link_status(handles[i], &link, 0);
    char link_text[48];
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
    int rc = loaded_api(lib, api) ? run(api, "this machine") : 1;
    dlclose(lib);
    return rc;
  }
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
  platform::ScopedPlatform use(host);
  return run(linked_api(), "a simulated host");
}
