// The bridge's NVM, register and nvm-cfg access against a recording stand-in
// for the management API: the 1 KB read cache, the status mapping, the swap
// flag, the write flags, reachability and the family 483XX write paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "foundation/crc32.h"
#include "foundation/tsly_debug.h"
#include "mgmtapi/access_key.h"
#include "platform/platform.h"
#include "sim/host.h"

namespace {

using enginetest::FakeMgmt;
using enginetest::select_adapter;

uint32_t nvm_word(const std::vector<uint8_t>& nvm, uint32_t offset) {
  uint32_t w;
  memcpy(&w, nvm.data() + offset, 4);
  return w;
}

// Base fixture for the whole file. The host is declared before the scoped platform that refers to
// it, so it is built first and destroyed last; keep that order. The bridge is a reference to the
// global helper, not a fresh object, so its static state is not rebuilt along with the fixture.
class BridgeNvmTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    select_adapter(OVMAPI_NIC_46020);
  }
  sim::Host host;  // no adapter in D0 unless a test adds one
  platform::ScopedPlatform use{host};
  FakeMgmt api;
  VelkHelper& bridge = g_VelkHelper;
};

// The first read fetches 256 words (1024 bytes) from offset 0 and copies out bytes 8 to 15. The
// repeat and the read at 100 are then served from that buffer, which is why the log holds a single
// call.
TEST_F(BridgeNvmTest, RepeatedSmallReadsNearTheStartComeFromOneCachedRead) {
  uint32_t a[2] = {}, b[2] = {}, c = 0;
  ASSERT_EQ(bridge.td_read_nv_mem_blk(0, 8, 8, a, false), 0u);
  ASSERT_EQ(bridge.td_read_nv_mem_blk(0, 8, 8, b, false), 0u);
  ASSERT_EQ(bridge.td_read_nv_mem32(0, 100, &c, false), 0u);
  auto reads = api.only("ReadFirmware");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].offset, 0u);
  EXPECT_EQ(reads[0].count, 256u);
  EXPECT_EQ(a[0], nvm_word(api.nvm, 8));
  EXPECT_EQ(a[1], nvm_word(api.nvm, 12));
  EXPECT_EQ(b[1], a[1]);
  EXPECT_EQ(c, nvm_word(api.nvm, 100));
}

TEST_F(BridgeNvmTest, ReadsAtOffsetZeroOrReachingPastTheCacheGoToTheAdapter) {
  // A read uses the cache when its offset is not 0 and the byte offset plus the word count stays
  // below 256. So 252 with 12 bytes gives 252 + 3 = 255 and is cached, while 252 with 16 bytes
  // gives 252 + 4 = 256 and goes to the adapter with its own offset and count.
  struct Case {
    uint32_t offset, bytes;
    bool cached;
  } cases[] = {
      {0, 4, false},    // offset 0 is never cached
      {4, 4, true},     //
      {252, 12, true},  // offset + dwords = 255
      {252, 16, false}, // 256
      {1024, 4, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offset);
    // Each case must start with an empty cache. Otherwise the second cached case would be served
    // from the fill of the first and log no read at all.
    VelkHelper::InvalidateReadCache();
    api.log.clear();
    std::vector<uint32_t> out(k.bytes / 4);
    ASSERT_EQ(bridge.td_read_nv_mem_blk(0, k.offset, k.bytes, out.data(), false), 0u);
    auto reads = api.only("ReadFirmware");
    ASSERT_EQ(reads.size(), 1u);
    if (k.cached) {
      EXPECT_EQ(reads[0].offset, 0u);
      EXPECT_EQ(reads[0].count, 256u);
    } else {
      EXPECT_EQ(reads[0].offset, k.offset);
      EXPECT_EQ(reads[0].count, k.bytes / 4);
    }
    EXPECT_EQ(out[0], nvm_word(api.nvm, k.offset));
  }
}

