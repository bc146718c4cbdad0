// Puts an image filter in place that takes every readable file, for the
// tests of the command roads (the filter has tests of its own).
#pragma once

#include "oem/commands/command_seams.h"

namespace testsupport {

inline commands::FilterAnswer accept_readable(Tcl_Interp*, const char* path,
                                              FwupgVm2::eFwFileType) {
  commands::FilterAnswer a;
  a.loaded = a.valid = commands::ReadWholeFile(path, a.bytes);
  a.reason = a.loaded ? 0 : 63;
  return a;
}

inline commands::FilterAnswer accept_readable_dump(Tcl_Interp* interp, const char* path) {
  return accept_readable(interp, path, FwupgVm2::FW_FILE_NVM_DUMP);
}

class AcceptingFilter {
 public:
  AcceptingFilter() {
    seams_->check_image = accept_readable;
    seams_->check_dump = accept_readable_dump;
  }

 private:
  commands::ScopedSeams seams_;
};

}  // namespace testsupport
