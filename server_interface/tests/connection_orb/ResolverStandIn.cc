/*
 * Answers getaddrinfo for chosen names from a table that tests fill, and hands other names on to
 * the next definition in library search order. StandInResolves stores a name's answers, each
 * lookup of that name advances its count and picks one, and StandInLookups reads the count back.
 * All three take the same mutex, since lookups may run on other threads than the test's.
 */
#include "server_interface/tests/connection_orb/ResolverStandIn.h"

#include <dlfcn.h>
#include <netdb.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace zyn_test {
namespace {

struct Entry {
  std::vector<std::vector<std::string>> answers;
  int lookups = 0;
};

std::mutex gMu;
std::map<std::string, Entry>& Table() {
  static std::map<std::string, Entry> table;
  return table;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
GetAddrInfo Real() {
  // RTLD_NEXT skips this program's own getaddrinfo; calling it by name here would recurse.
  static const auto real = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return real;
}

}  // namespace

void StandInResolves(const std::string& name, std::vector<std::vector<std::string>> answers) {
  std::lock_guard lock(gMu);
  // Replacing the whole entry also resets the count, so a name given again starts at its new first
  // answer.
  Table()[name] = Entry{std::move(answers), 0};
}

int StandInLookups(const std::string& name) {
  std::lock_guard lock(gMu);
  const auto it = Table().find(name);
  return it == Table().end() ? 0 : it->second.lookups;
}

}  // namespace zyn_test

// Each answer's addresses go through the real resolver as numeric hosts (no lookup), with
// the caller's hints, chained: the C library's freeaddrinfo frees the chain node by node.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) noexcept {
  std::vector<std::string> answer;
  {
    std::lock_guard lock(zyn_test::gMu);
    // A null node is legal in getaddrinfo but cannot become a std::string key.
    const auto it = node ? zyn_test::Table().find(node) : zyn_test::Table().end();
    if (it == zyn_test::Table().end()) return zyn_test::Real()(node, service, hints, res);
    zyn_test::Entry& e = it->second;
    const size_t i = static_cast<size_t>(e.lookups++);
    // With two answers, lookups 0, 1 and 2 take answers 0, 1 and 1. An empty list leaves nothing
    // to chain, which ends in EAI_NONAME.
    if (!e.answers.empty()) answer = e.answers[std::min(i, e.answers.size() - 1)];
  }
  addrinfo numeric = hints ? *hints : addrinfo{};
  numeric.ai_flags |= AI_NUMERICHOST;
  addrinfo* head = nullptr;
  addrinfo** tail = &head;
  for (const std::string& address : answer) {
    addrinfo* one = nullptr;
    // An address refused under the caller's hints, such as an IPv6 one when AF_INET is asked for,
    // is left out and the rest still count.
    if (zyn_test::Real()(address.c_str(), service, &numeric, &one) != 0) continue;
    *tail = one;
    while (*tail) tail = &(*tail)->ai_next;
  }
  if (!head) return EAI_NONAME;
  *res = head;
  return 0;
}
