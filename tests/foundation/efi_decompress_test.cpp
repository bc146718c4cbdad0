/*
 * Exercises the EFI and Tiano decompressors, the size query that precedes them, and Extract, which
 * allocates its own output. Valid streams come from a test encoder, either from plain data or from
 * chosen tokens, while broken code tables are written bit by bit. Most checks follow the callers'
 * order: query the sizes from the header, provide output and scratch space, decode, then compare
 * with the source data. Damaged streams have no known right answer, so there a plain reference
 * decoder supplies it. Output buffers are often filled with a marker byte first, which shows what
 * a refused or shortened run left alone.
 */
#include "foundation/efi_decompress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/efi_reference_decoder.h"
#include "tests/support/efi_test_encoder.h"

namespace {

using testsupport::EfiBitWriter;
using testsupport::EfiEncodeOptions;
using testsupport::EfiToken;
using Bytes = std::vector<uint8_t>;

// One code stands for refused sizes and for broken streams alike, so the result by itself does not
// tell which check fired.
constexpr uint32_t kInvalid = EFI_DECOMPRESS_INVALID_PARAMETER;

// Runs the usual two steps with one variant for both. If the query fails, out stays untouched;
// otherwise it is replaced by a buffer of the header's size, even when decoding then fails.
uint32_t decompress(const Bytes& src, Bytes& out, bool tiano = false) {
  uint32_t dst_size = 0, scratch_size = 0;
  uint32_t st = (tiano ? TianoGetInfo : EfiGetInfo)(src.data(), static_cast<uint32_t>(src.size()),
                                                    &dst_size, &scratch_size);
  if (st) return st;
  out.assign(dst_size, 0);
  std::vector<uint8_t> scratch(scratch_size);
  return (tiano ? TianoDecompress : EfiDecompress)(src.data(), static_cast<uint32_t>(src.size()),
                                                   out.data(), dst_size, scratch.data(),
                                                   scratch_size);
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Values lie in 0 to alphabet - 1. A small alphabet makes repeats, and so matches, frequent: 4
// yields just the bytes 0 to 3.
Bytes random_bytes(size_t n, unsigned seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() % alphabet);
  return b;
}

// The scratch size does not depend on the source, so it is reported even when the header is too
// short. The preset 1234 shows that the output size is left alone.
TEST(EfiGetInfo, SevenByteSourceIsRefusedButReportsTheScratchSize) {
  Bytes src(7, 0);
  uint32_t dst = 1234, scratch = 0;
  EXPECT_EQ(EfiGetInfo(src.data(), 7, &dst, &scratch), kInvalid);
  EXPECT_EQ(scratch, 13376u);
  EXPECT_EQ(dst, 1234u);
}

TEST(EfiGetInfo, ReportsTheHeaderSizeWithoutLookingAtTheCompressedSize) {
  // The header is two little-endian 32-bit numbers, compressed size then output size. Here the
  // first is far larger than the source and the second is 0x1234; the query still succeeds, so the
  // compressed size is left for the decoder to check.
  Bytes src = {0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0, 0};
  uint32_t dst = 0, scratch = 0;
  EXPECT_EQ(EfiGetInfo(src.data(), 8, &dst, &scratch), 0u);
  EXPECT_EQ(dst, 0x1234u);
  EXPECT_EQ(scratch, 13376u);
}

// A 100-byte bit stream: the source must hold its 8-byte header and all 100.
TEST(EfiDecompress, CompressedSizeMustFitInTheSource) {
  Bytes data = text_bytes("hello hello hello");
  Bytes src = testsupport::efi_test_compress(data);
  // The resize below must only add padding. A longer stream would be cut, and the final comparison
  // would fail for the wrong reason.
  ASSERT_LE(src.size(), 108u);
  src.resize(108, 0);
  // Rewrites the little-endian compressed size to 100, so 8 + 100 = 108 bytes are needed and a
  // source length of 107 misses by one.
  src[0] = 100;
  src[1] = src[2] = src[3] = 0;
  Bytes out(data.size());
  Bytes scratch(13376);
  EXPECT_EQ(EfiDecompress(src.data(), 107, out.data(), static_cast<uint32_t>(out.size()),
                          scratch.data(), 13376),
            kInvalid);
  EXPECT_EQ(EfiDecompress(src.data(), 108, out.data(), static_cast<uint32_t>(out.size()),
                          scratch.data(), 13376),
            0u);
  EXPECT_EQ(out, data);
}

TEST(EfiDecompress, SizeRefusalsWriteNothing) {
  Bytes data = text_bytes("abcabcabcabcabcabc");
  Bytes src = testsupport::efi_test_compress(data);
  Bytes scratch(13376);
  // The marker 0xCC occurs nowhere in the text, so a byte written before the refusal would show
  // up.
  Bytes out(data.size(), 0xCC);
  // Destination one byte short of the decompressed size.
  EXPECT_EQ(EfiDecompress(src.data(), static_cast<uint32_t>(src.size()), out.data(),
                          static_cast<uint32_t>(data.size() - 1), scratch.data(), 13376),
            kInvalid);
  EXPECT_EQ(out, Bytes(data.size(), 0xCC));
  // Scratch one byte short.
  EXPECT_EQ(EfiDecompress(src.data(), static_cast<uint32_t>(src.size()), out.data(),
                          static_cast<uint32_t>(data.size()), scratch.data(), 13375),
            kInvalid);
  EXPECT_EQ(out, Bytes(data.size(), 0xCC));
  // Source shorter than the header.
  EXPECT_EQ(EfiDecompress(src.data(), 7, out.data(), static_cast<uint32_t>(data.size()),
                          scratch.data(), 13376),
            kInvalid);
}

// The options serve twice: they steer the encoder, and their position_bits also selects the
// decoder in the tests below.
struct RoundTrip {
  const char* name;
  Bytes data;
  EfiEncodeOptions opt;
};

std::vector<RoundTrip> round_trips() {
  EfiEncodeOptions small_blocks;
  small_blocks.block_symbols = 37;
  EfiEncodeOptions mid_blocks;
  mid_blocks.block_symbols = 300;
  EfiEncodeOptions tiano;
  // A five-bit position count marks the Tiano format. The wider window lets matches reach back up
  // to 128 KiB.
  tiano.position_bits = 5;
  tiano.window = 1 << 17;
  Bytes far = random_bytes(9000, 7);
  Bytes far2 = far;
  // The repeated 600 bytes lie 9000 back, which is beyond an 8 KiB window (8192) but well within
  // the Tiano one.
  far2.insert(far2.end(), far.begin(), far.begin() + 600);  // matches 9000 back
  Bytes runs(5000, 'x');
  Bytes all_bytes(256 * 3);
  // As 7 is odd, i * 7 modulo 256 visits every byte value once in each run of 256, giving three
  // full rounds.
  for (size_t i = 0; i < all_bytes.size(); i++) all_bytes[i] = static_cast<uint8_t>(i * 7);
  return {
      {"one byte", {0x42}, {}},
      {"same byte repeated (single-code tables)", Bytes(1000, 'a'), {}},
      {"text", text_bytes("The quick brown fox jumps over the lazy dog. The quick brown fox."), {}},
      {"random data, no matches", random_bytes(4096, 1), {}},
      {"small alphabet, many matches", random_bytes(20000, 2, 4), {}},
      {"long runs (256-byte matches)", runs, {}},
      {"every byte value", all_bytes, {}},
      {"many small blocks", random_bytes(3000, 3, 8), small_blocks},
      // Long past the farthest match, with block ends (and their tables)
      // every few hundred symbols: where literals and matches are written in
      // whole pieces.
      {"blocks of 300 symbols, 16-letter alphabet", random_bytes(40000, 4, 16), mid_blocks},
      {"distances up to the 8 KiB window", far2, {}},
      {"tiano, distances beyond 8 KiB", far2, tiano},
  };
}

TEST(EfiDecompress, RoundTripsThroughTheTestEncoder) {
  for (const auto& c : round_trips()) {
    SCOPED_TRACE(c.name);
    Bytes src = testsupport::efi_test_compress(c.data, c.opt);
    Bytes out;
    // The format is not recorded in the stream's header, so the caller has to know it; the
    // encoder's setting stands in for that knowledge.
    bool tiano = c.opt.position_bits == 5;
    ASSERT_EQ(decompress(src, out, tiano), 0u);
    EXPECT_EQ(out, c.data);

    // Extract allocates and decompresses the same way.
    void* dst = nullptr;
    // Extract sets both the pointer and the size. The buffer passes to the caller, who releases it
    // with free.
    uint32_t dst_size = 0;
    EXPECT_EQ(Extract(src.data(), static_cast<uint32_t>(src.size()), &dst, &dst_size,
                      tiano ? EFI_EXTRACT_TIANO : EFI_EXTRACT_EFI),
              0u);
    ASSERT_EQ(dst_size, c.data.size());
    EXPECT_EQ(std::memcmp(dst, c.data.data(), dst_size), 0);
    free(dst);

    // The other variant reads the position count with the wrong width.
    Bytes other;
    // A wrong width need not be noticed by the decoder, as the bits may still form valid tables.
    // So the check asks for a different output only when decoding succeeds, and leaves out the
    // one-byte input.
    uint32_t st = decompress(src, other, !tiano);
    if (st == 0 && c.data.size() > 1) {
      EXPECT_NE(other, c.data);
    }
  }
}

// Damaged streams of every round-trip input: the library's decoder and the
// plain reference agree on the result and on every byte of the output,
// including what a failed run leaves behind.
TEST(EfiDecompress, AgreesWithThePlainDecoderOnDamagedStreams) {
  // One generator with a fixed seed drives all the damage, so changing the inputs or the order of
  // the draws also changes every later stream.
  std::mt19937 rng(77);
  int failures_seen = 0;
  for (const auto& c : round_trips()) {
    SCOPED_TRACE(c.name);
    const Bytes good = testsupport::efi_test_compress(c.data, c.opt);
    // Round 0 keeps the stream intact, so the two decoders are compared on good input as well.
    for (int round = 0; round < 60; ++round) {
      Bytes src = good;
      if (round > 0 && src.size() > 8) {
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Flips stay behind the eight header bytes, so both sizes survive them. Two flips may hit
        // the same bit and cancel out.
        for (int f = 0; f < flips; ++f) src[8 + rng() % (src.size() - 8)] ^= 1u << (rng() % 8);
        // The new length runs from 8 up to the full size: with 20 bytes the draw is 0 to 12,
        // giving 8 to 20. The header stays whole, so the size query still works.
        if (round % 7 == 0) src.resize(8 + rng() % (src.size() - 7));  // cut short
        // Byte 4 is the lowest byte of the output size, so this moves the size by one: 1000
        // becomes 1001, and an odd size drops by one.
        if (round % 11 == 0) src[4] ^= 1;                               // other size
      }
      // Both variants read the same stream, so each also meets streams written for the other.
      for (unsigned bits : {4u, 5u}) {
        uint32_t size = 0, scratch_size = 0;
        if (EfiGetInfo(src.data(), static_cast<uint32_t>(src.size()), &size, &scratch_size))
          continue;
        if (size > (1u << 22)) continue;
        // Both outputs start with the same filler, so comparing them also shows whether the two
        // decoders stopped at the same byte.
        Bytes ours(size, 0xCC), theirs(size, 0xCC), scratch(scratch_size);
        const uint32_t ours_rc =
            (bits == 4 ? EfiDecompress : TianoDecompress)(src.data(),
                                                          static_cast<uint32_t>(src.size()),
                                                          ours.data(), size, scratch.data(),
                                                          scratch_size);
        const uint32_t ref_rc = efiref::Decompress(src.data(), static_cast<uint32_t>(src.size()),
                                                   theirs.data(), size, scratch.data(),
                                                   scratch_size, bits);
        ASSERT_EQ(ours_rc, ref_rc) << "round " << round << " bits " << bits;
        ASSERT_EQ(ours, theirs) << "round " << round << " bits " << bits;
        if (ours_rc != 0) failures_seen++;
      }
    }
  }
  EXPECT_GT(failures_seen, 0);  // the damage reached the error paths too
}

// The functions can be reached under the efi_c namespace and under their plain global names; both
// must report the same sizes for one stream.
TEST(EfiDecompress, PlainAndCxxNamesAgree) {
  Bytes data = random_bytes(2000, 9, 16);
  Bytes src = testsupport::efi_test_compress(data);
  uint32_t d1 = 0, s1 = 0, d2 = 0, s2 = 0;
  EXPECT_EQ(efi_c::EfiGetInfo(src.data(), static_cast<uint32_t>(src.size()), &d1, &s1), 0u);
  EXPECT_EQ(::EfiGetInfo(src.data(), static_cast<uint32_t>(src.size()), &d2, &s2), 0u);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(s1, s2);
  Bytes out(d1), scratch(s1);
  EXPECT_EQ(efi_c::EfiDecompress(src.data(), static_cast<uint32_t>(src.size()), out.data(), d1,
                                 scratch.data(), s1),
            0u);
  EXPECT_EQ(out, data);

  EfiEncodeOptions tiano;
  tiano.position_bits = 5;
  Bytes tsrc = testsupport::efi_test_compress(data, tiano);
  EXPECT_EQ(efi_c::TianoGetInfo(tsrc.data(), static_cast<uint32_t>(tsrc.size()), &d1, &s1), 0u);
  out.assign(d1, 0);
  EXPECT_EQ(efi_c::TianoDecompress(tsrc.data(), static_cast<uint32_t>(tsrc.size()), out.data(),
                                   d1, scratch.data(), s1),
            0u);
  EXPECT_EQ(out, data);
  void* dst = nullptr;
  // The type is given as the bare number 1, which has to select the same decoder that src was
  // encoded for.
  EXPECT_EQ(efi_c::Extract(src.data(), static_cast<uint32_t>(src.size()), &dst, &d2, 1), 0u);
  EXPECT_EQ(std::memcmp(dst, data.data(), data.size()), 0);
  free(dst);
}

TEST(EfiDecompress, WorksWithAMisalignedScratchArea) {
  Bytes data = random_bytes(5000, 4, 10);
  Bytes src = testsupport::efi_test_compress(data);
  Bytes out(data.size());
  // One byte more than required, so that starting at an odd address still leaves the full 13376
  // bytes.
  Bytes scratch(13376 + 1);
  EXPECT_EQ(EfiDecompress(src.data(), static_cast<uint32_t>(src.size()), out.data(),
                          static_cast<uint32_t>(out.size()), scratch.data() + 1, 13376),
            0u);
  EXPECT_EQ(out, data);
}

// Encodes exactly the given tokens, with the output size stated separately. That permits streams
// whose matches reach too far back or run past the stated size.
uint32_t decode_tokens(const std::vector<EfiToken>& toks, uint32_t size, Bytes& out) {
  Bytes src = testsupport::efi_test_encode_tokens(toks, size);
  return decompress(src, out);
}

TEST(EfiDecompress, MatchReachingBeforeTheOutputStartIsADataError) {
  EfiToken lit;
  lit.literal = 'a';
  EfiToken m;
  m.match = true;
  m.length = 3;
  Bytes out;
  m.distance = 1;
  EXPECT_EQ(decode_tokens({m}, 3, out), kInvalid) << "a match at the very start";
  // With one byte written, distance 2 would point one byte before the output. Distance 1 is the
  // farthest valid reach, and there the match overlaps its own output: 'a' is copied three times
  // to give "aaaa".
  m.distance = 2;
  EXPECT_EQ(decode_tokens({lit, m}, 4, out), kInvalid) << "one byte written, distance 2";
  m.distance = 1;
  ASSERT_EQ(decode_tokens({lit, m}, 4, out), 0u);
  EXPECT_EQ(out, text_bytes("aaaa"));
}

TEST(EfiDecompress, MatchPastTheEndStopsAtTheDecompressedSize) {
  EfiToken lit;
  lit.literal = 'z';
  EfiToken m;
  m.match = true;
  m.length = 200;
  m.distance = 1;
  // The tokens describe 201 bytes but the header says 10, so the match is cut after nine copies.
  Bytes src = testsupport::efi_test_encode_tokens({lit, m}, 10);
  // The buffer is larger than the size passed to the decoder; its last six bytes reveal a copy
  // that runs on.
  Bytes out(16, 0xCC);
  Bytes scratch(13376);
  ASSERT_EQ(EfiDecompress(src.data(), static_cast<uint32_t>(src.size()), out.data(), 10,
                          scratch.data(), 13376),
            0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), Bytes(10, 'z'));
  EXPECT_EQ(Bytes(out.begin() + 10, out.end()), Bytes(6, 0xCC));
}

