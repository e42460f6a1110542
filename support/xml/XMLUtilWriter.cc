// The deterministic writer of XMLUtil: CR LF line ends, one TAB per level, attribute order
// and layout from the AttributeSorter.
#include <algorithm>

#include "support/xml/XMLUtil.h"
#include "support/core/TextUtil.h"

namespace zyn {

namespace {


// "]]>" cannot stand inside a section: end the section after "]]" and open a new one.
std::string CDataBody(std::string_view text) {
  std::string s(text);
  // The text "a]]>b" comes out as "a]]]]><![CDATA[>b": the first section holds "a]]" and the
  // second starts with ">", so a parser joins them back to the same characters.
  s = ReplaceAll(s, "]]>", "]]]]><![CDATA[>");
  return s;
}

bool IsUTF8Name(std::string_view enc) {
  std::string e(enc);
  // The lambda takes an unsigned char because toupper is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::toupper(c); });
  return e == "UTF-8" || e == "UTF8";
}

}  // namespace

// Line ends and tabs become character references, since an XML parser turns the raw characters
// into spaces inside an attribute value. Bytes above 127 pass unchanged, which keeps UTF-8
// sequences whole. Quotes are left alone here; AttrEscape deals with them.
std::string DefaultXMLEscape(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '\n':
        s += "&#xA;";
        break;
      case '\r':
        s += "&#xD;";
        break;
      case '\t':
        s += "&#x9;";
        break;
      default:
        s += c;
    }
  }
  return s;
}

std::string AttrEscape(std::string_view text) {
  std::string s = DefaultXMLEscape(text);
  // Quotes are replaced after the ampersands. The other way round, the "&" of "&quot;" would
  // itself be escaped to "&amp;quot;". Apostrophes may stay, because writeElement puts values
  // between double quotes.
  s = ReplaceAll(s, "\"", "&quot;");
  return s;
}

// --- AttributeSorter ---

AttributeSorter::AttributeSorter(SimpleMap simpleMap)
    : AttributeSorter(std::move(simpleMap), Settings()) {}

AttributeSorter::AttributeSorter(SimpleMap simpleMap, Settings settings)
    : simpleMap_(std::move(simpleMap)), settings_(std::move(settings)) {
  // The test reads the member settings_, not the parameter, which has already been moved from.
  if (!IsUTF8Name(settings_.encoding))
    throw UsageError("the XML writer writes UTF-8 only, not " + QuoteText(settings_.encoding));
}

AttributeDetails AttributeSorter::getAttributeDetails(pugi::xml_node element) const {
  // The map is keyed by local name, so the caller's table needs no prefixes. An element without an
  // entry gets default details.
  auto it = simpleMap_.find(LocalName(element.name()));
  return it == simpleMap_.end() ? AttributeDetails{} : it->second;
}

std::string AttributeSorter::xmlEscapeAttribute(std::string_view text) const {
  return AttrEscape(text);
}

std::string AttributeSorter::xmlEscapeText(std::string_view text) const {
  return DefaultXMLEscape(StripWS(text));
}

// Text becomes a CDATA section when it holds a closing tag anywhere or when its first character
// after stripping is "*". Text such as "a<b" meets neither test and is escaped instead.
bool AttributeSorter::isCData(std::string_view text) const {
  if (text.find("</") != std::string_view::npos) return true;
  std::string_view s = StripWS(text);
  return !s.empty() && s[0] == '*';
}

// Both branches finish with a line end, and writeEndElementTag relies on that: the closing tag
// starts on a fresh line without asking for one.
void AttributeSorter::writeText(DOMWriter& writer, std::string_view text) const {
  if (settings_.textNL) writer.write(kXMLLineEnd);
  if (isCData(text)) {
    writer.write("<![CDATA[");
    writer.write(kXMLLineEnd);
    // The section gets the text unstripped and unescaped, because references are not expanded
    // inside CDATA. The line ends written around it become part of the section's content.
    writer.write(CDataBody(text));
    writer.write(kXMLLineEnd);
    writer.write("]]>");
    writer.write(kXMLLineEnd);
    return;
  }
  std::string_view s = StripWS(text);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t lf = s.find('\n', start);
    // Each line is stripped and escaped by itself, so the newline never reaches the escaper, which
    // would turn it into "&#xA;". For "a\n  b" the output is "a" and "b" on two lines, without the
    // inner indentation. On the last line lf is npos, and substr then takes all that is left.
    out += xmlEscapeText(s.substr(start, lf == std::string_view::npos ? lf : lf - start));
    out += kXMLLineEnd;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  writer.write(out);
}

void AttributeSorter::writeBeginElementOpenTag(DOMWriter& writer, std::string_view indent,
                                               std::string_view tag) const {
  writer.write(indent);
  writer.write("<");
  writer.write(tag);
}

void AttributeSorter::writeBeginElementNoTextNL(DOMWriter& writer) const {
  writer.write(kXMLLineEnd);
}

