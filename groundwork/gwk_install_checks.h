// The installation and database checks' fixed data: the task processors an upgrade does not
// carry over and the places they read.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace groundwork {

// A device model whose task processor the new release no longer has.
struct UnsupportedTaskProcessor {
  std::string key;          // lower case, looked for inside a task processor's internal name
  std::string displayName;
  bool warningOnly = false;  // the upgrade may go on
  std::optional<std::string> successor;  // the model whose task processor replaces it
};

// In the order the entries are tried: the first whose key occurs in a name takes it.
const std::vector<UnsupportedTaskProcessor>& unsupportedTaskProcessors();

// The message of a found entry that has a successor: three lines.
std::string successorMessage(const UnsupportedTaskProcessor& entry);

inline constexpr const char* kSqlInstanceNamesKey = "HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL";
inline constexpr const char* kSqlExpressSetupKey = "HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\SQLEXPRESS\\Setup";
// The outside tool that lists the processes holding files in a folder, shipped with the program.
inline constexpr const char* kHandleTool = "handle.exe";

}  // namespace groundwork
