// The fake core server (see FakeServer.h for its command line and scenario).
#include "server_interface/fake/FakeServer.h"
#include "server_interface/fake/FakeCommon.h"
#include "server_interface/fake/FakeConfig.h"
#include "server_interface/fake/ImportOps.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <zynidl/fake/ComponentFake.hh>
#include <zynidl/fake/JobFake.hh>
#include <zynidl/fake/JobStoreFake.hh>
#include <zynidl/fake/LauncherFake.hh>
#include <zynidl/fake/LauncherServiceFake.hh>
#include <zynidl/fake/NotificationServerFake.hh>
#include <zynidl/fake/ImpositionServiceFake.hh>
#include <zynidl/fake/ProcessResourcesFake.hh>
#include <zynidl/fake/ProoflineFake.hh>
#include <zynidl/fake/StorageMgmtFake.hh>
#include <zynidl/fake/ZynaroCoreServerFake.hh>
// After the ORB's own headers: the operation name of a request.
#include <omniORB4/callHandle.h>

namespace zyn_fake {

// Set in Run while the arguments are read, before the ORB, the servants or a thread exist, and
// only read afterwards; so ToNative and FromNative need no lock.
bool gLatin1 = false;  // native char code set ISO-8859-1 instead of UTF-8

// Scenario texts are UTF-8; in Latin-1 mode characters beyond it become '?'.
std::string ToNative(const std::string& utf8) {
  if (!gLatin1) return utf8;
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = utf8[i];
    if (c < 0x80) {
      out += char(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // A two-byte sequence holds five bits in the first byte and six in the second: C3 A9 gives
      // (3 << 6) | 0x29 = 0xE9, which fits; C4 80 gives 0x100, which does not and becomes '?'.
      unsigned cp = ((c & 0x1F) << 6) | (utf8[++i] & 0x3F);
      out += cp < 0x100 ? char(cp) : '?';
    } else {
      while (i + 1 < utf8.size() && (utf8[i + 1] & 0xC0) == 0x80) ++i;
      // The loop has skipped the continuation bytes, so a longer character gives one '?' and not
      // one per byte: E2 82 AC becomes a single '?'.
      out += '?';
    }
  }
  return out;
}

// The inverse of ToNative, used for what goes into the record. Null gives an empty text. In
// Latin-1 mode a byte from 0x80 up becomes two UTF-8 bytes: E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29
// = A9.
std::string FromNative(const char* s) {
  std::string in = s ? s : "";
  if (!gLatin1) return in;
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The name comes from the TypeCode by position, so the record shows the enumerators as the
// interface spells them. A value past the last member is written as its number, since member_name
// would throw for it.
std::string EnumName(CORBA::TypeCode_ptr tc, CORBA::ULong v) {
  if (v < tc->member_count()) return tc->member_name(v);
  return std::to_string(v);
}

// Two lowercase digits per byte, high half first: the bytes 0A FF give "0aff".
std::string Hex(const CORBA::Octet* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// The inverse of Hex, two digits at a time: "0aff" gives 0A and FF. A text with no hex digits
// makes std::stoi throw.
std::vector<unsigned char> Unhex(const std::string& s) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// Gives an object with one member, the name of the kind and the value, which is the form
// ValueFromJson reads. Matches compares values in this form too, so the kind counts: {"isInteger":
// 1} is not equal to {"isString": "1"}.
Json ValueToJson(const Utility::DictionaryValue& v) {
  Json j;
  std::string kind = EnumName(Utility::_tc_DictionaryElementType, v._d());
  switch (v._d()) {
    case Utility::isBoolean: j[kind] = bool(v.boolVal()); break;
    case Utility::isInteger: j[kind] = v.i32Val(); break;
    case Utility::isFloat: j[kind] = v.floatVal(); break;
    case Utility::isString: j[kind] = FromNative(v.strVal()); break;
    case Utility::isUTFString: j[kind] = FromNative(v.utf_strVal()); break;
    case Utility::isTimeStamp: j[kind] = v.timeVal().secs; break;
    case Utility::isBlob: j[kind] = Hex(v.blobVal().get_buffer(), v.blobVal().length()); break;
    case Utility::isStringSeq: {
      Json a = Json::array();
      for (CORBA::ULong i = 0; i < v.strSeqVal().length(); ++i) a.push_back(FromNative(v.strSeqVal()[i]));
      j[kind] = a;
      break;
    }
    // A kind without a case above still shows by its name, with null as the value.
    default: j[kind] = nullptr;
  }
  return j;
}

// The object's first member decides: its key is the kind, and the setter called for it also sets
// the union's discriminator. j must therefore hold a pair; an unknown kind throws
// std::runtime_error.
Utility::DictionaryValue ValueFromJson(const Json& j) {
  Utility::DictionaryValue v;
  const std::string& kind = j.begin().key();
  const Json& x = j.begin().value();
  if (kind == "isBoolean") v.boolVal(x.get<bool>());
  else if (kind == "isInteger") v.i32Val(x.get<CORBA::Long>());
  else if (kind == "isFloat") v.floatVal(x.get<float>());
  else if (kind == "isString") v.strVal(ToNative(x.get<std::string>()).c_str());
  else if (kind == "isUTFString") v.utf_strVal(ToNative(x.get<std::string>()).c_str());
  else if (kind == "isTimeStamp") v.timeVal(Utility::TimeStamp{x.get<CORBA::ULong>()});
  else if (kind == "isBlob") {
    std::vector<unsigned char> b = Unhex(x.get<std::string>());
    Utility::Blob blob;
    blob.length(b.size());
    // length() has made room for the bytes. The copy is skipped for an empty blob, where the
    // pointers may be null.
    if (!b.empty()) std::memcpy(blob.get_buffer(), b.data(), b.size());
    v.blobVal(blob);
  } else if (kind == "isStringSeq") {
    Utility::seqStrings s;
    s.length(x.size());
    for (size_t i = 0; i < x.size(); ++i) s[i] = ToNative(x[i].get<std::string>()).c_str();
    v.strSeqVal(s);
  } else {
    throw std::runtime_error("unknown dictionary value kind " + kind);
  }
  return v;
}

// Only the union member that the discriminator names may be read, hence one case per kind. AND and
// OR call this function again for each part, so nested filters give nested "filters" arrays; a
// kind without a case is recorded by its name alone.
Json FilterToJson(const Utility::Filter& f) {
  Json j;
  j["case"] = EnumName(Utility::_tc_FilterElementType, f._d());
  const auto op = [](Utility::BinaryOperator o) { return EnumName(Utility::_tc_BinaryOperator, o); };
  switch (f._d()) {
    case Utility::fet_KeyOpVal:
      j["key"] = FromNative(f.keyopval().Key);
      j["op"] = op(f.keyopval().Op);
      j["val"] = ValueToJson(f.keyopval().Val);
      break;
    case Utility::fet_KeyOpVals: {
      j["key"] = FromNative(f.keyopvals().Key);
      j["op"] = op(f.keyopvals().Op);
      Json a = Json::array();
      for (CORBA::ULong i = 0; i < f.keyopvals().Vals.length(); ++i) a.push_back(ValueToJson(f.keyopvals().Vals[i]));
      j["vals"] = a;
      break;
    }
    case Utility::fet_FilterOR:
    case Utility::fet_FilterAND: {
      // Both lists have the same sequence type, so one reference serves them; "case" tells the two
      // apart in the record.
      const Utility::seqFilters& s = f._d() == Utility::fet_FilterOR ? f.filteror() : f.filterand();
      Json a = Json::array();
      for (CORBA::ULong i = 0; i < s.length(); ++i) a.push_back(FilterToJson(s[i]));
      j["filters"] = a;
      break;
    }
    case Utility::fet_HasName: j["name"] = FromNative(f.hasname()); break;
    case Utility::fet_HasUUID: j["uuid"] = f.hasuuid(); break;
    case Utility::fet_HasParent: j["parent"] = f.hasparent().Parent; break;
    case Utility::fet_HasTopParent:
      j["parent"] = f.hastopparent().Parent;
      j["levels"] = f.hastopparent().Levels;
      break;
    case Utility::fet_CMR: j["cmr"] = EnumName(Utility::_tc_CMR, f.cmr()); break;
    case Utility::fet_PropExist:
      j["exists"] = bool(f.propexist().Exists);
      j["key"] = FromNative(f.propexist().Key);
      break;
    case Utility::fet_PropChange: j["key"] = FromNative(f.propchange().Key); break;
    case Utility::fet_OpKey:
      j["op"] = op(f.opkey().Op);
      j["key"] = FromNative(f.opkey().Key);
      break;
    case Utility::fet_BitEval:
      j["key"] = FromNative(f.biteval().Key);
      j["val1"] = f.biteval().Val1;
      j["val2"] = f.biteval().Val2;
      break;
    default: break;
  }
  return j;
}

Json KeysToJson(const Utility::KeysNeeded& k) {
  Json j;
  j["case"] = EnumName(Utility::_tc_typeKeysNeeded, k._d());
  // Stays null for the kinds that carry no selection, which then record only their "case". The two
  // that carry one use the same struct under different accessors.
  const Utility::NeedSpecifiedStruct* s = nullptr;
  if (k._d() == Utility::needSpecified) s = &k.keySelection();
  if (k._d() == Utility::needAllButSpecified) s = &k.keyNotSelection();
  if (s) {
    Json a = Json::array();
    for (CORBA::ULong i = 0; i < s->keySelection.length(); ++i) a.push_back(FromNative(s->keySelection[i]));
    j["keys"] = a;
    j["deliverAlways"] = bool(s->deliverAlways);
  }
  return j;
}

Json RequestToJson(const Utility::SubscribeRequest& r) {
  Json j;
  j["kind"] = EnumName(Utility::_tc_SubscribeType, r._d());
  if (r._d() == Utility::snapshot) {
    const Utility::SnapshotRequest& s = r.snapshotRequest();
    j["deliverValues"] = bool(s.deliverValues);
    j["keys"] = KeysToJson(s.keySelection);
    j["filter"] = FilterToJson(s.filter);
    j["maxItems"] = s.maxItems;
  } else {
    // Update requests come under two accessors, one for each kind, and calling the wrong one would
    // read a union member that is not set.
    const Utility::UpdateRequest& u = r._d() == Utility::update ? r.updateRequest() : r.snapshot_updateRequest();
    j["deliverValues"] = bool(u.deliverValues);
    j["keys"] = KeysToJson(u.keySelection);
    j["filter"] = FilterToJson(u.filter);
    j["maxItems"] = u.maxItems;
  }
  return j;
}

// One record line: the operation and the session identification it carried.
Json Line(const char* op, const Framework::SessionIdentification& sid) {
  Json j;
  j["op"] = op;
  j["session_id"] = FromNative(sid.ID);
  j["display_case"] = EnumName(Utility::_tc_DictionaryElementType, sid.DisplayString._d());
  // ValueToJson gives {"<kind>": value}; only the value is taken, as the kind already stands under
  // "display_case".
  j["display_name"] = ValueToJson(sid.DisplayString).begin().value();
  return j;
}

// An "info" member makes an event_info packet, otherwise "data" must be there. In a data packet a
// missing number becomes 0 and a missing name an empty one.
Utility::EventPacket PacketFromJson(const Json& j) {
  Utility::EventPacket p;
  if (j.contains("info")) {
    CORBA::TypeCode_ptr tc = Utility::_tc_EventInfoType;
    const std::string name = j["info"].get<std::string>();
    for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
      if (name == tc->member_name(i)) {
        // IDL numbers enumerators from 0 in the order of their declaration, so the member's index
        // is also its value.
        p.info(Utility::EventInfoType(i));
        return p;
      }
    }
    throw std::runtime_error("unknown event info " + name);
  }
  const Json& d = j.at("data");
  Utility::EventDataType e;
  e.collectible = d.value("collectible", 0u);
  e.name = ToNative(d.value("name", std::string())).c_str();
  e.parent = d.value("parent", 0u);
  // Stays in force when "event" is missing or names no member of the enumeration, as the loop
  // below then changes nothing.
  e.eventType = Utility::event_initial;
  CORBA::TypeCode_ptr tc = Utility::_tc_typeEventType;
  for (CORBA::ULong i = 0; i < tc->member_count(); ++i)
    if (d.value("event", std::string("event_initial")) == tc->member_name(i)) e.eventType = Utility::typeEventType(i);
  Utility::Dictionary dict;
  if (d.contains("dict")) {
    dict.length(d["dict"].size());
    for (size_t i = 0; i < d["dict"].size(); ++i) {
      dict[i].Key = ToNative(d["dict"][i][0].get<std::string>()).c_str();
      dict[i].Value = ValueFromJson(d["dict"][i][1]);
    }
  }
  // Set in either case, so a packet without "dict" carries an empty dictionary.
  e.given.PropertiesDict(dict);
  p.data(e);
  return p;
}

// Keeps the order of the pairs and any key that is listed twice. DictToJson gives the same [[key,
// value]...] form back.
Utility::Dictionary DictFromJson(const Json& pairs) {
  Utility::Dictionary dict;
  dict.length(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    dict[i].Key = ToNative(pairs[i][0].get<std::string>()).c_str();
    dict[i].Value = ValueFromJson(pairs[i][1]);
  }
  return dict;
}

Json DictToJson(const Utility::Dictionary& d) {
  Json a = Json::array();
  for (CORBA::ULong i = 0; i < d.length(); ++i) a.push_back(Json::array({FromNative(d[i].Key), ValueToJson(d[i].Value)}));
  return a;
}

// An operation without a fault gives an empty object, so callers can ask for a member without
// testing first.
Json FaultOf(const Json& scenario, const std::string& op) {
  if (scenario.contains("faults") && scenario["faults"].contains(op)) return scenario["faults"][op];
  return Json::object();
}

// The delay and exit faults, before any servant sees the request.
void DelayOrExit(const Json& scenario, Recorder& rec, const std::string& op) {
  const Json fault = FaultOf(scenario, op);
  // The delay comes first: a fault with both "delay_ms": 200 and "exit" holds the request for 200
  // ms and then ends the process.
  if (fault.contains("delay_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(fault["delay_ms"].get<int>()));
  if (fault.contains("exit")) {
    // Written before _Exit, which runs no destructors and no exit handlers: nothing later could
    // record this request.
    rec.Write(Json{{"op", op}, {"fault", "exit"}});
    std::_Exit(fault["exit"].get<int>());
  }
}

// Copies the bytes as they are, without ToNative: a scenario text leaves in a blob as UTF-8 even
// in Latin-1 mode. An empty text gives a blob of length 0.
Utility::Blob BlobOf(const std::string& bytes) {
  Utility::Blob b;
  b.length(static_cast<CORBA::ULong>(bytes.size()));
  if (!bytes.empty()) std::memcpy(b.get_buffer(), bytes.data(), bytes.size());
  return b;
}

namespace {

// A component: its name and the debug replies of the scenario (an unknown command gets
// an empty dictionary).
class FakeComponent : public FakePeer<Fake_Component> {
 public:
  // scenario_ is a reference to Run's object, not a copy, so that object has to outlive the
  // servant.
  FakeComponent(const std::string& name, const Json& scenario, Recorder& rec)
      : FakePeer<Fake_Component>(name, scenario, rec), name_(name), scenario_(scenario), rec_(rec) {}
  char* getName(const Framework::SessionIdentification&) override { return CORBA::string_dup(ToNative(name_).c_str()); }
  Utility::Dictionary* executeDebugCommand(const Framework::SessionIdentification&, const char* command,
                                           const Utility::Dictionary& input) override {
    // Written before the lookup, so that a command the scenario does not know is on record as
    // well.
    rec_.Write(Json{{"component", name_}, {"command", FromNative(command)}, {"input", DictToJson(input)}});
    // at() throws for a missing name, but Run makes one servant per key of "components", so the
    // entry is there. "debug" may be missing, and every command then counts as unknown.
    const Json debug = scenario_.at("components").at(name_).value("debug", Json::object());
    const std::string cmd = FromNative(command);
    // The ORB frees what an operation returns, so each call makes a new dictionary.
    return new Utility::Dictionary(debug.contains(cmd) ? DictFromJson(debug[cmd]) : Utility::Dictionary());
  }

 private:
  std::string name_;
  const Json& scenario_;
  Recorder& rec_;
};

// A launcher: records each operation with its argument.
class FakeLauncher : public FakePeer<Fake_Launcher> {
 public:
  // The base and servant_ get the same "Launcher <name>", so that the peer's own line and the
  // "launcher_op" line name one servant.
  FakeLauncher(const std::string& name, const Json& scenario, Recorder& rec)
      : FakePeer<Fake_Launcher>("Launcher " + name, scenario, rec), servant_("Launcher " + name), rec_(rec) {}
  void startComponent(const char* id) override { Note("startComponent", id); }
  void stopComponent(const char* id) override { Note("stopComponent", id); }
  void restartComponent(const char* id) override { Note("restartComponent", id); }
  void enableComponent(const char* id) override { Note("enableComponent", id); }
  void disableComponent(const char* id) override { Note("disableComponent", id); }
  void removeComponent(const char* id) override { Note("removeComponent", id); }
  Utility::Dictionary* getComponentInfo(const char* id) override {
    Note("getComponentInfo", id);
    // The _var frees the dictionary if a later line throws; _retn ends its ownership and passes
    // the dictionary to the caller.
    Utility::Dictionary_var d = new Utility::Dictionary;
    d->length(1);
    d[0].Key = "ComponentID";
    // id came over the wire and is already in the native character set, so it goes back without
    // ToNative.
    d[0].Value.strVal(id);
    return d._retn();
  }
  Utility::Blob* getSystemOverview() override {
    const std::string text = "overview of " + servant_;
    Utility::Blob_var blob = new Utility::Blob;
    blob->length(text.size());
    std::memcpy(blob->get_buffer(), text.data(), text.size());
    return blob._retn();
  }

 private:
  void Note(const char* op, const char* id) { rec_.Write(Json{{"launcher_op", op}, {"servant", servant_}, {"arg", FromNative(id)}}); }
  std::string servant_;
  Recorder& rec_;
};

// The servant whose IOR stands in for "launcher_ior" in an item. A client narrows that reference
// to the service and gets the launcher itself from getLauncher.
class FakeLauncherService : public FakePeer<Fake_LauncherService> {
 public:
  FakeLauncherService(const std::string& name, Services::Launcher_ptr launcher, const Json& scenario, Recorder& rec)
      : FakePeer<Fake_LauncherService>("LauncherService " + name, scenario, rec),
        launcher_(Services::Launcher::_duplicate(launcher)) {}
  // A returned reference belongs to the caller, hence the duplicate; launcher_ keeps its own for
  // the next call.
  Services::Launcher_ptr getLauncher() override { return Services::Launcher::_duplicate(launcher_); }

 private:
  Services::Launcher_var launcher_;
};

// One id becomes a pair with the category first: ["<category>", "<name>"].
Json FullIDToJson(const Framework::ProcessResourceFullID& id) {
  return Json::array({FromNative(id.category), FromNative(id.pr_name)});
}

Json FullIDsToJson(const Framework::seqProcessResourceFullIDs& ids) {
  Json a = Json::array();
  for (CORBA::ULong i = 0; i < ids.length(); ++i) a.push_back(FullIDToJson(ids[i]));
  return a;
}

Json StringsToJson(const Framework::seqResourceSharingIDs& ids) {
  Json a = Json::array();
  for (CORBA::ULong i = 0; i < ids.length(); ++i) a.push_back(FromNative(ids[i]));
  return a;
}

// Declared here because categories_snapshot below calls it, while its definition follows Matches.
// The caller owns the sequence returned.
Utility::seqEventPackets* SnapshotOf(const Json& items, const Utility::SnapshotRequest& s,
                                     const std::map<std::string, std::string>& launchers);

// The process-resource store of the scenario's "pr_store" (see FakeServer.h). Records each
// served call with its arguments after the peer's {"op", "servant"} line.
class FakePRStore : public FakePeer<Fake_ProcessResourceStore> {
  using Store = Services::ProcessResourceStore;

 public:
  // Takes copies of its two sections. When one is missing it is an empty object, and each lookup
  // below falls back to its own default.
  FakePRStore(const Json& scenario, Recorder& rec)
      : FakePeer<Fake_ProcessResourceStore>("ProcessResourceStore", scenario, rec),
        store_(scenario.value("pr_store", Json::object())),
        faults_(scenario.value("faults", Json::object())),
        rec_(rec) {}

  // Overridden only to succeed, as the peer refuses the operations that have no override.
  void ping(const Framework::SessionIdentification&, CORBA::Long) override {}

  // Leaves no "pr_op" line. The names go out in scenario order, each as a UTF string.
  Utility::Dictionary* getCategoryPluralDisplayNames(const Framework::SessionIdentification&) override {
    Raise("getCategoryPluralDisplayNames");
    Utility::Dictionary_var d = new Utility::Dictionary;
    const Json cats = store_.value("categories", Json::array());
    d->length(static_cast<CORBA::ULong>(cats.size()));
    for (size_t i = 0; i < cats.size(); ++i) {
      d[CORBA::ULong(i)].Key = ToNative(cats[i][0].get<std::string>()).c_str();
      d[CORBA::ULong(i)].Value.utf_strVal(ToNative(cats[i][1].get<std::string>()).c_str());
    }
    return d._retn();
  }

  // Answers all resources listed for the category. The request's filter and the sharing ids are
  // recorded but select nothing; only the key selection shapes the answer. A category not listed
  // gives just the start and stop packets.
  Utility::seqEventPackets* pr_snapshot(const Framework::SessionIdentification&, const Utility::SubscribeRequest& req,
                                        const char* category, const Framework::seqResourceSharingIDs& sharing) override {
    // Recorded before Raise, here and in the operations below, so that a call which fails by a
    // fault still leaves its arguments.
    Note(Json{{"pr_op", "pr_snapshot"}, {"category", FromNative(category)}, {"sharing", StringsToJson(sharing)},
              {"request", RequestToJson(req)}});
    Raise("pr_snapshot");
    // Only a snapshot request holds a SnapshotRequest, so the other kinds are refused before that
    // union member is read.
    if (req._d() != Utility::snapshot) throw CORBA::BAD_PARAM();
    const Utility::KeysNeeded& need = req.snapshotRequest().keySelection;
    std::vector<Utility::EventPacket> packets;
    Utility::EventPacket start;
    start.info(Utility::snapshot_start);
    packets.push_back(start);
    for (const Json& item : store_.value("resources", Json::object()).value(FromNative(category), Json::array())) {
      Json pairs = Json::array();
      if (need._d() == Utility::needSpecified) {
        // The requested keys form the outer loop, which gives the request's order: asking an item
        // [a, b, c] for c, x, a answers c, a. A key the item lacks is left out.
        for (CORBA::ULong k = 0; k < need.keySelection().keySelection.length(); ++k) {
          const std::string key = FromNative(need.keySelection().keySelection[k]);
          for (const Json& kv : item)
            if (kv[0] == key) pairs.push_back(kv);
        }
      } else {
        // Each kind of selection other than needSpecified lands here and gets the item's pairs in
        // their own order.
        pairs = item;
      }
      // With no other members given, each packet has collectible 0, parent 0, an empty name and
      // event_initial.
      packets.push_back(PacketFromJson(Json{{"data", Json{{"dict", pairs}}}}));
    }
    Utility::EventPacket stop;
    stop.info(Utility::snapshot_stop);
    packets.push_back(stop);
    Utility::seqEventPackets_var out = new Utility::seqEventPackets;
    out->length(static_cast<CORBA::ULong>(packets.size()));
    for (size_t i = 0; i < packets.size(); ++i) out[CORBA::ULong(i)] = packets[i];
    return out._retn();
  }

  // "category_items": items as "items" (the categories and their properties).
  Utility::seqEventPackets* categories_snapshot(const Framework::SessionIdentification&,
                                                const Utility::SubscribeRequest& req) override {
    Note(Json{{"pr_op", "categories_snapshot"}, {"request", RequestToJson(req)}});
    if (req._d() != Utility::snapshot) throw CORBA::BAD_PARAM();
    // No launcher IORs are passed, so these items must not use "launcher_ior", whose lookup would
    // throw.
    return SnapshotOf(store_.value("category_items", Json::array()), req.snapshotRequest(), {});
  }

  // "descriptions": {"<category>/<id>": text}
  Utility::Blob* getDescription(const Framework::SessionIdentification&, const Framework::ProcessResourceFullID& id,
                                const Framework::seqResourceSharingIDs&) override {
    const std::string path = FromNative(id.category) + "/" + FromNative(id.pr_name);
    // A path that is not listed gives an empty blob, not an exception.
    return new Utility::Blob(BlobOf(store_.value("descriptions", Json::object()).value(path, std::string())));
  }

  // Records only. The "resources" stay as they are, so a later pr_snapshot still answers the ids
  // removed here.
  void removeProcessResources(const Framework::SessionIdentification&, const Framework::seqProcessResourceFullIDs& ids,
                              CORBA::Boolean links) override {
    Note(Json{{"pr_op", "removeProcessResources"}, {"ids", FullIDsToJson(ids)}, {"links", bool(links)}});
    Raise("removeProcessResources");
  }

  // The four lists are recorded as they came; no links are kept that a later call could read.
  void changeLinks(const Framework::SessionIdentification&, const Framework::seqProcessResourceFullIDs& removeFrom,
                   const Framework::seqProcessResourceFullIDs& removeTo, const Framework::seqProcessResourceFullIDs& addFrom,
                   const Framework::seqProcessResourceFullIDs& addTo) override {
    Note(Json{{"pr_op", "changeLinks"}, {"remove_from", FullIDsToJson(removeFrom)}, {"remove_to", FullIDsToJson(removeTo)},
              {"add_from", FullIDsToJson(addFrom)}, {"add_to", FullIDsToJson(addTo)}});
    Raise("changeLinks");
  }

  // The property is not stored: getPropertyPR goes on answering from the scenario's "properties".
  void addPropertyPR(const Framework::SessionIdentification&, const char* category, const char* id, const char* key,
                     const Utility::DictionaryValue& value) override {
    Note(Json{{"pr_op", "addPropertyPR"}, {"category", FromNative(category)}, {"id", FromNative(id)},
              {"key", FromNative(key)}, {"value", ValueToJson(value)}});
    Raise("addPropertyPR");
  }

  // "properties": {"<category>/<id>/<key>": value}; an unknown one raises does_not_exist.
  Utility::DictionaryValue* getPropertyPR(const Framework::SessionIdentification&, const char* category, const char* id,
                                          const char* key) override {
    // No Note before this, so the call leaves only the peer's own line in the record.
    Raise("getPropertyPR");
    const std::string path = FromNative(category) + "/" + FromNative(id) + "/" + FromNative(key);
    const Json props = store_.value("properties", Json::object());
    if (!props.contains(path)) throw Store::ProcessResourceStoreException(Store::does_not_exist, Utility::Blob());
    return new Utility::DictionaryValue(ValueFromJson(props[path]));
  }

  // "data": {"<category>/<id>": text}
  Utility::Blob* getData(const Framework::SessionIdentification&, const Framework::ProcessResourceFullID& id,
                         const Framework::seqResourceSharingIDs& sharing) override {
    Note(Json{{"pr_op", "getData"}, {"id", FullIDToJson(id)}, {"sharing", StringsToJson(sharing)}});
    Raise("getData");
    // The lookup key is the UTF-8 text of both parts joined by a slash: category "a" and name "b"
    // look for "a/b".
    const std::string path = FromNative(id.category) + "/" + FromNative(id.pr_name);
    return new Utility::Blob(BlobOf(store_.value("data", Json::object()).value(path, std::string())));
  }

  // "defaults": {"<category>": id}; without one does_not_exist.
  char* getDefaultProcessResource(const Framework::SessionIdentification&, const char* category,
                                  const Framework::seqResourceSharingIDs&) override {
    Raise("getDefaultProcessResource");
    const Json d = store_.value("defaults", Json::object());
    if (!d.contains(FromNative(category))) throw Store::ProcessResourceStoreException(Store::does_not_exist, Utility::Blob());
    return CORBA::string_dup(ToNative(d[FromNative(category)].get<std::string>()).c_str());
  }

  // Records only; getDefaultProcessResource keeps answering from "defaults".
  void setDefaultProcessResource(const Framework::SessionIdentification&, const char* category, const char* sharing,
                                 const char* id) override {
    Note(Json{{"pr_op", "setDefaultProcessResource"}, {"category", FromNative(category)}, {"sharing", FromNative(sharing)},
              {"id", FromNative(id)}});
    Raise("setDefaultProcessResource");
  }

  void installProcessResources(const Framework::SessionIdentification&, const Store::seqProcessResourceInstallDatas& data) override {
    Note(Json{{"pr_op", "installProcessResources"}, {"data", InstallToJson(data)}});
    Raise("installProcessResources");
  }

  // Answers each created id (CreatedId) with its display name.
  Utility::Dictionary* createProcessResources(const Framework::SessionIdentification&,
                                              const Store::seqProcessResourceInstallDatas& data) override {
    Note(Json{{"pr_op", "createProcessResources"}, {"data", InstallToJson(data)}});
    Raise("createProcessResources");
    Utility::Dictionary_var d = new Utility::Dictionary;
    // The dictionary grows by one for each resource that has an id, so one left out leaves no gap:
    // for the ids p, none, q the answer holds two entries, p and q, in the order of the request.
    for (CORBA::ULong i = 0; i < data.length(); ++i) {
      const std::optional<std::string> id = CreatedId(store_, FromNative(data[i].unique_name));
      if (!id) continue;
      d->length(d->length() + 1);
      d[d->length() - 1].Key = ToNative(*id).c_str();
      // Copies the whole value, so the answer keeps the kind in which the client sent the name.
      d[d->length() - 1].Value = data[i].display_name;
    }
    return d._retn();
  }

 private:
  // Turns each install record into one flat object. Blobs are written in hex, since they may hold
  // bytes that are no text, and of the sharing level only the name of its case is kept.
  static Json InstallToJson(const Store::seqProcessResourceInstallDatas& data) {
    Json a = Json::array();
    for (CORBA::ULong i = 0; i < data.length(); ++i) {
      const Store::ProcessResourceInstallData& d = data[i];
      const Store::uResourceSharingLevel& level = d.resource_info.resource_sharing_level;
      a.push_back(Json{{"unique_name", FromNative(d.unique_name)},
                       {"target_category", FromNative(d.target_category)},
                       {"display_name", ValueToJson(d.display_name)},
                       {"description", Hex(d.description.get_buffer(), d.description.length())},
                       {"data", Hex(d.data.get_buffer(), d.data.length())},
                       {"dict", DictToJson(d.dict)},
                       {"rsg", StringsToJson(d.resource_info.resource_sharing_ids)},
                       {"level", EnumName(Store::_tc_ResourceSharingLevel, level._d())},
                       {"links", LinksToJson(d.links)},
                       {"index_signature", FromNative(d.index_signature)},
                       {"version", Json::array({d.version_.major, d.version_.minor, d.version_.patch, d.version_.build})},
                       {"allow_downgrade", bool(d.allow_downgrade)},
                       {"attributes", d.attributes}});
    }
    return a;
  }

  // Writes what FullIDsToJson writes, for the store's own sequence type.
  static Json LinksToJson(const Store::seqLinks& links) {
    Json a = Json::array();
    for (CORBA::ULong i = 0; i < links.length(); ++i) a.push_back(FullIDToJson(links[i]));
    return a;
  }

  // Takes the line by value, so that the servant's name can be added before it is written.
  void Note(Json line) {
    line["servant"] = "ProcessResourceStore";
    rec_.Write(line);
  }

  // "raise": "ProcessResourceStoreException" with "reason" (the translated-message blob).
  void Raise(const std::string& op) {
    // Returns without effect when the operation has no fault, or one without "raise".
    if (!faults_.contains(op) || !faults_[op].contains("raise")) return;
    // Any other name is one these operations do not raise here. The client then sees BAD_PARAM, so
    // a mistaken scenario shows instead of passing unnoticed.
    if (faults_[op]["raise"] != "ProcessResourceStoreException") throw CORBA::BAD_PARAM();
    // The code is parameter for every such fault; only the reason's bytes differ.
    throw Store::ProcessResourceStoreException(Store::parameter, BlobOf(faults_[op].value("reason", std::string())));
  }

  Json store_;
  Json faults_;
  Recorder& rec_;
};

// Whether a scenario item passes a snapshot filter: the cases the wrappers send
// (keyopval and keyopvals with EQUAL or NEQ, hasparent, and, or); cmr passes every item.
bool Matches(const Utility::Filter& f, const Json& item, const std::map<std::string, Json>& values) {
  // An item without the key counts as not equal, so EQUAL drops it and NEQ lets it pass. The
  // comparison is on the JSON form, in which the kind must agree as well as the value.
  const auto same = [&](const char* key, const Utility::DictionaryValue& v) {
    const auto it = values.find(FromNative(key));
    return it != values.end() && it->second == ValueToJson(v);
  };
  // Turns "equal" into the operator's answer. An operator other than these two throws, so a test
  // cannot pass on a filter the fake did not apply.
  const auto check = [](Utility::BinaryOperator op, bool equal) {
    if (op == Utility::operatorEQUAL) return equal;
    if (op == Utility::operatorNEQ) return !equal;
    throw CORBA::BAD_PARAM();
  };
  switch (f._d()) {
    case Utility::fet_KeyOpVal: return check(f.keyopval().Op, same(f.keyopval().Key, f.keyopval().Val));
    case Utility::fet_KeyOpVals: {
      bool any = false;
      // True when one of the values matches. With NEQ the result is turned round, so an item
      // passes only if none does: for the values 1 and 2, an item with 3 passes and an item with 2
      // does not.
      for (CORBA::ULong i = 0; i < f.keyopvals().Vals.length(); ++i) any = any || same(f.keyopvals().Key, f.keyopvals().Vals[i]);
      return check(f.keyopvals().Op, any);
    }
    // An item without "parent" counts as a child of 0, the same default as in the packet sent for
    // it.
    case Utility::fet_HasParent: return item.value("parent", 0u) == f.hasparent().Parent;
    case Utility::fet_CMR: return true;
    case Utility::fet_FilterAND:
      // Stops at the first part that fails, so a later part of an unsupported kind throws only for
      // items that get that far. An empty AND passes every item.
      for (CORBA::ULong i = 0; i < f.filterand().length(); ++i)
        if (!Matches(f.filterand()[i], item, values)) return false;
      return true;
    case Utility::fet_FilterOR:
      if (f.filteror().length() == 0) return true;  // no condition
      for (CORBA::ULong i = 0; i < f.filteror().length(); ++i)
        if (Matches(f.filteror()[i], item, values)) return true;
      return false;
    default: throw CORBA::BAD_PARAM();
  }
}

// The items that pass the request's filter, with the keys asked for in the request's order,
// between snapshot_start and snapshot_stop. A value {"launcher_ior": name} stands for that
// launcher's IOR.
Utility::seqEventPackets* SnapshotOf(const Json& items, const Utility::SnapshotRequest& s,
                                     const std::map<std::string, std::string>& launchers) {
  Utility::seqEventPackets_var out = new Utility::seqEventPackets;
  std::vector<Utility::EventPacket> packets;
  Utility::EventPacket start;
  start.info(Utility::snapshot_start);
  packets.push_back(start);
  for (const Json& item : items) {
    // values is for lookup by key; order keeps the sequence of the item's pairs, which the map
    // would sort by name.
    std::map<std::string, Json> values;
    std::vector<std::string> order;
    for (const Json& kv : item.value("dict", Json::array())) {
      Json v = kv[1];
      // Replaced before the filter runs, so a filter on this key compares with the IOR itself. A
      // name that Run did not register as a launcher makes at() throw.
      if (v.contains("launcher_ior")) v = Json{{"isString", launchers.at(v["launcher_ior"].get<std::string>())}};
      order.push_back(kv[0].get<std::string>());
      // For a key listed twice the map keeps the last value, while order holds the key twice;
      // without a selection it is then sent twice with that value.
      values[order.back()] = v;
    }
    // Runs on all values of the item, before the selection, so a filter may test a key that the
    // request does not ask for.
    if (!Matches(s.filter, item, values)) continue;
    std::vector<std::string> keys = order;
    // Replaces the item's own order by the request's and skips keys the item lacks: an item with
    // a, b, c asked for c, x, a sends c, a. With any other kind of selection all keys are sent.
    if (s.keySelection._d() == Utility::needSpecified) {
      keys.clear();
      for (CORBA::ULong i = 0; i < s.keySelection.keySelection().keySelection.length(); ++i) {
        const std::string k = FromNative(s.keySelection.keySelection().keySelection[i]);
        if (values.count(k)) keys.push_back(k);
      }
    }
    Json pairs = Json::array();
    for (const std::string& k : keys) pairs.push_back(Json::array({k, values[k]}));
    Json data{{"collectible", item.value("id", 0u)}, {"name", item.value("name", std::string())},
              {"parent", item.value("parent", 0u)}, {"dict", pairs}};
    // Goes through PacketFromJson, the way scripted events are built. No "event" is given, so each
    // item is sent as event_initial.
    packets.push_back(PacketFromJson(Json{{"data", data}}));
  }
  Utility::EventPacket stop;
  stop.info(Utility::snapshot_stop);
  packets.push_back(stop);
  // The sequence gets its full length at once: the items that passed and two more for start and
  // stop. With no item passing it has length 2.
  out->length(packets.size());
  for (size_t i = 0; i < packets.size(); ++i) out[i] = packets[i];
  return out._retn();
}

// Call-backs to subscribers, each from a thread of its own after the subscribe reply.
class Notifier {
 public:
  explicit Notifier(Recorder& rec) : rec_(rec) {}
  // Waits for call-backs still under way. The threads write to rec_, so the Recorder has to
  // outlive this object.
  ~Notifier() {
    for (auto& t : threads_) t.join();
  }
  // A subscribe upcall: `source`'s "events" to the handler, its "subscription_id" (1) back.
  CORBA::Long Subscribe(Framework::Handler_ptr handler, const Framework::SessionIdentification& sid, const Json& source) {
    // Shared, because the thread goes on reading the flag after this call and its locals are gone.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    // The flag is still false here, so the new thread waits; it may go on only once the line below
    // has set it.
    Send(handler, sid, source.value("events", Json::array()), returned);
    *returned = true;
    return source.value("subscription_id", 1);
  }

  // Call before the subscribe upcall returns; `returned` is set once it does.
  void Send(Framework::Handler_ptr handler, const Framework::SessionIdentification& sid, const Json& events,
            std::shared_ptr<std::atomic<bool>> returned) {
    std::vector<Utility::EventPacket> packets;
    // Built in the upcall and not in the thread: a malformed event then throws out of the
    // subscribe, while in the thread the exception would end the process.
    for (const Json& p : events) packets.push_back(PacketFromJson(p));
    // The handler and the session belong to the upcall and may be gone when it ends, so the thread
    // gets a duplicated reference and a copy.
    Framework::Handler_var target = Framework::Handler::_duplicate(handler);
    Framework::SessionIdentification back = sid;
    // Subscribes can arrive on several ORB threads at once, and each of them appends to threads_.
    std::lock_guard<std::mutex> lock(mu_);
    threads_.emplace_back([this, target, back, packets, returned] {
      // The call-backs follow the reply: wait for the upcall to end, then a moment for
      // the reply to leave.
      while (!*returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const Utility::EventPacket& p : packets) {
        // A sequence of length 1 for each packet, so that the handler gets the events one call at
        // a time.
        Utility::seqEventPackets one;
        one.length(1);
        one[0] = p;
        try {
          target->executeHandler(back, one);
          rec_.Write(Json{{"callback", "executeHandler"}, {"ok", true}});
        } catch (const CORBA::Exception& e) {
          rec_.Write(Json{{"callback", "executeHandler"}, {"ok", false}, {"error", e._name()}});
          // The first failure ends this subscriber's series: with three packets and an error on
          // the second, the record holds one line with "ok" true, one with false, and the third
          // packet is not sent.
          return;
        }
      }
    });
  }

 private:
  Recorder& rec_;
  // Guards threads_ between calls of Send. The destructor joins without it, so no Send may be
  // running by then.
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

Json IDsToJson(const Framework::seqJobIDs& ids) {
  Json a = Json::array();
  for (CORBA::ULong i = 0; i < ids.length(); ++i) a.push_back(FromNative(ids[i]));
  return a;
}

// A job of the job store: records its calls with the job's id.
class FakeJob : public FakePeer<Fake_Job> {
 public:
  FakeJob(const std::string& id, const Json& scenario, Recorder& rec)
      : FakePeer<Fake_Job>("Job " + id, scenario, rec), id_(id), rec_(rec) {}
  char* getJobID(const Framework::SessionIdentification&) override { return CORBA::string_dup(ToNative(id_).c_str()); }
  void reprocessResults(const Framework::SessionIdentification&, const Framework::seqResultKeys& keys,
                        CORBA::Boolean flag) override {
    // Of the result keys only their number is recorded, not the keys themselves.
    rec_.Write(Json{{"job_op", "reprocessResults"}, {"job", id_}, {"keys", keys.length()}, {"flag", bool(flag)}});
  }

 private:
  std::string id_;
  Recorder& rec_;
};

// The job store of the scenario's "job_store" (see FakeServer.h).
class FakeJobStore : public FakePeer<Fake_JobStore> {
 public:
  // The base takes the whole scenario, for the faults by operation name; store_ is a copy of this
  // server's own section, empty when the scenario has none.
  FakeJobStore(const Json& scenario, Recorder& rec)
      : FakePeer<Fake_JobStore>("DefaultJobStoreServer", scenario, rec),
        store_(scenario.value("job_store", Json::object())),
        rec_(rec),
        notifier_(rec),
        faults_(scenario.value("faults", Json::object())) {}

  // Run calls this before the store is activated, so jobs_ is complete before a request reads it
  // and needs no lock.
  void AddJob(const std::string& id, const std::string& ior) { jobs_[id] = ior; }

  Utility::seqEventPackets* getSnapshot(const Framework::SessionIdentification&, const Utility::SubscribeRequest& req) override {
    Note(Json{{"js_op", "getSnapshot"}, {"request", RequestToJson(req)}});
    if (req._d() != Utility::snapshot) throw CORBA::BAD_PARAM();
    return SnapshotOf(store_.value("items", Json::array()), req.snapshotRequest(), {});
  }

  Framework::seqJobs* getJobs(const Framework::SessionIdentification&, const Framework::seqJobIDs& ids) override {
    Note(Json{{"js_op", "getJobs"}, {"ids", IDsToJson(ids)}});
    Framework::seqJobs_var out = new Framework::seqJobs;
    for (CORBA::ULong i = 0; i < ids.length(); ++i) {
      const auto it = jobs_.find(FromNative(ids[i]));
      // An unknown id is skipped and not reported, so positions in the answer need not match the
      // request: asked for a, x, b with x unknown, it holds a and b.
      if (it == jobs_.end()) continue;
      // Uses the ORB that Run has put into orb(); the jobs are kept as IOR strings and become
      // references only here.
      CORBA::Object_var obj = orb()->string_to_object(it->second.c_str());
      out->length(out->length() + 1);
      // The sequence takes over the narrowed reference, while obj releases the one it came from.
      out[out->length() - 1] = Framework::Job::_narrow(obj);
    }
    return out._retn();
  }

  // Only recorded. The jobs stay in jobs_, so getJobs still hands out a released or purged id.
  void releaseJobs(const Framework::SessionIdentification&, const Framework::seqJobIDs& ids) override {
    Note(Json{{"js_op", "releaseJobs"}, {"ids", IDsToJson(ids)}});
  }

  // A fault "raise": "ParseError" raises it with "reason" as its blob.
  char* importJobEx(const Framework::SessionIdentification&, const char* path) override {
    Note(Json{{"js_op", "importJobEx"}, {"path", FromNative(path)}});
    // Comes after Note, so that an import refused by a fault is on record with its path.
    RaiseParseError("importJobEx");
    return CORBA::string_dup("imported-1");
  }

  // The description is not read: its length goes into the record and the answer is the same for
  // every one.
  char* sendJobDescription(const Framework::SessionIdentification&, const Utility::Blob& jd) override {
    Note(Json{{"js_op", "sendJobDescription"}, {"bytes", jd.length()}});
    RaiseParseError("sendJobDescription");
    return CORBA::string_dup("sent-1");
  }

  // Answers the ticket it is given.
  Utility::Blob* upgradeJobDescription(const Framework::SessionIdentification&, const Utility::Blob& jd) override {
    Note(Json{{"js_op", "upgradeJobDescription"}, {"bytes", jd.length()}});
    RaiseParseError("upgradeJobDescription");
    // A copy, because the ORB frees the answer while jd still belongs to the request.
    return new Utility::Blob(jd);
  }

  void purgeJobs(const Framework::SessionIdentification&, const Framework::seqJobIDs& ids, CORBA::Boolean flag) override {
    Note(Json{{"js_op", "purgeJobs"}, {"ids", IDsToJson(ids)}, {"flag", bool(flag)}});
  }

  Framework::Version getServerJobDescriptionVersion(const Framework::SessionIdentification&) override {
    Note(Json{{"js_op", "getServerJobDescriptionVersion"}});
    // All four numbers are read below, so the scenario has to list four; without the key the
    // version is 0, 0, 0, 0.
    const Json v = store_.value("jd_version", Json::array({0, 0, 0, 0}));
    return Framework::Version{v[0].get<CORBA::UShort>(), v[1].get<CORBA::UShort>(), v[2].get<CORBA::UShort>(),
                              v[3].get<CORBA::UShort>()};
  }

  CORBA::Long subscribe(const Framework::SessionIdentification& sid, const Utility::SubscribeRequest& req,
                        Framework::Handler_ptr handler) override {
    Note(Json{{"js_op", "subscribe"}, {"request", RequestToJson(req)}});
    // Passes store_ and not the whole scenario, so "events" and "subscription_id" are read from
    // "job_store" and not from the top level.
    return notifier_.Subscribe(handler, sid, store_);
  }

  // Only recorded; the notifier is not told, so packets its thread has still to send go out all
  // the same.
  void unsubscribe(const Framework::SessionIdentification&, CORBA::Long id) override {
    Note(Json{{"js_op", "unsubscribe"}, {"id", id}});
  }

  // Gives the servants the ORB without passing it through their constructors; FakeCore uses it
  // too, for its "forward" fault. It is nil until Run sets it and holds no reference of its own,
  // so it is valid only while Run keeps the ORB.
  static CORBA::ORB_ptr& orb() {
    static CORBA::ORB_ptr o = CORBA::ORB::_nil();
    return o;
  }

 private:
  void Note(Json line) {
    line["servant"] = "DefaultJobStoreServer";
    rec_.Write(line);
  }
  // Does nothing unless the fault names ParseError, so another name under "raise" lets the call go
  // on to its normal answer.
  void RaiseParseError(const std::string& op) {
    const Json fault = faults_.value(op, Json::object());
    if (fault.value("raise", std::string()) == "ParseError")
      throw Framework::ParseError(BlobOf(fault.value("reason", std::string())));
  }
  Json store_;
  Recorder& rec_;
  Notifier notifier_;
  std::map<std::string, std::string> jobs_;
  Json faults_;
};

// The notification server of the scenario's "notification_server" (see FakeServer.h).
class FakeNotificationServer : public FakePeer<Fake_NotificationServer> {
 public:
  // Like the job store, reads everything from its own section, so the two servers can script
  // different items and events.
  FakeNotificationServer(const Json& scenario, Recorder& rec)
      : FakePeer<Fake_NotificationServer>("DefaultNotificationServer", scenario, rec),
        store_(scenario.value("notification_server", Json::object())),
        rec_(rec),
        notifier_(rec) {}

  Utility::seqEventPackets* getSnapshotGeneric(const Framework::SessionIdentification&,
                                               const Utility::SubscribeRequest& req) override {
    Note(Json{{"ns_op", "getSnapshotGeneric"}, {"request", RequestToJson(req)}});
    if (req._d() != Utility::snapshot) throw CORBA::BAD_PARAM();
    return SnapshotOf(store_.value("items", Json::array()), req.snapshotRequest(), {});
  }

  CORBA::Long subscribeGeneric(const Framework::SessionIdentification& sid, const Utility::SubscribeRequest& req,
                               Framework::Handler_ptr handler) override {
    Note(Json{{"ns_op", "subscribeGeneric"}, {"request", RequestToJson(req)}});
    // The events and the id come from "notification_server"; the call-backs start only after this
    // upcall has returned its id.
    return notifier_.Subscribe(handler, sid, store_);
  }

  void unsubscribe(const Framework::SessionIdentification&, CORBA::Long id) override {
    Note(Json{{"ns_op", "unsubscribe"}, {"id", id}});
  }

  // Nothing is looked up or changed: the items served by getSnapshotGeneric stay the same after an
  // answer. The data is written in hex, as it may hold any bytes.
  void answerNotification(const Framework::SessionIdentification&, Framework::NotificationID id,
                          const Utility::Blob& data, const Utility::Dictionary& answer) override {
    Note(Json{{"ns_op", "answerNotification"}, {"id", id}, {"data", Hex(data.get_buffer(), data.length())},
              {"answer", DictToJson(answer)}});
  }

 private:
  void Note(Json line) {
    line["servant"] = "DefaultNotificationServer";
    rec_.Write(line);
  }
  Json store_;
  Recorder& rec_;
  Notifier notifier_;
};

// The storage manager: answers ping.
class FakeStorageMgr : public FakePeer<Fake_StorageMgr> {
 public:
  FakeStorageMgr(const Json& scenario, Recorder& rec) : FakePeer<Fake_StorageMgr>("DefaultStorageServer", scenario, rec) {}
  void ping(const Framework::SessionIdentification&, CORBA::Long) override {}
};

// The imposition service: upgradeResources answers "upgraded <version>".
class FakeImposition : public FakePeer<Fake_ImpositionService> {
 public:
  FakeImposition(const Json& scenario, Recorder& rec) : FakePeer<Fake_ImpositionService>("ImpositionService", scenario, rec) {}
  char* upgradeResources(const Framework::SessionIdentification&, const char* version) override {
    // The version goes back in the native set it came in: "7" gives "upgraded 7". string_dup makes
    // the copy that the ORB frees after the reply.
    return CORBA::string_dup(("upgraded " + std::string(version)).c_str());
  }
};

// The Proofline service ("JDFServer"): records the accounts it is given member by member
// and answers with them; GetAccountsSnapshot serves "proofline": {"items": [...]}.
class FakeProofline : public FakePeer<Fake_ProoflineService> {
  using PL = Services::ProoflineService;

 public:
  FakeProofline(const Json& scenario, Recorder& rec)
      : FakePeer<Fake_ProoflineService>("JDFServer", scenario, rec),
        store_(scenario.value("proofline", Json::object())),
        rec_(rec) {}

  // Members that are dictionary values go through ValueToJson, so the record also tells in which
  // kind the client sent each of them; plain strings are recorded as bare texts and enumerations
  // by name.
  PL::Account* UpdateAccount(const Framework::SessionIdentification&, const PL::Account& a) override {
    rec_.Write(Json{{"pl_op", "UpdateAccount"},
                    {"account",
                     Json{{"ID", FromNative(a.ID)},
                          {"customerCompanyName", ValueToJson(a.customerCompanyName)},
                          {"userFirstName", ValueToJson(a.userFirstName)},
                          {"userLastName", ValueToJson(a.userLastName)},
                          {"userEmail", FromNative(a.userEmail)},
                          {"userCompanyName", ValueToJson(a.userCompanyName)},
                          {"userInfo", ValueToJson(a.userInfo)},
                          {"accountEnabled", bool(a.accountEnabled)},
                          {"language", FromNative(a.language)},
                          {"PDFImageResolution", EnumName(PL::_tc_PDFImageRes, a.PDFImageResolution)},
                          {"rasterDataResolution", a.rasterDataResolution},
                          {"rasterDataProfile", ValueToJson(a.rasterDataProfile)},
                          {"allowDownloadResultPDF", bool(a.allowDownloadResultPDF)},
                          {"PDFImageCompression", EnumName(PL::_tc_Compression, a.PDFImageCompression)},
                          {"PDFImageColorSpace", EnumName(PL::_tc_ColorSpace, a.PDFImageColorSpace)},
                          {"jpgCompression", a.jpgCompression},
                          {"allowPreflight", bool(a.allowPreflight)},
                          {"accountType", EnumName(PL::_tc_AccountType, a.accountType)},
                          {"companyContacts", DictToJson(a.companyContacts)},
                          {"printerContacts", DictToJson(a.printerContacts)},
                          {"companyDetails", DictToJson(a.companyDetails)}}}});
    // The account goes back as it was received and is not stored, so GetAccountsSnapshot still
    // answers the scenario's items.
    return new PL::Account(a);
  }

  Utility::seqEventPackets* GetAccountsSnapshot(const Framework::SessionIdentification&,
                                                const Utility::SubscribeRequest& req) override {
    rec_.Write(Json{{"pl_op", "GetAccountsSnapshot"}, {"request", RequestToJson(req)}});
    if (req._d() != Utility::snapshot) throw CORBA::BAD_PARAM();
    return SnapshotOf(store_.value("items", Json::array()), req.snapshotRequest(), {});
  }

 private:
  Json store_;
  Recorder& rec_;
};

// The main servant: it puts faults and record lines in front of the operations, and keeps the
// tables by which a client reaches the other servants. peers_ and launchers_ hold IOR strings that
// Run fills in before it lets requests through; after that they are only read, so they need no
// lock.
class FakeCore : public FakeCoreConfig {
 public:
  // The base is initialised before the members, so it has read the scenario by the time it is
  // moved into scenario_.
  FakeCore(Json scenario, Recorder& rec)
      : FakeCoreConfig(scenario, rec), scenario_(std::move(scenario)), rec_(rec), notifier_(rec) {}

  // Every request passes here first: the fault of its operation, and a record line
  // for the operations that this fake refuses.
  CORBA::Boolean _dispatch(omniCallHandle& handle) override {
    // The name as the client sent it, so implicit operations such as the _is_a of a narrow pass
    // here as well and can have faults.
    const std::string op = handle.operation_name();
    // Stands before everything else: a delay holds back the record line too, and after an exit
    // fault nothing below runs.
    DelayOrExit(scenario_, rec_, op);
    // A fault "forward": <ior> answers with a location forward to that reference.
    if (const Json fault = Fault(op); fault.contains("forward")) {
      rec_.Write(Json{{"op", op}, {"fault", "forward"}});
      // omniORB turns this exception into a location forward reply. The client then repeats the
      // request at the new reference, so the operation is not carried out here.
      throw omniORB::LOCATION_FORWARD(
          FakeJobStore::orb()->string_to_object(fault["forward"].get<std::string>().c_str()));
    }
    // The operations named here, and those of Serves, write a fuller line themselves; a bare line
    // as well would record one request twice.
    if (op != "getReport" && op != "subscribe" && op != "unsubscribe" && op != "snapshot" && op != "getComponent" &&
        op != "getCachedComponentDescriptorValue" && op != "uninstall" && !FakeCoreConfig::Serves(op))
      rec_.Write(Json{{"op", op}});
    // Reads the arguments and calls the override, or the base's refusal where there is none.
    return POA_Framework::ZynaroCoreServer::_dispatch(handle);
  }

  // The other servants of the fake, by name; the rest stay refused.
  // A scenario with "components" answers an unknown name with an empty reference.
  char* getComponent(const Framework::SessionIdentification& sid, const Framework::ComponentInfo& info) override {
    Json line = Line("getComponent", sid);
    line["component"] = FromNative(info.name);
    line["type"] = EnumName(Framework::_tc_ComponentRegistrationType, info.type);
    // Written before the lookup, so that a request for an unknown name is recorded whichever
    // answer follows.
    rec_.Write(line);
    const auto it = peers_.find(FromNative(info.name));
    if (it != peers_.end()) return CORBA::string_dup(it->second.c_str());
    if (scenario_.contains("components")) return CORBA::string_dup("");
    throw CORBA::NO_IMPLEMENT();
  }

  void uninstall(const Framework::SessionIdentification& sid, const Framework::ComponentInfo& info) override {
    Json line = Line("uninstall", sid);
    line["component"] = FromNative(info.name);
    line["type"] = EnumName(Framework::_tc_ComponentRegistrationType, info.type);
    rec_.Write(line);
  }

  // A name added again replaces its IOR. Run adds the "components" last, so a component named like
  // one of the built-in servants takes its place.
  void AddPeer(const std::string& name, const std::string& ior) { peers_[name] = ior; }
  void AddLauncher(const std::string& name, const std::string& ior) { launchers_[name] = ior; }

  // "core_name": served; without it refused as before.
  char* getName(const Framework::SessionIdentification&) override {
    if (!scenario_.contains("core_name")) throw CORBA::NO_IMPLEMENT();
    return CORBA::string_dup(ToNative(scenario_["core_name"].get<std::string>()).c_str());
  }

  Framework::DisplayName* getServerDisplayName(const Framework::SessionIdentification&) override {
    if (!scenario_.contains("display_name")) throw CORBA::NO_IMPLEMENT();
    // A text is the server's usual answer; a typed value {"<kind>": value} scripts another.
    const Json& given = scenario_["display_name"];
    if (given.is_object()) return new Framework::DisplayName(ValueFromJson(given));
    Framework::DisplayName_var name = new Framework::DisplayName;
    name->utf_strVal(ToNative(given.get<std::string>()).c_str());
    return name._retn();
  }

  Utility::DictionaryValue* getCachedComponentDescriptorValue(const Framework::SessionIdentification& sid,
                                                              const Framework::ComponentInfo& info,
                                                              const char* key) override {
    Json line = Line("getCachedComponentDescriptorValue", sid);
    line["component"] = FromNative(info.name);
    line["type"] = EnumName(Framework::_tc_ComponentRegistrationType, info.type);
    line["key"] = FromNative(key);
    rec_.Write(line);
    RaiseLocationFault("getCachedComponentDescriptorValue", true, true, true);
    // A missing section or component gives an empty object, so an unknown component ends in the
    // same DescriptorException as an unknown key.
    const Json d = scenario_.value("descriptors", Json::object()).value(FromNative(info.name), Json::object());
    if (!d.contains(FromNative(key))) throw Framework::DescriptorException();
    return new Utility::DictionaryValue(ValueFromJson(d[FromNative(key)]));
  }

  // The scenario's "items" through the filter; the keys asked for, in the request's order.
  Utility::seqEventPackets* snapshot(const Framework::SessionIdentification& sid,
                                     const Utility::SubscribeRequest& req) override {
    Json line = Line("snapshot", sid);
    line["request"] = RequestToJson(req);
    rec_.Write(line);
    // The fault comes before the kind is checked, so a scripted exception wins over BAD_PARAM for
    // a request that is no snapshot.
    RaiseDeclared("snapshot");
    if (req._d() != Utility::snapshot) throw CORBA::BAD_PARAM();
    // PolledItems puts in the polled states first, so the filter and the key selection work on the
    // item as it stands at this poll.
    return SnapshotOf(PolledItems(scenario_.value("items", Json::array()), req.snapshotRequest()), req.snapshotRequest(),
                      launchers_);
  }

  Utility::Blob* getReport(const Framework::SessionIdentification& sid) override {
    rec_.Write(Line("getReport", sid));
    RaiseDeclared("getReport");
    std::vector<unsigned char> bytes;
    // "report_hex" wins when both are given; it can carry bytes that a JSON text cannot. With
    // neither key the report is an empty blob.
    if (scenario_.contains("report_hex")) {
      bytes = Unhex(scenario_["report_hex"].get<std::string>());
    } else {
      const std::string text = scenario_.value("report", std::string());
      bytes.assign(text.begin(), text.end());
    }
    Utility::Blob_var blob = new Utility::Blob;
    blob->length(bytes.size());
    if (!bytes.empty()) std::memcpy(blob->get_buffer(), bytes.data(), bytes.size());
    return blob._retn();
  }

  CORBA::Long subscribe(const Framework::SessionIdentification& sid, const Utility::SubscribeRequest& req,
                        Framework::Handler_ptr handler) override {
    Json line = Line("subscribe", sid);
    line["request"] = RequestToJson(req);
    rec_.Write(line);
    // Raised before the notifier is called, so a refused subscribe sends no events.
    RaiseDeclared("subscribe");
    // The whole scenario is the source here, so the core server's "events" and "subscription_id"
    // are the ones at the top level.
    return notifier_.Subscribe(handler, sid, scenario_);
  }

  void unsubscribe(const Framework::SessionIdentification& sid, CORBA::Long id) override {
    Json line = Line("unsubscribe", sid);
    line["id"] = id;
    rec_.Write(line);
    RaiseDeclared("unsubscribe");
  }

 private:
  Json Fault(const std::string& op) const { return FaultOf(scenario_, op); }

  // The served operations declare SessionException, and subscribe and unsubscribe also
  // CLS::GeneralFailure.
  void RaiseDeclared(const std::string& op) {
    const Json fault = Fault(op);
    if (!fault.contains("raise")) return;
    const std::string name = fault["raise"].get<std::string>();
    if (name == "SessionException") {
      // The message is a blob, so the reason goes out as its UTF-8 bytes without conversion; a
      // missing reason gives length 0.
      const std::string reason = fault.value("reason", std::string());
      Framework::TranslatedMessage msg;
      msg.length(reason.size());
      if (!reason.empty()) std::memcpy(msg.get_buffer(), reason.data(), reason.size());
      throw Framework::SessionException(msg);
    }
    // For getReport this name falls through to the BAD_PARAM below.
    if (name == "GeneralFailure" && op != "getReport") throw Framework::CLS::GeneralFailure();
    throw CORBA::BAD_PARAM();  // a scenario naming an exception the operation cannot raise
  }

  Json scenario_;
  Recorder& rec_;
  std::map<std::string, std::string> peers_;
  std::map<std::string, std::string> launchers_;
  // Declared last, so it is destroyed first and joins its threads while the other members still
  // stand.
  Notifier notifier_;
};

// The finder: one UDP socket on 127.0.0.1; the reply document names the IOR.
int StartFinder(const Json& finder, const std::string& ior, Recorder& rec, std::thread& th) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0, the default, lets the system choose a free one.
  addr.sin_port = htons(finder.value("port", 0));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("fake finder");
    // Ends the process before the ready line is printed, so whoever started it sees the output
    // close instead of waiting for its time limit.
    std::exit(2);
  }
  // Reads the bound address back: with port 0 only this tells which port was chosen, and the ready
  // line has to name it.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZCS ior=\"" + ior + "\" major_version=\"" +
                      std::to_string(finder.value("major_version", 0)) + "\" minor_version=\"" +
                      std::to_string(finder.value("minor_version", 0)) + "\" x64=\"" +
                      (finder.value("x64", false) ? "true" : "false") + "\"/>";
  // fd and reply are captured by value, as they are locals of this function and the thread runs on
  // after it returns.
  th = std::thread([fd, reply, &rec] {
    char buf[8192];
    for (;;) {
      sockaddr_in peer{};
      socklen_t plen = sizeof peer;
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &plen);
      if (n < 0) return;
      std::string got(buf, n);
      // Recorded whether or not it gets an answer, so a test can also see a datagram that was
      // malformed.
      rec.Write(Json{{"op", "finder"}, {"datagram", got}});
      // The whole datagram has to equal the key; one with an extra byte at the end is recorded but
      // gets no reply.
      if (got == Framework::CLS::FinderKey)
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), plen);
    }
  });
  // The thread sits in recvfrom with nothing to wake it, so it is not joined and ends with the
  // process. Detaching also leaves th not joinable, without which its destruction in Run would
  // call std::terminate.
  th.detach();
  // sin_port is in network byte order; the ready line needs the plain number.
  return ntohs(addr.sin_port);
}

// The order of the steps matters. The arguments settle the character set before ORB_init; the
// servants are activated and their IORs stored while the POA manager still holds requests back;
// the ready line follows once requests can be served and the finder is bound. Then it blocks in
// orb->run until standard input closes. Wrong usage returns 2.
int Run(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: zyn_fake_server <scenario.json> <record.jsonl> [-ORB options]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  // A file that is missing or is no valid JSON throws here, and main turns that into status 1.
  Json scenario = Json::parse(in);
  Recorder rec(argv[2]);

  // 127.0.0.1 unless the caller names its own endpoints.
  bool endpoints = false;
  // Looked for before the options are put together: the option can be repeated, so a default
  // beside the caller's own would open a second endpoint.
  for (int i = 3; i < argc; ++i) endpoints = endpoints || std::string(argv[i]) == "-ORBendPoint";
  std::vector<std::string> args{argv[0]};
  // No port follows the last colon, so the ORB takes a free one and several fakes can run side by
  // side.
  if (!endpoints) args.insert(args.end(), {"-ORBendPoint", "giop:tcp:127.0.0.1:"});
  bool charset = false;
  for (int i = 3; i < argc; ++i) {
    args.emplace_back(argv[i]);
    if (args.back() == "-ORBnativeCharCodeSet") {
      charset = true;
      // Only looks ahead at the value; the next round of the loop copies it into args. Any value
      // other than ISO-8859-1 leaves the texts in UTF-8.
      if (i + 1 < argc) gLatin1 = std::string(argv[i + 1]) == "ISO-8859-1";
    }
  }
  // ToNative passes UTF-8 on unless gLatin1 is set, so the ORB has to be told the same; its own
  // default is ISO-8859-1.
  if (!charset) {
    args.emplace_back("-ORBnativeCharCodeSet");
    args.emplace_back("UTF-8");
  }
  std::vector<char*> cargs;
  // These pointers lead into the strings of args, which must not change or grow until ORB_init has
  // read them.
  for (std::string& a : args) cargs.push_back(a.data());
  int cargc = int(cargs.size());
  CORBA::ORB_var orb = CORBA::ORB_init(cargc, cargs.data());
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
  // Run keeps the reference it gets from new, because it goes on calling AddPeer and AddLauncher;
  // it gives it back at the end.
  FakeCore* core = new FakeCore(scenario, rec);
  PortableServer::ObjectId_var oid = poa->activate_object(core);
  // "generic_ior": the reference names no interface, so a client's narrow asks the
  // fake with _is_a over the wire.
  CORBA::Object_var ref = scenario.value("generic_ior", false)
                              ? poa->create_reference_with_id(oid, "IDL:omg.org/CORBA/Object:1.0")
                              : poa->id_to_reference(oid);
  CORBA::String_var ior = orb->object_to_string(ref);
  // Servants of other interfaces, each reachable through getComponent by its name.
  const std::pair<const char*, PortableServer::ServantBase*> peers[] = {
      {"ProoflineConfigData", new FakePeer<Fake_ProoflineConfigData>("ProoflineConfigData", scenario, rec)},
      {"MirrorProgressCallback", new FakePeer<Fake_MirrorProgressCallback>("MirrorProgressCallback", scenario, rec)},
      {"ProcessResourceStore", new FakePRStore(scenario, rec)},
      {"DefaultNotificationServer", new FakeNotificationServer(scenario, rec)},
      {"DefaultStorageServer", new FakeStorageMgr(scenario, rec)},
      {"ImpositionService", new FakeImposition(scenario, rec)},
      {"JDFServer", new FakeProofline(scenario, rec)},
  };
  // Takes over the servant: after _remove_ref only the POA keeps it alive. The object reference
  // returned belongs to the caller, so each use below puts it into a _var.
  const auto activate = [&](PortableServer::ServantBase* servant) {
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    CORBA::Object_var ref = poa->id_to_reference(id);
    servant->_remove_ref();  // the POA holds it
    return ref._retn();
  };
  // Copies the text out before the String_var frees it.
  const auto text = [&](CORBA::Object_ptr ref) {
    CORBA::String_var s = orb->object_to_string(ref);
    return std::string(s.in());
  };
  for (const auto& [name, servant] : peers) {
    CORBA::Object_var peer = activate(servant);
    core->AddPeer(name, text(peer));
  }
  // The job store and its jobs ("job_store": {"jobs": [id...]}).
  FakeJobStore::orb() = orb.in();
  // Kept under its own type, as AddJob is not part of ServantBase. The jobs are activated first
  // and added by IOR, and only then does the store go to activate, which gives up this reference.
  auto* jobStore = new FakeJobStore(scenario, rec);
  for (const Json& id : scenario.value("job_store", Json::object()).value("jobs", Json::array())) {
    CORBA::Object_var job = activate(new FakeJob(id.get<std::string>(), scenario, rec));
    jobStore->AddJob(id.get<std::string>(), text(job));
  }
  CORBA::Object_var jobStoreRef = activate(jobStore);
  core->AddPeer("DefaultJobStoreServer", text(jobStoreRef));
  // "components": {"<name>": {"debug": {"<command>": [[key, value]...]}}}
  const Json components = scenario.value("components", Json::object());
  for (const auto& entry : components.items()) {
    CORBA::Object_var ref = activate(new FakeComponent(entry.key(), scenario, rec));
    // Makes getComponent find the component by its name, by the same table as the built-in
    // servants.
    core->AddPeer(entry.key(), text(ref));
  }
  // "launchers": ["<name>"...]; an item value {"launcher_ior": name} stands for its IOR.
  for (const Json& l : scenario.value("launchers", Json::array())) {
    const std::string name = l.get<std::string>();
    CORBA::Object_var launcherRef = activate(new FakeLauncher(name, scenario, rec));
    // The service needs a typed reference to hand out, while activate gives a plain object
    // reference.
    Services::Launcher_var launcher = Services::Launcher::_narrow(launcherRef);
    CORBA::Object_var serviceRef = activate(new FakeLauncherService(name, launcher, scenario, rec));
    // The IOR stored is the service's and not the launcher's, so a client that reads it from an
    // item still has to call getLauncher.
    core->AddLauncher(name, text(serviceRef));
  }
  // The root POA's manager starts in the holding state. A request that came earlier has waited,
  // and now finds peers_, launchers_ and the jobs complete.
  poa->the_POAManager()->activate();

  int finderPort = 0;
  std::thread finder;
  // The finder's reply names the core servant's IOR, the same one as in the ready line.
  if (scenario.contains("finder")) finderPort = StartFinder(scenario["finder"], ior.in(), rec, finder);

  // std::endl flushes: on a pipe the line would otherwise stay in the buffer while the starter
  // waits for it.
  std::cout << kReadyPrefix << ' ' << ior.in() << ' ' << finderPort << std::endl;

  // Bytes on standard input are read and dropped; end of file or an error ends the loop. A thread
  // of its own is needed because orb->run blocks this one.
  std::thread watch([&orb] {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    // With false the call does not wait for requests in progress; it makes orb->run return in the
    // main thread.
    orb->shutdown(false);
  });
  orb->run();
  // The thread uses orb by reference, so it has to end before the ORB is destroyed.
  watch.join();
  // Gives back Run's own reference. The POA may still hold another, and the servant is deleted
  // with the last one, which is when its Notifier joins the call-back threads.
  core->_remove_ref();
  orb->destroy();
  return 0;
}

}  // namespace
}  // namespace zyn_fake

// Failures while starting become one line on standard error and status 1, as against 2 for wrong
// usage. Two handlers are needed because CORBA::Exception does not derive from std::exception.
int main(int argc, char** argv) {
  try {
    return zyn_fake::Run(argc, argv);
  } catch (const CORBA::Exception& e) {
    std::cerr << "fake server: " << e._name() << '\n';
  } catch (const std::exception& e) {
    std::cerr << "fake server: " << e.what() << '\n';
  }
  return 1;
}
