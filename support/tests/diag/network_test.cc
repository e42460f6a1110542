// The shared network checks, the DNS lookup at an adapter's servers against responders on
// loopback, and the network collector over the demo installation with stand-in echoes.
#include <net/if.h>

#include <map>

#include "support/net/Dns.h"
#include "support/tests/net/DnsResponder.h"
#include "support/diag/collectNetworkInfo.h"
#include "support/diag/diagUtils.h"
#include "support/diag/networkChecks.h"
#include "support/tests/shared/ExpectCheck.h"
#include "support/tests/shared/DemoFixture.h"

namespace zyn::diag {
namespace {

using ::testing::HasSubstr;
using test::ExpectCheck;

TEST(NsLookupResult, StagesInOrder) {
  const std::string linkLocal = "Check network settings and disable not connected network adapters.";
  const std::string resolveHost = "Configure DNS server or hosts file to resolve \"srv01\" correctly.";
  const std::string resolveBoth =
      "Configure DNS server or hosts file to resolve host and fully qualified host name correctly.";
  // Each case names the stage that decided through its description: link-local address, unresolved
  // name, then differing addresses. A check that passes still carries the text of the last stage
  // that ran, so the texts prove the order too.
  struct Case {
    std::string address, fqdnAddress;
    bool result;
    std::string description, solution;
  } cases[] = {
      {"169.254.10.1", "169.254.10.1", false,
       "Invalid IP Address 169.254.10.1: check DHCP server config or use a fixed IP address.", linkLocal},
      {"10.254.0.5", "10.254.0.5", true, "NSLookup failed (hostname srv01: 10.254.0.5; hostname srv01.tarn: 10.254.0.5)",
       resolveBoth},
      {"169.1.2.3", "169.1.2.3", true, "NSLookup failed (hostname srv01: 169.1.2.3; hostname srv01.tarn: 169.1.2.3)",
       resolveBoth},
      {"", "10.0.0.5", false, "NSLookup failed for hostname \"srv01\"", resolveHost},
      {"", "", false, "NSLookup failed for hostname \"srv01\"", resolveHost},
      {"10.0.0.5", "10.0.0.6", false, "NSLookup failed (hostname srv01: 10.0.0.5; hostname srv01.tarn: 10.0.0.6)",
       resolveBoth},
      // The fully qualified name did not resolve: the third stage does not run.
      {"10.0.0.5", "", true, "NSLookup failed for hostname \"srv01\"", resolveHost},
  };
  for (const auto& c : cases)
    ExpectCheck(checkNsLookupResult(nullptr, "srv01", c.address, "srv01.tarn", c.fqdnAddress), c.result, c.description,
                c.solution, 2);
}

TEST(NetworkChecks, PingsAdaptersAndNames) {
  ExpectCheck(checkPingStatus(nullptr, "srv01", "ok", "ok"), true, "Ping failed for hostname srv01",
              "Check network connectivity for hostname srv01.", 2);
  // One failed status of the two is enough to fail the check.
  EXPECT_FALSE(checkPingStatus(nullptr, "srv01", "ok", "failed").result());
  EXPECT_FALSE(checkPingStatus(nullptr, "srv01", "failed", "failed").result());
  // The limit is exclusive: 10.0 ms already fails, and 9.99 ms on the line below passes.
  ExpectCheck(checkPingDelay(nullptr, "srv01", 10.0), false, "Ping response should not take longer than 10ms",
              "Check DNS configuration why ping response is slow", 1);
  EXPECT_TRUE(checkPingDelay(nullptr, "srv01", 9.99).result());

  auto log = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(log);
  const std::string autoText = "Network adapter LAN has automatic metric set. Uncheck the automatic check box for the "
                               "metric of the network adapter.";
  const std::string autoSolution = "Uncheck the automatic check box for the metric of the network adapter.";
  // An automatic metric is accepted with one adapter and fails with two. A metric set by hand
  // passes with two as well.
  ExpectCheck(checkAutoMetric(logger, "LAN", true, 1), true, autoText, autoSolution, 2);
  ExpectCheck(checkAutoMetric(logger, "LAN", true, 2), false, autoText, autoSolution, 2);
  EXPECT_TRUE(checkAutoMetric(logger, "LAN", false, 2).result());
  // Every call writes one line, whether the check passes or fails, with the flag spelled True or
  // False.
  EXPECT_EQ(log->text(), "checkAutoMetric LAN: True, nr = 1\ncheckAutoMetric LAN: True, nr = 2\n"
                         "checkAutoMetric LAN: False, nr = 2\n");

  ExpectCheck(checkNetConnectionStatus(nullptr, "LAN", Value(7)), false,
              "Network adapter LAN is disconnected. Disable the network adapter.", "Disable the network adapter.", 2);
  // Just the number 7 counts as disconnected. The text "7", an empty value and zero all pass.
  for (const Value& v : {Value(2), Value(), Value("7"), Value(0)})
    EXPECT_TRUE(checkNetConnectionStatus(nullptr, "LAN", v).result()) << v.repr();

  const std::string vmText = "VMWare should use use network interface vmxnet instead of %s. This will introduce network "
                             "problems for Zynaro.";
  // The check fails when the model is a VMware one and the adapter's name does not show vmxnet.
  // Both parts are needed, as the three lines below the text show.
  ExpectCheck(checkVMWareNetworkAdapter(nullptr, "Intel(R) 82574L Gigabit Network Connection", "VMware Virtual Platform"),
              false,
              "VMWare should use use network interface vmxnet instead of Intel(R) 82574L Gigabit Network Connection. "
              "This will introduce network problems for Zynaro.",
              "Configure vmxnet network interface.", 1);
  EXPECT_TRUE(checkVMWareNetworkAdapter(nullptr, "vmxnet3 Ethernet Adapter", "VMware Virtual Platform").result());
  // The model is recognised in upper case and with blanks around it.
  EXPECT_FALSE(checkVMWareNetworkAdapter(nullptr, "E1000", "  VMWARE7,1 ").result());
  EXPECT_TRUE(checkVMWareNetworkAdapter(nullptr, "Intel(R) 82574L", "ProLiant DL380 Gen10").result());

  ExpectCheck(checkDNSServerLocalInstalled(nullptr, "LAN", true), false,
              "DNS server installed on network interface LAN. This will introduce start up problems for Zynaro. "
              "Uninstall DNS server from server or satellite.",
              "Uninstall DNS server from server or satellite.", 1);
  EXPECT_TRUE(checkDNSServerLocalInstalled(nullptr, "LAN", false).result());

  const std::string underscore = "The hostname contains an underscore. JDFServer cannot handle this.";
  // The description states the problem even when the check passes, as the next line shows with the
  // same text and a true result.
  ExpectCheck(checkHostName(nullptr, "ZYN_MAIN"), false, underscore, "Remove the underscore from the hostname.", 1);
  ExpectCheck(checkHostName(nullptr, "ZYNMAIN"), true, underscore, "Remove the underscore from the hostname.", 1);
  // Exactly 15 characters are still accepted.
  EXPECT_TRUE(checkHostName(nullptr, std::string(15, 'A')).result());
  // This name of 16 characters breaks both rules, and the length is the one reported.
  ExpectCheck(checkHostName(nullptr, std::string(15, 'A') + "_"), false,
              "Hostname should not exceed 15 characters. This will result in network sharing problems. Rename your "
              "hostname and give it a name of maximum 15 characters.",
              "Rename your hostname and give it a name of maximum 15 characters.", 2);
}

// A query of the real client at a responder's port, whatever server text it is given.
DnsQuery At(const std::map<std::string, int>& ports) {
  // Captures the map by value, because the returned function lives longer than the argument.
  return [ports](const std::string& server, const std::string& name) {
    DnsOptions o;
    // A server name that is not in the map throws std::out_of_range, so a query to an unexpected
    // server does not pass unnoticed as an empty answer.
    o.port = ports.at(server);
    // One short try keeps the wait for the silent responder to about 150 ms.
    o.timeoutMs = 150;
    o.tries = 1;
    return QueryARecords("127.0.0.1", name, o);
  };
}

std::string LookupText(const std::string& answer) {
  // The wording says "different" even for a good lookup, since the check carries the same text for
  // both results. Several addresses are passed in as one string joined by commas.
  return "DNS lookup on DNS server dns1 for hostname zynmain.tarn returns IP " + answer +
         " which is different from the local IP address 10.20.0.1 for interface LAN.";
}

TEST(DnsLookup, AnswersOfTheFirstServerThatAnswers) {
  // The responders differ in what they send: the right address, a wrong one, nothing at all, two
  // addresses with the right one last, and a reply without an address.
  zyn::test::DnsResponder right({"10.20.0.1"}), wrong({"10.20.0.99"}), silent({}, true), several({"10.9.9.9", "10.20.0.1"}),
      empty({});
  auto log = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(log);
  // Runs the lookup against one server and feeds its result to the check, so each case tests the
  // pair in the way the two are meant to be joined: the server, the verdict and the answers go
  // from one to the other.
  auto lookup = [&](const std::string& server, int port) {
    DnsLookup l = lookupHostAtDnsServers(logger, {server}, "zynmain.tarn", "10.20.0.1", At({{server, port}}));
    return std::make_pair(l, checkDNSLookupOK(logger, l.server, "LAN", l.good, "zynmain.tarn", "10.20.0.1", l.answers));
  };
  const std::string solution =
      "Make sure zynmain.tarn is registered in the DNS server with the correct IP address on DNS Server dns1.";

  auto [good, goodCheck] = lookup("dns1", right.port());
  EXPECT_TRUE(good.good);
  ExpectCheck(goodCheck, true, LookupText("10.20.0.1"), solution, 1);

  auto [bad, badCheck] = lookup("dns1", wrong.port());
  EXPECT_FALSE(bad.good);
  ExpectCheck(badCheck, false, LookupText("10.20.0.99"), solution, 1);

  auto [none, noneCheck] = lookup("dns1", silent.port());
  EXPECT_FALSE(none.good);
  // With no answer the address part of the text is empty, which leaves two blanks in a row.
  ExpectCheck(noneCheck, false, LookupText(""), solution, 1);
  // The failed query is logged and does not throw out of the lookup.
  EXPECT_THAT(log->text(), HasSubstr("ERROR: Error resolving DNS query: [WinError 11002] no answer from DNS server "
                                     "127.0.0.1 for zynmain.tarn for dns server dns1\n"));

  // Any answer that is the host's address makes the lookup good, not only the last one.
  auto [any, anyCheck] = lookup("dns1", several.port());
  EXPECT_TRUE(any.good);
  EXPECT_EQ(anyCheck.description(), LookupText("10.9.9.9,10.20.0.1"));

  // Servers in order: one that fails and one that answers nothing are passed over; the
  // first that answers ends the lookup.
  zyn::test::DnsResponder last({"10.20.0.1"});
  // dns1 times out and dns2 returns no address, so both are passed over. dns3 answers with the
  // wrong address and that settles the result, although dns4 would have given the right one.
  DnsLookup l = lookupHostAtDnsServers(
      logger, {"dns1", "dns2", "dns3", "dns4"}, "zynmain.tarn", "10.20.0.1",
      At({{"dns1", silent.port()}, {"dns2", empty.port()}, {"dns3", wrong.port()}, {"dns4", last.port()}}));
  EXPECT_EQ(l.server, "dns3");
  EXPECT_FALSE(l.good);
  // The fourth server was not asked at all.
  EXPECT_EQ(last.queries(), 0);
  EXPECT_EQ(l.answers, std::vector<std::string>{"10.20.0.99"});
}

// ---- the collector over the demo installation ----

class NetworkInfoTest : public test::DemoFixture {
 protected:
  // Builds the values of a run on the demo installation, with two hosts known to the run. The
  // caller picks the hosts to test, because a list of one is treated differently from a longer
  // one.
  RunParams params(std::vector<std::string> networkHosts) {
    RunParams p;
    p.values[kCategory] = "NetworkInfo";
    p.values[kLocalSystem] = "ZYNMAIN";
    p.values[kLocalHost] = "zynmain";
    p.setTexts(kHosts, {"ZYNMAIN", "ZYNSAT1"});
    p.setTexts(kCollectNetworkHosts, networkHosts);
    p.setTexts(kMachines, {"ZYNMAIN"});
    // A cache of its own for each run's parameters, so that what one test reads is not carried
    // into another.
    p.WMICache = std::make_shared<WMICache2>(logger);
    return p;
  }
  // Replies of 2 to 4 ms to every echo, and the destinations asked.
  collectNetworkInfo::NetworkEnv env(double average = 3.0) {
    collectNetworkInfo::NetworkEnv e;
    // The function captures this, so the returned environment may be used only while the test
    // object lives.
    e.echo = [this, average](const std::string& dest, int timeoutMs, int count) {
      pinged.push_back(dest + " " + std::to_string(timeoutMs) + " " + std::to_string(count));
      // The fields are maximum, minimum, average and share lost, as the rows checked in
      // ALoneHostTestsEveryHostOfTheRun show.
      return EchoResult{4.0, 2.0, average, 0.0};
    };
    e.dns = [this](const std::string& server, const std::string& name) {
      asked.push_back(server + " " + name);
      // The same address that ZYNMAIN has in the demo installation, so the lookup for its adapter
      // comes out good.
      return std::vector<std::string>{"127.0.0.1"};
    };
    return e;
  }
  // Filled by the functions from env() in the order of the calls. The tests compare them whole, so
  // an extra or missing call fails too.
  std::vector<std::string> pinged, asked;
};

// The first row of each machine, object, instance and counter.
std::map<std::string, DiagRow> ByKey(const DiagResultSet& rows) {
  // emplace keeps the entry that is already there. It matters for the counter "Name", which an
  // adapter has twice: the map holds the first row, the one with the adapter check.
  std::map<std::string, DiagRow> out;
  for (const auto& r : rows.rows)
    out.emplace(r->machine().str() + "|" + r->object().str() + "|" + r->instance().str() + "|" + r->counter().str(), r);
  return out;
}

TEST_F(NetworkInfoTest, ALoneHostTestsEveryHostOfTheRun) {
  RunParams p = params({"ZYNMAIN"});
  DiagResultSet rows = collectNetworkInfo::collect(logger, p, env());
  // collect changes the parameters it is given: a list of one host is replaced by all the hosts of
  // the run.
  EXPECT_EQ(p.texts(kCollectNetworkHosts), (std::vector<std::string>{"ZYNMAIN", "ZYNSAT1"}));
  // Each host is pinged twice, by its own name and by its fully qualified one, with a timeout of
  // 2000 ms and 10 echoes.
  EXPECT_EQ(pinged, (std::vector<std::string>{"ZYNMAIN 2000 10", "ZYNMAIN.TARN 2000 10", "ZYNSAT1 2000 10",
                                              "ZYNSAT1.TARN 2000 10"}));
  EXPECT_EQ(p.values.get(kNetworkProblemsFound), Value(false));
  auto by = ByKey(rows);
  // The machine part of the key is in lower case, while the instance keeps the host's spelling.
  const auto& status = by.at("zynsat1|Network Info|ZYNSAT1|Ping Status");
  EXPECT_EQ(status->value(), Value("ok"));
  EXPECT_EQ(status->checkResult(), Value(true));
  EXPECT_EQ(by.at("zynsat1|Network Info|ZYNSAT1|IP Address")->value(), Value("127.0.0.2"));
  EXPECT_EQ(by.at("zynsat1|Network Info|ZYNSAT1|FQN")->value(), Value("ZYNSAT1.TARN"));
  EXPECT_EQ(by.at("zynsat1|Network Info|ZYNSAT1|FQN IP Address")->value(), Value("127.0.0.2"));
  EXPECT_EQ(by.at("zynsat1|Network Info|ZYNSAT1|FQN IP Address")->checkResult(), Value(true));
  EXPECT_EQ(by.at("zynmain|Network Info|ZYNMAIN|Ping Delay")->value(), Value(3.0));
  EXPECT_EQ(by.at("zynmain|Network Info|ZYNMAIN|Ping Min Delay")->value(), Value(2.0));
  EXPECT_EQ(by.at("zynmain|Network Info|ZYNMAIN|Ping Max Delay")->value(), Value(4.0));
  EXPECT_EQ(by.at("zynmain|Network Info|ZYNMAIN|Ping Percent Lost")->value(), Value(0.0));
  for (const auto& r : rows.rows) EXPECT_EQ(r->category(), Value("NetworkInfo"));
}

TEST_F(NetworkInfoTest, TwoHostsAreTestedAsGiven) {
  RunParams p = params({"ZYNSAT1", "ZYNOTHER"});
  collectNetworkInfo::collect(logger, p, env());
  // A list of two stays as it is, even though ZYNOTHER is not among the run's hosts.
  EXPECT_EQ(p.texts(kCollectNetworkHosts), (std::vector<std::string>{"ZYNSAT1", "ZYNOTHER"}));
  // A name that resolves to nothing is pinged all the same, under its own name.
  EXPECT_EQ(pinged, (std::vector<std::string>{"ZYNSAT1 2000 10", "ZYNSAT1.TARN 2000 10", "ZYNOTHER 2000 10",
                                              "ZYNOTHER 2000 10"}));
}

TEST_F(NetworkInfoTest, SlowRepliesAndRefusedEchoes) {
  RunParams p = params({"ZYNSAT1", "ZYNMAIN"});
  // An average of 10.0 ms is just at the exclusive limit of checkPingDelay, so the row fails.
  auto slow = ByKey(collectNetworkInfo::collect(logger, p, env(10.0)));
  EXPECT_EQ(slow.at("zynsat1|Network Info|ZYNSAT1|Ping Delay")->checkResult(), Value(false));

  collectNetworkInfo::NetworkEnv refused = env();
  refused.echo = [](const std::string&, int, int) -> EchoResult {
    // An echo refused for lack of rights says nothing about the host. The status therefore stays
    // "ok", the reason goes to the log, and no network problem is recorded.
    throw SocketError(kWSAEACCES, EPERM, "cannot open an ICMP socket");
  };
  auto rows = ByKey(collectNetworkInfo::collect(logger, p, refused));
  EXPECT_EQ(rows.at("zynsat1|Network Info|ZYNSAT1|Ping Status")->value(), Value("ok"));
  EXPECT_EQ(rows.at("zynsat1|Network Info|ZYNSAT1|Ping Status")->checkResult(), Value(true));
  EXPECT_THAT(text(), HasSubstr("ERROR: exception in get ping results\nERROR: Permission error ping command. Probably "
                                "firewall or Anti virus is blocking ping\n"));
  EXPECT_EQ(p.values.get(kNetworkProblemsFound), Value(false));

  collectNetworkInfo::NetworkEnv broken = env();
  // An exception of another kind counts as a failed ping and does set kNetworkProblemsFound. The
  // same parameters serve all three runs, so the flag is read after each run before the next one.
  broken.echo = [](const std::string&, int, int) -> EchoResult { throw std::invalid_argument("no echo"); };
  auto failed = ByKey(collectNetworkInfo::collect(logger, p, broken));
  EXPECT_EQ(failed.at("zynsat1|Network Info|ZYNSAT1|Ping Status")->value(), Value("failed"));
  EXPECT_EQ(p.values.get(kNetworkProblemsFound), Value(true));
}

TEST_F(NetworkInfoTest, AdaptersOfTheDemoServer) {
  RunParams p = params({"ZYNSAT1", "ZYNMAIN"});
  DiagResultSet rows = collectNetworkInfo::collect(logger, p, env());
  auto by = ByKey(rows);
  const std::string lan = "zynmain|Network Adapter|Intel(R) Ethernet Connection X722|";
  const std::string lan2 = "zynmain|Network Adapter|Intel(R) Ethernet Connection X722 #2|";
  // One question in all: the second adapter has no DNS server, and the first asks for the fully
  // qualified name.
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1 ZYNMAIN.TARN"});
  EXPECT_EQ(by.at(lan + "DNS Lookup")->value(), Value(true));
  EXPECT_EQ(by.at(lan + "DNS Lookup")->checkResult(), Value(true));
  EXPECT_EQ(by.count(lan2 + "DNS Lookup"), 0u);  // no DNS servers, no lookup
  // Its own address as DNS server.
  EXPECT_EQ(by.at(lan + "DNS Server Search Order")->value(), Value("127.0.0.1"));
  // An adapter that names its own address as DNS server fails this check. The second adapter, with
  // no server listed, has an empty value and passes.
  EXPECT_EQ(by.at(lan + "DNS Server Search Order")->checkResult(), Value(false));
  EXPECT_EQ(by.at(lan2 + "DNS Server Search Order")->value(), Value());
  EXPECT_EQ(by.at(lan2 + "DNS Server Search Order")->checkResult(), Value(true));
  EXPECT_EQ(by.at(lan + "DNS Domain Suffix Search Order")->value(), Value("tarn.local"));
  EXPECT_EQ(by.at(lan + "Metric")->value(), Value(10));
  // Two adapters: the one without InterfaceMetric in its key is automatic and fails.
  EXPECT_EQ(by.at(lan + "Auto Metric")->value(), Value(true));
  EXPECT_EQ(by.at(lan + "Auto Metric")->checkResult(), Value(false));
  EXPECT_EQ(by.at(lan2 + "Auto Metric")->value(), Value(false));
  EXPECT_EQ(by.at(lan2 + "Auto Metric")->checkResult(), Value(true));
  // Status 7 is the one that checkNetConnectionStatus rejects.
  EXPECT_EQ(by.at(lan2 + "NetConnectionStatus")->value(), Value(7));
  EXPECT_EQ(by.at(lan2 + "NetConnectionStatus")->checkResult(), Value(false));
  EXPECT_EQ(by.at(lan + "Name")->checkResult(), Value(true));

  // The adapter's counters in order: lookup, name, the 17 settings, metric, status, name.
  std::vector<std::string> counters;
  // Rows are taken in the order in which the collector made them, so the comparison fixes their
  // order as well as their number. "Name" comes near the start and again at the end.
  for (const auto& r : rows.rows)
    if (r->instance() == Value("Intel(R) Ethernet Connection X722")) counters.push_back(r->counter().str());
  EXPECT_EQ(counters, (std::vector<std::string>{
                          "DNS Lookup", "Name", "MAC Address", "DNS Server Search Order",
                          "DNS Enabled For WINS Resolution", "DNS Domain", "WINS Enable LMHosts Lookup", "DNS Host Name",
                          "Gateway", "InterfaceIndex", "DNS Domain Suffix Search Order", "IP Subnet",
                          "WINS Primary Server", "WINS Secondary Server", "Domain DNS Registration Enabled",
                          "IP Address", "Metric", "DHCP Server", "DHCP Enabled", "Auto Metric",
                          "NetConnectionStatus", "Name"}));
  // The number after nr is the count of IP-enabled adapters, on which the automatic metric check
  // depends.
  EXPECT_THAT(text(), HasSubstr("checkAutoMetric Intel(R) Ethernet Connection X722: True, nr = 2\n"));
}

TEST_F(NetworkInfoTest, OneAutomaticAdapterOnAVirtualMachine) {
  // Edits the host's description. The change reaches the collector through the load() that
  // follows.
  editHost("zynmain", [](nlohmann::json& j) {
    auto& w = j["wmi"]["root\\cimv2"];
    w["Win32_ComputerSystem"][0]["Model"] = "VMware Virtual Platform";
    // The delimiter J is needed: the text contains a closing parenthesis followed by a quote,
    // after "shadow", which would end a plain raw string.
    w["Win32_NetworkAdapter"] = nlohmann::json::parse(
        R"J([{"InterfaceIndex": 11, "Name": "Intel(R) 82574L Gigabit Network Connection", "NetConnectionStatus": 2},
            {"InterfaceIndex": 14, "Name": "vmxnet3 Ethernet Adapter", "NetConnectionStatus": 2},
            {"InterfaceIndex": 14, "Name": "vmxnet3 Ethernet Adapter (shadow)", "NetConnectionStatus": 2}])J");
    // Switches off the second adapter's configuration and leaves one IP-enabled adapter, the case
    // in which an automatic metric is accepted.
    w["Win32_NetworkAdapterConfiguration"][1]["IPEnabled"] = false;
  });
  load();
  RunParams p = params({"ZYNSAT1", "ZYNMAIN"});
  auto by = ByKey(collectNetworkInfo::collect(logger, p, env()));
  const std::string intel = "zynmain|Network Adapter|Intel(R) 82574L Gigabit Network Connection|";
  // The model is now a VMware one and this adapter is not vmxnet, so its name fails the check.
  EXPECT_EQ(by.at(intel + "Name")->checkResult(), Value(false));
  EXPECT_EQ(by.at(intel + "Auto Metric")->checkResult(), Value(true));  // the only IP-enabled adapter
  EXPECT_EQ(by.count("zynmain|Network Adapter|vmxnet3 Ethernet Adapter|Name"), 0u);  // not IP-enabled

