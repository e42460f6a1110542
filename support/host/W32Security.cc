#include "support/host/W32Security.h"

#include <algorithm>

#include "support/core/Value.h"
#include "platform/Host.h"

namespace zyn {

namespace {
bool SplitAccount(const std::string& account, std::string& domain, std::string& user) {
  if (std::count(account.begin(), account.end(), '\\') != 1) return false;
  auto bs = account.find('\\');
  domain = account.substr(0, bs);
  user = account.substr(bs + 1);
  return true;
}
}  // namespace

void logonOtherUser(const std::string& account, const std::string& password) {
  std::string domain, user;
  if (!SplitAccount(account, domain, user)) return;
  platform::Impersonate({domain, user, password});
}

void revertToSelf() { platform::RevertToSelf(); }

bool checkUserPasswd(const std::string& account, const std::string& password) {
  std::string domain, user;
  // The account only, never the password, goes into the error text.
  if (!SplitAccount(account, domain, user))
    throw ValueError("checkUserPasswd: account must be domain\\user: " + QuoteText(account));
  platform::Installation& inst = platform::Current();
  return inst.logon(inst.local().name(), {domain, user, password});
}

}  // namespace zyn
