/*
 * Asks one DNS server for the IPv4 addresses of a name over UDP, or takes the answer from the
 * host's description without any traffic. QueryARecords resolves and checks the destination, sends
 * the message that BuildAQuery writes, and hands the first datagram carrying its identifier to
 * ParseAReply. That one walks the reply with a Reader, whose position moves only after a bounds
 * check. Failures leave as exceptions, so a returned list, even an empty one, is an answer.
 */
#include "support/net/Dns.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "platform/Network.h"

namespace zyn {

namespace {

// Header: id, flags, question, answer, authority and additional counts, 2 bytes each.
constexpr std::size_t kDnsHeaderSize = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kClassIN = 1;
constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kFlagRecursionDesired = 0x0100;
constexpr int kRcodeNameError = 3;
constexpr int kRcodeServerFailure = 2;
constexpr std::size_t kMaxReply = 4096;

DnsError Malformed(const std::string& what) { return DnsError(13, "malformed DNS reply: " + what); }
DnsError NameUnknown() { return DnsError(9003, "the DNS server does not know the name"); }
DnsError ServerFailed(int rcode) {
  return DnsError(9002, "the DNS server failed (rcode " + std::to_string(rcode) + ")");
}
DnsError NoAnswer(const std::string& server, const std::string& name) {
  return DnsError(11002, "no answer from DNS server " + server + " for " + name);
}
// What a fixture host describes of the server: its answer, or its failure as a reply would
// give it.
std::vector<std::string> DescribedAnswer(const std::string& server, const std::string& name,
                                         const platform::DescribedDnsAnswer& a) {
  using Kind = platform::DescribedDnsAnswer::Kind;
  switch (a.kind) {
    case Kind::Addresses: return a.addresses;
    case Kind::UnknownName: throw NameUnknown();
    case Kind::Failure: throw ServerFailed(kRcodeServerFailure);
    case Kind::Silence: break;
  }
  throw NoAnswer(server, name);
}

// A cursor over the reply that keeps at <= data.size(). The checks subtract at from the size,
// which would wrap round to a huge number if at went past the end, so a new step must check before
// it moves.
struct Reader {
  std::string_view data;
  std::size_t at = 0;

  std::uint16_t u16() {
    if (data.size() - at < 2) throw Malformed("truncated");
    // char may be signed, so the bytes go through unsigned char before they are combined: 0x01
    // 0x2C reads as 300.
    auto v = static_cast<std::uint16_t>((static_cast<unsigned char>(data[at]) << 8) | static_cast<unsigned char>(data[at + 1]));
    at += 2;
    return v;
  }
  void skip(std::size_t n) {
    if (data.size() - at < n) throw Malformed("a length beyond the reply");
    at += n;
  }
  // Passes over a name; a pointer must point before the name that holds it, so no name
  // can loop.
  void skipName() {
    std::size_t start = at;
    for (;;) {
      if (at >= data.size()) throw Malformed("truncated name");
      auto len = static_cast<unsigned char>(data[at]);
      // Two set top bits mark a compression pointer, with the offset in the other 14 bits: 0xC0
      // 0x0C points to 12, the first byte after the header. The target is checked but not
      // followed, since a pointer ends the name.
      if ((len & 0xC0) == 0xC0) {
        std::size_t target = ((len & 0x3Fu) << 8);
        if (at + 1 >= data.size()) throw Malformed("truncated pointer");
        target |= static_cast<unsigned char>(data[at + 1]);
        if (target >= start) throw Malformed("a name pointer that does not point backwards");
        at += 2;
        return;
      }
      if (len & 0xC0) throw Malformed("a label of an unknown kind");
      ++at;
      if (len == 0) return;
      skip(len);
    }
  }
};

void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

}  // namespace

std::string BuildAQuery(std::uint16_t id, std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253 || name.find('\0') != std::string_view::npos)
    throw DnsError(13, "not a DNS name");
  std::string out;
  PutU16(out, id);
  PutU16(out, kFlagRecursionDesired);
  PutU16(out, 1);
  for (int i = 0; i < 3; ++i) PutU16(out, 0);
  std::size_t from = 0;
  // Each label goes out as a length byte and its text: ab.cd becomes 2 a b 2 c d 0, which makes a
  // message of 12 + 7 + 4 = 23 bytes. An empty label, as in a..b, is refused because a zero length
  // ends the name.
  for (;;) {
    std::size_t dot = name.find('.', from);
    std::string_view label = name.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (label.empty() || label.size() > 63) throw DnsError(13, "not a DNS name");
    out.push_back(static_cast<char>(label.size()));
    out.append(label);
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  out.push_back('\0');
  PutU16(out, kTypeA);
  PutU16(out, kClassIN);
  return out;
}

std::vector<std::string> ParseAReply(std::uint16_t id, std::string_view reply) {
  Reader r{reply};
  // Guarantees that the six 16-bit header reads below succeed.
  if (reply.size() < kDnsHeaderSize) throw Malformed("shorter than its header");
  if (r.u16() != id) throw Malformed("the answer to another query");
  std::uint16_t flags = r.u16();
  if (!(flags & kFlagResponse)) throw Malformed("not a response");
  // The low four bits hold the rcode: flags 0x8183 give 3, the unknown name, and 0x8180 give 0,
  // success.
  int rcode = flags & 0x0F;
  if (rcode == kRcodeNameError) throw NameUnknown();
  if (rcode != 0) throw ServerFailed(rcode);
  std::uint16_t questions = r.u16(), answers = r.u16();
  r.u16();
  r.u16();
  for (std::uint16_t i = 0; i < questions; ++i) {
    r.skipName();
    r.skip(4);
  }
  std::vector<std::string> out;
  for (std::uint16_t i = 0; i < answers; ++i) {
    r.skipName();
    std::uint16_t type = r.u16(), cls = r.u16();
    r.skip(4);  // TTL
    std::uint16_t length = r.u16();
    // The data's position is kept and skip checks the claimed length, so the address can be read
    // below without leaving the reply, and the reader already stands at the next record when this
    // one is passed over.
    std::size_t at = r.at;
    r.skip(length);
    if (type != kTypeA || cls != kClassIN) continue;
    if (length != 4) throw Malformed("an A record of " + std::to_string(length) + " bytes");
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, reply.data() + at, text, sizeof text);
    out.emplace_back(text);
  }
  return out;
}

