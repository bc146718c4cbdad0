// The filter's checks against a simulated 10G line adapter whose NVM holds,
// or leaves out, the image the file would replace: the real engine finds
// the directory and extended-directory entries, on a chip 46024 and on a
// chip 46020 (which takes no NCSI common image without an entry and no
// FCoE boot image). And a whole-NVM dump on either function of a dual-port
// family 3410 adapter.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "oem/commands/interp.h"
#include "oem/filter/filter_devices.h"
#include "sim/family3410/velk_adapter.h"
#include "tests/family3410/velk_fixture.h"
#include "tests/support/filter_sim_road.h"
#include "tests/support/image_kind_builder.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/temp_dir.h"

using namespace FwupgVm2;
using namespace image_kinds;

namespace {

constexpr uint32_t kNcsiCommon = 0x20000000;
constexpr uint32_t kL2t = 0x70000000;
constexpr uint32_t kPartNumber = 0x30000000;
constexpr uint32_t kFcoeBoot = 0x20000001;
constexpr uint32_t kKcf = 0x90800003;

// One device check of a file of the kind, on an NVM without the types.
struct DeviceCheck {
  const char* name;
  eFwFileType kind;
  Bytes image;
  std::vector<uint32_t> left_out;
  bool pass;
  uint32_t code;
};

bool run_check(FilterDevices& f, eFwFileType kind) {
  switch (kind) {
    case FW_FILE_NCSI: return f.isNCSIValidForDevice(0);
    case FW_FILE_L2T: return f.isL2TValidForDevice(0);
    case FW_FILE_FCOE: return f.isFCOEValidForDevice(0);
    case FW_FILE_KCF: return f.isKCFValidForDevice(0);
    case FW_FILE_MPN: return f.isMPNValidForDevice(0);
    case FW_FILE_VPD: return f.isVPDValidForDevice(0);
    default: ADD_FAILURE() << "no check for kind " << kind; return false;
  }
}

// Both NCSI images for chips 46020 and 46024 (supported-chip bits 0x08
// and 0x20), or a common image with library X only.
const Bytes kNcsiForBoth = cat({record("nccm", 0x00280000), record("ncle", 0x00280000)});
const Bytes kNcsiLibraryXOnly = cat({record("nccm", 0x00280000), record("nclx", 0x00280000)});

template <uint16_t Chip, testsupport::NvmGen Gen, uint8_t Tag>
class DeviceChecksOnSim : public testsupport::Filter46020Road<Chip, Gen, Tag> {
 protected:
  using Road = testsupport::Filter46020Road<Chip, Gen, Tag>;
  using Road::interp_;
  using Road::leave_out;
  using Road::set_nvm;

  void expect_checks(const std::vector<DeviceCheck>& rows) {
    for (const DeviceCheck& c : rows) {
      leave_out(c.left_out);
      const std::string path = dir_.write("image.bin", str(c.image));
      FilterDevices f(interp_, path.c_str(), c.kind, false);
      ASSERT_TRUE(f.IsValid()) << c.name << ": " << f.GetError();
      EXPECT_EQ(run_check(f, c.kind), c.pass) << c.name << ": " << f.GetError();
      EXPECT_EQ(f.GetError(), c.code) << c.name;
    }
  }

