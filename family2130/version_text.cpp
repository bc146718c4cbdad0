// Firmware version texts of the 1G line for the firmware-information record:
// the boot code's version, and the boot agent, option-ROM, management
// firmware, iSCSI and extended-directory image versions.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "family2130/chip.h"
#include "family2130/directory.h"
#include "family2130/nvram_bytes.h"
#include "family2130/selfboot.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ovmapi_info.h"

using namespace f2130;

namespace {

// Fills the version fields of a firmware-information record by reading NVRAM and formatting what
// it finds as short texts. GetFWVerDesc handles the boot code: it tries hardware selfboot, then
// software selfboot, then the ordinary image. GetPXEVerDesc decodes the directory in
// info->nvram_header and hands its entries to the PxeWalk methods, which share the adapter, the
// record and the record's version. The caller must set info->version and info->nvram_header
// beforehand, since the version decides which fields are written. A failed read ends either call
// with its error and leaves fields already written in place.
unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

uint32_t read(ADAPTER_INFO* r, uint64_t offset, uint8_t* buf, uint32_t n, const char* who) {
  // Offsets arrive in 64 bits so that sums of header fields cannot wrap round to a small address.
  // A range whose end passes 0xFFFFFFFF is refused before the cast to 32 bits.
  if (offset + n > 0xFFFFFFFFull) return OVMAPI_INVALID_PARAMETER;
  uint32_t rc = KQReadEeprom(r, static_cast<uint32_t>(offset), buf, n);
  if (rc != 0) LogMsg(kLogError, "%s() KQReadEeprom() failed %lu\r\n", who, ul(rc));
  return rc;
}

// Up to field - 1 characters of bytes, terminated.
template <size_t N>
void copy_text(char (&field)[N], const uint8_t* bytes, size_t n) {
  // The copy ends at the first zero byte, after n bytes or at N - 1 characters, whichever comes
  // first, so a source without a terminator still gives a terminated field.
  size_t len = 0;
  while (len < n && len + 1 < N && bytes[len]) ++len;
  memcpy(field, bytes, len);
  field[len] = '\0';
}

// The header keeps the boot code's start as a big-endian word at byte 12. On buffered flash that
// is a physical address and must be translated before it can be used as a read offset.
uint32_t boot_start(ADAPTER_INFO* r, const uint8_t* header) {
  const uint32_t s = be32(header + 12);
  return Nvram_AT_BufferedFlash(r) ? FlashPhysicalToLogicalAddress(r, s) : s;
}

// Accepts a first byte of 0x0C to 0x0F followed by a zero second word. Callers then take the third
// word, at byte 8, as the pointer to the version text.
bool image_header_code(const uint8_t* code) {
  return (code[0] >> 2) == 3 && be32(code + 4) == 0;
}

// Maps 1 to 'a', 26 to 'z', 27 to 'A' and 31, the largest five-bit value, to 'E'. Zero means no
// letter and has to be excluded by the caller.
char letter(uint32_t n) { return n <= 26 ? static_cast<char>('a' + n - 1) : static_cast<char>('A' + n - 27); }

}  // namespace

