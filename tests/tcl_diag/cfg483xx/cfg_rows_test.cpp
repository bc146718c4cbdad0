// Row lists on fourth-generation adapters: the row flags of Rook and Wren
// written into NVM_CFG1 and stored whole, the FinchP rows turned into
// option-id rows for the driver, and wake-on-LAN.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "oem/engine/engine_targets.h"
#include "tcl_diag/diag/cfg483xx/cfg_rows.h"
#include "tests/support/vpd_builder.h"
#include "tests/support/w8_cfg_fixture.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using w8test::get_word;
using w8test::func_at;
using w8test::port_at;
using w8test::put_word;

constexpr uint32_t kCfgAt = 0x4000, kVpdAt = 0x8000;


class W8Rows : public w8test::W8EngineTest {
 protected:
  void SetUp() override {
    W8EngineTest::SetUp();
    select_port1_of_two();
    cfg.assign(4240, 0);
    put_word(cfg, 0x88, 0x8);  // RoCE capable
    w8test::written_rows().clear();
  }
  // NVM_CFG1 and, when given, a VPD image into the NVM.
  void install(const std::vector<uint8_t>& vpd = {}) {
    put(kCfgAt, cfg);
    std::vector<w8test::DirEntry> entries{{10, kCfgAt, 4240}};
    if (!vpd.empty()) {
      put(kVpdAt, vpd);
      entries.push_back({7, kVpdAt, uint32_t(vpd.size())});
    }
    put_dir(0, 3, entries);
  }
  static FWUPG_CFG_DATA row(uint64_t flag, uint64_t value, uint32_t id = 0) {
    FWUPG_CFG_DATA r{};
    r.flag = flag;
    r.value = value;
    r.option_id = id;
    return r;
  }
  // The NVM_CFG1 the call stored (empty when none).
  std::vector<uint8_t> stored() const {
    return uploads.pieces.size() == 2 ? uploads.pieces[1] : std::vector<uint8_t>{};
  }
  std::vector<uint8_t> cfg;
  w8test::UploadRecorder uploads{mgmt};
};

TEST_F(W8Rows, AnUnknownRowFlagStoresNothing) {
  install();
  FWUPG_CFG_DATA r = row(0x8000000, 1);
  EXPECT_EQ(set_nvm_cfg_w8(rec, &r, 1, false), -1);
  EXPECT_NE(capture.console().find("Unsupported option"), std::string::npos);
  EXPECT_EQ(uploads.writes, 0u);
  EXPECT_EQ(set_nvm_cfg_w8(rec, nullptr, 1, false), -1);
}

TEST_F(W8Rows, OnRookLinkSpeedGoesToAllPortsAndRocePriorityOnlyToTheCurrentOne) {
  install();
  FWUPG_CFG_DATA rows[2] = {row(0x4000, 2, 29), row(0x4000, 5, 20)};
  ASSERT_EQ(set_nvm_cfg_w8(rec, rows, 2, false), 0);
  const std::vector<uint8_t> out = stored();
  ASSERT_EQ(out.size(), 4240u);
  EXPECT_EQ(get_word(out, port_at(0, 0x18)) & 0xF, 2u);
  EXPECT_EQ(get_word(out, port_at(1, 0x18)) & 0xF, 2u);
  EXPECT_EQ((get_word(out, port_at(1, 0x08)) >> 8) & 0xFF, 5u);
  EXPECT_EQ((get_word(out, port_at(0, 0x08)) >> 8) & 0xFF, 0u);
}

TEST_F(W8Rows, TheSizeRowOnWrenWritesOption75OrIsRefusedWithStatus2) {
  set_toe("CHIP_TYPE", "16");
  install();
  FWUPG_CFG_DATA r = row(0x200000000000, 8);
  ASSERT_EQ(set_nvm_cfg_w8(rec, &r, 1, false), 0);
  EXPECT_EQ(r.option_id, 75u);
  EXPECT_EQ((get_word(stored(), func_at(1, 0x18)) >> 7) & 0x7F, 8u);  // Wren: function 1 is section 1

  uploads.pieces.clear();
  r = row(0x200000000000, 5);
  EXPECT_EQ(set_nvm_cfg_w8(rec, &r, 1, false), 2);
  EXPECT_TRUE(uploads.pieces.empty());

  FWUPG_CFG_DATA by_id = row(0x4000, 5, 75);
  EXPECT_EQ(set_nvm_cfg_w8(rec, &by_id, 1, false), -1);
  EXPECT_NE(capture.console().find("valid values are 0(Disabled), 7(256K), 8(512K), 9(1M)"),
            std::string::npos);
  EXPECT_TRUE(uploads.pieces.empty());
}

