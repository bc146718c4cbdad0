// The CRC, directory and dump commands in the library's interpreter on
// simulated adapters: W5, W6 and W7 of the 10G line through the management
// API and the driver's EEPROM requests, and Rook and FinchP through their
// management processor. Each command runs as an engine command line does,
// inside diagnostic mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "foundation/tsly_debug.h"
#include "formats/reg_dump.h"
#include "oem/commands/interp.h"
#include "sim/family483xx/w8_adapter.h"
#include "tests/support/engine_sim_road.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/w8_sim_road.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;

// Used both to build the NVM image and as the dump length the driver reports; the whole-NVM
// comparison needs the two to agree.
constexpr uint32_t kSize = 32 * 1024;
// A path on the simulated host, read back through console(); the dump files, by contrast, go to a
// real folder.
constexpr const char* kConsole = "/var/log/nvm_tool_console.log";

// The process id in the name keeps concurrent test processes apart: pid 4660 turns "nvm_tool_w8_"
// into nvm_tool_w8_4660 under the test temp folder. The mkdir result is not looked at, so an
// existing folder is simply used.
std::string folder_for(const char* name) {
  const std::string f = ::testing::TempDir() + name + std::to_string(getpid());
  ::mkdir(f.c_str(), 0700);
  return f;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Evaluates one engine command line; the engine's result code.
uint32_t eval(Tcl_Interp* interp, const std::vector<std::string>& line) {
  // Both globals keep their values between command lines, so they are cleared first and the code
  // returned belongs to this line. BuildUpgCommand has to come before ProcessCommand, which is
  // handed only the interpreter. A reboot pending for the adapter survives this reset, as the
  // repair test shows.
  g_uUpgRetCode = 0;
  g_bIsEEPROMUpdate = false;
  EXPECT_TRUE(BuildUpgCommand(line));
  ProcessCommand(interp);
  return g_uUpgRetCode;
}

struct Gen46020 {
  NvmGen gen;
  uint16_t chip;
  uint8_t mac_tag;
  // 4 for W5 and 6 for W6 and W7; the CRC test expects a FEAT_INFO_2 row exactly when this is 6.
  size_t regions;
};

// The constructor may call GetParam() because gtest sets the parameter before it builds the
// fixture.
class ToolRoad46020 : public testsupport::EngineSimRoad,
                      public ::testing::WithParamInterface<Gen46020> {
 protected:
  ToolRoad46020()
      : EngineSimRoad({"0000:06:00.0", GetParam().mac_tag, GetParam().chip,
                       family46020::chip_id_of(GetParam().chip)}) {}
  void fill_nvm(std::vector<uint8_t>& nvm) override {
    testsupport::Nvm46020Builder b(GetParam().gen, kSize);
    b.set_bc1(nvm_payload(256, "BC1 7.12.0"));
    b.add_dir_image(0x10000000, 0x01000000, nvm_payload(1024, "", 0, 3));
    // This is the VPD image that "dir -delete vpd" removes; the SWIM1 image after it supplies the
    // row the CRC listing is searched for.
    b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(256, "", 0, 5));
    b.add_ext_image(0xE0000001, 0x02000000, nvm_payload(512, "SWIM1 7.12.5", 0, 7));
    nvm = b.build();
    // A VPD area that is already set: the check then writes nothing.
    testsupport::nvm_put_be32(nvm, 0x540, 0x82001000);
  }
  void SetUp() override {
    EngineSimRoad::SetUp();
    // The NVM size the driver reports, as the device model records it.
    g_TslyAdapterInfoEx.eedump_len = kSize;
    host_.add_dir("/var/log");
    TslyDebug::SetLogFile(kConsole);
    folder_ = folder_for("nvm_tool_46020_");
  }
  void TearDown() override {
    TslyDebug::SetLogFile("");
    std::filesystem::remove_all(folder_);
    EngineSimRoad::TearDown();
  }
  // A log not yet written reads as empty text, so a search in it fails as an ordinary expectation.
  std::string console() const {
    return host_.exists(kConsole) ? host_.file_content(kConsole) : std::string();
  }
  // Problems found by a validator separate from the commands under test; an empty list means a
  // valid NVM.
  std::vector<std::string> faults() const {
    return testsupport::validate_nvm46020(adapter_->nvm, GetParam().gen);
  }
  std::string folder_;
};

