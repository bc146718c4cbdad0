#include "foundation/efi_decompress.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

constexpr unsigned kBitBufBits = 32;
constexpr unsigned kMaxMatch = 256;
constexpr unsigned kThreshold = 3;
constexpr unsigned kCountBitsC = 9;
constexpr unsigned kNC = 0xFF + kMaxMatch + 2 - kThreshold;  // 510
constexpr unsigned kNT = 16 + 3;                              // 19 extra symbols
constexpr unsigned kCountBitsT = 5;
constexpr unsigned kMaxNP = 31;  // position alphabet of the widest variant
constexpr unsigned kNPT = 32;
constexpr unsigned kMaxCodeLen = 16;
constexpr unsigned kCTableBits = 12;
constexpr unsigned kPTTableBits = 8;
constexpr unsigned kLinks = 2 * kNC - 1;  // 1019

// The whole decoder state; lives in the caller's scratch area.
struct SCRATCH_DATA {
  const uint8_t* mSrcBase;
  uint8_t* mDstBase;
  uint32_t mOutBuf;
  uint32_t mInBuf;
  uint16_t mBitCount;
  uint32_t mBitBuf;
  uint32_t mSubBitBuf;
  uint16_t mBlockSize;
  uint32_t mCompSize;
  uint32_t mOrigSize;
  uint16_t mBadTableFlag;
  uint16_t mLeft[kLinks];
  uint16_t mRight[kLinks];
  uint8_t mCLen[kNC];
  uint8_t mPTLen[kNPT];
  uint16_t mCTable[1u << kCTableBits];
  uint16_t mPTTable[1u << kPTTableBits];
};
static_assert(sizeof(SCRATCH_DATA) == EFI_DECOMPRESS_SCRATCH_SIZE, "scratch layout");

inline uint64_t FromBigEndian64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(v);
#else
  return v;
#endif
}

// Position bits of the next decompression (4 EFI, 5 Tiano): a setting of
// the component, written just before decoding, so decompressions must not
// overlap.
unsigned g_position_bits = 4;

// The bit stream: the compressed bytes, then zero bytes without end. Kept
// in a local of the decoding loop (never behind a pointer that output
// stores could alias); the next 32 bits are always at hand.
struct BitReader {
  const uint8_t* next;  // next byte to load
  const uint8_t* end;   // end of the compressed bytes
  uint64_t buf;         // the next bits, most significant first
  unsigned cnt;         // valid bits in buf; at least 32 between calls

  uint32_t Peek32() const { return static_cast<uint32_t>(buf >> 32); }

  // Eight bytes at once, where the caller made sure they are there; the
  // bits past cnt that this sets are the stream's own, so loading them
  // again later changes nothing.
  void RefillFromEight() {
    uint64_t w;
    memcpy(&w, next, 8);
    buf |= FromBigEndian64(w) >> cnt;
    next += (63 - cnt) >> 3;
    cnt |= 56;
  }

  void Refill() {
    if (end - next >= 8) {
      RefillFromEight();
      return;
    }
    while (cnt <= 56) {
      const uint64_t byte = next < end ? *next++ : 0;
      buf |= byte << (56 - cnt);
      cnt += 8;
    }
  }

  // n at most cnt: the caller refilled for it.
  void Consume(unsigned n) {
    buf <<= n;
    cnt -= n;
  }

  // n at most 32.
  void Skip(unsigned n) {
    buf <<= n;
    cnt -= n;
    if (cnt < 32) Refill();
  }

  uint32_t Get(unsigned n) {
    if (n == 0) return 0;
    const uint32_t out = Peek32() >> (kBitBufBits - n);
    Skip(n);
    return out;
  }
};

