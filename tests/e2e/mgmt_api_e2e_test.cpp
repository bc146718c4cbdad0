// The management API from a caller's side: start-up on a simulated host of
// the supported families, enumeration, identity, PCI and link facts,
// diagnostic mode shared with another process, refresh and shutdown.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/demo_host.h"
#include "tests/support/scoped_env.h"

namespace {

// Gives a MAC as twelve upper-case hex digits without separators. The tests compare this form with
// the addresses the API reports, and TearDown builds its semaphore keys from it.
std::string mac_text(const sim::Mac& m) {
  char buf[16];
  snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

// Members are built from top to bottom and destroyed in reverse, so host_ has to stay above use_,
// which is built from it.
class ManagementApiRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    unsigned pid = static_cast<unsigned>(getpid());
    // The MACs carry the low 24 bits of the process id, so test processes running side by side get
    // different semaphore keys: pid 4660 is 0x1234, and its third MAC reads 02E200123402.
    for (unsigned i = 0; i < 4; ++i)
      macs_[i] = sim::Mac{0x02, 0xE2, static_cast<uint8_t>(pid >> 16), static_cast<uint8_t>(pid >> 8),
                          static_cast<uint8_t>(pid), static_cast<uint8_t>(i)};
    sim::demo::build(host_, macs_);
  }
  // OVmapiIsInitialized returns 0 while the library is in use and each OVmapiUninitialize undoes
  // one initialisation, so the loop also unwinds whatever a failed ASSERT left open.
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    // Whatever happened, no diagnostic-mode set of this test stays behind.
    for (const sim::Mac& m : macs_) {
      // The hash runs over all 20 bytes, so the zeros after the twelve digits are part of the key;
      // another length or fill would name a different set.
      char key[20] = {};
      std::string t = mac_text(m);
      memcpy(key, t.data(), t.size());
      // Flags of 0 open an existing set without creating one, and -1 then means there is nothing
      // to remove. System V sets outlive their processes, hence the explicit removal.
      int id = semget(static_cast<key_t>(md_32(key, sizeof key)), 3, 0);
      if (id != -1) semctl(id, 0, IPC_RMID);
    }
  }

  testsupport::ScopedEnv debug_{"DebugLevel", "0x17"};
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  std::array<sim::Mac, 4> macs_;
};

TEST_F(ManagementApiRoad, CallerSeesTheAdaptersOfTheHost) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  uint32_t n = 0;
  ASSERT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
  ASSERT_EQ(n, 6u);
  std::vector<uint32_t> handles(n);
  ASSERT_EQ(OVmapiGetAllPhyNicHandles(handles.data(), n), 0u);
  std::vector<OV_ADAPTER_INFO> ids(n);
  // One slot too few must be refused with 3; this call also leaves the "array too short" line that
  // the log check looks for.
  EXPECT_EQ(OVmapiGetAllPhyNic(ids.data(), n - 1), 3u);
  ASSERT_EQ(OVmapiGetAllPhyNic(ids.data(), n), 0u);

  // Rows stand in handle order, so row i belongs to handle i + 1. The two host entries come after
  // the eth ones, host8 (function 2) before host7 (function 3), so the order is not by name.
  struct Want {
    const char* name;
    uint32_t family;
    const char* driver;
    const char* version;
    uint32_t bus, device, function;
  } want[] = {
      {"eth0", 5, "velkx", "7.14.2", 3, 0, 0},     {"eth1", 5, "velkx", "7.14.2", 3, 0, 1},
      {"eth2", 6, "ardoe", "8.37.30.0", 5, 0, 0},  {"eth3", 0, "nicx", "2.1.0", 7, 0, 0},
      {"host8", 6, "ardof", "8.37.1.0", 5, 0, 2},  {"host7", 6, "ardoi", "8.37.1.0", 5, 0, 3},
  };
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(handles[i], i + 1);
    EXPECT_EQ(ids[i].handle, handles[i]);
    EXPECT_EQ(ids[i].nic_type, want[i].family);
    EXPECT_STREQ(ids[i].product_name, want[i].driver);
    EXPECT_STREQ(ids[i].driver_version, want[i].version);
    char name[32];
    ASSERT_EQ(OVmapiGetServiceName(handles[i], name, sizeof name), 0u);
    EXPECT_STREQ(name, want[i].name);
    OV_NIC_PCI_INFO pci;
    memset(&pci, 0, sizeof pci);
    // Set after the memset, which would otherwise clear it.
    pci.version = 2;
    ASSERT_EQ(OVmapiGetNicPciInfo(handles[i], &pci), 0u);
    EXPECT_EQ(pci.bus, want[i].bus);
    EXPECT_EQ(pci.device, want[i].device);
    EXPECT_EQ(pci.function, want[i].function);
  }
  EXPECT_STREQ(ids[0].current_mac_addr, mac_text(macs_[0]).c_str());
  EXPECT_STREQ(ids[3].current_mac_addr, mac_text(macs_[3]).c_str());

  OV_LINK_STATUS_EX link;
  memset(&link, 0, sizeof link);
  link.version = 3;
  ASSERT_EQ(RetrieveLinkStatusEx(handles[2], &link, 1), 0u);
  EXPECT_EQ(link.link.link_up, 1u);
  EXPECT_EQ(link.link.line_speed, 7u);
  EXPECT_STREQ(link.current_mac_addr, mac_text(macs_[2]).c_str());
  // Shut down before the log is read, because the last check needs this call's own result line.
  EXPECT_EQ(OVmapiUninitialize(), 0u);

  // The API log holds the calls' entry and result lines.
  std::string log = host_.file_content("/var/tmp/ovmapilnx.log");
  // The first initialisation's entry line was logged under the mask before it: none.
  EXPECT_EQ(log.find("Enter OVmapiInitializeEx()"), std::string::npos);
  EXPECT_NE(log.find("Enter InitInternalData()"), std::string::npos);
  EXPECT_NE(log.find("OVmapiInitializeEx() return OVMAPI_OK"), std::string::npos);
  EXPECT_NE(log.find("OVmapiGetAllPhyNic(): physical NIC array too short"), std::string::npos);
  EXPECT_NE(log.find("OVmapiUninitialize() return OVMAPI_OK"), std::string::npos);
}

