/*
 * Checks the 3410 family's firmware-information call against NVM images put together here.
 * full_builder() supplies the images, the fixture loads the sealed bytes into a simulated adapter,
 * and call() runs the request on a record filled with 0xCC. That filler is the key to the tests: a
 * field the call does not write keeps it, so "left alone" can be told from "set to empty".
 * expected_record() models the result per version, and other tests swap the NVM in place to vary a
 * single image.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cstring>
#include <string>
#include <vector>

#include "ov_fw_info_3410.h"
#include "ovmapi_info.h"
#include "velk_fixture.h"

namespace {

using testsupport::Bytes;
using testsupport::Nvm3410Builder;
using testsupport::RomSpec;
using velktest::config_block;
using velktest::processor_image;

const uint8_t kBackupMac[6] = {0x00, 0x10, 0x18, 0xAB, 0xCD, 0xEF};

Bytes vpd_block() {
  Bytes b(256);
  // Since 7 is odd, the 256 values are all different, and a copy that is shifted or cut short will
  // not match.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// The boot agent: an x86 image (PCI 3.0, no CLP) then an x64 EFI image;
// its header word points at 0x40, which holds 0x1234.
Bytes boot_agent(std::vector<RomSpec> roms = {{0, 3, 0x1203, 0, 0, 1}, {3, 3, 0x2105, 0, 0x8664, 1}}) {
  // A ROM entry lists code type, PCI structure revision, code revision, CLP value, machine type
  // and length in units. A code revision of 0x1203 reads as 1.2.3.
  Bytes b = testsupport::rom_chain(roms);
  // This is done after the chain is built, because the header word and its target lie inside the
  // first image.
  b[8] = 0x40;
  b[0x40] = 0x34;
  b[0x41] = 0x12;
  return b;
}

Bytes iscsi_boot(uint16_t family) {
  Bytes b = testsupport::boot_image("ISCSI 7.8.9", 0x100, 0x40);
  // The family is stored low byte first, so 0x86DD goes in as DD 86.
  b[12] = static_cast<uint8_t>(family);
  b[13] = static_cast<uint8_t>(family >> 8);
  return b;
}

Bytes kcf_image() {
  Bytes nvm(0x40, 0);
  // The version is read from the lowest byte upwards, so this word is reported as v4.5.6.
  nvm[17] = 6, nvm[18] = 5, nvm[19] = 4;  // big-endian word 0x00060504
  return testsupport::file_form(nvm, 0, nvm.size());
}

// Every image the record reports, one of each type.
Nvm3410Builder full_builder(const Bytes& uba = boot_agent(), uint16_t ip_family = 0x86DD) {
  // Left unsealed so that tests can add an entry or clear a word first. Directory slots 0 to 13
  // are taken, so an added image starts at slot 14.
  Nvm3410Builder b;
  b.boot_code(processor_image("BC 7.2.1", 0x80), 0x600)
      .image(0, 0x00000000, 0, 0x700, processor_image("BC2 v1.4"))
      .image(1, 0x10000000, 1, 0x800, uba)
      .image(2, 0x20000000, 0, 0x2000, processor_image("RXP 2.3.4"))
      .image(3, 0x30000000, 7, 0x2080, processor_image("OMX 1.0.5"))
      .image(4, 0x70000000, 0, 0x2100, Bytes{0, 0, 0, 0x15, 0, 0, 0, 0})
      .image(5, 0x80000000, 0, 0x2180, processor_image("INIT 3.1"))
      .image(6, 0x90000000, 0, 0x2200, processor_image("SERV 3.2 build17"))
      .image(7, 0xD0000000, 1, 0x2280, iscsi_boot(ip_family))
      .image(8, 0xB0000000, 1, 0x2400, testsupport::boot_image("CPRG 1.1", 0x80, 0x21))
      .image(9, 0x40000000, 0, 0x2480, processor_image("NCSI 1.2"))
      .image(10, 0x50000000, 0, 0x2500, processor_image("XLIB 1.3"))
      .image(11, 0xC0000000, 1, 0x2580, config_block(1))
      .image(12, 0xE0000000, 1, 0x2600, config_block(2))
      .image(13, 0x40000001, 1, 0x2680, kcf_image())
      .vpd(vpd_block())
      .mac(0x164, kBackupMac);
  return b;
}

// The record a call of version v leaves over a caller's record of 0xCC.
Bytes expected_record(uint32_t v) {
  // strcpy writes a text and its terminator only, so the rest of each field stays 0xCC here. The
  // call must therefore not pad its fields either.
  Bytes rec(sizeof(OV_FW_INFO_3410), 0xCC);
  auto* e = reinterpret_cast<OV_FW_INFO_3410*>(rec.data());
  e->version = v;
  strcpy(e->bootcode_ver, "BC 7.2.1");
  strcpy(e->bc2_ver, "BC2 v1.4");
  strcpy(e->uba_ver, "1.2.3");
  strcpy(e->l2_rxp_ver, "RXP 2.3.4");
  // Versions are cumulative: a higher one adds fields and keeps those of the lower ones.
  if (v >= 2) {
    strcpy(e->omx_ver, "OMX 1.0.5");
    strcpy(e->ipmi_cfg_ver, "5");
    strcpy(e->ipmi_init_ver, "INIT 3.1");
    strcpy(e->ipmi_serv_ver, "SERV 3.2 build1");  // 16 raw bytes, cut to 15
    strcpy(e->iscsi_boot_ver, "ISCSI 7.8.9");
    strcpy(e->iscsi_cprg_ver, "CPRG 1.1");
  }
  if (v >= 3) {
    strcpy(e->ncsi_cmn_ver, "NCSI 1.2");
    strcpy(e->ncsi_xlib_ver, "XLIB 1.3");
  }
  if (v >= 4) {
    Bytes vpd = vpd_block();
    memcpy(e->vpd, vpd.data(), vpd.size());
    strcpy(e->iscsi_cfg_ver, "v1.0");
    strcpy(e->iscsi_cfg2_ver, "v2.0");
  }
  if (v >= 5) e->reserved484 = 0;
  // The value 2 belongs to the default family 0x86DD of full_builder().
  if (v >= 7) e->iscsi_ip_flags = 2;
  if (v >= 8) {
    // This is the word at 0x40 of the boot agent, found through the header word at offset 8.
    e->uba_hdr_word = 0x1234;
    strcpy(e->legacy_rom_ver, "PCI30 UBA v1.2.3");
    strcpy(e->efi_x64_ver, "v2.1.5");
    strcpy(e->kcf_ver, "v4.5.6");
  }
  if (v >= 9) {
    // The record holds the address behind two zero bytes, eight bytes in total.
    const uint8_t stored[8] = {0, 0, 0x00, 0x10, 0x18, 0xAB, 0xCD, 0xEF};
    memcpy(e->backup_mac, stored, 8);
  }
  return rec;
}

class Fw3410Test : public velktest::VelkHost {
 protected:
  void start_with(const Bytes& nvm, uint32_t chip = 0x34140000, uint32_t nvm_config = 0) {
    sim::family3410::VelkPort p;
    p.nvm = nvm;
    p.chip_id = chip;
    p.nvm_config = nvm_config;
    adapter_ = &add_velk(p);
    start();
  }
  // Calls the family's firmware-information call on a record of 0xCC.
  uint32_t call(uint32_t version, Bytes* rec) {
    // The whole record is refilled on every call, so nothing from an earlier call can be mistaken
    // for a result. The version goes into the first four bytes, where the call looks for it.
    rec->assign(sizeof(OV_FW_INFO_3410), 0xCC);
    memcpy(rec->data(), &version, 4);
    return OVmapiGet3410FwInfo(handle("eth0"),
                               reinterpret_cast<OV_FW_INFO_3410*>(rec->data()));
  }
  // The pointer refers to the vector's own storage and must not be used once that vector is gone
  // or has been reallocated.
  OV_FW_INFO_3410* as_info(Bytes& rec) { return reinterpret_cast<OV_FW_INFO_3410*>(rec.data()); }
  // A running total since the host came up, so tests compare differences and not the count itself.
  size_t eeprom_reads() const { return eeprom_requests().size(); }

  sim::Adapter* adapter_ = nullptr;
};

TEST_F(Fw3410Test, EachVersionFillsExactlyItsFields) {
  start_with(full_builder().seal().bytes());
  for (uint32_t v : {1u, 4u, 7u, 9u}) {
    SCOPED_TRACE(v);
    Bytes rec;
    ASSERT_EQ(call(v, &rec), 0u);
    // Comparing the whole record catches a missing field as well as a write into a field of a
    // later version.
    EXPECT_EQ(rec, expected_record(v));
  }
  EXPECT_EQ(live("eth0")->hMutex, -1) << "diagnostic mode is left";
}

TEST_F(Fw3410Test, VersionOutsideOneToNineIsRefusedUntouched) {
  start_with(full_builder().seal().bytes());
  for (uint32_t v : {0u, 10u}) {
    SCOPED_TRACE(v);
    Bytes rec;
    EXPECT_EQ(call(v, &rec), 54u);
    Bytes untouched(sizeof(OV_FW_INFO_3410), 0xCC);
    // The version word is the caller's own input and the only part that differs from the filler.
    memcpy(untouched.data(), &v, 4);
    EXPECT_EQ(rec, untouched);
  }
}

TEST_F(Fw3410Test, CorruptHeaderGives58WhateverTheVersion) {
  struct Case {
    const char* what;
    size_t at;
  } cases[] = {{"magic", 0}, {"bootstrap crc", 0x10}, {"directory crc", 0x20}};
  start_with(full_builder().seal().bytes());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so the damage of the previous one does not add up.
    Bytes nvm = full_builder().seal().bytes();
    nvm[c.at] ^= 0x01;
    adapter_->nvm = nvm;
    // Version 0 would give 54 on a good NVM. Getting 58 shows that the header is checked before
    // the version.
    for (uint32_t v : {0u, 1u, 9u}) {
      Bytes rec;
      EXPECT_EQ(call(v, &rec), 58u) << v;
      EXPECT_EQ(rec[4], 0xCC) << "the record is not touched";
    }
  }
}

TEST_F(Fw3410Test, IscsiBootFamilySetsTheIpFlagsFromVersionSeven) {
  // 0x0800 and 0x86DD are the EtherTypes of IPv4 and IPv6 and set flags 1 and 2. 0xC0B0 sets both,
  // giving 3.
  struct Case {
    uint16_t family;
    uint32_t flags;
  } cases[] = {{0x86DD, 2}, {0xC0B0, 3}, {0x0800, 1}};
  start_with(full_builder().seal().bytes());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    adapter_->nvm = full_builder(boot_agent(), c.family).seal().bytes();
    for (uint32_t v : {7u, 8u, 9u}) {
      Bytes rec;
      ASSERT_EQ(call(v, &rec), 0u);
      EXPECT_EQ(as_info(rec)->iscsi_ip_flags, c.flags) << v;
    }
    Bytes rec;
    ASSERT_EQ(call(6, &rec), 0u);
    EXPECT_EQ(as_info(rec)->iscsi_ip_flags, 0xCCCCCCCCu) << "version 6 has no such field";
  }
}

TEST_F(Fw3410Test, OneImageRomChainYieldsOneText) {
  start_with(full_builder(boot_agent({{0, 0, 0x3107, 0, 0, 1}})).seal().bytes());
  Bytes rec;
  ASSERT_EQ(call(8, &rec), 0u);
  OV_FW_INFO_3410* i = as_info(rec);
  EXPECT_STREQ(i->uba_ver, "3.1.7");
  EXPECT_STREQ(i->legacy_rom_ver, "legacy UBA v3.1.7");
  // These fields must be untouched, not empty. The cast is needed because plain char may be
  // signed, and 0xCC would then compare as a negative number.
  for (const char* f : {i->rom_type1_ver, i->efi_ia32_ver, i->efi_ia64_ver, i->efi_ebc_ver,
                        i->efi_x64_ver})
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0xCC);
}

TEST_F(Fw3410Test, RomTextsByCodeAndMachineType) {
  // The revisions 0x1001 to 0x1005 differ in their last digit, so a text that ends up in the wrong
  // field is noticed. No image here has the x64 machine type 0x8664.
  start_with(full_builder(boot_agent({{0, 3, 0x1001, 5, 0, 1},
                                      {1, 0, 0x1002, 0, 0, 1},
                                      {3, 0, 0x1003, 0, 0x014C, 1},
                                      {3, 0, 0x1004, 0, 0x0200, 1},
                                      {3, 0, 0x1005, 0, 0x0EBC, 2}}))
                 .seal()
                 .bytes());
  Bytes rec;
  ASSERT_EQ(call(8, &rec), 0u);
  OV_FW_INFO_3410* i = as_info(rec);
  EXPECT_STREQ(i->legacy_rom_ver, "PCI30_CLP UBA v1.0.1");
  EXPECT_STREQ(i->rom_type1_ver, "v1.0.2");
  EXPECT_STREQ(i->efi_ia32_ver, "v1.0.3");
  EXPECT_STREQ(i->efi_ia64_ver, "v1.0.4");
  EXPECT_STREQ(i->efi_ebc_ver, "v1.0.5");
  EXPECT_EQ(static_cast<uint8_t>(i->efi_x64_ver[0]), 0xCC);
}

TEST_F(Fw3410Test, RomImageOfLengthZeroEndsTheWalk) {
  // A first image of length 0 without the last-image bit: the walk stops
  // there instead of reading the same image again.
  Bytes chain = boot_agent({{0, 0, 0x3107, 0, 0, 1}, {3, 0, 0x2105, 0, 0x8664, 1}});
  // 0x1C is where this chain's first image keeps its PCI data structure, and 0x10 is the length
  // field within it.
  chain[0x1C + 0x10] = 0;  // first image: 0 units
  start_with(full_builder(chain).seal().bytes());
  Bytes rec;
  size_t before = eeprom_reads();
  ASSERT_EQ(call(8, &rec), 0u);
  size_t zero_length = eeprom_reads() - before;
  // The first image is still reported, since its length only matters for finding the next one.
  EXPECT_STREQ(as_info(rec)->legacy_rom_ver, "legacy UBA v3.1.7");
  EXPECT_EQ(static_cast<uint8_t>(as_info(rec)->efi_x64_ver[0]), 0xCC);

  // As many reads as a chain of one image.
  adapter_->nvm = full_builder(boot_agent({{0, 0, 0x3107, 0, 0, 1}})).seal().bytes();
  before = eeprom_reads();
  ASSERT_EQ(call(8, &rec), 0u);
  // Equal counts show that the walk neither went on to the second image nor read the first one
  // twice.
  EXPECT_EQ(zero_length, eeprom_reads() - before);
}

TEST_F(Fw3410Test, BufferedFlashBootCodeAddressIsTranslated) {
  Nvm3410Builder b;
  // A reader that took the bootstrap word for a plain offset would look in the wrong place and
  // miss this text.
  b.boot_code(processor_image("BC 9.9.9", 0x80), 0x600, 0x08000000, true);
  // Chip 3410 with buffered flash: the bootstrap word is a page address.
  start_with(b.seal().bytes(), 0x34100000, 0x02000003);
  Bytes rec;
  ASSERT_EQ(call(1, &rec), 0u);
  EXPECT_STREQ(as_info(rec)->bootcode_ver, "BC 9.9.9");
}

TEST_F(Fw3410Test, BootstrapWithoutCodeLeavesBootCodeTextUntouched) {
  Nvm3410Builder b = full_builder();
  // The word is cleared before sealing, so the bootstrap checksum still fits and the call gets
  // past its header check.
  b.word(0x08, 0);
  start_with(b.seal().bytes());
  Bytes rec;
  ASSERT_EQ(call(1, &rec), 0u);
  EXPECT_EQ(static_cast<uint8_t>(as_info(rec)->bootcode_ver[0]), 0xCC);
  // The missing boot code does not end the call; the directory images are still reported.
  EXPECT_STREQ(as_info(rec)->bc2_ver, "BC2 v1.4");
}

TEST_F(Fw3410Test, LastEntryOfATypeWins) {
  Nvm3410Builder b = full_builder();
  // Slot 14 repeats the type of slot 2, so its text must replace RXP 2.3.4.
  b.image(14, 0x20000000, 0, 0x2700, processor_image("RXP 9.0.0"));
  start_with(b.seal().bytes());
  Bytes rec;
  ASSERT_EQ(call(1, &rec), 0u);
  EXPECT_STREQ(as_info(rec)->l2_rxp_ver, "RXP 9.0.0");
}

TEST_F(Fw3410Test, ReadFailureOfTheHeaderIsReturned) {
  start_with(full_builder().seal().bytes());
  adapter_->nvm.resize(0x80);  // the driver refuses a read past its NVM
  Bytes rec;
  // Any nonzero code will do, as the point is that the failure is passed on and the record stays
  // as it was.
  EXPECT_NE(call(1, &rec), 0u);
  EXPECT_EQ(rec[4], 0xCC);
}

}  // namespace
