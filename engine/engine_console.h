// The NVM engine's console text: discarded by the debug print and, while the
// upgrade-library log is on, appended to that log's file.
#pragma once

// Formats into 5200 bytes (longer texts are cut) and appends the text and a
// line end to the upgrade-library log file when its path is set.
void printfWrapper(const char* format, ...) __attribute__((format(printf, 1, 2)));
