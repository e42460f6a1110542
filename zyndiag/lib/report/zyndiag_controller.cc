/*
 * Builds the display tree of a server dump from its diagnostic rows, logs and crash dumps. For
 * each system, buildTreeNode wraps the loaded table in row views and lets TreeBuilder assemble the
 * branches. The table builders select rows by category, object and counter, shape them into
 * columns, sort them and, in many cases, gather failed checks on a board. TreeBuilder turns these
 * lists into nodes, leaving out branches without content, and buildTreeNodes joins the systems
 * under one root. A failure in one system leaves the others in place.
 */
#include "zyndiag/lib/report/zyndiag_controller.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "platform/Text.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/xml/XMLUtil.h"
#include "support/xml/ZynXML.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/report/serverDump.h"
#include "support/diag/valueClasses.h"

namespace zyn::diag {

namespace {

// Compares text forms exactly, including case; an empty list of names matches nothing.
bool Among(const DumpRow& r, int field, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return r.is(field, n); });
}

// Rows of one category (empty: any), object and counter (empty: any).
DumpRows Select(const DumpRows& rows, std::string_view category, std::string_view object,
                std::string_view counter = {}) {
  // The result holds views, so it depends on the same table as the rows passed in.
  DumpRows out;
  for (const auto& r : rows)
    if ((category.empty() || r.is(idxCategory, category)) && r.is(idxObject, object) &&
        (counter.empty() || r.is(idxCounter, counter)))
      out.push_back(r);
  return out;
}

// Rows grouped by machine and instance, each group's counters with their last value.
struct Entity {
  // The counter values are pointers into the table behind the rows, so an Entity must not outlive
  // it.
  std::string machine, instance;
  std::map<std::string, const Value*, std::less<>> counters;
  const Value* get(std::string_view counter) const {
    auto it = counters.find(counter);
    return it == counters.end() ? nullptr : it->second;
  }
};

// Entities come out in the order their first row appears. Category and object are not part of the
// key, so callers narrow the rows with Select first; otherwise equal instances of different
// objects would be mixed.
std::vector<Entity> ByMachineAndInstance(const DumpRows& rows) {
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  std::vector<Entity> out;
  for (const auto& r : rows) {
    auto [it, added] = index.emplace(std::make_pair(r.text(idxMachine), r.text(idxInstance)), out.size());
    if (added) out.push_back(Entity{it->first.first, it->first.second, {}});
    out[it->second].counters[r.text(idxCounter)] = &r[idxValue];
  }
  return out;
}

// A counter that was not found becomes an empty cell, which keeps the row's columns aligned.
Value Text(const Value* v) { return v ? *v : Value(std::string()); }

// "YYYY-MM-DD HH:MM:SS" read by position; a date-time value as it is.
std::optional<DateTime> ReadTime(const Value& v) {
  if (v.isDateTime()) return v.asDateTime();
  if (!v.isText()) return std::nullopt;
  const std::string& t = v.asText();
  if (t.size() < 19) return std::nullopt;
  // All n characters must be digits: from_chars would accept a minus sign, and it stops early at
  // other characters, which the end pointer reveals.
  auto number = [&](std::size_t at, std::size_t n, int& out) {
    auto r = std::from_chars(t.data() + at, t.data() + at + n, out);
    return r.ec == std::errc() && r.ptr == t.data() + at + n && t[at] != '-' && t[at] != '+';
  };
  DateTime d;
  // The separators are not examined and text beyond the 19th character is ignored, so a "T"
  // between date and time or trailing fractions do not matter. The fields must still form a valid
  // date and time.
  if (!number(0, 4, d.year) || !number(5, 2, d.month) || !number(8, 2, d.day) || !number(11, 2, d.hour) ||
      !number(14, 2, d.minute) || !number(17, 2, d.second) || !d.isValid())
    return std::nullopt;
  return d;
}

// The whole trimmed text must be one finite number: "12.5" reads, while "12.5x", an empty text,
// "inf" and "nan" give nothing.
std::optional<double> ReadReal(std::string_view s) {
  s = TrimView(s);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string kReplacement = "\xEF\xBF\xBD";

}  // namespace

// ---- text ----

