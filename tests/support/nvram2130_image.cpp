/*
 * Builds NVRAM images as byte vectors and reads them back to check them. build() lays out a
 * directory image from a Layout, and validate() takes such an image apart again through
 * primary_entries() and extended_entries(), gathering its complaints in a list. Directory words
 * are stored most significant byte first but the CRC words least significant byte first, so the
 * get and set pairs are not interchangeable. The self-boot builders write a smaller header form,
 * closed by a byte sum or parity bits instead of a CRC.
 */
#include "tests/support/nvram2130_image.h"

#include <algorithm>
#include <cstdio>

namespace nvram2130 {

namespace {

uint32_t get_be(const std::vector<uint8_t>& v, size_t at) {
  return uint32_t{v[at]} << 24 | uint32_t{v[at + 1]} << 16 | uint32_t{v[at + 2]} << 8 | v[at + 3];
}
uint32_t get_le(const std::vector<uint8_t>& v, size_t at) {
  return uint32_t{v[at]} | uint32_t{v[at + 1]} << 8 | uint32_t{v[at + 2]} << 16 |
         uint32_t{v[at + 3]} << 24;
}
void set_be(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}
void set_le(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

std::string hex(uint64_t v) {
  char b[24];
  snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

void place(std::vector<uint8_t>& n, const Image& im) {
  std::copy(im.data.begin(), im.data.end(), n.begin() + im.offset);
}

// The type takes the top byte and the length in 32-bit words the rest: type 0x10 with 196 bytes of
// data gives 0x10000031. Bytes past a multiple of 4 would not be counted.
void put_entry(std::vector<uint8_t>& n, size_t at, const Image& im) {
  set_be(n, at, im.load);
  set_be(n, at + 4, im.type << 24 | static_cast<uint32_t>(im.data.size() / 4));
  set_be(n, at + 8, im.offset);
}

}  // namespace

// Reflected form, low bit first, starting from all ones and complemented at the end; no bytes give
// 0.
uint32_t reference_crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
  }
  return ~c;
}

// Each checksum is written after the bytes it covers, so a new field has to go in before the sum
// or CRC over its range.
std::vector<uint8_t> build(const Layout& l) {
  std::vector<uint8_t> n(l.size, l.fill);
  std::fill(n.begin(), n.begin() + 0x100, 0);
  if (l.region_b) std::fill(n.begin() + 0x200, n.begin() + 0x28C, 0);
  set_be(n, 0, 0x669955AA);
  set_be(n, 8, l.boot_words);
  // The stored start word may differ from where the bytes go: the loop below places the boot code
  // at boot_start either way.
  set_be(n, 12, l.boot_start_word != 0xFFFFFFFF ? l.boot_start_word : l.boot_start);
  set_le(n, 16, reference_crc(n.data(), 16));
  for (uint32_t i = 0; i < l.boot_words * 4; ++i)
    n[l.boot_start + i] = static_cast<uint8_t>(0x40 + i * 7);
  if (l.boot_words) n[l.boot_start] = 0x0C;  // begins with an image header
  for (size_t i = 0; i < l.primary.size(); ++i) {
    put_entry(n, 0x14 + 12 * i, l.primary[i]);
    place(n, l.primary[i]);
  }
  if (l.ext_offset) {
    // 196 bytes are 16 entries of 12 bytes and a closing CRC; unused entries stay zero, so their
    // length reads as 0.
    Image ext{0x10, l.ext_offset, std::vector<uint8_t>(196, 0)};
    for (size_t i = 0; i < l.extended.size(); ++i) {
      std::vector<uint8_t> tmp(12);
      put_entry(tmp, 0, l.extended[i]);
      std::copy(tmp.begin(), tmp.end(), ext.data.begin() + 12 * i);
      place(n, l.extended[i]);
    }
    set_le(ext.data, 192, reference_crc(ext.data.data(), 192));
    // The extended directory takes the primary slot after the listed images, which leaves room for
    // at most seven of those.
    put_entry(n, 0x14 + 12 * l.primary.size(), ext);
    place(n, ext);
  }
  n[0x96] = l.fw_major;
  n[0x97] = l.fw_minor;
  n[0xF2] = static_cast<uint8_t>((l.size / 1024) & 0xFF);
  n[0xF3] = static_cast<uint8_t>((l.size / 1024) >> 8);
  // The entries at 0x14 to 0x73 and byte 0x75 add up to 0 modulo 256: a sum of 0x30 stores 0xD0.
  // The CRC at 0xFC covers this byte, so it comes first.
  uint8_t sum = 0;
  for (int i = 0x14; i < 0x74; ++i) sum = static_cast<uint8_t>(sum + n[i]);
  n[0x75] = static_cast<uint8_t>(-sum);
  set_le(n, 0xFC, reference_crc(n.data() + 0x74, 136));
  if (l.region_b) set_le(n, 0x288, reference_crc(n.data() + 0x200, 136));
  return n;
}

// All eight slots are returned, empty ones too, so an index here is the slot number. Only the low
// 22 bits of the second word count as length.
std::vector<Entry> primary_entries(const std::vector<uint8_t>& n) {
  std::vector<Entry> out;
  for (int i = 0; i < 8; ++i) {
    uint32_t w = get_be(n, 0x18 + 12 * i);
    out.push_back({get_be(n, 0x14 + 12 * i), w >> 24, w & 0x3FFFFF, get_be(n, 0x1C + 12 * i)});
  }
  return out;
}

std::vector<Entry> extended_entries(const std::vector<uint8_t>& n) {
  for (const Entry& e : primary_entries(n)) {
    if (e.type != 0x10 || !e.words || e.offset + 196ull > n.size()) continue;
    std::vector<Entry> out;
    for (int i = 0; i < 16; ++i) {
      uint32_t w = get_be(n, e.offset + 12 * i + 4);
      out.push_back({get_be(n, e.offset + 12 * i), w >> 24, w & 0x3FFFFF, get_be(n, e.offset + 12 * i + 8)});
    }
    return out;
  }
  return {};
}

std::vector<std::string> validate(const std::vector<uint8_t>& n, uint32_t area_start) {
  std::vector<std::string> bad;
  if (n.size() < 0x300) return {"image too small"};
  if (get_be(n, 0) != 0x669955AA) bad.push_back("bootstrap magic");
  if (get_le(n, 16) != reference_crc(n.data(), 16)) bad.push_back("bootstrap CRC");
  uint8_t sum = n[0x75];
  for (int i = 0x14; i < 0x74; ++i) sum = static_cast<uint8_t>(sum + n[i]);
  if (sum != 0) bad.push_back("directory checksum");
  if (get_le(n, 0xFC) != reference_crc(n.data() + 0x74, 136)) bad.push_back("manufacturing CRC");
  const uint64_t size = static_cast<uint64_t>(n[0xF2] | n[0xF3] << 8) * 1024;
  if (size != n.size()) bad.push_back("size word " + hex(size));

  struct Span {
    std::string what;
    uint64_t start, len;
  };
  std::vector<Span> spans;
  spans.push_back({"boot code", get_be(n, 12), uint64_t{get_be(n, 8)} * 4});
  // A type 8 entry occupies no span; its offset lowers the end for the other images. The spans are
  // therefore checked only once both directories have been read.
  uint64_t end = n.size();
  auto add = [&](const std::string& what, const Entry& e) {
    if (!e.words) return;
    if (e.type == 8) {
      end = std::min<uint64_t>(end, e.offset);
      return;
    }
    spans.push_back({what, e.offset, uint64_t{e.words} * 4});
  };
  const auto prim = primary_entries(n);
  for (size_t i = 0; i < prim.size(); ++i) add("entry " + std::to_string(i), prim[i]);
  for (const Entry& e : prim) {
    if (e.type != 0x10 || !e.words) continue;
    if (e.words != 0x31) bad.push_back("extended directory length");
    if (e.offset + 196ull > n.size()) {
      bad.push_back("extended directory outside");
      continue;
    }
    if (get_le(n, e.offset + 192) != reference_crc(n.data() + e.offset, 192))
      bad.push_back("extended directory CRC");
    // extended_entries() picks the first directory that is in bounds, which is this one because
    // those outside were skipped above.
    const auto ext = extended_entries(n);
    for (size_t i = 0; i < ext.size(); ++i) {
      if (ext[i].words && ext[i].type < 0x80) bad.push_back("extended entry type below 0x80");
      add("extended " + std::to_string(i), ext[i]);
    }
    break;
  }
  for (size_t a = 0; a < spans.size(); ++a) {
    const Span& s = spans[a];
    if (a > 0 && s.start < area_start) bad.push_back(s.what + " below the image area");
    if (s.start + s.len > end) bad.push_back(s.what + " past the end " + hex(end));
    for (size_t b = a + 1; b < spans.size(); ++b) {
      const Span& t = spans[b];
      // Ranges are half-open: 0x200 to 0x300 and a span starting at 0x300 only touch. Empty spans
      // overlap nothing.
      if (s.len && t.len && s.start < t.start + t.len && t.start < s.start + s.len)
        bad.push_back(s.what + " overlaps " + t.what);
    }
  }
  return bad;
}

}  // namespace nvram2130

