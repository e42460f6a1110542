// The network shares of a host as the clean-up tool uses them. The server is a host name
// (the tool passes the local computer name); failures are WinError with the platform's code.
#pragma once

#include <string>
#include <vector>

namespace zyn::zap::W32Share {

// All share names, administrative ones ("C$", "ADMIN$") among them, in the host's order.
std::vector<std::string> getShares(const std::string& server);
// The share's folder on its host ("D:\Tarn_DVD"); an unknown share is WinError 2310.
std::string getLocalPathForShare(const std::string& server, const std::string& shareName);
// Deletes the share; its folder and files stay.
void deleteShare(const std::string& server, const std::string& shareName);

}  // namespace zyn::zap::W32Share
