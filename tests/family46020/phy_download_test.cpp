#include <gtest/gtest.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "family46020/chip_map.h"
#include "family46020/family46020.h"
#include "family46020/phy_download.h"
#include "foundation/crc32.h"
#include "mgmtapi/access_key.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "sim/family46020/ext_phy.h"
#include "tests/support/family46020_sim.h"
#include "tests/support/phy_file_builder.h"

namespace {

using namespace family46020;
using sim::family46020::ExtPhy;
using sim::family46020::MailboxPhy;
using sim::family46020::SerialRomPhy;
using sim::family46020::SpiFlashPhy;
using testsupport::NvmGen;
using testsupport::phy_data;
using testsupport::phy_file;
using testsupport::PhyFile;

constexpr uint32_t kBadRom = 228, kBadFile = 229, kAccessFailed = 230;

class PhyDownload : public testsupport::Family46020Sim {
 protected:
  PhyDownload() { tag_ = 0xA7; }

  // A W6 whose first port carries the two external-PHY words, the PHY
  // behind eth0.
  void run(uint32_t word, uint32_t word2, std::shared_ptr<ExtPhy> phy) {
    sim::family46020::ChipSetup chip = sim::family46020::w6_chip();
    chip.ports[0][0].ext_phy = word;
    chip.ports[0][0].ext_phy2 = word2;
    fns_ = add(chip, 2, testsupport::fixture_nvm46020(NvmGen::W6));
    phy_ = std::move(phy);
    sim::family46020::attach_phy(host_, *fns_[0], phy_);
    start();
  }
  // Other port words and another PHY on the running port.
  void set_phy(uint32_t word, uint32_t word2, std::shared_ptr<ExtPhy> phy) {
    fns_[0]->registers->set_reg32(sim::family46020::kShmemAt + kShmemExtPhyCfg, word);
    fns_[0]->registers->set_reg32(sim::family46020::kShmemAt + kShmemExtPhy2Cfg, word2);
    phy_ = std::move(phy);
    sim::family46020::attach_phy(host_, *fns_[0], phy_);
  }
  uint32_t write(const std::vector<uint8_t>& file) {
    ADAPTER_INFO copy = *live("eth0");
    host_.clear_pauses();
    host_.clear_net_requests();
    return Write46020PhyFirmware(&copy, file.data(), uint32_t(file.size()));
  }
  std::vector<uint32_t> bracket() const { return {kPhyPrepareMagic, kPhyRestoreMagic}; }
  size_t pauses_of(uint64_t us) const {
    size_t n = 0;
    for (uint64_t p : host_.pauses()) n += p == us;
    return n;
  }
  bool ethtool_ran() const {
    for (const auto& c : host_.commands_run())
      if (!c.empty() && c[0] == "ethtool") return true;
    return false;
  }
  // The trace against tests/family46020/golden/<name>.txt: its line count
  // and CRC-32, and the first lines in full so that the start of every
  // loader reads as its register sequence. ORVN_UPDATE_GOLDEN=1 rewrites it.
  void expect_golden(const std::string& name, size_t head_lines) {
    const std::string text = sim::family46020::trace_text(phy_->trace);
    size_t lines = 0, head_end = 0;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n' && ++lines == head_lines) head_end = i + 1;
    if (lines < head_lines) head_end = text.size();
    char summary[64];
    snprintf(summary, sizeof summary, "lines %zu crc %08X\n", lines,
             ~KQComputeCrc32(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), 0xFFFFFFFF));
    const std::string want = summary + text.substr(0, head_end);
    const std::string path = std::string(ORVN_SOURCE_DIR) + "/tests/family46020/golden/" + name + ".txt";
    if (getenv("ORVN_UPDATE_GOLDEN")) {
      std::ofstream(path) << want;
      return;
    }
    std::ifstream in(path);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), want) << path;
  }
  std::vector<sim::Adapter*> fns_;
  std::shared_ptr<ExtPhy> phy_;
};

