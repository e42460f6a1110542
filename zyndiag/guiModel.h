// What the window decides without a display: the categories of an analysis mode and the run
// parameters an analysis starts from, whether it runs in a worker, the proposed dump name,
// the shortcut entries, the preferences file and the status logger.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/Value.h"
#include "zyndiag/Options.h"
#include "support/diag/collector.h"

namespace zyn::diag {

inline constexpr const char* kAppUserModelId = "zyndiag";
inline constexpr const char* kPrefsFileName = "ZynDiagPrefs.txt";
inline constexpr const char* kServerDumpFile = "serverdump.zip";
inline constexpr const char* kReadmeFile = "ZynDiagReadme.pdf";

// 0 network essentials, 1 configuration, 2 full server dump.
inline const std::vector<std::string> kAnalysisModes = {
    "Network Essentials (Basic Network Configuration)",
    "Zynaro Configuration (no eventlog, tracing, stack dump)",
    "Full Serverdump (includes all troubleshooting info)"};
// The mode's categories; empty for all (mode 2). UsageError outside 0 to 2.
std::vector<std::string> analysisCategories(int mode);

// The run parameters and options of an analysis the dialog asked for: its hosts, extended
// on, the mode's categories, remote collection on, a new WMI cache.
void prepareAnalysis(const std::shared_ptr<Logger>& logger, Options& options, RunParams& params, int mode,
                     const std::vector<std::string>& hosts);

// The first number of the local operating system's version; a host that is not Windows
// (this machine) counts as 6. 0 when it cannot be read.
int windowsMajorVersion();
// Whether an analysis runs in a worker (version 6 or more) or on the window thread.
inline bool analysisInWorker() { return windowsMajorVersion() >= 6; }

// "%Y%m%d_%H%M%S_<host>.zip" in local time.
std::string proposedDumpName(const std::string& host, std::time_t when);

// ---- shortcuts ----

inline constexpr int ACTION_TYPE_OPEN_FOLDER = 1;
inline constexpr int ACTION_TYPE_RUN_COMMAND = 2;

struct ShortcutEntry {
  std::string text, target;
  int kind = ACTION_TYPE_OPEN_FOLDER;
  bool listed = true;  // a folder entry only when its folder exists
};
// The fourteen entries in their order, each logged as "text, target, kind, listed".
std::vector<ShortcutEntry> shortcutEntries(const std::shared_ptr<Logger>& logger, const RunParams& params);
// What a double click does: a folder opens in the file manager (explorer), a command starts;
// false when the folder has gone.
bool runShortcut(const std::shared_ptr<Logger>& logger, const ShortcutEntry& entry);
// Opens a file with the program associated with its kind.
void openWithAssociatedProgram(const std::shared_ptr<Logger>& logger, const std::string& file);

// ---- preferences ----

// A dictionary kept in a file as a preferences dump, rewritten whole after every change.
// An existing file is read at construction; one that cannot be read or holds nothing is
// deleted, and so is one larger than this.
inline constexpr std::size_t kMaxPreferencesFileSize = 4 << 20;
class Preferences {
 public:
  Preferences(std::shared_ptr<Logger> logger, std::string path);
  Value get(const Value& key, const Value& fallback = Value()) const;
  void set(const Value& key, Value value);
  bool erase(const Value& key);
  void update(const Dict& entries);
  const Dict& dict() const { return dict_; }

 private:
  void save() const;
  std::shared_ptr<Logger> logger_;
  std::string path_;
  Dict dict_;
};

// ---- status ----

// The program's logger with the status bar: information lines also become the status text,
// handed to `status` (which the window makes safe to call from any thread).
class StatusLogger : public Logger {
 public:
  StatusLogger(std::shared_ptr<Logger> logger, std::function<void(const std::string&)> status);
  void info(std::string_view text, int extraIndent = 0) override;
  void warning(std::string_view text, int extraIndent = 0) override;
  void error(std::string_view text, int extraIndent = 0) override;
  void exception(std::string_view text, int extraIndent = 0, bool asError = false) override;
  void exceptionError(std::string_view text = "Exception caught", int extraIndent = 0) override;
  void _writeLine(std::string_view text, int extraIndent, int level) override;
  const std::shared_ptr<Logger>& logger() const { return logger_; }

 private:
  std::shared_ptr<Logger> logger_;
  std::function<void(const std::string&)> status_;
};

}  // namespace zyn::diag
