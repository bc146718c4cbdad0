// NVRAM configuration blocks of the 1G line. Every write here follows a
// successful read of what it replaces.
#include "family2130/config_blocks.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "family2130/chip.h"
#include "family2130/directory.h"
#include "family2130/nvram_bytes.h"
#include "family2130/selfboot.h"
#include "host/net_addresses.h"
#include "host/access.h"
#include "host/driver_info.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "host/tsmapi.h"
#include "ovmapi.h"

using namespace f2130;

namespace {

// Reads and changes the settings that the 1G chips keep in NVRAM: boot options per port, extended
// VPD, iSCSI configuration, write-protect flags and the permanent MAC address. Set2130UbaCfg and
// Get2130UbaCfg probe for the NVRAM layout and hand over to the matching code. In the legacy
// layout ports 0 and 1 live in the first 256 bytes and ports 2 and 3 in region B, and each block's
// checksum is renewed before it is written. The VPD and iSCSI calls check the header through
// GetNvramAsfReady before they trust its directory. Identify2130Port must set function_id before
// it picks an offset or image type.
unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

bool version_ok(const OV_UBA_PARAMS* p) { return p->version >= 1 && p->version <= 3; }

void set_bit(uint32_t& w, unsigned n, bool on) { w = on ? w | 1u << n : w & ~(1u << n); }

// NVRAM fields are big-endian: 0x0123 is stored as 01 23. Higher bits are dropped.
void put_be16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The port's feature word and VLAN value into the record.
void decode_port(uint32_t w, uint16_t vlan, OV_UBA_PARAMS* p) {
  // The bit positions here must match those in UpdatePortFeatInUbaCfg, which writes the same word.
  p->uba_enable = (w >> 1) & 1;
  p->magic_packet_wol = w & 1;
  // Gathers bits 27, 21 and 20 into one number. Bits 20 and 21 alone give 3, so boot_prot 4; all
  // three give 7, so boot_prot 0.
  const uint32_t prot = ((w >> 27) & 1) << 2 | ((w >> 21) & 1) << 1 | ((w >> 20) & 1);
  switch (prot) {
    case 0: p->boot_prot = 1; break;
    case 1: p->boot_prot = 2; break;
    case 2: p->boot_prot = 3; break;
    case 3: p->boot_prot = 4; break;
    case 7: p->boot_prot = 0; break;
    default: break;  // no protocol of the table: the caller's value stays
  }
  p->boot_type = (w >> 14) & 3;
  p->hide_setup_prompt = (w >> 12) & 1;
  p->delay_time = (w >> 16) & 0xF;
  p->setup_hot_key = (w >> 13) & 1;
  const uint32_t speed = (w >> 2) & 0xF;
  // The field is four bits wide but only 1 to 6 are speeds; 7 to 15 are reported as 0.
  p->link_speed = speed >= 1 && speed <= 6 ? speed : 0;
  p->boot_retry = 0;
  p->vlan_enable = (w >> 29) & 1;
  p->vlan_value = vlan;
}

uint32_t asf_ready_full(ADAPTER_INFO* r, const char* who, uint8_t* header) {
  uint32_t rc = GetNvramAsfReady(r, header, 1);
  if (rc != 0) LogMsg(kLogError, "%s() GetNvramAsfReady() failed %lu\r\n", who, ul(rc));
  return rc;
}

}  // namespace

