// md_32: MD5 (RFC 1321) folded to the 32-bit semaphore key of diagnostic mode.
#include "foundation/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. Bytes 01 02 03 04 give 0x04030201 on a host of either byte order.
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Only the first three words enter the key; the last four digest bytes are left out.
uint32_t fold(const unsigned char digest[16]) {
  return le32(digest) ^ le32(digest + 4) ^ le32(digest + 8);
}

uint32_t fold_hex(const std::string& hex) {
  unsigned char d[16];
  // Two hex digits make one byte: for i = 1 the digits at positions 2 and 3 are read.
  for (int i = 0; i < 16; ++i) d[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return fold(d);
}

uint32_t openssl_md_32(const void* data, size_t n) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // EXPECT is used because the ASSERT macros need a function that returns void.
  EXPECT_EQ(1, EVP_Digest(data, n, d, &len, EVP_md5(), nullptr));
  EXPECT_EQ(len, 16u);
  return fold(d);
}

int32_t len32(const std::string& s) { return static_cast<int32_t>(s.size()); }

// The MD5 of "xyz" starts with the words 0x6FB36FD1, 0x78F81109 and 0x61138C99, and their XOR is
// 0x7658F241.
TEST(Md32, XyzGivesTheKnownKey) { EXPECT_EQ(md_32("xyz", 3), 0x7658F241u); }

// The RFC 1321 test suite, its digests folded the same way.
TEST(Md32, FoldsTheRfc1321Digests) {
  struct Case {
    std::string text, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(md_32(c.text.data(), len32(c.text)), fold_hex(c.digest)) << '"' << c.text << '"';
}

// Random data of every length across the one- and two-block padding cases
// and several blocks, against OpenSSL's MD5.
TEST(Md32, MatchesOpenSslMd5OnRandomData) {
  // The fixed seed repeats the same data in each run, so a failing length can be reproduced.
  std::mt19937 rng(9);
  std::vector<char> data(5000);
  for (auto& c : data) c = static_cast<char>(rng());
  // Passes the padding edges: 55 bytes still fit one 64-byte block with the marker byte and the
  // 8-byte length, while 56 bytes need a second block.
  for (size_t n = 0; n <= 300; ++n)
    ASSERT_EQ(md_32(data.data(), static_cast<int32_t>(n)), openssl_md_32(data.data(), n)) << n;
  for (size_t n : {1023u, 1024u, 4999u, 5000u})
    EXPECT_EQ(md_32(data.data(), static_cast<int32_t>(n)), openssl_md_32(data.data(), n)) << n;
}

// Diagnostic mode hashes an interface name in a zero-filled 260-byte buffer:
// every byte counts, the zeros after the name included.
TEST(Md32, ZeroFilledNameBufferCountsEveryByte) {
  char name[260] = {};
  strcpy(name, "eth0");
  EXPECT_EQ(md_32(name, sizeof name), openssl_md_32(name, sizeof name));
  EXPECT_NE(md_32(name, sizeof name), md_32(name, 4));
  char other[260] = {};
  strcpy(other, "eth0");
  // Changes only the last byte, far behind the name, to show that hashing does not stop at the
  // terminator.
  other[259] = 1;
  EXPECT_NE(md_32(name, sizeof name), md_32(other, sizeof other));
}

TEST(Md32, EqualBytesGiveEqualKeysInAnotherProcess) {
  // The text has 17 characters; two written zeros and the implied terminator bring it to 20.
  const char mac[] = "00:0A:F7:12:34:56\0\0";  // 20 bytes, as the MAC text is passed
  static_assert(sizeof mac == 20, "MAC text buffer");
  const uint32_t here = md_32(mac, sizeof mac);
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint32_t key = md_32(mac, sizeof mac);
    ssize_t w = write(fds[1], &key, sizeof key);
    // _exit leaves without running the exit handlers and stream flushes that the child inherited
    // from the test program.
    _exit(w == sizeof key ? 0 : 1);
  }
  // The parent must close its write end before reading. Otherwise a child that died without
  // writing would leave read() waiting instead of reporting end of file.
  close(fds[1]);
  uint32_t there = 0;
  EXPECT_EQ(read(fds[0], &there, sizeof there), static_cast<ssize_t>(sizeof there));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(there, here);
}

// A negative length counts as zero, down to INT32_MIN, which has no positive counterpart in 32
// bits.
TEST(Md32, NegativeLengthHashesNothing) {
  EXPECT_EQ(md_32("abc", -1), md_32("", 0));
  EXPECT_EQ(md_32("abc", INT32_MIN), md_32("", 0));
}

}  // namespace
