// A family 3410 adapter upgraded the way the update tool does it: a
// discovery file of the tool's own (discovery lists no family 3410
// adapter) handed to the flash-from-file entry point with a firmware
// folder, over the real filter, the upgrade command and the real engine on
// a simulated velk adapter. The NVM is dumped first and written back when
// the upgrade fails, so with the n-th NVM write failing, for every n over
// the run, the NVM ends either old or new, never a mix, and the outcome
// written into the discovery file says which.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mgmtapi/adapter.h"
#include "oem/flash/flash_commands.h"
#include "orvn_oem.h"
#include "sim/family3410/velk_adapter.h"
#include "tests/family3410/velk_fixture.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::Bytes;

constexpr uint32_t tag(const char (&t)[5]) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w |= uint32_t(t[i] == '.' ? 0 : uint8_t(t[i])) << (8 * i);
  return w;
}

// Where two NVM images first differ, as text ("none" when equal).
std::string first_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "offset " + std::to_string(i) + ": " + std::to_string(a[i]) + " for " +
             std::to_string(b[i]);
  return "none";
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of the first action_status after `after` in a discovery file.
std::string status_after(const std::string& xml, const std::string& after) {
  const size_t at = xml.find(after);
  if (at == std::string::npos) return "<no " + after + ">";
  const std::string key = "<action_status value=\"";
  const size_t s = xml.find(key, at);
  if (s == std::string::npos) return "<none>";
  return xml.substr(s + key.size(), xml.find('"', s + key.size()) - s - key.size());
}

class Flash3410 : public velktest::VelkHost {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
    host_.add_dir("/var/tmp");
    testsupport::Nvm3410Builder b(0x8000);
    b.boot_code(testsupport::counting_image(0x600, 9), 0x600);
    const uint8_t mac[6] = {0x00, 0x10, 0x18, 0x00, 0x00, 0x01};
    b.mac(0x134, mac);
    b.word(0x104, uint32_t(sim::family3410::kVelkVendor) << 16 | 0x3410);  // its own ids
    b.word(0x128, 0x8000);  // and its size
    old_ = b.seal().bytes();
    sim::family3410::VelkPort p;
    p.nvm = old_;
    p.chip_id = 0x34100000;
    p.device = 0x3410;
    p.subsystem_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
    p.subsystem = 0x1010;
    adapter_ = &add_velk(p);
    mac_text_ = mgmttest::mac_text(adapter_->mac);
    fw_dir_ = dir_.file("fw");
    ASSERT_EQ(mkdir(fw_dir_.c_str(), 0700), 0);
    // A first-format boot-code file: its chips and medium are not checked.
    const Bytes file = testsupport::upgrade_record(1, tag(".bc1"),
                                                   testsupport::counting_image(0x500, 0x77));
    std::ofstream(fw_dir_ + "/bc.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  // The tool's discovery file: the boot code to flash, the boot agent skipped.
  std::string discovery_file(const std::string& bc_file = "bc.bin") {
    return dir_.write(
        "discovery.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kv_rom_discovery version=\"2.0.0.0\">\n"
        "  <takes_effect value=\"\" />\n  <devices>\n    <device>\n"
        "      <device_id value=\"eth0\" />\n      <nictype value=\"TSX3410\" />\n"
        "      <venid value=\"1F5B\" />\n      <devid value=\"3410\" />\n"
        "      <fw_item>\n        <type value=\"PXE\" />\n"
        "        <firmware_file value=\"pxe.bin\" />\n        <action value=\"skip\" />\n"
        "        <action_status value=\"\" />\n      </fw_item>\n"
        "      <fw_item>\n        <type value=\"Bootcode\" />\n"
        "        <firmware_file value=\"" + bc_file + "\" />\n"
        "        <action value=\"upgrade\" />\n        <action_status value=\"\" />\n"
        "      </fw_item>\n    </device>\n  </devices>\n</kv_rom_discovery>\n");
  }
  uint32_t flash() {
    xml_ = discovery_file();
    const uint32_t rc = oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str());
    written_ = read_text(xml_);
    return rc;
  }
  std::string bootcode_status() const { return status_after(written_, "Bootcode"); }
  std::string dump_path() const { return oem::UpgradeDumpPath(mac_text_.c_str()); }

