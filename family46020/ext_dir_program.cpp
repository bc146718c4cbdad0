// The back-end's road for writing one image into the extended directory:
// room, place (compacting the image area), preparation, the write and the
// directory rewrites, all through the driver's EEPROM requests.
#include "family46020/ext_dir_program.h"

#include <cstring>
#include <new>
#include <vector>

#include "family46020/cfg_blocks.h"
#include "host/family46020_products.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"
#include "formats/nvm46020_image_prep.h"
#include "formats/nvm46020_image_table.h"

namespace family46020 {

namespace {

using namespace nvm46020;
using ulong = unsigned long;

// Puts one image into NVM and makes the extended directory name it. The programming call finds or
// creates that directory, prepares the image, asks common_nvm_find_room for a place, writes the
// data and then has the directory and its entry 15 rewritten. Finding room may move other images
// down, so it rereads the directories from NVM on each round and refills the caller's copy of the
// extended directory. Changes to that copy must therefore wait until room is found. Data is
// written before the entry that names it.
constexpr uint32_t kMfw1 = 0x20000003, kMfw2 = 0x30000003;
constexpr uint32_t kNcsiCmn = 0x20000000, kNcsiElib = 0x60000000;
constexpr uint32_t kUba = 0x10000000;
constexpr uint32_t kSwim1To4[] = {0xE0000001, 0xF0000001, 0x10000003, 0x40000003};
constexpr uint32_t kZeroLoadTypes[] = {0x30000000, 0xB0000001, 0xC0000001, kUba};
constexpr uint32_t kFebCfg = 0x10000001, kFebCfg2 = 0x30000001, kFebCfg3 = 0x60000001,
                   kFebCfg4 = 0x70000001;
constexpr uint32_t kNoStart = 0xFFFFFFFF;
// The boot agents the header check accepts: the family's chips and the
// 1G line chips that share its boot agent.
constexpr uint16_t kBootAgentDevices[] = {
    kChip46020, kChip46022, kChip46022E, kChip46024, kChip46024E, kChip46026,  kChip46026E,
    kChip46040, kChip46041, kChip46042,  kChip46043, kChip46044,  kChip46045,  kChip46046,
    kChip46046B, kChip46046C, kChip46048, kChip46048B, 0x3410, 0x3412, 0x3414};
static_assert(sizeof kBootAgentDevices / sizeof kBootAgentDevices[0] == 21, "device list");

uint32_t read_logged(ADAPTER_INFO* r, uint32_t at, uint8_t* out, uint32_t n, const char* who) {
  return read_bytes(r, at, out, n, who);
}

// Entry n of a 12-byte entry table in NVM order.
DirEntry entry_of(const uint8_t* table, uint32_t n) {
  const uint8_t* e = table + kDirEntrySize * n;
  return {load_be32(e), load_be32(e + 4), load_be32(e + 8)};
}
// The entries follow two words, the image count and the total of the image lengths, so entry 2
// begins at byte 8 + 24 = 32.
uint8_t* ext_entry(uint8_t* dir, uint32_t n) { return dir + 8 + kDirEntrySize * n; }

// The bootstrap record rewritten with a new start (and, for a new
// first-stage image, load address and length) and a fresh checksum.
uint32_t rewrite_bootstrap(ADAPTER_INFO* r, const char* who, uint32_t start, const uint32_t* sram,
                           const uint32_t* dword_cnt) {
  uint8_t boot[kBootstrapSize];
  uint32_t rc = read_logged(r, kBootstrapOffset, boot, kBootstrapSize, who);
  if (rc != 0) return rc;
  // A null sram or dword_cnt keeps the stored value, which is what a plain move needs: the image
  // is the same and just its start changes.
  if (sram) put_be32(boot + 4, *sram);
  if (dword_cnt) put_be32(boot + 8, *dword_cnt);
  put_be32(boot + 12, start);
  // The checksum covers the fields set above, so sealing has to come after the last of them.
  seal_block(boot, kBootstrapSize);
  LogMsg(kLogError, "%s() update bootstrap: start=0x%08lX; byte_cnt=%lu; crc=0x%08lX\r\n", who,
         ulong(start), ulong(uint64_t(load_be32(boot + 8)) * 4),
         ulong(stored_block_crc(boot, kBootstrapSize)));
  return write_bytes(r, kBootstrapOffset, boot, kBootstrapSize, who);
}

// The directory block read, entry n given a new start (and with entry
// set, the whole entry), sealed and written back.
uint32_t rewrite_dir_entry(ADAPTER_INFO* r, const char* who, uint32_t n, uint32_t start,
                           const DirEntry* entry) {
  uint8_t dir[kDirSize];
  uint32_t rc = read_logged(r, kDirOffset, dir, kDirSize, who);
  if (rc != 0) return rc;
  uint8_t* e = dir + kDirEntrySize * n;
  // Without entry the load address and code word stay as read, so a moved image keeps its type and
  // length. The start comes from the parameter in both cases, not from entry->start.
  if (entry) {
    put_be32(e, entry->sram_addr);
    put_be32(e + 4, entry->code_word);
  }
  put_be32(e + 8, start);
  seal_block(dir, kDirSize);
  return write_bytes(r, kDirOffset, dir, kDirSize, who);
}

uint32_t point_entry15_at(ADAPTER_INFO* r, const char* who, uint32_t start) {
  const DirEntry e{0, kExtDirCodeWord, start};
  return rewrite_dir_entry(r, who, kExtDirEntryIndex, start, &e);
}

// Entry 15 names another image: pointing it at an extended directory
// would drop that image from the directory.
uint32_t entry15_taken(const char* who, const DirEntry& d) {
  LogMsg(kLogError, "%s() directory entry 15 holds image type 0x%08lX\r\n", who, ulong(d.type()));
  return OVMAPI_NOT_SUPPORTED_NIC;
}

bool is_swim1_to_4(uint32_t t) {
  for (uint32_t s : kSwim1To4)
    if (s == t) return true;
  return false;
}

}  // namespace

// Adds up what NVM must hold once the new image is in and compares it with the NVM size. The sum
// is kept in 64 bits so that lengths near 4 GB cannot wrap it, and the subtractions are guarded
// because it is unsigned. It checks the total alone; where the image goes is left to
// common_nvm_find_room.
uint32_t enough_room(ADAPTER_INFO* r, uint32_t type, uint32_t byte_cnt) {
  static const char* const kWho = "enough_room";
  uint8_t head[kBootstrapSize + kDirSize];
  uint32_t rc = read_logged(r, 0, head, sizeof head, kWho);
  if (rc != 0) return rc;
  uint64_t need = uint64_t(byte_cnt) + kImageAreaW5x;
  uint64_t bc1 = 0, bc2 = 0, ncsi = 0, mfw2 = 0, swim = 0;
  bool mfw1 = false;
  // The bootstrap record holds its length in 32-bit words, hence the factor 4. When the
  // first-stage image itself is being replaced, its present length is not counted.
  if (type != kBc1Type) {
    bc1 = uint64_t(load_be32(head + 8)) * 4;
    need += bc1;
  }
  for (uint32_t n = 0; n < kDirEntries; ++n) {
    const DirEntry d = entry_of(head + kDirOffset, n);
    const uint32_t t = d.type(), s = d.byte_cnt();
    if (d.code_word != 0) {
      if (t == kBc2Type) bc2 = s;
      if (t == kNcsiCmn || t == kNcsiElib) ncsi += s;
    }
    if (n == kExtDirEntryIndex && t == kExtDirType && s != 0) {
      need += s;
      uint32_t at = 0, len = 0;
      if (Get46020CfgOffsetLen(r, kExtDirType, &at, &len) != 0) {
        LogMsg(kLogError, "enough_room() Failed to parse extended dir image\r\n");
        return OVMAPI_E_MISSING;
      }
      ExtDirBlock ext;
      rc = read_logged(r, at, ext, sizeof ext, kWho);
      if (rc != 0) return rc;
      const uint32_t count = load_be32(ext);
      // The count comes from NVM and bounds the loop below, so it is checked before any entry of
      // the fixed-size block is read with it.
      if (count > kExtDirMaxImages) {
        LogMsg(kLogError, "enough_room() Failed to parse extended dir image\r\n");
        return OVMAPI_E_MISSING;
      }
      // The second word is the sum of the image lengths, kept up to date by
      // common_nvm_nvm_update_extended_dir_image. The loop therefore adds no lengths and just
      // takes off the old copy of the type being written.
      need += load_be32(ext + 4);
      for (uint32_t i = 0; i < count; ++i) {
        const DirEntry e = entry_of(ext + 8, i);
        const uint32_t tk = e.type(), sk = e.byte_cnt();
        if (tk == kMfw1) {
          mfw1 = true;
          continue;
        }
        if (tk == kMfw2) mfw2 += sk;
        if (is_swim1_to_4(tk)) swim += sk;
        if (tk == type && need > sk) need -= sk;
      }
    } else if (t == type) {
      if (s < need) need -= s;
    } else {
      need += s;
    }
  }
  // Programming kMfw1 makes the bootstrap record name that same image, so its length came in once
  // through bc1 and once through the directory total. One of the two is taken off, stopping at 0.
  if (mfw1) need -= bc1 < need ? bc1 : need;
  if (type == kMfw1) {
    if (bc2 + bc1 + ncsi < need) need -= bc2 + bc1 + ncsi;
    if (swim + mfw2 < need) need -= swim + mfw2;
  }
  const uint64_t size = r->eedump_len;
  LogMsg(kLogError, "enough_room() required 0x%08lX, available 0x%08lX\r\n", ulong(need),
         ulong(size));
  return need <= size ? 0 : kNoRoom;
}

namespace {

// Tells which structure names an image, and so which one must be rewritten when the image moves.
// The value none marks the end of NVM or the old copy of the type being placed.
enum class Holder { none, boot, dir, ext };

struct Occupant {
  Holder kind = Holder::none;
  uint32_t index = 0, type = 0;
  uint64_t start = 0, len = 0;
};

}  // namespace

// Walks a cursor up from the start of the image area and returns the first gap that is large
// enough, moving images down to merge small gaps. With need 500, cursor 1000 and the next image at
// 1400 of length 300, the gap of 400 is too small; the image moves to 1000 and the cursor to 1300.
// If the next image then starts at 2000, the gap of 700 fits and start is 1300. Images may already
// have moved when a later step fails.
uint32_t common_nvm_find_room(ADAPTER_INFO* r, uint32_t type, uint32_t byte_cnt,
                              ExtDirBlock ext_dir, uint32_t* start) {
  static const char* const kWho = "common_nvm_find_room";
  // The four extra bytes hold the CRC that write_sealed_image appends when the room is for an
  // extended directory. The sum is made in 64 bits, and one that no longer fits in 32 is refused
  // before it is narrowed for enough_room.
  const uint64_t need = uint64_t(byte_cnt) + 4;
  uint32_t rc = need > UINT32_MAX ? uint32_t(kNoRoom) : enough_room(r, type, uint32_t(need));
  if (rc != 0) {
    LogMsg(kLogError, "common_nvm_find_room() enough_room() failed %lu\r\n", ulong(rc));
    *start = kNoStart;
    return rc;
  }
  const uint64_t nvm_size = r->eedump_len;
  uint64_t cursor = IsW5(r) || IsW5_5(r) ? kImageAreaW5x : kImageAreaW6W7;
  while (cursor < nvm_size) {
    Occupant low, old;
    // Starting both at the end of NVM makes an empty rest look like an image there, so the gap
    // test below needs no special case.
    low.start = old.start = nvm_size;
    bool done = false;
    // The type's old copy is room for the new image, but no other image is
    // moved over it while an entry still names it.
    uint64_t top = 0;  // the end of the highest image seen
    // Keeps the lowest old copy that ends above the cursor. It is not entered in low, so a gap may
    // run across it.
    auto old_copy = [&](uint64_t s, uint64_t len) {
      if (len != 0) top = std::max(top, s + len);
      if (len != 0 && s + len > cursor && s < old.start) old = {Holder::none, 0, type, s, len};
    };
    auto consider = [&](Holder kind, uint32_t index, uint32_t t, uint64_t s, uint64_t len) {
      if (done || len == 0) return;
      top = std::max(top, s + len);
      // An image the cursor lies inside of is in the way up to its end.
      if (s < cursor && s + len > cursor) {
        // The length is cut before the start is changed, since it depends on the old start: an
        // image at 1000 of length 600 with the cursor at 1200 becomes start 1200, length 400.
        len = s + len - cursor;
        s = cursor;
      }
      // An equal start replaces the earlier find. An image named by both the bootstrap record and
      // the extended directory thus ends up with the holder ext, whose move can rewrite both.
      if (s < cursor || s > low.start) return;
      low = {kind, index, t, s, len};
      // Nothing can lie lower than the cursor, so the scan stops. That leaves top incomplete, but
      // top matters just for a move, and an image at the cursor is stepped over instead.
      if (s == cursor) done = true;
    };
    // Read again on each round, because a move in the round before may have rewritten the
    // bootstrap record or a directory entry.
    uint8_t head[kBootstrapSize + kDirSize];
    rc = read_logged(r, 0, head, sizeof head, kWho);
    if (rc != 0) return rc;
    const uint32_t boot_start = common_nvm_xlate_flash_phy_addr(r, load_be32(head + 12));
    if (boot_start == kNoStart) {
      LogMsg(kLogError, "common_nvm_find_room() common_nvm_xlate_flash_phy_addr() failed\r\n");
      return OVMAPI_EEPROM_CORRUPTED;
    }
    if (type != kBc1Type) consider(Holder::boot, 0, kBc1Type, boot_start, uint64_t(load_be32(head + 8)) * 4);
    uint32_t ext_at = 0;
    for (uint32_t n = 0; n < kDirEntries && !done; ++n) {
      const DirEntry d = entry_of(head + kDirOffset, n);
      if (d.empty()) continue;
      if (d.type() == type) {
        old_copy(d.start, d.byte_cnt());
        continue;
      }
      consider(Holder::dir, n, d.type(), d.start, d.byte_cnt());
      if (n != kExtDirEntryIndex || d.type() != kExtDirType || done) continue;
      ext_at = d.start;
      // This overwrites the caller's block with what NVM holds now, so edits made to it before the
      // call are lost.
      rc = read_logged(r, ext_at, ext_dir, kExtDirRecordSize, kWho);
      if (rc != 0) return rc;
      const uint32_t count = load_be32(ext_dir);
      if (count > kExtDirMaxImages) {
        LogMsg(kLogError, "common_nvm_find_room() extended directory count %lu\r\n", ulong(count));
        return OVMAPI_EEPROM_CORRUPTED;
      }
      for (uint32_t i = 0; i < count && !done; ++i) {
        const DirEntry e = entry_of(ext_dir + 8, i);
        if (e.type() != type)
          consider(Holder::ext, i, e.type(), e.start, e.byte_cnt());
        else
          old_copy(e.start, e.byte_cnt());
      }
    }
    // low.start cannot be below the cursor, because consider drops or clips such images, so the
    // unsigned difference does not wrap.
    if (low.start - cursor >= need) {
      *start = static_cast<uint32_t>(cursor);
      return 0;
    }
    // Even with the old copy counted as free the gap is too small. The cursor jumps past that
    // copy, since its entry still names it and nothing may be moved over it.
    if (old.start < low.start) {
      cursor = old.start + old.len;
      continue;
    }
    if (low.start == cursor) {
      cursor += low.len;
      continue;
    }
    // No image is left above the cursor and the rest of NVM is too small, so more moves could not
    // help.
    if (low.kind == Holder::none) break;
    // Move the lowest image down to the cursor and point its holder at it.
    const uint32_t len = static_cast<uint32_t>(low.len);
    const uint32_t to = static_cast<uint32_t>(cursor);
    std::unique_ptr<uint8_t[]> moved(new (std::nothrow) uint8_t[len]());
    if (!moved) {
      LogMsg(kLogError, "common_nvm_find_room() calloc() failed\r\n");
      return OVMAPI_MEMALLOC;
    }
    rc = read_logged(r, static_cast<uint32_t>(low.start), moved.get(), len, kWho);
    if (rc != 0) return rc;
    // Taken before the move, while the bootstrap record and the directory entry still agree on the
    // start. If they do, both must follow the image.
    const bool mfw1_boot = low.kind == Holder::ext && low.type == kMfw1 && boot_start == low.start;
    // Writes the data first and its holder second, so a failed data write leaves the holder naming
    // the former place. The bytes come from the copy in memory, which lets the same image be
    // placed twice in a row.
    auto place_at = [&](uint32_t at) {
      LogMsg(kLogError, "common_nvm_find_room() writing data to 0x%08lX...\r\n", ulong(at));
      uint32_t status = write_bytes(r, at, moved.get(), len, kWho);
      if (status != 0) return status;
      LogMsg(kLogError, "common_nvm_find_room() updating directory...\r\n");
      switch (low.kind) {
        case Holder::boot:
          return rewrite_bootstrap(r, kWho, at, nullptr, nullptr);
        case Holder::ext:
          // The new start goes into the caller's copy as well as into NVM, so the two agree when
          // the room is found.
          put_be32(ext_entry(ext_dir, low.index) + 8, at);
          status = mfw1_boot ? rewrite_bootstrap(r, kWho, at, nullptr, nullptr) : 0;
          return status ? status : write_sealed_image(r, ext_at, ext_dir, kExtDirRecordSize, kWho);
        default:
          return rewrite_dir_entry(r, kWho, low.index, at, nullptr);
      }
    };
    // A move into a hole smaller than the image would cover the head of the
    // copy its holder still names: it goes by way of free room above every
    // image first, so one whole copy is always the one named. Without such
    // room the move is made directly.
    const uint64_t spare = (top + 3) & ~uint64_t(3);
    // An image at 1100 of length 300 moving to 1000 would end at 1300 and cover its own head, so
    // it takes the detour. One at 1400 would not overlap and moves directly.
    if (uint64_t(to) + len > low.start && spare + len <= nvm_size) {
      rc = place_at(static_cast<uint32_t>(spare));
      if (rc != 0) return rc;
    }
    rc = place_at(to);
    if (rc != 0) return rc;
    cursor += len;
  }
  LogMsg(kLogError, "common_nvm_find_room() can't find room?\r\n");
  return kNoRoom;
}

// Follows the chain of images in an expansion ROM and returns 0 when each one, up to the image
// marked last, carries the vendor and device given. It only compares; the ROM bytes are not
// changed. A bad signature, a broken header, an unknown device and a mismatch all return
// kBadBootAgent and differ just in the logged line.
uint32_t common_nvm_update_uba_hdr(const uint8_t* rom, uint64_t size, uint16_t vendor,
                                   uint16_t device) {
  static const char kBadHeader[] =
      "common_nvm_update_uba_hdr() Invalid Expansion ROM (incorrect header signature)\r\n";
  RomImage img;
  for (uint64_t at = 0;; at = img.next) {
    const RomRead got = read_rom_image(rom, size, at, &img);
    if (got != RomRead::kImage) {
      LogMsg(kLogError, "%s",
             got == RomRead::kBadSignature
                 ? kBadHeader
                 : "common_nvm_update_uba_hdr() Invalid ROM hdr exists, but no ROM image\r\n");
      return kBadBootAgent;
    }
    if (img.vendor != kVendorId || !chip_in(kBootAgentDevices, img.device)) {
      LogMsg(kLogError, "common_nvm_update_uba_hdr() Unknown image with DID 0x%04X & VID 0x%04X\r\n",
             img.device, img.vendor);
      return kBadBootAgent;
    }
    if (img.vendor != vendor || img.device != device) {
      LogMsg(kLogError,
             "common_nvm_update_uba_hdr() Updating PCI ROM header with Vendor ID = 0x%04x Device ID = 0x%04x\r\n",
             img.vendor, img.device);
      return kBadBootAgent;
    }
    if (img.last) return 0;
    // The offset of the next image comes from the ROM itself, so it is checked against the size
    // before the loop follows it.
    if (!rom_next_ok(img, size)) {
      LogMsg(kLogError, "%s", kBadHeader);
      return kBadBootAgent;
    }
  }
}

// Fills out with the bytes to write, their length and the load address. For an ordinary file
// out->data is the caller's buffer, which must outlive out; a sectioned file is flattened into
// memory that out->flat owns.
uint32_t common_nvm_perform_image_manipulation(ADAPTER_INFO* r, const uint8_t* buffer,
                                               uint32_t byte_cnt, uint32_t type,
                                               uint32_t exec_env, PreparedImage* out) {
  static const char* const kWho = "common_nvm_perform_image_manipulation";
  out->data = buffer;
  out->byte_cnt = byte_cnt;
  out->flat.reset();
  if (is_sectioned_file(buffer, byte_cnt)) {
    switch (flatten_sectioned(buffer, byte_cnt, &out->flat, &out->byte_cnt, &out->load_addr)) {
      case FlattenResult::kOk: break;
      case FlattenResult::kNoMemory:
        LogMsg(kLogError, "common_nvm_perform_image_manipulation() calloc() failed\r\n");
        return OVMAPI_MEMALLOC;
      default:
        // Sections past the file, or a flat image no entry can describe.
        LogMsg(kLogError, "common_nvm_perform_image_manipulation() invalid sectioned image\r\n");
        return OVMAPI_INVALID_PARAMETER;
    }
    out->data = out->flat.get();
  } else {
    out->load_addr = load_addr_of_env(exec_env);
  }
  // For these types 0 replaces the load address found above, whether it came from the file or from
  // exec_env.
  for (uint32_t t : kZeroLoadTypes)
    if (t == type) out->load_addr = 0;
  if (type != kUba) return 0;
  uint32_t port = 0;
  uint32_t rc = DEV46020_get_port_num(r, &port);
  if (rc != 0) return rc;
  uint8_t ids[4];
  // The port's id word lies at 300 for port 0 and at 700 for port 1, with the vendor in its upper
  // half and the device in its lower half. A boot agent must carry exactly these ids.
  rc = read_logged(r, 300 + 400 * port, ids, 4, kWho);
  if (rc != 0) return rc;
  const uint32_t word = load_be32(ids);
  if (common_nvm_update_uba_hdr(out->data, out->byte_cnt, uint16_t(word >> 16), uint16_t(word)) !=
      0) {
    LogMsg(kLogError, "common_nvm_perform_image_manipulation() Not a valid Velmax II UBA image\r\n");
    return kBadBootAgent;
  }
  return 0;
}

// Enters one image in the caller's copy of the directory, seals that copy into NVM and points
// entry 15 at it. The count must already include a new image: a type that is not found takes the
// last slot, count - 1. That is also why a count of 0 is refused.
uint32_t common_nvm_nvm_update_extended_dir_image(ADAPTER_INFO* r, uint8_t* dir, uint32_t type,
                                                  uint32_t byte_cnt, uint32_t start,
                                                  uint32_t load_addr, uint32_t old_byte_cnt,
                                                  uint32_t exec_env) {
  static const char* const kWho = "common_nvm_nvm_update_extended_dir_image";
  if (!dir) {
    LogMsg(kLogError, "%s() Invalid extended directory struct pointer\r\n", kWho);
    return OVMAPI_INVALID_PARAMETER;
  }
  const uint32_t count = load_be32(dir);
  if (count < 1 || count > kExtDirMaxImages) {
    LogMsg(kLogError, "%s() Can't update extended dir. Number of images < 1\r\n", kWho);
    return OVMAPI_INVALID_PARAMETER;
  }
  // Rounds up to whole 32-bit words, so a length of 5 is entered as 8.
  byte_cnt = (byte_cnt + 3) & ~3u;
  start = (start + 3) & ~3u;
  uint32_t index = count - 1;
  for (uint32_t i = 0; i < count; ++i) {
    const DirEntry e = entry_of(dir + 8, i);
    if (!e.empty() && e.type() == type) {
      index = i;
      break;
    }
  }
  // Swaps the old length for the new one: a total of 1000 with 300 replaced by 400 becomes 1100. A
  // first-time image passes 0 as its old length.
  put_be32(dir + 4, load_be32(dir + 4) - old_byte_cnt + byte_cnt);
  uint8_t* e = ext_entry(dir, index);
  put_be32(e, load_addr);
  put_be32(e + 4, make_code_word(type, exec_env, byte_cnt));
  put_be32(e + 8, start);
  uint8_t e15[kDirEntrySize];
  uint32_t rc = V46020ReadEeprom(r, dir_entry_offset(kExtDirEntryIndex), e15, sizeof e15);
  if (rc != 0) {
    LogMsg(kLogError, "%s()B 46020ReadEeprom() return %lu, offset 0x%08lX\r\n", kWho, ulong(rc),
           ulong(dir_entry_offset(kExtDirEntryIndex)));
    return rc;
  }
  const DirEntry d = entry_of(e15, 0);
  uint32_t at = d.start;
  if (!d.empty() && d.type() != kExtDirType) return entry15_taken(kWho, d);
  if (d.empty()) {
    // The room search may refill the block it is given, so it gets a scratch one and the edits in
    // dir survive.
    ExtDirBlock scratch;
    rc = common_nvm_find_room(r, kExtDirType, kExtDirRecordSize, scratch, &at);
    if (rc != 0) {
      LogMsg(kLogError, "%s() common_nvm_find_room() failed %lu\r\n", kWho, ulong(rc));
      return rc;
    }
  }
  // The directory is written before entry 15 is pointed at it, so a failure here leaves the entry
  // as it was.
  rc = write_sealed_image(r, at, dir, kExtDirRecordSize, kWho);
  if (rc != 0) return rc;
  return point_entry15_at(r, kWho, at);
}

uint32_t common_nvm_prog_image_in_extended_dir(ADAPTER_INFO* r, const uint8_t* buffer,
                                               uint32_t byte_cnt, uint32_t type, uint32_t) {
  static const char* const kWho = "common_nvm_prog_image_in_extended_dir";
  uint32_t rc = Identify46020Port(r);
  if (rc != 0) {
    LogMsg(kLogError, "%s() Identify46020Port() failed(%lu)\r\n", kWho, ulong(rc));
    return rc;
  }
  const ImageKind* row = find_kind_by_type(type);
  if (!row) {
    LogMsg(kLogError, "%s() unsupported image type 0x%08lX\r\n", kWho, ulong(type));
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (!buffer || byte_cnt == 0) return OVMAPI_INVALID_PARAMETER;
  std::vector<uint32_t> set{type};
  if (type == kFebCfg) {
    // One kFebCfg request stores the same buffer under two types, or four on the four-port chips
    // listed. Function 1 starts with kFebCfg2, the others with kFebCfg.
    set = r->function_id == 1 ? std::vector<uint32_t>{kFebCfg2, kFebCfg}
                              : std::vector<uint32_t>{kFebCfg, kFebCfg2};
    if (ports_of(r) == 4 && chip_in(kW7FourPortChips, r->device_id)) {
      set.push_back(kFebCfg3);
      set.push_back(kFebCfg4);
    }
  }
  // Each type is a complete round with the directory read afresh. A failure ends the call, and
  // types finished in earlier rounds stay programmed.
  for (const uint32_t t : set) {
    const ImageKind* kind = find_kind_by_type(t);
    if (!kind) return OVMAPI_NOT_SUPPORTED_NIC;
    LogMsg(kLogError, "Programming image with type 0x%08lX, size 0x%08lX\r\n", ulong(t),
           ulong(byte_cnt));
    ExtDirBlock dir;
    uint32_t ext_at = 0, ext_len = 0;
    rc = Get46020CfgOffsetLen(r, kExtDirType, &ext_at, &ext_len);
    if (rc == OVMAPI_E_MISSING) {
      // No extended directory yet: an empty one, pointed to by entry 15.
      uint8_t e15[kDirEntrySize];
      rc = read_logged(r, dir_entry_offset(kExtDirEntryIndex), e15, sizeof e15, kWho);
      if (rc != 0) return rc;
      // A missing extended directory does not prove that entry 15 is free, so an entry in use by
      // another type is refused before anything is written.
      if (!entry_of(e15, 0).empty()) return entry15_taken(kWho, entry_of(e15, 0));
      rc = common_nvm_find_room(r, kExtDirType, kExtDirRecordSize, dir, &ext_at);
      if (rc != 0) {
        LogMsg(kLogError, "%s() common_nvm_find_room() failed %lu\r\n", kWho, ulong(rc));
        return rc;
      }
      // All zeros gives a count and a total of 0, and clears whatever the block held before it is
      // sealed.
      memset(dir, 0, sizeof dir);
      rc = write_sealed_image(r, ext_at, dir, kExtDirRecordSize, kWho);
      if (rc == 0) rc = point_entry15_at(r, kWho, ext_at);
      if (rc != 0) return rc;
    } else if (rc != 0) {
      LogMsg(kLogError, "%s() Get46020CfgOffsetLen() failed %lu\r\n", kWho, ulong(rc));
      return rc;
    } else {
      rc = read_logged(r, ext_at, dir, sizeof dir, kWho);
      if (rc != 0) return rc;
      if (load_be32(dir) > kExtDirMaxImages) {
        LogMsg(kLogError, "%s() Number of images in extended dir is invalid %lu !!\r\n", kWho,
               ulong(load_be32(dir)));
        return OVMAPI_NOT_SUPPORTED_NIC;
      }
    }
    bool present = false;
    DirEntry old{};
    // The loop stops at the match, so old then holds the installed entry. Without a match it holds
    // the last entry scanned, so it may be used just when present is set.
    for (uint32_t i = 0; i < load_be32(dir) && !present; ++i) {
      old = entry_of(dir + 8, i);
      present = !old.empty() && old.type() == t;
    }
    if (!present && load_be32(dir) >= kExtDirMaxImages) {
      // Nothing is written for an image no entry can describe.
      LogMsg(kLogError, "%s() extended directory full\r\n", kWho);
      return kNoRoom;
    }
    PreparedImage img;
    rc = common_nvm_perform_image_manipulation(r, buffer, byte_cnt, t, kind->exec_env, &img);
    if (rc != 0) {
      LogMsg(kLogError, "%s() common_nvm_perform_image_manipulation() return %lu\r\n", kWho, ulong(rc));
      return rc;
    }
    char new_text[68] = {}, old_text[68] = {};
    // The new version is read from the prepared bytes and the old one from NVM. Both come before
    // the room search, so an image whose version cannot be read is refused before other images are
    // moved for it.
    rc = common_nvm_fw_ver_string(r, 0, img.byte_cnt, t, new_text, nullptr, img.data);
    if (rc == 0 && present)
      rc = common_nvm_fw_ver_string(r, old.start, old.byte_cnt(), t, old_text, nullptr, nullptr);
    if (rc != 0) {
      LogMsg(kLogError, "%s() common_nvm_fw_ver_string() return %lu\r\n", kWho, ulong(rc));
      return rc;
    }
    if (present)
      LogMsg(kLogError, "%s() Programming %s image: ver is %s\r\n", kWho, kind->name, new_text);
    else
      LogMsg(kLogError, "%s() Upgrading %s image: first time image, ver is %s\r\n", kWho,
             kind->name, new_text);
    uint32_t place = 0;
    rc = common_nvm_find_room(r, t, img.byte_cnt, dir, &place);
    if (rc != 0) {
      LogMsg(kLogError, "%s() common_nvm_find_room() failed %lu\r\n", kWho, ulong(rc));
      return rc;
    }
    rc = write_bytes(r, place, img.data, img.byte_cnt, kWho);
    if (rc != 0) return rc;
    // For this type the bootstrap record must follow too, with the new start, load address and
    // length in words: 0x1000 bytes become 0x400.
    if (t == kMfw1) {
      const uint32_t dwords = img.byte_cnt / 4;
      rc = rewrite_bootstrap(r, kWho, place, &img.load_addr, &dwords);
      if (rc != 0) return rc;
    }
    // Counted only now, because common_nvm_find_room has refilled dir from NVM and would have
    // undone an earlier increment. The update below needs the new count to pick the last slot.
    if (!present) put_be32(dir, load_be32(dir) + 1);
    rc = common_nvm_nvm_update_extended_dir_image(r, dir, t, img.byte_cnt, place, img.load_addr,
                                                  present ? old.byte_cnt() : 0, kind->exec_env);
    if (rc != 0) {
      LogMsg(kLogError, "%s() common_nvm_nvm_update_extended_dir_image() return %lu\r\n", kWho,
             ulong(rc));
      return rc;
    }
  }
  return 0;
}

}  // namespace family46020
