// Shared set-up of the host-layer tests: a private copy of the example installation and a
// canary file beside it that no test may reach.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Host.h"
#include "platform/WinError.h"

namespace zyn::platform::test {

inline std::filesystem::path Work() { return std::filesystem::path(ZYN_TEST_OUTPUT_DIR) / "platform_work"; }
// One per process, so that tests running side by side never share it.
inline std::filesystem::path Canary() { return Work() / ("canary-" + std::to_string(::getpid()) + ".txt"); }

// A fresh copy of testdata/installation (or another folder of testdata) under the work
// folder, named for the test and the process: ctest runs the cases of one fixture side by side.
inline std::filesystem::path CopyInstallation(const std::string& name, const std::string& source = "installation") {
  namespace fs = std::filesystem;
  fs::path dst = Work() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dst);
  fs::create_directories(dst.parent_path());
  fs::copy(fs::path(ZYN_SOURCE_DIR) / "testdata" / source, dst, fs::copy_options::recursive);
  return dst;
}

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets (or, with no value, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The Windows code of the failure of f, 0 when it succeeds.
inline int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const WinError& e) {
    return e.code();
  }
  return 0;
}

// Exchanges two entries (renameat2 RENAME_EXCHANGE), back and forth, until it goes: what
// someone who may rename both does to slip one folder into the other's place.
class Exchanger {
 public:
  Exchanger(const std::filesystem::path& a, const std::filesystem::path& b)
      : thread_([this, a, b] {
          while (!stop_) ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 2 /* RENAME_EXCHANGE */);
        }) {}
  ~Exchanger() {
    stop_ = true;
    thread_.join();
  }
  Exchanger(const Exchanger&) = delete;
  Exchanger& operator=(const Exchanger&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zyn::platform::test
