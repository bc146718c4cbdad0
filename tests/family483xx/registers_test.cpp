// The debugfs tests node, register roads and the MCP shared memory.
#include "family483xx/debugfs.h"
#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/registers.h"
#include "host/w8_products.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using w8test::W8Test;

TEST_F(W8Test, TheTestsNodeIsNamedByBusDeviceAndFunction) {
  sim::w8::Setup s;
  // Function 1 instead of 0, so that the function digit in the path is tested too.
  s.pci = "0000:3b:00.1";
  add(s);
  EXPECT_EQ(w8debugfs::tests_node_path(&rec_), "/sys/kernel/debug/ardo/3b:00.1/tests");
  EXPECT_EQ(check_debugs_permission(&rec_), 0u);
  host_.remove_tree("/sys/kernel/debug/ardo/3b:00.1");
  EXPECT_EQ(check_debugs_permission(&rec_), 8u);
  // The permission check reports the absent node with 8, while a command sent to it fails with 28.
  EXPECT_EQ(ov_set_fec_mode_dbgfs(&rec_, 3), 28u);
}

TEST_F(W8Test, CommandsGoOutWithTheirTrailingBlank) {
  add();
  mcp().fec_mode = 5;
  uint32_t mode = 0;
  ASSERT_EQ(ov_get_fec_mode_dbgfs(&rec_, &mode), 0u);
  EXPECT_EQ(mode, 5u);
  // The null output is refused before anything is sent: the list below holds a single get_fec.
  EXPECT_EQ(ov_get_fec_mode_dbgfs(&rec_, nullptr), 5u);
  ASSERT_EQ(ov_set_fec_mode_dbgfs(&rec_, 3), 0u);
  ASSERT_EQ(set_483xx_dynamic_bw(&rec_, 1, 100), 0u);
  // The blank before the newline is part of the command text, so the strings are compared whole.
  std::vector<std::string> want = {"get_fec \n", "set_fec 3 \n", "set_bw 1 100 \n"};
  EXPECT_EQ(mcp().tests_commands, want);
  EXPECT_EQ(host_.pauses(), std::vector<uint64_t>{10}) << "only the command with a reply waits";
}

TEST_F(W8Test, WakeOnLanFollowsTheAuxiliaryPowerBit) {
  add();
  struct Case {
    uint32_t vaux, before, after;
  } cases[] = {{0x1, 0x2000 | 0x4, 0x4}, {0x2, 0x4, 0x2000 | 0x4}, {0x0, 0, 0x2000}};
  for (const Case& c : cases) {
    mcp().regs[0x9760] = c.vaux;
    rec_.supported_flag = c.before;
    ASSERT_EQ(get_483xx_wol_capability(&rec_), 0u);
    EXPECT_EQ(rec_.supported_flag, c.after) << c.vaux;
  }
  // All three register roads are closed, so the read fails and the call returns 98. The same setup
  // then gives 36 for another family, which shows that the family is checked before the register
  // is read.
  host_.fail_physical_memory(EACCES);
  host_.remove_tree("/sys/kernel/debug/ardo");
  host_.fault_file("/sys/bus/pci/devices/0000:3b:00.0/config", sim::FileFault{0, {}, EIO});
  EXPECT_EQ(get_483xx_wol_capability(&rec_), 98u);
  rec_.adapter.nic_type = OVMAPI_NIC_46020;
  EXPECT_EQ(get_483xx_wol_capability(&rec_), 36u);
}

TEST_F(W8Test, FourPortBoardsAreTheListedOnes) {
  sim::w8::Setup s;
  s.device = w8products::kRook4x10G;
  s.subsystem = w8products::kSubsysQuadOcp;
  add(s);
  EXPECT_EQ(IsOV483xx4Port1G10GDevice(&rec_), 1u);
  // Only the subsystem id changes, so the device id alone does not make a four-port board.
  rec_.subsystem_id = w8products::kSubsysDual;
  EXPECT_EQ(IsOV483xx4Port1G10GDevice(&rec_), 0u);
}

