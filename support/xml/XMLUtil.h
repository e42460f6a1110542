// XMLUtil: the programs' one way to read, navigate, edit and write XML documents.
//
// A document is a pugixml DOM parsed without namespace processing: tags are kept as written
// ("prefix:local"), and namespace declarations are ordinary "xmlns"/"xmlns:p" attributes.
// `Element` is a light handle on one element node; handles are cheap, several may refer to
// one node, and each keeps its document alive. Documents are written only by `DOMTreeWriter`
// (below), whose layout an `AttributeSorter` decides.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/core/Value.h"

namespace zyn {

inline constexpr std::string_view xmlns = "xmlns";
inline constexpr std::string_view xmlnsprefix = "xmlns:";
inline constexpr std::string_view DefaultXMLEncoding = "UTF-8";

// A parser failure; what() is the parser's message with the position. Other failures use
// the kinds of Value.h: UsageError (misuse), TypeError (wrong kind, ambiguous match),
// KeyError (a name a table must hold).
class XMLParserError : public Error {
 public:
  using Error::Error;
};

class Element;
class XPathNode;
class XPath;
class AttributeSorter;

// Result of a lookup by key: absent, attribute text, one element or several (document order).
class XMLItem {
 public:
  enum class Kind { Absent, Text, Element, List };
  XMLItem() = default;
  static XMLItem text(std::string value);
  static XMLItem element(Element value);
  static XMLItem list(std::vector<Element> value);
  // Absent for none, the element for one, a list for several.
  static XMLItem fromMatches(std::vector<Element> matches);

  Kind kind() const { return kind_; }
  bool isAbsent() const { return kind_ == Kind::Absent; }
  bool isText() const { return kind_ == Kind::Text; }
  bool isElement() const { return kind_ == Kind::Element; }
  bool isList() const { return kind_ == Kind::List; }
  explicit operator bool() const { return kind_ != Kind::Absent; }

  // Each accessor requires the matching kind (UsageError otherwise).
  const std::string& asText() const;
  const Element& asElement() const;
  const std::vector<Element>& asList() const;
  // The text, or nothing for any other kind.
  std::optional<std::string> textOrNone() const;

 private:
  Kind kind_ = Kind::Absent;
  std::string text_;
  std::vector<Element> elements_;
};

// A key attribute table for `curXPath`: element type to the attributes that identify it.
using XPathIndexer = std::map<std::string, std::vector<std::string>, std::less<>>;
const XPathIndexer& DefaultXPathIndexer();

class Element {
 public:
  // A handle on `node` (an element node of `doc`); both must be valid.
  Element(std::shared_ptr<pugi::xml_document> doc, pugi::xml_node node);

  // --- reading ---
  // "@name": attribute text or absent; a tag: the children of that local name.
  XMLItem operator[](std::string_view key) const;
  XMLItem operator[](const XPathNode& step) const;
  XMLItem operator[](const XPath& path) const;
  // First matching child; an "@" key prints a notice and gives nothing.
  std::optional<Element> getElement(std::string_view key) const;
  // `[key]`, or `fallback` when absent.
  XMLItem get(std::string_view key, XMLItem fallback = {}) const;
  // Empty or absent give the default; other text must be a number (TypeError otherwise).
  int64_t getInteger(std::string_view key, int64_t fallback) const;
  double getFloat(std::string_view key, double fallback) const;
  bool getBoolean(std::string_view key, bool fallback) const;

  std::vector<std::pair<std::string, std::string>> attrsAsDict() const;
  std::vector<std::string> attrKeys() const;
  bool hasAttribute(std::string_view name) const;
  std::string getAttribute(std::string_view name) const;  // must exist
  std::optional<std::string> getAttribute_None(std::string_view name) const;
  std::vector<std::string> elemKeys() const;
  std::vector<Element> elems() const;
  std::vector<Element> elemsOfType(std::string_view tag) const;
  std::string type() const;  // qualified tag as written
  std::optional<Element> parent() const;
  std::string text() const;                     // text and CDATA children joined, stripped
  size_t getIndex(const Element& child) const;  // among all child nodes
  std::vector<std::string> getComments() const;
  std::vector<std::string> getSiblingComments() const;
  XPath curXPath(const XPathIndexer& indexer = DefaultXPathIndexer()) const;
  std::vector<std::pair<XPath, std::string>> flatten(
      int level, const XPathIndexer& indexer = DefaultXPathIndexer(),
      const XPath* relPath = nullptr) const;

  // The whole document this element belongs to, written by DOMTreeWriter.
  std::string asXML(const AttributeSorter& sorter) const;
  std::string asXML() const;
  // Creates or truncates the file; stream errors reach the caller.
  void saveAs(const std::string& fileName, const AttributeSorter& sorter) const;
  void saveAs(const std::string& fileName) const;

