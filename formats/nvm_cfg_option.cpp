/*
 * Reads and writes bit fields in a caller's array of 32-bit words, finding each field by its
 * numeric id in a metadata tree parsed from text. A call looks up the id, builds an OptionMetaData
 * from the tree, refuses options excluded for the chip kind, adds the base of a port or function
 * section, and then moves the bits. Setters first check the value against the option's allowed
 * list or width. A successful parse must come first; initialize also sets the words, chip kind,
 * port and function that later calls share.
 */
#include "formats/nvm_cfg_option.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A position no field can have: refused by every bounds check.
constexpr uint64_t kNoPosition = UINT64_MAX;

// Null both when the attribute is missing and when its value is not a string, so callers treat the
// two alike.
const char* attribute(const VAL* option, const char* name) {
  return nvmcfg_str(nvmcfg_find(option, name));
}

// atoi without its undefined overflow: clamped to int.
int to_int(const char* s) {
  if (!s) return 0;
  errno = 0;
  // Base 10 makes a quoted "0x10" give 0; an unquoted one was already turned into 16 by the
  // parser. Text that does not start with a number also gives 0.
  const long v = strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool equals(const char* a, const char* b) { return a && strcmp(a, b) == 0; }

// The key of list that is value in decimal: "%d" of its low 32 bits as the
// parser writes hexadecimal keys, or its plain decimal text.
const VAL_NODE* find_value_key(const VAL* list, uint64_t value) {
  // Stays empty for values above 32 bits. For 0xFFFFFFFF the two texts are "-1" and "4294967295",
  // and a key written either way matches.
  char as_int[16] = "";
  char as_u64[24];
  if (value <= 0xFFFFFFFFull) {
    snprintf(as_int, sizeof as_int, "%d", static_cast<int32_t>(static_cast<uint32_t>(value)));
  }
  snprintf(as_u64, sizeof as_u64, "%llu", static_cast<unsigned long long>(value));
  for (VAL_NODE* n = nvmcfg_begin(list); n != nvmcfg_end(list); n = nvmcfg_it_next(n)) {
    const char* key = nvmcfg_it_get_key(n);
    if (!key) continue;
    if ((as_int[0] && strcmp(key, as_int) == 0) || strcmp(key, as_u64) == 0) return n;
  }
  return nullptr;
}

// First bit of a section. The sections lie end to end: two path sections of 32 bits reach 4480,
// four port sections of 4800 reach 23680, and sixteen function sections of 640 end at 33920, the
// bit count of the image. Indexes must stay within these counts, since port 4 would give the start
// of function 0.
int64_t section_base(uint32_t entity, int index) {
  switch (entity) {
    case kEntityGlob:
      return 0;
    case kEntityPath:
      return 4416 + 32 * static_cast<int64_t>(index);
    case kEntityPort:
      return 4480 + 4800 * static_cast<int64_t>(index);
    case kEntityFunc:
      return 23680 + 640 * static_cast<int64_t>(index);
    default:
      return -1;
  }
}

// The offset is taken as signed: 0xFFFFFFF0 is -16, so a base of 4480 gives 4464. A sum below zero
// must not wrap to a large position, hence kNoPosition.
uint64_t position_of(int64_t base, uint32_t offset) {
  const int64_t p = base + static_cast<int32_t>(offset);
  return p < 0 ? kNoPosition : static_cast<uint64_t>(p);
}

}  // namespace

// With a null o the defaults stay; the accessors use this to declare an option before lookup fills
// it. The text pointers lead into the metadata tree, so they are valid only until the next parse.
OptionMetaData::OptionMetaData(const VAL* o, uint32_t optionId)
    : id(optionId),
      size(0),
      offset(0),
      position(0),
      listType(kListNone),
      exclude(0),
      entity(kEntityUnknown),
      name(nullptr),
      allowedList(nullptr) {
  if (!o) return;
  // A size of "mac" stands for 64 bits, kept in two words. A negative size turns into a huge
  // unsigned one, which is neither read nor written.
  size = equals(attribute(o, "size"), "mac") ? 64u : static_cast<uint32_t>(getNvmCfgOptSize(o));
  offset = static_cast<uint32_t>(getNvmCfgOptOffset(o));
  position = position_of(0, offset);
  const char* ex = getNvmCfgOptExclude(o);
  // exclude uses the same codes as chipKind_, so lookup can compare the two directly.
  if (equals(ex, "48342")) {
    exclude = kChipWren;
  } else if (equals(ex, "48346")) {
    exclude = kChipNotWren;
  }
  const char* e = getNvmCfgOptEntity(o);
  if (equals(e, "glob")) {
    entity = kEntityGlob;
  } else if (equals(e, "path")) {
    entity = kEntityPath;
  } else if (equals(e, "port")) {
    entity = kEntityPort;
  } else if (equals(e, "func")) {
    entity = kEntityFunc;
  }
  const char* lt = getNvmCfgOptListType(o);
  if (equals(lt, "bitfield")) {
    listType = kListBitfield;
  } else if (equals(lt, "enum")) {
    listType = kListEnum;
  }
  name = getNvmCfgOptName(o);
  allowedList = getNvmCfgOptAllowedList(o);
}

