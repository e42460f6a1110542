// What the clean-up steps share beyond the module's interface: the registry views, the
// indentation guard, the caught-failure line and the bounded program run.
#pragma once

#include <optional>
#include <string>

#include "platform/HostControl.h"
#include "support/core/Logger.h"
#include "support/host/W32Registry.h"

namespace zyn::zap {

// Native: the 64-bit view on a host with a 64-bit registry, else no view flag.
enum class View { Native, Win32, X64 };

Key OpenKey(const std::string& path, View view, bool readonly = true);
// The registry compares names without regard to case.
bool HasSubKeyNoCase(const Key& key, const std::string& name);
// The view's existence test: RegDBKeyExists for Native, RegDBKeyExists_Win32 for Win32.
bool Exists(View view, const std::string& fullPath);
// The key `parent` of the view when it holds the sub-key `sub` (by the view's existence test
// and by name without case), else none.
std::optional<Key> OpenParentOf(View view, const std::string& parent, const std::string& sub);
// " (Win32)" in the second pass's lines.
const char* Win32Tag(View view);
// A text value; any other type is a TypeError, a missing one WindowsError 2.
std::string ReadText(const Key& key, const std::string& name);

bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);
// Whether a step that looks for a folder before removing it goes on to the removal: a
// folder is there, or the host layer refuses to look (a refusal is never taken for absence;
// the removal logs it).
bool FolderOrRefused(const std::string& path);

// Raises the module logger's indentation for a step's items and lowers it on every way out.
class Level {
 public:
  Level();
  ~Level();
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

 private:
  std::shared_ptr<Logger> logger_;
};

// Within a handler: "Exception caught" one level below the items, its trace below that.
void LogCaught();

// A template's two "%s" filled with a and b, in that order.
std::string FillTemplate(const char* pattern, const std::string& a, const std::string& b);

// Runs a command line as it stands within the bound of ExecCommand, logging nothing; a
// program still running then is ended and this fails, as does one that cannot start.
platform::ExecResult RunBounded(const std::string& commandLine);

}  // namespace zyn::zap
