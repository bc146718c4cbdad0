/*
 * Finds a place in NVM for a new image and shifts images that are in the way towards lower
 * addresses when the hole in front of them is too small. common_nvm_find_room compares total sizes
 * first, then rehearses the walk on in-memory copies of the directories with fixed images left in
 * place, and then runs it on the NVM itself. The outcome of the rehearsal decides whether the real
 * walk may move fixed images. Both walks push a cursor from low to high addresses and ask the same
 * scan what lies at or above it. The real walk rereads the directories on each pass, because each
 * move rewrites them.
 */
#include "tcl_diag/diag/nvm46020/nvm46020_room.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "engine/engine_console.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_image_table.h"
#include "tcl_diag/diag/nvm46020/nvm46020_swim.h"

namespace {

using namespace nvm46020;

constexpr uint32_t kMfw1 = 0x20000003, kMfw2 = 0x30000003, kMfw2A = 0x90000003;
constexpr uint32_t kNcsiCmn = 0x20000000, kNcsiElib = 0x60000000;
constexpr uint32_t kBdn = 0xC0800003;
constexpr uint32_t kNoStart = 0xFFFFFFFF;

bool read_word(uint32_t at, uint32_t* v) { return common_nvm_engine_read_nvram(at, v, 4, true) == 0; }

// What the search sees of the NVM: the bootstrap image, the directory and
// the extended directory entry 15 names.
struct Layout {
  uint32_t boot_sram = 0, boot_start = kNoStart, boot_len = 0;
  DirEntry dir[kDirEntries] = {};
  bool has_ext = false;
  extended_dir_image_t ext{};
};

// Takes a fresh snapshot of the NVM; any failed read or parse makes the whole snapshot unusable,
// so callers give up rather than search a partial picture.
bool load_layout(Layout* l) {
  uint32_t words[kBootstrapSize / 4];
  if (common_nvm_engine_read_nvram(kBootstrapOffset, words, kBootstrapSize, true) != 0)
    return false;
  l->boot_sram = words[1];
  // The bootstrap record counts in words: a value of 0x800 gives a length of 0x2000 bytes.
  l->boot_len = words[2] * 4;
  l->boot_start = common_nvm_xlate_flash_phy_addr(words[3]);
  uint32_t d[kDirSize / 4];
  if (common_nvm_engine_read_nvram(kDirOffset, d, kDirSize, true) != 0) return false;
  // A directory entry is three consecutive words, so entry 2 is built from d[6], d[7] and d[8].
  for (uint32_t n = 0; n < kDirEntries; ++n) l->dir[n] = {d[3 * n], d[3 * n + 1], d[3 * n + 2]};
  const DirEntry& e15 = l->dir[kExtDirEntryIndex];
  l->has_ext = !e15.empty() && e15.type() == kExtDirType;
  if (l->has_ext &&
      common_nvm_nvm_parse_extended_dir_image(e15.start, e15.byte_cnt(), &l->ext) != 0)
    return false;
  return true;
}

enum class Kind { none, boot, dir, ext, zone };

// The meaning of index depends on kind: a slot of the main directory for dir, a slot of the
// extended directory for ext. repoint relies on that pairing. After scan, start may be the cursor
// instead of the true start of the image, see the clipping there.
struct Occupant {
  Kind kind = Kind::none;
  uint32_t index = 0, type = 0;
  uint64_t start = 0, len = 0;
};

// The SWIM group that holds the new version, asked at most once a search.
struct SwimState {
  bool asked = false;
  uint32_t new_group = 0;
  // A failed query is remembered as group 0, which matches neither group, so no SWIM image is then
  // overwritten in place.
  uint32_t get() {
    if (!asked) {
      uint32_t active = 0;
      if (common_nvm_find_active_unused_swim_images(&active, &new_group) != 0) new_group = 0;
      asked = true;
    }
    return new_group;
  }
};

bool in_group_a(uint32_t type) {
  for (uint32_t i = 0; i < kSwimGroupStride; ++i)
    if (img_table[kRowSwim1 + i].type == type) return true;
  return false;
}

struct Search {
  uint32_t type, byte_cnt;
  uint64_t zone_start, zone_len;
  uint64_t nvm_size;
  SwimState swim;
};

// One pass of the scan at cursor: either a place where the image is
// written over its old copy (in_place), or the lowest occupant at or above
// the cursor (kind none when nothing lies there).
struct PassResult {
  bool in_place = false;
  uint32_t place = 0;
  Occupant lowest;
  // The lowest old copy of the type being placed at or above the cursor:
  // free for the new image itself, but nothing is moved over it while its
  // entry still names it.
  Occupant old_copy;
};

// In-place results take priority over holes, because the callers test in_place before they measure
// the gap. When nothing is found, lowest.start stays at the NVM size, so lowest.start - cursor is
// then the free space up to the end.
PassResult scan(const Layout& l, Search& s, uint64_t cursor) {
  PassResult r;
  r.lowest.start = s.nvm_size;
  r.old_copy.start = s.nvm_size;
  bool done = false;
  auto old_copy = [&](uint32_t index, uint32_t type, uint64_t start, uint64_t len) {
    // Copies that end at or below the cursor are ignored; one the cursor lies inside of still
    // counts, so the callers can step to its end.
    if (len == 0 || start + len <= cursor || start >= r.old_copy.start) return;
    r.old_copy = {Kind::none, index, type, start, len};
  };
  auto consider = [&](Kind kind, uint32_t index, uint32_t type, uint64_t start, uint64_t len) {
    if (done || len == 0) return;
    // An image the cursor lies inside of is in the way too.
    if (start < cursor && start + len > cursor) {
      // With the cursor at 0x1400, an image at 0x1000 of 0x800 bytes becomes start 0x1400, length
      // 0x400. Such a clipped occupant must not be moved, since its start is not where the image
      // begins; both walks skip an occupant that starts at the cursor before they consider a move.
      len = start + len - cursor;
      start = cursor;
    }
    // On equal starts above the cursor the later candidate wins. If the bootstrap names the same
    // address as the MFW1 entry of the extended directory, the entry is therefore the one
    // reported, and repoint updates both references.
    if (start < cursor || start > r.lowest.start) return;
    r.lowest = {kind, index, type, start, len};
    // Nothing can be lower than the cursor, so the rest of the pass is skipped. The caller steps
    // past this occupant and scans again, which picks up whatever was not looked at here.
    if (start == cursor) done = true;
  };
  // The zone the caller keeps (its new image) is an occupant nothing moves.
  if (s.zone_len) consider(Kind::zone, 0, 0, s.zone_start, s.zone_len);
  if (s.type != kBc1Type && l.boot_start != kNoStart)
    consider(Kind::boot, 0, kBc1Type, l.boot_start, l.boot_len);
  for (uint32_t n = 0; n < kDirEntries && !done; ++n) {
    const DirEntry& e = l.dir[n];
    if (e.empty()) continue;
    // A full-size extended directory is rewritten where it stands, so its own entry needs no new
    // address.
    if (s.type == kExtDirType && e.type() == kExtDirType && e.byte_cnt() == kExtDirSize) {
      r.in_place = true;
      r.place = e.start;
      return r;
    }
    if (n == kExtDirEntryIndex && e.type() == kExtDirType) {
      consider(Kind::dir, n, e.type(), e.start, e.byte_cnt());
      for (uint32_t i = 0; i < l.ext.num_images && !done; ++i) {
        const DirEntry& x = l.ext.entries[i];
        if (x.empty()) continue;
        if (x.type() == s.type) {
          // A SWIM image of the version being installed is overwritten
          // where it is, when the new one is no longer than it.
          if (nvm46020::is_swim_image(s.type) && s.byte_cnt <= x.byte_cnt()) {
            const uint32_t g = s.swim.get();
            if ((in_group_a(s.type) && g == 1) || (!in_group_a(s.type) && g == 2)) {
              r.in_place = true;
              r.place = x.start;
              return r;
            }
          }
          old_copy(i, x.type(), x.start, x.byte_cnt());
          continue;
        }
        consider(Kind::ext, i, x.type(), x.start, x.byte_cnt());
      }
      continue;
    }
    if (e.type() != s.type)
      consider(Kind::dir, n, e.type(), e.start, e.byte_cnt());
    else
      old_copy(n, e.type(), e.start, e.byte_cnt());
  }
  if (s.type != kBc1Type || l.boot_start == kNoStart) return r;
  old_copy(0, kBc1Type, l.boot_start, l.boot_len);
  return r;
}

// The zone is tested first because it has no image type or version word to look up.
bool is_fixed(const Occupant& o, uint32_t version) {
  return o.kind == Kind::zone ||
         fixed_offset_image(o.type, static_cast<uint32_t>(o.start), version) != 0;
}

uint64_t after_zone(const Search& s, uint64_t cursor) {
  if (s.zone_len && cursor >= s.zone_start && cursor < s.zone_start + s.zone_len)
    return s.zone_start + s.zone_len;
  return cursor;
}

// Copies the occupant's bytes to the cursor; the old copy stays whole until
// the entries are repointed.
int move_bytes(const Occupant& o, uint32_t to) {
  const uint32_t len = static_cast<uint32_t>(o.len);
  // The whole image is in memory before the first write, so source and target may overlap. The
  // buffer is sized in whole words, so the length has to be a multiple of four. Returns -2 when
  // memory runs out and -1 when a read or write fails.
  std::unique_ptr<uint32_t[]> buf(new (std::nothrow) uint32_t[len / 4]);
  if (!buf) return -2;
  if (common_nvm_engine_read_nvram(static_cast<uint32_t>(o.start), buf.get(), len, true) != 0)
    return -1;
  return common_nvm_write_nvram(to, buf.get(), len, true) == 0 ? 0 : -1;
}

// Makes the directories name the new address once the bytes are there. It works from the snapshot
// l, which is out of date as soon as this succeeds; load it again before another repoint.
int repoint(const Layout& l, const Occupant& o, uint32_t to) {
  switch (o.kind) {
    case Kind::boot:
      return common_nvm_update_bootstrap(l.boot_sram, l.boot_len, to) == 0 ? 0 : -1;
    case Kind::ext: {
      extended_dir_image_t ext = l.ext;
      ext.entries[o.index].start = to;
      const DirEntry& x = l.ext.entries[o.index];
      // The bootstrap can start from the same copy as the MFW1 entry. Both must follow the move,
      // or the bootstrap would go on naming space that the walk then hands out.
      if (x.type() == kMfw1 && l.boot_start == x.start &&
          common_nvm_update_bootstrap(l.boot_sram, l.boot_len, to) != 0)
        return -1;
      return common_nvm_write_extended_dir(l.dir[kExtDirEntryIndex].start, ext) == 0 ? 0 : -1;
    }
    case Kind::dir:
      return common_nvm_repoint_moved_dir_entry(o.index, to) == 0 ? 0 : -1;
    default:
      return -1;
  }
}

// The end of the highest thing the layout describes (and the zone).
uint64_t top_of(const Layout& l, const Search& s) {
  uint64_t top = s.zone_len ? s.zone_start + s.zone_len : 0;
  if (l.boot_start != kNoStart && l.boot_len) top = std::max<uint64_t>(top, uint64_t(l.boot_start) + l.boot_len);
  for (const DirEntry& e : l.dir)
    if (!e.empty()) top = std::max<uint64_t>(top, uint64_t(e.start) + e.byte_cnt());
  for (uint32_t i = 0; l.has_ext && i < l.ext.num_images; ++i) {
    const DirEntry& x = l.ext.entries[i];
    if (!x.empty()) top = std::max<uint64_t>(top, uint64_t(x.start) + x.byte_cnt());
  }
  return top;
}

}  // namespace

