/*
 * Runs the routines that read and write boot settings, iSCSI images, extended VPD data and MAC
 * addresses in a simulated port's NVRAM, and checks both the result codes and the bytes left
 * behind. Tests build an NVRAM image, load it with begin_with, and pass the local record r_ to the
 * routine under test. nvm() is the simulated memory itself, so a test can damage or replace it
 * between calls. The last fixture puts two ports on one EEPROM, where one port's register guards
 * the writes of the other.
 */
#include <gtest/gtest.h>

#include <vector>

#include "family2130/config_blocks.h"
#include "family2130/directory.h"
#include "family2130/nvram_bytes.h"
#include "lynt_fixture.h"
#include "ov_uba_params.h"
#include "ovmapi_nvram_cfg.h"
#include "tests/support/nvram2130_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nvram2130::Image;
using nvram2130::Layout;
using sim::lynt::NvramForm;

constexpr uint32_t kSingle = 0x2173000;  // one port, no region B
constexpr uint32_t kFerlo = 0x2149000;   // four ports, region B

// A full settings block with most fields nonzero, so a field that is not stored shows up when it
// is read back. Tests vary the protocol through the argument and change other fields afterwards.
OV_UBA_PARAMS params(uint32_t prot) {
  OV_UBA_PARAMS p{};
  p.version = 2;
  p.uba_enable = 1;
  p.boot_prot = prot;
  p.boot_type = 3;
  p.hide_setup_prompt = 1;
  p.delay_time = 7;
  p.setup_hot_key = 1;
  p.link_speed = 3;
  p.magic_packet_wol = 1;
  p.vlan_enable = 1;
  // Wider than the 16-bit field in the NVRAM, so 0xABCD is what must be stored and read back.
  p.vlan_value = 0x1ABCD;
  return p;
}

// A directory NVRAM with an iSCSI image per port, an extended VPD image,
// the MAC fields and unowned feature bits set.
Layout config_layout(bool region_b) {
  Layout l;
  l.size = 0x4000;
  l.region_b = region_b;
  // The images sit 0x100 apart from this base and are at most 64 bytes long, so they cannot
  // overlap. With region B the base moves up to 0x400.
  const uint32_t a = region_b ? 0x400 : 0x300;
  // Types 5 and 11 are the iSCSI images of ports 0 and 1, and type 20 is the extended VPD, which
  // must stay last because a test drops it with pop_back. Each image has its own fill byte, so a
  // read shows which one was found.
  l.primary = {Image{5, a, Bytes(64, 0x51)}, Image{11, a + 0x100, Bytes(64, 0x52)},
               Image{20, a + 0x200, Bytes(32, 0x53)}};
  l.ext_offset = a + 0x300;
  l.extended = {Image{0x82, a + 0x400, Bytes(64, 0x54)}, Image{0x83, a + 0x500, Bytes(64, 0x55)}};
  return l;
}

// Recomputes both block checks after direct edits. Each covers 136 bytes, 0x74 to 0xFB and 0x200
// to 0x287, and is stored little-endian right behind its block. Call it after the last edit inside
// either range.
void seal(Bytes& n) {
  f2130::put_le32(&n[0xFC], nvram2130::reference_crc(&n[0x74], 136));
  f2130::put_le32(&n[0x288], nvram2130::reference_crc(&n[0x200], 136));
}

