/*
 * Runs OVmapiGet46020FwInfo against simulated W6 adapters and compares the record it fills with
 * bytes worked out from the fixture NVM. Each test builds an NVM, starts the adapters through
 * run() or use(), and then calls fetch(), which prefills the record so that a field the call
 * leaves alone can be told from one it sets to zero. Tests that change the NVM or inject a read
 * failure do so after the start, so they depend on the call reading the NVM afresh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "family46020/family46020.h"
#include "ov_fw_info_46020.h"
#include "ovmapi_info.h"
#include "tests/support/family46020_sim.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;

class FwInfo : public testsupport::Family46020Sim {
 protected:
  FwInfo() { tag_ = 0xA4; }
  void run(const testsupport::Nvm46020Fixture& f = {}) {
    nvm_ = testsupport::fixture_nvm46020(NvmGen::W6, f);
    fns_ = add(sim::family46020::w6_chip(), 2, nvm_);
    start();
  }
  // The first call starts the adapters; later ones only give eth0 the NVM.
  void use(const testsupport::Nvm46020Fixture& f) {
    // An empty fns_ means nothing has been started yet. After a later use() a test must ask eth0,
    // because function 1 is not given the new bytes here.
    if (fns_.empty()) return run(f);
    nvm_ = testsupport::fixture_nvm46020(NvmGen::W6, f);
    fns_[0]->nvm = nvm_;
  }
  // The record as the call leaves it over a 0xCC-filled buffer.
  std::vector<uint8_t> fetch(uint32_t version, uint32_t* rc, const char* ifname = "eth0") {
    // The buffer has the full record size whatever the version, so a write beyond that version's
    // fields shows up as a lost 0xCC. The version goes into the first four bytes because the call
    // takes it from the record.
    std::vector<uint8_t> b(sizeof(OV_FW_INFO_46020), 0xCC);
    memcpy(b.data(), &version, 4);
    *rc = OVmapiGet46020FwInfo(handle(ifname), reinterpret_cast<OV_FW_INFO_46020*>(b.data()));
    return b;
  }
  // One 32-bit field of a record the call fills without failing.
  uint32_t field32(uint32_t version, size_t at) {
    uint32_t rc = 1;
    const std::vector<uint8_t> got = fetch(version, &rc);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which a function
    // returning uint32_t cannot do.
    EXPECT_EQ(rc, 0u);
    uint32_t v = 0;
    memcpy(&v, got.data() + at, 4);
    return v;
  }
  std::vector<sim::Adapter*> fns_;
  // The NVM as built. Tests damage fns_[0]->nvm instead, so this copy stays usable as the source
  // of expected values.
  NvmBytes nvm_;
};

// Zeroes the whole field before copying, so an empty text means a field of zeros, not an untouched
// one. The text must not be longer than size.
void put_text(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t size = 16) {
  memset(b.data() + at, 0, size);
  memcpy(b.data() + at, text.data(), text.size());
}
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// What the fixture W6 NVM gives, field by field, for a record version.
std::vector<uint8_t> expected(uint32_t v, const NvmBytes& nvm, bool mfw2 = false) {
  // 808 must equal the record's sizeof, since comparing vectors compares their lengths too. The
  // version blocks below add up: version 6 has the fields of 1 to 4 and nothing more, and bytes no
  // block sets must still be 0xCC.
  std::vector<uint8_t> b(808, 0xCC);
  put_u32(b, 0, v);
  put_text(b, 4, "BC1 7.10.4");
  put_text(b, 20, mfw2 ? "MFW2 7.12.1" : "BC2 7.10.4");
  put_text(b, 36, "v3.0.5");
  put_text(b, 52, "");
  put_text(b, 68, "IPMI 1.2.3");
  put_text(b, 84, "iSCSI boot 7.10");
  put_text(b, 116, "v2.1");
  if (v < 3 && mfw2) put_text(b, 20, "");  // set by the extended directory only
  if (v >= 2) {
    put_text(b, 148, mfw2 ? "MFW2 7.12.1" : "NCSI lib 2.0");
    put_text(b, 164, "L2T 7.10.4");
    put_text(b, 484, "2.1.7");
    if (!mfw2) put_text(b, 500, "NCSI 1.0.5");
  }
  if (v >= 3) {
    put_text(b, 516, "FCoE boot 7.10.");
    put_text(b, 548, "v3.2");
    put_u32(b, 580, 1);
  }
  if (v >= 4) {
    // These 64 words are stored with their bytes reversed: b[228] comes from nvm[1347] and b[231]
    // from nvm[1344]. The last byte lands at 483, just before the text at 484.
    for (size_t i = 0; i < 256; i += 4)
      for (size_t k = 0; k < 4; ++k) b[228 + i + k] = nvm[1344 + i + 3 - k];
    put_text(b, 584, "legacy UBA v3.0.5", 32);
  }
  if (v >= 7) put_u32(b, 780, 1);
  if (v >= 8) {
    put_u32(b, 696, 0x1234);
    put_text(b, 700, "v4.3");
    put_text(b, 764, "v3.2.1");
  }
  // Unlike the 256 bytes above, these eight keep their NVM order.
  if (v >= 9) memcpy(b.data() + 784, nvm.data() + 692, 8);
  if (v >= 10) {
    put_u32(b, 792, 0x1234);
    put_u32(b, 796, 0x00201126);
    put_u32(b, 800, 0x77);
    put_u32(b, 804, 0x88);
  }
  return b;
}

// Reports only the first mismatch, with up to 16 bytes from there in decimal. Both vectors must
// have the same length, as got's size bounds the reads of want.
std::string diff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  std::string out;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      out += "first difference at byte " + std::to_string(i) + ": got";
      for (size_t k = i; k < i + 16 && k < got.size(); ++k) out += " " + std::to_string(got[k]);
      out += " want";
      for (size_t k = i; k < i + 16 && k < got.size(); ++k) out += " " + std::to_string(want[k]);
      break;
    }
  return out;
}

TEST_F(FwInfo, EveryRecordVersionByteForByte) {
  run();
  for (uint32_t v = 1; v <= 11; ++v) {
    SCOPED_TRACE(v);
    uint32_t rc = 1;
    std::vector<uint8_t> got = fetch(v, &rc);
    ASSERT_EQ(rc, 0u);
    std::vector<uint8_t> want = expected(v, nvm_);
    EXPECT_TRUE(got == want) << diff(got, want);
  }
}

TEST_F(FwInfo, Mfw2TakesTheBootcodeAndNcsiFields) {
  testsupport::Nvm46020Fixture f;
  f.mfw2 = true;
  run(f);
  // 2 and 3 lie on either side of the version from which the extended directory is read.
  for (uint32_t v : {2u, 3u, 11u}) {
    SCOPED_TRACE(v);
    uint32_t rc = 1;
    std::vector<uint8_t> got = fetch(v, &rc, "eth1");
    ASSERT_EQ(rc, 0u);
    std::vector<uint8_t> want = expected(v, nvm_, true);
    if (v == 2) {
      // Without the extended directory's step the NC-SI images still count.
      put_text(want, 148, "NCSI lib 2.0");
      put_text(want, 500, "NCSI 1.0.5");
      // Puts the fill back over the zeros expected() wrote: with MFW2 present, version 2 leaves
      // bytes 20 to 35 untouched.
      memset(want.data() + 20, 0xCC, 16);
    }
    EXPECT_TRUE(got == want) << diff(got, want);
  }
}

TEST_F(FwInfo, AnIpv6IscsiBootImageGivesAddressFamilyTwo) {
  testsupport::Nvm46020Fixture f;
  f.ipv6_iscsi = true;
  run(f);
  EXPECT_EQ(field32(7, 780), 2u);
  uint32_t rc = 1;
  std::vector<uint8_t> got = fetch(6, &rc);
  EXPECT_EQ(got[780], 0xCC) << "version 6 leaves it";
}

TEST_F(FwInfo, BootAgentIdentifierAtEachAlignment) {
  // NVM bytes 11 22 33 44 55 66 77 88 at 0x40; each word byte-reversed:
  // 44 33 22 11 88 77 66 55; the pair at byte place & 3, low byte first.
  const struct {
    uint16_t at;
    // At 0x43 the pair crosses a word: 11 ends the first reversed word and is the low byte, 88
    // starts the next and is the high byte, giving 0x8811.
    uint32_t id;
  } cases[] = {{0x40, 0x3344}, {0x41, 0x2233}, {0x42, 0x1122}, {0x43, 0x8811}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    testsupport::Nvm46020Fixture f;
    f.uba_id_at = c.at;
    f.uba_id_words = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    use(f);
    EXPECT_EQ(field32(8, 696), c.id);
    uint32_t rc = 1;
    std::vector<uint8_t> got = fetch(7, &rc);
    EXPECT_EQ(got[696], 0xCC) << "version 7 leaves it";
  }
}

TEST_F(FwInfo, ManufacturingWordsOnlyFromInsideTheExtendedSharedImage) {
  // A short shared image (the CRC is its last word) followed by an image
  // of 0x5A bytes that must not be read as its words.
  const struct {
    uint32_t length;  // with the CRC
    // A word counts if it ends within the length, CRC included. At 64 the word at 60 is the CRC
    // itself and is still reported; at 60 it would lie in the next image, so the field is 0.
    bool kit, date;
  } cases[] = {{60, false, false}, {64, true, false}, {68, true, true}, {80, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    testsupport::Nvm46020Fixture f;
    f.left_out = {0xE0000003};
    NvmBytes shared(c.length - 4, 0);
    memcpy(shared.data(), "SHRD", 4);
    // Gives each byte its own value with the top bit set, so the mask matters: in an 80-byte image
    // the word at 60 is 0xBCBDBEBF and is reported as 0x3CBDBEBF.
    for (uint32_t i = 4; i < shared.size(); ++i) shared[i] = uint8_t(0x80 | i);
    f.ext_images = {{0xE0000003, shared}, {0x50000001, NvmBytes(64, 0x5A)}};
    use(f);
    // The image is located by its content, because the fixture decides where it goes.
    const auto at = std::search(nvm_.begin(), nvm_.end(), shared.begin(), shared.end());
    ASSERT_NE(at, nvm_.end());
    const uint32_t start = uint32_t(at - nvm_.begin());
    EXPECT_EQ(field32(10, 792), c.kit ? testsupport::nvm_be32(nvm_, start + 60) & 0x3FFFFFFF : 0u);
    EXPECT_EQ(field32(10, 796), c.date ? testsupport::nvm_be32(nvm_, start + 64) & 0x3FFFFFFF : 0u);
    EXPECT_EQ(field32(10, 800), 0u);
    EXPECT_EQ(field32(10, 804), 0u);
  }
}

TEST_F(FwInfo, TextsAtByteSixteenAreCutAtTwelveCharacters) {
  testsupport::Nvm46020Fixture f;
  f.bc2_text = "BC2 7.10.4-long1";
  run(f);
  uint32_t rc = 1;
  std::vector<uint8_t> got = fetch(1, &rc);
  ASSERT_EQ(rc, 0u);
  // The last four bytes of the 16-byte field must be zero, neither more text nor the 0xCC fill.
  std::vector<uint8_t> want(16, 0);
  memcpy(want.data(), "BC2 7.10.4-l", 12);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 20, got.begin() + 36), want);
}

TEST_F(FwInfo, BadHeaderOrVersionIsRefusedAndTheRecordKept) {
  struct Case {
    const char* what;
    // 0xFFFF means no byte is damaged, so the version cases run on a good NVM and their code 54
    // can come only from the version.
    uint32_t byte;
    uint32_t version;
    uint32_t rc;
  };
  const Case cases[] = {
      {"signature", 1, 11, 58}, {"signature", 1, 1, 58}, {"bootstrap", 9, 11, 58},
      {"directory", 60, 11, 58}, {"version 0", 0xFFFF, 0, 54}, {"version 12", 0xFFFF, 12, 54},
  };
  run();
  const NvmBytes good = fns_[0]->nvm;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fns_[0]->nvm = good;
    // XOR with a non-zero value is certain to change the byte, whatever the fixture put there.
    if (c.byte != 0xFFFF) fns_[0]->nvm[c.byte] ^= 0x11;
    uint32_t rc = 0;
    std::vector<uint8_t> got = fetch(c.version, &rc);
    EXPECT_EQ(rc, c.rc);
    std::vector<uint8_t> untouched(808, 0xCC);
    memcpy(untouched.data(), &c.version, 4);
    EXPECT_EQ(got, untouched);
  }
}

TEST_F(FwInfo, ADamagedExtendedDirectoryIsNotFollowed) {
  run();
  // The extended directory's count word beyond its 64 entries.
  const uint32_t ext = testsupport::nvm_be32(fns_[0]->nvm, 20 + 12 * 15 + 8);
  testsupport::nvm_put_be32(fns_[0]->nvm, ext, 0x1000);
  uint32_t rc = 0;
  fetch(11, &rc);
  EXPECT_EQ(rc, 58u);
  fetch(2, &rc);
  EXPECT_EQ(rc, 0u) << "versions before 3 do not read it";
}

TEST_F(FwInfo, ADriverReadFailureEndsTheCallWithItsCode) {
  run();
  // Set after run(), so starting the adapters does not meet the failure.
  host_.fail_ethtool("eth0", ETHTOOL_GEEPROM, EIO, -1);
  uint32_t rc = 0;
  fetch(11, &rc);
  EXPECT_EQ(rc, 28u);
  host_.clear_request_faults();
}

}  // namespace
