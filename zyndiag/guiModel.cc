/*
 * Turns the window's choices into analysis settings, builds and runs the shortcut list, keeps a
 * preferences dictionary on disk and feeds log lines to a status text. LocalOs decides the
 * platform-dependent parts: the version check and the functions that open things ask WMI anew each
 * time and look for "Windows" in the caption. Shortcut entries are made once with their kind,
 * target and visibility, and runShortcut checks a folder again before opening it. Preferences
 * reads its file only at construction; from then on the dictionary in memory leads and changes are
 * written back whole.
 */
#include "zyndiag/guiModel.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/Host.h"
#include "platform/Wmi.h"
#include "support/archive/ZynZIP.h"
#include "support/core/DictUtil.h"
#include "support/host/FileUtil.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag {


std::vector<std::string> analysisCategories(int mode) {
  switch (mode) {
    case 0: return {"NetworkInfo"};
    case 1: return {"ZynDB", "ZynInfo", "SystemInfo", "SystemPerf"};
    case 2: return {};
    default: throw UsageError("analysis mode " + std::to_string(mode) + " is not 0, 1 or 2");
  }
}

void prepareAnalysis(const std::shared_ptr<Logger>& logger, Options& options, RunParams& params, int mode,
                     const std::vector<std::string>& hosts) {
  // Comes first because it throws on an unknown mode; options and params are then still unchanged.
  options.filtered_categories = analysisCategories(mode);
  options.include_remote = true;  // always on in the window
  params.setTexts(kHosts, hosts);
  params.values.set(kExtended, true);
  // Replaces any cache of an earlier analysis, so this one does not start from its answers.
  params.WMICache = std::make_shared<WMICache2>(logger);
}

namespace {

// The local operating system as WMI tells it: its caption and version.
std::pair<std::string, std::string> LocalOs() {
  // Any failure gives two empty strings. Callers must therefore tell "unknown" from "not Windows"
  // themselves.
  try {
    auto objects = platform::Current().local().wmi()->query("Select Caption, Version From Win32_OperatingSystem");
    if (objects.empty()) return {};
    auto text = [&](const char* name) {
      // A missing or null column becomes empty text, so one absent value does not cost the other.
      if (!objects[0].has(name)) return std::string();
      const auto& v = objects[0].get(name);
      return v.isNull() ? std::string() : v.str();
    };
    return {text("Caption"), text("Version")};
  } catch (const std::exception&) {
    return {};
  }
}

bool IsWindowsCaption(const std::string& caption) { return caption.find("Windows") != std::string::npos; }

}  // namespace

int windowsMajorVersion() {
  const auto [caption, version] = LocalOs();
  // Only a caption that was read and lacks "Windows" gives 6. With an empty caption the version
  // decides, and if that is empty too the result is 0, which keeps the analysis on the window
  // thread.
  if (!caption.empty() && !IsWindowsCaption(caption)) return 6;
  int major = 0;
  // Takes the leading digits: "10.0.19045" goes 1, 10 and stops at the dot.
  for (char c : version) {
    if (c < '0' || c > '9') break;
    major = major * 10 + (c - '0');
    // Ends the loop long before int could overflow: "123456" stops at 1234.
    if (major > 1000) break;
  }
  return major;
}

std::string proposedDumpName(const std::string& host, std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  // With a four-digit year the stamp has 15 characters, well within the buffer. The returned
  // length excludes the terminating null and bounds the string below.
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return std::string(buf, n) + "_" + host + ".zip";
}

// ---- shortcuts ----

namespace {

bool IsFolder(const std::string& path) {
  if (path.empty()) return false;
  const auto st = GetStat(path);
  return st && st->isDir;
}

std::string Text(const Value& v) { return v.isText() ? v.asText() : std::string(); }

}  // namespace