const char* OptionMetaData::getNvmCfgOptName(const VAL* o) { return attribute(o, "name"); }
int OptionMetaData::getNvmCfgOptOffset(const VAL* o) { return to_int(attribute(o, "offset")); }
int OptionMetaData::getNvmCfgOptSize(const VAL* o) { return to_int(attribute(o, "size")); }
const char* OptionMetaData::getNvmCfgOptEntity(const VAL* o) {
  return attribute(o, "entity_name");
}
const char* OptionMetaData::getNvmCfgOptExclude(const VAL* o) {
  return attribute(o, "exChipNumAttrs");
}
const char* OptionMetaData::getNvmCfgOptListType(const VAL* o) { return attribute(o, "listType"); }
const char* OptionMetaData::getNvmCfgOptAllowedList(const VAL* o) {
  return attribute(o, "allowedList");
}
int OptionMetaData::getNvmCfgElementSize(const VAL* o) {
  return to_int(attribute(o, "elementSize"));
}
int OptionMetaData::getNvmCfgOptConfigType(const VAL* o) {
  return to_int(attribute(o, "configType"));
}

NvmCfgParser::NvmCfgParser()
    : initialized_(false),
      portCount_(0),
      chipKind_(kChipWren),
      currentPort_(0),
      currentFunction_(0),
      words_(nullptr),
      meta_(nullptr),
      nvmCfg_(nullptr),
      currentOption_(nullptr) {}

NvmCfgParser::~NvmCfgParser() { nvmcfg_delete(meta_); }

// The words are borrowed and must outlive their use here. The settings are stored before the
// metadata is parsed, so they change even when parsing fails.
uint32_t NvmCfgParser::initialize(const char* metaText, uint32_t* cfgWords, uint32_t portCount,
                                  uint32_t notWren, int port, int function) {
  if (!metaText || !cfgWords) return kNvmCfgBadInput;
  words_ = cfgWords;
  portCount_ = portCount;
  chipKind_ = notWren ? kChipNotWren : kChipWren;
  currentPort_ = port;
  currentFunction_ = function;
  return parseMetaImage(metaText);
}

// Everything that points into the old tree is cleared before the new parse, so after a failure
// lookup answers kNvmCfgNoMetadata. Text that does not parse gives kNvmCfgBadInput; text that
// parses but has no nvm_cfg dictionary gives kNvmCfgNoMetadata.
uint32_t NvmCfgParser::parseMetaImage(const char* metaText) {
  initialized_ = false;
  nvmcfg_delete(meta_);
  meta_ = nullptr;
  nvmCfg_ = nullptr;
  currentOption_ = nullptr;
  if (!metaText) return kNvmCfgBadInput;
  meta_ = nvmcfg_create(metaText);
  if (!meta_) return kNvmCfgBadInput;
  nvmCfg_ = nvmcfg_find(meta_, "nvm_cfg");
  if (!nvmCfg_ || nvmCfg_->type != TYPE_DICT) {
    nvmCfg_ = nullptr;
    return kNvmCfgNoMetadata;
  }
  initialized_ = true;
  return kNvmCfgOk;
}

uint32_t NvmCfgParser::lookup(uint32_t id, uint32_t unknownCode, OptionMetaData& option) {
  if (!initialized_) return kNvmCfgNoMetadata;
  // Keys such as 12,size and 12,name have been gathered by the parser into one dictionary under
  // 12, which is what the id finds here.
  const VAL* o = nvmcfg_find_int(nvmCfg_, static_cast<int>(id));
  if (!o || o->type != TYPE_DICT) return unknownCode;
  currentOption_ = o;
  option = OptionMetaData(o, id);
  // An option that names no known entity cannot be placed.
  if (option.entity == kEntityUnknown) return unknownCode;
  if (option.exclude != 0 && option.exclude == chipKind_) return kNvmCfgNotApplicable;
  return kNvmCfgOk;
}