void AttributeSorter::writeEndElementTag(DOMWriter& writer, std::string_view indent,
                                         std::string_view tag, bool hasChildren) const {
  // An element with only text and textNL off gets its closing tag in the first column, with no
  // indent.
  if (settings_.textNL || hasChildren) writer.write(indent);
  writer.write("</");
  writer.write(tag);
  writer.write(">");
  writer.write(kXMLLineEnd);
}

void AttributeSorter::writeBeginElementCloseTag_NoChildrenOrText(DOMWriter& writer) const {
  writer.write("/>");
  writer.write(kXMLLineEnd);
}

const AttributeSorter& DefaultAttributeSorter() {
  // The sorter is built at the first call and then shared by all callers. Initialisation of a
  // local static is thread-safe, and the object is const.
  static const AttributeSorter sorter{AttributeSorter::SimpleMap{}};
  return sorter;
}

// --- DOMWriter ---

DOMWriter::DOMWriter(std::ostream& out, const AttributeSorter& sorter)
    : out_(out), sorter_(sorter) {}

void DOMWriter::write(std::string_view text) {
  // Empty text must return early: back() is undefined on an empty view, and atBOL_ has to keep
  // describing the last character really written.
  if (text.empty()) return;
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  atBOL_ = text.back() == '\n';
}

void DOMWriter::assertBOL() {
  // Calling this twice in a row adds one line end at most, since write() updates atBOL_.
  if (!atBOL_) write(kXMLLineEnd);
}

void DOMWriter::writeHeader() {
  // The header attributes follow the closing quote directly, so a non-empty string has to bring
  // its own leading space.
  write("<?xml version=\"1.0\" encoding=\"" + sorter_.settings().encoding + "\"" +
        sorter_.headerAttributes() + "?>");
  write(kXMLLineEnd);
}

// The order of the steps is the order of the output: open tag, attributes, then either content
// with an end tag or "/>". Children go back through iterNode, which calls this method again for
// nested elements with a deeper indent.
void DOMWriter::writeElement(pugi::xml_node element, std::string_view indent) {
  const AttributeSorter::Settings& st = sorter_.settings();
  std::string tag = element.name();
  sorter_.writeBeginElementOpenTag(*this, indent, tag);

  std::vector<std::pair<std::string, std::string>> attrs;
  for (pugi::xml_attribute a : element.attributes()) attrs.emplace_back(a.name(), a.value());
  // Byte order of UTF-8 names is code-point order.
  std::sort(attrs.begin(), attrs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  AttributeDetails details = sorter_.getAttributeDetails(element);
  // Listed names come first in their listed order, and the rest follow sorted. With attributes a,
  // b, c and the order list "c", the result is c, a, b.
  if (details.order) {
    std::vector<std::pair<std::string, std::string>> ordered;
    for (const std::string& name : *details.order) {
      auto it =
          std::find_if(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == name; });
      if (it != attrs.end()) {
        ordered.push_back(std::move(*it));
        // Erasing the moved pair keeps it out of the remainder added below, and a name listed
        // twice finds nothing the second time.
        attrs.erase(it);
      }
    }
    ordered.insert(ordered.end(), std::make_move_iterator(attrs.begin()),
                   std::make_move_iterator(attrs.end()));
    attrs = std::move(ordered);
  }
  if (!attrs.empty()) {
    // Below the minimum count even a multi-line element keeps its attributes on the tag's line. In
    // the multi-line form each attribute stands one TAB deeper than the element, and the closing
    // bracket goes on a line of its own.
    if (details.multiLine && static_cast<int>(attrs.size()) >= st.minMultiAttrCnt) {
      std::string eq = st.multiAttrEqualSpace ? " = " : "=";
      std::string s(kXMLLineEnd);
      for (size_t i = 0; i < attrs.size(); ++i) {
        if (i) s += kXMLLineEnd;
        s += std::string(indent) + "\t" + attrs[i].first + eq + "\"" +
             sorter_.xmlEscapeAttribute(attrs[i].second) + "\"";
      }
      s += kXMLLineEnd;
      s += indent;
      write(s);
    } else {
      std::string s;
      for (const auto& [name, value] : attrs)
        s += " " + name + "=\"" + sorter_.xmlEscapeAttribute(value) + "\"";
      write(s);
    }
  }

  pugi::xml_node first = element.first_child();
  // Only a single plain text child takes the text path. Mixed content and CDATA nodes are walked
  // as children. A lone text node with an empty value counts as no content, so the element closes
  // with "/>".
  bool onlyText = first && !first.next_sibling() && first.type() == pugi::node_pcdata;
  std::string_view text = onlyText ? std::string_view(first.value()) : std::string_view();
  bool hasChildren = first && !onlyText;
  if (!text.empty() || hasChildren) {
    if (st.indentCloseBeginElement && !attrs.empty()) write("\t");
    write(">");
    if (!text.empty()) {
      writeText(text);
    } else {
      sorter_.writeBeginElementNoTextNL(*this);
      std::string inner = std::string(indent) + "\t";
      for (pugi::xml_node c = first; c; c = c.next_sibling()) iterNode(c, inner);
    }
    sorter_.writeEndElementTag(*this, indent, tag, hasChildren);
  } else {
    sorter_.writeBeginElementCloseTag_NoChildrenOrText(*this);
  }
}