TEST_P(ToolRoad46020, CrcReportsTheRegionsOfTheGeneration) {
  EXPECT_EQ(eval(interp_, {"_crc"}), 0u);
  const std::string text = console();
  EXPECT_NE(text.find("      FEAT_INFO  0x00000450"), std::string::npos) << text;
  EXPECT_EQ(text.find("FEAT_INFO_2") != std::string::npos, GetParam().regions == 6) << text;
  EXPECT_NE(text.find("          SWIM1  "), std::string::npos) << text;
}

TEST_P(ToolRoad46020, DamagedCrcIsFoundAndRepaired) {
  // The word lies at 0x450 + 0xEC = 0x53C, just below the VPD word set at 0x540. Only the stored
  // CRC is damaged, so recomputing it over the untouched data is a complete repair.
  adapter_->nvm[0x450 + 236] ^= 0x11;  // FEAT_INFO's CRC word
  ASSERT_FALSE(faults().empty());
  EXPECT_EQ(eval(interp_, {"_crc", "-no_print"}), 21u);
  // A repair is an NVM write: the adapter then needs a reboot.
  EXPECT_EQ(eval(interp_, {"_crc", "-fix", "feat_info"}), 95u);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  // The check passes now; the reboot the repair asked for stays pending
  // for this adapter.
  EXPECT_EQ(eval(interp_, {"_crc"}), 95u);
}

TEST_P(ToolRoad46020, WholeNvmDumpIsTheNvmByteForByte) {
  const std::string path = folder_ + "/backup.bin";
  ::unlink(path.c_str());
  EXPECT_EQ(eval(interp_, {"_dump", path}), 0u);
  EXPECT_EQ(read_file(path), adapter_->nvm);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second dump to the same name is refused and the file stays.
  adapter_->nvm[100] ^= 1;
  // One NVM bit was flipped just before, so a dump that did overwrite the file would match the NVM
  // again and fail the next check.
  eval(interp_, {"_dump", path});
  EXPECT_NE(read_file(path), adapter_->nvm);
  ::unlink(path.c_str());
}

