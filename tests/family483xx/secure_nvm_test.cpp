// Secure NVM commands over the flash-file and EEPROM-magic transports.
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/secure_nvm.h"
#include "ovmapi_info.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using w8test::W8Test;

// Writes each word low byte first, so 0x12435687 becomes the bytes 87 56 43 12 on a host of either
// byte order. Zero bytes stay in the string because they are pushed one by one, which lets a test
// compare a whole flash file with ==.
std::string le(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(w >> (8 * i)));
  return out;
}

// The header of a four-byte image of type 7.
const uint8_t header[32] = {0xAA, 0x55, 0x99, 0x66, 3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,
                            0,    0,    0,    0,    0, 0, 0, 0, 4, 0, 0, 0};

// Counts only the two EEPROM commands. Flash-device requests leave the count alone, so a test can
// demand zero here while uploads still go out as files.
size_t eeprom_requests(const sim::Host& h) {
  size_t n = 0;
  for (const auto& r : h.net_requests())
    if (r.ethtool_cmd == ETHTOOL_GEEPROM || r.ethtool_cmd == ETHTOOL_SEEPROM) ++n;
  return n;
}

// The low 16 bits carry no verdict: 0x00110005 passes on its upper half 0x0011 although its low
// half is 5. A zero word is a failure, so a response that was never filled in does not pass as
// success.
TEST(SecureNvmResponse, OnlyTheUpperHalfIsJudged) {
  struct Case {
    uint32_t word, result;
  } cases[] = {{0x00110005, 0}, {0x00010000, 0}, {0x00160000, 0}, {0x00400000, 0},
               {0x00720000, 1}, {0x000C0000, 1}, {0x12345678, 1}, {0, 1}};
  for (const Case& c : cases) EXPECT_EQ(analyze_nvm_rsp(c.word), c.result) << std::hex << c.word;
}

TEST_F(W8Test, ADriverWithoutStatisticsGives235AndIsAskedAgain) {
  add();
  // No statistics means the access question cannot be settled. The cached answer must then stay at
  // -1, or the second read below would not ask the driver again.
  fn_.adapter->n_stats = 0;
  uint8_t buf[4];
  EXPECT_EQ(secure_nvm_read(ifname(), 0, 4, buf, 1), 235u);
  EXPECT_EQ(gDrvNvmAccess, -1);
  fn_.adapter->n_stats = 4;
  EXPECT_EQ(secure_nvm_read(ifname(), 0x10000, 4, buf, 1), 0u);
  // The answer is cached as 1 only once the driver has given its statistics.
  EXPECT_EQ(gDrvNvmAccess, 1);
  EXPECT_EQ(0, memcmp(buf, nvm().data() + 0x10000, 4));
}

TEST_F(W8Test, WithoutNvmAccessReadsGive257WhileUploadsStillGo) {
  add();
  // With an EEPROM dump length of 0 the driver offers no NVM access. That stops the read but not
  // the uploads, which travel as flash files.
  fn_.driver->eedump_len = 0;
  uint8_t buf[8];
  EXPECT_EQ(secure_nvm_read(ifname(), 0, 8, buf, 1), 257u);
  EXPECT_EQ(eeprom_requests(host_), 0u) << "nothing is sent";
  EXPECT_EQ(secure_nvm_upgrade_begin(ifname(), 2), 0u);
  // This local header hides the file-level one. It describes an image of type 10, and byte 24
  // holds the length, set to 8 below.
  std::vector<uint8_t> header = {0xAA, 0x55, 0x99, 0x66, 3, 0, 0, 0, 10, 0, 0, 0};
  header.resize(32, 0);
  header[24] = 8;
  EXPECT_EQ(secure_nvm_write_data_internal(ifname(), 0, header.data(), 32), 0u);
  OV_SECURE_NVM_BEGIN_EX begin{};
  begin.version = 1;
  begin.command = 2;
  EXPECT_EQ(secure_nvm_upgrade_begin_ex(ifname(), begin), 0u);
  EXPECT_EQ(eeprom_requests(host_), 0u);
}

