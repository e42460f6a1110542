#include "support/net/ping.h"

#include "platform/Network.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace zyn {

namespace {

// ICMP echo message: type, code, checksum, identifier, sequence (big-endian), then data.
constexpr std::size_t kPacketSize = 64;
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::size_t kTokenSize = 8;  // first data bytes: tells our replies from others'
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr auto kMessageSpacing = std::chrono::milliseconds(1000);

using Clock = std::chrono::steady_clock;

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size % 2) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// The echo message of one run. A datagram socket's kernel fills in identifier and checksum
// itself; computing them does no harm there.
std::array<std::uint8_t, kPacketSize> EchoRequest(std::uint16_t id, std::uint16_t seq,
                                                  const std::array<std::uint8_t, kTokenSize>& token) {
  std::array<std::uint8_t, kPacketSize> p{};
  p[0] = kEchoRequest;
  p[4] = id >> 8;
  p[5] = id & 0xff;
  p[6] = seq >> 8;
  p[7] = seq & 0xff;
  std::copy(token.begin(), token.end(), p.begin() + kIcmpHeaderSize);
  for (std::size_t i = kIcmpHeaderSize + kTokenSize; i < kPacketSize; ++i) p[i] = static_cast<std::uint8_t>(i);
  std::uint16_t sum = Checksum(p.data(), p.size());
  p[2] = sum >> 8;
  p[3] = sum & 0xff;
  return p;
}

// Whether a received datagram is the reply to message seq of this run. A raw socket
// delivers the IP header and every ICMP message of the host; a datagram socket only the
// ICMP replies to itself.
bool IsReply(const std::uint8_t* buf, std::size_t len, bool raw, std::uint16_t id, std::uint16_t seq,
             const std::array<std::uint8_t, kTokenSize>& token) {
  if (raw) {
    if (len < 20) return false;
    std::size_t ihl = (buf[0] & 0x0f) * 4u;
    if (ihl < 20 || len < ihl) return false;
    buf += ihl;
    len -= ihl;
  }
  if (len < kIcmpHeaderSize + kTokenSize || buf[0] != kEchoReply || buf[1] != 0) return false;
  if (raw && ((buf[4] << 8) | buf[5]) != id) return false;
  if (((buf[6] << 8) | buf[7]) != seq) return false;
  return std::equal(token.begin(), token.end(), buf + kIcmpHeaderSize);
}

// Send failures that mean the message cannot reach the destination count as lost; these
// mean the call itself is broken.
bool IsCallFault(int err) { return err == EBADF || err == EFAULT || err == ENOTSOCK; }

std::array<std::uint8_t, kTokenSize> RunToken() {
  std::random_device rd;
  std::array<std::uint8_t, kTokenSize> token{};
  for (auto& b : token) b = static_cast<std::uint8_t>(rd());
  return token;
}

}  // namespace

EchoResult SummariseEchoes(std::span<const std::optional<double>> roundTrips) {
  EchoResult r;
  std::size_t received = 0;
  double total = 0;
  for (const auto& rtt : roundTrips) {
    if (!rtt) continue;
    ++received;
    total += *rtt;
    r.longest = std::max(r.longest, *rtt);
    r.shortest = std::min(r.shortest, *rtt);
  }
  if (received) r.average = total / received;
  if (!roundTrips.empty()) r.loss = double(roundTrips.size() - received) / roundTrips.size();
  return r;
}

// The echo a fixture host describes: its failure, or the record of its replies with the
// loss it gives.
static EchoResult DescribedResult(const std::string& dest, const platform::DescribedEcho& d) {
  if (d.error) throw SocketError(d.error, 0, "echo to " + dest + " failed with error " + std::to_string(d.error));
  const std::vector<std::optional<double>> replies(d.roundTrips.begin(), d.roundTrips.end());
  EchoResult r = SummariseEchoes(replies);
  r.loss = d.lossPercent / 100;
  return r;
}

EchoResult IcmpEcho(const std::string& dest, int timeoutMs, int count) {
  if (count < 1) throw std::invalid_argument("ping: the count must be at least 1");
  if (timeoutMs < 0) throw std::invalid_argument("ping: the time-out must not be negative");
  if (auto described = platform::DescribedEchoTo(dest)) return DescribedResult(dest, *described);
  // A host of the installation is reached at its traffic address; destinations outside
  // the allowed ranges are unreachable: every message lost.
  sockaddr_in addr = ResolveIPv4(platform::TrafficAddress(dest).value_or(dest));
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  if (!platform::TrafficAllowed(text)) {
    platform::ReportRefusedTraffic("ping", dest + " (" + text + ")");
    return SummariseEchoes(std::vector<std::optional<double>>(static_cast<std::size_t>(count)));
  }

  bool raw = false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    raw = true;
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
      int err = errno;
      throw SocketError(WindowsSocketError(err), err, "cannot open an ICMP socket: " + OsMessage(err));
    }
  }
  SocketFd sock(fd);
  const auto id = static_cast<std::uint16_t>(::getpid() % 65536);
  if (!raw) {
    // A datagram socket's port is its identifier; if taken, the kernel picks another.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(id);
    (void)::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  }
  const auto token = RunToken();

  std::vector<std::optional<double>> roundTrips(count);
  std::vector<std::uint8_t> buf(65536);
  for (int i = 0; i < count; ++i) {
    const auto seq = static_cast<std::uint16_t>(i);
    const auto packet = EchoRequest(id, seq, token);
    const Clock::time_point sent = Clock::now();
    ssize_t n;
    do {
      n = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && IsCallFault(errno)) {
      int err = errno;
      throw SocketError(WindowsSocketError(err), err, "cannot send an echo message: " + OsMessage(err));
    }
    if (n >= 0) {
      const Clock::time_point deadline = sent + std::chrono::milliseconds(timeoutMs);
      for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd pfd{fd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(waitMs, std::numeric_limits<int>::max())));
        if (ready <= 0) continue;  // time-out or signal: the deadline decides
        ssize_t got = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (got <= 0) continue;
        if (IsReply(buf.data(), static_cast<std::size_t>(got), raw, id, seq, token)) {
          roundTrips[i] = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
          break;
        }
      }
    }
    if (i + 1 < count) std::this_thread::sleep_until(sent + kMessageSpacing);
  }
  return SummariseEchoes(roundTrips);
}

PingResult get_ping_results(Logger* /*logger*/, const std::string& dest_addr, double timeout, int count,
                            const EchoFacility& echo) {
  if (!(timeout >= 0) || timeout * 1000 > std::numeric_limits<int>::max())
    throw std::invalid_argument("ping: the time-out must be a number of seconds, not negative");
  const int timeoutMs = static_cast<int>(std::lround(timeout * 1000));
  const EchoResult e = echo ? echo(dest_addr, timeoutMs, count) : IcmpEcho(dest_addr, timeoutMs, count);
  PingResult r;
  // The echo gives the loss as a fraction; the limit is 25 percent.
  r.status = e.loss * 100 > 25 ? "failed" : "ok";
  r.longest = e.longest;
  r.shortest = e.shortest;
  r.average = e.average;
  r.loss = e.loss;
  return r;
}

}  // namespace zyn
