// Family 3410 device functions of the management API: MAC addresses, port,
// shared memory, bus and link facts, raw EEPROM access, the NVM test, the
// port's iSCSI boot block and the boot agent's settings.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "family3410/family3410.h"
#include "family3410/nvm_view.h"
#include "foundation/crc32.h"
#include "host/net_addresses.h"
#include "host/net_interfaces.h"
#include "host/pci_devices.h"
#include "host/access.h"
#include "host/driver_info.h"
#include "host/eeprom_magic.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ov_uba_params.h"
#include "ovmapi_info.h"
#include "ovmapi_status.h"

using family3410::be32;
using family3410::le32;

namespace {

// Serves management calls for one adapter record from three sources: chip registers, PCI
// configuration bytes and NVM read through ethtool. V3410RdTestNVRAM verifies the first 0x300 NVM
// bytes before boot-agent settings are decoded or changed, while the iSCSI calls find their block
// through the checked header's directory. Identify3410Port has to run before code that uses
// function_id, since the port index and the shared-memory pointer depend on it. Both setters try
// to put the old bytes back when an NVM write fails.
constexpr uint32_t kChip3414 = 0x3414;
constexpr uint32_t kChip3412 = 0x3412;
constexpr uint32_t kFibre = 4;
// Covers the header and the two 0x100-byte blocks at 0x100 and 0x200, each of which is checked by
// its own CRC.
constexpr uint32_t kTestBytes = 0x300;
constexpr uint32_t kFeatInfo = 0x200;
constexpr uint32_t kFeatCrc = 0x2FC;
// The two port areas adjoin: 0x214 plus 116 bytes is 0x288, and 0x288 plus 116 is 0x2FC, where the
// CRC word of the block begins. A longer area would run into that word.
constexpr uint32_t kPortArea[2] = {0x214, 0x288};
constexpr uint32_t kPortAreaBytes = 116;

uint32_t chip_of(const ADAPTER_INFO* r) { return r->chip_rev_id >> 16; }

void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Wraps the NVM read so that a failure is logged under the caller's name; the status is passed on
// unchanged and the caller must still test it.
uint32_t read_logged(ADAPTER_INFO* r, const char* who, uint32_t offset, uint8_t* buf, uint32_t n) {
  uint32_t rc = V3410ReadEeprom(r, offset, buf, n);
  if (rc != 0)
    LogMsg(kLogError, "%s() EthtoolGetEeprom() return %lu, offset %lu\r\n", who,
           static_cast<unsigned long>(rc), static_cast<unsigned long>(offset));
  return rc;
}

bool has_magic(const uint8_t* nvm) {
  return nvm[0] == 0x66 && nvm[1] == 0x99 && nvm[2] == 0x55 && nvm[3] == 0xAA;
}

// Capability bit 30: chip 3414 of bond 8 or 9.
void set_bit30(ADAPTER_INFO* r) {
  // The bond is the low four bits of the chip revision. The capability is cleared for other chips,
  // so a stale bit in the record does not survive.
  const uint32_t bond = r->chip_rev_id & 0xF;
  if (chip_of(r) == kChip3414 && (bond == 8 || bond == 9)) r->supported_flag |= 1u << 30;
  else r->supported_flag &= ~(1u << 30);
}

// Capability bit 13 from register 0x40C: false when the read fails.
bool set_bit13(ADAPTER_INFO* r, const char* who) {
  uint32_t v = 0;
  if (!ReadTsxReg(r, 0x40C, &v)) {
    LogMsg(kLogError, "%s() ReadTsxReg() failed(%lu)\r\n", who,
           static_cast<unsigned long>(OVMAPI_E_REG_READ_FAILED));
    return false;
  }
  // The register bit has the opposite sense: bit 30 set removes the capability, clear grants it. A
  // failed read leaves the record's bit as it was.
  if (v & (1u << 30)) r->supported_flag &= ~(1u << 13);
  else r->supported_flag |= 1u << 13;
  return true;
}

// Reduces any non-zero function to 1, which keeps the result a valid index into the two port
// areas.
uint32_t port_of(const ADAPTER_INFO* r) { return r->function_id ? 1 : 0; }

}  // namespace