// Builds the lookup table (and tree links) of a canonical code; false when
// the lengths do not fill the code space exactly.
bool MakeTable(SCRATCH_DATA* sd, unsigned nchar, const uint8_t* bitlen, unsigned tablebits,
               uint16_t* table) {
  uint32_t count[kMaxCodeLen + 1] = {};
  uint32_t start[kMaxCodeLen + 2] = {};
  uint32_t weight[kMaxCodeLen + 1] = {};
  for (unsigned i = 0; i < nchar; i++) {
    if (bitlen[i] > kMaxCodeLen) return false;
    count[bitlen[i]]++;
  }
  start[1] = 0;
  for (unsigned i = 1; i <= kMaxCodeLen; i++) start[i + 1] = start[i] + (count[i] << (16 - i));
  if (start[kMaxCodeLen + 1] != (1u << 16)) return false;

  const unsigned ju = 16 - tablebits;
  unsigned i = 1;
  for (; i <= tablebits; i++) {
    start[i] >>= ju;
    weight[i] = 1u << (tablebits - i);
  }
  for (; i <= kMaxCodeLen; i++) weight[i] = 1u << (16 - i);

  const uint32_t table_size = 1u << tablebits;
  for (uint32_t k = start[tablebits + 1] >> ju; k < table_size; k++) table[k] = 0;

  unsigned avail = nchar;
  const uint32_t mask = 1u << (15 - tablebits);
  for (unsigned ch = 0; ch < nchar; ch++) {
    unsigned len = bitlen[ch];
    if (len == 0) continue;
    uint32_t next = start[len] + weight[len];
    if (len <= tablebits) {
      if (next > table_size) return false;
      for (uint32_t k = start[len]; k < next; k++) table[k] = static_cast<uint16_t>(ch);
    } else {
      uint32_t k = start[len];
      if ((k >> ju) >= table_size) return false;
      uint16_t* p = &table[k >> ju];
      for (unsigned steps = len - tablebits; steps != 0; steps--) {
        if (*p == 0) {
          if (avail >= kLinks) return false;
          sd->mRight[avail] = sd->mLeft[avail] = 0;
          *p = static_cast<uint16_t>(avail++);
        }
        if (*p >= kLinks) return false;
        p = (k & mask) ? &sd->mRight[*p] : &sd->mLeft[*p];
        k = (k << 1) & 0xFFFF;
      }
      *p = static_cast<uint16_t>(ch);
    }
    start[len] = next;
  }
  return true;
}

// Walks the tree links below a table entry until a symbol below nsym.
uint16_t WalkTree(const SCRATCH_DATA* sd, uint32_t bits, uint16_t node, unsigned nsym,
                  unsigned tablebits) {
  uint32_t mask = 1u << (kBitBufBits - 1 - tablebits);
  while (node >= nsym) {
    // Links only ever point forward, so the walk ends; guard the arrays anyway.
    if (node >= kLinks) return 0;
    node = (bits & mask) ? sd->mRight[node] : sd->mLeft[node];
    mask >>= 1;
  }
  return node;
}

// Code lengths of the extra (nn = 19) or position (nn = 31) alphabet.
bool ReadPTLen(SCRATCH_DATA* sd, BitReader* br, unsigned nn, unsigned nbit, unsigned special) {
  unsigned number = br->Get(nbit);
  if (number == 0) {
    uint16_t ch = static_cast<uint16_t>(br->Get(nbit));
    if (ch >= nn) return false;
    memset(sd->mPTLen, 0, sizeof sd->mPTLen);
    for (unsigned k = 0; k < (1u << kPTTableBits); k++) sd->mPTTable[k] = ch;
    return true;
  }
  if (number > nn) return false;
  unsigned index = 0;
  while (index < number) {
    const uint32_t bits = br->Peek32();
    unsigned ch = bits >> (kBitBufBits - 3);
    if (ch == 7) {
      uint32_t mask = 1u << (kBitBufBits - 1 - 3);
      while (mask & bits) {
        mask >>= 1;
        ch++;
      }
    }
    if (ch > kMaxCodeLen) return false;
    br->Skip(ch < 7 ? 3 : ch - 3);
    sd->mPTLen[index++] = static_cast<uint8_t>(ch);
    if (index == special) {
      unsigned zeros = br->Get(2);
      while (zeros-- > 0 && index < kNPT) sd->mPTLen[index++] = 0;
    }
  }
  while (index < nn) sd->mPTLen[index++] = 0;
  return MakeTable(sd, nn, sd->mPTLen, kPTTableBits, sd->mPTTable);
}

