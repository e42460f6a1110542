/*
 * Takes Windows command lines apart and finds the program they name. CommandLineToArgv reads the
 * program name by its own quoting rule and leaves the rest to SplitCommandLine. FindCommandProgram
 * tries possible names against the caller's exists function and touches no file system itself.
 */
#include "platform/CommandLine.h"

#include "platform/Wmi.h"

namespace zyn::platform {

namespace {

constexpr std::size_t kMaxPath = 260;

bool Blank(char c) { return c == ' ' || c == '\t'; }

bool HasFolder(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

// A dot counts as an extension only after the last separator: "a.b\run" becomes "a.b\run.exe",
// while "run.com" stays.
std::string WithExe(std::string name) {
  auto slash = name.find_last_of("\\/:");
  auto dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) name += ".exe";
  return name;
}

}  // namespace

std::vector<std::string> CommandLineToArgv(std::string_view line) {
  std::vector<std::string> argv;
  std::size_t i = 0, n = line.size();
  if (n == 0) return argv;
  std::string program;
  bool quoted = false;
  // Blanks end the name only outside quotes, so a line that starts with a blank gives an empty
  // first argument.
  for (; i < n && (quoted || !Blank(line[i])); ++i) {
    if (line[i] == '"')
      quoted = !quoted;
    else
      program += line[i];
  }
  argv.push_back(std::move(program));
  for (auto& a : SplitCommandLine(line.substr(i))) argv.push_back(std::move(a));
  return argv;
}

std::optional<std::string> FindCommandProgram(std::string_view line, const std::vector<std::string>& searchFolders,
                                              const std::function<bool(const std::string&)>& exists) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    if (name.empty()) return std::nullopt;
    std::string file = WithExe(name);
    if (HasFolder(file)) return exists(file) ? std::optional(file) : std::nullopt;
    for (const auto& folder : searchFolders) {
      if (folder.empty()) continue;
      std::string path = folder.back() == '\\' ? folder + file : folder + "\\" + file;
      if (exists(path)) return path;
    }
    return std::nullopt;
  };
  std::size_t start = 0;
  while (start < line.size() && Blank(line[start])) ++start;
  line = line.substr(start);
  if (!line.empty() && line[0] == '"') {
    auto close = line.find('"', 1);
    return lookup(std::string(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
  }
  // No file name is longer than a path may be: the candidates end there.
  for (std::size_t i = 0; i <= line.size() && i <= kMaxPath; ++i) {
    if (i < line.size() && !Blank(line[i])) continue;
    // In a run of blanks only the first ends a candidate, so no name is tried with trailing
    // blanks.
    if (i > 0 && !Blank(line[i - 1]))
      if (auto found = lookup(std::string(line.substr(0, i)))) return found;
  }
  return std::nullopt;
}

}  // namespace zyn::platform
