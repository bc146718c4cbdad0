/*
 * Extracts version numbers from firmware images and decides whether a new image may replace the
 * stored one. An ImageSource lets the same parsers run on a file buffer or an NVM region;
 * check_versions reads both sides through it and compares them by type, a boot ROM slot by slot.
 * ROM versions, the size code and the four management firmware numbers stay behind in
 * g_uba_versions and g_mfw_version, which the formatting call and the post-upgrade step read, so a
 * check has to come first. The last functions read versions from bundles, from firmware files by
 * kind and from the configuration data.
 */
#include "tcl_diag/diag/cfg483xx/w8_versions.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "foundation/efi_decompress.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

using w8engine::word_at;

// Shared by the boot ROM parsers and their users: new_ver and nvm_ver have nine slots in the order
// of kSlotNames, names holds the matching labels, and a new parse overwrites the results of the
// one before.
uba_versions_t g_uba_versions = {};
// Filled by check_versions from the "MIM" text of a new image of type 3 or 4; a text that does not
// match leaves the earlier numbers in place.
uint32_t g_mfw_version[4] = {};

namespace {

// Slots 0 to 2 are for images of code type 0, slot 3 for code type 1 and slots 4 to 8 for code
// type 3, one per entry of kEfiMachines.
constexpr const char* kSlotNames[9] = {"legacy UBA", "PCI30_CLP UBA", "PCI30 UBA",
                                       "FCODE",      "EFI x86",       "EFI IPF",
                                       "EFI EBC",    "EFI x64",       "EFI arm64"};
// PE machine numbers. Entry m belongs to version slot 4 + m, so the order must match kSlotNames:
// 0x8664 is entry 3 and lands in slot 7, "EFI x64".
constexpr uint32_t kEfiMachines[5] = {0x14C, 0x200, 0xEBC, 0x8664, 0xAA64};

// "a.b.c" below 0x10000, else "a.b.c.d".
std::string rom_version(uint32_t v) {
  char t[32];
  if (v < 0x10000)
    snprintf(t, sizeof t, "%u.%u.%u", (v >> 12) & 0xFF, (v >> 8) & 0xF, v & 0xFF);
  else
    snprintf(t, sizeof t, "%u.%u.%u.%u", (v >> 16) & 0xF, (v >> 12) & 0xF, (v >> 8) & 0xF,
             v & 0xFF);
  return t;
}

uint64_t version_number(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (uint64_t{a} << 24) + (uint64_t{b} << 16) + (uint64_t{c} << 8) + d;
}

// Parts that sscanf does not reach stay 0, so a null, empty or differently prefixed text counts as
// version 0. The value of fields must match the number of conversions in format, four or else two.
uint64_t parse_version(const char* format, int fields, const char* text) {
  unsigned v[4] = {0, 0, 0, 0};
  if (text) {
    if (fields == 4)
      sscanf(text, format, &v[0], &v[1], &v[2], &v[3]);
    else
      sscanf(text, format, &v[0], &v[1]);
  }
  return version_number(v[0], v[1], v[2], v[3]);
}

// False for a null directory or a type it does not list. The offset is the second word of the
// entry: for index 2 it is read at 12 + 20 * 2 + 4 = 56.
bool dir_entry(const uint8_t* dir, uint32_t type, uint32_t* offset) {
  uint32_t index = 0;
  if (!dir || find_image_by_type_in_dir(dir, type, &index) != 0) return false;
  *offset = word_at(dir, w8engine::kDirHead + w8engine::kDirEntry * index + 4);
  return true;
}

// The 16-byte text stored as big-endian words.
void version_text(const ImageSource& src, uint32_t at, char* text) {
  // Zeros are written up to text[19], so text needs at least 20 bytes. A failed read leaves it
  // empty.
  uint8_t raw[16];
  text[0] = '\0';
  if (src.read(at, raw, 16) != 0) return;
  // Reverses each group of four bytes: character 0 comes from raw byte 3, character 5 from raw
  // byte 6.
  for (int i = 0; i < 16; ++i) text[i] = static_cast<char>(raw[(i & ~3) + 3 - (i & 3)]);
  text[16] = text[17] = text[18] = text[19] = '\0';
}

bool type_in(uint32_t type, std::initializer_list<uint32_t> list) {
  for (uint32_t t : list)
    if (t == type) return true;
  return false;
}

}  // namespace

