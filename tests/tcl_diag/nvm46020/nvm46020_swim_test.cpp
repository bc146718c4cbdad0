// SWIM image groups: which group runs and which holds the new version, and
// the removals, on W7 NVMs with an extended directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_swim.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_engine_fixture.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;

constexpr uint32_t kShmem = 0x10000;
// Type codes keep clear of the 0x007FFFFC bits, where a directory entry's code word carries the
// image length. 0x10800003, for example, uses only the top nibble, bit 0x00800000 and the two
// lowest bits.
constexpr uint32_t kSwim1 = 0xE0000001, kSwim2 = 0xF0000001, kSwim1B = 0x10800003;
constexpr uint32_t kSwim2B = 0x20800003;
constexpr uint32_t kMfw1 = 0x20000003, kMfw2 = 0x30000003, kMfw2A = 0x90000003;
constexpr uint32_t kVpd = 0xA0000001;

// One SWIM image to place: text is the version string put in its payload, such as "SWIM1 7.10.2",
// which the engine compares with the running and the new version.
struct Swim {
  uint32_t type;
  const char* text;
};

NvmBytes nvm_with(const std::vector<Swim>& swims) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 32768);
  // The VPD image gives the NVM an extended directory even when swims is empty, and stands as a
  // bystander that a SWIM removal must leave alone.
  b.add_ext_image(kVpd, 0x01000000, nvm_payload(128, "", 0, 2));
  uint8_t seed = 10;
  // The seed rises with each image, so the payloads are built from different seeds even when their
  // texts are the same.
  for (const Swim& s : swims) b.add_ext_image(s.type, 0x02000000, nvm_payload(256, s.text, 0, seed++));
  return b.build();
}

class SwimGroups : public testsupport::Nvm46020Engine {
 protected:
  // Register 0xA2B4 supplies the shared memory address, and the running version is read 8 bytes
  // into that memory. The new version is 7.13.1 with drop 0, so an image saying "SWIM1 7.13.1"
  // counts as already holding it.
  void SetUp() override {
    Nvm46020Engine::SetUp();
    api_.registers[0xA2B4] = kShmem;
    new_mfw_major = 7, new_mfw_minor = 13, new_mfw_build = 1, new_mfw_drop = 0;
  }
  // One byte per number, highest first: 0x070A0205 is major 7, minor 10, build 2, drop 5.
  void running(uint32_t word) { api_.registers[kShmem + 8] = word; }
  // Types present in the NVM's extended directory.
  bool present(uint32_t type) {
    return in_engine([&] {
      uint32_t p = 0, s = 0, n = 0;
      int32_t i = -1;
      // Present takes both a successful lookup and a nonzero start, so a lookup that fails reads
      // as absent too.
      return common_nvm_nvm_find_image_in_extended_dir(&p, type, &s, &n, &i) == 0 && p;
    });
  }
};

// Group A is 1 and group B is 2. running_groups is a mask, so 3 means both groups run, while
// active is a single number that is 2 when both match. new_group names the group already holding
// the new version, 0 for none.
struct VersionCase {
  const char* name;
  uint32_t running;
  std::vector<Swim> swims;
  uint32_t active, running_groups, new_group;
};