void DOMWriter::writeComment(std::string_view data, std::string_view indent) {
  // The data is not escaped, since XML recognises no references inside a comment.
  write(std::string(indent) + "<!--" + std::string(data) + "-->");
  write(kXMLLineEnd);
}

void DOMWriter::writeDocType(pugi::xml_node doctype) {
  // The declaration is rebuilt from its parts, so the spacing and quote style of the input are
  // replaced: identifiers go on lines of their own between single quotes.
  DocTypeParts d = ParseDocType(doctype.value());
  std::string s = "<!DOCTYPE " + d.name;
  if (d.hasPublic) {
    s += std::string(kXMLLineEnd) + "  PUBLIC '" + d.publicId + "'" + std::string(kXMLLineEnd) +
         "  '" + d.systemId + "'";
  } else if (d.hasSystem) {
    s += std::string(kXMLLineEnd) + "  SYSTEM '" + d.systemId + "'";
  }
  if (d.hasSubset) s += " [" + d.internalSubset + "]";
  s += ">";
  write(s);
  write(kXMLLineEnd);
}

void DOMWriter::writeProcessingInstruction(pugi::xml_node pi) {
  write(std::string("<?") + pi.name() + " " + pi.value() + "?>");
  write(kXMLLineEnd);
}

void DOMWriter::iterNode(pugi::xml_node, std::string_view) {
  // The base writer can write an element without children, but the first child node leads here.
  throw UsageError("DOMWriter has no tree to walk; use DOMTreeWriter");
}

void DOMTreeWriter::iterNode(pugi::xml_node node, std::string_view indent) {
  switch (node.type()) {
    case pugi::node_document:
      writeHeader();
      for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) iterNode(c, "");
      return;
    case pugi::node_element:
      writeElement(node, indent);
      return;
    case pugi::node_comment:
      writeComment(node.value(), indent);
      return;
    case pugi::node_pcdata:
      writeText(node.value());
      return;
    case pugi::node_cdata:
      // A CDATA node is not kept as a section by right. writeText decides again from the text, so
      // a node holding "a<b" is written as "a&lt;b".
      writeText(StripWS(node.value()));
      return;
    case pugi::node_pi:
      writeProcessingInstruction(node);
      return;
    case pugi::node_doctype:
      writeDocType(node);
      return;
    default:
      // Kinds without a case, such as pugixml's declaration node, end in an exception; the header
      // comes from writeHeader instead.
      XMLNotice("cannot write node of kind " + std::to_string(static_cast<int>(node.type())) +
                ": " + node.name());
      throw UsageError("the XML writer cannot write node kind " +
                       std::to_string(static_cast<int>(node.type())));
  }
}

// --- doctype text ---

DocTypeParts ParseDocType(std::string_view v) {
  // One index moves through the text from left to right. For "note PUBLIC 'p' 's' [x]" the parts
  // are name "note", public id "p", system id "s" and subset "x".
  DocTypeParts d;
  size_t i = 0;
  auto skipWS = [&] {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\r' || v[i] == '\n')) ++i;
  };
  auto quoted = [&](std::string& out) {
    skipWS();
    // Without an opening quote the result is false and the output string stays as it was.
    if (i >= v.size() || (v[i] != '"' && v[i] != '\'')) return false;
    char q = v[i++];
    size_t end = v.find(q, i);
    // A missing end quote makes the value run to the end of the text, and the index then stops
    // there.
    if (end == std::string_view::npos) end = v.size();
    out = std::string(v.substr(i, end - i));
    i = end < v.size() ? end + 1 : end;
    return true;
  };
  skipWS();
  size_t start = i;
  // The name also ends at "[", so a subset may follow it without a space.
  while (i < v.size() && v[i] != ' ' && v[i] != '\t' && v[i] != '\r' && v[i] != '\n' && v[i] != '[')
    ++i;
  d.name = std::string(v.substr(start, i - start));
  skipWS();
  if (v.substr(i, 6) == "PUBLIC") {
    i += 6;
    d.hasPublic = quoted(d.publicId);
    // The result is ignored because a system id may be absent after a public one; it then stays
    // empty.
    quoted(d.systemId);
  } else if (v.substr(i, 6) == "SYSTEM") {
    i += 6;
    d.hasSystem = quoted(d.systemId);
  }
  skipWS();
  if (i < v.size() && v[i] == '[') {
    // The last "]" is taken, so brackets inside the subset remain part of it.
    size_t close = v.rfind(']');
    if (close != std::string_view::npos && close > i) {
      d.hasSubset = true;
      d.internalSubset = std::string(v.substr(i + 1, close - i - 1));
    }
  }
  return d;
}

}  // namespace zyn
