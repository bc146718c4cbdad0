// A package flashed by PCI address onto every function of the simulated
// server's four-function W7 in turn, the way the update tool calls it: each
// call discovers the server, takes the recovery copy of the NVM, runs the
// engine's upgrade and removes the copy once the NVM is whole. The checks
// hold whether the functions share one NVM or keep one each: every function
// is compared with the expected image, never with another's copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "oem/commands/recovery_dump.h"
#include "orvn_oem.h"
#include "tests/support/log_match.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server_road.h"
#include "tests/support/scoped_env.h"
#include "tests/support/upgrade_file_builder.h"

namespace {

using testsupport::count_of;
using testsupport::Bytes;
using testsupport::NvmGen;
using testsupport::W7Member;
using testsupport::kW7MacAt;
using testsupport::kW7OtherImages;
using testsupport::kW7PciIdsAt;
using testsupport::same_range;

constexpr const char* kLibraryLog = "/tmp/KVFwUpgDbgLog.log";
// The W7 of the simulated server: PCI domain 1, bus 0x82, device 0.
constexpr int kSegment = 1, kBus = 0x82;

class FullFlashW7Functions : public testsupport::OemServerRoad {
 protected:
  FullFlashW7Functions() : OemServerRoad(0x4700) {}
  void SetUp() override {
    OemServerRoad::SetUp();
    ASSERT_EQ(server_.w7.size(), 4u);
    old_ = server_.w7[0]->nvm;
    ASSERT_EQ(testsupport::validate_nvm46020(old_, NvmGen::W7), std::vector<std::string>{});
  }
  // The recovery copies now in the library's folder.
  size_t recovery_copies() {
    std::vector<std::string> names;
    host_.list_dir(recovery::kDumpFolder, names);
    return static_cast<size_t>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
      return n.rfind("NVMDump#_", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".BIN";
    }));
  }

  Bytes old_;
};

// After each call the function's NVM holds, byte for byte, the package's
// member as the image of its type and every other image as it was, each
// port's MAC and PCI ids as they were, and sound directories and CRCs;
// where the images lie is the engine's choice (a second run over an NVM
// already upgraded through another function places them anew). Each call
// takes one recovery copy before its first NVM write and removes it once
// the NVM is whole; the library log and the system log tell each call's
// road and its success.
TEST_F(FullFlashW7Functions, APackageLandsOnEveryFunctionInTurn) {
  testsupport::ScopedEnv debug("DEBUG_LEVEL", "1");
  const std::vector<W7Member> kinds = testsupport::w7_member_kinds();
  const W7Member& kind = kinds[0];
  put("pkg.bin", testsupport::oem_server_w7_package({kind}));
  const std::string package = fw_ + "/pkg.bin";
  auto holds_the_upgrade = [&](const Bytes& nvm) {
    EXPECT_EQ(testsupport::upgraded_image(nvm, kind.nvm_type), kind.payload);
    for (const W7Member& other : kinds)
      if (other.nvm_type != kind.nvm_type) {
        EXPECT_EQ(testsupport::nvm_image_bytes(nvm, other.nvm_type),
                  testsupport::nvm_image_bytes(old_, other.nvm_type))
            << other.row;
      }
    for (uint32_t type : kW7OtherImages)
      EXPECT_EQ(testsupport::nvm_image_bytes(nvm, type), testsupport::nvm_image_bytes(old_, type))
          << std::hex << type;
    for (uint32_t at : kW7MacAt) EXPECT_TRUE(same_range(nvm, old_, at, 6)) << "MAC at " << at;
    for (uint32_t at : kW7PciIdsAt) EXPECT_TRUE(same_range(nvm, old_, at, 8)) << "ids at " << at;
    EXPECT_EQ(testsupport::validate_nvm46020(nvm, NvmGen::W7), std::vector<std::string>{});
  };

  for (unsigned fn = 0; fn < 4; ++fn) {
    SCOPED_TRACE("function " + std::to_string(fn));
    // The functions share one NVM, held by function 0.
    sim::Adapter& adapter = server_.w7[fn]->nvm_owner();
    syslog_.clear();
    std::optional<size_t> copies_at_first_write;
    adapter.after_nvm_write = [&](sim::Adapter&, uint64_t) {
      if (!copies_at_first_write) copies_at_first_write = recovery_copies();
    };
    ASSERT_EQ(oem_do_full_flash_PCI(package.c_str(), 1, kSegment, kBus, 0, fn), 1u);
    adapter.after_nvm_write = nullptr;
    holds_the_upgrade(adapter.nvm);
    EXPECT_EQ(copies_at_first_write, std::optional<size_t>(1)) << "one copy while the NVM is written";
    EXPECT_EQ(recovery_copies(), 0u) << "the copy is removed once the NVM is whole";
    // The old version is the one running, the same until a reboot.
    EXPECT_EQ(syslog_, (std::vector<std::string>{
                           "Firmware Version Information: [Old MBI Version : legacy UBA v3.0.5], "
                           "[New MBI Version : 7.14.3]",
                           "The MBI upgrade is successful on this NIC. Reboot is required for "
                           "effective changes!!!",
                           " 1 - RET_REBOOT_REQUIRED : The operation is successful and reboot is "
                           "required for effective changes.\r\n"}));
  }
  for (sim::Adapter* adapter : server_.w7) holds_the_upgrade(adapter->nvm_owner().nvm);
  const std::string log = host_.file_content(kLibraryLog);
  EXPECT_EQ(count_of(log, "oem_do_full_flash_PCI(): API Entry Point."), 4u) << log;
  for (unsigned fn = 0; fn < 4; ++fn)
    EXPECT_NE(log.find("Bus:130, Device:0, Function:" + std::to_string(fn) + " ."),
              std::string::npos)
        << log;
  EXPECT_EQ(count_of(log, "oem_do_full_flash_PCI():  Return Code: 1."), 4u) << log;
}

}  // namespace
