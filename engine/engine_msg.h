// The NVM engine's message hook. The library's print_msg writes nothing; it
// is exported so that an embedding program that defines its own print_msg
// receives the engine's error and status texts through the dynamic linker.
#pragma once

#include <cstdint>

#include "orvn/export.h"

ORVN_C_EXPORT void print_msg(const char* text, uint32_t level);

// Formats by printf rules and hands the text to print_msg.
void print_msgf(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace diag {
// Where print_msg hands its texts inside this library, for tests that read
// them; null (the default) keeps print_msg silent.
using MessageSink = void (*)(const char* text, uint32_t level, void* context);
void set_message_sink(MessageSink sink, void* context);
}  // namespace diag
