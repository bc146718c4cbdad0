// Repair of damaged identity data by repair code, the serial-number and
// base-MAC choices, the MAC layout written, the VPD rebuilt from a template,
// and the serial and MAC check after an upgrade.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/vpd_image.h"
#include "tcl_diag/diag/cfg483xx/cfg_repair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vpd_builder.h"
#include "tests/support/w8_cfg_fixture.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using w8cfg::CfgImage;
using w8test::func_at;
using w8test::get_word;
using w8test::port_at;
using w8test::put_word;

constexpr uint32_t kCfgAt = 0x4000, kDefAt = 0x6000, kVpdAt = 0x8000;

std::vector<std::vector<std::string>> g_commands;
int record_command(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
  std::vector<std::string> words;
  for (int i = 0; i < objc; ++i) words.push_back(Tcl_GetString(objv[i]));
  g_commands.push_back(words);
  return TCL_OK;
}

CfgImage blank() {
  CfgImage c;
  c.words.assign(1060, 0);
  return c;
}

// Function MACs base, base + 1 ... in physical-function order.
void consecutive_macs(CfgImage& c, uint64_t base, bool wren = false) {
  for (uint32_t pf = 0; pf < 16; ++pf) {
    const uint32_t s = wren ? pf : ((pf & 1) << 3) | (pf >> 1);
    c.word(func_at(s, 0)) = uint32_t((base + pf) >> 32);
    c.word(func_at(s, 4)) = uint32_t(base + pf);
  }
}

class W8Repair : public w8test::W8EngineTest {
 protected:
  void SetUp() override {
    W8EngineTest::SetUp();
    set_toe("PORT_CNT", "2");
    live = blank();
    factory = blank();
    g_commands.clear();
    Tcl_CreateObjCommand(interp, "upgrade", record_command, nullptr, nullptr);
  }
  void install(bool with_live = true, const std::vector<uint8_t>& vpd = {}) {
    std::vector<w8test::DirEntry> entries;
    if (with_live) {
      put(kCfgAt, live.bytes());
      entries.push_back({10, kCfgAt, 4240});
    }
    put(kDefAt, factory.bytes());
    entries.push_back({26, kDefAt, 4240});
    if (!vpd.empty()) {
      put(kVpdAt, vpd);
      entries.push_back({7, kVpdAt, uint32_t(vpd.size())});
    }
    put_dir(0, 3, entries);
  }
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> stores() const { return uploads.stored(); }
  // The package's extracted members the repair is handed.
  std::string meta_path() const { return dir.file("META.bin"); }
  std::string cfg_path() const { return dir.file("NVM_CFG.bin"); }
  test_support::ScopedTempDir dir;
  test_support::ScopedCwd cwd{dir.path()};
  CfgImage live, factory;
  w8test::UploadRecorder uploads{mgmt};
};

TEST_F(W8Repair, MetaIsReflashedForcedAndCode9ThenRunsTheFactoryRestore) {
  install();
  dir.write("META.bin", "meta");
  EXPECT_EQ(fix_for_crc_nvm_corruption(interp, 8, meta_path(), cfg_path()), 0);
  ASSERT_EQ(g_commands.size(), 1u);
  EXPECT_EQ(g_commands[0], (std::vector<std::string>{"upgrade", "-F", "-meta", meta_path()}));
  EXPECT_TRUE(uploads.pieces.empty());

  live.word(0x7C) = 0x000102;
  install();
  EXPECT_EQ(fix_for_crc_nvm_corruption(interp, 9, meta_path(), cfg_path()), 0);
  EXPECT_EQ(g_commands.size(), 2u);
  ASSERT_EQ(stores().size(), 1u);
  EXPECT_EQ(stores()[0].first, 10u);
}

TEST_F(W8Repair, CommandWordsStayWholeWhateverTheyHold) {
  const std::string path = "a b$x[set y];{}\"c";
  EXPECT_EQ(eval_words(interp, {"upgrade", "-F", "-meta", path}), TCL_OK);
  ASSERT_EQ(g_commands.size(), 1u);
  EXPECT_EQ(g_commands[0].size(), 4u);
  EXPECT_EQ(g_commands[0][3], path);
}

