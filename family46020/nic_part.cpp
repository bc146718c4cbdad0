// NIC partitioning of the family 46020 back-end: the partition block (NVM
// image 0x50000001, 508 bytes and its CRC), the defaults that stand in for a
// missing or unusable block, the getter and setter behind the management
// API's partition calls and the check and repair of the partitions' MACs.
//
// The block is kept in NVM byte order throughout; its words are read and
// written through the accessors below.
#include <cstring>

#include "family46020/cfg_blocks.h"
#include "host/family46020_products.h"
#include "host/mgmt_common.h"
#include "ov_nic_part_cfg.h"
#include "formats/nvm46020_layout.h"
#include "host/ethtool_link.h"

using namespace family46020;

namespace {

using nvm46020::kNparType;
constexpr uint32_t kNparData = nvm46020::kNparSize;
// This size, CRC included, is what find_image is given; the reads and the sealed write pass
// kNparData instead.
constexpr uint32_t kNparImage = kNparData + 4;
constexpr uint32_t kFuncs = nvm46020::kCfgFunctions;

// Function entries: 48 bytes from byte 52; func_cfg at 0, pf_allocation at 44.
constexpr EntryMap kNparMap{nvm46020::kNparFuncRecord, nvm46020::kNparFuncSize, {4, 12, 20, 28, 36}};
// The five address pairs of an entry fill bytes 4 to 43, so this is its last word. For function 1
// it lies at 52 + 48 + 44 = 144 in the block.
constexpr uint32_t kPfAlloc = 44;
constexpr Addr kMac = Addr::kMac, kIscsi = Addr::kIscsi, kFcoe = Addr::kFcoe,
               kPortName = Addr::kPortName, kNodeName = Addr::kNodeName;

// Word 0 is the header, and the four port words lie at 4, 16, 28 and 40, indexed by 2 * path +
// port. A function's cfg word holds its flags in the low byte, the minimum bandwidth in bits 8 to
// 15 and the maximum from bit 16 up.
struct NparBlock : CfgImage {
  NparBlock() : CfgImage(kNparMap, kNparData) {}
  static uint32_t port(uint32_t index) { return 4 + 12 * index; }
  uint32_t header() const { return get(0); }
  uint32_t cfg(uint32_t f) const { return get(fn(f)); }
  void set_cfg(uint32_t f, uint32_t v) { put(fn(f), v); }
  uint32_t alloc(uint32_t f) const { return get(fn(f, kPfAlloc)); }
  void set_alloc(uint32_t f, uint32_t v) { put(fn(f, kPfAlloc), v); }
};

// The adapter and what one call read of it.
struct Npar {
  ADAPTER_INFO* r;
  FixedCopies fixed;
  uint32_t image = 0;  // NVM offset of the block
  NparBlock block;
  uint32_t ports() const { return ports_of(r); }
};

// Handed to skipped_functions by both the defaults and ConfigNicPartMAC, so the two must keep
// using the same test to leave out the same functions.
bool slow_link(uint32_t line_speed) { return line_speed <= 3; }

// Base MAC of a record's functions: path 1 uses port 0 of path 1; path 0
// its port MAC, or the backup MAC when the port MAC's lower word is unset.
uint64_t base_mac(const FixedCopies& c, uint32_t path) {
  // Path 1 has no fallback here. On path 0 the lower word alone decides, with both 0 and all ones
  // counting as unset.
  if (path == 1) return c.mac(port_mac(1, 0));
  const uint32_t lower = c.word(port_mac(0, 0) + 4);
  return lower == 0 || lower == 0xFFFFFFFF ? c.mac(port_backup_mac(0, 0)) : c.mac(port_mac(0, 0));
}

uint32_t record_path(const ADAPTER_INFO& a) { return a.function & 1; }

// The first even-function and first odd-function records of the adapter's
// PCI device, copied under the API lock; false when there is none.
bool parity_record(const ADAPTER_INFO* r, uint32_t parity, ADAPTER_INFO* out) {
  return find_record(
      r, [&](const ADAPTER_INFO& a) { return same_device(a, *r) && (a.function & 1) == parity; },
      out);
}

// Even and odd functions share an offset, so each parity needs its own base: functions 0, 2, 4 and
// 6 get base + 0, 1, 2 and 3. The iSCSI address equals the Ethernet one and must be stored before
// storage_from_iscsi works from it.
void npar15_macs(NparBlock& b, uint32_t f, uint64_t base) {
  b.set_mac(f, kMac, base + (f >> 1));
  b.set_mac(f, kIscsi, base + (f >> 1));
  b.storage_from_iscsi(f);
}

// Expects a cleared block, since a parity without an adapter record is passed over and its entries
// stay as they were.
uint32_t InitializeNicPartCfg(Npar& n) {
  NparBlock& b = n.block;
  b.put(0, 0x101);
  bool skip[8];
  skipped_functions(n.r, slow_link, skip);
  for (uint32_t path = 0; path < 2; ++path)
    for (uint32_t j = 0; j < 2; ++j)
      b.put(NparBlock::port(2 * path + j), (n.fixed.word(port_feature(path, j) + 32) >> 16) & 7);
  const uint32_t P = n.ports();
  const bool npar15 = IsKV_NPAR15(n.r);
  for (uint32_t s = 0; s < 2; ++s) {
    ADAPTER_INFO rec;
    if (!parity_record(n.r, s, &rec)) continue;
    const uint64_t base = base_mac(n.fixed, record_path(rec));
    for (uint32_t f = s; f < kFuncs; f += P) {
      b.set_alloc(f, 0);
      if (skip[f]) {
        b.set_cfg(f, 0);
        continue;
      }
      // Flags 0x3 are the bits the setter uses for Ethernet; 0x64 in the upper half is a maximum
      // bandwidth of 100, and the minimum stays 0.
      b.set_cfg(f, 0x3 | 0x00640000);
      b.set_alloc(f, 16);
      if (npar15) {
        npar15_macs(b, f, base);
        continue;
      }
      // With two ports the functions of one parity lie 4 addresses apart: function 4 gets base +
      // (4 / 2) * 4 = base + 8, and its iSCSI address is one higher.
      const uint64_t mac = base + uint64_t(f / P) * (P == 2 ? 4 : 8);
      b.set_mac(f, kMac, mac);
      b.set_pair(f, kIscsi, b.upper(f, kMac), b.lower(f, kMac) + 1);
    }
  }
  b.storage_defaults();
  return 0;
}

// A stored block is kept if some function has one of its low seven cfg bits set, some MAC has both
// words nonzero and no two functions share a nonzero MAC. Failing one of these, the whole block is
// rebuilt. The result lives in memory until a caller writes it.
uint32_t InitializeNicPartBlock(Npar& n) {
  NparBlock& b = n.block;
  uint32_t first = kFuncs;
  bool has_mac = false, duplicate = false;
  for (uint32_t f = 0; f < kFuncs; ++f) {
    if (first == kFuncs && (b.cfg(f) & 0x7F)) first = f;
    if (b.upper(f, kMac) && b.lower(f, kMac)) has_mac = true;
    // Comparing with lower-numbered functions covers each pair once. Zero addresses are left out,
    // or two empty entries would count as duplicates.
    for (uint32_t g = 0; g < f; ++g)
      if (b.mac(f, kMac) && b.mac(f, kMac) == b.mac(g, kMac)) duplicate = true;
  }
  LogMsg(kLogError, "InitializeNicPartBlock() pf %d\n", static_cast<int>(first));
  if (first == kFuncs || !has_mac || duplicate) {
    // Clearing first matters because the defaults do not write every entry; old values would
    // otherwise survive among the new ones.
    b.clear();
    const uint32_t rc = InitializeNicPartCfg(n);
    if (rc != 0)
      LogMsg(kLogError, "InitializeNicPartBlock() InitializeNicPartCfg() failed %lu\r\n",
             static_cast<unsigned long>(rc));
    return rc;
  }
  // Allocations that are zero for all eight functions are read as unset and replaced by 16 each.
  // On a mixed speed chip the functions with bit 1 set, that is 2, 3, 6 and 7, get 0 instead.
  bool unallocated = true;
  for (uint32_t f = 0; f < kFuncs; ++f) unallocated = unallocated && !b.alloc(f);
  if (unallocated)
    for (uint32_t f = 0; f < kFuncs; ++f) {
      const bool one_gig = is_mixed_speed_chip(n.r) && (f & 2);
      b.set_alloc(f, one_gig ? 0 : 16);
    }
  return 0;
}

// Identification, the fixed blocks (checked), the block read and made
// usable; what stops the call is logged and returned.
uint32_t load(Npar& n, const char* who) {
  uint32_t rc = w6_or_later(n.r, who);
  if (rc != 0) return rc;
  rc = Identify46020Port(n.r);
  if (rc != 0) return fail(who, "Identify46020Port", rc);
  rc = read_fixed(n.r, &n.fixed, who);
  if (rc != 0) return rc;
  rc = find_image(n.r, kNparType, kNparImage, &n.image, who, "nic part cfg");
  if (rc != 0) return rc;
  // The block is returned as stored. The getter and setter run InitializeNicPartBlock on it next,
  // while ConfigNicPartMAC works on it directly.
  return read_bytes(n.r, n.image, n.block.data(), kNparData, who);
}

bool bit(uint32_t word, uint32_t n) { return (word >> n) & 1; }
// Folds a nonzero path_id to 1, so the result can index the two-element block tables.
uint32_t path_of(const ADAPTER_INFO* r) { return r->path_id ? 1 : 0; }

// The record's port entry of block port index (2 path + port).
OV_NIC_PART_PORT& record_port(_OV_NIC_PART_CFG* cfg, uint32_t index) {
  // The low bit picks the array and the rest the path: index 3 is port 1 of path 1, which is
  // ports2[1].
  return index & 1 ? cfg->ports2[index >> 1] : cfg->ports[index >> 1];
}

// Values outside 1 to 4 read as automatic, except with an SFP interface, where 3 is reported. The
// setter accepts 3 there but refuses 0, so a record that is read can be written back.
uint32_t flow_control_read(const ADAPTER_INFO* r, uint32_t stored) {
  if (stored >= 1 && stored <= 4) return stored;
  if (!DevHasSfpInterface(r)) return OVMAPI_PART_PORT_FC_AUTO;
  LogMsg(kLogInfo, "OVMAPI_PART_PORT_FC_AUTO updates to flow_control %d\n", 3);
  return 3;
}

bool yfp_board(const ADAPTER_INFO* r) {
  if (r->vendor_id != kVendorId || r->subsystem_vendor_id != kYfpSubsystemVendor) return false;
  for (uint16_t sub : kYfpSubsystems)
    if (r->subsystem_id == sub) return true;
  return false;
}

uint32_t refused(const char* line) {
  // The text is passed as an argument, not as the format, so a percent sign in it would be printed
  // as is.
  LogMsg(kLogError, "%s", line);
  return OVMAPI_NOT_SUPPORTED_NIC;
}

}  // namespace

