#include "zyndiag/ZynDiag.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

#include "support/archive/ZynZIP.h"
#include "support/host/FileUtil.h"
#include "support/host/ZynPyExeRunTime.h"
#include "zyndiag/lib/roles/HWBoxConfig.h"
#include "support/diag/diagUtils.h"
#include "support/core/TextUtil.h"
#include "platform/Host.h"
#include "platform/Text.h"

namespace zyn::diag {

namespace {

constexpr const char* kShellFoldersKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

std::string LocalTimeText(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

// The dump takes files of this machine; the paths of a run may be Windows paths of the host
// the program runs on. The report writers take either (the zipped report names its entry
// after the host's path).
std::string Local(const std::string& path) { return LocalPath(path).string(); }

// Without a window the user is told what runs without one: in the log and, once the log no
// longer takes the standard streams, on the console.
void NoWindow(const std::shared_ptr<Logger>& logger, DriverEnv& env, const std::string& why) {
  const std::string text = why + "; write a report instead: -f txt, tsv, xls, xml, zip or dmp (with -o and --filename "
                                 "for its folder and name)";
  logger->error(text);
  env.consoleNotice = text;
}

}  // namespace

AppDirs getAppDirs(const std::string& localHost) {
  AppDirs d;
  d.extractedAppDir = GetExtractedPath();
  d.baseAppDir = GetAppPath();
  d.localAppDir = d.baseAppDir;
  try {
    const Value folder = getRegistryProperty(nullptr, kShellFoldersKey, "Local AppData", localHost);
    if (folder.isText() && !folder.asText().empty()) {
      const std::string own = PathJoin(folder.asText(), "zyndiag");
      OpenRoot(own, true);  // made where missing, through the host layer; a file there fails
      d.localAppDir = own;
    }
  } catch (const std::exception&) {
    // The program folder serves.
  }
  return d;
}

std::string getFilePath(const RunParams& params, const Options& options, const std::string& baseFolder,
                        const std::string& mode) {
  std::string name = options.report_filename;
  if (name.empty()) {
    if (mode == "zyndiag")
      name = "zyndiag_log_" + params.text(kLocalSystem) + "_" + LocalTimeText("%Y%m%d_%H%M%S") + "." +
             options.format.value_or("");
    else
      name = "serverdump.zip";
  }
  return PathJoin(options.report_dirname.empty() ? baseFolder : options.report_dirname, name);
}

int doZynDiag(const std::shared_ptr<Logger>& logger, const Options& given, const std::vector<std::string>&,
              const std::string& localHost, const AppDirs& dirs, DriverEnv& env) {
  int status = kExitOk;
  Options options = given;
  logger->info(std::string("Starting zyndiag ") + programVersion);

  RunParams params;
  const std::string localSystem = options.server_hostname.empty() ? localHost : options.server_hostname;
  params.values.set(kLocalSystem, localSystem);
  params.values.set(kLocalHost, localHost);
  std::vector<std::string> networkHosts;
  for (const auto& h : options.collect_networkhosts) networkHosts.push_back(platform::UpperAscii(h));
  if (std::find(networkHosts.begin(), networkHosts.end(), platform::UpperAscii(localHost)) == networkHosts.end())
    networkHosts.push_back(platform::UpperAscii(localHost));
  params.setTexts(kCollectNetworkHosts, networkHosts);
  params.values.set(kQuick, options.quick);
  params.values.set(kDumpCounters, options.dumpcounters);
  params.values.set(kDumpFeatures, options.dumpfeatures);
  params.values.set(kExtended, options.extended);
  params.values.set(kProgramVersion, programVersion);
  params.values.set(kProgramShortVersion, shortVersion(programVersion));
  params.values.set(kNetworkTest, localSystem == localHost);
  params.values.set(kBaseAppDir, dirs.baseAppDir);
  params.values.set(kLocalAppDir, dirs.localAppDir);
  params.values.set(kExtractedAppDir, dirs.extractedAppDir);

  if (options.verbose) logger->setlevel(DEBUG);
  bool windowMode = !options.format.has_value();
  if (windowMode) options.format = "dmp";
  const bool doServerDump = LowerAscii(*options.format) == "dmp";
  params.values.set(kDoServerDump, doServerDump);
  if (windowMode) options.include_remote = true;
  auto collection = std::make_shared<ServerDumpDataCollection>(logger);

  bool collectNothing = false;
  if (options.shrinkdata || options.shrinklog) {
    collectNothing = true;
    params.logger = logger;
    try {
      params.cfDB = env.collection.makeFinder(logger, localSystem);
      // The shrink sends T-SQL: on PostgreSQL there is nothing it could do.
      if (params.cfDB && std::string(params.cfDB->dbtype()) == "PostgreSQL") {
        logger->info("The databases of " + localSystem +
                     " are not shrunk: shrinking works on SQL Server, and this installation keeps its databases in "
                     "PostgreSQL");
      } else {
        if (options.shrinkdata) env.shrink(logger, params, "file");
        if (options.shrinklog) env.shrink(logger, params, "log");
      }
    } catch (const std::exception&) {
      logger->exception("Shrinking the databases failed", 0, true);
      status = kExitFailed;
    }
  }
  if (options.loaddump) {
    collectNothing = true;
    windowMode = true;
    const std::string path = getFilePath(params, options, dirs.baseAppDir, "serverdump");
    try {
      collection->load(path);
    } catch (const std::exception&) {
      logger->exception("Failed to load " + path, 0, true);
      status = kExitFailed;
    }
  }

  if (windowMode) {
    if (!env.runGUI) {
      NoWindow(logger, env, "zyndiag has no window in this build");
      return kExitFailed;
    }
    if (!env.runGUI(logger, options, params, *collection)) {
      NoWindow(logger, env, "zyndiag cannot open its window: there is no display");
      return kExitFailed;
    }
    return status;
  }

  try {
    initializeParams(logger, options, params, env.collection);
  } catch (const std::exception&) {
    logger->error("The run ends: its parameters could not be completed");
    finalizeParams(logger, options, params);
    return kExitFailed;
  }
  // The count spans the runs of one environment; this run's own failures decide.
  const int failedBefore = env.collection.failedCategories;
  const int outputsFailedBefore = env.collection.failedOutputs;
  if (!collectNothing) {
    if (doServerDump) {
      auto dump = collectServerDump(logger, logger, options, params, env.collection);
      const std::string path = getFilePath(params, options, dirs.baseAppDir, "serverdump");
      // A host asked for whose data is missing fails the run as a missing output does; why it
      // is missing was logged as it happened.
      if (options.include_remote) {
        const auto& got = dump->getServerDumpDataCollection();
        for (const auto& h : params.texts(kHosts)) {
          if (isLocalHost(params.values, h) ||
              std::any_of(got.begin(), got.end(), [&](const auto& s) { return s.first == h; }))
            continue;
          logger->error("The dump " + path + " lacks the data of host " + h + ": it was not collected");
          status = kExitFailed;
        }
      }
      // The save replaces an older dump only once the new one is complete.
      try {
        dump->save(path);
      } catch (const std::exception&) {
        logger->exception("Failed to save " + path, 0, true);
        status = kExitFailed;
      }
    } else {
      DiagResultSet result = collectZynDiag(logger, logger, options, params, env.collection);
      const std::string path = getFilePath(params, options, dirs.baseAppDir, "zyndiag");
      logger->info("Saving " + path);
      // Some writers log what keeps them from writing, others raise it.
      const int errorsBefore = logger->getErrorCnt();
      try {
        result.save(logger, params.hwConfig.get(), path, *options.format, options.checkonly,
                    options.templateName);
      } catch (const std::exception&) {
        logger->exception("Failed to save " + path, 0, true);
      }
      if (logger->getErrorCnt() > errorsBefore) status = kExitFailed;
    }
    if (env.collection.failedCategories > failedBefore || env.collection.failedOutputs > outputsFailedBefore)
      status = kExitFailed;
  }
  finalizeParams(logger, options, params);
  return status;
}

int runZynDiag(const std::string& program, const std::vector<std::string>& argv, DriverEnv& env, std::ostream& out,
               std::ostream& err) {
  const CommandLine cl = parseCommandLine(program, argv);
  out << cl.out;
  err << cl.err;
  if (!cl.run) return cl.exitCode;

  // The installation is read first: one that cannot be read ends the run with its reason.
  try {
    platform::Current();
  } catch (const std::exception& e) {
    err << program << ": cannot read the installation: " << e.what() << "\n";
    return kExitFailed;
  }
  const std::string localHost = getLocalHost();
  const AppDirs dirs = getAppDirs(localHost);
  std::shared_ptr<Logger> logger;
  const bool redirect = !cl.options.consoleLogger;
  try {
    if (cl.options.consoleLogger)
      logger = std::make_shared<FileLogger>(nullptr, nullptr, true, true);
    else {
      // Made in the program folder held open (through the host layer on a host's drives),
      // never through a link or a second name planted at the log's name.
      const std::string logPath = PathJoin(dirs.baseAppDir, kLogFileName);
      const platform::Root folder = FolderAndName(logPath).first;
      logger = std::make_shared<NamedFileLogger>(TextFile::OpenRunLog(folder.fd(), Local(logPath)),
                                                 nullptr, true, true);
    }
  } catch (const std::exception& e) {
    err << program << ": cannot open the log " << kLogFileName << ": " << e.what() << "\n";
    return kExitFailed;
  }
  if (redirect) logger->redirectStdIO();
  int status;
  try {
    status = doZynDiag(logger, cl.options, cl.args, localHost, dirs, env);
  } catch (const std::exception&) {
    logger->exception("zyndiag ended by a failure", 0, true);
    status = kExitFailed;
  }
  if (redirect) RestoreStdIO();
  if (!env.consoleNotice.empty()) err << env.consoleNotice << "\n";
  return status;
}

}  // namespace zyn::diag
