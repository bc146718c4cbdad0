// The upgrade and crc commands against a scripted engine: the checks made
// before any work, the words handed to the engine, and the safety net of
// the pre-upgrade dump (digest, CRC checks, restore) as one table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "formats/scratch_names.h"
#include "foundation/sha256.h"
#include "oem/commands/adapter_lock.h"
#include "oem/commands/command_seams.h"
#include "host/adapter.h"
#include "oem/commands/commands.h"
#include "oem/engine/engine_bridge.h"
#include "ov_nic_part_cfg.h"
#include "ovmapi.h"
#include "ovmapi_nvram_cfg.h"
#include "tests/support/engine_capture.h"
#include "tests/support/accepting_filter.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/paused_run.h"
#include "tests/support/scripted_engine.h"

namespace {

using enginetest::FakeMgmt;
using enginetest::Interp;
using enginetest::select_adapter;
using testsupport::ScriptedEngine;

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UpgradeCmdTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    image_ = cap_.write("image.bin", "IMAGE");
    // The recovery copy is the library's own file: named on the host, the
    // engine handed its real path.
    dump_ = "/files/dump.bin";
    dump_real_ = cap_.path("dump.bin");
  }
  int upgrade(const std::vector<std::string>& words) {
    std::vector<std::string> w = {"upgrade"};
    w.insert(w.end(), words.begin(), words.end());
    return EvalCommandWords(interp_, w);
  }
  // The words the engine's upgrade got, or empty.
  std::vector<std::string> upgrade_words() const {
    for (const auto& c : engine_.calls)
      if (c.name.find("upgrade") != std::string::npos) return c.words;
    return {};
  }

  testsupport::AcceptingFilter filter_;
  testsupport::EngineCapture cap_;
  FakeMgmt api_;
  Interp interp_;
  ScriptedEngine engine_;
  std::string image_, dump_, dump_real_;
};

TEST_F(UpgradeCmdTest, ChecksRefuseBeforeAnyWork) {
  struct Case {
    const char* what;
    uint32_t family;
    std::vector<std::string> words;  // "IMG" and "DUMP" stand for the files
    uint32_t code;
  } cases[] = {
      {"IPMI on 46020", OVMAPI_NIC_46020, {"-ipmi", "IMG"}, 60},
      {"OMX on 46020", OVMAPI_NIC_46020, {"-omx", "IMG"}, 60},
      {"L2 off 46020", OVMAPI_NIC_3410, {"-l2t", "IMG"}, 60},
      {"-c with boot code", OVMAPI_NIC_3410, {"-c", "-bc", "IMG"}, 2},
      {"-p with boot code", OVMAPI_NIC_46020, {"-p", "-bc", "IMG"}, 2},
      {"no image", OVMAPI_NIC_3410, {"-bc"}, 2},
      {"missing image", OVMAPI_NIC_3410, {"-bc", "/nonexistent/image.bin"}, 63},
      {"IPMI on 46020 before the file", OVMAPI_NIC_46020, {"-ipmi", "/nonexistent"}, 60},
  };
  for (const Case& k : cases) {
    select_adapter(k.family);
    engine_.calls.clear();
    g_uUpgRetCode = 0;
    std::vector<std::string> words;
    for (const std::string& w : k.words) words.push_back(w == "IMG" ? image_ : w);
    EXPECT_EQ(upgrade(words), TCL_ERROR) << k.what;
    EXPECT_EQ(g_uUpgRetCode, k.code) << k.what;
    EXPECT_TRUE(engine_.calls.empty()) << k.what;
  }
}

