// The nvm-cfg metadata text ("META"): a small subset of Tcl whose "set"
// lines define lists and "array set" lines define dictionaries, turned into
// a tree of values with lookups over it.
#pragma once

#include <cstdint>

#include "orvn/export.h"

typedef enum { TYPE_STRING = 0, TYPE_LIST = 1, TYPE_DICT = 2 } TYPE;

struct VAL_NODE;

// A string owns its zero-terminated text; a list or dictionary owns its
// nodes (none when empty).
typedef struct VAL {
  TYPE type;
  char* str;
  VAL_NODE* first;
} VAL;

// Nodes are kept in text order; key is null in a list.
typedef struct VAL_NODE {
  VAL_NODE* next;
  char* key;
  VAL* value;
} VAL_NODE;

// The last syntax error ("" after a successful parse).
extern char nvmcfg_error_string[64];

// Parses a zero-terminated text into a dictionary of its statements; the tree
// belongs to the caller. Null on a syntax error (text in nvmcfg_error_string).
ORVN_C_EXPORT VAL* nvmcfg_create(const char* text);
ORVN_C_EXPORT void nvmcfg_delete(VAL* value);
// The value of the first entry whose key equals key; null when none or not
// a dictionary.
ORVN_C_EXPORT VAL* nvmcfg_find(const VAL* dictionary, const char* key);
ORVN_C_EXPORT const char* nvmcfg_find_key(const VAL* dictionary, const char* key);
// The same with the key given as a number ("%d" into one shared buffer).
ORVN_C_EXPORT VAL* nvmcfg_find_int(const VAL* dictionary, int number);
ORVN_C_EXPORT const char* nvmcfg_find_int_key(const VAL* dictionary, int number);
ORVN_C_EXPORT const char* nvmcfg_str(const VAL* value);
// strtol with base 0, truncated to 32 bits; 0 for a list or dictionary.
ORVN_C_EXPORT uint32_t nvmcfg_int(const VAL* value);
// Nodes of a list or dictionary; 0xFFFFFFFF for a string.
ORVN_C_EXPORT uint32_t nvmcfg_size(const VAL* value);
// Item index (from 0) of a list; null when not a list or out of range.
ORVN_C_EXPORT VAL* array_get(const VAL* list, int index);
ORVN_C_EXPORT VAL_NODE* nvmcfg_begin(const VAL* value);
ORVN_C_EXPORT VAL_NODE* nvmcfg_end(const VAL* value);
ORVN_C_EXPORT VAL_NODE* nvmcfg_it_next(const VAL_NODE* node);
ORVN_C_EXPORT VAL* nvmcfg_it_get(const VAL_NODE* node);
ORVN_C_EXPORT const char* nvmcfg_it_get_key(const VAL_NODE* node);