std::string ShowUtf8(std::string_view bytes) {
  // Text that is valid already is returned unchanged, without the decoding loop.
  if (Utf8InvalidAt(bytes) == std::string_view::npos) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const int n = Utf8Decode(bytes, i, cp);
    // A byte that starts no valid sequence is replaced alone and decoding resumes at the next one,
    // so the loop always moves forward. The bytes 61 FF 62 become "a", the replacement character
    // and "b".
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

std::string ShowUtf16Le(std::string_view bytes) {
  std::string out = platform::Utf16LeToUtf8(bytes);
  // An odd count means the last code unit is cut in half; the replacement character at the end
  // makes that visible.
  if (bytes.size() % 2 != 0) out += kReplacement;
  return out;
}

// ---- table builders ----

std::vector<InstanceGroup> getObjectsListDataInstance(const DumpRows& rows, const std::vector<std::string>& objectNames,
                                                      std::string_view groupKey) {
  // Groups are found through "machine instance", or the machine alone when there is no instance.
  // keyValues runs parallel to groups and gets its entry at the same time, so one index serves
  // both.
  std::map<std::string, std::size_t> index;
  std::vector<InstanceGroup> groups;
  std::vector<const Value*> keyValues;
  for (const auto& r : rows) {
    if (!Among(r, idxObject, objectNames)) continue;
    const std::string machine = r.text(idxMachine), instance = r.text(idxInstance);
    auto [it, added] = index.emplace(instance.empty() ? machine : machine + " " + instance, groups.size());
    if (added) {
      groups.push_back(InstanceGroup{it->first, machine, {}, {}});
      keyValues.push_back(nullptr);
    }
    // The reference is taken after the possible push_back, which could move the groups elsewhere
    // in memory.
    InstanceGroup& g = groups[it->second];
    g.pairs.push_back({r[idxCounter], r[idxValue]});
    updateMessageBoardFromRow(g.board, r);
    // When the key counter occurs more than once in a group, its last value names the group.
    if (!groupKey.empty() && r.is(idxCounter, groupKey)) keyValues[it->second] = &r[idxValue];
  }
  int unnamed = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Sorted by counter name; repeated counters stay in row order because the sort is stable.
    sort_table(groups[i].pairs, {0});
    if (groupKey.empty()) continue;
    // With a group key, the name becomes the host and the key's value. Groups lacking that counter
    // are numbered across all hosts, as in "A ?1" and "B ?2", so that they stay distinguishable.
    groups[i].name = groups[i].host + " " + (keyValues[i] ? keyValues[i]->str() : "?" + std::to_string(++unnamed));
  }
  return groups;
}

ListData getPropertyValueListData(const DumpRows& rows, std::string_view category, std::string_view object,
                                  const std::vector<std::string>& excludedCounters) {
  ListData out{kPropertyValueColumns, {}, {}};
  for (const auto& r : Select(rows, category, object)) {
    // Excluded counters are skipped before the board is updated, so their failed checks do not
    // count here either.
    if (Among(r, idxCounter, excludedCounters)) continue;
    out.rows.push_back({r[idxCounter], r[idxValue]});
    updateMessageBoardFromRow(out.board, r);
  }
  sort_table(out.rows, {0, 1});
  return out;
}

ListData getObjectsListDataMessageBoard(const DumpRows& rows, const std::vector<std::string>& objectNames) {
  ListData out{{"Host", "Property", "Value"}, {}, {}};
  for (const auto& r : rows) {
    // Only rows without an instance are taken; those with one describe single items and would have
    // no column to tell them apart.
    if (!Among(r, idxObject, objectNames) || !r.text(idxInstance).empty()) continue;
    out.rows.push_back({r[idxMachine], r[idxCounter], r[idxValue]});
    updateMessageBoardFromRow(out.board, r);
  }
  // Ordered by property and then value, which puts the same property of different hosts together.
  sort_table(out.rows, {1, 2});
  return out;
}

ListData getEventlogListData(const DumpRows& rows) {
  ListData out{{"EventTime", "Host", "Process", "Order", "Job", "Job ID", "File", "Line", "Message"}, {}, {}};
  // The tags follow the column headings after EventTime and Host; changing the order here means
  // changing it there.
  static const char* const kTags[] = {"EXE", "ONAME", "JNAME", "JID", "FILE", "LINE", "MSG"};
  for (const auto& e : ByMachineAndInstance(Select(rows, "EventLog", "Roreruda Event Log Entry"))) {
    const Value* time = e.get("Time Generated");
    const Value* description = e.get("Description");
    // An event needs a time and a description to be listed, and below also a readable time and a
    // structured text with a TYPE tag. Others are left out without a message.
    if (!time || !description) continue;
    auto when = ReadTime(*time);
    auto tags = parseStructuredZynaroXEventLog(description->str());
    if (!when || !tags || !tags->contains(Value("TYPE"))) continue;
    TableRow row{Value(when->isoformat()), Value(e.machine)};
    // A tag the event lacks gives an empty cell, so each row keeps nine cells.
    for (const char* tag : kTags) row.push_back(tags->get(Value(tag), Value(std::string())));
    out.rows.push_back(std::move(row));
  }
  // The ISO form makes text order the order of time, and descending puts the newest event first.
  sort_table(out.rows, {0, 1}, true);
  return out;
}