// Invalidation does not depend on the address. The write at 512 leaves the word at 16 alone, yet
// the next read of 16 fetches again, giving two reads; the write to 16 itself forces the third.
TEST_F(BridgeNvmTest, AnyWriteEmptiesTheCache) {
  uint32_t v = 0;
  ASSERT_EQ(bridge.td_read_nv_mem32(0, 16, &v, false), 0u);
  ASSERT_EQ(bridge.td_write_nv_mem32(0, 512, 0x11223344u, false), 0u);
  ASSERT_EQ(bridge.td_read_nv_mem32(0, 16, &v, false), 0u);
  EXPECT_EQ(api.count("ReadFirmware"), 2u);

  // A write inside the cached bytes is seen by the next read.
  ASSERT_EQ(bridge.td_write_nv_mem32(0, 16, 0xCAFEF00Du, false), 0u);
  ASSERT_EQ(bridge.td_read_nv_mem32(0, 16, &v, false), 0u);
  EXPECT_EQ(v, 0xCAFEF00Du);
  EXPECT_EQ(api.count("ReadFirmware"), 3u);
}

// The cache belongs to the handle in g_AdapterInfoEx, not to the device argument, which is 0 in
// both reads. Without that check the second adapter would be given the first one's bytes.
TEST_F(BridgeNvmTest, AReadForAnotherAdapterRefillsTheCache) {
  uint32_t v = 0;
  ASSERT_EQ(bridge.td_read_nv_mem32(0, 16, &v, false), 0u);
  g_AdapterInfoEx.handle = 8;
  ASSERT_EQ(bridge.td_read_nv_mem32(0, 16, &v, false), 0u);
  auto reads = api.only("ReadFirmware");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].handle, 8u);
}

// A fill that fails must not mark the buffer as valid. Once the status is cleared, the same read
// has to reach the adapter again, hence two logged reads and the real word in v.
TEST_F(BridgeNvmTest, AFailedCacheFillIsReportedAndNotKept) {
  api.read_status = OVMAPI_E_NVRAM_TEST_FAILED;
  uint32_t v = 0;
  EXPECT_EQ(bridge.td_read_nv_mem32(0, 16, &v, false), 150u);
  EXPECT_EQ(g_uUpgRetCode, 150u);
  api.read_status = 0;
  ASSERT_EQ(bridge.td_read_nv_mem32(0, 16, &v, false), 0u);
  EXPECT_EQ(v, nvm_word(api.nvm, 16));
  EXPECT_EQ(api.count("ReadFirmware"), 2u);
}

// The second argument is the fallback for a status outside the table. The loop passes 4, which is
// not the result of a row, so a missing row would show up as 4 instead of its own code.
TEST_F(BridgeNvmTest, EveryStatusOfTheTableMapsToItsEngineCode) {
  const uint32_t table[][2] = {
      {1, 34},    {2, 148},   {5, 2},     {8, 161},   {15, 149},  {20, 41},   {21, 158},
      {28, 99},   {36, 16},   {55, 157},  {58, 29},   {59, 150},  {63, 8},    {79, 154},
      {80, 151},  {91, 153},  {93, 152},  {97, 49},   {98, 156},  {106, 159}, {131, 40},
      {200, 60},  {229, 98},  {230, 160}, {235, 155}, {239, 25},  {240, 26},  {241, 27},
      {250, 30},  {253, 163}, {255, 162}, {257, 147},
  };
  for (const auto& row : table) {
    // Cleared for each row, so the recorded code checked below was set by this row and not by the
    // one before.
    g_uUpgRetCode = 0;
    EXPECT_EQ(bridge.ovmapi_to_fwupg_error_code_map(row[0], 4), row[1]) << row[0];
    EXPECT_EQ(g_uUpgRetCode, row[1]);
  }
  // Outside the table: the fallback; zero records nothing.
  EXPECT_EQ(bridge.ovmapi_to_fwupg_error_code_map(12345, 18), 18u);
  // 77 is a marker. A result of 0 must leave it in place, so an earlier failure code survives
  // later successes. With fallback 18 the same status 0 yields a nonzero result, and that one is
  // recorded.
  g_uUpgRetCode = 77;
  EXPECT_EQ(bridge.ovmapi_to_fwupg_error_code_map(0, 0), 0u);
  EXPECT_EQ(g_uUpgRetCode, 77u);
  EXPECT_EQ(bridge.ovmapi_to_fwupg_error_code_map(0, 18), 18u);
  EXPECT_EQ(g_uUpgRetCode, 18u);
}

