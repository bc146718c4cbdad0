// One input through the loading of a recovery copy that an interrupted run
// left, on a simulated host: its side file and its bytes are planted in the
// copies folder, then the copy is opened and loaded, and the folder searched
// for the copies of one adapter, as the next run does. Byte 0 says what
// holds each name: bits 0-1 the copy's, bits 2-3 the side file's (Holder);
// bit 4 plants them under another name than the one the searching run
// would give its own copy. Byte 1 counts the side file's lines: the side file is
// that many "\n"-ended lines of the rest (all of the rest when it holds
// fewer), the copy is what follows them. A count keeps the split where it
// was when a mutation grows or shrinks a line.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/sha256.h"
#include "oem/commands/recovery_dump.h"
#include "platform/platform.h"
#include "sim/host.h"

namespace recovery_copy_fuzz {

enum Holder : uint8_t { kFile = 0, kNothing = 1, kFolder = 2, kLink = 3 };

// The MAC the planted copy is named for, and the one of a copy named
// otherwise (bit 4).
constexpr const char kMac[] = "00101800AB01";
constexpr const char kOtherMac[] = "00101800AB02";
constexpr uint8_t kElsewhere = 0x10;

struct Input {
  Holder copy_holder = kFile, side_holder = kFile;
  bool elsewhere = false;
  std::string side, copy;
};

// The adapter the search is made for: the seeds' identity, its one listed
// function named kMac.
inline recovery::Adapter searching_adapter() {
  recovery::Adapter a;
  a.id.vendor = 0x1F5B;
  a.id.device = 0x3410;
  a.id.subsystem_vendor = 0x1028;
  a.id.subsystem = 0x1010;
  a.id.location = "0000:05:00";
  a.id.mac = kMac;
  a.macs = {kMac};
  a.family_locations = {a.id.location};
  return a;
}

inline Input split(const uint8_t* data, size_t size) {
  Input in;
  if (size < 2) return in;
  in.copy_holder = static_cast<Holder>(data[0] & 3);
  in.side_holder = static_cast<Holder>(data[0] >> 2 & 3);
  in.elsewhere = (data[0] & kElsewhere) != 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t end = 0;
  for (unsigned n = 0; n < data[1] && end < rest.size(); ++n) {
    const size_t nl = rest.find('\n', end);
    end = nl == std::string::npos ? rest.size() : nl + 1;
  }
  in.side = rest.substr(0, end);
  in.copy = rest.substr(end);
  return in;
}

// The input that split() takes back apart; a side file that does not end
// its last line takes no copy bytes after it.
inline std::vector<uint8_t> join(Holder copy_holder, Holder side_holder, const std::string& side,
                                 const std::string& copy, bool elsewhere = false) {
  size_t lines = 0;
  for (char c : side) lines += c == '\n';
  const bool open_line = !side.empty() && side.back() != '\n';
  if (open_line && !copy.empty()) throw std::invalid_argument("copy bytes after an open line");
  lines += open_line;
  if (lines > 255) throw std::invalid_argument("side file of more than 255 lines");
  std::vector<uint8_t> out{static_cast<uint8_t>(copy_holder | side_holder << 2 |
                                               (elsewhere ? kElsewhere : 0)),
                           static_cast<uint8_t>(lines)};
  out.insert(out.end(), side.begin(), side.end());
  out.insert(out.end(), copy.begin(), copy.end());
  return out;
}

// The value of the side file's line that starts with key and a blank.
inline bool line_value(const std::string& side, const std::string& key, std::string& value) {
  size_t from = 0;
  while (from < side.size()) {
    size_t nl = side.find('\n', from);
    if (nl == std::string::npos) nl = side.size();
    if (side.compare(from, key.size() + 1, key + " ") == 0) {
      value = side.substr(from + key.size() + 1, nl - from - key.size() - 1);
      return true;
    }
    from = nl + 1;
  }
  return false;
}

inline void plant(sim::Host& host, const std::string& path, Holder holder,
                  const std::string& content) {
  switch (holder) {
    case kFile: host.add_file(path, content); break;
    case kNothing: break;
    case kFolder: host.add_dir(path); break;
    case kLink:
      host.add_file(path + ".held", content);
      host.add_symlink(path, path + ".held");
      break;
  }
}

// One simulated host for the process (a fresh one per input costs more
// than the load), its copies folder emptied before each input.
inline sim::Host& host_with_empty_folder() {
  static sim::Host host;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(host.real_path(recovery::kDumpFolder), ec))
    left.push_back(e.path());
  for (const fs::path& p : left) fs::remove_all(p, ec);
  return host;
}

