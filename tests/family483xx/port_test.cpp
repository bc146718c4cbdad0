// Port identification from the running nvm_cfg1 and the nvm_cfg1 layout.
#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/port.h"
#include "host/w8_products.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using namespace nvm_cfg1;
using w8test::W8Test;

// Each test edits its own copy of the default image in cfg_ and hands it to run_with(), which
// makes it the configuration in force. Edits made after that call have no effect until it is
// called again.
class W8PortTest : public W8Test {
 protected:
  // The nvm_cfg1 the MCP runs with, written into its memory.
  void run_with(const std::vector<uint8_t>& cfg) {
    // Memory is written a word at a time, so the image size has to be a multiple of four.
    for (uint32_t i = 0; i < cfg.size(); i += 4)
      mcp().write_register(0xE20000 + sim::w8::kNvmCfg1Offset + i, load_word(cfg.data(), i));
  }
  std::vector<uint8_t> cfg_ = sim::w8::default_nvm_cfg1(sim::w8::Setup{});
};

TEST_F(W8PortTest, ThePortModeGivesThePortCount) {
  add();
  struct Case {
    uint32_t mode, ports;
    // Whether the mode makes the call overwrite function_id. In this table the two one-port modes,
    // 13 and 19, leave it alone.
    bool sets_function_id;
  } cases[] = {{13, 1, false}, {4, 4, true}, {22, 2, true}, {1, 2, true}, {19, 1, false}};
  for (const Case& c : cases) {
    set(cfg_.data(), kGlobalStart, glob::kPortMode, c.mode);
    run_with(cfg_);
    // 77 is a marker: if it is still there after the call, function_id was not written.
    rec_.function_id = 77;
    ASSERT_EQ(Identify483XXPort(&rec_, nullptr, nullptr), 0u);
    EXPECT_EQ(rec_.uMaxPhyPorts, c.ports) << c.mode;
    EXPECT_EQ(rec_.function_id, c.sets_function_id ? 0u : 77u) << c.mode;
  }
}

TEST_F(W8PortTest, FunctionFiveOfAFourPortBoardReadsPortOneButThePhyOfPortZero) {
  sim::w8::Setup s;
  // With four ports function 5 belongs to port 5 mod 4 = 1. Ports 0 and 1 get different PHY words
  // below, so the result shows which section was read.
  s.pci = "0000:3b:00.5";
  add(s);
  set(cfg_.data(), kGlobalStart, glob::kPortMode, 4);
  set(cfg_.data(), port_offset(0), port::kPhyConfig, 0x1234);
  set(cfg_.data(), port_offset(0), port::kExtPhy, 0x0501);
  set(cfg_.data(), port_offset(1), port::kPhyConfig, 0x9999);
  set(cfg_.data(), port_offset(1), port::kLinkSettings, 3 | 2u << 7 | 1u << 17 | 1u << 23);
  set(cfg_.data(), port_offset(1), port::kShutdownMode, 1);
  // Comes after the last set(), since the image is copied as it stands at this moment.
  run_with(cfg_);
  // The stored image decides the shutdown flag: make it say the same.
  std::memcpy(nvm().data() + sim::w8::kNvmCfgAt, cfg_.data(), cfg_.size());
  // The second argument is optional and receives the whole running image; the other tests here
  // pass null.
  std::vector<uint8_t> copy(kImageSize);
  ASSERT_EQ(Identify483XXPort(&rec_, copy.data(), nullptr), 0u);
  EXPECT_EQ(copy, cfg_);
  // Not set by this test: it is what the default image holds for port 1.
  EXPECT_EQ(rec_.speed_cap_mask, 0x00500051u);
  // Port 1 holds 0x9999, which would show up here if the PHY were taken from the function's own
  // port.
  EXPECT_EQ(rec_.phy_cfg, 0x1234u);
  EXPECT_EQ(rec_.ext_phy_words[0], 0x0501u);
  EXPECT_EQ(rec_.supported_flag & 0x1000, 0x1000u) << "external PHY type 1";
  // The low bits of the link settings hold 3, which has no speed, so the field is set to all ones.
  EXPECT_EQ(rec_.drv_req_speed, 0xFFFFFFFFu) << "speed code 3 is not valid";
  // The 2 that was placed at bit 7 of the link settings.
  EXPECT_EQ(rec_.mfw_speed, 2u);
  EXPECT_EQ(rec_.fec_forced, 1u);
  EXPECT_EQ(rec_.fec_forced_mode, 1u);
  EXPECT_EQ(rec_.keen_link_cap, 1u);
  EXPECT_EQ(rec_.port_shutdown, 1u);
}

