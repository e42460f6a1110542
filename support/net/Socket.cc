/*
 * Gives socket and resolver failures their Windows numbers and turns a name into an IPv4 address.
 * ResolveIPv4 asks the system resolver and throws a ResolverError numbered by
 * WindowsResolverError, or by WindowsSocketError when the resolver refers to errno. SocketFd
 * closes its descriptor when it is destroyed.
 */
#include "support/net/Socket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zyn {

namespace {

// The Windows number of a resolver error.
int WindowsResolverError(int eai) {
  switch (eai) {
    case EAI_NONAME: return kWSAHOST_NOT_FOUND;
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return 11004;  // the name is known but has no IPv4 address
    case EAI_MEMORY: return 8;
    default: return 11003;
  }
}

}  // namespace

SocketFd::~SocketFd() {
  // A negative value means no descriptor is held, as after a failed socket call.
  if (fd_ >= 0) ::close(fd_);
}

// The number goes into the text as well: code 10061 gives a message starting with [WinError
// 10061].
SocketError::SocketError(int code, int osError, const std::string& text)
    : std::runtime_error("[WinError " + std::to_string(code) + "] " + text), code_(code), osError_(osError) {}

ResolverError::ResolverError(int code, int resolverError, const std::string& text)
    : SocketError(code, 0, text), resolverError_(resolverError) {}

std::string OsMessage(int err) { return std::system_category().message(err); }

int WindowsSocketError(int err) {
  switch (err) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return kWSAEACCES;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EMSGSIZE: return 10040;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return 10107;  // a system call failed
  }
}

sockaddr_in ResolveIPv4(const std::string& dest) {
  // The resolver reads a C string: a NUL would make it resolve a shorter, other name.
  if (dest.find('\0') != std::string::npos)
    throw ResolverError(kWSAHOST_NOT_FOUND, EAI_NONAME, "cannot resolve a name holding NUL");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  addrinfo* found = nullptr;
  int rc = getaddrinfo(dest.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    std::string text = "cannot resolve \"" + dest + "\": ";
    // EAI_SYSTEM says only that a system call failed; the cause is in errno, so that is what gets
    // translated.
    if (rc == EAI_SYSTEM) {
      int err = errno;
      throw ResolverError(WindowsSocketError(err), rc, text + OsMessage(err));
    }
    throw ResolverError(WindowsResolverError(rc), rc, text + gai_strerror(rc));
  }
  sockaddr_in addr{};
  // Takes the first address found. The AF_INET hint makes the entry a sockaddr_in, so the size
  // fits, and the copy must precede freeaddrinfo. No service was asked for, so the port is 0 until
  // the caller sets it.
  std::memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);
  return addr;
}

}  // namespace zyn
