// Marks a name the shipped library exports. The linker's version script
// (built from exports.txt) is what finally decides the dynamic symbol table.
#pragma once

#define ORVN_EXPORT __attribute__((visibility("default")))
#ifdef __cplusplus
#define ORVN_C_EXPORT extern "C" ORVN_EXPORT
#else
#define ORVN_C_EXPORT ORVN_EXPORT
#endif
