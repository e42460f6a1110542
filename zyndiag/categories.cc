// The categories of a collection and what the run reaches of the modules that come with
// them. A collector that is not built yet has the stand-in: the category runs, adds no rows
// and says so in the log. Building a collector replaces its stand-in here, one line each.
#include "support/core/Logger.h"
#include "zyndiag/collectZynDiag.h"
#include "zyndiag/lib/collectZynInfo.h"
#include "zyndiag/lib/dbCommandRunner.h"

namespace zyn::diag {

namespace {

DiagResultSet collectNotBuilt(const std::shared_ptr<Logger>& logger, RunParams& params) {
  if (logger) logger->info("The collector of " + params.text(kCategory) + " is not built yet: no rows");
  return {};
}

}  // namespace

const CategoryTable& categoryEntryPoints() {
  static const CategoryTable table = {
      {"ZynDB", collectNotBuilt},        // collectZynDB
      {"ZynInfo", collectZynInfo::collect},
      {"EventLog", collectNotBuilt},     // collectEventLog
      {"NetworkInfo", collectNotBuilt},  // collectNetworkInfo
      {"ServerDump", collectNotBuilt},   // collectZynLive
      {"SystemInfo", collectNotBuilt},   // collectSystemInfo
      {"SystemPerf", collectNotBuilt},   // collectSystemPerf
  };
  return table;
}

LiveServerDump getServerDump(const std::shared_ptr<Logger>&, const std::shared_ptr<Logger>& logger, RunParams&) {
  if (logger) logger->info("The live server dump is not built yet: nothing taken from the server");
  return {};
}

void shrinkdatabases(const std::shared_ptr<Logger>& logger, RunParams& params, const std::string& mode) {
  shrinkdatabases(logger, params.text(kLocalSystem), params.cfDB.get(), mode);
}

}  // namespace zyn::diag
