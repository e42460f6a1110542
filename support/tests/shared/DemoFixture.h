// A copy of the demo installation per test, with the changes a test makes to its hosts.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "platform/Host.h"
#include "support/core/Logger.h"

namespace zyn::diag::test {

namespace fs = std::filesystem;

inline fs::path WorkRoot() { return fs::path(ZYN_TEST_OUTPUT_DIR) / "driver_work"; }

inline std::string Slurp(const fs::path& p) {
  // A file that can't be opened yields an empty string, which the JSON edits below then fail to
  // parse.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Changes to the copied files take effect only after load(), which a test calls itself once its
// edits are done.
class DemoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps parallel runs of the same test out of each other's folder.
    folder = WorkRoot() / (std::string(info->test_suite_name()) + "." + info->name() + "-" + std::to_string(::getpid()));
    // Leftovers must go first, since the recursive copy below doesn't overwrite and would fail on
    // existing files. Only the parent is created; the copy makes the folder itself.
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    fs::copy(fs::path(ZYN_SOURCE_DIR) / "testdata" / "demo", folder, fs::copy_options::recursive);
    // copy_file creates no directories, so the demo data must already have a zyndiag folder on
    // this drive.
    fs::copy_file(fs::path(ZYN_SOURCE_DIR) / "zyndiag" / "resources" / "template.txt",
                  drive("zynmain", "C") / "zyndiag" / "template.txt");
    log = std::make_shared<MemoryTextStream>();
    logger = std::make_shared<BaseFileLogger>(log);
    logger->setlevel(DEBUG);
    load();
  }
  void TearDown() override { platform::SetCurrent(nullptr); }

  // (Re)loads the installation after a test changed its files.
  void load() { platform::SetCurrent(platform::LoadInstallation(folder)); }
  // For example, zynmain and C give zynmain/drives/C under the test's folder.
  fs::path drive(const std::string& host, const std::string& letter) const { return folder / host / "drives" / letter; }
  // Edits a host's host.json.
  void editHost(const std::string& host, const std::function<void(nlohmann::json&)>& edit) {
    const fs::path p = folder / host / "host.json";
    nlohmann::json j = nlohmann::json::parse(Slurp(p));
    edit(j);
    // The temporary stream closes at the end of this statement, so a load() right after it reads
    // the complete file.
    std::ofstream(p) << j.dump(2);
  }
  void editInstallation(const std::function<void(nlohmann::json&)>& edit) {
    const fs::path p = folder / "installation.json";
    nlohmann::json j = nlohmann::json::parse(Slurp(p));
    edit(j);
    std::ofstream(p) << j.dump(2);
  }
  std::string text() const { return log->text(); }

  fs::path folder;
  // Shared with the logger, which writes to it while text() reads it back.
  std::shared_ptr<MemoryTextStream> log;
  std::shared_ptr<Logger> logger;
};

}  // namespace zyn::diag::test
