// Room finding and compaction on W7 NVMs: a table of layouts, each with the
// place the search must choose and where every image must be afterwards,
// byte for byte; the independent validator checks every NVM afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_room.h"
#include "tcl_diag/diag/nvm46020/nvm46020_swim.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_engine_fixture.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_be32;
using testsupport::nvm_payload;

constexpr uint32_t kArea = 3112;
constexpr uint32_t kUba = 0x10000000, kNcsi = 0x20000000, kBc2 = 0x00000000;
constexpr uint32_t kSwim1 = 0xE0000001, kMfw1 = 0x20000003, kBdn = 0xC0800003;
constexpr uint32_t kVpd = 0xA0000001, kExtDir = 0xE0000000, kBc1 = 0xF0000000;
constexpr uint32_t kMfw2 = 0x30000003, kSwim2 = 0xF0000001;
constexpr uint32_t kShmem = 0x10000, kRunning = 0x070C0500;  // 7.12.5.0
constexpr uint32_t kNoStart = 0xFFFFFFFF;

// Where the NVM says the image of type lies (the bootstrap for BC1).
struct Where {
  uint32_t start = kNoStart, len = 0;
};
Where locate(const NvmBytes& nvm, uint32_t type) {
  if (type == kBc1)
    return nvm_be32(nvm, 0) == 0x669955AA ? Where{nvm_be32(nvm, 12), nvm_be32(nvm, 8) * 4}
                                          : Where{};
  for (uint32_t n = 0; n < 16; ++n) {
    const uint32_t e = 20 + 12 * n, code = nvm_be32(nvm, e + 4);
    if ((code & 0x007FFFFC) == 0) continue;
    if ((code & 0xF0800003) == type) return {nvm_be32(nvm, e + 8), code & 0x007FFFFC};
    if (n != 15 || (code & 0xF0800003) != kExtDir) continue;
    const uint32_t x = nvm_be32(nvm, e + 8), count = nvm_be32(nvm, x);
    for (uint32_t i = 0; i < count && i < 64; ++i) {
      const uint32_t c = nvm_be32(nvm, x + 12 + 12 * i);
      if ((c & 0xF0800003) == type) return {nvm_be32(nvm, x + 16 + 12 * i), c & 0x007FFFFC};
    }
  }
  return {};
}

// A payload whose dword at 32 is word (how a SWIM image names its version).
NvmBytes swim_payload(const std::string& text, uint32_t word, uint8_t seed) {
  NvmBytes p = nvm_payload(512, text, 0, seed);
  testsupport::nvm_put_be32(p, 32, word);
  return p;
}

struct Image {
  uint32_t type;
  bool ext;
  uint32_t at;
  NvmBytes payload;
};

struct Layout {
  const char* name;
  uint32_t nvm_size;
  std::vector<Image> images;
  uint32_t ext_dir_at;          // 0: no extended directory images
  bool bootstrap_names_mfw1;    // the bootstrap record describes MFW1
  uint32_t place_type, place_len;
  int want_rc;
  uint32_t want_place;
  std::map<uint32_t, uint32_t> want_starts;  // type -> start afterwards
  bool want_warning;
};

NvmBytes build(const Layout& l) {
  testsupport::Nvm46020Builder b(NvmGen::W7, l.nvm_size);
  for (const Image& im : l.images) {
    if (im.ext)
      b.add_ext_image(im.type, 0x02000000, im.payload, 0, im.at);
    else
      b.add_dir_image(im.type, 0x01000000, im.payload, 0, -1, im.at);
  }
  if (l.ext_dir_at) b.place_ext_dir_at(l.ext_dir_at);
  NvmBytes nvm = b.build();
  if (l.bootstrap_names_mfw1) {
    const Where m = locate(nvm, kMfw1);
    testsupport::nvm_put_be32(nvm, 0, 0x669955AA);
    testsupport::nvm_put_be32(nvm, 4, 0x8000);
    testsupport::nvm_put_be32(nvm, 8, m.len / 4);
    testsupport::nvm_put_be32(nvm, 12, m.start);
    testsupport::nvm_seal(nvm, 0, 20);
  }
  return nvm;
}