StartStopData getStartStopListData(const DumpRows& rows) {
  StartStopData out{{{"Events (Last 30 days)", "Count"}, {}, {}}, {{"EventTime", "Host", "Message"}, {}, {}}};
  // An event whose time is missing or cannot be read keeps its row with an empty time. It still
  // counts in the summary, and the descending sort puts it at the end.
  auto timeCell = [](const Value* v) {
    std::optional<DateTime> t = v ? ReadTime(*v) : std::nullopt;
    return t ? Value(*t) : Value(std::string());
  };
  // Held apart until the summary is written, because its size is the count of Windows starts.
  Table windows;
  for (const auto& e : ByMachineAndInstance(Select(rows, "EventLog", "System Event Log Entry"))) {
    const Value* source = e.get("Source Name");
    // The source name needs only to contain this text, so a longer provider name around it matches
    // too.
    if (!source || source->str().find("Kernel-General") == std::string::npos) continue;
    windows.push_back({timeCell(e.get("Time Generated")), Value(e.machine), Value("Windows Started")});
  }
  std::size_t zynaro = 0;
  for (const auto& r : Select(rows, "ZynDB", "Zynaro Started")) {
    // Each row is one start with its time as the value; no grouping takes place, so repeated rows
    // are counted separately.
    out.details.rows.push_back({timeCell(&r[idxValue]), r[idxMachine], Value("Zynaro Started")});
    ++zynaro;
  }
  out.summary.rows.push_back({Value("Zynaro Started"), Value(zynaro)});
  out.summary.rows.push_back({Value("Windows Started"), Value(windows.size())});
  for (auto& w : windows) out.details.rows.push_back(std::move(w));
  // Both kinds of start are mixed into one list, newest first.
  sort_table(out.details.rows, {0, 1}, true);
  return out;
}

ListData getJobSizeStats(const DumpRows& rows, std::string_view object) {
  ListData out{{"Job ID", "Order Number", "Job Name", "Total Size (MB)", "Property Count"}, {}, {}};
  for (const auto& e : ByMachineAndInstance(Select(rows, "ZynDB", object))) {
    // A missing size or property count is taken as 0, so the job still gets a row.
    const std::int64_t total = e.get("TotalSize") ? getInt(*e.get("TotalSize")) : 0;
    const std::int64_t properties = e.get("NrProperties") ? getInt(*e.get("NrProperties")) : 0;
    // Converts to units of 1048576 and rounds to three decimals: 1234567 gives 1.177375 and is
    // shown as 1.177.
    const double mb = std::round(static_cast<double>(total) / 1048576.0 * 1000.0) / 1000.0;
    out.rows.push_back({Text(e.get("JobID")), Text(e.get("OrderNumber")), Text(e.get("JobName")), Value(mb),
                        Value(properties)});
  }
  sort_table(out.rows, {3}, true);
  return out;
}

ListData getNetworkSharesListData(const DumpRows& rows) {
  ListData out{{"Host", "Folder Name"}, {}, {}};
  for (const auto& r : Select(rows, "ZynInfo", "Network Shares", "Folder Name")) {
    out.rows.push_back({r[idxMachine], r[idxValue]});
    // A failed check on a share reaches the board of the list as well as its row.
    updateMessageBoardFromRow(out.board, r);
  }
  sort_table(out.rows, {0, 1});
  return out;
}

ListData getDLLDifferencesListData(const DumpRows& rows) {
  const DumpRows selected = Select(rows, "ZynInfo", "DLL Differences", "Version");
  // The set removes duplicates and leaves the hosts in ascending order, which the binary search
  // below relies on.
  std::set<std::string> hostSet;
  for (const auto& r : selected) hostSet.insert(r.text(idxMachine));
  const std::vector<std::string> hosts(hostSet.begin(), hostSet.end());
  // Counted before the table is built, so that the limit is tested before any cell is allocated.
  std::set<std::string> binaries;
  for (const auto& r : selected) binaries.insert(r.text(idxInstance));
  // One cell per binary and host: rows from outside that name many of both would ask for
  // more memory than there is.
  if (binaries.size() * hosts.size() > kMaxDLLTableCells)
    throw ValueError("DLL differences: " + std::to_string(binaries.size()) + " binaries on " +
                     std::to_string(hosts.size()) + " hosts are too many for one table");
  ListData out{{"DLL"}, {}, BoardOfRows(selected)};
  out.columns.insert(out.columns.end(), hosts.begin(), hosts.end());
  std::map<std::string, std::size_t> index;
  for (const auto& r : selected) {
    auto [it, added] = index.emplace(r.text(idxInstance), out.rows.size());
    if (added) {
      // One cell for the binary and one for each host, empty at first. A host without a row for
      // this binary therefore shows a blank.
      out.rows.emplace_back(hosts.size() + 1, Value(std::string()));
      out.rows.back()[0] = r[idxInstance];
    }
    // The search always hits, since the hosts were collected from these same rows. With hosts A, B
    // and C, a row of B is found at 1 and lands in column 2, after the binary's name. A second row
    // for the same binary and host replaces the first.
    const auto host = std::lower_bound(hosts.begin(), hosts.end(), r.text(idxMachine));
    out.rows[it->second][1 + static_cast<std::size_t>(host - hosts.begin())] = r[idxValue];
  }
  sort_table(out.rows, {0});
  return out;
}

