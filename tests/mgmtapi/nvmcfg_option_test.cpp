// The nvm-cfg option calls on simulated fourth-generation functions: the
// caller's diagnostic mode, the factory restore before the family check, and
// the choice between the legacy nvm_cfg1 path and the option-list path by
// chip and driver version, seen in what each path reads and writes.
#include <gtest/gtest.h>
#include <linux/ethtool.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "ovmapi_nvmcfg_option.h"
#include "sim_ports.h"

namespace {

using sim::w8::Chip;

constexpr uint32_t kUnknownHandle = 0xBAD;
// An option the legacy path does not know and the driver answers in 4 bytes.
constexpr uint32_t kDriverOnly = 117;
constexpr uint32_t kDcbxMode = 26;

// The fourth-generation functions: their chip and driver.
struct Port {
  const char* ifname;
  Chip chip;
  const char* driver;
};
const Port kW8Ports[] = {
    {"eth2", Chip::rook, "8.60.0.0"},    {"eth3", Chip::finchp, "8.60.11.0"},
    {"eth4", Chip::rook, "8.55.21.0"},   {"eth5", Chip::finch, "8.59.99.0"},
    {"eth6", Chip::finch, "8.60.0.0"},   {"eth7", Chip::finchp, "8.55.21.0"},
    {"eth8", Chip::wren, "8.55.21.0"},
};

OV_NVM_CFG_OPTION row(uint32_t id, std::vector<uint8_t> value = {}) {
  OV_NVM_CFG_OPTION r;
  memset(&r, 0, sizeof r);
  r.version = 1;
  r.option_id = id;
  r.length = static_cast<uint32_t>(value.size());
  std::copy(value.begin(), value.end(), r.value);
  return r;
}

OV_NVM_CFG_OPTION_LEN length_row(uint32_t id) {
  OV_NVM_CFG_OPTION_LEN r;
  memset(&r, 0, sizeof r);
  r.version = 1;
  r.option_id = id;
  return r;
}

// eth0 is a W6 chip of family 46020 whose driver reports 8.60.11; every
// port is held in diagnostic mode by the caller.
class NvmCfgOptionTest : public configtest::SimPorts {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    sim::Adapter* w6 = add_w6("0000:03:00.0", "eth0", nvramtest::pattern(0x20000, 3));
    w6->driver_version = "8.60.11";
    uint8_t bus = 0x10;
    for (const Port& p : kW8Ports) {
      sim::w8::Setup s;
      s.chip = p.chip;
      char pci[16];
      snprintf(pci, sizeof pci, "0000:%02x:00.0", bus++);
      s.pci = pci;
      s.ifname = p.ifname;
      s.driver_version = p.driver;
      w8_.push_back(add_w8(s));
      w8_.back().mcp->options[{kDcbxMode, 0}] = {3};
    }
    start();
    for (const Port& p : kW8Ports) {
      const uint32_t flag = sim::w8::chip_flag(p.chip);
      ASSERT_EQ(live(p.ifname)->flags & flag, flag) << p.ifname;
    }
    for (const char* port : kHeld) ASSERT_EQ(OVmapiInitDiag(handle(port)), 0u) << port;
  }
  void TearDown() override {
    for (const char* port : kHeld) OVmapiUnInitDiag(handle(port));
    NvramHost::TearDown();
  }

  sim::w8::W8Function& fn(const std::string& ifname) {
    for (sim::w8::W8Function& f : w8_)
      if (f.adapter->ifname == ifname) return f;
    throw std::out_of_range(ifname);
  }
  bool held(const char* name) { return live(name)->hMutex != -1; }

  // The DCBX mode of port 0 in the nvm_cfg1 image the directory points at.
  uint32_t stored_dcbx_mode(const char* ifname) {
    sim::w8::W8Function& f = fn(ifname);
    for (const sim::w8::DirEntry& e : f.mcp->directory())
      if (e.type == w8dir::kTypeNvmCfg1)
        return nvm_cfg1::get(f.adapter->nvm.data() + e.offset, nvm_cfg1::port_offset(0),
                             nvm_cfg1::port::kDcbxMode);
    ADD_FAILURE() << "no nvm_cfg1 image";
    return 0;
  }
  uint32_t stored_option(const char* ifname, uint32_t id) {
    std::vector<uint8_t> v = fn(ifname).mcp->options[{id, 0}];
    return v.empty() ? 0xFFFFFFFF : v[0];
  }
  // Whatever a call could have changed or asked on the functions.
  struct Trace {
    std::vector<std::vector<uint8_t>> nvm;
    std::vector<size_t> flashed, tests_commands, mcp_commands;
    bool operator==(const Trace& o) const {
      return nvm == o.nvm && flashed == o.flashed && tests_commands == o.tests_commands &&
             mcp_commands == o.mcp_commands;
    }
  };
  Trace trace() {
    Trace t;
    for (sim::w8::W8Function& f : w8_) {
      t.nvm.push_back(f.adapter->nvm);
      t.flashed.push_back(f.driver->flashed.size());
      t.tests_commands.push_back(f.mcp->tests_commands.size());
      t.mcp_commands.push_back(f.mcp->commands.size());
    }
    return t;
  }

