// CRC-32 over the reflected polynomial 0xEDB88320. The defining form is the
// bit-by-bit loop; every implementation here gives the same register for
// every start value and length:
//   - slicing-by-8 tables, everywhere;
//   - carry-less multiplication folding (PCLMULQDQ), where the CPU has it;
//   - the same folding on 256-bit (AVX2) or 512-bit (AVX-512) vectors
//     (VPCLMULQDQ), four vectors at a time, where the CPU has those.
// The fast path is chosen at run time so the library itself stays built for
// baseline x86-64.
#include "foundation/crc32.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "foundation/hash_paths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVN_CRC32_X86 1
#endif

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

using Table = std::array<std::array<uint32_t, 256>, 8>;

constexpr Table make_tables() {
  Table t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (size_t s = 1; s < 8; ++s) t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
  return t;
}

constexpr Table kTables = make_tables();

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t crc32_bytes(const uint8_t* p, size_t n, uint32_t crc) {
  while (n--) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

uint32_t crc32_slicing8(const uint8_t* p, size_t n, uint32_t crc) {
  while (n >= 8) {
    uint32_t lo = load_le32(p) ^ crc;
    uint32_t hi = load_le32(p + 4);
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  return crc32_bytes(p, n, crc);
}

#ifdef ORVN_CRC32_X86

// Bit-reflected x^n mod P for folding 512 bits ahead (k1, k2), 128 bits
// ahead (k3, k4) and the last 64 bits (k5), then the Barrett pair (P, mu).
alignas(16) const uint64_t kK1K2[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) const uint64_t kK3K4[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) const uint64_t kK5K0[2] = {0x0163cd6124, 0x0000000000};
alignas(16) const uint64_t kPolyMu[2] = {0x01db710641, 0x01f7011641};
// The same pairs for folding 48 and 32 bytes ahead (lanes folded at once),
// 96, 128, 192 and 256 bytes ahead (the wide vectors).
alignas(16) const uint64_t kFold96[2] = {0x00df068dc2, 0x018cb44e58};
alignas(16) const uint64_t kFold48[2] = {0x003db1ecdc, 0x0174359406};
alignas(16) const uint64_t kFold32[2] = {0x00f1da05aa, 0x015a546366};
alignas(16) const uint64_t kFold128[2] = {0x01e88ef372, 0x014a7fe880};
alignas(16) const uint64_t kFold192[2] = {0x01821d8bc0, 0x012e958ac4};
alignas(16) const uint64_t kFold256[2] = {0x011542778a, 0x01322d1430};

// acc folded 128 bits ahead by the constant pair k, plus the next block.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i fold16(__m128i acc,
                                                                            __m128i k,
                                                                            __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

__attribute__((target("pclmul,sse4.1"), always_inline)) inline uint32_t crc32_finish_clmul(
    __m128i x1, const __m128i* v, size_t n);

// n >= 64 and a multiple of 16. Inlined into each entry below, so that a
// short buffer costs one call.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline uint32_t crc32_fold_clmul(
    const uint8_t* p, size_t n, uint32_t crc) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  __m128i x1 = _mm_loadu_si128(v + 0);
  __m128i x2 = _mm_loadu_si128(v + 1);
  __m128i x3 = _mm_loadu_si128(v + 2);
  __m128i x4 = _mm_loadu_si128(v + 3);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kK1K2));
  v += 4;
  n -= 64;

  // Four independent lanes of 16 bytes, each folded 64 bytes ahead.
  while (n >= 64) {
    __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
    __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
    __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(v + 0));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(v + 1));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(v + 2));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(v + 3));
    v += 4;
    n -= 64;
  }

  // Fold the four lanes into one, each by its distance to the last at once,
  // then any remaining 16-byte blocks.
  x1 = fold16(x1, _mm_load_si128(reinterpret_cast<const __m128i*>(kFold48)),
              fold16(x2, _mm_load_si128(reinterpret_cast<const __m128i*>(kFold32)),
                     fold16(x3, _mm_load_si128(reinterpret_cast<const __m128i*>(kK3K4)), x4)));
  return crc32_finish_clmul(x1, v, n);
}

