// The DCB NVRAM setting and the iSCSI/FCoE boot-configuration images on the
// simulated Rook, Finch and FinchP adapters.
#include <linux/ethtool.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/options.h"
#include "family483xx/secure_nvm.h"
#include "ovmapi_dcb.h"
#include "ovmapi_status.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using sim::w8::Chip;

// The DCB tests for Rook and Finch contrast two copies of nvm_cfg1: the running one in the
// simulated MCP's shared memory, found from this offset, and the stored one in NVM. The getter
// answers from the running copy while the setter changes the stored one, so a test that checks a
// write has to look at stored_word0() and not at the getter. The FinchP tests work on option 26
// instead.
constexpr uint32_t kRunningCfg = 0x20000 + sim::w8::kNvmCfg1Offset;  // in mcp().shared
constexpr uint32_t kIscsi = 29, kFcoe = 31;

_OV_DCB_NVRAM_CFG dcb(uint32_t value, uint32_t version = 1) {
  _OV_DCB_NVRAM_CFG c;
  c.version = version;
  c.value = value;
  return c;
}

// Byte i is seed + 7 * i modulo 256. As 7 is odd, two patterns with different seeds differ at
// every shared position, so a half-written image matches neither the old nor the new one. Seed 3
// gives 3, 10, 17 and seed 9 gives 9, 16, 23.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

class W8DcbBlobTest : public w8test::W8ChipTest {
 protected:
  uint32_t running_word0() { return nvm_cfg1::load_word(mcp().shared.data(), kRunningCfg); }
  void set_running_word0(uint32_t w) { nvm_cfg1::store_word(mcp().shared.data(), kRunningCfg, w); }
  // This gives the NVM word as it stands at the time of the call, so a test has to keep the value
  // from before a set in a local.
  uint32_t stored_word0() { return nvm_cfg1::load_word(stored_cfg().data(), 0); }
  uint32_t option26() { return option(26, 0); }
  // The count covers the command log so far. A caller takes it before and after a call and
  // compares the two.
  size_t reads_of_nvm() const {
    size_t n = 0;
    for (const auto& c : fn_.mcp->commands)
      if (c.word == w8nvm::kCmdReadNvm) ++n;
    return n;
  }
};

// ---- DCB on Rook and Finch ----

TEST_F(W8DcbBlobTest, TheReaderTakesTheRunningCopyAndTheWriterChangesOnlyTheNvmImage) {
  for (Chip chip : {Chip::rook, Chip::finch}) {
    SCOPED_TRACE(static_cast<int>(chip));
    rebuild(chip);
    // The running copy gets 5 in bits 16 to 19 and the setter later stores 0xA, so the value read
    // tells which copy it came from.
    set_running_word0((running_word0() & ~0x000F0000u) | 0x00050000);
    // The shift binds tighter than the OR. Bit 29 lies outside the DCB field, so a setter that
    // rebuilt the word instead of merging into it would lose the bit and fail the comparison
    // below.
    const uint32_t before = stored_word0() | 1u << 29;  // SR-IOV on in NVM
    {
      std::vector<uint8_t> c = stored_cfg();
      nvm_cfg1::store_word(c.data(), 0, before);
      ASSERT_EQ(nvm_store_cfg(ifname(), "-cfg", c.data(), nvm_cfg1::kImageSize), 0u);
    }
    _OV_DCB_NVRAM_CFG got = dcb(0);
    ASSERT_EQ(Get483XXDcbNvramCfg(&rec_, &got), 0u);
    EXPECT_EQ(got.value, 5u);

    _OV_DCB_NVRAM_CFG want = dcb(0xA);
    // A completed set gives 201, not 0, so callers cannot test this setter for zero.
    EXPECT_EQ(Set483XXDcbNvramCfg(&rec_, &want), 201u);
    EXPECT_EQ(stored_word0(), (before & ~0x000F0000u) | 0x000A0000u) << "only bits 16-19 change";

    // The value is cleared first, otherwise the 5 left by the earlier read would satisfy the check
    // even if the getter wrote nothing.
    got = dcb(0);
    ASSERT_EQ(Get483XXDcbNvramCfg(&rec_, &got), 0u);
    EXPECT_EQ(got.value, 5u) << "the running copy holds until the reboot";
  }
}

