// The collector of the category ZynDB: what the server's SQL Server databases tell about
// its use — jobs, pages, media and production days, maintenance and housekeeping runs, the
// server's counters, resource categories, start/stop life cycle, queued tasks, the largest
// jobs, job counts and features, the database server's version and the database files —
// with the checks that judge it. Installations on PostgreSQL are not read.
//
// The row computations are public so that they can be run over rows given by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/Value.h"
#include "support/diag/collector.h"

namespace zyn::diag::collectZynDB {

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params);

// ---- time ----

// Seconds from 1901-01-01 to 2001-01-01, and to 1970-01-01.
inline constexpr std::int64_t kSeconds1901To2001 = 3155760000;
inline constexpr std::int64_t kSeconds1901To1970 = 2177452800;
// The window of the "Last Month" figures.
inline constexpr std::int64_t kLastMonthSeconds = 2592000;
inline constexpr std::int64_t kJobDays = 90;

// What the collector reads of the clock and the zone of the host it runs on.
struct Clock {
  std::int64_t utcSeconds = 0;  // now, seconds since 1970 UTC
  int dstOffsetWest = 0;        // the zone's daylight-saving offset, seconds west of UTC
  int localOffsetEast = 0;      // the offset of local time now, seconds east of UTC
};
// Empty: the system's clock and zone.
void setClock(std::function<Clock()> clock);
Clock now();
// O of the queries: 2001-01-01 in server seconds, moved by the daylight-saving offset.
std::int64_t timeOffset(const Clock& clock);
// A server time (seconds since 1901) as the queries show it: 2001-01-01 plus (value - O).
DateTime serverTime(std::int64_t value, std::int64_t offset);

// ---- queries ----

// The T-SQL of a query by its name ("LOG_COUNTERS_QUERY", ...), the time offset O written
// in. Unknown names are a KeyError.
std::string queryText(const std::string& name, std::int64_t offset = 0);
// Every query name, in the table's order.
std::vector<std::string> queryNames();
// The statement that switches the connection to a database.
std::string useStatement(const std::string& database);
// Blobs longer than this are not read.
inline constexpr std::int64_t kBlobLimit = 16 * 1024 * 1024;

// ---- computations over result rows ----

// Where rows go and what the run says.
struct Sink {
  DiagResultSet& results;
  std::string machine, category;
  bool quick = false;
  std::shared_ptr<Logger> logger;
  void add(const std::string& object, const Value& instance, const std::string& counter, const Value& value,
           const std::optional<DiagCheck>& check = std::nullopt) const;
};

double stddev(const std::vector<double>& values);

// The rows are those of the query named in each comment; nowServer is now in server
// seconds (since 1901).
void summaryRows(const Sink& sink, const std::vector<std::string>& columns, const List& row);  // one summary query
void maintenanceRows(const Sink& sink, const std::vector<List>& rows, std::int64_t nowServer);  // MAINTENANCE_QUERY
void housekeepingRows(const Sink& sink, const std::vector<List>& rows, std::int64_t nowServer);  // HOUSEKEEPING_QUERY
void counterRows(const Sink& sink, const std::vector<List>& rows);                              // LOG_COUNTERS_QUERY
// From the values of the installation history; today's date is given.
void installationAgeRows(const Sink& sink, const std::vector<std::string>& history, const DateTime& today);
// STARTSTOP_QUERY; nowLocal is the local time of the collecting host.
void startStopRows(const Sink& sink, const std::vector<List>& rows, const DateTime& nowLocal);
void queuedTaskRows(const Sink& sink, const std::vector<List>& rows);  // QUEUED_TASK_COUNT_QUERY
// Node name -> (order number, job name), from JOBSTORE_JOB_INFO_QUERY.
using JobTable = std::map<std::string, std::pair<Value, Value>>;
JobTable jobTable(const std::vector<List>& rows);
void sizeRows(const Sink& sink, const std::string& object, const std::vector<List>& rows, const JobTable& jobs);

// A job of JOBSTORE_OVERVIEW_QUERY.
struct OverviewJob {
  std::string uuid, id, order, name;
  std::int64_t created = 0, type = 0;
  std::int64_t bitfield = 0, ext = 0, ext2 = 0;
};
// The jobs created within the 90 days; those without a bit field are logged and left out.
std::vector<OverviewJob> recentJobs(const Sink& sink, const std::vector<List>& rows, std::int64_t nowServer);
// The JobStore JobStats rows; with dumpFile the summary spreadsheet is written too.
void jobCountRows(const Sink& sink, const std::vector<OverviewJob>& jobs, const std::string& dumpFile = {});
// A font's parameter dictionary from its stored description (binary XML or XML text); the
// corrupt-font row when its FontName says so.
void fontRows(const Sink& sink, const Value& displayName, std::string_view description);
// Press names by JDF device id, collected over the parameter sets.
using PressNames = std::map<std::string, std::vector<std::string>>;
void parameterSetRows(const Sink& sink, const Value& displayName, std::string_view sharingList,
                      std::string_view description, PressNames& presses);
void pressRows(const Sink& sink, const PressNames& presses);
void wunRows(const Sink& sink, std::int64_t count);
void jobStoreStatisticsRows(const Sink& sink, const std::vector<List>& rows);  // JOBSTORE_STATISTICS_QUERY

// ---- the collector-wide record and the result callbacks of the database commands ----

struct CollectZynDBDict {
  std::string category, server;
  DiagResultSet* results = nullptr;
  bool quick = false;
  std::shared_ptr<Logger> logger;
  // What collectDBSizeInfo needs of the run.
  Dict params;
  std::shared_ptr<WMICache2> wmi;
};
CollectZynDBDict& collectZynDBDict();

void collectSQLVersion(const Value& context, const std::vector<List>& rows, const std::vector<std::string>& description);
void collectDBSizeInfo(const Value& context, const std::vector<List>& rows, const std::vector<std::string>& description);
// Not called by anything: the rows of an index-fragmentation statement.
void collectIndexInfo(const Value& context, const std::vector<List>& rows, const std::vector<std::string>& description);

// SQLDump*.mdmp files below a folder changed within the last 24 hours (links not followed).
int countMinidumps(const std::string& folder, std::int64_t nowUtc);

// ---- checks ----

DiagCheck NotTooManyFontsCheck(std::int64_t count);
DiagCheck checkCorruptedFont(const std::string& fontName);
DiagCheck JDFDeviceCheck(const std::string& deviceId);
DiagCheck ActiveFinishedJobsCheck(std::int64_t count);
DiagCheck TooManyWUNSCheck(std::int64_t count);
DiagCheck FragmentsCheck(const std::string& file, std::int64_t fragments);
DiagCheck CompressedFileCheck(const std::string& file, bool compressed);
DiagCheck checkSQLVersion(int major);
DiagCheck checkSQLMiniDumpCount(int count, const std::string& folder);
// Not called by anything.
DiagCheck SlateFerryCorrectlyEnabled(const std::shared_ptr<Logger>& logger, const Value& value);

}  // namespace zyn::diag::collectZynDB