// Reads fall back to 4 and writes to 18 when the status is not in the table. Offset 1024 lies past
// the cache, so each read really asks the adapter. Only a failed write raises
// g_bIsEEPROMUpdateFailed, and only a successful one raises g_bIsEEPROMUpdate.
TEST_F(BridgeNvmTest, ManagementFailuresComeBackAsMappedCodesWithTheirFallbacks) {
  uint32_t words[4] = {};
  api.read_status = OVMAPI_E_NVRAM_READ_KEY;
  EXPECT_EQ(bridge.td_read_nv_mem_blk(0, 1024, 16, words, false), 152u);
  api.read_status = 4242;  // not in the table
  EXPECT_EQ(bridge.td_read_nv_mem_blk(0, 1024, 16, words, false), 4u);
  EXPECT_FALSE(g_bIsEEPROMUpdateFailed);

  api.write_status = OVMAPI_E_NVRAM_WRITE_KEY;
  EXPECT_EQ(bridge.td_write_nv_mem_blk(0, 1024, 16, words, false), 153u);
  EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
  EXPECT_FALSE(g_bIsEEPROMUpdate);
  api.write_status = 4242;
  EXPECT_EQ(bridge.td_write_nv_mem32(0, 1024, 1, false), 18u);
  EXPECT_EQ(g_uUpgRetCode, 18u);

  api.write_status = 0;
  EXPECT_EQ(bridge.td_write_nv_mem32(0, 1024, 1, false), 0u);
  EXPECT_TRUE(g_bIsEEPROMUpdate);
}

// The bridge swaps in the buffer it is given. For a read that is the output; for a write it is the
// caller's own data, so 0x11223344 comes back as 0x44332211. A caller that reuses the buffer after
// a swapped write has to allow for this.
TEST_F(BridgeNvmTest, SwapReversesEachWordAfterAReadAndBeforeAWrite) {
  uint32_t plain[2] = {}, swapped[2] = {};
  ASSERT_EQ(bridge.td_read_nv_mem_blk(0, 1024, 8, plain, false), 0u);
  ASSERT_EQ(bridge.td_read_nv_mem_blk(0, 1024, 8, swapped, true), 0u);
  EXPECT_EQ(swapped[0], SwapByteU32(plain[0]));
  EXPECT_EQ(swapped[1], SwapByteU32(plain[1]));

  uint32_t data[2] = {0x11223344u, 0x55667788u};
  ASSERT_EQ(bridge.td_write_nv_mem_blk(0, 2048, 8, data, true), 0u);
  // The caller's words are left reversed, and the NVM holds them so.
  EXPECT_EQ(data[0], 0x44332211u);
  EXPECT_EQ(data[1], 0x88776655u);
  EXPECT_EQ(nvm_word(api.nvm, 2048), 0x44332211u);

  // Without the flag, neither the buffer nor the stored word changes its byte order.
  uint32_t kept[1] = {0x01020304u};
  ASSERT_EQ(bridge.td_write_nv_mem_blk(0, 2056, 4, kept, false), 0u);
  EXPECT_EQ(kept[0], 0x01020304u);
  EXPECT_EQ(nvm_word(api.nvm, 2056), 0x01020304u);
}

// The two directions round differently: a write of 5 bytes sends 2 words, a read of 7 bytes asks
// for 7 / 4 = 1 word. A write buffer must therefore hold whole words even when the length does
// not.
TEST_F(BridgeNvmTest, ABlockWriteRoundsItsLengthUpToWholeWords) {
  uint32_t data[2] = {1, 2};
  ASSERT_EQ(bridge.td_write_nv_mem_blk(0, 64, 5, data, false), 0u);
  EXPECT_EQ(api.only("WriteFirmware").at(0).count, 2u);
  uint32_t out[2] = {};
  // Read at 1024 because a small nonzero offset would go through the cache and log 256 words
  // instead of the rounded count.
  ASSERT_EQ(bridge.td_read_nv_mem_blk(0, 1024, 7, out, false), 0u);
  EXPECT_EQ(api.only("ReadFirmware").at(0).count, 1u);  // the remainder is not read
}

