// Option presets applied once new firmware is in NVM, chosen by whose
// adapter it is: the fourth-generation presets after a multi-image upgrade,
// the 10G line presets after an MFW upgrade or a raw rewrite, and whether a
// multi-image upgrade runs its own CRC check. Each preset returns 0 when it
// does not apply, else the status of the configuration write (set_nvm_cfg_w8,
// set_nvm_cfg_46020).
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"
#include "host/family46020_products.h"
#include "host/w8_products.h"
#include "host/adapter.h"
#include "tcl_diag/diag/oem_adapter_lists.h"

// Whose adapters the presets are for: product data, extended in place.
namespace presets {

// Fourth generation (vendor and subsystem vendor the maker's unless noted).
constexpr uint16_t kLorviaDevice = w8products::kFinchP4x1G10G;  // also port-mode kind 2
constexpr uint16_t kMartenDevice = w8products::kFinch2x25G;
constexpr uint16_t kSableDevice = w8products::kFinch4x10G;      // also port-mode kind 1
constexpr uint16_t kKasuriDevice = w8products::kRook4x10G;
constexpr uint16_t kPelkLorvia = oemlists::kLorviaSubsys[0];
constexpr uint16_t kLorviaB = oemlists::kLorviaSubsys[1], kLorviaC = oemlists::kLorviaSubsys[2],
                   kLorviaD = oemlists::kLorviaSubsys[3];
constexpr uint16_t kPortModeSubsys = oemlists::kPmSubsysA;
// The server maker's boards (its later subsystem vendor id).
constexpr uint16_t kKvSubsysA = 0x0A01, kKvSubsysB = 0x0A02, kKvSubsysC = 0x0A03,
                   kKvSubsysD = 0x0A04;
constexpr uint16_t kOtherSubsysA = oemlists::kOtherSubsys[0],
                   kOtherSubsysB = oemlists::kOtherSubsys[1],
                   kOtherSubsysC = oemlists::kOtherSubsys[2],
                   kOtherSubsysD = oemlists::kOtherSubsys[3];

struct DeviceSubsys {
  uint16_t did, ssid;
};
// Rook boards of the maker that keep RDMA at RoCE only.
constexpr DeviceSubsys kRdmaRoceOnly[] = {
    {kSableDevice, kPortModeSubsys}, {kSableDevice, kOtherSubsysA}, {kMartenDevice, kOtherSubsysA},
    {kSableDevice, kOtherSubsysB},   {kMartenDevice, kOtherSubsysB}, {kSableDevice, kOtherSubsysC}};
// Boards that get the PLDM options when PLDM is asked for.
constexpr DeviceSubsys kPldmBoards[] = {
    {kLorviaDevice, kLorviaC}, {kSableDevice, kPortModeSubsys}, {kKasuriDevice, kOtherSubsysD}};

// 10G line boards, by subsystem id.
constexpr uint16_t kMolvey = 0x1F41;
constexpr uint16_t kLumbo[] = {0x1F42, 0x1F43};
constexpr uint16_t kFennic = 0x1F44;
constexpr uint16_t kTarrin = 0x1F4A;
constexpr uint16_t kHollin = 0x1F4B;
constexpr uint16_t kDciBoards[] = {kMolvey, 0x1F45, 0x1F46, 0x1F47, 0x1F48, 0x1F49};
constexpr uint16_t kOccbBoards[] = {kDciBoards[0], kDciBoards[1], kDciBoards[2], kDciBoards[3],
                                    kDciBoards[4], kDciBoards[5], kLumbo[0],     kLumbo[1],
                                    kTarrin,       kHollin,       0x1F4C,        0x1F4D};
// The server maker's boards of the earlier maker (three devices, one subsystem).
constexpr uint16_t kJintoDevices[] = {family46020::kChip46040, family46020::kChip46041,
                                      family46020::kChip46042};
constexpr uint16_t kJintoSubsys = 0x1F50;

}  // namespace presets

// 0 when the selected adapter has the ids, else 1. ids1 holds vendor (upper)
// and device id, ids2 subsystem id (upper) and subsystem vendor id, both in
// network order.
int check_vid_did(Tcl_Interp* interp, uint32_t ids1, uint32_t ids2);

int set_cfg_option_46020(Tcl_Interp* interp, uint64_t flag, uint32_t option_id, uint64_t value);

// Fourth generation. vpd_dump may be null.
int set_options_if_kv(Tcl_Interp* interp, const char* vpd_dump);
int set_options_if_w8_kv(Tcl_Interp* interp);
int set_options_if_pelk(Tcl_Interp* interp);
int set_options_if_w8_pelk(Tcl_Interp* interp);
int set_options_if_orvane(Tcl_Interp* interp);
int set_options_if_w8_lorvia(Tcl_Interp* interp);
int set_options_if_w8_rook_orvane(Tcl_Interp* interp);
int set_pldm_option_kasuri(Tcl_Interp* interp);
int set_options_if_tarvo(Tcl_Interp* interp);
int set_options_if_w8_rook_tarvo(Tcl_Interp* interp);
int set_options_if_W8(Tcl_Interp* interp);

// 10G line.
int set_options_if_molvey(Tcl_Interp* interp);
int set_options_if_lumbo(Tcl_Interp* interp);
int set_options_if_fennic(Tcl_Interp* interp);
int set_cfg_option_occb(Tcl_Interp* interp, uint32_t value);
int set_cfg_option_dci(Tcl_Interp* interp, uint32_t value);
int set_options_if_tarrin(Tcl_Interp* interp);
int set_options_if_hollin(Tcl_Interp* interp);
int set_options_if_jinto(Tcl_Interp* interp);

int run_crc_check(Tcl_Interp* interp);
