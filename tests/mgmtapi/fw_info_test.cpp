/*
 * Exercises the calls that report and rewrite firmware facts held in an adapter's NVRAM. The
 * fixtures give simulated ports hand-built NVRAM images and start the library; tests then alter
 * the image or the live record's chip id, make the call, and compare the caller's record, the
 * EEPROM requests the driver saw and the diagnostic-mode hold in `hMutex`. The live records exist
 * only after `start()`, so changes to them come after it. An image edited under a checksum has to
 * be sealed again unless the broken checksum is the point.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "family2130/family2130.h"
#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "foundation/crc32.h"
#include "nvram_fixture.h"
#include "ov_fw_info_46020.h"
#include "ovmapi_info.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/nvm46020_fixtures.h"

namespace {

// Seeds the CRC with all ones and inverts the result, the form in which the header's two checksum
// words are stored.
uint32_t crc(const uint8_t* p, uint32_t n) { return ~KQComputeCrc32(p, n, 0xFFFFFFFFu); }

// Least significant byte first: 0x11223344 is stored as 44 33 22 11. The header's checksum words
// use this order. The caller must leave room for four bytes at `at`.
void put_le(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Most significant byte first: 0x669955AA is stored as 66 99 55 AA. The header's other words set
// here use this order, unlike its checksums.
void put_be(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

// Recomputes both header checksums: bytes 0 to 15 into the word at 16, and the 136 bytes from 0x74
// to 0xFB into the word at 0xFC. Call it after the last edit in either range; neither range covers
// a checksum word, so the order of the two lines is free.
void seal(std::vector<uint8_t>& n) {
  put_le(n, 16, crc(n.data(), 16));
  put_le(n, 0xFC, crc(n.data() + 0x74, 136));
}

// A 4 KB NVRAM whose header passes the three checks: firmware version 5.21,
// boot code at 0x200 without an image header, and one boot-agent image at
// 0x400 of version 1.2.3 (header word 0x1234) whose option ROM ends at once.
std::vector<uint8_t> good_nvram() {
  std::vector<uint8_t> n = nvramtest::pattern(4096, 0x21);
  put_be(n, 0, 0x669955AA);
  put_be(n, 4, 0x10000);
  put_be(n, 8, 0x10);
  put_be(n, 12, 0x200);
  // Clears the pattern bytes from 0x14 to 0x73, so that the one image entry written next is the
  // only one there.
  std::fill(n.begin() + 0x14, n.begin() + 0x74, 0);
  put_be(n, 0x14 + 4, 0x40);  // type 0, 0x40 words
  put_be(n, 0x14 + 8, 0x400);
  // Major and minor version in one byte each, which the call renders as "v5.21".
  n[0x96] = 5, n[0x97] = 21;
  n[0xF0] = n[0xF1] = n[0xF3] = 0, n[0xF2] = 4;
  n[0x200] = 0;
  n[0x408] = 0x40, n[0x409] = 0;                      // boot-agent header at +0x40
  // Low byte first, so the word reads as 0x1234, the value expected in `boot_agent_info`.
  n[0x440] = 0x34, n[0x441] = 0x12;                   // its first word
  // The version is stored backwards: 3, 2, 1 at rising addresses is reported as "v1.2.3".
  n[0x45C] = 3, n[0x45D] = 2, n[0x45E] = 1;           // version bytes
  n[0x418] = 0x60, n[0x419] = 0;                      // PCI data structure at +0x60
  n[0x460 + 0x14] = 0xFF, n[0x460 + 0x15] = 0x80;     // no code type of interest; last image
  // Comes last because the edits at 0, 0x96 and 0xF0 lie in the checksummed ranges.
  seal(n);
  return n;
}

// eth0 velkx (46020), eth1 velk (3410), eth3 a velk function the test
// turns into a family 2130 record of the old chip line.
class FwInfoTest : public nvramtest::NvramHost {
 protected:
  // The NVRAM image is in place before `start()`, while the family code can only be set
  // afterwards, on the live record. The request log is cleared at the end, so a test sees just its
  // own NVRAM traffic.
  void SetUp() override {
    NvramHost::SetUp();
    add_port("0000:03:00.0", "eth0", "velkx");
    add_port("0000:04:00.0", "eth1", "velk");
    p2130_ = &add_port("0000:06:00.0", "eth3", "velk");
    p2130_->nvm = good_nvram();
    start();
    live("eth3")->adapter.nic_type = OVMAPI_NIC_2130;
    host_.clear_net_requests();
  }

  // An `hMutex` of -1 means the port is not held in diagnostic mode. The port must exist, as the
  // result of `live()` is not tested.
  bool held(const char* name) { return live(name)->hMutex != -1; }

  sim::Adapter* p2130_ = nullptr;
};

// The record a call of version v leaves on the ordinary path, over a
// caller's record of 0xCC bytes.
std::vector<uint8_t> ordinary_result(uint32_t v, const std::vector<uint8_t>& nvram, bool otp) {
  std::vector<uint8_t> rec(sizeof(OV_FW_INFO), 0xCC);
  OV_FW_INFO* r = reinterpret_cast<OV_FW_INFO*>(rec.data());
  r->version = v;
  memcpy(r->nvram_header, nvram.data(), 512);
  // The whole 16-byte text field is cleared before the text goes in, so the bytes after the NUL
  // are expected to be zero, not 0xCC.
  memset(r->bootcode_ver, 0, 16);
  strcpy(r->bootcode_ver, "v5.21");
  // Each threshold adds fields to those of lower versions. For v = 6 the header, both texts and
  // the three self-boot flags up to `hw_selfboot` are set, while the fields of versions 7, 8, 10
  // and 11 keep 0xCC. Versions 4, 6 and 9 add nothing to the one before.
  if (v >= 2) memset(r->boot_agent_ver, 0, 16), strcpy(r->boot_agent_ver, "v1.2.3");
  if (v >= 11) r->boot_agent_info = 0x1234;
  if (v >= 3) r->sw_selfboot = 0, r->selfboot_format = 0;
  if (v >= 5) r->hw_selfboot = 0;
  if (v >= 7) r->otp_selfboot2 = otp ? 1 : 0;
  if (v >= 8) r->ext_vpd = 0;
  if (v >= 10) r->type9_addr_kind = 0;
  return rec;
}

TEST_F(FwInfoTest, EachVersionFillsExactlyItsFields) {
  // A chip with one-time-programmable memory whose self-boot II mark is set
  // (byte 3 of the word at 20), strapped for an EEPROM.
  live("eth3")->chip_rev_id = 0x21920000;
  p2130_->registers->set_reg32(0x7014, 1u << 24);  // strap code 8
  // Byte 23 lies outside both checksummed ranges, so the header stays valid without sealing it
  // again.
  p2130_->nvm[23] = 0xA7;
  for (uint32_t v = 1; v <= 11; ++v) {
    SCOPED_TRACE(v);
    std::vector<uint8_t> rec(sizeof(OV_FW_INFO), 0xCC);
    memcpy(rec.data(), &v, 4);
    ASSERT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), reinterpret_cast<OV_FW_INFO*>(rec.data())), 0u);
    std::vector<uint8_t> expected = ordinary_result(v, p2130_->nvm, true);
    // Compares the entire record, so a write into a field of a later version fails the test just
    // as a missing one does.
    EXPECT_EQ(rec, expected);
    EXPECT_FALSE(held("eth3")) << "diagnostic mode is left";
  }
  // The self-boot probes read the words at 0 and 20; the header is NVRAM
  // bytes 0 to 511, read in the family's requests.
  std::vector<uint32_t> lengths;
  // The log covers all eleven calls; the checks below look at the start of the first: two 4-byte
  // probes, then 32 reads of 16 bytes, which make up the 512-byte header.
  for (const auto& e : eeprom_requests()) lengths.push_back(e.length);
  ASSERT_GE(lengths.size(), 34u);
  EXPECT_EQ(std::vector<uint32_t>(lengths.begin(), lengths.begin() + 2),
            (std::vector<uint32_t>{4, 4}));
  EXPECT_EQ(std::vector<uint32_t>(lengths.begin() + 2, lengths.begin() + 34),
            std::vector<uint32_t>(32, 16));
}

TEST_F(FwInfoTest, VersionsOutsideOneToElevenClearTheHeaderAndGive54) {
  // The values just outside the accepted range on either side.
  for (uint32_t v : {0u, 12u}) {
    SCOPED_TRACE(v);
    std::vector<uint8_t> rec(sizeof(OV_FW_INFO), 0xCC);
    memcpy(rec.data(), &v, 4);
    host_.clear_net_requests();
    EXPECT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), reinterpret_cast<OV_FW_INFO*>(rec.data())),
              54u);
    std::vector<uint8_t> expected(sizeof(OV_FW_INFO), 0xCC);
    memcpy(expected.data(), &v, 4);
    // After the 4-byte version come the 512-byte header and the 16-byte boot-code text. These are
    // cleared even for a refused version, and the rest of the record stays as the caller had it.
    memset(expected.data() + 4, 0, 512 + 16);
    EXPECT_EQ(rec, expected);
    EXPECT_TRUE(eeprom_requests().empty());
  }
}

TEST_F(FwInfoTest, ABadMagicOrChecksumGives58AndKeepsTheNvramImage) {
  const std::vector<uint8_t> good = good_nvram();
  struct Case {
    const char* what;
    size_t at;
  } cases[] = {{"magic", 2},
               {"bootstrap checksum", 9},
               {"bootstrap checksum word", 17},
               {"manufacturing block", 0x80},
               {"manufacturing checksum", 0xFE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from the intact image, so that a single flipped bit is the only damage. It
    // is not sealed again, since that would hide the damage.
    p2130_->nvm = good;
    p2130_->nvm[c.at] ^= 0x01;
    OV_FW_INFO rec;
    memset(&rec, 0, sizeof rec);
    rec.version = 11;
    EXPECT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), &rec), 58u);
    // The caller still gets the header as read, so it can be examined although the call failed.
    EXPECT_EQ(memcmp(rec.nvram_header, p2130_->nvm.data(), 512), 0);
    EXPECT_EQ(rec.boot_agent_ver[0], 0) << "no version texts for a corrupt header";
    EXPECT_EQ(rec.bootcode_ver[0], 0);
    EXPECT_FALSE(held("eth3"));
  }
}

TEST_F(FwInfoTest, ARewrittenManufacturingBlockPassesTheNextRead) {
  OV_FW_INFO rec;
  memset(&rec, 0, sizeof rec);
  rec.version = 11;
  // Reading first fills the record with the header that the write below sends back.
  ASSERT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), &rec), 0u);
  const std::vector<uint8_t> before = p2130_->nvm;

  host_.clear_net_requests();
  // With a last argument of 0 the write is refused with 5, and the 1 used below lets it through.
  EXPECT_EQ(OVmapiWriteFirmwareInfo(handle("eth3"), &rec, 0), 5u);
  EXPECT_TRUE(eeprom_requests().empty()) << "refused before any NVRAM access";

  // The checksum is left stale on purpose: the write call has to recompute it, both in the NVRAM
  // and in the caller's record.
  rec.nvram_header[0x80] ^= 0xFF;
  rec.nvram_header[0xF0] = 0x42;
  uint32_t old_crc;
  memcpy(&old_crc, rec.nvram_header + 0xFC, 4);
  ASSERT_EQ(OVmapiWriteFirmwareInfo(handle("eth3"), &rec, 1), 0u);
  uint32_t new_crc;
  memcpy(&new_crc, rec.nvram_header + 0xFC, 4);
  EXPECT_NE(new_crc, old_crc);
  EXPECT_EQ(new_crc, crc(rec.nvram_header + 0x74, 136));

  std::vector<uint8_t> expected = before;
  // 140 bytes are the 136 of the block plus its 4-byte checksum, from 0x74 to 0xFF. The other
  // header bytes in the record are not written.
  memcpy(expected.data() + 0x74, rec.nvram_header + 0x74, 140);
  EXPECT_EQ(p2130_->nvm, expected) << "only NVRAM bytes 0x74 to 0xFF change";
  for (const auto& e : eeprom_requests()) EXPECT_EQ(e.magic, kEepromWriteMagic);
  EXPECT_FALSE(held("eth3"));

  OV_FW_INFO again;
  memset(&again, 0, sizeof again);
  again.version = 1;
  EXPECT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), &again), 0u);
}

TEST_F(FwInfoTest, WriteRefusals) {
  OV_FW_INFO rec;
  memset(&rec, 0, sizeof rec);
  rec.version = 12;
  EXPECT_EQ(OVmapiWriteFirmwareInfo(handle("eth3"), &rec, 1), 54u);
  rec.version = 3;
  // The version is valid here, so the 36 is about the port: eth0 is of family 46020, which this
  // call does not serve.
  EXPECT_EQ(OVmapiWriteFirmwareInfo(handle("eth0"), &rec, 1), 36u);
  EXPECT_EQ(OVmapiWriteFirmwareInfo(handle("eth3"), nullptr, 1), 5u);
  // Hardware self-boot NVRAM of its chip, then a software self-boot image.
  live("eth3")->chip_rev_id = 0xC000;
  p2130_->nvm[0] = 0x00, p2130_->nvm[1] = 0x00, p2130_->nvm[2] = 0xAB, p2130_->nvm[3] = 0xCD;
  EXPECT_EQ(OVmapiWriteFirmwareInfo(handle("eth3"), &rec, 1), 36u);
  live("eth3")->chip_rev_id = 0xB000;
  p2130_->nvm[0] = 0xA5, p2130_->nvm[1] = 0x22, p2130_->nvm[2] = 0x00, p2130_->nvm[3] = 0x00;
  EXPECT_EQ(OVmapiWriteFirmwareInfo(handle("eth3"), &rec, 1), 36u);
  // Restores the image that the two self-boot cases overwrote, so the last comparison shows that
  // the refusals from here on changed nothing.
  p2130_->nvm = good_nvram();
  live("eth3")->chip_rev_id = 0x21926000;  // a chip the call does not serve
  EXPECT_EQ(OVmapiWriteFirmwareInfo(handle("eth3"), &rec, 1), 36u);
  // Undoes the unsupported chip id; otherwise 36 would come back before the interface query could
  // fail with 255.
  live("eth3")->chip_rev_id = 0;
  host_.fail_request("", SIOCGIFADDR, EIO);
  EXPECT_EQ(OVmapiWriteFirmwareInfo(handle("eth3"), &rec, 1), 255u);
  EXPECT_EQ(p2130_->nvm, good_nvram());
}

TEST_F(FwInfoTest, ASelfBootNvramIsNotReadAndGetsItsOwnFlags) {
  struct Case {
    bool hw, sw;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hw ? "hardware" : "software");
    // The chip of each form, with its image's first word.
    live("eth3")->chip_rev_id = c.hw ? 0xC000 : 0xB000;
    const uint8_t hw[4] = {0x00, 0x00, 0xAB, 0xCD}, sw[4] = {0xA5, 0x22, 0x00, 0x00};
    // Replaces the magic and leaves the checksums stale. The call still succeeds, because a
    // self-boot image is recognised from its first word and the header checks are passed over.
    memcpy(p2130_->nvm.data(), c.hw ? hw : sw, 4);
    host_.clear_net_requests();
    OV_FW_INFO rec;
    memset(&rec, 0xCC, sizeof rec);
    rec.version = 11;
    ASSERT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), &rec), 0u);
    for (const auto& e : eeprom_requests())
      EXPECT_LE(e.offset + e.length, 84u)
          << "only the self-boot words: " << e;
    EXPECT_STREQ(rec.bootcode_ver, c.hw ? "hwsb  0.00" : "sb 1.00");
    // The header field is cleared rather than left at 0xCC, although no header was read.
    EXPECT_EQ(std::vector<uint8_t>(rec.nvram_header, rec.nvram_header + 512),
              std::vector<uint8_t>(512, 0));
    EXPECT_EQ(rec.hw_selfboot, c.hw ? 1u : 0u);
    EXPECT_EQ(rec.sw_selfboot, c.sw ? 1u : 0u);
    EXPECT_EQ(rec.ext_vpd, 0u);
    EXPECT_EQ(rec.type9_addr_kind, 0u);
    EXPECT_EQ(static_cast<uint8_t>(rec.boot_agent_ver[0]), 0xCC) << "no boot agent text";
  }
}

TEST_F(FwInfoTest, RefusalsBeforeTheNvram) {
  OV_FW_INFO rec;
  memset(&rec, 0, sizeof rec);
  rec.version = 1;
  EXPECT_EQ(OVmapiGetFirmwareInfo(handle("eth0"), &rec), 36u);
  EXPECT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), nullptr), 5u);
  EXPECT_EQ(OVmapiGetFirmwareInfo(0xFFFF, &rec), 4u);
  live("eth3")->chip_rev_id = 0x21926000;  // a chip the call does not serve
  EXPECT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), &rec), 36u);
  // A chip whose straps select one-time-programmable memory (register 0 gives code 0).
  live("eth3")->chip_rev_id = 0x21920000;
  // The straps alone decide this: the same chip id is served in the version test, where register
  // 0x7014 is set to give code 8.
  EXPECT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), &rec), 227u);
  live("eth3")->chip_rev_id = 0;
  EXPECT_TRUE(eeprom_requests().empty());
  mgmttest::reset_library();
  // Uses a plain number for the handle, because a lookup by name would itself fail once the
  // library is shut down.
  EXPECT_EQ(OVmapiGetFirmwareInfo(1, &rec), 39u);
}

TEST_F(FwInfoTest, TextFailuresArePassedOnAndTheFirstStopsTheSecond) {
  // The boot code start lies past the NVRAM: the first read of either text fails.
  put_be(p2130_->nvm, 12, 0x100000);
  // The start word at 12 is under the first checksum. Without sealing again, the call would stop
  // at 58 and never reach the texts.
  seal(p2130_->nvm);
  OV_FW_INFO rec;
  memset(&rec, 0, sizeof rec);
  rec.version = 2;
  EXPECT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), &rec), 28u);
  EXPECT_EQ(rec.bootcode_ver[0], 0) << "the boot-code text is not tried after the boot agent's";
  // Version 1 has no boot-agent text, so this time the 28 comes from the boot-code text itself.
  rec.version = 1;
  EXPECT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), &rec), 28u);
  EXPECT_FALSE(held("eth3"));
}

TEST_F(FwInfoTest, ACallerHoldingDiagnosticModeKeepsIt) {
  ASSERT_EQ(OVmapiInitDiag(handle("eth3")), 0u);
  int set = live("eth3")->hMutex;
  OV_FW_INFO rec;
  memset(&rec, 0, sizeof rec);
  rec.version = 2;
  ASSERT_EQ(OVmapiGetFirmwareInfo(handle("eth3"), &rec), 0u);
  // The same value as before shows that the call neither gave up the caller's hold nor replaced it
  // with one of its own.
  EXPECT_EQ(live("eth3")->hMutex, set);
  EXPECT_STREQ(rec.boot_agent_ver, "v1.2.3");
  EXPECT_STREQ(rec.bootcode_ver, "v5.21");
  OVmapiUnInitDiag(handle("eth3"));
}

// A driver that notes, at each NVM read, whether the port is held in
// diagnostic mode.
class HeldDriver : public sim::mgmt::NicDriver {
 public:
  // May be empty, in which case reads go unrecorded; the fixture sets it only after start-up,
  // which keeps start-up's own reads out of the log.
  std::function<void(const std::string& ifname)> on_read;

 protected:
  int get_eeprom(sim::DriverRequest& rq, ethtool_eeprom& hdr, uint8_t* data) override {
    // Runs before the read is passed on, so the note tells the hold at the moment of the access
    // and is made even if the read fails.
    if (on_read) on_read(rq.iface.name);
    return NicDriver::get_eeprom(rq, hdr, data);
  }
};

// eth5: a 10G line port with the test builder's NVM; eth6: a family 3410
// port with a sealed NVM of its own.
class FwInventoryTest : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    p46020_ = &add_port("0000:08:00.0", "eth5", "velkx", 0, kEepromWriteMagic, drv46020_);
    p46020_->nvm = testsupport::fixture_nvm46020(testsupport::NvmGen::W5);
    p3410_ = &add_port("0000:09:00.0", "eth6", "velk", 0, kEepromWriteMagic, drv3410_);
    const uint8_t mac[6] = {0x02, 0x4F, 0x56, 0x00, 0x10, 0x20};
    p3410_->nvm = testsupport::Nvm3410Builder().word(0, 0x669955AA).mac(0x164, mac).seal().bytes();
    start();
    auto note = [this](const std::string& ifname) {
      // Adds " diag" when the port is held, so "eth5 diag" and "eth5" are different entries and
      // one read without the hold is visible in the result.
      seen_.push_back(ifname + (live(ifname.c_str())->hMutex != -1 ? " diag" : ""));
    };
    drv46020_->on_read = note;
    drv3410_->on_read = note;
  }
  bool held(const char* name) { return live(name)->hMutex != -1; }
  // The ports the NVM reads came from, once each in order.
  std::vector<std::string> ports_read() const {
    // Merges neighbouring repeats only: reads of eth5, eth5, eth6, eth5 would give three entries,
    // so a return to an earlier port is kept.
    std::vector<std::string> out;
    for (const std::string& s : seen_)
      if (out.empty() || out.back() != s) out.push_back(s);
    return out;
  }

  std::shared_ptr<HeldDriver> drv46020_ = std::make_shared<HeldDriver>();
  std::shared_ptr<HeldDriver> drv3410_ = std::make_shared<HeldDriver>();
  sim::Adapter* p46020_ = nullptr;
  sim::Adapter* p3410_ = nullptr;
  std::vector<std::string> seen_;
};

TEST_F(FwInventoryTest, InventoryCallsRunTheirBackEndInDiagnosticMode) {
  OV_FW_INFO_46020 info46020;
  memset(&info46020, 0, sizeof info46020);
  info46020.version = 11;
  ASSERT_EQ(OVmapiGet46020FwInfo(handle("eth5"), &info46020), 0u);
  EXPECT_STREQ(info46020.mfw_ver, "BC1 7.10.4");
  EXPECT_EQ(ports_read(), (std::vector<std::string>{"eth5 diag"}));
  EXPECT_FALSE(held("eth5"));

  // The 3410 record is laid over a zeroed buffer of the 46020 record's size.
  std::vector<uint8_t> raw(sizeof(OV_FW_INFO_46020), 0);
  _OV_FW_INFO_3410* info3410 = reinterpret_cast<_OV_FW_INFO_3410*>(raw.data());
  info3410->version = 9;
  seen_.clear();
  ASSERT_EQ(OVmapiGet3410FwInfo(handle("eth6"), info3410), 0u);
  // The address that `SetUp` placed at 0x164 of the NVM, widened to eight bytes by two leading
  // zeros.
  const uint8_t backup[8] = {0, 0, 0x02, 0x4F, 0x56, 0x00, 0x10, 0x20};
  EXPECT_EQ(memcmp(info3410->backup_mac, backup, 8), 0);
  EXPECT_EQ(ports_read(), (std::vector<std::string>{"eth6 diag"}));
  EXPECT_FALSE(held("eth6"));

  // The back-end's code comes back as it is: a header that fails its check.
  p46020_->nvm = nvramtest::pattern(0x10000, 0x46);
  EXPECT_EQ(OVmapiGet46020FwInfo(handle("eth5"), &info46020), 58u);
  info3410->version = 10;
  EXPECT_EQ(OVmapiGet3410FwInfo(handle("eth6"), info3410), 54u);
  EXPECT_FALSE(held("eth5"));
  EXPECT_FALSE(held("eth6"));

  // The log is emptied so that the refusals below, for a wrong family, a null record or an unknown
  // handle, can be shown to end before any NVM access.
  seen_.clear();
  info3410->version = 9;
  EXPECT_EQ(OVmapiGet46020FwInfo(handle("eth6"), &info46020), 36u);
  EXPECT_EQ(OVmapiGet3410FwInfo(handle("eth5"), info3410), 36u);
  EXPECT_EQ(OVmapiGet46020FwInfo(handle("eth5"), nullptr), 5u);
  EXPECT_EQ(OVmapiGet3410FwInfo(0xFFFF, info3410), 4u);
  EXPECT_TRUE(seen_.empty()) << "refused calls read no NVM";
  // The two calls differ here: the 3410 call queries the interface first and gives 255 without a
  // read, while the 46020 call goes straight to the NVM and reports its bad header as 58.
  host_.fail_request("", SIOCGIFADDR, EIO);
  EXPECT_EQ(OVmapiGet3410FwInfo(handle("eth6"), info3410), 255u);
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(OVmapiGet46020FwInfo(handle("eth5"), &info46020), 58u) << "no interface test";
  EXPECT_EQ(ports_read(), (std::vector<std::string>{"eth5 diag"}));
}

TEST_F(FwInventoryTest, AnAdapterAnotherProcessHoldsFailsAtOnce) {
  // `up` carries the child's result to the parent; `down` tells the child when it may end.
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  // Looked up before the fork, so that both processes name the same adapter.
  uint32_t h = handle("eth5");
  pid_t pid = fork();
  if (pid == 0) {
    uint32_t rc = OVmapiInitDiag(h);
    (void)!write(up[1], &rc, sizeof rc);
    // Blocks until the parent writes, which keeps the hold alive for as long as the parent needs
    // it.
    char c;
    (void)!read(down[0], &c, 1);
    // `_exit` ends the child without running the test framework's or the fixture's clean-up a
    // second time. The hold is not given back explicitly; it ends with the process.
    _exit(0);
  }
  uint32_t child = 99;
  // Waits for the child's status, so the parent's call cannot run before the adapter is held.
  ASSERT_EQ(read(up[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ASSERT_EQ(child, 0u);
  OV_FW_INFO_46020 info;
  memset(&info, 0, sizeof info);
  info.version = 11;
  EXPECT_EQ(OVmapiGet46020FwInfo(h, &info), 63u);
  EXPECT_TRUE(seen_.empty()) << "no NVM read while another process holds it";
  (void)!write(down[1], "x", 1);
  int st = 0;
  // The child must be gone before the last call, which succeeds only once the hold has ended.
  waitpid(pid, &st, 0);
  for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
  EXPECT_EQ(OVmapiGet46020FwInfo(h, &info), 0u);
}

}  // namespace