TEST_F(W8PortTest, FecUnderAutonegotiationFollowsTheChip) {
  add();  // Rook: the PHY configuration decides
  set(cfg_.data(), port_offset(0), port::kPhyConfig, 16);
  set(cfg_.data(), port_offset(0), port::kFecAnMode, 3);
  run_with(cfg_);
  ASSERT_EQ(Identify483XXPort(&rec_, nullptr, nullptr), 0u);
  EXPECT_EQ(rec_.fec_an_enabled, 0u);
  EXPECT_EQ(rec_.fec_an_mode, 0u);
  // Only the chip flag changes, the configuration in memory stays the same. The switch from 0 and
  // 0 to 1 and 3 is therefore the chip's doing.
  rec_.flags = OVMAPI_FLAG_FINCH;
  ASSERT_EQ(Identify483XXPort(&rec_, nullptr, nullptr), 0u);
  EXPECT_EQ(rec_.fec_an_enabled, 1u);
  EXPECT_EQ(rec_.fec_an_mode, 3u);
}

TEST_F(W8PortTest, OemModeAndTheIncompatibleMark) {
  add();
  struct Case {
    uint32_t mf, oem;
    uint32_t word, incompatible;
  } cases[] = {{7, 4, 5, 1}, {6, 6, 4, 0}, {8, 9, 0xFFFFFFFF, 0}, {3, 9, 0x7FFFFFFF, 1}};
  for (const Case& c : cases) {
    set(cfg_.data(), kGlobalStart, glob::kMfMode, c.mf);
    set(cfg_.data(), kGlobalStart, glob::kIncompatWord, c.word);
    run_with(cfg_);
    ASSERT_EQ(Identify483XXPort(&rec_, nullptr, nullptr), 0u);
    EXPECT_EQ(rec_.oem_mode, c.oem) << c.mf;
    EXPECT_EQ(rec_.IsIncompatible, c.incompatible) << std::hex << c.word;
  }
}

TEST_F(W8PortTest, TheLiveSpeedAndMediaComeFromThePortSection) {
  add();
  uint32_t at = 0xE20000 + sim::w8::kPortSection;
  ASSERT_EQ(Update483xxAdapterInfo(&rec_), 0u);
  EXPECT_EQ(rec_.phy_link_speed_mbps, 25000u);
  EXPECT_EQ(rec_.additional_media_info, 0x100u);
  rec_.link_status = 5;
  // The speed is taken anew from this word at each update, so clearing it brings the 25000 read
  // before down to 0.
  mcp().write_register(at + 4, 0);
  ASSERT_EQ(Update483XXSpeed(&rec_, nullptr), 0u);
  EXPECT_EQ(rec_.phy_link_speed_mbps, 0u);
  // Without a port count the update is refused with 1.
  rec_.uMaxPhyPorts = 0;
  EXPECT_EQ(Update483XXSpeed(&rec_, nullptr), 1u);
}

TEST_F(W8PortTest, AFailedRegisterReadIsReportedAndNothingIsMadeUp) {
  add();
  // One good identification first, so that the failures below can only come from the closed roads.
  ASSERT_EQ(Identify483XXPort(&rec_, nullptr, nullptr), 0u);
  rec_.phy_link_speed_mbps = 1234;
  rec_.additional_media_info = 0x55;
  // The three ways to a register are closed together: /dev/mem, the debugfs node and configuration
  // space. With one left open the read would fall back to it and succeed.
  host_.fail_physical_memory(EACCES);
  host_.remove_tree("/sys/kernel/debug/ardo");
  host_.fault_file("/sys/bus/pci/devices/0000:3b:00.0/config", sim::FileFault{0, {}, EIO});
  EXPECT_NE(Update483XXSpeed(&rec_, nullptr), 0u);
  // The markers survive, so the outputs are not touched before the read has succeeded.
  EXPECT_EQ(rec_.phy_link_speed_mbps, 1234u);
  EXPECT_EQ(rec_.additional_media_info, 0x55u);
  EXPECT_NE(Identify483XXPort(&rec_, nullptr, nullptr), 0u) << "the register check fails";
  EXPECT_NE(get_curr_temperature_w8(&rec_), 0u);
}

TEST_F(W8PortTest, TheTemperatureIsTheGlobalWord) {
  add();
  ASSERT_EQ(get_curr_temperature_w8(&rec_), 0u);
  EXPECT_EQ(rec_.temperature, 47u);
}

