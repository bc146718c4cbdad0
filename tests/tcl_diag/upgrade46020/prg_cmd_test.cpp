// "_prg" on 10G line NVMs: padded dumps written back byte for byte, the
// size rules and the fit check, offsets and size words, the option flags
// handed to the programming, the blank board, the closing register write,
// the refusals, and every failed NVM write reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_engine_targets.h"
#include "tcl_diag/diag/upgrade46020/option_presets.h"
#include "formats/vpd_image.h"
#include "engine/common_nvm.h"
#include "tcl_diag/diag/upgrade46020/prg_cmd.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm_tool_fixture.h"
#include "tests/support/padded_file.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;

constexpr uint32_t kSmall = 64 * 1024;
constexpr uint32_t kMiB = 1024 * 1024;
constexpr uint32_t kUba = 0x10000000, kVpd = 0xA0000001;
const NvmBytes kFill = testsupport::fill_word_bytes();

std::string text_of(const NvmBytes& b) { return {b.begin(), b.end()}; }

// A board whose VPD names part number pn.
NvmBytes nvm_with(const char* pn) {
  testsupport::Nvm46020Builder b(NvmGen::W7, kSmall);
  b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
  b.add_ext_image(kVpd, 0x01000000,
                  testsupport::nvm_swap_words(testsupport::vpd_image("Board", {{"PN", pn}}, 124)));
  return b.build();
}

class Prg46020 : public testsupport::NvmTool46020 {
 protected:
  void standard(uint32_t size = kSmall, NvmGen gen = NvmGen::W7) {
    testsupport::Nvm46020Builder b(gen, size);
    b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
    b.add_dir_image(kUba, 0x01000000, nvm_payload(1024, "", 0, 3));
    use_nvm(b.build(), gen);
    api_.registers[0xA470] = 0;
  }
  int prg(const std::vector<std::string>& args) {
    std::vector<std::string> words{"_prg"};
    words.insert(words.end(), args.begin(), args.end());
    writes_ = 0;
    return run(&IFwUpgVm2::tcl_al_nvm_prg_cmd, words);
  }
  std::string file(const std::string& name, const NvmBytes& bytes) {
    return capture.write(name, text_of(bytes));
  }
  // The images gone (the board's own blocks stay, as the rewrite keeps
  // them), to see what a write puts back.
  void wipe_images() {
    const uint32_t size = uint32_t(api_.nvm.size());
    for (uint32_t at = testsupport::Nvm46020Builder(gen_, size).image_area_start(); at < size; ++at)
      api_.nvm[at] = 0;
  }
};

TEST_F(Prg46020, APaddedDumpOfTheWholeNvmRestoresItByteForByte) {
  // Below 2 MB the dump pads 8 bytes per 256; from 2 MB on 16 per 512.
  for (uint32_t size : {kMiB, 2 * kMiB}) {
    SCOPED_TRACE(size);
    standard(size);
    const NvmBytes original = nvm();
    const std::string path = capture.path("dump" + std::to_string(size) + ".bin");
    ASSERT_EQ(run(&IFwUpgVm2::tcl_al_nvm_dump_cmd, {"_dump", "-a", path}), 0) << result();
    ASSERT_EQ(capture.read("dump" + std::to_string(size) + ".bin").size(),
              size + size / 256 * 8);
    wipe_images();
    ASSERT_EQ(prg({"0", path}), 0) << result();
    EXPECT_TRUE(nvm() == original);
    EXPECT_EQ(result(), "Programming NVM ...\ninfo burned into nvm successfully. \n");
    EXPECT_EQ(api_.registers[0xA470], 1u);
  }
}

