/*
 * Gathers the local host's ping and adapter rows and reduces them to the rules that failed.
 * getNetWorkWarningsErrors calls collectNetWorkChecks and picks cells from each row by index. Both
 * take the process-wide environment by default, so a replacement must be set before they are
 * called.
 */
#include "groundwork/gwk_network_check_utils.h"

#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/diag/diagUtils.h"

namespace groundwork {

namespace {

constexpr const char* kNetworkCategory = "Network";

NetworkEnv& Env() {
  static NetworkEnv env;
  return env;
}

}  // namespace

void set_network_env(NetworkEnv env) { Env() = std::move(env); }
const NetworkEnv& network_env() { return Env(); }

DiagResultSet collectNetWorkChecks(const std::shared_ptr<zyn::Logger>& logger, const NetworkEnv& env) {
  namespace net = zyn::diag::collectNetworkInfo;
  DiagResultSet out;
  // The wizard names the host in lower case, whatever case the system gives.
  const std::string host = zyn::LowerAscii(zyn::diag::getLocalHost());
  net::addPingRows(logger, out, kNetworkCategory, host, env, net::FailureLog::Wizard);
  // A cache of its own: the connection belongs to the calling thread.
  zyn::diag::WMICache2 cache(logger);
  // Without a WMI connection the adapter rows are left out and the ping rows still come back.
  if (auto wmi = cache.getProvider(host))
    net::addAdapterRows(logger, out, kNetworkCategory, host, wmi, env, net::FailureLog::Wizard);
  return out;
}

std::vector<NetworkProblem> getNetWorkWarningsErrors(const std::shared_ptr<zyn::Logger>& logger,
                                                     const NetworkEnv& env) {
  std::vector<NetworkProblem> out;
  for (const auto& row : collectNetWorkChecks(logger, env).rows) {
    const zyn::Value& result = (*row)[idxCheckResult];
    const zyn::Value& description = (*row)[idxCheckDescription];
    // Only an explicit false counts as failed. A failed row without a description is dropped, and
    // the level is read as a number only for rows that are kept.
    if (result == zyn::Value(false) && !description.str().empty())
      out.emplace_back(static_cast<int>((*row)[idxCheckLevel].asInt()), description.str());
  }
  return out;
}

}  // namespace groundwork
