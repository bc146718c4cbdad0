/*
 * Keeps a copy of an adapter's NVM image on disk, next to a side file holding its SHA-256 and the
 * identity of the adapter it came from. ListedAdapter builds that identity, Save writes the pair,
 * and Load returns an image only when both files agree. Commit removes the pair once the copy is
 * no longer needed. FindCopies goes through the folder for pairs left by earlier runs and sorts
 * them with ClaimOf. Copy works on the folder that Open opened, so Open has to succeed before the
 * other methods can do anything useful.
 */
#include "oem/commands/recovery_dump.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/scratch_names.h"
#include "foundation/sha256.h"
#include "foundation/tsly_debug.h"
#include "oem/commands/adapter_lock.h"
#include "ovmapi.h"

namespace recovery {

const char* const kDumpFolder = formats::kLibraryFolder;

namespace {

// parse_side compares this whole line, number included, so a side file with any other head is
// rejected.
constexpr const char kSideHead[] = "orvn-nvm-recovery 2";
// The kind of the upgrade log's lines, as the upgrade command writes them.
constexpr unsigned kLog = 4;
// A side file is a few short lines.
constexpr size_t kSideMax = 512;
// More listed functions than any host holds.
constexpr uint32_t kMaxListed = 4096;

// strnlen bounds the read, so a field filled to its last byte without a terminator is still
// handled.
std::string mac_of(const OV_ADAPTER_INFO_EX& a) {
  return std::string(a.current_mac_addr, strnlen(a.current_mac_addr, sizeof a.current_mac_addr));
}

// parse_side accepts exactly this layout, so the two must change together. Each id takes four
// lower-case digits, for example 0x14 becomes "0014"; an id above 0xffff would print five and be
// rejected on reading.
std::string side_text(const std::string& digest, const Identity& id) {
  char pci[64];
  snprintf(pci, sizeof pci, "pci %04x %04x %04x %04x", id.vendor, id.device,
           id.subsystem_vendor, id.subsystem);
  return std::string(kSideHead) + "\nsha256 " + digest + "\n" + pci + "\nlocation " +
         id.location + "\nmac " + id.mac + "\nsize " + std::to_string(id.nvm_size) + "\n";
}

// Upper-case digits are refused because side_text writes its ids with %04x, which gives lower
// case.
bool hex_digits(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The check for exactly four digits comes first, so strtoul never meets a sign, a blank or an
// overflow.
bool parse_hex16(const std::string& s, uint32_t& out) {
  if (!hex_digits(s, 4)) return false;
  out = static_cast<uint32_t>(strtoul(s.c_str(), nullptr, 16));
  return true;
}

// Empty pieces are kept: "a\n" split at the newline gives "a" and "". parse_side relies on this to
// see that the text ends with a newline.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1)
    out.push_back(s.substr(from, at - from));
  out.push_back(s.substr(from));
  return out;
}

// The rest of a line after its key and a blank; false without that key.
bool keyed(const std::string& line, const char* key, std::string& value) {
  // The value must have at least one character: for the key "mac", a line of four characters or
  // fewer fails.
  const size_t n = strlen(key);
  if (line.size() <= n + 1 || line.compare(0, n, key) != 0 || line[n] != ' ') return false;
  value = line.substr(n + 1);
  return true;
}

// Blanks, control characters and bytes outside ASCII are refused, whether char is signed or not.
bool printable_word(const std::string& s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s)
    if (c <= ' ' || c > '~') return false;
  return true;
}

// The side file's digest and identity; false for anything but the exact
// form side_text writes.
bool parse_side(const std::string& text, std::string& digest, Identity& id) {
  // On false, digest and id may already be partly filled, so callers must not use them.
  if (text.size() > kSideMax) return false;
  const std::vector<std::string> lines = split(text, '\n');
  // Six written lines plus the empty piece after the last newline make seven.
  if (lines.size() != 7 || lines[0] != kSideHead || !lines[6].empty()) return false;
  if (!keyed(lines[1], "sha256", digest) || !hex_digits(digest, 64)) return false;
  const std::vector<std::string> pci = split(lines[2], ' ');
  if (pci.size() != 5 || pci[0] != "pci" || !parse_hex16(pci[1], id.vendor) ||
      !parse_hex16(pci[2], id.device) || !parse_hex16(pci[3], id.subsystem_vendor) ||
      !parse_hex16(pci[4], id.subsystem))
    return false;
  if (!keyed(lines[3], "location", id.location) || !printable_word(id.location, 16)) return false;
  if (!keyed(lines[4], "mac", id.mac) || !printable_word(id.mac, 32)) return false;
  std::string size;
  // Twelve digits at most keep strtoull far from overflow; keyed has already refused an empty
  // value.
  if (!keyed(lines[5], "size", size) || size.size() > 12) return false;
  for (char c : size)
    if (c < '0' || c > '9') return false;
  id.nvm_size = strtoull(size.c_str(), nullptr, 10);
  return true;
}

}  // namespace

