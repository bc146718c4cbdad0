/*
 * Reads image headers and version stamps, from a file in memory or from the NVM, and decides
 * whether a new image may replace the stored one. Both sources are brought to the same byte order
 * first, so the same decoding serves them. For an upgrade, toe_nvm_check_version finds the stored
 * image, takes the version from the place its row calls for, and leaves the verdict to a numeric
 * comparison, or to a slot-by-slot one for UBA images. The version texts for display are built
 * separately in fw_ver_string.
 */
#include "nvm3410/records.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvm3410/engine_env.h"
#include "nvm3410/layout.h"
#include "engine/engine_console.h"

namespace nvm3410 {

namespace {

// Built from single bytes, so it works at unaligned addresses and on hosts of either byte order.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// A little-endian word of a buffer, 0 beyond its end.
uint32_t word_at(const uint8_t* buf, uint64_t length, uint64_t at) {
  // The result can't tell a missing word from a stored zero, so callers that need the difference
  // must check the length themselves.
  return at + 4 <= length ? le32(buf + at) : 0;
}

// These tags have codes made by ver_str_to_code, which packs the numbers differently from the
// codes read out of binary images.
bool is_string_tag(uint32_t tag) {
  return tag == img_table[kRowIscsiB].tag || tag == img_table[kRowFcoeB].tag ||
         tag == img_table[kRowKcf].tag;
}

// The tag selects one of three packings. For UBA 0x6203 gives 6.2.3, for the string tags
// 0x07020005 gives 7.2.5, and for the rest 0x070A03 gives 7.10.3. A wrong tag would print a wrong
// version without any error.
std::string version_text(uint32_t code, uint32_t tag) {
  char t[40];
  if (tag == img_table[kRowUba].tag)
    snprintf(t, sizeof t, "%u.%u.%u", code >> 12 & 0xF, code >> 8 & 0xF, code & 0xFF);
  else if (is_string_tag(tag))
    snprintf(t, sizeof t, "%u.%u.%u", code >> 24, code >> 16 & 0xFF, code & 0xFFFF);
  else
    snprintf(t, sizeof t, "%u.%u.%u", code >> 16 & 0xFF, code >> 8 & 0xFF, code & 0xFF);
  return t;
}

// The order is fixed by get_romimg_vers, which stores each revision by the slot number used here.
const char* const kSlotNames[kRomSlots] = {"legacy UBA", "PCI30_CLP UBA", "PCI30 UBA",
                                           "FCODE",      "EFI x86",       "EFI IPF",
                                           "EFI EBC",    "EFI x64"};

// The NVM bytes of byte_count bytes at offset in file order (each host word
// least significant byte first).
bool read_file_order(const NVM_INTERFACE& rec, uint32_t dev, uint32_t offset, uint32_t byte_count,
                     std::vector<uint8_t>& out) {
  // The read works in whole words, so out can end up to three bytes longer than byte_count. A
  // count of zero succeeds with an empty vector and no read.
  const uint32_t rounded = (byte_count + 3) & ~3u;
  std::vector<uint32_t> words(rounded / 4);
  if (rounded && !nvm_read_blk(rec, dev, offset, rounded, words.data())) return false;
  out.resize(rounded);
  for (uint32_t i = 0; i < words.size(); ++i) u32_to_array(0, out.data(), 4 * i, words[i]);
  return true;
}

// The version string of a boot image: a 16-byte window at the offset
// that word 1 names. False when it cannot be read.
bool boot_version_string(const NVM_INTERFACE& rec, uint32_t dev, const uint8_t* image,
                         uint64_t length, uint32_t offset, std::string& out) {
  out.clear();
  uint8_t window[16];
  uint32_t at = 0;
  if (image) {
    if (length < 8) return false;
    at = le32(image + 4);
    // The window starts on a word boundary, and the low two bits are used later as the first
    // character's place in it. For 0x12E the window starts at 0x12C and the text at its third
    // byte, leaving at most 14 characters.
    const uint64_t base = at & 0xFFFC;
    if (base + 16 > length) return false;
    memcpy(window, image + base, 16);
  } else {
    uint32_t w1 = 0;
    if (!nvm_read32(rec, dev, offset + 4, &w1)) return false;
    at = w1;
    uint32_t words[4];
    if (!nvm_read_blk(rec, dev, offset + (at & 0xFFFC), 16, words)) return false;
    for (int i = 0; i < 4; ++i) u32_to_array(0, window, 4 * i, words[i]);
  }
  // The text ends at the first zero byte or at the end of the window, so a string without a
  // terminator can't run on.
  for (uint32_t i = at & 3; i < 16 && window[i]; ++i) out += static_cast<char>(window[i]);
  return true;
}

std::string fmt(const char* format, uint32_t a, uint32_t b, uint32_t c) {
  char t[48];
  snprintf(t, sizeof t, format, a, b, c);
  return t;
}

}  // namespace

// On failure some fields of h may already be filled in, so they count only when the result is
// true.
bool read_image_header(const uint8_t* file, uint64_t length, uint64_t offset,
                       _image_header_t* h, uint32_t* header_size) {
  if (!file || offset + kHeaderV1Size > length) return false;
  const uint8_t* p = file + offset;
  h->magic = le32(p);
  h->version = le32(p + 4);
  h->type = le32(p + 8);
  if (h->magic != kBootstrapMagic) return false;
  uint32_t size = 0;
  if (h->version == 1) {
    // Version 1 has no such field. Zero stands for no restriction, which lets check_file_header
    // accept the image for each board and medium it knows.
    h->image_info = 0;
    h->byte_cnt = le32(p + 12);
    size = kHeaderV1Size;
  } else if (h->version == 2) {
    if (offset + kHeaderV2Size > length) return false;
    h->image_info = le32(p + 12);
    h->byte_cnt = le32(p + 16);
    size = kHeaderV2Size;
  } else {
    return false;
  }
  // The header was checked to lie inside the file, so the subtraction can't go below zero, and
  // comparing this way round avoids an overflow with a huge byte_cnt.
  if (h->byte_cnt > length - offset - size) return false;
  if (header_size) *header_size = size;
  return true;
}

// Returns 1 for a type on the zero-terminated exclude list, 0 for an image that suits the device
// and -1 for one that doesn't. A null list excludes nothing.
int check_file_header(NVM_INTERFACE rec, const _image_header_t* header, const uint32_t* exclude) {
  for (const uint32_t* t = exclude; t && *t; ++t)
    if (*t == header->type) return 1;
  uint32_t info = header->image_info;
  // For these two types a mask of 0x020100, meaning one board and one medium, is widened to
  // 0x030300, so the image passes for boards 3410 and 3412 and for both media.
  if ((info >> 8 & 0xFFFF) == 0x0201 &&
      (header->type == img_table[kRowIpmiInit].tag || header->type == img_table[kRowIpmiServ].tag))
    info |= 0x30300;
  const uint32_t board = board_of(rec);
  const std::string board_text = toe_text(rec, "BOARD");
  uint32_t board_bit = board;
  if (board == 3410) board_bit = 0x10000;
  else if (board == 3412) board_bit = 0x20000;
  else if (is_dual_port(board)) board_bit = 0x40000;
  else fail(rec, kCodeChipNotSupported, "Unknown chip (" + board_text + ").");

  auto not_for = [&](uint32_t mask, const std::string& what) {
    char t[160];
    snprintf(t, sizeof t, "File image (of type %x) not for %s.", mask, what.c_str());
    fail(rec, kCodeImageMismatch, t);
    return -1;
  };
  // An empty mask means the image isn't tied to particular boards; the media mask below follows
  // the same rule.
  const uint32_t boards = info & 0x00FF0000;
  if (boards && !(boards & board_bit)) return not_for(boards, board_text);
  const std::string phy = toe_text(rec, "PHY_TYPE");
  uint32_t medium = 0;
  if (phy == "SERDES") medium = 0x200;
  else if (phy == "COPPER") medium = 0x100;
  else {
    fail(rec, kCodeUnknownMedium, "The chip has an unknown medium type (" + phy + ").");
    return -1;
  }
  const uint32_t media = info & 0x0000FF00;
  if (media && !(media & medium)) return not_for(media, phy);
  return 0;
}

// A failed read gives all ones. After the shift by 8 in toe_nvm_check_version that is 0xFFFFFF,
// which no new version exceeds, so the upgrade is refused rather than let through.
uint32_t fw_ver_code(NVM_INTERFACE rec, uint32_t offset) {
  uint32_t dev = 0, v = 0;
  if (!prepare_device(rec, &dev) || !nvm_read32(rec, dev, offset + 28, &v)) return 0xFFFFFFFF;
  return v;
}

// With prefix "v", "v7.2.5" becomes 0x07020005. Three numbers separated by dots are required, and
// text after the third is ignored. The numbers are cut to 8, 8 and 16 bits. On failure *code is
// left as it was.
int ver_str_to_code(const char* text, const char* prefix, uint32_t* code) {
  if (!text || !prefix) return -1;
  char work[80];
  snprintf(work, sizeof work, "%s", text);
  if (!strstr(work, prefix)) return -1;
  const char* p = work + strlen(prefix);
  if (p > work + strlen(work)) return -1;
  long v[3];
  for (int t = 0; t < 3; ++t) {
    if (!isdigit(static_cast<unsigned char>(*p))) return -1;
    long n = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
      // Further digits are consumed but no longer added, so a very long number can't overflow.
      if (n < 1000000) n = n * 10 + (*p - '0');
      ++p;
    }
    if (t < 2) {
      if (*p != '.') return -1;  // a missing or non-numeric token
      ++p;
    }
    v[t] = n;
  }
  *code = uint32_t(v[0] & 0xFF) << 24 | uint32_t(v[1] & 0xFF) << 16 | uint32_t(v[2] & 0xFFFF);
  return 0;
}

