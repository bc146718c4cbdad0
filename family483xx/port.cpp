// Port identification and adapter refresh.
#include "family483xx/port.h"

#include <cstring>
#include <vector>

#include "family483xx/debugfs.h"
#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/registers.h"
#include "host/w8_products.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"

namespace {

// Fills an adapter record from the running nvm_cfg1 image and from live registers, and works out
// function capabilities. Update483xxAdapterInfo runs the two main steps in order:
// Identify483XXPort decodes the image and sets uMaxPhyPorts, then Update483XXSpeed uses that count
// to find the function's port and read its link state. GetAdjustedFuncCap may run the
// identification again when it has no function bits to translate, so it can rewrite the record
// too. The remaining functions match PCI ids against product tables, convert MAC words and fetch
// the temperature.
constexpr uint32_t kExtPhyCapable = 0x1000;
constexpr uint32_t kLinkUp = 4;
constexpr uint32_t kInvalidSpeed = 0xFFFFFFFF;

bool is_rook(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_ROOK) != 0; }
bool is_finch(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_FINCH) != 0; }
bool is_finchp(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_FINCHP) != 0; }

// Codes 0 to 2 and 4 to 7 pass unchanged. The rest become kInvalidSpeed, which is nonzero and
// therefore counts as a set speed in fill_fec.
uint32_t speed_code(uint32_t code) { return code == 3 || code > 7 ? kInvalidSpeed : code; }

// A row matches when all four PCI ids agree. The table must end with a row whose vendor is 0,
// since nothing else ends an unsuccessful walk.
bool matches(const w8products::PciIds32* rows, const ADAPTER_INFO* r) {
  if (!r || r->adapter.nic_type != OVMAPI_NIC_483XX) return false;
  for (; rows->vendor != 0; ++rows)
    if (rows->vendor == r->vendor_id && rows->device == r->device_id &&
        rows->subsystem_vendor == r->subsystem_vendor_id && rows->subsystem == r->subsystem_id)
      return true;
  return false;
}

// Expects mfw_speed to be set and the four FEC fields to be zeroed: codes without a branch here
// write nothing and keep those zeros. With a nonzero mfw_speed, bits 17 to 19 of link select the
// forced mode. For example, link 0x40200 carries speed code 4 and FEC code 2, which gives
// fec_forced 1 and fec_forced_mode 2.
void fill_fec(ADAPTER_INFO* r, uint32_t link, uint32_t phy_cfg) {
  if (r->mfw_speed != 0) {
    uint32_t m = (link >> 17) & 7u;
    if (m == 0) r->fec_forced = 0, r->fec_forced_mode = 0;
    else if (m == 1) r->fec_forced = 1, r->fec_forced_mode = 1;
    else if (m == 2 || m == 7) r->fec_forced = 1, r->fec_forced_mode = 2;
  } else if (is_rook(r)) {
    r->fec_an_mode = 0;
    r->fec_an_enabled = (phy_cfg & 0xFFFF) == 16 ? 0 : 1;
  } else {
    uint32_t m = (link >> 20) & 7u;
    if (m == 0) r->fec_an_enabled = 0, r->fec_an_mode = 0;
    else if (m <= 6) r->fec_an_enabled = 1, r->fec_an_mode = m;
  }
}

// Bit 2 of the port's features word from the stored image, else from the copy.
uint32_t shutdown_mode(ADAPTER_INFO* r, const uint8_t* running, uint32_t port) {
  uint32_t offset = 0, length = 0;
  // The running copy stays the source unless both the directory lookup and the read succeed, so a
  // partly read image is not decoded.
  std::vector<uint8_t> stored(nvm_cfg1::kImageSize, 0);
  const uint8_t* from = running;
  if (nvm_find_image(r->service_name, w8dir::kTypeNvmCfg1, &offset, &length, nullptr) == 0 &&
      secure_nvm_read(r->service_name, offset, nvm_cfg1::kImageSize, stored.data(), 1) == 0)
    from = stored.data();
  return nvm_cfg1::get(from, nvm_cfg1::port_offset(port), nvm_cfg1::port::kShutdownMode);
}

}  // namespace

