// The description and enumeration texts of the advanced-parameter calls
// (their text lists are built as settings/param_text.h says).
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "settings/adv_param_table.h"
#include "settings/param_text.h"

// The enumeration that the adapter gives for the parameter, by key; 0 and
// the length untouched for a key without one.
uint32_t GetNicParamEnumInfoFromEthtool(ADAPTER_INFO* record, const PARAM_INFO* param,
                                        char* buffer, uint32_t* length);
// The description text (an entry name and its value for each bit of the
// valid mask) and, for an enum parameter, the enumeration text.
uint32_t GetNicParamInfo(ADAPTER_INFO* record, const PARAM_INFO* param, char* desc,
                         uint32_t* desc_length, char* enumeration, uint32_t* enum_length);

// The chip-table key of an adapter; false for a family without parameters.
bool AdvParamChipKey(const ADAPTER_INFO* record, uint64_t* key);
