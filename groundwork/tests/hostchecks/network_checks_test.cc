// The local network rows on a fixture installation (host GWKHOST of domain TARN) with
// stand-in echoes and DNS answers, and the failed rules among them.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "groundwork/gwk_network_check_utils.h"
#include "platform/Host.h"
#include "platform/WinError.h"
#include "support/core/Logger.h"
#include "support/net/ping.h"

namespace groundwork::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zyn::Value;

// The registry text in SetUp spells this identifier in lower case while SettingID carries it as
// written here, so the adapter's key is found only by a comparison that ignores case.
constexpr const char* kLanGuid = "{6A2B5C10-3F1E-4D7A-9C21-0B5E7F1A2C11}";
constexpr const char* kWifiGuid = "{6A2B5C10-3F1E-4D7A-9C21-0B5E7F1A2C14}";
constexpr const char* kLan = "Intel(R) Ethernet Connection I219-LM";
constexpr const char* kWifi = "Intel(R) Wi-Fi 6 AX201";

// Builds one enabled adapter configuration as WMI would describe it, fixed except for the four
// arguments. Properties that can hold several values are JSON arrays, and a null dns describes an
// adapter without DNS servers. The adapter rows are read from these property names, so taking one
// away removes a row or ends the adapter part, which AdapterFailures does on purpose.
nlohmann::json Config(int index, const char* guid, const char* address, nlohmann::json dns) {
  return {{"InterfaceIndex", index},
          {"SettingID", guid},
          {"IPEnabled", true},
          {"MACAddress", "3C:A8:2A:10:20:01"},
          {"DNSServerSearchOrder", dns},
          {"DNSEnabledForWINSResolution", false},
          {"DNSDomain", "tarn.local"},
          {"WINSEnableLMHostsLookup", true},
          {"DNSHostName", "GWKHOST"},
          {"DefaultIPGateway", {"10.20.0.254"}},
          {"DNSDomainSuffixSearchOrder", {"tarn.local", "tarn"}},
          {"IPSubnet", {"255.255.255.0"}},
          {"WINSPrimaryServer", nullptr},
          {"WINSSecondaryServer", nullptr},
          {"DomainDNSRegistrationEnabled", false},
          {"IPAddress", {address}},
          {"IPConnectionMetric", 10},
          {"DHCPServer", nullptr},
          {"DHCPEnabled", false}};
}

class NetworkRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test name keep tests that run at the same time out of each
    // other's folder.
    dir_ = fs::temp_directory_path() / ("gwk_net_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name, and its files would mix with
    // the new ones.
    fs::remove_all(dir_);
    log_ = std::make_shared<zyn::MemoryTextStream>();
    logger_ = std::make_shared<zyn::BaseFileLogger>(log_);
    logger_->setlevel(zyn::DEBUG);
    installation_ = {{"domain", "TARN"},
                     {"local", "GWKHOST"},
                     {"hosts", {{{"name", "GWKHOST"}, {"address", "10.20.0.1"}, {"folder", "gwkhost"}}}}};
    // One connected adapter, index 7, ties the adapter entry to its configuration. The second
    // configuration, index 3, has IP disabled and no adapter entry; the healthy rows contain
    // nothing of it, which shows that such configurations are passed over.
    host_ = {{"os", {{"bits", 64}}},
             {"wmi",
              {{"root\\cimv2",
                {{"Win32_ComputerSystem", {{{"Name", "GWKHOST"}, {"Model", "ProLiant DL380 Gen10"}}}},
                 {"Win32_NetworkAdapter", {{{"InterfaceIndex", 7}, {"Name", kLan}, {"NetConnectionStatus", 2}}}},
                 {"Win32_NetworkAdapterConfiguration",
                  {Config(7, kLanGuid, "10.20.0.1", {"10.20.0.53"}),
                   {{"InterfaceIndex", 3}, {"SettingID", "{00000000-0000-0000-0000-000000000003}"},
                    {"IPEnabled", false}}}}}}}}};
    // The registry spells the identifier in lower case.
    interfaces_ = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\"
                  "{6a2b5c10-3f1e-4d7a-9c21-0b5e7f1a2c11}]\r\n\"EnableDHCP\"=dword:00000000\r\n";
    // Records the destination, the timeout in milliseconds and the number of echoes, then throws
    // or answers. echoError_ and echo_ are read at call time through this, so a test can change
    // them between two runs without setting the function again.
    env_.echo = [this](const std::string& dest, int timeoutMs, int count) {
      pinged_.push_back(dest + " " + std::to_string(timeoutMs) + " " + std::to_string(count));
      if (echoError_) throw zyn::SocketError(echoError_, 0, "cannot open an ICMP socket");
      return echo_;
    };
    // A server without an entry in answers_ fails by exception. Its text "timed out" comes back in
    // the logged line, which is how DnsLookupAtTheAdaptersServers recognises it.
    env_.dns = [this](const std::string& server, const std::string& name) {
      asked_.push_back(server + " " + name);
      auto it = answers_.find(server);
      if (it == answers_.end()) throw std::runtime_error("timed out");
      return it->second;
    };
  }
  void TearDown() override {
    // The current host is given up before the folder it was loaded from is deleted.
    zyn::platform::SetCurrent(nullptr);
    fs::remove_all(dir_);
  }
  // Writes the installation, the host and its registry, then makes the result the current
  // platform. The folder name gwkhost has to match the "folder" member of the hosts entry. Each
  // stream is a temporary that closes at the end of its statement, so the files are complete on
  // disk before LoadInstallation reads them.
  void load() {
    const fs::path host = dir_ / "gwkhost";
    fs::create_directories(host / "registry");
    std::ofstream(dir_ / "installation.json") << installation_.dump();
    std::ofstream(host / "host.json") << host_.dump();
    // The parent key Interfaces is written even when interfaces_ is empty; clearing that member
    // takes away just the adapters' own keys below it.
    std::ofstream(host / "registry" / "20-network.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces]\r\n\r\n"
        << interfaces_;
    zyn::platform::SetCurrent(zyn::platform::LoadInstallation(dir_));
  }
  // A reference into host_, not a copy, so edits reach the next load(). It must not be used after
  // "wmi" has been erased: the indexing would quietly create empty members again, and an older
  // reference would dangle.
  nlohmann::json& cimv2() { return host_["wmi"]["root\\cimv2"]; }
  DiagResultSet collect() {
    load();
    return collectNetWorkChecks(logger_, env_);
  }
  // The same run seen from the other side: the failed rules alone, as pairs of level and text,
  // where 2 marks an error and 1 a warning.
  std::vector<NetworkProblem> problems() {
    load();
    return getNetWorkWarningsErrors(logger_, env_);
  }
  std::string log() const { return log_->text(); }

  fs::path dir_;
  nlohmann::json installation_, host_;
  std::string interfaces_;
  NetworkEnv env_;
  // The order is maximum, minimum, average, loss, as the expected rows show: 4.0 becomes Ping Max
  // Delay, 2.0 Ping Min Delay and 3.0 Ping Delay. HostRowTexts takes its arguments in a different
  // order.
  zyn::EchoResult echo_{4.0, 2.0, 3.0, 0.0};
  int echoError_ = 0;
  std::map<std::string, std::vector<std::string>> answers_{{"10.20.0.53", {"10.20.0.1"}}};
  std::vector<std::string> pinged_, asked_;
  std::shared_ptr<zyn::MemoryTextStream> log_;
  std::shared_ptr<zyn::Logger> logger_;
};

// object|instance|counter|value|check result|level
std::vector<std::string> RowTexts(const DiagResultSet& set) {
  std::vector<std::string> out;
  for (const auto& r : set.rows) {
    // The machine is the lower-case name although the installation spells it GWKHOST. Checking it
    // here, with the category, keeps both out of the row texts.
    EXPECT_EQ(r->machine(), Value("gwkhost"));
    EXPECT_EQ(r->category(), Value("Network"));
    // The value is taken through repr(), so text carries quotes and a number does not: '2' and 2
    // would differ. An empty check result with level 0 marks a row that no rule looks at.
    out.push_back(r->object().str() + "|" + r->instance().str() + "|" + r->counter().str() + "|" +
                  r->value().repr() + "|" + (*r)[idxCheckResult].repr() + "|" + (*r)[idxCheckLevel].repr());
  }
  return out;
}