namespace nvram2130 {

// Zero marks a revision without a length here (1, or 8 and up); the callers below then use 16
// bytes.
uint32_t sw_header_bytes(uint32_t rev) {
  static const uint32_t kLen[8] = {16, 0, 20, 24, 28, 32, 76, 40};
  return rev < 8 ? kLen[rev] : 0;
}

void put_words(std::vector<uint8_t>& n, size_t at, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) set_be(n, at + 4 * i, words[i]);
}

std::vector<uint32_t> get_words(const std::vector<uint8_t>& n, size_t at, size_t count) {
  std::vector<uint32_t> w;
  for (size_t i = 0; i < count; ++i) w.push_back(get_be(n, at + 4 * i));
  return w;
}

uint8_t sw_checksum(const std::vector<uint8_t>& n) {
  const uint32_t w0 = get_be(n, 0);
  uint32_t len = sw_header_bytes((w0 >> 16) & 0x1F);
  if (!len) len = 16;
  uint8_t sum = 0;
  for (uint32_t i = 0; i < len + 4; ++i) sum = static_cast<uint8_t>(sum + n[i]);
  return sum;
}

std::vector<uint8_t> sw_selfboot(const SwImage& im) {
  std::vector<uint8_t> n(im.nvm_size, 0);
  const uint32_t hlen = sw_header_bytes(im.revision) ? sw_header_bytes(im.revision) : 16;
  std::vector<uint32_t> head(hlen / 4, 0);
  head[0] = 0xA5000000u | (im.format & 7) << 21 | (im.revision & 0x1F) << 16;
  for (size_t i = 0; i < im.header.size() && i + 1 < head.size(); ++i) head[i + 1] = im.header[i];
  put_words(n, 0, head);
  if (im.format != 1) return n;
  uint32_t at = hlen;
  set_be(n, at, (im.flags & 0xFF) << 16);
  at += 4;
  static const uint32_t kBlock[4] = {4, 16, 52, 76};
  for (int b = 0; b < 4; ++b)
    if (im.flags & (1u << b)) {
      for (uint32_t k = 0; k < kBlock[b]; ++k) n[at + k] = static_cast<uint8_t>(0x30 + b + k);
      at += kBlock[b];
    }
  if (im.flags & 0x80) {
    set_be(n, at, im.var_block_word);
    at += (im.var_block_word & 0xFC) + 4;
  }
  for (uint32_t w : im.patch_words) {
    if (at + 4 > n.size()) break;
    set_be(n, at, w);
    // Two lengths share the word: bits 2-12 hold bytes, and the bits from 13 up a count that is
    // halved, rounding up, to give words. 0x6010 gives 2 * 4 + 16 + 4 = 28 bytes to the next
    // block.
    at += ((((w >> 13) + 1) >> 1) & 0xF) * 4 + (w & 0x1FFC) + 4;
  }
  // The byte at hlen is the top byte of the extension word, above the flags, so balancing the sum
  // there leaves them intact.
  const uint8_t sum = sw_checksum(n);
  n[hlen] = static_cast<uint8_t>(n[hlen] - sum);
  return n;
}

