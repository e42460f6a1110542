// The core-server wrapper's configuration operations: the system's and each component's
// configuration as parameter dictionaries, their views and defaults, and applying changes.
#include <cstring>
#include <set>
#include <sstream>

#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "support/data/ZynMIME.h"
#include "support/xml/ZynXML.h"

namespace ZynIDL::WrapCoreServer {

namespace {

constexpr char kSystem[] = "System";
constexpr char kConfigDescriptor[] = "cfg_data";
constexpr char kSystemNamespace[] = "file:///ComponentData.xsd";
constexpr char kSystemVersion[] = "65535.65535.65535.65535";

bool IsSystem(const std::string& type) { return type == kSystem; }

Framework::ComponentInfo InfoOf(const std::string& type, const std::string& name) {
  Framework::ComponentInfo info;
  info.name = name.c_str();
  info.type = Wrapper::ComponentType(type);
  return info;
}

// The type as the server names it.
std::string TypeName(const std::string& type) {
  if (IsSystem(type)) return type;
  return Framework::_tc_ComponentRegistrationType->member_name(Wrapper::ComponentType(type));
}

std::string TextOf(const Utility::Blob& blob) {
  return std::string(reinterpret_cast<const char*>(blob.get_buffer()), blob.length());
}

Utility::Blob BlobOf(const std::string& text) {
  Utility::Blob blob;
  blob.length(static_cast<CORBA::ULong>(text.size()));
  if (!text.empty()) std::memcpy(blob.get_buffer(), text.data(), text.size());
  return blob;
}

std::optional<ConfigDict> DictOf(const zyn::Element& document) {
  std::optional<zyn::Element> list = FindDataParamTupleList(document);
  if (!list) return std::nullopt;
  return ConfigDict(*list);
}

// The node after `n` in document order within `root`'s subtree (null at its end); no
// recursion, so nesting depth costs no stack.
pugi::xml_node NextBelow(pugi::xml_node root, pugi::xml_node n) {
  if (n.first_child()) return n.first_child();
  while (n != root && !n.next_sibling()) n = n.parent();
  return n == root ? pugi::xml_node() : n.next_sibling();
}

// The namespace an "xmlns" or "xmlns:<prefix>" declaration gives at the node.
std::optional<std::string> DeclaredAt(pugi::xml_node node, const std::string& attribute) {
  for (; node && node.type() == pugi::node_element; node = node.parent())
    if (pugi::xml_attribute a = node.attribute(attribute.c_str())) return std::string(a.value());
  return std::nullopt;
}

// Appends a copy of `source` to `parent`, declaring on the copy the namespaces it uses that
// the source declared above it and the new place does not.
void AppendWithNamespaces(zyn::Element& parent, const zyn::Element& source) {
  zyn::Element copy = parent.appendCopy(source);
  std::set<std::string> prefixes;
  const auto note = [&prefixes](std::string_view name) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view prefix = name.substr(0, colon);
    if (prefix != "xmlns" && prefix != "xml") prefixes.emplace(prefix);
  };
  const pugi::xml_node root = copy.node();
  for (pugi::xml_node n = root; n; n = NextBelow(root, n)) {
    if (n.type() == pugi::node_element) {
      note(n.name());
      for (pugi::xml_attribute a : n.attributes()) note(a.name());
    }
  }
  for (const std::string& prefix : prefixes) {
    const std::string attribute = std::string(zyn::xmlnsprefix) + prefix;
    if (DeclaredAt(root, attribute)) continue;
    if (auto uri = DeclaredAt(source.node().parent(), attribute)) copy.addNameSpaces({{prefix, *uri}});
  }
  if (copy.type().find(':') == std::string::npos) {
    const std::string attribute(zyn::xmlns);
    const auto wanted = DeclaredAt(source.node(), attribute);
    if (wanted != DeclaredAt(root, attribute)) copy.addNameSpaces({{std::nullopt, wanted.value_or("")}});
  }
}

// Restores the logger's indentation when the operation ends, however it ends.
class Indented {
 public:
  Indented(const std::shared_ptr<zyn::Logger>& logger, bool on) : logger_(on ? logger.get() : nullptr) {
    if (logger_) logger_->inc();
  }
  ~Indented() {
    if (logger_) logger_->dec();
  }
  Indented(const Indented&) = delete;
  Indented& operator=(const Indented&) = delete;

 private:
  zyn::Logger* logger_;
};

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
  if (blob.substr(0, 4) != "MIME") return Utils::ParseXMLData(blob);
  std::istringstream in{std::string(blob)};
  zyn::ZynMimeParser parser(in);
  const auto parts = parser.parse().first;  // MimeFormatError unless multipart
  if (parts.empty()) throw zyn::MimeFormatError("configuration view: MIME message without parts");
  const zyn::MimePartInfo& first = parts.front();
  const std::string payload(blob.substr(first.start, first.size));
  return Utils::ParseXMLData(zyn::DecodeTransferEncoding(first.headers.get("Content-Transfer-Encoding"), payload));
}

