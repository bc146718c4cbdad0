/*
 * Converts between the 256-byte VPD block and the fixed-size record, in both directions. Reading
 * walks the ID string, the read-only region and its keyword fields up to the RV checksum; writing
 * lays out the same sequence and closes it with a checksum and an end tag at byte 127. The public
 * functions come in two sets that share one reader and one writer, and a VpdSet passed to the
 * reader and to the defaults picks the console and the default texts. Nothing is kept between
 * calls; record and block belong to the caller.
 */
#include "formats/vpd_block.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/adapter.h"
#include "engine/engine_console.h"

namespace {

// What differs between the two sets of block rules.
struct VpdSet {
  VpdConsole console;
  const char* product_name;
  const char* part_number;  // a reference board of the line
};

const VpdSet kSecondGeneration{VpdConsole::standard_output,
                               "Tessaly Velmax II Ethernet Controller", "RB3410-A01"};
const VpdSet kTenGigLine{VpdConsole::engine_console, "Tessaly TSX46020 Velmax II 10 GigE",
                         "RB46020-A01"};

// The separate declaration carries the format attribute, which lets the compiler check the
// arguments from the third on against the format.
void say(VpdConsole console, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(VpdConsole console, const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return;
  if (console == VpdConsole::standard_output) {
    fputs(buf, stdout);
  } else {
    // The finished text is passed through "%s", so a percent sign that came from the block's bytes
    // is not read as a format.
    printfWrapper("%s", buf);
  }
}

// N is taken from the array itself, so a text that is too long is cut to N - 1 characters and
// still ends in a zero.
template <size_t N>
void put_text(char (&field)[N], const char* text) {
  snprintf(field, N, "%s", text);
}

// Overwrites just the fields whose bits are set in mask, so part of a record can be reset while
// the rest keeps what was read. yb has no bit and stays as it is.
void set_defaults(_vpd_info_t* r, uint32_t mask, const VpdSet& set) {
  if (!r) return;
  if (mask & kVpdDefProductName) put_text(r->product_name, set.product_name);
  if (mask & kVpdDefPartNumber) put_text(r->part_number, set.part_number);
  if (mask & kVpdDefEcNumber) put_text(r->ec_number, "220197-2");
  if (mask & kVpdDefSerialNumber) put_text(r->serial_number, "0123456789");
  if (mask & kVpdDefManufacturingId) {
    // Four digits with leading zeros and the closing zero fill the five bytes exactly: 0x1A would
    // give "001a".
    snprintf(r->manufacturing_id, sizeof r->manufacturing_id, "%04x",
             static_cast<unsigned>(kOrvaneVendorId & 0xFFFF));
  }
  if (mask & kVpdDefAssetTag) put_text(r->asset_tag, "XYZ01234567");
  if (mask & kVpdDefV0) r->v0[0] = '\0';
  if (mask & kVpdDefV1) r->v1[0] = '\0';
}

// The record is cleared before anything is checked, so an early return leaves empty fields
// wherever nothing was read yet. The clearing also ends the texts: each text limit used below is
// one less than its array, and the copies add no zero.
void read_block(_vpd_info_t* r, const uint8_t* b, int verbose, const VpdSet& set) {
  if (!r) return;
  memset(r, 0, sizeof *r);
  if (!b) return;
  const size_t size = kVpdBlockSize;
  if (!vpd_check_region(kVpdIdTag, b, size, 48)) {
    if (verbose) say(set.console, "** Error: No valid VPD header found\n");
    return;
  }
  // The check above caps id_len at 48, so the last of the 49 name bytes stays zero and ro is at
  // most 51.
  const size_t id_len = static_cast<size_t>(b[1]) | static_cast<size_t>(b[2]) << 8;
  memcpy(r->product_name, b + 3, id_len);
  const size_t ro = 3 + id_len;
  // The limit keeps the region inside the first 128 bytes whatever the name's length: 3 + id_len +
  // 3 + (122 - id_len) = 128.
  if (!vpd_check_region(kVpdReadOnlyTag, b + ro, size - ro, static_cast<uint32_t>(122 - id_len))) {
    if (set.console == VpdConsole::standard_output) say(set.console, "rRegion vpd_check_region failed");
    return;
  }
  struct Field {
    const char* keyword;
    uint32_t maximum;
    uint8_t* destination;
    uint8_t* copied;
  };
  // Fields may come in any order, as each position is tried against the whole table. YB alone
  // reports its copied length, because it is raw data that may hold zeros.
  const Field fields[] = {
      {"PN", 16, reinterpret_cast<uint8_t*>(r->part_number), nullptr},
      {"EC", 10, reinterpret_cast<uint8_t*>(r->ec_number), nullptr},
      {"SN", 16, reinterpret_cast<uint8_t*>(r->serial_number), nullptr},
      {"MN", 4, reinterpret_cast<uint8_t*>(r->manufacturing_id), nullptr},
      {"V0", 16, reinterpret_cast<uint8_t*>(r->v0), nullptr},
      {"YB", 128, r->yb, &r->yb_len},
  };
  size_t cursor = ro + 3;
  while (cursor < kVpdBlockData) {
    int found = -1;
    for (const Field& f : fields) {
      // -1 means that this keyword does not match and the next one is tried; any other result
      // settles the position. On 0 the cursor has already moved to the next field.
      found = vpd_check_field(b, size, cursor, f.keyword, f.maximum, f.destination, f.copied,
                              set.console);
      if (found != -1) break;
    }
    if (found == 0) continue;
    if (found == -2) return;  // a field that would leave the block
    if (b[cursor] == 'R' && b[cursor + 1] == 'V') {
      // Accepted from byte 0, or from the VPD-R tag only as some tools write it.
      const size_t checksum_at = cursor + 3;
      uint8_t from_start = 0;
      uint8_t from_vpd_r = 0;
      // The checksum byte is part of the sum and makes it zero modulo 256: if the bytes before it
      // add up to 0x3A, it must be 0xC6. The cursor is below 128 here, so checksum_at is at most
      // 130 and stays in the block.
      for (size_t i = 0; i <= checksum_at; ++i) {
        from_start = static_cast<uint8_t>(from_start + b[i]);
        if (i >= ro) from_vpd_r = static_cast<uint8_t>(from_vpd_r + b[i]);
      }
      if (from_start != 0 && from_vpd_r != 0) {
        say(set.console, "** Error: Invalid checksum in RV field\n");
        // The mask 0x5E covers PN, EC, SN, MN and V0; the product name and YB keep what was read.
        set_defaults(r, kVpdDefCorrupt, set);
      }
      return;
    }
    say(set.console, "** Error: unknow field %c%c found\n", b[cursor], b[cursor + 1]);
    set_defaults(r, kVpdDefCorrupt, set);
    return;
  }
}

// Does no bounds check: write_block has to prove the total size first, and len must fit the single
// length byte.
bool put_keyword(uint8_t* b, size_t& cursor, const char* keyword, const uint8_t* data,
                 size_t len) {
  b[cursor] = static_cast<uint8_t>(keyword[0]);
  b[cursor + 1] = static_cast<uint8_t>(keyword[1]);
  b[cursor + 2] = static_cast<uint8_t>(len);
  memcpy(b + cursor + 3, data, len);
  cursor += 3 + len;
  return true;
}

bool write_block(const _vpd_info_t* r, uint8_t* b) {
  if (!b) return false;
  // Zeroing comes before the other checks, so each later failure hands back an all-zero block, and
  // on success the unused bytes are zero.
  memset(b, 0, kVpdBlockSize);
  if (!r) return false;
  const size_t name_len = strnlen(r->product_name, sizeof r->product_name - 1);
  struct Text {
    const char* keyword;
    const char* text;
    size_t len;
  };
  const Text texts[] = {
      {"PN", r->part_number, strnlen(r->part_number, sizeof r->part_number - 1)},
      {"EC", r->ec_number, strnlen(r->ec_number, sizeof r->ec_number - 1)},
      {"SN", r->serial_number, strnlen(r->serial_number, sizeof r->serial_number - 1)},
      {"MN", r->manufacturing_id, strnlen(r->manufacturing_id, sizeof r->manufacturing_id - 1)},
  };
  const size_t v0_len = strnlen(r->v0, sizeof r->v0 - 1);
  if (r->yb_len > sizeof r->yb) return false;

  const size_t L = name_len + 1;
  // The reader takes an ID string of at most 48 bytes, its zero included: a
  // longer one would make the whole block unreadable.
  if (L > 48) return false;
  // Adds up the layout before a byte is written. A 37-character name (L = 38) with PN, EC, SN and
  // MN of 10, 8, 10 and 4 characters needs 44 + 13 + 11 + 13 + 7 + 4 = 92 bytes. These four are
  // written even when empty; V0 and YB are left out then.
  uint64_t need = 3 + L + 3;
  for (const Text& t : texts) need += 3 + t.len;
  if (v0_len) need += 3 + v0_len;
  if (r->yb_len) need += 3 + r->yb_len;
  need += 4;  // RV head and its checksum
  if (need > kVpdBlockData - 1) return false;

  b[0] = kVpdIdTag;
  b[1] = static_cast<uint8_t>(L);
  b[2] = static_cast<uint8_t>(L >> 8);
  memcpy(b + 3, r->product_name, name_len);
  const size_t ro = 3 + L;
  // Makes the region end right before the end tag: for L = 38 it starts at 41, has 83 data bytes
  // and ends at byte 126.
  const size_t ro_len = 121 - L;
  b[ro] = kVpdReadOnlyTag;
  b[ro + 1] = static_cast<uint8_t>(ro_len);
  b[ro + 2] = static_cast<uint8_t>(ro_len >> 8);
  size_t cursor = ro + 3;
  for (const Text& t : texts) {
    put_keyword(b, cursor, t.keyword, reinterpret_cast<const uint8_t*>(t.text), t.len);
  }
  if (v0_len) put_keyword(b, cursor, "V0", reinterpret_cast<const uint8_t*>(r->v0), v0_len);
  if (r->yb_len) put_keyword(b, cursor, "YB", r->yb, r->yb_len);
  b[cursor] = 'R';
  b[cursor + 1] = 'V';
  // The size check keeps cursor at 123 or less, so this is at least 1, the checksum itself. With
  // cursor at 88 it is 36: the checksum at byte 91 and zeros up to 126.
  b[cursor + 2] = static_cast<uint8_t>(124 - cursor);  // bytes left up to byte 126
  uint8_t sum = 0;
  for (size_t i = 0; i < cursor + 3; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  b[cursor + 3] = static_cast<uint8_t>(0x100 - sum);
  b[kVpdBlockData - 1] = kVpdEndTag;
  return true;
}

}  // namespace

bool vpd_read_region(const uint8_t* bytes, size_t available, _vpd_region_t& region) {
  if (!bytes || available < 3) return false;
  region.tag = bytes[0];
  region.length = static_cast<uint16_t>(bytes[1] | bytes[2] << 8);
  return true;
}

// Only the three head bytes are checked against available; the caller's maximum must keep the
// region's data inside its buffer.
bool vpd_check_region(uint8_t tag, const uint8_t* region, size_t available, uint32_t maximum) {
  _vpd_region_t head{};
  if (!vpd_read_region(region, available, head)) return false;
  return head.tag == tag && head.length <= maximum;
}

// Returns -1 for another keyword or a null pointer and -2 when the field would leave the block;
// cursor moves on 0 alone. No zero is added to the copied data.
int vpd_check_field(const uint8_t* block, size_t block_size, size_t& cursor, const char* keyword,
                    uint32_t maximum, uint8_t* destination, uint8_t* copied, VpdConsole console) {
  if (!block || !keyword || !destination) return -1;
  if (cursor + 3 > block_size) return -2;
  if (block[cursor] != static_cast<uint8_t>(keyword[0]) ||
      block[cursor + 1] != static_cast<uint8_t>(keyword[1])) {
    return -1;
  }
  const uint32_t len = block[cursor + 2];
  uint32_t n = len;
  if (len > maximum) {
    say(console, "** Error: The max length for field %c%c is %d,\nbut found %d instead. Truncated\n",
        keyword[0], keyword[1], static_cast<int>(maximum), static_cast<int>(len));
    n = maximum;
  }
  if (cursor + 3 + n > block_size) return -2;
  memcpy(destination, block + cursor + 3, n);
  if (copied) *copied = static_cast<uint8_t>(n);
  // Steps over the stored length, not the cut one, to land on the next keyword: a PN of 20 bytes
  // copies 16 but moves the cursor by 23.
  cursor += 3 + len;
  return 0;
}

void get_vpd_info(_vpd_info_t* record, const uint8_t* block, int verbose) {
  read_block(record, block, verbose, kSecondGeneration);
}
// The writer prints nothing and fills in no defaults, so it needs no VpdSet and both sets build
// identical blocks.
bool set_vpd_info(const _vpd_info_t* record, uint8_t* block) { return write_block(record, block); }
void vpd_set_defaults(_vpd_info_t* record, uint32_t mask) {
  set_defaults(record, mask, kSecondGeneration);
}

void dg_get_vpd_info(_vpd_info_t* record, const uint8_t* block, int verbose) {
  read_block(record, block, verbose, kTenGigLine);
}
bool dg_set_vpd_info(const _vpd_info_t* record, uint8_t* block) {
  return write_block(record, block);
}
void dg_vpd_set_defaults(_vpd_info_t* record, uint32_t mask) {
  set_defaults(record, mask, kTenGigLine);
}

void common_nvm_get_vpd_info(_vpd_info_t* record, const uint8_t* block, int verbose) {
  dg_get_vpd_info(record, block, verbose);
}

bool common_nvm_set_vpd_info(const _vpd_info_t* record, uint8_t* block) {
  return dg_set_vpd_info(record, block);
}