class SwimVersions : public SwimGroups, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(SwimVersions, GroupsFollowSwim1AndSwim1B) {
  const VersionCase& c = GetParam();
  use_nvm(nvm_with(c.swims), NvmGen::W7);
  running(c.running);
  // 9 is no group number, so an expected 0 for the new group must have been stored by each call
  // itself.
  uint32_t active = 0, fresh = 9, groups = 0, fresh2 = 9;
  in_engine([&] {
    EXPECT_EQ(common_nvm_find_active_unused_swim_images(&active, &fresh), 0);
    EXPECT_EQ(common_nvm_find_same_version_active(&groups, &fresh2), 0);
    return 0;
  });
  EXPECT_EQ(active, c.active);
  EXPECT_EQ(groups, c.running_groups);
  EXPECT_EQ(fresh, c.new_group);
  EXPECT_EQ(fresh2, c.new_group);
  // Both calls only look things up and must leave the NVM untouched.
  EXPECT_EQ(writes_, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwimVersions,
    ::testing::Values(
        VersionCase{"CombinedBuildMatches", 0x070A0205, {{kSwim1, "SWIM1 7.10.205"}}, 1, 1, 0},
        VersionCase{"FourNumbersReadAsThreeDoNotMatch", 0x070A0205, {{kSwim1, "SWIM1 7.10.2.5"}}, 0, 0, 0},
        VersionCase{"ThreeNumbersMatchDropZero", 0x070A0200, {{kSwim1, "SWIM1 7.10.2"}}, 1, 1, 0},
        VersionCase{"ExtraDropIgnoredWhenDropIsZero", 0x070A0200, {{kSwim1, "SWIM1 7.10.2.5"}}, 1, 1, 0},
        VersionCase{"BothGroupsRunning", 0x070A0200,
                    {{kSwim1, "SWIM1 7.10.2"}, {kSwim1B, "SWIM1 7.10.2"}}, 2, 3, 0},
        VersionCase{"ZeroBuildInBothGroups", 0x07000000,
                    {{kSwim1, "SWIM1 7.0.0"}, {kSwim1B, "SWIM1 7.0.0"}}, 2, 3, 0},
        VersionCase{"OnlySwim1AndSwim1BDecide", 0x070A0200, {{kSwim2, "SWIM2 7.10.2"}}, 0, 0, 0},
        VersionCase{"NewVersionInGroupB", 0x070A0200,
                    {{kSwim1, "SWIM1 7.10.2"}, {kSwim1B, "SWIM1 7.13.1"}}, 1, 1, 2},
        VersionCase{"NewVersionInGroupA", 0x070A0200, {{kSwim1, "SWIM1 7.13.1"}}, 0, 0, 1}),
    [](const ::testing::TestParamInfo<VersionCase>& i) { return i.param.name; });

// Group A matches the running 7.10.2. Group B holds 7.9.8, which is neither the running nor the
// new version, so both its images go, while group A and the VPD image stay.
TEST_F(SwimGroups, UnusedSwimImagesOfAnotherVersionAreRemoved) {
  use_nvm(nvm_with({{kSwim1, "SWIM1 7.10.2"}, {kSwim2, "SWIM2 7.10.2"},
                    {kSwim1B, "SWIM1 7.9.8"}, {kSwim2B, "SWIM2 7.9.8"}}),
          NvmGen::W7);
  running(0x070A0200);
  uint32_t active = 9;
  EXPECT_EQ(in_engine([&] { return common_nvm_delete_unused_swim_images(&active); }), 0);
  EXPECT_EQ(active, 1u);
  EXPECT_TRUE(present(kSwim1));
  EXPECT_TRUE(present(kSwim2));
  EXPECT_FALSE(present(kSwim1B));
  EXPECT_FALSE(present(kSwim2B));
  EXPECT_TRUE(present(kVpd));
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// gone and kept together name all seven images the test builds, so each case settles the fate of
// every one. inactive asks for the SWIM group that is not running to be removed as well.
struct DeleteCase {
  const char* name;
  uint32_t kind;
  int inactive;
  std::vector<uint32_t> gone, kept;
};

class SwimDeletes : public SwimGroups, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(SwimDeletes, RemovesTheManagementFirmwareAndTheInactiveGroupAsAsked) {
  const DeleteCase& c = GetParam();
  testsupport::Nvm46020Builder b(NvmGen::W7, 32768);
  b.add_ext_image(kMfw1, 0x02000000, nvm_payload(256, "MFW1 7.10.2", 0, 3));
  b.add_ext_image(kMfw2, 0x02000000, nvm_payload(128, "", 0, 4));
  b.add_ext_image(kMfw2A, 0x02000000, nvm_payload(128, "", 0, 5));
  b.add_ext_image(kSwim1, 0x02000000, nvm_payload(256, "SWIM1 7.10.2", 0, 6));
  b.add_ext_image(kSwim2, 0x02000000, nvm_payload(256, "SWIM2 7.10.2", 0, 7));
  b.add_ext_image(kSwim1B, 0x02000000, nvm_payload(256, "SWIM1 7.9.8", 0, 8));
  b.add_ext_image(kSwim2B, 0x02000000, nvm_payload(256, "SWIM2 7.9.8", 0, 9));
  use_nvm(b.build(), NvmGen::W7);
  // Running 7.10.2 makes group A the active one, so the inactive group is B with its 7.9.8 images.
  running(0x070A0200);
  EXPECT_EQ(in_engine([&] { return common_nvm_delete_mfw_and_swim_images(c.kind, c.inactive); }), 0);
  for (uint32_t t : c.gone) EXPECT_FALSE(present(t)) << std::hex << t;
  for (uint32_t t : c.kept) EXPECT_TRUE(present(t)) << std::hex << t;
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// The kind governs only the management firmware and the flag only the SWIM images: with inactive 0
// both SWIM groups survive, even when all firmware is deleted. A kind outside the named ones, here
// 7, deletes as much firmware as delete_mfw_all.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SwimDeletes,
    ::testing::Values(
        DeleteCase{"AllWithInactiveGroup", delete_mfw_all, 1,
                   {kMfw1, kMfw2, kMfw2A, kSwim1B, kSwim2B}, {kSwim1, kSwim2}},
        DeleteCase{"SecondaryKeepsMfw1", delete_mfw_secondary, 0,
                   {kMfw2, kMfw2A}, {kMfw1, kSwim1, kSwim2, kSwim1B, kSwim2B}},
        DeleteCase{"NoneWithInactiveGroupOnlySwims", delete_mfw_none, 1,
                   {kSwim1B, kSwim2B}, {kMfw1, kMfw2, kMfw2A, kSwim1, kSwim2}},
        DeleteCase{"UnknownKindActsAsAll", 7, 0, {kMfw1, kMfw2, kMfw2A},
                   {kSwim1, kSwim2, kSwim1B, kSwim2B}}),
    [](const ::testing::TestParamInfo<DeleteCase>& i) { return i.param.name; });

// Removal goes by image type, not version: SWIM1 in group B carries the same version as the kept
// one in group A, and its SWIM2 a different one, yet both go.
TEST_F(SwimGroups, GroupBIsRemovedWhole) {
  use_nvm(nvm_with({{kSwim1, "SWIM1 7.10.2"}, {kSwim1B, "SWIM1 7.10.2"}, {kSwim2B, "SWIM2 7.1.0"}}),
          NvmGen::W7);
  EXPECT_EQ(in_engine([] { return common_nvm_delete_swim_group_b_images(); }), 0);
  EXPECT_TRUE(present(kSwim1));
  EXPECT_FALSE(present(kSwim1B));
  EXPECT_FALSE(present(kSwim2B));
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// A missing extended directory is not an error: every lookup and removal returns 0, reports no
// group and writes nothing.
TEST_F(SwimGroups, WithoutExtendedDirectoryNothingIsFoundOrRemoved) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 16384);
  b.add_dir_image(0x10000000, 0x01000000, nvm_payload(256));
  use_nvm(b.build(), NvmGen::W7);
  running(0x070A0200);
  uint32_t active = 0, fresh = 9, groups = 0;
  in_engine([&] {
    EXPECT_EQ(common_nvm_find_active_unused_swim_images(&active, &fresh), 0);
    // Checked here because the next call stores into fresh again.
    EXPECT_EQ(fresh, 0u);
    EXPECT_EQ(common_nvm_find_same_version_active(&groups, &fresh), 0);
    EXPECT_EQ(common_nvm_delete_unused_swim_images(&active), 0);
    EXPECT_EQ(common_nvm_delete_mfw_and_swim_images(delete_mfw_all, 1), 0);
    EXPECT_EQ(common_nvm_delete_swim_group_b_images(), 0);
    return 0;
  });
  EXPECT_EQ(active, 0u);
  EXPECT_EQ(groups, 0u);
  EXPECT_EQ(writes_, 0u);
}

TEST_F(SwimGroups, NoSharedMemoryIsAFailureThatRemovesNothing) {
  use_nvm(nvm_with({{kSwim1B, "SWIM1 7.9.8"}}), NvmGen::W7);
  // Takes back the address set in SetUp, so the running version cannot be read and no group can be
  // judged unused.
  api_.registers[0xA2B4] = 0;
  testsupport::EngineCapture capture;
  uint32_t active = 5;
  EXPECT_EQ(in_engine([&] { return common_nvm_delete_unused_swim_images(&active); }), -1);
  // The output is cleared even on failure, so a caller does not see the earlier 5.
  EXPECT_EQ(active, 0u);
  EXPECT_NE(capture.console().find("No shared memory address"), std::string::npos);
  EXPECT_EQ(writes_, 0u);
}

}  // namespace
