// The categories of a collection and what the run reaches of the modules that come with
// them. A collector that is not built yet has the stand-in: the category runs, adds no rows
// and says so in the log. Building a collector replaces its stand-in here, one line each.
#include "support/core/Logger.h"
#include "zyndiag/collectZynDiag.h"
#include "zyndiag/collectZynLive.h"
#include "zyndiag/lib/collect/collectEventLog.h"
#include "support/diag/collectNetworkInfo.h"
#include "zyndiag/lib/collect/collectSystemInfo.h"
#include "zyndiag/lib/collect/collectSystemPerf.h"
#include "zyndiag/lib/collect/collectZynDB.h"
#include "zyndiag/lib/collect/collectZynInfo.h"
#include "zyndiag/lib/sql/dbCommandRunner.h"

namespace zyn::diag {

namespace {

DiagResultSet collectNotBuilt(const std::shared_ptr<Logger>& logger, RunParams& params) {
  if (logger) logger->info("The collector of " + params.text(kCategory) + " is not built yet: no rows");
  return {};
}

}  // namespace

const CategoryTable& categoryEntryPoints() {
  static const CategoryTable table = {
      {"ZynDB", collectZynDB::collect},
      {"ZynInfo", collectZynInfo::collect},
      {"EventLog", collectEventLog::collect},
      {"NetworkInfo", collectNetworkInfo::collect},
      {"ServerDump", liveServerBuilt() ? CollectFunction(collectZynLive) : collectNotBuilt},
      {"SystemInfo", collectSystemInfo::collect},
      {"SystemPerf", collectSystemPerf::collect},
  };
  return table;
}

// Without the server interface the dump still takes the hosts' files.
LiveServerDump getServerDump(const std::shared_ptr<Logger>&, const std::shared_ptr<Logger>& logger,
                             RunParams& params) {
  static const LiveEnv env;
  if (!liveServerBuilt() && logger)
    logger->info("This zyndiag is built without the server interface: nothing taken from the server");
  return takeServerDump(logger, params, env);
}

void shrinkdatabases(const std::shared_ptr<Logger>& logger, RunParams& params, const std::string& mode) {
  shrinkdatabases(logger, params.text(kLocalSystem), params.cfDB.get(), mode);
}

}  // namespace zyn::diag
