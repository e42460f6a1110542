/*
 * Reads properties out of the item store tree by "/"-separated paths and turns them into parameter
 * dictionaries. getFLUIDDataForPath takes its text from getXMLDataForPath, which walks to the
 * parent node with resolvePath and reads the last step as a property. A path that leads nowhere
 * comes back as none, so a caller can tell a missing entry from a document of the wrong type,
 * which throws.
 */
#include "zyndiag/lib/roles/ItemStoreFLUID.h"

#include "support/data/ZynDataKinds.h"
#include "support/xml/ZynXML.h"

namespace zyn::diag {

namespace {

// Empty steps are kept: "a/b" gives a and b, "" gives one empty step. The list is therefore never
// empty, which steps.back() below relies on.
std::vector<std::string> Steps(const std::string& path) {
  std::vector<std::string> out;
  std::size_t a = 0;
  while (a <= path.size()) {
    std::size_t b = path.find('/', a);
    if (b == std::string::npos) b = path.size();
    out.push_back(path.substr(a, b - a));
    a = b + 1;
  }
  return out;
}

}  // namespace

Value xmlParamTupleListDictWrapper::get(const std::string& key, const Value& fallback) const {
  try {
    if (!dict_.contains(key)) return fallback;
    return dict_[key].plain();
  } catch (const std::exception&) {
    return Value();
  }
}

IS2StructPtr resolvePath(const IS2StructPtr& root, const std::string& path) {
  try {
    IS2StructPtr node = root;
    for (const auto& s : Steps(path)) {
      if (!node) return nullptr;
      node = node->getStruct(s);
    }
    return node;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<std::string> getXMLDataForPath(const IS2StructPtr& root, const std::string& path) {
  std::vector<std::string> steps = Steps(path);
  std::string prop = steps.back();
  steps.pop_back();
  std::string parentPath;
  for (std::size_t i = 0; i < steps.size(); ++i) parentPath += (i ? "/" : "") + steps[i];
  // A path of one step names a property of root itself; resolvePath on "" would look for a child
  // with an empty name instead.
  IS2StructPtr node = steps.empty() ? root : resolvePath(root, parentPath);
  if (!node) return std::nullopt;
  IS2Item item = node->getProp(prop);
  if (item.scalar) return item.scalar->getVal().str();
  if (auto* xml = dynamic_cast<Blob_XML*>(item.blob.get())) return xml->getXMLData();
  if (item.blob) return item.blob->asPy().isText() ? item.blob->asPy().asText() : std::string();
  return std::nullopt;
}

std::optional<xmlParamTupleListDictWrapper> getFLUIDDataForPath(const IS2StructPtr& root, const std::string& path) {
  std::optional<std::string> xml = getXMLDataForPath(root, path);
  if (!xml) return std::nullopt;
  const std::string& data = *xml;
  Element doc = XMLFromData(data);
  std::string type = doc.type();
  // A namespace prefix does not count: x:FLUIDDataDescription passes.
  if (auto colon = type.find(':'); colon != std::string::npos) type = type.substr(colon + 1);
  if (type != "FLUIDDataDescription")
    throw ValueError("the data at " + path + " is a " + type + ", not a FLUIDDataDescription");
  auto list = doc.getElement("ParamTupleList");
  if (!list) return std::nullopt;
  return xmlParamTupleListDictWrapper(xmlParamTupleListDict(*list));
}

}  // namespace zyn::diag