// The rows keep the order of the dump, unlike the sorted lists above.
ListData getDLLMissingExtraListData(const DumpRows& rows, std::string_view object) {
  ListData out{{"Category", "Plug-in"}, {}, {}};
  for (const auto& r : Select(rows, "ZynInfo", object, "Plugin")) {
    out.rows.push_back({r[idxInstance], r[idxValue]});
    updateMessageBoardFromRow(out.board, r);
  }
  return out;
}

// The board stays empty, so a failed check on these rows does not change the status of the node.
ListData getServerRolesListData(const DumpRows& rows) {
  ListData out{{"Host", "Role"}, {}, {}};
  for (const auto& r : Select(rows, "ZynInfo", "Roreruda", "Server Role")) out.rows.push_back({r[idxMachine], r[idxValue]});
  return out;
}

// Any category is accepted here; the machine is the source of the measurement and the instance its
// destination.
ListData getNetworkSpeedListData(const DumpRows& rows) {
  ListData out{{"Source", "Destination", "Speed (Mbits/sec)"}, {}, {}};
  for (const auto& r : Select(rows, {}, "Network Speed", "Network Speed Mbits/sec"))
    out.rows.push_back({r[idxMachine], r[idxInstance], r[idxValue]});
  return out;
}

// Lists each row of the object, whatever its category or instance, in the order of the dump and
// with an empty board.
ListData getCounterListData(const DumpRows& rows, std::string_view object) {
  ListData out{{"Host", "Item", "Value"}, {}, {}};
  for (const auto& r : Select(rows, {}, object)) out.rows.push_back({r[idxMachine], r[idxCounter], r[idxValue]});
  return out;
}

// Splits off the last three characters as the unit. "12.5 GB" splits into "12.5" and " GB" and
// gives 12800 as a real number, while "512.7 MB" gives the integer 512. A text of three characters
// or fewer leaves no number in front and gives 0.
Value convertSizeString(const Value& size) {
  const std::string s = size.str();
  const std::size_t cut = s.size() >= 3 ? s.size() - 3 : 0;
  const std::optional<double> number = ReadReal(std::string_view(s).substr(0, cut));
  if (!number) return Value(0);
  if (TrimView(std::string_view(s).substr(cut)) == "GB") return Value(*number * 1024.0);
  // The limit lies just under the largest 64-bit integer; converting a larger real number to one
  // would be undefined.
  if (std::fabs(*number) >= 9.2e18) return Value(0);
  return Value(static_cast<std::int64_t>(*number));
}

ListData getDatabaseStatsListData(const DumpRows& rows) {
  // The positions of these fields are used as indexes below: 1 and 2 are the sizes and 3 is the
  // compression.
  auto [table, used] = groupDiagResults(rows, "Database Statistics", {"Instance", "used", "total", "Compressed",
                                                                      "Disk Fragments"});
  for (auto& row : table) {
    row[1] = convertSizeString(row[1]);
    row[2] = convertSizeString(row[2]);
    const Value& c = row[3];
    // The flag may arrive as a boolean or as the text "True"; anything else, including a missing
    // value, shows as "No".
    const bool yes = (c.isBool() && c.asBool()) || (c.isText() && c.asText() == "True");
    row[3] = Value(yes ? "Yes" : "No");
  }
  sort_table(table, {0});
  return ListData{{"Database", "Used Size (MB)", "File Size (MB)", "Compressed", "Disk Fragments"}, std::move(table),
                  BoardOfRows(used)};
}

// Needs exactly one matching row; none or several count as basic mode.
bool isExtendedAnalysisMode(const DumpRows& rows) {
  const DumpRows found = Select(rows, {}, "ZynDiag", "Extended Analysis");
  return found.size() == 1 && found.front().is(idxValue, "True");
}

// The machine of the single version row names the tree. With no such row or more than one, the
// choice would be arbitrary and "Unknown" is returned.
std::string getHostNameFromMainSystem(const DumpRows& rows) {
  const DumpRows found = Select(rows, {}, "ZynDiag", "Version");
  return found.size() == 1 ? found.front().text(idxMachine) : "Unknown";
}

// ---- the tree ----

namespace {

using Fields = std::vector<std::string>;

const std::string kCrashDumpWarning = "There are %s recent server crash dumps collected";

std::string Fill(std::string_view format, const std::string& value) {
  return ReplaceAll(format, "%s", value);
}

// The number of the first "Error: N, Severity:" of a SQL Server log, digits only; empty
// when there is none.
std::string FirstSqlServerError(std::string_view t) {
  // Each occurrence is tried in full, and one that does not fit sends the search on from the next
  // character. "Error: 701, Severity: 17" gives "701", while "Error: none" is passed over.
  for (std::size_t p = t.find("Error:"); p != std::string_view::npos; p = t.find("Error:", p + 1)) {
    // Six is the length of "Error:".
    std::size_t i = p + 6;
    // Moves past blanks and reports whether there was at least one, because the pattern requires
    // them in both places.
    auto blanks = [&] {
      const std::size_t from = i;
      while (i < t.size() && IsBlank(t[i])) ++i;
      return i > from;
    };
    if (!blanks()) continue;
    const std::size_t digits = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == digits || i >= t.size() || t[i] != ',') continue;
    std::string number(t.substr(digits, i - digits));
    ++i;
    if (!blanks() || t.substr(i, 9) != "Severity:") continue;
    // Drops leading zeros so that the number can be compared as text, but keeps the last digit:
    // "00701" becomes "701" and "000" becomes "0".
    number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
    return number;
  }
  return {};
}