TEST_F(W8DcbBlobTest, SettingsAboveFifteenAreRefusedWithNothingStored) {
  struct Case {
    // The field has four bits, so 15 is the largest value that fits. Shifted unchecked, 16 would
    // set bit 20, and 0x2000 would become 0x20000000, which is the SR-IOV bit 29.
    uint32_t value, status;
  } cases[] = {{15, 201}, {16, 5}, {0x2000, 5}, {0xFFFFFFFF, 5}};
  build(Chip::rook);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const uint32_t before = stored_word0();
    // The number of placed uploads is compared as well as the word, because a refusal that still
    // rewrote the same image would leave the word unchanged.
    const size_t placed = mcp().placed.size();
    _OV_DCB_NVRAM_CFG want = dcb(c.value);
    EXPECT_EQ(Set483XXDcbNvramCfg(&rec_, &want), c.status);
    if (c.status == 201) {
      EXPECT_EQ(stored_word0(), (before & ~0x000F0000u) | c.value << 16);
    } else {
      EXPECT_EQ(mcp().placed.size(), placed);
      EXPECT_EQ(stored_word0(), before);
    }
  }
}

TEST_F(W8DcbBlobTest, VersionAndIncompatibilityRefusals) {
  build(Chip::finch);
  _OV_DCB_NVRAM_CFG v2 = dcb(1, 2);
  EXPECT_EQ(Get483XXDcbNvramCfg(&rec_, &v2), 54u);
  // Taken after the getter's call, so that the increase below belongs to the setter alone.
  const size_t reads = reads_of_nvm();
  EXPECT_EQ(Set483XXDcbNvramCfg(&rec_, &v2), 54u);
  EXPECT_GT(reads_of_nvm(), reads) << "the version is checked after the image was read";
  EXPECT_TRUE(mcp().placed.empty());

  // The incompatibility word (byte 164) of the running copy above 4.
  nvm_cfg1::store_word(mcp().shared.data(), kRunningCfg + 164, 5);
  // Value and version are both acceptable here, so the 8 can only come from the incompatibility
  // word. That word is read from the running copy although the setting would go to NVM.
  _OV_DCB_NVRAM_CFG ok = dcb(1);
  EXPECT_EQ(Set483XXDcbNvramCfg(&rec_, &ok), 8u);
  EXPECT_TRUE(mcp().placed.empty());

  // The incompatibility word is still 5 at this point, so getting 5 and not 8 shows that the null
  // pointer is checked first.
  EXPECT_EQ(Set483XXDcbNvramCfg(&rec_, nullptr), 5u);
  EXPECT_EQ(Get483XXDcbNvramCfg(&rec_, nullptr), 5u);
}

// Fault plan of the nvm_cfg1 store: every NVM write and every MCP command of
// one run failing in turn. The failure is reported and the stored image is
// the old one or the new one, whole.
TEST_F(W8DcbBlobTest, EveryStepOfTheDcbStoreFailingInTurn) {
  build(Chip::rook);
  const std::vector<uint8_t> old_image = stored_cfg();
  std::vector<uint8_t> new_image = old_image;
  // The expected image is made by changing the one field in a copy of the old image, so the
  // comparison after the trial run also proves that no other byte moved.
  nvm_cfg1::set(new_image.data(), 0, nvm_cfg1::glob::kDcbSetting, 7);
  // Both counters run on from the building of the adapter. The differences taken after the trial
  // run give the number of steps that can fail.
  const uint64_t writes0 = fn_.adapter->nvm_writes(), commands0 = mcp().command_count();
  _OV_DCB_NVRAM_CFG want = dcb(7);
  ASSERT_EQ(Set483XXDcbNvramCfg(&rec_, &want), 201u);
  const uint64_t writes = fn_.adapter->nvm_writes() - writes0;
  const uint64_t commands = mcp().command_count() - commands0;
  ASSERT_EQ(stored_cfg(), new_image);
  // With no writes counted, the write half of the fault plan would have nothing to fail and would
  // pass without testing anything.
  ASSERT_GT(writes, 0u);

  // The setup has to rebuild the adapter: a round that began with 7 already stored would match
  // new_image whatever the store did.
  each_failing_step(writes, commands, [&] { rebuild(Chip::rook); }, [&](bool nvm_write) {
    uint32_t rc = Set483XXDcbNvramCfg(&rec_, &want);
    std::vector<uint8_t> now = stored_cfg();
    ASSERT_TRUE(now == old_image || now == new_image) << "a mixed image";
    // A failed NVM write must show in the status. A failed MCP command may be survived, but then
    // 201 is allowed only with the new image in place.
    if (nvm_write) {
      EXPECT_NE(rc, 201u);
    }
    if (rc == 201) {
      EXPECT_EQ(now, new_image);
    }
    // A plain 0 would be neither this setter's success code nor an error, so a failure must not
    // come back as 0.
    if (rc != 201) {
      EXPECT_NE(rc, 0u);
    }
  });
}

// ---- DCB on FinchP ----

