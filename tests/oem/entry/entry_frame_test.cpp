// The frame every entry point runs: result texts, the log switch and its
// stickiness, the management API and the interpreter left as found on
// every path, the system-log lines, and exceptions kept inside.
#include <gtest/gtest.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tsly_debug.h"
#include "host/locks.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/entry/oem_frame.h"
#include "oem/entry/result_codes.h"
#include "oem/model/device_model.h"
#include "orvn_oem.h"
#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/child_process.h"
#include "tests/support/held_thread.h"
#include "tests/support/oem_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ResultTexts, EveryCodeHasItsRowTextAndOthersAreNotSupported) {
  struct {
    int code;
    const char* text;
  } const cases[] = {
      {0, " 0 - RET_SUCCESSFUL : The discovery or operation is successful.\r\n"},
      {12, " 12 - RET_DISCOV_FILE_CREATE_FAILED : The creation of discovery file with supported "
           "NIC(s) has failed.\r\n"},
      {107, " 107 - RET_XML_SYNTAX_ERROR : The given NICFWData.xml is invalid and it contains "
            "xml-syntax error(s)\r\n"},
      {108, " 108 - RET_DIRECTORY_NOT_FOUND : The given directory is invalid and not found \r\n"},
      {112, " 112 - RET_MAC_SN_VALIDATION_FAILED : MBI Upgrade is successful but Mac "
            "Address/Serial Number validation failed.\r\n"},
      {16, "Not Supported Return Code Value\r\n"},
      {100, "Not Supported Return Code Value\r\n"},
      {-1, "Not Supported Return Code Value\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(oem_text_for_error_code(c.code), c.text);
  }
  // 28 rows, each " N - NAME : sentence\r\n" with its own code.
  int rows = 0;
  for (const KVZeDirIdaErr* r = KVZeDirIdaErr_List; r->code != -1; ++r, ++rows) {
    const std::string prefix = " " + std::to_string(r->code) + " - RET_";
    EXPECT_EQ(std::string(r->text).rfind(prefix, 0), 0u) << r->text;
    EXPECT_EQ(std::string(r->text).substr(strlen(r->text) - 2), "\r\n");
  }
  EXPECT_EQ(rows, 28);
  EXPECT_STREQ(oem_get_lib_version_info(), "9.14.0");
}

class EntryFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testsupport::build_oem_server(host_, static_cast<unsigned>(getpid()) + 0x100);
  }
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    testsupport::remove_oem_server_sets(server_);
  }
  std::string log_text() const { return host_.file_content(oem_entry::kDebugLogPath); }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  testsupport::OemServer server_;
  test_support::ScopedTempDir dir_;
};

// Every path of every entry point, twice in one process: the API is as the
// caller had it, no interpreter is left, and a second round still works.
TEST_F(EntryFrame, ManagementApiAndInterpreterLeftAsFoundOnEveryPath) {
  dir_.write("NICFWData.xml", "<nic_fw_package><broken></nic_fw_package>");
  test_support::ScopedTempDir empty;
  const std::string missing = dir_.file("no-such-dir");
  const std::string out = dir_.file("out.xml");
  struct Call {
    const char* name;
    std::function<uint32_t()> run;
    uint32_t want;
  } const calls[] = {
      {"discovery, missing directory", [&] { return oem_do_discovery_with_files(out.c_str(), missing.c_str()); }, 108},
      {"discovery, malformed catalogue", [&] { return oem_do_discovery_with_files(out.c_str(), dir_.path().c_str()); }, 107},
      {"discovery, nothing valid", [&] { return oem_do_discovery_with_files(out.c_str(), empty.path().c_str()); }, 12},
      {"adapter info, missing directory", [&] { int n = -5; return oem_get_adapter_info(nullptr, &n, missing.c_str()); }, 108},
      {"adapter info, nothing valid", [&] { int n = -5; return oem_get_adapter_info(nullptr, &n, empty.path().c_str()); }, 102},
      {"adapter export", [&] { return orvane_internal_get_adapter_fw_info(dir_.file("a.xml").c_str()); }, 0},
      {"package export, no package", [&] { return orvane_internal_get_mbi_fw_info(dir_.file("m.xml").c_str(), missing.c_str()); }, 7},
  };
  for (bool caller_holds_api : {false, true}) {
    if (caller_holds_api) {
      ASSERT_EQ(OVmapiInitializeEx(0), 0u);
    }
    for (int round = 0; round < 2; ++round)
      for (const Call& c : calls) {
        SCOPED_TRACE(std::string(c.name) + (caller_holds_api ? " (caller holds the API)" : ""));
        EXPECT_EQ(c.run(), c.want);
        EXPECT_EQ(OVmapiIsInitialized(), caller_holds_api ? 0u : 39u);
        EXPECT_EQ(g_TclInterp, nullptr);
      }
    if (caller_holds_api) {
      OVmapiUninitialize();
      EXPECT_EQ(OVmapiIsInitialized(), 39u) << "the caller's one reference was all that was left";
    }
  }
}

