/*
 * Answers configuration requests from a JSON scenario and leaves a record line for each call. The
 * component and system operations record first, then raise a scripted fault if there is one, then
 * answer. The look-ups of groups, operations and task processors create a servant on first use and
 * hand out the same reference afterwards. Setters only record, so later reads still give the
 * scenario's texts; removeGroup alone has an effect, as PolledItems drops the removed names. The
 * mutex mu_ guards the servants, the removed names and the poll counters, which all request
 * threads share.
 */
#include "server_interface/fake/FakeConfig.h"

#include <zynidl/fake/ProcessElementMgrFake.hh>

#include <algorithm>
#include <set>

namespace zyn_fake {

namespace {

// The length is passed explicitly because a blob is not null-terminated and may hold zero bytes.
std::string TextOf(const Utility::Blob& blob) {
  return std::string(reinterpret_cast<const char*>(blob.get_buffer()), blob.length());
}

// The result is allocated because the CORBA mapping has the caller of an operation free a returned
// sequence.
Utility::Blob* NewBlob(const std::string& text) { return new Utility::Blob(BlobOf(text)); }

// The reason reaches the client as a blob, for example "groups g1 does not exist".
[[noreturn]] void NoSuchElement(const std::string& what) {
  throw Framework::ProcessElementException(Framework::does_not_exist, BlobOf(what + " does not exist"));
}

// Sets the length before filling, since a sequence may not be indexed past it. Assigning a const
// char* makes the element copy the text, which it must, as the converted string dies at the end of
// the statement.
template <class Seq = Framework::seqProcessElementIDs>
Seq* IdsOf(const Json& ids) {
  auto* out = new Seq;
  out->length(static_cast<CORBA::ULong>(ids.size()));
  CORBA::ULong i = 0;
  for (const Json& id : ids) (*out)[i++] = ToNative(id.get<std::string>()).c_str();
  return out;
}

// The ordered JSON type keeps the keys in the scenario's order, so clients see the ids in that
// order.
Json KeysOf(const Json& object) {
  Json keys = Json::array();
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The element's part of the scenario; the process-element exception when it is not listed.
const Json& Part(const Json& description, const char* key, const char* what) {
  // The test must come first, because operator[] on a const JSON object is undefined for an absent
  // key. The result refers into the description and lives no longer than it.
  if (!description.contains(key)) NoSuchElement(what);
  return description[key];
}

// Keeps its own copy of the description, as the one it is built from is local to getGroup. The
// faults and the recorder are held by reference in FakePeer and must outlive the servant.
class FakeGroupCfg : public FakePeer<Fake_Group_cfg> {
 public:
  FakeGroupCfg(const std::string& id, const Json& d, const Json& faults, Recorder& rec)
      : FakePeer<Fake_Group_cfg>("Group_cfg " + id, faults, rec), d_(d) {}
  Framework::seqProcessElementIDs* getOperations(const Framework::SessionIdentification&) override {
    // A group without "operations" gives an empty list here, while asking for one of its
    // operations by name raises the process-element exception.
    return IdsOf(KeysOf(d_.value("operations", Json::object())));
  }
  char* getSignature(const Framework::SessionIdentification&, const char* op) override {
    // A listed operation without a signature answers with an empty string; an unlisted one raises.
    // The string_dup hands the caller a copy that it frees.
    return CORBA::string_dup(ToNative(Operation(op).value("signature", std::string())).c_str());
  }
  Utility::Blob* getParameterView(const Framework::SessionIdentification&, const char* op) override {
    // Unlike the signature, the view is required: a listed operation without one raises "parameter
    // view does not exist".
    return NewBlob(Part(Operation(op), "view", "parameter view").get<std::string>());
  }
  Framework::seqProcessElementIDs* getTaskProcessors(const Framework::SessionIdentification&) override {
    return IdsOf(d_.value("task_processors", Json::array()));
  }
  Framework::DisplayName* getDisplayName(const Framework::SessionIdentification&) override {
    auto* name = new Framework::DisplayName;
    // Setting this union member also selects the discriminator, so no separate call for it is
    // needed.
    name->utf_strVal(ToNative(d_.value("display_name", std::string())).c_str());
    return name;
  }

 private:
  // Converts the id from the native code set before the look-up, since scenario keys are UTF-8.
  // The returned reference points into d_ and stays valid as long as the servant.
  const Json& Operation(const char* op) {
    const Json& ops = Part(d_, "operations", "operation");
    return Part(ops, FromNative(op).c_str(), "operation");
  }
  Json d_;
};

// Absent "groups" or "signature" entries give an empty list or an empty string, not an exception.
class FakeOperationCfg : public FakePeer<Fake_Operation_cfg> {
 public:
  FakeOperationCfg(const std::string& id, const Json& d, const Json& faults, Recorder& rec)
      : FakePeer<Fake_Operation_cfg>("Operation_cfg " + id, faults, rec), d_(d) {}
  Framework::seqProcessElementIDs* getGroups(const Framework::SessionIdentification&) override {
    return IdsOf(d_.value("groups", Json::array()));
  }
  char* get_primary_operation_signature(const Framework::SessionIdentification&) override {
    return CORBA::string_dup(ToNative(d_.value("signature", std::string())).c_str());
  }

 private:
  Json d_;
};

class FakeTaskProcessorCfg : public FakePeer<Fake_TaskProcessor_cfg> {
 public:
  FakeTaskProcessorCfg(const std::string& id, const Json& d, const Json& faults, Recorder& rec)
      : FakePeer<Fake_TaskProcessor_cfg>("TaskProcessor_cfg " + id, faults, rec), d_(d) {}
  Framework::seqProcessElementIDs* getGroups(const Framework::SessionIdentification&) override {
    return IdsOf(d_.value("groups", Json::array()));
  }
  Framework::seqResourceSharingIDs* getSharingIDs(const Framework::SessionIdentification&) override {
    // The sequence type is named because IdsOf would otherwise build a list of process-element
    // ids.
    return IdsOf<Framework::seqResourceSharingIDs>(d_.value("sharing_ids", Json::array()));
  }

 private:
  Json d_;
};

}  // namespace

// Absent sections become empty objects, so a minimal scenario works. The faults are wrapped again
// under "faults" to keep the shape of a scenario, which FaultOf and DelayOrExit expect.
FakeCoreConfig::FakeCoreConfig(const Json& scenario, Recorder& rec)
    : config_(scenario.value("config", Json::object())),
      elements_(scenario.value("process_elements", Json::object())),
      statePolls_(scenario.value("state_polls", Json::object())),
      faults_(Json{{"faults", scenario.value("faults", Json::object())}}),
      rec_(rec) {}

// The names match the operations implemented below, so an operation added there needs its name
// here as well.
bool FakeCoreConfig::Serves(const std::string& op) {
  static const std::set<std::string> served = {
      "getConfigurationData",       "getConfigurationView",       "setConfigurationData",
      "getSystemConfigurationData", "getSystemConfigurationView", "setSystemConfigurationData",
      "setCachedComponentDescriptor", "getGroup",                   "getOperation",
      "getTaskProcessor",           "removeGroup",                "cloneGroup",
      "addTaskProcessorToGroup"};
  return served.count(op) != 0;
}

// The three flags say which user exceptions the calling operation may raise. With "raise" set to
// "GeneralFailure", getConfigurationData throws that exception, but getSystemConfigurationData,
// which passes false three times, throws BAD_PARAM. Without a "raise" entry the call returns and
// the operation goes on.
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

// An unknown component and a known one lacking the requested text both raise IllegalName.
Utility::Blob* FakeCoreConfig::ComponentText(const Framework::ComponentInfo& info, const char* which) {
  const Json components = config_.value("components", Json::object());
  const std::string name = FromNative(info.name);
  if (!components.contains(name) || !components[name].contains(which)) throw Framework::CLS::IllegalName();
  return NewBlob(components[name][which].get<std::string>());
}

// A scenario without a system section or without this text answers with an empty blob and raises
// nothing.
Utility::Blob* FakeCoreConfig::SystemText(const char* which) {
  return NewBlob(config_.value("system", Json::object()).value(which, std::string()));
}

Utility::Blob* FakeCoreConfig::getConfigurationData(const Framework::SessionIdentification& sid,
                                                    const Framework::ComponentInfo& info) {
  // Written before the fault is raised, so a call that fails on purpose still shows up in the
  // record.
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
  // The data goes to the record only; getConfigurationData keeps answering from the scenario.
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
  // The one operation here that may also raise DescriptorException, hence the second flag.
  RaiseDeclared("setCachedComponentDescriptor", true, true, true);
}

// Records the request before the look-up, so a request for an unlisted id is on record too. The
// kind is both the section of "process_elements" that is searched and the first word of the
// exception's text.
Json FakeCoreConfig::Described(const char* op, const Framework::SessionIdentification& sid, const char* kind,
                                      const char* id) {
  Json line = Line(op, sid);
  line["id"] = FromNative(id);
  rec_.Write(line);
  const Json all = elements_.value(kind, Json::object());
  if (!all.contains(FromNative(id))) NoSuchElement(std::string(kind) + " " + FromNative(id));
  return all[FromNative(id)];
}

CORBA::Object_ptr FakeCoreConfig::Servant(const std::string& kind, const std::string& id, const Json& description) {
  // Held through creation, so two first requests for one element cannot activate two servants.
  std::lock_guard<std::mutex> lock(mu_);
  // The kind is part of the key, which keeps a group and an operation with the same id apart. A
  // new entry starts as a nil reference, and the description matters only then: later calls reuse
  // the servant with its first copy.
  CORBA::Object_var& ref = servants_[kind + "/" + id];
  if (CORBA::is_nil(ref)) {
    PortableServer::ServantBase* servant = nullptr;
    if (kind == "groups") servant = new FakeGroupCfg(id, description, faults_, rec_);
    else if (kind == "operations") servant = new FakeOperationCfg(id, description, faults_, rec_);
    else servant = new FakeTaskProcessorCfg(id, description, faults_, rec_);
    PortableServer::POA_var poa = servant->_default_POA();
    PortableServer::ObjectId_var oid = poa->activate_object(servant);
    ref = poa->id_to_reference(oid);
    servant->_remove_ref();  // the POA holds it
  }
  // The map keeps its own reference, so the caller gets a duplicate to release.
  return CORBA::Object::_duplicate(ref.in());
}

Framework::Group_cfg_ptr FakeCoreConfig::getGroup(const Framework::SessionIdentification& sid, const char* id) {
  // Throws for an unlisted id, so no servant is ever made for one.
  const Json d = Described("getGroup", sid, "groups", id);
  CORBA::Object_var ref = Servant("groups", FromNative(id), d);
  // _narrow returns a new reference that passes to the caller, while the _var releases the untyped
  // one on return.
  return Framework::Group_cfg::_narrow(ref.in());
}

Framework::Operation_cfg_ptr FakeCoreConfig::getOperation(const Framework::SessionIdentification& sid, const char* id) {
  const Json d = Described("getOperation", sid, "operations", id);
  CORBA::Object_var ref = Servant("operations", FromNative(id), d);
  return Framework::Operation_cfg::_narrow(ref.in());
}

Framework::TaskProcessor_cfg_ptr FakeCoreConfig::getTaskProcessor(const Framework::SessionIdentification& sid,
                                                                  const char* id) {
  const Json d = Described("getTaskProcessor", sid, "task_processors", id);
  CORBA::Object_var ref = Servant("task_processors", FromNative(id), d);
  return Framework::TaskProcessor_cfg::_narrow(ref.in());
}

void FakeCoreConfig::removeGroup(const Framework::SessionIdentification& sid, const char* id) {
  Json line = Line("removeGroup", sid);
  line["id"] = FromNative(id);
  rec_.Write(line);
  std::lock_guard<std::mutex> lock(mu_);
  // PolledItems leaves out items with these names. The look-up in getGroup does not consult the
  // set.
  removed_.insert(FromNative(id));
}

// Only records the request: no group is added to the scenario's elements.
void FakeCoreConfig::cloneGroup(const Framework::SessionIdentification& sid, const char* source, const char* group,
                                const Framework::DisplayName& name, const Framework::Group_cfg::specifier& specifier) {
  Json line = Line("cloneGroup", sid);
  line["source"] = FromNative(source);
  line["group"] = FromNative(group);
  line["name"] = ValueToJson(name);
  Json spec{{"type", EnumName(Framework::Group_cfg::_tc_type, specifier._d())}};
  // The constitution may be read only while the discriminator is user, as it belongs to that
  // branch of the union.
  if (specifier._d() == Framework::Group_cfg::user)
    spec["constitution"] = EnumName(Framework::Group_cfg::_tc_tConstitution, specifier.constitution());
  line["specifier"] = spec;
  rec_.Write(line);
}

void FakeCoreConfig::addTaskProcessorToGroup(const Framework::SessionIdentification& sid, const char* taskProcessor,
                                             const char* group) {
  Json line = Line("addTaskProcessorToGroup", sid);
  line["task_processor"] = FromNative(taskProcessor);
  line["group"] = FromNative(group);
  rec_.Write(line);
}

// Drops the items of removed groups, then lets PolledStates script the status of the rest. An item
// is matched by a dict pair such as ["NameKey", {"isString": "g1"}].
Json FakeCoreConfig::PolledItems(const Json& items, const Utility::SnapshotRequest& request) {
  Json kept = Json::array();
  {
    // The inner block ends the lock before PolledStates is called, which takes the same
    // non-recursive mutex and would otherwise deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    for (const Json& item : items) {
      bool gone = false;
      for (const Json& kv : item.value("dict", Json::array()))
        if (kv[0] == "NameKey" && kv[1].contains("isString") && removed_.count(kv[1]["isString"].get<std::string>()))
          gone = true;
      if (!gone) kept.push_back(item);
    }
  }
  return PolledStates(kept, request);
}

// Gives successive polls for one name the successive states of its "state_polls" list. Requests
// with a filter other than NameKey equal to a string get the items unchanged and advance no
// counter.
Json FakeCoreConfig::PolledStates(const Json& items, const Utility::SnapshotRequest& request) {
  const Utility::Filter& f = request.filter;
  // The order of the tests matters: each union member is read only after its discriminator has
  // been checked.
  if (f._d() != Utility::fet_KeyOpVal || f.keyopval().Op != Utility::operatorEQUAL ||
      FromNative(f.keyopval().Key) != "NameKey" || f.keyopval().Val._d() != Utility::isString)
    return items;
  const std::string name = FromNative(f.keyopval().Val.strVal());
  // An empty list must leave here, because size() - 1 below would wrap round to a huge index.
  if (!statePolls_.contains(name) || statePolls_[name].empty()) return items;
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Counts every matching request for the name, even when no item carries it. The first poll
    // gets index 0.
    n = polls_[name]++;
  }
  const Json& states = statePolls_[name];
  // The last state repeats once the list is used up: with states [1, 2, 5], polls one to four give
  // 1, 2, 5 and 5.
  const Json state = states[std::min(n, states.size() - 1)];
  Json out = items;
  for (Json& item : out) {
    bool named = false;
    for (const Json& kv : item.value("dict", Json::array()))
      if (kv[0] == "NameKey" && kv[1] == Json{{"isString", name}}) named = true;
    if (!named) continue;
    // Rebuilds the pairs without any old StatusKey and appends the new one, so the item ends up
    // with exactly one status, whether or not it had one before.
    Json dict = Json::array();
    for (const Json& kv : item["dict"])
      if (kv[0] != "StatusKey") dict.push_back(kv);
    dict.push_back(Json::array({"StatusKey", Json{{"isInteger", state}}}));
    item["dict"] = dict;
  }
  return out;
}

}  // namespace zyn_fake
