// The collector contract of the diagnostics program. A collector is one function
//   DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params)
// whose rows carry the category's name (params "category") in their Category field. It
// reads what it needs from the run parameters, catches and logs its own failures per host
// and per item, and may add keys for the collectors after it. The collection loop guards
// each call: what escapes a collector is logged and the next category runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/core/Value.h"
#include "support/diag/valueClasses.h"

namespace zyn {
class Logger;
namespace ZynDBUtil {
class ConnectionFinder_Base;
}
}  // namespace zyn

namespace zyn::diag {

class HWBoxConfig;
class WMICache2;

// Keys of the plain run parameters (RunParams::values).
inline constexpr const char* kLocalSystem = "localSystem";    // text: the server under study
inline constexpr const char* kLocalHost = "localHost";        // text: the host zyndiag runs on
inline constexpr const char* kCollectNetworkHosts = "collect_networkhosts";  // list of upper-case texts
inline constexpr const char* kQuick = "quick";                // bool
inline constexpr const char* kDumpCounters = "dumpcounters";  // bool
inline constexpr const char* kDumpFeatures = "dumpfeatures";  // bool
inline constexpr const char* kExtended = "extended";          // bool
inline constexpr const char* kProgramVersion = "programVersion";
inline constexpr const char* kProgramShortVersion = "programShortVersion";
inline constexpr const char* kNetworkTest = "networktest";    // bool
inline constexpr const char* kBaseAppDir = "baseAppDir";      // the program folder
inline constexpr const char* kLocalAppDir = "localAppDir";
inline constexpr const char* kExtractedAppDir = "extractedAppDir";  // the shipped files
inline constexpr const char* kDoServerDump = "doServerDump";  // bool
inline constexpr const char* kHosts = "hosts";                // list of upper-case texts
inline constexpr const char* kNetworkProblemsFound = "networkproblemsfound";  // bool
inline constexpr const char* kMachines = "machines";          // the hosts WMI reached
inline constexpr const char* kCategory = "category";          // the category being collected

// The run parameters: one per run, created by the run driver, completed before the
// collection and handed to every collector. The shared objects are none until
// initializeParams sets them (cfDB stays none when no database was found).
struct RunParams {
  Dict values;
  std::shared_ptr<ZynDBUtil::ConnectionFinder_Base> cfDB;
  std::shared_ptr<WMICache2> WMICache;
  std::shared_ptr<HWBoxConfig> hwConfig;
  std::shared_ptr<Logger> logger;  // the program's logger, for the database commands

  // A text key; empty text when missing or not text.
  std::string text(const char* key) const;
  // A key's truth (missing: false).
  bool flag(const char* key) const;
  // A list key as texts (missing: none).
  std::vector<std::string> texts(const char* key) const;
  void setTexts(const char* key, const std::vector<std::string>& items);
};

using CollectFunction = DiagResultSet (*)(const std::shared_ptr<Logger>& logger, RunParams& params);

// What the live server gives a server dump (category ServerDump): status "ok" when the
// server answered; the entries are (component, file or host name, data).
struct LiveServerDump {
  std::string status = "nok";
  std::optional<std::string> extended_report;
  std::vector<std::pair<std::string, std::string>> stack_trace, tracing, update_manager, sql_log,
      server_crash_dump, host_files;
};

}  // namespace zyn::diag
