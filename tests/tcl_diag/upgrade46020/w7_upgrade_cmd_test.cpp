// "_upgrade" on a W7 10G line NVM: the command line, packages of records
// and bare images, the iSCSI and revision selections, the refusals that
// end with code 70, an MFW package with its SWIM groups, room check,
// power-on register and VPD refresh, and a fault plan over a package.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/adapter.h"
#include "engine/engine_callback.h"
#include "oem/engine/engine_facade.h"
#include "tests/support/test_engine_targets.h"
#include "formats/nvm46020_image_table.h"
#include "tcl_diag/diag/upgrade46020/package_checks.h"
#include "tcl_diag/diag/upgrade46020/w7_upgrade_cmd.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/package_builder.h"
#include "tests/support/tcl_words.h"
#include "tests/support/upgrade_file_builder.h"
#include "tests/support/vpd_builder.h"
#include "tcl_diag/diag/upgrade46020/option_presets.h"
#include "tcl_diag/diag/nvm46020/vpd_tcl_cmds.h"
#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;
using testsupport::upgrade_file;
using testsupport::upgrade_record;
using testsupport::upgrade_tag_of_row;
using testsupport::UpgradeRecord;

constexpr uint32_t kSize = 64 * 1024;
constexpr uint32_t kNcsi = 0x20000000, kL2t = 0x70000000, kKcf = 0x90800003;
constexpr uint32_t kIscsiBoot = 0xD0000000, kIscsiPrg = 0xB0000000, kUba = 0x10000000;
constexpr uint32_t kW7Wc = 0xB0000001, kW7Pcie = 0xC0000001, kW7WcV2 = 0xF0000003,
                   kW7PcieV2 = 0x00800003;
constexpr uint32_t kVpdImage = 0xA0000001, kNcsiLib = 0x60000000, kFebCfg = 0x10000001,
                   kFebCprg = 0x40000001;
constexpr uint32_t kMfw1 = 0x20000003, kMfw2 = 0x30000003, kSwim1 = 0xE0000001,
                   kSwim1B = 0x10800003, kCfgShared = 0xE0000003, kMdump = 0xD0800003;

constexpr auto tag = upgrade46020::record_tag;
constexpr uint32_t kTagIbV4 = tag(0x00, 0x00, 0x69, 0x62);
constexpr uint32_t kTagIbV6 = tag(0x00, 0x69, 0x62, 0x36);
constexpr uint32_t kTagIbDual = tag(0x69, 0x62, 0x34, 0x6E);
constexpr uint32_t kTagIbPrg = tag(0x69, 0x62, 0x70, 0x65);

NvmBytes image_of(const NvmBytes& nvm, uint32_t type) { return testsupport::upgraded_image(nvm, type); }

// Whether the NVM holds payload as the image of type.
bool holds(const NvmBytes& nvm, uint32_t type, const NvmBytes& payload) {
  return image_of(nvm, type) == payload;
}

NvmBytes w7_nvm(uint32_t size = kSize) {
  testsupport::Nvm46020Builder b(NvmGen::W7, size);
  b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
  b.add_dir_image(kNcsi, 0x02000000, nvm_payload(512, "NCSI 1.2.3", 0, 4));
  b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(256, "", 0, 5));
  b.add_ext_image(kKcf, 0x01000000, nvm_payload(128, "", 0, 6));
  return b.build();
}


class W7Upgrade : public testsupport::Nvm46020Board {
 protected:
  void SetUp() override {
    Nvm46020Board::SetUp();
    use_nvm(w7_nvm(), NvmGen::W7);
  }
  void install(const NvmBytes& image, NvmGen gen = NvmGen::W7) {
    use_nvm(image, gen);
    board_registers(false);
  }
  // "_upgrade" with words, through the facade; result and console emptied.
  int run(std::vector<std::string> words) {
    words.insert(words.begin(), "_upgrade");
    Tcl_ResetResult(interp_);
    capture.clear();
    g_uUpgRetCode = 0;
    testsupport::TclWords w(words);
    return gFwUpgVm2.tcl_al_nvm_upgrade_cmd(rec_, w.objc(), w.objv());
  }
  std::string file(const std::string& name, const NvmBytes& bytes) {
    return capture.write(name, std::string(bytes.begin(), bytes.end()));
  }
  std::string result() const { return interp_.result(); }