// Offsets count from the start of the image on both sides. The buffer side refuses a range beyond
// length. The NVM side does not look at length: it makes sure that the address fits 32 bits and
// leaves the NVM's own limit to nvm_read. The sums are 64 bits wide so that they cannot wrap.
int ImageSource::read(uint32_t offset, void* out, uint32_t byte_count) const {
  if (from_buffer) {
    if (!buffer || uint64_t{offset} + byte_count > length) return -1;
    memcpy(out, buffer + offset, byte_count);
    return 0;
  }
  const uint64_t at = uint64_t{nvm_base} + offset;
  if (at + byte_count > UINT32_MAX) return -1;
  return w8engine::nvm_read(static_cast<uint32_t>(at), out, byte_count, false);
}

// On failure *value is untouched, so a value preset by the caller survives.
int ImageSource::word(uint32_t offset, uint32_t* value) const {
  uint8_t b[4];
  if (read(offset, b, 4) != 0) return -1;
  *value = word_at(b, 0);
  return 0;
}

// Each output gets its own value or -1, but the result is 0 only when both variables could be
// read. After a -1 one of the outputs may still be good.
int get_running_mfw(Tcl_Interp* interp, int64_t* version, int64_t* bundle) {
  int64_t v = -1, b = -1;
  const bool have_v = w8state::toe_int(interp, "RUNNING_MFW_VER", &v);
  const bool have_b = w8state::toe_int(interp, "ACTIVE_BUNDLE", &b);
  if (version) *version = have_v ? v : -1;
  if (bundle) *bundle = have_b ? b : -1;
  return have_v && have_b ? 0 : -1;
}

// Null outputs are skipped. A variable that cannot be read gives id 0, which is the only sign of
// it, as the result is 0 either way.
int get_4part_pci_ids(Tcl_Interp* interp, uint32_t* vid, uint32_t* did, uint32_t* svid,
                      uint32_t* ssid) {
  struct {
    const char* name;
    uint32_t* out;
  } ids[] = {{"VID", vid}, {"DID", did}, {"SVID", svid}, {"SSID", ssid}};
  for (auto& id : ids) {
    int64_t v = 0;
    if (id.out) *id.out = w8state::toe_int(interp, id.name, &v) ? static_cast<uint32_t>(v) : 0;
  }
  return 0;
}

void get_uba_efi_mfw_versions_w8(char* uba, char* efi, char* mfw) {
  const std::string u = rom_version(g_uba_versions.uba_version);
  const std::string e = rom_version(g_uba_versions.uefi_version);
  char m[64];
  snprintf(m, sizeof m, "%u.%u.%u.%u", g_mfw_version[0], g_mfw_version[1], g_mfw_version[2],
           g_mfw_version[3]);
  if (uba) strcpy(uba, u.c_str());
  if (efi) strcpy(efi, e.c_str());
  if (mfw) strcpy(mfw, m);
  W8LOG(1, "Formatted: uba_version (%s), efi_version (%s), mfw_version (%s)", u.c_str(),
        e.c_str(), m);
}