TEST_F(PhyDownload, FilesTheHeaderRefusesNeverReachThePhy) {
  struct Case {
    const char* name;
    PhyFile file;
    size_t cut;  // bytes kept, 0: all
    uint32_t status;
  };
  PhyFile swapped;
  swapped.magic = 0xAA559966;
  PhyFile format1;
  format1.format = 1;
  PhyFile unknown;
  unknown.tag = "7760";
  PhyFile other_phy;
  other_phy.tag = "7752";
  const Case cases[] = {
      {"magic in the wrong byte order", swapped, 0, kBadFile},
      {"format version 1", format1, 0, kBadFile},
      {"shorter than the header", PhyFile{}, 19, kBadFile},
      {"unknown tag", unknown, 0, kBadFile},
      {"no PHY of the file's type", other_phy, 0, OVMAPI_NOT_SUPPORTED_NIC},
  };
  run(0x0B05, 0, std::make_shared<MailboxPhy>(5));
  for (const Case& c : cases) {
    std::vector<uint8_t> f = phy_file(c.file);
    if (c.cut) f.resize(c.cut);
    EXPECT_EQ(write(f), c.status) << c.name;
  }
  EXPECT_TRUE(phy_->trace.empty());
  EXPECT_FALSE(ethtool_ran());
}

TEST_F(PhyDownload, Mailbox775x6DownloadsProgramsAndChecksTheCrc) {
  auto phy = std::make_shared<MailboxPhy>(5);
  run(0x0B05, 0, phy);
  const std::vector<uint8_t> data = phy_data(6);  // a short last word
  ASSERT_EQ(write(phy_file({"7753", 0x669955AA, 2, 0, data})), 0u);
  std::vector<uint8_t> padded = data;
  padded.resize(8, 0);
  EXPECT_EQ(phy->firmware(), padded);
  EXPECT_EQ(phy->driver_requests, bracket());
  EXPECT_TRUE(phy->link_up);
  // Two busy programming polls 10 ms apart, one processor-running poll of 20 ms.
  EXPECT_EQ(host_.pauses(), (std::vector<uint64_t>{10000, 10000, 20000}));
  expect_golden("mailbox_775x6", 140);
}

TEST_F(PhyDownload, Mailbox775x6ProgrammingWordsEndTheWait) {
  struct Case {
    uint16_t word;
    bool high;
    uint32_t status;
  };
  const Case cases[] = {
      {0x600D, false, 0}, {0x600D, true, 0}, {0xDEAD, false, kAccessFailed}, {0xDEAD, true, kAccessFailed}};
  auto phy = std::make_shared<MailboxPhy>(5);
  run(0x1205, 0, phy);
  for (const Case& c : cases) {
    phy->programming_result = c.word;
    phy->result_in_high = c.high;
    phy->programming_polls = 0;
    phy->driver_requests.clear();
    EXPECT_EQ(write(phy_file({"7756", 0x669955AA, 2, 0, phy_data(8)})), c.status) << std::hex << c.word;
    // Answered at once: no programming pause.
    EXPECT_EQ(pauses_of(10000), 0u);
    EXPECT_EQ(phy->driver_requests, bracket());
  }
}

TEST_F(PhyDownload, Mailbox775x6CrcBitsDecide) {
  const std::pair<uint16_t, uint32_t> cases[] = {
      {0x4000, 0}, {0x7FFF, 0}, {0x3FFF, kAccessFailed}, {0x8000, kAccessFailed}, {0xC000, kAccessFailed}};
  auto phy = std::make_shared<MailboxPhy>(5);
  run(0x0D05, 0, phy);
  for (auto [crc, status] : cases) {
    phy->crc_register = crc;
    EXPECT_EQ(write(phy_file({"7754", 0x669955AA, 2, 0, phy_data(4)})), status) << std::hex << crc;
  }
}

TEST_F(PhyDownload, APhyThatNeverAnswersGivesUpAfterItsCountWithTheLinkRestored) {
  auto phy = std::make_shared<MailboxPhy>(5);
  run(0x1105, 0, phy);
  phy->answers = false;
  EXPECT_EQ(write(phy_file({"7755", 0x669955AA, 2, 0, phy_data(8)})), kBadRom);
  EXPECT_EQ(pauses_of(50), 1000u);
  EXPECT_EQ(phy->driver_requests, bracket());
  EXPECT_TRUE(phy->link_up);

  // The programming never ends: 1000 passes 10 ms apart, then 230.
  phy->answers = true;
  phy->programming_polls = 5000;
  phy->driver_requests.clear();
  EXPECT_EQ(write(phy_file({"7755", 0x669955AA, 2, 0, phy_data(8)})), kAccessFailed);
  EXPECT_EQ(pauses_of(10000), 1000u);
  EXPECT_EQ(phy->driver_requests, bracket());

  // The processor never runs: 1000 reads 20 ms apart.
  phy->programming_polls = 0;
  phy->not_running_reads = 5000;
  phy->driver_requests.clear();
  EXPECT_EQ(write(phy_file({"7755", 0x669955AA, 2, 0, phy_data(8)})), kAccessFailed);
  EXPECT_EQ(pauses_of(20000), 1000u);
  EXPECT_EQ(phy->driver_requests, bracket());
}

