/*
 * Keeps typed tables rectangular and turns two kinds of XML into plain data: rows documents into a
 * TSV, wmic output into one name-to-text map per instance. Each parse function creates a handler,
 * lets RunSax drive the parser over the document, and then moves the collected result out of the
 * handler. The handlers hold the whole parsing state, so each serves a single document. They
 * signal a bad document by throwing ShapeError, which RunSax turns into a ValueError.
 */
#include "zyndiag/lib/perf/ZynPerf.h"

#include <mutex>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "support/core/TextUtil.h"

namespace zyn::diag {

TSV::TSV(std::string type, std::vector<std::string> columns, std::vector<Row> rows)
    : type_(std::move(type)), columns_(std::move(columns)), rows_(std::move(rows)) {
  // Checks the members, because the parameters have already been moved from.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].size() != columns_.size())
      throw ValueError("row " + std::to_string(i) + " has " + std::to_string(rows_[i].size()) + " values for " +
                       std::to_string(columns_.size()) + " columns");
}

void TSV::extend(const TSV& other) {
  // Column order counts as well: rows hold values by position, so A, B does not match B, A. The
  // check comes first, so a refused table leaves this one unchanged.
  if (other.type_ != type_ || other.columns_ != columns_) throw ValueError("tables of different kinds");
  rows_.insert(rows_.end(), other.rows_.begin(), other.rows_.end());
}

namespace {

namespace xc = xercesc;

// n counts UTF-16 units while the result is measured in bytes: "é" goes in as 1 unit and comes out
// as 2 bytes.
std::string Utf8(const XMLCh* s, XMLSize_t n) {
  xc::TranscodeToStr t(s, n, "UTF-8");
  return std::string(reinterpret_cast<const char*>(t.str()), t.length());
}
std::string Utf8(const XMLCh* s) { return Utf8(s, xc::XMLString::stringLen(s)); }

// Raised inside the handler; xerces passes it through parse.
struct ShapeError {
  std::string text;
};

// Works by depth: 1 is the root, 2 a row, 3 a column. A row with the elements A holding " 1 " and
// B left empty gives the names A, B and the values "1", "".
class RowsHandler : public xc::DefaultHandler {
 public:
  void startElement(const XMLCh*, const XMLCh*, const XMLCh* qname, const xc::Attributes&) override {
    std::string name = Utf8(qname);
    ++depth_;
    if (depth_ == 1 && name == kDiagResultSet) return;
    if (depth_ == 2 && name == "DiagResult") {
      names_.clear();
      values_.clear();
      return;
    }
    if (depth_ == 3) {
      names_.push_back(std::move(name));
      text_.clear();
      return;
    }
    // Reached by a wrong root or row name and by any element nested inside a column.
    throw ShapeError{"unexpected element " + name};
  }
  void characters(const XMLCh* chars, const XMLSize_t length) override {
    // The parser may deliver one text in several pieces, so they are appended. Text between rows
    // or columns is dropped.
    if (depth_ == 3) text_ += Utf8(chars, length);
  }
  void endElement(const XMLCh*, const XMLCh*, const XMLCh*) override {
    // Trimmed only once complete; trimming each piece would lose blanks inside the value.
    if (depth_ == 3) values_.emplace_back(Trim(text_));
    if (depth_ == 2) {
      // The first row fixes the columns; later rows must repeat the same names in the same order.
      if (rows_.empty()) columns_ = names_;
      else if (names_ != columns_) throw ShapeError{"a row with other columns"};
      rows_.push_back(std::move(values_));
      values_.clear();
    }
    // Lowered last, since the checks above need the depth of the element being closed.
    --depth_;
  }
  // A document type could declare entities that expand without bound.
  void startDTD(const XMLCh*, const XMLCh*, const XMLCh*) override { throw ShapeError{"document type not allowed"}; }
  void fatalError(const xc::SAXParseException& e) override {
    throw ShapeError{"not well-formed: " + Utf8(e.getMessage())};
  }