TEST_F(W8DcbBlobTest, FinchPAcceptsSettingsUpToThree) {
  struct Case {
    // The limit here is 3 instead of 15. The last case passes version 2 and is still accepted,
    // whereas the Rook and Finch setter answers 54 to it.
    uint32_t value, version, status;
  } cases[] = {{0, 1, 201}, {1, 1, 201}, {2, 1, 201}, {3, 1, 201}, {4, 1, 5}, {3, 2, 201}};
  build(Chip::finchp);
  // The option's bytes are stored lowest first. Starting from 1 makes the first case, value 0, a
  // visible change.
  mcp().options[{26, 0}] = {1, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const uint32_t before = option26();
    _OV_DCB_NVRAM_CFG want = dcb(c.value, c.version);
    EXPECT_EQ(SetFinchPDcbNvramCfg(&rec_, &want), c.status);
    EXPECT_EQ(option26(), c.status == 201 ? c.value : before);
  }
  EXPECT_EQ(SetFinchPDcbNvramCfg(&rec_, nullptr), 5u);
}

TEST_F(W8DcbBlobTest, FinchPReaderGivesOption26) {
  build(Chip::finchp);
  mcp().options[{26, 0}] = {2, 0, 0, 0};
  _OV_DCB_NVRAM_CFG got = dcb(0);
  ASSERT_EQ(GetFinchPDcbNvramCfg(&rec_, &got), 0u);
  EXPECT_EQ(got.value, 2u);
  // Unlike the FinchP setter, the getter does check the version.
  got = dcb(0, 2);
  EXPECT_EQ(GetFinchPDcbNvramCfg(&rec_, &got), 54u);
  EXPECT_EQ(GetFinchPDcbNvramCfg(&rec_, nullptr), 5u);
}

// Fault plan of the FinchP writer: the tests-node write failing falls back to
// the ethtool file; both failing reports the file's failure and leaves the
// option as it was.
TEST_F(W8DcbBlobTest, FinchPWriterFallsBackToTheEthtoolFileAndReportsItsFailure) {
  build(Chip::finchp);
  mcp().options[{26, 0}] = {1, 0, 0, 0};
  _OV_DCB_NVRAM_CFG want = dcb(3);
  mcp().fail_tests_write = 1;
  const size_t flashed = fn_.driver->flashed.size();
  EXPECT_EQ(SetFinchPDcbNvramCfg(&rec_, &want), 201u);
  // The option's value alone would not tell which road was taken. One more flashed file shows that
  // the ethtool fallback did the write.
  EXPECT_EQ(fn_.driver->flashed.size(), flashed + 1);
  EXPECT_EQ(option26(), 3u);

  // The first half left 3 in the option, the same value that is written again. Going back to 1
  // makes an unwanted write visible.
  mcp().options[{26, 0}] = {1, 0, 0, 0};
  mcp().fail_tests_write = 1;
  host_.fail_ethtool(ifname(), ETHTOOL_FLASHDEV, EIO);
  uint32_t rc = SetFinchPDcbNvramCfg(&rec_, &want);
  EXPECT_NE(rc, 0u);
  // Success is 201 for this setter, so a check against 0 alone would let a false success through.
  EXPECT_NE(rc, 201u);
  EXPECT_EQ(option26(), 1u);
}

// ---- Boot-configuration images ----

struct BlobCalls {
  const char* what;
  uint32_t type;
  // The getter's length is both input and output: the buffer's size going in, the image's length
  // coming out. With a null buffer the call only asks for the length.
  uint32_t (*get)(ADAPTER_INFO*, uint8_t*, uint32_t*);
  uint32_t (*set)(ADAPTER_INFO*, const uint8_t*, uint32_t);
};
const BlobCalls kBlobs[] = {{"iSCSI", kIscsi, Get483XXIscsiCfg, Set483XXIscsiCfg},
                            {"FCoE", kFcoe, Get483XXFcoeCfg, Set483XXFcoeCfg}};

TEST_F(W8DcbBlobTest, ABlobIsReadWithItsLengthFirstAndWrittenFourBytesShorter) {
  for (Chip chip : {Chip::rook, Chip::finchp})
    for (const BlobCalls& b : kBlobs) {
      SCOPED_TRACE(std::string(b.what) + " " + std::to_string(static_cast<int>(chip)));
      rebuild(chip);
      const std::vector<uint8_t> image = pattern(200, static_cast<uint8_t>(b.type));
      sim::w8::add_stored_image(fn_, b.type, image);

      uint32_t length = 0;
      ASSERT_EQ(b.get(&rec_, nullptr, &length), 0u);
      ASSERT_EQ(length, image.size());
      std::vector<uint8_t> buf(length, 0xCC);
      ASSERT_EQ(b.get(&rec_, buf.data(), &length), 0u);
      EXPECT_EQ(buf, image);

      // For a 200-byte image 196 is the one accepted length, since the store adds four bytes of
      // its own. The lengths 200 and 195 are refused on either side of it.
      EXPECT_EQ(b.set(&rec_, buf.data(), length), 5u) << "unchanged length is refused";
      EXPECT_EQ(b.set(&rec_, buf.data(), length - 5), 5u);
      std::vector<uint8_t> blob = pattern(196, 0x40);
      // The boot-image setters report success as 0, unlike the DCB setters with their 201.
      ASSERT_EQ(b.set(&rec_, blob.data(), 196), 0u);

      // The store keeps the blob and its 4-byte trailer: same length as before.
      length = 0;
      ASSERT_EQ(b.get(&rec_, nullptr, &length), 0u);
      ASSERT_EQ(length, 200u);
      ASSERT_EQ(b.get(&rec_, buf.data(), &length), 0u);
      // Only the first 196 bytes are compared, because the last four are the trailer made by the
      // store.
      EXPECT_TRUE(std::equal(blob.begin(), blob.end(), buf.begin()));
    }
}

