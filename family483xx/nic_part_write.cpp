// Validating and writing the NIC-partitioning configuration: nvm_cfg1 on
// Rook and Finch, the option snapshot on FinchP. Every check runs on a local
// copy before anything is written.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "family483xx/debugfs.h"
#include "family483xx/family483xx.h"
#include "family483xx/nic_part.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/port.h"
#include "family483xx/registers.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/tsmapi.h"
#include "ov_nic_part_cfg_483xx.h"
#include "ovmapi_status.h"

namespace {

using nvm_cfg1::Field;

// Checks a requested partitioning record and writes it to nvm_cfg1 or to the FinchP options. Both
// setters identify the port, load the current values into a local buffer and run the same
// check_and_write over it through a Store, so an early return leaves the adapter unchanged even
// though the buffer is half updated. Differences are noted in a Plan. Changes of bandwidth alone
// are tried on the running functions; other noted changes, or a failed live update, make the
// setter return OVMAPI_REBOOT_REQUIRED after the values are stored.
constexpr uint32_t kVersionMax = 8;
constexpr uint32_t kFuncs = OV_NIC_PART_483XX_FUNCS;
constexpr uint8_t kFlagIscsiToo = 0x80;

// nvm_cfg1 fields of the partitioning.
constexpr Field kSriov{0x00, 29, 1}, kMode{0x00, 4, 8}, kCaps{0x88, 0, 32};
constexpr Field kPortProtocols{0x08, 20, 4}, kPortFlow{0x18, 4, 3}, kPortWord1C{0x1C, 0, 32};
constexpr Field kMinBw{0x14, 23, 8}, kVfs{0x18, 0, 7}, kMaxBw{0x18, 18, 8}, kHidden{0x18, 26, 1};
constexpr Field kFuncCaps{0x2C, 17, 8};

enum class Item { vfs, flow, protocols, personality, rdma, min_bw, max_bw, hidden, mode, sriov };

// Where the values live: the nvm_cfg1 image or the FinchP snapshot.
class Store {
 public:
  virtual ~Store() = default;
  // The index is a port number for flow and protocols and a function slot for the other
  // per-function items; mode and sriov ignore it. Neither implementation checks its range.
  virtual uint32_t get(Item item, uint32_t index) const = 0;
  virtual void put(Item item, uint32_t index, uint32_t value) = 0;
  virtual uint32_t func_caps(uint32_t slot) const = 0;
};

class ImageStore : public Store {
 public:
  // Works directly on the caller's image and does not own it, so the buffer must outlive the store
  // and each put is visible to later reads of the image.
  explicit ImageStore(uint8_t* image) : c_(image) {}
  uint32_t get(Item item, uint32_t i) const override { return nvm_cfg1::get(c_, at(item, i), field(item)); }
  void put(Item item, uint32_t i, uint32_t v) override { nvm_cfg1::set(c_, at(item, i), field(item), v); }
  uint32_t func_caps(uint32_t s) const override { return nvm_cfg1::get(c_, nvm_cfg1::func_offset(s), kFuncCaps); }
  uint8_t* image() { return c_; }

 private:
  static Field field(Item item) {
    switch (item) {
      case Item::vfs: return kVfs;
      case Item::flow: return kPortFlow;
      case Item::protocols: return kPortProtocols;
      case Item::personality: return nvm_cfg1::func::kPersonality;
      case Item::rdma: return nvm_cfg1::func::kRdma;
      case Item::min_bw: return kMinBw;
      case Item::max_bw: return kMaxBw;
      case Item::hidden: return kHidden;
      case Item::mode: return kMode;
      case Item::sriov: return kSriov;
    }
    // Reached only for a value outside the enumeration; the cases above cover each item.
    return kMode;
  }
  // Gives the base offset that field positions are added to: the port block, the function block,
  // or 0 for the global items. A new port or global item needs its own case, or it would be looked
  // up in a function block.
  static uint32_t at(Item item, uint32_t i) {
    switch (item) {
      case Item::flow: case Item::protocols: return nvm_cfg1::port_offset(i);
      case Item::mode: case Item::sriov: return 0;
      default: return nvm_cfg1::func_offset(i);
    }
  }
  uint8_t* c_;
};

class SnapshotStore : public Store {
 public:
  explicit SnapshotStore(NicPartNVMCfgValues& s) : s_(s) {}
  uint32_t get(Item item, uint32_t i) const override { return *slot(item, i); }
  void put(Item item, uint32_t i, uint32_t v) override { *slot(item, i) = v; }
  uint32_t func_caps(uint32_t s) const override { return s_.npar_enabled_protocol[s]; }

