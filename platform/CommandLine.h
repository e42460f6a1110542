// Windows command lines as CreateProcess and the programs it starts read them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::platform {

// The longest command line CreateProcess takes, in characters.
inline constexpr std::size_t kMaxCommandLine = 32767;

// The argument vector a Windows program sees: the program name by its own rule (quotes
// group, backslashes are plain), the rest as SplitCommandLine (Wmi.h) takes it apart.
std::vector<std::string> CommandLineToArgv(std::string_view commandLine);

// The program CreateProcess starts for a command line when no application name is given:
// a quoted path as it stands; otherwise the text up to each blank from the left in turn,
// ".exe" added when the name has no extension. A name without a folder is looked for in
// searchFolders, in order; candidates longer than a path (260) are not tried. exists says
// whether a program file is at a host path.
std::optional<std::string> FindCommandProgram(std::string_view commandLine,
                                              const std::vector<std::string>& searchFolders,
                                              const std::function<bool(const std::string&)>& exists);

}  // namespace zyn::platform
