// The core-server wrapper: the entry to the server for the programs. Every call carries
// the session identification built here; the wrapper caches what it hands out (component
// and service wrappers, the launcher list) and belongs to one thread at a time.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zynidl/Framework.h>

#include "server_interface/ZynIDL/ConfigDocs.h"
#include "server_interface/ZynIDL/ConnectToServer.h"
#include "server_interface/ZynIDL/WrapComponent.h"
#include "server_interface/ZynIDL/WrapLauncher.h"

namespace ZynIDL::WrapProcessResourceStore {
class Wrapper;
}
namespace ZynIDL::WrapJobStore {
class Wrapper;
}
namespace ZynIDL::WrapNotificationServer {
class Wrapper;
}
namespace ZynIDL::WrapStorageMgr {
class Wrapper;
}
namespace ZynIDL::WrapImpositionService {
class Wrapper;
}
namespace ZynIDL::WrapProoflineService {
class Wrapper;
}
namespace ZynIDL::PRImport {
struct PRInstallData;
}

namespace ZynIDL::WrapCoreServer {

struct GroupCfg;
struct OperationCfg;
struct TPCfg;
class InstalledCfgMgr;
class TaskProcessorListener;

inline constexpr char kHostname[] = "ComponentHost";
inline constexpr char kIPAddress[] = "ComponentIP";
inline constexpr char kInternalName[] = "NameKey";
inline constexpr char kDisplayName[] = "PE_DISPLAY_NAME";
inline constexpr char kTPType[] = "PE_TP_TYPE";
inline constexpr char kUserStatus[] = "PE_USER_STATUS";
inline constexpr char kTPStatus[] = "StatusKey";
inline constexpr int Framework_PE_group = 0;
inline constexpr int Framework_PE_taskprocessor = 1;
inline constexpr int Framework_PE_operation = 2;
inline const std::vector<std::string> DefaultTaskProcessorKeys = {kHostname, kIPAddress, kInternalName, kDisplayName};

// (component type "TP" or "Service", name)
using ComponentKey = std::pair<std::string, std::string>;

struct ComponentListEntry {
  std::string type;      // "Service" or "TP"
  std::string instance;  // the component's name
  std::string id;        // the launcher's component id
  std::shared_ptr<WrapLauncher::Wrapper> launcher;
};

class Wrapper {
 public:
  static constexpr int fw_offline = Framework::fw_offline;
  static constexpr int fw_online_not_ready = Framework::fw_online_not_ready;
  static constexpr int fw_online_ready = Framework::fw_online_ready;
  static constexpr int fw_error = Framework::fw_error;
  static constexpr std::array<const char*, 4> fwStates = {"Offline", "Online Not Ready", "Online Ready", "Error"};
  // "Service", "TP"; anything else is a zyn::ValueError. ("System" belongs to the
  // configuration operations.)
  static Framework::ComponentRegistrationType ComponentType(const std::string& type);

  Wrapper(Framework::ZynaroCoreServer_ptr zcs, const std::string& sessionName, std::shared_ptr<zyn::Logger> logger);
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  // From the finder's reply (connectToZCS).
  std::pair<int, int> version{0, 0};
  std::optional<zyn::Element> xml;

  const Framework::SessionIdentification& sid() const { return _sid; }
  const std::shared_ptr<zyn::Logger>& logger() const { return _logger; }
  Framework::ZynaroCoreServer_ptr zcs() const { return _zcs.in(); }

  // --- the live collector's path ---
  // The server's report. No connection (TRANSIENT) or no answer in time (TIMEOUT):
  // "Server not responding"; other failures, a connection lost during the call
  // (COMM_FAILURE) among them, pass.
  zyn::Element getReport(const std::shared_ptr<zyn::Logger>& unused = nullptr);
  // Every component id of the online launchers, sorted by type, instance, id, launcher;
  // an id neither pattern matches is skipped with "getComponentList NoMatch <id>".
  std::vector<ComponentListEntry> getComponentList();
  // The status of the component of that name (the type is not asked); nothing when the
  // server has no such item.
  std::optional<int> getComponentState(const std::string& type, const std::string& name);
  // Cached per (type, name); "<name> not running." when the server has no object for it
  // (nothing cached then).
  std::shared_ptr<WrapComponent::Wrapper> getComponentObject(const std::string& type, const std::string& name);
  // The launchers online and ready; the list is cached once every launcher is.
  std::vector<std::shared_ptr<WrapLauncher::Wrapper>> getLaunchers();

