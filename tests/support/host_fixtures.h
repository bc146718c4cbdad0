// Builders for the host-probe tests: firmware tables placed in simulated
// physical memory (iBFT, $PIR, ACPI root pointer and tables, ASF!, SMBIOS),
// lines of the /proc/net files, and a capture of the management-API log.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sim/host.h"
#include "tests/support/scoped_env.h"

namespace hostfix {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t off, uint16_t v);
void put32(Bytes& b, size_t off, uint32_t v);
void put64(Bytes& b, size_t off, uint64_t v);
void put_text(Bytes& b, size_t off, const std::string& s);
// Sets byte at so that all bytes of b[0, len) sum to 0 (mod 256).
void fix_checksum(Bytes& b, size_t at, size_t len);

// A range of simulated physical memory that tables are placed into, then
// installed as one region.
class PhysImage {
 public:
  PhysImage(uint64_t base, size_t size) : base_(base), bytes_(size, 0) {}
  uint64_t base() const { return base_; }
  Bytes& bytes() { return bytes_; }
  // Copies data to the physical address addr (inside the image).
  void place(uint64_t addr, const Bytes& data);
  void install(sim::Host& host) const;

 private:
  uint64_t base_;
  Bytes bytes_;
};

// iBFT: 48-byte header, control structure at 48, NIC structures after it.
struct IbftNic {
  uint8_t mac[6];
};
Bytes ibft(const char* signature, const std::vector<IbftNic>& nics);

// $PIR table with 16-byte slot entries.
struct PirSlot {
  uint8_t bus;
  uint8_t devfn;
  uint8_t slot;
};
Bytes pir(const std::vector<PirSlot>& slots);

// ACPI root pointer; revision 2 carries the XSDT address and the extended
// checksum.
Bytes rsdp(uint8_t revision, uint32_t rsdt, uint64_t xsdt = 0);
// RSDT (4-byte entries) or XSDT (8-byte entries) with a valid checksum.
Bytes sdt(const char* signature, const std::vector<uint64_t>& entries);
// A plain ACPI table of the given signature (header only, valid checksum).
Bytes acpi_table(const char* signature, uint32_t length = 36);
// ASF! table made of records (each a full record with its header); the last
// record gets the last-record bit.
Bytes asf_table(const std::vector<Bytes>& records);
Bytes asf_info(uint8_t watchdog, uint8_t poll_wait, uint16_t system_id, uint32_t iana);
Bytes asf_alert(unsigned count, uint8_t element_length = 12);
Bytes asf_control(unsigned count, uint8_t element_length = 4);
Bytes asf_rmcp(uint8_t completion, size_t length = 23);
Bytes asf_addr(uint8_t seeprom, unsigned count);

// SMBIOS entry point and structures.
Bytes smbios_entry(uint8_t major, uint8_t minor, uint16_t table_length, uint32_t table_address,
                   uint16_t structures);
// A structure: type, formatted area (its length byte is set), strings.
Bytes smbios_struct(uint8_t type, Bytes formatted, const std::vector<std::string>& strings);
Bytes smbios_bios(const std::string& vendor, const std::string& version, const std::string& date,
                  bool acpi);
Bytes smbios_system(const std::string& maker, const std::string& product, const uint8_t uuid[16]);
Bytes smbios_end();

// One line of /proc/net/if_inet6 and of /proc/net/ipv6_route.
std::string inet6_line(const std::string& address, unsigned index, unsigned prefix,
                       unsigned scope, unsigned flags, const std::string& dev);
std::string ipv6_route_line(const std::string& dest, unsigned dest_len,
                            const std::string& next_hop, unsigned flags, const std::string& dev);
// One line of /proc/net/route (addresses in the kernel's hex form).
std::string route_line(const std::string& dev, const std::string& dest, const std::string& gw,
                       unsigned flags, const std::string& mask);

// Turns the management-API log on for a test (all kinds, to standard error
// and the log file) and reads back what was written since.
class LogCapture {
 public:
  explicit LogCapture(sim::Host& host);
  ~LogCapture();
  std::string text() const;
  bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
  size_t count(const std::string& needle) const;

 private:
  sim::Host& host_;
  testsupport::ScopedEnv level_;
};

}  // namespace hostfix
