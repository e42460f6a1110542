/*
 * Asks a Zynaro server whether it answers and gathers the live part of a server dump.
 * takeServerDump runs its steps one after another into one LiveServerDump, and failures inside a
 * step are mostly logged there, so that the next step still runs. The file steps share one
 * FileReader and so draw on one byte total in step order. In the log steps a folder path is looked
 * up, turned by serverFolder into one this host can reach, opened, walked by FilesBelow, and each
 * accepted file is stored by Put. LiveEnv supplies the connection, the clock and the bounds, so a
 * caller can replace them.
 */
#include "zyndiag/collectZynLive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/Confined.h"
#include "platform/Host.h"
#include "platform/WinError.h"
#include "support/core/Logger.h"
#include "support/host/FileUtil.h"
#include "zyndiag/collectZynDiag.h"
#include "support/diag/diagUtils.h"

#ifdef ZYN_LIVE_SERVER
#include <omniORB4/CORBA.h>
#endif

namespace zyn::diag {

namespace fs = std::filesystem;

namespace {

// The default LiveEnv::connect. It has two ways to fail: an empty reader when no connection comes
// back, and an exception when connecting fails. Callers must handle both.
LiveServerReader ConnectServer(const std::string& host, const std::shared_ptr<Logger>& logger,
                               const ZynIDL::ConnectToServer::FinderOptions& finder) {
#ifdef ZYN_LIVE_SERVER
  constexpr const char* kSessionName = "zyndiag";
  std::shared_ptr<ZynIDL::LiveServer::Connection> connection;
  try {
    connection = ZynIDL::LiveServer::Connection::connect(host, kSessionName, logger, finder);
  } catch (const CORBA::Exception& e) {
    // The callers in this namespace catch std::exception only, so a CORBA exception is turned into
    // one here and keeps just its name.
    throw std::runtime_error(std::string("CORBA ") + e._name());
  }
  if (!connection) return {};
  // The closure owns a share of the connection, which therefore lives as long as a copy of the
  // reader does.
  return [connection](const std::shared_ptr<Logger>& log) { return connection->read(log); };
#else
  (void)host;
  (void)logger;
  (void)finder;
  throw std::runtime_error("this zyndiag is built without the server interface");
#endif
}

// A folder the dump reads from, held open (platform/Confined.h): its files are listed and
// read beneath it, so that nothing linked, swapped or mounted in meanwhile leads elsewhere.
// None when its host, share or folder cannot be had.
std::optional<platform::Root> OpenFolder(const std::string& winPath) {
  try {
    return platform::Current().openRoot(winPath);
  } catch (const std::exception&) {
    // The reason is dropped on purpose: callers only learn that there is no folder, and each
    // decides whether that deserves a warning.
    return std::nullopt;
  }
}

// The reads of one dump share its total.
class FileReader {
 public:
  FileReader(const std::shared_ptr<Logger>& logger, const LiveEnv& env)
      : logger_(logger), env_(env) {}

  // The bytes of the regular file name in folder, or none (logged) when it cannot be read
  // or is larger than the bounds allow. The size is what the read finds, not what the
  // directory claims.
  std::optional<std::string> read(const platform::Root& folder, const std::string& name,
                                  const std::string& shown) {
    platform::UniqueFd fd;
    try {
      fd = folder.openRead(name);
    } catch (const std::exception&) {
      if (logger_) logger_->warning("Cannot read " + shown);
      return std::nullopt;
    }
    // What this file may still take: the smaller of the file bound and the rest of the total. With
    // the defaults and 1.75 GiB already read, that is 256 MiB rather than 512. The inner min keeps
    // the unsigned subtraction from wrapping below zero.
    const std::uint64_t room =
        std::min(env_.maxFileBytes, env_.maxTotalBytes - std::min(total_, env_.maxTotalBytes));
    std::string data;
    char buffer[1 << 16];
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      // A signal interrupted the read before any data came; nothing is lost, so it is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (logger_) logger_->warning("Cannot read " + shown);
        return std::nullopt;
      }
      if (n == 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      // Checked after every chunk, so at most one buffer (64 KiB) beyond the room is ever held. A
      // file of exactly the room's size passes.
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
    // Only files handed back are counted. One that was left out uses up nothing, so a smaller file
    // after it can still fit.
    total_ += data.size();
    return data;
  }

