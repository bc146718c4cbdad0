// The management API on a server with a two-port Rook adapter and a FinchP
// adapter: start-up identifies their ports and functions, and secure NVM
// reads and uploads change the NVM as the management processor would.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "foundation/md5.h"
#include "formats/reg_dump.h"
#include "mgmtapi/access_key.h"
#include "ov_sfp_data.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "ovmapi_sriov.h"
#include "platform/platform.h"
#include "sim/family483xx/w8_adapter.h"
#include "tests/support/scoped_env.h"

namespace {

// Each test runs against a simulated host with three functions, where one index picks the same
// function in fn_, macs_ and handles_. SetUp adds the functions before it initialises the library,
// because start-up enumerates what the host already holds. The tests then call the API through a
// handle and check the outcome in the simulated NVM or MCP reached through fn_. The NVM tests work
// between OVmapiInitDiag and OVmapiUnInitDiag and pass key_ with each secure call. TearDown clears
// what would outlast the fixture.
class W8ManagementRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // This global outlives a test, and -1 makes the library ask the driver again instead of
    // reusing the answer from an earlier host.
    gDrvNvmAccess = -1;
    sim::mgmt::prepare_host(host_);
    unsigned pid = static_cast<unsigned>(getpid());
    const char* pci[] = {"0000:3b:00.0", "0000:3b:00.1", "0000:5e:00.0"};
    for (unsigned i = 0; i < 3; ++i) {
      sim::w8::Setup s;
      s.chip = i < 2 ? sim::w8::Chip::rook : sim::w8::Chip::finchp;
      s.pci = pci[i];
      s.ifname = "eth" + std::to_string(i);
      // The process id keeps MACs of test processes running side by side apart, which matters
      // because TearDown turns each MAC into a system-wide semaphore key. With pid 0x012345,
      // function 2 gets 02:E8:01:23:45:02.
      s.mac = {0x02, 0xE8, static_cast<uint8_t>(pid >> 16), static_cast<uint8_t>(pid >> 8),
               static_cast<uint8_t>(pid), static_cast<uint8_t>(i)};
      macs_.push_back(s.mac);
      fn_.push_back(sim::w8::add_w8_function(host_, s));
    }
    ASSERT_EQ(OVmapiInitializeEx(1), 0u);
    uint32_t n = 0;
    ASSERT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
    // A failed assert in SetUp keeps the test body from running, so the bodies may index handles_
    // from 0 to 2 unchecked.
    ASSERT_EQ(n, 3u);
    handles_.resize(n);
    ASSERT_EQ(OVmapiGetAllPhyNicHandles(handles_.data(), n), 0u);
    key_ = GrantingAccessKey();
  }
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    for (const sim::Mac& m : macs_) {
      // The hash covers all 20 bytes, the 12 hex digits and the zeros behind them, so the zero
      // fill is part of the semaphore key.
      char key[20] = {};
      snprintf(key, sizeof key, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
      // Without IPC_CREAT this only looks the set up; -1 means none exists for this MAC.
      int id = semget(static_cast<key_t>(md_32(key, sizeof key)), 3, 0);
      if (id != -1) semctl(id, 0, IPC_RMID);
    }
    gDrvNvmAccess = -1;
  }

  testsupport::ScopedEnv debug_{"DebugLevel", "0x17"};
  sim::Host host_;
  // Takes host_ by reference, so it must stay declared after it: it is built later and destroyed
  // earlier.
  platform::ScopedPlatform use_{host_};
  std::vector<sim::w8::W8Function> fn_;
  std::vector<sim::Mac> macs_;
  std::vector<uint32_t> handles_;
  std::string key_;
};

TEST_F(W8ManagementRoad, StartUpIdentifiesThePortsAndFunctions) {
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    OV_ADAPTER_INFO_EX info{};
    info.version = 16;
    ASSERT_EQ(OVmapiGetPhyNic(handles_[i], &info), 0u);
    EXPECT_EQ(info.nic_type, uint32_t{OVMAPI_NIC_483XX});
    // Two ports: functions 0 and 1 of the Rook board drive ports 0 and 1.
    uint32_t port = i == 1 ? 1 : 0;
    // The port is added to the mask: 0x00500050 for handles 0 and 2, 0x00500051 for handle 1.
    EXPECT_EQ(info.speed_cap_mask_ex, uint64_t{0x00500050u + port});
    OV_TSLY_ADAPTER_INFO_EX details{};
    details.version = 7;
    ASSERT_EQ(OVmapiGetTSLYNicInfoEx(handles_[i], &details), 0u);
    EXPECT_EQ(details.function_id, 0u);
    EXPECT_EQ(details.supported_flag & 0x2000, 0x2000u) << "no auxiliary power: wake-on-LAN";
  }
}