// An adapter is reachable when its driver is loaded or the device is in D0. Here neither holds,
// and the call is turned away before the management API is touched, as the empty log at the end
// shows. Register access returns the same 41 but leaves g_uUpgRetCode alone.
TEST_F(BridgeNvmTest, AnUnreachableAdapterGives41RecordedOnlyForNvmAccess) {
  g_AdapterInfoEx.driver_loaded = 0;  // and no configuration space: not in D0
  uint32_t v = 0;
  EXPECT_EQ(bridge.td_read_reg32(0, 0x10, &v), 41u);
  EXPECT_EQ(bridge.td_write_reg32(0, 0x10, 1), 41u);
  EXPECT_EQ(g_uUpgRetCode, 0u);
  EXPECT_EQ(bridge.td_read_nv_mem32(0, 16, &v, false), 41u);
  EXPECT_EQ(g_uUpgRetCode, 41u);
  g_uUpgRetCode = 0;
  EXPECT_EQ(bridge.td_write_nv_mem32(0, 16, 1, false), 41u);
  EXPECT_EQ(g_uUpgRetCode, 41u);
  FWUPG_CFG_DATA row{};
  g_uUpgRetCode = 0;
  EXPECT_EQ(bridge.td_write_nvm_cfg(0, &row, 1), 41);
  EXPECT_EQ(g_uUpgRetCode, 41u);
  EXPECT_TRUE(api.log.empty());
}

// The second way to be reachable: the driver is not loaded, but configuration space shows the
// device in D0. The domain and bus in g_AdapterInfoEx have to match the simulated PCI address, or
// the lookup would not find the device and the read would give 41.
TEST_F(BridgeNvmTest, AnAdapterInD0IsReachableWithItsInterfaceDown) {
  sim::Adapter a;
  a.pci = {0, 3, 0, 0};
  a.vendor_id = 0x1F5B;
  host.add_adapter(a);
  g_AdapterInfoEx.driver_loaded = 0;
  g_AdapterInfoEx.domain = 0;
  g_AdapterInfoEx.bus = 3;
  uint32_t v = 0;
  EXPECT_EQ(bridge.td_read_nv_mem32(0, 16, &v, false), 0u);
}

TEST_F(BridgeNvmTest, RegistersGoThroughTheRegisterSpaceWithTheGrantingKey) {
  api.registers[0x808] = 0x12345678u;
  uint32_t v = 0;
  EXPECT_EQ(bridge.td_read_reg32(0, 0x808, &v), 0u);
  EXPECT_EQ(v, 0x12345678u);
  // 0x900 is not in the fake's register map, so the read fails and gives 4. The write to the same
  // address succeeds, since the fake refuses writes only through write_status.
  EXPECT_EQ(bridge.td_read_reg32(0, 0x900, &v), 4u);  // the read fails
  EXPECT_EQ(bridge.td_write_reg32(0, 0x900, 5), 0u);
  api.write_status = OVMAPI_E_WRITE_FAILED;
  EXPECT_EQ(bridge.td_write_reg32(0, 0x900, 6), 43u);
  // Two register calls failed above, yet nothing was recorded. Only the return value tells a
  // caller about a register failure.
  EXPECT_EQ(g_uUpgRetCode, 0u);
  for (const auto& c : api.log) {
    EXPECT_EQ(c.count, 3u) << c.name;  // memory kind 3
    EXPECT_EQ(c.key, GrantingAccessKey());
  }
}

TEST_F(BridgeNvmTest, TheAccessKeyComesFromItsSettingAndIsNeverLogged) {
  const std::string key = "{11111111-2222-3333-4444-555555555555}";
  // The setting is put in place before the calls so that they pick it up, and removed afterwards
  // because the environment is shared with the tests that follow.
  setenv("OVMAPI_ACCESS_KEY", key.c_str(), 1);
  host.add_dir("/tmp");
  TslyDebug::SetLogFile("/tmp/KVFwUpgDbgLog.log");
  uint32_t words[2] = {};
  bridge.td_read_nv_mem_blk(0, 1024, 8, words, false);
  // The write is made to fail so that whatever is logged on the error path is searched for the key
  // too.
  api.write_status = OVMAPI_E_NVRAM_WRITE_KEY;
  bridge.td_write_nv_mem_blk(0, 1024, 8, words, false);
  TslyDebug::SetLogFile("");
  unsetenv("OVMAPI_ACCESS_KEY");
  ASSERT_EQ(api.log.size(), 2u);
  EXPECT_EQ(api.log[0].key, key);
  EXPECT_EQ(api.log[1].key, key);
  const char* path = "/tmp/KVFwUpgDbgLog.log";
  // If nothing was logged the file may not exist; the text is then empty and the search finds
  // nothing. Searching for the first group alone also catches a key that was logged in part.
  std::string log = host.exists(path) ? host.file_content(path) : "";
  EXPECT_EQ(log.find("11111111"), std::string::npos);
}

