/*
 * Finds which SWIM group in the NVM's extended directory matches the running or the new firmware
 * version, and removes SWIM and management-firmware images by type. The version questions share
 * one visitor: it reads the running version from shared memory into the globals, loads the
 * directory, scans the version text of each present image and passes the numbers to a callback.
 * The globals must be filled before a comparison, so the visitor stops when shared memory cannot
 * be found. Only the first image of a group answers for that group.
 */
#include "tcl_diag/diag/nvm46020/nvm46020_swim.h"

#include <cstdio>
#include <cstring>

#include "engine/engine_console.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "formats/nvm46020_image_table.h"
#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"

uint32_t running_bc_major = 0, running_bc_minor = 0, running_bc_build = 0, running_bc_drop = 0;
uint32_t new_mfw_major = 0, new_mfw_minor = 0, new_mfw_build = 0, new_mfw_drop = 0;

namespace {

using namespace nvm46020;

constexpr uint32_t kShmemBaseReg = 0xA2B4;
constexpr uint32_t kSwimCount = 24;
// The order matters: removal starts at an index into this list, so the first type is the one that
// survives when only the secondary images go.
constexpr uint32_t kMfwTypes[] = {0x20000003, 0x30000003, 0x90000003};

// The i-th SWIM type in visiting order (group A, then group B).
const ImageKind& swim_kind(uint32_t i) { return img_table[kRowSwim1 + i]; }
bool in_group_b(uint32_t i) { return i >= kSwimGroupStride; }

// The NVM's extended directory and the start of its block; false when
// entry 15 is unreadable or names no extended directory.
struct ExtDir {
  uint32_t start = 0;
  extended_dir_image_t dir{};
};
// No directory means there is nothing to visit, while a directory that does not parse is an error
// for some callers, so the two are told apart.
enum class Parse { none, ok, failed };
Parse load_ext_dir(ExtDir* out) {
  uint32_t start = 0, cnt = 0, sram = 0, type = 0, env = 0;
  if (common_nvm_nvm_get_dir_info(kExtDirEntryIndex, &start, &cnt, &sram, &type, &env) != 0 ||
      type != kExtDirType || cnt == 0)
    return Parse::none;
  out->start = start;
  return common_nvm_nvm_parse_extended_dir_image(start, cnt, &out->dir) == 0 ? Parse::ok
                                                                             : Parse::failed;
}

// Removes type from the parsed directory (kept in step) when present.
void remove_type(ExtDir& x, uint32_t type) {
  // An absent type is no error, so callers can run through a whole list of types without looking
  // each one up first.
  int32_t index = -1;
  if (common_nvm_nvm_find_extended_dir_entry(type, &x.dir, &index, nullptr, nullptr, nullptr,
                                             nullptr) != 0)
    return;
  common_nvm_nvm_delete_extended_dir_entry(&x.dir, static_cast<uint32_t>(index), x.start);
}

struct Numbers {
  uint32_t a = 0, b = 0, c = 0, d = 0;
};

// Scans the version text of SWIM image i at start into n. A scan that
// stops early keeps the earlier numbers; d is carried between images.
void scan_swim(uint32_t i, uint32_t start, Numbers* n) {
  char text[64] = {};
  common_nvm_fw_ver_string(start, swim_kind(i).name, text, 0);
  // Numbering restarts in group B: i = kSwimGroupStride gives 0 + 1, so the first image of either
  // group is scanned as "SWIM1".
  const uint32_t number = i % kSwimGroupStride + 1;
  char three[32], four[32];
  // The doubled percent signs survive this formatting: number 3 yields the scan format "SWIM3
  // %u.%u.%u".
  snprintf(three, sizeof three, "SWIM%u %%u.%%u.%%u", number);
  snprintf(four, sizeof four, "SWIM%u %%u.%%u.%%u.%%u", number);
  if (sscanf(text, three, &n->a, &n->b, &n->c) != 3) sscanf(text, four, &n->a, &n->b, &n->c, &n->d);
}

// Reads the running version; false (with the message) without shared memory.
bool read_running_version() {
  const NVM_INTERFACE* rec = gpIVm2Nvm;
  uint32_t base = 0, word = 0;
  if (rec && rec->td_read_reg32) rec->td_read_reg32(rec->dev_selector, kShmemBaseReg, &base);
  if (base == 0) {
    printfWrapper("No shared memory address");
    return false;
  }
  // A non-zero base can only come from the read above, so rec and its read function are known to
  // be set here.
  rec->td_read_reg32(rec->dev_selector, base + 8, &word);
  // One byte per number, highest first: 0x07040205 is version 7.4.2.5.
  running_bc_major = word >> 24;
  running_bc_minor = (word >> 16) & 0xFF;
  running_bc_build = (word >> 8) & 0xFF;
  running_bc_drop = word & 0xFF;
  return true;
}

uint32_t combined_build() { return running_bc_build * 100 + running_bc_drop; }

bool is_running(const Numbers& n) {
  return n.a == running_bc_major && n.b == running_bc_minor &&
         ((n.c == running_bc_build && n.d == running_bc_drop) || n.c == combined_build());
}
bool is_new(const Numbers& n) {
  return n.a == new_mfw_major && n.b == new_mfw_minor && n.c == new_mfw_build &&
         n.d == new_mfw_drop;
}

// Visits the present SWIM images in order with their scanned numbers.
// -1 without shared memory or when a present extended directory does not
// parse (unless tolerated).
template <typename Fn>
int visit_swims(bool tolerate_parse_failure, Fn fn) {
  if (!read_running_version()) return -1;
  ExtDir x;
  const Parse p = load_ext_dir(&x);
  if (p == Parse::none) return 0;
  if (p == Parse::failed) return tolerate_parse_failure ? 0 : -1;
  Numbers n;
  for (uint32_t i = 0; i < kSwimCount; ++i) {
    uint32_t start = 0;
    // Each type is looked up afresh in x.dir, so a callback may remove the current image without
    // upsetting the rest of the walk.
    if (common_nvm_nvm_find_extended_dir_entry(swim_kind(i).type, &x.dir, nullptr, &start,
                                               nullptr, nullptr, nullptr) != 0)
      continue;
    scan_swim(i, start, &n);
    fn(i, n, x);
  }
  return 0;
}

uint32_t decider_group(uint32_t i) {
  if (i == 0) return 1;
  if (i == kSwimGroupStride) return 2;
  return 0;
}

}  // namespace

