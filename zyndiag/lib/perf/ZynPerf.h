// The typed table of the server dump (a type name, column names, rows of values) and the
// reader of the rows document zyndiag.xml.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Host.h"
#include "support/core/Logger.h"
#include "support/core/Value.h"

namespace zyn::diag {

inline constexpr const char* kDiagResultSet = "DiagResultSet";

class TSV {
 public:
  using Row = std::vector<Value>;
  // ValueError when a row has another number of values than there are columns.
  TSV(std::string type, std::vector<std::string> columns, std::vector<Row> rows = {});
  const std::string& type() const { return type_; }
  const std::vector<std::string>& keys() const { return columns_; }
  std::size_t size() const { return rows_.size(); }
  const Row& operator[](std::size_t i) const { return rows_.at(i); }
  std::vector<Row>::const_iterator begin() const { return rows_.begin(); }
  std::vector<Row>::const_iterator end() const { return rows_.end(); }
  // Appends the rows of a table of the same type and columns (ValueError otherwise).
  void extend(const TSV& other);
  // One value changed in place; the table keeps its shape.
  void set(std::size_t row, std::size_t column, Value v) { rows_.at(row).at(column) = std::move(v); }

 private:
  std::string type_;
  std::vector<std::string> columns_;
  std::vector<Row> rows_;
};

// Reads a rows document: DiagResultSet / DiagResult / one element per column, values as
// trimmed text. ValueError for a document that breaks that shape or is not well-formed.
TSV ParseDiagResultSet(std::string_view document);

// ---- typed-table forms ----

// (type, column names, rows) as a tuple of text, list of texts and list of row lists.
Value toBlob(const TSV& table);
// The inverse of toBlob; byte texts anywhere in it become texts (UTF-8 as they are).
// ValueError for data of another shape.
TSV TSVFromBlob(const Value& blob);
// Tab-separated text: the column names each in square brackets, then one line per row of
// the values' text forms; every line ends in LF.
std::string asTSV(const TSV& table);
// The positions of the named columns, in the order asked; KeyError for a name not there.
std::vector<std::size_t> getKeyIndexes(const TSV& table, const std::vector<std::string>& names);

// ---- event lists ----

struct Event {
  DateTime time;
  std::string kind;
  std::string text;
};
using EventList = std::vector<Event>;

// Columns read by the converters (extra columns are ignored; a missing one is a KeyError).
// Times are date-time values or texts "YYYY-MM-DD HH:MM:SS"; a row whose time reads as
// neither gives no event.
//   JobSummary: JobID, JobName, Start, Stop          -> "Job Start", "Job Stop"
//   JobLogEvents: JobID, TimeStamp, EventType, Message -> the event type
//   WindowsEventLog: the columns of getWindowsEventLog -> the event type
//   JobTPGroupEvents / JobTPEvents: JobID, TimeStamp, Group, Event -> "TP " + Event
//   PlayList: Name, Start, Stop                     -> "PlayList Start", "PlayList Stop"
EventList ConvertJobSummary2EventList(const TSV& table);
EventList ConvertJobLogEvents2EventList(const TSV& table);
EventList ConvertWindowsEventLog2EventList(const TSV& table);
EventList ConvertJobEvents2EventList(const TSV& table);
EventList ConvertPlayList2EventList(const TSV& table);
using EventConverter = EventList (*)(const TSV&);
// Table type -> its converter.
const std::map<std::string, EventConverter>& Convert2EventListMap();
// The events of every table whose type has a converter; other tables add nothing.
EventList ConvertTables2EventList(const std::vector<TSV>& tables);
// "Event Overview", then the events later than reference, sorted by time (equal times keep
// their order), one line each: the time as "%d/%m %H:%M:%S", the kind and the text, by TAB.
void showEvents(const std::shared_ptr<Logger>& logger, const EventList& events, const DateTime& reference);

// ---- names the process monitor and the event-log tools select ----

// Process names beginning with ZYNAROX, MCSHIELD, HRZX, FW_, S_, SQLSERVR or TP_, or equal
// to SYSTEM (without regard to case).
bool isZynaroXProcess(std::string_view name);
// Sources containing "Tarn\Roreruda" or "ynaro", or messages containing "Rebooting TP".
bool isZynaroEvent(std::string_view source, std::string_view message);
// "h:mm:ss" (hours may exceed 24; a fraction of seconds is dropped) in seconds; ValueError
// for any other form.
std::int64_t cvtm(std::string_view text);

// ---- performance counters ----

struct CounterPath {
  std::string machine, object, instance, counter;
  bool operator==(const CounterPath&) const = default;
};
// The parts of \\machine\object(instance)\counter (machine part optional: \object\counter);
// the inverse of composeCounter. ValueError for a text of another form.
CounterPath splitCounter(std::string_view path);

// A counter file: one counter path a line; blank lines and lines starting with "#" are
// skipped, surrounding blanks trimmed.
std::vector<std::string> ParseCounterList(std::string_view text);
// A threshold file: lines "counter path<TAB>threshold" (threshold "<x" or ">x"); blank and
// "#" lines skipped; ValueError for a line without a TAB or with a malformed threshold.
std::map<std::string, std::string> ParseCounterMap(std::string_view text);

// Counter path -> its samples in time order.
using CounterSamples = std::map<std::string, std::vector<double>>;
// The text log of relog (CSV: a header line of "(PDH-CSV 4.0)..." and the counter paths,
// then one line per sample time). Empty or blank values are no samples. Counters
// "Network Interface(i)\Bytes Total/sec" become value x 800 / the instance's
// "Current Bandwidth" sample of the same line (no bandwidth, or 0: no sample).
// ValueError when the text has no header line.
CounterSamples parseLogManCsv(std::string_view csv);

// "LogCounters": Machine, Object, Instance, Counter, Average, First, Last, Minimum, Maximum;
// counters without samples are left out.
TSV collectLogManCounters(const CounterSamples& samples);

inline constexpr std::size_t minsamples_required = 10;
struct CounterAlert {
  std::string counter, threshold;
  std::size_t samples = 0, beyond = 0;
  double share = 0;        // beyond / samples
  bool bottleneck = false;  // more than minsamples_required samples and share above 0.5
};
// Each counter with a threshold ("<x": samples below x are beyond, ">x": above) gives one
// alert, logged as a line; bottlenecks also as a warning. Counters without samples give none.
std::vector<CounterAlert> checkLogManOutputForAlerts(const std::shared_ptr<Logger>& logger,
                                                     const CounterSamples& samples,
                                                     const std::map<std::string, std::string>& thresholds);

// The counter collection of one host through the outside tools logman, typeperf and relog.
// Every run goes through the host layer's program runner; a tool that is not there, or
// that ends with another status than 0, makes the call answer false (or none).
class LogManITF {
 public:
  // name: the collection's name; folder: where the binary log is written on the host.
  LogManITF(std::shared_ptr<Logger> logger, std::string host, std::string name, std::string folder);
  bool query();
  // create (or update, when the collection exists) with a counter file, binary log,
  // sample interval "01:00".
  bool create(const std::string& counterFile);
  bool update(const std::string& counterFile);
  bool start();
  bool stop();
  bool remove();
  // The counters the host offers (typeperf -qx), one path a line.
  std::optional<std::vector<std::string>> availableCounters();
  // The wanted paths with $SQLSERVER and $ZYNAROX replaced, each "%" matching any text,
  // matched against the offered paths without regard to case, in the order wanted.
  static std::vector<std::string> chooseCounters(const std::vector<std::string>& wanted,
                                                 const std::vector<std::string>& offered,
                                                 const std::string& sqlServerObject,
                                                 const std::string& zynaroxObject);
  // The SQL Server object of the offered counters: "MSSQL$<instance>" or "SQLServer".
  static std::string sqlServerObject(const std::vector<std::string>& offered);
  // The binary log converted by relog to CSV and read by parseLogManCsv.
  std::optional<CounterSamples> parseLogManOutput();
  std::string binaryLog() const;

