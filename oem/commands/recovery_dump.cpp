#include "oem/commands/recovery_dump.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/sha256.h"
#include "platform/platform.h"

namespace recovery {

const char kDumpFolder[] = "/var/lib/orvn_kvfwupg";

namespace {

constexpr const char kSideHead[] = "orvn-nvm-recovery 1";
// A side file is a few short lines.
constexpr size_t kSideMax = 512;

std::string side_text(const std::string& digest, const Identity& id) {
  char pci[64];
  snprintf(pci, sizeof pci, "pci %04x %04x %04x %04x", id.vendor, id.device,
           id.subsystem_vendor, id.subsystem);
  return std::string(kSideHead) + "\nsha256 " + digest + "\n" + pci + "\nmac " + id.mac +
         "\nsize " + std::to_string(id.nvm_size) + "\n";
}

bool hex_digits(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool parse_hex16(const std::string& s, uint32_t& out) {
  if (!hex_digits(s, 4)) return false;
  out = static_cast<uint32_t>(strtoul(s.c_str(), nullptr, 16));
  return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1)
    out.push_back(s.substr(from, at - from));
  out.push_back(s.substr(from));
  return out;
}

// The side file's digest and identity; false for anything but the exact
// form side_text writes.
bool parse_side(const std::string& text, std::string& digest, Identity& id) {
  if (text.size() > kSideMax) return false;
  const std::vector<std::string> lines = split(text, '\n');
  if (lines.size() != 6 || lines[0] != kSideHead || !lines[5].empty()) return false;
  if (lines[1].compare(0, 7, "sha256 ") != 0) return false;
  digest = lines[1].substr(7);
  if (!hex_digits(digest, 64)) return false;
  const std::vector<std::string> pci = split(lines[2], ' ');
  if (pci.size() != 5 || pci[0] != "pci" || !parse_hex16(pci[1], id.vendor) ||
      !parse_hex16(pci[2], id.device) || !parse_hex16(pci[3], id.subsystem_vendor) ||
      !parse_hex16(pci[4], id.subsystem))
    return false;
  if (lines[3].compare(0, 4, "mac ") != 0) return false;
  id.mac = lines[3].substr(4);
  if (id.mac.empty() || id.mac.size() > 32) return false;
  for (char c : id.mac)
    if (c <= ' ' || c > '~') return false;
  if (lines[4].compare(0, 5, "size ") != 0) return false;
  const std::string size = lines[4].substr(5);
  if (size.empty() || size.size() > 12) return false;
  for (char c : size)
    if (c < '0' || c > '9') return false;
  id.nvm_size = strtoull(size.c_str(), nullptr, 10);
  return true;
}

// Writes data under a new name, synced, and renames it into place.
int replace_synced(const std::string& path, const std::string& data) {
  platform::Platform& p = platform::current();
  const std::string fresh = NewName(path);
  p.remove_file(fresh);  // left by a run that was killed while writing it
  int rc = p.write_bytes(fresh, data.data(), data.size(), platform::WriteMode::exclusive_synced);
  if (rc == 0) rc = p.rename_file(fresh, path);
  if (rc != 0) p.remove_file(fresh);
  return rc;
}

bool regular_file(const std::string& path, bool& present) {
  platform::FileInfo info;
  present = platform::current().stat(path, info, false) == 0;
  return present && info.is_regular && !info.is_link;
}

}  // namespace

std::string SideName(const std::string& dump) { return dump + ".id"; }
std::string NewName(const std::string& file) { return file + ".new"; }
std::string ScratchName(const std::string& dump) { return dump + ".read"; }

bool PrivateFolder(const std::string& folder) {
  platform::Platform& p = platform::current();
  platform::FileInfo info;
  if (p.stat(folder, info, false) != 0) {
    const int rc = p.make_dir(folder, 0700);
    if ((rc != 0 && rc != EEXIST) || p.stat(folder, info, false) != 0) return false;
  }
  return info.is_dir && !info.is_link && info.owner == static_cast<uint32_t>(geteuid()) &&
         (info.mode & 022) == 0;
}

int Save(const std::string& dump, const std::string& bytes, const Identity& id,
         std::string& digest) {
  digest = sha256(bytes);
  int rc = replace_synced(SideName(dump), side_text(digest, id));
  if (rc == 0) rc = replace_synced(dump, bytes);
  if (rc != 0) Discard(dump);
  return rc;
}

State Load(const std::string& dump, std::string& bytes, Identity& id) {
  bytes.clear();
  bool present = false;
  if (!regular_file(dump, present)) return present ? State::unusable : State::absent;
  std::string side, digest;
  if (!regular_file(SideName(dump), present) ||
      platform::current().read_file(SideName(dump), side) != 0 || !parse_side(side, digest, id))
    return State::unusable;
  if (!ReadCopy(dump, bytes) || bytes.size() != id.nvm_size || sha256(bytes) != digest) {
    bytes.clear();
    return State::unusable;
  }
  return State::whole;
}

bool ReadCopy(const std::string& dump, std::string& bytes) {
  bool present = false;
  if (!regular_file(dump, present)) return false;
  return platform::current().read_file(dump, bytes) == 0;
}

void Discard(const std::string& dump) {
  platform::Platform& p = platform::current();
  // The copy goes first: a side file alone is a leftover, never a copy.
  for (const std::string& f :
       {dump, SideName(dump), NewName(dump), NewName(SideName(dump)), ScratchName(dump)})
    p.remove_file(f);
}

}  // namespace recovery
