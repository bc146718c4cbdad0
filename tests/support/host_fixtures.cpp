/*
 * Builds firmware tables as byte vectors, lays them out in a simulated memory image, formats
 * kernel network lines and captures log output. A table builder starts from a zeroed vector,
 * writes fields at fixed offsets through the put helpers, and computes a checksum last, since a
 * later write would spoil the sum. Tables that point to others take plain addresses, so the caller
 * must pass PhysImage::place the same addresses before install hands the image to the host. The
 * line formatters share nothing with the tables except that they too are pure functions.
 */
#include "tests/support/host_fixtures.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "foundation/mgmt_log.h"

namespace hostfix {

// Stores the low byte first, so 0x0100 becomes 00 01. The vector never grows: at() throws when the
// field runs past its end.
void put16(Bytes& b, size_t off, uint16_t v) {
  b.at(off) = static_cast<uint8_t>(v);
  b.at(off + 1) = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}

void put64(Bytes& b, size_t off, uint64_t v) {
  put32(b, off, static_cast<uint32_t>(v));
  put32(b, off + 4, static_cast<uint32_t>(v >> 32));
}

// Writes no terminator or padding. Text longer than its field runs on into the next one and throws
// only at the end of the vector.
void put_text(Bytes& b, size_t off, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) b.at(off + i) = static_cast<uint8_t>(s[i]);
}

// The old checksum is cleared first so that it does not count in the sum. A sum of 0x30 stores
// 0xD0; a sum of 0 gives 0x100, which the cast turns into 0. The byte at must lie within the first
// len bytes.
void fix_checksum(Bytes& b, size_t at, size_t len) {
  b.at(at) = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + b.at(i));
  b.at(at) = static_cast<uint8_t>(0x100 - sum);
}

void PhysImage::place(uint64_t addr, const Bytes& data) {
  // The lower bound is tested first, so the unsigned subtraction cannot wrap. With base 0xF0000
  // and size 0x10000, 16 bytes at 0xFFFF0 just fit and 20 bytes throw.
  if (addr < base_ || addr - base_ + data.size() > bytes_.size())
    throw std::out_of_range("table outside the image");
  std::memcpy(bytes_.data() + (addr - base_), data.data(), data.size());
}

void PhysImage::install(sim::Host& host) const { host.add_memory(base_, bytes_); }

Bytes ibft(const char* signature, const std::vector<IbftNic>& nics) {
  const size_t control = 48, first_nic = 80, nic_size = 102;
  Bytes b(first_nic + nic_size * nics.size(), 0);
  put_text(b, 0, signature);
  put32(b, 4, static_cast<uint32_t>(b.size()));
  b[8] = 1;  // revision
  b[control] = 1;  // control structure id
  b[control + 1] = 1;
  put16(b, control + 2, 18);
  // The 18-byte control structure takes two NIC offsets, at its bytes 10 and 14. They point to 80
  // and 182; further NICs only lengthen the table with zeros.
  for (size_t i = 0; i < nics.size() && i < 2; ++i) {
    size_t off = first_nic + nic_size * i;
    put16(b, control + 10 + 4 * i, static_cast<uint16_t>(off));
    b[off] = 3;  // NIC structure id
    b[off + 1] = 1;
    put16(b, off + 2, static_cast<uint16_t>(nic_size));
    b[off + 4] = static_cast<uint8_t>(i);
    std::memcpy(b.data() + off + 90, nics[i].mac, 6);
  }
  fix_checksum(b, 9, b.size());
  return b;
}

Bytes pir(const std::vector<PirSlot>& slots) {
  Bytes b(32 + 16 * slots.size(), 0);
  put_text(b, 0, "$PIR");
  put16(b, 4, 0x0100);
  put16(b, 6, static_cast<uint16_t>(b.size()));
  for (size_t i = 0; i < slots.size(); ++i) {
    b[32 + 16 * i] = slots[i].bus;
    b[33 + 16 * i] = slots[i].devfn;
    b[46 + 16 * i] = slots[i].slot;
  }
  fix_checksum(b, 31, b.size());
  return b;
}

// Any revision other than 2 gives the 20-byte form and ignores xsdt. The first checksum must be
// set before the extended one, whose 36 bytes include it.
Bytes rsdp(uint8_t revision, uint32_t rsdt, uint64_t xsdt) {
  Bytes b(revision == 2 ? 36 : 20, 0);
  put_text(b, 0, "RSD PTR ");
  put_text(b, 9, "ORVTST");
  b[15] = revision;
  put32(b, 16, rsdt);
  fix_checksum(b, 8, 20);
  if (revision == 2) {
    put32(b, 20, 36);
    put64(b, 24, xsdt);
    fix_checksum(b, 32, 36);
  }
  return b;
}

