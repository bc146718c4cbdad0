// FEC (ethtool first, the debugfs commands after), the private flags by
// name, the firmware version text and the driver-version gates.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "settings_fixture.h"
#include "sim/family483xx/w8_adapter.h"

namespace {

using settingstest::SettingsPort;

// Checks the FEC settings, the private flags, the firmware version text and the version gates
// against a simulated driver whose state each test changes before calling. A FEC mode has three
// forms: the setting's text from 0 to 4, an ethtool bit, and a code equal to 1 shifted left by the
// text's number, so "2" goes with ETHTOOL_FEC_RS and code 4. Setting and getting the mode both
// write FECMode to the store. Out values often start at odd numbers such as 7 or 9, which tells an
// untouched one from a written 0.
TEST(Fec, TheFirstKnownBitInPriorityOrderWins) {
  struct Case {
    uint32_t bits;
    uint32_t code;
  } cases[] = {{0x01, 16}, {0x08, 4}, {0x10, 2}, {0x02, 8}, {0x04, 1}, {0x0C, 4},
               {0x1F, 16}, {0x16, 2}, {0x06, 8}, {0x00, 77}, {0x20, 77}};
  for (const Case& c : cases) {
    // 77 is no FEC code, so it shows that nothing was written: 0x00 and 0x20 hold no known bit,
    // yet the call still returns 0. The order does not follow bit size: 0x1F gives the code of its
    // lowest bit, 0x01, while 0x16 gives that of its highest, 0x10.
    uint32_t code = 77;
    EXPECT_EQ(extract_fec(c.bits, &code), 0u);
    EXPECT_EQ(code, c.code) << std::hex << c.bits;
  }
}

class FecTest : public SettingsPort {};

// The number is cut to its low byte: 260 is 256 + 4, so it acts as 4 and picks NONE. An empty text
// counts as 0 and picks OFF. A 5, a trailing letter or a minus sign gives 16.
TEST_F(FecTest, SetValuesPickTheConfiguredBitFromTheLowByte) {
  struct Case {
    const char* text;
    uint32_t result;
    uint32_t configured;  // what the driver holds afterwards
  } cases[] = {
      {"3", 0, ETHTOOL_FEC_AUTO},   {"260", 0, ETHTOOL_FEC_NONE}, {"", 0, ETHTOOL_FEC_OFF},
      {"2", 0, ETHTOOL_FEC_RS},     {"1", 0, ETHTOOL_FEC_BASER},  {"5", 16, 0xEE},
      {"1a", 16, 0xEE},             {"-1", 16, 0xEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Reset for each case to a value no accepted text produces, so a refused text can be seen to
    // leave the driver alone.
    driver_->now.fec_configured = 0xEE;
    EXPECT_EQ(SetFECModeCurVal(&record_, c.text), c.result);
    EXPECT_EQ(driver_->now.fec_configured, c.configured);
  }
  // Refused texts are not stored.
  EXPECT_EQ(stored(), "FECMode=1\n");
}

TEST_F(FecTest, TheGetterMapsTheActiveBitsAndSavesTheValue) {
  // Together the bits are 0x0C. RS outranks OFF, which gives code 4 and so the text "2".
  driver_->now.fec_active = ETHTOOL_FEC_RS | ETHTOOL_FEC_OFF;
  EXPECT_EQ(get("FECMode"), std::make_pair(0, std::string("2")));
  EXPECT_EQ(stored(), "FECMode=2\n");
  driver_->now.fec_active = 0;
  EXPECT_EQ(get("FECMode"), std::make_pair(0, std::string("0")));
}

TEST_F(FecTest, WithoutEthtoolTheDebugfsCommandsAnswerAndTwoFailuresGive201) {
  driver_->now.fec = false;
  // The port's debugfs nodes are those of a simulated Rook function at 3b:00.0.
  sim::w8::Setup rook;
  rook.ifname = "eth1";
  rook.mac = {0x02, 0xAB, 0x34, 0xCD, 0x56, 0xF0};
  sim::w8::W8Function fn = sim::w8::add_w8_function(host_, rook);
  // The simulated function sits behind eth1 while the record stays on eth0. This bus number is
  // what points the record at the function's debugfs nodes.
  record_.bus = 0x3b;
  EXPECT_EQ(SetFECModeCurVal(&record_, "2"), 0u);
  EXPECT_EQ(fn.mcp->tests_commands, (std::vector<std::string>{"set_fec 4 \n"}));
  EXPECT_EQ(fn.mcp->fec_mode, 4);
  // Makes one write fail, and the last set below succeeds again. In between, the stored FECMode=4
  // and the firmware's fec_mode of 4 are different modes: the text 4 means code 16, while code 4
  // belongs to the text "2".
  fn.mcp->fail_tests_write = 1;
  EXPECT_EQ(SetFECModeCurVal(&record_, "4"), 201u);
  EXPECT_EQ(fn.mcp->fec_mode, 4);
  EXPECT_EQ(stored(), "FECMode=4\n") << "saved before it was applied";
  fn.mcp->fec_mode = 8;
  EXPECT_EQ(get("FECMode"), std::make_pair(0, std::string("3")));
  EXPECT_EQ(SetFECModeCurVal(&record_, "4"), 0u);
  EXPECT_EQ(fn.mcp->fec_mode, 16);
}

TEST_F(FecTest, AnUnreadableDriverStillReportsAndStores0WithItsStatus) {
  driver_->now.fec = false;  // and the debugfs placeholder answers 28
  char value[8] = "x";
  uint32_t len = sizeof value;
  EXPECT_EQ(GetFECModeCurVal(&record_, value, &len), 28);
  EXPECT_STREQ(value, "0");
  EXPECT_EQ(stored(), "FECMode=0\n");
  char tiny[1];
  // "0" needs two bytes with its terminator. The short buffer's -2 takes the place of the driver's
  // 28, and len returns the size needed.
  len = 1;
  EXPECT_EQ(GetFECModeCurVal(&record_, tiny, &len), -2);
  EXPECT_EQ(len, 2u);
}

TEST_F(FecTest, LockdownNeedsBothFlagsAndLeavesWhatItFound) {
  driver_->now.priv_flags = {{"KSL capable", true}, {"other", true}};
  uint32_t cap = 9, active = 9;
  // The capable flag is found and written before the missing "KSL active" ends the call with 235.
  // A failed call can therefore leave one out value changed and the other not.
  EXPECT_EQ(ov_get_sys_lockdown_info("eth0", &cap, &active), 235u);
  EXPECT_EQ(cap, 1u);
  EXPECT_EQ(active, 9u);
  driver_->now.priv_flags.push_back({"KSL active", false});
  EXPECT_EQ(ov_get_sys_lockdown_info("eth0", &cap, &active), 0u);
  EXPECT_EQ(active, 0u);
}

TEST_F(FecTest, FlagsAreMatchedByWholeNameAndTheCountComesFromEitherRequest) {
  // The longer name comes first and is on, so a prefix match would answer 1 for "25g support"
  // instead of 0.
  driver_->now.priv_flags = {{"25g support extra", true}, {"KeenLink capable", true}, {"25g support", false}};
  uint32_t keen = 0, second = 5, g25 = 7;
  EXPECT_EQ(ov_get_keen_link_info("eth0", &keen, &second), 0u);
  EXPECT_EQ(keen, 1u);
  EXPECT_EQ(second, 5u) << "only the first out value is written";
  EXPECT_EQ(ov_check_25G_support("eth0", &g25), 0u);
  EXPECT_EQ(g25, 0u);
  // Without the string-set query the driver information gives the count.
  driver_->now.sset_info = false;
  g25 = 7;
  EXPECT_EQ(ov_check_25G_support("eth0", &g25), 0u);
  EXPECT_EQ(g25, 0u);
  // With the string-set query already off, this removes the last source for the count, and the
  // call fails.
  host_.fail_ethtool("eth0", ETHTOOL_GDRVINFO, EIO);
  EXPECT_EQ(ov_check_25G_support("eth0", &g25), 28u);
}

TEST_F(FecTest, NamesAreTakenByTheAnswersCountWhenTheSetGrewOrPassesAFlagsWord) {
  std::vector<std::pair<std::string, bool>> many;
  for (int i = 0; i < 40; ++i) many.push_back({"flag" + std::to_string(i), false});
  many[5] = {"KeenLink capable", true};
  many[35] = {"25g support", true};
  // One flag when counted, forty when the names are answered.
  driver_->now.priv_flags = {{"other", false}};
  // The hook swaps the list between the count and the names, so it grows from 1 to 40. The flag at
  // index 5 is found only if the loop goes by the count in the names' answer.
  driver_->before_priv_strings = [&](sim::mgmt::DriverSettings& s) { s.priv_flags = many; };
  uint32_t keen = 7, second = 7, g25 = 7;
  EXPECT_EQ(ov_get_keen_link_info("eth0", &keen, &second), 0u);
  EXPECT_EQ(keen, 1u);
  // Forty both times: a name past the flags word's 32 bits has no value.
  EXPECT_EQ(ov_check_25G_support("eth0", &g25), 0u);
  EXPECT_EQ(g25, 7u);
}

// Having no flags is a success that writes nothing, so a caller must preset its out values. A null
// out pointer still gives 5.
TEST_F(FecTest, ADriverWithoutFlagsLeavesTheOutValues) {
  uint32_t keen = 3, second = 3, g25 = 4;
  EXPECT_EQ(ov_get_keen_link_info("eth0", &keen, &second), 0u);
  EXPECT_EQ(ov_check_25G_support("eth0", &g25), 0u);
  EXPECT_EQ(keen, 3u);
  EXPECT_EQ(g25, 4u);
  EXPECT_EQ(ov_get_keen_link_info("eth0", nullptr, &second), 5u);
  EXPECT_EQ(ov_read_ethtool_sys_lockdown_info("eth0", 0, &keen, nullptr), 5u);
}

TEST_F(FecTest, TheFirmwareVersionNeedsStatistics) {
  adapter_->firmware_version = "mfw 8.37.7.0";
  char text[32] = {};
  EXPECT_EQ(ov_get_active_fw_version("eth0", text), 1u) << "no statistics";
  adapter_->n_stats = 4;
  EXPECT_EQ(ov_get_active_fw_version("eth0", text), 0u);
  EXPECT_STREQ(text, "mfw 8.37.7.0");
  EXPECT_EQ(ov_get_active_fw_version("nothere", text), 1u);
  // A field the driver filled to its end: the text ends inside the 32 bytes.
  adapter_->firmware_version = std::string(32, '7') + "tail";
  adapter_->firmware_version_fills_field = true;
  char room[33];
  memset(room, 'Z', sizeof room);
  EXPECT_EQ(ov_get_active_fw_version("eth0", room), 0u);
  EXPECT_EQ(std::string(room), std::string(31, '7'));
  EXPECT_EQ(room[32], 'Z');
}

// The first and third gates answer 1 from 8.30.3 and 8.60.11 on, while ov_chk_drvr_for_nvm_cfg
// answers 1 below 8.60.0. Major decides before minor and minor before build: 9.0.0 passes the
// first gate despite its zeros, and 8.29.99 fails it although 99 is above 3.
TEST_F(FecTest, TheGatesTurnAtTheirVersions) {
  using Gate = uint32_t (*)(ADAPTER_INFO*, uint32_t*);
  struct Case {
    Gate gate;
    uint32_t major, minor, build;
    uint32_t answer;
  } cases[] = {
      {ov_chk_drvr_for_keen_link_info, 8, 30, 2, 0},      {ov_chk_drvr_for_keen_link_info, 8, 30, 3, 1},
      {ov_chk_drvr_for_keen_link_info, 8, 29, 99, 0},     {ov_chk_drvr_for_keen_link_info, 9, 0, 0, 1},
      {ov_chk_drvr_for_nvm_cfg, 8, 59, 99, 1},            {ov_chk_drvr_for_nvm_cfg, 8, 60, 0, 0},
      {ov_chk_drvr_for_nvm_cfg, 7, 99, 99, 1},            {ov_chk_drvr_for_nvm_default_restore, 8, 60, 10, 0},
      {ov_chk_drvr_for_nvm_default_restore, 8, 60, 11, 1}, {ov_chk_drvr_for_nvm_default_restore, 9, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.build));
    record_.drv_ver_major = c.major, record_.drv_ver_minor = c.minor, record_.drv_ver_build = c.build;
    uint32_t answer = 7;
    EXPECT_EQ(c.gate(&record_, &answer), 0u);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(c.gate(&record_, nullptr), 5u);
    EXPECT_EQ(c.gate(nullptr, &answer), 5u);
  }
}

}  // namespace
