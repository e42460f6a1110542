/*
 * Reads groups, operations and task processors from the core server over CORBA and keeps what was
 * read. Each configuration struct fetches itself in its constructor, so building one costs remote
 * calls and yields a snapshot that does not follow later changes. InstalledCfgMgr fills its caches
 * from those structs and from Wrapper::getInstalledSnapshot, which supplies the ids of one kind.
 * createUserGroup changes the server's groups and must then call forgetGroup so that the manager's
 * caches follow.
 */
#include "server_interface/ZynIDL/InstalledCfg.h"

#include <algorithm>

namespace ZynIDL::WrapCoreServer {

namespace {

std::vector<std::string> IdsOf(const Framework::seqProcessElementIDs& ids) {
  std::vector<std::string> out;
  out.reserve(ids.length());
  for (CORBA::ULong i = 0; i < ids.length(); ++i) out.emplace_back(ids[i].in());
  return out;
}

// A list as the debugging texts print it: ['a', 'b'].
std::string ListText(const std::vector<std::string>& items) {
  zyn::List list;
  for (const std::string& item : items) list.emplace_back(item);
  return zyn::Value(list).repr();
}

// Builds one configuration per installed id of the kind, each with its own remote calls, so the
// cost grows with the number of elements. An exception from one constructor abandons the whole
// map.
template <class Cfg>
std::map<std::string, Cfg> CfgMap(Wrapper& core, int kind) {
  std::map<std::string, Cfg> out;
  for (const std::string& id : core.getInstalledSnapshot(kind)) out.emplace(id, Cfg(id, core));
  return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, since an empty one matches at
  // every position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TPCfg::TPCfg(const std::string& tpId, Wrapper& core) : id(tpId) {
  // The reference is a local _var, released when the constructor ends; only the copied strings
  // stay in the struct.
  Framework::TaskProcessor_cfg_var ref = core.zcs()->getTaskProcessor(core.sid(), id.c_str());
  Framework::seqProcessElementIDs_var g = ref->getGroups(core.sid());
  groups = IdsOf(g.in());
  Framework::seqResourceSharingIDs_var s = ref->getSharingIDs(core.sid());
  for (CORBA::ULong i = 0; i < s->length(); ++i) sharingids.emplace_back(s[i].in());
}

std::string TPCfg::str() const { return "<TPCfg " + id + " " + ListText(groups) + ">"; }

OperationCfg::OperationCfg(const std::string& operationId, Wrapper& core) : id(operationId) {
  Framework::Operation_cfg_var ref = core.zcs()->getOperation(core.sid(), id.c_str());
  Framework::seqProcessElementIDs_var g = ref->getGroups(core.sid());
  groups = IdsOf(g.in());
  CORBA::String_var s = ref->get_primary_operation_signature(core.sid());
  signature = s.in();
}

std::string OperationCfg::str() const {
  return "<OperationCfg " + id + " " + ListText(groups) + " " + signature + ">";
}

// Makes one getSignature call per operation on top of four others, so a group with three
// operations costs seven calls. Unlike the other two structs it keeps its object reference, which
// getGroupOperationParams uses later.
GroupCfg::GroupCfg(const std::string& groupId, Wrapper& core) : id(groupId) {
  ref = core.zcs()->getGroup(core.sid(), id.c_str());
  Framework::seqProcessElementIDs_var ops = ref->getOperations(core.sid());
  operations = IdsOf(ops.in());
  for (const std::string& op : operations) {
    CORBA::String_var s = ref->getSignature(core.sid(), op.c_str());
    signatureMap[op] = s.in();
  }
  Framework::seqProcessElementIDs_var tps = ref->getTaskProcessors(core.sid());
  taskProcessors = IdsOf(tps.in());
  Framework::DisplayName_var name = ref->getDisplayName(core.sid());
  displayName = Utils::fromUTFStrVal(name.in());
}

std::vector<TPCfg> GroupCfg::getTaskProcessors(Wrapper& core) const {
  std::vector<TPCfg> out;
  for (const std::string& tp : taskProcessors) out.emplace_back(tp, core);
  return out;
}

std::string GroupCfg::str() const {
  return "<GroupCfg " + id + " (" + displayName + ") " + ListText(operations) + " " + ListText(taskProcessors) + ">";
}

const std::vector<std::string>& InstalledCfgMgr::groupIds() {
  // An empty list means not yet read, which is why forgetGroup only has to clear it to force a new
  // request.
  if (_groupIds.empty()) _groupIds = _core.getInstalledSnapshot(Framework_PE_group);
  return _groupIds;
}

bool InstalledCfgMgr::hasGroup(const std::string& id) {
  const auto& ids = groupIds();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const GroupCfg& InstalledCfgMgr::getGroup(const std::string& id) {
  auto it = _groups.find(id);
  // The configuration is built before it is stored, so a throwing constructor leaves no entry and
  // the next call tries again. Map nodes do not move, so a returned reference survives later
  // additions and lasts until forgetGroup erases that id.
  if (it == _groups.end()) it = _groups.emplace(id, GroupCfg(id, _core)).first;
  return it->second;
}

const std::vector<std::string>& InstalledCfgMgr::getOperationList() {
  if (_operationIds.empty()) _operationIds = _core.getInstalledSnapshot(Framework_PE_operation);
  return _operationIds;
}

const OperationCfg& InstalledCfgMgr::getOperationMap(const std::string& operation) {
  auto it = _operations.find(operation);
  if (it == _operations.end()) it = _operations.emplace(operation, OperationCfg(operation, _core)).first;
  return it->second;
}

std::vector<GroupCfg> InstalledCfgMgr::getGroupsForOperation(const std::string& operation) {
  const auto& ops = getOperationList();
  if (std::find(ops.begin(), ops.end(), operation) == ops.end()) return {};
  std::vector<GroupCfg> out;
  // Copied first: getGroup may add to the caches.
  const std::vector<std::string> groups = getOperationMap(operation).groups;
  for (const std::string& g : groups) out.push_back(getGroup(g));
  return out;
}

const std::map<std::string, std::optional<ConfigDict>>& InstalledCfgMgr::getGroupOperationParams(
    const std::string& group) {
  auto it = _groupParams.find(group);
  if (it != _groupParams.end()) return it->second;
  const GroupCfg& cfg = getGroup(group);
  std::map<std::string, std::optional<ConfigDict>> params;
  for (const std::string& op : cfg.operations) {
    Utility::Blob_var view = cfg.ref->getParameterView(_core.sid(), op.c_str());
    // The view is a counted byte buffer, so its length is passed along instead of relying on a
    // terminating zero.
    params.emplace(op, ParseViewPTL(std::string_view(reinterpret_cast<const char*>(view->get_buffer()), view->length())));
  }
  // Stored only once complete: an exception in the loop leaves no half-filled entry behind.
  return _groupParams.emplace(group, std::move(params)).first->second;
}

// Erasing ends the life of references handed out by getGroup and getGroupOperationParams for this
// id. An id that was not cached is no error.
void InstalledCfgMgr::forgetGroup(const std::string& id) {
  _groupIds.clear();
  _groups.erase(id);
  _groupParams.erase(id);
}

std::vector<std::string> Wrapper::getInstalledSnapshot(int kind) {
  std::vector<std::string> names;
  for (const Utils::NativeDict& item :
       snapshot(KeyOpVal("PE_SPECIFIER", Utility::operatorEQUAL, Utils::idlUtilityInteger(kind)), {kInternalName})) {
    const Utils::NativeValue* name = Utils::Find(item, kInternalName);
    const auto* text = name ? std::get_if<zyn::Value>(name) : nullptr;
    // One item without a text name fails the whole call; callers never get a shortened list.
    if (!text || !text->isText()) throw zyn::TypeError(std::string(kInternalName) + " of an installed element is not a text");
    names.push_back(text->asText());
  }
  return names;
}

std::map<std::string, GroupCfg> Wrapper::getInstalledGroups() { return CfgMap<GroupCfg>(*this, Framework_PE_group); }
std::map<std::string, OperationCfg> Wrapper::getInstalledOperations() {
  return CfgMap<OperationCfg>(*this, Framework_PE_operation);
}
std::map<std::string, TPCfg> Wrapper::getInstalledTPs() { return CfgMap<TPCfg>(*this, Framework_PE_taskprocessor); }
std::vector<std::string> Wrapper::getInstalledOperationNames() { return getInstalledSnapshot(Framework_PE_operation); }
std::vector<std::string> Wrapper::getInstalledTPNames() { return getInstalledSnapshot(Framework_PE_taskprocessor); }

InstalledCfgMgr& Wrapper::getInstalledConfigMgr() {
  // Created on first use and kept with the wrapper. The manager holds a reference back to this
  // wrapper, so it must not be used after the wrapper is gone.
  if (!_installed) _installed = std::make_shared<InstalledCfgMgr>(*this);
  return *_installed;
}

std::string Wrapper::createUserGroup(const std::vector<std::string>& taskProcessors, const std::string& displayName,
                                     const std::shared_ptr<zyn::Logger>& logger) {
  // The arguments are checked in full before anything is removed or created, so a rejected call
  // leaves the server's groups as they were.
  if (taskProcessors.empty()) throw zyn::ValueError("createUserGroup: no task processor");
  const std::vector<std::string> installed = getInstalledTPNames();
  for (const std::string& tp : taskProcessors)
    if (std::find(installed.begin(), installed.end(), tp) == installed.end())
      throw zyn::ValueError("createUserGroup: task processor " + tp + " is not installed");
  const TPCfg first(taskProcessors.front(), *this);
  if (first.groups.empty()) throw zyn::ValueError("createUserGroup: task processor " + first.id + " is in no group");
  const std::string& source = first.groups.front();
  // For a source gr_screen the base is ug_screen_, and the candidates are ug_screen_1, ug_screen_2
  // and so on.
  const std::string base = Replaced(source, "gr_", "ug_") + "_";
  InstalledCfgMgr& mgr = getInstalledConfigMgr();
  int counter = 1;
  std::vector<std::string> removed;
  // Removes the consecutive run of existing numbers and stops at the first free one. With
  // ug_screen_1 and ug_screen_2 installed, both are removed and the new group becomes ug_screen_3.
  // The manager's list stays unchanged during the loop, which the rising counter makes harmless.
  for (; mgr.hasGroup(base + std::to_string(counter)); ++counter) {
    _zcs->removeGroup(_sid, (base + std::to_string(counter)).c_str());
    removed.push_back(base + std::to_string(counter));
  }
  const std::string name = base + std::to_string(counter);
  // The caches would still name the removed groups, and lack the new one.
  for (const std::string& id : removed) mgr.forgetGroup(id);
  mgr.forgetGroup(name);
  Framework::Group_cfg::specifier specifier;
  specifier.constitution(Framework::Group_cfg::homogeneous);
  _zcs->cloneGroup(_sid, source.c_str(), name.c_str(), Utils::idlFrameworkDisplayName(zyn::Value(displayName)),
                   specifier);
  if (logger) logger->info("User group " + name + " (" + displayName + ") created.");
  for (const std::string& tp : taskProcessors) {
    _zcs->addTaskProcessorToGroup(_sid, tp.c_str(), name.c_str());
    if (logger) logger->info("TP " + tp + " added.", 1);
  }
  return name;
}

void Wrapper::subscribeTaskProcessors(const std::shared_ptr<TaskProcessorListener>& listener,
                                      const std::vector<std::string>& keys) {
  Subscription::Subscribe(listener, Subscription::SnapshotUpdateRequest(HasParent(2), keys),
                          [this](const Utility::SubscribeRequest& request, Framework::Handler_ptr handler) {
                            return _zcs->subscribe(_sid, request, handler);
                          });
}

void Wrapper::unsubscribeTaskProcessors(TaskProcessorListener& listener) {
  // Read only for the printed line: without a wrapper or an id it says None, and Unsubscribe is
  // called all the same.
  const ConnectToServer::ListenerWrapper* wrapper = listener.listenerWrapper();
  const bool subscribed = wrapper && wrapper->_subscribeID;
  zyn::Print("unsubscribe " + (subscribed ? std::to_string(*wrapper->_subscribeID) : std::string("None")));
  Subscription::Unsubscribe(listener, [this](CORBA::Long id) { _zcs->unsubscribe(_sid, id); });
}

}  // namespace ZynIDL::WrapCoreServer
