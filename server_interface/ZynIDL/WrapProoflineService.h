// The Proofline service: accounts.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <zynidl/Services.h>

#include "support/core/Logger.h"
#include "support/core/Value.h"
#include "support/xml/XMLUtil.h"

namespace ZynIDL::WrapCoreServer {
class Wrapper;
}

namespace ZynIDL::WrapProoflineService {

using PL = Services::ProoflineService;
const std::map<std::string, PL::PDFImageRes>& PDFImageResolutionMap();
const std::map<std::string, PL::Compression>& PDFImageCompressionMap();
const std::map<std::string, PL::ColorSpace>& PDFImageColorSpaceMap();

// The account of a ProoflineAccount element as the service's Account structure holds it:
// what has a member there (lifetime and most privileges have none and are not sent),
// accountType eUnknown, the contact and company dictionaries empty; as a native value
// (members by name, repository ids) for orbVerifyClass. ValueError for another element, a
// value outside the tables or a number out of range.
zyn::Value AccountValue(const zyn::Element& account);
PL::Account MakeAccount(const zyn::Value& account);

class Wrapper {
 public:
  Wrapper(WrapCoreServer::Wrapper& core, Services::ProoflineService_ptr ref);
  // Account contents and the answer go to the debug log only.
  void UpdateAccount(const zyn::Element& account);
  // Every account item (created, modified, removed) to the debug log.
  void GetAccounts();

 private:
  std::shared_ptr<zyn::Logger> _logger;
  Framework::SessionIdentification _sid;
  Services::ProoflineService_var _ref;
};

}  // namespace ZynIDL::WrapProoflineService
