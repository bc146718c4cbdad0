// The directory-based NVRAM of the 1G line. Every operation reads what it
// needs from the NVRAM; the checksums always come from the NVRAM contents.
#include "family2130/directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "family2130/chip.h"
#include "family2130/nvram_bytes.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ovmapi.h"

using namespace f2130;

namespace f2130 {

// Entries are 12 bytes of three big-endian words. The middle word packs the type in its top byte
// and the length in 32-bit words in its low bits, as DirWrite builds it: a 1024-byte image of type
// 5 gives 0x05000100.
DirEntry ReadEntry(const uint8_t* p) {
  DirEntry e;
  e.load = be32(p);
  e.type_len = be32(p + 4);
  e.offset = be32(p + 8);
  return e;
}

// Exact inverse of ReadEntry, so an entry that is read and written back keeps its bytes.
void WriteEntry(uint8_t* p, const DirEntry& e) {
  put_be32(p, e.load);
  put_be32(p + 4, e.type_len);
  put_be32(p + 8, e.offset);
}

}  // namespace f2130

namespace {

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

// Fetches the run of entries with a single read and decodes it afterwards, so a failed read leaves
// out untouched. The caller provides room for count entries.
uint32_t read_entries(ADAPTER_INFO* r, uint32_t offset, DirEntry* out, uint32_t count) {
  std::vector<uint8_t> raw(count * 12u);
  uint32_t rc = KQReadEeprom(r, offset, raw.data(), static_cast<uint32_t>(raw.size()));
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < count; ++i) out[i] = ReadEntry(raw.data() + 12 * i);
  return 0;
}

// Writes the entry without touching a checksum. The caller has to follow up with DirUpdateChecksum
// for a primary entry or DirExtUpdateChecksum for an extended one.
uint32_t write_entry(ADAPTER_INFO* r, uint32_t offset, const DirEntry& e) {
  uint8_t raw[12];
  WriteEntry(raw, e);
  return KQWriteEeprom(r, offset, raw, sizeof raw);
}

// The first used primary entry of the type, or -1.
int first_of(const DirEntry* entries, uint32_t type) {
  // Erasing clears just the type_len word and leaves the old load and offset behind, so a slot
  // counts as occupied by used(), not by having an offset.
  for (uint32_t i = 0; i < kDirEntries; ++i)
    if (entries[i].used() && entries[i].type() == type) return static_cast<int>(i);
  return -1;
}

// Reads the 16 extended entries listed by an extended-directory entry: its
// length less the check word, never more than 192 bytes.
uint32_t read_extended(ADAPTER_INFO* r, const DirEntry& ext, DirEntry* out) {
  // The buffer starts zeroed, so entries beyond the recorded length decode as zero entries instead
  // of stack contents.
  uint8_t raw[kExtEntryBytes] = {};
  // The recorded length counts the check word, hence the minus one: 49 words give 48 * 4 = 192
  // bytes. The test for zero words keeps the subtraction from wrapping.
  uint64_t n = ext.words() ? (uint64_t{ext.words()} - 1) * 4 : 0;
  n = std::min<uint64_t>(n, kExtEntryBytes);
  // A length of zero skips the read and succeeds with 16 zero entries.
  uint32_t rc = n ? KQReadEeprom(r, ext.offset, raw, static_cast<uint32_t>(n)) : 0;
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < kExtEntries; ++i) out[i] = ReadEntry(raw + 12 * i);
  return 0;
}

// Lowest address at which images may be placed. The free-space search and the compaction both take
// it from here, so they agree on where the area begins.
uint32_t image_area_start(ADAPTER_INFO* r) {
  return IsDeviceSupportManufactureIIRegion(r) ? kImageAreaStartRegionB : kImageAreaStart;
}

// The start is the big-endian word at offset 12 of the bootstrap. On buffered Atmel flash it is
// stored in page-address form and must become a logical offset before it can be compared with
// directory offsets or read from; DirRemoveAllProgramGap converts the other way when it moves the
// boot code.
uint32_t boot_start_of(ADAPTER_INFO* r, const uint8_t* bootstrap) {
  uint32_t start = be32(bootstrap + 12);
  return Nvram_AT_BufferedFlash(r) ? FlashPhysicalToLogicalAddress(r, start) : start;
}

// Rounds up to whole words: 5 becomes 8 and 8 stays 8. The 64-bit type lets 0xFFFFFFFF become
// 0x100000000 instead of wrapping to 0.
uint64_t round4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// One placed thing of the image area: the boot code or a directory entry.
struct Item {
  int index;  // -1 boot code, 0-7 primary, 8-23 extended
  // Held in 64 bits so that start + size cannot wrap when built from 32-bit directory values.
  uint64_t start, size;
  // An end marker occupies no space: its start is the upper limit for images, and its size matters
  // only in being zero or not.
  bool end_marker;
};

// The position in dir becomes the item index, so dir must hold count entries, with the extended
// ones at 8-23. Empty slots are listed too, and the users of the list skip items of size zero.
std::vector<Item> items_of(const DirEntry* dir, uint32_t count, uint32_t boot_start,
                           uint64_t boot_len) {
  std::vector<Item> items;
  items.push_back({-1, boot_start, boot_len, false});
  for (uint32_t i = 0; i < count; ++i)
    items.push_back({static_cast<int>(i), dir[i].offset, dir[i].bytes(), dir[i].type() == kTypeEnd});
  return items;
}

