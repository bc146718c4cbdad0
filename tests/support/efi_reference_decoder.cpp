// The decompressor as it stood before its decoding loop was made faster:
// one symbol at a time, the bit buffer refilled a byte at a time. Tests
// compare the library's decoder with it, result and output byte for byte.
#include "tests/support/efi_reference_decoder.h"

#include "foundation/efi_decompress.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace efiref {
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

// Position bits of the next decompression (4 EFI, 5 Tiano). A component
// setting, so decompressions must not overlap.
unsigned g_position_bits = 4;

// Works on locals: byte loads through the source pointer could alias the
// state, which would then be stored and reloaded per byte.
inline void FillBuf(SCRATCH_DATA* sd, unsigned n) {
  // 64-bit intermediates: n may be the full buffer width.
  uint64_t buf = static_cast<uint64_t>(sd->mBitBuf) << n;
  unsigned count = sd->mBitCount;
  uint32_t sub = sd->mSubBitBuf;
  if (n > count) {
    const uint8_t* const src = sd->mSrcBase;
    uint32_t in = sd->mInBuf;
    uint32_t left = sd->mCompSize;
    do {
      n -= count;
      buf |= static_cast<uint64_t>(sub) << n;
      if (left > 0) {
        left--;
        sub = src[in++];
      } else {
        sub = 0;
      }
      count = 8;
    } while (n > count);
    sd->mInBuf = in;
    sd->mCompSize = left;
    sd->mSubBitBuf = sub;
  }
  count -= n;
  sd->mBitCount = static_cast<uint16_t>(count);
  buf |= sub >> count;
  sd->mBitBuf = static_cast<uint32_t>(buf);
}

inline uint32_t GetBits(SCRATCH_DATA* sd, unsigned n) {
  if (n == 0) return 0;
  uint32_t out = sd->mBitBuf >> (kBitBufBits - n);
  FillBuf(sd, n);
  return out;
}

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
uint16_t WalkTree(const SCRATCH_DATA* sd, uint16_t node, unsigned nsym, unsigned tablebits) {
  uint32_t mask = 1u << (kBitBufBits - 1 - tablebits);
  while (node >= nsym) {
    // Links only ever point forward, so the walk ends; guard the arrays anyway.
    if (node >= kLinks) return 0;
    node = (sd->mBitBuf & mask) ? sd->mRight[node] : sd->mLeft[node];
    mask >>= 1;
  }
  return node;
}

// Code lengths of the extra (nn = 19) or position (nn = 31) alphabet.
bool ReadPTLen(SCRATCH_DATA* sd, unsigned nn, unsigned nbit, unsigned special) {
  unsigned number = GetBits(sd, nbit);
  if (number == 0) {
    uint16_t ch = static_cast<uint16_t>(GetBits(sd, nbit));
    if (ch >= nn) return false;
    memset(sd->mPTLen, 0, sizeof sd->mPTLen);
    for (unsigned k = 0; k < (1u << kPTTableBits); k++) sd->mPTTable[k] = ch;
    return true;
  }
  if (number > nn) return false;
  unsigned index = 0;
  while (index < number) {
    unsigned ch = sd->mBitBuf >> (kBitBufBits - 3);
    if (ch == 7) {
      uint32_t mask = 1u << (kBitBufBits - 1 - 3);
      while (mask & sd->mBitBuf) {
        mask >>= 1;
        ch++;
      }
    }
    if (ch > kMaxCodeLen) return false;
    FillBuf(sd, ch < 7 ? 3 : ch - 3);
    sd->mPTLen[index++] = static_cast<uint8_t>(ch);
    if (index == special) {
      unsigned zeros = GetBits(sd, 2);
      while (zeros-- > 0 && index < kNPT) sd->mPTLen[index++] = 0;
    }
  }
  while (index < nn) sd->mPTLen[index++] = 0;
  return MakeTable(sd, nn, sd->mPTLen, kPTTableBits, sd->mPTTable);
}

