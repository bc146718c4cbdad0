// The optics module list: the modules image kept in the NVM (approved SFP+
// modules) and the module list text file, with converters both ways. Also
// the engine's string case helpers and console colours.
#pragma once

#include <cstdint>
#include <string>

#include "orvn/export.h"

constexpr uint32_t kModulesRevision = 1;
constexpr uint32_t kModulesMaxLines = 32;
constexpr uint32_t kModuleEntrySize = 40;
constexpr uint32_t kModuleFieldSize = 16;

enum : uint32_t { kModuleHasName = 1, kModuleHasOui = 2, kModuleHasPartNumber = 4 };

// A new modules image (release it with free()) with its header words and
// flags in host order, ending with a blank entry; its length in *length.
// Null (length 0) on any failure.
uint8_t* tcl_al_read_fmodules(const char* path, uint32_t* length);
// Writes a module list file from an image of length bytes as read from the
// NVM (revision and count big-endian). 0, or 1 when refused or failed.
int tcl_al_write_fmodules(const char* path, const uint8_t* image, uint32_t length);
// Vendor name (to the first comma), OUI (to the second) and the part number
// (the word behind it); 1 when one is missing.
int tcl_al_parse_module_line(const char* line, std::string& vendorName, std::string& oui,
                             std::string& partNumber);

int strtolwr(char* text);
int strtoupr(char* text);

// ESC "[" kind colour "m" on standard output (kind 3, colour 1: red text).
void os_if_change_color(uint8_t colour, uint8_t kind);
void os_if_restore_color();
void dg_os_change_color(uint8_t colour, uint8_t kind);
void dg_os_restore_color();
ORVN_C_EXPORT void sc_change_color(uint8_t colour, uint8_t kind);
ORVN_C_EXPORT void sc_restore_color();