TEST_F(W8ManagementRoad, ASecureReadAndAnImageUploadGoThroughTheMcp) {
  uint32_t h = handles_[0];
  sim::w8::Mcp& mcp = *fn_[0].mcp;
  std::vector<uint8_t>& nvm = fn_[0].adapter->nvm;
  ASSERT_EQ(OVmapiInitDiag(h), 0u);

  std::vector<uint32_t> words(nvm_cfg1::kWords);
  // The length counts words here, while the comparison below counts bytes.
  ASSERT_EQ(OVmapiReadFirmware(h, sim::w8::kNvmCfgAt, words.data(), nvm_cfg1::kWords, key_.c_str()), 0u);
  EXPECT_EQ(0, memcmp(words.data(), nvm.data() + sim::w8::kNvmCfgAt, nvm_cfg1::kImageSize));

  uint32_t seq_before = 0;
  int copy_before = -1;
  mcp.directory(&seq_before, &copy_before);
  std::vector<uint8_t> body(64);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(0xC0 + i);
  std::vector<uint8_t> header = w8dir::image_header(7, static_cast<uint32_t>(body.size()));
  // The order matters: start, then the header as 8 words (32 bytes), then the body as 16 words (64
  // bytes).
  ASSERT_EQ(OVmapiSecureNvmUpgradeStart(h, 2, key_.c_str()), 0u);
  ASSERT_EQ(OVmapiWriteFirmware(h, 0, reinterpret_cast<const uint32_t*>(header.data()), 8,
                                key_.c_str()), 0u);
  ASSERT_EQ(OVmapiWriteFirmware(h, 0, reinterpret_cast<const uint32_t*>(body.data()), 16,
                                key_.c_str()), 0u);

  uint32_t seq = 0;
  int copy = -1;
  std::vector<sim::w8::DirEntry> dir = mcp.directory(&seq, &copy);
  EXPECT_EQ(seq, seq_before + 1);
  EXPECT_NE(copy, copy_before) << "the new directory went into the other copy";
  // Without this flag the loop would pass when the directory has no entry of type 7.
  bool found = false;
  for (const auto& e : dir) {
    if (e.type != 7) continue;
    found = true;
    // Stored with the CRC word the MCP seals every image with.
    ASSERT_EQ(e.length, body.size() + 4);
    EXPECT_EQ(0, memcmp(nvm.data() + e.offset, body.data(), body.size()));
  }
  EXPECT_TRUE(found);

  // Deleting it commits one more directory without it.
  ASSERT_EQ(OVmapiSecureNvmDeleteFile(h, 7, key_.c_str()), 0u);
  // The call fills seq before the loop starts, so the check after it sees the new number.
  for (const auto& e : mcp.directory(&seq)) EXPECT_NE(e.type, 7u);
  EXPECT_EQ(seq, seq_before + 2);
  EXPECT_EQ(OVmapiUnInitDiag(h), 0u);
}

TEST_F(W8ManagementRoad, AFinchPMultiImagePackageUploadIsBegunFromTheVersionedRecord) {
  uint32_t h = handles_[2];
  ASSERT_EQ(OVmapiInitDiag(h), 0u);
  OV_SECURE_NVM_BEGIN_EX begin{};
  begin.version = 1;
  begin.command = 3;
  begin.package_size = 10;
  ASSERT_EQ(OVmapiSecureNvmUpgradeStartEx(h, key_.c_str(), begin), 0u);
  const uint32_t package[3] = {0x11111111, 0x22222222, 0x33333333};
  ASSERT_EQ(OVmapiWriteFirmware(h, 0, package, 3, key_.c_str()), 0u);
  // The package is 10 bytes, but writes go in whole words, so three words arrive as 12 bytes.
  EXPECT_EQ(fn_[2].mcp->mbi.size(), 12u);
  begin.version = 2;
  EXPECT_EQ(OVmapiSecureNvmUpgradeStartEx(h, key_.c_str(), begin), 29u);
  EXPECT_EQ(OVmapiUnInitDiag(h), 0u);
}

// The decoded-transceiver call reads the module in the function's own port.
TEST_F(W8ManagementRoad, TheTransceiverPagesComeFromTheFunctionsPort) {
  // Different fill bytes make swapped pages show up.
  std::vector<uint8_t> a0(256, 0x11), a2(256, 0x22);
  a0[92] = 0x40;  // digital diagnostics
  fn_[1].mcp->modules[1] = {a0, a2};
  OV_SFP_DATA d;
  memset(&d, 0, sizeof d);
  d.version = 1;
  ASSERT_EQ(OVmapiGetDecodedSFPData(handles_[1], &d), 0u);
  EXPECT_EQ(std::vector<uint8_t>(d.page_a0, d.page_a0 + 256), a0);
  EXPECT_EQ(std::vector<uint8_t>(d.page_a2, d.page_a2 + 256), a2);
  // Port 1, device address 160 (0xA0), offset 0, 256 bytes.
  EXPECT_EQ(fn_[1].mcp->phy_commands.at(0), "sfp_read 1 160 0 256 \n");
  EXPECT_EQ(OVmapiGetDecodedSFPData(handles_[0], &d), 235u) << "nothing in port 0";
}

}  // namespace
