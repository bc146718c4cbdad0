// "_dump" on 10G line and fourth-generation NVMs: whole NVM, ranges and
// images into new private files, the fill words, the bundle byte, and the
// iSCSI and FCoE boot-configuration text files with their CHAP mask.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tcl_diag/diag/commands/dump_cmd.h"
#include "engine/common_nvm.h"
#include "tests/support/boot_cfg_builder.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm_tool_fixture.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;
using w8test::put_word;

// Runs the _dump command on simulated NVMs and compares the files it creates with the NVM
// contents. The older layout is tested first: whole dumps, ranges, fill words, the VPD text and
// the paced read beneath them. The W8 fixture then lays out a patterned NVM with
// boot-configuration, META and trace images, and checks byte order, image choice, usage errors and
// the two configuration texts. Output goes to paths in the capture folder, and refusals are
// checked by status, message and untouched files. The last test calls the field printers directly.
constexpr uint32_t kVpd = 0xA0000001;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Uses lstat, so a link would be judged by itself and not by its target. A missing file gives 0,
// which cannot equal the 0600 that the tests expect.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class Dump46020 : public testsupport::NvmTool46020 {
 protected:
  int dump(const std::vector<std::string>& args) {
    std::vector<std::string> words{"_dump"};
    words.insert(words.end(), args.begin(), args.end());
    return run(&IFwUpgVm2::tcl_al_nvm_dump_cmd, words);
  }
  // The VPD image as an upgrade stores it: the file's words in NVM order.
  void standard(uint32_t size = 64 * 1024) {
    testsupport::Nvm46020Builder b(NvmGen::W7, size);
    b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
    // 124 bytes of VPD become a 128-byte image once stored, and the text dump names 124 as the
    // region's length.
    const testsupport::VpdBytes vpd =
        testsupport::vpd_image("Board", {{"PN", "P123"}, {"SN", "S456"}}, 124);
    b.add_ext_image(kVpd, 0x01000000, testsupport::nvm_swap_words(vpd));
    use_nvm(b.build(), NvmGen::W7);
  }
  std::vector<uint8_t> file(const std::string& name) const { return bytes_of(capture.read(name)); }
};

// Without an offset and length the dump covers the whole NVM. The new file may be read and written
// by its owner alone.
TEST_F(Dump46020, AFileNameAloneDumpsTheWholeNvmByteForByte) {
  standard();
  const std::string path = capture.path("all.bin");
  EXPECT_EQ(dump({path}), 0);
  EXPECT_EQ(file("all.bin"), nvm());
  EXPECT_EQ(mode_of(path), 0600u);
}

// Offset 5 drops to 4 and length 10 to 8, so bytes 4 to 11 are written.
TEST_F(Dump46020, ARangeIsRoundedDownToWords) {
  standard();
  EXPECT_EQ(dump({"5", "10", capture.path("r.bin")}), 0);
  EXPECT_EQ(file("r.bin"), std::vector<uint8_t>(nvm().begin() + 4, nvm().begin() + 12));
  // -l keeps the words as the read returns them.
  EXPECT_EQ(dump({"-l", "0", "8", capture.path("l.bin")}), 0);
  const std::vector<uint8_t> l = file("l.bin");
  ASSERT_EQ(l.size(), 8u);
  // Within a word the -l file runs backwards compared with the NVM: its first byte is the fourth
  // one stored, and its fourth is the first.
  EXPECT_EQ(l[0], nvm()[3]);
  EXPECT_EQ(l[3], nvm()[0]);
}

// Existence alone decides, and a symbolic link counts as existing. The link's target is empty, so
// a dump that followed the link would show up as content there.
TEST_F(Dump46020, AnExistingFileOrALinkIsNeverWritten) {
  standard();
  const std::string old = capture.write("old.bin", "keep");
  EXPECT_EQ(dump({old}), 1);
  EXPECT_EQ(result(), "Can't write to file, already exists?");
  EXPECT_EQ(capture.read("old.bin"), "keep");
  const std::string target = capture.write("target.bin", "");
  const std::string link = capture.path("link.bin");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(dump({link}), 1);
  EXPECT_EQ(capture.read("target.bin"), "");
}

// One dump with -a: the NVM size, the length asked for, and the pieces expected in the file,
// alternating between data and fill and starting with data. The data pieces add up to the length,
// as in 256 + 256 + 88 = 600.
struct FillCase {
  uint32_t nvm_size;
  uint32_t length;
  std::vector<uint32_t> pieces;  // data bytes, fill bytes, data bytes, ...
};

