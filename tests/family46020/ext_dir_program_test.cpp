#include "family46020/ext_dir_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "tests/support/family46020_sim.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/write_faults.h"

namespace {

using namespace family46020;
using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_be32;

constexpr uint32_t kVpd = 0xA0000001;
constexpr uint32_t kFeb[4] = {0x10000001, 0x30000001, 0x60000001, 0x70000001};
constexpr uint32_t kIscsiCfg3 = 0x80000001;
constexpr uint32_t kEnv = 0x01000000;
constexpr uint32_t kArea = 3112;
constexpr uint32_t kNvmSize = 0x4000;

// A block as a caller hands it in: payload and its trailing checksum word.
NvmBytes block(uint32_t n, uint8_t seed) {
  NvmBytes b = testsupport::nvm_payload(n, "", 0, seed);
  b.resize(n + 4);
  testsupport::nvm_seal(b, 0, n + 4);
  return b;
}

// Where the NVM's own directories put an image of that type (read apart
// from the code under test): start and length, or length 0.
struct Place {
  uint32_t start = 0, len = 0, index = 0;
};
Place find(const NvmBytes& nvm, uint32_t type) {
  auto scan = [&](uint32_t table, uint32_t count, Place* out) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t code = nvm_be32(nvm, table + 12 * i + 4);
      if ((code & 0x007FFFFC) && (code & 0xF0800003) == type) {
        *out = {nvm_be32(nvm, table + 12 * i + 8), code & 0x007FFFFC, i};
        return true;
      }
    }
    return false;
  };
  Place p;
  if (scan(20, 16, &p)) return p;
  const uint32_t e15 = nvm_be32(nvm, 20 + 180 + 4);
  if ((e15 & 0xF0800003) != 0xE0000000) return p;
  const uint32_t ext = nvm_be32(nvm, 20 + 180 + 8);
  scan(ext + 8, nvm_be32(nvm, ext), &p);
  return p;
}
NvmBytes bytes_of(const NvmBytes& nvm, uint32_t type) {
  const Place p = find(nvm, type);
  return NvmBytes(nvm.begin() + p.start, nvm.begin() + p.start + p.len);
}

// The images of a layout, by type, as the builder laid them (CRC included).
using Images = std::map<uint32_t, NvmBytes>;

struct Layout {
  const char* name;
  // VPD payload size and where it goes (0: right after BC1 and the hole),
  // the hole left after BC1, where the extended directory goes (0: last).
  uint32_t vpd_len, vpd_at, hole_after_bc1, ext_at;
};

class ExtDirProgram : public testsupport::Family46020Sim {
 protected:
  ExtDirProgram() { tag_ = 0xAB; }
  // BC1 at the area start, then (after an optional hole) FEB_CFG and
  // I_B_CFG3, the VPD where the layout says, the extended directory last.
  void run(const Layout& l, uint32_t nvm_size = kNvmSize, uint16_t chip = 0, unsigned fns = 1,
           bool four_port = false) {
    testsupport::Nvm46020Builder b(NvmGen::W7, nvm_size);
    b.set_bc1(testsupport::nvm_payload(256, "BC1 7.10.4"));
    const uint32_t after_bc1 = kArea + 260;
    uint32_t at = after_bc1 + l.hole_after_bc1;
    auto add = [&](uint32_t type, uint32_t n, uint8_t seed, uint32_t where) {
      const uint32_t placed = b.add_ext_image(type, kEnv, testsupport::nvm_payload(n, "", 0, seed), 0, where);
      images_[type] = block(n, seed);
      return placed + n + 4;
    };
    if (l.vpd_len && !l.vpd_at) at = add(kVpd, l.vpd_len, 0x30, at);
    at = add(kFeb[0], 96, 0x21, at);
    at = add(kIscsiCfg3, 200, 0x13, at);
    if (l.vpd_len && l.vpd_at) at = std::max(at, add(kVpd, l.vpd_len, 0x30, l.vpd_at));
    b.place_ext_dir_at(l.ext_at ? l.ext_at : at);
    sim::family46020::ChipSetup setup = sim::family46020::w7_chip();
    if (chip) setup.chip = chip;
    setup.four_port = four_port;
    nvm_ = b.build();
    fns_ = add_fns(setup, fns);
    start();
  }
  std::vector<sim::Adapter*> add_fns(const sim::family46020::ChipSetup& setup, unsigned n) {
    return add(setup, n, nvm_, 3, sim::family46020::kW7Subsystem);
  }
  NvmBytes& nvm() { return fns_[0]->nvm; }
  ADAPTER_INFO* r() { return live("eth0"); }
  void expect_sound(const char* what) {
    const auto faults = testsupport::validate_nvm46020(nvm(), NvmGen::W7);
    EXPECT_TRUE(faults.empty()) << what << ": " << (faults.empty() ? "" : faults[0]);
  }
  // Every image but the one programmed holds the builder's bytes.
  void expect_others_intact(uint32_t except, const char* what) {
    for (const auto& [type, bytes] : images_) {
      if (type == except) continue;
      EXPECT_EQ(bytes_of(nvm(), type), bytes) << what << std::hex << " 0x" << type;
    }
  }
  std::vector<sim::Adapter*> fns_;
  NvmBytes nvm_;
  Images images_;
};