// Only the exact signature XSDT selects 8-byte entries; otherwise addresses are cut to their low
// 32 bits. Three entries give 60 bytes as XSDT and 48 as RSDT.
Bytes sdt(const char* signature, const std::vector<uint64_t>& entries) {
  bool x = std::strcmp(signature, "XSDT") == 0;
  size_t w = x ? 8 : 4;
  Bytes b(36 + w * entries.size(), 0);
  put_text(b, 0, signature);
  put32(b, 4, static_cast<uint32_t>(b.size()));
  b[8] = 1;
  put_text(b, 10, "ORVTST");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (x) put64(b, 36 + 8 * i, entries[i]);
    else put32(b, 36 + 4 * i, static_cast<uint32_t>(entries[i]));
  }
  fix_checksum(b, 9, b.size());
  return b;
}

// The length must be at least 10 to hold the checksum byte; anything beyond the header stays zero.
Bytes acpi_table(const char* signature, uint32_t length) {
  Bytes b(length, 0);
  put_text(b, 0, signature);
  put32(b, 4, length);
  fix_checksum(b, 9, b.size());
  return b;
}

Bytes asf_table(const std::vector<Bytes>& records) {
  Bytes b(36, 0);
  put_text(b, 0, "ASF!");
  b[8] = 0x20;  // revision 2.0
  put_text(b, 10, "ORVTST");
  put_text(b, 16, "MODEL001");
  put32(b, 24, 7);
  put_text(b, 28, "ORVC");
  put32(b, 32, 9);
  for (size_t i = 0; i < records.size(); ++i) {
    Bytes r = records[i];
    // The bit is set on a copy, so the caller's record can be reused in another position. Type 1
    // becomes 0x81 here.
    if (i + 1 == records.size()) r[0] = static_cast<uint8_t>(r[0] | 0x80);
    b.insert(b.end(), r.begin(), r.end());
  }
  // The length is known only after the records are appended, and the checksum has to cover it.
  put32(b, 4, static_cast<uint32_t>(b.size()));
  fix_checksum(b, 9, b.size());
  return b;
}

namespace {
// The length includes the 4-byte record header, so it must be at least 4.
Bytes record(uint8_t type, size_t length) {
  Bytes r(length, 0);
  r[0] = type;
  put16(r, 2, static_cast<uint16_t>(length));
  return r;
}
}  // namespace

Bytes asf_info(uint8_t watchdog, uint8_t poll_wait, uint16_t system_id, uint32_t iana) {
  Bytes r = record(0, 16);
  r[4] = watchdog;
  r[5] = poll_wait;
  // The system id is stored high byte first, unlike the other numbers: 0x1234 becomes 12 34.
  r[6] = static_cast<uint8_t>(system_id >> 8);
  r[7] = static_cast<uint8_t>(system_id);
  put32(r, 8, iana);
  return r;
}

// The filler shows which element and byte a parser read: byte 3 of element 1 is 0x23. Values stay
// distinct between neighbours up to 16 bytes per element.
Bytes asf_alert(unsigned count, uint8_t element_length) {
  Bytes r = record(1, 8 + static_cast<size_t>(count) * element_length);
  r[6] = static_cast<uint8_t>(count);
  r[7] = element_length;
  for (unsigned i = 0; i < count; ++i)
    for (unsigned k = 0; k < element_length; ++k)
      r[8 + i * element_length + k] = static_cast<uint8_t>(0x10 * (i + 1) + k);
  return r;
}

Bytes asf_control(unsigned count, uint8_t element_length) {
  Bytes r = record(2, 8 + static_cast<size_t>(count) * element_length);
  r[4] = static_cast<uint8_t>(count);
  r[5] = element_length;
  for (unsigned i = 0; i < count; ++i)
    for (unsigned k = 0; k < element_length; ++k)
      r[8 + i * element_length + k] = static_cast<uint8_t>(0xA0 + 4 * i + k);
  return r;
}

Bytes asf_rmcp(uint8_t completion, size_t length) {
  Bytes r = record(3, length);
  for (size_t i = 4; i < length; ++i) r[i] = static_cast<uint8_t>(0x40 + i);
  // Written after the filler, which would otherwise leave 0x4B here; length must therefore be at
  // least 12.
  r[11] = completion;
  return r;
}

Bytes asf_addr(uint8_t seeprom, unsigned count) {
  Bytes r = record(4, 6 + count);
  r[4] = seeprom;
  r[5] = static_cast<uint8_t>(count);
  for (unsigned i = 0; i < count; ++i) r[6 + i] = static_cast<uint8_t>(0x60 + 2 * i);
  return r;
}

