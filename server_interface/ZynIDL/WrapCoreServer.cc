/*
 * Queries the core server over CORBA and hands out wrappers for the launchers, components and
 * services it knows. The free functions build filters and requests; Wrapper::snapshot sends them
 * and returns one dictionary per item, which the lookups here read through ValueOf, so a missing
 * key raises KeyError. The launcher list in turn feeds the component list and the enumerate
 * methods. Component wrappers, a complete launcher list and the imposition paths are kept in the
 * Wrapper, so later calls reuse them instead of asking again.
 */
#include "server_interface/ZynIDL/WrapCoreServer.h"

#include <algorithm>
#include <tuple>

#include "server_interface/ZynIDL/ImportJobArchive.h"
#include "server_interface/ZynIDL/WrapImpositionService.h"
#include "server_interface/ZynIDL/WrapJobStore.h"
#include "server_interface/ZynIDL/WrapNotificationServer.h"
#include "server_interface/ZynIDL/WrapProcessResourceStore.h"
#include "server_interface/ZynIDL/WrapProoflineService.h"
#include "server_interface/ZynIDL/WrapStorageMgr.h"
#include "server_interface/idl/SessionIdentity.h"

namespace ZynIDL::WrapCoreServer {

namespace {

using Utils::NativeDict;
using Utils::NativeValue;

// Returns a reference into `item`, so the dictionary must outlive the result. A missing key is a
// KeyError and a time stamp a TypeError, so callers get a plain value or an exception.
const zyn::Value& ValueOf(const NativeDict& item, const char* key) {
  const NativeValue* v = Utils::Find(item, key);
  if (!v) throw zyn::KeyError(std::string("'") + key + "'");
  const auto* value = std::get_if<zyn::Value>(v);
  if (!value) throw zyn::TypeError(std::string(key) + ": a time stamp");
  return *value;
}

// Builds a strVal, not the UTF string kind; the filters below compare names and service types with
// it. The const char* setter copies the text, so a temporary argument is fine.
Utility::DictionaryValue StrVal(const std::string& text) {
  Utility::DictionaryValue v;
  v.strVal(text.c_str());
  return v;
}

// The sequence length is set before the loop because indexing a CORBA sequence does not grow it.
// Calling filterand or filteror copies the sequence and also sets the union's discriminator. An
// empty vector gives a filter holding an empty sequence.
Utility::Filter Sequence(std::vector<Utility::Filter> filters, bool isAnd) {
  Utility::seqFilters seq;
  seq.length(static_cast<CORBA::ULong>(filters.size()));
  for (size_t i = 0; i < filters.size(); ++i) seq[static_cast<CORBA::ULong>(i)] = filters[i];
  Utility::Filter f;
  if (isAnd)
    f.filterand(seq);
  else
    f.filteror(seq);
  return f;
}

}  // namespace

Utility::Filter KeyOpVal(const std::string& key, Utility::BinaryOperator op, const Utility::DictionaryValue& value) {
  Utility::KeyOpVal k;
  // Assigning a const char* to an IDL string member duplicates it, so the filter does not depend
  // on `key` afterwards.
  k.Key = key.c_str();
  k.Op = op;
  k.Val = value;
  Utility::Filter f;
  f.keyopval(k);
  return f;
}

// Like KeyOpVal, but compares one key with a list of values under a single operator; the values
// are copied into the filter in their order.
Utility::Filter KeyOpVals(const std::string& key, Utility::BinaryOperator op,
                          const std::vector<Utility::DictionaryValue>& values) {
  Utility::KeyOpVals k;
  k.Key = key.c_str();
  k.Op = op;
  k.Vals.length(static_cast<CORBA::ULong>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) k.Vals[static_cast<CORBA::ULong>(i)] = values[i];
  Utility::Filter f;
  f.keyopvals(k);
  return f;
}

Utility::Filter HasParent(Utility::UUIDType parent) {
  Utility::Filter f;
  f.hasparent(Utility::HasParent{parent});
  return f;
}

Utility::Filter Cmr(Utility::CMR cmr) {
  Utility::Filter f;
  f.cmr(cmr);
  return f;
}

Utility::Filter FilterAnd(std::vector<Utility::Filter> filters) { return Sequence(std::move(filters), true); }
Utility::Filter FilterOr(std::vector<Utility::Filter> filters) { return Sequence(std::move(filters), false); }

// The match is exact, so "service" or an empty string is a ValueError. Both callers convert the
// type before their remote call, so a bad type does not reach the server.
Framework::ComponentRegistrationType Wrapper::ComponentType(const std::string& type) {
  if (type == "Service") return Framework::component_SERVICE;
  if (type == "TP") return Framework::component_TP;
  throw zyn::ValueError("not a component type: " + type);
}

// _duplicate gives the wrapper its own reference to the core server, independent of the caller's.
Wrapper::Wrapper(Framework::ZynaroCoreServer_ptr zcs, const std::string& sessionName, std::shared_ptr<zyn::Logger> logger)
    : _zcs(Framework::ZynaroCoreServer::_duplicate(zcs)),
      _sid(zyn_idl::MakeSessionIdentification(sessionName.c_str())),
      _logger(std::move(logger)) {}

// Limits an answer to the named keys. Code that reads another key from the rows has to add it to
// the list passed here, or ValueOf may not find it.
Utility::KeysNeeded NeedSpecified(const std::vector<std::string>& keys) {
  Utility::NeedSpecifiedStruct need;
  need.keySelection.length(static_cast<CORBA::ULong>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) need.keySelection[static_cast<CORBA::ULong>(i)] = keys[i].c_str();
  need.deliverAlways = true;
  Utility::KeysNeeded k;
  k.keySelection(need);
  return k;
}

Utility::SubscribeRequest SnapshotRequest(const Utility::Filter& filter, const std::vector<std::string>& keys) {
  Utility::SnapshotRequest s;
  s.deliverValues = true;
  s.keySelection = NeedSpecified(keys);
  s.filter = filter;
  s.maxItems = -1;
  Utility::SubscribeRequest request;
  request.snapshotRequest(s);
  return request;
}

// The _var owns the packets and frees them on return, after they have been converted. No key map,
// value map or filter is passed, so keys keep the server's names and each dictionary received is
// returned.
std::vector<NativeDict> Wrapper::snapshot(const Utility::Filter& filter, const std::vector<std::string>& keys) {
  Utility::seqEventPackets_var packets = _zcs->snapshot(_sid, SnapshotRequest(filter, keys));
  return Utils::ParseSnapShotPackets(packets.in());
}

zyn::Element Wrapper::getReport(const std::shared_ptr<zyn::Logger>& /*unused*/) {
  Utility::Blob_var blob;
  // Only TRANSIENT and TIMEOUT become ConnectToServerException; other CORBA exceptions, and errors
  // from parsing the XML, pass through unchanged.
  try {
    blob = _zcs->getReport(_sid);
  } catch (const CORBA::TRANSIENT&) {
    throw ConnectToServerException("Server not responding");
  } catch (const CORBA::TIMEOUT&) {
    throw ConnectToServerException("Server not responding");
  }
  // The view borrows the blob's buffer, which stays valid because `blob` lives until the function
  // returns.
  return Utils::ParseXMLData(
      std::string_view(reinterpret_cast<const char*>(blob->get_buffer()), blob->length()));
}

// The type plays no part in the query: the name alone selects the rows, and the first one counts.
// No row gives nullopt, which differs from a row whose status says offline.
std::optional<int> Wrapper::getComponentState(const std::string& /*type*/, const std::string& name) {
  const std::vector<NativeDict> items =
      snapshot(KeyOpVal("NameKey", Utility::operatorEQUAL, StrVal(name)), {"NameKey", "StatusKey"});
  if (items.empty()) return std::nullopt;
  return static_cast<int>(ValueOf(items.front(), "StatusKey").asInt());
}

std::shared_ptr<WrapComponent::Wrapper> Wrapper::getComponentObject(const std::string& type, const std::string& name) {
  const ComponentKey key{type, name};
  // The cache is keyed by type and name together, and an entry is added only after the narrow
  // succeeded, so a failed lookup is tried again on the next call.
  if (auto it = _components.find(key); it != _components.end()) return it->second;
  CORBA::Object_var obj = ConnectToServer::get_component_object(_sid, _zcs.in(), name, ComponentType(type));
  Framework::Component_var component = Framework::Component::_narrow(obj.in());
  // A nil result means the object exists under that name but does not implement Component.
  if (CORBA::is_nil(component)) throw ConnectToServerException(name + " is not a Component");
  auto wrapper = std::make_shared<WrapComponent::Wrapper>(*this, component.in(), name);
  _components.emplace(key, wrapper);
  return wrapper;
}

std::vector<std::shared_ptr<WrapLauncher::Wrapper>> Wrapper::getLaunchers() {
  if (_launchers) return *_launchers;
  std::vector<std::string> keys = WrapLauncher::WrapperKeys;
  // The log and error texts below read NameKey, which is not added here, so it has to come from
  // WrapperKeys.
  keys.insert(keys.end(), {"IORKey", "StatusKey"});
  const Utility::Filter filter =
      FilterAnd({FilterOr({Cmr(Utility::cmr_CREATED), Cmr(Utility::cmr_MODIFIED), Cmr(Utility::cmr_REMOVED)}),
                 KeyOpVal("ServiceType", Utility::operatorEQUAL, StrVal("LauncherType"))});
  const std::vector<NativeDict> items = snapshot(filter, keys);
  std::vector<std::shared_ptr<WrapLauncher::Wrapper>> launchers;
  for (const NativeDict& item : items) {
    const zyn::Value& status = ValueOf(item, "StatusKey");
    // A launcher that is not ready is logged and skipped, whereas an online one whose object is
    // not a LauncherService makes the whole call fail.
    if (status.isInt() && status.asInt() == fw_online_ready) {
      CORBA::Object_var obj = ConnectToServer::get_object_for_ior(ValueOf(item, "IORKey").asText());
      Services::LauncherService_var service = Services::LauncherService::_narrow(obj.in());
      if (CORBA::is_nil(service)) throw ConnectToServerException(ValueOf(item, "NameKey").str() + " is not a LauncherService");
      launchers.push_back(std::make_shared<WrapLauncher::Wrapper>(*this, item, service.in()));
    } else if (_logger) {
      _logger->debug("getLaunchers Component Not Online: " + ValueOf(item, "NameKey").str() + " " + status.str());
    }
  }
  // Cached only when no item was skipped. With three items and two online, the two are returned
  // but not kept, so the next call asks again and can pick up the third.
  if (launchers.size() == items.size()) _launchers = launchers;
  return launchers;
}

std::vector<ComponentListEntry> Wrapper::getComponentList() {
  std::vector<ComponentListEntry> entries;
  for (const auto& launcher : getLaunchers()) {
    for (const std::string& id : launcher->getComponentIDs()) {
      // TP is tested first, so an id that both matchers accept is listed as a TP.
      if (const auto tp = WrapLauncher::MatchTP(id)) {
        entries.push_back({"TP", tp->instance, id, launcher});
      } else if (auto instance = WrapLauncher::MatchService(id)) {
        // The server names a local storage server after its host twice.
        static constexpr std::string_view kLocal = "LocalStorageServer_";
        // The prefix has 19 characters, so substr(18) starts at its underscore:
        // "LocalStorageServer_HOST" gains "_HOST" and becomes "LocalStorageServer_HOST_HOST".
        if (instance->compare(0, kLocal.size(), kLocal) == 0) *instance += instance->substr(kLocal.size() - 1);
        entries.push_back({"Service", *instance, id, launcher});
      } else {
        zyn::Print("getComponentList NoMatch " + id);
      }
    }
  }
  // Orders by type, instance, id and then launcher name, so the result does not depend on the
  // order in which launchers answered. std::tie binds only lvalues, so name() must keep returning
  // a reference.
  std::stable_sort(entries.begin(), entries.end(), [](const ComponentListEntry& a, const ComponentListEntry& b) {
    return std::tie(a.type, a.instance, a.id, a.launcher->name()) < std::tie(b.type, b.instance, b.id, b.launcher->name());
  });
  return entries;
}

std::string Wrapper::getDisplayName() {
  Framework::DisplayName_var name = _zcs->getServerDisplayName(_sid);
  return Utils::textOf(name.in(), Utility::isUTFString, "getServerDisplayName");
}

std::string Wrapper::getSQLServerProperty() {
  // The server's own name is fetched first, because the descriptor is looked up by component name
  // and type. The value must arrive as isString; any other kind is a TypeError from textOf.
  CORBA::String_var own = _zcs->getName(_sid);
  Framework::ComponentInfo info;
  info.name = own.in();
  info.type = Framework::component_SERVICE;
  Utility::DictionaryValue_var value = _zcs->getCachedComponentDescriptorValue(_sid, info, "SQLServer");
  return Utils::textOf(value.in(), Utility::isString, "SQLServer descriptor");
}

std::vector<NativeDict> Wrapper::getComponents() { return snapshot(HasParent(3), {"NameKey", "ServiceType"}); }

// Returns the host of DefaultStorageServer, if there is one, and the distinct hosts with that one
// first. Without a main server the list holds just the other hosts.
std::pair<std::optional<std::string>, std::vector<std::string>> Wrapper::mainAndHosts() {
  const std::vector<NativeDict> items =
      snapshot(FilterAnd({HasParent(3), KeyOpVal("ServiceType", Utility::operatorEQUAL, StrVal("StorageType"))}),
               {"NameKey", kHostname});
  std::optional<std::string> main;
  std::vector<std::string> satellites;
  for (const NativeDict& item : items) {
    std::string host = ValueOf(item, kHostname).asText();
    // Keeps the part before the first dot, so "srv1.example" becomes "srv1"; a name without a dot
    // stays whole, since find then returns npos.
    host = host.substr(0, host.find('.'));
    if (ValueOf(item, "NameKey").asText() == "DefaultStorageServer")
      main = host;
    else if (!main || host != *main)
      satellites.push_back(std::move(host));
  }
  std::vector<std::string> hosts;
  if (main) hosts.push_back(*main);
  // Removes repeats, and also the main host where its other rows came before the
  // DefaultStorageServer row. Rows b, a (main), a, b leave b, b as satellites and give the hosts
  // a, b.
  for (std::string& h : satellites)
    if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(std::move(h));
  return {main, hosts};
}

std::vector<std::string> Wrapper::getComputers() { return mainAndHosts().second; }
std::optional<std::string> Wrapper::getMainServer() { return mainAndHosts().first; }

void Wrapper::enumerateLauncherComponents(const ComponentCallback& callback) {
  for (const auto& launcher : getLaunchers())
    for (const std::string& id : launcher->getComponentIDs()) callback(*launcher, id);
}

// Ids that MatchService rejects are passed over silently, unlike in getComponentList, which prints
// those that match neither form.
void Wrapper::enumerateLauncherServiceComponents(const ServiceCallback& callback) {
  for (const auto& launcher : getLaunchers())
    for (const std::string& id : launcher->getComponentIDs())
      if (const auto instance = WrapLauncher::MatchService(id)) callback(*launcher, id, *instance);
}

void Wrapper::enumerateLauncherTPComponents(const TPCallback& callback) {
  for (const auto& launcher : getLaunchers())
    for (const std::string& id : launcher->getComponentIDs())
      if (const auto tp = WrapLauncher::MatchTP(id)) callback(*launcher, id, tp->type, tp->instance);
}

// Stops at the first launcher that lists a TP, in getLaunchers order; nullptr when none does.
std::shared_ptr<WrapLauncher::Wrapper> Wrapper::getTPLaucher() {
  for (const auto& launcher : getLaunchers())
    for (const std::string& id : launcher->getComponentIDs())
      if (WrapLauncher::MatchTP(id)) return launcher;
  return nullptr;
}

std::map<ComponentKey, std::optional<int>> Wrapper::_getComponentsStates(const std::shared_ptr<zyn::Logger>& logger,
                                                                       const std::vector<ComponentKey>& components) {
  std::map<ComponentKey, std::optional<int>> states;
  for (const ComponentKey& c : components) {
    try {
      // A failed query is logged and leaves no entry, since the right side is evaluated before
      // states[c] creates one. One failure therefore does not end the round; a component without a
      // row gets an entry holding nullopt.
      states[c] = getComponentState(c.first, c.second);
    } catch (const CORBA::Exception&) {
      if (logger) logger->warning("Component State not found " + c.first + " " + c.second);
    } catch (const std::exception&) {
      if (logger) logger->warning("Component State not found " + c.first + " " + c.second);
    }
  }
  return states;
}

// For Service A and TP B after 10 seconds this gives "2 components not ready after 10 s: Service
// A, TP B".
std::string NotReadyText(const std::vector<ComponentKey>& notReady, int seconds) {
  std::string names;
  for (const ComponentKey& c : notReady) names += (names.empty() ? "" : ", ") + c.first + " " + c.second;
  return std::to_string(notReady.size()) + " components not ready after " + std::to_string(seconds) + " s: " + names;
}

// Polls until all components are ready or the limit is reached, and returns those still not ready,
// so an empty result means success. States are queried at least once, even with a limit of 0.
std::vector<ComponentKey> Wrapper::waitForComponentsToBeReady(const std::shared_ptr<zyn::Logger>& logger,
                                                             const std::vector<ComponentKey>& components,
                                                             const SleepCallback& sleep, int limitSeconds) {
  int slept = 0;
  for (;;) {
    const auto states = _getComponentsStates(logger, components);
    std::vector<ComponentKey> notReady;
    for (const ComponentKey& c : components) {
      const auto it = states.find(c);
      // A failed query and a component without a row both count as offline, so waiting goes on for
      // them.
      const int state = it != states.end() && it->second ? *it->second : fw_offline;
      if (state == fw_online_ready) continue;
      notReady.push_back(c);
      if (logger) logger->debug(c.first + " " + c.second + " not ready");
    }
    if (notReady.empty()) return notReady;
    if (slept >= limitSeconds) {
      if (logger) logger->warning(NotReadyText(notReady, slept));
      return notReady;
    }
    sleep(5, std::to_string(notReady.size()) + " components to get ready");
    // Time is counted in steps of 5 and not measured, so the queries themselves are not included.
    // A limit of 12 sleeps three times and gives up at 15.
    slept += 5;
  }
}

zyn::Element Wrapper::getServerXML() const {
  // `xml` is empty until a finder reply has been stored, so calling this or isx64 earlier is a
  // UsageError.
  if (!xml) throw zyn::UsageError("getServerXML: no finder reply");
  return *xml;
}

bool Wrapper::isx64() const { return getServerXML().getBoolean("@x64", false); }

std::shared_ptr<WrapProcessResourceStore::Wrapper> Wrapper::getProcessResourceStore() {
  return serviceWrapper<Services::ProcessResourceStore>(_prStore, "ProcessResourceStore", "ProcessResourceStore");
}

std::shared_ptr<WrapJobStore::Wrapper> Wrapper::getJobStore() {
  return serviceWrapper<Framework::JobStore>(_jobStore, "DefaultJobStoreServer", "JobStore");
}

std::shared_ptr<WrapNotificationServer::Wrapper> Wrapper::getNotificationServer() {
  return serviceWrapper<Framework::NotificationServer>(_notificationServer, "DefaultNotificationServer",
                                                       "NotificationServer");
}

std::shared_ptr<WrapStorageMgr::Wrapper> Wrapper::getDefaultStorageServer() {
  return serviceWrapper<Framework::StorageMgr>(_storage, "DefaultStorageServer", "StorageMgr");
}

std::shared_ptr<WrapImpositionService::Wrapper> Wrapper::getImpositionService() {
  return serviceWrapper<Services::ImpositionService>(_imposition, "ImpositionService", "ImpositionService");
}

// The proofline interface is requested under the component name "JDFServer", so the name cannot be
// derived from the interface.
std::shared_ptr<WrapProoflineService::Wrapper> Wrapper::getProoflineService() {
  return serviceWrapper<Services::ProoflineService>(_proofline, "JDFServer", "ProoflineService");
}

void Wrapper::uninstallComponent(const std::string& type, const std::string& name) {
  const Framework::ComponentRegistrationType registration = ComponentType(type);
  // Both stores are contacted before a TP is removed; an exception from either ends the call
  // before uninstall is sent.
  if (registration == Framework::component_TP) {
    getDefaultStorageServer()->ping();
    getProcessResourceStore()->ping();
  }
  Framework::ComponentInfo info;
  info.type = registration;
  info.name = name.c_str();
  _zcs->uninstall(_sid, info);
}

// --- imports ---

const std::map<std::string, std::string>& Wrapper::getImpositionPaths() {
  if (!_impositionPaths) {
    // Both entries exist from the start, so callers find "Templates" and "Marks" even without a
    // configuration; a missing or non-text setting leaves the path empty.
    std::map<std::string, std::string> paths = {{"Templates", ""}, {"Marks", ""}};
    if (std::optional<ConfigDict> cfg = getServiceConfigurationData("ImpositionService")) {
      for (auto& [type, key] : {std::pair<const char*, const char*>{"Templates", "Impo_TemplatePath"}, {"Marks", "Impo_MarksPath"}}) {
        if (!cfg->contains(key)) continue;
        const zyn::Value v = (*cfg)[key].plain();
        if (v.isText()) paths[type] = v.asText();
      }
    }
    // Stored only once complete, so an exception while reading the configuration leaves the cache
    // unset and the next call tries again.
    _impositionPaths = std::move(paths);
  }
  return *_impositionPaths;
}

std::optional<std::string> Wrapper::importJobArchive(const std::string& archive, zyn::Logger& logger,
                                                     const std::function<void(PRImport::PRInstallData&)>& mapper,
                                                     const std::function<bool(const std::string&)>& filter) {
  return ImportJobArchive::ImportJobArchive(*this, archive, logger, mapper, filter);
}

}  // namespace ZynIDL::WrapCoreServer