struct ProgramCase {
  Layout layout;
  uint32_t new_len;
  bool moves;  // images after the hole are moved down
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.layout.name; }

class ExtVpdProgramming : public ExtDirProgram, public testing::WithParamInterface<ProgramCase> {};

TEST_P(ExtVpdProgramming, AnyLengthIsProgrammedAndDescribed) {
  const ProgramCase& c = GetParam();
  run(c.layout);
  const Place before = find(nvm(), kVpd);
  const uint32_t total_before = nvm_be32(nvm(), nvm_be32(nvm(), 20 + 180 + 8) + 4);
  const Place feb_before = find(nvm(), kFeb[0]);
  const NvmBytes want = block(c.new_len, 0x55);
  ASSERT_EQ(Set46020ExtVpd(r(), want.data(), uint32_t(want.size())), 0u);
  uint32_t length = 0;
  ASSERT_EQ(Get46020ExtVpd(r(), nullptr, &length), 0u);
  EXPECT_EQ(length, want.size());
  NvmBytes got(length);
  ASSERT_EQ(Get46020ExtVpd(r(), got.data(), &length), 0u);
  EXPECT_EQ(got, want);
  const Place after = find(nvm(), kVpd);
  EXPECT_EQ(after.index, before.index) << "the entry keeps its place in the directory";
  const uint32_t ext = nvm_be32(nvm(), 20 + 180 + 8);
  EXPECT_EQ(nvm_be32(nvm(), ext + 4), total_before - before.len + after.len) << "total";
  EXPECT_EQ(find(nvm(), kFeb[0]).start < feb_before.start, c.moves);
  expect_sound("after");
  expect_others_intact(kVpd, "after");
}

// The search asks 4 bytes more than the block (room for a checksum word
// the block already carries), so the same length does not fit its own
// place; nothing is moved over the old copy either.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ExtVpdProgramming,
    testing::Values(
        ProgramCase{{"same length: after the last image", 64, 0, 0, 0}, 64, false},
        ProgramCase{{"shorter: over its old copy", 64, 0, 0, 0}, 32, false},
        ProgramCase{{"longer: after the last image", 64, 0, 0, 0}, 600, false},
        ProgramCase{{"longer, into the hole in front", 64, 0x1200, 700, 0}, 600, false},
        ProgramCase{{"longer, last image: over its old copy", 64, 4456, 0, 3676}, 1400, false},
        ProgramCase{{"compaction into holes that hold the moved images", 64, 8000, 220, 0}, 600, true},
        ProgramCase{{"compaction into a hole smaller than the moved image", 64, 8000, 48, 0}, 600, true}));

