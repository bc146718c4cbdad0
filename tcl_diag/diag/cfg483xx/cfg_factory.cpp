/*
 * Puts an adapter's NVM configuration back to factory defaults. The NVM_CFG1 image is rebuilt from
 * the stored DEFAULT_CFG image, with the parts that belong to this adapter carried over from the
 * live one. The iSCSI and FCoE blocks are built from constants, and just their leading words are
 * kept from the current images. restore_factory_default_cfg_w8 runs these steps with messages to
 * the user, while factory_restore handles NVM_CFG1 alone and prints nothing itself. Changes are
 * made in memory and stored as whole images.
 */
#include "tcl_diag/diag/cfg483xx/cfg_factory.h"

#include <cstring>
#include <vector>

#include "Log/qndl_debug.h"
#include "family483xx/nvm_cfg1.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/cfg483xx/cfg_frame.h"
#include "tcl_diag/diag/oem_adapter_lists.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "engine/engine_msg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

using w8cfg::CfgImage;
using w8cfg::func_at;
using w8cfg::port_at;

namespace {

constexpr uint32_t kIscsiType = 29, kFcoeType = 31;
constexpr uint32_t kIscsiBlock = 6144, kFcoeBlock = 2048, kBlocks = 4;
constexpr char kDhcpVendorId[] = "ORVN ISAN";
constexpr char kInitiatorName[] = "iqn.2016-04.com.orvane.iscsi:orvn-adapter";

void put(uint8_t* image, uint32_t at, uint32_t value) { nvm_cfg1::store_word(image, at, value); }

// Reads a word of the current image, or gives 0 when there is no image or the word does not fit in
// it. The sum is done in 64 bits so that a large offset cannot wrap round and pass the check.
uint32_t current_word(const uint8_t* current, uint32_t length, uint32_t at) {
  return current && uint64_t{at} + 4 <= length ? nvm_cfg1::load_word(current, at) : 0;
}

// The multi-boot version and date of the live image.
void keep_mbi(CfgImage& copy, const CfgImage& live) {
  copy.set(0x7C, 0, 24, live.get(0x7C, 0, 24));
  copy.word(0x80) = live.word(0x80);
}

bool load_current(Tcl_Interp* interp, uint32_t type, std::vector<uint8_t>& out) {
  uint8_t* image = nullptr;
  uint32_t offset = 0, length = 0;
  const bool ok = nvm_load_image(interp, type, &image, &offset, &length) == 0 && image;
  // The vector takes its own copy, so the loaded buffer can be released on success and failure
  // alike. On failure out is left as it was.
  if (ok) out.assign(image, image + length);
  os_if_free(image);
  return ok;
}

void failed(const char* text) {
  W8LOG(4, "%s", text);
  print_msgf(1, "%s\n", text);
}

// DEFAULT_CFG with what belongs to this adapter taken from NVM_CFG1, stored
// as NVM_CFG1: 0 or -1.
int restore_live_parts(Tcl_Interp* interp, CfgImage& copy, const CfgImage& live) {
  keep_mbi(copy, live);
  // A port's pair of words is taken from the live image only if both are zero in the default; a
  // pair with either word set is kept whole, so halves of two values are not mixed.
  for (uint32_t p = 0; p < nvm_cfg1::kPorts; ++p) {
    const uint32_t at = port_at(p, 0x34);
    if (copy.word(at) == 0 && copy.word(at + 4) == 0) {
      copy.word(at) = live.word(at);
      copy.word(at + 4) = live.word(at + 4);
    }
  }
  if (copy.word(0x94) == 0) copy.word(0x94) = live.word(0x94);
  if (copy.store(interp, 10) != 0) {
    failed("Unable to write NVM_CFG1, restore to factory default configuration failed. !");
    return -1;
  }
  printfWrapper("\nRestored factory default configuration successfully.\n");
  W8LOG(1, "Restored factory default configuration successfully.");
  return 0;
}


}  // namespace