const NvmBytes p516 = nvm_payload(512, "", 0, 3);

std::vector<Layout> layouts() {
  return {
      {"PackedAreaPlacesAfterTheLastImage", 16384,
       {{kUba, false, kArea, p516}, {kNcsi, false, kArea + 516, nvm_payload(512, "", 0, 4)}},
       0, false, kVpd, 1000, 0, kArea + 1032,
       {{kUba, kArea}, {kNcsi, kArea + 516}}, false},
      {"HoleIsClosedByMovingTheNextImageDown", 16384,
       {{kUba, false, kArea, p516}, {kNcsi, false, kArea + 516 + 256, nvm_payload(512, "", 0, 4)}},
       0, false, kVpd, 1000, 0, kArea + 1032,
       {{kUba, kArea}, {kNcsi, kArea + 516}}, false},
      {"ActiveSwimStaysWhenTheDryRunFindsAPlace", 16384,
       {{kUba, false, kArea, p516}, {kSwim1, true, kArea + 772, swim_payload("SWIM1 7.12.5", kRunning, 5)}},
       kArea + 1288, false, kVpd, 1000, 0, kArea + 1288 + 780,
       {{kSwim1, kArea + 772}, {kExtDir, kArea + 1288}}, false},
      {"ActiveSwimMovesWithAWarningWhenNothingElseFits", kArea + 1288 + 780 + 800,
       {{kUba, false, kArea, p516}, {kSwim1, true, kArea + 772, swim_payload("SWIM1 7.12.5", kRunning, 5)}},
       kArea + 1288, false, kVpd, 1000, 0, kArea + 516 + 516 + 780,
       {{kSwim1, kArea + 516}, {kExtDir, kArea + 1032}}, true},
      {"BdnStaysWhenTheDryRunFindsAPlace", 16384,
       {{kUba, false, kArea, p516}, {kBdn, true, kArea + 772, nvm_payload(512, "", 0, 6)}},
       kArea + 1288, false, kVpd, 1000, 0, kArea + 1288 + 780,
       {{kBdn, kArea + 772}, {kExtDir, kArea + 1288}}, false},
      {"SameTypeCountsAsFreeSpaceAndIsOverwrittenInPlace", 16384,
       {{kUba, false, kArea, p516}, {kNcsi, false, kArea + 516, nvm_payload(512, "", 0, 4)}},
       0, false, kUba, 200, 0, kArea, {{kNcsi, kArea + 516}}, false},
      {"ExtendedDirectoryBlockIsRewrittenWhereItIs", 16384,
       {{kUba, false, kArea, p516}, {kVpd, true, kArea + 772, nvm_payload(256, "", 0, 7)}},
       kArea + 1288, false, kExtDir, 776, 0, kArea + 1288, {{kVpd, kArea + 772}}, false},
      {"SwimOfTheNewVersionIsOverwrittenInPlace", 16384,
       {{kUba, false, kArea, p516}, {kSwim1, true, kArea + 772, swim_payload("SWIM1 7.13.1", 0x07130100, 5)}},
       kArea + 1288, false, kSwim1, 400, 0, kArea + 772, {{kUba, kArea}}, false},
      {"MovedMfw1IsRepointedInTheExtendedDirectoryAndTheBootstrap", 16384,
       {{kUba, false, kArea, p516}, {kMfw1, true, kArea + 772, nvm_payload(512, "MFW1 7.12.5", 0, 8)}},
       kArea + 1288, true, kVpd, 1000, 0, kArea + 516 + 516 + 780,
       {{kMfw1, kArea + 516}, {kBc1, kArea + 516}, {kExtDir, kArea + 1032}}, false},
      {"NoRoomIsRefusedBeforeAnythingMoves", 4096,
       {{kUba, false, kArea, p516}, {kNcsi, false, kArea + 516 + 32, nvm_payload(256, "", 0, 4)}},
       0, false, kVpd, 300, -1, kNoStart, {{kUba, kArea}, {kNcsi, kArea + 548}}, false},
  };
}