TEST_F(W8Test, TheVersionedBeginRoundsTheMbiSizeAndRefusesVersion2) {
  add(sim::w8::Setup{sim::w8::Chip::finchp});
  OV_SECURE_NVM_BEGIN_EX begin{};
  // The refused version goes first, while the host's request list and the flashed list are still
  // empty. After the accepted call neither could show that version 2 touched nothing.
  begin.version = 2;
  begin.command = 3;
  begin.package_size = 5;
  EXPECT_EQ(secure_nvm_upgrade_begin_ex(ifname(), begin), 29u);
  EXPECT_TRUE(fn_.driver->flashed.empty());
  EXPECT_TRUE(host_.net_requests().empty()) << "refused before any device access";
  begin.version = 1;
  ASSERT_EQ(secure_nvm_upgrade_begin_ex(ifname(), begin), 0u);
  ASSERT_EQ(fn_.driver->flashed.size(), 1u);
  // The second word is the size of the file itself: seven words of four bytes make 28. The last
  // word is the package size 5 rounded up to a multiple of four, 8.
  EXPECT_EQ(fn_.driver->flashed[0].second, le({0x12435687, 28, 3, 3, 1, 3, 8}));
}

TEST_F(W8Test, FlashFilesAreWrittenByteForByteAndRemoved) {
  add();
  // Taken as a copy before the first upload. The counters move on with each file, and the expected
  // names below are built from their starting values.
  w8nvm::FileCounters start = w8nvm::file_counters();
  ASSERT_EQ(secure_nvm_upgrade_begin(ifname(), 2), 0u);
  ASSERT_EQ(secure_nvm_write_data_internal(ifname(), 0, header, 32), 0u);
  const uint8_t body[4] = {1, 2, 3, 4};
  ASSERT_EQ(secure_nvm_write_data_internal(ifname(), 0x40, body, 4), 0u);
  // One file for the begin, one for the header and one for the body. The last two share the data
  // counter, hence start.data and start.data + 1.
  ASSERT_EQ(fn_.driver->flashed.size(), 3u);
  EXPECT_EQ(fn_.driver->flashed[0].first, w8nvm::upload_name("nvm_putfile", start.begin));
  EXPECT_EQ(fn_.driver->flashed[0].second, le({0x12435687, 24, 3, 3, 1, 2}));
  EXPECT_EQ(fn_.driver->flashed[1].first, w8nvm::upload_name("nvm_write", start.data));
  EXPECT_EQ(fn_.driver->flashed[2].first, w8nvm::upload_name("nvm_write", start.data + 1));
  // Seven words take 28 bytes and the four body bytes follow them, which gives the 32 in the
  // second word.
  EXPECT_EQ(fn_.driver->flashed[2].second, le({0x12435687, 32, 2, 2, 4, 1, 0}) + "\x01\x02\x03\x04");
  for (const auto& f : fn_.driver->flashed) EXPECT_FALSE(host_.exists("/lib/firmware/" + f.first));
  EXPECT_EQ(w8nvm::file_counters().begin_v2, start.begin_v2) << "each writer counts apart";
  // The MCP placed the image: type 7 now has its four bytes.
  ASSERT_EQ(mcp().placed.size(), 1u);
  EXPECT_EQ(mcp().placed[0].type, 7u);
}

TEST_F(W8Test, AFileWhoseFlashIsRefusedIsRemovedAndTheOldTransportServes) {
  add();
  // The driver refuses the file only after it has been written, so the upload has to remove it
  // before it turns to the EEPROM commands.
  host_.fail_ethtool(ifname(), ETHTOOL_FLASHDEV, EOPNOTSUPP);
  w8nvm::FileCounters start = w8nvm::file_counters();
  ASSERT_EQ(secure_nvm_upgrade_begin(ifname(), 2), 0u);
  EXPECT_FALSE(host_.exists("/lib/firmware/" + w8nvm::upload_name("nvm_putfile", start.begin)));
  ASSERT_FALSE(mcp().commands.empty());
  EXPECT_EQ(mcp().commands.back().word, 0x10000u);
  // On the old transport the begin's argument travels in the offset field: the 2 passed above
  // comes back here.
  EXPECT_EQ(mcp().commands.back().offset, 2u);
}

