/*
 * Reads an installation's SQL Server databases and turns what it finds into diagnosis rows, some
 * with a check attached. The entry point opens one connection and a Collection works through the
 * databases on it in a fixed order, switching the current database before it queries. The row
 * functions get rows already fetched and a Sink to write to, so they need no connection of their
 * own. Version, file sizes and minidumps follow in a second stage, where execDBCommand calls back
 * functions that receive no Sink; these read a process-wide record that must be filled before the
 * call. One clock reading serves the whole collection, and most parts catch and log their own
 * failures so that the rows gathered so far survive.
 */
#include "zyndiag/lib/collect/collectZynDB.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>

#include "platform/Host.h"
#include "platform/Wmi.h"
#include "support/archive/ZynZIP.h"
#include "support/core/TextUtil.h"
#include "support/db/ZynDBUtil.h"
#include "support/host/FileUtil.h"
#include "support/xml/XMLUtil.h"
#include "support/xml/ZynFLUID.h"
#include "support/xml/ZynXML.h"
#include "zyndiag/lib/report/Excel.h"
#include "zyndiag/lib/roles/ItemStoreFLUID.h"
#include "zyndiag/lib/collect/collectZynInfo.h"
#include "zyndiag/lib/sql/dbCommandRunner.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/collect/jobUtils.h"

namespace zyn::diag::collectZynDB {

namespace {

// The trailing blank matters: counter names are made by appending to this text, as in "Last Month
// Task Count".
constexpr const char* kLastMonth = "Last Month ";
// Compared exactly with the originator text of the start and stop events; the uptime figures are
// given for this originator alone.
constexpr const char* kRoreruda = "Zynaro Roreruda";

// Holds an empty function until setClock puts one in; now() takes the empty state as the sign to
// read the system clock. Being a local static, it is built on first use and so does not depend on
// the order of static initialisation.
std::function<Clock()>& ClockSource() {
  static std::function<Clock()> clock;
  return clock;
}

// The failure being handled, with its trace.
void LogFailure(const std::shared_ptr<Logger>& logger, const std::string& text) {
  if (logger) logger->exceptionError(text);
}

// Fills one placeholder: the first "%s", or the first "%d" when the text has no "%s". Further
// placeholders stay as they are, and a text without one comes back unchanged.
std::string Fmt(std::string text, const std::string& a) {
  auto at = text.find("%s");
  if (at == std::string::npos) at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, a);
  return text;
}

// None becomes the empty text, so callers that test for emptiness treat a null column and an empty
// one alike.
std::string TextOf(const Value& v) {
  if (v.isNone()) return {};
  if (v.isText()) return v.asText();
  if (v.isBytes()) return v.asBytes().data;
  return v.str();
}

// A whole number from an integer or a decimal text (blanks around allowed).
std::optional<std::int64_t> IntOf(const Value& v) {
  if (v.isInt()) return v.asInt();
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isReal()) {
    double d = v.asReal();
    // A real counts only when it has no fraction: 12.0 gives 12, 12.5 gives none. The bound of
    // 9e18 lies below the largest 64-bit integer (about 9.22e18), which keeps the cast defined;
    // NaN and infinities are turned away by the first test.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e18) return static_cast<std::int64_t>(d);
    return std::nullopt;
  }
  if (!v.isText()) return std::nullopt;
  const std::string t = Trim(v.asText());
  if (t.empty() || t.size() > 19) return std::nullopt;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  return std::stoll(t);
}

std::int64_t IntOr(const Value& v, std::int64_t fallback = 0) { return IntOf(v).value_or(fallback); }

// Text is read by its leading number, so "12.5 MB" gives 12.5. Text that std::stod cannot read,
// and values of other kinds, give 0.
double RealOf(const Value& v) {
  if (v.isNumber()) return v.asReal();
  if (v.isText()) {
    try {
      return std::stod(v.asText());
    } catch (const std::exception&) {
    }
  }
  return 0;
}

// Reads past the end of a row as none, so row functions can name columns by number without
// checking the row's length. The none is static because a reference is returned; a reference to a
// real column lives only as long as the row.
const Value& Col(const List& row, std::size_t i) {
  static const Value none;
  return i < row.size() ? row[i] : none;
}

std::string Join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

double Mean(const std::vector<double>& v) {
  if (v.empty()) return 0;
  double s = 0;
  for (double d : v) s += d;
  return s / static_cast<double>(v.size());
}

// Length of "\d+\.\d+s" at the position, 0 when it is not there; the number goes to out.
std::size_t SecondsAt(const std::string& text, std::size_t at, std::string* out) {
  auto digits = [&](std::size_t p) {
    std::size_t q = p;
    while (q < text.size() && text[q] >= '0' && text[q] <= '9') ++q;
    return q - p;
  };
  // For "12.345s" at position 0, a is 2, b is 3 and end is 6, the index of the "s". The result is
  // then 7, the length with the "s", and out receives "12.345" without it.
  const std::size_t a = digits(at);
  if (a == 0 || at + a >= text.size() || text[at + a] != '.') return 0;
  const std::size_t b = digits(at + a + 1);
  const std::size_t end = at + a + 1 + b;
  if (b == 0 || end >= text.size() || text[end] != 's') return 0;
  if (out) *out = text.substr(at, a + 1 + b);
  return end + 1 - at;
}

// The first "<lead> duration <seconds>s" at or after a position: the seconds, or none.
std::optional<std::string> DurationFrom(const std::string& text, std::size_t from, const std::string& lead) {
  const std::string key = lead + " duration ";
  // A key that is not followed by a number does not end the search; it goes on one character
  // further. The seconds are returned as text, and the callers convert them.
  for (std::size_t at = text.find(key, from); at != std::string::npos; at = text.find(key, at + 1)) {
    std::string seconds;
    if (SecondsAt(text, at + key.size(), &seconds)) return seconds;
  }
  return std::nullopt;
}

// The parts cut out of one maintenance message: the database part between the prefix and the next
// underscore, and the duration still as text.
struct MaintenanceMatch {
  std::string database, seconds;
};

// "<prefix>(.*?)_.*? duration (\d+\.\d+)s", dot matching line ends, without backtracking:
// the lazy database part ends at the first "_" after the prefix, since any later one would
// leave fewer places for the duration.
std::optional<MaintenanceMatch> MatchMaintenance(const std::string& text, const std::string& prefix) {
  const std::size_t start = text.find(prefix);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t underscore = text.find('_', start + prefix.size());
  if (underscore == std::string::npos) return std::nullopt;
  // With an empty lead the key is " duration " with its leading blank. For "FW_Store_x duration
  // 12.5s" and the prefix "FW_", the underscore is at 8, so the search starts at 9 and the result
  // is "Store" with "12.5".
  auto seconds = DurationFrom(text, underscore + 1, "");
  if (!seconds) return std::nullopt;
  return MaintenanceMatch{text.substr(start + prefix.size(), underscore - start - prefix.size()), *seconds};
}

// Puts the present moment on the scale of the event times in the rows, which count seconds from
// 1901, so that the two can be compared directly.
std::int64_t NowServer(const Clock& c) { return c.utcSeconds + kSeconds1901To1970; }
DateTime LocalNow(const Clock& c) { return DateTime::FromEpochSeconds(c.utcSeconds + c.localOffsetEast); }

// The daylight-saving offset of the zone as the C library knows it: of the two offsets in
// January and July, the one further east.
Clock SystemClock() {
  Clock c;
  const time_t now = time(nullptr);
  c.utcSeconds = static_cast<std::int64_t>(now);
  tm local{};
  localtime_r(&now, &local);
  c.localOffsetEast = static_cast<int>(local.tm_gmtoff);
  int east = c.localOffsetEast;
  for (int month : {0, 6}) {
    tm probe{};
    probe.tm_year = local.tm_year;
    probe.tm_mon = month;
    probe.tm_mday = 1;
    probe.tm_hour = 12;
    // A negative value lets mktime work out for itself whether daylight saving holds on that date;
    // 0 would force standard time on the July probe.
    probe.tm_isdst = -1;
    const time_t t = mktime(&probe);
    tm back{};
    localtime_r(&t, &back);
    // January sets the value and July can only raise it, so the offset in force today has no
    // influence. Taking the larger of the two also works south of the equator, where January is
    // the summer month.
    east = month == 0 ? static_cast<int>(back.tm_gmtoff) : std::max(east, static_cast<int>(back.tm_gmtoff));
  }
  // The sign turns because this field counts seconds west: offsets of 3600 in January and 7200 in
  // July give -7200.
  c.dstOffsetWest = -east;
  return c;
}

}  // namespace