TEST_F(ExtDirProgram, RoomCheckCountsEveryImageFromTheW5AreaStart) {
  // BC1 260, FEB_CFG 100, I_B_CFG3 204, VPD 68, the block 780: an image of
  // a new type needs its bytes + 2024 + 1412; one of a present type may
  // reuse its old room.
  run({"plain", 64, 0, 0, 0});
  struct Case {
    uint32_t type, bytes, want;
  };
  const Case cases[] = {{0x90000001, kNvmSize - 3436, 0}, {0x90000001, kNvmSize - 3432, kNoRoom},
                        {kVpd, kNvmSize - 3368, 0},       {kVpd, kNvmSize - 3364, kNoRoom}};
  for (const Case& c : cases)
    EXPECT_EQ(enough_room(r(), c.type, c.bytes), c.want) << std::hex << c.type << " " << std::dec << c.bytes;
  // A damaged extended directory (count above 64) counts as none found.
  const uint32_t ext = nvm_be32(nvm(), 20 + 180 + 8);
  testsupport::nvm_put_be32(nvm(), ext, 65);
  EXPECT_EQ(enough_room(r(), kVpd, 4), uint32_t(OVMAPI_E_MISSING));
}

TEST_F(ExtDirProgram, NoRoomGives241AndWritesNothing) {
  run({"tight", 64, 0, 0, 0});
  const NvmBytes old = nvm();
  const uint64_t writes = fns_[0]->nvm_writes();
  const NvmBytes big = block(kNvmSize - kArea, 0x55);
  EXPECT_EQ(Set46020ExtVpd(r(), big.data(), uint32_t(big.size())), kNoRoom);
  EXPECT_EQ(fns_[0]->nvm_writes(), writes);
  EXPECT_EQ(nvm(), old);
}

TEST_F(ExtDirProgram, BlocksThatAreNotWholeWordsAreRefused) {
  run({"plain", 64, 0, 0, 0});
  const NvmBytes b = block(64, 0x55);
  EXPECT_EQ(Set46020ExtVpd(r(), b.data(), 66), uint32_t(OVMAPI_INVALID_PARAMETER));
  EXPECT_EQ(Set46020ExtVpd(r(), nullptr, 68), uint32_t(OVMAPI_INVALID_PARAMETER));
  EXPECT_EQ(Set46020ExtVpd(r(), b.data(), 0), uint32_t(OVMAPI_INVALID_PARAMETER));
  EXPECT_EQ(common_nvm_prog_image_in_extended_dir(r(), b.data(), 68, 0x12345678, 0),
            uint32_t(OVMAPI_NOT_SUPPORTED_NIC));
}

struct FaultCase {
  Layout layout;
  uint32_t new_len;
  bool overwrites;  // the old VPD's room is written before the directory names the new one
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.layout.name; }

class ExtVpdFaults : public ExtDirProgram, public testing::WithParamInterface<FaultCase> {};

// The n-th NVM write of one programming run fails, whole or torn, for
// every n. The call reports it and writes nothing more (but the put-back of
// an extended directory written in place); what the NVM then holds depends on
// the road: a new place keeps the old image until the directory names the
// new one, and an image moved into a hole smaller than itself goes by way
// of free room first, so it is always whole where it is named; an image
// written over its old copy leaves the new bytes under the old entry until
// the directory is rewritten.
TEST_P(ExtVpdFaults, EveryFailedWriteIsReportedAndLeavesOldOrNew) {
  const FaultCase& c = GetParam();
  run(c.layout);
  const NvmBytes old_vpd = images_[kVpd];
  const NvmBytes want = block(c.new_len, 0x55);
  ASSERT_EQ(Set46020ExtVpd(r(), want.data(), uint32_t(want.size())), 0u);
  const NvmBytes good = nvm();
  const uint64_t writes = fns_[0]->nvm_writes();
  ASSERT_GE(writes, 3u);
  sim::Adapter& a = *fns_[0];
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n));
      nvm() = nvm_;
      a.nvm_write_log.clear();
      a.log_nvm_writes = true;
      a.fail_nvm_write(unsigned(n), EIO, f.partial);
      EXPECT_NE(Set46020ExtVpd(r(), want.data(), uint32_t(want.size())), 0u);
      a.log_nvm_writes = false;
      // Nothing is written after the failure but the old bytes of a block
      // written in place (the extended directory) put back where it failed.
      ASSERT_GE(a.nvm_write_log.size(), n);
      for (size_t i = n; i < a.nvm_write_log.size(); ++i)
        EXPECT_EQ(a.nvm_write_log[i].offset, a.nvm_write_log[n - 1].offset) << "write " << i + 1;
      EXPECT_LE(a.nvm_write_log.size(), n + 1);
      const NvmBytes now = bytes_of(nvm(), kVpd);
      if (c.overwrites) {
        // Each byte under the entry is the old block's or the new one's.
        ASSERT_TRUE(now.size() == old_vpd.size() || now == want);
        for (size_t i = 0; i < now.size() && now != want; ++i)
          EXPECT_TRUE(now[i] == old_vpd[i] || now[i] == want[i]) << i;
      } else {
        EXPECT_TRUE(now == old_vpd || now == want);
        expect_sound("after the failure");
      }
      expect_others_intact(kVpd, "after the failure");
    }
  }
  nvm() = nvm_;
  ASSERT_EQ(Set46020ExtVpd(r(), want.data(), uint32_t(want.size())), 0u);
  EXPECT_EQ(nvm(), good) << "a clean rerun gives the same NVM";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ExtVpdFaults,
    testing::Values(
        FaultCase{{"new place in the hole in front", 64, 0x1200, 700, 0}, 600, false},
        FaultCase{{"over its old copy", 64, 4456, 0, 3676}, 1400, true},
        FaultCase{{"compaction into holes that hold the moved images", 64, 8000, 220, 0}, 600, false},
        FaultCase{{"compaction into a hole smaller than the moved image", 64, 8000, 48, 0}, 600, false}));