std::vector<std::string> HostRowTexts(const std::string& status, const std::string& avg, const std::string& min,
                                      const std::string& max, const std::string& loss) {
  // The numbers are passed in as the text repr() gives, while the status gets its quotes here.
  // Three of the eight rows are under a rule; a passing row already carries the level that its
  // failure would have, 1 for the delay and 2 for the ping status and the address of the full
  // name. That name joins host and installation domain, GWKHOST.TARN, and not the adapter's DNS
  // domain tarn.local.
  const std::string h = "Network Info|gwkhost|";
  return {h + "Ping Status|'" + status + "'|True|2", h + "Ping Delay|" + avg + "|True|1",
          h + "Ping Min Delay|" + min + "|''|0",      h + "Ping Max Delay|" + max + "|''|0",
          h + "Ping Percent Lost|" + loss + "|''|0",  h + "IP Address|'10.20.0.1'|''|0",
          h + "FQN IP Address|'10.20.0.1'|True|2",    h + "FQN|'GWKHOST.TARN'|''|0"};
}

// The rows of the healthy host: replies of 2 to 4 ms, the DNS server knows its address.
std::vector<std::string> HealthyRowTexts() {
  std::vector<std::string> expected = HostRowTexts("ok", "3.0", "2.0", "4.0", "0.0");
  const std::string a = std::string("Network Adapter|") + kLan + "|";
  // The order matters, because the tests compare whole vectors. There are 22 adapter rows. Name
  // occurs twice: first under the rule for virtual machines, and at the end as a plain fact next
  // to the connection status. Auto Metric is True and still passes, since the host has a single
  // adapter.
  for (const char* row :
       {"DNS Lookup|True|True|1", "Name|'Intel(R) Ethernet Connection I219-LM'|True|1",
        "MAC Address|'3C:A8:2A:10:20:01'|''|0", "DNS Server Search Order|'10.20.0.53'|True|1",
        "DNS Enabled For WINS Resolution|False|''|0", "DNS Domain|'tarn.local'|''|0",
        "WINS Enable LMHosts Lookup|True|''|0", "DNS Host Name|'GWKHOST'|''|0", "Gateway|'10.20.0.254'|''|0",
        "InterfaceIndex|7|''|0", "DNS Domain Suffix Search Order|'tarn.local,tarn'|''|0",
        "IP Subnet|'255.255.255.0'|''|0", "WINS Primary Server|None|''|0", "WINS Secondary Server|None|''|0",
        "Domain DNS Registration Enabled|False|''|0", "IP Address|'10.20.0.1'|''|0", "Metric|10|''|0",
        "DHCP Server|None|''|0", "DHCP Enabled|False|''|0", "Auto Metric|True|True|2",
        "NetConnectionStatus|2|True|2", "Name|'Intel(R) Ethernet Connection I219-LM'|''|0"})
    expected.push_back(a + row);
  return expected;
}

TEST_F(NetworkRowsTest, AHealthyHostHasNoProblemsAndEveryRow) {
  const std::vector<std::string> expected = HealthyRowTexts();
  EXPECT_EQ(RowTexts(collect()), expected);
  // Compared before problems() runs, which would ping and ask again and append to both lists. The
  // short name goes first, then the full name, each with 10 echoes of at most 2000 ms.
  EXPECT_EQ(pinged_, (std::vector<std::string>{"gwkhost 2000 10", "GWKHOST.TARN 2000 10"}));
  EXPECT_EQ(asked_, std::vector<std::string>{"10.20.0.53 GWKHOST.TARN"});
  EXPECT_TRUE(problems().empty()) << log();
}