TEST_F(W8DcbBlobTest, BlobRefusals) {
  build(Chip::finch);
  for (const BlobCalls& b : kBlobs) {
    SCOPED_TRACE(b.what);
    uint8_t small[16] = {};
    uint32_t length = sizeof small;
    EXPECT_EQ(b.get(&rec_, small, &length), 2u) << "no image of the type";
    EXPECT_EQ(b.set(&rec_, small, sizeof small), 2u);
  }
  sim::w8::add_stored_image(fn_, kIscsi, pattern(64, 1));
  // One byte less than the 64-byte image, so the buffer is refused by the narrowest margin.
  uint8_t small[63] = {};
  uint32_t length = sizeof small;
  EXPECT_EQ(Get483XXIscsiCfg(&rec_, small, &length), 3u);
  EXPECT_EQ(length, 63u) << "the length word is left as it was";
  EXPECT_EQ(Get483XXIscsiCfg(&rec_, small, nullptr), 5u);
  // The length 60 is right for a 64-byte image, which leaves the null pointer as the only reason
  // for the refusal.
  EXPECT_EQ(Set483XXIscsiCfg(&rec_, nullptr, 60), 5u);
  EXPECT_TRUE(mcp().placed.empty());
}

// An image shorter than the trailer matches no blob length (no wrap-around).
TEST_F(W8DcbBlobTest, AnImageShorterThanItsTrailerTakesNoBlob) {
  build(Chip::rook);
  sim::w8::add_stored_image(fn_, kFcoe, {});
  uint8_t none = 0;
  // In 32 bits 0 - 4 wraps to 0xFFFFFFFC, so a plain subtraction would accept this length and go
  // on to read far past the one-byte buffer.
  EXPECT_EQ(Set483XXFcoeCfg(&rec_, &none, 0xFFFFFFFC), 5u);
  EXPECT_EQ(Set483XXFcoeCfg(&rec_, &none, 0), 5u);
}

// Fault plan of the blob store: every NVM write and every MCP command of one
// run failing in turn; the image read back is the old one or the new one.
TEST_F(W8DcbBlobTest, EveryStepOfTheBlobStoreFailingInTurn) {
  const std::vector<uint8_t> old_image = pattern(128, 3);
  const std::vector<uint8_t> blob = pattern(124, 9);
  auto setup = [&] {
    rebuild(Chip::finch);
    sim::w8::add_stored_image(fn_, kIscsi, old_image);
  };
  auto read_back = [&] {
    // The image must stay readable after a failed store, so the getter is expected to succeed here
    // too. Cutting the buffer to the reported length makes a shorter image compare as different.
    std::vector<uint8_t> out(128, 0);
    uint32_t length = 128;
    EXPECT_EQ(Get483XXIscsiCfg(&rec_, out.data(), &length), 0u);
    out.resize(length);
    return out;
  };
  setup();
  const uint64_t writes0 = fn_.adapter->nvm_writes(), commands0 = mcp().command_count();
  ASSERT_EQ(Set483XXIscsiCfg(&rec_, blob.data(), 124), 0u);
  const uint64_t writes = fn_.adapter->nvm_writes() - writes0;
  const uint64_t commands = mcp().command_count() - commands0;
  // The new image is read back and not computed, because its last four bytes come from the store.
  // The next check ties the first 124 to the blob.
  const std::vector<uint8_t> new_image = read_back();
  ASSERT_TRUE(std::equal(blob.begin(), blob.end(), new_image.begin()));
  ASSERT_GT(writes, 0u);

  each_failing_step(writes, commands, setup, [&](bool nvm_write) {
    uint32_t rc = Set483XXIscsiCfg(&rec_, blob.data(), 124);
    std::vector<uint8_t> now = read_back();
    ASSERT_TRUE(now == old_image || now == new_image) << "a mixed image";
    if (nvm_write) {
      EXPECT_NE(rc, 0u);
    }
    if (rc == 0) {
      EXPECT_EQ(now, new_image);
    }
  });
}

}  // namespace
