/*
 * Assembles firmware packages, their members and option-ROM chains as byte vectors, and writes
 * such vectors to files. Sizes, counts and offsets are derived from the contents unless an
 * optional override is set; an override changes the stored field, while the contents stay in
 * place, so a test can make a header disagree with its data. A multi-image package is built first,
 * with its checksum computed last, and can then become the payload of a PLDM package.
 */
#include "tests/support/package_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tests/support/efi_test_encoder.h"

namespace testsupport {

namespace {

// Grows the buffer with zeros when the field lies past its end, so callers may write at offsets
// not yet reached.
void put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, 0);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Adds little-endian 16-bit words modulo 65536; the last byte of an odd-sized buffer is left out.
uint16_t sum16(const Bytes& b) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < b.size(); i += 2) s += static_cast<uint32_t>(b[i] | b[i + 1] << 8);
  return static_cast<uint16_t>(s);
}

// Rounds v up to a multiple of a: 120 with 16 gives 128, and 128 stays 128.
size_t align(size_t v, size_t a) { return (v + a - 1) / a * a; }

}  // namespace

const uint8_t kPldmIdentifier[16] = {0xF0, 0x18, 0x87, 0x8C, 0xCB, 0x7D, 0x49, 0x43,
                                     0x98, 0x00, 0xA0, 0x2F, 0x05, 0x9A, 0xCA, 0x02};

MbiRow row_for(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor, uint16_t subsystem_id,
               uint64_t mask) {
  MbiRow r;
  r.vendor = vendor;
  r.device = device;
  r.subsystem_vendor = subsystem_vendor;
  r.subsystem_id = subsystem_id;
  r.mask = mask;
  return r;
}

// The old word is cleared first so that it does not count in the new sum. If the rest sums to
// 0x1234, 0xEDCC is stored and the total wraps to 0.
void fix_mbi_checksum(Bytes& package) {
  put16(package, 16, 0);
  put16(package, 16, static_cast<uint16_t>(0u - sum16(package)));
}

Bytes MbiPackage::build() const {
  const size_t n = members.size();
  const size_t r = rows.size();
  const size_t matrix_at = 32 + 32 * n;
  const size_t matrix_size = 8 + 16 * r;
  Bytes b(matrix_at + matrix_size, 0);

  put32(b, 0, signature);
  put16(b, 4, table_version);
  // The length covers header, entries and matrix but no member data: two members and one row give
  // 32 + 64 + 24 = 120.
  put16(b, 6, table_length ? *table_length : static_cast<uint16_t>(32 + 32 * n + matrix_size));
  put16(b, 10, entry_count ? *entry_count : static_cast<uint16_t>(n));
  b[12] = matrix_present;
  b[13] = major;
  b[14] = minor;
  b[15] = sub_minor;
  b[18] = month;
  b[19] = day;
  put16(b, 20, year);

  put16(b, matrix_at, row_count ? *row_count : static_cast<uint16_t>(r));
  for (size_t i = 0; i < r; i++) {
    size_t at = matrix_at + 8 + 16 * i;
    put16(b, at, rows[i].vendor);
    put16(b, at + 2, rows[i].device);
    put16(b, at + 4, rows[i].subsystem_vendor);
    put16(b, at + 6, rows[i].subsystem_id);
    put32(b, at + 8, static_cast<uint32_t>(rows[i].mask));
    // The mask's upper 16 bits go to the row's last two bytes; bytes 12 and 13 stay zero.
    put16(b, at + 14, static_cast<uint16_t>(rows[i].mask >> 32));
  }

  // Members start on 16-byte boundaries. With a table of 120 bytes the first lies at 128; if it
  // has 20 bytes it ends at 148 and the next starts at 160. The last member gets no padding.
  size_t at = align(b.size(), 16);
  for (size_t i = 0; i < n; i++) {
    const MbiMember& m = members[i];
    b.resize(at, 0);
    b.insert(b.end(), m.bytes.begin(), m.bytes.end());
    size_t e = 32 + 32 * i;
    put32(b, e, m.tag);
    put32(b, e + 4, m.offset ? *m.offset : static_cast<uint32_t>(at));
    put32(b, e + 8, m.length ? *m.length : static_cast<uint32_t>(m.bytes.size()));
    b[e + 16] = m.chip_rev;
    at = align(b.size(), 16);
  }
  // Has to come after the last write, because the sum runs over the entries and member data too.
  if (fix_checksum) fix_mbi_checksum(b);
  return b;
}

// Text beyond 16 characters is cut and shorter text is filled with zeros before the swap, so
// "8.50" at the start is stored as "05.8".
Bytes mfw_text_bytes(const std::string& text) {
  Bytes t(16, 0);
  std::copy_n(text.begin(), std::min<size_t>(16, text.size()), t.begin());
  Bytes out(16);
  for (int w = 0; w < 4; w++)
    for (int k = 0; k < 4; k++) out[4 * w + k] = t[4 * w + 3 - k];
  return out;
}

Bytes mfw_member_46020(const std::string& text) {
  Bytes m(124, 0xEE);
  Bytes t = mfw_text_bytes(text);
  m.insert(m.end(), t.begin(), t.end());
  m.resize(256, 0);
  return m;
}