bool NvmCfgParser::fieldInImage(uint64_t pos, uint32_t size) {
  // Tested first because adding 32 to this value would wrap to 31 and pass as word 0.
  if (pos == kNoPosition) return false;
  // A field of up to 32 bits is handled inside one word and must not cross into the next. Bit
  // 33919 lies in word 1059, the last one; 33920 is refused.
  if (size <= 32) return pos / 32 < kNvmCfgImageWords;
  // Wider fields take two words and the second must exist too: at 33888 it would be word 1060, so
  // the field is refused.
  if (size <= 64) return (pos + 32) / 32 < kNvmCfgImageWords;
  return true;  // such a field is neither read nor written
}

// Starts from the offset and not from the position, so a loop can call it for one index after
// another without the bases adding up. Port 1 with offset 10 gives 4480 + 4800 + 10 = 9290.
uint32_t NvmCfgParser::addEntityOffset(OptionMetaData& option, int index) {
  const int64_t base = section_base(option.entity, index);
  if (base < 0) {
    option.position = 0;
    return kNvmCfgBadInput;
  }
  // A negative index names no entity: nothing can be placed there.
  option.position =
      (index < 0 && option.entity != kEntityGlob) ? kNoPosition : position_of(base, option.offset);
  return kNvmCfgOk;
}

uint64_t NvmCfgParser::getOptFromBuf(uint64_t pos, uint32_t size) const {
  if (!words_ || !fieldInImage(pos, size)) return 0;
  if (size <= 32) {
    const uint32_t shift = pos % 32;
    // Computed in 64 bits because size may be 32, and shifting a 32-bit 1 that far is undefined. A
    // 4-bit field at 4490 lies in word 140 with shift 10, so the mask is 0x3C00.
    const uint64_t mask = ((1ull << size) - 1) << shift;
    return (words_[pos / 32] & mask) >> shift;
  }
  if (size <= 64) {
    // The first word is the high half, as in setOptInBuf. No shift is applied, so the field has to
    // start on a word boundary.
    return static_cast<uint64_t>(words_[pos / 32]) << 32 | words_[(pos + 32) / 32];
  }
  return 0;
}

void NvmCfgParser::setOptInBuf(uint64_t pos, uint32_t size, uint64_t value) {
  if (!words_ || !fieldInImage(pos, size)) return;
  if (size <= 32) {
    const uint32_t shift = pos % 32;
    const uint32_t mask = static_cast<uint32_t>(((1ull << size) - 1) << shift);
    uint32_t& w = words_[pos / 32];
    // Bits of the value beyond the field stay out of its neighbours.
    w = (w & ~mask) | (static_cast<uint32_t>(value << shift) & mask);
  } else if (size <= 64) {
    words_[pos / 32] = static_cast<uint32_t>(value >> 32);
    words_[(pos + 32) / 32] = static_cast<uint32_t>(value);
  }
}

// Port and function options use index when hasIndex is set, otherwise the current port or
// function; for other entities index is ignored. value is left alone when the place is refused.
uint32_t NvmCfgParser::readAt(OptionMetaData& option, bool hasIndex, int index, uint64_t& value,
                              uint32_t failCode) {
  if (option.entity == kEntityPort) {
    addEntityOffset(option, hasIndex ? index : currentPort_);
  } else if (option.entity == kEntityFunc) {
    addEntityOffset(option, hasIndex ? index : currentFunction_);
  }
  // Options whose bits lie outside the image are refused.
  if (!fieldInImage(option.position, option.size)) return failCode;
  value = getOptFromBuf(option.position, option.size);
  return kNvmCfgOk;
}

// The result has its own numbering, not that of NvmCfgEntity: a port option gives 1 although
// kEntityPort is 2. entity is untouched on failure.
uint32_t NvmCfgParser::getOptionEntityType(uint32_t id, uint32_t& entity) {
  OptionMetaData option(nullptr, id);
  const uint32_t rc = lookup(id, kNvmCfgUnknownOption, option);
  if (rc != kNvmCfgOk) return rc;
  if (option.entity == kEntityGlob) {
    entity = 0;
  } else if (option.entity == kEntityPort) {
    entity = 1;
  } else if (option.entity == kEntityFunc) {
    entity = 2;
  }
  return kNvmCfgOk;
}

