/*
 * Turns configuration bytes into an element tree and gives a dictionary view over the parameter
 * list inside it; it also wraps a configuration in a new system document and compares two
 * configurations. A view blob passes through ParseMimeXML and then ConfigOf, which has
 * FindDataParamTupleList locate the list. The tree walks share NextBelow, and the system document
 * relies on AppendWithNamespaces to keep names resolvable after the copy.
 */
#include "server_interface/ZynIDL/ConfigDocs.h"

#include <set>
#include <sstream>
#include <string>

#include "support/data/ZynMIME.h"
#include "support/xml/ZynXML.h"

namespace ZynIDL::WrapCoreServer {

namespace {

constexpr char kSystemNamespace[] = "file:///ComponentData.xsd";
constexpr char kSystemVersion[] = "65535.65535.65535.65535";

// The node after `n` in document order within `root`'s subtree (null at its end); no
// recursion, so nesting depth costs no stack.
pugi::xml_node NextBelow(pugi::xml_node root, pugi::xml_node n) {
  // For root(a(a1), b) the steps are root, a, a1, b, null: from a1 the climb stops at a, which has
  // a sibling. Testing against root first keeps the walk out of root's own siblings.
  if (n.first_child()) return n.first_child();
  while (n != root && !n.next_sibling()) n = n.parent();
  return n == root ? pugi::xml_node() : n.next_sibling();
}

// The namespace an "xmlns" or "xmlns:<prefix>" declaration gives at the node.
std::optional<std::string> DeclaredAt(pugi::xml_node node, const std::string& attribute) {
  // The innermost declaration wins, and the climb ends at the document node, which is no element.
  // A declared xmlns="" gives an empty string, not nullopt.
  for (; node && node.type() == pugi::node_element; node = node.parent())
    if (pugi::xml_attribute a = node.attribute(attribute.c_str())) return std::string(a.value());
  return std::nullopt;
}

// Appends a copy of `source` to `parent`, declaring on the copy the namespaces it uses that
// the source declared above it and the new place does not.
void AppendWithNamespaces(zyn::Element& parent, const zyn::Element& source) {
  // Attached first, so that look-ups from the copy's root also see what the new place declares.
  zyn::Element copy = parent.appendCopy(source);
  std::set<std::string> prefixes;
  bool unprefixed = false;  // an element in the default namespace
  const auto note = [&prefixes](std::string_view name) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view prefix = name.substr(0, colon);
    // "a:Item" records "a"; "xmlns:a" declares a prefix rather than using one, and "xml" is bound
    // without any declaration.
    if (prefix != "xmlns" && prefix != "xml") prefixes.emplace(prefix);
    return true;
  };
  const pugi::xml_node root = copy.node();
  for (pugi::xml_node n = root; n; n = NextBelow(root, n)) {
    if (n.type() != pugi::node_element) continue;
    if (!note(n.name())) unprefixed = true;
    // The result is dropped because an unprefixed attribute is in no namespace, whatever the
    // default is.
    for (pugi::xml_attribute a : n.attributes()) note(a.name());
  }
  for (const std::string& prefix : prefixes) {
    const std::string attribute = std::string(zyn::xmlnsprefix) + prefix;
    if (DeclaredAt(root, attribute)) continue;
    // The search starts at the parent because the source's own declarations came along with the
    // copy.
    if (auto uri = DeclaredAt(source.node().parent(), attribute)) copy.addNameSpaces({{prefix, *uri}});
  }
  if (unprefixed) {
    // Declared on the copy's root, so that its unprefixed elements keep their namespace
    // (none: xmlns="").
    const std::string attribute(zyn::xmlns);
    const auto wanted = DeclaredAt(source.node(), attribute);
    // For a source without a default namespace, the copy would inherit the system one; the two
    // differ, so xmlns="" is added.
    if (wanted != DeclaredAt(root, attribute)) copy.addNameSpaces({{std::nullopt, wanted.value_or("")}});
  }
}

}  // namespace

std::optional<zyn::Element> FindDataParamTupleList(const zyn::Element& element) {
  const pugi::xml_node root = element.node();
  for (pugi::xml_node n = root; n; n = NextBelow(root, n)) {
    if (n.type() == pugi::node_element && zyn::LocalName(n.name()) == "FLUIDDataDescription") {
      for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && zyn::LocalName(c.name()) == "ParamTupleList")
          return zyn::Element(element.document(), c);
    }
  }
  return std::nullopt;
}

zyn::Element ParseMimeXML(std::string_view blob) {
  if (blob.substr(0, 4) != "MIME") return zyn::ParseXMLOrBinaryData(blob);
  std::istringstream in{std::string(blob)};
  zyn::ZynMimeParser parser(in);
  const auto parts = parser.parse().first;  // MimeFormatError unless multipart
  if (parts.empty()) throw zyn::MimeFormatError("configuration view: MIME message without parts");
  const zyn::MimePartInfo& first = parts.front();
  // The stream held the same bytes as the blob, so the part's offsets index the blob directly.
  const std::string payload(blob.substr(first.start, first.size));
  return zyn::ParseXMLOrBinaryData(zyn::DecodeTransferEncoding(first.headers.get("Content-Transfer-Encoding"), payload));
}

std::optional<ConfigDict> ParseViewPTL(std::string_view blob) { return ConfigOf(ParseMimeXML(blob)); }

std::optional<ConfigDict> ConfigOf(const zyn::Element& document) {
  std::optional<zyn::Element> list = FindDataParamTupleList(document);
  if (!list) return std::nullopt;
  return ConfigDict(*list);
}

zyn::Element SystemConfigurationDocument(const ConfigDict& config) {
  zyn::Element document =
      zyn::CreateNew("ComponentData", {{std::nullopt, kSystemNamespace}}, {{"ComponentID", zyn::Value("System")}});
  zyn::SetVersion(document, kSystemVersion);
  const std::optional<zyn::Element> holder = config.element().parent();
  AppendWithNamespaces(document, holder ? *holder : config.element());
  return document;
}

zyn::Dict ConfigurationDiff(const ConfigDict& current, const ConfigDict& defaults) {
  const zyn::Value now = current.asPy();
  const zyn::Value initial = defaults.asPy();
  zyn::Dict diff;
  for (const auto& [key, value] : initial.asDict()) {
    // Defaults {a:1, b:2, c:3} against current {a:1, b:5} give {b:5}: c, missing from the current
    // values, is left out as well.
    const zyn::Value* mine = now.asDict().find(key);
    if (mine && !(*mine == value)) diff.set(zyn::Value(key.str()), *mine);
  }
  return diff;
}

}  // namespace ZynIDL::WrapCoreServer
