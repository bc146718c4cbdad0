/*
 * Drives the raw memory, firmware and secure NVM calls on four simulated ports, one for each
 * family the calls tell apart. The fixture starts the library, holds every port in diagnostic mode
 * and fetches the granting key, since a call checks all of these before it touches a device.
 * Admission goes in a fixed order: diagnostic mode (79), buffer (5), key (a status of the call's
 * own), then alignment (97). Past that, the access type and the family choose the road, and the
 * tests follow it through driver registers, NVM contents, the request log and the commands the
 * management processor received.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "family2130/family2130.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "family483xx/registers.h"
#include "formats/reg_dump.h"
#include "mgmtapi/access_key.h"
#include "nvram_fixture.h"
#include "ovmapi_info.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/sysfs.h"
#include "tests/support/scoped_env.h"

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// eth0 velkx (family 46020), eth1 velk (3410), eth2 a Rook function
// (483XX) with its management processor, and eth3, a function the test
// turns into a family 2130 record; all held in diagnostic mode by this
// process.
class RawAccessTest : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    // These two globals outlive a test, so they are reset here and again in TearDown to keep one
    // test's choice of access road from reaching the next.
    gDrvNvmAccess = -1;
    w8regs::debugfs_flag = 0;
    p46020_ = &add_port("0000:03:00.0", "eth0", "velkx");
    p3410_ = &add_port("0000:04:00.0", "eth1", "velk");
    sim::w8::Setup rook;
    rook.pci = "0000:05:00.0";
    rook.ifname = "eth2";
    rook.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(rook.mac));
    w8_ = sim::w8::add_w8_function(host_, rook);
    // add_port does this for the other ports. Doing it here by hand keeps drivers_ in interface
    // order, so drivers_[1] is eth1's, and lets the loop below reach eth2's driver too.
    drivers_.push_back(w8_.driver);
    p2130_ = &add_port("0000:06:00.0", "eth3", "velk");
    for (auto& d : drivers_) d->mii_regs[2] = 0x0143;
    start();
    // Only possible after start(), which builds the record. Until then eth3 is set up just like
    // eth1, so the family is the one thing that changes.
    live("eth3")->adapter.nic_type = OVMAPI_NIC_2130;
    ASSERT_EQ(live("eth0")->adapter.nic_type, static_cast<uint32_t>(OVMAPI_NIC_46020));
    ASSERT_EQ(live("eth1")->adapter.nic_type, static_cast<uint32_t>(OVMAPI_NIC_3410));
    ASSERT_EQ(live("eth2")->adapter.nic_type, static_cast<uint32_t>(OVMAPI_NIC_483XX));
    for (const char* n : {"eth0", "eth1", "eth2", "eth3"}) ASSERT_EQ(OVmapiInitDiag(handle(n)), 0u);
    key_ = GrantingAccessKey();
    // Drops the traffic of start-up and of entering diagnostic mode, so that a test sees only its
    // own requests.
    host_.clear_net_requests();
  }
  void TearDown() override {
    NvramHost::TearDown();
    gDrvNvmAccess = -1;
    w8regs::debugfs_flag = 0;
  }
  sim::w8::Mcp& mcp() { return *w8_.mcp; }

  // What reaches an adapter: requests to an interface, NVM contents.
  size_t device_requests() const {
    size_t n = 0;
    // Listing interfaces and reading their flags is answered by the network core without asking
    // the NIC driver, so those two requests do not count.
    for (const auto& r : host_.net_requests())
      if (r.request != SIOCGIFCONF && r.request != SIOCGIFFLAGS) ++n;
    return n;
  }

  sim::Adapter* p46020_ = nullptr;
  sim::Adapter* p3410_ = nullptr;
  sim::Adapter* p2130_ = nullptr;
  sim::w8::W8Function w8_;
  std::string key_;
};

// Every call once, with a key and the handle; buffers present and aligned.
struct Call {
  const char* name;
  // The status for a key that is not admitted: 100 for a memory read, 102 for a memory write, 93
  // for a firmware read and 91 for the calls that change firmware or NVM.
  uint32_t refusal;
  std::function<uint32_t(uint32_t handle, const char* key)> run;
};

std::vector<Call> calls() {
  // Static because the lambdas run after this function has returned, and because a lambda without
  // captures can still name a static local.
  static uint32_t words[4];
  static uint8_t bytes[8];
  return {
      {"OVmapiReadNicMem", 100,
       [](uint32_t h, const char* k) { return OVmapiReadNicMem(h, 2, 1, &words[0], k); }},
      {"OVmapiWriteNicMem", 102,
       [](uint32_t h, const char* k) { return OVmapiWriteNicMem(h, 2, 1, 7, k); }},
      {"OVmapiReadFirmware", 93,
       [](uint32_t h, const char* k) { return OVmapiReadFirmware(h, 0, words, 4, k); }},
      {"OVmapiWriteFirmware", 91,
       [](uint32_t h, const char* k) { return OVmapiWriteFirmware(h, 0, words, 4, k); }},
      {"OVmapiWritePhyFirmware", 91,
       [](uint32_t h, const char* k) { return OVmapiWritePhyFirmware(h, bytes, 8, k); }},
      {"OVmapiSecureNvmUpgradeStart", 91,
       [](uint32_t h, const char* k) { return OVmapiSecureNvmUpgradeStart(h, 2, k); }},
      {"OVmapiSecureNvmUpgradeStartEx", 91,
       [](uint32_t h, const char* k) {
         OV_SECURE_NVM_BEGIN_EX b{};
         b.version = 1;
         return OVmapiSecureNvmUpgradeStartEx(h, k, b);
       }},
      {"OVmapiSecureNvmDeleteFile", 91,
       [](uint32_t h, const char* k) { return OVmapiSecureNvmDeleteFile(h, 3, k); }},
  };
}

TEST_F(RawAccessTest, OnlyTheGrantingKeyAdmitsAndARefusedCallSendsNothing) {
  std::string changed = key_;
  // Alters one character and keeps the length, so a comparison that stopped early or looked only
  // at the form would be caught.
  changed[5] = changed[5] == 'A' ? 'B' : 'A';
  const std::string refused = RefusedAccessKey();
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.name);
    // The secure NVM calls serve only eth2's family among these ports; the others would answer 36
    // even with the right key.
    uint32_t h =
        handle(c.refusal == 91 && std::string(c.name).find("Secure") != std::string::npos ? "eth2"
                                                                                          : "eth0");
    for (const char* bad :
         {changed.c_str(), static_cast<const char*>(nullptr), refused.c_str(), ""}) {
      host_.clear_net_requests();
      EXPECT_EQ(c.run(h, bad), c.refusal) << (bad ? bad : "(null)");
      EXPECT_EQ(device_requests(), 0u);
    }
    // Asks only for something other than the refusal, because an admitted call may still fail for
    // reasons of its own.
    EXPECT_NE(c.run(h, lower(key_).c_str()), c.refusal) << "letter case does not matter";
  }
}

TEST_F(RawAccessTest, AdmissionRefusesInItsOrder) {
  uint32_t v = 0;
  // Not held in diagnostic mode: 79 before the buffer and the key.
  ASSERT_EQ(OVmapiUnInitDiag(handle("eth0")), 0u);
  // The key is missing as well, yet the answer is 79 and not the call's key refusal, which shows
  // that diagnostic mode is looked at first.
  for (const Call& c : calls()) EXPECT_EQ(c.run(handle("eth0"), nullptr), 79u) << c.name;
  EXPECT_EQ(OVmapiReadNicMem(handle("eth0"), 0, 1, nullptr, nullptr), 79u);
  ASSERT_EQ(OVmapiInitDiag(handle("eth0")), 0u);
  // A missing buffer: 5 before the key.
  EXPECT_EQ(OVmapiReadNicMem(handle("eth0"), 3, 0, nullptr, nullptr), 5u);
  // The count has to be above zero here: a missing buffer with a count of 0 is accepted, as the
  // firmware words test shows.
  EXPECT_EQ(OVmapiReadFirmware(handle("eth0"), 0, nullptr, 1, nullptr), 5u);
  EXPECT_EQ(OVmapiWriteFirmware(handle("eth0"), 0, nullptr, 1, nullptr), 5u);
  EXPECT_EQ(OVmapiWritePhyFirmware(handle("eth0"), nullptr, 1, nullptr), 5u);
  // The key before the alignment.
  EXPECT_EQ(OVmapiReadNicMem(handle("eth0"), 3, 2, &v, "x"), 100u);
  // Same call as above with the right key: only now does offset 2, no multiple of 4, give 97.
  EXPECT_EQ(OVmapiReadNicMem(handle("eth0"), 3, 2, &v, key_.c_str()), 97u);
  // Unknown handle and the library down.
  EXPECT_EQ(OVmapiReadNicMem(0xFFFF, 3, 0, &v, key_.c_str()), 4u);
  // Comes last because it takes the library down, and with it the handles used above. From then on
  // 39 is answered whatever the handle.
  mgmttest::reset_library();
  EXPECT_EQ(OVmapiReadNicMem(1, 3, 0, &v, key_.c_str()), 39u);
}

TEST_F(RawAccessTest, TheCallsThatServeOnlySomeFamiliesRefuseTheOthersEvenWithTheKey) {
  std::vector<uint8_t> img(16, 1);
  // The key is the granting one, so 36 can only come from the family and differs from the 91 of a
  // refused key.
  EXPECT_EQ(OVmapiWritePhyFirmware(handle("eth1"), img.data(), 16, key_.c_str()), 36u);
  EXPECT_EQ(OVmapiWritePhyFirmware(handle("eth3"), img.data(), 16, key_.c_str()), 36u);
  OV_SECURE_NVM_BEGIN_EX b{};
  for (const char* n : {"eth0", "eth1", "eth3"}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(OVmapiSecureNvmUpgradeStart(handle(n), 1, key_.c_str()), 36u);
    EXPECT_EQ(OVmapiSecureNvmUpgradeStartEx(handle(n), key_.c_str(), b), 36u);
    EXPECT_EQ(OVmapiSecureNvmDeleteFile(handle(n), 1, key_.c_str()), 36u);
  }
}

TEST_F(RawAccessTest, OffsetAlignmentDependsOnTypeAndFamily) {
  mcp().regs[2] = 0xAB000002u;  // read through the configuration-space window
  struct Case {
    const char* port;
    uint32_t type;
    uint32_t status;
  } cases[] = {
      {"eth0", 2, 0},  {"eth1", 2, 0}, {"eth3", 2, 0},  {"eth2", 2, 0},  {"eth3", 0, 97},
      {"eth1", 0, 97}, {"eth2", 0, 0}, {"eth0", 3, 97}, {"eth1", 4, 97}, {"eth3", 1, 97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " type " + std::to_string(c.type));
    uint32_t v = 0;
    // The offset is 2 in every case. For type 2 it is a PHY register number, so no alignment
    // applies and register 2 gives the 0x0143 set in SetUp. The other types take a byte address
    // and want a multiple of 4, except type 0 on eth2.
    EXPECT_EQ(OVmapiReadNicMem(handle(c.port), c.type, 2, &v, key_.c_str()), c.status);
    if (c.type == 2) {
      EXPECT_EQ(v, 0x0143u);
    }
  }
  uint32_t v = 0;
  EXPECT_EQ(OVmapiReadNicMem(handle("eth2"), 0, 2, &v, key_.c_str()), 0u);
  EXPECT_EQ(v, 0xAB000002u) << "the window read aligns itself";
  // The exception for eth2 covers reads only: the same type and offset are refused for a write.
  EXPECT_EQ(OVmapiWriteNicMem(handle("eth2"), 0, 2, 1, key_.c_str()), 97u);
  EXPECT_EQ(OVmapiWriteNicMem(handle("eth0"), 2, 3, 1, key_.c_str()), 0u);
  EXPECT_EQ(OVmapiReadFirmware(handle("eth0"), 2, &v, 1, key_.c_str()), 97u);
  // Offset 6 is even but leaves 2 when divided by 4, so the rule is whole words, not half words.
  EXPECT_EQ(OVmapiWriteFirmware(handle("eth0"), 6, &v, 1, key_.c_str()), 97u);
}

TEST_F(RawAccessTest, AccessTypesDispatchByFamily) {
  // Each port holds a different value at the same offset, so a read that took another port's road
  // would show in the value.
  p46020_->registers->set_reg32(0x2000, 0x11112222);
  p2130_->registers->set_reg32(0x2000, 0x33334444);
  mcp().regs[0x2000] = 0x483;
  // The Rook's configuration space does not open: its indirect read fails.
  host_.fail_config_open(w8_.adapter->pci, EACCES);
  struct Case {
    const char* port;
    uint32_t type;
    uint32_t status;
    uint32_t value;
  } reads[] = {
      {"eth0", 3, 0, 0x11112222},  // MAC register through the window
      {"eth0", 4, 0, 0x11112222},  // window memory
      {"eth0", 0, 5, 0},          {"eth0", 1, 5, 0},   {"eth2", 3, 0, 0x483},  // the family's
                                                                               // register read
      {"eth2", 4, 5, 0},          {"eth2", 0, 106, 0},  // the window read's own status
      {"eth3", 0, 0, 0x33334444},                       // indirect register
      {"eth3", 1, 0, 0x33334444}, {"eth3", 3, 5, 0},   {"eth3", 4, 5, 0},     {"eth0", 9, 5, 0},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(std::string(c.port) + " type " + std::to_string(c.type));
    // Starts at 0 for each case, so the zero expected beside a failing status shows that nothing
    // was stored.
    uint32_t v = 0;
    EXPECT_EQ(OVmapiReadNicMem(handle(c.port), c.type, 0x2000, &v, key_.c_str()), c.status);
    EXPECT_EQ(v, c.value);
  }
  ASSERT_FALSE(mcp().window_programmed.empty());
  EXPECT_EQ(mcp().window_programmed.back(), 0x2000u) << "through the BAR0 window";

  struct WriteCase {
    const char* port;
    uint32_t type;
    uint32_t status;
  } writes[] = {{"eth0", 3, 0}, {"eth0", 0, 5}, {"eth2", 3, 5}, {"eth2", 4, 5},
                {"eth2", 0, 0}, {"eth3", 0, 0}, {"eth3", 4, 5}, {"eth1", 7, 5}};
  for (const WriteCase& c : writes) {
    SCOPED_TRACE(std::string(c.port) + " write type " + std::to_string(c.type));
    EXPECT_EQ(OVmapiWriteNicMem(handle(c.port), c.type, 0x3000, 0xC0FFEE, key_.c_str()), c.status);
  }
  EXPECT_EQ(p46020_->registers->reg32(0x3000), 0xC0FFEEu);
  EXPECT_EQ(p2130_->registers->reg32(0x3000), 0xC0FFEEu);

  ASSERT_EQ(OVmapiWriteNicMem(handle("eth1"), 2, 9, 0xBEEF, key_.c_str()), 0u);
  // Index 1 is eth1, by the order in which SetUp adds the ports.
  EXPECT_EQ(drivers_[1]->mii_regs[9], 0xBEEF);
}

TEST_F(RawAccessTest, FailedAccessesGive101And103) {
  // Closes the mapped register window. The loop below removes the configuration space files under
  // sysfs and proc as well, so that no second road to the registers is left.
  host_.fail_physical_memory(EACCES);
  for (sim::Adapter* a : {p3410_, p2130_}) {  // nor configuration space
    host_.remove_tree(sim::sysfs::device_dir(a->pci) + "/config");
    host_.remove_tree(sim::sysfs::proc_config_path(a->pci));
  }
  uint32_t v = 0;
  EXPECT_EQ(OVmapiReadNicMem(handle("eth1"), 3, 0, &v, key_.c_str()), 101u);
  EXPECT_EQ(OVmapiWriteNicMem(handle("eth1"), 4, 0, 1, key_.c_str()), 103u);
  EXPECT_EQ(OVmapiReadNicMem(handle("eth3"), 0, 0, &v, key_.c_str()), 101u);
  // A PHY access asks for the PHY address first, so this one failure stops the read (101) and the
  // write (103) before any register is named.
  host_.fail_request("eth1", SIOCGMIIPHY, EIO);
  EXPECT_EQ(OVmapiReadNicMem(handle("eth1"), 2, 1, &v, key_.c_str()), 101u);
  EXPECT_EQ(OVmapiWriteNicMem(handle("eth1"), 2, 1, 1, key_.c_str()), 103u);
}

TEST_F(RawAccessTest, FirmwareWordsGoThroughTheEepromPathByteForByte) {
  std::vector<uint8_t> before = p46020_->nvm;
  std::vector<uint32_t> words(300);
  ASSERT_EQ(OVmapiReadFirmware(handle("eth0"), 0x100, words.data(), 300, key_.c_str()), 0u);
  // The call counts in 32-bit words: 300 words are 1200 bytes, compared as bytes so that any
  // swapping would show.
  EXPECT_EQ(memcmp(words.data(), before.data() + 0x100, 1200), 0);

  std::vector<uint8_t> image = nvramtest::pattern(1200, 77);
  memcpy(words.data(), image.data(), 1200);
  host_.clear_net_requests();
  ASSERT_EQ(OVmapiWriteFirmware(handle("eth0"), 0x200, words.data(), 300, key_.c_str()), 0u);
  std::vector<uint8_t> expected = before;
  std::copy(image.begin(), image.end(), expected.begin() + 0x200);
  // Compares the whole NVM, so a byte changed outside 0x200 to 0x6AF would fail too.
  EXPECT_EQ(p46020_->nvm, expected);
  std::vector<uint32_t> lengths;
  for (const auto& e : eeprom_requests()) lengths.push_back(e.length);
  // The 1200 bytes go out in pieces of at most 1024, which leaves 1200 - 1024 = 176 for the second
  // request.
  EXPECT_EQ(lengths, (std::vector<uint32_t>{1024, 176}));

  // With a count of 0 there is nothing to store, so the missing buffer is no error.
  EXPECT_EQ(OVmapiReadFirmware(handle("eth0"), 0, nullptr, 0, key_.c_str()), 0u);
  host_.fail_ethtool("eth0", ETHTOOL_GEEPROM, EIO, 1);
  EXPECT_EQ(OVmapiReadFirmware(handle("eth0"), 0, words.data(), 1, key_.c_str()), 28u);
  // 0x40000000 words are 2^32 bytes, which would wrap to 0 in 32 bits; the count is refused with 5
  // instead.
  EXPECT_EQ(OVmapiReadFirmware(handle("eth0"), 0, words.data(), 0x40000000u, key_.c_str()), 5u);
}

// The MCP's commands as {word, offset, length} texts, taken.
std::vector<std::string> take_commands(sim::w8::Mcp& mcp) {
  std::vector<std::string> out;
  for (const auto& c : mcp.commands) {
    char t[48];
    snprintf(t, sizeof t, "0x%X %u %u", c.word, c.offset, c.length);
    out.push_back(t);
  }
  // Emptying the list means the next call returns only what was sent since, so each check stands
  // for a single step.
  mcp.commands.clear();
  return out;
}

TEST_F(RawAccessTest, Family483xxNvmAndPhyFirmwareGoThroughTheManagementProcessor) {
  const std::vector<uint8_t> before = w8_.adapter->nvm;
  mcp().commands.clear();
  uint32_t words[2] = {0x01010101, 0};
  // Two words at offset 8 must arrive as one command with offset 8 and length 8, since the
  // processor counts in bytes.
  ASSERT_EQ(OVmapiReadFirmware(handle("eth2"), 8, words, 2, key_.c_str()), 0u);
  EXPECT_EQ(memcmp(words, before.data() + 8, 8), 0);
  EXPECT_EQ(take_commands(mcp()), std::vector<std::string>{"0x50000 8 8"});

  // Data with no upload begun: the file road, then the EEPROM road with the
  // offset; the MCP refuses both and its refusal is the answer.
  words[0] = 0x09;
  EXPECT_EQ(OVmapiWriteFirmware(handle("eth2"), 16, words, 2, key_.c_str()),
            uint32_t{OVMAPI_E_BAD_MFW_RESPONSE});
  // The two attempts differ in the middle number: the file road sends offset 0 and the EEPROM road
  // the caller's 16.
  EXPECT_EQ(take_commands(mcp()), (std::vector<std::string>{"0x20000 0 8", "0x20000 16 8"}));
  EXPECT_EQ(w8_.adapter->nvm, before);

  // PHY firmware: the data goes out whole in one file, then the upgrade
  // status in the MCP's global section decides (3: done).
  const uint32_t status_word = sim::w8::Mcp::kSharedStart + 0x20000 + sim::w8::kGlobalSection + 40;
  const uint8_t img[5] = {0, 42, 0, 7, 0};
  // This call still sends its data, so the recorded files and commands are cleared below before
  // the successful run is measured.
  EXPECT_EQ(OVmapiWritePhyFirmware(handle("eth2"), img, 5, key_.c_str()), 1u) << "no status yet";
  // Has to be in place before the call, which reads the status after sending the data.
  mcp().write_register(status_word, 3);
  w8_.driver->flashed.clear();
  mcp().commands.clear();
  EXPECT_EQ(OVmapiWritePhyFirmware(handle("eth2"), img, 5, key_.c_str()), 0u);
  EXPECT_EQ(take_commands(mcp()), (std::vector<std::string>{"0x20000 0 5", "0x2A0000 0 5"}));
  ASSERT_EQ(w8_.driver->flashed.size(), 1u);
  const std::string& file = w8_.driver->flashed[0].second;
  ASSERT_GE(file.size(), 5u);
  // The file has a header ahead of the data, so only its last 5 bytes are compared with the image.
  // Length 5 also shows that the data is not padded to whole words.
  EXPECT_EQ(file.substr(file.size() - 5), std::string(reinterpret_cast<const char*>(img), 5));
  EXPECT_EQ(w8_.adapter->nvm, before);
}

TEST_F(RawAccessTest, SecureNvmCallsHandTheirArgumentsToTheBackEnd) {
  mcp().commands.clear();
  EXPECT_EQ(OVmapiSecureNvmUpgradeStart(handle("eth2"), 2, key_.c_str()), 0u);
  EXPECT_EQ(take_commands(mcp()), std::vector<std::string>{"0x10000 2 0"}) << "begin of kind 2";

  OV_SECURE_NVM_BEGIN_EX b{};
  b.version = 1;
  b.command = 3;
  // Deliberately no multiple of 4: it is rounded up to 123460, which is 0x0001E244 and stands in
  // the file low byte first as 44 E2 01 00.
  b.package_size = 123457;
  b.reserved[59] = 9;
  w8_.driver->flashed.clear();
  EXPECT_EQ(OVmapiSecureNvmUpgradeStartEx(handle("eth2"), key_.c_str(), b), 0u);
  EXPECT_EQ(take_commands(mcp()), std::vector<std::string>{"0x10000 3 4"}) << "a package begin";
  ASSERT_EQ(w8_.driver->flashed.size(), 1u);
  const std::string& file = w8_.driver->flashed[0].second;
  // 24 bytes come before the 4-byte package size checked next.
  ASSERT_EQ(file.size(), 28u);
  EXPECT_EQ(file.substr(24), (std::string{'\x44', '\xE2', '\x01', '\x00'}))
      << "the package size in whole words: 123460";
  b.version = 2;
  EXPECT_EQ(OVmapiSecureNvmUpgradeStartEx(handle("eth2"), key_.c_str(), b),
            uint32_t{OVMAPI_E_DEBUGFS_UNAVAILABLE})
      << "an unknown record version";
  // The unknown version is turned away before the processor is asked anything.
  EXPECT_TRUE(take_commands(mcp()).empty());

  // Deleting a file the directory lacks is the MCP's refusal; one it holds goes.
  EXPECT_EQ(OVmapiSecureNvmDeleteFile(handle("eth2"), 17, key_.c_str()),
            uint32_t{OVMAPI_E_BAD_MFW_RESPONSE});
  EXPECT_EQ(take_commands(mcp()), std::vector<std::string>{"0x80000 17 1"});
  // Gives the directory an entry of type 17, so the same call that was just refused now succeeds.
  sim::w8::add_nvm_image(w8_, 17, std::vector<uint8_t>(16, 0x5A));
  EXPECT_EQ(OVmapiSecureNvmDeleteFile(handle("eth2"), 17, key_.c_str()), 0u);
  for (const auto& e : mcp().directory()) EXPECT_NE(e.type, 17u);
}

TEST_F(RawAccessTest, TheAccessKeyIsASettingWithTheBuiltInDefault) {
  uint32_t v = 0;
  const std::string mine = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  {
    // Each setting lives in a block of its own, so it is gone before the next one is tried.
    testsupport::ScopedEnv key("OVMAPI_ACCESS_KEY", mine.c_str());
    EXPECT_EQ(GrantingAccessKey(), mine);
    EXPECT_EQ(OVmapiReadNicMem(handle("eth0"), 2, 1, &v, mine.c_str()), 0u);
    // The setting takes the place of the built-in key and is not added to it, so the default is
    // now refused.
    EXPECT_EQ(OVmapiReadNicMem(handle("eth0"), 2, 1, &v, key_.c_str()), 100u);
  }
  {
    testsupport::ScopedEnv key("OVMAPI_ACCESS_KEY", "not a key");
    EXPECT_EQ(GrantingAccessKey(), key_) << "a malformed setting keeps the default";
  }
  {
    testsupport::ScopedEnv refused("OVMAPI_REFUSED_ACCESS_KEY", mine.c_str());
    EXPECT_EQ(MatchAccessKey(mine.c_str()), AccessKeyMatch::refused);
    // Setting the refused key leaves the granting one alone, and the comparison ignores letter
    // case here as well.
    EXPECT_EQ(MatchAccessKey(lower(key_).c_str()), AccessKeyMatch::granted);
  }
  // 32 hex digits, 4 hyphens and 2 braces make 38.
  EXPECT_EQ(key_.size(), 38u);
  EXPECT_EQ(MatchAccessKey(nullptr), AccessKeyMatch::unknown);
}

class RawAccessLogTest : public RawAccessTest {
 protected:
  // A member and not a local of the test, so that the variable is set before SetUp starts the
  // library.
  testsupport::ScopedEnv debug_{"DebugLevel", "0x17"};
};

TEST_F(RawAccessLogTest, NoKeyEverReachesTheLog) {
  const std::string wrong = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  for (const Call& c : calls()) {
    c.run(handle("eth0"), key_.c_str());
    c.run(handle("eth2"), lower(key_).c_str());
    c.run(handle("eth0"), wrong.c_str());
    c.run(handle("eth0"), RefusedAccessKey().c_str());
  }
  {
    // The caller passes the same malformed text as the setting, so neither the rejected setting
    // nor the argument may be written out.
    testsupport::ScopedEnv bad("OVMAPI_ACCESS_KEY", "{almost-a-key}");
    uint32_t v = 0;
    OVmapiReadNicMem(handle("eth0"), 2, 1, &v, "{almost-a-key}");
  }
  std::string log = lower(host_.file_content("/var/tmp/ovmapilnx.log"));
  // Without this an empty or missing log would pass the search below.
  ASSERT_NE(log.find("enter ovmapireadnicmem()"), std::string::npos) << "the log is written";
  for (const std::string& k : {key_, RefusedAccessKey(), wrong, std::string("{almost-a-key}")}) {
    EXPECT_EQ(log.find(lower(k)), std::string::npos) << k;
    // Looks for the first eight characters after the brace too, which catches a key that was
    // shortened or printed in parts.
    EXPECT_EQ(log.find(lower(k.substr(1, 8))), std::string::npos) << k;
  }
}

}  // namespace
