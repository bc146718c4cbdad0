/*
 * Gathers ASF settings and the system UUID from firmware tables into a byte record laid out by the
 * kAsfRec offsets. ScanACPI finds the root pointer in a memory window, follows it to the XSDT or
 * RSDT, searches the listed tables for "ASF!" and passes that one to ScanASF, which fills the
 * record. ScanSMBios works independently on a window of its own and stores the UUID. Both fetch
 * tables through a reader function given by the caller, with the same signature as ReadBiosMemory.
 * PrintASFTables logs the filled record.
 */
#include "host/asf_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/mgmt_log.h"
#include "host/firmware_tables.h"
#include "platform/platform.h"

namespace {

// Each listed table is first fetched with this fixed size, before its own length is known; a
// longer ASF! table is then read again in full.
constexpr uint32_t kAcpiTableRead = 4096;
// Larger root or ASF! tables than this are taken as corrupt.
constexpr uint32_t kAcpiTableLimit = 1u << 20;

// These helpers build values byte by byte, so the fields need no alignment and the host's byte
// order does not matter.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// Adds modulo 256. ACPI structures carry a checksum byte that makes the whole sum to 0, so any
// other result means corruption.
uint8_t Sum(const uint8_t* p, uint64_t n) {
  uint8_t s = 0;
  for (uint64_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

// Matches the argument to the %llX formats, as uint64_t is plain unsigned long on some platforms.
unsigned long long Addr(uint64_t a) { return static_cast<unsigned long long>(a); }

// Reads a whole table; false (logged with the given text) on failure.
bool ReadTable(BiosReadFn read, uint64_t addr, uint32_t len, std::vector<uint8_t>& buf,
               const char* fail_format) {
  // May throw when memory runs out; ScanACPI catches that around all its table reads.
  buf.assign(len, 0);
  uint32_t rc = read(addr, reinterpret_cast<char*>(buf.data()), len);
  if (rc != 0) {
    // fail_format must take the address, the length and the status, in that order.
    LogMsg(4, fail_format, Addr(addr), len, rc);
    return false;
  }
  return true;
}

// A record's element count, cut (and logged) to what an adapter holds.
unsigned CappedCount(unsigned count, unsigned limit, const char* what) {
  // Too many elements are not an error: a count of 20 with a limit of 8 is logged and becomes 8,
  // and the rest is dropped.
  if (count <= limit) return count;
  LogMsg(4,
         "%lu %s exceed limit.\nA network adapter is allowed up to %u %s only.\nConfigure for "
         "%u %s.",
         static_cast<unsigned long>(count), what, limit, what, limit, what);
  return limit;
}

static_assert(kAsfRecAlertLength == kAsfRecAlertCount + 1 &&
                  kAsfRecControlLength == kAsfRecControlCount + 1,
              "each element length follows its count");

// Alert and control data: up to 8 elements of elem bytes from the record's
// byte 8 on, the first take bytes of each kept at out; the count and elem go
// to sizes[0] and sizes[1]. False (logged) when they overrun the record.
bool TakeDataElements(const uint8_t* r, uint32_t rlen, unsigned count, unsigned elem,
                      unsigned take, const char* what, uint8_t* sizes, uint8_t* out) {
  // Capped before the length test, so the record has to cover just the elements that are kept. Two
  // elements of 12 bytes need 8 + 24 = 32 bytes.
  count = CappedCount(count, 8, what);
  if (8 + static_cast<uint64_t>(count) * elem > rlen) {
    LogMsg(4, "Corrupted ASF information.");
    return false;
  }
  sizes[0] = static_cast<uint8_t>(count);
  // Keeps the element size of the table, though the elements are stored take bytes apart. With
  // elem 16 and take 12, sources lie at 8, 24, 40 and targets at 0, 12, 24. Callers make sure that
  // elem is not below take.
  sizes[1] = static_cast<uint8_t>(elem);
  for (unsigned i = 0; i < count; ++i)
    std::memcpy(out + static_cast<size_t>(take) * i, r + 8 + static_cast<size_t>(elem) * i, take);
  return true;
}

}  // namespace

// Answers 0 when done, 106 when the memory device is unavailable and 107 for a null buffer or a
// failed mapping or read. A zero length succeeds without mapping anything.
uint32_t ReadBiosMemory(uint64_t address, char* buffer, uint32_t length) {
  if (!buffer) return 107;
  if (length == 0) return 0;
  int err = 0;
  auto win = platform::current().map_physical(address, length, false, err);
  if (!win) return IsMemDeviceUnavailable(err) ? 106 : 107;
  return win->read_bytes(0, buffer, length) ? 0 : 107;
}

// Walks the records behind the table header and copies their fields into the record. Returns 1 at
// the end of the walk and 0 at the first malformed record; fields stored before that point stay in
// place. The caller has already verified the checksum.
int ScanASF(void* record, const uint8_t* table, uint32_t length) {
  auto* rec = static_cast<uint8_t*>(record);
  // 36 bytes is the common ACPI header. Refusing less also keeps length - off below from wrapping
  // around.
  if (!rec || !table || length < 36) {
    LogMsg(4, "Corrupted ASF information.");
    return 0;
  }
  LogMsg(4, "ASF! Table:");
  LogMsg(4, "Revision:\t\t\t%lu.%lu", static_cast<unsigned long>(table[8] >> 4),
         static_cast<unsigned long>(table[8] & 0xF));
  // The id fields are fixed-width and need not end in a zero, so the precision bounds each read.
  LogMsg(4, "OEM ID:\t\t\t%.6s", reinterpret_cast<const char*>(table + 10));
  LogMsg(4, "Manufacturer Model ID:\t%.8s", reinterpret_cast<const char*>(table + 16));
  LogMsg(4, "OEM Revision:\t\t%lu", static_cast<unsigned long>(Le32(table + 24)));
  LogMsg(4, "ASL Compiler:\t\t%.4s", reinterpret_cast<const char*>(table + 28));
  LogMsg(4, "Creator Revision:\t%lu", static_cast<unsigned long>(Le32(table + 32)));

  uint32_t off = 36;
  bool last = false;
  // Ends at the record marked last, or when fewer than 4 bytes remain for a record header. A table
  // without that mark is therefore accepted too.
  while (!last && length - off >= 4) {
    const uint8_t* r = table + off;
    uint8_t type = r[0];
    uint32_t rlen = Le16(r + 2);
    // The upper bound keeps off within length; the lower one makes sure that each step moves
    // forward, where a length of 0 would loop forever.
    if (rlen > length - off || rlen < 4) {
      LogMsg(4, "Corrupted ASF information.");
      return 0;
    }
    // The top bit marks the last record and the other seven give the type: 0x84 is an address
    // record that ends the list.
    last = (type & 0x80) != 0;
    switch (type & 0x7F) {
      case 0:  // ASF_INFO
        if (rlen < 16) {
          LogMsg(4, "ASF information too short.");
          return 0;
        }
        rec[kAsfRecWatchdog] = r[4];
        rec[kAsfRecPollWait] = r[5];
        // The system id goes in as a little-endian value whose high byte is
        // the record's byte 6.
        rec[kAsfRecSystemId] = r[7];
        rec[kAsfRecSystemId + 1] = r[6];
        std::memcpy(rec + kAsfRecIanaId, r + 8, 4);
        break;
      case 1:  // ASF_ALRT
        // The length is tested first because r[7] lies within those 8 bytes. An element must have
        // the 12 bytes that are copied from it.
        if (rlen < 8 || r[7] < 12) {
          LogMsg(4, "Alert data record length too short.");
          return 0;
        }
        if (!TakeDataElements(r, rlen, r[6], r[7], 12, "Alert Data records",
                              rec + kAsfRecAlertCount, rec + kAsfRecAlerts))
          return 0;
        break;
      case 2:  // ASF_RCTL
        // Same order as for alerts: 6 bytes make r[4] and r[5] readable, and 4 bytes are copied
        // from each element.
        if (rlen < 6 || r[5] < 4) {
          LogMsg(4, "Control data record length too short.");
          return 0;
        }
        if (!TakeDataElements(r, rlen, r[4], r[5], 4, "Control Data records",
                              rec + kAsfRecControlCount, rec + kAsfRecControls))
          return 0;
        break;
      case 3:  // ASF_RMCP: fields through the OEM parameters at 21..22
        if (rlen < 23) {
          LogMsg(4, "RMCP information too short.");
          return 0;
        }
        std::memcpy(rec + kAsfRecRmcpCaps, r + 4, 7);
        rec[kAsfRecRmcpCompletion] = r[11];
        // The boot option fields are taken only with completion code 0. Otherwise the record keeps
        // whatever it held there, and PrintASFTables skips them by the same test.
        if (r[11] == 0) {
          std::memcpy(rec + kAsfRecRmcpIana, r + 12, 4);
          rec[kAsfRecRmcpSpecial] = r[16];
          std::memcpy(rec + kAsfRecRmcpSpecialParam, r + 17, 2);
          std::memcpy(rec + kAsfRecRmcpBootOptions, r + 19, 2);
        }
        std::memcpy(rec + kAsfRecRmcpOemParams, r + 21, 2);
        break;
      case 4: {  // ASF_ADDR
        if (rlen < 6) {
          LogMsg(4, "Corrupted ASF information.");
          return 0;
        }
        rec[kAsfRecSeeprom] = r[4];
        const unsigned count = CappedCount(r[5], 14, "Fixed SMBus Addresses");
        // Uses the capped count: 20 listed addresses become 14, which need a record of 20 bytes.
        if (6 + count > rlen) {
          LogMsg(4, "Corrupted ASF information.");
          return 0;
        }
        rec[kAsfRecAddrCount] = static_cast<uint8_t>(count);
        std::memcpy(rec + kAsfRecAddrs, r + 6, count);
        break;
      }
      default:
        // An unknown type is stepped over by its length and does not fail the table.
        LogMsg(4, "Unsupported ASF record type 0x%02X.", type);
        break;
    }
    off += rlen;
  }
  return 1;
}

// Returns 0 when no root pointer is found or an input is null, and 1 once one is found, even if
// the tables behind it are corrupt. The outcome of the ASF parsing goes to *asf_parsed, which is
// left alone when no valid ASF! table is reached, so the caller must set it beforehand.
int ScanACPI(void* record, const uint8_t* window, uint32_t length, uint64_t base,
             int* asf_parsed, BiosReadFn read) {
  if (!window || !read) return 0;
  uint64_t p = 0;
  bool found = false;
  // The root pointer lies on a 16-byte boundary, hence the step. This holds for the window too,
  // which must start on such a boundary.
  for (; p + 8 <= length; p += 16) {
    if (std::memcmp(window + p, "RSD PTR ", 8) == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    LogMsg(4, "No ACPI table found");
    return 0;
  }
  LogMsg(4, "ACPI found at %#016llX", Addr(base + p));
  const uint8_t* rsdp = window + p;
  uint64_t avail = length - p;
  // The first 20 bytes are the ACPI 1.0 part and have a checksum of their own.
  if (avail < 20 || Sum(rsdp, 20) != 0) {
    LogMsg(4, "ACPI corrupted");
    return 1;
  }
  uint8_t revision = rsdp[15];
  uint32_t rsdt = Le32(rsdp + 16);
  bool use_xsdt = false;
  uint32_t ext_len = 0;
  uint64_t xsdt = 0;
  if (revision == 2) {
    ext_len = avail >= 24 ? Le32(rsdp + 20) : 0;
    // Limits the checksum to bytes inside the window. At least 32 are needed because the XSDT
    // address fills bytes 24 to 31; a missing length gives 0 and so falls back to the RSDT.
    uint64_t n = std::min<uint64_t>(ext_len, avail);
    if (n < 32 || Sum(rsdp, n) != 0) {
      LogMsg(4, "XSDT PTR corrupted, using RSDT");
    } else {
      use_xsdt = true;
      xsdt = Le64(rsdp + 24);
    }
  }
  LogMsg(4, " ");
  LogMsg(4, "ACPI Table:");
  LogMsg(4, "OEM ID:\t\t\t%.6s", reinterpret_cast<const char*>(rsdp + 9));
  LogMsg(4, "Revision:\t\t\t%u", revision);
  LogMsg(4, "Rsdt addr:\t\t\t%#08X", rsdt);
  if (use_xsdt) {
    LogMsg(4, "Length:\t\t\t%u", ext_len);
    LogMsg(4, "Xsdt addr:\t\t%#016llX", Addr(xsdt));
  }
  LogMsg(4, " ");

  try {
    const uint64_t root = use_xsdt ? xsdt : rsdt;
    const char* failed = "ScanACPI() OVmapiGetBIOS() failed at addr(%#016llX) len(%u) ret(%u)";
    std::vector<uint8_t> hdr;
    // Signature and length come first, so that the full read below has a checked size.
    if (!ReadTable(read, root, 8, hdr, failed)) return 1;
    if (std::memcmp(hdr.data(), use_xsdt ? "XSDT" : "RSDT", 4) != 0) {
      LogMsg(4, use_xsdt ? "Corrupted XSDT information." : "Corrupted RSDT information.");
      return 1;
    }
    uint32_t tlen = Le32(hdr.data() + 4);
    LogMsg(4, use_xsdt ? "XSDT table length:\t %u bytes" : "RSDT table length:\t %u bytes", tlen);
    // A root table holds at least its 36-byte header.
    if (tlen < 36 || tlen > kAcpiTableLimit) {
      LogMsg(4, "RSDT/XSDT corrupted\n");
      return 1;
    }
    std::vector<uint8_t> table;
    if (!ReadTable(read, root, tlen, table, failed)) return 1;
    if (Sum(table.data(), tlen) != 0) {
      LogMsg(4, "RSDT/XSDT corrupted\n");
      return 1;
    }
    uint32_t width = use_xsdt ? 8 : 4;
    // The entries follow the 36-byte header: a table of 76 bytes holds 10 RSDT entries of 4 bytes
    // or 5 XSDT entries of 8. A partial entry at the end is dropped.
    uint32_t entries = (tlen - 36) / width;
    LogMsg(4, use_xsdt ? "XSDT number of tables :\t%u\n" : "RSDT number of tables :\t%u\n",
           entries);
    std::vector<uint64_t> addrs(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* e = table.data() + 36 + static_cast<size_t>(i) * width;
      addrs[i] = use_xsdt ? Le64(e) : Le32(e);
      LogMsg(4, "ScanACPI() entries %u at %#016llX", i, Addr(addrs[i]));
    }
    for (uint32_t i = 0; i < entries; ++i) {
      std::vector<uint8_t> t;
      // One listed table that cannot be read ends the whole search, even if ASF! would come later.
      if (!ReadTable(read, addrs[i], kAcpiTableRead, t,
                     "ScanACPI() OVmapiGetBIOS failed at addr(%#016llX) len(%u) ret(%u)"))
        return 1;
      LogMsg(4, "ScanACPI() entries %u at %#016llX %c%c%c%c", i, Addr(addrs[i]), t[0], t[1],
             t[2], t[3]);
      if (std::memcmp(t.data(), "ASF!", 4) != 0) continue;
      uint32_t alen = Le32(t.data() + 4);
      if (alen < 36 || alen > kAcpiTableLimit) {
        LogMsg(4, "ASF! corrupted\n");
        break;
      }
      // Up to 4096 bytes the first read already holds the whole table; beyond that it is fetched
      // again at its stated length, so the checksum stays within the buffer.
      if (alen > kAcpiTableRead &&
          !ReadTable(read, addrs[i], alen, t,
                     "ScanACPI()() OVmapiGetBIOS() failed at addr(%#016llX) len(%u) ret(%u)"))
        return 1;
      if (Sum(t.data(), alen) != 0) {
        LogMsg(4, "ASF! corrupted\n");
      } else if (asf_parsed) {
        *asf_parsed = ScanASF(record, t.data(), alen);
      }
      // The first ASF! table settles the search, whether it was valid or not.
      break;
    }
  } catch (...) {
    // Reached when a table buffer cannot be allocated. The root pointer was found by then, so the
    // result is still 1.
    LogMsg(4, "ScanACPI() alloca() failed!");
  }
  return 1;
}

// Returns string n of an SMBIOS string set, counted from 1; 0 means that the field has no string.
// In "Acme", "X1" and the closing empty string, 2 gives "X1" and 3 gives null. The result points
// into the caller's buffer and lives as long as it does.
const char* FindString(const char* strings, size_t available, unsigned n) {
  if (!strings || n == 0) return nullptr;
  size_t pos = 0;
  for (unsigned k = 1;; ++k) {
    if (pos >= available) return nullptr;
    size_t len = strnlen(strings + pos, available - pos);
    // A length equal to all that is left means that no terminator was found, so the string cannot
    // be handed out.
    if (len == 0 || len == available - pos) return nullptr;  // set end, or unterminated
    if (k == n) return strings + pos;
    pos += len + 1;
  }
}

// Logs BIOS and system details and stores the system UUID, which is the one thing that goes into
// the record. Returns 1 only if a UUID was stored.
int ScanSMBios(void* record, const uint8_t* window, uint32_t length, uint64_t base,
               BiosReadFn read) {
  (void)base;
  auto* rec = static_cast<uint8_t*>(record);
  if (!rec || !window || !read) return 0;
  const uint8_t* ep = nullptr;
  // Entry points lie on 16-byte boundaries. The 30 bytes reach through the structure count at 28
  // and 29, so the fields read below are inside the window.
  for (uint64_t p = 0; p + 30 <= length; p += 16) {
    if (std::memcmp(window + p, "_SM_", 4) == 0) {
      ep = window + p;
      break;
    }
  }
  if (!ep) {
    LogMsg(4, "No SMBIOS information found.");
    return 0;
  }
  unsigned long major = ep[6], minor = ep[7];
  // 2.0 is refused and 2.1 is the first version accepted.
  if (major < 2 || (major == 2 && minor == 0)) {
    LogMsg(4, "System SMBIOS version %lu.%lu is not supported.", major, minor);
    return 0;
  }
  LogMsg(4, "SMBIOS version:\t\t%lu.%lu", major, minor);
  uint32_t tlen = Le16(ep + 22);
  uint32_t taddr = Le32(ep + 24);
  uint32_t count = Le16(ep + 28);
  std::vector<uint8_t> buf;
  try {
    buf.assign(tlen, 0);
  } catch (...) {
    LogMsg(4, "ScanSMBios() alloca() failed!");
    return 0;
  }
  // An empty table needs no read; the walk below then does not start and the result is 0.
  if (tlen) {
    uint32_t rc = read(taddr, reinterpret_cast<char*>(buf.data()), tlen);
    if (rc != 0) {
      LogMsg(4, "ScanSMBios() OVmapiGetBIOS() failed at addr(%016llX) len(%lu) ret(%lu)",
             Addr(taddr), static_cast<unsigned long>(tlen), static_cast<unsigned long>(rc));
      return 0;
    }
  }
  bool seen = false;
  uint32_t walked = 0;
  size_t pos = 0;
  while (pos < tlen) {
    size_t remaining = tlen - pos;
    // A structure needs its 4-byte header and, behind the formatted area, two zeros at the least.
    // The test on remaining comes first because it makes buf[pos + 1] readable.
    if (remaining < 2 || static_cast<size_t>(buf[pos + 1]) + 2 > remaining || buf[pos + 1] < 4) {
      LogMsg(4, "Corrupted SMBIOS information.");
      break;
    }
    const uint8_t* s = buf.data() + pos;
    uint8_t type = s[0];
    size_t flen = s[1];
    const char* strings = reinterpret_cast<const char*>(buf.data() + pos + flen);
    size_t savail = tlen - pos - flen;
    auto str = [&](size_t index) -> const char* {
      // s[index] is a string number, not text. Older structures may be too short for a field,
      // which then counts as absent.
      return index < flen ? FindString(strings, savail, s[index]) : nullptr;
    };
    if (type == 0) {
      if (const char* v = str(4)) LogMsg(4, "Vendor:\t\t\t%s", v);
      if (const char* v = str(5)) LogMsg(4, "BIOS version:\t\t%s", v);
      if (const char* v = str(8)) LogMsg(4, "BIOS date:\t\t\t%s", v);
      // Bit 0 of byte 18 tells whether the BIOS supports ACPI; shorter structures do not have that
      // byte.
      if (flen > 18)
        LogMsg(4, (s[18] & 1) ? "ACPI:\t\t\t\tSupported" : "ACPI:\t\t\t\tNot supported");
    } else if (type == 1) {
      if (const char* v = str(4)) LogMsg(4, "Manufacturer:\t\t%s", v);
      if (const char* v = str(5)) LogMsg(4, "Product Name:\t\t%s", v);
      if (const char* v = str(6)) LogMsg(4, "Version:\t\t\t%s", v);
      if (const char* v = str(7)) LogMsg(4, "Serial Number:\t\t%s", v);
      // The UUID fills bytes 8 to 23, so the formatted area must have 24. Its bytes are kept in
      // table order, without swapping.
      if (flen >= 24) {
        const uint8_t* u = s + 8;
        std::memcpy(rec + kAsfRecUuid, u, 16);
        LogMsg(4,
               "System UuidGuid:\t\t0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X "
               "0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X",
               u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12],
               u[13], u[14], u[15]);
        seen = true;
      }
    }
    bool end = type == 127;
    // Stops after the announced number of structures. A count of 0 is never matched, which leaves
    // the table length as the limit.
    if (++walked == count) break;
    // Skip the formatted area, then the string set through its two zeros.
    size_t q = pos + flen;
    size_t next = 0;
    // Two zeros close a structure even if it has no strings: a formatted area of 24 bytes at
    // position 0 with zeros at 24 and 25 puts the next one at 26.
    for (size_t i = q; i + 1 < tlen; ++i) {
      if (buf[i] == 0 && buf[i + 1] == 0) {
        next = i + 2;
        break;
      }
    }
    // 0 can stand for "not found" because a match gives 2 or more.
    if (next == 0) {
      LogMsg(4, "Corrupted SMBIOS information.");
      break;
    }
    pos = next;
    if (end && pos >= tlen) break;
  }
  return seen ? 1 : 0;
}

void PrintASFTables(const void* record) {
  const auto* r = static_cast<const uint8_t*>(record);
  if (!r) return;
  LogMsg(4, "\nASF_INFO:");
  LogMsg(4, "Watchdog Reset Value:\t%u", r[kAsfRecWatchdog]);
  LogMsg(4, "Interpoll Wait Time:\t%u", r[kAsfRecPollWait]);
  // ScanASF stored table byte 7 ahead of byte 6, so table bytes 12 34 are shown as 0x3412.
  LogMsg(4, "System ID:\t\t\t0x%02X%02X", r[kAsfRecSystemId], r[kAsfRecSystemId + 1]);
  LogMsg(4, "manufacturer ID(hex):\t%02X %02X %02X %02X", r[kAsfRecIanaId],
         r[kAsfRecIanaId + 1], r[kAsfRecIanaId + 2], r[kAsfRecIanaId + 3]);
  LogMsg(4, "\nASF_ALRT:");
  // Capped again because the record may come from elsewhere than ScanASF; a larger count would
  // read past the 8 stored alerts.
  unsigned alerts = std::min<unsigned>(r[kAsfRecAlertCount], 8);
  for (unsigned i = 0; i < alerts; ++i) {
    // Alerts lie 12 bytes apart whatever element size the table had, since TakeDataElements packs
    // them.
    const uint8_t* a = r + kAsfRecAlerts + 12 * i;
    LogMsg(4, "ALRT #%u:", i + 1);
    LogMsg(4, "Device Address:\t\t0x%02X", a[0]);
    LogMsg(4, "Command:\t\t\t\t0x%02X", a[1]);
    LogMsg(4, "Data Mask:\t\t\t0x%02X", a[2]);
    LogMsg(4, "Compare Value:\t\t0x%02X", a[3]);
    LogMsg(4, "Event Sensor Type:\t0x%02X", a[4]);
    LogMsg(4, "Event Type:\t\t\t0x%02X", a[5]);
    LogMsg(4, "Event Offset:\t\t\t0x%02X", a[6]);
    LogMsg(4, "Event Source Type:\t0x%02X", a[7]);
    LogMsg(4, "Event Severity:\t\t0x%02X", a[8]);
    LogMsg(4, "Sensor Number:\t\t0x%02X", a[9]);
    LogMsg(4, "Entity:\t\t\t\t0x%02X", a[10]);
    LogMsg(4, "Entity Instance:\t\t0x%02X", a[11]);
  }
  LogMsg(4, "\nASF_RCTL:");
  unsigned controls = std::min<unsigned>(r[kAsfRecControlCount], 8);
  for (unsigned i = 0; i < controls; ++i) {
    const uint8_t* c = r + kAsfRecControls + 4 * i;
    LogMsg(4, "RCTL #%u:", i + 1);
    LogMsg(4, "Function:\t\t\t0x%02X", c[0]);
    LogMsg(4, "Device Address:\t\t0x%02X", c[1]);
    LogMsg(4, "Command:\t\t0x%02X", c[2]);
    LogMsg(4, "Data Value:\t\t0x%02X", c[3]);
  }
  LogMsg(4, "\nASF_RMCP:");
  const uint8_t* caps = r + kAsfRecRmcpCaps;
  LogMsg(4, "capabilities(hex):\t\t%02X %02X %02X %02X %02X %02X %02X", caps[0], caps[1], caps[2],
         caps[3], caps[4], caps[5], caps[6]);
  LogMsg(4, "Boot Options Completion Code:\t0x%02X", r[kAsfRecRmcpCompletion]);
  // The fields below are filled for completion code 0 alone, so they would be meaningless with
  // another code.
  if (r[kAsfRecRmcpCompletion] == 0) {
    const uint8_t* iana = r + kAsfRecRmcpIana;
    LogMsg(4, "IANA Enterprise ID(hex):\t%02X %02X %02X %02X", iana[0], iana[1], iana[2],
           iana[3]);
    LogMsg(4, "Special Command:\t\t\t0x%02X", r[kAsfRecRmcpSpecial]);
    LogMsg(4, "Special Command parameter:\t0x%02X 0x%02X", r[kAsfRecRmcpSpecialParam],
           r[kAsfRecRmcpSpecialParam + 1]);
    LogMsg(4, "Boot Options:\t\t\t\t0x%02X 0x%02X", r[kAsfRecRmcpBootOptions],
           r[kAsfRecRmcpBootOptions + 1]);
  }
  LogMsg(4, "OEM Parameters:\t\t\t0x%02X 0x%02X", r[kAsfRecRmcpOemParams],
         r[kAsfRecRmcpOemParams + 1]);
  LogMsg(4, "\nASF_ADDR:");
  LogMsg(4, "SEEPROM Addresses:\t\t0x%02X", r[kAsfRecSeeprom]);
  // The loop is held to the 14 stored addresses, while the line below logs the count as recorded.
  unsigned addrs = std::min<unsigned>(r[kAsfRecAddrCount], 14);
  LogMsg(4, "Number of Devices:\t\t%u", r[kAsfRecAddrCount]);
  for (unsigned i = 0; i < addrs; ++i)
    LogMsg(4, "Fixed SMBus Address #%u:\t0x%02X", i + 1, r[kAsfRecAddrs + i]);
}