TEST_F(ManagementApiRoad, DiagnosticModeIsExclusiveBetweenProcesses) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  uint32_t eth2 = 0;
  ASSERT_EQ(OVmapiGetHandleByServiceName("eth2", &eth2), 0u);
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  pid_t pid = fork();
  // The child inherits the initialised library and the handle. It reports its result through up,
  // then blocks on down, so it still holds diagnostic mode while the parent tries.
  if (pid == 0) {
    uint32_t rc = OVmapiInitDiag(eth2);
    (void)!write(up[1], &rc, sizeof rc);
    char c;
    (void)!read(down[0], &c, 1);
    // Leaves without OVmapiUnInitDiag, so the parent's later success shows that the end of the
    // holding process is enough to free the mode. _exit also keeps the child out of the test
    // framework's own shutdown.
    _exit(0);
  }
  uint32_t child_rc = 99;
  // Blocks until the child has made its attempt; without this wait the parent could get there
  // first and the 63 below would not be certain.
  ASSERT_EQ(read(up[0], &child_rc, sizeof child_rc), static_cast<ssize_t>(sizeof child_rc));
  EXPECT_EQ(child_rc, 0u);
  EXPECT_EQ(OVmapiInitDiag(eth2), 63u);
  char c = 'x';
  (void)!write(down[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(OVmapiInitDiag(eth2), 0u);
  EXPECT_EQ(OVmapiUnInitDiag(eth2), 0u);
  for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);

  uint32_t eth3 = 0;
  ASSERT_EQ(OVmapiGetHandleByServiceName("eth3", &eth3), 0u);
  EXPECT_EQ(OVmapiInitDiag(eth3), 131u) << "another maker's driver";
  EXPECT_EQ(OVmapiUninitialize(), 0u);
}

TEST_F(ManagementApiRoad, RefreshKeepsHandlesOfInterfacesThatStayed) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  ASSERT_EQ(OVmapiInitialize(), 0u);  // a second user of the library
  host_.remove_interface("eth3");
  ASSERT_EQ(OVmapiRefreshData(), 0u);
  uint32_t n = 0;
  ASSERT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
  EXPECT_EQ(n, 5u);
  char name[16];
  // The first 4 is eth3's old handle, the second the result code for a handle that no longer
  // exists. Handles are not renumbered: host7 still answers to 6 although five adapters remain.
  EXPECT_EQ(OVmapiGetServiceName(4, name, sizeof name), 4u) << "eth3's handle is gone";
  EXPECT_EQ(OVmapiGetServiceName(6, name, sizeof name), 0u);
  EXPECT_STREQ(name, "host7");
  EXPECT_EQ(OVmapiUninitialize(), 0u);
  EXPECT_EQ(OVmapiIsInitialized(), 0u) << "the second user still holds it";
  EXPECT_EQ(OVmapiUninitialize(), 0u);
  // Two initialisations need two releases; 39 is the answer once the last user has gone.
  EXPECT_EQ(OVmapiIsInitialized(), 39u);
}

}  // namespace