  // Written less than LAST_WEEK_DAYS before now.
  bool recent(const struct stat& st) const {
    // The stat time counts from the system clock's epoch; it is moved to the file clock because
    // env_.now() yields file clock times.
    const auto written = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec)) +
        std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // The comparison is strict: a file exactly at the limit is out. A time stamp in the future
    // gives a negative age and counts as recent.
    return env_.now() - written < std::chrono::hours(24 * LAST_WEEK_DAYS);
  }

 private:
  std::shared_ptr<Logger> logger_;
  // Held by reference, so the LiveEnv must outlive the reader.
  const LiveEnv& env_;
  std::uint64_t total_ = 0;
};

// Appends name with the separator the folder already uses: "/var/log" gives "/var/log/a", while
// "C:\Logs", "C:/x\y" and a path without separators take a backslash.
std::string Join(const std::string& folder, const std::string& name) {
  // Decided before the trailing separators are cut, so that "/" still counts as native and gives
  // "/a".
  const bool native =
      folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos;
  const char sep = native ? '/' : '\\';
  std::string out = folder;
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out + sep + name;
}

// Each regular file below root (ForFilesBelow) with its path in the form of shown, the
// root's path, for the log.
void FilesBelow(const platform::Root& root, const std::string& shown,
                const std::function<void(const FileBelow&, const std::string& path)>& take) {
  ForFilesBelow(root, [&](const FileBelow& f) {
    std::string path = shown;
    // Adds the folders between the root and the file, outermost first. The path serves messages
    // only; reading goes through f.folder.
    for (const std::string& folder : f.folders) path = Join(path, folder);
    take(f, Join(path, f.name));
  });
}

void Put(std::vector<std::pair<std::string, std::string>>& entries, const std::string& name,
         std::string data) {
  // A name already present keeps its position and takes the new data. Files are stored under their
  // bare names, so of two files with the same name in different subfolders the one visited last
  // remains.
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
  // An exception above leaves the reader empty, so both kinds of failure meet in this one warning;
  // only the exception adds a debug line with its text.
  if (!reader) {
    if (logger) logger->warning("Cannot connect to Zynaro server");
    return;
  }
  try {
    // The material is read completely before the dump is touched, so a read that throws adds
    // nothing to it.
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
    // Thrown only to reach the handler below, which gives the same warning for a missing value as
    // for a failed lookup. An empty path, in contrast, ends the step silently.
    if (!logPath.isText()) throw std::runtime_error("no text");
    if (logPath.asText().empty()) return;
    const std::string folder = serverFolder(Join(logPath.asText(), "QVX.Service"), params);
    // An empty result from serverFolder means this host has no way to the path, so no opening is
    // tried.
    const auto root = folder.empty() ? std::nullopt : OpenFolder(folder);
    if (!root) {
      if (logger) logger->warning("Update Manager log path not found");
      return;
    }
    FilesBelow(*root, folder, [&](const FileBelow& f, const std::string& shown) {
      if (!files.recent(f.status)) return;
      // The entry name drops the last four characters, whatever they are: "setup.log" becomes
      // "setup". A name of four characters or fewer would leave an empty one.
      if (f.name.size() <= 4) return;  // nothing left to name it by
      if (auto data = files.read(f.folder, f.name, shown))
        Put(dump.update_manager, f.name.substr(0, f.name.size() - 4), *data);
    });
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
    const auto root = folder.empty() ? std::nullopt : OpenFolder(folder);
    if (!root) return;
    FilesBelow(*root, folder, [&](const FileBelow& f, const std::string& shown) {
      // Searching backwards from position 0 tests only the start of the name: "ERRORLOG" and
      // "ERRORLOG.1" pass, "OLD_ERRORLOG" does not. Case matters.
      if (f.name.rfind("ERRORLOG", 0) != 0 || !files.recent(f.status)) return;
      auto data = files.read(f.folder, f.name, shown);
      if (!data) return;
      // The logs are UTF-16LE; the dump keeps them so, without the byte-order mark.
      if (data->size() >= 2 && (*data)[0] == '\xFF' && (*data)[1] == '\xFE') data->erase(0, 2);
      Put(dump.sql_log, f.name, std::move(*data));
    });
  } catch (const std::exception&) {
    if (logger) logger->warning("SQL Server registry path not found");
  }
}