// Reads the image version from the PE header inside an EFI ROM image, unpacking it first when it
// is compressed. For an NVM source a nonzero word at 0x94 of configuration image 10, where
// post_upgrade_image_specific writes the UEFI version, is taken instead; the ROM is then not
// parsed and g_uba_versions stays as it was.
int get_new_efi_version(const ImageSource& src, uint32_t offset, uint32_t size,
                        uint32_t* version) {
  if (!version) return -1;
  if (!src.from_buffer) {
    uint32_t cfg = 0, len = 0, recorded = 0;
    if (nvm_find_image(10, &cfg, &len, nullptr) == 0 &&
        w8engine::nvm_read(cfg + 0x94, &recorded, 4, false) == 0 && recorded != 0) {
      *version = recorded;
      return 0;
    }
  }
  uint32_t sig = 0, efi_sig = 0, comp = 0, pe_at = 0;
  if (src.word(offset, &sig) != 0 || src.word(offset + 4, &efi_sig) != 0 ||
      (sig & 0xFFFF) != 0xAA55 || efi_sig != 0x0EF1 || src.word(offset + 0x0C, &comp) != 0 ||
      src.word(offset + 0x14, &pe_at) != 0) {
    printfWrapper("invalid EFI image\n");
    return -1;
  }
  // Both fields are 16 bits wide inside a 32-bit read: the compression type is the low half of the
  // word at 0x0C, the offset of the PE image the high half of the word at 0x14. A word of
  // 0x00380000 there means offset 0x38.
  comp &= 0xFFFF;
  pe_at >>= 16;
  if (pe_at >= size) {
    printfWrapper("invalid EFI image\n");
    return -1;
  }
  // The test above leaves at least one byte here and keeps the subtraction from wrapping.
  std::vector<uint8_t> stored(size - pe_at);
  if (src.read(offset + pe_at, stored.data(), static_cast<uint32_t>(stored.size())) != 0) {
    printfWrapper("invalid EFI image\n");
    return -1;
  }
  std::vector<uint8_t> pe;
  if (comp == 0) {
    pe.swap(stored);
  } else {
    uint32_t dst = 0, scratch = 0;
    if (EfiGetInfo(stored.data(), static_cast<uint32_t>(stored.size()), &dst, &scratch) != 0) {
      printfWrapper("Failed to uncompress EFI!\n");
      return -1;
    }
    // Both sizes are derived from the compressed data, so they are capped at 64 MiB before
    // anything is allocated.
    if (dst > (64u << 20) || scratch > (64u << 20)) {
      printfWrapper("Can't allocate memory!\n");
      return -1;
    }
    pe.assign(dst, 0);
    // At least one byte, so that the decompressor gets a real pointer even when it asks for no
    // scratch space.
    std::vector<uint8_t> work(scratch ? scratch : 1);
    if (EfiDecompress(stored.data(), static_cast<uint32_t>(stored.size()), pe.data(), dst,
                      work.data(), scratch) != 0) {
      printfWrapper("Failed to uncompress EFI!\n");
      return -1;
    }
  }
  // Returns false outside the image, which ends the chain of tests below at the first field that
  // is not there.
  auto u16 = [&](uint64_t at, uint32_t* v) {
    if (at + 2 > pe.size()) return false;
    *v = pe[at] | (pe[at + 1] << 8);
    return true;
  };
  uint32_t dos = 0, magic = 0, major = 0, minor = 0;
  // An image too short to hold the pointer at 0x3C gets UINT32_MAX, which the signature's bounds
  // test then turns down. The 64-bit type keeps nt + 4 from wrapping.
  uint64_t nt = pe.size() >= 0x40 ? word_at(pe.data(), 0x3C) : UINT32_MAX;
  // The optional header begins 24 bytes after the PE signature. Its magic is 0x10B for PE32 or
  // 0x20B for PE32+, and in both layouts the image version sits at 0x2C and 0x2E.
  const bool ok = u16(0, &dos) && dos == 0x5A4D && nt + 4 <= pe.size() &&
                  word_at(pe.data(), static_cast<uint32_t>(nt)) == 0x00004550 &&
                  u16(nt + 24, &magic) && (magic == 0x10B || magic == 0x20B) &&
                  u16(nt + 24 + 0x2C, &major) && u16(nt + 24 + 0x2E, &minor);
  if (!ok) {
    printfWrapper("invalid EFI image\n");
    return -1;
  }
  *version = (major << 16) | minor;
  // Kept for post_upgrade_image_specific. Major 7 and minor 10 make 0x0007000A.
  g_uba_versions.uefi_version = *version;
  return 0;
}

