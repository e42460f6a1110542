// What the network clients share: Windows socket error numbers for errno values, the
// socket and resolver failures, and IPv4 name resolution.
#pragma once

#include <netinet/in.h>

#include <stdexcept>
#include <string>

namespace zyn {

// Windows socket error numbers; the callers compare with these whatever the host is.
inline constexpr int kWSAEACCES = 10013;         // socket refused: rights, firewall, antivirus
inline constexpr int kWSAHOST_NOT_FOUND = 11001;  // the name is unknown to the resolver

// An operating-system failure of a socket. code() is the Windows socket error number (an
// errno is mapped to it; osError() keeps the errno, 0 when there is none).
class SocketError : public std::runtime_error {
 public:
  SocketError(int code, int osError, const std::string& text);
  int code() const noexcept { return code_; }
  int osError() const noexcept { return osError_; }

 private:
  int code_;
  int osError_;
};

// The destination's name could not be resolved. code() is the Windows number of the
// resolver's error (11001 for an unknown name), resolverError() the resolver's own code
// (EAI_*); what() holds the resolver's message and the name.
class ResolverError : public SocketError {
 public:
  ResolverError(int code, int resolverError, const std::string& text);
  int resolverError() const noexcept { return resolverError_; }

 private:
  int resolverError_;
};

// An open socket, closed when the owner goes; -1 holds none.
class SocketFd {
 public:
  explicit SocketFd(int fd) : fd_(fd) {}
  ~SocketFd();
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The Windows socket error that stands for an errno (10107 for one without a match).
int WindowsSocketError(int err);
// The system's text of an errno.
std::string OsMessage(int err);

// The first IPv4 address of a name or address text (port 0). Throws ResolverError.
sockaddr_in ResolveIPv4(const std::string& dest);

}  // namespace zyn
