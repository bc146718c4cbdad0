/*
 * Tests reading, writing and repairing the NIC partition block that the NVM holds as an image of
 * 508 data bytes. run() builds the NVM with or without that image, starts the host, copies eth0's
 * record into rec_ and looks up where the image lies. Getter tests compare the returned record
 * with addresses derived from the port MACs or with stored words; setter tests look at the NVM
 * bytes directly and compare them with before_. A result of 201 asks for a restart, and 0 does
 * not, although the NVM may have been written.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "family46020/family46020.h"
#include "host/family46020_products.h"
#include "ov_nic_part_cfg.h"
#include "sim/family46020/link_speed.h"
#include "tests/support/family46020_sim.h"
#include "tests/support/nvm46020_cfg.h"

namespace {

using sim::family46020::ChipSetup;
using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::kFeatAt;
using testsupport::kHwAt;
using testsupport::put_fixed_word;

constexpr uint32_t kNpar = 0x50000001;
// A subsystem of no server-maker table: plain NPAR1.0, no MAC repair.
constexpr uint16_t kPlainBoard = 0x1F99;

using Mac = std::array<uint8_t, 6>;

Mac mac_of(const uint8_t* p) { return {p[0], p[1], p[2], p[3], p[4], p[5]}; }
// Adds to the MAC as one 48-bit big-endian number, so a carry moves into the next byte: an address
// ending in 00:FF plus 1 ends in 01:00. A carry out of the first byte is dropped.
Mac plus(Mac m, uint64_t n) {
  uint64_t v = 0;
  for (uint8_t b : m) v = v << 8 | b;
  v += n;
  for (int i = 5; i >= 0; --i, v >>= 8) m[i] = uint8_t(v);
  return m;
}
// Builds an eight-byte world wide name from the mark, a zero byte and the MAC: mark 0x10 with
// 02:4F:56:77:00:01 gives 10 00 02 4F 56 77 00 01.
std::array<uint8_t, 8> name(uint8_t mark, Mac m) { return {mark, 0, m[0], m[1], m[2], m[3], m[4], m[5]}; }
std::array<uint8_t, 8> bytes8(const uint8_t* p) { return {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}; }

class NicPart : public testsupport::Family46020Sim {
 protected:
  NicPart() { tag_ = 0xB2; }
  // block: the partition image's 508 data bytes (empty: none in the NVM).
  void run(ChipSetup chip, NvmGen gen, unsigned functions, const NvmBytes& block,
           uint16_t subsystem = kPlainBoard) {
    testsupport::Nvm46020Fixture f;
    if (!block.empty()) f.ext_images.push_back({kNpar, block});
    before_ = testsupport::fixture_nvm46020(gen, f);
    if (edit_) edit_(before_);
    gen_ = gen;
    fns_ = add(chip, functions, before_, 3, subsystem);
    start();
    // This is a copy, so later changes to the live record don't reach it; a test that makes such
    // changes has to copy again.
    rec_ = *live("eth0");
    // Also fills image_, from which the tests compute NVM positions. Without a block the lookup
    // must answer 235.
    ASSERT_EQ(Get46020CfgOffsetLen(&rec_, kNpar, &image_, &length_), block.empty() ? 235u : 0u);
  }
  // The default is a block that is present but all zeros. Passing an empty NvmBytes leaves the
  // image out altogether, which is a different case.
  void run_w6(const NvmBytes& block = NvmBytes(508, 0), uint16_t subsystem = kPlainBoard) {
    run(sim::family46020::w6_chip(), NvmGen::W6, 2, block, subsystem);
  }
  // Reads the simulated NVM itself, so a check doesn't depend on the getter being right.
  uint32_t word(uint32_t at) const { return testsupport::nvm_be32(fns_[0]->nvm, at); }
  void expect_sound() const { EXPECT_TRUE(testsupport::validate_nvm46020(fns_[0]->nvm, gen_).empty()); }
  // The version must be set before the call, because it tells the library which form of the record
  // the caller uses.
  _OV_NIC_PART_CFG get(uint32_t version = 5) {
    _OV_NIC_PART_CFG c{};
    c.version = version;
    EXPECT_EQ(Get46020NicPartCfg(&rec_, &c), 0u);
    return c;
  }
  // A valid two-port NPAR1.0 layout: two functions a port, 50/50.
  _OV_NIC_PART_CFG layout() {
    // Starting from the getter's answer supplies usable MACs. Functions of equal parity share a
    // port, so 0 and 2 are on one port and 1 and 3 on the other, and the weights of each pair add
    // up to 100. The refusal cases rely on this layout being accepted before their edit.
    _OV_NIC_PART_CFG c = get();
    c.mode = OV_NIC_PART_MODE_NPAR10;
    // The getter reports automatic flow control as 3, so an explicit setting is put in its place.
    for (auto& p : c.ports) p.flow_control = 1;
    for (auto& p : c.ports2) p.flow_control = 2;
    for (uint32_t f = 0; f < 8; ++f) {
      // Bit 0 of the flags enables a function. Together with it, 5 marks iSCSI and 9 marks FCoE.
      c.funcs[f].flags = f < 4 ? 3 : 0;
      c.funcs[f].min_bw = f < 4 ? 50 : 0;
      c.funcs[f].max_bw = 80;
      c.funcs[f].pf_allocation = f < 2 ? 16 : 0;
    }
    return c;
  }

  NvmGen gen_ = NvmGen::W6;
  std::function<void(NvmBytes&)> edit_;
  NvmBytes before_;
  std::vector<sim::Adapter*> fns_;
  ADAPTER_INFO rec_{};
  uint32_t image_ = 0, length_ = 0;
};

// The fixture's port MACs: port 0 of path 0 and of path 1.
const Mac kB0 = {0x02, 0x4F, 0x56, 0x77, 0, 0};
const Mac kB1 = {0x02, 0x4F, 0x56, 0x77, 1, 0};

TEST_F(NicPart, AnEmptyBlockReadsAsTheTwoPortDefaultsAndIsNotWritten) {
  run_w6();
  const _OV_NIC_PART_CFG c = get();
  EXPECT_EQ(fns_[0]->nvm, before_) << "the getter never writes";
  for (uint32_t f = 0; f < 8; ++f) {
    SCOPED_TRACE(f);
    // The lowest bit of the function number picks the port MAC and the remaining bits count in
    // steps of four. Function 5 gives kB1 + 4 * 2, so its MAC ends in 01:08 and its storage
    // addresses, one higher, in 01:09.
    const Mac mac = plus(f & 1 ? kB1 : kB0, 4 * (f / 2));
    const OV_NIC_PART_FUNC& e = c.funcs[f];
    EXPECT_EQ(mac_of(e.mac_addr), mac);
    EXPECT_EQ(mac_of(e.iscsi_mac_addr), plus(mac, 1));
    EXPECT_EQ(mac_of(e.fcoe_mac_addr), plus(mac, 1));
    EXPECT_EQ(bytes8(e.fcoe_wwn_port_name), name(0x10, plus(mac, 1)));
    EXPECT_EQ(bytes8(e.fcoe_wwn_node_name), name(0x20, plus(mac, 1)));
    EXPECT_EQ(e.flags, 3);
    EXPECT_EQ(e.min_bw, 0);
    EXPECT_EQ(e.max_bw, 100);
    EXPECT_EQ(e.pf_allocation, 16u);
  }
  EXPECT_EQ(c.mode, 0u);
  EXPECT_EQ(c.ports[0].flow_control, 3) << "automatic on an SFP port reads as 3";
}

TEST_F(NicPart, NparOneFiveDefaultsShareOneAddressPerFunctionPair) {
  run_w6(NvmBytes(508, 0), sim::family46020::kW6Subsystem);
  const _OV_NIC_PART_CFG c = get(2);
  for (uint32_t f = 0; f < 8; ++f) {
    SCOPED_TRACE(f);
    // The step is one here, and the storage addresses equal the function's own MAC instead of
    // following it. Function 5 gets kB1 + 2 for every protocol checked.
    const Mac mac = plus(f & 1 ? kB1 : kB0, f >> 1);
    EXPECT_EQ(mac_of(c.funcs[f].mac_addr), mac);
    EXPECT_EQ(mac_of(c.funcs[f].iscsi_mac_addr), mac);
    EXPECT_EQ(bytes8(c.funcs[f].fcoe_wwn_node_name), name(0x20, mac));
  }
}

TEST_F(NicPart, FourPortDefaultsSkipTheFunctionsOfASlowPort) {
  run(sim::family46020::w7_chip(), NvmGen::W7, 8, NvmBytes(508, 0));
  for (unsigned fn = 0; fn < 8; ++fn) live("eth" + std::to_string(fn))->line_speed = 6;
  live("eth4")->line_speed = 3;  // port 0 (path 0, first port) at 1G
  // run() copied the record before the line speeds were set, so it is taken again.
  rec_ = *live("eth0");
  const _OV_NIC_PART_CFG c = get(4);
  const Mac b0 = {0x02, 0x4F, 0x56, 0x77, 0, 0}, b1 = {0x02, 0x4F, 0x56, 0x77, 1, 0};
  EXPECT_EQ(mac_of(c.funcs[0].mac_addr), b0);
  EXPECT_EQ(mac_of(c.funcs[1].mac_addr), b1);
  // Function 5 lies on a fast port and gets its address, port 1's MAC plus 8. Function 4 belongs
  // to the slow port and comes back disabled, with no allocation and a zero MAC, while function 0
  // on that same port keeps its address.
  EXPECT_EQ(mac_of(c.funcs[5].mac_addr), plus(b1, 8));
  EXPECT_EQ(c.funcs[5].flags & 0xF, 3);
  EXPECT_EQ(c.funcs[4].flags & 0xF, 0) << "skipped";
  EXPECT_EQ(c.funcs[4].pf_allocation, 0u);
  EXPECT_EQ(mac_of(c.funcs[4].mac_addr), Mac{});
}

// A block as the firmware keeps it: function f enabled with its own MAC.
NvmBytes stored_block(uint32_t configured = 0xFF, bool duplicate = false) {
  NvmBytes b(508, 0);
  testsupport::nvm_put_be32(b, 0, 0x100);
  for (uint32_t f = 0; f < 8; ++f) {
    // Function entries are 48 bytes long and start at byte 52, so function 1's entry starts at
    // 100.
    const uint32_t e = 52 + 48 * f;
    testsupport::nvm_put_be32(b, e, (configured >> f & 1) ? 0x00320003u : 0u);
    // The MAC is split: its upper 16 bits are here and its lower 32 bits in the next word.
    // Function 1 gets 00:02:11:22:33:01, the address BlockRead expects.
    testsupport::nvm_put_be32(b, e + 4, 0x0002);
    // With duplicate set, function 5 repeats function 4's MAC. One such clash makes the whole
    // block unusable, not just the two entries.
    testsupport::nvm_put_be32(b, e + 8, 0x11223300u + (duplicate && f == 5 ? 4 : f));
  }
  return b;
}

// A chip of 0 keeps the standard W6 chip; defaults says whether function 1's MAC is derived from
// the port or read from the block.
struct BlockCase {
  const char* name;
  NvmBytes block;
  uint16_t chip;
  bool defaults;
  std::array<uint32_t, 8> pf_allocation;
};

class BlockRead : public NicPart, public testing::WithParamInterface<BlockCase> {};

TEST_P(BlockRead, UnusableBlocksGiveDefaultsAndUnallocatedOnesSixteen) {
  const BlockCase& k = GetParam();
  ChipSetup chip = sim::family46020::w6_chip();
  if (k.chip) chip.chip = k.chip;
  run(chip, NvmGen::W6, 2, k.block);
  const _OV_NIC_PART_CFG c = get(4);
  const Mac stored = {0, 2, 0x11, 0x22, 0x33, 1};
  EXPECT_EQ(mac_of(c.funcs[1].mac_addr), k.defaults ? kB1 : stored);
  for (uint32_t f = 0; f < 8; ++f) EXPECT_EQ(c.funcs[f].pf_allocation, k.pf_allocation[f]) << f;
}

// The first three blocks are rejected as a whole and replaced by defaults. The last two are
// accepted but hold an allocation of zero, which reads as 16; on the mixed speed chip functions 2,
// 3, 6 and 7 stay at 0.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockRead,
    testing::Values(
        BlockCase{"Zeros", NvmBytes(508, 0), 0, true, {16, 16, 16, 16, 16, 16, 16, 16}},
        BlockCase{"NoFunctionConfigured", stored_block(0), 0, true, {16, 16, 16, 16, 16, 16, 16, 16}},
        BlockCase{"TwoFunctionsOneMac", stored_block(0xFF, true), 0, true,
                  {16, 16, 16, 16, 16, 16, 16, 16}},
        BlockCase{"Unallocated", stored_block(), 0, false, {16, 16, 16, 16, 16, 16, 16, 16}},
        BlockCase{"UnallocatedMixedSpeed", stored_block(), family46020::kSriovMixedSpeedChip, false,
                  {16, 16, 0, 0, 16, 16, 0, 0}}),
    [](const testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

TEST_F(NicPart, ASetLayoutIsStoredSoundAndReadsBack) {
  run_w6();
  _OV_NIC_PART_CFG c = layout();
  c.sriov_enabled = 1;
  c.funcs[2].mac_addr[5] = 0x99;
  c.funcs[3].flags = 0x5;  // iSCSI, enabled
  // A storage function may not have an allocation; the setter refuses that combination with 5.
  c.funcs[3].pf_allocation = 0;
  c.funcs[1].flags = 0;
  ASSERT_EQ(Set46020NicPartCfg(&rec_, &c), 201u);
  expect_sound();
  // The stored code is not the record's mode value: NPAR1.0 is kept as 3 in bits 8 to 10, and YFP
  // as 6. Both paths have their own copy, and the two must agree.
  EXPECT_EQ(word(kFeatAt[0]) >> 8 & 7, 3u);
  EXPECT_EQ(word(kFeatAt[1]) >> 8 & 7, 3u);
  for (unsigned h = 0; h < 2; ++h) {
    EXPECT_EQ(word(kHwAt[h] + 20) >> 30 & 1, 1u);
    EXPECT_EQ(word(kHwAt[h] + 28) >> 8 & 0xF, 1u);
  }
  // The same bit that stored_block() sets in the first word of a configured block.
  EXPECT_EQ(word(image_) & 0x100, 0x100u);
  const _OV_NIC_PART_CFG got = get();
  EXPECT_EQ(got.mode & 7, uint32_t(OV_NIC_PART_MODE_NPAR10));
  EXPECT_EQ(got.sriov_enabled, 1u);
  EXPECT_EQ(got.ports[0].flow_control, 1);
  EXPECT_EQ(got.ports[1].flow_control, 1);
  for (uint32_t f = 0; f < 8; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(got.funcs[f].min_bw, c.funcs[f].min_bw);
    EXPECT_EQ(got.funcs[f].max_bw, 80);
    EXPECT_EQ(got.funcs[f].pf_allocation, f < 2 ? 16u : 0u);
    EXPECT_EQ(mac_of(got.funcs[f].mac_addr), mac_of(c.funcs[f].mac_addr));
  }
  EXPECT_EQ(got.funcs[3].flags & 0xF, 0x5);
  EXPECT_EQ(got.funcs[1].flags & 0xF, 0x1) << "the first function of each port stays enabled";
  EXPECT_EQ(got.funcs[6].flags & 0xF, 0x0);
}

TEST_F(NicPart, RestatingTheDefaultsWithoutPartitioningChangesNothing) {
  run_w6();
  _OV_NIC_PART_CFG c = get();
  for (auto& p : c.ports) p.flow_control = 1;
  for (auto& p : c.ports2) p.flow_control = 1;
  for (auto& f : c.funcs) f.min_bw = 0;
  // The same record is passed twice. The first call stores the flow control, so the second finds
  // no difference and returns 0.
  ASSERT_EQ(Set46020NicPartCfg(&rec_, &c), 201u) << "flow control 1 differs from the stored 0";
  EXPECT_EQ(Set46020NicPartCfg(&rec_, &c), 0u);
  expect_sound();
}

TEST_F(NicPart, AVersionTwoRecordLeavesSecondPortsAndAllocationsAlone) {
  run(sim::family46020::w7_chip(), NvmGen::W7, 4, stored_block());
  NvmBytes block = NvmBytes(fns_[0]->nvm.begin() + image_, fns_[0]->nvm.begin() + image_ + 508);
  // 4 and the 40 below are values that layout() doesn't use, so they survive only if the setter
  // leaves these words alone. Had it taken the record's allocation, function 0 would hold 16.
  testsupport::nvm_put_be32(block, 4 + 12, 4);   // port entry 1
  testsupport::nvm_put_be32(block, 52 + 44, 40);  // function 0's allocation
  std::copy(block.begin(), block.end(), fns_[0]->nvm.begin() + image_);
  _OV_NIC_PART_CFG c = layout();
  // Changed only now, because layout() fills the record through a version 5 read.
  c.version = 2;
  c.mode = 0;
  for (auto& f : c.funcs) f.min_bw = 0, f.flags = 0;
  ASSERT_EQ(Set46020NicPartCfg(&rec_, &c), 201u);
  EXPECT_EQ(word(image_ + 4 + 12) & 0xFF, 4u);
  EXPECT_EQ(word(image_ + 52 + 44), 40u);
  // Port entry 0 does take the record's flow control of 1, which shows that the block was really
  // rewritten.
  EXPECT_EQ(word(image_ + 4) & 0xFF, 1u);
}

// The edit receives both the record and the adapter, since a refusal can depend on the board or
// chip as well as on the layout.
struct Refusal {
  const char* name;
  std::function<void(_OV_NIC_PART_CFG&, ADAPTER_INFO&)> edit;
  uint32_t rc;
};

class SetRefused : public NicPart, public testing::WithParamInterface<Refusal> {};

// The layout is valid until the edit, so the edit alone causes the refusal. Comparing the entire
// NVM shows that checking ends before the first write.
TEST_P(SetRefused, BeforeAnythingIsWritten) {
  run_w6();
  _OV_NIC_PART_CFG c = layout();
  ADAPTER_INFO r = rec_;
  GetParam().edit(c, r);
  EXPECT_EQ(Set46020NicPartCfg(&r, &c), GetParam().rc);
  EXPECT_EQ(fns_[0]->nvm, before_);
}

using C = _OV_NIC_PART_CFG;
using A = ADAPTER_INFO;
// 5 means a bad value, 54 an unknown version and 36 a mode or chip that is not supported. The
// numbers break one rule at a time: 32 + 40 = 72 exceeds a path's 64 though both are multiples of
// 8; 12 is below 64 but no multiple of 8; 30 + 30 + 30 on functions 0, 2 and 4 gives 90 instead of
// 100. Three storage functions include just one FCoE function, so their count is what fails.
INSTANTIATE_TEST_SUITE_P(
    Records, SetRefused,
    testing::Values(
        Refusal{"AllocationWithStorage", [](C& c, A&) { c.funcs[2].flags = 5, c.funcs[2].pf_allocation = 24; }, 5},
        Refusal{"AllocationOnAPathAbove64", [](C& c, A&) { c.funcs[0].pf_allocation = 32, c.funcs[2].pf_allocation = 40; }, 5},
        Refusal{"AllocationAbove64", [](C& c, A&) { c.funcs[1].pf_allocation = 72; }, 5},
        Refusal{"AllocationNotModulo8", [](C& c, A&) { c.funcs[1].pf_allocation = 12; }, 5},
        Refusal{"WeightsAddUpTo90", [](C& c, A&) { c.funcs[0].min_bw = 30, c.funcs[2].min_bw = 30, c.funcs[4].min_bw = 30, c.funcs[4].flags = 3; }, 5},
        Refusal{"WeightAbove100", [](C& c, A&) { c.funcs[0].min_bw = 101, c.funcs[2].min_bw = 0; }, 5},
        Refusal{"MaximumAbove100", [](C& c, A&) { c.funcs[5].max_bw = 101; }, 5},
        Refusal{"IscsiAndFcoe", [](C& c, A&) { c.funcs[2].flags = 0xD, c.funcs[2].pf_allocation = 0; }, 5},
        Refusal{"TwoFcoeOnAPort", [](C& c, A&) { c.funcs[2].flags = 9, c.funcs[4].flags = 9; }, 5},
        Refusal{"ThreeStorageOnAPort", [](C& c, A&) { c.funcs[2].flags = 5, c.funcs[4].flags = 5, c.funcs[6].flags = 9; }, 5},
        Refusal{"FlowControlFive", [](C& c, A&) { c.ports[1].flow_control = 5; }, 5},
        Refusal{"AutomaticFlowControlOnSfp", [](C& c, A&) { c.ports[0].flow_control = 0; }, 5},
        Refusal{"StorageOnFunctionZeroInNpar15", [](C& c, A& r) { c.mode = 2, c.funcs[0].flags = 5, c.funcs[0].pf_allocation = 0, r.subsystem_id = 0x1F12; }, 5},
        Refusal{"Version6", [](C& c, A&) { c.version = 6; }, 54},
        Refusal{"Npar10OnNpar15Board", [](C& c, A& r) { c.mode = 1, r.subsystem_id = 0x1F12; }, 36},
        Refusal{"Npar15OnPlainBoard", [](C& c, A&) { c.mode = 2; }, 36},
        Refusal{"YfpOnAnotherBoard", [](C& c, A&) { c.mode = 4; }, 36},
        Refusal{"FirstGeneration", [](C&, A& r) { r.chip_rev_id = uint32_t(family46020::kChip46022) << 16; }, 36}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST_F(NicPart, YfpModeOnTheOemBoardsOnly) {
  run_w6();
  _OV_NIC_PART_CFG c = layout();
  c.mode = OV_NIC_PART_MODE_YFP;
  ADAPTER_INFO r = rec_;
  r.subsystem_vendor_id = family46020::kYfpSubsystemVendor;
  r.subsystem_id = family46020::kYfpSubsystems[2];
  ASSERT_EQ(Set46020NicPartCfg(&r, &c), 201u);
  EXPECT_EQ(word(kFeatAt[0]) >> 8 & 7, 6u);
  // get() uses rec_, which still has the plain board's ids, so the mode must come from the NVM.
  EXPECT_EQ(get().mode & 7, uint32_t(OV_NIC_PART_MODE_YFP));
}

TEST_F(NicPart, BandwidthOfAPartitionedAdapterIsAppliedAtOnce) {
  run_w6();
  auto driver = sim::family46020::take_link_requests(fns_);
  _OV_NIC_PART_CFG c = layout();
  ADAPTER_INFO r = rec_;
  // Marks the adapter as currently partitioned; the speed requests below are expected in this
  // state.
  r.mf_mode = 1;
  ASSERT_EQ(Set46020NicPartCfg(&r, &c), 201u) << "the flow control changed";
  // Functions 0 and 1 have interfaces: 80 % of 10000 Mbit/s.
  EXPECT_EQ(driver->speed_requests,
            (std::vector<std::pair<std::string, uint32_t>>{{"eth0", 8000}, {"eth1", 8000}}));
  driver->speed_requests.clear();
  // Only eth1's maximum changes, so one request for 40 % of 10000 is expected and none for eth0.
  c.funcs[1].max_bw = 40;
  EXPECT_EQ(Set46020NicPartCfg(&r, &c), 0u) << "bandwidth alone needs no restart";
  EXPECT_EQ(driver->speed_requests, (std::vector<std::pair<std::string, uint32_t>>{{"eth1", 4000}}));
  driver->refuse_sset = EPERM;
  c.funcs[0].max_bw = 10;
  EXPECT_EQ(Set46020NicPartCfg(&r, &c), 0u) << "a refused live update is only logged";
}

TEST_F(NicPart, AMissingOrMisfitBlockIsRefused) {
  run_w6(NvmBytes{});
  _OV_NIC_PART_CFG c{};
  c.version = 5;
  EXPECT_EQ(Get46020NicPartCfg(&rec_, &c), 235u);
  EXPECT_EQ(Set46020NicPartCfg(&rec_, &c), 235u);
  EXPECT_EQ(ConfigNicPartMAC(&rec_), 36u) << "the board may not repair";
}

// The image exists, so the answer is 36 for a layout that doesn't fit, not the 235 given when
// there is no image.
TEST_F(NicPart, AWrongLengthBlockIsNotSupported) {
  run_w6(NvmBytes(500, 0));
  _OV_NIC_PART_CFG c{};
  c.version = 5;
  EXPECT_EQ(Get46020NicPartCfg(&rec_, &c), 36u);
  EXPECT_EQ(Set46020NicPartCfg(&rec_, &c), 36u);
  EXPECT_EQ(fns_[0]->nvm, before_);
}

TEST_F(NicPart, MacRepairDerivesFromPathOneOnBoardsThatAllowIt) {
  run_w6(stored_block());
  ADAPTER_INFO r = rec_;
  r.subsystem_vendor_id = family46020::kOtherOemSub;
  r.subsystem_id = 0x2101;
  ASSERT_EQ(ConfigNicPartMAC(&r), 201u);
  expect_sound();
  const _OV_NIC_PART_CFG c = get(2);
  for (uint32_t f = 0; f < 8; ++f) {
    SCOPED_TRACE(f);
    // All eight addresses come from path 1's MAC in steps of two, with the storage address in
    // between: function 3 gets kB1 + 6 and kB1 + 7. The defaults, by contrast, alternate between
    // kB0 and kB1.
    EXPECT_EQ(mac_of(c.funcs[f].mac_addr), plus(kB1, 2 * f)) << "the backup MAC is unset";
    EXPECT_EQ(mac_of(c.funcs[f].iscsi_mac_addr), plus(kB1, 2 * f + 1));
    EXPECT_EQ(mac_of(c.funcs[f].fcoe_mac_addr), plus(kB1, 2 * f + 1));
  }
  EXPECT_EQ(ConfigNicPartMAC(&r), 0u) << "already right";
  r.mf_mode = 4;
  const NvmBytes now = fns_[0]->nvm;
  EXPECT_EQ(ConfigNicPartMAC(&r), 0u);
  EXPECT_EQ(fns_[0]->nvm, now) << "nothing to do in YFP mode";
}

TEST_F(NicPart, MacRepairOnNpar15RewritesWithoutAReboot) {
  run_w6(stored_block(), sim::family46020::kW6Subsystem);
  // Here 0 goes together with a changed NVM, so a caller can't take it to mean that nothing was
  // written.
  ASSERT_EQ(ConfigNicPartMAC(&rec_), 0u);
  EXPECT_NE(fns_[0]->nvm, before_);
  expect_sound();
  EXPECT_EQ(mac_of(get(2).funcs[3].mac_addr), plus(kB1, 1));
}

TEST_F(NicPart, EveryFailedWriteOfTheSetterIsReported) {
  run_w6();
  const _OV_NIC_PART_CFG c = layout();
  // The order matters: it is the order in which the setter writes. The partition block is 512
  // bytes long, its 508 data bytes and a four-byte checksum.
  std::vector<std::pair<uint32_t, uint32_t>> blocks = {
      {image_, 512}, {kFeatAt[0], 240}, {kHwAt[0], 848}, {kFeatAt[1], 240}, {kHwAt[1], 848}};
  ADAPTER_INFO r = rec_;
  // One run without a fault yields the finished NVM, against which the blocks written before a
  // failure are compared.
  fns_[0]->nvm = before_;
  { _OV_NIC_PART_CFG k = c; ASSERT_EQ(Set46020NicPartCfg(&r, &k), 201u); }
  const NvmBytes after = fns_[0]->nvm;
  const unsigned writes = testsupport::fault_plan(
      *fns_[0], before_, [&] { _OV_NIC_PART_CFG k = c; return Set46020NicPartCfg(&r, &k); },
      [&](const NvmBytes& nvm, unsigned failed) {
        // Blocks are written in order, each whole: those before the failed
        // one are new, the rest old, every checksum sound.
        EXPECT_TRUE(testsupport::validate_nvm46020(nvm, NvmGen::W6).empty());
        for (unsigned i = 0; i < blocks.size(); ++i) {
          const auto [at, n] = blocks[i];
          // Failures are counted from 1 and blocks from 0. When write 3 fails, blocks 0 and 1 must
          // be new and blocks 2 to 4 old.
          const NvmBytes& want = i + 1 < failed ? after : before_;
          EXPECT_TRUE(std::equal(want.begin() + at, want.begin() + at + n, nvm.begin() + at)) << i;
        }
      });
  EXPECT_EQ(writes, 5u);
  r.subsystem_vendor_id = family46020::kOtherOemSub;
  r.subsystem_id = 0x2101;
  // The repair needs a single write, so when it fails the NVM must be exactly as before.
  EXPECT_EQ(testsupport::fault_plan(
                *fns_[0], after, [&] { return ConfigNicPartMAC(&r); },
                [&](const NvmBytes& nvm, unsigned) { EXPECT_EQ(nvm, after); }),
            1u);
}

}  // namespace
