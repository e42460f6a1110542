/*
 * Sends a fixed request over UDP to a host's finder port and turns the XML answer into an object
 * reference. findIOR resolves and checks the address, fills a FinderTarget and runs a bounded loop
 * of send and receive on one FinderSocket, either supplied through the options or a
 * UdpFinderSocket. Failed sends and receives come back as errno values so that the loop can try
 * again, while a failed socket setup throws. The loop condenses the outcomes into one code, which
 * selects the text of the final exception.
 */
#include "server_interface/ZynIDL/Finder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/Network.h"
#include "support/net/Socket.h"

namespace ZynIDL::ConnectToServer {

namespace {

using Clock = std::chrono::steady_clock;

// Splits milliseconds into whole seconds and remaining microseconds: 1500 ms gives tv_sec 1 and
// tv_usec 500000.
timeval ToTimeval(std::chrono::milliseconds ms) {
  if (ms.count() <= 0) ms = std::chrono::milliseconds(1);  // 0 would mean: wait for ever
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(ms.count() % 1000 * 1000);
  return tv;
}

// Folds EWOULDBLOCK into EAGAIN, so findIOR has a single value to test for a timeout.
int LastError() { return errno == EWOULDBLOCK ? EAGAIN : errno; }

class UdpFinderSocket : public FinderSocket {
 public:
  explicit UdpFinderSocket(const FinderTarget& target) : target_(target) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) Fail("cannot open the finder socket");
    const int on = 1;
    // Without this option the kernel refuses a sendto aimed at a broadcast address.
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) Fail("SO_BROADCAST");
    SetTimeout(target.timeout);
    peer_.sin_family = AF_INET;
    peer_.sin_port = htons(static_cast<uint16_t>(target.port));
    if (::inet_pton(AF_INET, target.address.c_str(), &peer_.sin_addr) != 1)
      throw zyn::SocketError(10022, EINVAL, "not an IPv4 address: " + target.address);
    // Connecting a UDP socket sends nothing; it makes the kernel drop datagrams from other peers
    // and report a refused port as ECONNREFUSED, which findIOR relies on to tell "Server not
    // running" from a timeout.
    if (!target.broadcast && ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_) != 0)
      Fail("cannot connect the finder socket");
  }
  ~UdpFinderSocket() override {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpFinderSocket(const UdpFinderSocket&) = delete;
  UdpFinderSocket& operator=(const UdpFinderSocket&) = delete;

  int send(std::string_view datagram) override {
    ssize_t n;
    do {
      n = target_.broadcast ? ::sendto(fd_, datagram.data(), datagram.size(), 0,
                                       reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_)
                            : ::send(fd_, datagram.data(), datagram.size(), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? LastError() : 0;
  }

  // A connected socket needs one recv, since the kernel filters the sender. An unconnected one
  // filters here, looping until an acceptable datagram arrives or the deadline passes.
  int receive(std::string& datagram) override {
    char buf[kMaxReply];
    if (!target_.broadcast) {
      ssize_t n;
      do n = ::recv(fd_, buf, sizeof buf, 0);
      while (n < 0 && errno == EINTR);
      if (n < 0) return LastError();
      datagram.assign(buf, static_cast<size_t>(n));
      return 0;
    }
    // Unconnected: anyone may send here; the first datagram from the finder port and an
    // accepted sender counts, within the try's own time.
    const Clock::time_point deadline = Clock::now() + target_.timeout;
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0 && errno != EINTR) {
        const int err = LastError();
        SetTimeout(target_.timeout);
        return err;
      }
      // Accepted comes last because it may report the sender; datagrams from other ports are
      // passed over without a report. An interrupted call (n < 0 with EINTR) also falls through to
      // the deadline check.
      if (n >= 0 && from.sin_family == AF_INET && ntohs(from.sin_port) == target_.port && Accepted(from.sin_addr)) {
        SetTimeout(target_.timeout);
        datagram.assign(buf, static_cast<size_t>(n));
        return 0;
      }
      // Rounding up keeps a remainder such as 0.4 ms as a 1 ms wait instead of ending the try
      // early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        SetTimeout(target_.timeout);
        return EAGAIN;
      }
      // Only the remaining time is granted to the next wait, so a stream of unwanted datagrams
      // cannot stretch the try. The exits above put the full timeout back for the next receive on
      // this socket.
      SetTimeout(left);
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    // errno is saved first, because building the message may change it.
    const int err = errno;
    throw zyn::SocketError(zyn::WindowsSocketError(err), err, what + ": " + zyn::OsMessage(err));
  }
  void SetTimeout(std::chrono::milliseconds ms) {
    const timeval tv = ToTimeval(ms);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) Fail("SO_RCVTIMEO");
  }
  // Whether a reply from this sender counts (see FinderTarget).
  bool Accepted(const in_addr& sender) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender, text, sizeof text);
    if (!zyn::platform::TrafficAllowed(text)) {
      if (std::find(reported_.begin(), reported_.end(), sender.s_addr) == reported_.end()) {
        reported_.push_back(sender.s_addr);
        zyn::platform::ReportRefusedTraffic("server finder", std::string("reply from ") + text);
      }
      return false;
    }
    // With forceUnconnected on an ordinary host, broadcast is set but anySender is not, so the
    // sender must still match the target address.
    return target_.anySender || sender.s_addr == peer_.sin_addr.s_addr;
  }

  FinderTarget target_;
  sockaddr_in peer_{};
  int fd_ = -1;
  std::vector<in_addr_t> reported_;  // senders outside ZYN_NET_ALLOW, reported once each
};

