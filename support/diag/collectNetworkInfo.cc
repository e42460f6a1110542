/*
 * Turns pings, name resolution and WMI adapter data into rows of one DiagResultSet. collect works
 * in two passes: it pings the hosts under kCollectNetworkHosts and leaves the outcome in the run
 * parameters, then walks kMachines, takes a connection for each host from the WMI cache and skips
 * hosts without one. Rows go out through HostRows as soon as they are known, so a failure midway
 * does not take back earlier ones. Failures of a ping or a WMI query are logged and end there, so
 * the next host still gets its turn.
 */
#include "support/diag/collectNetworkInfo.h"

#include <algorithm>
#include <map>

#include "platform/Text.h"
#include "platform/WinError.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/host/W32Registry.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag::collectNetworkInfo {

namespace {

constexpr const char* kNetworkInfo = "Network Info";
constexpr const char* kNetworkAdapter = "Network Adapter";
constexpr const char* kTcpipInterfaces = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

// Adapter settings: property of Win32_NetworkAdapterConfiguration and its counter, in
// report order.
constexpr std::pair<const char*, const char*> kSettings[] = {
    {"MACAddress", "MAC Address"},
    {"DNSServerSearchOrder", "DNS Server Search Order"},
    {"DNSEnabledForWINSResolution", "DNS Enabled For WINS Resolution"},
    {"DNSDomain", "DNS Domain"},
    {"WINSEnableLMHostsLookup", "WINS Enable LMHosts Lookup"},
    {"DNSHostName", "DNS Host Name"},
    {"DefaultIPGateway", "Gateway"},
    {"InterfaceIndex", "InterfaceIndex"},
    {"DNSDomainSuffixSearchOrder", "DNS Domain Suffix Search Order"},
    {"IPSubnet", "IP Subnet"},
    {"WINSPrimaryServer", "WINS Primary Server"},
    {"WINSSecondaryServer", "WINS Secondary Server"},
    {"DomainDNSRegistrationEnabled", "Domain DNS Registration Enabled"},
    {"IPAddress", "IP Address"},
    {"IPConnectionMetric", "Metric"},
    {"DHCPServer", "DHCP Server"},
    {"DHCPEnabled", "DHCP Enabled"},
};

// An array yields one text per element, a single value a list of one, and null an empty list, so
// the caller can search the result without asking for the kind.
std::vector<std::string> Texts(const platform::WmiValue& v) {
  std::vector<std::string> out;
  if (v.kind == platform::WmiValue::Kind::Array) {
    for (const auto& x : v.items) out.push_back(x.str());
  } else if (!v.isNull()) {
    out.push_back(v.str());
  }
  return out;
}

void LogException(const std::shared_ptr<Logger>& logger, const std::exception& e, FailureLog form) {
  if (!logger) return;
  if (form == FailureLog::Wizard)
    logger->exceptionError();
  else
    logger->exception(e.what(), 0, true);
}

class HostRows {
 public:
  HostRows(DiagResultSet& out, std::string category, std::string machine)
      : out_(out), category_(std::move(category)), machine_(std::move(machine)) {}
  void add(const char* object, const std::string& instance, const std::string& counter, const Value& value,
           const std::optional<DiagCheck>& check = std::nullopt) {
    out_.addResult(DiagResult(machine_, category_, object, instance, counter, value, check));
  }