TEST_F(Prg46020, FileSizesAgainstTheNvmSize) {
  standard(2 * kMiB);
  const NvmBytes original = nvm();
  // A part whose pages carry two filler words, as a 2 MB dump of it reads.
  const NvmBytes page_padded = testsupport::padded(original, 256, 2);
  ASSERT_EQ(page_padded.size(), 2162688u);
  wipe_images();
  ASSERT_EQ(prg({"0", file("p.bin", page_padded)}), 0) << result();
  EXPECT_TRUE(nvm() == original);

  struct Case {
    const char* name;
    uint32_t bytes;
  } refused[] = {{"one byte more than the NVM", 2 * kMiB + 1},
                 {"one byte more than the padded size", 2162689}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prg({"0", file("big.bin", NvmBytes(c.bytes, 0x11))}), 1);
    EXPECT_EQ(result(), "Failed to program NVM!! Image file size is larger than NVM size!!");
    EXPECT_EQ(writes_, 0u);
  }
  EXPECT_TRUE(nvm() == original);
}

TEST_F(Prg46020, OnAW6ChipNothingIsReadOrWritten) {
  standard(kSmall, NvmGen::W6);
  const NvmBytes original = nvm();
  EXPECT_EQ(prg({"0", file("f.bin", NvmBytes(64, 1))}), 0);
  EXPECT_EQ(prg({"-bogus", "x"}), 0);
  EXPECT_EQ(result(), "");
  EXPECT_EQ(writes_, 0u);
  EXPECT_TRUE(nvm() == original);
  // The usage comes before the chip is asked.
  EXPECT_EQ(prg({}), 1);
  EXPECT_EQ(result(), "wrong # args: should be \"_prg ?options? offset <file|mem_addr> ?size?\"");
}