// Each sub-image is a 32-byte header with type at 8 and data size at 24, followed directly by its
// data without alignment.
Bytes mfw_member_483xx(const std::vector<MfwSubImage>& subs) {
  Bytes m(16, 0);
  for (const auto& s : subs) {
    size_t at = m.size();
    m.resize(at + 32, 0);
    put32(m, at + 8, s.type);
    put32(m, at + 24, static_cast<uint32_t>(s.data.size()));
    m.insert(m.end(), s.data.begin(), s.data.end());
  }
  return m;
}

Bytes pe_image(uint16_t major, uint16_t minor, uint16_t magic) {
  Bytes pe(0x200, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  const uint32_t pe_at = 0x80;
  put32(pe, 60, pe_at);
  put32(pe, pe_at, 0x00004550);
  put16(pe, pe_at + 4, 0x8664);  // COFF machine
  const uint32_t opt = pe_at + 24;
  put16(pe, opt, magic);
  put16(pe, opt + 44, major);
  put16(pe, opt + 46, minor);
  for (size_t i = 0x140; i < pe.size(); i++) pe[i] = static_cast<uint8_t>(i * 13);
  return pe;
}

// The x86 image comes first and the EFI image carries the last-image flag, since the chain builder
// takes that flag from each image and does not set it by position.
Bytes boot_agent_clp_efi(bool compress, Bytes pe) {
  RomImage x86;
  x86.code_type = 0;
  x86.pcir_revision = 3;
  x86.code_revision = 0x8208;
  x86.clp_entry = 0x40;
  RomImage efi;
  efi.code_type = 3;
  efi.code_revision = 0x0101;
  efi.machine = 0x8664;
  efi.efi_image = std::move(pe);
  efi.compress = compress;
  efi.last = true;
  return rom_chain({x86, efi});
}

Bytes rom_chain(const std::vector<RomImage>& images) {
  Bytes chain;
  for (const auto& img : images) {
    Bytes r(0x40, 0);
    r[0] = 0x55;
    r[1] = 0xAA;
    const uint16_t pcir = 0x1C;
    if (img.code_type == 3) {
      put32(r, 4, 0x0EF1);
      put16(r, 8, 11);  // subsystem: boot-service driver
      put16(r, 10, img.machine);
      put16(r, 12, img.compress ? 1 : 0);
      put16(r, 22, 0x40);
      Bytes body = img.compress ? efi_test_compress(img.efi_image) : img.efi_image;
      r.insert(r.end(), body.begin(), body.end());
    }
    put16(r, 24, pcir);
    r[pcir] = 'P';
    r[pcir + 1] = 'C';
    r[pcir + 2] = 'I';
    r[pcir + 3] = 'R';
    put16(r, pcir + 10, 0x1C);
    r[pcir + 12] = img.pcir_revision;
    // Padding precedes the length field, which is computed from the padded size: 64 + 512 bytes
    // become 1024, stored as 2 units.
    r.resize(align(r.size(), 512), 0);
    put16(r, pcir + 16, img.length_units ? *img.length_units : static_cast<uint16_t>(r.size() / 512));
    put16(r, pcir + 18, img.code_revision);
    r[pcir + 20] = img.code_type;
    r[pcir + 21] = img.last ? 0x80 : 0;
    put16(r, pcir + 26, img.clp_entry);
    chain.insert(chain.end(), r.begin(), r.end());
  }
  return chain;
}

Bytes PldmPackage::build() const {
  const size_t n = records.size();
  // 97 is the 53 bytes before the records plus the 44 after them, so one record gives 149.
  const uint16_t hs = header_size ? *header_size : static_cast<uint16_t>(97 + 52 * n);
  // Takes the larger size so that the records fit even under a short header_size; the resize after
  // the loop then cuts the header to hs, and the payload starts exactly there.
  Bytes b(std::max<size_t>(53 + 52 * n + 44, hs), 0);
  std::copy(std::begin(kPldmIdentifier), std::end(kPldmIdentifier), b.begin());
  b[16] = revision;
  put16(b, 17, hs);
  b[27] = day;
  b[28] = month;
  put16(b, 29, year);
  put16(b, 32, 8);
  b[34] = 1;  // ASCII
  b[35] = static_cast<uint8_t>(std::min<size_t>(16, version.size()));
  std::copy_n(version.begin(), std::min<size_t>(16, version.size()), b.begin() + 36);
  b[52] = record_count ? *record_count : static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; i++) {
    size_t at = 53 + 52 * i;
    put16(b, at, 52);
    b[at + 2] = 4;
    const uint16_t values[4] = {records[i].vendor, records[i].device,
                                records[i].subsystem_vendor, records[i].subsystem_id};
    // Four descriptors of 6 bytes from offset 28 end at 52, the record length stored above.
    for (int d = 0; d < 4; d++) {
      put16(b, at + 28 + 6 * d, records[i].types[d]);
      put16(b, at + 30 + 6 * d, 2);
      put16(b, at + 32 + 6 * d, values[d]);
    }
  }
  b.resize(hs, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this one check covers it as well as the
  // write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testsupport