class RoomFinding : public testsupport::Nvm46020Engine,
                    public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override {
    Nvm46020Engine::SetUp();
    api_.registers[0xA2B4] = kShmem;
    api_.registers[kShmem + 8] = kRunning;
    new_mfw_major = 7, new_mfw_minor = 13, new_mfw_build = 1, new_mfw_drop = 0;
  }
};

TEST_P(RoomFinding, ChoosesThePlaceAndKeepsEveryMovedImageIntact) {
  const Layout& l = GetParam();
  const NvmBytes before = build(l);
  use_nvm(before, NvmGen::W7);
  ASSERT_EQ(faults(), std::vector<std::string>{});
  std::string out;
  uint32_t place = 0;
  int rc = 0;
  {
    testsupport::EngineCapture capture;
    rc = in_engine([&] {
      extended_dir_image_t ext{};
      return common_nvm_find_room(l.place_type, l.place_len, &ext, 0, 0, &place);
    });
    out = capture.console();
  }
  EXPECT_EQ(rc, l.want_rc);
  EXPECT_EQ(place, l.want_place);
  EXPECT_EQ(out.find("Active SWIM needs to be shifted") != std::string::npos, l.want_warning)
      << out;
  EXPECT_EQ(faults(), std::vector<std::string>{});
  for (const auto& w : l.want_starts) EXPECT_EQ(locate(nvm(), w.first).start, w.second) << std::hex << w.first;
  // Every image is whole where the NVM now says it is.
  for (const Image& im : l.images) {
    if (im.type == l.place_type) continue;
    const Where w = locate(nvm(), im.type);
    ASSERT_NE(w.start, kNoStart);
    ASSERT_EQ(w.len, im.payload.size() + 4);
    EXPECT_TRUE(std::equal(im.payload.begin(), im.payload.end(), nvm().begin() + w.start))
        << std::hex << im.type;
    EXPECT_TRUE(std::equal(before.begin() + im.at, before.begin() + im.at + w.len,
                           nvm().begin() + w.start));
  }
  // Free space at the place: the new image does not land on any image.
  if (rc == 0 && l.place_type != kExtDir) {
    for (const Image& im : l.images) {
      if (im.type == l.place_type) continue;
      const Where w = locate(nvm(), im.type);
      const bool apart = place + l.place_len + 4 <= w.start || w.start + w.len <= place;
      EXPECT_TRUE(apart) << std::hex << im.type;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoomFinding, ::testing::ValuesIn(layouts()),
                         [](const ::testing::TestParamInfo<Layout>& i) { return i.param.name; });

class RoomCheck : public RoomFinding {};

TEST_F(RoomCheck, Mfw1FitsOnlyOnceItsSwimImagesGoWithATagList) {
  // MFW1 and MFW2 are replaced by the new bundle; SWIM images only go when
  // the tag list says so.
  testsupport::Nvm46020Builder b(NvmGen::W7, kArea + 516 * 4 + 780 + 1200);
  b.add_ext_image(kMfw1, 0x02000000, nvm_payload(512, "MFW1 7.12.5", 0, 8));
  b.add_ext_image(kMfw2, 0x02000000, nvm_payload(512, "", 0, 9));
  b.add_ext_image(kSwim1, 0x02000000, swim_payload("SWIM1 7.12.5", kRunning, 5));
  b.add_ext_image(kSwim2, 0x02000000, swim_payload("SWIM2 7.12.5", kRunning, 6));
  use_nvm(b.build(), NvmGen::W7);
  const uint32_t tags[] = {0x12345678};
  in_engine([&] {
    EXPECT_EQ(enough_room(0, kMfw1, 2004, tags, 1), 2);
    EXPECT_EQ(enough_room(0, kMfw1, 2004, nullptr, 0), 0);
    EXPECT_EQ(enough_room(0, kMfw1, 1004, tags, 1), 1);
    EXPECT_EQ(enough_room(0, kMfw1, 3200, tags, 1), 0);
    return 0;
  });
}

TEST_F(RoomCheck, DamagedExtendedDirectoryMeansNoRoom) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 16384);
  const uint32_t at = b.add_ext_image(kVpd, 0x01000000, nvm_payload(256, "", 0, 7));
  (void)at;
  NvmBytes nvm = b.build();
  nvm[b.ext_dir_offset() + 40] ^= 0xFF;  // checksum no longer matches
  testsupport::nvm_put_be32(nvm, b.ext_dir_offset(), 65);  // and the count is impossible
  use_nvm(nvm, NvmGen::W7);
  uint32_t place = 0;
  in_engine([&] {
    EXPECT_EQ(enough_room(0, kUba, 100, nullptr, 0), 0);
    EXPECT_EQ(common_nvm_find_room(kUba, 100, nullptr, 0, 0, &place), -1);
    return 0;
  });
  EXPECT_EQ(place, kNoStart);
  EXPECT_EQ(writes_, 0u);
}