  editHost("zynmain", [](nlohmann::json& j) {
    j["wmi"]["root\\cimv2"]["Win32_NetworkAdapterConfiguration"][1]["IPEnabled"] = true;
  });
  load();
  // The first run's cache could still hold the configuration with IP switched off, so the second
  // run gets a new one.
  p.WMICache = std::make_shared<WMICache2>(logger);
  by = ByKey(collectNetworkInfo::collect(logger, p, env()));
  const std::string vmx = "zynmain|Network Adapter|vmxnet3 Ethernet Adapter|";
  // On the same VMware model, an adapter named vmxnet3 passes.
  EXPECT_EQ(by.at(vmx + "Name")->checkResult(), Value(true));
  // Two adapters of one interface index: no connection status for it.
  EXPECT_EQ(by.count(vmx + "NetConnectionStatus"), 0u);
}

TEST_F(NetworkInfoTest, AMissingAttributeEndsTheHost) {
  editHost("zynmain", [](nlohmann::json& j) {
    // Takes the index out of every adapter configuration, so the first one the collector reads
    // already lacks it.
    for (auto& config : j["wmi"]["root\\cimv2"]["Win32_NetworkAdapterConfiguration"]) config.erase("InterfaceIndex");
  });
  load();
  RunParams p = params({"ZYNSAT1", "ZYNMAIN"});
  DiagResultSet rows = collectNetworkInfo::collect(logger, p, env());
  EXPECT_THAT(text(), HasSubstr("ERROR: Attribute not found ("));
  // The adapters leave no rows behind, not even the ones that could have been filled before the
  // missing attribute was met.
  for (const auto& r : rows.rows) EXPECT_NE(r->object(), Value("Network Adapter")) << r->str();
  // The ping rows stay.
  EXPECT_EQ(rows.rows.size(), 16u);
}

// The server's description answers the real echo and DNS client: ZYNSAT1 replies, nothing
// reaches ZYNMAIN, and the DNS server on its own address gives another address.
TEST_F(NetworkInfoTest, EchoesAndDnsAnswersDescribedByTheServer) {
  // Round trips of 1, 3 and 2 ms give a delay of 2.0, a minimum of 1.0 and a maximum of 3.0. A
  // loss of 100 percent shows up as 1.0 in the rows, so the row holds a fraction.
  editHost("zynmain", [](nlohmann::json& j) {
    j["echo"] = {{"127.0.0.2", {{"round_trips", {1.0, 3.0, 2.0}}}}, {"127.0.0.1", {{"loss", 100}}}};
    j["dns"] = {{"127.0.0.1", {{"zynmain.tarn", {"10.99.0.1"}}}}};
  });
  load();
  RunParams p = params({"ZYNSAT1", "ZYNMAIN"});
  // No environment is passed, so the collector uses its own echo and DNS functions.
  DiagResultSet rows = collectNetworkInfo::collect(logger, p);
  std::vector<std::string> texts;
  for (const auto& r : rows.rows)
    if (r->object() == Value("Network Info") || r->counter() == Value("DNS Lookup"))
      texts.push_back(r->machine().str() + "|" + r->instance().str() + "|" + r->counter().str() + "|" +
                      r->value().repr() + "|" + r->checkResult().repr());
  // When no echo returns, the delay is 0.0 and the minimum keeps its very large starting value.
  // The delay check then passes, so Ping Status is the row that shows the failure. Rows without a
  // check carry an empty text as their result.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "zynsat1|ZYNSAT1|Ping Status|'ok'|True",
                       "zynsat1|ZYNSAT1|Ping Delay|2.0|True",
                       "zynsat1|ZYNSAT1|Ping Min Delay|1.0|''",
                       "zynsat1|ZYNSAT1|Ping Max Delay|3.0|''",
                       "zynsat1|ZYNSAT1|Ping Percent Lost|0.0|''",
                       "zynsat1|ZYNSAT1|IP Address|'127.0.0.2'|''",
                       "zynsat1|ZYNSAT1|FQN IP Address|'127.0.0.2'|True",
                       "zynsat1|ZYNSAT1|FQN|'ZYNSAT1.TARN'|''",
                       "zynmain|ZYNMAIN|Ping Status|'failed'|False",
                       "zynmain|ZYNMAIN|Ping Delay|0.0|True",
                       "zynmain|ZYNMAIN|Ping Min Delay|999999999.0|''",
                       "zynmain|ZYNMAIN|Ping Max Delay|0.0|''",
                       "zynmain|ZYNMAIN|Ping Percent Lost|1.0|''",
                       "zynmain|ZYNMAIN|IP Address|'127.0.0.1'|''",
                       "zynmain|ZYNMAIN|FQN IP Address|'127.0.0.1'|True",
                       "zynmain|ZYNMAIN|FQN|'ZYNMAIN.TARN'|''",
                       "zynmain|Intel(R) Ethernet Connection X722|DNS Lookup|False|False",
                   }));
  auto by = ByKey(rows);
  EXPECT_EQ(by.at("zynmain|Network Adapter|Intel(R) Ethernet Connection X722|DNS Lookup")->fields()[idxCheckDescription],
            Value("DNS lookup on DNS server 127.0.0.1 for hostname ZYNMAIN.TARN returns IP 10.99.0.1 which is "
                  "different from the local IP address 127.0.0.1 for interface Intel(R) Ethernet Connection X722."));
  // A failed status does not set the flag by itself: ZYNMAIN got no reply and the flag is still
  // false. In SlowRepliesAndRefusedEchoes it was an exception from the echo that set it.
  EXPECT_EQ(p.values.get(kNetworkProblemsFound), Value(false));
}