  // --- other reads ---
  std::string getDisplayName();
  std::string getSQLServerProperty();
  std::vector<Utils::NativeDict> getComponents();  // "NameKey", "ServiceType" of the items below 3
  // Hosts of the storage services cut at their first ".": the main host (of
  // "DefaultStorageServer") first, each host once, in the order delivered.
  std::vector<std::string> getComputers();
  // The main host; nothing when no "DefaultStorageServer" item names one.
  std::optional<std::string> getMainServer();

  using ComponentCallback = std::function<void(WrapLauncher::Wrapper&, const std::string& id)>;
  using ServiceCallback = std::function<void(WrapLauncher::Wrapper&, const std::string& id, const std::string& instance)>;
  using TPCallback = std::function<void(WrapLauncher::Wrapper&, const std::string& id, const std::string& type,
                                        const std::string& instance)>;
  void enumerateLauncherComponents(const ComponentCallback& callback);
  void enumerateLauncherServiceComponents(const ServiceCallback& callback);
  void enumerateLauncherTPComponents(const TPCallback& callback);
  // The first launcher with a task-processor id (spelled as the system spells it).
  std::shared_ptr<WrapLauncher::Wrapper> getTPLaucher();

  // States by (type, name); a component whose state cannot be read is logged ("Component
  // State not found %s %s") and left out; a component the server does not know is there
  // without a state.
  std::map<ComponentKey, std::optional<int>> _getComponentsStates(const std::shared_ptr<zyn::Logger>& logger,
                                                                  const std::vector<ComponentKey>& components);
  // Reads the states until every component is online and ready, calling sleep(5, "%d
  // components to get ready") between the rounds. After `limitSeconds` of requested sleep
  // it stops with a warning and returns the components still not ready (empty: all ready).
  using SleepCallback = std::function<void(int seconds, const std::string& text)>;
  std::vector<ComponentKey> waitForComponentsToBeReady(const std::shared_ptr<zyn::Logger>& logger,
                                                       const std::vector<ComponentKey>& components,
                                                       const SleepCallback& sleep, int limitSeconds = 600);

  // --- configuration (WrapCoreServerConfig.cc) ---
  // Types are "Service", "TP" or "System" (the system configuration, whatever the name);
  // anything else is a zyn::ValueError. Lines name the types as the server does
  // ("component_SERVICE", "component_TP", "System").
  std::optional<ConfigDict> getSystemConfigurationData();
  // Sends a new ComponentData document ("System", version 65535.65535.65535.65535) with a
  // copy of the element that holds the dictionary's list.
  void setSystemConfigurationData(const ConfigDict& config);
  zyn::Element getSystemConfigurationView();
  // Nothing when the server does not know the name.
  std::optional<zyn::Element> getConfigurationView(const std::string& type, const std::string& name);
  std::optional<ConfigDict> getDefaultConfigurationData(const std::string& type, const std::string& name);
  // cached: the component's cached descriptor "cfg_data", else the location service's
  // configuration data. Nothing when the component has none (no descriptor, a name the
  // server does not know, no ParamTupleList).
  std::optional<ConfigDict> getConfigurationData(const std::string& type, const std::string& name, bool cached = true);
  std::optional<ConfigDict> getServiceConfigurationData(const std::string& name, bool cached = true);
  std::optional<ConfigDict> getTPConfigurationData(const std::string& name, bool cached = true);
  // Sends the whole document that holds the dictionary.
  void setConfigurationData(const std::string& type, const std::string& name, const ConfigDict& config,
                            bool cached = true);
  void setServiceConfigurationData(const std::string& name, const ConfigDict& config, bool cached = true);
  void setTPConfigurationData(const std::string& name, const ConfigDict& config, bool cached = true);
  // Key -> current value of the keys of the default whose current value differs; nothing
  // without a configuration or a default one.
  std::optional<zyn::Dict> getConfigurationDataDiff(const std::string& type, const std::string& name);
  // Every component of getComponentList with a non-empty difference.
  std::map<ComponentKey, zyn::Dict> getConfigurationDataDiffForAll();