// Calls from two threads at once run one after the other: each gets its
// own whole frame and its own result, and the process stays up.
TEST_F(EntryFrame, CallsFromTwoThreadsRunOneAfterTheOther) {
  test_support::ScopedTempDir empty;
  constexpr int kRounds = 8;
  std::atomic<int> export_ok{0}, info_ok{0};
  std::thread exporter([&] {
    const std::string out = dir_.file("adapters.xml");
    for (int i = 0; i < kRounds; ++i)
      if (orvane_internal_get_adapter_fw_info(out.c_str()) == 0) ++export_ok;
  });
  std::thread counter([&] {
    for (int i = 0; i < kRounds; ++i) {
      int n = -5;
      if (oem_get_adapter_info(nullptr, &n, empty.path().c_str()) == 102 && n == 0) ++info_ok;
    }
  });
  exporter.join();
  counter.join();
  EXPECT_EQ(export_ok.load(), kRounds);
  EXPECT_EQ(info_ok.load(), kRounds);
  EXPECT_EQ(OVmapiIsInitialized(), 39u);
  EXPECT_EQ(g_TclInterp, nullptr);
}

// A thread that made calls leaves none of the interpreter library's data
// behind once it has ended.
TEST_F(EntryFrame, ThreadsThatMadeCallsLeaveNothingBehind) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the leak check needs the sanitizer build";
#else
  test_support::ScopedTempDir empty;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      int n = -5;
      if (oem_get_adapter_info(nullptr, &n, empty.path().c_str()) == 102) ++ok;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Another thread inside a call until the end of the scope: the call has
// started, ran `inside` and waits there to be let go, then runs `leaving`.
std::function<void(const testsupport::HeldThread::Hold&)> call_held_inside(
    std::function<void()> inside, std::function<void()> leaving = [] {}) {
  return [inside, leaving](const testsupport::HeldThread::Hold& hold) {
    static const oem_entry::FrameSpec spec = {"slow_call", nullptr, false, false, false, false,
                                              false};
    oem_entry::RunEntryPoint(spec, [&](oem_entry::OemCall& call) {
      if (call.Start() == 0) inside();
      hold();
      leaving();
      return 0u;
    });
  };
}

// Runs body in a child forked now; a child that waits for ever is killed.
// The child then forks in turn, as one that goes on to run a program does:
// every lock's fork handler meets what the first fork left of its lock.
int in_forked_child(const std::function<int()>& body) {
  return testsupport::run_in_child_within(10, [&] {
    const int rc = body();
    if (rc != 0) return rc;
    return testsupport::run_in_child([] { return 0; }) == 0 ? 0 : 100;
  });
}

// A process forks while another thread is inside a call: the child makes
// calls of its own at once, and the adapter the parent's call holds in
// diagnostic mode counts in the child as held by another process.
TEST_F(EntryFrame, AChildForkedDuringACallMakesItsOwnCalls) {
  test_support::ScopedTempDir empty;
  uint32_t handle = 0, held_by_parent = 1;
  int rc = -1;
  {
    testsupport::HeldThread parent(call_held_inside(
        [&] {
          if (OVmapiGetHandleByServiceName("eth4", &handle) == 0)
            held_by_parent = OVmapiInitDiag(handle);
        },
        [&] { OVmapiUnInitDiag(handle); }));
    ASSERT_EQ(held_by_parent, 0u);
    rc = in_forked_child([&] {
      int n = -5;
      if (oem_get_adapter_info(nullptr, &n, empty.path().c_str()) != 102) return 1;
      bool held = true;
      if (engine_mgmt::calls().HeldInDiag(handle, &held) != 0 || held) return 2;
      if (OVmapiInitDiag(handle) == 0) return 3;
      return 0;
    });
  }
  EXPECT_EQ(rc, 0);
}