class Dump46020Fill : public Dump46020, public ::testing::WithParamInterface<FillCase> {};

TEST_P(Dump46020Fill, FillWordsFollowEachWholeBlock) {
  standard(GetParam().nvm_size);
  ASSERT_EQ(dump({"-a", "0", std::to_string(GetParam().length), capture.path("a.bin")}), 0);
  const std::vector<uint8_t> out = file("a.bin");
  // Two positions are kept because the file is longer than the data: "at" moves over all pieces,
  // "from" over NVM data alone.
  size_t at = 0, from = 0;
  bool data = true;
  for (uint32_t n : GetParam().pieces) {
    // Stops the test before the iterators below could run past a file that came out too short.
    ASSERT_LE(at + n, out.size());
    if (data) {
      EXPECT_TRUE(std::equal(out.begin() + at, out.begin() + at + n, nvm().begin() + from));
      from += n;
    } else {
      for (uint32_t k = 0; k < n; k += 4)
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + at + k, out.begin() + at + k + 4),
                  (std::vector<uint8_t>{0x30, 0x46, 0x30, 0x46}));
    }
    at += n;
    data = !data;
  }
  // Nothing may follow the last piece, which also catches a fill after an incomplete block.
  EXPECT_EQ(at, out.size());
}

// The NVM size sets the block: 1 MiB gives 256 bytes of data with 8 of fill, 4 MiB gives 512 with
// 16. The rest of 88 bytes is not a whole block and gets no fill, while 1024 ends exactly on a
// block and does, so its file has 1056 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, Dump46020Fill,
                         ::testing::Values(FillCase{1u << 20, 600, {256, 8, 256, 8, 88}},
                                           FillCase{4u << 20, 1024, {512, 16, 512, 16}}));