// ---- time and conversion ----

void setClock(std::function<Clock()> clock) { ClockSource() = std::move(clock); }
// Reads the source anew on every call, so a caller that needs one consistent moment takes the
// clock once and passes it on, as collect does.
Clock now() { return ClockSource() ? ClockSource()() : SystemClock(); }
// The number of seconds to take off a stored time to get seconds since the start of 2001 in local
// time. The zone's daylight-saving offset is used whatever the season of the value.
std::int64_t timeOffset(const Clock& clock) { return kSeconds1901To2001 + clock.dstOffsetWest; }
// With dstOffsetWest at -7200, a value equal to kSeconds1901To2001 leaves 7200 after the
// subtraction, which is two in the morning on the first day of 2001.
DateTime serverTime(std::int64_t value, std::int64_t offset) { return DateTime{2001, 1, 1}.plusSeconds(value - offset); }

// ---- rows ----

void Sink::add(const std::string& object, const Value& instance, const std::string& counter, const Value& value,
               const std::optional<DiagCheck>& check) const {
  results.addResult(DiagResult(machine, category, object, instance, counter, value, check));
}

// The sample standard deviation, dividing by n - 1: for 2 and 4 the mean is 3, the squares add up
// to 2, and the result is the root of 2, about 1.41. Fewer than two values give 0, which also
// avoids a division by zero.
double stddev(const std::vector<double>& values) {
  if (values.size() < 2) return 0;
  const double mean = Mean(values);
  double sum = 0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(values.size() - 1));
}

// Column names become counter names as they are. The loop stops at the shorter of the two lists.
void summaryRows(const Sink& sink, const std::vector<std::string>& columns, const List& row) {
  for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i)
    sink.add("General Statistics", "", columns[i], row[i]);
}

// Joins single maintenance events of the last month into runs and reports their count, their share
// of the time and the longest one. Columns are time, summary and details. The rows must come in
// order of time, because a run's end and the period are taken from the sequence, not searched for.
// The run still open after the last row is not counted, so a single run gives no rows.
void maintenanceRows(const Sink& sink, const std::vector<List>& rows, std::int64_t nowServer) {
  struct Run {
    std::string summary, firstDatabase;
    std::int64_t start = 0, end = 0;
  };
  std::optional<Run> open;
  std::vector<Run> runs;
  // Changes only with rows that match, so an unrelated event in between does not split a run.
  std::optional<std::string> previousSummary;
  for (const List& row : rows) {
    const auto time = IntOf(Col(row, 0));
    if (!time || *time < nowServer - kLastMonthSeconds) continue;
    const std::string summary = TextOf(Col(row, 1)), details = TextOf(Col(row, 2));
    auto match = MatchMaintenance(details, "FW_");
    if (!match) match = MatchMaintenance(details, "Reporting_");
    if (!match) continue;
    // A run begins with the first match, with a change of summary, or when the database that
    // opened the current run comes round again. Under one summary the databases A, B, A, B thus
    // make two runs, the second beginning at the third row.
    const bool begins = !open || summary != previousSummary || match->database == open->firstDatabase;
    if (begins) {
      if (open) runs.push_back(*open);
      // An event is logged when its work ends, so the run's start is its first event's time less
      // the whole seconds of its duration: time 1000 with 12.7 s gives 988.
      const auto whole = static_cast<std::int64_t>(std::floor(std::stod(match->seconds)));
      open = Run{summary, match->database, *time - whole, *time};
    } else {
      open->end = *time;
    }
    previousSummary = summary;
  }
  if (runs.empty()) return;
  std::int64_t total = 0, longest = 0;
  for (const Run& r : runs) {
    total += r.end - r.start;
    longest = std::max(longest, r.end - r.start);
  }
  // Measured from the first start to the last start. Two runs of 600 s that start 86400 s apart
  // give 1200 * 100 / 86400, about 1.4 percent. With one counted run the period is 0, and the
  // percentage is set to 100 instead of dividing.
  const std::int64_t period = runs.back().start - runs.front().start;
  const std::string o = "System Maintenance";
  sink.add(o, "", std::string(kLastMonth) + "Task Count", static_cast<std::int64_t>(runs.size()));
  sink.add(o, "", std::string(kLastMonth) + "Percentage",
           period > 0 ? static_cast<double>(total) * 100.0 / static_cast<double>(period) : 100.0);
  sink.add(o, "", std::string(kLastMonth) + "Max Duration", longest);
}

// Sums the housekeeping events of the last month. Columns are time, purged, deleted, archived and
// message. As the period is taken from the first and last accepted row, the rows must come in
// order of time.
void housekeepingRows(const Sink& sink, const std::vector<List>& rows, std::int64_t nowServer) {
  const std::string key = "Jobstore housekeeping duration ";
  std::int64_t purged = 0, deleted = 0, archived = 0, count = 0, firstEnd = 0, lastEnd = 0;
  double total = 0, longest = 0;
  for (const List& row : rows) {
    const auto time = IntOf(Col(row, 0));
    const std::string message = TextOf(Col(row, 4));
    if (!time || *time < nowServer - kLastMonthSeconds || message.empty()) continue;
    std::vector<std::string> found;
    for (std::size_t at = message.find(key); at != std::string::npos;) {
      std::string seconds;
      const std::size_t used = SecondsAt(message, at + key.size(), &seconds);
      if (used) found.push_back(seconds);
      // Continues behind the number just read. When no number followed, used is 0 and the search
      // still moves past the key, so the loop ends.
      at = message.find(key, at + key.size() + used);
    }
    // Only a message with exactly one duration can be assigned to its row's counts. Any other is
    // logged and passed over before the sums, so its purged, deleted and archived jobs are not
    // added either.
    if (found.size() != 1) {
      Log(sink.logger, ERROR,
          "Jobstore housekeeping event at " + std::to_string(*time) + " has " + std::to_string(found.size()) +
              " durations: " + message.substr(0, 200));
      continue;
    }
    const double seconds = std::stod(found[0]);
    purged += IntOr(Col(row, 1));
    deleted += IntOr(Col(row, 2));
    archived += IntOr(Col(row, 3));
    total += seconds;
    longest = std::max(longest, seconds);
    // The count is raised only for accepted rows, so firstEnd is the time of the first accepted
    // event, not of the first row.
    if (count++ == 0) firstEnd = *time;
    lastEnd = *time;
  }
  if (count == 0) return;
  const std::string o = "JobStore Housekeeping";
  const std::int64_t period = lastEnd - firstEnd;
  sink.add(o, "", std::string(kLastMonth) + "Total Purged Jobs", purged);
  sink.add(o, "", std::string(kLastMonth) + "Total Deleted Jobs", deleted);
  sink.add(o, "", std::string(kLastMonth) + "Total Archived Jobs", archived);
  sink.add(o, "", std::string(kLastMonth) + "Total Duration", total);
  // Two events of 432 s that are 86400 s apart give 864 * 100 / 86400, which is 1 percent. A
  // single event leaves a period of 0 and is reported as 100.
  sink.add(o, "", std::string(kLastMonth) + "Percentage", period > 0 ? total * 100.0 / static_cast<double>(period) : 100.0);
  sink.add(o, "", std::string(kLastMonth) + "Max Duration", longest);
}

namespace {

// Maps the page names found in the counters, still with their "%20", to the statistic they are
// reported under. They are compared exactly; a page not listed here is counted as "other".
const std::vector<std::pair<std::string, std::string>> kOnlineHelp = {
    {"online_help_Zynaro%20RorerudaBasicReport.html", "online_help_basic_report"},
    {"online_help_Zynaro%20RorerudaExtendedReport.html", "online_help_extended_report"},
    {"online_help_index.html", "online_help_index"},
    {"online_help_redirect_tarn.html", "online_help_zynaronetwork"},
    {"online_help_redirect_icons.html", "online_help_icon_overview"},
    {"online_help_redirect_shortcuts.html", "online_help_icon_shortcuts"},
    {"online_help_redirect_variables.html", "online_help_icon_variables"},
};

std::string HelpStatistic(const std::string& counter) {
  for (const auto& [page, name] : kOnlineHelp)
    if (page == counter) return name;
  return "other";
}

}  // namespace