  test_support::ScopedTempDir dir_;
};

using DeviceChecks46024OnSim =
    DeviceChecksOnSim<family46020::kChip46024, testsupport::NvmGen::W6, 0xED>;
using DeviceChecks46020OnSim =
    DeviceChecksOnSim<family46020::kChip46020, testsupport::NvmGen::W5, 0xEE>;

TEST_F(DeviceChecks46024OnSim, ImagesAgainstTheEntriesOfTheNvm) {
  expect_checks({
      {"NCSI with its entry", FW_FILE_NCSI, kNcsiForBoth, {}, true, 0},
      {"NCSI without an entry: the chip takes the common image", FW_FILE_NCSI, kNcsiForBoth,
       {kNcsiCommon}, true, 0},
      {"NCSI format 1 without library E for the chip", FW_FILE_NCSI, kNcsiLibraryXOnly, {}, false,
       96},
      {"L2T with its entry", FW_FILE_L2T, record("\0l2t"), {}, true, 0},
      {"L2T without an entry", FW_FILE_L2T, record("\0l2t"), {kL2t}, false, 30},
      {"FCoE boot with its entry", FW_FILE_FCOE, record("\0feb"), {}, true, 0},
      {"FCoE boot without an entry", FW_FILE_FCOE, record("\0feb"), {kFcoeBoot}, false, 30},
      {"KCF with its entry", FW_FILE_KCF, record("\0kcf"), {}, true, 0},
      {"KCF without an entry is still taken", FW_FILE_KCF, record("\0kcf"), {kKcf}, true, 30},
      {"part number with its entry", FW_FILE_MPN, Bytes(16, 0), {}, true, 0},
      {"part number without an entry", FW_FILE_MPN, Bytes(16, 0), {kPartNumber}, false, 30},
  });
}

TEST_F(DeviceChecks46020OnSim, ImagesAgainstTheEntriesOfTheNvm) {
  expect_checks({
      {"NCSI with its entry", FW_FILE_NCSI, kNcsiForBoth, {}, true, 0},
      {"NCSI without an entry", FW_FILE_NCSI, kNcsiForBoth, {kNcsiCommon}, false, 30},
      {"NCSI images without this chip's bit", FW_FILE_NCSI,
       cat({record("nccm", 0x00200000), record("ncle", 0x00200000)}), {}, false, 96},
      {"FCoE boot on this chip", FW_FILE_FCOE, record("\0feb"), {}, false, 60},
  });
}

TEST_F(DeviceChecks46020OnSim, NcsiFormat2NeedsOnlyTheCommonImage) {
  Bytes common = record("nccm", 0x00080000, 160);
  // "NCSI 6.0.0" as byte-reversed words at 124, version word at 140.
  const char text[13] = "NCSI 6.0.0  ";
  for (int w = 0; w < 3; ++w)
    for (int b = 0; b < 4; ++b) common[124 + w * 4 + 3 - b] = static_cast<uint8_t>(text[w * 4 + b]);
  put_le32(common, 140, 0x01000606);
  const std::string path = dir_.write("ncsi.bin", str(common));
  FilterDevices f(interp_, path.c_str(), FW_FILE_NCSI, false);
  ASSERT_TRUE(f.IsValid());
  EXPECT_TRUE(f.isNCSIFileFormat2());
  EXPECT_TRUE(f.isNCSIValidForDevice(0)) << f.GetError();
}

// The device list of a filter holds the selected adapter when its check
// passes; another kind's list refuses the filter.
TEST_F(DeviceChecks46024OnSim, DeviceListsOfTheFilterKind) {
  const std::string l2t = dir_.write("l2t.bin", str(record("\0l2t")));
  std::vector<uint32_t> list = {9};
  {
    FilterDevices f(interp_, l2t.c_str(), FW_FILE_L2T, false);
    EXPECT_FALSE(f.getDumpSupportedDevList(list));
    EXPECT_EQ(f.GetError(), 77u);
    EXPECT_TRUE(f.getDevices(list));
    EXPECT_EQ(list, std::vector<uint32_t>{0});
  }
  leave_out({kL2t});
  {
    FilterDevices f(interp_, l2t.c_str(), FW_FILE_L2T, false);
    EXPECT_TRUE(f.getDevices(list));
    EXPECT_TRUE(list.empty());
  }
  const std::string phy = dir_.write("phy.bin", str(record("7741")));
  FilterDevices p(interp_, phy.c_str(), FW_FILE_PHY, false);
  list = {9};
  EXPECT_TRUE(p.getDevices(list));
  EXPECT_TRUE(list.empty());
}

// An image whose 16 bytes at 124 carry text as four byte-reversed words.
Bytes with_mfw_text(const std::string& text) {
  Bytes b(160, 0);
  for (size_t i = 0; i < text.size() && i < 16; ++i) b[124 + (i & ~size_t(3)) + 3 - (i & 3)] = text[i];
  return b;
}

// The adapter's management-firmware text is its first boot code's, read
// from its NVM by the firmware information.
TEST_F(DeviceChecks46024OnSim, MfwDowngradeComparesTheFileWithTheAdapter) {
  const struct {
    const char* name;
    std::string file, adapter;
    bool downgrade;
  } cases[] = {
      {"newer file", "MFW1 7.10.4", "MFW1 7.10.3", false},
      {"equal versions", "MFW1 7.10.3", "MFW1 7.10.3", true},
      {"older file", "MFW1 7.9.90", "MFW1 7.10.3", true},
      {"major outweighs the rest", "MFW1 8.0.0", "MFW1 7.255.6553", false},
      {"third number only by its low 16 bits", "MFW1 7.10.65537", "MFW1 7.10.2", true},
      {"file text unreadable", "MFW2 9.0.0", "MFW1 7.10.3", true},
      {"adapter text unreadable", "MFW1 9.0.0", "BC1 7.10.3", true},
  };
  for (const auto& c : cases) {
    testsupport::Nvm46020Fixture f;
    f.bc1_text = c.adapter;
    set_nvm(f);
    const std::string path = dir_.write("mfw.bin", str(with_mfw_text(c.file)));
    FilterDevices filter(interp_, path.c_str(), FW_FILE_INIT_HW, false);
    ASSERT_TRUE(filter.IsValid()) << c.name;
    EXPECT_EQ(filter.isMFWDowngrade(), c.downgrade) << c.name;
  }
  // Without firmware information (an NVM without its magic) nothing is newer.
  testsupport::NvmBytes broken = testsupport::fixture_nvm46020(testsupport::NvmGen::W6);
  testsupport::nvm_put_be32(broken, 0, 0x11111111);
  set_nvm(broken);
  const std::string newer = dir_.write("mfw.bin", str(with_mfw_text("MFW1 9.0.0")));
  FilterDevices filter(interp_, newer.c_str(), FW_FILE_INIT_HW, false);
  EXPECT_TRUE(filter.isMFWDowngrade());
  // A file shorter than the text field has no version: not newer.
  set_nvm(testsupport::Nvm46020Fixture{});
  const std::string short_file = dir_.write("short.bin", std::string(130, ' '));
  FilterDevices shortf(interp_, short_file.c_str(), FW_FILE_INIT_HW, false);
  EXPECT_TRUE(shortf.isMFWDowngrade());
}

// A dual-port 3414: both functions on one NVM, each port with its own id
// words (port 0 at 340, port 1 at 424). A whole-NVM dump is the selected
// function's when its own port's words name the function's device.
class DumpChecks3414OnSim : public velktest::VelkHost {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
    host_.add_dir("/var/tmp");
    sim::family3410::VelkPort p;
    p.nvm = nvm(0x3414, 0x3414);
    p.chip_id = 0x34140000;
    p.device = 0x3414;
    sim::Adapter& port0 = add_velk(p);
    p.pci = "0000:05:00.1";
    p.ifname = "eth1";
    add_velk(p).nvm_shared_with = &port0;
    start();
    interp_ = CreateInterp();
    ASSERT_NE(interp_, nullptr);
    FilterDevices::FreeFwUpgBuffers();
  }
  void TearDown() override {
    if (held_) OVmapiUnInitDiag(held_);
    if (interp_) Tcl_DeleteInterp(interp_);
    FilterDevices::FreeFwUpgBuffers();
    VelkHost::TearDown();
  }
  // An NVM whose ports' id words name the devices given.
  static Bytes nvm(uint16_t port0_device, uint16_t port1_device) {
    testsupport::Nvm3410Builder b = testsupport::booting_nvm();
    const uint32_t vendor = uint32_t(sim::family3410::kVelkVendor) << 16;
    b.word(0x104, vendor | 0x3414);
    b.word(0x154, vendor | port0_device);
    b.word(0x1A8, vendor | port1_device);
    b.word(0x128, 0x8000);
    return b.seal().bytes();
  }
  // Selects a function for the engine, held in diagnostic mode.
  void select(int function) {
    if (held_) OVmapiUnInitDiag(held_);
    held_ = handle(function ? "eth1" : "eth0");
    ASSERT_EQ(OVmapiInitDiag(held_), 0u);
    ASSERT_EQ(testsupport::select_for_engine(held_, interp_), 0u);
    ASSERT_EQ(g_TslyAdapterInfoEx.function_id, uint32_t(function));
  }