int active_swim_image(uint32_t type, uint32_t start, uint32_t version) {
  // The sum is formed in 64 bits so that a start near the top of the range cannot wrap to a low
  // address. A failed read counts as not active.
  if (!nvm46020::is_swim_image(type) || uint64_t(start) + kSwimVersionOffset > UINT32_MAX) return 0;
  uint32_t word = 0;
  return read_word(start + kSwimVersionOffset, &word) && word == version ? 1 : 0;
}

// An image of type kBdn is fixed whatever the version; a SWIM image is fixed only while its
// version word equals the one passed in.
int fixed_offset_image(uint32_t type, uint32_t start, uint32_t version) {
  return active_swim_image(type, start, version) || type == kBdn ? 1 : 0;
}

// Compares sizes only and ignores how free space is split up, so a 1 still needs a search for an
// actual place. Returns 1 when the image fits, 0 when it does not or a read fails, and 2, only for
// MFW1 with tags, when it fits once the SWIM images are discounted.
int enough_room(int is_w5x, uint32_t type, uint32_t byte_cnt, const uint32_t* tags,
                uint32_t tag_count) {
  int64_t need = int64_t(byte_cnt) + image_area_start(is_w5x != 0);
  int64_t bc1 = 0, bc2 = 0, ncsi = 0, mfw2 = 0, swim = 0, bundle = 0;
  uint32_t boot_cnt = 0;
  if (type != kBc1Type) {
    if (!read_word(kBootstrapOffset + 8, &boot_cnt)) return 0;
    bc1 = int64_t(boot_cnt) * 4;
    need += bc1;
  }
  bool mfw1_present = false;
  const bool with_tags = type == kMfw1 && tags && tag_count;
  for (uint32_t n = 0; n < kDirEntries; ++n) {
    uint32_t start = 0, s = 0, sram = 0, t = 0, env = 0;
    if (common_nvm_nvm_get_dir_info(n, &start, &s, &sram, &t, &env) != 0) return 0;
    if (s != 0) {
      if (t == kBc2Type) bc2 = s;
      if (t == kNcsiCmn || t == kNcsiElib) ncsi += s;
    }
    if (n == kExtDirEntryIndex && t == kExtDirType) {
      need += s;
      extended_dir_image_t dir;
      if (common_nvm_nvm_parse_extended_dir_image(start, s, &dir) != 0) return 0;
      need += dir.byte_cnt;
      for (uint32_t i = 0; i < dir.num_images; ++i) {
        const uint32_t tk = dir.entries[i].type();
        const int64_t sk = dir.entries[i].byte_cnt();
        if (tk == kMfw1) {
          mfw1_present = true;
        } else {
          if (tk == kMfw2 || tk == kMfw2A) mfw2 += sk;
          if (nvm46020::is_swim_image(tk)) swim += sk;
          // The old copy of the image being placed does not count, as the new one replaces it.
          // MFW1 is left out here and is handled through bc1 below.
          if (tk == type && need > sk) need -= sk;
        }
        if (!with_tags) continue;
        const ImageKind* row = find_kind_by_type(tk);
        if (!row) continue;
        const uint32_t tag = row->tag_word();
        // Tags of images the bundle does not bring again.
        static const char* const kOwnTags[] = {"BC1", "BC2", "NCSI_CMN", "NCSI_ELIB",
                                               "MFW1", "MFW2", "MFW2_A"};
        // BC2, NCSI and MFW2 sizes are deducted on their own further down; counting them in bundle
        // as well would deduct them twice.
        bool excluded = tag == 0x786C636E;  // "nclx"
        for (const char* name : kOwnTags) {
          const ImageKind* k = find_kind_by_name(name);
          if (k && k->tag_word() == tag) excluded = true;
        }
        for (uint32_t g = 0; g < kSwimGroupStride; ++g)
          if (img_table[kRowSwim1 + g].tag_word() == tag) excluded = true;
        if (excluded) continue;
        for (uint32_t k = 0; k < tag_count; ++k)
          if (tags[k] == tag) bundle += sk;
      }
    } else if (s != 0 && t != type) {
      need += s;
    }
  }
  // The bootstrap length and the MFW1 entry can describe the same bytes. With both at 0x20000, the
  // sum holds 0x40000 and this brings it back to 0x20000; when MFW1 itself is being replaced, the
  // second deduction of bc1 below removes the rest.
  if (mfw1_present) need -= bc1;
  const int64_t size = static_cast<int64_t>(common_nvm_nvm_size());
  if (type == kMfw1) {
    if (bc1 + bundle + bc2 + ncsi + mfw2 + swim > need) return 0;
    need -= bundle;
    need -= bc2 + bc1 + ncsi;
    need -= mfw2;
    if (tags && tag_count) {
      if (need <= size) return 1;
      return need - swim <= size ? 2 : 0;
    }
  }
  return need <= size ? 1 : 0;
}

