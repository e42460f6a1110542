#include "groundwork/Groundwork.h"

#include <mutex>

#include "groundwork/gwk_encrypt.h"
#include "groundwork/gwk_settings_file.h"
#include "platform/Host.h"
#include "support/archive/ZynZIP.h"
#include "support/host/ZynPyExeRunTime.h"
#include <optional>
#include <utility>

namespace groundwork {
namespace {

struct Option {
  const char* shortName;  // "" for none
  const char* longName;
  const char* dest;       // metavar of a text option, nullptr for a flag
  const char* help;
  void (*apply)(Options&, const std::string&);
};

const Option kOptions[] = {
    {"-s", "--server", "SERVER_HOSTNAME", "server host name (default localhost)",
     [](Options& o, const std::string& v) { o.server_hostname = v; }},
    {"-v", "--verbose", nullptr, " verbose mode (output debug info)",
     [](Options& o, const std::string&) { o.verbose = true; }},
    {"", "--debug", nullptr, "debug mode", [](Options& o, const std::string&) { o.debug = true; }},
    {"", "--isRoreruda", nullptr, "roreruda product",
     [](Options& o, const std::string&) { o.isRoreruda = true; }},
    {"", "--ignorechecks", nullptr, "ignore checks",
     [](Options& o, const std::string&) { o.ignorechecks = true; }},
    {"", "--new", nullptr, "force new mode", [](Options& o, const std::string&) { o.new_ = true; }},
    {"", "--upgrade", nullptr, "force upgrade mode",
     [](Options& o, const std::string&) { o.upgrade = true; }},
    {"", "--platformerror", nullptr, "simulates platform error",
     [](Options& o, const std::string&) { o.platformerror = true; }},
    {"", "--url", "URL", "update portal: dev, test or production (default production)",
     [](Options& o, const std::string& v) { o.url = v; }},
};

std::string Usage(const std::string& program) {
  std::string u = kUsage;
  return u.replace(u.find("%prog"), 5, program) + "\n";
}

const Option* FindLong(std::string_view name) {
  for (const Option& o : kOptions)
    if (name == o.longName) return &o;
  return nullptr;
}
const Option* FindShort(char c) {
  for (const Option& o : kOptions)
    if (o.shortName[0] && o.shortName[1] == c) return &o;
  return nullptr;
}

std::mutex boxMutex;
std::shared_ptr<ErrorBox> errorBox;

void ShowErrorBox(std::string_view text) {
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
  std::string h = Usage(program) + "\noptions:\n";
  auto line = [&h](std::string names, const std::string& help) {
    if (names.size() > 20) {
      h += "  " + names + "\n" + std::string(24, ' ') + help + "\n";
    } else {
      names.resize(22, ' ');
      h += "  " + names + help + "\n";
    }
  };
  line("--version", "show program's version number and exit");
  line("-h, --help", "show this help message and exit");
  for (const Option& o : kOptions) {
    std::string names;
    if (o.shortName[0]) names = std::string(o.shortName) + (o.dest ? std::string(" ") + o.dest : "") + ", ";
    names += o.longName;
    if (o.dest) names += std::string("=") + o.dest;
    line(names, o.help);
  }
  return h;
}

CommandLine parseCommandLine(const std::string& program, const std::vector<std::string>& argv) {
  CommandLine cl;
  auto fail = [&](const std::string& why) {
    cl.run = false;
    cl.exitCode = 2;
    cl.err = Usage(program) + "\n" + program + ": error: " + why + "\n";
    return cl;
  };
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--") {
      cl.args.insert(cl.args.end(), argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      cl.args.push_back(a);
      continue;
    }
    if (a[1] == '-') {
      const std::size_t eq = a.find('=');
      const std::string name = a.substr(0, eq);
      if (name == "--help" || name == "--version") {
        if (eq != std::string::npos) return fail(name + " option does not take a value");
        cl.exitCode = 0;
        cl.out = name == "--help" ? helpText(program) : program + " " + programVersion + "\n";
        return cl;
      }
      const Option* o = FindLong(name);
      if (!o) return fail("no such option: " + name);
      std::string value;
      if (o->dest) {
        if (eq != std::string::npos) value = a.substr(eq + 1);
        else if (i + 1 < argv.size()) value = argv[++i];
        else return fail(name + " option requires an argument");
      } else if (eq != std::string::npos) {
        return fail(name + " option does not take a value");
      }
      o->apply(cl.options, value);
      continue;
    }
    // A cluster of short options; a text option takes the rest or the next argument.
    for (std::size_t k = 1; k < a.size(); ++k) {
      if (a[k] == 'h') {
        cl.exitCode = 0;
        cl.out = helpText(program);
        return cl;
      }
      const Option* o = FindShort(a[k]);
      if (!o) return fail("no such option: -" + std::string(1, a[k]));
      std::string value;
      if (o->dest) {
        if (k + 1 < a.size()) value = a.substr(k + 1);
        else if (i + 1 < argv.size()) value = argv[++i];
        else return fail(std::string(o->shortName) + " option requires an argument");
        o->apply(cl.options, value);
        break;
      }
      o->apply(cl.options, value);
    }
  }
  cl.run = true;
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
    if (!read_settings_file(settings, &reason))
      logger->error("Cannot read the settings file " + settings + ": " + reason);
    cl.options.isRoreruda = isRoreruda;
    if (gui) gui(logger, cl.options, cl.args);
    zyn::RestoreStdIO();
    return 0;
  } catch (...) {
    if (logger) logger->exceptionError("Exception in main");
    if (logger) zyn::RestoreStdIO();
    return 1;
  }
}

}  // namespace groundwork