  test_support::ScopedTempDir dir_;
  Tcl_Interp* interp_ = nullptr;
  uint32_t held_ = 0;
};

TEST_F(DumpChecks3414OnSim, ADumpIsCheckedByTheSelectedPortsOwnIds) {
  const struct {
    const char* name;
    int function;
    uint16_t port0_device, port1_device;
    bool pass;
  } cases[] = {
      {"function 0, its port's ids", 0, 0x3414, 0x1234, true},
      {"function 0, only the other port's ids", 0, 0x1234, 0x3414, false},
      {"function 1, its port's ids", 1, 0x1234, 0x3414, true},
      {"function 1, only the other port's ids", 1, 0x3414, 0x1234, false},
  };
  for (const auto& c : cases) {
    select(c.function);
    const std::string path = dir_.write("dump.bin", str(nvm(c.port0_device, c.port1_device)));
    FilterDevices f(interp_, path.c_str(), FW_FILE_NVM_DUMP, false);
    ASSERT_TRUE(f.IsValid()) << c.name << ": " << f.GetError();
    EXPECT_EQ(f.isDumpValidForDevice(0), c.pass) << c.name << ": " << f.GetError();
    if (!c.pass) {
      EXPECT_EQ(f.GetError(), 22u) << c.name;
    }
    FilterDevices::FreeFwUpgBuffers();
  }
}

}  // namespace