// Copies the PCI function into function_id, the field the port-dependent calls here read. Calling
// it again does no harm.
uint32_t Identify3410Port(ADAPTER_INFO* r) {
  r->function_id = r->function;
  return 0;
}

uint32_t V3410ReadEeprom(ADAPTER_INFO* r, uint32_t offset, uint8_t* buffer, uint32_t count) {
  return EthtoolGetEeprom(r, offset, buffer, count);
}

uint32_t V3410WriteEeprom(ADAPTER_INFO* r, uint32_t offset, const uint8_t* data, uint32_t count) {
  // An ethtool EEPROM write carries a magic value along with the data, which the driver can check
  // before it accepts the write.
  return EthtoolSetEeprom(r, offset, data, count, kEepromWriteMagic);
}

uint32_t GetVelkPermMacAddr(ADAPTER_INFO* r) {
  if (r->adapter.nic_type != OVMAPI_NIC_3410) {
    LogMsg(kLogError, "GetVelkPermMacAddr() return OVMAPI_NOT_SUPPORTED_NIC");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  uint32_t up = 0;
  GetIfconfigInfo(r->service_name, &up);
  r->adapter.driver_loaded = up;
  LogMsg(kLogError, "GetVelkPermMacAddr(): driver_loaded = %d\n", static_cast<int>(up));
  // An interface that is down counts as success with no address filled in. Callers have to look at
  // driver_loaded before they use the MAC fields.
  if (!up) {
    LogMsg(kLogError, "GetVelkPermMacAddr: driver_loaded is 0\n");
    return 0;
  }
  // 0x200 bytes reach past the last field used here, the second port's iSCSI address at
  // 0x1B0-0x1B7. Just the magic is checked, not the CRCs.
  uint8_t nvm[0x200];
  LogMsg(kLogError, "GetVelkPermMacAddr(): call EthtoolGetEeprom, uStartAddr = 0x%x, uBufSize = 0x%x\n",
         0u, static_cast<unsigned>(sizeof nvm));
  uint32_t rc = read_logged(r, "GetVelkPermMacAddr", 0, nvm, sizeof nvm);
  if (rc != 0) return rc;
  if (!has_magic(nvm)) {
    LogMsg(kLogError, "GetVelkPermMacAddr() invalid EEPROM magic value\r\n");
    return OVMAPI_EEPROM_CORRUPTED;
  }
  const bool second = r->function == 1;
  // The second port's fields lie 0x54 above the first's, both here and for the permanent address
  // below. Eight bytes are copied, and the MAC itself is in bytes 2 to 7.
  const uint8_t* iscsi = nvm + (second ? 0x1B0 : 0x15C);
  memcpy(r->iscsi_mac_addr, iscsi, 8);
  LogMsg(kLogError, "GetVelkPermMacAddr(): iSCSI MAC %2.2X%2.2X%2.2X%2.2X%2.2X%2.2X\n", iscsi[2],
         iscsi[3], iscsi[4], iscsi[5], iscsi[6], iscsi[7]);
  // Asks the driver for the permanent address first. The NVM copy is used when the kernel version
  // is below 26014, ethtool cannot be used or the query fails; the tests run in this order, so the
  // query is made just when the first two allow it.
  if (GetKernelVersion() < 26014 || !CanDoEthtool(r) || EthtoolGetPermAddr(r) != 0) {
    const uint8_t* m = nvm + (second ? 0x188 : 0x134) + 2;
    snprintf(r->adapter.permanent_mac_addr, sizeof r->adapter.permanent_mac_addr,
             "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", m[0], m[1], m[2], m[3], m[4], m[5]);
    LogMsg(kLogError, "GetVelkPermMacAddr(): permanent_mac_addr = %s\n",
           r->adapter.permanent_mac_addr);
  } else {
    LogMsg(kLogError, "GetVelkPermMacAddr(): exit after EthtoolGetPermAddr()");
  }
  return 0;
}

uint32_t Get3410ShareMemBaseAddr(ADAPTER_INFO* r, uint32_t* base) {
  uint32_t sig = 0;
  if (!ReadTsxReg(r, 0x160000, &sig)) {
    LogMsg(kLogError, "Get3410ShareMemBaseAddr: ReadTsxReg() failed\r\n");
    return OVMAPI_E_REG_READ_FAILED;
  }
  // Without the signature 0x5353 in the upper half, the fixed base is returned as success. With
  // it, the base comes from a table with one word per function: function_id 1 reads 0x160008.
  if ((sig >> 16) != 0x5353) {
    *base = 0x167C00;
    return 0;
  }
  if (!ReadTsxReg(r, 0x160004 + 4 * r->function_id, base)) {
    LogMsg(kLogError, "Get3410ShareMemBaseAddr: ReadTsxReg() failed\r\n");
    return OVMAPI_E_REG_READ_FAILED;
  }
  return 0;
}

uint32_t Get3410PciBusInfo(ADAPTER_INFO* r, OV_TSLY_ADAPTER_INFO_EX* info) {
  const PCI_DEV_INFO* dev = GetPciCfgInfo(r);
  // Bytes up to 0x73 are read below, hence the minimum length of 0x74. Missing or shorter
  // configuration data returns success and leaves info untouched.
  if (!dev || dev->dev_config_len < 0x74) return 0;
  const uint32_t at = 0x6C;
  const uint32_t status = le32(dev->dev_config + at);
  LogMsg(kLogError, "Get3410PciBusInfo: uOffset of pcicfg_misc_status = 0x%x\r\n", at);
  LogMsg(kLogError, "Get3410PciBusInfo: pcicfg_misc_status = 0x%x\r\n", status);
  info->bus_width = (status & 0x2) ? 1 : 2;
  if (status & 0x8) {
    info->bus_kind = 2;
    // The low four bits select a speed code that does not rise with the value: 2 and 3 give 5, 4
    // and 5 give 2, 6 gives 4 and 7 gives 3. Values 0, 1 and 8 to 15 give 1.
    const uint32_t c = le32(dev->dev_config + 0x70) & 0xF;
    if (c & 0x8) info->bus_speed = 1;
    else if (c == 2 || c == 3) info->bus_speed = 5;
    else if (c == 4 || c == 5) info->bus_speed = 2;
    else if (c == 6) info->bus_speed = 4;
    else if (c == 7) info->bus_speed = 3;
    else info->bus_speed = 1;
  } else {
    info->bus_kind = 1;
    info->bus_speed = (status & 0x4) ? 2 : 1;
  }
  return 0;
}

uint32_t Read3410VbdDrvInfo(ADAPTER_INFO* r) {
  uint32_t width = 0, speed = 0;
  if (chip_of(r) == kChip3414) {
    if (const PCI_DEV_INFO* dev = GetPciCfgInfo(r); dev && dev->dev_config_len >= 0xC0) {
      // Combines the two bytes of the PCI Express link status, low byte first: bits 0-3 are the
      // speed and bits 4-9 the width. 0x0042 means speed 2 and four lanes.
      const uint32_t link = dev->dev_config[0xBE] | dev->dev_config[0xBF] << 8;
      width = (link >> 4) & 0x3F;
      speed = link & 0xF;
      LogMsg(kLogError, "Read3410VbdDrvInfo: link width = 0x%x, link speed = 0x%x\r\n", width, speed);
    }
  } else if (chip_of(r) == kChip3412) {
    // For the 3412 the link values are fixed instead of read from configuration space. Other chips
    // keep 0 for both, which is reported as unknown below.
    width = 4;
    speed = 1;
  }
  r->pcie_link_speed = speed == 1 ? 25 : speed == 2 ? 50 : 0;
  // The record stores a code, not the lane count: 4 lanes become 5, 8 become 6 and 16 become 8. A
  // width without a case, such as 12, becomes 0.
  switch (width) {
    case 1: r->pcie_link_width = 3; break;
    case 2: r->pcie_link_width = 4; break;
    case 4: r->pcie_link_width = 5; break;
    case 8: r->pcie_link_width = 6; break;
    case 16: r->pcie_link_width = 8; break;
    case 32: r->pcie_link_width = 9; break;
    default: r->pcie_link_width = 0; break;
  }
  LogMsg(kLogError, "Read3410VbdDrvInfo: pcie_speed = 0x%x, pcie_width = 0x%x\r\n",
         r->pcie_link_speed, r->pcie_link_width);
  // Has to come before the shared-memory lookup, which picks its pointer by function_id.
  Identify3410Port(r);
  set_bit30(r);
  if (!set_bit13(r, "Read3410VbdDrvInfo")) return OVMAPI_E_REG_READ_FAILED;
  uint32_t base = 0;
  uint32_t rc = Get3410ShareMemBaseAddr(r, &base);
  if (rc != 0) {
    LogMsg(kLogError, "Read3410VbdDrvInfo() Get3410ShareMemBaseAddr() failed(%lu)\r\n",
           static_cast<unsigned long>(rc));
    // A failed base lookup is logged but reported as success, with capability bits 6-8 left as
    // they were. A failed read of the word itself, further down, is an error.
    return 0;
  }
  uint32_t word = 0;
  if (!ReadTsxReg(r, base + 0x1C8, &word)) {
    LogMsg(kLogError, "Read3410VbdDrvInfo() ReadTsxReg() failed(%lu)\r\n",
           static_cast<unsigned long>(OVMAPI_E_REG_READ_FAILED));
    return OVMAPI_E_REG_READ_FAILED;
  }
  // Moves bits 13-15 of the shared-memory word to bits 6-8 of the flags after clearing the old
  // ones: 0xA000 holds 5 there, which becomes 0x140.
  r->supported_flag = (r->supported_flag & ~0x1C0u) | ((word >> 13) & 7) << 6;
  LogMsg(kLogError, "Read3410VbdDrvInfo: supported_flag = 0x%x\n", r->supported_flag);
  return 0;
}

uint32_t V41GetTSLYNicInfo(OV_TSLY_ADAPTER_INFO_EX* info, ADAPTER_INFO* r, uint32_t /*unused*/) {
  set_bit30(r);
  if (!set_bit13(r, "V41GetTSLYNicInfo")) return OVMAPI_E_REG_READ_FAILED;
  Identify3410Port(r);
  // info may be null, in which case just the capability bits and the port are refreshed. The 3414
  // gets no bus facts from this call.
  if (chip_of(r) != kChip3414 && info) Get3410PciBusInfo(r, info);
  return 0;
}

// The buffer must hold 0x300 bytes. Header, manufacturing block and feature block are checked in
// that order, and the data stays in the buffer even when a check fails.
uint32_t V3410RdTestNVRAM(ADAPTER_INFO* r, uint8_t* nvm) {
  Identify3410Port(r);
  uint32_t rc = read_logged(r, "V3410RdTestNVRAM", 0, nvm, kTestBytes);
  if (rc != 0) return rc;
  rc = family3410::check_header(nvm, "V3410RdTestNVRAM");
  if (rc != 0) return rc;
  if (!family3410::block_crc_ok(nvm, 0x100, 0x100)) {
    LogMsg(kLogError, "V3410RdTestNVRAM() manuf checksum failed\r\n");
    return OVMAPI_EEPROM_CORRUPTED;
  }
  if (!family3410::block_crc_ok(nvm, kFeatInfo, 0x100)) {
    LogMsg(kLogError, "V3410RdTestNVRAM() feature checksum failed\r\n");
    return OVMAPI_EEPROM_CORRUPTED;
  }
  return 0;
}

uint32_t Get3410IscsiCfgOffsetLen(ADAPTER_INFO* r, uint32_t* offset, uint32_t* length) {
  const char* who = "Get3410IscsiCfgOffsetLen";
  Identify3410Port(r);
  uint8_t header[family3410::kHeaderBytes];
  uint32_t rc = read_logged(r, who, 0, header, sizeof header);
  if (rc != 0) return rc;
  rc = family3410::check_header(header, who);
  if (rc != 0) return rc;
  // The directory type tells the ports' blocks apart: 0xC0000000 for the first port and 0xE0000000
  // for the second.
  const uint32_t type = port_of(r) ? 0xE0000000 : 0xC0000000;
  for (uint32_t i = 0; i < family3410::kDirEntries; ++i) {
    const family3410::DirEntry e = family3410::dir_entry(header, i);
    // Empty entries are passed over, so a match has a non-zero length. The outputs are written
    // just for the first match; on failure they keep the caller's values.
    if (e.byte_count == 0 || e.type != type) continue;
    *offset = e.offset;
    *length = e.byte_count;
    LogMsg(kLogError, "Get3410IscsiCfgOffsetLen() iSCSI CFG offset 0x%08lX, length %lu\r\n",
           static_cast<unsigned long>(e.offset), static_cast<unsigned long>(e.byte_count));
    return 0;
  }
  LogMsg(kLogError, "Get3410IscsiCfgOffsetLen() can not find iSCSI CFG.\r\n");
  return OVMAPI_E_MISSING;
}

uint32_t Get3410IscsiCfg(ADAPTER_INFO* r, uint8_t* buffer, uint32_t* length) {
  uint32_t offset = 0, block = 0;
  uint32_t rc = Get3410IscsiCfgOffsetLen(r, &offset, &block);
  if (rc != 0) {
    *length = 0;
    return rc;
  }
  // A null buffer is a size query: the block's length is returned with success and the caller can
  // allocate before calling again.
  if (!buffer) {
    *length = block;
    return 0;
  }
  // A short buffer is refused before anything is read, and *length keeps the caller's value
  // instead of the size needed. A larger buffer is accepted and *length then drops to the block's
  // size.
  if (*length < block) {
    LogMsg(kLogError, "Get3410IscsiCfg() buffer length %lu, iSCSI CFG length %lu\r\n",
           static_cast<unsigned long>(*length), static_cast<unsigned long>(block));
    return OVMAPI_BUFSHORT;
  }
  rc = read_logged(r, "Get3410IscsiCfg", offset, buffer, block);
  if (rc != 0) return rc;
  *length = block;
  return 0;
}

uint32_t Set3410IscsiCfg(ADAPTER_INFO* r, const uint8_t* data, uint32_t length) {
  uint32_t offset = 0, block = 0;
  uint32_t rc = Get3410IscsiCfgOffsetLen(r, &offset, &block);
  if (rc != 0) return rc;
  // The size must match exactly, because the block is replaced in place and its directory entry is
  // not rewritten.
  if (length != block) {
    LogMsg(kLogError, "Set3410IscsiCfg() buffer length %lu, iSCSI CFG length %lu\r\n",
           static_cast<unsigned long>(length), static_cast<unsigned long>(block));
    return OVMAPI_INVALID_PARAMETER;
  }
  // The block carries its own CRC word. A torn write would leave it part
  // new under its old CRC word: after a failed write the old block goes back.
  std::unique_ptr<uint8_t[]> old(new (std::nothrow) uint8_t[length]);
  // The backup is allocated and read before the first write, so a failure up to that point leaves
  // the NVM unchanged.
  if (!old) return OVMAPI_MEMALLOC;
  rc = V3410ReadEeprom(r, offset, old.get(), length);
  if (rc != 0) return rc;
  rc = V3410WriteEeprom(r, offset, data, length);
  if (rc != 0) {
    LogMsg(kLogError, "Set3410IscsiCfg() V3410WriteEeprom() return %lu, offset 0x%08lX\r\n",
           static_cast<unsigned long>(rc), static_cast<unsigned long>(offset));
    // The result of the restore is not reported; the caller gets the status of the write that
    // failed.
    V3410WriteEeprom(r, offset, old.get(), length);
  }
  return rc;
}

namespace {
// The first 768 NVM bytes for the boot-agent calls, every fixed block and
// the record's version checked.
uint32_t checked_feature_block(ADAPTER_INFO* r, const OV_UBA_PARAMS* p, uint8_t* nvm,
                               const char* who) {
  // Fills nvm, which must hold 0x300 bytes, before it looks at the record's version, so NVM damage
  // is reported ahead of an unsupported version.
  uint32_t rc = V3410RdTestNVRAM(r, nvm);
  if (rc != 0) {
    LogMsg(kLogError, "%s() V3410RdTestNVRAM() failed(%lu)\r\n", who,
           static_cast<unsigned long>(rc));
    return rc;
  }
  if (p->version < 1 || p->version > 3) {
    LogMsg(kLogError, "%s() unsupported version\r\n", who);
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  return 0;
}
}  // namespace

uint32_t Get3410UbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint8_t nvm[kTestBytes];
  uint32_t rc = checked_feature_block(r, p, nvm, "Get3410UbaCfg");
  if (rc != 0) return rc;
  const uint8_t* area = nvm + kPortArea[port_of(r)];
  const uint32_t w0 = be32(area), w8 = be32(area + 8), w16 = be32(area + 16);
  p->uba_enable = (w0 >> 25) & 1;
  p->magic_packet_wol = (w0 >> 24) & 1;
  // Bits 0, 1 and 22 together form the protocol. With bit 22 clear the low two bits 0 to 3 read as
  // 1 to 4; with bit 22 set the result is 0, whatever the low bits are.
  switch (w8 & 0x400003) {
    case 0x000000: p->boot_prot = 1; break;
    case 0x000001: p->boot_prot = 2; break;
    case 0x000002: p->boot_prot = 3; break;
    case 0x000003: p->boot_prot = 4; break;
    default: p->boot_prot = 0; break;
  }
  // An example of the fields in this word: 0x00A50041 holds boot_prot 2, boot_type 2,
  // hide_setup_prompt 1, delay_time 5 and boot_retry 1.
  p->boot_type = (w8 >> 20) & 3;
  p->hide_setup_prompt = (w8 >> 6) & 1;
  p->delay_time = (w8 >> 16) & 0xF;
  p->setup_hot_key = (w8 >> 7) & 1;
  const uint32_t speed = (w8 >> 2) & 0xF;
  // Four bits could hold up to 15, but just 1 to 6 are passed on; other values are reported as 0.
  p->link_speed = speed >= 1 && speed <= 6 ? speed : 0;
  p->boot_retry = (w8 >> 23) & 7;
  p->vlan_enable = (w16 >> 16) & 1;
  p->vlan_value = w16 & 0xFFFF;
  return 0;
}

uint32_t Set3410UbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint8_t nvm[kTestBytes];
  uint32_t rc = checked_feature_block(r, p, nvm, "Set3410UbaCfg");
  if (rc != 0) return rc;
  const uint32_t at = kPortArea[port_of(r)];
  uint8_t* area = nvm + at;
  uint8_t old_area[kPortAreaBytes];
  // Saved before the words are changed, because this copy is what goes back to the NVM if a write
  // fails.
  memcpy(old_area, area, sizeof old_area);
  auto bit = [](uint32_t w, int n, uint32_t on) { return on ? w | 1u << n : w & ~(1u << n); };

  uint32_t w0 = be32(area);
  w0 = bit(w0, 25, p->uba_enable & 1);
  w0 = bit(w0, 24, p->magic_packet_wol & 1);

  // Clears the three protocol bits first, since the cases below just set bits. Value 0 sets all
  // three, which Get3410UbaCfg reads back as 0, and a value above 4 ends up like 1.
  uint32_t w8 = be32(area + 8) & ~0x400003u;
  switch (p->boot_prot) {
    case 0: w8 |= 0x400003; break;
    case 2: w8 |= 0x1; break;
    case 3: w8 |= 0x2; break;
    case 4: w8 |= 0x3; break;
    default: break;  // PXE is all bits clear
  }
  w8 &= ~0x300000u;
  // A boot type outside 1 to 3 leaves the field at 0 instead of spilling into neighbouring bits.
  if (p->boot_type >= 1 && p->boot_type <= 3) w8 |= p->boot_type << 20;
  w8 = bit(w8, 6, p->hide_setup_prompt & 1);
  w8 = (w8 & ~0xF0000u) | (p->delay_time & 0xF) << 16;
  w8 = bit(w8, 7, p->setup_hot_key & 1);
  w8 &= ~0x3Cu;
  // On fibre just speed 6 is stored, as 0x18, which is 6 shifted to bits 2-5; another request
  // leaves 0. Other media take 1 to 6, so speed 3 is stored as 0x0C.
  if (r->media_type == static_cast<int32_t>(kFibre)) {
    if (p->link_speed == 6) w8 |= 0x18;
  } else if (p->link_speed >= 1 && p->link_speed <= 6) {
    w8 |= p->link_speed * 4;
  }
  w8 = (w8 & ~0x3800000u) | (p->boot_retry & 7) << 23;

  uint32_t w16 = be32(area + 16);
  w16 = bit(w16, 16, p->vlan_enable & 1);
  w16 = (w16 & 0xFFFF0000u) | (p->vlan_value & 0xFFFF);

  // Just these three words of the 116-byte area change. The rest is written back as it was read,
  // so settings unknown to the record survive.
  put_be32(area, w0);
  put_be32(area + 8, w8);
  put_be32(area + 16, w16);
  uint8_t old_crc[4];
  memcpy(old_crc, nvm + kFeatCrc, sizeof old_crc);
  // Must follow the word updates, as it covers 0x200 to 0x2FB with both ports' areas. The CRC is
  // stored low byte first, unlike the big-endian setting words.
  const uint32_t crc = ~KQComputeCrc32(nvm + kFeatInfo, kFeatCrc - kFeatInfo, 0xFFFFFFFFu);
  for (int i = 0; i < 4; ++i) nvm[kFeatCrc + i] = static_cast<uint8_t>(crc >> (8 * i));

  auto failed = [](uint32_t status, uint32_t offset) {
    LogMsg(kLogError, "Set3410UbaCfg() V3410WriteEeprom() return %lu, offset 0x%08lX\r\n",
           static_cast<unsigned long>(status), static_cast<unsigned long>(offset));
    return status;
  };
  // New words (or a torn part of them) under the old CRC, or a torn CRC,
  // would fail every later NVM test: after a failed write the old words
  // and the old CRC go back.
  rc = V3410WriteEeprom(r, at, area, kPortAreaBytes);
  if (rc != 0) {
    V3410WriteEeprom(r, at, old_area, kPortAreaBytes);
    return failed(rc, at);
  }
  rc = V3410WriteEeprom(r, kFeatCrc, nvm + kFeatCrc, 4);
  if (rc != 0) {
    // The old CRC is put back just when the old words were restored, since it matches no others.
    // Either way the caller gets the status of the failed CRC write.
    if (V3410WriteEeprom(r, at, old_area, kPortAreaBytes) == 0)
      V3410WriteEeprom(r, kFeatCrc, old_crc, 4);
    return failed(rc, kFeatCrc);
  }
  return 0;
}