// x1: the register folded up to v; n < 64 and a multiple of 16 bytes left.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline uint32_t crc32_finish_clmul(
    __m128i x1, const __m128i* v, size_t n) {
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kK3K4));
  while (n >= 16) {
    x1 = fold16(x1, k, _mm_loadu_si128(v));
    ++v;
    n -= 16;
  }

  // 128 bits down to 64.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2f = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2f);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kK5K0));
  x2f = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_clmulepi64_si128(x1, k, 0x00);
  x1 = _mm_xor_si128(x1, x2f);

  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kPolyMu));
  __m128i t = _mm_and_si128(x1, mask32);
  t = _mm_clmulepi64_si128(t, k, 0x10);
  t = _mm_and_si128(t, mask32);
  t = _mm_clmulepi64_si128(t, k, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#define ORVN_AVX2_CLMUL "avx2,vpclmulqdq,pclmul,sse4.1"
#define ORVN_AVX512_CLMUL "avx512f,avx512vl,avx512bw,vpclmulqdq,avx2,pclmul,sse4.1"

inline const __m128i* pair(const uint64_t* k) { return reinterpret_cast<const __m128i*>(k); }

// Every 128-bit lane of acc folded ahead by the pair k, plus next.
__attribute__((target(ORVN_AVX2_CLMUL), always_inline)) inline __m256i fold32(__m256i acc,
                                                                            __m256i k,
                                                                            __m256i next) {
  __m256i lo = _mm256_clmulepi64_epi128(acc, k, 0x00);
  __m256i hi = _mm256_clmulepi64_epi128(acc, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(hi, lo), next);
}

// n >= 128 and a multiple of 16: four 32-byte vectors folded 128 bytes ahead.
__attribute__((target(ORVN_AVX2_CLMUL))) uint32_t crc32_fold_avx2(const uint8_t* p, size_t n,
                                                                  uint32_t crc) {
  const __m256i* v = reinterpret_cast<const __m256i*>(p);
  __m256i y1 = _mm256_xor_si256(_mm256_loadu_si256(v + 0),
                                _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i y2 = _mm256_loadu_si256(v + 1);
  __m256i y3 = _mm256_loadu_si256(v + 2);
  __m256i y4 = _mm256_loadu_si256(v + 3);
  v += 4;
  n -= 128;
  const __m256i k128 = _mm256_broadcastsi128_si256(_mm_load_si128(pair(kFold128)));
  while (n >= 128) {
    y1 = fold32(y1, k128, _mm256_loadu_si256(v + 0));
    y2 = fold32(y2, k128, _mm256_loadu_si256(v + 1));
    y3 = fold32(y3, k128, _mm256_loadu_si256(v + 2));
    y4 = fold32(y4, k128, _mm256_loadu_si256(v + 3));
    v += 4;
    n -= 128;
  }
  // The four vectors into one, each by its distance to the last at once.
  const __m256i k96 = _mm256_broadcastsi128_si256(_mm_load_si128(pair(kFold96)));
  const __m256i k64 = _mm256_broadcastsi128_si256(_mm_load_si128(pair(kK1K2)));
  const __m256i k32 = _mm256_broadcastsi128_si256(_mm_load_si128(pair(kFold32)));
  y1 = fold32(y1, k96, fold32(y2, k64, fold32(y3, k32, y4)));
  while (n >= 32) {
    y1 = fold32(y1, k32, _mm256_loadu_si256(v));
    ++v;
    n -= 32;
  }
  __m128i x = fold16(_mm256_castsi256_si128(y1), _mm_load_si128(pair(kK3K4)),
                     _mm256_extracti128_si256(y1, 1));
  return crc32_finish_clmul(x, reinterpret_cast<const __m128i*>(v), n);
}

// The pair k in every 128-bit lane.
__attribute__((target(ORVN_AVX512_CLMUL), always_inline)) inline __m512i wide_pair(
    const uint64_t* k) {
  return _mm512_set_epi64(int64_t(k[1]), int64_t(k[0]), int64_t(k[1]), int64_t(k[0]),
                          int64_t(k[1]), int64_t(k[0]), int64_t(k[1]), int64_t(k[0]));
}

__attribute__((target(ORVN_AVX512_CLMUL), always_inline)) inline __m512i fold64(__m512i acc,
                                                                              __m512i k,
                                                                              __m512i next) {
  __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

// n >= 64 and a multiple of 16: from 256 bytes on, four 64-byte vectors
// folded 256 bytes ahead; below, one.
__attribute__((target(ORVN_AVX512_CLMUL))) uint32_t crc32_fold_avx512(const uint8_t* p,
                                                                      size_t n, uint32_t crc) {
  const __m512i* v = reinterpret_cast<const __m512i*>(p);
  const __m512i k64 = wide_pair(kK1K2);
  __m512i z1 = _mm512_xor_si512(_mm512_loadu_si512(v + 0),
                                _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  if (n >= 256) {
    __m512i z2 = _mm512_loadu_si512(v + 1);
    __m512i z3 = _mm512_loadu_si512(v + 2);
    __m512i z4 = _mm512_loadu_si512(v + 3);
    v += 4;
    n -= 256;
    const __m512i k256 = wide_pair(kFold256);
    while (n >= 256) {
      z1 = fold64(z1, k256, _mm512_loadu_si512(v + 0));
      z2 = fold64(z2, k256, _mm512_loadu_si512(v + 1));
      z3 = fold64(z3, k256, _mm512_loadu_si512(v + 2));
      z4 = fold64(z4, k256, _mm512_loadu_si512(v + 3));
      v += 4;
      n -= 256;
    }
    const __m512i k192 = wide_pair(kFold192);
    const __m512i k128 = wide_pair(kFold128);
    z1 = fold64(z1, k192, fold64(z2, k128, fold64(z3, k64, z4)));
  } else {
    ++v;
    n -= 64;
  }
  while (n >= 64) {
    z1 = fold64(z1, k64, _mm512_loadu_si512(v));
    ++v;
    n -= 64;
  }
  // Lanes 0..2 folded 48, 32 and 16 bytes ahead at once, onto lane 3.
  const __m512i k_lanes = _mm512_set_epi64(0, 0, int64_t(kK3K4[1]), int64_t(kK3K4[0]),
                                           int64_t(kFold32[1]), int64_t(kFold32[0]),
                                           int64_t(kFold48[1]), int64_t(kFold48[0]));
  __m512i t = _mm512_xor_si512(_mm512_clmulepi64_epi128(z1, k_lanes, 0x00),
                               _mm512_clmulepi64_epi128(z1, k_lanes, 0x11));
  // Lane 3's constant half is zero: its product is zero, so add it as is.
  // (The zero-masked extracts: the plain ones warn in this compiler's headers.)
  __m128i x = _mm_xor_si128(
      _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, t, 0),
                    _mm512_maskz_extracti32x4_epi32(0xF, t, 1)),
      _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, t, 2),
                    _mm512_maskz_extracti32x4_epi32(0xF, z1, 3)));
  return crc32_finish_clmul(x, reinterpret_cast<const __m128i*>(v), n);
}

