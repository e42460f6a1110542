// The library puts its crash filter in place when it starts up, not only on request.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "../child_process.h"
#include "quillet/quillet.h"

#if defined(__SANITIZE_ADDRESS__)  // g++
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang
#define UNDER_ASAN 1
#endif
#endif

namespace {

[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void WriteThroughNull() {
  volatile int* volatile p = nullptr;
  *p = 42;
}

void StartThenCrash() {
  if (initQuillet() == nullptr) _exit(3);
  WriteThroughNull();
}

TEST(LoadTimeCrashFilter, AFaultAfterStartUpIsReportedAndStillKillsTheProcess) {
  ChildRun child = RunChild(&StartThenCrash);
#if defined(UNDER_ASAN)
  // The sanitizer's own handler was there first; it ends the process with its exit code.
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) != 0) << child.status;
#else
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status << "\n" << child.output;
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
#endif
  EXPECT_NE(child.output.find("There is an uncaught exception causing the thread to exit.\n"
                              "Win32SystemException: EXCEPTION_ACCESS_VIOLATION:\n"),
            std::string::npos)
      << child.output;
}

}  // namespace
