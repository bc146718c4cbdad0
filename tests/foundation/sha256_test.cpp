// SHA-256 (FIPS 180-4): the streaming class and the text digest, on both the
// portable and the accelerated block function, against the published
// vectors and OpenSSL.
#include "foundation/sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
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
}  // namespace foundation

namespace {

using foundation::HashPath;

// The high four bits go out first, so 0xE3 becomes "e3". The digits are lower case because the
// result is compared as text with what sha256() returns.
std::string hex(const unsigned char* d, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// The reference digest. EXPECT_EQ is used because the ASSERT forms return without a value and so
// cannot stand in a function that returns a string.
std::string openssl_sha256(const void* data, size_t n) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EXPECT_EQ(1, EVP_Digest(data, n, d, &len, EVP_sha256(), nullptr));
  return hex(d, len);
}

std::string openssl_sha256(const std::string& s) { return openssl_sha256(s.data(), s.size()); }

// A fixed seed makes mt19937 give the same sequence on every run, so a failing length can be
// reproduced. Each character keeps the low 8 bits of a draw, so zero bytes and bytes above 127
// occur too.
std::string random_text(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Feeds text in pieces of the given sizes (cycled), through the class.
std::string class_digest(const std::string& text, const std::vector<size_t>& pieces) {
  // pieces must hold at least one non-zero size: an empty list would divide by zero, and a list of
  // zeros would never move at forward.
  SHA256 ctx;
  ctx.init();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t at = 0, i = 0;
  while (at < text.size()) {
    // The last piece is cut to what is left. A size of 0 makes an empty update and leaves at where
    // it is.
    size_t n = std::min(pieces[i++ % pieces.size()], text.size() - at);
    ctx.update(p + at, static_cast<uint32_t>(n));
    at += n;
  }
  unsigned char d[SHA256::DIGEST_SIZE];
  ctx.final(d);
  return hex(d, sizeof d);
}

// The chosen path outlives the test that sets it, so TearDown puts automatic back. GoogleTest
// calls TearDown even when SetUp skips the test.
class Sha256 : public ::testing::TestWithParam<HashPath> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so on such a CPU the path is not set and the test body does
    // not run.
    if (GetParam() == HashPath::accelerated && !foundation::sha256_accelerated_supported())
      GTEST_SKIP() << "CPU has no SHA extensions";
    foundation::set_sha256_path(GetParam());
  }
  void TearDown() override { foundation::set_sha256_path(HashPath::automatic); }
};

TEST_P(Sha256, PublishedVectors) {
  struct Case {
    std::string text, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The size names the failing case, since printing a text of a million characters would flood the
  // log.
  for (const auto& c : cases) EXPECT_EQ(sha256(c.text), c.digest) << c.text.size() << " bytes";
}

// One final block up to 55 pending bytes, two from 56 on.
TEST_P(Sha256, PaddingBoundaryLengths) {
  // Padding needs one marker byte and eight length bytes: 55 + 9 = 64 just fills a block, while 56
  // + 9 = 65 spills over. 119 and 120 are the same edge one block later.
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u}) {
    std::string text(n, 'a');
    EXPECT_EQ(sha256(text), openssl_sha256(text)) << n << " bytes";
  }
}

TEST_P(Sha256, ZeroBytesInsideCount) {
  // The explicit length is needed, because building the string from the pointer alone would stop
  // at the zero byte and give "ab".
  const std::string with_nul("ab\0cd", 5);
  EXPECT_EQ(sha256(with_nul), openssl_sha256(with_nul));
  EXPECT_NE(sha256(with_nul), sha256("ab"));
  // Exactly one block of zeros, so the padding forms a block of its own.
  EXPECT_EQ(sha256(std::string(64, '\0')),
            "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b");
}

TEST_P(Sha256, MatchesOpenSslOnRandomData) {
  const std::string data = random_text(20000, 17);
  for (size_t n = 0; n <= 300; ++n) {
    // The moving start gives neighbouring lengths different contents, not just a longer prefix of
    // the same bytes.
    std::string piece = data.substr(n % 7, n);
    ASSERT_EQ(sha256(piece), openssl_sha256(piece)) << n;
  }
  for (size_t n : {1000u, 4096u, 4097u, 19993u}) {
    std::string piece = data.substr(0, n);
    EXPECT_EQ(sha256(piece), openssl_sha256(piece)) << n;
  }
}

