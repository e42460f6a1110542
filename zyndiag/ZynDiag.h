// The run driver of zyndiag: its folders, its log, and one run from the command line or
// the window.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "zyndiag/Options.h"
#include "zyndiag/collectZynDiag.h"

namespace zyn::diag {

inline constexpr const char* kLogFileName = "ZynDiag.log";

// Exit statuses: the run did its job; a failure reached the top, a category failed or the
// report or dump was not written; the command line was refused.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct AppDirs {
  std::string localAppDir, baseAppDir, extractedAppDir;
};
// The resource folder, the program folder and the program's folder below the user's local
// application data (created when missing; the program folder when that fails).
AppDirs getAppDirs(const std::string& localHost);

// The path of an output file: mode "zyndiag" (a report) or "serverdump".
std::string getFilePath(const RunParams& params, const Options& options, const std::string& baseFolder,
                        const std::string& mode);

// The window (runGUI): shown with the logger, the options, the run parameters and the
// dump; returns when it closes: true, or false when it could not open (no display).
using RunGui = std::function<bool(const std::shared_ptr<Logger>&, const Options&, RunParams&,
                                  ServerDumpDataCollection&)>;

// What the driver reaches beyond the collection.
struct DriverEnv {
  CollectionEnv collection;
  RunGui runGUI;  // empty: the program has no window
  using ShrinkFn = void(const std::shared_ptr<Logger>&, RunParams&, const std::string& mode);
  // The cast picks this overload wherever the other one is declared too.
  std::function<ShrinkFn> shrink = static_cast<ShrinkFn*>(shrinkdatabases);
  // What the run has to tell the console once the log's redirection has ended.
  std::string consoleNotice;
};

// One run; returns the exit status.
int doZynDiag(const std::shared_ptr<Logger>& logger, const Options& options, const std::vector<std::string>& args,
              const std::string& localHost, const AppDirs& dirs, DriverEnv& env);

// The program's process-wide seams (Startup.cc): the older logger form, the diagnostics
// program's product XML tables, the library's FromBinary. Called once by main.
void startup();

// The whole program: command line, folders, log, doZynDiag. Help, version and a refused
// command line print to out/err and end before the log exists.
int runZynDiag(const std::string& program, const std::vector<std::string>& argv, DriverEnv& env,
               std::ostream& out, std::ostream& err);

}  // namespace zyn::diag
