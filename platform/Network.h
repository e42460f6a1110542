// Where real network traffic of the programs may go. ZYN_NET_ALLOW lists address ranges
// ("127.0.0.0/8,10.9.0.5"); with it set, the echo, DNS, HTTP, FTP and iperf3 clients and
// the server finder refuse every other destination as unreachable and report it. Unset:
// every destination.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Echoes and DNS answers the local host's description gives (a fixture host's "echo" and
// "dns"). The echo and DNS clients ask these first: a described destination sees no real
// traffic, so ZYN_NET_ALLOW does not apply to it; anything not described goes out as above.
struct DescribedEcho {
  int error = 0;                   // the echo fails with this Windows socket error (10013)
  std::vector<double> roundTrips;  // milliseconds, of the replies received
  double lossPercent = 0;
};
struct DescribedDnsAnswer {
  enum class Kind { Addresses, UnknownName, Failure, Silence };
  Kind kind = Kind::Addresses;
  std::vector<std::string> addresses;  // IPv4 address texts, in the server's order
};
// dest and server are matched as given (any case), then as the address the installation's
// name table gives them; none when not described.
std::optional<DescribedEcho> DescribedEchoTo(std::string_view dest);
std::optional<DescribedDnsAnswer> DescribedDnsAnswerOf(std::string_view server, std::string_view name);

}  // namespace zyn::platform