Bytes with_unowned_bits(Bytes n) {
  // Bits 6, 7, 8-11, 22-26, 28, 30, 31 of each port word.
  for (uint32_t at : {0xC4u, 0xD4u, 0x250u, 0x260u}) f2130::put_be32(&n[at], 0xDFC00FC0u);
  // A MAC field is eight bytes: two zero bytes and then the address. The two addresses differ only
  // in the last byte, so a test can tell which field was used.
  const uint8_t mac0[8] = {0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const uint8_t mac1[8] = {0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
  std::copy(mac0, mac0 + 8, n.begin() + 0x7C);
  std::copy(mac1, mac1 + 8, n.begin() + 0xCC);
  seal(n);
  return n;
}

class ConfigTest : public lynttest::LyntHost {
 protected:
  // Must run before anything else in a test: it starts the host with the given NVRAM and only then
  // fills r_. The port number matters on chips with more than one port.
  void begin_with(const Bytes& nvm, uint32_t chip, NvramForm form = NvramForm::unbuffered_flash,
                  uint32_t port = 0) {
    sim::lynt::ChipSetup s;
    s.chip_rev_id = chip;
    s.nvm = nvm;
    s.form = form;
    s.function_id = port;
    begin(s);
    r_ = copy();
  }
  // The settings words are stored big-endian, unlike the CRCs, which are little-endian.
  uint32_t word(uint32_t at) { return f2130::be32(&nvm()[at]); }
  // A local record, so a test can change its media type or flags for its own calls.
  ADAPTER_INFO r_;
};

TEST_F(ConfigTest, LegacySettingsChangeOnlyTheirBitsAndKeepTheBlockSound) {
  begin_with(with_unowned_bits(nvram2130::build(config_layout(false))), kSingle);
  OV_UBA_PARAMS p = params(4);
  ASSERT_EQ(Set2130LegacyUbaCfg(&r_, &p), 0u);
  const uint32_t w = word(0xC4);
  // The start pattern has bit 27 set, but that bit belongs to the boot protocol and is cleared
  // here, so it is left out of the comparison.
  EXPECT_EQ(w & 0xDFC00FC0u & ~(1u << 27 | 1u << 29), 0xDFC00FC0u & ~(1u << 27 | 1u << 29))
      << "unowned bits kept";
  EXPECT_EQ(w & 0x3, 0x3u);
  EXPECT_EQ((w >> 20) & 3, 3u) << "iSCSI";
  EXPECT_EQ((w >> 27) & 1, 0u);
  // The link speed takes bits 2 to 5, and the delay of 7 takes bits 16 to 19.
  EXPECT_EQ((w >> 2) & 0xF, 3u);
  EXPECT_EQ((w >> 14) & 3, 3u);
  EXPECT_EQ((w >> 16) & 0xF, 7u);
  EXPECT_EQ(f2130::be16(&nvm()[0x9C]), 0xABCD) << "the VLAN id's low 16 bits";
  EXPECT_EQ(word(0xD4), 0xDFC00FC0u) << "the other port's word";
  // The routine has to renew the block's CRC along with the word, or this would report it.
  EXPECT_TRUE(nvram2130::validate(nvm(), 0x200).empty());

  OV_UBA_PARAMS back{};
  back.version = 1;
  ASSERT_EQ(Get2130LegacyUbaCfg(&r_, &back), 0u);
  EXPECT_EQ(back.boot_prot, 4u);
  EXPECT_EQ(back.link_speed, 3u);
  EXPECT_EQ(back.vlan_value, 0xABCDu);
  EXPECT_EQ(back.boot_retry, 0u);
  EXPECT_EQ(back.uba_enable, 1u);
}

TEST_F(ConfigTest, BootProtocolTableAndUnknownValuesArePxe) {
  begin_with(nvram2130::build(config_layout(false)), kSingle);
  struct Case {
    // The three bits packed into one number. Protocol 3 stores only bit 21 and gives 2, while
    // protocol 0 sets all three and gives 7. Protocol 7 is unknown and is stored like protocol 1.
    uint32_t prot, bits;  // bits 27, 21, 20
  } cases[] = {{0, 7}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {7, 0}};
  for (const Case& c : cases) {
    OV_UBA_PARAMS p = params(c.prot);
    ASSERT_EQ(Set2130LegacyUbaCfg(&r_, &p), 0u);
    const uint32_t w = word(0xC4);
    EXPECT_EQ(((w >> 27) & 1) << 2 | ((w >> 21) & 1) << 1 | ((w >> 20) & 1), c.bits) << c.prot;
  }
  // Bits 1, 0, 0: no protocol of the table; the caller's value stays.
  f2130::put_be32(&nvm()[0xC4], 1u << 27);
  OV_UBA_PARAMS back{};
  back.version = 3;
  // A value no protocol uses, so any store by the read would be noticed. The word was changed
  // without renewing the CRC, and the read still succeeds.
  back.boot_prot = 99;
  ASSERT_EQ(Get2130LegacyUbaCfg(&r_, &back), 0u);
  EXPECT_EQ(back.boot_prot, 99u);
}

TEST_F(ConfigTest, FiberStoresOnlyTheGigabitSpeed) {
  begin_with(nvram2130::build(config_layout(false)), kSingle);
  r_.media_type = 4;
  // Pairs of requested and stored speed. Only 6 survives on fiber; 3 and 5 are stored as 0, and
  // the read returns that 0 and not the request.
  for (auto [set, stored] : {std::pair<uint32_t, uint32_t>{3, 0}, {6, 6}, {5, 0}}) {
    OV_UBA_PARAMS p = params(1);
    p.link_speed = set;
    ASSERT_EQ(Set2130LegacyUbaCfg(&r_, &p), 0u);
    EXPECT_EQ((word(0xC4) >> 2) & 0xF, stored);
    OV_UBA_PARAMS back{};
    back.version = 1;
    ASSERT_EQ(Get2130LegacyUbaCfg(&r_, &back), 0u);
    EXPECT_EQ(back.link_speed, stored);
  }
}

TEST_F(ConfigTest, VersionsOutsideOneToThreeAreRefusedBeforeAnyWrite) {
  begin_with(nvram2130::build(config_layout(false)), kSingle);
  const Bytes before = nvm();
  // The values just outside the accepted range on both sides.
  for (uint32_t v : {0u, 4u}) {
    OV_UBA_PARAMS p = params(1);
    p.version = v;
    EXPECT_EQ(Set2130LegacyUbaCfg(&r_, &p), 54u);
    EXPECT_EQ(Get2130LegacyUbaCfg(&r_, &p), 54u);
  }
  EXPECT_EQ(nvm(), before);
  // Equal bytes alone would not reveal a write of the same content, so the number of writes is
  // checked too.
  EXPECT_EQ(eeprom_writes(), 0u);
}

TEST_F(ConfigTest, PortsTwoAndThreeLiveInRegionB) {
  Bytes n = with_unowned_bits(nvram2130::build(config_layout(true)));
  // Port 2 uses the first port's layout moved up by 0x18C: the word goes from 0xC4 to 0x250, the
  // VLAN id from 0x9C to 0x228 and the CRC from 0xFC to 0x288.
  begin_with(n, kFerlo, NvramForm::unbuffered_flash, 2);
  OV_UBA_PARAMS p = params(3);
  ASSERT_EQ(Set2130LegacyUbaCfg(&r_, &p), 0u);
  EXPECT_EQ((word(0x250) >> 21) & 1, 1u) << "BOOTP";
  EXPECT_EQ(word(0x250) & 0xDFC00FC0u & ~(1u << 27 | 1u << 29),
            0xDFC00FC0u & ~(1u << 27 | 1u << 29));
  EXPECT_EQ(f2130::be16(&nvm()[0x228]), 0xABCD);
  EXPECT_EQ(word(0xC4), 0xDFC00FC0u) << "ports 0 and 1 untouched";
  EXPECT_EQ(f2130::le32(&nvm()[0x288]), nvram2130::reference_crc(&nvm()[0x200], 136));
  OV_UBA_PARAMS back{};
  back.version = 2;
  ASSERT_EQ(Get2130LegacyUbaCfg(&r_, &back), 0u);
  EXPECT_EQ(back.vlan_value, 0xABCDu);
  EXPECT_EQ(back.boot_prot, 3u);
}

TEST_F(ConfigTest, ExtendedVpdReplacesOnlyAnExistingImage) {
  begin_with(nvram2130::build(config_layout(false)), kSingle);
  uint32_t len = 0;
  // A null buffer asks for the length only.
  ASSERT_EQ(Get2130ExtVpd(&r_, nullptr, &len), 0u);
  EXPECT_EQ(len, 32u);
  Bytes buf(31);
  // On entry the length is the room in the buffer. One byte too few gives 3.
  len = 31;
  EXPECT_EQ(Get2130ExtVpd(&r_, buf.data(), &len), 3u);
  const Bytes vpd(48, 0x77);
  // The new content is longer than the 32 bytes it replaces, so the directory entry must take the
  // new length as well.
  ASSERT_EQ(Set2130ExtVpd(&r_, vpd.data(), 48), 0u);
  buf.assign(64, 0);
  len = 64;
  ASSERT_EQ(Get2130ExtVpd(&r_, buf.data(), &len), 0u);
  EXPECT_EQ(len, 48u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 48), vpd);
  EXPECT_TRUE(nvram2130::validate(nvm(), 0x200).empty());

  Layout none = config_layout(false);
  // Drops the type 20 image. With no entry to replace, the write reports 235 and does not create
  // one.
  none.primary.pop_back();
  nvm() = nvram2130::build(none);
  EXPECT_EQ(Set2130ExtVpd(&r_, vpd.data(), 48), 235u);
  r_.flags |= OVMAPI_FLAG_NO_DRIVER;
  EXPECT_EQ(Get2130ExtVpd(&r_, nullptr, &len), 15u);
}

TEST_F(ConfigTest, IscsiImagesOfTheFourPortsAndTheExactLength) {
  begin_with(nvram2130::build(config_layout(true)), kFerlo);
  for (uint32_t port = 0; port < 4; ++port) {
    SCOPED_TRACE(port);
    // The top two bits select the port, so one NVRAM serves all four passes of the loop.
    regs().set_reg32(0x362C, port << 30);
    ADAPTER_INFO r = copy();
    uint32_t len = 0;
    ASSERT_EQ(Get2130IscsiCfg(&r, nullptr, &len), 0u);
    EXPECT_EQ(len, 64u);
    Bytes img(64);
    ASSERT_EQ(Get2130IscsiCfg(&r, img.data(), &len), 0u);
    // The fill bytes run 0x51, 0x52, 0x54, 0x55 for ports 0 to 3. The extra 1 from port 2 on skips
    // 0x53, which belongs to the VPD image.
    EXPECT_EQ(img, Bytes(64, static_cast<uint8_t>(0x51 + (port < 2 ? port : port + 1))));
    const Bytes before = nvm();
    const Bytes mine(64, static_cast<uint8_t>(0xA0 + port));
    // The length must equal that of the image. One byte less is refused before anything is
    // written.
    EXPECT_EQ(Set2130IscsiCfg(&r, mine.data(), 63), 5u);
    EXPECT_EQ(nvm(), before);
    ASSERT_EQ(Set2130IscsiCfg(&r, mine.data(), 64), 0u);
    ASSERT_EQ(Get2130IscsiCfg(&r, img.data(), &len), 0u);
    EXPECT_EQ(img, mine);
  }
  Layout l = config_layout(true);
  l.primary[0].type = 6;
  nvm() = nvram2130::build(l);
  regs().set_reg32(0x362C, 0);
  ADAPTER_INFO r = copy();
  // Starts nonzero to show that a failed lookup sets the length to 0.
  uint32_t len = 9;
  EXPECT_EQ(Get2130IscsiCfg(&r, nullptr, &len), 235u);
  EXPECT_EQ(len, 0u);
  // An image ending at the NVRAM's last byte is read and written; one a
  // word further is past the NVRAM: refused, nothing written.
  struct Case {
    uint32_t offset;
    uint32_t result;
  } cases[] = {{0x4000 - 64, 0}, {0x4000 - 60, 58}, {0x3FF0, 58}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // The directory starts at 0x14 with 12 bytes per entry, and an entry's offset is at byte 8, so
    // this is the second entry: type 11, the image of port 1.
    f2130::put_be32(&nvm()[0x14 + 12 + 8], c.offset);
    // The directory was edited by hand, so its checksum has to be put right before it is read.
    ASSERT_EQ(DirUpdateChecksum(&r), 0u);
    regs().set_reg32(0x362C, 1u << 30);
    r = copy();
    Bytes before = nvm();
    const Bytes mine(64, 1);
    len = 0;
    EXPECT_EQ(Get2130IscsiCfg(&r, nullptr, &len), c.result);
    EXPECT_EQ(Set2130IscsiCfg(&r, mine.data(), 64), c.result);
    if (c.result == 0) {
      EXPECT_EQ(len, 64u);
      // Only the accepted case changes the expected bytes, so the comparison below also proves
      // that a refusal wrote nothing.
      std::copy(mine.begin(), mine.end(), before.end() - 64);
    }
    EXPECT_EQ(nvm(), before);
  }
}

TEST_F(ConfigTest, AsfReadinessChecksAndTheVersionRule) {
  Layout l = config_layout(false);
  l.fw_major = 2;
  l.fw_minor = 5;
  begin_with(nvram2130::build(l), 0x1000);  // a chip the rule applies to
  uint8_t h[512];
  EXPECT_EQ(GetNvramAsfReady(&r_, h, 1), 57u);
  EXPECT_EQ(GetNvramAsfReady(&r_, h, 0), 0u) << "no version rule without the full check";
  // Byte 0xF8 lies inside the block checked by the CRC at 0xFC, so only the full check notices it.
  nvm()[0xF8] ^= 1;
  EXPECT_EQ(GetNvramAsfReady(&r_, h, 0), 0u) << "the manufacturing block is not checked";
  EXPECT_EQ(GetNvramAsfReady(&r_, h, 1), 58u);
  nvm()[2] ^= 1;
  EXPECT_EQ(GetNvramAsfReady(&r_, h, 0), 58u);
  // Firmware 2.5 was refused with 57 and 2.6 passes, which places the limit of the rule between
  // them.
  l.fw_minor = 6;
  nvm() = nvram2130::build(l);
  EXPECT_EQ(GetNvramAsfReady(&r_, h, 1), 0u);
}

TEST_F(ConfigTest, PermanentMacFromEachNvramForm) {
  nvram2130::SwImage sw;
  Bytes n = nvram2130::sw_selfboot(sw);
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0xC4, 0x5D};
  std::copy(mac, mac + 6, n.begin() + 2);
  n[0] = 0xA5;
  begin_with(n, 0xB000);
  ASSERT_EQ(GetLyntPermMacAddr(&r_), 0u);
  EXPECT_STREQ(r_.adapter.permanent_mac_addr, "02112233C45D");

  ADAPTER_INFO hw = copy();
  hw.chip_rev_id = 0xC000;
  // The address is the low half of the fifth word followed by the whole sixth word: A1B2, then
  // C3D4E5F6.
  nvm() = nvram2130::hw_selfboot({0, 0, 0, 0, 0x0000A1B2, 0xC3D4E5F6});
  ASSERT_EQ(GetLyntPermMacAddr(&hw), 0u);
  EXPECT_STREQ(hw.adapter.permanent_mac_addr, "A1B2C3D4E5F6");

  // A dual-port directory NVRAM whose MAC fields are swapped.
  ADAPTER_INFO d = copy();
  d.chip_rev_id = 0x2147000;
  Bytes dir = with_unowned_bits(nvram2130::build(config_layout(true)));
  nvm() = dir;
  ASSERT_EQ(GetLyntPermMacAddr(&d), 0u);
  EXPECT_STREQ(d.adapter.permanent_mac_addr, "021122334455");
  // The last byte of the big-endian word at 0xDC, so this sets its bit 0. Function 0 then takes
  // the address from the second field.
  nvm()[0xDF] = 1;
  ASSERT_EQ(GetLyntPermMacAddr(&d), 0u);
  EXPECT_STREQ(d.adapter.permanent_mac_addr, "021122334466") << "function 0 with the swap bit";
  nvm()[0] = 0;
  EXPECT_EQ(GetLyntPermMacAddr(&d), 58u);
  // The NVRAM is still damaged, yet the result is 36 and not 58, so the chip is refused before its
  // content is judged.
  d.chip_rev_id = 0x21926000;
  EXPECT_EQ(GetLyntPermMacAddr(&d), 36u);
}

