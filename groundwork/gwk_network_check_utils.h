// The local host's network set-up as the readiness checks see it: the diagnostics
// program's network rows for this host alone, and the failed rules among them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/diag/collectNetworkInfo.h"
#include "support/diag/valueClasses.h"

namespace groundwork {

using zyn::diag::DiagResultSet;
using zyn::diag::idxCategory;
using zyn::diag::idxCheckDescription;
using zyn::diag::idxCheckLevel;
using zyn::diag::idxCheckResult;
using zyn::diag::idxCheckSolution;
using zyn::diag::idxCounter;
using zyn::diag::idxInstance;
using zyn::diag::idxMachine;
using zyn::diag::idxObject;
using zyn::diag::idxValue;
using zyn::diag::kDiagCheckLevelError;
using zyn::diag::kDiagCheckLevelInfo;
using zyn::diag::kDiagCheckLevelWarning;
using zyn::diag::sdDiagResultKeys;

// The echo and DNS query the collector uses; empty members are the real ones.
using NetworkEnv = zyn::diag::collectNetworkInfo::NetworkEnv;
// Process-wide, for the network check; tests set stand-ins between cases.
void set_network_env(NetworkEnv env);
const NetworkEnv& network_env();

// The rows of the local host (category "Network"): its pings and names, then its
// IP-enabled adapters. Failures are logged; the rows gathered so far come back.
DiagResultSet collectNetWorkChecks(const std::shared_ptr<zyn::Logger>& logger, const NetworkEnv& env = network_env());

using NetworkProblem = std::pair<int, std::string>;  // check level, description
// The failed rules with a description among the rows of collectNetWorkChecks, in order.
std::vector<NetworkProblem> getNetWorkWarningsErrors(const std::shared_ptr<zyn::Logger>& logger,
                                                     const NetworkEnv& env = network_env());

}  // namespace groundwork
