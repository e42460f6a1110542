/*
 * Forwards a version text to the remote service under the session id copied from the core wrapper
 * at construction, and returns the answer as text.
 */
#include "server_interface/ZynIDL/WrapImpositionService.h"

#include "server_interface/ZynIDL/WrapCoreServer.h"

namespace ZynIDL::WrapImpositionService {

Wrapper::Wrapper(WrapCoreServer::Wrapper& core, Services::ImpositionService_ptr ref)
    : _sid(core.sid()), _ref(Services::ImpositionService::_duplicate(ref)) {}

std::string Wrapper::upgradeResources(const std::string& version) {
  // The String_var owns the returned CORBA string and frees it once the text is copied.
  CORBA::String_var answer = _ref->upgradeResources(_sid, version.c_str());
  return answer.in();
}

}  // namespace ZynIDL::WrapImpositionService
