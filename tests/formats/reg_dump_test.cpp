// The register dump: the section files of a dump built in the driver's
// format, feature masks, file counters across captures, the private output
// folder, and the probes and the capture through the ethtool program.
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/reg_dump.h"
#include "sim/host.h"
#include "tests/support/reg_dump_builder.h"

namespace {

using testsupport::DumpSection;
using testsupport::dump_text;
using testsupport::section_byte;

// Dumps go in as text, come out as one file per section, and the tests read those files back from
// the dump folder along with the name slots and the global counters. RegDump writes dump.txt, runs
// parse_dump on it and cleans up with remove_dumps. RegDumpHost instead swaps in a simulated host,
// so the ethtool command line and the driver ioctl get scripted answers. The counters and the kept
// NVM answer are globals that outlive a test, so a test either resets them or reads their starting
// value first. Reading a file that cannot be opened yields "<missing>", which keeps it apart from
// an empty one.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names starting with a dot are left out, so a hidden file would pass the folder checks unseen. A
// folder that cannot be opened gives the same empty set as an empty one.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') out.insert(e->d_name);
    }
    closedir(d);
  }
  return out;
}

// A dump file in a folder of its own, which is also the current folder
// while the test runs: nothing may appear there but the dump.
class RegDump : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvn_regdump_test_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    work = tmpl;
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(work.c_str()), 0);
    // Clears files and counters an earlier test may have left, so the NvmCfg1 numbering starts at
    // 0 again.
    remove_dumps(&names);
  }
  void TearDown() override {
    // An exact match: a test that puts anything else in the work folder must delete it before it
    // ends, and a test without a dump must still create dump.txt. EXPECT rather than ASSERT lets
    // the cleanup below run after a mismatch.
    EXPECT_EQ(names_in(work), (std::set<std::string>{"dump.txt"}));
    remove_dumps(nullptr);
    // Leave the folder before it is deleted; otherwise the next SetUp would call getcwd in a
    // directory that no longer exists and fail.
    ASSERT_EQ(chdir(cwd), 0);
    unlink((work + "/dump.txt").c_str());
    rmdir(work.c_str());
  }
  uint32_t parse(const std::vector<DumpSection>& sections, uint32_t mask) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // parse_dump opens the file. Truncating lets one test parse several dumps in turn.
    std::ofstream(work + "/dump.txt", std::ios::trunc) << dump_text(sections);
    return parse_dump((work + "/dump.txt").c_str(), &names, mask);
  }
  std::string out(const std::string& name) { return slurp(std::string(reg_dump_folder()) + "/" + name); }
  static std::string bytes(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

  std::string work;
  char cwd[4096];
  // Slots seen in these tests: 0 for NvmCfg1, 1 for DefaultCfg, 2 for NvmMeta and 3 for Mdump. An
  // empty string means that no single file is recorded.
  parsed_file_names names{};
};

TEST_F(RegDump, SectionDataGoesToItsNamedFileAndTheNextTokenStartsANewSection) {
  const std::vector<uint8_t> cfg = {0x11, 0x22, 0x33, 0x44, 0x55};
  const std::vector<uint8_t> meta = {0xAB};
  ASSERT_EQ(parse({{0x09, cfg}, {0x0B, meta}}, 0xFFFF), 0u);
  // The name is the feature name "NvmCfg1" followed by the index 0, not an index of 10.
  EXPECT_EQ(out("NvmCfg10.bin"), bytes(cfg));
  EXPECT_EQ(out("NvmMeta0.bin"), bytes(meta));
  EXPECT_STREQ(names.name[0], "NvmCfg10.bin");
  EXPECT_STREQ(names.name[1], "");
  EXPECT_STREQ(names.name[2], "NvmMeta0.bin");
  EXPECT_EQ(nvm_cfg1_files_num, 1u);
  // The global keeps the feature of the last section parsed, here 0x0B.
  EXPECT_EQ(feature, 11u);
  // The scratch byte stream is gone.
  EXPECT_EQ(names_in(reg_dump_folder()).count("temp"), 0u);
}