// An image that is there but cannot be read is 13, never the 50 of a
// copy that cannot be placed: a folder, or a file this user may not read.
TEST_F(UpgradeCmdTest, AnImageThatCannotBeReadEndsWith13) {
  select_adapter(OVMAPI_NIC_3410);
  // The unreadable file sits where another user can reach it.
  const std::string folder = ::testing::TempDir() + "orvn_unreadable_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(folder.c_str(), 0711), 0);
  const std::string locked = folder + "/image.bin";
  write_file(locked, "IMAGE");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  struct Cleanup {
    std::string folder, file;
    ~Cleanup() {
      unlink(file.c_str());
      rmdir(folder.c_str());
    }
  } cleanup{folder, locked};
  struct Case {
    const char* what;
    std::string image;
    bool as_user;
  } cases[] = {{"a folder", folder, false}, {"a file this user may not read", locked, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto run = [&] {
      g_uUpgRetCode = 0;
      engine_.calls.clear();
      const int rc = upgrade({"-bc", k.image});
      return rc == TCL_ERROR && engine_.calls.empty() ? static_cast<int>(g_uUpgRetCode) : -1;
    };
    EXPECT_EQ(k.as_user ? testsupport::run_as_user(testsupport::kNobody, run) : run(), 13);
  }
}

TEST_F(UpgradeCmdTest, ADumpNameThatCannotBeFreedEndsWith50) {
  select_adapter(OVMAPI_NIC_3410);
  cap_.host().add_file("/files/busy/x", "x");  // a folder at the copy's name
  EXPECT_EQ(upgrade({"-bc", image_, "/files/busy"}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 50u);
  EXPECT_TRUE(engine_.calls.empty());
}

// While another process writes the adapter's NVM, through any of its
// functions, the command and the restore of a dump are refused before
// anything is read or written (14: the adapter could not be taken), and
// that run's copy is left to it.
TEST_F(UpgradeCmdTest, AnAdapterAnotherProcessWritesIsNotTouched) {
  for (uint32_t family : {OVMAPI_NIC_3410, OVMAPI_NIC_46020, OVMAPI_NIC_483XX}) {
    SCOPED_TRACE(family);
    select_adapter(family);
    OV_ADAPTER_INFO_EX sibling = g_AdapterInfoEx;
    sibling.function = 1;
    write_file(dump_real_, "THE OTHER RUN'S COPY");
    testsupport::PausedRun other;
    testsupport::PausedRun::Pause stay;
    ASSERT_TRUE(other.start([&](const testsupport::PausedRun::Pause& pause) { stay = pause; },
                            [&] {
                              adapter_lock::Hold writer;
                              if (writer.Take(sibling, adapter_lock::Kind::write) !=
                                  adapter_lock::Outcome::held)
                                return 1u;
                              stay();
                              return 0u;
                            }));
    ASSERT_TRUE(other.reached());
    engine_.calls.clear();
    g_uUpgRetCode = 0;
    EXPECT_EQ(upgrade({"-bc", image_, dump_}), TCL_ERROR);
    EXPECT_EQ(g_uUpgRetCode, 14u);
    EXPECT_NE(DoRestoreWithDumpFile(interp_, dump_.c_str()), 0);
    EXPECT_TRUE(engine_.calls.empty());
    EXPECT_EQ(read_file(dump_real_), "THE OTHER RUN'S COPY");
    EXPECT_EQ(other.finish(), 0);
  }
}

TEST_F(UpgradeCmdTest, AnOldDumpLinkIsRemovedWithoutTouchingItsTarget) {
  select_adapter(OVMAPI_NIC_483XX);
  const std::string target = cap_.write("victim", "keep");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), dump_real_.c_str()), 0);
  EXPECT_EQ(upgrade({"-bc", image_, dump_real_}), TCL_OK);
  EXPECT_FALSE(exists(dump_real_));
  EXPECT_EQ(cap_.read("victim"), "keep");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "nothing is chmod'ed";
}