 private:
  // Const, yet it returns a writable pointer, because the snapshot is held by reference. This lets
  // get and put share one mapping.
  uint32_t* slot(Item item, uint32_t i) const {
    switch (item) {
      case Item::vfs: return &s_.num_vfs_per_pf[i];
      case Item::flow: return &s_.drvr_flow_control[i];
      case Item::protocols: return &s_.default_enabled_protocol[i];
      case Item::personality: return &s_.func_personality[i];
      case Item::rdma: return &s_.rdma_enablement[i];
      case Item::min_bw: return &s_.bandwidth_weight[i];
      case Item::max_bw: return &s_.max_bandwidth[i];
      case Item::hidden: return &s_.func_hide[i];
      case Item::mode: return &s_.mf_mode;
      case Item::sriov: return &s_.sriov_enable;
    }
    return &s_.mf_mode;
  }
  NicPartNVMCfgValues& s_;
};

bool is_rook(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_ROOK) != 0; }

// Has to give the same result as port_of in the reader, since the RDMA bits of a port are reported
// through one function and taken back through the same one.
uint32_t port_of(const ADAPTER_INFO* r, uint32_t i) {
  return (i & 1) + (r->uMaxPhyPorts == 4 ? (i & 2) : 0);
}

// Flow-control code to its NVM bit values, or -1.
int flow_bits(uint8_t code) {
  // Indexed by the record's code, the inverse of flow_code in the reader. A stored 5 is read as
  // code 0 and written back as 1, which counts as a change.
  static const int kBits[] = {1, 4, 2, 6, 0};
  return code < 5 ? kBits[code] : -1;
}

// The high half goes to the second stored word and the low half to the first, each byte-swapped:
// for 0x5566778811223344 the low word is stored as 0x44332211.
uint32_t wwn_word(uint64_t v, bool high) { return __builtin_bswap32(static_cast<uint32_t>(high ? v >> 32 : v)); }

struct Plan {
  // Set by changes that need a reboot. Changed bandwidths do not set it by themselves.
  bool changed = false;
  // Indexed by function number, not by slot, because live_bandwidth derives the PCI device and
  // function from it.
  bool bw_changed[kFuncs] = {};
};

// The VF allotment rules of the chip.
struct VfRules {
  uint32_t max;        // per function and per path
  uint32_t field_max;  // what the stored field can hold
  const char* chip;
};

