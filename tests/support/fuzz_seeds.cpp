/*
 * Builds starting inputs for the fuzz targets in code and hands them out by target name.
 * fuzz_seeds() picks one builder by exact string match, and the builder returns named byte strings
 * laid out in the order its harness reads them, often a selector byte or short head followed by an
 * image. Larger pieces such as the boot-agent chain, the MBI packages and the whole-NVM builders
 * are shared, so a change to one of them alters the seeds of several targets. built_seed_targets()
 * lists the names that fuzz_seeds() accepts, and the two have to be kept in step.
 */
#include "tests/support/fuzz_seeds.h"
#include "tests/support/image_kind_builder.h"

#include <linux/dcbnl.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "fuzz/harness.h"
#include "tests/support/asf_image_builder.h"
#include "tests/support/catalogue_builder.h"
#include "tests/support/efi_test_encoder.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/package_builder.h"
#include "tests/support/reg_dump_builder.h"
#include "sim/dcb_peer.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/host.h"
#include "family483xx/fw_versions.h"
#include "fuzz/w8_fw_info_harness.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm46020_fixtures.h"
#include "tests/support/padded_file.h"
#include "tests/support/nvram2130_image.h"
#include "tests/support/sfp_builder.h"
#include "tests/support/upgrade_file_builder.h"
#include "tcl_diag/diag/upgrade46020/package_checks.h"
#include "tests/support/vpd_builder.h"
#include "tests/support/w8_image_builder.h"
#include "fuzz/settings_harness.h"
#include "fuzz/ethtool_reply_harness.h"
#include "fuzz/recovery_copy_harness.h"
#include "foundation/sha256.h"

