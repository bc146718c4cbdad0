// Show rows and the configuration summary of fourth-generation adapters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tcl_diag/diag/cfg483xx/cfg_show.h"
#include "tests/support/vpd_builder.h"
#include "tests/support/w8_cfg_fixture.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using w8test::func_at;
using w8test::port_at;
using w8test::put_word;

constexpr uint32_t kCfgAt = 0x4000, kVpdAt = 0x8000, kUbaAt = 0x9000;

class W8Show : public w8test::W8EngineTest {
 protected:
  void SetUp() override {
    W8EngineTest::SetUp();
    select_port1_of_two();
    cfg.assign(4240, 0);
  }
  void install(bool vpd = false, bool boot_agent = false) {
    put(kCfgAt, cfg);
    std::vector<w8test::DirEntry> entries{{10, kCfgAt, 4240}};
    if (vpd) {
      const auto image = testsupport::vpd_image("ADAPTER", {{"SN", "SN123"}, {"V0", "zero"},
                                                            {"V9", ""}, {"PN", "P1"}}, 124);
      put(kVpdAt, image);
      entries.push_back({7, kVpdAt, uint32_t(image.size())});
    }
    if (boot_agent) entries.push_back({5, kUbaAt, 512});
    put_dir(0, 3, entries);
  }
  uint32_t show(std::vector<FWUPG_CFG_DATA>& rows) {
    return show_nvm_cfg_w8(rec, rows.empty() ? &spare : rows.data(), uint32_t(rows.size()));
  }
  static FWUPG_CFG_DATA code(uint64_t show_code, uint32_t id = 0) {
    FWUPG_CFG_DATA r{};
    r.value = show_code;
    r.option_id = id;
    return r;
  }
  std::vector<uint8_t> cfg;
  FWUPG_CFG_DATA spare{};
};

TEST_F(W8Show, TheCapabilityOptionComesBackInTheRowValue) {
  put_word(cfg, 0x88, 0x19);
  install();
  std::vector<FWUPG_CFG_DATA> rows{code(0x10, 117)};
  ASSERT_EQ(show(rows), 0u);
  EXPECT_EQ(rows[0].value, 0x19u);
  EXPECT_NE(capture.console().find("Option #117: 0x19"), std::string::npos);
}

TEST_F(W8Show, ARowWithShowCodeZeroPrintsNothing) {
  install();
  std::vector<FWUPG_CFG_DATA> rows{code(0)};
  ASSERT_EQ(show(rows), 0u);
  EXPECT_EQ(capture.console(), "");
}

TEST_F(W8Show, TheLldpMacWithoutMetadataComesFromThePortWords) {
  put_word(cfg, port_at(1, 0x34), 0x0011);
  put_word(cfg, port_at(1, 0x38), 0x22334456);
  install();
  std::vector<FWUPG_CFG_DATA> rows{code(0x400000000)};
  ASSERT_EQ(show(rows), 0u);
  EXPECT_NE(capture.console().find("LLDP MAC Address: 00:11:22:33:44:56"), std::string::npos);
  EXPECT_EQ(rows[0].option_id, 99u);
  EXPECT_EQ(rows[0].value, 0x001122334456u);
}

TEST_F(W8Show, FecAutoNegotiationIsReadFromTheChipsOwnField) {
  put_word(cfg, port_at(1, 0x1C), 0xABCD1234);
  put_word(cfg, port_at(1, 0x18), 5u << 20);
  struct Case {
    const char* chip;
    const char* line;
    uint64_t value;
  } cases[] = {{"32", "FEC AN Mode: 4660", 0x1234}, {"16", "FEC AN Mode: 5", 5}};
  for (const Case& c : cases) {
    capture.clear();
    set_toe("CHIP_TYPE", c.chip);
    install();
    std::vector<FWUPG_CFG_DATA> rows{code(0x2000000)};
    ASSERT_EQ(show(rows), 0u);
    EXPECT_NE(capture.console().find(c.line), std::string::npos) << c.chip;
    EXPECT_EQ(rows[0].value, c.value);
  }
}

TEST_F(W8Show, AMissingVpdEndsTheWalkOnlyForV0) {
  put_word(cfg, port_at(1, 0x18), 1u << 23);
  install();
  std::vector<FWUPG_CFG_DATA> sn{code(0x80000000), code(0x4000000)};
  ASSERT_EQ(show(sn), 0u);
  EXPECT_EQ(capture.console(), "Unable to find VPD image in NVM\n\nKeenLink: 1\n\n");
  capture.clear();
  std::vector<FWUPG_CFG_DATA> v0{code(0x100000000), code(0x4000000)};
  ASSERT_EQ(show(v0), 0u);
  EXPECT_EQ(capture.console(), "Unable to find VPD image in NVM\n\n");
}

TEST_F(W8Show, AnUnknownShowCodeEndsTheWalkAndFailuresToLoadGiveMinusOne) {
  install();
  std::vector<FWUPG_CFG_DATA> rows{code(0x8), code(0x4000000)};
  ASSERT_EQ(show(rows), 0u);
  EXPECT_EQ(capture.console(), "Unsupported option\n\n");
  EXPECT_EQ(show_nvm_cfg_w8(rec, nullptr, 1), uint32_t(-1));
  put_dir(0, 4, {});
  EXPECT_EQ(show(rows), uint32_t(-1));
}

TEST_F(W8Show, TheSummaryShowsTheVpdAndTheSwitches) {
  put_word(cfg, 0x00, (0x3u << 4) | (1u << 29));
  put_word(cfg, 0x24, 1u << 2);
  put_word(cfg, 0x34, 2u << 12);
  put_word(cfg, port_at(0, 0x28), 0x81);
  put_word(cfg, port_at(1, 0x10), 0x2);
  install(true, true);
  std::vector<FWUPG_CFG_DATA> none;
  ASSERT_EQ(show(none), 0u);
  EXPECT_EQ(capture.console(),
            "VPD (SN)              : SN123\n\n"
            "VPD (V0)              : zero\n\n"
            "MF Mode               : 0x3\n\n"
            "UBA Option            : Enabled\n\n"
            "UBA hide setup prompt : Disabled\n\n"
            "UBA setup hot key     : Ctrl B\n\n"
            "Beacon wol            : Enabled\n\n"
            "Magic packet wol      : Enabled\n\n"
            "NCSI                  : 1\n\n"
            "SRIOV                 : Enabled\n\n"
            "Override Secure Mode  : Disabled\n\n"
            "Recovery Mode         : Disabled\n\n");
}

TEST_F(W8Show, TheSummaryWithoutTheBootAgentHasNoUbaLines) {
  install(true, false);
  std::vector<FWUPG_CFG_DATA> none;
  ASSERT_EQ(show(none), 0u);
  EXPECT_EQ(capture.console().find("UBA"), std::string::npos);
  EXPECT_NE(capture.console().find("Recovery Mode"), std::string::npos);
  EXPECT_EQ(util_hasPXE_w8(rec), 0);
}

}  // namespace
