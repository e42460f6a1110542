// The collector of the category SystemPerf: per host that WMI reaches, the processes that
// stand out in any of eleven process statistics, and, when the program runs on the server
// host, the network throughput between the server and each other host, measured with the
// outside tool iperf3 (a one-off server started on the host through WMI, the client here).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/diag/collector.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag::collectSystemPerf {

inline constexpr int maxProcesses = 3;
inline constexpr double perc_threshold = 3.0;
inline constexpr int iperf_port = 5001;
inline constexpr const char* iperf_def_path = "c:\\iperf3.exe";
inline constexpr const char* kResultFile = "networkspeed.txt";

// The process statistics in column order: "Name", "ID", "Handle Count", then the eleven.
const std::vector<std::string>& header();

struct PerfEnv {
  // The client's test length in seconds (iperf3 -t); none: the tool's own (10 s).
  std::optional<int> testSeconds;
  int clientTimeoutSeconds = 120;
};

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params);
DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params, const PerfEnv& env);

// One process of the list: name, id, handle count and the eleven statistics.
struct ProcessStats {
  std::string name;
  std::int64_t id = 0, handles = 0;
  std::vector<std::int64_t> values;  // in header order after "Handle Count"
};
// The rows of one host's processes (the list without process 0).
void processRows(DiagResultSet& results, const std::string& host, const std::string& category,
                 const std::vector<ProcessStats>& processes);

// The two throughput figures (Mbits/sec) of the tool's output: server host -> host, host ->
// server host; (0, 0) without two summary lines.
std::pair<double, double> BandwidthFromIperfOutput(const std::shared_ptr<Logger>& logger,
                                                   const std::vector<std::string>& lines);
// The second-to-last word of a summary line, times 1000 for Gbits/sec.
double getBandWidthValue(const std::shared_ptr<Logger>& logger, const std::string& line);

// Starts a process on the host through Win32_Process.Create and waits 1 s; its process id,
// none when it did not start (logged at debug level).
std::optional<std::int64_t> WMICreateProcess(const std::shared_ptr<Logger>& logger, const WmiConnection& oWMI,
                                             const std::string& process_pathname, const std::string& host,
                                             int waitMs = 1000);
// Ends every process of that name on the host.
void WMIDestroyProcess(const std::shared_ptr<Logger>& logger, const WmiConnection& oWMI,
                       const std::string& processname, const std::string& host);
// Deletes every service with that display name on the host.
void WMIDeleteService(const std::shared_ptr<Logger>& logger, const WmiConnection& oWMI,
                      const std::string& svc_display_name, const std::string& host);
std::string WMIGetObjPath(const platform::WmiObject& obj);

}  // namespace zyn::diag::collectSystemPerf
