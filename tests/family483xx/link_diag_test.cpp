// Link diagnostics of a port: lane layout, MCP public words, FEC counters
// and the link-data record, on the simulated Rook, Finch and FinchP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/phy_link.h"
#include "ov_link_diag.h"
#include "ovmapi_status.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using sim::w8::Chip;

// Tests plant link state here and in the configuration words and PHY registers, then compare what
// the getters make of it. The port number decides most addresses: it comes from the PCI function
// and the port mode, and it selects the port section, the lane mask and the master lane. A wrong
// port therefore shows up as a wrong register or PHY command.
constexpr uint32_t kShared = 0xE20000;
// The mark for an entry the getter did not write. Neither 0 nor all ones would serve, since both
// are real results in the record.
constexpr uint64_t kUnset = 0xABABABABABABABABull;
// A refused register read: configuration space, the last road, did not open.
constexpr uint32_t kRefused = OVMAPI_E_OPEN_FAILED;

class W8LinkDiagTest : public w8test::W8Test {
 protected:
  void build(Chip chip, uint32_t port_mode = 1, const char* pci = "0000:3b:00.0") {
    sim::w8::Setup s;
    s.chip = chip;
    s.port_mode = port_mode;
    s.pci = pci;
    add(s);
  }
  // A word of nvm_cfg1, in the NVM image and in the running copy alike.
  void cfg_word(uint32_t at, uint32_t value) {
    // Writing both copies frees a test from knowing which one a getter reads. The port mode, for
    // one, is taken from NVM when that can be read.
    nvm_cfg1::store_word(nvm().data() + sim::w8::kNvmCfgAt, at, value);
    mcp().write_register(kShared + sim::w8::kNvmCfg1Offset + at, value);
  }
  void port_word(uint32_t port, uint32_t at, uint32_t value) {
    mcp().write_register(port_address(port, at), value);
  }
  static uint32_t port_address(uint32_t port, uint32_t at) {
    return kShared + sim::w8::kPortSection + port * sim::w8::kPortSectionSize + at;
  }
  // BAR0 cannot be mapped and configuration space not opened: registers
  // are read through the driver's tests node, which refuses the one
  // address; the read then fails with the last road's code.
  void fail_register(uint32_t address) {
    host_.fail_physical_memory(EINVAL);
    host_.fail_config_open(fn_.adapter->pci, EACCES);
    // The assignment replaces the earlier list, so a second call moves the fault to the new
    // address instead of adding to it.
    mcp().refused_reads = {address};
  }
  std::vector<uint64_t> link_data(uint32_t expect = 0) {
    // The record starts afresh for every call, so no value can survive from an earlier case.
    std::vector<uint64_t> d(OV_LINK_FIELDS, kUnset);
    EXPECT_EQ(get_link_data(&rec_, d.data()), expect);
    return d;
  }
  bool sent(const std::string& command) const {
    // The whole command has to match, including its final line feed.
    const auto& c = fn_.mcp->phy_commands;
    return std::find(c.begin(), c.end(), command) != c.end();
  }
};

TEST(W8LaneLayout, PortModesGiveTheirChipCodeAndLaneMasks) {
  struct Case {
    // The masks hold one byte per port, with port 0 lowest. In mode 4, 0x80402010 gives port 2 the
    // mask 0x40, and in mode 0, 0xF00F gives port 0 the mask 0x0F and port 1 the mask 0xF0.
    uint32_t mode, chip, masks;
  } cases[] = {{0, 0, 0xF00F},     {1, 1, 0x0C03},     {2, 2, 0x0F},       {4, 5, 0x80402010},
               {5, 6, 0x08040201}, {11, 12, 0x0F},     {12, 10, 0x0201},   {13, 13, 0x01},
               {14, 9, 0x08040201}, {15, 11, 0x0201},  {6, 14, 0},         {255, 14, 0}};
  for (const Case& c : cases) {
    uint32_t chip = 77, masks = 77;
    EXPECT_TRUE(w8phy::lane_layout(c.mode, &chip, &masks));
    EXPECT_EQ(chip, c.chip) << c.mode;
    EXPECT_EQ(masks, c.masks) << c.mode;
  }
  uint32_t chip = 77, masks = 0;
  // The false return tells the caller to find the chip code itself. The masks are already valid at
  // that point, while the code keeps the caller's value.
  EXPECT_FALSE(w8phy::lane_layout(3, &chip, &masks)) << "mode 3 asks the PHY";
  EXPECT_EQ(chip, 77u);
  EXPECT_EQ(masks, 0x08040201u);
}

