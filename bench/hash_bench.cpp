// CRC-32 against zlib (and ISA-L's crc32_gzip_refl and libdeflate where the
// bench was built with them) and SHA-256 against OpenSSL, over a 64 MiB, a
// 64 KiB, a 4 KiB and a 64-byte buffer, in the same run. The CRC-32 twice:
// linked in ("crc32") and through the shipped library, loaded and looked up
// the way its callers reach it ("crc32so").
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <random>
#include <vector>

#ifdef ORVN_BENCH_ISAL
#include <isa-l/crc.h>
#endif
#ifdef ORVN_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "foundation/crc32.h"
#include "foundation/sha256.h"

namespace {

// Built on the first call and then shared, so every contender reads the same bytes. The fixed seed
// makes them the same in each run too.
const std::vector<uint8_t>& buffer() {
  static const std::vector<uint8_t> data = [] {
    // 67108864 bytes, exactly kLarge. The benchmarks pass their size argument on unchecked, so a
    // larger one needs a larger buffer here.
    std::vector<uint8_t> v(64u << 20);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i + 8 <= v.size(); i += 8) {
      uint64_t x = rng();
      // Lowest byte first by shifting, so the contents do not depend on the machine's byte order.
      for (int b = 0; b < 8; ++b) v[i + b] = static_cast<uint8_t>(x >> (8 * b));
    }
    return v;
  }();
  return data;
}

using Crc32Fn = uint32_t (*)(const uint8_t*, uint32_t, uint32_t);

// KQComputeCrc32 of the shipped library, loaded once; null when it cannot
// be loaded.
Crc32Fn shipped_crc32() {
  static const Crc32Fn fn = [] {
    // RTLD_NOW binds the symbols here rather than during the timed calls. The handle is never
    // closed, because the returned pointer needs the library to stay loaded.
    void* lib = dlopen(ORVN_BENCH_SHIPPED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      fprintf(stderr, "crc32so: %s\n", dlerror());
      return Crc32Fn{};
    }
    // A missing symbol gives null as well, so the caller's one test covers both failures. The
    // result is kept either way; a failed load is not tried again.
    return reinterpret_cast<Crc32Fn>(dlsym(lib, "KQComputeCrc32"));
  }();
  return fn;
}

void crc32_ours(benchmark::State& state) {
  const auto& data = buffer();
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(KQComputeCrc32(data.data(), n, 0xFFFFFFFF));
  // Yields the bytes_per_second counter from which bench/main.cpp forms its ratios.
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void crc32_shipped(benchmark::State& state) {
  const auto& data = buffer();
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  // Fetched before the loop, so that loading the library is not timed.
  const Crc32Fn crc = shipped_crc32();
  if (!crc) {
    state.SkipWithError("the shipped library cannot be loaded");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(crc(data.data(), n, 0xFFFFFFFF));
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void crc32_zlib(benchmark::State& state) {
  const auto& data = buffer();
  const uInt n = static_cast<uInt>(state.range(0));
  // zlib inverts the value on entry and exit itself, hence the start value 0 rather than
  // 0xFFFFFFFF.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), n));
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

#ifdef ORVN_BENCH_ISAL
void crc32_isal(benchmark::State& state) {
  const auto& data = buffer();
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_gzip_refl(0, data.data(), n));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
#endif

#ifdef ORVN_BENCH_LIBDEFLATE
void crc32_libdeflate(benchmark::State& state) {
  const auto& data = buffer();
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, data.data(), n));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
#endif

void sha256_ours(benchmark::State& state) {
  const auto& data = buffer();
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  unsigned char digest[SHA256::DIGEST_SIZE];
  for (auto _ : state) {
    // A new context for each pass, so the timing covers init, update and final.
    SHA256 ctx;
    ctx.init();
    ctx.update(data.data(), n);
    ctx.final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void sha256_openssl(benchmark::State& state) {
  const auto& data = buffer();
  const size_t n = static_cast<size_t>(state.range(0));
  // Fetched once outside the loop, which keeps the algorithm lookup out of the timing.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!md || !ctx) {
    state.SkipWithError("OpenSSL SHA-256 unavailable");
  } else {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    for (auto _ : state) {
      // Resets the context, which lets all iterations reuse one allocation.
      EVP_DigestInit_ex(ctx, md, nullptr);
      EVP_DigestUpdate(ctx, data.data(), n);
      EVP_DigestFinal_ex(ctx, digest, &len);
      benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
  }
  // Reached on the failure path too; both free functions accept null.
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

constexpr int64_t kLarge = 64 << 20;
constexpr int64_t kMedium = 64 << 10;
constexpr int64_t kSmall = 4 << 10;
constexpr int64_t kTiny = 64;

// Each CRC-32 family: ours (linked in, or through the shipped library)
// and the other implementations, over every size.
const bool registered = [] {
  using Fn = void (*)(benchmark::State&);
  for (const char* family : {"crc32", "crc32so"}) {
    const std::pair<const char*, Fn> contenders[] = {
        {"ours", std::string(family) == "crc32" ? crc32_ours : crc32_shipped},
        {"zlib", crc32_zlib},
#ifdef ORVN_BENCH_ISAL
        {"isal", crc32_isal},
#endif
#ifdef ORVN_BENCH_LIBDEFLATE
        {"libdeflate", crc32_libdeflate},
#endif
    };
    // A contender's name must not contain an underscore: bench/main.cpp cuts the family off at the
    // last one.
    for (const auto& [who, fn] : contenders)
      benchmark::RegisterBenchmark((std::string(family) + "_" + who).c_str(), fn)
          ->Arg(kLarge)
          ->Arg(kMedium)
          ->Arg(kSmall)
          ->Arg(kTiny);
  }
  // The value only gives the constant an initializer; the registration itself happens during
  // static initialisation, before main runs.
  return true;
}();

}  // namespace

// Both SHA-256 lines need the same sizes, since a ratio is formed only between equal arguments.
BENCHMARK(sha256_ours)->Arg(kLarge)->Arg(kSmall);
BENCHMARK(sha256_openssl)->Arg(kLarge)->Arg(kSmall);
