// The installed process elements of the core server's process-element manager: groups,
// operations and task processors as read once, the caching manager over them, and the
// listener of the task processors' subscription.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server_interface/ZynIDL/Subscription.h"
#include "server_interface/ZynIDL/WrapCoreServer.h"

namespace ZynIDL::WrapCoreServer {

// A task processor: its groups and resource sharing ids.
struct TPCfg {
  TPCfg(const std::string& id, Wrapper& core);
  std::string id;
  std::vector<std::string> groups;
  std::vector<std::string> sharingids;
  std::string str() const;  // "<TPCfg <id> <groups>>"
};

// An operation: its groups and primary signature.
struct OperationCfg {
  OperationCfg(const std::string& id, Wrapper& core);
  std::string id;
  std::vector<std::string> groups;
  std::string signature;
  std::string str() const;  // "<OperationCfg <id> <groups> <signature>>"
};

// A group: its operations with the group's signature of each, its task processors and
// display name.
struct GroupCfg {
  GroupCfg(const std::string& id, Wrapper& core);
  std::string id;
  std::vector<std::string> operations;
  std::map<std::string, std::string> signatureMap;
  std::vector<std::string> taskProcessors;
  std::string displayName;
  // The group's configuration object, for what is read on demand (parameter views).
  Framework::Group_cfg_var ref;

  std::vector<TPCfg> getTaskProcessors(Wrapper& core) const;
  std::string str() const;  // "<GroupCfg <id> (<display name>) <operations> <task processors>>"
};

// What is installed, each part read when first asked for and then kept; the lists of
// installed ids are asked again while they are empty. Belongs to its wrapper's thread.
class InstalledCfgMgr {
 public:
  explicit InstalledCfgMgr(Wrapper& core) : _core(core) {}
  InstalledCfgMgr(const InstalledCfgMgr&) = delete;
  InstalledCfgMgr& operator=(const InstalledCfgMgr&) = delete;

  bool hasGroup(const std::string& id);
  const GroupCfg& getGroup(const std::string& id);
  const std::vector<std::string>& getOperationList();
  const OperationCfg& getOperationMap(const std::string& operation);
  // Empty for an operation that is not installed (nothing asked about it then).
  std::vector<GroupCfg> getGroupsForOperation(const std::string& operation);
  // Operation -> the default parameters of the group's view for it (nothing without one).
  const std::map<std::string, std::optional<ConfigDict>>& getGroupOperationParams(const std::string& group);
  // Forgets a group the server no longer has (and the list of installed groups).
  void forgetGroup(const std::string& id);

 private:
  const std::vector<std::string>& groupIds();

  Wrapper& _core;
  std::vector<std::string> _groupIds;
  std::vector<std::string> _operationIds;
  std::map<std::string, OperationCfg> _operations;
  std::map<std::string, GroupCfg> _groups;
  std::map<std::string, std::map<std::string, std::optional<ConfigDict>>> _groupParams;
};

// A listener of the task processors: every event of an item goes to handleEvent, which a
// derived listener supplies. Runs on ORB threads.
class TaskProcessorListener : public Subscription::SubscribedListener {
 public:
  void handleProps(int eventType, Utility::UUIDType id, const std::string& name,
                   const Utils::NativeDict& props) override {
    handleEvent(eventType, id, name, props);
  }
  virtual void handleEvent(int eventType, Utility::UUIDType id, const std::string& name,
                           const Utils::NativeDict& props) = 0;
};

}  // namespace ZynIDL::WrapCoreServer
