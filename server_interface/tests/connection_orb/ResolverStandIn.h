// A stand-in for this machine's resolver in the test process, the ORB's own lookups
// included (getaddrinfo is defined in the test program, so it comes before the C
// library's): a name given here resolves to its answers, one per lookup in turn, the last
// one for every later lookup; any other name goes to the real resolver.
#pragma once

#include <string>
#include <vector>

namespace zyn_test {

void StandInResolves(const std::string& name, std::vector<std::vector<std::string>> answers);
int StandInLookups(const std::string& name);  // lookups of the name since StandInResolves

}  // namespace zyn_test
