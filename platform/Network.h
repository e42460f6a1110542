// Where real network traffic of the programs may go. ZYN_NET_ALLOW lists address ranges
// ("127.0.0.0/8,10.9.0.5"); with it set, the echo, DNS, HTTP, FTP and iperf3 clients and
// the server finder refuse every other destination as unreachable and report it. Unset:
// every destination.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zyn::platform {

inline constexpr const char* kNetAllowEnv = "ZYN_NET_ALLOW";
inline constexpr int kWsaHostUnreachable = 10065;

// Whether traffic to this IPv4 address is allowed. A range that does not read allows
// nothing; a text that is not an address is never allowed while the setting is set.
bool TrafficAllowed(std::string_view ipv4);

// The address real traffic to a host of the installation goes to: the host's traffic
// address (a fixture host's "traffic_address"), else its address in the name table; none
// for a name the installation does not list (this machine's resolver then decides).
std::optional<std::string> TrafficAddress(std::string_view name);

// Reports a refused destination: "<client>: <destination> is outside ZYN_NET_ALLOW". The
// default reporter writes the line to standard error; programs pass their logger's.
void ReportRefusedTraffic(std::string_view client, std::string_view destination);
void SetRefusedTrafficReporter(std::function<void(const std::string&)> reporter);

}  // namespace zyn::platform