TEST_F(RegDump, EngineNamesFollowTheSectionByte) {
  // The index is read first because this counter may already have moved in an earlier test.
  const uint32_t n = idle_chk_files_num;
  // In the section byte, 0x80 carries the engine and 0x40 drops it from the name; the low bits are
  // the feature. So 0x81 is feature 1 on engine 1, and 0xC1 is the same with the suffix left out.
  // Both draw on one counter, hence n and n + 1.
  ASSERT_EQ(parse({{0x81, {1}}, {0xC1, {2}}}, 0x1), 0u);
  EXPECT_EQ(out("IdleChk" + std::to_string(n) + "-engine1.txt"), "\x01");
  EXPECT_EQ(out("IdleChk" + std::to_string(n + 1) + ".txt"), "\x02");
  EXPECT_EQ(engine, 1u);
  EXPECT_EQ(omit_engine, 1u);
  // Features without engine names ignore the engine.
  const uint32_t p = phy_files_num;
  ASSERT_EQ(parse({{section_byte(7, 1, false), {3}}}, 0x40), 0u);
  EXPECT_EQ(out("Phy" + std::to_string(p) + ".txt"), "\x03");
}

TEST_F(RegDump, EmptySectionIsFourTokens) {
  // The four tokens are three for the size and one for the section byte. With size 0 the next
  // token already belongs to the following section, so a parser that took one data byte anyway
  // would lose DefaultCfg. The empty section still creates its file.
  ASSERT_EQ(parse({{0x09, {}}, {0x0A, {0x7E}}}, 0x300), 0u);
  EXPECT_EQ(out("NvmCfg10.bin"), "");
  EXPECT_EQ(out("DefaultCfg0.bin"), "\x7e");
  EXPECT_STREQ(names.name[1], "DefaultCfg0.bin");
}

TEST_F(RegDump, MaskSelectsTheFeaturesWritten) {
  const uint32_t trace = internal_trace_files_num;
  const uint32_t ilt = ilt_files_num;
  const uint32_t grc = grc_dump_files_num;
  // Feature f is selected by mask bit f - 1: 0x300 takes 0x09 and 0x0A, 0x2000 takes 0x0E, and
  // 0x1000 takes 0x8D, whose feature is 0x0D. Sections left out must still be stepped over by
  // their size, or the ones behind them would be misread.
  const std::vector<DumpSection> dump = {
      {0x02, {1, 2}}, {0x09, {3}}, {0x0A, {4}}, {0x0E, {5, 6}}, {0x8D, {7}}, {0x00, {8}},
      {0x1F, {9}}, {0x10, {10}}};
  ASSERT_EQ(parse(dump, 0x300), 0u);
  EXPECT_EQ(out("NvmCfg10.bin"), "\x03");
  EXPECT_EQ(out("DefaultCfg0.bin"), "\x04");
  EXPECT_EQ(grc_dump_files_num, grc);
  EXPECT_EQ(internal_trace_files_num, trace);
  remove_dumps(&names);
  ASSERT_EQ(parse(dump, 0x2000), 0u);
  EXPECT_EQ(out("internalTrace" + std::to_string(trace) + ".txt"), "\x05\x06");
  EXPECT_EQ(nvm_cfg1_files_num, 0u);
  ASSERT_EQ(parse(dump, 0x1000), 0u);
  EXPECT_EQ(out("Ilt" + std::to_string(ilt) + "-engine1.bin"), "\x07");
  // The trace counter keeps the step from the previous parse: this mask leaves the trace out.
  EXPECT_EQ(internal_trace_files_num, trace + 1);
  EXPECT_EQ(names_in(reg_dump_folder()).count("Ilt" + std::to_string(ilt) + "-engine1.bin"), 1u);
}

