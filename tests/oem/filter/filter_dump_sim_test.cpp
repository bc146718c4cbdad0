// The filter's whole-NVM dump check against a simulated 10G line adapter:
// the dump's identity words and images are compared with what the real
// engine reads from the adapter's NVM (the fixture NVM, of 2 MiB),
// the Atmel filler is stripped, and the size must then be the adapter's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "oem/engine/engine_facade.h"
#include "oem/filter/filter_devices.h"
#include "tests/support/engine_sim_road.h"
#include "tests/support/image_kind_builder.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm46020_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace FwupgVm2;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNvmSize = 2 * 1024 * 1024;
// The builder's identity words of the fixture NVM.
constexpr uint16_t kDevice = 0x46B0;
constexpr uint32_t kIdWord = 0x1F5B0000u | kDevice;
constexpr uint32_t kSubWord = 0x00011F5B;

// The NVM with the 8-byte Atmel filler after every 256 bytes.
Bytes with_atmel_filler(const Bytes& nvm) {
  Bytes out;
  for (size_t at = 0; at < nvm.size(); at += 256) {
    const size_t n = std::min<size_t>(256, nvm.size() - at);
    out.insert(out.end(), nvm.begin() + at, nvm.begin() + at + n);
    if (n == 256) out.insert(out.end(), {0x30, 0x46, 0x30, 0x46, 0x30, 0x46, 0x30, 0x46});
  }
  return out;
}

class DumpOnSimAdapter : public testsupport::EngineSimRoad {
 protected:
  DumpOnSimAdapter()
      : EngineSimRoad({"0000:05:00.0", 0xE9, kDevice,
                       family46020::chip_id_of(family46020::kChip46024)}) {}

  void fill_nvm(std::vector<uint8_t>& nvm) override {
    testsupport::Nvm46020Fixture f;
    f.size = kNvmSize;
    nvm = testsupport::fixture_nvm46020(testsupport::NvmGen::W6, f);
  }
  void SetUp() override {
    EngineSimRoad::SetUp();
    // The adapter's records as the device model reads them; its subsystem
    // ids are the ones its NVM states.
    OV_ADAPTER_INFO_EX info;
    memset(&info, 0, sizeof info);
    info.version = 16;
    ASSERT_EQ(OVmapiGetPhyNic(handle_, &info), 0u);
    g_TslyAdapterInfoEx.version = 13;
    ASSERT_EQ(OVmapiGetTSLYNicInfoEx(handle_, &g_TslyAdapterInfoEx), 0u);
    info.nic_type = OVMAPI_NIC_46020;
    info.subsystem_vendor_id = kSubWord & 0xFFFF;
    info.subsystem_id = kSubWord >> 16;
    g_AdapterInfoEx = info;
    ASSERT_EQ(OVmapiInitDiag(handle_), 0u);
    // Published to the engine as the device model selects an adapter.
    ASSERT_NE(gpToolHlp, nullptr);
    gpToolHlp->SetSelectedNIC(nvm_interface_internal(interp_, nullptr), 0);
    FilterDevices::FreeFwUpgBuffers();
    g_bIdMatchFlag = false;
  }
  void TearDown() override {
    g_bIdMatchFlag = false;
    FilterDevices::FreeFwUpgBuffers();
    EngineSimRoad::TearDown();
  }
  // Where the engine finds identity word `kind` (1 ids, 2 subsystem).
  uint32_t id_offset(uint32_t kind) {
    uint32_t offset = 0;
    EXPECT_EQ(gFwUpgVm2.get_46020_NVM_offset(nvm_interface_internal(interp_, nullptr), kind, &offset),
              0);
    return offset;
  }
  // Where the engine reads the dump's second device-id word: asked of a
  // probe image whose every word holds its own offset.
  uint32_t second_id_offset() {
    std::vector<uint32_t> probe(adapter_->nvm.size() / 4);
    for (size_t i = 0; i < probe.size(); ++i) probe[i] = static_cast<uint32_t>(4 * i);
    uint32_t offset = 0;
    EXPECT_EQ(gFwUpgVm2.get_46020_NVM_data(nvm_interface_internal(interp_, nullptr), 4,
                                           reinterpret_cast<uint8_t*>(probe.data()),
                                           static_cast<uint32_t>(4 * probe.size()), &offset),
              0);
    return offset;
  }
  std::string file(const Bytes& b) { return dir_.write("dump.bin", image_kinds::str(b)); }

  test_support::ScopedTempDir dir_;
};

