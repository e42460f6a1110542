#include "zyndiag/collectZynLive.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/Host.h"
#include "platform/WinError.h"
#include "support/core/Logger.h"
#include "zyndiag/collectZynDiag.h"
#include "support/diag/diagUtils.h"

#ifdef ZYN_LIVE_SERVER
#include <omniORB4/CORBA.h>
#endif

namespace zyn::diag {

namespace fs = std::filesystem;

namespace {

LiveServerReader ConnectServer(const std::string& host, const std::shared_ptr<Logger>& logger,
                               const ZynIDL::ConnectToServer::FinderOptions& finder) {
#ifdef ZYN_LIVE_SERVER
  constexpr const char* kSessionName = "zyndiag";
  std::shared_ptr<ZynIDL::LiveServer::Connection> connection;
  try {
    connection = ZynIDL::LiveServer::Connection::connect(host, kSessionName, logger, finder);
  } catch (const CORBA::Exception& e) {
    throw std::runtime_error(std::string("CORBA ") + e._name());
  }
  if (!connection) return {};
  return [connection](const std::shared_ptr<Logger>& log) { return connection->read(log); };
#else
  (void)host;
  (void)logger;
  (void)finder;
  throw std::runtime_error("this zyndiag is built without the server interface");
#endif
}

// The reads of one dump share its total.
class FileReader {
 public:
  FileReader(const std::shared_ptr<Logger>& logger, const LiveEnv& env)
      : logger_(logger), env_(env) {}

  // A plain file's bytes, or none (logged) when it is larger than the bounds allow. The
  // size is what the read finds, not what the directory claims.
  std::optional<std::string> read(const fs::path& file, const std::string& shown) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      if (logger_) logger_->warning("Cannot read " + shown);
      return std::nullopt;
    }
    const std::uint64_t room =
        std::min(env_.maxFileBytes, env_.maxTotalBytes - std::min(total_, env_.maxTotalBytes));
    std::string data;
    char buffer[1 << 16];
    while (in) {
      in.read(buffer, sizeof buffer);
      data.append(buffer, static_cast<std::size_t>(in.gcount()));
      if (data.size() > room) {
        if (logger_)
          logger_->warning(shown +
                           (data.size() > env_.maxFileBytes
                                ? " is larger than " + std::to_string(env_.maxFileBytes)
                                : " goes beyond the dump's " + std::to_string(env_.maxTotalBytes)) +
                           " bytes: left out");
        return std::nullopt;
      }
    }
    total_ += data.size();
    return data;
  }

  // Less than LAST_WEEK_DAYS before now.
  bool recent(const fs::path& file) const {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return false;
    return env_.now() - written < std::chrono::hours(24 * LAST_WEEK_DAYS);
  }

 private:
  std::shared_ptr<Logger> logger_;
  const LiveEnv& env_;
  std::uint64_t total_ = 0;
};

bool IsPlainFile(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool IsFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The local file of a Windows path; none when its host, share or drive cannot be had.
std::optional<fs::path> Reach(const std::string& winPath) {
  try {
    return platform::Current().localPath(winPath);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string Join(const std::string& folder, const std::string& name) {
  const bool native =
      folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos;
  const char sep = native ? '/' : '\\';
  std::string out = folder;
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out + sep + name;
}

struct Found {
  fs::path file;
  std::string shown;  // the folder's own form, for the log
};

// The plain files below a folder (links are not followed), in name order.
std::vector<Found> FilesBelow(const fs::path& folder, const std::string& shown) {
  std::vector<Found> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (!IsPlainFile(it->path())) continue;
    std::string rel = it->path().lexically_relative(folder).string();
    if (shown.find('\\') != std::string::npos) std::replace(rel.begin(), rel.end(), '/', '\\');
    out.push_back({it->path(), Join(shown, rel)});
  }
  std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.file < b.file; });
  return out;
}

