/*
 * Tests the NVM layer: the integrity check, the lookup of images by type, and reads and writes of
 * the EEPROM. run() attaches two functions with a given image and starts the host; the tests then
 * damage the image, inject request faults or watch registers, and check both the return code and
 * the stored bytes. Code 58 stands for a corrupt NVM, 235 for an image type that was not found and
 * 28 for a failed write. Tests that cover several generations start the host once and swap the NVM
 * bytes on later passes.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "family46020/family46020.h"
#include "host/nvram_ethtool.h"
#include "sim/host.h"
#include "tests/support/family46020_sim.h"

namespace {

using sim::family46020::ChipSetup;
using testsupport::NvmBytes;
using testsupport::NvmGen;

class NvmAccess : public testsupport::Family46020Sim {
 protected:
  NvmAccess() { tag_ = 0xA2; }
  void run(NvmGen gen, const NvmBytes& nvm) {
    ChipSetup chip = gen == NvmGen::W5   ? sim::family46020::w5_chip()
                     : gen == NvmGen::W6 ? sim::family46020::w6_chip()
                                         : sim::family46020::w7_chip();
    fns_ = add(chip, 2, nvm);
    start();
  }
  // Uses the sound fixture image, for tests that do not damage the NVM beforehand.
  void run(NvmGen gen) { run(gen, testsupport::fixture_nvm46020(gen)); }
  uint32_t test_nvram(const char* ifname = "eth0") {
    std::vector<uint8_t> a(kNvmImageSize), b(kPath1NvmImageSize);
    return V46020RdTestNVRAM(live(ifname), a.data(), b.data());
  }
  std::vector<sim::Adapter*> fns_;
};

TEST_F(NvmAccess, ASoundNvmPassesOnEveryGeneration) {
  for (NvmGen gen : {NvmGen::W5, NvmGen::W6, NvmGen::W7}) {
    NvmBytes nvm = testsupport::fixture_nvm46020(gen);
    ASSERT_TRUE(testsupport::validate_nvm46020(nvm, gen).empty());
  }
  run(NvmGen::W6);
  std::vector<uint8_t> a(kNvmImageSize), b(kPath1NvmImageSize);
  // Asked through eth1, the check still fills both buffers from the NVM owner's bytes; the second
  // one starts at byte 2024.
  ASSERT_EQ(V46020RdTestNVRAM(live("eth1"), a.data(), b.data()), 0u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), fns_[1]->nvm_owner().nvm.begin())) << "left for the caller";
  EXPECT_TRUE(std::equal(b.begin(), b.end(), fns_[1]->nvm_owner().nvm.begin() + 2024));
}

// The last three fields are the results expected per generation, where 0 means that the damage
// goes unnoticed.
struct Damage {
  const char* region;
  uint32_t byte;  // a byte the region's CRC covers
  uint32_t w5, w6, w7;
};

class DamagedRegion : public NvmAccess, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedRegion, GivesCorruptOnTheGenerationsThatCheckIt) {
  const Damage& d = GetParam();
  for (NvmGen gen : {NvmGen::W5, NvmGen::W6, NvmGen::W7}) {
    SCOPED_TRACE(static_cast<int>(gen));
    NvmBytes nvm = testsupport::fixture_nvm46020(gen);
    // Flips a single bit, which a CRC is certain to detect if the region is checked at all.
    nvm[d.byte] ^= 0x40;
    for (sim::Adapter* a : fns_) a->nvm = nvm;
    // On the first pass fns_ is empty, so the loop above does nothing and the host is started
    // here. Later passes only replace the NVM.
    if (fns_.empty()) run(gen, nvm);
    ADAPTER_INFO copy = *live("eth0");
    // The simulated chip stays the one from the first pass, so the generation is chosen in a copy
    // of the record. The chip number occupies the upper 16 bits.
    copy.chip_rev_id = (gen == NvmGen::W5   ? 0x46A0u
                        : gen == NvmGen::W6 ? 0x46A6u
                                            : 0x46B6u) << 16;
    std::vector<uint8_t> a(kNvmImageSize), b(kPath1NvmImageSize);
    const uint32_t want = gen == NvmGen::W5 ? d.w5 : gen == NvmGen::W6 ? d.w6 : d.w7;
    EXPECT_EQ(V46020RdTestNVRAM(&copy, a.data(), b.data()), want);
  }
}

// W5 ignores damage to the path 1 regions, while W6 and W7 report it. The VPD byte changes no
// result on the three generations.
INSTANTIATE_TEST_SUITE_P(
    Regions, DamagedRegion,
    testing::Values(Damage{"Signature", 0, 58, 58, 58}, Damage{"Bootstrap", 8, 58, 58, 58},
                    Damage{"BootstrapCrc", 17, 58, 58, 58}, Damage{"Directory", 40, 58, 58, 58},
                    Damage{"Manufacturing", 600, 58, 58, 58},
                    Damage{"Feature", 1200, 58, 58, 58},
                    Damage{"PathOneManufacturing", 2500, 0, 58, 58},
                    Damage{"PathOneFeature", 3000, 0, 58, 58},
                    Damage{"PathOneFeatureCrc", 3109, 0, 58, 58},
                    Damage{"Vpd", 1400, 0, 0, 0}),
    [](const testing::TestParamInfo<Damage>& i) { return std::string(i.param.region); });

TEST_F(NvmAccess, SignatureStoredInTheWrongOrderIsCorrupt) {
  NvmBytes nvm = testsupport::fixture_nvm46020(NvmGen::W6);
  std::reverse(nvm.begin(), nvm.begin() + 4);
  // Renews the checksum over the first 20 bytes, so the byte order of the signature is the only
  // thing wrong.
  testsupport::nvm_seal(nvm, 0, 20);
  run(NvmGen::W6, nvm);
  EXPECT_EQ(test_nvram(), 58u);
  uint32_t off = 0, len = 0;
  EXPECT_EQ(Get46020CfgOffsetLen(live("eth0"), 0x10000000, &off, &len), 58u);
}

TEST_F(NvmAccess, OffsetAndLengthFromTheDirectoryThenTheExtendedDirectory) {
  testsupport::Nvm46020Builder b(NvmGen::W6, 0x20000);
  b.set_bc1(testsupport::nvm_payload(256, "BC1"));
  const uint32_t uba = b.add_dir_image(0x10000000, 0x01000000, testsupport::nvm_payload(512));
  const uint32_t stale = b.add_dir_image(0xC0000000, 0x01000000, testsupport::nvm_payload(64));
  const uint32_t l2t_dir = b.add_dir_image(0x70000000, 0x03000000, testsupport::nvm_payload(128));
  b.add_ext_image(0x70000000, 0x03000000, testsupport::nvm_payload(256));
  const uint32_t feb = b.add_ext_image(0x20000001, 0x01000000, testsupport::nvm_payload(320));
  const uint32_t icfg = b.add_ext_image(0xC0000000, 0x01000000, testsupport::nvm_payload(96));
  NvmBytes nvm = b.build();
  // Make the directory's I_B_CFG entry a stale empty one.
  for (uint32_t e = 0; e < 16; ++e)
    if (testsupport::nvm_be32(nvm, 20 + 12 * e + 8) == stale)
      testsupport::nvm_put_be32(nvm, 20 + 12 * e + 4, 0xC0000000);
  // The directory has its own checksum; without resealing, the edited entry would make it corrupt
  // and the lookup would never reach the entry.
  testsupport::nvm_seal(nvm, 20, 236);
  run(NvmGen::W6, nvm);
  ADAPTER_INFO* r = live("eth0");
  struct Case {
    uint32_t type, rc, offset, length;
  };
  // The reported length is the payload plus four bytes, so 512 becomes 516. When a type is not
  // found, the length is set to 0 but the offset keeps the caller's value, here 0xEEEE.
  const Case cases[] = {
      {0x10000000, 0, uba, 516},
      {0x70000000, 0, l2t_dir, 132},  // in both: the directory answers
      {0x20000001, 0, feb, 324},
      {0xC0000000, 0, icfg, 100},     // the empty entry with the type is skipped
      {0xE0000000, 0, b.ext_dir_offset(), 780},
      {0x40000000, 235, 0xEEEE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type);
    uint32_t off = 0xEEEE, len = 0xEEEE;
    EXPECT_EQ(Get46020CfgOffsetLen(r, c.type, &off, &len), c.rc);
    EXPECT_EQ(off, c.offset);
    EXPECT_EQ(len, c.length);
  }
}

TEST_F(NvmAccess, ADamagedExtendedDirectoryCountIsNotFollowed) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 0x20000);
  b.set_bc1(testsupport::nvm_payload(256, "BC1"));
  b.add_ext_image(0x20000001, 0x01000000, testsupport::nvm_payload(64));
  NvmBytes nvm = b.build();
  // Claims 65 entries although one was added. The lookup must give up with 235 and clear the
  // length, which is why len starts at 9.
  testsupport::nvm_put_be32(nvm, b.ext_dir_offset(), 65);
  run(NvmGen::W7, nvm);
  uint32_t off = 0, len = 9;
  EXPECT_EQ(Get46020CfgOffsetLen(live("eth0"), 0x20000001, &off, &len), 235u);
  EXPECT_EQ(len, 0u);
}

TEST_F(NvmAccess, ASixByteWriteReversesOnlyTheWholeWord) {
  run(NvmGen::W6);
  uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
  // The writer reorders the caller's buffer in place: the whole word 1 2 3 4 becomes 4 3 2 1, and
  // the two remaining bytes stay as they are. The NVM still receives 1 to 6 in order, so a caller
  // that needs its data afterwards must pass a copy.
  ASSERT_EQ(V46020WriteEeprom(live("eth0"), 0x4000, buf, 6), 0u);
  const uint8_t after[6] = {4, 3, 2, 1, 5, 6};
  EXPECT_EQ(memcmp(buf, after, 6), 0) << "the caller's buffer keeps the request form";
  const uint8_t stored[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(memcmp(fns_[0]->nvm.data() + 0x4000, stored, 6), 0);
}

TEST_F(NvmAccess, WriteThenReadGivesTheSameBytesOnW6AndW7) {
  for (NvmGen gen : {NvmGen::W6, NvmGen::W7}) {
    SCOPED_TRACE(static_cast<int>(gen));
    NvmBytes nvm = testsupport::fixture_nvm46020(gen);
    for (sim::Adapter* a : fns_) a->nvm = nvm;
    if (fns_.empty()) run(gen, nvm);
    std::vector<uint8_t> data(2500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 7);
    std::vector<uint8_t> sent = data;
    ADAPTER_INFO* r = live("eth1");
    ASSERT_EQ(V46020WriteEeprom(r, 0x8000, sent.data(), uint32_t(sent.size())), 0u);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(V46020ReadEeprom(r, 0x8000, back.data(), uint32_t(back.size())), 0u);
    EXPECT_EQ(back, data);
    uint32_t words[3];
    // Without an image the offset counts from the start address, so the read begins at 0x8008.
    ASSERT_EQ(common_nvm_read_NVM_or_image(r, nullptr, 0, 0x8000, 8, words, 12), 0u);
    EXPECT_EQ(memcmp(words, data.data() + 8, 12), 0);
    // With an image the data comes from the buffer. Offset 9 is rounded down to 8, and 0x8000
    // plays no part.
    ASSERT_EQ(common_nvm_read_NVM_or_image(r, data.data(), data.size(), 0x8000, 9, words, 12), 0u);
    EXPECT_EQ(memcmp(words, data.data() + 8, 12), 0) << "word offset, image start not added";
    // Reading 12 bytes from offset 8 would end at 20, beyond the 16 bytes of the image, and must
    // fail.
    EXPECT_NE(common_nvm_read_NVM_or_image(r, data.data(), 16, 0, 8, words, 12), 0u);
  }
}

TEST_F(NvmAccess, EveryFailingWriteRequestRestoresThePartnerAndIsReported) {
  // The partner (eth1) holds the EEPROM's write protection. A failure at
  // request n leaves requests before n written and the rest old: the part
  // cannot give more, and the partner's protection is back either way.
  constexpr uint32_t kLocalCtrl = kGrcMiscLocalCtrl;
  run(NvmGen::W6);
  const NvmBytes original = fns_[0]->nvm;
  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 5 + 1);
  // The write is split into requests of up to 1024 bytes, so 3000 bytes need three: 1024, 1024 and
  // 952.
  const uint32_t requests = (3000 + 1023) / 1024;
  std::vector<uint32_t> ctrl;
  // Records the partner's control register on each write, so the order of lifting and restoring
  // the protection can be checked.
  fns_[1]->registers->on_write = [&](sim::MemRegion& m, uint64_t off, unsigned) {
    if (off == kLocalCtrl) ctrl.push_back(m.reg32(off));
  };
  for (uint32_t n = 1; n <= requests; ++n) {
    SCOPED_TRACE(n);
    fns_[0]->nvm = original;
    fns_[1]->registers->set_reg32(kLocalCtrl, 0x0000A0F1);
    // The partner is the registry's: the write copies it under the API lock.
    live("eth0")->nvram_wp_flags = kPartnerWriteProtect;
    live("eth0")->partner = live("eth1");
    // Copied only after the flags and the partner are set, since the copy is what the writer
    // receives.
    ADAPTER_INFO rec = *live("eth0");
    host_.clear_request_faults();
    sim::RequestFault f;
    f.ifname = "eth0";
    f.request = SIOCETHTOOL;
    f.ethtool_cmd = ETHTOOL_SEEPROM;
    f.err = EIO;
    // Lets n - 1 requests through and fails the next one. For n = 2 the first 1024 bytes are new
    // and the other 1976 remain old.
    f.skip = n - 1;
    f.times = 1;
    host_.add_request_fault(f);
    std::vector<uint8_t> sent = data;
    // Drops what the setup recorded, so only the writer's own register changes are compared.
    ctrl.clear();
    EXPECT_EQ(V46020WriteEeprom(&rec, 0x8000, sent.data(), 3000), 28u);
    EXPECT_EQ(ctrl, (std::vector<uint32_t>{0x000030F1, 0x0000A0F1})) << "lifted, then restored";
    EXPECT_EQ(live("eth1")->hMutex, -1);
    const size_t done = 1024u * (n - 1);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + done, fns_[0]->nvm.begin() + 0x8000));
    EXPECT_TRUE(std::equal(original.begin() + 0x8000 + done, original.begin() + 0x8000 + 3000,
                           fns_[0]->nvm.begin() + 0x8000 + done));
  }
  host_.clear_request_faults();
}

}  // namespace