// Runs the search without writing to the NVM. On success *cursor receives the place found; on -1
// it keeps its value. Fixed images stay put, so a failure means that the image cannot be placed
// around them.
int common_nvm_find_room_virtual(uint32_t type, uint32_t byte_cnt, uint32_t reserved_start,
                                 uint32_t reserved_len, uint32_t* cursor, uint32_t version) {
  if (!cursor) return -1;
  Layout l;
  if (!load_layout(&l)) return -1;
  Search s{type, byte_cnt, reserved_start, reserved_len, common_nvm_nvm_size(), {}};
  uint64_t c = *cursor;
  while (c < s.nvm_size) {
    c = after_zone(s, c);
    const PassResult r = scan(l, s, c);
    if (r.in_place) {
      *cursor = r.place;
      return 0;
    }
    const Occupant& o = r.lowest;
    // Example for 0x1000 bytes at cursor 0x1000 with a movable image of 0x400 bytes at 0x1800: the
    // gap is 0x800, so the image goes to 0x1000 and the cursor to 0x1400. If the next occupant is
    // at 0x2800, the gap is now 0x1400 and 0x1400 is returned.
    if (o.start - c >= byte_cnt) {
      *cursor = static_cast<uint32_t>(c);
      return 0;
    }
    if (r.old_copy.start < o.start) {
      c = r.old_copy.start + r.old_copy.len;
      continue;
    }
    // The order of the tests matters: is_fixed reads the version word at o.start, which is only
    // meaningful for an occupant that was not clipped to the cursor.
    if (o.kind == Kind::none || o.start == c || is_fixed(o, version)) {
      c = o.kind == Kind::none ? s.nvm_size : o.start + o.len;
      continue;
    }
    // Move it in the copies only.
    const uint32_t to = static_cast<uint32_t>(c);
    if (o.kind == Kind::boot) {
      l.boot_start = to;
    } else if (o.kind == Kind::ext) {
      DirEntry& x = l.ext.entries[o.index];
      if (x.type() == kMfw1 && l.boot_start == x.start) l.boot_start = to;
      x.start = to;
    } else {
      l.dir[o.index].start = to;
    }
    // Stepping past the moved image also keeps later passes from looking up its version at an
    // address it only has in the copies.
    c += o.len;
  }
  return -1;
}

