// The network checks shared by the diagnostics program's network collector and the
// wizard's host checks: name resolution of a host, its pings, the DNS lookup of a host at
// an adapter's DNS servers, and the rules that judge an adapter. Each rule returns a
// DiagCheck that carries its texts whether it passed or not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/diag/valueClasses.h"

namespace zyn {
class Logger;
}

namespace zyn::diag {

// The IPv4 address the local resolver gives for the name (the first); empty when it does
// not resolve.
std::string getIPFromHost(const std::string& hostname);
// The fully qualified name the local resolver gives a host; the name itself when unknown.
std::string getFullyQualifiedName(const std::string& hostname);

// Asks one DNS server for the A records of a name; failures are exceptions.
using DnsQuery = std::function<std::vector<std::string>(const std::string& server, const std::string& name)>;
// The real client: QueryARecords of support/net/Dns.h with its bounded time and tries.
DnsQuery realDnsQuery();

struct DnsLookup {
  std::string server;                // the last server asked
  std::vector<std::string> answers;  // of that server; empty when none answered
  bool good = false;                 // one of the answers is the host's address
};
// Asks the servers in order for the name's A records and stops after the first that gives
// answers; a server that fails is logged ("Error resolving DNS query: %s for dns server
// %s") and the next is asked. The lookup is good when any answer is the host's address.
DnsLookup lookupHostAtDnsServers(const std::shared_ptr<Logger>& logger, const std::vector<std::string>& servers,
                                 const std::string& fqdn, const std::string& hostAddress, const DnsQuery& query);

// Stages in order, the first that fails decides: the address not link-local (169.254/16),
// not empty, the same as that of the fully qualified name when that resolved. An empty
// address skips the first stage.
DiagCheck checkNsLookupResult(const std::shared_ptr<Logger>& logger, const std::string& host, const std::string& address,
                              const std::string& fqdn, const std::string& fqdnAddress);
DiagCheck checkPingStatus(const std::shared_ptr<Logger>& logger, const std::string& host, const std::string& status,
                          const std::string& fqdnStatus);
// Passes below 10.0 ms.
DiagCheck checkPingDelay(const std::shared_ptr<Logger>& logger, const std::string& host, double averageMs);
DiagCheck checkAutoMetric(const std::shared_ptr<Logger>& logger, const std::string& adapter, bool automatic,
                          std::int64_t ipEnabledAdapters);
// Fails for status 7 (media disconnected).
DiagCheck checkNetConnectionStatus(const std::shared_ptr<Logger>& logger, const std::string& adapter,
                                   const Value& status);
DiagCheck checkVMWareNetworkAdapter(const std::shared_ptr<Logger>& logger, const std::string& adapter,
                                    const std::string& model);
DiagCheck checkDNSServerLocalInstalled(const std::shared_ptr<Logger>& logger, const std::string& adapter,
                                       bool localDnsServer);
// answers: what the server said ("None" in the text when nothing came; several joined
// with ",").
DiagCheck checkDNSLookupOK(const std::shared_ptr<Logger>& logger, const std::string& server, const std::string& adapter,
                           bool good, const std::string& fqdn, const std::string& localAddress,
                           const std::vector<std::string>& answers);
// At most 15 characters (error), then no underscore (warning).
DiagCheck checkHostName(const std::shared_ptr<Logger>& logger, const std::string& hostname);

}  // namespace zyn::diag
