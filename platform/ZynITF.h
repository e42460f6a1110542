// The outside module ZynITF: the database administrator passwords of the installation's
// hosts. A fixture host answers from the "zynitf" member of its host.json (see README.md);
// a host it does not describe, and the native host, give empty text. Nothing is kept
// between calls, and the passwords never appear in an error text.
#pragma once

#include <string>
#include <string_view>

namespace zyn::platform::ZynITF {

// The administrator password of the host named by a host name or an address; may be empty.
std::string GetComplexSAPassword(std::string_view hostOrAddress);
// The older form of that password for the host with this address; may be empty.
std::string GetSAPassword(std::string_view address);

}  // namespace zyn::platform::ZynITF
