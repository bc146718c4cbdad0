// The simulated server of oem_server.h on the flash road of the exported
// calls: a firmware folder, the package members the engine opens on the
// real file system, and the system log caught; and the words of the W7's
// NVM that no package changes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/tsly_debug.h"
#include "oem/entry/oem_frame.h"
#include "oem/flash/flash_commands.h"
#include "orvn_oem.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/oem_server.h"
#include "tests/support/package_builder.h"
#include "tests/support/real_member_folders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xml_check.h"

namespace testsupport {

// Each W7 port's MAC and PCI ids in the hardware blocks of its NVM's two
// paths, and images no package member touches.
inline constexpr uint32_t kW7MacAt[] = {316 + 2, 316 + 400 + 2, 2084 + 2, 2084 + 400 + 2};
inline constexpr uint32_t kW7PciIdsAt[] = {256 + 44, 256 + 400 + 44, 2024 + 44, 2024 + 400 + 44};
inline constexpr uint32_t kW7OtherImages[] = {0x10000000, 0x40000000, 0xD0000000};

inline bool same_range(const Bytes& a, const Bytes& b, uint32_t at, uint32_t n) {
  return a.size() >= at + n && b.size() >= at + n &&
         std::equal(a.begin() + at, a.begin() + at + n, b.begin() + at);
}

class OemServerRoad : public ::testing::Test {
 protected:
  // seed keeps the server's MACs (and so its diagnostic-mode keys) apart
  // from those of other test programs running at the same time.
  explicit OemServerRoad(unsigned seed) : seed_(seed) {}
  void SetUp() override {
    host_.add_dir("/var/tmp");
    server_ = build_oem_server(host_, (static_cast<unsigned>(getpid()) + seed_) & 0xFFFFFF);
    fw_ = dir_.file("fw");
    ASSERT_EQ(mkdir(fw_.c_str(), 0700), 0);
    xml_ = dir_.file("discovery.xml");
  }
  void TearDown() override {
    TslyDebug::SetLogFile("");
    ForgetWrittenAdapters();
    remove_oem_server_sets(server_);
  }
  void put(const std::string& name, const Bytes& bytes) { write_bytes(fw_ + "/" + name, bytes); }
  // The two exported calls over the firmware folder and the discovery
  // file; written_ holds the file as the call left it.
  uint32_t discover() {
    const uint32_t rc = oem_do_discovery_with_files(xml_.c_str(), fw_.c_str());
    written_ = read_whole_file(xml_);
    return rc;
  }
  uint32_t flash() {
    const uint32_t rc = oem_do_flash_with_file(xml_.c_str(), fw_.c_str());
    written_ = read_whole_file(xml_);
    return rc;
  }

  test_support::ScopedTempDir dir_;
  sim::Host host_;
  OemServer server_;
  // The package's members are opened by the engine's own commands: they
  // live on the real file system.
  RealMemberFolders members_{host_, dir_.file("mbi.XXXXXX")};
  platform::ScopedPlatform use_{members_};
  std::vector<std::string> syslog_;
  oem_entry::ScopedSyslogWriter syslog_writer_{
      [this](const std::string& line) { syslog_.push_back(line); }};
  std::string fw_;
  std::string xml_, written_;

 private:
  unsigned seed_;
};

}  // namespace testsupport
