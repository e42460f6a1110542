// The echo client keeps to the allowed ranges and reaches hosts at their traffic address.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/Network.h"
#include "platform/tests/core/Fixture.h"
#include "support/net/Dns.h"
#include "support/net/ping.h"

namespace zyn::platform::test {
namespace {

class TrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = CopyInstallation("traffic");
    std::ofstream(folder_ / "zynsat1/host.json")
        << R"({"user": "TARN\\zynadmin", "traffic_address": "127.0.0.7"})";
    SetCurrent(LoadInstallation(folder_));
    SetRefusedTrafficReporter([this](const std::string& l) { lines_.push_back(l); });
  }
  void TearDown() override {
    SetRefusedTrafficReporter(nullptr);
    SetCurrent(nullptr);
  }
  std::filesystem::path folder_;
  std::vector<std::string> lines_;
};

TEST_F(TrafficTest, EchoRefusesDestinationsOutsideTheRanges) {
  ScopedEnv env(kNetAllowEnv, std::string("127.0.0.0/8"));
  // ZYNMAIN has no traffic address: its table address is outside the ranges, so nothing is
  // sent and the echo reports it lost, without waiting.
  EchoResult r = IcmpEcho("ZYNMAIN", 1000, 2);
  EXPECT_EQ(r.loss, 1.0);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "ping: ZYNMAIN (10.20.0.1) is outside ZYN_NET_ALLOW");
  lines_.clear();
  try {
    IcmpEcho("ZYNSAT1", 1000, 1);  // loopback: allowed (a host without ICMP rights may refuse the socket)
  } catch (const SocketError&) {
  }
  EXPECT_TRUE(lines_.empty());
}

// Echoes and DNS answers the local host describes: no message is sent for them, so the
// allowed ranges do not refuse them; what is not described still goes out.
TEST_F(TrafficTest, DescribedEchoesAndDnsAnswers) {
  auto j = nlohmann::json::parse(Slurp(folder_ / "zynmain/host.json"));
  j["echo"] = nlohmann::json::parse(R"({
    "10.20.0.1": {"round_trips": [0.5, 1.5, 1.0]},
    "ZYNSAT1.tarn": {"round_trips": [40], "loss": 75},
    "zynold": {"error": 10013},
    "10.20.0.8": {"loss": 100}})");
  j["dns"] = nlohmann::json::parse(R"({
    "10.20.0.53": {"zynmain.tarn": ["10.20.0.1", "10.20.0.2"], "zynsat1.tarn.": [], "zynold.tarn": "silence"},
    "10.20.0.3": "failure"})");
  std::ofstream(folder_ / "zynmain/host.json") << j.dump();
  SetCurrent(LoadInstallation(folder_));
  ScopedEnv env(kNetAllowEnv, std::string("127.0.0.0/8"));

  struct EchoCase {
    const char* dest;
    double longest, shortest, average, loss;
  } echoes[] = {
      {"10.20.0.1", 1.5, 0.5, 1.0, 0.0},
      {"zynmain", 1.5, 0.5, 1.0, 0.0},       // by its address in the name table
      {"ZYNMAIN.TARN", 1.5, 0.5, 1.0, 0.0},
      {"zynsat1.TARN", 40, 40, 40, 0.75},     // the name as described, any case
      {"10.20.0.8", 0, 999999999, 0, 1.0},
  };
  for (const auto& c : echoes) {
    EchoResult r = IcmpEcho(c.dest, 2000, 10);
    EXPECT_EQ(r.longest, c.longest) << c.dest;
    EXPECT_EQ(r.shortest, c.shortest) << c.dest;
    EXPECT_EQ(r.average, c.average) << c.dest;
    EXPECT_EQ(r.loss, c.loss) << c.dest;
  }
  try {
    IcmpEcho("ZYNOLD", 2000, 10);
    ADD_FAILURE() << "no error";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.code(), kWSAEACCES);
  }
  EXPECT_THROW(IcmpEcho("10.20.0.1", 2000, 0), std::invalid_argument);
  // "" and "." are not names of the local host to a resolver: never its described address.
  EXPECT_THROW(IcmpEcho("", 2000, 1), SocketError);
  EXPECT_THROW(IcmpEcho(".", 2000, 1), SocketError);
  EXPECT_THROW(IcmpEcho(std::string("zynmain\0.tarn", 13), 2000, 1), SocketError);
  EXPECT_TRUE(lines_.empty());

  // ZYNSAT1 by its own name is not described: a real echo to its traffic address.
  try {
    IcmpEcho("zynsat1", 100, 1);
  } catch (const SocketError&) {
  }

  EXPECT_EQ(QueryARecords("10.20.0.53", "ZYNMAIN.tarn."), (std::vector<std::string>{"10.20.0.1", "10.20.0.2"}));
  EXPECT_EQ(QueryARecords("10.20.0.53", "zynsat1.tarn"), std::vector<std::string>{});
  struct DnsCase {
    const char* server;
    std::string name;
    int code;
  } failures[] = {
      {"10.20.0.53", "zynold.tarn", 11002},
      {"10.20.0.53", "unlisted.tarn", 9003},
      {"10.20.0.53", "bad..name", 13},
      {"10.20.0.53", std::string("zynmain.tarn\0x", 14), 13},
      {"10.20.0.3", "zynmain.tarn", 9002},
      {"ZYNSAT2.TARN", "zynmain.tarn", 9002},  // by its address in the name table
  };
  for (const auto& c : failures) {
    try {
      QueryARecords(c.server, c.name);
      ADD_FAILURE() << c.server << " " << c.name << ": no error";
    } catch (const SocketError& e) {
      EXPECT_EQ(e.code(), c.code) << c.server << " " << c.name << ": " << e.what();
    }
  }
  EXPECT_TRUE(lines_.empty());

  // A server not described is asked for real, within the ranges.
  try {
    QueryARecords("10.20.0.54", "zynmain.tarn");
    ADD_FAILURE() << "no error";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.code(), kWsaHostUnreachable);
  }
  EXPECT_EQ(lines_, std::vector<std::string>{"dns: 10.20.0.54 (10.20.0.54) is outside ZYN_NET_ALLOW"});
}

}  // namespace
}  // namespace zyn::platform::test
