/*
 * Runs one diagnostic collection and gathers its rows and files into a server dump.
 * initializeParams comes first: it fills the run parameters with the database finder, the WMI
 * cache, the host roles and the host list that the collecting functions read, and finalizeParams
 * takes these out again. collectServerDump drives the rest: it fetches other hosts' data through
 * collectRemoteZynDiag when asked, runs the selected categories through collectZynDiag and adds
 * the live server's data. A failing category or remote host is logged and the run goes on, while
 * initializeParams raises its failure once the parameters are complete.
 */
#include "zyndiag/collectZynDiag.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <thread>

#include "platform/Host.h"
#include "support/archive/ZynZIP.h"
#include "support/db/ZynDBUtil.h"
#include "support/host/FileUtil.h"
#include "support/host/W32Registry.h"
#include "zyndiag/lib/report/reportWriters.h"
#include "zyndiag/lib/roles/HWBoxConfig.h"
#include "support/diag/diagUtils.h"
#include "platform/Text.h"

namespace zyn::diag {

namespace {

constexpr const char* kZynDiag = "ZynDiag";
constexpr int kDefaultPsexecTimeoutSeconds = 15 * 60;

// The whole text must be a number from 1 to 86400 (one day), or the default of 900 seconds
// applies. So "600" gives 600, while "15m" (text left after the digits), "0" and "90000" each give
// 900. A number too large for strtol comes back as the largest long and fails the same upper
// limit.
int PsexecTimeoutSetting() {
  const char* text = std::getenv("ZYN_PSEXEC_TIMEOUT");
  if (!text || !*text) return kDefaultPsexecTimeoutSeconds;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  return (*end == '\0' && v > 0 && v <= 24 * 3600) ? static_cast<int>(v) : kDefaultPsexecTimeoutSeconds;
}

std::string Joined(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

// Messages the user should see as the run goes: to the logger and, when it is another
// object, to the status logger.
void Status(const std::shared_ptr<Logger>& statuslogger, const std::shared_ptr<Logger>& logger,
            const std::string& text) {
  if (logger) logger->info(text);
  if (statuslogger && statuslogger != logger) statuslogger->info(text);
}

// The instance is empty for rows about the run itself and holds the host name for the WMI rows.
// The machine is the local system in both cases, because that is where the program runs.
DiagResult ProgramRow(const std::string& machine, const std::string& instance, const std::string& counter,
                      const Value& value, const std::optional<DiagCheck>& check = std::nullopt) {
  return DiagResult(machine, kZynDiag, kZynDiag, instance, counter, value, check);
}

// The error_code form makes a share that cannot be reached read as "no file" instead of throwing,
// so the wait for a remote result simply keeps looking.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(LocalPath(path), ec);
}

}  // namespace

// The category table is copied, so changing it in one environment leaves the shared static table
// alone. The PsExec limit is read from the process environment here, once: a later change of the
// variable does not reach an existing CollectionEnv.
CollectionEnv::CollectionEnv()
    : categories(categoryEntryPoints()),
      liveServerDump(getServerDump),
      makeFinder([](const std::shared_ptr<Logger>& logger, const std::string& host) {
        return std::shared_ptr<ZynDBUtil::ConnectionFinder_Base>(ZynDBUtil::Older::ConnectionFinder(host, logger));
      }),
      sleep([](int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }),
      psexecTimeoutSeconds(PsexecTimeoutSetting()) {}

// Backslash, colon, space and quotes all fail, so a name cannot add a path part or a second
// argument: "srv-2.lan" passes, "srv\c$" does not. A leading "-" is refused because it would read
// as an option. The cast to unsigned char is needed since isalnum is undefined for negative
// values.
bool isHostName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '-' || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

void initializeParams(const std::shared_ptr<Logger>& logger, const Options& options, RunParams& params,
                      CollectionEnv& env) {
  // The local system's name must already be in the parameters; this function reads it but does not
  // set it.
  const std::string localSystem = params.text(kLocalSystem);
  // A finder that cannot be built, or a role table that cannot be read, ends the run: the
  // roles and the configuration would be missing from the report without a word (no main
  // host, only the local system collected). The other keys are completed first, so that
  // the window, which goes on, still has them. Without a database the finder is none.
  std::exception_ptr failure;
  try {
    params.cfDB = env.makeFinder(logger, localSystem);
  } catch (const std::exception&) {
    if (logger) logger->exception("Failed to find the databases of " + localSystem, 0, true);
    params.cfDB.reset();
    failure = std::current_exception();
  }
  // The cache and the finder must exist before the role table, which is built from plain pointers
  // to both.
  params.WMICache = std::make_shared<WMICache2>(logger);
  try {
    params.hwConfig = std::make_shared<HWBoxConfig>(logger, params.WMICache.get(), params.cfDB.get());
  } catch (const std::exception&) {
    if (logger) logger->exception("Failed to read the host roles of " + localSystem, 0, true);
    // An object without sources still takes the place of the failed one, because the host list
    // below reads its table without a null check. If the finder failed as well, this later failure
    // replaces it as the one raised; both are in the log.
    params.hwConfig = std::make_shared<HWBoxConfig>(logger, nullptr, nullptr);
    failure = std::current_exception();
  }

  std::vector<std::string> hosts;
  // Hosts named in the options replace the whole default list: neither the local system nor the
  // role table is added, and local_host_only then has no effect.
  if (!options.collect_hosts.empty()) {
    hosts = options.collect_hosts;
  } else {
    hosts.push_back(localSystem);
    if (!options.local_host_only)
      for (const auto& entry : params.hwConfig->table()) hosts.push_back(entry.first);
  }
  // Names are compared and stored in upper case, and the first occurrence sets the order. With
  // local system "srv1" and roles for "SRV1", "localhost" and "srv2", the list becomes SRV1, SRV2.
  // The loopback names are dropped, so a list of "localhost" alone ends up empty.
  std::vector<std::string> unique;
  for (auto& h : hosts) {
    std::string u = platform::UpperAscii(h);
    if (u.empty() || u == "LOCALHOST" || u == "127.0.0.1") continue;
    if (std::find(unique.begin(), unique.end(), u) == unique.end()) unique.push_back(u);
  }
  params.setTexts(kHosts, unique);
  // CollectRemoteHost later passes this value to the program on the other host as --networkhost.
  params.values.set(kLocalHost, getLocalHost());
  params.values.set(kNetworkProblemsFound, false);
  // Raised last, so that a caller that catches it finds every key above already set.
  if (failure) std::rethrow_exception(failure);
}

// Undoes only part of the set-up: the finder, the role table, the WMI cache and the host list go,
// while other values such as the local host and the machines stay. Another collection needs
// initializeParams again to get its hosts.
void finalizeParams(const std::shared_ptr<Logger>&, const Options&, RunParams& params) {
  params.cfDB.reset();
  params.hwConfig.reset();
  params.values.erase(kHosts);
  params.WMICache.reset();
}

// The result follows the order of the table, not that of the options, and a name given twice
// counts once: "EventLog,ZynDB" runs ZynDB first. Names must match in case. Without a filter the
// whole table is returned.
std::vector<Category> getCategories(const std::shared_ptr<Logger>& logger, const Options& options,
                                    const CategoryTable& table) {
  if (options.filtered_categories.empty()) return table;
  const auto& given = options.filtered_categories;
  std::vector<Category> out;
  for (const Category& c : table)
    if (std::find(given.begin(), given.end(), c.name) != given.end()) out.push_back(c);
  std::vector<std::string> unknown, all;
  for (const Category& c : table) all.emplace_back(c.name);
  for (const auto& g : given)
    if (std::find(all.begin(), all.end(), g) == all.end()) unknown.push_back(g);
  // "none" is the way to ask for no category at all: it matches nothing in the standard table, and
  // its presence silences the error about unknown names. Otherwise unknown names are logged and
  // the known ones still run.
  const bool none = std::find(unknown.begin(), unknown.end(), "none") != unknown.end();
  if (!unknown.empty() && !none && logger)
    logger->error("Non existing categories found (" + Joined(unknown, ",") + ")\nAvailable categories are " +
                  Joined(all, ","));
  return out;
}

// A connected host gets no check rather than a passed one, so its row carries only the value 1.
std::optional<DiagCheck> checkWMIConnection(bool connected, const std::string& host) {
  if (connected) return std::nullopt;
  return DiagCheck(false, "WMI connection to the " + host + " failed.",
                   "Run ZynDiag under the account with administrative privileges on the " + host +
                       ". Check also the network connectivity.",
                   kDiagCheckLevelError);
}

// Builds the rows in three steps: header rows with one WMI row per host, then the rows of each
// selected category, then the trailer with the totals. With no category selected only the trailer
// is written, with zeros. Failures are counted in env and do not stop the loop.
DiagResultSet collectZynDiag(const std::shared_ptr<Logger>& statuslogger, const std::shared_ptr<Logger>& logger,
                             const Options& options, RunParams& params, CollectionEnv& env) {
  DiagResultSet result;
  int failed = 0, total = 0;
  std::int64_t elapsed = 0;
  const std::string localSystem = params.text(kLocalSystem);
  const std::vector<Category> categories = getCategories(logger, options, env.categories);
  if (!categories.empty()) {
    if (options.host_filename && params.hwConfig) {
      try {
        params.hwConfig->saveHostsFile(LocalPath(*options.host_filename).string());
      } catch (const std::exception& e) {
        // A hosts file that cannot be written is counted apart from the categories, and the
        // collection goes on without it.
        ++env.failedOutputs;
        if (logger)
          logger->error("Failed to write the hosts file " + *options.host_filename + ": " +
                        hostCause(e, *options.host_filename));
      }
    }
    result.addResult(ProgramRow(localSystem, "", "Version", params.values.get(kProgramVersion)));
    result.addResult(ProgramRow(localSystem, "", "TimeStamp", LocalNow()));
    result.addResult(ProgramRow(localSystem, "", "Extended Analysis", params.flag(kExtended) ? "True" : "False"));

    if (!params.WMICache) params.WMICache = std::make_shared<WMICache2>(logger);
    std::vector<std::string> machines;
    for (const std::string& host : params.texts(kHosts)) {
      const bool connected = params.WMICache->getProvider(host) != nullptr;
      result.addResult(ProgramRow(localSystem, host, "WMI Connected", connected ? 1 : 0,
                                  checkWMIConnection(connected, host)));
      // Hosts without a connection keep their row with the failed check but are left out of the
      // machines. The machines are stored before the loop because the collectors receive nothing
      // but the logger and the parameters.
      if (connected) machines.push_back(host);
    }
    // The clock starts after the WMI connections have been tried, so time spent waiting for
    // unreachable hosts is not part of "Elapsed Time". The value is cut to whole seconds: 59.9
    // becomes 59.
    const auto start = std::chrono::steady_clock::now();
    params.setTexts(kMachines, machines);

    for (const Category& c : categories) {
      params.values.set(kCategory, c.name);
      Status(statuslogger, logger, std::string("Collecting ") + c.name);
      // One failing collector must not lose the others' rows. A collector that caught a
      // failure of its own logged it as an error: its category failed too.
      const int errorsBefore = logger ? logger->getErrorCnt() : 0;
      try {
        result.mergeResultSet(c.collect(logger, params));
      } catch (const std::exception&) {
        ++env.failedCategories;
        if (logger) logger->exception(std::string("Collecting ") + c.name + " failed", 0, true);
        // Skips the comparison of error counts below, which could otherwise count the same
        // category twice, since the exception has just been logged.
        continue;
      }
      if (logger && logger->getErrorCnt() > errorsBefore) ++env.failedCategories;
      Status(statuslogger, logger, std::string("Finished ") + c.name);
    }
    elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // Taken before the trailer rows are added, and over the header's WMI checks as well as the
    // collectors' rows.
    std::tie(failed, total) = result.getCheckStatistics();
  }
  result.addResult(ProgramRow(localSystem, "", "Failed Checks", failed));
  result.addResult(ProgramRow(localSystem, "", "Total Checks", total));
  result.addResult(ProgramRow(localSystem, "", "Elapsed Time", elapsed));
  return result;
}

namespace {

// The remote program's folder: Development\bin below the satellite's TargetDir when WMI
// shows it there, else C:\zyndiag.
std::string RemoteProgramFolder(const std::shared_ptr<Logger>& logger, const WmiConnection& wmi,
                                const std::string& host) {
  // A failed registry or folder lookup is only logged and leads to the default folder. The caller
  // checks whether the program is really there.
  try {
    const Value targetDir =
        getRegistryProperty(logger, "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Satellite", "TargetDir", host);
    if (targetDir.isText() && !targetDir.asText().empty()) {
      const std::string folder = PathJoin(targetDir.asText(), "Development\\bin");
      if (WMIFolderExist(logger, wmi, folder, host)) return folder;
      if (logger) logger->info("Path " + folder + " on host " + host + " not found, fall back to root directory");
    }
  } catch (const std::exception&) {
    if (logger) logger->exception("Failed to find the zyndiag folder on host " + host, 0, true);
  }
  return "C:\\zyndiag";
}

// The data of one remote host, or none (each failure is logged and ends only this host).
std::shared_ptr<ServerDumpData> CollectRemoteHost(const std::shared_ptr<Logger>& logger, RunParams& params,
                                                  CollectionEnv& env, const std::string& host) {
  const WmiConnection wmi = params.WMICache->getProvider(host);
  const std::string program = PathJoin(RemoteProgramFolder(logger, wmi, host), "zyndiag.exe");
  if (logger) logger->info("Path for zyndiag on host " + host + ": " + program);
  if (!wmi || !WMIFileExist(logger, wmi, program, host)) return nullptr;

  // The drive letter is needed to reach the result through the host's administrative share.
  // C:\zyndiag\zyndiag.exe on host SRV2 gives \\SRV2\C$\zyndiag.zip; a program path without a
  // letter and colon has no such share, so the host is given up.
  const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(program[0])));
  if (drive < 'A' || drive > 'Z' || program.size() < 2 || program[1] != ':') {
    if (logger) logger->error("zyndiag on host " + host + " is not on a drive: " + program);
    return nullptr;
  }
  const std::string resultFile = "\\\\" + host + "\\" + drive + "$\\" + kRemoteResultFile;
  // The host's drive is opened once: the old result goes, and the new one is read, from it.
  platform::Root driveRoot;
  // The old result has to go before the remote run. A leftover file would end the wait below at
  // once and be loaded as if it were new, so a failure here gives up the host.
  try {
    driveRoot = OpenRoot("\\\\" + host + "\\" + drive + "$");
    // A link at the name is refused, not removed: the result is written where it leads.
    const std::optional<struct stat> st = WinCall([&] { return driveRoot.stat(kRemoteResultFile); });
    if (st && S_ISLNK(st->st_mode)) throw OSError("a link stands at the result's name");
    WinCall([&] { return driveRoot.removeFile(kRemoteResultFile); });
  } catch (const std::exception&) {
    if (logger) logger->info("could not remove " + resultFile);
    return nullptr;
  }

