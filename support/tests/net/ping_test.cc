#include "support/net/ping.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <climits>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zyn {
namespace {

constexpr double kNoReplyShortest = 999999999;

// Whether this process may have an ICMP socket at all, judged from the system rather than
// from the code under test: CAP_NET_RAW (raw socket), or a group of ours inside
// net.ipv4.ping_group_range (datagram socket).
bool IcmpAllowed() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> 13) & 1) return true;
  }
  long lo = 1, hi = 0;
  std::ifstream("/proc/sys/net/ipv4/ping_group_range") >> lo >> hi;
  std::vector<gid_t> groups(NGROUPS_MAX);
  int n = getgroups(NGROUPS_MAX, groups.data());
  groups.resize(n > 0 ? n : 0);
  groups.push_back(getegid());
  for (gid_t g : groups)
    if (static_cast<long>(g) >= lo && static_cast<long>(g) <= hi) return true;
  return false;
}

// Without ICMP rights every live ping must fail with the refused-socket error the callers
// look for.
void ExpectRefusedSocket(const std::string& dest) {
  try {
    get_ping_results(nullptr, dest, 0.2, 1);
    FAIL() << "a ping without ICMP rights succeeded";
  } catch (const ResolverError& e) {
    FAIL() << "resolver error for " << dest << ": " << e.what();
  } catch (const SocketError& e) {
    EXPECT_EQ(e.code(), kWSAEACCES) << e.what();
  }
}

double MillisSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