// The identity's MAC ends up as that of the lowest-numbered function at the selected location, so
// it doesn't depend on which function was selected. With function 1 selected and function 0 listed
// at the same location, id.mac becomes function 0's, while macs holds both.
Adapter ListedAdapter(const OV_ADAPTER_INFO_EX& selected) {
  Adapter a;
  Identity& id = a.id;
  id.vendor = selected.vendor_id;
  id.device = selected.device_id;
  id.subsystem_vendor = selected.subsystem_vendor_id;
  id.subsystem = selected.subsystem_id;
  id.location = adapter_lock::LocationOf(selected);
  id.mac = mac_of(selected);
  if (!id.mac.empty()) a.macs.push_back(id.mac);
  a.family_locations.push_back(id.location);
  uint32_t lowest = selected.function;
  uint32_t count = 0;
  // When the list can't be had, the result describes the selected function alone. The upper bound
  // also limits the allocation below.
  if (OVmapiGetNumPhyNicEx(&count) != 0 || count == 0 || count > kMaxListed) return a;
  std::vector<uint32_t> handles(count);
  if (OVmapiGetAllPhyNicHandles(handles.data(), count) != 0) return a;
  for (uint32_t handle : handles) {
    OV_ADAPTER_INFO_EX other;
    memset(&other, 0, sizeof other);
    other.version = 16;
    if (OVmapiGetPhyNic(handle, &other) != 0 || other.nic_type != selected.nic_type) continue;
    const std::string at = adapter_lock::LocationOf(other);
    if (std::find(a.family_locations.begin(), a.family_locations.end(), at) ==
        a.family_locations.end())
      a.family_locations.push_back(at);
    const std::string mac = mac_of(other);
    // The location was recorded before this test because ClaimOf needs the places of the whole
    // family, not just this adapter's.
    if (at != id.location || mac.empty()) continue;
    if (std::find(a.macs.begin(), a.macs.end(), mac) == a.macs.end()) a.macs.push_back(mac);
    // Tested after the MAC was added, so higher functions still contribute theirs; only a lower
    // function replaces id.mac.
    if (other.function >= lowest) continue;
    lowest = other.function;
    id.mac = mac;
  }
  return a;
}

Identity AdapterOf(const OV_ADAPTER_INFO_EX& selected) { return ListedAdapter(selected).id; }

// At the recorded location the ids decide alone: equal is mine, different is a conflict. At any
// other location the claim needs equal ids, a vacated recorded location and a known MAC together,
// otherwise the answer is none.
Claim ClaimOf(const Identity& recorded, const Adapter& adapter) {
  const bool same_ids = recorded.same_ids(adapter.id);
  if (recorded.location == adapter.id.location) return same_ids ? Claim::mine : Claim::conflict;
  // A MAC alone is weak (a bond gives its members one): it counts only
  // where nothing of the family sits at the recorded location any more.
  const auto& places = adapter.family_locations;
  const bool moved = std::find(places.begin(), places.end(), recorded.location) == places.end();
  const bool one_of_its_macs =
      std::find(adapter.macs.begin(), adapter.macs.end(), recorded.mac) != adapter.macs.end();
  return same_ids && moved && one_of_its_macs ? Claim::mine : Claim::none;
}

