// Firmware information of a family 3410 adapter: which images its NVM
// holds and their version texts, read through the driver's EEPROM requests.
#include <cstdio>
#include <cstring>

#include "family3410/family3410.h"
#include "family3410/nvm_view.h"
#include "host/access.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ov_fw_info_3410.h"
#include "ovmapi_status.h"

namespace family3410 {
namespace {

// Compared with the upper 16 bits of register 0x808 in xlate_flash_virt_addr.
constexpr uint32_t kChip3414 = 0x3414;
constexpr uint32_t kRomUnit = 512;
// Bounds the walk in uba_version when no image carries the last-image mark.
constexpr int kMaxRomImages = 8;

// Splits the revision into four bits, four bits and eight bits, printed in decimal: 0x6213 gives
// 6.2.19. The longest number part, 15.15.255, takes nine characters.
void rom_revision(char* out, size_t cap, const char* prefix, uint16_t r) {
  snprintf(out, cap, "%s%d.%d.%d", prefix, r >> 12, (r >> 8) & 0xF, r & 0xFF);
}

// The boot agent's texts: its own version, and with a record of version 8
// or later the header word and the text of each option ROM image.
void uba_version(FileView& f, char* text, OV_FW_INFO_3410* info, uint32_t byte_count) {
  const bool detail = info && info->version > 7;
  if (detail) {
    // The half word at 8 is not the value but the file offset where the header word stands.
    const uint16_t h = f.u16(8);
    info->uba_hdr_word = f.u16(h);
  }
  // The byte at 0x18 locates the image's PCI data structure, and the revision is the half word
  // 0x12 bytes into it.
  const uint8_t p0 = f.byte(0x18);
  const uint16_t r0 = f.u16(p0 + 0x12u);
  if (f.failed()) return;
  rom_revision(text, 16, "", r0);
  if (!detail) return;

  uint64_t q = 0;
  // The signed 64-bit bound matters for a byte_count below 4: it becomes negative and the loop
  // does not run, where unsigned arithmetic would wrap to a huge limit.
  for (int n = 0; n < kMaxRomImages && static_cast<int64_t>(q) < int64_t{byte_count} - 4; ++n) {
    // q is the start of the current ROM image and p its data structure. Offsets read below are
    // relative to p, except the EFI machine number, which is relative to q.
    const uint64_t p = q + f.byte(q + 0x18);
    const uint16_t r = f.u16(p + 0x12);
    const uint8_t code_type = f.byte(p + 0x14);
    const uint8_t indicator = f.byte(p + 0x15);
    const uint16_t units = f.u16(p + 0x10);
    // One check covers the five reads above, since FileView keeps its first failure. Texts filled
    // from earlier images stay in the record.
    if (f.failed()) return;
    if (code_type == 0) {
      const uint8_t revision = f.byte(p + 0x0C);
      if (revision == 0) {
        rom_revision(info->legacy_rom_ver, sizeof info->legacy_rom_ver, "legacy UBA v", r);
      } else if (revision == 3) {
        // A nonzero half word here selects the CLP prefix. It lies beyond the words already read
        // for this image, so it needs its own failure check.
        const uint16_t clp = f.u16(p + 0x1A);
        if (f.failed()) return;
        rom_revision(info->legacy_rom_ver, sizeof info->legacy_rom_ver,
                     clp ? "PCI30_CLP UBA v" : "PCI30 UBA v", r);
      } else {
        LogMsg(kLogError, "fw_ver_string() invalid UBA type 0x%08lX\r\n",
               static_cast<unsigned long>(revision));
      }
    } else if (code_type == 1) {
      rom_revision(info->rom_type1_ver, sizeof info->rom_type1_ver, "v", r);
    } else if (code_type == 3) {
      const uint16_t machine = f.u16(q + 0x0A);
      if (f.failed()) return;
      // The machine number picks the field, so one boot agent can fill several EFI texts. An
      // unknown number is logged and the walk goes on to the next image.
      char* slot = machine == 0x014C   ? info->efi_ia32_ver
                   : machine == 0x0200 ? info->efi_ia64_ver
                   : machine == 0x0EBC ? info->efi_ebc_ver
                   : machine == 0x8664 ? info->efi_x64_ver
                                       : nullptr;
      if (slot) rom_revision(slot, OV_FW_INFO_3410_TEXT, "v", r);
      else
        LogMsg(kLogError, "fw_ver_string() invalid EFI type 0x%08lX\r\n",
               static_cast<unsigned long>(machine));
    }
    // A length of 0 would walk the same image forever.
    if ((indicator & 0x80) || units == 0) break;
    // The length counts 512-byte units: 0x80 units move q on by 0x10000 bytes.
    q += uint64_t{units} * kRomUnit;
  }
}

}  // namespace

void fw_ver_string(ADAPTER_INFO* r, uint32_t offset, uint32_t type, char* text,
                   OV_FW_INFO_3410* info, uint32_t byte_count) {
  if (!text) return;
  // Emptied first, so that the early returns below leave a valid empty string.
  text[0] = 0;
  // Constructing the view reads nothing; the cases that fetch raw NVM bytes directly never use it.
  FileView f(r, offset, "fw_ver_string");
  switch (type) {
    case 0x40000001: {  // KCF
      uint8_t raw[4];
      uint32_t rc = EthtoolGetEeprom(r, offset + 16, raw, 4);
      if (rc != 0) {
        LogMsg(kLogError, "fw_ver_string() EthtoolGetEeprom() return %lu, offset %lu\r\n",
               static_cast<unsigned long>(rc), static_cast<unsigned long>(offset + 16));
        return;
      }
      // The version parts run from the last byte back: raw bytes 00 03 02 07 give 0x00030207 and
      // the text v7.2.3. The top byte is ignored.
      const uint32_t w = be32(raw);
      snprintf(text, 16, "v%d.%d.%d", w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF);
      return;
    }
    case 0x10000001:
    case 0x30000001:
    case 0xC0000000:
    case 0xE0000000: {  // configuration blocks
      // The top two bytes of the first file word are the version: 0x01020000 gives v1.2.
      const uint32_t w = f.word(0);
      if (!f.failed()) snprintf(text, 16, "v%d.%d", w >> 24, (w >> 16) & 0xFF);
      return;
    }
    case 0x00000001:
    case 0x20000001:
    case 0xB0000000:
    case 0xD0000000: {  // host boot images
      const uint32_t w = f.word(4);
      if (f.failed()) return;
      // The low 16 bits of the word are the file offset of the text, split into an aligned start
      // and a remainder. For 0x101E the window starts at 0x101C and the text at window[2].
      const uint64_t at = w & 0xFFFC;
      char window[16];
      for (int j = 0; j < 16; ++j) window[j] = static_cast<char>(f.byte(at + j));
      if (f.failed()) return;
      const uint32_t skip = w & 3;
      // At most 12 characters are taken. With the largest skip of 3 the last index is 14, inside
      // the window, and the terminator fits the 16-byte text.
      size_t n = 0;
      while (n < 12 && window[skip + n] != 0) ++n;
      memcpy(text, window + skip, n);
      text[n] = 0;
      if (type == 0xD0000000 && info && info->version > 6) {
        const uint16_t family = f.u16(12);
        if (f.failed()) return;
        // The bits are added to what the field holds, so Get3410FwInfo must clear it before the
        // directory walk.
        info->iscsi_ip_flags |= family == 0x86DD ? 2u : family == 0xC0B0 ? 3u : 1u;
      }
      return;
    }
    case 0x70000000: {  // IPMI_CFG
      uint8_t first = 0;
      uint32_t rc = EthtoolGetEeprom(r, offset, &first, 1);
      if (rc != 0) {
        LogMsg(kLogError, "fw_ver_string() EthtoolGetEeprom() return %lu, offset %lu\r\n",
               static_cast<unsigned long>(rc), static_cast<unsigned long>(offset));
        return;
      }
      snprintf(text, 16, "%d", first & 0xF);
      return;
    }
    case 0x10000000:  // UBA
      uba_version(f, text, info, byte_count);
      return;
    case 0xA0000000:  // USR_BLK
      return;
    default: {
      // Processor images: 16 raw bytes, not terminated here.
      uint32_t rc = EthtoolGetEeprom(r, offset + 16, reinterpret_cast<uint8_t*>(text), 16);
      if (rc != 0) {
        // A failed read may have left part of the text behind, so it is emptied again.
        text[0] = 0;
        LogMsg(kLogError, "fw_ver_string() V3410ReadEeprom() return %lu, offset %lu\r\n",
               static_cast<unsigned long>(rc), static_cast<unsigned long>(offset + 16));
      }
      return;
    }
  }
}

// Buffered flash addresses carry the page number from bit 9 up and the byte within the page below
// it, while linear NVM packs pages of 264 bytes. For 0x404 that is page 2, byte 4, so 2 * 264 + 4
// = 532. The 64-bit result keeps -1 apart from every 32-bit address.
int64_t xlate_flash_virt_addr(ADAPTER_INFO* r, uint32_t physical) {
  uint32_t chip = 0;
  if (!ReadTsxReg(r, 0x808, &chip)) {
    LogMsg(kLogError, "xlate_flash_virt_addr() ReadTsxReg() failed.\r\n");
    return -1;
  }
  // That chip's flash is never buffered.
  if ((chip >> 16) == kChip3414) return physical;
  uint32_t cfg = 0;
  if (!EthtoolRegRd(r, 0x6414, &cfg)) {
    LogMsg(kLogError, "xlate_flash_virt_addr() EthtoolRegRd() failed.\r\n");
    return -1;
  }
  // The conversion applies only with bit 25 set and bits 24, 1 and 0 clear; other settings mean
  // the address is already linear.
  if ((cfg & 0x03000003) == 0x02000003)
    return (int64_t{physical} >> 9) * 264 + (physical & 0x1FF);
  return physical;
}

}  // namespace family3410

