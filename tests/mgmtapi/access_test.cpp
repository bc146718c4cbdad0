/*
 * Checks the register access layer against a simulated host: which road to a chip register gets
 * used, and what status comes back when a road is closed. The fixture fills one adapter record by
 * hand and points it at a simulated NIC. A test then makes parts of the host fail, calls
 * ReadTsxReg or WriteTsxReg or one road directly, and compares the value, the status and the
 * traffic the host recorded. Bodies that settle the process-wide flags w7_debugfs_flag and
 * w7_new_driver run in a fresh process, since a settled flag would steer every later access.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "mgmt_fixture.h"
#include "sim/config_window.h"
#include "host/access.h"
#include "host/registry.h"
#include "tests/support/fresh_process.h"

namespace {

struct Driven {
  const char* driver;
  uint32_t major, minor, build;
  const char* version;
};

// Zeroes the whole record first, so a predicate that looks at a field not set here sees 0. The
// version goes in twice, as three numbers and as text, and a case must keep the two in step.
ADAPTER_INFO make_record(const Driven& d) {
  ADAPTER_INFO r;
  memset(&r, 0, sizeof r);
  strcpy(r.driver_name, d.driver);
  r.drv_ver_major = d.major;
  r.drv_ver_minor = d.minor;
  r.drv_ver_build = d.build;
  strcpy(r.adapter.driver_version, d.version);
  return r;
}

// The rows sit on both sides of each limit. A longer name such as velkx2 must not pass as velkx,
// lynt gains ethtool at 3.37, and tsx2130 gains loopback at 7.4.12. Versions compare field by
// field from the major number down: 7.5.0 passes although its build 0 is below 12, and 4.0 passes
// although its minor 0 is below 37.
TEST(DriverPredicates, ExactDriverNamesAndVersions) {
  struct Case {
    Driven d;
    bool supported, ethtool, link, loopback;
  } cases[] = {
      {{"velkx", 7, 14, 2, "7.14.2"}, true, true, true, false},
      {{"velkx2", 7, 14, 2, "7.14.2"}, false, false, true, false},
      {{"velk", 1, 0, 0, "1.0.0"}, true, true, true, false},
      {{"ardoe", 8, 37, 30, "8.37.30"}, true, true, true, false},
      {{"flumen", 1, 2, 3, "1.2.3"}, true, true, true, false},
      {{"lynt", 3, 36, 0, "3.36"}, false, false, true, false},
      {{"lynt", 3, 37, 0, "3.37"}, false, true, true, false},
      {{"lynt", 4, 0, 0, "4.0"}, false, true, true, false},
      {{"lynt", 0, 97, 0, "0.97"}, false, false, false, false},
      {{"tsx2130", 7, 4, 11, "7.4.11"}, false, false, true, false},
      {{"tsx2130", 7, 4, 12, "7.4.12"}, false, false, true, true},
      {{"tsx2130", 7, 5, 0, "7.5.0"}, false, false, true, true},
      {{"tsx2130", 8, 0, 0, "8.0.0"}, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.d.driver) + " " + c.d.version);
    ADAPTER_INFO r = make_record(c.d);
    EXPECT_EQ(IsNicSupported(&r), c.supported);
    EXPECT_EQ(CanDoEthtool(&r), c.ethtool);
    EXPECT_EQ(CanGetEthtoolLink(&r), c.link);
    EXPECT_EQ(IsDriverSupportingLpBk(&r), c.loopback);
  }
}

// A velkx function at 0000:03:00.0 (eth0) and its record as discovery
// leaves it.
class AccessTest : public ::testing::Test {
 protected:
  // The record is filled by hand, so its bus numbers must agree with the simulated address:
  // 0000:03:00.0 is domain 0, bus 3, device 0, function 0. A mismatch would send the debugfs and
  // configuration-space roads to a device that does not exist.
  void SetUp() override {
    sim::mgmt::NicSetup s;
    s.pci = "0000:03:00.0";
    s.ifname = "eth0";
    s.driver = "velkx";
    s.version = "7.14.2";
    s.vendor = 0x1F5B;
    s.device = 0x46A0;
    s.mac = mgmttest::unique_mac();
    driver_ = std::make_shared<sim::mgmt::NicDriver>();
    adapter_ = &sim::mgmt::add_nic(host_, s, driver_);
    rec_ = AllocateAdapter();
    strcpy(rec_->service_name, "eth0");
    strcpy(rec_->driver_name, "velkx");
    rec_->adapter.nic_type = OVMAPI_NIC_46020;
    rec_->domain = 0;
    rec_->bus = 3;
    rec_->device = 0;
    rec_->function = 0;
    // Points the record at the simulated register page, so an access through physical memory lands
    // in the same registers the tests set and inspect.
    rec_->pci_base_addr = adapter_->registers->base;
  }
  // Gives back the record taken by AllocateAdapter in SetUp.
  void TearDown() override { FreeAdapter(rec_); }

  // Renames the driver in the record only; the simulated NIC stays bound to velkx. That is enough
  // to switch the road, because the access code is handed the record.
  void set_driver(const char* name) { strcpy(rec_->driver_name, name); }
  std::string node() const { return "/sys/kernel/debug/velkx/0000:03:00.0/tests"; }

  // A debugfs tests node that answers reg_read with a fixed text and keeps
  // the commands written.
  void add_tests_node(const std::string& answer) {
    // The write handler keeps a pointer to the fixture. That holds because the node belongs to
    // host_, a member of the same fixture.
    sim::ActiveNode n;
    n.on_write = [this](const std::string& cmd) {
      commands_.push_back(cmd);
      return 0;
    };
    n.on_read = [answer](std::string& out) {
      out = answer;
      return 0;
    };
    host_.add_node(node(), n);
  }

  // Declared before use_, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the host outlives the platform that refers to it.
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  std::shared_ptr<sim::mgmt::NicDriver> driver_;
  sim::Adapter* adapter_ = nullptr;
  ADAPTER_INFO* rec_ = nullptr;
  std::vector<std::string> commands_;
};

// The driver-generation answers are decided once per process, so each road
// is walked in a process started anew, undecided whatever the tests before
// it decided in this one.
template <typename Fn>
void in_own_process(Fn body) {
  testsupport::in_fresh_process(body);
}

TEST_F(AccessTest, RegistersAreReadAndWrittenThroughTheBarPage) {
  adapter_->registers->set_reg32(0x1A4, 0x12345678);
  uint32_t v = 0;
  EXPECT_TRUE(ReadTsxReg(rec_, 0x1A4, &v));
  EXPECT_EQ(v, 0x12345678u);
  // The write goes through the library and the check reads the simulated page directly at 0x2010,
  // so a wrong offset cannot cancel itself out between a matching write and read.
  EXPECT_TRUE(WriteTsxReg(rec_, 0x2000 + 0x10, 0xCAFEF00D));
  EXPECT_EQ(adapter_->registers->reg32(0x2010), 0xCAFEF00Du);
  EXPECT_TRUE(commands_.empty());
}

TEST_F(AccessTest, BarBaseFallsBackToTheLowBarWord) {
  rec_->pci_base_addr = 0;
  // The cast keeps the low 32 bits, so this works only while the simulated base lies below 4 GiB.
  rec_->mem_base_low = static_cast<uint32_t>(adapter_->registers->base);
  adapter_->registers->set_reg32(0x8, 0xA5A5A5A5);
  uint32_t v = 0;
  EXPECT_TRUE(ReadTsxReg(rec_, 0x8, &v));
  EXPECT_EQ(v, 0xA5A5A5A5u);
}

TEST_F(AccessTest, VelkxFallsBackToTheDebugfsTestsNode) {
  in_own_process([&] {
    host_.fail_physical_memory(ENOENT);
    add_tests_node("3735928559\n");  // above 2^31: the register uses all 32 bits
    uint32_t v = 0;
    EXPECT_TRUE(ReadTsxReg(rec_, 0x1A4, &v));
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_TRUE(WriteTsxReg(rec_, 0x1A4, 0xDEADBEEF));
    // One command for the read and one for the write, in that order. The text must match to the
    // character, including the space before the newline in reg_read.
    ASSERT_EQ(commands_.size(), 2u);
    EXPECT_EQ(commands_[0], "reg_read 0x1A4 \n");
    EXPECT_EQ(commands_[1], "reg_write 0x1A4 0xDEADBEEF\n");
    ASSERT_FALSE(host_.pauses().empty());
    EXPECT_EQ(host_.pauses().front(), 10u);
  });
}

TEST_F(AccessTest, DebugfsAnswerThatIsNoNumberIsNoValue) {
  in_own_process([&] {
    add_tests_node("error\n");
    uint32_t v = 77;
    // Text that does not parse gives status 28 and leaves the caller's 77 alone; a null result
    // pointer gives 5 instead.
    EXPECT_EQ(w7_reg_read_dbgfs(rec_, 0x10, &v), 28u);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(w7_reg_read_dbgfs(rec_, 0x10, nullptr), 5u);
  });
}

TEST_F(AccessTest, MissingDebugfsNodeIsRememberedAndGives29) {
  in_own_process([&] {
    uint32_t v = 0;
    EXPECT_EQ(w7_reg_read_dbgfs(rec_, 0x10, &v), 28u) << "the node cannot be opened";
    // The failed open stores 2 in the flag. From then on both calls answer 29 rather than 28,
    // which tells a remembered absence from a fresh failure.
    EXPECT_EQ(w7_debugfs_flag, 2u);
    EXPECT_EQ(w7_reg_read_dbgfs(rec_, 0x10, &v), 29u);
    EXPECT_EQ(w7_reg_write_dbgfs(rec_, 0x10, 1), 29u);
    add_tests_node("1\n");  // appearing later changes nothing in this process
    EXPECT_EQ(w7_reg_read_dbgfs(rec_, 0x10, &v), 29u);
  });
  // Back in the parent process, where the flag set by the body above has no effect. These 29s come
  // from the driver name: velk has no such node.
  set_driver("velk");
  uint32_t v = 0;
  EXPECT_EQ(w7_reg_read_dbgfs(rec_, 0x10, &v), 29u);
  EXPECT_EQ(w7_reg_write_dbgfs(rec_, 0x10, 1), 29u);
}

TEST_F(AccessTest, ReadsFallBackToTheConfigurationSpaceWindow) {
  host_.fail_physical_memory(ENOENT);
  set_driver("velk");
  rec_->adapter.nic_type = OVMAPI_NIC_3410;
  // The window takes a register number at 0x78 and shows that register's value at 0x80.
  sim::attach_config_register_window(*adapter_, 0x78, 0x80);
  std::vector<uint64_t> selected;
  auto window = adapter_->on_config_write;
  // Wraps the handler the window installed: it notes the offset, then passes the write on. Without
  // the forwarding the select would never reach the window and the read would return no register.
  adapter_->on_config_write = [&](sim::Adapter& a, uint64_t off, size_t len) {
    selected.push_back(off);
    window(a, off, len);
  };
  adapter_->registers->set_reg32(0x808, 0x5719A001);
  uint32_t v = 0;
  EXPECT_TRUE(ReadTsxReg(rec_, 0x808, &v));
  EXPECT_EQ(v, 0x5719A001u);
  // A single write, the select at 0x78; the value itself is only read, so the road does not
  // disturb the rest of the configuration space.
  EXPECT_EQ(selected, std::vector<uint64_t>{0x78});
  EXPECT_EQ(adapter_->config32(0x78), 0x808u) << "the register selected";
  // Writes have no configuration-space road, and velk no other.
  EXPECT_FALSE(WriteTsxReg(rec_, 0x808, 1));
  EXPECT_EQ(adapter_->registers->reg32(0x808), 0x5719A001u);
}

TEST_F(AccessTest, ConfigurationWindowFailuresAreReported) {
  sim::attach_config_register_window(*adapter_, 0x78, 0x80);
  adapter_->registers->set_reg32(0x10, 0x1234);
  const std::string config = "/sys/bus/pci/devices/0000:03:00.0/config";
  // The descriptor a clean open gets, to see that failed reads give theirs back.
  const int first = open_device(0, 3, 0, 0, 2);
  // The later comparison relies on a closed descriptor's number being handed out again: a
  // descriptor left open would push the next open to a different number.
  ASSERT_GE(first, 0);
  close_device(first);
  sim::FileFault write_fails, read_fails, short_read;
  write_fails.write_errno = EIO;
  read_fails.read_errno = EIO;
  // The four data bytes start at 0x80, so a file ending at 0x82 yields two of them. The select at
  // 0x78 still fits, which makes this a failure of the data read, 105.
  short_read.truncate_at = 0x82;
  struct Case {
    const char* what;
    std::function<void()> fault;
    uint32_t status;
  } cases[] = {
      {"no configuration space", [&] { host_.fail_config_open(adapter_->pci, EACCES); }, 106},
      {"the select fails", [&] { host_.fault_file(config, write_fails); }, 99},
      {"the data read fails", [&] { host_.fault_file(config, read_fails); }, 105},
      {"short data", [&] { host_.fault_file(config, short_read); }, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault();
    uint32_t v = 77;
    EXPECT_EQ(reg_w7iread(rec_, 0x10, &v), c.status);
    EXPECT_EQ(v, 77u);
    // Both kinds of fault are lifted before the reopening below; otherwise the first case would
    // refuse that open as well.
    host_.fail_config_open(adapter_->pci, 0);
    host_.clear_file_faults();
    const int again = open_device(0, 3, 0, 0, 2);
    EXPECT_EQ(again, first) << "the failed read gave its descriptor back";
    close_device(again);
  }
  // With the faults gone the same call succeeds, so the failures above came from the faults and
  // not from the window setup.
  uint32_t v = 0;
  EXPECT_EQ(reg_w7iread(rec_, 0x10, &v), 0u);
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(reg_w7iread(rec_, 0x10, nullptr), 5u);
}

TEST_F(AccessTest, NewVelkxDriverAnswersTheRegisterSelector) {
  in_own_process([&] {
    // Closes the other roads, leaving the driver's register selector as the one that can answer.
    host_.fail_physical_memory(ENOENT);  // no window, no debugfs node
    host_.fail_config_open(adapter_->pci, EACCES);
    driver_->reg_magic = kVelkxRegAccessMagic;
    driver_->registers[0] = 0x00000001;
    driver_->registers[0x40] = 0x87654321;
    uint32_t v = 0;
    EXPECT_TRUE(ReadTsxReg(rec_, 0x40, &v));
    EXPECT_EQ(v, 0x87654321u);
    EXPECT_EQ(w7_new_driver, 1u);
    EXPECT_TRUE(WriteTsxReg(rec_, 0x44, 0x11223344));
    EXPECT_EQ(driver_->registers[0x44], 0x11223344u);
    // The request counts in 32-bit words while the simulated driver's map is keyed by byte offset:
    // register 0x40 travels as offset 0x10 with a length of 4 bytes.
    bool seen = false;
    for (const auto& r : host_.net_requests())
      if (r.ethtool_cmd == ETHTOOL_GEEPROM && r.magic == kVelkxRegAccessMagic &&
          r.offset == 0x40 / 4 && r.length == 4)
        seen = true;
    EXPECT_TRUE(seen);
  });
}

TEST_F(AccessTest, OlderVelkxDriverAnswersTheNvramAndIsNotAskedAgain) {
  in_own_process([&] {
    host_.fail_physical_memory(ENOENT);
    host_.fail_config_open(adapter_->pci, EACCES);
    // No register magic is set on this driver, so it answers with these NVRAM bytes instead of a
    // register. The probe must see the difference and settle the flag at 2.
    adapter_->nvm = {0x66, 0x99, 0x55, 0xAA, 0, 0, 0, 0};
    uint32_t v = 0;
    EXPECT_FALSE(ReadTsxReg(rec_, 0x40, &v));
    EXPECT_EQ(w7_new_driver, 2u);
    // An unchanged request count proves that the second answer comes from the flag, not from
    // asking the driver again.
    size_t before = host_.net_requests().size();
    EXPECT_FALSE(check_new_ethtool_interface(rec_));
    EXPECT_EQ(host_.net_requests().size(), before);
  });
}

TEST_F(AccessTest, InterfaceThatIsNeitherReachableNorInD0IsNotTouched) {
  rec_->adapter.nic_type = OVMAPI_NIC_46020;
  adapter_->set_power_state(3);
  EXPECT_FALSE(IsDeviceInD0State(rec_));
  adapter_->set_power_state(0);
  EXPECT_TRUE(IsDeviceInD0State(rec_));
  // The device is still in power state 0 here, so the refusal comes from the family alone.
  rec_->adapter.nic_type = OVMAPI_NIC_483XX;
  EXPECT_FALSE(IsDeviceInD0State(rec_)) << "only families 2, 4 and 5";
}

TEST_F(AccessTest, PrivateRequestsOfTheOldDriverUseTheRequestDataArea) {
  set_driver("tsx2130");
  rec_->adapter.nic_type = OVMAPI_NIC_2130;
  std::vector<uint32_t> cmds;
  host_.set_net_handler([&](const char* ifname, unsigned long req, void* arg) {
    if (req != kPrivateDriverRequest) return EOPNOTSUPP;
    if (std::string(ifname) == "eth0") return EOPNOTSUPP;  // only the "p" name answers
    // The command sits at byte 16, just past the interface name that opens the request, the
    // address at 24 and the value at 28.
    auto* b = static_cast<uint8_t*>(arg);
    uint32_t cmd, addr;
    memcpy(&cmd, b + 16, 4);
    memcpy(&addr, b + 24, 4);
    cmds.push_back(cmd);
    // Answers address plus one, so reading 0x6801 from 0x6800 shows both that the address arrived
    // and that the reply was taken from the right place.
    uint32_t v = addr + 1;
    memcpy(b + 28, &v, 4);
    return 0;
  });
  uint32_t v = 0;
  EXPECT_TRUE(KQRegRd(rec_, 0x6800, &v));
  EXPECT_EQ(v, 0x6801u);
  EXPECT_TRUE(KQMemWr(rec_, 0x100, 5));
  EXPECT_EQ(cmds, (std::vector<uint32_t>{kPrivRegRead, kPrivMemWrite}));
  // Each call tries the plain name first and the "p" name after its refusal. The second call
  // starts over with eth0, so the name that worked is not remembered.
  std::vector<std::string> names;
  for (const auto& r : host_.net_requests()) names.push_back(r.ifname);
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "peth0", "eth0", "peth0"}));
  EXPECT_FALSE(EthtoolRegRd(rec_, 0x6800, &v)) << "not an ethtool-capable driver";
}

}  // namespace