namespace {

// Bit i is set when byte i has an even number of ones, so byte and bit together are odd:
// 0x03000100 gives 0xD.
uint32_t ref_parity(uint32_t v, int count) {
  uint32_t out = 0;
  for (int i = 0; i < count; ++i) {
    int ones = 0;
    for (int k = 0; k < 8; ++k) ones += (v >> (8 * i + k)) & 1;
    if (ones % 2 == 0) out |= 1u << i;
  }
  return out;
}

// The parity bits sit in the top 7 bits of words 0 and 2 and in bits 16-29 of word 4, outside the
// bytes they cover. Running this on a finished image thus changes nothing, which hw_parity_ok()
// relies on. w must hold at least eight words.
std::vector<uint32_t> with_parity(std::vector<uint32_t> w) {
  w[0] = (w[0] & 0x01FFFFFFu) | (ref_parity(w[1], 4) | ref_parity(w[0], 3) << 4) << 25;
  w[2] = (w[2] & 0x01FFFFFFu) | (ref_parity(w[3], 4) | ref_parity(w[2], 3) << 4) << 25;
  w[4] = (w[4] & 0xC000FFFFu) | (ref_parity(w[7], 4) | ref_parity(w[6], 4) << 4 |
                                 ref_parity(w[5], 4) << 8 | ref_parity(w[4], 2) << 12)
                                    << 16;
  return w;
}

}  // namespace

std::vector<uint8_t> hw_selfboot(std::vector<uint32_t> words, size_t nvm_size) {
  words.resize(8, 0);
  words[0] = (words[0] & ~0xFFFFu) | 0xABCD;
  std::vector<uint8_t> n(nvm_size, 0);
  put_words(n, 0, with_parity(words));
  return n;
}

bool hw_parity_ok(const std::vector<uint8_t>& n) {
  const auto w = get_words(n, 0, 8);
  return with_parity(w) == w;
}

}  // namespace nvram2130
