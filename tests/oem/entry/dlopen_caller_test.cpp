// The update tool's way in: a C program loads the library with dlopen,
// resolves the entry points with dlsym and runs discovery, on the test-only
// build that carries the simulated server, and on the shipped library
// against this machine, where no supported adapter is installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/oem_firmware_dir.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xml_check.h"

namespace {

// Wraps a string in single quotes so the shell takes every byte literally. Only a quote inside
// needs care: it closes the string, adds an escaped quote and opens it again, so a'b becomes
// 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// status is the raw wait status from pclose, not an exit code: 0 means a normal exit with 0, and
// -1 stays when popen failed.
struct CallerRun {
  int status;
  std::string output;
};

// env goes in front of the command unquoted, because the shell must read it as NAME=value
// assignments; a value with blanks or shell characters would need quoting by the test. Error
// output is merged in so that a failed check can show it.
CallerRun run_caller(const std::string& library, const std::string& discovery, const std::string& dir,
               const std::string& env = "") {
  std::string cmd = env + " " + quoted(ORVN_DISCOVERY_CALLER) + " " + quoted(library) + " " +
                    quoted(discovery) + " " + quoted(dir) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  CallerRun r{-1, {}};
  if (!p) return r;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) r.output += buf;
  // The loop above has read to end of file, so the child cannot block on a full pipe while pclose
  // waits for it.
  r.status = pclose(p);
  return r;
}

TEST(DlopenCaller, DiscoversTheSimulatedServerThroughTheLoadedLibrary) {
  test_support::ScopedTempDir fw, out;
  const testsupport::Bytes pkg = testsupport::oem_server_package();
  // A folder name with blanks, quotes, $, brackets, ; and a non-ASCII byte.
  const std::string dir = fw.path() + "/fw \"dir\" $x [y]; \xC3\xA9";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // The temporary stream is closed at the end of this statement, so the package is complete on
  // disk before the caller starts.
  std::ofstream(dir + "/pkg.bin", std::ios::binary).write(reinterpret_cast<const char*>(pkg.data()),
                                                          static_cast<std::streamsize>(pkg.size()));
  const std::string discovery = dir + "/disc [1] $y.xml";
  // The seed follows the process id, so test processes running side by side get different ones:
  // 5000 gives 6024.
  CallerRun r = run_caller(ORVN_SIM_LIBRARY, discovery, dir,
                     "ORVN_SIM_SEED=" + std::to_string(getpid() + 0x400));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("library: 9.14.0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("discovery: 0 0 - RET_SUCCESSFUL"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("adapter count: 0 0 - RET_SUCCESSFUL"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("adapter 0: eth4 Dual Port 10G SFP+ Mezzanine Adapter 0000:0A:00.0"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("adapter 1: eth6 Quad Port 10G Network Daughter Card 0001:82:00.0"),
            std::string::npos)
      << r.output;
  // Reading the file back here shows that it was written under exactly the odd name given.
  EXPECT_NE(testsupport::read_whole_file(discovery).find("<device_id value=\"eth6\" />"), std::string::npos);
}

TEST(DlopenCaller, TheShippedLibraryOnThisMachineFindsNoSupportedAdapter) {
  test_support::ScopedTempDir fw, out;
  const std::string discovery = out.file("discovery.xml");
  // The assignment replaces, for this child only, any DEBUG_LEVEL inherited from the test's
  // environment.
  CallerRun r = run_caller(ORVN_LIBRARY_PATH, discovery, fw.path(), "DEBUG_LEVEL=");
  // The caller exits with 0 even when the library reports failures, so the result codes are
  // checked in its output.
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("discovery: 12 12 - RET_DISCOV_FILE_CREATE_FAILED"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("adapter count: 102 102 - RET_DISCOVER_DEVICE_FAILED"),
            std::string::npos)
      << r.output;
}

}  // namespace
