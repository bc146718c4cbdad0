// SHA-256 (FIPS 180-4): the streaming class and the hexadecimal text digest
// used to check that an NVM dump file is unchanged before it is written back.
#pragma once

#include <cstdint>
#include <string>

#include "orvn/export.h"

class SHA256 {
 public:
  static const uint32_t sha256_k[64];
  static const unsigned DIGEST_SIZE = 32;
  static const unsigned BLOCK_SIZE = 64;

  SHA256() { init(); }

  void init();
  void update(const unsigned char* message, uint32_t len);
  // Writes DIGEST_SIZE bytes, each hash word most significant byte first.
  void final(unsigned char* digest);
  // Hashes block_nb whole 64-byte blocks into the hash words.
  void transform(const unsigned char* message, uint32_t block_nb);

 private:
  // Bytes of whole blocks already hashed. 64 bits so that the length ending
  // the message stays right past 4 GiB.
  uint64_t m_tot_len;
  uint32_t m_len;  // pending bytes in m_block, 0..63
  unsigned char m_block[2 * BLOCK_SIZE];
  uint32_t m_h[8];
};

// 64 lower-case hexadecimal digits of the SHA-256 of every byte of input,
// zero bytes included. Empty only if memory runs out.
ORVN_EXPORT std::string sha256(std::string input);
