// The imposition service.
#pragma once

#include <string>

#include <zynidl/Services.h>

namespace ZynIDL::WrapCoreServer {
class Wrapper;
}

namespace ZynIDL::WrapImpositionService {

class Wrapper {
 public:
  Wrapper(WrapCoreServer::Wrapper& core, Services::ImpositionService_ptr ref);
  // The service's answer for the version text.
  std::string upgradeResources(const std::string& version);

 private:
  Framework::SessionIdentification _sid;
  Services::ImpositionService_var _ref;
};

}  // namespace ZynIDL::WrapImpositionService
