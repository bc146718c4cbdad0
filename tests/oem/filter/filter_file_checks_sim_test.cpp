// The filter's file check of each image kind, on a simulated adapter of each
// family it serves: a family 3410 velk port, a 10G line chip 46024 and a
// fourth-generation Rook, each selected for the engine as the device model
// selects it, with the real engine's image-type lookups and version reader.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "host/adapter.h"
#include "oem/engine/engine_bridge.h"
#include "oem/commands/interp.h"
#include "oem/filter/filter_devices.h"
#include "sim/family3410/velk_adapter.h"
#include "tests/family3410/velk_fixture.h"
#include "tests/support/filter_sim_road.h"
#include "tests/support/image_kind_builder.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/rook_package.h"
#include "tests/support/temp_dir.h"
#include "tests/support/w8_sim_road.h"

using namespace FwupgVm2;
using namespace image_kinds;

namespace {

using testsupport::select_for_engine;

struct FileCheck {
  const char* name;
  eFwFileType kind;
  Bytes image;
  bool valid;
  uint32_t code;  // 0 with valid false: any code but 0
};

void expect_file_checks(Tcl_Interp* interp, const std::vector<FileCheck>& rows) {
  test_support::ScopedTempDir dir;
  for (const FileCheck& c : rows) {
    const std::string path = dir.write("image.bin", str(c.image));
    FilterDevices f(interp, path.c_str(), c.kind, false);
    EXPECT_EQ(f.IsValid(), c.valid) << c.name << ": " << f.GetError();
    if (c.code) {
      EXPECT_EQ(f.GetError(), c.code) << c.name;
    } else if (!c.valid) {
      EXPECT_NE(f.GetError(), 0u) << c.name;
    }
  }
}

// An image without the magic whose version window (16 bytes at 92, each
// word byte-reversed) reads text.
Bytes with_version_window(const std::string& text) {
  Bytes b(160, 0);
  for (size_t i = 0; i < text.size() && i < 16; ++i) b[92 + (i & ~size_t(3)) + 3 - (i & 3)] = text[i];
  return b;
}

class FileChecks3410OnSim : public velktest::VelkHost {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
    host_.add_dir("/var/tmp");
    sim::family3410::VelkPort p;
    testsupport::Nvm3410Builder b(0x8000);
    b.boot_code(velktest::processor_image("BC 7.2.1", 0x80), 0x600);
    b.word(0x104, uint32_t(sim::family3410::kVelkVendor) << 16 | 0x3410);
    b.word(0x128, 0x8000);
    p.nvm = b.seal().bytes();
    p.chip_id = 0x34100000;
    p.device = 0x3410;
    add_velk(p);
    start();
    interp_ = CreateInterp();
    ASSERT_NE(interp_, nullptr);
    // The port's registers, its medium among them, answer in diagnostic mode.
    handle_ = handle("eth0");
    ASSERT_EQ(OVmapiInitDiag(handle_), 0u);
    EXPECT_EQ(select_for_engine(handle_, interp_), 0u);
  }
  void TearDown() override {
    if (interp_) Tcl_DeleteInterp(interp_);
    OVmapiUnInitDiag(handle_);
    VelkHost::TearDown();
  }
  Tcl_Interp* interp_ = nullptr;
  uint32_t handle_ = 0;
};

TEST_F(FileChecks3410OnSim, FileChecksByKind) {
  expect_file_checks(interp_, {
      {"boot code bc1", FW_FILE_BOOTCODE, record("\0bc1"), true, 0},
      {"boot code without magic", FW_FILE_BOOTCODE, Bytes(32, 1), false, 75},
      {"boot agent of a served chip", FW_FILE_UBA, option_rom(family46020::kVendorId, 0x3410, 0),
       true, 0},
      {"boot agent of another vendor", FW_FILE_UBA, option_rom(0x8086, 0x3410, 0), false, 69},
      {"IPMI init image", FW_FILE_IPMI, record("\0ipi"), true, 0},
      {"OMX image through its option", FW_FILE_OMX, with_version_window("OMX 1.2.3"), true, 0},
      {"OMX option without the text", FW_FILE_OMX, with_version_window("IPMI 1.2.3"), false, 68},
      {"iSCSI option with a boot-code tag", FW_FILE_ISCSI, record("\0bc1"), false, 67},
      {"MFW kind with a boot-code image passes", FW_FILE_MFW, record("\0bc1"), true, 0},
      {"FCoE boot image", FW_FILE_FCOE, record("\0feb"), true, 0},
      {"FCoE kind with an iSCSI image", FW_FILE_FCOE, record("\0\0ib"), false, 115},
      {"KCF image", FW_FILE_KCF, record("\0kcf"), true, 0},
      {"package on a 3410 adapter", FW_FILE_MBI, Bytes(64, 0), false, 126},
  });
}

