// One host with a server maker's W7 (family 46020) and a server maker's
// Rook (family 483XX), each with a multi-image package for it in the
// firmware folder: one discovery run lists both with their package items,
// one flash from the discovery file upgrades both and writes both outcomes
// back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "oem/flash/flash_commands.h"
#include "oem/model/kv_products.h"
#include "orvn_oem.h"
#include "ovmapi.h"
#include "sim/family46020/fixtures.h"
#include "tests/support/diag_sets.h"
#include "tests/support/mbi_sim_road.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm46020_fixtures.h"
#include "tests/support/upgrade_file_builder.h"
#include "tests/support/w8_nvm_check.h"
#include "tests/support/xml_check.h"

namespace {

using testsupport::Bytes;
using testsupport::NvmGen;

constexpr uint32_t kMfw1 = 0x20000003, kKcf = 0x90800003, kShared = 0xE0000003;

// The value of the named property of the device's MBI item.
std::string mbi_value(const std::string& xml, const std::string& ifname, const std::string& name) {
  return testsupport::item_value(xml, "MBI", name, ifname);
}

std::string mac_text(const sim::Mac& m) {
  char text[16];
  snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

uint32_t be32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

class FlashTwoFamilies : public testsupport::MbiSimRoad {
 protected:
  void SetUp() override {
    start_server_rook(0xEE);
    rook_old_ = fn_.adapter->nvm;

    // The entry points start the management API themselves: with the W7 on
    // the host from the start.
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    testsupport::Nvm46020Fixture f;
    f.package_word = 0x08010200;  // 8.1.2, as a W7 NVM holds it
    w7_old_ = testsupport::fixture_nvm46020(NvmGen::W7, f);
    const unsigned pid = static_cast<unsigned>(getpid());
    std::vector<sim::family46020::FunctionSpec> specs;
    for (unsigned fn = 0; fn < 2; ++fn) {
      sim::family46020::FunctionSpec spec;
      spec.pci = "0000:09:00." + std::to_string(fn);
      spec.ifname = "eth" + std::to_string(fn + 1);
      spec.mac = sim::Mac{0x02, 0xEF, uint8_t(pid >> 16), uint8_t(pid >> 8), uint8_t(pid),
                          uint8_t(fn)};
      w7_macs_.push_back(spec.mac);
      specs.push_back(spec);
    }
    w7_ = sim::family46020::add_adapter(host_, sim::family46020::w7_chip(), specs, w7_old_,
                                        static_cast<uint16_t>(kServerMakerSubVendorId),
                                        sim::family46020::kW7Subsystem);
    host_.add_dir("/var/tmp");

    fw_dir_ = base_ + "/fw";
    ASSERT_EQ(::mkdir(fw_dir_.c_str(), 0700), 0);
    xml_ = base_ + "/discovery.xml";
    testsupport::write_bytes(fw_dir_ + "/rook.bin", pldm_bytes(package(8, 50, 3)));
    testsupport::write_bytes(fw_dir_ + "/w7.bin", w7_package().build());
  }
  void TearDown() override {
    for (const std::string& f : {fw_dir_ + "/rook.bin", fw_dir_ + "/w7.bin", xml_})
      ::unlink(f.c_str());
    ::rmdir(fw_dir_.c_str());
    MbiSimRoad::TearDown();
    for (const sim::Mac& m : w7_macs_) testsupport::remove_diag_set(m);
  }

  // The W7's package: an MFW member (MFW1 and SWIM1 records) and a KCF
  // member, for the W7's ids.
  testsupport::MbiPackage w7_package() const {
    testsupport::MbiPackage p;
    p.members = {member(testsupport::kTagMfw,
                        testsupport::upgrade_file(
                            {testsupport::upgrade_record(testsupport::upgrade_tag_of_row("MFW1"),
                                                         w7_mfw1_),
                             testsupport::upgrade_record(testsupport::upgrade_tag_of_row("SWIM1"),
                                                         w7_swim1_)})),
                 member(testsupport::kTagKcf,
                        testsupport::upgrade_file({testsupport::upgrade_record(
                            testsupport::upgrade_tag_of_row("KCF"), w7_kcf_)}))};
    const sim::Adapter& a = *w7_[0];
    p.rows = {testsupport::row_for(a.vendor_id, a.device_id, a.subsystem_vendor_id,
                                   a.subsystem_device_id)};
    return p;
  }

  std::string discovery_file() const { return testsupport::read_whole_file(xml_); }

  const Bytes w7_mfw1_ = testsupport::upgrade_versioned_image(1024, "MFW1 7.14.3", 61);
  const Bytes w7_swim1_ = testsupport::upgrade_versioned_image(512, "SWIM1 7.14.3", 62);
  const Bytes w7_kcf_ = testsupport::nvm_payload(320, "", 0, 63);
  std::vector<sim::Adapter*> w7_;
  std::vector<sim::Mac> w7_macs_;
  Bytes rook_old_, w7_old_;
  std::string fw_dir_, xml_;
};

TEST_F(FlashTwoFamilies, OneFlashUpgradesTheW7AndTheRookAndWritesBothOutcomes) {
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u) << console();
  const std::string found = discovery_file();
  EXPECT_EQ(mbi_value(found, "eth0", "firmware_file"), "rook.bin") << found;
  EXPECT_EQ(mbi_value(found, "eth1", "firmware_file"), "w7.bin") << found;

  const uint32_t rc = oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str());
  const std::string written = discovery_file();
  EXPECT_EQ(rc, 1u) << written << console();
  EXPECT_EQ(mbi_value(written, "eth0", "action_status"), "1") << written;
  EXPECT_EQ(mbi_value(written, "eth1", "action_status"), "1") << written;
  EXPECT_NE(written.find("<takes_effect value=\"deferred\"/>"), std::string::npos) << written;

  EXPECT_EQ(testsupport::unsound_w8_images(*fn_.mcp), std::vector<std::string>{});
  EXPECT_EQ(cfg_word(kTypeNvmCfg1, 0x7C) & 0xFFFFFF, 0x083203u);
  const Bytes& w7 = w7_[0]->nvm;
  EXPECT_EQ(testsupport::validate_nvm46020(w7, NvmGen::W7), std::vector<std::string>{});
  EXPECT_EQ(testsupport::upgraded_image(w7, kMfw1), w7_mfw1_);
  EXPECT_EQ(testsupport::upgraded_image(w7, kKcf), w7_kcf_);
  EXPECT_EQ(be32_at(w7, testsupport::nvm_locate(w7, kShared).start + 72), 0x08320300u)
      << "the package version, shifted, in the W7's shared configuration";
  struct stat st;
  EXPECT_NE(lstat(oem::UpgradeDumpPath(mac_text(w7_macs_[0]).c_str()).c_str(), &st), 0)
      << "no dump is left behind";
}

}  // namespace
