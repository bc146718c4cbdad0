// The factory configuration: NVM_CFG1 rebuilt from DEFAULT_CFG with the
// adapter's own MBI version, date, LLDP MACs and UEFI version kept, the
// quiet repair form, and the iSCSI and FCoE boot-block defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tcl_diag/diag/cfg483xx/cfg_factory.h"
#include "tests/support/w8_cfg_fixture.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using w8test::get_word;
using w8test::func_at;
using w8test::port_at;
using w8test::put_word;

// Where install() puts each image in the simulated NVM. NVM_CFG1 and DEFAULT_CFG are 4240 (0x1090)
// bytes each, so they end at 0x5090 and 0x7090, before the next image begins.
constexpr uint32_t kCfgAt = 0x4000, kDefAt = 0x6000, kIscsiAt = 0x8000, kFcoeAt = 0xE000;


// A test edits the image vectors first and then calls install(), which puts them into the NVM
// under a directory that lists them. What the code under test writes back is read from uploads.
class W8Factory : public w8test::W8EngineTest {
 protected:
  void SetUp() override {
    W8EngineTest::SetUp();
    set_toe("PORT_CNT", "2");
    live.assign(4240, 0);
    factory.assign(4240, 0);
    iscsi.assign(kIscsiCfgSize, 0xEE);
    fcoe.assign(kFcoeCfgSize, 0xEE);
    // Each factory word has a value of its own (0xD000007C at 0x7C) while live is all zero, so a
    // stored word shows which image it came from. The 0xEE fill does the same for boot-block words
    // that are carried over.
    for (uint32_t i = 0; i < 4240; i += 4) put_word(factory, i, 0xD0000000u + i);
    w8test::written_rows().clear();
  }
  // The directory is rebuilt from the arguments of this call, so a later install(false, false) in
  // the same test takes DEFAULT_CFG off the list although its bytes were put there before.
  void install(bool with_default = true, bool with_boot = true) {
    put(kCfgAt, live);
    std::vector<w8test::DirEntry> entries{{10, kCfgAt, 4240}};
    if (with_default) {
      put(kDefAt, factory);
      entries.push_back({26, kDefAt, 4240});
    }
    if (with_boot) {
      put(kIscsiAt, iscsi);
      put(kFcoeAt, fcoe);
      entries.push_back({29, kIscsiAt, kIscsiCfgSize});
      entries.push_back({31, kFcoeAt, kFcoeCfgSize});
    }
    put_dir(0, 3, entries);
  }
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> stores() const { return uploads.stored(); }
  std::vector<uint8_t> live, factory, iscsi, fcoe;
  w8test::UploadRecorder uploads{mgmt};
};

// Port 1's MAC words and the word at 0x94 are zero in the factory copy, so the live values fill
// them. Comparing the whole image also proves that no other word departs from the factory copy.
TEST_F(W8Factory, TheRestoreKeepsWhatBelongsToThisAdapter) {
  put_word(factory, port_at(1, 0x34), 0);
  put_word(factory, port_at(1, 0x38), 0);
  put_word(factory, 0x94, 0);
  put_word(live, port_at(1, 0x34), 0x0011);
  put_word(live, port_at(1, 0x38), 0x22334456);
  put_word(live, port_at(0, 0x34), 0x0BAD);  // port 0 of the factory copy is set: it stays
  put_word(live, 0x7C, 0x55123456);
  put_word(live, 0x80, 0x20240601);
  put_word(live, 0x94, 0x00030201);
  install();
  ASSERT_EQ(restore_factory_default_cfg_w8(rec), 0);
  const auto s = stores();
  ASSERT_EQ(s.size(), 3u);
  ASSERT_EQ(s[0].first, 10u);
  std::vector<uint8_t> expect = factory;
  put_word(expect, port_at(1, 0x34), 0x0011);
  put_word(expect, port_at(1, 0x38), 0x22334456);
  // Only the low 24 bits are the adapter's own: 0xD000007C from the factory and 0x55123456 from
  // the live image give 0xD0123456. The word at 0x80 is taken over whole.
  put_word(expect, 0x7C, (get_word(factory, 0x7C) & 0xFF000000u) | 0x123456);
  put_word(expect, 0x80, 0x20240601);
  put_word(expect, 0x94, 0x00030201);
  EXPECT_EQ(s[0].second, expect);
  EXPECT_EQ(s[1].first, 29u);
  EXPECT_EQ(s[2].first, 31u);
  EXPECT_NE(capture.console().find("Restored factory default configuration successfully."),
            std::string::npos);
}

// The base is function 0's MAC in the factory copy: 0x22334400 + 16 + port gives 0x22334410 and
// 0x22334411. Unlike the full restore, this form overwrites port MACs that are already set.
// PORT_CNT is 2, so port 2 keeps its factory words.
TEST_F(W8Factory, TheQuietFormGivesEachPortTheBaseMacPlus16AndItsNumber) {
  put_word(factory, func_at(0, 0), 0x0011);
  put_word(factory, func_at(0, 4), 0x22334400);
  put_word(live, 0x7C, 0x000001);
  install(true, false);
  ASSERT_EQ(factory_restore(interp), 0);
  const auto s = stores();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(get_word(s[0].second, port_at(0, 0x34)), 0x0011u);
  EXPECT_EQ(get_word(s[0].second, port_at(0, 0x38)), 0x22334410u);
  EXPECT_EQ(get_word(s[0].second, port_at(1, 0x38)), 0x22334411u);
  EXPECT_EQ(get_word(s[0].second, port_at(2, 0x38)), get_word(factory, port_at(2, 0x38)));
}

