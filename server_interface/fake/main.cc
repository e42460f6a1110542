// The fake core server (see FakeServer.h for its command line and scenario).
#include "server_interface/fake/FakeServer.h"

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

#include <zynidl/fake/JobStoreFake.hh>
#include <zynidl/fake/ProoflineFake.hh>
#include <zynidl/fake/StorageMgmtFake.hh>
#include <zynidl/fake/ZynaroCoreServerFake.hh>
// After the ORB's own headers: the operation name of a request.
#include <omniORB4/callHandle.h>

namespace zyn_fake {
namespace {

using Json = nlohmann::ordered_json;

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
      unsigned cp = ((c & 0x1F) << 6) | (utf8[++i] & 0x3F);
      out += cp < 0x100 ? char(cp) : '?';
    } else {
      while (i + 1 < utf8.size() && (utf8[i + 1] & 0xC0) == 0x80) ++i;
      out += '?';
    }
  }
  return out;
}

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

std::string EnumName(CORBA::TypeCode_ptr tc, CORBA::ULong v) {
  if (v < tc->member_count()) return tc->member_name(v);
  return std::to_string(v);
}

class Recorder {
 public:
  explicit Recorder(const std::string& path) : out_(path, std::ios::app) {}
  void Write(const Json& line) {
    std::lock_guard<std::mutex> lock(mu_);
    out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out_.flush();
  }

 private:
  std::mutex mu_;
  std::ofstream out_;
};

std::string Hex(const CORBA::Octet* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::vector<unsigned char> Unhex(const std::string& s) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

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
    default: j[kind] = nullptr;
  }
  return j;
}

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
  j["display_name"] = ValueToJson(sid.DisplayString).begin().value();
  return j;
}