// Assembles the tree of one system. It refers to the dump and the rows without owning them, so
// both must outlive it; the nodes it returns do not refer back to them.
class TreeBuilder {
 public:
  TreeBuilder(const std::shared_ptr<Logger>& logger, const ServerDumpData& data, const DumpRows& rows)
      : logger_(logger), data_(data), rows_(rows) {}

  NodePtr build() {
    // The order of this list is the order in the tree. Parts that return null are dropped by the
    // container.
    NodeList parts{zynDiag(), zynaro(), database(), disk(), network(), startEvents(),
                   texts("Stack Dump", data_.getStackTraces(), false),
                   texts("Tracing", data_.getTracing(), false), updateManager(), windows()};
    return container(getHostNameFromMainSystem(rows_), parts);
  }

 private:
  // Returns a node even when nothing in it is visible, and such an empty container still shows in
  // its parent. nonEmpty serves the cases where it should not.
  static NodePtr container(std::string label, const NodeList& nodes, std::optional<MessageBoard> board = {}) {
    return std::make_shared<ContainerNode>(std::move(label), nodes, std::move(board));
  }
  // A container only when something in it is visible.
  static NodePtr nonEmpty(std::string label, const NodeList& nodes) {
    // Visibility is decided by the container's own filter, so the test comes after construction.
    auto c = std::make_shared<ContainerNode>(std::move(label), nodes);
    return c->hasTreeChildren() ? c : nullptr;
  }
  static NodePtr list(std::string label, ListData data) {
    return std::make_shared<GenericListNode>(std::move(label), std::move(data));
  }
  NodePtr properties(std::string label, std::string_view category, std::string_view object,
                     const Fields& excluded = {}, const Columns& columns = kPropertyValueColumns) const {
    ListData d = getPropertyValueListData(rows_, category, object, excluded);
    // Only the headings are replaced; the rows have two cells, so two headings are needed.
    d.columns = columns;
    return list(std::move(label), std::move(d));
  }
  // The fields are counter names, or Host and Instance, and the shown headings match them by
  // position. Both lists must have the same length and order.
  NodePtr grouped(std::string label, std::string_view object, const Fields& fields, Columns shown,
                  bool alwaysVisible = false) const {
    return std::make_shared<DiagResultsNode>(std::move(label), rows_, object, std::move(shown), fields, alwaysVisible);
  }
  // One text node per entry, by name (reverse order when asked); none without entries.
  static NodePtr texts(std::string label, const DumpEntries& entries, bool reverse, bool utf16 = false) {
    if (entries.empty()) return nullptr;
    // Sorts pointers to the entries, so the texts themselves, which can be long, are not moved or
    // copied.
    std::vector<const std::pair<std::string, std::string>*> sorted;
    for (const auto& e : entries) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [&](auto* a, auto* b) { return reverse ? b->first < a->first : a->first < b->first; });
    NodeList nodes;
    for (const auto* e : sorted) {
      MessageBoard board;
      if (utf16) {
        std::string text = ShowUtf16Le(e->second);
        // Only the log with exactly this name is searched for errors; others are shown with an
        // empty board and do not affect the status.
        if (e->first == "ERRORLOG") sqlServerLogBoard(board, text);
        nodes.push_back(std::make_shared<TextDataNode>(e->first, std::move(text), std::move(board)));
      } else {
        nodes.push_back(std::make_shared<TextDataNode>(e->first, ShowUtf8(e->second)));
      }
    }
    return container(std::move(label), nodes);
  }
  static void sqlServerLogBoard(MessageBoard& board, std::string_view text) {
    const std::string error = FirstSqlServerError(text);
    static const char* const kSolution = "Check sql server log file for detailed error description.";
    // Only the first error number of the log decides. Two numbers add nothing even if others
    // follow, one gives a warning, and the rest count as errors.
    if (error.empty() || error == "9645" || error == "17054") return;
    if (error == "18456")
      board.addWarning("Error found in sql server log file", kSolution);
    else
      board.addError("Important error found in sql server log file", kSolution);
  }

  NodePtr zynDiag() const {
    ListData info = getPropertyValueListData(rows_, "ZynDiag", "ZynDiag",
                                             {"Elapsed Time", "Total Checks", "Failed Checks", "WMI Connected"});
    // The list is informative only: emptying the board keeps failed checks of these rows from
    // colouring the node.
    info.board = {};
    // The WMI list is shown even without rows, as the last argument asks.
    return container("ZynDiag", {list("Info", std::move(info)),
                                 grouped("WMI", "ZynDiag", {"Instance", "WMI Connected"}, {"Host", "WMI Connected"}, true)});
  }

  NodePtr zynaro() const {
    NodeList children;
    // Filters here and not only in the container, because the place of the DLLs node further down
    // is counted in visible children.
    auto add = [&](NodePtr n) {
      if (n && n->isVisible()) children.push_back(std::move(n));
    };
    add(list("Application Event Log Error", getEventlogListData(rows_)));
    add(grouped("Client Sessions", "Sessions",
                {"IPAddress", "UserID", "UserDisplayName", "ClientOS", "ClientVersion", "CreationDate"},
                {"IP Address", "User ID", "User Display", "Client OS", "Client Version", "Creation Date"}));
    add(configuration());
    add(properties("Corrupted Fonts", "ZynDB", "Fonts", {}, {"Name", "Corrupted"}));
    if (!data_.getExtendedReport().empty())
      add(std::make_shared<TextDataNode>("Extended Report", ShowUtf8(data_.getExtendedReport())));
    add(modules());
    add(list("Network Shares", getNetworkSharesListData(rows_)));
    add(grouped("Patches", "Roreruda Patches", {"ProductName", "Host", "InstallDate"},
                {"ProductName", "Host", "InstallDate"}));
    add(properties("Resources", "ZynDB", "Resources", {}, {"Category", "Resources"}));
    add(list("Server Roles", getServerRolesListData(rows_)));
    add(crashDumps());
    add(properties("System", "ZynInfo", "Roreruda", {"Server Role"}));
    add(grouped("Task Processors", "Task Processor Config", {"Host", "Instance", "Status", "Groups"},
                {"Host", "Task Processor Name", "Status", "Groups"}));
    NodePtr dlls = nonEmpty("DLLs", {list("Differences", getDLLDifferencesListData(rows_)),
                                     list("Missing Plug-ins", getDLLMissingExtraListData(rows_, "Missing Plugins")),
                                     list("Extra Plug-ins", getDLLMissingExtraListData(rows_, "Extra Plugins"))});
    // DLLs goes after the first three visible children, or at the end when there are fewer. With
    // events, sessions, configuration and fonts present it stands between configuration and fonts;
    // without sessions it follows fonts.
    if (dlls) children.insert(children.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, children.size())), dlls);
    return nonEmpty("Zynaro", children);
  }

  // Lists without rows are invisible, so only the configured parts appear, and the whole branch
  // vanishes when there are none.
  NodePtr configuration() const {
    return nonEmpty(
        "Configuration",
        {properties("Database", "ZynInfo", "Database Config"), properties("JDF Server", "ZynInfo", "JDFServer Config"),
         properties("JobStore", "ZynInfo", "JobStore Config"), properties("Logging", "ZynInfo", "Logging Config"),
         properties("SlateFerry", "ZynDB", "SlateFerry Config"), properties("Tomcat", "ZynInfo", "Tomcat Config"),
         grouped("Storage Sets", "Storage Config", {"Host", "Instance", "Disks", "Allowed Types", "Mirrors in sync"},
                 {"Host", "Storage Set", "Disks", "Allowed Types", "Mirrors in Sync"}),
         grouped("Storage Disks", "Storage Disk Config",
                 {"Host", "Instance", "Accessible", "Notify Level", "Stop Level", "Allowed Types"},
                 {"Host", "Disk", "Accessible", "Notify Level", "Stop Level", "Allowed Types"}),
         grouped("JDF Device IDS", "Press Parameters", {"Instance", "JDF Device ID"}, {"JDF Device ID", "Press Names"}),
         properties("System", "ZynInfo", "Zynaro Config"),
         grouped("Tracing", "Tracing Config", {"Host", "Instance", "Info or Call Tracing"},
                 {"Host", "Component", "Info or Call Tracing"}),
         grouped("Debugging", "Debug Config", {"Host", "Instance", "Debug Tracing"},
                 {"Host", "Component", "Debug Tracing"})});
  }

  // One container per launcher of the server's report; a report that does not read ends
  // the reading, and the launchers read so far stay.
  NodePtr modules() const {
    const std::string& report = data_.getExtendedReport();
    if (report.empty()) return nullptr;
    NodeList launchers;
    // The try block surrounds the whole loop: an error ends the reading, and launchers already
    // added remain. The one being read is lost, since it is added only after its last module.
    try {
      Element root = ParseBytes(report);
      for (const Element& launcher : root.elemsOfType("LauncherInfo")) {
        auto system = launcher.getElement("SystemInfo");
        auto product = launcher.getElement("ProductInfo");
        if (!system || !product) throw ValueError("a LauncherInfo without SystemInfo or ProductInfo");
        const std::string host = system->getAttribute("hostname");
        NodeList parts;
        for (const Element& module : product->elemsOfType("ModuleInfo")) {
          Table rows;
          for (const Element& part : module.elemsOfType("ModulePartInfo")) {
            // Stays empty when the part has no version element, which leaves an empty cell.
            std::string version;
            for (const Element& c : part.elems()) {
              if (c.type() != std::string(kVersionPrefix) + ":Version") continue;
              for (const char* a : {"Major", "Minor", "Patch", "Build"})
                version += (version.empty() ? "" : ".") + c.getAttribute(a);
              break;
            }
            rows.push_back({Value(part.getAttribute("modulepartname")), Value(version)});
          }
          parts.push_back(std::make_shared<GenericListNode>(module.getAttribute("modulename"),
                                                            Columns{"Module Part Name", "Version"}, std::move(rows)));
        }
        launchers.push_back(container(host, parts));
      }
    } catch (const std::exception& e) {
      if (logger_) logger_->warning(std::string("Reading the modules of the server report stopped: ") + e.what());
    }
    // Covers both a report without launchers and one that failed at the first.
    if (launchers.empty()) return nullptr;
    return container("Modules", launchers);
  }

  NodePtr crashDumps() const {
    const DumpEntries& dumps = data_.getServerCrashDumps();
    if (dumps.empty()) return nullptr;
    std::vector<const std::pair<std::string, std::string>*> sorted;
    for (const auto& d : dumps) sorted.push_back(&d);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    NodeList nodes;
    // These nodes show the size and do not keep the bytes, so large dumps are not held twice.
    for (const auto* d : sorted) nodes.push_back(std::make_shared<BinaryDataNode>(d->first, d->second));
    // The board is passed to the container explicitly and so replaces the merged one: having any
    // crash dump at all is worth a warning.
    MessageBoard board;
    board.addWarning(Fill(kCrashDumpWarning, std::to_string(dumps.size())),
                     "Server crash dumps provide important information to resolve crash problems.");
    return container("Server Crash Dump", nodes, std::move(board));
  }

  NodePtr database() const {
    NodeList children{list("Info", getObjectsListDataMessageBoard(rows_, {"Database Statistics", "Database Server"})),
                      list("Statistics", getDatabaseStatsListData(rows_)),
                      list("JobStore Statistics", getObjectsListDataMessageBoard(rows_, {"JobStore JobStats"}))};
    // Pairs of the label in the tree and the object name in the rows; a store without rows
    // disappears from the branch.
    static const std::pair<const char*, const char*> kSizes[] = {
        {"JobStore Job Size", "JobStore Job Size Stats"},
        {"StorageServer Job Size", "StorageServer Job Size Stats"},
        {"NotificationServer Job Size", "NotificationServer Job Size Stats"},
        {"LoggingServer Size", "LoggingServer Job Size Stats"},
        {"Reporting Size", "Reporting Size Stats"}};
    for (const auto& [label, object] : kSizes) children.push_back(list(label, getJobSizeStats(rows_, object)));
    // Shown in descending order of name and decoded from UTF-16, the form in which the dump keeps
    // these logs.
    children.push_back(texts("SQL Server Log", data_.getSQLServerLog(), true, true));
    return nonEmpty("Database", children);
  }

  NodePtr disk() const {
    return nonEmpty(
        "Disk", {grouped("Info", "Disk Info",
                         {"Host", "Instance", "Size", "Free", "Percent Free", "File System", "Compressed", "Disk Name",
                          "8k Seq Read IOPS", "1k Ran Read IOPS", "4k Seq Write IOPS", "256k Seq Write IOPS",
                          "1k Ran Read Lat(ms)", "4k Seq Write Lat(ms)"},
                         {"Host", "Drive", "Size (GB)", "Free (GB)", "Percent Free", "File System", "Compressed",
                          "Disk Name", "8k Seq Read IOPS", "1k Ran Read IOPS", "4k Seq Write IOPS",
                          "256k Seq Write IOPS", "1k Ran Read Lat(ms)", "4k Seq Write Lat(ms)"})});
  }

  // One table per group, by group name.
  NodePtr groupTables(std::string label, const std::vector<std::string>& objects, std::string_view key) const {
    // With an empty key the groups keep the names made of machine and instance; with one, the
    // key's value takes the place of the instance.
    auto groups = getObjectsListDataInstance(rows_, objects, key);
    if (groups.empty()) return nullptr;
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    NodeList nodes;
    // The pairs and board are moved out of the groups, which are not used afterwards.
    for (auto& g : groups)
      nodes.push_back(std::make_shared<GenericListNode>(g.name, kPropertyValueColumns, std::move(g.pairs), std::move(g.board)));
    return container(std::move(label), nodes);
  }

  // Uses the plain container, so the Network branch is present even when none of its lists has
  // anything to show.
  NodePtr network() const {
    return container(
        "Network",
        {grouped("Info", "Network Info",
                 {"Instance", "IP Address", "FQN", "Ping Status", "Ping Delay", "Ping Min Delay", "Ping Max Delay",
                  "Ping Percent Lost"},
                 {"Host", "IP Address", "Name", "Ping Status", "Ping Avg Delay (ms)", "Ping Min Delay (ms)",
                  "Ping Max Delay (ms)", "Ping Percent Lost"}),
         groupTables("Adapters", {"Network Adapter"}, "Name"), list("Speed", getNetworkSpeedListData(rows_)),
         texts("Host Files", data_.getHostFiles(), false)});
  }

  NodePtr startEvents() const {
    StartStopData d = getStartStopListData(rows_);
    // The summary has its two rows even when both counts are 0, so its visibility says nothing;
    // the counts themselves decide whether the branch appears.
    bool any = false;
    for (const auto& r : d.summary.rows) any = any || getInt(r[1]) > 0;
    if (!any) return nullptr;
    return container("Start Events", {list("Summary", std::move(d.summary)), list("Details", std::move(d.details))});
  }

  // The logs come in descending order of name, after the counters of the update manager.
  NodePtr updateManager() const {
    return nonEmpty("Update Manager", {list("Info", getCounterListData(rows_, "Update Manager")),
                                       texts("Log", data_.getUpdateManagerLog(), true)});
  }

  NodePtr windows() const {
    NodePtr info = groupTables("Info", {"System"}, {});
    // A null info is allowed as the first child, since the container passes over it.
    NodeList children{info};
    // The text shown in basic mode is always visible. Without this condition it would keep the
    // Windows branch alive in a dump that has no system information.
    if (info) {
      if (isExtendedAnalysisMode(rows_))
        children.push_back(grouped("Device Drivers", "Device Driver", {"Host", "Instance", "Device Class", "Driver Version"},
                                   {"Host", "Driver", "Device Class", "Driver Version"}));
      else
        children.push_back(std::make_shared<TextDataNode>("Device Drivers", Fill(kBasicModeInfo, "Device drivers are")));
    }
    // Grouping filters by object alone, so the category is applied first; otherwise rows of an
    // equally named object in another category would be mixed in.
    DumpRows system;
    for (const auto& r : rows_)
      if (r.is(idxCategory, "SystemInfo")) system.push_back(r);
    children.push_back(std::make_shared<DiagResultsNode>("Services", system, "Service",
                                                         Columns{"Service Name", "Start Mode", "State"},
                                                         Fields{"Instance", "Start Mode", "State"}));
    children.push_back(std::make_shared<DiagResultsNode>(".Net Framework", system, ".NET Framework",
                                                         Columns{"Version", "Release"}, Fields{"Instance", "Release"}));
    return nonEmpty("Windows", children);
  }

  // May be null, which is tested before logging.
  std::shared_ptr<Logger> logger_;
  const ServerDumpData& data_;
  const DumpRows& rows_;
};

}  // namespace

