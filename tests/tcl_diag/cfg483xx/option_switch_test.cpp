// The option switch over an nvm_cfg1 image: port and function scopes, the
// RoCE-priority and RDMA checks, the port-mode kinds and what a port mode
// rewrites, the value checks and the environment switches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/nvm_cfg_option.h"
#include "tcl_diag/diag/cfg483xx/option_switch.h"
#include "tcl_diag/diag/oem_adapter_lists.h"
#include "tests/support/scoped_env.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

constexpr uint32_t port_word(uint32_t port, uint32_t offset) {
  return (0x230 + 600 * port + offset) / 4;
}
constexpr uint32_t func_word(uint32_t func, uint32_t offset) {
  return (0xB90 + 80 * func + offset) / 4;
}

class W8OptionSwitch : public w8test::W8EngineTest {
 protected:
  void SetUp() override {
    W8EngineTest::SetUp();
    select_port1_of_two();
    cfg.assign(kNvmCfgImageWords, 0);
    for (uint32_t i = 0; i < kNvmCfgImageWords; ++i) cfg[i] = 0x11111111u * (i % 7);
  }
  void select_kind(int kind) {
    set_toe("VID", std::to_string(oemlists::kMaker));
    set_toe("SVID", std::to_string(oemlists::kMaker));
    set_toe("DID", std::to_string(oemlists::kPortModeKinds[kind].did));
    set_toe("SSID", std::to_string(oemlists::kPortModeKinds[kind].ssid));
  }
  int write(uint32_t id, uint64_t value, bool all = false) {
    return access_cfg_value_w8(interp, cfg.data(), id, value, 1, all);
  }
  uint64_t read(uint32_t id) {
    uint64_t value = 0;
    EXPECT_EQ(access_cfg_value_w8(interp, cfg.data(), id, value, 0, false), 0) << id;
    return value;
  }
  std::vector<uint32_t> cfg;
};

TEST_F(W8OptionSwitch, APortOptionChangesTheCurrentPortOrEveryPort) {
  std::vector<uint32_t> before = cfg;
  ASSERT_EQ(write(26, 3), 0);
  for (uint32_t w = 0; w < cfg.size(); ++w) {
    if (w == port_word(1, 0x08))
      EXPECT_EQ(cfg[w], (before[w] & ~0xF0000u) | 0x30000u);
    else
      EXPECT_EQ(cfg[w], before[w]) << w;
  }
  EXPECT_EQ(read(26), 3u);
  before = cfg;
  ASSERT_EQ(write(26, 2, true), 0);
  EXPECT_EQ((cfg[port_word(0, 0x08)] >> 16) & 0xF, 2u);
  EXPECT_EQ((cfg[port_word(1, 0x08)] >> 16) & 0xF, 2u);
  EXPECT_EQ(cfg[port_word(2, 0x08)], before[port_word(2, 0x08)]);
  EXPECT_EQ(cfg[port_word(3, 0x08)], before[port_word(3, 0x08)]);
}

TEST_F(W8OptionSwitch, RocePriorityNeedsRoce) {
  cfg[0x88 / 4] = 0x1;
  const std::vector<uint32_t> before = cfg;
  EXPECT_EQ(write(20, 5), -1);
  EXPECT_EQ(cfg, before);
  EXPECT_NE(capture.messages().find("RoCE Priority cannot be set as RoCE is disabled"),
            std::string::npos);
  cfg[0x88 / 4] = 0x9;
  EXPECT_EQ(write(20, 5), 0);
  EXPECT_EQ(read(20), 5u);
}

TEST_F(W8OptionSwitch, Option187WithTheAllFlagKeepsToTwoPortAdapters) {
  set_toe("PORT_CNT", "4");
  const std::vector<uint32_t> before = cfg;
  EXPECT_EQ(write(187, 1, true), 0);
  EXPECT_EQ(cfg, before);
  set_toe("PORT_CNT", "2");
  for (uint32_t s = 0; s < 16; ++s) cfg[func_word(s, 0x18)] = 0;
  EXPECT_EQ(write(187, 1, true), 0);
  for (uint32_t s = 0; s < 16; ++s)
    EXPECT_EQ(cfg[func_word(s, 0x18)], (s & 4) ? 1u << 26 : 0u) << s;
}

TEST_F(W8OptionSwitch, PortMode14OnTheFirstKindStores3AndRewritesThePorts) {
  select_kind(0);
  ASSERT_EQ(write(38, 14), 0);
  EXPECT_EQ(cfg[0x2C / 4] & 0xFF, 3u);
  for (uint32_t p = 0; p < 4; ++p) {
    EXPECT_EQ(cfg[port_word(p, 0x44)] & 0xFF, 86u) << p;
    EXPECT_EQ(cfg[port_word(p, 0x14)], (8u << 16) | 8u) << p;
    EXPECT_EQ((cfg[port_word(p, 0x18)] >> 23) & 1, 1u) << p;
    EXPECT_EQ(cfg[port_word(p, 0x48)] & 0xFF, p == 0 ? 1u : 4u) << p;
  }
  EXPECT_EQ(cfg[0x88 / 4], 25u);
  EXPECT_EQ((cfg[0] >> 29) & 1, 0u);
}