TEST_F(W8Test, AnUnwritableFirmwareFolderFallsBackAndFailsTheConfigurationUpload) {
  add();
  // Without the folder no flash file can be created, so begin, header and body each have to fall
  // back by themselves, and the MCP still places the image.
  host_.remove_tree("/lib/firmware");
  ASSERT_EQ(secure_nvm_upgrade_begin(ifname(), 2), 0u);
  ASSERT_EQ(secure_nvm_write_data_internal(ifname(), 0, header, 32), 0u);
  const uint8_t body[4] = {9, 9, 9, 9};
  ASSERT_EQ(secure_nvm_write_data_internal(ifname(), 0, body, 4), 0u);
  EXPECT_TRUE(fn_.driver->flashed.empty());
  ASSERT_EQ(mcp().placed.size(), 1u);
  _OV_NVM_CFG_OPTION row{};
  row.option_id = 20;
  row.length = 1;
  // The configuration upload has no second transport: a file that cannot be written ends it with
  // 106.
  EXPECT_EQ(ethtool_file_upload_nvmcfg(ifname(), 1, &row), 106u);
}

TEST_F(W8Test, APlantedFileIsNeverOverwrittenOrRemoved) {
  add();
  // The name is worked out before the begin, which would otherwise have moved the counter past it.
  std::string name = w8nvm::upload_name("nvm_putfile", w8nvm::file_counters().begin);
  host_.add_file("/lib/firmware/" + name, "someone else's");
  ASSERT_EQ(secure_nvm_upgrade_begin(ifname(), 1), 0u) << "the old transport serves";
  EXPECT_EQ(host_.file_content("/lib/firmware/" + name), "someone else's");
}

// Files a killed run left under the names an earlier process gave (its
// numbers restart at 0 too) do not stand in the way of this process's
// uploads: the files still go through the driver.
TEST_F(W8Test, FilesLeftByAKilledRunDoNotBlockTheUpload) {
  add();
  // A reference, not a copy, so the names in left must be built before the first upload changes
  // the numbers.
  const w8nvm::FileCounters& c = w8nvm::file_counters();
  // Two names without a process id and one with a foreign id, all using the numbers this process
  // takes next. The upload's own names must differ from all three.
  const std::string left[] = {
      "nvm_putfile-" + std::to_string(c.begin), "nvm_write-" + std::to_string(c.data),
      "nvm_putfile-" + std::to_string(getpid() + 1) + "-" + std::to_string(c.begin)};
  for (const std::string& name : left) host_.add_file("/lib/firmware/" + name, "left behind");
  ASSERT_EQ(secure_nvm_upgrade_begin(ifname(), 2), 0u);
  ASSERT_EQ(secure_nvm_write_data_internal(ifname(), 0, header, 32), 0u);
  EXPECT_EQ(fn_.driver->flashed.size(), 2u) << "both files went through the driver";
  for (const std::string& name : left)
    EXPECT_EQ(host_.file_content("/lib/firmware/" + name), "left behind") << name;
}

TEST_F(W8Test, DeleteAndReadGoAsEepromCommands) {
  add();
  uint8_t buf[8] = {};
  ASSERT_EQ(secure_nvm_read(ifname(), 0x12000, 8, buf, 1), 0u);
  EXPECT_EQ(0, memcmp(buf, nvm().data() + 0x12000, 8));
  // The sum 0xFFFFFFF0 + 8 is 0xFFFFFFF8 and does not wrap, so this offset is refused for lying
  // beyond the NVM, not for an overflow.
  EXPECT_EQ(secure_nvm_read(ifname(), 0xFFFFFFF0u, 8, buf, 1), 59u) << "Bad offset requested";
  ASSERT_EQ(secure_nvm_delete_file(ifname(), 26), 0u);
  uint32_t off = 0, len = 0;
  // The first delete must have taken the entry out of the directory; the second one then finds
  // nothing and gives 80.
  EXPECT_NE(nvm_find_image(ifname(), 26, &off, &len, nullptr), 0u);
  EXPECT_EQ(secure_nvm_delete_file(ifname(), 26), 80u) << "File not found";
}