  testsupport::EngineCapture capture;
};

TEST_F(W7Upgrade, UsageLineListsEveryOptionOfTheImageTable) {
  EXPECT_EQ(w7upgrade::usage_text(),
            "[-F] -bc|-l2|-mfw|-bc1|-bc2|-uba[-d -p [-n <pfn_val>]|-ncsi|-l2t|-l2c|-l2x|-l2u|"
            "-ipmi|-m_pn|-ib|-ibpe|-feb[-c|-p|-cp]|-nicp|-vpd|-niv|-nivprofiles|-bootsh|"
            "-cfg_extended_shared|-kcf|-hw_set|-usrblk|-ipers|-bdn|-mdump|-vlant|-ib_ipv6|"
            "-ib_ipv4n6 filename");
}

TEST_F(W7Upgrade, MisplacedOrUnknownWordsGiveTheUsageError) {
  const std::string f = file("kcf.bin", nvm_payload(64));
  const std::vector<std::vector<std::string>> lines = {
      {f},                          // no type option
      {"-F", f},                    // -F alone with a file
      {"-kcf", "-F", f},            // -F after the type option
      {"-bogus", f},                // not an option of the table
      {"-uba", "-n", "x", f},       // -n takes an integer
      {"-kcf"},                     // no file name
      {"-kcf", f, "extra"},         // a further word that is no option
      {"-kcf", f, "-kcf"},          // a second pass without a file
  };
  const NvmBytes before = nvm();
  for (const auto& line : lines) {
    SCOPED_TRACE(line.front());
    EXPECT_EQ(run(line), 1);
    EXPECT_EQ(g_uUpgRetCode, 2u);
    EXPECT_NE(result().find("wrong # args: should be \"_upgrade [-F] -bc|-l2|-mfw|"),
              std::string::npos)
        << result();
  }
  EXPECT_TRUE(nvm() == before);
}

TEST_F(W7Upgrade, MissingFileIsThirteen) {
  EXPECT_EQ(run({"-kcf", capture.path("absent.bin")}), 1);
  EXPECT_EQ(g_uUpgRetCode, 13u);
  EXPECT_EQ(result(), "File does not exist.");
}

// Refusals found before or while walking the records: nothing of the bad
// record is written and the command ends with code 70.
struct Refusal {
  const char* name;
  std::vector<std::string> options;
  std::vector<UpgradeRecord> records;
  const char* text;
};

class Refused : public W7Upgrade, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, WritesNothingAndEndsWithSeventy) {
  const Refusal& c = GetParam();
  const NvmBytes before = nvm();
  std::vector<std::string> words = c.options;
  words.push_back(file("pkg.bin", upgrade_file(c.records)));
  EXPECT_EQ(run(words), 1);
  EXPECT_EQ(g_uUpgRetCode, 70u);
  EXPECT_NE(result().find(c.text), std::string::npos) << result();
  EXPECT_TRUE(nvm() == before);
}

UpgradeRecord with_format(UpgradeRecord r, uint32_t format) {
  r.format = format;
  return r;
}
UpgradeRecord with_length(UpgradeRecord r, int64_t length) {
  r.length = length;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        Refusal{"FormatThree", {"-F", "-bc"},
                {with_format(upgrade_record(upgrade_tag_of_row("KCF"), nvm_payload(64)), 3)},
                "Improper file format, incorrect format version."},
        Refusal{"EmptyFile", {"-F", "-bc"}, {}, ""},
        Refusal{"UnknownTag", {"-F", "-bc"},
                {upgrade_record(tag(1, 2, 3, 4), nvm_payload(64))},
                "Improper file format, unknown file type."},
        // The stated length runs past the file: the record is refused, not read.
        Refusal{"RecordLongerThanTheFile", {"-F", "-bc"},
                {with_length(upgrade_record(upgrade_tag_of_row("KCF"), nvm_payload(64)), 65)},
                "Improper file format, record runs past the end of the file."},
        Refusal{"LengthThatWrapsThePosition", {"-F", "-bc"},
                {with_length(upgrade_record(upgrade_tag_of_row("KCF"), nvm_payload(64)),
                             0xFFFFFFF0)},
                "record runs past the end of the file."},
        Refusal{"FcoeVariantWithoutFeb", {"-F", "-bc"},
                {upgrade_record(tag(0x66, 0x62, 0x70, 0x6C), nvm_payload(64))},
                "unknown file type."}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return i.param.name; });

