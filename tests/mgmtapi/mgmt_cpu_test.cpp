// The management-processor calls of the 1G line against a simulated host:
// a velk function turned into a family 2130 record, its configuration and
// data images in the simulated NVRAM and its management processor in BAR2.
#include <gtest/gtest.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "family2130/ape.h"
#include "family2130/family2130.h"
#include "family2130/nvram_bytes.h"
#include "foundation/crc32.h"
#include "nvram_fixture.h"
#include "ovmapi_mgmt_cpu.h"
#include "sim/family2130/ape.h"

namespace {

constexpr uint32_t kDataOffset = 0x1000;
constexpr uint32_t kWebDataOffset = 0x1400;
constexpr uint32_t kApeCfgOffset = 0x1800;
constexpr uint32_t kAsfCfgOffset = 0x1C00;
constexpr uint32_t kCfgLength = 296;
constexpr uint32_t kOtherVendor = 0x1F5C;  // not the chip maker: no ASF

// eth0 is a family 46020 port, eth3 the family 2130 port under test: its
// 8 KB NVRAM holds a directory with the configuration images of the
// management processor and of ASF and, as the test asks, the data and
// web-data images; the processor runs in BAR2.
class MgmtCpuTest : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    add_port("0000:03:00.0", "eth0", "velkx");
    port_bar2_size_ = 0x10000;
    port_ = &add_port("0000:06:00.0", "eth3", "velk", 8192);
    for (uint32_t at = 0x4000; at < 0x5000; at += 4) bar2().set_reg32(at, 0xA5A5A5A5u ^ at);
    bar2().set_reg32(f2130::kApeEvent, 0);  // no event pending
    ape_ = sim::lynt::attach_ape(*port_);
    ape_->halts_on_shutdown = false;  // the calls below post event 1 as a plain event
    bar2().set_reg32(0xC0, 0x10C0);
    bar2().set_reg32(0xC4, 0x10C4);
    empty_directory();
    images();
    start();
    live("eth3")->adapter.nic_type = OVMAPI_NIC_2130;
    sync();
    // What the back-end reads and writes of the NVRAM, and whether in
    // diagnostic mode.
    port_->after_nvm_read = [this](sim::Adapter&, uint64_t off, size_t len) {
      if (len <= 4) return;  // the boot-code probe of the capability checks
      note(off < 0x100 ? "header" : region(off) + " read");
    };
    port_->log_nvm_writes = true;
    port_->after_nvm_write = [this](sim::Adapter& a, uint64_t) {
      note(region(a.nvm_write_log.back().offset) + " write");
    };
    host_.clear_net_requests();
  }

  uint32_t h() { return handle("eth3"); }
  sim::MemRegion& bar2() { return *port_->bar2; }
  std::shared_ptr<sim::lynt::Ape> ape_;
  bool held() { return live("eth3")->hMutex != -1; }
  void note(const std::string& what) {
    const std::string w = what + (held() ? "+diag" : "");
    if (calls_.empty() || calls_.back() != w) calls_.push_back(w);
  }
  // The NVRAM area an offset lies in, by the directory as it is now.
  std::string region(uint64_t off) const {
    if (off < 0x74) return "directory";
    if (off < 0x100) return "manufacturing";
    const struct {
      uint8_t type;
      const char* name;
    } images[] = {{17, "data"}, {18, "web"}, {12, "cfg"}, {4, "asf cfg"}};
    for (const auto& i : images) {
      const uint8_t* e = entry_of(i.type);
      if (!e) continue;
      const uint32_t at = f2130::be32(e + 8), bytes = (f2130::be32(e + 4) & 0x3FFFFF) * 4;
      if (off >= at && off < uint64_t{at} + bytes) return i.name;
    }
    return "other";
  }

  bool solvane_ = true, has_ape_ = true, asf_ = true, legacy_ = true;
  uint32_t data_len_ = 64, web_len_ = 64;
  std::vector<std::string> calls_;
  sim::Adapter* port_ = nullptr;

  // An 8 KB directory-based NVRAM with boot code at 0x200 and no images;
  // the port's management is enabled.
  void empty_directory() {
    auto& n = port_->nvm;
    std::fill(n.begin() + 4, n.begin() + 0x74, 0);
    n[11] = 0x40;  // boot code words
    n[14] = 0x02;  // boot code start 0x200
    n[0xF0] = n[0xF1] = n[0xF3] = 0;
    n[0xF2] = 8;
    n[0x300] = 0;  // no extension block after the boot code
    n[0xC4] = n[0xC5] = n[0xC6] = 0;
    n[0xC7] = 0x80;  // the port's management-enable bit
  }
  void entry(int index, uint32_t type, uint32_t bytes, uint32_t offset) {
    uint8_t* e = port_->nvm.data() + 0x14 + 12 * index;
    f2130::put_be32(e, 0);
    f2130::put_be32(e + 4, bytes ? type << 24 | bytes / 4 : 0);
    f2130::put_be32(e + 8, bytes ? offset : 0);
  }
  // The configuration images and, of the lengths asked, the data and
  // web-data images.
  void images() {
    entry(0, 12, kCfgLength, kApeCfgOffset);
    entry(1, 4, kCfgLength, kAsfCfgOffset);
    entry(2, 17, data_len_, kDataOffset);
    entry(3, 18, web_len_, kWebDataOffset);
  }
  // Bootstrap and manufacturing block with their check values.
  void seal() {
    auto& n = port_->nvm;
    f2130::put_le32(&n[16], ~KQComputeCrc32(n.data(), 16, 0xFFFFFFFFu));
    f2130::put_le32(&n[0xFC], ~KQComputeCrc32(n.data() + 0x74, 136, 0xFFFFFFFFu));
  }
  // The entry of a type in the NVRAM's primary directory, or null.
  const uint8_t* entry_of(uint8_t type) const {
    for (int i = 0; i < 8; ++i)
      if (port_->nvm[0x14 + 12 * i + 4] == type) return port_->nvm.data() + 0x14 + 12 * i;
    return nullptr;
  }

  // The chip, its maker and the NVRAM that give the predicates the flags'
  // answers: a branded part with the management processor (which can run
  // ASF too), a part with the processor only, one with ASF only, or one
  // of another maker with neither; boot code in the NVRAM or a self-boot
  // image.
  void sync() {
    ADAPTER_INFO* r = live("eth3");
    r->chip_rev_id = has_ape_ ? (solvane_ ? 0x2167000u : 0x2147000u) : 0x5001u;
    r->vendor_id = asf_ || has_ape_ ? kEarlierVendorId : kOtherVendor;
    ape_->gravin_layout = has_ape_ && solvane_;
    sync_nvram();
  }
  void sync_nvram() {
    static const uint8_t kBoot[4] = {0x66, 0x99, 0x55, 0xAA}, kSelf[4] = {0xA5, 0x22, 0, 0};
    std::copy(legacy_ ? kBoot : kSelf, (legacy_ ? kBoot : kSelf) + 4, port_->nvm.begin());
    seal();
  }
};