std::optional<ConfigDict> ParseViewPTL(std::string_view blob) { return DictOf(ParseMimeXML(blob)); }

std::optional<ConfigDict> Wrapper::getSystemConfigurationData() {
  Utility::Blob_var blob = _zcs->getSystemConfigurationData(_sid);
  return DictOf(Utils::ParseXMLData(TextOf(blob.in())));
}

void Wrapper::setSystemConfigurationData(const ConfigDict& config) {
  zyn::Element document =
      zyn::CreateNew("ComponentData", {{std::nullopt, kSystemNamespace}}, {{"ComponentID", zyn::Value(kSystem)}});
  zyn::SetVersion(document, kSystemVersion);
  const std::optional<zyn::Element> holder = config.element().parent();
  AppendWithNamespaces(document, holder ? *holder : config.element());
  _zcs->setSystemConfigurationData(_sid, BlobOf(zyn::AsXML(document)));
}

zyn::Element Wrapper::getSystemConfigurationView() {
  Utility::Blob_var blob = _zcs->getSystemConfigurationView(_sid);
  return ParseMimeXML(TextOf(blob.in()));
}

std::optional<zyn::Element> Wrapper::getConfigurationView(const std::string& type, const std::string& name) {
  if (IsSystem(type)) return getSystemConfigurationView();
  Utility::Blob_var blob;
  try {
    blob = _zcs->getConfigurationView(_sid, InfoOf(type, name));
  } catch (const Framework::CLS::IllegalName&) {
    return std::nullopt;
  }
  return ParseMimeXML(TextOf(blob.in()));
}

std::optional<ConfigDict> Wrapper::getDefaultConfigurationData(const std::string& type, const std::string& name) {
  const std::optional<zyn::Element> view = getConfigurationView(type, name);
  if (!view) return std::nullopt;
  return DictOf(*view);
}

std::optional<ConfigDict> Wrapper::getConfigurationData(const std::string& type, const std::string& name,
                                                         bool cached) {
  if (IsSystem(type)) return getSystemConfigurationData();
  const Framework::ComponentInfo info = InfoOf(type, name);
  std::string data;
  if (cached) {
    try {
      Utility::DictionaryValue_var value = _zcs->getCachedComponentDescriptorValue(_sid, info, kConfigDescriptor);
      if (value->_d() != Utility::isBlob) throw zyn::TypeError(std::string(kConfigDescriptor) + " of " + name + " is not a blob");
      data = TextOf(value->blobVal());
    } catch (const Framework::DescriptorException&) {
      return std::nullopt;
    }
  } else {
    try {
      Utility::Blob_var blob = _zcs->getConfigurationData(_sid, info);
      data = TextOf(blob.in());
    } catch (const Framework::CLS::IllegalName&) {
      return std::nullopt;
    }
  }
  return DictOf(Utils::ParseXMLData(data));
}

std::optional<ConfigDict> Wrapper::getServiceConfigurationData(const std::string& name, bool cached) {
  return getConfigurationData("Service", name, cached);
}

std::optional<ConfigDict> Wrapper::getTPConfigurationData(const std::string& name, bool cached) {
  return getConfigurationData("TP", name, cached);
}

void Wrapper::setConfigurationData(const std::string& type, const std::string& name, const ConfigDict& config,
                                   bool cached) {
  if (IsSystem(type)) return setSystemConfigurationData(config);
  const Framework::ComponentInfo info = InfoOf(type, name);
  const std::string text = zyn::AsXML(config.element());
  if (cached) {
    Utility::Dictionary descriptor;
    descriptor.length(1);
    descriptor[0].Key = kConfigDescriptor;
    descriptor[0].Value = Utils::idlUtilityBlob(text);
    _zcs->setCachedComponentDescriptor(_sid, info, descriptor);
  } else {
    _zcs->setConfigurationData(_sid, info, BlobOf(text));
  }
}

void Wrapper::setServiceConfigurationData(const std::string& name, const ConfigDict& config, bool cached) {
  setConfigurationData("Service", name, config, cached);
}

void Wrapper::setTPConfigurationData(const std::string& name, const ConfigDict& config, bool cached) {
  setConfigurationData("TP", name, config, cached);
}