uint32_t GetFWVerDesc(ADAPTER_INFO* r, _OV_FW_INFO* info) {
  uint32_t rc = 0;
  if (HW_SB_NvramIsSelfboot(r)) {
    uint32_t w[8] = {};
    if ((rc = HW_SB_LoadNvram(r, w, 8)) != 0) return rc;
    // The major number is the top five bits of word 1 and the minor the five below: 0x10C00000
    // gives 2 and 3, printed as "hwsb  2.03" with the major padded to two places.
    snprintf(info->bootcode_ver, sizeof info->bootcode_ver, "hwsb %2d.%02d",
             static_cast<int>(w[1] >> 27), static_cast<int>((w[1] >> 22) & 0x1F));
    return 0;
  }
  if (SB_NvramIsSelfboot(r)) {
    // The array has room for the longest load in kWords, 21 words. Six words are enough to learn
    // format and revision, which then decide how many to load again.
    uint32_t w[21] = {};
    if ((rc = SB_LoadNvram(r, w, 6)) != 0) return rc;
    const uint32_t f = SbFormat(w[0]), rev = SbRevision(w[0]);
    uint32_t version = 0;
    if (f != 0) {
      // Indexed by revision: the number of words to load and the index of the version word, which
      // is the second to last of them. Revision 1 has a count of 0 and so yields no version, as do
      // revisions from 8 up.
      static const uint32_t kWords[8] = {6, 0, 7, 8, 9, 10, 21, 12};
      static const uint32_t kAt[8] = {4, 0, 5, 6, 7, 8, 19, 10};
      if (rev < 8 && kWords[rev]) {
        if ((rc = SB_LoadNvram(r, w, kWords[rev])) != 0) return rc;
        version = w[kAt[rev]] & 0xFFFF;
      }
    }
    uint32_t major, minor, let = 0;
    if (version) {
      // Bits 0-7 are the minor number, 8-10 the major and 11-15 the letter: 0x0A05 gives minor 5,
      // major 2 and letter 1, printed as "sb 2.05a".
      minor = version & 0xFF;
      major = (version >> 8) & 7;
      let = (version >> 11) & 0x1F;
    } else {
      // Without a version word the low byte of the chip revision stands in: revision 0 is shown as
      // "sb 1.00".
      major = (r->chip_rev_id & 0xFF) + 1;
      minor = 0;
    }
    if (let)
      snprintf(info->bootcode_ver, sizeof info->bootcode_ver, "sb %01d.%02d%c",
               static_cast<int>(major), static_cast<int>(minor), letter(let));
    else
      snprintf(info->bootcode_ver, sizeof info->bootcode_ver, "sb %01d.%02d",
               static_cast<int>(major), static_cast<int>(minor));
    if (info->version >= 3) info->selfboot_format = f;
    return 0;
  }
  const uint8_t* h = info->nvram_header;
  const uint32_t start = boot_start(r, h);
  uint8_t code[12];
  if ((rc = read(r, start, code, sizeof code, "GetFWVerDesc")) != 0) return rc;
  if (image_header_code(code)) {
    // The version text's address in the boot code's load space.
    const uint64_t at = uint64_t{start} + static_cast<uint32_t>(be32(code + 8) - be32(h + 4));
    uint8_t text[16];
    // The difference of the two addresses wraps in 32 bits but is added in 64. With start 0x200, a
    // text address 0x50 above the load address reads at 0x250, while one 0x10 below it gives an
    // end past 32 bits, which read() refuses.
    if ((rc = read(r, at, text, sizeof text, "GetFWVerDesc")) != 0) return rc;
    copy_text(info->bootcode_ver, text, sizeof text);
  } else {
    // Boot code without a text pointer has its version as two plain bytes in the NVRAM header.
    snprintf(info->bootcode_ver, sizeof info->bootcode_ver, "v%u.%u", h[kFwMajorAt],
             h[kFwMinorAt]);
  }
  return 0;
}

namespace {

struct PxeWalk {
  ADAPTER_INFO* r;
  _OV_FW_INFO* info;
  uint32_t v;

  uint32_t rd(uint64_t offset, uint8_t* buf, uint32_t n) { return read(r, offset, buf, n, "GetPXEVerDesc"); }

  // The three version bytes of a boot-agent image, as "<fmt>" of byte 2, 1, 0.
  uint32_t agent_bytes(uint64_t at, uint8_t out[3]) {
    // The position may be unaligned, so two whole words are read from the word boundary below it.
    // At most 3 bytes are skipped and 3 taken, which fits in 8: position 0x1235 reads from 0x1234
    // and copies from b[1].
    const uint64_t base = at & ~uint64_t{3};
    uint8_t b[8];
    uint32_t rc = rd(base, b, sizeof b);
    if (rc == 0) memcpy(out, b + (at - base), 3);
    return rc;
  }