TEST_F(RegDump, TwoConfigurationSectionsLeaveTheNameSlotEmpty) {
  ASSERT_EQ(parse({{0x09, {1}}, {0x09, {2}}}, 0x100), 0u);
  EXPECT_EQ(out("NvmCfg10.bin"), "\x01");
  EXPECT_EQ(out("NvmCfg11.bin"), "\x02");
  EXPECT_EQ(nvm_cfg1_files_num, 2u);
  // One slot cannot name two files, so a second section of the same feature in one capture empties
  // it.
  EXPECT_STREQ(names.name[0], "");
  // Index 1 is deleted by hand so that it does not outlast the test.
  unlink((std::string(reg_dump_folder()) + "/NvmCfg11.bin").c_str());
}

TEST_F(RegDump, SecondCaptureWithoutRemoveDumpsGetsTheNextIndex) {
  ASSERT_EQ(parse({{0x09, {1}}, {0x0C, {9}}}, 0xFFFF), 0u);
  EXPECT_STREQ(names.name[0], "NvmCfg10.bin");
  EXPECT_STREQ(names.name[3], "Mdump0.bin");
  ASSERT_EQ(parse({{0x09, {2}}}, 0xFFFF), 0u);
  EXPECT_EQ(out("NvmCfg11.bin"), "\x02");
  EXPECT_EQ(out("NvmCfg10.bin"), "\x01");
  // The second capture wrote NvmCfg11.bin, yet the slot still holds the name from the first,
  // unlike two sections within one capture.
  EXPECT_STREQ(names.name[0], "NvmCfg10.bin");
  remove_dumps(&names);
  EXPECT_EQ(out("NvmCfg10.bin"), "<missing>");
  EXPECT_EQ(out("Mdump0.bin"), "<missing>");
  EXPECT_STREQ(names.name[0], "");
  EXPECT_STREQ(names.name[3], "");
  // The counter returns to 0 although two files were written, so the next capture would start at
  // NvmCfg10.bin again.
  EXPECT_EQ(nvm_cfg1_files_num, 0u);
  EXPECT_EQ(mdump_files_num, 0u);
  unlink((std::string(reg_dump_folder()) + "/NvmCfg11.bin").c_str());
}

TEST_F(RegDump, TruncatedSectionKeepsItsShortFileAndCounter) {
  // The size bytes announce more data than the two bytes that follow. What was read stays in the
  // file, but the counter and the name slot move only when a section is complete.
  std::ofstream(work + "/dump.txt") << dump_text(std::vector<uint8_t>{0x10, 0, 0, 0x09, 1, 2});
  ASSERT_EQ(parse_dump((work + "/dump.txt").c_str(), &names, 0x100), 0u);
  EXPECT_EQ(out("NvmCfg10.bin"), "\x01\x02");
  EXPECT_EQ(nvm_cfg1_files_num, 0u);
  EXPECT_STREQ(names.name[0], "");
}

TEST_F(RegDump, TwentyFilesPerFeatureAtMost) {
  std::vector<DumpSection> dump;
  for (int i = 0; i < 21; ++i) dump.push_back({0x09, {static_cast<uint8_t>(i)}});
  ASSERT_EQ(parse(dump, 0x100), 0u);
  EXPECT_EQ(nvm_cfg1_files_num, 20u);
  // Index 19 is the twentieth file and holds 19, which is 0x13. The section with index 20 gets no
  // file, and the parse still succeeds.
  EXPECT_EQ(out("NvmCfg119.bin"), "\x13");
  EXPECT_EQ(out("NvmCfg120.bin"), "<missing>");
  // Index 0 is left to remove_dumps in TearDown.
  for (int i = 1; i < 20; ++i) {
    unlink((std::string(reg_dump_folder()) + "/NvmCfg1" + std::to_string(i) + ".bin").c_str());
  }
}

TEST_F(RegDump, HeaderLinesAndMalformedTokens) {
  std::ofstream(work + "/dump.txt")
      << "driver: ardoe\nOffset\t\tValues\n------\t\t------\n0x0000:\t\t02 00 00 09 zz 41\n";
  ASSERT_EQ(parse_dump((work + "/dump.txt").c_str(), &names, 0x100), 0u);
  // The header lines and the offset "0x0000:" yield no bytes. The unreadable "zz" counts as a data
  // byte of value 0, so the size of 2 still covers "41". The explicit length is needed because the
  // expected string starts with a zero byte.
  EXPECT_EQ(out("NvmCfg10.bin"), std::string("\x00\x41", 2));
}

