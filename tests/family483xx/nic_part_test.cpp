// Reading the NIC-partitioning configuration from nvm_cfg1 (Rook, Finch)
// and from the FinchP option snapshot.
#include <cstring>

#include "family483xx/family483xx.h"
#include "family483xx/nic_part.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/options.h"
#include "ov_nic_part_cfg_483xx.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using nvm_cfg1::Field;
using nvm_cfg1::func_offset;
using nvm_cfg1::port_offset;
using sim::w8::Chip;

// Checks the two readers that turn stored NIC partitioning into one record: Get483XXNicPartCfg
// from bit fields of nvm_cfg1, and GetFinchPNicPartCfg from numbered options. The first fixture
// edits fields of the simulated NVM in place, so a read sees what the test set last, and it
// prefills records with a marker byte to show which members the reader wrote. The second fixture
// loads option bytes into the simulated MCP. The closing tests cover the option snapshot itself,
// read by two routes and compared into rows.
constexpr uint8_t kFill = 0xCC;
// A Field is the offset of a word, its lowest bit and its width: kMaxBw takes bits 18 to 25 of the
// word at 0x18, just below kHidden at bit 26.
constexpr Field kMode{0x00, 4, 8}, kSriov{0x00, 29, 1}, kCaps{0x88, 0, 32};
constexpr Field kFlow{0x18, 4, 3}, kProtocols{0x08, 20, 4};
constexpr Field kMinBw{0x14, 23, 8}, kVfs{0x18, 0, 7}, kMaxBw{0x18, 18, 8}, kHidden{0x18, 26, 1};
constexpr Field kPersonality{0x14, 19, 4}, kRdma{0x30, 0, 2};

class W8NicPartReadTest : public w8test::W8Test {
 protected:
  // Port mode 1 means two ports. Mode 3 is stored because the reader refuses some modes: 5 gives
  // status 36.
  void build(Chip chip = Chip::finch, uint32_t port_mode = 1) {
    sim::w8::Setup s;
    s.chip = chip;
    s.port_mode = port_mode;
    add(s);
    glob(kMode, 3);
  }
  uint8_t* cfg() { return nvm().data() + sim::w8::kNvmCfgAt; }
  void glob(Field f, uint32_t v) { nvm_cfg1::set(cfg(), 0, f, v); }
  void port(uint32_t p, Field f, uint32_t v) { nvm_cfg1::set(cfg(), port_offset(p), f, v); }
  // The slot is the position of a stored function section. On Rook it differs from the function
  // number: function 1 is in slot 8.
  void func(uint32_t slot, Field f, uint32_t v) { nvm_cfg1::set(cfg(), func_offset(slot), f, v); }
  // The version goes in after the fill; otherwise it would be 0xCCCCCCCC and the reader would see
  // no usable version.
  _OV_NIC_PART_CFG_483XX filled(uint32_t version) {
    _OV_NIC_PART_CFG_483XX r;
    memset(&r, kFill, sizeof r);
    r.version = version;
    return r;
  }
  static bool untouched(const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (static_cast<const uint8_t*>(p)[i] != kFill) return false;
    return true;
  }
  // Clears the flag words after the fill because the reader keeps bits it does not own: with 5
  // going in, mode 1 leaves 4. Without this, marker bits could show up in the flags compared.
  _OV_NIC_PART_CFG_483XX read(uint32_t version = 8, uint32_t expect = 0) {
    _OV_NIC_PART_CFG_483XX r = filled(version);
    r.flags = 0;
    for (auto& f : r.funcs) f.flags = 0;
    EXPECT_EQ(Get483XXNicPartCfg(&rec_, &r), expect);
    return r;
  }
};

