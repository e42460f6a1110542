// The collector of the category NetworkInfo: per host to test, its pings and how the local
// resolver names it; per host that WMI reached, every IP-enabled adapter with its
// settings, a DNS lookup of the host at the adapter's DNS servers, its automatic metric and
// connection status, with the checks of networkChecks.h.
#pragma once

#include <memory>

#include "support/net/ping.h"
#include "zyndiag/lib/collector.h"
#include "zyndiag/lib/networkChecks.h"

namespace zyn::diag::collectNetworkInfo {

inline constexpr double kPingTimeoutS = 2;
inline constexpr int kPingEchoes = 10;

// The network facilities the collector uses; empty members are the real ones.
struct NetworkEnv {
  EchoFacility echo;  // the ICMP echo of get_ping_results
  DnsQuery dns;       // the A-record query of one DNS server
};

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params);
DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params, const NetworkEnv& env);

}  // namespace zyn::diag::collectNetworkInfo
