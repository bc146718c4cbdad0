// The configuration record of a port: loading from NVM and shared memory,
// storing with fresh block checksums, the part-number rule of the server
// maker's boards, the partition, NIV and profile slices, the VLAN table
// and partition images, and a fault plan over a store.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_be32;
using testsupport::nvm_image_bytes;
using testsupport::nvm_payload;
using namespace nvm46020;

// Pads `t` with zero bytes up to `n`, so a shorter text stays terminated inside its fixed field.
// The copy has no bound of its own: `t` must not be longer than `n`.
NvmBytes text_bytes(const std::string& t, size_t n) {
  NvmBytes b(n, 0);
  std::copy(t.begin(), t.end(), b.begin());
  return b;
}

// What a test may vary in the NVM that cfg_nvm() builds. The defaults describe a two-path W7 board
// whose extended shared image fits the load buffer and which has no VLAN table.
struct CfgNvm {
  NvmGen gen = NvmGen::W7;
  uint32_t subsys = 0x00011F5B;  // not the server maker's
  uint32_t ext_shared_len = 80;
  bool vlan_table = false;
};

// Part number, directory text and port word go to fixed offsets, the larger records become
// extended-directory images. The part number in the fixed block (PN-NVM) and the one in the VPD
// (PN-VPD) differ on purpose, so a test can tell which of the two the load took.
NvmBytes cfg_nvm(const CfgNvm& c) {
  testsupport::Nvm46020Builder b(c.gen, 64 * 1024);
  b.set_pci_ids(0x1F5B46B0, c.subsys);
  b.set_fixed_bytes(260, text_bytes("PN-NVM", 16));
  b.set_fixed_bytes(1344, testsupport::vpd_block("Adapter", {{"PN", "PN-VPD"}, {"SN", "SN1"}}));
  b.set_fixed_bytes(232, text_bytes("DIRTEXT", 20));
  // The block at 1104 starts with one word of its own, and the port feature words follow it. 1104
  // + 4 + 8 = 1116 is therefore port_feat[2], which the tests read back after a load.
  b.set_fixed_word(1104 + 4 + 8, 0x00012000);
  b.add_ext_image(kNparType, 0x01000000, nvm_payload(kNparSize, "", 0, 3));
  b.add_ext_image(kNivType, 0x01000000, nvm_payload(kNivSize, "", 0, 4));
  b.add_ext_image(kNivProfilesType, 0x01000000, nvm_payload(kNivProfilesSize, "", 0, 5));
  b.add_ext_image(kExtSharedType, 0x02000000, nvm_payload(c.ext_shared_len, "", 0, 6));
  if (c.vlan_table) b.add_ext_image(kVlanTableType, 0, nvm_payload(kVlanTableSize, "", 0, 7));
  return b.build();
}

// The loaded record and images.
struct Loaded {
  nvm_cfg cfg{}, shmem{};
  // The buffers hold whole images, while `cfg` holds only the slices of the current function and
  // port. The store needs both, because it puts a changed slice back into its image.
  std::vector<uint8_t> npar = std::vector<uint8_t>(kNparSize),
                       niv = std::vector<uint8_t>(kNivSize),
                       profiles = std::vector<uint8_t>(kNivProfilesSize),
                       ext = std::vector<uint8_t>(kExtSharedBuffer);
  // Must run before store() on the same object: store() takes the record and the image buffers as
  // this call filled them.
  int load() {
    return common_nvm_load_cfg(&cfg, &shmem, npar.data(), niv.data(), profiles.data(), ext.data());
  }
  int store() {
    return common_nvm_store_cfg(&cfg, &shmem, npar.data(), niv.data(), profiles.data(), ext.data());
  }
};

class Cfg : public testsupport::Nvm46020Board {
 protected:
  // Reduces the recorded writes to their start offsets. Repeated writes to one offset collapse
  // into one, so a comparison shows which blocks were written, not how often or how long.
  std::set<uint32_t> written_offsets() const {
    std::set<uint32_t> s;
    for (const Landed& l : landed_) s.insert(l.offset);
    return s;
  }
};