  const std::vector<std::string> argv = {PathJoin(params.text(kExtractedAppDir), "PsExec.exe"),
                                         "\\\\" + host,
                                         program,
                                         "--outputdirectory",
                                         std::string(1, drive) + ":\\",
                                         "--filename",
                                         kRemoteResultFile,
                                         "-l",
                                         "--networkhost",
                                         params.text(kLocalHost),
                                         "-c",
                                         "NetworkInfo",
                                         "-f",
                                         "dmp",
                                         "/accepteula"};
  if (logger) logger->info("before execute cmd " + Joined(argv, " "));
  platform::RunRequest request;
  request.argv = argv;
  request.timeoutSeconds = env.psexecTimeoutSeconds;
  const platform::RunResult run = platform::Current().local().run(request);
  // Only the time limit is judged from the run itself. Otherwise the result file decides whether
  // the remote collection worked.
  if (run.timedOut) {
    if (logger)
      logger->error("zyndiag on host " + host + " did not end within " + std::to_string(env.psexecTimeoutSeconds) +
                    " seconds and was ended");
    return nullptr;
  }
  if (logger) logger->info("after execute zyndiag cmd");

  // Counts the seconds slept, not the time passed: at 3 seconds a look, that is ten pauses before
  // the limit of 30. The check after the loop looks once more, so a file that arrives during the
  // last pause is still used.
  int waited = 0;
  while (!FileExists(resultFile) && waited < kRemoteWaitSeconds) {
    if (logger) logger->debug("sleep " + std::to_string(kRemotePollSeconds) + " seconds");
    env.sleep(kRemotePollSeconds);
    waited += kRemotePollSeconds;
  }
  if (!FileExists(resultFile)) {
    if (logger)
      logger->info("no results found for zyndiag on host " + host + " (wait time " +
                   std::to_string(kRemoteWaitSeconds) + " seconds)");
    return nullptr;
  }
  ServerDumpDataCollection remote(logger);
  try {
    // The file is loaded through the open descriptor, so result has to stay in scope until load
    // returns.
    const platform::UniqueFd result = WinCall([&] { return driveRoot.openRead(kRemoteResultFile); });
    remote.load(platform::FdPath(result.get()), resultFile);
  } catch (const std::exception&) {
    if (logger) logger->exception("could not load " + resultFile, 0, true);
    return nullptr;
  }
  const auto& systems = remote.getServerDumpDataCollection();
  // The remote dump must hold exactly one system, named "main", the key under which
  // collectServerDump stores a host's own data. A dump that also carries other hosts is refused.
  if (systems.size() != 1 || systems[0].first != "main" || !systems[0].second) {
    if (logger) logger->error("unexpected result remote zyndiag");
    return nullptr;
  }
  return systems[0].second;
}

}  // namespace

