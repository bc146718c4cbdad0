// The management API's configuration calls of family 46020 end to end on a
// simulated four-port W7 adapter: each reaches the back-end (no 36), a set
// is read back by its get, and the NVM stays sound throughout.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "family46020/family46020.h"
#include "ov_nic_part_cfg.h"
#include "ov_niv_cfg.h"
#include "ov_res_cfg.h"
#include "ov_uba_params.h"
#include "ov_vlan_table_cfg.h"
#include "ovmapi_dcb.h"
#include "ovmapi_nvram_cfg.h"
#include "ovmapi_sriov.h"
#include "sim/family46020/velkx_chip.h"
#include "tests/support/family46020_sim.h"
#include "tests/support/nvm46020_cfg.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;

// Starts eight functions over one NVM that already holds the extended images the tests work on,
// and opens eth0. The tests make their management calls through h_ and look at the stored bytes
// through fns_[0].
class ConfigCalls : public testsupport::Family46020Sim {
 protected:
  ConfigCalls() { tag_ = 0xB4; }
  void SetUp() override {
    // The base set-up comes first, then the adapters and their registers, then start(); the handle
    // can be opened only once the host is running.
    Family46020Sim::SetUp();
    testsupport::Nvm46020Fixture f;
    NvmBytes vlan(4296, 0);
    vlan[3] = 1;
    f.ext_images = {{0x80800001, vlan}, {0x50000001, NvmBytes(508, 0)},
                    {0xD0000001, NvmBytes(1124, 0)}, {0xD0000003, NvmBytes(10240, 0)}};
    fns_ = add(sim::family46020::w7_chip(), 8, testsupport::fixture_nvm46020(NvmGen::W7, f), 3,
               sim::family46020::kW7Subsystem);
    for (sim::Adapter* a : fns_) a->registers->set_reg32(sim::family46020::kShmemAt + 8, 0x07040000);
    start();
    h_ = handle("eth0");
  }
  // The validator returns a list of faults, so empty means sound. Tests call this last, after all
  // their sets have changed the NVM.
  void expect_sound() {
    EXPECT_TRUE(testsupport::validate_nvm46020(fns_[0]->nvm, NvmGen::W7).empty());
  }
  std::vector<sim::Adapter*> fns_;
  uint32_t h_ = 0;
};

TEST_F(ConfigCalls, PortFeatureCallsReachTheBackEnd) {
  OV_UBA_PARAMS uba{};
  uba.version = 3;
  // Reads the current settings first, so the set below changes three fields and hands the others
  // back as they were.
  ASSERT_EQ(OVmapiGetUBAParams(h_, &uba), 0u);
  uba.boot_prot = 4;
  uba.vlan_enable = 1;
  uba.vlan_value = 7;
  EXPECT_EQ(OVmapiSetUBAParams(h_, &uba), 0u);
  // A fresh struct, so the values compared below cannot be left over from the one passed to the
  // set.
  OV_UBA_PARAMS got{};
  got.version = 3;
  ASSERT_EQ(OVmapiGetUBAParams(h_, &got), 0u);
  EXPECT_EQ(got.boot_prot, 4u);
  EXPECT_EQ(got.vlan_value, 7u);

  // This and most later sets report success with 201, not 0; the read-back that follows shows that
  // the value was stored.
  EXPECT_EQ(OVmapiSetFLRCfg(h_, 1), 201u);
  uint32_t flr = 0;
  ASSERT_EQ(OVmapiGetFLRCfg(h_, &flr), 0u);
  EXPECT_EQ(flr, 1u);

  OV_DCB_NVRAM_CFG dcb{1, 1};
  EXPECT_EQ(OVmapiSetDcbNvramCfg(h_, &dcb), 201u);
  // Cleared so that the 1 expected below has to come from the NVM.
  dcb.value = 0;
  ASSERT_EQ(OVmapiGetDcbNvramCfg(h_, &dcb), 0u);
  EXPECT_EQ(dcb.value, 1u);

  _OV_RES_CFG res{};
  res.version = 3;
  res.resource_mode = 2;
  EXPECT_EQ(OVmapiSetResourceConfig(h_, &res), 201u);
  // Clearing the struct also wipes its version, which must be filled in again before the get.
  res = {};
  res.version = 3;
  ASSERT_EQ(OVmapiGetResourceConfig(h_, &res), 0u);
  EXPECT_EQ(res.resource_mode, 2u);

  EXPECT_EQ(OVmapiSetSRIOVforSF(h_, 1, 24), 201u);
  uint32_t enabled = 0, count = 0;
  ASSERT_EQ(OVmapiGetSRIOVforSF(h_, &enabled, &count), 0u);
  EXPECT_EQ(enabled, 1u);
  EXPECT_EQ(count, 24u);
  expect_sound();
}