  // Follows the chain of expansion-ROM images from first until the marked last image, a zero
  // length or the end of NVRAM. Records below version 11 get no field from it, yet a read error
  // still fails the call.
  uint32_t rom_chain(uint64_t first, uint32_t agent_major) {
    uint32_t size = 0;
    uint32_t rc = GetNvramSize(r, &size);
    if (rc != 0) return rc;
    for (uint64_t img = first; img < size;) {
      uint8_t rom[32], pcir[24];
      if ((rc = rd(img, rom, sizeof rom)) != 0) return rc;
      // Bytes 0x18-0x19 of a ROM header point to its PCI data structure, relative to the image.
      // That structure holds the length in units of 512 bytes, the revision, the code type and the
      // last-image flag.
      if ((rc = rd(img + le16(rom + 0x18), pcir, sizeof pcir)) != 0) return rc;
      const uint64_t length = uint64_t{le16(pcir + 0x10)} * 512;
      const uint32_t rev = le16(pcir + 0x12);
      char text[16];
      // Below agent major 16 the revision splits into 4, 4 and 8 bits: 0x1234 is v1.2.52. From 16
      // on, bit 7 becomes bit 4 of the major number and the last part shrinks to 7 bits: 0x0283 is
      // v16.2.3.
      if (agent_major < 16)
        snprintf(text, sizeof text, "v%d.%d.%d", static_cast<int>(rev >> 12),
                 static_cast<int>((rev >> 8) & 0xF), static_cast<int>(rev & 0xFF));
      else
        snprintf(text, sizeof text, "v%d.%d.%d",
                 static_cast<int>((rev >> 12) | ((rev >> 7) & 1) << 4),
                 static_cast<int>((rev >> 8) & 0xF), static_cast<int>(rev & 0x7F));
      const uint8_t kind = pcir[0x14];
      if (kind == 0 && v >= 11) {
        const uint8_t srev = pcir[0x0C];
        const char* fmt = srev == 3 ? "PCI30 UBA %s" : srev == 0 ? "legacy UBA %s" : "Invalid UBA type %s";
        snprintf(info->boot_agent_code_ver, sizeof info->boot_agent_code_ver, fmt, text);
      } else if (kind == 1 && v >= 11) {
        snprintf(info->boot_agent_of_ver, sizeof info->boot_agent_of_ver, "%s", text);
      } else if (kind == 3 && v >= 11) {
        char* field = nullptr;
        // The machine type in an EFI ROM header selects the field. An unknown type is logged and
        // skipped, so the walk still reaches the images behind it.
        switch (le16(rom + 0x0A)) {
          case 0x14C: field = info->efi_ia32_ver; break;
          case 0x200: field = info->efi_ipf_ver; break;
          case 0xEBC: field = info->efi_ebc_ver; break;
          case 0x8664: field = info->efi_x64_ver; break;
          default: LogMsg(kLogError, "GetPXEVerDesc() unknown EFI machine type 0x%X\r\n", le16(rom + 0x0A));
        }
        if (field) snprintf(field, 16, "%s", text);
      }
      // The last image, or one that claims no length (it would not advance).
      if ((pcir[0x15] & 0x80) || length == 0) break;
      img += length;
    }
    return 0;
  }

  uint32_t mgmt_fw(const DirEntry& e) {
    uint8_t b[12];
    uint32_t rc = rd(e.offset, b, sizeof b);
    if (rc != 0) return rc;
    bool has = true;
    uint64_t off = 0;
    // On the 2138 the third word is a load address, so the entry's load address is subtracted.
    // Otherwise its low 16 bits are already the offset within the image.
    if (Is2138(r)) off = static_cast<uint32_t>(be32(b + 8) - e.load);
    else if (image_header_code(b)) off = be32(b + 8) & 0xFFFF;
    else has = false;
    if (has) {
      uint8_t t[16];
      if ((rc = rd(uint64_t{e.offset} + off, t, sizeof t)) != 0) return rc;
      copy_text(info->mgmt_fw_ver, t, sizeof t);
    }
    // The kind is judged from the field even when no text was read above, so the field must hold a
    // terminated text on entry. Kind bits are or'ed in and add up over several entries.
    const char* t = info->mgmt_fw_ver;
    if (strncasecmp(t, "OMX", 3) == 0) {
      info->mgmt_fw_kind |= 0x08;
    } else if (strncmp(t, "ASFIPMI", 7) == 0 || strncmp(t, "IPMILITE", 8) == 0) {
      info->mgmt_fw_kind |= 0x04;
    } else {
      info->mgmt_fw_kind |= 0x01;
      const char* dot = static_cast<const char*>(memchr(t, '.', strnlen(t, sizeof info->mgmt_fw_ver)));
      unsigned major = 0, minor = 0;
      // Parsing starts one digit before the first dot: "v6.05" gives major 6 and sets bit 0x02,
      // "v5.12" does not. The test dot > t keeps dot - 1 inside the field.
      if (dot && dot > t && sscanf(dot - 1, "%u.%02u", &major, &minor) >= 1 && major > 5)
        info->mgmt_fw_kind |= 0x02;
    }
    return 0;
  }

