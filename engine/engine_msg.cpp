/*
 * Holds one process-wide sink with its context; print_msgf formats a text and sends it through
 * print_msg, which drops it while no sink is set or when the text is null.
 */
#include "engine/engine_msg.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
diag::MessageSink g_sink = nullptr;
void* g_sink_context = nullptr;
}  // namespace

void diag::set_message_sink(MessageSink sink, void* context) {
  g_sink = sink;
  g_sink_context = context;
}

void print_msg(const char* text, uint32_t level) {
  if (g_sink && text) g_sink(text, level, g_sink_context);
}

void print_msgf(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the pass that writes the text needs its own copy.
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n >= 0) {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
    // Calls go through the exported name, so an embedder's print_msg gets them.
    print_msg(text.c_str(), level);
  }
  va_end(again);
}