TEST_F(W8Rows, SpeedCapabilityHalvesFollowTheChipsRange) {
  struct Case {
    const char* chip;
    uint64_t value;
    bool written;
  } cases[] = {{"16", 0x40, false}, {"16", 0x3F, true}, {"32", 0x40, true}, {"32", 0x7F, false}};
  for (const Case& c : cases) {
    set_toe("CHIP_TYPE", c.chip);
    install();
    uploads.pieces.clear();
    FWUPG_CFG_DATA r = row(0x1000000000000, c.value);
    EXPECT_EQ(set_nvm_cfg_w8(rec, &r, 1, false), c.written ? 0 : -1) << c.chip << " " << c.value;
    if (c.written) EXPECT_EQ(get_word(stored(), port_at(1, 0x14)) & 0xFFFF, c.value);
    else EXPECT_TRUE(uploads.pieces.empty());
  }
}

TEST_F(W8Rows, EeePowerModeChangesEveryPortSection) {
  put_word(cfg, port_at(0, 0x24), 0xFF00FF01);
  install();
  FWUPG_CFG_DATA r = row(0x800000000, 2);
  ASSERT_EQ(set_nvm_cfg_w8(rec, &r, 1, false), 0);
  EXPECT_EQ(get_word(stored(), port_at(0, 0x24)), 0xFF02FF01u);
  EXPECT_EQ(get_word(stored(), port_at(1, 0x24)), 0x00020000u);
}

TEST_F(W8Rows, DirectFieldRowsRefuseValuesWiderThanTheirField) {
  put_word(cfg, port_at(1, 0x08), 0xFFF0FFFF);
  install();
  FWUPG_CFG_DATA rows[2] = {row(0x20000, 0x1F), row(0x20000, 0x5)};
  ASSERT_EQ(set_nvm_cfg_w8(rec, rows, 1, false), -1);
  EXPECT_TRUE(uploads.pieces.empty());
  ASSERT_EQ(set_nvm_cfg_w8(rec, rows, 2, false), 0);
  EXPECT_EQ(get_word(stored(), port_at(1, 0x08)), 0xFFF5FFFFu);
}

TEST_F(W8Rows, MacRowsWriteTheirTwoWords) {
  install();
  FWUPG_CFG_DATA rows[2] = {row(0x2, 0), row(0x80000000000, 0)};
  rows[0].mac_upper = 0x0A1B;
  rows[0].mac_lower = 0x2C3D4E5F;
  rows[1].mac_upper = 0x0011;
  rows[1].mac_lower = 0x22334456;
  ASSERT_EQ(set_nvm_cfg_w8(rec, rows, 2, false), 0);
  EXPECT_EQ(get_word(stored(), func_at(8, 0x00)), 0x0A1Bu);  // Rook: function 1 is section 8
  EXPECT_EQ(get_word(stored(), func_at(8, 0x04)), 0x2C3D4E5Fu);
  EXPECT_EQ(get_word(stored(), port_at(1, 0x34)), 0x0011u);
  EXPECT_EQ(get_word(stored(), port_at(1, 0x38)), 0x22334456u);
}

TEST_F(W8Rows, EveryFailedStorePieceIsReported) {
  install();
  for (uint32_t n = 1; n <= 2; ++n) {
    uploads.writes = 0;
    uploads.fail_at = n;
    FWUPG_CFG_DATA r = row(0x800000000000, 3);
    EXPECT_NE(set_nvm_cfg_w8(rec, &r, 1, false), 0) << n;
  }
}

TEST_F(W8Rows, OnFinchPMappedRowsGetTheirOptionAndInstance) {
  set_toe("CHIP_TYPE", "64");
  install();
  rec.write_nvm_cfg = w8test::record_nvm_cfg_write;
  FWUPG_CFG_DATA rows[2] = {row(0x20000, 1), row(0x1000000000, 7)};
  ASSERT_EQ(set_nvm_cfg_w8_finchp(rec, rows, 2, false), 0);
  ASSERT_EQ(w8test::written_rows().size(), 2u);
  EXPECT_EQ(w8test::written_rows()[0].option_id, 26u);
  EXPECT_EQ(w8test::written_rows()[1].option_id, 145u);
  EXPECT_EQ(w8test::written_rows()[1].flag, 1u);  // the current port
  EXPECT_EQ(rows[1].option_id, 145u);
  EXPECT_EQ(uploads.writes, 0u);

  w8test::written_rows().clear();
  FWUPG_CFG_DATA bad = row(0x1000000000, 3);  // not a FEC mode
  EXPECT_EQ(set_nvm_cfg_w8_finchp(rec, &bad, 1, false), 146);
  FWUPG_CFG_DATA unknown = row(0x2, 0);
  EXPECT_EQ(set_nvm_cfg_w8_finchp(rec, &unknown, 1, false), 146);
  EXPECT_TRUE(w8test::written_rows().empty());
}

TEST_F(W8Rows, OnFinchPAV0RowProgramsTheVpdAndWritesNoOptions) {
  set_toe("CHIP_TYPE", "64");
  install(testsupport::vpd_image("ADAPTER", {{"V0", "old"}}, 124));
  rec.write_nvm_cfg = w8test::record_nvm_cfg_write;
  char text[] = "new";
  FWUPG_CFG_DATA rows[2] = {row(0x20000, 1), row(0x2000000, 0)};
  rows[1].text = text;
  ASSERT_EQ(set_nvm_cfg_w8_finchp(rec, rows, 2, false), 0);
  EXPECT_TRUE(w8test::written_rows().empty());
  ASSERT_EQ(uploads.pieces.size(), 2u);
  EXPECT_EQ(get_word(uploads.pieces[0], 8), 7u);
}