uint32_t check_and_write(ADAPTER_INFO* r, const _OV_NIC_PART_CFG_483XX& cfg, Store& st,
                         const uint8_t* image, uint32_t device_caps, const VfRules& vf,
                         const NicPartNVMCfgValues* snapshot, const std::string& who, Plan& plan) {
  const char* w = who.c_str();
  const uint32_t version = cfg.version;
  const uint32_t ports = std::min<uint32_t>(r->uMaxPhyPorts, OV_NIC_PART_483XX_PORTS);
  // Compares only and stores nothing, so it has to run before the matching put; afterwards both
  // values would be equal.
  auto mark = [&plan](uint32_t before, uint32_t after) {
    if (before != after) plan.changed = true;
  };

  if (version >= 5) {
    // VFs are limited per path as well as per function. A path is the low bit of the function
    // index, so ports 0 and 2 of a four-port adapter draw on the same sum.
    uint32_t path_sum[2] = {};
    for (uint32_t i = 0; i < kFuncs; ++i) {
      const uint32_t s = w8regs::SHMEM_FUNC(r, 0, i), q = port_of(r, i);
      const OV_NIC_PART_FUNC_483XX& f = cfg.funcs[i];
      const uint32_t v = f.pf_allocation;
      // The smaller limit decides. Finch allows 192 per path, but the stored field ends at 127, so
      // with the multiple-of-8 rule below one function gets at most 120.
      if (v > vf.max || v > vf.field_max) {
        LogMsg(kLogError, "%s() 'pf_allocation' in func(%lu) is (%lu) and > %u\r\n", w,
               static_cast<unsigned long>(i), static_cast<unsigned long>(v), std::min(vf.max, vf.field_max));
        return OVMAPI_INVALID_PARAMETER;
      }
      // 120 passes and 124 is refused; 0 passes and means no VFs.
      if (v % 8 != 0) {
        LogMsg(kLogError, "%s() 'pf_allocation' in func(%lu) is (%lu) and not modulo 8\r\n", w,
               static_cast<unsigned long>(i), static_cast<unsigned long>(v));
        return OVMAPI_INVALID_PARAMETER;
      }
      // With an image, VFs are refused on a port whose word at 0x1C has both bit 18 and bit 19
      // set; one of the two alone does not block them. FinchP passes no image and is checked by
      // speed mask instead.
      if (v != 0 && image && (nvm_cfg1::get(image, nvm_cfg1::port_offset(q), kPortWord1C) & 0xC0000) == 0xC0000) {
        LogMsg(kLogError, "%s() 'pf_allocation' in func(%lu) is (%lu) and not 0\r\n", w,
               static_cast<unsigned long>(i), static_cast<unsigned long>(v));
        return OVMAPI_INVALID_PARAMETER;
      }
      if (v != 0 && snapshot) {
        // Read from the snapshot taken before any change. A mask of exactly 1 refuses VFs on
        // adapters with up to two ports, and on larger ones only for ports 0 and 1.
        const uint32_t mask = snapshot->mfw_speed_mask[q];
        LogMsg(kLogInfo, "%s() MFWSpeedMask 0x%X\n", w, mask);
        if (mask == 1 && r->uMaxPhyPorts <= 2) {
          LogMsg(kLogError, "SetFinchPNicPart()1G portPF allocation 1/2 port adapter check");
          return OVMAPI_INVALID_PARAMETER;
        }
        if (mask == 1 && q < 2) {
          LogMsg(kLogError, "SetFinchPNicPart()1G port PF allocation 4 port adapter check");
          return OVMAPI_INVALID_PARAMETER;
        }
      }
      // Storage and VFs exclude each other on a function. The test uses the requested flags,
      // before capabilities are considered.
      if (v != 0 && (f.flags & (OV_NIC_PART_FUNC_ISCSI | OV_NIC_PART_FUNC_FCOE))) {
        LogMsg(kLogError, "%s() 'pf_allocation' in func(%lu) (with storage) is (%lu) and not 0, pBmFunc->flags = %u\r\n",
               w, static_cast<unsigned long>(i), static_cast<unsigned long>(v), static_cast<unsigned>(f.flags));
        return OVMAPI_INVALID_PARAMETER;
      }
      path_sum[i & 1] += v;
      mark(st.get(Item::vfs, s), v);
      st.put(Item::vfs, s, v);
    }
    for (uint32_t p = 0; p < 2; ++p) {
      // Checked once all functions are summed: on Finch 120 + 72 = 192 passes and 120 + 80 = 200
      // fails, although each count is valid alone.
      if (path_sum[p] > vf.max) {
        LogMsg(kLogError, "%s() 'pf_allocation' on path (%lu) > %u for %s %u\r\n", w,
               static_cast<unsigned long>(p), vf.max, vf.chip, path_sum[p]);
        return OVMAPI_INVALID_PARAMETER;
      }
    }
  }

  // MACs and WWNs are taken from the record only when there is an image. FinchP passes null, so
  // there these fields of the record have no effect.
  if (version >= 2 && image) {
    uint8_t* c = const_cast<uint8_t*>(image);
    for (uint32_t i = 0; i < kFuncs; ++i) {
      const uint32_t at = nvm_cfg1::func_offset(w8regs::SHMEM_FUNC(r, 0, i));
      const OV_NIC_PART_FUNC_483XX& f = cfg.funcs[i];
      LogMsg(kLogInfo, "Before SplitMACAddress_Internal() pBmFunc->mac_addr = 0x%016llX\r\n",
             static_cast<unsigned long long>(f.mac_addr));
      uint32_t words[6] = {};
      SplitMACAddress_Internal(&f.mac_addr, &words[0], &words[1]);
      words[2] = wwn_word(f.node_wwn, false);
      words[3] = wwn_word(f.node_wwn, true);
      words[4] = wwn_word(f.port_wwn, false);
      words[5] = wwn_word(f.port_wwn, true);
      // Same order as words: MAC upper and lower, then node WWN and port WWN, each with its low
      // half first. The reader loads from these offsets.
      const uint32_t offsets[6] = {0x00, 0x04, 0x1C, 0x20, 0x24, 0x28};
      for (int k = 0; k < 6; ++k) {
        mark(nvm_cfg1::load_word(c, at + offsets[k]), words[k]);
        nvm_cfg1::store_word(c, at + offsets[k], words[k]);
      }
    }
  }

  bool roce[4] = {}, iwarp[4] = {};
  for (uint32_t p = 0; p < ports; ++p) {
    const OV_NIC_PART_PORT_483XX& port = cfg.ports[p];
    const int bits = flow_bits(port.flow_control);
    if (bits < 0) {
      LogMsg(kLogError, "%s() unknown flow control %u\r\n", w, static_cast<unsigned>(port.flow_control));
      return OVMAPI_INVALID_PARAMETER;
    }
    // Kept aside because RDMA is stored per function; the function loop applies these bits in
    // single mode.
    roce[p] = (port.enabled_protocols & 8) != 0;
    iwarp[p] = (port.enabled_protocols & 0x10) != 0;
    if (roce[p]) LogMsg(kLogInfo, "%s() Enabling RoCE on Port No = %u\r\n", w, p);
    if (iwarp[p]) LogMsg(kLogInfo, "%s() Enabling iWARP on Port No = %u\r\n", w, p);
    // Bits 8 and 0x10 are removed before comparing and storing. Left in, the RDMA bits that the
    // reader adds would look like a changed protocol setting.
    const uint32_t protocols = port.enabled_protocols & ~0x18u;
    mark(st.get(Item::protocols, p), protocols);
    st.put(Item::protocols, p, protocols);
    mark(st.get(Item::flow, p), static_cast<uint32_t>(bits));
    st.put(Item::flow, p, static_cast<uint32_t>(bits));
  }

  // Single means neither mode flag is set. The mode itself is stored near the end, but this
  // already decides whether RDMA comes from the port or from the function flags.
  const bool single = (cfg.flags & (OV_NIC_PART_FLAG_PARTITIONED | OV_NIC_PART_FLAG_YFP)) == 0;
  uint32_t iscsi[4] = {}, fcoe[4] = {}, bw_sum[4] = {};
  for (uint32_t i = 0; i < kFuncs; ++i) {
    const uint32_t s = w8regs::SHMEM_FUNC(r, 0, i), q = port_of(r, i);
    const OV_NIC_PART_FUNC_483XX& f = cfg.funcs[i];
    if ((f.flags & OV_NIC_PART_FUNC_ISCSI) && (f.flags & OV_NIC_PART_FUNC_FCOE)) {
      LogMsg(kLogError, "%s() both FCOE and iSCSI are enumerated %lu\r\n", w, static_cast<unsigned long>(i));
      return OVMAPI_INVALID_PARAMETER;
    }
    if (f.flags & OV_NIC_PART_FUNC_ISCSI) ++iscsi[q];
    if (f.flags & OV_NIC_PART_FUNC_FCOE) ++fcoe[q];
    // The record is indexed by function and the stored values by slot, so both i and s are needed
    // here and must not be swapped.
    const uint32_t caps = GetAdjustedFuncCap(r, i, st.func_caps(s), device_caps);
    uint32_t personality = 0;
    // A requested storage protocol that the adjusted capabilities do not include is dropped
    // without an error, and the personality stays 0. The port counters above still include it.
    if ((f.flags & OV_NIC_PART_FUNC_ISCSI) && (caps & OV_NIC_PART_FUNC_ISCSI)) personality = 1;
    // The adjusted capabilities report FCoE as 0x08.
    if ((f.flags & OV_NIC_PART_FUNC_FCOE) && (caps & OV_NIC_PART_FUNC_FCOE)) personality += 2;
    if (f.flags & kFlagIscsiToo) personality += 1;
    LogMsg(kLogInfo, "%s() uFunc = %u, uNewVal = %u\r\n", w, i, personality);
    const uint32_t old_personality = st.get(Item::personality, s);
    if (old_personality != personality) {
      LogMsg(kLogInfo, "%s() personality OriginalVal = %u, NewVal = %u\r\n", w, old_personality, personality);
      plan.changed = true;
    }
    st.put(Item::personality, s, personality);

    // In single mode only the function whose index equals its port takes the port's RDMA bits; the
    // stored values of the other functions stay as they are. In the other modes each function uses
    // its own flags.
    if (!single || i == q) {
      uint32_t rdma = 0;
      if (single) {
        rdma = (roce[q] ? 1u : 0u) | (iwarp[q] ? 2u : 0u);
        if (roce[q]) LogMsg(kLogInfo, "%s() Enabling RoCE on Function No = %u, Port No = %u\r\n", w, i, q);
        if (iwarp[q]) LogMsg(kLogInfo, "%s() Enabling iWARP on Function No = %u, Port No = %u\r\n", w, i, q);
      } else {
        rdma = ((f.flags & OV_NIC_PART_FUNC_ROCE) ? 1u : 0u) | ((f.flags & OV_NIC_PART_FUNC_IWARP) ? 2u : 0u);
      }
      const uint32_t old_rdma = st.get(Item::rdma, s);
      if (old_rdma != rdma) {
        LogMsg(kLogInfo, single ? "%s() SF mode RDMA OriginalVal = %u, NewVal = %u\r\n"
                                : "%s() NPAR RDMA OriginalVal = %u, NewVal = %u\r\n",
               w, old_rdma, rdma);
        plan.changed = true;
      }
      st.put(Item::rdma, s, rdma);
    }

    // Summed for every function of the port, hidden ones included, and judged after the loop.
    bw_sum[q] += f.min_bw;
    if (f.min_bw > 100) {
      LogMsg(kLogError, "%s() min_bw exceed 100, %u\r\n", w, static_cast<unsigned>(f.min_bw));
      return OVMAPI_INVALID_PARAMETER;
    }
    if (f.max_bw > 100) {
      LogMsg(kLogError, "%s() max_bw exceed 100, %u\r\n", w, static_cast<unsigned>(f.max_bw));
      return OVMAPI_INVALID_PARAMETER;
    }
    // Noted apart from the other changes so that live_bandwidth can apply them without a reboot.
    // Must come before the two puts below.
    if (st.get(Item::min_bw, s) != f.min_bw || st.get(Item::max_bw, s) != f.max_bw) {
      LogMsg(kLogInfo, "%s() bSetBandWidth[%d] = TRUE\r\n", w, static_cast<int>(i));
      plan.bw_changed[i] = true;
    }
    st.put(Item::min_bw, s, f.min_bw);
    st.put(Item::max_bw, s, f.max_bw);
    // Flags 0 is how a record asks for a hidden function and how the reader reports one. The
    // stored value is reduced to 0 or 1 first, so another nonzero value does not count as a
    // change.
    const uint32_t hidden = f.flags == 0 ? 1 : 0;
    mark(st.get(Item::hidden, s) != 0 ? 1 : 0, hidden);
    st.put(Item::hidden, s, hidden);
  }

  for (uint32_t p = 0; p < ports; ++p) {
    // At most two storage functions per port, of which one may be FCoE. Two FCoE functions pass
    // this test and fail the next.
    if (iscsi[p] + fcoe[p] > 2) {
      LogMsg(kLogError, "%s() port%u hasmore than 2 iSCSI+FCoE configured (%lu)\r\n", w, p,
             static_cast<unsigned long>(iscsi[p] + fcoe[p]));
      return OVMAPI_INVALID_PARAMETER;
    }
    if (fcoe[p] > 1) {
      LogMsg(kLogError, "%s() port%u hasmore than 1 FCoE configured (%lu)\r\n", w, p,
             static_cast<unsigned long>(fcoe[p]));
      return OVMAPI_INVALID_PARAMETER;
    }
    // The minimum bandwidths of a port are shares: 60 and 40 pass, 60 and 30 fail, and all zero is
    // accepted as not set.
    if (bw_sum[p] != 0 && bw_sum[p] != 100) {
      LogMsg(kLogError, "%s() port%u relative bandwidth is not 100 (%lu)\r\n", w, p,
             static_cast<unsigned long>(bw_sum[p]));
      return OVMAPI_INVALID_PARAMETER;
    }
  }

  uint32_t mode = 1;
  if (cfg.flags & OV_NIC_PART_FLAG_PARTITIONED) {
    mode = 3;
    // With the writer flag, partitioning clears the RDMA value of every slot if the device
    // capabilities contain bit 8 or 0x10. It must follow the function loop, which would otherwise
    // put the requested values back.
    if (cfg.flags & OV_NIC_PART_FLAG_WRITER) {
      const uint32_t caps = image ? nvm_cfg1::get(image, 0, kCaps) : device_caps;
      const bool r_roce = (caps & 8) != 0, r_iwarp = (caps & 0x10) != 0;
      LogMsg(kLogInfo, "roce %d iwarp %d\n", r_roce ? 1 : 0, r_iwarp ? 1 : 0);
      LogMsg(kLogInfo, "%s()Trying to Enable NPAR,Disable RDMA perPF\n", w);
      if (r_roce || r_iwarp)
        for (uint32_t s = 0; s < kFuncs; ++s) st.put(Item::rdma, s, 0);
    }
  } else if (cfg.flags & OV_NIC_PART_FLAG_YFP) {
    mode = 7;
  }
  if (st.get(Item::mode, 0) != mode) {
    st.put(Item::mode, 0, mode);
    plan.changed = true;
    LogMsg(kLogError, "%s turning on NVM_CFG1_GLOB_MF_MODE_MASK\r\n", w);
  } else {
    LogMsg(kLogError, "%s NOT turning on NVM_CFG1_GLOB_MF_MODE_MASK because it is the same\r\n", w);
  }
  // The image field is one bit wide, so only bit 0 is compared and stored there; a request of 2
  // counts as 0. The snapshot keeps a whole word and takes the value as given.
  const uint32_t sriov = snapshot ? cfg.sriov_enable : (cfg.sriov_enable & 1);
  mark(st.get(Item::sriov, 0), sriov);
  st.put(Item::sriov, 0, sriov);
  return 0;
}

