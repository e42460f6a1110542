#include "server_interface/ZynIDL/ConnectToServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <omniORB4/giopEndpoint.h>
#include <omniORB4/omniIOR.h>
#include <omniORB4/omniInterceptors.h>

#include <cstdlib>
#include <mutex>

#include "platform/Network.h"
#include "server_interface/ZynIDL/WrapCoreServer.h"

namespace ZynIDL::ConnectToServer {

namespace {

std::once_flag gOrbOnce;
CORBA::ORB_ptr gOrb = CORBA::ORB::_nil();

PortableServer::POA_ptr RootPOA() {
  CORBA::Object_var obj = gOrb->resolve_initial_references("RootPOA");
  return PortableServer::POA::_narrow(obj);
}

const char* InfoName(Utility::EventInfoType info) {
  const CORBA::TypeCode_ptr tc = Utility::_tc_EventInfoType;
  return static_cast<CORBA::ULong>(info) < tc->member_count() ? tc->member_name(info) : "?";
}

// Whether real traffic may go to an endpoint's host: an address as it stands, a name by
// every IPv4 address the resolver gives it (the ORB connects to those). An endpoint without
// a host (a local socket) is no network traffic.
bool EndpointAllowed(const char* host) {
  if (host == nullptr || std::getenv(zyn::platform::kNetAllowEnv) == nullptr) return true;
  in_addr a{};
  if (::inet_pton(AF_INET, host, &a) == 1) return zyn::platform::TrafficAllowed(host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool allowed = true;
  for (const addrinfo* i = found; i && allowed; i = i->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr, text,
                sizeof text);
    allowed = zyn::platform::TrafficAllowed(text);
  }
  ::freeaddrinfo(found);
  return allowed;
}

// Every reference the ORB decodes passes here before it can be used: the one the finder
// names, those in replies and those of a location forward. Endpoints outside ZYN_NET_ALLOW
// are taken out (and reported); a reference left without any fails its calls with
// TRANSIENT, and no connection is opened.
CORBA::Boolean DropRefusedEndpoints(omni::omniInterceptors::decodeIOR_T::info_T& info) {
  omni::giopAddressList& addresses = info.ior.getIORInfo()->addresses();
  for (auto it = addresses.begin(); it != addresses.end();) {
    if (EndpointAllowed((*it)->host())) {
      ++it;
      continue;
    }
    zyn::platform::ReportRefusedTraffic("orb", (*it)->address());
    delete *it;
    it = addresses.erase(it);
  }
  return true;
}

}  // namespace

std::vector<std::string> OrbOptions(bool traceExceptions, int traceLevel) {
  return {"-ORBgiopMaxMsgSize",    "20000000",
          "-ORBclientCallTimeOutPeriod", "60000",
          "-ORBtraceExceptions",   traceExceptions ? "1" : "0",
          "-ORBtraceLevel",        std::to_string(traceLevel),
          "-ORBnativeCharCodeSet", "UTF-8",
          "-ORBdefaultCharCodeSet", "UTF-8"};
}

void initORB(const std::vector<std::string>& /*args*/, bool traceExceptions, int traceLevel) {
  std::call_once(gOrbOnce, [&] {
    std::vector<std::string> args = OrbOptions(traceExceptions, traceLevel);
    args.insert(args.begin(), "zyn");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    int argc = static_cast<int>(argv.size());
    gOrb = CORBA::ORB_init(argc, argv.data());
    omniORB::getInterceptors()->decodeIOR.add(&DropRefusedEndpoints);
  });
}

CORBA::ORB_ptr orb() { return gOrb; }

std::unique_ptr<WrapCoreServer::Wrapper> connectToZCS(const std::string& hostName, const std::string& sessionName,
                                                      const std::shared_ptr<zyn::Logger>& logger,
                                                      bool traceExceptions, const FinderOptions& finder) {
  initORB({}, traceExceptions);
  FinderReply reply = findIOR(hostName, logger, finder);
  if (reply.ior.empty()) return nullptr;
  CORBA::Object_var obj = get_object_for_ior(reply.ior);
  Framework::ZynaroCoreServer_var zcs = Framework::ZynaroCoreServer::_narrow(obj);
  if (CORBA::is_nil(zcs)) {
    if (logger) logger->error("Object reference is not an ZCS");
    throw ConnectToServerException("Object reference is not an ZCS");
  }
  auto wrapper = std::make_unique<WrapCoreServer::Wrapper>(zcs.in(), sessionName, logger);
  wrapper->version = {static_cast<int>(reply.xml.getInteger("@major_version", 0)),
                      static_cast<int>(reply.xml.getInteger("@minor_version", 0))};
  wrapper->xml = reply.xml;
  return wrapper;
}

CORBA::Object_ptr get_component_object(const Framework::SessionIdentification& sid,
                                       Framework::ZynaroCoreServer_ptr zcs, const std::string& name,
                                       Framework::ComponentRegistrationType type) {
  Framework::ComponentInfo info;
  info.name = name.c_str();
  info.type = type;
  CORBA::String_var ior = zcs->getComponent(sid, info);
  if (!ior.in() || !*ior.in()) throw ConnectToServerException(name + " not running.");
  return get_object_for_ior(ior.in());
}

CORBA::Object_ptr get_object_for_ior(const std::string& ior) {
  if (ior.empty()) throw zyn::UsageError("get_object_for_ior: an empty reference");
  if (CORBA::is_nil(gOrb)) throw zyn::UsageError("get_object_for_ior: no ORB yet");
  return gOrb->string_to_object(ior.c_str());
}

CORBA::Object_ptr activate_callback(PortableServer::Servant servant) {
  initORB();
  PortableServer::POA_var poa = RootPOA();
  CORBA::Object_var ref = poa->servant_to_reference(servant);
  poa->the_POAManager()->activate();
  return ref._retn();
}

void deactivate_callback(CORBA::Object_ptr reference) {
  if (CORBA::is_nil(reference) || CORBA::is_nil(gOrb)) return;
  PortableServer::POA_var poa = RootPOA();
  try {
    PortableServer::ObjectId_var id = poa->reference_to_id(reference);
    poa->deactivate_object(id.in());
  } catch (const PortableServer::POA::WrongAdapter&) {
  } catch (const PortableServer::POA::ObjectNotActive&) {
  }
}

void ListenerWrapper::executeHandler(const Framework::SessionIdentification& /*sid*/,
                                     const Utility::seqEventPackets& packets) {
  try {
    for (CORBA::ULong i = 0; i < packets.length(); ++i) {
      const Utility::EventPacket& p = packets[i];
      if (p._d() == Utility::event_info) {
        switch (p.info()) {
          case Utility::snapshot_start: listener_->snapshot_start(); break;
          case Utility::snapshot_stop: listener_->snapshot_stop(); break;
          case Utility::update_start: listener_->update_start(); break;
          case Utility::ping: break;
          default: zyn::Print(std::string("Unknown event_info ") + InfoName(p.info()));
        }
      } else if (p._d() == Utility::event_data) {
        const Utility::EventDataType& d = p.data();
        if (d.given._d() != Utility::givenDict) {
          zyn::Print("Unknown packet data type");
          continue;
        }
        const Utils::NativeDict props = Utils::IDLDictionary2PyDict(d.given.PropertiesDict());
        listener_->handleProps(d.eventType, d.collectible, d.name.in(), props);
      } else {
        zyn::Print("Unknown packet type");
      }
    }
  } catch (const CORBA::Exception& e) {
    zyn::Print(std::string("Exception in executeHandler ") + e._name());
  } catch (const std::exception& e) {
    zyn::Print(std::string("Exception in executeHandler ") + e.what());
  } catch (...) {
    zyn::Print("Exception in executeHandler");
  }
}

}  // namespace ZynIDL::ConnectToServer
