/*
 * Starts a program as a child on two pipes and ties its life to the write end of its standard
 * input. The constructor writes the scenario, forks, then polls the child's output until a whole
 * line has come, and throws after Kill if that line is not a ready line. Stop closes the input and
 * Wait reaps the child; Kill sends SIGKILL first. Once reaped, pid_ is -1 and status_ keeps the
 * result, so further calls return it again.
 */
#include "server_interface/fake/FakeServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "server_interface/fake/FakeServer.h"

namespace zyn_fake {

FakeServerProcess::FakeServerProcess(const std::string& program, const std::string& workDir,
                                     const std::string& name, const std::string& scenarioJson,
                                     const std::vector<std::string>& orbArgs) {
  const std::string scenarioPath = workDir + "/" + name + ".json";
  recordPath_ = workDir + "/" + name + ".record.jsonl";
  {
    std::ofstream(scenarioPath, std::ios::trunc) << scenarioJson;
    // Emptied here, so that RecordLines cannot return lines of an earlier run with the same name.
    std::ofstream(recordPath_, std::ios::trunc);
  }
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would hide
  // the end of file that Stop relies on. The dup2 copies lose the flag and stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{program, scenarioPath, recordPath_};
  args.insert(args.end(), orbArgs.begin(), orbArgs.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(program.c_str(), argv.data());
    // _exit leaves the parent's copied stdio buffers and exit handlers alone; the parent then
    // reads end of file.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  stdinFd_ = in[1];

  // The ready line: prefix, IOR, finder port.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, n);
  }
  close(out[0]);
  std::istringstream words(line);
  std::string prefix;
  words >> prefix >> ior_ >> finderPort_;
  if (prefix != kReadyPrefix || ior_.rfind("IOR:", 0) != 0) {
    Kill();
    throw std::runtime_error("fake server did not get ready: " + line);
  }
}

FakeServerProcess::~FakeServerProcess() { Stop(); }

std::vector<std::string> FakeServerProcess::RecordLines() const {
  std::ifstream in(recordPath_);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

int FakeServerProcess::Wait() {
  if (pid_ > 0) {
    // A fake still inside a delayed call cannot finish it: after 10 s it is killed.
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t r;
    while ((r = waitpid(pid_, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      usleep(10000);
    if (r == 0) {
      kill(pid_, SIGKILL);
      r = waitpid(pid_, &st, 0);
    }
    status_ = r > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid_ = -1;
  }
  return status_;
}

int FakeServerProcess::Stop() {
  if (stdinFd_ >= 0) {
    close(stdinFd_);
    stdinFd_ = -1;
  }
  return Wait();
}

void FakeServerProcess::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
  Stop();
}

}  // namespace zyn_fake