TEST_F(Cfg, AnUnchangedRecordRewritesTheFixedBlocksOnly) {
  const NvmBytes before = cfg_nvm({});
  use_nvm(before, NvmGen::W7);
  // A marker in the other path's port words. The store must leave it alone, which the last check
  // of this test confirms.
  api_.registers[kShmem1 + 52 + 4] = 0xDEAD;
  Loaded l;
  ASSERT_EQ(in_engine([&] { return l.load(); }), 0);
  EXPECT_STREQ(l.cfg.dir_text, "DIRTEXT");
  EXPECT_EQ(l.cfg.port_feat[2], 0x00012000u);
  EXPECT_EQ(l.cfg.port_hw[1], 0x00011F5Bu);
  // Started after the load, so that the recorded offsets are those of the store.
  record_writes();
  ASSERT_EQ(in_engine([&] { return l.store(); }), 0);
  // The second path's blocks repeat the first path's 1768 bytes further on: 256 + 1768 = 2024 and
  // 1104 + 1768 = 2872. The blocks at 20 and 1344 exist once. No image offset may appear here, as
  // no slice was changed.
  EXPECT_EQ(written_offsets(), (std::set<uint32_t>{20, 256, 1104, 1344, 2024, 2872}));
  EXPECT_EQ(faults(), std::vector<std::string>{});
  EXPECT_EQ(nvm_be32(nvm(), 256), 0x41000000u);
  EXPECT_EQ(nvm_be32(nvm(), 2024), 0x41000000u);
  EXPECT_EQ(nvm_be32(nvm(), 1116), 0x00012000u);
  // The directory text lies inside the block at 20, in the 20 bytes before its checksum at 252, so
  // rewriting that block must carry it along.
  EXPECT_TRUE(std::equal(before.begin() + 232, before.begin() + 252, nvm().begin() + 232));
  // Every image is where and what it was.
  EXPECT_TRUE(std::equal(before.begin() + 3112, before.end(), nvm().begin() + 3112));
  // The own path's port words go to its shared memory; the other path
  // gets the shared words only.
  EXPECT_EQ(api_.registers[kShmem0 + 52 + 4], 0u);  // as loaded from shared memory
  EXPECT_EQ(api_.registers[kShmem1 + 52 + 4], 0xDEADu);
}

// The low half of the subsystem id decides: 0x1F6A and 0x1F6B keep the part number of the fixed
// block, while 0x1F5B takes the one from the VPD. The choice is made by the load, and the store
// then writes it to both paths.
TEST_F(Cfg, ServerMakerBoardsKeepTheirPartNumber) {
  struct Case {
    uint32_t subsys;
    const char* pn;
  };
  for (const Case& c : {Case{0x00011F6A, "PN-NVM"}, Case{0x00011F6B, "PN-NVM"}, Case{0x00011F5B, "PN-VPD"}}) {
    SCOPED_TRACE(c.pn);
    CfgNvm spec;
    spec.subsys = c.subsys;
    use_nvm(cfg_nvm(spec), NvmGen::W7);
    Loaded l;
    ASSERT_EQ(in_engine([&] { return l.load(); }), 0);
    // Sixteen characters of the field and the terminator.
    char pn[17];
    nvm_cfg_part_number(l.cfg, pn);
    EXPECT_STREQ(pn, c.pn);
    ASSERT_EQ(in_engine([&] { return l.store(); }), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nvm().data() + 260)), c.pn);
    // The second path's copy: 260 + 1768 = 2028.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nvm().data() + 2028)), c.pn);
  }
}

