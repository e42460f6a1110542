// The connection to the core server: the process's one ORB, the finder (Finder.h), the
// core-server wrapper it hands back, and what every wrapper shares: component look-up,
// references from their text, call-back servants and the listener of events.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zynidl/Framework.h>

#include "server_interface/ZynIDL/Finder.h"
#include "server_interface/ZynIDL/Utils.h"

namespace ZynIDL::WrapCoreServer {
class Wrapper;
}

namespace ZynIDL::ConnectToServer {

// The ORB's option list, in this order: -ORBgiopMaxMsgSize 20000000,
// -ORBclientCallTimeOutPeriod 60000, -ORBtraceExceptions 1|0, -ORBtraceLevel <level>,
// -ORBnativeCharCodeSet UTF-8, -ORBdefaultCharCodeSet UTF-8.
std::vector<std::string> OrbOptions(bool traceExceptions, int traceLevel);

// Creates the process's ORB on the first call (from any thread, once) with OrbOptions; the
// argument list is not used. Later calls, whatever their flags, do nothing.
void initORB(const std::vector<std::string>& args = {}, bool traceExceptions = true, int traceLevel = 0);
// The ORB; nil before initORB. Never destroyed.
CORBA::ORB_ptr orb();

// Finds the host's core server and wraps its reference. Nothing when the finder's
// reply names no reference. Finder failures pass (ConnectToServerException,
// zyn::ResolverError); a reference of another interface raises "Object reference is not
// an ZCS" (also logged). Nothing is sent to the core server itself.
std::unique_ptr<WrapCoreServer::Wrapper> connectToZCS(const std::string& hostName, const std::string& sessionName,
                                                      const std::shared_ptr<zyn::Logger>& logger,
                                                      bool traceExceptions = true,
                                                      const FinderOptions& finder = {});

// The unnarrowed reference of a registered component (getComponent of the location
// service); an empty answer raises "<name> not running.".
CORBA::Object_ptr get_component_object(const Framework::SessionIdentification& sid,
                                       Framework::ZynaroCoreServer_ptr zcs, const std::string& name,
                                       Framework::ComponentRegistrationType type);
// The object of a stringified reference (the ORB must exist); an empty text is a
// programming error (zyn::UsageError).
CORBA::Object_ptr get_object_for_ior(const std::string& ior);

// Registers a servant with the root POA (implicit activation), activates its manager and
// returns the reference to pass to a subscribe operation. The servant listens where the
// ORB listens by default.
CORBA::Object_ptr activate_callback(PortableServer::Servant servant);
// Deactivates the servant behind a reference from activate_callback; later calls to it
// get OBJECT_NOT_EXIST. A reference the root POA does not know is left alone.
void deactivate_callback(CORBA::Object_ptr reference);

// The base of every listener a wrapper subscribes; every operation does nothing here.
// Runs on ORB threads: what a listener shares with other threads it guards itself.
class EventListener {
 public:
  static constexpr int et_initial = Utility::event_initial;
  static constexpr int et_created = Utility::event_created;
  static constexpr int et_modified = Utility::event_modified;
  static constexpr int et_removed = Utility::event_removed;

  virtual ~EventListener() = default;
  virtual void snapshot_start() {}
  virtual void snapshot_stop() {}
  virtual void update_start() {}
  virtual void handleProps(int eventType, Utility::UUIDType id, const std::string& name,
                           const Utils::NativeDict& props) {
    (void)eventType, (void)id, (void)name, (void)props;
  }
};

// The servant of Framework::Handler that hands event packets to one listener. Create it
// with new and hold it in a PortableServer::ServantBase_var: the POA keeps its own
// reference while it is active.
class ListenerWrapper : public POA_Framework::Handler {
 public:
  explicit ListenerWrapper(std::shared_ptr<EventListener> listener) : listener_(std::move(listener)) {}

  // Per packet in order: snapshot_start, snapshot_stop, update_start to the listener;
  // ping ignored; other information "Unknown event_info <name>"; a property dictionary
  // to handleProps; another data kind "Unknown packet data type"; another packet kind
  // "Unknown packet type" (on standard output). An exception ends this call's packets
  // with "Exception in executeHandler <text>"; the call returns normally.
  void executeHandler(const Framework::SessionIdentification& sid, const Utility::seqEventPackets& packets) override;

  EventListener& listener() const { return *listener_; }

  // Set by the subscribing wrapper: the server's subscription id (cleared on
  // unsubscription) and, for the job store and the notification server, the call-back.
  std::optional<CORBA::Long> _subscribeID;
  Framework::Handler_var callback;

 private:
  std::shared_ptr<EventListener> listener_;
};

}  // namespace ZynIDL::ConnectToServer

namespace ZynIDL {
using ConnectToServer::ConnectToServerException;
using ConnectToServer::connectToZCS;
}  // namespace ZynIDL