TEST_F(RegDump, MissingDumpOrNullArguments) {
  EXPECT_EQ(parse_dump(nullptr, &names, 0xFFFF), 2u);
  EXPECT_EQ(parse_dump((work + "/none.txt").c_str(), &names, 0xFFFF), 159u);
  EXPECT_EQ(extract_data_from_file(nullptr, "x"), 2u);
  // No dump was written here, but TearDown expects to find dump.txt.
  std::ofstream(work + "/dump.txt") << "";
}

TEST_F(RegDump, SectionFilesAreNotFollowedThroughLinks) {
  const std::string victim = work + "/victim";
  std::ofstream(victim) << "keep";
  const std::string link = std::string(reg_dump_folder()) + "/NvmCfg10.bin";
  // The link sits under the very name the first configuration section will use.
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(parse({{0x09, {1}}}, 0x100), 0u);
  EXPECT_EQ(slurp(victim), "keep");
  unlink(link.c_str());
  // The victim lies in the work folder, so it has to go before TearDown lists it.
  unlink(victim.c_str());
}

// The probes run against a simulated host.
class RegDumpHost : public testing::Test {
 protected:
  // The use member refers to host, so host must stay declared first: it is then built earlier and
  // destroyed later.
  RegDumpHost() : use(host) {}
  sim::Host host;
  platform::ScopedPlatform use;
};

// The probe asks to flash a file that should not exist. A complaint about the missing file shows
// that flashing is supported, without anything being written to the device.
const std::vector<std::string> kFlash = {"ethtool", "-f", "eth3", "xxtestdummy.bin"};

TEST_F(RegDumpHost, FlashProbeLooksForTheMissingFileAnswer) {
  host.script_command(kFlash, {1, "", true, "Flashing failed: No such file or directory\n"});
  EXPECT_TRUE(ethtool_f_supported("eth3"));
  host.script_command(kFlash, {1, "Cannot flash: Operation not supported\n"});
  EXPECT_FALSE(ethtool_f_supported("eth3"));
  // Two calls, two runs: the probe does not keep its answer.
  EXPECT_EQ(host.commands_run().size(), 2u);
}

TEST_F(RegDumpHost, FlashProbeNeverFlashesAFileThatIsThere) {
  host.script_command(kFlash, {1, "", true, "Flashing failed: No such file or directory\n"});
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  for (const std::string& dir : {std::string("/lib/firmware"), std::string("/lib/firmware/updates"),
                                std::string("/lib/firmware/") + u.release,
                                std::string("/opt/fw")}) {
    SCOPED_TRACE(dir);
    sim::Host h;
    platform::ScopedPlatform in(h);
    h.script_command(kFlash, {1, "", true, "Flashing failed: No such file or directory\n"});
    // Names an extra firmware folder, used by the last case. The value ends in a newline, which
    // must not become part of the path.
    h.add_file("/sys/module/firmware_class/parameters/path", "/opt/fw\n");
    h.add_file(dir + "/xxtestdummy.bin", "firmware");
    // The scripted answer would make the probe say yes, so a no together with an empty command
    // list shows that it stopped before running ethtool.
    EXPECT_FALSE(ethtool_f_supported("eth3"));
    EXPECT_TRUE(h.commands_run().empty());
  }
}

TEST_F(RegDumpHost, FlashProbeRefusesOutsideNamesAndReportsAMissingProgram) {
  EXPECT_FALSE(ethtool_f_supported("eth3;reboot"));
  // A name starting with a dash would reach ethtool as an option.
  EXPECT_FALSE(ethtool_f_supported("-x"));
  EXPECT_TRUE(host.commands_run().empty());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ethtool_f_supported("eth3"));  // not installed on this host
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error : In modinfo cmd");
}