std::vector<ShortcutEntry> shortcutEntries(const std::shared_ptr<Logger>& logger, const RunParams& params) {
  const std::string localSystem = params.text(kLocalSystem);
  const std::string windows = getWindowsDirectory();
  const std::string temp = getWindowsTempDirectory();
  const std::string appData = getAppDataDirectory();
  // An unknown base folder gives an empty target instead of a relative path; IsFolder refuses
  // that, so the entry is not listed.
  auto below = [](const std::string& folder, const std::string& rest) {
    return folder.empty() ? std::string() : PathJoin(folder, rest);
  };
  std::vector<ShortcutEntry> entries = {
      {"Zynaro Installer Log Files", below(windows, "Temp")},
      {"Zynaro Server Crash Dump Files", below(temp, "Error Reports")},
      {"Zynaro Support Files", [&] {
         const std::string dir = Text(getZynaroInstallDirectory(logger, localSystem));
         return dir.empty() ? dir : dir + "SupportFiles";
       }()},
      {"GlazeMill Tracing ", below(appData, "Tarn\\GlazeMillX")},
      {"Hosts File", below(windows, "System32\\drivers\\etc")},
      {"Kilnwright Client Tracing", "C:\\ProgramData\\Tarn\\Zynaro RorEruda\\KilnWrightFiles\\Log"},
      {"Roreruda Client Tracing", below(appData, "Tarn\\Zynaro Roreruda")},
      {"Production Center", "C:\\ProgramData\\Tarn Graphics"},
      {"HRZ Client Tracing ", below(appData, "Tarn\\HRZ")},
      {"Resource Monitor", "resmon", ACTION_TYPE_RUN_COMMAND},
      {"SQL Data Folder", getSqlDataPath(params.cfDB.get())},
      {"SQL Log Folder", getSqlLogPath(logger, localSystem)},
      {"Update Manager Log", Text(getUMLogPath(logger, localSystem))},
      {"Windows Temp Directory", temp},
  };
  // Entries are marked, not removed, so the list keeps its length and order. Commands are not
  // checked and stay listed. The mark is set before the log line that prints it.
  for (auto& e : entries) {
    if (e.kind == ACTION_TYPE_OPEN_FOLDER) e.listed = IsFolder(e.target);
    logger->info(e.text + ", " + e.target + ", " + std::to_string(e.kind) + ", " + (e.listed ? "True" : "False"));
  }
  return entries;
}

namespace {

// Starts a program of the local host: on Windows through its shell (windowsArgv), here a
// program of this machine found on PATH (nativeArgv). Failures are logged.
void StartOnLocalHost(const std::shared_ptr<Logger>& logger, const std::vector<std::string>& windowsArgv,
                      std::vector<std::string> nativeArgv) {
  auto& host = platform::Current().local();
  try {
    // When WMI gives no answer the caption is empty and the native branch is taken.
    if (IsWindowsCaption(LocalOs().first)) {
      host.shellStart(windowsArgv);
      return;
    }
    const auto program = host.findProgram(nativeArgv[0]);
    if (!program) throw OSError(nativeArgv[0] + " is not installed on this host");
    // The bare name is replaced by the path that was found, so the run uses exactly the program
    // checked above.
    nativeArgv[0] = *program;
    platform::RunRequest r;
    r.argv = nativeArgv;
    r.timeoutSeconds = 30;
    host.run(r);
  } catch (const std::exception&) {
    // The message names the Windows program on either branch, "explorer.exe" for a folder.
    logger->exception("Starting " + windowsArgv[0] + " failed", 0, true);
  }
}

}  // namespace

bool runShortcut(const std::shared_ptr<Logger>& logger, const ShortcutEntry& entry) {
  if (entry.kind == ACTION_TYPE_OPEN_FOLDER) {
    // The listed mark may be out of date by the time of the click, so the folder is looked up
    // again.
    if (!IsFolder(entry.target)) return false;
    // This machine's file manager stands in for the Windows Explorer.
    StartOnLocalHost(logger, {"explorer.exe", entry.target}, {"xdg-open", LocalPath(entry.target).string()});
  } else {
    StartOnLocalHost(logger, {entry.target}, {entry.target});
  }
  // Means only that a start was tried: StartOnLocalHost logs its failures and does not report
  // them.
  return true;
}

