/*
 * Lists, looks up and deletes the network shares of a host, each call resolving the server name
 * afresh to the local host or to a connection to another one.
 */
#include "zynaro_zap/W32Share.h"

#include "platform/Host.h"
#include "platform/Text.h"
#include "platform/WinError.h"

namespace zyn::zap::W32Share {

namespace {

platform::Host& ShareHost(const std::string& server) {
  platform::Installation& inst = platform::Current();
  // \\HOST and HOST name the same server.
  std::string name = server.substr(server.rfind("\\\\") == 0 ? 2 : 0);
  return inst.isLocalName(name) ? inst.local() : inst.connect(name, platform::Facility::Shares);
}

}  // namespace

std::vector<std::string> getShares(const std::string& server) {
  std::vector<std::string> names;
  for (const auto& s : ShareHost(server).shares()) names.push_back(s.name);
  return names;
}

std::string getLocalPathForShare(const std::string& server, const std::string& shareName) {
  // Share names are compared without regard to case, and the first match in the host's order wins.
  for (const auto& s : ShareHost(server).shares())
    if (platform::EqualsNoCase(s.name, shareName)) return s.path;
  throw platform::WinError(platform::kNerrNetNameNotFound, shareName);
}

void deleteShare(const std::string& server, const std::string& shareName) {
  ShareHost(server).control().deleteShare(shareName);
}

}  // namespace zyn::zap::W32Share
