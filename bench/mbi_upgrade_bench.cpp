// A multi-image package upgrade ("_upgrade -F -mbi") on a simulated Rook
// with the largest package its NVM takes: every member through the
// interpreter, the version writes, the merge, the presets and the identity
// check, in CPU time, against one read + CRC-32 pass over the same file
// ("crc32file"), and against the file traffic its interfaces impose alone
// ("filesonly"). Pauses are recorded by the simulated host, never slept.
// The NVM is put back between calls outside the timing. Each run builds
// its own simulated host and initialised library and tears them down.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/file_pass.h"
#include "family483xx/nvm_cfg1.h"
#include "foundation/crc32.h"
#include "formats/reg_dump.h"
#include "foundation/md5.h"
#include "oem/engine/engine_bridge.h"
#include "oem/commands/command_seams.h"
#include "oem/commands/interp.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "platform/linux/linux_platform.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"
#include "tests/support/package_builder.h"
#include "tests/support/real_member_folders.h"
#include "tests/support/w8_image_builder.h"

namespace {

using testsupport::Bytes;

constexpr size_t kNvmSize = 16u << 20;
// Room the run's own writes take besides the members: a dozen
// configuration images, META and their 4 KiB alignment.
constexpr size_t kRunSlack = 512u << 10;
constexpr uint32_t kMetaType = 28;
const char kMeta[] =
    "array set nvm_cfg { \\\n"
    " 1,name {Plain} 1,offset 256 1,size 8 1,entity_name glob 1,configType sw \\\n"
    "}\n";

void fail(const char* what) {
  fprintf(stderr, "mbi upgrade bench: %s\n", what);
  std::abort();
}

Bytes random_bytes(size_t n, uint64_t seed) {
  Bytes b(n);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t x = rng();
    memcpy(&b[i], &x, 8);
  }
  return b;
}

struct Road {
  sim::Host host;
  std::unique_ptr<platform::ScopedPlatform> use;
  std::unique_ptr<testsupport::RealMemberFolders> members;
  std::unique_ptr<platform::ScopedPlatform> use_members;
  sim::w8::W8Function fn;
  sim::Mac mac{};
  uint32_t handle = 0;
  Tcl_Interp* interp = nullptr;
  std::string folder, package;
  Bytes nvm;
  size_t package_size = 0;

  Road() {
    use = std::make_unique<platform::ScopedPlatform>(host);
    gDrvNvmAccess = -1;
    sim::mgmt::prepare_host(host);
    sim::w8::Setup s;
    s.chip = sim::w8::Chip::rook;
    s.nvm_size = kNvmSize;
    const unsigned pid = static_cast<unsigned>(getpid());
    s.mac = {0x02, 0xBE, uint8_t(pid >> 16), uint8_t(pid >> 8), uint8_t(pid), 0x01};
    mac = s.mac;
    fn = sim::w8::add_w8_function(host, s);
    fn.driver->keep_flashed = false;
    sim::w8::add_nvm_image(fn, kMetaType, Bytes(kMeta, kMeta + sizeof kMeta - 1));
    if (OVmapiInitializeEx(1) != 0 ||
        OVmapiGetHandleByServiceName(s.ifname.c_str(), &handle) != 0)
      fail("no adapter");
    OV_ADAPTER_INFO_EX info{};
    info.version = 16;
    if (OVmapiGetPhyNic(handle, &info) != 0) fail("no adapter record");
    g_AdapterInfoEx = info;
    g_AdapterInfoEx.driver_loaded = 1;
    interp = CreateInterp();
    if (!interp) fail("no interpreter");
    g_VelkHelper.SetSelectedNIC(nvm_interface_internal(interp, nullptr), 0);

    char dir[] = "/tmp/orvn-mbi-bench-XXXXXX";
    if (!mkdtemp(dir)) fail("no folder");
    folder = dir;
    members = std::make_unique<testsupport::RealMemberFolders>(host, folder + "/mbi.XXXXXX");
    use_members = std::make_unique<platform::ScopedPlatform>(*members);
    build_package();
    nvm = fn.adapter->nvm;
  }

  ~Road() {
    use_members.reset();
    if (interp) Tcl_DeleteInterp(interp);
    OVmapiUnInitDiag(handle);
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    char key[20] = {};
    snprintf(key, sizeof key, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
             mac[5]);
    const int id = semget(static_cast<key_t>(md_32(key, sizeof key)), 3, 0);
    if (id != -1) semctl(id, 0, IPC_RMID);
    unlink(package.c_str());
    rmdir(folder.c_str());
  }

