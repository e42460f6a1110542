// The database analysis module: loaded with the collectors, but no category, window or
// command uses it yet; its results are empty.
#pragma once

#include <memory>

#include "support/core/Value.h"
#include "support/diag/collector.h"

namespace zyn::diag::collectDatabaseAnalysis {

// No rows.
DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params);
// Prints "analysis_results" and gives the sections general, jobstore, logging and
// storage_server, each empty.
Dict getAnalysisResults(const std::shared_ptr<Logger>& statuslogger, const std::shared_ptr<Logger>& logger,
                        RunParams& params);

}  // namespace zyn::diag::collectDatabaseAnalysis
