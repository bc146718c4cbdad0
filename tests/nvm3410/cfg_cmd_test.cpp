// nvm cfg and nvm rescfg in batch and interactive mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nvm3410/cfg_cmd.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_capture.h"
#include "tests/support/engine_words.h"
#include "tests/support/file_size_cap.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace testsupport;

// Drives the cfg and rescfg commands against an in-memory NVM image held by a rig, and checks the
// return code, the interpreter's result and the image bytes afterwards. The tests build the image
// with cfg_nvm and pass entries through cfg or rescfg, which both go through run; an EngineCapture
// supplies the console text and a folder for files. The replay tests dump from one rig and
// evaluate the script in a second, where replay_command must come first so that its nvm cfg line
// finds a command. The interactive test needs a ScopedStdin alive during the call.
Bytes cfg_nvm() {
  Nvm3410Builder b(0x4000);
  b.boot_code(counting_image(0x100, 9), 0x600);
  return b.seal().bytes();
}

// The command's own word goes in front of the entries, so {"13=1"} under cfg arrives as the two
// words cfg and 13=1. words is a copy, so the insert leaves the caller's list as it was.
int run(Nvm3410Rig& rig, EngineCmd cmd, const char* word, std::vector<std::string> words) {
  words.insert(words.begin(), word);
  return run_engine_cmd(rig, cmd, words);
}
// An empty list leaves just the word cfg, which starts the interactive mode and reads standard
// input.
int cfg(Nvm3410Rig& rig, std::vector<std::string> words) {
  return run(rig, nvm3410::toe_nvm_cfg_cmd, "cfg", std::move(words));
}
int rescfg(Nvm3410Rig& rig, std::vector<std::string> words) {
  return run(rig, nvm3410::toe_nvm_rescfg_cmd, "rescfg", std::move(words));
}

// "nvm cfg ..." in the rig's interpreter reaches the cfg command, as a
// replayed dump needs.
void replay_command(Nvm3410Rig& rig) {
  // The rig is handed over as client data with no delete callback, so it must outlive every use of
  // the command. The lambda captures nothing, which is what lets it serve as a plain C callback.
  Tcl_CreateObjCommand(
      rig.interp(), "nvm",
      [](ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
        auto* r = static_cast<Nvm3410Rig*>(data);
        // Dropping the first word makes cfg the leading one, the layout run builds. A nonzero code
        // becomes TCL_ERROR, which stops Tcl_EvalFile, so a refused entry in a replayed dump fails
        // the replay.
        return nvm3410::toe_nvm_cfg_cmd(r->rec(), objc - 1, objv + 1) == 0 ? TCL_OK : TCL_ERROR;
      },
      &rig, nullptr);
}

// The interpreter's standard input reads the given text for one scope.
class ScopedStdin {
 public:
  // The whole text is written before anything reads it, so it has to fit the pipe's buffer or the
  // write would block; a few short lines do.
  explicit ScopedStdin(const std::string& text) {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (write(fds[1], text.data(), text.size()) != ssize_t(text.size())) {}
    // With the write end closed the reader meets end of file after the text. Left open, a read
    // past the last line would wait forever.
    close(fds[1]);
    old_ = Tcl_GetStdChannel(TCL_STDIN);
    channel_ = Tcl_MakeFileChannel(reinterpret_cast<ClientData>(intptr_t(fds[0])), TCL_READABLE);
    // Registering with a null interpreter takes a reference for this object, which keeps the
    // channel open until the destructor gives it back.
    Tcl_RegisterChannel(nullptr, channel_);
    Tcl_SetStdChannel(channel_, TCL_STDIN);
  }
  // The old channel goes back first and the reference is dropped second, so standard input never
  // names a channel that is already closed.
  ~ScopedStdin() {
    Tcl_SetStdChannel(old_, TCL_STDIN);
    Tcl_UnregisterChannel(nullptr, channel_);
  }

 private:
  Tcl_Channel old_ = nullptr, channel_ = nullptr;
};