using FileChecks46020OnSim =
    testsupport::Filter46020Road<family46020::kChip46024, testsupport::NvmGen::W6, 0xEB>;

TEST_F(FileChecks46020OnSim, FileChecksByKind) {
  expect_file_checks(interp_, {
      {"boot code l2rx: the family has no such tag", FW_FILE_BOOTCODE, record("l2rx"), false, 75},
      {"boot agent, code type 3, any device", FW_FILE_UBA,
       option_rom(family46020::kOwnVendorId, 0xBEEF, 3), true, 0},
      {"IPMI image has another type here", FW_FILE_IPMI, record("ipmi"), false, 76},
      {"NCSI common and library", FW_FILE_NCSI,
       cat({record("nccm", 0x10000), record("ncle", 0x10000)}), true, 0},
      {"NCSI common alone", FW_FILE_NCSI, record("nccm", 0x10000), false, 96},
      {"iSCSI boot image", FW_FILE_ISCSI, record("\0\0ib"), true, 0},
      {"PHY image", FW_FILE_PHY, record("7741"), true, 0},
      {"PHY file without magic", FW_FILE_PHY, Bytes(40, 0), false, 98},
      {"L2T image", FW_FILE_L2T, record("\0l2t"), true, 0},
      {"L2T kind with an L2C image", FW_FILE_L2T, record("\0l2c"), false, 104},
      {"part-number image: any file", FW_FILE_MPN, Bytes(3, 9), true, 0},
      {"VPD image: any file", FW_FILE_VPD, Bytes(3, 9), true, 0},
      {"MFW image", FW_FILE_MFW, record("mfw1"), true, 0},
      {"MFW kind with a boot-code image", FW_FILE_MFW, record("\0bc1"), false, 75},
      {"KCF image", FW_FILE_KCF, record("\0kcf"), true, 0},
      {"KCF kind with a boot-code image", FW_FILE_KCF, record("\0bc1"), false, 121},
      {"package that is no package", FW_FILE_MBI, Bytes(64, 0), false, 0},
  });
}

class FileChecks483XXOnSim : public testsupport::W8SimRoad {
 protected:
  void SetUp() override {
    sim::w8::Setup s;
    s.chip = sim::w8::Chip::rook;
    start(s, 0xEC);
    EXPECT_EQ(select_for_engine(handle_, interp_), 0u);
  }
};

// Discovery checks every file inside one read hold, where the PLDM reader
// takes the bytes the hold read once: a package wrapped for the adapter is
// taken, and an empty file of the package kind is refused (126, the
// package kind's code) as it is outside the hold.
TEST_F(FileChecks483XXOnSim, PackagesInsideTheDiscoveryReadHold) {
  test_support::ScopedTempDir dir;
  const std::string pldm = dir.write(
      "pkg.pldm", str(testsupport::w8package::pldm_bytes(
                      fn_, testsupport::w8package::package(fn_, 8, 2, 0))));
  const std::string empty = dir.write("empty.bin", "");
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "inside the hold" : "outside");
    std::optional<FilterDevices::CacheHold> hold;
    if (held) hold.emplace();
    for (int pass = 0; pass < 2; ++pass) {  // the second one shares the first one's read
      FilterDevices package(interp_, pldm.c_str(), FW_FILE_MBI, true);
      EXPECT_TRUE(package.IsValid()) << package.GetError();
      FilterDevices none(interp_, empty.c_str(), FW_FILE_MBI, true);
      EXPECT_FALSE(none.IsValid());
      EXPECT_EQ(none.GetError(), 126u);
    }
  }
}

TEST_F(FileChecks483XXOnSim, FileChecksByKind) {
  expect_file_checks(interp_, {
      {"boot code: a 10G line image", FW_FILE_BOOTCODE, record("\0bc1"), false, 75},
      {"HW init: any file that exists", FW_FILE_INIT_HW, Bytes(5, 1), true, 0},
  });
}

}  // namespace