// The engine is handed the image the filter checked: a file of the
// library's own holding the caller's bytes, named as one word, gone once
// the command returns.
TEST_F(UpgradeCmdTest, EngineWordsKeepTheFlagsAndTheHeldImageAsOneWord) {
  std::string held, content;
  engine_.on_cmd = [&](const std::string& row, const std::vector<std::string>& w) {
    if (row.find("upgrade") == std::string::npos) return 0;
    held = w.back();
    std::ifstream in(held, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
    return 0;
  };
  select_adapter(OVMAPI_NIC_46020);
  const std::string odd = cap_.write("a b\"$x[y]\\z.bin", "ODD IMAGE");
  ASSERT_EQ(upgrade({"-F", "-noreset", "-c", "-feb", odd}), TCL_OK);
  EXPECT_EQ(upgrade_words(), (std::vector<std::string>{"_upgrade", "-F", "-feb", "-c", held}));
  EXPECT_NE(held, odd);
  EXPECT_EQ(content, "ODD IMAGE");
  EXPECT_FALSE(exists(held)) << "the held image does not outlive the command";
  EXPECT_TRUE(g_bNoReset);

  engine_.calls.clear();
  select_adapter(OVMAPI_NIC_3410);
  ASSERT_EQ(upgrade({"-cp", "-ib", image_}), TCL_OK);
  EXPECT_EQ(upgrade_words(), (std::vector<std::string>{"_upgrade", "-ib", held}))
      << "iSCSI takes the flags and does not pass them on";
  EXPECT_EQ(content, "IMAGE");
}

// The held image is locked for the whole run: a sweep by another process,
// to which this one looks dead (as from another PID namespace), leaves it.
TEST_F(UpgradeCmdTest, ASweepDuringTheRunLeavesTheHeldImage) {
  int swept = -1;
  bool kept = false;
  engine_.on_cmd = [&](const std::string& row, const std::vector<std::string>& w) {
    if (row.find("upgrade") == std::string::npos) return 0;
    swept = testsupport::run_in_child([] {
      formats::SweepStaleScratch();
      return 0;
    });
    kept = exists(w.back());
    return 0;
  };
  select_adapter(OVMAPI_NIC_3410);
  ASSERT_EQ(upgrade({"-bc", image_}), TCL_OK);
  EXPECT_EQ(swept, 0);
  EXPECT_TRUE(kept);
}

TEST_F(UpgradeCmdTest, AFilterRefusalRecordsTheCodeOfTheKind) {
  struct Case {
    const char* option;
    bool loaded;
    uint32_t code;
  } cases[] = {
      {"-bc", true, 3},    // boot code: 3 whatever the filter says
      {"-uba", true, 3},
      {"-ncsi", true, 41},  // the filter's reason
      {"-mbi", true, 41},
      {"-bc", false, 41},  // a file the filter cannot load: its reason
  };
  select_adapter(OVMAPI_NIC_483XX);
  for (const Case& k : cases) {
    commands::ScopedSeams seams;
    static bool loaded;
    loaded = k.loaded;
    seams->check_image = [](Tcl_Interp*, const char*, FwupgVm2::eFwFileType) {
      commands::FilterAnswer a;
      a.loaded = loaded;
      a.reason = 41;
      return a;
    };
    g_uUpgRetCode = 0;
    EXPECT_EQ(upgrade({k.option, image_}), TCL_ERROR) << k.option;
    EXPECT_EQ(g_uUpgRetCode, k.code) << k.option;
  }
  EXPECT_TRUE(engine_.calls.empty());
}

// One row: the family, what the engine does, and what the command leaves.
struct RestoreCase {
  const char* name;
  uint32_t family;
  const char* option;
  int upgrade_code;     // 0: the upgrade succeeds, else the code it records
  int crc_after;        // 0: the CRC check after passes, else the code it records
  bool dump_changes;    // the dump file changes between the two digests
  int restore_result;   // what the program command answers
  bool dump_refused;    // the check of the dump before the restore refuses it
  uint32_t code;        // g_uUpgRetCode afterwards
  int result;           // the command's completion code
  bool restored;        // the program command ran with the dump
  bool reload;          // a restart was asked for
};

class RestoreMatrix : public UpgradeCmdTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreMatrix, DumpDigestAndRestoreGiveTheRecordedOutcome) {
  const RestoreCase& k = GetParam();
  select_adapter(k.family);
  commands::ScopedSeams seams;
  if (k.dump_refused)
    seams->check_dump = [](Tcl_Interp*, const char*) {
      commands::FilterAnswer a;
      a.loaded = true;
      a.valid = false;
      a.reason = 3;
      return a;
    };
  engine_.on_cmd = [&](const std::string& row, const std::vector<std::string>& w) {
    if (row.find("dump") != std::string::npos) {
      write_file(w[1], std::string("NVM\0BYTES", 9));
      return 0;
    }
    if (row.find("upgrade") != std::string::npos) {
      if (k.dump_changes) write_file(dump_real_, std::string("NVM\0BYTEZ", 9));
      if (k.upgrade_code == 0) return 0;
      error_handler(k.upgrade_code);
      return 1;
    }
    if (row.find("crc") != std::string::npos) return k.crc_after;
    if (row.find("prg") != std::string::npos) {
      EXPECT_EQ(w.size(), 3u);
      EXPECT_EQ(w[1], "0");
      EXPECT_EQ(read_file(w.back()), std::string("NVM\0BYTES", 9)) << "the copy's bytes";
      return k.restore_result;
    }
    return 0;
  };
  const int rc = upgrade({k.option, image_, dump_});
  EXPECT_EQ(rc, k.result);
  EXPECT_EQ(g_uUpgRetCode, k.code);
  bool restored = false;
  for (const auto& c : engine_.calls)
    if (c.name.find("prg") != std::string::npos) restored = true;
  EXPECT_EQ(restored, k.restored);
  EXPECT_EQ(g_bDriverReload, k.reload);
  // The copy stays only where the NVM may not be whole: a digest that
  // changed, or a restore that failed; then with its side file alone.
  const bool kept = k.code == 139 || k.code == 140;
  std::vector<std::string> left;
  cap_.host().list_dir("/files", left);
  left.erase(std::remove(left.begin(), left.end(), "image.bin"), left.end());
  std::sort(left.begin(), left.end());
  const std::vector<std::string> copy_and_side = {"dump.bin", "dump.bin.id"};
  EXPECT_EQ(left, kept ? copy_and_side : std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, RestoreMatrix,
    ::testing::Values(
        RestoreCase{"Success3410", OVMAPI_NIC_3410, "-bc", 0, 0, false, 0, false, 0, TCL_OK, false,
                    false},
        RestoreCase{"Failure3410Restored", OVMAPI_NIC_3410, "-bc", 7, 0, false, 0, false, 138,
                    TCL_OK, true, true},
        RestoreCase{"Failure46020Restored", OVMAPI_NIC_46020, "-bc", 7, 0, false, 0, false, 138,
                    TCL_OK, true, true},
        RestoreCase{"NotNewerIsNotRestored", OVMAPI_NIC_46020, "-bc", 35, 0, false, 0, false, 35,
                    TCL_ERROR, false, false},
        RestoreCase{"ChangedDumpIsNeverRestored", OVMAPI_NIC_3410, "-bc", 7, 0, true, 0, false,
                    139, TCL_ERROR, false, true},
        RestoreCase{"RestoreFailureIs140", OVMAPI_NIC_3410, "-bc", 7, 0, false, TCL_ERROR, false,
                    140, TCL_ERROR, true, true},
        RestoreCase{"ADumpItsCheckRefusesIsNeverProgrammed", OVMAPI_NIC_3410, "-bc", 7, 0, false,
                    0, true, 140, 1, false, true},
        RestoreCase{"PackageCrcFailureAfter46020Restored", OVMAPI_NIC_46020, "-mbi", 0, 21, false,
                    0, false, 138, TCL_OK, true, true},
        RestoreCase{"PackageCrcFailureChangedDump", OVMAPI_NIC_46020, "-mbi", 0, 103, true, 0,
                    false, 139, TCL_OK, false, true},
        RestoreCase{"PackageCrcFailureRestoreFails", OVMAPI_NIC_46020, "-mbi", 0, 21, false,
                    TCL_ERROR, false, 140, TCL_ERROR, true, true},
        RestoreCase{"PackageCrcFailureOn483xxIs21", OVMAPI_NIC_483XX, "-mbi", 0, 103, false, 0,
                    false, 21, TCL_ERROR, false, false},
        RestoreCase{"Failure483xxHasNoDump", OVMAPI_NIC_483XX, "-bc", 7, 0, false, 0, false, 7,
                    TCL_ERROR, false, false}),
    [](const ::testing::TestParamInfo<RestoreCase>& i) { return std::string(i.param.name); });

// The engine goes past a failed NVM write and answers success: the NVM then
// holds part of the change, so the dump is written back all the same.
TEST_F(UpgradeCmdTest, AnUpgradeThatWentPastAFailedWriteIsRestored) {
  for (uint32_t family : {OVMAPI_NIC_3410, OVMAPI_NIC_46020}) {
    SCOPED_TRACE(family);
    select_adapter(family);
    engine_.calls.clear();
    g_bIsEEPROMUpdateFailed = false;
    g_uUpgRetCode = 0;
    engine_.on_cmd = [&](const std::string& row, const std::vector<std::string>& w) {
      if (row.find("dump") != std::string::npos) write_file(w[1], "NVM");
      if (row.find("upgrade") != std::string::npos) g_bIsEEPROMUpdateFailed = true;
      return 0;
    };
    EXPECT_EQ(upgrade({"-kcf", image_, dump_}), TCL_OK);
    EXPECT_EQ(g_uUpgRetCode, 138u) << "restored";
    bool restored = false;
    for (const auto& c : engine_.calls) restored = restored || c.name.find("prg") != std::string::npos;
    EXPECT_TRUE(restored);
    EXPECT_FALSE(exists(dump_real_));
  }
  g_bIsEEPROMUpdateFailed = false;
}

// Private folders whose reads of one file run a hook right after the
// read, as a change that lands between two reads would.
class HookedReads : public testsupport::ForwardingPlatform {
 public:
  HookedReads(platform::Platform& to, std::string name, std::function<void()> after)
      : ForwardingPlatform(to), name_(std::move(name)), after_(std::move(after)) {}
  int open_private_folder(const std::string& p,
                          std::unique_ptr<platform::PrivateFolder>& out) override {
    std::unique_ptr<platform::PrivateFolder> real;
    const int rc = ForwardingPlatform::open_private_folder(p, real);
    if (rc == 0) out = std::make_unique<Folder>(std::move(real), *this);
    return rc;
  }

