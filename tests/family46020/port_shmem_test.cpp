/*
 * Checks how port identity, multi-function mode, temperature and PCIe link are worked out from
 * chip registers and shared memory, on simulated W5, W6 and W7 chips. A test fills a ChipSetup,
 * passes it to run(), fetches the record with live() and calls the function under test. After the
 * start, changes go through set() or a new install(), because the adapters already exist. Where
 * the source of a value matters too, watch() collects the offsets read; it is called after run(),
 * so start-up reads stay out.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "family46020/chip_map.h"
#include "family46020/family46020.h"
#include "host/family46020_products.h"
#include "tests/support/family46020_sim.h"

namespace {

using namespace family46020;
using sim::family46020::ChipSetup;
using testsupport::NvmGen;

class PortShmem : public testsupport::Family46020Sim {
 protected:
  PortShmem() { tag_ = 0xA1; }

  // One adapter of the chip with n functions, started.
  void run(const ChipSetup& chip, unsigned n, NvmGen gen = NvmGen::W6) {
    fns_ = add(chip, n, testsupport::fixture_nvm46020(gen));
    start();
  }
  // Register offsets read through function fn's window from now on.
  std::set<uint64_t>& watch(unsigned fn) {
    // The hook stays installed and keeps adding to one shared set, so the returned reference also
    // shows later reads. Nothing is cleared here; a test that watches repeatedly must empty the
    // set itself.
    fns_[fn]->registers->on_read = [this](sim::MemRegion&, uint64_t off, unsigned) {
      reads_.insert(off);
    };
    return reads_;
  }
  void set(unsigned fn, uint32_t address, uint32_t value) {
    fns_[fn]->registers->set_reg32(address, value);
  }

  std::vector<sim::Adapter*> fns_;
  std::set<uint64_t> reads_;
};

TEST_F(PortShmem, DiscoveryReadsTheChipNumber) {
  run(sim::family46020::w6_chip(), 2);
  EXPECT_EQ(live("eth0")->chip_rev_id >> 16, kChip46026);
  EXPECT_EQ(IsW6(live("eth1")), 1);
}

// Row i of want belongs to function i, so want needs at least as many rows as functions. In the W5
// rows the port equals pf_id; in the W6 and W7 rows it is 2 * pf_id + path_id, so pf_id 1 on path
// 1 gives port 3.
struct IdCase {
  const char* name;
  ChipSetup chip;
  unsigned functions;
  std::vector<std::array<uint32_t, 3>> want;  // per function: pf_id, path_id, port
  uint32_t max_ports;
};

ChipSetup with(ChipSetup c, bool swap, bool four) {
  c.swap = swap;
  c.four_port = four;
  return c;
}

class PortIdentification : public PortShmem, public testing::WithParamInterface<IdCase> {};

TEST_P(PortIdentification, PortPathAndHardwareWordsOfEveryFunction) {
  const IdCase& c = GetParam();
  ChipSetup chip = c.chip;
  // Distinct hardware words per port within the path.
  for (unsigned h = 0; h < 2; ++h)
    for (unsigned p = 0; p < 2; ++p) {
      chip.ports[h][p].serdes_cfg = 0x01000000u * (h + 1) + p;
      chip.ports[h][p].ext_phy = 0x0100u * (p + 1);
      chip.ports[h][p].ext_phy2 = 0x11000000u + 0x10 * h + p;
    }
  run(chip, c.functions);
  for (unsigned fn = 0; fn < c.functions; ++fn) {
    SCOPED_TRACE(fn);
    ADAPTER_INFO* r = live("eth" + std::to_string(fn));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(Identify46020Port(r), 0u);
    EXPECT_EQ(r->pf_id, c.want[fn][0]);
    EXPECT_EQ(r->path_id, c.want[fn][1]);
    EXPECT_EQ(r->function_id, c.want[fn][2]);
    EXPECT_EQ(r->uMaxPhyPorts, c.max_ports);
    // The words of port pf_id & 1 of the function's own path (the window
    // holds the path the function sits on, before any swap).
    const unsigned h = IsW5x(r) ? 0 : fn & 1, p = r->pf_id & 1;
    // The swap changes pf_id or path_id but not h. For W6Swapped, function 0 has path_id 1, yet h
    // and p are 0 and the word is 0x01000000. For W5Swapped, function 0 has pf_id 1, which gives
    // 0x01000001.
    EXPECT_EQ(r->port_hw_cfg, 0x01000000u * (h + 1) + p);
    EXPECT_EQ(r->ext_phy_type[0], 0x0100u * (p + 1));
    EXPECT_EQ(r->ext_phy_type[1], 0x11000000u + 0x10 * h + p);
    EXPECT_TRUE(r->supported_flag & (1u << 12)) << "PHY types 1 and 2 are external PHYs";
  }
}

// The swap strap exchanges pf_id on W5 and path_id on W6, while the W7 row with the strap set
// expects the same as the plain two-port row. The four-port row relies on the default mode of
// w7_chip().
INSTANTIATE_TEST_SUITE_P(
    Generations, PortIdentification,
    testing::Values(
        IdCase{"W5", sim::family46020::w5_chip(), 2, {{{0, 0, 0}}, {{1, 0, 1}}}, 2},
        IdCase{"W5Swapped", with(sim::family46020::w5_chip(), true, false), 2,
               {{{1, 0, 1}}, {{0, 0, 0}}}, 2},
        IdCase{"W6", sim::family46020::w6_chip(), 2, {{{0, 0, 0}}, {{0, 1, 1}}}, 2},
        IdCase{"W6Swapped", with(sim::family46020::w6_chip(), true, false), 2,
               {{{0, 1, 1}}, {{0, 0, 0}}}, 2},
        IdCase{"W7FourPorts", sim::family46020::w7_chip(), 4,
               {{{0, 0, 0}}, {{0, 1, 1}}, {{1, 0, 2}}, {{1, 1, 3}}}, 4},
        IdCase{"W7TwoPorts", with(sim::family46020::w7_chip(), false, false), 2,
               {{{0, 0, 0}}, {{0, 1, 1}}}, 2},
        IdCase{"W7IgnoresTheSwapStrap", with(sim::family46020::w7_chip(), true, false), 2,
               {{{0, 0, 0}}, {{0, 1, 1}}}, 2}),
    [](const testing::TestParamInfo<IdCase>& i) { return std::string(i.param.name); });

TEST_F(PortShmem, SwappedW5FunctionZeroReadsPortOneWords) {
  ChipSetup c = with(sim::family46020::w5_chip(), true, false);
  c.ports[0][1].serdes_cfg = 0x0A0B0C0D;
  run(c, 2, NvmGen::W5);
  auto& reads = watch(0);
  ADAPTER_INFO* r = live("eth0");
  ASSERT_EQ(Identify46020Port(r), 0u);
  EXPECT_EQ(r->port_hw_cfg, 0x0A0B0C0Du);
  EXPECT_TRUE(reads.count(sim::family46020::kShmemAt + 800));
  EXPECT_TRUE(reads.count(kRegSpio));
}

TEST_F(PortShmem, W7NeverReadsTheSwapStrapAndAValidOverrideSkipsTheStrap) {
  ChipSetup c = sim::family46020::w7_chip();
  c.four_port = false;
  // This flag makes the override valid; it does not ask for four ports. With four_port false the
  // expected count is 2, and the mode comes from the override register.
  c.four_port_override = true;
  run(c, 2);
  auto& reads = watch(1);
  ADAPTER_INFO* r = live("eth1");
  ASSERT_EQ(Identify46020Port(r), 0u);
  EXPECT_EQ(r->uMaxPhyPorts, 2u);
  EXPECT_FALSE(reads.count(kRegSpio));
  EXPECT_FALSE(reads.count(kRegPort4Mode));
  EXPECT_TRUE(reads.count(kRegPort4ModeOverride));
}

TEST_F(PortShmem, ExternalPhyTypeOutsideOneToSixteenClearsTheFlag) {
  run(sim::family46020::w6_chip(), 2);
  ADAPTER_INFO* r = live("eth0");
  for (uint32_t type : {0u, 17u, 0xFFu, 1u, 16u}) {
    set(0, sim::family46020::kShmemAt + kShmemExtPhyCfg, type << 8);
    // The flag starts as the opposite of the expected result, so the call must really change it:
    // type 17 starts set and must end clear, type 16 starts clear and must end set.
    r->supported_flag = type <= 16 && type >= 1 ? 0 : 1u << 12;
    ASSERT_EQ(Identify46020Port(r), 0u);
    EXPECT_EQ((r->supported_flag >> 12) & 1, type >= 1 && type <= 16 ? 1u : 0u) << type;
  }
}

TEST_F(PortShmem, FailedReadsGive98AndAnUnpublishedOrOutOfWindowShmemIsNotFollowed) {
  run(sim::family46020::w6_chip(), 2);
  ADAPTER_INFO* r = live("eth1");
  ADAPTER_INFO before;
  memcpy(&before, r, sizeof before);
  host_.fail_physical_memory(ENOENT);
  EXPECT_EQ(Identify46020Port(r), 98u);
  EXPECT_EQ(memcmp(&before, r, sizeof before), 0) << "the record as it was";
  // Reads must work again before the loop, or the 98 expected there would come from this failure
  // and not from the bad base.
  host_.fail_physical_memory(0);

  // 0 stands for a base that was not published, 0x00900000 lies beyond the window, and 0xFFFFFF00
  // would wrap past 32 bits once 0x100 or more is added.
  for (uint32_t base : {0u, 0x00900000u, 0xFFFFFF00u}) {
    SCOPED_TRACE(base);
    set(1, kRegShmemBase, base);
    auto& reads = watch(1);
    reads.clear();
    EXPECT_EQ(Identify46020Port(r), 98u);
    uint32_t mb[4] = {};
    EXPECT_EQ(get_port_mb_info(r, mb, 0), 98u);
    std::vector<uint32_t> info(kShmemDevInfoWords);
    EXPECT_EQ(get_shmem_dev_info(r, info.data()), 98u);
    for (uint64_t off : reads) EXPECT_LT(off, 0x500000u) << "nothing read at the bad base";
  }
}

TEST_F(PortShmem, DriverInformationPcieLinkAndValidityBits) {
  // In status the speed code starts at bit 16 and the lane count at bit 20. Lane counts 1, 2, 4, 8
  // and 16 become 3, 4, 5, 6 and 8; 12 has no code, so the width field must keep its preset 0xEE.
  struct Case {
    uint32_t status, speed, width;
  };
  const Case cases[] = {
      {(1u << 16) | (1u << 20), 25, 3},   {(2u << 16) | (2u << 20), 50, 4},
      {(3u << 16) | (4u << 20), 75, 5},   {(2u << 16) | (8u << 20), 50, 6},
      {(2u << 16) | (16u << 20), 50, 8},  {(2u << 16) | (12u << 20), 50, 0xEE},
  };
  run(sim::family46020::w6_chip(), 2);
  ADAPTER_INFO* r = live("eth0");
  for (const Case& c : cases) {
    set(0, kRegPcieStatus, c.status);
    set(0, sim::family46020::kShmemAt, 0xFFFFFF40);  // bits 6-8: 0b101
    r->pcie_link_width = 0xEE;
    // The preset has bits 4, 5, 7, 8 and 9 set. The validity word holds 1, 0, 1 in bits 6 to 8, so
    // bit 6 must appear, bit 7 must go and bit 8 must stay, which makes 0x140.
    r->supported_flag = 0x230 | 0x180;
    ASSERT_EQ(ReadV60VbdDrvInfo(nullptr, r, 0), 0u);
    EXPECT_EQ(r->pcie_link_speed, c.speed);
    EXPECT_EQ(r->pcie_link_width, c.width);
    EXPECT_EQ(r->supported_flag & 0x3F0, 0x140u) << "4, 5, 9 cleared; 6-8 from the validity word";
  }
}

// The 24-byte record of function n.
void put_mf(ChipSetup& c, unsigned n, uint32_t config, uint32_t mac_upper, uint32_t tag) {
  c.functions[n].mf = {config, mac_upper, 0x11223344, tag, 0, 0};
}

TEST_F(PortShmem, MultiFunctionSelectorTable) {
  struct Case {
    uint32_t feature, mac_upper, tag, shmem2_size;
    uint32_t mode, oem;
  };
  // The feature word chooses the rule. With 0x000 the tag decides; 0x100 gives single function
  // even with a good MAC and tag. 0x300 needs an upper MAC other than 0xFFFF, and 0x400 also needs
  // a large enough second region, as 119 bytes give mode 0. The rows 0x500 to 0x700 expect their
  // mode even with MAC and tag both unset.
  const Case cases[] = {
      {0x000, 0x0010, 0x0005, 556, 1, 7},  {0x000, 0x0010, 0xFFFF, 556, 0, 0},
      {0x200, 0x0010, 0x0005, 556, 1, 7},  {0x100, 0x0010, 0x0005, 556, 0, 0},
      {0x300, 0x0010, 0x0005, 556, 2, 0},  {0x300, 0xFFFF, 0x0005, 556, 0, 0},
      {0x400, 0x0010, 0x0005, 556, 3, 0},  {0x400, 0x0010, 0x0005, 119, 0, 0},
      {0x400, 0xFFFF, 0x0005, 556, 0, 0},  {0x500, 0xFFFF, 0xFFFF, 556, 1, 6},
      {0x600, 0xFFFF, 0xFFFF, 556, 4, 0},  {0x700, 0xFFFF, 0xFFFF, 556, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.feature << " " << c.mac_upper << " "
                                    << c.tag << " " << std::dec << c.shmem2_size);
    ChipSetup chip = sim::family46020::w6_chip();
    chip.feature_word = c.feature;
    chip.shmem2_size = c.shmem2_size;
    put_mf(chip, 0, 0, c.mac_upper, c.tag);
    chip.functions[0].ext[1] = 0xABCD;
    // On the first row fns_ is still empty, so this loop does nothing and run() builds the
    // adapters. Later rows rewrite the contents of those same adapters without starting the API
    // again.
    for (auto* a : fns_) sim::family46020::install(*a, chip, a->pci.function);
    if (fns_.empty()) run(chip, 2);
    ADAPTER_INFO* r = live("eth0");
    uint32_t mf[6], ext[10];
    memset(mf, 0xEE, sizeof mf);
    memset(ext, 0xEE, sizeof ext);
    get_mf_mode(r, mf, ext);
    EXPECT_EQ(r->mf_mode, c.mode);
    EXPECT_EQ(r->oem_mode, c.oem);
    EXPECT_EQ(mf[1], c.mac_upper);
    EXPECT_EQ(ext[1], c.mode ? 0xABCDu : 0xEEEEEEEEu) << "ext record read in multi-function modes";
  }
}

TEST_F(PortShmem, ShmemTwoSizesDecideTheMfAreaAddress) {
  // mf_cfg_addr moves the area; a region under 20 bytes never yields it.
  for (uint32_t size : {556u, 20u, 19u}) {
    SCOPED_TRACE(size);
    ChipSetup chip = sim::family46020::w6_chip();
    chip.feature_word = 0x300;
    chip.shmem2_size = size;
    chip.mf_cfg_addr = 0x640000;
    put_mf(chip, 0, 0, 0x0010, 5);
    for (auto* a : fns_) sim::family46020::install(*a, chip, a->pci.function);
    if (fns_.empty()) run(chip, 2);
    // The default area says single function (an unset MAC).
    fns_[0]->registers->set_reg32(sim::family46020::mf_base_of(kChip46026) + kMfFuncConfig + 4,
                                  0xFFFF);
    ADAPTER_INFO* r = live("eth0");
    uint32_t mf[6] = {}, ext[10] = {};
    get_mf_mode(r, mf, ext);
    // The moved area has upper MAC 0x0010 and the default area 0xFFFF, so the mode tells which one
    // was read. Sizes 556 and 20 reach the moved area and give 2; size 19 falls back to the
    // default and gives 0.
    EXPECT_EQ(r->mf_mode, size >= 20 ? 2u : 0u);
  }
}

TEST_F(PortShmem, FunctionsPerPortCountVisibleFunctionsWithAValidTag) {
  ChipSetup chip = sim::family46020::w6_chip();
  chip.feature_word = 0x000;
  put_mf(chip, 0, 0, 0x10, 5);
  put_mf(chip, 2, 0, 0x10, 6);
  put_mf(chip, 4, 0, 0x10, 7);
  put_mf(chip, 6, 1, 0x10, 8);  // hidden
  put_mf(chip, 1, 0, 0x10, 0x1000);  // port 1: not a VLAN id
  put_mf(chip, 3, 0, 0x10, 9);
  run(chip, 2);
  ADAPTER_INFO* r = live("eth0");
  ASSERT_EQ(Identify46020Port(r), 0u);
  uint32_t mf[6] = {}, ext[10] = {};
  get_mf_mode(r, mf, ext);
  EXPECT_EQ(r->mf_mode, 1u);
  EXPECT_EQ(r->vnics_per_port, 3u);
  // Port 1 (path 1) starts one record later: functions 1, 3, 5, 7.
  ADAPTER_INFO* r1 = live("eth1");
  ASSERT_EQ(Identify46020Port(r1), 0u);
  get_vnics_per_port(r1, sim::family46020::mf_base_of(kChip46026) + kMfFuncConfig);
  EXPECT_EQ(r1->vnics_per_port, 1u) << "single function stops at once";
  // Setting the mode by hand lets the scan run. The result is the place of the highest valid
  // record, not the number of valid ones: record 1 has tag 0x1000, just above the 12-bit VLAN
  // range, but record 3 is valid and is the port's second, so the count is 2.
  r1->mf_mode = 1;
  get_vnics_per_port(r1, sim::family46020::mf_base_of(kChip46026) + kMfFuncConfig);
  EXPECT_EQ(r1->vnics_per_port, 2u) << "function 3 is the highest valid one";
}

TEST_F(PortShmem, TemperatureAndConfigMethodThroughShmemTwo) {
  ChipSetup chip = sim::family46020::w6_chip();
  chip.temperature = 61;
  chip.config_method = 3;
  chip.shmem2_size = 100;  // only warned about
  run(chip, 2);
  ADAPTER_INFO* r = live("eth1");
  auto& reads = watch(0);
  ASSERT_EQ(get_curr_temperature(r), 0u);
  EXPECT_EQ(r->temperature, 61u);
  EXPECT_TRUE(reads.count(sim::family46020::kShmem2At + kShmem2Temperature))
      << "read through function 0";
  uint32_t method = 0;
  ASSERT_EQ(get_curr_config_method(r, &method), 0u);
  EXPECT_EQ(method, 3u);
  uint32_t base2 = 0;
  ASSERT_EQ(Identify46020Port(r), 0u);
  ASSERT_EQ(GetShmemBase2(r, &base2), 0u);
  EXPECT_EQ(base2, sim::family46020::kShmem2At + 0x1000u) << "path 1";

  set(1, kRegShmem2Base1, 0);
  EXPECT_EQ(get_curr_config_method(r, &method), 98u);
  ADAPTER_INFO copy;
  memcpy(&copy, r, sizeof copy);
  copy.function = 1;
  copy.bus = 0x44;  // no function 0 at that bus
  EXPECT_EQ(get_curr_temperature(&copy), 51u);
  copy.adapter.nic_type = OVMAPI_NIC_483XX;
  // The bus without a function 0 and the zeroed base register are both still in place, yet the
  // answer is now 36, so the adapter type is checked before either of them.
  EXPECT_EQ(get_curr_temperature(&copy), 36u);
  EXPECT_EQ(get_curr_config_method(&copy, &method), 36u);
  ADAPTER_INFO kept = *r;  // the registry's record goes with the API
  while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
  EXPECT_EQ(get_curr_temperature(&kept), 39u);
}

TEST_F(PortShmem, PortWithinThePathAndFourPortFlag) {
  run(sim::family46020::w6_chip(), 2);
  for (const char* n : {"eth0", "eth1"}) {
    uint32_t port = 9, four = 9;
    ASSERT_EQ(DEV46020_get_port_num(live(n), &port), 0u);
    // The port is counted within the path: eth1 is alone on path 1 and so is port 0 there,
    // although its port number on the chip is 1.
    EXPECT_EQ(port, 0u);
    ASSERT_EQ(DEV46020_is_4port(live(n), &four), 0u);
    EXPECT_EQ(four, 0u);
    EXPECT_EQ(DEV46020_PATH_NUM(live(n)), live(n)->function & 1);
  }
  host_.fail_physical_memory(ENOENT);
  uint32_t port = 0;
  EXPECT_EQ(DEV46020_get_port_num(live("eth0"), &port), 0xFFFFFFFFu);
}

}  // namespace

namespace {

TEST_F(PortShmem, FourthGenerationTwinReadsTheLinkFromConfigurationSpace) {
  // The word is laid out as in the ReadV60VbdDrvInfo cases, but speed code 3 gives 80 here instead
  // of 75, code 4 gives 0, and 32 lanes give 9.
  struct Case {
    bool rook;
    uint32_t word, speed, width;
  };
  const Case cases[] = {
      {false, (3u << 16) | (32u << 20), 80, 9}, {false, (2u << 16) | (8u << 20), 50, 6},
      {true, (1u << 16) | (16u << 20), 25, 8},  {false, (3u << 16) | (12u << 20), 80, 0xEE},
      {false, (4u << 16) | (1u << 20), 0, 3},
  };
  run(sim::family46020::w6_chip(), 1);
  ADAPTER_INFO* r = live("eth0");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word << (c.rook ? " rook" : ""));
    const unsigned at = c.rook ? 188 : 128, other = c.rook ? 128 : 188;
    for (int k = 0; k < 4; ++k) {
      // The lowest byte goes first: the first row's word 0x02030000 is stored as 00 00 03 02.
      fns_[0]->config[at + k] = uint8_t(c.word >> (8 * k));
      fns_[0]->config[other + k] = 0xFF;
    }
    r->flags = c.rook ? OVMAPI_FLAG_ROOK : 0;
    r->pcie_link_width = 0xEE;
    ASSERT_EQ(ReadV80VbdDrvInfo(nullptr, r, 0), 0u);
    EXPECT_EQ(r->pcie_link_speed, c.speed);
    EXPECT_EQ(r->pcie_link_width, c.width);
  }
}

}  // namespace