TEST_F(W8Factory, TheQuietFormWithoutALiveMbiVersionKeepsTheFactoryOnes) {
  // The version counts as absent when its low 24 bits are zero, whatever the top byte holds. The
  // live date is then not taken either.
  put_word(live, 0x7C, 0xAB000000);
  put_word(live, 0x80, 0x12345678);
  install(true, false);
  ASSERT_EQ(factory_restore(interp), 0);
  const auto s = stores();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(get_word(s[0].second, 0x7C), get_word(factory, 0x7C));
  EXPECT_EQ(get_word(s[0].second, 0x80), get_word(factory, 0x80));

  // With no DEFAULT_CFG to restore from, the quiet form returns 0 and writes nothing.
  uploads.pieces.clear();
  install(false, false);
  EXPECT_EQ(factory_restore(interp), 0);
  EXPECT_TRUE(uploads.pieces.empty());
}

TEST_F(W8Factory, FcoeLoginRetriesAre10OnTheServerMakersBoardsElse5) {
  struct Case {
    uint32_t svid, ssid, retries;
  } cases[] = {{0x1F6A, 0x1F11, 10}, {0x1F5A, 0x0001, 5}};
  for (const Case& c : cases) {
    uploads.pieces.clear();
    set_toe("VID", std::to_string(0x1F5A));
    set_toe("SVID", std::to_string(c.svid));
    set_toe("SSID", std::to_string(c.ssid));
    install();
    ASSERT_EQ(set_defaults_fcoe_cfg(rec), 0);
    const auto s = stores();
    ASSERT_EQ(s.size(), 1u);
    const std::vector<uint8_t>& out = s[0].second;
    ASSERT_EQ(out.size(), kFcoeCfgSize);
    for (uint32_t n = 0; n < 4; ++n) {
      const uint32_t block = 4 + 2048 * n;
      EXPECT_EQ(get_word(out, block), 0xEEEEEEEEu);
      // The retry count sits in both low bytes of the word: 10 gives 0x0A0A and 5 gives 0x0505.
      // The block's first word, checked above, keeps its 0xEE fill because it is carried over from
      // the current image.
      EXPECT_EQ(get_word(out, block + 0x28), c.retries | (c.retries << 8)) << c.ssid;
      for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(get_word(out, block + 0x124 + 0x80 * t), 1u);
      // Past the block's four targets nothing is set.
      EXPECT_EQ(get_word(out, block + 0x124 + 0x80 * 4), 0u);
    }
  }
}

TEST_F(W8Factory, TheIscsiDefaultsKeepEachBlocksControlWord) {
  std::vector<uint8_t> current(kIscsiCfgSize, 0);
  put_word(current, 0, 0x00010002);
  put_word(current, 4, 0x0);          // block 0 not in use
  put_word(current, 4 + 6144, 0x1);   // block 1 in use
  std::vector<uint8_t> out(kIscsiCfgSize);
  build_default_iscsi_cfg(current.data(), uint32_t(current.size()), out.data());
  EXPECT_EQ(get_word(out, 0), 0x00010002u);
  EXPECT_EQ(get_word(out, 4), 0u);
  EXPECT_EQ(get_word(out, 4 + 6144), 1u);
  const uint32_t b = 4 + 6144;
  EXPECT_EQ(get_word(out, b + 0x18), 6u);
  // Two 16-bit fields of 60 share this word, 0x003C003C in all.
  EXPECT_EQ(get_word(out, b + 0x1C), 60u | (60u << 16));
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + b + 0x20), "ORVN ISAN");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + b + 0x330)).rfind("iqn.", 0), 0u);
  for (uint32_t t = 0; t < 4; ++t) {
    EXPECT_EQ(get_word(out, b + 0x710 + 0x400 * t + 0x08), 1u);
    EXPECT_EQ(get_word(out, b + 0x710 + 0x400 * t + 0x0C), 3260u);
  }
  // A short current image gives zeros for what it lacks.
  build_default_iscsi_cfg(current.data(), 8, out.data());
  // Eight bytes reach only the leading word and block 0's control word; block 1's is at 6148. The
  // first call left 1 there in the same buffer, so the zero shows that the word is written again.
  EXPECT_EQ(get_word(out, 4 + 6144), 0u);
}

// The error 30 of the missing image is returned at the end and does not stop the two boot-block
// stores.
TEST_F(W8Factory, WithoutDefaultCfgNvmCfg1StaysAndTheBootDefaultsAreStillWritten) {
  install(false);
  EXPECT_EQ(restore_factory_default_cfg_w8(rec), 30);
  const auto s = stores();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].first, 29u);
  EXPECT_EQ(s[1].first, 31u);
}

TEST_F(W8Factory, OnFinchPTheDriverIsAskedForTheRestore) {
  set_toe("CHIP_TYPE", "64");
  install();
  // The request goes through this hook as one row carrying the restore flag, and no image is
  // uploaded.
  rec.write_nvm_cfg = w8test::record_nvm_cfg_write;
  ASSERT_EQ(restore_factory_default_cfg_w8(rec), 0);
  ASSERT_EQ(w8test::written_rows().size(), 1u);
  EXPECT_EQ(w8test::written_rows()[0].flag, kCfgFactoryRestoreFlag);
  EXPECT_EQ(uploads.writes, 0u);
}

TEST_F(W8Factory, EveryFailedStoreIsReportedAndTheOtherStoresStillRun) {
  install();
  // Three stores of two writes each make six places to fail. When a header write fails, that
  // store's data may not be sent, which leaves five writes as the least.
  for (uint32_t n = 1; n <= 6; ++n) {
    uploads.pieces.clear();
    uploads.writes = 0;
    uploads.fail_at = n;
    EXPECT_NE(restore_factory_default_cfg_w8(rec), 0) << n;
    // Each of the three stores is attempted: a header and its data.
    EXPECT_GE(uploads.writes, 5u) << n;
  }
}

}  // namespace