RemoteResults collectRemoteZynDiag(const std::shared_ptr<Logger>& statuslogger, const std::shared_ptr<Logger>& logger,
                                   const Options&, RunParams& params, CollectionEnv& env) {
  RemoteResults out;
  std::vector<std::string> remotes;
  // The local host is left out because its data comes from collectZynDiag. If no other host
  // remains, the function returns without any status message.
  for (const auto& h : params.texts(kHosts))
    if (!isLocalHost(params.values, h)) remotes.push_back(h);
  if (remotes.empty()) return out;
  if (statuslogger) statuslogger->info("Collecting remote zyndiag statistics");
  if (!params.WMICache) params.WMICache = std::make_shared<WMICache2>(logger);
  for (const std::string& host : remotes) {
    // The name goes into share paths and the PsExec command line, so it is checked before either
    // is built. A refused name costs only that host.
    if (!isHostName(host)) {
      if (logger) logger->error("Not a host name, skipped: " + Value(host).repr());
      continue;
    }
    Status(statuslogger, logger, "Collecting remote zyndiag statistics for " + host);
    // Catches what CollectRemoteHost does not handle itself, such as a failure while starting
    // PsExec, so that the remaining hosts still get their turn.
    try {
      if (auto data = CollectRemoteHost(logger, params, env, host)) out.emplace_back(host, std::move(data));
    } catch (const std::exception&) {
      if (logger) logger->exception("Collecting remote zyndiag statistics for " + host + " failed", 0, true);
    }
  }
  if (statuslogger) statuslogger->info("Finished remote zyndiag statistics");
  return out;
}