// A batch of two entries is stored as a whole and answers with an empty result. An entry with
// nothing after the equals sign is a query: it answers through the result and leaves the bytes
// alone.
TEST(Nvm3410Cfg, BatchEntriesStoreResetAndQueriesAnswer) {
  EngineCapture cap;
  Nvm3410Rig rig(cfg_nvm());
  const Bytes before = rig.nvm;
  ASSERT_EQ(cfg(rig, {"13=1", "17=1"}), 0) << rig.result();
  EXPECT_EQ(rig.result(), "");
  EXPECT_NE(rig.nvm, before);
  // The list is compared whole, so two entries in a batch cause one reset, not two.
  EXPECT_EQ(rig.scripts, std::vector<std::string>{"_reset"});
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
  const Bytes stored = rig.nvm;
  ASSERT_EQ(cfg(rig, {"13="}), 0);
  EXPECT_EQ(rig.result(), "1");
  EXPECT_EQ(rig.nvm, stored);
}

// Both orders are tried because a good entry ahead of the bad one is the harder case: with 17=1
// first, a command that stored as it went would have changed the image before it reached 13=99.
TEST(Nvm3410Cfg, ARefusedValueStoresNothing) {
  EngineCapture cap;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"13=99", "17=1"}, std::vector<std::string>{"17=1", "13=99"}}) {
    Nvm3410Rig rig(cfg_nvm());
    const Bytes before = rig.nvm;
    EXPECT_EQ(cfg(rig, words), 1);
    // rfind from position 0 is a prefix test; the text after the colon is left open.
    EXPECT_EQ(rig.result().rfind("Invalid value (13=99): ", 0), 0u) << rig.result();
    EXPECT_EQ(rig.nvm, before);
  }
}

// The word default succeeds by itself but leaves the NVM as it was; the image changes only once
// save stands in the same call. The second call also shows that def is taken for default.
TEST(Nvm3410Cfg, DefaultAloneChangesNothingAndWithSaveStores) {
  EngineCapture cap;
  Nvm3410Rig rig(cfg_nvm());
  const Bytes before = rig.nvm;
  ASSERT_EQ(cfg(rig, {"default"}), 0) << rig.result();
  EXPECT_EQ(rig.nvm, before);
  ASSERT_EQ(cfg(rig, {"def", "save"}), 0) << rig.result();
  EXPECT_NE(rig.nvm, before);
}

TEST(Nvm3410Cfg, DumpNeedsAFileAndReplaysOnAnotherAdapter) {
  EngineCapture cap;
  Nvm3410Rig first(cfg_nvm());
  EXPECT_EQ(cfg(first, {"dump"}), 1);
  EXPECT_EQ(first.result(), "Error, config dump file name missing.");
  ASSERT_EQ(cfg(first, {"13=1", "17=1"}), 0) << first.result();
  const std::string path = cap.path("out.tcl");
  const Bytes stored = first.nvm;
  ASSERT_EQ(cfg(first, {"dump", path}), 0) << first.result();
  EXPECT_EQ(first.nvm, stored) << "a dump stores nothing";
  const std::string text = cap.read("out.tcl");
  EXPECT_NE(text.find("nvm cfg \\\n"), std::string::npos);
  EXPECT_NE(text.find("# 13: "), std::string::npos);

  Nvm3410Rig second(cfg_nvm());
  // Several queries in one call answer in one result, in the order asked and parted by a blank.
  // Asking before the replay proves that the values seen afterwards came from the dump.
  ASSERT_EQ(cfg(second, {"13=", "17="}), 0);
  EXPECT_NE(second.result(), "1 1") << "the second adapter starts elsewhere";
  replay_command(second);
  ASSERT_EQ(Tcl_EvalFile(second.interp(), path.c_str()), TCL_OK) << second.result();
  ASSERT_EQ(cfg(second, {"13=", "17="}), 0);
  EXPECT_EQ(second.result(), "1 1");
}