TEST_F(ExtDirProgram, AMissingExtendedDirectoryIsCreated) {
  testsupport::Nvm46020Builder b(NvmGen::W7, kNvmSize);
  b.set_bc1(testsupport::nvm_payload(256, "BC1 7.10.4"));
  nvm_ = b.build();
  ASSERT_EQ(find(nvm_, 0xE0000000).len, 0u);
  fns_ = add_fns(sim::family46020::w7_chip(), 1);
  start();
  const NvmBytes want = block(96, 0x66);
  ASSERT_EQ(common_nvm_prog_image_in_extended_dir(r(), want.data(), uint32_t(want.size()), kIscsiCfg3, 0), 0u);
  EXPECT_EQ(find(nvm(), 0xE0000000).len, 780u);
  EXPECT_EQ(nvm_be32(nvm(), 20 + 180 + 4), kExtDirCodeWord);
  EXPECT_EQ(bytes_of(nvm(), kIscsiCfg3), want);
  expect_sound("created");
}

TEST_F(ExtDirProgram, AnEntry15NamingAnotherImageIsNotTakenOver) {
  testsupport::Nvm46020Builder b(NvmGen::W7, kNvmSize);
  b.set_bc1(testsupport::nvm_payload(256, "BC1 7.10.4"));
  b.add_dir_image(0xC0000000, kEnv, testsupport::nvm_payload(96, "", 0, 5), 0, 15);
  nvm_ = b.build();
  fns_ = add_fns(sim::family46020::w7_chip(), 1);
  start();
  const NvmBytes want = block(96, 0x66);
  EXPECT_EQ(common_nvm_prog_image_in_extended_dir(r(), want.data(), uint32_t(want.size()), kIscsiCfg3, 0),
            uint32_t(OVMAPI_NOT_SUPPORTED_NIC));
  EXPECT_EQ(nvm(), nvm_);
}

struct FcoeCase {
  const char* name;
  uint16_t chip;
  bool four_port;
  unsigned fns;
  const char* ifname;
  uint32_t first;                  // the slot written first lands in the hole after BC1
  std::vector<uint32_t> appended;  // new entries in the order written
};
void PrintTo(const FcoeCase& c, std::ostream* os) { *os << c.name; }

class FcoeSet : public ExtDirProgram, public testing::WithParamInterface<FcoeCase> {};

