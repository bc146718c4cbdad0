/*
 * Turns an image into its version text, in a format chosen by the image's name. Data arrives
 * through an ImageReader as 32-bit words, from which fw_ver_text picks single bytes. For UBA,
 * rom_image_versions walks the chain of expansion ROMs and files a version per slot, calling
 * efi_driver_version to unpack EFI drivers and read their PE header; uba_text then joins the
 * filled slots into one list. A failure at any depth comes back as -1, with the text left empty if
 * the caller gave a usable buffer.
 */
#include "formats/nvm46020_version_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/efi_decompress.h"

namespace nvm46020 {

// The order is fixed by the slot numbers that rom_image_versions assigns, and uba_text formats
// slot 3 differently, so entries can't be moved alone.
const char* const kRomSlotNames[kRomSlots] = {"legacy UBA", "PCI30_CLP UBA", "PCI30 UBA",
                                              "FCODE",      "EFI x86",       "EFI IPF",
                                              "EFI EBC",    "EFI x64",       "EFI arm64"};

int BufferReader::read(uint64_t offset, uint32_t* words, uint32_t byte_cnt) {
  // Only whole words are copied: a request for 10 bytes yields 8. The bytes are not swapped, so a
  // word's value follows the host's byte order.
  const uint64_t n = byte_cnt / 4 * 4;
  if (!data_ || !words || offset > size_ || n > size_ - offset) return -1;
  memcpy(words, data_ + offset, n);
  return 0;
}

namespace {

uint32_t byte_of(uint32_t word, int k) { return (word >> (8 * k)) & 0xFF; }

void say_text(Say say, const char* text) {
  if (say) say(text);
}

int word_at(ImageReader& image, uint64_t offset, uint32_t* out) {
  return image.read(offset, out, 4);
}

// The 16 characters at byte 16 (words 4 to 7, each from byte 3 down).
int text_at_16(ImageReader& image, char* text, size_t size) {
  uint32_t w[4];
  if (image.read(16, w, 16) != 0) return -1;
  char t[17] = {};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) t[4 * i + k] = static_cast<char>(byte_of(w[i], 3 - k));
  snprintf(text, size, "%s", t);
  return 0;
}

// The text that word 1 locates (bits 2-15: word offset, bits 0-1: byte).
int located_text(ImageReader& image, char* text, size_t size) {
  uint32_t loc = 0;
  if (word_at(image, 4, &loc) != 0) return -1;
  // Thirteen words are 52 bytes, enough for 49 characters after the largest skip of 3.
  uint32_t w[13];
  // The mask drops the byte part: loc 0x1236 reads from 0x1234 and then skips 2 bytes.
  if (image.read(loc & 0xFFFC, w, sizeof w) != 0) return -1;
  const char* bytes = reinterpret_cast<const char*>(w);
  const uint32_t skip = loc & 3;
  char t[50] = {};
  memcpy(t, bytes + skip, 49);
  snprintf(text, size, "%s", t);
  return 0;
}

bool one_of(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (strcmp(name, n) == 0) return true;
  return false;
}

int uba_text(ImageReader& image, char* text, size_t size, Say say) {
  uint32_t versions[kRomSlots] = {};
  const char* names[kRomSlots] = {};
  if (rom_image_versions(image, versions, names, say) != 0) return -1;
  std::string out;
  for (int s = 0; s < kRomSlots; ++s) {
    // Zero marks a slot that no image filled, which is why versions starts out zeroed.
    if (!versions[s]) continue;
    char piece[48];
    // Slot 3 prints its version as hex digits; the others split it into decimal parts, so 0x7A0C
    // becomes 7.10.12.
    if (s == 3)
      snprintf(piece, sizeof piece, "%s %04x;", kRomSlotNames[s], versions[s]);
    else
      snprintf(piece, sizeof piece, "%s %d.%d.%d;", kRomSlotNames[s], (versions[s] >> 12) & 0xFF,
               (versions[s] >> 8) & 0xF, versions[s] & 0xFF);
    out += piece;
  }
  // Drops the separator after the last entry.
  if (!out.empty()) out.pop_back();
  // A list longer than the caller's buffer ends at the last whole entry.
  if (out.size() >= size) {
    // A ';' at index size - 1 still qualifies: the characters before it plus the terminator fill
    // the buffer exactly. If none is in reach the text becomes empty.
    size_t cut = out.rfind(';', size - 1);
    out.resize(cut == std::string::npos ? 0 : cut);
  }
  snprintf(text, size, "%s", out.c_str());
  return 0;
}

}  // namespace

