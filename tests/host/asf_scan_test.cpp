// The ACPI, ASF! and SMBIOS scan over simulated BIOS memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/asf_scan.h"
#include "tests/support/host_fixtures.h"

namespace {

using hostfix::Bytes;

// The window runs from 0xE0000 up to, but not including, 0x100000. The tables below lie 0x1000
// apart so that they do not overlap.
constexpr uint64_t kBios = 0xE0000;
constexpr uint32_t kBiosSize = 0x20000;
constexpr uint64_t kRsdp = 0xF0100;
constexpr uint64_t kRoot = 0xE1000;
constexpr uint64_t kFacp = 0xE2000;
constexpr uint64_t kAsf = 0xE3000;

// The width of 16 includes the 0X prefix, so 0xF0100 becomes 0X000000000F0100. The log texts are
// matched against exactly this form.
std::string hex_addr(uint64_t a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%#016llX", static_cast<unsigned long long>(a));
  return buf;
}

class AsfScanTest : public ::testing::Test {
 protected:
  // The filler makes a byte that the scan did not write recognisable, which several tests check.
  void SetUp() override { std::memset(record, 0xEE, sizeof record); }

  // The BIOS area with a root pointer, its root table and two tables.
  void acpi(uint8_t revision, const Bytes& asf, bool bad_ext = false) {
    image.place(kFacp, hostfix::acpi_table("FACP"));
    image.place(kAsf, asf);
    if (revision == 2) {
      image.place(kRoot, hostfix::sdt("XSDT", {kFacp, kAsf}));
      // Both root tables list the same two tables, so only the log shows which one the scan
      // followed.
      image.place(kRoot + 0x800, hostfix::sdt("RSDT", {kFacp, kAsf}));
      Bytes p = hostfix::rsdp(2, static_cast<uint32_t>(kRoot + 0x800), kRoot);
      // Byte 33 lies behind the first 20 bytes, so the basic checksum still holds and only the
      // extended one fails.
      if (bad_ext) p[33] ^= 1;
      image.place(kRsdp, p);
    } else {
      image.place(kRoot, hostfix::sdt("RSDT", {kFacp, kAsf}));
      image.place(kRsdp, hostfix::rsdp(0, static_cast<uint32_t>(kRoot)));
    }
  }

  // The scan gets the window as a buffer together with its physical address. The image is
  // installed in the host as well, for reads by address.
  int scan_acpi(int& parsed) {
    image.install(host);
    // A value the scan would not write, so a test can tell an untouched flag from one that was
    // set.
    parsed = -7;
    return ScanACPI(record, image.bytes().data(), kBiosSize, kBios, &parsed);
  }