// The family 483XX write paths: which secure-upgrade start comes first.
struct WriteCase {
  const char* name;
  uint32_t family;
  // Passed to select_adapter. OVMAPI_FLAG_FINCHP is what separates the two "-mbi" cases.
  uint32_t flags;
  // Copied into VelkHelper::msCmdStr before the write, which is how the bridge learns what kind of
  // upgrade is running.
  const char* mode;
  // Becomes the first word of the data. On family 483XX a first word of kImageHeaderMagic brings a
  // secure start, and 0x12345678 does not.
  uint32_t first_word;
  // The complete expected call log in order, so an extra, missing or reordered call fails the
  // case.
  std::vector<std::string> calls;
};

class BridgeWritePathTest : public BridgeNvmTest,
                            public ::testing::WithParamInterface<WriteCase> {};

TEST_P(BridgeWritePathTest, StartsTheSecureUpgradeTheCommandNeeds) {
  const WriteCase& k = GetParam();
  // Replaces the 46020 adapter that the base SetUp selected; family and flags both have to be in
  // place before the write picks its path.
  select_adapter(k.family, 7, k.flags);
  strcpy(VelkHelper::msCmdStr, k.mode);
  uint32_t data[4] = {k.first_word, 2, 3, 4};
  ASSERT_EQ(bridge.td_write_nv_mem_blk(0, 0, 16, data, false), 0u);
  std::vector<std::string> names;
  for (const auto& c : api.log) names.push_back(c.name);
  EXPECT_EQ(names, k.calls);
}

// On 483XX, "-mbi" needs the FINCHP flag to get the extended start, "-mfw" gets the plain start,
// and "_phy" swaps WriteFirmware for WritePhyFirmware. The image magic triggers a start on 483XX
// but not on 46020, where the same data is simply written.
INSTANTIATE_TEST_SUITE_P(
    Paths, BridgeWritePathTest,
    ::testing::Values(
        WriteCase{"FinchPMbi", OVMAPI_NIC_483XX, OVMAPI_FLAG_FINCHP, "-mbi", 1,
                  {"SecureNvmUpgradeStartEx", "WriteFirmware"}},
        WriteCase{"MbiOnOther483XX", OVMAPI_NIC_483XX, 0, "-mbi", 1, {"WriteFirmware"}},
        WriteCase{"ManagementFirmware", OVMAPI_NIC_483XX, 0, "-mfw", 1,
                  {"SecureNvmUpgradeStart", "WriteFirmware"}},
        WriteCase{"Phy", OVMAPI_NIC_483XX, 0, "_phy", 1, {"WritePhyFirmware"}},
        WriteCase{"ImageFile", OVMAPI_NIC_483XX, 0, "", kImageHeaderMagic,
                  {"SecureNvmUpgradeStart", "WriteFirmware"}},
        WriteCase{"ImageFileOn46020", OVMAPI_NIC_46020, 0, "", kImageHeaderMagic,
                  {"WriteFirmware"}},
        WriteCase{"RawDataOn483XX", OVMAPI_NIC_483XX, 0, "", 0x12345678u, {"WriteFirmware"}}),
    [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// The extended start records the package kind in offset and the size of this write in count: 64
// words are 256 bytes. A refused start has to end the write, or data would be sent without an
// upgrade having been opened.
TEST_F(BridgeNvmTest, TheFinchPPackageUpgradeStartsWithTheWriteSizeAndStopsWhenRefused) {
  select_adapter(OVMAPI_NIC_483XX, 7, OVMAPI_FLAG_FINCHP);
  strcpy(VelkHelper::msCmdStr, "-mbi");
  std::vector<uint32_t> data(64, 0);
  ASSERT_EQ(bridge.td_write_nv_mem_blk(0, 0, 256, data.data(), false), 0u);
  auto starts = api.only("SecureNvmUpgradeStartEx");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].offset, 3u);    // multi-image package
  EXPECT_EQ(starts[0].count, 256u);   // bytes

  // The log is emptied so the WriteFirmware count below belongs to the second write alone. That
  // write relies on the mode text set once above, so the first one must have left it in place.
  api.log.clear();
  api.secure_start_status = OVMAPI_E_BAD_MFW_RESPONSE;
  EXPECT_EQ(bridge.td_write_nv_mem_blk(0, 0, 256, data.data(), false), 151u);
  EXPECT_EQ(api.count("WriteFirmware"), 0u);
  EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
}

