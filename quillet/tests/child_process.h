// Runs a body in a forked child and collects what it wrote to standard error, for tests
// whose subject ends the process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

struct ChildRun {
  int status = 0;      // as waitpid gives it
  std::string output;  // its standard error
};

inline ChildRun RunChild(void (*body)()) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    alarm(30);  // a child that hangs dies instead of holding up the test
    body();
    _exit(0);
  }
  close(fds[1]);
  ChildRun child;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    child.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  waitpid(pid, &child.status, 0);
  return child;
}