// Splits each group name at "_" into a period, which becomes the row's instance, and a part, which
// decides how the value is treated. Totals for help pages and media are gathered on the way and
// written after the loop, when they are complete.
void counterRows(const Sink& sink, const std::vector<List>& rows) {
  const std::string o = "Counter Statistics";
  std::map<std::string, std::int64_t> help;
  std::map<std::pair<std::string, std::string>, std::int64_t> media;
  for (const List& row : rows) {
    const std::string group = TextOf(Col(row, 0));
    std::string counter = TextOf(Col(row, 1));
    // An embedded NUL would make the comparisons with page names and prefixes fail and would end
    // up in the counter names.
    counter.erase(std::remove(counter.begin(), counter.end(), '\0'), counter.end());
    const Value& value = Col(row, 2);
    const std::vector<std::string> parts = SplitAt(group, '_');
    // A group without an underscore has no period: the instance stays empty and the whole group
    // name goes before the counter.
    if (parts.size() == 1) {
      sink.add(o, "", group + "\\" + counter, value);
      continue;
    }
    const std::string& period = parts[0];
    const std::string& part = parts[1];
    if (part == "Plate" || part == "Paper" || part == "Film") {
      const auto n = IntOf(value);
      // The value has to be whole because it is added to the media total; one that is not is left
      // out of both the rows and the total.
      if (!n) {
        Log(sink.logger, WARNING, "Counter " + group + "\\" + counter + " left out: its value is no integer");
        continue;
      }
      // Backslashes inside the counter become underscores, so the only one left separates the part
      // from the counter: part "Plate" with counter "A\B" gives "Plate\A_B". A quick run also gets
      // the row with the counter unchanged.
      sink.add(o, period, part + "\\" + ReplaceAll(counter, "\\", "_"), value);
      if (sink.quick) sink.add(o, period, part + "\\" + counter, value);
      media[{period, part}] += *n;
    } else if (LowerAscii(part) == "features") {
      if (StartsWith(counter, "online_help")) {
        // Counts rows, not their values, and drops the period, so the same page in two periods
        // adds 2 to its statistic.
        help[HelpStatistic(counter)] += 1;
      } else if (counter.substr(0, counter.find('_')) == "media") {
        const auto n = IntOf(value);
        if (!n) {
          Log(sink.logger, WARNING, "Counter " + group + "\\" + counter + " left out: its value is no integer");
          continue;
        }
        char text[64];
        // Divided by 10000 and kept to one decimal, as text: 123456 becomes "12.3".
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(*n) / 10000.0);
        sink.add(o, period, part + "\\" + counter, std::string(text));
      } else {
        sink.add(o, period, part + "\\" + counter, value);
      }
    } else {
      sink.add(o, period, part + "\\" + counter, value);
    }
  }
  for (const auto& [name, count] : help) sink.add(o, "", name, count);
  for (const auto& [key, total] : media) sink.add(o, key.first, "Media Count\\" + key.second, total);
}

// Takes the earliest date from the installation history and gives the days since then. An entry
// begins with day-month-year, ended by ": "; an entry that does not is passed over, and without a
// usable date there is no row, only a debug line.
void installationAgeRows(const Sink& sink, const std::vector<std::string>& history, const DateTime& today) {
  std::optional<std::int64_t> earliest;
  for (const std::string& entry : history) {
    const std::vector<std::string> date = SplitAt(Trim(entry.substr(0, entry.find(": "))), '-');
    if (date.size() != 3) continue;
    const auto d = IntOf(Value(date[0])), m = IntOf(Value(date[1])), y = IntOf(Value(date[2]));
    if (!d || !m || !y) continue;
    DateTime t{static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d)};
    if (!t.isValid()) continue;
    const std::int64_t days = t.toEpochSeconds() / 86400;
    earliest = earliest ? std::min(*earliest, days) : days;
  }
  if (!earliest) {
    Log(sink.logger, DEBUG,
        "Failed to calculate avgs for plates, proofs and films because number of days is undefined.");
    return;
  }
  // The time of day is dropped so that whole calendar days are compared, as with the history's
  // dates.
  const DateTime midnight{today.year, today.month, today.day};
  sink.add("General Statistics", "", "AD_nr_days_after_install",
           std::max<std::int64_t>(1, midnight.toEpochSeconds() / 86400 - *earliest));
}

// Follows each originator's start, stop and restart events through the last month and derives
// uptimes, crashes and reboots. Columns are originator, time and kind. The rows must be grouped by
// originator and ordered by time within each group, because only the last record is ever
// continued.
void startStopRows(const Sink& sink, const std::vector<List>& rows, const DateTime& nowLocal) {
  constexpr std::int64_t kStart = 0, kStop = 1, kRestart = 2;
  // The running state of one originator; start and started describe the session that is open at
  // the current row.
  struct Record {
    std::string originator;
    std::int64_t crashes = 0, reboots = 0;
    std::vector<double> uptimes;
    DateTime start;
    bool started = false;
  };
  std::vector<Record> records;
  const DateTime since = nowLocal.plusSeconds(-kLastMonthSeconds);
  std::int64_t n = 0;
  for (const List& row : rows) {
    const Value& when = Col(row, 1);
    // A value that is not a date, such as a null, cannot be placed in the sequence and is passed
    // over together with events older than the last month.
    if (!when.isDateTime() || !(when.asDateTime() > since)) continue;
    const std::string originator = TextOf(Col(row, 0));
    const DateTime at = when.asDateTime();
    const std::int64_t kind = IntOr(Col(row, 2), -1);
    const bool starting = kind == kStart || kind == kRestart;
    if (originator == kRoreruda && starting) sink.add("Zynaro Started", ++n, "Time Generated", at.isoformat());
    // The first event of an originator only opens its record. It is judged neither as a crash nor
    // as an unexpected stop, since what went before it lies outside the rows.
    if (records.empty() || records.back().originator != originator) {
      records.push_back(Record{});
      records.back().originator = originator;
      records.back().start = at;
      records.back().started = starting;
      continue;
    }
    Record& r = records.back();
    // A start while a session is open means that no stop was recorded, which counts as a crash; a
    // restart counts as a reboot, and a stop closes the session as an uptime. Start at 8, stop at
    // 18, start at 20 and start at 21 thus give one uptime from 8 to 18 and one crash.
    if (r.started) {
      if (kind == kStart) {
        ++r.crashes;
        r.start = at;
      } else if (kind == kRestart) {
        ++r.reboots;
        r.start = at;
      } else if (kind == kStop) {
        r.uptimes.push_back(gettimedelta(r.start, at));
      }
    } else if (starting) {
      r.start = at;
    } else if (kind == kStop) {
      Log(sink.logger, WARNING, "Unexpected shutdown event for " + originator);
    }
    r.started = kind != kStop;
  }
  const std::string o = "Live Cycle";
  // Writes a row only for values above zero, so missing data and a count of zero both show as no
  // row. Counts pass through a double and are turned back into integers when whole is set.
  auto positive = [&](const std::string& originator, const std::string& counter, double v, bool whole) {
    if (v <= 0) return;
    sink.add(o, originator, std::string(kLastMonth) + counter,
             whole ? Value(static_cast<std::int64_t>(v)) : Value(v));
  };
  for (const Record& r : records) {
    if (r.originator == kRoreruda) {
      const double longest = r.uptimes.empty() ? 0 : *std::max_element(r.uptimes.begin(), r.uptimes.end());
      positive(r.originator, "Average Uptime Hours", Mean(r.uptimes), false);
      // Needs two uptimes at least: stddev returns 0 for fewer, and the row is then dropped.
      positive(r.originator, "Standard Deviation Uptime Hours", stddev(r.uptimes), false);
      positive(r.originator, "Maximum Uptime Hours", longest, false);
      positive(r.originator, "Clean Shutdown Count", static_cast<double>(r.uptimes.size()), true);
    }
    positive(r.originator, "Crash Count", static_cast<double>(r.crashes), true);
    positive(r.originator, "Reboot Count", static_cast<double>(r.reboots), true);
  }
}

void queuedTaskRows(const Sink& sink, const std::vector<List>& rows) {
  for (const List& row : rows) sink.add("Queued Task Stats", "", TextOf(Col(row, 0)), Col(row, 1));
}