std::string CopyPath(const std::string& mac) {
  return std::string(kDumpFolder) + "/NVMDump#_" + mac + ".BIN";
}

std::string SideName(const std::string& dump) { return dump + ".id"; }
std::string NewName(const std::string& file) { return file + ".new"; }
std::string ScratchName(const std::string& dump) { return dump + ".read"; }
std::string ProgramName(const std::string& dump) { return dump + ".prg"; }

// Dropping the old folder first keeps a refused path from leaving the object on an earlier one.
// "/x.BIN" opens "/" itself; a path without a slash, or ending in one, gives EINVAL.
int Copy::Open(const std::string& dump) {
  folder_.reset();
  path_ = dump;
  const size_t slash = dump.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == dump.size()) return EINVAL;
  name_ = dump.substr(slash + 1);
  return platform::current().open_private_folder(slash ? dump.substr(0, slash) : "/", folder_);
}

// False only when something other than a regular file, such as a link or a directory, holds the
// name. An existing regular file counts as free because Save can replace it.
bool Copy::NameIsFree() {
  bool present = false;
  return regular_file(name_, present) || !present;
}

// True for anything that holds the name, links and directories included; regular_file's stricter
// result is ignored on purpose.
bool Copy::Present() {
  bool present = false;
  regular_file(name_, present);
  return present;
}

int Copy::ReadFile(const std::string& name, std::string& out) {
  out.clear();
  return folder_ ? folder_->read(name, out) : EBADF;
}

int Copy::WriteFile(const std::string& name, const std::string& data) {
  if (!folder_) return EBADF;
  folder_->remove(name, platform::Durable::yes);  // left by a run that was killed while writing it
  return folder_->write_new(name, data.data(), data.size(), platform::Durable::yes);
}

void Copy::RemoveFile(const std::string& name) {
  if (folder_) folder_->remove(name, platform::Durable::yes);
}

std::string Copy::EngineName(const std::string& name) {
  return folder_ ? folder_->open_name(name) : std::string();
}

// Writes data under a new name, synced, and renames it into place.
int Copy::replace_synced(const std::string& name, const std::string& data) {
  // The name shows either its previous content or the complete new one, since the rename happens
  // only after a full write. Needs an open folder, which Save checks before calling.
  const std::string fresh = NewName(name);
  int rc = WriteFile(fresh, data);
  if (rc == 0) rc = folder_->rename(fresh, name);
  if (rc != 0) folder_->remove(fresh, platform::Durable::yes);
  return rc;
}

// present says whether the name exists at all, the result whether it is a plain file. Load uses
// the difference to tell unusable from absent.
bool Copy::regular_file(const std::string& name, bool& present) {
  platform::FileInfo info;
  present = folder_ && folder_->stat(name, info) == 0;
  return present && info.is_regular && !info.is_link;
}

// The side file goes first: a run killed between the two steps leaves a side file alone, which
// counts as a leftover, rather than an image nobody can identify. id.nvm_size must equal
// bytes.size(), or Load will refuse the copy. A failed save discards everything under the name, an
// older copy included.
int Copy::Save(const std::string& bytes, const Identity& id, std::string& digest) {
  digest = sha256(bytes);
  if (!folder_) return EBADF;
  int rc = replace_synced(SideName(name_), side_text(digest, id));
  if (rc == 0) rc = replace_synced(name_, bytes);
  if (rc != 0) Discard();
  return rc;
}

bool Copy::read_side(std::string& digest, Identity& id) {
  bool present = false;
  std::string side;
  return regular_file(SideName(name_), present) && ReadFile(SideName(name_), side) == 0 &&
         parse_side(side, digest, id);
}