  // --- changing ---
  // "@name": absent removes the attribute (which must exist), else setAttribute.
  void set(std::string_view key, const Value& value);
  void set(const XPathNode& step, const Value& value);
  void set(const XPath& path, const Value& value);
  void setAttribute(std::string_view name, const Value& value);
  void update(const std::vector<std::pair<std::string, Value>>& attrs);
  void removeAttribute(std::string_view name);  // must exist
  // One declaration per entry; an absent prefix declares the default namespace.
  void addNameSpaces(const std::vector<std::pair<std::optional<std::string>, std::string>>& map);
  // "@name": remove if present; a tag: remove every child of that local name.
  void erase(std::string_view key);
  void erase(const XPath& path);
  void removeChild(const Element& child);
  // Inserts before child node i (all kinds counted); -1 or past the end appends.
  Element insertElement(long i, std::string_view tagName,
                        const std::vector<std::pair<std::string, Value>>& attrDict = {},
                        const Value& text = Value());
  Element prependElement(std::string_view tagName,
                         const std::vector<std::pair<std::string, Value>>& attrDict = {},
                         const Value& text = Value());
  Element appendElement(std::string_view tagName,
                        const std::vector<std::pair<std::string, Value>>& attrDict = {},
                        const Value& text = Value());
  Element insertCopy(long i, const Element& source);
  Element appendCopy(const Element& source);
  // Deep copy as the root of a new document, carrying the namespace declarations it needs.
  Element clone() const;
  void setText(std::string_view text);  // one text node, first among the children
  void appendComment(std::string_view text);
  void removeComments();

  pugi::xml_node node() const { return node_; }
  const std::shared_ptr<pugi::xml_document>& document() const { return doc_; }
  bool operator==(const Element& other) const { return node_ == other.node_; }

 private:
  std::shared_ptr<pugi::xml_document> doc_;
  pugi::xml_node node_;
};

// Local part of a tag: after the last colon, or the whole tag.
std::string_view LocalName(std::string_view tag);
// True when two tags have the same local part.
bool TagMatches(std::string_view key, std::string_view tag);

// Data must begin with "<?xml" (UsageError otherwise); parse failures give XMLParserError, and
// so do documents nested deeper than kMaxXMLDepth (the tree is walked recursively).
inline constexpr int kMaxXMLDepth = 1000;
Element ParseBytes(std::string_view data);
Element ParseFile(const std::string& path);
struct DocTypeTuple {
  std::string name;
  std::string publicId;  // empty: none
  std::string systemId;  // empty: none
};
Element CreateNew(std::string_view rootName,
                  const std::vector<std::pair<std::optional<std::string>, std::string>>& nsmap,
                  const std::vector<std::pair<std::string, Value>>& attrDict = {},
                  const std::optional<DocTypeTuple>& doctype = std::nullopt);

// --- paths ---

class XPathNode {
 public:
  using AttributeCriterion = std::vector<std::pair<std::string, std::string>>;
  // Absent, an index among same-named children, or required attribute values in order.
  using Criterion = std::variant<std::monostate, size_t, AttributeCriterion>;

  // Parses "name", "name[3]" or "name[@a="x",@b="y"]"; fails (UsageError) on other forms.
  explicit XPathNode(std::string_view text);
  // Takes `name` as it stands.
  XPathNode(std::string name, Criterion criterion);

  const std::string& data() const { return name_; }
  const Criterion& criteria() const { return criterion_; }
  bool isAttribute() const { return !name_.empty() && name_[0] == '@'; }
  std::string toString() const;

  XMLItem getFrom(const Element& element) const;

  bool operator==(const XPathNode& other) const;
  // Orders by name, then by index; equal names without two indices are not comparable.
  bool operator<(const XPathNode& other) const;

 private:
  std::string name_;
  Criterion criterion_;
};

class XPath {
 public:
  XPath() = default;
  // Split at "/"; empty text gives an empty path, an empty piece fails.
  explicit XPath(std::string_view text);
  explicit XPath(std::vector<XPathNode> steps) : steps_(std::move(steps)) {}

  size_t size() const { return steps_.size(); }
  const XPathNode& operator[](size_t i) const { return steps_.at(i); }
  XPath slice(size_t begin, size_t end) const;
  XPath copy() const { return *this; }
  const std::vector<XPathNode>& steps() const { return steps_; }
  std::string toString() const;

  XPath& appendAttribute(std::string_view name);
  XPath& appendElement(std::string_view tag, XPathNode::Criterion criterion = {});

  XMLItem getFrom(const Element& element) const;
  // Creates the missing elements on the way; an attribute step stores `value`.
  void setFrom(const Element& element, const Value& value) const;
  void deleteFrom(const Element& element) const;

  bool operator==(const XPath& other) const { return steps_ == other.steps_; }
  bool operator<(const XPath& other) const;