  static constexpr const char* kHeld[] = {"eth0", "eth2", "eth3", "eth4", "eth5", "eth6", "eth7", "eth8"};
  std::vector<sim::w8::W8Function> w8_;
};

TEST_F(NvmCfgOptionTest, TheCallerMustHoldDiagnosticMode) {
  ASSERT_EQ(OVmapiUnInitDiag(handle("eth2")), 0u);
  ASSERT_EQ(OVmapiUnInitDiag(handle("eth3")), 0u);
  const Trace before = trace();
  OV_NVM_CFG_OPTION_LEN lengths[] = {length_row(kDcbxMode)};
  OV_NVM_CFG_OPTION values[] = {row(kDcbxMode, {1})};
  for (const char* port : {"eth2", "eth3"}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(OVmapiGetNvmCFGOptionsLength(handle(port), 1, lengths), 79u);
    EXPECT_EQ(OVmapiGetNvmCFGOptions(handle(port), 1, values), 79u);
    EXPECT_EQ(OVmapiSetNvmCFGOptions(handle(port), 1, values), 79u);
    EXPECT_FALSE(held(port)) << "the calls never enter diagnostic mode themselves";
  }
  values[0].default_cfg = 1;  // not even the factory restore
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth3"), 1, values), 79u);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(kUnknownHandle, 1, values), 4u);
  EXPECT_TRUE(trace() == before) << "nothing reached a function";
}

TEST_F(NvmCfgOptionTest, NullRowsGive5AndOtherFamiliesGive36) {
  const Trace before = trace();
  EXPECT_EQ(OVmapiGetNvmCFGOptionsLength(handle("eth2"), 1, nullptr), 5u);
  EXPECT_EQ(OVmapiGetNvmCFGOptions(handle("eth2"), 1, nullptr), 5u);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth2"), 1, nullptr), 5u);
  OV_NVM_CFG_OPTION_LEN lengths[] = {length_row(kDcbxMode), length_row(kDriverOnly)};
  OV_NVM_CFG_OPTION values[] = {row(kDcbxMode, {1}), row(kDriverOnly, {1, 0, 0, 0})};
  EXPECT_EQ(OVmapiGetNvmCFGOptionsLength(handle("eth0"), 2, lengths), 36u);
  EXPECT_EQ(OVmapiGetNvmCFGOptions(handle("eth0"), 2, values), 36u);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth0"), 2, values), 36u);
  EXPECT_TRUE(trace() == before);
  EXPECT_TRUE(held("eth0"));
}

