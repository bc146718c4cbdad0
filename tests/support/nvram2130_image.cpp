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

void put_entry(std::vector<uint8_t>& n, size_t at, const Image& im) {
  set_be(n, at, im.load);
  set_be(n, at + 4, im.type << 24 | static_cast<uint32_t>(im.data.size() / 4));
  set_be(n, at + 8, im.offset);
}

}  // namespace

uint32_t reference_crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
  }
  return ~c;
}

std::vector<uint8_t> build(const Layout& l) {
  std::vector<uint8_t> n(l.size, l.fill);
  std::fill(n.begin(), n.begin() + 0x100, 0);
  if (l.region_b) std::fill(n.begin() + 0x200, n.begin() + 0x28C, 0);
  set_be(n, 0, 0x669955AA);
  set_be(n, 8, l.boot_words);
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
    Image ext{0x10, l.ext_offset, std::vector<uint8_t>(196, 0)};
    for (size_t i = 0; i < l.extended.size(); ++i) {
      std::vector<uint8_t> tmp(12);
      put_entry(tmp, 0, l.extended[i]);
      std::copy(tmp.begin(), tmp.end(), ext.data.begin() + 12 * i);
      place(n, l.extended[i]);
    }
    set_le(ext.data, 192, reference_crc(ext.data.data(), 192));
    put_entry(n, 0x14 + 12 * l.primary.size(), ext);
    place(n, ext);
  }
  n[0x96] = l.fw_major;
  n[0x97] = l.fw_minor;
  n[0xF2] = static_cast<uint8_t>((l.size / 1024) & 0xFF);
  n[0xF3] = static_cast<uint8_t>((l.size / 1024) >> 8);
  uint8_t sum = 0;
  for (int i = 0x14; i < 0x74; ++i) sum = static_cast<uint8_t>(sum + n[i]);
  n[0x75] = static_cast<uint8_t>(-sum);
  set_le(n, 0xFC, reference_crc(n.data() + 0x74, 136));
  if (l.region_b) set_le(n, 0x288, reference_crc(n.data() + 0x200, 136));
  return n;
}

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
      if (s.len && t.len && s.start < t.start + t.len && t.start < s.start + s.len)
        bad.push_back(s.what + " overlaps " + t.what);
    }
  }
  return bad;
}

}  // namespace nvram2130