std::optional<zyn::Dict> Wrapper::getConfigurationDataDiff(const std::string& type, const std::string& name) {
  const std::optional<ConfigDict> current = getConfigurationData(type, name);
  if (!current) return std::nullopt;
  const std::optional<ConfigDict> defaults = getDefaultConfigurationData(type, name);
  if (!defaults) return std::nullopt;
  const zyn::Value now = current->asPy();
  const zyn::Value initial = defaults->asPy();
  zyn::Dict diff;
  for (const auto& [key, value] : initial.asDict()) {
    const zyn::Value* mine = now.asDict().find(key);
    if (mine && !(*mine == value)) diff.set(zyn::Value(key.str()), *mine);
  }
  return diff;
}

std::map<ComponentKey, zyn::Dict> Wrapper::getConfigurationDataDiffForAll() {
  std::map<ComponentKey, zyn::Dict> all;
  for (const ComponentListEntry& entry : getComponentList()) {
    std::optional<zyn::Dict> diff = getConfigurationDataDiff(entry.type, entry.instance);
    if (diff && !diff->empty()) all[{entry.type, entry.instance}] = std::move(*diff);
  }
  return all;
}

int Wrapper::updateConfigurationData(const std::string& type, const std::string& name, const zyn::Dict& newValues,
                                     const std::shared_ptr<zyn::Logger>& logger, const BackupCallback& backup,
                                     bool verbose) {
  const std::string typeName = TypeName(type);
  if (verbose && logger) logger->info("Updating " + typeName + " " + name + " configuration");
  Indented indent(logger, verbose);
  std::optional<ConfigDict> current = getConfigurationData(type, name);
  if (!current) {
    if (logger) logger->warning("Configuration for " + typeName + " \"" + name + "\" not found on server");
    return 0;
  }
  const zyn::Value now = current->asPy();
  zyn::Dict changes;
  for (const auto& [key, value] : newValues) {
    const zyn::Value* old = now.asDict().find(key);
    if (!old || *old == value) continue;
    changes.set(key, value);
    if (verbose && logger) logger->info(key.str() + ": " + old->repr() + "->" + value.repr());
  }
  if (changes.empty()) {
    if (verbose && logger) logger->info("No changes");
    return 0;
  }
  if (backup) backup(type, name, *current, changes);
  current->update(changes);
  setConfigurationData(type, name, *current, true);
  return 1;
}

int Wrapper::updateServiceConfigurationData(const std::string& name, const zyn::Dict& newValues,
                                            const std::shared_ptr<zyn::Logger>& logger, const BackupCallback& backup,
                                            bool verbose) {
  return updateConfigurationData("Service", name, newValues, logger, backup, verbose);
}

int Wrapper::updateTPConfigurationData(const std::string& name, const zyn::Dict& newValues,
                                       const std::shared_ptr<zyn::Logger>& logger, const BackupCallback& backup,
                                       bool verbose) {
  return updateConfigurationData("TP", name, newValues, logger, backup, verbose);
}

int Wrapper::updateConfigurationDiffs(const std::shared_ptr<zyn::Logger>& logger, const std::string& source,
                                      const std::vector<ConfigChange>& changes, const SleepCallback& sleep,
                                      const BackupCallback& backup, int limitSeconds) {
  if (logger) logger->info("Submitting Configuration Diffs from " + source);
  Indented indent(logger, true);
  std::vector<ComponentKey> listed;
  for (const ConfigChange& c : changes) listed.emplace_back(c.type, c.name);
  const auto before = _getComponentsStates(logger, listed);
  const auto readyIn = [](const std::map<ComponentKey, std::optional<int>>& states, const ComponentKey& c) {
    const auto it = states.find(c);
    return it != states.end() && it->second == fw_online_ready;
  };
  // Only the components that were ready before the change are waited for.
  std::vector<ComponentKey> awaited;
  int changed = 0;
  for (const ConfigChange& c : changes) {
    if (!updateConfigurationData(c.type, c.name, c.values, logger, backup)) continue;
    ++changed;
    if (readyIn(before, {c.type, c.name})) awaited.emplace_back(c.type, c.name);
  }
  if (changed == 0) return 0;
  sleep(2 * changed, "updated configuration files");
  for (int slept = 0;;) {
    const auto now = _getComponentsStates(logger, listed);
    std::vector<ComponentKey> notReady;
    for (const ComponentKey& c : awaited)
      if (!readyIn(now, c)) notReady.push_back(c);
    if (notReady.empty()) break;
    if (logger) logger->debug(notReady.front().first + " " + notReady.front().second + " not ready");
    if (slept >= limitSeconds) {
      if (logger) logger->warning(NotReadyText(notReady, slept));
      break;
    }
    sleep(5, "components to get ready");
    slept += 5;
  }
  return changed;
}

}  // namespace ZynIDL::WrapCoreServer