void Put(std::vector<std::pair<std::string, std::string>>& entries, const std::string& name,
         std::string data) {
  for (auto& e : entries)
    if (e.first == name) {
      e.second = std::move(data);
      return;
    }
  entries.emplace_back(name, std::move(data));
}

void ServerStep(const std::shared_ptr<Logger>& logger, const std::string& server,
                const LiveEnv& env, LiveServerDump& dump) {
  LiveServerReader reader;
  try {
    reader = env.connect(server, logger, env.finder);
  } catch (const std::exception& e) {
    if (logger) logger->debug(std::string("connectToZCS: ") + e.what());
  }
  if (!reader) {
    if (logger) logger->warning("Cannot connect to Zynaro server");
    return;
  }
  try {
    ZynIDL::LiveServer::Material m = reader(logger);
    dump.extended_report = std::move(m.extendedReport);
    for (auto& [name, text] : m.stackTrace) Put(dump.stack_trace, name, std::move(text));
    for (auto& [name, text] : m.tracing) Put(dump.tracing, name, std::move(text));
  } catch (const std::exception&) {
    if (logger) logger->exception("Error collecting tracing or stack dump", 0, true);
  }
}

void UpdateManagerStep(const std::shared_ptr<Logger>& logger, const Dict& params, FileReader& files,
                       LiveServerDump& dump) {
  try {
    const std::string server =
        params.get(kLocalSystem).isText() ? params.get(kLocalSystem).asText() : "";
    const Value logPath = getUMLogPath(logger, server);
    if (!logPath.isText()) throw std::runtime_error("no text");
    if (logPath.asText().empty()) return;
    const std::string folder = serverFolder(Join(logPath.asText(), "QVX.Service"), params);
    const auto local = folder.empty() ? std::nullopt : Reach(folder);
    if (!local || !IsFolder(*local)) {
      if (logger) logger->warning("Update Manager log path not found");
      return;
    }
    for (const Found& f : FilesBelow(*local, folder)) {
      if (!files.recent(f.file)) continue;
      const std::string name = f.file.filename().string();
      if (name.size() <= 4) continue;  // nothing left to name it by
      if (auto data = files.read(f.file, f.shown))
        Put(dump.update_manager, name.substr(0, name.size() - 4), *data);
    }
  } catch (const std::exception&) {
    if (logger) logger->warning("Update Manager registry path not found");
  }
}

void SqlServerStep(const std::shared_ptr<Logger>& logger, const Dict& params, FileReader& files,
                   LiveServerDump& dump) {
  try {
    const std::string server =
        params.get(kLocalSystem).isText() ? params.get(kLocalSystem).asText() : "";
    const std::string logPath = getSqlLogPath(logger, server);
    if (logPath.empty()) return;
    const std::string folder = serverFolder(logPath, params);
    const auto local = folder.empty() ? std::nullopt : Reach(folder);
    if (!local || !IsFolder(*local)) return;
    for (const Found& f : FilesBelow(*local, folder)) {
      const std::string name = f.file.filename().string();
      if (name.rfind("ERRORLOG", 0) != 0 || !files.recent(f.file)) continue;
      auto data = files.read(f.file, f.shown);
      if (!data) continue;
      // The logs are UTF-16LE; the dump keeps them so, without the byte-order mark.
      if (data->size() >= 2 && (*data)[0] == '\xFF' && (*data)[1] == '\xFE') data->erase(0, 2);
      Put(dump.sql_log, name, std::move(*data));
    }
  } catch (const std::exception&) {
    if (logger) logger->warning("SQL Server registry path not found");
  }
}

