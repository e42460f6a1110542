/*
 * Checks how the platform decides where network traffic goes: which addresses the ZYN_NET_ALLOW
 * setting permits, which address a host name turns into, and what host.json may say about echoes
 * and DNS answers. The allow list is tested on its own, the rest against a private copy of an
 * installation that is edited, loaded and then made current. The lookups take no installation
 * argument, so they see a changed host.json only after LoadInstallation and SetCurrent have run
 * again. Refused connections arrive through a process-wide reporter, which the fixture must remove
 * before it goes.
 */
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
    // The setting changes on each pass within one process, so TrafficAllowed has to read it at the
    // call and may not keep an earlier value.
    ScopedEnv env(kNetAllowEnv, c.setting);
    EXPECT_EQ(TrafficAllowed(c.address), c.allowed) << c.setting.value_or("(unset)") << " " << c.address;
  }
}

class TrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = CopyInstallation("traffic");
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // load below. It replaces the satellite's whole description.
    std::ofstream(folder_ / "zynsat1/host.json")
        << R"({"user": "TARN\\zynadmin", "traffic_address": "127.0.0.7"})";
    auto j = nlohmann::json::parse(Slurp(folder_ / "zynmain/host.json"));
    // The described iperf3.exe is backed by echo, whose output shows the arguments it was given.
    // host_after marks the argument following -c as a host name, to be checked and replaced by its
    // traffic address.
    j["programs"].push_back({{"path", "C:\\Tools\\iperf3.exe"}, {"kind", "native"}, {"program", "echo"},
                             {"host_after", "-c"}});
    std::ofstream(folder_ / "zynmain/host.json") << j.dump();
    SetCurrent(LoadInstallation(folder_));
    // The callback keeps a pointer to this fixture, so it must not outlive the test.
    SetRefusedTrafficReporter([this](const std::string& l) { lines_.push_back(l); });
  }
  void TearDown() override {
    SetRefusedTrafficReporter(nullptr);
    SetCurrent(nullptr);
  }
  std::filesystem::path folder_;
  std::vector<std::string> lines_;
};

// Names match in any case, with or without the domain. A host without a traffic address falls back
// to its table address, and an unknown name gives no value instead of an error.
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
  // The second argument picks the host that is local in the loaded installation, so each satellite
  // can be asked for its own roots.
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

// Descriptions of echoes and DNS answers that do not read are refused when the host loads.
TEST_F(TrafficTest, DescribedNetworkThatDoesNotRead) {
  // An echo entry needs reply times that agree with its loss: a reply with 100 percent loss is
  // refused, and so is 50 percent loss without a reply. An error code stands alone, and unknown
  // members such as round_trip are refused, not skipped.
  const char* bad[] = {
      R"({"echo": []})",
      R"({"echo": {"10.20.0.2": [1, 2]}})",
      R"({"echo": {"10.20.0.2": {"round_trips": [1, -2]}}})",
      R"({"echo": {"10.20.0.2": {"round_trips": "1"}}})",
      R"({"echo": {"10.20.0.2": {"round_trips": [1], "loss": 100}}})",
      R"({"echo": {"10.20.0.2": {"loss": 50}}})",
      R"({"echo": {"10.20.0.2": {"loss": 101}}})",
      R"({"echo": {"10.20.0.2": {"error": 10013, "loss": 100}}})",
      R"({"echo": {"10.20.0.2": {"error": "10013"}}})",
      R"({"echo": {"10.20.0.2": {"error": 0}}})",
      R"({"echo": {"10.20.0.2": {"round_trip": [1]}}})",
      R"({"dns": ["10.20.0.53"]})",
      R"({"dns": {"10.20.0.53": "refused"}})",
      R"({"dns": {"10.20.0.53": ["10.20.0.1"]}})",
      R"({"dns": {"10.20.0.53": {"zynmain.tarn": "10.20.0.1"}}})",
      R"({"dns": {"10.20.0.53": {"zynmain.tarn": ["zynmain"]}}})",
      R"({"dns": {"10.20.0.53": {"zynmain.tarn": ["10.20.0.1 "]}}})",
      R"({"dns": {"10.20.0.53": {"zynmain.tarn": [167772161]}}})",
  };
  const std::string satellite = Slurp(folder_ / "zynsat1/host.json");
  for (const char* description : bad) {
    // The bad text goes into a satellite's file, not the local host's, so loading has to check the
    // descriptions of other hosts too.
    std::ofstream(folder_ / "zynsat1/host.json") << description;
    try {
      LoadInstallation(folder_);
      ADD_FAILURE() << description << ": loaded";
    } catch (const WinError& e) {
      EXPECT_EQ(e.code(), kErrorInvalidData) << description;
      EXPECT_NE(e.detail().find("host.json: "), std::string::npos) << e.detail();
    }
  }
  // Another host's description is not the local host's view of the network.
  std::ofstream(folder_ / "zynsat1/host.json") << R"({"echo": {"10.20.0.1": {"loss": 100}}})";
  // What reads: whole failures of a server, names with their answers, replies with loss.
  std::ofstream(folder_ / "zynmain/host.json") << R"({"echo": {"zynsat1": {"round_trips": [3], "loss": 90},
    "10.20.0.9": {"error": 10013}, "10.20.0.3": {}}, "dns": {"10.20.0.53": "silence",
    "10.20.0.54": {"ZYNMAIN.tarn": ["10.20.0.1"], "zynold.tarn": "failure"}}})";
  SetCurrent(LoadInstallation(folder_));
  auto echo = DescribedEchoTo("ZYNSAT1");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->roundTrips, std::vector<double>{3});
  EXPECT_EQ(echo->lossPercent, 90);
  EXPECT_EQ(DescribedEchoTo("zynold.TARN")->error, 10013);  // through its table address
  EXPECT_EQ(DescribedEchoTo("zynsat2.tarn")->lossPercent, 100);  // nothing answered
  EXPECT_EQ(DescribedEchoTo("10.20.0.77"), std::nullopt);
  using Kind = DescribedDnsAnswer::Kind;
  EXPECT_EQ(DescribedDnsAnswerOf("10.20.0.53", "zynmain.tarn")->kind, Kind::Silence);
  // The lookup ignores case and the final dot of a fully qualified name.
  EXPECT_EQ(DescribedDnsAnswerOf("10.20.0.54", "zynmain.TARN.")->addresses, std::vector<std::string>{"10.20.0.1"});
  EXPECT_EQ(DescribedDnsAnswerOf("10.20.0.54", "zynold.tarn")->kind, Kind::Failure);
  // A described server answers UnknownName for a name it does not list, but a server that is not
  // described gives no value at all.
  EXPECT_EQ(DescribedDnsAnswerOf("10.20.0.54", "zynsat1.tarn")->kind, Kind::UnknownName);
  EXPECT_EQ(DescribedDnsAnswerOf("10.20.0.55", "zynmain.tarn"), std::nullopt);
  EXPECT_EQ(DescribedEchoTo("10.20.0.1"), std::nullopt);
  // The native host describes nothing.
  SetCurrent(NativeInstallation());
  EXPECT_EQ(DescribedEchoTo("127.0.0.1"), std::nullopt);
  EXPECT_EQ(DescribedDnsAnswerOf("127.0.0.1", "localhost"), std::nullopt);
  std::ofstream(folder_ / "zynsat1/host.json") << satellite;
}

}  // namespace
}  // namespace zyn::platform::test
