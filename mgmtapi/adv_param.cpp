/*
 * Builds the texts that describe one advanced parameter: a list of entry names and values, and for
 * an enum parameter a second list of value/name pairs. GetNicParamInfo walks the valid mask from
 * the lowest bit up. The Type step fills the enumeration buffer, and the Default step reads the
 * pairs back to choose its value, so Type's bit has to come first. A static enumeration is
 * preferred, and the adapter is asked when there is none. Lengths carry the given size in and the
 * needed size out. AdvParamChipKey turns an adapter into the key for its parameter table.
 */
#include "mgmtapi/adv_param.h"

#include <linux/ethtool.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/mgmt_common.h"
#include "settings/settings.h"

namespace {

// Numbers of the texts are written as signed 32-bit values.
int64_t as_signed(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

bool is_key(const PARAM_INFO* p, const char* key) { return strcmp(p->key, key) == 0; }

// The complete value/name pairs at the start of an enumeration text, read
// no further than limit bytes.
std::vector<std::pair<std::string, std::string>> written_pairs(const char* text, uint64_t limit) {
  // With the six bytes "1", NUL, "On", NUL, NUL the result is one pair (1, On), and the empty text
  // ends the list. With a limit of 4 the name has no NUL in reach, so the half pair is dropped.
  std::vector<std::pair<std::string, std::string>> pairs;
  uint64_t pos = 0;
  auto next = [&](std::string& out) {
    if (pos >= limit) return false;
    // The search is bounded because a buffer that was cut short need not contain another NUL.
    const void* end = memchr(text + pos, '\0', limit - pos);
    if (!end) return false;
    const uint64_t len = static_cast<const char*>(end) - (text + pos);
    if (len == 0) return false;  // the final NUL
    out.assign(text + pos, len);
    pos += len + 1;
    return true;
  };
  for (;;) {
    std::string value, name;
    if (!next(value) || !next(name)) break;
    pairs.emplace_back(std::move(value), std::move(name));
  }
  return pairs;
}

// The table value of a name, looked up no further than the "Invalid" row.
bool table_value(const EnumMapping* table, const std::string& name, uint64_t* value) {
  // The walk needs a closing row, either a null name or "Invalid". The "Invalid" row itself never
  // matches, and of two equal names the first counts.
  for (const EnumMapping* row = table; row->name && strcmp(row->name, kEnumInvalidName) != 0; ++row) {
    if (name == row->name) {
      *value = row->value;
      return true;
    }
  }
  return false;
}

// The largest table value among the names of the pairs (at most 16 are
// taken); with stop_at_autoneg the scan ends once the largest so far is
// AutoNeg. False when no name is in the table.
bool largest_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                   const EnumMapping* table, bool stop_at_autoneg, uint64_t* largest) {
  constexpr size_t kMaxValues = 16;
  constexpr uint64_t kAutoNeg = 6;
  std::vector<uint64_t> values;
  for (const auto& p : pairs) {
    // Names missing from the table take none of the 16 places.
    if (values.size() == kMaxValues) break;
    uint64_t v = 0;
    if (table_value(table, p.second, &v)) values.push_back(v);
  }
  if (values.empty()) return false;
  uint64_t best = values[0];
  for (uint64_t v : values) {
    if (v > best) best = v;
    // The order of the pairs matters here: 3, 6, 10 stops at 6, but 10, 6 gives 10, because the
    // largest so far is then never 6.
    if (stop_at_autoneg && best == kAutoNeg) break;
  }
  *largest = best;
  return true;
}

// The value text of the Default entry.
std::string default_text(const PARAM_INFO* p, const char* desc, const char* enumeration,
                         bool pairs_readable, uint64_t enum_limit) {
  // The text is the signed 32-bit reading, so 0xFFFFFFFF becomes "-1". At most 11 characters and a
  // NUL are needed, which the array holds.
  auto number = [](uint64_t v) {
    char t[24];
    snprintf(t, sizeof t, "%" PRId64, as_signed(v));
    return std::string(t);
  };
  const bool scan = enumeration && pairs_readable;
  // The default is the value of the first pair with one of the two names. Without an enumeration
  // buffer the table's default is used; with one but no match the value is empty.
  if (is_key(p, "FlowControl")) {
    if (!enumeration) return number(p->default_value);
    if (scan)
      for (const auto& pair : written_pairs(enumeration, enum_limit))
        if (pair.second == "Autoneg Tx/Rx Enable" || pair.second == "Forced Tx/Rx Enable")
          return pair.first;
    return "";
  }
  struct Largest {
    const char* key;
    const char* length_query;  // the widest value, counted when no text is written
    const EnumMapping* table;
    bool stop_at_autoneg;
  };
  // For these keys the default is picked from what the enumeration offers, with the table's
  // default as the fallback.
  static const Largest kLargest[] = {
      {"SpeedDuplex", "12", EnumMapping_SpeedDuplex_default, true},
      {"RDMAMode", "2", EnumMapping_RoCE_default, false},
      {"RDMACurrMTU", "5", EnumMapping_RoCECurrMTU_ardoe, false},
  };
  for (const Largest& l : kLargest) {
    if (!is_key(p, l.key)) continue;
    // A length query must leave room for any value written later: "12" reserves two characters
    // even if the real call then writes "6".
    if (!desc) return l.length_query;
    uint64_t best = 0;
    if (scan && largest_value(written_pairs(enumeration, enum_limit), l.table, l.stop_at_autoneg, &best))
      return number(best);
    return number(p->default_value);
  }
  return number(p->default_value);
}

}  // namespace