TEST_F(NvmCfgOptionTest, ThePathFollowsTheChipAndTheDriverVersion) {
  struct Case {
    const char* port;
    const char* what;
    bool legacy;
  } cases[] = {
      {"eth2", "Rook, driver 8.60", true},
      {"eth4", "Rook, older driver", true},
      {"eth8", "Wren (a Rook-line board), older driver", true},
      {"eth5", "Finch, driver before 8.60", true},
      {"eth6", "Finch, driver 8.60", false},
      {"eth7", "FinchP, older driver", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t h = handle(c.port);
    sim::w8::W8Function& f = fn(c.port);

    // The legacy path knows the option lengths itself; the driver knows
    // its own options too.
    OV_NVM_CFG_OPTION_LEN lengths[] = {length_row(kDcbxMode), length_row(kDriverOnly)};
    EXPECT_EQ(OVmapiGetNvmCFGOptionsLength(h, 2, lengths), 0u);
    EXPECT_EQ(lengths[0].length, 1u);
    EXPECT_EQ(lengths[1].length, c.legacy ? 0u : 4u);

    // The legacy path reads the port section of nvm_cfg1, the other one
    // asks the driver.
    OV_NVM_CFG_OPTION values[] = {row(kDcbxMode), row(kDriverOnly)};
    EXPECT_EQ(OVmapiGetNvmCFGOptions(h, 2, values), 0u);
    EXPECT_EQ(values[0].value[0], c.legacy ? stored_dcbx_mode(c.port) : 3u);
    EXPECT_EQ(values[1].length, c.legacy ? 0u : 4u);
    if (!c.legacy) {
      EXPECT_EQ(values[1].value[0], 0x0D);
    }

    // The legacy path uploads a new nvm_cfg1 image, the other one hands the
    // driver a configuration file of options.
    const size_t flashed = f.driver->flashed.size();
    const size_t placed = f.mcp->placed.size();
    OV_NVM_CFG_OPTION set[] = {row(kDcbxMode, {2})};
    EXPECT_EQ(OVmapiSetNvmCFGOptions(h, 1, set), 0u);
    if (c.legacy) {
      EXPECT_EQ(stored_dcbx_mode(c.port), 2u);
      EXPECT_EQ(f.mcp->placed.size(), placed + 1);
      EXPECT_EQ(stored_option(c.port, kDcbxMode), 3u);
    } else {
      EXPECT_EQ(f.driver->flashed.size(), flashed + 1);
      EXPECT_EQ(stored_option(c.port, kDcbxMode), 2u);
      EXPECT_EQ(f.mcp->placed.size(), placed);
    }
    EXPECT_TRUE(held(c.port));
  }
}

TEST_F(NvmCfgOptionTest, ThePathsFailureIsReturned) {
  // The legacy path cannot read the NVM; the option path reaches neither
  // the driver's option channel nor its tests node.
  host_.fail_ethtool("eth2", ETHTOOL_GEEPROM, EIO);
  for (uint32_t cmd : {ETHTOOL_SET_DUMP, ETHTOOL_FLASHDEV}) host_.fail_ethtool("eth7", cmd, EIO);
  host_.remove_tree("/sys/kernel/debug/ardo/15:00.0");
  ADAPTER_INFO rook = *live("eth2"), finchp = *live("eth7");
  OV_NVM_CFG_OPTION values[] = {row(kDcbxMode, {2})};
  OV_NVM_CFG_OPTION_LEN lengths[] = {length_row(kDcbxMode)};

  const uint32_t legacy_get = ov_legacy_get_nvm_cfg_list(&rook, 1, values);
  const uint32_t legacy_set = ov_legacy_set_nvm_cfg_list(&rook, 1, values);
  EXPECT_NE(legacy_get, 0u);
  EXPECT_NE(legacy_set, 0u);
  EXPECT_EQ(OVmapiGetNvmCFGOptions(handle("eth2"), 1, values), legacy_get);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth2"), 1, values), legacy_set);

  const uint32_t list_length = ov_finchp_get_nvm_cfg_option_length_list(&finchp, 1, lengths);
  const uint32_t list_get = ov_finchp_get_nvm_cfg_list(&finchp, 1, values);
  const uint32_t list_set = ov_finchp_set_nvm_cfg_list(&finchp, 1, values);
  for (uint32_t rc : {list_length, list_get, list_set}) EXPECT_NE(rc, 0u);
  EXPECT_EQ(OVmapiGetNvmCFGOptionsLength(handle("eth7"), 1, lengths), list_length);
  EXPECT_EQ(OVmapiGetNvmCFGOptions(handle("eth7"), 1, values), list_get);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth7"), 1, values), list_set);
  EXPECT_EQ(stored_option("eth7", kDcbxMode), 3u);
  EXPECT_TRUE(held("eth2"));
  EXPECT_TRUE(held("eth7"));
}

TEST_F(NvmCfgOptionTest, OneRowAskingForTheDefaultsRestoresThemBeforeTheFamilyCheck) {
  OV_NVM_CFG_OPTION values[] = {row(0xDEAD)};  // the option is not looked at
  values[0].default_cfg = 1;
  const std::string restore = "nvm_set_cfg 0 0 33 0 0 \n";
  const Trace before = trace();
  // A driver before 8.60.11 cannot restore.
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth7"), 1, values), 200u);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth2"), 1, values), 200u);
  EXPECT_TRUE(trace() == before);
  // The 46020's driver is new enough: the restore is tried, and finds no
  // node of the fourth-generation driver.
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth0"), 1, values), 28u);

  sim::w8::Mcp& mcp = *fn("eth3").mcp;
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth3"), 1, values), 0u);
  EXPECT_EQ(mcp.tests_commands, std::vector<std::string>{restore});
  mcp.restore_reply = "-5";
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth3"), 1, values), 28u);
  mcp.restore_reply = "-95";
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth3"), 1, values), 200u);
  EXPECT_EQ(fn("eth3").driver->flashed.size(), 0u) << "no option is written";
  EXPECT_TRUE(held("eth3"));
}

TEST_F(NvmCfgOptionTest, DefaultsAskedInAListOfTwoAreAnOrdinaryWrite) {
  OV_NVM_CFG_OPTION values[] = {row(kDcbxMode, {1}), row(20, {4})};
  values[0].default_cfg = 1;
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth3"), 2, values), 0u);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth0"), 2, values), 36u);
  EXPECT_EQ(stored_option("eth3", kDcbxMode), 1u);
  EXPECT_EQ(stored_option("eth3", 20), 4u);
  values[0].default_cfg = 0;
  values[0].value[0] = 2;
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth3"), 1, values), 0u);
  EXPECT_EQ(stored_option("eth3", kDcbxMode), 2u);
  EXPECT_EQ(fn("eth3").driver->flashed.size(), 2u);
  EXPECT_TRUE(fn("eth3").mcp->tests_commands.empty()) << "no restore";
}

TEST_F(NvmCfgOptionTest, AnEmptyListIsNotReadPastItsEnd) {
  // A block too small for one row: reading the first row's default_cfg
  // would leave it.
  std::unique_ptr<uint8_t[]> none(new uint8_t[4]());
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth3"), 0, reinterpret_cast<OV_NVM_CFG_OPTION*>(none.get())), 0u);
  EXPECT_EQ(fn("eth3").driver->flashed.size(), 1u) << "an ordinary write of no options";
  EXPECT_TRUE(fn("eth3").mcp->tests_commands.empty());
}

}  // namespace