TEST_F(W8Repair, TheSerialNumberIsChosenFromLiveFactoryAndVpd) {
  struct Case {
    const char *live, *factory, *vpd, *expect;
  } cases[] = {
      {"ABC123", "XYZ", "ABC", "ABC"},
      {"LIVE1", "LIVE1", "OTHER", "LIVE1"},
      {"ABC123", "XYZ", nullptr, "0987654321"},
      {"ABC123", "VPDSN", "VPDSN", "VPDSN"},
  };
  for (const Case& c : cases) {
    live.set_serial(c.live);
    factory.set_serial(c.factory);
    install(true, c.vpd ? testsupport::vpd_image("ADAPTER", {{"SN", c.vpd}}, 124)
                        : std::vector<uint8_t>{});
    CfgImage a = live, b = factory;
    EXPECT_EQ(fix_serial_number(interp, a, b), 0);
    EXPECT_EQ(a.serial(), c.expect) << c.live << "/" << c.factory;
    EXPECT_EQ(b.serial(), c.expect);
  }
}

TEST_F(W8Repair, TheBaseMacNeedsMoreThanFourConsecutivePairs) {
  CfgImage c = blank();
  consecutive_macs(c, 0x001122334450ull);
  uint64_t mac = 0;
  ASSERT_EQ(get_base_mac_from_nvm_cfg(interp, &c, &mac), 0);
  EXPECT_EQ(mac, 0x001122334450ull);
  for (uint32_t s = 0; s < 16; ++s) c.word(func_at(s, 4)) = 0x22334400u + 7 * s * s;
  EXPECT_EQ(get_base_mac_from_nvm_cfg(interp, &c, &mac), 1);
  EXPECT_EQ(get_base_mac_from_nvm_cfg(interp, nullptr, &mac), 2);
  // A run of the first functions in shared-memory order over scattered
  // others: four consecutive pairs are not enough, five are.
  struct Case {
    uint32_t pairs;
    int rc;
  } cases[] = {{3, 1}, {4, 1}, {5, 0}};
  for (const Case& k : cases) {
    CfgImage r = blank();
    for (uint32_t s = 0; s < 16; ++s) r.word(func_at(s, 4)) = 0x22334400u + 7 * s * s;
    for (uint32_t pf = 0; pf <= k.pairs; ++pf) r.word(func_at(((pf & 1) << 3) | (pf >> 1), 4)) = 0x22334450u + pf;
    mac = 0;
    EXPECT_EQ(get_base_mac_from_nvm_cfg(interp, &r, &mac), k.rc) << k.pairs << " pairs";
    if (k.rc == 0) {
      EXPECT_EQ(mac, 0x22334450ull);
    }
  }
}

TEST_F(W8Repair, TheMacsRunThroughFunctionsThenPortsFromTheBase) {
  CfgImage c = blank();
  ASSERT_EQ(fix_mac_in_cfg(interp, &c, nullptr, "", 0, "001122334450", 12), 0);
  EXPECT_EQ(c.mac(func_at(8, 0)), 0x001122334451ull);
  EXPECT_EQ(c.mac(func_at(8, 0x1C)), 0x001122334451ull);
  EXPECT_EQ(c.mac(func_at(8, 0x24)), 0x001122334451ull);
  EXPECT_EQ(c.mac(port_at(0, 0x34)), 0x001122334460ull);
  EXPECT_EQ(c.mac(port_at(1, 0x34)), 0x001122334461ull);
  EXPECT_EQ(c.mac(port_at(2, 0x34)), 0u);
  EXPECT_EQ(c.serial(), "0987654321");
  std::string text;
  EXPECT_EQ(get_mac_from_cfg(c, text), 0);
  EXPECT_EQ(text, "001122334450");
}

TEST_F(W8Repair, ValidationNamesEachDifferenceAndFailsWithoutAnImage) {
  consecutive_macs(live, 0x001122334450ull);
  live.set_serial("SER1");
  install();
  CfgImage saved = live;
  EXPECT_EQ(ValidateNvmCfg(interp, saved.bytes().data(), 4240), 0);
  EXPECT_NE(capture.console().find("MAC and Serial Number validation passed"), std::string::npos);
  capture.clear();
  saved.word(func_at(3, 4)) ^= 1;
  EXPECT_EQ(ValidateNvmCfg(interp, saved.bytes().data(), 4240), 169);
  EXPECT_EQ(capture.console(), "MAC addresses validation failed for function : 3\n\n");
  // Each word of the 16-byte serial number is compared, the last one too.
  for (uint32_t i = 0; i < 4; ++i) {
    capture.clear();
    saved = live;
    saved.word(0x14 + 4 * i) ^= 0x01000000u;
    EXPECT_EQ(ValidateNvmCfg(interp, saved.bytes().data(), 4240), 169) << "word " << i;
    EXPECT_NE(capture.console().find("Serial number validation failied for idx = " + std::to_string(i) + "\n"),
              std::string::npos)
        << capture.console();
  }
  install(false);
  EXPECT_EQ(ValidateNvmCfg(interp, saved.bytes().data(), 4240), 169);
  EXPECT_NE(capture.console().find("Cannot validate MAC and Serial Number"), std::string::npos);
}