TEST_F(PhyDownload, Mailbox7752StreamsTheWordsAndWaitsFiveSeconds) {
  auto phy = std::make_shared<MailboxPhy>(3);
  run(0x0703, 0, phy);
  const std::vector<uint8_t> data = phy_data(10);
  ASSERT_EQ(write(phy_file({"7752", 0x669955AA, 2, 0, data})), 0u);
  std::vector<uint8_t> padded = data;
  padded.resize(12, 0);
  EXPECT_EQ(phy->firmware(), padded);
  EXPECT_EQ(pauses_of(5000), 1000u);
  EXPECT_EQ(phy->driver_requests, bracket());
  expect_golden("mailbox_7752", 80);
}

TEST_F(PhyDownload, SpiFlashGetsTheFileInFourBytePiecesAndItsVersionIsChecked) {
  auto phy = std::make_shared<SpiFlashPhy>(2);
  run(0x0802, 0, phy);
  const std::vector<uint8_t> data = phy_data(1026);
  ASSERT_EQ(write(phy_file({"sfph", 0x669955AA, 2, 0, data})), 0u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), phy->flash().begin()));
  EXPECT_EQ(phy->flash()[1026], 0xFF) << "erased past the data";
  // 256 pieces of 4 bytes and one of 2: one 5 ms pause each.
  EXPECT_EQ(pauses_of(5000), 257u);
  size_t four = 0, two = 0;
  for (const auto& a : phy->trace)
    if (a.write && a.devad == 3 && a.reg == 0xE028) four += a.value == 8, two += a.value == 6;
  EXPECT_EQ(four, 256u);
  EXPECT_EQ(two, 1u);
  EXPECT_EQ(pauses_of(500000), 1u);
  EXPECT_EQ(pauses_of(10000000), 1u);
  EXPECT_EQ(phy->driver_requests,
            (std::vector<uint32_t>{kPhyPrepareMagic, kPhyCompletedMagic, kPhyRestoreMagic}));
  expect_golden("spi_flash_sfx7101", 120);
}

TEST_F(PhyDownload, SpiFlashRefusals) {
  auto phy = std::make_shared<SpiFlashPhy>(2);
  run(0x0802, 0, phy);
  // The DSP is not waiting for a download: refused before any SPI write.
  phy->dsp_waiting = 0x0008;
  EXPECT_EQ(write(phy_file({"sfph", 0x669955AA, 2, 0, phy_data(400)})), kBadRom);
  for (const auto& a : phy->trace) EXPECT_FALSE(a.write && a.devad == 3) << std::hex << a.reg;
  EXPECT_EQ(phy->driver_requests, bracket());

  // Shorter than the version text: no PHY access after the probe.
  phy->trace.clear();
  phy->dsp_waiting = 0x000A;
  EXPECT_EQ(write(phy_file({"sfph", 0x669955AA, 2, 0, phy_data(337)})), kBadRom);
  EXPECT_EQ(phy->trace.size(), 1u);

  // The reset bit never clears: ten attempts 50 ms apart.
  phy->reset_sticks = true;
  EXPECT_EQ(write(phy_file({"sfph", 0x669955AA, 2, 0, phy_data(400)})), kBadRom);
  EXPECT_EQ(pauses_of(50000), 10u);
  phy->reset_sticks = false;

  // One failed data write leaves the flash short of the file although the
  // version bytes came through: refused.
  const std::vector<uint8_t> file = phy_file({"sfph", 0x669955AA, 2, 0, phy_data(400)});
  phy->trace.clear();
  ASSERT_EQ(write(file), 0u);
  long first_piece_end = -1;
  for (size_t i = 0; i < phy->trace.size() && first_piece_end < 0; ++i)
    if (phy->trace[i].write && phy->trace[i].devad == 3 && phy->trace[i].reg == 0xE028 &&
        phy->trace[i].value == 8)
      first_piece_end = long(i);
  ASSERT_GT(first_piece_end, 0);
  phy->fail_access(first_piece_end - 1);  // the last data byte of the first piece
  EXPECT_EQ(write(file), kBadRom);
  EXPECT_NE(phy->flash()[3], file[20 + 3]);
  EXPECT_EQ(phy->flash()[334], 'R') << "the version came through";
}

