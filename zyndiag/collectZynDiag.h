// The spine of a collection run: the categories and their collectors, the run parameters
// completed before a run and released after it, the loop over the selected categories with
// the program's header and trailer rows, and the server dump with the other hosts' data
// collected through PsExec.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "zyndiag/Options.h"
#include "support/diag/collector.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/report/serverDump.h"

namespace zyn::ZynDBUtil {
class ConnectionFinder_Base;
}

namespace zyn::diag {

struct Category {
  const char* name;
  CollectFunction collect;
};
using CategoryTable = std::vector<Category>;

// The categories in the order they run and are listed (categories.cc).
const CategoryTable& categoryEntryPoints();
// The live server's data for a server dump (category ServerDump).
LiveServerDump getServerDump(const std::shared_ptr<Logger>& statuslogger, const std::shared_ptr<Logger>& logger,
                             RunParams& params);
// Shrinks the server's database files: mode "file" (data) or "log".
void shrinkdatabases(const std::shared_ptr<Logger>& logger, RunParams& params, const std::string& mode);

// What a run reaches outside; the defaults are the real facilities, tests replace members.
struct CollectionEnv {
  CollectionEnv();
  CategoryTable categories;
  std::function<LiveServerDump(const std::shared_ptr<Logger>&, const std::shared_ptr<Logger>&, RunParams&)>
      liveServerDump;
  // The database finder of a host; none when no database is found.
  std::function<std::shared_ptr<ZynDBUtil::ConnectionFinder_Base>(const std::shared_ptr<Logger>&,
                                                                  const std::string& host)>
      makeFinder;
  // The pause between two looks for a remote result file.
  std::function<void(int seconds)> sleep;
  // How long one PsExec run may take before it is ended: the setting ZYN_PSEXEC_TIMEOUT
  // (seconds), default 15 minutes.
  int psexecTimeoutSeconds;
  // Categories whose collector failed in this run (the loop counts them).
  int failedCategories = 0;
  // Outputs asked for besides the report or dump (the hosts file) that were not written.
  int failedOutputs = 0;
};

// 3 s between looks, 30 s at most, for a remote host's result file.
inline constexpr int kRemotePollSeconds = 3;
inline constexpr int kRemoteWaitSeconds = 30;
inline constexpr const char* kRemoteResultFile = "zyndiag.zip";

// A finder that cannot be built or a role table that cannot be read is logged, the other
// keys are completed, and the failure is raised: it ends the run.
void initializeParams(const std::shared_ptr<Logger>& logger, const Options& options, RunParams& params,
                      CollectionEnv& env);
void finalizeParams(const std::shared_ptr<Logger>& logger, const Options& options, RunParams& params);
std::vector<Category> getCategories(const std::shared_ptr<Logger>& logger, const Options& options,
                                    const CategoryTable& table);
// The check of a host's WMI connection; none when connected.
std::optional<DiagCheck> checkWMIConnection(bool connected, const std::string& host);
// Starts the command line on the connection's host (Win32_Process.Create) and waits one
// second for it to get going; false (logged) when the host refuses.
bool WMICreateProcess(const std::shared_ptr<Logger>& logger, const WmiConnection& connection,
                      const std::string& commandLine);
DiagResultSet collectZynDiag(const std::shared_ptr<Logger>& statuslogger, const std::shared_ptr<Logger>& logger,
                             const Options& options, RunParams& params, CollectionEnv& env);
// Host name (as in "hosts") to the data its zyndiag collected, in the order of the hosts.
using RemoteResults = std::vector<std::pair<std::string, std::shared_ptr<ServerDumpData>>>;
RemoteResults collectRemoteZynDiag(const std::shared_ptr<Logger>& statuslogger, const std::shared_ptr<Logger>& logger,
                                   const Options& options, RunParams& params, CollectionEnv& env);
std::shared_ptr<ServerDumpDataCollection> collectServerDump(const std::shared_ptr<Logger>& statuslogger,
                                                            const std::shared_ptr<Logger>& logger,
                                                            const Options& options, RunParams& params,
                                                            CollectionEnv& env);

// Whether a name may stand for a host in a share path and a command line: letters,
// digits, "-", "_" and ".", not beginning with "-" or ".", at most 255 characters.
bool isHostName(const std::string& name);

}  // namespace zyn::diag