// Applies changed bandwidths to the running functions; a failure marks the plan changed.
void live_bandwidth(const ADAPTER_INFO* r, const _OV_NIC_PART_CFG_483XX& cfg, Plan& plan,
                    const char* who) {
  // If a reboot is needed anyway, the stored values take effect then and nothing is applied live.
  // The flag is tested only on entry, so a failure inside the loop does not stop the remaining
  // functions.
  if (plan.changed) return;
  for (uint32_t i = 0; i < kFuncs; ++i) {
    if (!plan.bw_changed[i]) continue;
    // The record is copied under the lock: the list may change once it is left.
    ADAPTER_INFO target;
    bool found = false;
    {
      ApiLockGuard lock;
      for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next) {
        // Functions above 7 are looked up on device 1: index 10 is device 1, function 2.
        if (a->domain == r->domain && a->bus == r->bus && a->device == (i > 7 ? 1u : 0u) &&
            a->function == (i & 7)) {
          target = *a;
          found = true;
          break;
        }
      }
    }
    // A function that is not in the list is skipped without marking the plan; its new bandwidth is
    // still stored by the caller.
    if (!found) continue;
    // A minimum of 0 is applied live as 1, while the stored value remains 0.
    const uint8_t min = cfg.funcs[i].min_bw ? cfg.funcs[i].min_bw : 1;
    const uint8_t max = static_cast<uint8_t>(cfg.funcs[i].max_bw);
    LogMsg(kLogInfo, "[%s]->%x:%x:%x:%x %d  %d\n", target.service_name, target.domain, target.bus,
           target.device, target.function, min, max);
    if (set_483xx_dynamic_bw(&target, min, max) != 0) {
      LogMsg(kLogError, "%s set_483xx_dynamic_bw () failed, Reboot required", who);
      plan.changed = true;
    }
  }
}

}  // namespace

