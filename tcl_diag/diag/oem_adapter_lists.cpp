/*
 * Answers whose board an adapter is by looking up its vendor, device and subsystem ids in the
 * constant tables of the header. The per-maker predicates call in_list with a table, a wanted
 * family and a choice of whether the device id counts. The longer forms of is_this_adapter first
 * compare the ids the caller expects, then ask in_identity_lists. No state is kept between calls,
 * so their order does not matter.
 */
#include "tcl_diag/diag/oem_adapter_lists.h"

using namespace oemlists;

namespace {

// Tested before the cast to uint32_t and outside the family values 0 and 1, so it cannot be
// mistaken for a real family.
constexpr int kAnyFamily = -1;

// The first row (end row included, as the fixed-count searches do) with the
// ids; the device id is skipped when check_did is false.
template <size_t N>
bool in_list(const _adapter_prop (&list)[N], int family, uint16_t vid, bool check_did,
             uint16_t did, uint16_t svid, uint16_t ssid) {
  for (const _adapter_prop& r : list) {
    // The first row whose ids match settles the answer, even if its family is the wrong one; later
    // rows are not tried.
    if (r.vid == vid && (!check_did || r.did == did) && r.svid == svid && r.ssid == ssid)
      return family == kAnyFamily || r.family == static_cast<uint32_t>(family);
  }
  return false;
}

bool in_identity_lists(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid) {
  // The device id must match here, unlike in the by-maker checks that pass false.
  // kasuri_adapter_list is not among the lists searched.
  return in_list(orvane_adapter_list, kAnyFamily, vid, true, did, svid, ssid) ||
         in_list(pelk_adapter_list, kAnyFamily, vid, true, did, svid, ssid) ||
         in_list(kv_adapter_list, kAnyFamily, vid, true, did, svid, ssid) ||
         in_list(tarvo_adapter_list, kAnyFamily, vid, true, did, svid, ssid) ||
         in_list(rombe_adapter_list, kAnyFamily, vid, true, did, svid, ssid) ||
         in_list(menzo_adapter_list, kAnyFamily, vid, true, did, svid, ssid) ||
         in_list(channel_adapter_list, kAnyFamily, vid, true, did, svid, ssid) ||
         in_list(kv_open_adapter_list, kAnyFamily, vid, true, did, svid, ssid);
}

}  // namespace

bool is_this_adapter(uint16_t a, uint16_t b) { return a == b; }

bool is_this_adapter(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid, uint16_t s) {
  // The expected subsystem id alone is not enough: the whole id set must also stand in one of the
  // identity lists.
  return ssid == s && in_identity_lists(vid, did, svid, ssid);
}

bool is_this_adapter(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid, uint16_t d,
                     uint16_t s) {
  return did == d && ssid == s && in_identity_lists(vid, did, svid, ssid);
}

bool is_kv_adapter(uint16_t vid, uint16_t svid, uint16_t ssid) {
  return in_list(kv_adapter_list, kAnyFamily, vid, false, 0, svid, ssid);
}

bool is_kv_open_adapter(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid) {
  return in_list(kv_open_adapter_list, kAnyFamily, vid, true, did, svid, ssid);
}

bool is_w7_kv_adapter(uint16_t vid, uint16_t svid, uint16_t ssid) {
  // The table mixes families, so the family filter matters: kMaker, kServerMaker, 0x1F11 finds a
  // row of family 1 and gives false, while kEarlier, kServerMaker, 0x1F01 gives true.
  return in_list(kv_adapter_list, kFamily46020, vid, false, 0, svid, ssid);
}

bool is_pelk_adapter(uint16_t vid, uint16_t svid, uint16_t ssid) {
  return in_list(pelk_adapter_list, kAnyFamily, vid, false, 0, svid, ssid);
}

bool is_orvane_w8_adapter(uint16_t vid, uint16_t svid, uint16_t ssid) {
  return in_list(orvane_adapter_list, kFamilyW8, vid, false, 0, svid, ssid) ||
         in_list(channel_adapter_list, kFamilyW8, vid, false, 0, svid, ssid);
}

bool is_channel_w8_adapter(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid) {
  // Boards of the server maker's second subsystem vendor id count as channel boards too.
  return in_list(channel_adapter_list, kFamilyW8, vid, true, did, svid, ssid) ||
         is_kv_open_adapter(vid, did, svid, ssid);
}

bool is_tarvo_w8_adapter(uint16_t vid, uint16_t svid, uint16_t ssid) {
  return in_list(tarvo_adapter_list, kFamilyW8, vid, false, 0, svid, ssid);
}

bool is_menzo_w7_adapter(uint16_t vid, uint16_t svid, uint16_t ssid) {
  return in_list(menzo_adapter_list, kFamily46020, vid, false, 0, svid, ssid);
}

bool is_rombe_w7_adapter(uint16_t vid, uint16_t svid, uint16_t ssid) {
  return in_list(rombe_adapter_list, kFamily46020, vid, false, 0, svid, ssid);
}

bool is_kasuri_w8_adapter(uint16_t vid, uint16_t svid, uint16_t ssid) {
  return in_list(kasuri_adapter_list, kFamilyW8, vid, false, 0, svid, ssid);
}

bool is_kv_tessel_adapters(uint16_t ssid) {
  // Compares nothing but the subsystem id, so the caller has to establish the vendor first.
  for (uint16_t s : kv_tessel_ssids)
    if (s == ssid) return true;
  return false;
}

bool common_nvm_is_oem_npar_device(uint16_t vid, uint16_t svid, uint16_t ssid) {
  if (vid != kEarlier || svid != kServerMaker) return false;
  for (uint16_t s : kv_npar_ssids)
    if (s == ssid) return true;
  return false;
}

bool is_adapter_in_list(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid,
                        const _adapter_prop* list) {
  if (!list) return false;
  // A bare pointer carries no length, so the walk ends at the all-zero row; a list without one
  // would be read past its end. The end row itself is never compared.
  for (const _adapter_prop* r = list; r->vid || r->did || r->svid || r->ssid || r->present; ++r)
    if (r->vid == vid && r->did == did && r->svid == svid && r->ssid == ssid) return true;
  return false;
}
