// One host with a server maker's W7 (family 46020) and a server maker's
// Rook (family 483XX), each with a multi-image package for it in the
// firmware folder: one discovery run lists both with their package items,
// one flash from the discovery file upgrades both and writes both outcomes
// back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/family46020_products.h"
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
#include "tests/support/write_faults.h"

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

// Where two NVM images first differ, as text ("none" when equal).
std::string first_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "offset " + std::to_string(i);
  return "none";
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
    // The NVM names the board it sits on, as the dump check wants.
    const sim::family46020::ChipSetup chip = sim::family46020::w7_chip();
    f.pci_ids = uint32_t{family46020::kVendorId} << 16 | chip.chip;
    f.subsys = uint32_t{sim::family46020::kW7Subsystem} << 16 | kServerMakerSubVendorId;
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
    w7_ = sim::family46020::add_adapter(host_, chip, specs, w7_old_,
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
  // One flash from the discovery file as discovered: the result and the
  // file afterwards.
  std::pair<uint32_t, std::string> flash_from(const std::string& discovered) {
    testsupport::write_bytes(xml_, Bytes(discovered.begin(), discovered.end()));
    const uint32_t rc = oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str());
    return std::make_pair(rc, discovery_file());
  }
  // The last W7 write (1 = first) of a clean run to the MAC partition
  // image, which the upgrade's closing step creates on this board; none
  // when there is no such image.
  static std::vector<unsigned> closing_image_writes(const std::vector<sim::Adapter::NvmWrite>& log,
                                                    const Bytes& w7_new) {
    const testsupport::NvmPlace at = testsupport::nvm_locate(w7_new, 0x50000001);
    for (size_t m = log.size(); at.found() && m > 0; --m)
      if (log[m - 1].offset == at.start) return {unsigned(m)};
    return {};
  }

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