TEST_F(W8Repair, Code2RebuildsDefaultCfgFromThePackageImageWithTheLiveIdentity) {
  install();
  EXPECT_EQ(fix_for_crc_nvm_corruption(interp, 2, meta_path(), cfg_path()), 63);
  EXPECT_TRUE(uploads.pieces.empty());

  consecutive_macs(live, 0x001122334450ull);
  live.set_serial("LIVESN");
  install();
  CfgImage package = blank();
  package.word(0x100) = 0x01020304;
  std::vector<uint8_t> be = package.bytes();
  for (size_t i = 0; i < be.size(); i += 4) std::swap(be[i], be[i + 3]), std::swap(be[i + 1], be[i + 2]);
  dir.write("NVM_CFG.bin", std::string(be.begin(), be.end()));
  ASSERT_EQ(fix_for_crc_nvm_corruption(interp, 2, meta_path(), cfg_path()), 0);
  const auto s = stores();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].first, 26u);
  CfgImage out;
  out.from_bytes(s[0].second.data());
  EXPECT_EQ(out.word(0x100), 0x01020304u);
  EXPECT_EQ(out.serial(), "LIVESN");
  EXPECT_EQ(out.mac(func_at(0, 0)), 0x001122334450ull);
}

TEST_F(W8Repair, Code7WithoutABaseMacStoresNothing) {
  install();
  EXPECT_EQ(fix_for_crc_nvm_corruption(interp, 7, meta_path(), cfg_path()), 1);
  EXPECT_TRUE(uploads.pieces.empty());
}

TEST_F(W8Repair, Code7RepairsBothImagesAndTheVpdOfATemplateBoard) {
  consecutive_macs(factory, 0x001122334450ull);
  factory.set_serial("FSN");
  live.set_serial("FSN");
  set_toe("SSID", std::to_string(0x1F11));
  install();
  ASSERT_EQ(fix_for_crc_nvm_corruption(interp, 7, meta_path(), cfg_path()), 0);
  const auto s = stores();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].first, 7u);
  EXPECT_EQ(s[1].first, 10u);
  EXPECT_EQ(s[2].first, 26u);
  _vpd_table_t t{};
  std::string why;
  ASSERT_EQ(vpd_table_from_image(s[0].second.data(), s[0].second.size(), &t, why), 0) << why;
  std::string sn, v4;
  for (uint32_t i = 0; i < t.num_keywords; ++i) {
    const std::string k(t.keywords[i].keyword, 2);
    const std::string d(reinterpret_cast<const char*>(t.keywords[i].data), t.keywords[i].length);
    if (k == "SN") sn = d;
    if (k == "V4") v4 = d;
  }
  EXPECT_EQ(sn, "FSN");
  EXPECT_EQ(v4, "001122334450");
  CfgImage out;
  out.from_bytes(s[1].second.data());
  EXPECT_EQ(out.mac(func_at(8, 0)), 0x001122334451ull);
  EXPECT_EQ(out.serial(), "FSN");
}

TEST_F(W8Repair, EveryFailedStoreOfARepairIsReported) {
  consecutive_macs(factory, 0x001122334450ull);
  install(true, testsupport::vpd_image("ADAPTER", {{"SN", "VSN"}, {"V4", "001122334450"}}, 124));
  for (uint32_t code : {3u, 7u}) {
    for (uint32_t n = 1; n <= 4; ++n) {
      uploads.pieces.clear();
      uploads.writes = 0;
      uploads.fail_at = n;
      EXPECT_NE(fix_for_crc_nvm_corruption(interp, code, meta_path(), cfg_path()), 0)
          << code << " " << n;
    }
  }
}

}  // namespace
