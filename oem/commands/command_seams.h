// What the upgrade, restore, phy and xml commands ask of the firmware image
// filter and of the firmware-information export, behind one replaceable
// table so the commands can be run before, and tested apart from, both.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "oem/fw_file_type.h"
#include "platform/platform.h"

namespace commands {

// The filter's answer for one file loaded as one kind.
struct FilterAnswer {
  bool loaded = false;  // the filter could read and recognise the file
  bool valid = false;   // the check of the kind passed for the selected adapter
  uint32_t reason = 0;  // the filter's engine code when either failed
  bool fcoe_cfg = false;  // the image carries an FCoE configuration block for this device
  std::vector<uint8_t> bytes;  // a PHY file's bytes as loaded (empty for other kinds)
};

struct Seams {
  // Loads path as kind and runs the check of the kind against the selected
  // adapter.
  FilterAnswer (*check_image)(Tcl_Interp* interp, const char* path, FwupgVm2::eFwFileType kind);
  // Loads path as an NVM dump and checks it is the selected adapter's (its
  // ids and size), leaving out the comparison of its images with the NVM:
  // the check of a recovery copy about to be written back.
  FilterAnswer (*check_dump)(Tcl_Interp* interp, const char* path);
  // The firmware-information export; package may be null. 0 on success.
  int (*export_xml)(const char* title, const char* xml_file, const char* package_file);
};

// The table in use.
Seams& seams();
// The table as shipped.
const Seams& default_seams();

// Puts a table in use for one scope; it starts as a copy of the current one.
class ScopedSeams {
 public:
  ScopedSeams() : previous_(seams()) {}
  ~ScopedSeams() { seams() = previous_; }
  ScopedSeams(const ScopedSeams&) = delete;
  ScopedSeams& operator=(const ScopedSeams&) = delete;
  Seams* operator->() { return &seams(); }

 private:
  Seams previous_;
};

// Reads a whole file (a regular file of at most 64 MiB); false when it is
// refused or cannot be read.
bool ReadWholeFile(const char* path, std::vector<uint8_t>& out);
// The same into one large buffer, not zero-filled first; null when refused,
// unreadable or memory is short.
platform::LargeBuffer ReadWholeFile(const char* path, uint64_t& size);
// Whether ReadWholeFile would take the file, without reading it.
bool WholeFileReadable(const char* path);

}  // namespace commands
