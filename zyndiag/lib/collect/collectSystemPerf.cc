/*
 * Collects process statistics from each host over WMI and, when the network test is switched on,
 * measures the throughput between the server and the other hosts with iperf3. For each host,
 * collect lists the processes, has processRows pick and write the biggest users, and then lets
 * NetworkTest start the server tool remotely, run the client here and turn its output into two
 * rows. The list from Statistics() fixes one order that the process values, the totals and the
 * header share. The client tool is looked up once before the loop, the server tool on each host. A
 * WMI error while one host is listed or tested is logged, and the loop goes on.
 */
#include "zyndiag/lib/collect/collectSystemPerf.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "platform/Host.h"
#include "platform/WinError.h"
#include "support/archive/ZynZIP.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/host/FileUtil.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag::collectSystemPerf {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemPerf = "System Perf";
constexpr const char* kNetworkSpeed = "Network Speed";
constexpr const char* kMainKey = "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Main";
// On a tested host this key is asked for TargetDir first and the Main key second; for the client
// tool on the server only the Main key is read.
constexpr const char* kSatelliteKey = "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Satellite";
constexpr const char* kToolBelowTarget = "Development\\bin\\iperf3.exe";

// The statistics after "Handle Count": counter and the Win32_Process properties summed.
struct Statistic {
  const char* counter;
  std::vector<const char*> properties;
};
// The position in this list is the index into ProcessStats::values and into the totals of
// processRows, and it gives the column order of header(). A new statistic needs an entry here
// only.
const std::vector<Statistic>& Statistics() {
  static const std::vector<Statistic> s = {
      {"CPU Time", {"KernelModeTime", "UserModeTime"}},
      {"Other Transfer Count", {"OtherTransferCount"}},
      {"Page Faults", {"PageFaults"}},
      {"Page File Usage", {"PageFileUsage"}},
      {"Peak Page File Usage", {"PeakPageFileUsage"}},
      {"Peak Virtual Size", {"PeakVirtualSize"}},
      {"Read Transfer Count", {"ReadTransferCount"}},
      {"Thread Count", {"ThreadCount"}},
      {"Virtual Size", {"VirtualSize"}},
      {"Working Set Size", {"WorkingSetSize"}},
      {"Write Transfer Count", {"WriteTransferCount"}},
  };
  return s;
}

// A property as an integer; one the host does not give counts 0.
std::int64_t Int(const platform::WmiObject& o, const char* name) {
  return o.has(name) ? getInt(wmiValue(o.get(name))) : 0;
}