TEST_F(W7Upgrade, MfwPackageMustStartWithMfw1) {
  const NvmBytes before = nvm();
  const NvmBytes package =
      upgrade_file({upgrade_record(upgrade_tag_of_row("SWIM1"), nvm_payload(64)),
                    upgrade_record(upgrade_tag_of_row("MFW1"), nvm_payload(64))});
  for (const char* option : {"-mfw", "-mfw1"}) {
    EXPECT_EQ(run({"-F", option, file("swim_first.bin", package)}), 1);
    EXPECT_EQ(g_uUpgRetCode, 120u);
    EXPECT_EQ(result(), "MFW package must start with MFW1 image");
  }
  // A bare image is no package either.
  EXPECT_EQ(run({"-mfw", file("bare.bin", nvm_payload(256))}), 1);
  EXPECT_EQ(g_uUpgRetCode, 120u);
  EXPECT_TRUE(nvm() == before);
}

TEST_F(W7Upgrade, BareImagesOfPackageOnlyOptionsAreRefused) {
  const NvmBytes before = nvm();
  EXPECT_EQ(run({"-bc", file("bare.bin", nvm_payload(256))}), 1);
  EXPECT_NE(result().find("Improper file format, Not intended for -bc option."), std::string::npos)
      << result();
  EXPECT_EQ(g_uUpgRetCode, 70u);
  // No row has the option "-l2": the warning, then the usage error.
  EXPECT_EQ(run({"-l2", file("bare.bin", nvm_payload(256))}), 1);
  EXPECT_EQ(g_uUpgRetCode, 2u);
  EXPECT_TRUE(nvm() == before);
}

TEST_F(W7Upgrade, BareImageOfTheFirstChipsNeedsTheHeader) {
  set_toe("DID", std::to_string(0x46A1));
  EXPECT_EQ(run({"-kcf", file("bare.bin", nvm_payload(256))}), 1);
  EXPECT_NE(result().find("Not intended for 4630, 4632 or 4634."), std::string::npos) << result();
  EXPECT_EQ(g_uUpgRetCode, 70u);
}

// W5 and W6 chips take the upload road of the fourth generation, W7 chips
// their own: the usage lines tell the roads apart.
TEST_F(W7Upgrade, OnlyW7ChipsTakeThisPath) {
  struct Case {
    NvmGen gen;
    const char* usage;
  };
  for (const Case& c : {Case{NvmGen::W7, "[-F] -bc|-l2|-mfw|"},
                        Case{NvmGen::W6, "[-F] -<image_type> <filename>"},
                        Case{NvmGen::W5, "[-F] -<image_type> <filename>"}}) {
    install(w7_nvm(), c.gen);
    EXPECT_EQ(run({"-kcf"}) != 0, true);
    EXPECT_NE(result().find(c.usage), std::string::npos) << result();
  }
}

TEST_F(W7Upgrade, PackageForBcWritesEveryRecord) {
  const NvmBytes ncsi = nvm_payload(640, "NCSI 1.2.4", 0, 21);
  const NvmBytes l2t = nvm_payload(256, "", 0, 22);
  const NvmBytes kcf = nvm_payload(192, "", 0, 23);
  const NvmBytes package =
      upgrade_file({upgrade_record(upgrade_tag_of_row("NCSI_CMN"), ncsi),
                    upgrade_record(upgrade_tag_of_row("L2T"), l2t),
                    upgrade_record(upgrade_tag_of_row("KCF"), kcf)});
  EXPECT_EQ(run({"-F", "-bc", file("pkg.bin", package)}), 0) << result();
  EXPECT_EQ(result(), "info burned into nvm successfully.\n");
  EXPECT_TRUE(holds(nvm(), kNcsi, ncsi));
  EXPECT_TRUE(holds(nvm(), kL2t, l2t));
  EXPECT_TRUE(holds(nvm(), kKcf, kcf));
  EXPECT_EQ(faults(), std::vector<std::string>{});
  EXPECT_EQ(api_.registers[0xA470], 1u);
}