// Indexes the jobs by the text of their first column; columns 2 and 3 are the order number and the
// job name. A repeated key keeps its last row.
JobTable jobTable(const std::vector<List>& rows) {
  JobTable t;
  for (const List& row : rows) t[TextOf(Col(row, 0))] = {Col(row, 2), Col(row, 3)};
  return t;
}

// The running number i is the instance and ties the five rows of one line together; it starts at 0
// for each call. A job that is not in the table still gets its sizes, with an empty order number
// and name.
void sizeRows(const Sink& sink, const std::string& object, const std::vector<List>& rows, const JobTable& jobs) {
  std::int64_t i = 0;
  for (const List& row : rows) {
    const std::string key = TextOf(Col(row, 0));
    auto job = jobs.find(key);
    sink.add(object, i, "JobID", Col(row, 0));
    sink.add(object, i, "OrderNumber", job == jobs.end() ? Value("") : job->second.first);
    sink.add(object, i, "JobName", job == jobs.end() ? Value("") : job->second.second);
    sink.add(object, i, "NrProperties", Col(row, 1));
    sink.add(object, i, "TotalSize", Col(row, 2));
    ++i;
  }
}

// Picks the jobs created within the last kJobDays days and turns their columns into fields for the
// counts and the feature statistics.
std::vector<OverviewJob> recentJobs(const Sink& sink, const std::vector<List>& rows, std::int64_t nowServer) {
  std::vector<OverviewJob> out;
  const std::int64_t since = nowServer - kJobDays * 86400;
  for (const List& row : rows) {
    OverviewJob j;
    // A missing creation time becomes the smallest integer and so counts as too old. Age is tested
    // before the bit field, so an old job without a bit field is dropped without a warning.
    j.created = IntOr(Col(row, 2), std::numeric_limits<std::int64_t>::min());
    if (j.created < since) continue;
    j.uuid = TextOf(Col(row, 0));
    j.id = TextOf(Col(row, 1));
    const auto bitfield = IntOf(Col(row, 10));
    if (!bitfield) {
      Log(sink.logger, WARNING, "Corrupt job in jobstore for uuid " + j.uuid);
      continue;
    }
    // A missing type becomes -1, which is neither a job (0) nor a hot ticket (1), so such an entry
    // enters none of the counts.
    j.type = IntOr(Col(row, 3), -1);
    j.order = TextOf(Col(row, 5));
    j.name = TextOf(Col(row, 6));
    j.ext = IntOr(Col(row, 8));
    j.ext2 = IntOr(Col(row, 9));
    j.bitfield = *bitfield;
    out.push_back(std::move(j));
  }
  return out;
}

// Counts the jobs by the flags in their three bit fields. Type 0 is a job and type 1 a hot ticket,
// and for hot tickets only the total and the layout flag are counted. With a file name given, a
// line for each entry, whatever its type, is also saved as a table.
void jobCountRows(const Sink& sink, const std::vector<OverviewJob>& jobs, const std::string& dumpFile) {
  auto has = [](std::int64_t field, std::int64_t mask) { return (field & mask) != 0; };
  std::int64_t total = 0, archived = 0, finished = 0, harrowbay = 0, tradepost = 0, merged = 0, merging = 0, layout = 0,
               active = 0, hot = 0, layoutHot = 0;
  std::vector<List> dump;
  // The 18 headings have to stay in the same order as the values pushed for each job further down,
  // since nothing but position connects them.
  if (!dumpFile.empty())
    dump.push_back(List{"jobid", "order", "jobname", "bitfield", "extbitfield", "ext2bitfield", "is_archived",
                        "is_inputactive", "is_finished", "is_proofline85", "is_proofline", "is_harrowbay",
                        "is_tradepost", "is_ganged", "is_ganging", "is_layout", "is_layoutht", "is_finishedactive"});
  for (const OverviewJob& j : jobs) {
    const bool isArchived = has(j.bitfield, BITFIELD_ARCHIVED), isFinished = has(j.bitfield, BITFIELD_ALL_OUTPUT_READY),
               isInput = has(j.bitfield, BITFIELD_INPUT_ACTIVE), isHarrow = has(j.ext2, EXTENDED2_BITFIELD_DRIVE_UPLOAD),
               isTrade = has(j.ext, EXTENDED_BITFIELD_WEBSHOP_JOB), isGanged = has(j.ext, EXTENDED_BITFIELD_GANGED_JOB),
               isGanging = has(j.ext, EXTENDED_BITFIELD_GANGING_JOB),
               isLayout = has(j.ext, EXTENDED_BITFIELD_SIGN_AND_DISPLAY);
    const bool isJob = j.type == 0, isHot = j.type == 1;
    if (isJob) {
      ++total;
      archived += isArchived;
      finished += isFinished;
      harrowbay += isHarrow;
      tradepost += isTrade;
      merged += isGanged;
      merging += isGanging;
      layout += isLayout;
      // Finished jobs whose input is still active use resources for nothing, so this count is the
      // one that gets a check.
      active += isInput && isFinished;
    } else if (isHot) {
      ++hot;
      layoutHot += isLayout;
    }
    if (!dumpFile.empty())
      dump.push_back(List{j.id, j.order, j.name, j.bitfield, j.ext, j.ext2, int(isArchived), int(isInput),
                          int(isFinished), 0, 0, int(isHarrow), int(isTrade), int(isGanged), int(isGanging),
                          int(isLayout), int(isHot && isLayout), int(isInput && isFinished)});
  }
  const std::string o = "JobStore JobStats";
  sink.add(o, "", "Archived Job Count", archived);
  sink.add(o, "", "Finished Job Count", finished);
  sink.add(o, "", "Tradepost Job Count", tradepost);
  sink.add(o, "", "HarrowBay Job Count", harrowbay);
  sink.add(o, "", "Merged Job Count", merged);
  sink.add(o, "", "Merging Job Count", merging);
  sink.add(o, "", "Layout Job Count", layout);
  sink.add(o, "", "Active Finished Job Count", active, ActiveFinishedJobsCheck(active));
  sink.add(o, "", "Total Job Count", total);
  sink.add(o, "", "Total Hot Ticket Count", hot);
  sink.add(o, "", "Layout Hot Ticket Count", layoutHot);
  if (!dumpFile.empty()) saveXlsRows(sink.logger, dumpFile, dump);
}

namespace {

// The parameters of a stored description (binary XML converted first): the root's
// ParamTupleList.
xmlParamTupleListDictWrapper DescriptionParameters(std::string_view description) {
  Element root = ParseXMLOrBinaryData(description);
  std::optional<Element> list = root.getElement("ParamTupleList");
  if (!list) throw KeyError("the description has no ParamTupleList");
  return xmlParamTupleListDictWrapper(xmlParamTupleListDict(*list));
}

}  // namespace

// Gives a row only for a font whose stored name carries the error text; a sound font leaves no
// trace here and is only part of the resource count.
void fontRows(const Sink& sink, const Value& displayName, std::string_view description) {
  const std::string fontName = TextOf(DescriptionParameters(description).get("FontName", ""));
  if (fontName.find("Cannot find name") != std::string::npos)
    sink.add("Fonts", "", TextOf(displayName), true, checkCorruptedFont(fontName));
}

// Writes the display name of a set and, for generic presses, remembers which press name its device
// ID is used with. It adds to presses across calls, so pressRows has to wait until all sets are
// read.
void parameterSetRows(const Sink& sink, const Value& displayName, std::string_view sharingList,
                      std::string_view description, PressNames& presses) {
  // The signature is the text before the first NUL; without a NUL, find returns npos and the whole
  // list is taken.
  const std::string signature(sharingList.substr(0, sharingList.find('\0')));
  sink.add("ParameterSets", signature, "DisplayName", displayName);
  if (signature != "print GenericPress" || !IsTarnXMLBin(description)) return;
  const xmlParamTupleListDictWrapper params = DescriptionParameters(description);
  const std::string device = TextOf(params.get("JDFDeviceID", ""));
  if (device.empty()) return;
  const std::string press = TextOf(params.get("PressName", ""));
  auto& names = presses[device];
  // Each press name is kept once per device, so several sets for the same press do not look like a
  // conflict.
  if (std::find(names.begin(), names.end(), press) == names.end()) names.push_back(press);
}

