/*
 * Lays out a test NVM in two stages: the add and set calls only record images and fixed words and
 * hand out offsets, and build() writes everything from those records. Blocks are filled before
 * they are sealed, and the main directory is sealed last because the extended directory still
 * writes its entry 15. The validator walks the same map from records to images and gathers fault
 * texts rather than stopping at the first. Both sides share the block offsets and one CRC helper;
 * record words are big-endian, CRC words little-endian.
 */
#include "tests/support/nvm46020_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "foundation/crc32.h"

namespace testsupport {
namespace {

// The NVM map as the layout gives it.
constexpr uint32_t kDirBlock = 20, kDirBlockLen = 236;
// The index is the path. Path 1 is contiguous: 2024 + 848 = 2872 and 2872 + 240 = 3112, where the
// image area starts when there are two paths.
constexpr uint32_t kMfg[2] = {256, 2024};
constexpr uint32_t kFeat[2] = {1104, 2872};
constexpr uint32_t kMfgLen = 848, kFeatLen = 240;
// Count and total (8 bytes), 64 entries of 12 bytes (768) and the CRC word (4) make 780.
constexpr uint32_t kExtLen = 780;

uint32_t crc_le_word(const uint8_t* p, uint32_t n) {
  return ~KQComputeCrc32(p, n, 0xFFFFFFFF);
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

NvmBytes with_crc(const NvmBytes& payload) {
  if (payload.size() % 4) throw std::invalid_argument("payload not a multiple of 4");
  NvmBytes b = payload;
  b.resize(payload.size() + 4);
  put_le32(b.data() + payload.size(), crc_le_word(payload.data(), uint32_t(payload.size())));
  return b;
}

// Byte counts are multiples of 4, which leaves the two low bits free for the type. Type
// 0x20000003, environment 0x01000000 and 0x104 bytes pack into 0x21000107.
uint32_t code_word(uint32_t type, uint32_t env, uint32_t cnt) {
  return (type & 0xF0800003u) | (env & 0x0F000000u) | (cnt & 0x007FFFFCu);
}

}  // namespace

uint32_t nvm_be32(const NvmBytes& image, uint32_t at) {
  return uint32_t(image.at(at)) << 24 | uint32_t(image.at(at + 1)) << 16 |
         uint32_t(image.at(at + 2)) << 8 | image.at(at + 3);
}

void nvm_put_be32(NvmBytes& image, uint32_t at, uint32_t v) {
  image.at(at) = uint8_t(v >> 24);
  image.at(at + 1) = uint8_t(v >> 16);
  image.at(at + 2) = uint8_t(v >> 8);
  image.at(at + 3) = uint8_t(v);
}

// n includes the CRC word, so the sum covers n - 4 bytes. The caller keeps the block inside the
// image; unlike the word helpers, nothing is range-checked here.
void nvm_seal(NvmBytes& image, uint32_t at, uint32_t n) {
  put_le32(image.data() + at + n - 4, crc_le_word(image.data() + at, n - 4));
}

NvmBytes nvm_swap_words(const NvmBytes& image) {
  NvmBytes out = image;
  for (size_t i = 0; i + 4 <= out.size(); i += 4) std::reverse(out.begin() + i, out.begin() + i + 4);
  return out;
}

// The text is cut or zero-padded to 16 bytes. A non-zero version word then overwrites its last
// four, leaving 12 for text; payloads under 32 bytes hold the pattern alone.
NvmBytes nvm_payload(uint32_t n, const std::string& text16, uint32_t version_word, uint8_t seed) {
  NvmBytes p(n);
  for (uint32_t i = 0; i < n; ++i) p[i] = uint8_t(seed * 31 + i * 7);
  if (n >= 32) {
    for (size_t i = 0; i < 16; ++i) p[16 + i] = i < text16.size() ? uint8_t(text16[i]) : 0;
    if (version_word) nvm_put_be32(p, 28, version_word);
  }
  return p;
}

// image_area_start() reads gen_, so gen_ must stay declared before next_ in the class.
Nvm46020Builder::Nvm46020Builder(NvmGen gen, uint32_t nvm_size)
    : gen_(gen), size_(nvm_size), next_(image_area_start()) {}

uint32_t Nvm46020Builder::image_area_start() const { return gen_ == NvmGen::W5 ? 2024 : 3112; }

// Zero means "next free place". Any other at is used unchanged and does not move next_, so the
// caller keeps such an image inside the NVM and clear of the sequential ones.
uint32_t Nvm46020Builder::place(uint32_t length, uint32_t at) {
  if (at) return at;
  uint32_t start = next_;
  next_ += (length + 3) & ~3u;
  if (next_ > size_) throw std::length_error("test NVM full");
  return start;
}

// The slot is only recorded here; build() resolves -1 to a free entry. An explicit slot must be
// below 16.
uint32_t Nvm46020Builder::add_dir_image(uint32_t type, uint32_t env, const NvmBytes& payload,
                                        uint32_t sram, int slot, uint32_t at) {
  NvmBytes b = with_crc(payload);
  uint32_t start = place(uint32_t(b.size()), at);
  dir_.push_back({type, env, sram, start, b, slot});
  return start;
}

uint32_t Nvm46020Builder::add_ext_image(uint32_t type, uint32_t env, const NvmBytes& payload,
                                        uint32_t sram, uint32_t at) {
  NvmBytes b = with_crc(payload);
  uint32_t start = place(uint32_t(b.size()), at);
  ext_.push_back({type, env, sram, start, b, -1});
  return start;
}

void Nvm46020Builder::set_fixed_word(uint32_t at, uint32_t value) {
  NvmBytes b(4);
  nvm_put_be32(b, 0, value);
  fixed_.push_back({at, b});
}

// A second call replaces the recorded image, but next_ stays past the space the first one took.
uint32_t Nvm46020Builder::set_bc1(const NvmBytes& payload, uint32_t sram) {
  NvmBytes b = with_crc(payload);
  uint32_t start = place(uint32_t(b.size()), 0);
  bc1_ = {0xF0000000u, 0x02000000u, sram, start, b, -1};
  has_bc1_ = true;
  return start;
}

NvmBytes Nvm46020Builder::build() const {
  // Bytes that nothing covers keep 0xFF, like erased flash.
  NvmBytes nvm(size_, 0xFF);
  // Fixed blocks: zeroed, with the port PCI id words, then sealed.
  const int paths = gen_ == NvmGen::W5 ? 1 : 2;
  std::fill(nvm.begin(), nvm.begin() + image_area_start(), 0);
  for (int p = 0; p < paths; ++p) {
    for (int port = 0; port < 2; ++port) {
      nvm_put_be32(nvm, kMfg[p] + 44 + 400 * port, pci_ids_);
      nvm_put_be32(nvm, kMfg[p] + 48 + 400 * port, subsys_);
    }
    nvm_put_be32(nvm, kMfg[p] + 4, 0x00C0FFEEu + p);
    nvm_put_be32(nvm, kFeat[p], 0x00000100u + p);
  }
  // The limit is the image area start, so bootstrap and directory bytes are accepted too. They
  // survive only where the later steps write nothing, for example a word at offset 0 when no BC1
  // is set.
  for (const auto& f : fixed_) {
    if (uint64_t(f.first) + f.second.size() > image_area_start())
      throw std::invalid_argument("fixed bytes outside the fixed blocks");
    std::copy(f.second.begin(), f.second.end(), nvm.begin() + f.first);
  }
  for (int p = 0; p < paths; ++p) {
    nvm_seal(nvm, kMfg[p], kMfgLen);
    nvm_seal(nvm, kFeat[p], kFeatLen);
  }
  // Images.
  auto copy = [&](const Image& im) { std::copy(im.bytes.begin(), im.bytes.end(), nvm.begin() + im.start); };
  for (const Image& im : dir_) copy(im);
  for (const Image& im : ext_) copy(im);
  if (has_bc1_) copy(bc1_);
  // Bootstrap record.
  if (has_bc1_) {
    nvm_put_be32(nvm, 0, 0x669955AAu);
    nvm_put_be32(nvm, 4, bc1_.sram);
    nvm_put_be32(nvm, 8, uint32_t(bc1_.bytes.size() / 4));
    nvm_put_be32(nvm, 12, bc1_.start);
  }
  // Sealed even without a BC1: the record is then zero words with a valid CRC, which the validator
  // accepts.
  nvm_seal(nvm, 0, 20);
  // Directory.
  bool used[16] = {};
  // Explicit slots are reserved before automatic ones are handed out, whatever the order of the
  // calls: requests -1, 0, -1 end up in entries 1, 0, 2.
  for (const Image& im : dir_)
    if (im.slot >= 0) used[im.slot] = true;
  if (!ext_.empty()) used[15] = true;
  int free_slot = 0;
  for (const Image& im : dir_) {
    int slot = im.slot;
    if (slot < 0) {
      while (used[free_slot]) ++free_slot;
      slot = free_slot;
      used[slot] = true;
    }
    const uint32_t e = kDirBlock + 12 * uint32_t(slot);
    nvm_put_be32(nvm, e, im.sram);
    nvm_put_be32(nvm, e + 4, code_word(im.type, im.exec_env, uint32_t(im.bytes.size())));
    nvm_put_be32(nvm, e + 8, im.start);
  }
  // Extended directory.
  if (!ext_.empty()) {
    // next_ is read but not advanced, so repeated builds put the block at the same offset.
    uint32_t at = ext_dir_at_;
    if (!at) {
      at = next_;
      if (uint64_t(at) + kExtLen > size_) throw std::length_error("no room for the extended dir");
    }
    ext_dir_offset_ = at;
    std::fill(nvm.begin() + at, nvm.begin() + at + kExtLen, 0);
    uint32_t total = 0;
    for (size_t i = 0; i < ext_.size(); ++i) {
      const Image& im = ext_[i];
      const uint32_t e = at + 8 + 12 * uint32_t(i);
      nvm_put_be32(nvm, e, im.sram);
      nvm_put_be32(nvm, e + 4, code_word(im.type, im.exec_env, uint32_t(im.bytes.size())));
      nvm_put_be32(nvm, e + 8, im.start);
      total += uint32_t(im.bytes.size());
    }
    nvm_put_be32(nvm, at, uint32_t(ext_.size()));
    nvm_put_be32(nvm, at + 4, total);
    nvm_seal(nvm, at, kExtLen);
    const uint32_t e15 = kDirBlock + 12 * 15;
    nvm_put_be32(nvm, e15, 0);
    // Type 0xE0000000, environment 0x01000000 and byte count 0x30C, which is kExtLen (780).
    nvm_put_be32(nvm, e15 + 4, 0xE100030Cu);
    nvm_put_be32(nvm, e15 + 8, at);
  }
  nvm_seal(nvm, kDirBlock, kDirBlockLen);
  return nvm;
}

std::vector<std::string> validate_nvm46020(const NvmBytes& input, NvmGen gen, bool host_order) {
  const NvmBytes nvm = host_order ? nvm_swap_words(input) : input;
  std::vector<std::string> faults;
  auto fault = [&](const char* fmt, uint32_t a = 0, uint32_t b = 0) {
    char t[160];
    snprintf(t, sizeof t, fmt, a, b);
    faults.push_back(t);
  };
  const uint64_t size = nvm.size();
  const uint32_t area = gen == NvmGen::W5 ? 2024 : 3112;
  // The checks below read the fixed blocks at constant offsets, so a shorter NVM has to end here.
  if (size < area) {
    fault("NVM of %u bytes is shorter than the fixed blocks", uint32_t(size));
    return faults;
  }
  // Callers must have checked that the block lies inside the NVM and that n is at least 4.
  auto crc_ok = [&](uint32_t at, uint32_t n) {
    return crc_le_word(nvm.data() + at, n - 4) == get_le32(nvm.data() + at + n - 4);
  };
  if (!crc_ok(0, 20)) fault("bootstrap CRC");
  if (!crc_ok(kDirBlock, kDirBlockLen)) fault("directory CRC");
  for (int p = 0; p < (gen == NvmGen::W5 ? 1 : 2); ++p) {
    if (!crc_ok(kMfg[p], kMfgLen)) fault("path %u manufacturing block CRC", uint32_t(p));
    if (!crc_ok(kFeat[p], kFeatLen)) fault("path %u feature block CRC", uint32_t(p));
  }
  struct Span {
    uint64_t start, end;
    uint32_t what;
  };
  std::vector<Span> spans;
  auto image = [&](uint32_t what, uint32_t start, uint32_t cnt) {
    if (start % 4) fault("image 0x%08x starts unaligned at %u", what, start);
    if (start < area) fault("image 0x%08x starts at %u, inside the fixed blocks", what, start);
    if (uint64_t(start) + cnt > size) {
      fault("image 0x%08x runs past the NVM end (start %u)", what, start);
      return;
    }
    // The cnt test comes first because n - 4 would wrap around for a smaller count.
    if (cnt < 4 || !crc_ok(start, cnt)) fault("image 0x%08x CRC (start %u)", what, start);
    spans.push_back({start, uint64_t(start) + cnt, what});
  };
  // Bootstrap image.
  const uint32_t magic = nvm_be32(nvm, 0);
  if (magic == 0x669955AAu) {
    image(0xF0000000u, nvm_be32(nvm, 12), nvm_be32(nvm, 8) * 4);
  } else if (magic != 0 || nvm_be32(nvm, 8) != 0) {
    fault("bootstrap magic 0x%08x", magic);
  }
  for (uint32_t n = 0; n < 16; ++n) {
    const uint32_t e = kDirBlock + 12 * n;
    const uint32_t code = nvm_be32(nvm, e + 4), start = nvm_be32(nvm, e + 8);
    const uint32_t cnt = code & 0x007FFFFCu, type = code & 0xF0800003u;
    if (cnt == 0) continue;
    if (type == 0xF0000000u) fault("directory entry %u holds the BC1 type", n);
    if (type != 0xE0000000u) {
      image(type, start, cnt);
      continue;
    }
    if (n != 15) fault("extended directory named by entry %u, not 15", n);
    if (cnt != kExtLen) fault("extended directory byte count %u", cnt);
    // The range is settled before the CRC and the entries are read, since both reach into the
    // whole block.
    if (uint64_t(start) + kExtLen > size || start % 4) {
      fault("extended directory at %u does not fit", start);
      continue;
    }
    if (!crc_ok(start, kExtLen)) fault("extended directory CRC");
    spans.push_back({start, uint64_t(start) + kExtLen, type});
    const uint32_t count = nvm_be32(nvm, start);
    // A larger count would index past the 64 entries, so none of them is examined.
    if (count > 64) {
      fault("extended directory count %u", count);
      continue;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t x = start + 8 + 12 * i;
      if (i >= count) {
        if (nvm_be32(nvm, x) || nvm_be32(nvm, x + 4) || nvm_be32(nvm, x + 8))
          fault("extended directory entry %u past the count is not zero", i);
        continue;
      }
      const uint32_t xc = nvm_be32(nvm, x + 4);
      total += xc & 0x007FFFFCu;
      // Unlike a directory entry, one within the count may not be empty: a zero byte count is
      // reported as a CRC fault.
      image(xc & 0xF0800003u, nvm_be32(nvm, x + 8), xc & 0x007FFFFCu);
    }
    if (total != nvm_be32(nvm, start + 4))
      fault("extended directory total %u, entries add up to %u", nvm_be32(nvm, start + 4),
            uint32_t(total));
  }
  // After sorting by start, comparing neighbours is enough to reveal an overlap, though not to
  // list every overlapping pair.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  // The bootstrap record may describe MFW1 of the extended directory: the
  // same span named twice is one image.
  auto same_mfw1 = [](const Span& a, const Span& b) {
    // Both orders are tested because the sort leaves spans with equal starts in no fixed order.
    const bool pair = (a.what == 0xF0000000u && b.what == 0x20000003u) ||
                      (a.what == 0x20000003u && b.what == 0xF0000000u);
    return pair && a.start == b.start && a.end == b.end;
  };
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].start < spans[i - 1].end && !same_mfw1(spans[i - 1], spans[i]))
      fault("images 0x%08x and 0x%08x overlap", spans[i - 1].what, spans[i].what);
  return faults;
}

}  // namespace testsupport
