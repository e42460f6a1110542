/*
 * Connects a listener to a service's event stream and takes it off again. A request from
 * SnapshotUpdateRequest goes to Subscribe, which activates a servant for the listener and passes
 * its reference to the caller's function; the id that comes back is kept in the wrapper. The
 * listener's wrapper_ and servant_ are set together once that call has succeeded, and Unsubscribe
 * clears both, after which the listener can be subscribed again.
 */
#include "server_interface/ZynIDL/Subscription.h"

#include "server_interface/ZynIDL/WrapCoreServer.h"

namespace ZynIDL::Subscription {

Utility::SubscribeRequest SnapshotUpdateRequest(const Utility::Filter& filter, const std::vector<std::string>& keys) {
  Utility::UpdateRequest u;
  u.deliverValues = true;
  u.deliverDeltasDetails.deliverDeltas = Utility::deliverdeltas_Never;
  u.keySelection = WrapCoreServer::NeedSpecified(keys);
  u.filter = filter;
  // A limit of -1 asks for every item instead of a first portion.
  u.maxItems = -1;
  Utility::SubscribeRequest request;
  request.snapshot_updateRequest(u);
  return request;
}

void Subscribe(const std::shared_ptr<SubscribedListener>& listener, const Utility::SubscribeRequest& request,
               const std::function<CORBA::Long(const Utility::SubscribeRequest&, Framework::Handler_ptr)>& call) {
  // A second subscription would overwrite wrapper_ and lose the id needed to end the first one.
  if (listener->wrapper_ && listener->wrapper_->_subscribeID)
    throw zyn::UsageError("the listener is subscribed already");
  auto* wrapper = new ConnectToServer::ListenerWrapper(listener);
  // The _var takes over the reference the new servant starts with, so an exception further down
  // releases it.
  PortableServer::ServantBase_var servant = wrapper;
  CORBA::Object_var ref = ConnectToServer::activate_callback(wrapper);
  wrapper->callback = Framework::Handler::_narrow(ref.in());
  try {
    wrapper->_subscribeID = call(request, wrapper->callback.in());
  } catch (...) {
    // The object adapter refers to the activated servant too, so releasing the _var alone would
    // leave the callback reachable after a failed call.
    ConnectToServer::deactivate_callback(wrapper->callback.in());
    throw;
  }
  // Recorded only after the call succeeded: a failed Subscribe leaves the listener as it was and
  // may be repeated. While the call runs, listenerWrapper() does not yet return this wrapper.
  listener->wrapper_ = wrapper;
  listener->servant_ = servant._retn();
}

bool Unsubscribe(SubscribedListener& listener, const std::function<void(CORBA::Long)>& call) {
  ConnectToServer::ListenerWrapper* wrapper = listener.wrapper_;
  if (!wrapper || !wrapper->_subscribeID) return false;
  const CORBA::Long id = *wrapper->_subscribeID;
  // The id is forgotten before anything that can throw, so a repeated Unsubscribe returns false
  // instead of sending the same id twice.
  wrapper->_subscribeID.reset();
  ConnectToServer::deactivate_callback(wrapper->callback.in());
  // The servant holds the listener; drop it after the call, outside any call-back.
  PortableServer::ServantBase_var servant = listener.servant_._retn();
  listener.wrapper_ = nullptr;
  // The server is told last. If this throws, the listener is already detached on this side and the
  // exception goes to the caller.
  call(id);
  return true;
}

}  // namespace ZynIDL::Subscription
