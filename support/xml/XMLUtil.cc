/*
 * Reads, changes, writes and creates XML trees held by pugixml, and finds places in them by short
 * textual paths. An element handle pairs a node with a shared pointer to its document, so the tree
 * lives as long as some handle to it does. Parsing and document creation yield the root handle,
 * and the other handles are reached from there by tag, by parent or by path. Path steps lean on
 * the element lookups, while the elements build paths for their own position, so a change to tag
 * matching alters both sides. Edits act directly on the shared tree and are seen through every
 * handle to it.
 */
#include "support/xml/XMLUtil.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/core/Logger.h"

namespace zyn {

namespace {

// A lone "@" also counts as an attribute key, with an empty name behind it; an empty key does not.
bool IsAttrKey(std::string_view key) { return !key.empty() && key[0] == '@'; }

// Looks at direct children only and keeps document order. With all set the tag is ignored;
// otherwise it is compared by local name through TagMatches.
std::vector<Element> ChildElements(const Element& e, std::string_view tag, bool all) {
  std::vector<Element> out;
  for (pugi::xml_node c = e.node().first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && (all || TagMatches(tag, c.name())))
      out.emplace_back(e.document(), c);
  }
  return out;
}

// Sets or adds an attribute, keeping the place of an existing one.
}  // namespace

void XMLNotice(std::string_view text) { Print(text); }

namespace {

void PutAttribute(pugi::xml_node node, std::string_view name, std::string_view value) {
  // The views need not end in a zero byte, which pugixml's char pointers require, hence the
  // copies.
  std::string n(name), v(value);
  pugi::xml_attribute a = node.attribute(n.c_str());
  if (!a) a = node.append_attribute(n.c_str());
  a.set_value(v.c_str());
}

// The methods that take a bare attribute name call this first, so a key in "@" form is refused
// rather than looked up as a name that cannot exist. An empty name passes.
void CheckBareName(std::string_view name) {
  if (IsAttrKey(name))
    throw UsageError("attribute name " + QuoteText(name) + " must be given without \"@\"");
}

bool AllWS(std::string_view s) { return StripWS(s).empty(); }

// Decodes the UTF-8 sequence starting at s[i]; returns its length, or 0 when malformed.
size_t DecodeAt(std::string_view s, size_t i, char32_t& cp) {
  // The index i must lie inside s, because the lead byte is read before any length test.
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length. For the bytes C2 A0, C2 >> 5 is 6, so n is 2;
  // the lead contributes 2 and the next byte 0x20, giving (2 << 6) | 0x20 = 0xA0. A continuation
  // byte in the lead position gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d >> 6) != 2) return 0;
    cp = (cp << 6) | (d & 0x3f);
  }
  return n;
}

// White space as the original's text stripping knows it, Unicode spaces included.
bool IsSpaceCP(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return true;
  return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string PathStepNotice(const std::vector<Element>& matches, const XPathNode& step) {
  std::string s = "XPath criterion " + step.toString() + " matches " +
                  std::to_string(matches.size()) + " elements:";
  for (const Element& m : matches) {
    s += " <" + m.type();
    for (const auto& [k, v] : m.attrsAsDict()) s += " " + k + "=\"" + v + "\"";
    s += ">";
  }
  return s;
}

// The step must hold an attribute criterion, or std::get throws; callers rule out the other two
// kinds first. A child matches when each listed attribute is present with exactly the given text,
// so an empty criterion matches every child with the tag.
std::vector<Element> CriterionMatches(const Element& e, const XPathNode& step) {
  const auto& crit = std::get<XPathNode::AttributeCriterion>(step.criteria());
  std::vector<Element> out;
  for (const Element& c : e.elemsOfType(step.data())) {
    bool ok = true;
    for (const auto& [k, v] : crit) {
      auto a = c.getAttribute_None(k);
      if (!a || *a != v) {
        ok = false;
        break;
      }
    }
    if (ok) out.push_back(c);
  }
  return out;
}

// The fraction has six digits and appears only when asked for and not zero: 250 microseconds are
// written as ".000250".
std::string IsoDateTime(const zyn::DateTime& t, bool withMicroseconds) {
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string s = b;
  if (withMicroseconds && t.microsecond != 0) {
    std::snprintf(b, sizeof b, ".%06d", t.microsecond);
    s += b;
  }
  return s;
}

// Uses the local time zone of the process. The result must fit 64 bytes including the final zero,
// which bounds the formats that may be passed.
std::string FormatLocal(std::time_t t, const char* fmt) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[64];
  std::strftime(b, sizeof b, fmt, &tm);
  return b;
}

}  // namespace