TEST(EfiDecompress, ZeroSizeWritesNothingAndStillChecksTheTables) {
  Bytes src = testsupport::efi_test_encode_tokens({}, 0);
  Bytes scratch(13376);
  // A single byte passed with size 0: it gives the call a valid pointer and would change if
  // anything were written.
  uint8_t canary = 0xCC;
  EXPECT_EQ(EfiDecompress(src.data(), static_cast<uint32_t>(src.size()), &canary, 0,
                          scratch.data(), 13376),
            0u);
  EXPECT_EQ(canary, 0xCC);

  // The same empty output, but the position table is incomplete.
  EfiBitWriter bw;
  // A block opens with its symbol count in 16 bits, followed by the extra, character and position
  // tables in that order. A table count of 0 means that one symbol follows and that its code takes
  // no bits.
  bw.put(16, 1);
  bw.put(5, 0);
  bw.put(5, 0);  // extra table: single symbol
  bw.put(9, 0);
  bw.put(9, 'A');  // characters: single symbol
  bw.put(4, 1);
  bw.put(3, 1);  // one position code of length 1: half the code space
  src = bw.stream(0);
  EXPECT_EQ(EfiDecompress(src.data(), static_cast<uint32_t>(src.size()), &canary, 0,
                          scratch.data(), 13376),
            kInvalid);
}