TEST_F(NetworkRowsTest, PingFailures) {
  // The raw socket refused: both statuses count as ok, the round trips stay 0.
  echoError_ = 10013;
  // Without WMI data the adapter part yields no rows, which leaves the eight host rows for an
  // exact comparison.
  host_.erase("wmi");
  EXPECT_EQ(RowTexts(collect()), HostRowTexts("ok", "0.0", "0.0", "0.0", "0.0"));
  EXPECT_THAT(log(), HasSubstr("ERROR: exception in get ping results\nPermission error ping command. Probably "
                               "firewall or Anti virus is blocking ping\n"));
  EXPECT_TRUE(problems().empty());

  // Another failure of the socket layer leaves both failed.
  echoError_ = 10050;
  // The full name was pinged as well and failed too, but one problem is reported, for the short
  // name.
  EXPECT_EQ(problems(), (std::vector<NetworkProblem>{{2, "Ping failed for hostname gwkhost"}}));
  EXPECT_THAT(log(), HasSubstr("ERROR: Exception caught\n"));

  // No echo answered.
  echoError_ = 0;
  // What a run without replies looks like: the minimum keeps its huge start value, and a loss of
  // 1.0 means that everything was lost. The average of 0.0 stays below the delay limit, so no
  // warning about slow replies joins the error.
  echo_ = {0.0, 999999999.0, 0.0, 1.0};
  EXPECT_EQ(problems(), (std::vector<NetworkProblem>{{2, "Ping failed for hostname gwkhost"}}));
  // Slow replies.
  echo_ = {12.0, 9.0, 10.0, 0.0};
  EXPECT_EQ(problems(), (std::vector<NetworkProblem>{{1, "Ping response should not take longer than 10ms"}}));
}

TEST_F(NetworkRowsTest, NameLookups) {
  host_.erase("wmi");
  struct Case {
    nlohmann::json hosts;
    std::string problem;
  } cases[] = {
      {{{{"name", "GWKHOST"}, {"address", "169.254.17.3"}, {"folder", "gwkhost"}}},
       "Invalid IP Address 169.254.17.3: check DHCP server config or use a fixed IP address."},
      {{{{"name", "GWKHOST"}, {"folder", "gwkhost"}}}, "NSLookup failed for hostname \"gwkhost\""},
  };
  for (const auto& c : cases) {
    installation_["hosts"] = c.hosts;
    EXPECT_EQ(problems(), (std::vector<NetworkProblem>{{2, c.problem}})) << c.problem;
  }
}

TEST_F(NetworkRowsTest, DnsLookupAtTheAdaptersServers) {
  cimv2()["Win32_NetworkAdapterConfiguration"][0]["DNSServerSearchOrder"] = {"10.20.0.53", "10.20.0.54"};
  // The first server fails, the second answers with the host's address.
  answers_ = {{"10.20.0.54", {"10.20.0.1"}}};
  // The servers are asked in the adapter's order. A failing one costs a line in the log, and a
  // later right answer is enough to pass.
  EXPECT_TRUE(problems().empty());
  EXPECT_THAT(log(), HasSubstr("ERROR: Error resolving DNS query: timed out for dns server 10.20.0.53\n"));
  EXPECT_EQ(asked_, (std::vector<std::string>{"10.20.0.53 GWKHOST.TARN", "10.20.0.54 GWKHOST.TARN"}));

  // The second answers with another address: the warning names it.
  answers_ = {{"10.20.0.54", {"10.20.0.77"}}};
  // The first server still times out here. The failure is a warning, level 1, built from the
  // server that did answer.
  EXPECT_EQ(problems(), (std::vector<NetworkProblem>{
                            {1, "DNS lookup on DNS server 10.20.0.54 for hostname GWKHOST.TARN returns IP 10.20.0.77 "
                                "which is different from the local IP address 10.20.0.1 for interface " +
                                    std::string(kLan) + "."}}));
  // Any answer that is the host's address passes, also when it is not the last.
  answers_ = {{"10.20.0.53", {"10.20.0.77", "10.20.0.1"}}};
  EXPECT_TRUE(problems().empty());

  // A DNS server on the adapter's own address.
  cimv2()["Win32_NetworkAdapterConfiguration"][0]["DNSServerSearchOrder"] = {"10.20.0.1"};
  answers_ = {{"10.20.0.1", {"10.20.0.1"}}};
  EXPECT_EQ(problems(),
            (std::vector<NetworkProblem>{
                {1, "DNS server installed on network interface " + std::string(kLan) +
                        ". This will introduce start up problems for Zynaro. Uninstall DNS server from server or "
                        "satellite."}}));
}