 private:
  DiagResultSet& out_;
  std::string category_, machine_;
};

// The pings of one host, with the rules of their failures. Returns whether a failure other
// than one of the operating system happened.
bool PingRows(const std::shared_ptr<Logger>& logger, DiagResultSet& out, const std::string& category,
              const std::string& host, const NetworkEnv& env, FailureLog form) {
  const std::string fqdn = getFullyQualifiedName(host);
  const std::string address = getIPFromHost(host);
  const std::string fqdnAddress = getIPFromHost(fqdn);
  // A ping that throws leaves these starting values in place, and the rows below are still
  // written, with the status failed.
  PingResult first{"failed"};
  std::string second = "failed";
  bool problem = false;
  try {
    first = get_ping_results(logger.get(), host, kPingTimeoutS, kPingEchoes, env.echo);
    // Without a qualified name the host is judged by its first ping alone, so second starts as a
    // copy. If the ping of fqdn then throws something other than a refusal, second keeps that copy
    // and first keeps its measured values.
    second = first.status;
    if (!fqdn.empty()) second = get_ping_results(logger.get(), fqdn, kPingTimeoutS, kPingEchoes, env.echo).status;
  } catch (const SocketError& e) {
    if (logger) logger->error("exception in get ping results");
    // A refused echo tells nothing about the host, so both statuses become ok and the status check
    // does not see a failed ping. Delays and loss keep what first held before the throw, and
    // problem stays false.
    if (e.code() == kWSAEACCES) {
      const char* line = "Permission error ping command. Probably firewall or Anti virus is blocking ping";
      if (logger) form == FailureLog::Wizard ? logger->info(line) : logger->error(line);
      first.status = second = "ok";
    } else {
      LogException(logger, e, form);
    }
  } catch (const std::exception& e) {
    LogException(logger, e, form);
    problem = true;
  }
  HostRows rows(out, category, host);
  rows.add(kNetworkInfo, host, "Ping Status", first.status, checkPingStatus(logger, host, first.status, second));
  rows.add(kNetworkInfo, host, "Ping Delay", first.average, checkPingDelay(logger, host, first.average));
  rows.add(kNetworkInfo, host, "Ping Min Delay", first.shortest);
  rows.add(kNetworkInfo, host, "Ping Max Delay", first.longest);
  rows.add(kNetworkInfo, host, "Ping Percent Lost", first.loss);
  rows.add(kNetworkInfo, host, "IP Address", address);
  rows.add(kNetworkInfo, host, "FQN IP Address", fqdnAddress,
           checkNsLookupResult(logger, host, address, fqdn, fqdnAddress));
  rows.add(kNetworkInfo, host, "FQN", fqdn);
  return problem;
}

// Whether the adapter's metric is automatic: its interface key lacks InterfaceMetric. None
// when the host does not list the adapter's key.
std::optional<bool> AutoMetric(const std::string& host, const std::string& settingId) {
  // Names are compared without regard to case, because the SettingID from WMI and the registry's
  // key name need not agree in letter case. An unreadable key ends in an exception, which
  // AdapterRows catches.
  KeyOptions o;
  o.host = host;
  Key interfaces(kTcpipInterfaces, std::nullopt, o);
  for (const auto& k : interfaces.keys())
    if (platform::EqualsNoCase(k, settingId)) return !interfaces.Open(k).hasValue("InterfaceMetric");
  return std::nullopt;
}

void AdapterRows(const std::shared_ptr<Logger>& logger, HostRows& rows, const std::string& host,
                 const platform::WmiObject& config, const std::string& model,
                 const std::map<std::int64_t, std::vector<const platform::WmiObject*>>& adapters,
                 std::int64_t ipEnabled, const NetworkEnv& env) {
  // The interface index joins the two WMI classes: a configuration with index 12 belongs to the
  // adapters stored under 12 in the map. When the index has no entry, name stays empty and the
  // rows are still added under it.
  const std::int64_t index = config.get("InterfaceIndex").integer;
  std::string name;
  if (auto a = adapters.find(index); a != adapters.end() && !a->second.empty())
    name = a->second.front()->get("Name").str();

  const platform::WmiValue& dnsServers = config.get("DNSServerSearchOrder");
  bool localDns = false;
  if (!dnsServers.isNull()) {
    std::vector<std::string> servers = Texts(dnsServers), own = Texts(config.get("IPAddress"));
    // True when one of the adapter's own addresses is also among its DNS servers: own {a, b} with
    // servers {b, c} gives true. It is needed after this block, for the check on the
    // DNSServerSearchOrder row.
    localDns = std::any_of(own.begin(), own.end(),
                           [&](const std::string& a) { return std::find(servers.begin(), servers.end(), a) != servers.end(); });
    const std::string fqdn = getFullyQualifiedName(host), address = getIPFromHost(host);
    DnsLookup lookup = lookupHostAtDnsServers(logger, servers, fqdn, address, env.dns ? env.dns : realDnsQuery());
    rows.add(kNetworkAdapter, name, "DNS Lookup", lookup.good,
             checkDNSLookupOK(logger, lookup.server, name, lookup.good, fqdn, address, lookup.answers));
  }
  rows.add(kNetworkAdapter, name, "Name", name, checkVMWareNetworkAdapter(logger, name, model));
  for (const auto& [property, counter] : kSettings) {
    // A property the object lacks costs a warning and its row; one that is present but null still
    // gets a row, with the empty Value from wmiValue.
    if (!config.has(property)) {
      if (logger) logger->warning(std::string("Attribute not found (") + property + ")");
      continue;
    }
    const platform::WmiValue& v = config.get(property);
    if (property == std::string_view("DNSServerSearchOrder"))
      rows.add(kNetworkAdapter, name, counter, wmiValue(v), checkDNSServerLocalInstalled(logger, name, localDns));
    else
      rows.add(kNetworkAdapter, name, counter, wmiValue(v));
  }
  // Caught here so that an unreadable registry costs only the Auto Metric row and the connection
  // status below is still reported.
  try {
    if (auto automatic = AutoMetric(host, config.get("SettingID").str()))
      rows.add(kNetworkAdapter, name, "Auto Metric", *automatic, checkAutoMetric(logger, name, *automatic, ipEnabled));
  } catch (const std::exception&) {
    if (logger) logger->warning("failed to get TCPID Interfaces for host " + host);
  }
  // The status is reported only when exactly one adapter carries the index; with two or more it
  // would be unclear which of them the configuration means.
  if (auto a = adapters.find(index); a != adapters.end() && a->second.size() == 1) {
    const platform::WmiObject& adapter = *a->second.front();
    const std::string adapterName = adapter.get("Name").str();
    const Value status = wmiValue(adapter.get("NetConnectionStatus"));
    rows.add(kNetworkAdapter, adapterName, "NetConnectionStatus", status,
             checkNetConnectionStatus(logger, adapterName, status));
    rows.add(kNetworkAdapter, adapterName, "Name", adapterName);
  }
}

void HostAdapters(const std::shared_ptr<Logger>& logger, DiagResultSet& out, const std::string& category,
                  const std::string& host, const WmiConnection& wmi, const NetworkEnv& env) {
  std::string model;
  auto systems = wmi->query("Select * From Win32_ComputerSystem");
  if (!systems.empty()) model = systems.front().get("Model").str();
  auto adapterList = wmi->query("Select * From Win32_NetworkAdapter");
  // The map points into adapterList, so that list must stay alive and unchanged until the last
  // AdapterRows call has returned.
  std::map<std::int64_t, std::vector<const platform::WmiObject*>> adapters;
  for (const auto& a : adapterList) adapters[a.get("InterfaceIndex").integer].push_back(&a);
  auto configs = wmi->query("Select * From Win32_NetworkAdapterConfiguration Where IPEnabled = True");
  HostRows rows(out, category, host);
  // The query already filters on IPEnabled, so the size of its result is the number of IP-enabled
  // adapters; with three of them every call gets 3 for the metric check.
  for (const auto& config : configs)
    AdapterRows(logger, rows, host, config, model, adapters, static_cast<std::int64_t>(configs.size()), env);
}

}  // namespace