TEST_F(MgmtCpuTest, DataImageBoundsAreComparedIn64Bits) {
  struct Case {
    const char* what;
    bool web, write;
    uint32_t offset, length, image;
    uint32_t status;
  } cases[] = {
      {"set the whole data image", false, true, 0, 64, 64, 0},
      {"set ending exactly at the image end", false, true, 60, 4, 64, 0},
      {"set one byte past the end", false, true, 60, 5, 64, 3},
      {"get one byte past the end", false, false, 60, 5, 64, 234},
      {"set web data ending at the end", true, true, 8, 56, 64, 0},
      {"set web data one byte past", true, true, 8, 57, 64, 3},
      {"get web data one byte past", true, false, 8, 57, 64, 234},
      {"get a length that is no multiple of 4", true, false, 4, 10, 64, 0},
      {"set with an offset that wraps in 32 bits", false, true, 0xFFFFFFFCu, 8, 64, 3},
      {"get with an offset that wraps in 32 bits", true, false, 0xFFFFFFFCu, 8, 64, 234},
      {"set without an image", false, true, 0, 4, 0, 235},
      {"get without an image leaves the buffer", false, false, 0, 4, 0, 0},
      {"an offset that is no multiple of 4", true, true, 2, 4, 64, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data_len_ = web_len_ = c.image;
    images();
    const std::vector<uint8_t> before = port_->nvm;
    std::vector<uint8_t> buf(c.length, 0xEE);
    if (c.write)
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(0x30 + i);
    const std::vector<uint8_t> given = buf;
    uint32_t rc = c.web ? (c.write ? OVmapiSetMgmtWebData : OVmapiGetMgmtWebData)(
                              h(), c.offset, buf.data(), c.length)
                        : (c.write ? OVmapiSetMgmtData : OVmapiGetMgmtData)(h(), c.offset,
                                                                            buf.data(), c.length);
    EXPECT_EQ(rc, c.status);
    EXPECT_FALSE(held());
    const uint32_t at = (c.web ? kWebDataOffset : kDataOffset) + c.offset;
    std::vector<uint8_t> expected = before;
    if (c.status == 0 && c.image != 0) {
      if (c.write)
        std::copy(given.begin(), given.end(), expected.begin() + at);
      else
        EXPECT_EQ(buf, std::vector<uint8_t>(before.begin() + at, before.begin() + at + c.length));
    } else {
      EXPECT_EQ(buf, given) << "the buffer is untouched";
    }
    EXPECT_EQ(port_->nvm, expected);
  }
}

TEST_F(MgmtCpuTest, SharedMemoryStaysInsideItsWindow) {
  struct Case {
    uint32_t offset, length, status;
  } cases[] = {{4092, 4, 0}, {4092, 8, 5},   {0, 4096, 0},          {2, 4, 5},
               {0, 6, 5},    {4096, 4, 5},   {0xFFFFFFFCu, 8, 5},  {0x10, 0x20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    calls_.clear();
    std::vector<uint8_t> buf(8192, 0);
    EXPECT_EQ(OVmapiGetMgmtSharedMem(h(), c.offset, buf.data(), c.length), c.status);
    if (c.status == 0)
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + c.length),
                std::vector<uint8_t>(bar2().bytes.begin() + 0x4000 + c.offset,
                                     bar2().bytes.begin() + 0x4000 + c.offset + c.length));
    else
      EXPECT_EQ(buf, std::vector<uint8_t>(8192, 0));
    EXPECT_FALSE(held());
  }
  host_.fail_physical_memory(EACCES);
  uint8_t buf[8];
  EXPECT_EQ(OVmapiGetMgmtSharedMem(h(), 0, buf, 8), 21u) << "a failed BAR read";
  EXPECT_EQ(OVmapiGetMgmtSharedMem(h(), 0, nullptr, 8), 5u);
}

