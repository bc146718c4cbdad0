/*
 * Runs the VLAN table, NIV and port-profile calls against a simulated eight-function adapter and
 * checks their return codes and the bytes left in its NVM. run() builds an image, keeps a copy in
 * before_, starts the simulation and looks up where the VLAN and NIV blocks lie; a test has to
 * call it first, since the record and offsets used later are set there. Refusal tests compare the
 * NVM with before_, while the fault plans fail driver requests in turn and then retry. From the
 * setters, 201 means success with a change and 0 success without one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "family46020/family46020.h"
#include "ov_niv_cfg.h"
#include "ov_vlan_table_cfg.h"
#include "sim/family46020/link_speed.h"
#include "tests/support/family46020_sim.h"
#include "tests/support/nvm46020_cfg.h"

namespace {

using sim::family46020::ChipSetup;
using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::kFeatAt;
using testsupport::put_fixed_word;

constexpr uint32_t kVlan = 0x80800001, kNiv = 0xD0000001, kProfiles = 0xD0000003;

// The version is at byte 0, the port modes at byte 4, and eight 532-byte function entries start at
// byte 8. They end at 8 + 8 * 532 = 4264, inside the default size.
NvmBytes vlan_image(uint32_t version = 1, uint32_t size = 4296) {
  NvmBytes t(size, 0);
  testsupport::nvm_put_be32(t, 0, version);
  return t;
}

// Each word holds 0xA0000000 plus its own byte offset, so a value read back tells where it came
// from: 0xA0001400 is the word at byte 5120, the start of the second half.
NvmBytes profile_image() {
  NvmBytes p(10240);
  for (uint32_t i = 0; i < p.size(); i += 4) testsupport::nvm_put_be32(p, i, 0xA0000000u + i);
  return p;
}

// A four-port W7 adapter with its eight functions.
class VlanNiv : public testsupport::Family46020Sim {
 protected:
  VlanNiv() { tag_ = 0xB3; }
  void run(std::vector<std::pair<uint32_t, NvmBytes>> images = {
               {kVlan, vlan_image()}, {kNiv, NvmBytes(1124, 0)}, {kProfiles, profile_image()}}) {
    testsupport::Nvm46020Fixture f;
    f.ext_images = std::move(images);
    before_ = testsupport::fixture_nvm46020(NvmGen::W7, f);
    // The iSCSI MAC of port 0 of path 0.
    put_fixed_word(before_, 324, 0x024F);
    put_fixed_word(before_, 328, 0x56990000);
    // The MAC words are patched before the adapters get the image, so before_ is also what the NVM
    // holds when a test begins.
    fns_ = add(sim::family46020::w7_chip(), 8, before_);
    start();
    for (unsigned fn = 0; fn < 8; ++fn) live("eth" + std::to_string(fn))->line_speed = 6;
    // This is a copy, so the line speed has to be set before it is taken.
    rec_ = *live("eth0");
    Get46020CfgOffsetLen(&rec_, kVlan, &vlan_at_, &len_);
    Get46020CfgOffsetLen(&rec_, kNiv, &niv_at_, &len_);
  }
  uint32_t word(uint32_t at) const { return testsupport::nvm_be32(fns_[0]->nvm, at); }
  void expect_sound() const {
    EXPECT_TRUE(testsupport::validate_nvm46020(fns_[0]->nvm, NvmGen::W7).empty());
  }
  // Uses EXPECT, because a fatal assertion can't stand in a function that returns a value.
  _OV_NIV_CFG niv(uint32_t version = 3) {
    _OV_NIV_CFG c{};
    c.version = version;
    EXPECT_EQ(Get46020NivCfg(&rec_, &c), 0u);
    return c;
  }

  NvmBytes before_;
  std::vector<sim::Adapter*> fns_;
  ADAPTER_INFO rec_{};
  uint32_t vlan_at_ = 0, niv_at_ = 0, len_ = 0;
};

// Bitmap words differ by function and by index, and their bytes differ from each other, so a
// misplaced entry or a wrong byte order shows up. Word 0 of function 3 is 0x01020300 + 48 =
// 0x01020330.
std::unique_ptr<_OV_VLAN_TABLE_CFG> vlan_record() {
  auto c = std::make_unique<_OV_VLAN_TABLE_CFG>();
  memset(c.get(), 0, sizeof *c);
  c->version = 1;
  const uint8_t modes[4] = {1, 2, 0, 2};
  for (int p = 0; p < 4; ++p) c->ports[p].vlan_mode = modes[p];
  for (uint32_t f = 0; f < 8; ++f) {
    c->funcs[f].pvid = uint16_t(100 + f);
    c->funcs[f].pcp = uint8_t(f & 7);
    c->funcs[f].extra = 0x5A;
    for (uint32_t i = 0; i < 128; ++i) c->funcs[f].vlan_bitmap[i] = 0x01020300u + 16 * f + i;
  }
  return c;
}

TEST_F(VlanNiv, AVlanTableIsStoredInTheFirmwareOrderAndReadsBack) {
  run();
  auto c = vlan_record();
  ASSERT_EQ(Set46020NicVLanCfg(&rec_, c.get()), 201u);
  expect_sound();
  // The modes of ports 0, 2, 1 and 3 are 1, 0, 2 and 2, which fill the word from its low byte.
  EXPECT_EQ(word(vlan_at_ + 4), 0x02020001u) << "ports 0, 2, 1, 3 from the low byte up";
  // The first word of function 3's entry has extra 0x5A in the top byte, pcp 3 below it and pvid
  // 103, or 0x67, in the low half.
  EXPECT_EQ(word(vlan_at_ + 8 + 532 * 3), 0x5A030067u);
  EXPECT_EQ(word(vlan_at_ + 8 + 532 * 3 + 4), 0x01020330u);
  // The caller's bitmap is left big-endian: its bytes are the NVM's.
  EXPECT_EQ(0, memcmp(c->funcs[3].vlan_bitmap, &fns_[0]->nvm[vlan_at_ + 8 + 532 * 3 + 4], 512));

  auto got = std::make_unique<_OV_VLAN_TABLE_CFG>();
  memset(got.get(), 0, sizeof *got);
  got->version = 1;
  ASSERT_EQ(Get46020NicVLanCfg(&rec_, got.get()), 0u);
  // A fresh record is needed here: the set left c's bitmaps big-endian, so c no longer holds the
  // host-order values that the reader returns.
  auto want = vlan_record();
  for (int p = 0; p < 4; ++p) EXPECT_EQ(got->ports[p].vlan_mode, want->ports[p].vlan_mode);
  for (uint32_t f = 0; f < 8; ++f) {
    EXPECT_EQ(got->funcs[f].pvid, want->funcs[f].pvid);
    EXPECT_EQ(got->funcs[f].pcp, want->funcs[f].pcp);
    EXPECT_EQ(got->funcs[f].extra, 0) << "not read back";
    EXPECT_EQ(0, memcmp(got->funcs[f].vlan_bitmap, want->funcs[f].vlan_bitmap, 512));
  }
  EXPECT_EQ(Set46020NicVLanCfg(&rec_, want.get()), 0u) << "the same table again";
}

// One row makes a single edit to the valid record of vlan_record(). Rows with rc 201 sit on the
// last accepted value, their neighbours just past it.
struct VlanRefusal {
  const char* name;
  std::function<void(_OV_VLAN_TABLE_CFG&)> edit;
  uint32_t rc;
};

class VlanBounds : public VlanNiv, public testing::WithParamInterface<VlanRefusal> {};

TEST_P(VlanBounds, AreCheckedBeforeAnythingIsWritten) {
  run();
  auto c = vlan_record();
  GetParam().edit(*c);
  EXPECT_EQ(Set46020NicVLanCfg(&rec_, c.get()), GetParam().rc);
  // An accepted row changes the NVM, so the comparison with the starting image applies to refusals
  // alone.
  if (GetParam().rc != 201) {
    EXPECT_EQ(fns_[0]->nvm, before_);
  }
}

// The limits are pvid 4094, pcp 7 and mode 2; one more gives 5. A record version other than the
// expected one has its own code, 54.
INSTANTIATE_TEST_SUITE_P(
    Values, VlanBounds,
    testing::Values(VlanRefusal{"Pvid4094", [](auto& c) { c.funcs[7].pvid = 4094; }, 201},
                    VlanRefusal{"Pvid4095", [](auto& c) { c.funcs[7].pvid = 4095; }, 5},
                    VlanRefusal{"Pcp7", [](auto& c) { c.funcs[2].pcp = 7; }, 201},
                    VlanRefusal{"Pcp8", [](auto& c) { c.funcs[2].pcp = 8; }, 5},
                    VlanRefusal{"Mode3", [](auto& c) { c.ports[3].vlan_mode = 3; }, 5},
                    VlanRefusal{"RecordVersion2", [](auto& c) { c.version = 2; }, 54}),
    [](const testing::TestParamInfo<VlanRefusal>& i) { return std::string(i.param.name); });

struct OddTable {
  const char* name;
  NvmBytes image;  // empty: none
  uint32_t rc;
};

class OddVlanTable : public VlanNiv, public testing::WithParamInterface<OddTable> {};

// The record passed in is a valid one, so the code returned comes from the stored image. Reader
// and writer must agree on it.
TEST_P(OddVlanTable, IsNotTouched) {
  // An empty image stands for an adapter without any of the three images, not for a present image
  // of length zero.
  if (GetParam().image.empty())
    run({});
  else
    run({{kVlan, GetParam().image}});
  auto c = vlan_record();
  EXPECT_EQ(Set46020NicVLanCfg(&rec_, c.get()), GetParam().rc);
  EXPECT_EQ(Get46020NicVLanCfg(&rec_, c.get()), GetParam().rc);
  EXPECT_EQ(fns_[0]->nvm, before_);
}

// The short image stops at byte 4096, inside the last function's entry, which runs from byte 3732
// to 4264.
INSTANTIATE_TEST_SUITE_P(Images, OddVlanTable,
                         testing::Values(OddTable{"Version2", vlan_image(2), 54},
                                         OddTable{"ShortImage", vlan_image(1, 4096), 36},
                                         OddTable{"Absent", {}, 235}),
                         [](const testing::TestParamInfo<OddTable>& i) { return std::string(i.param.name); });

// The image spans several driver requests: after a failure, whole or
// torn, the old image is put back; the next successful set writes it all.
TEST_F(VlanNiv, EveryFailedVlanWriteIsReportedAndARetryRestoresTheTable) {
  run();
  auto c = vlan_record();
  ASSERT_EQ(Set46020NicVLanCfg(&rec_, c.get()), 201u);
  // The result of an undisturbed set is the reference that each retry has to reproduce byte for
  // byte.
  const NvmBytes after = fns_[0]->nvm;
  const unsigned writes = testsupport::fault_plan(
      *fns_[0], before_,
      [&] {
        // Built anew for each attempt, because a set can leave the bitmaps byte-swapped and a
        // second use of the same record would then store other values.
        auto k = vlan_record();
        return Set46020NicVLanCfg(&rec_, k.get());
      },
      [&](const NvmBytes& nvm, unsigned) {
        EXPECT_TRUE(nvm == before_);
        auto k = vlan_record();
        fns_[0]->nvm = nvm;
        EXPECT_EQ(Set46020NicVLanCfg(&rec_, k.get()), 201u);
        EXPECT_EQ(fns_[0]->nvm, after);
      });
  // Pins how many driver requests one set takes, so that a change in the splitting is noticed and
  // the plan is known to have covered them.
  EXPECT_EQ(writes, 5u);
}

// The NIV block is all zeros here, so the values checked are filled in by the reader, and reading
// must not store them.
TEST_F(VlanNiv, AnNivBlockWithoutMacsReadsAsTheDefaults) {
  run();
  const _OV_NIV_CFG c = niv();
  EXPECT_EQ(fns_[0]->nvm, before_);
  const uint8_t mac0[8] = {0x02, 0x4F, 0x56, 0x77, 0, 0, 0, 0};
  for (uint32_t f = 0; f < 8; ++f) {
    SCOPED_TRACE(f);
    const OV_NIV_FUNC& e = c.funcs[f];
    EXPECT_EQ(e.flags, f < 4 ? 7 : 3);
    EXPECT_EQ(e.bw_max, 25u);
    EXPECT_EQ(e.bw_weight, 0u);
    uint8_t mac[8];
    memcpy(mac, mac0, 8);
    // The last byte of the MAC steps by two per function: function 5 gets 02:4F:56:77:00:0A. The
    // iSCSI address follows the same rule from its own base.
    mac[5] = uint8_t(2 * f);
    EXPECT_EQ(0, memcmp(e.mac_addr, mac, 8));
    const uint8_t iscsi[8] = {0x02, 0x4F, 0x56, 0x99, 0, uint8_t(2 * f), 0, 0};
    EXPECT_EQ(0, memcmp(e.iscsi_mac_addr, iscsi, 8));
    EXPECT_EQ(0, memcmp(e.fcoe_mac_addr, iscsi, 8));
    // The node name is 0x20, 0x00 and then the six bytes of the storage MAC.
    const uint8_t node[8] = {0x20, 0, 0x02, 0x4F, 0x56, 0x99, 0, uint8_t(2 * f)};
    EXPECT_EQ(0, memcmp(e.fcoe_wwn_node_name, node, 8));
  }
  for (int p = 0; p < 4; ++p) EXPECT_EQ(c.ports[p].flow_control, 0) << "0x200 reads as automatic";
  EXPECT_EQ(c.mode & 1, 0u);
}

TEST_F(VlanNiv, NivSettingsAreStoredAndTheModeReachesBothPaths) {
  run();
  _OV_NIV_CFG c = niv();
  c.mode = 1;
  c.ports[1].flow_control = 3;  // block port word 2: path 0's... port 0 of path 1
  // Functions 0 and 4 are weighed together, and 60 + 40 makes the required 100.
  c.funcs[0].bw_weight = 60;
  c.funcs[4].bw_weight = 40;
  c.funcs[4].flag8 = 1;
  c.funcs[1].flags = 0x9;
  // Ten bytes take in the terminating zero, which the string comparison further down relies on.
  memcpy(c.funcs[2].words, "Profile-A", 10);
  ASSERT_EQ(Set46020NivCfg(&rec_, &c), 201u);
  expect_sound();
  // The shift binds tighter than the mask, so this is bits 8 to 10 of the feature word. It must
  // read 4 on both paths, or they would disagree on the mode.
  for (int h = 0; h < 2; ++h) EXPECT_EQ(word(kFeatAt[h]) >> 8 & 7, 4u);
  EXPECT_EQ(word(niv_at_ + 12 + 4 * 2) & 0xFF, 3u);
  // Function entries are 136 bytes long and start at byte 36, so eight of them end at 1124, the
  // size of the image. flag8 is bit 8 of the entry's second word.
  EXPECT_EQ(word(niv_at_ + 36 + 136 * 4 + 4) & 0x100, 0x100u);
  const _OV_NIV_CFG got = niv();
  EXPECT_EQ(got.mode & 1, 1u);
  EXPECT_EQ(got.ports[1].flow_control, 3);
  EXPECT_EQ(got.funcs[0].bw_weight, 60u);
  EXPECT_EQ(got.funcs[4].flag8, 1);
  EXPECT_EQ(got.funcs[1].flags & 0xF, 0x9);
  EXPECT_STREQ(reinterpret_cast<const char*>(got.funcs[2].words), "Profile-A");

  // The same text in other letters is no change.
  memcpy(c.funcs[2].words, "PROFILE-a", 10);
  // The mode is changed in a copy, so rec_ goes on describing an adapter outside NIV mode for the
  // niv() calls.
  ADAPTER_INFO r = rec_;
  r.mf_mode = 3;
  EXPECT_EQ(Set46020NivCfg(&r, &c), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(niv().funcs[2].words), "Profile-A");
  // Leaving NIV on an adapter in NIV mode.
  c.mode = 0;
  EXPECT_EQ(Set46020NivCfg(&r, &c), 201u);
  for (int h = 0; h < 2; ++h) EXPECT_EQ(word(kFeatAt[h]) >> 8 & 7, 1u);
}

// The edit starts from the defaults that niv() reads, so what it changes is the one reason for the
// expected code.
struct NivRefusal {
  const char* name;
  std::function<void(_OV_NIV_CFG&)> edit;
  uint32_t rc;
};

class NivChecks : public VlanNiv, public testing::WithParamInterface<NivRefusal> {};

TEST_P(NivChecks, AreMadeBeforeAnythingIsWritten) {
  run();
  _OV_NIV_CFG c = niv();
  GetParam().edit(c);
  EXPECT_EQ(Set46020NivCfg(&rec_, &c), GetParam().rc);
  if (GetParam().rc != 0) {
    EXPECT_EQ(fns_[0]->nvm, before_);
  } else {
    expect_sound();
    EXPECT_EQ(niv().funcs[3].bw_max, 25u) << "the defaults are written";
  }
}

// Weights of 50 and 40 fail because they add up to 90, yet all zeros pass. The two FCoE rows
// differ: one function may not have both storage kinds, and functions 0 and 4 may not both have
// FCoE.
INSTANTIATE_TEST_SUITE_P(
    Records, NivChecks,
    testing::Values(
        NivRefusal{"Weights50And40", [](auto& c) { c.funcs[0].bw_weight = 50, c.funcs[4].bw_weight = 40; }, 5},
        NivRefusal{"WeightsZero", [](auto&) {}, 0},
        NivRefusal{"WeightAbove100", [](auto& c) { c.funcs[3].bw_weight = 101; }, 5},
        NivRefusal{"MaximumAbove100", [](auto& c) { c.funcs[3].bw_max = 101; }, 5},
        NivRefusal{"IscsiAndFcoe", [](auto& c) { c.funcs[5].flags = 0xF; }, 5},
        NivRefusal{"TwoFcoe", [](auto& c) { c.funcs[0].flags = 9, c.funcs[4].flags = 9; }, 5},
        NivRefusal{"FlowControl5", [](auto& c) { c.ports[2].flow_control = 5; }, 5},
        NivRefusal{"Version4", [](auto& c) { c.version = 4; }, 54}),
    [](const testing::TestParamInfo<NivRefusal>& i) { return std::string(i.param.name); });

TEST_F(VlanNiv, NivBandwidthIsAppliedAtOnceInNivMode) {
  run();
  // Has to be in place before the set, or the requests would not be recorded.
  auto driver = sim::family46020::take_link_requests(fns_);
  _OV_NIV_CFG c = niv();
  c.mode = 1;
  c.funcs[6].bw_max = 50;
  ADAPTER_INFO r = rec_;
  r.mf_mode = 3;
  EXPECT_EQ(Set46020NivCfg(&r, &c), 201u) << "the block's defaults reach NVM";
  // A maximum of 50 percent becomes a request for 5000. The other functions keep their default 25
  // and get no request.
  EXPECT_EQ(driver->speed_requests, (std::vector<std::pair<std::string, uint32_t>>{{"eth6", 5000}}));
  EXPECT_EQ(Set46020NivCfg(&r, &c), 0u);
  driver->refuse_sset = EPERM;
  c.funcs[6].bw_max = 30;
  EXPECT_EQ(Set46020NivCfg(&r, &c), 201u) << "a failed live update counts as a change";
}

TEST_F(VlanNiv, EveryFailedNivWriteIsReportedAndLeavesTheOldSetting) {
  run();
  _OV_NIV_CFG c = niv();
  c.mode = 1;
  // Each attempt works on its own copy of c, so nothing the setter writes into the record carries
  // over to the next.
  const unsigned writes = testsupport::fault_plan(
      *fns_[0], before_, [&] { _OV_NIV_CFG k = c; return Set46020NivCfg(&rec_, &k); },
      [&](const NvmBytes& nvm, unsigned) {
        // Requests 1 and 2 carry the block, 3 and 4 the feature blocks. A
        // failed request, whole or torn, has its old bytes put back, and so
        // have the blocks written before it: the old setting stays whole,
        // and a retry writes everything.
        EXPECT_TRUE(nvm == before_);
        fns_[0]->nvm = nvm;
        _OV_NIV_CFG k = c;
        EXPECT_EQ(Set46020NivCfg(&rec_, &k), 201u);
        expect_sound();
      });
  EXPECT_EQ(writes, 4u);
}

// The first two ports each have a 5120-byte slice of the image, 1280 words long. Port 1 therefore
// starts at 0xA0001400 and ends with the word at byte 10236.
TEST_F(VlanNiv, PortProfilesOfPortsZeroAndOne) {
  run();
  for (sim::Adapter* a : fns_)
    for (uint32_t base : {sim::family46020::kShmem2At, sim::family46020::kShmem2At + 0x1000}) {
      // Both places are filled for every function, so the result doesn't depend on which one a
      // function reads. The word at 180 becomes the low half of shmem_word, the one at 184 the
      // high half.
      a->registers->set_reg32(base + 180, 0x11112222);
      a->registers->set_reg32(base + 184, 0x33334444);
    }
  auto p = std::make_unique<_OV_NIV_PORT_PROFILE>();
  for (unsigned fn : {0u, 1u}) {
    memset(p.get(), 0, sizeof *p);
    p->version = 1;
    ADAPTER_INFO r = *live("eth" + std::to_string(fn));
    ASSERT_EQ(GetNivPortProfile(&r, p.get()), 0u);
    EXPECT_EQ(p->shmem_word, 0x3333444411112222ull);
    EXPECT_EQ(p->profiles[0], 0xA0000000u + 5120 * fn);
    EXPECT_EQ(p->profiles[1279], 0xA0000000u + 5120 * fn + 5116);
  }
  // A third slice would begin at byte 10240, which is just where the image ends.
  ADAPTER_INFO third = *live("eth2");
  EXPECT_EQ(GetNivPortProfile(&third, p.get()), 36u) << "the image has no slice for port 2";
  p->version = 2;
  EXPECT_EQ(GetNivPortProfile(&rec_, p.get()), 54u);
  fns_[0]->registers->set_reg32(0xA460, 0x7FFFFFF0);  // shmem2 outside the window
  // The version has to be valid again, or the call would return 54 and the window check would not
  // be seen.
  p->version = 1;
  EXPECT_EQ(GetNivPortProfile(&rec_, p.get()), 98u);
}

}  // namespace
