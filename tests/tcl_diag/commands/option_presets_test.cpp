// Option presets after an upgrade: which boards get which fourth-generation
// rows (the capability row, the RDMA forcing and its restore), the whole-
// board tables, the 10G line items and whether the multi-image upgrade runs
// its own CRC check.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_engine_targets.h"
#include "tcl_diag/diag/cfg483xx/option_switch.h"
#include "tcl_diag/diag/upgrade46020/option_presets.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/w8_cfg_fixture.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using namespace presets;
using oemlists::kMaker;
using oemlists::kServerMaker2;
using w8test::func_at;
using w8test::get_word;
using w8test::put_word;

constexpr uint32_t kCfgAt = 0x4000;
// Neither 0 nor 1, so a preset that puts the earlier value back can be told from one that clears
// the forcing or leaves it on.
constexpr uint32_t kSavedForce = 7;
constexpr const char* kRook = "32";
constexpr const char* kWren = "16";

using IdValue = std::pair<uint32_t, uint64_t>;

// What the recording fake of the configuration row write saw.
struct W8Call {
  // Option id and value of each row, in the order written; the tests compare the order too.
  std::vector<IdValue> rows;
  bool all = false;
  uint32_t force = 0;  // force_rdma_w8_rook during the call
};
// The fake is a plain function and can't carry state of its own, so the calls are kept here. They
// outlive a test, which is why SetUp and the case loops clear them.
std::vector<W8Call>& w8_calls() {
  static std::vector<W8Call> calls;
  return calls;
}
int w8_answer = 0;
// Stands in for the W8 row write. It checks the fields that are the same in all recorded rows
// (flag 0x4000, no text, no upper MAC part), copies the rest and answers w8_answer.
int record_w8(NVM_INTERFACE, FWUPG_CFG_DATA* rows, uint32_t count, bool all) {
  W8Call call;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(rows[i].flag, 0x4000u);
    EXPECT_EQ(rows[i].text, nullptr);
    EXPECT_EQ(rows[i].mac_upper, 0u);
    call.rows.push_back({rows[i].option_id, rows[i].value});
  }
  call.all = all;
  // Has to be read during the call: the preset restores the global before it returns, so a test
  // looking afterwards would see no forcing.
  call.force = force_rdma_w8_rook;
  w8_calls().push_back(call);
  return w8_answer;
}

// Shared ground for the preset tests: a simulated W8 board whose ids are set per case and a
// configuration image that reaches the NVM only when a test calls install_cfg.
class Presets : public w8test::W8EngineTest {
 protected:
  void SetUp() override {
    W8EngineTest::SetUp();
    select_port1_of_two();
    // 4240 bytes are 1060 words, all zero but for the capability word set next.
    cfg.assign(4240, 0);
    put_word(cfg, 0x88, 0x2);  // capabilities now in NVM
    w8_calls().clear();
    w8_answer = 0;
    force_rdma_w8_rook = kSavedForce;
  }
  void TearDown() override {
    // The forcing is a global of the engine, so a value left here would reach tests that run
    // later.
    force_rdma_w8_rook = 0;
    W8EngineTest::TearDown();
  }
  // The ids go in as decimal strings, the form the engine variables take. The chip defaults to
  // Rook; the Wren cases pass their own.
  void board(uint16_t did, uint16_t svid, uint16_t ssid, const char* chip = kRook) {
    set_toe("VID", std::to_string(kMaker));
    set_toe("DID", std::to_string(did));
    set_toe("SVID", std::to_string(svid));
    set_toe("SSID", std::to_string(ssid));
    set_toe("CHIP_TYPE", chip);
  }
  // NVM_CFG1 into the NVM (without it the capability read fails).
  void install_cfg() {
    // Writes cfg as it is at this moment, so a test changes cfg before calling this. The directory
    // entry that follows carries the same address and length; keep the two in step.
    put(kCfgAt, cfg);
    put_dir(0, 3, {{10, kCfgAt, 4240}});
  }
  std::vector<uint8_t> cfg;
};