void CrashReportStep(const std::shared_ptr<Logger>& logger, FileReader& files,
                     LiveServerDump& dump) {
  try {
    const std::string folder = Join(getWindowsTempDirectory(), "Error Reports");
    if (logger) logger->info("look for server crash dumps in " + folder);
    const auto local = Reach(folder);
    if (!local || !IsFolder(*local)) return;
    for (const Found& f : FilesBelow(*local, folder)) {
      if (!files.recent(f.file)) continue;
      if (logger) logger->info("found crash dumps " + f.shown);
      if (auto data = files.read(f.file, f.shown))
        Put(dump.server_crash_dump, f.file.filename().string(), *data);
    }
  } catch (const std::exception&) {
    if (logger) logger->warning("Error collecting server dump files");
  }
}

void HostsFileStep(const std::shared_ptr<Logger>& logger, const RunParams& params,
                   FileReader& files, LiveServerDump& dump) {
  for (const std::string& host : params.texts(kMachines)) {
    // The name goes into a share path: only a host name may.
    std::optional<fs::path> local;
    std::string path;
    if (isHostName(host)) {
      path = "\\\\" + host + "\\C$\\Windows\\System32\\drivers\\etc\\hosts";
      try {
        local = platform::Current().localPath(path);
      } catch (const zyn::platform::WinError& e) {
        // A share that refuses us is no missing file: the user must hear which it is.
        if (e.code() == zyn::platform::kErrorAccessDenied) {
          if (logger) logger->warning("Hosts file for " + host + " not read: access denied to " + path);
          continue;
        }
      } catch (const std::exception&) {
      }
    }
    if (!local || !IsPlainFile(*local)) {
      if (logger) logger->warning("Hosts file for " + host + " not found");
      continue;
    }
    if (auto data = files.read(*local, path)) Put(dump.host_files, host, std::move(*data));
  }
}

}  // namespace

LiveEnv::LiveEnv() : connect(ConnectServer), now([] { return fs::file_time_type::clock::now(); }) {}

bool liveServerBuilt() {
#ifdef ZYN_LIVE_SERVER
  return true;
#else
  return false;
#endif
}

std::string serverFolder(const std::string& folder, const Dict& params) {
  if (isZyndiagRunningOnServer(params)) return folder;
  if (folder.rfind("\\\\", 0) == 0) return folder;
  const Value server = params.get(kLocalSystem);
  if (!server.isText() || !isHostName(server.asText())) return {};
  const bool drive = folder.size() >= 2 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
                     folder[1] == ':' &&
                     (folder.size() == 2 || folder[2] == '\\' || folder[2] == '/');
  if (!drive) return {};
  std::string rest = folder.substr(2);
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return "\\\\" + server.asText() + "\\" + folder[0] + "$" + rest;
}

DiagResultSet collectZynLive(const std::shared_ptr<Logger>& logger, RunParams& params,
                             const LiveEnv& env) {
  const std::string server = params.text(kLocalSystem);
  bool running = false;
  try {
    running = static_cast<bool>(env.connect(server, logger, env.finder));
  } catch (const std::exception& e) {
    if (logger) logger->debug(std::string("connectToZCS: ") + e.what());
  }
  DiagResultSet out;
  out.addResult(DiagResult(Value(server), Value(params.text(kCategory)), Value("Server State"),
                           Value(""), Value("Running"), Value(running)));
  return out;
}

DiagResultSet collectZynLive(const std::shared_ptr<Logger>& logger, RunParams& params) {
  static const LiveEnv env;
  return collectZynLive(logger, params, env);
}

LiveServerDump takeServerDump(const std::shared_ptr<Logger>& logger, RunParams& params,
                              const LiveEnv& env) {
  LiveServerDump dump;
  try {
    FileReader files(logger, env);
    ServerStep(logger, params.text(kLocalSystem), env, dump);
    UpdateManagerStep(logger, params.values, files, dump);
    dump.status = "ok";
    SqlServerStep(logger, params.values, files, dump);
    CrashReportStep(logger, files, dump);
    HostsFileStep(logger, params, files, dump);
  } catch (const std::exception&) {
    if (logger) logger->exception("Error in getServerDump", 0, true);
  }
  return dump;
}

}  // namespace zyn::diag
