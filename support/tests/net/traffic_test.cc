// The echo client keeps to the allowed ranges and reaches hosts at their traffic address.
#include <gtest/gtest.h>

#include "platform/Network.h"
#include "platform/tests/core/Fixture.h"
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

}  // namespace
}  // namespace zyn::platform::test