uint32_t NvmCfgParser::getOptionValue(uint32_t id, uint32_t& value) {
  OptionMetaData option(nullptr, id);
  uint32_t rc = lookup(id, kNvmCfgUnknownOption, option);
  if (rc != kNvmCfgOk) return rc;
  uint64_t v = 0;
  rc = readAt(option, false, 0, v, kNvmCfgUnknownOption);
  if (rc != kNvmCfgOk) return rc;
  // Options wider than 32 bits lose their high word here; getOptionValueWithDesc returns all 64
  // bits.
  value = static_cast<uint32_t>(v);
  return kNvmCfgOk;
}

uint32_t NvmCfgParser::getOptionValueWithDesc(uint32_t id, uint64_t& value, char* name,
                                              uint32_t nameLength, char* description,
                                              uint32_t descriptionLength) {
  OptionMetaData option(nullptr, id);
  uint32_t rc = lookup(id, kNvmCfgUnknownOption, option);
  if (rc != kNvmCfgOk) return rc;
  rc = readAt(option, false, 0, value, kNvmCfgUnknownOption);
  if (rc != kNvmCfgOk) return rc;
  // A name that does not fit with its terminator is not copied at all and the call still succeeds,
  // so callers should preset the buffer. The description follows the same rule.
  if (name && option.name && strlen(option.name) + 1 <= nameLength) strcpy(name, option.name);
  getOptionValueName(option, value, description, descriptionLength);
  return kNvmCfgOk;
}

uint32_t NvmCfgParser::getOptionValueWithDesc(uint32_t id, uint64_t& value, char* name,
                                              uint32_t nameLength, char* description,
                                              uint32_t descriptionLength, int index) {
  OptionMetaData option(nullptr, id);
  uint32_t rc = lookup(id, kNvmCfgUnknownOption, option);
  if (rc != kNvmCfgOk) return rc;
  rc = readAt(option, true, index, value, kNvmCfgUnknownOption);
  if (rc != kNvmCfgOk) return rc;
  if (name && option.name && strlen(option.name) + 1 <= nameLength) strcpy(name, option.name);
  getOptionValueName(option, value, description, descriptionLength);
  return kNvmCfgOk;
}

// Returns 1 once the allowed list is found, even if the value has no entry or its text does not
// fit, so 1 does not prove that description was written. The list is looked up at the top level of
// the metadata, not under nvm_cfg.
int NvmCfgParser::getOptionValueName(const OptionMetaData& option, uint64_t value,
                                     char* description, uint32_t length) {
  if (!option.allowedList) return 0;
  const VAL* list = nvmcfg_find(meta_, option.allowedList);
  if (!list || list->type != TYPE_DICT) return 0;
  const VAL_NODE* entry = find_value_key(list, value);
  const char* text = entry ? nvmcfg_str(nvmcfg_it_get(entry)) : nullptr;
  if (description && text && strlen(text) + 1 <= length) strcpy(description, text);
  return 1;
}

bool NvmCfgParser::validateEnumValue(const VAL* list, uint64_t value) {
  return find_value_key(list, value) != nullptr;
}

bool NvmCfgParser::validateBitfieldValue(const VAL* list, uint64_t value) {
  // Union of the bits of all keys: 1, 2 and 4 give 7, so the value 5 passes and 8 fails. Zero
  // passes with any list, and bits above the low 32 fail because the union is widened before it is
  // inverted.
  uint32_t allowed = 0;
  for (VAL_NODE* n = nvmcfg_begin(list); n != nvmcfg_end(list); n = nvmcfg_it_next(n)) {
    const char* key = nvmcfg_it_get_key(n);
    // The casts bring back bit 31: the parser writes an unquoted 0x80000000 as -2147483648, which
    // becomes 0x80000000 again.
    if (key) allowed |= static_cast<uint32_t>(static_cast<unsigned long>(strtol(key, nullptr, 0)));
  }
  return (value & ~static_cast<uint64_t>(allowed)) == 0;
}

bool NvmCfgParser::isValidOptValue(const OptionMetaData& option, uint64_t value) {
  // Without a list the value only has to fit the width, 0 to 15 for 4 bits. The size test comes
  // first because shifting by 64 is undefined.
  if (!option.allowedList) return option.size >= 64 || value <= (1ull << option.size) - 1;
  // From here on a list is required: one that is named but absent refuses every value, as does a
  // list type that is neither enum nor bitfield.
  const VAL* list = nvmcfg_find(meta_, option.allowedList);
  if (!list || list->type != TYPE_DICT) return false;
  if (option.listType == kListEnum) return validateEnumValue(list, value);
  if (option.listType == kListBitfield) return validateBitfieldValue(list, value);
  return false;
}

