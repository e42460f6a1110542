/*
 * Brings up the process's single ORB, obtains a wrapped reference to a host's core server through
 * it, and receives the events sent back. The ORB must exist before references are used:
 * connectToZCS and activate_callback call initORB themselves, while get_object_for_ior throws
 * without it. The same setup installs PinAllowedEndpoints, which filters the endpoints of decoded
 * references. Events arrive at executeHandler, which turns packets into listener calls and keeps
 * exceptions from reaching the caller.
 */
#include "server_interface/ZynIDL/ConnectToServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <omniORB4/giopEndpoint.h>
#include <omniORB4/omniIOR.h>
#include <omniORB4/omniInterceptors.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Network.h"
#include "server_interface/ZynIDL/WrapCoreServer.h"

namespace ZynIDL::ConnectToServer {

namespace {

std::once_flag gOrbOnce;
CORBA::ORB_ptr gOrb = CORBA::ORB::_nil();

// Needs gOrb to be set. The caller owns the returned reference, so it belongs in a POA_var.
PortableServer::POA_ptr RootPOA() {
  CORBA::Object_var obj = gOrb->resolve_initial_references("RootPOA");
  return PortableServer::POA::_narrow(obj);
}

// The enum value serves as the index of its member in the type code; the bound check comes first
// because member_name raises an exception for an index out of range.
const char* InfoName(Utility::EventInfoType info) {
  const CORBA::TypeCode_ptr tc = Utility::_tc_EventInfoType;
  return static_cast<CORBA::ULong>(info) < tc->member_count() ? tc->member_name(info) : "?";
}

// The addresses an endpoint's host stands for: an address as it stands; a name by every
// address of both families that one lookup gives it, each once, in the resolver's order.
// None when a name does not resolve.
std::vector<std::string> HostAddresses(const char* host) {
  in_addr a4{};
  in6_addr a6{};
  // An address comes back with its text unchanged; PinAllowedEndpoints recognises it by comparing
  // that text with the host.
  if (::inet_pton(AF_INET, host, &a4) == 1 || ::inet_pton(AF_INET6, host, &a6) == 1) return {host};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> out;
  for (const addrinfo* i = found; i; i = i->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = i->ai_family == AF_INET
                           ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr)
                       : i->ai_family == AF_INET6
                           ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(i->ai_addr)->sin6_addr)
                           : nullptr;
    if (!addr || !::inet_ntop(i->ai_family, addr, text, sizeof text)) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

// Every reference the ORB decodes passes here before it can be used: the one the finder
// names, those in replies and those of a location forward. With ZYN_NET_ALLOW set, an
// endpoint whose host is not wholly inside it (a name by every address it has) is taken
// out and reported; a name inside it is replaced by the addresses just checked, so that
// the ORB connects to those and looks nothing up again. A reference left without any
// endpoint fails its calls with TRANSIENT, and no connection is opened. An endpoint
// without a host (a local socket) is no network traffic.
CORBA::Boolean PinAllowedEndpoints(omni::omniInterceptors::decodeIOR_T::info_T& info) {
  // Only an unset variable skips the check; one set to an empty text still has every host checked.
  if (std::getenv(zyn::platform::kNetAllowEnv) == nullptr) return true;
  // The list is edited in place and holds raw pointers: each old endpoint must end up either in
  // kept or deleted, exactly once.
  omni::giopAddressList& addresses = info.ior.getIORInfo()->addresses();
  std::vector<omni::giopAddress*> kept;
  for (omni::giopAddress* a : addresses) {
    const char* host = a->host();
    if (host == nullptr) {
      kept.push_back(a);
      continue;
    }
    const std::vector<std::string> found = HostAddresses(host);
    const auto outside = std::find_if(found.begin(), found.end(),
                                      [](const std::string& x) { return !zyn::platform::TrafficAllowed(x); });
    const bool literal = found.size() == 1 && found[0] == host;
    // One address outside is enough: a name with three addresses, one of them refused, loses the
    // whole endpoint. An unresolved name is refused too, since there is nothing to check.
    if (found.empty() || outside != found.end()) {
      // Reported before the delete, as the text comes from the endpoint. The refused address is
      // added only for a name, where outside is certain to point at an entry.
      zyn::platform::ReportRefusedTraffic(
          "orb", std::string(a->address()) + (literal || found.empty() ? "" : " (" + *outside + ")"));
      delete a;
      continue;
    }
    if (literal) {
      kept.push_back(a);
      continue;
    }
    // A name with two addresses becomes two endpoints, in the resolver's order; the original,
    // which still carries the name, is then deleted.
    for (const std::string& x : found)
      if (omni::giopAddress* pinned = a->duplicate(x.c_str())) kept.push_back(pinned);
    delete a;
  }
  // Clearing drops only the pointers, so the endpoints in kept stay alive to be put back in order.
  addresses.clear();
  for (omni::giopAddress* a : kept) addresses.push_back(a);
  return true;
}

}  // namespace

std::vector<std::string> OrbOptions(bool traceExceptions, int traceLevel) {
  // A flat list in which each option is followed directly by its value; the time-out is in
  // milliseconds, so 60000 is one minute.
  return {"-ORBgiopMaxMsgSize",    "20000000",
          "-ORBclientCallTimeOutPeriod", "60000",
          "-ORBtraceExceptions",   traceExceptions ? "1" : "0",
          "-ORBtraceLevel",        std::to_string(traceLevel),
          "-ORBnativeCharCodeSet", "UTF-8",
          "-ORBdefaultCharCodeSet", "UTF-8"};
}

void initORB(const std::vector<std::string>& /*args*/, bool traceExceptions, int traceLevel) {
  // If ORB_init throws, the flag stays unset and the next call tries again.
  std::call_once(gOrbOnce, [&] {
    std::vector<std::string> args = OrbOptions(traceExceptions, traceLevel);
    // Stands in for the program name at argv[0]. It must be inserted before the pointers are
    // collected, because an insertion moves the strings they point into.
    args.insert(args.begin(), "zyn");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    int argc = static_cast<int>(argv.size());
    gOrb = CORBA::ORB_init(argc, argv.data());
    // Added inside the once block, so it is registered a single time, and before initORB returns,
    // so references decoded through get_object_for_ior already pass it.
    omniORB::getInterceptors()->decodeIOR.add(&PinAllowedEndpoints);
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
  // A nil result is how _narrow reports another interface. This throws, whereas a reply without a
  // reference returned nullptr above.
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
  // The String_var frees the returned text, which is needed only until the object is made from it.
  CORBA::String_var ior = zcs->getComponent(sid, info);
  if (!ior.in() || !*ior.in()) throw ConnectToServerException(name + " not running.");
  return get_object_for_ior(ior.in());
}

CORBA::Object_ptr get_object_for_ior(const std::string& ior) {
  if (ior.empty()) throw zyn::UsageError("get_object_for_ior: an empty reference");
  if (CORBA::is_nil(gOrb)) throw zyn::UsageError("get_object_for_ior: no ORB yet");
  // The caller owns the result and must release it or hold it in a _var.
  return gOrb->string_to_object(ior.c_str());
}

CORBA::Object_ptr activate_callback(PortableServer::Servant servant) {
  initORB();
  PortableServer::POA_var poa = RootPOA();
  // This call also activates the servant, as the root POA allows implicit activation.
  CORBA::Object_var ref = poa->servant_to_reference(servant);
  // Until its manager is active the POA holds requests back; activating it again for a later
  // servant changes nothing.
  poa->the_POAManager()->activate();
  // Hands ownership to the caller; otherwise the _var would release the reference on return.
  return ref._retn();
}

void deactivate_callback(CORBA::Object_ptr reference) {
  if (CORBA::is_nil(reference) || CORBA::is_nil(gOrb)) return;
  PortableServer::POA_var poa = RootPOA();
  try {
    PortableServer::ObjectId_var id = poa->reference_to_id(reference);
    // Does not wait for calls already running, so the listener may still be reached shortly after
    // this returns. A second deactivation ends in one of the handlers below and is ignored.
    poa->deactivate_object(id.in());
  } catch (const PortableServer::POA::WrongAdapter&) {
  } catch (const PortableServer::POA::ObjectNotActive&) {
  }
}

void ListenerWrapper::executeHandler(const Framework::SessionIdentification& /*sid*/,
                                     const Utility::seqEventPackets& packets) {
  // The try surrounds the whole loop: if the third of five packets throws, the first two have been
  // delivered and the last two are dropped.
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
          // Unlike an exception, an unknown data kind skips just this packet.
          continue;
        }
        const Utils::NativeDict props = Utils::IDLDictionary2PyDict(d.given.PropertiesDict());
        // The dictionary lives only for this iteration, so a listener that needs it later must
        // copy it.
        listener_->handleProps(d.eventType, d.collectible, d.name.in(), props);
      } else {
        zyn::Print("Unknown packet type");
      }
    }
  } catch (const CORBA::Exception& e) {
    // CORBA exceptions do not derive from std::exception in omniORB, hence their own handler,
    // which prints the exception's name.
    zyn::Print(std::string("Exception in executeHandler ") + e._name());
  } catch (const std::exception& e) {
    zyn::Print(std::string("Exception in executeHandler ") + e.what());
  } catch (...) {
    zyn::Print("Exception in executeHandler");
  }
}

}  // namespace ZynIDL::ConnectToServer