using BulkFn = uint32_t (*)(const uint8_t*, size_t, uint32_t);

// The bulk (whole 16-byte blocks) by the widest fold that fits, the rest
// by the tables.
template <BulkFn wide, size_t wide_min>
__attribute__((target("pclmul,sse4.1"), always_inline)) inline uint32_t crc32_folded(
    const uint8_t* p, size_t n, uint32_t crc) {
  if (n >= 64) {
    size_t bulk = n & ~size_t(15);
    crc = bulk >= wide_min ? wide(p, bulk, crc) : crc32_fold_clmul(p, bulk, crc);
    if (bulk == n) return crc;
    p += bulk;
    n -= bulk;
  }
  return crc32_slicing8(p, n, crc);
}

// The entries, each built for its instruction set so that the fold of a
// short buffer is inlined into it.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_clmul(const uint8_t* p, size_t n,
                                                              uint32_t crc) {
  return crc32_folded<crc32_fold_clmul, 64>(p, n, crc);
}

__attribute__((target(ORVN_AVX2_CLMUL))) uint32_t crc32_avx2(const uint8_t* p, size_t n,
                                                             uint32_t crc) {
  return crc32_folded<crc32_fold_avx2, 128>(p, n, crc);
}

__attribute__((target(ORVN_AVX512_CLMUL))) uint32_t crc32_avx512(const uint8_t* p, size_t n,
                                                                 uint32_t crc) {
  return crc32_folded<crc32_fold_avx512, 64>(p, n, crc);
}

bool cpu_has_clmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool cpu_has_avx2_clmul() {
  return cpu_has_clmul() && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("vpclmulqdq");
}