TEST_F(W8PortTest, FunctionCapabilitiesFollowThePortLayout) {
  add();
  set(cfg_.data(), kGlobalStart, glob::kDeviceCaps, kCapEthernet | kCapIscsi | kCapIwarp);
  run_with(cfg_);
  // 0x02 is in every result. Indexes 0 and 1 add 0x20, indexes 4 and 5 add 0x04, and 2 and 6 get
  // nothing more.
  struct Case {
    uint32_t index, want;
  } cases[] = {{0, 0x22}, {1, 0x22}, {2, 0x02}, {4, 0x06}, {5, 0x06}, {6, 0x02}};
  for (const Case& c : cases)
    EXPECT_EQ(GetAdjustedFuncCap(&rec_, c.index, 0, 0), c.want) << c.index;
  // A translated function word: Ethernet, FCoE, iSCSI, RDMA.
  EXPECT_EQ(GetAdjustedFuncCap(&rec_, 3, 0xF, kCapRoce), 0x1Eu);
  // Rook boards of the iWARP list get it everywhere.
  rec_.subsystem_vendor_id = kServerMakerSubVendorId2;
  rec_.subsystem_id = 0x0A03;
  EXPECT_EQ(RookCheckiWARPCap(&rec_), 1u);
  // Index 6 gave 0x02 in the table above. On a listed board the same call adds 0x20.
  EXPECT_EQ(GetAdjustedFuncCap(&rec_, 6, 0, 0), 0x22u);
}

TEST(W8Lists, ProductListsNeedTheFamily) {
  ADAPTER_INFO r{};
  r.adapter.nic_type = OVMAPI_NIC_483XX;
  r.vendor_id = kOrvaneVendorId;
  r.device_id = w8products::kRook2x25G;
  r.subsystem_vendor_id = kOrvaneVendorId;
  r.subsystem_id = w8products::kSubsysOem;
  EXPECT_EQ(IsW8TarvoAdapter(&r), 1u);
  // The ids stay as they were and only the family changes, which is enough for the list to say no.
  r.adapter.nic_type = OVMAPI_NIC_46020;
  EXPECT_EQ(IsW8TarvoAdapter(&r), 0u);
}

TEST(W8Layout, FunctionSectionIndexes) {
  EXPECT_EQ(fun_idx(0, 1, true), 8u);
  EXPECT_EQ(fun_idx(0, 1, false), 1u);
  EXPECT_EQ(shmem_func(15, false), 15);
  // On Rook an odd function f goes to 8 + f / 2, so 15 gives 8 + 7 = 15 and both layouts agree
  // there. Function 1 tells them apart: 8 against 1.
  EXPECT_EQ(shmem_func(15, true), 15);
  EXPECT_EQ(shmem_func(1, false), 8) << "Rook";
  EXPECT_EQ(shmem_func(1, true), 1) << "Wren";
}

TEST(W8Layout, WritingOneFieldKeepsTheRestOfItsWord) {
  std::vector<uint8_t> image(kImageSize, 0);
  // The address is written out, 0x230 plus two port sections of 600 bytes plus 0x08, so the test
  // also checks port_offset(2) and the field's place.
  uint32_t at = 0x230 + 1200 + 0x08;
  store_word(image.data(), at, 0xA5A5A5A5);
  set(image.data(), port_offset(2), port::kRocePriority, 0x13C);  // cut to 8 bits
  // The field is bits 8 to 15: 0x13C is cut to 0x3C, and the other three bytes keep their 0xA5.
  EXPECT_EQ(load_word(image.data(), at), 0xA5A53CA5u);
  EXPECT_EQ(get(image.data(), port_offset(2), port::kRocePriority), 0x3Cu);
}

TEST(W8Layout, AMacAddressIsAWordPair) {
  const uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  uint32_t hi = 0, lo = 0;
  mac_to_words(mac, hi, lo);
  // The high word takes the first two bytes of the address and the low word the other four, most
  // significant byte first.
  EXPECT_EQ(hi, 0x0A1Bu);
  EXPECT_EQ(lo, 0x2C3D4E5Fu);
  uint64_t value = 0;
  GetMACAddress_Internal(&value, hi, lo);
  uint8_t bytes[8];
  // In memory the 64-bit value holds the address in its natural byte order, followed by two zero
  // bytes.
  std::memcpy(bytes, &value, 8);
  EXPECT_EQ(0, std::memcmp(bytes, mac, 6));
  EXPECT_EQ(bytes[6] | bytes[7], 0);
  uint32_t h2 = 0, l2 = 0;
  // Splitting must undo the joining and give back the same two words.
  SplitMACAddress_Internal(&value, &h2, &l2);
  EXPECT_EQ(h2, hi);
  EXPECT_EQ(l2, lo);
}

}  // namespace