TEST_F(NetworkInfoTest, NamesThatMustNotReachTheResolver) {
  using std::string_literals::operator""s;
  // A name holding NUL would resolve as its shorter prefix: nothing resolves, nothing is
  // pinged, and the rows say so.
  const std::string evil = "ZYNMAIN\0.evil"s, machine = "zynmain\0.evil|Network Info|"s + evil;
  EXPECT_EQ(getIPFromHost(evil), "");
  // A name with characters that do not belong in a host name gives an empty address as well.
  EXPECT_EQ(getIPFromHost("ZYN'];}"), "");
  RunParams p = params({evil, "ZYN'];}"});
  collectNetworkInfo::NetworkEnv real;
  real.dns = env().dns;
  auto by = ByKey(collectNetworkInfo::collect(logger, p, real));
  EXPECT_EQ(by.at(machine + "|Ping Status")->value(), Value("failed"));
  EXPECT_EQ(by.at(machine + "|IP Address")->value(), Value(""));
  // Both addresses are empty here, and two equal empty addresses must not pass as a match.
  EXPECT_EQ(by.at(machine + "|FQN IP Address")->checkResult(), Value(false));
  EXPECT_EQ(by.at("zyn'];}|Network Info|ZYN'];}|Ping Status")->value(), Value("failed"));
  EXPECT_THAT(text(), HasSubstr("ERROR: exception in get ping results\n"));
}