TEST_F(W8Test, TheWindowIsProgrammedOnlyWhenTheAddressLeavesIt) {
  add();
  // Eight words from 0x7FF0 to 0x800C, which cross a 4 KB boundary at 0x8000.
  for (uint32_t i = 0; i < 8; ++i) mcp().regs[0x7FF0 + 4 * i] = 0x100 + i;
  uint32_t words[8] = {};
  ASSERT_EQ(reg_read_v2(&rec_, 0x7FF0, words, sizeof words), 0u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(words[i], 0x100 + i);
  // The window starts at the address asked for and is not rounded down to 4 KB. A window at 0x7000
  // would have ended at 0x7FFF and needed a second programming.
  EXPECT_EQ(mcp().window_programmed, (std::vector<uint32_t>{0x7FF0}))
      << "0x7FF0 + 4 KB covers all eight";
  mcp().window_programmed.clear();
  uint32_t far[2] = {};
  ASSERT_EQ(reg_read_v2(&rec_, 0x8FFC, far, 8), 0u);
  EXPECT_EQ(mcp().window_programmed, (std::vector<uint32_t>{0x8FFC}));
  // The size has to be a whole number of words; 6 bytes give 97.
  EXPECT_EQ(reg_read_v2(&rec_, 0x8FFC, far, 6), 97u);
  mcp().window_programmed.clear();
  uint32_t v = 0;
  // Neighbouring single reads do not share a window the way the words of one bulk read do.
  ASSERT_EQ(reg_read(&rec_, 0x9760, &v), 0u);
  ASSERT_EQ(reg_read(&rec_, 0x9764, &v), 0u);
  EXPECT_EQ(mcp().window_programmed.size(), 2u) << "each read maps anew";
  ASSERT_EQ(reg_write(&rec_, 0x5000, 0xABCD), 0u);
  EXPECT_EQ(mcp().regs[0x5000], 0xABCDu);
}

TEST_F(W8Test, RegisterReadsFallBackInOrderWithTheirCodes) {
  add();
  mcp().regs[0x9760] = 0x77;
  // With /dev/mem refused the read moves on to the tests node.
  host_.fail_physical_memory(EACCES);
  uint32_t v = 0;
  ASSERT_EQ(reg_read(&rec_, 0x9760, &v), 0u);
  EXPECT_EQ(v, 0x77u);
  EXPECT_EQ(w8regs::debugfs_flag, 1);
  // The first use of the road costs one extra command: the chip number at 0x976C is read before
  // the register that was asked for.
  ASSERT_EQ(mcp().tests_commands.size(), 2u);
  EXPECT_EQ(mcp().tests_commands[0], "reg_read 0x976C \n");
  EXPECT_EQ(mcp().tests_commands[1], "reg_read 0x9760 \n");

  // Without the tests node the configuration-space window answers.
  host_.remove_tree("/sys/kernel/debug/ardo");
  // The value differs from the 0x77 read before, so the answer must come from the new road.
  mcp().regs[0x9760] = 0x78;
  ASSERT_EQ(reg_read(&rec_, 0x9760, &v), 0u);
  EXPECT_EQ(v, 0x78u);
  EXPECT_EQ(fn_.adapter->config32(120), 0x9760u) << "Rook's window address offset";

  // Every road closed after a failed /dev/mem open: 1.
  host_.fault_file("/sys/bus/pci/devices/0000:3b:00.0/config", sim::FileFault{0, {}, EIO});
  EXPECT_EQ(reg_read(&rec_, 0x9760, &v), 1u);
  // reg_iread has its own code for the same failure, 99 instead of 1.
  EXPECT_EQ(reg_iread(&rec_, 0x9760, &v), 99u);
}

TEST(W8DebugfsProbe, TheFamilysChipNumbersOpenTheRoad) {
  // The probe reads the chip number from 0x976C and leaves its verdict in debugfs_flag: 1 opens
  // the road, 2 closes it.
  struct Case {
    sim::w8::Chip chip;
    uint32_t chip_num;
    int flag;
  } cases[] = {{sim::w8::Chip::rook, 0x1634, 1},   {sim::w8::Chip::wren, 0x1764, 1},
               {sim::w8::Chip::finch, 0x8070, 1},  {sim::w8::Chip::finchp, 0x8070, 1},
               {sim::w8::Chip::finchp, 0x8170, 2}, {sim::w8::Chip::rook, 0x0016, 2}};
  for (const Case& c : cases) {
    sim::Host host;
    platform::ScopedPlatform use(host);
    sim::w8::Setup s;
    s.chip = c.chip;
    sim::w8::W8Function fn = sim::w8::add_w8_function(host, s);
    fn.mcp->regs[0x976C] = c.chip_num;
    ADAPTER_INFO r{};
    // The record is filled by hand. Bus 0x3b with device and function 0 has to match the address
    // of the simulated function, or the node would not be found.
    r.bus = 0x3b;
    // The flag is shared by the whole process, so it goes back to 0 before each case to make the
    // probe decide again.
    w8regs::debugfs_flag = 0;
    // The check returns 0 for a refused chip as well; only the flag tells the two outcomes apart.
    ASSERT_EQ(check_regread_dbgfs_support(&r), 0u);
    EXPECT_EQ(w8regs::debugfs_flag, c.flag) << std::hex << c.chip_num;
  }
  // Leaves no verdict behind for the tests that follow.
  w8regs::debugfs_flag = 0;
}

// A reply that does not begin with a number is a failure, never 0; one
// that does is read from its start, whatever follows, also when it is cut
// to the 63-byte buffer.
TEST_F(W8Test, ARegisterReplyIsReadFromItsLeadingNumber) {
  add();
  mcp().regs[0x976C] = 0x1634;
  mcp().regs[0x9760] = 0x77;
  uint32_t v = 0;
  // This read comes before the fixed replies are set, so the chip probe sees a true chip number
  // and opens the road for the cases below.
  ASSERT_EQ(reg_read_dbgfs(&rec_, 0x9760, &v), 0u);
  EXPECT_EQ(v, 0x77u);
  struct Case {
    const char* reply;
    uint32_t rc, value;
  };
  const std::string long_reply = "42 " + std::string(100, 'x');
  // Twenty nines do not fit in 64 bits and count as a failure, whereas -1 is accepted and becomes
  // 0xFFFFFFFF. The last reply is 103 characters, longer than the buffer, and still gives its 42.
  const Case cases[] = {{"", 28, 0},
                        {"\n", 28, 0},
                        {"error", 28, 0},
                        {"ok 42", 28, 0},
                        {"99999999999999999999", 28, 0},
                        {" 119\n", 0, 119},
                        {"-1", 0, 0xFFFFFFFF},
                        {"12abc", 0, 12},
                        {"42 ok", 0, 42},
                        {long_reply.c_str(), 0, 42}};
  for (const Case& c : cases) {
    mcp().tests_reply = c.reply;
    // A marker that a failed read has to leave in place.
    v = 5;
    EXPECT_EQ(reg_read_dbgfs(&rec_, 0x9760, &v), c.rc) << c.reply;
    EXPECT_EQ(v, c.rc == 0 ? c.value : 5u) << c.reply;
  }
}

TEST_F(W8Test, AnUnknownChipNumberClosesTheDebugfsRoadForGood) {
  add(sim::w8::Setup{sim::w8::Chip::finch});
  mcp().regs[0x976C] = 0x4200;
  host_.fail_physical_memory(EACCES);
  uint32_t v = 0;
  ASSERT_EQ(reg_read(&rec_, 0x9760, &v), 0u) << "the configuration-space window answers";
  EXPECT_EQ(w8regs::debugfs_flag, 2);
  // Taken after the probe, so an unchanged count proves that the refusal with 29 comes from the
  // stored flag alone.
  size_t sent = mcp().tests_commands.size();
  EXPECT_EQ(reg_read_dbgfs(&rec_, 0x9760, &v), 29u);
  EXPECT_EQ(mcp().tests_commands.size(), sent) << "nothing more is asked";
  EXPECT_EQ(fn_.adapter->config32(224), 0x9760u) << "Finch's window address offset";
}

// An offsize word holds the offset in its low half and the size in its high half, both in words of
// four bytes. For 0x000E01A0 that is 0xE20000 + 0x1A0 x 4 = 0xE20680 and 0x0E x 4 = 56.
TEST(W8Shmem, OffsizeWordsAndFunctionIndexes) {
  EXPECT_EQ(w8regs::section_address(0x000E01A0), 0xE20680u);
  EXPECT_EQ(w8regs::section_size(0x000E01A0), 56u);
  ADAPTER_INFO rook{}, finch{}, finchp{};
  rook.flags = OVMAPI_FLAG_ROOK;
  finch.flags = OVMAPI_FLAG_FINCH;
  finchp.flags = OVMAPI_FLAG_FINCHP;
  // Rook puts even functions at f / 2 and odd ones at 8 + f / 2, so function 5 lands at 10. The
  // Finch chips use the function number unchanged.
  const uint32_t rook_map[] = {0, 8, 1, 9, 2, 10};
  for (uint32_t f = 0; f < 6; ++f) {
    EXPECT_EQ(w8regs::SHMEM_FUNC(&rook, 0, f), rook_map[f]);
    EXPECT_EQ(w8regs::SHMEM_FUNC(&finch, 0, f), f);
    EXPECT_EQ(w8regs::SHMEM_FUNC(&finchp, 0, f), f);
  }
}

TEST_F(W8Test, ThePublicAreaIsCopiedWithinEachSectionsRoom) {
  add();
  // The register holds only the offset; 0xE00000 is added to it, giving 0xE01234. The real pointer
  // is put back below, because the copy follows it.
  mcp().regs[0x8C20] = 0x1234;
  uint32_t base = 0;
  ASSERT_EQ(get_mcp_public_base_addr(&rec_, &base), 0u);
  EXPECT_EQ(base, 0xE01234u);
  mcp().regs[0x8C20] = sim::w8::kPublicPointer;
  uint32_t pub = 0xE00000 | sim::w8::kPublicPointer;
  // Ports of 4000 bytes keep 3208; functions of 128 keep 120.
  mcp().write_register(pub + 20, (4000 / 4) << 16 | (0x4000 / 4));
  for (uint32_t p = 0; p < 4; ++p) {
    // Three markers per port: the first word, the last word that is kept at 3204, and the first
    // one past the room at 3208, which has to be dropped.
    mcp().write_register(0xE24000 + 4000 * p, 0xA0 + p);
    mcp().write_register(0xE24000 + 4000 * p + 3204, 0xB0 + p);
    mcp().write_register(0xE24000 + 4000 * p + 3208, 0xC0 + p);
  }
  std::vector<uint8_t> data(w8regs::kPublicDataSize, 0);
  ASSERT_EQ(read_mcp_public_data(&rec_, data.data()), 0u);
  for (uint32_t p = 0; p < 4; ++p) {
    // The copy is laid out by the fixed entry size and not by the 4000 bytes between ports in
    // memory. Bytes copied past an entry's room would land in the next one.
    const uint8_t* port = data.data() + w8regs::kPortAt + p * w8regs::kPortMax;
    EXPECT_EQ(nvm_cfg1::load_word(port, 0), 0xA0 + p);
    EXPECT_EQ(nvm_cfg1::load_word(port, 3204), 0xB0 + p);
  }
  EXPECT_EQ(nvm_cfg1::load_word(data.data(), w8regs::kGlobalAt + 20), 47u) << "temperature";
  // Ports of 2000 bytes leave the rest of each entry zero.
  mcp().write_register(pub + 20, (2000 / 4) << 16 | (0x4000 / 4));
  // Cleared again, since the words of the first copy would otherwise still be there after the
  // shorter one.
  std::fill(data.begin(), data.end(), 0);
  ASSERT_EQ(read_mcp_public_data(&rec_, data.data()), 0u);
  const uint8_t* port1 = data.data() + w8regs::kPortAt + w8regs::kPortMax;
  EXPECT_EQ(nvm_cfg1::load_word(port1, 2000 - 4), 0u);
  EXPECT_EQ(nvm_cfg1::load_word(port1, 3204), 0u);
  EXPECT_EQ(read_mcp_public_data(&rec_, nullptr), 1u);
}

TEST_F(W8Test, TheRunningNvmCfg1IsReadFromFirmwareMemory) {
  add();
  // The 0xEE filler makes the comparison fail if the read leaves part of the image unwritten.
  std::vector<uint8_t> cfg(nvm_cfg1::kImageSize, 0xEE);
  ASSERT_EQ(read_nvm_cfg1(&rec_, cfg.data()), 0u);
  EXPECT_EQ(cfg, sim::w8::default_nvm_cfg1(sim::w8::Setup{}));
  EXPECT_EQ(read_nvm_cfg1(&rec_, nullptr), 1u);
}

TEST_F(W8Test, BulkReadsMapOnceAndFallBackPerRegisterWithoutTheMapping) {
  add();
  const std::vector<uint8_t> want = sim::w8::default_nvm_cfg1(sim::w8::Setup{});
  std::vector<uint8_t> cfg(nvm_cfg1::kImageSize, 0xEE);
  // Forgets the windows used so far, so that the limit below applies to this read alone.
  mcp().window_programmed.clear();
  ASSERT_EQ(read_nvm_cfg1(&rec_, cfg.data()), 0u);
  EXPECT_EQ(cfg, want);
  // Two pointer reads of their own, then the 4240 bytes over one mapping
  // whose 4 KB window moves at most twice.
  EXPECT_LE(mcp().window_programmed.size(), 5u);
  std::vector<uint8_t> pub(w8regs::kPublicDataSize, 0);
  mcp().window_programmed.clear();
  ASSERT_EQ(read_mcp_public_data(&rec_, pub.data()), 0u);
  EXPECT_LT(mcp().window_programmed.size(), 20u) << "not one mapping per register";

  // Without /dev/mem every register takes the debugfs road.
  host_.fail_physical_memory(EACCES);
  // Filled again so that the comparison cannot pass on bytes left from the first read.
  std::fill(cfg.begin(), cfg.end(), 0xEE);
  ASSERT_EQ(read_nvm_cfg1(&rec_, cfg.data()), 0u);
  EXPECT_EQ(cfg, want);
  // One command per register: 4240 / 4 = 1060 for the image, and more for the pointers that lead
  // to it.
  EXPECT_GT(mcp().tests_commands.size(), nvm_cfg1::kImageSize / 4);
  std::vector<uint8_t> pub2(w8regs::kPublicDataSize, 0);
  ASSERT_EQ(read_mcp_public_data(&rec_, pub2.data()), 0u);
  // Both roads must deliver the same public area byte for byte; only the speed may differ.
  EXPECT_EQ(pub2, pub);
}

}  // namespace