// Each remote host's data is stored under its host name and this system's own under "main". The
// remote hosts are collected first and the local categories after them.
std::shared_ptr<ServerDumpDataCollection> collectServerDump(const std::shared_ptr<Logger>& statuslogger,
                                                            const std::shared_ptr<Logger>& logger,
                                                            const Options& options, RunParams& params,
                                                            CollectionEnv& env) {
  auto collection = std::make_shared<ServerDumpDataCollection>(logger);
  if (options.include_remote)
    for (auto& [host, data] : collectRemoteZynDiag(statuslogger, logger, options, params, env))
      collection->setServerDumpData(host, data);

  auto main = std::make_shared<ServerDumpData>(logger);
  main->setDiagResults(collectZynDiag(statuslogger, logger, options, params, env));

  std::vector<std::string> names;
  bool live = false;
  // The selection is worked out again without a logger, since collectZynDiag has already reported
  // unknown names.
  for (const Category& c : getCategories(nullptr, options, env.categories)) {
    names.emplace_back(c.name);
    live = live || names.back() == "ServerDump";
  }
  if (logger) logger->info("categories: " + Value(List(names.begin(), names.end())).repr());
  if (live) {
    if (statuslogger) statuslogger->info("Collecting ServerDump");
    const LiveServerDump dump = env.liveServerDump(statuslogger, logger, params);
    // With any other status nothing is taken from the live dump, and "main" keeps just the rows
    // collected above.
    if (dump.status == "ok") {
      if (dump.extended_report) main->setExtendedReport(*dump.extended_report);
      for (const auto& [k, v] : dump.stack_trace) main->setStackTrace(k, v);
      for (const auto& [k, v] : dump.tracing) main->setTracing(k, v);
      for (const auto& [k, v] : dump.update_manager) main->setUpdateManagerLog(k, v);
      for (const auto& [k, v] : dump.sql_log) main->setSQLServeLog(k, v);
      for (const auto& [k, v] : dump.server_crash_dump) main->setServerCrashDumps(k, v);
      for (const auto& [k, v] : dump.host_files) main->setHostFile(k, v);
    }
  }
  collection->setServerDumpData("main", main);
  return collection;
}

// True means that the process was created, not that it finished or succeeded. Without a connection
// the result is false and nothing is logged.
bool WMICreateProcess(const std::shared_ptr<Logger>& logger, const WmiConnection& connection,
                      const std::string& commandLine) {
  if (!connection) return false;
  try {
    auto r = connection->execMethod("Win32_Process", "Create",
                                    {{"CommandLine", platform::WmiValue::Text(commandLine)}});
    // Win32_Process.Create reports a refusal through its return value, where 0 is success, and not
    // as an exception. Both ways of failing therefore have to be handled.
    if (r.returnValue != 0) {
      if (logger) logger->error("Failed to create process " + commandLine + " (" + std::to_string(r.returnValue) + ")");
      return false;
    }
  } catch (const std::exception& e) {
    if (logger) logger->error("Failed to create process " + commandLine + ": " + e.what());
    return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return true;
}

}  // namespace zyn::diag
