/*
 * Matches the selected adapter's PCI ids against board lists and writes the options that belong to
 * the match. Fourth-generation presets collect rows in W8Rows and hand them to set_nvm_cfg_w8 in
 * one call, while the 10G line presets go through set_cfg_option_46020 one item at a time. A
 * preset whose board test fails returns 0 without writing, so callers can run several in a row.
 * The one piece of shared state changed here is force_rdma_w8_rook, which ForcedRdma sets around a
 * write and then restores.
 */
#include "tcl_diag/diag/upgrade46020/option_presets.h"

#include <vector>

#include "foundation/crc32.h"
#include "formats/byte_view.h"
#include "tcl_diag/diag/cfg483xx/cfg_rows.h"
#include "tcl_diag/diag/cfg483xx/option_switch.h"
#include "tcl_diag/diag/cfg483xx/vpd_keywords.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "engine/engine_msg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "tcl_diag/diag/upgrade46020/cfg_options_46020.h"

using namespace presets;

namespace {

// Option ids of the fourth-generation option switch.
constexpr uint32_t kOptRdma = 202, kOptCapabilities = 117;
// Together these bits make 0x19; add_capabilities merges them into the stored value and clears
// nothing.
constexpr uint64_t kCapEthernet = 0x1, kCapRoce = 0x8, kCapIwarp = 0x10;
constexpr uint32_t kCfg1Type = 10;
// The UEFI version word of NVM_CFG1 and the first version that checks the
// configuration CRCs itself.
constexpr uint32_t kUefiVersionAt = 0x94;
constexpr uint32_t kUefiSelfCheck = 0x41606;

struct PciIds {
  uint16_t vid = 0, did = 0, svid = 0, ssid = 0;
};

// Ids start at 0 and are narrowed to 16 bits, the width that the board lists and the
// is_..._adapter checks work with.
PciIds adapter_ids(Tcl_Interp* interp) {
  uint32_t vid = 0, did = 0, svid = 0, ssid = 0;
  get_4part_pci_ids(interp, &vid, &did, &svid, &ssid);
  return {static_cast<uint16_t>(vid), static_cast<uint16_t>(did), static_cast<uint16_t>(svid),
          static_cast<uint16_t>(ssid)};
}

// The adapter has exactly these four ids.
bool is_adapter(Tcl_Interp* interp, uint16_t vid, uint16_t did, uint16_t svid, uint16_t ssid) {
  // Packed in host order, then swapped because check_vid_did expects network order and swaps back.
  // Vendor 0x1234 with device 0x5678 packs to 0x12345678 and is passed as 0x78563412.
  const uint32_t ids1 = SwapByteU32(uint32_t{vid} << 16 | did);
  // The halves are the other way round from ids1: the subsystem id is in the upper half and its
  // vendor in the lower.
  const uint32_t ids2 = SwapByteU32(uint32_t{ssid} << 16 | svid);
  return check_vid_did(interp, ids1, ids2) == 0;
}

template <size_t N>
bool ssid_in(uint16_t ssid, const uint16_t (&set)[N]) {
  for (uint16_t s : set)
    if (s == ssid) return true;
  return false;
}

// The board lists carry device and subsystem id only; the adapter's own vendor ids are passed
// along for is_this_adapter to judge.
template <size_t N>
bool is_one_of(const PciIds& ids, const DeviceSubsys (&boards)[N]) {
  for (const DeviceSubsys& b : boards)
    if (is_this_adapter(ids.vid, ids.did, ids.svid, ids.ssid, b.did, b.ssid)) return true;
  return false;
}

struct OptionValue {
  uint32_t id;
  uint64_t value;
};

// The flag makes the row addressed by option_id; the remaining fields stay zero from the value
// initialisation.
FWUPG_CFG_DATA option_row(uint32_t id, uint64_t value) {
  FWUPG_CFG_DATA row{};
  row.flag = cfgrow::kOptionById;
  row.value = value;
  row.option_id = id;
  return row;
}

// Lets the RDMA row skip its device checks for the scope, restoring the
// previous setting however the scope is left.
class ForcedRdma {
 public:
  // The old value is saved before it is changed. Passing false leaves the current setting as it is
  // and does not switch forcing off.
  explicit ForcedRdma(bool force) : saved_(force_rdma_w8_rook) {
    if (force) force_rdma_w8_rook = 1;
  }
  ~ForcedRdma() { force_rdma_w8_rook = saved_; }
  // A copy would restore the saved value a second time, possibly over a later change.
  ForcedRdma(const ForcedRdma&) = delete;
  ForcedRdma& operator=(const ForcedRdma&) = delete;

