// The server finder: one UDP datagram "Cls IORRequest" to the finder port of a host, one
// XML document back naming the core server's object reference. Plain sockets, no ORB:
// ConnectToServer builds on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/core/Logger.h"
#include "support/xml/XMLUtil.h"

namespace ZynIDL::ConnectToServer {

inline constexpr int SOCKET_TIMEOUT = 3;  // seconds a try waits for the reply
inline constexpr int MAX_TRY = 5;
inline constexpr int NO_ERR = -1;  // result codes of the tries
inline constexpr int ERR_TIME_OUT = 100;
inline constexpr int ERR_CONNECTION_RESET = 102;
inline constexpr int kFinderPort = 3184;  // Framework::CLS::BroadcastPort
inline constexpr char kFinderKey[] = "Cls IORRequest";  // Framework::CLS::FinderKey, no NUL sent
inline constexpr std::size_t kMaxReply = 8192;

// The failures of the connection and of the wrappers that the callers tell apart by text:
// "Connection timed out", "Server not running", "<component> not running.", "Server not
// responding", and "Object reference is not an ZCS".
class ConnectToServerException : public std::runtime_error {
 public:
  explicit ConnectToServerException(const std::string& reason) : std::runtime_error(reason), Reason(reason) {}
  std::string Reason;
};

// One finder socket. Both calls return 0 or an errno: EAGAIN for a receive that timed
// out, ECONNREFUSED for a datagram the host refused (reported at the next call).
class FinderSocket {
 public:
  virtual ~FinderSocket() = default;
  virtual int send(std::string_view datagram) = 0;
  virtual int receive(std::string& datagram) = 0;  // at most kMaxReply bytes
};

// Where the datagram goes. `broadcast`: the address is a broadcast address (or the
// options force it), so the socket stays unconnected and takes the first datagram from
// the finder port that a sender it accepts sends; a socket connected to a broadcast
// address would drop the unicast reply. `anySender`: the address is a broadcast address,
// so any sender within ZYN_NET_ALLOW is accepted (one outside is passed over and reported
// once); otherwise only the target itself.
struct FinderTarget {
  std::string address;  // IPv4 text
  int port = kFinderPort;
  std::chrono::milliseconds timeout{SOCKET_TIMEOUT * 1000};
  bool broadcast = false;
  bool anySender = false;
};

// The real UDP socket for a target (SO_RCVTIMEO, SO_BROADCAST). Throws zyn::SocketError.
std::unique_ptr<FinderSocket> OpenFinderSocket(const FinderTarget& target);

struct FinderOptions {
  int port = kFinderPort;
  std::chrono::milliseconds timeout{SOCKET_TIMEOUT * 1000};
  int tries = MAX_TRY;
  bool forceUnconnected = false;
  // Empty: OpenFinderSocket.
  std::function<std::unique_ptr<FinderSocket>(const FinderTarget&)> open;
};

struct FinderReply {
  std::string ior;   // empty when the reply has none
  zyn::Element xml;  // the reply's root element
};

// Whether an IPv4 text is 255.255.255.255 or the broadcast address of a local interface.
bool IsBroadcastAddress(const std::string& ipv4);

// Asks the host's finder. The host name resolves through the installation's traffic
// address, else this machine's resolver (zyn::ResolverError when it does not); a
// destination outside ZYN_NET_ALLOW is reported and gets no datagram ("Connection timed
// out"). No reply: "Connection timed out" or "Server not running", whichever failure came
// last; only other socket errors (each logged "socket.error(%s): %s"): the last of them.
// A reply that is not an XML document fails in the XML layer.
FinderReply findIOR(const std::string& hostName, const std::shared_ptr<zyn::Logger>& logger,
                    const FinderOptions& options = {});

}  // namespace ZynIDL::ConnectToServer