bool ReadCLen(SCRATCH_DATA* sd, BitReader* br) {
  unsigned number = br->Get(kCountBitsC);
  if (number == 0) {
    uint16_t ch = static_cast<uint16_t>(br->Get(kCountBitsC));
    if (ch >= kNC) return false;
    memset(sd->mCLen, 0, sizeof sd->mCLen);
    for (unsigned k = 0; k < (1u << kCTableBits); k++) sd->mCTable[k] = ch;
    return true;
  }
  if (number > kNC) return false;
  unsigned index = 0;
  while (index < number) {
    const uint32_t bits = br->Peek32();
    uint16_t ch = sd->mPTTable[bits >> (kBitBufBits - kPTTableBits)];
    if (ch >= kNT) ch = WalkTree(sd, bits, ch, kNT, kPTTableBits);
    br->Skip(sd->mPTLen[ch]);
    if (ch <= 2) {
      unsigned zeros;
      if (ch == 0)
        zeros = 1;
      else if (ch == 1)
        zeros = br->Get(4) + 3;
      else
        zeros = br->Get(kCountBitsC) + 20;
      if (zeros > kNC - index) return false;
      while (zeros-- > 0) sd->mCLen[index++] = 0;
    } else {
      sd->mCLen[index++] = static_cast<uint8_t>(ch - 2);
    }
  }
  while (index < kNC) sd->mCLen[index++] = 0;
  return MakeTable(sd, kNC, sd->mCLen, kCTableBits, sd->mCTable);
}

// The three tables that open a block.
bool ReadBlockTables(SCRATCH_DATA* sd, BitReader* br, unsigned position_bits) {
  return ReadPTLen(sd, br, kNT, kCountBitsT, 3) && ReadCLen(sd, br) &&
         ReadPTLen(sd, br, kMaxNP, position_bits, 0xFFFF);
}