// One name per device is the normal case and gives no row. A device D1 seen with the presses A and
// B gives one row "A,B" with a failed check.
void pressRows(const Sink& sink, const PressNames& presses) {
  for (const auto& [device, names] : presses)
    if (names.size() > 1) sink.add("Press Parameters", device, "JDF Device ID", Join(names, ","), JDFDeviceCheck(device));
}

void wunRows(const Sink& sink, std::int64_t count) {
  sink.add("WUN Statistics", "", "Total WUN Count", count, TooManyWUNSCheck(count));
}

// Sums work units by job and by group. Columns are job, work unit name and count. The averages run
// over every job in the rows, including those whose names are all filtered out.
void jobStoreStatisticsRows(const Sink& sink, const std::vector<List>& rows) {
  // Names that are reported under one group. The keys are in lower case because the lookup follows
  // LowerAscii.
  static const std::map<std::string, std::string> kGroupNames = {
      {"generc press", "generic_press"}, {"press", "generic_press"},      {"flatten", "pdfready"},
      {"flattenauto", "pdfready"},       {"pdftrapauto", "pdfready"},     {"resultexporter", "export"}};
  std::map<std::string, std::int64_t> jobTotals;  // by job, its work units
  std::vector<std::string> jobOrder;
  std::map<std::string, std::set<std::string>> groupJobs;
  std::map<std::string, std::int64_t> groupUnits;
  for (const List& row : rows) {
    const std::string job = TextOf(Col(row, 0)), name = TextOf(Col(row, 1));
    const std::int64_t units = IntOr(Col(row, 2));
    // The job is entered with 0 before the name is tested, so a job without a counted name still
    // lowers the average and enlarges the base of the percentages.
    if (!jobTotals.count(job)) {
      jobTotals[job] = 0;
      jobOrder.push_back(job);
    }
    // Counts a name only if it contains "_1" and ends in "1". The order of the tests matters:
    // back() is reached only when "_1" was found, so never for an empty name.
    if (name.find("_1") == std::string::npos || name.back() != '1') continue;
    const std::vector<std::string> parts = SplitAt(name, '_');
    // A leading "gr" or "ug" is skipped: "gr_press_1" gives "press", which the table turns into
    // "generic_press", while "flatten_1" gives "flatten" and then "pdfready". The second part
    // exists because the name has an underscore.
    std::string group = LowerAscii((parts[0] == "gr" || parts[0] == "ug") ? parts[1] : parts[0]);
    if (auto m = kGroupNames.find(group); m != kGroupNames.end()) group = m->second;
    // A set, so a job with several work units of a group counts once in the percentage: one of
    // four jobs gives 25.
    groupJobs[group].insert(job);
    jobTotals[job] += units;
    groupUnits[group] += units;
  }
  if (jobTotals.empty()) return;
  std::vector<double> totals;
  for (const auto& job : jobOrder) totals.push_back(static_cast<double>(jobTotals[job]));
  const std::string o = "JobStore Statistics";
  const auto count = static_cast<std::int64_t>(totals.size());
  sink.add(o, "", "Average Count WorkUnits", Mean(totals));
  sink.add(o, "", "Max Count WorkUnits", static_cast<std::int64_t>(*std::max_element(totals.begin(), totals.end())));
  sink.add(o, "", "Standard Deviation Count WorkUnits", stddev(totals));
  sink.add(o, "", "Job Count", count);
  for (const auto& [group, jobs] : groupJobs)
    sink.add(o, group, "Job Percentage", static_cast<double>(jobs.size()) * 100.0 / static_cast<double>(count));
  for (const auto& [group, units] : groupUnits) sink.add(o, group, "Result Count", units);
}

// ---- checks ----

DiagCheck NotTooManyFontsCheck(std::int64_t count) {
  return DiagCheck(count <= 2500,
                   "You might experience a slow startup of Task Processors which have a Font list that exceeds 2500. "
                   "Be aware that also processing speed will be decreased.",
                   "Remove unnessary fonts from your system. Go to the system overview, click the Normalizer or PDF "
                   "Render Task Processor and double click the Fonts resource category.",
                   kDiagCheckLevelWarning);
}

// Fails whenever it is built, so it is attached only after fontRows has found the error text;
// JDFDeviceCheck follows the same pattern.
DiagCheck checkCorruptedFont(const std::string& fontName) {
  return DiagCheck(false, Fmt("The font %s is corrupted.", fontName), Fmt("Delete the corrupted font %s.", fontName),
                   kDiagCheckLevelError);
}

DiagCheck JDFDeviceCheck(const std::string& deviceId) {
  return DiagCheck(false, Fmt("JDFDeviceID %s is mapped to multiple press names.", deviceId),
                   "Check Generic Press parameters and make sure the same JDF Device ID is referring to the same press "
                   "name.",
                   kDiagCheckLevelError);
}

// Zero passes, 1 to 49 jobs give a warning, and 50 or more an error.
DiagCheck ActiveFinishedJobsCheck(std::int64_t count) {
  if (count == 0) return DiagCheck(true, "", "", kDiagCheckLevelError);
  return DiagCheck(false,
                   Fmt("%s finished jobs have the input enabled. This will increase the amount of system resources "
                       "Zynaro is using.",
                       std::to_string(count)),
                   "Select option to disable input when the job is finished.",
                   count < 50 ? kDiagCheckLevelWarning : kDiagCheckLevelError);
}

// Exactly 1000000 work units still pass. The text is built with the count in either case.
DiagCheck TooManyWUNSCheck(std::int64_t count) {
  return DiagCheck(count <= 1000000,
                   "The number of work units on the system (" + std::to_string(count) +
                       ") exceeds the warning limit (1000000). You might experience a slow system performance.",
                   "Delete older jobs from the system to reduce the number of total work units.", kDiagCheckLevelError);
}

// Up to ten fragments pass; the eleventh brings the warning.
DiagCheck FragmentsCheck(const std::string& file, std::int64_t fragments) {
  return DiagCheck(fragments <= 10,
                   "File " + file + " is fragmented (" + std::to_string(fragments) +
                       " fragments). This will impact the database performance.",
                   "Schedule a defrag task or Choose Tools > Defragment Database Files in zyndiag",
                   kDiagCheckLevelWarning);
}

DiagCheck CompressedFileCheck(const std::string& file, bool compressed) {
  return DiagCheck(!compressed, Fmt("File %s is compressed. This is not supported for database files", file),
                   "Uncheck compression for the file or disk.", kDiagCheckLevelError);
}

DiagCheck checkSQLVersion(int major) {
  return DiagCheck(major != 10, "SQL Server2008R2 no longer supported.", "Upgrade SQL Server to SQL Server 2016.",
                   kDiagCheckLevelWarning);
}

// A single dump is enough to fail. As -1 would fail too, collectServer leaves out negative counts
// before it gets here.
DiagCheck checkSQLMiniDumpCount(int count, const std::string& folder) {
  return DiagCheck(count == 0,
                   "There are " + std::to_string(count) + " sql minidump files found in directory " + folder + ".",
                   "Check database disk for errors. If the problem persists, deliver the .mdmp files to Tarn HQ.",
                   kDiagCheckLevelError);
}

// Passes only for the text "OK"; any other text, and a value that is not text, fails.
DiagCheck SlateFerryCorrectlyEnabled(const std::shared_ptr<Logger>&, const Value& value) {
  return DiagCheck(value.isText() && value.asText() == "OK", "The SlateFerry raster data volume is not a UNC path.",
                   "Share the raster data folder on the SlateFerry server and specify this path in the SlateFerry "
                   "Server raster data configuration.",
                   kDiagCheckLevelError);
}

// ---- the collector-wide record and the callbacks ----

CollectZynDBDict& collectZynDBDict() {
  static CollectZynDBDict record;
  return record;
}

namespace {

// Rebuilds a Sink from the record for the callbacks. It throws if no result set was entered, which
// catches a callback used before the record is filled.
Sink RecordSink() {
  CollectZynDBDict& r = collectZynDBDict();
  if (!r.results) throw UsageError("the database collector's record is not filled");
  return Sink{*r.results, r.server, r.category, r.quick, r.logger};
}

// Only major 10 needs the minor part: "10.50" is 2008 R2, any other minor is 2008. A major not
// listed is shown as UNKNOWN.
std::string EditionPrefix(int major, const std::string& minor) {
  switch (major) {
    case 8: return "SQL Server 2000";
    case 9: return "SQL Server 2005";
    case 10: return minor == "50" ? "SQL Server 2008 R2" : "SQL Server 2008";
    case 11: return "SQL Server 2012";
    case 12: return "SQL Server 2014";
    case 13: return "SQL Server 2016";
    case 14: return "SQL Server 2017";
    case 15: return "SQL Server 2019";
    default: return "SQL Server UNKNOWN";
  }
}

}  // namespace

