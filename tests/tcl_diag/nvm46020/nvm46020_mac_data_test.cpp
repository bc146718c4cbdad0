// Partition and NIV MAC addresses after a whole-image write: derived from
// the board's port and iSCSI MACs on two- and four-port boards, the name
// prefixes, a board without MACs, and the NIV restore or removal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_mac_data.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_board.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_image_bytes;
using testsupport::nvm_payload;
using namespace nvm46020;

// Byte offset of each path's configuration block. The two blocks lie 1768 bytes apart, and
// section() adds the port's place inside them.
constexpr uint32_t kMfg[2] = {256, 2024};
// Upper word of every port MAC. The iSCSI MACs use this value plus one, so a check also catches an
// address taken from the wrong kind of MAC.
constexpr uint32_t kUpper = 0x0000024F;

// Path 1, port 1 gives 2024 + 44 + 400 = 2468. The four MAC words start 16 bytes into that
// section.
uint32_t section(uint32_t path, uint32_t port) { return kMfg[path] + 44 + 400 * port; }
// The path goes into bit 16 and the port into bit 8, so a wrong result shows which section it came
// from: path 1, port 1 is 0x56010110. The low byte leaves room for the largest step, 12, without a
// carry.
uint32_t port_lower(uint32_t path, uint32_t port) { return 0x56000010u + (path << 16) + (port << 8); }
uint32_t iscsi_lower(uint32_t path, uint32_t port) { return 0x57000020u + (path << 16) + (port << 8); }

struct MacNvm {
  NvmGen gen = NvmGen::W7;
  bool niv = true, npar = true;
  // The low half goes above the port name's upper word and the high half above the node name's,
  // here 0x00CD and 0x00AB.
  uint32_t prefix = 0x00AB00CD;
  bool zero_mac_function1 = false;
};

NvmBytes mac_nvm(const MacNvm& m) {
  testsupport::Nvm46020Builder b(m.gen, 64 * 1024);
  // A W5 board has one path, so only the sections of path 0 are filled.
  for (uint32_t p = 0; p < (m.gen == NvmGen::W5 ? 1u : 2u); ++p)
    for (uint32_t q = 0; q < 2; ++q) {
      // Only the port MAC of path 1, port 0 is cleared. Its iSCSI MAC stays set, so the missing
      // port MAC alone must stop the derivation.
      const bool zero = m.zero_mac_function1 && p == 1 && q == 0;
      b.set_fixed_word(section(p, q) + 16, zero ? 0 : kUpper);
      b.set_fixed_word(section(p, q) + 20, zero ? 0 : port_lower(p, q));
      b.set_fixed_word(section(p, q) + 24, kUpper + 1);
      b.set_fixed_word(section(p, q) + 28, iscsi_lower(p, q));
    }
  NvmBytes shared = nvm_payload(80, "", 0, 6);
  // The name prefix is taken from byte 24 of the shared block, so it has to be in place before the
  // image is added.
  testsupport::nvm_put_be32(shared, 24, m.prefix);
  b.add_ext_image(kExtSharedType, 0x02000000, shared);
  if (m.npar) b.add_ext_image(kNparType, 0x01000000, nvm_payload(kNparSize, "", 0, 3));
  if (m.niv) {
    b.add_ext_image(kNivType, 0x01000000, nvm_payload(kNivSize, "", 0, 4));
    b.add_ext_image(kNivProfilesType, 0x01000000, nvm_payload(kNivProfilesSize, "", 0, 5));
  }
  return b.build();
}

// Host-order word at byte at of type's image.
uint32_t image_word(const NvmBytes& nvm, uint32_t type, uint32_t at) {
  const NvmBytes img = nvm_image_bytes(nvm, type);
  return testsupport::nvm_be32(img, at);
}

class MacData : public testsupport::Nvm46020Board {};

struct DeriveCase {
  const char* name;
  bool four_port;
  uint32_t prefix;
  NvmGen gen = NvmGen::W7;
};

class Derive : public MacData, public ::testing::WithParamInterface<DeriveCase> {};