// Trims by whole code points, not bytes, and returns a view into s, so the text behind s must
// outlive the result. Malformed bytes end the trimming and are kept.
std::string_view StripWS(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    char32_t cp;
    size_t n = DecodeAt(s, b, cp);
    if (n == 0 || !IsSpaceCP(cp)) break;
    b += n;
  }
  while (e > b) {
    // Steps back over at most three continuation bytes to find where the last character starts.
    // With the bytes 61 C2 A0, start moves from 2 to 1, the decoded length 2 equals e - start, and
    // e becomes 1. If the lengths differ, the tail is no single whole character and stays.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) >> 6) == 2 && e - start < 4) --start;
    char32_t cp;
    size_t n = DecodeAt(s, start, cp);
    if (n != e - start || !IsSpaceCP(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string_view LocalName(std::string_view tag) {
  size_t c = tag.rfind(':');
  return c == std::string_view::npos ? tag : tag.substr(c + 1);
}

// Prefixes are ignored on both sides, so "a:item" matches "item" and "b:item" alike. Namespace
// addresses are not compared.
bool TagMatches(std::string_view key, std::string_view tag) {
  return LocalName(key) == LocalName(tag);
}

// --- XMLItem ---

XMLItem XMLItem::text(std::string value) {
  XMLItem i;
  i.kind_ = Kind::Text;
  i.text_ = std::move(value);
  return i;
}
XMLItem XMLItem::element(Element value) {
  XMLItem i;
  i.kind_ = Kind::Element;
  i.elements_.push_back(std::move(value));
  return i;
}
XMLItem XMLItem::list(std::vector<Element> value) {
  XMLItem i;
  i.kind_ = Kind::List;
  i.elements_ = std::move(value);
  return i;
}
// The shape of the result depends on the number of matches: none gives an empty item, one a single
// element, more a list. Callers that call asElement therefore throw as soon as a second match
// appears.
XMLItem XMLItem::fromMatches(std::vector<Element> matches) {
  if (matches.empty()) return {};
  if (matches.size() == 1) return element(std::move(matches[0]));
  return list(std::move(matches));
}
const std::string& XMLItem::asText() const {
  if (kind_ != Kind::Text) throw UsageError("XML item is not an attribute text");
  return text_;
}
const Element& XMLItem::asElement() const {
  if (kind_ != Kind::Element) throw UsageError("XML item is not a single element");
  return elements_.front();
}
const std::vector<Element>& XMLItem::asList() const {
  if (kind_ != Kind::List) throw UsageError("XML item is not a list of elements");
  return elements_;
}
std::optional<std::string> XMLItem::textOrNone() const {
  if (kind_ != Kind::Text) return std::nullopt;
  return text_;
}

// With no entries in the indexer, curXPath tells siblings with the same tag apart by position.
const XPathIndexer& DefaultXPathIndexer() {
  static const XPathIndexer empty;
  return empty;
}

// --- Element: reading ---

Element::Element(std::shared_ptr<pugi::xml_document> doc, pugi::xml_node node)
    : doc_(std::move(doc)), node_(node) {
  // Keeps the rule the other methods rely on: doc_ is set and node_ is an element. A pugixml node
  // is a bare pointer into its document, so doc_ is what keeps it valid.
  if (!doc_ || node_.type() != pugi::node_element)
    throw UsageError("an element handle needs a document and an element node");
}

XMLItem Element::operator[](std::string_view key) const {
  // The prefix of the key picks the kind of result: "@name" gives attribute text, any other key
  // the matching children in the shape chosen by fromMatches. Nothing found is an empty item, not
  // an error.
  if (IsAttrKey(key)) {
    auto v = getAttribute_None(key.substr(1));
    return v ? XMLItem::text(*v) : XMLItem();
  }
  return XMLItem::fromMatches(elemsOfType(key));
}
XMLItem Element::operator[](const XPathNode& step) const { return step.getFrom(*this); }
XMLItem Element::operator[](const XPath& path) const { return path.getFrom(*this); }

// Returns the first match even when there are several, where operator[] would give a list. An
// attribute key yields a notice and no element.
std::optional<Element> Element::getElement(std::string_view key) const {
  if (IsAttrKey(key)) {
    XMLNotice("getElement " + std::string(key) + ": attributes are read with [\"" +
              std::string(key) + "\"] or getAttribute");
    return std::nullopt;
  }
  for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && TagMatches(key, c.name())) return Element(doc_, c);
  return std::nullopt;
}

XMLItem Element::get(std::string_view key, XMLItem fallback) const {
  XMLItem v = (*this)[key];
  return v ? v : fallback;
}

namespace {
// The attribute text behind a numeric getter: absent or empty gives nothing.
std::optional<std::string_view> NumberText(const XMLItem& v, std::string_view key,
                                           const char* getter) {
  // The view handed back points into the text held by v, so callers keep that item in a local
  // variable while they parse. Text of blanks only is not empty here: it is stripped to an empty
  // view, which ParseWhole then rejects.
  if (!v || (v.isText() && v.asText().empty())) return std::nullopt;
  if (!v.isText())
    throw TypeError(std::string(getter) + " " + std::string(key) + ": not an attribute");
  std::string_view t = StripWS(v.asText());
  // std::from_chars does not accept a leading plus sign, so it is taken off here.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  return t;
}

template <class T>
bool ParseWhole(std::string_view t, T& out) {
  // The whole text must be consumed, so "12a" fails, and so does a number out of range for T, as
  // from_chars then reports an error. Parsing does not depend on the locale.
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
}
}  // namespace

// An absent or empty attribute gives the fallback, while text that is no integer throws
// ValueError. A key without "@" that finds child elements throws TypeError.
int64_t Element::getInteger(std::string_view key, int64_t fallback) const {
  XMLItem v = (*this)[key];
  auto t = NumberText(v, key, "getInteger");
  if (!t) return fallback;
  int64_t out = 0;
  if (!ParseWhole(*t, out))
    throw ValueError("invalid literal for int() with base 10: " + QuoteText(v.asText()));
  return out;
}

double Element::getFloat(std::string_view key, double fallback) const {
  XMLItem v = (*this)[key];
  auto t = NumberText(v, key, "getFloat");
  if (!t) return fallback;
  double out = 0;
  if (!ParseWhole(*t, out))
    throw ValueError("could not convert string to float: " + QuoteText(v.asText()));
  return out;
}

// Compares the exact text without stripping or folding case, so "True", "1" or " true" throws
// TypeError instead of giving the fallback.
bool Element::getBoolean(std::string_view key, bool fallback) const {
  XMLItem v = (*this)[key];
  if (!v) return fallback;
  if (v.isText() && v.asText() == "true") return true;
  if (v.isText() && v.asText() == "false") return false;
  std::string shown = v.isText() ? QuoteText(v.asText()) : "<Element " + std::string(key) + ">";
  throw TypeError("GetBoolean " + std::string(key) + " " + shown);
}

std::vector<std::pair<std::string, std::string>> Element::attrsAsDict() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (pugi::xml_attribute a : node_.attributes()) out.emplace_back(a.name(), a.value());
  return out;
}

std::vector<std::string> Element::attrKeys() const {
  std::vector<std::string> out;
  for (pugi::xml_attribute a : node_.attributes()) out.emplace_back(a.name());
  return out;
}

bool Element::hasAttribute(std::string_view name) const {
  CheckBareName(name);
  return static_cast<bool>(node_.attribute(std::string(name).c_str()));
}

std::string Element::getAttribute(std::string_view name) const {
  auto v = getAttribute_None(name);
  if (!v) throw UsageError("element " + type() + " has no attribute " + QuoteText(name));
  return *v;
}

// Tells an absent attribute (no value) from an empty one (an empty string), which the char pointer
// from pugixml alone would not.
std::optional<std::string> Element::getAttribute_None(std::string_view name) const {
  CheckBareName(name);
  pugi::xml_attribute a = node_.attribute(std::string(name).c_str());
  if (!a) return std::nullopt;
  return std::string(a.value());
}

// One entry per child element, so a repeated tag is repeated here; prefixes are kept.
std::vector<std::string> Element::elemKeys() const {
  std::vector<std::string> out;
  for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) out.emplace_back(c.name());
  return out;
}

