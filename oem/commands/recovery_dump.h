// The recovery copy of an adapter's NVM made before an upgrade: written
// whole or not at all, its digest and the adapter's identity beside it,
// kept in a folder of the library that only root writes (checked from the
// root down, then every file call made relative to the open folder), until
// the NVM is whole again. The copy belongs to the adapter, not to one of
// its functions: all functions of an adapter share its NVM. It is named
// after the adapter's lowest-numbered listed function, but found by the
// identity its side file records, since a reboot may change which
// functions are listed and what their MACs are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovmapi_info.h"
#include "platform/platform.h"

namespace recovery {

// The folder of the copies.
extern const char* const kDumpFolder;

struct Identity {
  uint32_t vendor = 0, device = 0, subsystem_vendor = 0, subsystem = 0;
  // The adapter's PCI domain, bus and device ("0001:82:00").
  std::string location;
  // The MAC the copy is named for (the adapter's lowest function's).
  std::string mac;
  uint64_t nvm_size = 0;
  // The same four PCI ids.
  bool same_ids(const Identity& o) const {
    return vendor == o.vendor && device == o.device && subsystem_vendor == o.subsystem_vendor &&
           subsystem == o.subsystem;
  }
};

// The adapter of the selected function as the management API lists it
// now (only the selected function when the listing cannot be read).
struct Adapter {
  // Its ids and location, and the MAC of the lowest-numbered listed
  // function at that location of the same family; nvm_size is left 0.
  Identity id;
  // The current MACs of its listed functions.
  std::vector<std::string> macs;
  // Every location where a function of its family is listed, its own too.
  std::vector<std::string> family_locations;
};
Adapter ListedAdapter(const OV_ADAPTER_INFO_EX& selected);
Identity AdapterOf(const OV_ADAPTER_INFO_EX& selected);

// What a copy's recorded identity says of an adapter (the size aside).
enum class Claim {
  none,      // another adapter's
  mine,      // the adapter's ids at its location; or its ids and the MAC
             // of one of its functions, recorded at a location where no
             // function of the family is listed now (the adapter moved)
  conflict,  // the adapter's location with other ids
};
Claim ClaimOf(const Identity& recorded, const Adapter& adapter);

// "<kDumpFolder>/NVMDump#_<mac>.BIN".
std::string CopyPath(const std::string& mac);

// The companions of a copy: its digest and identity, each file while it
// is being written, the scratch file the engine reads the NVM into and
// the file a restore hands the engine. Names or paths alike.
std::string SideName(const std::string& dump);
std::string NewName(const std::string& file);
std::string ScratchName(const std::string& dump);
std::string ProgramName(const std::string& dump);

enum class State {
  absent,    // no copy (at most the pieces of one never finished)
  whole,     // a copy whose bytes match its digest
  unusable,  // a copy without a readable side file, or that its digest refuses
};

// One copy in its opened folder.
class Copy {
 public:
  // Opens the folder of the path (made 0700 when missing); 0, EPERM when
  // a step from the root down is not root's own, or another errno.
  int Open(const std::string& dump);
  bool is_open() const { return folder_ != nullptr; }
  const std::string& path() const { return path_; }
  // False when something that is not a plain file holds the copy's name.
  bool NameIsFree();
  // True when anything holds the copy's name.
  bool Present();

  // Stores bytes as the copy: the copy and its side file are each written
  // under a new name and synced, then renamed, the side file first, so a
  // copy under its own name always has its side file. 0 or an errno.
  int Save(const std::string& bytes, const Identity& id, std::string& digest);
  // What the name holds; for a whole copy its bytes and identity.
  State Load(std::string& bytes, Identity& id);
  // The identity the side file records; false when it is missing, not a
  // plain file or not of the form Save writes.
  bool ReadIdentity(Identity& id);
  // The copy's bytes as they are now; false when it cannot be read.
  bool Read(std::string& bytes);
  // The NVM is whole: the copy goes in one step (a synced removal), so a
  // run killed at any later step never finds it. 0 or an errno.
  int Commit();
  // Removes the copy, then its side file and any leftover pieces.
  void Discard();

  // A companion file of the folder, by the name the helpers above give.
  int ReadFile(const std::string& name, std::string& out);
  int WriteFile(const std::string& name, const std::string& data);
  void RemoveFile(const std::string& name);
  // The name under which the engine reaches a file of the folder.
  std::string EngineName(const std::string& name);
  // The copy's own file name in its folder, and the folder's path.
  const std::string& name() const { return name_; }
  std::string folder_path() const;
  // The names the folder holds; false when it cannot be listed.
  bool List(std::vector<std::string>& names);

 private:
  bool read_side(std::string& digest, Identity& id);
  int replace_synced(const std::string& name, const std::string& data);
  bool regular_file(const std::string& name, bool& present);
  std::string path_, name_;
  std::unique_ptr<platform::PrivateFolder> folder_;
};

// The copies an interrupted run may have left for an adapter, in the
// folder of the copy this run would make (named, whole or not).
struct Search {
  // False when the folder could not be listed: a copy under another name
  // cannot be ruled out.
  bool complete = false;
  // Copies whose side file names the adapter.
  std::vector<std::string> mine;
  // Copies that must not be restored nor replaced: one recorded at the
  // adapter's location with other ids, or one at this run's own name
  // whose side file is unreadable or names another adapter.
  std::vector<std::string> refused;
  // Side files that name the adapter, their copy gone (a removal cut
  // short): pieces to clear.
  std::vector<std::string> leftovers;
};
Search FindCopies(Copy& own, const Adapter& adapter);

// The paths of the copies the last upgrade command kept ("" for none),
// for the system log of its caller.
extern std::string g_kept_copies;

}  // namespace recovery