inline void require(bool holds) {
  if (!holds) abort();
}

struct Outcome {
  recovery::State state = recovery::State::absent;
  recovery::Search found;
};

// What Load said of the input and what the search found; aborts when an
// answer breaks what a copy must be to be restored: a whole copy is the
// planted bytes, its side file's digest is theirs and its size line their
// length; the search names the planted copy as the adapter's only when
// its side file names the adapter, and as refused only when it holds the
// adapter's location with other ids or sits at the searching run's name.
inline Outcome run_both(const uint8_t* data, size_t size) {
  const Input in = split(data, size);
  sim::Host& host = host_with_empty_folder();
  platform::ScopedPlatform use(host);
  const std::string own = recovery::CopyPath(kMac);
  const std::string dump = in.elsewhere ? recovery::CopyPath(kOtherMac) : own;
  recovery::Copy copy;
  require(copy.Open(dump) == 0);
  plant(host, dump, in.copy_holder, in.copy);
  plant(host, recovery::SideName(dump), in.side_holder, in.side);

  Outcome out;
  std::string bytes;
  recovery::Identity id;
  out.state = copy.Load(bytes, id);
  const recovery::State state = out.state;
  require((state == recovery::State::absent) == (in.copy_holder == kNothing));

  recovery::Copy own_copy;
  require(own_copy.Open(own) == 0);
  const recovery::Adapter adapter = searching_adapter();
  out.found = recovery::FindCopies(own_copy, adapter);
  require(out.found.complete);
  recovery::Identity recorded;
  const recovery::Claim claim = copy.ReadIdentity(recorded) ? recovery::ClaimOf(recorded, adapter)
                                                            : recovery::Claim::none;
  const std::vector<std::string> just = {copy.name()}, nothing;
  const bool present = in.copy_holder != kNothing;
  require(out.found.mine == (present && claim == recovery::Claim::mine ? just : nothing));
  require(out.found.leftovers == (!present && claim == recovery::Claim::mine ? just : nothing));
  const bool refused =
      present && (claim == recovery::Claim::conflict ||
                  (!in.elsewhere && claim != recovery::Claim::mine));
  require(out.found.refused == (refused ? just : nothing));
  if (claim == recovery::Claim::mine)
    require(recorded.vendor == adapter.id.vendor && recorded.device == adapter.id.device &&
            recorded.subsystem_vendor == adapter.id.subsystem_vendor &&
            recorded.subsystem == adapter.id.subsystem);

  if (state != recovery::State::whole) {
    require(bytes.empty());
    return out;
  }
  require(in.copy_holder == kFile && in.side_holder == kFile);
  require(bytes == in.copy && id.nvm_size == bytes.size());
  require(in.side.compare(0, 20, "orvn-nvm-recovery 2\n") == 0);
  std::string digest, length, mac, location;
  require(line_value(in.side, "sha256", digest) && digest == sha256(in.copy));
  require(line_value(in.side, "size", length) && !length.empty() &&
          length.find_first_not_of("0123456789") == std::string::npos && length.size() <= 19 &&
          strtoull(length.c_str(), nullptr, 10) == in.copy.size());
  require(line_value(in.side, "mac", mac) && mac == id.mac);
  require(line_value(in.side, "location", location) && location == id.location);
  return out;
}

inline recovery::State run_one(const uint8_t* data, size_t size) {
  return run_both(data, size).state;
}

inline void run(const uint8_t* data, size_t size) { (void)run_one(data, size); }

}  // namespace recovery_copy_fuzz
