// SHA-256 (FIPS 180-4). The block function runs on the SHA extensions where
// the CPU has them and in plain C++ otherwise, chosen at run time so the
// library itself stays built for baseline x86-64.
#include "foundation/sha256.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "foundation/hash_paths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ORVN_SHA256_X86 1
#endif

// Indexed by round number in both block functions; rounds4 loads four neighbouring entries at
// once, so the order matters.
const uint32_t SHA256::sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// n must be 1..31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The casts come before the shifts because a byte promotes to int, and 0x80 << 24 does not fit in
// one. Bytes 01 02 03 04 give 0x01020304 on any host, at any alignment.
inline uint32_t load_be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Updates h in place from whole 64-byte blocks; padding and length counting are left to update and
// final.
void compress_portable(uint32_t h[8], const unsigned char* p, size_t blocks) {
  const uint32_t* k = SHA256::sha256_k;
  for (; blocks; --blocks, p += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(p + 4 * t);
    // Each further word mixes the words 16, 15, 7 and 2 places back, so w has to be filled in
    // ascending order; w[16] uses w[0], w[1], w[9] and w[14].
    for (int t = 16; t < 64; ++t) {
      uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; ++t) {
      uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[t] + w[t];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The working variables move down one place. The copies run from hh upwards so that each
      // value is read before it is overwritten; only e and a receive new sums.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added to the words it started from, modulo 2^32, and becomes the input
    // of the next block.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

#ifdef ORVN_SHA256_X86

// Enables the SHA instructions for the marked functions alone. They may run only after cpu_has_sha
// has said yes.
#define ORVN_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Four rounds: message words w (already scheduled) plus their constants.
ORVN_SHA_TARGET __attribute__((always_inline)) inline void rounds4(__m128i& abef, __m128i& cdgh,
                                                                   __m128i w, int group) {
  // Group g covers rounds 4g to 4g+3; group 5, for instance, adds k[20..23].
  __m128i m = _mm_add_epi32(
      w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHA256::sha256_k + 4 * group)));
  // One instruction does two rounds with the low two words of m and returns the new ABEF, while
  // the old ABEF serves as the new CDGH. Writing the result into cdgh therefore swaps the roles,
  // and the second call swaps them back. The shuffle by 0x0E brings the upper two words of m down
  // for that call.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(m, 0x0E));
}

// The next four schedule words from the previous sixteen (w0 oldest).
ORVN_SHA_TARGET __attribute__((always_inline)) inline __m128i schedule(__m128i w0, __m128i w1,
                                                                       __m128i w2, __m128i w3) {
  // For words 16..19, msg1 combines w[0..3] with the small sigma of w[1..4], and alignr supplies
  // w[9..12]. msg2 adds the part from two places back, including words 16 and 17, which it has
  // only just made.
  __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  return _mm_sha256msg2_epu32(t, w3);
}

ORVN_SHA_TARGET void compress_shani(uint32_t h[8], const unsigned char* p, size_t blocks) {
  // Shuffle mask that reverses the bytes inside each 32-bit lane, the vector form of load_be32.
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

  // The round instructions keep the state as ABEF and CDGH.
  __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  t = _mm_shuffle_epi32(t, 0xB1);        // CDAB
  cdgh = _mm_shuffle_epi32(cdgh, 0x1B);  // EFGH
  // Lane names read from the highest lane down. alignr joins AB from t to EF; the blend then keeps
  // GH and takes CD. abef has to be built first, because the blend overwrites EFGH.
  __m128i abef = _mm_alignr_epi8(t, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, t, 0xF0);

  for (; blocks; --blocks, p += 64) {
    const __m128i abef_save = abef;
    const __m128i cdgh_save = cdgh;
    const __m128i* v = reinterpret_cast<const __m128i*>(p);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(v + 0), bswap);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(v + 1), bswap);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(v + 2), bswap);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(v + 3), bswap);
    rounds4(abef, cdgh, w0, 0);
    rounds4(abef, cdgh, w1, 1);
    rounds4(abef, cdgh, w2, 2);
    rounds4(abef, cdgh, w3, 3);
    // The four vectors form a ring: each call replaces the oldest with the newest four words.
    // Steps g = 4, 8 and 12 cover groups 4 to 15, which are rounds 16 to 63.
    for (int g = 4; g < 16; g += 4) {
      w0 = schedule(w0, w1, w2, w3);
      rounds4(abef, cdgh, w0, g);
      w1 = schedule(w1, w2, w3, w0);
      rounds4(abef, cdgh, w1, g + 1);
      w2 = schedule(w2, w3, w0, w1);
      rounds4(abef, cdgh, w2, g + 2);
      w3 = schedule(w3, w0, w1, w2);
      rounds4(abef, cdgh, w3, g + 3);
    }
    abef = _mm_add_epi32(abef, abef_save);
    cdgh = _mm_add_epi32(cdgh, cdgh_save);
  }

  // Undoes the reordering, so h leaves in the same plain a..h order that compress_portable uses.
  t = _mm_shuffle_epi32(abef, 0x1B);     // FEBA
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);  // DCHG
  abef = _mm_blend_epi16(t, cdgh, 0xF0); // DCBA
  cdgh = _mm_alignr_epi8(cdgh, t, 8);    // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), abef);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), cdgh);
}

#undef ORVN_SHA_TARGET

