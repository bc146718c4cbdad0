// A server maker's Rook upgraded the way the update tool does it: discovery
// over a firmware folder holding a PLDM-wrapped multi-image package, then
// the flash-from-file entry point with the discovery file it wrote, down to
// the simulated adapter's NVM.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/scratch_names.h"
#include "oem/model/kv_products.h"
#include "oem/model/device_model.h"
#include "oem/commands/interp.h"
#include "orvn_oem.h"
#include "ovmapi.h"
#include "Log/qndl_debug.h"
#include "tests/support/mbi_sim_road.h"
#include "tests/support/scoped_env.h"
#include "tests/support/step_hook.h"
#include "tests/support/w8_nvm_check.h"
#include "tests/support/xml_check.h"

namespace {

using testsupport::Bytes;

using testsupport::item_value;

class FlashRookPackage : public testsupport::MbiSimRoad {
 protected:
  void SetUp() override {
    start_server_rook(0xEC);
    fw_dir_ = base_ + "/fw";
    ASSERT_EQ(::mkdir(fw_dir_.c_str(), 0700), 0);
    xml_ = base_ + "/discovery.xml";
  }
  void TearDown() override {
    for (const std::string& f : {fw_dir_ + "/pkg.bin", xml_}) ::unlink(f.c_str());
    ::rmdir(fw_dir_.c_str());
    MbiSimRoad::TearDown();
  }
  void put_package(const testsupport::MbiPackage& p) {
    testsupport::write_bytes(fw_dir_ + "/pkg.bin", pldm_bytes(p));
  }
  std::string discovery_file() const {
    return host_.exists(xml_) ? host_.file_content(xml_) : testsupport::read_whole_file(xml_);
  }

  static size_t count_held_lines(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find(" is held as "); at != std::string::npos;
         at = text.find(" is held as ", at + 1))
      ++n;
    return n;
  }

  std::string fw_dir_, xml_;
};

TEST_F(FlashRookPackage, DiscoveryListsTheServerMakersRookWithItsPackageItem) {
  put_package(package(8, 50, 3));
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  const std::string xml = discovery_file();
  EXPECT_NE(xml.find("Dual Port 25G SFP28 Server Adapter"), std::string::npos) << xml;
  EXPECT_EQ(item_value(xml, "MBI", "firmware_file"), "pkg.bin") << xml;
  EXPECT_NE(item_value(xml, "MBI", "action"), "skip") << xml;
}

TEST_F(FlashRookPackage, TheBoardMakersOwnRookIsNotListed) {
  // Same chip, the board maker's subsystem vendor: not the server maker's.
  fn_.adapter->subsystem_vendor_id = static_cast<uint16_t>(kOrvaneVendorId);
  put_package(package(8, 50, 3));
  EXPECT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 12u);
  EXPECT_EQ(discovery_file().find("Dual Port 25G SFP28 Server Adapter"), std::string::npos);
}