bool ReadCLen(SCRATCH_DATA* sd) {
  unsigned number = GetBits(sd, kCountBitsC);
  if (number == 0) {
    uint16_t ch = static_cast<uint16_t>(GetBits(sd, kCountBitsC));
    if (ch >= kNC) return false;
    memset(sd->mCLen, 0, sizeof sd->mCLen);
    for (unsigned k = 0; k < (1u << kCTableBits); k++) sd->mCTable[k] = ch;
    return true;
  }
  if (number > kNC) return false;
  unsigned index = 0;
  while (index < number) {
    uint16_t ch = sd->mPTTable[sd->mBitBuf >> (kBitBufBits - kPTTableBits)];
    if (ch >= kNT) ch = WalkTree(sd, ch, kNT, kPTTableBits);
    FillBuf(sd, sd->mPTLen[ch]);
    if (ch <= 2) {
      unsigned zeros;
      if (ch == 0)
        zeros = 1;
      else if (ch == 1)
        zeros = GetBits(sd, 4) + 3;
      else
        zeros = GetBits(sd, kCountBitsC) + 20;
      if (zeros > kNC - index) return false;
      while (zeros-- > 0) sd->mCLen[index++] = 0;
    } else {
      sd->mCLen[index++] = static_cast<uint8_t>(ch - 2);
    }
  }
  while (index < kNC) sd->mCLen[index++] = 0;
  return MakeTable(sd, kNC, sd->mCLen, kCTableBits, sd->mCTable);
}

// The next character-and-length symbol; reads a new block's tables first
// when the current block is used up. Sets mBadTableFlag on a bad table.
uint16_t DecodeC(SCRATCH_DATA* sd) {
  if (sd->mBlockSize == 0) {
    sd->mBlockSize = static_cast<uint16_t>(GetBits(sd, 16));
    if (!ReadPTLen(sd, kNT, kCountBitsT, 3) || !ReadCLen(sd) ||
        !ReadPTLen(sd, kMaxNP, g_position_bits, 0xFFFF)) {
      sd->mBadTableFlag = 1;
      return 0;
    }
  }
  sd->mBlockSize--;
  uint16_t ch = sd->mCTable[sd->mBitBuf >> (kBitBufBits - kCTableBits)];
  if (ch >= kNC) ch = WalkTree(sd, ch, kNC, kCTableBits);
  FillBuf(sd, sd->mCLen[ch]);
  return ch;
}

uint32_t DecodeP(SCRATCH_DATA* sd) {
  uint16_t val = sd->mPTTable[sd->mBitBuf >> (kBitBufBits - kPTTableBits)];
  if (val >= kMaxNP) val = WalkTree(sd, val, kMaxNP, kPTTableBits);
  FillBuf(sd, sd->mPTLen[val]);
  uint32_t pos = val;
  if (val > 1) pos = (1u << (val - 1)) + GetBits(sd, val - 1);
  return pos;
}

// Returns false on a data error. The output position is kept in a local
// (stores through uint8_t* could alias the state) and stored back on return.
bool Decode(SCRATCH_DATA* sd) {
  uint8_t* const dst = sd->mDstBase;
  const uint32_t end = sd->mOrigSize;
  uint32_t out = sd->mOutBuf;
  bool ok = true;
  for (;;) {
    uint16_t ch = DecodeC(sd);
    if (sd->mBadTableFlag) {
      ok = false;
      break;
    }
    if (ch < 256) {
      if (out >= end) break;
      dst[out++] = static_cast<uint8_t>(ch);
      continue;
    }
    uint32_t length = ch - (256u - kThreshold);
    uint32_t pos = DecodeP(sd);
    if (out >= end) break;
    if (static_cast<uint64_t>(pos) + 1 > out) {  // before the output start
      ok = false;
      break;
    }
    uint32_t from = out - pos - 1;
    // The match stops at the end of the output.
    const uint32_t n = length < end - out ? length : end - out;
    if (pos + 1 >= n) {
      memcpy(dst + out, dst + from, n);  // source and copy do not overlap
    } else {
      for (uint32_t i = 0; i < n; ++i) dst[out + i] = dst[from + i];  // a repeat: byte by byte
    }
    out += n;
    if (out >= end) break;
  }
  sd->mOutBuf = out;
  return ok;
}

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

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

  g_position_bits = position_bits;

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
  FillBuf(sd, kBitBufBits);

  bool ok = Decode(sd) && !sd->mBadTableFlag;
  if (local) {
    memcpy(scratch, local, sizeof *local);
    delete local;
  }
  return ok ? EFI_DECOMPRESS_SUCCESS : EFI_DECOMPRESS_INVALID_PARAMETER;
}

}  // namespace efiref