 private:
  uint32_t saved_;
};

// Builder for one configuration write: rows gather in call order and nothing reaches NVM until
// write. The interpreter is borrowed and must outlive the object.
class W8Rows {
 public:
  explicit W8Rows(Tcl_Interp* interp) : interp_(interp) {}
  W8Rows& add(std::initializer_list<OptionValue> values) {
    for (const OptionValue& v : values) rows_.push_back(option_row(v.id, v.value));
    return *this;
  }
  // The capabilities now in NVM with Ethernet, RoCE and iWarp added; left
  // out when they cannot be read.
  W8Rows& add_capabilities() {
    // A read-modify-write, so capabilities already enabled survive: a stored 0x2 becomes 0x1B. A
    // failed read drops just this row, since writing the three bits alone would clear the others.
    uint64_t caps = 0;
    if (access_cfg_value_w8(interp_, nullptr, kOptCapabilities, caps, 0, false) == 0)
      rows_.push_back(option_row(kOptCapabilities, caps | kCapEthernet | kCapRoce | kCapIwarp));
    return *this;
  }
  int write(bool all, bool force_rdma) {
    // Must stay a named local: it has to live until set_nvm_cfg_w8 returns, and a temporary would
    // restore the setting before the write.
    ForcedRdma forced(force_rdma);
    NVM_INTERFACE rec = nvm_interface(interp_);
    return set_nvm_cfg_w8(rec, rows_.data(), static_cast<uint32_t>(rows_.size()), all);
  }

 private:
  Tcl_Interp* interp_;
  std::vector<FWUPG_CFG_DATA> rows_;
};

// The whole-adapter tables of set_options_if_W8.
constexpr OptionValue cfg_data_lorvia_pelk[] = {
    {11, 1},   {17, 2},   {104, 3},  {123, 0x0A000064}, {131, 2},   {134, 1},  {135, 110},
    {136, 5},  {137, 110}, {139, 1}, {143, 120},        {144, 5},   {188, 9},  {27, 10},
    {28, 10},  {29, 4},   {30, 6},   {31, 4},           {32, 6},    {57, 49},  {102, 127},
    {126, 1},  {127, 27}, {84, kMartenDevice},          {95, 0},    {132, 0},  {187, 1}};
// Used for three subsystem ids of the same device, unlike the first table, which serves a single
// board.
constexpr OptionValue cfg_data_lorvia_orvane[] = {{27, 10}, {28, 10}};
// Serves two device ids under the same subsystem, kLorviaDevice and kMartenDevice.
constexpr OptionValue cfg_data_marten[] = {
    {11, 0},   {17, 2},   {83, 7},  {104, 2}, {113, 1},  {131, 2},  {134, 1},  {135, 110},
    {136, 5},  {139, 1},  {141, 0}, {142, 0}, {143, 120}, {144, 5}, {10, 16},  {27, 8},
    {28, 8},   {59, 1},   {102, 127}, {140, 0}, {145, 1}, {84, kMartenDevice}, {95, 0},
    {132, 0}};
constexpr OptionValue cfg_data_sable[] = {
    {11, 0},  {17, 2},  {83, 3},  {104, 2}, {113, 1},  {131, 2}, {134, 1},
    {135, 110}, {136, 5}, {139, 1}, {141, 0}, {142, 0}, {143, 120}, {144, 5},
    {10, 0},  {59, 1},  {102, 127}, {145, 2}, {84, kMartenDevice}, {95, 0}, {132, 0}};

// N comes from the array itself, so a table can grow without a count to update. Rows keep the
// table's order and go out in a single write, without forcing the RDMA checks.
template <size_t N>
int write_table(Tcl_Interp* interp, const OptionValue (&table)[N]) {
  W8Rows rows(interp);
  for (const OptionValue& v : table) rows.add({v});
  return rows.write(true, false);
}

}  // namespace