// The package's members land whole, every image of the NVM stays sealed
// (the flash road's CRC check after the upgrade passes), the package
// version is recorded in both configuration images, and the outcome goes
// back into the discovery file as success that takes effect at the next
// boot: the adapter is not restarted.
TEST_F(FlashRookPackage, TheFlashUpgradesTheNvmAndWritesTheOutcomeBack) {
  put_package(package(8, 50, 3));
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  ASSERT_EQ(testsupport::unsound_w8_images(*fn_.mcp), std::vector<std::string>{});
  host_.clear_net_requests();
  const uint32_t rc = oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str());
  const std::string written = discovery_file();
  EXPECT_EQ(rc, 1u) << written << console();
  EXPECT_EQ(item_value(written, "MBI", "action_status"), "1") << written;
  EXPECT_NE(written.find("<takes_effect value=\"deferred\"/>"), std::string::npos) << written;
  for (const auto& r : host_.net_requests())
    EXPECT_NE(r.request, static_cast<unsigned long>(SIOCSIFFLAGS)) << "the adapter is not restarted";

  EXPECT_EQ(testsupport::unsound_w8_images(*fn_.mcp), std::vector<std::string>{});
  // The boot agent as stored: the adapter's own ids in its PCI header, the
  // legacy image's checksum byte made good again.
  Bytes uba = w8test::rom_image(0, 3, 0x1234, true, 1, 0, fn_.adapter->vendor_id,
                                fn_.adapter->device_id);
  uba[7] = 0;
  uint8_t sum = 0;
  for (uint8_t b : uba) sum = static_cast<uint8_t>(sum + b);
  uba[7] = static_cast<uint8_t>(0x100 - sum);
  EXPECT_EQ(testsupport::w8_image_data(*fn_.mcp, kTypeUba), uba);
  // The bundle's image goes into the MFW copy not running.
  const Bytes bundle_image(64, 0x3C);
  EXPECT_TRUE(testsupport::w8_image_data(*fn_.mcp, kBundleSubType) == bundle_image ||
              testsupport::w8_image_data(*fn_.mcp, kBundleSubType + 8) == bundle_image);
  Bytes meta = text_bytes(kMeta);
  meta.resize((meta.size() + 3) & ~size_t{3}, 0);
  EXPECT_EQ(testsupport::w8_image_data(*fn_.mcp, kTypeMeta), meta);
  EXPECT_EQ(cfg_word(kTypeNvmCfg1, 0x7C) & 0xFFFFFF, 0x083203u);
  EXPECT_EQ(cfg_word(kTypeDefaultCfg, 0x7C) & 0xFFFFFF, 0x083203u);
}

