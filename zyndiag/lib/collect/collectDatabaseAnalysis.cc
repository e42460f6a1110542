/*
 * Returns an empty result set and a dictionary of four empty sections, without using the run
 * parameters.
 */
#include "zyndiag/lib/collect/collectDatabaseAnalysis.h"

#include "support/core/Logger.h"

namespace zyn::diag::collectDatabaseAnalysis {

DiagResultSet collect(const std::shared_ptr<Logger>&, RunParams&) { return {}; }

Dict getAnalysisResults(const std::shared_ptr<Logger>&, const std::shared_ptr<Logger>& logger, RunParams&) {
  Dict results;
  try {
    Print("analysis_results");
    for (const char* section : {"general", "jobstore", "logging", "storage_server"}) results.set(section, Dict());
  } catch (const std::exception&) {
    // Logged rather than passed on, so the caller still gets the sections set so far.
    if (logger) logger->exceptionError("Error in getAnalysisResults");
  }
  return results;
}

}  // namespace zyn::diag::collectDatabaseAnalysis