// Every call with arguments that pass its own checks.
struct Call {
  const char* name;
  bool up_test;
  std::function<uint32_t(uint32_t)> run;
};

std::vector<Call> all_calls() {
  static uint32_t w[2];
  static uint8_t buf[64];
  static uint8_t cfg[kCfgLength];
  static uint8_t shared[16];
  return {
      {"OVmapiGetMgmtOTPKeys", false, [](uint32_t h) { return OVmapiGetMgmtOTPKeys(h, &w[0], &w[1]); }},
      {"OVmapiGetMgmtProcessors", false, [](uint32_t h) { return OVmapiGetMgmtProcessors(h, w); }},
      {"OVmapiCreateMgmtWebData", true, [](uint32_t h) { return OVmapiCreateMgmtWebData(h, 8); }},
      {"OVmapiSetMgmtWebData", true, [](uint32_t h) { return OVmapiSetMgmtWebData(h, 0, buf, 8); }},
      {"OVmapiGetMgmtWebData", true, [](uint32_t h) { return OVmapiGetMgmtWebData(h, 0, buf, 8); }},
      {"OVmapiGetMgmtWebDataLength", true, [](uint32_t h) { return OVmapiGetMgmtWebDataLength(h, w); }},
      {"OVmapiCreateMgmtData", true, [](uint32_t h) { return OVmapiCreateMgmtData(h, 8); }},
      {"OVmapiSetMgmtData", false, [](uint32_t h) { return OVmapiSetMgmtData(h, 0, buf, 8); }},
      {"OVmapiGetMgmtData", false, [](uint32_t h) { return OVmapiGetMgmtData(h, 0, buf, 8); }},
      {"OVmapiGetMgmtDataLength", false, [](uint32_t h) { return OVmapiGetMgmtDataLength(h, w); }},
      {"OVmapiGetMgmtSharedMem", false, [](uint32_t h) { return OVmapiGetMgmtSharedMem(h, 8, shared, 16); }},
      {"OVmapiSetMgmtConfig", true, [](uint32_t h) { return OVmapiSetMgmtConfig(h, buf, 40); }},
      {"OVmapiGetMgmtConfig", false, [](uint32_t h) { return OVmapiGetMgmtConfig(h, cfg, kCfgLength); }},
      {"OVmapiGetMgmtConfigLength", false, [](uint32_t h) { return OVmapiGetMgmtConfigLength(h, w); }},
      {"OVmapiAssertMgmtEvent", true,
       [](uint32_t h) { return OVmapiAssertMgmtEvent(h, 1, 2, 3, buf, 8); }},
      {"OVmapiSetMgmtEnableState", true, [](uint32_t h) { return OVmapiSetMgmtEnableState(h, 1); }},
      {"OVmapiGetMgmtEnableState", true, [](uint32_t h) { return OVmapiGetMgmtEnableState(h, w); }},
  };
}

