// The A-record client: the query's bytes, replies that lie about their sizes, and real
// queries to a responder on loopback.
#include "support/net/Dns.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/Network.h"
#include "platform/tests/core/Fixture.h"
#include "support/tests/net/DnsResponder.h"

namespace zyn {
namespace {

using std::string_literals::operator""s;

// The literals are split because a, b and c are hex digits: \x01 followed directly by a would be
// read as the single escape \x1a. The s suffix keeps the zero bytes, at which a plain C string
// would end.
TEST(DnsQuery, BytesOfTheQuestion) {
  // id 0x1234, recursion desired, one question: 1 "a" 2 "bc" 0, type A, class IN.
  EXPECT_EQ(BuildAQuery(0x1234, "a.bc"), "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x01"
                                         "a\x02"
                                         "bc\x00\x00\x01\x00\x01"s);
  EXPECT_EQ(BuildAQuery(0x1234, "a.bc."), BuildAQuery(0x1234, "a.bc"));  // the root's dot
  // Empty names, empty labels, labels over 63 bytes and an embedded zero byte are refused with 13
  // (invalid data) instead of being encoded.
  for (const std::string& bad : {""s, "."s, "a..b"s, ".a"s, std::string(64, 'x'), "a\0b"s,
                                std::string(127, 'a') + "." + std::string(126, 'b')}) {
    try {
      BuildAQuery(1, bad);
      ADD_FAILURE() << "accepted a name of " << bad.size() << " bytes";
    } catch (const DnsError& e) {
      EXPECT_EQ(e.code(), 13);
    }
  }
  EXPECT_NO_THROW(BuildAQuery(1, std::string(63, 'x') + ".y"));
}

// A reply to query 7 for "h.t": header with the counts, the question, then records.
std::string Reply(std::uint16_t flags, int answers, const std::string& records) {
  std::string r = "\x00\x07"s;
  r += static_cast<char>(flags >> 8);
  r += static_cast<char>(flags & 0xff);
  r += "\x00\x01\x00"s;
  // The count is independent of the records passed, so a case can claim three answers and supply
  // one. Only the low byte is set here; the line above wrote the high one as zero.
  r += static_cast<char>(answers);
  r += "\x00\x00\x00\x00"s;
  // These 9 bytes follow a 12-byte header, so the first record starts at offset 21 (0x15).
  r += "\x01h\x01t\x00\x00\x01\x00\x01"s;
  return r + records;
}
// C0 0C is a compression pointer to offset 12, the question's name. Byte 11 of a record is the low
// byte of its data length, which some cases below overwrite.
const std::string kA10 = "\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x0A\x00\x00\x05"s;       // 10.0.0.5
const std::string kA11 = "\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x0A\x00\x00\x06"s;       // 10.0.0.6
const std::string kCname = "\xC0\x0C\x00\x05\x00\x01\x00\x00\x00\x3C\x00\x04\x01x\xC0\x0C"s;      // h.t -> x.h.t

TEST(DnsReply, AddressesAndRefusals) {
  // The CNAME counts towards the two answers but adds no address to the result.
  EXPECT_EQ(ParseAReply(7, Reply(0x8180, 2, kCname + kA10)), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(ParseAReply(7, Reply(0x8180, 2, kA10 + kA11)), (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
  EXPECT_TRUE(ParseAReply(7, Reply(0x8180, 0, "")).empty());

  // C0 15 points to offset 21, where that record itself starts, so following it would never end;
  // C0 40 points to 64, past the 37 bytes of that reply. The low four bits of the flags are the
  // response code: 3 in 0x8183 gives 9003, 2 in 0x8182 gives 9002. Malformed replies give 13.
  struct Case {
    const char* what;
    std::string reply;
    int code;
  } cases[] = {
      {"shorter than a header", "\x00\x07\x81"s, 13},
      {"another query's id", "\x00\x08"s + Reply(0x8180, 1, kA10).substr(2), 13},
      {"a query, not a response", Reply(0x0100, 1, kA10), 13},
      {"NXDOMAIN", Reply(0x8183, 0, ""), 9003},
      {"SERVFAIL", Reply(0x8182, 0, ""), 9002},
      {"more answers claimed than present", Reply(0x8180, 3, kA10), 13},
      {"a record length beyond the reply", Reply(0x8180, 1, kA10.substr(0, 11) + "\xFF"s + kA10.substr(12)), 13},
      {"an A record of 5 bytes", Reply(0x8180, 1, kA10.substr(0, 11) + "\x05"s + kA10.substr(12) + "x"), 13},
      {"a name pointing at itself", Reply(0x8180, 1, "\xC0\x15"s + kA10.substr(2)), 13},
      {"a name pointing forwards", Reply(0x8180, 1, "\xC0\x40"s + kA10.substr(2)), 13},
      {"a label of the reserved kind", Reply(0x8180, 1, "\x40"s + kA10.substr(2)), 13},
      {"a label running off the end", Reply(0x8180, 1, "\x3F" "abc"s), 13},
      {"a truncated pointer", Reply(0x8180, 1, "\xC0"s), 13},
  };
  for (const auto& c : cases) {
    try {
      ParseAReply(7, c.reply);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const DnsError& e) {
      EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.what();
    }
  }
}

TEST(DnsReply, EveryTruncationIsRefusedInOrder) {
  const std::string full = Reply(0x8180, 2, kCname + kA10);
  // The full reply has 53 bytes: 21, then two records of 16. A cut at 37 leaves the CNAME whole,
  // yet is refused because the header still claims two answers.
  for (std::size_t n = 0; n < full.size(); ++n) EXPECT_THROW(ParseAReply(7, full.substr(0, n)), DnsError) << n;
}

TEST(DnsClient, AsksTheServerGiven) {
  test::DnsResponder dns({"10.9.0.5", "10.9.0.6"});
  DnsOptions o;
  o.port = dns.port();
  EXPECT_EQ(QueryARecords("127.0.0.1", "zynmain.tarn", o), (std::vector<std::string>{"10.9.0.5", "10.9.0.6"}));
  // The responder records the name before it sends the reply, so it is there once the query has
  // returned.
  EXPECT_EQ(dns.names(), std::vector<std::string>{"zynmain.tarn"});
}

TEST(DnsClient, ASilentServerEndsAfterItsTries) {
  test::DnsResponder dns({}, true);
  DnsOptions o;
  o.port = dns.port();
  o.timeoutMs = 100;
  o.tries = 3;
  try {
    QueryARecords("127.0.0.1", "zynmain", o);
    FAIL() << "an answer from a silent server";
  } catch (const DnsError& e) {
    EXPECT_EQ(e.code(), 11002);
  }
  // Queries are counted before the responder decides to stay silent, so three means that each try
  // sent its own.
  EXPECT_EQ(dns.queries(), 3);
}

TEST(DnsClient, NobodyListeningIsAnError) {
  int port = 0;
  {
    // Leaving this block joins the responder's thread and closes its socket, so nothing of it
    // listens on the port when the query goes out.
    test::DnsResponder gone({});
    port = gone.port();
  }
  DnsOptions o;
  o.port = port;
  o.timeoutMs = 200;
  EXPECT_THROW(QueryARecords("127.0.0.1", "zynmain", o), SocketError);
}

TEST(DnsClient, KeepsToTheAllowedRanges) {
  test::DnsResponder dns({"10.9.0.5"});
  platform::test::ScopedEnv allow(platform::kNetAllowEnv, std::string("10.0.0.0/8"));
  std::vector<std::string> lines;
  platform::SetRefusedTrafficReporter([&](const std::string& l) { lines.push_back(l); });
  DnsOptions o;
  o.port = dns.port();
  try {
    QueryARecords("127.0.0.1", "zynmain", o);
    ADD_FAILURE() << "a query outside the ranges";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.code(), platform::kWsaHostUnreachable);
  }
  // The reporter holds a reference to lines, so it is removed before that vector goes out of
  // scope.
  platform::SetRefusedTrafficReporter(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"dns: 127.0.0.1 (127.0.0.1) is outside ZYN_NET_ALLOW"});
  EXPECT_EQ(dns.queries(), 0);
}

}  // namespace
}  // namespace zyn