// Checks that the NVRAM starts with a valid bootstrap and, when full is set, a valid manufacturing
// block and recent enough firmware. header needs room for 256 bytes then, otherwise for 116.
uint32_t GetNvramAsfReady(ADAPTER_INFO* r, uint8_t* header, uint32_t full) {
  const uint32_t n = full ? 256 : 116;
  uint32_t rc = KQReadEeprom(r, 0, header, n);
  if (rc != 0) {
    LogMsg(kLogError, "GetNvramAsfReady() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  // The magic is big-endian, but the checksum of the first 16 bytes, kept right behind them, is
  // little-endian.
  if (be32(header) != kBootstrapMagic || block_crc(header, 16) != le32(header + 16)) {
    LogMsg(kLogError, "GetNvramAsfReady() bad bootstrap\r\n");
    return OVMAPI_EEPROM_CORRUPTED;
  }
  // The short read ends before the manufacturing checksum at 0xFC, so the remaining checks need
  // the full one.
  if (!full) return 0;
  if (block_crc(header + kManufOffset, kManufCrcBytes) != le32(header + 0xFC)) {
    LogMsg(kLogError, "GetNvramAsfReady() bad manufacturing block checksum\r\n");
    return OVMAPI_EEPROM_CORRUPTED;
  }
  const uint8_t major = header[kFwMajorAt], minor = header[kFwMinorAt];
  // Versions 2.6 and 3.0 pass, 2.5 and 1.9 do not. Chips of the Is2138 group pass with any
  // version.
  if ((major >= 2 && (major != 2 || minor >= 6)) || Is2138(r)) return 0;
  LogMsg(kLogError, "GetNvramAsfReady() firmware version %u.%u below 2.6\r\n", major, minor);
  return OVMAPI_ASF_NOT_CONFIGURED;
}

// Changes only the bits it knows in the big-endian word and keeps the rest, among them bit 22,
// which Chk2130MultiPortLOM reads.
void UpdatePortFeatInUbaCfg(ADAPTER_INFO* r, uint8_t* word, const OV_UBA_PARAMS* p) {
  uint32_t w = be32(word);
  set_bit(w, 1, p->uba_enable != 0);
  set_bit(w, 0, p->magic_packet_wol != 0);
  // All three protocol bits are cleared first, because boot_prot 1 and unknown values are stored
  // as no bit set.
  w &= ~(1u << 20 | 1u << 21 | 1u << 27);
  switch (p->boot_prot) {
    case 0: w |= 1u << 20 | 1u << 21 | 1u << 27; break;
    case 2: w |= 1u << 20; break;
    case 3: w |= 1u << 21; break;
    case 4: w |= 1u << 20 | 1u << 21; break;
    default: break;  // PXE and unknown values
  }
  w &= ~(3u << 14);
  // A boot type outside 1 to 3 is stored as 0, since the field has just been cleared.
  if (p->boot_type >= 1 && p->boot_type <= 3) w |= p->boot_type << 14;
  set_bit(w, 12, p->hide_setup_prompt != 0);
  // Only four bits are kept, so a delay of 20 is stored as 4.
  w = (w & ~(0xFu << 16)) | (p->delay_time & 0xF) << 16;
  set_bit(w, 13, p->setup_hot_key != 0);
  w &= ~(0xFu << 2);
  // With media type 4 the only speed that is stored is 6; any other request leaves the field at 0.
  if (r->media_type == 4) {
    if (p->link_speed == 6) w |= 6u << 2;
  } else if (p->link_speed >= 1 && p->link_speed <= 6) {
    w |= p->link_speed << 2;
  }
  set_bit(w, 29, p->vlan_enable != 0);
  put_be32(word, w);
}

uint32_t ReadManufactB(ADAPTER_INFO* r, uint8_t* region) {
  uint32_t rc = KQReadEeprom(r, kRegionBOffset, region, kRegionBLen);
  if (rc != 0) LogMsg(kLogError, "ReadManufactB() KQReadEeprom() failed %lu\r\n", ul(rc));
  return rc;
}

// The checksum goes into the caller's buffer right behind the bytes it covers, so region must hold
// the whole block with its changes already made.
uint32_t WriteManufactB(ADAPTER_INFO* r, uint8_t* region) {
  put_le32(region + kManufCrcBytes, block_crc(region, kManufCrcBytes));
  uint32_t rc = KQWriteEeprom(r, kRegionBOffset, region, kRegionBLen);
  if (rc != 0) LogMsg(kLogError, "WriteManufactB() KQWriteEeprom() failed %lu\r\n", ul(rc));
  return rc;
}

uint32_t CommitUbaCfgChangeForPort2and3(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint8_t b[kRegionBLen];
  uint32_t rc = ReadManufactB(r, b);
  if (rc != 0) return rc;
  // function_id has to be current here; Set2130LegacyUbaCfg, which calls this, has just refreshed
  // it.
  const uint32_t port = r->function_id;
  if (port != 2 && port != 3) return OVMAPI_NOT_SUPPORTED_NIC;
  if (!version_ok(p)) {
    LogMsg(kLogError, "CommitUbaCfgChangeForPort2and3() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // For ports 2 and 3 the table offsets count from the start of region B, for ports 0 and 1 from
  // the start of the NVRAM.
  UpdatePortFeatInUbaCfg(r, b + kFeatureWordAt[port], p);
  put_be16(b + kVlanAt[port], p->vlan_value & 0xFFFF);
  return WriteManufactB(r, b);
}

uint32_t Set2130LegacyUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint32_t rc = Identify2130Port(r);
  if (rc != 0) {
    LogMsg(kLogError, "Set2130LegacyUbaCfg() Identify2130Port() failed %lu\r\n", ul(rc));
    return rc;
  }
  const uint32_t port = r->function_id;
  // Ports 2 and 3 are kept in region B with its own checksum, so they take a separate path.
  if (port == 2 || port == 3) return CommitUbaCfgChangeForPort2and3(r, p);
  if (port > 3) return OVMAPI_NOT_SUPPORTED_NIC;
  uint8_t h[256] = {};
  if ((rc = KQReadEeprom(r, 0, h, sizeof h)) != 0) {
    LogMsg(kLogError, "Set2130LegacyUbaCfg() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  if (!version_ok(p)) {
    LogMsg(kLogError, "Set2130LegacyUbaCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  UpdatePortFeatInUbaCfg(r, h + kFeatureWordAt[port], p);
  put_be16(h + kVlanAt[port], p->vlan_value & 0xFFFF);
  // Must come after both field changes, or the stored checksum would not match the block.
  put_le32(h + 0xFC, block_crc(h + kManufOffset, kManufCrcBytes));
  // Only the manufacturing block goes back; the bootstrap and directory in front of it are not
  // rewritten.
  rc = KQWriteEeprom(r, kManufOffset, h + kManufOffset, kManufLen);
  if (rc != 0) LogMsg(kLogError, "Set2130LegacyUbaCfg() KQWriteEeprom() failed %lu\r\n", ul(rc));
  return rc;
}

uint32_t Get2130LegacyUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint32_t rc = Identify2130Port(r);
  if (rc != 0) {
    LogMsg(kLogError, "Get2130LegacyUbaCfg() Identify2130Port() failed %lu\r\n", ul(rc));
    return rc;
  }
  const uint32_t port = r->function_id;
  if (port > 3) return OVMAPI_NOT_SUPPORTED_NIC;
  uint8_t h[256] = {};
  // One buffer serves both sources: the NVRAM header for ports 0 and 1, region B for ports 2 and
  // 3. The offset tables fit whichever was read.
  const uint8_t* block = h;
  if (port < 2) {
    rc = KQReadEeprom(r, 0, h, sizeof h);
  } else {
    rc = ReadManufactB(r, h);
  }
  if (rc != 0) {
    LogMsg(kLogError, "Get2130LegacyUbaCfg() NVRAM read failed %lu\r\n", ul(rc));
    return rc;
  }
  // The caller fills in version before the call, in a read as well; it must be 1 to 3.
  if (!version_ok(p)) {
    LogMsg(kLogError, "Get2130LegacyUbaCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  decode_port(be32(block + kFeatureWordAt[port]), be16(block + kVlanAt[port]), p);
  return 0;
}

uint32_t Set2130UbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint32_t rc;
  const char* form;
  // The first probe that matches decides: hardware selfboot, then legacy boot code, then software
  // selfboot. Get2130UbaCfg must probe in the same order, or it would read another layout than the
  // one written here.
  if (HW_SB_NvramIsSelfboot(r)) {
    form = "Set2130HwSbUbaCfg";
    rc = Set2130HwSbUbaCfg(r, p);
  } else if (IsLegacyBootCode(r)) {
    form = "Set2130LegacyUbaCfg";
    rc = Set2130LegacyUbaCfg(r, p);
  } else if (SB_NvramIsSelfboot(r)) {
    form = "Set2130SwSbUbaCfg";
    rc = Set2130SwSbUbaCfg(r, p);
  } else {
    LogMsg(kLogError, "Set2130UbaCfg() OTP NVRAM is not supported\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (rc != 0) LogMsg(kLogError, "Set2130UbaCfg() %s() failed %lu\r\n", form, ul(rc));
  return rc;
}

uint32_t Get2130UbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint32_t rc;
  const char* form;
  if (HW_SB_NvramIsSelfboot(r)) {
    form = "Get2130HwSbUbaCfg";
    rc = Get2130HwSbUbaCfg(r, p);
  } else if (IsLegacyBootCode(r)) {
    form = "Get2130LegacyUbaCfg";
    rc = Get2130LegacyUbaCfg(r, p);
  } else if (SB_NvramIsSelfboot(r)) {
    form = "Get2130SwSbUbaCfg";
    rc = Get2130SwSbUbaCfg(r, p);
  } else {
    LogMsg(kLogError, "Get2130UbaCfg() OTP NVRAM is not supported\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (rc != 0) LogMsg(kLogError, "Get2130UbaCfg() %s() failed %lu\r\n", form, ul(rc));
  return rc;
}

namespace {

// The extended VPD image's entry: the checks both calls make, then the lookup.
uint32_t ext_vpd_entry(ADAPTER_INFO* r, const char* who, DirEntry* e) {
  if (r->flags & OVMAPI_FLAG_NO_DRIVER) return OVMAPI_DRIVER_NOT_INSTALLED;
  if (!IsLegacyBootCode(r)) return OVMAPI_NOT_SUPPORTED_NIC;
  uint8_t header[512] = {};
  uint32_t rc = asf_ready_full(r, who, header);
  if (rc != 0) return rc;
  const int i = FindFirmDirIndex(r, kTypeExtVpd, header);
  // An index beyond the header's own directory counts as missing; unlike the iSCSI lookup, this
  // one does not go on into the extended directory.
  if (i < 0 || i >= static_cast<int>(kDirEntries)) {
    LogMsg(kLogError, "%s() no extended VPD image\r\n", who);
    return OVMAPI_E_MISSING;
  }
  *e = ReadEntry(header + kDirOffset + 12 * i);
  return 0;
}

}  // namespace

// The lookup only makes sure that such an image exists; DirWrite gets the type, not the entry that
// was found.
uint32_t Set2130ExtVpd(ADAPTER_INFO* r, const uint8_t* data, uint32_t length) {
  DirEntry e;
  uint32_t rc = ext_vpd_entry(r, "Set2130ExtVpd", &e);
  if (rc != 0) return rc;
  return DirWrite(r, kTypeExtVpd, data, length, 0, 0, 0);
}

uint32_t Get2130ExtVpd(ADAPTER_INFO* r, uint8_t* buffer, uint32_t* length) {
  DirEntry e;
  uint32_t rc = ext_vpd_entry(r, "Get2130ExtVpd", &e);
  if (rc != 0) return rc;
  const uint32_t len = static_cast<uint32_t>(e.bytes());
  // A null buffer asks for the size only. When the buffer is too short, the caller's length stays
  // as it was.
  if (!buffer) {
    *length = len;
    return 0;
  }
  if (*length < len) return OVMAPI_BUFSHORT;
  if ((rc = KQReadEeprom(r, e.offset, buffer, len)) != 0) {
    LogMsg(kLogError, "Get2130ExtVpd() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  *length = len;
  return 0;
}

// Finds this port's iSCSI image. offset and length are written only on success.
uint32_t Get2130IscsiCfgOffsetLen(ADAPTER_INFO* r, uint32_t* offset, uint32_t* length) {
  if (!IsLegacyBootCode(r)) return OVMAPI_NOT_SUPPORTED_NIC;
  uint8_t header[512] = {};
  uint32_t rc = asf_ready_full(r, "Get2130IscsiCfgOffsetLen", header);
  if (rc != 0) return rc;
  if ((rc = Identify2130Port(r)) != 0) return rc;
  static const uint32_t kType[4] = {kTypeIscsiPort0, kTypeIscsiPort1, kTypeIscsiPort2,
                                    kTypeIscsiPort3};
  const uint32_t port = r->function_id;
  // Guards the four-entry type table against a larger function_id.
  if (port > 3) return OVMAPI_NOT_SUPPORTED_NIC;
  const int i = FindFirmDirIndex(r, kType[port], header);
  if (i < 0) return OVMAPI_E_MISSING;
  DirEntry e;
  // Indexes from 0x80 up stand for the extended directory, which needs a lookup of its own. Lower
  // ones are 12-byte entries in the header, so index 2 lies 24 bytes after kDirOffset.
  if (i >= 0x80) {
    if ((rc = Find2130EntryInfoInExtendDir(r, header, i, &e)) != 0) return rc;
  } else {
    e = ReadEntry(header + kDirOffset + 12 * i);
  }
  // An image the NVRAM cannot hold is a corrupt directory.
  uint32_t size = 0;
  if ((rc = GetNvramSize(r, &size)) != 0) return rc;
  // Added in 64 bits so that a corrupt entry cannot wrap: 0xFFFFFFF0 plus 0x20 gives 0x100000010,
  // not 0x10.
  if (uint64_t{e.offset} + e.bytes() > size) {
    LogMsg(kLogError, "Get2130IscsiCfgOffsetLen() image at 0x%lX lies past the NVRAM\r\n",
           ul(e.offset));
    return OVMAPI_EEPROM_CORRUPTED;
  }
  *offset = e.offset;
  *length = static_cast<uint32_t>(e.bytes());
  return 0;
}

uint32_t Set2130IscsiCfg(ADAPTER_INFO* r, const uint8_t* data, uint32_t length) {
  uint32_t offset = 0, len = 0;
  uint32_t rc = Get2130IscsiCfgOffsetLen(r, &offset, &len);
  if (rc != 0) return rc;
  // The image is overwritten in place, so the new data must have exactly the old length.
  if (length != len) {
    LogMsg(kLogError, "Set2130IscsiCfg() length %lu, image %lu\r\n", ul(length), ul(len));
    return OVMAPI_INVALID_PARAMETER;
  }
  // After a failed (or torn) write the old image goes back.
  std::vector<uint8_t> old(len);
  // Without a copy of the old image there would be no way back, so a failed read stops the call
  // before anything is written.
  if ((rc = KQReadEeprom(r, offset, old.data(), len)) != 0) return rc;
  rc = KQWriteEeprom(r, offset, data, len);
  if (rc != 0) {
    LogMsg(kLogError, "Set2130IscsiCfg() KQWriteEeprom() failed %lu\r\n", ul(rc));
    // The result of putting the image back is not reported; the caller gets the error of the first
    // write.
    KQWriteEeprom(r, offset, old.data(), len);
  }
  return rc;
}

uint32_t Get2130IscsiCfg(ADAPTER_INFO* r, uint8_t* buffer, uint32_t* length) {
  uint32_t offset = 0, len = 0;
  uint32_t rc = Get2130IscsiCfgOffsetLen(r, &offset, &len);
  if (rc != 0) {
    *length = 0;
    return rc;
  }
  if (buffer) {
    if (*length < len) return OVMAPI_BUFSHORT;
    if ((rc = KQReadEeprom(r, offset, buffer, len)) != 0) return rc;
  }
  *length = len;
  return 0;
}

uint32_t Chk2130MultiPortLOM(ADAPTER_INFO* r, uint32_t* lom) {
  if (r->adapter.nic_type != OVMAPI_NIC_2130 || !IsKQDualPort(r)) return OVMAPI_NOT_SUPPORTED_NIC;
  uint32_t rc = Identify2130Port(r);
  if (rc != 0) return rc;
  // The feature word is read straight from its NVRAM address below, which works for ports 0 and 1
  // only.
  if (r->function_id > 1) return OVMAPI_NOT_SUPPORTED_NIC;
  uint8_t w[4];
  if ((rc = KQReadEeprom(r, kFeatureWordAt[r->function_id], w, sizeof w)) != 0) return rc;
  *lom = (be32(w) >> 22) & 1;
  return 0;
}

void ChkWriteProtect(ADAPTER_INFO* r) {
  if (r->nvram_wp_flags & kWriteProtectTested) return;
  // Set before the test itself, so the work is done once per adapter, even when the test ends
  // early.
  r->nvram_wp_flags |= kWriteProtectTested;
  if (r->adapter.nic_type != OVMAPI_NIC_2130) return;
  uint32_t lom = 0;
  if (IsFlashNVRM(r) || Chk2130MultiPortLOM(r, &lom) != 0 || !lom) return;
  // Sets the whole low byte and keeps the higher flags.
  r->nvram_wp_flags = (r->nvram_wp_flags & ~0xFFu) | 0xFF;
  if (r->partner) return;
  ADAPTER_INFO copy;
  ADAPTER_INFO* partner = FindPartnerAdapter(r, tsmapi.phy_list.head, &copy);
  // FindPartnerAdapter returns the list's own record, so the flags outlive the local copy. They
  // include the tested mark, so the other port does not repeat the test.
  if (partner) partner->nvram_wp_flags = r->nvram_wp_flags;
}

uint32_t GetLyntPermMacAddr(ADAPTER_INFO* r) {
  if (r->adapter.nic_type != OVMAPI_NIC_2130 || !IsPavlin3(r)) return OVMAPI_NOT_SUPPORTED_NIC;
  // The sum is 26013, for kernel 2.6.13, so the kernel is asked from 2.6.14 on. If that fails, the
  // address is read from NVRAM.
  if (GetKernelVersion() > 2 * 10000 + 6 * 1000 + 13 && CanDoEthtool(r) &&
      EthtoolGetPermAddr(r) == 0)
    return 0;
  uint8_t mac[6];
  uint32_t rc = 0;
  if (HW_SB_NvramIsSelfboot(r)) {
    uint32_t w[9] = {};
    if ((rc = HW_SB_LoadNvram(r, w, 9)) != 0) return rc;
    // The address spans two words: the low half of w[4], then all of w[5] from the top byte down.
    // 0x00001122 and 0x33445566 give 11 22 33 44 55 66.
    mac[0] = static_cast<uint8_t>(w[4] >> 8), mac[1] = static_cast<uint8_t>(w[4]);
    for (int i = 0; i < 4; ++i) mac[2 + i] = static_cast<uint8_t>(w[5] >> (24 - 8 * i));
  } else if (SB_NvramIsSelfboot(r)) {
    uint8_t b[8];
    if ((rc = KQReadEeprom(r, 0, b, sizeof b)) != 0) return rc;
    memcpy(mac, b + 2, 6);
  } else {
    uint8_t h[512];
    if ((rc = KQReadEeprom(r, 0, h, sizeof h)) != 0) return rc;
    if (be32(h) != kBootstrapMagic) return OVMAPI_EEPROM_CORRUPTED;
    // The swap bit says which function counts as the second port and thereby which of the two
    // address fields belongs to this one.
    const uint32_t swap = be32(h + kPortSwapAt) & 1;
    // The six address bytes start two bytes into the field.
    memcpy(mac, h + kMacFieldAt[Is2ndPort(r, swap) ? 1 : 0] + 2, 6);
  }
  // Twelve upper-case hex digits without separators; snprintf cuts the text if the field is too
  // small.
  snprintf(r->adapter.permanent_mac_addr, sizeof r->adapter.permanent_mac_addr,
           "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return 0;
}