  uint32_t iscsi_cfg(const DirEntry& e, char* field) {
    uint8_t b[16];
    uint32_t rc = rd(e.offset, b, sizeof b);
    if (rc == 0) snprintf(field, 16, "v%d.%02d", b[3], b[2]);
    return rc;
  }

  uint32_t text_image(const DirEntry& e) {
    uint8_t b[16];
    uint32_t rc = rd(e.offset, b, sizeof b);
    if (rc != 0) return rc;
    if (e.type() == kTypeVersion9 && v >= 10) {
      const uint16_t kind = le16(b + 12);
      info->type9_addr_kind |= kind == 0x86DD ? 2 : kind == 0xC0B0 ? 3 : 1;
    }
    const uint16_t q = le16(b + 4);
    uint8_t t[16];
    // The text offset may be unaligned: the read starts at the word boundary below it and the copy
    // skips the remainder. An offset of 0x12 reads from 0x10 and leaves at most 14 characters from
    // t[2].
    if ((rc = rd(uint64_t{e.offset} + (q & ~3u), t, sizeof t)) != 0) return rc;
    if (e.type() == kTypeVersion9) copy_text(info->type9_ver, t + (q & 3), 16 - (q & 3));
    else copy_text(info->type6_ver, t + (q & 3), 16 - (q & 3));
    return 0;
  }

  uint32_t mgmt_cpu(const DirEntry& e) {
    uint8_t b[24];
    uint32_t rc = rd(e.offset, b, sizeof b);
    if (rc != 0) return rc;
    if (b[0] != 0x1A || b[1] != 'X' || b[2] != 'S' || b[3] != 'T') {
      // A missing signature is logged but counts as success, so one odd image does not stop the
      // remaining directory entries from being reported.
      LogMsg(kLogError, "GetPXEVerDesc() type 0x%X image without its signature\r\n", e.type());
      return 0;
    }
    uint8_t t[16];
    // The text is stored with the bytes of each word reversed: "0.1v" in NVRAM becomes "v1.0".
    for (int g = 0; g < 4; ++g)
      for (int k = 0; k < 4; ++k) t[4 * g + k] = b[8 + 4 * g + 3 - k];
    // Type 24 has its own text field and returns before the management firmware's text and kind
    // bits are touched.
    if (e.type() == 24) {
      if (v >= 11) copy_text(info->type24_ver, t, sizeof t);
      return 0;
    }
    copy_text(info->mgmt_fw_ver, t, sizeof t);
    switch ((be32(b + 4) >> 8) & 0xFF) {
      case 6: info->mgmt_fw_kind |= 0x10; break;
      case 2:
      case 7: info->mgmt_fw_kind |= 0x20; break;
      case 13: info->mgmt_fw_kind |= 0x40; break;
      default: break;
    }
    return 0;
  }

  uint32_t extended(const DirEntry* entries) {
    for (uint32_t i = 0; i < kDirEntries; ++i) {
      const DirEntry& x = entries[i];
      if (!x.used() || x.type() != kTypeExtDir) continue;
      uint8_t raw[kExtEntryBytes] = {};
      // The last four bytes of the extended directory are not read as entries, and the length is
      // capped at the buffer. A shorter directory leaves the rest of raw zero.
      const uint64_t n = x.bytes() > 4 ? std::min<uint64_t>(x.bytes() - 4, kExtEntryBytes) : 0;
      uint32_t rc = n ? rd(x.offset, raw, static_cast<uint32_t>(n)) : 0;
      if (rc != 0) return rc;
      for (uint32_t k = 0; k < kExtEntries; ++k) {
        const DirEntry e = ReadEntry(raw + 12 * k);
        if (!e.used()) continue;
        if (e.type() == kTypeIscsiPort2 || e.type() == kTypeIscsiPort3) {
          if ((rc = iscsi_cfg(e, e.type() == kTypeIscsiPort2 ? info->ext82_ver : info->ext83_ver)) != 0)
            return rc;
        } else if (e.type() == kTypeExt88) {
          uint8_t b[64];
          if ((rc = rd(e.offset, b, sizeof b)) != 0) return rc;
          snprintf(info->ext88_ver, sizeof info->ext88_ver, "v%d.%d.%d", b[16], b[17], b[18]);
        }
      }
      // Just the first extended directory in use is evaluated.
      return 0;
    }
    return 0;
  }
};

}  // namespace

