// Programs of this machine started from an argument vector (never through a shell unless
// the caller asks for /bin/sh), their output collected, with a time limit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Host.h"

namespace zyn::platform {

struct NativeRun {
  std::vector<std::string> argv;  // argv[0] is searched on PATH when it has no slash
  std::filesystem::path folder;   // working folder; empty: the current one
  std::vector<std::pair<std::string, std::string>> setEnv;  // added to this process's environment
  std::optional<int> timeoutSeconds;
};

// Waits for the program; a program that cannot be started is WinError 2, a time limit
// passed ends it (SIGKILL) and sets timedOut.
RunResult RunNativeProgram(const NativeRun& run);

}  // namespace zyn::platform