TEST_F(RegDumpHost, CaptureWritesTheProgramsOutput) {
  char tmpl[] = "/tmp/orvn_capture_XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  const std::string file = dir + "/dump.txt";
  // Longer than the new dump, so any bytes left from the old file would show in the comparison.
  std::ofstream(file) << "old contents that are longer";
  host.script_command({"ethtool", "-d", "eth3"}, {0, "0x0000:\t\t01 02\n"});
  EXPECT_EQ(get_ethtool_dump("eth3", file.c_str()), 0u);
  EXPECT_EQ(slurp(file), "0x0000:\t\t01 02\n");
  EXPECT_EQ(get_ethtool_dump(nullptr, file.c_str()), 2u);
  EXPECT_EQ(get_ethtool_dump("eth$(x)", file.c_str()), 159u);
  EXPECT_EQ(get_ethtool_dump("eth9", file.c_str()), 159u);  // the program cannot be run
  // A link planted under the name, symbolic or hard, is replaced by the
  // dump; the file it leads to keeps its contents.
  const std::string victim = dir + "/victim.txt";
  std::ofstream(victim) << "not ours";
  const std::string soft = dir + "/soft.txt", hard = dir + "/hard.txt";
  ASSERT_EQ(symlink(victim.c_str(), soft.c_str()), 0);
  ASSERT_EQ(link(victim.c_str(), hard.c_str()), 0);
  for (const std::string& planted : {soft, hard}) {
    SCOPED_TRACE(planted);
    EXPECT_EQ(get_ethtool_dump("eth3", planted.c_str()), 0u);
    EXPECT_EQ(slurp(planted), "0x0000:\t\t01 02\n");
    EXPECT_EQ(slurp(victim), "not ours");
    struct stat st {};
    // lstat looks at the name itself; stat would follow a symbolic link and report a regular file
    // either way. A link count of 1 shows that the hard link was broken too.
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  for (const std::string& f : {soft, hard, victim, file}) unlink(f.c_str());
  rmdir(dir.c_str());
}

TEST_F(RegDumpHost, NvmAccessAnswerIsAskedOnceAndKept) {
  struct Driver {
    int err = 0;
    uint32_t n_stats = 0;
    uint32_t eedump_len = 0;
    int calls = 0;
  } drv;
  // The handler holds drv by reference, so the changes made to drv below steer its later answers.
  host.set_net_handler([&drv](const char* ifname, unsigned long request, void* arg) {
    ++drv.calls;
    if (request != SIOCETHTOOL || strcmp(ifname, "eth3") != 0) return EOPNOTSUPP;
    auto* ifr = static_cast<ifreq*>(arg);
    auto* info = reinterpret_cast<ethtool_drvinfo*>(ifr->ifr_data);
    if (info->cmd != ETHTOOL_GDRVINFO) return EOPNOTSUPP;
    if (drv.err) return drv.err;
    info->n_stats = drv.n_stats;
    info->eedump_len = drv.eedump_len;
    return 0;
  });
  // A value the check does not give, so a stale answer cannot pass for a result.
  int answer = -7;
  EXPECT_EQ(check_nvram_access_support(nullptr, &answer), 2u);
  drv.err = ENODEV;
  EXPECT_EQ(check_nvram_access_support("eth3", &answer), 99u);
  drv.err = 0;
  EXPECT_EQ(check_nvram_access_support("eth3", &answer), 155u);  // no statistics: not kept
  // -1 means that no answer is kept yet. The global is not reset here, so this test needs it
  // untouched at the start and leaves its answer behind for the rest of the process.
  EXPECT_EQ(gDrvNvmAccess, -1);
  drv.n_stats = 12;
  drv.eedump_len = 0x100;
  EXPECT_EQ(check_nvram_access_support("eth3", &answer), 0u);
  EXPECT_EQ(answer, 1);
  // The driver would now answer differently; the unchanged answer and call count show that it was
  // not asked.
  drv.eedump_len = 0;
  const int calls = drv.calls;
  answer = -7;
  EXPECT_EQ(check_nvram_access_support("eth3", &answer), 0u);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(drv.calls, calls);
}

}  // namespace
