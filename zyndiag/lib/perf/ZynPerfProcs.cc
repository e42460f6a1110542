// The process monitor (PsList and wmic as outside tools) and the Windows event logs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/Registry.h"
#include "platform/WinError.h"
#include "support/core/TextUtil.h"
#include "zyndiag/lib/perf/ZynPerf.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag {

namespace {

platform::Host& Local() { return platform::Current().local(); }

// The name is pasted into the "\\host" and "/node:host" arguments of the tools, so it is limited
// to ASCII letters, digits, "-", "_" and ".". Blanks, slashes and colons are refused, which also
// rules out IPv6 addresses.
bool IsToolHostName(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> w;
  std::istringstream in{std::string(line)};
  std::string t;
  while (in >> t) w.push_back(t);
  return w;
}

// Takes plain digits without sign or separators. The limit of 18 digits keeps the value below the
// 64-bit maximum of about 9.2e18, so stoll cannot throw for overflow.
std::optional<std::int64_t> Int(const std::string& s) {
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(s);
}

}  // namespace

// Looks for the tool in the current folder first and then along PATH, in order; the first hit
// wins. Names with a folder or drive part are refused. An exception on the way ends the search and
// counts as not found.
std::optional<std::string> getfullpath(const std::string& tool) {
  if (tool.empty() || tool.find_first_of("\\/:") != std::string::npos) return std::nullopt;
  std::string exe = tool + ".exe";
  auto& host = Local();
  try {
    std::string here = (std::filesystem::current_path() / exe).string();
    if (host.hasProgram(here)) return here;
    std::string path = host.env("PATH").value_or("");
    // Windows hosts separate the folders by ";", this machine by ":".
    char sep = path.find(';') != std::string::npos || (path.size() > 1 && path[1] == ':') ? ';' : ':';
    std::size_t a = 0;
    // The "<=" admits an empty last entry, which is then skipped; after the last folder a becomes
    // size + 1 and the loop ends.
    while (a <= path.size()) {
      std::size_t b = path.find(sep, a);
      if (b == std::string::npos) b = path.size();
      std::string dir = path.substr(a, b - a);
      if (!dir.empty()) {
        std::string slash = sep == ';' ? "\\" : "/";
        std::string candidate = dir + (EndsWith(dir, slash) ? "" : slash) + exe;
        if (host.hasProgram(candidate)) return candidate;
      }
      a = b + 1;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Sysinternals tools ask for their licence on first use, which would stall an unattended run. The
// value set here answers that for the current user, so it has to be written under the account that
// runs the tool.
bool AcceptEULA(const std::shared_ptr<Logger>& logger, const std::string& tool) {
  // The explicit length 2 keeps the NUL in the search set. A backslash in the name would address a
  // deeper key, and 255 characters is the limit for a registry key name.
  if (tool.empty() || tool.size() > 255 || tool.find_first_of(std::string("\\\0", 2)) != std::string::npos) {
    if (logger) logger->error("Not a tool name: " + tool);
    return false;
  }
  try {
    auto key = Local().registry()->open(platform::RegRoot::CurrentUser, "Software\\Sysinternals\\" + tool,
                                        platform::RegView::Process, true, true);
    key->setValue("EulaAccepted", platform::RegValue::Dword(1));
    return true;
  } catch (const std::exception& e) {
    if (logger) logger->error("Failed to accept the licence of " + tool + ": " + e.what());
    return false;
  }
}

// ---- PsList ----

std::vector<ProcInfo> parsePsList(std::string_view processes, std::string_view memory) {
  // Both tables are merged by process id. The map sorts by id, so order keeps the sequence in
  // which the ids first appeared for the result.
  std::map<std::int64_t, ProcInfo> byPid;
  std::vector<std::int64_t> order;
  // Reads the table whose third header word is second, where fields counts the columns from Pid
  // on. Returns whether the header was seen, even if no row followed, and passes fill the columns
  // after the Pid.
  auto table = [&](std::string_view text, const char* second, std::size_t fields, auto fill) {
    bool inTable = false, found = false;
    std::size_t a = 0;
    while (a < text.size()) {
      std::size_t b = text.find('\n', a);
      if (b == std::string_view::npos) b = text.size();
      auto w = Words(text.substr(a, b - a));
      a = b + 1;
      // A table runs from its header to the next blank line or other header.
      if (w.size() > 2 && w[0] == "Name" && w[1] == "Pid") {
        // A header of another table switches reading off, so its rows are not taken for this one.
        inTable = w[2] == second;
        found = found || inTable;
        continue;
      }
      if (w.empty()) inTable = false;
      if (!inTable || w.size() < fields + 1) continue;
      // The name may hold blanks: the fields are counted from the right.
      std::size_t first = w.size() - fields;
      std::string name = w[0];
      for (std::size_t i = 1; i < first; ++i) name += " " + w[i];
      auto pid = Int(w[first]);
      if (!pid) continue;
      // A process seen before keeps its name and place, and fill updates its entry. This is how
      // the memory table adds to what the process table left.
      auto [it, fresh] = byPid.try_emplace(*pid);
      if (fresh) {
        order.push_back(*pid);
        it->second.pid = *pid;
        it->second.name = name;
      }
      fill(it->second, std::vector<std::string>(w.begin() + static_cast<std::ptrdiff_t>(first) + 1, w.end()));
    }
    return found;
  };
  bool p = table(processes, "Pri", 7, [](ProcInfo& info, const std::vector<std::string>& f) {
    // Pri Thd Hnd Priv CPU-Time Elapsed
    info.threads = Int(f[1]).value_or(0);
    info.handles = Int(f[2]).value_or(0);
    // Both tables carry the private size. An unreadable number leaves the value as it is, and the
    // memory table, read second, wins if its number is readable.
    info.privateKB = Int(f[3]).value_or(info.privateKB);
    try {
      info.cpuSeconds = static_cast<double>(cvtm(f[4]));
      auto dot = f[4].find('.');
      // The fraction is added on its own: ".500" becomes "0.500" and adds half a second.
      if (dot != std::string::npos) info.cpuSeconds += std::stod("0" + f[4].substr(dot));
    } catch (const std::exception&) {
    }
  });
  bool m = table(memory, "VM", 8, [](ProcInfo& info, const std::vector<std::string>& f) {
    // VM WS Priv Priv-Pk Faults NonP Page
    info.virtualKB = Int(f[0]).value_or(0);
    info.workingSetKB = Int(f[1]).value_or(0);
    info.privateKB = Int(f[2]).value_or(info.privateKB);
    info.pageFaults = Int(f[4]).value_or(0);
  });
  // One table is enough here; a process found in one of them keeps the defaults for the fields of
  // the other.
  if (!p && !m) throw ValueError("no PsList table in the output");
  std::vector<ProcInfo> out;
  for (auto pid : order) out.push_back(byPid.at(pid));
  return out;
}

ProcMonitor::ProcMonitor(std::shared_ptr<Logger> logger, std::vector<std::string> hosts)
    : logger_(std::move(logger)), hosts_(std::move(hosts)) {}

// Takes one time stamp for all hosts, before the tools start. A host whose name, run or output
// fails is logged and left out of the result, and the others go on. Without pslist the sample has
// a time but no hosts.
ProcSample ProcMonitor::sample() {
  ProcSample s;
  s.time = LocalNow();
  auto pslist = getfullpath("pslist");
  std::string wmic = getWindowsDirectory() + "\\System32\\wbem\\wmic.exe";
  if (!pslist) {
    if (logger_) logger_->error("pslist.exe not found");
    return s;
  }
  AcceptEULA(logger_, "PsList");
  // Returns the output after exit code 0 within 300 seconds and nullopt otherwise. It logs nothing
  // itself, so the caller reports with the host name.
  auto run = [&](std::vector<std::string> argv) -> std::optional<std::string> {
    try {
      platform::RunRequest r;
      r.argv = std::move(argv);
      r.timeoutSeconds = 300;
      auto res = Local().run(r);
      if (res.exitCode == 0 && !res.timedOut) return res.output;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  };
  for (const auto& host : hosts_) {
    if (!IsToolHostName(host)) {
      if (logger_) logger_->error("Not a host name for the process monitor: " + host);
      continue;
    }
    auto procs = run({*pslist, "\\\\" + host});
    // The memory figures come from a second run, so a process that starts or ends in between
    // appears in one of the two tables.
    auto mem = run({*pslist, "-m", "\\\\" + host});
    if (!procs || !mem) {
      if (logger_) logger_->error("PsList failed on host " + host);
      continue;
    }
    std::vector<ProcInfo> list;
    try {
      list = parsePsList(*procs, *mem);
    } catch (const std::exception& e) {
      if (logger_) logger_->error("PsList output of host " + host + " not read: " + e.what());
      continue;
    }
    // Command lines are extra: without wmic the counters stand alone.
    if (Local().hasProgram(wmic)) {
      auto xml = run({wmic, "/node:" + host, "process", "get", "ProcessId,CommandLine", "/format:rawxml"});
      try {
        if (xml) {
          std::map<std::int64_t, std::string> lines;
          for (const auto& inst : RAWXML_Handler::parse(*xml)) {
            auto pid = inst.find("ProcessId"), cmd = inst.find("CommandLine");
            // Instances without both properties or with an unreadable id are passed over, and
            // those processes keep an unset command line.
            if (pid != inst.end() && cmd != inst.end())
              if (auto id = Int(pid->second)) lines[*id] = cmd->second;
          }
          for (auto& p : list)
            if (auto it = lines.find(p.pid); it != lines.end()) p.commandLine = it->second;
        }
      } catch (const std::exception& e) {
        if (logger_) logger_->warning("wmic output of host " + host + " not read: " + e.what());
      }
    }
    // Stored as the last step, so a host in the sample has had its tables parsed.
    s.hosts[host] = std::move(list);
  }
  return s;
}

namespace {

// Sums over all processes of one name, with their ids kept so that diff can tell new processes
// from old ones.
struct Totals {
  double cpu = 0;
  std::int64_t priv = 0, ws = 0, vm = 0, threads = 0, handles = 0, faults = 0;
  std::set<std::int64_t> pids;
};

std::map<std::string, Totals> ByName(const std::vector<ProcInfo>& list) {
  std::map<std::string, Totals> m;
  for (const auto& p : list) {
    auto& t = m[p.name];
    t.cpu += p.cpuSeconds;
    t.priv += p.privateKB;
    t.ws += p.workingSetKB;
    t.vm += p.virtualKB;
    t.threads += p.threads;
    t.handles += p.handles;
    t.faults += p.pageFaults;
    t.pids.insert(p.pid);
  }
  return m;
}

// CPU time a name used between the samples: a process id at both counts its growth, one
// new at the stop all its time.
std::map<std::string, double> CpuUsed(const std::vector<ProcInfo>& start, const std::vector<ProcInfo>& stop) {
  // With process 10 going from 5 to 8 seconds and a new process 11 at 2 seconds, both of one name,
  // the name used 5. Processes gone by the second sample add nothing.
  std::map<std::int64_t, double> before;
  for (const auto& p : start) before[p.pid] = p.cpuSeconds;
  std::map<std::string, double> used;
  for (const auto& p : stop) {
    auto it = before.find(p.pid);
    // The floor of zero covers an id that was reused by a younger process with less CPU time than
    // the old one had.
    used[p.name] += std::max(0.0, p.cpuSeconds - (it == before.end() ? 0.0 : it->second));
  }
  return used;
}

// Names whose share of total is above kProcMinShare, largest first and at most kProcTop of them. A
// total of zero gives an empty list instead of a division by zero. The stable sort leaves equal
// values in the name order of the map.
template <class M>
std::vector<std::string> Top(const M& values, double total) {
  std::vector<std::pair<std::string, double>> v;
  for (const auto& [name, x] : values)
    if (total > 0 && static_cast<double>(x) / total > kProcMinShare) v.emplace_back(name, static_cast<double>(x));
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (v.size() > kProcTop) v.resize(kProcTop);
  std::vector<std::string> names;
  for (auto& [n, x] : v) names.push_back(n);
  return names;
}

}  // namespace

// Walks the hosts of the stop sample; a host that is missing at the start compares with an empty
// list, so its figures count from zero. A host or process name that exists at the start alone gets
// no rows.
TSV diff(const ProcSample& start, const ProcSample& stop) {
  std::vector<TSV::Row> rows;
  // Static, because before is a reference and needs an object that outlives the conditional
  // expression.
  static const std::vector<ProcInfo> kNone;
  for (const auto& entry : stop.hosts) {
    const std::string& host = entry.first;
    const auto& after = entry.second;
    auto found = start.hosts.find(host);
    const auto& before = found == start.hosts.end() ? kNone : found->second;
    auto a = ByName(before), b = ByName(after);
    auto used = CpuUsed(before, after);
    double cpuTotal = 0, privTotal = 0;
    std::map<std::string, std::int64_t> priv;
    for (const auto& [n, x] : used) cpuTotal += x;
    for (const auto& [n, t] : b) {
      privTotal += static_cast<double>(t.priv);
      priv[n] = t.priv;
    }
    // The top names by CPU come first, then those by private memory that are not yet listed, so a
    // host can have up to twice kProcTop names.
    std::vector<std::string> names = Top(used, cpuTotal);
    for (const auto& n : Top(priv, privTotal))
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    for (const auto& name : names) {
      static const Totals kEmpty;
      const Totals& s = a.count(name) ? a.at(name) : kEmpty;
      // Cannot throw: both lists of names were built from the stop sample, and so was b.
      const Totals& e = b.at(name);
      std::set<std::int64_t> all = s.pids;
      all.insert(e.pids.begin(), e.pids.end());
      std::int64_t restarts = 0;
      // Ids that are new at the stop count as restarts, provided the name was running at the
      // start. With ids 10, 11 before and 11, 12, 13 after, all has 4 entries and restarts is 2.
      if (!s.pids.empty())
        for (auto pid : e.pids)
          if (!s.pids.count(pid)) ++restarts;
      auto row = [&](const char* counter, Value value, Value from, Value to) {
        rows.push_back({Value(host), Value("Process"), Value(name), Value(counter), std::move(value), std::move(from),
                        std::move(to), Value(static_cast<std::int64_t>(all.size())), Value(restarts)});
      };
      auto counter = [&](const char* c, std::int64_t from, std::int64_t to) {
        row(c, Value(to - from), Value(from), Value(to));
      };
      double u = used.count(name) ? used.at(name) : 0.0;
      // The value is the time from CpuUsed, not the end minus the start. If a process with 100
      // seconds was replaced by one with 4, the row shows 4 used, from 100 to 4, where a
      // difference would be negative.
      row("CPU Time", Value(u), Value(s.cpu), Value(e.cpu));
      // Shares are fractions from 0 to 1 of the host's total and have no start or stop figure.
      row("CPU Share", Value(cpuTotal > 0 ? u / cpuTotal : 0.0), Value(), Value());
      counter("Private KB", s.priv, e.priv);
      row("Private Share", Value(privTotal > 0 ? static_cast<double>(e.priv) / privTotal : 0.0), Value(), Value());
      counter("Working Set KB", s.ws, e.ws);
      counter("Virtual KB", s.vm, e.vm);
      counter("Threads", s.threads, e.threads);
      counter("Handles", s.handles, e.handles);
      counter("Page Faults", s.faults, e.faults);
    }
  }
  return TSV("ProcCounters",
             {"Machine", "Object", "Instance", "Counter", "Value", "Start", "Stop", "PIDCnt", "RebootCnt"},
             std::move(rows));
}

// ---- Windows event logs ----

std::string SafeFormatMessage(const std::string& message, const std::vector<std::string>& insertionStrings) {
  if (!Trim(message).empty()) return message;
  std::string s;
  for (std::size_t i = 0; i < insertionStrings.size(); ++i) s += (i ? ", " : "") + insertionStrings[i];
  return s;
}

namespace {

// Escapes text for a quoted WQL string. Backslashes have to be doubled first, otherwise the ones
// put before the quotes would be doubled too: "it's" must become "it\'s".
std::string WqlText(const std::string& s) { return ReplaceAll(ReplaceAll(s, "\\", "\\\\"), "'", "\\'"); }

Value Prop(const platform::WmiObject& o, const char* name) {
  return o.has(name) ? wmiValue(o.get(name)) : Value();
}

}  // namespace

TSV getWindowsEventLog(const std::shared_ptr<Logger>& logger, const std::vector<std::string>& hosts,
                       const std::vector<std::string>& logs, std::optional<int> minutes,
                       const std::optional<platform::Credentials>& logon) {
  std::optional<platform::ImpersonationScope> scope;
  // Declared before the WMI cache, so it covers connecting and querying and is destroyed after the
  // cache.
  if (logon) scope.emplace(*logon);
  std::optional<DateTime> since;
  // The cut-off is taken once, so it is the same for every host and log. The cast comes before the
  // multiplication, so that a large number of minutes cannot overflow an int; 90 minutes become
  // -5400 seconds.
  if (minutes) since = LocalNow().plusSeconds(-static_cast<std::int64_t>(*minutes) * 60);
  WMICache2 cache(logger);
  std::vector<TSV::Row> rows;
  for (const auto& host : hosts) {
    auto wmi = cache.getProvider(host);
    if (!wmi) continue;
    for (const auto& log : logs) {
      struct Item {
        DateTime time;
        std::int64_t record;
        TSV::Row row;
      };
      // Collected per log, so if the query breaks off halfway, none of that log's events reach the
      // table and the next log goes on.
      std::vector<Item> items;
      try {
        for (const auto& o :
             wmi->query("Select * From Win32_NTLogEvent Where Logfile = '" + WqlText(log) + "'")) {
          Value tg = Prop(o, "TimeGenerated");
          auto t = tg.isText() ? wmiDateTime(tg.asText()) : std::nullopt;
          // The query has no time condition, so the age is checked here, event by event. Events
          // without a readable time are dropped even when no period is set.
          if (!t || (since && *t < *since)) continue;
          std::vector<std::string> inserts;
          Value ins = Prop(o, "InsertionStrings");
          // Empty entries are kept as empty strings, so the remaining ones hold their position.
          if (ins.isSequence())
            for (const auto& v : ins.items()) inserts.push_back(v.isNone() ? std::string() : v.str());
          Value msg = Prop(o, "Message");
          Value rec = Prop(o, "RecordNumber");
          // A number that is not an integer sorts as 0, while the row keeps the value as it was
          // delivered.
          std::int64_t record = rec.isInt() ? rec.asInt() : 0;
          items.push_back({*t, record,
                           TSV::Row{rec, Value(log), Prop(o, "SourceName"), Prop(o, "Type"),
                                    o.has("ComputerName") && !o.get("ComputerName").isNull()
                                        ? Prop(o, "ComputerName")
                                        : Value(host),
                                    Value(*t), Prop(o, "EventCode"),
                                    Value(SafeFormatMessage(msg.isText() ? msg.asText() : "", inserts))}});
        }
      } catch (const std::exception& e) {
        if (logger) logger->error("Failed to read event log " + log + " of host " + host + ": " + e.what());
        continue;
      }
      // Newest first, and by higher record number within the same time. This orders one log of one
      // host; the table as a whole follows the order of hosts and logs.
      std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.time != b.time ? a.time > b.time : a.record > b.record;
      });
      for (auto& i : items) rows.push_back(std::move(i.row));
    }
  }
  return TSV("WindowsEventLog",
             {"RecordNumber", "EventLog", "SourceName", "EventType", "ComputerName", "TimeGenerated", "EventID",
              "Message"},
             std::move(rows));
}

namespace {

template <class F>
void ForZynaroEvents(const TSV& events, F f) {
  // The indexes come in the order of the names asked for, so k[0] is the source, k[1] the message
  // and k[2] the type. Empty cells are passed on as empty text.
  auto k = getKeyIndexes(events, {"SourceName", "Message", "EventType"});
  for (const auto& r : events) {
    std::string source = r[k[0]].isNone() ? "" : r[k[0]].str(), message = r[k[1]].isNone() ? "" : r[k[1]].str();
    if (isZynaroEvent(source, message)) f(r, r[k[2]].isNone() ? "" : r[k[2]].str());
  }
}

}  // namespace

// Needs a logger, unlike the collecting functions above, since its log lines are its sole result.
// Each event becomes one tab-separated line: time, computer, type, source, event id, message.
void analyzeWindowsEventLog(const std::shared_ptr<Logger>& logger, const TSV& events) {
  auto k = getKeyIndexes(events, {"ComputerName", "TimeGenerated", "SourceName", "EventID", "Message"});
  logger->info("ZynaroX events");
  ForZynaroEvents(events, [&](const TSV::Row& r, const std::string& type) {
    logger->info(r[k[1]].str() + "\t" + r[k[0]].str() + "\t" + type + "\t" + r[k[2]].str() + "\t" + r[k[3]].str() +
                     "\t" + r[k[4]].str(),
                 1);
  });
}

EventCounts countWindowsEventLog(const TSV& events) {
  EventCounts c;
  ForZynaroEvents(events, [&](const TSV::Row&, const std::string& type) {
    // Compared in lower case, so "Error" and "ERROR" both count; other types, such as information,
    // are in neither number.
    std::string t = LowerAscii(type);
    if (t == "error") ++c.errors;
    if (t == "warning") ++c.warnings;
  });
  return c;
}

}  // namespace zyn::diag