 private:
  bool runTool(const std::vector<std::string>& argv, std::string* output = nullptr);
  std::shared_ptr<Logger> logger_;
  std::string host_, name_, folder_;
};

// ---- job counters ----

// Counter path -> value.
using CounterMap = std::map<std::string, double>;
inline constexpr const char* kJobSummaryObject = "ZynaroX Log";
// Per job of a "JobSummary" table (JobID, JobName, Start, Stop, MediaCount, Pages, Errors):
// a counter table (Machine, Object, Instance, Counter, Value) of the object "ZynaroX Log",
// the job name the instance, with Duration (seconds), MediaCount, Media_Per_Hour, Pages,
// Pages_Per_Hour and Errors (the rates 0 for a duration of 0); keyed by JobID.
std::map<std::string, TSV> createJobSummaryCounterTSVMap(const std::string& machine, const TSV& jobSummary);
// A counter table's rows by their counter path; values that are no numbers are left out.
CounterMap CounterTSV2Map(const TSV& table);
// Any table with the columns Machine, Object, Instance, Counter and a value column (Value,
// or Average for "LogCounters").
CounterMap convertTable2CounterMap(const TSV& table);
// The counters of both; a counter in both gets the sum.
CounterMap MergeCounters(const CounterMap& a, const CounterMap& b);
struct CounterDiff {
  std::optional<double> before, after;
  double diff = 0;  // after - before, a missing side counting 0
};
// Every counter of either map.
std::map<std::string, CounterDiff> CounterDiffer(const CounterMap& before, const CounterMap& after);
// The difference of one counter, 0 when neither map had it.
double GetDiffer(const std::map<std::string, CounterDiff>& differ, const std::string& counter);

// ---- process monitor ----

// A Sysinternals tool's .exe ("pslist" -> pslist.exe) in the current folder, else in a folder
// of the local host's PATH; none when the host cannot run it there.
std::optional<std::string> getfullpath(const std::string& tool);
// Sets EulaAccepted (1) under HKCU\Software\Sysinternals\<tool> of the local host's registry;
// false (logged) when it cannot be written or the tool name is no single key name.
bool AcceptEULA(const std::shared_ptr<Logger>& logger, const std::string& tool);

// The instances of wmic's RAWXML output: per INSTANCE its PROPERTY names and VALUE texts
// (a property without VALUE is left out). ValueError for output that is not well-formed.
class RAWXML_Handler {
 public:
  using Instance = std::map<std::string, std::string>;
  static std::vector<Instance> parse(std::string_view document);
};

struct ProcInfo {
  std::string name;
  std::int64_t pid = 0;
  double cpuSeconds = 0;
  std::int64_t threads = 0, handles = 0;
  std::int64_t privateKB = 0, workingSetKB = 0, virtualKB = 0, pageFaults = 0;
  std::string commandLine;
};
struct ProcSample {
  DateTime time;
  std::map<std::string, std::vector<ProcInfo>> hosts;  // host -> its processes
};
// PsList's process table ("Name Pid Pri Thd Hnd Priv CPU Time Elapsed Time") and memory
// table (-m: "Name Pid VM WS Priv Priv Pk Faults NonP Page") into one list by process id.
// Lines that do not read are skipped. ValueError when neither table has its header.
std::vector<ProcInfo> parsePsList(std::string_view processes, std::string_view memory);

// Samples the processes of hosts with PsList and their command lines with wmic. A host
// whose tools fail is left out of the sample (logged); host names other than letters,
// digits, "-", "_" and "." are refused, as the tools read them as options.
class ProcMonitor {
 public:
  ProcMonitor(std::shared_ptr<Logger> logger, std::vector<std::string> hosts);
  ProcSample sample();