TEST_F(ConfigCalls, PartitionNivAndVlanCallsReachTheBackEnd) {
  auto part = std::make_unique<_OV_NIC_PART_CFG>();
  memset(part.get(), 0, sizeof *part);
  part->version = 5;
  ASSERT_EQ(OVmapiGetNicPartCfg(h_, part.get()), 0u);
  for (auto& p : part->ports) p.flow_control = 1;
  for (auto& p : part->ports2) p.flow_control = 1;
  EXPECT_EQ(OVmapiSetNicPartCfg(h_, part.get()), 201u);
  EXPECT_EQ(OVmapiConfigNicPartMAC(h_), 0u) << "an NPAR1.5 board: rewritten, no restart";

  auto niv = std::make_unique<_OV_NIV_CFG>();
  memset(niv.get(), 0, sizeof *niv);
  niv->version = 3;
  ASSERT_EQ(OVmapiGetNivCfg(h_, niv.get()), 0u);
  niv->mode = 1;
  EXPECT_EQ(OVmapiSetNivCfg(h_, niv.get()), 201u);
  // Cleared before the read-back for the same reason as the DCB value. Only bit 0 is compared
  // afterwards, so other mode bits may be set.
  niv->mode = 0;
  ASSERT_EQ(OVmapiGetNivCfg(h_, niv.get()), 0u);
  EXPECT_EQ(niv->mode & 1, 1u);

  auto vlan = std::make_unique<_OV_VLAN_TABLE_CFG>();
  memset(vlan.get(), 0, sizeof *vlan);
  vlan->version = 1;
  // No get comes first: the set replaces the whole table, with zeros everywhere except function
  // 3's pvid.
  vlan->funcs[3].pvid = 42;
  EXPECT_EQ(OVmapiSetVLANTableCfg(h_, vlan.get()), 201u);
  vlan->funcs[3].pvid = 0;
  ASSERT_EQ(OVmapiGetVLANTableCfg(h_, vlan.get()), 0u);
  EXPECT_EQ(vlan->funcs[3].pvid, 42);

  auto profile = std::make_unique<_OV_NIV_PORT_PROFILE>();
  memset(profile.get(), 0, sizeof *profile);
  profile->version = 1;
  EXPECT_EQ(OVmapiGetNivPortProfile(h_, profile.get()), 0u);
  expect_sound();
}

}  // namespace

namespace {

// Through the management API no recovery copy is made: a VLAN table or NIV
// setting that fails at any of its writes, whole or torn, leaves the old
// one, and the retry stores the new one whole.
TEST_F(ConfigCalls, EveryFailedVlanOrNivWriteLeavesTheOldTable) {
  auto vlan = std::make_unique<_OV_VLAN_TABLE_CFG>();
  memset(vlan.get(), 0, sizeof *vlan);
  vlan->version = 1;
  for (uint32_t f = 0; f < 8; ++f) {
    // Function 0 gets pvid 100 and function 7 gets 107, and the bitmap words are all nonzero, so
    // the new table differs from the mostly zero stored one along its length and a partial write
    // shows.
    vlan->funcs[f].pvid = uint16_t(100 + f);
    for (uint32_t i = 0; i < 128; ++i) vlan->funcs[f].vlan_bitmap[i] = 0x01020300u + i;
  }
  auto niv = std::make_unique<_OV_NIV_CFG>();
  memset(niv.get(), 0, sizeof *niv);
  niv->version = 3;
  ASSERT_EQ(OVmapiGetNivCfg(h_, niv.get()), 0u);
  niv->mode = 1;
  niv->funcs[2].bw_max = 40;
  const struct {
    const char* what;
    std::function<uint32_t()> set;
    // The number of NVM writes one successful set is expected to take.
    unsigned writes;
  } tables[] = {
      {"VLAN table",
       [&] {
         // Each attempt passes its own copy, so whatever a call changes in its argument cannot
         // reach the next attempt.
         auto k = std::make_unique<_OV_VLAN_TABLE_CFG>(*vlan);
         return OVmapiSetVLANTableCfg(h_, k.get());
       },
       5},
      {"NIV",
       [&] {
         auto k = std::make_unique<_OV_NIV_CFG>(*niv);
         return OVmapiSetNivCfg(h_, k.get());
       },
       4},
  };
  const NvmBytes before = fns_[0]->nvm;
  for (const auto& t : tables) {
    SCOPED_TRACE(t.what);
    // Undoes the previous table's set, so both tables start from the same NVM.
    fns_[0]->nvm = before;
    ASSERT_EQ(t.set(), 201u);
    const NvmBytes after = fns_[0]->nvm;
    // A set that changed nothing would make the comparisons below meaningless.
    ASSERT_NE(after, before);
    // Repeats the set from the old NVM with a failure at one write after another and hands the NVM
    // left by each to the callback. That NVM must equal the old one, and a retry from it must end
    // byte for byte like the undisturbed set.
    const unsigned writes = testsupport::fault_plan(*fns_[0], before, t.set, [&](const NvmBytes& nvm, unsigned) {
      EXPECT_TRUE(nvm == before);
      fns_[0]->nvm = nvm;
      EXPECT_EQ(t.set(), 201u);
      EXPECT_TRUE(fns_[0]->nvm == after);
    });
    // Pins the count, so a write added to or dropped from the sequence shows up here.
    EXPECT_EQ(writes, t.writes);
  }
}

}  // namespace
