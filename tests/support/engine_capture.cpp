/*
 * Gathers what the engine puts out while an instance lives: the constructor points the console log
 * at a fixed path and registers sink, which appends each message to messages_, and the destructor
 * undoes both. The file helpers work under /files through the real paths that host_ gives.
 */
#include "tests/support/engine_capture.h"

#include <fstream>
#include <sstream>

#include "foundation/tsly_debug.h"
#include "engine/engine_msg.h"

namespace testsupport {

namespace {
constexpr const char* kConsoleLog = "/var/log/engine_console.log";
}

EngineCapture::EngineCapture() : use_(host_) {
  host_.add_dir("/var/log");
  host_.add_dir("/files");
  TslyDebug::SetLogFile(kConsoleLog);
  // sink is static, so the instance travels as the context and must stay at its address until the
  // destructor unregisters it.
  diag::set_message_sink(&EngineCapture::sink, this);
}

EngineCapture::~EngineCapture() {
  diag::set_message_sink(nullptr, nullptr);
  TslyDebug::SetLogFile("");
}

void EngineCapture::sink(const char* text, uint32_t, void* context) {
  static_cast<EngineCapture*>(context)->messages_ += text;
}

std::string EngineCapture::console() const {
  return host_.exists(kConsoleLog) ? host_.file_content(kConsoleLog) : std::string();
}

void EngineCapture::clear() {
  messages_.clear();
  host_.add_file(kConsoleLog, "");
}

std::string EngineCapture::path(const std::string& name) const {
  return host_.real_path("/files/" + name);
}

std::string EngineCapture::write(const std::string& name, const std::string& content) const {
  const std::string p = path(name);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p;
}

std::string EngineCapture::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  // A file that cannot be opened reads the same as an empty one.
  if (!in) return std::string();
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