// Returns 0 only for a strictly newer version. Both codes must use the same packing; plain
// comparison then works because the major number sits in the highest bits.
int toe_nvm_compare_version(NVM_INTERFACE rec, uint32_t new_code, uint32_t nvm_code,
                            uint32_t tag) {
  if (new_code > nvm_code) return 0;
  const std::string n = version_text(new_code, tag), o = version_text(nvm_code, tag);
  if (new_code == nvm_code)
    printfWrapper("New version(%s) is same as NVRAM version(%s). Upgrade aborted.\n", n.c_str(),
                  o.c_str());
  else
    printfWrapper("New version(%s) is older than NVRAM version(%s). Upgrade aborted.\n",
                  n.c_str(), o.c_str());
  printfWrapper("Please use \"-F\" option to force upgrade.\n");
  report(rec, kCodeSameOrOlder);
  return 1;
}

// Walks the chain of expansion ROM images and puts each revision in the slot for its kind; 0 marks
// a slot with no image. Returns -1 when the UBA directory entry can't be used and 1 when the NVM
// can't be read.
int get_romimg_vers(NVM_INTERFACE rec, uint32_t* revisions, const uint8_t* image,
                    uint32_t length, uint32_t offset, const char** names, uint32_t dev) {
  for (int s = 0; s < kRomSlots; ++s) {
    revisions[s] = 0;
    if (names) names[s] = kSlotNames[s];
  }
  // The directory entry is needed even for an image in memory, because its byte count limits the
  // walk.
  uint32_t index = 0, count = 0;
  if (nvm_find_dir_entry_internal(rec, kTypeUba, &index) != 0 ||
      nvm_get_dir_info_internal(rec, index, nullptr, &count, nullptr, nullptr, nullptr) != 0)
    return -1;
  std::vector<uint8_t> from_nvm;
  uint64_t bound = count;
  if (!image) {
    if (!read_file_order(rec, dev, offset, count, from_nvm)) return 1;
    image = from_nvm.data();
  } else if (length < bound) {
    bound = length;
  }
  uint64_t pos = 0, walked = 0;
  for (int n = 0; n < kRomSlots && walked + 4 < uint64_t(count) && pos < bound; ++n) {
    // The byte at 0x18 leads to the PCI data structure of this ROM image, which holds the length,
    // revision and code type read below.
    const uint32_t ds = word_at(image, bound, pos + 0x18) & 0xFF;
    const uint64_t d = pos + ds;
    if (d + 28 > bound || pos + 12 > bound) break;
    const uint32_t w12 = le32(image + d + 12), w16 = le32(image + d + 16),
                   w20 = le32(image + d + 20), rom8 = le32(image + pos + 8);
    const uint32_t struct_rev = w12 & 0xFF;
    const uint32_t clp = struct_rev == 3 ? le32(image + d + 24) >> 16 : 0;
    // The length is stored in units of 512 bytes: 0x80 means 65536.
    const uint64_t image_length = uint64_t(w16 & 0xFFFF) * 512;
    const uint32_t code_type = w20 & 0xFF;
    const bool last = w20 & 0x8000;
    const uint32_t revision = w16 >> 16;
    const uint32_t machine = rom8 >> 16;
    int slot = -1;
    if (code_type == 0) {
      if (struct_rev == 0) slot = 0;
      else if (struct_rev == 3) slot = clp ? 1 : 2;
      else printfWrapper("invalid UBA type");
    } else if (code_type == 1) {
      slot = 3;
    } else if (code_type == 3) {
      if (machine == 0x014C) slot = 4;
      else if (machine == 0x0200) slot = 5;
      else if (machine == 0x0EBC) slot = 6;
      else if (machine == 0x8664) slot = 7;
      else printfWrapper("invalid EFI type");
    }
    // If two images belong to the same slot, the later one's revision stays.
    if (slot >= 0) revisions[slot] = revision;
    // A zero length would keep the walk at the same image, so it ends the chain like the
    // last-image bit does.
    if (last || image_length == 0) break;
    pos += image_length;
    walked += image_length;
  }
  return 0;
}

