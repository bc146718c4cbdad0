// The whole-file writer of the discovery file: the replaced file keeps its
// mode, and its owner and group where the process may give them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "oem/xml_text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xml_check.h"

namespace {

using testsupport::read_whole_file;

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(ReplaceFile, TheNewFileKeepsTheModeOfTheOldOne) {
  for (const mode_t mode : {0644, 0640, 0600, 0444}) {
    SCOPED_TRACE(mode);
    test_support::ScopedTempDir dir;
    const std::string file = dir.write("discovery.xml", "<old/>");
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(oem_xml::ReplaceFile(file, "<new/>"));
    EXPECT_EQ(read_whole_file(file), "<new/>");
    EXPECT_EQ(lstat_of(file).st_mode & 07777, mode);
  }
}

// As root the file stays another user's and group's; it is not one given
// to this user because it was rewritten.
TEST(ReplaceFile, TheNewFileKeepsTheOwnerAndGroupWhereTheProcessMay) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  test_support::ScopedTempDir dir;
  const std::string file = dir.write("discovery.xml", "<old/>");
  ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(oem_xml::ReplaceFile(file, "<new/>"));
  const struct stat st = lstat_of(file);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A plain user cannot give the file away: it becomes this user's, and
// keeps its group where the user belongs to that group. The folder gives
// its new files its own group (set-group-ID), so a kept group is one the
// writer set.
TEST(ReplaceFile, AsAPlainUserTheNewFileKeepsTheGroupTheUserBelongsTo) {
  if (geteuid() != 0) GTEST_SKIP() << "setting the owners up needs root";
  using testsupport::kNobody;
  test_support::ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.file("shared");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 02777), 0);
  const struct {
    const char* what;
    uid_t uid;
    gid_t gid, kept_gid;
  } rows[] = {
      {"root's file of the user's group", 0, kNobody, kNobody},
      {"another user's file of another group", 4321, 4322, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string file = folder + "/discovery.xml";
    std::ofstream(file) << "<old/>";
    ASSERT_EQ(chown(file.c_str(), r.uid, r.gid), 0);
    ASSERT_EQ(chmod(file.c_str(), 0664), 0);
    EXPECT_EQ(testsupport::run_as_user(kNobody, [&] {
                return oem_xml::ReplaceFile(file, "<new/>") ? 0 : 1;
              }),
              0);
    const struct stat st = lstat_of(file);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, r.kept_gid);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(read_whole_file(file), "<new/>");
  }
}

// A link at the name is replaced by a private file of this user: neither
// the target's content nor its mode or owner is taken over.
TEST(ReplaceFile, ALinkIsReplacedByAPrivateFile) {
  test_support::ScopedTempDir dir;
  const std::string victim = dir.write("victim.xml", "<theirs/>");
  ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(victim.c_str(), 4321, 4322), 0);
  }
  const std::string file = dir.file("discovery.xml");
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  ASSERT_TRUE(oem_xml::ReplaceFile(file, "<new/>"));
  const struct stat st = lstat_of(file);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(read_whole_file(file), "<new/>");
  EXPECT_EQ(read_whole_file(victim), "<theirs/>");
}

}  // namespace