// Fills out, which must have room for kIscsiCfgSize bytes. The image's first word and the first
// word of each block come from current; a null or short image gives zeros there. What is not set
// below stays zero.
void build_default_iscsi_cfg(const uint8_t* current, uint32_t length, uint8_t* out) {
  memset(out, 0, kIscsiCfgSize);
  put(out, 0, current_word(current, length, 0));
  for (uint32_t n = 0; n < kBlocks; ++n) {
    // Blocks follow one leading word, so block 0 starts at 4 and block 1 at 6148.
    const uint32_t block = 4 + kIscsiBlock * n;
    put(out, block, current_word(current, length, block));
    put(out, block + 0x18, 6);
    // Two 16-bit halves of 60 each, stored as 0x003C003C.
    put(out, block + 0x1C, 60u | (60u << 16));
    memcpy(out + block + 0x20, kDhcpVendorId, sizeof kDhcpVendorId);
    memcpy(out + block + 0x330, kInitiatorName, sizeof kInitiatorName);
    for (uint32_t t = 0; t < kIscsiTargets; ++t) {
      // Target 1 of block 0 starts at 4 + 0x710 + 0x400 = 0xB14. Its port word is set to 3260, the
      // registered iSCSI port.
      const uint32_t target = block + 0x710 + 0x400 * t;
      put(out, target + 0x08, 1);
      put(out, target + 0x0C, 3260);
    }
  }
}

// Works like the iSCSI builder, with smaller blocks and kFcoeCfgSize bytes in out. server_maker
// changes nothing but the retry value.
void build_default_fcoe_cfg(const uint8_t* current, uint32_t length, uint8_t* out,
                            bool server_maker) {
  memset(out, 0, kFcoeCfgSize);
  put(out, 0, current_word(current, length, 0));
  const uint32_t retries = server_maker ? 10 : 5;
  for (uint32_t n = 0; n < kBlocks; ++n) {
    const uint32_t block = 4 + kFcoeBlock * n;
    put(out, block, current_word(current, length, block));
    // The same count goes into the two lowest bytes: 10 gives 0x0A0A and 5 gives 0x0505.
    put(out, block + 0x28, retries | (retries << 8));
    for (uint32_t t = 0; t < kFcoeTargets; ++t) put(out, block + 0x120 + 0x80 * t + 0x04, 1);
  }
}

// Returns 30 without storing anything if the current image cannot be loaded, since its leading
// words are needed; otherwise returns the status of the store.
int set_defaults_iscsi_cfg(NVM_INTERFACE rec) {
  std::vector<uint8_t> current;
  if (!load_current(rec.interp, kIscsiType, current)) return 30;
  std::vector<uint8_t> image(kIscsiCfgSize);
  build_default_iscsi_cfg(current.data(), uint32_t(current.size()), image.data());
  const int rc = nvm_store_image(rec.interp, "-iscsi_cfg", image.data(), kIscsiCfgSize);
  W8LOG(1, "set_defaults_iscsi_cfg() setting defaults in iscsi cfg is ?.. (%s)",
        rc == 0 ? "success" : "failed");
  return rc;
}

int set_defaults_fcoe_cfg(NVM_INTERFACE rec) {
  std::vector<uint8_t> current;
  if (!load_current(rec.interp, kFcoeType, current)) return 30;
  uint32_t vid = 0, did = 0, svid = 0, ssid = 0;
  // The IDs decide which retry count the builder uses, so they are fetched before the image is
  // built.
  get_4part_pci_ids(rec.interp, &vid, &did, &svid, &ssid);
  std::vector<uint8_t> image(kFcoeCfgSize);
  build_default_fcoe_cfg(current.data(), uint32_t(current.size()), image.data(),
                         is_kv_adapter(uint16_t(vid), uint16_t(svid), uint16_t(ssid)));
  const int rc = nvm_store_image(rec.interp, "-fcoe_cfg", image.data(), kFcoeCfgSize);
  W8LOG(1, "set_defaults_fcoe_cfg() setting defaults in fcoe cfg is ?.. (%s)",
        rc == 0 ? "success" : "failed");
  return rc;
}

