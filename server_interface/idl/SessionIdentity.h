// The identity every call of the programs claims. The server checks no log-in: it trusts
// the ID of the SessionIdentification, so the one value lives here and every wrapper call
// builds its record through MakeSessionIdentification.
#pragma once

#include <zynidl/Typedefs.hh>

namespace zyn_idl {

inline constexpr char kClaimedComponentID[] = "COMPONENT_DefaultStorageServer";

// `displayName` (UTF-8, the caller's session name) travels in the case isUTFString.
inline Framework::SessionIdentification MakeSessionIdentification(const char* displayName) {
  Framework::SessionIdentification sid;
  sid.ID = kClaimedComponentID;
  sid.DisplayString.utf_strVal(displayName);
  return sid;
}

}  // namespace zyn_idl