TEST_F(W8Rows, WakeOnLanWithoutMetadataGoesThroughTheSwitch) {
  install();
  ASSERT_EQ(set_wol_cfg_483XX(rec, 1), 0);
  EXPECT_EQ(get_word(stored(), port_at(1, 0x10)), 0x2u);
  EXPECT_EQ(get_word(stored(), port_at(0, 0x10)), 0u);
}

TEST_F(W8Rows, TheMetadataDescribesAnOptionBeforeTheSwitchIsAsked) {
  // Option 83 at bits 8-11 of global word 0x58 in the switch; the metadata puts it elsewhere.
  const std::string meta =
      "array set nvm_cfg { 83,name {Size Two} 83,offset 256 83,size 4 83,entity_name glob }\n";
  install();
  put(0x9000, std::vector<uint8_t>(meta.begin(), meta.end()));
  put_dir(0, 3, {{10, kCfgAt, 4240}, {28, 0x9000, uint32_t(meta.size())}});
  FWUPG_CFG_DATA r = row(0x100000000000, 5);
  ASSERT_EQ(set_nvm_cfg_w8(rec, &r, 1, false), 0);
  EXPECT_EQ(r.option_id, 83u);
  EXPECT_EQ(get_word(stored(), 0x20) & 0xF, 5u);
  EXPECT_EQ(get_word(stored(), 0x58), 0u);

  // Without the metadata the switch's own field is written.
  install();
  uploads.pieces.clear();
  r = row(0x100000000000, 5);
  ASSERT_EQ(set_nvm_cfg_w8(rec, &r, 1, false), 0);
  EXPECT_EQ((get_word(stored(), 0x58) >> 8) & 0xF, 5u);
}

TEST_F(W8Rows, ExtendedRowsReadEveryPortThroughTheMetadata) {
  const std::string meta =
      "array set nvm_cfg { 20,name {Speed} 20,offset 64 20,size 8 20,entity_name port }\n";
  cfg[port_at(0, 8)] = 0x25;
  cfg[port_at(1, 8)] = 0x19;
  install();
  put(0x9000, std::vector<uint8_t>(meta.begin(), meta.end()));
  put_dir(0, 3, {{10, kCfgAt, 4240}, {28, 0x9000, uint32_t(meta.size())}});
  FWUPG_CFG_DATA_EX_T ex{};
  ex.operation = 0;
  ex.entity = 1;
  ex.option_id = 20;
  ASSERT_EQ(nvm_cfg_ex_w8(rec, &ex, 1), 0);
  EXPECT_EQ(ex.values[0], 0x25u);
  EXPECT_EQ(ex.values[1], 0x19u);
  EXPECT_EQ(nvm_cfg_ex_w8(rec, &ex, 0), -1);
  EXPECT_EQ(uploads.writes, 0u);
}

TEST_F(W8Rows, TheFacadeReachesTheConfigurationOperations) {
  install();
  FWUPG_CFG_DATA r = row(0x800000000000, 3);
  FWUPG_CFG_DATA_EX_T ex{};
  struct Case {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"set_nvm_cfg_w8", [&] { return gFwUpgVm2.set_nvm_cfg_w8(rec, &r, 1); }},
      {"set_nvm_cfg_w8_finchp", [&] { return gFwUpgVm2.set_nvm_cfg_w8_finchp(rec, nullptr, 1); }},
      {"show_nvm_cfg_w8", [&] { return int(gFwUpgVm2.show_nvm_cfg_w8(rec, &r, 0)); }},
      {"nvm_cfg_ex_w8", [&] { return gFwUpgVm2.nvm_cfg_ex_w8(rec, &ex, 0); }},
      {"set_wol_cfg_483XX", [&] { return gFwUpgVm2.set_wol_cfg_483XX(rec, 1); }},
      {"restore_factory_default_cfg_w8",
       [&] { return gFwUpgVm2.restore_factory_default_cfg_w8(rec); }},
      {"tcl_al_nvm_cfg_upgrade_cmd", [&] { return gFwUpgVm2.tcl_al_nvm_cfg_upgrade_cmd(rec, 1, nullptr); }},
  };
  for (const Case& c : cases) {
    g_uUpgRetCode = 0;
    c.call();
    EXPECT_NE(g_uUpgRetCode, kEngineNotSupported) << c.name;
  }
}

TEST_F(W8Rows, AShortConfigurationImageIsNeverStoredBack) {
  cfg.resize(1024);
  install();
  put_dir(0, 3, {{10, kCfgAt, 1024}});
  FWUPG_CFG_DATA r = row(0x800000000000, 3);
  EXPECT_EQ(set_nvm_cfg_w8(rec, &r, 1, false), -1);
  EXPECT_EQ(set_wol_cfg_483XX(rec, 1), -1);
  EXPECT_EQ(uploads.writes, 0u);
}

}  // namespace