// Walks a chain of expansion ROM images and files the version of each under the slot for its code
// type. The caller zeroes versions beforehand, because slots without an image are not all written.
// An unreadable field or a bad EFI image gives -1; the last-image mark, a length of 0 or an offset
// beyond 32 bits ends the walk with 0.
int get_romimg_vers(const ImageSource& src, uint32_t versions[9], const char* names[9]) {
  uint32_t offset = 0;
  for (int n = 0; n < 9; ++n) {
    uint8_t p8 = 0;
    uint32_t w8 = 0, w14 = 0, w10 = 0, w0c = 0, clp = 0;
    if (src.read(offset + 0x18, &p8, 1) != 0 || src.word(offset + 8, &w8) != 0) return -1;
    const uint32_t p = offset + p8;
    if (src.word(p + 0x14, &w14) != 0 || src.word(p + 0x10, &w10) != 0 ||
        src.word(p + 0x0C, &w0c) != 0)
      return -1;
    // The word at 0x10 of the PCI data structure holds the length in 512-byte blocks below and the
    // code revision above: 0x7A050080 means 65536 bytes and revision 0x7A05.
    const uint32_t code = w14 & 0xFF, revision = w0c & 0xFF, code_rev = w10 >> 16;
    const uint64_t image_length = uint64_t{w10 & 0xFFFF} * 512;
    if (code == 0) {
      if (revision == 3 && src.word(p + 0x18, &clp) != 0) return -1;
      if (revision == 0) {
        versions[0] = code_rev;
        names[0] = kSlotNames[0];
      } else if (revision == 3) {
        // The upper half of the word at 0x18 is the CLP entry pointer of a revision 3 structure;
        // nonzero selects slot 1, zero slot 2.
        const int slot = (clp >> 16) ? 1 : 2;
        versions[slot] = code_rev;
        names[slot] = kSlotNames[slot];
        g_uba_versions.uba_version = code_rev;
      } else {
        // A revision other than 0 and 3 clears all three slots of code type 0, including what an
        // earlier image in the chain put there.
        for (int s = 0; s < 3; ++s) {
          versions[s] = 0;
          names[s] = "UBA";
        }
      }
    } else if (code == 1) {
      versions[3] = code_rev;
      names[3] = kSlotNames[3];
    } else if (code == 3) {
      for (int s = 4; s < 9; ++s) {
        versions[s] = 0;
        names[s] = kSlotNames[s];
      }
      uint32_t efi = 0;
      if (get_new_efi_version(src, offset, static_cast<uint32_t>(image_length), &efi) != 0)
        return -1;
      // A PE header that carries version 0 falls back to the code revision of the ROM's own data
      // structure.
      if (efi == 0) efi = code_rev;
      // The machine number is the 16-bit field at 0x0A of the ROM header. An unknown one is
      // reported, and the walk goes on without filling a slot.
      const uint32_t machine = w8 >> 16;
      bool known = false;
      for (int m = 0; m < 5; ++m) {
        if (kEfiMachines[m] == machine) {
          versions[4 + m] = efi;
          known = true;
        }
      }
      if (!known) printfWrapper("invalid EFI type\n");
    }
    // Bit 15 of this word is bit 7 of the byte at 0x15, the mark of the last image.
    if (w14 & 0x8000) break;
    if (image_length == 0 || offset + image_length > UINT32_MAX) break;
    offset += static_cast<uint32_t>(image_length);
  }
  return 0;
}

