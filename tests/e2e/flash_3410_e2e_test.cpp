// A family 3410 upgrade through the OEM command builder, the upgrade
// command and the real engine on a simulated velk adapter: the NVM is
// dumped first and written back when the upgrade fails, so with the n-th
// NVM write failing, for every n over the run, the NVM ends either old or
// new, never a mix, and the OEM result says which.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/accepting_filter.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/interp.h"
#include "oem/flash/flash_commands.h"
#include "ovmapi_info.h"
#include "sim/family3410/velk_adapter.h"
#include "tests/family3410/velk_fixture.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/temp_dir.h"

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

class Flash3410 : public velktest::VelkHost {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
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
    adapter_ = &add_velk(p);
    start();
    const uint32_t h = handle("eth0");
    ASSERT_NE(h, 0u);
    info_.version = 16;
    details_.version = 13;
    ASSERT_EQ(OVmapiGetPhyNic(h, &info_), 0u);
    ASSERT_EQ(OVmapiGetTSLYNicInfoEx(h, &details_), 0u);
    g_TclInterp = CreateInterp();
    ASSERT_NE(g_TclInterp, nullptr);
    const Bytes file = testsupport::upgrade_record(2, tag(".bc1"),
                                                   testsupport::counting_image(0x500, 0x77));
    image_ = dir_.write("bc.bin", std::string(file.begin(), file.end()));
  }
  void TearDown() override {
    if (g_TclInterp) Tcl_DeleteInterp(g_TclInterp);
    g_TclInterp = nullptr;
    ForgetWrittenAdapters();
    VelkHost::TearDown();
  }
  int flash() {
    g_AdapterInfoEx = info_;
    g_TslyAdapterInfoEx = details_;
    const int rc = oem::FwUpgVm2(false, true, "-bc", image_.c_str());
    last_ = std::to_string(g_uUpgRetCode) + ": " + Tcl_GetStringResult(g_TclInterp);
    return rc;
  }
  std::string dump_path() const { return oem::UpgradeDumpPath(info_.current_mac_addr); }

  test_support::ScopedTempDir dir_;
  testsupport::AcceptingFilter filter_;  // the filter has tests of its own
  sim::Adapter* adapter_ = nullptr;
  Bytes old_;
  OV_ADAPTER_INFO_EX info_{};
  OV_TSLY_ADAPTER_INFO_EX details_{};
  std::string image_;
  std::string last_;  // the engine code and message of the last flash
};

TEST_F(Flash3410, AnUpgradeWritesTheNewImageKeepsTheAdaptersDataAndRestartsIt) {
  host_.clear_net_requests();
  ASSERT_EQ(flash(), 1) << last_;
  EXPECT_NE(adapter_->nvm, old_);
  EXPECT_EQ(testsupport::validate_nvm(adapter_->nvm), std::vector<std::string>{});
  EXPECT_TRUE(std::equal(old_.begin() + 0x134, old_.begin() + 0x13C,
                         adapter_->nvm.begin() + 0x134))
      << "the adapter's MAC stays";
  struct stat st;
  EXPECT_NE(lstat(dump_path().c_str(), &st), 0) << "no dump is left behind";
  size_t flag_sets = 0;
  for (const auto& r : host_.net_requests())
    if (r.request == SIOCSIFFLAGS) ++flag_sets;
  EXPECT_EQ(flag_sets, 2u) << "the adapter is restarted (down and up)";
}

TEST_F(Flash3410, EveryFailedWriteLeavesTheOldOrTheNewImageAndSaysWhich) {
  ASSERT_EQ(flash(), 1);
  const Bytes new_image = adapter_->nvm;
  const uint64_t writes = adapter_->nvm_writes();
  ASSERT_GT(writes, 0u);
  int restored = 0, upgraded = 0;
  for (uint64_t n = 1; n <= writes + 1; ++n) {
    adapter_->nvm = old_;
    ForgetWrittenAdapters();
    adapter_->fail_nvm_write(static_cast<unsigned>(n), EIO);
    const int rc = flash();
    if (adapter_->nvm == new_image) {
      ++upgraded;
      EXPECT_EQ(rc, 1) << "write " << n;
    } else {
      ++restored;
      EXPECT_EQ(first_difference(adapter_->nvm, old_), std::string("none"))
          << "write " << n << ": neither old nor new";
      EXPECT_EQ(rc, 14) << "write " << n << ": restored from the dump; " << last_;
    }
    struct stat st;
    EXPECT_NE(lstat(dump_path().c_str(), &st), 0) << "write " << n;
  }
  EXPECT_EQ(restored, static_cast<int>(writes)) << "every failed write was undone";
  EXPECT_EQ(upgraded, 1);
}

TEST_F(Flash3410, ARestoreThatFailsTooIsReportedAsSuch) {
  ASSERT_EQ(flash(), 1);
  adapter_->nvm = old_;
  ForgetWrittenAdapters();
  // The first write of the upgrade and the first of the restore fail.
  adapter_->fail_nvm_write(1, EIO);
  adapter_->fail_nvm_write(2, EIO);
  const int rc = flash();
  EXPECT_NE(rc, 1);
  if (adapter_->nvm != old_) {
    EXPECT_EQ(rc, 110) << "a torn NVM is never success";
  }
}

}  // namespace
