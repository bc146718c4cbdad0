// The transceiver EEPROM decoder: two field catalogues (the SFP family's
// pages A0h/A2h and the QSFP family's page 00h), the code tables of their
// enumerated and bit-flag fields, and the lookups and renderings over them.
// Everything reads only the caller's bytes; no byte outside the image's
// given length, nor outside the 256-byte page a field starts in, is read.
#pragma once

#include <cstdint>

namespace sfp {

// Image layout: SFP family bytes 0-255 page A0h, 256-511 page A2h; QSFP
// family bytes 0-255 page 00h.
constexpr uint32_t kImageSize = 512;
constexpr uint32_t kPageSize = 256;
constexpr uint32_t kTextSize = 256;  // every output text buffer

enum FieldKind : uint8_t {
  kFcBits = 92,
  kHeading = 93,
  kReserved = 94,
  kBits = 95,
  kCode = 96,
  kFloat = 97,
  kWord = 98,
  kHex = 99,
  kText = 100,
};

constexpr uint16_t kHeadingRow = 0xFFFE;
constexpr uint16_t kEndRow = 0xFFFF;
constexpr uint16_t kEndCode = 0xFFFF;

struct CodeEntry {
  uint16_t code;  // exact value, or a bit mask for flag tables
  const char* text;
};

struct FieldRow {
  uint16_t offset;  // image offset, kHeadingRow or kEndRow
  const char* label;
  const CodeEntry* table;
  uint16_t length;
  uint8_t kind;
};

extern const FieldRow FieldIndxTable[];
extern const FieldRow FieldIndxTableQSFP[];

extern const CodeEntry IdentifierTbl[], ExtIdentifierTbl[], ConnectorTbl[], EncodingTbl[],
    EncodingQsfpTbl[], SFF8472Tble[], EthernetSpeedTbl[], EthernetTypeTbl[],
    EthernetExtSpeedTbl[], EthernetExtTypeTbl[], FCLinkLengthTbl[], FCTransTechTbl[],
    FCTransMediaTbl[], FCSpeedTbl[], OptionsTbl[], DiagMonitorTbl[], EnhancedOptTbl[],
    StatusCtrl110Tbl[], StatusCtrl111Tbl[], StatusCtrl112Tbl[], StatusCtrl113Tbl[],
    StatusCtrl116Tbl[], StatusCtrl117Tbl[], Options1Tbl[], Options2Tbl[], Options3Tbl[],
    DiagMonitorQsfpTbl[], EnhancedOptQsfpTbl[], ExtIdentifierQsfpTbl[];

// Identifier byte 0: QSFP, QSFP+, QSFP28 and CXP2 use the QSFP catalogue.
bool IsQsfpFamily(const uint8_t* image, uint32_t length);
// The catalogue byte 0 of the image selects (the SFP one for an empty image).
const FieldRow* Catalogue(const uint8_t* image, uint32_t length);

// True when the row's offset..offset+width-1 lies inside the image's length
// and inside one 256-byte page.
bool FieldInside(uint32_t offset, uint32_t width, uint32_t length);

// First row below length whose label matches (letter case ignored); the end
// row when there is none.
const FieldRow* GetFieldEntry(const uint8_t* image, uint32_t length, const char* label);
// Renders the row at offset in the caller's kind into out (256 bytes);
// out is left as it was for another kind or when no row matches.
char* GetFieldData(const uint8_t* image, uint32_t length, const CodeEntry* table, uint8_t kind,
                   uint32_t offset, char* out);
// The row's characters; "0" when none is a letter or a digit. Null for a
// null row or out. The row must lie inside the image.
char* GetAsciiData(const FieldRow* row, const uint8_t* image, char* out);
// The last byte of the labelled field, 0 when no row carries the label.
uint8_t getDataValue(const uint8_t* image, uint32_t length, const char* label);
// Flag rendering (entries whose mask meets the byte) and code rendering
// (the entry equal to the byte); join appends instead of replacing.
char* GetBitDataCodeTable(const FieldRow* row, const uint8_t* image, const CodeEntry* table,
                          char* out, bool join);
char* GetByteDataCodeTable(const FieldRow* row, const uint8_t* image, const CodeEntry* table,
                           char* out, bool join);
bool GetSFPTableBitValue(const uint8_t* image, uint32_t length, const char* label, uint8_t mask);

// Hexadecimal text to its value modulo 2^32; blanks are skipped, any other
// non-digit gives 0.
uint32_t hexToDec(const char* text);
// 0 when both texts are equal ignoring letter case.
int striscmp(const char* a, const char* b);
char* RTrimBuf(char* text, char c);
char* LTrimBuf(char* text, char c);
char* TrimBuf(char* text, char c);

}  // namespace sfp