TEST_F(Prg46020, RefusedCommandsLeaveTheNvmAlone) {
  standard();
  const NvmBytes original = nvm();
  const std::string f = file("f.bin", NvmBytes(64, 1));
  struct Case {
    std::vector<std::string> args;
    std::string text;  // the whole result, or its start when it ends in "..."
  } cases[] = {
      {{"-skip_options", "0", f}, "Unknown option"},
      {{"0", f, "-iffe"}, "Unknown option"},
      {{"-bogus", "0", f},
       "bad option \"-bogus\": must be -mem, -l, -force_mac, -skip_config, -force_ibcfg, "
       "-force_febcfg, -force_niv, -skip_sn, -skip_vpd, -skip_ec, -no_idmatch, -idmatch, -raw, "
       "-skip_options, or -iffe"},
      {{"-ra", "0", f}, "bad option \"-ra\"..."},
      {{"zero", f}, "Offset: expect an integer, but got zero"},
      {{"0", f, "big"}, "Size: expect an integer, but got big"},
      {{"-mem", "0", "0x1000"},
       "nvm prg -mem option is not supported in fwupg toolNeither memory location nor file name "
       "specified."},
      {{"0"}, "Neither memory location nor file name specified."},
      {{"0", capture.path("missing.bin")}, "File does not exist."},
      {{"0", file("empty.bin", {})}, "Can't read file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    EXPECT_EQ(prg(c.args), 1);
    const std::string& t = c.text;
    if (t.size() > 3 && t.compare(t.size() - 3, 3, "...") == 0)
      EXPECT_EQ(result().substr(0, t.size() - 3), t.substr(0, t.size() - 3));
    else
      EXPECT_EQ(result(), t);
    EXPECT_EQ(writes_, 0u);
  }
  EXPECT_TRUE(nvm() == original);
}

TEST_F(Prg46020, TheOffsetGoesDownToAWordAndTheSizeWordOnlyShortens) {
  standard();
  NvmBytes data(2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
  const std::string f = file("part.bin", data);
  struct Case {
    std::string offset, size;
    uint32_t at, written;
  } cases[] = {{"0x8003", "", 0x8000, 2048},
               {"0x9000", "100000", 0x9000, 2048},
               {"0xA000", "1000", 0xA000, 1000},
               {"0xB000", "0", 0xB000, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const NvmBytes before = nvm();
    std::vector<std::string> args{c.offset, f};
    if (!c.size.empty()) args.push_back(c.size);
    ASSERT_EQ(prg(args), 0) << result();
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.written, nvm().begin() + c.at));
    // What follows the written bytes is the NVM's own (up to the word the
    // programming rounds to).
    const uint32_t end = c.at + (c.written + 3) / 4 * 4;
    EXPECT_TRUE(std::equal(before.begin() + end, before.begin() + end + 256, nvm().begin() + end));
  }
}

TEST_F(Prg46020, WhatDoesNotFitInTheNvmIsRefusedBeforeAnyWrite) {
  standard();
  const std::string f = file("part.bin", NvmBytes(4096, 0x77));
  struct Case {
    std::string offset, size;
    int rc;
  } cases[] = {{std::to_string(kSmall - 4096), "", 0},
               {std::to_string(kSmall - 4092), "", 1},
               {std::to_string(kSmall - 1024), "1024", 0},
               {std::to_string(kSmall), "4", 1},
               {"0xFFFFFFFC", "", 1},
               {"0x100000000", "", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset + " " + c.size);
    std::vector<std::string> args{c.offset, f};
    if (!c.size.empty()) args.push_back(c.size);
    EXPECT_EQ(prg(args), c.rc) << result();
    if (c.rc != 0) {
      EXPECT_EQ(writes_, 0u);
    }
  }
  EXPECT_EQ(prg({"0xFFFFFFFC", f}), 1);
  EXPECT_EQ(result(), "Failed to program NVM!! Image does not fit in NVM at the given offset!!");
}

// The programming flags, seen by a recording NVM engine.
class FlagRecorder : public diag::CommonNvm {
 public:
  int read_nvram(uint32_t offset, uint32_t* buf, uint32_t byte_cnt, bool) override {
    if (offset == 0 && byte_cnt == 4) *buf = word0;
    return 0;
  }
  int program_nvm(const uint8_t*, uint32_t byte_cnt, uint32_t offset, uint32_t f,
                  uint32_t*) override {
    flags.push_back(f);
    lengths.push_back(byte_cnt);
    offsets.push_back(offset);
    return answer;
  }
  int get_image_in_extended_dir_info(const char*, uint32_t*, uint32_t*, uint32_t*) override {
    return -1;
  }
  int dump_nvm_into_buf(uint8_t*, int, uint32_t, uint32_t, uint32_t*) override { return -1; }
  int delete_vpd_image() override { return -1; }
  int prog_image_in_extended_dir(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t) override {
    return -1;
  }
  uint32_t word0 = 0x669955AA;
  int answer = 0;
  std::vector<uint32_t> flags, lengths, offsets;
};

TEST_F(Prg46020, OptionsSetTheProgrammingFlags) {
  standard();
  FlagRecorder engine;
  diag::ScopedCommonNvm use(engine);
  const std::string f = file("f.bin", NvmBytes(1024, 2));
  struct Case {
    std::vector<std::string> options;
    uint32_t flags;
  } cases[] = {
      {{}, 0x101},
      {{"-l"}, 0x100},
      {{"-force_mac"}, 0x105},
      {{"-skip_config"}, 0x111},
      {{"-force_ibcfg"}, 0x121},
      {{"-force_febcfg"}, 0x501},
      {{"-force_niv"}, 0x901},
      {{"-skip_sn", "-skip_ec"}, 0x1C1},
      {{"-idmatch", "-no_idmatch"}, 0x101},
      // "-raw" acts after every option, wherever it stands.
      {{"-raw", "-skip_config", "-skip_sn", "-skip_ec"}, 0xD25},
      {{"-l", "-raw"}, 0xD24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    engine.flags.clear();
    std::vector<std::string> args = c.options;
    args.push_back("0");
    args.push_back(f);
    ASSERT_EQ(prg(args), 0) << result();
    ASSERT_EQ(engine.flags.size(), 1u);
    EXPECT_EQ(engine.flags[0], c.flags);
  }
  // A board without the bootstrap signature gets the file's NIV configuration.
  engine.word0 = 0xFFFFFFFF;
  engine.flags.clear();
  ASSERT_EQ(prg({"0", f}), 0);
  EXPECT_EQ(engine.flags, std::vector<uint32_t>{0x901});
  EXPECT_NE(console().find("Detected a blank board.\n"), std::string::npos);

  // A failed programming is reported and the register is not touched.
  engine.answer = -1;
  api_.registers[0xA470] = 0;
  EXPECT_EQ(prg({"0", f}), 1);
  EXPECT_EQ(result(), "Programming NVM ...\nProgramming NVM failed.");
  EXPECT_EQ(api_.registers[0xA470], 0u);
}

std::vector<uint64_t>& preset_flags() {
  static std::vector<uint64_t> flags;
  return flags;
}
int record_preset(NVM_INTERFACE, FWUPG_CFG_DATA* row, uint32_t) {
  preset_flags().push_back(row->flag);
  return 0;
}

// The Molvey board's preset follows a good rewrite, and only a good one.
TEST_F(Prg46020, TheBoardPresetFollowsTheRegisterWrite) {
  standard();
  ScopedEngineTarget<decltype(TestCfgWriters::set_nvm_cfg_46020)> fake(
      test_cfg_writers().set_nvm_cfg_46020, record_preset);
  set_toe("SSID", std::to_string(presets::kMolvey));
  const NvmBytes data(1024, 9);
  const std::string f = file("f.bin", data);
  preset_flags().clear();
  ASSERT_EQ(prg({"0x8000", f}), 0) << result();
  EXPECT_EQ(preset_flags(), (std::vector<uint64_t>{0x80000, 0x800000}));

  preset_flags().clear();
  api_->WriteNicMem = [](uint32_t, uint32_t, uint32_t reg, uint32_t, const char*) {
    return reg == 0xA470 ? uint32_t(OVMAPI_E_WRITE_FAILED) : 0u;
  };
  EXPECT_EQ(prg({"0x9000", f}), 1);
  EXPECT_EQ(result(), "Programming NVM ...\nFailed to set MISC_REG_GENERIC_POR_0 register. \n");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), nvm().begin() + 0x9000));
  EXPECT_TRUE(preset_flags().empty());
}