// An image option with a file name alone looks the image up in the NVM. A missing image fails with
// status 1; VPD is written as text and not as raw bytes.
TEST_F(Dump46020, ImageOptionsTakeTheImagesPlace) {
  standard();
  EXPECT_EQ(dump({"-mdump", capture.path("m.txt")}), 1);
  EXPECT_EQ(result(), "Can't dump MDUMP image, does not exist.\n");
  EXPECT_EQ(dump({"-m_pn", capture.path("m.txt")}), 1);
  // The VPD image exists: its text file is written.
  EXPECT_EQ(dump({"-vpd", capture.path("vpd.txt")}), 0) << result();
  const std::string text = capture.read("vpd.txt");
  EXPECT_NE(text.find("[REGION=VPD-R, 124]\nProduct Name=Text,\"Board\"\nPN=Text,\"P123\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(mode_of(capture.path("vpd.txt")), 0600u);
}

TEST_F(Dump46020, AnImageOptionWithARangeOnlyChoosesTheWriter) {
  standard();
  uint32_t at = 0, length = 0;
  // The place of the image is asked from the engine, so the test does not depend on where the
  // builder put it. The range is then given outright, and -vpd merely selects the text form.
  in_engine([&] { return common_nvm_get_image_in_extended_dir_info("VPD", &at, &length, nullptr); });
  EXPECT_EQ(dump({"-vpd", std::to_string(at), "128", capture.path("r.txt")}), 0) << result();
  EXPECT_NE(capture.read("r.txt").find("PN=Text,\"P123\""), std::string::npos);
}

// The read works in pieces of 4096 bytes. 2 * 4096 + 100 bytes make two whole pieces, each
// followed by a wait of 2000, and a rest of 100 bytes with none. The last word starts at 2 * 4096
// + 96.
TEST_F(Dump46020, PacedReadWaitsAfterEachWholePiece) {
  standard(4 * 4096 + 1024);
  std::vector<uint32_t> words((2 * 4096 + 100) / 4);
  // Waits recorded while the NVM was set up would otherwise be counted with those of the read.
  capture.host().clear_pauses();
  EXPECT_EQ(in_engine([&] {
              return common_nvm_read_nvram_wrapper(0, words.data(), 2 * 4096 + 100, true);
            }),
            0);
  EXPECT_EQ(capture.host().pauses(), (std::vector<uint64_t>{2000, 2000}));
  EXPECT_EQ(words[0], testsupport::nvm_be32(nvm(), 0));
  EXPECT_EQ(words.back(), testsupport::nvm_be32(nvm(), 2 * 4096 + 96));
}

// A lone number before the file name is neither a range nor an image. An offset that is not a
// number gives the interpreter's own message, and no file content is left behind.
TEST_F(Dump46020, WordCountsOtherThanOneOrThreeAreRefused) {
  standard();
  EXPECT_EQ(dump({"0", capture.path("x.bin")}), 1);
  EXPECT_EQ(dump({}), 1);
  EXPECT_EQ(dump({"zero", "8", capture.path("x.bin")}), 1);
  EXPECT_EQ(result(), "expected integer but got \"zero\"");
  EXPECT_EQ(capture.read("x.bin"), "");
}

// Fourth generation.

constexpr uint32_t kIscsiAt = 0x8000, kFcoeAt = 0xE000;
constexpr uint32_t kIscsiSize = testsupport::kIscsiCfgSize, kFcoeSize = testsupport::kFcoeCfgSize;
using testsupport::fcoe_image;
using testsupport::iscsi_image;

class DumpW8 : public testsupport::NvmToolW8 {
 protected:
  // The base fixture has to be set up first, as the toe variables and the simulated NVM belong to
  // it. Bundle 1 is the running one unless a test changes it.
  void SetUp() override {
    NvmToolW8::SetUp();
    set_toe("NVM_SIZE", std::to_string(w8test::kNvmBytes));
    set_toe("RUNNING_MFW_VER", "0x08370700");
    set_toe("ACTIVE_BUNDLE", "1");
    // Neighbouring bytes differ by 5, so a dump with the wrong byte order or offset cannot match
    // by chance.
    for (size_t i = 0; i < 0x2000; ++i) mgmt.nvm[i] = uint8_t(i * 5 + 1);
    put(kIscsiAt, iscsi_image());
    put(kFcoeAt, fcoe_image());
    std::vector<uint8_t> meta(32);
    for (size_t i = 0; i < meta.size(); ++i) meta[i] = uint8_t(0xA0 + i);
    put(0x7000, meta);
    put(0x7100, std::vector<uint8_t>(16, 0x29));
    // Each entry is type, offset and length. Type 9 is the trace image of bundle 1; bundle 0 gets
    // none, which the trace test needs.
    put_dir(0, 2,
            {{29, kIscsiAt, kIscsiSize}, {31, kFcoeAt, kFcoeSize}, {28, 0x7000, 32},
             {9, 0x7100, 16}});
  }
  int dump(const std::vector<std::string>& args) {
    std::vector<std::string> words{"_dump"};
    words.insert(words.end(), args.begin(), args.end());
    return run(tcl_al_nvm_dump_cmd, words);
  }
  std::vector<uint8_t> file(const std::string& name) const { return bytes_of(capture.read(name)); }
};

TEST_F(DumpW8, WholeNvmHoldsBigEndianWordsAndTheRunningBundle) {
  EXPECT_EQ(dump({capture.path("all.bin")}), 0);
  const std::vector<uint8_t> out = file("all.bin");
  ASSERT_EQ(out.size(), mgmt.nvm.size());
  std::vector<uint8_t> expected(mgmt.nvm.size());
  // The expected file reverses the four bytes of each word: file byte i + k comes from NVM byte i
  // + 3 - k.
  for (size_t i = 0; i < expected.size(); i += 4)
    for (int k = 0; k < 4; ++k) expected[i + k] = mgmt.nvm[i + 3 - k];
  // One byte differs from the NVM on purpose: the first byte of the last word carries the running
  // bundle, 1 from SetUp.
  expected[expected.size() - 4] = 1;  // the running bundle
  EXPECT_EQ(out, expected);
  EXPECT_EQ(mode_of(capture.path("all.bin")), 0600u);
  // 131072 is 128 KiB, the whole simulated NVM. What follows "in" is left out of the comparison.
  EXPECT_NE(capture.console().find("Dump 131072 bytes in "), std::string::npos);
}

// META keeps the NVM's byte order, unlike a whole dump or a range. For -mtrace the active bundle
// picks the image, so switching to bundle 0 turns a good dump into status 77.
TEST_F(DumpW8, MetaIsWrittenAsReadAndTheTraceOfTheRunningBundle) {
  EXPECT_EQ(dump({"-meta", capture.path("meta.bin")}), 0);
  EXPECT_EQ(file("meta.bin"), std::vector<uint8_t>(mgmt.nvm.begin() + 0x7000, mgmt.nvm.begin() + 0x7020));
  EXPECT_EQ(dump({"-mtrace", capture.path("trace.bin")}), 0);
  EXPECT_EQ(file("trace.bin"), std::vector<uint8_t>(16, 0x29));
  // Bundle 0 runs MFW_TRACE1, which is not there.
  set_toe("ACTIVE_BUNDLE", "0");
  EXPECT_EQ(dump({"-mtrace", capture.path("trace0.bin")}), 77);
  EXPECT_EQ(capture.console(), "Can't find NVM_TYPE_MFW_TRACE image\n\n");
}

// Offset 8 and length 8 give the words at 8 and 12, each with its bytes reversed as in the whole
// dump.
TEST_F(DumpW8, ARangeWithTheOffsetAndLengthBeforeTheName) {
  EXPECT_EQ(dump({"8", "8", capture.path("r.bin")}), 0);
  EXPECT_EQ(file("r.bin"), (std::vector<uint8_t>{mgmt.nvm[11], mgmt.nvm[10], mgmt.nvm[9], mgmt.nvm[8],
                                                 mgmt.nvm[15], mgmt.nvm[14], mgmt.nvm[13],
                                                 mgmt.nvm[12]}));
}

struct UsageCase {
  std::vector<std::string> args;
  std::string console;
};

// Runs each refused command line as a test of its own. The console must hold the message and
// nothing else.
class DumpW8Usage : public DumpW8, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(DumpW8Usage, IsRefusedWithStatus2) {
  EXPECT_EQ(dump(GetParam().args), 2);
  EXPECT_EQ(capture.console(), GetParam().console);
}

// An unknown option, a lone number before the name, a bad offset and a bad length each have their
// own message; the second also prints the usage.
INSTANTIATE_TEST_SUITE_P(
    Words, DumpW8Usage,
    ::testing::Values(
        UsageCase{{"-x", "f.bin"}, "Invalid option.\n\n"},
        UsageCase{{"1", "f.bin"},
                  "Invalid option or missing input argument.\n\nUsage: nvm dump [-<image_type>] "
                  "<filename>\n\n       nvm dump [<offset> <length>] <filename>\n\n"},
        UsageCase{{"zz", "8", "f.bin"}, "Can't parse offset.\n\n"},
        UsageCase{{"0", "zz", "f.bin"}, "Can't parse length.\n\n"}));

// Block 1 (not in use) has no lines; block 2 (IPv4 and IPv6) lists IPv6
// addresses only; empty fields and passwords have no label; every CHAP
// password is eight asterisks whatever its length.
const char* const kIscsiText = R"(

ISCSI_CFG version = 1.2

===================================================
PF=2
===================================================
Ctrl Flag=0x3
{CTRL_FLAG_IS_NOT_EMPTY} {CTRL_FLAG_PF_MAPPED}

Generic Ctrl Flags=0x101
{GEN_CHAP_ENABLED} {GEN_CHAP_MUTUAL_ENABLED}

Dhcp Request Timeout=15 port_login_time=30
Dhcp Vendor ID: vendor

Initiator Generic Cont0=0x64
IP_VERSION_4
Initiator Ctrl Flags=0x2
{INITIATOR_VLAN_ENABLED}
Initiator vlan 0x64

IPv4 Address: 192.168.1.10
IPv4 Gateway: 192.168.1.1Initiator Name: iqn.initInitiator Chap Name: chapuserInitiator Chap Password: ********
Target 1 Ctrl Flags=0x3
{CFG_TARGET_ENABLED} {CFG_BOOT_TIME_LOGIN_STATUS} 
Target 1 Generic Cont0=0xCBC
Target Tcp Port 3260
Target 1 Name: iqn.targetTarget 1 Chap Password:********

===================================================
PF=5
===================================================
Ctrl Flag=0x1
{CTRL_FLAG_IS_NOT_EMPTY} 

Generic Ctrl Flags=0x0


Dhcp Request Timeout=0 port_login_time=0


Initiator Generic Cont0=0x0
IP_VERSION_4_AND_6
Initiator Ctrl Flags=0x0

IPv6 Address: fe80:0:0:1:
)";

// The whole file is compared, with one newline after the text. The command also echoes the text,
// so the console is searched for the secret as well and has to show the masked password.
TEST_F(DumpW8, IscsiTextMasksTheChapSecrets) {
  EXPECT_EQ(dump({"-iscsi_cfg", capture.path("iscsi.txt")}), 0);
  const std::string text = capture.read("iscsi.txt");
  EXPECT_EQ(text, std::string(kIscsiText) + "\n");
  // The secrets are nowhere, in the file or on the console.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(capture.console().find("s3cret"), std::string::npos);
  EXPECT_NE(capture.console().find("Initiator Chap Password: ********"), std::string::npos);
  EXPECT_EQ(mode_of(capture.path("iscsi.txt")), 0600u);
}

// Names follow their labels with no blank or line break between them, and the comparison holds the
// command to exactly that. Flags are printed as a number and then by name: 0x5 has two bits set
// and yields two names.
const char* const kFcoeText = R"(

FCOE_CFG version = 3.0

===================================================
PF=1
===================================================
Ctrl Flag=0x1
{CTRL_FLAG_IS_NOT_EMPTY} 

Generic Ctrl Flags=0x5
{GEN_WORLD_LOGIN} {GEN_FIP_VLAN_DISCOVERY} 

Fabric Login Retry=7 Target Login Retry=3
Fib VLAN=0x64
Initiator Node NameNODE1234Initiator Port NamePORT
Target 1 Ctrl Flags=0x1
{CFG_TARGET_ENABLED} Target Port NameTGT
)";

