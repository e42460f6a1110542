#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "../core/Fixture.h"
#include "platform/Network.h"

namespace zyn::platform::test {
namespace {

TEST(NetAllow, RangesOfTheSetting) {
  struct Case {
    std::optional<std::string> setting;
    const char* address;
    bool allowed;
  } cases[] = {
      {std::nullopt, "10.20.0.2", true},
      {"127.0.0.0/8", "127.0.0.1", true},
      {"127.0.0.0/8", "127.255.1.2", true},
      {"127.0.0.0/8", "128.0.0.1", false},
      {"127.0.0.0/8, 10.9.0.5", "10.9.0.5", true},
      {"127.0.0.0/8,10.9.0.5", "10.9.0.6", false},
      {"10.9.0.0/16", "10.9.255.255", true},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"", "127.0.0.1", false},
      {"127.0.0.0/33", "127.0.0.1", false},
      {"127.0.0.0/x", "127.0.0.1", false},
      {"localhost", "127.0.0.1", false},
      {"127.0.0.0/8", "not-an-address", false},
      {"127.0.0.0/8", "127.0.0.1 ", false},
  };
  for (const auto& c : cases) {
    ScopedEnv env(kNetAllowEnv, c.setting);
    EXPECT_EQ(TrafficAllowed(c.address), c.allowed) << c.setting.value_or("(unset)") << " " << c.address;
  }
}

class TrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = CopyInstallation("traffic");
    std::ofstream(folder_ / "zynsat1/host.json")
        << R"({"user": "TARN\\zynadmin", "traffic_address": "127.0.0.7"})";
    auto j = nlohmann::json::parse(Slurp(folder_ / "zynmain/host.json"));
    j["programs"].push_back({{"path", "C:\\Tools\\iperf3.exe"}, {"kind", "native"}, {"program", "echo"},
                             {"host_after", "-c"}});
    std::ofstream(folder_ / "zynmain/host.json") << j.dump();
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

TEST_F(TrafficTest, HostsAreReachedAtTheirTrafficAddress) {
  EXPECT_EQ(TrafficAddress("ZYNSAT1"), std::optional<std::string>("127.0.0.7"));
  EXPECT_EQ(TrafficAddress("zynsat1.tarn"), std::optional<std::string>("127.0.0.7"));
  EXPECT_EQ(TrafficAddress("ZYNMAIN"), std::optional<std::string>("10.20.0.1"));  // no traffic address
  EXPECT_EQ(TrafficAddress("localhost"), std::optional<std::string>("127.0.0.1"));
  EXPECT_EQ(TrafficAddress("127.0.0.1"), std::optional<std::string>("127.0.0.1"));
  EXPECT_EQ(TrafficAddress("unlisted.example"), std::nullopt);
}

TEST_F(TrafficTest, TrustedRootsOfAHost) {
  // Relative to the host folder, or absolute as given; none: the system's trust store.
  std::ofstream(folder_ / "zynsat1/host.json") << R"({"trusted_roots": "tls/roots.pem"})";
  std::ofstream(folder_ / "zynsat2/host.json") << R"({"trusted_roots": "/etc/test-roots.pem"})";
  SetCurrent(LoadInstallation(folder_));
  EXPECT_EQ(Current().local().trustedRoots(), std::nullopt);
  EXPECT_EQ(LoadInstallation(folder_, "ZYNSAT1")->local().trustedRoots(), folder_ / "zynsat1" / "tls" / "roots.pem");
  EXPECT_EQ(LoadInstallation(folder_, "ZYNSAT2")->local().trustedRoots(), std::filesystem::path("/etc/test-roots.pem"));
  EXPECT_EQ(NativeInstallation()->local().trustedRoots(), std::nullopt);
}

TEST_F(TrafficTest, RealProgramsTalkToTheTrafficAddress) {
  ScopedEnv env(kNetAllowEnv, std::string("127.0.0.0/8"));
  RunRequest r;
  r.argv = {"C:\\Tools\\iperf3.exe", "-c", "ZYNSAT1", "-t", "1"};
  RunResult res = Current().local().run(r);
  EXPECT_EQ(res.output, "-c 127.0.0.7 -t 1\n");
  EXPECT_TRUE(lines_.empty());
  r.argv = {"C:\\Tools\\iperf3.exe", "-c", "ZYNMAIN"};
  res = Current().local().run(r);
  EXPECT_EQ(res.exitCode, 1);
  EXPECT_EQ(res.output, "");  // never started
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "echo: ZYNMAIN (10.20.0.1) is outside ZYN_NET_ALLOW");
  r.argv = {"C:\\Tools\\iperf3.exe", "-c", "nowhere.invalid"};
  EXPECT_THROW(Current().local().run(r), WinError);
}

}  // namespace
}  // namespace zyn::platform::test
