// Text written into the library's XML files, and the whole-file writer the
// discovery file uses.
#pragma once

#include <functional>
#include <string>

namespace oem_xml {

// The text as XML character data or an attribute value: & < > " ' become
// references; bytes that are not valid UTF-8, and control characters XML
// cannot carry, become '?', so that any value keeps the file well formed.
std::string Escape(const std::string& text);

// Replaces the file at path with text: written to a new file beside it
// (O_EXCL, 0600), flushed, then renamed over the name, so the path holds
// the old content or the new, never a mix, and a link planted at the name
// is replaced, never followed. The new file takes the permission bits of
// the regular file it replaces, and its owner and group where this process
// may give them; over a link or a new name it stays 0600. False when any
// step fails.
bool ReplaceFile(const std::string& path, const std::string& text);

// Test seam: called before each step of ReplaceFile (1 create, 2 write,
// 3 flush, 4 rename); returning true makes that step fail.
using StepFault = std::function<bool(int step)>;
class ScopedStepFault {
 public:
  explicit ScopedStepFault(StepFault fault);
  ~ScopedStepFault();
  ScopedStepFault(const ScopedStepFault&) = delete;
  ScopedStepFault& operator=(const ScopedStepFault&) = delete;
};

}  // namespace oem_xml