// The interpreter of the parent's running call belongs to a thread the
// child does not have: the child's first call leaves none behind, even one
// refused before its start, and the next one makes its own.
TEST_F(EntryFrame, AChildForkedDuringACallHasNoneOfTheParentsInterpreter) {
  Tcl_Interp* parents = nullptr;
  int rc = -1;
  {
    testsupport::HeldThread parent(call_held_inside([&] { parents = g_TclInterp; }));
    ASSERT_NE(parents, nullptr);
    rc = in_forked_child([&] {
      if (oem_do_discovery_with_files("x.xml", dir_.file("none").c_str()) != 108) return 1;
      if (g_TclInterp != nullptr) return 2;
      const oem_entry::FrameSpec spec = {"child_call", nullptr, false, false, false, false, false};
      const uint32_t made = oem_entry::RunEntryPoint(spec, [&](oem_entry::OemCall& call) {
        return call.Start() == 0 && g_TclInterp && g_TclInterp != parents ? 0u : 1u;
      });
      return made == 0 && g_TclInterp == nullptr ? 0 : 3;
    });
  }
  EXPECT_EQ(rc, 0);
}

// A fork while another thread is inside the management API's lock waits
// for that step; the child's calls then have the lock.
TEST_F(EntryFrame, AForkWhileAnotherThreadIsInsideTheManagementApiLeavesTheChildItsCalls) {
  test_support::ScopedTempDir empty;
  std::atomic<bool> holding{false}, forked{false};
  std::thread inside([&] {
    if (ApiLockEnter()) {
      holding = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ApiLockLeave();
    }
    while (!forked.load()) std::this_thread::yield();
  });
  while (!holding.load()) std::this_thread::yield();
  const int rc = in_forked_child([&] {
    int n = -5;
    return oem_get_adapter_info(nullptr, &n, empty.path().c_str()) == 102 ? 0 : 1;
  });
  forked = true;
  inside.join();
  EXPECT_EQ(rc, 0);
}

// Scratch a killed run left is swept at the start of the next call: the
// library's own names only, of processes no longer running only, entries
// of this user only, never a link nor through one.
TEST_F(EntryFrame, ScratchOfDeadProcessesIsSweptAtTheStartOfACall) {
  const std::string dead = "999999", live = "4242", self = std::to_string(getpid());
  host_.add_dir("/proc/" + live);
  host_.add_file("/etc/victim", "keep");
  enum Kind { folder, file, link };
  const struct {
    std::string path;
    Kind kind;
    bool swept;
  } cases[] = {
      {"/var/tmp/mbi." + dead + ".a1B2c3", folder, true},
      {"/var/tmp/pldmmbi." + dead + ".a1B2c3", folder, true},
      {"/tmp/orvn_regdump_" + dead + ".a1B2c3", folder, true},
      {"/tmp/orvn_vpd_" + dead + ".a1B2c3", folder, true},
      {"/lib/firmware/nvm_putfile-" + dead + "-0", file, true},
      {"/lib/firmware/nvm_write-" + dead + "-7", file, true},
      {"/lib/firmware/nvm_cfgfile-" + dead + "-1", file, true},
      {"/var/tmp/mbi." + live + ".a1B2c3", folder, false},
      {"/var/tmp/mbi." + self + ".a1B2c3", folder, false},
      {"/lib/firmware/nvm_write-" + live + "-0", file, false},
      {"/var/tmp/mbi.12ab34", folder, false},          // no process id
      {"/lib/firmware/nvm_putfile-0", file, false},    // no process id
      {"/lib/firmware/fw" + dead + "-0.bin", file, false},
      {"/var/tmp/mbi." + dead + ".linked", link, false},
      {"/lib/firmware/nvm_write-" + dead + "-9", link, false},
  };
  for (const auto& c : cases) {
    if (c.kind == folder) {
      host_.add_file(c.path + "/UBA.bin", "member");
      host_.add_symlink(c.path + "/victim", "/etc/victim");
    } else if (c.kind == file) {
      host_.add_file(c.path, "upload");
    } else {
      host_.add_symlink(c.path, "/etc/victim");
    }
  }
  // Another user's file under one of the names is not this library's.
  const std::string foreign = "/lib/firmware/nvm_write-" + dead + "-5";
  host_.add_file(foreign, "theirs");
  ASSERT_EQ(chown(host_.real_path(foreign).c_str(), 4321, 4321), 0);

  test_support::ScopedTempDir empty;
  int n = 0;
  EXPECT_EQ(oem_get_adapter_info(nullptr, &n, empty.path().c_str()), 102u);
  struct stat st;
  for (const auto& c : cases)
    EXPECT_EQ(lstat(host_.real_path(c.path).c_str(), &st) != 0, c.swept) << c.path;
  EXPECT_EQ(host_.file_content(foreign), "theirs");
  EXPECT_EQ(host_.file_content("/etc/victim"), "keep");
}

