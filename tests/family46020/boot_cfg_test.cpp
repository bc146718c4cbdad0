/*
 * Checks how boot configuration images and the extended VPD are read and written, against a
 * simulated W7 adapter. run() builds the NVM with a differently seeded payload for each image,
 * notes in offsets_ where each image landed and starts the host, so it has to come before a test's
 * first live() or get(). The tests then go through the getters and setters and compare the results
 * with the adapter's raw NVM bytes, which catches a getter and setter that agree with each other
 * but not with the NVM. Setter tests also count EEPROM write requests or make one of them fail.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <map>

#include "family46020/family46020.h"
#include "tests/support/family46020_sim.h"
#include "tests/support/nvm46020_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;

// Indexed by slot, counted from 0. The low bit decides in run() where an image goes: clear for the
// main directory, set for the extended one. iSCSI slots 0 and 1 are therefore in the main
// directory and slots 2 and 3 in the extended one, while the FCoE images are all in the extended
// one.
constexpr uint32_t kIscsi[4] = {0xC0000000, 0x50000000, 0x80000001, 0x90000001};
constexpr uint32_t kFcoe[4] = {0x10000001, 0x30000001, 0x60000001, 0x70000001};
constexpr uint32_t kVpd = 0xA0000001;

// Payload of an image: its seed names it.
NvmBytes payload(uint8_t seed, uint32_t n = 96) { return testsupport::nvm_payload(n, "", 0, seed); }

class BootCfg : public testsupport::Family46020Sim {
 protected:
  BootCfg() { tag_ = 0xA9; }
  // A W7 with all eight boot configurations (seeds 0x10 + slot for iSCSI,
  // 0x20 + slot for FCoE) and the extended VPD (seed 0x30), n functions.
  void run(unsigned n, bool managed, bool with_vpd = true, uint32_t big_iscsi = 0) {
    testsupport::Nvm46020Builder b(NvmGen::W7, 0x20000);
    b.set_bc1(testsupport::nvm_payload(256, "BC1 7.10.4"));
    for (unsigned s = 0; s < 4; ++s) {
      // Only slot 0 can be enlarged, which gives eth0 an image too long for a single write
      // request; 0 keeps the usual 96 bytes.
      const uint32_t n_iscsi = s == 0 && big_iscsi ? big_iscsi : 96;
      if (kIscsi[s] & 1) offsets_[kIscsi[s]] = b.add_ext_image(kIscsi[s], 0x01000000, payload(0x10 + s, n_iscsi));
      else offsets_[kIscsi[s]] = b.add_dir_image(kIscsi[s], 0x01000000, payload(0x10 + s, n_iscsi));
      offsets_[kFcoe[s]] = b.add_ext_image(kFcoe[s], 0x01000000, payload(0x20 + s));
    }
    // Without the VPD no offset is recorded either, and looking one up in offsets_ would yield 0.
    if (with_vpd) offsets_[kVpd] = b.add_ext_image(kVpd, 0x01000000, payload(0x30, 64));
    sim::family46020::ChipSetup chip = sim::family46020::w7_chip();
    if (managed) {
      chip.feature_word = 0x000;  // switch dependent: the outer tag makes it managed
      for (auto& f : chip.functions) f.mf[3] = 0x0010;
    }
    fns_ = add(chip, n, b.build(), 3, sim::family46020::kW7Subsystem);
    start();
  }
  // Reads an image in two calls: the first passes a null buffer to learn the length, the second
  // fills a buffer of that size. If the size query fails, the result is empty and rc holds its
  // status; otherwise rc holds the status of the second call, which callers must check before
  // using the bytes.
  std::vector<uint8_t> get(uint32_t (*call)(ADAPTER_INFO*, uint8_t*, uint32_t*), const char* ifname,
                           uint32_t* rc) {
    uint32_t length = 0;
    *rc = call(live(ifname), nullptr, &length);
    if (*rc != 0) return {};
    std::vector<uint8_t> out(length);
    *rc = call(live(ifname), out.data(), &length);
    return out;
  }
  // The seed byte of an image read back (first payload byte).
  uint8_t seed_of(uint32_t (*call)(ADAPTER_INFO*, uint8_t*, uint32_t*), const char* ifname) {
    uint32_t rc = 0;
    std::vector<uint8_t> img = get(call, ifname, &rc);
    EXPECT_EQ(rc, 0u) << ifname;
    // EXPECT_EQ does not end the function, so a failed read still gets here with an empty vector,
    // which must not be indexed.
    return img.empty() ? 0 : img[0];
  }
  size_t eeprom_writes() const {
    size_t n = 0;
    // Counts write requests on all interfaces since the host's log began, so tests compare a count
    // taken before a call with one taken after it.
    for (const auto& q : host_.net_requests()) n += q.ethtool_cmd == ETHTOOL_SEEPROM;
    return n;
  }
  std::vector<sim::Adapter*> fns_;
  std::map<uint32_t, uint32_t> offsets_;
};

TEST_F(BootCfg, SlotFollowsFunctionForIscsiAndPortForFcoe) {
  run(8, false);
  // Slots count from 0 here, as the seeds do. The note on eth5 below counts from 1, so its slots 1
  // and 2 are the 0 and 1 in that row.
  struct Case {
    const char* ifname;
    unsigned iscsi_slot, fcoe_slot;
  };
  // eth5 is PCI function 5 on port 1: iSCSI slot 1, FCoE slot 2.
  const Case cases[] = {{"eth0", 0, 0}, {"eth1", 1, 1}, {"eth2", 2, 2}, {"eth3", 3, 3}, {"eth5", 0, 1}};
  for (const Case& c : cases) {
    // The expected byte is taken from payload() itself, so the test need not know how a seed turns
    // into the first byte.
    const uint8_t want_iscsi = uint8_t(payload(0x10 + c.iscsi_slot)[0]);
    const uint8_t want_fcoe = uint8_t(payload(0x20 + c.fcoe_slot)[0]);
    EXPECT_EQ(seed_of(Get46020IscsiCfg, c.ifname), want_iscsi) << c.ifname;
    EXPECT_EQ(seed_of(Get46020FcoeCfg, c.ifname), want_fcoe) << c.ifname;
  }
}

TEST_F(BootCfg, ManagedAdaptersUseSlotsThreeAndFourByPort) {
  run(2, true);
  ASSERT_EQ(Identify46020Port(live("eth1")), 0u);
  // Slots three and four of the test name are indexes 2 and 3: eth0 reads seeds 0x12 and 0x22,
  // eth1 reads 0x13 and 0x23.
  EXPECT_EQ(seed_of(Get46020IscsiCfg, "eth0"), payload(0x12)[0]);
  EXPECT_EQ(seed_of(Get46020FcoeCfg, "eth0"), payload(0x22)[0]);
  EXPECT_EQ(seed_of(Get46020IscsiCfg, "eth1"), payload(0x13)[0]);
  EXPECT_EQ(seed_of(Get46020FcoeCfg, "eth1"), payload(0x23)[0]);
  EXPECT_EQ(live("eth1")->oem_mode, 7u);
}

TEST_F(BootCfg, SizeQueryShortBufferAndTheImageAsStored) {
  run(1, false);
  // With a null buffer the incoming length does not count: 7 is too small for the image, yet the
  // call succeeds and replaces it.
  uint32_t length = 7;
  ASSERT_EQ(Get46020IscsiCfg(live("eth0"), nullptr, &length), 0u);
  EXPECT_EQ(length, 96u + 4) << "the image with its checksum word";
  // 96 bytes would hold the payload but not its four checksum bytes, so this is the nearest
  // word-sized miss.
  std::vector<uint8_t> buf(length - 4, 0xEE);
  uint32_t short_length = uint32_t(buf.size());
  EXPECT_EQ(Get46020IscsiCfg(live("eth0"), buf.data(), &short_length), OVMAPI_BUFSHORT);
  // A short buffer changes nothing: the length stays at the 96 passed in, not the 100 needed, and
  // the 0xEE fill survives.
  EXPECT_EQ(short_length, 96u);
  EXPECT_EQ(buf[0], 0xEE);
  // With room to spare, the length comes back as the 100 bytes used and byte 100 keeps its fill.
  buf.assign(200, 0xEE);
  length = 200;
  ASSERT_EQ(Get46020IscsiCfg(live("eth0"), buf.data(), &length), 0u);
  EXPECT_EQ(length, 100u);
  const NvmBytes& nvm = fns_[0]->nvm;
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, nvm.begin() + offsets_[kIscsi[0]]));
  EXPECT_EQ(buf[100], 0xEE);
}

TEST_F(BootCfg, AnAbsentImageGives235AndLengthZero) {
  run(1, false, false);
  // Starts above zero so that the 0 expected below must come from the call.
  uint32_t length = 50;
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(Get46020ExtVpd(live("eth0"), buf.data(), &length), OVMAPI_E_MISSING);
  EXPECT_EQ(length, 0u);
  const size_t before = eeprom_writes();
  EXPECT_EQ(Set46020ExtVpd(live("eth0"), buf.data(), 64), OVMAPI_E_MISSING);
  EXPECT_EQ(eeprom_writes(), before);
}

TEST_F(BootCfg, SettersTakeExactlyTheImageLengthAndWriteItInPlace) {
  run(2, false);
  struct Setter {
    const char* name;
    uint32_t (*set)(ADAPTER_INFO*, const uint8_t*, uint32_t);
    uint32_t (*get)(ADAPTER_INFO*, uint8_t*, uint32_t*);
    // Key into offsets_ for the raw comparison. eth1 uses slot 1 for both kinds, which covers one
    // image in the main directory (iSCSI) and one in the extended directory (FCoE).
    uint32_t type;
  };
  // The extended VPD takes a block of any length and is programmed anew
  // (ext_dir_program_test).
  const Setter setters[] = {{"iSCSI", Set46020IscsiCfg, Get46020IscsiCfg, kIscsi[1]},
                            {"FCoE", Set46020FcoeCfg, Get46020FcoeCfg, kFcoe[1]}};
  for (const Setter& s : setters) {
    uint32_t rc = 0;
    std::vector<uint8_t> old = get(s.get, "eth1", &rc);
    ASSERT_EQ(rc, 0u) << s.name;
    std::vector<uint8_t> block(old.size());
    // The pattern runs over the last four bytes too, where the checksum word sits; the checks
    // below expect these stored as given, not recomputed.
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(0xA0 ^ i);
    const size_t before = eeprom_writes();
    // Four bytes short is the payload without its checksum word, which the setter must refuse
    // before it writes.
    EXPECT_EQ(s.set(live("eth1"), block.data(), uint32_t(block.size() - 4)),
              uint32_t(OVMAPI_INVALID_PARAMETER)) << s.name;
    EXPECT_EQ(eeprom_writes(), before) << s.name << ": nothing written";
    const std::vector<uint8_t> given = block;
    ASSERT_EQ(s.set(live("eth1"), block.data(), uint32_t(block.size())), 0u) << s.name;
    EXPECT_EQ(block, given) << s.name << ": the caller's block stays as given";
    EXPECT_EQ(get(s.get, "eth1", &rc), given) << s.name;
    const NvmBytes& nvm = fns_[1]->nvm_owner().nvm;
    EXPECT_TRUE(std::equal(given.begin(), given.end(), nvm.begin() + offsets_[s.type])) << s.name;
  }
}

// The setter's EEPROM writes go in driver-sized pieces: the n-th failing
// piece is reported and the old block is written back over the pieces
// before it; a later write of the whole block then lands.
TEST_F(BootCfg, AFailedWritePieceIsReportedAndTheOldBlockGoesBack) {
  run(1, false, true, 2500);
  uint32_t rc = 0;
  const std::vector<uint8_t> old = get(Get46020IscsiCfg, "eth0", &rc);
  ASSERT_EQ(rc, 0u);
  std::vector<uint8_t> block(old.size());
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 13 + 1);
  const uint32_t at = offsets_[kIscsi[0]];
  // Rounds up, so a partly filled last piece counts. The block is 2500 + 4 = 2504 bytes, and at
  // least three pieces are required so that a first, a middle and a last one each get to fail.
  const size_t pieces = (block.size() + sim::family46020::kVelkxRequestLimit - 1) / sim::family46020::kVelkxRequestLimit;
  ASSERT_GE(pieces, 3u);
  for (unsigned n = 0; n < pieces; ++n) {
    SCOPED_TRACE(n);
    host_.clear_request_faults();
    // The previous round ended with the new block stored, so the old one has to go back before the
    // next fault is set.
    ASSERT_EQ(Set46020IscsiCfg(live("eth0"), old.data(), uint32_t(old.size())), 0u);
    sim::RequestFault f;
    f.ifname = "eth0";
    f.request = SIOCETHTOOL;
    f.ethtool_cmd = ETHTOOL_SEEPROM;
    f.err = EIO;
    // Lets n write requests pass and fails the one after them. With times at 1 the fault is then
    // used up, so the requests that write the old block back can succeed.
    f.skip = n;
    f.times = 1;
    host_.add_request_fault(f);
    EXPECT_NE(Set46020IscsiCfg(live("eth0"), block.data(), uint32_t(block.size())), 0u);
    // A reference to the adapter's NVM, not a copy, so the comparison after the retry sees the
    // newly written bytes.
    const NvmBytes& nvm = fns_[0]->nvm;
    EXPECT_TRUE(std::equal(old.begin(), old.end(), nvm.begin() + at));
    host_.clear_request_faults();
    ASSERT_EQ(Set46020IscsiCfg(live("eth0"), block.data(), uint32_t(block.size())), 0u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), nvm.begin() + at));
  }
}

}  // namespace