TEST_F(W8Test, AFailedPhyTransportIsReportedWhateverTheStatusWordSays) {
  add();
  mcp().write_register(0xE20000 + sim::w8::kPhyStatusWord, 3);  // a success left behind
  // Both transports fail, so no data reaches the device. The result must be 28, although the
  // status word still reads 3 from before.
  host_.fail_ethtool(ifname(), ETHTOOL_FLASHDEV, EIO);
  host_.fail_ethtool(ifname(), ETHTOOL_SEEPROM, EIO);
  uint8_t data[8] = {};
  EXPECT_EQ(secure_nvm_write_data_internal_phy(0, data, 8, rec_), 28u);
  host_.clear_request_faults();
  EXPECT_EQ(secure_nvm_write_data_internal_phy(0, data, 8, rec_), 0u);
  // The reverse case: the transport works, but the status word is not 3, so the call fails with 1.
  mcp().write_register(0xE20000 + sim::w8::kPhyStatusWord, 2);
  EXPECT_EQ(secure_nvm_write_data_internal_phy(0, data, 8, rec_), 1u);
}

// A PHY image larger than any of the family's is refused before a byte of
// it is copied or sent; an honest 4 GiB buffer (untouched pages, so it costs
// no memory) is refused at once too.
TEST_F(W8Test, APhyImageLargerThanTheFamilysLargestIsRefusedBeforeAnyCopy) {
  add();
  mcp().write_register(0xE20000 + sim::w8::kPhyStatusWord, 3);
  constexpr uint32_t kLargest = 16u << 20;
  std::vector<uint8_t> image(kLargest + 1, 0x5A);
  const size_t huge = 0xFFFFFFFFu;
  // A readable mapping of the full length, so the length given is true and only the size limit can
  // refuse it. MAP_NORESERVE keeps the kernel from setting memory aside for it.
  void* untouched = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(untouched, MAP_FAILED);
  const struct {
    const char* what;
    const uint8_t* data;
    uint32_t length;
  } cases[] = {{"one byte past the largest", image.data(), kLargest + 1},
               {"4 GiB", static_cast<const uint8_t*>(untouched), 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the empty list below speaks for this call alone.
    host_.clear_net_requests();
    ASSERT_EQ(secure_nvm_write_data_internal_phy(0, c.data, c.length, rec_), 229u);
    EXPECT_TRUE(host_.net_requests().empty()) << "nothing sent";
    EXPECT_TRUE(fn_.driver->flashed.empty());
  }
  munmap(untouched, huge);
  // The limit is inclusive: 16 MiB, 16777216 bytes, passes and one byte more does not.
  EXPECT_EQ(secure_nvm_write_data_internal_phy(0, image.data(), kLargest, rec_), 0u) << "the largest goes out";
  ASSERT_EQ(fn_.driver->flashed.size(), 1u);
  EXPECT_GE(fn_.driver->flashed[0].second.size(), size_t{kLargest});
}

TEST_F(W8Test, ALengthThatCannotFitARequestIsRefused) {
  add();
  uint8_t b = 0;
  // With a 16-byte ethtool_eeprom header in front, this length would wrap to 8 in 32-bit
  // arithmetic. It has to be refused before a buffer is sized from it or the single byte b is read
  // past its end.
  EXPECT_EQ(os_if_send_flash_ethtool_cmd(ifname(), 0x20000, 0, &b, 0xFFFFFFF8u, false), 5u);
  EXPECT_TRUE(host_.net_requests().empty());
}

}  // namespace