// Streams whose tables are broken, each written bit by bit.
struct BadStream {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture. The writer arrives with the
  // block's symbol count already in it.
  void (*write)(EfiBitWriter&);
};

// Leaves two one-bit codes with which a test can spell character lengths: 0 stands for a single
// zero length, 1 for length 1.
void extra_table_two_symbols_0_and_3(EfiBitWriter& bw) {
  // Extra lengths [1, 0, 0, 1]: symbol 0 (one zero) has code 0, symbol 3 code 1.
  bw.put(5, 4);
  // Lengths take three bits each. After the third one comes a two-bit count of further zero
  // lengths, which must be present even when it is 0.
  bw.put(3, 1);
  bw.put(3, 0);
  bw.put(3, 0);
  bw.put(2, 0);  // no zeros after the third length
  bw.put(3, 1);
}

// Like the table above, but code 0 now starts a long run of zeros, whose length follows in nine
// bits with 20 added.
void extra_table_two_symbols_2_and_3(EfiBitWriter& bw) {
  // Extra lengths [0, 0, 1, 1]: symbol 2 (a long zero run) has code 0,
  // symbol 3 (character length 1) code 1.
  bw.put(5, 4);
  bw.put(3, 0);
  bw.put(3, 0);
  bw.put(3, 1);
  bw.put(2, 0);
  bw.put(3, 1);
}

