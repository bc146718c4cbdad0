// The EFI decompressor against zlib's inflate on the same inputs: code (this
// program's own bytes), code followed by 0xFF padding as in a flash image,
// and text. Throughput is of the decompressed output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/efi_decompress.h"
#include "tests/support/efi_test_encoder.h"

namespace {

constexpr size_t kInputSize = 1u << 20;

std::vector<uint8_t> code_bytes() {
  std::ifstream f("/proc/self/exe", std::ios::binary);
  std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  v.resize(kInputSize);
  return v;
}

std::vector<uint8_t> input(int kind) {
  std::vector<uint8_t> v;
  if (kind == 0) return code_bytes();
  if (kind == 1) {
    v = code_bytes();
    v.resize(kInputSize / 4);
    v.resize(kInputSize, 0xFF);
    return v;
  }
  static const char* words[] = {"adapter ", "firmware ", "image ", "the ", "version ",
                                "of ",      "network ",  "boot ",  "NVM ", "upgrade\n"};
  uint32_t x = 12345;
  while (v.size() < kInputSize) {
    x = x * 1103515245u + 12345u;
    for (const char* c = words[(x >> 16) % 10]; *c; ++c) v.push_back(static_cast<uint8_t>(*c));
  }
  v.resize(kInputSize);
  return v;
}

struct Inputs {
  std::vector<uint8_t> plain, efi, zlib;
};

const Inputs& inputs(int kind) {
  static Inputs cache[3];
  Inputs& in = cache[kind];
  if (in.plain.empty()) {
    in.plain = input(kind);
    in.efi = testsupport::efi_test_compress(in.plain);
    uLongf len = compressBound(in.plain.size());
    in.zlib.resize(len);
    compress2(in.zlib.data(), &len, in.plain.data(), in.plain.size(), 9);
    in.zlib.resize(len);
  }
  return in;
}

void efi_ours(benchmark::State& state) {
  const Inputs& in = inputs(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(in.plain.size());
  std::vector<uint8_t> scratch(EFI_DECOMPRESS_SCRATCH_SIZE);
  for (auto _ : state) {
    if (EfiDecompress(in.efi.data(), static_cast<uint32_t>(in.efi.size()), out.data(),
                      static_cast<uint32_t>(out.size()), scratch.data(),
                      static_cast<uint32_t>(scratch.size())) != EFI_DECOMPRESS_SUCCESS ||
        out != in.plain) {
      state.SkipWithError("EFI decompression failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.plain.size()));
}

void efi_zlib(benchmark::State& state) {
  const Inputs& in = inputs(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(in.plain.size());
  for (auto _ : state) {
    uLongf len = out.size();
    if (uncompress(out.data(), &len, in.zlib.data(), in.zlib.size()) != Z_OK || out != in.plain) {
      state.SkipWithError("inflate failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.plain.size()));
}

}  // namespace

// 0: code, 1: code and 0xFF padding, 2: text. Both sides compare their
// output with the input, so the ratio counts that pass on each.
BENCHMARK(efi_ours)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(efi_zlib)->Arg(0)->Arg(1)->Arg(2);