TEST_F(Prg46020, TheVpdImageFlagIsSetWheneverAFileWasNamed) {
  standard();
  set_toe("IS_VPD_IMAGE", "7");
  EXPECT_EQ(prg({"0"}), 1);
  EXPECT_EQ(interp_.var("::toe", "IS_VPD_IMAGE"), "7");
  EXPECT_EQ(prg({"0", capture.path("missing.bin")}), 1);
  EXPECT_EQ(interp_.var("::toe", "IS_VPD_IMAGE"), "0");
}

// A rewrite with a file of other VPD keeps the board's VPD only when asked.
TEST_F(Prg46020, SkipVpdPutsTheBoardsVpdBackAfterTheRewrite) {
  const NvmBytes board = nvm_with("P123");
  const std::string f = file("other.bin", nvm_with("Q999"));
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    use_nvm(board, NvmGen::W7);
    set_toe("IS_VPD_IMAGE", "1");
    std::vector<std::string> args{"0", f};
    if (skip) args.insert(args.begin(), "-skip_vpd");
    ASSERT_EQ(prg(args), 0) << result();
    EXPECT_EQ(interp_.var("::toe", "IS_VPD_IMAGE"), "1");
    _vpd_table_t table{};
    std::string text;
    ASSERT_EQ(in_engine([&] { return get_vpd_info_from_image(&table, text); }), 0) << text;
    ASSERT_EQ(table.num_keywords, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.keywords[0].data),
                          table.keywords[0].length),
              skip ? "P123" : "Q999");
  }
}