// Versions 1 to 8 are accepted and the others tried give 54. From 5 on the per-function
// allocation, address and SR-IOV members are written, and from 8 on the device capabilities too.
TEST_F(W8NicPartReadTest, TheRecordVersionDecidesWhatIsFilled) {
  build();
  glob(kSriov, 1);
  func(3, kVfs, 9);
  func(3, kMinBw, 25);
  func(3, kMaxBw, 80);
  struct Case {
    uint32_t version, status;
    bool functions, caps;
  } cases[] = {{0, 54, false, false}, {1, 0, false, false}, {4, 0, false, false},
               {5, 0, true, false},   {7, 0, true, false},  {8, 0, true, true}, {9, 54, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    _OV_NIC_PART_CFG_483XX r = filled(c.version);
    ASSERT_EQ(Get483XXNicPartCfg(&rec_, &r), c.status);
    if (c.status != 0) {
      // The first four bytes hold the version the test set itself, so the comparison starts at
      // flags and covers the rest of the record.
      EXPECT_TRUE(untouched(&r.flags, sizeof r - 4));
      continue;
    }
    EXPECT_EQ(r.funcs[3].min_bw, 25);
    EXPECT_EQ(r.funcs[3].max_bw, 80);
    // No flow control bits were set for port 0, and stored bits of 0 read back as code 4.
    EXPECT_EQ(r.ports[0].flow_control, 4);
    EXPECT_TRUE(untouched(r.ports[0].reserved1, sizeof r.ports[0].reserved1));
    EXPECT_TRUE(untouched(r.funcs[3].reserved0, 4));
    EXPECT_TRUE(untouched(r.funcs[3].reserved1, sizeof r.funcs[3].reserved1));
    EXPECT_EQ(untouched(&r.funcs[3].mac_addr, 32), !c.functions);
    EXPECT_EQ(untouched(&r.sriov_enable, 4), !c.functions);
    EXPECT_EQ(untouched(&r.device_caps, 4), !c.caps);
    if (c.functions) {
      EXPECT_EQ(r.funcs[3].pf_allocation, 9u);
      EXPECT_EQ(r.sriov_enable, 1u);
      // The address fills six bytes; the last two must come back as zero rather than keep the
      // marker.
      const uint8_t mac[8] = {0x02, 0x4F, 0x56, 0x00, 0x00, 0x04, 0, 0};
      EXPECT_EQ(memcmp(&r.funcs[3].mac_addr, mac, 8), 0);
    }
  }
}

// RoCE on one function reaches the port entry only when that function is its port's base.
TEST_F(W8NicPartReadTest, FunctionsBelongToPortsByTheirIndexAndPortCount) {
  // The port is the function modulo the port count, and a function below the port count is its
  // port's base. With four ports, function 5 lands on port 1 without being its base, while
  // function 3 is the base of port 3.
  struct Case {
    uint32_t port_mode, ports, function, port;
    bool base;
  } cases[] = {{1, 2, 2, 0, false}, {1, 2, 1, 1, true}, {4, 4, 2, 2, true}, {4, 4, 5, 1, false},
               {4, 4, 3, 3, true}};
  build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function + 100 * c.ports);
    // The running configuration gives the port count.
    const uint32_t mode_at = 0xE20000 + sim::w8::kNvmCfg1Offset + 0x2C;
    // Replaces just the low byte, which holds the port mode, and keeps the other 24 bits.
    mcp().write_register(mode_at, (mcp().read_register(mode_at) & ~0xFFu) | c.port_mode);
    // Rewrites all sixteen functions so that the bit set by the previous case is gone.
    for (uint32_t f = 0; f < 16; ++f) func(f, kRdma, f == c.function ? 1 : 0);
    _OV_NIC_PART_CFG_483XX r = read();
    // 0x03 is an enabled function with the default personality; RoCE adds 0x10.
    EXPECT_EQ(r.funcs[c.function].flags, 0x13);
    for (uint32_t p = 0; p < c.ports; ++p)
      EXPECT_EQ(r.ports[p].enabled_protocols, c.base && p == c.port ? 8u : 0u) << p;
  }
}

TEST_F(W8NicPartReadTest, AHiddenFunctionKeepsItsBandwidthsAndAddresses) {
  build();
  func(4, kHidden, 1);
  func(4, kMinBw, 10);
  func(4, kMaxBw, 50);
  func(4, kVfs, 3);
  _OV_NIC_PART_CFG_483XX r = read(5);
  // Hiding clears the flags, yet the other members are still filled from the stored section.
  EXPECT_EQ(r.funcs[4].flags, 0);
  EXPECT_EQ(r.funcs[4].min_bw, 10);
  EXPECT_EQ(r.funcs[4].max_bw, 50);
  EXPECT_EQ(r.funcs[4].pf_allocation, 3u);
  EXPECT_NE(r.funcs[4].mac_addr, 0u);
}