// Copies a match of n bytes from dist bytes back; a source that overlaps
// the copy repeats the bytes just written, as a byte-by-byte copy would.
// Writes nothing past the n bytes.
inline void CopyMatch(uint8_t* d, uint32_t dist, uint32_t n) {
  const uint8_t* s = d - dist;
  if (dist >= 8 && n >= 8) {
    // Each 8-byte piece reads only bytes written before it.
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) memcpy(d + i, s + i, 8);
    if (i < n) memcpy(d + n - 8, s + n - 8, 8);
  } else if (dist >= n && n >= 4) {
    // Two 4-byte pieces that may overlap each other, not the source.
    uint32_t head, tail;
    memcpy(&head, s, 4);
    memcpy(&tail, s + n - 4, 4);
    memcpy(d, &head, 4);
    memcpy(d + n - 4, &tail, 4);
  } else if (dist >= n && n >= 2) {
    uint16_t head, tail;
    memcpy(&head, s, 2);
    memcpy(&tail, s + n - 2, 2);
    memcpy(d, &head, 2);
    memcpy(d + n - 2, &tail, 2);
  } else if (dist == 1) {
    memset(d, *s, n);
  } else {
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

// The character codes looked up kWideBits at a time, in 16-bit entries
// (symbol | length << 9) small enough to stay in the first-level cache:
// codes up to kWideBits long are found at once, longer ones (kWideMiss) take
// the 12-bit table and its tree. Built from the lengths the 12-bit table was
// made from, so it codes exactly the same.
constexpr unsigned kWideBits = 13;
constexpr uint16_t kWideMiss = 0xFFFF;  // symbol field 511: no symbol
constexpr unsigned kWideSymbolBits = 9;

void MakeWideTable(const uint8_t* lengths, unsigned nsym, uint16_t* wide) {
  uint32_t count[kMaxCodeLen + 1] = {};
  for (unsigned i = 0; i < nsym; i++) count[lengths[i]]++;
  uint32_t start[kMaxCodeLen + 2] = {};
  for (unsigned i = 1; i <= kMaxCodeLen; i++) start[i + 1] = start[i] + (count[i] << (16 - i));
  for (unsigned k = 0; k < (1u << kWideBits); k++) wide[k] = kWideMiss;
  for (unsigned ch = 0; ch < nsym; ch++) {
    const unsigned len = lengths[ch];
    if (len == 0 || len > kWideBits) continue;
    const uint32_t first = start[len] >> (16 - kWideBits);
    const uint32_t span = 1u << (kWideBits - len);
    start[len] += 1u << (16 - len);
    const uint16_t entry = static_cast<uint16_t>(ch | len << kWideSymbolBits);
    for (uint32_t k = 0; k < span; k++) wide[first + k] = entry;
  }
}

// The character codes again, kFastBits at a time in 32-bit entries that
// hold up to two symbols: the output bytes of one or two literals, or a
// length symbol, with the bits they take. Two literals share an entry when
// both codes fit in its index. Codes longer than kFastBits miss.
constexpr unsigned kFastBits = 12;
// Symbols of the block a fast step needs left, and output room: a whole
// match with up to 15 bytes written past it.
constexpr uint32_t kFastAhead = 18;
constexpr uint32_t kFastRoom = kMaxMatch + 32;
constexpr unsigned kFastUsedShift = 16;       // bits taken, 5 bits
constexpr uint32_t kFastSecond = 1u << 21;    // a second literal in bits 8..15
constexpr uint32_t kFastMatch = 1u << 22;     // a length symbol in bits 0..8
constexpr uint32_t kFastMiss = 1u << 23;

void MakeFastTable(const uint16_t* wide, uint32_t* fast) {
  constexpr unsigned kDrop = kWideBits - kFastBits;
  constexpr uint32_t kMask = (1u << kFastBits) - 1;
  auto single = [wide](uint32_t index, unsigned room, uint32_t& sym, unsigned& len) {
    const uint16_t e = wide[index << kDrop];
    if (e == kWideMiss) return false;
    sym = e & ((1u << kWideSymbolBits) - 1);
    len = e >> kWideSymbolBits;
    return len <= room;
  };
  for (uint32_t k = 0; k <= kMask; k++) {
    uint32_t sym, sym2;
    unsigned len, len2;
    if (!single(k, kFastBits, sym, len)) {
      fast[k] = kFastMiss;
    } else if (sym >= 256) {
      fast[k] = kFastMatch | sym | len << kFastUsedShift;
    } else if (len < kFastBits && single((k << len) & kMask, kFastBits - len, sym2, len2) &&
               sym2 < 256) {
      fast[k] = kFastSecond | sym | sym2 << 8 | (len + len2) << kFastUsedShift;
    } else {
      fast[k] = sym | len << kFastUsedShift;
    }
  }
}

// The farthest a match of the current block can reach back: 2^p for the
// largest position symbol p the block's table codes (p + 1 below 2).
uint32_t FarthestDistance(const SCRATCH_DATA* sd) {
  unsigned top = 0;
  bool any = false;
  for (unsigned p = 0; p < kMaxNP; p++)
    if (sd->mPTLen[p] != 0) {
      top = p;
      any = true;
    }
  if (!any) top = sd->mPTTable[0];  // a single-code table
  return top <= 1 ? top + 1 : 1u << top;
}

// A table entry joined with its code length: symbol | length << 16. Tree
// entries (symbol at or above the alphabet) keep length 0 and take the walk.
inline void JoinLengths(const uint16_t* table, const uint8_t* lengths, unsigned nsym,
                        unsigned entries, uint32_t* joined) {
  for (unsigned k = 0; k < entries; k++) {
    const uint16_t sym = table[k];
    joined[k] = sym < nsym ? sym | static_cast<uint32_t>(lengths[sym]) << 16 : sym;
  }
}

// A match's position: its symbol, then the symbol's extra bits; at least
// keep bits stay in the reader.
__attribute__((always_inline)) inline uint32_t ReadPosition(const SCRATCH_DATA* sd,
                                                            const uint32_t* pjoined,
                                                            BitReader& br, unsigned keep) {
  const uint32_t bits = br.Peek32();
  uint32_t entry = pjoined[bits >> (kBitBufBits - kPTTableBits)];
  uint32_t val = entry & 0xFFFF;
  if (val >= kMaxNP) {
    val = WalkTree(sd, bits, static_cast<uint16_t>(val), kMaxNP, kPTTableBits);
    entry = val | static_cast<uint32_t>(sd->mPTLen[val]) << 16;
  }
  br.Consume(entry >> 16);
  if (val <= 1) return val;
  const unsigned extra = val - 1;
  if (br.cnt < extra + keep) br.Refill();
  const uint32_t pos = (1u << extra) + static_cast<uint32_t>(br.buf >> (64 - extra));
  br.Consume(extra);
  return pos;
}

// Returns false on a data error. Output stops at the decompressed size;
// the bytes written up to an error stay.
bool Decode(SCRATCH_DATA* sd, unsigned position_bits) {
  uint8_t* const dst = sd->mDstBase;
  uint8_t* const dst_end = dst + sd->mOrigSize;
  uint8_t* o = dst;
  uint16_t cwide[1u << kWideBits];
  uint32_t cfast[1u << kFastBits];
  uint32_t pjoined[1u << kPTTableBits];
  BitReader br{sd->mSrcBase, sd->mSrcBase + sd->mCompSize, 0, 0};
  br.Refill();
  uint32_t farthest = 0;
  uint32_t block_left = 0;
  const uint8_t* fast_from = dst_end;  // set with each block's tables
  uint8_t* const fast_until =
      sd->mOrigSize > kFastRoom ? dst_end - kFastRoom : dst;
  bool ok = true;
  for (;;) {
    if (block_left == 0) {
      block_left = br.Get(16);
      // The reader goes by copy so that its address never escapes the loop.
      BitReader t = br;
      const bool tables = ReadBlockTables(sd, &t, position_bits);
      br = t;
      if (!tables) {
        sd->mBadTableFlag = 1;
        ok = false;
        break;
      }
      farthest = FarthestDistance(sd);
      fast_from = farthest < sd->mOrigSize ? dst + farthest : dst_end;
      // A single-code table has no lengths: every entry misses and takes
      // the 12-bit table, which holds the one symbol.
      MakeWideTable(sd->mCLen, kNC, cwide);
      MakeFastTable(cwide, cfast);
      JoinLengths(sd->mPTTable, sd->mPTLen, kMaxNP, 1u << kPTTableBits, pjoined);
    }
    // The fast road: far enough into the output that no match can reach
    // before its start, far enough from its end for a whole match and the
    // bytes whole pieces write past it, kFastAhead symbols left in the
    // block to write those bytes again before the next tables (which may be
    // bad) are read, and eight bytes of input to load at once. So nothing
    // can stop the decoding before every byte written past the output so
    // far is written again, and the output ends as the plain decoder's.
    if (block_left >= kFastAhead && o >= fast_from && o < fast_until && br.end - br.next >= 8) {
      const uint8_t* const in_fast_end = br.end - 8;
      bool miss = false;
      br.RefillFromEight();
      do {
        // Every step leaves at least kFastBits bits, so the next code is
        // looked up while the reader loads more.
        const uint32_t entry = cfast[br.buf >> (64 - kFastBits)];
        br.RefillFromEight();
        if (entry < kFastMatch) {
          o[0] = static_cast<uint8_t>(entry);
          o[1] = static_cast<uint8_t>(entry >> 8);  // the second literal, or written again next
          const uint32_t count = 1 + ((entry & kFastSecond) != 0);
          o += count;
          block_left -= count;
          br.Consume((entry >> kFastUsedShift) & 31);
          continue;
        }
        if (entry < kFastMiss) {
          br.Consume((entry >> kFastUsedShift) & 31);
          const uint32_t length = (entry & 0x1FF) - (256u - kThreshold);
          const uint32_t dist = ReadPosition(sd, pjoined, br, kFastBits) + 1;
          const uint8_t* from = o - dist;
          if (dist >= 8) {
            // Whole 8-byte pieces, each reading only bytes written before it.
            memcpy(o, from, 8);
            memcpy(o + 8, from + 8, 8);
            for (uint32_t i = 16; i < length; i += 8) memcpy(o + i, from + i, 8);
          } else if (dist == 1) {
            uint64_t run = 0x0101010101010101ull * *from;
            for (uint32_t i = 0; i < length; i += 8) memcpy(o + i, &run, 8);
          } else {
            CopyMatch(o, dist, length);
          }
          o += length;
          block_left -= 1;
          continue;
        }
        // A code longer than the fast table: the plain road below.
        miss = true;
        break;
      } while (block_left >= kFastAhead && o < fast_until && br.next <= in_fast_end);
      if (!miss) continue;
    }
    // A block size of 0 reads as 65536 symbols, as the 16-bit counter wraps.
    block_left = (block_left - 1) & 0xFFFF;
    // At least 56 bits from here: two codes of at most 16 bits each fit
    // without another test.
    br.Refill();
    uint32_t bits = br.Peek32();
    const uint16_t wide = cwide[bits >> (kBitBufBits - kWideBits)];
    uint32_t ch, len;
    if (wide != kWideMiss) {
      ch = wide & ((1u << kWideSymbolBits) - 1);
      len = wide >> kWideSymbolBits;
    } else {
      ch = sd->mCTable[bits >> (kBitBufBits - kCTableBits)];
      if (ch >= kNC) ch = WalkTree(sd, bits, static_cast<uint16_t>(ch), kNC, kCTableBits);
      len = sd->mCLen[ch];
    }
    br.Consume(len);
    if (ch < 256) {
      if (o == dst_end) break;
      *o++ = static_cast<uint8_t>(ch);
      continue;
    }
    const uint32_t length = ch - (256u - kThreshold);
    const uint32_t pos = ReadPosition(sd, pjoined, br, 0);
    if (o == dst_end) break;
    if (static_cast<uint64_t>(pos) + 1 > static_cast<uint64_t>(o - dst)) {  // before the start
      ok = false;
      break;
    }
    // The match stops at the end of the output.
    const uint32_t room = static_cast<uint32_t>(dst_end - o);
    const uint32_t n = length < room ? length : room;
    const uint32_t dist = pos + 1;
    // Whole 8-byte pieces may write up to 7 bytes past the match. That is
    // only done where the output that follows is sure to write them again
    // before decoding can stop on a data error: 7 more symbols of this
    // block (the next tables may be bad), none of which can reach before
    // the output start. So a damaged stream leaves the output exactly as a
    // byte-by-byte copy would.
    if (dist >= 8 && room >= n + 8 && block_left >= 7 &&
        static_cast<uint32_t>(o - dst) >= farthest) {
      const uint8_t* from = o - dist;
      memcpy(o, from, 8);
      for (uint32_t i = 8; i < n; i += 8) memcpy(o + i, from + i, 8);
    } else {
      CopyMatch(o, dist, n);
    }
    o += n;
    if (o == dst_end) break;
  }
  sd->mOutBuf = static_cast<uint32_t>(o - dst);
  sd->mInBuf = static_cast<uint32_t>(br.next - sd->mSrcBase);
  sd->mCompSize = static_cast<uint32_t>(br.end - br.next);
  sd->mBitBuf = br.Peek32();
  sd->mBitCount = static_cast<uint16_t>(br.cnt);
  sd->mBlockSize = static_cast<uint16_t>(block_left);
  return ok;
}

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t GetInfo(const void* source, uint32_t source_size, uint32_t* destination_size,
                 uint32_t* scratch_size) {
  if (scratch_size) *scratch_size = EFI_DECOMPRESS_SCRATCH_SIZE;
  if (!source || source_size < 8 || !destination_size) return EFI_DECOMPRESS_INVALID_PARAMETER;
  *destination_size = ReadLe32(static_cast<const uint8_t*>(source) + 4);
  return EFI_DECOMPRESS_SUCCESS;
}

uint32_t Decompress(const void* source, uint32_t source_size, void* destination,
                    uint32_t destination_size, void* scratch, uint32_t scratch_size,
                    unsigned position_bits) {
  if (!scratch || scratch_size < EFI_DECOMPRESS_SCRATCH_SIZE) return EFI_DECOMPRESS_INVALID_PARAMETER;
  if (!source || source_size < 8) return EFI_DECOMPRESS_INVALID_PARAMETER;
  const uint8_t* src = static_cast<const uint8_t*>(source);
  uint32_t comp_size = ReadLe32(src);
  uint32_t orig_size = ReadLe32(src + 4);
  if (comp_size > source_size - 8) return EFI_DECOMPRESS_INVALID_PARAMETER;
  if (destination_size != orig_size) return EFI_DECOMPRESS_INVALID_PARAMETER;
  if (!destination && orig_size != 0) return EFI_DECOMPRESS_INVALID_PARAMETER;

  // The state lives in the caller's area; a misaligned area is worked on
  // through an aligned copy so the area still ends up holding the state.
  const bool aligned = reinterpret_cast<uintptr_t>(scratch) % alignof(SCRATCH_DATA) == 0;
  SCRATCH_DATA* local = nullptr;
  SCRATCH_DATA* sd;
  if (aligned) {
    memset(scratch, 0, EFI_DECOMPRESS_SCRATCH_SIZE);
    sd = new (scratch) SCRATCH_DATA();
  } else {
    local = new (std::nothrow) SCRATCH_DATA();
    if (!local) return EFI_DECOMPRESS_OUT_OF_RESOURCES;
    sd = local;
  }
  sd->mSrcBase = src + 8;
  sd->mDstBase = static_cast<uint8_t*>(destination);
  sd->mCompSize = comp_size;
  sd->mOrigSize = orig_size;

  g_position_bits = position_bits;
  const bool ok = Decode(sd, g_position_bits);
  if (local) {
    memcpy(scratch, local, sizeof *local);
    delete local;
  }
  return ok ? EFI_DECOMPRESS_SUCCESS : EFI_DECOMPRESS_INVALID_PARAMETER;
}

uint32_t DoExtract(const void* source, uint32_t source_size, void** destination,
                   uint32_t* destination_size, uint32_t type) {
  if (!destination) return EFI_DECOMPRESS_INVALID_PARAMETER;
  if (type == EFI_EXTRACT_COPY) {
    if (!source && source_size) return EFI_DECOMPRESS_INVALID_PARAMETER;
    void* out = malloc(source_size ? source_size : 1);
    if (!out) return EFI_DECOMPRESS_OUT_OF_RESOURCES;
    if (source_size) memcpy(out, source, source_size);
    *destination = out;
    return EFI_DECOMPRESS_SUCCESS;
  }
  if (type != EFI_EXTRACT_EFI && type != EFI_EXTRACT_TIANO) return EFI_DECOMPRESS_INVALID_PARAMETER;
  if (!destination_size) return EFI_DECOMPRESS_INVALID_PARAMETER;
  uint32_t scratch_size = 0;
  uint32_t status = GetInfo(source, source_size, destination_size, &scratch_size);
  if (status != EFI_DECOMPRESS_SUCCESS) return status;
  void* out = malloc(*destination_size ? *destination_size : 1);
  if (!out) return EFI_DECOMPRESS_OUT_OF_RESOURCES;
  *destination = out;
  void* scratch = malloc(scratch_size);
  if (!scratch) return EFI_DECOMPRESS_OUT_OF_RESOURCES;
  status = Decompress(source, source_size, out, *destination_size, scratch, scratch_size,
                      type == EFI_EXTRACT_EFI ? 4 : 5);
  free(scratch);
  return status;
}

}  // namespace

