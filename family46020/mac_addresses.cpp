// Permanent, iSCSI and FCoE MAC addresses of a family 46020 function, with
// the port's link speed and multi-function mode, read in one pass.
#include <cstdio>
#include <cstring>
#include <vector>

#include "family46020/chip_map.h"
#include "family46020/family46020.h"
#include "host/net_addresses.h"
#include "host/access.h"
#include "host/driver_info.h"
#include "host/mgmt_common.h"
#include "formats/nvm46020_layout.h"

using namespace family46020;

namespace {

constexpr int kFirstPermAddrKernel = 26014;  // 2.6.14
// port_hw_config.mac_upper of port p: + 400 p.
constexpr uint32_t kNvmMacUpperPath0 = 316;
constexpr uint32_t kNvmMacUpperPath1 = 2084;
// The bytes read must reach past the last address byte that can be used: for port 1 that is 316 +
// 400 + 2 + 6 = 724 on path 0 and 2084 + 400 + 2 + 6 = 2492 on path 1, both inside these sizes.
constexpr uint32_t kNvmPath0Bytes = 1104;
constexpr uint32_t kNvmPath1Bytes = 3112;

// Two words most significant byte first.
void put_pair(uint8_t out[8], uint32_t upper, uint32_t lower) {
  nvm46020::put_be32(out, upper);
  nvm46020::put_be32(out + 4, lower);
}

void log_eight(uint32_t level, const char* what, const uint8_t* b) {
  LogMsg(level, "%s = %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:\r\n", what, b[0], b[1], b[2],
         b[3], b[4], b[5], b[6], b[7]);
}

// Twelve hex digits with no separators, so the field needs 13 bytes with the terminator; a smaller
// one would be cut short, not overrun.
void write_mac_text(ADAPTER_INFO* r, const uint8_t m[6]) {
  snprintf(r->adapter.permanent_mac_addr, sizeof r->adapter.permanent_mac_addr,
           "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Bit 0 must be set or the speed is 0. Bits 1 to 4 are masked without a shift, so the cases are
// even numbers: 0x15 has bit 0 set and leaves 0x14 = 20, which gives 10000. Codes outside the list
// also give 0.
uint32_t link_speed(uint32_t word0) {
  if ((word0 & 1) == 0) return 0;
  switch (word0 & 0x1E) {
    case 2: case 4: return 10;
    case 6: case 8: case 10: return 100;
    case 12: case 14: return 1000;
    case 16: case 18: return 2500;
    case 20: return 10000;
    case 22: return 20000;
    default: return 0;
  }
}

}  // namespace

// The field takes eight bytes, with the address in the last six: words 0x0000AABB and 0xCCDDEEFF
// are stored as 00 00 AA BB CC DD EE FF.
uint32_t Get46020IscsiMacAddr(ADAPTER_INFO* r, const uint32_t mf[6], const uint32_t ext[10]) {
  // A W5.5 chip and the YFP layout give the storage function the port
  // function's own address.
  if (IsW5_5(r) || r->mf_mode == 4)
    put_pair(r->iscsi_mac_addr, mf[1], mf[2]);
  else
    put_pair(r->iscsi_mac_addr, ext[1], ext[2]);
  log_eight(kLogInfo, "Get46020IscsiMacAddr: pAdapter->iscsi_mac_addr", r->iscsi_mac_addr);
  return 0;
}

// On a W5.5 chip the two WWN fields keep whatever they held. Mode 4 has no special case here,
// unlike in the iSCSI function, so its address still comes from ext.
uint32_t Get46020FcoeMacAddr(ADAPTER_INFO* r, const uint32_t mf[6], const uint32_t ext[10]) {
  if (IsW5_5(r)) {
    put_pair(r->fcoe_mac_addr, mf[1], mf[2]);
  } else {
    put_pair(r->fcoe_wwn_port_name, ext[5], ext[6]);
    log_eight(kLogInfo, "Get46020FcoeMacAddr: pAdapter->fcoe_wwn_port_name", r->fcoe_wwn_port_name);
    put_pair(r->fcoe_wwn_node_name, ext[7], ext[8]);
    log_eight(kLogInfo, "Get46020FcoeMacAddr: pAdapter->fcoe_wwn_node_name", r->fcoe_wwn_node_name);
    put_pair(r->fcoe_mac_addr, ext[3], ext[4]);
  }
  log_eight(kLogInfo, "Get46020FcoeMacAddr: pAdapter->fcoe_mac_addr", r->fcoe_mac_addr);
  return 0;
}

// The storage addresses are filled in first, then the permanent address is taken from the first
// source that serves: ethtool, the shared memory words when mf_mode is nonzero, or NVM. A failure
// in the last stage therefore leaves the speed, mode and storage fields already set.
uint32_t Get46020PermMacAddr(ADAPTER_INFO* r) {
  if (!r || r->adapter.nic_type != OVMAPI_NIC_46020) {
    LogMsg(kLogError, "Get46020PermMacAddr() return OVMAPI_NOT_SUPPORTED_NIC");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // Cleared because a W5 chip skips get_mf_mode below; a value left from an earlier call would
  // send it to the mf and ext arrays, which are still all zero.
  r->mf_mode = 0;
  const uint32_t path = DEV46020_PATH_NUM(r);
  uint32_t port = 0;
  if (DEV46020_get_port_num(r, &port) != 0) {
    LogMsg(kLogError, "Get46020PermMacAddr: exit, failed to get portNum\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  uint32_t mailbox[4] = {};
  uint32_t rc = get_port_mb_info(r, mailbox, port);
  if (rc != 0) {
    LogMsg(kLogError, "Failed to read Shared Memory information\n");
    return rc;
  }
  r->phy_link_speed_mbps = link_speed(mailbox[0]);
  LogMsg(kLogInfo, "Get46020PermMacAddr: phy_link_speed_mbps = %d\n",
         static_cast<int>(r->phy_link_speed_mbps));

  uint32_t mf[6] = {}, ext[10] = {};
  if (!IsW5(r)) {
    LogMsg(kLogWarning,
           "====================== Shared Memory Data for function_no = %d "
           "=============================\n",
           static_cast<int>(r->function));
    get_mf_mode(r, mf, ext);
    LogMsg(kLogWarning, "%s\n", std::string(93, '=').c_str());
  }
  LogMsg(kLogInfo, "Get46020PermMacAddr: pAdapter->mf_mode = %d\n", static_cast<int>(r->mf_mode));

  if (r->mf_mode != 0) {
    Get46020IscsiMacAddr(r, mf, ext);
    Get46020FcoeMacAddr(r, mf, ext);
  } else {
    std::vector<uint32_t> info(kShmemDevInfoWords);
    rc = get_shmem_dev_info(r, info.data());
    if (rc != 0) {
      LogMsg(kLogError, "Failed to read Shared Memory information\n");
      return rc;
    }
    // The offset below grows with the port number, so the range is checked before info is indexed.
    if (port > 1) {
      LogMsg(kLogError, "Get46020PermMacAddr: exit, invalid portNum = %d\n", static_cast<int>(port));
      return OVMAPI_NOT_SUPPORTED_NIC;
    }
    struct {
      uint32_t at;
      uint8_t* field;
      const char* name;
    } pairs[] = {
        {kDevInfoIscsiMac, r->iscsi_mac_addr, "Get46020PermMacAddr: pAdapter->iscsi_mac_addr"},
        {kDevInfoFcoeMac, r->fcoe_mac_addr, "Get46020PermMacAddr: pAdapter->fcoe_mac_addr"},
        {kDevInfoFcoePortName, r->fcoe_wwn_port_name,
         "Get46020PermMacAddr: pAdapter->fcoe_wwn_port_name"},
        {kDevInfoFcoeNodeName, r->fcoe_wwn_node_name,
         "Get46020PermMacAddr: pAdapter->fcoe_wwn_node_name"},
    };
    for (auto& p : pairs) {
      // The offsets are in bytes while info is an array of 32-bit words, hence the division by 4.
      // The upper word comes first and the lower word follows it.
      const uint32_t w = (p.at + kDevInfoPortStride * port) / 4;
      put_pair(p.field, info[w], info[w + 1]);
      log_eight(kLogInfo, p.name, p.field);
    }
  }

  // The cheap conditions come first, so ethtool is not called on an older kernel. If the call
  // fails, control falls through to the next source instead of returning an error.
  if (GetKernelVersion() >= kFirstPermAddrKernel && CanDoEthtool(r) &&
      EthtoolGetPermAddr(r) == 0) {
    LogMsg(kLogError, "Get46020PermMacAddr: exit successfully\n");
    return 0;
  }
  if (r->mf_mode != 0) {
    // The first two address bytes are the low half of mf[1], the other four are mf[2] from the top
    // byte down: 0x0000AABB and 0xCCDDEEFF give AABBCCDDEEFF.
    const uint8_t m[6] = {static_cast<uint8_t>(mf[1] >> 8), static_cast<uint8_t>(mf[1]),
                          static_cast<uint8_t>(mf[2] >> 24), static_cast<uint8_t>(mf[2] >> 16),
                          static_cast<uint8_t>(mf[2] >> 8), static_cast<uint8_t>(mf[2])};
    write_mac_text(r, m);
    LogMsg(kLogWarning,
           "Read from Shared Memory: function_no = %d, permanent_mac_addr = "
           "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X\n",
           static_cast<int>(r->function), m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
  }
  const uint32_t n = path ? kNvmPath1Bytes : kNvmPath0Bytes;
  std::vector<uint8_t> nvm;
  try {
    nvm.resize(n);
  } catch (const std::bad_alloc&) {
    LogMsg(kLogError, "Get46020PermMacAddr: pNvmImg out of memory\n");
    return OVMAPI_MEMALLOC;
  }
  // Reading from offset 0 puts the magic word at the front of the buffer and lets NVM offsets
  // serve directly as buffer indexes.
  rc = V46020ReadEeprom(r, 0, nvm.data(), n);
  if (rc != 0) {
    LogMsg(kLogError, "Get46020PermMacAddr: EthtoolGetEeprom() return %lu, offset %lu\r\n",
           static_cast<unsigned long>(rc), 0ul);
    return rc;
  }
  if (nvm46020::load_be32(nvm.data()) != nvm46020::kBootstrapMagic) {
    LogMsg(kLogError, "Get46020PermMacAddr: invalid EEPROM magic value\r\n");
    return OVMAPI_EEPROM_CORRUPTED;
  }
  // Limiting the port to 0 or 1 keeps the offset computed next inside the bytes that were read.
  if (DEV46020_get_port_num(r, &port) != 0 || port > 1) {
    LogMsg(kLogError, "Get46020PermMacAddr: exit, function number not supported\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // The extra 2 skips the high half of the upper word, which is not part of the address. Path 0,
  // port 1 gives 316 + 400 + 2 = 718, so the address is bytes 718 to 723, already in printing
  // order.
  const uint32_t at = (path ? kNvmMacUpperPath1 : kNvmMacUpperPath0) + 400 * port + 2;
  const uint8_t* m = nvm.data() + at;
  write_mac_text(r, m);
  LogMsg(kLogError, "Read from NVRAM: permanent_mac_addr = %2.2X%2.2X%2.2X%2.2X%2.2X%2.2X\n", m[0],
         m[1], m[2], m[3], m[4], m[5]);
  return 0;
}
