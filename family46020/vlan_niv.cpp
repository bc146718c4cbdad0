// VLAN table and NIV (VN-tag multi-function) configuration of the family
// 46020 back-end: the VLAN table image (0x80800001), the NIV block
// (0xD0000001) with its defaults, and the NIV port profiles (0xD0000003).
// Images are kept in NVM byte order and written whole with their CRC.
#include <strings.h>

#include <cstring>

#include "family46020/cfg_blocks.h"
#include "family46020/chip_map.h"
#include "family46020/shmem_read.h"
#include "host/mgmt_common.h"
#include "ov_niv_cfg.h"
#include "ov_vlan_table_cfg.h"
#include "formats/nvm46020_layout.h"
#include "host/ethtool_link.h"

using namespace family46020;

namespace {

constexpr uint32_t kFuncs = nvm46020::kCfgFunctions;

// VLAN table: version word, port modes, eight 532-byte function entries.
constexpr uint32_t kVlanType = nvm46020::kVlanTableType;
constexpr uint32_t kVlanData = nvm46020::kVlanTableSize;
// The directory length counts the four CRC bytes as well, so lengths are compared with this value
// while buffers and reads use kVlanData.
constexpr uint32_t kVlanImage = kVlanData + 4;
// Entries follow the version and mode words: entry 0 starts at byte 8, entry 2 at 8 + 1064 = 1072.
// Within an entry the first word packs PVID and PCP, and the bitmap starts at byte 4.
constexpr uint32_t vlan_entry(uint32_t f) { return 8 + 532 * f; }
// Byte of port p's mode in word 1 (bits 0-7, 16-23, 8-15, 24-31).
constexpr uint32_t kModeShift[4] = {0, 16, 8, 24};

// NIV block.
constexpr uint32_t kNivType = nvm46020::kNivType;
constexpr uint32_t kNivData = nvm46020::kNivSize;
constexpr uint32_t kNivImage = kNivData + 4;
// The five address fields lie eight bytes apart in bytes 8 to 47 of a function record, between the
// bandwidth and flags words and the 80-byte field at kNivWords.
constexpr EntryMap kNivMap{nvm46020::kNivFuncRecord, nvm46020::kNivFuncSize, {8, 16, 24, 32, 40}};
constexpr uint32_t kNivFlags = 4, kNivWords = 48;
// Gives bytes 12, 16, 20 and 24. The index is in the block's own port order, so an index taken
// from the caller's record must go through record_port_of first.
constexpr uint32_t niv_port(uint32_t index) { return 12 + 4 * index; }

// NIV port profiles: two 5120-byte slices.
constexpr uint32_t kProfileType = nvm46020::kNivProfilesType;
constexpr uint32_t kProfileImage = nvm46020::kNivProfilesSize + 4;
constexpr uint32_t kProfileSlice = nvm46020::kNivProfileSlot;

bool bit(uint32_t word, uint32_t n) { return (word >> n) & 1; }
// Folds every nonzero path id to 1, so the result can index kFeatBlock, which has one block for
// each path.
uint32_t path_of(const ADAPTER_INFO* r) { return r->path_id ? 1 : 0; }

uint32_t version_refused(const char* who) {
  LogMsg(kLogError, "%s() unsupported version\r\n", who);
  return OVMAPI_UNSUPPORTED_VERSION;
}

// Chip check, identification and the fixed blocks (checked).
uint32_t opening(ADAPTER_INFO* r, FixedCopies& c, const char* who) {
  uint32_t rc = w6_or_later(r, who);
  if (rc != 0) return rc;
  rc = Identify46020Port(r);
  if (rc != 0) return fail(who, "Identify46020Port", rc);
  // The copies stay in c for the caller. The NIV code takes its default MAC addresses and the mode
  // field from them; load_vlan drops them and needs only the checks.
  return read_fixed(r, &c, who);
}

// The VLAN table read and checked; its directory length must be the
// table's, so that a write never runs past the image.
uint32_t load_vlan(ADAPTER_INFO* r, const _OV_VLAN_TABLE_CFG* cfg, std::vector<uint8_t>& table,
                   uint32_t* offset, const char* who) {
  FixedCopies c;
  uint32_t rc = opening(r, c, who);
  if (rc != 0) return rc;
  uint32_t length = 0;
  rc = Get46020CfgOffsetLen(r, kVlanType, offset, &length);
  if (rc != 0) return fail(who, "Get46020CfgOffsetLen", rc);
  LogMsg(kLogInfo, "Vlan table offset 0x%X lenght 0x%X\n", *offset, length);
  if (length != kVlanImage) {
    LogMsg(kLogError, "%s() vlan table is not supported, len(%lu)\r\n", who,
           static_cast<unsigned long>(length));
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // Only the data part is read; the CRC bytes behind it stay out of the buffer.
  table.assign(kVlanData, 0);
  rc = read_bytes(r, *offset, table.data(), kVlanData, who);
  if (rc != 0) return rc;
  // This is the version of the image in NVM. The version of the caller's record is a separate
  // check, made last, so an error in reading the device is reported ahead of a wrong record
  // version.
  if (nvm46020::load_be32(table.data()) != 1) {
    LogMsg(kLogError, "%s() VLTimage_version mismatch\n", who);
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  return cfg->version == 1 ? 0 : version_refused(who);
}

// Predicate handed to skipped_functions: a function whose port has one of these speed values gets
// zero flags and no addresses in the NIV defaults.
bool slow_port(uint32_t line_speed) {
  return line_speed == 0 || line_speed == 0x100 || line_speed == 0x200 || line_speed == 0x300;
}

// Working state of one NIV call. load_niv fills fixed, image (the NVM offset the block is written
// back to) and block, in that order; r must be set before.
struct Niv {
  ADAPTER_INFO* r;
  FixedCopies fixed;
  uint32_t image = 0;
  CfgImage block{kNivMap, kNivData};
};

// Builds the defaults in memory from the MAC addresses in the fixed blocks, so n.fixed must
// already be read. It expects a cleared block, because skipped functions get only their flags word
// and the bandwidth word is merged with what is there.
void InitVNTagDefault(Niv& n) {
  CfgImage& b = n.block;
  const uint64_t base = n.fixed.mac(port_mac(0, 0));
  const uint32_t iscsi_up = n.fixed.word(port_iscsi_mac(0, 0)),
                 iscsi_low = n.fixed.word(port_iscsi_mac(0, 0) + 4);
  b.put(0, 1);
  // The low byte of a port word is its flow control, so 0x200 reads back as flow control 0.
  for (uint32_t i = 0; i < 4; ++i) b.put(niv_port(i), 0x200);
  bool skip[8];
  skipped_functions(n.r, slow_port, skip);
  const uint32_t P = ports_of(n.r);
  for (uint32_t f = 0; f < kFuncs; ++f) {
    if (skip[f]) {
      b.put(b.fn(f, kNivFlags), 0);
      continue;
    }
    // The first P functions, one for each port, also get bit 2, the flag that Set46020NivCfg
    // counts as iSCSI.
    b.put(b.fn(f, kNivFlags), f < P ? 0x7 : 0x3);
    // The upper half is the maximum bandwidth: 0x0019 is 25. The weight in the lower half stays as
    // it was, zero after a clear.
    b.put(b.fn(f), b.get(b.fn(f)) | 0x00190000);
    // Addresses step by two for each function, so function 3 gets base + 6. Skipped functions
    // leave gaps rather than shifting the later ones.
    b.set_mac(f, Addr::kMac, base + 2 * f);
    // If either word of the port's iSCSI address is zero, it counts as not set and no iSCSI
    // address is derived from it.
    if (iscsi_up && iscsi_low) b.set_mac(f, Addr::kIscsi, mac48(iscsi_up, iscsi_low) + 2 * f);
  }
  b.storage_defaults();
}

// A single function with both MAC words nonzero marks the block as configured, and then nothing is
// touched. Otherwise the whole block is rebuilt in memory; NVM receives the defaults only when a
// later Set46020NivCfg writes them.
void InitializeVNtagBlock(Niv& n) {
  for (uint32_t f = 0; f < kFuncs; ++f)
    if (n.block.upper(f, Addr::kMac) && n.block.lower(f, Addr::kMac)) return;
  n.block.clear();
  InitVNTagDefault(n);
}

// The fixed blocks are read first because the defaults applied at the end draw on their addresses.
// After success the block holds either the stored configuration or the defaults, so callers need
// not handle a blank one.
uint32_t load_niv(Niv& n, const char* who) {
  uint32_t rc = opening(n.r, n.fixed, who);
  if (rc != 0) return rc;
  rc = find_image(n.r, kNivType, kNivImage, &n.image, who, "vntag cfg");
  if (rc != 0) return rc;
  rc = read_bytes(n.r, n.image, n.block.data(), kNivData, who);
  if (rc != 0) return rc;
  InitializeVNtagBlock(n);
  return 0;
}

// Record port entry r describes block port word 2 (r & 1) + (r >> 1).
uint32_t record_port_of(uint32_t index) { return 2 * (index & 1) + (index >> 1); }

// The 80-byte field as the record holds it: 20 host-order words.
void words_out(const CfgImage& b, uint32_t f, uint32_t out[20]) {
  for (uint32_t i = 0; i < 20; ++i) out[i] = b.get(b.fn(f, kNivWords + 4 * i));
}

}  // namespace

uint32_t Get46020NicVLanCfg(ADAPTER_INFO* r, _OV_VLAN_TABLE_CFG* cfg) {
  std::vector<uint8_t> t;
  uint32_t offset = 0;
  const uint32_t rc = load_vlan(r, cfg, t, &offset, "Get46020NicVLanCfg");
  if (rc != 0) return rc;
  for (uint32_t f = 0; f < kFuncs; ++f) {
    // Bits 0-15 are the PVID and bits 16-23 the PCP: 0x00030064 gives PVID 100 and PCP 3.
    const uint32_t w = nvm46020::load_be32(&t[vlan_entry(f)]);
    cfg->funcs[f].pvid = uint16_t(w);
    cfg->funcs[f].pcp = uint8_t(w >> 16);
    for (uint32_t i = 0; i < OV_VLAN_BITMAP_WORDS; ++i)
      cfg->funcs[f].vlan_bitmap[i] = nvm46020::load_be32(&t[vlan_entry(f) + 4 + 4 * i]);
  }
  const uint32_t modes = nvm46020::load_be32(&t[4]);
  // The byte order of ports 1 and 2 is swapped: 0x00020001 gives port 0 mode 1, port 1 mode 2 and
  // ports 2 and 3 mode 0.
  for (uint32_t p = 0; p < 4; ++p) cfg->ports[p].vlan_mode = uint8_t(modes >> kModeShift[p]);
  LogMsg(kLogInfo, "vlan_ids (%u %u %u %u)", cfg->funcs[0].pvid, cfg->funcs[1].pvid,
         cfg->funcs[2].pvid, cfg->funcs[3].pvid);
  return 0;
}

// All edits go to the buffer t and the single write comes last, so a rejected value leaves NVM as
// it was. Bitmaps of the functions handled before the rejected one are already converted in the
// caller's record.
uint32_t Set46020NicVLanCfg(ADAPTER_INFO* r, _OV_VLAN_TABLE_CFG* cfg) {
  static const char* const kWho = "Set46020NicVLanCfg";
  std::vector<uint8_t> t;
  uint32_t offset = 0;
  uint32_t rc = load_vlan(r, cfg, t, &offset, kWho);
  if (rc != 0) return rc;
  bool changed = false;
  uint32_t modes = 0;
  for (uint32_t p = 0; p < 4; ++p) {
    if (cfg->ports[p].vlan_mode > 2) {
      LogMsg(kLogError, "Set46020NicVLanCfg() wrong VLAN mode port [%d] [%d]\n", int(p),
             int(cfg->ports[p].vlan_mode));
      return OVMAPI_INVALID_PARAMETER;
    }
    modes |= uint32_t(cfg->ports[p].vlan_mode) << kModeShift[p];
  }
  if (modes != nvm46020::load_be32(&t[4])) {
    LogMsg(kLogInfo, "Set46020NicVLanCfg() VLAN type got updated\n");
    nvm46020::put_be32(&t[4], modes);
    changed = true;
  }
  for (uint32_t f = 0; f < kFuncs; ++f) {
    OV_VLAN_TABLE_FUNC& e = cfg->funcs[f];
    // PVID 4095 is reserved by IEEE 802.1Q; 0 is accepted.
    if (e.pvid > 4094) {
      LogMsg(kLogError, "Set46020NicVLanCfg() wrong PVID func [%i] [%d]\n", int(f), int(e.pvid));
      return OVMAPI_INVALID_PARAMETER;
    }
    if (e.pcp > 7) {
      LogMsg(kLogError, "Set46020NicVLanCfg() wrong PCP func [%i] [%d]\n", int(f), int(e.pcp));
      return OVMAPI_INVALID_PARAMETER;
    }
    uint8_t* entry = &t[vlan_entry(f)];
    const uint32_t word = e.pvid | uint32_t(e.pcp) << 16 | uint32_t(e.extra) << 24;
    if (word != nvm46020::load_be32(entry)) {
      LogMsg(kLogInfo, "Set46020NicVLanCfg() VLAN function data got updated\n");
      nvm46020::put_be32(entry, word);
      changed = true;
    }
    // The caller's bitmap is left in NVM byte order, as the firmware keeps it.
    uint8_t* bitmap = reinterpret_cast<uint8_t*>(e.vlan_bitmap);
    for (uint32_t i = 0; i < OV_VLAN_BITMAP_WORDS; ++i) nvm46020::put_be32(bitmap + 4 * i, e.vlan_bitmap[i]);
    // The comparison must come before the copy below, which would make both sides equal and hide
    // the change. The logged index counts bytes, not words.
    for (uint32_t i = 0; i < 4 * OV_VLAN_BITMAP_WORDS; ++i)
      if (bitmap[i] != entry[4 + i]) {
        LogMsg(kLogInfo, "Bitmap Index [%d] NVM 0x%X user 0x%X\n", int(i), entry[4 + i], bitmap[i]);
        changed = true;
      }
    memcpy(entry + 4, bitmap, 4 * OV_VLAN_BITMAP_WORDS);
  }
  // The table is written even when nothing differs; changed decides only whether a reboot is asked
  // for.
  rc = write_sealed_image(r, offset, t.data(), kVlanData, kWho);
  if (rc != 0) return rc;
  return changed ? uint32_t(OVMAPI_REBOOT_REQUIRED) : 0u;
}

uint32_t Get46020NivCfg(ADAPTER_INFO* r, _OV_NIV_CFG* cfg) {
  static const char* const kWho = "Get46020NivCfg";
  Niv n{r, {}};
  uint32_t rc = load_niv(n, kWho);
  if (rc != 0) return rc;
  if (cfg->version < 1 || cfg->version > 3) return version_refused(kWho);
  const uint32_t shared = n.fixed.word(kFeatBlock[path_of(r)]);
  // Fields that the caller's record version lacks stay untouched: version 1 gets neither flag,
  // version 2 only prevent_fcoe. Both come from the feature word of the caller's own path.
  if (cfg->version == 3) cfg->prevent_iscsi = bit(shared, 14);
  if (cfg->version >= 2) cfg->prevent_fcoe = bit(shared, 12);
  // Set46020NivCfg writes the same mode field to both paths, 4 for NIV and 1 otherwise, so path 0
  // is enough here. Only bit 0 of cfg->mode is changed.
  if (((n.fixed.word(kFeatBlock[0]) >> 8) & 7) == 4)
    cfg->mode |= 1;
  else
    cfg->mode &= ~1u;
  const CfgImage& b = n.block;
  for (uint32_t i = 0; i < 4; ++i) {
    // Record ports 0, 1, 2, 3 read block words 0, 2, 1, 3. Values outside 1 to 4 are reported as
    // 0.
    const uint32_t fc = b.get(niv_port(record_port_of(i))) & 0xFF;
    cfg->ports[i].flow_control = uint8_t(fc >= 1 && fc <= 4 ? fc : 0);
  }
  for (uint32_t f = 0; f < kFuncs; ++f) {
    OV_NIV_FUNC& e = cfg->funcs[f];
    const uint32_t bw = b.get(b.fn(f)), flags = b.get(b.fn(f, kNivFlags));
    e.bw_weight = bw & 0xFFFF;
    e.bw_max = bw >> 16;
    // One word feeds three fields: 0x00010107 gives flags 7, flag8 1 and flag16 1. Bit 7 is masked
    // off.
    e.flags = uint8_t(flags & 0x7F);
    e.flag8 = uint8_t(flags >> 8);
    e.flag16 = uint8_t(flags >> 16);
    b.to_record(f, Addr::kMac, e.mac_addr);
    b.to_record(f, Addr::kIscsi, e.iscsi_mac_addr);
    b.to_record(f, Addr::kFcoe, e.fcoe_mac_addr);
    b.to_record(f, Addr::kPortName, e.fcoe_wwn_port_name);
    b.to_record(f, Addr::kNodeName, e.fcoe_wwn_node_name);
    words_out(b, f, e.words);
  }
  return 0;
}

// Validates and edits the block in memory, applies bandwidth changes to running functions, then
// writes the block and the mode of both paths. All range and port checks come before the first
// write, so an invalid record changes nothing on the device.
uint32_t Set46020NivCfg(ADAPTER_INFO* r, _OV_NIV_CFG* cfg) {
  static const char* const kWho = "Set46020NivCfg";
  Niv n{r, {}};
  uint32_t rc = load_niv(n, kWho);
  if (rc != 0) return rc;
  if (cfg->version < 1 || cfg->version > 3) return version_refused(kWho);
  CfgImage& b = n.block;
  // Taken after load_niv, so defaults it filled in count as existing content, not as a change.
  const CfgImage old = b;
  const bool niv = cfg->mode & 1;
  // The requested mode is compared with the mode the adapter runs in now, so a difference asks for
  // a reboot even when the block stays the same.
  bool changed = niv != (r->mf_mode == 3);
  b.put(0, 1);
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t fc = cfg->ports[i].flow_control;
    if (fc >= 5) {
      LogMsg(kLogError, "Set46020NivCfg() unknown flow control %u\r\n", fc);
      return OVMAPI_INVALID_PARAMETER;
    }
    const uint32_t at = niv_port(record_port_of(i));
    // The other bits of the port word survive: 0x200 with flow control 3 becomes 0x203.
    b.put(at, (b.get(at) & ~0xFFu) | fc);
  }
  const uint32_t P = ports_of(r);
  // Sums for each port, indexed by 2 * path + port and judged together by check_ports after the
  // loop.
  uint32_t iscsi[4] = {}, fcoe[4] = {}, weight[4] = {};
  bool bw_changed[kFuncs] = {};
  for (uint32_t f = 0; f < kFuncs; ++f) {
    const OV_NIV_FUNC& e = cfg->funcs[f];
    const uint32_t port = 2 * func_path(f, P) + func_port(f, P);
    // Starts from the stored word and changes bits 1, 2, 3, 8 and 16 only. Bit 0 of the caller's
    // flags is ignored and the stored one kept.
    uint32_t flags = b.get(b.fn(f, kNivFlags));
    flags = e.flags & 2 ? flags | 2 : flags & ~2u;
    if ((e.flags & 4) && (e.flags & 8)) {
      LogMsg(kLogError, "Set46020NivCfg() both FCOE and iSCSI are enumerated %lu\r\n",
             static_cast<unsigned long>(f));
      return OVMAPI_INVALID_PARAMETER;
    }
    flags = e.flags & 4 ? flags | 4 : flags & ~4u;
    flags = e.flags & 8 ? flags | 8 : flags & ~8u;
    iscsi[port] += (e.flags >> 2) & 1;
    fcoe[port] += (e.flags >> 3) & 1;
    flags = e.flag8 & 1 ? flags | 1u << 8 : flags & ~(1u << 8);
    flags = e.flag16 & 1 ? flags | 1u << 16 : flags & ~(1u << 16);
    b.put(b.fn(f, kNivFlags), flags);
    weight[port] += e.bw_weight;
    if (e.bw_weight > 100) {
      LogMsg(kLogError, "Set46020NivCfg() bw_weight exceed 100, %u\r\n", e.bw_weight);
      return OVMAPI_INVALID_PARAMETER;
    }
    if (e.bw_max > 100) {
      LogMsg(kLogError, "Set46020NivCfg() bw_max exceed 100, %u\r\n", e.bw_max);
      return OVMAPI_INVALID_PARAMETER;
    }
    const uint32_t bw = e.bw_weight | e.bw_max << 16;
    // Compared before the new word is stored. Weight 10 with maximum 25 packs to 0x0019000A, so a
    // change of either half counts.
    bw_changed[f] = bw != b.get(b.fn(f));
    b.put(b.fn(f), bw);
    b.from_record(f, Addr::kMac, e.mac_addr);
    b.from_record(f, Addr::kIscsi, e.iscsi_mac_addr);
    b.from_record(f, Addr::kFcoe, e.fcoe_mac_addr);
    b.from_record(f, Addr::kPortName, e.fcoe_wwn_port_name);
    b.from_record(f, Addr::kNodeName, e.fcoe_wwn_node_name);
    uint32_t stored[21] = {}, given[21] = {};
    words_out(b, f, stored);
    memcpy(given, e.words, sizeof e.words);
    // The 80 bytes are compared as text: a difference only in letter case, or behind the first
    // zero byte, leaves the stored words alone. The extra zero word in both arrays ends the text.
    if (strncasecmp(reinterpret_cast<const char*>(stored), reinterpret_cast<const char*>(given), 80) != 0)
      for (uint32_t i = 0; i < 20; ++i) b.put(b.fn(f, kNivWords + 4 * i), e.words[i]);
  }
  rc = check_ports("Set46020NivCfg", iscsi, fcoe, weight, "bandwidth weight");
  if (rc != 0) return rc;
  // Live bandwidth changes make sense only if the adapter already runs in NIV mode and stays in
  // it; otherwise the new values wait for the reboot.
  if (niv && r->mf_mode == 3)
    for (uint32_t f = 0; f < kFuncs; ++f) {
      if (!bw_changed[f]) continue;
      ADAPTER_INFO fn;
      // The speed call needs the record of the function itself, looked up on the same device by
      // its number. A function without a record is logged and passed over, without failing the
      // call.
      if (!find_record(r, [&](const ADAPTER_INFO& a) { return same_device(a, *r) && a.function == f; },
                       &fn)) {
        LogMsg(kLogError, "Set46020NivCfg() can not find bus %lu, dev %lu, fun %lu\r\n",
               static_cast<unsigned long>(r->bus), static_cast<unsigned long>(r->device),
               static_cast<unsigned long>(f));
        continue;
      }
      const int err = EthtoolSetSpeedWithBW(&fn, uint16_t(cfg->funcs[f].bw_max));
      if (err < 0) {
        LogMsg(kLogError,
               // The status printed once, as one conversion.
               "Set46020NivCfg: EthtoolSetSpeedWithBW()failed(0x%x), bus %lu, dev %lu, fun %lu\r\n",
               static_cast<unsigned>(err), static_cast<unsigned long>(fn.bus),
               static_cast<unsigned long>(fn.device), static_cast<unsigned long>(fn.function));
        changed = true;
      }
    }
  changed = changed || memcmp(b.data(), old.data(), kNivData) != 0;
  // The block and both paths' mode are one setting: a failed write puts
  // back what the writes before it replaced.
  std::vector<Replaced> undo;
  rc = write_sealed_image(r, n.image, b.data(), kNivData, kWho, &undo);
  if (rc != 0) return rc;
  for (uint32_t path = 0; path < 2; ++path) {
    // Replaces bits 8-10 only: 0x400 for NIV, 0x100 otherwise. Get46020NivCfg tests this same
    // field.
    n.fixed.set_field(kFeatBlock[path], 7u << 8, (niv ? 4u : 1u) << 8);
    rc = write_fixed_block(r, &n.fixed, kFeatBlock[path], kFeatBlockSize, kWho, &undo);
    if (rc != 0) {
      put_back(r, undo, kWho);
      return rc;
    }
  }
  rc = changed ? uint32_t(OVMAPI_REBOOT_REQUIRED) : 0u;
  LogMsg(kLogInfo, "Set46020NivCfg() return %lu\r\n", static_cast<unsigned long>(rc));
  return rc;
}

uint32_t GetNivPortProfile(ADAPTER_INFO* r, _OV_NIV_PORT_PROFILE* profile) {
  static const char* const kWho = "GetNivPortProfile";
  uint32_t rc = w6_or_later(r, kWho);
  if (rc != 0) return rc;
  rc = Identify46020Port(r);
  if (rc != 0) return fail(kWho, "Identify46020Port", rc);
  uint32_t offset = 0;
  rc = find_image(r, kProfileType, kProfileImage, &offset, kWho, "vntag cfg");
  if (rc != 0) return rc;
  // The image holds the slices of ports 0 and 1 only.
  const uint32_t port = r->function_id;
  if (port > 1) {
    LogMsg(kLogError, "GetNivPortProfile() no profiles for port %lu\r\n", static_cast<unsigned long>(port));
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  std::vector<uint8_t> slice(kProfileSlice);
  // Port 1's slice starts 5120 bytes into the image.
  rc = read_bytes(r, offset + kProfileSlice * port, slice.data(), kProfileSlice, kWho);
  if (rc != 0) return rc;
  uint32_t base = 0, low = 0, high = 0;
  if (GetShmemBase2(r, &base) != 0 || !read_at(r, base, 180, &low) || !read_at(r, base, 184, &high)) {
    LogMsg(kLogError, "GetNivPortProfile() ReadTsxReg() failed(%lu)\r\n",
           static_cast<unsigned long>(OVMAPI_E_REG_READ_FAILED));
    return OVMAPI_E_REG_READ_FAILED;
  }
  // Checked before the first field of the record is written, so a refused record comes back
  // unchanged.
  if (profile->version != 1) return version_refused(kWho);
  // The word at 184 is the upper half: high 1 and low 2 give 0x0000000100000002.
  profile->shmem_word = uint64_t(high) << 32 | low;
  for (uint32_t i = 0; i < kProfileSlice / 4; ++i) profile->profiles[i] = nvm46020::load_be32(&slice[4 * i]);
  return 0;
}
