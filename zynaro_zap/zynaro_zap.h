// The clean-up of a server installation: what the server leaves on a Windows host, as
// fixed tables, and the steps that remove it in one fixed order. Everything goes through the
// current host (platform/Host.h) and writes to one module-wide logger.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/core/Logger.h"

namespace zyn::zap {

inline constexpr const char* programVersion = "1.81.0.5";

// ---- module state ----

// The module-wide logger; a NullLogger until a program or test sets one.
std::shared_ptr<Logger> logger();
void setLogger(std::shared_ptr<Logger> logger);

// Read from the current host: the environment with upper-case names, COMPUTERNAME and
// WINDIR\Temp. Called once at start, and again by tests after changing hosts (which also
// empties InstallDirectories).
void LoadModule();
const std::map<std::string, std::string>& environment();
std::string env(const std::string& upperName);  // empty when unset
const std::string& computerName();
const std::string& installTemp();
// Folders found by GetInstallDirectories; it only grows.
const std::vector<std::string>& InstallDirectories();

// How the waits pass time; tests replace the sleep.
struct Waits {
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the real sleep
  std::chrono::seconds processEnd{30};  // for a terminated process
  int programSeconds = 2 * 60 * 60;     // for a started program
};
Waits& waits();

// ---- tables ----

struct InstallFolderRow {
  const char *keyPath, *subKey, *value;
};
struct MsiRow {
  const char *label, *keyPath, *subKey, *command;  // command: product code, installTemp
};
enum class SwitchRule { Append, InsertAfterUninstallExe };
struct ExeRow {
  const char *label, *subKey;
  SwitchRule rule;
  const char* switches;
};
struct KeyRow {
  const char *parent, *subKey;
};
struct ValueRow {
  const char *keyPath, *value;
};

extern const std::array<InstallFolderRow, 15> kInstallFolders;
extern const std::array<const char*, 17> kProcessPatterns;
extern const char* const kUpdateManagerPattern;
extern const std::array<MsiRow, 6> kMsiPackages;
extern const char* const kUninstallKey;
extern const std::array<ExeRow, 8> kUninstallers;
extern const std::array<const char*, 4> kScheduledTasks;
extern const std::vector<std::string> XServices;
extern const std::array<const char*, 43> kSharePrefixes;
extern const std::array<KeyRow, 22> RegistryKeys_Generic;
extern const std::array<ValueRow, 2> RegistryKeyValues;
extern const char* const kDownloadKey;
extern const char* const kDownloadValue;
extern const char* const kDownloadShare;

// A regular expression of the tables' form: alternatives joined by "|", all of them in one
// pair of parentheses or none; in each, "." is any character, "\\" takes the next character
// as it stands and "*" repeats the item before it. Anything else of the regular expression
// language is a ValueError. Matched by stepping through the text once (no recursion), so
// no text is too long for it.
class Pattern {
 public:
  Pattern(std::string_view text, bool ignoreCase);
  // Whether the pattern matches at the start of the text (not necessarily all of it).
  bool matchesAtStart(std::string_view text) const;