// Returns 0 with the place in *start, -2 when a move runs out of memory and -1 otherwise. *start
// is set to kNoStart only when the size check fails; other failures leave it untouched. Moves
// already completed are kept when a later step fails.
int common_nvm_find_room(uint32_t type, uint32_t byte_cnt, extended_dir_image_t* ext_dir,
                         uint32_t reserved_start, uint32_t reserved_len, uint32_t* start) {
  if (!start) return -1;
  byte_cnt += 4;
  if (enough_room(COMMON_NVM_IS_W5x(), type, byte_cnt, nullptr, 0) != 1) {
    *start = kNoStart;
    return -1;
  }
  // Nothing is moved on an NVM whose directory is not sound.
  if (!common_nvm_directory_is_sound()) return -1;
  const uint32_t area = image_area_start(COMMON_NVM_IS_W5x() != 0);
  uint32_t version = 0;
  common_nvm_get_bc_ver(&version);
  uint32_t probe = area;
  const bool fixed_may_move =
      common_nvm_find_room_virtual(type, byte_cnt, reserved_start, reserved_len, &probe,
                                   version) != 0;
  if (fixed_may_move)
    printfWrapper("WARNING: Active SWIM needs to be shifted! Reboot required after flash!\n");
  Search s{type, byte_cnt, reserved_start, reserved_len, common_nvm_nvm_size(), {}};
  uint64_t cursor = area;
  while (cursor < s.nvm_size) {
    cursor = after_zone(s, cursor);
    Layout l;
    if (!load_layout(&l)) return -1;
    // Refreshed on each pass, so on success the caller's copy already holds the new addresses of
    // images moved on the way. Without an extended directory it is left as it was.
    if (ext_dir && l.has_ext) *ext_dir = l.ext;
    const PassResult r = scan(l, s, cursor);
    if (r.in_place) {
      *start = r.place;
      return 0;
    }
    const Occupant& o = r.lowest;
    if (o.start - cursor >= byte_cnt) {
      *start = static_cast<uint32_t>(cursor);
      return 0;
    }
    // The gap did not suffice even with the old copy counted as free. Moving the next image down
    // could overwrite that copy, so the search resumes behind it.
    if (r.old_copy.start < o.start) {
      cursor = r.old_copy.start + r.old_copy.len;
      continue;
    }
    if (o.kind != Kind::none && o.start == cursor) {
      cursor += o.len;
      continue;
    }
    if (o.kind == Kind::none) return -1;
    // The reserved zone stays even when fixed images may move, since it holds data the caller
    // still needs.
    if (is_fixed(o, version) && (o.kind == Kind::zone || !fixed_may_move)) {
      cursor = o.start + o.len;
      continue;
    }
    const uint32_t to = static_cast<uint32_t>(cursor);
    // A move into a hole smaller than the image would cover the head of the
    // copy its entries still name: it goes by way of free room above
    // everything described first, so the named copy is always whole.
    // Without such room the move is made directly.
    Occupant from = o;
    const uint64_t spare = (top_of(l, s) + 3) & ~uint64_t(3);
    // Moving 0x3000 bytes from 0x2000 to 0x1000 would write up to 0x4000 and so over the source;
    // this takes the detour. An image of 0x1000 bytes or less would end at or before 0x2000 and is
    // copied directly.
    if (uint64_t(to) + o.len > o.start && spare + o.len <= s.nvm_size) {
      const int moved = move_bytes(from, static_cast<uint32_t>(spare));
      if (moved != 0) return moved == -2 ? -2 : -1;
      if (repoint(l, from, static_cast<uint32_t>(spare)) != 0) return -1;
      // The first repoint changed the directories and possibly the bootstrap. Without a reload the
      // second one would compare old addresses and could leave the bootstrap naming the spare
      // copy.
      if (!load_layout(&l)) return -1;
      from.start = spare;
    }
    // A move that failed leaves every entry pointing at the old copy.
    const int moved = move_bytes(from, to);
    if (moved != 0) return moved == -2 ? -2 : -1;
    if (repoint(l, from, to) != 0) return -1;
    cursor += o.len;
  }
  return -1;
}