  // A boot agent of a quarter of the free NVM and an MFW bundle of the
  // rest, with the live configuration (newer) and META.
  void build_package() {
    uint64_t used = 0;
    std::vector<uint8_t> cfg(4240, 0);
    for (const auto& e : fn.mcp->directory()) {
      used = std::max<uint64_t>(used, uint64_t{e.offset} + e.length);
      if (e.type == 10) cfg.assign(fn.adapter->nvm.begin() + e.offset,
                                   fn.adapter->nvm.begin() + e.offset + 4240);
    }
    const size_t room = kNvmSize - ((used + 0xFFF) & ~uint64_t{0xFFF}) - kRunSlack;
    const uint16_t blocks = static_cast<uint16_t>(std::min<size_t>(room / 4 / 512, 0xFFFF));
    Bytes uba = w8test::rom_image(0, 3, 0x1234, true, blocks, 0, 0x1F5A, 0x4830);
    const size_t sub = room - uba.size() - 16 - 32 - 0x1000;
    Bytes bundle = w8test::bundle({w8test::sub_image(13, random_bytes(sub & ~size_t{3}, 3))});
    nvm_cfg1::store_word(cfg.data(), 0x9C, nvm_cfg1::load_word(cfg.data(), 0x9C) + 1);
    Bytes cfg_file(cfg.size());
    for (size_t i = 0; i + 4 <= cfg.size(); i += 4)
      for (size_t b = 0; b < 4; ++b) cfg_file[i + b] = cfg[i + 3 - b];

    testsupport::MbiPackage p;
    p.members = {testsupport::member(testsupport::kTagUba, uba),
                 testsupport::member(testsupport::kTagMfw, bundle),
                 testsupport::member(testsupport::kTagNvmCfg, cfg_file),
                 testsupport::member(testsupport::kTagMeta, Bytes(kMeta, kMeta + sizeof kMeta - 1))};
    p.rows = {testsupport::row_for(fn.adapter->vendor_id, fn.adapter->device_id,
                                   fn.adapter->subsystem_vendor_id,
                                   fn.adapter->subsystem_device_id)};
    const Bytes bytes = p.build();
    package_size = bytes.size();
    package = folder + "/package.mbi";
    testsupport::write_bytes(package, bytes);
  }

  uint32_t upgrade() {
    g_uUpgRetCode = 0;
    if (!BuildUpgCommand({"_upgrade", "-F", "-mbi", package})) fail("command too long");
    ProcessCommand(interp);
    return g_uUpgRetCode;
  }
};

void mbi_upgrade_ours(benchmark::State& state) {
  Road r;  // built and torn down whole for every run
  for (auto _ : state) {
    state.PauseTiming();
    r.fn.adapter->nvm = r.nvm;
    r.fn.mcp->placed.clear();
    r.fn.driver->flashed.clear();
    state.ResumeTiming();
    const uint32_t code = r.upgrade();
    if (code != 0 && code != 95) {
      state.SkipWithError("upgrade failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.package_size));
  state.counters["package_MiB"] = double(r.package_size) / (1 << 20);
}

void mbi_upgrade_crc32file(benchmark::State& state) {
  Road r;  // built and torn down whole for every run
  for (auto _ : state) {
    uint32_t crc = 0;
    if (!bench::read_and_crc32(r.package, crc)) {
      state.SkipWithError("cannot open the package");
      break;
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.package_size));
}

// The file traffic the upgrade's interfaces impose, with nothing else: the
// package read and held once by the upgrade command (written unsynced to a
// file of its own), its members read out of the held copy and written to
// their own files, each member file read as it is by the image check and
// by the command that writes it (a member is not held again), the upload
// file written for the driver, read by it and removed, the member files
// and the held copy removed. The floor of "ours" on this file system.
void mbi_upgrade_filesonly(benchmark::State& state) {
  Road r;  // built and torn down whole for every run
  const std::string member = r.folder + "/member.bin", held = r.folder + "/held.bin",
                    upload = r.folder + "/upload.bin";
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    platform::Platform& files = platform::linux_platform();
    auto write = [&](const std::string& path) {
      return files.write_bytes(path, buf.data(), buf.size(), platform::WriteMode::exclusive) == 0;
    };
    auto read = [&](const std::string& path) { return commands::ReadWholeFile(path.c_str(), buf); };
    bool ok = read(r.package) && write(held) && read(held) && write(member) && read(member) &&
              read(member) && write(upload) && read(upload);
    unlink(upload.c_str());
    unlink(held.c_str());
    unlink(member.c_str());
    if (!ok) {
      state.SkipWithError("file traffic failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.package_size));
}

}  // namespace

// Every round times the same number of calls.
constexpr int kCalls = 4;
BENCHMARK(mbi_upgrade_crc32file)->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(mbi_upgrade_filesonly)->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(mbi_upgrade_ours)->Unit(benchmark::kMillisecond)->Iterations(kCalls);