// Looks at the subsystem id alone, so the caller must already have established whose adapter this
// is. The variants that set RDMA also extend the capabilities and force the RDMA row; kKvSubsysC
// touches neither.
int set_options_if_w8_kv(Tcl_Interp* interp) {
  const uint16_t ssid = adapter_ids(interp).ssid;
  W8Rows rows(interp);
  if (ssid == kKvSubsysA)
    return rows.add({{kOptRdma, 3}, {208, 1}, {206, 0}}).add_capabilities().write(true, true);
  if (ssid == kKvSubsysB)
    return rows.add({{kOptRdma, 3}, {206, 0}}).add_capabilities().write(true, true);
  if (ssid == kKvSubsysC) return rows.add({{206, 0}}).write(true, false);
  if (ssid == kKvSubsysD) return rows.add({{kOptRdma, 3}}).add_capabilities().write(true, true);
  return 0;
}

// The VPD values are written before the options, and the returned status is that of the options
// alone.
int set_options_if_kv(Tcl_Interp* interp, const char* vpd_dump) {
  print_msg("Setting VPD inforamtion and NVM options in NVM\n", 1);
  set_vpd_values_if_w8_kv(interp, vpd_dump);
  return set_options_if_w8_kv(interp);
}

int set_options_if_w8_pelk(Tcl_Interp* interp) {
  if (adapter_ids(interp).ssid != kPelkLorvia) return 0;
  return W8Rows(interp).add({{206, 0}, {kOptRdma, 1}}).write(true, true);
}

int set_options_if_pelk(Tcl_Interp* interp) {
  print_msg("Setting NVM options in NVM\n", 1);
  return set_options_if_w8_pelk(interp);
}

// The one preset here that passes false for all; it sets no RDMA row, so nothing needs forcing
// either.
int set_options_if_w8_lorvia(Tcl_Interp* interp) {
  const uint16_t ssid = adapter_ids(interp).ssid;
  if (ssid != kLorviaB && ssid != kLorviaC && ssid != kLorviaD) return 0;
  return W8Rows(interp).add({{206, 0}}).add_capabilities().write(false, false);
}

// Needs both a Rook chip and a matching board. Boards in kRdmaRoceOnly get RDMA value 1 and keep
// their stored capabilities, because add_capabilities would also turn on iWarp; the others get 3
// and the extended capabilities.
int set_options_if_w8_rook_orvane(Tcl_Interp* interp) {
  const PciIds ids = adapter_ids(interp);
  if (!COMMON_NVM_IS_W8_ROOK() || !is_orvane_w8_adapter(ids.vid, ids.svid, ids.ssid)) return 0;
  W8Rows rows(interp);
  if (is_one_of(ids, kRdmaRoceOnly))
    rows.add({{kOptRdma, 1}});
  else
    rows.add({{kOptRdma, 3}}).add_capabilities();
  return rows.write(true, true);
}

// Does nothing unless PLDM was asked for through force_pldm_env, which is tested first so that the
// ids are not read needlessly.
int set_pldm_option_kasuri(Tcl_Interp* interp) {
  if (!force_pldm_env() || !is_one_of(adapter_ids(interp), kPldmBoards)) return 0;
  return W8Rows(interp).add({{113, 1}, {209, 1}}).write(true, false);
}