namespace {

using family3410::DirEntry;

// The version text of an image into a record field: at most 15 characters.
void fill_text(ADAPTER_INFO* r, const DirEntry& e, char* field, OV_FW_INFO_3410* info) {
  // The default case of fw_ver_string can store 16 raw bytes without a terminator. The 17th byte
  // stays zero, and the cut at index 15 then sets the length limit.
  char text[17] = {};
  family3410::fw_ver_string(r, e.offset, e.type, text, info, e.byte_count);
  text[15] = 0;
  CopyText(field, OV_FW_INFO_3410_TEXT, text);
}

// The record field that an image type fills at a record version; null for none.
char* field_of(OV_FW_INFO_3410* info, uint32_t type) {
  // A null answer makes Get3410FwInfo skip the entry without reading its image, so a field newer
  // than the caller's record version is not touched. Bit 0 of the type counts: 0x40000000 fills
  // ncsi_cmn_ver from version 3, 0x40000001 fills kcf_ver from version 8.
  const uint32_t v = info->version;
  switch (type) {
    case 0x10000000: return info->uba_ver;
    case 0x20000000: return info->l2_rxp_ver;
    case 0x00000000: return info->bc2_ver;
    case 0x30000000: return v >= 2 ? info->omx_ver : nullptr;
    case 0x70000000: return v >= 2 ? info->ipmi_cfg_ver : nullptr;
    case 0x80000000: return v >= 2 ? info->ipmi_init_ver : nullptr;
    case 0x90000000: return v >= 2 ? info->ipmi_serv_ver : nullptr;
    case 0xD0000000: return v >= 2 ? info->iscsi_boot_ver : nullptr;
    case 0xB0000000: return v >= 2 ? info->iscsi_cprg_ver : nullptr;
    case 0x40000000: return v >= 3 ? info->ncsi_cmn_ver : nullptr;
    case 0x50000000: return v >= 3 ? info->ncsi_xlib_ver : nullptr;
    case 0xC0000000: return v >= 4 ? info->iscsi_cfg_ver : nullptr;
    case 0xE0000000: return v >= 4 ? info->iscsi_cfg2_ver : nullptr;
    case 0x40000001: return v > 7 ? info->kcf_ver : nullptr;
    default: return nullptr;
  }
}

uint32_t read_or_log(ADAPTER_INFO* r, uint32_t offset, uint8_t* buffer, uint32_t length) {
  uint32_t rc = EthtoolGetEeprom(r, offset, buffer, length);
  if (rc != 0)
    LogMsg(kLogError, "Get3410FwInfo() EthtoolGetEeprom() return %lu, offset %lu\r\n",
           static_cast<unsigned long>(rc), static_cast<unsigned long>(offset));
  return rc;
}

}  // namespace