uint32_t GetNicParamEnumInfoFromEthtool(ADAPTER_INFO* record, const PARAM_INFO* param,
                                        char* buffer, uint32_t* length) {
  if (!record || !param) return OVMAPI_INVALID_PARAMETER;
  if (is_key(param, "SpeedDuplex")) return GetSpeedDuplexEnumFromEthtool(record, buffer, length);
  if (is_key(param, "FlowControl")) return GetFlowControlEnumFromEthtool(record, buffer, length);
  if (is_key(param, "RDMAMode")) return GetRoCEStatusEnumFromSysfs(record, buffer, length);
  if (is_key(param, "RDMACurrMTU")) return GetRoCEMtuEnumFromSysfs(record, buffer, length);
  if (is_key(param, "RxVLanOffload")) return GetRxVlanOffloadEnum(record, buffer, length);
  if (is_key(param, "TxVLanOffload")) return GetTxVlanOffloadEnum(record, buffer, length);
  return 0;
}

uint32_t GetNicParamInfo(ADAPTER_INFO* record, const PARAM_INFO* param, char* desc,
                         uint32_t* desc_length, char* enumeration, uint32_t* enum_length) {
  // The two text buffers may be null for a length query, but both lengths are read and written and
  // must exist.
  if (!record || !param || !desc_length || !enum_length) return OVMAPI_INVALID_PARAMETER;
  const uint32_t desc_given = *desc_length;
  // Kept because the enumeration builder overwrites *enum_length, while the Default step still
  // needs the real size of the buffer.
  const uint32_t enum_given = *enum_length;
  TextListBuilder out(desc, desc_given);
  uint32_t enum_status = 0;
  // The enumeration buffer holds pairs worth reading once a builder wrote
  // into it (complete or cut short).
  bool pairs_readable = false;

  uint32_t mask = param->valid;
  while (mask != 0) {
    // Isolates the lowest set bit: a mask of 12 gives 4 and leaves 8 for the next round.
    const uint32_t bit = mask & (~mask + 1);
    // Bits come in rising order, so the first one above Base means that no known entry is left.
    if (bit > kParamValidBase) break;
    mask &= ~bit;
    switch (bit) {
      case kParamValidDesc:
        out.add("ParamDesc");
        out.add(param->description);
        break;
      case kParamValidType:
        out.add("Type");
        out.add(param->type);
        if (strcmp(param->type, "enum") == 0) {
          enum_status = param->enumeration
                            ? GetNicParamEnumInfo(param->enumeration, enumeration, enum_length)
                            : GetNicParamEnumInfoFromEthtool(record, param, enumeration, enum_length);
          // A buffer that was too short still counts, since written_pairs takes complete pairs
          // only.
          pairs_readable = enum_status == 0 || enum_status == OVMAPI_BUFSHORT;
        } else if (strcmp(param->type, "int") == 0) {
          *enum_length = 0;
        }
        break;
      case kParamValidDefault: {
        uint64_t limit = enum_given;
        // The smaller size bounds the reading. A buffer of 20 that needed 35 is read up to 20; one
        // of 100 with 35 used is read up to 35.
        if (*enum_length < limit) limit = *enum_length;
        out.add("Default");
        out.add(default_text(param, desc, enumeration, pairs_readable, limit).c_str());
        break;
      }
      case kParamValidOptional:
        out.add("Optional");
        out.add_number(as_signed(param->optional));
        break;
      case kParamValidMin:
        out.add("Min");
        out.add_number(as_signed(param->min));
        break;
      case kParamValidMax:
        out.add("Max");
        if (is_key(param, "ReceiveBuffer") || is_key(param, "TransmitBuffer")) {
          ethtool_ringparam ring;
          memset(&ring, 0, sizeof ring);
          // The limit of the two ring buffers comes from the adapter, not the table. If the query
          // fails an empty value is added, so names and values still alternate.
          if (EthtoolGetRingBufferInfo(record, &ring) < 0)
            out.add("");
          else
            out.add_number(as_signed(is_key(param, "ReceiveBuffer") ? ring.rx_max_pending
                                                                    : ring.tx_max_pending));
        } else {
          out.add_number(as_signed(param->max));
        }
        break;
      case kParamValidStep:
        out.add("Step");
        out.add_number(as_signed(param->step));
        break;
      case kParamValidBase:
        out.add("Base");
        out.add_number(as_signed(param->base));
        break;
    }
  }
  out.finish();
  *desc_length = out.needed();
  // A short description is reported ahead of the enumeration's status. Both steps are finished by
  // then, so the description's needed length is already set.
  if (out.short_buffer()) {
    LogMsg(kLogError, "GetNicParamInfo() BUFSHORT, input(%lu) req(%lu)\n",
           static_cast<unsigned long>(desc_given), static_cast<unsigned long>(out.needed()));
    return OVMAPI_BUFSHORT;
  }
  return enum_status;
}

// The 2130 key keeps four more bits of the revision than the other two shifted families:
// 0x12345678 gives 0x12345 there and 0x1234 for them. On false the key is not written.
bool AdvParamChipKey(const ADAPTER_INFO* record, uint64_t* key) {
  switch (record->adapter.nic_type) {
    case OVMAPI_NIC_2130: *key = record->chip_rev_id >> 12; return true;
    case OVMAPI_NIC_3410:
    case OVMAPI_NIC_46020: *key = record->chip_rev_id >> 16; return true;
    case OVMAPI_NIC_483XX: *key = kParamChipKey483XX; return true;
    case OVMAPI_NIC_FLUMEN: *key = kParamChipKeyFlumen; return true;
    default: return false;
  }
}
