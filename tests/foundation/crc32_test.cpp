// CRC-32 and the byte-order helpers. Every CRC check runs on both the
// portable and the accelerated implementation; the reference is the defining
// bit-by-bit loop and zlib.
#include "foundation/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "foundation/hash_paths.h"

namespace foundation {
// Readable test names in ctest.
inline void PrintTo(HashPath path, std::ostream* os) {
  *os << (path == HashPath::portable ? "portable" : path == HashPath::accelerated ? "accelerated" : "automatic");
}
inline void PrintTo(Crc32Impl impl, std::ostream* os) {
  // Indexed by the enumerator's integer value, so the order must follow Crc32Impl. An enumerator
  // added there without a name here would read past the end of the array.
  const char* names[] = {"portable", "clmul128", "vpclmul256", "vpclmul512"};
  *os << names[static_cast<int>(impl)];
}
}  // namespace foundation

namespace {

using foundation::HashPath;

// The register goes in and comes out raw, with no inversion at either end, so the result compares
// directly with KQComputeCrc32 and n = 0 returns reg unchanged.
uint32_t crc_bitwise(const uint8_t* p, size_t n, uint32_t reg) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t byte = p[i];
    for (int bit = 0; bit < 8; ++bit) {
      // The low bits of data and register together decide whether the polynomial is applied,
      // lowest bit first. With reg 0xFFFFFFFF and byte 0xFF they cancel in all eight steps, so the
      // register just shifts down to 0x00FFFFFF.
      reg = ((byte ^ reg) & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
      byte >>= 1;
    }
  }
  return reg;
}

// zlib inverts the register before and after its run, so starting it at 0 matches the complement
// of a raw run started at 0xFFFFFFFF. Callers therefore compare it with ~KQComputeCrc32.
uint32_t crc_zlib(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

// The seed fixes the bytes, so a failing length or offset can be reproduced.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

using foundation::Crc32Impl;
// Also indexed by the enumerator's value. These become part of the test names, where gtest accepts
// no punctuation or spaces.
const char* const kImplNames[] = {"Portable", "Clmul128", "Vpclmul256", "Vpclmul512"};

// Every implementation the CPU has, pinned in turn.
class Crc32 : public ::testing::TestWithParam<Crc32Impl> {
 protected:
  void SetUp() override {
    // A skip leaves SetUp before anything is pinned and keeps the test body from running; TearDown
    // still runs.
    if (!foundation::crc32_impl_supported(GetParam()))
      GTEST_SKIP() << "CPU lacks this implementation's instructions";
    foundation::set_crc32_impl(GetParam());
  }
  // The choice of implementation outlives the fixture object, so it is handed back to automatic
  // selection before another test runs.
  void TearDown() override { foundation::set_crc32_path(HashPath::automatic); }
};

TEST_P(Crc32, CheckValueOf123456789) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>("123456789");
  // The function returns the raw register: 0x340BC6D9 is the complement of the published check
  // value 0xCBF43926, which the next line obtains by inverting.
  EXPECT_EQ(KQComputeCrc32(s, 9, 0xFFFFFFFF), 0x340BC6D9u);
  EXPECT_EQ(~KQComputeCrc32(s, 9, 0xFFFFFFFF), 0xCBF43926u);
}

TEST_P(Crc32, ZeroCountReturnsTheStartValue) {
  const uint8_t byte = 0x5A;
  for (uint32_t start : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u})
    EXPECT_EQ(KQComputeCrc32(&byte, 0, start), start);
}

// Every length up to past several fold blocks, at every alignment of a
// 16-byte lane, from assorted start values.
TEST_P(Crc32, MatchesTheBitwiseDefinitionForAnyStartAndLength) {
  // The farthest read ends at offset 15 plus length 600, well inside the 1040 bytes.
  std::vector<uint8_t> data = random_bytes(1024 + 16, 7);
  std::mt19937 rng(11);
  const uint32_t fixed_starts[] = {0u, 0xFFFFFFFFu, 0x80000000u, 1u};
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n = 0; n <= 600; ++n) {
      // Four lengths in five take a fixed start and the fifth a random one: n = 10 uses
      // fixed_starts[2], 0x80000000, while n = 9 draws from rng. The generator runs on across
      // offsets, so such a length meets new starts at other alignments.
      uint32_t start = (n % 5 < 4) ? fixed_starts[n % 4] : static_cast<uint32_t>(rng());
      const uint8_t* p = data.data() + offset;
      ASSERT_EQ(KQComputeCrc32(p, static_cast<uint32_t>(n), start), crc_bitwise(p, n, start))
          << "offset " << offset << " length " << n << " start " << std::hex << start;
    }
  }
}

TEST_P(Crc32, InvertedResultMatchesZlibOnRandomData) {
  // The 64 spare bytes leave room for an offset of up to 63 in front of the longest length, 1 <<
  // 20.
  std::vector<uint8_t> data = random_bytes((1 << 20) + 64, 23);
  std::mt19937 rng(5);
  std::vector<size_t> lengths = {63, 64, 65, 127, 128, 129, 255, 256, 4095, 4096, 4097,
                                 65535, 65536, 65537, 1 << 20};
  for (int i = 0; i < 200; ++i) lengths.push_back(rng() % (1 << 20));
  for (size_t n : lengths) {
    size_t offset = rng() % 64;
    const uint8_t* p = data.data() + offset;
    ASSERT_EQ(~KQComputeCrc32(p, static_cast<uint32_t>(n), 0xFFFFFFFF), crc_zlib(p, n))
        << "offset " << offset << " length " << n;
  }
}