// A null image means the NVM copy at offset is read. For "UBA" the text buffer must hold
// kVerTextSize bytes; the other names need at most 17. After a failed read the text is empty.
void fw_ver_string(NVM_INTERFACE rec, const uint8_t* image, uint32_t length, uint32_t offset,
                   const char* name, char* text) {
  if (!text) return;
  text[0] = 0;
  if (!name) return;
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) return;
  const std::string n = name;
  auto read_failed = [&] {
    text[0] = 0;
    report(rec, kCodeReadFailed);
  };
  if (n == "UBA") {
    uint32_t revs[kRomSlots];
    const char* names[kRomSlots];
    if (get_romimg_vers(rec, revs, image, length, offset, names, dev) != 0) return read_failed();
    std::string out;
    for (int s = 0; s < kRomSlots; ++s)
      if (revs[s])
        out += std::string(names[s]) + " " +
               fmt("%u.%u.%u", revs[s] >> 12 & 0xF, revs[s] >> 8 & 0xF, revs[s] & 0xFF) + ";";
    // Every slot adds a trailing semicolon, so the last one is removed; print_uba_ver_string would
    // otherwise print an empty line for it.
    if (!out.empty()) out.pop_back();
    snprintf(text, kVerTextSize, "%s", out.c_str());
    return;
  }
  if (n == "ISCSI_B" || n == "ISB_CPRG" || n == "FCOE_B" || n == "FEB_CPRG" || n == "KCF") {
    std::string v;
    if (!boot_version_string(rec, dev, image, length, offset, v)) return read_failed();
    // Copying stops at the first unprintable character or after 12, which with the terminator
    // makes 13 bytes, the smallest size image_ver_str_internal accepts.
    size_t k = 0;
    while (k < v.size() && k < 12 && isprint(static_cast<unsigned char>(v[k]))) ++k;
    memcpy(text, v.data(), k);
    text[k] = 0;
    return;
  }
  const bool cfg_block = n == "ISB_CFG" || n == "ISB_CFG2" || n == "FEB_CFG" || n == "FEB_CFG2";
  if (cfg_block || n == "IPMI_CFG") {
    uint32_t w0 = 0;
    if (image) {
      if (length < 4) return read_failed();
      w0 = le32(image);
    } else if (!nvm_read32(rec, dev, offset, &w0)) {
      return read_failed();
    }
    // Here the version sits in the top bytes of the first word: 0x01020000 reads as "v1.2" for a
    // configuration block, while IPMI_CFG uses only the low four bits of the top byte.
    if (cfg_block) snprintf(text, 17, "v%u.%u", w0 >> 24, w0 >> 16 & 0xFF);
    else snprintf(text, 17, "%u", w0 >> 24 & 0xF);
    return;
  }
  if (n == "USR_BLK") return;

  // Processor images: the 16-byte name window, in NVM byte order.
  uint8_t window[17] = {};
  if (image) {
    uint64_t at = 0;
    // A file may still carry its image header, whose size depends on its version. It is skipped so
    // that the offsets below count from the image itself.
    if (length >= 8 && le32(image) == kBootstrapMagic)
      at = le32(image + 4) == 1 ? kHeaderV1Size : kHeaderV2Size;
    const uint64_t section = word_at(image, length, at + 4) == 1 ? 88 : 76;
    at += section + 16;
    if (at + 16 > length) return read_failed();
    for (int i = 0; i < 4; ++i) u32_to_array(1, window, 4 * i, le32(image + at + 4 * i));
  } else {
    uint32_t words[4];
    if (!nvm_read_blk(rec, dev, offset + 16, 16, words)) return read_failed();
    for (int i = 0; i < 4; ++i) u32_to_array(1, window, 4 * i, words[i]);
  }
  std::string t(reinterpret_cast<const char*>(window));
  if (n == "IPMI_INIT" || n == "IPMI_SERV") {
    // The last word of the window is a binary version that replaces the text after the first
    // blank: 0x06010200 becomes "6.01b", since letter 2 plus 0x60 is "b". A zero letter is left
    // out.
    const uint32_t v = u32_from_array(1, window, 12);
    const size_t blank = t.find(' ');
    const std::string head = blank == std::string::npos ? std::string() : t.substr(0, blank + 1);
    const uint32_t letter = v >> 8 & 0xFF;
    t = head + (letter ? fmt("%u.%02u%c", v >> 24, v >> 16 & 0xFF, letter + 0x60)
                       : fmt("%u.%02u", v >> 24, v >> 16 & 0xFF, 0));
  }
  snprintf(text, 17, "%s", t.c_str());
}