 private:
  struct Folder : platform::PrivateFolder {
    Folder(std::unique_ptr<platform::PrivateFolder> real, HookedReads& owner)
        : real_(std::move(real)), owner_(owner) {}
    int read(const std::string& n, std::string& o) override {
      const int rc = real_->read(n, o);
      if (n == owner_.name_) owner_.after_();
      return rc;
    }
    int write_new(const std::string& n, const void* d, size_t l,
                  platform::Durable durable) override {
      return real_->write_new(n, d, l, durable);
    }
    int rename(const std::string& f, const std::string& t) override { return real_->rename(f, t); }
    int remove(const std::string& n, platform::Durable durable) override {
      return real_->remove(n, durable);
    }
    int stat(const std::string& n, platform::FileInfo& i) override { return real_->stat(n, i); }
    std::string open_name(const std::string& n) override { return real_->open_name(n); }
    std::unique_ptr<platform::PrivateFolder> real_;
    HookedReads& owner_;
  };
  std::string name_;
  std::function<void()> after_;
};

// What a restore writes is the copy whose digest was checked: a copy
// replaced by another dump of this adapter right after the read its digest
// was taken of, or again inside the dump check, is not what the engine
// programs, and the NVM read back is judged against the checked bytes. The
// dump check is told to leave out its image comparisons; the exported mode
// word stays as the caller set it.
TEST_F(UpgradeCmdTest, ARestoreWritesTheBytesWhoseDigestWasChecked) {
  select_adapter(OVMAPI_NIC_46020);
  const std::string before("NVM\0BEFORE", 10);
  std::string nvm = before;  // the simulated part: dumps read it, programs write it
  bool upgraded = false;
  engine_.on_cmd = [&](const std::string& row, const std::vector<std::string>& w) {
    if (row.find("dump") != std::string::npos) write_file(w[1], nvm);
    if (row.find("prg") != std::string::npos) nvm = read_file(w[2]);
    if (row.find("upgrade") != std::string::npos) {
      upgraded = true;
      nvm = "TORN";
      error_handler(7);
      return 1;
    }
    return 0;
  };
  // Each read of the copy after the upgrade finds it replaced.
  int swaps = 0;
  HookedReads hooked(cap_.host(), "dump.bin", [&] {
    if (upgraded) write_file(dump_real_, std::string("NVM\0SWAP", 8) + std::to_string(++swaps));
  });
  platform::ScopedPlatform use(hooked);
  commands::ScopedSeams seams;
  static std::string swapped_in;
  static std::vector<uint32_t> modes_seen;
  static std::string copy_path;
  swapped_in = std::string("NVM\0OTHER!", 10);
  modes_seen.clear();
  copy_path = dump_real_;
  seams->check_dump = [](Tcl_Interp* interp, const char* path) {
    modes_seen.push_back(VelkHelper::mdwFlags);
    write_file(copy_path, swapped_in);
    return testsupport::accept_readable_dump(interp, path);
  };
  EXPECT_EQ(upgrade({"-kcf", image_, dump_}), TCL_OK);
  EXPECT_EQ(g_uUpgRetCode, 138u);
  EXPECT_EQ(nvm, before) << "the checked bytes were programmed";
  EXPECT_GE(swaps, 1) << "the copy was swapped after its read";
  EXPECT_EQ(modes_seen, std::vector<uint32_t>{0u});
  EXPECT_EQ(VelkHelper::mdwFlags, 0u);
}

// A folder of copies that cannot be listed may hide an interrupted run's
// copy under another name: the upgrade is refused (50) before the NVM is
// read or written.
TEST_F(UpgradeCmdTest, AFolderOfCopiesThatCannotBeListedRefusesTheUpgrade) {
  struct Unlisted : testsupport::ForwardingPlatform {
    using ForwardingPlatform::ForwardingPlatform;
    int list_dir(const std::string& p, std::vector<std::string>& n) override {
      return p == "/files" ? EIO : ForwardingPlatform::list_dir(p, n);
    }
  } unlisted(cap_.host());
  platform::ScopedPlatform use(unlisted);
  select_adapter(OVMAPI_NIC_3410);
  EXPECT_EQ(upgrade({"-bc", image_, dump_}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 50u);
  EXPECT_TRUE(engine_.calls.empty()) << engine_.rows().size();
}

TEST_F(UpgradeCmdTest, APackageGroupDeletionFailureRestoresWithoutUpgrading) {
  select_adapter(OVMAPI_NIC_46020);
  engine_.on_delete_swimb = [] { return -1; };
  engine_.on_cmd = [&](const std::string& row, const std::vector<std::string>& w) {
    if (row.find("dump") != std::string::npos) write_file(w[1], "NVM");
    return 0;
  };
  EXPECT_EQ(upgrade({"-mbi", image_, dump_}), TCL_OK);
  EXPECT_EQ(g_uUpgRetCode, 138u);
  EXPECT_EQ(engine_.rows(), (std::vector<std::string>{"tcl_al_nvm_dump_cmd",
                                                      "delete_same_ver_swimb_group",
                                                      "tcl_al_nvm_prg_cmd",
                                                      "tcl_al_nvm_dump_cmd"}))
      << "the restored NVM is read back";
}

TEST_F(UpgradeCmdTest, AFailedDumpLeavesItsMessageAndStops) {
  select_adapter(OVMAPI_NIC_3410);
  engine_.on_cmd = [&](const std::string& row, const std::vector<std::string>&) {
    if (row.find("dump") == std::string::npos) return 0;
    Tcl_SetObjResult(interp_, Tcl_NewStringObj("cannot create the dump", -1));
    return 1;
  };
  EXPECT_EQ(upgrade({"-bc", image_, dump_}), TCL_ERROR);
  EXPECT_EQ(interp_.result(), "cannot create the dump");
  EXPECT_EQ(engine_.rows(), std::vector<std::string>{"toe_nvm_dump_cmd"});
}

// After a management-firmware upgrade of family 46020 the NIC-partition
// block is read and written back unchanged; a block that was read but
// could not be written back fails the upgrade (18), since the NVM then
// lacks part of its change.
TEST_F(UpgradeCmdTest, AManagementFirmwareUpgradeRewritesTheNicPartitionBlock) {
  struct Case {
    const char* what;
    uint32_t family;
    const char* option;
    int engine_result;
    uint32_t get_status, set_status;
    std::vector<std::string> calls;
  } cases[] = {
      {"46020 -mfw: read and written back", OVMAPI_NIC_46020, "-mfw", 0, 0, 0, {"get", "set"}},
      {"a write asking for a reboot", OVMAPI_NIC_46020, "-mfw", 0, 0, 201, {"get", "set"}},
      {"a failed write", OVMAPI_NIC_46020, "-mfw", 0, 0, 5, {"get", "set"}},
      {"an unreadable block is not written", OVMAPI_NIC_46020, "-mfw", 0, 36, 0, {"get"}},
      {"a failed upgrade repairs nothing", OVMAPI_NIC_46020, "-mfw", 1, 0, 0, {}},
      {"-mfw1 is another image", OVMAPI_NIC_46020, "-mfw1", 0, 0, 0, {}},
      {"boot code", OVMAPI_NIC_46020, "-bc", 0, 0, 0, {}},
      {"another family", OVMAPI_NIC_483XX, "-mfw", 0, 0, 0, {}},
  };
  for (const Case& k : cases) {
    select_adapter(k.family);
    std::vector<std::string> calls;
    uint32_t handle_seen = 0;
    OV_NIC_PART_CFG read_back;
    memset(&read_back, 0xEE, sizeof read_back);
    api_->GetNicPartCfg = [&](uint32_t h, OV_NIC_PART_CFG* cfg) {
      calls.push_back("get");
      handle_seen = h;
      EXPECT_EQ(cfg->version, 5u) << k.what;
      cfg->mode = OV_NIC_PART_MODE_NPAR10;
      cfg->funcs[3].flags = OV_NIC_PART_ENABLED | OV_NIC_PART_ISCSI;
      return k.get_status;
    };
    api_->SetNicPartCfg = [&](uint32_t h, OV_NIC_PART_CFG* cfg) {
      calls.push_back("set");
      EXPECT_EQ(h, handle_seen) << k.what;
      read_back = *cfg;
      return k.set_status;
    };
    engine_.on_cmd = [&](const std::string& row, const std::vector<std::string>&) {
      if (row.find("upgrade") == std::string::npos && row.find("prg") == std::string::npos)
        return 0;
      if (k.engine_result) error_handler(7);
      return k.engine_result;
    };
    g_uUpgRetCode = 0;
    const int rc = upgrade({k.option, image_});
    const bool set_failed = k.calls.size() == 2 && k.set_status != 0 && k.set_status != 201;
    EXPECT_EQ(rc, k.engine_result || set_failed ? TCL_ERROR : TCL_OK) << k.what;
    if (set_failed) {
      EXPECT_EQ(g_uUpgRetCode, 18u) << k.what;
    }
    EXPECT_EQ(calls, k.calls) << k.what;
    if (calls.size() == 2) {
      EXPECT_EQ(read_back.version, 5u) << k.what << ": written as it was read";
      EXPECT_EQ(read_back.mode, uint32_t(OV_NIC_PART_MODE_NPAR10)) << k.what;
      EXPECT_EQ(read_back.funcs[3].flags, uint8_t(OV_NIC_PART_ENABLED | OV_NIC_PART_ISCSI))
          << k.what;
    }
  }
}

// The check before only warns: its mismatch is not the outcome of an
// upgrade whose check after passes, on a plain 483XX, on one of the
// storage adapters whose blocks are rewritten then, and on a 46020.
TEST_F(UpgradeCmdTest, PackageUpgradesCheckTheCrcFirstAndGoOnWhateverItSays) {
  struct Case {
    const char* what;
    uint32_t family;
    bool storage;
    std::vector<std::string> rows;
  } cases[] = {
      {"483XX", OVMAPI_NIC_483XX, false,
       {"tcl_al_nvm_crc_cmd", "tcl_al_nvm_mbi_upgrade_cmd", "tcl_al_nvm_crc_cmd"}},
      {"483XX storage adapter", OVMAPI_NIC_483XX, true,
       {"tcl_al_nvm_crc_cmd", "tcl_al_nvm_mbi_upgrade_cmd", "tcl_al_nvm_crc_cmd"}},
      {"46020", OVMAPI_NIC_46020, false,
       {"tcl_al_nvm_dump_cmd", "delete_same_ver_swimb_group", "tcl_al_nvm_crc_cmd",
        "tcl_al_nvm_mbi_upgrade_cmd", "tcl_al_nvm_crc_cmd"}},
  };
  for (const Case& k : cases) {
    select_adapter(k.family);
    if (k.storage) {
      g_AdapterInfoEx.vendor_id = kOrvaneVendorId;
      g_AdapterInfoEx.device_id = 0x4830;
      g_AdapterInfoEx.subsystem_vendor_id = kServerMakerSubVendorId;
      g_AdapterInfoEx.subsystem_id = 0x1020;
    }
    engine_.calls.clear();
    int crc_calls = 0;
    engine_.on_cmd = [&](const std::string& row, const std::vector<std::string>& w) {
      if (row.find("dump") != std::string::npos) write_file(w[1], "NVM");
      if (row.find("crc") != std::string::npos && ++crc_calls == 1) return 21;
      return 0;
    };
    g_uUpgRetCode = 0;
    EXPECT_EQ(upgrade({"-mbi", image_, dump_}), TCL_OK) << k.what;
    EXPECT_EQ(engine_.rows(), k.rows) << k.what;
    EXPECT_EQ(g_uUpgRetCode, 0u) << k.what << ": the mismatch found before is not the outcome";
  }
}

TEST_F(UpgradeCmdTest, CrcTakesOnlyNoPrintAndRecordsTheEngineResult) {
  select_adapter(OVMAPI_NIC_3410);
  EXPECT_EQ(EvalCommandWords(interp_, {"crc", "-fix"}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 2u);
  EXPECT_EQ(EvalCommandWords(interp_, {"crc", "-no_print", "x"}), TCL_ERROR);
  EXPECT_TRUE(engine_.calls.empty());

  EXPECT_EQ(EvalCommandWords(interp_, {"crc", "-NO_PRINT"}), TCL_OK);
  EXPECT_EQ(engine_.calls.back().words, (std::vector<std::string>{"crc", "-NO_PRINT"}));
  engine_.on_cmd = [](const std::string&, const std::vector<std::string>&) {
    error_handler(5);
    return 103;
  };
  EXPECT_EQ(EvalCommandWords(interp_, {"crc"}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 103u) << "the operation's result replaces its own code";

  select_adapter(OVMAPI_NIC_483XX);
  engine_.calls.clear();
  EXPECT_EQ(EvalCommandWords(interp_, {"crc"}), TCL_ERROR);
  EXPECT_EQ(engine_.rows(), std::vector<std::string>{"tcl_al_nvm_crc_cmd"});
  select_adapter(2);
  EXPECT_EQ(EvalCommandWords(interp_, {"crc"}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 1u);
}

TEST(StorageRepairWindow, OnlyPackageVersions835To837) {
  struct Case {
    int major, minor;
    bool in;
  } cases[] = {{8, 34, false}, {8, 35, true}, {8, 36, true}, {8, 37, true},
               {8, 38, false}, {7, 99, false}, {9, 0, false}};
  for (const Case& k : cases)
    EXPECT_EQ(InStorageRepairWindow(k.major, k.minor), k.in) << k.major << "." << k.minor;
}

TEST(DumpDigest, CoversEveryByteAfterAZeroByte) {
  testsupport::EngineCapture cap;
  const std::string a = cap.write("a", std::string("AB\0CD", 5));
  const std::string b = cap.write("b", std::string("AB\0CE", 5));
  uint32_t la = 0, lb = 0;
  uint8_t* ba = ReadBinFileIntoBuffer(a.c_str(), &la);
  uint8_t* bb = ReadBinFileIntoBuffer(b.c_str(), &lb);
  ASSERT_TRUE(ba && bb);
  EXPECT_EQ(la, 5u);
  EXPECT_NE(sha256(std::string(ba, ba + la)), sha256(std::string(bb, bb + lb)));
  delete[] ba;
  delete[] bb;
  EXPECT_EQ(ReadBinFileIntoBuffer(cap.path("missing").c_str(), &la), nullptr);
}

}  // namespace