TEST_F(DumpW8, FcoeText) {
  EXPECT_EQ(dump({"-fcoe_cfg", capture.path("fcoe.txt")}), 0);
  EXPECT_EQ(capture.read("fcoe.txt"), std::string(kFcoeText) + "\n");
}

// The second round uses an empty file: existence counts, not content. Both the message log and the
// interpreter's result have to report the refusal.
TEST_F(DumpW8, ABootConfigurationTextNeverGoesIntoAnExistingFile) {
  for (const char* content : {"old text\n", ""}) {
    const std::string path = capture.write("cfg.txt", content);
    EXPECT_EQ(dump({"-iscsi_cfg", path}), 1);
    EXPECT_EQ(capture.read("cfg.txt"), content);
    EXPECT_EQ(capture.messages(),
              "Parsing ISCSI_CFG image failed ! output file allready exists\n");
    EXPECT_EQ(interp.result(), "Can't write to file. File already exist ?");
    ::unlink(path.c_str());
  }
}

// A missing image gives 77 here, where the older layout returns 1. Without NVM access in the
// driver the command stops with 147 in the return code, and no dump content is written.
TEST_F(DumpW8, MissingImagesAndTheInboxDriver) {
  EXPECT_EQ(dump({"-hw_set", capture.path("h.txt")}), 77);
  EXPECT_EQ(capture.console(), "Can't find HW_SET image\n\n");
  EXPECT_EQ(dump({"-vpd", capture.path("v.txt")}), 77);
  gDrvNvmAccess = 0;
  EXPECT_EQ(dump({capture.path("i.bin")}), 1);
  EXPECT_EQ(g_uUpgRetCode, 147u);
  EXPECT_EQ(capture.read("i.bin"), "");
}

