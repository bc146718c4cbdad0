// Reading the NIC-partitioning configuration: nvm_cfg1 on Rook and Finch,
// the option snapshot on FinchP.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nic_part.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/options.h"
#include "family483xx/port.h"
#include "family483xx/registers.h"
#include "host/mgmt_common.h"
#include "ov_nic_part_cfg_483xx.h"
#include "ovmapi_status.h"

namespace {

using nvm_cfg1::Field;
using nvm_cfg1::get;

// Fills the caller's partitioning record from one of two sources. Each public getter first
// identifies the port, which also supplies fresh public data, then wraps its source in two lambdas
// and hands them to one shared routine, so version rules, mode checks and flag building are the
// same for both. Get483XXNicPartCfg takes its values from the stored nvm_cfg1 image,
// GetFinchPNicPartCfg from the option snapshot. The lambdas hold raw pointers into buffers local
// to the getter, so they must not outlive that call. Function values are looked up by slot, while
// the record is filled by function index.
constexpr uint32_t kVersionMax = 8;
constexpr uint32_t kModeSingle = 1, kModePartitioned = 3, kModeYfp = 7;
constexpr uint32_t kPersonalityEth = 0, kPersonalityIscsi = 1, kPersonalityFcoe = 2;

// nvm_cfg1 fields of the partitioning.
constexpr Field kSriov{0x00, 29, 1};
constexpr Field kMode{0x00, 4, 8};
constexpr Field kCaps{0x88, 0, 32};
constexpr Field kPortProtocols{0x08, 20, 4};
constexpr Field kPortFlow{0x18, 4, 3};
constexpr Field kFuncMinBw{0x14, 23, 8};
// This field and the next two share the word at 0x18: seven bits from bit 0, eight from bit 18 and
// one at bit 26. A VF count in the image therefore cannot exceed 127.
constexpr Field kFuncVfs{0x18, 0, 7};
constexpr Field kFuncMaxBw{0x18, 18, 8};
constexpr Field kFuncHidden{0x18, 26, 1};
constexpr Field kFuncCaps{0x2C, 17, 8};


// The low bit of the function index picks the port, and bit 1 counts too when there are four
// ports. Function 6 gives 0 + 2 = port 2 on a four-port adapter and port 0 on a two-port one.
uint32_t port_of(const ADAPTER_INFO* r, uint32_t i) {
  return (i & 1) + (r->uMaxPhyPorts == 4 ? (i & 2) : 0);
}

// Starts from code 4, which stays when no bit is set. The last matching test wins, so their order
// matters: 6 gives 3, while 5 and 7 both give 0 because bit 0 overrides the others.
uint8_t flow_code(uint32_t bits) {
  uint8_t code = 4;
  if (bits == 4) code = 1;
  if (bits == 2) code = 2;
  if ((bits & 6) == 6) code = 3;
  if (bits & 1) code = 0;
  return code;
}

// The first word is the low half, and both words are byte-swapped: 0x44332211 and 0x88776655 give
// 0x5566778811223344. wwn_word in the writer has to stay the inverse of this.
uint64_t wwn(uint32_t first, uint32_t second) {
  return static_cast<uint64_t>(__builtin_bswap32(second)) << 32 | __builtin_bswap32(first);
}

uint64_t mac(uint32_t upper, uint32_t lower) {
  uint64_t v = 0;
  GetMACAddress_Internal(&v, upper, lower);
  return v;
}

// The values of one function slot or port, whichever source they come from.
struct FuncValues {
  uint32_t vfs, mac_hi, mac_lo, node1, node2, port1, port2, caps, min_bw, max_bw, personality,
      hidden, rdma;
};
struct PortValues {
  uint32_t flow, protocols, mac_hi, mac_lo;
};
struct Source {
  uint32_t sriov, mode, device_caps;
  std::function<FuncValues(uint32_t slot)> func;
  std::function<PortValues(uint32_t port)> port;
};

bool mf_hidden(const uint8_t* shm, uint32_t slot) {
  return (nvm_cfg1::load_word(shm, w8regs::kFuncAt + w8regs::kFuncMax * slot + 40) & 1) != 0;
}

// Steps shared by both readers once the values are at hand.
uint32_t fill(ADAPTER_INFO* r, _OV_NIC_PART_CFG_483XX* cfg, const Source& src, const uint8_t* shm,
              uint32_t live_caps, const char* who) {
  const uint32_t version = cfg->version;
  if (version == 0 || version > kVersionMax) {
    LogMsg(kLogError, "%s unsupported version\r\n", who);
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // Device capabilities go only into a version 8 record; the SR-IOV setting, VF counts, MACs and
  // WWNs need version 5 or later. Older records keep whatever the caller had in those fields.
  if (version == 8) cfg->device_caps = src.device_caps;
  if (version >= 5) {
    cfg->sriov_enable = src.sriov;
    for (uint32_t i = 0; i < OV_NIC_PART_483XX_FUNCS; ++i) {
      const FuncValues v = src.func(w8regs::SHMEM_FUNC(r, 0, i));
      OV_NIC_PART_FUNC_483XX& f = cfg->funcs[i];
      f.pf_allocation = v.vfs;
      f.mac_addr = mac(v.mac_hi, v.mac_lo);
      f.node_wwn = wwn(v.node1, v.node2);
      f.port_wwn = wwn(v.port1, v.port2);
      f.capabilities = GetAdjustedFuncCap(r, i, v.caps, live_caps);
    }
  }
  if (src.mode == kModePartitioned) {
    cfg->flags |= OV_NIC_PART_FLAG_PARTITIONED;
  } else if (src.mode == kModeYfp) {
    cfg->flags |= OV_NIC_PART_FLAG_YFP;
  } else if (src.mode == kModeSingle) {
    cfg->flags &= ~OV_NIC_PART_FLAG_PARTITIONED;
  } else {
    // A record of version 5 or later already has its addresses and VF counts at this point, so
    // after this return its contents are only partly filled.
    LogMsg(kLogError, "%s : Unsupported MF_MODE (%lu) uTmpVal (%lu)\r\n", who,
           static_cast<unsigned long>(OVMAPI_NOT_SUPPORTED_NIC), static_cast<unsigned long>(src.mode));
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  for (uint32_t p = 0; p < r->uMaxPhyPorts && p < OV_NIC_PART_483XX_PORTS; ++p) {
    const PortValues v = src.port(p);
    cfg->ports[p].flow_control = flow_code(v.flow);
    cfg->ports[p].enabled_protocols = v.protocols;
    cfg->ports[p].mac_addr = mac(v.mac_hi, v.mac_lo);
  }
  for (uint32_t i = 0; i < OV_NIC_PART_483XX_FUNCS; ++i) {
    const uint32_t s = w8regs::SHMEM_FUNC(r, 0, i);
    const uint32_t q = port_of(r, i);
    const FuncValues v = src.func(s);
    OV_NIC_PART_FUNC_483XX& f = cfg->funcs[i];
    f.min_bw = static_cast<uint8_t>(v.min_bw);
    f.max_bw = static_cast<uint16_t>(v.max_bw);
    // A hidden function is reported as flags 0, with its bandwidths already set. The writer takes
    // flags 0 as the request to hide, so a record read and written back keeps the function hidden.
    if (v.hidden) {
      f.flags = 0;
      continue;
    }
    // A personality outside the three tested below adds no protocol bit, so such a function is
    // just marked present.
    f.flags |= OV_NIC_PART_FUNC_PRESENT;
    if (v.personality == kPersonalityIscsi) {
      f.flags |= OV_NIC_PART_FUNC_ISCSI;
    } else if (v.personality == kPersonalityFcoe) {
      f.flags |= OV_NIC_PART_FUNC_FCOE;
    } else if (v.personality == kPersonalityEth) {
      f.flags |= OV_NIC_PART_FUNC_ETHERNET;
      if (v.rdma & 1) f.flags |= OV_NIC_PART_FUNC_ROCE;
      if (v.rdma & 2) f.flags |= OV_NIC_PART_FUNC_IWARP;
      // Port-level RDMA bits are raised only through the function whose index equals its port, and
      // only while the public data does not mark its slot hidden. They are added to the stored
      // protocols, and the writer moves them back into that function's RDMA value in single mode.
      if ((v.rdma & 3) && !mf_hidden(shm, s) && i == q && q < OV_NIC_PART_483XX_PORTS) {
        if (v.rdma & 1) cfg->ports[q].enabled_protocols |= 8;
        if (v.rdma & 2) cfg->ports[q].enabled_protocols |= 0x10;
      }
    }
  }
  return 0;
}

}  // namespace

uint32_t nic_part_identify(ADAPTER_INFO* r, std::vector<uint8_t>& cfg, std::vector<uint8_t>& shm,
                  const char* text) {
  cfg.assign(nvm_cfg1::kImageSize, 0);
  shm.assign(w8regs::kPublicDataSize, 0);
  uint32_t rc = Identify483XXPort(r, cfg.data(), shm.data());
  if (rc != 0) {
    LogMsg(kLogError, text, static_cast<unsigned long>(rc));
    return rc;
  }
  // Cleared before the second read so that nothing from the identification is left in the buffer
  // where the new read does not reach.
  std::fill(shm.begin(), shm.end(), 0);
  read_mcp_public_data(r, shm.data());
  return 0;
}

uint32_t Get483XXNicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG_483XX* cfg) {
  if (!record || !cfg) return OVMAPI_INVALID_PARAMETER;
  std::vector<uint8_t> live, shm;
  uint32_t rc = nic_part_identify(record, live, shm, "Get483XXNicPartCfg() Identify483XXPort() failed(%lu)\r\n");
  if (rc != 0) return rc;
  // These capabilities come from the running configuration, not from the stored image read below.
  // GetAdjustedFuncCap receives them together with each function's stored mask.
  const uint32_t live_caps = get(live.data(), 0, kCaps);
  uint32_t at = 0, length = 0;
  if ((rc = nvm_find_image(record->service_name, w8dir::kTypeNvmCfg1, &at, &length, nullptr)) != 0) {
    LogMsg(kLogError, "Get483XXNicPartCfg() nvm_find_image() failed\r\n");
    return rc;
  }
  std::vector<uint8_t> img(nvm_cfg1::kImageSize, 0);
  if ((rc = secure_nvm_read(record->service_name, at, nvm_cfg1::kImageSize, img.data(), 0)) != 0) {
    LogMsg(kLogError, "Get483XXNicPartCfg secure_nvm_read() failed ret %d\r\n", static_cast<int>(rc));
    return rc;
  }
  const uint8_t* c = img.data();
  Source src;
  src.sriov = get(c, 0, kSriov);
  src.mode = get(c, 0, kMode);
  src.device_caps = get(c, 0, kCaps);
  src.func = [c](uint32_t s) {
    const uint32_t f = nvm_cfg1::func_offset(s);
    FuncValues v;
    v.vfs = get(c, f, kFuncVfs);
    // The six address words are read from the same offsets that check_and_write stores them to, so
    // the two lists must change together.
    v.mac_hi = nvm_cfg1::load_word(c, f + 0x00);
    v.mac_lo = nvm_cfg1::load_word(c, f + 0x04);
    v.node1 = nvm_cfg1::load_word(c, f + 0x1C);
    v.node2 = nvm_cfg1::load_word(c, f + 0x20);
    v.port1 = nvm_cfg1::load_word(c, f + 0x24);
    v.port2 = nvm_cfg1::load_word(c, f + 0x28);
    v.caps = get(c, f, kFuncCaps);
    v.min_bw = get(c, f, kFuncMinBw);
    v.max_bw = get(c, f, kFuncMaxBw);
    v.personality = get(c, f, nvm_cfg1::func::kPersonality);
    v.hidden = get(c, f, kFuncHidden);
    v.rdma = get(c, f, nvm_cfg1::func::kRdma);
    return v;
  };
  src.port = [c](uint32_t p) {
    const uint32_t at = nvm_cfg1::port_offset(p);
    return PortValues{get(c, at, kPortFlow), get(c, at, kPortProtocols),
                      nvm_cfg1::load_word(c, at + 0x34), nvm_cfg1::load_word(c, at + 0x38)};
  };
  return fill(record, cfg, src, shm.data(), live_caps, "Get483XXNicPartCfg()");
}

uint32_t GetFinchPNicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG_483XX* cfg) {
  if (!record || !cfg) return OVMAPI_INVALID_PARAMETER;
  std::vector<uint8_t> live, shm;
  uint32_t rc = nic_part_identify(record, live, shm, "GetFinchPNicPartCfg() Identify483XXPort()failed(%lu)");
  if (rc != 0) return rc;
  // A failed allocation of the snapshot becomes a status here instead of an exception.
  std::unique_ptr<NicPartNVMCfgValues> set(new (std::nothrow) NicPartNVMCfgValues());
  if (!set) return OVMAPI_MEMALLOC;
  if ((rc = GetFinchPNvmCfgConfig(record, set.get())) != 0) {
    LogMsg(kLogInfo, "GetFinchPNicPartCfg() GetFinchPNvmCfgConfig() Failed\n");
    return rc;
  }
  const NicPartNVMCfgValues* s = set.get();
  Source src;
  src.sriov = s->sriov_enable;
  src.mode = s->mf_mode;
  src.device_caps = s->glob_device_caps;
  src.func = [s](uint32_t i) {
    FuncValues v;
    v.vfs = s->num_vfs_per_pf[i];
    v.mac_hi = s->mac[i][0];
    v.mac_lo = s->mac[i][1];
    v.node1 = s->node_wwn[i][0];
    v.node2 = s->node_wwn[i][1];
    v.port1 = s->port_wwn[i][0];
    v.port2 = s->port_wwn[i][1];
    v.caps = s->npar_enabled_protocol[i];
    v.min_bw = s->bandwidth_weight[i];
    v.max_bw = s->max_bandwidth[i];
    v.personality = s->func_personality[i];
    v.hidden = s->func_hide[i] != 0;
    v.rdma = s->rdma_enablement[i];
    return v;
  };
  src.port = [s](uint32_t p) {
    return PortValues{s->drvr_flow_control[p], s->default_enabled_protocol[p], s->port_mac[p][0],
                      s->port_mac[p][1]};
  };
  // The snapshot's own capabilities are passed as the live ones; the image in live served only the
  // identification.
  return fill(record, cfg, src, shm.data(), s->glob_device_caps, "GetFinchPNicPartCfg()");
}