// What each call reads and writes of the NVRAM, all of it inside
// diagnostic mode (entered for the call, or the caller's kept).
TEST_F(MgmtCpuTest, EachCallDispatchesInsideDiagnosticModeAndLeavesIt) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"OVmapiGetMgmtOTPKeys", {}},
      {"OVmapiGetMgmtProcessors", {}},
      {"OVmapiSetMgmtWebData", {"header+diag", "web write+diag"}},
      {"OVmapiGetMgmtWebData", {"header+diag", "web read+diag"}},
      {"OVmapiGetMgmtWebDataLength", {"header+diag"}},
      {"OVmapiSetMgmtData", {"header+diag", "data write+diag"}},
      {"OVmapiGetMgmtData", {"header+diag", "data read+diag"}},
      {"OVmapiGetMgmtDataLength", {"header+diag"}},
      {"OVmapiGetMgmtSharedMem", {}},
      // The branded part takes the configuration without a commit.
      {"OVmapiSetMgmtConfig", {"header+diag", "cfg write+diag"}},
      {"OVmapiGetMgmtConfig", {"header+diag", "cfg read+diag"}},
      {"OVmapiGetMgmtConfigLength", {"header+diag"}},
      {"OVmapiAssertMgmtEvent", {}},
      {"OVmapiSetMgmtEnableState", {"header+diag", "manufacturing write+diag"}},
      {"OVmapiGetMgmtEnableState", {"header+diag"}},
  };
  for (bool caller_holds : {false, true}) {
    if (caller_holds) {
      ASSERT_EQ(OVmapiInitDiag(h()), 0u);
    }
    for (const Call& c : all_calls()) {
      SCOPED_TRACE(std::string(c.name) + (caller_holds ? " (caller holds diagnostic mode)" : ""));
      calls_.clear();
      const size_t events = ape_->events.size();
      EXPECT_EQ(c.run(h()), 0u);
      auto want = expected.find(c.name);
      if (want != expected.end()) {
        EXPECT_EQ(calls_, want->second);
      } else {
        // A create places the image and rewrites the directory and the
        // manufacturing block.
        EXPECT_NE(std::find(calls_.begin(), calls_.end(), "directory write+diag"), calls_.end());
        for (const std::string& x : calls_) EXPECT_NE(x.find("+diag"), std::string::npos) << x;
      }
      EXPECT_EQ(held(), caller_holds);
      if (std::string(c.name) == "OVmapiAssertMgmtEvent") {
        ASSERT_EQ(ape_->events.size(), events + 1);
        EXPECT_EQ(ape_->events.back().word, f2130::ApeEventWord(1, 2, 3));
        EXPECT_EQ(ape_->events.back().data.size(), 8u);
      }
    }
  }
  ASSERT_EQ(OVmapiUnInitDiag(h()), 0u);
  // The two create calls left one image of 8 zero bytes each (the second
  // call replaced the first).
  for (uint8_t type : {17, 18}) {
    SCOPED_TRACE(int(type));
    const uint8_t* e = entry_of(type);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[7], 2) << "two words";
    const uint32_t at = uint32_t{e[10]} << 8 | e[11];
    EXPECT_EQ(std::vector<uint8_t>(port_->nvm.begin() + at, port_->nvm.begin() + at + 8),
              std::vector<uint8_t>(8, 0));
  }
  // The configuration image is rewritten whole: the caller's 40 bytes, the
  // rest erased.
  const std::vector<uint8_t> cfg_image(port_->nvm.begin() + kApeCfgOffset,
                                       port_->nvm.begin() + kApeCfgOffset + kCfgLength);
  std::vector<uint8_t> want_cfg(kCfgLength, 0xFF);
  std::fill(want_cfg.begin(), want_cfg.begin() + 40, 0);
  EXPECT_EQ(cfg_image, want_cfg);

  solvane_ = false;
  sync();
  calls_.clear();
  uint8_t cfg[40] = {};
  port_->nvm[0xC7] = 0;  // management disabled: the commit keeps it so
  seal();
  EXPECT_EQ(OVmapiSetMgmtConfig(h(), cfg, sizeof cfg), 0u);
  EXPECT_EQ(calls_, (std::vector<std::string>{"header+diag", "cfg write+diag",
                                              "manufacturing write+diag"}))
      << "other parts restart with the enable state read before";
  EXPECT_EQ(port_->nvm[0xC7] & 0x80, 0);
}

