// The entry points' result codes and their texts.
#pragma once

#include <cstdint>

#include "orvn_oem.h"

struct KVZeDirIdaErr {
  int32_t code;
  const char* text;
};
// One row per code, ended by {-1, nullptr}.
extern const KVZeDirIdaErr KVZeDirIdaErr_List[];

// The row text of code, or "Not Supported Return Code Value\r\n".
const char* GetKVErrorString(int32_t code);
