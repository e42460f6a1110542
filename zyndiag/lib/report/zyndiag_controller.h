// The dump tree model: a server dump turned into the tree the window shows, one branch per
// system, built from the system's rows, the server's report and the stored logs. No window
// code: the window only reads the nodes, so the model is tested without a display.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/Value.h"
#include "zyndiag/lib/report/treeNodes.h"

namespace zyn {
class Logger;
}

namespace zyn::diag {

class ServerDumpData;
class ServerDumpDataCollection;

inline constexpr const char* kBasicModeInfo =
    "%s not available in the basic analysis mode. Enable the extended analisys mode in the Options menu to "
    "collect this information.";
// What the window shows (caption, text) when a system's tree could not be built.
inline constexpr const char* kTreeErrorCaption = "Info";
inline constexpr const char* kTreeErrorText = "Error building tree view. See log for more info.";

// ---- tables ----

struct InstanceGroup {
  std::string name;  // "host instance", or "host value-of-groupKey" / "host ?N" with a key
  std::string host;
  Table pairs;  // (counter, value), ordered by counter
  MessageBoard board;
};
inline const Columns kPropertyValueColumns = {"Property", "Value"};
// In order of first appearance.
std::vector<InstanceGroup> getObjectsListDataInstance(const DumpRows& rows, const std::vector<std::string>& objectNames,
                                                      std::string_view groupKey = {});
// The same without a group key.
std::vector<InstanceGroup> getObjectsListData(const DumpRows& rows, const std::vector<std::string>& objectNames);
// The name a system is shown by: the main system by the host of its rows
// (getHostNameFromMainSystem), "main" while that is unknown; the others by their own name.
std::string getSystemDisplayName(const std::string& system, const DumpRows& mainRows);

ListData getPropertyValueListData(const DumpRows& rows, std::string_view category, std::string_view object,
                                  const std::vector<std::string>& excludedCounters = {});
ListData getObjectsListDataMessageBoard(const DumpRows& rows, const std::vector<std::string>& objectNames);
ListData getEventlogListData(const DumpRows& rows);
struct StartStopData {
  ListData summary, details;
};
StartStopData getStartStopListData(const DumpRows& rows);
ListData getJobSizeStats(const DumpRows& rows, std::string_view object);
ListData getNetworkSharesListData(const DumpRows& rows);
// ValueError above kMaxDLLTableCells cells (binaries times hosts).
inline constexpr std::size_t kMaxDLLTableCells = 2000000;
ListData getDLLDifferencesListData(const DumpRows& rows);
ListData getDLLMissingExtraListData(const DumpRows& rows, std::string_view object);
ListData getServerRolesListData(const DumpRows& rows);
ListData getNetworkSpeedListData(const DumpRows& rows);
ListData getCounterListData(const DumpRows& rows, std::string_view object);
ListData getDatabaseStatsListData(const DumpRows& rows);
// "1.5 GB" is 1536.0 (real), "200 MB" 200 (integer), unreadable 0.
Value convertSizeString(const Value& size);
bool isExtendedAnalysisMode(const DumpRows& rows);
std::string getHostNameFromMainSystem(const DumpRows& rows);

// Bytes shown as text: invalid UTF-8 (or an odd last byte of UTF-16LE) becomes U+FFFD.
std::string ShowUtf8(std::string_view bytes);
std::string ShowUtf16Le(std::string_view bytes);

// ---- the tree ----

// The tree of one system, or none when it has no rows or building fails; a failure is
// logged with its traceback and sets *failed.
NodePtr buildTreeNode(const std::shared_ptr<Logger>& logger, const Dict& params, const ServerDumpData& data,
                      bool* failed = nullptr);
// "Systems" with main's tree first, then the others in collection order; none without main.
// The systems whose tree failed are listed in *failedSystems (the window then shows
// kTreeErrorText).
NodePtr buildTreeNodes(const std::shared_ptr<Logger>& logger, const Dict& params,
                       const ServerDumpDataCollection& collection, std::vector<std::string>* failedSystems = nullptr);

}  // namespace zyn::diag
