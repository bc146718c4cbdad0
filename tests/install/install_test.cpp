// What `cmake --install` puts where: the shipped library with its version
// links in the installation folder, the public headers under it, nothing
// else; and the update tool's caller built against the installed headers
// alone runs against the installed library.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/oem_firmware_dir.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string output;
};

// Runs argv with extra environment entries, stdout and stderr together.
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  Result r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

// prefix/dir, with "." meaning the prefix itself.
std::string under(const std::string& root, const std::string& dir) {
  fs::path p = fs::path(root + ORVN_INSTALL_PREFIX);
  if (dir != ".") p /= dir;
  return p.lexically_normal().string();
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dest_.path() + "/root";
    Result r = run({ORVN_CMAKE, "--install", ORVN_BUILD_DIR}, {"DESTDIR=" + root_});
    ASSERT_EQ(r.status, 0) << r.output;
    libdir_ = under(root_, ORVN_INSTALL_LIBDIR);
    incdir_ = under(root_, ORVN_INSTALL_INCLUDEDIR);
  }

  // Builds the update tool's caller with only the installed headers.
  std::string build_caller() {
    const std::string out = dest_.file("caller");
    std::vector<std::string> argv = {ORVN_C_COMPILER};
    // A sanitizer build's library needs its runtime in the program.
    if (*ORVN_CALLER_FLAGS) argv.push_back(ORVN_CALLER_FLAGS);
    argv.insert(argv.end(), {"-std=c99", "-Wall", "-Werror", "-I" + incdir_,
                             ORVN_SOURCE_DIR "/examples/oem_discovery_caller.c", "-o" + out, "-ldl"});
    Result r = run(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  test_support::ScopedTempDir dest_;
  std::string root_, libdir_, incdir_;
};

TEST_F(Install, PutsTheLibraryWithItsVersionLinksAndTheHeadersAndNothingElse) {
  const std::string so = "liborvn_kvfwupg.so";
  const std::string soname = so + "." ORVN_LIBRARY_SOVERSION;
  const std::string real = so + "." ORVN_LIBRARY_VERSION;
  std::set<std::string> expected = {libdir_ + "/" + so, libdir_ + "/" + soname,
                                    libdir_ + "/" + real};
  const fs::path headers(ORVN_SOURCE_DIR "/include");
  for (const auto& e : fs::recursive_directory_iterator(headers))
    if (e.is_regular_file() && e.path().extension() == ".h")
      expected.insert(incdir_ + "/" + fs::relative(e.path(), headers).string());

  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root_))
    if (!fs::is_directory(e.symlink_status())) found.insert(e.path().string());
  EXPECT_EQ(found, expected);

  EXPECT_EQ(fs::read_symlink(libdir_ + "/" + so).string(), soname);
  EXPECT_EQ(fs::read_symlink(libdir_ + "/" + soname).string(), real);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(libdir_ + "/" + real)));
  Result elf = run({"readelf", "-d", libdir_ + "/" + real});
  ASSERT_EQ(elf.status, 0) << elf.output;
  EXPECT_NE(elf.output.find("Library soname: [" + soname + "]"), std::string::npos) << elf.output;
  // A build folder or the source tree left in the installed file's search path
  // would load the wrong library on the server.
  EXPECT_EQ(elf.output.find("RUNPATH"), std::string::npos) << elf.output;
  EXPECT_EQ(elf.output.find("RPATH"), std::string::npos) << elf.output;
}

TEST_F(Install, TheCallerBuiltFromTheInstalledHeadersRunsAgainstTheInstalledLibrary) {
  const std::string caller = build_caller();
  test_support::ScopedTempDir fw;
  // By the name the update tool loads, on this machine, where no supported
  // adapter is installed.
  Result r = run({caller, libdir_ + "/liborvn_kvfwupg.so", fw.file("discovery.xml"), fw.path()},
              {"DEBUG_LEVEL="});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("library: " ORVN_LIBRARY_VERSION "\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("discovery: 12 12 - RET_DISCOV_FILE_CREATE_FAILED"), std::string::npos)
      << r.output;

  // The same program against the test-only build carrying the simulated
  // server: the records come through the installed headers' layout.
  const testsupport::Bytes pkg = testsupport::oem_server_package();
  std::ofstream(fw.file("pkg.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(pkg.data()), static_cast<std::streamsize>(pkg.size()));
  r = run({caller, ORVN_SIM_LIBRARY, fw.file("discovery.xml"), fw.path()},
          {"ORVN_SIM_SEED=" + std::to_string(getpid() + 0x500)});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("discovery: 0 0 - RET_SUCCESSFUL"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("adapter 0: eth4 Dual Port 10G SFP+ Mezzanine Adapter 0000:0A:00.0"),
            std::string::npos)
      << r.output;
}

}  // namespace
