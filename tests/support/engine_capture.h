// Collects what the NVM engine's converters say: the message hook's texts
// and the engine console (the upgrade-library log file, on a simulated
// host). Also a folder of real files for the paths the converters open.
#pragma once

#include <string>

#include "platform/platform.h"
#include "sim/host.h"

namespace testsupport {

class EngineCapture {
 public:
  EngineCapture();
  ~EngineCapture();
  EngineCapture(const EngineCapture&) = delete;
  EngineCapture& operator=(const EngineCapture&) = delete;

  // Texts handed to print_msg, in order, joined.
  const std::string& messages() const { return messages_; }
  // Lines of the engine console (printfWrapper), each followed by "\n".
  std::string console() const;
  void clear();

  // A real path for a caller file named name.
  std::string path(const std::string& name) const;
  // Writes a caller file and returns its path.
  std::string write(const std::string& name, const std::string& content) const;
  // The content of a caller file ("" when missing).
  std::string read(const std::string& name) const;

  sim::Host& host() { return host_; }

 private:
  static void sink(const char* text, uint32_t level, void* context);

  sim::Host host_;
  platform::ScopedPlatform use_;
  std::string messages_;
};

}  // namespace testsupport
