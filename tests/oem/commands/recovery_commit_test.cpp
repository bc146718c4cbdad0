// The recovery copy goes once the NVM is whole. A removal the file system
// refuses is reported and logged, never taken as done: the copy stays
// whole with its side file, for whoever looks at the adapter next.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tsly_debug.h"
#include "oem/commands/recovery_dump.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/folder_calls.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/log_match.h"

namespace {

const char kLog[] = "/var/log/commit.log";

// The copy of some adapter: Commit never looks at whose it is.
recovery::Identity some_adapter(uint64_t size) {
  recovery::Identity id;
  id.location = "0000:05:00";
  id.mac = "00101800AB01";
  id.nvm_size = size;
  return id;
}

// The simulated host with its private folders making their kernel calls
// through calls.
class FolderCallsHost : public testsupport::ForwardingPlatform {
 public:
  FolderCallsHost(sim::Host& host, platform::FolderCalls& calls)
      : ForwardingPlatform(host), host_(host), calls_(calls) {}
  int open_private_folder(const std::string& path,
                          std::unique_ptr<platform::PrivateFolder>& out) override {
    out.reset();
    const int root = ::open(host_.real_path("/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return errno;
    const int rc = platform::open_private_folder_at(root, path, out, calls_);
    ::close(root);
    return rc;
  }

 private:
  sim::Host& host_;
  platform::FolderCalls& calls_;
};

class RecoveryCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TslyDebug::SetLogFile(kLog);
    ASSERT_EQ(copy.Open(recovery::CopyPath("00101800AB01")), 0);
    std::string digest;
    ASSERT_EQ(copy.Save(kNvm, some_adapter(kNvm.size()), digest), 0);
  }
  void TearDown() override { TslyDebug::SetLogFile(""); }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    const std::string text = host.file_content(kLog);
    for (size_t from = 0, at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
      out.push_back(text.substr(from, at + 1 - from));
    return out;
  }

  const std::string kNvm = std::string("OLD NVM\0\xFF", 9);
  sim::Host host;
  testsupport::RecordedFolderCalls calls;
  FolderCallsHost through{host, calls};
  platform::ScopedPlatform use{through};
  recovery::Copy copy;
};

TEST_F(RecoveryCommitTest, AWholeNvmTakesTheCopyAndItsSideFile) {
  EXPECT_EQ(copy.Commit(), 0);
  EXPECT_FALSE(host.exists(copy.path()));
  EXPECT_FALSE(host.exists(recovery::SideName(copy.path())));
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

// The copy's unlink refused (a file system gone read-only, a file made
// immutable), or the sync of the folder after it: the errno is the answer
// and a log line says why. A copy whose unlink was refused still loads
// whole; one whose removal may not last keeps its side file.
TEST_F(RecoveryCommitTest, ARefusedRemovalIsReportedAndLogged) {
  const struct {
    std::string fail;
    int err;
    recovery::State left;
  } rows[] = {
      {"unlinkat " + copy.name(), EROFS, recovery::State::whole},
      {"fsync orvn_kvfwupg", EIO, recovery::State::absent},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fail);
    std::string digest;
    ASSERT_EQ(copy.Save(kNvm, some_adapter(kNvm.size()), digest), 0);
    host.add_file(kLog, "");
    calls.fail = {{row.fail, row.err}};
    EXPECT_EQ(copy.Commit(), row.err);
    calls.fail.clear();

    std::string bytes;
    recovery::Identity id;
    EXPECT_EQ(copy.Load(bytes, id), row.left);
    if (row.left == recovery::State::whole) {
      EXPECT_EQ(bytes, kNvm);
    }
    EXPECT_TRUE(host.exists(recovery::SideName(copy.path())));
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(testsupport::log_match(
        lines[0], "%T DEBUG       %u FWUPG_Upgrade_Cmd(): the NVM recovery copy could not be "
                  "removed: " + copy.path() + ": " + strerror(row.err) + "\r\n"))
        << lines[0];
  }
}

}  // namespace