TEST_P(FcoeSet, WritesEachSlotInPortOrder) {
  const FcoeCase& c = GetParam();
  run({"plain", 64, 0x1200, 700, 0}, kNvmSize * 2, c.chip, c.fns, c.four_port);
  ADAPTER_INFO* a = live(c.ifname);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Identify46020Port(a), 0u);
  const NvmBytes want = block(96, 0x77);
  ASSERT_EQ(common_nvm_prog_image_in_extended_dir(a, want.data(), uint32_t(want.size()), kFeb[0], 0), 0u);
  const NvmBytes& nvm = fns_[a->function]->nvm_owner().nvm;
  EXPECT_EQ(find(nvm, c.first).start, kArea + 260);
  // The layout's three images keep entries 0 to 2; new slots follow in
  // the order they were written.
  for (size_t i = 0; i < c.appended.size(); ++i) {
    EXPECT_EQ(find(nvm, c.appended[i]).index, 3 + i);
    EXPECT_EQ(bytes_of(nvm, c.appended[i]), want);
  }
  EXPECT_EQ(bytes_of(nvm, kFeb[0]), want);
  EXPECT_EQ(find(nvm, kFeb[2]).len != 0, c.four_port);
  const auto faults = testsupport::validate_nvm46020(nvm, NvmGen::W7);
  EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, FcoeSet,
    testing::Values(FcoeCase{"port 0 of a two-port board", 0, false, 2, "eth0", kFeb[0], {kFeb[1]}},
                    FcoeCase{"port 1 writes slot 2 first", 0, false, 2, "eth1", kFeb[1], {kFeb[1]}},
                    FcoeCase{"four-port board", family46020::kChip46046, true, 4, "eth0", kFeb[0],
                             {kFeb[1], kFeb[2], kFeb[3]}}));

// A hole in front that holds the new block and its search word exactly is
// taken as it is; one word less and the images after it are moved down.
TEST_F(ExtDirProgram, AHoleThatFitsExactlyIsTakenWithoutMovingAnything) {
  struct Case {
    uint32_t new_len;
    bool in_hole;
  } cases[] = {{700 - 8, true}, {700 - 4, false}};
  run({"hole in front", 64, 0x1200, 700, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_len);
    nvm() = nvm_;
    const Place feb = find(nvm(), kFeb[0]);
    const NvmBytes want = block(c.new_len, 0x55);
    ASSERT_EQ(Set46020ExtVpd(r(), want.data(), uint32_t(want.size())), 0u);
    EXPECT_EQ(find(nvm(), kVpd).start == kArea + 260, c.in_hole);
    EXPECT_EQ(find(nvm(), kFeb[0]).start == feb.start, c.in_hole);
    EXPECT_EQ(bytes_of(nvm(), kVpd), want);
    expect_sound("after");
    expect_others_intact(kVpd, "after");
  }
}

// The bootstrap record names MFW1 of the extended directory: when the
// room search moves MFW1 down, the bootstrap follows it, or the adapter
// would boot from the bytes left behind.
TEST_F(ExtDirProgram, MovingTheBootingMfw1RepointsTheBootstrap) {
  constexpr uint32_t kMfw1 = 0x20000003;
  testsupport::Nvm46020Builder b(NvmGen::W7, kNvmSize);
  const uint32_t mfw1_at =
      b.add_ext_image(kMfw1, kEnv, testsupport::nvm_payload(512, "MFW1 7.10.4", 0, 0x41), 0, kArea + 48);
  b.add_ext_image(kVpd, kEnv, testsupport::nvm_payload(64, "", 0, 0x30), 0, mfw1_at + 516);
  b.place_ext_dir_at(mfw1_at + 516 + 68);
  nvm_ = b.build();
  testsupport::nvm_put_be32(nvm_, 0, 0x669955AAu);
  testsupport::nvm_put_be32(nvm_, 4, 0x8000);
  testsupport::nvm_put_be32(nvm_, 8, 516 / 4);
  testsupport::nvm_put_be32(nvm_, 12, mfw1_at);
  testsupport::nvm_seal(nvm_, 0, 20);
  const NvmBytes mfw1(nvm_.begin() + mfw1_at, nvm_.begin() + mfw1_at + 516);
  const auto built = testsupport::validate_nvm46020(nvm_, NvmGen::W7);
  ASSERT_TRUE(built.empty()) << built[0];
  fns_ = add_fns(sim::family46020::w7_chip(), 1);
  start();
  const NvmBytes want = block(600, 0x55);
  ASSERT_EQ(Set46020ExtVpd(r(), want.data(), uint32_t(want.size())), 0u);
  const Place moved = find(nvm(), kMfw1);
  ASSERT_EQ(moved.start, kArea) << "MFW1 moved down into the hole";
  EXPECT_EQ(bytes_of(nvm(), kMfw1), mfw1);
  EXPECT_EQ(nvm_be32(nvm(), 12), moved.start);
  EXPECT_EQ(nvm_be32(nvm(), 8), 516u / 4);
  EXPECT_EQ(bytes_of(nvm(), kVpd), want);
  expect_sound("after");
}