// Refusals before the start do not reach the management API at all: no
// interface is asked anything.
TEST_F(EntryFrame, PathAndCatalogueRefusalsNeverStartTheManagementApi) {
  dir_.write("NICFWData.xml", "<nic_fw_package><broken></nic_fw_package>");
  const std::string out = dir_.file("out.xml");
  struct {
    const char* name;
    std::string dir;
    uint32_t want;
  } const cases[] = {{"malformed catalogue", dir_.path(), 107},
                     {"missing directory", dir_.file("none"), 108},
                     {"a file, not a directory", dir_.file("NICFWData.xml"), 108}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.clear_net_requests();
    EXPECT_EQ(oem_do_discovery_with_files(out.c_str(), c.dir.c_str()), c.want);
    EXPECT_TRUE(host_.net_requests().empty());
    EXPECT_EQ(access(out.c_str(), F_OK), -1) << "no discovery file";
  }
}

// A catalogue refused for its owner or mode stops discovery with 107 as a
// malformed one does; the log names the cause, not a syntax error.
TEST_F(EntryFrame, ACatalogueRefusedForItsOwnerOrModeIsNotCalledMalformed) {
  const std::string out = dir_.file("out.xml");
  const std::string cat = dir_.write("NICFWData.xml", "<nic_fw_package/>");
  struct {
    const char* name;
    mode_t mode;
    bool given_away;  // owned by another user (needs root)
    const char* cause;
  } const cases[] = {
      {"group-writable", 0664, false, "its mode 0664 lets its group or others write it"},
      {"writable by others", 0606, false, "its mode 0606 lets its group or others write it"},
      {"another user's", 0644, true, "it is owned by user 65534, neither root nor this user"},
      {"malformed", 0600, false, nullptr},
  };
  host_.add_dir("/tmp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.given_away && geteuid() != 0) continue;
    if (!c.cause) dir_.write("NICFWData.xml", "<nic_fw_package><broken></nic_fw_package>");
    ASSERT_EQ(::chmod(cat.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(cat.c_str(), c.given_away ? 65534 : geteuid(), static_cast<gid_t>(-1)), 0);
    host_.remove_tree("/tmp/kv.log");
    const int rc = testsupport::run_in_child([&] {
      if (oem_get_debug_info("/tmp/kv.log") != 0) return 1;
      return oem_do_discovery_with_files(out.c_str(), dir_.path().c_str()) == 107 ? 0 : 2;
    });
    ASSERT_EQ(rc, 0);
    const std::string log = host_.file_content("/tmp/kv.log");
    EXPECT_NE(log.find("Invalid NICFWData.xml file: " + dir_.path() + " !!!"), std::string::npos)
        << log;
    if (c.cause)
      EXPECT_NE(log.find(std::string("The given NICFWData.xml is refused: ") + c.cause + " !!!"),
                std::string::npos)
          << log;
    else
      EXPECT_EQ(log.find("is refused"), std::string::npos) << log;
  }
  ASSERT_EQ(::chown(cat.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
}

TEST_F(EntryFrame, DebugLevelTurnsTheLogOnForTheRestOfTheProcess) {
  const std::string missing = dir_.file("no-such-dir");
  struct {
    const char* value;
    bool logs;
  } const cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"7", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    host_.remove_tree(oem_entry::kDebugLogPath);
    int rc = testsupport::run_in_child([&] {
      testsupport::ScopedEnv env("DEBUG_LEVEL", c.value);
      if (oem_do_discovery_with_files("x.xml", missing.c_str()) != 108) return 1;
      env.set(nullptr);
      if (oem_text_for_error_code(0) == nullptr) return 2;
      return 0;
    });
    ASSERT_EQ(rc, 0);
    const std::string log = log_text();
    if (!c.logs) {
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_NE(log.find("oem_do_discovery_with_files(): API Entry Point."), std::string::npos);
    EXPECT_NE(log.find("Invalid firmware_file directory path"), std::string::npos);
    EXPECT_NE(log.find("oem_do_discovery_with_files():  Final Return Code from this API: 108."),
              std::string::npos);
    // The variable was gone for the second call: the log stayed on.
    EXPECT_NE(log.find("Returned Error String for given error code from this API"),
              std::string::npos);
  }
}

TEST_F(EntryFrame, DebugInfoRefusesAFileItCannotOpenAndKeepsTheSetting) {
  int rc = testsupport::run_in_child([&] {
    if (oem_get_debug_info("/no-such-folder/x.log") != 7) return 1;
    if (KVFWLibLogFile[0] != '\0') return 2;
    if (oem_get_debug_info(std::string(300, 'a').c_str()) != 7) return 3;
    if (oem_get_debug_info("/tmp/mine.log") != 0) return 4;
    if (strcmp(KVFWLibLogFile, "/tmp/mine.log") != 0) return 5;
    if (oem_get_debug_info("/no-such-folder/y.log") != 7) return 6;
    if (strcmp(KVFWLibLogFile, "/tmp/mine.log") != 0) return 7;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  const std::string log = host_.file_content("/tmp/mine.log");
  EXPECT_EQ(log.find("Getting debug info"), std::string::npos) << "written before the log was on";
  EXPECT_NE(log.find("oem_get_debug_info():  Return Code: 0."), std::string::npos);
}

TEST(SyslogLines, FailuresGetThePreambleAndTextIsNeverAFormat) {
  std::vector<std::string> lines;
  oem_entry::ScopedSyslogWriter rec([&](const std::string& l) { lines.push_back(l); });
  const std::string preamble =
      "The operation has failed with following error code !!! The reason for failure is as "
      "follows ...";
  struct {
    int32_t code;
    size_t count;
  } const cases[] = {{0, 1}, {1, 1}, {-1, 1}, {7, 2}, {102, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    lines.clear();
    oem_entry::LogSysVarlogMsg("text %s %n", c.code);
    ASSERT_EQ(lines.size(), c.count);
    if (c.count == 2) {
      EXPECT_EQ(lines[0], preamble);
    }
    EXPECT_EQ(lines.back(), "text %s %n");
  }
}

TEST_F(EntryFrame, ResultTextGoesToTheSystemLogOnlyWhereTheFrameSaysSo) {
  std::vector<std::string> lines;
  oem_entry::ScopedSyslogWriter rec([&](const std::string& l) { lines.push_back(l); });
  const oem_entry::FrameSpec with = {"with_syslog", nullptr, false, true, true, false, false};
  EXPECT_EQ(oem_entry::RunEntryPoint(with, [](oem_entry::OemCall&) { return 9u; }), 9u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], oem_text_for_error_code(9));
  lines.clear();
  EXPECT_EQ(oem_do_discovery_with_files(dir_.file("d.xml").c_str(), dir_.file("none").c_str()),
            108u);
  EXPECT_TRUE(lines.empty());
}

TEST_F(EntryFrame, AnExceptionInTheWorkIsReportedAsFailureAfterTheTeardown) {
  const oem_entry::FrameSpec spec = {"throwing", nullptr, false, true, false, false, false};
  uint32_t rc = oem_entry::RunEntryPoint(spec, [](oem_entry::OemCall& call) -> uint32_t {
    if (call.Start() != 0) return 1;
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(rc, 7u);
  EXPECT_EQ(OVmapiIsInitialized(), 39u);
  EXPECT_EQ(g_TclInterp, nullptr);
}

}  // namespace