// Expects the single row of the version query, with version, language and edition in columns 1, 2
// and 4; any other number of rows is ignored.
void collectSQLVersion(const Value&, const std::vector<List>& rows, const std::vector<std::string>&) {
  if (rows.size() != 1) return;
  const Sink sink = RecordSink();
  const List& row = rows[0];
  const std::string version = TextOf(Col(row, 1));
  const std::vector<std::string> parts = SplitAt(version, '.');
  std::optional<std::int64_t> major;
  if (parts.size() >= 2) {
    major = IntOf(Value(parts[0]));
    // Checked before the first row is added, so a malformed version gives no rows at all rather
    // than some of them. The range test keeps the later cast to int exact.
    if (!major || !IntOf(Value(parts[1])) || *major > std::numeric_limits<int>::max() || *major < 0) {
      Log(sink.logger, WARNING, "SQL Server version " + version + " left out: a part is no whole number");
      return;
    }
  }
  sink.add("Database Server", "", "Version", Col(row, 1));
  sink.add("Database Server", "", "Language", Col(row, 2));
  // Set only when the version had two parts or more, which makes parts[1] valid here. "10.50.1"
  // gives major 10 and minor "50". A version without a dot keeps its version and language rows but
  // gets no edition.
  if (major) {
    const int m = static_cast<int>(*major);
    sink.add("Database Server", "", "Edition", EditionPrefix(m, parts[1]) + " " + TextOf(Col(row, 4)),
             checkSQLVersion(m));
  }
}

// Handles the file list of a database: name, path, total and used size. It catches its own
// failures, so an error with one database's files does not travel back into execDBCommand.
void collectDBSizeInfo(const Value&, const std::vector<List>& rows, const std::vector<std::string>&) {
  CollectZynDBDict& record = collectZynDBDict();
  try {
    const Sink sink = RecordSink();
    const std::string o = "Database Statistics";
    if (rows.empty()) return;
    if (LowerAscii(TextOf(Col(rows[0], 0))).find("fw_zynaroserver_") != std::string::npos) {
      const std::string path = TextOf(Col(rows[0], 1));
      const std::size_t at = LowerAscii(path).find("\\data\\");
      // Cuts behind the folder name without its closing backslash: in "D:\SQL\Data\x.mdf" the
      // match is at 6, and the first 11 characters are "D:\SQL\Data". The search runs on a
      // lower-case copy, the cut on the original path.
      sink.add(o, "", "Data folder", at == std::string::npos ? path.substr(0, 4) : path.substr(0, at + 5));
    }
    const bool onServer = isZyndiagRunningOnServer(record.params);
    const std::string contig = TextOf(record.params.get(kExtractedAppDir, "")) + "\\contig.exe";
    WmiConnection wmi;
    if (record.wmi) wmi = record.wmi->getProvider(sink.machine);
    for (const List& row : rows) {
      const std::string name = TextOf(Col(row, 0)), path = TextOf(Col(row, 1));
      // The tool runs on this machine and the path is one of the database server, so fragments can
      // be counted only when both are the same host.
      if (onServer) {
        const int fragments = getFileDiskFragmentCount(sink.logger, contig, path);
        sink.add(o, name, "Disk Fragments", fragments, FragmentsCheck(path, fragments));
      }
      if (wmi) {
        // Backslashes and quotes have a meaning of their own in a WQL string, so the path is
        // quoted first. Without exactly one match that has the property, no statement on
        // compression is made.
        const std::vector<platform::WmiObject> files =
            wmi->query("Select * From CIM_DataFile Where Name = " + platform::WqlQuote(path));
        if (files.size() == 1 && files[0].has("Compressed")) {
          const Value compressed = wmiValue(files[0].get("Compressed"));
          sink.add(o, name, "Compressed", compressed, CompressedFileCheck(path, compressed.truthy()));
        }
      }
      // Rounds to whole megabytes: 12.6 becomes "13 MB". A size that cannot be read shows as "0
      // MB".
      auto mb = [](const Value& v) { return std::to_string(static_cast<std::int64_t>(std::llround(RealOf(v)))) + " MB"; };
      sink.add(o, name, "filename", path);
      sink.add(o, name, "total", mb(Col(row, 2)));
      sink.add(o, name, "used", mb(Col(row, 3)));
    }
  } catch (const std::exception&) {
    LogFailure(record.logger, "error in collectDBSizeInfo");
  }
}

// Reports fragmentation in quick runs only. The context passed along with the command becomes the
// instance of each row.
void collectIndexInfo(const Value& context, const std::vector<List>& rows, const std::vector<std::string>&) {
  const Sink sink = RecordSink();
  if (!sink.quick) return;
  for (const List& row : rows) sink.add("Database Fragmentation", TextOf(context), "Fragmentation", Col(row, 1));
}

// Counts the dump files of the last 24 hours in the folder and below it. A folder that cannot be
// opened gives -1, which the caller must tell apart from 0, meaning that no dumps were found.
int countMinidumps(const std::string& folder, std::int64_t nowUtc) {
  platform::Current().localPath(folder);  // a host or share that cannot be had fails the count
  std::optional<platform::Root> root;
  try {
    root = platform::Current().openRoot(folder);
  } catch (const std::exception&) {
    return -1;
  }
  int count = 0;
  const auto since = nowUtc - 24 * 3600;
  ForFilesBelow(*root, [&](const FileBelow& f) {
    // The extension is compared without regard to case, but the name must begin with "SQLDump" and
    // have a dot that is not its first character.
    const std::string::size_type dot = f.name.rfind('.');
    if (!StartsWith(f.name, "SQLDump") || dot == std::string::npos || dot == 0 ||
        LowerAscii(f.name.substr(dot)) != ".mdmp")
      return;
    if (static_cast<std::int64_t>(f.status.st_mtime) >= since) ++count;
  });
  return count;
}

namespace {

// A drive path of the server host as the collecting host reaches it: through the server's
// administrative share. Other paths (shares of other hosts, relative ones) give none.
std::optional<std::string> OnServer(const std::string& server, const std::string& folder) {
  if (folder.size() < 3 || !std::isalpha(static_cast<unsigned char>(folder[0])) || folder[1] != ':' ||
      (folder[2] != '\\' && folder[2] != '/'))
    return std::nullopt;
  // "D:\MSSQL\Log" on the host srv becomes "\\srv\D$\MSSQL\Log".
  return "\\\\" + server + "\\" + folder.substr(0, 1) + "$" + folder.substr(2);
}

// One collection over one open connection.
class Collection {
 public:
  Collection(const Sink& sink, const ZynDBUtil::ConnectionFinder_Base& finder, RunParams& params, SQLConnection& conn,
             const Clock& clock)
      : sink_(sink), finder_(finder), params_(params), conn_(conn), clock_(clock), offset_(timeOffset(clock)) {}

  // A database the finder does not know is skipped with its part. An exception that a part does
  // not catch itself ends the run for the parts after it; collect logs it, and the rows written
  // until then remain.
  void run() {
    if (auto db = finder_.getZynaroLoggingDatabaseName()) logging(*db);
    Log(sink_.logger, INFO, "Collect storage info");
    if (auto db = finder_.getZynaroStorageDatabaseName()) storage(*db);
    Log(sink_.logger, INFO, "Collect start stop info");
    if (auto db = finder_.getZynaroReportingDatabaseName()) reporting(*db);
    sizes();
    Log(sink_.logger, INFO, "Collect feature stats");
    if (auto db = finder_.getZynaroJobStoreDatabaseName()) jobStore(*db);
    Log(sink_.logger, INFO, "After feature stats");
  }

 private:
  void use(const std::string& db) { conn_.ExecQuery(useStatement(db)); }
  // Returns the complete list, so further queries can run on the same connection while a caller
  // loops over the rows.
  std::vector<List> rows(const std::string& name, const List* params = nullptr) {
    return conn_.SelectTupleListQ(queryText(name, offset_), params);
  }
  std::string dumpPath(const char* file) const { return file; }  // the current folder

