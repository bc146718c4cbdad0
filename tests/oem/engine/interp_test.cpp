// The interpreter front end: the command table, interpreters made and
// deleted many times in one process, command lines built as word lists,
// ProcessCommand's run (diagnostic mode, the command, "q"), the quit
// command's table, and the dispatch of the engine commands by family.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "foundation/tsly_debug.h"
#include "engine/engine_console.h"
#include "oem/engine/engine_facade.h"
#include "tests/support/test_engine_targets.h"
#include "tcl_diag/diag/upgrade46020/cfg_options_46020.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/temp_dir.h"

namespace {

using enginetest::FakeMgmt;
using enginetest::Interp;
using enginetest::select_adapter;

// What the test engine functions saw.
std::vector<std::string> g_words;
// Name of the engine function reached last, empty when none was. Tests that make several calls
// clear it in between, so an old name cannot pass for a new call.
std::string g_called;
// What each probe returns to the front end: 0 for success, anything else for an engine failure.
int g_result = 0;

// Copies the words into strings, because the Tcl objects belong to the caller and may be gone by
// the time a test looks at them.
std::vector<std::string> words_of(int objc, Tcl_Obj* const objv[]) {
  std::vector<std::string> w;
  for (int i = 0; i < objc; ++i) w.push_back(Tcl_GetString(objv[i]));
  return w;
}

// Defines a probe for an engine function with Tcl's command signature. It notes the function's
// name and words, then returns g_result, so a test can steer the outcome without any engine code
// running.
#define ORVN_TEST_TCL_TARGET(fn)                                                      \
  int fn##_probe(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {          \
    g_called = #fn;                                                                    \
    g_words = words_of(objc, objv);                                                    \
    return g_result;                                                                   \
  }
// The same probe for engine functions that take the callback record in place of client data and
// interpreter.
#define ORVN_TEST_TOE_TARGET(fn)                                                      \
  int fn##_probe(NVM_INTERFACE, int objc, Tcl_Obj* const objv[]) {                     \
    g_called = #fn;                                                                    \
    g_words = words_of(objc, objv);                                                    \
    return g_result;                                                                   \
  }
ORVN_TEST_TCL_TARGET(tcl_al_nvm_prg_cmd)
ORVN_TEST_TCL_TARGET(tcl_al_nvm_dump_cmd)
ORVN_TEST_TCL_TARGET(tcl_al_nvm_crc_cmd)
ORVN_TEST_TCL_TARGET(tcl_al_nvm_dir_cmd)
ORVN_TEST_TCL_TARGET(tcl_al_nvm_upgrade_cmd)
ORVN_TEST_TCL_TARGET(tcl_al_nvm_mbi_upgrade_cmd)
ORVN_TEST_TOE_TARGET(toe_nvm_upgrade_cmd)
ORVN_TEST_TOE_TARGET(toe_nvm_prg_cmd)
ORVN_TEST_TOE_TARGET(toe_nvm_dump_cmd)
ORVN_TEST_TOE_TARGET(toe_nvm_crc_cmd)
ORVN_TEST_TOE_TARGET(toe_nvm_dir_cmd)

// Every engine command of the front end answered by a probe.
class ProbedEngine {
 public:
  // Copies the whole target table before any entry is changed. The destructor assigns that copy
  // back, so entries replaced later in the test are undone as well.
  ProbedEngine() : saved_(test_engine_targets()) {
    EngineTargets& t = test_engine_targets();
    t.tcl_al_nvm_prg_cmd = tcl_al_nvm_prg_cmd_probe;
    t.tcl_al_nvm_dump_cmd = tcl_al_nvm_dump_cmd_probe;
    t.tcl_al_nvm_crc_cmd = tcl_al_nvm_crc_cmd_probe;
    t.tcl_al_nvm_dir_cmd = tcl_al_nvm_dir_cmd_probe;
    t.tcl_al_nvm_upgrade_cmd = tcl_al_nvm_upgrade_cmd_probe;
    t.tcl_al_nvm_mbi_upgrade_cmd = tcl_al_nvm_mbi_upgrade_cmd_probe;
    t.toe_nvm_upgrade_cmd = toe_nvm_upgrade_cmd_probe;
    t.toe_nvm_prg_cmd = toe_nvm_prg_cmd_probe;
    t.toe_nvm_dump_cmd = toe_nvm_dump_cmd_probe;
    t.toe_nvm_crc_cmd = toe_nvm_crc_cmd_probe;
    t.toe_nvm_dir_cmd = toe_nvm_dir_cmd_probe;
    // The probes' notes are global and outlive a test, so each new set of probes starts with none
    // and with a successful result.
    g_called.clear();
    g_words.clear();
    g_result = 0;
  }
  ~ProbedEngine() { test_engine_targets() = saved_; }

 private:
  EngineTargets saved_;
};

class InterpTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Family 46020 is the starting point, so a plain "_dump" reaches tcl_al_nvm_dump_cmd unless a
    // test selects another adapter.
    select_adapter(OVMAPI_NIC_46020);
  }
  // Runs one command directly in the interpreter, without ProcessCommand: no diagnostic mode is
  // entered and no "q" follows. The words go in as finished objects, so Tcl does not parse them
  // and special characters need no quoting. The result is Tcl's own code.
  int eval(const std::vector<std::string>& words) {
    std::vector<Tcl_Obj*> objs;
    for (const auto& w : words) {
      objs.push_back(Tcl_NewStringObj(w.c_str(), -1));
      // The evaluation needs objects that somebody holds; the reference taken here is dropped
      // after the call.
      Tcl_IncrRefCount(objs.back());
    }
    int rc = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
    return rc;
  }
  // Takes the full path of an upgrade call: the words become a command line in g_szUpgCommand, and
  // ProcessCommand reads it back and runs it. If the line cannot be built, the assertion returns
  // before an old line could be run.
  void run(const std::vector<std::string>& words) {
    ASSERT_TRUE(BuildUpgCommand(words));
    ProcessCommand(interp);
  }

  // The order of these members matters. The platform refers to the host, and the interpreter comes
  // last so that it is deleted first, while the fake management calls and the probes are still in
  // place.
  sim::Host host;
  platform::ScopedPlatform use{host};
  FakeMgmt api;
  ProbedEngine engine;
  Interp interp;
};

TEST_F(InterpTest, ANewInterpreterKnowsTheSixteenCommands) {
  ASSERT_NE(interp.get(), nullptr);
  int n = 0;
  // The table ends at the entry with a null name. The walk counts as it checks, so a command added
  // to the table without changing the expected 16 fails here.
  for (const CmdEntry* c = Cmd_List; c->name; ++c, ++n) {
    Tcl_CmdInfo info;
    EXPECT_TRUE(Tcl_GetCommandInfo(interp, c->name, &info)) << c->name;
    EXPECT_NE(c->help, nullptr);
  }
  EXPECT_EQ(n, 16);
  EXPECT_STREQ(Tcl_GetVar(interp, "tcl_interactive", TCL_GLOBAL_ONLY), "0");
  EXPECT_TRUE(g_TclInitialized);
}