// One start is enough because the first write clears msCmdStr. The second block at offset 8 then
// finds no mode and goes straight to the data write. If the text stayed, each block would open the
// upgrade again. A plain start carries kind 1, where the package start carries 3.
TEST_F(BridgeNvmTest, OnlyTheFirstWriteOfAManagementFirmwareUpgradeStartsIt) {
  select_adapter(OVMAPI_NIC_483XX);
  strcpy(VelkHelper::msCmdStr, "-mfw");
  uint32_t data[2] = {1, 2};
  ASSERT_EQ(bridge.td_write_nv_mem_blk(0, 0, 8, data, false), 0u);
  ASSERT_EQ(bridge.td_write_nv_mem_blk(0, 8, 8, data, false), 0u);
  auto starts = api.only("SecureNvmUpgradeStart");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].offset, 1u);
  EXPECT_STREQ(VelkHelper::msCmdStr, "");
}

// Unlike WriteFirmware, which counts words, this call takes bytes: 10 words are passed on as 40,
// not as 10.
TEST_F(BridgeNvmTest, ThePhyDownloadIsGivenItsLengthInBytes) {
  select_adapter(OVMAPI_NIC_483XX);
  strcpy(VelkHelper::msCmdStr, "_phy");
  std::vector<uint32_t> data(10, 0);
  ASSERT_EQ(bridge.td_write_nv_mem_blk(0, 0, 40, data.data(), false), 0u);
  EXPECT_EQ(api.only("WritePhyFirmware").at(0).count, 40u);
}

TEST_F(BridgeNvmTest, FirmwareDumpFileModeReadsAndWritesTheAdaptersDumpFile) {
  VelkHelper::mdwFlags = kFirmwareDumpFileMode;
  std::string content(64, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i);
  host.add_file("/020000AB0001.dmp", content);
  uint32_t words[2] = {};
  // Byte i of the file holds the value i, so the word at offset 8 is made of bytes 8 to 11. The
  // bridge hands it over in file order, without a swap, and although the offset is small the
  // adapter is not asked.
  ASSERT_EQ(bridge.td_read_nv_mem_blk(0, 8, 8, words, false), 0u);
  uint32_t expect;
  memcpy(&expect, content.data() + 8, 4);
  EXPECT_EQ(words[0], expect);

  // Writing to the file does reverse each word: 0x11223344 is stored as the bytes 11 22 33 44. The
  // reversal works on a copy, so the caller's word keeps its value, unlike an NVM write with the
  // swap flag.
  uint32_t data[1] = {0x11223344u};
  ASSERT_EQ(bridge.td_write_nv_mem_blk(0, 16, 4, data, false), 0u);
  EXPECT_EQ(data[0], 0x11223344u);
  std::string after = host.file_content("/020000AB0001.dmp");
  EXPECT_EQ(after.substr(16, 4), std::string("\x11\x22\x33\x44", 4));  // byte-reversed word
  // A short file fails the read as an NVM read failure.
  EXPECT_EQ(bridge.td_read_nv_mem_blk(0, 60, 8, words, false), 150u);
  // All the accesses above, including the short read at 60 that needs 68 of the 64 bytes, were
  // settled by the file alone.
  EXPECT_TRUE(api.log.empty());
}

// Following the link would overwrite whatever file it points at. The write gives 151 instead, and
// the target keeps its content.
TEST_F(BridgeNvmTest, FirmwareDumpFileModeRefusesALinkedDumpFile) {
  VelkHelper::mdwFlags = kFirmwareDumpFileMode;
  host.add_file("/elsewhere", std::string(64, 'x'));
  host.add_symlink("/020000AB0001.dmp", "/elsewhere");
  uint32_t data[1] = {1};
  EXPECT_EQ(bridge.td_write_nv_mem_blk(0, 0, 4, data, false), 151u);
  EXPECT_EQ(host.file_content("/elsewhere"), std::string(64, 'x'));
}