// Every used item must lie inside the NVRAM; a directory that says
// otherwise is corrupt and nothing may be placed or moved by it.
bool items_fit(const std::vector<Item>& items, uint64_t size, const char* who) {
  for (const Item& it : items) {
    if (it.size == 0) continue;
    // For an end marker the start alone has to be in range, since its size describes no stored
    // bytes. An image ending exactly at the NVRAM size still fits.
    uint64_t end = it.end_marker ? it.start : it.start + it.size;
    if (end > size) {
      LogMsg(kLogError, "%s() entry %d at 0x%08lX, 0x%lX bytes, lies past the NVRAM size 0x%lX\r\n",
             who, it.index, ul(it.start), ul(it.size), ul(size));
      return false;
    }
  }
  return true;
}

// Looks at the eight primary entries alone, so it works on a short array as well as on a full one
// of 24.
bool has_extended(const DirEntry* dir) { return first_of(dir, kTypeExtDir) >= 0; }

}  // namespace

// A failed read also gives false, so callers cannot tell it from a different bootstrap magic
// except by the log.
bool IsLegacyBootCode(ADAPTER_INFO* r) {
  uint8_t b[4];
  uint32_t rc = KQReadEeprom(r, 0, b, sizeof b);
  if (rc != 0) {
    LogMsg(kLogError, "IsLegacyBootCode() KQReadEeprom() failed %lu\r\n", ul(rc));
    return false;
  }
  return be32(b) == kBootstrapMagic;
}

// The return value tells whether the check could be carried out, and *valid carries the answer. A
// wrong magic is a completed check: true with *valid 0. False means a read failed.
bool DirValidBootCode(ADAPTER_INFO* r, uint32_t* valid) {
  *valid = 0;
  uint8_t boot[kBootstrapLen];
  uint32_t rc = KQReadEeprom(r, 0, boot, sizeof boot);
  if (rc == 0 && be32(boot) != kBootstrapMagic) {
    LogMsg(kLogError, "DirValidBootCode() not legacy bootcode \r\n");
    return true;
  }
  uint8_t code[12];
  // From here on each read depends on rc still being 0, so the first failure falls through to the
  // single error exit below.
  if (rc == 0) rc = KQReadEeprom(r, boot_start_of(r, boot), code, sizeof code);
  // The top six bits of the first byte must equal 3, which admits 0x0C to 0x0F, and the second
  // word must be zero. Code that fails this can still pass by its version number below.
  if (rc == 0 && (code[0] >> 2) == 3 && be32(code + 4) == 0) {
    *valid = 1;
    return true;
  }
  uint8_t manuf[kManufLen];
  if (rc == 0) rc = KQReadEeprom(r, kManufOffset, manuf, sizeof manuf);
  if (rc != 0) {
    LogMsg(kLogError, "DirValidBootCode() KQReadEeprom() failed %lu\r\n", ul(rc));
    return false;
  }
  // The buffer begins at kManufOffset, so NVRAM addresses have to be rebased before they index it.
  const uint8_t major = manuf[kFwMajorAt - kManufOffset], minor = manuf[kFwMinorAt - kManufOffset];
  // Passes versions from 2.6 upwards: 2.5 fails, 2.6 and 3.0 pass.
  if (major > 2 || (major == 2 && minor > 5)) *valid = 1;
  return true;
}

// Answers true when the bootstrap magic matches, DirValidBootCode accepts the code and the start
// differs from 0x200. Read failures count as no support.
bool IsBootcodeSupportSDID(ADAPTER_INFO* r) {
  if (!IsLegacyBootCode(r)) return false;
  uint32_t valid = 0;
  if (!DirValidBootCode(r, &valid)) {
    LogMsg(kLogError, "IsBootcodeSupportSDID() DirValidBootCode() failed %lu\r\n", 28ul);
    return false;
  }
  if (!valid) return false;
  uint8_t boot[kBootstrapLen];
  uint32_t rc = KQReadEeprom(r, 0, boot, sizeof boot);
  if (rc != 0) {
    LogMsg(kLogError, "IsBootcodeSupportSDID() KQReadEeprom() failed %lu\r\n", ul(rc));
    return false;
  }
  // The start is compared as stored, without the page-address conversion that boot_start_of
  // applies.
  const uint32_t start = be32(boot + 12);
  if (start == 0x200) return false;
  LogMsg(kLogInfo, "IsBootcodeSupportSDID() boot code start 0x%X\r\n", start);
  return true;
}

// Uses the index convention of Item: a negative index selects the boot code, which has no
// directory entry and reports type 0; otherwise the index addresses entries directly and must lie
// within that array.
void DirGetCodeStartandLen(int index, const DirEntry* entries, uint32_t boot_start,
                           uint32_t boot_len, uint32_t* start, uint32_t* length, uint32_t* type) {
  if (index < 0) {
    *start = boot_start;
    *length = boot_len;
    *type = 0;
    return;
  }
  const DirEntry& e = entries[index];
  *start = e.offset;
  *length = static_cast<uint32_t>(e.bytes());
  *type = e.type();
}

// With negate set, the result is the byte that brings the sum of the data to zero modulo 256: a
// sum of 0x34 gives 0xCC. A sum of 0 gives 0x100, which the cast cuts to 0.
uint8_t util_2s_complement(const uint8_t* bytes, uint32_t count, int negate) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return negate ? static_cast<uint8_t>(0x100 - sum) : sum;
}

// The result encodes where the entry lives: 0-7 is a primary slot, 0x80-0x8F an extended slot, and
// -1 means not found. A failed read of the extended directory also gives -1.
int DirFind(ADAPTER_INFO* r, uint32_t type, const DirEntry* entries) {
  if (type <= 0x80) return first_of(entries, type);
  int x = first_of(entries, kTypeExtDir);
  if (x < 0) return -1;
  DirEntry ext[kExtEntries];
  uint32_t rc = read_extended(r, entries[x], ext);
  if (rc != 0) {
    LogMsg(kLogError, "DirFind() KQReadEeprom() failed reading extended directory 0x%08lX\r\n",
           ul(entries[x].offset));
    return -1;
  }
  for (uint32_t i = 0; i < kExtEntries; ++i)
    if (ext[i].used() && ext[i].type() == type) return static_cast<int>(0x80 + i);
  return -1;
}