TEST_P(Sha256, IncrementalUpdatesOfEverySplitEqualOneShot) {
  const std::string text = random_text(300, 29);
  const std::string want = openssl_sha256(text);
  // Two parts, cut at every point.
  for (size_t cut = 0; cut <= text.size(); ++cut)
    ASSERT_EQ(class_digest(text, {cut == 0 ? text.size() : cut, text.size()}), want) << cut;
  // Equal pieces of every size, and mixed sizes around the block length.
  for (size_t piece = 1; piece <= 200; ++piece)
    ASSERT_EQ(class_digest(text, {piece}), want) << piece;
  // On 300 bytes this runs 1 + 63 to fill a block, 64 straight, 65 to leave one byte pending, then
  // the empty piece. The 127 is cut to the remaining 107, which completes the pending block and
  // leaves 44 bytes for the end.
  EXPECT_EQ(class_digest(text, {1, 63, 64, 65, 0, 127, 2}), want);
}

TEST_P(Sha256, EmptyUpdateAndZeroBlockTransformChangeNothing) {
  SHA256 ctx;
  ctx.init();
  // The bytes are not those of the message, so a call that took in any of them would change the
  // digest.
  const unsigned char block[64] = {1, 2, 3};
  ctx.update(block, 0);
  ctx.transform(block, 0);
  ctx.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  ctx.update(nullptr, 0);
  unsigned char d[SHA256::DIGEST_SIZE];
  ctx.final(d);
  EXPECT_EQ(hex(d, sizeof d), sha256("abc"));
}

TEST_P(Sha256, InitRestartsAUsedContext) {
  SHA256 ctx;
  ctx.init();
  ctx.update(reinterpret_cast<const unsigned char*>("something else"), 14);
  // Fourteen bytes do not fill a block, so they are still pending here. This init must drop them
  // and the length counted so far.
  ctx.init();
  ctx.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char d[SHA256::DIGEST_SIZE];
  ctx.final(d);
  EXPECT_EQ(hex(d, sizeof d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha256, ::testing::Values(HashPath::portable, HashPath::accelerated),
                         [](const ::testing::TestParamInfo<HashPath>& info) {
                           // Test names may hold only letters, digits and underscores, and must
                           // differ within the suite.
                           return info.param == HashPath::portable ? "Portable" : "Accelerated";
                         });

TEST(Sha256Text, IsSixtyFourLowerCaseHexDigits) {
  const std::string d = sha256("The quick brown fox jumps over the lazy dog");
  EXPECT_EQ(d, "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
  ASSERT_EQ(d.size(), 64u);
  for (char c : d) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
}

// Past 512 MiB the message length in bits no longer fits 32 bits; the
// length that ends the message must still be the full 64-bit count.
TEST(Sha256Text, MessagesPast512MiBEndWithTheFull64BitLength) {
  std::vector<unsigned char> chunk(1 << 20);
  std::mt19937 rng(1);
  for (auto& b : chunk) b = static_cast<unsigned char>(rng());
  // 513 MiB is 4,303,355,904 bits, just above 2^32 = 4,294,967,296. A count kept in 32 bits would
  // wrap and give another digest.
  const int chunks = 513;

  SHA256 ours;
  ours.init();
  EVP_MD_CTX* ref = EVP_MD_CTX_new();
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(1, EVP_DigestInit_ex(ref, EVP_sha256(), nullptr));
  // One chunk is fed again and again to both sides, so the test needs 1 MiB of memory and not 513.
  for (int i = 0; i < chunks; ++i) {
    ours.update(chunk.data(), static_cast<uint32_t>(chunk.size()));
    ASSERT_EQ(1, EVP_DigestUpdate(ref, chunk.data(), chunk.size()));
  }
  // A tail that leaves pending bytes, so the length lands in a padded block.
  ours.update(chunk.data(), 61);
  ASSERT_EQ(1, EVP_DigestUpdate(ref, chunk.data(), 61));
  unsigned char a[SHA256::DIGEST_SIZE], b[EVP_MAX_MD_SIZE];
  unsigned blen = 0;
  // The 61 pending bytes are more than 55, so the length goes into a second final block.
  ours.final(a);
  ASSERT_EQ(1, EVP_DigestFinal_ex(ref, b, &blen));
  EVP_MD_CTX_free(ref);
  EXPECT_EQ(hex(a, sizeof a), hex(b, blen));
}

}  // namespace
