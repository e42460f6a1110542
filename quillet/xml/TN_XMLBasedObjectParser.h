// The XML text reader: SAX events of the XML parser build the same tree of element objects
// that the binary reader builds. External DTD subsets and external entities are never
// fetched, and entity expansion is bounded.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include <xercesc/sax/DocumentHandler.hpp>
#include <xercesc/sax/ErrorHandler.hpp>

class TN_XMLBasedObject;
class TN_XMLDocNameSpaceMgr;
class TNPS_InputStream;
XERCES_CPP_NAMESPACE_BEGIN
class SAXParser;
class SecurityManager;
class XMLEntityResolver;
XERCES_CPP_NAMESPACE_END

class TN_XMLBasedObject_ErrorHandler : public xercesc::ErrorHandler {
 public:
  void warning(const xercesc::SAXParseException&) override {}
  // Both trace and throw a copy of the exception, which ends the parse.
  void error(const xercesc::SAXParseException& e) override;
  void fatalError(const xercesc::SAXParseException& e) override;
  void resetErrors() override {}
};

class TN_XMLBasedObject_DocumentHandler : public xercesc::DocumentHandler {
 public:
  // Initialises the XML parser library once per process.
  TN_XMLBasedObject_DocumentHandler();
  ~TN_XMLBasedObject_DocumentHandler() override;
  TN_XMLBasedObject_DocumentHandler(const TN_XMLBasedObject_DocumentHandler&) = delete;
  TN_XMLBasedObject_DocumentHandler& operator=(const TN_XMLBasedObject_DocumentHandler&) = delete;

  // Parses the whole stream (from its first byte) as XML text. The root, owned by the
  // caller, or null when the text is malformed. Other failures (element factories, values,
  // the parser's own) throw; the partial tree is deleted either way.
  TN_XMLBasedObject* XMLParseFromInputSource(TNPS_InputStream& stream,
                                             TN_XMLDocNameSpaceMgr& nameSpaces);

  void characters(const XMLCh* const chars, const XMLSize_t length) override;
  void endDocument() override;
  void endElement(const XMLCh* const name) override;
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
  void processingInstruction(const XMLCh* const, const XMLCh* const) override {}
  void resetDocument() override;
  void setDocumentLocator(const xercesc::Locator* const) override {}
  void startDocument() override {}
  void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;

 private:
  TN_XMLBasedObject* root_ = nullptr;
  TN_XMLBasedObject* current_ = nullptr;
  TN_XMLDocNameSpaceMgr* nameSpaces_ = nullptr;
  TN_XMLBasedObject_ErrorHandler errors_;
  // Character data of each open element, trimmed once at the element's end so that
  // pieces split around references keep their inner blanks.
  std::vector<std::u16string> pending_;
  std::unique_ptr<xercesc::SecurityManager> security_;
  std::unique_ptr<xercesc::XMLEntityResolver> resolver_;
  std::unique_ptr<xercesc::SAXParser> parser_;
};
