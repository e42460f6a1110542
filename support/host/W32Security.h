// Log-on with other credentials and impersonation of the calling thread.
#pragma once

#include <string>

namespace zyn {

// With an account "domain\user" (exactly one backslash): the calling thread uses these
// credentials for its access to other hosts until revertToSelf (the local identity stays;
// nothing is checked here). Any other account text leaves the thread as it is.
void logonOtherUser(const std::string& account, const std::string& password);
// Ends the calling thread's impersonation (nothing when there is none).
void revertToSelf();
// A network log-on on the local host: true when accepted, false when refused. The account
// must hold exactly one backslash (ValueError otherwise).
bool checkUserPasswd(const std::string& account, const std::string& password);

// Reverts the calling thread when it goes out of scope, however the scope is left.
class RevertGuard {
 public:
  RevertGuard() = default;
  ~RevertGuard() { revertToSelf(); }
  RevertGuard(const RevertGuard&) = delete;
  RevertGuard& operator=(const RevertGuard&) = delete;
};

}  // namespace zyn