TEST_F(DumpOnSimAdapter, TheDumpMatchesTheAdapterByItsIdsImagesAndSize) {
  const Bytes own = adapter_->nvm;
  ASSERT_EQ(testsupport::nvm_be32(own, id_offset(1)), kIdWord);
  ASSERT_EQ(testsupport::nvm_be32(own, id_offset(2)), kSubWord);
  auto patched = [&](uint32_t kind, uint32_t word) {
    Bytes b = own;
    testsupport::nvm_put_be32(b, id_offset(kind), word);
    return b;
  };
  Bytes one_more = with_atmel_filler(own);
  one_more.push_back(0);
  // A dump of the adapter's NVM with another device id in its first id
  // word; its second id word names the device given.
  auto with_second_id = [&](uint16_t device) {
    Bytes b = patched(1, kIdWord ^ 1);
    const uint32_t at = second_id_offset();
    EXPECT_NE(at, id_offset(1));
    testsupport::nvm_put_be32(b, at, device);
    return b;
  };
  const Bytes second_id = with_second_id(kDevice);
  const Bytes second_other = with_second_id(0x1234);
  Bytes shorter = own;
  shorter.resize(own.size() - 4096);
  const struct {
    const char* name;
    Bytes dump;
    bool all_ids;
    bool pass;
    uint32_t code;
  } cases[] = {
      {"the adapter's own NVM", own, false, true, 0},
      {"own NVM, all ids compared", own, true, true, 0},
      {"with the Atmel filler: 2,162,688 bytes strip to 2 MiB", with_atmel_filler(own), false, true,
       0},
      {"one byte more than the filler gives", one_more, false, false, 19},
      {"a smaller NVM", shorter, false, false, 19},
      {"another device id", patched(1, kIdWord ^ 1), false, false, 22},
      {"another device id, the second id the adapter's", second_id, false, true, 0},
      {"another device id, nor the second", second_other, false, false, 22},
      {"another subsystem, ids not compared", patched(2, 0x12345678), false, true, 0},
      {"another subsystem, all ids compared", patched(2, 0x12345678), true, false, 22},
  };
  for (const auto& c : cases) {
    g_bIdMatchFlag = c.all_ids;
    const std::string path = file(c.dump);
    FilterDevices f(interp_, path.c_str(), FW_FILE_NVM_DUMP, false);
    ASSERT_TRUE(f.IsValid()) << c.name << ": " << f.GetError();
    EXPECT_EQ(f.isDumpValidForDevice(0), c.pass) << c.name << ": " << f.GetError();
    if (!c.pass) {
      EXPECT_EQ(f.GetError(), c.code) << c.name;
    }
    FilterDevices::FreeFwUpgBuffers();
  }
}

TEST_F(DumpOnSimAdapter, ADumpWithoutIdsOrMagicIsNoDump) {
  Bytes no_ids = adapter_->nvm;
  testsupport::nvm_put_be32(no_ids, id_offset(1), 0);
  testsupport::nvm_put_be32(no_ids, id_offset(2), 0);
  Bytes no_magic = adapter_->nvm;
  testsupport::nvm_put_be32(no_magic, 0, 0x11111111);
  const struct {
    const char* name;
    Bytes dump;
  } cases[] = {
      {"zero ids", no_ids},
      {"no magic", no_magic},
      {"shorter than the id words", Bytes(adapter_->nvm.begin(), adapter_->nvm.begin() + id_offset(1))},
  };
  for (const auto& c : cases) {
    const std::string path = file(c.dump);
    FilterDevices f(interp_, path.c_str(), FW_FILE_NVM_DUMP, false);
    EXPECT_FALSE(f.IsValid()) << c.name;
    EXPECT_EQ(f.GetError(), 77u) << c.name;
  }
}

// The strip and the word swap change the buffer in place; a cached buffer
// would be left stripped for the next filter of the same path.
TEST_F(DumpOnSimAdapter, ADumpBufferNeverEntersTheCache) {
  const std::string path = file(with_atmel_filler(adapter_->nvm));
  {
    FilterDevices f(interp_, path.c_str(), FW_FILE_NVM_DUMP, true);
    ASSERT_TRUE(f.IsValid());
    EXPECT_EQ(f.GetSize(), kNvmSize);
  }
  EXPECT_TRUE(FilterDevices::AllFwBuffers.empty());
  FilterDevices again(interp_, path.c_str(), FW_FILE_NVM_DUMP, true);
  ASSERT_TRUE(again.IsValid());
  EXPECT_EQ(again.GetSize(), kNvmSize);
  EXPECT_TRUE(again.isDumpValidForDevice(0)) << again.GetError();
}

}  // namespace