Utility::EventPacket PacketFromJson(const Json& j) {
  Utility::EventPacket p;
  if (j.contains("info")) {
    CORBA::TypeCode_ptr tc = Utility::_tc_EventInfoType;
    const std::string name = j["info"].get<std::string>();
    for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
      if (name == tc->member_name(i)) {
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
  e.given.PropertiesDict(dict);
  p.data(e);
  return p;
}

Json FaultOf(const Json& scenario, const std::string& op) {
  if (scenario.contains("faults") && scenario["faults"].contains(op)) return scenario["faults"][op];
  return Json::object();
}

// The delay and exit faults, before any servant sees the request.
void DelayOrExit(const Json& scenario, Recorder& rec, const std::string& op) {
  const Json fault = FaultOf(scenario, op);
  if (fault.contains("delay_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(fault["delay_ms"].get<int>()));
  if (fault.contains("exit")) {
    rec.Write(Json{{"op", op}, {"fault", "exit"}});
    std::_Exit(fault["exit"].get<int>());
  }
}

// A servant that refuses every operation (the generated base) after the faults and a
// record line naming it.
template <class Base>
class FakePeer : public Base {
 public:
  FakePeer(const char* name, const Json& scenario, Recorder& rec) : name_(name), scenario_(scenario), rec_(rec) {}
  CORBA::Boolean _dispatch(omniCallHandle& handle) override {
    const std::string op = handle.operation_name();
    DelayOrExit(scenario_, rec_, op);
    rec_.Write(Json{{"op", op}, {"servant", name_}});
    return Base::_dispatch(handle);
  }

 private:
  const char* name_;
  const Json& scenario_;
  Recorder& rec_;
};

class FakeCore : public Fake_ZynaroCoreServer {
 public:
  FakeCore(Json scenario, Recorder& rec) : scenario_(std::move(scenario)), rec_(rec) {}
  ~FakeCore() override {
    for (auto& t : callbacks_) t.join();
  }

  // Every request passes here first: the fault of its operation, and a record line
  // for the operations that this fake refuses.
  CORBA::Boolean _dispatch(omniCallHandle& handle) override {
    const std::string op = handle.operation_name();
    DelayOrExit(scenario_, rec_, op);
    if (op != "getReport" && op != "subscribe" && op != "unsubscribe") rec_.Write(Json{{"op", op}});
    return POA_Framework::ZynaroCoreServer::_dispatch(handle);
  }

  // The other servants of the fake, by name; the rest stay refused.
  char* getComponent(const Framework::SessionIdentification& sid, const Framework::ComponentInfo& info) override {
    rec_.Write(Line("getComponent", sid));
    const auto it = peers_.find(info.name.in());
    if (it == peers_.end()) throw CORBA::NO_IMPLEMENT();
    return CORBA::string_dup(it->second.c_str());
  }

  void AddPeer(const std::string& name, const std::string& ior) { peers_[name] = ior; }

  Utility::Blob* getReport(const Framework::SessionIdentification& sid) override {
    rec_.Write(Line("getReport", sid));
    RaiseDeclared("getReport");
    std::vector<unsigned char> bytes;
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
    RaiseDeclared("subscribe");
    const CORBA::Long id = scenario_.value("subscription_id", 1);
    std::vector<Utility::EventPacket> packets;
    for (const Json& p : scenario_.value("events", Json::array())) packets.push_back(PacketFromJson(p));
    Framework::Handler_var target = Framework::Handler::_duplicate(handler);
    Framework::SessionIdentification back = sid;
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mu_);
    callbacks_.emplace_back([this, target, back, packets, returned] {
      // The call-backs follow the reply: wait for the upcall to end, then a moment for
      // the reply to leave.
      while (!*returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const Utility::EventPacket& p : packets) {
        Utility::seqEventPackets one;
        one.length(1);
        one[0] = p;
        try {
          target->executeHandler(back, one);
          rec_.Write(Json{{"callback", "executeHandler"}, {"ok", true}});
        } catch (const CORBA::Exception& e) {
          rec_.Write(Json{{"callback", "executeHandler"}, {"ok", false}, {"error", e._name()}});
          return;
        }
      }
    });
    *returned = true;
    return id;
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
      const std::string reason = fault.value("reason", std::string());
      Framework::TranslatedMessage msg;
      msg.length(reason.size());
      if (!reason.empty()) std::memcpy(msg.get_buffer(), reason.data(), reason.size());
      throw Framework::SessionException(msg);
    }
    if (name == "GeneralFailure" && op != "getReport") throw Framework::CLS::GeneralFailure();
    throw CORBA::BAD_PARAM();  // a scenario naming an exception the operation cannot raise
  }

  Json scenario_;
  Recorder& rec_;
  std::map<std::string, std::string> peers_;
  std::mutex mu_;
  std::vector<std::thread> callbacks_;
};

// The finder: one UDP socket on 127.0.0.1; the reply document names the IOR.
int StartFinder(const Json& finder, const std::string& ior, Recorder& rec, std::thread& th) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(finder.value("port", 0));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("fake finder");
    std::exit(2);
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZCS ior=\"" + ior + "\" major_version=\"" +
                      std::to_string(finder.value("major_version", 0)) + "\" minor_version=\"" +
                      std::to_string(finder.value("minor_version", 0)) + "\" x64=\"" +
                      (finder.value("x64", false) ? "true" : "false") + "\"/>";
  th = std::thread([fd, reply, &rec] {
    char buf[8192];
    for (;;) {
      sockaddr_in peer{};
      socklen_t plen = sizeof peer;
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &plen);
      if (n < 0) return;
      std::string got(buf, n);
      rec.Write(Json{{"op", "finder"}, {"datagram", got}});
      if (got == Framework::CLS::FinderKey)
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), plen);
    }
  });
  th.detach();
  return ntohs(addr.sin_port);
}

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: zyn_fake_server <scenario.json> <record.jsonl> [-ORB options]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  Json scenario = Json::parse(in);
  Recorder rec(argv[2]);

  std::vector<std::string> args{argv[0], "-ORBendPoint", "giop:tcp:127.0.0.1:"};
  bool charset = false;
  for (int i = 3; i < argc; ++i) {
    args.emplace_back(argv[i]);
    if (args.back() == "-ORBnativeCharCodeSet") {
      charset = true;
      if (i + 1 < argc) gLatin1 = std::string(argv[i + 1]) == "ISO-8859-1";
    }
  }
  if (!charset) {
    args.emplace_back("-ORBnativeCharCodeSet");
    args.emplace_back("UTF-8");
  }
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  int cargc = int(cargs.size());
  CORBA::ORB_var orb = CORBA::ORB_init(cargc, cargs.data());
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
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
      {"DefaultJobStoreServer", new FakePeer<Fake_JobStore>("DefaultJobStoreServer", scenario, rec)},
      {"ProoflineConfigData", new FakePeer<Fake_ProoflineConfigData>("ProoflineConfigData", scenario, rec)},
      {"MirrorProgressCallback", new FakePeer<Fake_MirrorProgressCallback>("MirrorProgressCallback", scenario, rec)},
  };
  for (const auto& [name, servant] : peers) {
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    CORBA::Object_var peer = poa->id_to_reference(id);
    CORBA::String_var text = orb->object_to_string(peer);
    core->AddPeer(name, text.in());
    servant->_remove_ref();  // the POA holds it
  }
  poa->the_POAManager()->activate();

  int finderPort = 0;
  std::thread finder;
  if (scenario.contains("finder")) finderPort = StartFinder(scenario["finder"], ior.in(), rec, finder);

  std::cout << kReadyPrefix << ' ' << ior.in() << ' ' << finderPort << std::endl;

  std::thread watch([&orb] {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    orb->shutdown(false);
  });
  orb->run();
  watch.join();
  core->_remove_ref();
  orb->destroy();
  return 0;
}

}  // namespace
}  // namespace zyn_fake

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
