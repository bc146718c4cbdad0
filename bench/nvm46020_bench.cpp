// Every block CRC of an 8 MiB W7 NVM image checked through the 10G line
// engine's own directory walk and block checksum, and a whole 4 or 8 MiB
// image programmed through the engine's writer (both over an in-memory NVM
// behind a callback record, no pauses), each beside one CRC-32 pass over
// the same bytes. The ratio line reads ours / one pass in throughput; the
// two programming sizes show whether its cost stays linear.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "oem/engine/engine_facade.h"
#include "sim/memory_nvm_record.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "formats/nvm46020_layout.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"

namespace {

using namespace nvm46020;

constexpr uint32_t kSize = 8u << 20;
std::vector<uint8_t>& g_nvm = sim::MemoryNvmRecord::nvm();

// A W7 NVM of size bytes filled with 15 directory images and 64 extended
// ones, built once per size.
const std::vector<uint8_t>& w7_image(uint32_t size) {
  static std::map<uint32_t, std::vector<uint8_t>> built;
  std::vector<uint8_t>& nvm = built[size];
  if (!nvm.empty()) return nvm;
  nvm.assign(size, 0);
  for (uint32_t i = 0; i < size; ++i) nvm[i] = uint8_t(i * 2654435761u >> 24);
  uint32_t next = kImageAreaW6W7;
  auto image = [&](uint32_t len) {
    const uint32_t at = next;
    seal_block(nvm.data() + at, len);
    next += len;
    return at;
  };
  for (uint32_t n = 0; n < 15; ++n) {
    const uint32_t len = size / 32;
    const uint32_t at = image(len);
    uint8_t* e = nvm.data() + dir_entry_offset(n);
    put_be32(e, 0);
    put_be32(e + 4, make_code_word((n + 1) << 28 & 0x70000000, 0x01000000, len));
    put_be32(e + 8, at);
  }
  extended_dir_image_t dir{};
  const uint32_t ext_len = (size - next - kExtDirSize) / 64 & ~3u;
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t at = image(ext_len);
    dir.entries[i] = {0, make_code_word(0x10000001 + (i << 4), 0x01000000, ext_len), at};
    dir.byte_cnt += ext_len;
  }
  dir.num_images = 64;
  uint8_t* block = nvm.data() + next;
  encode_extended_dir(dir, block);
  seal_block(block, kExtDirSize);
  uint8_t* e15 = nvm.data() + dir_entry_offset(kExtDirEntryIndex);
  put_be32(e15, 0);
  put_be32(e15 + 4, make_code_word(kExtDirType, kExtDirExecEnv, kExtDirSize));
  put_be32(e15 + 8, next);
  memset(nvm.data(), 0, kBootstrapSize);
  seal_block(nvm.data(), kBootstrapSize);
  FixedBlock blocks[6];
  for (size_t i = 1, n = fixed_blocks(false, blocks); i < n; ++i)
    seal_block(nvm.data() + blocks[i].offset, blocks[i].size);
  return nvm;
}

bool crc_ok(uint32_t offset, uint32_t len) {
  uint32_t computed = 0, stored = 1;
  return common_nvm_compute_image_crc(offset, len, &computed, &stored) == 0 && computed == stored;
}

// The engine's check: fixed blocks, directory images, the extended
// directory and its images.
int check_all() {
  int bad = 0;
  FixedBlock blocks[6];
  for (size_t i = 0, n = fixed_blocks(false, blocks); i < n; ++i)
    bad += !crc_ok(blocks[i].offset, blocks[i].size);
  for (uint32_t n = 0; n < kDirEntries; ++n) {
    uint32_t start = 0, cnt = 0, type = 0;
    if (common_nvm_nvm_get_dir_info(n, &start, &cnt, nullptr, &type, nullptr) != 0) return -1;
    if (cnt == 0) continue;
    bad += !crc_ok(start, cnt);
    if (type != kExtDirType) continue;
    extended_dir_image_t dir;
    if (common_nvm_nvm_parse_extended_dir_image(start, cnt, &dir) != 0) return -1;
    for (uint32_t i = 0; i < dir.num_images; ++i)
      bad += !crc_ok(dir.entries[i].start, dir.entries[i].byte_cnt());
  }
  return bad;
}

void w7crc_ours(benchmark::State& state) {
  g_nvm = w7_image(kSize);
  Tcl_Interp* interp = Tcl_CreateInterp();
  Tcl_SetVar2(interp, "::toe", "NVM_SIZE", std::to_string(kSize).c_str(), TCL_GLOBAL_ONLY);
  NVM_INTERFACE rec = sim::MemoryNvmRecord::record(interp, 0x46B0u << 12);
  IVm2NvmMgr guard(&rec);
  if (check_all() != 0) state.SkipWithError("a block CRC did not match");
  for (auto _ : state) benchmark::DoNotOptimize(check_all());
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
  Tcl_DeleteInterp(interp);
}

void crc_onepass(benchmark::State& state, uint32_t size) {
  const auto& nvm = w7_image(size);
  for (auto _ : state) benchmark::DoNotOptimize(KQComputeCrc32(nvm.data(), size, 0xFFFFFFFF));
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void w7crc_onepass(benchmark::State& state) { crc_onepass(state, kSize); }

// Programming a whole image of state.range(0) MiB through the engine's
// writer over the same image: 1 KB pieces (each word reversed for the
// driver) and the fixed-block checksums; the carry flags have it carry the
// present configuration, boot blocks and partition data as well.
void w7prog(benchmark::State& state, uint32_t flags) {
  const uint32_t size = uint32_t(state.range(0)) << 20;
  const std::vector<uint8_t>& image = w7_image(size);
  g_nvm = image;
  Tcl_Interp* interp = Tcl_CreateInterp();
  Tcl_SetVar2(interp, "::toe", "NVM_SIZE", std::to_string(size).c_str(), TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "::toe", "PORT_CNT", "2", TCL_GLOBAL_ONLY);
  NVM_INTERFACE rec = sim::MemoryNvmRecord::record(interp, 0x46B0u << 12);
  IVm2NvmMgr guard(&rec);
  uint32_t written = 0;
  for (auto _ : state) {
    if (common_nvm_engine_program_nvm(image.data(), size, 0, flags, &written) != 0)
      state.SkipWithError("programming failed");
  }
  if (g_nvm != image) state.SkipWithError("the NVM differs from the image");
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  Tcl_DeleteInterp(interp);
}

void w7prog_ours(benchmark::State& state) {
  w7prog(state, kProgNvmOrder | kProgNoMacKeep | kProgNoIscsiKeep | kProgNoFcoeKeep);
}
void w7progcarry_ours(benchmark::State& state) {
  w7prog(state, kProgNvmOrder | kProgKeepConfig | kProgKeepNpar);
}

void w7prog_onepass(benchmark::State& state) { crc_onepass(state, uint32_t(state.range(0)) << 20); }
void w7progcarry_onepass(benchmark::State& state) { w7prog_onepass(state); }

BENCHMARK(w7crc_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(w7crc_onepass)->Unit(benchmark::kMillisecond);
BENCHMARK(w7prog_ours)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(w7progcarry_ours)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(w7prog_onepass)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(w7progcarry_onepass)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