// nvm-cfg options.

class BridgeCfgTest : public BridgeNvmTest {
 protected:
  // Runs the base SetUp first, then switches to family 483XX and replaces the three nvm-cfg calls
  // with versions that answer from the maps below. A test fills the maps before it calls the
  // bridge.
  void SetUp() override {
    BridgeNvmTest::SetUp();
    select_adapter(OVMAPI_NIC_483XX);
    api->GetNvmCFGOptionsLength = [this](uint32_t, uint32_t n, OV_NVM_CFG_OPTION_LEN* rows) {
      for (uint32_t i = 0; i < n; ++i) {
        // An option missing from the map gets length 0, the same answer as one the adapter does
        // not have.
        auto it = lengths.find(rows[i].option_id);
        rows[i].length = it == lengths.end() ? 0 : it->second;
      }
      return 0u;
    };
    api->SetNvmCFGOptions = [this](uint32_t, uint32_t n, OV_NVM_CFG_OPTION* rows) {
      // The records are copied because the array is the bridge's and need not outlive the call.
      // Only the latest call is kept.
      written.assign(rows, rows + n);
      return set_status;
    };
    api->GetNvmCFGOptions = [this](uint32_t, uint32_t n, OV_NVM_CFG_OPTION* rows) {
      for (uint32_t i = 0; i < n; ++i) {
        auto it = values.find(rows[i].option_id);
        // Copies the whole string, so a test value must not be longer than the record's value
        // field. An option without an entry keeps what the bridge passed in.
        if (it != values.end()) memcpy(rows[i].value, it->second.data(), it->second.size());
      }
      return 0u;
    };
  }
  // Option id to length in bytes, as the adapter would report it.
  std::map<uint32_t, uint32_t> lengths;
  // Option id to raw value bytes in adapter order. A string can hold zero bytes, provided it is
  // built with an explicit length.
  std::map<uint32_t, std::string> values;
  std::vector<OV_NVM_CFG_OPTION> written;
  uint32_t set_status = 0;
};

// A restore row replaces the whole request. The second row is an ordinary option, yet just one
// record goes out, with default_cfg set and option id 0.
TEST_F(BridgeCfgTest, AFactoryRestoreRowSendsExactlyOneRestoreRecord) {
  FWUPG_CFG_DATA rows[2] = {};
  rows[0].flag = kCfgFactoryRestoreFlag;
  rows[1].flag = 0x4000;
  ASSERT_EQ(bridge.td_write_nvm_cfg(0, rows, 2), 0);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].version, 1u);
  EXPECT_EQ(written[0].default_cfg, 1u);
  EXPECT_EQ(written[0].option_id, 0u);
  EXPECT_TRUE(g_bIsEEPROMUpdate);
}

// The length comes from the adapter, not from the row. With length 2, 0x0102030405060708 is
// written as 08 07 and its upper bytes are dropped. With a reported length of 200 the record is
// cut to 128, and everything from byte 8 on is zero because the row's value has only 8 bytes.
TEST_F(BridgeCfgTest, OptionValuesAreWrittenLeastSignificantByteFirstInTheirLength) {
  lengths = {{10, 2}, {11, 4}, {12, 200}};
  FWUPG_CFG_DATA rows[3] = {};
  rows[0] = {0x4000, 0x0102030405060708ull, 0, 0, 10, nullptr};
  // The flag is wider than 32 bits on purpose: 0x100000003 has to arrive as entity 3, its upper
  // half dropped.
  rows[1] = {0x100000003ull, 0xAABBCCDDull, 0, 0, 11, nullptr};
  rows[2] = {0x4000, 0x0807060504030201ull, 0, 0, 12, nullptr};
  ASSERT_EQ(bridge.td_write_nvm_cfg(0, rows, 3), 0);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].length, 2u);
  EXPECT_EQ(written[0].value[0], 0x08);
  EXPECT_EQ(written[0].value[1], 0x07);
  EXPECT_EQ(written[0].value[2], 0x00);
  EXPECT_EQ(written[1].entity, 3u);  // low half of the row flag
  EXPECT_EQ(written[1].value[3], 0xAA);
  // A length beyond the value field is cut to it; the value is zero-extended.
  EXPECT_EQ(written[2].length, 128u);
  EXPECT_EQ(written[2].value[7], 0x08);
  EXPECT_EQ(written[2].value[8], 0x00);
}