// Each round types 13=1 and then a closing line. The line ve saves, while e alone ends the session
// without saving, as a does. All three count as success for the return code.
TEST(Nvm3410Cfg, InteractiveLinesCancelOrSaveByTheirWords) {
  EngineCapture cap;
  struct Case {
    const char* line;
    const char* closing;
  } cases[] = {{"a\n", "Config not saved.\n"}, {"ve\n", "Config saved.\n"}, {"e\n", "Config not saved.\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Nvm3410Rig rig(cfg_nvm());
    // Drops the previous round's output, so the closing text checked below belongs to this round.
    cap.clear();
    ScopedStdin in(std::string("13=1\n") + c.line);
    ASSERT_EQ(cfg(rig, {}), 0) << rig.result();
    const std::string out = cap.console();
    // One more character follows the closing line on the console, hence the extra 1. "Config
    // saved.\n" has 14 characters, so the piece starts 15 before the end and stops one short of
    // it.
    EXPECT_EQ(out.substr(out.size() - strlen(c.closing) - 1, strlen(c.closing)), c.closing);
  }
  Nvm3410Rig rig(cfg_nvm());
  // The first read is already at the end of input. That is an error with code 1, unlike a
  // cancelled session, which returns 0.
  ScopedStdin empty("");
  EXPECT_EQ(cfg(rig, {}), 1);
  EXPECT_EQ(rig.result(), "Error reading input.");
}

TEST(Nvm3410Rescfg, PendingTaskCountIsStoredWithAFreshCrc) {
  EngineCapture cap;
  Nvm3410Rig rig(cfg_nvm());
  ASSERT_EQ(rescfg(rig, {"1=64"}), 0) << rig.result();
  // 0x214 + 0x28 is 0x23C, inside the block that starts at 0x200. The mask limits the check to the
  // low 16 bits, where the count is kept.
  EXPECT_EQ(get_be32(rig.nvm, 0x214 + 0x28) & 0xFFFF, 64u);
  EXPECT_TRUE(block_ok(rig.nvm, 0x200, 0x100));
  ASSERT_EQ(rescfg(rig, {"1="}), 0);
  EXPECT_EQ(rig.result(), "64");
  EXPECT_EQ(rescfg(rig, {"2=5"}), 1);
  EXPECT_EQ(rig.result(), "Invalid value (2=5): ");
  // Here default stores at once, without the save that cfg asks for: the count falls from 64 to
  // 32.
  ASSERT_EQ(rescfg(rig, {"default"}), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0x214 + 0x28) & 0xFFFF, 32u);
}

// A failed read must leave the image byte for byte as it was. After a failed write only the code
// and the console message are checked.
TEST(Nvm3410Rescfg, ReadOrWriteFailureIsNotSaved) {
  EngineCapture cap;
  {
    Nvm3410Rig rig(cfg_nvm());
    const Bytes before = rig.nvm;
    rig.fail_read_at = 1;
    EXPECT_EQ(rescfg(rig, {"1=64"}), 1);
    EXPECT_EQ(rig.nvm, before);
    EXPECT_NE(cap.console().find("Config not saved.\n"), std::string::npos);
  }
  // Without this the first half's message would satisfy the search below even if the second half
  // printed nothing.
  cap.clear();
  Nvm3410Rig rig(cfg_nvm());
  rig.fail_write_at = 1;
  EXPECT_EQ(rescfg(rig, {"1=64"}), 1);
  EXPECT_NE(cap.console().find("Config not saved.\n"), std::string::npos);
}

}  // namespace

namespace {

// The entry {} sets an empty text, which the dump shows as a pair of quotes. The entry is itself a
// quoted Tcl word, so each inner quote needs a backslash to keep the word from ending early.
TEST(Nvm3410Cfg, DumpEscapesTheQuotesOfAnEmptyV0) {
  EngineCapture cap;
  Nvm3410Rig rig(cfg_nvm());
  ASSERT_EQ(cfg(rig, {"58={}"}), 0) << rig.result();
  ASSERT_EQ(cfg(rig, {"dump", cap.path("v0.tcl")}), 0) << rig.result();
  const std::string text = cap.read("v0.tcl");
  EXPECT_NE(text.find("        \"58=\\\"\\\"\"\\\n"), std::string::npos) << text;
}

}  // namespace

namespace {

// The bracketed part runs as a script in the rig's interpreter, so [expr 4095] stores 4095. A
// script that fails is skipped: the command still returns 0 and the image keeps its bytes.
TEST(Nvm3410Cfg, BracketedValueIsEvaluatedAndAFailingOneIgnored) {
  EngineCapture cap;
  Nvm3410Rig rig(cfg_nvm());
  ASSERT_EQ(cfg(rig, {"35=[expr 4095]"}), 0) << rig.result();
  ASSERT_EQ(cfg(rig, {"35="}), 0);
  EXPECT_EQ(rig.result(), "4095");
  const Bytes stored = rig.nvm;
  ASSERT_EQ(cfg(rig, {"35=[nosuchcommand]"}), 0) << rig.result();
  EXPECT_EQ(rig.nvm, stored);
}

// The entry is option 2 with four numbers parted by colons. It leads to a console warning and an
// empty script list, where the batch of 13 and 17 ran _reset.
TEST(Nvm3410Cfg, MacChangeAsksForAPowerCycleInsteadOfAReset) {
  EngineCapture cap;
  Nvm3410Rig rig(cfg_nvm());
  ASSERT_EQ(cfg(rig, {"2=10:0:0:90"}), 0) << rig.result();
  EXPECT_NE(cap.console().find("Warning: Please power-cycle (NOT just reboot) the system\n"),
            std::string::npos);
  EXPECT_TRUE(rig.scripts.empty()) << "no reset";
}

}  // namespace