  test_support::ScopedTempDir dir_;
  sim::Adapter* adapter_ = nullptr;
  Bytes old_;
  std::string mac_text_, fw_dir_, xml_, written_;
};

TEST_F(Flash3410, AnUpgradeWritesTheNewImageKeepsTheAdaptersDataAndRestartsIt) {
  host_.clear_net_requests();
  ASSERT_EQ(flash(), 1u) << written_;
  EXPECT_EQ(bootcode_status(), "1") << written_;
  EXPECT_EQ(status_after(written_, "PXE"), "") << "a skipped item is left as it is";
  EXPECT_NE(written_.find("<takes_effect value=\"deferred\"/>"), std::string::npos) << written_;
  EXPECT_NE(adapter_->nvm, old_);
  EXPECT_EQ(testsupport::validate_nvm(adapter_->nvm), std::vector<std::string>{});
  EXPECT_TRUE(std::equal(old_.begin() + 0x134, old_.begin() + 0x13C,
                         adapter_->nvm.begin() + 0x134))
      << "the adapter's MAC stays";
  EXPECT_TRUE(std::equal(old_.begin() + 0x100, old_.begin() + 0x130,
                         adapter_->nvm.begin() + 0x100))
      << "and so do its ids and size";
  struct stat st;
  EXPECT_NE(lstat(dump_path().c_str(), &st), 0) << "no dump is left behind";
  size_t flag_sets = 0;
  for (const auto& r : host_.net_requests())
    if (r.request == SIOCSIFFLAGS) ++flag_sets;
  EXPECT_EQ(flag_sets, 2u) << "the adapter is restarted (down and up)";
}

TEST_F(Flash3410, AFileTheFilterRefusesIsNeverWritten) {
  const Bytes wrong = testsupport::upgrade_record(1, tag(".kcf"), testsupport::counting_image(0x100, 1));
  std::ofstream(fw_dir_ + "/bc.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(wrong.data()), static_cast<std::streamsize>(wrong.size()));
  EXPECT_EQ(flash(), 106u) << written_;
  EXPECT_EQ(bootcode_status(), "15") << written_;
  EXPECT_EQ(adapter_->nvm, old_);
  EXPECT_EQ(adapter_->nvm_writes(), 0u);
}

// Whole and torn failures alike.
TEST_F(Flash3410, EveryFailedWriteLeavesTheOldOrTheNewImageAndSaysWhich) {
  ASSERT_EQ(flash(), 1u) << written_;
  const Bytes new_image = adapter_->nvm;
  const uint64_t writes = adapter_->nvm_writes();
  ASSERT_GT(writes, 0u);
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    int restored = 0, upgraded = 0;
    for (uint64_t n = 1; n <= writes + 1; ++n) {
      SCOPED_TRACE(f.name);
      adapter_->nvm = old_;
      adapter_->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
      const uint32_t rc = flash();
      if (adapter_->nvm == new_image) {
        ++upgraded;
        EXPECT_EQ(rc, 1u) << "write " << n;
        EXPECT_EQ(bootcode_status(), "1") << "write " << n;
      } else {
        ++restored;
        EXPECT_EQ(first_difference(adapter_->nvm, old_), std::string("none"))
            << "write " << n << ": neither old nor new";
        EXPECT_EQ(rc, 106u) << "write " << n;
        EXPECT_EQ(bootcode_status(), "14") << "write " << n << ": restored from the dump";
      }
      struct stat st;
      EXPECT_NE(lstat(dump_path().c_str(), &st), 0) << "write " << n;
    }
    EXPECT_EQ(restored, static_cast<int>(writes)) << "every failed write was undone";
    EXPECT_EQ(upgraded, 1);
  }
}

TEST_F(Flash3410, ARestoreThatFailsTooIsReportedAsSuch) {
  ASSERT_EQ(flash(), 1u) << written_;
  adapter_->nvm = old_;
  // The first write of the upgrade and the first of the restore fail.
  adapter_->fail_nvm_write(1, EIO);
  adapter_->fail_nvm_write(2, EIO);
  EXPECT_EQ(flash(), 106u) << written_;
  const std::string status = bootcode_status();
  EXPECT_NE(status, "1");
  if (adapter_->nvm != old_) {
    EXPECT_EQ(status, "110") << "a torn NVM is never success";
  }
}

}  // namespace
