// Whose adapter the engine works on: the maker's product lists of adapters
// built for server makers and OEMs, and the predicates that search them.
// Product data, shared with the simulated adapters; each list ends with an
// all-zero row and can be extended in place.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "host/w8_products.h"
#include "host/adapter.h"

// The row helpers fill this by position, so changing the order of the members means changing w8(),
// w7() and ZERO with them.
struct _adapter_prop {
  // Also part of the end test in is_adapter_in_list: a row with 1 here does not end the list, even
  // if its four ids are zero.
  uint32_t present;  // 1 in every listed row
  uint32_t family;   // kFamily46020 or kFamilyW8
  uint16_t vid, did, svid, ssid;
};

namespace oemlists {

// in_list compares these values with its family argument, where -1 stands for either one, so a new
// family needs a value of its own that is not negative.
constexpr uint32_t kFamily46020 = 0, kFamilyW8 = 1;
constexpr uint16_t kMaker = kOrvaneVendorId;
constexpr uint16_t kEarlier = kEarlierVendorId;
constexpr uint16_t kServerMaker = kServerMakerSubVendorId;
constexpr uint16_t kServerMaker2 = kServerMakerSubVendorId2;
constexpr uint16_t kPelk = 0x1F70, kTarvo = 0x1F71, kMenzo = 0x1F72, kKasuri = 0x1F73,
                   kRombe = 0x1F74, kChannel = 0x1F75;
// Family 46020 boards of the earlier maker.
constexpr uint16_t k46020Dual10G = 0x168E, k46020Quad10G = 0x16A1;

// Fixes the vendor id to kMaker and the family to kFamilyW8, so a row states just what differs:
// device id, subsystem vendor id, subsystem id.
constexpr _adapter_prop w8(uint16_t did, uint16_t svid, uint16_t ssid) {
  return {1, kFamilyW8, kMaker, did, svid, ssid};
}
// The counterpart for family 46020, with kEarlier as vendor id. Picking the wrong helper changes
// both the vendor id and the family of the row.
constexpr _adapter_prop w7(uint16_t did, uint16_t svid, uint16_t ssid) {
  return {1, kFamily46020, kEarlier, did, svid, ssid};
}
// Closes a list. Rows added to a list go before it, since is_adapter_in_list stops here.
constexpr _adapter_prop ZERO = {0, 0, 0, 0, 0, 0};

using namespace w8products;

// The seven adapter kinds on which a port mode can be written, as (device
// id, subsystem id) pairs in the order they are tried.
struct PortModeKind {
  uint16_t did, ssid;
};
constexpr uint16_t kPmSubsysA = 0x0410, kPmSubsysB = 0x0420, kPmSubsysC = 0x0430;
// The device id alone does not identify a kind: kRook4x10G stands here with three subsystem ids.
// orvane_adapter_list picks the entries by index 0 to 6, so an added kind needs a larger array
// size and a row of its own there.
constexpr PortModeKind kPortModeKinds[7] = {
    {w8products::kFinch4x10G, kPmSubsysA},     {w8products::kFinchP4x1G10G, kPmSubsysA},
    {w8products::kRook4x10G, kPmSubsysA},      {w8products::kRook4x10G, kPmSubsysB},
    {w8products::kRook4x1G10G, kPmSubsysB},    {w8products::kRook4x10G, kPmSubsysC},
    {w8products::kRook4x1G10G, kPmSubsysC}};

// The Lorvia boards (Pelk's first) and further boards of the maker.
constexpr uint16_t kLorviaSubsys[4] = {0x0511, 0x0512, 0x0513, 0x0514};
constexpr uint16_t kOtherSubsys[4] = {0x0611, 0x0612, 0x0613, 0x0614};

// The first seven rows take their ids from kPortModeKinds, which keeps the two tables in step.
// Several rows share a subsystem id and differ in the device id alone, so a search that skips the
// device id stops at the first of them.
constexpr _adapter_prop orvane_adapter_list[] = {
    w8(kPortModeKinds[0].did, kMaker, kPortModeKinds[0].ssid),
    w8(kPortModeKinds[1].did, kMaker, kPortModeKinds[1].ssid),
    w8(kPortModeKinds[2].did, kMaker, kPortModeKinds[2].ssid),
    w8(kPortModeKinds[3].did, kMaker, kPortModeKinds[3].ssid),
    w8(kPortModeKinds[4].did, kMaker, kPortModeKinds[4].ssid),
    w8(kPortModeKinds[5].did, kMaker, kPortModeKinds[5].ssid),
    w8(kPortModeKinds[6].did, kMaker, kPortModeKinds[6].ssid),
    w8(kRook2x25G, kMaker, kSubsysDual),     w8(kRook2x10G, kMaker, kSubsysDual),
    w8(kRook4x10G, kMaker, kSubsysQuad),     w8(kRook4x1G10G, kMaker, kSubsysQuad),
    w8(kWren2x25G, kMaker, kSubsysDual),     w8(kFinch2x25G, kMaker, kSubsysDual),
    w8(kFinch4x10G, kMaker, kSubsysQuad),    w8(kFinchP2x25G, kMaker, kSubsysDual),
    w8(kFinchP4x1G10G, kMaker, kSubsysQuad),
    w8(kFinchP4x1G10G, kMaker, kLorviaSubsys[0]), w8(kFinchP4x1G10G, kMaker, kLorviaSubsys[1]),
    w8(kFinchP4x1G10G, kMaker, kLorviaSubsys[2]), w8(kFinchP4x1G10G, kMaker, kLorviaSubsys[3]),
    w8(kFinch4x10G, kMaker, kOtherSubsys[0]),     w8(kFinch2x25G, kMaker, kOtherSubsys[0]),
    w8(kFinch4x10G, kMaker, kOtherSubsys[1]),     w8(kFinch2x25G, kMaker, kOtherSubsys[1]),
    w8(kFinch4x10G, kMaker, kOtherSubsys[2]),     w8(kRook4x10G, kMaker, kOtherSubsys[3]),
    ZERO};
constexpr _adapter_prop channel_adapter_list[] = {
    w8(kRook2x25G, kChannel, 0x0C01), w8(kFinchP2x25G, kChannel, 0x0C02), ZERO};
// Holds both families: the w7 rows carry kEarlier as vendor id, the w8 rows kMaker. Callers that
// need one family must filter, as is_w7_kv_adapter does.
constexpr _adapter_prop kv_adapter_list[] = {
    w7(k46020Dual10G, kServerMaker, 0x1F01), w7(k46020Quad10G, kServerMaker, 0x1F02),
    w8(kRook2x25G, kServerMaker, 0x1F11),    w8(kRook4x10G, kServerMaker, 0x1F12),
    w8(kFinchP2x25G, kServerMaker, 0x1F13),  ZERO};
// Kept apart from kv_adapter_list by the subsystem vendor id, kServerMaker2 instead of
// kServerMaker.
constexpr _adapter_prop kv_open_adapter_list[] = {
    w8(kRook2x25G, kServerMaker2, 0x0A01), w8(kRook2x10G, kServerMaker2, 0x0A03), ZERO};
constexpr _adapter_prop pelk_adapter_list[] = {
    w8(kRook2x25G, kPelk, 0x2201), w8(kFinch2x25G, kPelk, 0x2202), ZERO};
constexpr _adapter_prop tarvo_adapter_list[] = {
    w8(kRook2x25G, kTarvo, 0x3301), w8(kFinchP2x25G, kTarvo, 0x3302), ZERO};
constexpr _adapter_prop menzo_adapter_list[] = {
    w7(k46020Dual10G, kMenzo, 0x4401), w7(k46020Quad10G, kMenzo, 0x4402), ZERO};
constexpr _adapter_prop kasuri_adapter_list[] = {w8(kRook4x10G, kKasuri, 0x5501), ZERO};
// One row of each family, so is_rombe_w7_adapter accepts 0x6601 and turns down 0x6611.
constexpr _adapter_prop rombe_adapter_list[] = {
    w7(k46020Dual10G, kRombe, 0x6601), w8(kRook2x25G, kRombe, 0x6611), ZERO};
// Repeats two rows of kv_adapter_list, 0x1F11 and 0x1F13, and leaves out 0x1F12. A changed id has
// to be changed in both lists.
constexpr _adapter_prop run_crc_check_adapter_list[] = {
    w8(kRook2x25G, kServerMaker, 0x1F11), w8(kFinchP2x25G, kServerMaker, 0x1F13), ZERO};

// The server maker's Tessel adapters and partitioning adapters (subsystem ids).
constexpr uint16_t kv_tessel_ssids[] = {0x1F21, 0x1F22};
// Also without an end entry. common_nvm_is_oem_npar_device consults it after vid has matched
// kEarlier and svid kServerMaker.
constexpr uint16_t kv_npar_ssids[] = {0x1F31, 0x1F32, 0x1F33, 0x1F34, 0x1F35, 0x1F36, 0x1F37,
                                      0x1F38, 0x1F39, 0x1F3A, 0x1F3B, 0x1F3C, 0x1F3D};

}  // namespace oemlists