 private:
  struct Item {
    char c;
    bool any, star;
  };
  std::vector<std::vector<Item>> alternatives_;
  bool ignoreCase_;
};

// The alternatives joined by "|" into one group, matched without regard to case.
Pattern ProcessPattern();
Pattern UpdateManagerPattern();
Pattern SharePattern();
bool MatchesAtStart(const Pattern& pattern, const std::string& text);
// Room for a process's image name in UTF-16 characters, its terminating NUL included: a
// longer one cannot be read, and its process is passed over.
inline constexpr std::size_t kMaxImageName = 2048;
// The application-data folders, from APPDATA and PROGRAMDATA.
std::vector<std::string> AppDataFolders();

// ---- helpers ----

// "HKLM\a\b": whether HKLM\a has a sub-key "b" (any case), the parent opened in the native
// view, else the 32-bit view; never fails.
bool RegDBKeyExists(const std::string& fullPath);
bool RegDBKeyExists_Win32(const std::string& fullPath);

// Runs a command line as it stands and waits (at most waits().programSeconds; past that
// the program is ended and this fails). Returns the exit code; a program that cannot be
// started fails.
int ExecCommand(const std::string& commandLine);
void KillProcesses(const std::shared_ptr<Logger>& logger, const Pattern& pattern);
// "C:\x\Uninstall.exe /a" -> "\"C:\x\Uninstall.exe\" /a"; a line without ".exe" stays.
std::string AddQuotationMarksAroundExePath(const std::string& commandLine);
// An uninstall string with its row's silent switch.
std::string ApplySwitchRule(const ExeRow& row, const std::string& command);
// Removes a folder tree; refusals and failures are logged, never raised.
void removeDir(const std::string& path);
// The folders no removal touches, by what they are: the drive roots, the Windows folder and
// its System32 (nor anything inside them), the system folders.
struct ProtectedFolders {
  std::vector<platform::FileIdentity> roots, windows, system;
};
// As their paths name them now; the module keeps those of its load as well.
ProtectedFolders ProtectedFoldersNow();
// Why removeDir will not touch the path, or empty when it may. The system folders are
// compared as folders, whichever links or paths lead to them.
std::string RemoveDirRefusal(const std::string& path);
std::string getLocalDownloadFolder();
// Whether Windows waits for a reboot: "RebootPending" below Component Based Servicing, or
// "RebootRequired" below the Windows Update agent's key (64-bit view, any case). A key of
// the test that cannot be opened fails.
bool isRebootPending();
// A file among the program's unpacked files, in the form of the host's paths.
std::string ProgramFile(const std::string& name);
// The installer cleaner carried with the program: msizap.exe in its unpacked files.
std::string CleanerPath();
// The command line that zaps the leftovers of the product code: the cleaner's path quoted,
// so that a blank in it never makes a program at its first words the one started.
std::string CleanerCommand(const std::string& code);

// ---- steps ----

void GetInstallDirectories();
void KillZynaroXProcesses();
void StopQVX();
int UninstallMSIs();  // 1602 when the user cancelled an uninstall
void UninstallExes();
void removeScheduledTasks();
void removeScheduledTask(const std::string& name);
void UninstallServices(const std::vector<std::string>& names);
void DeleteShares(bool removeFolders = true);
void DeleteShare(const std::string& pattern);
void DeleteInstallDirectories();
void CleanupProgramAppData();
void Cleanupregistry(const std::vector<KeyRow>& keys);
void CleanupRegistryKeyValues();

// The database engines' removal (zynaro_zap_db.h) as the sequence calls it; tests put
// failures in its place.
class DatabaseEngineSteps {
 public:
  virtual ~DatabaseEngineSteps() = default;
  virtual void uninstallPostgreSQL();
  virtual void uninstallPostgreSQL_SetupPackage();
  virtual void UninstallSQLServer();
  virtual void UninstallSQLTools();
  virtual void UninstallHiddenSQLTools();
  virtual void UninstallSQLServices();
  virtual void CleanupSQLFolderLeftovers();
  virtual bool SQLCorrectUninstalled();
};

// What the sequence changes in its window.
class SequenceWindow {
 public:
  virtual ~SequenceWindow() = default;
  virtual void enableGo() {}
  virtual void enableReboot() {}
};

enum class SequenceEnd { Finished, Cancelled, Failed };

// The whole clean-up in its order. removeDownloadFolder: the window's check box;
// downloadFolder: what getLocalDownloadFolder gave when the window was loaded.
SequenceEnd RunSequence(bool removeDownloadFolder, const std::string& downloadFolder,
                        SequenceWindow& window, DatabaseEngineSteps& engines);

// Headless: the sequence on the current host with this logger and the check-box flag.
SequenceEnd RunHeadless(std::shared_ptr<Logger> logger, bool removeDownloadFolder);

}  // namespace zyn::zap