std::vector<std::string> QueryARecords(const std::string& server, const std::string& name,
                                       const DnsOptions& options) {
  if (auto described = platform::DescribedDnsAnswerOf(server, name)) {
    BuildAQuery(0, name);  // a name no query could carry fails as it would on the wire
    return DescribedAnswer(server, name, *described);
  }
  sockaddr_in addr = ResolveIPv4(platform::TrafficAddress(server).value_or(server));
  addr.sin_port = htons(static_cast<std::uint16_t>(options.port));
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  // The check is on the resolved address, the one connect uses, and comes before a socket exists.
  if (!platform::TrafficAllowed(text)) {
    platform::ReportRefusedTraffic("dns", server + " (" + text + ")");
    throw SocketError(platform::kWsaHostUnreachable, 0, "DNS server " + server + " is outside the allowed ranges");
  }
  std::random_device rd;
  const auto id = static_cast<std::uint16_t>(rd());
  // One identifier serves all tries, so a late reply to the first is still accepted during the
  // second.
  const std::string query = BuildAQuery(id, name);

  SocketFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) {
    int err = errno;
    throw SocketError(WindowsSocketError(err), err, "cannot open a UDP socket: " + OsMessage(err));
  }
  // Connected: the kernel drops datagrams from any other address and port.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    throw SocketError(WindowsSocketError(err), err, "DNS server " + server + ": " + OsMessage(err));
  }
  using Clock = std::chrono::steady_clock;
  for (int attempt = 0; attempt < std::max(1, options.tries); ++attempt) {
    if (::send(sock.get(), query.data(), query.size(), 0) < 0) {
      int err = errno;
      throw SocketError(WindowsSocketError(err), err, "DNS server " + server + ": " + OsMessage(err));
    }
    // The deadline is fixed once per try, so stray datagrams and interrupted calls do not restart
    // the wait. With the default options silence ends after about 2 x 2000 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, options.timeoutMs));
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{sock.get(), POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      char buf[kMaxReply];
      ssize_t got = ::recv(sock.get(), buf, sizeof buf, 0);
      if (got < 0) {
        int err = errno;
        if (err == EINTR) continue;
        // An ICMP port-unreachable comes back as a refused connection: nobody listens.
        throw SocketError(WindowsSocketError(err), err, "DNS server " + server + ": " + OsMessage(err));
      }
      std::string_view reply(buf, static_cast<std::size_t>(got));
      // A stray datagram that is not the answer to this query is passed over.
      if (reply.size() < 2 || static_cast<std::uint16_t>((static_cast<unsigned char>(reply[0]) << 8) |
                                                         static_cast<unsigned char>(reply[1])) != id)
        continue;
      // A reply with the right identifier settles the query: an error rcode or malformed content
      // throws from here, and no further try follows.
      return ParseAReply(id, reply);
    }
  }
  throw NoAnswer(server, name);
}

}  // namespace zyn