// The status reflects the register check alone. A failed configuration read leaves an all-zero
// image that is still decoded, and fields set before the check stay changed when the check fails.
uint32_t Identify483XXPort(ADAPTER_INFO* record, uint8_t* nvm_cfg1_copy, uint8_t* public_copy) {
  std::vector<uint8_t> own_cfg, own_pub;
  if (!nvm_cfg1_copy) {
    own_cfg.resize(nvm_cfg1::kImageSize);
    nvm_cfg1_copy = own_cfg.data();
  }
  if (!public_copy) {
    own_pub.resize(w8regs::kPublicDataSize);
    public_copy = own_pub.data();
  }
  memset(nvm_cfg1_copy, 0, nvm_cfg1::kImageSize);
  memset(public_copy, 0, w8regs::kPublicDataSize);
  // A failed read can leave the first words filled, so the copy is cleared again rather than
  // decoded in part.
  if (read_nvm_cfg1(record, nvm_cfg1_copy) != 0) memset(nvm_cfg1_copy, 0, nvm_cfg1::kImageSize);
  const uint8_t* cfg = nvm_cfg1_copy;
  using namespace nvm_cfg1;

  // Modes without a case leave oem_mode as the record had it.
  switch (get(cfg, kGlobalStart, glob::kMfMode)) {
    case 7: record->oem_mode = 4; break;
    case 6: record->oem_mode = 6; break;
    case 8: record->oem_mode = 9; break;
    default: break;
  }
  record->pf_id = 0;
  record->path_id = 0;
  record->uMaxPhyPorts = ports_for_mode(get(cfg, kGlobalStart, glob::kPortMode));

  uint32_t check = 0;
  uint32_t rc = reg_read(record, w8regs::kPortAccessCheck, &check);
  if (rc != 0) {
    LogMsg(kLogError, "Identify483XXPort() DoNicIOCTL() failed(%lu)\r\n", static_cast<unsigned long>(rc));
    return rc;
  }
  if (record->uMaxPhyPorts == 2) record->function_id = (record->pf_id & 1) | record->path_id;
  else if (record->uMaxPhyPorts == 4) record->function_id = ((record->pf_id & 1) << 1) | record->path_id;

  // The PHY values stored in the record come from port 0 whichever function it describes; the
  // function's own port is worked out further down.
  record->phy_cfg = get(cfg, port_offset(0), port::kPhyConfig);
  record->ext_phy_words[0] = get(cfg, port_offset(0), port::kExtPhy);
  record->ext_phy_type[0] = record->ext_phy_words[0] & 0xFF;
  if (record->ext_phy_type[0] == 1) record->supported_flag |= kExtPhyCapable;

  // Functions are dealt to the ports in turn: with 4 ports, function 5 belongs to port 1 and
  // function 6 to port 2.
  uint32_t p = record->function % record->uMaxPhyPorts;
  uint32_t sec = port_offset(p);
  record->port_shutdown = shutdown_mode(record, cfg, p);

  // Cleared before decoding because fill_fec skips some codes, and a refresh would otherwise keep
  // values from the previous pass.
  record->drv_req_speed = record->mfw_speed = record->keen_link_cap = 0;
  record->fec_an_enabled = record->fec_an_mode = record->fec_forced = record->fec_forced_mode = 0;
  record->speed_cap_mask = get(cfg, sec, port::kSpeedCapMask);
  if (is_finchp(record)) record->finchp_speed_cap_ext = get(cfg, sec, port::kExtSpeedCap);
  uint32_t link = get(cfg, sec, port::kLinkSettings);
  uint32_t phy_cfg = get(cfg, sec, port::kPhyConfig);
  record->drv_req_speed = speed_code(link & 0xF);
  // Must be set before fill_fec, which branches on it.
  record->mfw_speed = speed_code((link >> 7) & 0xF);
  fill_fec(record, link, phy_cfg);
  record->keen_link_cap = (link >> 23) & 1u;

  // The comparison is signed: 5 is the lowest value that marks the adapter, and a word with its
  // top bit set is negative and does not.
  record->IsIncompatible = static_cast<int32_t>(get(cfg, kGlobalStart, glob::kIncompatWord)) > 4 ? 1 : 0;
  return 0;
}

// The descriptor packs the section's address and the size of one port's part. With address 0x1000
// and size 0x200, port 2 starts at 0x1400. The sum is kept in 64 bits so that the caller can
// detect an address beyond the register range.
uint32_t mcp_port_section(ADAPTER_INFO* record, uint32_t pointer, uint32_t port, uint64_t* start) {
  uint32_t offsize = 0;
  uint32_t rc = reg_read(record, (pointer | w8regs::kMcpPublicBase) + 20, &offsize);
  if (rc != 0) return rc;
  *start = w8regs::section_address(offsize) + uint64_t{w8regs::section_size(offsize)} * port;
  return 0;
}

