// The recovery copy of an NVM made before an upgrade: written whole or not
// at all, its digest and the adapter's identity beside it, kept in a
// folder of the library that only root writes, until the NVM is whole
// again. Every file call goes through the platform.
#pragma once

#include <cstdint>
#include <string>

namespace recovery {

// The folder of the copies.
extern const char kDumpFolder[];

struct Identity {
  uint32_t vendor = 0, device = 0, subsystem_vendor = 0, subsystem = 0;
  std::string mac;
  uint64_t nvm_size = 0;
  // Same adapter: ids and MAC (the size is compared on its own).
  bool same_adapter(const Identity& o) const {
    return vendor == o.vendor && device == o.device && subsystem_vendor == o.subsystem_vendor &&
           subsystem == o.subsystem && mac == o.mac;
  }
};

// The companions of a copy: its digest and identity, each file while it
// is being written, and the scratch file the engine reads the NVM into.
std::string SideName(const std::string& dump);
std::string NewName(const std::string& file);
std::string ScratchName(const std::string& dump);

// Makes the folder (0700) when it is missing. True when it is a real
// folder (not a link) of this user that neither group nor others may write.
bool PrivateFolder(const std::string& folder);

// Stores bytes as the copy: the copy and its side file are each written
// under a new name and synced, then renamed, the side file first, so a
// copy under its own name always has its side file. 0 or an errno.
int Save(const std::string& dump, const std::string& bytes, const Identity& id,
         std::string& digest);

enum class State {
  absent,    // no copy (at most the pieces of one never finished)
  whole,     // a copy whose bytes match its digest
  unusable,  // a copy without a readable side file, or that its digest refuses
};
// What the name holds; for a whole copy its bytes and identity.
State Load(const std::string& dump, std::string& bytes, Identity& id);

// The copy's bytes as they are now; false when it cannot be read.
bool ReadCopy(const std::string& dump, std::string& bytes);

// Removes the copy, then its side file and any leftover pieces.
void Discard(const std::string& dump);

}  // namespace recovery
