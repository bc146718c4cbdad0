// The engine's file and memory helpers, shared by the engines of every
// family. Paths are the caller's, used as given.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"

// Files, named as given (relative to the current folder). The size of a
// file: 0, 1 not found (or not a regular file), 2 bad argument.
int get_file_size(const char* path, uint32_t* size);
// 0 with count the bytes read (a short read fails with 63), 2 bad
// arguments, 63 not readable.
int read_bin_file(Tcl_Interp* interp, const char* path, uint8_t* buffer, uint32_t length,
                  uint32_t* count);
// Creates the file (never through a link or over an existing file, mode
// 0600) and writes the bytes: 0 or 50.
int write_bin_file(Tcl_Interp* interp, const char* path, const uint8_t* data, uint32_t length,
                   uint32_t* count);
int image_file_open(Tcl_Interp* interp, const char* path, uint8_t** buffer, uint32_t* length);
void* os_if_zalloc(uint64_t size);
void os_if_free(void* pointer);
// The engine's whole-file reads and writes on the record's interpreter.
int engine_read_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                         uint32_t* count);
int engine_write_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                          uint32_t* count);
