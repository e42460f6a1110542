// A private copy of the example installation, made current for each test, and a canary
// file outside it that must survive.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/core/Logger.h"
#include "support/host/W32Registry.h"
#include "platform/Host.h"

namespace zyn::test {

inline std::filesystem::path HostWork() {
  return std::filesystem::path(ZYN_TEST_OUTPUT_DIR) / "host_work";
}
// One per process, so that tests running side by side never share it.
inline std::filesystem::path HostCanary() {
  return HostWork() / ("canary-" + std::to_string(::getpid()) + ".txt");
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Windows code of the failure of f, 0 when it succeeds.
inline int WinCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const WindowsError& e) {
    return e.winerror;
  }
  return 0;
}

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(HostWork());
    std::ofstream(HostCanary()) << "alive";
    root_ = HostWork() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::copy(fs::path(ZYN_SOURCE_DIR) / "testdata" / "installation", root_, fs::copy_options::recursive);
    platform::SetCurrent(platform::LoadInstallation(root_));
    out_ = std::make_shared<MemoryTextStream>();
    SetStdOut(out_);
  }
  void TearDown() override {
    SetStdOut(nullptr);
    platform::RevertToSelf();
    platform::SetCurrent(nullptr);
    EXPECT_EQ(ReadAll(HostCanary()), "alive");
  }
  // The local file behind a Windows path of the current installation.
  std::filesystem::path Local(const std::string& win) const { return platform::Current().localPath(win); }

  std::filesystem::path root_;
  std::shared_ptr<MemoryTextStream> out_;
};

}  // namespace zyn::test
