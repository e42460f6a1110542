// A listener's subscription to a service's items: the current items, then the changes
// (snapshot_update), delivered to the listener's servant on ORB threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server_interface/ZynIDL/ConnectToServer.h"

namespace ZynIDL::Subscription {

// A snapshot_update request: values, no deltas details, the keys needSpecified with
// deliverAlways, every item.
Utility::SubscribeRequest SnapshotUpdateRequest(const Utility::Filter& filter, const std::vector<std::string>& keys);

// The servant a subscribed listener keeps while it is subscribed.
class SubscribedListener : public ConnectToServer::EventListener {
 public:
  ConnectToServer::ListenerWrapper* listenerWrapper() const { return wrapper_; }

 private:
  friend void Subscribe(const std::shared_ptr<SubscribedListener>&, const Utility::SubscribeRequest&,
                        const std::function<CORBA::Long(const Utility::SubscribeRequest&, Framework::Handler_ptr)>&);
  friend bool Unsubscribe(SubscribedListener&, const std::function<void(CORBA::Long)>&);
  PortableServer::ServantBase_var servant_;
  ConnectToServer::ListenerWrapper* wrapper_ = nullptr;
};

// Activates a servant for the listener and subscribes it with `call`, keeping the id.
// The servant holds the listener until Unsubscribe.
void Subscribe(const std::shared_ptr<SubscribedListener>& listener, const Utility::SubscribeRequest& request,
               const std::function<CORBA::Long(const Utility::SubscribeRequest&, Framework::Handler_ptr)>& call);
// With a subscription id: deactivates the servant, calls `call` with the id and forgets
// both (true). Without one nothing happens (false), so a second call sends nothing.
bool Unsubscribe(SubscribedListener& listener, const std::function<void(CORBA::Long)>& call);

}  // namespace ZynIDL::Subscription