std::vector<ProcessStats> ListProcesses(const WmiConnection& wmi) {
  std::vector<ProcessStats> out;
  for (const auto& p : wmi->query("Select * From Win32_Process")) {
    ProcessStats s;
    s.id = Int(p, "ProcessId");
    // Process 0 is the Windows idle process, whose processor time would swamp the CPU Time shares
    // of the others. An object without a ProcessId counts as 0 and is left out as well.
    if (s.id == 0) continue;
    s.name = p.has("Caption") ? wmiValue(p.get("Caption")).str() : std::string();
    s.handles = Int(p, "HandleCount");
    for (const auto& st : Statistics()) {
      // A statistic may add up several properties: a KernelModeTime of 30 and a UserModeTime of 20
      // give a CPU Time of 50. One value is pushed per statistic, which processRows depends on.
      std::int64_t v = 0;
      for (const char* prop : st.properties) v += Int(p, prop);
      s.values.push_back(v);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string Lower(std::string s) { return LowerAscii(s); }

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length is compared first because the subtraction is unsigned and would wrap around for a
  // text shorter than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Win32_Process.Name holds the file name without its folder, so NetworkTest needs this form of the
// path for its query.
std::string BaseName(const std::string& path) {
  auto at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// A path as one word of a Windows command line.
std::string Quoted(const std::string& path) {
  // Without quotes a path such as "C:\Program Files\x.exe" would be split at the space when the
  // command line is taken apart.
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

// The client tool on this host (the server host); none when there is none.
std::optional<std::string> ClientTool(const std::shared_ptr<Logger>& logger, const std::string& server) {
  platform::Host& local = platform::Current().local();
  // The default path is the fallback, not the first choice: a tool below TargetDir is preferred,
  // and the default is used when there is no TargetDir or no program at that place.
  std::string path = iperf_def_path;
  const Value target = getRegistryProperty(logger, kMainKey, "TargetDir", server);
  if (target.isNone() || target.str().empty())
    Log(logger, WARNING, "iperf_client_path not found");
  else
    path = PathJoin(target.str(), kToolBelowTarget);
  if (!local.hasProgram(path)) path = iperf_def_path;
  // Reached with the default path or with one already found; only if this last test fails is there
  // no client, and collect then switches the network test off.
  if (!local.hasProgram(path)) {
    Log(logger, ERROR, "Iperf tool is not installed on local system " + server + ". Path " + path + " not found.");
    return std::nullopt;
  }
  Log(logger, DEBUG, "iperf client path: " + path);
  return path;
}

// The server tool on the host, as WMI shows it; none without one.
std::optional<std::string> ServerTool(const std::shared_ptr<Logger>& logger, const WmiConnection& wmi,
                                      const std::string& host) {
  // Here the default path comes first, the other way round from ClientTool, and the registry is
  // read only when no tool is there. Existence is asked through WMI because the file is on the
  // other host.
  if (WMIFileExist(logger, wmi, iperf_def_path, host)) return std::string(iperf_def_path);
  Value target = getRegistryProperty(logger, kSatelliteKey, "TargetDir", host);
  if (target.isNone() || target.str().empty()) target = getRegistryProperty(logger, kMainKey, "TargetDir", host);
  if (target.isNone() || target.str().empty()) return std::nullopt;
  const std::string path = PathJoin(target.str(), kToolBelowTarget);
  const bool exists = WMIFileExist(logger, wmi, path, host);
  Log(logger, INFO, "iperf server path on host " + host + ": " + path + (exists ? " found" : " not found"));
  if (!exists) return std::nullopt;
  return path;
}

// Splits at "\n" only; a "\r" before it stays on the line.
std::vector<std::string> ReadLines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// One throughput test against the host. The server tool runs once (-s -1) and is ended
// when the test ends, whatever happened.
void NetworkTest(const std::shared_ptr<Logger>& logger, DiagResultSet& results, const std::string& category,
                 const WmiConnection& wmi, const std::string& server, const std::string& host,
                 const std::string& clientTool, const std::string& serverTool, const std::string& resultFile,
                 const PerfEnv& env) {
  WMIDeleteService(logger, wmi, "iperf service", host);
  WMIDestroyProcess(logger, wmi, "iperf.exe", host);
  const std::string port = std::to_string(iperf_port);
  // The pid may be empty when the process could not be created. The function goes on regardless,
  // and the query below decides whether a server is running.
  std::optional<std::int64_t> pid =
      WMICreateProcess(logger, wmi, Quoted(serverTool) + " -s -1 -p " + port, host);
  struct EndServer {
    const std::shared_ptr<Logger>& logger;
    const WmiConnection& wmi;
    std::optional<std::int64_t> pid;
    // Runs on each way out of NetworkTest, early returns and exceptions included. The catch is
    // needed because an exception leaving a destructor ends the program. A server that has already
    // served its one client is gone by now, so a failing call is normal and only gets a debug
    // line.
    ~EndServer() {
      if (!pid) return;
      try {
        wmi->execMethod("Win32_Process.Handle=\"" + std::to_string(*pid) + "\"", "Terminate",
                        {{"Reason", platform::WmiValue::Int(0)}});
      } catch (const std::exception& e) {
        Log(logger, DEBUG, std::string("iperf server already ended: ") + e.what());
      }
    }
  } endServer{logger, wmi, pid};

  // Asks for a running process by name instead of trusting the pid, so a tool that started and
  // ended at once is noticed. WMICreateProcess has already waited before this query is made.
  if (wmi->query("Select * From Win32_Process Where Name = " + platform::WqlQuote(BaseName(serverTool))).empty()) {
    Log(logger, ERROR, "Failed to start iperf server on host " + host);
    return;
  }
  removeFile(resultFile);
  platform::RunRequest run;
  // The client on the server host connects to the tested host, and --bidir has the one run measure
  // both directions, which supplies the two figures read below.
  run.argv = {clientTool, "-c", host, "-p", port, "--bidir"};
  // Without a test duration in env no -t is passed, and the tool uses its own default.
  if (env.testSeconds) run.argv.insert(run.argv.end(), {"-t", std::to_string(*env.testSeconds)});
  run.timeoutSeconds = env.clientTimeoutSeconds;
  std::string line;
  for (const auto& a : run.argv) line += (line.empty() ? "" : " ") + a;
  Log(logger, DEBUG, "iperf client: " + line);
  platform::RunResult r = platform::Current().local().run(run);
  std::string saved;
  try {
    // The output goes through the result file, and the parser gets what was read back. If writing
    // or reading fails, the host gets no network rows.
    writeFile(resultFile, r.output);
    saved = readFile(resultFile);
  } catch (const std::exception&) {
    return;
  }
  auto [toHost, toServer] = BandwidthFromIperfOutput(logger, ReadLines(saved));
  // The two rows mirror each other: the first figure is filed under the server with the host as
  // instance, the second under the host with the server as instance. Output without two usable
  // lines still gives both rows, each with 0.
  results.addResult(DiagResult(server, category, kNetworkSpeed, host, "Network Speed Mbits/sec", toHost));
  results.addResult(DiagResult(host, category, kNetworkSpeed, server, "Network Speed Mbits/sec", toServer));
}

}  // namespace

const std::vector<std::string>& header() {
  // Built once, on the first call, from the statistics list, so the columns cannot drift from the
  // order of the values.
  static const std::vector<std::string> h = [] {
    std::vector<std::string> out = {"Name", "ID", "Handle Count"};
    for (const auto& s : Statistics()) out.push_back(s.counter);
    return out;
  }();
  return h;
}

// Works in three passes: sum each statistic over all processes, mark the top maxProcesses of each
// statistic, then write rows for the marked ones. Each process must carry one value per entry of
// Statistics(), as ListProcesses provides.
void processRows(DiagResultSet& results, const std::string& host, const std::string& category,
                 const std::vector<ProcessStats>& processes) {
  const std::size_t count = Statistics().size();
  std::vector<double> totals(count, 0);
  for (const auto& p : processes)
    for (std::size_t s = 0; s < count; ++s) totals[s] += static_cast<double>(p.values[s]);
  // Flags instead of a list: a process that leads in several statistics is still written once, and
  // the rows keep the order in which the processes were listed.
  std::vector<bool> selected(processes.size(), false);
  for (std::size_t s = 0; s < count; ++s) {
    // Indexes are sorted, not the processes, so positions stay valid for the flags and for the
    // next statistic.
    std::vector<std::size_t> order(processes.size());
    std::iota(order.begin(), order.end(), 0);
    // Highest first; among equal values the later process first.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (processes[a].values[s] != processes[b].values[s]) return processes[a].values[s] > processes[b].values[s];
      return a > b;
    });
    // With fewer processes than maxProcesses, all of them are marked.
    for (std::size_t i = 0; i < order.size() && i < static_cast<std::size_t>(maxProcesses); ++i) selected[order[i]] = true;
  }
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (!selected[i]) continue;
    const ProcessStats& p = processes[i];
    results.addResult(DiagResult(host, category, kSystemPerf, p.name, "ID", p.id));
    results.addResult(DiagResult(host, category, kSystemPerf, p.name, "Handle Count", p.handles));
    for (std::size_t s = 0; s < count; ++s) {
      // A statistic that is 0 for all processes has no shares; skipping it avoids a division by
      // zero.
      if (totals[s] == 0) continue;
      const double share = static_cast<double>(p.values[s]) * 100 / totals[s];
      // A share equal to the threshold is left out too. This affects only the statistic's own two
      // rows; ID and Handle Count are written for each marked process.
      if (share <= perc_threshold) continue;
      const std::string counter = Statistics()[s].counter;
      results.addResult(DiagResult(host, category, kSystemPerf, p.name, counter, p.values[s]));
      // Multiplying by 10 before rounding and dividing after keeps one decimal: a value of 1 out
      // of a total of 3 is 33.33 and is written as 33.3.
      results.addResult(DiagResult(host, category, kSystemPerf, p.name, counter + " Perc", std::round(share * 10) / 10));
    }
  }
}

// Expects the unit as the last word and the figure just before it, and returns Mbits/sec: "941
// Mbits/sec" gives 941, "2.5 Gbits/sec" gives 2500. A line with fewer than two words gives 0.
double getBandWidthValue(const std::shared_ptr<Logger>& logger, const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> w;
  for (std::string x; words >> x;) w.push_back(x);
  double value = 0;
  if (w.size() >= 2) {
    std::size_t used = 0;
    // std::stod throws when the word does not start with a number, but accepts trailing
    // characters; comparing the used length refuses a word such as "12abc" as well.
    value = std::stod(w[w.size() - 2], &used);
    if (used != w[w.size() - 2].size()) throw ValueError("not a figure: " + w[w.size() - 2]);
  }
  if (EndsWith(Lower(Trim(line)), "gbits/sec")) value *= 1000;
  Log(logger, DEBUG, "measured bandwidth : " + Value(value).str());
  return value;
}

std::pair<double, double> BandwidthFromIperfOutput(const std::shared_ptr<Logger>& logger,
                                                   const std::vector<std::string>& lines) {
  // The tool's summary lines end in the role of the side ("receiver"); when there are
  // such lines, only they count, so the interval lines before them do not.
  std::vector<std::string> plain, receiver;
  for (const auto& l : lines) {
    std::string t = Trim(l);
    std::string lower = Lower(t);
    bool summary = EndsWith(lower, " receiver");
    if (summary) {
      // 9 is the length of " receiver" with its leading space. Once it is cut off, the line ends
      // in its unit like the plain ones and can pass the same test.
      t = Trim(t.substr(0, t.size() - 9));
      lower = Lower(t);
    }
    // Lines that do not end in one of the two units are dropped, among them summary lines that end
    // in "sender".
    if (EndsWith(lower, "mbits/sec") || EndsWith(lower, "gbits/sec")) (summary ? receiver : plain).push_back(t);
  }
  const std::vector<std::string>& use = receiver.empty() ? plain : receiver;
  std::pair<double, double> out{0, 0};
  // The first two lines count, in the order the tool wrote them, and become the figures to the
  // host and to the server. Receiver lines with 941 Mbits/sec and 1.2 Gbits/sec give (941, 1200);
  // with fewer than two lines the result stays (0, 0).
  if (use.size() >= 2) out = {getBandWidthValue(logger, use[0]), getBandWidthValue(logger, use[1])};
  Log(logger, DEBUG, "BandwidthFromIperfOutput: (" + Value(out.first).str() + ", " + Value(out.second).str() + ")");
  return out;
}

std::optional<std::int64_t> WMICreateProcess(const std::shared_ptr<Logger>& logger, const WmiConnection& oWMI,
                                             const std::string& process_pathname, const std::string& host,
                                             int waitMs) {
  // Stays empty when the call throws a WinError, returns a code other than 0 or gives no
  // ProcessId. The three cases share one debug line, and the caller sees only a missing pid.
  std::optional<std::int64_t> pid;
  try {
    platform::WmiMethodResult r =
        oWMI->execMethod("Win32_Process", "Create", {{"CommandLine", platform::WmiValue::Text(process_pathname)}});
    if (r.returnValue == 0)
      for (const auto& [k, v] : r.out)
        if (k == "ProcessId") pid = v.integer;
  } catch (const platform::WinError&) {
  }
  if (!pid) Log(logger, DEBUG, "[WMICreateProcess] Failed to create process \"" + process_pathname + "\" on host " + host);
  // Gives the new process time to come up before the caller looks for it. The wait also happens
  // when the creation failed.
  std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  return pid;
}

void WMIDestroyProcess(const std::shared_ptr<Logger>& logger, const WmiConnection& oWMI, const std::string& processname,
                       const std::string& host) {
  // Ends each process with this name, not just one. A failed Terminate is logged and the next one
  // is tried, but an error from the query itself goes up to the caller.
  for (const auto& p : oWMI->query("Select * From Win32_Process Where Name = " + platform::WqlQuote(processname))) {
    Log(logger, DEBUG, WMIGetObjPath(p));
    bool ok = false;
    try {
      ok = oWMI->execMethod(WMIGetObjPath(p), "Terminate", {{"Reason", platform::WmiValue::Int(0)}}).returnValue == 0;
    } catch (const platform::WinError&) {
    }
    if (!ok)
      Log(logger, DEBUG, "[WMIDestroyProcess] Failed to destroy process \"" + processname + "\" on host " + host);
  }
}

void WMIDeleteService(const std::shared_ptr<Logger>& logger, const WmiConnection& oWMI,
                      const std::string& svc_display_name, const std::string& host) {
  // Matches the display name, not the service's short name. As with the processes, a failed Delete
  // is only logged, while an error from the query reaches the caller.
  for (const auto& s :
       oWMI->query("Select * From Win32_Service Where DisplayName = " + platform::WqlQuote(svc_display_name))) {
    Log(logger, DEBUG, WMIGetObjPath(s));
    bool ok = false;
    try {
      ok = oWMI->execMethod(WMIGetObjPath(s), "Delete").returnValue == 0;
    } catch (const platform::WinError&) {
    }
    if (!ok)
      Log(logger, DEBUG, "[WMIDeleteService] Failed to delete service \"" + svc_display_name + "\" on host " + host);
  }
}

std::string WMIGetObjPath(const platform::WmiObject& obj) { return obj.path(); }

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params) { return collect(logger, params, {}); }

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params, const PerfEnv& env) {
  DiagResultSet results;
  const std::string category = params.text(kCategory);
  const std::string server = params.text(kLocalSystem);
  std::optional<std::string> clientTool;
  if (params.flag(kNetworkTest)) {
    clientTool = ClientTool(logger, server);
    // Written back into the caller's parameters, so the test stays off after this call too; the
    // condition in the loop reads the same flag.
    if (!clientTool) params.values[kNetworkTest] = false;
  }
  // One file serves all hosts in turn, which is why it is removed before each of them.
  const std::string resultFile = PathJoin(params.text(kLocalAppDir), kResultFile);
  for (const auto& host : params.texts(kHosts)) {
    WmiConnection wmi = params.WMICache ? params.WMICache->getProvider(host) : nullptr;
    // A host without a WMI connection is passed over without a row or a log line.
    if (!wmi) continue;
    try {
      processRows(results, host, category, ListProcesses(wmi));
    } catch (const platform::WinError& e) {
      Log(logger, ERROR, "Failed to retrieve info for host " + host + " (" + toAscii(Value(e.what())) + ")");
      // Skips the network test as well, since that needs WMI on the same host.
      continue;
    }
    bool fileReady = true;
    try {
      // Clears the result of an earlier host and at the same time shows whether the path can be
      // used. A failure here costs only the network test; the process rows are already in the
      // results.
      removeFile(resultFile);
    } catch (const std::exception&) {
      fileReady = false;
      Log(logger, ERROR, "invalid file path, skip iperf test");
    }
    // The client runs on this machine, so the test makes sense only when this is the server, and
    // not against the machine itself.
    if (!params.flag(kNetworkTest) || !clientTool || !isZyndiagRunningOnServer(params.values) ||
        isLocalHost(params.values, host) || !fileReady)
      continue;
    try {
      std::optional<std::string> serverTool = ServerTool(logger, wmi, host);
      if (!serverTool) {
        Log(logger, ERROR, "Iperf tool is not installed on host " + host);
        continue;
      }
      NetworkTest(logger, results, category, wmi, server, host, *clientTool, *serverTool, resultFile, env);
    } catch (const platform::WinError& e) {
      // Caught separately from the other exceptions so that the WMI error text gets into the log.
      // In both cases rows already collected stay, and the loop moves on to the next host.
      if (logger)
        logger->exception("Failed to measure network performance for host " + toAscii(Value(host)) + " (" +
                              toAscii(Value(e.what())) + ")",
                          0, true);
    } catch (const std::exception&) {
      if (logger) logger->exception("Exception netwerk test for host " + host, 0, true);
    }
  }
  return results;
}

}  // namespace zyn::diag::collectSystemPerf
