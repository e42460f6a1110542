// The core-server wrapper's configuration operations: the system's and each component's
// configuration as parameter dictionaries, their views and defaults, and applying changes.
#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "support/xml/ZynXML.h"

namespace ZynIDL::WrapCoreServer {

namespace {

constexpr char kSystem[] = "System";
// The one descriptor key for both reading and writing cached configurations; the two sides must
// keep the same key, or a read after an update would not see the document just sent.
constexpr char kConfigDescriptor[] = "cfg_data";

bool IsSystem(const std::string& type) { return type == kSystem; }

// Not for "System": Wrapper::ComponentType refuses it with a zyn::ValueError, so callers branch on
// IsSystem before they come here.
Framework::ComponentInfo InfoOf(const std::string& type, const std::string& name) {
  Framework::ComponentInfo info;
  info.name = Utils::toStrVal(zyn::Value(name)).c_str();  // refuses a NUL, which would cut it short
  info.type = Wrapper::ComponentType(type);
  return info;
}

// The type as the server names it.
std::string TypeName(const std::string& type) {
  if (IsSystem(type)) return type;
  return Framework::_tc_ComponentRegistrationType->member_name(Wrapper::ComponentType(type));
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

std::optional<ConfigDict> Wrapper::getSystemConfigurationData() {
  Utility::Blob_var blob = _zcs->getSystemConfigurationData(_sid);
  return ConfigOf(Utils::ParseXMLData(Utils::BlobBytes(blob.in())));
}

// Unlike a component's configuration, which goes out as the document it came in, the system's is
// wrapped in a freshly built document before it is sent.
void Wrapper::setSystemConfigurationData(const ConfigDict& config) {
  _zcs->setSystemConfigurationData(_sid, Utils::ToBlob(zyn::AsXML(SystemConfigurationDocument(config))));
}

zyn::Element Wrapper::getSystemConfigurationView() {
  Utility::Blob_var blob = _zcs->getSystemConfigurationView(_sid);
  return ParseMimeXML(Utils::BlobBytes(blob.in()));
}

std::optional<zyn::Element> Wrapper::getConfigurationView(const std::string& type, const std::string& name) {
  if (IsSystem(type)) return getSystemConfigurationView();
  Utility::Blob_var blob;
  // Only an unknown name becomes an empty result; any other exception of the call reaches the
  // caller.
  try {
    blob = _zcs->getConfigurationView(_sid, InfoOf(type, name));
  } catch (const Framework::CLS::IllegalName&) {
    return std::nullopt;
  }
  return ParseMimeXML(Utils::BlobBytes(blob.in()));
}

// The defaults are read out of the view, so this asks the server for the view each time and is
// empty for an unknown name. For "System" it is the system view, whatever the name.
std::optional<ConfigDict> Wrapper::getDefaultConfigurationData(const std::string& type, const std::string& name) {
  const std::optional<zyn::Element> view = getConfigurationView(type, name);
  if (!view) return std::nullopt;
  return ConfigOf(*view);
}

std::optional<ConfigDict> Wrapper::getConfigurationData(const std::string& type, const std::string& name,
                                                         bool cached) {
  if (IsSystem(type)) return getSystemConfigurationData();
  const Framework::ComponentInfo info = InfoOf(type, name);
  std::string data;
  if (cached) {
    try {
      Utility::DictionaryValue_var value = _zcs->getCachedComponentDescriptorValue(_sid, info, kConfigDescriptor);
      // The value is a union, so its kind is checked before blobVal() reads it. The TypeError
      // matches neither handler below and goes to the caller instead of passing for a missing
      // configuration.
      if (value->_d() != Utility::isBlob) throw zyn::TypeError(std::string(kConfigDescriptor) + " of " + name + " is not a blob");
      data = Utils::BlobBytes(value->blobVal());
    } catch (const Framework::DescriptorException&) {
      return std::nullopt;
    } catch (const Framework::CLS::IllegalName&) {
      return std::nullopt;  // an unknown component has no configuration either
    }
  } else {
    try {
      Utility::Blob_var blob = _zcs->getConfigurationData(_sid, info);
      data = Utils::BlobBytes(blob.in());
    } catch (const Framework::CLS::IllegalName&) {
      return std::nullopt;
    }
  }
  // Outside the try blocks: text that does not parse is an error for the caller, not an absent
  // configuration.
  return ConfigOf(Utils::ParseXMLData(data));
}

std::optional<ConfigDict> Wrapper::getServiceConfigurationData(const std::string& name, bool cached) {
  return getConfigurationData("Service", name, cached);
}

std::optional<ConfigDict> Wrapper::getTPConfigurationData(const std::string& name, bool cached) {
  return getConfigurationData("TP", name, cached);
}

void Wrapper::setConfigurationData(const std::string& type, const std::string& name, const ConfigDict& config,
                                   bool cached) {
  // The system configuration has no cached variant here; `name` and `cached` are ignored for it.
  if (IsSystem(type)) return setSystemConfigurationData(config);
  const Framework::ComponentInfo info = InfoOf(type, name);
  const std::string text = zyn::AsXML(config.element());
  if (cached) {
    // A dictionary of one entry, whose blob is the whole document rather than the changed
    // parameters alone.
    Utility::Dictionary descriptor;
    descriptor.length(1);
    descriptor[0].Key = kConfigDescriptor;
    descriptor[0].Value = Utils::idlUtilityBlob(text);
    _zcs->setCachedComponentDescriptor(_sid, info, descriptor);
  } else {
    _zcs->setConfigurationData(_sid, info, Utils::ToBlob(text));
  }
}

void Wrapper::setServiceConfigurationData(const std::string& name, const ConfigDict& config, bool cached) {
  setConfigurationData("Service", name, config, cached);
}

void Wrapper::setTPConfigurationData(const std::string& name, const ConfigDict& config, bool cached) {
  setConfigurationData("TP", name, config, cached);
}

// Compares the cached configuration with the defaults from the view. The defaults are not fetched
// when there is no current configuration.
std::optional<zyn::Dict> Wrapper::getConfigurationDataDiff(const std::string& type, const std::string& name) {
  const std::optional<ConfigDict> current = getConfigurationData(type, name);
  if (!current) return std::nullopt;
  const std::optional<ConfigDict> defaults = getDefaultConfigurationData(type, name);
  if (!defaults) return std::nullopt;
  return ConfigurationDiff(*current, *defaults);
}

std::map<ComponentKey, zyn::Dict> Wrapper::getConfigurationDataDiffForAll() {
  std::map<ComponentKey, zyn::Dict> all;
  for (const ComponentListEntry& entry : getComponentList()) {
    std::optional<zyn::Dict> diff = getConfigurationDataDiff(entry.type, entry.instance);
    // Components without a configuration, without defaults or with no difference are left out. If
    // two launchers list the same type and instance, the later entry replaces the earlier one.
    if (diff && !diff->empty()) all[{entry.type, entry.instance}] = std::move(*diff);
  }
  return all;
}

int Wrapper::updateConfigurationData(const std::string& type, const std::string& name, const zyn::Dict& newValues,
                                     const std::shared_ptr<zyn::Logger>& logger, const BackupCallback& backup,
                                     bool verbose) {
  // Resolved first, so an unknown type throws before anything is logged or asked of the server.
  const std::string typeName = TypeName(type);
  if (verbose && logger) logger->info("Updating " + typeName + " " + name + " configuration");
  Indented indent(logger, verbose);
  std::optional<ConfigDict> current = getConfigurationData(type, name);
  if (!current) {
    // Written even when `verbose` is false, unlike the progress lines.
    if (logger) logger->warning("Configuration for " + typeName + " \"" + name + "\" not found on server");
    return 0;
  }
  const zyn::Value now = current->asPy();
  zyn::Dict changes;
  for (const auto& [key, value] : newValues) {
    const zyn::Value* old = now.asDict().find(key);
    // With current {A: 1, B: 2} and new values {A: 1, B: 3, C: 4}, A is equal and C is unknown, so
    // `changes` becomes {B: 3}. An update can therefore never add a parameter.
    if (!old || *old == value) continue;
    changes.set(key, value);
    if (verbose && logger) logger->info(Utils::LoggedChange(key.str(), *old, value));
  }
  if (changes.empty()) {
    if (verbose && logger) logger->info("No changes");
    return 0;
  }
  // Has to run before update(), while `current` still holds the old values. If the callback
  // throws, nothing has been sent.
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

// Changes are sent one by one with no rollback: an exception midway leaves the earlier ones in
// force and skips the wait. `sleep` must be callable as soon as one change takes effect; a null
// `backup` or `logger` is accepted.
int Wrapper::updateConfigurationDiffs(const std::shared_ptr<zyn::Logger>& logger, const std::string& source,
                                      const std::vector<ConfigChange>& changes, const SleepCallback& sleep,
                                      const BackupCallback& backup, int limitSeconds) {
  if (logger) logger->info("Submitting Configuration Diffs from " + source);
  Indented indent(logger, true);
  std::vector<ComponentKey> listed;
  for (const ConfigChange& c : changes) listed.emplace_back(c.type, c.name);
  // Read before the first change is sent, since afterwards there is no telling which components
  // had been ready.
  const auto before = _getComponentsStates(logger, listed);
  // False for a component missing from the map and for one without a state, as an empty optional
  // never equals a number.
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
  // A first pause that grows with the work, 6 seconds for 3 changes. It is not counted in `slept`,
  // so it comes on top of `limitSeconds`.
  sleep(2 * changed, "updated configuration files");
  // The limit is tested after the states are read, so each sleep is followed by another look. The
  // default of 600 allows 120 sleeps and 121 readings; a limit of 12 ends at 15, since `slept`
  // moves in steps of 5; a limit of 0 reads once without sleeping here.
  for (int slept = 0;;) {
    const auto now = _getComponentsStates(logger, listed);
    std::vector<ComponentKey> notReady;
    // The states of all listed components are read, but only the awaited ones are judged. With
    // none awaited, the loop ends after its first reading.
    for (const ComponentKey& c : awaited)
      if (!readyIn(now, c)) notReady.push_back(c);
    if (notReady.empty()) break;
    if (logger) logger->debug(notReady.front().first + " " + notReady.front().second + " not ready");
    if (slept >= limitSeconds) {
      if (logger) logger->warning(NotReadyText(notReady, slept));
      // Giving up is no failure: the changes are already sent, and the count is returned as usual.
      break;
    }
    sleep(5, "components to get ready");
    slept += 5;
  }
  return changed;
}

}  // namespace ZynIDL::WrapCoreServer
