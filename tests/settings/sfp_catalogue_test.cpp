// The transceiver field catalogues: which catalogue byte 0 selects, label
// and offset lookups, the text, word and flag renderings, hexToDec and the
// comma trim, and that no lookup reads past the given length or its page.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "settings/sfp_catalogue.h"
#include "tests/support/sfp_builder.h"

namespace {

using namespace sfp;

// Images start as zeros apart from byte 0, which alone decides the catalogue; the tests then plant
// bytes at chosen offsets. Lookups go from a label to a row and from the row to bytes, and the
// renderers turn those bytes into text in a caller's buffer. The second page, A2h, begins at index
// 256, so a field at its byte 96 has offset 352. Tests pass the length separately from the buffer,
// which lets one image act as a shorter one.
std::vector<uint8_t> blank_image(uint8_t id) {
  std::vector<uint8_t> img(kImageSize, 0);
  img[0] = id;
  return img;
}

// Heading rows are counted too, since they carry kHeadingRow and only kEndRow stops the walk. A
// table without that end row would be read past its end.
int rows(const FieldRow* cat) {
  int n = 0;
  while (cat[n].offset != kEndRow) ++n;
  return n;
}

// Four identifiers select the QSFP table; the other values tried, including 0x00 and 0xFF, fall
// back to the SFP one. The "Ext Identifier" labels differ by a single full stop, so a caller must
// use the spelling of the selected catalogue.
TEST(SfpCatalogue, ByteZeroSelectsTheCatalogue) {
  EXPECT_EQ(rows(FieldIndxTable), 101);
  EXPECT_EQ(rows(FieldIndxTableQSFP), 40);
  const struct {
    uint8_t id;
    bool qsfp;
  } cases[] = {{0x0C, true},  {0x0D, true},  {0x11, true},  {0x12, true}, {0x03, false},
               {0x00, false}, {0x0E, false}, {0x18, false}, {0xFF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.id));
    auto img = blank_image(c.id);
    EXPECT_EQ(Catalogue(img.data(), kImageSize), c.qsfp ? FieldIndxTableQSFP : FieldIndxTable);
    // The labels differ between the catalogues.
    const FieldRow* ext = GetFieldEntry(img.data(), kImageSize, c.qsfp ? "Ext Identifier"
                                                                       : "Ext. Identifier");
    EXPECT_EQ(ext->offset, c.qsfp ? 129 : 1);
    EXPECT_EQ(GetFieldEntry(img.data(), kImageSize, "Temperature MSB")->offset,
              c.qsfp ? kEndRow : 352);
  }
}

