// Port feature configuration of the family 46020 back-end: the resource
// mode, function-level reset, the DCB switch kept in NVM, the boot agent
// and the port's SR-IOV settings, all words of the fixed hardware and
// feature blocks. Each call reads the blocks afresh; a setter changes its
// words and writes the whole block back with a fresh checksum.
#include <cstring>

#include "family46020/cfg_blocks.h"
#include "host/mgmt_common.h"
#include "ov_res_cfg.h"
#include "ov_uba_params.h"
#include "ovmapi_dcb.h"

using namespace family46020;

namespace {

// Compared with prevent_iscsi in Set46020UbaCfg, where this value in the field tells the setter to
// keep the stored UEFI mode for boot_prot 4 and 5.
constexpr uint32_t kSignatureWord = 0x669955AA;

// Shared feature word bits.
constexpr uint32_t kPreventFcoe = 12, kFlr = 13, kPreventIscsi = 14;
// Port feature word 0.
constexpr uint32_t kDcb = 8, kWol = 24, kUbaEnabled = 25;
// Two bits, 10 and 11, so the mask is 0xC00 and a stored mode lies between 0 and 3.
constexpr uint32_t kResModeShift = 10, kResModeMask = 3u << kResModeShift;
// Port feature word 2 (the boot agent).
constexpr uint32_t kProtoMask = 7, kRetryShift = 3, kHidePrompt = 10, kHotKey = 11;
// These fields touch: delay in bits 20 to 23, boot type in 24 and 25, speed in 26 to 29. A value
// wider than its field would spill into the next, so Set46020UbaCfg masks or maps each one before
// shifting.
constexpr uint32_t kDelayShift = 20, kBootTypeShift = 24, kSpeedShift = 26;
// Port feature word 4 (boot VLAN).
constexpr uint32_t kVlanEnabled = 16, kUefiShift = 20, kUefiMask = 7u << kUefiShift;
constexpr uint32_t kUefiUndi = 0, kUefiFcoe = 1, kUefiIscsi = 2;
// Hardware words.
constexpr uint32_t kSriovEnabled = 30;

bool bit(uint32_t word, uint32_t n) { return (word >> n) & 1; }

// A non-zero path_id counts as path 1, so the result can index the block tables directly.
uint32_t path_of(const ADAPTER_INFO* r) { return r->path_id ? 1 : 0; }
// pf_id can reach 7 on the later chips, while a path keeps words for two ports, so the low bit
// picks the slot: pf_id 5 gives port 1.
uint32_t port_of(const ADAPTER_INFO* r) { return r->pf_id & 1; }
uint32_t shared_feature(const ADAPTER_INFO* r) { return kFeatBlock[path_of(r)]; }
// Yields the address of the word, not its contents; n = 2 lies 8 bytes into the port's feature
// area.
uint32_t port_word(const ADAPTER_INFO* r, uint32_t n) {
  return port_feature(path_of(r), port_of(r)) + 4 * n;
}

// Set46020ResCfg weighs all three values together, because a prevent bit limits which mode may be
// stored.
struct Resources {
  uint32_t prevent_fcoe, prevent_iscsi, mode;
};

// The prevent bits come from the word shared by the path and the mode from the port's own word 0,
// where 0x800 under the mask reads as mode 2.
Resources resources(const ADAPTER_INFO* r, const FixedCopies& c) {
  const uint32_t shared = c.word(shared_feature(r));
  return {bit(shared, kPreventFcoe), bit(shared, kPreventIscsi),
          (c.word(port_word(r, 0)) & kResModeMask) >> kResModeShift};
}

// Used once a write has succeeded, so callers must not treat this non-zero code as a failure.
uint32_t reboot_required(const char* who) {
  LogMsg(kLogInfo, "%s() return OVMAPI_REBOOT_REQUIRED\r\n", who);
  return OVMAPI_REBOOT_REQUIRED;
}

// Setters first change the words in the copies and then come here; returning before this call
// leaves the NVM as it was.
uint32_t update_port(ADAPTER_INFO* r, FixedCopies& c) {
  return UpdatePortFeatCfg(r, c.path0, c.path1);
}

// Boot protocol: record value <-> 3-bit NVM code.
uint32_t protocol_read(uint32_t code) { return code <= 4 ? code + 1 : 0; }
// Codes 5 to 7 all read back as 0, and 7 is the one stored for it. Values 1 to 5 become codes 0 to
// 4, and a larger value falls back to code 0, which protocol_read reports as 1.
uint32_t protocol_code(uint32_t boot_prot) {
  if (boot_prot == 0) return 7;
  return boot_prot <= 5 ? boot_prot - 1 : 0;
}

bool single_phy_sfp(const ADAPTER_INFO* r) { return IsSFPInterface(r) && !IsMultiPhy(r); }

// Other than on a single-PHY SFP port the stored code is ignored and 0 is reported. Codes 0 and 7
// both read as speed 8, so reading a block and writing it back can turn a stored 0 into 7.
uint32_t speed_read(const ADAPTER_INFO* r, uint32_t code) {
  if (!single_phy_sfp(r)) return 0;
  switch (code) {
    case 0:
    case 7: return 8;
    case 5: return 6;
    case 8: return 9;
    default: return 0;
  }
}

// The inverse of speed_read for 6, 8 and 9. Every other speed stores code 0, which a single-PHY
// SFP port later reads as 8.
uint32_t speed_code(const ADAPTER_INFO* r, uint32_t speed) {
  if (!single_phy_sfp(r)) return 0;
  switch (speed) {
    case 6: return 5;
    case 8: return 7;
    case 9: return 8;
    default: return 0;
  }
}

uint32_t uba_version(const OV_UBA_PARAMS* p, const char* who) {
  if (p->version >= 1 && p->version <= 3) return 0;
  LogMsg(kLogError, "%s() unsupported version\r\n", who);
  return OVMAPI_UNSUPPORTED_VERSION;
}

// The VF-count limit of the adapter's chip, 0 for the 1G ports of the
// mixed-speed chip; false for a chip without one.
bool vf_limit(const ADAPTER_INFO* r, uint32_t* limit) {
  // Port 1 of this chip gets the limit 0, which still counts as a known chip: callers must test
  // the return value, not the limit.
  if (is_mixed_speed_chip(r)) {
    *limit = port_of(r) == 1 ? 0 : 64;
    return true;
  }
  if (is_two_port_10g_chip(r)) {
    *limit = 64;
    return true;
  }
  // uMaxPhyPorts must already be filled in by Identify46020Port, which sets 4 in four-port mode
  // and 2 otherwise; these give limits of 32 and 64.
  if (is_four_port_chip(r)) {
    *limit = r->uMaxPhyPorts > 3 ? 32 : 64;
    return true;
  }
  return false;
}

// The port identified, then the fixed blocks read and checked.
uint32_t identified_opening(ADAPTER_INFO* r, FixedCopies& c, const char* who) {
  const uint32_t rc = Identify46020Port(r);
  return rc ? fail(who, "Identify46020Port", rc) : read_fixed(r, &c, who);
}

// The version is checked after the blocks are read, so a read error is reported ahead of a bad
// version.
uint32_t uba_opening(ADAPTER_INFO* r, FixedCopies& c, const OV_UBA_PARAMS* p, const char* who) {
  const uint32_t rc = read_fixed(r, &c, who);
  return rc ? rc : uba_version(p, who);
}

// Opening of the reset and DCB calls: W6 and later, the port identified
// (when asked: the NVM test identifies it again) and the fixed blocks read.
uint32_t w6_opening(ADAPTER_INFO* r, FixedCopies& c, const char* who, bool identify) {
  uint32_t rc = w6_or_later(r, who);
  if (rc != 0) return rc;
  return identify ? identified_opening(r, c, who) : read_fixed(r, &c, who);
}

uint32_t dcb_opening(ADAPTER_INFO* r, FixedCopies& c, const _OV_DCB_NVRAM_CFG* cfg,
                     const char* who) {
  const uint32_t rc = w6_opening(r, c, who, false);
  if (rc != 0) return rc;
  if (cfg->version == 1) return 0;
  LogMsg(kLogError, "%s() unsupported version\r\n", who);
  return OVMAPI_UNSUPPORTED_VERSION;
}

uint32_t sriov_opening(ADAPTER_INFO* r, FixedCopies& c, const char* who) {
  const uint32_t rc = Identify46020Port(r);
  if (rc != 0) return fail(who, "Identify46020Port", rc);
  // Tested after identification and before any NVM access, so an adapter without the feature is
  // turned away without its blocks being read.
  if (!IsSriovSupported(r)) {
    LogMsg(kLogError, "%s() SRIOV not supported\r\n", who);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  return read_fixed(r, &c, who);
}

}  // namespace

uint32_t Get46020ResCfg(ADAPTER_INFO* record, _OV_RES_CFG* cfg, ADAPTER_INFO* work) {
  static const char* const kWho = "Get46020ResCfg";
  // With a work record given, identification updates that one and leaves the caller's record as it
  // was.
  ADAPTER_INFO* r = work ? work : record;
  FixedCopies c;
  uint32_t rc = identified_opening(r, c, kWho);
  if (rc != 0) return rc;
  // Other versions return success with the record's fields untouched.
  if (cfg->version != 3) return 0;
  const Resources now = resources(r, c);
  cfg->prevent_fcoe = now.prevent_fcoe;
  cfg->prevent_iscsi = now.prevent_iscsi;
  cfg->resource_mode = now.mode;
  return 0;
}

uint32_t Set46020ResCfg(ADAPTER_INFO* r, _OV_RES_CFG* cfg) {
  static const char* const kWho = "Set46020ResCfg";
  FixedCopies c;
  uint32_t rc = identified_opening(r, c, kWho);
  if (rc != 0) return rc;
  const Resources now = resources(r, c);
  // The caller's field is trimmed in place, so a request for 6 is handled as 2 and the caller sees
  // 2 afterwards.
  cfg->resource_mode &= 3;
  // Mode 0 is accepted whatever the prevent bits say; the other three need both of them clear.
  if (cfg->resource_mode != 0 && (now.prevent_fcoe || now.prevent_iscsi)) {
    LogMsg(kLogError, "Set46020ResCfg() prevent iSCSI or FCoE is set\r\n");
    return OVMAPI_INVALID_PARAMETER;
  }
  // An unchanged mode costs no NVM write and asks for no reboot.
  if (cfg->resource_mode == now.mode) return 0;
  c.set_field(port_word(r, 0), kResModeMask, cfg->resource_mode << kResModeShift);
  rc = update_port(r, c);
  if (rc != 0) return rc;
  return reboot_required(kWho);
}

uint32_t Get46020FLRCfg(ADAPTER_INFO* r, uint32_t* value) {
  FixedCopies c;
  uint32_t rc = w6_opening(r, c, "Get46020FLRCfg", true);
  if (rc != 0) return rc;
  *value = bit(c.word(kFeatBlock[0]), kFlr);
  return 0;
}

uint32_t Set46020FLRCfg(ADAPTER_INFO* r, uint32_t enable) {
  FixedCopies c;
  uint32_t rc = w6_opening(r, c, "Set46020FLRCfg", true);
  if (rc != 0) return rc;
  const bool on = enable != 0;
  // Path 0 alone decides whether there is anything to do, and the getter reads the same bit,
  // though a change is written to both paths.
  if (bit(c.word(kFeatBlock[0]), kFlr) == on) {
    LogMsg(kLogInfo, "Set46020FLRCfg() no change in configuraiton\r\n");
    return 0;
  }
  // Path 1 first: path 0 decides what the next call sees, so a failure
  // between the two writes is redone whole by a retry.
  for (uint32_t path : {1u, 0u}) {
    c.set_bit(kFeatBlock[path], kFlr, on);
    rc = write_fixed_block(r, &c, kFeatBlock[path], kFeatBlockSize, "Set46020FLRCfg");
    if (rc != 0) return rc;
  }
  return OVMAPI_REBOOT_REQUIRED;
}

uint32_t GetDcbNvramCfg(ADAPTER_INFO* r, _OV_DCB_NVRAM_CFG* cfg) {
  FixedCopies c;
  uint32_t rc = dcb_opening(r, c, cfg, "GetDcbNvramCfg");
  if (rc != 0) return rc;
  cfg->value = bit(c.word(port_word(r, 0)), kDcb);
  return 0;
}

uint32_t SetDcbNvramCfg(ADAPTER_INFO* r, _OV_DCB_NVRAM_CFG* cfg) {
  FixedCopies c;
  uint32_t rc = dcb_opening(r, c, cfg, "SetDcbNvramCfg");
  if (rc != 0) return rc;
  // Written even when the bit already has this value, so success always asks for a reboot.
  c.set_bit(port_word(r, 0), kDcb, cfg->value != 0);
  rc = update_port(r, c);
  return rc ? rc : uint32_t(OVMAPI_REBOOT_REQUIRED);
}

uint32_t Get46020UbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  static const char* const kWho = "Get46020UbaCfg";
  FixedCopies c;
  uint32_t rc = uba_opening(r, c, p, kWho);
  if (rc != 0) return rc;
  const uint32_t shared = c.word(shared_feature(r));
  // Each prevent field is filled only for the record versions tested here: version 1 gets neither,
  // version 2 FCoE alone and version 3 both.
  if (p->version == 3) p->prevent_iscsi = bit(shared, kPreventIscsi);
  if (p->version >= 2) p->prevent_fcoe = bit(shared, kPreventFcoe);
  const uint32_t w0 = c.word(port_word(r, 0)), w2 = c.word(port_word(r, 2)),
                 w4 = c.word(port_word(r, 4));
  p->uba_enable = bit(w0, kUbaEnabled);
  p->magic_packet_wol = bit(w0, kWol);
  p->boot_prot = protocol_read(w2 & kProtoMask);
  p->boot_type = (w2 >> kBootTypeShift) & 3;
  p->hide_setup_prompt = bit(w2, kHidePrompt);
  p->delay_time = (w2 >> kDelayShift) & 0xF;
  p->setup_hot_key = bit(w2, kHotKey);
  p->link_speed = speed_read(r, (w2 >> kSpeedShift) & 0xF);
  p->boot_retry = (w2 >> kRetryShift) & 7;
  p->vlan_enable = bit(w4, kVlanEnabled);
  p->vlan_value = w4 & 0xFFFF;
  return 0;
}