int fw_ver_text(ImageReader& image, const char* name, char* text, size_t size, Say say) {
  if (!text || size == 0) return -1;
  text[0] = '\0';
  if (size > 49) text[49] = '\0';
  if (!name) return -1;
  uint32_t w0 = 0, w1 = 0;
  // Loads w0, and w1 as well when two words are asked for; a branch must call it before using
  // either.
  auto need = [&](int words) {
    if (word_at(image, 0, &w0) != 0) return false;
    return words < 2 || word_at(image, 4, &w1) == 0;
  };
  int rc = 0;
  if (strcmp(name, "UBA") == 0) {
    rc = uba_text(image, text, size, say);
  } else if (one_of(name, {"ISCSI_B", "ISCSI_B_IPV6", "ISCSI_B_IPV4N6", "I_B_CPRG", "FCOE_B",
                           "FEB_CPRG"})) {
    rc = located_text(image, text, size);
  } else if (one_of(name, {"I_B_CFG", "I_B_CFG2", "I_B_CFG3", "I_B_CFG4", "FEB_CFG", "FEB_CFG2",
                           "FEB_CFG3", "FEB_CFG4"})) {
    if (!need(1)) return text[0] = '\0', -1;
    snprintf(text, size, "v%u.%u", byte_of(w0, 3), byte_of(w0, 2));
  } else if (one_of(name, {"NIC_PRTION", "NIV"})) {
    if (!need(1)) return text[0] = '\0', -1;
    snprintf(text, size, "Rev%u", byte_of(w0, 0));
  } else if (one_of(name, {"NIVPROFILES", "BOOT_CFG_SHADOW", "BDN", "W7_WC", "W7_PCIE",
                           "W7_WC_V2", "W7_PCIE_V2", "CFG_SHARED"})) {
    // Nothing is read for these kinds, so they succeed whatever the image holds.
    snprintf(text, size, "N/A");
  } else if (strcmp(name, "MDUMP") == 0) {
    if (!need(1)) return text[0] = '\0', -1;
    snprintf(text, size, "v%u.%u.%u.%u", byte_of(w0, 3), byte_of(w0, 2), byte_of(w0, 1),
             byte_of(w0, 0));
  } else if (one_of(name, {"L2T", "L2C", "L2X", "L2U"})) {
    if (!need(2)) return text[0] = '\0', -1;
    // The third number joins two bytes, the higher one first: w0 0x01020304 gives 4.3.258. Bit 0
    // of w1 adds the suffix.
    snprintf(text, size, "%s %u.%u.%u%s", name, byte_of(w0, 0), byte_of(w0, 1),
             byte_of(w0, 3) * 256 + byte_of(w0, 2), (w1 & 1) ? " opt" : "");
  } else if (one_of(name, {"MODULES_PN", "HW_SET"})) {
    if (!need(1)) return text[0] = '\0', -1;
    // The word prints as signed, so 0xFFFFFFFF shows as -1.
    snprintf(text, size, "Rev %d", static_cast<int32_t>(w0));
  } else if (strcmp(name, "VPD") == 0) {
    if (!need(1)) return text[0] = '\0', -1;
    snprintf(text, size, "VPD %d", static_cast<int32_t>(w0));
  } else if (strcmp(name, "OCNVM") == 0) {
    if (!need(2)) return text[0] = '\0', -1;
    // Here the first number is the joined one, with byte 0 as its high part: w1 0x04030201 gives
    // 258.3.4.
    snprintf(text, size, "OCNVM %u.%u.%u", byte_of(w1, 0) * 256 + byte_of(w1, 1), byte_of(w1, 2),
             byte_of(w1, 3));
  } else if (strcmp(name, "KCF") == 0) {
    uint32_t w4 = 0;
    if (word_at(image, 16, &w4) != 0) return -1;
    snprintf(text, size, "v%u.%u.%u", byte_of(w4, 0), byte_of(w4, 1), byte_of(w4, 2));
  } else if (strcmp(name, "USR_BLK") == 0) {
    if (!need(1)) return text[0] = '\0', -1;
    // Characters run from the most significant byte down; a zero byte among them ends the text
    // early.
    char t[5] = {static_cast<char>(byte_of(w0, 3)), static_cast<char>(byte_of(w0, 2)),
                 static_cast<char>(byte_of(w0, 1)), static_cast<char>(byte_of(w0, 0)), 0};
    snprintf(text, size, "%s", t);
  } else if (one_of(name, {"ISCSI_PERS", "VLAN_TABLE"})) {
    if (!need(1)) return text[0] = '\0', -1;
    snprintf(text, size, "Rev %u", byte_of(w0, 0));
  } else {
    // Any name not listed above is taken to carry its text at byte 16.
    rc = text_at_16(image, text, size);
  }
  if (rc != 0) text[0] = '\0';
  return rc;
}