// An extended directory of 63 entries takes one more image; a full one
// refuses an image of a new type before anything is written.
TEST_F(ExtDirProgram, AFullExtendedDirectoryRefusesANewTypeAndWritesNothing) {
  for (uint32_t present : {63u, 64u}) {
    SCOPED_TRACE(present);
    testsupport::Nvm46020Builder b(NvmGen::W7, kNvmSize);
    b.set_bc1(testsupport::nvm_payload(256, "BC1 7.10.4"));
    uint32_t added = 0;
    for (uint32_t hi = 0; hi < 16 && added < present; ++hi) {
      for (uint32_t lo = 0; lo < 8 && added < present; ++lo) {
        const uint32_t type = hi << 28 | (lo & 4) << 21 | (lo & 3);
        if (hi == 0xE || hi == 0xF || type == kIscsiCfg3) continue;
        b.add_ext_image(type, kEnv, testsupport::nvm_payload(4, "", 0, uint8_t(added)));
        ++added;
      }
    }
    ASSERT_EQ(added, present);
    nvm_ = b.build();
    ASSERT_EQ(nvm_be32(nvm_, nvm_be32(nvm_, 20 + 180 + 8)), present);
    if (fns_.empty()) {
      fns_ = add_fns(sim::family46020::w7_chip(), 1);
      start();
    }
    nvm() = nvm_;
    const uint64_t writes = fns_[0]->nvm_writes();
    const NvmBytes want = block(96, 0x66);
    const uint32_t rc =
        common_nvm_prog_image_in_extended_dir(r(), want.data(), uint32_t(want.size()), kIscsiCfg3, 0);
    if (present < 64) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(find(nvm(), kIscsiCfg3).index, present);
      EXPECT_EQ(bytes_of(nvm(), kIscsiCfg3), want);
      expect_sound("after");
    } else {
      EXPECT_EQ(rc, kNoRoom);
      EXPECT_EQ(fns_[0]->nvm_writes(), writes);
      EXPECT_EQ(nvm(), nvm_);
    }
  }
}

// A boot agent's ROM chain as the header check reads it: images of
// 512 bytes, the PCI data structure at 0x40.
NvmBytes rom_chain(std::vector<std::pair<uint16_t, uint16_t>> ids) {
  NvmBytes rom(512 * ids.size(), 0);
  for (size_t i = 0; i < ids.size(); ++i) {
    uint8_t* p = rom.data() + 512 * i;
    p[0] = 0x55, p[1] = 0xAA, p[2] = 1, p[0x18] = 0x40;
    uint8_t* d = p + 0x40;
    d[4] = uint8_t(ids[i].first), d[5] = uint8_t(ids[i].first >> 8);
    d[6] = uint8_t(ids[i].second), d[7] = uint8_t(ids[i].second >> 8);
    d[0x10] = 1;
    d[0x15] = i + 1 == ids.size() ? 0x80 : 0;
  }
  return rom;
}

