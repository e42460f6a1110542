/*
 * Forwards each call to the module of the installation that Current() gives at that moment;
 * nothing is cached here.
 */
#include "platform/ZynITF.h"

#include "platform/Host.h"

namespace zyn::platform::ZynITF {

std::string RDDecode(std::string_view data) { return Current().zynITF().RDDecode(data); }

std::string GetComplexSAPassword(std::string_view hostOrAddress) {
  return Current().zynITF().GetComplexSAPassword(hostOrAddress);
}

std::string GetSAPassword(std::string_view address) { return Current().zynITF().GetSAPassword(address); }

}  // namespace zyn::platform::ZynITF