TEST_F(PhyDownload, SerialRomTakesAWholeRomBehindTheProtection) {
  auto phy = std::make_shared<SerialRomPhy>(4);
  run(0x0904, 0, phy);
  const std::vector<uint8_t> data = phy_data(kTsxRomSize);
  ASSERT_EQ(write(phy_file({"7741", 0x669955AA, 2, 0, data})), 0u);
  EXPECT_EQ(phy->rom(), data);
  EXPECT_TRUE(phy->protected_now()) << "protection set again at the end";
  EXPECT_EQ(phy->driver_requests, bracket());
  expect_golden("serial_rom_7741", 400);
}

TEST_F(PhyDownload, SerialRomRefusesAShortFileBeforeTouchingThePort) {
  auto phy = std::make_shared<SerialRomPhy>(4);
  run(0x0304, 0, phy);
  EXPECT_EQ(write(phy_file({"7716", 0x669955AA, 2, 0, phy_data(kTsxRomSize - 1)})), kBadFile);
  EXPECT_TRUE(phy->trace.empty());
  EXPECT_FALSE(ethtool_ran());
}

TEST_F(PhyDownload, SerialRomThatNeverSignalsGivesUpWithTheLinkRestored) {
  auto phy = std::make_shared<SerialRomPhy>(4);
  run(0x0604, 0, phy);
  phy->answers = false;
  EXPECT_EQ(write(phy_file({"7739", 0x669955AA, 2, 0, phy_data(kTsxRomSize)})), kBadRom);
  EXPECT_EQ(pauses_of(6000), 1000u);
  EXPECT_EQ(phy->driver_requests, bracket());
  EXPECT_TRUE(phy->link_up);
}