TEST(W8LaneLayout, MasksGiveTheirLaneAndHalf) {
  struct Case {
    // A listed mask lies within one nibble: its lowest bit gives the lane, and the low nibble is
    // the first half. So 0x0C is lane 2 of the first half and 0xC0 is lane 2 of the second. A mask
    // across both lane pairs, such as 0x06, and an empty mask fall back to lane 0 with first_half
    // 0.
    uint32_t mask, lane, half;
  } cases[] = {{0x01, 0, 1}, {0x03, 0, 1}, {0x0F, 0, 1}, {0x02, 1, 1}, {0x04, 2, 1},
               {0x0C, 2, 1}, {0x08, 3, 1}, {0x10, 0, 0}, {0x30, 0, 0}, {0xF0, 0, 0},
               {0x20, 1, 0}, {0x40, 2, 0}, {0xC0, 2, 0}, {0x80, 3, 0}, {0x06, 0, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    w8phy::LaneOfMask l = w8phy::lane_of_mask(c.mask);
    EXPECT_EQ(l.lane, c.lane) << c.mask;
    EXPECT_EQ(l.first_half, c.half) << c.mask;
  }
}

TEST_F(W8LinkDiagTest, PortMode13OnAOnePortAdapterIsLaneZeroOfTheFirstHalf) {
  build(Chip::finch, 13);
  std::vector<uint64_t> d = link_data();
  EXPECT_EQ(d[OV_LINK_CHIP_CODE], 13u);
  // The arguments are the port, the lane and the register address.
  EXPECT_TRUE(sent("raw_read 0x0 0x0 0xc161\n")) << "the first half's PCS register, lane 0";
}

TEST_F(W8LinkDiagTest, PortMode4Port2OnRookIsLane2OfTheSecondHalf) {
  build(Chip::rook, 4, "0000:3b:00.2");
  cfg_word(0x30, 0x0000B5A0);  // port 2: bits 8 to 11
  // Taking this word by mistake would give master lane 15 instead of 5, because bits 8 to 11 of
  // 0xB5A0 are 5.
  cfg_word(0x38, 0x00000F00);  // the first half's word, not taken
  std::vector<uint64_t> d = link_data();
  EXPECT_EQ(d[OV_LINK_CHIP_CODE], 5u);
  EXPECT_TRUE(sent("raw_read 0x2 0x2 0xc154\n")) << "mask 0x40: lane 2, second half";
  EXPECT_TRUE(sent("raw_read 0x2 0x5 0x800d020\n")) << "the master lane from the word at 0x30";
  EXPECT_FALSE(sent("raw_read 0x2 0x5 0x800d094\n")) << "no per-lane values in the second half";
  EXPECT_EQ(d[OV_LINK_LANE_VALUE0], kUnset);
}

TEST_F(W8LinkDiagTest, PortMode3TakesItsChipCodeFromThePhy) {
  build(Chip::rook, 3);
  struct Case {
    // The PHY answers 4 and 7 map to codes 3 and 4. With another answer, such as 5, the call still
    // succeeds and the caller's 42 stays, so the output needs a sensible value beforehand.
    uint32_t probe, chip;
  } cases[] = {{4, 3}, {7, 4}, {5, 42}};
  for (const Case& c : cases) {
    mcp().phy_raw[{0, 0, 0x800D147}] = c.probe;
    uint32_t chip = 42, masks = 0;
    ASSERT_EQ(ovmapi_get_chip_code_internal(&rec_, &chip, &masks, nvm().data() + sim::w8::kNvmCfgAt), 0u);
    EXPECT_EQ(chip, c.chip) << c.probe;
    EXPECT_EQ(masks, 0x08040201u);
  }
}

TEST_F(W8LinkDiagTest, ThePortModeComesFromNvmWhenItCanBeRead) {
  build(Chip::finch, 1);
  std::vector<uint8_t> copy(nvm_cfg1::kImageSize, 0);
  // The copy names a different mode from the adapter's NVM, so the chip code shows which of the
  // two was used.
  nvm_cfg1::store_word(copy.data(), 0x2C, 13);
  uint32_t chip = 0, masks = 0;
  ASSERT_EQ(ovmapi_get_chip_code_internal(&rec_, &chip, &masks, copy.data()), 0u);
  EXPECT_EQ(chip, 1u) << "the NVM's mode 1, not the copy's 13";

  gDrvNvmAccess = 0;
  ASSERT_EQ(ovmapi_get_chip_code_internal(&rec_, &chip, &masks, copy.data()), 0u);
  EXPECT_EQ(chip, 13u) << "without NVM access the copy serves";
  EXPECT_EQ(masks, 0x01u);
}

TEST_F(W8LinkDiagTest, AFailedNvmReadOfThePortModeIsReturnedAndLinkDataGoesOn) {
  build(Chip::finch, 1);
  // Only the port mode word is refused. The error goes to a direct caller, while get_link_data()
  // carries on with chip code 0 and fills the other fields.
  mcp().refused_nvm_reads = {sim::w8::kNvmCfgAt + 0x2C};  // the port mode
  std::vector<uint8_t> copy(nvm_cfg1::kImageSize, 0);
  uint32_t chip = 42, masks = 42;
  EXPECT_EQ(ovmapi_get_chip_code_internal(&rec_, &chip, &masks, copy.data()), 59u);
  EXPECT_EQ(chip, 42u);
  std::vector<uint64_t> d = link_data();
  EXPECT_EQ(d[OV_LINK_CHIP_CODE], 0u);
  EXPECT_EQ(d[OV_LINK_UP], 1u);
}

TEST_F(W8LinkDiagTest, MasterLaneOfTheOtherChipsIsTheLastLaneNamingThePort) {
  build(Chip::finch);
  std::vector<uint8_t> cfg(nvm_cfg1::kImageSize, 0);
  const uint8_t half[4] = {1, 1, 1, 1};
  // Fields at bits 10, 12, 14, 16: ports 3, 1, 0, 1.
  nvm_cfg1::store_word(cfg.data(), 0x78, 3u << 10 | 1u << 12 | 0u << 14 | 1u << 16);
  // The fields stand for lanes 0 to 3. Port 1 is named by lanes 1 and 3 and gets 3, the last one.
  // Port 2 is named by none, so the call succeeds and the caller's 9 stays.
  struct Case {
    uint32_t port, lane;
  } cases[] = {{1, 3}, {0, 2}, {3, 0}, {2, 9}};
  for (const Case& c : cases) {
    uint32_t lane = 9;
    ASSERT_EQ(get_master_lane_for_port(&rec_, c.port, &lane, cfg.data(), half), 0u);
    EXPECT_EQ(lane, c.lane) << c.port;
  }
}

TEST_F(W8LinkDiagTest, RookMasterLanePerPortAndHalf) {
  build(Chip::rook);
  std::vector<uint8_t> cfg(nvm_cfg1::kImageSize, 0);
  nvm_cfg1::store_word(cfg.data(), 0x30, 0x4321);
  nvm_cfg1::store_word(cfg.data(), 0x38, 0x8765);
  const uint8_t half[4] = {1, 0, 1, 0};
  // Each port has a nibble at bit 4 * port, in the word at 0x38 for the first half and at 0x30 for
  // the second. Ports 0 and 2 take 5 and 7 from 0x8765, and ports 1 and 3 take 2 and 4 from
  // 0x4321.
  const uint32_t want[] = {5, 2, 7, 4};
  for (uint32_t p = 0; p < 4; ++p) {
    uint32_t lane = 99;
    get_master_lane_for_port(&rec_, p, &lane, cfg.data(), half);
    EXPECT_EQ(lane, want[p]) << p;
  }
  // A port past the four nibbles gets lane 1 whatever the words hold.
  uint32_t lane = 99;
  get_master_lane_for_port(&rec_, 4, &lane, cfg.data(), half);
  EXPECT_EQ(lane, 1u);
}

TEST_F(W8LinkDiagTest, McpPublicWordsOfEachPort) {
  build(Chip::finch);
  port_word(1, 532, 0x1234);
  uint32_t v = 0;
  ASSERT_EQ(read_mcp_public(&rec_, 1, 532, &v), 0u);
  EXPECT_EQ(v, 0x1234u);
  mcp().regs[0x8C20] = 0;
  EXPECT_EQ(read_mcp_public(&rec_, 1, 532, &v), 1u) << "the public area is not set up";
}

// Every register read of the word is checked; the value stays as it was.
TEST_F(W8LinkDiagTest, AFailedRegisterReadOfAPublicWordIsReturned) {
  build(Chip::finch);
  // These are the reads on the way to the word: the check that the public area exists, an address
  // step and the word itself. Failing them one by one shows that no status is dropped.
  for (uint32_t address : {0x8C20u, 0xE01014u, port_address(0, 4)}) {
    fail_register(address);
    uint32_t v = 77;
    EXPECT_EQ(read_mcp_public(&rec_, 0, 4, &v), kRefused) << std::hex << address;
    EXPECT_EQ(v, 77u);
  }
}

TEST_F(W8LinkDiagTest, FecModeAndCountersPerChip) {
  struct Case {
    Chip chip;
    // The mode comes from bits 27 and 28 of the status word and selects the counter registers.
    // Both bits together, 0x18000000, match no listed mode, so mode and counts are 0. FinchP
    // reports mode 0 and still gives counts, as sums of four registers each: 10 and 26.
    uint32_t ls, mode, corrected, uncorrected;
  } cases[] = {
      {Chip::finch, 0x08000011, 0x8000000, 0xA8, 0xC8},
      {Chip::finch, 0x10000011, 0x10000000, 0x1408, 0x1410},
      {Chip::finch, 0x18000011, 0, 0, 0},  // neither mode listed
      {Chip::finch, 0x00000011, 0, 0, 0},
      {Chip::finchp, 0x00000011, 0, 1 + 2 + 3 + 4, 5 + 6 + 7 + 8},
      {Chip::rook, 0x08000011, 0x8000000, 0x0003B2B2, 0xB5B5B4B4},
      {Chip::rook, 0x00000011, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ls 0x" << std::hex << c.ls << " chip " << int(c.chip));
    // Each case builds another adapter within one test, so the host of the previous case has to go
    // first.
    reset_host();
    build(c.chip);
    port_word(0, 4, c.ls);
    // Each register holds the low half of its own address, so a wrong count names the register
    // that was read by mistake.
    for (uint32_t reg : {0x8000A8u, 0x8000C8u, 0x801408u, 0x801410u}) mcp().regs[reg] = reg & 0xFFFF;
    const uint32_t finchp[] = {0x9310BC, 0x9310C0, 0x9310C4, 0x9310C8,
                               0x9310CC, 0x9310D0, 0x9310D4, 0x9310D8};
    for (uint32_t i = 0; i < 8; ++i) mcp().regs[finchp[i]] = i + 1;
    mcp().phy_raw[{0, 0, 0x92B2}] = 0x1B2B2;  // only the low 16 bits count
    // Rook joins two 16-bit reads into one count, with the second as the high half: 0x3 and 0xB2B2
    // make 0x0003B2B2.
    mcp().phy_raw[{0, 0, 0x92B3}] = 0x3;
    mcp().phy_raw[{0, 0, 0x92B4}] = 0xB4B4;
    mcp().phy_raw[{0, 0, 0x92B5}] = 0xB5B5;
    uint32_t mode = 99, corrected = 99, uncorrected = 99;
    ASSERT_EQ(get_fec_data(&rec_, &mode, &corrected, &uncorrected), 0u);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(corrected, c.corrected);
    EXPECT_EQ(uncorrected, c.uncorrected);
  }
}

TEST_F(W8LinkDiagTest, FinchFecRegistersFollowThePort) {
  build(Chip::finch, 4, "0000:3b:00.3");  // four ports: function 3 is port 3
  port_word(3, 4, 0x10000011);
  // The counters are 0x400 apart per port: 0x801408 + 3 * 0x400 is 0x802008, and the second one
  // follows at 0x802010.
  mcp().regs[0x802008] = 21;
  mcp().regs[0x802010] = 22;
  uint32_t mode = 0, corrected = 0, uncorrected = 0;
  ASSERT_EQ(get_fec_data(&rec_, &mode, &corrected, &uncorrected), 0u);
  EXPECT_EQ(corrected, 21u);
  EXPECT_EQ(uncorrected, 22u);
}

TEST_F(W8LinkDiagTest, FecFailuresAreReturned) {
  build(Chip::finch);
  port_word(0, 4, 0x08000011);
  uint32_t mode = 0, corrected = 0, uncorrected = 0;
  // The faults move backwards through the call: a counter, then the status word that selects the
  // counters, then the port identification that locates the status word.
  fail_register(0x8000C8);
  EXPECT_EQ(get_fec_data(&rec_, &mode, &corrected, &uncorrected), kRefused);
  fail_register(port_address(0, 4));
  EXPECT_EQ(get_fec_data(&rec_, &mode, &corrected, &uncorrected), kRefused);
  fail_register(0x9778);  // the port identification's check
  EXPECT_EQ(get_fec_data(&rec_, &mode, &corrected, &uncorrected), kRefused);
  // The port identification is still refused here, so the 5 shows that null arguments are checked
  // before a register is read.
  EXPECT_EQ(get_fec_data(&rec_, nullptr, &corrected, &uncorrected), 5u);
  EXPECT_EQ(get_fec_data(nullptr, &mode, &corrected, &uncorrected), 5u);
}

TEST_F(W8LinkDiagTest, LinkStatusFields) {
  struct Case {
    // Bit 0 is link up and bits 1 to 4 are the speed code, taken in place: 0x11 has code 16, which
    // becomes speed 7. Bits 5 to 7 lead to the autonegotiation value, bits 21 and 22 with bit 8 to
    // the pause value, and bits 24 and 25 to the MAC faults.
    uint32_t ls;
    // Pause is 1 for bit 22, 2 for bit 21 and 3 for both. Bit 8 gives 4 and outranks them. The
    // partner fields carry data only when the autonegotiation value is 1. With 0, 2 or 3 they are
    // all ones, so a reader must not take them as a set of abilities.
    uint64_t up, faults, bit23, speed, pause, autoneg, ability, partner_pause;
  } cases[] = {
      // Link up at code 16, no autonegotiation: the partner fields are all ones.
      {0x00000011, 1, 0, 0, 7, 0, 0, UINT64_MAX, UINT64_MAX},
      // Autonegotiated: abilities of bits 9 to 16 and the partner's pause bits.
      {0x0001FE27 | 0xC0000, 1, 0, 0, 5, 0, 1, 0x7F, 0xC0000},
      {0x00600125, 1, 0, 0, 3, 4, 1, 0, 0},            // bit 8 wins the pause
      {0x00600007, 1, 0, 0, 5, 3, 0, UINT64_MAX, UINT64_MAX},
      {0x00400009, 1, 0, 0, 6, 1, 0, UINT64_MAX, UINT64_MAX},
      {0x0020000B, 1, 0, 0, 8, 2, 0, UINT64_MAX, UINT64_MAX},
      {0x0380004D, 1, 3, 1, 9, 0, 2, UINT64_MAX, UINT64_MAX},
      {0x0100008F, 1, 1, 0, 10, 0, 3, UINT64_MAX, UINT64_MAX},
      {0x02000013, 1, 2, 0, 0, 0, 0, UINT64_MAX, UINT64_MAX},  // code 18: no speed
      // Link down: no speed and no pause whatever the bits say.
      {0x00600110, 0, 0, 0, 0, 0, 0, UINT64_MAX, UINT64_MAX},
  };
  build(Chip::finch);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ls 0x" << std::hex << c.ls);
    port_word(0, 4, c.ls);
    std::vector<uint64_t> d = link_data();
    EXPECT_EQ(d[OV_LINK_UP], c.up);
    EXPECT_EQ(d[OV_LINK_MAC_FAULTS], c.faults);
    EXPECT_EQ(d[OV_LINK_STATUS_BIT23], c.bit23);
    EXPECT_EQ(d[OV_LINK_SPEED], c.speed);
    EXPECT_EQ(d[OV_LINK_PAUSE], c.pause);
    EXPECT_EQ(d[OV_LINK_AUTONEG], c.autoneg);
    EXPECT_EQ(d[OV_LINK_PARTNER_ABILITY], c.ability);
    EXPECT_EQ(d[OV_LINK_PARTNER_PAUSE], c.partner_pause);
    EXPECT_EQ(d[OV_LINK_STATUS_WORD], c.ls);
    // These entries keep whatever the caller had in them, so a caller that reads the whole record
    // has to fill it first.
    for (int unwritten : {2, 8, 20, 21}) EXPECT_EQ(d[unwritten], kUnset) << unwritten;
  }
}

TEST_F(W8LinkDiagTest, PortWordsAndTheTransceiverType) {
  build(Chip::finch);
  port_word(0, 536, 0xCAFEF00D);
  port_word(0, 532, 0x00005A3C);
  const uint32_t types[][2] = {{1, 1}, {34, 34}, {40, 255}, {48, 48}, {85, 85}, {86, 255}, {0, 255}};
  for (const auto& t : types) {
    // The type is the second byte. The ones around it would spoil the result if they were not
    // masked off. Types outside the known ones, such as 40, 86 and 0, are reported as 255.
    port_word(0, 1432, 0xFF0000FF | t[0] << 8);
    std::vector<uint64_t> d = link_data();
    EXPECT_EQ(d[OV_LINK_TRANSCEIVER], t[1]) << t[0];
    EXPECT_EQ(d[OV_LINK_PORT_WORD536], 0xCAFEF00Du);
    EXPECT_EQ(d[OV_LINK_PORT_WORD532_HI], 0x5Au);
    EXPECT_EQ(d[OV_LINK_PORT_WORD532_LO], 0x3Cu);
  }
}

TEST_F(W8LinkDiagTest, FinchLaneValuesFollowAutonegotiation) {
  build(Chip::finch, 0);
  // Bits 10 and 11 stay 0, which gives lane 0 to port 0. Without this word all four fields would
  // name port 0, and lane 3 would win as the last.
  cfg_word(0x78, 1u << 12 | 2u << 14 | 3u << 16);  // lane 0 carries port 0
  struct Case {
    // The two status words differ in bit 5, autonegotiation, and that bit selects which set of
    // three registers is read.
    uint32_t ls, r0, r1, r2;
  } cases[] = {{0x31, 0x727D6C, 0x727D70, 0x727D68}, {0x11, 0x726E50, 0x726E58, 0x726E48}};
  for (const Case& c : cases) {
    // The high bits are set to prove the masks: 0xF9 keeps only its low four bits, 0xA8 all eight,
    // and 0x37 its low five, giving 0x17.
    mcp().regs[c.r0] = 0xFFFFFFF9;
    mcp().regs[c.r1] = 0xFFFFFFA8;
    mcp().regs[c.r2] = 0xFFFFFF37;
    port_word(0, 4, c.ls);
    std::vector<uint64_t> d = link_data();
    EXPECT_EQ(d[OV_LINK_LANE_VALUE0], 0x9u);
    EXPECT_EQ(d[OV_LINK_LANE_VALUE1], 0xA8u);
    EXPECT_EQ(d[OV_LINK_LANE_VALUE2], 0x17u);
    EXPECT_EQ(d[OV_LINK_PHY_STATUS], kUnset) << "Finch scans no status registers";
    EXPECT_EQ(d[OV_LINK_LANE_VALUE3], kUnset);
  }
}

TEST_F(W8LinkDiagTest, FinchPLaneValuesOfTheMasterLane) {
  build(Chip::finchp, 1, "0000:3b:00.1");
  cfg_word(0x78, 1u << 14);  // lane 2 carries port 1
  // Lanes are 0x8000 apart, so the master lane 2 starts at 0x1A30000. Without autonegotiation the
  // four value registers lie 160 bytes further on.
  const uint32_t base = 0x1A20000 + 2 * 0x8000;
  for (bool autoneg : {true, false}) {
    SCOPED_TRACE(autoneg);
    // The low nibbles 1 to 4 are the results. The high nibbles 2 to 5 must be masked off, or 0x21
    // would come back whole.
    mcp().regs[base + (autoneg ? 36 : 196)] = 0x21;
    mcp().regs[base + (autoneg ? 40 : 200)] = 0x32;
    mcp().regs[base + (autoneg ? 44 : 204)] = 0x43;
    mcp().regs[base + (autoneg ? 32 : 192)] = 0x54;
    // The PHY status is a single bit here: 0x100 is reported as 1.
    mcp().regs[base + 0x844] = autoneg ? 0x100 : 0;
    port_word(1, 4, autoneg ? 0x31 : 0x11);
    std::vector<uint64_t> d = link_data();
    EXPECT_EQ(d[OV_LINK_LANE_VALUE0], 1u);
    EXPECT_EQ(d[OV_LINK_LANE_VALUE1], 2u);
    EXPECT_EQ(d[OV_LINK_LANE_VALUE2], 3u);
    EXPECT_EQ(d[OV_LINK_LANE_VALUE3], 4u);
    EXPECT_EQ(d[OV_LINK_PHY_STATUS], autoneg ? 1u : 0u);
  }
}

TEST_F(W8LinkDiagTest, RookLaneValuesAndTheStatusScanOfTheFirstHalf) {
  build(Chip::rook, 1);  // port 0: mask 0x03, lane 0, first half
  cfg_word(0x38, 0x2);   // master lane 2
  // One read through master lane 2 supplies two values: the low byte 0x35 cut to five bits is
  // 0x15, and the high byte is 0x2A. The next register is read through the port's own lane 0, and
  // its 0xFF is cut to 0x7F.
  mcp().phy_raw[{0, 2, 0x800D094}] = 0x2A35;
  mcp().phy_raw[{0, 0, 0x800D095}] = 0xFF;
  std::vector<uint64_t> d = link_data();
  EXPECT_EQ(d[OV_LINK_LANE_VALUE0], 0x15u);
  EXPECT_EQ(d[OV_LINK_LANE_VALUE1], 0x7Fu);
  EXPECT_EQ(d[OV_LINK_LANE_VALUE2], 0x2Au);
  EXPECT_EQ(d[OV_LINK_PHY_STATUS], 0u);
  EXPECT_TRUE(sent("raw_read 0x0 0x2 0x800d01d\n")) << "all 14 registers scanned";

  // The first scan already logged a read of 0x800d013, so the check for its absence needs an empty
  // log.
  mcp().phy_commands.clear();
  mcp().phy_raw[{0, 2, 0x800D012}] = 1;
  d = link_data();
  EXPECT_EQ(d[OV_LINK_PHY_STATUS], 1u);
  EXPECT_FALSE(sent("raw_read 0x0 0x2 0x800d013\n")) << "the scan stops at the first non-zero";
}

TEST_F(W8LinkDiagTest, LinkDataFailures) {
  build(Chip::finch);
  fail_register(port_address(0, 536));
  link_data(kRefused);
  fail_register(0x9778);
  link_data(kRefused);
  // The refusal has to go first, because the failed port identification would otherwise hide the
  // missing public area and its status 1.
  mcp().refused_reads.clear();
  mcp().regs[0x8C20] = 0;
  link_data(1);
  EXPECT_EQ(get_link_data(&rec_, nullptr), 5u);
}

}  // namespace