TEST(SfpCatalogue, LabelLookupIgnoresCaseAndStopsAtTheLength) {
  auto img = blank_image(0x03);
  img[256 + 96] = 0x19;
  for (const char* label : {"Temperature MSB", "temperature msb", "TEMPERATURE MSB"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(GetFieldEntry(img.data(), 512, label)->offset, 352);
    EXPECT_EQ(getDataValue(img.data(), 512, label), 0x19);
  }
  EXPECT_EQ(GetFieldEntry(img.data(), 512, "Temperature")->offset, kEndRow)
      << "a leading part of a label finds nothing";
  EXPECT_EQ(GetFieldEntry(img.data(), 512, "Address A2")->offset, kEndRow) << "headings never match";
  // A miss yields the end row and not a null pointer, so the offset can be read without a check,
  // here even for a null label.
  EXPECT_EQ(GetFieldEntry(img.data(), 512, nullptr)->offset, kEndRow);
  // With only page A0h, every A2h field is invisible.
  EXPECT_EQ(GetFieldEntry(img.data(), 256, "Temperature MSB")->offset, kEndRow);
  // The 0 for an invisible field looks the same as a stored 0. The caller has to check the row's
  // offset to tell them apart.
  EXPECT_EQ(getDataValue(img.data(), 256, "Temperature MSB"), 0);
  EXPECT_FALSE(GetSFPTableBitValue(img.data(), 512, "No such field", 0xFF));
  EXPECT_FALSE(GetSFPTableBitValue(nullptr, 512, "Diag Monitoring Type:", 0xFF));
}

TEST(SfpCatalogue, DataValueIsTheLastByteOfTheField) {
  auto img = blank_image(0x03);
  img[60] = 0x03;  // wavelength 850 = 0x0352
  img[61] = 0x52;
  // Only the low byte of the two comes back: 850 is 0x0352, so the result is 0x52, or 82. Wider
  // fields need a rendering to get the whole number.
  EXPECT_EQ(getDataValue(img.data(), 512, "Wave Length"), 0x52);
}

// One letter or digit anywhere is enough to keep all 16 bytes as they are, trailing blanks
// included. Blanks or punctuation alone become "0".
TEST(SfpCatalogue, TextRenderingKeepsBlanksAndGivesZeroForNoLetterOrDigit) {
  auto img = blank_image(0x03);
  char out[kTextSize];
  const struct {
    std::string bytes;  // 16 bytes of the vendor name
    std::string text;
  } cases[] = {
      {std::string(16, ' '), "0"},
      {"OPTIXLINK" + std::string(7, ' '), "OPTIXLINK       "},
      {"-- . --" + std::string(9, ' '), "0"},
      {"7" + std::string(15, '.'), "7..............."},
  };
  for (const auto& c : cases) {
    memcpy(img.data() + 20, c.bytes.data(), 16);
    strcpy(out, "untouched");
    GetFieldData(img.data(), 512, nullptr, kText, 20, out);
    EXPECT_EQ(std::string(out), c.text);
  }
}

TEST(SfpCatalogue, WordAndFloatRenderingsReadBackBigEndian) {
  auto img = blank_image(0x03);
  img[256] = 0x01;  // Temp High Alarm
  img[257] = 0x2C;
  char out[kTextSize] = {};
  GetFieldData(img.data(), 512, nullptr, kWord, 256, out);
  EXPECT_STREQ(out, "012c");
  // The rendering is hex digits, not decimal: bytes 01 2C become "012c", and hexToDec turns that
  // into 300.
  EXPECT_EQ(hexToDec(out), 300u);
  const uint8_t one[4] = {0x3F, 0x80, 0x00, 0x00};
  memcpy(img.data() + 256 + 68, one, 4);  // Rx_PWR(1)
  GetFieldData(img.data(), 512, nullptr, kFloat, 256 + 68, out);
  EXPECT_STREQ(out, "3f800000");
  // hexToDec gives back the raw bits. 0x3F800000 is the IEEE 754 pattern for 1.0, so a caller must
  // still reinterpret the number as a float.
  EXPECT_EQ(hexToDec(out), 0x3F800000u);
  // The renderings' widths are fixed, whatever the row's length.
  GetFieldData(img.data(), 512, nullptr, kWord, 256 + 96, out);  // a one-byte row
  // Four digits come from bytes 352 and 353, although the row at 352 covers only the first.
  EXPECT_STREQ(out, "0000");
  // No row at the offset, or a kind without a rendering: out unchanged.
  strcpy(out, "keep");
  GetFieldData(img.data(), 512, nullptr, kWord, 13 + 1000, out);
  EXPECT_STREQ(out, "keep");
  GetFieldData(img.data(), 512, nullptr, kHex, 256, out);
  EXPECT_STREQ(out, "keep");
}

// White space is skipped wherever it stands, so "0a 1b" is 0x0A1B. One character that is no hex
// digit spoils the whole text, which is why "0x1b" gives 0 and not 27. Null and empty also give 0,
// so 0 cannot be taken as proof of a valid text.
TEST(SfpCatalogue, HexToDec) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"0a 1b", 0x0A1B},       {"0x1b", 0},          {"", 0},
               {"ABCdef", 0xABCDEF},    {"ffffffff", 0xFFFFFFFF}, {"1ffffffff", 0xFFFFFFFF},
               {" \t12\n", 0x12},       {"12-", 0},           {nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(hexToDec(c.text), c.value);
  }
}

