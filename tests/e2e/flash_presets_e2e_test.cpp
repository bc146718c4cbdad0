// The option presets that follow a flash, the way the update tool meets
// them: discovery and the flash-from-file entry point on a simulated server
// that holds, besides its own W7, a four-port board of the Lumbo line (the
// maker's own vendor id, the server maker's later subsystem vendor id) and
// one of the two boards whose option 16 is set after an upgrade. One
// package item per board; the NVMs are read back byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/tsly_debug.h"
#include "host/adapter.h"
#include "host/family46020_products.h"
#include "oem/commands/adapter_lock.h"
#include "oem/commands/preset_adapters.h"
#include "orvn_oem.h"
#include "sim/family46020/fixtures.h"
#include "tests/support/diag_sets.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/nvm46020_cfg.h"
#include "tests/support/nvm46020_fixtures.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server_road.h"
#include "tests/support/package_builder.h"
#include "tests/support/paused_run.h"
#include "tests/support/upgrade_file_builder.h"
#include "tests/support/xml_check.h"

namespace {

using testsupport::Bytes;
using testsupport::NvmGen;
using testsupport::W7Member;

constexpr uint32_t kBootAgent = 1u << 25, kForceExpRom = 1u << 27;
// Option 16: bits 16 to 19 of the fifth word of each path's hardware block.
constexpr uint32_t kOption16At = 4 + 16;
constexpr uint32_t kHwLen = 848, kFeatLen = 240;

// Within a fixed configuration block (hardware or feature) of either path.
bool in_config(uint32_t at) {
  for (unsigned path = 0; path < 2; ++path)
    if ((at >= testsupport::kHwAt[path] && at < testsupport::kHwAt[path] + kHwLen) ||
        (at >= testsupport::kFeatAt[path] && at < testsupport::kFeatAt[path] + kFeatLen))
      return true;
  return false;
}

struct Board {
  uint16_t vendor, subsystem_vendor, subsystem;
  const char* domain_bus;
  unsigned first_eth;
};
constexpr Board kLumbo = {static_cast<uint16_t>(kOrvaneVendorId),
                          static_cast<uint16_t>(kServerMakerSubVendorId2),
                          static_cast<uint16_t>(presets::kPresetSubsystems[1]), "0002:83", 10};
constexpr Board kOption16 = {static_cast<uint16_t>(kEarlierVendorId),
                             static_cast<uint16_t>(kServerMakerSubVendorId),
                             static_cast<uint16_t>(presets::kOption16Subsystems[1]), "0003:84", 14};

class FlashPresets : public testsupport::OemServerRoad {
 protected:
  FlashPresets() : OemServerRoad(0x4800) {}
  void SetUp() override {
    OemServerRoad::SetUp();
    const unsigned seed = (static_cast<unsigned>(getpid()) + 0x4800) & 0xFFFFFF;
    lumbo_ = add_board(kLumbo, seed);
    option16_ = add_board(kOption16, seed);
    plain_ = server_.w7[0];
    for (sim::Adapter* a : {lumbo_, option16_, plain_}) {
      old_.push_back(a->nvm);
      ASSERT_EQ(a->nvm.size(), plain_->nvm.size());
      for (uint32_t at = 0; at < a->nvm.size(); ++at)
        if (!in_config(at)) {
          ASSERT_EQ(a->nvm[at], plain_->nvm[at]) << at;
        }
      ASSERT_EQ(testsupport::validate_nvm46020(a->nvm, NvmGen::W7), std::vector<std::string>{});
    }
  }
  void TearDown() override {
    for (const sim::Mac& m : macs_) testsupport::remove_diag_set(m);
    OemServerRoad::TearDown();
  }