// Collects the section indexes a setter has to write. Both lists are cleared first, so at most one
// is filled, and glob and path options leave both empty.
void NvmCfgParser::getValidEntities(const OptionMetaData& option, bool all) {
  portList_.clear();
  funcList_.clear();
  if (option.entity == kEntityPort) {
    if (!all) {
      portList_.push_back(currentPort_);
      return;
    }
    // No board has more ports than the image has sections for.
    const uint32_t ports = portCount_ < 64 ? portCount_ : 64;
    for (uint32_t p = 0; p < ports; ++p) portList_.push_back(static_cast<int>(p));
  } else if (option.entity == kEntityFunc) {
    if (!all) {
      funcList_.push_back(currentFunction_);
      return;
    }
    for (int j = 0; j < 16; ++j) {
      int port;
      int index;
      // Each j is kept if it maps to the current port. With four ports and current port 1, this
      // branch keeps j = 1, 5, 9 and 13 and uses them directly as indexes.
      if (chipKind_ == kChipWren) {
        port = portCount_ == 4 ? (j & 3) : portCount_ == 2 ? (j & 1) : 0;
        index = j;
      } else {
        port = (j & 1) + (portCount_ == 4 ? (j & 2) : 0);
        // The low bit of j moves to bit 3 and the rest shifts down, so with four ports, port 1 has
        // j = 1, 5, 9 and 13 at indexes 8, 10, 12 and 14.
        index = ((j & 1) << 3) | (j >> 1);
      }
      if (port == currentPort_) funcList_.push_back(index);
    }
  }
}

uint32_t NvmCfgParser::setOptionValue(uint32_t id, uint64_t& value, bool all) {
  OptionMetaData option(nullptr, id);
  const uint32_t rc = lookup(id, kNvmCfgInvalidValue, option);
  if (rc != kNvmCfgOk) return rc;
  if (!isValidOptValue(option, value)) return kNvmCfgInvalidValue;
  getValidEntities(option, all);
  if (option.entity == kEntityGlob || option.entity == kEntityPath) {
    if (!fieldInImage(option.position, option.size)) return kNvmCfgInvalidValue;
    setOptInBuf(option.position, option.size, value);
    return kNvmCfgOk;
  }
  const std::vector<int>& indexes = option.entity == kEntityPort ? portList_ : funcList_;
  // Every place is checked before the first write, so a refused option
  // changes nothing.
  for (int index : indexes) {
    addEntityOffset(option, index);
    if (!fieldInImage(option.position, option.size)) return kNvmCfgInvalidValue;
  }
  for (int index : indexes) {
    addEntityOffset(option, index);
    setOptInBuf(option.position, option.size, value);
  }
  // The list is empty when there are no ports or when no function maps to the current port;
  // nothing was written then.
  return indexes.empty() ? kNvmCfgNoMetadata : kNvmCfgOk;
}

// Writes a single section. A port or function of -1 means not given, which is refused for an
// option of that entity.
uint32_t NvmCfgParser::setOptionValue(uint32_t id, uint64_t& value, int port, int function) {
  if (value == UINT64_MAX) return kNvmCfgNoMetadata;  // not given
  OptionMetaData option(nullptr, id);
  const uint32_t rc = lookup(id, kNvmCfgInvalidValue, option);
  if (rc != kNvmCfgOk) return rc;
  if (!isValidOptValue(option, value)) return kNvmCfgInvalidValue;
  // Reached once the id and the value are accepted; the port then stays current for later calls as
  // well.
  if (port != -1) currentPort_ = port;
  if (option.entity == kEntityPort || option.entity == kEntityFunc) {
    const int index = option.entity == kEntityPort ? port : function;
    if (index == -1) return kNvmCfgNoMetadata;
    addEntityOffset(option, index);
  }
  if (!fieldInImage(option.position, option.size)) return kNvmCfgInvalidValue;
  setOptInBuf(option.position, option.size, value);
  return kNvmCfgOk;
}

void NvmCfgParser::strtolower(char* text) {
  if (!text) return;
  for (char* p = text; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
}

// Lowercases the caller's buffer in place, so name must be writable. "mac" and "mbi" match
// anywhere in it, the other texts only as a whole.
bool NvmCfgParser::isOptionPreserved(char* name) {
  if (!name) return false;
  strtolower(name);
  return strstr(name, "mac") || strstr(name, "mbi") || strcmp(name, "serial number") == 0 ||
         strcmp(name, "manufacturing id") == 0 || strcmp(name, "69") == 0;
}
