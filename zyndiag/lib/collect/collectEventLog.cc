/*
 * Reads two kinds of Windows event log entries from each machine over WMI and turns them into
 * diagnostic rows. collect queries a host, drops application errors that are too old and passes
 * each list to its log function, which adds numbered detail rows followed by totals. The host's
 * time bias is read once before the queries and shifts the times shown for its events. A WMI
 * failure ends the work on that host only.
 */
#include "zyndiag/lib/collect/collectEventLog.h"

#include <ctime>
#include <map>

#include "platform/WinError.h"
#include "support/core/Logger.h"
#include "support/host/W32Registry.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag::collectEventLog {

namespace {

constexpr const char* kTimeZoneKey = "HKLM\\System\\CurrentControlSet\\Control\\TimeZoneInformation";

DateTime LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The host's bias in minutes (UTC = local + bias); a DWORD, so negative biases wrap.
std::int64_t TimeBias(const std::shared_ptr<Logger>& logger, const std::string& host) {
  // A read that throws and a value that is not an integer both end at the error below, and a bias
  // of 0 then leaves event times unshifted.
  try {
    KeyOptions o;
    o.host = host;
    Value v = Key(kTimeZoneKey, std::nullopt, o).get("ActiveTimeBias");
    if (v.isInt()) {
      std::int64_t bias = v.asInt();
      // Values above 0x7FFFFFFF are negative numbers read as unsigned: 4294967236 minus 4294967296
      // gives -60.
      return bias > 0x7FFFFFFF ? bias - 0x100000000LL : bias;
    }
  } catch (const std::exception&) {
  }
  if (logger) logger->error("Failed to retrieve DST offset");
  return 0;
}

Value Property(const platform::WmiObject& event, const char* name) { return wmiValue(event.get(name)); }

void Add(DiagResultSet& results, const std::string& host, const std::string& category, const std::string& object,
         const Value& instance, const char* counter, const Value& value) {
  results.addResult(DiagResult(host, category, object, instance, counter, value));
}

}  // namespace

bool recentEvent(const DateTime& now, const std::string& eventTime, int maxdeltaDays) {
  // A time that cannot be parsed counts as now, so the event has age 0 and is kept for any
  // positive limit.
  const DateTime t = wmiDateTime(eventTime).value_or(now);
  // The limit itself is excluded: with 30 days, an age of 2592000 seconds is already too old.
  // Widening to 64 bits before multiplying avoids an int overflow.
  return now.toEpochSeconds() - t.toEpochSeconds() < std::int64_t{maxdeltaDays} * 86400;
}

std::string eventTimeText(const std::string& wmiTime, std::int64_t biasMinutes) {
  DateTime t = wmiDateTime(wmiTime).value_or(LocalNow());
  t.microsecond = 0;
  // Local time is UTC minus the bias, hence the sign: a bias of -60 adds 3600 seconds, so 10:00
  // becomes 11:00.
  return t.plusSeconds(-biasMinutes * 60).str();
}

// Shows the strings as a quoted list in brackets, so a and b give ('a', 'b'). A single value that
// is not an array is treated as a list of one, and null gives "None".
std::string eventDescription(const platform::WmiValue& insertionStrings) {
  if (insertionStrings.isNull()) return "None";
  std::vector<platform::WmiValue> items = insertionStrings.kind == platform::WmiValue::Kind::Array
                                              ? insertionStrings.items
                                              : std::vector<platform::WmiValue>{insertionStrings};
  std::string text = "(";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", '" : "'") + items[i].str() + "'";
  text += ")";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CR LF pair because the next step puts one before every LF. Both LF and CR
    // LF thus come out as CR LF, without a doubled CR, and a CR standing alone is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  return out;
}