// *active is written only on a match, so the caller must set it beforehand to tell "none". Group B
// is visited after group A, so 2 wins if both match.
int common_nvm_find_active_unused_swim_images(uint32_t* active, uint32_t* new_version) {
  if (new_version) *new_version = 0;
  return visit_swims(false, [&](uint32_t i, const Numbers& n, ExtDir&) {
    const uint32_t g = decider_group(i);
    if (!g) return;
    if (is_new(n) && new_version) *new_version = g;
    if (is_running(n) && active) *active = g;
  });
}

int common_nvm_find_same_version_active(uint32_t* running, uint32_t* new_version) {
  if (new_version) *new_version = 0;
  return visit_swims(false, [&](uint32_t i, const Numbers& n, ExtDir&) {
    const uint32_t g = decider_group(i);
    if (!g) return;
    if (is_new(n) && new_version) *new_version = g;
    // *running must be initialised by the caller, because it is read here: group A stores 1, and a
    // match in group B then turns it into 3, or stores 2 when A did not match.
    if (is_running(n) && running) *running = (g == 2 && *running == 1) ? 3 : g;
  });
}

int common_nvm_delete_swim_group_b_images() {
  ExtDir x;
  if (load_ext_dir(&x) != Parse::ok) return 0;
  for (uint32_t i = kSwimGroupStride; i < kSwimCount; ++i) remove_type(x, swim_kind(i).type);
  return 0;
}

int common_nvm_delete_unused_swim_images(uint32_t* active) {
  if (active) *active = 0;
  // Without shared memory the visitor returns -1 before any callback runs, so nothing is deleted
  // on the strength of an unknown running version.
  return visit_swims(true, [&](uint32_t i, const Numbers& n, ExtDir& x) {
    const bool differs =
        (n.c != running_bc_build || n.d != running_bc_drop) && n.c != combined_build();
    if (n.a != running_bc_major || n.b != running_bc_minor || differs) {
      remove_type(x, swim_kind(i).type);
      return;
    }
    const uint32_t g = decider_group(i);
    if (g && active) *active = g;
  });
}

int common_nvm_delete_mfw_and_swim_images(uint32_t kind, int delete_inactive) {
  ExtDir x;
  const Parse p = load_ext_dir(&x);
  if (p == Parse::none) return 0;
  if (p == Parse::failed) return -1;
  // The value is the first index to remove: 3 skips the loop, 1 keeps the first type, and 0
  // removes all three.
  const uint32_t first = kind == delete_mfw_none ? 3 : kind == delete_mfw_secondary ? 1 : 0;
  for (uint32_t m = first; m < 3; ++m) remove_type(x, kMfwTypes[m]);
  uint32_t active = 0, fresh = 0;
  // The result can be ignored: on failure active stays 0 and the test below leaves the SWIM images
  // alone.
  common_nvm_find_active_unused_swim_images(&active, &fresh);
  if (!delete_inactive || (active != 1 && active != 2)) return 0;
  // Removals above rewrote the block; read it again before going on.
  if (load_ext_dir(&x) != Parse::ok) return 0;
  // With group A active this is true and the loop removes the types in group B; with group B
  // active it removes those in group A.
  const bool inactive_b = active == 1;
  for (uint32_t i = 0; i < kSwimCount; ++i)
    if (in_group_b(i) == inactive_b) remove_type(x, swim_kind(i).type);
  return 0;
}
