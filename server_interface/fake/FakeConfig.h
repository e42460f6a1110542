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
// Faults: "raise" "IllegalName", "DescriptorException" or "GeneralFailure" where the
// operation declares it.
// Record: setConfigurationData and setSystemConfigurationData {"op", session, "component",
// "type", "data" (text)}; setCachedComponentDescriptor {"op", session, "component", "type",
// "dict" (as the scenario writes dictionaries)}; the getters {"op", session, "component",
// "type"} (the system ones {"op", session}).
#pragma once

#include <map>
#include <mutex>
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

 protected:
  // The scenario's items for one snapshot, with the polled states of "state_polls".
  Json PolledItems(const Json& items, const Utility::SnapshotRequest& request);

 private:
  Json ComponentLine(const char* op, const Framework::SessionIdentification& sid, const Framework::ComponentInfo& info);
  Utility::Blob* ComponentText(const Framework::ComponentInfo& info, const char* which);
  Utility::Blob* SystemText(const char* which);
  // The fault's "raise", where the operation declares that exception.
  void RaiseDeclared(const std::string& op, bool illegalName, bool descriptor, bool generalFailure);

  Json config_;
  Json statePolls_;
  Json faults_;
  Recorder& rec_;
  std::mutex mu_;  // polls_: upcalls run on several ORB threads
  std::map<std::string, size_t> polls_;
};

}  // namespace zyn_fake