  // A W7 of the board's ids at its own PCI address, its NVM holding them.
  sim::Adapter* add_board(const Board& b, unsigned seed) {
    sim::family46020::ChipSetup chip = sim::family46020::w7_chip();
    chip.vendor = b.vendor;
    std::vector<sim::family46020::FunctionSpec> fns;
    for (unsigned fn = 0; fn < 4; ++fn) {
      sim::family46020::FunctionSpec f;
      f.pci = std::string(b.domain_bus) + ":00." + std::to_string(fn);
      f.ifname = "eth" + std::to_string(b.first_eth + fn);
      f.mac = sim::Mac{0x02, 0xE8, uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(seed),
                       uint8_t(b.first_eth + fn)};
      macs_.push_back(f.mac);
      fns.push_back(f);
    }
    testsupport::Nvm46020Fixture f;
    f.pci_ids = uint32_t(b.vendor) << 16 | chip.chip;
    f.subsys = uint32_t(b.subsystem) << 16 | b.subsystem_vendor;
    return sim::family46020::add_adapter(host_, chip, fns, testsupport::fixture_nvm46020(NvmGen::W7, f),
                                         b.subsystem_vendor, b.subsystem, "bc 7.10.4")[0];
  }

  // One package with a row for each of the three W7 boards.
  Bytes package(const W7Member& m) const {
    testsupport::MbiPackage p;
    p.major = 7;
    p.minor = 14;
    p.sub_minor = 3;
    p.members.push_back(testsupport::member(m.package_tag, m.file()));
    const uint16_t chip = sim::family46020::w7_chip().chip;
    p.rows = {testsupport::row_for(static_cast<uint16_t>(kEarlierVendorId), chip,
                                   static_cast<uint16_t>(kServerMakerSubVendorId),
                                   sim::family46020::kW7Subsystem)};
    for (const Board& b : {kLumbo, kOption16})
      p.rows.push_back(testsupport::row_for(b.vendor, chip, b.subsystem_vendor, b.subsystem));
    return p.build();
  }


