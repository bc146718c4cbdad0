// Small file, XML and bounded-string helpers shared by the discovery and
// flash roads. The paths are the caller's own files (firmware directory,
// current directory), read directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/tsly_string.h"

using TslyString = TslyStringT<char>;

// Regular file or symbolic link (lstat: a link is judged as itself).
bool FileExists(const TslyString& path);
// A directory, not a link to one.
bool IsDir(const TslyString& path);
// The text after the last "/"; false (out untouched) when there is none.
bool ExtractFilename(const TslyString& path, TslyString& out);
// Appends the ".bin" and ".xml" files of a directory, or sets the list to
// the path itself when it is a file. 0, or 9 when the path cannot be read.
uint32_t EnumFiles(const TslyString& path, std::vector<TslyString>& list);

// The truncate sentinel of strncpy_s.
constexpr size_t kTruncate = static_cast<size_t>(-1);
// 0, 22 bad argument, 34 no room.
uint32_t strcat_s(char* destination, size_t size, const char* source);
uint32_t strncpy_s(char* destination, size_t size, const char* source, size_t count);
