// Options of the fourth-generation configuration image (nvm_cfg1, 4,240
// bytes of 32-bit words), read and written by id as the nvm-cfg metadata
// describes them.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/nvm_cfg_parser.h"

// Engine result codes of the option accessor.
enum : uint32_t {
  kNvmCfgOk = 0,
  kNvmCfgBadInput = 2,
  kNvmCfgNoMetadata = 143,
  kNvmCfgUnknownOption = 144,
  kNvmCfgNotApplicable = 145,
  kNvmCfgInvalidValue = 146
};

constexpr uint32_t kNvmCfgImageBytes = 4240;
constexpr uint32_t kNvmCfgImageWords = kNvmCfgImageBytes / 4;

enum NvmCfgEntity : uint32_t { kEntityGlob = 0, kEntityPath = 1, kEntityPort = 2, kEntityFunc = 3 };
// An entity name that is missing or not one of the four.
constexpr uint32_t kEntityUnknown = 4;

enum NvmCfgListType : uint32_t { kListNone = 0, kListEnum = 1, kListBitfield = 2 };

// Chip kinds: excluded by "exChipNumAttrs" 48346 (1) or 48342 (2).
constexpr uint32_t kChipNotWren = 1;
constexpr uint32_t kChipWren = 2;

class OptionMetaData {
 public:
  OptionMetaData(const VAL* optionDictionary, uint32_t id);

  uint32_t id;
  uint32_t size;      // bits
  uint32_t offset;    // bits, inside the entity's section (as written, may be negative)
  // Effective bit position: the offset until an entity base is added; kept
  // in 64 bits so that a position outside the image can be refused.
  uint64_t position;
  uint32_t listType;
  uint32_t exclude;
  uint32_t entity;
  const char* name;         // in the metadata tree
  const char* allowedList;  // in the metadata tree

  // One attribute each; the numeric ones give 0 when missing, the texts null.
  static const char* getNvmCfgOptName(const VAL* option);
  static int getNvmCfgOptOffset(const VAL* option);
  static int getNvmCfgOptSize(const VAL* option);
  static const char* getNvmCfgOptEntity(const VAL* option);
  static const char* getNvmCfgOptExclude(const VAL* option);
  static const char* getNvmCfgOptListType(const VAL* option);
  static const char* getNvmCfgOptAllowedList(const VAL* option);
  static int getNvmCfgElementSize(const VAL* option);
  static int getNvmCfgOptConfigType(const VAL* option);
};

class NvmCfgParser {
 public:
  NvmCfgParser();
  ~NvmCfgParser();
  NvmCfgParser(const NvmCfgParser&) = delete;
  NvmCfgParser& operator=(const NvmCfgParser&) = delete;

  // cfgWords: the 1,060 words of the caller's image (not owned).
  uint32_t initialize(const char* metaText, uint32_t* cfgWords, uint32_t portCount,
                      uint32_t notWren, int port, int function);
  uint32_t parseMetaImage(const char* metaText);

  // 0 glob, 1 port, 2 func; unchanged for path options.
  uint32_t getOptionEntityType(uint32_t id, uint32_t& entity);
  uint32_t getOptionValue(uint32_t id, uint32_t& value);
  uint32_t getOptionValueWithDesc(uint32_t id, uint64_t& value, char* name, uint32_t nameLength,
                                  char* description, uint32_t descriptionLength);
  uint32_t getOptionValueWithDesc(uint32_t id, uint64_t& value, char* name, uint32_t nameLength,
                                  char* description, uint32_t descriptionLength, int index);
  uint32_t setOptionValue(uint32_t id, uint64_t& value, bool all);
  uint32_t setOptionValue(uint32_t id, uint64_t& value, int port, int function);

  int getOptionValueName(const OptionMetaData& option, uint64_t value, char* description,
                         uint32_t length);
  bool isValidOptValue(const OptionMetaData& option, uint64_t value);
  bool validateEnumValue(const VAL* list, uint64_t value);
  bool validateBitfieldValue(const VAL* list, uint64_t value);
  uint32_t addEntityOffset(OptionMetaData& option, int index);
  void getValidEntities(const OptionMetaData& option, bool all);
  // The bit field at bitPosition; 0 when it lies outside the image.
  uint64_t getOptFromBuf(uint64_t bitPosition, uint32_t size) const;
  // Nothing is written when the field lies outside the image.
  void setOptInBuf(uint64_t bitPosition, uint32_t size, uint64_t value);

  static bool isOptionPreserved(char* name);
  static void strtolower(char* text);

  const std::vector<int>& portIndexes() const { return portList_; }
  const std::vector<int>& functionIndexes() const { return funcList_; }

 private:
  // The option's description, or a status (unknownCode for a missing id).
  uint32_t lookup(uint32_t id, uint32_t unknownCode, OptionMetaData& option);
  // Whether a field of size bits at bitPosition lies inside the image.
  static bool fieldInImage(uint64_t bitPosition, uint32_t size);
  uint32_t readAt(OptionMetaData& option, bool hasIndex, int index, uint64_t& value,
                  uint32_t failCode);

  bool initialized_;
  uint32_t portCount_;
  uint32_t chipKind_;
  int currentPort_;
  int currentFunction_;
  uint32_t* words_;
  VAL* meta_;
  const VAL* nvmCfg_;
  const VAL* currentOption_;
  std::vector<int> portList_;
  std::vector<int> funcList_;
};