TEST(FullyQualifiedName, ThisMachinesResolver) {
  // Switches from the demo data to the machine the test runs on. The setting is global, so the
  // last line of the test takes it back.
  platform::SetCurrent(platform::NativeInstallation());
  EXPECT_FALSE(getFullyQualifiedName("localhost").empty());
  using std::string_literals::operator""s;
  // The name comes back whole, NUL included, and is not resolved as "localhost".
  EXPECT_EQ(getFullyQualifiedName("localhost\0x"s), "localhost\0x"s);
  // The top-level name "invalid" is reserved and does not resolve, so the name is returned
  // unchanged.
  EXPECT_EQ(getFullyQualifiedName("no-such-host.invalid"), "no-such-host.invalid");
  platform::SetCurrent(nullptr);
}

TEST(NativeAdapters, ThisMachinesLoopbackAsRows) {
  const unsigned lo = if_nametoindex("lo");
  // Skipping comes before SetCurrent, so there is no setting to undo on this way out.
  if (lo == 0) GTEST_SKIP() << "this machine has no adapter named lo";
  platform::SetCurrent(platform::NativeInstallation());
  auto log = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(log);
  RunParams p;
  p.values[kCategory] = "NetworkInfo";
  const std::string host = getLocalHost();
  // The run knows just this one host, so widening a list of one to all hosts changes nothing.
  p.setTexts(kHosts, {host});
  p.setTexts(kCollectNetworkHosts, {host});
  p.setTexts(kMachines, {host});
  p.WMICache = std::make_shared<WMICache2>(logger);
  collectNetworkInfo::NetworkEnv env;
  env.echo = [](const std::string&, int, int) { return EchoResult{1, 1, 1, 0}; };
  env.dns = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
  std::map<std::string, Value> lan;
  for (const auto& r : collectNetworkInfo::collect(logger, p, env).rows)
    if (r->object() == Value("Network Adapter") && r->instance() == Value("lo")) lan.emplace(r->counter().str(), r->value());
  // Undone before the checks, so the global setting is restored whatever they find.
  platform::SetCurrent(nullptr);
  // Indexing the map with a counter that is absent adds an empty value, so a missing row shows up
  // as a failed comparison and not as an exception.
  EXPECT_EQ(lan["InterfaceIndex"], Value(static_cast<std::int64_t>(lo))) << log->text();
  EXPECT_EQ(lan["IP Address"], Value("127.0.0.1"));
  // Just the presence of the row is checked, since the value depends on the machine.
  EXPECT_EQ(lan.count("NetConnectionStatus"), 1u);
  EXPECT_EQ(lan.count("MAC Address"), 1u);
  EXPECT_THAT(log->text(), ::testing::Not(HasSubstr("Attribute not found")));
}

TEST(Ping, RealEchoOfLoopback) {
  // Either outcome is accepted: a reply, or a refusal for lack of rights. A socket error with
  // another code fails the check in the handler.
  try {
    PingResult r = get_ping_results(nullptr, "127.0.0.1", 2, 2);
    EXPECT_EQ(r.status, "ok");
  } catch (const SocketError& e) {
    // Without ICMP rights the socket is refused as 10013, which the collector reports "ok".
    EXPECT_EQ(e.code(), kWSAEACCES) << e.what();
  }
}

}  // namespace
}  // namespace zyn::diag