void openWithAssociatedProgram(const std::shared_ptr<Logger>& logger, const std::string& file) {
  if (IsWindowsCaption(LocalOs().first)) {
    try {
      platform::Current().local().shellOpen(file);
    } catch (const std::exception&) {
      logger->exception("Opening " + file + " failed", 0, true);
    }
    return;
  }
  StartOnLocalHost(logger, {file}, {"xdg-open", LocalPath(file).string()});
}

// ---- preferences ----

Preferences::Preferences(std::shared_ptr<Logger> logger, std::string path)
    : logger_(std::move(logger)), path_(std::move(path)) {
  // Read and removed through its folder, held open: a link at the file is neither read
  // nor followed, and the removal takes the name itself.
  std::optional<platform::Root> folder;
  std::string name;
  try {
    platform::OpenedEntry e = platform::Current().openEntry(path_);
    folder.emplace(std::move(e.folder));
    name = std::move(e.name);
    // With no file there is nothing to load or to remove, so this leaves before the cleanup below.
    if (!folder->exists(name)) return;
    const Value v = loadFromBytes(ReadRegularFile(*folder, name, kMaxPreferencesFileSize));
    if (v.isDict()) dict_ = v.asDict();
  } catch (const std::exception&) {
    // An unreadable file counts as none.
  }
  // The dictionary is empty here after a failed read, after content that is not a dictionary, and
  // after an empty one. The folder is unset if opening it failed, and then nothing can be removed.
  if (dict_.empty() && folder) {
    try {
      folder->removeFile(name);
    } catch (const std::exception&) {
    }
  }
}

Value Preferences::get(const Value& key, const Value& fallback) const {
  // The presence of the key decides, not its value; the fallback is used only when the key is
  // absent.
  const Value* v = dict_.find(key);
  return v ? *v : fallback;
}

void Preferences::set(const Value& key, Value value) {
  dict_.set(key, std::move(value));
  save();
}

bool Preferences::erase(const Value& key) {
  const bool had = dict_.erase(key);
  // The file is rewritten only when something was removed.
  if (had) save();
  return had;
}

void Preferences::update(const Dict& entries) {
  // Merges: keys not named in entries keep their values. One save after the loop writes the file
  // once instead of once per entry.
  for (const auto& [k, v] : entries) dict_.set(k, v);
  save();
}

// A failed write is logged and not passed on. The change stays in memory, and the next successful
// save writes it too, because the whole dictionary goes out each time.
void Preferences::save() const {
  try {
    WriteFileReplacing(path_, dumpToString(Value(dict_)));
  } catch (const std::exception&) {
    if (logger_) logger_->exception("Saving the preferences " + path_ + " failed", 0, true);
  }
}

// ---- status ----

StatusLogger::StatusLogger(std::shared_ptr<Logger> logger, std::function<void(const std::string&)> status)
    : logger_(std::move(logger)), status_(std::move(status)) {}

// The logger must not be null, as it is used unchecked here and in the other forwarders, but the
// status function may be empty. The text is copied because the view may not outlive the call.
void StatusLogger::info(std::string_view text, int extraIndent) {
  logger_->info(text, extraIndent);
  if (status_) status_(std::string(text));
}
// Warnings, errors and exceptions go to the log only and leave the status text as the last
// information line set it.
void StatusLogger::warning(std::string_view text, int extraIndent) { logger_->warning(text, extraIndent); }
void StatusLogger::error(std::string_view text, int extraIndent) { logger_->error(text, extraIndent); }
void StatusLogger::exception(std::string_view text, int extraIndent, bool asError) {
  logger_->exception(text, extraIndent, asError);
}
void StatusLogger::exceptionError(std::string_view text, int extraIndent) {
  logger_->exceptionError(text, extraIndent);
}
// Debug lines and lists reach the program's logger as they are.
void StatusLogger::_writeLine(std::string_view text, int extraIndent, int level) {
  logger_->_writeLine(text, extraIndent, level);
}

}  // namespace zyn::diag