TEST_F(Cfg, AChangedFunctionSliceRewritesTheWholePartitionImage) {
  const NvmBytes before = cfg_nvm({});
  use_nvm(before, NvmGen::W7);
  set_toe("FUNC_NUM", "1");
  Loaded l;
  ASSERT_EQ(in_engine([&] { return l.load(); }), 0);
  // XOR with 0xFF changes the byte whatever it held, so the slice surely differs from the loaded
  // image.
  l.cfg.npar_func[8] ^= 0xFF;
  ASSERT_EQ(in_engine([&] { return l.store(); }), 0);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  // The NVM keeps each word most significant byte first. Swapping the words gives the host view,
  // in which the slice offsets count.
  NvmBytes now = testsupport::nvm_swap_words(nvm_image_bytes(nvm(), kNparType));
  NvmBytes old = testsupport::nvm_swap_words(nvm_image_bytes(before, kNparType));
  ASSERT_EQ(now.size(), kNparSize + 4);
  EXPECT_EQ(now[npar_func_slice(1) + 8], uint8_t(old[npar_func_slice(1) + 8] ^ 0xFF));
  // Putting the old byte back lets the next comparison prove that no other byte of the image
  // changed. The four checksum bytes after kNparSize are left out, since they must differ.
  now[npar_func_slice(1) + 8] = old[npar_func_slice(1) + 8];
  EXPECT_TRUE(std::equal(old.begin(), old.begin() + kNparSize, now.begin()));
  // The other images were not touched.
  for (uint32_t type : {kNivType, kNivProfilesType, kExtSharedType})
    EXPECT_EQ(nvm_image_bytes(nvm(), type), nvm_image_bytes(before, type));
}

// Function 0 must load slot 0 and functions 1 to 3 slot 1 of the profiles image. Slots are
// kNivProfileSlot bytes apart, so the expected bytes start at kNivProfileSlot times the slot.
TEST_F(Cfg, ProfileSlotFollowsPathAndPort) {
  board_registers(true);
  const NvmBytes before = cfg_nvm({});
  const NvmBytes profiles = testsupport::nvm_swap_words(nvm_image_bytes(before, kNivProfilesType));
  struct Case {
    const char* func;
    uint32_t slot;
  };
  for (const Case& c : {Case{"0", 0}, Case{"1", 1}, Case{"2", 1}, Case{"3", 1}}) {
    SCOPED_TRACE(c.func);
    use_nvm(before, NvmGen::W7, family46020::kChip46046);
    board_registers(true);
    set_toe("FUNC_NUM", c.func);
    Loaded l;
    ASSERT_EQ(in_engine([&] { return l.load(); }), 0);
    EXPECT_EQ(0, memcmp(l.cfg.niv_profiles, profiles.data() + kNivProfileSlot * c.slot, kNivProfileSlot));
  }
}

TEST_F(Cfg, AnExtendedSharedImageTooLargeFailsTheLoad) {
  CfgNvm spec;
  // The default of 80 bytes loads; 300 exceeds the buffer, and the load must fail with a message
  // instead of copying what fits.
  spec.ext_shared_len = 300;
  use_nvm(cfg_nvm(spec), NvmGen::W7);
  testsupport::EngineCapture capture;
  Loaded l;
  EXPECT_NE(in_engine([&] { return l.load(); }), 0);
  EXPECT_NE(capture.console().find("nvm cfg extended shared image is larger than maximum defined size"),
            std::string::npos);
}

