// Performance counters: counter paths and files, the text log of relog, summaries and
// alerts, and the counter collection through logman, typeperf and relog.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/Host.h"
#include "support/core/TextUtil.h"
#include "support/host/FileUtil.h"
#include "zyndiag/lib/perf/ZynPerf.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag {

// Takes the path apart from left to right in a shrinking view: an optional "\\machine", then
// "\object(instance)\counter" or "\object\counter". The machine is stored without its leading
// backslashes and stays empty when the path names none. An empty machine, object, counter or pair
// of parentheses throws ValueError, so callers that pass on text from outside have to catch it.
CounterPath splitCounter(std::string_view path) {
  auto bad = [&] { return ValueError("not a counter path: " + std::string(path)); };
  CounterPath p;
  std::string_view s = path;
  if (StartsWith(s, "\\\\")) {
    s.remove_prefix(2);
    auto slash = s.find('\\');
    if (slash == std::string_view::npos || slash == 0) throw bad();
    p.machine = std::string(s.substr(0, slash));
    // The backslash after the machine name stays in the view, because the check below wants the
    // rest to start with one, just like a path without a machine.
    s.remove_prefix(slash);
  }
  if (!StartsWith(s, "\\")) throw bad();
  s.remove_prefix(1);
  // The instance may hold backslashes and parentheses of its own ("Process(a(1))"), so
  // the object ends at the first "(" and the instance at the ")" before the last "\".
  auto open = s.find('(');
  auto firstSlash = s.find('\\');
  // A "(" behind the first backslash is part of the counter name, so such a path has no instance
  // and takes the other branch.
  if (open != std::string_view::npos && open < firstSlash) {
    // In "Process(a(1))\% Processor Time" open is 7 and close is 12, so the instance is the 4
    // characters "a(1)" and the counter starts at position 14.
    auto close = s.rfind(")\\");
    if (close == std::string_view::npos || close < open) throw bad();
    p.object = std::string(s.substr(0, open));
    p.instance = std::string(s.substr(open + 1, close - open - 1));
    p.counter = std::string(s.substr(close + 2));
    if (p.instance.empty()) throw bad();
  } else {
    if (firstSlash == std::string_view::npos) throw bad();
    p.object = std::string(s.substr(0, firstSlash));
    p.counter = std::string(s.substr(firstSlash + 1));
  }
  if (p.object.empty() || p.counter.empty()) throw bad();
  return p;
}