// Returns 0 when the upgrade may go on, which includes having nothing stored to compare with, and
// 1 when it is refused or a read fails.
int toe_nvm_check_version(NVM_INTERFACE rec, int row, const uint8_t* image, uint32_t length) {
  uint32_t dev = 0;
  if (!toe_int(rec, "DEV", &dev)) {
    fail(rec, kCodeNoAdapter, "Failed to locate device.");
    return 1;
  }
  if (nvm_vnvm_access_prep(dev) != 0 || row < 0 || row >= kImgRows || !image) return 1;
  // These are the NVM words at 4, 8 and 12, so boot[1] is the boot code length and boot[2] its
  // address.
  uint32_t boot[3] = {};
  if (!nvm_read_blk(rec, dev, 4, 12, boot)) {
    fail(rec, kCodeReadFailed, "Failed to read NVRAM.");
    return 1;
  }
  uint32_t nvm_offset = 0;
  if (row == kRowBc1) {
    bool bc2 = false;
    for (uint32_t i = 0; i < kDirEntries && !bc2; ++i) {
      uint32_t attr = 0;
      if (!nvm_read32(rec, dev, kDirOffset + 4 + kDirEntrySize * i, &attr)) {
        fail(rec, kCodeReadFailed, "Failed to read NVRAM.");
        return 1;
      }
      // The boot code is compared only if a second-stage entry with a nonzero byte count exists;
      // otherwise the new image is accepted unchecked.
      bc2 = (attr & kByteCountMask) && (attr & kTypeMask) == kTypeBc2;
    }
    if (!bc2) return 0;
    nvm_offset = boot[1] ? xlate_flash_virt_addr(rec, boot[2], 0) : 0;
  } else {
    uint32_t index = 0;
    if (nvm_find_dir_entry_internal(rec, img_table[row].type, &index) != 0) {
      // An index of all ones means that no such entry exists, so there is nothing to be older
      // than. Other failures stop the upgrade.
      if (index == 0xFFFFFFFF) return 0;
      fail(rec, kCodeDirNotFound, "Directory not found.");
      return 1;
    }
    if (nvm_get_dir_info_internal(rec, index, &nvm_offset, nullptr, nullptr, nullptr, nullptr) !=
            0 ||
        nvm_offset == 0) {
      fail(rec, kCodeDirNotFound, "Directory not found.");
      return 1;
    }
  }
  const uint32_t tag = img_table[row].tag;
  auto short_file = [&] {
    fail(rec, kCodeFileFormat, "Image file too short.");
    return 1;
  };
  switch (row) {
    case kRowBc1: case kRowBc2: case kRowNcsiCmn: case kRowNcsiXlib: case kRowNcsiElib:
    case kRowIpmiInit: case kRowIpmiServ: {
      // The word at 4 decides where the version word lies. The shift below drops its lowest byte,
      // so 0x07020500 is compared and shown as 7.2.5.
      const uint64_t at = word_at(image, length, 4) == 0 ? 104 : 116;
      if (at + 4 > length) return short_file();
      return toe_nvm_compare_version(rec, le32(image + at) >> 8, fw_ver_code(rec, nvm_offset) >> 8,
                                     tag);
    }
    case kRowOmx: {
      if (length < 4 * 22 || le32(image) != kSectionedMagic) {
        fail(rec, kCodeBadOmx, "Invalid OMX firmware image.");
        return 1;
      }
      // The word at 16 gives the start of the image inside the file, and the version lies 28 bytes
      // in, the same distance fw_ver_code uses in the NVM.
      const uint64_t at = uint64_t(le32(image + 16)) + 28;
      if (at + 4 > length) return short_file();
      return toe_nvm_compare_version(rec, le32(image + at) >> 8, fw_ver_code(rec, nvm_offset) >> 8,
                                     tag);
    }
    case kRowFcoeB: case kRowIscsiB: case kRowKcf: {
      std::string fresh, old;
      uint32_t new_code = 0, nvm_code = 0;
      if (!boot_version_string(rec, dev, image, length, 0, fresh) ||
          ver_str_to_code(fresh.c_str(), "v", &new_code) != 0) {
        printfWrapper("File has an invalid version string. Upgrade aborted.\n");
        report(rec, kCodeSameOrOlder);
        return 1;
      }
      // An unreadable stored version is refused as well, since without it nobody can tell which
      // image is newer.
      if (!boot_version_string(rec, dev, nullptr, 0, nvm_offset, old) ||
          ver_str_to_code(old.c_str(), "v", &nvm_code) != 0) {
        printfWrapper(
            "Image in NVRAM has an invalid version string. Please delete it first. Upgrade "
            "aborted.\n");
        report(rec, kCodeSameOrOlder);
        return 1;
      }
      return toe_nvm_compare_version(rec, new_code, nvm_code, tag);
    }
    case kRowUba: {
      uint32_t fresh[kRomSlots], old[kRomSlots];
      const char* names[kRomSlots];
      if (get_romimg_vers(rec, fresh, image, length, 0, names, dev) != 0 ||
          get_romimg_vers(rec, old, nullptr, 0, nvm_offset, names, dev) != 0) {
        printfWrapper("UBA upgrade error.\n");
        report(rec, kCodeSameOrOlder);
        return 1;
      }
      auto ver = [](uint32_t r) { return fmt("%u.%u.%u", r >> 12 & 0xF, r >> 8 & 0xF, r & 0xFF); };
      int equal = 0, reported = -1;
      for (int s = 0; s < kRomSlots; ++s) {
        // One lower slot refuses the whole upgrade, even if others are newer. A kind missing from
        // the file counts as revision 0, so its removal is treated as a downgrade.
        if (fresh[s] < old[s]) {
          if (fresh[s] == 0)
            printfWrapper("This \"nvm upgrade\" operation involves removal of %s.\n", names[s]);
          else
            printfWrapper("%s downgrade from (%s) to (%s) is requested\n", names[s],
                          ver(old[s]).c_str(), ver(fresh[s]).c_str());
          printfWrapper("Please use \"-F\" option to force downgrade.\n");
          report(rec, kCodeSameOrOlder);
          return 1;
        }
        if (fresh[s] == old[s]) {
          ++equal;
          if (s == 0 && reported < 0) reported = 0;
          // Picks the slot to name in the message: the first filled one after slot 0, if there is
          // one, otherwise slot 0.
          if (s > 0 && fresh[s] && (reported <= 0)) reported = s;
        }
        // Reached only when no slot went down, so eight equal slots mean that nothing would
        // change. A single newer slot is enough to go on.
        if (s == kRomSlots - 1 && equal == kRomSlots) {
          const int r = reported < 0 ? 0 : reported;
          printfWrapper("%s upgrade from (%s) to (%s) is requested\n", names[r],
                        ver(old[r]).c_str(), ver(fresh[r]).c_str());
          printfWrapper("Please use \"-F\" option to force upgrade.\n");
          report(rec, kCodeSameOrOlder);
          return 1;
        }
      }
      return 0;
    }
    default:
      return 0;
  }
}