TEST_F(ConfigTest, UbaSettingsChooseTheFormAndOtpIsRefused) {
  begin_with(nvram2130::build(config_layout(false)), kSingle);
  OV_UBA_PARAMS p = params(2);
  ASSERT_EQ(Set2130UbaCfg(&r_, &p), 0u);
  EXPECT_EQ((word(0xC4) >> 20) & 1, 1u) << "the directory form";
  // All zeros match none of the known NVRAM forms.
  nvm().assign(0x800, 0);
  // The earlier successful call wrote to the NVRAM. Clearing the record lets the count below cover
  // only the refused calls.
  host_.clear_net_requests();
  EXPECT_EQ(Set2130UbaCfg(&r_, &p), 36u) << "no form: one-time-programmable memory";
  EXPECT_EQ(Get2130UbaCfg(&r_, &p), 36u);
  EXPECT_EQ(eeprom_writes(), 0u);
  EXPECT_EQ(nvm(), Bytes(0x800, 0));
}

// ---- Write protection through the partner port ----

class WriteProtectTest : public lynttest::LyntHost {
 protected:
  void SetUp() override {
    LyntHost::SetUp();
    Bytes n = nvram2130::build(config_layout(true));
    f2130::put_be32(&n[0xC4], 1u << 22);  // port 0 is on the motherboard
    f2130::put_be32(&n[0xD4], 1u << 22);
    // The two words lie inside the first checked block, so the CRCs are renewed after the edits.
    seal(n);
    sim::lynt::ChipSetup s1;
    s1.pci = "0000:09:00.1";
    s1.ifname = "eth5";
    s1.chip_rev_id = 0x2147000;
    s1.form = NvramForm::eeprom;
    s1.driver = "velk";  // the partner's diagnostic mode needs a driver the API serves
    s1.function_id = 1;
    s1.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(s1.mac));
    s1.nvm = n;
    partner_ = sim::lynt::add_chip(host_, s1);
    // Copied only once s1 is complete, so both ports share the chip, the driver and the NVRAM
    // content.
    sim::lynt::ChipSetup s0 = s1;
    s0.pci = "0000:09:00.0";
    s0.ifname = "eth4";
    s0.function_id = 0;
    begin(s0);
    // The partner's live record is given its family and chip revision by hand, because the partner
    // is looked up among the registry's records and has to be recognised there.
    ADAPTER_INFO* p = live("eth5");
    p->adapter.nic_type = OVMAPI_NIC_2130;
    p->chip_rev_id = 0x2147000;
    // One EEPROM: the port's driver writes it, the partner's register guards it.
    chip_.adapter->nvm = n;
    chip_.driver->write_protect_owner = partner_.adapter;
  }
  sim::lynt::Chip partner_;
};

