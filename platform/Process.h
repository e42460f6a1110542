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

// Starts the program without waiting (standard input, output and error on /dev/null, in a
// process group of its own; the time limit is ignored) and returns its process id; the
// caller must end or reap it (EndNativeProgram, NativeProgramEnded). WinError 2 when it
// cannot be started.
int StartNativeProgram(const NativeRun& run);
// Whether a program of StartNativeProgram has ended; reaps it when it has.
bool NativeProgramEnded(int pid);
// Ends it and its group (SIGTERM, after 2 s SIGKILL) and reaps it.
void EndNativeProgram(int pid);

}  // namespace zyn::platform