class W8PresetsRecorded : public Presets {
 protected:
  // Swaps the engine's row write for the recorder while the fixture lives. These tests therefore
  // see which rows a preset chose, and no configuration is changed in the NVM.
  ScopedEngineTarget<decltype(TestCfgWriters::set_nvm_cfg_w8)> fake{
      test_cfg_writers().set_nvm_cfg_w8, record_w8};
};

// 0x2 is what SetUp puts into the NVM; the preset adds 0x1, 0x8 and 0x10, giving 0x1B. The stored
// bit must survive, so the row has to be built from the value read.
constexpr uint64_t kCaps = 0x2 | 0x1 | 0x8 | 0x10;

// Runs each preset on a board it knows and on some it must leave alone, and compares the one
// recorded write with the table. Option 117 carries the capabilities and 202 the RDMA setting;
// where the configuration can't be read, the 117 row is dropped and the others are still written.
TEST_F(W8PresetsRecorded, EachBoardGetsItsRowsAllFlagAndRdmaForcing) {
  struct Case {
    const char* name;
    int (*preset)(Tcl_Interp*);
    uint16_t did, svid, ssid;
    const char* chip;
    bool cfg_in_nvm;
    std::vector<IdValue> rows;  // empty: nothing written
    // forced means the global read 1 during the write; otherwise it must still hold kSavedForce
    // then.
    bool all, forced;
  } cases[] = {
      {"kv A", set_options_if_w8_kv, kLorviaDevice, kServerMaker2, kKvSubsysA, kRook, true,
       {{202, 3}, {208, 1}, {206, 0}, {117, kCaps}}, true, true},
      {"kv B", set_options_if_w8_kv, kLorviaDevice, kServerMaker2, kKvSubsysB, kRook, true,
       {{202, 3}, {206, 0}, {117, kCaps}}, true, true},
      {"kv B, capabilities unreadable", set_options_if_w8_kv, kLorviaDevice, kServerMaker2,
       kKvSubsysB, kRook, false, {{202, 3}, {206, 0}}, true, true},
      {"kv C", set_options_if_w8_kv, kLorviaDevice, kServerMaker2, kKvSubsysC, kRook, true,
       {{206, 0}}, true, false},
      {"kv D", set_options_if_w8_kv, kLorviaDevice, kServerMaker2, kKvSubsysD, kRook, true,
       {{202, 3}, {117, kCaps}}, true, true},
      {"kv other", set_options_if_w8_kv, kLorviaDevice, kServerMaker2, 0x0A09, kRook, true, {},
       false, false},
      {"pelk", set_options_if_w8_pelk, kLorviaDevice, kMaker, kPelkLorvia, kRook, true,
       {{206, 0}, {202, 1}}, true, true},
      {"lorvia", set_options_if_w8_lorvia, kLorviaDevice, kMaker, kLorviaC, kRook, true,
       {{206, 0}, {117, kCaps}}, false, false},
      {"lorvia: pelk's is not one", set_options_if_w8_lorvia, kLorviaDevice, kMaker, kPelkLorvia,
       kRook, true, {}, false, false},
      {"rook orvane, RoCE-only board", set_options_if_w8_rook_orvane, kSableDevice, kMaker,
       kOtherSubsysB, kRook, true, {{202, 1}}, true, true},
      {"rook orvane", set_options_if_w8_rook_orvane, w8products::kRook2x25G, kMaker,
       w8products::kSubsysDual, kRook, true, {{202, 3}, {117, kCaps}}, true, true},
      {"rook orvane on Wren", set_options_if_w8_rook_orvane, w8products::kWren2x25G, kMaker,
       w8products::kSubsysDual, kWren, true, {}, false, false},
      {"rook tarvo", set_options_if_w8_rook_tarvo, w8products::kRook2x25G, oemlists::kTarvo,
       0x3301, kRook, true, {{140, 1}, {117, kCaps}}, true, false},
      {"rook tarvo on Wren", set_options_if_w8_rook_tarvo, w8products::kRook2x25G,
       oemlists::kTarvo, 0x3301, kWren, true, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board(c.did, c.svid, c.ssid, c.chip);
    // Erases the configuration of the case before. Without this, the "capabilities unreadable"
    // case would still find one and gain a 117 row.
    mgmt.nvm.assign(w8test::kNvmBytes, 0xFF);
    if (c.cfg_in_nvm) install_cfg();
    w8_calls().clear();
    EXPECT_EQ(c.preset(interp), 0);
    // A board that isn't the preset's own is no error: the preset answers 0 and the writer isn't
    // called.
    if (c.rows.empty()) {
      EXPECT_TRUE(w8_calls().empty());
    } else {
      ASSERT_EQ(w8_calls().size(), 1u);
      EXPECT_EQ(w8_calls()[0].rows, c.rows);
      EXPECT_EQ(w8_calls()[0].all, c.all);
      EXPECT_EQ(w8_calls()[0].force, c.forced ? 1u : kSavedForce);
    }
    // Checked for boards without a write as well, so no path may leave the global changed.
    EXPECT_EQ(force_rdma_w8_rook, kSavedForce);
  }
}

TEST_F(W8PresetsRecorded, AFailedWriteIsReturnedAndTheForcingStillUndone) {
  board(kLorviaDevice, kServerMaker2, kKvSubsysB);
  install_cfg();
  // Makes the writer fail, to show that the restore of the forcing doesn't depend on the write's
  // success.
  w8_answer = -1;
  EXPECT_EQ(set_options_if_w8_kv(interp), -1);
  ASSERT_EQ(w8_calls().size(), 1u);
  EXPECT_EQ(w8_calls()[0].force, 1u);
  EXPECT_EQ(force_rdma_w8_rook, kSavedForce);
  // The wrapper hands the same status on.
  w8_calls().clear();
  // The fake would still answer -1 here, so a 0 also shows that the writer was not reached.
  EXPECT_EQ(set_options_if_pelk(interp), 0);  // not Pelk's board: nothing
  board(kLorviaDevice, kMaker, kPelkLorvia);
  EXPECT_EQ(set_options_if_pelk(interp), -1);
  EXPECT_NE(capture.messages().find("Setting NVM options in NVM\n"), std::string::npos);
  EXPECT_EQ(force_rdma_w8_rook, kSavedForce);
}

TEST_F(W8PresetsRecorded, TheServerMakerWrapperLogsAndReturnsThePresetStatus) {
  board(kLorviaDevice, kServerMaker2, kKvSubsysC);
  // An unusual status, neither success nor the common -1, so the 3 returned must be the writer's
  // answer passed through unchanged.
  w8_answer = 3;
  EXPECT_EQ(set_options_if_kv(interp, nullptr), 3);
  EXPECT_NE(capture.messages().find("Setting VPD inforamtion and NVM options in NVM\n"),
            std::string::npos);
  ASSERT_EQ(w8_calls().size(), 1u);
  EXPECT_EQ(w8_calls()[0].rows, (std::vector<IdValue>{{206, 0}}));
}

// Two conditions must hold together: OV_ENABLE_PLDM set to 1 and a listed pair of device and
// subsystem. The fourth case repeats the third board without the variable; the fifth has the
// variable but an SSID that is not listed.
TEST_F(W8PresetsRecorded, PldmOptionsOnlyWithTheEnvironmentAndOnTheThreeBoards) {
  struct Case {
    uint16_t did, ssid;
    bool pldm, written;
  } cases[] = {{kLorviaDevice, kLorviaC, true, true},
               {kSableDevice, kPortModeSubsys, true, true},
               {kKasuriDevice, kOtherSubsysD, true, true},
               {kKasuriDevice, kOtherSubsysD, false, false},
               {kLorviaDevice, kLorviaB, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.did << " " << c.ssid << " " << c.pldm);
    testsupport::ScopedEnv env("OV_ENABLE_PLDM", c.pldm ? "1" : nullptr);
    board(c.did, kMaker, c.ssid);
    w8_calls().clear();
    EXPECT_EQ(set_pldm_option_kasuri(interp), 0);
    if (c.written) {
      ASSERT_EQ(w8_calls().size(), 1u);
      EXPECT_EQ(w8_calls()[0].rows, (std::vector<IdValue>{{113, 1}, {209, 1}}));
      EXPECT_TRUE(w8_calls()[0].all);
      // The PLDM rows are written without the RDMA forcing, so the global still holds the saved
      // value during the call.
      EXPECT_EQ(w8_calls()[0].force, kSavedForce);
    } else {
      EXPECT_TRUE(w8_calls().empty());
    }
  }
}

TEST_F(W8PresetsRecorded, TheOrvaneWrapperRunsBothPresetsAndReturnsThePldmStatus) {
  testsupport::ScopedEnv env("OV_ENABLE_PLDM", "1");
  board(kLorviaDevice, kMaker, kLorviaC);  // a Lorvia board that also gets PLDM
  install_cfg();
  w8_answer = 5;
  EXPECT_EQ(set_options_if_orvane(interp), 5);
  // This board matches three presets in turn: the Lorvia rows, the Rook rows, then the PLDM rows.
  // The Rook step also needs the default chip type set by board(). A nonzero answer from one write
  // doesn't keep the next from running.
  ASSERT_EQ(w8_calls().size(), 3u);
  EXPECT_EQ(w8_calls()[0].rows, (std::vector<IdValue>{{206, 0}, {117, kCaps}}));
  EXPECT_EQ(w8_calls()[1].rows, (std::vector<IdValue>{{202, 3}, {117, kCaps}}));
  EXPECT_EQ(w8_calls()[2].rows, (std::vector<IdValue>{{113, 1}, {209, 1}}));
  EXPECT_NE(capture.messages().find("Setting NVM options in NVM for certain adapters\n"),
            std::string::npos);
}

// Each table is checked by its length and its first and last row. Device, subsystem vendor and
// subsystem must match together: kSableDevice gets 21 rows with kKvSubsysC but none with
// kKvSubsysA, and kMartenDevice loses its 24 rows when the subsystem vendor is kServerMaker.
TEST_F(W8PresetsRecorded, WholeBoardTablesFollowTheFourIds) {
  struct Case {
    uint16_t did, svid, ssid;
    size_t count;  // 0: nothing written
    IdValue first, last;
  } cases[] = {
      {kLorviaDevice, kMaker, kPelkLorvia, 27, {11, 1}, {187, 1}},
      {kLorviaDevice, kMaker, kLorviaB, 2, {27, 10}, {28, 10}},
      {kLorviaDevice, kMaker, kPortModeSubsys, 2, {27, 10}, {28, 10}},
      {kLorviaDevice, kMaker, kLorviaD, 0, {}, {}},
      {kMartenDevice, kServerMaker2, kKvSubsysA, 24, {11, 0}, {132, 0}},
      {kLorviaDevice, kServerMaker2, kKvSubsysA, 24, {11, 0}, {132, 0}},
      {kSableDevice, kServerMaker2, kKvSubsysC, 21, {11, 0}, {132, 0}},
      {kSableDevice, kServerMaker2, kKvSubsysA, 0, {}, {}},
      {kMartenDevice, oemlists::kServerMaker, kKvSubsysA, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.did << " " << c.svid << " " << c.ssid);
    board(c.did, c.svid, c.ssid);
    w8_calls().clear();
    EXPECT_EQ(set_options_if_W8(interp), 0);
    if (!c.count) {
      EXPECT_TRUE(w8_calls().empty());
      continue;
    }
    ASSERT_EQ(w8_calls().size(), 1u);
    const W8Call& call = w8_calls()[0];
    ASSERT_EQ(call.rows.size(), c.count);
    EXPECT_EQ(call.rows.front(), c.first);
    EXPECT_EQ(call.rows.back(), c.last);
    EXPECT_TRUE(call.all);
    EXPECT_EQ(call.force, kSavedForce);
  }
  // Pelk's table names its device and keeps the management address.
  board(kLorviaDevice, kMaker, kPelkLorvia);
  w8_calls().clear();
  set_options_if_W8(interp);
  ASSERT_EQ(w8_calls().size(), 1u);
  // Rows are picked by position in the 27-row table, so a row inserted ahead of index 3 or 23
  // means changing these indexes as well.
  EXPECT_EQ(w8_calls()[0].rows[3], IdValue(123, 0x0A000064));
  EXPECT_EQ(w8_calls()[0].rows[23], IdValue(84, kMartenDevice));
}

// The real row write: with the forcing, RDMA lands in every function
// section of a board whose capabilities alone would refuse it.
TEST_F(Presets, ServerMakerPresetForcesRdmaIntoTheStoredConfiguration) {
  // Presets is used here without the recording fake, so the rows go through the real writer and
  // the recorder keeps what is uploaded to the board.
  w8test::UploadRecorder uploads{mgmt};
  board(kLorviaDevice, kServerMaker2, kKvSubsysB);
  install_cfg();
  ASSERT_EQ(set_options_if_w8_kv(interp), 0);
  ASSERT_EQ(uploads.pieces.size(), 2u);
  // Of the two uploads the second is the configuration, recognised by its 4240 bytes.
  const std::vector<uint8_t>& out = uploads.pieces[1];
  ASSERT_EQ(out.size(), 4240u);
  // The low two bits of word 0x30 in a function section hold the RDMA setting. Row 202 asked for
  // 3, and all 16 sections must have it although the image started with zeros.
  for (uint32_t f = 0; f < 16; ++f) EXPECT_EQ(get_word(out, func_at(f, 0x30)) & 0x3, 3u) << f;
  EXPECT_EQ(get_word(out, 0x88), kCaps);
  EXPECT_EQ(get_word(out, 0x7C) >> 24, 0u);
  EXPECT_EQ(force_rdma_w8_rook, kSavedForce);

  // Without the forcing the same RDMA row is refused.
  force_rdma_w8_rook = 0;
  uint64_t rdma = 3;
  std::vector<uint32_t> words(1060, 0);
  // Word 34 of the bare image, the same capability word at byte 0x88 that SetUp fills, again with
  // nothing but 0x2. With the global at 0 the row is judged by these capabilities and refused.
  words[0x88 / 4] = 0x2;
  EXPECT_EQ(access_cfg_value_w8(interp, words.data(), 202, rdma, 1, true), -1);
}

// The multi-image upgrade checks CRCs itself on listed boards whose UEFI is
// older than the one that does it.
TEST_F(Presets, OwnCrcCheckFollowsTheListAndTheUefiVersionWord) {
  const _adapter_prop& listed = oemlists::run_crc_check_adapter_list[0];
  struct Case {
    bool listed, cfg_in_nvm;
    // The version word is compared as a whole number with 0x41606: 0x41605 is older and gives 1,
    // while 0x41606 and 0x50000 give 0. An unreadable configuration counts as old and gives 1. A
    // board off the list gets 0 even with 0x41605.
    uint32_t uefi;
    int expected;
  } cases[] = {{true, true, 0x41606, 0}, {true, true, 0x41605, 1}, {true, true, 0x50000, 0},
               {true, false, 0, 1},      {false, true, 0x41605, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.listed << c.cfg_in_nvm << " " << std::hex << c.uefi);
    set_toe("VID", std::to_string(listed.vid));
    set_toe("DID", std::to_string(listed.did));
    set_toe("SVID", std::to_string(listed.svid));
    set_toe("SSID", std::to_string(c.listed ? listed.ssid : listed.ssid + 0x100));
    mgmt.nvm.assign(w8test::kNvmBytes, 0xFF);
    // Must come before install_cfg, which writes cfg to the NVM.
    put_word(cfg, 0x94, c.uefi);
    if (c.cfg_in_nvm) install_cfg();
    EXPECT_EQ(run_crc_check(interp), c.expected);
  }
}

// The 10G line presets, through a recording fake of the option write.
struct Row46020 {
  // The initializers in the tables below follow this order: flag, value, option id. {0x4000, 1,
  // 239} is value 1 for option 239.
  uint64_t flag, value;
  uint32_t id;
  bool operator==(const Row46020& o) const {
    return flag == o.flag && value == o.value && id == o.id;
  }
};
std::vector<Row46020>& rows_46020() {
  static std::vector<Row46020> rows;
  return rows;
}
int cfg_46020_answer = 0;
// Unlike the W8 writer, this one takes a single row per call, so a preset with two items shows up
// as two records.
int record_46020(NVM_INTERFACE, FWUPG_CFG_DATA* row, uint32_t mf_mode) {
  EXPECT_EQ(mf_mode, 0u);
  EXPECT_EQ(row->text, nullptr);
  rows_46020().push_back({row->flag, row->value, row->option_id});
  // The first write after a reset answers 0, the second 1. A preset's return value thus tells
  // which write's status it handed on.
  return cfg_46020_answer++;  // each write answers a different status
}

// Reuses the W8 fixture for the interpreter and its variables, with a recorder in place of the
// 46020 option write.
class Presets46020 : public Presets {
 protected:
  void SetUp() override {
    Presets::SetUp();
    rows_46020().clear();
    cfg_46020_answer = 0;
  }
  // Hides the base class's board(): the vendor is kEarlier, the arguments come in another order
  // (SSID before SVID), and no chip type is set.
  void board(uint16_t did, uint16_t ssid, uint16_t svid = oemlists::kServerMaker) {
    set_toe("VID", std::to_string(oemlists::kEarlier));
    set_toe("DID", std::to_string(did));
    set_toe("SVID", std::to_string(svid));
    set_toe("SSID", std::to_string(ssid));
  }
  ScopedEngineTarget<decltype(TestCfgWriters::set_nvm_cfg_46020)> fake{
      test_cfg_writers().set_nvm_cfg_46020, record_46020};
};

TEST_F(Presets46020, EachBoardGetsItsItemsInOrderAndTheLastStatus) {
  // These two presets take a value as a second argument. The lambdas fix it, and as they capture
  // nothing they convert to the function pointer in the table. The fixed 1 and 0 return as the
  // value of the recorded rows.
  auto occb = [](Tcl_Interp* i) { return set_cfg_option_occb(i, 1); };
  auto dci = [](Tcl_Interp* i) { return set_cfg_option_dci(i, 0); };
  struct Case {
    const char* name;
    int (*preset)(Tcl_Interp*);
    uint16_t did, ssid;
    std::vector<Row46020> rows;
  } cases[] = {
      {"molvey", set_options_if_molvey, 0x46B0, kMolvey, {{0x80000, 0, 0}, {0x800000, 0, 0}}},
      {"lumbo", set_options_if_lumbo, 0x46B0, kLumbo[1], {{0x4, 1, 0}, {0x20000000, 1, 0}}},
      {"fennic", set_options_if_fennic, 0x46B0, kFennic, {{0x4000, 1, 239}}},
      {"occb on a lumbo", occb, 0x46B0, kLumbo[0], {{0x4000, 1, 248}}},
      {"occb on an extra board", occb, 0x46B0, kOccbBoards[11], {{0x4000, 1, 248}}},
      {"dci on molvey", dci, 0x46B0, kMolvey, {{0x4000, 0, 239}}},
      {"dci not on a lumbo", dci, 0x46B0, kLumbo[0], {}},
      {"tarrin", set_options_if_tarrin, 0x46B0, kTarrin, {{0x4000, 3, 16}}},
      {"hollin", set_options_if_hollin, 0x46B0, kHollin, {{0x8000000000, 0, 0}}},
      {"jinto", set_options_if_jinto, kJintoDevices[2], kJintoSubsys, {{0x4000, 2, 247}}},
      {"jinto, other device", set_options_if_jinto, 0x46B3, kJintoSubsys, {}},
      {"molvey preset on fennic", set_options_if_molvey, 0x46B0, kFennic, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board(c.did, c.ssid);
    rows_46020().clear();
    cfg_46020_answer = 0;
    const int rc = c.preset(interp);
    EXPECT_EQ(rows_46020(), c.rows);
    // With the counting answers, two rows must return 1 and a single row 0; a board without items
    // returns 0 too, having made no write.
    EXPECT_EQ(rc, c.rows.empty() ? 0 : int(c.rows.size()) - 1);
  }
}

TEST_F(Presets46020, AnItemNamedWithoutAnOptionIdCarriesNone) {
  board(0x46B0, kMolvey);
  // The same option id is passed twice. Flag 0x80000 names the item by itself, so the id is
  // recorded as 0; flag 0x4000 needs the id and keeps 239. The results 0 and 1 are the recorder's
  // counter.
  EXPECT_EQ(set_cfg_option_46020(interp, 0x80000, 239, 4), 0);
  EXPECT_EQ(set_cfg_option_46020(interp, 0x4000, 239, 4), 1);
  EXPECT_EQ(rows_46020(), (std::vector<Row46020>{{0x80000, 4, 0}, {0x4000, 4, 239}}));
}

}  // namespace

namespace {

using namespace presets;

// The 10G line presets through the real option writer on a simulated W7
// board: the items land in the board's configuration.
class Presets46020Board : public testsupport::Nvm46020Board {
 protected:
  static constexpr uint32_t kSharedFeat = 0x450, kPortFeat = 0x454;  // path 0, port 0
  // Builds a fresh 64 KB image for each call, so nothing from an earlier board in the same test
  // remains. The two feature words are the starting state the presets are to change.
  void use_board(uint16_t ssid, uint32_t shared_feat, uint32_t port_feat) {
    testsupport::Nvm46020Builder b(testsupport::NvmGen::W7, 64 * 1024);
    b.set_fixed_word(kSharedFeat, shared_feat);
    b.set_fixed_word(kPortFeat, port_feat);
    use_nvm(b.build(), testsupport::NvmGen::W7);
    board_registers(false);
    set_toe("VID", std::to_string(oemlists::kEarlier));
    set_toe("SVID", std::to_string(oemlists::kServerMaker));
    set_toe("SSID", std::to_string(ssid));
  }
  // Reads the simulated NVM directly, not through the engine, so the check doesn't lean on the
  // code under test. Words are big-endian there.
  uint32_t word(uint32_t at) const { return testsupport::nvm_be32(nvm(), at); }
};

TEST_F(Presets46020Board, MolveyLosesItsStorageBlocksAndLumboGainsItsBootAgent) {
  constexpr uint32_t kPreventFcoe = 1u << 12, kPreventIscsi = 1u << 14;
  constexpr uint32_t kBootAgent = 1u << 25, kBit27 = 1u << 27;
  // 0x100 is a bystander bit: the shared word starts as 0x5100 and must end with bits 12 and 14
  // cleared and 0x100 still set, which shows that the writer changes single bits and not the whole
  // word.
  use_board(kMolvey, 0x100 | kPreventFcoe | kPreventIscsi, 0);
  ASSERT_EQ(in_engine([&] { return set_options_if_molvey(interp_); }), 0);
  EXPECT_EQ(word(kSharedFeat) & (kPreventFcoe | kPreventIscsi), 0u);
  EXPECT_EQ(word(kSharedFeat) & 0x100, 0x100u);
  EXPECT_TRUE(faults().empty());

  use_board(kLumbo[0], 0x100, 0);
  ASSERT_EQ(in_engine([&] { return set_options_if_lumbo(interp_); }), 0);
  // The port word starts at 0, so both bits can only come from the preset: together they are
  // 0x0A000000.
  EXPECT_EQ(word(kPortFeat) & (kBootAgent | kBit27), kBootAgent | kBit27);
  EXPECT_TRUE(faults().empty());

  // Another board is left as it is.
  use_board(kFennic, 0x100 | kPreventFcoe, 0);
  // The storage bit is set on this board, so a preset that ignored the subsystem id would clear it
  // and the comparison of the whole image would fail.
  const testsupport::NvmBytes before = nvm();
  ASSERT_EQ(in_engine([&] { return set_options_if_molvey(interp_); }), 0);
  EXPECT_TRUE(nvm() == before);
}

}  // namespace