TEST_F(NetworkRowsTest, TwoAdaptersMetricStatusAndModel) {
  // Stays valid through the calls below, because load() merely reads host_.
  auto& w = cimv2();
  // Index 9 links this entry with the configuration pushed next. Status 7 stands for a
  // disconnected medium, 2 for a connected adapter.
  w["Win32_NetworkAdapter"].push_back({{"InterfaceIndex", 9}, {"Name", kWifi}, {"NetConnectionStatus", 7}});
  w["Win32_NetworkAdapterConfiguration"].push_back(Config(9, kWifiGuid, "10.20.0.2", nullptr));
  // The second adapter has a fixed metric, hexadecimal 19 or 25, so the complaint about automatic
  // metrics concerns the first adapter alone.
  interfaces_ += "\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" +
                 std::string(kWifiGuid) + "]\r\n\"InterfaceMetric\"=dword:00000019\r\n";
  const std::string automatic = "Network adapter " + std::string(kLan) +
                                " has automatic metric set. Uncheck the automatic check box for the metric of the "
                                "network adapter.";
  const std::string disconnected = "Network adapter " + std::string(kWifi) + " is disconnected. Disable the network adapter.";
  // The first adapter's metric was just as automatic on the healthy host and passed there; it
  // becomes an error once a second adapter exists. The metric error is listed before the status
  // error.
  EXPECT_EQ(problems(), (std::vector<NetworkProblem>{{2, automatic}, {2, disconnected}}));

  // A disconnected first adapter: the next one is still examined.
  w["Win32_NetworkAdapter"][0]["NetConnectionStatus"] = 7;
  const std::string lanDisconnected =
      "Network adapter " + std::string(kLan) + " is disconnected. Disable the network adapter.";
  EXPECT_EQ(problems(), (std::vector<NetworkProblem>{{2, automatic}, {2, lanDisconnected}, {2, disconnected}}));
  // Connected again, so that the last part differs from the first in the machine model and the
  // second adapter alone.
  w["Win32_NetworkAdapter"][0]["NetConnectionStatus"] = 2;

  // On a virtual machine every adapter but a vmxnet one is warned about.
  w["Win32_ComputerSystem"][0]["Model"] = "VMware Virtual Platform";
  w["Win32_NetworkAdapter"][1]["Name"] = "vmxnet3 Ethernet Adapter";
  w["Win32_NetworkAdapter"][1]["NetConnectionStatus"] = 2;
  EXPECT_EQ(problems(), (std::vector<NetworkProblem>{
                            {1, "VMWare should use use network interface vmxnet instead of " + std::string(kLan) +
                                    ". This will introduce network problems for Zynaro."},
                            {2, automatic}}));
}