bool addPingRows(const std::shared_ptr<Logger>& logger, DiagResultSet& out, const std::string& category,
                 const std::string& host, const NetworkEnv& env, FailureLog form) {
  return PingRows(logger, out, category, host, env, form);
}

void addAdapterRows(const std::shared_ptr<Logger>& logger, DiagResultSet& out, const std::string& category,
                    const std::string& host, const WmiConnection& wmi, const NetworkEnv& env, FailureLog form) {
  try {
    HostAdapters(logger, out, category, host, wmi, env);
  } catch (const platform::WinError& e) {
    if (!logger) return;
    if (e.code() == platform::kWbemNotFound)
      logger->error(std::string("Attribute not found (") + toAscii(Value(e.what())) + ")");
    else
      logger->error("Failed to retrieve info for host " + host + " (" + toAscii(Value(e.what())) + ")");
  } catch (const std::exception& e) {
    LogException(logger, e, form);
  }
}

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params) { return collect(logger, params, {}); }

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params, const NetworkEnv& env) {
  DiagResultSet out;
  const std::string category = params.text(kCategory);
  // A list of exactly one host is replaced by the hosts under kHosts; an empty list or one of two
  // and more stays as it is. The change is written to params, so collectors that run later see the
  // new list.
  if (params.texts(kCollectNetworkHosts).size() == 1) params.setTexts(kCollectNetworkHosts, params.texts(kHosts));
  bool problems = false;
  // PingRows stands left of the || so that it runs for every host; the other way round, the first
  // problem would end the pings of all later hosts.
  for (const auto& host : params.texts(kCollectNetworkHosts))
    problems = PingRows(logger, out, category, host, env, FailureLog::Diagnostics) || problems;
  params.values[kNetworkProblemsFound] = problems;

  for (const auto& host : params.texts(kMachines)) {
    WmiConnection wmi = params.WMICache ? params.WMICache->getProvider(host) : nullptr;
    if (wmi) addAdapterRows(logger, out, category, host, wmi, env);
  }
  return out;
}

}  // namespace zyn::diag::collectNetworkInfo