// Needs uMaxPhyPorts from an earlier Identify483XXPort. The buffer argument is ignored, as the
// values come from registers. When link_status is not up, the old speed is cleared even if a later
// step fails.
uint32_t Update483XXSpeed(ADAPTER_INFO* record, uint8_t*) {
  if (record->link_status != kLinkUp) record->phy_link_speed_mbps = 0;
  if (record->uMaxPhyPorts == 0) {
    LogMsg(kLogError, "Update483XXSpeed pAdapter->uMaxPhyPorts is ZERO not updating phy_link_speed_mbps\n");
    return 1;
  }
  uint32_t p = record->function % record->uMaxPhyPorts;
  // Unread values stay 0 and a failed read is reported, never used.
  uint32_t base = 0, status = 0, media = 0;
  uint64_t at = 0;
  uint32_t rc = reg_read(record, w8regs::kMcpPublicPointer, &base);
  if (rc == 0) rc = mcp_port_section(record, base, p, &at);
  if (rc != 0) return rc;
  // reg_read takes a 32-bit address, so a section reaching past that range is refused before the
  // sums are narrowed.
  if (at + w8regs::kPortMediaInfo + 4 > UINT32_MAX) return OVMAPI_E_REG_READ_FAILED;
  rc = reg_read(record, static_cast<uint32_t>(at + w8regs::kPortLinkStatus), &status);
  if (rc == 0) rc = reg_read(record, static_cast<uint32_t>(at + w8regs::kPortMediaInfo), &media);
  if (rc != 0) return rc;
  // The speed field is masked but not shifted, so its codes are even: status 0x0D gives 12 and
  // therefore 50000. An unlisted code leaves the speed as it was.
  switch (status & 0x1E) {
    case 2: case 4: record->phy_link_speed_mbps = 1000; break;
    case 6: record->phy_link_speed_mbps = 10000; break;
    case 8: record->phy_link_speed_mbps = 20000; break;
    case 10: record->phy_link_speed_mbps = 40000; break;
    case 12: record->phy_link_speed_mbps = 50000; break;
    case 14: record->phy_link_speed_mbps = 100000; break;
    case 16: record->phy_link_speed_mbps = 25000; break;
    default: break;
  }
  record->additional_media_info = media;
  return 0;
}

// A speed failure is logged but not returned, so 0 means that the identification succeeded, not
// that the speed is fresh.
uint32_t Update483xxAdapterInfo(ADAPTER_INFO* record) {
  std::vector<uint8_t> pub(w8regs::kPublicDataSize);
  uint32_t rc = Identify483XXPort(record, nullptr, pub.data());
  if (rc != 0) return rc;
  uint32_t speed = Update483XXSpeed(record, pub.data());
  if (speed != 0) LogMsg(kLogError, "Update483XXSpeed failed(%lu)", static_cast<unsigned long>(speed));
  return rc;
}

uint32_t IsW8TarvoAdapter(const ADAPTER_INFO* record) {
  return matches(w8products::kTarvoAdapters, record) ? 1 : 0;
}

uint32_t RookCheckiWARPCap(const ADAPTER_INFO* record) {
  return matches(w8products::kRookIwarpSupport, record) ? 1 : 0;
}