TEST(SfpCatalogue, FlagAndCodeRenderings) {
  auto img = blank_image(0x03);
  const FieldRow* speed = GetFieldEntry(img.data(), 512, "Ethernet Speed");
  const FieldRow* connector = GetFieldEntry(img.data(), 512, "Connector");
  const FieldRow* ident = GetFieldEntry(img.data(), 512, "Identifier");
  const FieldRow* options = GetFieldEntry(img.data(), 512, "Options:");
  char out[kTextSize];
  auto bits = [&](const FieldRow* row, uint8_t v, const CodeEntry* t, bool join) {
    img[row->offset] = v;
    // The buffer is emptied first because a byte that matches nothing leaves the old text
    // standing, and one case's result would show up in the next.
    out[0] = '\0';
    return std::string(GetBitDataCodeTable(row, img.data(), t, out, join));
  };
  auto code = [&](const FieldRow* row, uint8_t v, const CodeEntry* t) {
    img[row->offset] = v;
    out[0] = '\0';
    return std::string(GetByteDataCodeTable(row, img.data(), t, out, false));
  };
  // 0x30 is 0x20 plus 0x10, so two entries match and are joined. Without joining, each match
  // overwrites the one before: 0x50 is 0x40 plus 0x10 and only the 0x40 text remains.
  EXPECT_EQ(bits(speed, 0x30, EthernetTypeTbl, true), "10G Base-SR 10G Base-LR ");
  EXPECT_EQ(bits(speed, 0x50, EthernetTypeTbl, false), "10G Base-LRM ") << "the last match wins";
  EXPECT_EQ(bits(speed, 0x10, EthernetTypeTbl, false), "10G Base-SR ");
  EXPECT_EQ(bits(speed, 0x01, EthernetTypeTbl, true), "");
  EXPECT_EQ(bits(options, 0x06, OptionsTbl, true),
            "Signal Loss as defined in SFP MSA Signal Loss inverted from SFP MSA ")
      << "commas inside entry texts go too";
  // Here the whole byte is compared with the codes rather than tested bit by bit, so 0x07 is a
  // single connector type and not three flags.
  EXPECT_EQ(code(connector, 0x07, ConnectorTbl), "LC ");
  EXPECT_EQ(code(connector, 0x30, ConnectorTbl), "");
  EXPECT_EQ(code(ident, 0x00, IdentifierTbl), "") << "a zero byte renders empty";
  EXPECT_EQ(code(ident, 0x03, IdentifierTbl), "SFP ");
  // A zero byte clears even a filled buffer; an unmatched byte keeps it.
  img[connector->offset] = 0;
  strcpy(out, "old");
  EXPECT_STREQ(GetByteDataCodeTable(connector, img.data(), ConnectorTbl, out, false), "");
  img[connector->offset] = 0x30;
  strcpy(out, "old");
  // The kept "old" shows that a caller cannot read a non-empty buffer as a match unless it cleared
  // the buffer beforehand.
  EXPECT_STREQ(GetByteDataCodeTable(connector, img.data(), ConnectorTbl, out, false), "old");
  EXPECT_EQ(GetBitDataCodeTable(nullptr, img.data(), OptionsTbl, out, true), nullptr);
  // The longest rendering the system asks for fits the buffer: 198
  // characters while joined, 190 once its eight commas are gone.
  img[8] = 0xFF;
  out[0] = '\0';
  GetFieldData(img.data(), 512, FCTransTechTbl, kFcBits, 8, out);
  // Commas are removed only after joining, so the buffer must hold the 198 characters and their
  // NUL, not just the 190 that remain.
  EXPECT_EQ(strlen(out), 190u);
  EXPECT_EQ(std::string(out).substr(0, 33), "  Copper FC-BaseT (LR1/LR2/LR3) C");
}

// The table lists whole byte values with their texts already combined. 0x44 is 0x40 for class 2
// plus 0x04 for CDR in Rx. A combination that is not listed, such as 0x21, has no text at all.
TEST(SfpCatalogue, QsfpExtendedIdentifierTexts) {
  int n = 0;
  auto text = [](uint16_t code) -> std::string {
    for (const CodeEntry* e = ExtIdentifierQsfpTbl; e->code != kEndCode; ++e)
      if (e->code == code) return e->text;
    return "(none)";
  };
  while (ExtIdentifierQsfpTbl[n].code != kEndCode) ++n;
  EXPECT_EQ(n, 80);
  EXPECT_EQ(text(0x00), "Power Class 1");
  EXPECT_EQ(text(0x1F), "CLEI code, CDR in Rx, CDR in Tx, Power Class 7");
  EXPECT_EQ(text(0x44), "CDR in Rx, Power Class 2");
  EXPECT_EQ(text(0xE0), "Power Class 4");
  EXPECT_EQ(text(0x21), "(none)");
  auto img = blank_image(0x11);
  img[129] = 0xCC;
  char out[kTextSize] = {};
  GetByteDataCodeTable(GetFieldEntry(img.data(), 512, "Ext Identifier"), img.data(),
                       ExtIdentifierQsfpTbl, out, false);
  // 0xCC is 0xC0 for class 4 plus 0x0C for both CDR bits. The table's commas are gone, and a blank
  // follows the text.
  EXPECT_STREQ(out, "CDR in Rx CDR in Tx Power Class 4 ");
}

