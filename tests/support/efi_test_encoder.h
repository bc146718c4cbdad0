// A small compressor for the EFI 1.1 format (and its 5-position-bit Tiano
// variant), for tests only: greedy LZ77, canonical Huffman codes limited to
// 16 bits, one set of tables per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Writes bits most significant first, as the decoder reads them.
class EfiBitWriter {
 public:
  void put(unsigned nbits, uint32_t value);
  // The bytes so far, the last one padded with zero bits.
  std::vector<uint8_t> finish();
  // An 8-byte header (bit-stream length, orig_size) followed by the bits.
  std::vector<uint8_t> stream(uint32_t orig_size);

 private:
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  unsigned n_ = 0;
};

// One coded item: a literal byte, or a match of length 3..256 at a
// distance of 1 or more bytes back.
struct EfiToken {
  bool match = false;
  uint8_t literal = 0;
  uint16_t length = 0;
  uint32_t distance = 0;
};

struct EfiEncodeOptions {
  unsigned position_bits = 4;      // 4 EFI, 5 Tiano
  size_t block_symbols = 65535;    // symbols per block (1..65535)
  uint32_t window = 8192;          // largest distance the matcher uses
};

// Greedy LZ77 parse of data.
std::vector<EfiToken> efi_test_tokens(const std::vector<uint8_t>& data, uint32_t window);

// The stream (8-byte header, then the bit stream) coding tokens; the
// header's decompressed size is orig_size.
std::vector<uint8_t> efi_test_encode_tokens(const std::vector<EfiToken>& tokens,
                                            uint32_t orig_size, const EfiEncodeOptions& opt = {});

// Compresses data.
std::vector<uint8_t> efi_test_compress(const std::vector<uint8_t>& data,
                                       const EfiEncodeOptions& opt = {});

}  // namespace testsupport