  void logging(const std::string& db) {
    use(db);
    for (const char* name : {"JOB_SUMMARY_QUERY", "PAGESINFO_QUERY", "SYSTEMLOGERRORS_QUERY", "STATISTICS_QUERY",
                             "STATISTICS_TIME_QUERY"}) {
      // Each query has its own try, so one that fails does not cost the statistics of the others.
      try {
        if (std::optional<Dict> rec = conn_.SelectRecQ(queryText(name, offset_))) {
          std::vector<std::string> columns;
          List values;
          for (const auto& [k, v] : rec->entries()) {
            // The counter names come from the query's own column names, so a column added to a
            // query shows up as a row without a change here.
            columns.push_back(TextOf(k));
            values.push_back(v);
          }
          summaryRows(sink_, columns, values);
        }
      } catch (const std::exception&) {
        LogFailure(sink_.logger, "Failed to retrieve log info from " + db);
      }
    }
    try {
      maintenanceRows(sink_, rows("MAINTENANCE_QUERY"), NowServer(clock_));
    } catch (const std::exception&) {
      LogFailure(sink_.logger, "Failed to retrieve database maintenance info from " + db);
    }
    try {
      housekeepingRows(sink_, rows("HOUSEKEEPING_QUERY"), NowServer(clock_));
    } catch (const std::exception&) {
      LogFailure(sink_.logger, "Failed to retrieve jobstore housekeeping info from " + db);
    }
    Log(sink_.logger, INFO, "Collect counters");
    std::vector<List> counters = rows("LOG_COUNTERS_QUERY");
    if (params_.flag(kDumpCounters)) {
      // Sorts a copy, so that counterRows sees the counters in the order of the query whether or
      // not they are dumped.
      std::vector<List> sorted = counters;
      std::stable_sort(sorted.begin(), sorted.end(), [](const List& a, const List& b) {
        return std::make_pair(TextOf(Col(a, 0)), TextOf(Col(a, 1))) < std::make_pair(TextOf(Col(b, 0)), TextOf(Col(b, 1)));
      });
      saveXlsRows(sink_.logger, dumpPath("counters.xls"), sorted);
    }
    counterRows(sink_, counters);
    std::vector<std::string> history;
    for (const auto& entry : collectZynInfo::getZyXInstallHistory(sink_.logger, sink_.machine))
      history.push_back(entry.second);
    installationAgeRows(sink_, history, LocalNow(clock_));
  }

  void storage(const std::string& db) {
    use(db);
    try {
      for (const List& category : rows("RESOURCE_CATEGORY_OVERVIEW_QUERY")) {
        // The category's key is bound as the parameter of the follow-up queries that fetch its
        // resources.
        const List node{Col(category, 0)};
        const std::string name = TextOf(Col(category, 1));
        const std::int64_t count = IntOr(Col(category, 2));
        if (name == "fonts") {
          sink_.add("Resources", "", "fonts", count, NotTooManyFontsCheck(count));
          for (const List& r : rows("RESDESCRIPTION_RESOURCES_QUERY", &node)) {
            const Value& display = Col(r, 2);
            if (!within(Col(r, 0), Col(r, 1), display)) continue;
            try {
              fontRows(sink_, display, TextOf(Col(r, 0)));
            } catch (const std::exception&) {
              LogFailure(sink_.logger, "Failed to read font data for " + TextOf(display));
            }
          }
        } else if (name == "parameter_sets") {
          sink_.add("Resources", "", "parameter_sets", count);
          // Lives for the whole category, because a device with two press names shows only when
          // all of its sets have been seen.
          PressNames presses;
          for (const List& r : rows("PARAMETERSET_RESOURCES_QUERY", &node)) {
            const Value& display = Col(r, 2);
            if (!within(Col(r, 0), Col(r, 1), display) || !within(Col(r, 3), Col(r, 4), display)) continue;
            try {
              parameterSetRows(sink_, display, TextOf(Col(r, 0)), TextOf(Col(r, 3)), presses);
            } catch (const std::exception&) {
              LogFailure(sink_.logger, "Failed to read parameter set data for " + TextOf(display));
            }
          }
          pressRows(sink_, presses);
        } else {
          sink_.add("Resources", "", name, count);
        }
      }
    } catch (const std::exception&) {
      LogFailure(sink_.logger, "Failed to retrieve resource category info from " + db);
    }
  }

  // A blob the query left out for its size is logged; its resource is passed over.
  bool within(const Value& blob, const Value& size, const Value& display) const {
    // A null blob of small or unknown size passes and is later read as empty text; only a null
    // together with a size above the limit means that the data was held back.
    if (!blob.isNone() || IntOr(size) <= kBlobLimit) return true;
    Log(sink_.logger, WARNING,
        "Resource " + TextOf(display) + " left out: its data of " + TextOf(size) + " bytes exceeds the limit");
    return false;
  }

  void reporting(const std::string& db) {
    use(db);
    try {
      startStopRows(sink_, rows("STARTSTOP_QUERY"), LocalNow(clock_));
    } catch (const std::exception&) {
      LogFailure(sink_.logger, "Failed to retrieve start/stop events from " + db);
    }
    try {
      queuedTaskRows(sink_, rows("QUEUED_TASK_COUNT_QUERY"));
    } catch (const std::exception&) {
      LogFailure(sink_.logger, "Failed to retrieve queued task statistics from " + db);
    }
  }

  // Runs one size query against its own database. Without the database nothing is done or logged,
  // and a failure is caught here so that the other size tables are still read.
  void sizeStat(const char* line, const std::optional<std::string>& db, const char* object, const char* query,
                const JobTable& jobs) {
    if (!db) return;
    Log(sink_.logger, INFO, line);
    try {
      use(*db);
      sizeRows(sink_, object, rows(query), jobs);
    } catch (const std::exception&) {
      LogFailure(sink_.logger, "error in collectJobSizeStats");
    }
  }

  void sizes() {
    // Filled from the job store first, because the size queries bring only job keys and this table
    // supplies order numbers and names. If reading it fails it stays empty, and the size rows are
    // written with blanks.
    JobTable jobs;
    if (auto db = finder_.getZynaroJobStoreDatabaseName()) {
      try {
        use(*db);
        jobs = jobTable(rows("JOBSTORE_JOB_INFO_QUERY"));
      } catch (const std::exception&) {
        LogFailure(sink_.logger, "error in collectJobSizeStats");
      }
      sizeStat("Collect jobstore size stats", db, "JobStore Job Size Stats", "JOB_SIZE_STATS_QUERY", jobs);
      sizeStat("Collect storageserver size stats", finder_.getZynaroStorageDatabaseName(),
               "StorageServer Job Size Stats", "JOB_SIZE_STATS_QUERY", jobs);
    }
    sizeStat("Collect notificationserver size stats", finder_.getZynaroNotificationDatabaseName(),
             "NotificationServer Job Size Stats", "NOTIFICATIONS_STATS_QUERY", jobs);
    sizeStat("Collect logging size stats", finder_.getZynaroLoggingDatabaseName(), "LoggingServer Job Size Stats",
             "LOGGING_SIZE_STATS_QUERY", jobs);
    sizeStat("Collect reporting size stats", finder_.getZynaroReportingDatabaseName(), "Reporting Size Stats",
             "REPORTING_SIZE_STATS_QUERY", jobs);
  }

  void jobStore(const std::string& db) {
    use(db);
    const std::vector<OverviewJob> recent = recentJobs(sink_, rows("JOBSTORE_OVERVIEW_QUERY"), NowServer(clock_));
    const bool dump = params_.flag(kDumpFeatures);
    jobCountRows(sink_, recent, dump ? dumpPath("job_features_summary.xls") : std::string());
    // A run for a server dump stops after the counts and skips the ticket query for each job and
    // the work unit statistics.
    if (params_.flag(kDoServerDump)) return;
    features(recent, dump);
    Log(sink_.logger, INFO, "Collect wun stats");
    std::vector<List> wun = rows("WUNCOUNT_QUERY");
    // No row from the count query is reported as 0 work units.
    wunRows(sink_, wun.empty() ? 0 : IntOr(Col(wun[0], 0)));
    Log(sink_.logger, INFO, "Collect jobstore statistics");
    jobStoreStatisticsRows(sink_, rows("JOBSTORE_STATISTICS_QUERY"));
  }