// A writer need go no further than the broken table, since the decoder has to refuse before it
// reads a symbol.
const BadStream kBadStreams[] = {
    {"extra count above 19", [](EfiBitWriter& bw) { bw.put(5, 20); }},
    {"extra length above 16",
     [](EfiBitWriter& bw) {
       bw.put(5, 1);
       // 7, the largest three-bit value, opens an extension: each following 1 bit adds one and a 0
       // bit ends it.
       bw.put(3, 7);
       for (int i = 0; i < 10; i++) bw.put(1, 1);  // 7 + 10 = 17
       bw.put(1, 0);
     }},
    {"incomplete extra code",
     [](EfiBitWriter& bw) {
       // Lengths [1, 0] give one code of length 1, which covers half of the code space and leaves
       // bit patterns without a symbol.
       bw.put(5, 2);
       bw.put(3, 1);
       bw.put(3, 0);
     }},
    {"single extra symbol outside the alphabet",
     [](EfiBitWriter& bw) {
       bw.put(5, 0);
       // With a count of 0 the symbol is named directly, and 25 lies outside the 19 extra symbols.
       bw.put(5, 25);
     }},
    {"character count above 510",
     [](EfiBitWriter& bw) {
       extra_table_two_symbols_0_and_3(bw);
       bw.put(9, 511);
     }},
    {"zero run past the character alphabet",
     [](EfiBitWriter& bw) {
       extra_table_two_symbols_2_and_3(bw);
       bw.put(9, 510);
       bw.put(1, 0);    // symbol 2
       bw.put(9, 511);  // 531 zeros
     }},
    {"incomplete character code",
     [](EfiBitWriter& bw) {
       extra_table_two_symbols_0_and_3(bw);
       bw.put(9, 1);
       bw.put(1, 1);  // symbol 3: character 0 gets length 1, alone
       // A valid single-symbol position table follows, so the character code is the stream's one
       // defect.
       bw.put(4, 0);
       bw.put(4, 0);
     }},
    {"single character symbol outside the alphabet",
     [](EfiBitWriter& bw) {
       bw.put(5, 0);
       bw.put(5, 0);
       bw.put(9, 0);
       bw.put(9, 511);
     }},
    {"position length above 16",
     [](EfiBitWriter& bw) {
       bw.put(5, 0);
       bw.put(5, 0);
       bw.put(9, 0);
       bw.put(9, 'A');
       bw.put(4, 1);
       bw.put(3, 7);
       // Twelve 1 bits raise the length from 7 to 19, over the limit of 16.
       for (int i = 0; i < 12; i++) bw.put(1, 1);
       bw.put(1, 0);
     }},
};