TEST_F(WriteProtectTest, LomEepromIsWrittenThroughThePartnerAndTheTestRunsOnce) {
  ADAPTER_INFO r = copy();
  ChkWriteProtect(&r);
  // 0x10000000 means that the test was done, and 0xFF marks the port for writing through its
  // partner.
  EXPECT_EQ(r.nvram_wp_flags, 0x100000FFu);
  ASSERT_NE(r.partner, nullptr);
  EXPECT_EQ(r.partner, live("eth5"));
  EXPECT_EQ(live("eth5")->nvram_wp_flags, 0x100000FFu);
  EXPECT_EQ(live("eth5")->partner, rec_) << "the registry's records point at each other";
  // The flag left by the first call must keep the second from reading the EEPROM again, so the
  // number of requests is compared.
  const size_t reads = eeprom_requests().size();
  ChkWriteProtect(&r);
  EXPECT_EQ(eeprom_requests().size(), reads) << "done once";

  OV_UBA_PARAMS p = params(2);
  ASSERT_EQ(Set2130LegacyUbaCfg(&r, &p), 0u);
  EXPECT_EQ(chip_.driver->refused_writes, 0u);
  EXPECT_EQ(partner_.adapter->registers->reg32(0x6808), 0x8000u) << "the guard is back";

  ADAPTER_INFO plain = copy();
  plain.nvram_wp_flags = 0x10000000u;  // tested, not marked: the write meets the guard
  EXPECT_EQ(Set2130LegacyUbaCfg(&plain, &p), 28u);
  EXPECT_GT(chip_.driver->refused_writes, 0u);
}

TEST_F(WriteProtectTest, FlashOnlyMarksTheTest) {
  ADAPTER_INFO r = copy();
  // Bit 29 makes this flash, which needs no partner: only the flag for the finished test is set.
  r.nvram_type = 1u << 29;
  ChkWriteProtect(&r);
  EXPECT_EQ(r.nvram_wp_flags, 0x10000000u);
  EXPECT_EQ(r.partner, nullptr);
}

}  // namespace
