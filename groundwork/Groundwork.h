// The wizard's start: its command line, its log and runMain.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/OptionParser.h"
#include "support/core/Value.h"

namespace groundwork {

inline constexpr const char* programVersion = "1.81.0.6";
inline constexpr const char* kLogFileName = "Groundwork.log";
inline constexpr const char* kUsage = "usage: %prog [options]";
// The process's application identity for the shell's taskbar grouping.
inline constexpr const char* kAppUserModelId = "Groundwork";

// The parsed command line, handed to every part of the wizard.
struct Options {
  std::string server_hostname;        // -s, --server: read nowhere
  zyn::Value verbose = "False";       // -v, --verbose: true when given; read nowhere
  bool debug = true;                  // --debug: the log is at DEBUG
  bool isRoreruda = true;             // --isRoreruda: replaced by runMain's argument
  bool ignorechecks = false;          // --ignorechecks
  bool new_ = false;                  // --new: a new installation, whatever is installed
  bool upgrade = false;               // --upgrade: a fixed installed product
  bool platformerror = false;         // --platformerror
  std::string url = "production";     // --url: dev, test or production
};

// What the command line asks for: run with the options and positional arguments, or end
// at once with `exitCode` after `out` (help, version) or `err` (usage and the fault) were
// printed.
struct CommandLine : zyn::OptionParser::Result {
  Options options;
};

// "Groundwork.settings.json" in the program folder (GetAppPath).
std::string settingsFilePath();

// `program` is the program's file name, shown by the usage and version texts.
CommandLine parseCommandLine(const std::string& program, const std::vector<std::string>& argv);
std::string helpText(const std::string& program);

// The modal "Unexpected Error" box of the wizard's logger. The window layer installs one that
// shows it on the window thread, and hands it there without waiting when called on another.
class ErrorBox {
 public:
  virtual ~ErrorBox() = default;
  virtual void show(const std::string& title, const std::string& message) = 0;
};
// Installed once by the start before threads begin (tests between cases); nullptr: no box.
void set_error_box(std::shared_ptr<ErrorBox> box);
inline constexpr const char* kErrorBoxTitle = "Unexpected Error";
// The box's text for the logger's text.
std::string errorBoxMessage(std::string_view text);

// The wizard's log: the file logger whose exception reports first show the error box.
class GWKLogger : public zyn::NamedFileLogger {
 public:
  explicit GWKLogger(const std::string& fileName, std::shared_ptr<zyn::Logger> prev = nullptr,
                     bool flushLine = false, bool addTimeStamp = false);
  void exception(std::string_view text, int extraIndent = 0, bool asError = false) override;
  void exceptionError(std::string_view text = "Exception caught", int extraIndent = 0) override;
};

// The window part of the wizard, given the logger, the options and the positional arguments.
using RunGui = std::function<void(const std::shared_ptr<GWKLogger>&, const Options&,
                                  const std::vector<std::string>&)>;

// The whole program: sets the application identity (a failure is ignored), parses the
// command line, opens "Groundwork.log" in the working folder
// (DEBUG, time-stamped, flushed per line, standard streams redirected into it), names the
// settings file to the report's encryption (one ERROR line when it cannot be read) and runs
// the window part. Returns the exit code; help, version and a malformed command line end before
// the log exists.
int runMain(bool isRoreruda, const std::string& program, const std::vector<std::string>& argv,
            const RunGui& gui, std::ostream& out, std::ostream& err);

}  // namespace groundwork