// The text is empty when anything fails or when size is below 13. The first row whose name
// contains the given name is used, so a part of a name matches too.
void image_ver_str_internal(NVM_INTERFACE rec, const char* name, char* text, uint32_t size) {
  if (!text) return;
  text[0] = 0;
  if (size < 13 || !name) return;
  int row = -1;
  for (int r = 0; r < kImgRows && row < 0; ++r)
    if (strstr(img_table[r].name, name)) row = r;
  if (row < 0) return;
  uint32_t dev = 0, offset = 0;
  if (!prepare_device(rec, &dev)) return;
  if (row == kRowBc1) {
    uint32_t w = 0;
    if (!nvm_read32(rec, dev, 12, &w)) return;
    offset = xlate_flash_virt_addr(rec, w, 0);
  } else {
    uint32_t index = 0;
    if (nvm_find_dir_entry_internal(rec, img_table[row].type, &index) != 0 ||
        nvm_get_dir_info_internal(rec, index, &offset, nullptr, nullptr, nullptr, nullptr) != 0 ||
        offset == 0)
      return;
  }
  // fw_ver_string doesn't know the caller's size, so it writes to a full-sized buffer and the
  // result is then cut to fit.
  char full[kVerTextSize];
  fw_ver_string(rec, nullptr, 0, offset, name, full);
  snprintf(text, size, "%s", full);
}

void image_ver_str(Tcl_Interp* interp, const char* name, char* text, uint32_t size) {
  image_ver_str_internal(nvm_interface(interp), name, text, size);
}

// Prints at most eight pieces, one for each ROM slot, the first padded to 20 columns and the
// others to 74. The result is 1 in every case, so it says nothing about success.
int print_uba_ver_string(const char* text) {
  if (!text) return 1;
  std::string s = text;
  size_t start = 0;
  for (int piece = 0; piece < 8; ++piece) {
    const size_t end = s.find(';', start);
    const std::string part = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    printfWrapper(piece == 0 ? "%20s\n" : "%74s\n", part.c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 1;
}

}  // namespace nvm3410