uint32_t Set483XXNicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG_483XX* cfg) {
  if (!record || !cfg) return OVMAPI_INVALID_PARAMETER;
  std::vector<uint8_t> live, shm;
  uint32_t rc = nic_part_identify(record, live, shm, "Set483XXNicPartCfg() Identify483XXPort() failed(%lu)\r\n");
  if (rc != 0) return rc;
  if (record->IsIncompatible) {
    LogMsg(kLogError, "Set483XXNicPartCfg() NVM_CFG1 is IsIncompatible");
    return OVMAPI_E_GENERIC;
  }
  // Refused before the stored configuration is read, so the mode value 7 is never put into an
  // image for another adapter.
  if ((cfg->flags & OV_NIC_PART_FLAG_YFP) && !IsW8TarvoAdapter(record)) {
    LogMsg(kLogError, "Set483XXNicPartCfg()YFP mode is not supported");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // Taken from the running configuration and used to adjust function capabilities. The RDMA test
  // for the writer flag uses the capabilities in the stored image instead.
  const uint32_t device_caps = nvm_cfg1::get(live.data(), 0, kCaps);
  uint32_t at = 0, length = 0;
  if ((rc = nvm_find_image(record->service_name, w8dir::kTypeNvmCfg1, &at, &length, nullptr)) != 0) {
    LogMsg(kLogError, "Set483XXNicPartCfg() nvm_find_image() failed\r\n");
    return rc;
  }
  std::vector<uint8_t> image(nvm_cfg1::kImageSize, 0);
  if ((rc = secure_nvm_read(record->service_name, at, nvm_cfg1::kImageSize, image.data(), 0)) != 0) {
    LogMsg(kLogError, "Set483XXNicPartCfg secure_nvm_read() failed ret %d\r\n", static_cast<int>(rc));
    return rc;
  }
  if (cfg->version == 0 || cfg->version > kVersionMax) {
    LogMsg(kLogError, "Set483XXNicPartCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // The whole record is taken once: the caller's copy may not change under the checks.
  const _OV_NIC_PART_CFG_483XX want = *cfg;
  ImageStore store(image.data());
  Plan plan;
  // The 7-bit field cannot hold Finch's larger counts.
  const VfRules rules = is_rook(record) ? VfRules{120, 127, "Rook"} : VfRules{192, 127, "Finch"};
  if ((rc = check_and_write(record, want, store, image.data(), device_caps, rules, nullptr,
                            "Set483XXNicPartCfg", plan)) != 0)
    return rc;
  // Has to run before the return code is formed, because a failed live update sets plan.changed.
  live_bandwidth(record, want, plan, "Set483XXNicPartCfg");
  // The image is stored even when nothing differs; plan.changed affects only the return code.
  if ((rc = nvm_store_cfg(record->service_name, "-cfg", image.data(), nvm_cfg1::kImageSize)) != 0) {
    LogMsg(kLogError, "Set483XXNicPartCfg nvm_store_cfg() failed\r\n");
    return rc;
  }
  rc = plan.changed ? OVMAPI_REBOOT_REQUIRED : 0;
  LogMsg(kLogError, "Set483XXNicPartCfg() return %lu\r\n", static_cast<unsigned long>(rc));
  return rc;
}

uint32_t SetFinchPNicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG_483XX* cfg) {
  LogMsg(kLogInfo, "NBS Entering SetFinchPNicPartCfg()\n");
  if (!record || !cfg) return OVMAPI_INVALID_PARAMETER;
  std::vector<uint8_t> live, shm;
  uint32_t rc = nic_part_identify(record, live, shm, "SetFinchPNicPartCfg() Identify483XXPort() failed(%lu)\r\n");
  if (rc != 0) return rc;
  if ((cfg->flags & OV_NIC_PART_FLAG_YFP) && !IsW8TarvoAdapter(record)) {
    LogMsg(kLogError, "SetFinchPNicPartCfg()YFP mode is not supported");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // Two snapshots are needed: now receives the requested values and old keeps what was read, both
  // for the speed mask check and for finding what to write.
  std::unique_ptr<NicPartNVMCfgValues> now(new (std::nothrow) NicPartNVMCfgValues());
  std::unique_ptr<NicPartNVMCfgValues> old(new (std::nothrow) NicPartNVMCfgValues());
  if (!now || !old) return OVMAPI_MEMALLOC;
  if ((rc = GetFinchPNvmCfgConfig(record, now.get())) != 0) {
    LogMsg(kLogInfo, "SetFinchPNicPartCfg() GetFinchPNvmCfgConfig() Failed\n");
    return rc;
  }
  *old = *now;
  if (cfg->version == 0 || cfg->version > kVersionMax) {
    LogMsg(kLogError, "SetFinchPNicPartCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  const _OV_NIC_PART_CFG_483XX want = *cfg;
  SnapshotStore store(*now);
  Plan plan;
  // FinchP allows 240 per function and per path. The second limit, 255, is what the one-byte value
  // of an option row can carry.
  const VfRules rules{240, 255, "FinchP"};
  // The null image switches off the nvm_cfg1 checks and the address block; passing old enables the
  // speed mask checks instead.
  if ((rc = check_and_write(record, want, store, nullptr, now->glob_device_caps, rules, old.get(),
                            "SetFinchPNicPartCfg", plan)) != 0)
    return rc;
  live_bandwidth(record, want, plan, "SetFinchPNicPartCfg");
  uint32_t count = 0;
  // Compares the snapshots themselves and does not use the plan, so a change of bandwidth alone
  // still produces rows although plan.changed may be false.
  CountNicPartNVMCfgValues(now.get(), old.get(), &count);
  // With no difference there is nothing to allocate or send, and the call goes on to its return
  // code.
  if (count > 0) {
    std::unique_ptr<_OV_NVM_CFG_OPTION[]> rows(new (std::nothrow) _OV_NVM_CFG_OPTION[count]());
    if (!rows) return OVMAPI_MEMALLOC;
    FillNicPartNVMCfgValues(now.get(), old.get(), rows.get());
    for (uint32_t k = 0; k < count; ++k) {
      // FillNicPartNVMCfgValues leaves the version at zero, so it is set here before the list is
      // sent.
      rows[k].version = 1;
      LogMsg(kLogInfo, "SET:: OptionNumber[%d] size[%d] entity [%d] value[0x%X] \n",
             static_cast<int>(rows[k].option_id), static_cast<int>(rows[k].length),
             static_cast<int>(rows[k].entity), rows[k].value[0]);
    }
    // All rows go out in one call. On failure its status is returned in place of the reboot
    // result.
    if ((rc = ov_finchp_set_nvm_cfg_list(record, count, rows.get())) != 0) {
      LogMsg(kLogError, "SetFinchPNicPartCfg ov_finchp_set_nvm_cfg_list() failed\r\n");
      return rc;
    }
  }
  rc = plan.changed ? OVMAPI_REBOOT_REQUIRED : 0;
  LogMsg(kLogError, "SetFinchPNicPartCfg() returns %lu\r\n", static_cast<unsigned long>(rc));
  return rc;
}