bool cpu_has_avx512_clmul() {
  return cpu_has_avx2_clmul() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

#endif  // ORVN_CRC32_X86

using CrcFn = uint32_t (*)(const uint8_t*, size_t, uint32_t);

CrcFn impl_fn(foundation::Crc32Impl impl) {
  using foundation::Crc32Impl;
#ifdef ORVN_CRC32_X86
  if (impl == Crc32Impl::vpclmul512 && cpu_has_avx512_clmul()) return crc32_avx512;
  if (impl >= Crc32Impl::vpclmul256 && cpu_has_avx2_clmul()) return crc32_avx2;
  if (impl >= Crc32Impl::clmul128 && cpu_has_clmul()) return crc32_clmul;
#else
  (void)impl;
#endif
  return crc32_slicing8;
}

CrcFn pick(foundation::HashPath path) {
  return impl_fn(path == foundation::HashPath::portable ? foundation::Crc32Impl::portable
                                                        : foundation::Crc32Impl::vpclmul512);
}

uint32_t crc32_first(const uint8_t* p, size_t n, uint32_t crc);

// The implementation in use; until the first call picks one, the picker.
// A call reaches its implementation through this one load.
std::atomic<CrcFn> g_crc{crc32_first};

uint32_t crc32_first(const uint8_t* p, size_t n, uint32_t crc) {
  CrcFn first = crc32_first;
  // A path chosen meanwhile stays.
  g_crc.compare_exchange_strong(first, pick(foundation::HashPath::automatic),
                                std::memory_order_relaxed);
  return g_crc.load(std::memory_order_relaxed)(p, n, crc);
}

}  // namespace

namespace foundation {

bool crc32_accelerated_supported() {
#ifdef ORVN_CRC32_X86
  return cpu_has_clmul();
#else
  return false;
#endif
}

void set_crc32_path(HashPath path) { g_crc.store(pick(path), std::memory_order_relaxed); }

bool crc32_impl_supported(Crc32Impl impl) {
  switch (impl) {
    case Crc32Impl::portable: return true;
#ifdef ORVN_CRC32_X86
    case Crc32Impl::clmul128: return cpu_has_clmul();
    case Crc32Impl::vpclmul256: return cpu_has_avx2_clmul();
    case Crc32Impl::vpclmul512: return cpu_has_avx512_clmul();
#endif
    default: return false;
  }
}

void set_crc32_impl(Crc32Impl impl) { g_crc.store(impl_fn(impl), std::memory_order_relaxed); }

}  // namespace foundation

ORVN_C_EXPORT uint32_t KQComputeCrc32(const uint8_t* data, uint32_t count, uint32_t start) {
  if (count == 0 || data == nullptr) return start;
  return g_crc.load(std::memory_order_relaxed)(data, count, start);
}

ORVN_C_EXPORT uint32_t SwapByteU32(uint32_t value) { return __builtin_bswap32(value); }

namespace {

void reverse_words_scalar(uint8_t* out, const uint8_t* in, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t w;
    memcpy(&w, in + 4 * i, 4);
    w = __builtin_bswap32(w);
    memcpy(out + 4 * i, &w, 4);
  }
}

#ifdef ORVN_CRC32_X86
// Each 16-byte lane is loaded whole before its store, so out == in works.
__attribute__((target("ssse3"))) void reverse_words_ssse3(uint8_t* out, const uint8_t* in,
                                                          size_t count) {
  const __m128i order = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_shuffle_epi8(v, order));
  }
  reverse_words_scalar(out + 4 * i, in + 4 * i, count - i);
}

__attribute__((target("avx2"))) void reverse_words_avx2(uint8_t* out, const uint8_t* in,
                                                        size_t count) {
  const __m256i order = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3,
                                        12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(a, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32),
                        _mm256_shuffle_epi8(b, order));
  }
  reverse_words_ssse3(out + 4 * i, in + 4 * i, count - i);
}
#endif

using ReverseFn = void (*)(uint8_t*, const uint8_t*, size_t);

ReverseFn reverse_fn() {
#ifdef ORVN_CRC32_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return reverse_words_avx2;
  if (__builtin_cpu_supports("ssse3")) return reverse_words_ssse3;
#endif
  return reverse_words_scalar;
}

}  // namespace

namespace foundation {

void reverse_word_bytes(void* out, const void* in, size_t count) {
  static const ReverseFn fn = reverse_fn();
  if (count) fn(static_cast<uint8_t*>(out), static_cast<const uint8_t*>(in), count);
}

}  // namespace foundation

ORVN_C_EXPORT void Swap_Buffer(uint32_t* words, uint32_t count) {
  if (words == nullptr) return;
  foundation::reverse_word_bytes(words, words, count);
}

ORVN_EXPORT void swap_buffer_if_big_endian_host(uint32_t* words, uint32_t count) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  Swap_Buffer(words, count);
#else
  (void)words;
  (void)count;
#endif
}