// The board's VPD written back after the rewrite fails on its last write:
// the rewrite is reported failed, not burned successfully.
TEST_F(Prg46020, SkipVpdWithAFailedRestoreIsReportedFailed) {
  const NvmBytes board = nvm_with("P123");
  const std::string f = file("other.bin", nvm_with("Q999"));
  use_nvm(board, NvmGen::W7);
  set_toe("IS_VPD_IMAGE", "1");
  ASSERT_EQ(prg({"-skip_vpd", "0", f}), 0) << result();
  const uint32_t total = writes_;
  ASSERT_GT(total, kSmall / 1024) << "the VPD restore writes after the image's pieces";
  use_nvm(board, NvmGen::W7);
  set_toe("IS_VPD_IMAGE", "1");
  fail_write_ = total;
  EXPECT_EQ(prg({"-skip_vpd", "0", f}), 1);
  fail_write_ = 0;
  EXPECT_EQ(result().find("successfully"), std::string::npos) << result();
}

// Every NVM write of a whole-NVM rewrite failing in turn: the failure is
// reported, the register is not written, and the NVM holds the new image up
// to the failed 1 KB piece and the old one from there on.
TEST_F(Prg46020, EachFailedNvmWriteIsReported) {
  standard();
  const NvmBytes old_image = nvm();
  NvmBytes new_image = old_image;
  const uint32_t area = testsupport::Nvm46020Builder(NvmGen::W7, kSmall).image_area_start();
  for (uint32_t at = area; at < kSmall; ++at) new_image[at] = uint8_t(at * 5);
  const std::string f = file("new.bin", new_image);
  ASSERT_EQ(prg({"0", f}), 0) << result();
  ASSERT_TRUE(nvm() == new_image);
  const uint32_t total = writes_;
  ASSERT_EQ(total, kSmall / 1024);  // on this board every write is a piece of the image
  for (uint32_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    use_nvm(old_image, NvmGen::W7);
    api_.registers[0xA470] = 0;
    fail_write_ = n;
    EXPECT_EQ(prg({"0", f}), 1);
    EXPECT_EQ(api_.registers[0xA470], 0u);
    EXPECT_EQ(result(), "Programming NVM ...\nProgramming NVM failed.");
    const size_t cut = size_t(n - 1) * 1024;
    EXPECT_TRUE(std::equal(new_image.begin(), new_image.begin() + cut, nvm().begin()));
    EXPECT_TRUE(std::equal(old_image.begin() + cut, old_image.end(), nvm().begin() + cut));
  }
  fail_write_ = 0;
}

TEST(PadStrip, FillerWordsGoOnlyWhereAWholePageEnds) {
  NvmBytes page(256);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i);
  auto cat = [](std::initializer_list<NvmBytes> parts) {
    NvmBytes out;
    for (const NvmBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const NvmBytes other = {1, 2, 3, 4};
  struct Case {
    const char* name;
    NvmBytes in, out;
  } cases[] = {
      {"two words after a page", cat({page, kFill, kFill, page}), cat({page, page})},
      {"one word after a page", cat({page, kFill, other}), cat({page, other})},
      {"other data after a page", cat({page, other, kFill}), cat({page, other, kFill})},
      {"a third word is data", cat({page, kFill, kFill, kFill}), cat({page, kFill})},
      {"a short tail keeps its words", cat({kFill, kFill}), cat({kFill, kFill})},
      {"a page and a partial word", cat({page, {0x30, 0x46}}), cat({page, {0x30, 0x46}})},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvmBytes data = c.in;
    data.resize(data.size() + 4);  // room as the command allocates it
    uint32_t length = 0;
    ASSERT_EQ(atmel_8B_strip(nullptr, data.data(), uint32_t(c.in.size()), &length), 0);
    ASSERT_EQ(length, c.out.size());
    EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), data.begin()));
  }
}

}  // namespace