void logSystemStartupEvents(const std::shared_ptr<Logger>&, const std::string& hostname, const std::string& category,
                            const std::vector<platform::WmiObject>& events, DiagResultSet& results,
                            const std::string& object, std::int64_t biasMinutes) {
  const std::string entry = object + " Entry";
  std::int64_t n = 0;
  for (const auto& e : events) {
    // Numbering starts at 1, and the number is the instance that ties the rows of one event
    // together.
    const Value number(++n);
    Add(results, hostname, category, entry, number, "Source Name", Property(e, "SourceName"));
    Add(results, hostname, category, entry, number, "Description", eventDescription(e.get("InsertionStrings")));
    Add(results, hostname, category, entry, number, "Event Code", Property(e, "EventCode"));
    Add(results, hostname, category, entry, number, "Time Generated",
        eventTimeText(e.get("TimeGenerated").text, biasMinutes));
  }
  // Written for an empty list too, so a host without such events reports a count of 0.
  Add(results, hostname, category, object, "Total", "System Startup Count", n);
}

void logZynaroErrorEvents(const std::shared_ptr<Logger>&, const std::string& hostname, const std::string& category,
                          const std::vector<platform::WmiObject>& events, DiagResultSet& results,
                          const std::string& object, std::int64_t biasMinutes) {
  const std::string entry = object + " Entry";
  // A vector searched from the start keeps the order in which sources appear, which a map sorted
  // by name would lose.
  std::vector<std::pair<std::string, std::int64_t>> perSource;  // in order of first appearance
  std::int64_t n = 0;
  for (const auto& e : events) {
    const Value number(++n);
    const Value source = Property(e, "SourceName");
    Add(results, hostname, category, entry, number, "Source Name", source);
    Add(results, hostname, category, entry, number, "Description", eventDescription(e.get("InsertionStrings")));
    Add(results, hostname, category, entry, number, "Time Generated",
        eventTimeText(e.get("TimeGenerated").text, biasMinutes));
    // Sources are counted by their text form, so the counts per source add up to the total written
    // last.
    const std::string name = source.str();
    auto it = std::find_if(perSource.begin(), perSource.end(), [&](const auto& s) { return s.first == name; });
    if (it == perSource.end())
      perSource.emplace_back(name, 1);
    else
      ++it->second;
  }
  for (const auto& [source, count] : perSource) Add(results, hostname, category, object, source, "Error Count", count);
  Add(results, hostname, category, object, "Total", "Error Count", n);
}

std::optional<DiagCheck> checkRorerudaError(const std::shared_ptr<Logger>&, std::int64_t count) {
  // Without errors there is nothing to report, so zero and negative counts give no check.
  if (count <= 0) return std::nullopt;
  return DiagCheck(false, "Zynaro Roreruda errors found in the application event log",
                   "Export the application event log to a file and deliver this file to the development team for "
                   "investigation.");
}

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params) {
  // The clock is read once here, so all hosts are measured against the same moment.
  return collect(logger, params, LocalNow());
}

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params, const DateTime& now) {
  DiagResultSet results;
  // A quick run returns before any host is contacted.
  if (params.flag(kQuick)) return results;
  const std::string category = params.text(kCategory);
  for (const auto& host : params.texts(kMachines)) {
    WmiConnection wmi = params.WMICache ? params.WMICache->getProvider(host) : nullptr;
    // A host without a connection is passed over without a log entry from here.
    if (!wmi) continue;
    // Rows go straight into results, so when the second query fails, the startup rows of that host
    // remain. Only WinError is handled here; another exception leaves collect.
    try {
      const std::int64_t bias = TimeBias(logger, host);
      auto startups = wmi->query("Select * From Win32_NTLogEvent Where Logfile = 'System' And EventCode = 12");
      logSystemStartupEvents(logger, host, category, startups, results, "System Event Log", bias);
      std::vector<platform::WmiObject> errors;
      for (auto& e : wmi->query(
               "Select * From Win32_NTLogEvent Where Logfile = 'Application' And EventCode = 256 And EventType = 1"))
        if (recentEvent(now, e.get("TimeGenerated").text, LAST_MONTH_DAYS)) errors.push_back(std::move(e));
      logZynaroErrorEvents(logger, host, category, errors, results, "Roreruda Event Log", bias);
    } catch (const platform::WinError& e) {
      if (logger) logger->exception("Failed to retrieve info for host " + host + " (" + toAscii(Value(e.what())) + ")",
                                    0, true);
    }
  }
  return results;
}

}  // namespace zyn::diag::collectEventLog