  // backup (type, name, current configuration, changes): called before a change is sent.
  using BackupCallback = std::function<void(const std::string& type, const std::string& name,
                                            const ConfigDict& current, const zyn::Dict& changes)>;
  // Writes the new values that differ for keys the configuration has (others are
  // ignored) and sends it through the cached descriptor: 1 when something changed.
  int updateConfigurationData(const std::string& type, const std::string& name, const zyn::Dict& newValues,
                              const std::shared_ptr<zyn::Logger>& logger, const BackupCallback& backup = nullptr,
                              bool verbose = true);
  int updateServiceConfigurationData(const std::string& name, const zyn::Dict& newValues,
                                     const std::shared_ptr<zyn::Logger>& logger,
                                     const BackupCallback& backup = nullptr, bool verbose = true);
  int updateTPConfigurationData(const std::string& name, const zyn::Dict& newValues,
                                const std::shared_ptr<zyn::Logger>& logger, const BackupCallback& backup = nullptr,
                                bool verbose = true);
  struct ConfigChange {
    std::string type;  // "Service", "TP" or "System"
    std::string name;
    zyn::Dict values;
  };
  // Applies the changes in order, then waits until every changed component that was
  // online and ready before is so again. The wait ends after `limitSeconds` of requested
  // sleep with a warning naming the components not ready. The number of components changed.
  int updateConfigurationDiffs(const std::shared_ptr<zyn::Logger>& logger, const std::string& source,
                               const std::vector<ConfigChange>& changes, const SleepCallback& sleep,
                               const BackupCallback& backup = nullptr, int limitSeconds = 600);

  // --- installed process elements (InstalledCfg.cc; the types in InstalledCfg.h) ---
  // The names of the items whose "PE_SPECIFIER" is the kind (Framework_PE_group, ...).
  std::vector<std::string> getInstalledSnapshot(int kind);
  std::map<std::string, GroupCfg> getInstalledGroups();
  std::map<std::string, OperationCfg> getInstalledOperations();
  std::map<std::string, TPCfg> getInstalledTPs();
  std::vector<std::string> getInstalledOperationNames();
  std::vector<std::string> getInstalledTPNames();
  // Made once.
  InstalledCfgMgr& getInstalledConfigMgr();
  // A user group from the first task processor's first group ("gr_" -> "ug_", "_<n>"):
  // installed groups of the names before the first free one are removed; the task
  // processors are added to it. The new group's name. zyn::ValueError for a task
  // processor that is not installed or a first one in no group.
  std::string createUserGroup(const std::vector<std::string>& taskProcessors, const std::string& displayName,
                              const std::shared_ptr<zyn::Logger>& logger);
  // The task processors' items (parent 2) with those keys, to the listener.
  void subscribeTaskProcessors(const std::shared_ptr<TaskProcessorListener>& listener,
                               const std::vector<std::string>& keys = DefaultTaskProcessorKeys);
  // Writes "unsubscribe <id>" (a debug line); a subscribed listener is unsubscribed once.
  void unsubscribeTaskProcessors(TaskProcessorListener& listener);

  // The finder's reply; isx64: its "x64" ("true", "false", absent: false; other text a
  // zyn::TypeError). Both need a reply (zyn::UsageError otherwise).
  zyn::Element getServerXML() const;
  bool isx64() const;

  // --- service wrappers (cached; see serviceWrapper) ---
  std::shared_ptr<WrapProcessResourceStore::Wrapper> getProcessResourceStore();
  std::shared_ptr<WrapJobStore::Wrapper> getJobStore();
  std::shared_ptr<WrapNotificationServer::Wrapper> getNotificationServer();
  std::shared_ptr<WrapStorageMgr::Wrapper> getDefaultStorageServer();
  std::shared_ptr<WrapImpositionService::Wrapper> getImpositionService();
  std::shared_ptr<WrapProoflineService::Wrapper> getProoflineService();
  // For "TP" the storage server and the process-resource store are pinged first (a line
  // each on standard output); then the core server uninstalls the component.
  void uninstallComponent(const std::string& type, const std::string& name);

