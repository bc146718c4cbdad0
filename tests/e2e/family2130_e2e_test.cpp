// The 1G line's NVRAM calls of the management API, end to end on a
// simulated 1G chip: boot-agent settings in every NVRAM form and on every
// NVRAM interface, extended VPD and iSCSI images.
#include <gtest/gtest.h>

#include <vector>

#include "family2130/nvram_bytes.h"
#include "ov_uba_params.h"
#include "ovmapi_nvram_cfg.h"
#include "tests/family2130/lynt_fixture.h"
#include "tests/support/nvram2130_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nvram2130::Image;
using nvram2130::Layout;
using sim::lynt::NvramForm;

// One fixed set of boot-agent settings is written through the management API and read back, on
// NVRAM images of several layouts. begin_with() starts the host with an image, chip revision and
// NVRAM form, and must come before any call that uses h(). round_trip() then does the set and the
// get, and directory_round_trip() goes on to check the raw bytes and the driver requests behind
// them. The last test follows the same pattern for extended VPD and iSCSI data.
OV_UBA_PARAMS params() {
  OV_UBA_PARAMS p{};
  p.version = 3;
  p.uba_enable = 1;
  p.boot_prot = 4;
  p.boot_type = 1;
  p.delay_time = 9;
  p.link_speed = 2;
  p.vlan_enable = 1;
  p.vlan_value = 0x321;
  p.magic_packet_wol = 1;
  return p;
}

class Lynt2130E2e : public lynttest::LyntHost {
 protected:
  void begin_with(const Bytes& nvm, uint32_t chip, NvramForm form) {
    sim::lynt::ChipSetup s;
    s.chip_rev_id = chip;
    s.nvm = nvm;
    s.form = form;
    begin(s);
  }
  void directory_round_trip(NvramForm form, uint32_t max_request);
  void round_trip() {
    OV_UBA_PARAMS p = params();
    ASSERT_EQ(OVmapiSetUBAParams(h(), &p), 0u);
    OV_UBA_PARAMS back{};
    // The settings were written with a version 3 record and are read with a version 1 record, so
    // the fields compared below must come back through the older version too.
    back.version = 1;
    ASSERT_EQ(OVmapiGetUBAParams(h(), &back), 0u);
    EXPECT_EQ(back.boot_prot, 4u);
    EXPECT_EQ(back.vlan_enable, 1u);
    EXPECT_EQ(back.vlan_value, 0x321u);
    EXPECT_EQ(back.delay_time, 9u);
    EXPECT_EQ(back.link_speed, 2u);
    EXPECT_EQ(back.magic_packet_wol, 1u);
    EXPECT_EQ(rec_->hMutex, -1) << "diagnostic mode is left";
  }
};

// A directory NVRAM on one NVRAM interface: the requests keep to the
// interface's size and the block's check value stays sound.
void Lynt2130E2e::directory_round_trip(NvramForm form, uint32_t max_request) {
  Layout l;
  l.size = 0x2000;
  l.region_b = true;
  // On buffered flash with 264-byte pages the boot code start is stored in
  // page-address form: page 2, byte 0 is linear offset 528.
  l.boot_start = 528;
  // The page number sits above a 9-bit byte offset, since 264 bytes do not fit in 8 bits: page 2
  // gives 2 << 9 = 1024 as the stored word, while the linear offset is 2 * 264 = 528.
  if (form == NvramForm::buffered_flash) l.boot_start_word = 2u << 9;
  begin_with(nvram2130::build(l), 0x2147000, form);
  round_trip();
  const uint32_t w = f2130::be32(&nvm()[0xC4]);
  EXPECT_EQ((w >> 20) & 3, 3u);
  for (const auto& e : eeprom_requests()) EXPECT_LE(e.length, max_request) << e;
  // The check value directly follows the bytes it covers: 0x74 + 136 = 0xFC. It is stored
  // little-endian, unlike the big-endian word read at 0xC4.
  EXPECT_EQ(f2130::le32(&nvm()[0xFC]), nvram2130::reference_crc(&nvm()[0x74], 136));
}

TEST_F(Lynt2130E2e, BootAgentSettingsOnAnEeprom) { directory_round_trip(NvramForm::eeprom, 16); }
TEST_F(Lynt2130E2e, BootAgentSettingsOnBufferedFlash) {
  directory_round_trip(NvramForm::buffered_flash, 1024);
}
TEST_F(Lynt2130E2e, BootAgentSettingsOnUnbufferedFlash) {
  directory_round_trip(NvramForm::unbuffered_flash, 1024);
}

TEST_F(Lynt2130E2e, BootAgentSettingsOnHardwareAndSoftwareSelfBootImages) {
  begin_with(nvram2130::hw_selfboot({0, 0, 0, 0}), 0xC000, NvramForm::eeprom);
  round_trip();
  EXPECT_TRUE(nvram2130::hw_parity_ok(nvm()));
  nvram2130::SwImage sw;
  sw.header = {0, 0, 0, 0};
  // The image and the chip revision are swapped under the running host, so the second round trip
  // uses the same handle without another begin_with().
  nvm() = nvram2130::sw_selfboot(sw);
  rec_->chip_rev_id = 0xB000;
  round_trip();
  EXPECT_EQ(nvram2130::sw_checksum(nvm()), 0);
  OV_UBA_PARAMS p = params();
  p.boot_prot = 0;
  EXPECT_EQ(OVmapiSetUBAParams(h(), &p), 5u) << "no protocol: the software image refuses";
  p.boot_prot = 5;
  EXPECT_EQ(OVmapiSetUBAParams(h(), &p), 200u) << "FCoE is refused before the back-end";
}

TEST_F(Lynt2130E2e, ExtendedVpdAndIscsiImages) {
  Layout l;
  l.size = 0x2000;
  l.primary = {Image{5, 0x400, Bytes(32, 1)}, Image{20, 0x500, Bytes(24, 2)}};
  begin_with(nvram2130::build(l), 0x2173000, NvramForm::unbuffered_flash);
  uint32_t len = 0;
  // A null buffer asks for the length alone, here the 24 bytes of image 20 in the layout.
  ASSERT_EQ(OVmapiGetExtVPD(h(), nullptr, &len), 0u);
  EXPECT_EQ(len, 24u);
  // At 40 bytes the new data is longer than the 24 it replaces, so the image has to grow;
  // validate() then checks that the directory still holds together.
  const Bytes vpd(40, 0x5A);
  ASSERT_EQ(OVmapiSetExtVPD(h(), vpd.data(), 40), 0u);
  Bytes got(64);
  // The length goes in as the buffer's capacity, 64, and comes back as the bytes stored, which
  // bounds the comparison.
  len = 64;
  ASSERT_EQ(OVmapiGetExtVPD(h(), got.data(), &len), 0u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + len), vpd);
  EXPECT_TRUE(nvram2130::validate(nvm(), 0x200).empty());

  const Bytes cfg(32, 0x77);
  EXPECT_EQ(OVmapiSetIscsiCfg(h(), cfg.data(), 31), 5u);
  ASSERT_EQ(OVmapiSetIscsiCfg(h(), cfg.data(), 32), 0u);
  len = 32;
  ASSERT_EQ(OVmapiGetIscsiCfg(h(), got.data(), &len), 0u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 32), cfg);
}

}  // namespace
