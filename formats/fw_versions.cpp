// Versions of package members, read from the members' own bytes.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "formats/byte_view.h"
#include "formats/engine_codes.h"
#include "formats/monolithic_image.h"
#include "formats/efi_pe.h"

namespace ZEDirIda_Internal {

using formats::ByteView;
using formats::copy_text;

namespace {

// Turns the raw bytes of package members into printable version texts and gathers them in the
// firmware records of two adapter families. Each gatherer walks entries_, takes a private copy of
// the member, moves to the place where that member type keeps its version and calls
// read_fw_version_w8. Boot ROM members go one level deeper, through get_romimg_vers_w8, which
// sorts the chained images into nine slots named by this table, and for some EFI drivers into the
// PE headers. A member that cannot be copied or read leaves its record field as it was, so callers
// should clear the record first.
constexpr const char* kSlotNames[9] = {"legacy UBA", "PCI30_CLP UBA", "PCI30 UBA",
                                       "FCODE",      "EFI x86",       "EFI IPF",
                                       "EFI EBC",    "EFI x64",       "EFI arm64"};
constexpr uint32_t kRomSignature = 0xAA55;
constexpr uint32_t kEfiSignature = 0x0EF1;

// For this family the EFI version comes from the driver's PE headers; the others keep the code
// revision of the ROM image.
constexpr uint32_t kFamily483xx = 6;

// Appends a formatted text behind what text holds, within kVersionText.
void append(char* text, const char* piece) {
  // Counting stops at kVersionText - 1, so at least one byte is left for the terminator, and a
  // full text stays as it is.
  size_t used = strnlen(text, ILTEntry::kVersionText - 1);
  copy_text(text + used, ILTEntry::kVersionText - used, piece);
}

// The 16 bytes as four words with the bytes of each reversed, terminated.
void mfw_text(const uint8_t* p, char out[17]) {
  // Within each word the last byte comes first: the bytes "4321" become "1234".
  for (int w = 0; w < 4; w++)
    for (int b = 0; b < 4; b++) out[4 * w + b] = static_cast<char>(p[4 * w + 3 - b]);
  out[16] = '\0';
}

void dotted4(char* out, size_t size, const char* prefix, uint32_t v) {
  snprintf(out, size, "%s%d.%d.%d.%d", prefix, static_cast<int>(v >> 24),
           static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
           static_cast<int>(v & 0xFF));
}

}  // namespace

// Copies whole words only: a byteCount of 10 reads 8 bytes. The words keep the byte order of the
// image, so callers take them apart again as bytes. A range that leaves the member is refused with
// nothing copied.
uint32_t ILTEntry::image_read_w8(uint32_t /*base*/, const uint8_t* bytes, uint64_t available,
                                 uint64_t offset, uint32_t* words, uint32_t byteCount) {
  if (!bytes || !words) return engine_code::kInvalidArgument;
  uint64_t n = byteCount / 4 * 4;
  if (!ByteView(bytes, available).has(offset, n)) return engine_code::kInvalidArgument;
  if (n) std::memcpy(words, bytes + offset, n);
  return 0;
}

// Checks both signatures of the EFI ROM header at offset, follows its image offset at 22 to the
// driver, inflates the driver if the compression field at 12 is nonzero, and reads the PE version.
// version is written only on success.
uint32_t ILTEntry::get_new_efi_version_w8(uint32_t /*family*/, uint32_t /*base*/,
                                          const uint8_t* bytes, uint64_t available,
                                          uint64_t offset, uint64_t length, uint32_t& version) {
  ByteView v(bytes, available);
  uint16_t sig = 0, compression = 0, image_offset = 0;
  uint32_t efi_sig = 0;
  if (!v.le16(offset, sig) || !v.le32(offset + 4, efi_sig) || !v.le16(offset + 12, compression) ||
      !v.le16(offset + 22, image_offset) || sig != kRomSignature || efi_sig != kEfiSignature) {
    fputs("invalid EFI image\n", stdout);
    return engine_code::kInvalidArgument;
  }
  const uint64_t image_at = offset + image_offset;
  ByteView pe = v.from(image_at);
  std::unique_ptr<uint8_t[]> plain;
  if (compression != 0) {
    // The source size is the ROM image's length, but never past the member.
    uint32_t size = 0;
    switch (formats::efi_inflate(pe.sub(0, length < pe.size() ? length : pe.size()), plain, size)) {
      case formats::EfiInflate::ok: break;
      case formats::EfiInflate::corrupt:
        fputs("Failed to uncompress EFI!\n", stdout);
        return engine_code::kInvalidArgument;
      case formats::EfiInflate::no_memory:
        fputs("Can't allocate memory!\n", stdout);
        return engine_code::kInvalidArgument;
    }
    // pe now points into the buffer plain owns, so plain has to live until the version has been
    // read.
    pe = ByteView(plain.get(), size);
  }
  if (!formats::pe_image_version(pe, version)) {
    fputs("invalid EFI image\n", stdout);
    return engine_code::kInvalidArgument;
  }
  return 0;
}

// Walks the chained ROM images and files each version under its slot. All slots are reset first,
// but an error part way returns with the earlier images' results still in them. The names are
// string constants and must not be freed.
uint32_t ILTEntry::get_romimg_vers_w8(uint32_t family, uint32_t base, const uint8_t* bytes,
                                      uint64_t length, uint32_t versions[9],
                                      const char* names[9]) {
  for (int s = 0; s < 9; s++) {
    versions[s] = 0;
    names[s] = kSlotNames[s];
  }
  uint64_t r = 0;
  // The limit of eight also ends the walk when an image gives its length as 0, which would leave r
  // in place.
  for (int image = 0; image < 8; image++) {
    uint32_t w[4];
    uint32_t st = image_read_w8(base, bytes, length, r + 8, w, 4);
    if (st) return st;
    uint8_t b8[4];
    std::memcpy(b8, w, 4);
    // The upper half of the word at 8, so bytes 10 and 11 of the ROM header: the EFI machine type,
    // used only for code type 3.
    const uint16_t machine = static_cast<uint16_t>(b8[2] | b8[3] << 8);
    if ((st = image_read_w8(base, bytes, length, r + 24, w, 4))) return st;
    uint8_t b24[4];
    std::memcpy(b24, w, 4);
    const uint64_t pcir = r + b24[0];
    if ((st = image_read_w8(base, bytes, length, pcir + 12, w, 12))) return st;
    uint8_t d[12];
    std::memcpy(d, w, 12);
    const uint8_t revision = d[0];
    // d starts at byte 12 of the PCI data structure, so d[4] and d[5] are its bytes 16 and 17. The
    // length counts 512-byte units: 0x80 gives 65536 bytes.
    const uint32_t image_length = static_cast<uint32_t>(d[4] | d[5] << 8) * 512u;
    const uint32_t code_revision = static_cast<uint32_t>(d[6] | d[7] << 8);
    const uint8_t code_type = d[8];
    const uint8_t indicator = d[9];

    if (code_type == 0) {
      if (revision == 0) {
        versions[0] = code_revision;
      } else if (revision == 3) {
        if ((st = image_read_w8(base, bytes, length, pcir + 24, w, 4))) return st;
        uint8_t c[4];
        std::memcpy(c, w, 4);
        const uint16_t clp = static_cast<uint16_t>(c[2] | c[3] << 8);
        // A nonzero half-word at 26 of the data structure selects the CLP slot, zero the plain
        // PCI30 one.
        versions[clp != 0 ? 1 : 2] = code_revision;
      } else {
        // With any other revision the three slots are blanked, including what an earlier image put
        // there, and share one neutral name.
        for (int s = 0; s < 3; s++) {
          versions[s] = 0;
          names[s] = "UBA";
        }
      }
    } else if (code_type == 1) {
      versions[3] = code_revision;
    } else if (code_type == 3) {
      // Each EFI image clears all five EFI slots first, so at most one of them is set when the
      // walk ends. get46020FwInfo builds on this.
      for (int s = 4; s < 9; s++) {
        versions[s] = 0;
        names[s] = kSlotNames[s];
      }
      uint32_t version = code_revision;
      if (family == kFamily483xx) {
        uint32_t efi = 0;
        // An unreadable EFI driver ends the whole walk with its error; a PE version of 0 merely
        // falls back to the code revision.
        if ((st = get_new_efi_version_w8(family, base, bytes, length, r, image_length, efi)))
          return st;
        if (efi != 0) version = efi;
      }
      const int slot = formats::efi_machine_slot(machine);
      if (slot < 0) fputs("invalid EFI type\n", stdout);
      else versions[slot] = version;
    }
    // The top bit of the indicator marks the last image of the chain.
    if (indicator & 0x80) break;
    r += image_length;
  }
  return 0;
}

// Formats the version of one member by its region type. Some types replace text and others append
// to it, so text must hold a terminated string on entry. False means a null text or too few bytes;
// a region type not handled gives true and an empty text.
bool ILTEntry::read_fw_version_w8(uint32_t family, uint32_t tag, uint32_t base,
                                  const uint8_t* bytes, uint64_t length, char* text) {
  if (!text) return false;
  ByteView v(bytes, length);
  char piece[ILTEntry::kVersionText];
  switch (tag) {
    case kRegionMfw: {
      if (!v.has(0, 16)) return false;
      char t[17];
      mfw_text(bytes, t);
      copy_text(text, kVersionText, t);
      return true;
    }
    case kRegionIboot:
    case kRegionFboot:
      if (!v.has(0, 4)) return false;
      snprintf(piece, sizeof piece, "v%d.%d.%d", bytes[1], bytes[2], bytes[3]);
      append(text, piece);
      return true;
    case kRegionL2t:
      if (!v.has(0, 3)) return false;
      snprintf(piece, sizeof piece, "L2T %d.%d.%d", bytes[0], bytes[1], bytes[2]);
      append(text, piece);
      return true;
    case kRegionKcf: {
      if (!v.has(0, 1)) return false;
      // Takes up to 7 characters and stops at a zero byte or the end of the member, so the source
      // needs no terminator.
      uint64_t n = strnlen(reinterpret_cast<const char*>(bytes), length < 7 ? length : 7);
      std::memcpy(text, bytes, n);
      text[n] = '\0';
      return true;
    }
    case kRegionUba: {
      text[0] = '\0';
      uint32_t versions[9];
      const char* names[9];
      // A failed ROM walk still returns true, with an empty text; callers that care test the text.
      if (get_romimg_vers_w8(family, base, bytes, length, versions, names) != 0) return true;
      for (int s = 0; s < 8; s++) {
        uint32_t ver = versions[s];
        if (ver == 0) continue;
        // The size of the value picks the form: 0x1234 prints as 1.2.52, and 0x81234 as 8.1.2.52.
        if (ver <= 0xFFFF)
          snprintf(piece, sizeof piece, "%s %d.%d.%d;", names[s], (ver >> 12) & 0xF,
                   (ver >> 8) & 0xF, ver & 0xFF);
        else
          snprintf(piece, sizeof piece, "%s %d.%d.%d.%d;", names[s], (ver >> 16) & 0xF,
                   (ver >> 12) & 0xF, (ver >> 8) & 0xF, ver & 0xFF);
        append(text, piece);
      }
      size_t n = strlen(text);
      // Every entry ends in a semicolon, so the last one is taken off.
      if (n && text[n - 1] == ';') text[n - 1] = '\0';
      return true;
    }
    case kRegionInitHw: {
      uint32_t o = 0, ver = 0;
      // The first word is an offset, and the version lies 4 bytes beyond it, high byte first: an
      // offset of 0x40 reads at 0x44. Widening to 64 bits keeps the sum from wrapping.
      if (!v.le32(0, o) || !v.be32(static_cast<uint64_t>(o) + 4, ver)) return false;
      dotted4(piece, sizeof piece, "", ver);
      copy_text(text, kVersionText, piece);
      return true;
    }
    case kRegionPhy: {
      uint32_t ver = 0;
      if (!v.be32(0, ver)) return false;
      dotted4(piece, sizeof piece, "", ver);
      append(text, piece);
      return true;
    }
    case kRegionPldm: {
      uint32_t ver = 0;
      if (!v.le32(8, ver)) return false;
      dotted4(piece, sizeof piece, "PLDM ", ver);
      copy_text(text, kVersionText, piece);
      return true;
    }
    default:
      text[0] = '\0';
      return true;
  }
}

uint32_t MonolithicImage::get46020FwInfo(OV_FW_INFO_46020* record, uint32_t family) {
  if (!record) return engine_code::kInvalidArgument;
  record->mbi_version = getVersion() << 8;
  for (const auto& [key, e] : entries_) {
    (void)key;
    unsigned char* copy = nullptr;
    uint32_t len = 0;
    if (memberCopy(e, copy, len) != 0) continue;
    // Takes over the copy so that it is freed on every way out of this pass, including the break
    // statements below.
    const std::unique_ptr<unsigned char[]> owned(copy);
    const uint8_t* bytes = copy;
    ByteView m(bytes, len);
    char text[ILTEntry::kVersionText] = "";
    const uint32_t tag = e.getRegionType();
    switch (tag) {
      case kRegionMfw:
        // from() gives an empty view when the member is shorter than the offset; the read then
        // fails and the field keeps its value.
        if (ILTEntry::read_fw_version_w8(family, tag, 0, m.from(124).data(), m.from(124).size(),
                                         text))
          copy_text(record->mfw_ver, sizeof record->mfw_ver, text);
        break;
      case kRegionUba: {
        ILTEntry::read_fw_version_w8(family, tag, 0, bytes, len, text);
        if (!text[0]) break;
        struct {
          const char* name;
          char* field;
          size_t size;
        } const efi[] = {
            {"EFI x64", record->efi_x64_ver, sizeof record->efi_x64_ver},
            {"EFI x86", record->efi_x86_ver, sizeof record->efi_x86_ver},
            {"EFI IPF", record->efi_ipf_ver, sizeof record->efi_ipf_ver},
            {"EFI EBC", record->efi_ebc_ver, sizeof record->efi_ebc_ver},
        };
        bool found = false;
        // At most one EFI name can be in the text, so the first match is the only one and the
        // order of the table does not matter.
        for (const auto& f : efi) {
          const char* at = std::strstr(text, f.name);
          if (!at) continue;
          // The names have 7 characters, so + 8 also skips the blank. "legacy UBA 1.2.3;EFI x64
          // 4.5.6" puts "4.5.6" in the EFI field.
          copy_text(f.field, f.size, at + 8 <= text + std::strlen(text) ? at + 8 : "");
          size_t before = static_cast<size_t>(at - text);
          char agent[ILTEntry::kVersionText];
          // Drops the semicolon before the EFI name, leaving "legacy UBA 1.2.3" in the example.
          // With the EFI entry first there is nothing to keep and the agent text is empty.
          size_t keep = before > 0 ? before - 1 : 0;
          std::memcpy(agent, text, keep);
          agent[keep] = '\0';
          copy_text(record->uba_ver, sizeof record->uba_ver, agent);
          found = true;
          break;
        }
        if (!found) copy_text(record->uba_ver, sizeof record->uba_ver, text);
        break;
      }
      case kRegionKcf:
        if (ILTEntry::read_fw_version_w8(family, tag, 0, m.from(28).data(), m.from(28).size(),
                                         text))
          copy_text(record->kcf_ver, sizeof record->kcf_ver, text);
        break;
      case kRegionL2t:
        if (ILTEntry::read_fw_version_w8(family, tag, 0, m.from(20).data(), m.from(20).size(),
                                         text)) {
          // One L2T version serves all four L2 fields.
          copy_text(record->l2t_ver, sizeof record->l2t_ver, text);
          copy_text(record->l2c_ver, sizeof record->l2c_ver, text);
          copy_text(record->l2x_ver, sizeof record->l2x_ver, text);
          copy_text(record->l2u_ver, sizeof record->l2u_ver, text);
        }
        break;
      case kRegionIboot:
      case kRegionFboot:
        if (ILTEntry::read_fw_version_w8(family, tag, 0, m.from(28).data(), m.from(28).size(),
                                         text)) {
          if (tag == kRegionIboot)
            copy_text(record->iscsi_boot_ver, sizeof record->iscsi_boot_ver, text);
          else
            copy_text(record->fcoe_boot_ver, sizeof record->fcoe_boot_ver, text);
        }
        break;
      default:
        break;
    }
  }
  return 0;
}

// Unlike get46020FwInfo, this keeps the boot ROM text whole, EFI entry included, in uba_ver, and
// it finds the MFW version by walking sub-images instead of at a fixed offset.
uint32_t MonolithicImage::get483XXFwInfo(OV_FW_INFO_483XX_EX* record, uint32_t family) {
  if (!record) return engine_code::kInvalidArgument;
  getFormatedVersion(record->mbi_ver, sizeof record->mbi_ver);
  for (const auto& [key, e] : entries_) {
    (void)key;
    unsigned char* copy = nullptr;
    uint32_t len = 0;
    if (memberCopy(e, copy, len) != 0) continue;
    const std::unique_ptr<unsigned char[]> owned(copy);
    const uint8_t* bytes = copy;
    ByteView m(bytes, len);
    char text[ILTEntry::kVersionText] = "";
    const uint32_t tag = e.getRegionType();
    if (tag == kRegionUba) {
      if (ILTEntry::read_fw_version_w8(family, tag, 0, bytes, len, text))
        copy_text(record->uba_ver, sizeof record->uba_ver, text);
    } else if (tag == kRegionInitHw) {
      if (ILTEntry::read_fw_version_w8(family, tag, 0, bytes, len, text))
        copy_text(record->init_hw, sizeof record->init_hw, text);
    } else if (tag == kRegionMfw) {
      // Sub-images: a 32-byte header (type at 8, data length at 24), then data.
      for (uint64_t pos = 16; pos < len;) {
        uint32_t type = 0, data_len = 0;
        // A header cut off by the end of the member stops the walk and leaves mfw_ver unchanged.
        if (!m.le32(pos + 8, type) || !m.le32(pos + 24, data_len)) break;
        if (type == 3 || type == 4) {
          ByteView data = m.from(pos + 32);
          // The text has four groups of four characters; + 4 leaves out the first, so the version
          // comes from bytes 4 to 15 of the data.
          if (ILTEntry::read_fw_version_w8(family, tag, 0, data.data(), data.size(), text))
            copy_text(record->mfw_ver, sizeof record->mfw_ver, text + 4);
          break;
        }
        // From 16, a data length of 100 leads to 16 + 32 + 100 = 148. Each step is at least 32
        // bytes, so the walk ends even with empty sub-images.
        pos += 32 + static_cast<uint64_t>(data_len);
      }
    }
  }
  return 0;
}

}  // namespace ZEDirIda_Internal