std::vector<Element> Element::elems() const { return ChildElements(*this, {}, true); }
std::vector<Element> Element::elemsOfType(std::string_view tag) const {
  return ChildElements(*this, tag, false);
}

std::string Element::type() const { return node_.name(); }

std::optional<Element> Element::parent() const {
  // The parent of the root is the document node, which is no element. That is why the root reports
  // no parent, and it is what ends the walk in curXPath.
  pugi::xml_node p = node_.parent();
  if (!p || p.type() != pugi::node_element) return std::nullopt;
  return Element(doc_, p);
}

// Joins the element's own text and CDATA pieces and leaves out text inside child elements.
// Stripping comes last, so blanks between the pieces stay.
std::string Element::text() const {
  std::string s;
  for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  return std::string(StripWS(s));
}

// Counts child nodes of every kind, comments and text included, just as ChildNodeAt does, so the
// result can be passed to insertElement or insertCopy. After a comment and one element, the next
// element has index 2.
size_t Element::getIndex(const Element& child) const {
  size_t i = 0;
  for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling(), ++i)
    if (c == child.node_) return i;
  throw UsageError("element " + child.type() + " is not a child of " + type());
}

std::vector<std::string> Element::getComments() const {
  std::vector<std::string> out;
  for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_comment) out.emplace_back(StripWS(c.value()));
  return out;
}

// Reads the comments among the children of the parent node; for the root these are the comments
// beside it in the document. Blank comments are dropped here, while getComments keeps them as
// empty strings.
std::vector<std::string> Element::getSiblingComments() const {
  std::vector<std::string> out;
  for (pugi::xml_node c = node_.parent().first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_comment) continue;
    std::string_view s = StripWS(c.value());
    if (!s.empty()) out.emplace_back(s);
  }
  return out;
}

XPath Element::curXPath(const XPathIndexer& indexer) const {
  std::vector<XPathNode> steps;
  // Climbs from this element and stops at the root, which adds no step, so the path is relative to
  // the root and is empty for the root itself. Steps are collected from the bottom up and reversed
  // at the end.
  for (Element e = *this; e.parent(); e = *e.parent()) {
    Element p = *e.parent();
    auto keys = indexer.find(e.type());
    // A tag listed in the indexer is identified by its key attributes instead of by position, so
    // the path still fits when siblings are added or moved. The lookup uses the full tag, prefix
    // included.
    if (keys != indexer.end()) {
      XPathNode::AttributeCriterion crit;
      for (const std::string& k : keys->second)
        crit.emplace_back(k, e.getAttribute_None(k).value_or(""));
      steps.emplace_back(e.type(), std::move(crit));
      continue;
    }
    std::vector<Element> same = p.elemsOfType(e.type());
    // An index is written only when siblings share the tag: the second of two "item" elements
    // becomes item[1], a single one just item.
    if (same.size() > 1) {
      size_t idx = std::find(same.begin(), same.end(), e) - same.begin();
      steps.emplace_back(e.type(), idx);
    } else {
      steps.emplace_back(e.type(), XPathNode::Criterion{});
    }
  }
  std::reverse(steps.begin(), steps.end());
  return XPath(std::move(steps));
}