// Runs three independent presets, each with its own board test. They can overlap: a kLorviaC board
// on kLorviaDevice takes the first and, when PLDM is asked for, the last as well. The returned
// status is that of the last.
int set_options_if_orvane(Tcl_Interp* interp) {
  print_msg("Setting NVM options in NVM for certain adapters\n", 1);
  set_options_if_w8_lorvia(interp);
  set_options_if_w8_rook_orvane(interp);
  return set_pldm_option_kasuri(interp);
}

int set_options_if_w8_rook_tarvo(Tcl_Interp* interp) {
  const PciIds ids = adapter_ids(interp);
  if (!COMMON_NVM_IS_W8_ROOK() || !is_tarvo_w8_adapter(ids.vid, ids.svid, ids.ssid)) return 0;
  return W8Rows(interp).add({{140, 1}}).add_capabilities().write(true, false);
}

int set_options_if_tarvo(Tcl_Interp* interp) {
  print_msg("Setting NVM options in NVM for certain adapters\n", 1);
  return set_options_if_w8_rook_tarvo(interp);
}

// Unlike the presets above, this compares all four PCI ids. The first match writes its table and
// returns, so at most one table is applied; an adapter that matches none gives 0.
int set_options_if_W8(Tcl_Interp* interp) {
  using oemlists::kMaker;
  using oemlists::kServerMaker2;
  if (is_adapter(interp, kMaker, kLorviaDevice, kMaker, kPelkLorvia))
    return write_table(interp, cfg_data_lorvia_pelk);
  for (uint16_t ssid : {kLorviaB, kLorviaC, kPortModeSubsys})
    if (is_adapter(interp, kMaker, kLorviaDevice, kMaker, ssid))
      return write_table(interp, cfg_data_lorvia_orvane);
  for (uint16_t did : {kLorviaDevice, kMartenDevice})
    if (is_adapter(interp, kMaker, did, kServerMaker2, kKvSubsysA))
      return write_table(interp, cfg_data_marten);
  if (is_adapter(interp, kMaker, kSableDevice, kServerMaker2, kKvSubsysC))
    return write_table(interp, cfg_data_sable);
  return 0;
}

// Writes a single item. With kOptionById the item is named by option_id; with another flag the
// flag itself names it and option_id is ignored.
int set_cfg_option_46020(Tcl_Interp* interp, uint64_t flag, uint32_t option_id, uint64_t value) {
  FWUPG_CFG_DATA row{};
  row.flag = flag;
  row.value = value;
  if (flag == cfgrow::kOptionById) row.option_id = option_id;
  NVM_INTERFACE rec = nvm_interface(interp);
  return set_nvm_cfg_46020(rec, &row, 0);
}

namespace {

// 10G line option flags.
constexpr uint64_t kFlag46020OptionById = cfgrow::kOptionById;

struct Write46020 {
  uint64_t flag;
  uint32_t id;
  uint64_t value;
};

// Writes each item in order; the status of the last one.
int write_46020(Tcl_Interp* interp, std::initializer_list<Write46020> writes) {
  int rc = 0;
  for (const Write46020& w : writes) rc = set_cfg_option_46020(interp, w.flag, w.id, w.value);
  return rc;
}

}  // namespace

int set_options_if_molvey(Tcl_Interp* interp) {
  if (adapter_ids(interp).ssid != kMolvey) return 0;
  // Both items are named by their flag, so the id of 0 is just a filler.
  return write_46020(interp, {{0x80000, 0, 0}, {0x800000, 0, 0}});
}

int set_options_if_lumbo(Tcl_Interp* interp) {
  if (!ssid_in(adapter_ids(interp).ssid, kLumbo)) return 0;
  return write_46020(interp, {{0x4, 0, 1}, {0x20000000, 0, 1}});
}