namespace {

// Passes f views into text, without the line feed; a carriage return stays in the view and is left
// to the caller. A last line without a line feed is delivered too, while a final line feed adds no
// empty line.
template <class F>
void ForEachLine(std::string_view text, F f) {
  std::size_t a = 0;
  while (a < text.size()) {
    std::size_t b = text.find('\n', a);
    if (b == std::string_view::npos) b = text.size();
    f(text.substr(a, b - a));
    a = b + 1;
  }
}

bool Skipped(std::string_view line) { return line.empty() || line.front() == '#'; }

// The whole text has to be one finite number: "5;" stops before the end and gives nullopt. So does
// a blank field, which keeps a missing sample from counting as zero. The classic locale fixes "."
// as the decimal point whatever the global locale is.
std::optional<double> ParseNumber(std::string_view text) {
  std::string s = Trim(text);
  if (s.empty()) return std::nullopt;
  std::istringstream in(s);
  in.imbue(std::locale::classic());
  double d = 0;
  in >> d;
  if (in.fail() || !in.eof() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Threshold "<x" or ">x".
bool ParseThreshold(std::string_view t, char* op, double* limit) {
  t = TrimView(t);
  if (t.size() < 2 || (t[0] != '<' && t[0] != '>')) return false;
  auto v = ParseNumber(t.substr(1));
  // On failure *op and *limit stay unset, so callers must test the result before they read them.
  if (!v) return false;
  *op = t[0];
  *limit = *v;
  return true;
}

// One CSV line of relog: fields in double quotes, "" an escaped quote.
std::vector<std::string> CsvFields(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      // Looks one character ahead, so that "a""b" in quotes becomes a"b and the field goes on
      // instead of ending at the second quote.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cur += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is emptied before the next field is
      // built in it.
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
    any = true;
  }
  // An empty line gives no fields at all, while "a," gives two, the second one empty.
  if (any) out.push_back(std::move(cur));
  return out;
}

}  // namespace

std::vector<std::string> ParseCounterList(std::string_view text) {
  std::vector<std::string> out;
  ForEachLine(text, [&](std::string_view line) {
    std::string t = Trim(line);
    if (!Skipped(t)) out.push_back(std::move(t));
  });
  return out;
}

// Thresholds are checked here but kept as text; checkLogManOutputForAlerts parses them again. One
// malformed line rejects the whole map, and a counter listed twice keeps its last threshold.
std::map<std::string, std::string> ParseCounterMap(std::string_view text) {
  std::map<std::string, std::string> out;
  ForEachLine(text, [&](std::string_view line) {
    std::string t = Trim(line);
    if (Skipped(t)) return;
    auto tab = t.find('\t');
    if (tab == std::string::npos) throw ValueError("threshold line without a TAB: " + t);
    std::string counter = Trim(t.substr(0, tab)), threshold = Trim(t.substr(tab + 1));
    char op;
    double limit;
    if (counter.empty() || !ParseThreshold(threshold, &op, &limit))
      throw ValueError("bad threshold line: " + t);
    out[counter] = threshold;
  });
  return out;
}

// The first line with fields must be the header. Its column 0 holds the time stamps, so the loops
// over counters start at 1. Bandwidth columns are located from the header before any row is
// converted, because one may stand to the right of the byte rate that needs it.
CounterSamples parseLogManCsv(std::string_view csv) {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> lines;
  ForEachLine(csv, [&](std::string_view line) {
    auto f = CsvFields(line);
    if (f.empty()) return;
    if (header.empty()) {
      if (f[0].find("PDH-CSV") == std::string::npos) throw ValueError("relog output without its header line");
      header = std::move(f);
    } else {
      lines.push_back(std::move(f));
    }
  });
  if (header.empty()) throw ValueError("relog output without its header line");
  // Per network adapter instance (machine and instance), the column of its bandwidth.
  std::map<std::pair<std::string, std::string>, std::size_t> bandwidth;
  std::vector<std::optional<CounterPath>> paths(header.size());
  for (std::size_t i = 1; i < header.size(); ++i) {
    try {
      paths[i] = splitCounter(header[i]);
    } catch (const ValueError&) {
      // The column keeps an empty entry in paths; its numbers are still collected under the header
      // text, without conversion.
      continue;
    }
    if (paths[i]->object == "Network Interface" && paths[i]->counter == "Current Bandwidth")
      bandwidth[{LowerAscii(paths[i]->machine), paths[i]->instance}] = i;
  }
  CounterSamples out;
  // Creates an empty list per counter, so that a counter without a single valid sample still shows
  // up in the result.
  for (std::size_t i = 1; i < header.size(); ++i) out[header[i]];
  for (const auto& f : lines) {
    for (std::size_t i = 1; i < header.size() && i < f.size(); ++i) {
      auto v = ParseNumber(f[i]);
      if (!v) continue;
      const auto& p = paths[i];
      if (p && p->object == "Network Interface" && p->counter == "Bytes Total/sec") {
        // Turns the byte rate into percent of the bandwidth, 800 being 8 bits times 100 percent:
        // 12,500,000 bytes/s on 1,000,000,000 bits/s gives 10. Without a usable bandwidth in the
        // same row the sample is dropped, so raw byte rates do not mix with percentages.
        auto b = bandwidth.find({LowerAscii(p->machine), p->instance});
        if (b == bandwidth.end() || b->second >= f.size()) continue;
        auto bw = ParseNumber(f[b->second]);
        if (!bw || *bw == 0) continue;
        *v = *v * 800 / *bw;
      }
      out[header[i]].push_back(*v);
    }
  }
  return out;
}

TSV collectLogManCounters(const CounterSamples& samples) {
  std::vector<TSV::Row> rows;
  for (const auto& [path, values] : samples) {
    // With no values the average would divide by zero and front() would be undefined.
    if (values.empty()) continue;
    CounterPath p;
    try {
      p = splitCounter(path);
    } catch (const ValueError&) {
      // A header that is no counter path still gets its row, with the whole text as the counter
      // name.
      p.counter = path;
    }
    double sum = 0;
    for (double v : values) sum += v;
    auto [mn, mx] = std::minmax_element(values.begin(), values.end());
    rows.push_back({Value(p.machine), Value(p.object), Value(p.instance), Value(p.counter),
                    Value(sum / static_cast<double>(values.size())), Value(values.front()), Value(values.back()),
                    Value(*mn), Value(*mx)});
  }
  return TSV("LogCounters",
             {"Machine", "Object", "Instance", "Counter", "Average", "First", "Last", "Minimum", "Maximum"},
             std::move(rows));
}

// Looks up each threshold by its exact path, and counters without samples are skipped. The result
// has an entry for every counter that was measured, not just for the bottlenecks, so callers must
// look at the bottleneck flag.
std::vector<CounterAlert> checkLogManOutputForAlerts(const std::shared_ptr<Logger>& logger,
                                                     const CounterSamples& samples,
                                                     const std::map<std::string, std::string>& thresholds) {
  std::vector<CounterAlert> out;
  for (const auto& [path, threshold] : thresholds) {
    char op;
    double limit;
    if (!ParseThreshold(threshold, &op, &limit)) throw ValueError("bad threshold for " + path + ": " + threshold);
    auto it = samples.find(path);
    if (it == samples.end() || it->second.empty()) continue;
    CounterAlert a;
    a.counter = path;
    a.threshold = threshold;
    a.samples = it->second.size();
    // The comparison is strict: a value equal to the limit is not beyond it.
    for (double v : it->second)
      if (op == '<' ? v < limit : v > limit) ++a.beyond;
    a.share = static_cast<double>(a.beyond) / static_cast<double>(a.samples);
    // More than half of the samples must be beyond: 5 of 10 is not enough, 6 of 10 is. The count
    // must also exceed the minimum, so that a short log raises no bottleneck.
    a.bottleneck = a.samples > minsamples_required && a.share > 0.5;
    char pct[32];
    std::snprintf(pct, sizeof pct, "%.1f%%", a.share * 100);
    if (logger) {
      logger->info(path + " " + threshold + ": " + pct + " of " + std::to_string(a.samples) + " samples beyond");
      if (a.bottleneck) logger->warning("Bottleneck: " + path + " " + threshold);
    }
    out.push_back(std::move(a));
  }
  return out;
}

// ---- the counter collection ----

LogManITF::LogManITF(std::shared_ptr<Logger> logger, std::string host, std::string name, std::string folder)
    : logger_(std::move(logger)), host_(std::move(host)), name_(std::move(name)), folder_(std::move(folder)) {}

// create and update give this path to logman and parseLogManOutput gives it to relog, so they have
// to agree on it.
std::string LogManITF::binaryLog() const { return folder_ + "\\" + name_ + ".blg"; }

// Common way to the outside tools. argv must start with the bare tool name, without folder or
// extension. Failures are logged and returned as false, and *output is written on success alone.
bool LogManITF::runTool(const std::vector<std::string>& argv, std::string* output) {
  std::string joined;
  for (const auto& a : argv) joined += (joined.empty() ? "" : " ") + a;
  std::string windows = getWindowsDirectory();
  if (windows.empty()) {
    if (logger_) logger_->error("Failed to run " + joined + ": no system folder");
    return false;
  }
  std::vector<std::string> args = argv;
  // The full System32 path is built here, so PATH plays no part in which program runs; joined
  // keeps the short form for the log.
  args[0] = windows + "\\System32\\" + argv[0] + ".exe";
  try {
    auto& local = platform::Current().local();
    if (!local.hasProgram(args[0])) {
      if (logger_) logger_->error("Failed to run " + joined + ": " + args[0] + " not found");
      return false;
    }
    platform::RunRequest r;
    r.argv = std::move(args);
    r.timeoutSeconds = 120;
    platform::RunResult res = local.run(r);
    if (res.exitCode != 0 || res.timedOut) {
      if (logger_) logger_->error("Failed to run " + joined + " (" + std::to_string(res.exitCode) + "): " +
                                  Trim(res.output + res.errors));
      return false;
    }
    if (output) *output = std::move(res.output);
    return true;
  } catch (const std::exception& e) {
    if (logger_) logger_->error("Failed to run " + joined + ": " + e.what());
    return false;
  }
}

bool LogManITF::query() { return runTool({"logman", "query", name_, "-s", host_}); }

bool LogManITF::create(const std::string& counterFile) {
  // Any failed query counts as "no such collection", and runTool logs it as an error, so an error
  // line before a successful create is normal.
  if (query()) return update(counterFile);
  // "01:00" is minutes and seconds, one sample a minute.
  return runTool({"logman", "create", "counter", name_, "-s", host_, "-cf", counterFile, "-f", "bin", "-si",
                  "01:00", "-o", binaryLog()});
}

bool LogManITF::update(const std::string& counterFile) {
  return runTool({"logman", "update", "counter", name_, "-s", host_, "-cf", counterFile, "-f", "bin", "-si",
                  "01:00", "-o", binaryLog()});
}

bool LogManITF::start() { return runTool({"logman", "start", name_, "-s", host_}); }
bool LogManITF::stop() { return runTool({"logman", "stop", name_, "-s", host_}); }
bool LogManITF::remove() { return runTool({"logman", "delete", name_, "-s", host_}); }

std::optional<std::vector<std::string>> LogManITF::availableCounters() {
  std::string out;
  if (!runTool({"typeperf", "-qx", "-s", host_}, &out)) return std::nullopt;
  std::vector<std::string> paths;
  // typeperf also prints status lines; counter paths are told apart by their leading backslash.
  for (auto& line : ParseCounterList(out))
    if (StartsWith(line, "\\")) paths.push_back(std::move(line));
  return paths;
}

namespace {

// "%" matches any text (also none); the rest compares without regard to case.
bool Matches(std::string_view pattern, std::string_view text) {
  // star remembers the last "%" and mark the text position its match has reached. For "a%c"
  // against "abcc" the "%" first takes "b", then grows to "bc" because text is left over when the
  // pattern ends.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "%" swallows one more character and the rest of the pattern is
      // tried again from there. Going back to earlier "%" signs is not needed.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

// Without the machine part, so that patterns written for any host match.
std::string Local(const std::string& path) {
  if (!StartsWith(path, "\\\\")) return path;
  auto slash = path.find('\\', 2);
  return slash == std::string::npos ? path : path.substr(slash);
}

}  // namespace

// Takes the first named instance offered: "\MSSQL$PROD:Buffer Manager\..." gives "MSSQL$PROD", the
// text between the backslash and the colon. Without one, the object name of a default instance is
// returned.
std::string LogManITF::sqlServerObject(const std::vector<std::string>& offered) {
  for (const auto& o : offered) {
    std::string l = Local(o);
    if (StartsWith(LowerAscii(l), "\\mssql$")) return l.substr(1, l.find(':') - 1);
  }
  return "SQLServer";
}

// Fills in the object names, then matches each pattern against the offered counters. The result
// keeps the order of wanted and holds the offered paths with their machine part. A counter hit by
// two patterns is listed once, and a pattern without a match adds nothing.
std::vector<std::string> LogManITF::chooseCounters(const std::vector<std::string>& wanted,
                                                   const std::vector<std::string>& offered,
                                                   const std::string& sqlServerObject,
                                                   const std::string& zynaroxObject) {
  std::vector<std::string> out;
  for (const auto& w : wanted) {
    std::string pattern = ReplaceAll(ReplaceAll(w, "$SQLSERVER", sqlServerObject), "$ZYNAROX", zynaroxObject);
    for (const auto& o : offered)
      if (Matches(Local(pattern), Local(o)) && std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
  }
  return out;
}

std::optional<CounterSamples> LogManITF::parseLogManOutput() {
  std::string csv = folder_ + "\\" + name_ + ".csv";
  // "-y" lets relog overwrite the CSV of an earlier run without asking.
  if (!runTool({"relog", binaryLog(), "-f", "csv", "-o", csv, "-y"})) return std::nullopt;
  try {
    // Binary mode leaves the carriage returns in, which CsvFields drops outside quotes.
    std::ifstream in(LocalPath(csv), std::ios::binary);
    if (!in) throw OSError("cannot read " + csv);
    std::ostringstream s;
    s << in.rdbuf();
    return parseLogManCsv(s.str());
  } catch (const std::exception& e) {
    if (logger_) logger_->error("Failed to read the counter log " + csv + ": " + e.what());
    return std::nullopt;
  }
}

}  // namespace zyn::diag
