/*
 * Reads XML from memory into a libxml2 tree and gives no tree for a document that carries a
 * DOCTYPE. The parser's DOCTYPE callback is swapped for one that marks the context and stops the
 * parse. ParseXmlBytes reads that mark before it frees the context, then drops whatever tree was
 * built.
 */
#include "oem/model/xml_input.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

namespace oem_model {

namespace {

constexpr int kRefusedOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                                XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE | XML_PARSE_HUGE |
                                XML_PARSE_RECOVER | XML_PARSE_SAX1;
constexpr int kAddedOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Called at "<!DOCTYPE", before an internal subset is read: the parse ends
// there.
void refuse_doctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(context);
  ctxt->_private = ctxt;  // marks the refusal
  xmlStopParser(ctxt);
}

}  // namespace

xmlDocPtr ParseXmlBytes(const uint8_t* data, size_t size, const char* name, int options) {
  if (!data || size == 0 || size > kMaxXmlFileSize) return nullptr;
  xmlInitParser();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return nullptr;
  // The context has its own SAX table, so the change touches this parse alone; it has to come
  // before the read.
  ctxt->sax->internalSubset = refuse_doctype;
  ctxt->sax->externalSubset = nullptr;
  ctxt->_private = nullptr;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(data),
                                    static_cast<int>(size), name, nullptr,
                                    (options & ~kRefusedOptions) | kAddedOptions);
  const bool refused = ctxt->_private != nullptr;
  xmlFreeParserCtxt(ctxt);
  // The subset checks also catch a declaration that reached the tree without a mark.
  if (doc && (refused || doc->intSubset || doc->extSubset)) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  return doc;
}

}  // namespace oem_model