uint32_t Set46020UbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  static const char* const kWho = "Set46020UbaCfg";
  FixedCopies c;
  uint32_t rc = uba_opening(r, c, p, kWho);
  if (rc != 0) return rc;
  const uint32_t at0 = port_word(r, 0), at2 = port_word(r, 2), at4 = port_word(r, 4);
  c.set_bit(at0, kUbaEnabled, p->uba_enable != 0);
  c.set_bit(at0, kWol, p->magic_packet_wol != 0);

  // Word 2 is built in a local and stored once. Each step clears its own field before setting it,
  // so bits outside the named fields survive.
  uint32_t w2 = c.word(at2) & ~kProtoMask;
  w2 |= protocol_code(p->boot_prot);
  const bool keep_uefi = p->prevent_iscsi == kSignatureWord;
  auto uefi = [&](uint32_t mode, const char* name) {
    LogMsg(kLogInfo, "UEFI setting %s\n", name);
    c.set_field(at4, kUefiMask, mode << kUefiShift);
  };
  // Values 0, 2 and 3 match no branch and leave the stored UEFI mode alone. Values from 6 up pair
  // with protocol code 0, the same one as boot_prot 1.
  if (p->boot_prot == 1 || p->boot_prot >= 6)
    uefi(kUefiUndi, "PORT_FEATURE_UEFI_MODE_UNDI");
  else if (p->boot_prot == 4 && !keep_uefi)
    uefi(kUefiIscsi, "PORT_FEATURE_UEFI_MODE_ISCSI");
  else if (p->boot_prot == 5 && !keep_uefi)
    uefi(kUefiFcoe, "PORT_FEATURE_UEFI_MODE_FCoE");
  // Out-of-range types are replaced by 0 rather than masked, so 5 stores 0 and not 1.
  const uint32_t boot_type = p->boot_type >= 1 && p->boot_type <= 3 ? p->boot_type : 0u;
  w2 = (w2 & ~(3u << kBootTypeShift)) | boot_type << kBootTypeShift;
  w2 = (w2 & ~(1u << kHidePrompt)) | uint32_t(p->hide_setup_prompt != 0) << kHidePrompt;
  w2 = (w2 & ~(0xFu << kDelayShift)) | (p->delay_time & 0xF) << kDelayShift;
  w2 = (w2 & ~(1u << kHotKey)) | uint32_t(p->setup_hot_key != 0) << kHotKey;
  w2 = (w2 & ~(7u << kRetryShift)) | (p->boot_retry & 7) << kRetryShift;
  w2 = (w2 & ~(0xFu << kSpeedShift)) | speed_code(r, p->link_speed) << kSpeedShift;
  c.set_word(at2, w2);

  c.set_bit(at4, kVlanEnabled, p->vlan_enable != 0);
  // The mask keeps an oversized VLAN value from reaching bit 16, the enable flag set just above.
  c.set_field(at4, 0xFFFF, p->vlan_value & 0xFFFF);
  // Success is returned as 0 here, without the reboot code the other setters give.
  return update_port(r, c);
}