// Fills the caller's record from the repaired block without writing NVM. Mode bits are ORed into
// cfg->mode and the high four bits of each flags byte are kept, so what the caller leaves in those
// fields shows up in the result.
uint32_t Get46020NicPartCfg(ADAPTER_INFO* r, _OV_NIC_PART_CFG* cfg) {
  static const char* const kWho = "Get46020NicPartCfg";
  Npar n{r, {}, 0, {}};
  uint32_t rc = load(n, kWho);
  if (rc != 0) return rc;
  rc = InitializeNicPartBlock(n);
  if (rc != 0) return fail(kWho, "InitializeNicPartBlock", rc);
  if (cfg->version < 1 || cfg->version > 5) {
    LogMsg(kLogError, "Get46020NicPartCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  const NparBlock& b = n.block;
  const uint32_t shared = n.fixed.word(kFeatBlock[path_of(r)]);
  // Each field group is tied to the record version that brought it in; for an older version the
  // newer fields are left untouched.
  if (cfg->version >= 5) cfg->prevent_iscsi = bit(shared, 14);
  if (cfg->version >= 4) {
    cfg->sriov_supported = IsSriovSupported(r) ? 1 : 0;
    // Path 0 is enough here, as the setter stores the same SR-IOV bit in the blocks of both paths.
    cfg->sriov_enabled = bit(n.fixed.word(kHwBlock[0] + kHwSharedWord), 30);
    for (uint32_t f = 0; f < kFuncs; ++f) cfg->funcs[f].pf_allocation = b.alloc(f);
  }
  if (cfg->version >= 3) cfg->prevent_fcoe = bit(shared, 12);
  for (uint32_t f = 0; f < kFuncs && cfg->version >= 2; ++f) {
    OV_NIC_PART_FUNC& e = cfg->funcs[f];
    b.to_record(f, kFcoe, e.fcoe_mac_addr);
    b.to_record(f, kPortName, e.fcoe_wwn_port_name);
    b.to_record(f, kNodeName, e.fcoe_wwn_node_name);
  }
  // Bits 8 to 10 hold the mode that the setter writes as feature_mode. Value 7 needs a second look
  // at bits 8 to 11 of the multi-function word: 0x100 there gives 1, which reports both
  // partitioning modes.
  switch ((n.fixed.word(kFeatBlock[0]) >> 8) & 7) {
    case 3: cfg->mode |= OV_NIC_PART_MODE_NPAR10; break;
    case 6: cfg->mode |= OV_NIC_PART_MODE_YFP; break;
    case 7: {
      const uint32_t npar10 = (n.fixed.word(kHwBlock[0] + kHwMfWord) >> 8) & 0xF;
      if (npar10 == 0)
        cfg->mode |= OV_NIC_PART_MODE_NPAR15;
      else if (npar10 == 1)
        cfg->mode |= OV_NIC_PART_MODE_NPAR10 | OV_NIC_PART_MODE_NPAR15;
      else
        cfg->mode &= ~uint32_t(OV_NIC_PART_MODE_NPAR10);
      break;
    }
    default: cfg->mode &= ~uint32_t(OV_NIC_PART_MODE_NPAR10);
  }
  for (uint32_t index = 0; index < 4; ++index) {
    if ((index & 1) && cfg->version < 3) continue;
    record_port(cfg, index).flow_control =
        uint8_t(flow_control_read(r, b.get(NparBlock::port(index)) & 0xFF));
  }
  for (uint32_t f = 0; f < kFuncs; ++f) {
    OV_NIC_PART_FUNC& e = cfg->funcs[f];
    const uint32_t c = b.cfg(f);
    // A cfg word of 0x00640A03 yields flags 3, minimum 10 and maximum 100.
    e.flags = uint8_t((e.flags & 0xF0) | (c & 0xF));
    e.min_bw = uint8_t(c >> 8);
    e.max_bw = uint16_t(c >> 16);
    b.to_record(f, kMac, e.mac_addr);
    b.to_record(f, kIscsi, e.iscsi_mac_addr);
  }
  return 0;
}

// Edits the block in memory and finishes every check of the record before the first NVM write, so
// a refused record leaves NVM as it was. The partition block is written first, then the feature
// and hardware blocks path by path; a failed write returns at once with the earlier ones already
// made.
uint32_t Set46020NicPartCfg(ADAPTER_INFO* r, _OV_NIC_PART_CFG* cfg) {
  static const char* const kWho = "Set46020NicPartCfg";
  LogMsg(kLogInfo, "Set46020NicPartCfg: enter\n");
  uint32_t rc = w6_or_later(r, kWho);
  if (rc != 0) return rc;
  const bool npar15 = IsKV_NPAR15(r);
  // Together with the next test this also refuses a record that asks for both partitioning modes,
  // since one of the two tests fails on any chip.
  if ((cfg->mode & OV_NIC_PART_MODE_NPAR10) && npar15)
    return refused("Set46020NicPartCfg() NPAR1.0 is not supported On this chip\r\n");
  if ((cfg->mode & OV_NIC_PART_MODE_NPAR15) && !npar15)
    return refused("Set46020NicPartCfg() NPAR1.5 is not supported On this chip\r\n");
  if ((cfg->mode & OV_NIC_PART_MODE_YFP) && !yfp_board(r))
    return refused("Set46020NicPartCfg() YFP is not supported On this chip\r\n");
  Npar n{r, {}, 0, {}};
  rc = load(n, kWho);
  if (rc != 0) return rc;
  rc = InitializeNicPartBlock(n);
  if (rc != 0) return fail(kWho, "InitializeNicPartBlock", rc);
  if (cfg->version < 1 || cfg->version > 5) {
    LogMsg(kLogError, "Set46020NicPartCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // Copied after the repair, so the comparison further down is against the repaired block and
  // defaults filled in by this call do not count as changes.
  const NparBlock old = n.block;
  NparBlock& b = n.block;
  const uint32_t P = n.ports();

  if (cfg->version >= 4) {
    // Each path has a total of 64 to share out: four functions at the default 16 use it up
    // exactly, and a fifth share of 8 would be refused.
    uint32_t sum[2] = {0, 0};
    for (uint32_t f = 0; f < kFuncs; ++f) {
      const uint32_t a = cfg->funcs[f].pf_allocation & 0xFF;
      // The chosen text is used as a format with the function number and then the value, both
      // unsigned long; a new message must take the same two arguments in that order.
      const char* why = nullptr;
      if (a > 64)
        why = "Set46020NicPartCfg() 'pf_allocation' in func(%lu) is (%lu) and > 64\r\n";
      else if (a % 8)
        why = "Set46020NicPartCfg() 'pf_allocation' in func(%lu) is (%lu) and not modulo 8\r\n";
      else if (a && (cfg->funcs[f].flags & (OV_NIC_PART_ISCSI | OV_NIC_PART_FCOE)))
        why = "Set46020NicPartCfg() 'pf_allocation' in func(%lu) (with storage) is (%lu) and not 0\r\n";
      if (why) {
        LogMsg(kLogError, why, static_cast<unsigned long>(f), static_cast<unsigned long>(a));
        return OVMAPI_INVALID_PARAMETER;
      }
      sum[func_path(f, P)] += a;
      b.set_alloc(f, (b.alloc(f) & ~0xFFu) | a);
    }
    for (uint32_t path = 0; path < 2; ++path)
      if (sum[path] > 64) {
        LogMsg(kLogError, "Set46020NicPartCfg() 'pf_allocation' on path (%lu) > 64\r\n",
               static_cast<unsigned long>(path));
        return OVMAPI_INVALID_PARAMETER;
      }
  }
  if (cfg->version >= 2)
    for (uint32_t f = 0; f < kFuncs; ++f) {
      const OV_NIC_PART_FUNC& e = cfg->funcs[f];
      b.from_record(f, kFcoe, e.fcoe_mac_addr);
      b.from_record(f, kPortName, e.fcoe_wwn_port_name);
      b.from_record(f, kNodeName, e.fcoe_wwn_node_name);
    }

  // Partitioning wins over YFP when both are requested; yfp is true only if neither partitioning
  // bit is set.
  const bool partition = (cfg->mode & (OV_NIC_PART_MODE_NPAR10 | OV_NIC_PART_MODE_NPAR15)) != 0;
  const bool yfp = !partition && (cfg->mode & OV_NIC_PART_MODE_YFP);
  const bool enabling = partition || yfp;
  b.put(0, b.header() | 0x100);

  for (uint32_t j = 0; j < 2; ++j)
    for (uint32_t l = 0; l < 2; ++l) {
      // The second port's word is left as stored unless the record is new enough to carry it and
      // the device has more than two ports.
      if (l == 1 && (cfg->version < 3 || P <= 2)) continue;
      const uint32_t index = 2 * j + l;
      const uint32_t fc = record_port(cfg, index).flow_control;
      uint32_t word = b.get(NparBlock::port(index)) & ~0xFFu;
      if (fc >= 1 && fc <= 4) {
        word |= fc;
      } else if (fc == 0) {
        // Zero leaves the low byte cleared, meaning automatic, which an SFP port may not use. The
        // port's own record is asked when one is found, otherwise the calling adapter stands in
        // for it.
        ADAPTER_INFO port;
        const bool found = find_record(
            r, [&](const ADAPTER_INFO& a) { return a.path_id == j && a.pf_id == l; }, &port, true);
        if (DevHasSfpInterface(found ? &port : r)) {
          LogMsg(kLogError, "Set46020NicPartCfg() NOT setting MACP_PORT_CFG_FLOW_CTRL_AUTO\n");
          return OVMAPI_INVALID_PARAMETER;
        }
        LogMsg(kLogInfo, "Set46020NicPartCfg() SETTING  MACP_PORT_CFG_FLOW_CTRL_AUTO\n");
      } else {
        LogMsg(kLogError, "Set46020NicPartCfg() unknown flow control %u\r\n", fc);
        return OVMAPI_INVALID_PARAMETER;
      }
      b.put(NparBlock::port(index), word);
    }

  uint32_t iscsi[4] = {}, fcoe[4] = {}, bw[4] = {};
  bool bw_changed[kFuncs] = {};
  for (uint32_t f = 0; f < kFuncs; ++f) {
    const OV_NIC_PART_FUNC& e = cfg->funcs[f];
    const uint32_t port = 2 * func_path(f, P) + func_port(f, P);
    uint32_t c = b.cfg(f);
    // Ethernet sets bits 0 and 1, but turning it off clears bit 1 alone, because bit 0 is shared
    // with the storage flags, which set it as part of 0x5 and 0x9.
    c = e.flags & OV_NIC_PART_ETHERNET ? c | 0x3 : c & ~0x2u;
    const bool storage = e.flags & (OV_NIC_PART_ISCSI | OV_NIC_PART_FCOE);
    if (storage && (cfg->mode & OV_NIC_PART_MODE_NPAR15)) {
      const bool allowed = P == 4 ? f >= 4 : (f == 2 || f == 3);
      if (!allowed) {
        LogMsg(kLogError, P == 4 ? "Set46020NicPartCfg() Only Function 4,5,6 and 7 Can be "
                                   "configured to be StorageFunctions \r\n"
                                 : "Set46020NicPartCfg() Only Function 2 and 3 Can be configured "
                                   "to be StorageFunctions \r\n");
        return OVMAPI_INVALID_PARAMETER;
      }
    }
    if ((e.flags & OV_NIC_PART_ISCSI) && (e.flags & OV_NIC_PART_FCOE)) {
      LogMsg(kLogError, "Set46020NicPartCfg() both FCOE and iSCSI are enumerated %lu\r\n",
             static_cast<unsigned long>(f));
      return OVMAPI_INVALID_PARAMETER;
    }
    if (e.flags & OV_NIC_PART_ISCSI) {
      c |= 0x5;
      ++iscsi[port];
    } else {
      c &= ~0x4u;
    }
    if (e.flags & OV_NIC_PART_FCOE) {
      c |= 0x9;
      ++fcoe[port];
    } else {
      c &= ~0x8u;
    }
    // Bit 0 is dropped only for a function with no flags beyond the first ones: above 3 with four
    // ports, above 1 otherwise. With two ports and flags 0, a stored 0x3 becomes 0x1 on function 0
    // and 0x0 on function 2.
    if (e.flags == 0 && f > (P == 4 ? 3u : 1u)) c &= ~0x1u;
    bw[port] += e.min_bw;
    if (e.min_bw > 100) {
      LogMsg(kLogError, "Set46020NicPartCfg() min_bw exceed 100, %u\r\n", e.min_bw);
      return OVMAPI_INVALID_PARAMETER;
    }
    if (e.max_bw > 100) {
      LogMsg(kLogError, "Set46020NicPartCfg() max_bw exceed 100, %u\r\n", e.max_bw);
      return OVMAPI_INVALID_PARAMETER;
    }
    // Minimum 25 and maximum 100 give 0x00641900. So far only the low byte of c has been edited,
    // so its upper bits still hold the stored bandwidth for the comparison that follows.
    const uint32_t bandwidth = uint32_t(e.min_bw) << 8 | uint32_t(e.max_bw) << 16;
    bw_changed[f] = (c & 0xFFFFFF00u) != bandwidth;
    b.set_cfg(f, (c & 0xFF) | bandwidth);
    b.from_record(f, kMac, e.mac_addr);
    b.from_record(f, kIscsi, e.iscsi_mac_addr);
  }
  // The storage counts and bandwidth sums are per port and complete only after all eight
  // functions, so they are checked here and not inside the loop.
  rc = check_ports("Set46020NicPartCfg", iscsi, fcoe, bw, "relative bandwidth");
  if (rc != 0) return rc;

  const bool partitioned = r->mf_mode == 1 || r->mf_mode == 2;
  LogMsg(kLogInfo, "Set46020NicPartCfg: bEnable = 0x%x, mf_mode = 0x%x\n", enabling ? 1u : 0u,
         r->mf_mode);
  // On an adapter already running partitioned, a new maximum bandwidth is applied at once to each
  // function that has a record. A failure is logged and does not stop the call, as the block is
  // still written below.
  if (enabling && partitioned)
    for (uint32_t f = 0; f < kFuncs; ++f) {
      if (!bw_changed[f]) continue;
      ADAPTER_INFO fn;
      if (!find_record(r, [&](const ADAPTER_INFO& a) { return same_device(a, *r) && a.function == f; },
                       &fn))
        continue;
      const int err = EthtoolSetSpeedWithBW(&fn, cfg->funcs[f].max_bw);
      LogMsg(kLogInfo, "Set46020NicPartCfg: err = 0x%x ", static_cast<unsigned>(err));
    }

  bool changed = false;
  for (uint32_t f = 0; f < kFuncs; ++f) {
    // Where bandwidth was applied live, only the flag byte asks for a restart: a maximum going
    // from 100 to 50 differs by 0x00560000, which the 0xFF mask reduces to 0. Otherwise the whole
    // word counts.
    const uint32_t mask = enabling && partitioned ? 0xFFu : 0xFFFFFFFFu;
    changed = changed || ((b.cfg(f) ^ old.cfg(f)) & mask);
    changed = changed || ((b.alloc(f) ^ old.alloc(f)) & 0xFF);
    for (Addr field : {kMac, kIscsi, kFcoe, kPortName, kNodeName})
      changed = changed || b.upper(f, field) != old.upper(f, field) ||
                b.lower(f, field) != old.lower(f, field);
  }
  for (uint32_t index = 0; index < 4; ++index)
    changed = changed || b.get(NparBlock::port(index)) != old.get(NparBlock::port(index));
  // The requested mode is also compared with the one the adapter is running in, since an unchanged
  // block can still need a restart for the mode to take effect.
  if (partition) changed = changed || !partitioned;
  else if (yfp) changed = changed || r->mf_mode != 4;
  else changed = changed || partitioned || r->mf_mode == 4;

  // Written even when changed is false, because a bandwidth-only change or a repaired block needs
  // storing without needing a restart.
  rc = write_sealed_image(r, n.image, b.data(), kNparData, kWho);
  if (rc != 0) return rc;

  // The later tests override the earlier ones, so their order sets the precedence; 1 remains when
  // no mode is requested.
  uint32_t feature_mode = 1;
  if (cfg->mode & OV_NIC_PART_MODE_NPAR10) feature_mode = 3;
  if (cfg->mode & OV_NIC_PART_MODE_NPAR15) feature_mode = 7;
  if (yfp) feature_mode = 6;
  if (partition && IsKV_MF_Weavex_Mode(r)) {
    LogMsg(kLogInfo, "Set46020NicPartCfg() device supports DEVICE_MF_WEAVEX_MODE\n");
    feature_mode = 0;
  }
  const bool npar10_only = (cfg->mode & OV_NIC_PART_MODE_NPAR10) && !(cfg->mode & OV_NIC_PART_MODE_NPAR15);
  FixedCopies& c = n.fixed;
  for (uint32_t path = 0; path < 2; ++path) {
    // The words are saved before the copy is edited, as set_field and set_bit overwrite the values
    // needed for the comparison at the end of the loop.
    const uint32_t feature_before = c.word(kFeatBlock[path]);
    c.set_field(kFeatBlock[path], 7u << 8, feature_mode << 8);
    rc = write_fixed_block(r, &c, kFeatBlock[path], kFeatBlockSize, kWho);
    if (rc != 0) return rc;
    const uint32_t shared_before = c.word(kHwBlock[path] + kHwSharedWord);
    const uint32_t mf_before = c.word(kHwBlock[path] + kHwMfWord);
    c.set_bit(kHwBlock[path] + kHwSharedWord, 30, cfg->sriov_enabled != 0);
    c.set_field(kHwBlock[path] + kHwMfWord, 0xFu << 8, (npar10_only ? 1u : 0u) << 8);
    rc = write_fixed_block(r, &c, kHwBlock[path], kHwBlockSize, kWho);
    if (rc != 0) return rc;
    // The mode and SR-IOV words take effect at the next restart too.
    changed = changed || feature_before != c.word(kFeatBlock[path]) ||
              shared_before != c.word(kHwBlock[path] + kHwSharedWord) ||
              mf_before != c.word(kHwBlock[path] + kHwMfWord);
  }
  // The restart code is returned after every write has succeeded, so callers must not treat it as
  // a failure.
  rc = changed ? uint32_t(OVMAPI_REBOOT_REQUIRED) : 0u;
  LogMsg(kLogInfo, "Set46020NicPartCfg() return %lu\r\n", static_cast<unsigned long>(rc));
  return rc;
}

// Recomputes the partitions' addresses from the fixed blocks and writes the block back. YFP mode
// returns before anything is altered.
uint32_t ConfigNicPartMAC(ADAPTER_INFO* r) {
  static const char* const kWho = "ConfigNicPartMAC";
  uint32_t rc = w6_or_later(r, kWho);
  if (rc != 0) return rc;
  if (!CanUpdateNPARMAC(r)) {
    LogMsg(kLogError, "Configuring NicPartMAC is not allowed on this adapter \r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  Npar n{r, {}, 0, {}};
  rc = load(n, kWho);
  if (rc != 0) return rc;
  if (r->mf_mode == 4) {
    LogMsg(kLogInfo, "ConfigNicPartMAC(): No Need to Update NPAR MAC in YFP mode\r\n");
    return 0;
  }
  NparBlock& b = n.block;
  bool skip[8];
  skipped_functions(r, slow_link, skip);
  const uint32_t P = n.ports();
  const bool npar15 = IsKV_NPAR15(r);
  // Without NPAR 1.5 one base serves both parities: the backup MAC of path 1, or its port MAC when
  // the backup's upper word is 0 or its lower word is all ones.
  uint64_t shared_base = n.fixed.mac(port_backup_mac(1, 0));
  {
    const uint32_t up = n.fixed.word(port_backup_mac(1, 0)), low = n.fixed.word(port_backup_mac(1, 0) + 4);
    if (up == 0 || low == 0xFFFFFFFF) shared_base = n.fixed.mac(port_mac(1, 0));
  }
  bool changed = false;
  for (uint32_t s = 0; s < 2; ++s) {
    ADAPTER_INFO rec;
    if (!parity_record(r, s, &rec)) continue;
    const uint64_t base = npar15 ? base_mac(n.fixed, record_path(rec)) : shared_base;
    for (uint32_t f = s; f < kFuncs; f += P) {
      // A skipped function loses its flags and bandwidth but still gets its addresses below.
      if (skip[f]) b.set_cfg(f, 0);
      if (npar15) {
        npar15_macs(b, f, base);
        continue;
      }
      // Two addresses per function number keep the ranges apart: function 3 gets base + 6 and base
      // + 7 for iSCSI. The mask holds the sum to 48 bits, so a carry cannot spoil the comparison
      // with the stored address.
      const uint64_t mac = (base + 2 * f) & 0xFFFFFFFFFFFFull;
      if (b.mac(f, kMac) != mac) {
        b.set_mac(f, kMac, mac);
        changed = true;
      }
      // Addresses are replaced only when they differ, so a second run on a correct block asks for
      // no restart. The other storage addresses are refreshed just when the iSCSI one moves.
      if (b.mac(f, kIscsi) != ((mac + 1) & 0xFFFFFFFFFFFFull)) {
        b.set_mac(f, kIscsi, mac + 1);
        b.storage_from_iscsi(f);
        changed = true;
      }
    }
  }
  rc = write_sealed_image(r, n.image, b.data(), kNparData, kWho);
  if (rc != 0) return rc;
  return changed ? uint32_t(OVMAPI_REBOOT_REQUIRED) : 0u;
}