TEST_F(NetworkRowsTest, AdapterFailures) {
  // A missing setting is warned about and skipped.
  cimv2()["Win32_NetworkAdapterConfiguration"][0].erase("WINSPrimaryServer");
  DiagResultSet rows = collect();
  EXPECT_THAT(log(), HasSubstr("WARNING: Attribute not found (WINSPrimaryServer)\n"));
  // The 22 adapter rows of a healthy host less the one for WINS Primary Server.
  EXPECT_EQ(rows.rows.size(), 8u + 21u);

  // Without the interfaces key no metric row, and the status rows still come.
  interfaces_.clear();
  rows = collect();
  std::vector<std::string> counters;
  for (const auto& r : rows.rows) counters.push_back(r->counter().str());
  // One status row proves that the code went on past the metric it could not read.
  EXPECT_EQ(std::count(counters.begin(), counters.end(), "NetConnectionStatus"), 1);

  // A configuration without its interface index ends the adapter part; the host rows stay.
  cimv2()["Win32_NetworkAdapterConfiguration"][0].erase("InterfaceIndex");
  rows = collect();
  EXPECT_THAT(log(), HasSubstr("ERROR: Attribute not found ("));
  // The rows of the adapter part are dropped altogether, not cut off at the point of failure.
  EXPECT_EQ(RowTexts(rows), HostRowTexts("ok", "3.0", "2.0", "4.0", "0.0"));

  // WMI without the network classes: the eight host rows only.
  host_.erase("wmi");
  EXPECT_EQ(RowTexts(collect()), HostRowTexts("ok", "3.0", "2.0", "4.0", "0.0"));
  EXPECT_THAT(log(), HasSubstr("ERROR: Failed to retrieve info for host gwkhost ("));
}

// The host's own description answers the real echo and DNS client: no stand-ins.
TEST_F(NetworkRowsTest, EchoesAndDnsAnswersDescribedByTheHost) {
  env_ = {};
  // By address: the host's name and its fully qualified name both reach it.
  host_["echo"] = {{"10.20.0.1", {{"round_trips", {2.0, 4.0, 3.0}}}}};
  // The name is described in lower case and asked for as GWKHOST.TARN; the lookup has to ignore
  // case.
  host_["dns"] = {{"10.20.0.53", {{"gwkhost.tarn", {"10.20.0.1"}}}}};
  EXPECT_EQ(RowTexts(collect()), HealthyRowTexts());
  EXPECT_TRUE(problems().empty()) << log();

  // The echo refused for want of rights: both statuses ok, the round trips 0.
  host_["echo"] = {{"10.20.0.1", {{"error", 10013}}}};
  DiagResultSet rows = collect();
  const std::vector<std::string> texts = RowTexts(rows);
  // Stops the test before begin() + 8 could run past the end of a shorter list.
  ASSERT_GE(texts.size(), 8u);
  // WMI is still described here, so adapter rows follow and the comparison is limited to the
  // host's eight.
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 8),
            HostRowTexts("ok", "0.0", "0.0", "0.0", "0.0"));
  EXPECT_THAT(log(), HasSubstr("ERROR: exception in get ping results\nPermission error ping command. Probably "
                               "firewall or Anti virus is blocking ping\n"));
  EXPECT_TRUE(problems().empty());

  // No echo answered.
  host_["echo"] = {{"10.20.0.1", {{"loss", 100}}}};
  EXPECT_EQ(problems(), (std::vector<NetworkProblem>{{2, "Ping failed for hostname gwkhost"}}));

  // The first DNS server fails or stays silent; the second knows the host.
  host_["echo"] = {{"10.20.0.1", {{"round_trips", {2.0}}}}};
  cimv2()["Win32_NetworkAdapterConfiguration"][0]["DNSServerSearchOrder"] = {"10.20.0.53", "10.20.0.54"};
  struct Case {
    const char* first;
    std::string logged;
  } cases[] = {
      {"failure", "ERROR: Error resolving DNS query: [WinError 9002] the DNS server failed (rcode 2) for dns server "
                  "10.20.0.53\n"},
      {"silence", "ERROR: Error resolving DNS query: [WinError 11002] no answer from DNS server 10.20.0.53 for "
                  "GWKHOST.TARN for dns server 10.20.0.53\n"},
  };
  for (const auto& c : cases) {
    host_["dns"] = {{"10.20.0.53", c.first}, {"10.20.0.54", {{"GWKHOST.TARN", {"10.20.0.1"}}}}};
    EXPECT_TRUE(problems().empty()) << c.first;
    // The log grows over both cases, but their lines differ, so neither case can pass on the
    // other's line.
    EXPECT_THAT(log(), HasSubstr(c.logged));
  }
}

}  // namespace
}  // namespace groundwork::test