// The result 60 is a code from the status table, so the mapping was applied and not the write
// fallback of 18.
TEST_F(BridgeCfgTest, AFailedOptionWriteSetsTheFailureFlagAndMapsWithFallback18) {
  lengths = {{10, 1}};
  set_status = OVMAPI_FEATURE_NOT_AVAILABLE;
  FWUPG_CFG_DATA row = {0x4000, 1, 0, 0, 10, nullptr};
  EXPECT_EQ(bridge.td_write_nvm_cfg(0, &row, 1), 60);
  EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
  EXPECT_FALSE(g_bIsEEPROMUpdate);
}

// The format depends on the option and its length. Option 4 holds the bytes 34 12 and prints as
// 0x1234, option 14 prints as text, and length 0 prints NOT APPLICABLE. Option 1 is printed as two
// little-endian words: 11 22 00 00 gives 2211, and 44 33 22 11 gives 11223344.
TEST_F(BridgeCfgTest, ReadOptionsArePrintedAndTheRowsLeftAsTheyWere) {
  lengths = {{3, 1}, {4, 2}, {14, 16}, {1, 8}, {9, 0}};
  // Values with zero bytes need the explicit length, or the string would end at the first zero.
  values = {{3, "\x05"}, {4, std::string("\x34\x12", 2)}, {14, "A1B2"},
            {1, std::string("\x11\x22\x00\x00\x44\x33\x22\x11", 8)}};
  FWUPG_CFG_DATA rows[5] = {};
  const uint32_t ids[5] = {3, 4, 14, 1, 9};
  for (int i = 0; i < 5; ++i) rows[i].option_id = ids[i];
  testing::internal::CaptureStdout();
  ASSERT_EQ(bridge.td_read_nvm_cfg(0, rows, 5), 0u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Option #3: 0x5\n"
            "Option #4: 0x1234\n"
            "Option #14: A1B2\n"
            "MAC 0x2211"
            "11223344\n"
            "NOT APPLICABLE\n");
  // The values go to stdout only. A caller cannot pick them up from its rows.
  EXPECT_EQ(rows[0].value, 0u);
}

// Hexadecimal text is accepted. On failure the function returns 1 and leaves its message in the
// interpreter result, with different texts for a missing element and for one that is not a number.
TEST_F(BridgeNvmTest, InterpreterArrayElementsAreReadAsIntegersWithAMessageOtherwise) {
  enginetest::Interp interp;
  Tcl_SetVar2(interp, "::toe", "DID", "0x46a0", TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "::toe", "PHY_TYPE", "SERDES", TCL_GLOBAL_ONLY);
  uint32_t v = 0;
  EXPECT_EQ(bridge.env_get_int(interp, "DID", &v), 0);
  EXPECT_EQ(v, 0x46A0u);
  EXPECT_EQ(bridge.env_get_int(interp, "BOARD", &v), 1);
  EXPECT_EQ(interp.result(), "$::toe(BOARD) not defined");
  // Cleared so that the next message is compared on its own, without text left by the previous
  // failure.
  Tcl_ResetResult(interp);
  EXPECT_EQ(bridge.env_get_int(interp, "PHY_TYPE", &v), 1);
  EXPECT_EQ(interp.result(), "$::toe(PHY_TYPE) is not a number");
}

TEST_F(BridgeNvmTest, ScriptEvaluationStartsFromAnEmptyResult) {
  enginetest::Interp interp;
  // TCL_STATIC lets Tcl keep the pointer without copying, which is fine for a literal.
  Tcl_SetResult(interp, const_cast<char*>("stale"), TCL_STATIC);
  EXPECT_EQ(bridge.tm_exec_cmd(interp, "set x 5", 0), TCL_OK);
  EXPECT_EQ(interp.result(), "5");
  EXPECT_EQ(bridge.tm_exec_cmd(interp, "no_such_command", 0), TCL_ERROR);
}

}  // namespace