TEST(EfiDecompress, BadTablesAreDataErrors) {
  for (const auto& c : kBadStreams) {
    SCOPED_TRACE(c.name);
    EfiBitWriter bw;
    // The block claims four symbols and the header four bytes, so the sizes agree and the refusal
    // can come from the tables alone.
    bw.put(16, 4);
    c.write(bw);
    Bytes src = bw.stream(4);
    Bytes out(4, 0xCC), scratch(13376);
    EXPECT_EQ(EfiDecompress(src.data(), static_cast<uint32_t>(src.size()), out.data(), 4,
                            scratch.data(), 13376),
              kInvalid);
    // The tables are read before the first symbol, so a refusal there leaves the output as it was.
    EXPECT_EQ(out, Bytes(4, 0xCC));
  }
}

TEST(EfiDecompress, ZeroRunMustEndInsideTheCharacterAlphabet) {
  // Characters 0 and 1 get length 1 (a complete code), then a long zero run
  // fills the lengths from character 2: 508 zeros reach the alphabet's end
  // (510), 509 would pass it. The output is 0 1 0 1 when the table is taken.
  struct Row {
    unsigned run;
    bool taken;
  } rows[] = {{508, true}, {509, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.run);
    EfiBitWriter bw;
    bw.put(16, 4);
    extra_table_two_symbols_2_and_3(bw);
    bw.put(9, 510);
    // Code 1 is extra symbol 3, character length 1. It is sent twice, for characters 0 and 1; the
    // 0 bit after them starts the zero run.
    bw.put(1, 1);
    bw.put(1, 1);
    bw.put(1, 0);
    // The field holds the run less 20: 488 for 508 zeros, which end at 2 + 508 = 510, and 489 for
    // the run that is one too long.
    bw.put(9, r.run - 20);
    bw.put(4, 0);  // positions: one symbol, 0
    bw.put(4, 0);
    // Two codes of length 1 are numbered in character order, so bit 0 is character 0 and bit 1 is
    // character 1.
    for (int i = 0; i < 4; i++) bw.put(1, i & 1);
    Bytes src = bw.stream(4);
    Bytes out(4, 0xCC), scratch(13376);
    EXPECT_EQ(EfiDecompress(src.data(), static_cast<uint32_t>(src.size()), out.data(), 4,
                            scratch.data(), 13376),
              r.taken ? 0u : kInvalid);
    EXPECT_EQ(out, r.taken ? (Bytes{0, 1, 0, 1}) : Bytes(4, 0xCC));
  }
}