TEST(PingSummary, RoundTripsAndLossFromTheReplies) {
  const auto none = std::nullopt;
  struct Case {
    const char* name;
    std::vector<std::optional<double>> rtts;
    EchoResult want;
  };
  const std::vector<Case> cases = {
      {"all answered", {1.0, 3.0, 2.0}, {3.0, 1.0, 2.0, 0.0}},
      {"average over the replies only", {none, 4.0, none, 2.0}, {4.0, 2.0, 3.0, 0.5}},
      {"one of four lost", {0.5, none, 0.25, 0.75}, {0.75, 0.25, 0.5, 0.25}},
      {"no reply", {none, none}, {0.0, kNoReplyShortest, 0.0, 1.0}},
      {"nothing sent", {}, {0.0, kNoReplyShortest, 0.0, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EchoResult got = SummariseEchoes(c.rtts);
    EXPECT_DOUBLE_EQ(got.longest, c.want.longest);
    EXPECT_DOUBLE_EQ(got.shortest, c.want.shortest);
    EXPECT_DOUBLE_EQ(got.average, c.want.average);
    EXPECT_DOUBLE_EQ(got.loss, c.want.loss);
  }
}

TEST(PingStatus, FailedWhenMoreThanAQuarterIsLost) {
  struct Case {
    double loss;
    const char* status;
  };
  for (const Case& c : {Case{0.0, "ok"}, Case{0.1, "ok"}, Case{0.25, "ok"}, Case{0.3, "failed"},
                        Case{0.9, "failed"}, Case{1.0, "failed"}}) {
    SCOPED_TRACE(c.loss);
    EchoFacility echo = [&](const std::string&, int, int) { return EchoResult{7.5, 1.25, 3.5, c.loss}; };
    PingResult r = get_ping_results(nullptr, "host", 2, 10, echo);
    EXPECT_EQ(r.status, c.status);
    // The values pass as the echo gave them.
    EXPECT_EQ(r.longest, 7.5);
    EXPECT_EQ(r.shortest, 1.25);
    EXPECT_EQ(r.average, 3.5);
    EXPECT_EQ(r.loss, c.loss);
  }
}

TEST(PingArguments, TimeOutInSecondsBecomesThePerReplyWait) {
  std::vector<std::tuple<std::string, int, int>> calls;
  EchoFacility echo = [&](const std::string& dest, int timeoutMs, int count) {
    calls.emplace_back(dest, timeoutMs, count);
    return EchoResult{};
  };
  // The defaults of the time-out and the count.
  EXPECT_EQ(kPingTimeout, 2.0);
  EXPECT_EQ(kPingCount, 4);
  get_ping_results(nullptr, "zynmain", kPingTimeout, kPingCount, echo);
  get_ping_results(nullptr, "10.20.0.9", 2, 10, echo);
  get_ping_results(nullptr, "zynsat1", 0.25, 1, echo);
  using Call = std::tuple<std::string, int, int>;
  EXPECT_EQ(calls, (std::vector<Call>{{"zynmain", 2000, 4}, {"10.20.0.9", 2000, 10}, {"zynsat1", 250, 1}}));

  EXPECT_THROW(get_ping_results(nullptr, "zynmain", -1, 4, echo), std::invalid_argument);
  EXPECT_EQ(calls.size(), 3u);
}

TEST(PingArguments, RealEchoRefusesBadCountAndTimeOut) {
  EXPECT_THROW(IcmpEcho("127.0.0.1", 100, 0), std::invalid_argument);
  EXPECT_THROW(IcmpEcho("127.0.0.1", -1, 1), std::invalid_argument);
}

TEST(PingErrors, EchoFailurePassesUnchanged) {
  EchoFacility echo = [](const std::string&, int, int) -> EchoResult {
    throw SocketError(kWSAEACCES, EPERM, "refused");
  };
  try {
    get_ping_results(nullptr, "zynmain", 2, 10, echo);
    FAIL() << "no error";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.code(), kWSAEACCES);
    EXPECT_EQ(e.osError(), EPERM);
    EXPECT_STREQ(e.what(), "[WinError 10013] refused");
  }
}

TEST(PingLive, LoopbackAnswersEveryMessage) {
  if (!IcmpAllowed()) return ExpectRefusedSocket("127.0.0.1");
  const auto start = std::chrono::steady_clock::now();
  PingResult r = get_ping_results(nullptr, "127.0.0.1", 1, 2);
  const double elapsed = MillisSince(start);
  EXPECT_EQ(r.status, "ok");
  EXPECT_EQ(r.loss, 0.0);
  EXPECT_GE(r.shortest, 0.0);
  EXPECT_LE(r.shortest, r.average);
  EXPECT_LE(r.average, r.longest);
  EXPECT_LT(r.longest, 1000.0);
  // The second message starts about a second after the first; no pause follows the last.
  EXPECT_GE(elapsed, 950.0);
  EXPECT_LT(elapsed, 1900.0);
}

TEST(PingLive, LoopbackByName) {
  if (!IcmpAllowed()) return ExpectRefusedSocket("localhost");
  PingResult r = get_ping_results(nullptr, "localhost", 1, 1);
  EXPECT_EQ(r.status, "ok");
  EXPECT_EQ(r.loss, 0.0);
}

// A documentation address nothing answers (the CI network itself uses 192.0.2.0/24, so
// not that one); with no route at all the messages cannot be sent and count as lost too.
TEST(PingLive, SilentAddressLosesEveryMessage) {
  if (!IcmpAllowed()) return ExpectRefusedSocket("198.51.100.1");
  const auto start = std::chrono::steady_clock::now();
  PingResult r = get_ping_results(nullptr, "198.51.100.1", 0.2, 2);
  const double elapsed = MillisSince(start);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.loss, 1.0);
  EXPECT_EQ(r.longest, 0.0);
  EXPECT_EQ(r.shortest, kNoReplyShortest);
  EXPECT_EQ(r.average, 0.0);
  EXPECT_LT(elapsed, 1900.0);  // each wait ends at the time-out
}

TEST(PingErrors, UnresolvableNameFailsWithTheResolversError) {
  // Resolution comes first, so this holds with or without ICMP rights.
  try {
    get_ping_results(nullptr, "no-such-host.invalid", 0.2, 1);
    FAIL() << "no error";
  } catch (const ResolverError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("no-such-host.invalid"), std::string::npos) << what;
    EXPECT_NE(what.find(gai_strerror(e.resolverError())), std::string::npos) << what;
    // Unknown name; a machine without any name server answers "try again".
    if (e.resolverError() == EAI_AGAIN)
      EXPECT_EQ(e.code(), 11002);
    else
      EXPECT_EQ(e.code(), kWSAHOST_NOT_FOUND) << what;
  }
  // The callers catch it with the other operating-system failures.
  EXPECT_THROW(get_ping_results(nullptr, "", 0.2, 1), SocketError);
}

}  // namespace
}  // namespace zyn