// A corrupt NVRAM header stops every call that reads it with the back-end's
// code, before anything else is read or written; diagnostic mode is left.
TEST_F(MgmtCpuTest, BackEndStatusesPassThroughAndDiagnosticModeIsLeft) {
  port_->nvm[16] ^= 1;                               // the bootstrap's check word is wrong
  host_.fail_ethtool("eth3", ETHTOOL_SEEPROM, EIO);  // the create calls write the NVRAM
  host_.fail_physical_memory(EACCES);                // and no BAR can be mapped
  for (const Call& c : all_calls()) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    uint32_t rc = c.run(h());
    const std::string name = c.name;
    if (name == "OVmapiGetMgmtProcessors") {
      EXPECT_EQ(rc, 0u);
    } else if (name == "OVmapiGetMgmtSharedMem") {
      EXPECT_EQ(rc, 21u);
    } else if (name == "OVmapiGetMgmtOTPKeys") {
      EXPECT_EQ(rc, 8u);
    } else if (name == "OVmapiAssertMgmtEvent") {
      EXPECT_EQ(rc, 236u) << "the processor cannot be seen running";
    } else if (name.find("OVmapiCreate") == 0) {
      EXPECT_EQ(rc, 28u);
      for (const std::string& x : calls_) EXPECT_EQ(x.find("write"), std::string::npos) << x;
    } else {
      EXPECT_EQ(rc, uint32_t{OVMAPI_EEPROM_CORRUPTED});
      EXPECT_EQ(calls_, std::vector<std::string>{"header+diag"}) << "the first failure stops the call";
    }
    EXPECT_FALSE(held());
  }
}