uint32_t EfiGetInfo(const void* source, uint32_t source_size, uint32_t* destination_size,
                    uint32_t* scratch_size) {
  return GetInfo(source, source_size, destination_size, scratch_size);
}

uint32_t EfiDecompress(const void* source, uint32_t source_size, void* destination,
                       uint32_t destination_size, void* scratch, uint32_t scratch_size) {
  return Decompress(source, source_size, destination, destination_size, scratch, scratch_size, 4);
}

uint32_t TianoGetInfo(const void* source, uint32_t source_size, uint32_t* destination_size,
                      uint32_t* scratch_size) {
  return GetInfo(source, source_size, destination_size, scratch_size);
}

uint32_t TianoDecompress(const void* source, uint32_t source_size, void* destination,
                         uint32_t destination_size, void* scratch, uint32_t scratch_size) {
  return Decompress(source, source_size, destination, destination_size, scratch, scratch_size, 5);
}

uint32_t Extract(const void* source, uint32_t source_size, void** destination,
                 uint32_t* destination_size, uint32_t type) {
  return DoExtract(source, source_size, destination, destination_size, type);
}

namespace efi_c {

extern "C" uint32_t EfiGetInfo(const void* source, uint32_t source_size,
                               uint32_t* destination_size, uint32_t* scratch_size) {
  return GetInfo(source, source_size, destination_size, scratch_size);
}

extern "C" uint32_t EfiDecompress(const void* source, uint32_t source_size, void* destination,
                                  uint32_t destination_size, void* scratch,
                                  uint32_t scratch_size) {
  return Decompress(source, source_size, destination, destination_size, scratch, scratch_size, 4);
}

extern "C" uint32_t TianoGetInfo(const void* source, uint32_t source_size,
                                 uint32_t* destination_size, uint32_t* scratch_size) {
  return GetInfo(source, source_size, destination_size, scratch_size);
}

extern "C" uint32_t TianoDecompress(const void* source, uint32_t source_size, void* destination,
                                    uint32_t destination_size, void* scratch,
                                    uint32_t scratch_size) {
  return Decompress(source, source_size, destination, destination_size, scratch, scratch_size, 5);
}

extern "C" uint32_t Extract(const void* source, uint32_t source_size, void** destination,
                            uint32_t* destination_size, uint32_t type) {
  return DoExtract(source, source_size, destination, destination_size, type);
}

}  // namespace efi_c
