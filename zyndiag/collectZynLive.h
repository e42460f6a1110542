// Category ServerDump: whether the server answers, and the live material of a server dump
// (the server's report, the online components' stacks and tracing, the recent update
// manager and SQL Server logs, local crash reports and every reached host's hosts file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "server_interface/ZynIDL/Finder.h"
#include "server_interface/ZynIDL/LiveServer.h"
#include "support/diag/collector.h"

namespace zyn::diag {

// Reads the connected server; built by LiveEnv::connect.
using LiveServerReader =
    std::function<ZynIDL::LiveServer::Material(const std::shared_ptr<Logger>&)>;

// What the collector reaches beyond the hosts' files; the defaults are the real ones.
struct LiveEnv {
  LiveEnv();
  // The server's finder (loopback tests point it at a fake's port).
  ZynIDL::ConnectToServer::FinderOptions finder;
  // connectToZCS with the session name "zyndiag": a reader, or an empty one when the finder
  // names no server; a failure throws. Without the server interface in the build it throws.
  std::function<LiveServerReader(const std::string& host, const std::shared_ptr<Logger>&,
                                 const ZynIDL::ConnectToServer::FinderOptions&)>
      connect;
  // The age of a file is measured against this.
  std::function<std::filesystem::file_time_type()> now;
  // Files read into the dump: larger ones, and those beyond the total, are logged and left
  // out. Below the bounds a loaded dump accepts (DumpLimits).
  std::uint64_t maxFileBytes = std::uint64_t(512) << 20;
  std::uint64_t maxTotalBytes = std::uint64_t(2) << 30;
};

// Whether this build reaches the server (the server interface is optional).
bool liveServerBuilt();

// The row Server State / (empty) / Running.
DiagResultSet collectZynLive(const std::shared_ptr<Logger>& logger, RunParams& params,
                             const LiveEnv& env);
// Steps in order, each guarded: server, update manager logs (then status "ok"), SQL
// Server error logs, crash reports, hosts files. Writes nothing to standard output.
LiveServerDump takeServerDump(const std::shared_ptr<Logger>& logger, RunParams& params,
                              const LiveEnv& env);

// The collector of the category table, on the default environment.
DiagResultSet collectZynLive(const std::shared_ptr<Logger>& logger, RunParams& params);

// A folder of the server host as this host reaches it: unchanged when zyndiag runs on the
// server, a drive path through the server's administrative share, a share path unchanged;
// empty for anything else (a relative or native path of another host).
std::string serverFolder(const std::string& folder, const Dict& params);

}  // namespace zyn::diag