TEST_P(Derive, EveryFunctionGetsItsBoardPortsAddressesStepped) {
  const DeriveCase& c = GetParam();
  MacNvm m;
  m.prefix = c.prefix;
  m.gen = c.gen;
  use_nvm(mac_nvm(m), c.gen, c.four_port ? family46020::kChip46046 : 0);
  board_registers(c.four_port);
  // With a first argument of 0 the addresses are derived, and the zeros in this old block must not
  // reach the NVM.
  std::vector<uint8_t> unused(kNparSize, 0);
  ASSERT_EQ(in_engine([&] { return common_nvm_handle_mac_partition_data(0, unused.data()); }), 0);
  // The arguments 1, 0 keep and fill the NIV block although the board had none before. With 0, 0
  // it would be removed.
  ASSERT_EQ(in_engine([&] {
              std::vector<uint8_t> niv(kNivSize), profiles(kNivProfilesSize);
              return common_nvm_handle_niv_data(1, 0, niv.data(), profiles.data());
            }),
            0);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  for (uint32_t f = 0; f < 8; ++f) {
    SCOPED_TRACE("function " + std::to_string(f));
    // A first-generation chip has one path; its ports take the low bit.
    const bool w5 = c.gen == NvmGen::W5;
    // On four ports, bit 0 of the function picks the path and bit 1 the port. On two W7 ports, bit
    // 0 picks the path and the port is 0.
    const uint32_t path = w5 ? 0 : f & 1, port = w5 ? f & 1 : c.four_port ? (f >> 1) & 1 : 0;
    // Functions sharing a port are told apart by the step. Function 6 on four ports uses path 0,
    // port 1, step 8, giving 0x56000118; function 5 on two ports uses path 1, step 8, giving
    // 0x56010018.
    const uint32_t step = c.four_port ? 8 * (f >> 2) : 4 * (f >> 1);
    const uint32_t lo = port_lower(path, port) + step, is = iscsi_lower(path, port) + step;
    for (bool npar : {true, false}) {
      const uint32_t type = npar ? kNparType : kNivType;
      // The address fields have the same layout in both blocks, but start 4 bytes into a partition
      // slice and 8 bytes into a NIV slice.
      const uint32_t at = npar ? npar_func_slice(f) + 4 : niv_func_slice(f) + 8;
      EXPECT_EQ(image_word(nvm(), type, at), kUpper);
      EXPECT_EQ(image_word(nvm(), type, at + 4), lo);
      for (uint32_t field : {8u, 16u}) {  // iSCSI and FCoE MACs
        EXPECT_EQ(image_word(nvm(), type, at + field), kUpper + 1);
        EXPECT_EQ(image_word(nvm(), type, at + field + 4), is);
      }
      // Prefix 0x00AB00CD gives upper name words 0x00CD0250 and 0x00AB0250. With prefix 0 the
      // partition block falls back to 0x10000250 and 0x20000250, while the NIV block has no
      // fallback and keeps 0x00000250.
      uint32_t port_hi = (c.prefix & 0xFFFF) << 16, node_hi = c.prefix & 0xFFFF0000;
      if (npar && port_hi == 0) port_hi = 0x10000000;
      if (npar && node_hi == 0) node_hi = 0x20000000;
      EXPECT_EQ(image_word(nvm(), type, at + 24), (kUpper + 1) | port_hi) << npar;
      EXPECT_EQ(image_word(nvm(), type, at + 28), is);
      EXPECT_EQ(image_word(nvm(), type, at + 32), (kUpper + 1) | node_hi) << npar;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Derive,
                         ::testing::Values(DeriveCase{"TwoPorts", false, 0x00AB00CD},
                                           DeriveCase{"FourPorts", true, 0x00AB00CD},
                                           DeriveCase{"NoPrefix", false, 0},
                                           DeriveCase{"FirstGeneration", false, 0x00AB00CD, NvmGen::W5}),
                         [](const ::testing::TestParamInfo<DeriveCase>& i) { return i.param.name; });

TEST_F(MacData, ABoardWithoutPortMacsDerivesNothing) {
  MacNvm m;
  // One port without a MAC is enough to make the whole board count as not initialized.
  m.zero_mac_function1 = true;
  const NvmBytes before = mac_nvm(m);
  use_nvm(before, NvmGen::W7);
  testsupport::EngineCapture capture;
  std::vector<uint8_t> old_npar(kNparSize), old_niv(kNivSize), old_profiles(kNivProfilesSize);
  EXPECT_EQ(in_engine([] { return common_nvm_is_l2_mac_initialized(); }), 0);
  ASSERT_EQ(in_engine([&] { return common_nvm_handle_mac_partition_data(0, old_npar.data()); }), 0);
  EXPECT_NE(capture.console().find("can not init NPAR MAC addresses block as SF L2 MAC addr are not set"),
            std::string::npos);
  // The partition block is written back as it was.
  const NvmBytes was = nvm_image_bytes(before, kNparType), now = nvm_image_bytes(nvm(), kNparType);
  ASSERT_EQ(now.size(), was.size());
  EXPECT_TRUE(std::equal(was.begin(), was.begin() + kNparSize, now.begin()));
  // The partition step has already rewritten its block, so the NIV calls are compared with this
  // state and not with the NVM built at the start.
  const NvmBytes after_npar = nvm();
  // Neither value may change a byte, so the zeroed old NIV and profiles must not be written
  // either.
  for (int force : {0, 1}) {
    EXPECT_EQ(in_engine([&] { return common_nvm_handle_niv_data(force, 1, old_niv.data(), old_profiles.data()); }), 0);
    EXPECT_TRUE(nvm() == after_npar);
  }
  EXPECT_NE(capture.console().find("not all SF L2 MAC addresses are initialized, not configuring NPAR block"),
            std::string::npos);
}

TEST_F(MacData, NivBroughtOntoABoardThatHadNoneIsRemoved) {
  // The default NVM holds both NIV blocks, as if the new image had brought them. The second
  // argument 0 below says the board had none, so both must go while the partition block stays.
  use_nvm(mac_nvm({}), NvmGen::W7);
  std::vector<uint8_t> old_niv(kNivSize), old_profiles(kNivProfilesSize);
  ASSERT_EQ(in_engine([&] { return common_nvm_handle_niv_data(0, 0, old_niv.data(), old_profiles.data()); }), 0);
  EXPECT_FALSE(testsupport::nvm_locate(nvm(), kNivType).found());
  EXPECT_FALSE(testsupport::nvm_locate(nvm(), kNivProfilesType).found());
  EXPECT_TRUE(testsupport::nvm_locate(nvm(), kNparType).found());
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_F(MacData, TheOldNivAndProfilesAreWrittenBack) {
  MacNvm m;
  // Without NIV blocks in the NVM, the restore has to create both images, not just overwrite them.
  m.niv = false;
  use_nvm(mac_nvm(m), NvmGen::W7);
  std::vector<uint8_t> old_niv(kNivSize), old_profiles(kNivProfilesSize);
  // The two patterns differ from the second byte on, so exchanged buffers would fail the
  // comparison.
  for (size_t i = 0; i < old_niv.size(); ++i) old_niv[i] = uint8_t(i * 3);
  for (size_t i = 0; i < old_profiles.size(); ++i) old_profiles[i] = uint8_t(i * 5);
  ASSERT_EQ(in_engine([&] { return common_nvm_handle_niv_data(0, 1, old_niv.data(), old_profiles.data()); }), 0);
  // The NVM holds each word most significant byte first. Swapping brings the bytes back to the
  // order of the caller's buffers.
  const NvmBytes niv = testsupport::nvm_swap_words(nvm_image_bytes(nvm(), kNivType));
  const NvmBytes profiles = testsupport::nvm_swap_words(nvm_image_bytes(nvm(), kNivProfilesType));
  // The stored image is four bytes longer than the block because its CRC word follows the data.
  ASSERT_EQ(niv.size(), kNivSize + 4);
  ASSERT_EQ(profiles.size(), kNivProfilesSize + 4);
  EXPECT_TRUE(std::equal(old_niv.begin(), old_niv.end(), niv.begin()));
  EXPECT_TRUE(std::equal(old_profiles.begin(), old_profiles.end(), profiles.begin()));
}

TEST_F(MacData, OldAddressFieldsReplaceTheNewOnes) {
  use_nvm(mac_nvm({}), NvmGen::W7);
  std::vector<uint8_t> old_npar(kNparSize, 0x77);
  ASSERT_EQ(in_engine([&] { return common_nvm_handle_mac_partition_data(1, old_npar.data()); }), 0);
  const NvmBytes npar = testsupport::nvm_swap_words(nvm_image_bytes(nvm(), kNparType));
  // Building the same NVM again gives the partition block as it was before the call.
  const NvmBytes file = testsupport::nvm_swap_words(nvm_image_bytes(mac_nvm({}), kNparType));
  for (uint32_t f = 0; f < 8; ++f) {
    const uint32_t r = npar_func_slice(f);
    // Bytes 4 to 43 of each 48-byte slice hold the three MACs and the two names, and come from the
    // old block. The first and last words are not addresses and must keep the new image's values.
    EXPECT_TRUE(std::all_of(npar.begin() + r + 4, npar.begin() + r + 44, [](uint8_t b) { return b == 0x77; }));
    EXPECT_TRUE(std::equal(file.begin() + r, file.begin() + r + 4, npar.begin() + r));
    EXPECT_TRUE(std::equal(file.begin() + r + 44, file.begin() + r + 48, npar.begin() + r + 44));
  }
}

}  // namespace