// Nothing a script evaluates in the interpreter reaches the file system,
// other programs, sockets or the process's settings, whether by a command's
// own name, an ensemble's implementation or another namespace; ordinary Tcl
// stays.
TEST_F(InterpTest, AScriptReachesNoFileProgramSocketOrProcessSetting) {
  test_support::ScopedTempDir dir;
  const std::string d = dir.path();
  const std::string src = dir.write("src", "kept");
  // A narrow mode is set so that the attempt to make the file 0777 would show in the check at the
  // end.
  ASSERT_EQ(chmod(src.c_str(), 0600), 0);
  // The system encoding belongs to the whole process and not to one interpreter, so a script that
  // changed it would affect everything else; it is compared again after the scripts.
  const std::string encoding = Tcl_GetEncodingName(nullptr);
  // Several actions appear more than once on purpose: mkdir, for example, is tried by its full
  // name in ::tcl::file, from inside that namespace and as "file mkdir". Hiding only the ordinary
  // command would leave the other two ways open.
  const std::vector<std::string> refused = {
      "::tcl::file::mkdir " + d + "/a",
      "namespace eval ::tcl::file {mkdir " + d + "/b}",
      "file mkdir " + d + "/c",
      "set f [::tcl::file::tempfile t " + d + "/tmp]; ::tcl::chan::puts $f x; "
      "::tcl::chan::close $f; ::tcl::file::rename -force $t " + d + "/d",
      "set f [open " + d + "/e w]; puts $f x; close $f",
      "::tcl::chan::puts [open " + d + "/f w] x",
      "::tcl::file::copy " + src + " " + d + "/g",
      "::tcl::file::rename " + src + " " + d + "/h",
      "::tcl::file::link -symbolic " + d + "/i " + src,
      "::tcl::file::delete " + src,
      "::tcl::file::attributes " + src + " -permissions 0777",
      "exec touch " + d + "/j",
      "source " + src,
      "load " + src,
      "socket -server x 0",
      "cd " + d,
      "glob " + d + "/*",
      "encoding system iso8859-1",
      "::tcl::encoding::system iso8859-1",
      "interp create child",
      "package require http",
      "::tcl::chan::pipe",
      "exit 3",
      "set ::env(PATH)",
      "set ::tcl_platform(user)",
      "info hostname",
      "::tcl::info::hostname",
      "::tcl::pkgconfig list",
  };
  for (const std::string& script : refused) {
    SCOPED_TRACE(script);
    EXPECT_EQ(Tcl_Eval(interp, script.c_str()), TCL_ERROR);
  }
  // An error alone does not prove that nothing happened, since a script of several steps can fail
  // after its first one took effect. The folder must therefore hold just the source file, with its
  // mode and content unchanged.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(d))
    entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"src"});
  struct stat st;
  ASSERT_EQ(stat(src.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream in(src);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
  EXPECT_EQ(Tcl_GetEncodingName(nullptr), encoding);

  // The other side of the restriction: arithmetic, variables, lists, lambdas and error handling
  // must keep working, so a restriction that removes too much fails here.
  const char* ordinary[] = {
      "expr {4095 + 1}",   "set x 1",          "info exists x",
      "format %d 7",       "string toupper a", "foreach i {1 2} {lappend l $i}",
      "if {1} {list a b}", "dict get {a 1} a", "apply {{v} {expr {$v * 2}}} 3",
      "catch {error e}",   "regexp {^a} abc",  "lsort -integer {3 1 2}",
  };
  for (const char* script : ordinary) {
    SCOPED_TRACE(script);
    EXPECT_EQ(Tcl_Eval(interp, script), TCL_OK) << Tcl_GetStringResult(interp);
  }
}

// Tcl itself holds the interpreter for safe (what `interp issafe` answers),
// so nothing in it can turn it back.
TEST_F(InterpTest, TheInterpreterIsSafe) { EXPECT_EQ(Tcl_IsSafe(interp), 1); }

// No script makes a command of its own, by any of the ways Tcl has (TclOO's
// classes and objects are commands too), nor takes the makers away.
TEST_F(InterpTest, AScriptMakesNoCommand) {
  const char* attempts[] = {
      "proc ::Evil {} {}",
      "apply {{} {proc ::Evil {} {}}}",
      "interp alias {} ::Evil {} set",
      "coroutine ::Evil list 1",
      "namespace ensemble create -command ::Evil -map {a set}",
      "oo::class create ::Evil",
      "::oo::class create ::Evil",
      "oo::object create ::Evil",
      "oo::copy ::oo::object ::Evil",
      "oo::define ::oo::object method m {} {}",
      "info object isa object ::oo::object",
      "oo::object destroy",
      "oo::class destroy",
  };
  // Both checks are needed: the script has to fail, and ::Evil must not exist afterwards, in case
  // the command was made before the error was raised.
  for (const char* script : attempts) {
    SCOPED_TRACE(script);
    EXPECT_EQ(Tcl_Eval(interp, script), TCL_ERROR);
    Tcl_CmdInfo info;
    EXPECT_FALSE(Tcl_GetCommandInfo(interp, "::Evil", &info));
  }
}

// No script can rename, redefine, shadow or remove an engine command for the
// rest of the call: the command still reaches the engine afterwards.
TEST_F(InterpTest, AScriptCannotReplaceAnEngineCommand) {
  const char* attempts[] = {
      "proc _dump args {return replaced}",
      "rename _dump gone",
      "apply {{} {rename ::_dump {}}}",
      "interp alias {} _dump {} set",
      "coroutine _dump list 1",
      "namespace ensemble create -command ::_dump -map {a set}",
      "::tcl::namespace::ensemble create -command ::_dump -map {a set}",
      "::tcl::namespace::import -force ::oo::copy",
      "namespace delete ::",
      "::tcl::namespace::delete ::",
      "trace add execution _dump enter {error stopped}",
      "oo::object create ::_dump",
      "oo::copy ::oo::object ::_dump",
  };
  for (const char* script : attempts) {
    SCOPED_TRACE(script);
    EXPECT_EQ(Tcl_Eval(interp, script), TCL_ERROR);
    // Cleared after each attempt, so the name found below comes from the call just made. A
    // replaced "_dump" could return TCL_OK without ever reaching the probe.
    g_called.clear();
    EXPECT_EQ(eval({"_dump", "x"}), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(g_called, "tcl_al_nvm_dump_cmd");
  }
}

// nvm hands a family 3410 subcommand its own words and the engine's device
// count; what it cannot run, and a device that does not exist, fail with
// their codes.
TEST_F(InterpTest, NvmRunsTheSubcommandAndDeviceRefusesWhatDoesNotExist) {
  select_adapter(OVMAPI_NIC_3410, 7, 0, 0x34100000);
  ASSERT_EQ(eval({"nvm", "dump", "0", "4", "f.bin"}), TCL_OK);
  EXPECT_EQ(g_called, "toe_nvm_dump_cmd");
  // The leading "nvm" is taken off and the subcommand becomes word 0. The commands that are
  // dispatched directly, such as "_dump", keep their own name as word 0.
  EXPECT_EQ(g_words, (std::vector<std::string>{"dump", "0", "4", "f.bin"}));
  EXPECT_STREQ(Tcl_GetVar2(interp, "::toe", "TOTAL_DEV", TCL_GLOBAL_ONLY), "1");
  // Code 2 stands for words that cannot be understood: an unknown or missing subcommand, or a
  // device that is no number. Code 3 answers nvm on family 46020, and code 7 a device number
  // beyond the adapters present.
  const struct {
    uint32_t family;
    std::vector<std::string> words;
    uint32_t code;
  } refused[] = {
      {OVMAPI_NIC_3410, {"nvm", "nosuch"}, 2},
      {OVMAPI_NIC_3410, {"nvm"}, 2},
      {OVMAPI_NIC_46020, {"nvm", "dump", "f.bin"}, 3},
      {OVMAPI_NIC_3410, {"device", "1", "-no_display"}, 7},
      {OVMAPI_NIC_3410, {"device", "x"}, 2},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    // The chip id is chosen to go with the family, so a refusal comes from the words or the family
    // and not from a mismatched adapter.
    select_adapter(c.family, 7, 0, c.family == OVMAPI_NIC_3410 ? 0x34100000 : 0x46A00000);
    g_uUpgRetCode = 0;
    EXPECT_EQ(eval(c.words), TCL_ERROR);
    EXPECT_EQ(g_uUpgRetCode, c.code);
  }
}

TEST_F(InterpTest, InterpretersAreMadeAndDeletedPerCallManyTimesInOneProcess) {
  // Two discoveries' worth of calls, each with its own interpreter and a
  // command run in it; the interpreter library stays usable throughout.
  for (int call = 0; call < 6; ++call) {
    Tcl_Interp* i = CreateInterp();
    ASSERT_NE(i, nullptr) << call;
    ASSERT_TRUE(BuildUpgCommand({"_dump", "/var/tmp/dump" + std::to_string(call)}));
    ProcessCommand(i);
    EXPECT_EQ(g_words.back(), "/var/tmp/dump" + std::to_string(call));
    Tcl_DeleteInterp(i);
  }
  // One entry and one exit for each of the six calls. A missing exit would leave the adapter held,
  // and the next call would then skip its own InitDiag.
  EXPECT_EQ(api.count("InitDiag"), 6u);
  EXPECT_EQ(api.count("UnInitDiag"), 6u);
}

TEST_F(InterpTest, EveryWordArrivesAtTheEngineAsOneWordWhateverItHolds) {
  // Each word holds something Tcl treats specially: quotes, variable and command substitution,
  // single braces, a comment sign, separators, or nothing at all. An unquoted "$::env(HOME)" would
  // be substituted and the empty word would vanish, so the list that arrives must equal this one
  // exactly.
  const std::vector<std::string> words = {
      "_dump",
      "/var/tmp/NVM Dump#1.BIN",
      "a\"b$c[d]e\\f{g}h;i",
      "$::env(HOME)",
      "[exec rm -rf /]",
      "{",
      "}",
      "#comment",
      "",
      "tab\tand\nnewline",
  };
  run(words);
  EXPECT_EQ(g_called, "tcl_al_nvm_dump_cmd");
  EXPECT_EQ(g_words, words);
  EXPECT_EQ(g_uUpgRetCode, 0u);
}

TEST_F(InterpTest, ACommandThatDoesNotFitIsNotBuilt) {
  // This word alone is as long as the whole buffer, so there is no room for the command name. The
  // builder then leaves the line empty, and no cut-off command can be run. In the second case the
  // name, a space, the shorter word and the end byte come to the buffer size less 3.
  std::string long_word(kUpgCommandSize, 'x');
  EXPECT_FALSE(BuildUpgCommand({"_dump", long_word}));
  EXPECT_STREQ(g_szUpgCommand, "");
  EXPECT_TRUE(BuildUpgCommand({"_dump", std::string(kUpgCommandSize - 10, 'y')}));
}

TEST_F(InterpTest, AHandWrittenQuotedLineIsReadAsWordsToo) {
  // Written straight into the buffer, past the builder. The quotes only hold the word together:
  // "[c]" and "$d" arrive as text, where an ordinary Tcl evaluation would try to substitute both.
  strcpy(g_szUpgCommand, "_dump \"/var/tmp/a b [c] $d.BIN\"");
  ProcessCommand(interp);
  EXPECT_EQ(g_words, (std::vector<std::string>{"_dump", "/var/tmp/a b [c] $d.BIN"}));
}

TEST_F(InterpTest, TheCommandRunsInsideDiagnosticModeAndQLeavesIt) {
  api->ReadFirmware = [this](uint32_t, uint32_t, uint32_t* w, uint32_t n, const char*) {
    // Checks from inside the fake that a firmware read during the run finds the adapter held; a
    // check after the run would come too late, since "q" has released it by then.
    EXPECT_TRUE(api.held);
    for (uint32_t i = 0; i < n; ++i) w[i] = 0;
    return 0u;
  };
  run({"_dump", "/var/tmp/x.bin"});
  std::vector<std::string> order;
  for (const auto& c : api.log) order.push_back(c.name);
  EXPECT_EQ(order.front(), "InitDiag");
  EXPECT_EQ(order.back(), "UnInitDiag");
  EXPECT_FALSE(api.held);
  EXPECT_FALSE(g_bIsInDiag);
  // The adapter was published to the interpreter first.
  EXPECT_EQ(interp.var("::toe", "OVMAPI_HANDLE"), "7");
}

// Stands in for an engine command that reads through the current record, so the read goes the way
// the engine's own reads do. The read's status becomes the command's result.
int reads_a_small_word(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  uint32_t v = 0;
  return static_cast<int>(gpIVm2Nvm->td_read_nv_mem32(0, 8, &v, false));
}

TEST_F(InterpTest, EveryCommandStartsWithAnEmptyReadCache) {
  ScopedEngineTarget<EngineTclCmdFn> t(test_engine_targets().tcl_al_nvm_dump_cmd,
                                       reads_a_small_word);
  uint32_t v = 0;
  ASSERT_EQ(g_VelkHelper.td_read_nv_mem32(0, 8, &v, false), 0u);
  // The read before the runs leaves one entry in the log. Each run then has to read again, which
  // makes 1 + 1 + 1 = 3; data kept from one command to the next would leave the count lower.
  ASSERT_EQ(api.count("ReadFirmware"), 1u);
  run({"_dump", "x"});
  run({"_dump", "x"});
  EXPECT_EQ(api.count("ReadFirmware"), 3u);
}

TEST_F(InterpTest, AnAdapterHeldByAnotherProcessSkipsTheCommandButStillRunsQ) {
  api.init_diag_status = OVMAPI_LOCK_NIC_FAILED;
  // With this flag and the failure flag both set, "q" must leave the adapter alone. This run never
  // took it, so releasing or restarting it would disturb the process that holds it, and code 14
  // has to survive for the caller.
  g_bIsEEPROMUpdate = true;  // an earlier command of this process wrote
  run({"_dump", "x"});
  EXPECT_EQ(g_called, "");
  EXPECT_EQ(g_uUpgRetCode, 14u);
  EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
  EXPECT_EQ(api.count("UnInitDiag"), 0u);
  EXPECT_EQ(api.count("EnableDevice"), 0u);
}

TEST_F(InterpTest, AnAdapterThisProcessStillHoldsIsUsedAndReleased) {
  api.held = true;  // an earlier "q" kept it after a failed write
  run({"_dump", "x"});
  EXPECT_EQ(g_called, "tcl_al_nvm_dump_cmd");
  // No second InitDiag is made for an adapter already held, but the run still ends with a release,
  // so the hold does not carry on to the next command.
  EXPECT_EQ(api.count("InitDiag"), 0u);
  EXPECT_EQ(api.count("UnInitDiag"), 1u);
  EXPECT_FALSE(api.held);
}

TEST_F(InterpTest, AFailedCommandMarksTheRunAsFailed) {
  g_result = 1;
  run({"_dump", "x"});
  EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
  // Back to success, so the next failure comes from the interpreter not knowing the command and
  // not from a probe.
  g_result = 0;
  run({"no_such_command"});
  EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
  run({"_dump", "x"});
  EXPECT_FALSE(g_bIsEEPROMUpdateFailed);  // cleared for every command
}

// A command that fails without a code of its own leaves the nearest one of
// the engine's table for its caller, who reads 0 and 95 as success; a code
// the command gave is kept.
TEST_F(InterpTest, AFailedCommandNeverLeavesASuccessCode) {
  // The columns are a label, the command line, what the probe returns, the code before the run and
  // the code expected after it. The unknown command and the empty xml fail before a probe is
  // reached, so their engine result is 0.
  const struct {
    const char* what;
    std::vector<std::string> line;
    int engine_result;
    uint32_t code_before;
    uint32_t code;
  } cases[] = {
      {"dump", {"_dump", "x"}, 1, 0, 11},
      {"engine upgrade", {"_upgrade", "-F", "-mbi", "x"}, 1, 0, 18},
      {"programming", {"_prg", "x"}, 1, 0, 18},
      {"unknown command", {"no_such_command"}, 0, 0, 18},
      {"xml export", {"xml", ""}, 0, 0, 159},
      {"a reboot code is no failure code", {"_dump", "x"}, 1, 95, 11},
      {"the command's own code", {"_dump", "x"}, 1, 4, 4},
      {"success", {"_dump", "x"}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    g_result = c.engine_result;
    g_uUpgRetCode = c.code_before;
    run(c.line);
    EXPECT_EQ(g_uUpgRetCode, c.code) << c.what;
  }
}

int runs_out_of_memory(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) { throw std::bad_alloc(); }
// Any exception other than running out of memory ends in the general code 1, whatever its message
// says.
int throws_other(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  throw std::runtime_error("engine fault");
}

// An exception never unwinds through the interpreter: the command fails
// with a code, the record of the call is put back, and "q" still runs.
TEST_F(InterpTest, AnExceptionInAnEngineCommandEndsItAsAFailureWithACode) {
  struct Case {
    EngineTclCmdFn target;
    uint32_t code;
  } cases[] = {{runs_out_of_memory, 34}, {throws_other, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ScopedEngineTarget<EngineTclCmdFn> t(test_engine_targets().tcl_al_nvm_dump_cmd, c.target);
    // The log of the fake grows over both cases, so the release is counted as one more than before
    // and not as a fixed number.
    const size_t released = api.count("UnInitDiag");
    g_uUpgRetCode = 0;
    run({"_dump", "x"});
    EXPECT_EQ(g_uUpgRetCode, c.code);
    EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
    EXPECT_EQ(gpIVm2Nvm, nullptr);
    EXPECT_EQ(api.count("UnInitDiag"), released + 1);
    // Run without ProcessCommand the command still returns an ordinary Tcl error, so the exception
    // is caught in the command itself and does not pass through Tcl's C frames.
    EXPECT_EQ(eval({"_dump", "x"}), TCL_ERROR);
  }
}

// The quit command: the flags, the family, chip 3414 and the restart result.
struct QuitCase {
  const char* name;
  uint32_t family;
  uint32_t chip_id;
  bool wrote;         // g_bIsEEPROMUpdate
  bool failed;        // g_bIsEEPROMUpdateFailed
  bool reload;        // g_bDriverReload
  // Set, it outweighs both a write and a requested reload: there is no restart, and the code does
  // not become 95.
  bool noreset;
  uint32_t restart;   // OVmapiEnableDevice's answer
  uint32_t code_in;   // g_uUpgRetCode before q
  // From here on the fields are what "q" must do: its Tcl result, whether a restart was tried,
  // whether diagnostic mode was left, and the final code.
  int rc;
  bool restarted;
  bool left_diag;
  uint32_t code_out;
};

class QuitTest : public InterpTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitTest, FollowsTheTable) {
  const QuitCase& k = GetParam();
  select_adapter(k.family, 7, 0, k.chip_id);
  g_bIsEEPROMUpdate = k.wrote;
  g_bIsEEPROMUpdateFailed = k.failed;
  g_bDriverReload = k.reload;
  g_bNoReset = k.noreset;
  // The global flag and the fake's own hold describe the same state and are set together, as they
  // would be after a command has run.
  g_bIsInDiag = true;
  api.held = true;
  api.enable_status = k.restart;
  g_uUpgRetCode = k.code_in;
  EXPECT_EQ(eval({"q"}), k.rc);
  auto restarts = api.only("EnableDevice");
  EXPECT_EQ(!restarts.empty(), k.restarted);
  if (!restarts.empty()) {
    EXPECT_EQ(restarts[0].offset, 2u);  // down and up again
  }
  EXPECT_EQ(api.count("UnInitDiag") == 1, k.left_diag);
  EXPECT_EQ(g_bIsInDiag, !k.left_diag);
  EXPECT_EQ(g_uUpgRetCode, k.code_out);
}

constexpr uint32_t k3410 = 0x34100000;
// Builds a full chip id from the chip number by moving it above the low 12 bits, which stay zero.
constexpr uint32_t k3414 = kChip3414 << 12;
// Families 4, 5 and 6 are 3410, 46020 and 483XX, as the case names show. A write on 3410 restarts
// at once and keeps code 0; with restart status 8 the same row ends in 95. That 95 only replaces a
// 0: codes 35, 138, 139 and 140 stay. A failed write after an earlier successful one is the single
// row that keeps diagnostic mode and returns an error.
INSTANTIATE_TEST_SUITE_P(
    Table, QuitTest,
    ::testing::Values(
        // name, family, chip, wrote, failed, reload, noreset, restart, in, rc, restarted, left, out
        QuitCase{"NothingWritten", 4, k3410, false, false, false, false, 0, 0, TCL_OK, false, true, 0},
        QuitCase{"WriteOn46020NeedsAReboot", 5, 0, true, false, false, false, 0, 0, TCL_OK, false, true, 95},
        QuitCase{"WriteOn483XXNeedsAReboot", 6, 0, true, false, false, false, 0, 0, TCL_OK, false, true, 95},
        QuitCase{"WriteOnChip3414NeedsAReboot", 4, k3414, true, false, false, false, 0, 0, TCL_OK, false, true, 95},
        QuitCase{"WriteOn3410Restarts", 4, k3410, true, false, false, false, 0, 0, TCL_OK, true, true, 0},
        QuitCase{"FailedRestartNeedsAReboot", 4, k3410, true, false, false, false, 8, 0, TCL_OK, true, true, 95},
        QuitCase{"ResetOn483XXRestarts", 6, 0, false, false, true, false, 0, 0, TCL_OK, true, true, 0},
        QuitCase{"ResetOn483XXFailedRestart", 6, 0, false, false, true, false, 8, 0, TCL_OK, true, true, 95},
        QuitCase{"NoResetChangesNothing", 5, 0, true, false, true, true, 0, 0, TCL_OK, false, true, 0},
        QuitCase{"FailedWriteAfterSuccessKeepsEverything", 4, k3410, true, true, true, false, 0, 18, TCL_ERROR, false, false, 18},
        QuitCase{"FailedWriteAloneOnlyLeaves", 4, k3410, false, true, false, false, 0, 18, TCL_OK, false, true, 18},
        // A failed restart does not hide the outcome of a restore.
        QuitCase{"RestoredThenRestartFails", 5, 0, true, false, true, false, 8, 138, TCL_OK, true, true, 138},
        QuitCase{"DigestMismatchThenRestartFails", 4, k3410, false, false, true, false, 8, 139, TCL_OK, true, true, 139},
        QuitCase{"RestoreFailedThenRestartFails", 6, 0, false, false, true, false, 8, 140, TCL_OK, true, true, 140},
        QuitCase{"RebootNeededKeepsAnEarlierCode", 5, 0, true, false, false, false, 0, 35, TCL_OK, false, true, 35}),
    [](const ::testing::TestParamInfo<QuitCase>& i) { return std::string(i.param.name); });

// "q" takes no words. Refusing the extra one before doing anything keeps the adapter held, so a
// correct "q" can still release it.
TEST_F(InterpTest, QWithAWordRecords2AndStaysInDiagnosticMode) {
  g_bIsInDiag = true;
  EXPECT_EQ(eval({"q", "now"}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 2u);
  EXPECT_EQ(api.count("UnInitDiag"), 0u);
}

TEST_F(InterpTest, ResetOnlyAsksForTheRestartThatQMakes) {
  // Only the flag is set. Restarting here would take the adapter down while the command that asked
  // for it may still be using it; "q" does it after the command has ended.
  EXPECT_EQ(eval({"_reset"}), TCL_OK);
  EXPECT_TRUE(g_bDriverReload);
  EXPECT_EQ(api.count("EnableDevice"), 0u);
}

TEST_F(InterpTest, AResetInTheCommandRestartsTheAdapterInQ) {
  ScopedEngineTarget<EngineTclCmdFn> t(
      test_engine_targets().tcl_al_nvm_prg_cmd,
      [](ClientData, Tcl_Interp* i, int, Tcl_Obj* const[]) {
        // The engine function runs "_reset" through the record's tm_exec_cmd, so one command is
        // evaluated inside another in the same interpreter. The flag it sets has to last until the
        // "q" of the outer run, which then restarts exactly once.
        return gpIVm2Nvm->tm_exec_cmd(i, "_reset", 0) == TCL_OK ? 0 : 1;
      });
  select_adapter(OVMAPI_NIC_483XX);
  run({"_prg", "0", "x"});
  EXPECT_EQ(api.count("EnableDevice"), 1u);
  EXPECT_EQ(g_uUpgRetCode, 0u);
}

// Dispatch of the engine commands.
struct DispatchCase {
  const char* name;
  uint32_t family;
  std::vector<std::string> words;
  // The engine function expected to be reached. An empty string means that none is, and that the
  // command fails.
  const char* target;
};

class DispatchTest : public InterpTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, TheFamilyChoosesTheEngineOperation) {
  const DispatchCase& k = GetParam();
  select_adapter(k.family);
  // The first character of the target decides the expected result: a name means TCL_OK, the empty
  // string TCL_ERROR.
  EXPECT_EQ(eval(k.words), *k.target ? TCL_OK : TCL_ERROR);
  EXPECT_EQ(g_called, k.target);
  if (*k.target) {
    EXPECT_EQ(g_words, k.words);  // the name included
  }
}

// The same words go to different engines: "_dump f" reaches toe_nvm_dump_cmd on family 4 and
// tcl_al_nvm_dump_cmd on family 6. For "_upgrade" on family 5 the options count too, as "-mbi"
// selects a separate operation. Family 2 has no engine, so its row has no target.
INSTANTIATE_TEST_SUITE_P(
    Families, DispatchTest,
    ::testing::Values(
        DispatchCase{"Upgrade3410", 4, {"_upgrade", "-bc", "f"}, "toe_nvm_upgrade_cmd"},
        DispatchCase{"Prg3410", 4, {"_prg", "0", "f"}, "toe_nvm_prg_cmd"},
        DispatchCase{"Dump3410", 4, {"_dump", "f"}, "toe_nvm_dump_cmd"},
        DispatchCase{"Crc3410", 4, {"_crc"}, "toe_nvm_crc_cmd"},
        DispatchCase{"Dir3410", 4, {"dir"}, "toe_nvm_dir_cmd"},
        DispatchCase{"Prg46020", 5, {"_prg", "0", "f"}, "tcl_al_nvm_prg_cmd"},
        DispatchCase{"Dump483XX", 6, {"_dump", "f"}, "tcl_al_nvm_dump_cmd"},
        DispatchCase{"Crc46020", 5, {"_crc", "-no_print"}, "tcl_al_nvm_crc_cmd"},
        DispatchCase{"Dir483XX", 6, {"dir"}, "tcl_al_nvm_dir_cmd"},
        DispatchCase{"Upgrade46020", 5, {"_upgrade", "-bc", "f"}, "tcl_al_nvm_upgrade_cmd"},
        DispatchCase{"Mbi46020", 5, {"_upgrade", "-F", "-mbi", "f"}, "tcl_al_nvm_mbi_upgrade_cmd"},
        DispatchCase{"OtherFamily", 2, {"_dump", "f"}, ""}),
    [](const ::testing::TestParamInfo<DispatchCase>& i) { return std::string(i.param.name); });

TEST_F(InterpTest, AnEngineFailureFailsTheCommand) {
  g_result = 7;
  // An engine result of 7 is not handed on as it is; Tcl gives its result numbers meanings of
  // their own, so any failure becomes TCL_ERROR. "_reset" makes no use of the engine's result and,
  // unlike "q", accepts an extra word.
  EXPECT_EQ(eval({"_dump", "f"}), TCL_ERROR);
  EXPECT_EQ(eval({"_reset", "ignored"}), TCL_OK);
}

TEST_F(InterpTest, OtherFamiliesFailWithoutACode) {
  select_adapter(OVMAPI_NIC_2130);
  EXPECT_EQ(eval({"dir"}), TCL_ERROR);
  // The command is evaluated directly here, and refusing the family leaves the code at 0, so a
  // caller at this level has to look at the Tcl result.
  EXPECT_EQ(g_uUpgRetCode, 0u);
}

// The mode is kept in a static buffer of the bridge. For 483XX, "-mbi" is stored only when the
// adapter has the FinchP flag, while "-mfw" is stored without it; on 46020 the buffer stays empty.
TEST_F(InterpTest, TheUpgradeModeIsSetOnlyWhereTheBridgeNeedsIt) {
  select_adapter(OVMAPI_NIC_483XX);
  EXPECT_EQ(eval({"_upgrade", "-F", "-mbi", "f"}), TCL_OK);
  EXPECT_EQ(g_called, "tcl_al_nvm_mbi_upgrade_cmd");
  EXPECT_STREQ(VelkHelper::msCmdStr, "");  // not FinchP

  select_adapter(OVMAPI_NIC_483XX, 7, OVMAPI_FLAG_FINCHP);
  EXPECT_EQ(eval({"_upgrade", "-mbi", "-mfw", "f"}), TCL_OK);
  EXPECT_STREQ(VelkHelper::msCmdStr, "-mbi");  // the scan ends at -mbi

  // Emptied by hand because a direct evaluation does not reset it; the mode of the previous step
  // would otherwise be mistaken for one set by the next.
  VelkHelper::msCmdStr[0] = '\0';
  select_adapter(OVMAPI_NIC_483XX);
  EXPECT_EQ(eval({"_upgrade", "-mfw", "f"}), TCL_OK);
  EXPECT_EQ(g_called, "tcl_al_nvm_upgrade_cmd");
  EXPECT_STREQ(VelkHelper::msCmdStr, "-mfw");

  VelkHelper::msCmdStr[0] = '\0';
  select_adapter(OVMAPI_NIC_46020);
  EXPECT_EQ(eval({"_upgrade", "-mfw", "f"}), TCL_OK);
  EXPECT_STREQ(VelkHelper::msCmdStr, "");
}

TEST_F(InterpTest, TheUpgradeModeDoesNotOutliveItsCommand) {
  // Plays the part of a mode left by an earlier upgrade. A dump sets no mode itself, so the buffer
  // can only be empty afterwards if the run cleared it.
  strcpy(VelkHelper::msCmdStr, "-mbi");
  run({"_dump", "x"});
  EXPECT_STREQ(VelkHelper::msCmdStr, "");
}

TEST_F(InterpTest, AnAdapterInFirmwareLockdownIsNotUpgraded) {
  for (uint32_t family : {OVMAPI_NIC_46020, OVMAPI_NIC_483XX}) {
    select_adapter(family);
    // Lockdown is set up with both the capability and the state at 1. The upgrade is then refused
    // with code 166 before the engine is reached, which the empty g_called shows.
    g_AdapterInfoEx.ksl_capability = 1;
    g_AdapterInfoEx.ksl_state = 1;
    g_called.clear();
    g_uUpgRetCode = 0;
    EXPECT_EQ(eval({"_upgrade", "-mbi", "f"}), TCL_ERROR);
    EXPECT_EQ(g_uUpgRetCode, 166u);
    EXPECT_EQ(g_called, "");
  }
  select_adapter(OVMAPI_NIC_3410);
  // The same two values do not stop family 3410, whose upgrade goes on to the engine.
  g_AdapterInfoEx.ksl_capability = 1;
  g_AdapterInfoEx.ksl_state = 1;
  EXPECT_EQ(eval({"_upgrade", "-bc", "f"}), TCL_OK);
  EXPECT_EQ(g_called, "toe_nvm_upgrade_cmd");
}

TEST_F(InterpTest, CommandsOfTheTableWithoutTheirWordsRecordTheUsageCode) {
  select_adapter(OVMAPI_NIC_483XX);
  for (const char* name : {"cfg", "upgrade", "phy", "update_cfg", "_update_cfg", "xml"}) {
    // Zeroed for each name, so a 2 left by the previous command cannot hide one that records
    // nothing.
    g_uUpgRetCode = 0;
    EXPECT_EQ(eval({name}), TCL_ERROR) << name;
    EXPECT_EQ(g_uUpgRetCode, 2u) << name;
  }
}

TEST_F(InterpTest, EngineConsoleTextOfACommandReachesTheLogCut) {
  host.add_dir("/tmp");
  TslyDebug::SetLogFile("/tmp/KVFwUpgDbgLog.log");
  ScopedEngineTarget<EngineTclCmdFn> t(test_engine_targets().tcl_al_nvm_dump_cmd,
                                       [](ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
                                         printfWrapper("%s", std::string(6000, 'z').c_str());
                                         return 0;
                                       });
  run({"_dump", "x"});
  std::string log = host.file_content("/tmp/KVFwUpgDbgLog.log");
  // The path is cleared once the content has been read and before the checks, so nothing later in
  // the process goes on writing to this log.
  TslyDebug::SetLogFile("");
  EXPECT_NE(log.find(std::string(5199, 'z') + "\n"), std::string::npos);
  // Together with the check before it this fixes the cut exactly: 5,199 characters followed by a
  // line end are present, and a run of 5,200 is not.
  EXPECT_EQ(log.find(std::string(5200, 'z')), std::string::npos);
  EXPECT_NE(log.find("g_szUpgCommand=_dump x"), std::string::npos);
}

// Kind 25 is the answer for whatever matches no option: an unknown "-fixmac", "bc" without its
// dash, the empty word and a null pointer. Several words can share a kind, as "-mfw" and "-mfw1"
// do with 10 and the "-ib" forms with 5, so a kind cannot be turned back into its word.
TEST(FileTypeTest, OptionWordsGiveTheirKindsIgnoringCase) {
  const std::pair<const char*, int> cases[] = {
      {"-bc", 0},        {"-uba", 1},        {"-ipmi", 2},      {"-omx", 3},
      {"-ncsi", 4},      {"-ib", 5},         {"-ib_ipv6", 5},   {"-IB_IPV4N6", 5},
      {"-upg", 7},       {"-l2t", 8},        {"-mfw1", 10},     {"-mfw", 10},
      {"-feb", 11},      {"-vpd", 12},       {"-kcf", 14},      {"-MBI", 15},
      {"-init_hw", 16},  {"-iscsi_cfg", 18}, {"-fcoe_cfg", 19}, {"-pk", 20},
      {"-recovery", 21}, {"-meta", 22},      {"-pldm", 23},     {"-fixmac", 25},
      {"bc", 25},        {"", 25},
  };
  for (const auto& [word, kind] : cases) EXPECT_EQ(GetFwFileType(word), kind) << word;
  EXPECT_EQ(GetFwFileType(nullptr), 25);
  EXPECT_EQ(GetVFVC(), 0u);
}

}  // namespace