// The engine is handed the copy the upgrade command holds of the caller's
// package, and the member files as they are; its lines and messages name
// the caller's file and the members, and only the library's own line says
// where the copy is held.
TEST_F(FlashRookPackage, LinesThatNameTheImageNameTheCallersFile) {
  put_package(package(8, 50, 3));
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  clear_console();
  testsupport::ScopedEnv engine_log("QNDL_FWUPG_DEBUG_LEVEL", "1");
  ASSERT_EQ(oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str()), 1u) << console();
  QndlDebug::UnInitialize();
  const std::string engine = host_.file_content("/var/log/Qnfwliblin.log");
  EXPECT_NE(engine.find("File to upgrade (" + fw_dir_ + "/pkg.bin)"), std::string::npos) << engine;
  EXPECT_NE(engine.find("file(" + fw_dir_ + "/pkg.bin): size("), std::string::npos) << engine;
  EXPECT_NE(engine.find("/mbi."), std::string::npos) << "the members' own lines: " << engine;
  for (const char* member : {"UBA.bin", "MFW.bin"})
    EXPECT_NE(messages_.find(std::string("/") + member + " is success"), std::string::npos)
        << messages_;
  // The held copies' names appear in the library's own lines alone.
  for (const std::string& text : {engine, console(), messages_}) {
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
      const std::string line = text.substr(from, end - from);
      if (line.find(" is held as /var/lib/orvn_kvfwupg/Image#_") != std::string::npos) continue;
      EXPECT_EQ(line.find("/proc/self/fd"), std::string::npos) << line;
      EXPECT_EQ(line.find("Image#_"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(count_held_lines(console()), 1u) << "the package alone";
}

// The caller's package is held once in the library's folder; its members,
// files of the run's own locked scratch folder, are not held again.
TEST_F(FlashRookPackage, APackageUpgradeHoldsOneCopyOfItsImage) {
  put_package(package(8, 50, 3));
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  std::vector<std::string> held;
  host_.after_folder_step = [&](const std::string& call, const std::string& path) {
    if (call == "write_new" && path.find("/Image#_") != std::string::npos) held.push_back(path);
  };
  const uint32_t rc = oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str());
  host_.after_folder_step = nullptr;
  EXPECT_EQ(rc, 1u) << console();
  ASSERT_EQ(held.size(), 1u) << console();
  EXPECT_EQ(held[0].rfind(std::string(formats::kLibraryFolder) + "/Image#_", 0), 0u) << held[0];
  std::vector<std::string> left;
  ASSERT_EQ(host_.list_dir(formats::kLibraryFolder, left), 0);
  for (const std::string& name : left) EXPECT_EQ(name.find("Image#_"), std::string::npos) << name;
}

// The caller's package is replaced by another of the Rook's (another
// version) at each step of the run in turn. From the upgrade command's
// log line after its check on, the NVM gets the checked package, never
// the other; before it, either may be the one checked and written.
TEST_F(FlashRookPackage, APackageReplacedAfterItsCheckIsNeverTheOneWritten) {
  const Bytes checked_package = pldm_bytes(package(8, 50, 3));
  const Bytes other_package = pldm_bytes(package(8, 60, 1));
  testsupport::write_bytes(fw_dir_ + "/pkg.bin", checked_package);
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  const std::string discovered = discovery_file();
  const Bytes old = fn_.adapter->nvm;
  testsupport::StepHook hook(*members_);
  platform::ScopedPlatform use(hook);
  hook.watch_for("szCurrOptionName");
  hook.arm(0, nullptr);
  ASSERT_EQ(oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str()), 1u) << discovery_file();
  const uint64_t steps = hook.steps(), checked = hook.marked_at();
  ASSERT_GT(checked, 0u);
  std::vector<uint64_t> ns;
  for (uint64_t n = checked > 10 ? checked - 10 : 1; n <= std::min(steps, checked + 40); ++n)
    ns.push_back(n);
  for (uint64_t n = 1; n < steps; n += std::max<uint64_t>(1, steps / 60)) ns.push_back(n);
  std::sort(ns.begin(), ns.end());
  ns.erase(std::unique(ns.begin(), ns.end()), ns.end());
  const std::string swap = base_ + "/swap.bin";
  size_t late = 0;
  for (uint64_t n : ns) {
    SCOPED_TRACE("replaced at step " + std::to_string(n) + " of " + std::to_string(steps) +
                 ", marked at " + std::to_string(checked));
    fn_.adapter->nvm = old;
    testsupport::write_bytes(fw_dir_ + "/pkg.bin", checked_package);
    testsupport::write_bytes(xml_, Bytes(discovered.begin(), discovered.end()));
    hook.arm(n, [&] {
      testsupport::write_bytes(swap, other_package);
      ASSERT_EQ(rename(swap.c_str(), (fw_dir_ + "/pkg.bin").c_str()), 0);
    });
    const uint32_t rc = oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str());
    ASSERT_TRUE(hook.fired() || n + 10 > steps);
    EXPECT_EQ(rc, 1u) << discovery_file();
    EXPECT_EQ(testsupport::unsound_w8_images(*fn_.mcp), std::vector<std::string>{});
    const uint32_t version = cfg_word(kTypeNvmCfg1, 0x7C) & 0xFFFFFF;
    if (n > checked) {
      ++late;
      EXPECT_EQ(version, 0x083203u) << "the checked package";
    } else {
      EXPECT_TRUE(version == 0x083203u || version == 0x083C01u) << std::hex << version;
    }
  }
  EXPECT_GT(late, 0u);
}

// A CRC mismatch found before the package upgrade is in an image the
// package rewrites: the upgrade and its check after succeed, and so does
// the item.
TEST_F(FlashRookPackage, AMismatchFoundBeforeAnUpgradeThatMendsItIsNoFailure) {
  put_package(package(8, 50, 3));
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  bool broken = false;
  for (const auto& e : fn_.mcp->directory())
    if (e.type == kTypeMeta && e.length > 8) {
      fn_.adapter->nvm[e.offset + 4] ^= 0xFF;
      broken = true;
    }
  ASSERT_TRUE(broken);
  ASSERT_NE(testsupport::unsound_w8_images(*fn_.mcp), std::vector<std::string>{});
  EXPECT_EQ(oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str()), 1u) << console();
  EXPECT_EQ(item_value(discovery_file(), "MBI", "action_status"), "1");
  EXPECT_EQ(testsupport::unsound_w8_images(*fn_.mcp), std::vector<std::string>{});
}

}  // namespace
