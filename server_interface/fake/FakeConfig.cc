#include "server_interface/fake/FakeConfig.h"

#include <algorithm>
#include <set>

namespace zyn_fake {

namespace {

std::string TextOf(const Utility::Blob& blob) {
  return std::string(reinterpret_cast<const char*>(blob.get_buffer()), blob.length());
}

Utility::Blob* NewBlob(const std::string& text) { return new Utility::Blob(BlobOf(text)); }

}  // namespace

FakeCoreConfig::FakeCoreConfig(const Json& scenario, Recorder& rec)
    : config_(scenario.value("config", Json::object())),
      statePolls_(scenario.value("state_polls", Json::object())),
      faults_(Json{{"faults", scenario.value("faults", Json::object())}}),
      rec_(rec) {}

bool FakeCoreConfig::Serves(const std::string& op) {
  static const std::set<std::string> served = {
      "getConfigurationData",       "getConfigurationView",       "setConfigurationData",
      "getSystemConfigurationData", "getSystemConfigurationView", "setSystemConfigurationData",
      "setCachedComponentDescriptor"};
  return served.count(op) != 0;
}

void FakeCoreConfig::RaiseDeclared(const std::string& op, bool illegalName, bool descriptor, bool generalFailure) {
  const Json fault = FaultOf(faults_, op);
  if (!fault.contains("raise")) return;
  const std::string name = fault["raise"].get<std::string>();
  if (name == "IllegalName" && illegalName) throw Framework::CLS::IllegalName();
  if (name == "DescriptorException" && descriptor) throw Framework::DescriptorException();
  if (name == "GeneralFailure" && generalFailure) throw Framework::CLS::GeneralFailure();
  throw CORBA::BAD_PARAM();  // a scenario naming an exception the operation cannot raise
}

Json FakeCoreConfig::ComponentLine(const char* op, const Framework::SessionIdentification& sid,
                                   const Framework::ComponentInfo& info) {
  Json line = Line(op, sid);
  line["component"] = FromNative(info.name);
  line["type"] = EnumName(Framework::_tc_ComponentRegistrationType, info.type);
  return line;
}

Utility::Blob* FakeCoreConfig::ComponentText(const Framework::ComponentInfo& info, const char* which) {
  const Json components = config_.value("components", Json::object());
  const std::string name = FromNative(info.name);
  if (!components.contains(name) || !components[name].contains(which)) throw Framework::CLS::IllegalName();
  return NewBlob(components[name][which].get<std::string>());
}

Utility::Blob* FakeCoreConfig::SystemText(const char* which) {
  return NewBlob(config_.value("system", Json::object()).value(which, std::string()));
}

Utility::Blob* FakeCoreConfig::getConfigurationData(const Framework::SessionIdentification& sid,
                                                    const Framework::ComponentInfo& info) {
  rec_.Write(ComponentLine("getConfigurationData", sid, info));
  RaiseDeclared("getConfigurationData", true, false, true);
  return ComponentText(info, "data");
}

Utility::Blob* FakeCoreConfig::getConfigurationView(const Framework::SessionIdentification& sid,
                                                    const Framework::ComponentInfo& info) {
  rec_.Write(ComponentLine("getConfigurationView", sid, info));
  RaiseDeclared("getConfigurationView", true, false, true);
  return ComponentText(info, "view");
}

void FakeCoreConfig::setConfigurationData(const Framework::SessionIdentification& sid,
                                          const Framework::ComponentInfo& info, const Utility::Blob& data) {
  Json line = ComponentLine("setConfigurationData", sid, info);
  line["data"] = TextOf(data);
  rec_.Write(line);
  RaiseDeclared("setConfigurationData", true, false, true);
}

Utility::Blob* FakeCoreConfig::getSystemConfigurationData(const Framework::SessionIdentification& sid) {
  rec_.Write(Line("getSystemConfigurationData", sid));
  RaiseDeclared("getSystemConfigurationData", false, false, false);
  return SystemText("data");
}

Utility::Blob* FakeCoreConfig::getSystemConfigurationView(const Framework::SessionIdentification& sid) {
  rec_.Write(Line("getSystemConfigurationView", sid));
  RaiseDeclared("getSystemConfigurationView", false, false, false);
  return SystemText("view");
}

void FakeCoreConfig::setSystemConfigurationData(const Framework::SessionIdentification& sid,
                                                const Utility::Blob& data) {
  Json line = Line("setSystemConfigurationData", sid);
  line["data"] = TextOf(data);
  rec_.Write(line);
  RaiseDeclared("setSystemConfigurationData", false, false, false);
}

void FakeCoreConfig::setCachedComponentDescriptor(const Framework::SessionIdentification& sid,
                                                  const Framework::ComponentInfo& info,
                                                  const Utility::Dictionary& dict) {
  Json line = ComponentLine("setCachedComponentDescriptor", sid, info);
  line["dict"] = DictToJson(dict);
  rec_.Write(line);
  RaiseDeclared("setCachedComponentDescriptor", true, true, true);
}

Json FakeCoreConfig::PolledItems(const Json& items, const Utility::SnapshotRequest& request) {
  const Utility::Filter& f = request.filter;
  if (f._d() != Utility::fet_KeyOpVal || f.keyopval().Op != Utility::operatorEQUAL ||
      FromNative(f.keyopval().Key) != "NameKey" || f.keyopval().Val._d() != Utility::isString)
    return items;
  const std::string name = FromNative(f.keyopval().Val.strVal());
  if (!statePolls_.contains(name) || statePolls_[name].empty()) return items;
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    n = polls_[name]++;
  }
  const Json& states = statePolls_[name];
  const Json state = states[std::min(n, states.size() - 1)];
  Json out = items;
  for (Json& item : out) {
    bool named = false;
    for (const Json& kv : item.value("dict", Json::array()))
      if (kv[0] == "NameKey" && kv[1] == Json{{"isString", name}}) named = true;
    if (!named) continue;
    Json dict = Json::array();
    for (const Json& kv : item["dict"])
      if (kv[0] != "StatusKey") dict.push_back(kv);
    dict.push_back(Json::array({"StatusKey", Json{{"isInteger", state}}}));
    item["dict"] = dict;
  }
  return out;
}

}  // namespace zyn_fake
