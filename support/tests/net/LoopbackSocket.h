// A socket of the tests bound to 127.0.0.1 at a port the system picks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zyn::test {

// The socket of type (SOCK_STREAM, SOCK_DGRAM, with flags), -1 when it cannot be made;
// port gets the port it is bound to. It is not listening.
inline int BindLoopback(int type, int& port) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return fd;
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace zyn::test