bool cpu_has_sha() {
  // Fills in the data __builtin_cpu_supports reads, which matters if a hash is made before
  // constructors have run.
  __builtin_cpu_init();
  // __builtin_cpu_supports has no "sha" feature name in every compiler:
  // CPUID leaf 7, sub-leaf 0, EBX bit 29.
  if (!__builtin_cpu_supports("ssse3") || !__builtin_cpu_supports("sse4.1")) return false;
  unsigned eax, ebx, ecx, edx;
  // Returns 0 when the CPU has no leaf 7, and then ebx holds nothing usable.
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx >> 29) & 1;
}

#endif  // ORVN_SHA256_X86

using CompressFn = void (*)(uint32_t*, const unsigned char*, size_t);

CompressFn pick(foundation::HashPath path) {
#ifdef ORVN_SHA256_X86
  // A request for the fast path is only a wish: without CPU support the portable function is
  // returned.
  if (path != foundation::HashPath::portable && cpu_has_sha()) return compress_shani;
#else
  (void)path;
#endif
  return compress_portable;
}

std::atomic<CompressFn> g_compress{nullptr};

CompressFn current() {
  // Relaxed order is enough because the pointer publishes no other data. Threads that both find
  // null work out the same function.
  CompressFn fn = g_compress.load(std::memory_order_relaxed);
  if (!fn) {
    fn = pick(foundation::HashPath::automatic);
    g_compress.store(fn, std::memory_order_relaxed);
  }
  return fn;
}

}  // namespace

namespace foundation {

bool sha256_accelerated_supported() {
#ifdef ORVN_SHA256_X86
  return cpu_has_sha();
#else
  return false;
#endif
}

// Takes effect at the next transform of every SHA256 object. Both functions use the same layout of
// h, so a switch between blocks does not change a digest.
void set_sha256_path(HashPath path) { g_compress.store(pick(path), std::memory_order_relaxed); }

}  // namespace foundation

// final leaves the finished words in place, so an object needs init before it hashes another
// message. m_block needs no clearing, as m_len says how much of it counts.
void SHA256::init() {
  static const uint32_t h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(m_h, h0, sizeof m_h);
  m_tot_len = 0;
  m_len = 0;
}

// Does not count the bytes in m_tot_len; update does that itself. Zero blocks is a normal call
// from update.
void SHA256::transform(const unsigned char* message, uint32_t block_nb) {
  if (block_nb < 1 || message == nullptr) return;
  current()(m_h, message, block_nb);
}

// Tops up the pending block, hashes whole blocks straight from message and keeps the tail. With
// m_len 60 and len 200, 4 bytes complete the block, 192 are hashed directly, 4 stay pending and
// m_tot_len grows by 256.
void SHA256::update(const unsigned char* message, uint32_t len) {
  if (len == 0 || message == nullptr) return;
  uint32_t room = BLOCK_SIZE - m_len;
  uint32_t take = len < room ? len : room;
  memcpy(m_block + m_len, message, take);
  // An exactly filled block is hashed at once rather than kept, so m_len stays within 0..63.
  if (take < room) {
    m_len += take;
    return;
  }
  transform(m_block, 1);
  message += take;
  len -= take;
  uint32_t blocks = len / BLOCK_SIZE;
  transform(message, blocks);
  uint32_t rest = len % BLOCK_SIZE;
  memcpy(m_block, message + uint64_t(blocks) * BLOCK_SIZE, rest);
  m_len = rest;
  m_tot_len += (uint64_t(blocks) + 1) * BLOCK_SIZE;
}

void SHA256::final(unsigned char* digest) {
  // 0x80, zeros, then the 64-bit bit length: one block if it fits after the
  // pending bytes, two otherwise.
  uint32_t blocks = m_len <= BLOCK_SIZE - 9 ? 1 : 2;
  // Padding needs 9 bytes: 55 pending bytes still fit in one block (55 + 9 = 64), while 56 need
  // two, which is why m_block has room for 128.
  uint32_t total = blocks * BLOCK_SIZE;
  // Clears leftovers of earlier blocks, and must come before the marker byte and the length are
  // written.
  memset(m_block + m_len, 0, total - m_len);
  m_block[m_len] = 0x80;
  // m_tot_len holds only hashed blocks, so the pending bytes are added here. For "abc" this is 24,
  // and the last byte of the block becomes 0x18.
  uint64_t bits = (m_tot_len + m_len) * 8;
  store_be32(m_block + total - 8, static_cast<uint32_t>(bits >> 32));
  store_be32(m_block + total - 4, static_cast<uint32_t>(bits));
  transform(m_block, blocks);
  if (digest == nullptr) return;
  for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, m_h[i]);
}

ORVN_EXPORT std::string sha256(std::string input) {
  try {
    SHA256 ctx;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(input.data());
    size_t left = input.size();
    // update takes a u32 length: feed very large strings in pieces.
    const size_t piece = size_t(1) << 30;
    while (left > 0) {
      // A full piece is a multiple of 64 bytes, so it leaves nothing pending. An input of 2.5 GiB
      // takes three updates.
      size_t n = left < piece ? left : piece;
      ctx.update(p, static_cast<uint32_t>(n));
      p += n;
      left -= n;
    }
    unsigned char digest[SHA256::DIGEST_SIZE];
    ctx.final(digest);
    static const char hex[] = "0123456789abcdef";
    std::string out(2 * SHA256::DIGEST_SIZE, '0');
    for (unsigned i = 0; i < SHA256::DIGEST_SIZE; ++i) {
      // High half first: byte 0xAF becomes "af".
      out[2 * i] = hex[digest[i] >> 4];
      out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return out;
  } catch (...) {
    return std::string();
  }
}