  // --- imports ---
  // {"Templates": "Impo_TemplatePath", "Marks": "Impo_MarksPath"} of the imposition
  // service's cached configuration (empty texts when absent); asked once.
  const std::map<std::string, std::string>& getImpositionPaths();
  // ImportJobArchive (ImportJobArchive.h) through this connection.
  std::optional<std::string> importJobArchive(const std::string& archive, zyn::Logger& logger,
                                              const std::function<void(PRImport::PRInstallData&)>& mapper = nullptr,
                                              const std::function<bool(const std::string&)>& filter = nullptr);

  // --- what the service getters share ---
  // The service component's reference narrowed to Iface; a reference of another interface
  // raises "<component> is not a <interfaceName>" (ConnectToServerException).
  template <class Iface>
  typename Iface::_var_type narrowService(const std::string& component, const char* interfaceName) const {
    CORBA::Object_var obj = ConnectToServer::get_component_object(_sid, _zcs.in(), component, Framework::component_SERVICE);
    typename Iface::_var_type ref = Iface::_narrow(obj.in());
    if (CORBA::is_nil(ref)) throw ConnectToServerException(component + " is not a " + interfaceName);
    return ref;
  }
  // The cached wrapper of a service, made on first use as W(*this, reference); nothing is
  // cached when the look-up or the wrapper fails, so the next call asks again.
  template <class Iface, class W>
  std::shared_ptr<W> serviceWrapper(std::shared_ptr<W>& cache, const std::string& component,
                                    const char* interfaceName) {
    if (!cache) {
      typename Iface::_var_type ref = narrowService<Iface>(component, interfaceName);
      cache = std::make_shared<W>(*this, ref.in());
    }
    return cache;
  }

  // One snapshot of the core server: deliverValues, the keys needSpecified with
  // deliverAlways, the filter, every item.
  std::vector<Utils::NativeDict> snapshot(const Utility::Filter& filter, const std::vector<std::string>& keys);

 private:
  std::pair<std::optional<std::string>, std::vector<std::string>> mainAndHosts();

  Framework::ZynaroCoreServer_var _zcs;
  Framework::SessionIdentification _sid;
  std::shared_ptr<zyn::Logger> _logger;
  std::map<ComponentKey, std::shared_ptr<WrapComponent::Wrapper>> _components;
  std::optional<std::vector<std::shared_ptr<WrapLauncher::Wrapper>>> _launchers;
  std::shared_ptr<WrapProcessResourceStore::Wrapper> _prStore;
  std::shared_ptr<WrapJobStore::Wrapper> _jobStore;
  std::shared_ptr<WrapNotificationServer::Wrapper> _notificationServer;
  std::shared_ptr<WrapStorageMgr::Wrapper> _storage;
  std::shared_ptr<WrapImpositionService::Wrapper> _imposition;
  std::shared_ptr<WrapProoflineService::Wrapper> _proofline;
  std::shared_ptr<InstalledCfgMgr> _installed;
  std::optional<std::map<std::string, std::string>> _impositionPaths;
};

// "<n> components not ready after <seconds> s: <type> <name>, ...".
std::string NotReadyText(const std::vector<ComponentKey>& notReady, int seconds);

// The keys needSpecified with deliverAlways.
Utility::KeysNeeded NeedSpecified(const std::vector<std::string>& keys);
// A snapshot request: values delivered, the keys needSpecified with deliverAlways, every item.
Utility::SubscribeRequest SnapshotRequest(const Utility::Filter& filter, const std::vector<std::string>& keys);

// Filters of the snapshots.
Utility::Filter KeyOpVal(const std::string& key, Utility::BinaryOperator op, const Utility::DictionaryValue& value);
Utility::Filter KeyOpVals(const std::string& key, Utility::BinaryOperator op,
                          const std::vector<Utility::DictionaryValue>& values);
Utility::Filter HasParent(Utility::UUIDType parent);
Utility::Filter Cmr(Utility::CMR cmr);
Utility::Filter FilterAnd(std::vector<Utility::Filter> filters);
Utility::Filter FilterOr(std::vector<Utility::Filter> filters);

}  // namespace ZynIDL::WrapCoreServer