NodePtr buildTreeNode(const std::shared_ptr<Logger>& logger, const Dict& /*params*/, const ServerDumpData& data,
                      bool* failed) {
  // Null is returned both for a system without rows and for a failure; this flag tells the two
  // apart, so it is reset before any return.
  if (failed) *failed = false;
  const auto& table = data.getDiagResults();
  if (!table || table->size() == 0) return nullptr;
  try {
    // Kept in a local variable because the builder holds a reference to its rows. The constructor
    // throws when a required column is missing, which ends in the handler below like any error
    // from the builders.
    const DumpTable rows(*table);
    return TreeBuilder(logger, data, rows.rows()).build();
  } catch (const std::exception&) {
    if (logger) logger->exceptionError("Error building tree view");
    if (failed) *failed = true;
    return nullptr;
  }
}

NodePtr buildTreeNodes(const std::shared_ptr<Logger>& logger, const Dict& params,
                       const ServerDumpDataCollection& collection, std::vector<std::string>* failedSystems) {
  auto main = collection.getMainServerDumpData();
  // Without a main system no tree is built, even if other systems were loaded.
  if (!main) return nullptr;
  NodeList systems;
  auto add = [&](const std::string& name, const ServerDumpData& data) {
    bool failed = false;
    NodePtr tree = buildTreeNode(logger, params, data, &failed);
    // Names are appended and the list is not cleared, so the caller should pass an empty one. A
    // failed system is recorded and the next one is still built.
    if (failed && failedSystems) failedSystems->push_back(name);
    if (tree) systems.push_back(std::move(tree));
  };
  // Main goes first whatever its place in the collection, and the loop below passes over its name
  // so that it does not appear twice.
  add("main", *main);
  for (const auto& [name, data] : collection.getServerDumpDataCollection())
    if (name != "main" && data) add(name, *data);
  return std::make_shared<ContainerNode>("Systems", systems);
}

}  // namespace zyn::diag
