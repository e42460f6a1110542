// The outside module ZynITF on this machine: the module is not here. RDDecode fails with
// WinError 126; the passwords are empty text for every host.
#pragma once

#include "platform/ZynITF.h"

namespace zyn::platform {

class NativeZynITF : public ZynITFModule {
 public:
  std::string RDDecode(std::string_view data) const override;
  std::string GetComplexSAPassword(std::string_view) const override { return {}; }
  std::string GetSAPassword(std::string_view) const override { return {}; }
};

}  // namespace zyn::platform
