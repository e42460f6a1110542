// The fake core server's configuration side: the location service's configuration and
// descriptor operations. The core servant of main.cc derives from it.
//
// Scenario keys (all optional):
//   "config": {"system": {"data": text, "view": text},
//              "components": {"<name>": {"data": text, "view": text}}}
//       getSystemConfigurationData / View, getConfigurationData / View by the component's
//       name (IllegalName for a name not listed or without that text).
//   "state_polls": {"<name>": [status...]}
//       a snapshot asking for the item of that "NameKey" (keyopval EQUAL) gets, the n-th
//       time, the n-th status as its "StatusKey" (the last one repeats); the item itself
//       comes from "items".
//   "process_elements": {
//       "groups": {"<id>": {"operations": {"<operation>": {"signature": text, "view": text}},
//                           "task_processors": [id...], "display_name": text}},
//       "operations": {"<id>": {"groups": [id...], "signature": text}},
//       "task_processors": {"<id>": {"groups": [id...], "sharing_ids": [id...]}}}
//       getGroup, getOperation and getTaskProcessor hand out a Group_cfg, Operation_cfg or
//       TaskProcessor_cfg per id (ProcessElementException does_not_exist for others),
//       which serve what is listed (getOperations, getSignature, getTaskProcessors,
//       getDisplayName, getParameterView; getGroups, get_primary_operation_signature;
//       getGroups, getSharingIDs) and record {"op", "servant": "<interface> <id>"}.
//       Which elements are installed the snapshot tells, from "items" ("PE_SPECIFIER");
//       a group removed with removeGroup leaves the snapshots.
// Faults: "raise" "IllegalName", "DescriptorException" or "GeneralFailure" where the
// operation declares it.
// Record: getGroup, getOperation, getTaskProcessor, removeGroup {"op", session, "id"};
// cloneGroup {"op", session, "source", "group", "name" (the display name's
// {"<kind>": text}), "specifier" {"type"[, "constitution"]}}; addTaskProcessorToGroup
// {"op", session, "task_processor", "group"}; setConfigurationData and setSystemConfigurationData {"op", session, "component",
// "type", "data" (text)}; setCachedComponentDescriptor {"op", session, "component", "type",
// "dict" (as the scenario writes dictionaries)}; the getters {"op", session, "component",
// "type"} (the system ones {"op", session}).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include <zynidl/fake/ZynaroCoreServerFake.hh>

#include "server_interface/fake/FakeCommon.h"

namespace zyn_fake {

class FakeCoreConfig : public Fake_ZynaroCoreServer {
 public:
  FakeCoreConfig(const Json& scenario, Recorder& rec);

  // Whether the operation is served here (and so recorded by its own line).
  static bool Serves(const std::string& op);

  Utility::Blob* getConfigurationData(const Framework::SessionIdentification& sid,
                                      const Framework::ComponentInfo& info) override;
  Utility::Blob* getConfigurationView(const Framework::SessionIdentification& sid,
                                      const Framework::ComponentInfo& info) override;
  void setConfigurationData(const Framework::SessionIdentification& sid, const Framework::ComponentInfo& info,
                            const Utility::Blob& data) override;
  Utility::Blob* getSystemConfigurationData(const Framework::SessionIdentification& sid) override;
  Utility::Blob* getSystemConfigurationView(const Framework::SessionIdentification& sid) override;
  void setSystemConfigurationData(const Framework::SessionIdentification& sid, const Utility::Blob& data) override;
  void setCachedComponentDescriptor(const Framework::SessionIdentification& sid, const Framework::ComponentInfo& info,
                                    const Utility::Dictionary& dict) override;

  Framework::Group_cfg_ptr getGroup(const Framework::SessionIdentification& sid, const char* id) override;
  Framework::Operation_cfg_ptr getOperation(const Framework::SessionIdentification& sid, const char* id) override;
  Framework::TaskProcessor_cfg_ptr getTaskProcessor(const Framework::SessionIdentification& sid,
                                                    const char* id) override;
  void removeGroup(const Framework::SessionIdentification& sid, const char* id) override;
  void cloneGroup(const Framework::SessionIdentification& sid, const char* source, const char* group,
                  const Framework::DisplayName& name, const Framework::Group_cfg::specifier& specifier) override;
  void addTaskProcessorToGroup(const Framework::SessionIdentification& sid, const char* taskProcessor,
                               const char* group) override;

 protected:
  // The scenario's items for one snapshot, with the polled states of "state_polls".
  Json PolledItems(const Json& items, const Utility::SnapshotRequest& request);

 private:
  Json PolledStates(const Json& items, const Utility::SnapshotRequest& request);
  Json ComponentLine(const char* op, const Framework::SessionIdentification& sid, const Framework::ComponentInfo& info);
  Utility::Blob* ComponentText(const Framework::ComponentInfo& info, const char* which);
  Utility::Blob* SystemText(const char* which);
  // The fault's "raise", where the operation declares that exception.
  void RaiseDeclared(const std::string& op, bool illegalName, bool descriptor, bool generalFailure);
  // The element's description under "process_elements"/<kind>; ProcessElementException
  // does_not_exist when it has none.
  Json Described(const char* op, const Framework::SessionIdentification& sid, const char* kind, const char* id);
  // The servant of an element, made on first use: kind and id name it.
  CORBA::Object_ptr Servant(const std::string& kind, const std::string& id, const Json& description);

  Json config_;
  Json elements_;
  std::map<std::string, CORBA::Object_var> servants_;
  std::set<std::string> removed_;
  Json statePolls_;
  Json faults_;
  Recorder& rec_;
  std::mutex mu_;  // polls_, servants_, removed_: upcalls run on several ORB threads
  std::map<std::string, size_t> polls_;
};

}  // namespace zyn_fake
