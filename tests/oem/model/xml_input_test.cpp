// The upgrade layer's XML reader: documents without a document type parse
// as ever; any document type, and so any entity declaration, is refused
// before it is read, whatever options the caller asks for.
#include "oem/model/xml_input.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <chrono>
#include <string>

namespace {

using oem_model::ParseXmlBytes;

// Feeds XML texts to ParseXmlBytes from memory and checks whether a document or null comes back.
// Both tests go through parse, which passes text and options on unchanged, and a returned document
// belongs to the test, which frees it. The refusal table pairs each input with parser options, so
// that a caller's flags are shown not to open the way to a document type.
xmlDocPtr parse(const std::string& text, int options = 0) {
  return ParseXmlBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "t.xml",
                       options);
}

// Starts with the little-endian byte order mark and follows each ASCII character with a zero byte,
// so '<' becomes 3C 00. A search for the plain bytes "<!DOCTYPE" would find nothing in the result.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(XmlInput, PlainDocumentsParseWithTheirPredefinedEntities) {
  xmlDocPtr doc = parse("<?xml version=\"1.0\"?><r a=\"x&amp;&#65;&lt;\"/>");
  ASSERT_NE(doc, nullptr);
  // xmlGetProp returns a copy with the entities resolved; the caller frees it apart from the
  // document.
  xmlChar* a = xmlGetProp(xmlDocGetRootElement(doc), BAD_CAST "a");
  EXPECT_STREQ(reinterpret_cast<const char*>(a), "x&A<");
  xmlFree(a);
  xmlFreeDoc(doc);
}

TEST(XmlInput, DocumentTypesUndeclaredEntitiesAndOversizeAreRefused) {
  const std::string laughs = [] {
    // The shape of the attack: one 20 KB entity used 10,000 times.
    std::string t = "<!DOCTYPE r [<!ENTITY e \"" + std::string(20000, 'x') + "\">]><r a=\"";
    // Expanded in full, the attribute would hold 20,000 x 10,000 = 200 million bytes, from an
    // input of about 50 KB.
    for (int i = 0; i < 10000; ++i) t += "&e;";
    return t + "\"/>";
  }();
  // The tags take 3 + 4 = 7 bytes, so the padding brings the text to exactly 4,194,304 bytes, the
  // largest size accepted.
  const std::string padded = "<r>" + std::string((4u << 20) - 7, ' ') + "</r>";
  const struct {
    const char* what;
    std::string text;
    int options;
  } rows[] = {
      {"internal subset", "<!DOCTYPE r [<!ENTITY e \"v\">]><r a=\"&e;\"/>", 0},
      {"internal subset, entities asked for", "<!DOCTYPE r [<!ENTITY e \"v\">]><r a=\"&e;\"/>",
       XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_RECOVER},
      {"external subset", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>", XML_PARSE_DTDLOAD},
      {"public identifier", "<!DOCTYPE r PUBLIC \"-//x//y\" \"http://x/y.dtd\"><r/>", 0},
      {"document type alone", "<!DOCTYPE r><r/>", 0},
      {"document type in UTF-16", utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                                          "<!DOCTYPE r [<!ENTITY e \"v\">]><r a=\"&e;\"/>"),
       0},
      {"undeclared entity", "<r a=\"&e;\"/>", 0},
      {"entity expansion attack", laughs, 0},
      {"one byte over 4 MiB", padded + " ", 0},
      {"empty", "", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto start = std::chrono::steady_clock::now();
    xmlDocPtr doc = parse(r.text, r.options);
    EXPECT_EQ(doc, nullptr);
    if (doc) xmlFreeDoc(doc);
    // The time limit catches a parser that does the expansion first and refuses only afterwards.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  xmlDocPtr doc = parse(padded);
  EXPECT_NE(doc, nullptr) << "4 MiB is still read";
  if (doc) xmlFreeDoc(doc);
}

}  // namespace