// The flash road's fault plan over one run of both packages: in each run the
// n-th NVM write of the Rook and the n-th of the W7 fail (the adapters are
// apart, so one run serves both), for every write of each run, whole and
// then torn (half of the request lands); a few runs also fail the W7's
// restore.
// The W7 upgrades inside a dump of its NVM: it ends old byte for byte
// (restored) or new, and the outcome says which. The Rook takes no dump:
// every member is a whole image the MCP commits with one directory write,
// so its directory stays valid and every image sealed, each image the old
// one or one this run stored whole; a failed run says so, and flashing
// again completes it.
TEST_F(FlashTwoFamilies, EveryFailedNvmWriteLeavesEachNvmSoundAndTheOutcomeSaysWhich) {
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  const std::string discovered = discovery_file();
  auto flash = [&] { return flash_from(discovered); };
  const std::vector<sim::w8::DirEntry> rook_old_dir = fn_.mcp->directory();
  sim::Adapter& w7 = *w7_[0];
  w7.log_nvm_writes = true;
  const uint64_t rook_start = fn_.adapter->nvm_writes();
  ASSERT_EQ(flash().first, 1u);
  const uint64_t rook_writes = fn_.adapter->nvm_writes() - rook_start;
  const std::vector<sim::Adapter::NvmWrite> w7_log = w7.nvm_write_log;
  w7.log_nvm_writes = false;
  const Bytes w7_new = w7.nvm;
  std::vector<std::pair<uint32_t, Bytes>> rook_new;
  for (const auto& e : fn_.mcp->directory())
    if (e.type != 12 && e.type != 19)
      rook_new.push_back({e.type, testsupport::w8_image_data(*fn_.mcp, e.type)});
  ASSERT_GT(rook_writes, 10u);
  ASSERT_GT(w7_log.size(), 10u);

  struct Case {
    unsigned rook, w7;
    bool w7_restore_fails;
    size_t partial;  // of the failing upgrade writes
  };
  std::vector<Case> cases;
  const unsigned w7_writes = static_cast<unsigned>(w7_log.size());
  auto w7_case = [&](size_t i) { return i < w7_writes ? unsigned(i + 1) : 0u; };
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    for (size_t i = 0; i < std::max<size_t>(rook_writes, w7_writes); ++i)
      cases.push_back({i < rook_writes ? unsigned(i + 1) : 0, w7_case(i), false, f.partial});
    for (unsigned m : {1u, w7_writes / 2, w7_writes}) cases.push_back({0, m, true, f.partial});
  }

  int rook_failed = 0, w7_restored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.partial ? "torn" : "whole") + " Rook write " + std::to_string(c.rook) +
                 ", W7 write " + std::to_string(c.w7) +
                 (c.w7_restore_fails ? " and the restore's first" : ""));
    fn_.adapter->nvm = rook_old_;
    fn_.mcp->placed.clear();
    w7.nvm = w7_old_;
    if (c.rook) fn_.adapter->fail_nvm_write(c.rook, EIO, c.partial);
    if (c.w7) w7.fail_nvm_write(c.w7, EIO, c.partial);
    if (c.w7_restore_fails) w7.fail_nvm_write(c.w7 + 1, EIO);
    const auto [rc, xml] = flash();
    const std::string rook_status = mbi_value(xml, "eth0", "action_status");
    const std::string w7_status = mbi_value(xml, "eth1", "action_status");
    EXPECT_EQ(rc, rook_status == "1" && w7_status == "1" ? 1u : 106u);

    EXPECT_EQ(testsupport::unsound_w8_images(*fn_.mcp), std::vector<std::string>{});
    if (rook_status == "1") {
      for (const auto& [type, data] : rook_new)
        EXPECT_EQ(testsupport::w8_image_data(*fn_.mcp, type), data) << "type " << type;
    } else {
      ++rook_failed;
      EXPECT_NE(c.rook, 0u) << xml;
      for (const auto& e : fn_.mcp->directory()) {
        // The directory copies' own entries follow the directory's size.
        if (e.type == 12 || e.type == 19) continue;
        bool old_image = false, whole_upload = false;
        for (const auto& o : rook_old_dir)
          old_image = old_image || (o.type == e.type && o.offset == e.offset && o.length == e.length);
        for (const auto& p : fn_.mcp->placed)
          whole_upload = whole_upload || (p.offset == e.offset && p.length == e.length);
        EXPECT_TRUE(old_image || whole_upload) << "type " << e.type;
      }
    }

    if (c.w7_restore_fails) {
      EXPECT_NE(w7_status, "1") << "a failed write is never success";
      if (w7.nvm != w7_old_) {
        EXPECT_EQ(w7_status, "110") << "the restore failed too";
      }
    } else if (w7.nvm == w7_new) {
      EXPECT_EQ(w7_status, "1") << xml;
    } else {
      ++w7_restored;
      EXPECT_EQ(first_difference(w7.nvm, w7_old_), "none") << "neither old nor new";
      EXPECT_EQ(w7_status, "14") << "restored from the dump";
    }
    struct stat st;
    EXPECT_NE(lstat(oem::UpgradeDumpPath(mac_text(w7_macs_[0]).c_str()).c_str(), &st), 0);
  }
  EXPECT_GT(rook_failed, 0);
  EXPECT_GT(w7_restored, 0);

  // A failed Rook run is completed by flashing again.
  fn_.adapter->nvm = rook_old_;
  fn_.adapter->fail_nvm_write(static_cast<unsigned>(rook_writes / 2), EIO);
  ASSERT_NE(mbi_value(flash().second, "eth0", "action_status"), "1");
  const auto again = flash();
  EXPECT_EQ(mbi_value(again.second, "eth0", "action_status"), "1") << again.second;
  for (const auto& [type, data] : rook_new)
    EXPECT_EQ(testsupport::w8_image_data(*fn_.mcp, type), data) << "type " << type;
}

// The closing step of the MFW upgrade creates the MAC partition image on
// this board: when its last write fails (whole or torn) the run has failed
// and the W7 is written back, never reported upgraded.
TEST_F(FlashTwoFamilies, AFailedLastWriteOfThePartitionImageIsNeverSuccess) {
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  const std::string discovered = discovery_file();
  sim::Adapter& w7 = *w7_[0];
  w7.log_nvm_writes = true;
  ASSERT_EQ(flash_from(discovered).first, 1u);
  w7.log_nvm_writes = false;
  const Bytes w7_new = w7.nvm;
  const std::vector<unsigned> writes = closing_image_writes(w7.nvm_write_log, w7_new);
  ASSERT_FALSE(writes.empty());
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    for (unsigned m : writes) {
      SCOPED_TRACE(std::string(f.name) + " W7 write " + std::to_string(m));
      fn_.adapter->nvm = rook_old_;
      w7.nvm = w7_old_;
      w7.fail_nvm_write(m, EIO, f.partial);
      const std::string xml = flash_from(discovered).second;
      if (mbi_value(xml, "eth1", "action_status") == "1") {
        EXPECT_EQ(first_difference(w7.nvm, w7_new), "none")
            << "success over an NVM that is not the new one";
      } else {
        EXPECT_EQ(first_difference(w7.nvm, w7_old_), "none");
      }
    }
  }
}

}  // namespace
