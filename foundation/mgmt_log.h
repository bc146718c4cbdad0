// The management API's log: one exported call, LogMsg, filtered by a mask
// read from the environment at the first initialisation, plus the optional
// parameter file read into a name/value table at the same moment.
#pragma once

#include <cstdint>

#include "orvn/export.h"

// Message kinds (and the two routing bits) of the log mask.
enum : uint32_t {
  OVMAPI_LOG_INFO = 0x01,
  OVMAPI_LOG_WARNING = 0x02,
  OVMAPI_LOG_DEBUG = 0x04,
  OVMAPI_LOG_DIAG_ERROR = 0x10,
  OVMAPI_LOG_SYSLOG = 0x28,  // either bit sends lines to syslog instead of stderr
};

// One name/value pair of the parameter table; both texts live in the
// table's one character block.
struct OVmapiParamPair {
  char* name;
  char* value;
};

ORVN_C_EXPORT void LogMsg(uint32_t kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
ORVN_C_EXPORT void InitializeLogFile();
ORVN_C_EXPORT void UnInitializeLogFile();
// The environment's value of name, or null; the text belongs to the environment.
ORVN_C_EXPORT const char* GetOVmapiParameter(const char* name);
ORVN_C_EXPORT void InitializeParams();
ORVN_C_EXPORT void UnInitializeParams();

// The 11-character label of a message kind: the first of the bits 0x01,
// 0x02, 0x04, 0x10 that is set, "" for none. The upgrade-library log uses
// the same labels.
const char* OVmapiLogLabel(uint32_t kind);

// What the management API's state record reads of this log.
uint32_t OVmapiLogMask();
uint32_t OVmapiParamCount();
// Null when there is no table.
const OVmapiParamPair* OVmapiParamTable();
