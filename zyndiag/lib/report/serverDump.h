// The server dump: per system the diagnostic rows, the server's report, the components'
// stack dumps and tracing, recent logs, hosts files and crash dumps, in one zip archive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/core/Logger.h"
#include "zyndiag/lib/perf/ZynPerf.h"
#include "support/diag/valueClasses.h"

namespace zyn {
class ZipFile;
struct ZipInfo;
struct ZipWriteEntry;
}

namespace zyn::diag {

inline constexpr const char* sdZynDiag = "zyndiag";
inline constexpr const char* sdExtendedReport = "extended_report";
inline constexpr const char* sdStackTrace = "stack_trace";
inline constexpr const char* sdTracing = "tracing";
inline constexpr const char* sdUpdateManagerLog = "update_manager_log";
inline constexpr const char* sdSQLServerLog = "sql_server_log";
inline constexpr const char* sdHostFiles = "host_files";
inline constexpr const char* sdServerCrashDump = "server_crash_dump";
inline const std::vector<std::string> sdTXTTypes = {sdStackTrace, sdTracing, sdUpdateManagerLog, sdSQLServerLog,
                                                    sdHostFiles};
inline const std::vector<std::string> sdBINTypes = {sdServerCrashDump};

// What a loaded archive may hold. Dumps come from outside (FTP, remote hosts, a user's
// file), so nothing is expanded before the directory passes these bounds. The defaults
// are above what the collectors put into a dump.
struct DumpLimits {
  std::uint64_t maxEntries = 100000;
  std::uint64_t maxEntrySize = std::uint64_t(1) << 30;  // 1 GiB
  std::uint64_t maxTotalSize = std::uint64_t(8) << 30;  // 8 GiB
  // Deflate cannot pack better than about 1032:1; above that the sizes lie.
  std::uint64_t maxRatio = 1100;
  std::uint64_t ratioMinSize = std::uint64_t(1) << 20;
};
// ValueError naming the first bound the archive's directory breaks.
void checkDumpLimits(const ZipFile& zip, const DumpLimits& limits);

// Entry name to data, in insertion order; setting a name again replaces its data in place.
using DumpEntries = std::vector<std::pair<std::string, std::string>>;

class ServerDumpData {
 public:
  explicit ServerDumpData(std::shared_ptr<Logger> logger = nullptr);

  void setDiagResults(const DiagResultSet& resultSet);
  void setDiagResults(std::optional<TSV> table) { diagResults_ = std::move(table); }
  const std::optional<TSV>& getDiagResults() const { return diagResults_; }
  void setExtendedReport(std::string report) { extendedReport_ = std::move(report); }
  const std::string& getExtendedReport() const { return extendedReport_; }

  void setStackTrace(const std::string& component, const std::string& text);
  void setTracing(const std::string& component, const std::string& text);
  void setUpdateManagerLog(const std::string& name, const std::string& text);
  void setSQLServeLog(const std::string& name, const std::string& bytes);  // UTF-16LE without BOM
  void setHostFile(const std::string& host, const std::string& text);
  void setServerCrashDumps(const std::string& name, const std::string& bytes);
  const DumpEntries& getStackTraces() const { return kind(sdStackTrace); }
  const DumpEntries& getTracing() const { return kind(sdTracing); }
  const DumpEntries& getUpdateManagerLog() const { return kind(sdUpdateManagerLog); }
  const DumpEntries& getSQLServerLog() const { return kind(sdSQLServerLog); }
  const DumpEntries& getHostFiles() const { return kind(sdHostFiles); }
  const DumpEntries& getServerCrashDumps() const { return kind(sdServerCrashDump); }

  std::vector<std::string> getDataKeys() const;
  std::string str() const;  // "<ServerDumpData (zyndiag, stack_trace)>"
  void clear();
  // Entry names that would give one archive name twice ("a/b" and "a_b") are written as
  // the first free of name_2, name_3 ...; names that need no change keep theirs.
  void save(ZipFile& zip, const std::string& system) const;
  // Names that would leave the folder they are extracted into (absolute, a drive, a ".."
  // part, an empty or "." system) are passed over. The archive is held to the default limits.
  void load(ZipFile& zip, const std::string& system);
  // Takes in another system's data: its rows after these (the rows of a table of other
  // columns are refused with ValueError, nothing changed), its report after this one's
  // (a line end between), and its entries, an entry of the same kind and name replacing ours.
  void merge(const ServerDumpData& other);

 private:
  friend class ServerDumpDataCollection;
  // An entry of an open archive that a load takes, with its name's (system, kind, file).
  struct TakenEntry {
    const ZipInfo* info;
    std::vector<std::string> parts;
  };
  // The system's entries in archive order, stamped when; the rows document is kept in texts.
  void entries(const std::string& system, const DateTime& when, std::vector<ZipWriteEntry>& out,
               std::vector<std::unique_ptr<std::string>>& texts) const;
  // Reads entries within the limits, counting what all the reads of one load inflate.
  struct DumpReading {
    const DumpLimits& limits;
    std::uint64_t inflated = 0;
    std::string read(ZipFile& zip, const std::string& name);
  };
  // The given entries of an open archive, all of this system.
  void loadEntries(ZipFile& zip, const std::vector<TakenEntry>& entries, DumpReading& reading);
  std::size_t kindIndex(const std::string& name) const;
  const DumpEntries& kind(const std::string& name) const;
  // A name already there gets the new data in its place.
  void add(const std::string& kind, const std::string& name, std::string data);
  std::shared_ptr<Logger> logger_;
  std::optional<TSV> diagResults_;
  std::string extendedReport_;
  std::vector<std::pair<std::string, DumpEntries>> kinds_;  // text kinds, then binary kinds
  std::vector<std::unordered_map<std::string, std::size_t>> names_;  // per kind: name -> position
};

class ServerDumpDataCollection {
 public:
  using Systems = std::vector<std::pair<std::string, std::shared_ptr<ServerDumpData>>>;
  explicit ServerDumpDataCollection(std::shared_ptr<Logger> logger = nullptr, DumpLimits limits = {});

  void setServerDumpData(const std::string& system, std::shared_ptr<ServerDumpData> data);
  const Systems& getServerDumpDataCollection() const { return systems_; }
  std::shared_ptr<ServerDumpData> getMainServerDumpData() const;
  std::vector<std::string> getDataKeys() const;
  std::string str() const;
  // Written beside the path and renamed over it when complete: a failure leaves the old dump.
  // A system name that is no safe folder name ("", "..", "C:", "a/b") is written as one,
  // made unique as entry names are.
  // shown: the name logged for the file when path reaches it another way (through a
  // descriptor held by the caller).
  void save(const std::string& path, const std::string& shown = {}) const;
  // One pass over the archive; entries that load passes over are logged as unexpected.
  void load(const std::string& path, const std::string& shown = {});
  // As load, but a failure leaves what the collection held (the window keeps its view).
  void loadOrKeep(const std::string& path, const std::string& shown = {});
  // Called after each system's entries are taken in; a test stops a save halfway through it.
  std::function<void(const std::string& system)> afterSystemSaved;

 private:
  std::shared_ptr<Logger> logger_;
  DumpLimits limits_;
  Systems systems_;
};

}  // namespace zyn::diag