// Sets the same option as set_cfg_option_dci but with a fixed value; kFennic is not in kDciBoards,
// so the two never meet on one board.
int set_options_if_fennic(Tcl_Interp* interp) {
  if (adapter_ids(interp).ssid != kFennic) return 0;
  return set_cfg_option_46020(interp, kFlag46020OptionById, 239, 1);
}

// The value is the caller's choice. kOccbBoards contains every board of kDciBoards, so a board
// there can take this option and the one of set_cfg_option_dci.
int set_cfg_option_occb(Tcl_Interp* interp, uint32_t value) {
  if (!ssid_in(adapter_ids(interp).ssid, kOccbBoards)) return 0;
  return set_cfg_option_46020(interp, kFlag46020OptionById, 248, value);
}

int set_cfg_option_dci(Tcl_Interp* interp, uint32_t value) {
  if (!ssid_in(adapter_ids(interp).ssid, kDciBoards)) return 0;
  return set_cfg_option_46020(interp, kFlag46020OptionById, 239, value);
}

int set_options_if_tarrin(Tcl_Interp* interp) {
  if (adapter_ids(interp).ssid != kTarrin) return 0;
  return set_cfg_option_46020(interp, kFlag46020OptionById, 16, 3);
}

int set_options_if_hollin(Tcl_Interp* interp) {
  if (adapter_ids(interp).ssid != kHollin) return 0;
  return set_cfg_option_46020(interp, 0x8000000000, 0, 0);
}

// An adapter has one device id, so at most one pass matches, and the function returns right after
// that write.
int set_options_if_jinto(Tcl_Interp* interp) {
  for (uint16_t did : kJintoDevices)
    if (is_adapter(interp, oemlists::kEarlier, did, oemlists::kServerMaker, kJintoSubsys))
      return set_cfg_option_46020(interp, kFlag46020OptionById, 247, 2);
  return 0;
}

// Returns 1 when the upgrade should check the CRCs itself. Adapters outside the list give 0; a
// listed one gives 1 if its NVM_CFG1 image cannot be loaded or its UEFI version is too old:
// 0x41605 gives 1, 0x41606 gives 0.
int run_crc_check(Tcl_Interp* interp) {
  const PciIds ids = adapter_ids(interp);
  if (!is_adapter_in_list(ids.vid, ids.did, ids.svid, ids.ssid,
                          oemlists::run_crc_check_adapter_list))
    return 0;
  uint8_t* image = nullptr;
  uint32_t offset = 0, length = 0;
  if (nvm_load_image(interp, kCfg1Type, &image, &offset, &length) != 0 || !image) {
    // A failed load may still have set the pointer, so the buffer is released on this path too.
    os_if_free(image);
    return 1;
  }
  uint32_t uefi = 0;
  // A copy too short to hold the word cannot show a version that checks itself.
  const bool read = formats::ByteView(image, length).le32(kUefiVersionAt, uefi);
  // The version word has been copied out by now, so the image can go before the comparison.
  os_if_free(image);
  return !read || uefi < kUefiSelfCheck ? 1 : 0;
}

// Answers like a status, 0 for a match, which is why is_adapter compares with 0. Both words are
// swapped back to host order and each half is compared with the low 16 bits of the adapter's id.
int check_vid_did(Tcl_Interp* interp, uint32_t ids1, uint32_t ids2) {
  const uint32_t a = SwapByteU32(ids1), b = SwapByteU32(ids2);
  uint32_t vid = 0, did = 0, svid = 0, ssid = 0;
  get_4part_pci_ids(interp, &vid, &did, &svid, &ssid);
  const bool same = (a >> 16) == (vid & 0xFFFF) && (a & 0xFFFF) == (did & 0xFFFF) &&
                    (b >> 16) == (ssid & 0xFFFF) && (b & 0xFFFF) == (svid & 0xFFFF);
  return same ? 0 : 1;
}