  sim::Adapter *lumbo_ = nullptr, *option16_ = nullptr, *plain_ = nullptr;
  std::vector<Bytes> old_;  // lumbo, option 16, plain
  std::vector<sim::Mac> macs_;
};

// What a board of the lines should hold after the flash: what the flash
// left on the plain W7, with the board's own ids and the presets' words,
// each fixed block with its CRC renewed.
Bytes expected_nvm(const Bytes& plain_now, const Bytes& old, bool lumbo, bool option16) {
  Bytes want = plain_now;
  for (uint32_t at : testsupport::kW7PciIdsAt)
    std::copy(old.begin() + at, old.begin() + at + 8, want.begin() + at);
  for (unsigned path = 0; path < 2; ++path) {
    const uint32_t hw = testsupport::kHwAt[path];
    testsupport::nvm_seal(want, hw, kHwLen);
    if (option16) {
      const uint32_t word = testsupport::nvm_be32(want, hw + kOption16At);
      testsupport::put_fixed_word(want, hw + kOption16At, (word & ~0xF0000u) | 3u << 16);
    }
    if (lumbo)
      for (unsigned port = 0; port < 2; ++port) {
        const uint32_t at = testsupport::port_feature_at(path, port);
        testsupport::put_fixed_word(want, at,
                                    testsupport::nvm_be32(want, at) | kBootAgent | kForceExpRom);
      }
  }
  return want;
}

std::string first_difference(const Bytes& a, const Bytes& b) {
  for (size_t at = 0; at < a.size() && at < b.size(); ++at)
    if (a[at] != b[at]) return "first differing byte at " + std::to_string(at);
  return a.size() == b.size() ? "same" : "sizes differ";
}

uint32_t option16(const Bytes& nvm, unsigned path) {
  return testsupport::nvm_be32(nvm, testsupport::kHwAt[path] + kOption16At) >> 16 & 0xF;
}

// A configuration-utility flash on the three boards: the Lumbo board's four
// ports get the boot agent and forced expansion-ROM advertising, the option
// 16 board reads 3 in both paths, and the server's own W7 keeps its
// configuration; beyond that each NVM changes only by the flashed image.
TEST_F(FlashPresets, AfterAFlashThePresetsReachTheBoardsTheyAreFor) {
  const W7Member kcf = testsupport::w7_member_kinds()[0];
  put("pkg.bin", package(kcf));
  ASSERT_EQ(discover(), 0u) << written_;
  for (const char* id : {"eth6", "eth10", "eth14"})
    ASSERT_EQ(testsupport::item_value(written_, "MBI", "firmware_file", id), "pkg.bin")
        << id << "\n" << written_;

  ASSERT_EQ(flash(), 1u) << written_;
  for (const char* id : {"eth6", "eth10", "eth14"})
    EXPECT_EQ(testsupport::item_value(written_, "MBI", "action_status", id), "1") << id;
  for (sim::Adapter* a : {lumbo_, option16_, plain_}) {
    EXPECT_EQ(testsupport::validate_nvm46020(a->nvm, NvmGen::W7), std::vector<std::string>{});
    EXPECT_EQ(testsupport::upgraded_image(a->nvm, kcf.nvm_type), kcf.payload);
  }

  // The plain W7: its options as they were.
  for (unsigned path = 0; path < 2; ++path) {
    EXPECT_EQ(option16(plain_->nvm, path), option16(old_[2], path));
    for (unsigned port = 0; port < 2; ++port) {
      const uint32_t at = testsupport::port_feature_at(path, port);
      EXPECT_EQ(testsupport::nvm_be32(plain_->nvm, at) & (kBootAgent | kForceExpRom),
                testsupport::nvm_be32(old_[2], at) & (kBootAgent | kForceExpRom));
    }
  }
  // The boards of the lines: the plain W7's bytes but for their ids and
  // the presets.
  const Bytes lumbo_want = expected_nvm(plain_->nvm, old_[0], true, false);
  for (unsigned path = 0; path < 2; ++path)
    for (unsigned port = 0; port < 2; ++port)
      EXPECT_EQ(testsupport::nvm_be32(lumbo_->nvm, testsupport::port_feature_at(path, port)) &
                    (kBootAgent | kForceExpRom),
                kBootAgent | kForceExpRom)
          << "path " << path << " port " << port;
  EXPECT_TRUE(lumbo_->nvm == lumbo_want) << first_difference(lumbo_->nvm, lumbo_want);
  const Bytes option16_want = expected_nvm(plain_->nvm, old_[1], false, true);
  for (unsigned path = 0; path < 2; ++path) EXPECT_EQ(option16(option16_->nvm, path), 3u);
  EXPECT_TRUE(option16_->nvm == option16_want) << first_difference(option16_->nvm, option16_want);
}

// The presets' writes come after the upgrade's, and their results are
// not looked at: with any one of them failing the call and every item
// still report 1, the flashed image stays, the other board gets its
// presets, and the log names the board and the option not set. What is
// lost is confined to the fixed block that write was for (a whole failure
// leaves every block sound; a torn one may leave that block's CRC stale,
// the hardware having no atomic write of it). A failed upgrade write
// leaves the board as it was.
TEST_F(FlashPresets, EveryFailedPresetWriteStaysInItsBlock) {
  const W7Member kcf = testsupport::w7_member_kinds()[0];
  put("pkg.bin", package(kcf));
  ASSERT_EQ(discover(), 0u) << written_;
  const std::string discovered = written_;
  const std::string log_path = "/var/log/flash.log";
  host_.add_dir("/var/log");
  auto reset = [&] {
    lumbo_->nvm = old_[0];
    option16_->nvm = old_[1];
    plain_->nvm = old_[2];
    dir_.write("discovery.xml", discovered);
    // Each run as the tool's own: no earlier write of this process counts.
    ForgetWrittenAdapters();
    host_.add_file(log_path, "");
    TslyDebug::SetLogFile(log_path.c_str());
  };
  // The log's lines that report a preset not set.
  auto failed_presets = [&] {
    std::vector<std::string> lines;
    const std::string log = host_.file_content(log_path);
    for (size_t at = log.find("Failed to set"); at != std::string::npos;
         at = log.find("Failed to set", at + 1))
      lines.push_back(log.substr(at, log.find('\n', at) - at));
    return lines;
  };
  reset();
  std::vector<uint64_t> before;
  for (sim::Adapter* a : {lumbo_, option16_, plain_}) before.push_back(a->nvm_writes());
  ASSERT_EQ(flash(), 1u) << written_;
  EXPECT_EQ(failed_presets(), std::vector<std::string>{});
  const std::vector<Bytes> clean = {lumbo_->nvm, option16_->nvm};
  const uint64_t all_writes[] = {lumbo_->nvm_writes() - before[0],
                                 option16_->nvm_writes() - before[1]};
  const uint64_t upgrade_writes = plain_->nvm_writes() - before[2];
  ASSERT_GT(upgrade_writes, 0u);

  sim::Adapter* const boards[] = {lumbo_, option16_};
  for (unsigned b = 0; b < 2; ++b) {
    sim::Adapter* const a = boards[b];
    const uint64_t writes = all_writes[b];
    ASSERT_GT(writes, upgrade_writes) << "the presets write";
    for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
      // The upgrade's first and last write: the board's flash is undone
      // (14) and the call reports 106.
      for (uint64_t n : {uint64_t{1}, upgrade_writes}) {
        SCOPED_TRACE(std::string(f.name) + " upgrade write " + std::to_string(n) + " fails on " +
                     std::to_string(b));
        reset();
        a->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
        EXPECT_EQ(flash(), 106u);
        EXPECT_EQ(testsupport::item_value(written_, "MBI", "action_status", b ? "eth14" : "eth10"),
                  "14");
        if (b == 1) {
          // The last item failed: the Lumbo board, flashed, gets no preset.
          EXPECT_EQ(option16_->nvm, old_[1]);
          const Bytes lumbo_want = expected_nvm(plain_->nvm, old_[0], false, false);
          EXPECT_TRUE(lumbo_->nvm == lumbo_want) << first_difference(lumbo_->nvm, lumbo_want);
        } else {
          // A later item succeeded, so the presets run on every Lumbo board,
          // this one too, over its old images; the option 16 board has its
          // flash and its option.
          EXPECT_EQ(testsupport::nvm_image_bytes(lumbo_->nvm, kcf.nvm_type),
                    testsupport::nvm_image_bytes(old_[0], kcf.nvm_type));
          EXPECT_EQ(testsupport::validate_nvm46020(lumbo_->nvm, NvmGen::W7),
                    std::vector<std::string>{});
          for (unsigned path = 0; path < 2; ++path)
            for (unsigned port = 0; port < 2; ++port)
              EXPECT_EQ(testsupport::nvm_be32(lumbo_->nvm, testsupport::port_feature_at(path, port)) &
                            (kBootAgent | kForceExpRom),
                        kBootAgent | kForceExpRom);
          const Bytes option16_want = expected_nvm(plain_->nvm, old_[1], false, true);
          EXPECT_TRUE(option16_->nvm == option16_want)
              << first_difference(option16_->nvm, option16_want);
        }
      }
      size_t stale = 0;
      for (uint64_t n = upgrade_writes + 1; n <= writes; ++n) {
        SCOPED_TRACE(std::string(f.name) + " preset write " + std::to_string(n) + " of " +
                     std::to_string(writes) + " fails on " + std::to_string(b));
        reset();
        a->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
        EXPECT_EQ(flash(), 1u);
        for (const char* id : {"eth6", "eth10", "eth14"})
          EXPECT_EQ(testsupport::item_value(written_, "MBI", "action_status", id), "1") << id;
        const std::vector<std::string> lines = failed_presets();
        EXPECT_EQ(lines.size(), 1u);
        for (const std::string& line : lines) {
          // Any function of the Lumbo board; the option 16 board's flashed one.
          EXPECT_NE(line.find(b ? " on eth14 [0003:84:00.0]" : " [0002:83:00."), std::string::npos)
              << line;
          const bool names_option =
              b ? line.find("option 16 (16=3)") != std::string::npos
                : line.find("CFG_UBA_OPTION (4=1)") != std::string::npos ||
                      line.find("CFG_FORCE_EXP_ROM_ADV_OPTION (536870912=1)") != std::string::npos;
          EXPECT_TRUE(names_option) << line;
        }
        const Bytes other_want = expected_nvm(plain_->nvm, old_[1 - b], b == 1, b == 0);
        EXPECT_TRUE(boards[1 - b]->nvm == other_want)
            << "the other board's presets: " << first_difference(boards[1 - b]->nvm, other_want);
        EXPECT_EQ(testsupport::upgraded_image(a->nvm, kcf.nvm_type), kcf.payload);
        for (uint32_t at = 0; at < a->nvm.size(); ++at)
          if (!in_config(at) && a->nvm[at] != clean[b][at]) {
            ADD_FAILURE() << "outside the configuration, byte " << at << " differs";
            break;
          }
        for (const std::string& fault : testsupport::validate_nvm46020(a->nvm, NvmGen::W7)) {
          EXPECT_NE(f.partial, 0u) << fault;
          EXPECT_NE(fault.find("block CRC"), std::string::npos) << fault;
          ++stale;
        }
      }
      if (f.partial == 0) {
        EXPECT_EQ(stale, 0u);
      }
    }
  }
}