TEST_F(Cfg, FirstGenerationStoresOnePathAndNeverAsksForPathOne) {
  CfgNvm spec;
  spec.gen = NvmGen::W5;
  use_nvm(cfg_nvm(spec), NvmGen::W5);
  Loaded l;
  ASSERT_EQ(in_engine([&] { return l.load(); }), 0);
  record_writes();
  ASSERT_EQ(in_engine([&] { return l.store(); }), 0);
  // Only the first path's blocks: 2024 and 2872 of the two-path layout are missing.
  EXPECT_EQ(written_offsets(), (std::set<uint32_t>{20, 256, 1104, 1344}));
  // The calls were not cleared after the load, so this covers the load as well as the store.
  for (const auto& call : api_.only("ReadNicMem")) EXPECT_NE(call.offset, 0xA460u);
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// Creating (0) writes only where no table exists, upgrading (1) only where one does. The two other
// combinations leave the NVM as it is and still return 0, so a caller can't tell from the result
// whether anything was written.
TEST_F(Cfg, VlanTableImageIsCreatedOrUpgradedOnlyWhenAsked) {
  struct Case {
    bool exists;
    int upgrade;
    const char* message;
    bool written;
  };
  const Case cases[] = {
      {true, 0, "Skip creating VLAN_TABLE image as it already exists.", false},
      {true, 1, "VLAN_TABLE image exists, Upgrading to Rev1", true},
      {false, 1, "VLAN_TABLE not found.", false},
      {false, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CfgNvm spec;
    spec.vlan_table = c.exists;
    const NvmBytes before = cfg_nvm(spec);
    use_nvm(before, NvmGen::W7);
    testsupport::EngineCapture capture;
    EXPECT_EQ(in_engine([&] { return common_nvm_create_vlan_table_image(c.upgrade); }), 0);
    // An empty message is found in any output, so the last case checks no text.
    EXPECT_NE(capture.console().find(c.message), std::string::npos) << capture.console();
    if (!c.written) {
      EXPECT_TRUE(nvm() == before);
      continue;
    }
    const NvmBytes table = testsupport::nvm_swap_words(nvm_image_bytes(nvm(), kVlanTableType));
    ASSERT_EQ(table.size(), kVlanTableSize + 4);
    EXPECT_EQ(table[0], 1);  // revision 1, the rest empty
    // Holds for the upgrade as well: the entries of the old table are not carried over.
    EXPECT_TRUE(std::all_of(table.begin() + 1, table.begin() + kVlanTableSize, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(faults(), std::vector<std::string>{});
  }
}

TEST_F(Cfg, PartitionImageIsCreatedOnlyWhereThereIsNone) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 32768);
  // Gives the NVM an extended directory with another image in it, but no partition image.
  b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(256, "", 0, 5));
  use_nvm(b.build(), NvmGen::W7);
  ASSERT_EQ(in_engine([] { return common_nvm_create_mac_partition_image(); }), 0);
  const NvmBytes made = nvm_image_bytes(nvm(), kNparType);
  ASSERT_EQ(made.size(), kNparSize + 4);
  EXPECT_TRUE(std::all_of(made.begin(), made.begin() + kNparSize, [](uint8_t v) { return v == 0; }));
  const NvmBytes once = nvm();
  // With the image present the call still succeeds, but must not change a byte.
  ASSERT_EQ(in_engine([] { return common_nvm_create_mac_partition_image(); }), 0);
  EXPECT_TRUE(nvm() == once);
}

// A store goes on after a failed write (the other blocks and the other
// path are still written) and reports the first failure. Each fixed block
// goes in one write, so every block is whole, old or new; an image that
// room finding replaces in place (the NIV block, over a kilobyte) can be
// left half new, and only such an image may fail its check.
TEST_F(Cfg, EveryFailedWriteOfAStoreIsReportedAndLeavesWholeBlocks) {
  const NvmBytes before = cfg_nvm({});
  fault_plan(
      before, NvmGen::W7, [this] { board_registers(false); },
      [] {
        Loaded l;
        if (l.load() != 0) return 1;
        // Each change makes the store write more than the fixed blocks or alters one of them: the
        // two XORs change image slices, and the OR turns port_feat[2] from 0x00012000 into
        // 0x00017000.
        l.cfg.npar_func[4] ^= 0x5A;
        l.cfg.niv_port[0] ^= 0x5A;
        l.cfg.port_feat[2] |= 0x7000;
        return l.store();
      },
      [this](uint32_t) {
        // No faults at all is also accepted; a fault is tolerated only if it is the checksum of
        // this one image.
        for (const std::string& f : faults())
          EXPECT_NE(f.find("image 0xd0000001 CRC"), std::string::npos) << f;
      },
      false);
}

}  // namespace