TEST_F(W8NicPartReadTest, RoceAndIwarpReachThePortFromTheBaseFunctionOnly) {
  build();
  for (uint32_t f : {0u, 2u}) func(f, kRdma, 3);
  port(0, kProtocols, 1);
  _OV_NIC_PART_CFG_483XX r = read();
  EXPECT_EQ(r.funcs[0].flags, 0x33);
  EXPECT_EQ(r.funcs[2].flags, 0x33);
  // The port's own 1, plus 8 for RoCE and 0x10 for iWARP. Function 2 has the same two bits but
  // adds nothing, as function 0 is the base of port 0.
  EXPECT_EQ(r.ports[0].enabled_protocols, 0x19u);
  // The firmware hides the base function: the port keeps its own protocols.
  const uint32_t func_table = 0xE20000 + sim::w8::kFuncSection;
  mcp().write_register(func_table + 40, 1);
  r = read();
  EXPECT_EQ(r.funcs[0].flags, 0x33);
  EXPECT_EQ(r.ports[0].enabled_protocols, 1u);
}

TEST_F(W8NicPartReadTest, FlowControlCodesAndPersonalities) {
  build();
  // Bit 2 gives code 1 and bit 1 gives code 2, so 6 gives 3. No bits give 4, and the values with
  // bit 0 set give 0.
  struct Flow {
    uint32_t bits;
    uint8_t code;
  } flows[] = {{0, 4}, {4, 1}, {2, 2}, {6, 3}, {3, 0}, {1, 0}};
  for (const Flow& f : flows) {
    port(1, kFlow, f.bits);
    EXPECT_EQ(read().ports[1].flow_control, f.code) << f.bits;
  }
  // Personality 1 adds 0x04 and 2 adds 0x08 to the enabled bit; the unknown 9 leaves the enabled
  // bit alone.
  func(1, kPersonality, 1);
  func(3, kPersonality, 2);
  func(5, kPersonality, 9);
  _OV_NIC_PART_CFG_483XX r = read();
  EXPECT_EQ(r.funcs[1].flags, 0x05);
  EXPECT_EQ(r.funcs[3].flags, 0x09);
  EXPECT_EQ(r.funcs[5].flags, 0x01);
}

