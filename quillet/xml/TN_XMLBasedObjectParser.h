// The XML text reader: SAX events of the XML parser build the same tree of element objects
// that the binary reader builds. External DTD subsets and external entities are never
// fetched, and entity expansion is bounded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <xercesc/sax/DocumentHandler.hpp>
#include <xercesc/sax/ErrorHandler.hpp>

#include "xml/TN_XMLClassRegistry.h"
#include "xml/TN_XMLQName.h"

class TN_XMLBasedObject;
struct TN_XMLNameSpaceEntry;
struct TN_XMLSAXAttributes;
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

// The XML parser as every text reader sets it up: no external subset, no external entity,
// bounded expansion.
class TN_XMLTextParser {
 public:
  // Initialises the XML parser library once per process.
  TN_XMLTextParser();
  ~TN_XMLTextParser();
  TN_XMLTextParser(const TN_XMLTextParser&) = delete;
  TN_XMLTextParser& operator=(const TN_XMLTextParser&) = delete;

  // Parses the whole stream (from its first byte) into `handler`. False when the text is
  // malformed (or a handler gave up with a SAXParseException); other failures throw.
  bool Parse(TNPS_InputStream& stream, xercesc::DocumentHandler& handler);

 private:
  TN_XMLBasedObject_ErrorHandler errors_;
  std::unique_ptr<xercesc::SecurityManager> security_;
  std::unique_ptr<xercesc::XMLEntityResolver> resolver_;
  std::unique_ptr<xercesc::SAXParser> parser_;
};

// What a start tag stands for, once the namespace declarations it carries are entered into
// the document's prefix map: its name (unprefixed names take `inherited`, the enclosing
// element's namespace) and the factory registered for it (null: a generic element). Tells
// the class listener and the trace which of the two it is.
struct TN_XMLStartTag {
  TN_XMLQName name;
  TN_XMLFactory factory;
  TN_XMLClassListener* listener;  // the registry's, or null
};
// `names`, when given, receives the names of the attribute list, for TN_XMLSAXAttributes.
TN_XMLStartTag TN_XMLReadStartTag(const XMLCh* name, const xercesc::AttributeList& attributes,
                                  TN_XMLDocNameSpaceMgr& nameSpaces,
                                  const TN_XMLNameSpaceEntry* inherited,
                                  std::vector<const XMLCh*>* names = nullptr);
// The element of that start tag (owned by the caller), its attributes read.
TN_XMLBasedObject* TN_XMLNewElement(const TN_XMLStartTag& tag, const TN_XMLSAXAttributes& given);

// Builds a tree of element objects from the reader's events.
class TN_XMLTreeBuilder {
 public:
  TN_XMLTreeBuilder() = default;
  ~TN_XMLTreeBuilder();
  TN_XMLTreeBuilder(const TN_XMLTreeBuilder&) = delete;
  TN_XMLTreeBuilder& operator=(const TN_XMLTreeBuilder&) = delete;

  // The open element, or null.
  TN_XMLBasedObject* Current() const { return current_; }
  size_t Depth() const { return depth_; }
  // Takes `element` (it becomes the child of the open element, or the root, replacing an
  // earlier one) and opens it.
  void Open(TN_XMLBasedObject* element);
  void Characters(const XMLCh* chars, XMLSize_t length);
  // Gives the open element its text and ends it.
  void Close();
  // The root, owned by the caller from now on.
  TN_XMLBasedObject* TakeRoot();
  // Deletes what was built.
  void Reset();

  // Adds character data to a run of it, leaving out the blanks before any.
  static void AppendText(std::u16string& run, const XMLCh* chars, XMLSize_t length);
  // What an element keeps of a run: the run without blanks around it.
  static std::u16string_view Trimmed(std::u16string_view run);
  // Appends the trimmed run to `text` and empties the run.
  static void EndRun(std::u16string& run, std::u16string& text);

 private:
  TN_XMLBasedObject* root_ = nullptr;
  TN_XMLBasedObject* current_ = nullptr;
  size_t depth_ = 0;
  // The character data since the last tag, trimmed as one piece at the next tag, so that
  // pieces split around references keep their inner blanks; it belongs to current_.
  std::u16string run_;
};

class TN_XMLBasedObject_DocumentHandler : public xercesc::DocumentHandler {
 public:
  TN_XMLBasedObject_DocumentHandler() = default;
  ~TN_XMLBasedObject_DocumentHandler() override = default;
  TN_XMLBasedObject_DocumentHandler(const TN_XMLBasedObject_DocumentHandler&) = delete;
  TN_XMLBasedObject_DocumentHandler& operator=(const TN_XMLBasedObject_DocumentHandler&) = delete;

  // Parses the whole stream (from its first byte) as XML text. The root, owned by the
  // caller, or null when the text is malformed. Other failures (element factories, values,
  // the parser's own) throw; the partial tree is deleted either way.
  TN_XMLBasedObject* XMLParseFromInputSource(TNPS_InputStream& stream,
                                             TN_XMLDocNameSpaceMgr& nameSpaces);

  void characters(const XMLCh* const chars, const XMLSize_t length) override;
  void endDocument() override {}
  void endElement(const XMLCh* const name) override;
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
  void processingInstruction(const XMLCh* const, const XMLCh* const) override {}
  void resetDocument() override { tree_.Reset(); }
  void setDocumentLocator(const xercesc::Locator* const) override {}
  void startDocument() override {}
  void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;

 private:
  TN_XMLDocNameSpaceMgr* nameSpaces_ = nullptr;
  TN_XMLTreeBuilder tree_;
  TN_XMLTextParser parser_;
  std::vector<const XMLCh*> names_;  // of the start tag being read
};