TEST_F(PhyDownload, PortWordChoiceTypeAndAddress) {
  // A 7741 file on a first word of type 0x0A00 goes to the serial-ROM loader
  // at that word's address; when both words carry the type the first wins.
  struct Case {
    uint32_t word, word2;
    uint8_t address;
  };
  const Case cases[] = {{0x0A06, 0, 6}, {0x0906, 0x0907, 6}, {0x0100, 0x0907, 7}};
  run(0, 0, std::make_shared<SerialRomPhy>(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    auto phy = std::make_shared<SerialRomPhy>(c.address);
    set_phy(c.word, c.word2, phy);
    const std::vector<uint8_t> data = phy_data(kTsxRomSize, uint8_t(c.address));
    EXPECT_EQ(write(phy_file({"7741", 0x669955AA, 2, 0, data})), 0u);
    EXPECT_EQ(phy->rom(), data);
  }
}

// Every access of one run fails in turn: never success, and whenever the
// port was prepared the link is restored last. The PHY's memory then holds
// a partial image that the next download replaces whole.
TEST_F(PhyDownload, EveryFailedAccessIsReportedAndTheLinkRestored) {
  struct Loader {
    const char* name;
    uint32_t word;
    std::function<std::shared_ptr<ExtPhy>()> make;
    PhyFile file;
    long every_up_to;  // every access up to here fails in turn, then every stride-th
    long stride;
  };
  const Loader loaders[] = {
      {"775x6", 0x0B05, [] { return std::make_shared<MailboxPhy>(5); }, {"7753", 0x669955AA, 2, 0, phy_data(8)}, -1, 1},
      {"7752", 0x0705, [] { return std::make_shared<MailboxPhy>(5); }, {"7752", 0x669955AA, 2, 0, phy_data(8)}, -1, 1},
      {"sfx7101", 0x0805, [] { return std::make_shared<SpiFlashPhy>(5); }, {"sfph", 0x669955AA, 2, 0, phy_data(340)}, -1, 1},
      // A whole ROM takes some 100000 accesses: the set-up and the first two
      // blocks access by access, then every 4999th.
      {"serial rom", 0x0905, [] { return std::make_shared<SerialRomPhy>(5); },
       {"7741", 0x669955AA, 2, 0, phy_data(kTsxRomSize)}, 900, 4999},
  };
  run(0, 0, std::make_shared<MailboxPhy>(1));
  for (const Loader& l : loaders) {
    SCOPED_TRACE(l.name);
    set_phy(l.word, 0, l.make());
    const std::vector<uint8_t> file = phy_file(l.file);
    ASSERT_EQ(write(file), 0u);
    const long total = long(phy_->trace.size());
    for (long n = 0; n < total; n += (l.every_up_to < 0 || n < l.every_up_to) ? 1 : l.stride) {
      phy_->trace.clear();
      phy_->fail_access(n);
      phy_->driver_requests.clear();
      const uint32_t rc = write(file);
      EXPECT_NE(rc, 0u) << "access " << n;
      if (!phy_->driver_requests.empty()) {
        EXPECT_EQ(phy_->driver_requests.front(), kPhyPrepareMagic);
        EXPECT_EQ(phy_->driver_requests.back(), kPhyRestoreMagic) << "access " << n;
      }
    }
  }
}

// The download's request socket is opened first: without it the call gives
// 106 before the port is identified, prepared or touched, and a request that
// fails on an open socket is still 230.
TEST_F(PhyDownload, ASocketThatCannotBeOpenedGives106BeforeAnyAccess) {
  run(0x0B05, 0, std::make_shared<MailboxPhy>(5));
  const std::vector<uint8_t> file = phy_file({"7753", 0x669955AA, 2, 0, phy_data(64)});
  for (int err : {EMFILE, ENFILE, EACCES}) {
    SCOPED_TRACE(err);
    host_.fail_request_socket(err);
    EXPECT_EQ(write(file), uint32_t{OVMAPI_E_OPEN_FAILED});
    EXPECT_TRUE(host_.net_requests().empty());
  }
  EXPECT_TRUE(phy_->trace.empty());
  EXPECT_FALSE(ethtool_ran());
  host_.fail_request_socket(0);
  host_.fail_request("eth0", SIOCGMIIREG, EIO);
  EXPECT_EQ(write(file), kAccessFailed);
  host_.clear_request_faults();
  EXPECT_EQ(write(file), 0u);
}

TEST_F(PhyDownload, WritePhyFirmwareEndToEndOnAW6Port) {
  auto phy = std::make_shared<MailboxPhy>(5);
  run(0x0B05, 0, phy);
  ASSERT_EQ(OVmapiInitDiag(handle("eth0")), 0u);
  const std::string key = GrantingAccessKey();
  const std::vector<uint8_t> data = phy_data(4096);
  const std::vector<uint8_t> file = phy_file({"7753", 0x669955AA, 2, 0, data});
  ASSERT_EQ(OVmapiWritePhyFirmware(handle("eth0"), file.data(), uint32_t(file.size()), key.c_str()), 0u);
  EXPECT_EQ(phy->firmware(), data);
  EXPECT_EQ(phy->driver_requests, bracket());
  // The driver requests as the ethtool program was run, no shell.
  std::vector<std::vector<std::string>> ethtool;
  for (const auto& c : host_.commands_run())
    if (!c.empty() && c[0] == "ethtool") ethtool.push_back(c);
  char prepare[16], restore[16];
  snprintf(prepare, sizeof prepare, "0x%x", kPhyPrepareMagic);
  snprintf(restore, sizeof restore, "0x%x", kPhyRestoreMagic);
  EXPECT_EQ(ethtool, (std::vector<std::vector<std::string>>{
                         {"ethtool", "-E", "eth0", "magic", prepare, "offset", "0", "value", "0"},
                         {"ethtool", "-E", "eth0", "magic", restore, "offset", "0", "value", "0"}}));
  // A port without that PHY: 36, nothing run.
  ASSERT_EQ(OVmapiInitDiag(handle("eth1")), 0u);
  EXPECT_EQ(OVmapiWritePhyFirmware(handle("eth1"), file.data(), uint32_t(file.size()), key.c_str()),
            OVMAPI_NOT_SUPPORTED_NIC);
  OVmapiUnInitDiag(handle("eth1"));
  OVmapiUnInitDiag(handle("eth0"));
}

}  // namespace
