// Small reads of a named file in a folder, as the sysfs and procfs readers
// make them. ReadLineInternal and DoesPathFileExists are exported
// (ovmapi_host_report.h).
#pragma once

#include <cstddef>

// Reads at most size bytes of folder/name; adds no NUL (clear the buffer first).
void ReadFileData(const char* folder, const char* name, char* buffer, size_t size);