 private:
  std::shared_ptr<Logger> logger_;
  std::vector<std::string> hosts_;
};

inline constexpr std::size_t kProcTop = 30;
inline constexpr double kProcMinShare = 0.001;
// "ProcCounters" (Machine, Object "Process", Instance the process name, Counter, Value
// stop - start, Start, Stop, PIDCnt, RebootCnt): per host the names among the top 30 by
// CPU time used between the samples and the top 30 by private memory at the stop, each
// with a share of the host's total above 0.001; their counters "CPU Time" (seconds),
// "CPU Share", "Private KB", "Private Share", "Working Set KB", "Virtual KB", "Threads",
// "Handles" and "Page Faults". PIDCnt: process ids of the name in both samples together;
// RebootCnt: ids at the stop that the start did not have while it had the name.
TSV diff(const ProcSample& start, const ProcSample& stop);

// ---- Windows event logs ----

// The message, or when it is empty the insertion strings joined by ", ".
std::string SafeFormatMessage(const std::string& message, const std::vector<std::string>& insertionStrings);
// "WindowsEventLog": RecordNumber, EventLog, SourceName, EventType, ComputerName,
// TimeGenerated, EventID, Message; per host and log the events newest first, with minutes
// only those of the last minutes before now (local time), logged on as another user when
// credentials are given. A host whose WMI fails is logged and passed over.
TSV getWindowsEventLog(const std::shared_ptr<Logger>& logger, const std::vector<std::string>& hosts,
                       const std::vector<std::string>& logs, std::optional<int> minutes = std::nullopt,
                       const std::optional<platform::Credentials>& logon = std::nullopt);
// The events isZynaroEvent accepts, logged under "ZynaroX events".
void analyzeWindowsEventLog(const std::shared_ptr<Logger>& logger, const TSV& events);
struct EventCounts {
  std::size_t errors = 0, warnings = 0;
};
// The errors and warnings among the events isZynaroEvent accepts.
EventCounts countWindowsEventLog(const TSV& events);

}  // namespace zyn::diag
