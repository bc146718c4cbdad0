// Small text helpers shared by the host probes: line and field splitting,
// strict number parsing and bounded copies. Everything here treats its input
// as untrusted and never reads outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The lines of a text without their line ends ("\n" or "\r\n"); a last line
// without a line end counts, an empty text has no lines.
std::vector<std::string> SplitLines(const std::string& text);

// Fields of a line split at any of the separator characters; empty fields
// are dropped.
std::vector<std::string> SplitFields(const std::string& line, const char* separators = " \t\r\n");

// True when one field of the line (split as SplitFields does) equals value.
bool HasField(const std::string& line, const std::string& value,
              const char* separators = " \t\r\n");

// A whole hexadecimal number (no prefix, no sign) that fits in 64 bits.
bool ParseHex(const std::string& text, uint64_t& value);
// A whole unsigned decimal number that fits in 64 bits.
bool ParseDecimal(const std::string& text, uint64_t& value);

// Copies at most cap - 1 bytes of src into dst and terminates it.
void CopyBounded(char* dst, size_t cap, const std::string& src);

// True when text contains needle, letter case ignored.
bool ContainsNoCase(const std::string& text, const std::string& needle);

// A name that may be used as one component of a host path: not empty, not
// "." or "..", no '/' and no NUL.
bool IsSafePathComponent(const std::string& name);

// The names in a folder matching a file-name pattern (the pattern's folder
// part is taken literally), in the order the folder lists them. Returns 0
// (possibly with no names), ENOENT when the folder does not exist, or the
// listing's errno.
int ExpandPattern(const std::string& pattern, std::vector<std::string>& paths);
// The text with every file-name pattern character escaped, so that it
// matches only itself inside a pattern.
std::string EscapePattern(const std::string& text);

}  // namespace host