uint32_t GetSRIOVforSF(ADAPTER_INFO* r, uint32_t* enable, uint32_t* count) {
  static const char* const kWho = "GetSRIOVforSF";
  FixedCopies c;
  uint32_t rc = sriov_opening(r, c, kWho);
  if (rc != 0) return rc;
  uint32_t limit = 0;
  if (!vf_limit(r, &limit)) {
    LogMsg(kLogError, "GetSRIOVforSF() unknown devices are not supported\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  *enable = bit(c.word(kHwBlock[0] + kHwSharedWord), kSriovEnabled);
  // The count is the low byte of the port's hardware word. One that is not a multiple of 8, or is
  // above the limit, is reported as the limit: a stored 40 on a port limited to 32 reads as 32,
  // while 0 stays 0.
  const uint32_t vfs = c.word(port_hw_word(path_of(r), port_of(r))) & 0xFF;
  *count = vfs % 8 == 0 && vfs <= limit ? vfs : limit;
  return 0;
}

uint32_t SetSRIOVforSF(ADAPTER_INFO* r, uint32_t enable, uint32_t count) {
  static const char* const kWho = "SetSRIOVforSF";
  FixedCopies c;
  uint32_t rc = sriov_opening(r, c, kWho);
  if (rc != 0) return rc;
  if (count % 8 != 0) {
    LogMsg(kLogError, "SetSRIOVforSF() 'uNumOfVF' must be modulo 8\r\n");
    return OVMAPI_INVALID_PARAMETER;
  }
  uint32_t limit = 0;
  if (!vf_limit(r, &limit)) {
    LogMsg(kLogError, "SetSRIOVforSF() unknown devices are not supported\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // The limit is inclusive, and with a limit of 0 only a count of 0 passes.
  if (count > limit) {
    const char* why = "SetSRIOVforSF() 10G port exceed 64\r\n";
    if (is_mixed_speed_chip(r) && limit == 0) why = "SetSRIOVforSF() 1G port must be 0\r\n";
    if (is_four_port_chip(r))
      why = limit == 32 ? "SetSRIOVforSF() 10G port exceed 32\r\n"
                        : "SetSRIOVforSF() 20G port exceed 32\r\n";
    LogMsg(kLogError, "%s", why);
    return OVMAPI_INVALID_PARAMETER;
  }
  // The count goes into the block of the port's own path, before the loop below writes that block
  // out along with the enable bit.
  c.set_field(port_hw_word(path_of(r), port_of(r)), 0xFF, count);
  // The enable bit is kept in the hardware block of each path, and a W5x chip has just path 0.
  const uint32_t paths = IsW5x(r) ? 1 : 2;
  for (uint32_t path = 0; path < paths; ++path) {
    c.set_bit(kHwBlock[path] + kHwSharedWord, kSriovEnabled, enable != 0);
    rc = write_fixed_block(r, &c, kHwBlock[path], kHwBlockSize, kWho);
    if (rc != 0) return rc;
  }
  LogMsg(kLogInfo, "SetSRIOVforSF() return %lu\r\n", static_cast<unsigned long>(OVMAPI_REBOOT_REQUIRED));
  return OVMAPI_REBOOT_REQUIRED;
}