// The overloads differ in the number of arguments alone, and the ids share one type, so swapped
// arguments still compile. The last argument of the longer forms is the expected subsystem id; the
// six-argument form takes the expected device id before it.
bool is_this_adapter(uint16_t a, uint16_t b);
bool is_this_adapter(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid, uint16_t s);
bool is_this_adapter(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid, uint16_t d,
                     uint16_t s);
// Predicates without a did parameter match a board whatever its device id is.
bool is_kv_adapter(uint16_t vid, uint16_t svid, uint16_t ssid);
bool is_kv_open_adapter(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid);
bool is_w7_kv_adapter(uint16_t vid, uint16_t svid, uint16_t ssid);
bool is_pelk_adapter(uint16_t vid, uint16_t svid, uint16_t ssid);
bool is_orvane_w8_adapter(uint16_t vid, uint16_t svid, uint16_t ssid);
bool is_channel_w8_adapter(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid);
bool is_tarvo_w8_adapter(uint16_t vid, uint16_t svid, uint16_t ssid);
bool is_menzo_w7_adapter(uint16_t vid, uint16_t svid, uint16_t ssid);
bool is_rombe_w7_adapter(uint16_t vid, uint16_t svid, uint16_t ssid);
bool is_kasuri_w8_adapter(uint16_t vid, uint16_t svid, uint16_t ssid);
bool is_kv_tessel_adapters(uint16_t ssid);
bool common_nvm_is_oem_npar_device(uint16_t vid, uint16_t svid, uint16_t ssid);
// Takes a list ended by an all-zero row, or null, which gives false.
bool is_adapter_in_list(uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid,
                        const _adapter_prop* list);