// The caller sets info->version before the call; it decides which fields are filled. The header is
// checked first, so a corrupt NVM is reported even when the version is unsupported. Version texts
// are not cleared here: a field without a matching image keeps what the caller had in it.
uint32_t Get3410FwInfo(ADAPTER_INFO* r, _OV_FW_INFO_3410* info) {
  if (!r || !info) return OVMAPI_INVALID_PARAMETER;
  uint8_t header[family3410::kHeaderBytes];
  uint32_t rc = read_or_log(r, 0, header, sizeof header);
  if (rc != 0) return rc;
  rc = family3410::check_header(header, "Get3410FwInfo");
  if (rc != 0) return rc;
  const uint32_t v = info->version;
  if (v == 0 || v > 9) {
    LogMsg(kLogError, "Get3410FwInfo() return OVMAPI_UNSUPPORTED_VERSION\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  if (v >= 9) {
    rc = read_or_log(r, 0x164, info->backup_mac, sizeof info->backup_mac);
    if (rc != 0) return rc;
    const uint8_t* m = info->backup_mac;
    LogMsg(kLogInfo, "Get3410FwInfo() backup MAC %02X %02X %02X %02X %02X %02X %02X %02X\r\n",
           m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
  }
  if (v >= 8) info->uba_hdr_word = 0;
  // Needed before the walk, because fw_ver_string ORs its bits into this field.
  if (v >= 7) info->iscsi_ip_flags = 0;
  if (v >= 5) info->reserved484 = 0;
  if (v >= 4) {
    uint8_t vpd[256];
    rc = read_or_log(r, 0x300, vpd, sizeof vpd);
    if (rc != 0) return rc;
    // Each 32-bit word is turned round: NVM bytes 1 2 3 4 become 4 3 2 1 in the record.
    for (size_t i = 0; i < sizeof vpd; i += 4)
      for (size_t j = 0; j < 4; ++j) info->vpd[i + j] = vpd[i + 3 - j];
  }

  // The boot code, located by the bootstrap record.
  if (family3410::be32(header + 0x08) != 0) {
    // The bootstrap record gives a flash address, which needs translating; directory offsets below
    // are used as they stand. A failed translation leaves out only this text and does not fail the
    // call.
    const int64_t at = family3410::xlate_flash_virt_addr(r, family3410::be32(header + 0x0C));
    if (at >= 0) {
      // The length is stored in words, so 0x400 means 0x1000 bytes. This type has no case in
      // fw_ver_string and takes the default one, the 16 raw bytes at offset 16.
      const DirEntry boot{0xF0000000, family3410::be32(header + 0x08) * 4,
                          static_cast<uint32_t>(at)};
      fill_text(r, boot, info->bootcode_ver, info);
    }
  }
  // Directory entries in index order: the last one of a type wins.
  for (uint32_t i = 0; i < family3410::kDirEntries; ++i) {
    const DirEntry e = family3410::dir_entry(header, i);
    if (e.byte_count == 0) continue;
    if (char* field = field_of(info, e.type)) fill_text(r, e, field, info);
  }
  // Failed reads of single version texts are logged but do not change this result.
  return 0;
}