  // Reads the ticket of each recent job and gathers its features. Deleted jobs and those without a
  // readable ticket are left out, so they do not count in the base of the percentages either.
  void features(const std::vector<OverviewJob>& recent, bool dump) {
    std::vector<JobRecord> jobs;
    TemplateCounts templates;
    for (const OverviewJob& j : recent) {
      if (j.type != 0) continue;
      JobRecord job;
      AddBitFieldInfo(job.info, j.bitfield, j.ext, j.ext2);
      // The flag comes out of the bit fields, so AddBitFieldInfo must run first. Testing it here
      // saves the ticket query for deleted jobs.
      if (job.info["Deleted"] != 0) continue;
      job.uuid = j.uuid;
      job.jobid = j.id;
      job.order = j.order;
      job.jobname = j.name;
      job.creationtime = j.created;
      try {
        const List key{j.uuid};
        const std::vector<List> ticket = rows("JOB_TICKET_QUERY", &key);
        // Thrown to reach the handler below, which logs the job and goes on with the next.
        if (ticket.empty() || Col(ticket[0], 0).isNone()) throw KeyError("no job ticket within the size limit");
        AddJobTicketInfo(sink_.logger, job, TextOf(Col(ticket[0], 0)), templates);
      } catch (const std::exception& e) {
        Log(sink_.logger, WARNING, "Job " + j.id + " left out of the feature statistics: " + e.what());
        continue;
      }
      jobs.push_back(std::move(job));
    }
    featureRows(jobs, templates, dump ? dumpPath("job_features_details.xls") : std::string());
  }

  // Adds up each feature over the jobs and reports its share. A feature that occurs in no job has
  // no sum and so no row.
  void featureRows(std::vector<JobRecord>& jobs, const TemplateCounts& templates, const std::string& dumpFile) {
    std::map<std::string, std::int64_t> sums;
    for (const JobRecord& j : jobs)
      for (const auto& [name, value] : j.features) sums[name] += value;
    if (!dumpFile.empty()) {
      // Orders the caller's vector by order and job name for the saved table; the sums are already
      // taken and do not depend on it.
      std::stable_sort(jobs.begin(), jobs.end(), [](const JobRecord& a, const JobRecord& b) {
        return std::make_pair(TextOf(a.order), TextOf(a.jobname)) < std::make_pair(TextOf(b.order), TextOf(b.jobname));
      });
      std::vector<List> dump;
      List header{"ID", "Order", "Name"};
      for (const auto& entry : sums) header.push_back(entry.first);
      dump.push_back(header);
      for (const JobRecord& j : jobs) {
        List row{j.jobid, j.order, j.jobname};
        // Walks the same map as the header did, so the columns line up. A job without the feature
        // gets 0 in its place.
        for (const auto& entry : sums) {
          auto f = j.features.find(entry.first);
          row.push_back(f == j.features.end() ? std::int64_t{0} : f->second);
        }
        dump.push_back(std::move(row));
      }
      saveXlsRows(sink_.logger, dumpFile, dump);
    }
    // May be 0, but then there are no sums either, and the loop that divides by it does not run.
    const auto count = static_cast<double>(jobs.size());
    sink_.add("Feature Statistics", "", "Job Count", static_cast<std::int64_t>(jobs.size()));
    for (const auto& [name, sum] : sums) {
      try {
        // This entry holds a number per job rather than a yes or no, so it is averaged: 2 and 4
        // give 3. For the others, three of four jobs with the value 1 give 75 percent.
        if (name == kFlowCountValue)
          sink_.add("Feature Statistics", "", kFlowCountValue, static_cast<double>(sum) / count);
        else
          sink_.add("Feature Statistics", name, "Job Percentage", static_cast<double>(sum) * 100.0 / count);
      } catch (const std::exception&) {
        LogFailure(sink_.logger, "Unexpected feature name in feature statistics");
      }
    }
    for (const auto& [name, n] : templates)
      if (!name.empty()) sink_.add("Template Statistics", name, "Job Count", n);
  }

  const Sink& sink_;
  const ZynDBUtil::ConnectionFinder_Base& finder_;
  RunParams& params_;
  SQLConnection& conn_;
  Clock clock_;
  std::int64_t offset_;
};

// The database server's version, files and minidumps; each part on its own.
void collectServer(const Sink& sink, const ZynDBUtil::ConnectionFinder_Base& finder, RunParams& params,
                   const Clock& clock) {
  // Must be filled before the first execDBCommand, because the callbacks take everything from it.
  CollectZynDBDict& record = collectZynDBDict();
  record.category = sink.category;
  record.server = sink.machine;
  // A plain pointer to the caller's result set, not owned. It is valid only while that collection
  // runs, so no callback may use the record afterwards.
  record.results = &sink.results;
  record.quick = sink.quick;
  record.logger = sink.logger;
  record.params = params.values;
  record.wmi = params.WMICache;
  const std::vector<std::string> names = finder.getDatabaseNames();
  if (names.empty()) return;
  // Gives execDBCommand a logger even when the collection was started without one.
  std::shared_ptr<Logger> logger = sink.logger ? sink.logger : std::make_shared<Logger>();
  try {
    // Runs against master alone, which yields the single row that collectSQLVersion expects.
    execDBCommand(logger, sink.machine, finder, {"selectquery", PathJoin(params.text(kExtractedAppDir), "version.sql")},
                  collectSQLVersion, {"master"});
  } catch (const std::exception&) {
    LogFailure(sink.logger, "Failed to retrieve the SQL Server version");
  }
  try {
    execDBCommand(logger, sink.machine, finder, {"size", "file"}, collectDBSizeInfo, names, "all", "all",
                  Value(params.values));
  } catch (const std::exception&) {
    LogFailure(sink.logger, "error in collectDBSizeInfo");
  }
  try {
    const std::string folder = getSqlLogPath(sink.logger, sink.machine);
    if (folder.empty()) return;
    const std::optional<std::string> onServer = OnServer(sink.machine, folder);
    if (!onServer) {
      Log(sink.logger, WARNING, "The SQL Server dump folder " + folder + " is no drive path of " + sink.machine + ": not read");
      return;
    }
    // On the server itself the folder is read directly, elsewhere through the administrative
    // share. The check is given the server's own path in both cases, since that is where a user
    // has to look.
    const int count = countMinidumps(isZyndiagRunningOnServer(params.values) ? folder : *onServer, clock.utcSeconds);
    if (count >= 0) sink.add("Database Server", "", "SQL Minidump Count", count, checkSQLMiniDumpCount(count, folder));
  } catch (const std::exception&) {
    LogFailure(sink.logger, "Failed to count the SQL minidumps");
  }
}

}  // namespace

// Always returns a result set. Without a finder or with PostgreSQL it is empty and the log says
// why; after a failure it holds the rows gathered until then.
DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params) {
  DiagResultSet results;
  const Sink sink{results, params.text(kLocalSystem), params.text(kCategory), params.flag(kQuick), logger};
  const ZynDBUtil::ConnectionFinder_Base* finder = params.cfDB.get();
  if (!finder) {
    Log(logger, ERROR, "Failed to connect to database on host " + sink.machine);
    return results;
  }
  if (std::string(finder->dbtype()) == "PostgreSQL") {
    Log(logger, INFO,
        "The database statistics of " + sink.machine +
            " are not collected: they are read from SQL Server, and this installation keeps its databases in "
            "PostgreSQL");
    return results;
  }
  // Taken once, so that the queries' offset, the limits of the last month and the minidump age all
  // refer to the same moment.
  const Clock clock = now();
  try {
    // Opened without a database name, as Collection selects one before each part.
    std::unique_ptr<SQLConnection> conn = finder->openDatabase("", 1200);
    try {
      Collection(sink, *finder, params, *conn, clock).run();
    } catch (...) {
      // Closes the connection on the failure path as well, then passes the exception to the outer
      // handler, which logs it.
      conn->Close();
      throw;
    }
    conn->Close();
  } catch (const std::exception&) {
    LogFailure(logger, "error collectZynDB");
  }
  // Stands outside the try because it works through the finder and not through the connection
  // above, so version, files and minidumps are still attempted when the first stage failed.
  collectServer(sink, *finder, params, clock);
  return results;
}

}  // namespace zyn::diag::collectZynDB