TEST_F(W8OptionSwitch, PortModesOfferedByEachKind) {
  select_kind(0);
  EXPECT_EQ(write(38, 2), -1);
  EXPECT_NE(capture.messages().find("Valid input value: [ 3 (4x10G), 14 (4x25G) ]"),
            std::string::npos);
  select_kind(2);
  ASSERT_EQ(write(38, 14), 0);
  EXPECT_EQ(cfg[0x2C / 4] & 0xFF, 3u);
  EXPECT_EQ(read(38), 14u);
  select_kind(1);
  ASSERT_EQ(write(38, 3), 0);
  EXPECT_EQ(read(38), 3u);
  set_toe("SSID", "0x7777");
  EXPECT_EQ(write(38, 3), -1);
  EXPECT_NE(capture.messages().find("This cfg option is not available on this Adapter"),
            std::string::npos);
}

TEST_F(W8OptionSwitch, RdmaFollowsTheDeviceCapabilities) {
  const uint32_t c = 8;  // Rook, PCI device 0 function 1
  cfg[0x88 / 4] = 0x9;   // Ethernet and RoCE
  cfg[func_word(c, 0x14)] = 0;
  cfg[func_word(c, 0x30)] = 0xF0;
  ASSERT_EQ(write(202, 3), 0);
  EXPECT_EQ(cfg[func_word(c, 0x30)], 0xF1u);
  EXPECT_NE(capture.messages().find("Info: Device does not support iWarp, enabling RoCE"),
            std::string::npos);
  EXPECT_EQ(write(202, 2), -1);
  EXPECT_NE(capture.messages().find("Error: Device does not support iWarp"), std::string::npos);
  ASSERT_EQ(write(202, 0), 0);
  EXPECT_EQ(cfg[func_word(c, 0x30)], 0u);
  cfg[0x88 / 4] = 0x1;
  cfg[func_word(c, 0x2C)] = 0;
  EXPECT_EQ(write(202, 1), -1);
  EXPECT_NE(capture.messages().find("Error: Device does not support RDMA"), std::string::npos);
}

TEST_F(W8OptionSwitch, ForcedRdmaSkipsEveryCheck) {
  cfg[0x88 / 4] = 0x1;
  {
    testsupport::ScopedEnv force("FORCE_RDMA", "1");
    ASSERT_EQ(write(202, 3), 0);
    EXPECT_EQ(cfg[func_word(8, 0x30)] & 3, 3u);
  }
  EXPECT_FALSE(force_rdma_env());
  force_rdma_w8_rook = 1;
  EXPECT_TRUE(force_rdma_env());
  force_rdma_w8_rook = 0;
  {
    testsupport::ScopedEnv pldm("OV_ENABLE_PLDM", "");
    EXPECT_TRUE(force_pldm_env());
  }
  EXPECT_FALSE(force_pldm_env());
}

TEST_F(W8OptionSwitch, MacValuesAndUnsupportedIds) {
  EXPECT_EQ(write(99, 0xFFFFFFFF), -1);
  ASSERT_EQ(write(99, 0x0A1B2C3D4E5Full), 0);
  EXPECT_EQ(cfg[port_word(1, 0x34)], 0x0A1Bu);
  EXPECT_EQ(cfg[port_word(1, 0x38)], 0x2C3D4E5Fu);
  EXPECT_EQ(read(99), 0x0A1B2C3D4E5Full);
  uint64_t v = 1;
  EXPECT_EQ(access_cfg_value_w8(interp, cfg.data(), 70, v, 1, false), -1);
  EXPECT_NE(capture.console().find("Unsupported Parameter"), std::string::npos);
  EXPECT_EQ(get_port_mode_str(6), nullptr);
  EXPECT_STREQ(get_port_mode_str(14), "4x25G");
}

TEST(W8OptionValues, ChecksByOption) {
  struct Case {
    uint32_t id;
    uint64_t value;
    bool ok;
  } cases[] = {{9, 7, true},     {9, 8, false},    {191, 0, true},   {191, 4, false},
               {191, 5, true},   {27, 0x80, false}, {27, 0x41, true}, {30, 3, false},
               {30, 6, true},    {38, 6, false},   {38, 11, true},   {117, 0x20, false},
               {117, 0x19, true}, {145, 3, false}, {218, 12345, true}, {250, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(is_valid_option_value_W8(c.id, c.value), c.ok) << c.id;
}

}  // namespace
