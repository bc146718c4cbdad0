// Management firmware data of the 1G line on the simulated chip: the enable
// flag per port, the configuration, data and web-data images and the ASF
// tables with the ASF firmware's version text.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "family2130/ape.h"
#include "family2130/family2130_ids.h"
#include "family2130/nvram_bytes.h"
#include "lynt_fixture.h"
#include "ovmapi.h"
#include "ovmapi_mgmt_cpu.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/nvram2130_image.h"
#include "tests/support/write_faults.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nvram2130::Image;
using nvram2130::Layout;

constexpr uint32_t kAsfChip = 0x2173000;  // ASF firmware, no management processor
constexpr uint32_t kApeChip = 0x2147000;
constexpr uint32_t kFerlo = 0x2149000;    // four ports, region B, management processor
constexpr uint32_t k2138 = 0x3000;       // first of the chips the version rule lets through
constexpr uint32_t kOld = 0x1000;        // before them

Bytes fill(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// An ASF code image whose version text "ASF v7.1.2 text!" sits at 0x20.
Bytes asf_code(bool by_load_address, uint32_t load) {
  Bytes b(64, 0);
  if (by_load_address) {
    f2130::put_be32(&b[8], load + 0x20);
  } else {
    b[0] = 0x0E, b[3] = 0x03;
    f2130::put_be32(&b[8], 0xABCD0020);  // only the low 16 bits count
  }
  memcpy(&b[0x20], "ASF v7.1.2 text!", 16);
  return b;
}

struct Images {
  uint32_t asf_cfg_len = 64, ape_cfg_len = 64;
  bool asf_code = true, ape_data = false, ape_web = false;
  bool text_by_load = false;
  uint8_t major = 3, minor = 1;
  bool region_b = false;
};

Bytes layout(const Images& im) {
  Layout l;
  l.size = 0x4000;
  l.region_b = im.region_b;
  l.fw_major = im.major;
  l.fw_minor = im.minor;
  if (im.asf_cfg_len) l.primary.push_back(Image{4, 0x1800, fill(im.asf_cfg_len, 0x40)});
  if (im.asf_code) l.primary.push_back(Image{2, 0x800, asf_code(im.text_by_load, 0xC0000), 0xC0000});
  if (im.ape_cfg_len) l.primary.push_back(Image{12, 0xC00, fill(im.ape_cfg_len, 0x10)});
  if (im.ape_data) l.primary.push_back(Image{17, 0x1000, fill(128, 0x70)});
  if (im.ape_web) l.primary.push_back(Image{18, 0x1400, fill(256, 0x90)});
  Bytes n = nvram2130::build(l);
  // Management enabled on every port, beside bits this code does not own.
  for (uint32_t at : {0xC4u, 0xD4u, 0x250u, 0x260u}) f2130::put_be32(&n[at], 0xDFC00FC0u);
  f2130::put_le32(&n[0xFC], nvram2130::reference_crc(&n[0x74], 136));
  if (im.region_b) f2130::put_le32(&n[0x288], nvram2130::reference_crc(&n[0x200], 136));
  return n;
}

class MgmtAsfTest : public lynttest::LyntHost {
 protected:
  void begin_with(const Bytes& nvm, uint32_t chip, uint32_t port = 0, const char* driver = "lynt") {
    sim::lynt::ChipSetup s;
    s.driver = driver;
    s.chip_rev_id = chip;
    s.nvm = nvm;
    s.function_id = port;
    s.ape = (chip >> 12) == f2130::kAsicDorvik || (chip >> 12) == f2130::kAsicFerlo;
    begin(s);
    r_ = copy();
    host_.clear_pauses();
  }
  // Another NVRAM and chip id on the chip already begun.
  void renew(const Bytes& nvm_bytes, uint32_t chip) {
    if (!rec_) return begin_with(nvm_bytes, chip);
    nvm() = nvm_bytes;
    r_ = copy();
    r_.chip_rev_id = chip;
  }
  Bytes at(size_t off, size_t n) { return Bytes(nvm().begin() + off, nvm().begin() + off + n); }
  uint32_t asf_info(uint32_t capacity = 1064) {
    memset(text_, 0, sizeof text_);
    image_.assign(capacity, 0);
    return GetAsfInfo(&r_, header_, image_.data(), capacity, text_, &offset_, &length_);
  }
  ADAPTER_INFO r_;
  uint8_t header_[256] = {};
  Bytes image_;
  char text_[17] = {};
  uint32_t offset_ = 0, length_ = 0;
};

TEST_F(MgmtAsfTest, FirmwareVersionRule) {
  struct Case {
    uint8_t major, minor;
    uint32_t chip, want;
  } cases[] = {{2, 5, kOld, 57}, {2, 6, kOld, 0}, {3, 0, kOld, 0},
               {1, 0, k2138, 0}, {1, 9, kOld, 57},  {2, 5, kAsfChip, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    Images im;
    im.major = c.major, im.minor = c.minor;
    im.text_by_load = c.chip != kOld;
    renew(layout(im), c.chip);
    EXPECT_EQ(asf_info(), c.want);
  }
}

TEST_F(MgmtAsfTest, AsfInfoGivesTheTablesAndTheVersionTextOfEitherForm) {
  for (bool by_load : {false, true}) {
    SCOPED_TRACE(by_load);
    Images im;
    im.text_by_load = by_load;
    renew(layout(im), by_load ? kAsfChip : kOld);
    ASSERT_EQ(asf_info(), 0u);
    EXPECT_EQ(offset_, 0x1800u);
    EXPECT_EQ(length_, 64u);
    EXPECT_EQ(Bytes(image_.begin(), image_.begin() + 64), fill(64, 0x40));
    EXPECT_STREQ(text_, "ASF v7.1.2 text!");
    EXPECT_EQ(Bytes(header_, header_ + 256), at(0, 256));
  }
}

TEST_F(MgmtAsfTest, AsfInfoWithoutAKnownCodeFormLeavesTheTextAlone) {
  Bytes n = layout(Images{});
  n[0x800] = 0x0F;  // not the 0x0E 00 00 03 form
  begin_with(n, kOld);
  ASSERT_EQ(asf_info(), 0u);
  EXPECT_STREQ(text_, "");
  EXPECT_EQ(length_, 64u);
}

// A text offset taken from the image that points past the image's end
// reads nothing.
TEST_F(MgmtAsfTest, AVersionTextOutsideTheCodeImageIsNotRead) {
  Images im;
  im.text_by_load = true;
  Bytes n = layout(im);
  f2130::put_be32(&n[0x808], 0xC0000 + 0x31);  // 16 bytes from 0x31 pass the 64-byte image
  renew(n, kAsfChip);
  ASSERT_EQ(asf_info(), 0u);
  EXPECT_STREQ(text_, "");
  f2130::put_be32(&nvm()[0x808], 0xC0000 - 4);  // before the load address: wraps around
  ASSERT_EQ(asf_info(), 0u);
  EXPECT_STREQ(text_, "");
  f2130::put_be32(&nvm()[0x808], 0xC0000 + 0x20);
  ASSERT_EQ(asf_info(), 0u);
  EXPECT_STREQ(text_, "ASF v7.1.2 text!");
}

TEST_F(MgmtAsfTest, AsfInfoMissingImagesAndCorruption) {
  Images no_cfg;
  no_cfg.asf_cfg_len = 0;
  begin_with(layout(no_cfg), kOld);
  EXPECT_EQ(asf_info(), 57u);

  Images no_code;
  no_code.asf_code = false;
  renew(layout(no_code), kOld);
  EXPECT_EQ(asf_info(), 57u);

  Bytes bad = layout(Images{});
  bad[0x80] ^= 1;  // manufacturing block no longer matches its check value
  renew(bad, kOld);
  EXPECT_EQ(asf_info(), 58u);
}

TEST_F(MgmtAsfTest, AsfTablesLargerThanTheCallersBufferAreRefused) {
  Images im;
  im.asf_cfg_len = 2048;
  begin_with(layout(im), kOld);
  EXPECT_EQ(asf_info(1064), 3u);
  EXPECT_EQ(image_, Bytes(1064, 0)) << "nothing read past the buffer";
  EXPECT_EQ(asf_info(2048), 0u);
  EXPECT_EQ(length_, 2048u);
}

struct PortCase {
  uint32_t chip, port;
  bool region_b;
};

class MgmtAsfPortTest : public MgmtAsfTest, public ::testing::WithParamInterface<PortCase> {};

// The enable state read and committed back unchanged on the same header
// copy: the NVRAM stays byte for byte, and a running processor is left alone.
TEST_P(MgmtAsfPortTest, ReadThenCommitOfTheSameStateIsByteIdentical) {
  const PortCase c = GetParam();
  Images im;
  im.region_b = c.region_b;
  begin_with(layout(im), c.chip, c.port);
  const Bytes before = nvm();
  ASSERT_EQ(GetNvramAsfReady(&r_, header_, 1), 0u);
  uint32_t state = 9;
  ASSERT_EQ(GetMgmtEnableState(&r_, header_, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(CommitMgmtEnableState(&r_, state, header_), 0u);
  EXPECT_EQ(nvm(), before);
  EXPECT_TRUE(chip_.ape->events.empty());
  EXPECT_EQ(chip_.ape->starts, 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryPort, MgmtAsfPortTest,
                         ::testing::Values(PortCase{kApeChip, 0, false}, PortCase{kApeChip, 1, false},
                                           PortCase{kFerlo, 2, true}, PortCase{kFerlo, 3, true}));

TEST_F(MgmtAsfTest, ProcessorIsResetOnlyWhenTheEnableStateChanges) {
  begin_with(layout(Images{}), kApeChip);
  ASSERT_EQ(GetNvramAsfReady(&r_, header_, 1), 0u);
  ASSERT_EQ(CommitMgmtEnableState(&r_, 0, header_), 0u);
  EXPECT_EQ(f2130::be32(&nvm()[0xC4]), 0xDFC00F40u) << "bit 7 cleared, the rest kept";
  EXPECT_EQ(f2130::be32(&nvm()[0xD4]), 0xDFC00FC0u);
  EXPECT_TRUE(nvram2130::validate(nvm(), 0x200).empty());
  ASSERT_EQ(chip_.ape->events.size(), 1u) << "a running processor is reset by an event";
  EXPECT_EQ(chip_.ape->events[0].word, 0x80000212u);

  chip_.ape->events.clear();
  chip_.ape->set_running(false);
  ASSERT_EQ(CommitMgmtEnableState(&r_, 0, header_), 0u);
  EXPECT_TRUE(chip_.ape->events.empty());
  EXPECT_EQ(chip_.ape->starts, 0u) << "stopped and disable asked: left alone";

  ASSERT_EQ(CommitMgmtEnableState(&r_, 1, header_), 0u);
  EXPECT_EQ(chip_.ape->starts, 1u) << "stopped and enable asked: started";
  EXPECT_EQ(f2130::be32(&nvm()[0xC4]), 0xDFC00FC0u);
}

// The cycle of an ethtool driver takes the interface down and up through
// the device-enable call.
TEST_F(MgmtAsfTest, ChipsWithoutTheProcessorCycleTheDriverOrAskForAReboot) {
  begin_with(layout(Images{}), kAsfChip);
  ASSERT_EQ(GetNvramAsfReady(&r_, header_, 1), 0u);
  host_.clear_net_requests();
  EXPECT_EQ(CommitMgmtEnableState(&r_, 0, header_), 0u);
  EXPECT_EQ(f2130::be32(&nvm()[0xC4]) & 0x80, 0u);
  size_t flag_sets = 0;
  for (const auto& q : host_.net_requests()) flag_sets += q.request == SIOCSIFFLAGS;
  EXPECT_EQ(flag_sets, 2u) << "down, then up";

  // An interface that cannot be taken down.
  host_.fail_request("eth3", SIOCSIFFLAGS, EIO);
  EXPECT_EQ(CommitMgmtEnableState(&r_, 1, header_), 201u);
  EXPECT_EQ(f2130::be32(&nvm()[0xC4]) & 0x80, 0x80u) << "the NVRAM already holds the new flag";
}

// Through the management API: a new enable state on a chip without a
// management processor cycles the driver, so the interface goes down and
// comes up again.
TEST_F(MgmtAsfTest, EnableStateThroughTheManagementApiCyclesTheInterface) {
  begin_with(layout(Images{}), 0xA000);  // ASF firmware, no management processor
  EXPECT_EQ(OVmapiSetMgmtEnableState(h(), 0), 0u);
  EXPECT_EQ(f2130::be32(&nvm()[0xC4]) & 0x80, 0u);
  std::vector<uint16_t> flags;
  for (const auto& q : host_.net_requests())
    if (q.request == SIOCSIFFLAGS) flags.push_back(0);
  EXPECT_EQ(flags.size(), 2u) << "down, then up";
  const sim::Interface* i = host_.find_interface("eth3");
  ASSERT_NE(i, nullptr);
  EXPECT_TRUE(i->flags & IFF_UP);
}

// The n-th write of the flag fails, whole or torn, for every n of a
// commit: the failure is returned, the processor is not reset, and the
// block is old or new, never a mix.
TEST_F(MgmtAsfTest, FaultPlanOverAnEnableCommit) {
  begin_with(layout(Images{}), kApeChip);
  const Bytes original = nvm();
  ASSERT_EQ(GetNvramAsfReady(&r_, header_, 1), 0u);
  ASSERT_EQ(CommitMgmtEnableState(&r_, 0, header_), 0u);
  const Bytes good = nvm();
  const uint64_t writes = chip_.adapter->nvm_writes();
  ASSERT_GE(writes, 1u);
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n));
      nvm() = original;
      chip_.ape->events.clear();
      chip_.adapter->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
      ADAPTER_INFO r = copy();
      uint8_t header[256];
      ASSERT_EQ(GetNvramAsfReady(&r, header, 1), 0u);
      EXPECT_NE(CommitMgmtEnableState(&r, 0, header), 0u);
      EXPECT_TRUE(chip_.ape->events.empty());
      const Bytes block = at(0x74, 140);
      EXPECT_TRUE(block == Bytes(original.begin() + 0x74, original.begin() + 0x74 + 140) ||
                  block == Bytes(good.begin() + 0x74, good.begin() + 0x74 + 140));
    }
  }
}

TEST_F(MgmtAsfTest, ApeConfigurationIsRewrittenWholeWithTheRestErased) {
  begin_with(layout(Images{}), kApeChip);
  const Bytes data = fill(10, 0xA0);
  ASSERT_EQ(SetMgmtCfg(&r_, data.data(), 10), 0u);
  Bytes want = data;
  want.resize(64, 0xFF);
  EXPECT_EQ(at(0xC00, 64), want);
  EXPECT_EQ(at(0x1800, 64), fill(64, 0x40)) << "the ASF configuration is not the APE's";

  Bytes back(64);
  EXPECT_EQ(GetMgmtCfg(&r_, back.data(), 63), 3u);
  ASSERT_EQ(GetMgmtCfg(&r_, back.data(), 64), 0u);
  EXPECT_EQ(back, want);
  const Bytes big(65, 1);
  EXPECT_EQ(SetMgmtCfg(&r_, big.data(), 65), 3u);
  EXPECT_EQ(at(0xC00, 64), want);
}

TEST_F(MgmtAsfTest, AsfConfigurationTakesOnlyTheCallersBytes) {
  begin_with(layout(Images{}), kAsfChip);
  const Bytes data = fill(10, 0xA0);
  ASSERT_EQ(SetMgmtCfg(&r_, data.data(), 10), 0u);
  Bytes want = fill(64, 0x40);
  std::copy(data.begin(), data.end(), want.begin());
  EXPECT_EQ(at(0x1800, 64), want);
  EXPECT_EQ(at(0xC00, 64), fill(64, 0x10));
}

TEST_F(MgmtAsfTest, ImageLengthsAndMissingImages) {
  Images im;
  im.ape_data = true;
  begin_with(layout(im), kApeChip);
  uint32_t len = 7;
  int index = 7, is_ape = 7;
  ASSERT_EQ(GetMgmtCfgLen(&r_, &len, header_, &index, &is_ape), 0u);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(is_ape, 1);
  EXPECT_EQ(index, 2);
  ASSERT_EQ(GetMgmtDataLen(&r_, &len, header_, &index), 0u);
  EXPECT_EQ(len, 128u);
  EXPECT_EQ(index, 3);
  ASSERT_EQ(GetMgmtWebDataLen(&r_, &len, header_, &index), 0u);
  EXPECT_EQ(len, 0u) << "no web data is no error";
  EXPECT_EQ(index, -1);

  Images none;
  none.ape_cfg_len = 0;
  renew(layout(none), kApeChip);
  EXPECT_EQ(GetMgmtCfgLen(&r_, &len, header_, &index, &is_ape), 235u);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(index, -1);
  Bytes buf(64);
  EXPECT_EQ(GetMgmtCfg(&r_, buf.data(), 64), 235u);
  EXPECT_EQ(SetMgmtCfg(&r_, buf.data(), 10), 235u);

  renew(layout(Images{}), kAsfChip);
  is_ape = 7;
  ASSERT_EQ(GetMgmtCfgLen(&r_, &len, header_, &index, &is_ape), 0u);
  EXPECT_EQ(is_ape, 0);
  EXPECT_EQ(index, 0);
}

TEST(MgmtAsfPossible, ByChipAndDeviceGroup) {
  struct Case {
    uint32_t chip, device;
    const char* driver;
    int want;
  } cases[] = {
      {0x1000, 0x5150, "velk", 1},
      {0x7000, 0x5150, "velk", 0},
      {0x5000, 0x5960, "velk", 0},  // the 10/100 part
      {0x2167000, 0x5150, "velk", 1},
      {0x2147000, 0x5150, "velk", 0},
      {0x2173000, f2130::kDeviceAsfGroup1[1], "velk", 1},
      {0x2173000, 0x5150, "velk", 0},
      {0x21920000, f2130::kDeviceAsfGroup1[0], "velk", 0},
      {0x21920000, f2130::kDeviceAsfGroup2[0], "velk", 1},
      {0x21925000, f2130::kDeviceAsfGroup2[0], "velk", 0},
      {0x21925000, f2130::kDeviceAsfGroup3[1], "velk", 1},
      {0x21906000, f2130::kDeviceAsfGroup3[0], "velk", 0},
      {0x21906000, f2130::kDeviceAsfGroup4[0], "velk", 1},
      {0x1000, 0x5150, "lynt", 1},
      {0x2167000, 0x5150, "tsx2130", 1},
      {0x1000, 0x5150, "nicx", 0},  // a driver the management API does not serve
      {0x2167000, 0x5150, "nicx", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chip) + " " + std::to_string(c.device) + " " + c.driver);
    ADAPTER_INFO r = lynttest::chip_record(c.chip, c.device);
    snprintf(r.driver_name, sizeof r.driver_name, "%s", c.driver);
    EXPECT_EQ(IsASFPossible(&r), c.want);
  }
  ADAPTER_INFO other = lynttest::chip_record(0x1000, 0x5150, OVMAPI_NIC_2130 + 1);
  snprintf(other.driver_name, sizeof other.driver_name, "velk");
  EXPECT_EQ(IsASFPossible(&other), 0);
  // A lynt port as discovery records it.
  ADAPTER_INFO listed = lynttest::chip_record(0x1000, 0x5150, 0);
  snprintf(listed.driver_name, sizeof listed.driver_name, "lynt");
  EXPECT_EQ(IsASFPossible(&listed), 0);
}

}  // namespace