TEST(BootAgentHeaderCheck, AcceptsOnlyAChainThatCarriesThePortsIds) {
  const uint16_t v = family46020::kVendorId, d = family46020::kChip46040;
  struct Case {
    const char* name;
    NvmBytes rom;
    uint32_t want;
  };
  NvmBytes bad_sig = rom_chain({{v, d}});
  bad_sig[0] = 0;
  NvmBytes no_pcir = rom_chain({{v, d}});
  no_pcir[0x18] = 0;
  NvmBytes stands_still = rom_chain({{v, d}, {v, d}});
  stands_still[0x40 + 0x10] = 0;
  NvmBytes runs_off = rom_chain({{v, d}, {v, d}});
  runs_off[0x40 + 0x10] = 9;
  NvmBytes pcir_past_end = rom_chain({{v, d}});
  pcir_past_end[0x18] = 0xF8, pcir_past_end[0x19] = 0x01;
  const Case cases[] = {
      {"two images with the port's ids", rom_chain({{v, d}, {v, d}}), 0},
      {"second image of another chip", rom_chain({{v, d}, {v, family46020::kChip46042}}), kBadBootAgent},
      {"the 1G line's chip is known but not this port's", rom_chain({{v, 0x3410}}), kBadBootAgent},
      {"unknown device", rom_chain({{v, 0x1234}}), kBadBootAgent},
      {"the maker's own vendor id", rom_chain({{family46020::kOwnVendorId, d}}), kBadBootAgent},
      {"bad signature", bad_sig, kBadBootAgent},
      {"no PCI data structure", no_pcir, kBadBootAgent},
      {"PCI data structure past the end", pcir_past_end, kBadBootAgent},
      {"a chain that stands still", stands_still, kBadBootAgent},
      {"a chain that runs off the buffer", runs_off, kBadBootAgent},
      {"too short for a header", NvmBytes(16, 0), kBadBootAgent},
  };
  for (const Case& c : cases) {
    const NvmBytes before = c.rom;
    EXPECT_EQ(common_nvm_update_uba_hdr(c.rom.data(), c.rom.size(), v, d), c.want) << c.name;
    EXPECT_EQ(c.rom, before) << c.name << ": nothing changes";
  }
}

// A sectioned file: the 88-byte head and sections at the offsets given.
NvmBytes sectioned(std::vector<std::array<uint32_t, 3>> sections, uint32_t size) {
  NvmBytes f(size, 0);
  auto le = [&](uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
  };
  le(0, 0x45901011);
  for (size_t s = 0; s < sections.size(); ++s)
    for (int k = 0; k < 3; ++k) le(uint32_t(16 + 12 * s + 4 * k), sections[s][k]);
  for (uint32_t i = 88; i < size; ++i) f[i] = uint8_t(i);
  return f;
}

TEST(BackEndImagePreparation, FlattensASectionedFileAndRefusesSectionsPastItsEnd) {
  // Section 1 at load 0x1000 from offset 88, section 2 at 0x1100 from 120.
  const NvmBytes f = sectioned({{88, 0x1000, 16}, {120, 0x1100, 8}}, 160);
  PreparedImage img;
  ASSERT_EQ(common_nvm_perform_image_manipulation(nullptr, f.data(), uint32_t(f.size()), kVpd,
                                                  0x05000000, &img),
            0u);
  EXPECT_EQ(img.load_addr, 0x1000u);
  ASSERT_EQ(img.byte_cnt, 0x108u);
  EXPECT_TRUE(std::equal(f.begin() + 88, f.begin() + 104, img.data));
  EXPECT_TRUE(std::equal(f.begin() + 120, f.begin() + 128, img.data + 0x100));
  EXPECT_EQ(img.data[0x20], 0) << "the gap between sections is zero";

  const NvmBytes plain(64, 7);
  ASSERT_EQ(common_nvm_perform_image_manipulation(nullptr, plain.data(), 64, kVpd, 0x05000000, &img), 0u);
  EXPECT_EQ(img.data, plain.data()) << "not sectioned: the caller's bytes as they are";
  EXPECT_EQ(img.load_addr, 0x2C0000u);
  ASSERT_EQ(common_nvm_perform_image_manipulation(nullptr, plain.data(), 64, 0xC0000001, 0x05000000, &img), 0u);
  EXPECT_EQ(img.load_addr, 0u);

  const NvmBytes past = sectioned({{88, 0x1000, 16}, {150, 0x1100, 64}}, 160);
  EXPECT_EQ(common_nvm_perform_image_manipulation(nullptr, past.data(), uint32_t(past.size()), kVpd,
                                                  0, &img),
            uint32_t(OVMAPI_INVALID_PARAMETER));
  const NvmBytes huge = sectioned({{88, 0x1000, 16}, {120, 0x1000 + 0x800000, 8}}, 160);
  EXPECT_EQ(common_nvm_perform_image_manipulation(nullptr, huge.data(), uint32_t(huge.size()), kVpd,
                                                  0, &img),
            uint32_t(OVMAPI_INVALID_PARAMETER));
}

}  // namespace
