// Typed-table forms, event lists, the name selections and the job counters.
#include <algorithm>
#include <cstdio>

#include "support/core/TextUtil.h"
#include "zyndiag/lib/perf/ZynPerf.h"
#include "zyndiag/lib/report/reportWriters.h"

namespace zyn::diag {

namespace {

Value Decoded(const Value& v) {
  if (v.isBytes()) return Value(v.asBytes().data);
  return v;
}

std::string TextOfName(const Value& v) {
  Value d = Decoded(v);
  if (!d.isText()) throw ValueError(std::string("table blob: a name of kind ") + d.kindName());
  return d.asText();
}

}  // namespace

// The order type, columns, rows is what TSVFromBlob reads by position, so the two must change
// together.
Value toBlob(const TSV& table) {
  List columns(table.keys().begin(), table.keys().end());
  List rows;
  rows.reserve(table.size());
  for (const auto& r : table) rows.emplace_back(List(r.begin(), r.end()));
  return Value::tuple({Value(table.type()), Value(std::move(columns)), Value(std::move(rows))});
}

// Checks the shape at each level before items() reads into it and raises ValueError on a mismatch,
// so no partial table is returned. Names and cells held as bytes are accepted beside text.
TSV TSVFromBlob(const Value& blob) {
  if (!blob.isSequence() || blob.items().size() != 3) throw ValueError("table blob: not (type, columns, rows)");
  const auto& parts = blob.items();
  if (!parts[1].isSequence() || !parts[2].isSequence()) throw ValueError("table blob: columns or rows not a list");
  std::vector<std::string> columns;
  for (const auto& c : parts[1].items()) columns.push_back(TextOfName(c));
  std::vector<TSV::Row> rows;
  for (const auto& r : parts[2].items()) {
    if (!r.isSequence()) throw ValueError("table blob: a row that is not a list");
    TSV::Row row;
    for (const auto& v : r.items()) row.push_back(Decoded(v));
    rows.push_back(std::move(row));
  }
  return TSV(TextOfName(parts[0]), std::move(columns), std::move(rows));
}

std::string asTSV(const TSV& table) {
  std::string s;
  for (std::size_t i = 0; i < table.keys().size(); ++i) s += (i ? "\t[" : "[") + table.keys()[i] + "]";
  s += "\n";
  for (const auto& r : table) {
    for (std::size_t i = 0; i < r.size(); ++i) s += (i ? "\t" : "") + r[i].str();
    s += "\n";
  }
  return s;
}

// Indexes follow the order of names, not that of the table, so callers use k[0], k[1] by position
// in their own list. A name that occurs twice gives its first column.
std::vector<std::size_t> getKeyIndexes(const TSV& table, const std::vector<std::string>& names) {
  std::vector<std::size_t> out;
  for (const auto& n : names) {
    auto it = std::find(table.keys().begin(), table.keys().end(), n);
    if (it == table.keys().end()) throw KeyError("no column " + n + " in " + table.type());
    out.push_back(static_cast<std::size_t>(it - table.keys().begin()));
  }
  return out;
}

// ---- event lists ----

namespace {

// Takes a DateTime as it is, or text like 2001-02-03 04:05:06 with a blank or T in the middle.
// Text without seconds fills five fields and gives none, as do values of other kinds.
std::optional<DateTime> TimeOf(const Value& v) {
  if (v.isDateTime()) return v.asDateTime();
  if (!v.isText()) return std::nullopt;
  DateTime t;
  char tail = 0;
  const std::string& s = v.asText();
  int n = std::sscanf(s.c_str(), "%4d-%2d-%2d%*[ T]%2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                      &t.second, &tail);
  // The seventh field is the character right after the seconds: a dot starts a fraction, anything
  // else rejects the text, and with no such character n is 6.
  if (n == 7 && tail == '.') {
    auto dot = s.find('.', 10);
    int us = 0, digits = 0;
    for (std::size_t i = dot + 1; i < s.size() && digits < 6 && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
      us = us * 10 + (s[i] - '0');
    // Pads to six digits, so .25 is read as 25 and becomes 250000. Digits past the sixth were not
    // read.
    for (; digits < 6; ++digits) us *= 10;
    t.microsecond = us;
  } else if (n != 6) {
    return std::nullopt;
  }
  if (!t.isValid()) return std::nullopt;
  return t;
}

// Drops an event whose time cannot be read, without an error. The converters rely on this, so a
// job with a start and no stop gives just its Job Start.
void Add(EventList& out, const Value& time, std::string kind, std::string text) {
  if (auto t = TimeOf(time)) out.push_back(Event{*t, std::move(kind), std::move(text)});
}

}  // namespace

EventList ConvertJobSummary2EventList(const TSV& table) {
  auto k = getKeyIndexes(table, {"JobID", "JobName", "Start", "Stop"});
  EventList out;
  for (const auto& r : table) {
    std::string what = r[k[1]].str() + " (" + r[k[0]].str() + ")";
    Add(out, r[k[2]], "Job Start", what);
    Add(out, r[k[3]], "Job Stop", what);
  }
  return out;
}

EventList ConvertJobLogEvents2EventList(const TSV& table) {
  auto k = getKeyIndexes(table, {"JobID", "TimeStamp", "EventType", "Message"});
  EventList out;
  for (const auto& r : table) Add(out, r[k[1]], r[k[2]].str(), r[k[0]].str() + ": " + r[k[3]].str());
  return out;
}

EventList ConvertWindowsEventLog2EventList(const TSV& table) {
  auto k = getKeyIndexes(table, {"ComputerName", "SourceName", "EventType", "TimeGenerated", "EventID", "Message"});
  EventList out;
  for (const auto& r : table)
    Add(out, r[k[3]], r[k[2]].str(),
        r[k[0]].str() + " " + r[k[1]].str() + " " + r[k[4]].str() + ": " + r[k[5]].str());
  return out;
}

// Serves two table types in the map below, so both need these four columns.
EventList ConvertJobEvents2EventList(const TSV& table) {
  auto k = getKeyIndexes(table, {"JobID", "TimeStamp", "Group", "Event"});
  EventList out;
  for (const auto& r : table) Add(out, r[k[1]], "TP " + r[k[3]].str(), r[k[0]].str() + " " + r[k[2]].str());
  return out;
}

EventList ConvertPlayList2EventList(const TSV& table) {
  auto k = getKeyIndexes(table, {"Name", "Start", "Stop"});
  EventList out;
  for (const auto& r : table) {
    Add(out, r[k[1]], "PlayList Start", r[k[0]].str());
    Add(out, r[k[2]], "PlayList Stop", r[k[0]].str());
  }
  return out;
}

const std::map<std::string, EventConverter>& Convert2EventListMap() {
  static const std::map<std::string, EventConverter> m = {
      {"JobSummary", &ConvertJobSummary2EventList},     {"JobLogEvents", &ConvertJobLogEvents2EventList},
      {"WindowsEventLog", &ConvertWindowsEventLog2EventList}, {"JobTPGroupEvents", &ConvertJobEvents2EventList},
      {"JobTPEvents", &ConvertJobEvents2EventList},     {"PlayList", &ConvertPlayList2EventList},
  };
  return m;
}

// Tables of a type without a converter are passed over, but a known type that lacks a column
// raises KeyError and ends the conversion. Events come out table by table; showEvents puts them in
// time order.
EventList ConvertTables2EventList(const std::vector<TSV>& tables) {
  EventList out;
  const auto& m = Convert2EventListMap();
  for (const auto& t : tables) {
    auto it = m.find(t.type());
    if (it == m.end()) continue;
    EventList e = it->second(t);
    out.insert(out.end(), std::make_move_iterator(e.begin()), std::make_move_iterator(e.end()));
  }
  return out;
}

// Shows events strictly after the reference. Pointers are sorted because the list is const, and
// equal times keep their order in the list.
void showEvents(const std::shared_ptr<Logger>& logger, const EventList& events, const DateTime& reference) {
  std::vector<const Event*> later;
  for (const auto& e : events)
    if (e.time > reference) later.push_back(&e);
  std::stable_sort(later.begin(), later.end(), [](const Event* a, const Event* b) { return a->time < b->time; });
  logger->info("Event Overview");
  for (const Event* e : later) {
    char when[32];
    std::snprintf(when, sizeof when, "%02d/%02d %02d:%02d:%02d", e->time.day, e->time.month, e->time.hour,
                  e->time.minute, e->time.second);
    logger->info(std::string(when) + "\t" + e->kind + "\t" + e->text, 1);
  }
}

// ---- names ----

bool isZynaroXProcess(std::string_view name) {
  // The prefixes must be lower case, since the name is lowered before the test. Only system has to
  // match in full.
  std::string n = LowerAscii(name);
  if (n == "system") return true;
  for (std::string_view p : {"zynarox", "mcshield", "hrzx", "fw_", "s_", "sqlservr", "tp_"})
    if (StartsWith(n, p)) return true;
  return false;
}

// Case counts here; leaving the first letter off ynaro lets Zynaro and zynaro both match.
bool isZynaroEvent(std::string_view source, std::string_view message) {
  return source.find("Tarn\\Roreruda") != std::string_view::npos || source.find("ynaro") != std::string_view::npos ||
         message.find("Rebooting TP") != std::string_view::npos;
}

// Gives whole seconds: 1:02:03.456 is 3600 + 120 + 3 = 3723, the fraction being passed over. Hours
// may exceed 23, but minutes and seconds stop at 59. Signs, missing parts and trailing text raise
// ValueError.
std::int64_t cvtm(std::string_view text) {
  std::string_view s = TrimView(text);
  std::int64_t parts[3] = {0, 0, 0};
  int n = 0;
  std::size_t i = 0;
  while (n < 3) {
    std::size_t start = i;
    std::int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Tested before each digit is added, which keeps v near 10^13 at most, so hours times 3600
      // still fit in 64 bits.
      if (v > 1'000'000'000'000LL) throw ValueError("time too large: " + std::string(text));
      v = v * 10 + (s[i] - '0');
    }
    if (i == start) throw ValueError("not a time h:m:s: " + std::string(text));
    parts[n++] = v;
    if (n < 3) {
      if (i >= s.size() || s[i] != ':') throw ValueError("not a time h:m:s: " + std::string(text));
      ++i;
    }
  }
  // PsList writes CPU times with milliseconds.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  if (i != s.size() || parts[1] > 59 || parts[2] > 59) throw ValueError("not a time h:m:s: " + std::string(text));
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// ---- job counters ----

namespace {

// Text is a number only if strtod uses all of it after trimming: 12.5 passes, 12 pages does not.
// On none, TableMap skips the row while the job summary takes 0.
std::optional<double> NumberOf(const Value& v) {
  if (v.isInt() || v.isReal()) return v.asReal();
  if (v.isText()) {
    std::string s = Trim(v.asText());
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end && *end == 0) return d;
  }
  return std::nullopt;
}

// createJobSummaryCounterTSVMap fills its rows in this order, and TableMap looks these names up.
const std::vector<std::string> kCounterColumns = {"Machine", "Object", "Instance", "Counter", "Value"};

// When two rows compose the same counter, the later number wins.
CounterMap TableMap(const TSV& table, const std::string& valueColumn) {
  auto k = getKeyIndexes(table, {"Machine", "Object", "Instance", "Counter", valueColumn});
  CounterMap m;
  for (const auto& r : table)
    if (auto v = NumberOf(r[k[4]])) m[composeCounter(r[k[0]], r[k[1]], r[k[2]], r[k[3]])] = *v;
  return m;
}

}  // namespace

std::map<std::string, TSV> createJobSummaryCounterTSVMap(const std::string& machine, const TSV& jobSummary) {
  auto k = getKeyIndexes(jobSummary, {"JobID", "JobName", "Start", "Stop", "MediaCount", "Pages", "Errors"});
  std::map<std::string, TSV> out;
  for (const auto& r : jobSummary) {
    auto start = TimeOf(r[k[2]]), stop = TimeOf(r[k[3]]);
    // A missing or reversed pair of times ends up as 0, and the rates are then 0 and not a
    // division by zero. With 1800 seconds and 600 pages, hours is 0.5 and Pages_Per_Hour 1200.
    double duration = start && stop ? static_cast<double>(stop->toEpochSeconds() - start->toEpochSeconds()) : 0;
    if (duration < 0) duration = 0;
    double media = NumberOf(r[k[4]]).value_or(0), pages = NumberOf(r[k[5]]).value_or(0);
    double hours = duration / 3600.0;
    auto row = [&](const char* counter, double v) {
      return TSV::Row{Value(machine), Value(kJobSummaryObject), r[k[1]], Value(counter), Value(v)};
    };
    std::vector<TSV::Row> rows = {
        row("Duration", duration),
        row("MediaCount", media),
        row("Media_Per_Hour", hours > 0 ? media / hours : 0),
        row("Pages", pages),
        row("Pages_Per_Hour", hours > 0 ? pages / hours : 0),
        row("Errors", NumberOf(r[k[6]]).value_or(0)),
    };
    std::string id = r[k[0]].str();
    TSV t("Counters", kCounterColumns, std::move(rows));
    // t is copied here, not moved, so that it is still whole for extend when the job ID is already
    // in the map.
    auto [it, fresh] = out.emplace(id, t);
    if (!fresh) it->second.extend(t);
  }
  return out;
}

CounterMap CounterTSV2Map(const TSV& table) { return TableMap(table, "Value"); }

// Value wins when both columns exist; with neither, the KeyError names Average.
CounterMap convertTable2CounterMap(const TSV& table) {
  const auto& keys = table.keys();
  bool hasValue = std::find(keys.begin(), keys.end(), "Value") != keys.end();
  return TableMap(table, hasValue ? "Value" : "Average");
}

// A counter found only in b starts from 0 and so keeps b's value.
CounterMap MergeCounters(const CounterMap& a, const CounterMap& b) {
  CounterMap m = a;
  for (const auto& [k, v] : b) m[k] += v;
  return m;
}

// Holds every counter of either map. A missing side counts as 0 in diff but stays empty itself: 5
// before and nothing after gives -5.
std::map<std::string, CounterDiff> CounterDiffer(const CounterMap& before, const CounterMap& after) {
  std::map<std::string, CounterDiff> out;
  for (const auto& [k, v] : before) out[k].before = v;
  for (const auto& [k, v] : after) out[k].after = v;
  for (auto& [k, d] : out) d.diff = d.after.value_or(0) - d.before.value_or(0);
  return out;
}

// An unknown counter gives 0, just like an unchanged one.
double GetDiffer(const std::map<std::string, CounterDiff>& differ, const std::string& counter) {
  auto it = differ.find(counter);
  return it == differ.end() ? 0 : it->second.diff;
}

}  // namespace zyn::diag
