/*
 * RDDecode ignores its argument and throws a WinError carrying kErrorModNotFound on each call.
 */
#include "platform/native/NativeZynITF.h"

#include "platform/WinError.h"

namespace zyn::platform {

std::string NativeZynITF::RDDecode(std::string_view) const {
  throw WinError(kErrorModNotFound, "RDDecode: the module ZynITF is not on this host");
}

}  // namespace zyn::platform