int restore_factory_default_cfg_w8(NVM_INTERFACE rec) {
  Tcl_Interp* interp = rec.interp;
  QndlDebug::Initialize(nullptr, "ZEDIRIDA");
  w8cfg::DumpFrame frame(interp, w8cfg::kDumpCfgDefault, false, w8cfg::FrameUse::read_write,
                         true);
  // On these adapters a single flagged row asks the common writer for the restore. Its status is
  // returned directly, and the image, iSCSI and FCoE steps below are not run.
  if (w8cfg::is_finchp(interp)) {
    FWUPG_CFG_DATA row{};
    row.flag = kCfgFactoryRestoreFlag;
    const int rc = common_nvm_write_nvm_cfg_finchp(&row, 1);
    if (rc == 0) {
      printfWrapper("\nSuccessfully restored factory default configuration.\n");
      W8LOG(1, "Successfully restored factory default configuration.");
    } else {
      printfWrapper("\nFailed to restore factory default configuration!!.\n");
      W8LOG(4, "Failed to restore factory default configuration!!");
    }
    if (w8state::g_use_dump_files) W8LOG(1, "Cleanup everything");
    return rc;
  }
  // The first failing step's status is the result; the later steps still run.
  int status = 0;
  CfgImage copy, live;
  if (!copy.load(interp, 26)) {
    status = 30;
    failed("Unable to find DEFAULT_CFG image, restore to factory default configuration failed.");
  } else {
    W8LOG(1, "Read DEFAULT_CFG in memory is success");
    if (!live.load(interp, 10)) {
      status = 30;
      failed("Unable to find NVM_CFG1 image, restore to factory default configuration failed.");
    } else {
      W8LOG(1, "Read NVM_CFG1 in memory is success");
      status = restore_live_parts(interp, copy, live);
    }
  }
  // The iSCSI and FCoE blocks are reset only when dump files are not in use; with dump files the
  // result depends on NVM_CFG1 alone.
  if (!w8state::g_use_dump_files) {
    int rc = set_defaults_iscsi_cfg(rec);
    if (rc != 0) {
      W8LOG(4, "Failed to restore default values of ISCSI CFG block, status(%u)", unsigned(rc));
      print_msg("Failed to restore default values of ISCSI CFG block\n", 1);
      // An earlier failure is kept: if DEFAULT_CFG was not found, status stays 30 whatever the
      // iSCSI and FCoE steps return.
      if (status == 0) status = rc;
    }
    rc = set_defaults_fcoe_cfg(rec);
    if (rc != 0) {
      W8LOG(4, "Failed to restore default values of FCoE CFG block, status(%u)", unsigned(rc));
      print_msg("Failed to restore default values of FCoE CFG block\n", 1);
      if (status == 0) status = rc;
    }
  } else {
    W8LOG(1, "Cleanup everything");
  }
  return status;
}

// Returns 0 when either image cannot be loaded, so 0 does not prove that something was stored.
// Unlike restore_live_parts, it derives the port words from function 0 of the default image
// instead of copying live ones.
int factory_restore(Tcl_Interp* interp) {
  CfgImage copy, live;
  if (!copy.load(interp, 26) || !live.load(interp, 10)) return 0;
  // A live version of zero counts as unset, and the default image then keeps its own version and
  // date.
  if (live.get(0x7C, 0, 24) != 0) keep_mbi(copy, live);
  const uint32_t ports = w8cfg::board_ports(interp);
  const uint32_t upper = copy.word(func_at(0, 0x00)), lower = copy.word(func_at(0, 0x04));
  for (uint32_t p = 0; p < ports; ++p) {
    const uint32_t lldp_lower = lower + 16 + p;  // 32-bit: no carry into the upper word
    // With a lower word of 0x00001000, port 2 gets 0x00001012. With 0xFFFFFFF8, port 0 wraps to
    // 0x00000008 and the upper word stays the same.
    if (copy.word(port_at(p, 0x34)) != upper) copy.word(port_at(p, 0x34)) = upper;
    if (copy.word(port_at(p, 0x38)) != lldp_lower) copy.word(port_at(p, 0x38)) = lldp_lower;
  }
  if (copy.word(0x94) == 0 && live.word(0x94) != 0) copy.word(0x94) = live.word(0x94);
  return copy.store(interp, 10);
}