TEST_P(ToolRoad46020, DirectoryListsAndDeletes) {
  EXPECT_EQ(eval(interp_, {"dir"}), 0u);
  EXPECT_NE(console().find("        BC1  0x"), std::string::npos) << console();
  // Preset to 1 so that the 0 read afterwards can only come from the delete. The delete writes the
  // NVM, hence 95 as for a repair.
  Tcl_SetVar2(interp_, "::toe", "IS_VPD_IMAGE", "1", TCL_GLOBAL_ONLY);
  EXPECT_EQ(eval(interp_, {"dir", "-delete", "vpd"}), 95u);
  EXPECT_STREQ(Tcl_GetVar2(interp_, "::toe", "IS_VPD_IMAGE", TCL_GLOBAL_ONLY), "0");
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// Runs each test above once per generation, with a chip and a MAC tag of its own for each.
INSTANTIATE_TEST_SUITE_P(
    Generations, ToolRoad46020,
    ::testing::Values(Gen46020{NvmGen::W5, family46020::kChip46020, 0xD1, 4},
                      Gen46020{NvmGen::W6, family46020::kChip46024, 0xD2, 6},
                      Gen46020{NvmGen::W7, family46020::kChip46040, 0xD3, 6}));

// Fourth generation.

class ToolRoadW8 : public testsupport::W8SimRoad,
                   public ::testing::WithParamInterface<sim::w8::Chip> {
 protected:
  void SetUp() override {
    sim::w8::Setup s;
    s.chip = GetParam();
    start(s, GetParam() == sim::w8::Chip::rook ? 0xD4 : 0xD5);
    // Read from the adapter and not from kSize, since this NVM's size comes from the simulation;
    // it has to follow start(), which prepares the adapter.
    g_TslyAdapterInfoEx.eedump_len = uint32_t(fn_.adapter->nvm.size());
    host_.add_dir("/var/log");
    TslyDebug::SetLogFile(kConsole);
    folder_ = folder_for("nvm_tool_w8_");
  }
  void TearDown() override {
    TslyDebug::SetLogFile("");
    std::filesystem::remove_all(folder_);
    W8SimRoad::TearDown();
  }
  std::string console() const {
    return host_.exists(kConsole) ? host_.file_content(kConsole) : std::string();
  }

  std::string folder_;
};

// Each 32-bit word appears in the file with its bytes reversed: NVM bytes 11 22 33 44 are written
// as 44 33 22 11. One byte differs from this rule: the first of the last word holds the low byte
// of the running bundle's number.
TEST_P(ToolRoadW8, WholeNvmDumpHoldsBigEndianWordsAndTheRunningBundle) {
  const std::string path = folder_ + "/w8.bin";
  ::unlink(path.c_str());
  EXPECT_EQ(eval(interp_, {"_dump", path}), 0u);
  const std::vector<uint8_t> out = read_file(path);
  const std::vector<uint8_t>& nvm = fn_.adapter->nvm;
  // Equal sizes are required before the loop, which indexes both buffers by the NVM's length.
  ASSERT_EQ(out.size(), nvm.size());
  const char* bundle = Tcl_GetVar2(interp_, "::toe", "ACTIVE_BUNDLE", TCL_GLOBAL_ONLY);
  ASSERT_NE(bundle, nullptr);
  for (size_t i = 0; i + 4 <= nvm.size(); i += 4) {
    for (size_t k = 0; k < 4; ++k) {
      const size_t at = i + k;
      // At size - 4 the reversal alone would give nvm[size - 1]; the bundle number stands there
      // instead. Base 0 lets strtoul take the variable in decimal or with a 0x prefix.
      const uint8_t want =
          at == nvm.size() - 4 ? uint8_t(strtoul(bundle, nullptr, 0)) : nvm[i + 3 - k];
      if (out[at] != want) {
        // Stops at the first wrong byte, so a shifted dump does not report a failure for every
        // byte after it.
        ADD_FAILURE() << "byte " << at;
        return;
      }
    }
  }
  ::unlink(path.c_str());
}

TEST_P(ToolRoadW8, CrcChecksAnImageAndRefusesToFixIt) {
  EXPECT_EQ(eval(interp_, {"_crc", "NVM_CFG1"}), 0u);
  EXPECT_NE(console().find("OK 0x"), std::string::npos) << console();
  std::vector<uint8_t>& nvm = fn_.adapter->nvm;
  nvm[sim::w8::kNvmCfgAt + 40] ^= 0x80;
  // Taken after the damage, so equality at the end proves that the refused -fix left even the
  // damaged byte alone.
  const std::vector<uint8_t> before = nvm;
  eval(interp_, {"_crc", "NVM_CFG1"});
  EXPECT_NE(console().find("Mismatch 0x"), std::string::npos) << console();
  // The refusal is checked by its console text and by the unchanged NVM, not by the result code.
  eval(interp_, {"_crc", "-fix", "NVM_CFG1"});
  EXPECT_NE(console().find("-fix is not supported on this adapter"), std::string::npos);
  EXPECT_EQ(nvm, before);
  EXPECT_TRUE(fn_.mcp->placed.empty());
}

TEST_P(ToolRoadW8, DirectoryListsTheActiveCopy) {
  EXPECT_EQ(eval(interp_, {"dir"}), 0u);
  const std::string text = console();
  EXPECT_NE(text.find("   NVM_CFG1   0x"), std::string::npos) << text;
  EXPECT_NE(text.find("* Running Image\n"), std::string::npos) << text;
}

// Both chips run the same tests; SetUp gives them different MAC tags, 0xD4 for rook and 0xD5 for
// finchp.
INSTANTIATE_TEST_SUITE_P(Chips, ToolRoadW8,
                         ::testing::Values(sim::w8::Chip::rook, sim::w8::Chip::finchp));

}  // namespace
