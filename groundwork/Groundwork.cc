/*
 * Parses the wizard's command line, opens its log and passes control to the window part, turning
 * an exception on the way into exit code 1. The parser writes into an Options through callbacks,
 * and runMain hands that Options on with the logger. One process-wide error box, guarded by a
 * mutex, links the logger to the window layer: an exception report goes to the box first and then
 * to the log file. The box has to be set before the first report that should show it.
 */
#include "groundwork/Groundwork.h"

#include <mutex>

#include "groundwork/gwk_encrypt.h"
#include "groundwork/gwk_settings_file.h"
#include "groundwork/gwk_utils.h"
#include "platform/Host.h"
#include "support/archive/ZynZIP.h"
#include "support/host/ZynPyExeRunTime.h"
#include <optional>
#include <utility>

namespace groundwork {
namespace {

using Kind = zyn::OptionParser::Kind;

// The options in the order the help lists them.
zyn::OptionParser MakeParser(Options& o) {
  // The callbacks below keep a reference to o, so the Options has to outlive the parser.
  zyn::OptionParser p(kUsage, programVersion);
  auto flag = [&p](const char* s, const char* l, const char* help, std::function<void()> set) {
    p.add(s, l, Kind::Flag, help, [set = std::move(set)](const std::string&) { set(); });
  };
  p.add("-s", "--server", Kind::Value, "server host name (default localhost)",
        [&o](const std::string& v) { o.server_hostname = v; }, "SERVER_HOSTNAME");
  flag("-v", "--verbose", " verbose mode (output debug info)", [&o] { o.verbose = true; });
  flag("", "--debug", "debug mode", [&o] { o.debug = true; });
  flag("", "--isRoreruda", "roreruda product", [&o] { o.isRoreruda = true; });
  flag("", "--ignorechecks", "ignore checks", [&o] { o.ignorechecks = true; });
  flag("", "--new", "force new mode", [&o] { o.new_ = true; });
  flag("", "--upgrade", "force upgrade mode", [&o] { o.upgrade = true; });
  flag("", "--platformerror", "simulates platform error", [&o] { o.platformerror = true; });
  p.add("", "--url", Kind::Value, "update portal: dev, test or production (default production)",
        [&o](const std::string& v) { o.url = v; }, "URL");
  return p;
}

std::mutex boxMutex;
std::shared_ptr<ErrorBox> errorBox;

void ShowErrorBox(std::string_view text) {
  // The pointer is copied under the lock and used after its release: a box that waits for the user
  // does not block set_error_box, and one replaced meanwhile lives until show returns.
  std::shared_ptr<ErrorBox> box;
  {
    std::lock_guard lock(boxMutex);
    box = errorBox;
  }
  if (!box) return;
  try {
    box->show(kErrorBoxTitle, errorBoxMessage(text));
  } catch (...) {
    // The lines are written all the same.
  }
}

}  // namespace

std::string settingsFilePath() { return zyn::PathJoin(zyn::GetAppPath(), kSettingsFileName); }

std::string helpText(const std::string& program) {
  // Only gives the parser's callbacks something to bind to.
  Options unused;
  return MakeParser(unused).help(program);
}

CommandLine parseCommandLine(const std::string& program, const std::vector<std::string>& argv) {
  CommandLine cl;
  // The callbacks fill cl.options; the cast limits the assignment to the Result part, so the
  // parsed options are kept.
  static_cast<zyn::OptionParser::Result&>(cl) = MakeParser(cl.options).parse(program, argv);
  return cl;
}

void set_error_box(std::shared_ptr<ErrorBox> box) {
  std::lock_guard lock(boxMutex);
  errorBox = std::move(box);
}

std::string errorBoxMessage(std::string_view text) {
  return "Unexpected Error occurred (" + std::string(text) + ").\nCheck the log file for details.";
}

GWKLogger::GWKLogger(const std::string& fileName, std::shared_ptr<zyn::Logger> prev,
                     bool flushLine, bool addTimeStamp)
    : NamedFileLogger(fileName, std::move(prev), flushLine, addTimeStamp) {}

void GWKLogger::exception(std::string_view text, int extraIndent, bool asError) {
  ShowErrorBox(text);
  NamedFileLogger::exception(text, extraIndent, asError);
}

void GWKLogger::exceptionError(std::string_view text, int extraIndent) {
  ShowErrorBox(text);
  NamedFileLogger::exceptionError(text, extraIndent);
}

int runMain(bool isRoreruda, const std::string& program, const std::vector<std::string>& argv,
            const RunGui& gui, std::ostream& out, std::ostream& err) {
  // Declared outside the try so that the handler can tell a failure before the log existed (null,
  // exit code only) from a later one.
  std::shared_ptr<GWKLogger> logger;
  try {
    // Taskbar grouping; the program runs as well without it.
    zyn::platform::Current().local().setAppUserModelId(kAppUserModelId);
  } catch (...) {
  }
  try {
    CommandLine cl = parseCommandLine(program, argv);
    out << cl.out;
    err << cl.err;
    if (!cl.run) return cl.exitCode;
    logger = std::make_shared<GWKLogger>(kLogFileName, nullptr, true, true);
    if (cl.options.debug) logger->setlevel(zyn::DEBUG);
    logger->redirectStdIO();
    // One line when the settings are missing; their values never reach the log.
    const std::string settings = settingsFilePath();
    set_settings_file(settings);
    std::string reason;
    // An unreadable settings file is reported, and the start goes on.
    if (!read_settings_file(settings, &reason))
      logger->error("Cannot read the settings file " + settings + ": " + reason);
    cl.options.isRoreruda = isRoreruda;
    if (gui) gui(logger, cl.options, cl.args);
    zyn::RestoreStdIO();
    return 0;
  } catch (...) {
    // Runs inside the handler, while the exception is still current; the streams go back only
    // after the report.
    if (logger) logger->exceptionError("Exception in main");
    if (logger) zyn::RestoreStdIO();
    return 1;
  }
}

}  // namespace groundwork