// Only slots that are found get written, so the caller must zero versions beforehand. If two
// images map to one slot, the later one wins.
int rom_image_versions(ImageReader& image, uint32_t versions[kRomSlots],
                       const char* names[kRomSlots], Say say) {
  uint64_t start = 0;
  for (int n = 0; n < kRomSlots; ++n) {
    uint32_t w18 = 0, w8 = 0;
    if (word_at(image, start + 0x18, &w18) != 0 || word_at(image, start + 8, &w8) != 0) return -1;
    const uint64_t pcir = start + (w18 & 0xFF);
    uint32_t w14 = 0, w10 = 0, w0c = 0, w18p = 0;
    if (word_at(image, pcir + 0x14, &w14) != 0 || word_at(image, pcir + 0x10, &w10) != 0 ||
        word_at(image, pcir + 0x0C, &w0c) != 0)
      return -1;
    const uint32_t code_type = w14 & 0xFF;
    // Bit 15 of this word is the top bit of the byte at 0x15, which marks the last image of the
    // chain.
    const bool last = (w14 >> 15) & 1;
    // Lengths count 512-byte units: 4 means 2048 bytes. A zero length is refused below because
    // start would never advance.
    const uint64_t length = uint64_t(w10 & 0xFFFF) * 512;
    const uint32_t code_rev = w10 >> 16;
    const uint32_t ds_rev = w0c & 0xFF;
    // A revision 0 structure ends before 0x18, so this word is read only for revision 3.
    if (ds_rev == 3 && word_at(image, pcir + 0x18, &w18p) != 0) return -1;
    // A ROM image must hold its own data structure and lie inside the image.
    if (length == 0 || start + length > image.size() || (w18 & 0xFF) + 0x1C > length) return -1;
    int slot = -1;
    uint32_t version = code_rev;
    switch (code_type) {
      case 0:
        if (ds_rev == 0)
          slot = 0;
        else if (ds_rev == 3)
          slot = (w18p >> 16) ? 1 : 2;
        else
          say_text(say, "invalid UBA type\n");
        break;
      case 1:
        slot = 3;
        // Swaps the two bytes, so 0x1234 becomes 0x3412.
        version = ((code_rev & 0xFF) << 8) | (code_rev >> 8);
        break;
      case 3: {
        uint32_t efi = 0;
        // One unreadable EFI driver fails the whole walk. A driver version of 0 is no failure; the
        // ROM's own code revision then stands.
        if (efi_driver_version(image, start, length, &efi, say) != 0) return -1;
        if (efi) version = efi;
        // The upper half of the word at 8 is the EFI machine type. An unknown one is reported and
        // gets no slot, but the walk goes on.
        switch (w8 >> 16) {
          case 0x014C: slot = 4; break;
          case 0x0200: slot = 5; break;
          case 0x0EBC: slot = 6; break;
          case 0x8664: slot = 7; break;
          case 0xAA64: slot = 8; break;
          default: say_text(say, "invalid EFI type\n");
        }
        break;
      }
      default:
        break;
    }
    if (slot >= 0) {
      versions[slot] = version;
      if (names) names[slot] = kRomSlotNames[slot];
    }
    // Without this mark the walk still stops after kRomSlots images, and that also counts as
    // success.
    if (last) break;
    start += length;
  }
  return 0;
}

