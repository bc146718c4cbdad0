// The private folder of the Linux platform, walked from a temporary root,
// with its kernel calls recorded and failed where a row says.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/folder_calls.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path().empty());
    root = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
  }
  void TearDown() override {
    folder.reset();
    ::close(root);
  }
  int open(const std::string& path) {
    return platform::open_private_folder_at(root, path, folder, calls);
  }
  // A path under the temporary root as the walk names it.
  std::string real(const std::string& path) const { return tmp.path() + path; }
  Names names_in(const std::string& path) const {
    Names out;
    for (const auto& e : fs::directory_iterator(real(path))) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string content(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test_support::ScopedTempDir tmp;
  int root = -1;
  testsupport::RecordedFolderCalls calls;
  std::unique_ptr<platform::PrivateFolder> folder;
};

// A new file is on disk before its rename gives it a name that counts, and
// the folder is synced after every change of its names, so a crash at any
// point leaves the old name or the new one, whole.
TEST_F(PrivateFolderTest, ANewFileIsSyncedBeforeItsRenameAndTheFolderAfterEachChange) {
  ASSERT_EQ(open("/copies"), 0);
  calls.log.clear();
  ASSERT_EQ(folder->write_new("f.new", "NVM", 3, platform::Durable::yes), 0);
  ASSERT_EQ(folder->rename("f.new", "f"), 0);
  EXPECT_EQ(content(real("/copies/f")), "NVM");
  ASSERT_EQ(folder->remove("f", platform::Durable::yes), 0);
  EXPECT_EQ(calls.log, (Names{"openat f.new", "write f.new", "fsync f.new", "close f.new",
                              "renameat f.new f", "fsync copies", "unlinkat f", "fsync copies"}));
  EXPECT_EQ(calls.open_names(), Names{"copies"});
}

// Scratch that every return removes and the next run sweeps costs no sync.
TEST_F(PrivateFolderTest, AFileThatNeedNotOutlastACrashIsNeverSynced) {
  ASSERT_EQ(open("/copies"), 0);
  calls.log.clear();
  ASSERT_EQ(folder->write_new("held", "IMAGE", 5, platform::Durable::no), 0);
  EXPECT_EQ(content(real("/copies/held")), "IMAGE");
  ASSERT_EQ(folder->remove("held", platform::Durable::no), 0);
  EXPECT_EQ(calls.log, (Names{"openat held", "write held", "close held", "unlinkat held"}));
  EXPECT_EQ(names_in("/copies"), Names{});
}

// A call the kernel refuses is the answer of the operation, never success;
// a name whose change failed stays as it was, and no descriptor is left.
TEST_F(PrivateFolderTest, ARefusedCallIsTheAnswerOfItsOperation) {
  struct Row {
    const char* fail;
    int err;
    std::function<int(platform::PrivateFolder&)> op;
    Names left;  // in the folder afterwards
  };
  const auto write = [](platform::PrivateFolder& f) {
    return f.write_new("f", "NEW", 3, platform::Durable::yes);
  };
  const auto rename = [](platform::PrivateFolder& f) { return f.rename("old", "f"); };
  const auto remove = [](platform::PrivateFolder& f) {
    return f.remove("old", platform::Durable::yes);
  };
  const Row rows[] = {
      {"openat f", EACCES, write, {"old"}},
      {"write f", ENOSPC, write, {"f", "old"}},
      {"fsync f", EIO, write, {"f", "old"}},
      // Where a network file system reports a lost write.
      {"close f", EIO, write, {"f", "old"}},
      {"renameat old f", EXDEV, rename, {"old"}},
      {"fsync copies", EIO, rename, {"f"}},
      {"unlinkat old", EROFS, remove, {"old"}},
      {"fsync copies", EIO, remove, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fail);
    folder.reset();
    fs::remove_all(real("/copies"));
    ASSERT_EQ(open("/copies"), 0);
    ASSERT_EQ(folder->write_new("old", "OLD", 3, platform::Durable::yes), 0);
    calls.fail = {{row.fail, row.err}};
    calls.log.clear();
    EXPECT_EQ(row.op(*folder), row.err);
    calls.fail.clear();
    EXPECT_NE(std::find(calls.log.begin(), calls.log.end(), row.fail), calls.log.end());
    EXPECT_EQ(names_in("/copies"), row.left);
    EXPECT_EQ(calls.open_names(), Names{"copies"});
  }
}

// The size taken before the read is the file: one that grows or shrinks
// while it is read is refused, never handed back cut or stretched.
TEST_F(PrivateFolderTest, AFileThatChangesWhileItIsReadIsRefused) {
  struct Row {
    const char* what;
    std::function<void(const std::string& path)> change;
    int answer;
  } rows[] = {
      {"unchanged", [](const std::string&) {}, 0},
      {"grows", [](const std::string& p) { std::ofstream(p, std::ios::app) << "MORE"; }, EIO},
      {"shrinks", [](const std::string& p) { fs::resize_file(p, 2); }, EIO},
  };
  ASSERT_EQ(open("/copies"), 0);
  ASSERT_EQ(folder->write_new("f", "BYTES", 5, platform::Durable::yes), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::ofstream(real("/copies/f"), std::ios::binary | std::ios::trunc) << "BYTES";
    bool changed = false;
    calls.before = [&](const std::string& line) {
      if (line != "read f" || changed) return;
      changed = true;
      row.change(real("/copies/f"));
    };
    std::string out = "stale";
    EXPECT_EQ(folder->read("f", out), row.answer);
    EXPECT_EQ(out, row.answer == 0 ? "BYTES" : "");
    calls.before = nullptr;
  }
}

// A name planted between the removal of a leftover and the open of the new
// file (another user's link, a hard link to a file elsewhere) is refused:
// nothing is written through it.
TEST_F(PrivateFolderTest, ANewFileNeverOpensANamePlantedBeforeItsOpen) {
  struct Row {
    const char* what;
    std::function<int(const std::string& outside, const std::string& at)> plant;
  } rows[] = {
      {"a hard link", [](const std::string& o, const std::string& at) {
         return ::link(o.c_str(), at.c_str());
       }},
      {"a link", [](const std::string& o, const std::string& at) {
         return ::symlink(o.c_str(), at.c_str());
       }},
      {"a file", [](const std::string&, const std::string& at) {
         std::ofstream(at) << "PLANTED";
         return 0;
       }},
  };
  const std::string outside = real("/outside");
  ASSERT_EQ(open("/copies"), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::ofstream(outside, std::ios::binary | std::ios::trunc) << "OUTSIDE";
    ASSERT_EQ(folder->write_new("f", "OLD", 3, platform::Durable::yes), 0);
    calls.before = [&](const std::string& line) {
      if (line == "openat f") {
        ASSERT_EQ(row.plant(outside, real("/copies/f")), 0);
      }
    };
    ASSERT_EQ(folder->remove("f", platform::Durable::yes), 0);
    EXPECT_EQ(folder->write_new("f", "NEW", 3, platform::Durable::yes), EEXIST);
    calls.before = nullptr;
    EXPECT_EQ(content(outside), "OUTSIDE");
    ASSERT_EQ(folder->remove("f", platform::Durable::yes), 0);
  }
}

// An absolute link on the way starts again from the root the walk began
// at; a relative one goes on from the folder it sits in.
TEST_F(PrivateFolderTest, ALinkOnTheWayIsFollowedFromWhereItPoints) {
  for (const char* target : {"/real", "../real", "/a/../real"}) {
    SCOPED_TRACE(target);
    folder.reset();
    fs::remove_all(real("/a"));
    fs::remove_all(real("/real"));
    fs::create_directories(real("/a"));
    fs::create_directories(real("/real"));
    ASSERT_EQ(::symlink(target, real("/a/lib").c_str()), 0);
    ASSERT_EQ(open("/a/lib/copies"), 0);
    ASSERT_EQ(folder->write_new("f", "NVM", 3, platform::Durable::yes), 0);
    EXPECT_EQ(content(real("/real/copies/f")), "NVM");
  }
}

// A plain user's folder must be its own: root's folder, that root would
// take as its own, is refused, even where nothing on the way is amiss.
TEST_F(PrivateFolderTest, APlainUsersFolderIsItsOwnNotRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders of root's and of a user's";
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  struct Row {
    const char* what;
    uid_t owner;
    mode_t mode;
    int answer;
  } rows[] = {
      {"root's, others may read it", 0, 0755, EPERM},
      {"the user's own", testsupport::kNobody, 0700, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(real("/copies"));
    ASSERT_EQ(::mkdir(real("/copies").c_str(), row.mode), 0);
    ASSERT_EQ(::chown(real("/copies").c_str(), row.owner, row.owner), 0);
    EXPECT_EQ(testsupport::run_as_user(testsupport::kNobody, [&] {
                std::unique_ptr<platform::PrivateFolder> mine;
                return platform::open_private_folder_at(root, "/copies", mine);
              }),
              row.answer);
  }
}

}  // namespace
