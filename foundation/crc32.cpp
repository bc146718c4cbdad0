// CRC-32 over the reflected polynomial 0xEDB88320. The defining form is the
// bit-by-bit loop; every implementation here gives the same register for
// every start value and length:
//   - slicing-by-8 tables, everywhere;
//   - carry-less multiplication folding (PCLMULQDQ), where the CPU has it.
// The fast path is chosen at run time so the library itself stays built for
// baseline x86-64.
#include "foundation/crc32.h"

#include <array>
#include <atomic>
#include <cstddef>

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

// acc folded 128 bits ahead by the constant pair k, plus the next block.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i fold16(__m128i acc,
                                                                            __m128i k,
                                                                            __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// n >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_fold_clmul(const uint8_t* p, size_t n,
                                                                   uint32_t crc) {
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

  // Fold the four lanes into one, then any remaining 16-byte blocks.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kK3K4));
  x1 = fold16(x1, k, x2);
  x1 = fold16(x1, k, x3);
  x1 = fold16(x1, k, x4);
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

uint32_t crc32_clmul(const uint8_t* p, size_t n, uint32_t crc) {
  if (n >= 64) {
    size_t bulk = n & ~size_t(15);
    crc = crc32_fold_clmul(p, bulk, crc);
    p += bulk;
    n -= bulk;
  }
  return crc32_slicing8(p, n, crc);
}

bool cpu_has_clmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif  // ORVN_CRC32_X86

using CrcFn = uint32_t (*)(const uint8_t*, size_t, uint32_t);

CrcFn pick(foundation::HashPath path) {
#ifdef ORVN_CRC32_X86
  if (path != foundation::HashPath::portable && cpu_has_clmul()) return crc32_clmul;
#else
  (void)path;
#endif
  return crc32_slicing8;
}

std::atomic<CrcFn> g_crc{nullptr};

CrcFn current() {
  CrcFn fn = g_crc.load(std::memory_order_relaxed);
  if (!fn) {
    fn = pick(foundation::HashPath::automatic);
    g_crc.store(fn, std::memory_order_relaxed);
  }
  return fn;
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

}  // namespace foundation

ORVN_C_EXPORT uint32_t KQComputeCrc32(const uint8_t* data, uint32_t count, uint32_t start) {
  if (count == 0 || data == nullptr) return start;
  return current()(data, count, start);
}

ORVN_C_EXPORT uint32_t SwapByteU32(uint32_t value) { return __builtin_bswap32(value); }

ORVN_C_EXPORT void Swap_Buffer(uint32_t* words, uint32_t count) {
  if (words == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) words[i] = __builtin_bswap32(words[i]);
}

ORVN_EXPORT void swap_buffer_if_big_endian_host(uint32_t* words, uint32_t count) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  Swap_Buffer(words, count);
#else
  (void)words;
  (void)count;
#endif
}