TEST_F(RoomCheck, ReservedZoneIsNeverChosenNorCrossed) {
  // The zone holds an image just written and not yet described: the place
  // lies after it even though the gap before it would hold the image.
  testsupport::Nvm46020Builder b(NvmGen::W7, 16384);
  b.add_dir_image(kUba, 0x01000000, p516, 0, -1, kArea);
  use_nvm(b.build(), NvmGen::W7);
  uint32_t place = 0;
  EXPECT_EQ(in_engine([&] { return common_nvm_find_room(kVpd, 200, nullptr, kArea + 1000, 400, &place); }), 0);
  EXPECT_EQ(place, kArea + 516);
  EXPECT_EQ(in_engine([&] { return common_nvm_find_room(kVpd, 600, nullptr, kArea + 1000, 400, &place); }), 0);
  EXPECT_EQ(place, kArea + 1400);
  EXPECT_EQ(writes_, 0u);
}

TEST_F(RoomCheck, EveryFailedWriteOfACompactionFailsAndKeepsEachImageWhole) {
  // MFW1 repoint layout: MFW1 moves (its data, the bootstrap and the
  // extended directory), then the extended directory block moves and entry
  // 15 is repointed. Both moves go into holes smaller than the image, so
  // each goes by way of free room above the images first: whatever write
  // fails, every image is whole where its holder names it.
  const Layout l = layouts()[8];
  const NvmBytes before = build(l);
  auto whole_at = [&](uint32_t at, const NvmBytes& payload) {
    return at + payload.size() <= nvm().size() &&
           std::equal(payload.begin(), payload.end(), nvm().begin() + at);
  };
  uint32_t n = 1;
  for (;; ++n) {
    use_nvm(before, NvmGen::W7);
    writes_ = 0;
    fail_write_ = n;
    uint32_t place = 0;
    const int rc = in_engine(
        [&] { return common_nvm_find_room(l.place_type, l.place_len, nullptr, 0, 0, &place); });
    if (writes_ < n) {
      EXPECT_EQ(rc, 0);  // the run ended before the n-th write
      break;
    }
    SCOPED_TRACE("failed write " + std::to_string(n));
    EXPECT_EQ(rc, -1);
    // A move whose data write failed repoints nothing.
    if (n == 1) {
      EXPECT_TRUE(nvm() == before);
    }
    EXPECT_EQ(faults(), std::vector<std::string>{});
    for (const Image& im : l.images) {
      const Where w = locate(nvm(), im.type);
      ASSERT_NE(w.start, kNoStart);
      EXPECT_TRUE(whole_at(w.start, im.payload)) << std::hex << im.type;
    }
  }
  // Ten writes: each move twice (data and its holders), MFW1 with the
  // bootstrap and the extended directory, the block with entry 15.
  EXPECT_EQ(n, 11u);
}

}  // namespace