TEST_F(W8NicPartReadTest, TheMultiFunctionModeSetsOnlyItsFlag) {
  build();
  // Mode 3 sets bit 0, mode 7 adds bit 2, and mode 1 clears bit 0 while leaving bit 2: 5 becomes
  // 4. A refused mode leaves the flags as they came.
  struct Case {
    uint32_t mode, flags_in, flags_out, status;
  } cases[] = {{3, 0, 1, 0}, {7, 1, 5, 0}, {1, 5, 4, 0}, {5, 0, 0, 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    glob(kMode, c.mode);
    _OV_NIC_PART_CFG_483XX r = filled(8);
    r.flags = c.flags_in;
    EXPECT_EQ(Get483XXNicPartCfg(&rec_, &r), c.status);
    EXPECT_EQ(r.flags, c.flags_out);
  }
}

TEST_F(W8NicPartReadTest, RookFunctionsReadTheirInterleavedSections) {
  build(Chip::rook);
  func(8, kMinBw, 33);  // function 1 on Rook
  func(1, kMinBw, 44);  // function 2
  _OV_NIC_PART_CFG_483XX r = read();
  EXPECT_EQ(r.funcs[1].min_bw, 33);
  EXPECT_EQ(r.funcs[2].min_bw, 44);
}

class W8FinchPSnapshotTest : public w8test::W8Test {
 protected:
  void build() {
    sim::w8::Setup s;
    s.chip = Chip::finchp;
    add(s);
    for (const auto& row : w8options::nvm_option_list) mcp().option_lengths[row.id] = row.length;
    // Stores one option for one entity, with a length of at least four bytes. The length is taken
    // before the vector is moved away.
    auto put = [this](uint32_t id, uint32_t entity, std::vector<uint8_t> v) {
      mcp().option_lengths[id] = static_cast<uint32_t>(v.size() < 4 ? 4 : v.size());
      mcp().options[{id, entity}] = std::move(v);
    };
    put(9, 0, {3, 0, 0, 0});
    put(95, 2, {0x64, 0x01, 0, 0});
    put(96, 2, {90, 0, 0, 0});
    put(202, 0, {1, 0, 0, 0});
    put(92, 1, {1, 0, 0, 0});
    // Each half is reversed on its own: 11 22 becomes 22 11, and 33 44 55 66 becomes 66 55 44 33.
    put(1, 0, {0x11, 0x22, 0, 0, 0x33, 0x44, 0x55, 0x66});
  }
};

TEST_F(W8FinchPSnapshotTest, TheRecordComesFromTheOptions) {
  build();
  _OV_NIC_PART_CFG_483XX r;
  memset(&r, 0, sizeof r);
  r.version = 8;
  ASSERT_EQ(GetFinchPNicPartCfg(&rec_, &r), 0u);
  EXPECT_EQ(r.flags, 1u);
  EXPECT_EQ(r.funcs[2].min_bw, 0x64);  // the record's byte of 0x164
  EXPECT_EQ(r.funcs[2].max_bw, 90);
  EXPECT_EQ(r.funcs[0].flags, 0x13);
  EXPECT_EQ(r.funcs[1].flags, 0x05);
  // Option 202 gave RoCE to function 0, the base of port 0, so the port entry shows it as 8.
  EXPECT_EQ(r.ports[0].enabled_protocols, 8u);
  const uint8_t mac[8] = {0x22, 0x11, 0x66, 0x55, 0x44, 0x33, 0, 0};
  EXPECT_EQ(memcmp(&r.funcs[0].mac_addr, mac, 8), 0);
}

TEST_F(W8FinchPSnapshotTest, BothRoadsKeepTheWholeWordOfEveryOption) {
  build();
  mcp().options[{132, 3}] = {0x23, 0x01, 0, 0};  // VLAN 0x123
  NicPartNVMCfgValues a{}, b{};
  ASSERT_EQ(GetFinchPNvmCfgConfigDbgfs(&rec_, &a), 0u);
  ASSERT_EQ(GetFinchPNvmCfgConfigEthtool(&rec_, &b), 0u);
  EXPECT_EQ(a.uba_vlan[3], 0x123u);
  // The snapshot holds the full 0x164, where the record above had room for 0x64.
  EXPECT_EQ(a.bandwidth_weight[2], 0x164u);
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << "the two roads agree";
  EXPECT_EQ(GetFinchPNvmCfgConfigDbgfs(&rec_, nullptr), 5u);
}

TEST(W8NicPartSnapshot, DifferencesAreRowsInTheWritersOrder) {
  NicPartNVMCfgValues old{}, now{};
  now.bandwidth_weight[5] = 0x140;
  now.mf_mode = 7;
  now.drvr_flow_control[2] = 1;
  now.mac[0][0] = 9;  // not a value the writer stores
  uint32_t count = 0;
  CountNicPartNVMCfgValues(&now, &old, &count);
  // Stops here on a wrong count, because rows has room for three and the fill takes no size.
  ASSERT_EQ(count, 3u);
  _OV_NVM_CFG_OPTION rows[3] = {};
  FillNicPartNVMCfgValues(&now, &old, rows);
  // Rows come out by option id, not in the order the members were set above. The weight 0x140 is
  // sent as its low byte, 0x40, with length 1.
  const uint32_t want[3][3] = {{9, 0, 7}, {30, 2, 1}, {95, 5, 0x40}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].option_id, want[i][0]);
    EXPECT_EQ(rows[i].entity, want[i][1]);
    EXPECT_EQ(rows[i].value[0], want[i][2]);
    EXPECT_EQ(rows[i].length, 1u);
  }
}

}  // namespace
