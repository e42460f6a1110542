// The collector of the category NetworkInfo: per host to test, its pings and how the local
// resolver names it; per host that WMI reached, every IP-enabled adapter with its
// settings, a DNS lookup of the host at the adapter's DNS servers, its automatic metric and
// connection status, with the checks of networkChecks.h.
#pragma once

#include <memory>

#include "support/net/ping.h"
#include "support/diag/collector.h"
#include "support/diag/diagUtils.h"
#include "support/diag/networkChecks.h"

namespace zyn::diag::collectNetworkInfo {

inline constexpr double kPingTimeoutS = 2;
inline constexpr int kPingEchoes = 10;

// The network facilities the collector uses; empty members are the real ones.
struct NetworkEnv {
  EchoFacility echo;  // the ICMP echo of get_ping_results
  DnsQuery dns;       // the A-record query of one DNS server
};

// How failures are logged: the wizard logs the refused echo's second line as information
// and other failures through exceptionError, the diagnostics program as errors with the
// exception's own text.
enum class FailureLog { Diagnostics, Wizard };

// The eight rows of one host's pings and names (object "Network Info", instance host).
// Returns whether a failure other than one of the operating system happened.
bool addPingRows(const std::shared_ptr<Logger>& logger, DiagResultSet& out, const std::string& category,
                 const std::string& host, const NetworkEnv& env, FailureLog form = FailureLog::Diagnostics);
// The rows of every IP-enabled adapter of the host (object "Network Adapter"). A failure
// is logged and ends them; the rows before it stay.
void addAdapterRows(const std::shared_ptr<Logger>& logger, DiagResultSet& out, const std::string& category,
                    const std::string& host, const WmiConnection& wmi, const NetworkEnv& env,
                    FailureLog form = FailureLog::Diagnostics);

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params);
DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params, const NetworkEnv& env);

}  // namespace zyn::diag::collectNetworkInfo