// The table length and structure count are taken as given, so they must match what the caller
// places at table_address.
Bytes smbios_entry(uint8_t major, uint8_t minor, uint16_t table_length, uint32_t table_address,
                   uint16_t structures) {
  Bytes b(31, 0);
  put_text(b, 0, "_SM_");
  b[5] = 31;
  b[6] = major;
  b[7] = minor;
  put_text(b, 16, "_DMI_");
  put16(b, 22, table_length);
  put32(b, 24, table_address);
  put16(b, 28, structures);
  fix_checksum(b, 4, 31);
  return b;
}

// The length byte covers the formatted area only, not the strings. An empty string would read as
// the end of the list, so strings must not be empty.
Bytes smbios_struct(uint8_t type, Bytes formatted, const std::vector<std::string>& strings) {
  formatted.at(0) = type;
  formatted.at(1) = static_cast<uint8_t>(formatted.size());
  Bytes b = formatted;
  for (const auto& s : strings) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
  // Without strings the structure still ends in two zero bytes, so smbios_end yields 6 bytes.
  if (strings.empty()) b.push_back(0);
  b.push_back(0);
  return b;
}

Bytes smbios_bios(const std::string& vendor, const std::string& version, const std::string& date,
                  bool acpi) {
  Bytes f(24, 0);
  // String references are one-based positions in the list passed below, so 1, 2 and 3 depend on
  // its order.
  f[4] = 1;
  f[5] = 2;
  f[8] = 3;
  f[18] = acpi ? 1 : 0;
  return smbios_struct(0, f, {vendor, version, date});
}

Bytes smbios_system(const std::string& maker, const std::string& product, const uint8_t uuid[16]) {
  Bytes f(27, 0);
  f[4] = 1;
  f[5] = 2;
  f[6] = 0;  // no version string
  f[7] = 0;
  std::memcpy(f.data() + 8, uuid, 16);
  return smbios_struct(1, f, {maker, product});
}

Bytes smbios_end() { return smbios_struct(127, Bytes(4, 0), {}); }

namespace {
// Expands the address to 32 hex digits without colons: "::1" becomes 31 zeros and a 1. Text that
// does not parse throws.
std::string hex16(const std::string& address) {
  in6_addr a{};
  if (inet_pton(AF_INET6, address.c_str(), &a) != 1) throw std::invalid_argument(address);
  std::string s;
  char buf[3];
  for (uint8_t b : a.s6_addr) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}
}  // namespace

std::string inet6_line(const std::string& address, unsigned index, unsigned prefix,
                       unsigned scope, unsigned flags, const std::string& dev) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s %02x %02x %02x %02x %8s\n", hex16(address).c_str(), index,
                prefix, scope, flags, dev.c_str());
  return buf;
}

std::string ipv6_route_line(const std::string& dest, unsigned dest_len,
                            const std::string& next_hop, unsigned flags, const std::string& dev) {
  char buf[256];
  // The source is fixed to ::/0; metric 1024, reference count 1 and use count 0 precede the flags.
  std::snprintf(buf, sizeof buf, "%s %02x %s %02x %s %08x %08x %08x %08x %8s\n",
                hex16(dest).c_str(), dest_len, hex16("::").c_str(), 0, hex16(next_hop).c_str(),
                1024u, 1u, 0u, flags, dev.c_str());
  return buf;
}

// The addresses are inserted unchanged, so the caller passes them already in hex.
std::string route_line(const std::string& dev, const std::string& dest, const std::string& gw,
                       unsigned flags, const std::string& mask) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s\t%s\t%s\t%04X\t0\t0\t100\t%s\t0\t0\t0\n", dev.c_str(),
                dest.c_str(), gw.c_str(), flags, mask.c_str());
  return buf;
}

// The level_ member is built before the body runs, so DebugLevel is set when the log is opened.
// Removing the old file first keeps earlier output out of text().
LogCapture::LogCapture(sim::Host& host) : host_(host), level_("DebugLevel", "0x17") {
  host_.add_dir("/var/tmp");
  host_.remove_file("/var/tmp/ovmapilnx.log");
  InitializeLogFile();
}

// The body runs before level_ is destroyed, so the log is closed while DebugLevel is still set.
LogCapture::~LogCapture() { UnInitializeLogFile(); }

std::string LogCapture::text() const { return host_.file_content("/var/tmp/ovmapilnx.log"); }

size_t LogCapture::count(const std::string& needle) const {
  std::string t = text();
  size_t n = 0;
  // The search resumes one character further on, so overlapping matches count: "aa" occurs twice
  // in "aaa".
  for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace hostfix
