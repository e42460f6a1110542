// The shell and the local facts of this machine as a host: nothing here opens a window or
// starts anything the caller did not run itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/native/NativeHost.h"

namespace zyn::platform {

bool NativeHost::localPortAccepts(int port) const {
  if (port <= 0 || port > 65535) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool NativeHost::isAdministrator() const { return ::geteuid() == 0; }

void NativeHost::shellOpen(const std::string& path) {
  std::lock_guard lock(mu_);
  journal_.push_back({"shell.open", {path}});
}

void NativeHost::shellStart(const std::vector<std::string>& argv) {
  std::lock_guard lock(mu_);
  journal_.push_back({"shell.start", argv});
}

// The taskbar grouping has no counterpart here.
void NativeHost::setAppUserModelId(const std::string&) {}

}  // namespace zyn::platform