// Chaining works because the register is passed on uninverted. Cuts at 0 and 9000 leave one part
// empty, which must hand its start value through unchanged.
TEST_P(Crc32, SplitBufferChainedThroughTheRegisterEqualsTheWhole) {
  std::vector<uint8_t> data = random_bytes(9000, 31);
  const uint32_t whole = KQComputeCrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFF);
  std::mt19937 rng(3);
  std::vector<size_t> splits = {0, 1, 15, 16, 17, 63, 64, 65, 4096, 8999, 9000};
  for (int i = 0; i < 100; ++i) splits.push_back(rng() % data.size());
  for (size_t cut : splits) {
    uint32_t reg = KQComputeCrc32(data.data(), static_cast<uint32_t>(cut), 0xFFFFFFFF);
    reg = KQComputeCrc32(data.data() + cut, static_cast<uint32_t>(data.size() - cut), reg);
    EXPECT_EQ(reg, whole) << "cut at " << cut;
  }
}

TEST_P(Crc32, LargeBufferMatchesZlib) {
  // The five extra bytes leave a tail that fills no 16-byte lane after the long run.
  std::vector<uint8_t> data = random_bytes((16 << 20) + 5, 41);
  EXPECT_EQ(~KQComputeCrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFF),
            crc_zlib(data.data(), data.size()));
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32,
                         ::testing::Values(Crc32Impl::portable, Crc32Impl::clmul128,
                                           Crc32Impl::vpclmul256, Crc32Impl::vpclmul512),
                         [](const ::testing::TestParamInfo<Crc32Impl>& info) {
                           return std::string(kImplNames[static_cast<int>(info.param)]);
                         });

TEST(ByteOrder, SwapByteU32ReversesTheFourBytes) {
  EXPECT_EQ(SwapByteU32(0x11223344u), 0x44332211u);
  EXPECT_EQ(SwapByteU32(0u), 0u);
  EXPECT_EQ(SwapByteU32(0xFF000001u), 0x010000FFu);
}

// A count of 2 covers eight bytes, so bytes 8 to 15 must keep their order. Copying through memcpy
// shows the words as they lie in memory, whatever the host's byte order.
TEST(ByteOrder, SwapBufferCountIsInWordsAndTouchesNothingElse) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = uint8_t(i);
  uint32_t words[4];
  memcpy(words, bytes, sizeof words);
  Swap_Buffer(words, 2);
  uint8_t after[16];
  memcpy(after, words, sizeof after);
  const uint8_t want[16] = {3, 2, 1, 0, 7, 6, 5, 4, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(0, memcmp(after, want, sizeof want));

  Swap_Buffer(words, 0);
  memcpy(after, words, sizeof after);
  EXPECT_EQ(0, memcmp(after, want, sizeof want));
}

// Counts around the vector widths (4 and 16 words), at odd addresses on
// both sides and in place: every word reversed, nothing past the end written.
TEST(ByteOrder, ReversedCopyOfEveryCountAndAlignment) {
  for (size_t count : {0, 1, 3, 4, 5, 15, 16, 17, 31, 33, 67, 256}) {
    for (size_t skew : {0, 1, 3}) {
      SCOPED_TRACE("count " + std::to_string(count) + " skew " + std::to_string(skew));
      // The eight spare bytes cover the largest skew, 3, and leave at least five bytes behind the
      // last word to reveal an overrun.
      std::vector<uint8_t> in(4 * count + 8), out(4 * count + 8, 0xEE);
      for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + 1);
      // Source and destination skews differ: 0 pairs with 3, 1 with 2 and 3 with 0.
      foundation::reverse_word_bytes(out.data() + skew, in.data() + (3 - skew), count);
      // The 0xEE filler stays in the expected buffer before the skew and after the last word, so
      // one comparison covers both contents and bounds.
      std::vector<uint8_t> want(out.size(), 0xEE);
      for (size_t w = 0; w < count; ++w)
        for (size_t b = 0; b < 4; ++b) want[skew + 4 * w + b] = in[3 - skew + 4 * w + 3 - b];
      EXPECT_EQ(out, want);
      std::vector<uint8_t> same = in;
      // In place, each word must be loaded whole before it is stored, or its later bytes would be
      // read back already changed.
      foundation::reverse_word_bytes(same.data() + skew, same.data() + skew, count);
      for (size_t w = 0; w < count; ++w)
        for (size_t b = 0; b < 4; ++b) ASSERT_EQ(same[skew + 4 * w + b], in[skew + 4 * w + 3 - b]);
      EXPECT_TRUE(std::equal(same.begin() + skew + 4 * count, same.end(), in.begin() + skew + 4 * count));
    }
  }
}

// The expected words depend on the host: a little-endian one must leave them as they are, a
// big-endian one must reverse the bytes of each.
TEST(ByteOrder, SwapIfBigEndianHostLeavesBuffersOnThisHost) {
  uint32_t words[3] = {0x11223344u, 0xA1B2C3D4u, 0x00000001u};
  swap_buffer_if_big_endian_host(words, 3);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  EXPECT_EQ(words[0], 0x11223344u);
  EXPECT_EQ(words[1], 0xA1B2C3D4u);
  EXPECT_EQ(words[2], 0x00000001u);
#else
  EXPECT_EQ(words[0], 0x44332211u);
  EXPECT_EQ(words[1], 0xD4C3B2A1u);
  EXPECT_EQ(words[2], 0x01000000u);
#endif
}

}  // namespace