TEST(EfiDecompress, ReaderSuppliesZeroBytesOnceTheBudgetIsSpent) {
  // Single-code tables whose only character is 'Q' need no further bits.
  EfiBitWriter bw;
  // The tables take 16 + 5 + 5 + 9 + 9 + 4 + 4 = 52 bits, after which the eight symbols need none.
  bw.put(16, 8);
  bw.put(5, 0);
  bw.put(5, 0);
  bw.put(9, 0);
  bw.put(9, 'Q');
  bw.put(4, 0);
  bw.put(4, 0);
  Bytes src = bw.stream(8);
  Bytes out;
  ASSERT_EQ(decompress(src, out), 0u);
  EXPECT_EQ(out, Bytes(8, 'Q'));
}

TEST(Extract, CopyTypeAndUnknownType) {
  Bytes src = text_bytes("not compressed at all");
  void* dst = nullptr;
  // A preset of 77 differs from the source length, so a size stored by the copy would be noticed.
  uint32_t size = 77;
  ASSERT_EQ(Extract(src.data(), static_cast<uint32_t>(src.size()), &dst, &size, EFI_EXTRACT_COPY),
            0u);
  EXPECT_EQ(std::memcmp(dst, src.data(), src.size()), 0);
  EXPECT_EQ(size, 77u) << "the copy leaves the size out-parameter alone";
  free(dst);

  dst = nullptr;
  EXPECT_EQ(Extract(src.data(), static_cast<uint32_t>(src.size()), &dst, &size, 3), kInvalid);
  EXPECT_EQ(dst, nullptr);
}

TEST(Extract, FailedDecompressionStillHandsOverTheDestination) {
  EfiBitWriter bw;
  // Extract learns the size from the header and allocates before it decodes. A broken table
  // therefore still leaves a 16-byte buffer that the caller has to free.
  bw.put(16, 1);
  bw.put(5, 20);  // extra count above 19
  Bytes src = bw.stream(16);
  void* dst = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(Extract(src.data(), static_cast<uint32_t>(src.size()), &dst, &size, EFI_EXTRACT_EFI),
            kInvalid);
  EXPECT_NE(dst, nullptr);
  EXPECT_EQ(size, 16u);
  free(dst);

  uint32_t unchanged = 5;
  dst = nullptr;
  // Seven bytes fail already at the size query, before an allocation, so the pointer stays null
  // and there is nothing to free.
  EXPECT_EQ(Extract(src.data(), 7, &dst, &unchanged, EFI_EXTRACT_EFI), kInvalid);
  EXPECT_EQ(dst, nullptr);
}

}  // namespace