TEST_F(W7Upgrade, BytesAfterTheRecordsThatAreNoRecordFailTheRun) {
  const NvmBytes kcf = nvm_payload(192, "", 0, 23);
  NvmBytes package = upgrade_file({upgrade_record(upgrade_tag_of_row("KCF"), kcf)});
  package.insert(package.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(run({"-F", "-bc", file("pkg.bin", package)}), 1);
  EXPECT_EQ(g_uUpgRetCode, 70u);
  EXPECT_NE(result().find("missing magic value."), std::string::npos) << result();
  // The record before stays written; the power-on register is not set.
  EXPECT_TRUE(holds(nvm(), kKcf, kcf));
  EXPECT_EQ(api_.registers.count(0xA470), 0u);
}

// A package with every iSCSI boot-image flavour and a programming block:
// the option picks one boot image; without one only the block is written.
struct IscsiCase {
  const char* option;
  int boot;  // index of the boot image written, -1 none
};

class IscsiSelection : public W7Upgrade, public ::testing::WithParamInterface<IscsiCase> {};

TEST_P(IscsiSelection, OptionPicksOneBootImage) {
  const IscsiCase& c = GetParam();
  const std::vector<NvmBytes> boot = {nvm_payload(256, "", 0, 31), nvm_payload(256, "", 0, 32),
                                      nvm_payload(256, "", 0, 33)};
  const NvmBytes prg = nvm_payload(128, "", 0, 34);
  const NvmBytes package = upgrade_file({upgrade_record(kTagIbV4, boot[0]),
                                         upgrade_record(kTagIbV6, boot[1]),
                                         upgrade_record(kTagIbDual, boot[2]),
                                         upgrade_record(kTagIbPrg, prg)});
  const std::string option = c.option;
  std::vector<std::string> words = {"-F", option};
  if (option != "-ibpe") words.push_back("-ibpe");
  words.push_back(file("iscsi.bin", package));
  EXPECT_EQ(run(words), 0) << result();
  if (c.boot < 0)
    EXPECT_FALSE(testsupport::nvm_locate(nvm(), kIscsiBoot).found());
  else
    EXPECT_TRUE(holds(nvm(), kIscsiBoot, boot[size_t(c.boot)]));
  EXPECT_TRUE(holds(nvm(), kIscsiPrg, prg));
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, IscsiSelection,
                         ::testing::Values(IscsiCase{"-ib", 0}, IscsiCase{"-ib_ipv6", 1},
                                           IscsiCase{"-ib_ipv4n6", 2}, IscsiCase{"-ibpe", -1}),
                         [](const ::testing::TestParamInfo<IscsiCase>& i) {
                           std::string n = i.param.option + 1;
                           std::replace(n.begin(), n.end(), '_', 'x');
                           return n;
                         });

TEST_F(W7Upgrade, WithoutAnIscsiOptionOnlyTheProgrammingBlockIsWritten) {
  const NvmBytes prg = nvm_payload(128, "", 0, 34);
  const NvmBytes package = upgrade_file({upgrade_record(kTagIbV4, nvm_payload(256, "", 0, 31)),
                                         upgrade_record(kTagIbPrg, prg)});
  EXPECT_EQ(run({"-F", "-bc", file("iscsi.bin", package)}), 0) << result();
  EXPECT_FALSE(testsupport::nvm_locate(nvm(), kIscsiBoot).found());
  EXPECT_TRUE(holds(nvm(), kIscsiPrg, prg));
}

// Revision B chips take the V2 forms of the W7_WC and W7_PCIE images.
TEST_F(W7Upgrade, RevisionSelectsTheWcAndPcieForms) {
  const NvmBytes wc = nvm_payload(128, "", 0, 41), pcie = nvm_payload(128, "", 0, 42);
  const NvmBytes wc2 = nvm_payload(128, "", 0, 43), pcie2 = nvm_payload(128, "", 0, 44);
  const NvmBytes package = upgrade_file({upgrade_record(upgrade_tag_of_row("W7_WC"), wc),
                                         upgrade_record(upgrade_tag_of_row("W7_PCIE"), pcie),
                                         upgrade_record(upgrade_tag_of_row("W7_WC_V2"), wc2),
                                         upgrade_record(upgrade_tag_of_row("W7_PCIE_V2"), pcie2)});
  for (const char* rev : {"B0", "A1"}) {
    SCOPED_TRACE(rev);
    install(w7_nvm());
    set_toe("CHIP_REV", rev);
    EXPECT_EQ(run({"-F", "-bc", file("wc.bin", package)}), 0) << result();
    const bool b = rev[0] == 'B';
    EXPECT_EQ(testsupport::nvm_locate(nvm(), kW7Wc).found(), !b);
    EXPECT_EQ(testsupport::nvm_locate(nvm(), kW7Pcie).found(), !b);
    EXPECT_EQ(holds(nvm(), kW7WcV2, wc2), b);
    EXPECT_EQ(holds(nvm(), kW7PcieV2, pcie2), b);
    if (!b) {
      EXPECT_TRUE(holds(nvm(), kW7Wc, wc) && holds(nvm(), kW7Pcie, pcie));
    }
  }
}

TEST_F(W7Upgrade, UbaOptionsSetPxeAndStoreThePfn) {
  std::vector<testsupport::RomImage> images(1);
  images[0].last = true;
  NvmBytes rom = testsupport::rom_chain(images);
  rom[2] = 1;
  rom[0x1C + 4] = 0x5B;  // a boot agent of another chip of the line
  rom[0x1C + 5] = 0x1F;
  rom[0x1C + 6] = 0xA4;
  rom[0x1C + 7] = 0x46;
  rom[8] = 0x40;  // the boot agent's header at 0x40
  rom[9] = 0x00;
  const std::string path = file("uba.bin", rom);
  ASSERT_EQ(run({"-F", "-uba", "-d", "-p", "-n", "3", path}), 0) << result() << capture.console();
  NvmBytes now = image_of(nvm(), kUba);
  ASSERT_EQ(now.size(), rom.size());
  EXPECT_EQ(now[0x40], rom[0x40] | 0x04);
  EXPECT_EQ(now[0x40 + 32] | now[0x40 + 33] << 8, 3);
  // Without the options the header stays as the file has it.
  ASSERT_EQ(run({"-F", "-uba", path}), 0) << result();
  now = image_of(nvm(), kUba);
  EXPECT_EQ(now[0x40], rom[0x40]);
  EXPECT_EQ(now[0x40 + 32], rom[0x40 + 32]);
  // The NVM copy carries the port's ids either way.
  EXPECT_EQ(now[0x1C + 6] | now[0x1C + 7] << 8, 0x46B0);
}

TEST_F(W7Upgrade, BootAgentOfAnotherGenerationIsRefused) {
  std::vector<testsupport::RomImage> images(1);
  images[0].last = true;
  NvmBytes rom = testsupport::rom_chain(images);
  rom[8] = 0x40;
  rom[0x40] = 0x10;  // generation list: W6 only
  rom[0x41] = 0x01;
  const NvmBytes before = nvm();
  EXPECT_EQ(run({"-F", "-uba", file("uba.bin", rom)}), 1);
  EXPECT_EQ(g_uUpgRetCode, 35u);
  EXPECT_NE(result().find("Improper file format, Not intended for -uba option."),
            std::string::npos)
      << result();
  EXPECT_TRUE(nvm() == before);
}

TEST_F(W7Upgrade, NcsiPackagePassesOverTheOtherLinesLibrary) {
  const NvmBytes common = nvm_payload(256, "NCSI 1.2.4", 0, 61);
  const NvmBytes lib = nvm_payload(128, "", 0, 62);
  const NvmBytes package = upgrade_file(
      {upgrade_record(upgrade_tag_of_row("NCSI_CMN"), common),
       upgrade_record(upgrade_tag_of_row("NCSI_ELIB"), lib),
       upgrade_record(tag(0x6E, 0x63, 0x6C, 0x78), nvm_payload(128, "", 0, 63))});
  EXPECT_EQ(run({"-F", "-ncsi", file("ncsi.bin", package)}), 0) << result();
  EXPECT_TRUE(holds(nvm(), kNcsi, common));
  EXPECT_TRUE(holds(nvm(), kNcsiLib, lib));
  EXPECT_EQ(faults(), std::vector<std::string>{});
  // Without the common image the package is refused before anything is written.
  const NvmBytes before = nvm();
  EXPECT_EQ(run({"-F", "-ncsi",
                 file("lib.bin", upgrade_file({upgrade_record(upgrade_tag_of_row("NCSI_ELIB"),
                                                              lib)}))}),
            1);
  EXPECT_EQ(g_uUpgRetCode, 35u);
  EXPECT_NE(result().find("NCSI common is missing."), std::string::npos) << result();
  EXPECT_TRUE(nvm() == before);
}

// FCoE boot blocks: an NVM that has a boot configuration keeps it unless
// "-c"; the programming block needs "-p"; its variants have no row.
struct FcoeCase {
  const char* name;
  std::vector<std::string> options;
  bool cfg_written, prg_written;
};

class FcoeBlocks : public W7Upgrade, public ::testing::WithParamInterface<FcoeCase> {};

TEST_P(FcoeBlocks, OptionsDecideWhatIsWritten) {
  const FcoeCase& c = GetParam();
  testsupport::Nvm46020Builder b(NvmGen::W7, kSize);
  b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
  b.add_ext_image(kFebCfg, 0x01000000, nvm_payload(128, "", 0, 70));
  install(b.build());
  const NvmBytes old_cfg = image_of(nvm(), kFebCfg);
  const NvmBytes cfg = nvm_payload(128, "", 0, 71), prg = nvm_payload(64, "", 0, 72);
  const NvmBytes package =
      upgrade_file({upgrade_record(upgrade_tag_of_row("FEB_CFG"), cfg),
                    upgrade_record(upgrade_tag_of_row("FEB_CPRG"), prg),
                    upgrade_record(tag(0x66, 0x62, 0x70, 0x6C), nvm_payload(64, "", 0, 73))});
  std::vector<std::string> words = c.options;
  words.push_back(file("fcoe.bin", package));
  EXPECT_EQ(run(words), 0) << result();
  EXPECT_EQ(image_of(nvm(), kFebCfg), c.cfg_written ? cfg : old_cfg);
  EXPECT_EQ(holds(nvm(), kFebCprg, prg), c.prg_written);
  EXPECT_NE(capture.console().find("skipping FCOE CPRG/CPRG_LGCY block image"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FcoeBlocks,
    ::testing::Values(FcoeCase{"NoOption", {"-F", "-feb"}, false, false},
                      FcoeCase{"Config", {"-F", "-feb", "-c"}, true, false},
                      FcoeCase{"Program", {"-F", "-feb", "-p"}, false, true},
                      FcoeCase{"Both", {"-F", "-feb", "-cp"}, true, true}),
    [](const ::testing::TestParamInfo<FcoeCase>& i) { return i.param.name; });

TEST_F(W7Upgrade, PorRegisterWriteFailureIsFortyThree) {
  api_->WriteNicMem = [this](uint32_t, uint32_t, uint32_t reg, uint32_t v, const char*) {
    if (reg == 0xA470) return uint32_t(OVMAPI_E_WRITE_FAILED);
    api_.registers[reg] = v;
    return 0u;
  };
  const NvmBytes kcf = nvm_payload(192, "", 0, 23);
  EXPECT_EQ(run({"-F", "-bc", file("pkg.bin", upgrade_file({upgrade_record(
                                                   upgrade_tag_of_row("KCF"), kcf)}))}),
            1);
  EXPECT_EQ(g_uUpgRetCode, 43u);
  EXPECT_EQ(result(), "Failed to set MISC_REG_GENERIC_POR_0 register. \n");
  EXPECT_TRUE(holds(nvm(), kKcf, kcf));
}

// Every NVM write of a package run failing in turn: the failure is reported
// with code 70 and the writes after it never happen. This command does not
// restore (the flash road restores from its dump): the NVM holds each image
// old or new, with a sound directory.
TEST_F(W7Upgrade, FaultPlanLeavesEachImageOldOrNew) {
  const NvmBytes ncsi = nvm_payload(640, "NCSI 1.2.4", 0, 21);
  const NvmBytes kcf = nvm_payload(192, "", 0, 23);
  const NvmBytes package = upgrade_file({upgrade_record(upgrade_tag_of_row("NCSI_CMN"), ncsi),
                                         upgrade_record(upgrade_tag_of_row("KCF"), kcf)});
  const std::string path = file("pkg.bin", package);
  const NvmBytes before = w7_nvm();
  const NvmBytes old_ncsi = image_of(before, kNcsi), old_kcf = image_of(before, kKcf);
  const uint32_t total = fault_plan(
      before, NvmGen::W7, [this] { board_registers(false); },
      [&] {
        const int rc = run({"-F", "-bc", path});
        if (rc != 0) {
          EXPECT_EQ(g_uUpgRetCode, 70u);
        }
        return rc;
      },
      [&](uint32_t) {
        EXPECT_EQ(faults(), std::vector<std::string>{});
        const NvmBytes n = image_of(nvm(), kNcsi), k = image_of(nvm(), kKcf);
        EXPECT_TRUE(n == old_ncsi || n == ncsi);
        EXPECT_TRUE(k == old_kcf || k == kcf);
      });
  EXPECT_GE(total, 4u);
}

// An MFW package on a W7 NVM whose running firmware (7.12.5) uses SWIM
// group A, with SWIM shadow support in the extended shared configuration.
class MfwPackage : public W7Upgrade {
 protected:
  static NvmBytes nvm_with_mfw(uint32_t size = kSize, const char* v3 = "7.12.5") {
    testsupport::Nvm46020Builder b(NvmGen::W7, size);
    b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
    b.add_dir_image(kNcsi, 0x02000000, nvm_payload(512, "NCSI 1.2.3", 0, 4));
    b.add_dir_image(kMdump, 0x01000000, nvm_payload(64, "", 0, 9));
    b.add_ext_image(kMfw1, 0x02000000, nvm_payload(512, "MFW1 7.12.5", 0, 5));
    b.add_ext_image(kMfw2, 0x02000000, nvm_payload(512, "MFW2 7.12.5", 0, 6));
    b.add_ext_image(kSwim1, 0x02000000, nvm_payload(256, "SWIM1 7.12.5", 0, 7));
    NvmBytes shared = nvm_payload(96, "", 0, 11);
    testsupport::nvm_put_be32(shared, 16, 0x100);  // SWIM shadow supported
    b.add_ext_image(kCfgShared, 0x02000000, shared);
    b.add_ext_image(kVpdImage, 0x01000000,
                    testsupport::nvm_swap_words(testsupport::vpd_image(
                        "W7 board", {{"PN", "P1"}, {"V3", v3}}, 124)));
    return b.build();
  }
  static NvmBytes versioned(uint32_t n, const std::string& text, uint8_t seed) {
    return testsupport::upgrade_versioned_image(n, text, seed);
  }
  void SetUp() override {
    W7Upgrade::SetUp();
    install(nvm_with_mfw());
    set_toe("SVID", std::to_string(kServerMakerSubVendorId));
    set_toe("IS_VPD_IMAGE", "1");
  }
  std::string vpd(const char* field) {
    testsupport::TclWords w({"read", field});
    in_engine([&] { return tcl_al_vpd_read_cmd(interp_, w.objc(), w.objv()); });
    return result();
  }
  const NvmBytes mfw1 = versioned(1024, "MFW1 7.13.2", 51);
  const NvmBytes swim1 = versioned(512, "SWIM1 7.13.2", 52);
  const NvmBytes package = upgrade_file({upgrade_record(upgrade_tag_of_row("MFW1"), mfw1),
                                         upgrade_record(upgrade_tag_of_row("SWIM1"), swim1)});
};

TEST_F(MfwPackage, NewSwimsGoToGroupBBesideTheRunningGroupA) {
  const NvmBytes old_swim = image_of(nvm(), kSwim1);
  ASSERT_EQ(run({"-mfw", file("mfw.bin", package)}), 0) << result() << capture.console();
  EXPECT_EQ(result(), "info burned into nvm successfully.\n");
  EXPECT_TRUE(holds(nvm(), kMfw1, mfw1));
  // The running firmware keeps its SWIM image; the new one is its twin.
  EXPECT_EQ(image_of(nvm(), kSwim1), old_swim);
  EXPECT_TRUE(holds(nvm(), kSwim1B, swim1));
  // MDUMP belongs in the extended directory: its primary entry went.
  EXPECT_NE(capture.console().find("Deleting MDUMP from Primary directory"), std::string::npos);
  EXPECT_FALSE(testsupport::nvm_locate(nvm(), kMdump).found());
  EXPECT_EQ(faults(), std::vector<std::string>{});
  EXPECT_EQ(api_.registers[0xA470], 1u);
}

TEST_F(MfwPackage, VpdV3TakesTheNewMfwVersionAndTheResultStays) {
  ASSERT_EQ(run({"-mfw", file("mfw.bin", package)}), 0) << result();
  EXPECT_EQ(result(), "info burned into nvm successfully.\n");
  char text[64] = {};
  ASSERT_EQ(in_engine([&] { return common_nvm_read_mfw_version(text, sizeof text); }), 0);
  EXPECT_NE(std::string(text), "7.12.5");
  EXPECT_NE(capture.messages().find(std::string("Programming VPD V3 field (") + text + ")"),
            std::string::npos)
      << capture.messages();
  EXPECT_EQ(vpd("V3"), text);
}

TEST_F(MfwPackage, OtherBoardsKeepTheirVpd) {
  set_toe("SVID", "0x1f70");
  ASSERT_EQ(run({"-mfw", file("mfw.bin", package)}), 0) << result();
  EXPECT_EQ(vpd("V3"), "7.12.5");
}

struct PresetRow {
  uint64_t flag;
  uint32_t option_id;
  uint64_t value;
  bool operator==(const PresetRow& o) const {
    return flag == o.flag && option_id == o.option_id && value == o.value;
  }
};
std::vector<PresetRow> g_presets;
int record_preset(NVM_INTERFACE, FWUPG_CFG_DATA* row, uint32_t) {
  g_presets.push_back({row->flag, row->option_id, row->value});
  return 0;
}

// A board of the preset lists (0x1F41 is on the lists of the first four
// presets): its option rows are written after the MFW package, in order.
TEST_F(MfwPackage, BoardPresetsFollowTheMfwWrite) {
  set_toe("SSID", std::to_string(0x1F41));
  ScopedEngineTarget<decltype(TestCfgWriters::set_nvm_cfg_46020)> fake(
      test_cfg_writers().set_nvm_cfg_46020, record_preset);
  g_presets.clear();
  in_engine([&] { return set_cfg_option_dci(interp_, 1); });
  ASSERT_FALSE(g_presets.empty()) << "the dci preset writes its option row";
  g_presets.clear();
  ASSERT_EQ(run({"-mfw", file("mfw.bin", package)}), 0) << result();
  const std::vector<PresetRow> want = {
      {0x80000, 0, 0}, {0x800000, 0, 0}, {0x4000, 248, 1}, {0x4000, 239, 1}};
  EXPECT_TRUE(g_presets == want) << g_presets.size();
  // Other image kinds leave the options alone.
  g_presets.clear();
  ASSERT_EQ(run({"-F", "-kcf", file("kcf.bin", upgrade_file({upgrade_record(
                                                    upgrade_tag_of_row("KCF"),
                                                    nvm_payload(64, "", 0, 3))}))}),
            0);
  EXPECT_TRUE(g_presets.empty());
}

TEST_F(MfwPackage, NoRoomForMfwAndSwimsIsTwentySeven) {
  install(nvm_with_mfw(12 * 1024));
  const NvmBytes big = upgrade_file({upgrade_record(upgrade_tag_of_row("MFW1"),
                                                    versioned(6000, "MFW1 7.13.2", 51)),
                                     upgrade_record(upgrade_tag_of_row("SWIM1"),
                                                    versioned(4000, "SWIM1 7.13.2", 52))});
  EXPECT_EQ(run({"-mfw", file("big.bin", big)}), 1);
  EXPECT_EQ(g_uUpgRetCode, 27u);
  EXPECT_EQ(result(),
            "ERROR: There is not enough room in NVM for MFW and SWIM images\n"
            "Upgrade aborted for image MFW");
  EXPECT_TRUE(testsupport::nvm_image_bytes(nvm(), kMfw1) ==
              testsupport::nvm_image_bytes(nvm_with_mfw(12 * 1024), kMfw1));
}

}  // namespace
