// Opening and validating a 64 MiB multi-image package, and extracting its
// members, each against one CRC-32 pass over the same file: the file read
// into a fresh buffer as the package reader reads it, then its CRC-32
// ("crc32file"), and for reference the CRC-32 of bytes already in memory
// ("crc32mem"). Printed as throughput ratios; 1 is the cost of that pass.
// And the first open and validation of a package freshly written and not
// yet synced, as a package copied just before a flash is, against a later
// one of a file already read ("mbi_fresh": 1 when the first call costs no
// more than the steady ones).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/file_pass.h"
#include "formats/monolithic_image.h"
#include "foundation/crc32.h"

namespace {

constexpr uint16_t kV = 0x14E4, kD = 0x16A1, kSV = 0x103C, kSS = 0x3382;

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A package of eight 8 MiB members (UBA, MFW, L2T, KCF, IBOOT, FBOOT, PHY,
// INIT_HW) that suits the adapter above, in a file of its own.
struct Package {
  std::string path;
  std::vector<uint8_t> bytes;

  Package() {
    build();
    path = write_copy("/tmp/orvn-bench-XXXXXX");
  }
  ~Package() { unlink(path.c_str()); }

  // The bytes into a new file named after the template; its name.
  std::string write_copy(const char* name_template) const {
    std::string name = name_template;
    int fd = mkstemp(name.data());
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      perror("bench package");
      std::abort();
    }
    close(fd);
    return name;
  }

 private:
  void build() {
    const uint32_t tags[8] = {0x61627500, 0x3177666D, 0x74326C00, 0x66636B00,
                              0x62690000, 0x62656600, 0x79687000, 0x74697768};
    const size_t n = 8, header = 32 + 32 * n + 8 + 16;
    const size_t member = (64u << 20) / n - header / n - 16;
    bytes.assign(header, 0);
    put32(bytes, 0, 0x544C494F);
    put16(bytes, 4, 1);
    put16(bytes, 6, static_cast<uint16_t>(header));
    put16(bytes, 10, n);
    bytes[12] = 1;
    bytes[13] = 8;
    bytes[14] = 50;
    bytes[15] = 3;
    put16(bytes, 32 + 32 * n, 1);
    size_t row = 32 + 32 * n + 8;
    put16(bytes, row, kV);
    put16(bytes, row + 2, kD);
    put16(bytes, row + 4, kSV);
    put16(bytes, row + 6, kSS);
    put32(bytes, row + 8, 0xFF);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < n; i++) {
      put32(bytes, 32 + 32 * i, tags[i]);
      put32(bytes, 32 + 32 * i + 4, static_cast<uint32_t>(bytes.size()));
      put32(bytes, 32 + 32 * i + 8, static_cast<uint32_t>(member));
      size_t at = bytes.size();
      bytes.resize(at + member);
      for (size_t k = at; k + 8 <= bytes.size(); k += 8) {
        uint64_t x = rng();
        for (int j = 0; j < 8; j++) bytes[k + j] = static_cast<uint8_t>(x >> (8 * j));
      }
    }
    if (bytes.size() % 2) bytes.push_back(0);
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) sum += bytes[i] | bytes[i + 1] << 8;
    put16(bytes, 16, static_cast<uint16_t>(0u - sum));
  }
};

Package& package() {
  static Package p;
  return p;
}

void crc32_memory(benchmark::State& state) {
  const auto& b = package().bytes;
  for (auto _ : state)
    benchmark::DoNotOptimize(KQComputeCrc32(b.data(), static_cast<uint32_t>(b.size()), 0xFFFFFFFF));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void crc32_file(benchmark::State& state) {
  Package& p = package();
  for (auto _ : state) {
    uint32_t crc = 0;
    if (!bench::read_and_crc32(p.path, crc)) {
      state.SkipWithError("cannot open the package");
      break;
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes.size()));
}

void mbi_validate_ours(benchmark::State& state) {
  Package& p = package();
  for (auto _ : state) {
    ZEDirIda_Internal::MonolithicImage img(p.path.c_str(), kV, kD, kSV, kSS);
    if (img.isValidImage() != 0) state.SkipWithError("package refused");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes.size()));
}

void mbi_extract_ours(benchmark::State& state) {
  Package& p = package();
  for (auto _ : state) {
    ZEDirIda_Internal::MonolithicImage img(p.path.c_str(), kV, kD, kSV, kSS);
    if (img.getNumImagesToUpgrade() != 8) state.SkipWithError("extraction failed");
    img.DeleteAllFiles();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes.size()));
}

bool open_and_validate(const std::string& path) {
  ZEDirIda_Internal::MonolithicImage img(path.c_str(), kV, kD, kSV, kSS);
  return img.isValidImage() == 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each call on a copy written just before it, and the first call of a
// process of its own, as a tool run meets a package copied for it. Wall
// time: a stall off the processor counts too.
void mbi_fresh_ours(benchmark::State& state) {
  Package& p = package();
  for (auto _ : state) {
    const std::string copy = p.write_copy("/tmp/orvn-bench-fresh-XXXXXX");
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const pid_t child = fork();
    if (child == 0) {
      const auto t0 = std::chrono::steady_clock::now();
      double took = open_and_validate(copy) ? seconds_since(t0) : -1;
      _exit(write(pipe_fd[1], &took, sizeof took) == sizeof took ? 0 : 1);
    }
    close(pipe_fd[1]);
    double took = -1;
    if (child < 0 || read(pipe_fd[0], &took, sizeof took) != sizeof took) took = -1;
    close(pipe_fd[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    unlink(copy.c_str());
    if (took < 0) {
      state.SkipWithError("package refused");
      break;
    }
    state.SetIterationTime(took);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes.size()));
}

// The same calls on one copy, read once before the timing.
void mbi_fresh_steady(benchmark::State& state) {
  Package& p = package();
  const std::string copy = p.write_copy("/tmp/orvn-bench-fresh-XXXXXX");
  if (!open_and_validate(copy)) state.SkipWithError("package refused");
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!open_and_validate(copy)) state.SkipWithError("package refused");
    state.SetIterationTime(seconds_since(t0));
  }
  unlink(copy.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes.size()));
}

}  // namespace

// Each "_ours" is printed against the CRC-32 pass of its family. Every
// round times the same number of calls, so one slow call is one of many.
constexpr int kCalls = 8;
BENCHMARK(crc32_file)->Name("mbi_validate_crc32file")->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(crc32_memory)->Name("mbi_validate_crc32mem")->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(mbi_validate_ours)->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(crc32_file)->Name("mbi_extract_crc32file")->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(mbi_extract_ours)->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(mbi_fresh_ours)->Unit(benchmark::kMillisecond)->Iterations(kCalls)->UseManualTime();
BENCHMARK(mbi_fresh_steady)->Unit(benchmark::kMillisecond)->Iterations(kCalls)->UseManualTime();
