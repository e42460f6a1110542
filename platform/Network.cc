#include "platform/Network.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/Host.h"

namespace zyn::platform {

namespace {

std::optional<std::uint32_t> Address(std::string_view text) {
  in_addr a{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

bool InRange(std::string_view range, std::uint32_t address) {
  auto slash = range.find('/');
  auto base = Address(range.substr(0, slash));
  if (!base) return false;
  int bits = 32;
  if (slash != std::string_view::npos) {
    std::string_view b = range.substr(slash + 1);
    if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string_view::npos) return false;
    bits = std::stoi(std::string(b));
    if (bits > 32) return false;
  }
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (*base & mask) == (address & mask);
}

// The local host's answer for a destination as given, else for its address in the name
// table ("" and "." name the local host only to the host layer, not to a resolver).
template <class Ask>
auto AskDescribed(std::string_view dest, const Ask& ask) {
  const Installation& inst = Current();
  auto answer = ask(inst.local(), dest);
  if (!answer && !dest.empty() && dest != ".")
    if (auto address = inst.resolve(dest); address && !address->empty() && *address != dest)
      answer = ask(inst.local(), *address);
  return answer;
}

std::mutex gReporterMu;
std::function<void(const std::string&)> gReporter;

}  // namespace

bool TrafficAllowed(std::string_view ipv4) {
  const char* allow = std::getenv(kNetAllowEnv);
  if (!allow) return true;
  auto address = Address(ipv4);
  if (!address) return false;
  std::string_view ranges(allow);
  while (!ranges.empty()) {
    auto comma = ranges.find(',');
    std::string_view r = ranges.substr(0, comma);
    while (!r.empty() && r.front() == ' ') r.remove_prefix(1);
    while (!r.empty() && r.back() == ' ') r.remove_suffix(1);
    if (InRange(r, *address)) return true;
    if (comma == std::string_view::npos) break;
    ranges.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::string> TrafficAddress(std::string_view name) { return Current().trafficAddress(name); }

std::optional<DescribedEcho> DescribedEchoTo(std::string_view dest) {
  return AskDescribed(dest, [](const Host& h, std::string_view d) { return h.describedEcho(d); });
}

std::optional<DescribedDnsAnswer> DescribedDnsAnswerOf(std::string_view server, std::string_view name) {
  return AskDescribed(server, [name](const Host& h, std::string_view s) { return h.describedDns(s, name); });
}

void ReportRefusedTraffic(std::string_view client, std::string_view destination) {
  std::string line = std::string(client) + ": " + std::string(destination) + " is outside " + kNetAllowEnv;
  std::function<void(const std::string&)> r;
  {
    std::lock_guard lock(gReporterMu);
    r = gReporter;
  }
  if (r)
    r(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

void SetRefusedTrafficReporter(std::function<void(const std::string&)> reporter) {
  std::lock_guard lock(gReporterMu);
  gReporter = std::move(reporter);
}

}  // namespace zyn::platform