void CrashReportStep(const std::shared_ptr<Logger>& logger, FileReader& files,
                     LiveServerDump& dump) {
  try {
    // This host's own temporary directory, so the path is not passed through serverFolder.
    const std::string folder = Join(getWindowsTempDirectory(), "Error Reports");
    if (logger) logger->info("look for server crash dumps in " + folder);
    const auto root = OpenFolder(folder);
    if (!root) return;
    FilesBelow(*root, folder, [&](const FileBelow& f, const std::string& shown) {
      if (!files.recent(f.status)) return;
      if (logger) logger->info("found crash dumps " + shown);
      if (auto data = files.read(f.folder, f.name, shown))
        Put(dump.server_crash_dump, f.name, *data);
    });
  } catch (const std::exception&) {
    if (logger) logger->warning("Error collecting server dump files");
  }
}

void HostsFileStep(const std::shared_ptr<Logger>& logger, const RunParams& params,
                   FileReader& files, LiveServerDump& dump) {
  for (const std::string& host : params.texts(kMachines)) {
    // The name goes into a share path: only a host name may.
    std::optional<platform::Root> folder;
    std::string path;
    if (isHostName(host)) {
      const std::string etc = "\\\\" + host + "\\C$\\Windows\\System32\\drivers\\etc";
      path = etc + "\\hosts";
      try {
        folder = platform::Current().openRoot(etc);
      } catch (const zyn::platform::WinError& e) {
        // A share that refuses us is no missing file: the user must hear which it is.
        if (e.code() == zyn::platform::kErrorAccessDenied) {
          if (logger) logger->warning("Hosts file for " + host + " not read: access denied to " + path);
          continue;
        }
      } catch (const std::exception&) {
      }
    }
    std::optional<struct stat> st;
    try {
      if (folder) st = folder->stat("hosts");
    } catch (const std::exception&) {
    }
    // Only a regular file is read. Its age does not matter here, unlike in the log and crash
    // report steps.
    if (!st || !S_ISREG(st->st_mode)) {
      if (logger) logger->warning("Hosts file for " + host + " not found");
      continue;
    }
    // Stored under the host's name, so a host listed twice leaves one entry.
    if (auto data = files.read(*folder, "hosts", path))
      Put(dump.host_files, host, std::move(*data));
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

// For example, with the server "lab1" and zyndiag running elsewhere, "D:/Logs/SQL" becomes
// "\\lab1\D$\Logs\SQL".
std::string serverFolder(const std::string& folder, const Dict& params) {
  if (isZyndiagRunningOnServer(params)) return folder;
  if (folder.rfind("\\\\", 0) == 0) return folder;
  const Value server = params.get(kLocalSystem);
  if (!server.isText() || !isHostName(server.asText())) return {};
  // Accepts "D:" alone or a drive followed by a separator. "D:logs" is relative to that drive's
  // current folder and has no fixed place on the share, so it is refused.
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
    // Only whether a reader comes back counts: nothing is read, and the reader is released at the
    // end of the statement. An exception leaves the row at false.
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
    // One reader for all the file steps, so earlier steps leave less of the total for later ones.
    FileReader files(logger, env);
    ServerStep(logger, params.text(kLocalSystem), env, dump);
    UpdateManagerStep(logger, params.values, files, dump);
    // Set once the first two steps have returned. They handle their own failures, so the status
    // does not tell whether the server answered, and trouble in a later step does not take it
    // back.
    dump.status = "ok";
    SqlServerStep(logger, params.values, files, dump);
    CrashReportStep(logger, files, dump);
    HostsFileStep(logger, params, files, dump);
  } catch (const std::exception&) {
    if (logger) logger->exception("Error in getServerDump", 0, true);
  }
  // After an exception too, the caller gets whatever the steps had stored until then.
  return dump;
}

}  // namespace zyn::diag