// The header must be an image of the NVRAM from offset 0 that reaches past the primary directory.
// Extended entries are not taken from it; DirFind reads them from the NVRAM.
int FindFirmDirIndex(ADAPTER_INFO* r, uint32_t type, const uint8_t* header) {
  DirEntry entries[kDirEntries];
  for (uint32_t i = 0; i < kDirEntries; ++i) entries[i] = ReadEntry(header + kDirOffset + 12 * i);
  return DirFind(r, type, entries);
}

uint32_t Find2130EntryInfoInExtendDir(ADAPTER_INFO* r, const uint8_t* header, int index,
                                      DirEntry* entry) {
  *entry = DirEntry{};
  // Accepts the extended indexes that DirFind returns, 0x80 to 0x8F, and rejects primary ones.
  if (index < 0x80 || index >= static_cast<int>(0x80 + kExtEntries)) return OVMAPI_INVALID_PARAMETER;
  DirEntry entries[kDirEntries];
  for (uint32_t i = 0; i < kDirEntries; ++i) entries[i] = ReadEntry(header + kDirOffset + 12 * i);
  int x = first_of(entries, kTypeExtDir);
  // A missing extended directory is reported as success with a zeroed entry, so the caller has to
  // look at the entry as well as the return code.
  if (x < 0) return 0;
  uint8_t raw[12];
  // Index 0x83, for example, reads the 12 bytes at 36 past the start of the extended directory.
  uint32_t rc = KQReadEeprom(r, entries[x].offset + 12u * static_cast<uint32_t>(index - 0x80), raw,
                             sizeof raw);
  if (rc != 0) {
    LogMsg(kLogError, "Find2130EntryInfoInExtendDir() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  *entry = ReadEntry(raw);
  return 0;
}

// Call this after every change to the primary directory. It recomputes from the NVRAM, so the
// entries must already have been written; changes held only in a caller's copy are not counted.
uint32_t DirUpdateChecksum(ADAPTER_INFO* r) {
  uint8_t dir[kDirBytes], block[kManufLen];
  uint32_t rc = KQReadEeprom(r, kDirOffset, dir, sizeof dir);
  if (rc == 0) rc = KQReadEeprom(r, kManufOffset, block, sizeof block);
  if (rc != 0) {
    LogMsg(kLogError, "DirUpdateChecksum() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  // The directory checksum byte lies inside the manufacturing block, which has a CRC of its own.
  // The byte must be set first, or the CRC would cover the old value.
  block[kDirChecksumAt - kManufOffset] = util_2s_complement(dir, sizeof dir, 1);
  // The CRC is stored little-endian, unlike the big-endian directory words.
  put_le32(block + kManufCrcBytes, block_crc(block, kManufCrcBytes));
  rc = KQWriteEeprom(r, kManufOffset, block, sizeof block);
  if (rc != 0)
    LogMsg(kLogError, "DirUpdateChecksum() KQWriteEeprom() failed %lu, offset %lu, len %lu\r\n",
           ul(rc), ul(kManufOffset), ul(kManufLen));
  return rc;
}

uint32_t DirExtUpdateChecksum(ADAPTER_INFO* r) {
  DirEntry entries[kDirEntries];
  uint32_t rc = read_entries(r, kDirOffset, entries, kDirEntries);
  if (rc != 0) {
    LogMsg(kLogError, "DirExtUpdateChecksum() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  int x = first_of(entries, kTypeExtDir);
  // Having no extended directory is not an error, which lets DirRemoveAllProgramGap call this
  // without checking first.
  if (x < 0) return 0;
  uint8_t ext[kExtImageBytes];
  rc = KQReadEeprom(r, entries[x].offset, ext, sizeof ext);
  if (rc != 0) {
    LogMsg(kLogError, "DirExtUpdateChecksum() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  // The CRC covers the 192 bytes of entries and sits directly behind them. When it already
  // matches, the NVRAM write is skipped.
  const uint32_t crc = block_crc(ext, kExtEntryBytes);
  if (crc == le32(ext + kExtEntryBytes)) return 0;
  uint8_t word[4];
  put_le32(word, crc);
  rc = KQWriteEeprom(r, entries[x].offset + kExtEntryBytes, word, sizeof word);
  if (rc != 0)
    LogMsg(kLogError, "DirExtUpdateChecksum() KQWriteEeprom() failed %lu, offset %lu, len %lu\r\n",
           ul(rc), ul(entries[x].offset + kExtEntryBytes), 4ul);
  return rc;
}

// Measures the boot code together with a second part that may follow it directly, so that space
// searches and moves treat the two as one block.
uint32_t DirNVRAMGetBootStartandLen(ADAPTER_INFO* r, uint32_t* start, uint32_t* length,
                                    uint32_t* extended) {
  uint8_t boot[kBootstrapLen];
  uint32_t rc = KQReadEeprom(r, 0, boot, sizeof boot);
  uint8_t tail[8];
  const uint32_t s = boot_start_of(r, boot);
  const uint64_t len = uint64_t{be32(boot + 8)} * 4;
  // The sum is formed in 64 bits and tested first, because the narrowing cast in the next read
  // would otherwise wrap to a low address.
  if (rc == 0 && (s + len > 0xFFFFFFFFull || len > 0xFFFFFFFFull)) rc = kDirBadSize;
  if (rc == 0) rc = KQReadEeprom(r, static_cast<uint32_t>(s + len), tail, sizeof tail);
  if (rc != 0) {
    LogMsg(kLogError, "DirNVRAMGetBootStartandLen() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  uint64_t total = len;
  *extended = 0;
  // A second part is recognised by the same magic right behind the first. Its next word is a byte
  // length that leaves out the 8 header bytes: a first part of 0x1000 bytes and a word of 0x200
  // give 0x1208 in total.
  if (be32(tail) == kBootstrapMagic) {
    total += uint64_t{be32(tail + 4)} + 8;
    *extended = 1;
  }
  if (total > 0xFFFFFFFFull) return kDirBadSize;
  *start = s;
  *length = static_cast<uint32_t>(total);
  return 0;
}

// Removes a type by clearing the type_len word of its entry and resealing the directory concerned.
// The image bytes stay in the NVRAM, but their space counts as free from then on.
uint32_t DirErase(ADAPTER_INFO* r, uint32_t type, DirEntry* entries) {
  LogMsg(kLogError, "DirErase() type 0x%X\r\n", type);
  // What is erased is what the NVRAM lists now, not the caller's copy.
  DirEntry nv[kDirEntries];
  uint32_t rc = read_entries(r, kDirOffset, nv, kDirEntries);
  if (rc != 0) {
    LogMsg(kLogError, "DirErase() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  const int index = DirFind(r, type, nv);
  if (index >= 0x80) {
    const int x = first_of(nv, kTypeExtDir);
    DirEntry ext[kExtEntries];
    if ((rc = read_extended(r, nv[x], ext)) != 0) {
      LogMsg(kLogError, "DirErase() KQReadEeprom() failed reading extended directory 0x%08lX\r\n",
             ul(nv[x].offset));
      return rc;
    }
    const uint32_t i = static_cast<uint32_t>(index - 0x80);
    LogMsg(kLogError, "DirErase() Extended directory entry %X (%X) has been erased\r\n", index, type);
    const uint8_t zero[4] = {};
    // The +4 addresses the type_len word: index 0x82 is entry 2, so the write goes to 2 * 12 + 4 =
    // 28 past the directory start.
    rc = KQWriteEeprom(r, nv[x].offset + 12 * i + 4, zero, sizeof zero);
    if (rc != 0) {
      LogMsg(kLogError, "DirErase() KQWriteEeprom() failed erasing extended directory 0x%08lX\r\n",
             ul(nv[x].offset));
      return rc;
    }
    if ((rc = DirExtUpdateChecksum(r)) != 0) {
      LogMsg(kLogError, "DirErase() DirExtUpdateChecksum() failed for extended directory\r\n");
      return rc;
    }
    return 0;
  }
  if (index >= 0) {
    LogMsg(kLogError, "DirErase() Directory entry %X (%X) has been erased\r\n", index, type);
    const uint8_t zero[4] = {};
    const uint32_t at = kDirOffset + 12 * static_cast<uint32_t>(index) + 4;
    rc = KQWriteEeprom(r, at, zero, sizeof zero);
    if (rc != 0) {
      LogMsg(kLogError, "DirErase() KQWriteEeprom() failed %lu, offset %lu\r\n", ul(rc), ul(at));
      return rc;
    }
    // Keeps the caller's copy in step, if one was passed. This happens for primary entries only;
    // the extended branch leaves the copy alone.
    if (entries) entries[index].type_len = 0;
    if ((rc = DirUpdateChecksum(r)) != 0) {
      LogMsg(kLogError, "DirErase() DirUpdateChecksum() failed for primary directory\r\n");
      return rc;
    }
    return 0;
  }
  LogMsg(kLogError, "DirErase() Can not find type 0x%X\r\n", type > 0x80 ? kTypeExtDir : type);
  return kDirNotFound;
}

// Loads the directories into dir and picks the slot for a type: the slot it already has if
// overwrite is set, otherwise the first free one. dir needs room for 24 entries. An existing type
// without overwrite returns kDirTypeExists.
uint32_t DirFindEntry(ADAPTER_INFO* r, DirEntry* dir, uint32_t type, int* index, bool overwrite) {
  uint32_t rc = read_entries(r, kDirOffset, dir, kDirEntries);
  if (rc != 0) {
    LogMsg(kLogError, "DirFindEntry() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  bool extended = false;
  for (uint32_t i = 0; i < kDirEntries; ++i) {
    if (!dir[i].used() || dir[i].type() != kTypeExtDir) continue;
    uint8_t raw[kExtEntryBytes];
    if ((rc = KQReadEeprom(r, dir[i].offset, raw, sizeof raw)) != 0) {
      LogMsg(kLogError,
             "DirFindEntry() KQReadEeprom() failed reading extended directory 0x%08lX\r\n",
             ul(dir[i].offset));
      return rc;
    }
    // Extended entries go behind the eight primary ones. Without an extended directory these 16
    // slots keep what the caller put there, so the caller has to zero them beforehand, as DirWrite
    // does.
    for (uint32_t k = 0; k < kExtEntries; ++k) dir[kDirEntries + k] = ReadEntry(raw + 12 * k);
    extended = true;
  }
  if (type < 0x80) {
    int found = first_of(dir, type);
    if (found >= 0) {
      if (!overwrite) return kDirTypeExists;
      // Cleared in the caller's copy and not in the NVRAM. The space search then treats the old
      // image's area as free, while the stored entry stays until the new one is written over it.
      dir[found].type_len = 0;
      *index = found;
      return 0;
    }
    for (uint32_t i = 0; i < kDirEntries; ++i)
      if (!dir[i].used()) {
        *index = static_cast<int>(i);
        return 0;
      }
    LogMsg(kLogError, "No dirtory space (Max=%d)\r\n", 8);
    return kDirNoEntry;
  }
  if (!extended) {
    // A new extended directory is created on demand, and its first slot, 0x80, is handed back.
    rc = DirCreateExtdir(r, dir, index);
    if (rc != 0) LogMsg(kLogError, "No extended dirtory space (Max=%d)\r\n", 16);
    return rc;
  }
  const DirEntry& ext = dir[first_of(dir, kTypeExtDir)];
  for (uint32_t i = 0; i < kExtEntries; ++i) {
    DirEntry& e = dir[kDirEntries + i];
    if (!e.used() || e.type() != type) continue;
    if (!overwrite) return kDirTypeExists;
    // Unlike a primary entry, a replaced extended entry is cleared in the NVRAM at once and the
    // directory resealed. The type is therefore unlisted until the caller writes the new entry.
    e.type_len = 0;
    const uint8_t zero[4] = {};
    rc = KQWriteEeprom(r, ext.offset + 12 * i + 4, zero, sizeof zero);
    if (rc != 0) {
      LogMsg(kLogError,
             "DirFindEntry() KQWriteEeprom() failed erasing extended directory 0x%08lX\r\n",
             ul(ext.offset));
      return rc;
    }
    if ((rc = DirExtUpdateChecksum(r)) != 0) {
      LogMsg(kLogError, "DirFindEntry() DirExtUpdateChecksum() failed for extended directory\r\n");
      return rc;
    }
    *index = static_cast<int>(0x80 + i);
    return 0;
  }
  for (uint32_t i = 0; i < kExtEntries; ++i)
    if (!dir[kDirEntries + i].used()) {
      *index = static_cast<int>(0x80 + i);
      return 0;
    }
  LogMsg(kLogError, "DirFindEntry() No extended dirtory space (Max=%d)\r\n", 16);
  return kDirNoEntry;
}

// Needs the full 24-entry array, with the extended part holding the initial contents. The order is
// block, primary entry, checksum: if writing the block fails, no directory entry points at it yet.
uint32_t DirCreateExtdir(ADAPTER_INFO* r, DirEntry* dir, int* index) {
  LogMsg(kLogError, "DirCreateExtdir()\r\n");
  int slot = -1;
  for (uint32_t i = 0; i < kDirEntries && slot < 0; ++i)
    if (!dir[i].used()) slot = static_cast<int>(i);
  if (slot < 0) {
    LogMsg(kLogError, "DirCreateExtdir() No directory space (%d)\r\n", 8);
    return kDirNoEntry;
  }
  uint32_t offset = 0;
  // No extended entry exists in dir yet, so the search considers the eight primary entries and the
  // boot code. It may compact the area and change offsets in dir on the way.
  uint32_t rc = DirFindNvramSpace(r, dir, &offset, kExtImageBytes, true);
  if (rc != 0) {
    LogMsg(kLogError, "DirCreateExtdir() DirFindNvramSpace() failed %lu\r\n", ul(rc));
    return rc;
  }
  LogMsg(kLogError,
         "DirCreateExtdir() Create Extended directory block %d bytes at NVRAM offset 0x%08lX\r\n",
         static_cast<int>(kExtImageBytes), ul(offset));
  uint8_t ext[kExtImageBytes];
  for (uint32_t i = 0; i < kExtEntries; ++i) WriteEntry(ext + 12 * i, dir[kDirEntries + i]);
  put_le32(ext + kExtEntryBytes, block_crc(ext, kExtEntryBytes));
  rc = KQWriteEeprom(r, offset, ext, kExtEntryBytes);
  if (rc == 0) rc = KQWriteEeprom(r, offset + kExtEntryBytes, ext + kExtEntryBytes, 4);
  if (rc != 0) {
    LogMsg(kLogError, "DirCreateExtdir() KQWriteEeprom() failed %lu, offset 0x%08lX, len %lu\r\n",
           ul(rc), ul(offset), ul(kExtImageBytes));
    return rc;
  }
  // The slot is filled after the search and the block write, so the new directory is not mistaken
  // for an existing image while its own place is being chosen.
  dir[slot] = DirEntry{0, kExtTypeLen, offset};
  LogMsg(kLogError, "DirCreateExtdir() Create Extended Directory in primary block (index=%u)\r\n",
         static_cast<unsigned>(slot));
  const uint32_t at = kDirOffset + 12 * static_cast<uint32_t>(slot);
  rc = write_entry(r, at, dir[slot]);
  if (rc != 0) {
    LogMsg(kLogError, "DirCreateExtdir() KQWriteEeprom() failed %lu, offset 0x%08lX\r\n", ul(rc),
           ul(at));
    return rc;
  }
  *index = 0x80;
  rc = DirUpdateChecksum(r);
  if (rc != 0) LogMsg(kLogError, "DirCreateExtdir() DirUpdateChecksum() failed %lu\r\n", ul(rc));
  return rc;
}

// First-fit search from the start of the image area. If no gap is large enough, it falls back on
// compaction, which moves images in the NVRAM and updates their offsets in dir, so callers must
// not reuse offsets copied earlier.
uint32_t DirFindNvramSpace(ADAPTER_INFO* r, DirEntry* dir, uint32_t* offset, uint32_t length,
                           bool with_boot_code) {
  uint32_t size = 0;
  uint32_t rc = GetNvramSize(r, &size);
  if (rc != 0) {
    LogMsg(kLogError, "DirFindNvramSpace() GetNvramSize() failed %lu\r\n", ul(rc));
    return rc;
  }
  const bool extended = has_extended(dir);
  const uint32_t count = extended ? kAllEntries : kDirEntries;
  const uint64_t len = round4(length);
  uint32_t boot_start = 0, boot_len = 0, ext_flag = 0;
  // Without the boot code its length stays 0, and the search skips that item.
  if (with_boot_code && (rc = DirNVRAMGetBootStartandLen(r, &boot_start, &boot_len, &ext_flag)) != 0) {
    LogMsg(kLogError, "DirFindNvramSpace() DirNVRAMGetBootStartandLen() failed %lu\r\n", ul(rc));
    return rc;
  }
  LogMsg(kLogError,
         "DirFindNvramSpace() len=0x%X. nvram has%sextended directory entries, nvram size 0x%X, "
         "max_stages=%d\r\n",
         static_cast<unsigned>(len), extended ? " " : " NO ", size, static_cast<int>(count));
  if (size == 0) {
    LogMsg(kLogError, "DirFindNvramSpace() invalid NVRAM size %lu\r\n", ul(size));
    return kDirBadSize;
  }
  const std::vector<Item> items = items_of(dir, count, boot_start, boot_len);
  if (!items_fit(items, size, "DirFindNvramSpace")) return OVMAPI_EEPROM_CORRUPTED;

  uint64_t cand = image_area_start(r);
  bool restart = true, room = true;
  // Items are not sorted by address, so after the candidate jumps past one image, the images
  // already tested must be tested again. A jump always raises the candidate, so the loop ends.
  while (restart && room) {
    restart = false;
    uint64_t end = size;
    for (const Item& it : items) {
      if (cand + len > end) {
        room = false;
        break;
      }
      if (it.size == 0) continue;
      if (it.end_marker) {
        // Lowers the limit for the items that follow in the list. The check after the loop covers
        // a marker that comes last or after images already tested.
        end = it.start;
        continue;
      }
      LogMsg(kLogError, "DirFindNvramSpace() %d, offset=%X, code start=%X, len=%X\r\n", it.index,
             static_cast<unsigned>(cand), static_cast<unsigned>(it.start),
             static_cast<unsigned>(it.size));
      // Half-open ranges: touching is not overlapping. A candidate at 0x1000 for 0x400 bytes meets
      // an image at 0x1200 of 0x800 bytes, so it moves to 0x1A00.
      if (it.start < cand + len && cand < it.start + it.size) {
        cand = it.start + it.size;
        restart = true;
        break;
      }
    }
    if (!restart && room && cand + len > end) room = false;
  }
  if (room) {
    *offset = static_cast<uint32_t>(cand);
    return 0;
  }
  // Compaction is asked to stop as soon as one gap holds the request, not to pack the whole area.
  rc = DirRemoveAllProgramGap(r, dir, &boot_start, boot_len, offset, length, false, extended);
  if (rc != 0)
    LogMsg(kLogError, "DirFindNvramSpace() DirRemoveAllProgramGap() failed %lu\r\n", ul(rc));
  return rc;
}

// Slides images down towards the start of the area in rising address order, rewriting the matching
// entry after each move. With compact_all it keeps packing; without it, it stops at the first gap
// of at least length bytes. *offset receives the start of the free space.
uint32_t DirRemoveAllProgramGap(ADAPTER_INFO* r, DirEntry* dir, uint32_t* boot_start,
                                uint32_t boot_len, uint32_t* offset, uint32_t length,
                                bool compact_all, bool extended) {
  LogMsg(kLogError, "DirRemoveAllProgramGap()\r\n");
  const uint32_t count = extended ? kAllEntries : kDirEntries;
  uint32_t size = 0;
  uint32_t rc = GetNvramSize(r, &size);
  if (rc != 0) {
    LogMsg(kLogError, "DirRemoveAllProgramGap() GetNvramSize() failed %lu\r\n", ul(rc));
    return rc;
  }
  if (size == 0) {
    LogMsg(kLogError, "DirRemoveAllProgramGap() invalid NVRAM size %lu\r\n", ul(size));
    return kDirBadSize;
  }
  const uint64_t area = image_area_start(r);
  std::vector<Item> items = items_of(dir, count, *boot_start, boot_len);
  if (!items_fit(items, size, "DirRemoveAllProgramGap")) return OVMAPI_EEPROM_CORRUPTED;
  // used begins at the area start, so it reads as the address where packed images would end. With
  // a start of 0x1000 and 0x3000 bytes of images it is 0x4000, and a request of 0x800 needs a
  // limit of at least 0x4800. A request that cannot fit is thus refused before anything moves.
  uint64_t used = area, end = size;
  for (const Item& it : items) {
    if (it.end_marker && it.size) end = it.start;
    else used += it.size;
  }
  const uint64_t len = round4(length);
  if (used + len > end) {
    LogMsg(kLogError,
           "DirRemoveAllProgramGap() Insufficient NVRAM space.\r\nNeeded 0x%08lX (%lu) bytes, but "
           "only 0x%08lX (%lu) left.\r\n",
           ul(len), ul(len), ul(end > used ? end - used : 0), ul(end > used ? end - used : 0));
    return kDirNoRoom;
  }
  // Two images that share bytes cannot both be moved intact.
  for (size_t a = 0; a < items.size(); ++a)
    for (size_t b = a + 1; b < items.size(); ++b) {
      const Item &x = items[a], &y = items[b];
      if (!x.size || !y.size || x.end_marker || y.end_marker) continue;
      if (x.start < y.start + y.size && y.start < x.start + x.size) {
        LogMsg(kLogError, "DirRemoveAllProgramGap() entries %d and %d overlap\r\n", x.index, y.index);
        return OVMAPI_EEPROM_CORRUPTED;
      }
    }
  LogMsg(kLogError, "Running NVRAM gap cleanning routine...\r\n");
  // Keeps the index and not the offset, because the extended directory is itself an image that may
  // move during the loop.
  const int x = first_of(dir, kTypeExtDir);
  uint64_t cursor = area;
  bool moved = false;
  for (uint32_t pass = 0;; ++pass) {
    if (cursor >= end) return kDirNoRoom;
    Item* next = nullptr;
    // Picks the lowest image at or above the cursor. Images already packed start below it and drop
    // out; an exact hit ends the scan, since nothing can start lower.
    for (Item& it : items) {
      if (!it.size || it.end_marker || it.start < cursor) continue;
      if (!next || it.start < next->start) next = &it;
      if (it.start == cursor) break;
    }
    const uint64_t next_start = next ? next->start : end;
    if ((compact_all && pass == count) || (!compact_all && next_start - cursor >= len) ||
        (!next && !compact_all) || pass > count) {
      // In gap mode, running out of images with too little room before the limit is a failure,
      // even if images have been moved.
      if (!compact_all && next_start - cursor < len) return kDirNoRoom;
      *offset = static_cast<uint32_t>(cursor);
      if (moved) {
        // Entries are rewritten during the moves, but the checksums are renewed here, once, and
        // only if something moved.
        if ((rc = DirExtUpdateChecksum(r)) != 0) {
          LogMsg(kLogError,
                 "DirRemoveAllProgramGap() DirExtUpdateChecksum() failed to update ext dir "
                 "checksum, uRet = %lu\r\n",
                 ul(rc));
          return rc;
        }
        if ((rc = DirUpdateChecksum(r)) != 0) {
          LogMsg(kLogError,
                 "DirRemoveAllProgramGap() DirUpdateChecksum() failed to update dir checksum, "
                 "uRet = %lu\r\n",
                 ul(rc));
          return rc;
        }
      }
      return 0;
    }
    // When packing everything, the passes left after the last image just count up to the exit
    // condition.
    if (!next) continue;
    if (next->start > cursor) {
      std::vector<uint8_t> buf;
      try {
        // The whole image is held in memory because source and target may overlap: moving 0x1000
        // bytes down by 0x200 writes over the image's own beginning.
        buf.resize(next->size);
      } catch (...) {
        LogMsg(kLogError, "DirRemoveAllProgramGap() calloc() failed\r\n");
        return kDirNoMemory;
      }
      const uint32_t n = static_cast<uint32_t>(next->size);
      LogMsg(kLogError, "Moving image size 0x%08X from offset 0x%08X to 0x%08X\r\n", n,
             static_cast<unsigned>(next->start), static_cast<unsigned>(cursor));
      LogMsg(kLogError, "Reading data from 0x%08X...\r\n", static_cast<unsigned>(next->start));
      if ((rc = KQReadEeprom(r, static_cast<uint32_t>(next->start), buf.data(), n)) != 0) {
        LogMsg(kLogError, "DirRemoveAllProgramGap() KQReadEeprom() failed %lu\r\n", ul(rc));
        return rc;
      }
      LogMsg(kLogError, "Writing data to 0x%08X...\r\n", static_cast<unsigned>(cursor));
      // The data is written before the entry that points to it is changed.
      if ((rc = KQWriteEeprom(r, static_cast<uint32_t>(cursor), buf.data(), n)) != 0) {
        LogMsg(kLogError, "DirRemoveAllProgramGap() KQWriteEeprom() failed %lu, offset %lu, len %lu\r\n",
               ul(rc), ul(cursor), ul(n));
        return rc;
      }
      LogMsg(kLogError, "Updating directory...\r\n");
      const uint32_t to = static_cast<uint32_t>(cursor);
      if (next->index < 0) {
        *boot_start = to;
        uint8_t boot[kBootstrapLen];
        if ((rc = KQReadEeprom(r, 0, boot, sizeof boot)) != 0) return rc;
        // On 264-byte pages the start is kept in page-address form.
        put_be32(boot + 12, Nvram_AT_BufferedFlash(r) ? FlashLogicalToPhysicalAddress(r, to) : to);
        // The bootstrap has its own CRC over its first 16 bytes, which include the start word, so
        // it must be recomputed after that word changes.
        put_le32(boot + 16, block_crc(boot, 16));
        if ((rc = KQWriteEeprom(r, 0, boot, sizeof boot)) != 0) return rc;
      } else if (next->index < static_cast<int>(kDirEntries)) {
        DirEntry& e = dir[next->index];
        e.offset = to;
        uint8_t word[4];
        put_be32(word, to);
        // Only the offset word, 8 bytes into the entry, is rewritten: for index 2 that is
        // kDirOffset + 32.
        if ((rc = KQWriteEeprom(r, kDirOffset + 12 * next->index + 8, word, 4)) != 0) return rc;
      } else {
        DirEntry& e = dir[next->index];
        e.offset = to;
        // Item indexes 8-23 map to extended slots 0-15.
        const uint32_t i = static_cast<uint32_t>(next->index) - kDirEntries;
        LogMsg(kLogError,
               "DirRemoveAllProgramGap() ext_offset=%x, entry=%x, dir off=%x, ext_firm_start=%x.\r\n",
               dir[x].offset, i, dir[x].offset + 12 * i, to);
        if ((rc = write_entry(r, dir[x].offset + 12 * i, e)) != 0) return rc;
        // The extended directory itself may have moved before.
      }
      // The list must show the new place: once the cursor passes it, the image is no longer
      // picked. With the old start it could be chosen and moved a second time.
      next->start = cursor;
      moved = true;
    }
    cursor += next->size;
  }
}

// Stores an image and lists it, replacing one of the same type. The order is slot, space, image
// data, directory entry, checksum, so a failed data write leaves no new entry pointing at
// incomplete data.
uint32_t DirWrite(ADAPTER_INFO* r, uint32_t type, const uint8_t* data, uint32_t length,
                  uint32_t load, uint32_t selector, uint32_t set_flag) {
  const uint64_t len = round4(length);
  // The word count must stay within 0x3FFFFF, the low 22 bits, because bits 22 and 23 of the same
  // word carry the flag and the type starts at bit 24.
  if (type > 0xFF || length == 0 || !data || len / 4 > 0x3FFFFF) {
    LogMsg(kLogError, "DirWrite() invalid image type 0x%X or length %lu\r\n", type, ul(length));
    return OVMAPI_INVALID_PARAMETER;
  }
  // Zeroed so that the extended slots read as empty when no extended directory exists;
  // DirCreateExtdir writes them out as the initial contents.
  DirEntry dir[kAllEntries] = {};
  int index = -1;
  uint32_t rc = DirFindEntry(r, dir, type, &index, true);
  if (rc != 0) {
    LogMsg(kLogError, "DirWrite() DirFindEntry() failed %lu\r\n", ul(rc));
    return rc;
  }
  // The image goes out in whole words; the caller's bytes are copied into a
  // zero-padded buffer so nothing is read past them.
  std::vector<uint8_t> image(len, 0);
  memcpy(image.data(), data, length);
  LogMsg(kLogError, "DirWrite() DirFindEntry id=0x%x, entry=%d\r\n", type, index);
  uint32_t offset = 0;
  // This may compact the area and move the extended directory, so addresses inside it are computed
  // from dir after this call.
  rc = DirFindNvramSpace(r, dir, &offset, static_cast<uint32_t>(len), true);
  if (rc != 0) {
    LogMsg(kLogError, "DirWrite() DirFindNvramSpace() failed %lu\r\n", ul(rc));
    return rc;
  }
  LogMsg(kLogError, "Programming %lu bytes to eeprom offset 0x%08X\r\n", ul(len), offset);
  rc = KQWriteEeprom(r, offset, image.data(), static_cast<uint32_t>(len));
  if (rc != 0) {
    LogMsg(kLogError, "DirWrite() KQWriteEeprom() failed %lu, offset %lu, len %lu\r\n", ul(rc),
           ul(offset), ul(len));
    return rc;
  }
  // For type 0x21 and 10 bytes, rounded to 12, the word is 0x21000003. With set_flag it becomes
  // 0x21400003 for selector 1 and 0x21800003 for other selectors.
  uint32_t word = type << 24 | static_cast<uint32_t>(len / 4);
  if (set_flag) word |= selector == 1 ? 1u << 22 : 1u << 23;
  const DirEntry e{load, word, offset};
  auto log_entry = [&] {
    LogMsg(kLogError, "code len           = 0x%08X\r\n", static_cast<unsigned>(len));
    LogMsg(kLogError, "sram_start_address = 0x%08X\r\n", load);
    LogMsg(kLogError, "code_start_address = 0x%08X\r\n", offset);
  };
  if (index < 0x80) {
    LogMsg(kLogError, "Updating Directory...\r\n");
    log_entry();
    dir[index] = e;
    const uint32_t at = kDirOffset + 12 * static_cast<uint32_t>(index);
    if ((rc = write_entry(r, at, e)) != 0) {
      LogMsg(kLogError, "DirWrite() KQWriteEeprom() failed %lu, offset %lu, len %lu\r\n", ul(rc),
             ul(at), 12ul);
      return rc;
    }
    rc = DirUpdateChecksum(r);
    if (rc != 0)
      LogMsg(kLogError, "DirWrite() DirUpdateChecksum() failed to update dir_checksum, uRet = %lu\r\n",
             ul(rc));
    return rc;
  }
  const int x = first_of(dir, kTypeExtDir);
  if (x < 0) {
    LogMsg(kLogError, "DirWrite() no extended directory for type 0x%X\r\n", type);
    return kDirNotFound;
  }
  const uint32_t i = static_cast<uint32_t>(index - 0x80);
  LogMsg(kLogError, "Updating Extended Directory...\r\n");
  log_entry();
  LogMsg(kLogError, "block offset %x, directory offset =%x\r\n", dir[x].offset,
         dir[x].offset + 12 * i);
  // When a type is being replaced, DirFindEntry has already cleared this entry, so putting it back
  // restores an unused slot and not the former image.
  const DirEntry old = dir[kDirEntries + i];
  dir[kDirEntries + i] = e;
  if ((rc = write_entry(r, dir[x].offset + 12 * i, e)) != 0) {
    LogMsg(kLogError, "DirWrite() KQWriteEeprom() failed %lu, offset %lu, len %lu\r\n", ul(rc),
           ul(dir[x].offset + 12 * i), 12ul);
    // A torn entry would leave the extended directory half new under its
    // old checksum: the old entry goes back, sealed.
    if (write_entry(r, dir[x].offset + 12 * i, old) == 0) DirExtUpdateChecksum(r);
    return rc;
  }
  if ((rc = DirExtUpdateChecksum(r)) != 0) {
    LogMsg(kLogError,
           "DirWrite() DirExtUpdateChecksum() failed to update ext dir checksum, uRet = %lu\r\n",
           ul(rc));
    // The new entry cannot be sealed, so it is taken out again. The result of the erase is
    // ignored, and the caller gets the checksum error that caused it.
    DirErase(r, type, nullptr);
    return rc;
  }
  // The primary checksum is renewed after an extended write too, and a failure here also withdraws
  // the new entry.
  if ((rc = DirUpdateChecksum(r)) != 0) {
    LogMsg(kLogError, "DirWrite() DirUpdateChecksum() failed to update dir checksum, uRet = %lu\r\n",
           ul(rc));
    DirErase(r, type, nullptr);
    return rc;
  }
  return 0;
}