// The presets write the NVM like a flash: while another process writes a
// Lumbo board (its lock held), that board gets none of them, the log says
// why, and the flash of the others reports as it would without presets.
TEST_F(FlashPresets, APresetIsNotWrittenWhileAnotherProcessWritesTheBoard) {
  const W7Member kcf = testsupport::w7_member_kinds()[0];
  put("pkg.bin", package(kcf));
  ASSERT_EQ(discover(), 0u) << written_;
  // The Lumbo board's own item is skipped, so only its presets reach it.
  std::string xml = written_;
  const size_t device = xml.find("<device_id value=\"eth10\"");
  ASSERT_NE(device, std::string::npos) << xml;
  const std::string key = "<action value=\"";
  const size_t action = xml.find(key, device);
  ASSERT_LT(action, xml.find("</device>", device));
  const size_t value = action + key.size();
  xml.replace(value, xml.find('"', value) - value, "skip");
  dir_.write("discovery.xml", xml);
  const std::string log_path = "/var/log/flash.log";
  host_.add_dir("/var/log");
  host_.add_file(log_path, "");
  TslyDebug::SetLogFile(log_path.c_str());

  OV_ADAPTER_INFO_EX lumbo_fn{};
  lumbo_fn.domain = 2;
  lumbo_fn.bus = 0x83;
  lumbo_fn.device = 0;
  lumbo_fn.function = 1;
  testsupport::PausedRun other;
  testsupport::PausedRun::Pause pause;
  ASSERT_TRUE(other.start([&](const testsupport::PausedRun::Pause& p) { pause = p; },
                          [&]() -> uint32_t {
                            adapter_lock::Hold writer;
                            if (writer.Take(lumbo_fn, adapter_lock::Kind::write) !=
                                adapter_lock::Outcome::held)
                              return 2;
                            pause();
                            return 0;
                          }));
  ASSERT_TRUE(other.reached());
  EXPECT_EQ(flash(), 1u) << written_;
  for (const char* id : {"eth6", "eth14"})
    EXPECT_EQ(testsupport::item_value(written_, "MBI", "action_status", id), "1") << id;
  EXPECT_EQ(lumbo_->nvm, old_[0]) << first_difference(lumbo_->nvm, old_[0]);
  const Bytes option16_want = expected_nvm(plain_->nvm, old_[1], false, true);
  EXPECT_TRUE(option16_->nvm == option16_want) << first_difference(option16_->nvm, option16_want);
  const std::string log = host_.file_content(log_path);
  for (const char* line :
       {"SetOptionAfterFlash(): the adapter is in use by another process.",
        "Failed to set CFG_UBA_OPTION (4=1) on eth1",
        "Failed to set CFG_FORCE_EXP_ROM_ADV_OPTION (536870912=1) on eth1"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(other.finish(), 0);
}

}  // namespace
