// Whose adapter it is: the family filter of the predicates, list ends, and
// the packed id check.
#include <gtest/gtest.h>

#include "tcl_diag/diag/oem_adapter_lists.h"
#include "tcl_diag/diag/upgrade46020/option_presets.h"
#include "tests/support/engine_fixture.h"

namespace {

using namespace oemlists;

// The adapter rows come from the lists themselves, so no ids are spelled out here. The two ASSERTs
// on family pin what the test relies on: row 0 of kv_adapter_list is a 46020 entry and row 2 a W8
// one. Reordering that list stops the test there.
TEST(OemAdapterLists, PredicatesKeepToTheirFamily) {
  const _adapter_prop& w7row = kv_adapter_list[0];
  ASSERT_EQ(w7row.family, kFamily46020);
  EXPECT_TRUE(is_kv_adapter(w7row.vid, w7row.svid, w7row.ssid));
  EXPECT_TRUE(is_w7_kv_adapter(w7row.vid, w7row.svid, w7row.ssid));
  EXPECT_FALSE(is_orvane_w8_adapter(w7row.vid, w7row.svid, w7row.ssid));
  const _adapter_prop& w8row = kv_adapter_list[2];
  ASSERT_EQ(w8row.family, kFamilyW8);
  EXPECT_TRUE(is_kv_adapter(w8row.vid, w8row.svid, w8row.ssid));
  EXPECT_FALSE(is_w7_kv_adapter(w8row.vid, w8row.svid, w8row.ssid));
  const _adapter_prop& menzo = menzo_adapter_list[0];
  EXPECT_TRUE(is_menzo_w7_adapter(menzo.vid, menzo.svid, menzo.ssid));
  const _adapter_prop& tarvo = tarvo_adapter_list[0];
  EXPECT_TRUE(is_tarvo_w8_adapter(tarvo.vid, tarvo.svid, tarvo.ssid));
  // Vendor and subsystem vendor still match; the SSID alone is moved by 0x100, so it must take
  // part in the match.
  EXPECT_FALSE(is_tarvo_w8_adapter(tarvo.vid, tarvo.svid, uint16_t(tarvo.ssid + 0x100)));
  const _adapter_prop& open = kv_open_adapter_list[0];
  EXPECT_TRUE(is_channel_w8_adapter(open.vid, open.did, open.svid, open.ssid));
  const _adapter_prop& own = orvane_adapter_list[0];
  EXPECT_TRUE(is_this_adapter(own.vid, own.did, own.svid, own.ssid, own.did, own.ssid));
  // Only the fifth argument, the device id to compare with, is off by one.
  EXPECT_FALSE(is_this_adapter(own.vid, own.did, own.svid, own.ssid, uint16_t(own.did + 1),
                               own.ssid));
  EXPECT_TRUE(is_kv_tessel_adapters(kv_tessel_ssids[1]));
  // Subsystem ids are the same in both calls; the vendor id decides.
  EXPECT_TRUE(common_nvm_is_oem_npar_device(kEarlier, kServerMaker, kv_npar_ssids[12]));
  EXPECT_FALSE(common_nvm_is_oem_npar_device(kMaker, kServerMaker, kv_npar_ssids[12]));
}

TEST(OemAdapterLists, AnAbsentOrEmptyListHoldsNothing) {
  EXPECT_FALSE(is_adapter_in_list(0, 0, 0, 0, nullptr));
  // The ZERO row ends a list, so the lookup has to stop at it before comparing, even when the ids
  // asked for are all zero.
  const _adapter_prop empty[] = {ZERO};
  EXPECT_FALSE(is_adapter_in_list(0, 0, 0, 0, empty));
  const _adapter_prop& r = run_crc_check_adapter_list[1];
  EXPECT_TRUE(is_adapter_in_list(r.vid, r.did, r.svid, r.ssid, run_crc_check_adapter_list));
}

TEST(OemAdapterLists, CheckVidDidUnpacksNetworkOrderIds) {
  enginetest::Interp interp;
  Tcl_SetVar2(interp, "::toe", "VID", "0x3344", TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "::toe", "DID", "0x1122", TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "::toe", "SVID", "0x5566", TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "::toe", "SSID", "0x7788", TCL_GLOBAL_ONLY);
  // Swapping the bytes of 0x22114433 gives 0x33441122, VID above DID; 0x66558877 gives 0x77885566,
  // SSID above SVID. The next call swaps to SSID 0x7888 instead of 0x7788, and the mismatch is
  // answered with 1.
  EXPECT_EQ(check_vid_did(interp, 0x22114433, 0x66558877), 0);
  EXPECT_EQ(check_vid_did(interp, 0x22114433, 0x66558878), 1);
}

}  // namespace