TEST_F(MgmtCpuTest, HandleFamilyAndCapabilityRefusals) {
  for (const Call& c : all_calls()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(handle("eth0")), 36u) << "family 46020";
    EXPECT_EQ(c.run(0xBADu), 4u);
  }
  uint8_t cfg[4];
  EXPECT_EQ(OVmapiSetMgmtConfig(handle("eth0"), cfg, 0), 0u) << "nothing to write, any family";
  EXPECT_EQ(OVmapiSetMgmtConfig(handle("eth0"), nullptr, 0), 5u);

  // One capability missing at a time; a part without the management
  // processor is no branded part either.
  const std::vector<std::string> branded = {
      "OVmapiGetMgmtOTPKeys",    "OVmapiCreateMgmtWebData", "OVmapiSetMgmtWebData",
      "OVmapiGetMgmtWebData",    "OVmapiGetMgmtWebDataLength", "OVmapiCreateMgmtData",
      "OVmapiSetMgmtData",       "OVmapiGetMgmtData",       "OVmapiGetMgmtDataLength",
      "OVmapiAssertMgmtEvent"};
  auto with_branded = [&](std::vector<std::string> v) {
    v.insert(v.end(), branded.begin(), branded.end());
    return v;
  };
  struct Case {
    const char* what;
    std::function<void()> remove;
    std::vector<std::string> refused;
  } cases[] = {
      {"not branded", [this] { solvane_ = false; }, branded},
      {"no management processor", [this] { has_ape_ = false; },
       with_branded({"OVmapiGetMgmtSharedMem"})},
      {"neither ASF nor management processor", [this] { has_ape_ = asf_ = false; },
       with_branded({"OVmapiGetMgmtSharedMem", "OVmapiSetMgmtConfig", "OVmapiGetMgmtConfig",
                     "OVmapiGetMgmtConfigLength", "OVmapiSetMgmtEnableState",
                     "OVmapiGetMgmtEnableState"})},
      {"self-boot NVRAM", [this] { legacy_ = false; },
       {"OVmapiSetMgmtEnableState", "OVmapiGetMgmtEnableState"}},
  };
  for (const Case& cs : cases) {
    solvane_ = has_ape_ = asf_ = legacy_ = true;
    cs.remove();
    sync();
    for (const Call& c : all_calls()) {
      SCOPED_TRACE(std::string(cs.what) + ": " + c.name);
      bool refused = std::find(cs.refused.begin(), cs.refused.end(), c.name) != cs.refused.end();
      EXPECT_EQ(c.run(h()) == 36u, refused);
    }
  }

  OVmapiUninitialize();
  for (const Call& c : all_calls()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(1), 39u);
  }
}

TEST_F(MgmtCpuTest, TheUpTestGuardsTheCallsThatMakeIt) {
  host_.fail_request("", SIOCGIFADDR, EIO);
  for (const Call& c : all_calls()) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    uint32_t rc = c.run(h());
    if (c.up_test) {
      EXPECT_EQ(rc, 255u);
      EXPECT_TRUE(calls_.empty());
    } else {
      EXPECT_EQ(rc, 0u);
    }
  }
}

TEST_F(MgmtCpuTest, ArgumentChecks) {
  uint32_t w = 0;
  EXPECT_EQ(OVmapiGetMgmtOTPKeys(h(), &w, nullptr), 5u);
  EXPECT_EQ(OVmapiGetMgmtWebDataLength(h(), nullptr), 5u);
  EXPECT_EQ(OVmapiGetMgmtDataLength(h(), nullptr), 5u);
  EXPECT_EQ(OVmapiGetMgmtConfig(h(), nullptr, 8), 5u);
  EXPECT_EQ(OVmapiGetMgmtConfigLength(h(), nullptr), 5u);
  EXPECT_EQ(OVmapiSetMgmtData(h(), 0, nullptr, 8), 5u);
  EXPECT_EQ(OVmapiCreateMgmtData(h(), 6), 5u);
  EXPECT_EQ(OVmapiCreateMgmtData(handle("eth0"), 6), 36u) << "the adapter test comes first";
  EXPECT_EQ(OVmapiAssertMgmtEvent(h(), 1, 2, 3, nullptr, 4), 5u);
  EXPECT_TRUE(ape_->events.empty());
  EXPECT_EQ(OVmapiAssertMgmtEvent(h(), 1, 2, 3, nullptr, 0), 0u);
  ASSERT_EQ(ape_->events.size(), 1u);
  EXPECT_EQ(ape_->events[0].word, f2130::ApeEventWord(1, 2, 3));
  EXPECT_TRUE(ape_->events[0].data.empty());

  // Null pointers of these two come before the initialisation test.
  OVmapiUninitialize();
  EXPECT_EQ(OVmapiGetMgmtProcessors(1, nullptr), 5u);
  EXPECT_EQ(OVmapiGetMgmtEnableState(1, nullptr), 5u);
}