  int depth_ = 0;
  std::string text_;
  std::vector<std::string> names_, columns_;
  std::vector<Value> values_;
  std::vector<TSV::Row> rows_;
};

// Runs a SAX handler over a document: no namespaces, no document type (nothing is fetched
// and no entity expands). Failures become ValueError starting with what.
void RunSax(std::string_view document, xc::DefaultHandler& handler, const std::string& what) {
  static std::once_flag once;
  // Xerces must be initialized before any other use of it; concurrent first callers wait here.
  std::call_once(once, [] { xc::XMLPlatformUtils::Initialize(); });
  std::unique_ptr<xc::SAX2XMLReader> reader(xc::XMLReaderFactory::createXMLReader());
  reader->setFeature(xc::XMLUni::fgSAX2CoreValidation, false);
  // Without namespaces the element name arrives as qname, which is what the handlers read.
  reader->setFeature(xc::XMLUni::fgSAX2CoreNameSpaces, false);
  reader->setFeature(xc::XMLUni::fgXercesLoadExternalDTD, false);
  reader->setFeature(xc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
  reader->setFeature(xc::XMLUni::fgXercesSchema, false);
  reader->setContentHandler(&handler);
  reader->setErrorHandler(&handler);
  // startDTD is reported through the lexical handler, so without this line the handlers' refusal
  // of document types would not run.
  reader->setLexicalHandler(&handler);
  // Reads the caller's bytes in place, so document must stay alive until parse returns.
  xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()), document.size(), what.c_str());
  try {
    reader->parse(source);
  } catch (const ShapeError& e) {
    throw ValueError(what + ": " + e.text);
  } catch (const xc::XMLException& e) {
    throw ValueError(what + ": " + Utf8(e.getMessage()));
  } catch (const xc::SAXException& e) {
    throw ValueError(what + ": " + Utf8(e.getMessage()));
  }
}

// wmic /format:rawxml: COMMAND / RESULTS / CIM / INSTANCE / PROPERTY / VALUE.
class RawXmlHandler : public xc::DefaultHandler {
 public:
  void startElement(const XMLCh*, const XMLCh*, const XMLCh* qname, const xc::Attributes& attrs) override {
    std::string name = Utf8(qname);
    if (name == "INSTANCE") {
      instances_.emplace_back();
      inInstance_ = true;
    } else if (name == "PROPERTY" && inInstance_) {
      static const XMLCh kName[] = {'N', 'A', 'M', 'E', 0};
      const XMLCh* n = attrs.getValue(kName);
      // A PROPERTY without NAME leaves property_ empty, and its VALUE is then skipped.
      property_ = n ? Utf8(n) : std::string();
    } else if (name == "VALUE" && !property_.empty()) {
      inValue_ = true;
      text_.clear();
    }
  }
  void characters(const XMLCh* chars, const XMLSize_t length) override {
    if (inValue_) text_ += Utf8(chars, length);
  }
  void endElement(const XMLCh*, const XMLCh*, const XMLCh* qname) override {
    std::string name = Utf8(qname);
    if (name == "VALUE" && inValue_) {
      // An instance exists here, because property_ is set only inside one. The text is stored
      // untrimmed, and a repeated name replaces the earlier value.
      instances_.back()[property_] = text_;
      inValue_ = false;
    } else if (name == "PROPERTY") {
      property_.clear();
    } else if (name == "INSTANCE") {
      inInstance_ = false;
    }
  }
  void startDTD(const XMLCh*, const XMLCh*, const XMLCh*) override { throw ShapeError{"document type not allowed"}; }
  void fatalError(const xc::SAXParseException& e) override {
    throw ShapeError{"not well-formed: " + Utf8(e.getMessage())};
  }

  std::vector<RAWXML_Handler::Instance> instances_;
  std::string property_, text_;
  bool inInstance_ = false, inValue_ = false;
};

}  // namespace

TSV ParseDiagResultSet(std::string_view document) {
  RowsHandler handler;
  RunSax(document, handler, "rows document");
  // Column names come from rows alone, so a document without rows gives a table without columns.
  if (handler.rows_.empty()) return TSV(kDiagResultSet, {});
  return TSV(kDiagResultSet, std::move(handler.columns_), std::move(handler.rows_));
}

std::vector<RAWXML_Handler::Instance> RAWXML_Handler::parse(std::string_view document) {
  RawXmlHandler handler;
  RunSax(document, handler, "wmic output");
  // A member of a local is not moved implicitly on return; without std::move the list would be
  // copied.
  return std::move(handler.instances_);
}

}  // namespace zyn::diag