namespace {

// Texts of the NVM come back from a replayed dump as they were stored:
// nothing in them is evaluated, substituted, unwrapped or trimmed.
TEST(Nvm3410Cfg, DumpReplaysTextsWithTclCharactersAsStored) {
  EngineCapture cap;
  Nvm3410Rig first(cfg_nvm());
  // The outer braces of each value are taken off once and keep the brackets from being evaluated
  // on entry. Further braces, a leading blank and backslashes belong to the text itself.
  const std::vector<std::string> entries = {
      "8={[set ::ran 1] $x \"q\" {b} \\z}",  // product name
      "9={{open} a}",                          // part number
      "11={ dump me}",                         // serial number
      "58={a\\b$c[d]}",                        // V0
  };
  ASSERT_EQ(cfg(first, entries), 0) << first.result();
  ASSERT_EQ(cfg(first, {"8=", "9=", "11=", "58="}), 0);
  const std::string stored = first.result();
  // The answer is read as a Tcl list because the texts hold blanks and braces of their own;
  // splitting at blanks would give more than four pieces.
  Tcl_Obj* list = Tcl_NewStringObj(stored.c_str(), -1);
  // items points into this object's storage, so the reference is held until the last comparison is
  // done.
  Tcl_IncrRefCount(list);
  int n = 0;
  Tcl_Obj** items = nullptr;
  ASSERT_EQ(Tcl_ListObjGetElements(nullptr, list, &n, &items), TCL_OK);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(Tcl_GetString(items[0]), "[set ::ran 1] $x \"q\" {b} \\z");
  EXPECT_STREQ(Tcl_GetString(items[1]), "{open} a");
  EXPECT_STREQ(Tcl_GetString(items[2]), " dump me");
  EXPECT_STREQ(Tcl_GetString(items[3]), "a\\b$c[d]");
  Tcl_DecrRefCount(list);
  const std::string path = cap.path("texts.tcl");
  ASSERT_EQ(cfg(first, {"dump", path}), 0) << first.result();

  Nvm3410Rig second(cfg_nvm());
  replay_command(second);
  ASSERT_EQ(Tcl_EvalFile(second.interp(), path.c_str()), TCL_OK)
      << second.result() << "\n" << cap.read("texts.tcl");
  // The first text would set ::ran if its brackets were evaluated during the replay, so a missing
  // variable shows that they stayed text.
  EXPECT_EQ(Tcl_GetVar(second.interp(), "::ran", TCL_GLOBAL_ONLY), nullptr);
  ASSERT_EQ(cfg(second, {"8=", "9=", "11=", "58="}), 0);
  EXPECT_EQ(second.result(), stored);
}

// The write error must reach the caller both as code 1 and as text in the result, so a script
// cannot take the change for saved.
TEST(Nvm3410Cfg, AStoreThatFailsFailsTheCommand) {
  EngineCapture cap;
  Nvm3410Rig rig(cfg_nvm());
  rig.fail_write_at = 1;
  EXPECT_EQ(cfg(rig, {"13=1"}), 1);
  const std::string result = rig.result();
  EXPECT_NE(result.find("Error, new config updates not saved."), std::string::npos) << result;
}

// The dump appends to the regular file of the name, also through a link, or
// makes it new (0600); anything else under the name (a directory, a FIFO, a
// link to nothing) is refused and left as it is, and so is a name longer
// than 80.
TEST(Nvm3410Cfg, DumpAppendsToARegularFileAndRefusesAnythingElse) {
  EngineCapture cap;
  Nvm3410Rig rig(cfg_nvm());
  const std::string fresh = cap.path("fresh.tcl");
  ASSERT_EQ(cfg(rig, {"dump", fresh}), 0) << rig.result();
  // The configuration does not change in this test, so this text is the measure for the later
  // dumps: each must add exactly these bytes.
  const std::string dump = cap.read("fresh.tcl");
  ASSERT_NE(dump.find("nvm cfg \\\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string kept = cap.write("kept.tcl", "mine\n");
  const std::string target = cap.write("target", "theirs\n");
  const std::string link = cap.path("link.tcl");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(cfg(rig, {"dump", kept}), 0) << rig.result();
  ASSERT_EQ(cfg(rig, {"dump", kept}), 0) << rig.result();
  EXPECT_EQ(cap.read("kept.tcl"), "mine\n" + dump + dump);
  ASSERT_EQ(cfg(rig, {"dump", link}), 0) << rig.result();
  EXPECT_EQ(cap.read("target"), "theirs\n" + dump);
  // lstat looks at the name itself. stat would follow the link and report the target, so a link
  // replaced by a file would go unnoticed.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";

  const std::string folder = cap.path("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // A FIFO with a reader: an open for writing would reach it.
  const std::string fifo = cap.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A non-blocking open for reading succeeds with no writer present; a blocking one would wait for
  // a writer.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::string dangling = cap.path("dangling.tcl");
  ASSERT_EQ(symlink(cap.path("nowhere").c_str(), dangling.c_str()), 0);
  const std::string base = cap.path("");
  // The subtraction below is unsigned and would wrap around for a folder path longer than 80. The
  // bound also leaves at least 11 characters for the file's own name.
  ASSERT_LT(base.size(), 70u);
  const std::string longest = base + std::string(80 - base.size(), 'n');
  // With a base of 30 characters, longest gets 50 letters and is 80 long. This name is 81 long and
  // shares the first 80, so a silent cut would show up as a file called longest.
  const std::string too_long = longest + "x";
  const struct {
    std::string name;
    const char* result;
  } refused[] = {
      {folder, "Failed to open file."},
      {fifo, "Failed to open file."},
      {dangling, "Failed to open file."},
      {too_long, "File name too long."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cfg(rig, {"dump", c.name}), 1);
    EXPECT_EQ(rig.result(), c.result);
  }
  // A reader that has seen a writer come and go is told of the hang-up.
  struct pollfd seen = {reader, POLLIN, 0};
  // The zero timeout makes poll return at once. A hang-up is reported even though only POLLIN is
  // asked for, so 0 rules out both data and a departed writer.
  EXPECT_EQ(poll(&seen, 1, 0), 0) << "the FIFO was opened: " << seen.revents;
  close(reader);
  EXPECT_NE(lstat(cap.path("nowhere").c_str(), &st), 0) << "nothing is made through the link";
  EXPECT_NE(lstat(too_long.c_str(), &st), 0);
  EXPECT_NE(lstat(longest.c_str(), &st), 0) << "the cut name is not made either";
  // The limit itself is still accepted. This call has to come after the checks above, since it
  // creates the very name they expect to be absent.
  ASSERT_EQ(cfg(rig, {"dump", longest}), 0) << rig.result();
  EXPECT_EQ(lstat(longest.c_str(), &st), 0);
}

// A link in a sticky folder that others can write is followed only when
// the caller or the folder's owner owns it: another user's link there
// could point the dump at any file the caller may write. Elsewhere any
// link is followed.
TEST(Nvm3410Cfg, DumpFollowsALinkInASharedFolderOnlyFromTheCallerOrTheFolderOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set the owners";
  EngineCapture cap;
  Nvm3410Rig rig(cfg_nvm());
  test_support::ScopedTempDir base;
  // Others need to pass through this folder, or the rows run as the plain user could not reach
  // anything below it.
  ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
  // A row is refused when four things meet: a sticky folder, write permission for others, a link
  // owner who is not the caller, and one who is not the folder's owner. The first row has all
  // four; the followed rows each lack at least one. The last row shows that root's links get no
  // exception: root is neither the plain user calling nor the owner of that folder.
  const struct {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool as_nobody, followed;
  } rows[] = {
      {"another user's link in a shared folder", 01777, 0, kNobody, false, false},
      {"the caller's link in a shared folder", 01777, 0, 0, false, true},
      {"the folder owner's link", 01777, kNobody, kNobody, false, true},
      {"another user's link in a folder without the sticky bit", 0777, 0, kNobody, false, true},
      {"another user's link in a sticky folder only its owner writes", 01755, kNobody, kNobody,
       false, true},
      {"a plain user's own link in a shared folder", 01777, 0, kNobody, true, true},
      {"root's link, seen by a plain user", 01777, kNobody, 0, true, false},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string folder = base.file("f" + std::to_string(n));
    const std::string target = base.write("t" + std::to_string(n++), "theirs\n");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, so the exact bits are set in a second step.
    ASSERT_EQ(chmod(folder.c_str(), r.folder_mode), 0);
    ASSERT_EQ(chown(folder.c_str(), r.folder_owner, r.folder_owner), 0);
    if (r.as_nobody) {
      // Makes the target writable for the plain user, so that a refusal comes from the link's
      // owner and not from the target's permissions.
      ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
    }
    const std::string link = folder + "/cfg.tcl";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // lchown changes the link itself; chown would follow it and change the target's owner.
    ASSERT_EQ(lchown(link.c_str(), r.link_owner, r.link_owner), 0);
    // Just the command runs as the plain user, because the ownership changes around it need root.
    const int rc = r.as_nobody ? run_as_user(kNobody, [&] { return cfg(rig, {"dump", link}); })
                               : cfg(rig, {"dump", link});
    std::ifstream in(target);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (r.followed) {
      EXPECT_EQ(rc, 0) << rig.result();
      // The old text must still lead the file, with the dump's first comment line right behind it.
      EXPECT_EQ(now.rfind("theirs\n# ", 0), 0u) << now;
      EXPECT_NE(now.find("nvm cfg \\\n"), std::string::npos);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(now, "theirs\n");
    }
  }
  // A folder on the way counts as much as the file: another user's link to
  // a folder makes nothing there; the caller's own does.
  const std::string shared = base.file("shared");
  const std::string away = base.file("away");
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(away.c_str(), 0700), 0);
  // The caller is root here, so owner 0 stands for the caller's own link and kNobody for another
  // user's. The names carry the owner, which keeps the two rounds from finding each other's file.
  for (uid_t owner : {kNobody, uid_t(0)}) {
    SCOPED_TRACE(owner);
    const std::string link = shared + "/d" + std::to_string(owner);
    ASSERT_EQ(symlink(away.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
    const std::string made = "/cfg" + std::to_string(owner) + ".tcl";
    EXPECT_EQ(cfg(rig, {"dump", link + made}), owner == 0 ? 0 : 1);
    struct stat st;
    // Looks in the real folder rather than through the link: the file is there exactly when the
    // link was followed.
    EXPECT_EQ(lstat((away + made).c_str(), &st) == 0, owner == 0);
  }
}

// A write that fails, whole or torn, leaves no part of the dump: a file it
// made is gone, a file it appended to holds what it held.
TEST(Nvm3410Cfg, AFailedDumpWriteLeavesNoPartOfIt) {
  EngineCapture cap;
  Nvm3410Rig rig(cfg_nvm());
  ASSERT_EQ(cfg(rig, {"dump", cap.path("whole.tcl")}), 0) << rig.result();
  const size_t length = cap.read("whole.tcl").size();
  const std::string kept = "mine\n";
  for (bool append : {false, true}) {
    // The tear points are nothing, one byte, half the dump and all but its last byte, so missing a
    // single byte already counts as failure.
    for (size_t torn : {size_t(0), size_t(1), length / 2, length - 1}) {
      SCOPED_TRACE(std::string(append ? "appended" : "new") + ", torn after " +
                   std::to_string(torn));
      const std::string name = "f" + std::to_string(torn) + (append ? "a" : "n") + ".tcl";
      const std::string path = append ? cap.write(name, kept) : cap.path(name);
      int rc = 0;
      {
        // The file may not grow past the bytes given: the write lands those
        // and then fails.
        FileSizeCap limit((append ? kept.size() : 0) + torn);
        rc = cfg(rig, {"dump", path});
      }
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(rig.result(), "Failed to write file.");
      struct stat st;
      if (append) {
        EXPECT_EQ(cap.read(name), kept);
      } else {
        EXPECT_NE(lstat(path.c_str(), &st), 0);
      }
    }
  }
}

}  // namespace
