// The management API's front-end tests answer in place of a few settings
// calls (the value dispatch, the wake and ring queries and the adapter's
// enumerations) to drive the description and default logic through every
// case; without an installed fake the real call runs.
#pragma once

#include "mgmtapi/family_stub.h"

#define SETTINGS_FRONT_END_SEAM(name, args)                    \
  do {                                                         \
    auto& fake_ = ::family_stub::hook<decltype(name)>(#name); \
    if (fake_) return fake_ args;                              \
  } while (0)