int efi_driver_version(ImageReader& image, uint64_t rom, uint64_t rom_length, uint32_t* version,
                       Say say) {
  uint32_t w0 = 0, w4 = 0, w12 = 0, w20 = 0;
  if (word_at(image, rom, &w0) != 0 || word_at(image, rom + 4, &w4) != 0 ||
      (w0 & 0xFFFF) != 0xAA55 || w4 != 0x0EF1 || word_at(image, rom + 12, &w12) != 0 ||
      word_at(image, rom + 20, &w20) != 0) {
    say_text(say, "invalid EFI image\n");
    return -1;
  }
  const uint32_t compression = w12 & 0xFFFF;
  // Offset of the driver from the start of this ROM.
  const uint64_t header = w20 >> 16;
  // The first test keeps the subtraction below from wrapping; the second keeps the read inside the
  // image.
  if (header >= rom_length || rom + rom_length > image.size()) {
    say_text(say, "invalid EFI image\n");
    return -1;
  }
  // The reader delivers whole words, so a tail of up to 3 bytes is dropped: 0x200 - 0x3A = 0x1C6
  // becomes 0x1C4.
  const uint64_t n = (rom_length - header) & ~uint64_t(3);
  std::vector<uint8_t> efi;
  try {
    efi.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    say_text(say, "Can't allocate memory!\n");
    return -1;
  }
  if (n && image.read(rom + header, reinterpret_cast<uint32_t*>(efi.data()),
                      static_cast<uint32_t>(n)) != 0) {
    say_text(say, "invalid EFI image\n");
    return -1;
  }
  if (compression != 0) {
    uint32_t out_size = 0, scratch_size = 0;
    // Both sizes come from the compressed data itself, so they are capped before anything is
    // allocated.
    if (EfiGetInfo(efi.data(), static_cast<uint32_t>(n), &out_size, &scratch_size) != 0 ||
        out_size > kMaxEfiImage || scratch_size > kMaxEfiImage) {
      say_text(say, "Failed to uncompress EFI!\n");
      return -1;
    }
    std::vector<uint8_t> out, scratch;
    try {
      // At least one byte is allocated so that data() is a real pointer even for size 0; the true
      // size is restored after decompression.
      out.resize(out_size ? out_size : 1);
      scratch.resize(scratch_size ? scratch_size : 1);
    } catch (const std::bad_alloc&) {
      say_text(say, "Can't allocate memory!\n");
      return -1;
    }
    if (EfiDecompress(efi.data(), static_cast<uint32_t>(n), out.data(), out_size, scratch.data(),
                      scratch_size) != 0) {
      say_text(say, "Failed to uncompress EFI!\n");
      return -1;
    }
    out.resize(out_size);
    // From here on efi holds the plain driver in either case.
    efi.swap(out);
  }
  // A PE image: "MZ", the "PE\0\0" signature where 0x3C points, a 32- or
  // 64-bit optional header; its minor image version is the version.
  auto le16 = [&](uint64_t at) { return uint32_t(efi[at]) | uint32_t(efi[at + 1]) << 8; };
  // Neither helper checks bounds, so each use below must follow a size test.
  auto le32 = [&](uint64_t at) { return le16(at) | le16(at + 2) << 16; };
  const uint64_t size = efi.size();
  // 0x40 bytes cover the 4-byte pointer at 0x3C.
  bool ok = size >= 0x40 && le16(0) == 0x5A4D;
  uint64_t pe = ok ? le32(0x3C) : 0;
  // The optional header follows the 4-byte signature and the 20-byte file header. In 64 bits these
  // sums can't wrap, however large the stored pointer. The test for 48 bytes covers the version
  // field at 46.
  const uint64_t opt = pe + 24;
  ok = ok && pe + 4 <= size && le32(pe) == 0x00004550 && opt + 48 <= size &&
       (le16(opt) == 0x010B || le16(opt) == 0x020B);
  if (!ok) {
    say_text(say, "invalid EFI image\n");
    return -1;
  }
  *version = le16(opt + 46);
  return 0;
}

}  // namespace nvm46020
