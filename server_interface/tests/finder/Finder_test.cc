// The server finder on loopback: a responder thread that answers, keeps silent or closes
// its port per datagram, and a scripted socket for the orders real sockets cannot make.
#include "server_interface/ZynIDL/Finder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "server_interface/tests/AllowedRanges.h"
#include "support/net/Socket.h"

namespace {

using namespace ZynIDL::ConnectToServer;
using namespace std::chrono_literals;
using zyn_test::AllowedRanges;

// The usual good answer. Tests recognise it by IOR:0123, so replies that must be passed over carry
// another reference or come from another sender.
constexpr char kReply[] =
    R"(<?xml version="1.0" encoding="UTF-8"?><ZCS ior="IOR:0123" major_version="7" minor_version="2" x64="true"/>)";

// Collects everything written during a test in one string, so a message can be searched for
// however it was split between writes.
class CapturingLogger : public zyn::Logger {
 public:
  std::string text;
  void _write(std::string_view t) override { text.append(t); }
};

// The search resumes one character after each hit, so overlapping matches count too.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Port 0 lets the system pick a free port, which PortOf then reads back. Returns -1 if the socket
// cannot be made or bound, and closes it in the second case; otherwise the caller has to close it.
int BoundSocket(const char* address, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// What the responder does with the n-th datagram it receives.
enum class Act { Answer, Silent, Close, AnswerFromOther, AnswerFromOtherPort };

// A finder on 127.0.0.1 at a free port. Datagrams past the script are answered silently.
class Responder {
 public:
  // The socket is bound and its port read before the thread starts. A datagram sent right after
  // construction therefore waits in the socket's queue, and port() is valid at once.
  explicit Responder(std::vector<Act> script, std::string reply = kReply)
      : script_(std::move(script)), reply_(std::move(reply)) {
    fd_ = BoundSocket("127.0.0.1", 0);
    port_ = PortOf(fd_);
    thread_ = std::thread([this] { Run(); });
  }
  // The order matters: raise the flag, wait for the thread, and only then close the descriptor
  // that the thread was using. It is already -1 if the script closed the port.
  ~Responder() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int received() const { return received_; }
  const std::vector<std::string>& datagrams() const { return datagrams_; }  // after the run

 private:
  void Run() {
    char buf[65536];
    while (!stop_ && fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit makes the loop look at the stop flag regularly, so the destructor never
      // waits long for a silent socket.
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
      if (n < 0) continue;
      datagrams_.emplace_back(buf, static_cast<size_t>(n));
      // Takes the index before the count goes up, so the first datagram gets script_[0]. The
      // counter is atomic because tests read it while the thread runs.
      const size_t i = static_cast<size_t>(received_++);
      const Act act = i < script_.size() ? script_[i] : Act::Silent;
      if (act == Act::Answer) {
        ::sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
      } else if (act == Act::AnswerFromOther) {
        // Same port, another loopback address: a connected socket would drop this.
        const int other = BoundSocket("127.0.0.2", port_);
        // Two sockets can hold the same port because they are bound to different addresses. A
        // failed ASSERT returns from Run and so ends the thread's loop.
        ASSERT_GE(other, 0);
        ::sendto(other, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
        ::close(other);
      } else if (act == Act::AnswerFromOtherPort) {
        // The right address but a port chosen by the system, so that only the port tells this
        // reply from a genuine one.
        const int other = BoundSocket("127.0.0.1", 0);
        ::sendto(other, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
        ::close(other);
      } else if (act == Act::Close) {
        ::close(fd_);
        // Ends the loop and keeps the destructor from closing the descriptor twice. Later
        // datagrams to this port find no receiver and are refused.
        fd_ = -1;
      }
    }
  }

  std::vector<Act> script_;
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> received_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::string> datagrams_;
  std::thread thread_;
};

// Waits 200 ms for each reply instead of the default 3000 ms, so five silent tries take about one
// second and not fifteen.
FinderOptions Loopback(int port) {
  FinderOptions o;
  o.port = port;
  o.timeout = 200ms;
  return o;
}

// Turns the expected exception into its reason text. A successful connection yields "(connected)",
// which makes a comparison fail with a readable message; other exceptions pass through to the
// test.
std::string Failure(const std::string& host, const FinderOptions& o, const std::shared_ptr<zyn::Logger>& log = nullptr) {
  try {
    findIOR(host, log, o);
  } catch (const ConnectToServerException& e) {
    EXPECT_EQ(e.Reason, e.what());
    return e.Reason;
  }
  return "(connected)";
}

TEST(Finder, AnswerToTheThirdTryIsUsed) {
  // These are filled inside the block and checked after it, when the responder's thread has ended.
  std::optional<FinderReply> found;
  int received = 0;
  std::vector<std::string> datagrams;
  {
    Responder r({Act::Silent, Act::Silent, Act::Answer});
    found = findIOR("127.0.0.1", nullptr, Loopback(r.port()));
    received = r.received();
    // Gives a surplus fourth datagram time to arrive, so that the count of recorded datagrams
    // below would reveal it.
    std::this_thread::sleep_for(50ms);
    datagrams = r.datagrams();
  }
  const FinderReply& reply = *found;
  EXPECT_EQ(reply.ior, "IOR:0123");
  EXPECT_EQ(reply.xml.type(), "ZCS");
  EXPECT_EQ(reply.xml.getAttribute("major_version"), "7");
  EXPECT_EQ(received, 3);
  ASSERT_EQ(datagrams.size(), 3u);
  // The length 14 is exactly the visible text, so a request sent with its trailing NUL would not
  // match.
  for (const std::string& d : datagrams) EXPECT_EQ(d, std::string("Cls IORRequest", 14));
}

TEST(Finder, SilenceTimesOutAfterFiveTries) {
  Responder r({});
  // The script is empty, so no datagram is answered. The count below shows that five tries are the
  // default.
  EXPECT_EQ(Failure("127.0.0.1", Loopback(r.port())), "Connection timed out");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(r.received(), 5);
}

TEST(Finder, ClosedPortIsServerNotRunning) {
  // Nobody at all on the port.
  const int fd = BoundSocket("127.0.0.1", 0);
  // The port was free a moment ago and is closed again, so a send to it is refused at once instead
  // of being met with silence.
  const int freePort = PortOf(fd);
  ::close(fd);
  EXPECT_EQ(Failure("127.0.0.1", Loopback(freePort)), "Server not running");
  // Two silent tries, then the port closes: the last tries are refused.
  Responder r({Act::Silent, Act::Silent, Act::Close});
  EXPECT_EQ(Failure("127.0.0.1", Loopback(r.port())), "Server not running");
  // The tries after the third datagram reach no socket. Their refusals outweigh the two earlier
  // time-outs in the reported reason.
  EXPECT_EQ(r.received(), 3);
}

// A broadcast target on loopback: the unconnected socket that accepts any sender.
FinderOptions AsBroadcast(FinderOptions o) {
  o.forceUnconnected = true;
  o.open = [](FinderTarget t) {
    // The target is taken by value, so the flag changes only this copy, and the real socket is
    // then opened with it.
    t.anySender = true;
    return OpenFinderSocket(t);
  };
  return o;
}

TEST(Finder, UnconnectedSocketTakesAReplyFromAnotherAddressOnlyForABroadcast) {
  AllowedRanges allowed("127.0.0.0/8");
  {
    Responder r({Act::AnswerFromOther});
    EXPECT_EQ(findIOR("127.0.0.1", nullptr, AsBroadcast(Loopback(r.port()))).ior, "IOR:0123");
    EXPECT_EQ(r.received(), 1);
  }
  // A unicast target sent unconnected takes its own reply only.
  {
    Responder r({Act::AnswerFromOther, Act::AnswerFromOther, Act::Answer});
    FinderOptions o = Loopback(r.port());
    o.forceUnconnected = true;
    // Two tries use up the two foreign answers in the script, and the third entry is left for the
    // second findIOR call.
    o.tries = 2;
    o.open = [](const FinderTarget& t) {
      EXPECT_TRUE(t.broadcast);
      // Forcing an unconnected socket sets broadcast in the target but not anySender, so the check
      // on the reply's sender still applies.
      EXPECT_FALSE(t.anySender);
      return OpenFinderSocket(t);
    };
    EXPECT_EQ(Failure("127.0.0.1", o), "Connection timed out");
    o.tries = 1;  // the target's own answer to the third datagram
    EXPECT_EQ(findIOR("127.0.0.1", nullptr, o).ior, "IOR:0123");
    EXPECT_EQ(r.received(), 3);
  }
  EXPECT_TRUE(allowed.refused.empty());
  // The connected socket drops that reply and times out.
  Responder r({Act::AnswerFromOther, Act::AnswerFromOther});
  FinderOptions o = Loopback(r.port());
  // The socket is connected here, so the system itself discards the foreign replies and the finder
  // sees only silence.
  o.tries = 2;
  EXPECT_EQ(Failure("127.0.0.1", o), "Connection timed out");
}

// A reply from outside the allowed ranges is passed over, and reported once however often
// it comes; the allowed sender's reply after it is taken.
TEST(Finder, RepliesFromOutsideTheAllowedRangesArePassedOver) {
  // Both modes must report the refused sender, also the unicast one, where the sender's address
  // alone would already rule the reply out.
  for (bool broadcast : {true, false}) {
    SCOPED_TRACE(broadcast ? "broadcast" : "unicast, unconnected");
    AllowedRanges allowed("127.0.0.1/32");
    Responder r({Act::AnswerFromOther, Act::AnswerFromOther, Act::Answer});
    FinderOptions o = Loopback(r.port());
    o.forceUnconnected = true;
    // Wraps the options already set, so port and timeout are kept and only the open hook and the
    // unconnected flag are set.
    if (broadcast) o = AsBroadcast(o);
    o.tries = 3;
    EXPECT_EQ(findIOR("127.0.0.1", nullptr, o).ior, "IOR:0123");
    EXPECT_EQ(r.received(), 3);
    // Two replies were refused but one line is expected, because a repeated sender is not reported
    // again.
    EXPECT_EQ(allowed.refused,
              std::vector<std::string>{"server finder: reply from 127.0.0.2 is outside ZYN_NET_ALLOW"});
  }
}

TEST(Finder, UnconnectedSocketIgnoresDatagramsFromOtherPorts) {
  Responder r({Act::AnswerFromOtherPort, Act::AnswerFromOtherPort});
  FinderOptions o = Loopback(r.port());
  o.forceUnconnected = true;
  o.tries = 2;
  o.open = [](const FinderTarget& t) {
    EXPECT_TRUE(t.broadcast);
    return OpenFinderSocket(t);
  };
  EXPECT_EQ(Failure("127.0.0.1", o), "Connection timed out");
  // Both tries were received and answered, so the time-out comes from ignoring the wrong port and
  // not from lost requests.
  EXPECT_EQ(r.received(), 2);
}

// A scripted socket: each try's send and receive results, in order.
class ScriptedSocket : public FinderSocket {
 public:
  // The send counter belongs to the test, because findIOR takes over the socket and the count has
  // to be read after the call. It must outlive the socket.
  ScriptedSocket(std::vector<int> receives, std::string reply, int* sends)
      : receives_(std::move(receives)), reply_(std::move(reply)), sends_(sends) {}
  // Sending succeeds each time; the scripted failures are delivered through receive instead.
  int send(std::string_view datagram) override {
    EXPECT_EQ(datagram, std::string_view("Cls IORRequest"));
    ++*sends_;
    return 0;
  }
  // Returns 0 for a datagram and otherwise an errno value, with EAGAIN for a time-out. Once the
  // script is used up, further calls time out, and the datagram is written only on success.
  int receive(std::string& datagram) override {
    const int r = next_ < receives_.size() ? receives_[next_++] : EAGAIN;
    if (r == 0) datagram = reply_;
    return r;
  }

 private:
  std::vector<int> receives_;
  size_t next_ = 0;
  std::string reply_;
  int* sends_;
};

TEST(Finder, TheLastTimeOutOrRefusalDecides) {
  // A time-out or refusal outranks other errors wherever it comes, and the latest of these two
  // kinds gives the reason. Only when neither occurs is the last other error reported.
  struct Case {
    const char* name;
    std::vector<int> receives;
    std::string reason;  // empty: connected
    int sends;
    // Counts logged socket errors. Time-outs and refusals are not logged that way, so a refusal
    // among four other errors gives 4 lines.
    int errorLines;
  } cases[] = {
      {"two time-outs, three refusals", {EAGAIN, EAGAIN, ECONNREFUSED, ECONNREFUSED, ECONNREFUSED}, "Server not running", 5, 0},
      {"three refusals, two time-outs", {ECONNREFUSED, ECONNREFUSED, ECONNREFUSED, EAGAIN, EAGAIN}, "Connection timed out", 5, 0},
      {"refusal after other errors", {ENETUNREACH, ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ENETUNREACH}, "Server not running", 5, 4},
      {"time-out then other errors", {EAGAIN, ENETUNREACH, ENETUNREACH, ENETUNREACH, ENETUNREACH}, "Connection timed out", 5, 4},
      {"only other errors: the last", {EHOSTUNREACH, EHOSTUNREACH, EHOSTUNREACH, EHOSTUNREACH, ENETUNREACH},
       "socket.error(10051): " + zyn::OsMessage(ENETUNREACH), 5, 5},
      {"a reply clears the earlier failures", {ECONNREFUSED, EAGAIN, 0}, "", 3, 0},
      {"a reply after other errors", {ENETUNREACH, 0}, "", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sends = 0;
    FinderOptions o;
    // Checks the defaults that apply when the options leave them alone: port 3184, a 3000 ms wait
    // and no broadcast.
    o.open = [&](const FinderTarget& t) {
      EXPECT_EQ(t.address, "127.0.0.1");
      EXPECT_EQ(t.port, 3184);
      EXPECT_EQ(t.timeout, 3000ms);
      EXPECT_FALSE(t.broadcast);
      // One socket serves all tries of a findIOR call; a new one for each try would restart the
      // script at its first entry.
      return std::make_unique<ScriptedSocket>(c.receives, kReply, &sends);
    };
    auto log = std::make_shared<CapturingLogger>();
    if (c.reason.empty()) {
      EXPECT_EQ(findIOR("127.0.0.1", log, o).ior, "IOR:0123");
    } else {
      EXPECT_EQ(Failure("127.0.0.1", o, log), c.reason);
    }
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(Count(log->text, "socket.error("), c.errorLines) << log->text;
  }
}

// Neither the root element's name nor a missing reference makes a reply fail. Without an ior
// attribute the result is an empty string, and it is left to the caller to notice.
TEST(Finder, ReplyContents) {
  struct Case {
    const char* name;
    std::string reply;
    std::string ior;
  } cases[] = {
      {"empty ior", R"(<?xml version="1.0"?><ZCS ior="" x64="true"/>)", ""},
      {"no ior at all", R"(<?xml version="1.0"?><Anything major_version="1"/>)", ""},
      {"any root name", R"(<?xml version="1.0"?><Other ior="IOR:99"/>)", "IOR:99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sends = 0;
    FinderOptions o;
    o.open = [&](const FinderTarget&) { return std::make_unique<ScriptedSocket>(std::vector<int>{0}, c.reply, &sends); };
    EXPECT_EQ(findIOR("127.0.0.1", nullptr, o).ior, c.ior);
  }
}

// A version out of the wrapper's range would be cut to another number: such a reply is
// passed over (logged) and the next try is made.
TEST(Finder, RepliesWithVersionsOutOfRangeArePassedOver) {
  const std::string good = kReply;
  // 4294967297 cut to 32 bits would read as version 1, and -2147483649 as 2147483647. For the last
  // two, a number too long even for 64 bits and one with a letter in it, only the start of the
  // message is compared.
  const std::pair<const char*, const char*> bad[] = {
      {R"(<?xml version="1.0"?><ZCS ior="IOR:1" major_version="4294967297"/>)",
       "major_version 4294967297 out of range"},
      {R"(<?xml version="1.0"?><ZCS ior="IOR:1" minor_version="-2147483649"/>)",
       "minor_version -2147483649 out of range"},
      {R"(<?xml version="1.0"?><ZCS ior="IOR:1" major_version="99999999999999999999"/>)",
       "major_version: "},
      {R"(<?xml version="1.0"?><ZCS ior="IOR:1" major_version="12x"/>)", "major_version: "},
  };
  for (const auto& c : bad) {
    const std::string reply = c.first, why = c.second;
    SCOPED_TRACE(reply);
    // A scripted socket answering the bad reply, then the good one.
    struct TwoReplies : FinderSocket {
      std::vector<std::string> replies;
      size_t next = 0;
      int send(std::string_view) override { return 0; }
      int receive(std::string& d) override {
        // After both replies the socket times out, so a finder that also rejected the good one
        // would fail and not loop.
        if (next >= replies.size()) return EAGAIN;
        d = replies[next++];
        return 0;
      }
    };
    FinderOptions o;
    o.open = [&](const FinderTarget&) {
      auto s = std::make_unique<TwoReplies>();
      s->replies = {reply, good};
      return s;
    };
    auto log = std::make_shared<CapturingLogger>();
    const FinderReply got = findIOR("127.0.0.1", log, o);
    EXPECT_EQ(got.ior, "IOR:0123");
    EXPECT_NE(log->text.find(std::string("ERROR: Malformed finder reply passed over: ") + why),
              std::string::npos)
        << log->text;
    // Only bad replies: nothing usable came.
    int sends = 0;
    // With bad replies alone, each one uses up a try: five sends, and then the same reason as if
    // nobody had answered.
    o.open = [&](const FinderTarget&) {
      return std::make_unique<ScriptedSocket>(std::vector<int>{0, 0, 0, 0, 0}, reply, &sends);
    };
    EXPECT_EQ(Failure("127.0.0.1", o), "Connection timed out");
    EXPECT_EQ(sends, 5);
  }
  // The largest number that fits is a version like any other.
  FinderOptions o;
  int sends = 0;
  o.open = [&](const FinderTarget&) {
    return std::make_unique<ScriptedSocket>(
        std::vector<int>{0},
        R"(<?xml version="1.0"?><ZCS ior="IOR:2" major_version="2147483647"/>)", &sends);
  };
  // The upper boundary is accepted unchanged, which pins the limit at exactly 2147483647.
  EXPECT_EQ(findIOR("127.0.0.1", nullptr, o).xml.getInteger("@major_version", 0), 2147483647);
}

TEST(Finder, RepliesThatAreNoDocumentFailInTheXMLLayer) {
  // The value alone is kMaxReply characters long, so cutting the text at that limit leaves the
  // attribute without its closing quote.
  const std::string big = std::string(R"(<?xml version="1.0"?><ZCS ior=")") + std::string(kMaxReply, 'A') + "\"/>";
  const std::string deep = std::string(R"(<?xml version="1.0"?>)") + [] {
    std::string s;
    for (int i = 0; i < 4000; ++i) s += "<a>";
    return s;
  }();
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"no declaration", R"(<ZCS ior="IOR:1"/>)"},
      {"empty datagram", ""},
      {"cut at the receive limit", big.substr(0, kMaxReply)},
      {"nested too deep", deep.substr(0, kMaxReply)},
      {"NUL inside", std::string("<?xml version=\"1.0\"?><ZCS ior=\"IOR:1\0\"/>", 38)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sends = 0;
    FinderOptions o;
    o.open = [&](const FinderTarget&) { return std::make_unique<ScriptedSocket>(std::vector<int>{0}, c.reply, &sends); };
    // The parse error leaves findIOR and reaches the caller, unlike a version out of range, which
    // costs only one try.
    EXPECT_THROW(findIOR("127.0.0.1", nullptr, o), zyn::Error);
  }
}

TEST(Finder, ARealReplyIsCutAtTheLimit) {
  // A datagram longer than the limit arrives cut, and the cut document does not parse.
  const std::string big = std::string(R"(<?xml version="1.0"?><ZCS ior=")") + std::string(20000, 'A') + "\"/>";
  Responder r({Act::Answer}, big);
  EXPECT_THROW(findIOR("127.0.0.1", nullptr, Loopback(r.port())), zyn::Error);
}

TEST(Finder, NamesThatDoNotResolve) {
  FinderOptions o = Loopback(1);
  // Must not be called: the name is resolved before a socket is opened. The return type is spelled
  // out because a lone nullptr would give the lambda the wrong one.
  o.open = [](const FinderTarget&) -> std::unique_ptr<FinderSocket> {
    ADD_FAILURE() << "no socket for a name that does not resolve";
    return nullptr;
  };
  for (const std::string& name : {std::string("no-such-host.invalid"), std::string("127.0.0.1\0evil", 14),
                                 std::string("a]b'c}d;e")}) {
    SCOPED_TRACE(name);
    try {
      findIOR(name, nullptr, o);
      ADD_FAILURE() << "resolved";
    } catch (const zyn::ResolverError& e) {
      // Codes follow the Winsock numbering, where 11001 means that the host was not found.
      EXPECT_GE(e.code(), 11001);
    }
  }
}

TEST(Finder, DestinationsOutsideTheAllowedRangesGetNoDatagram) {
  Responder r({Act::Answer});
  ::setenv("ZYN_NET_ALLOW", "10.9.0.0/16", 1);
  // The reason is kept in a variable so that the environment is restored before anything is
  // checked. To the caller a forbidden destination looks just like a silent server.
  const std::string reason = Failure("127.0.0.1", Loopback(r.port()));
  ::unsetenv("ZYN_NET_ALLOW");
  EXPECT_EQ(reason, "Connection timed out");
  // Leaves time for a datagram sent by mistake to arrive before the count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(r.received(), 0);
}

TEST(Finder, BroadcastAddresses) {
  EXPECT_TRUE(IsBroadcastAddress("255.255.255.255"));
  EXPECT_FALSE(IsBroadcastAddress("127.0.0.1"));
  EXPECT_FALSE(IsBroadcastAddress("not an address"));
  // Every local interface's broadcast address counts.
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // Skips interfaces without an IPv4 broadcast address, such as loopback. On a machine that has
    // no others, the loop checks nothing.
    if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr || i->ifa_broadaddr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr, text, sizeof text);
    EXPECT_TRUE(IsBroadcastAddress(text)) << text;
  }
  ::freeifaddrs(list);
  // A broadcast target opens the unconnected socket.
  int sends = 0;
  FinderOptions o;
  // One try is enough, as only the choice of socket and the passing of the range check matter
  // here.
  o.tries = 1;
  o.open = [&](const FinderTarget& t) {
    EXPECT_TRUE(t.broadcast);
    return std::make_unique<ScriptedSocket>(std::vector<int>{EAGAIN}, "", &sends);
  };
  // The scripted socket sends nothing anywhere; the allowed ranges of the run (CI allows
  // loopback only) must let the broadcast through to reach it.
  const char* allowed = std::getenv("ZYN_NET_ALLOW");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // changes the variable. The pointer itself is later used only to tell an unset variable from an
  // empty one.
  const std::string before = allowed ? allowed : "";
  ::setenv("ZYN_NET_ALLOW", "255.255.255.255/32", 1);
  EXPECT_EQ(Failure("255.255.255.255", o), "Connection timed out");
  if (allowed)
    ::setenv("ZYN_NET_ALLOW", before.c_str(), 1);
  else
    ::unsetenv("ZYN_NET_ALLOW");
  // One send proves that the request reached the socket; a target refused by the range check would
  // give the same time-out with no send at all.
  EXPECT_EQ(sends, 1);
}

}  // namespace