  // The order of these members matters: use refers to host, so host must be built before it and
  // destroyed after it.
  sim::Host host;
  platform::ScopedPlatform use{host};
  hostfix::PhysImage image{kBios, kBiosSize};
  uint8_t record[240];
};

Bytes full_asf() {
  return hostfix::asf_table({hostfix::asf_info(0x11, 0x22, 0x1234, 0xAABBCCDD),
                             hostfix::asf_alert(3), hostfix::asf_control(2),
                             hostfix::asf_rmcp(0), hostfix::asf_addr(0x88, 3)});
}

TEST_F(AsfScanTest, RsdtLeadsToTheAsfTableAndItsRecords) {
  acpi(0, full_asf());
  hostfix::LogCapture log(host);
  int parsed;
  // The return value tells that a root pointer was found, while parsed tells that an ASF! table
  // was read. A damaged table can give 1 with parsed untouched.
  EXPECT_EQ(1, scan_acpi(parsed));
  EXPECT_EQ(1, parsed);
  EXPECT_EQ(0x11, record[4]);
  EXPECT_EQ(0x22, record[5]);
  EXPECT_EQ(0x34, record[6]);  // little-endian, high byte from the record's byte 6
  EXPECT_EQ(0x12, record[7]);
  EXPECT_EQ(0xDD, record[8]);
  EXPECT_EQ(0xAA, record[11]);
  EXPECT_EQ(3, record[18]);
  EXPECT_EQ(12, record[19]);
  // Alerts start at 20 and take 12 bytes each. Byte b of alert a holds 16 * a + b, so byte 11 of
  // alert 3 is 0x3B at 20 + 24 + 11 = 55.
  EXPECT_EQ(0x10, record[20]);        // alert 1, byte 0
  EXPECT_EQ(0x3B, record[20 + 35]);   // alert 3, byte 11
  EXPECT_EQ(0xEE, record[20 + 36]);   // alert 4 untouched
  EXPECT_EQ(2, record[116]);
  EXPECT_EQ(4, record[117]);
  // Two control elements of 4 bytes fill 120 to 127.
  EXPECT_EQ(0xA0, record[120]);
  EXPECT_EQ(0xA7, record[127]);
  EXPECT_EQ(0x44, record[152]);       // RMCP capabilities from byte 4
  EXPECT_EQ(0x00, record[159]);
  EXPECT_EQ(0x4C, record[160]);       // IANA id from byte 12
  EXPECT_EQ(0x50, record[164]);
  EXPECT_EQ(0x53, record[167]);
  EXPECT_EQ(0x55, record[169]);       // OEM parameters from byte 21
  EXPECT_EQ(0x56, record[170]);
  EXPECT_EQ(0x88, record[172]);
  EXPECT_EQ(3, record[173]);
  // The addresses follow the count from 174 on, so the third is at 176.
  EXPECT_EQ(0x64, record[176]);
  EXPECT_TRUE(log.contains("ACPI found at " + hex_addr(kRsdp)));
  EXPECT_TRUE(log.contains("RSDT number of tables :\t2\n"));
  EXPECT_TRUE(log.contains("ScanACPI() entries 1 at " + hex_addr(kAsf) + " ASF!"));
  EXPECT_TRUE(log.contains("Revision:\t\t\t2.0"));
  EXPECT_TRUE(log.contains("OEM ID:\t\t\tORVTST"));
  EXPECT_TRUE(log.contains("Manufacturer Model ID:\tMODEL001"));

  PrintASFTables(record);
  // The bytes are printed in stored order, 34 then 12, so 0x1234 shows up as 0x3412. The
  // manufacturer id is reversed in the same way.
  EXPECT_TRUE(log.contains("System ID:\t\t\t0x3412"));
  EXPECT_TRUE(log.contains("manufacturer ID(hex):\tDD CC BB AA"));
  EXPECT_TRUE(log.contains("ALRT #3:"));
  EXPECT_FALSE(log.contains("ALRT #4:"));
  EXPECT_TRUE(log.contains("IANA Enterprise ID(hex):\t4C 4D 4E 4F"));
  EXPECT_TRUE(log.contains("Fixed SMBus Address #3:\t0x64"));
}

TEST_F(AsfScanTest, RevisionTwoUsesTheXsdtUnlessItsChecksumFails) {
  acpi(2, full_asf());
  hostfix::LogCapture log(host);
  int parsed;
  EXPECT_EQ(1, scan_acpi(parsed));
  EXPECT_EQ(1, parsed);
  EXPECT_TRUE(log.contains("XSDT number of tables :\t2\n"));
  EXPECT_TRUE(log.contains("Xsdt addr:\t\t" + hex_addr(kRoot)));

  // The second half needs a host and log of its own, so that messages of the first scan cannot
  // satisfy its checks.
  sim::Host h;
  platform::ScopedPlatform u(h);
  hostfix::PhysImage img(kBios, kBiosSize);
  // Assigning an empty image clears the tables of the first half.
  image = img;
  acpi(2, full_asf(), /*bad_ext=*/true);
  // Installed by hand because scan_acpi would put the image into the fixture's host and not into
  // h.
  image.install(h);
  hostfix::LogCapture log2(h);
  parsed = -7;
  EXPECT_EQ(1, ScanACPI(record, image.bytes().data(), kBiosSize, kBios, &parsed));
  EXPECT_EQ(1, parsed);
  EXPECT_TRUE(log2.contains("XSDT PTR corrupted, using RSDT"));
  EXPECT_TRUE(log2.contains("RSDT number of tables :\t2\n"));
}

TEST_F(AsfScanTest, AlertRecordsBeyondTheLimitAreCut) {
  acpi(0, hostfix::asf_table({hostfix::asf_alert(10)}));
  hostfix::LogCapture log(host);
  int parsed;
  scan_acpi(parsed);
  EXPECT_EQ(1, parsed);
  EXPECT_EQ(8, record[18]);
  // Alert 8 starts at 20 + 7 * 12 = 104 and ends at 115. The control count is at 116, so a ninth
  // alert would overwrite it.
  EXPECT_EQ(0x8B, record[20 + 95]);  // alert 8, byte 11
  EXPECT_TRUE(log.contains("10 Alert Data records exceed limit.\nA network adapter is allowed up to 8 "
                           "Alert Data records only.\nConfigure for 8 Alert Data records."));
}

TEST_F(AsfScanTest, RmcpWithNonZeroCompletionLeavesTheBootFieldsAlone) {
  acpi(0, hostfix::asf_table({hostfix::asf_rmcp(0x81)}));
  int parsed;
  scan_acpi(parsed);
  EXPECT_EQ(1, parsed);
  EXPECT_EQ(0x81, record[159]);
  // These bytes would be filled if the completion code were 0. The OEM parameters from 169 on are
  // copied either way.
  for (int i = 160; i <= 168; ++i) EXPECT_EQ(0xEE, record[i]) << i;
  EXPECT_EQ(0x55, record[169]);
}

TEST_F(AsfScanTest, MalformedRecordsAreRefused) {
  Bytes short_alert = hostfix::asf_alert(4);
  // Eight header bytes and two elements of 12 make 32. The length field is set to match, so only
  // the element count is wrong.
  short_alert.resize(8 + 12 * 2);  // claims 4 elements, holds 2
  hostfix::put16(short_alert, 2, static_cast<uint16_t>(short_alert.size()));
  Bytes tiny_elements = hostfix::asf_control(2, 3);
  Bytes zero_length = hostfix::asf_info(1, 2, 3, 4);
  // A walk that advanced by this length would stay on the same record for ever.
  hostfix::put16(zero_length, 2, 0);
  Bytes too_long = hostfix::asf_info(1, 2, 3, 4);
  hostfix::put16(too_long, 2, 200);
  Bytes short_addr = hostfix::asf_addr(0x88, 5);
  // Eight bytes cannot hold the record header and five addresses.
  hostfix::put16(short_addr, 2, 8);
  struct Row {
    const char* what;
    Bytes rec;
    const char* message;
  } rows[] = {
      {"RMCP of 19 bytes", hostfix::asf_rmcp(0, 19), "RMCP information too short."},
      {"RMCP of 22 bytes", hostfix::asf_rmcp(0, 22), "RMCP information too short."},
      {"alert elements beyond the record", short_alert, "Corrupted ASF information."},
      {"control elements of 3 bytes", tiny_elements, "Control data record length too short."},
      {"record length 0", zero_length, "Corrupted ASF information."},
      {"record longer than the table", too_long, "Corrupted ASF information."},
      {"addresses beyond the record", short_addr, "Corrupted ASF information."},
      {"info of 12 bytes", [] {
         Bytes r = hostfix::asf_info(1, 2, 3, 4);
         r.resize(12);
         hostfix::put16(r, 2, 12);
         return r;
       }(), "ASF information too short."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes table = hostfix::asf_table({r.rec});
    // A new capture for each row keeps a message of one row from passing for the next.
    hostfix::LogCapture log(host);
    EXPECT_EQ(0, ScanASF(record, table.data(), static_cast<uint32_t>(table.size())));
    EXPECT_TRUE(log.contains(r.message));
  }
  // Thirty bytes are fewer than the 36 of an ACPI table header, so there is no table to read.
  uint8_t header[30] = {};
  EXPECT_EQ(0, ScanASF(record, header, sizeof header));
}

TEST_F(AsfScanTest, UnknownRecordTypesAreSkipped) {
  Bytes odd = hostfix::asf_info(0, 0, 0, 0);
  odd[0] = 0x7E;
  // The odd record comes first, so the values of the second arrive only if the scan steps over
  // exactly its length.
  Bytes table = hostfix::asf_table({odd, hostfix::asf_info(9, 8, 7, 6)});
  hostfix::LogCapture log(host);
  EXPECT_EQ(1, ScanASF(record, table.data(), static_cast<uint32_t>(table.size())));
  EXPECT_EQ(9, record[4]);
  EXPECT_TRUE(log.contains("Unsupported ASF record type 0x7E."));
}

TEST_F(AsfScanTest, BrokenRootTablesEndTheScan) {
  struct Row {
    const char* what;
    Bytes root;
    const char* message;
  } rows[] = {
      {"wrong signature", hostfix::sdt("XXXX", {kAsf}), "Corrupted RSDT information."},
      {"length below the header", [] {
         Bytes r = hostfix::sdt("RSDT", {});
         // Offset 4 holds the table length, and 20 is less than the 36-byte header.
         hostfix::put32(r, 4, 20);
         return r;
       }(), "RSDT/XSDT corrupted\n"},
      {"bad checksum", [] {
         Bytes r = hostfix::sdt("RSDT", {kAsf});
         // Byte 36 is the first byte of the first entry. The checksum is not adjusted, so the sum
         // no longer comes out at zero.
         r[36] ^= 1;
         return r;
       }(), "RSDT/XSDT corrupted\n"},
      {"huge length", [] {
         Bytes r = hostfix::sdt("RSDT", {});
         // A length near the top of 32 bits must be refused before it is used to read memory or
         // wraps in a sum.
         hostfix::put32(r, 4, 0xFFFFFFF0);
         return r;
       }(), "RSDT/XSDT corrupted\n"},
      {"entry outside memory", hostfix::sdt("RSDT", {0x7F000000}),
       "ScanACPI() OVmapiGetBIOS failed at addr("},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    sim::Host h;
    platform::ScopedPlatform u(h);
    hostfix::PhysImage img(kBios, kBiosSize);
    img.place(kAsf, full_asf());
    img.place(kRoot, r.root);
    img.place(kRsdp, hostfix::rsdp(0, static_cast<uint32_t>(kRoot)));
    img.install(h);
    hostfix::LogCapture log(h);
    int parsed = -7;
    // The root pointer itself is good, so the answer is still 1. The failure shows only in the log
    // and in parsed staying at -7.
    EXPECT_EQ(1, ScanACPI(record, img.bytes().data(), kBiosSize, kBios, &parsed));
    EXPECT_EQ(-7, parsed);
    EXPECT_TRUE(log.contains(r.message));
  }
}

TEST_F(AsfScanTest, CorruptAsfTableIsNotParsed) {
  Bytes asf = full_asf();
  // Byte 40 lies in the first record, behind the 36-byte header. The checksum stays as it was, so
  // the table must be rejected before any record is used.
  asf[40] ^= 1;
  acpi(0, asf);
  hostfix::LogCapture log(host);
  int parsed;
  EXPECT_EQ(1, scan_acpi(parsed));
  EXPECT_EQ(-7, parsed);
  EXPECT_TRUE(log.contains("ASF! corrupted\n"));
}

TEST_F(AsfScanTest, LongAsfTableIsReadAgainAtFullLength) {
  std::vector<Bytes> recs;
  for (int i = 0; i < 300; ++i) {
    Bytes odd = hostfix::asf_info(0, 0, 0, 0);
    odd[0] = 0x7E;
    recs.push_back(odd);
  }
  // The only record with values is the last one. It ends past 4096, so its id arrives only if the
  // whole table was read.
  recs.push_back(hostfix::asf_info(0x31, 0x32, 0x3334, 0));
  Bytes asf = hostfix::asf_table(recs);
  // Guards the premise: if the records became smaller, the test would pass without needing the
  // longer read.
  ASSERT_GT(asf.size(), 4096u);
  acpi(0, asf);
  int parsed;
  EXPECT_EQ(1, scan_acpi(parsed));
  EXPECT_EQ(1, parsed);
  EXPECT_EQ(0x31, record[4]);
}

TEST_F(AsfScanTest, WindowWithoutRootPointer) {
  image.install(host);
  hostfix::LogCapture log(host);
  int parsed = -7;
  EXPECT_EQ(0, ScanACPI(record, image.bytes().data(), kBiosSize, kBios, &parsed));
  EXPECT_EQ(-7, parsed);
  EXPECT_TRUE(log.contains("No ACPI table found"));
  // A root pointer cut by the window's end.
  uint8_t tail[24] = {};
  // The signature fills the last 8 of 24 bytes, so it can be recognised, but the fields behind it
  // would lie outside the buffer.
  std::memcpy(tail + 16, "RSD PTR ", 8);
  EXPECT_EQ(1, ScanACPI(record, tail, sizeof tail, kBios, &parsed));
  EXPECT_TRUE(log.contains("ACPI corrupted"));
}

class SmbiosTest : public AsfScanTest {
 protected:
  // The window starts at 0xF0000, which is offset 0x10000 of the image. The table at 0xE8000 lies
  // in front of it, so it can be reached only by a read of physical memory.
  int scan(const Bytes& entry, const Bytes& table, uint64_t table_at = 0xE8000) {
    image.place(0xF0010, entry);
    image.place(table_at, table);
    image.install(host);
    return ScanSMBios(record, image.bytes().data() + 0x10000, 0x10000, 0xF0000);
  }
};

// No two bytes are equal, so a copy that is shifted or has bytes swapped shows.
const uint8_t kUuid[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                           0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// A BIOS, a system and an end structure in this order. Tests that use them pass a structure count
// of 3 in the entry point.
Bytes standard_structures() {
  Bytes t = hostfix::smbios_bios("Orvane BIOS Inc.", "1.2.3", "01/02/2024", true);
  Bytes s = hostfix::smbios_system("Server Maker", "Model 7", kUuid);
  t.insert(t.end(), s.begin(), s.end());
  Bytes e = hostfix::smbios_end();
  t.insert(t.end(), e.begin(), e.end());
  return t;
}

TEST_F(SmbiosTest, SystemStructureGivesTheUuid) {
  Bytes t = standard_structures();
  hostfix::LogCapture log(host);
  EXPECT_EQ(1, scan(hostfix::smbios_entry(2, 4, static_cast<uint16_t>(t.size()), 0xE8000, 3), t));
  // The UUID takes bytes 192 to 207 of the record, in the order in which it is stored.
  EXPECT_EQ(0, std::memcmp(kUuid, record + 192, 16));
  EXPECT_TRUE(log.contains("SMBIOS version:\t\t2.4"));
  EXPECT_TRUE(log.contains("Vendor:\t\t\tOrvane BIOS Inc."));
  EXPECT_TRUE(log.contains("BIOS date:\t\t\t01/02/2024"));
  EXPECT_TRUE(log.contains("ACPI:\t\t\t\tSupported"));
  EXPECT_TRUE(log.contains("Product Name:\t\tModel 7"));
  EXPECT_FALSE(log.contains("Version:\t\t\t"));  // string number 0
  EXPECT_TRUE(log.contains("System UuidGuid:\t\t0x10 0x11"));
}

TEST_F(SmbiosTest, VersionTwoZeroIsRefusedTwoOneIsWalked) {
  Bytes t = standard_structures();
  hostfix::LogCapture log(host);
  EXPECT_EQ(0, scan(hostfix::smbios_entry(2, 0, static_cast<uint16_t>(t.size()), 0xE8000, 3), t));
  EXPECT_TRUE(log.contains("System SMBIOS version 2.0 is not supported."));
  sim::Host h;
  platform::ScopedPlatform u(h);
  hostfix::PhysImage img(kBios, kBiosSize);
  // Drops the 2.0 entry point. Left in place beside new data it could decide the result.
  image = img;
  image.place(0xF0010, hostfix::smbios_entry(2, 1, static_cast<uint16_t>(t.size()), 0xE8000, 3));
  image.place(0xE8000, t);
  image.install(h);
  EXPECT_EQ(1, ScanSMBios(record, image.bytes().data() + 0x10000, 0x10000, 0xF0000));
}

TEST_F(SmbiosTest, BrokenTablesAreWalkedNoFurtherThanTheyGo) {
  Bytes sys = hostfix::smbios_system("Server Maker", "Model 7", kUuid);
  struct Row {
    const char* what;
    Bytes table;
    uint16_t count;
    int result;
  } rows[] = {
      {"no system structure", hostfix::smbios_bios("V", "1", "d", false), 1, 0},
      {"formatted area past the end", [&] {
         Bytes t = sys;
         // Byte 1 is the length of the formatted area. At 200 it reaches past the end of the
         // table.
         t[1] = 200;
         return t;
       }(), 1, 0},
      {"strings without their end", [&] {
         Bytes t = hostfix::smbios_bios("V", "1", "d", false);
         // Takes off the two bytes that close the string set, so a search for that end must stop
         // at the table's limit. The count of 2 invites the walk to go on.
         t.resize(t.size() - 2);
         return t;
       }(), 2, 0},
      {"formatted length below the header", Bytes{1, 2, 0, 0, 0, 0}, 1, 0},
      {"system structure without room for a UUID", [] {
         Bytes f(20, 0);
         return hostfix::smbios_struct(1, f, {"M"});
       }(), 1, 0},
      {"stops at the structure count", [&] {
         Bytes t = hostfix::smbios_bios("V", "1", "d", false);
         // A complete system structure follows, but the count of 1 ends the walk before it, so no
         // UUID is found.
         t.insert(t.end(), sys.begin(), sys.end());
         return t;
       }(), 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    sim::Host h;
    platform::ScopedPlatform u(h);
    hostfix::PhysImage img(kBios, kBiosSize);
    image = img;
    image.place(0xF0010,
                hostfix::smbios_entry(2, 7, static_cast<uint16_t>(r.table.size()), 0xE8000, r.count));
    image.place(0xE8000, r.table);
    image.install(h);
    EXPECT_EQ(r.result, ScanSMBios(record, image.bytes().data() + 0x10000, 0x10000, 0xF0000));
  }
}

TEST_F(SmbiosTest, MissingEntryPointOrTable) {
  image.install(host);
  hostfix::LogCapture log(host);
  EXPECT_EQ(0, ScanSMBios(record, image.bytes().data() + 0x10000, 0x10000, 0xF0000));
  EXPECT_TRUE(log.contains("No SMBIOS information found."));

  sim::Host h;
  platform::ScopedPlatform u(h);
  hostfix::PhysImage img(kBios, kBiosSize);
  // Nothing is mapped at this address, so the entry point is valid but the read of its table
  // fails. The length of 100 appears again in the log text.
  img.place(0xF0010, hostfix::smbios_entry(2, 7, 100, 0x7F000000, 3));
  img.install(h);
  hostfix::LogCapture log2(h);
  EXPECT_EQ(0, ScanSMBios(record, img.bytes().data() + 0x10000, 0x10000, 0xF0000));
  EXPECT_TRUE(log2.contains("ScanSMBios() OVmapiGetBIOS() failed at addr(000000007F000000) len(100) ret(107)"));
}

TEST(FindStringTest, NumbersWithinTheSet) {
  // Strings are numbered from 1, and 0 stands for no string. The empty string after "second" ends
  // the set, so number 3 is null. The size passed leaves out the terminator that the compiler
  // adds.
  const char set[] = "first\0second\0\0";
  EXPECT_EQ(nullptr, FindString(set, sizeof set - 1, 0));
  EXPECT_STREQ("first", FindString(set, sizeof set - 1, 1));
  EXPECT_STREQ("second", FindString(set, sizeof set - 1, 2));
  EXPECT_EQ(nullptr, FindString(set, sizeof set - 1, 3));
  // No terminating zero within the size, so the answer is null and not a string that runs past the
  // end.
  const char cut[] = {'a', 'b', 'c'};
  EXPECT_EQ(nullptr, FindString(cut, sizeof cut, 1));
}

TEST(BiosReadTest, ReadsPhysicalMemoryOrReportsWhy) {
  sim::Host host;
  platform::ScopedPlatform use(host);
  // Memory covers 0xF0000 to 0xF00FF.
  host.add_memory(0xF0000, std::vector<uint8_t>(0x100, 0x5A));
  char buf[16];
  EXPECT_EQ(0u, ReadBiosMemory(0xF0003, buf, sizeof buf));
  EXPECT_EQ(0x5A, static_cast<uint8_t>(buf[15]));
  // 0xF00F8 + 16 ends at 0xF0108, eight bytes too far. A read that is only partly covered fails as
  // a whole with 107.
  EXPECT_EQ(107u, ReadBiosMemory(0xF00F8, buf, sizeof buf));
  // Refused access has its own code, 106, even though the address itself is covered.
  host.fail_physical_memory(EACCES);
  EXPECT_EQ(106u, ReadBiosMemory(0xF0000, buf, sizeof buf));
}

}  // namespace