uint32_t GetPXEVerDesc(ADAPTER_INFO* r, _OV_FW_INFO* info) {
  PxeWalk w{r, info, info->version};
  memset(info->boot_agent_ver, 0, sizeof info->boot_agent_ver);
  const uint8_t* h = info->nvram_header;
  uint8_t code[12];
  uint32_t rc = w.rd(boot_start(r, h), code, sizeof code);
  if (rc != 0) return rc;
  const uint32_t w0 = be32(code), w1 = be32(code + 4);
  const uint8_t major = h[kFwMajorAt], minor = h[kFwMinorAt];
  // Decides which layout the directory has: a matching start of the boot code, the 2138, or a
  // header version above 2.5 means typed entries. The masks ignore some bits of the first word, so
  // 0x0E000A03 matches too.
  const bool current = (((w0 & ~0xF00u) == 0x0E000003u || (w0 & ~0xFF00u) == 0x0C000003u) && w1 == 0) ||
                       Is2138(r) || major > 2 || (major == 2 && minor > 5);
  DirEntry entries[kDirEntries];
  for (uint32_t i = 0; i < kDirEntries; ++i) entries[i] = ReadEntry(h + kDirOffset + 12 * i);

  if (!current) {
    for (const DirEntry& e : entries) {
      if (!e.used()) continue;
      uint8_t sig[4];
      if ((rc = w.rd(e.offset, sig, sizeof sig)) != 0) return rc;
      // In the older layout the entry type is not consulted; an image is recognised by the ROM
      // signature 0x55 0xAA. If several match, the last one's version remains.
      if (sig[0] != 0x55 || sig[1] != 0xAA) continue;
      uint8_t pb[2], ver[3];
      if ((rc = w.rd(uint64_t{e.offset} + 8, pb, 2)) != 0) return rc;
      // The word at byte 8 of the image points to a block whose bytes 28-30 are the version,
      // lowest part first: a pointer of 0x40 reads from 0x5C.
      if ((rc = w.agent_bytes(uint64_t{e.offset} + le16(pb) + 28, ver)) != 0) return rc;
      snprintf(info->boot_agent_ver, sizeof info->boot_agent_ver, "%u.%u.%u", ver[2], ver[1], ver[0]);
    }
    return 0;
  }
  const uint32_t v = info->version;
  for (const DirEntry& e : entries) {
    if (!e.used() || e.type() > 24) continue;
    switch (e.type()) {
      case kTypeBootAgent: {
        uint8_t pb[2], ver[3];
        if ((rc = w.rd(uint64_t{e.offset} + 8, pb, 2)) != 0) return rc;
        const uint64_t p = le16(pb);
        if (v >= 11) {
          uint8_t hw[2];
          if ((rc = w.rd(e.offset + p, hw, 2)) != 0) return rc;
          info->boot_agent_info = le16(hw);
        }
        if ((rc = w.agent_bytes(e.offset + p + 28, ver)) != 0) return rc;
        snprintf(info->boot_agent_ver, sizeof info->boot_agent_ver, "v%u.%u.%u", ver[2], ver[1], ver[0]);
        // The agent's major number goes along because it decides how rom_chain splits the revision
        // word.
        if ((rc = w.rom_chain(e.offset, ver[2])) != 0) return rc;
        break;
      }
      case 1:
      case 2:
        if (v >= 6 && (rc = w.mgmt_fw(e)) != 0) return rc;
        break;
      case kTypeIscsiPort0:
      case kTypeIscsiPort1:
        if (v >= 11 && (rc = w.iscsi_cfg(e, e.type() == kTypeIscsiPort0 ? info->type5_ver : info->type11_ver)) != 0)
          return rc;
        break;
      case kTypeVersion6:
      case kTypeVersion9:
        if (v >= 4 && (rc = w.text_image(e)) != 0) return rc;
        break;
      case 13:
      case 24:
        if (v >= 6 && (rc = w.mgmt_cpu(e)) != 0) return rc;
        break;
      case kTypeExtVpd:
        info->ext_vpd = 1;
        break;
      default:
        break;
    }
  }
  if (v >= 11 && (rc = w.extended(entries)) != 0) return rc;
  return 0;
}