 private:
  std::vector<XPathNode> steps_;
};

// --- attribute text and dates ---

// Attribute text of a value: booleans "true"/"false", shortest round-trip reals, ISO 8601
// date-times, lists joined by blanks; other kinds fail with TypeError.
std::string py2XMLAttribute(const Value& value);
// The module's Date and DateTime functions, renamed so they do not hide the DateTime type.
std::string XMLDate(std::time_t t);          // local "%Y-%m-%d"
std::string XMLDateTime(std::time_t t = 0);  // local "%Y-%m-%dT%H:%M:%S", 0 = now
std::string DateTime2XML(const Value& dateTime);
Value XMLDateTime2Py(std::string_view text);  // exactly "%Y-%m-%dT%H:%M:%S"

// Notices of the XML layer (misused keys, ambiguous matches) for the program's log.
void XMLNotice(std::string_view text);

// Strips white space (ASCII and the Unicode spaces) on both ends.
std::string_view StripWS(std::string_view text);

// --- writer ---

// Writer layout of one element type: attributes one per line, and a preferred order.
struct AttributeDetails {
  bool multiLine = false;
  std::optional<std::vector<std::string>> order;
};

class DOMWriter;

// The layout rules of the writer; immutable once built, shared by many writers.
class AttributeSorter {
 public:
  using SimpleMap = std::map<std::string, AttributeDetails, std::less<>>;
  struct Settings {
    int minMultiAttrCnt = 2;
    bool multiAttrEqualSpace = true;
    bool indentCloseBeginElement = false;
    std::string encoding = "UTF-8";  // only UTF-8 output is supported
    bool textNL = true;
  };
  explicit AttributeSorter(SimpleMap simpleMap);
  AttributeSorter(SimpleMap simpleMap, Settings settings);
  virtual ~AttributeSorter() = default;

  const Settings& settings() const { return settings_; }

  virtual std::string headerAttributes() const { return {}; }
  virtual AttributeDetails getAttributeDetails(pugi::xml_node element) const;
  virtual std::string xmlEscapeAttribute(std::string_view text) const;
  virtual std::string xmlEscapeText(std::string_view text) const;
  virtual bool isCData(std::string_view text) const;
  virtual void writeText(DOMWriter& writer, std::string_view text) const;
  virtual void writeBeginElementOpenTag(DOMWriter& writer, std::string_view indent,
                                        std::string_view tag) const;
  virtual void writeBeginElementNoTextNL(DOMWriter& writer) const;
  virtual void writeEndElementTag(DOMWriter& writer, std::string_view indent, std::string_view tag,
                                  bool hasChildren) const;
  virtual void writeBeginElementCloseTag_NoChildrenOrText(DOMWriter& writer) const;

 private:
  SimpleMap simpleMap_;
  Settings settings_;
};

// The sorter without a table: every element single-line, attributes in code-point order.
const AttributeSorter& DefaultAttributeSorter();

// "&", "<", ">", LF, CR, TAB replaced in that order; quotes stay.
std::string DefaultXMLEscape(std::string_view text);
inline std::string EscapeXML(std::string_view text) { return DefaultXMLEscape(text); }
// DefaultXMLEscape, then '"' as "&quot;".
std::string AttrEscape(std::string_view text);

inline constexpr std::string_view kXMLLineEnd = "\r\n";

// Writes nodes to `out` by the sorter's rules. `out` and `sorter` must outlive the writer.
class DOMWriter {
 public:
  explicit DOMWriter(std::ostream& out, const AttributeSorter& sorter = DefaultAttributeSorter());
  virtual ~DOMWriter() = default;

  void write(std::string_view text);
  void assertBOL();  // line end unless at the beginning of a line
  bool atBOL() const { return atBOL_; }
  const AttributeSorter& sorter() const { return sorter_; }

  void writeHeader();
  void writeElement(pugi::xml_node element, std::string_view indent);
  void writeText(std::string_view text) { sorter_.writeText(*this, text); }
  void writeComment(std::string_view data, std::string_view indent);
  void writeDocType(pugi::xml_node doctype);
  void writeProcessingInstruction(pugi::xml_node pi);
  virtual void iterNode(pugi::xml_node node, std::string_view indent);

 private:
  std::ostream& out_;
  const AttributeSorter& sorter_;
  bool atBOL_ = true;
};

// The writer that walks a pugixml DOM.
class DOMTreeWriter : public DOMWriter {
 public:
  using DOMWriter::DOMWriter;
  void iterNode(pugi::xml_node node, std::string_view indent) override;
};

// Parses a stored doctype ("name PUBLIC 'p' 's' [subset]") into its parts.
struct DocTypeParts {
  std::string name, publicId, systemId, internalSubset;
  bool hasPublic = false, hasSystem = false, hasSubset = false;
};
DocTypeParts ParseDocType(std::string_view value);

}  // namespace zyn

template <>
struct std::hash<zyn::XPath> {
  size_t operator()(const zyn::XPath& path) const noexcept {
    return std::hash<std::string>()(path.toString());
  }
};