// A nonzero uFuncCap is translated bit by bit, with bit 8 expanded through the caller's device
// capabilities: 0xB with only kCapRoce gives 2 + 8 + 0x10 = 0x1A. Zero means the result is derived
// from the running configuration and the function index.
uint32_t GetAdjustedFuncCap(ADAPTER_INFO* record, uint32_t i, uint32_t uFuncCap,
                            uint32_t glob_device_caps) {
  constexpr uint32_t kEth = 2, kIscsi = 4, kFcoe = 8, kRoce = 0x10, kIwarp = 0x20;
  if (uFuncCap != 0) {
    uint32_t out = 0;
    if (uFuncCap & 1) out |= kEth;
    if (uFuncCap & 2) out |= kFcoe;
    if (uFuncCap & 4) out |= kIscsi;
    if (uFuncCap & 8) {
      if (glob_device_caps & nvm_cfg1::kCapRoce) out |= kRoce;
      if (glob_device_caps & nvm_cfg1::kCapIwarp) out |= kIwarp;
    }
    return out;
  }
  if (IsOV483xx4Port1G10GDevice(record) && (i % 4 == 2 || i % 4 == 3)) return 0;
  std::vector<uint8_t> cfg(nvm_cfg1::kImageSize);
  uint32_t rc = Identify483XXPort(record, cfg.data(), nullptr);
  if (rc != 0) {
    LogMsg(kLogError, "GetAdjustedFuncCap() Identify483XXPort() failed(%lu)\r\n", static_cast<unsigned long>(rc));
    // uFuncCap is 0 on this path, so a failed identification reports no capabilities.
    return uFuncCap;
  }
  if (!is_finch(record) && !is_rook(record)) return 0;
  uint32_t caps = nvm_cfg1::get(cfg.data(), nvm_cfg1::kGlobalStart, nvm_cfg1::glob::kDeviceCaps);
  uint32_t out = 0;
  if (caps & nvm_cfg1::kCapEthernet) out |= kEth;
  if (caps & nvm_cfg1::kCapRoce) out |= kRoce;
  if ((caps & nvm_cfg1::kCapIwarp) && (!is_rook(record) || RookCheckiWARPCap(record))) out |= kIwarp;

  uint32_t ports = record->uMaxPhyPorts;
  struct Layout {
    uint32_t ports, base_end, iscsi_first, fcoe_first;
    const char* name;
  };
  // Each row gives a port count and where its function ranges begin; a range is as long as the
  // port count. On a dual-port adapter FCoE falls on indexes 2 and 3 and iSCSI on 4 and 5. A port
  // count without a row adds nothing.
  static const Layout kLayouts[] = {
      {1, 1, 4, 2, "single"}, {2, 2, 4, 2, "dual"}, {4, 4, 8, 4, "quad"}};
  for (const Layout& l : kLayouts) {
    if (l.ports != ports) continue;
    if (i < l.base_end) {
      if (caps & nvm_cfg1::kCapRoce) out |= kRoce;
      if (caps & nvm_cfg1::kCapIwarp) out |= kIwarp;
    }
    if ((caps & nvm_cfg1::kCapIscsi) && i >= l.iscsi_first && i < l.iscsi_first + l.ports) {
      out |= kIscsi;
      LogMsg(kLogInfo,
             "GetAdjustedFuncCap() : On %s port adapter, iSCSI can only be enabled on Function Index %u.\r\n",
             l.name, i);
    }
    if ((caps & nvm_cfg1::kCapFcoe) && i >= l.fcoe_first && i < l.fcoe_first + l.ports) {
      out |= kFcoe;
      LogMsg(kLogInfo,
             "GetAdjustedFuncCap() : On %s port adapter, FCoE can only be enabled on Function Index %u.\r\n",
             l.name, i);
    }
  }
  return out;
}

// The bytes are copied in memory order, so the numeric value of mac depends on the host's byte
// order.
void GetMACAddress_Internal(uint64_t* mac, uint32_t hi, uint32_t lo) {
  uint8_t bytes[8] = {};
  nvm_cfg1::words_to_mac(hi, lo, bytes);
  memcpy(mac, bytes, sizeof bytes);
}

void SplitMACAddress_Internal(const uint64_t* mac, uint32_t* hi, uint32_t* lo) {
  uint8_t bytes[8];
  memcpy(bytes, mac, sizeof bytes);
  nvm_cfg1::mac_to_words(bytes, *hi, *lo);
  LogMsg(kLogInfo, "SplitMACAddress_Internal() hi = 0x%X\r\n", *hi);
  LogMsg(kLogInfo, "SplitMACAddress_Internal() lo = 0x%X\r\n", *lo);
}

// Reads the whole public area to obtain one word. On failure the record keeps its previous
// temperature.
uint32_t get_curr_temperature_w8(ADAPTER_INFO* record) {
  std::vector<uint8_t> pub(w8regs::kPublicDataSize, 0);
  uint32_t rc = read_mcp_public_data(record, pub.data());
  if (rc != 0) {
    LogMsg(kLogError, "get_curr_temperature_w8() read_mcp_public_data() failed(%lu)\r\n",
           static_cast<unsigned long>(rc));
    return rc;
  }
  record->temperature = nvm_cfg1::load_word(pub.data(), w8regs::kGlobalAt + w8regs::kGlobalTemperature);
  return 0;
}