// What makes a reply document unusable though it reads: a version that is no whole number
// of the wrapper's range (a cut would give another number and another decision). Nothing
// for a usable reply, and for one that does not read (the XML layer reports that).
std::optional<std::string> MalformedVersion(const std::string& reply) {
  std::optional<zyn::Element> root;
  try {
    root = zyn::ParseBytes(reply);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  for (const char* key : {"major_version", "minor_version"}) {
    std::int64_t v = 0;
    try {
      // The default of 0 lets a reply without the attribute pass as usable.
      v = root->getInteger(std::string("@") + key, 0);
    } catch (const zyn::ValueError& e) {
      return std::string(key) + ": " + e.what();
    }
    // Cut to 32 bits, 4294967297 would become 1, so the check is made on the 64-bit value.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      return std::string(key) + " " + std::to_string(v) + " out of range";
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<FinderSocket> OpenFinderSocket(const FinderTarget& target) {
  return std::make_unique<UdpFinderSocket>(target);
}

bool IsBroadcastAddress(const std::string& ipv4) {
  in_addr addr{};
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr) != 1) return false;
  if (addr.s_addr == htonl(INADDR_BROADCAST)) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  // Interfaces without an IPv4 broadcast address are skipped, which also keeps the cast below
  // valid.
  for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr || i->ifa_broadaddr->sa_family != AF_INET) continue;
    found = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr == addr.s_addr;
  }
  ::freeifaddrs(list);
  return found;
}

FinderReply findIOR(const std::string& hostName, const std::shared_ptr<zyn::Logger>& logger,
                    const FinderOptions& options) {
  const sockaddr_in resolved = zyn::ResolveIPv4(zyn::platform::TrafficAddress(hostName).value_or(hostName));
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &resolved.sin_addr, text, sizeof text);
  if (!zyn::platform::TrafficAllowed(text)) {
    zyn::platform::ReportRefusedTraffic("server finder", hostName + " (" + text + ")");
    throw ConnectToServerException("Connection timed out");
  }
  FinderTarget target;
  target.address = text;
  target.port = options.port;
  target.timeout = options.timeout;
  target.anySender = IsBroadcastAddress(text);
  target.broadcast = options.forceUnconnected || target.anySender;

  int code = NO_ERR;
  std::string lastOther;
  std::string reply;
  bool answered = false;
  {
    // One socket serves all tries, so an answer to an earlier request that arrives late can still
    // satisfy a later try.
    std::unique_ptr<FinderSocket> sock = options.open ? options.open(target) : OpenFinderSocket(target);
    for (int i = 0; i < options.tries && !answered; ++i) {
      int err = sock->send(kFinderKey);
      if (err == 0) err = sock->receive(reply);
      if (err == 0) {
        if (const std::optional<std::string> bad = MalformedVersion(reply)) {
          if (logger) logger->error("Malformed finder reply passed over: " + *bad);
          code = ERR_TIME_OUT;
          // A malformed reply uses up its try and counts as a timeout; the request is then sent
          // again.
          continue;
        }
        answered = true;
        code = NO_ERR;
      } else if (err == EAGAIN) {
        code = ERR_TIME_OUT;
      } else if (err == ECONNREFUSED) {
        code = ERR_CONNECTION_RESET;
      } else {
        // code is left alone here, so a timeout or refusal from any earlier try still decides the
        // exception; lastOther is used only when neither occurred.
        lastOther = "socket.error(" + std::to_string(zyn::WindowsSocketError(err)) + "): " + zyn::OsMessage(err);
        if (logger) logger->error(lastOther);
      }
    }
  }
  if (!answered) {
    if (code == ERR_TIME_OUT) throw ConnectToServerException("Connection timed out");
    if (code == ERR_CONNECTION_RESET) throw ConnectToServerException("Server not running");
    // lastOther is still empty when options.tries is 0 or less, as the loop never ran.
    throw ConnectToServerException(lastOther.empty() ? "Connection timed out" : lastOther);
  }
  zyn::Element root = zyn::ParseBytes(reply);
  std::string ior = root.getAttribute_None("ior").value_or("");
  return FinderReply{std::move(ior), std::move(root)};
}

}  // namespace ZynIDL::ConnectToServer
