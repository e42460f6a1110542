// Test side of the fake server: starts zyn_fake_server with a scenario, waits for its
// ready line, reads its record, and ends it (closing its standard input) or kills it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zyn_fake {

class FakeServerProcess {
 public:
  // Writes `scenarioJson` to <workDir>/<name>.json and starts `program` on it, recording
  // to <workDir>/<name>.record.jsonl; extra ORB options follow. Throws std::runtime_error
  // when the process does not print its ready line within 20 s.
  FakeServerProcess(const std::string& program, const std::string& workDir, const std::string& name,
                    const std::string& scenarioJson, const std::vector<std::string>& orbArgs = {});
  ~FakeServerProcess();  // Stop()
  FakeServerProcess(const FakeServerProcess&) = delete;
  FakeServerProcess& operator=(const FakeServerProcess&) = delete;

  const std::string& ior() const { return ior_; }
  int finderPort() const { return finderPort_; }
  pid_t pid() const { return pid_; }

  // The record lines written so far.
  std::vector<std::string> RecordLines() const;
  // Closes standard input and waits (at most 10 s, then kills); the exit status, or -1
  // after a signal.
  int Stop();
  // SIGKILL and wait.
  void Kill();

 private:
  int Wait();

  std::string recordPath_;
  std::string ior_;
  int finderPort_ = 0;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int status_ = -1;
};

}  // namespace zyn_fake