namespace testsupport {
namespace {

// Copies the characters without a terminating zero; callers that need one, such as
// version_rules_seeds(), append it themselves.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The ids come from the fuzz harness, so the row describes the adapter the harness works with. The
// default mask has its low 48 bits set.
MbiRow adapter_row(uint64_t mask = 0xFFFFFFFFFFFFull) {
  return row_for(fuzz_harness::kVendor, fuzz_harness::kDevice, fuzz_harness::kSubVendor,
                 fuzz_harness::kSubId, mask);
}

// Four images form one chain, and just the EFI image is marked last, so a reader has to walk past
// the other three to reach the end. The first two share code type 0 and differ in PCIR revision (0
// against 3) and in the CLP entry. The flag changes how the EFI image alone is stored.
Bytes uba_member(bool compressed) {
  RomImage legacy;
  legacy.code_type = 0;
  legacy.pcir_revision = 0;
  legacy.code_revision = 0x7405;
  RomImage clp;
  clp.code_type = 0;
  clp.pcir_revision = 3;
  clp.code_revision = 0x7406;
  clp.clp_entry = 0x100;
  RomImage fcode;
  fcode.code_type = 1;
  fcode.code_revision = 0x1203;
  RomImage efi;
  efi.code_type = 3;
  efi.code_revision = 0x1105;
  efi.efi_image = pe_image(7, 0x1234);
  efi.compress = compressed;
  efi.last = true;
  return rom_chain({legacy, clp, fcode, efi});
}

// Callers depend on the order: package_seeds() names its seeds by position, and pldm_seeds() takes
// element 3 as its payload. Append new packages at the end.
std::vector<Bytes> packages() {
  std::vector<Bytes> out;
  MbiPackage full;
  // The position of members matters below: index 0 must stay the UBA member and index 3 the KCF
  // member, because later lines edit them by number.
  full.members = {
      member(kTagUba, uba_member(false)),
      member(kTagMfw, mfw_member_46020("MFW1 7.13.24")),
      member(kTagL2t, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 10, 31, 0}),
      member(kTagKcf, Bytes(28, 0)),
      member(kTagIboot, Bytes(32, 7)),
      member(kTagFboot, Bytes(32, 5)),
      member(kTagNvmCfg, Bytes(64, 0x11)),
      member(kTagMeta, Bytes(40, 'm')),
      member(kTagPk, Bytes(16, 0x22)),
      member(kTagPhy, Bytes{1, 2, 3, 4}),
      member(kTagPhyZr, Bytes{9, 9, 9, 9}),
      member(kTagInitHw, Bytes{4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
      member(kTagPldm, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
  };
  const char kcf[] = "KCF 7.13.3";
  // sizeof counts the terminating zero, so the 10 characters add 11 bytes and the member grows
  // from 28 to 39 bytes with the text starting at offset 28.
  full.members[3].bytes.insert(full.members[3].bytes.end(), kcf, kcf + sizeof kcf);
  // A row with other ids stands first, so finding the adapter's row takes a step past an entry
  // that is not its own.
  full.rows = {row_for(1, 2, 3, 4, 1), adapter_row()};
  out.push_back(full.build());

  // Copied after the KCF text was added, so this package carries the same 39-byte KCF member. It
  // differs in table version, in the compressed EFI driver and in its single row.
  MbiPackage v3 = full;
  v3.table_version = 3;
  v3.members[0].bytes = uba_member(true);
  // This mask sets bits 0, 1 and 32 to 47, against bits 0 to 47 in the default.
  v3.rows = {adapter_row(0xFFFF00000003ull)};
  out.push_back(v3.build());

  MbiPackage w8;
  w8.major = 8;
  w8.members = {member(kTagUba, uba_member(true)),
                member(kTagMfw, mfw_member_483xx({{1, Bytes(8, 0)}, {4, mfw_text_bytes("MFW 8.50.3.0")}})),
                member(kTagInitHw, Bytes{4, 0, 0, 0, 0, 0, 0, 0, 8, 50, 1, 0}),
                member(kTagMfw, mfw_member_483xx({{3, mfw_text_bytes("MFW 8.50.4.0")}}))};
  w8.rows = {adapter_row()};
  out.push_back(w8.build());

  // The smallest package here, one 4-byte member and one row. It doubles as the PLDM payload,
  // which keeps those seeds short.
  MbiPackage tiny;
  tiny.members = {member(kTagMeta, Bytes(4, 1))};
  tiny.rows = {adapter_row()};
  out.push_back(tiny.build());
  return out;
}

std::vector<FuzzSeed> package_seeds() {
  std::vector<FuzzSeed> out;
  std::vector<Bytes> pk = packages();
  // The name follows the index, so seed0 is the full package and seed3 the tiny one; inserting a
  // package in the middle would rename those after it.
  for (size_t i = 0; i < pk.size(); i++) out.push_back({"seed" + std::to_string(i), pk[i]});
  return out;
}

std::vector<FuzzSeed> pldm_seeds() {
  PldmPackage pldm;
  // The adapter's record comes second, behind one with other ids.
  pldm.records = {PldmRecord{1, 2, 3, 4},
                  PldmRecord{fuzz_harness::kVendor, fuzz_harness::kDevice,
                             fuzz_harness::kSubVendor, fuzz_harness::kSubId}};
  pldm.payload = packages()[3];
  std::vector<FuzzSeed> out{{"seed0", pldm.build()}};
  // The same object is changed after seed0 was built from it, so seed0 keeps the default version
  // and the first set of types.
  pldm.version = "8.50";
  pldm.records[1].types[1] = 0x0001;
  const Bytes built = pldm.build();
  out.push_back({"seed1", built});
  // Files that end before, at and inside the record area.
  out.push_back({"empty", Bytes()});
  // Ends exactly where the fixed part does, so not one byte of the record area is present.
  out.push_back({"fixed_part", Bytes(built.begin(), built.begin() + PldmHeader::kFixedLength)});
  // The offset is a plain number: it lands inside the records just as long as the fixed part is
  // shorter than 120 bytes and the built file longer. A file under 120 bytes would put the
  // iterator past its end.
  out.push_back({"cut_records", Bytes(built.begin(), built.begin() + 120)});
  return out;
}

std::vector<FuzzSeed> efi_seeds() {
  // A fixed seed gives the same text on every run and platform, since the standard defines the
  // output of mt19937 exactly.
  std::mt19937 rng(1);
  Bytes t;
  // The literal has 11 characters before its terminating zero, so the remainder picks indexes 0 to
  // 10 and leaves the zero out. The space is there twice and so comes up about twice as often as a
  // letter. The small alphabet leaves plenty of repeats to compress.
  for (int i = 0; i < 3000; i++) t.push_back(static_cast<uint8_t>("abcdefgh  \n"[rng() % 11]));
  // A window of 1 << 16, or 65536, is far larger than the 3000 bytes of text, so a match may reach
  // back to its start.
  EfiEncodeOptions tiano;
  tiano.position_bits = 5;
  tiano.window = 1 << 16;
  // With 50 symbols to a block, the 3000-byte text is spread over several blocks instead of
  // fitting in one.
  EfiEncodeOptions blocks;
  blocks.block_symbols = 50;
  // The same text is encoded with three option sets, which gives different streams with one
  // expected result. The PE image adds binary input, and 700 equal bytes are the extreme of
  // repetition.
  return {{"seed0", efi_test_compress(t)},
          {"seed1", efi_test_compress(pe_image(1, 2))},
          {"seed2", efi_test_compress(t, tiano)},
          {"seed3", efi_test_compress(t, blocks)},
          {"seed4", efi_test_compress(Bytes(700, 'z'))}};
}

// Record version, the image length the directory gives (little-endian),
// the image in its area, then the caller's record.
std::vector<FuzzSeed> asf_image_seeds() {
  std::vector<FuzzSeed> out;
  // The record version and the image format are separate: the last case pairs version 8 with
  // format 6 and also asks for a length of 1000.
  const struct {
    uint8_t version, format;
    uint32_t length;
  } kinds[] = {{4, 4, 0}, {5, 5, 0}, {6, 6, 0}, {8, 6, 1000}};
  for (const auto& k : kinds) {
    Bytes image = asf_image(k.format, k.length);
    // The length is taken before the image is padded, so it gives the true size and not the size
    // of the area. An image of 1000 bytes, for example, is written as E8 03.
    Bytes in{k.version, static_cast<uint8_t>(image.size()), static_cast<uint8_t>(image.size() >> 8)};
    // Pads the image to its fixed area, so that the record starts at offset 3 + 1064 = 1067
    // whatever the image length. An image longer than 1064 bytes would be cut here.
    image.resize(1064, 0);
    in.insert(in.end(), image.begin(), image.end());
    // The filler depends on the version, and the first byte is then overwritten so that the record
    // names the same version as the head of the input.
    Bytes record = pattern(1600, k.version);
    record[0] = k.version;
    in.insert(in.end(), record.begin(), record.end());
    out.push_back({"v" + std::to_string(k.version) + "_format" + std::to_string(k.format), in});
  }
  return out;
}

// BIOS memory from 0xE0000: a root pointer, its root table, a FACP and an
// ASF! table, and an SMBIOS entry point with its structures.
std::vector<FuzzSeed> asf_scan_seeds() {
  // Addresses inside the tables are physical ones, so they are formed from this base and not from
  // offsets in the seed.
  const uint64_t base = 0xE0000;
  const Bytes asf = hostfix::asf_table({hostfix::asf_info(0x11, 0x22, 0x1234, 0xAABBCCDD),
                                        hostfix::asf_alert(3), hostfix::asf_control(2),
                                        hostfix::asf_rmcp(0), hostfix::asf_addr(0x88, 3)});
  const uint8_t uuid[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                            0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  // The structure table has to be complete before the loop, because the entry point below records
  // its total size. The order is BIOS, system, end marker.
  Bytes structures = hostfix::smbios_bios("Orvane BIOS Inc.", "1.2.3", "01/02/2024", true);
  for (const Bytes& s : {hostfix::smbios_system("Server Maker", "Model 7", uuid),
                         hostfix::smbios_end()})
    structures.insert(structures.end(), s.begin(), s.end());
  std::vector<FuzzSeed> out;
  // The revision decides which root table is used: 0 leads through an RSDT with 32-bit entries, 2
  // through an XSDT with 64-bit entries.
  for (uint8_t revision : {0, 2}) {
    // The image covers 0xE0000 to 0xE0BFF. Pieces are placed at fixed offsets and must not outgrow
    // the gaps: the ASF! table has 0x400 bytes before the SMBIOS entry point at 0x800, and the
    // structures have 0x300 bytes up to the end. The offsets of the root pointer and the SMBIOS
    // entry point are multiples of 16, where scanners look for them.
    hostfix::PhysImage m(base, 0xC00);
    m.place(base + 0x300, hostfix::acpi_table("FACP"));
    m.place(base + 0x400, asf);
    if (revision == 2) {
      m.place(base + 0x200, hostfix::sdt("XSDT", {base + 0x300, base + 0x400}));
      // The 32-bit root address is given as 0, which leaves the XSDT as the way to the tables.
      m.place(base + 0x100, hostfix::rsdp(2, 0, base + 0x200));
    } else {
      m.place(base + 0x200, hostfix::sdt("RSDT", {base + 0x300, base + 0x400}));
      m.place(base + 0x100, hostfix::rsdp(0, static_cast<uint32_t>(base + 0x200)));
    }
    // The final 3 is the number of structures joined above, with the end marker counted. It must
    // be raised if another structure is added.
    m.place(base + 0x800, hostfix::smbios_entry(2, 4, static_cast<uint16_t>(structures.size()),
                                                static_cast<uint32_t>(base + 0x900), 3));
    m.place(base + 0x900, structures);
    out.push_back({revision == 2 ? "xsdt" : "rsdt", m.bytes()});
  }
  // The bare table without any BIOS memory around it.
  out.push_back({"asf_table", asf});
  return out;
}

std::vector<FuzzSeed> reg_dump_seeds() {
  std::vector<DumpSection> sections;
  // Features 1 to 15 get one section each, filled with the feature number and 4 + feature bytes
  // long. Feature 1 thus has 5 bytes and feature 15 has 19, so most lengths are not whole 32-bit
  // words. Odd features pass 1 as the second argument, and feature 5 alone sets the third.
  for (uint32_t feature = 1; feature <= 15; ++feature)
    sections.push_back({section_byte(feature, feature & 1, feature == 5),
                        Bytes(4 + feature, static_cast<uint8_t>(feature))});
  sections.push_back({section_byte(9, 0, false), Bytes(12, 0x99)});  // a second NvmCfg1
  return {{"all_features", text(dump_text(sections))},
          {"config_files", text(dump_text({{section_byte(9, 0, false), Bytes(8, 1)},
                                           {section_byte(10, 0, false), Bytes(8, 2)},
                                           {section_byte(11, 0, false), Bytes(8, 3)},
                                           {section_byte(12, 0, false), Bytes(8, 4)}}))}};
}

// Writes the high byte first by shifting 24, 16, 8 and 0 bits: 0x1000 becomes 00 00 10 00.
Bytes big_endian(const std::vector<uint32_t>& words) {
  Bytes b;
  for (uint32_t v : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
  return b;
}

std::vector<FuzzSeed> hw_set_seeds() {
  // The text lines vary what a parser must accept: a comment line, blanks around commas or none,
  // lower and upper case, an extra word at the end and a last entry with another operation. In the
  // binary form the second head word is 2, the number of seven-word entries after it, for 16 words
  // or 64 bytes in total.
  return {{"entries.txt", text("# HW_SET\n"
                               "GRC, 1, 0, 0x1000, 0xFF, 0x1, W\n"
                               "phy , 2 , 8 , 0xabc , 0x0 , 0xf , rmw_set extra\n"
                               "PCI,0,3,0x4,0x10,0xC,RMW_CLR\n"
                               "GRC, 7, 1, 0x2000, 0x1, 0x2, R\n")},
          {"image.bin", big_endian({1, 2,                                 //
                                    1, 3, 8, 3, 0x1000, 0xFF, 0xC,        //
                                    4, 0, 0, 1, 0x4, 0x0, 0x1})}};
}

// Entries: flags word, name (16 bytes, blank-padded), OUI (3 bytes and a
// zero), part number (16 bytes).
std::vector<FuzzSeed> module_list_seeds() {
  // The second head word is the number of entries that follow and must match the table below.
  Bytes image = big_endian({1, 2});
  const struct {
    uint32_t flags;
    const char* name;
    uint8_t oui[3];
    const char* part;
  } entries[] = {{1, "ACME", {0, 0, 0}, "*"}, {7, "Two Words", {0x00, 0x01, 0x9C}, "PN-77"}};
  for (const auto& e : entries) {
    // Starting from blanks does the padding, since the copies below write just the characters of
    // each text. The offsets are 0, 4, 20, 23 and 24, and 24 + 16 gives the 40 bytes. Name and
    // part number may have at most 16 characters, as the copies do not check.
    Bytes entry(40, ' ');
    std::memcpy(entry.data(), &e.flags, 4);
    std::memcpy(entry.data() + 4, e.name, std::strlen(e.name));
    std::memcpy(entry.data() + 20, e.oui, 3);
    // The byte after the OUI has to be zero, but the blank fill left a space in it.
    entry[23] = 0;
    std::memcpy(entry.data() + 24, e.part, std::strlen(e.part));
    image.insert(image.end(), entry.begin(), entry.end());
  }
  return {{"list.txt", text("revision = 1\nACME, *, *\n  Two Words  , 00-01-9c , PN-77 trailing\n")},
          {"image.bin", image}};
}

std::vector<FuzzSeed> dhcp_lease_seeds() {
  // Three lease notations with three ways to state the end of a lease. dhclient gives a calendar
  // date, where the 4 is the weekday (Thursday). dhcpcd gives a start and a duration, here
  // 1700000000 + 86400 = 1700086400. The IPv6 form gives a start and separate lifetimes of 9, 7
  // and 5, so a mix-up between them shows in the result.
  return {{"dhclient", text("lease {\n  interface \"eth0\";\n  fixed-address 192.0.2.10;\n"
                            "  option subnet-mask 255.255.255.0;\n"
                            "  expire 4 2099/01/01 00:00:00;\n}\n")},
          {"dhcpcd", text("INTERFACE='eth0'\nIPADDR='192.0.2.10'\nLEASEDFROM='1700000000'\n"
                          "LEASETIME='86400'\n")},
          {"dhcpv6", text("lease 2001:db8::5/64 {\n  start date: 1700000000\n"
                          "  ValidLifeTime: 9\n  PreferredLifeTime: 7\n  RebindTime: 5\n}\n")}};
}

// The ids file, then the function's vendor, device, subsystem vendor and
// subsystem ids (little-endian) as its last eight bytes.
std::vector<FuzzSeed> pci_ids_seeds() {
  // The nesting is given by tabs: none for a vendor, one for a device, two for a subsystem. The
  // lines after the wanted vendor hold a comment that begins with # and a tab, a second vendor,
  // and a class line that must not be taken for a vendor.
  Bytes ids = text("# pci.ids\n"
                   "1f5a  Orvane Corporation\n"
                   "\t16a1  Orvane Velmax 10GbE\n"
                   "\t\t1f6a 0041  Orvane Velmax 10GbE Single\n"
                   "\t\t1f6a 0042  Orvane Velmax 10GbE for Server Maker\n"
                   "\t16f7  Orvane Rook VF\n"
                   "#\tcomment inside the vendor\n"
                   "1f5b  Earlier Maker\n"
                   "\t16b0  Earlier Device\n"
                   "C 02  Network controller\n");
  // Read as little-endian pairs these are 1f5a, 16a1, 1f6a and 0042, so the full match is the
  // second subsystem line, the one for Server Maker. The first subsystem line differs from it in
  // the last id alone.
  const uint8_t tail[] = {0x5A, 0x1F, 0xA1, 0x16, 0x6A, 0x1F, 0x42, 0x00};
  ids.insert(ids.end(), tail, tail + sizeof tail);
  return {{"maker_ids", ids}};
}

// A 10G SFP+ with diagnostics, a 25G SFP28 and a 100G QSFP28.
std::vector<FuzzSeed> sfp_seeds() {
  // The order sets the names: seed0 is the SFP+, seed1 the SFP28 and seed2 the QSFP28.
  const SfpPages modules[3] = {Sfp10gSrWithDdm(), Sfp28_25gSr(), Qsfp28_100gSr4()};
  std::vector<FuzzSeed> seeds;
  for (int i = 0; i < 3; i++) seeds.push_back({"seed" + std::to_string(i), modules[i].image()});
  return seeds;
}

std::vector<FuzzSeed> iface_seeds() {
  std::vector<FuzzSeed> seeds;
  // The qualifier is needed: a plain iface_seeds() here would name this very function and recurse.
  const auto ifaces = settings_fuzz::iface_seeds();
  for (size_t i = 0; i < ifaces.size(); i++)
    seeds.push_back({"seed" + std::to_string(i), Bytes(ifaces[i].begin(), ifaces[i].end())});
  return seeds;
}

// 1G line NVRAMs behind the chip and strap prefix: directories (with an
// extended directory, with gaps), software and hardware self-boot images.
std::vector<FuzzSeed> nvram2130_seeds() {
  // Puts six bytes before the NVRAM: the chip, the version and four fixed bytes.
  auto input = [](uint8_t chip, uint8_t version, const std::vector<uint8_t>& nvm) {
    Bytes in = {chip, version, 0x01, 0x00, 0x00, 0x00};
    in.insert(in.end(), nvm.begin(), nvm.end());
    return in;
  };
  using nvram2130::Image;
  nvram2130::Layout l;
  // The pieces are placed so that they do not overlap. The first image ends at 0x400 + 0x100 =
  // 0x500, before the next at 0x600, and the extended directory at 0x800 lies between the primary
  // images at 0x600 and 0x1800, with its own images at 0x900 and 0xA00.
  l.size = 0x2000;
  l.primary = {Image{0, 0x400, std::vector<uint8_t>(256, 0x55)}, Image{6, 0x600, std::vector<uint8_t>(64, 7)},
               Image{8, 0x1800, std::vector<uint8_t>(16, 0)}};
  l.ext_offset = 0x800;
  l.extended = {Image{0x82, 0x900, std::vector<uint8_t>(32, 1)}, Image{0x88, 0xA00, std::vector<uint8_t>(64, 2)}};
  nvram2130::Layout gaps;
  // Here the boot start is moved to 0x280. The first image ends at 0x700 + 0x400 = 0xB00, which
  // leaves a hole up to 0xF00, and the second ends at 0xF80, 0x80 bytes before the end of the
  // NVRAM.
  gaps.size = 0x1000;
  gaps.boot_start = 0x280;
  gaps.primary = {Image{9, 0x700, std::vector<uint8_t>(0x400, 3)}, Image{1, 0xF00, std::vector<uint8_t>(0x80, 4)}};
  nvram2130::SwImage sw;
  sw.flags = 0xB7;
  sw.var_block_word = 0x1C;
  sw.patch_words = {0x2010, 0x8};
  // The chip byte differs in each seed (0, 1, 6, 7). In the last one, 5u << 27 is the word
  // 0x28000000.
  return {{"directory", input(0, 10, nvram2130::build(l))},
          {"gaps", input(1, 11, nvram2130::build(gaps))},
          {"selfboot", input(6, 11, nvram2130::sw_selfboot(sw))},
          {"hwselfboot", input(7, 11, nvram2130::hw_selfboot({0, 5u << 27, 0, 0x1234}))}};
}

// 10G line NVMs of each generation behind the mode byte, a boot-agent ROM,
// and the ROM inside an NVM (host words stored big-endian), named by word 0.
std::vector<FuzzSeed> nvm46020_seeds() {
  // The mode byte tells the harness how to take the rest, so it has to be the first byte of the
  // seed.
  auto with = [](uint8_t mode, const Bytes& b) {
    Bytes out{mode};
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  std::vector<FuzzSeed> seeds;
  // The same set of images is built for the three generations, so these seeds differ through the
  // builder's handling of the generation and through the mode byte.
  for (NvmGen gen : {NvmGen::W5, NvmGen::W6, NvmGen::W7}) {
    Nvm46020Builder b(gen, 16 * 1024);
    b.set_bc1(nvm_payload(128, "BC1 7.12.0"));
    b.add_dir_image(0x10000000, 0x01000000, nvm_payload(256, "", 0, 2));
    b.add_dir_image(0x20000000, 0x02000000, nvm_payload(128, "NCSIx 1.2.3", 0, 3));
    b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(128, "", 0, 4));
    b.add_ext_image(0x90800003, 0x01000000, nvm_payload(64, "", 0, 5));
    b.add_ext_image(0x20000003, 0x02000000, nvm_payload(128, "MFW1 7.12.5.1", 0, 6));
    // Bit 7 of the mode byte is set for W7; the W5 and W6 seeds both carry 0.
    const uint8_t w7 = gen == NvmGen::W7 ? 0x80 : 0;
    // The size is read before the new element is added, so the names run without gaps from seed0.
    // A seed inserted earlier shifts the names of the later ones.
    seeds.push_back({"seed" + std::to_string(seeds.size()), with(uint8_t(0 | w7), b.build())});
  }
  const Bytes rom = uba_member(true);
  seeds.push_back({"seed" + std::to_string(seeds.size()), with(1, rom)});
  Bytes nvm(8192, 0);
  // The ROM is kept in host byte order, while the NVM holds its words big-endian, so each word is
  // swapped before it is placed.
  Bytes be = nvm_swap_words(rom);
  // The copy does not grow the NVM: the ROM must fit in the 4096 bytes between 0x1000 and the end
  // at 8192.
  std::copy(be.begin(), be.end(), nvm.begin() + 0x1000);
  // Word 0 holds the offset where the ROM was placed; the two numbers must change together.
  nvm_put_be32(nvm, 0, 0x1000);
  seeds.push_back({"seed" + std::to_string(seeds.size()), with(2, nvm)});
  // Image files for programming: a boot-agent ROM chain and a sectioned file.
  Bytes uba{0x7F, 0};
  uba.insert(uba.end(), rom.begin(), rom.end());
  seeds.push_back({"seed" + std::to_string(seeds.size()), uba});
  Bytes sectioned(200, 0);
  // Stores a little-endian word into the sectioned file. It does not grow the buffer, so the
  // offset must be at most 196.
  auto le = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) sectioned[at + i] = uint8_t(v >> (8 * i));
  };
  le(0, 0x45901011);
  // Two records of three words each: file offset, a second value, length. The first section starts
  // at 88 and 88 + 64 = 152, where the second starts; 152 + 48 = 200 is the end of the file.
  // Changing a length means changing the next offset or the file size too.
  le(16, 88), le(20, 0x8000), le(24, 64);
  le(28, 152), le(32, 0x8100), le(36, 48);
  // Fills the sections from offset 88 on and leaves the records before them untouched.
  for (size_t i = 88; i < sectioned.size(); ++i) sectioned[i] = uint8_t(i);
  Bytes sec{0x7F, 1};
  sec.insert(sec.end(), sectioned.begin(), sectioned.end());
  seeds.push_back({"seed" + std::to_string(seeds.size()), sec});
  // A whole NVM written over itself, in NVM order and as host-order words,
  // with the configuration kept.
  for (uint8_t pick : {uint8_t(0x02), uint8_t(0x83)}) {
    Bytes whole{0xFE, pick};
    // This is the W7 fixture and hides the 8192-byte NVM declared further up in the function.
    const Bytes nvm = fixture_nvm46020(NvmGen::W7);
    whole.insert(whole.end(), nvm.begin(), nvm.end());
    seeds.push_back({"seed" + std::to_string(seeds.size()), whole});
  }
  return seeds;
}

// DCB netlink replies from the simulated peer's encoder.
std::vector<FuzzSeed> dcb_reply_seeds() {
  std::vector<FuzzSeed> seeds;
  sim::DcbPort port;
  // Encoded before the port is changed, so this reply shows the default CEE state.
  seeds.push_back({"cee_plain.bin", sim::DcbPeer::message(RTM_GETDCB, 7, DCB_CMD_CEE_GET,
                                                          sim::DcbPeer::cee_reply_attrs("eth0", port))});
  // A reference into the port: the changes below reach the second reply because it is encoded from
  // the same port object.
  sim::CeeState& c = port.cee;
  c.peer_apps = {{0, 3, 0x8906}, {1, 5, 3260}};
  c.local_apps = {{0, 2, 0x8914}, {2, 7, 860}};
  c.pfc[3] = 1;
  c.feat_pg = 0x0A;
  c.feat_pfc = 0x03;
  seeds.push_back({"cee_full.bin", sim::DcbPeer::message(RTM_GETDCB, 9, DCB_CMD_CEE_GET,
                                                         sim::DcbPeer::cee_reply_attrs("eth0", port))});
  dcbwire::AttrWriter w;
  // begin_nest() returns the position that end_nest() needs to close the nest. The first nest must
  // be closed before the next is opened, otherwise the capabilities would end up inside the
  // traffic-class counts.
  size_t n = w.begin_nest(DCB_ATTR_NUMTCS);
  w.put_u8(DCB_NUMTCS_ATTR_PG, 8);
  w.end_nest(n);
  n = w.begin_nest(DCB_ATTR_CAP);
  // The kernel numbers these attributes consecutively, so counting from PG to DCBX inclusive
  // writes eight of them.
  for (uint16_t a = DCB_CAP_ATTR_PG; a <= DCB_CAP_ATTR_DCBX; ++a) w.put_u8(a, 1);
  w.end_nest(n);
  seeds.push_back({"numtcs_caps.bin", sim::DcbPeer::message(RTM_GETDCB, 3, DCB_CMD_GNUMTCS, w.bytes())});
  // Message type 2 is netlink's NLMSG_ERROR; it goes out without attributes.
  seeds.push_back({"error.bin", sim::DcbPeer::message(2, 4, 0, {})});
  return seeds;
}

// A boot-agent chain, an MFW bundle with TIM, MIM and LIM, a headered image
// and a file carrying a KCF version.
std::vector<FuzzSeed> w8_images_seeds() {
  using namespace w8test;
  // Built as a plain sub-image, then the word at offset 4 is overwritten with 2.
  std::vector<uint8_t> own = sub_image(7, std::vector<uint8_t>(32, 1));
  put_word(own, 4, 2);
  // A file of zeros with the version numbers 1, 2 and 3 in bytes 36 to 38. tool_nvm_w8() uses the
  // same bytes for its KCF image.
  std::vector<uint8_t> kcf(64, 0);
  kcf[36] = 1;
  kcf[37] = 2;
  kcf[38] = 3;
  // Just the third ROM is flagged as last, so the chain has to be followed through three images.
  // The bundle uses sub-image numbers 1, 3 and 17, which are not consecutive.
  return {{"uba_chain", join({rom_image(0, 3, 0x1234, false), rom_image(1, 3, 0x0500, false),
                              rom_image(3, 3, 0x0001, true)})},
          {"mfw_bundle", bundle({sub_image(1, text_image("TIM 8.40.1.0")),
                                 sub_image(3, text_image("MIM 8.40.1.0")),
                                 sub_image(17, text_image("LIM 1.0.0.0", 16))})},
          {"headered_image", own},
          {"kcf_file", kcf}};
}

// A merge of an image with metadata of each entity, and a VPD image.
std::vector<FuzzSeed> w8_cfg_seeds() {
  std::vector<uint8_t> image(4240, 0);
  // Because 13 is odd, 256 neighbouring bytes hold 256 different values, so a field read from a
  // slightly wrong offset gives a different result.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13);
  // The rows cover the entities glob, func, port and path. Rows 1 and 2 are neighbours, at 256 and
  // 256 + 8 = 264, and differ in configType. Row 5 has a size given as the word MAC where the
  // others have a number, and row 6 has an elementSize.
  const std::string meta =
      "array set nvm_cfg { \\\n"
      " 1,name {Plain} 1,offset 256 1,size 8 1,entity_name glob 1,configType sw \\\n"
      " 2,name {Hw} 2,offset 264 2,size 8 2,entity_name glob 2,configType hw \\\n"
      " 5,name {Func MAC} 5,offset 0 5,size MAC 5,entity_name func \\\n"
      " 6,name {Link} 6,offset 64 6,size 8 6,entity_name port 6,elementSize 4 \\\n"
      " 7,name {Path} 7,offset 0 7,size 16 7,entity_name path \\\n"
      "}\n";
  auto with_head = [](uint8_t selector, const std::vector<uint8_t>& img,
                      const std::vector<uint8_t>& rest) {
    // The image length takes two bytes, low byte first: 4240 is 0x1090 and is written as 90 10. An
    // image must therefore stay below 65536 bytes. The rest has no length of its own and runs to
    // the end of the input.
    std::vector<uint8_t> out{selector, uint8_t(img.size()), uint8_t(img.size() >> 8)};
    out.insert(out.end(), img.begin(), img.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  // The selector is 0 for a merge and 1 for a VPD. The VPD seed passes an empty image, so its
  // length bytes are zero and the VPD starts at offset 3.
  return {{"merge", with_head(0, image, std::vector<uint8_t>(meta.begin(), meta.end()))},
          {"vpd", with_head(1, {}, vpd_image("ADAPTER", {{"PN", "P1"}, {"SN", "S1"}, {"YB", "\x01\x02"}},
                                             124))}};
}

// The family 46020 back-end target: a selector byte (generation, image
// type, record version), then a fixture NVM.
std::vector<FuzzSeed> backend46020_seeds() {
  std::vector<FuzzSeed> seeds;
  // The generation takes the top two bits of the selector.
  const std::pair<NvmGen, uint8_t> gens[] = {
      {NvmGen::W5, 0x00}, {NvmGen::W6, 0x40}, {NvmGen::W7, 0x80}};
  for (auto [gen, bits] : gens)
    for (bool mfw2 : {false, true}) {
      Nvm46020Fixture f;
      f.mfw2 = mfw2;
      // Both values fit in the low six bits, so they leave the generation alone: W5 without the
      // second MFW gives 0x11, and W6 with it gives 0x40 | 0x3E = 0x7E. Together with the
      // generations this makes six seeds.
      Bytes out{uint8_t(bits | (mfw2 ? 0x3E : 0x11))};
      Bytes nvm = fixture_nvm46020(gen, f);
      out.insert(out.end(), nvm.begin(), nvm.end());
      seeds.push_back({"seed" + std::to_string(seeds.size()), out});
    }
  return seeds;
}

// The family 46020 configuration target: a selector byte (chip, board,
// path, port, mode, record version), then a fixture NVM with the partition,
// NIV, VLAN table and profile images.
std::vector<FuzzSeed> cfg46020_seeds() {
  std::vector<FuzzSeed> seeds;
  Nvm46020Fixture f;
  // Setting byte 3 makes the first word 1 when it is read big-endian, the order the NVM uses for
  // its words. The partition image starts in the same way.
  Bytes vlan(4296, 0);
  vlan[3] = 1;
  Bytes part(508, 0);
  part[3] = 1;
  // These bytes belong to a part of the image that begins at offset 52, and the rest of it stays
  // zero.
  part[52 + 3] = 3;
  part[52 + 5] = 2;
  part[52 + 11] = 7;
  // The fixture is filled once and shared by the four seeds, which differ in generation and
  // selector.
  f.ext_images = {{0x80800001, vlan}, {0x50000001, part}, {0xD0000001, Bytes(1124, 0)},
                  {0xD0000003, Bytes(10240, 0x11)}};
  const std::pair<NvmGen, uint8_t> gens[] = {{NvmGen::W6, 0x00}, {NvmGen::W7, 0x80}};
  for (auto [gen, bits] : gens)
    for (uint8_t extra : {0x00, 0x6B}) {
      // 0x6B leaves bit 7 clear, so it does not disturb the generation. The four selectors are
      // 0x00, 0x6B, 0x80 and 0xEB.
      Bytes out{uint8_t(bits | extra)};
      Bytes nvm = fixture_nvm46020(gen, f);
      out.insert(out.end(), nvm.begin(), nvm.end());
      seeds.push_back({"seed" + std::to_string(seeds.size()), out});
    }
  return seeds;
}

// Catalogues from the catalogue builder: a full entry, a duplicate key with
// a lower-case device id, and a wrong root.
// A document whose type declares entities that grow tenfold at each level.
std::string entity_document(const std::string& root, const std::string& body) {
  // e0 has 10 characters, e1 ten times that and e2 1000, so a body that uses e2 once grows by 1000
  // characters when it is expanded. The root name goes into the document type and both tags, which
  // keeps them equal. The body is inserted as markup without escaping.
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE " + root +
         " [\n <!ENTITY e0 \"0123456789\">\n"
         " <!ENTITY e1 \"&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;\">\n"
         " <!ENTITY e2 \"&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;\">\n]>\n<" + root + ">" + body +
         "</" + root + ">\n";
}

std::vector<FuzzSeed> catalogue_seeds() {
  // Drops the terminating zero, so the parser's input ends at the last character of the text.
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  using test_support::catalogue_entry;
  // The two entries of the duplicates file share device and subsystem device id and differ in name
  // and in the second argument of the builder. The wrong-root file still holds a nic element, so
  // it is the root and not an absence of entries that sets it apart. In the entities file the
  // reference stands in an attribute value.
  return {
      {"sample.xml", bytes(test_support::sample_catalogue())},
      {"duplicates.xml",
       bytes(test_support::catalogue_file(
           {catalogue_entry({{"devid", "16a1"}, {"subdevid", "1"}, {"name", "a"}}),
            catalogue_entry({{"devid", "16a1"}, {"subdevid", "1"}, {"name", "b"}}, "other")}))},
      {"wrong_root.xml", bytes("<catalogue><a><nic devid=\"1\"/></a></catalogue>")},
      // Documents with a type: entities declared inside, and a subset outside.
      {"entities.xml", bytes(entity_document("catalogue", "<nic devid=\"16a1\" name=\"&e2;\"/>"))},
      {"external_subset.xml",
       bytes("<?xml version=\"1.0\"?>\n<!DOCTYPE catalogue SYSTEM \"file:///etc/passwd\">\n"
             "<catalogue/>\n")},
  };
}

// Image files for the filter's readers: an NCSI chain, an option ROM, an
// upgrade-file record and a dump with Atmel filler.
std::vector<FuzzSeed> image_format_seeds() {
  // Grows the buffer when the word lies past its end. The dump below relies on this to append its
  // filler words.
  auto le32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // A record is a 20-byte head and a zero payload: marker at 0, the value 1 at 4, tag at 8, info
  // at 12, payload length at 16.
  auto rec = [&](const char* tag, uint32_t info, uint32_t len) {
    std::vector<uint8_t> b(20 + len, 0);
    le32(b, 0, 0x669955AA);
    le32(b, 4, 1);
    // Copies exactly four bytes and does not stop at a zero, which tags with a leading zero byte
    // need. A tag literal must supply at least four bytes.
    memcpy(&b[8], tag, 4);
    le32(b, 12, info);
    le32(b, 16, len);
    return b;
  };
  // Two records back to back: 20 + 8 and 20 + 4 bytes, 52 in total, so the second starts at offset
  // 28.
  std::vector<uint8_t> ncsi = rec("nccm", 0x10000, 8);
  std::vector<uint8_t> lib = rec("nclx", 0x10000, 4);
  ncsi.insert(ncsi.end(), lib.begin(), lib.end());
  std::vector<uint8_t> rom(64, 0);
  // 55 AA opens an option ROM, and the word at offset 24 points to the PCIR structure, here 0x20.
  // The vendor and device ids follow its four-letter signature in little-endian order: 5B 1F is
  // 1F5B and A0 46 is 46A0.
  rom[0] = 0x55;
  rom[1] = 0xAA;
  rom[24] = 0x20;
  memcpy(&rom[0x20], "PCIR", 4);
  rom[0x24] = 0x5B;
  rom[0x25] = 0x1F;
  rom[0x26] = 0xA0;
  rom[0x27] = 0x46;
  std::vector<uint8_t> dump(256, 0);
  le32(dump, 0, 0x669955AA);
  // The dump has 256 bytes at this point, so these two calls extend it to 264 with the eight
  // filler bytes 30 46 30 46 30 46 30 46. The resize then adds 36 data bytes of 0x11.
  le32(dump, 256, 0x46304630);
  le32(dump, 260, 0x46304630);
  dump.resize(300, 0x11);
  using image_kinds::record;
  return {{"ncsi.bin", ncsi},
          {"uba.bin", rom},
          {"l2t.bin", rec("\0l2t", 0, 8)},
          {"dump.bin", dump},
          {"bootcode_v2.bin", record("\0bc1", 0x00200200, 12, 2)},
          {"mfw.bin", record("mfw1", 0x00200000)},
          {"kcf.bin", record("\0kcf")},
          {"iscsi.bin", record("\0\0ib")},
          {"phy.bin", record("7741")},
          {"ncsi_e.bin", image_kinds::cat({record("nccm", 0x00200000), record("ncle", 0x00200000)})},
          {"dump_46020.bin", image_kinds::nvm_dump(1024, 0x40, 0x1F5B46A4, 0x1F011F6A, true)}};
}

// Files with filler words after their pages, as flash parts and the dump
// save them.
std::vector<FuzzSeed> pad_strip_seeds() {
  // 2148 bytes are eight pages of 256 and a last one of 100, so the page seed ends in a partial
  // page. The blocks seed takes the first 2048 bytes, four full blocks of 512.
  Bytes data(2148);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
  Bytes one_word = padded(Bytes(data.begin(), data.begin() + 256), 256, 1);
  // Three bytes follow the filler word, so the tail is shorter than a single word.
  one_word.insert(one_word.end(), {1, 2, 3});
  return {{"pages", padded(data, 256, 2)},
          {"blocks", padded(Bytes(data.begin(), data.begin() + 2048), 512, 4)},
          {"one_word_tail", one_word}};
}

// Discovery files in the form discovery writes them: a device with a
// skipped item and two to flash, an unknown device, item properties absent
// or empty, and a wrong root.
std::vector<FuzzSeed> discovery_file_seeds() {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Type, file and action vary while the other properties are fixed, the empty ones included. The
  // values go into the XML without escaping, so they must not hold quotes, ampersands or angle
  // brackets.
  auto item = [](const std::string& type, const std::string& file, const std::string& action) {
    return "      <fw_item>\n        <type value=\"" + type +
           "\" />\n        <firmware_id value=\"\" />\n        <firmware_file value=\"" + file +
           "\" />\n        <version value=\"7.14.3\" />\n        <active_version value=\"7.10.4\" />\n"
           "        <action value=\"" + action +
           "\" />\n        <action_status value=\"\" />\n        <duration value=\"60\" />\n"
           "        <message value=\"\" />\n        <shared value=\"no\" />\n      </fw_item>\n";
  };
  // The items are inserted as ready markup inside the device element, after its ids.
  auto device = [](const std::string& id, const std::string& items) {
    return "    <device>\n      <device_id value=\"" + id +
           "\" />\n      <nictype value=\"TSX3410\" />\n      <venid value=\"1F5B\" />\n"
           "      <devid value=\"3410\" />\n" + items + "    </device>\n";
  };
  auto document = [](const std::string& devices) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kv_rom_discovery version=\"2.0.0.0\">\n"
           "  <takes_effect value=\"immediate\" />\n  <devices>\n" + devices +
           "  </devices>\n</kv_rom_discovery>\n";
  };
  // The three actions skip, upgrade and rewrite appear under one device. The bare-items file has
  // items without properties, an action without a value and a device without an id, in short
  // element forms that the writer-like helpers above do not produce.
  return {
      {"flash.xml", bytes(document(device("eth0", item("Bootcode", "bc.bin", "skip") +
                                                      item("PXE", "pxe.bin", "upgrade") +
                                                      item("MBI", "pkg.bin", "rewrite")) +
                                   device("eth9", item("PHY", "phy.bin", "upgrade"))))},
      {"bare_items.xml",
       bytes(document("    <device><device_id value=\"eth0\"/><fw_item/><fw_item><action/>"
                      "<firmware_file value=\"\"/></fw_item></device>\n    <device/>\n"))},
      {"wrong_root.xml", bytes("<discovery><devices><device/></devices></discovery>")},
      {"entities.xml",
       bytes(entity_document("kv_rom_discovery",
                             "<devices><device><device_id value=\"&e2;\"/></device></devices>"))},
  };
}

// The first byte picks the command line of fuzz/w7_upgrade_harness.h.
std::vector<FuzzSeed> w7_upgrade_seeds() {
  auto with = [](uint8_t line, const Bytes& b) {
    Bytes out{line};
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  // The last argument seeds the payload. It differs from record to record, so that payloads
  // swapped between images would not compare equal.
  auto rec = [](const char* row, uint32_t n, uint8_t seed) {
    return upgrade_record(upgrade_tag_of_row(row), nvm_payload(n, "", 0, seed));
  };
  constexpr auto tag = upgrade46020::record_tag;
  Bytes rom = uba_member(false);
  // Overwrites two bytes after the chain is built, so that bytes 8 and 9 read as 0x0040 in
  // little-endian order.
  rom[8] = 0x40;
  rom[9] = 0;
  // Most seeds wrap their records in an upgrade file; the boot-agent ROM and the last KCF payload
  // are passed bare. Two records take their tag from four given bytes instead of a row name.
  return {
      {"bc_package.bin",
       with(0, upgrade_file({rec("KCF", 128, 1), rec("NCSI_CMN", 256, 2), rec("L2T", 64, 3)}))},
      {"mfw_package.bin",
       with(1, upgrade_file({upgrade_record(upgrade_tag_of_row("MFW1"),
                                            upgrade_versioned_image(512, "MFW1 7.13.2", 4)),
                             upgrade_record(upgrade_tag_of_row("SWIM1"),
                                            upgrade_versioned_image(256, "SWIM1 7.13.2", 5)),
                             rec("MDUMP", 64, 6)}))},
      {"uba.bin", with(2, rom)},
      {"ncsi.bin", with(3, upgrade_file({rec("NCSI_CMN", 128, 7), rec("NCSI_ELIB", 128, 8),
                                         upgrade_record(tag(0x6E, 0x63, 0x6C, 0x78),
                                                        nvm_payload(64, "", 0, 9))}))},
      {"iscsi.bin", with(4, upgrade_file({rec("ISCSI_B", 256, 10), rec("I_B_CFG", 128, 11),
                                          rec("I_B_CPRG", 64, 12)}))},
      {"fcoe.bin", with(6, upgrade_file({rec("FEB_CFG", 128, 13), rec("FEB_CPRG", 64, 14),
                                         upgrade_record(tag(0x66, 0x62, 0x70, 0x6C),
                                                        nvm_payload(64, "", 0, 15))}))},
      {"bare_kcf.bin", with(7, nvm_payload(256, "", 0, 16))},
  };
}

// A W7 NVM from the 10G line builder: boot code, boot agent, NC-SI, VPD,
// KCF and MFW images.
Bytes tool_nvm_w7() {
  // Used by both nvm_walks_seeds() and cfg_images_seeds(). A change to an image here alters the W7
  // seeds of the two targets.
  Nvm46020Builder b(NvmGen::W7, 16 * 1024);
  b.set_bc1(nvm_payload(128, "BC1 7.12.0", 0x070C0000));
  b.add_dir_image(0x10000000, 0x01000000, nvm_payload(256, "", 0, 2), 0x100);
  b.add_dir_image(0x20000000, 0x02000000, nvm_payload(128, "NCSI 1.0.6", 0, 3), 0x200);
  b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(128, "", 7, 4));
  b.add_ext_image(0x90800003, 0x01000000, nvm_payload(64, "", 0, 5));
  b.add_ext_image(0x20000003, 0x02000000, nvm_payload(128, "MFW1 7.12.5.1", 0, 6));
  return b.build();
}

// A W8 NVM with both directory copies and sealed images: NVM_CFG1 and
// DEFAULT_CFG (serial number and MACs set), VPD, a crash dump and, with
// cfg, a metadata text and the iSCSI and FCoE boot blocks, else a boot
// agent, a management-firmware bundle and a KCF.
Bytes tool_nvm_w8(bool cfg) {
  using namespace w8test;
  // Starts as 0xFF, the state of erased flash, so gaps between images look unwritten. The size
  // follows from the last image: with cfg it ends at 0xD100 + 8196 = 0xF104, without cfg at 0x7800
  // + 68 = 0x7844.
  Bytes w8(cfg ? 0x10000 : 0x8000, 0xFF);
  // Writes the content, pads it with zeros to length - 4 and stores the CRC of both in the last
  // four bytes. Content beyond length - 4 is dropped. The length must be at least 4 and the image
  // must lie inside the NVM, since nothing here checks it.
  auto sealed = [&](uint32_t at, uint32_t length, const Bytes& content) {
    for (uint32_t i = 0; i + 4 < length; ++i) w8[at + i] = i < content.size() ? content[i] : 0;
    uint32_t crc = 0;
    compute_crc_from_buf(w8.data() + at, length - 4, &crc);
    nvm_cfg1::store_word(w8.data() + at, length - 4, crc);
  };
  Bytes nvm_cfg(4240, 0);
  for (size_t i = 0; i < nvm_cfg.size(); ++i) nvm_cfg[i] = uint8_t(i * 13);
  const std::string serial = "SN0123456789";
  // The 12 characters fill 0x14 to 0x1F without a terminating zero; the byte pattern goes on right
  // behind them.
  std::copy(serial.begin(), serial.end(), nvm_cfg.begin() + 0x14);
  // One MAC per function, 80 bytes apart, split into a high word 0x0010 and a low word that ends
  // in the function number. Function 0 gets 0x001018A00000. The last words end at 4168, before the
  // CRC that replaces bytes 4236 to 4239.
  for (uint32_t f = 0; f < 16; ++f) {
    put_word(nvm_cfg, 0xB90 + 80 * f, 0x0010);
    put_word(nvm_cfg, 0xB94 + 80 * f, 0x18A00000 + f);
  }
  // Each entry gives type, offset and length, and must repeat the numbers of the matching sealed()
  // call. 4240 is 0x1090, so the first image ends at 0x5090 and the second at 0x6190, clear of
  // what follows.
  std::vector<DirEntry> images = {{10, 0x4000, 4240}, {26, 0x5100, 4240}, {27, 0x6400, 64}};
  sealed(0x4000, 4240, nvm_cfg);
  sealed(0x5100, 4240, nvm_cfg);
  // The length counts the CRC, so 60 of the 64 bytes are kept.
  sealed(0x6400, 64, Bytes(64, 0xEE));
  const VpdBytes vpd = vpd_image("Rook adapter", {{"PN", "P123"}, {"SN", serial}, {"V0", "7"}}, 256);
  // Four bytes are added for the CRC, so the VPD is stored whole.
  images.push_back({7, 0x6200, uint32_t(vpd.size() + 4)});
  sealed(0x6200, uint32_t(vpd.size() + 4), Bytes(vpd.begin(), vpd.end()));
  // Enters an image in the directory list and writes it with the same offset and length, so that
  // the two agree.
  auto add = [&](uint32_t type, uint32_t at, const Bytes& content) {
    images.push_back({type, at, uint32_t(content.size() + 4)});
    sealed(at, uint32_t(content.size() + 4), content);
  };
  if (!cfg) {
    // A boot agent, a management-firmware bundle and a KCF for the versions.
    add(5, 0x6600, join({rom_image(0, 3, 0x1234, false), rom_image(3, 3, 0x0001, true)}));
    add(12, 0x6E00, bundle({sub_image(1, text_image("TIM 8.40.1.0")),
                            sub_image(3, text_image("MIM 8.40.1.0"))}));
    Bytes kcf(64, 0);
    kcf[36] = 1, kcf[37] = 2, kcf[38] = 3;
    add(20, 0x7800, kcf);
  }
  if (cfg) {
    const std::string meta =
        "array set nvm_cfg { \\\n"
        " 1,name {Plain} 1,offset 256 1,size 8 1,entity_name glob 1,configType sw \\\n"
        " 5,name {Func MAC} 5,offset 0 5,size MAC 5,entity_name func \\\n"
        " 6,name {Link} 6,offset 64 6,size 8 6,entity_name port 6,elementSize 4 \\\n"
        " 7,name {Path} 7,offset 0 7,size 16 7,entity_name path \\\n"
        "}\n";
    // With eight extra bytes instead of four, sealed() leaves four zeros between the text and the
    // CRC, which end the text for a reader that expects a terminated string.
    images.push_back({28, 0x6500, uint32_t(meta.size() + 8)});
    sealed(0x6500, uint32_t(meta.size() + 8), Bytes(meta.begin(), meta.end()));
    // 24580 is 24576 + 4 for the CRC, and the image ends at 0xD004, just before the next one at
    // 0xD100. The 64 given bytes are followed by zeros.
    images.push_back({29, 0x7000, 24580});
    sealed(0x7000, 24580, Bytes(64, 0x21));
    images.push_back({31, 0xD100, 8196});
    sealed(0xD100, 8196, Bytes(64, 0x31));
  }
  // Done last, because the directories must list the images added above. The two copies hold the
  // same list and differ in the first argument, 3 against 2. Each has 0x1000 bytes of room before
  // the next area.
  const Bytes dir0 = dir_copy(3, images), dir1 = dir_copy(2, images);
  std::copy(dir0.begin(), dir0.end(), w8.begin() + 0x2000);
  std::copy(dir1.begin(), dir1.end(), w8.begin() + 0x3000);
  return w8;
}

// The first byte of fuzz/nvm_walks_harness.h: bit 0 the family (W8), the
// rest the command line.
std::vector<FuzzSeed> nvm_walks_seeds() {
  auto with = [](uint8_t line, bool w8, const Bytes& b) {
    Bytes out{uint8_t(line << 1 | (w8 ? 1 : 0))};
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  // The W8 NVM is the smaller form, with the boot agent, firmware bundle and KCF.
  const Bytes w7 = tool_nvm_w7(), w8 = tool_nvm_w8(false);
  return {
      {"w7_crc.bin", with(0, false, w7)},      {"w7_crc_fix.bin", with(4, false, w7)},
      {"w7_dir.bin", with(5, false, w7)},      {"w7_dir_delete.bin", with(7, false, w7)},
      {"w7_check.bin", with(9, false, w7)},    {"w8_crc.bin", with(0, true, w8)},
      {"w8_crc_one.bin", with(3, true, w8)},   {"w8_dir.bin", with(5, true, w8)},
      {"w8_check.bin", with(9, true, w8)},
  };
}

// The head of fuzz/cfg_images_harness.h (selector, option id, row bit,
// value) before a W8 or W7 NVM.
std::vector<FuzzSeed> cfg_images_seeds() {
  // Builds a 12-byte head: selector, two bytes of id, the bit and eight bytes of value, with id
  // and value low byte first. The NVM starts at offset 12, so the value is written in full even
  // when it is 0.
  auto with = [](uint8_t selector, uint16_t id, uint8_t bit, uint64_t value, const Bytes& nvm) {
    Bytes out{selector, uint8_t(id), uint8_t(id >> 8), bit};
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(value >> (8 * i)));
    out.insert(out.end(), nvm.begin(), nvm.end());
    return out;
  };
  // The W8 NVM has to be the cfg form here, because the readers of the metadata need the metadata
  // image.
  const Bytes w7 = tool_nvm_w7(), w8 = tool_nvm_w8(true);
  // Bit 0 marks W8 and the reader number sits above it, so reader 3 gives 7. Extra flags are added
  // outside this range: 7 | 0x10 is 0x17, and reader 2 with 0x20 gives 0x25. The W7 selectors
  // below are written as plain shifts, which leaves bit 0 clear.
  auto w8_reader = [](int r) { return uint8_t(r << 1 | 1); };
  return {
      {"w8_summary.bin", with(w8_reader(0), 0, 0, 0, w8)},
      {"w8_show_rows.bin", with(w8_reader(1), 6, 0, 0, w8)},
      {"w8_switch.bin", with(w8_reader(2), 38, 0, 1, w8)},
      {"w8_meta_option.bin", with(w8_reader(3), 6, 1, 0x19, w8)},
      {"w8_meta_all.bin", with(uint8_t(w8_reader(3) | 0x10), 5, 2, 0x001018A00000, w8)},
      {"w8_set_mac.bin", with(w8_reader(4), 0, 1, 0x001018A000FF, w8)},
      {"w8_set_sriov.bin", with(w8_reader(4), 0, 21, 1, w8)},
      {"w8_wren_switch.bin", with(uint8_t(w8_reader(2) | 0x20), 38, 0, 2, w8)},
      {"w8_validate.bin", with(w8_reader(5), 0, 0, 0, w8)},
      {"w8_repair.bin", with(w8_reader(6), 0, 0, 0xF, w8)},
      {"w8_factory.bin", with(w8_reader(7), 0, 0, 0, w8)},
      {"w7_show.bin", with(0 << 1, 0, 2, 0, w7)},
      {"w7_show_mf.bin", with(0 << 1 | 0x10, 0, 21, 0, w7)},
      {"w7_set.bin", with(1 << 1, 0, 2, 1, w7)},
      {"w7_wol.bin", with(2 << 1, 0, 0, 1, w7)},
      {"w7_option.bin", with(3 << 1, 3, 0, 1, w7)},
  };
}

// Version texts as firmware records and catalogues carry them, then the
// version fields of a record.
std::vector<FuzzSeed> version_rules_seeds() {
  // The two texts are each closed by a zero so that they can be told apart; the fields take the
  // rest of the input and may contain zeros themselves.
  auto seed = [](const std::string& name, const std::string& a, const std::string& b,
                 const std::string& fields) {
    Bytes out = text(a);
    out.push_back(0);
    out.insert(out.end(), b.begin(), b.end());
    out.push_back(0);
    out.insert(out.end(), fields.begin(), fields.end());
    return FuzzSeed{name, out};
  };
  // Two texts at offsets 0 and 32 in 64 zero bytes. The replaced lengths, 7 and 10, equal the
  // lengths of the texts; with other numbers the string would change size and the second text
  // would move.
  std::string fields(64, '\0');
  fields.replace(0, 7, "7.13.23");
  fields.replace(32, 10, "UBA 7.13.2");
  // The long seed has a first number beyond 32 bits, a second equal to 2 to the power 32 and five
  // parts in all. Its other text has leading white space and ends in a dot, and its 300 digits
  // overrun the 64 bytes of the regular fields.
  return {seed("plain.bin", "7.13.23", "7.13.24", ""),
          seed("tails.bin", "MFW1 7.13.24", "KCF 7.13.3.1", fields),
          seed("long.bin", "99999999999.4294967296.1.2.3", " \t8.", std::string(300, '9'))};
}

// Replies of the debugfs tests node: numbers, an error answer, a long text.
std::vector<FuzzSeed> debugfs_reply_seeds() {
  // The long reply is 200 digits without a newline, far more than a 64-bit number can have.
  return {{"zero.bin", text("0\n")},
          {"negative.bin", text("-95\n")},
          {"register.bin", text("1099923558\n")},
          {"error.bin", text("Operation not permitted\n")},
          {"long.bin", text(std::string(200, '7'))}};
}

// The simulated driver's settings: its defaults on each family's table,
// the older link request only, a wider mask and a private-flag set larger
// than 32.
std::vector<FuzzSeed> ethtool_reply_seeds() {
  using sim::mgmt::DriverSettings;
  std::vector<FuzzSeed> seeds;
  // The default settings are encoded once for each family number from 0 to 4.
  for (uint8_t family = 0; family < 5; ++family)
    seeds.push_back({"family" + std::to_string(family) + ".bin",
                     ethtool_reply_fuzz::encode(DriverSettings{}, 0, family)});
  DriverSettings legacy;
  legacy.link.link_settings = false;
  legacy.fec = false;
  seeds.push_back({"legacy.bin", ethtool_reply_fuzz::encode(legacy, 0x10, 0)});
  DriverSettings wide;
  // Four words make 128 link-mode bits. The three mode lists are given four entries each to agree
  // with this count; change them together.
  wide.link.mask_words = 4;
  wide.link.supported_modes.assign(4, 0xFFFFFFFF);
  wide.link.advertising_modes.assign(4, 0x1000);
  wide.link.partner_modes.assign(4, 0);
  wide.link.autoneg = AUTONEG_ENABLE;
  wide.priv_flags = {{"keen_link_capable", true}, {"keen_link_enabled", false},
                     {"sys_lockdown_capable", true}, {"25G_support", true}};
  seeds.push_back({"wide.bin", ethtool_reply_fuzz::encode(wide, 0, 0)});
  DriverSettings many;
  // 40 flags exceed what one 32-bit word can hold. Every third is on, starting with flag_0, so
  // flags on both sides of the 32 boundary are set.
  for (int i = 0; i < 40; ++i) many.priv_flags.push_back({"flag_" + std::to_string(i), i % 3 == 0});
  seeds.push_back({"many_flags.bin", ethtool_reply_fuzz::encode(many, 0, 0)});
  return seeds;
}

// Replies of the simulated DCB peer, by command, each with the sequence
// number the read gives its request.
std::vector<FuzzSeed> dcb_netlink_seeds() {
  // Frames one reply as command, 16-bit length with the low byte first, and message, so that
  // several can stand in one input. A message must be shorter than 65536 bytes.
  auto chunk = [](Bytes& out, uint8_t command, const Bytes& message) {
    out.push_back(command);
    out.push_back(static_cast<uint8_t>(message.size()));
    out.push_back(static_cast<uint8_t>(message.size() >> 8));
    out.insert(out.end(), message.begin(), message.end());
  };
  auto u8_reply = [](uint32_t seq, uint8_t command, uint16_t attr, uint8_t v) {
    dcbwire::AttrWriter w;
    w.put_u8(attr, v);
    return sim::DcbPeer::message(RTM_GETDCB, seq, command, w.bytes());
  };
  sim::DcbPort port;
  port.cee.peer_apps = {{0, 3, 0x8906}, {1, 5, 3260}};
  port.cee.local_apps = {{0, 2, 0x8914}};
  // The sequence numbers run from 1000 to 1003 in the order of the commands. A reply added in the
  // middle means renumbering those after it.
  Bytes read;
  chunk(read, DCB_CMD_GSTATE, u8_reply(1000, DCB_CMD_GSTATE, DCB_ATTR_STATE, 1));
  chunk(read, DCB_CMD_GDCBX, u8_reply(1001, DCB_CMD_GDCBX, DCB_ATTR_DCBX, 0x06));
  chunk(read, DCB_CMD_CEE_GET, sim::DcbPeer::message(RTM_GETDCB, 1002, DCB_CMD_CEE_GET,
                                                     sim::DcbPeer::cee_reply_attrs("eth0", port)));
  dcbwire::AttrWriter w;
  const size_t n = w.begin_nest(DCB_ATTR_NUMTCS);
  w.put_u8(DCB_NUMTCS_ATTR_PG, 8);
  w.end_nest(n);
  chunk(read, DCB_CMD_GNUMTCS, sim::DcbPeer::message(RTM_GETDCB, 1003, DCB_CMD_GNUMTCS, w.bytes()));
  // A separate input, so its numbering starts at 1000 again.
  Bytes set;
  chunk(set, DCB_CMD_SSTATE, u8_reply(1000, DCB_CMD_SSTATE, DCB_ATTR_STATE, 0));
  Bytes error;
  // An error message in answer to the first request, with the sequence number that request has in
  // the read seed.
  chunk(error, DCB_CMD_GSTATE, sim::DcbPeer::message(2, 1000, 0, {}));
  return {{"empty.bin", {}}, {"read.bin", read}, {"set.bin", set}, {"error.bin", error}};
}

// Each family and chip pick with the firmware's own layout, and a few with
// the shared-memory base and the public pointer moved.
std::vector<FuzzSeed> shmem_seeds() {
  std::vector<FuzzSeed> seeds;
  // These inputs are the pick byte alone. The two seeds below use picks 4 and 1 again and add
  // bytes behind them, so they can be compared with pick4 and pick1.
  for (uint8_t pick = 0; pick < 16; ++pick) seeds.push_back({"pick" + std::to_string(pick) + ".bin", {pick}});
  seeds.push_back({"moved_base.bin", {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}});
  seeds.push_back({"moved_public.bin", {0x01, 0x00, 0x10, 0, 0}});
  return seeds;
}

// The NVM of a simulated Rook with a boot agent, KCF, HW-init, PLDM and VPD
// image, and the same with the boot agent's EFI driver compressed; the
// erased tail is left off.
std::vector<FuzzSeed> w8_fw_info_seeds() {
  auto nvm_with = [](bool compressed) {
    // A new host for each call keeps the images of one seed out of the other.
    sim::Host host;
    sim::w8::Setup s;
    // Takes the size from the harness, so both sides work with an NVM of the same size.
    s.nvm_size = w8_fw_info_fuzz::kNvmSize;
    sim::w8::W8Function fn = sim::w8::add_w8_function(host, s);
    sim::w8::add_nvm_image(fn, w8ver::kTypeUba, boot_agent_clp_efi(compressed));
    Bytes kcf(32, 0);
    // Copies nine characters without a terminator; the zero fill behind them ends the text.
    memcpy(kcf.data() + 16, "KCF_1.0.7", 9);
    sim::w8::add_nvm_image(fn, w8ver::kTypeKcf, kcf);
    sim::w8::add_nvm_image(fn, w8ver::kTypeInitHw, {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 37, 2, 5});
    Bytes pldm(16, 0);
    pldm[8] = 4, pldm[9] = 3, pldm[10] = 2, pldm[11] = 1;
    sim::w8::add_nvm_image(fn, w8ver::kTypePldm, pldm);
    sim::w8::add_nvm_image(fn, w8ver::kTypeVpd,
                           vpd_image("Orvane W8 Adapter", {{"PN", "W8-2P"}, {"SN", "S123"}}, 96));
    // Taken after the last image was added. The loop below strips 0xFF bytes from the end and
    // cannot tell erased flash from an image that happens to end in 0xFF; the check for empty
    // keeps back() off an empty buffer.
    Bytes nvm = fn.adapter->nvm;
    while (!nvm.empty() && nvm.back() == 0xFF) nvm.pop_back();
    return nvm;
  };
  return {{"images.bin", nvm_with(false)}, {"compressed_efi.bin", nvm_with(true)}};
}

// The 10G line fixture NVM as a dump, ids compared or not, the adapter's
// own NVM the same or not, and with the Atmel filler after every 256 bytes.
std::vector<FuzzSeed> dump_check_seeds() {
  const Bytes nvm = fixture_nvm46020(NvmGen::W6);
  // The pick byte comes first and is not counted in the 256-byte steps, which run over the NVM
  // itself.
  auto with = [&nvm](uint8_t pick, bool filler) {
    Bytes out{pick};
    for (size_t at = 0; at < nvm.size(); at += 256) {
      // The last piece may be shorter than 256 bytes.
      const size_t n = std::min<size_t>(256, nvm.size() - at);
      out.insert(out.end(), nvm.begin() + at, nvm.begin() + at + n);
      // Filler follows full pages alone, so a short last piece is left without it. The eight bytes
      // are the same filler that image_format_seeds() writes as two words.
      if (filler && n == 256) out.insert(out.end(), {0x30, 0x46, 0x30, 0x46, 0x30, 0x46, 0x30, 0x46});
    }
    return out;
  };
  // The picks use separate bits, and the filler goes with pick 4 alone.
  return {{"own.bin", with(0, false)}, {"all_ids.bin", with(1, false)},
          {"other_nvm.bin", with(2, false)}, {"atmel.bin", with(4, true)}};
}


// A whole copy and its side file as a run writes them, and the ways an
// interrupted or older run, or a hand, leaves them otherwise.
std::vector<FuzzSeed> recovery_copy_seeds() {
  using namespace recovery_copy_fuzz;
  std::string nvm;
  // As 7 is odd, the 256 bytes take every value once, zeros and newlines included, so the copy
  // cannot be handled as text.
  for (unsigned i = 0; i < 256; ++i) nvm += static_cast<char>(i * 7 + 3);
  // One member for each line of the side file; digest and size stay empty until they are filled in
  // from the copy.
  struct Lines {
    std::string head = "orvn-nvm-recovery 2", digest, pci = "pci 1f5b 3410 1028 1010",
                location = "0000:05:00", mac = kMac, size;
  };
  // Sets the line order that the cuts below depend on: head, digest, ids, location, mac, size. The
  // location line can be left out as a whole.
  auto side_of = [](const Lines& l, bool with_location) {
    return l.head + "\nsha256 " + l.digest + "\n" + l.pci + "\n" +
           (with_location ? "location " + l.location + "\n" : std::string()) + "mac " + l.mac +
           "\nsize " + l.size + "\n";
  };
  Lines good;
  good.digest = sha256(nvm);
  good.size = std::to_string(nvm.size());
  const std::string side = side_of(good, true);
  // By default both the copy and the side file are plain files in the expected place. Text and
  // copy are passed on even when a holder says there is none.
  auto seed = [](const char* name, const std::string& s, const std::string& c,
                 Holder copy = kFile, Holder side_holder = kFile, bool elsewhere = false) {
    return FuzzSeed{name, join(copy, side_holder, s, c, elsewhere)};
  };
  // Returns the good side file with one line changed, chosen by a pointer to the member, so such a
  // seed has a single difference.
  auto with = [&](std::string Lines::*field, const std::string& value) {
    Lines l = good;
    l.*field = value;
    return side_of(l, true);
  };
  // The old format has another head and, in its seed, no location line.
  Lines old = good;
  old.head = "orvn-nvm-recovery 1";
  Lines other = good;
  other.location = "0000:06:00";
  other.mac = kOtherMac;
  // Offsets into the good text: the mac line lies between the two, and the size line runs from the
  // second to the end.
  const size_t mac_line = side.find("mac ");
  const size_t size_line = side.find("size ");
  // The size past 64 bits is 2 to the power 64 plus 256, so arithmetic that wraps would arrive at
  // 256, the true size. The cut inside a line keeps 12 characters of the digest. Joining the text
  // up to the size line with the text from the mac line on repeats the mac line; joining the other
  // way round drops it.
  return {
      seed("whole.bin", side, nvm),
      seed("wrong_digest.bin", with(&Lines::digest, sha256(nvm + "x")), nvm),
      seed("cut_at_line.bin", side.substr(0, mac_line), nvm),
      seed("cut_in_line.bin", side.substr(0, side.find('\n') + 20), ""),
      seed("old_format.bin", side_of(old, false), nvm),
      seed("size_past_64_bits.bin", with(&Lines::size, "18446744073709551872"), nvm),
      seed("size_negative.bin", with(&Lines::size, "-256"), nvm),
      seed("size_of_other.bin", with(&Lines::size, "999999999999"), nvm),
      seed("duplicated_line.bin", side.substr(0, size_line) + side.substr(mac_line), nvm),
      seed("missing_line.bin", side.substr(0, mac_line) + side.substr(size_line), nvm),
      seed("no_side.bin", side, nvm, kFile, kNothing),
      seed("no_copy.bin", side, nvm, kNothing, kFile),
      seed("copy_folder.bin", side, nvm, kFolder, kFile),
      seed("side_link.bin", side, nvm, kFile, kLink),
      seed("elsewhere.bin", side, nvm, kFile, kFile, true),
      seed("other_ids_here.bin", with(&Lines::pci, "pci 1f5b 3410 1028 1011"), nvm, kFile, kFile,
           true),
      seed("other_adapter_elsewhere.bin", side_of(other, true), nvm, kFile, kFile, true),
      seed("moved_here.bin", with(&Lines::location, "0000:06:00"), nvm, kFile, kFile, true),
  };
}
}  // namespace

const std::vector<std::string>& built_seed_targets() {
  // Built once and kept for the life of the process, so the returned reference stays valid. A name
  // listed here without a branch in fuzz_seeds() would make that function throw.
  static const std::vector<std::string> targets = {
      "package", "pldm", "efi", "asf_image", "asf_scan", "reg_dump",
      "hw_set", "module_list", "dhcp_lease", "pci_ids", "sfp", "iface", "nvram2130", "nvm46020", "dcb_reply",
      "w8_images", "w8_cfg", "backend46020", "cfg46020",
      "catalogue", "image_format", "pad_strip",
      "discovery_file",
      "w7_upgrade", "nvm_walks", "cfg_images",
      "version_rules", "debugfs_reply", "ethtool_reply", "dcb_netlink", "shmem",
      "w8_fw_info", "dump_check", "recovery_copy"};
  return targets;
}

// Builds the seeds anew on every call. A new target needs its builder, a branch here and its name
// in the list above.
std::vector<FuzzSeed> fuzz_seeds(const std::string& target) {
  if (target == "package") return package_seeds();
  if (target == "pldm") return pldm_seeds();
  if (target == "efi") return efi_seeds();
  if (target == "asf_image") return asf_image_seeds();
  if (target == "asf_scan") return asf_scan_seeds();
  if (target == "reg_dump") return reg_dump_seeds();
  if (target == "hw_set") return hw_set_seeds();
  if (target == "module_list") return module_list_seeds();
  if (target == "dhcp_lease") return dhcp_lease_seeds();
  if (target == "pci_ids") return pci_ids_seeds();
  if (target == "sfp") return sfp_seeds();
  if (target == "iface") return iface_seeds();
  if (target == "nvram2130") return nvram2130_seeds();
  if (target == "nvm46020") return nvm46020_seeds();
  if (target == "pad_strip") return pad_strip_seeds();
  if (target == "dcb_reply") return dcb_reply_seeds();
  if (target == "w8_images") return w8_images_seeds();
  if (target == "w8_cfg") return w8_cfg_seeds();
  if (target == "backend46020") return backend46020_seeds();
  if (target == "cfg46020") return cfg46020_seeds();
  if (target == "catalogue") return catalogue_seeds();
  if (target == "image_format") return image_format_seeds();
  if (target == "discovery_file") return discovery_file_seeds();
  if (target == "w7_upgrade") return w7_upgrade_seeds();
  if (target == "nvm_walks") return nvm_walks_seeds();
  if (target == "cfg_images") return cfg_images_seeds();
  if (target == "version_rules") return version_rules_seeds();
  if (target == "debugfs_reply") return debugfs_reply_seeds();
  if (target == "ethtool_reply") return ethtool_reply_seeds();
  if (target == "dcb_netlink") return dcb_netlink_seeds();
  if (target == "shmem") return shmem_seeds();
  if (target == "w8_fw_info") return w8_fw_info_seeds();
  if (target == "dump_check") return dump_check_seeds();
  if (target == "recovery_copy") return recovery_copy_seeds();
  // An unknown name is an error and not an empty list, so a misspelt or forgotten target is
  // noticed.
  throw std::invalid_argument("no seed builder for " + target);
}

}  // namespace testsupport