TEST(SfpCatalogue, CompareAndTrim) {
  EXPECT_EQ(striscmp("Vendor PN", "VENDOR pn"), 0);
  EXPECT_NE(striscmp("Vendor", "Vendor PN"), 0);
  EXPECT_NE(striscmp(nullptr, "x"), 0);
  EXPECT_EQ(striscmp("", ""), 0);
  char a[] = ",,a,b,,";
  EXPECT_STREQ(TrimBuf(a, ','), "ab");
  char b[] = "x, y, ";
  // The character is removed everywhere, not just at the ends, while the blanks next to it stay.
  // Passing NUL as the character removes nothing.
  EXPECT_STREQ(TrimBuf(b, ','), "x y ");
  char c[] = "kept,";
  EXPECT_STREQ(TrimBuf(c, '\0'), "kept,");
  EXPECT_EQ(TrimBuf(nullptr, ','), nullptr);
}

// Every lookup over images cut at every length, in buffers of exactly that
// size (the sanitizer build sees any read past them), whatever byte 0 says.
TEST(SfpCatalogue, NoReadLeavesTheLengthOrThePage) {
  for (uint8_t id : {uint8_t{0x03}, uint8_t{0x11}, uint8_t{0x00}}) {
    // Many lengths sit at an edge: 60 and 61 around the two-byte wavelength, 256 and 257 where the
    // second page starts, 352 and 353 around the temperature.
    for (uint32_t length : {1u, 2u, 59u, 60u, 61u, 128u, 129u, 200u, 256u, 257u, 258u, 300u,
                            313u, 330u, 351u, 352u, 353u, 383u, 384u, 511u, 512u}) {
      SCOPED_TRACE(std::to_string(id) + " " + std::to_string(length));
      std::unique_ptr<uint8_t[]> img(new uint8_t[length]);
      // With all bits set, flag fields match as many entries as they can, giving the longest
      // joined texts.
      memset(img.get(), 0xFF, length);
      img[0] = id;
      for (const FieldRow* r = Catalogue(img.get(), length); r->offset != kEndRow; ++r) {
        if (r->offset == kHeadingRow) continue;
        char out[kTextSize] = {};
        // Kinds are tried on every field row whatever its own kind, because the widths are fixed
        // and a four-byte read at a one-byte row may run past the end. The loop asserts nothing; a
        // bad read shows up only under the sanitizer.
        for (uint8_t kind : {kFloat, kWord, kText, kFcBits, kHex})
          GetFieldData(img.get(), length, r->table, kind, r->offset, out);
        getDataValue(img.get(), length, r->label);
        GetSFPTableBitValue(img.get(), length, r->label, 0xFF);
      }
    }
  }
  // A word read that would end past the length leaves the output alone.
  std::unique_ptr<uint8_t[]> img(new uint8_t[257]);
  memset(img.get(), 0x11, 257);
  img[0] = 0x03;
  char out[kTextSize] = "keep";
  // Length 257 includes byte 256 but not 257, and the word needs both.
  GetFieldData(img.get(), 257, nullptr, kWord, 256, out);
  EXPECT_STREQ(out, "keep");
  // Byte 256 holds 0x11 and is inside the length, yet the answer is 0: a field counts only when
  // all of it fits.
  EXPECT_EQ(getDataValue(img.get(), 257, "Temp High Alarm"), 0);
  // Bytes 254 to 257 fit in 512 but straddle the boundary at 256. Bytes 252 to 255 end on the
  // page's last byte and pass. A width of zero is never inside.
  EXPECT_FALSE(FieldInside(254, 4, 512)) << "a float may not cross into the next page";
  EXPECT_TRUE(FieldInside(252, 4, 512));
  EXPECT_FALSE(FieldInside(0, 0, 512));
}

}  // namespace
