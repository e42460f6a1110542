// Reachability of a host by ICMP echo, for the diagnostic rows "Ping Status", "Ping Delay",
// "Ping Min Delay", "Ping Max Delay" and "Ping Percent Lost".
//
// The echo uses an unprivileged ICMP datagram socket where net.ipv4.ping_group_range lets
// the process have one, else a raw ICMP socket (root or CAP_NET_RAW). IPv4 only.
#pragma once

#include "support/net/Socket.h"

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace zyn {

class Logger;

// Round trips in milliseconds of the replies received, and the fraction of messages that
// got none (0 to 1). Without any reply: longest 0, shortest 999999999, average 0, loss 1.
struct EchoResult {
  double longest = 0;
  double shortest = 999999999;
  double average = 0;
  double loss = 1.0;
};

// The record of a run from its messages' round trips (absent: no reply). An empty run
// counts as wholly lost.
EchoResult SummariseEchoes(std::span<const std::optional<double>> roundTrips);

// Sends count echo messages of 64 bytes to dest (name or IPv4 address), one after
// another (identifier the process number modulo 65536, sequence numbers from 0), waits up
// to timeoutMs for each reply and starts the messages about 1000 ms apart. A message that
// cannot be sent (no route) counts as lost. Throws ResolverError when dest does not
// resolve, SocketError when no ICMP socket can be opened (10013 for missing rights), and
// std::invalid_argument for count < 1 or timeoutMs < 0. A destination the local host's
// description answers for (platform::DescribedEchoTo) sees no message: its round trips and
// loss come back at once, or its error as SocketError.
EchoResult IcmpEcho(const std::string& dest, int timeoutMs, int count);

// What get_ping_results calls for the echo; callers pass a stand-in down from their tests.
using EchoFacility = std::function<EchoResult(const std::string& dest, int timeoutMs, int count)>;

struct PingResult {
  std::string status;  // "ok", or "failed" when more than 25 percent were lost
  double longest = 0;
  double shortest = 0;
  double average = 0;
  double loss = 0;  // fraction, as the echo gives it
};

// Pings dest_addr with count messages, waiting up to timeout seconds for each reply, through
// echo (empty: IcmpEcho); the logger is accepted and not used. Errors of the echo pass to
// the caller unchanged.
inline constexpr double kPingTimeout = 2;  // seconds
inline constexpr int kPingCount = 4;
PingResult get_ping_results(Logger* logger, const std::string& dest_addr, double timeout = kPingTimeout,
                            int count = kPingCount, const EchoFacility& echo = {});

}  // namespace zyn