std::vector<std::pair<XPath, std::string>> Element::flatten(int level, const XPathIndexer& indexer,
                                                            const XPath* relPath) const {
  std::vector<std::pair<XPath, std::string>> out;
  XPath here = curXPath(indexer);
  // Only the length of relPath counts; its steps are not compared with the leading steps of this
  // path. The minimum keeps slice within the path when relPath is the longer one.
  size_t skip = relPath ? std::min(relPath->size(), here.size()) : 0;
  here = here.slice(skip, here.size());
  auto keys = indexer.find(type());
  for (const auto& [name, value] : attrsAsDict()) {
    // Attributes listed for this tag in the indexer are left out, since curXPath already writes
    // them into the step of an element below the root.
    if (keys != indexer.end() &&
        std::find(keys->second.begin(), keys->second.end(), name) != keys->second.end())
      continue;
    XPath p = here.copy();
    p.appendAttribute(name);
    out.emplace_back(std::move(p), value);
  }
  // Level 1 gives this element's own attributes and each further level adds one generation: level
  // 2 adds those of the children. The result is in document order, parents before their children.
  if (level > 1) {
    for (const Element& c : elems()) {
      auto sub = c.flatten(level - 1, indexer, relPath);
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

// Writes the whole document to which this element belongs, not just the element; call it on a
// clone to get a subtree alone.
std::string Element::asXML(const AttributeSorter& sorter) const {
  std::ostringstream out;
  DOMTreeWriter w(out, sorter);
  w.iterNode(*doc_, "");
  return out.str();
}
std::string Element::asXML() const { return asXML(DefaultAttributeSorter()); }

void Element::saveAs(const std::string& fileName, const AttributeSorter& sorter) const {
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  if (!f)
    throw Error("cannot open " + QuoteText(fileName) + " for writing: " + std::strerror(errno));
  std::string data = asXML(sorter);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffered bytes, so the stream is tested only afterwards; otherwise a
  // failure in the last write would go unnoticed.
  f.close();
  if (!f) throw Error("cannot write " + QuoteText(fileName));
}
void Element::saveAs(const std::string& fileName) const {
  saveAs(fileName, DefaultAttributeSorter());
}

// --- Element: changing ---

void Element::set(std::string_view key, const Value& value) {
  if (!IsAttrKey(key))
    throw UsageError("only \"@\" keys can be assigned; " + QuoteText(key) + " names elements");
  // None stands for removal, and removing an attribute that is not there throws UsageError.
  if (value.isNone())
    removeAttribute(key.substr(1));
  else
    setAttribute(key.substr(1), value);
}
void Element::set(const XPathNode& step, const Value& value) {
  XPath({step}).setFrom(*this, value);
}
void Element::set(const XPath& path, const Value& value) { path.setFrom(*this, value); }

void Element::setAttribute(std::string_view name, const Value& value) {
  CheckBareName(name);
  // The test looks at the start of the name, which covers both the default and the prefixed
  // namespace declarations. addNameSpaces gets past it by calling PutAttribute directly.
  if (name.substr(0, xmlns.size()) == xmlns)
    throw UsageError("namespace declaration " + QuoteText(name) + " is set with addNameSpaces");
  PutAttribute(node_, name, py2XMLAttribute(value));
}

// Applies the pairs in order: a later pair with the same name wins, and when one throws, those
// before it stay set.
void Element::update(const std::vector<std::pair<std::string, Value>>& attrs) {
  for (const auto& [k, v] : attrs) setAttribute(k, v);
}

void Element::removeAttribute(std::string_view name) {
  CheckBareName(name);
  if (!node_.remove_attribute(std::string(name).c_str()))
    throw UsageError("element " + type() + " has no attribute " + QuoteText(name));
}

void Element::addNameSpaces(
    const std::vector<std::pair<std::optional<std::string>, std::string>>& map) {
  // A pair without a prefix sets the default namespace.
  for (const auto& [prefix, uri] : map)
    PutAttribute(node_, prefix ? std::string(xmlnsprefix) + *prefix : std::string(xmlns), uri);
}

void Element::erase(std::string_view key) {
  if (IsAttrKey(key)) {
    // Unlike removeAttribute, this accepts an attribute that does not exist.
    node_.remove_attribute(std::string(key.substr(1)).c_str());
    return;
  }
  // Every child whose local name matches is removed. The matches are collected first, so the
  // removals do not disturb a walk over the children. No match is no error, unless an attribute
  // bears the name, which suggests a forgotten "@".
  std::vector<Element> matches = elemsOfType(key);
  if (matches.empty() && node_.attribute(std::string(key).c_str())) {
    XMLNotice("delete " + std::string(key) + ": no such element; the attribute is deleted as \"@" +
              std::string(key) + "\"");
    throw TypeError("no element " + QuoteText(key) + " to delete; use \"@" + std::string(key) +
                    "\" for the attribute");
  }
  for (const Element& m : matches) node_.remove_child(m.node_);
}
void Element::erase(const XPath& path) { path.deleteFrom(*this); }

// pugixml destroys the removed node with its subtree, so handles to the child or to anything below
// it must not be used afterwards.
void Element::removeChild(const Element& child) {
  if (!node_.remove_child(child.node_))
    throw UsageError("element " + child.type() + " is not a child of " + type());
}

namespace {
// Returns a null node for a negative index or one past the end, which the insert methods take as a
// request to append.
pugi::xml_node ChildNodeAt(pugi::xml_node parent, long i) {
  if (i < 0) return {};
  pugi::xml_node c = parent.first_child();
  for (long k = 0; c && k < i; ++k) c = c.next_sibling();
  return c;
}
}  // namespace

// The index counts child nodes of every kind. With three child nodes, i = 1 inserts before the
// second, while 3 and -1 both append. If an attribute is refused, the exception leaves the new
// element in the tree.
Element Element::insertElement(long i, std::string_view tagName,
                               const std::vector<std::pair<std::string, Value>>& attrDict,
                               const Value& text) {
  std::string tag(tagName);
  pugi::xml_node before = ChildNodeAt(node_, i);
  pugi::xml_node n =
      before ? node_.insert_child_before(tag.c_str(), before) : node_.append_child(tag.c_str());
  Element e(doc_, n);
  e.update(attrDict);
  // None adds no text node, whereas an empty text adds one. Values that are not text are written
  // as str() gives them.
  if (!text.isNone()) {
    std::string t = text.isText() ? text.asText() : text.str();
    n.append_child(pugi::node_pcdata).set_value(t.c_str());
  }
  return e;
}
Element Element::prependElement(std::string_view tagName,
                                const std::vector<std::pair<std::string, Value>>& attrDict,
                                const Value& text) {
  return insertElement(0, tagName, attrDict, text);
}
Element Element::appendElement(std::string_view tagName,
                               const std::vector<std::pair<std::string, Value>>& attrDict,
                               const Value& text) {
  return insertElement(-1, tagName, attrDict, text);
}

// Makes a deep copy, so source stays where it is and may belong to another document.
Element Element::insertCopy(long i, const Element& source) {
  pugi::xml_node before = ChildNodeAt(node_, i);
  pugi::xml_node n =
      before ? node_.insert_copy_before(source.node_, before) : node_.append_copy(source.node_);
  return Element(doc_, n);
}
Element Element::appendCopy(const Element& source) { return insertCopy(-1, source); }

// Copies the subtree into a document of its own, so later edits on either side do not reach the
// other. Namespace declarations on ancestors do not come along with the copy, so those found on
// the root element are written onto it again.
Element Element::clone() const {
  auto doc = std::make_shared<pugi::xml_document>();
  Element copy(doc, doc->append_copy(node_));
  std::optional<std::string> inheritedDefault, inheritedPrefix;
  // A tag without a prefix may depend on what surrounds it, so the walk upward from this element
  // records the nearest default namespace and the nearest prefix used in a tag. A tag with its own
  // prefix skips this and receives all the root's declarations unchanged.
  if (type().find(':') == std::string::npos) {
    for (pugi::xml_node e = node_; e && e.type() == pugi::node_element; e = e.parent()) {
      if (!inheritedDefault && e.attribute("xmlns"))
        inheritedDefault = e.attribute("xmlns").value();
      std::string_view tag = e.name();
      size_t colon = tag.find(':');
      if (!inheritedPrefix && colon != std::string_view::npos)
        inheritedPrefix = std::string(tag.substr(0, colon));
    }
  }
  pugi::xml_node root = doc_->document_element();
  for (pugi::xml_attribute a : root.attributes()) {
    std::string_view name = a.name();
    if (name.substr(0, xmlns.size()) != xmlns) continue;
    std::string_view value = a.value();
    // An enclosing prefix takes precedence: its address becomes the default namespace of the copy,
    // and the root's own default is skipped. For a child c of p:r declaring xmlns:p="u", the copy
    // carries xmlns="u".
    if (inheritedPrefix) {
      if (name == xmlns) continue;
      if (name == std::string(xmlnsprefix) + *inheritedPrefix)
        PutAttribute(copy.node_, xmlns, value);
      else
        PutAttribute(copy.node_, name, value);
    } else if (inheritedDefault) {
      // The root declaration with the inherited address becomes the default of the copy. A root
      // default with another address is skipped because a nearer one replaced it; the prefixed
      // declarations keep their names.
      if (value == *inheritedDefault)
        PutAttribute(copy.node_, xmlns, value);
      else if (name != xmlns)
        PutAttribute(copy.node_, name, value);
    } else {
      PutAttribute(copy.node_, name, value);
    }
  }
  return copy;
}

// Replaces the element's own text and CDATA with one text node placed before all other children;
// child elements and comments stay. An empty text still leaves a text node behind.
void Element::setText(std::string_view text) {
  for (pugi::xml_node c = node_.first_child(); c;) {
    // The next sibling is fetched first, because removing c destroys the node the loop would step
    // from.
    pugi::xml_node next = c.next_sibling();
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) node_.remove_child(c);
    c = next;
  }
  pugi::xml_node t = node_.prepend_child(pugi::node_pcdata);
  t.set_value(std::string(text).c_str());
}

void Element::appendComment(std::string_view text) {
  node_.append_child(pugi::node_comment).set_value(std::string(text).c_str());
}

void Element::removeComments() {
  for (pugi::xml_node c = node_.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (c.type() == pugi::node_comment) node_.remove_child(c);
    c = next;
  }
}

// --- building documents ---

namespace {

// Indentation between elements makes no text nodes; CDATA and text with content stay.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes |
                                   pugi::parse_wconv_attribute | pugi::parse_eol |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

// Builds a tree and accepts it only with exactly one top-level element and limited nesting; each
// failure becomes an XMLParserError. load_buffer works on a copy, so data may go away after the
// call.
Element ParseDocument(std::string_view data) {
  auto doc = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result r =
      doc->load_buffer(data.data(), data.size(), kParseOptions, pugi::encoding_auto);
  auto fail = [&](const std::string& what, ptrdiff_t offset) {
    size_t line = 1, col = 1;
    for (ptrdiff_t k = 0; k < offset && k < static_cast<ptrdiff_t>(data.size()); ++k) {
      if (data[k] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    throw XMLParserError(what + ": line " + std::to_string(line) + ", column " +
                         std::to_string(col));
  };
  if (!r) fail(r.description(), r.offset);
  int roots = 0;
  for (pugi::xml_node c = doc->first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) ++roots;
    if (c.type() == pugi::node_pcdata && !AllWS(c.value()))
      fail("text outside the document element", static_cast<ptrdiff_t>(data.size()));
  }
  if (roots == 0) fail("no element found", static_cast<ptrdiff_t>(data.size()));
  struct DepthCheck : pugi::xml_tree_walker {
    bool tooDeep = false;
    bool for_each(pugi::xml_node&) override {
      // The walker gives top-level nodes depth 0, so a limit of 3 would allow depths 0 to 2. Text
      // and comment nodes count as well. Returning false ends the walk at the first node that is
      // too deep.
      tooDeep = depth() >= kMaxXMLDepth;
      return !tooDeep;
    }
  } depthCheck;
  doc->traverse(depthCheck);
  if (depthCheck.tooDeep)
    fail("elements nested deeper than " + std::to_string(kMaxXMLDepth) + " levels", 0);
  if (roots > 1) fail("junk after document element", static_cast<ptrdiff_t>(data.size()));
  // Top-level white space is no node of the document.
  for (pugi::xml_node c = doc->first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (c.type() == pugi::node_pcdata) doc->remove_child(c);
    c = next;
  }
  return Element(doc, doc->document_element());
}

}  // namespace

Element ParseBytes(std::string_view data) {
  // The declaration must start at the first byte, so leading blanks or a byte order mark are
  // refused here. ParseFile makes no such demand.
  if (data.substr(0, 5) != "<?xml")
    throw UsageError("ParseBytes needs XML text that begins with \"<?xml\"");
  return ParseDocument(data);
}

Element ParseFile(const std::string& path) {
  // Binary mode leaves line ends alone, so the offsets in parse errors refer to the bytes of the
  // file.
  std::ifstream f(path, std::ios::binary);
  if (!f) throw Error("cannot open " + QuoteText(path) + ": " + std::strerror(errno));
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) throw Error("cannot read " + QuoteText(path));
  return ParseDocument(s.str());
}

Element CreateNew(std::string_view rootName,
                  const std::vector<std::pair<std::optional<std::string>, std::string>>& nsmap,
                  const std::vector<std::pair<std::string, Value>>& attrDict,
                  const std::optional<DocTypeTuple>& doctype) {
  auto doc = std::make_shared<pugi::xml_document>();
  // The document type is appended before the root because it has to precede it in the output. With
  // a public identifier p and a system identifier s, the name n gives n PUBLIC "p" "s"; with s
  // alone, n SYSTEM "s"; with neither, just n.
  if (doctype) {
    std::string v = doctype->name;
    if (!doctype->publicId.empty())
      v += " PUBLIC \"" + doctype->publicId + "\" \"" + doctype->systemId + "\"";
    else if (!doctype->systemId.empty())
      v += " SYSTEM \"" + doctype->systemId + "\"";
    doc->append_child(pugi::node_doctype).set_value(v.c_str());
  }
  Element root(doc, doc->append_child(std::string(rootName).c_str()));
  // Namespaces take their own route because update goes through setAttribute, which refuses them.
  root.addNameSpaces(nsmap);
  root.update(attrDict);
  return root;
}

// --- paths ---

namespace {
// Applies to names in steps with brackets, and to the attribute names inside them. Bytes from 0x80
// on are let through so that UTF-8 names work.
bool IsStepNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '.' || c == ':' || u >= 0x80;
}
}  // namespace

XPathNode::XPathNode(std::string_view text) {
  // Without a bracket, or with a leading "@", the text is stored whole as the name, unchecked and
  // without a criterion.
  if (text.empty() || text[0] == '@' || text.find('[') == std::string_view::npos) {
    name_ = std::string(text);
    return;
  }
  size_t n = 0;
  while (n < text.size() && IsStepNameChar(text[n])) ++n;
  if (n == 0 || n >= text.size() || text[n] != '[')
    throw UsageError("bad path step " + QuoteText(text));
  name_ = std::string(text.substr(0, n));
  std::string_view rest = text.substr(n + 1);
  size_t d = 0;
  while (d < rest.size() && std::isdigit(static_cast<unsigned char>(rest[d]))) ++d;
  // Only digits directly between the brackets make an index, counted from 0; anything else is read
  // as attribute items. An index too large for size_t is a UsageError.
  if (d > 0 && d < rest.size() && rest[d] == ']') {
    size_t idx = 0;
    auto r = std::from_chars(rest.data(), rest.data() + d, idx);
    if (r.ec != std::errc()) throw UsageError("bad path index in " + QuoteText(text));
    criterion_ = idx;
    return;
  }
  // The last bracket closes the criterion, so a quoted value may contain "]" itself.
  size_t close = rest.rfind(']');
  if (close == std::string_view::npos) throw UsageError("bad path step " + QuoteText(text));
  std::string_view body = rest.substr(0, close);
  AttributeCriterion crit;
  // Items @name="value", each optionally followed by a comma; text between items is skipped.
  for (size_t i = 0; i < body.size();) {
    if (body[i] != '@') {
      ++i;
      continue;
    }
    // For @a="1",@b="2" the first round has i = 0 and j = 2, finds the closing quote at 5, stores
    // a with 1, and skips the comma to go on at 7. An item that does not fit this form is passed
    // over character by character. A value ends at the next quote, as there is no escape for one.
    size_t j = i + 1;
    while (j < body.size() && IsStepNameChar(body[j])) ++j;
    if (j == i + 1 || j + 1 >= body.size() || body[j] != '=' || body[j + 1] != '"') {
      ++i;
      continue;
    }
    size_t endq = body.find('"', j + 2);
    if (endq == std::string_view::npos) {
      ++i;
      continue;
    }
    crit.emplace_back(std::string(body.substr(i + 1, j - i - 1)),
                      std::string(body.substr(j + 2, endq - j - 2)));
    i = endq + 1;
    if (i < body.size() && body[i] == ',') ++i;
  }
  criterion_ = std::move(crit);
}

XPathNode::XPathNode(std::string name, Criterion criterion)
    : name_(std::move(name)), criterion_(std::move(criterion)) {}

// Writes the form the text constructor reads, such as item[2] or item[@a="1",@b="2"].
std::string XPathNode::toString() const {
  if (const size_t* i = std::get_if<size_t>(&criterion_))
    return name_ + "[" + std::to_string(*i) + "]";
  if (const auto* c = std::get_if<AttributeCriterion>(&criterion_)) {
    std::string s = name_ + "[";
    for (size_t k = 0; k < c->size(); ++k) {
      if (k) s += ",";
      s += "@" + (*c)[k].first + "=\"" + (*c)[k].second + "\"";
    }
    return s + "]";
  }
  return name_;
}

// Without a criterion the result may be text, one element or a list, as operator[] gives it. An
// index past the end gives an empty item, but an attribute criterion has to be unambiguous:
// several matches print a notice and throw TypeError.
XMLItem XPathNode::getFrom(const Element& element) const {
  if (std::holds_alternative<std::monostate>(criterion_)) return element[name_];
  if (isAttribute()) throw UsageError("attribute step " + QuoteText(name_) + " with a criterion");
  if (const size_t* i = std::get_if<size_t>(&criterion_)) {
    std::vector<Element> same = element.elemsOfType(name_);
    if (*i >= same.size()) return {};
    return XMLItem::element(same[*i]);
  }
  std::vector<Element> matches = CriterionMatches(element, *this);
  if (matches.size() > 1) {
    XMLNotice(PathStepNotice(matches, *this));
    throw TypeError("path step " + toString() + " matches " + std::to_string(matches.size()) +
                    " elements");
  }
  return XMLItem::fromMatches(std::move(matches));
}

bool XPathNode::operator==(const XPathNode& other) const {
  return name_ == other.name_ && criterion_ == other.criterion_;
}

// Steps with different names are ordered by name. With equal names both need an index, so even two
// identical steps without one throw; XPath's comparison tests for equality first for that reason.
bool XPathNode::operator<(const XPathNode& other) const {
  if (name_ != other.name_) return name_ < other.name_;
  const size_t* a = std::get_if<size_t>(&criterion_);
  const size_t* b = std::get_if<size_t>(&other.criterion_);
  if (!a || !b)
    throw TypeError("path steps " + toString() + " and " + other.toString() + " cannot be ordered");
  return *a < *b;
}

XPath::XPath(std::string_view text) {
  if (text.empty()) return;
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    std::string_view piece = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A slash at the start, at the end or doubled leaves an empty piece and is refused. An empty
    // text is the empty path, which stands for the starting element.
    if (piece.empty()) throw UsageError("empty step in path " + QuoteText(text));
    steps_.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

XPath XPath::slice(size_t begin, size_t end) const {
  // Both ends are clamped, the end first, so odd ranges give a shorter or empty path instead of an
  // error. With three steps, slice(1, 9) holds the last two.
  end = std::min(end, steps_.size());
  begin = std::min(begin, end);
  return XPath(std::vector<XPathNode>(steps_.begin() + begin, steps_.begin() + end));
}

std::string XPath::toString() const {
  std::string s;
  for (size_t i = 0; i < steps_.size(); ++i) {
    if (i) s += "/";
    s += steps_[i].toString();
  }
  return s;
}

// Takes the bare name and adds the "@" itself. It changes this path, which is why flatten copies
// before each call.
XPath& XPath::appendAttribute(std::string_view name) {
  steps_.emplace_back("@" + std::string(name), XPathNode::Criterion{});
  return *this;
}
XPath& XPath::appendElement(std::string_view tag, XPathNode::Criterion criterion) {
  steps_.emplace_back(std::string(tag), std::move(criterion));
  return *this;
}

namespace {
// Tells two errors apart: a step after an attribute can never work and is a UsageError, while a
// step after a list depends on the data and is a TypeError. The reference points into cur and is
// valid until cur is assigned again.
const Element& StepBase(const XMLItem& cur, const XPathNode& step) {
  if (cur.isText()) throw UsageError("path step " + step.toString() + " follows an attribute step");
  if (!cur.isElement())
    throw TypeError("path step " + step.toString() + " needs a single element before it");
  return cur.asElement();
}
}  // namespace

XMLItem XPath::getFrom(const Element& element) const {
  XMLItem cur = XMLItem::element(element);
  for (const XPathNode& step : steps_) {
    // The first missing step ends the walk with an empty item. A list is accepted only as the
    // result of the last step.
    if (!cur) return cur;
    cur = step.getFrom(StepBase(cur, step));
  }
  return cur;
}

// Walks the path and creates elements that are missing. On an empty element, a/b[@id="7"]/@x with
// the value 3 appends a, then b with id 7, then sets x to "3". The value is used by attribute
// steps alone, so a path without one just makes sure its elements exist. Elements created before
// an exception stay.
void XPath::setFrom(const Element& element, const Value& value) const {
  Element cur = element;
  for (const XPathNode& step : steps_) {
    if (step.isAttribute()) {
      if (!std::holds_alternative<std::monostate>(step.criteria()))
        throw UsageError("attribute step " + QuoteText(step.data()) + " with a criterion");
      cur.set(step.data(), value);
      continue;
    }
    XMLItem r = step.getFrom(cur);
    if (!r) {
      // The criterion's attributes are set on the new element, so the same step finds it the next
      // time.
      if (const auto* c = std::get_if<XPathNode::AttributeCriterion>(&step.criteria())) {
        std::vector<std::pair<std::string, Value>> attrs(c->begin(), c->end());
        cur = cur.appendElement(step.data(), attrs);
      } else {
        const size_t* i = std::get_if<size_t>(&step.criteria());
        // Only index 0 can be created, since a single appended element could not take a later
        // position.
        if (i && *i != 0)
          throw UsageError("path step " + step.toString() + " cannot create element " +
                           std::to_string(*i));
        cur = cur.appendElement(step.data());
      }
      continue;
    }
    // An existing step has to give a single element; a plain name that matches several throws
    // TypeError, so the value is not put into an arbitrary one.
    cur = StepBase(r, step);
  }
}

void XPath::deleteFrom(const Element& element) const {
  if (steps_.empty()) return;
  XMLItem cur = XMLItem::element(element);
  for (size_t k = 0; k + 1 < steps_.size(); ++k) {
    cur = steps_[k].getFrom(StepBase(cur, steps_[k]));
    // A missing element on the way means there is nothing to delete and is no error.
    if (!cur) return;
  }
  const XPathNode& last = steps_.back();
  Element target = StepBase(cur, last);
  // A plain name removes every matching child, or the attribute for an "@" name. With an attribute
  // criterion, more than one match is an error and no match does nothing.
  if (std::holds_alternative<std::monostate>(last.criteria())) {
    target.erase(last.data());
    return;
  }
  if (std::holds_alternative<size_t>(last.criteria()))
    throw UsageError("deleting by index is not supported: " + last.toString());
  std::vector<Element> matches = CriterionMatches(target, last);
  if (matches.size() > 1) {
    XMLNotice(PathStepNotice(matches, last));
    throw TypeError("path step " + last.toString() + " matches " + std::to_string(matches.size()) +
                    " elements");
  }
  if (matches.size() == 1) target.removeChild(matches[0]);
}

bool XPath::operator<(const XPath& other) const {
  // The first unequal step decides, as list comparison does; equal steps are never ordered.
  size_t n = std::min(steps_.size(), other.steps_.size());
  for (size_t i = 0; i < n; ++i)
    if (!(steps_[i] == other.steps_[i])) return steps_[i] < other.steps_[i];
  // When one path begins with the whole of the other, the shorter comes first: "a" before "a/b".
  return steps_.size() < other.steps_.size();
}

// --- attribute text and dates ---

std::string py2XMLAttribute(const Value& value) {
  // None is not among the cases and ends in the TypeError, so a caller that wants None to remove
  // an attribute must use set, not setAttribute.
  switch (value.kind()) {
    case Value::Kind::Bool:
      return value.asBool() ? "true" : "false";
    case Value::Kind::Int:
      return std::to_string(value.asInt());
    case Value::Kind::Real:
      return RealRepr(value.asReal());
    case Value::Kind::Text:
      return value.asText();
    case Value::Kind::Bytes:
      return value.asBytes().data;
    case Value::Kind::DateTime:
      return IsoDateTime(value.asDateTime(), true);
    case Value::Kind::Tuple: {
      std::string s;
      const List& items = value.items();
      // Items are joined by one blank, and nested tuples run into the same flat list: (1, (true,
      // "x")) becomes "1 true x".
      for (size_t i = 0; i < items.size(); ++i) s += (i ? " " : "") + py2XMLAttribute(items[i]);
      return s;
    }
    default:
      throw TypeError("py2XMLAttribute UnknownType " + value.repr() + " " + value.kindName());
  }
}

std::string XMLDate(std::time_t t) { return FormatLocal(t, "%Y-%m-%d"); }

std::string XMLDateTime(std::time_t t) {
  // Zero stands for the current time here, whereas XMLDate formats it as the time it is.
  if (t == 0) t = std::time(nullptr);
  return FormatLocal(t, "%Y-%m-%dT%H:%M:%S");
}

// Leaves out microseconds, which keeps the text in the one form XMLDateTime2Py reads.
std::string DateTime2XML(const Value& dateTime) {
  return IsoDateTime(dateTime.asDateTime(), false);
}

Value XMLDateTime2Py(std::string_view text) {
  // Exactly YYYY-MM-DDTHH:MM:SS, each field its full width.
  static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd";
  // The length is checked first, so the loop stays inside text. A fraction or a zone suffix makes
  // the text too long and is refused.
  bool ok = text.size() == kForm.size();
  for (size_t i = 0; ok && i < kForm.size(); ++i)
    ok = kForm[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                         : text[i] == kForm[i];
  // Called only once the shape has been confirmed, so each range holds digits and the conversion
  // needs no error check.
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    std::from_chars(text.data() + at, text.data() + at + len, v);
    return v;
  };
  zyn::DateTime t;
  if (ok) {
    t.year = num(0, 4);
    t.month = num(5, 2);
    t.day = num(8, 2);
    t.hour = num(11, 2);
    t.minute = num(14, 2);
    t.second = num(17, 2);
  }
  // The right shape is not enough; isValid also has to accept the field values, and both failures
  // give the same ValueError.
  if (!ok || !t.isValid())
    throw ValueError("time data " + QuoteText(text) + " does not match format " +
                     QuoteText("%Y-%m-%dT%H:%M:%S"));
  return Value(t);
}

}  // namespace zyn