TEST(BootConfigText, FieldPrinters) {
  std::string t;
  // Characters sit in each word from the low byte up, so 0x64636261 is "abcd". Zero bytes are
  // skipped and do not end the name: "g" in the third word still follows "ef".
  const uint32_t name[3] = {0x64636261, 0x00006665, 0x00000067};  // "abcd" "ef" "g"
  print_name(t, "L: ", name, 3);
  EXPECT_EQ(t, "L: abcdefg");
  t.clear();
  const uint32_t empty[2] = {0, 0};
  // Fields that are all zero print nothing, not even their label.
  print_name(t, "L: ", empty, 2);
  print_addr(t, "A: ", empty, 1);
  print_ipv6_addr(t, "B: ", empty, 4);
  EXPECT_EQ(t, "");
  // An IPv4 address is read from the low byte up: C0, A8, 01, 0A is 192.168.1.10. The zero word
  // after it adds nothing.
  const uint32_t v4[2] = {0x0A01A8C0, 0};
  print_addr(t, "A: ", v4, 2);
  EXPECT_EQ(t, "A: 192.168.1.10");
  t.clear();
  // IPv6 words are read from the high half down, without leading zeros: 0x20010DB8 gives
  // "2001:db8:" and 0x00000001 gives "0:1:". A colon follows every group, the last one included.
  const uint32_t v6[4] = {0x20010DB8, 0x00000001, 0, 0x12345678};
  print_ipv6_addr(t, "B: ", v6, 4);
  EXPECT_EQ(t, "B: 2001:db8:0:1:");
}

}  // namespace