TEST_F(MgmtCpuTest, EventMessagesMustBeWholeWordsAndTheFirmwareRunning) {
  uint8_t msg[8] = {};
  calls_.clear();
  EXPECT_EQ(OVmapiAssertMgmtEvent(h(), 1, 2, 3, msg, 6), 97u);
  EXPECT_FALSE(held()) << "diagnostic mode is left";
  ape_->set_running(false);
  EXPECT_EQ(OVmapiAssertMgmtEvent(h(), 1, 2, 3, msg, 8), 236u);
  EXPECT_TRUE(ape_->events.empty());
}

TEST_F(MgmtCpuTest, KeyWordsKeepTheFirstWhenTheSecondReadFails) {
  // Once the first word has been read, /dev/mem goes away.
  bar2().on_read = [this](sim::MemRegion&, uint64_t off, unsigned) {
    if (off == 0xC0) host_.fail_physical_memory(EACCES);
  };
  uint32_t first = 0, second = 0xCCCC;
  EXPECT_EQ(OVmapiGetMgmtOTPKeys(h(), &first, &second), 8u);
  bar2().on_read = nullptr;
  EXPECT_EQ(first, 0x10C0u);
  EXPECT_EQ(second, 0xCCCCu);
}

TEST_F(MgmtCpuTest, ProcessorBits) {
  struct Case {
    bool asf, legacy, ape;
    uint32_t chip_rev;
    uint32_t bits;
  } cases[] = {
      {true, false, false, 0x1000, 0},   // ASF on self-boot NVRAM: nothing else is looked at
      {true, true, false, 0x1000, 3},
      {false, true, true, 0x2147000, 4},
      {false, false, true, 0x2147000, 0},  // APE on self-boot NVRAM
      {false, false, false, 0x2000, 2},
      {true, true, true, 0x2167000, 5},
      {false, true, false, 0x3000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    asf_ = c.asf, legacy_ = c.legacy, has_ape_ = c.ape;
    live("eth3")->chip_rev_id = c.chip_rev;
    live("eth3")->vendor_id = c.asf ? kEarlierVendorId : kOtherVendor;
    sync_nvram();
    uint32_t bits = 0xFFFF;
    EXPECT_EQ(OVmapiGetMgmtProcessors(h(), &bits), 0u);
    EXPECT_EQ(bits, c.bits);
    EXPECT_FALSE(held());
  }
}

TEST_F(MgmtCpuTest, LengthsAndEnableStateReachTheCaller) {
  uint32_t v = 0;
  EXPECT_EQ(OVmapiGetMgmtDataLength(h(), &v), 0u);
  EXPECT_EQ(v, 64u);
  data_len_ = 0;
  images();
  EXPECT_EQ(OVmapiGetMgmtDataLength(h(), &v), 0u);
  EXPECT_EQ(v, 0u) << "no image";
  EXPECT_EQ(OVmapiGetMgmtConfigLength(h(), &v), 0u);
  EXPECT_EQ(v, 296u);
  v = 7;
  EXPECT_EQ(OVmapiGetMgmtEnableState(h(), &v), 0u);
  EXPECT_EQ(v, 1u);
}

}  // namespace