bool Copy::ReadIdentity(Identity& id) {
  std::string digest;
  return read_side(digest, id);
}

State Copy::Load(std::string& bytes, Identity& id) {
  bytes.clear();
  bool present = false;
  if (!regular_file(name_, present)) return present ? State::unusable : State::absent;
  std::string digest;
  if (!read_side(digest, id)) return State::unusable;
  // The size is compared before the digest is computed, so a truncated image is rejected without
  // hashing it.
  if (!Read(bytes) || bytes.size() != id.nvm_size || sha256(bytes) != digest) {
    bytes.clear();
    return State::unusable;
  }
  return State::whole;
}

std::string Copy::folder_path() const {
  const size_t slash = path_.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path_.substr(0, slash);
}

bool Copy::List(std::vector<std::string>& names) {
  names.clear();
  // Only names come from the listing; every file is then reached through
  // the open folder.
  return folder_ && platform::current().list_dir(folder_path(), names) == 0;
}

// Returns the bytes unchecked; only Load compares them with the side file.
bool Copy::Read(std::string& bytes) {
  bool present = false;
  if (!regular_file(name_, present)) return false;
  return ReadFile(name_, bytes) == 0;
}

// An image that is already gone counts as success. Any other failure returns before Discard, so
// the side file stays with the image it describes.
int Copy::Commit() {
  if (!folder_) return EBADF;
  const int rc = folder_->remove(name_, platform::Durable::yes);
  if (rc != 0 && rc != ENOENT) {
    // Kept whole with its side file: a later run takes it for an
    // interrupted upgrade, so whoever reads the log must learn why.
    TslyDebug::PrintToFile(kLog, "%s(): the NVM recovery copy could not be removed: %s: %s",
                           "FWUPG_Upgrade_Cmd", path_.c_str(), strerror(rc));
    return rc;
  }
  Discard();
  return 0;
}

void Copy::Discard() {
  if (!folder_) return;
  // The copy goes first: a side file alone is a leftover, never a copy.
  for (const std::string& f : {name_, SideName(name_), NewName(name_), NewName(SideName(name_)),
                               ScratchName(name_), ProgramName(name_)})
    folder_->remove(f, platform::Durable::yes);
}

std::string g_kept_copies;

// When the listing fails, complete is false but the run's own name is still examined.
Search FindCopies(Copy& own, const Adapter& adapter) {
  Search found;
  std::vector<std::string> names;
  if (!own.is_open()) return found;
  found.complete = own.List(names);
  // A copy is known by its side file; this run's own name is looked at
  // whatever it holds, since this run would replace it.
  const std::string side_end = SideName("");
  std::vector<std::string> candidates = {own.name()};
  for (const std::string& n : names) {
    // The <= also skips a file named just ".id", which would give an empty copy name. "x.BIN.id"
    // yields the candidate "x.BIN", while "x.BIN.id.new" doesn't match.
    if (n.size() <= side_end.size() ||
        n.compare(n.size() - side_end.size(), side_end.size(), side_end) != 0)
      continue;
    const std::string copy = n.substr(0, n.size() - side_end.size());
    if (copy != own.name()) candidates.push_back(copy);
  }
  for (const std::string& name : candidates) {
    Copy c;
    if (c.Open(own.folder_path() + "/" + name) != 0) continue;
    const bool present = c.Present();
    Identity id;
    // A missing or malformed side file gives no claim, so such a copy is refused under the run's
    // own name and passed over under any other.
    const Claim claim = c.ReadIdentity(id) ? ClaimOf(id, adapter) : Claim::none;
    // A side file without its image is reported only when it belongs to this adapter; those of
    // other adapters are left alone.
    if (!present) {
      if (claim == Claim::mine) found.leftovers.push_back(name);
    } else if (claim == Claim::mine) {
      found.mine.push_back(name);
    } else if (claim == Claim::conflict || name == own.name()) {
      found.refused.push_back(name);
    }
  }
  return found;
}

}  // namespace recovery
