/*
 * Judges the network set-up of a host by turning resolver answers, ping results and adapter
 * properties into DiagCheck values. The first functions ask the platform resolver or a list of DNS
 * servers; the check functions only weigh what callers pass in and do no network access
 * themselves. A caller looks up addresses first and hands them on, so the fields of a DnsLookup
 * can serve as arguments of checkDNSLookupOK. No state is kept between calls.
 */
#include "support/diag/networkChecks.h"

#include <algorithm>

#include "platform/Host.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/net/Dns.h"

namespace zyn::diag {

namespace {

// Replaces each "%s" from left to right with the next argument. Spare arguments are dropped, and
// placeholders without an argument stay in the text.
std::string Fill(std::string text, std::initializer_list<std::string> args) {
  std::size_t from = 0;
  for (const auto& a : args) {
    auto at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, a);
    // The search resumes behind the inserted text, so a "%s" inside an argument is kept as it is:
    // "%s on %s" with "a%s" and "b" gives "a%s on b".
    from = at + a.size();
  }
  return text;
}

bool LinkLocal(const std::string& address) { return address.rfind("169.254.", 0) == 0; }

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

// A resolver exception and an empty address list both end in the empty text, so callers need only
// test for empty.
std::string getIPFromHost(const std::string& hostname) {
  try {
    auto addresses = platform::Current().resolveIPv4(hostname);
    if (!addresses.empty()) return addresses.front();
  } catch (const std::exception&) {
  }
  return {};
}

std::string getFullyQualifiedName(const std::string& hostname) {
  return platform::Current().fullyQualifiedName(hostname);
}

DnsQuery realDnsQuery() {
  return [](const std::string& server, const std::string& name) { return QueryARecords(server, name); };
}

// The query is passed in, so the server walk does not depend on a real DNS client. With no
// servers, the result has an empty server name and good stays false.
DnsLookup lookupHostAtDnsServers(const std::shared_ptr<Logger>& logger, const std::vector<std::string>& servers,
                                 const std::string& fqdn, const std::string& hostAddress, const DnsQuery& query) {
  DnsLookup out;
  for (const auto& server : servers) {
    out.server = server;
    try {
      out.answers = query(server, fqdn);
    } catch (const std::exception& e) {
      if (logger) logger->error(Fill("Error resolving DNS query: %s for dns server %s", {e.what(), server}));
      out.answers.clear();
    }
    if (!out.answers.empty()) break;
  }
  // Addresses are compared as text, so both sides must be written in the same form.
  out.good = std::find(out.answers.begin(), out.answers.end(), hostAddress) != out.answers.end();
  return out;
}

DiagCheck checkNsLookupResult(const std::shared_ptr<Logger>&, const std::string& host, const std::string& address,
                              const std::string& fqdn, const std::string& fqdnAddress) {
  if (!address.empty()) {
    DiagCheck linkLocal(!LinkLocal(address),
                        Fill("Invalid IP Address %s: check DHCP server config or use a fixed IP address.", {address}),
                        "Check network settings and disable not connected network adapters.");
    // Only a failure is returned here; a pass must still go through the later stages.
    if (!linkLocal.result()) return linkLocal;
  }
  DiagCheck resolved(!address.empty(), Fill("NSLookup failed for hostname \"%s\"", {host}),
                     Fill("Configure DNS server or hosts file to resolve \"%s\" correctly.", {host}));
  // Without an address for the full name there is nothing to compare, so the passed "resolved"
  // check is the result.
  if (!resolved.result() || fqdnAddress.empty()) return resolved;
  return DiagCheck(address == fqdnAddress,
                   Fill("NSLookup failed (hostname %s: %s; hostname %s: %s)", {host, address, fqdn, fqdnAddress}),
                   "Configure DNS server or hosts file to resolve host and fully qualified host name correctly.");
}

DiagCheck checkPingStatus(const std::shared_ptr<Logger>&, const std::string& host, const std::string& status,
                          const std::string& fqdnStatus) {
  // Both the short and the full name must have answered "ok"; two equal statuses other than "ok"
  // still fail.
  return DiagCheck(status == "ok" && status == fqdnStatus, Fill("Ping failed for hostname %s", {host}),
                   Fill("Check network connectivity for hostname %s.", {host}));
}

// The limit itself fails: 9.9 passes, 10.0 gives a warning.
DiagCheck checkPingDelay(const std::shared_ptr<Logger>&, const std::string&, double averageMs) {
  return DiagCheck(averageMs < 10.0, "Ping response should not take longer than 10ms",
                   "Check DNS configuration why ping response is slow", kDiagCheckLevelWarning);
}

DiagCheck checkAutoMetric(const std::shared_ptr<Logger>& logger, const std::string& adapter, bool automatic,
                          std::int64_t ipEnabledAdapters) {
  if (logger)
    logger->info(Fill("checkAutoMetric %s: %s, nr = %s",
                      {adapter, Value(automatic).str(), std::to_string(ipEnabledAdapters)}));
  // An automatic metric matters only when several adapters compete: automatic with 1 enabled
  // adapter passes, with 2 it fails.
  return DiagCheck(ipEnabledAdapters <= 1 || !automatic,
                   Fill("Network adapter %s has automatic metric set. Uncheck the automatic check box for the metric "
                        "of the network adapter.",
                        {adapter}),
                   "Uncheck the automatic check box for the metric of the network adapter.");
}

DiagCheck checkNetConnectionStatus(const std::shared_ptr<Logger>&, const std::string& adapter, const Value& status) {
  // The type tests come before asReal, so a status that is missing or not a number counts as not
  // disconnected and passes.
  bool disconnected = status.isNumber() && !status.isBool() && status.asReal() == 7;
  return DiagCheck(!disconnected, Fill("Network adapter %s is disconnected. Disable the network adapter.", {adapter}),
                   "Disable the network adapter.");
}

DiagCheck checkVMWareNetworkAdapter(const std::shared_ptr<Logger>&, const std::string& adapter,
                                    const std::string& model) {
  // The model tells whether the adapter is a VMware one, while the adapter name must show vmxnet.
  // Case is ignored in both, and adapters of other models pass whatever their name.
  bool vmware = LowerAscii(Trim(model)).find("vmware") != std::string::npos;
  bool vmxnet = LowerAscii(adapter).find("vmxnet") != std::string::npos;
  return DiagCheck(!vmware || vmxnet,
                   Fill("VMWare should use use network interface vmxnet instead of %s. This will introduce network "
                        "problems for Zynaro.",
                        {adapter}),
                   "Configure vmxnet network interface.", kDiagCheckLevelWarning);
}

DiagCheck checkDNSServerLocalInstalled(const std::shared_ptr<Logger>&, const std::string& adapter,
                                       bool localDnsServer) {
  return DiagCheck(!localDnsServer,
                   Fill("DNS server installed on network interface %s. This will introduce start up problems for "
                        "Zynaro. Uninstall DNS server from server or satellite.",
                        {adapter}),
                   "Uninstall DNS server from server or satellite.", kDiagCheckLevelWarning);
}

// The verdict comes from the caller as good; the answers only fill the text and are not compared
// with localAddress again.
DiagCheck checkDNSLookupOK(const std::shared_ptr<Logger>&, const std::string& server, const std::string& adapter,
                           bool good, const std::string& fqdn, const std::string& localAddress,
                           const std::vector<std::string>& answers) {
  // No answer at all leaves the address empty.
  const std::string answer = Joined(answers);
  return DiagCheck(good,
                   Fill("DNS lookup on DNS server %s for hostname %s returns IP %s which is different from the local "
                        "IP address %s for interface %s.",
                        {server, fqdn, answer, localAddress, adapter}),
                   Fill("Make sure %s is registered in the DNS server with the correct IP address on DNS Server %s.",
                        {fqdn, server}),
                   kDiagCheckLevelWarning);
}

DiagCheck checkHostName(const std::shared_ptr<Logger>&, const std::string& hostname) {
  // Length is tested first, so a 16-character name with an underscore reports only its length; one
  // of exactly 15 goes on to the underscore test.
  if (hostname.size() > 15)
    return DiagCheck(false,
                     "Hostname should not exceed 15 characters. This will result in network sharing problems. Rename "
                     "your hostname and give it a name of maximum 15 characters.",
                     "Rename your hostname and give it a name of maximum 15 characters.");
  return DiagCheck(hostname.find('_') == std::string::npos,
                   "The hostname contains an underscore. JDFServer cannot handle this.",
                   "Remove the underscore from the hostname.", kDiagCheckLevelWarning);
}

}  // namespace zyn::diag