// Turns an image's version field into text, in the prefixed form that validate_image_version
// parses back. The buffer needs 256 bytes. It stays empty for a type without a branch here or
// after a failed read, and where the type is compared such a text counts as version 0.
void read_fw_version(const ImageSource& src, uint32_t type, char* text) {
  if (!text) return;
  text[0] = '\0';
  uint32_t w = 0;
  if (type_in(type, {1, 2, 3, 4, 6, 16, 17, 20, 37})) {
    // Types 17 and 20 have their version text 16 bytes into the image, the others at its start.
    version_text(src, (type == 17 || type == 20) ? 16 : 0, text);
  } else if (type == 5) {
    // The source picks the array, so reading the NVM copy and then the new image leaves both sets
    // of slots filled.
    uint32_t* slots = src.from_buffer ? g_uba_versions.new_ver : g_uba_versions.nvm_ver;
    memset(slots, 0, sizeof g_uba_versions.new_ver);
    if (get_romimg_vers(src, slots, g_uba_versions.names) != 0) return;
    std::string all;
    // Slots at 0 are left out; two filled ones read like "legacy UBA 7.10.5;FCODE 1.2.3".
    for (int s = 0; s < 9; ++s) {
      if (!slots[s]) continue;
      const char* name = g_uba_versions.names[s] ? g_uba_versions.names[s] : "";
      all += std::string(name) + " " + rom_version(slots[s]) + ";";
    }
    if (!all.empty()) all.pop_back();
    snprintf(text, 256, "%s", all.c_str());
  } else if ((type == 15 || type == 23) && src.word(0, &w) == 0) {
    snprintf(text, 256, "PCIE_FW 0x%x", w);
  } else if (type == 25 && src.word(0, &w) == 0) {
    // The first word is an offset and the version lies 4 bytes past it: 0x20 means bytes 0x24 to
    // 0x27.
    uint8_t b[4];
    if (uint64_t{w} + 4 <= UINT32_MAX && src.read(w + 4, b, 4) == 0)
      snprintf(text, 256, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  } else if ((type == 29 || type == 31) && src.word(0, &w) == 0) {
    snprintf(text, 256, "%s %d.%d", type == 29 ? "ISCSI_CFG" : "FCOE_CFG", (w >> 8) & 0xFF,
             w & 0xFF);
  } else if (type == 32 || type == 33) {
    uint8_t b[4];
    if (src.read(0, b, 4) == 0) snprintf(text, 256, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  } else if (type == 38 && src.word(8, &w) == 0) {
    snprintf(text, 256, "PLDM %d.%d.%d.%d", w >> 24, (w >> 16) & 0xFF, (w >> 8) & 0xFF,
             w & 0xFF);
  }
}

int validate_image_version(uint32_t type, const char* nvm_text, const char* new_text) {
  const char* format = nullptr;
  int fields = 4;
  if (type == 1 || type == 2) format = "TIM %u.%u.%u.%u";
  if (type == 3 || type == 4) format = "MIM %u.%u.%u.%u";
  if (type == 17) format = "LIM %u.%u.%u.%u";
  if (type == 37) format = "RCVR %u.%u.%u.%u";
  if (type == 29) format = "ISCSI_CFG %u.%u", fields = 2;
  if (type == 31) format = "FCOE_CFG %u.%u", fields = 2;
  if (!format) return type_in(type, {8, 9, 13, 14, 15, 18, 21, 22, 23, 24, 32, 33, 38}) ? 0 : -1;
  return parse_version(format, fields, nvm_text) < parse_version(format, fields, new_text) ? 0
                                                                                         : -1;
}

// Accepts a boot ROM when no slot is older than in the NVM and at least one is newer. A slot
// filled in the NVM but empty in the new image counts as a removal and is refused as well.
int validate_uba_image_version(uint32_t nvm_offset, const uint8_t* buffer, uint32_t length) {
  memset(g_uba_versions.new_ver, 0, sizeof g_uba_versions.new_ver);
  memset(g_uba_versions.nvm_ver, 0, sizeof g_uba_versions.nvm_ver);
  const ImageSource fresh{true, 0, buffer, length};
  const ImageSource stored{false, nvm_offset, nullptr, 0};
  if (get_romimg_vers(fresh, g_uba_versions.new_ver, g_uba_versions.names) != 0 ||
      get_romimg_vers(stored, g_uba_versions.nvm_ver, g_uba_versions.names) != 0) {
    printfWrapper("UBA upgrade error.\n");
    return -1;
  }
  int equal = 0, first_equal = 0;
  for (int s = 0; s < 9; ++s) {
    const uint32_t n = g_uba_versions.new_ver[s], o = g_uba_versions.nvm_ver[s];
    const char* name = g_uba_versions.names[s] ? g_uba_versions.names[s] : kSlotNames[s];
    if (n < o) {
      if (n != 0)
        printfWrapper("Given version (%s) is older than NVRAM version(%s). Upgrade aborted for "
                      "image %s.\n",
                      rom_version(n).c_str(), rom_version(o).c_str(), name);
      else
        printfWrapper("This \"nvm upgrade\" operation involves removal of %s.\n", name);
      printfWrapper("Please use \"-F\" option to force downgrade.\n");
      return -1;
    }
    if (n == o) {
      ++equal;
      // Remembers a filled slot to name in the message below. Slot 0 is not recorded, since 0 also
      // means none found and the message then uses slot 0 anyway.
      if (s > 0 && n != 0 && first_equal == 0) first_equal = s;
    }
  }
  if (equal == 9) {
    const uint32_t v = g_uba_versions.new_ver[first_equal];
    const char* name = g_uba_versions.names[first_equal] ? g_uba_versions.names[first_equal]
                                                         : kSlotNames[first_equal];
    printfWrapper("Given version (%s) is same as NVRAM version(%s). Upgrade aborted for image "
                  "%s.\n",
                  rom_version(v).c_str(), rom_version(v).c_str(), name);
    printfWrapper("Please use \"-F\" option to force upgrade.\n");
    return -1;
  }
  return 0;
}

// Reports an upgrade and, with validate, refuses one that is not newer. Only a null header or a
// failed comparison gives -1; an image missing from the directory is accepted. The size code, the
// new image's ROM slots and g_mfw_version are updated even without validate, and later steps read
// them.
int check_versions(const uint8_t* header, const uint8_t* data, uint32_t data_length,
                   const uint8_t* dir, bool validate) {
  if (!header) return -1;
  const uint32_t type = word_at(header, 8);
  char name[32] = "";
  find_image_name_by_type(type, name);
  // These types are not compared, whatever the caller asked for.
  if (type_in(type, {10, 28, 36, 27, 8, 9, 26, 49, 50, 51})) validate = false;
  // The stored copy may be listed under another type than the header names, so the lookup and its
  // text go by nvm_type and the new image's text by type.
  const uint32_t nvm_type = get_alt_image_type(255, type);
  char nvm_text[256] = "", new_text[256] = "";
  uint32_t nvm_offset = 0;
  const bool in_nvm = dir_entry(dir, nvm_type, &nvm_offset);
  if (in_nvm) read_fw_version(ImageSource{false, nvm_offset, nullptr, 0}, nvm_type, nvm_text);
  read_fw_version(ImageSource{true, 0, data, data_length}, type, new_text);
  if (type == 5) {
    const uint32_t length = word_at(header, 24);
    // The code is the exponent of the smallest power of two that holds the header's length, less
    // 10: up to 2048 bytes give 1, 100000 bytes need 2^17 and give 7, and more than 16 MiB leaves
    // 25.
    uint32_t code = 25;
    for (uint32_t b = 11; b <= 24; ++b) {
      if (length <= (1u << b)) {
        code = b - 10;
        break;
      }
    }
    g_uba_versions.size_code = code;
  }
  if (type == 3 || type == 4)
    sscanf(new_text, "MIM %u.%u.%u.%u", &g_mfw_version[0], &g_mfw_version[1], &g_mfw_version[2],
           &g_mfw_version[3]);
  if (in_nvm) {
    if (validate) {
      const int rc = type == 5 ? validate_uba_image_version(nvm_offset, data, data_length)
                               : validate_image_version(type, nvm_text, new_text);
      if (rc != 0) {
        if (type == 17)
          printfWrapper("Avoiding LIM upgrade\n");
        else if (type != 5)
          printfWrapper("Upgrading %s image aborted! Given version %s is not newer than NVM "
                        "version %s!\n",
                        name, new_text, nvm_text);
        return -1;
      }
    }
    // The listed types get a message without versions, and type 10 gets none at all.
    if (!type_in(nvm_type, {10, 26, 28, 7, 36, 27, 8, 9}))
      printfWrapper("Upgrading %s image from version %s to version %s.\n", name, nvm_text,
                    new_text);
    else if (nvm_type != 10)
      printfWrapper("Upgrading %s image.\n", name);
  } else if (!w8state::g_use_dump_files) {
    printfWrapper("First time programming %s image version %s.\n", name, new_text);
  } else if (type != 10) {
    printfWrapper("Now programming %s image\n", name);
  }
  return 0;
}

int get_tim_version(const uint8_t* dir, uint32_t bundle, uint32_t* version) {
  if (bundle > 1 || !version) return 1;
  uint32_t offset = 0;
  if (!dir_entry(dir, bundle == 0 ? 1 : 2, &offset)) return 1;
  char text[32];
  version_text(ImageSource{false, offset, nullptr, 0}, 0, text);
  unsigned v[4] = {0, 0, 0, 0};
  sscanf(text, "TIM %x.%x.%x.%x", &v[0], &v[1], &v[2], &v[3]);
  *version = (v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3];
  return 0;
}

int get_tim_version_from_mfw(const uint8_t* bundle, uint32_t length, uint32_t* version) {
  if (!bundle || !version) return -1;
  uint64_t at = 16;
  while (at + 32 <= length) {
    const uint32_t sub = static_cast<uint32_t>(at);
    const uint32_t sub_length = word_at(bundle, sub + 24);
    if (word_at(bundle, sub + 8) == 1) {
      char text[32];
      version_text(ImageSource{true, 0, bundle + sub + 32, length - sub - 32}, 0, text);
      unsigned v[4] = {0, 0, 0, 0};
      sscanf(text, "TIM %u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
      *version = static_cast<uint32_t>(version_number(v[0], v[1], v[2], v[3]));
      return 0;
    }
    at += 32 + uint64_t{sub_length};
  }
  return -1;
}

// Picks the version out of a firmware file at a place that depends on kind and writes it as
// "v1.2.3" into text, which needs 256 bytes. The result is 1 when found and 0 for an unknown kind
// or a file too short for the fields. Kind 15 gives 1 without touching text.
int fw_file_version(const uint8_t* f, uint32_t size, uint32_t kind, char* text) {
  if (!f || !text) return 0;
  auto byte = [&](uint64_t at, uint32_t* v) {
    if (at >= size) return false;
    *v = f[at];
    return true;
  };
  auto word = [&](uint64_t at, uint32_t* v) {
    if (at + 4 > size) return false;
    *v = word_at(f, static_cast<uint32_t>(at));
    return true;
  };
  auto three = [&](uint64_t a, uint64_t b, uint64_t c) {
    uint32_t x = 0, y = 0, z = 0;
    if (!byte(a, &x) || !byte(b, &y) || !byte(c, &z)) return 0;
    snprintf(text, 256, "v%u.%u.%u", x, y, z);
    return 1;
  };
  uint32_t w = 0, w23 = 0;
  switch (kind) {
    case 0:
    case 4:
    case 10: {
      if (!word(12, &w) || !word(23, &w23)) return 0;
      // Bits 16 to 18 of the word at 12 choose the base, and a zero word at 23 moves it back by
      // 12. With both clear the base is 127, so the version is read from bytes 130, 129 and 128.
      uint64_t p = (w & 0x70000) ? 135 : 139;
      if (w23 == 0) p -= 12;
      return three(p + 3, p + 2, p + 1);
    }
    case 2:
    case 3: {
      if (!word(23, &w23)) return 0;
      const uint64_t p = w23 == 0 ? 123 : 135;
      return three(p + 3, p + 2, p + 1);
    }
    case 1: {
      if (size < 10) return 0;
      // The 16-bit value at 8 plus 28 locates the version word: a value of 64 means offset 92, and
      // a word of 0x00070A05 there prints as "v7.10.5".
      const uint64_t at = static_cast<uint64_t>(f[8] | (f[9] << 8)) + 28;
      if (!word(at, &w)) return 0;
      snprintf(text, 256, "v%u.%u.%u", (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF);
      return 1;
    }
    case 5:
    case 11: {
      if (!word(4, &w) || w != 2 || size < 25) return 0;
      const uint64_t at = 19 + static_cast<uint64_t>(f[23] | (f[24] << 8));
      if (at >= size) return 0;
      // The text in the file need not be terminated, so it is copied into a string before sscanf,
      // which would otherwise read past the buffer. All three parts must match.
      std::string rest(reinterpret_cast<const char*>(f + at), size - at);
      unsigned a = 0, b = 0, c = 0;
      if (sscanf(rest.c_str(), "v%u.%u.%u", &a, &b, &c) != 3) return 0;
      snprintf(text, 256, "v%u.%u.%u", a, b, c);
      return 1;
    }
    case 8: {
      uint32_t a = 0, b = 0;
      if (!byte(19, &a) || !byte(20, &b) || size < 23) return 0;
      snprintf(text, 256, "v%u.%u.%u", a, b, unsigned(f[21] | (f[22] << 8)));
      return 1;
    }
    case 14:
      return three(36, 37, 38);
    case 15:
      return 1;
    default:
      return 0;
  }
}

// Loads the whole file and has fw_file_version search it; 0 for a null path or a file that is
// missing, empty or unreadable.
int getFwFileVerStr(NVM_INTERFACE rec, const char* path, uint32_t kind, char* text) {
  uint32_t size = 0;
  if (!path || get_file_size(path, &size) != 0 || size == 0) return 0;
  // Rounded up to whole words plus four zero bytes: 10 and 12 both give 16. The search still gets
  // the true size, so the padding is not taken for file contents.
  const uint64_t room = ((uint64_t{size} + 3) & ~uint64_t{3}) + 4;
  uint8_t* file = static_cast<uint8_t*>(os_if_zalloc(room));
  if (!file) return 0;
  uint32_t got = 0;
  int found = 0;
  if (read_bin_file(rec.interp, path, file, size, &got) == 0)
    found = fw_file_version(file, size, kind, text);
  os_if_free(file);
  return found;
}

// On W7 parts the version sits in the upper three bytes, elsewhere in the lower three: 0x07020300
// and 0x00070203 both print "7.2.3". The buffer needs 12 bytes, enough for "255.255.255".
char* get_formated_nvm_mbi_version(uint32_t version, char* text) {
  if (!text) return text;
  const unsigned shift = COMMON_NVM_IS_W7() || COMMON_NVM_IS_W7_46046() ? 8 : 0;
  snprintf(text, 12, "%u.%u.%u", (version >> (shift + 16)) & 0xFF, (version >> (shift + 8)) & 0xFF,
           (version >> shift) & 0xFF);
  return text;
}

// Reads version and date from an image in the extended directory. When that image is absent the
// result is still 0 and the outputs are untouched, so callers should preset them; an image of 76
// bytes or less gives 0 for both.
int get_mbi_version(uint32_t* version, uint32_t* date) {
  constexpr uint32_t kExtendedShared = 0xE0000003;
  uint32_t present = 0, start = 0, byte_cnt = 0;
  int32_t index = -1;
  const int rc =
      common_nvm_nvm_find_image_in_extended_dir(&present, kExtendedShared, &start, &byte_cnt, &index);
  if (rc != 0) return rc;
  if (!present) return 0;
  uint32_t v = 0, d = 0;
  if (byte_cnt > 76) {
    if (common_nvm_engine_read_nvram(start + 72, &v, 4, true) != 0 ||
        common_nvm_engine_read_nvram(start + 76, &d, 4, true) != 0)
      return -1;
  }
  if (version) *version = v;
  if (date) *date = d;
  return 0;
}
