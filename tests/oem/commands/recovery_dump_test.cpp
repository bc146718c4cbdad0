// The recovery copy's files on a simulated host: a copy is whole with its
// side file or absent, never half written; the folder is the library's
// own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "oem/commands/recovery_dump.h"
#include "platform/platform.h"
#include "sim/host.h"

namespace {

const std::string kFolder = recovery::kDumpFolder;
const std::string kDump = kFolder + "/NVMDump#_00101800AB01.BIN";

recovery::Identity identity(uint64_t size) {
  recovery::Identity id;
  id.vendor = 0x1F5B;
  id.device = 0x3410;
  id.subsystem_vendor = 0x1028;
  id.subsystem = 0x1010;
  id.mac = "00101800AB01";
  id.nvm_size = size;
  return id;
}

class RecoveryDumpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(recovery::PrivateFolder(kFolder)); }
  uint32_t mode_of(const std::string& path) const {
    struct stat st;
    if (lstat(host_.real_path(path).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
};

TEST_F(RecoveryDumpTest, ASavedCopyLoadsWholeWithItsIdentityAndNothingElseIsLeft) {
  const std::string nvm("NVM\0\x01\x02\xFF", 7);
  std::string digest;
  ASSERT_EQ(recovery::Save(kDump, nvm, identity(nvm.size()), digest), 0);
  EXPECT_EQ(mode_of(kFolder), 0700u);
  EXPECT_EQ(mode_of(kDump), 0600u);
  EXPECT_EQ(mode_of(recovery::SideName(kDump)), 0600u);
  EXPECT_FALSE(host_.exists(recovery::NewName(kDump)));
  EXPECT_FALSE(host_.exists(recovery::NewName(recovery::SideName(kDump))));

  std::string bytes;
  recovery::Identity id;
  ASSERT_EQ(recovery::Load(kDump, bytes, id), recovery::State::whole);
  EXPECT_EQ(bytes, nvm);
  EXPECT_TRUE(id.same_adapter(identity(0)));
  EXPECT_EQ(id.nvm_size, nvm.size());

  recovery::Discard(kDump);
  EXPECT_EQ(recovery::Load(kDump, bytes, id), recovery::State::absent);
  EXPECT_FALSE(host_.exists(recovery::SideName(kDump)));
}

// A copy that never got its own name (its rename failed, or the run died
// before it) is no copy at all; one whose side file is gone or spoilt is
// not trusted.
TEST_F(RecoveryDumpTest, OnlyAWholePairIsACopy) {
  const std::string nvm = "NVMBYTES";
  std::string digest, bytes;
  recovery::Identity id;
  host_.fault_file(kDump, sim::FileFault{0, std::nullopt, EIO, 1});
  EXPECT_EQ(recovery::Save(kDump, nvm, identity(nvm.size()), digest), EIO);
  EXPECT_EQ(recovery::Load(kDump, bytes, id), recovery::State::absent);
  EXPECT_FALSE(host_.exists(recovery::SideName(kDump))) << "no side file without its copy";
  host_.clear_file_faults();

  host_.add_file(recovery::SideName(kDump), "orvn-nvm-recovery 1\n");
  EXPECT_EQ(recovery::Load(kDump, bytes, id), recovery::State::absent) << "a side file alone";

  ASSERT_EQ(recovery::Save(kDump, nvm, identity(nvm.size()), digest), 0);
  const std::string side = host_.file_content(recovery::SideName(kDump));
  for (const std::string& spoilt :
       {std::string(), side.substr(0, side.size() - 1), side + "extra\n",
        std::string(side).replace(side.find("size ") + 5, 1, "9")}) {
    host_.add_file(recovery::SideName(kDump), spoilt);
    EXPECT_EQ(recovery::Load(kDump, bytes, id), recovery::State::unusable) << spoilt;
  }
}

TEST_F(RecoveryDumpTest, TheFolderIsARealFolderNobodyElseMayWrite) {
  host_.remove_tree(kFolder);
  host_.add_dir("/tmp/other");
  host_.add_symlink(kFolder, "/tmp/other");
  EXPECT_FALSE(recovery::PrivateFolder(kFolder)) << "a link";
  host_.remove_tree(kFolder);
  host_.add_file(kFolder, "");
  EXPECT_FALSE(recovery::PrivateFolder(kFolder)) << "a file";
  host_.remove_tree(kFolder);
  host_.add_dir(kFolder);
  ASSERT_EQ(chmod(host_.real_path(kFolder).c_str(), 0770), 0);
  EXPECT_FALSE(recovery::PrivateFolder(kFolder)) << "group-writable";
  ASSERT_EQ(chmod(host_.real_path(kFolder).c_str(), 0755), 0);
  EXPECT_TRUE(recovery::PrivateFolder(kFolder));
}

}  // namespace
