// Runs the clean-up over a private copy of a fixture host and keeps what it did: the log
// (times and traces normalised), the exec journal and the change of the host's state.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Host.h"
#include "platform/Snapshot.h"
#include "platform/tests/core/Fixture.h"
#include "support/core/Logger.h"
#include "zynaro_zap/zynaro_zap.h"

namespace zyn::zap::test {

class Window : public SequenceWindow {
 public:
  void enableGo() override { ++go; }
  void enableReboot() override { ++reboot; }
  int go = 0, reboot = 0;
};

// The three lines of one ExecCommand at a depth.
inline std::string ExecLines(int depth, const std::string& cmd, int exit) {
  const std::string tabs(static_cast<std::size_t>(depth), '\t');
  return tabs + "DEBUG: " + cmd + "\n" + tabs + "\tCmd took T s\n" + tabs + "DEBUG: Process ended with exit code " +
         std::to_string(exit) + ": " + cmd + "\n";
}

// What every run logs for the scheduled tasks: the task list is not looked at first.
inline std::string TaskLines(const std::vector<int>& exits) {
  const char* names[] = {"Tarn_Defrag", "Tarn_Dangling", "Tarn_Tomcat", "Start_ProductStarter"};
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const std::string cmd = std::string("schtasks.exe /Delete /TN ") + names[i] + " /F";
    out += std::string("Remove scheduled task: ") + names[i] + "\n" + "DEBUG: " + cmd + "\n" +
           "\tCmd took T s\n" + "DEBUG: Process ended with exit code " + std::to_string(exits[i]) + ": " +
           cmd + "\n";
  }
  return out;
}

// The verbose log the host's installer writes for a removal.
inline std::string MsiLogSize(const std::string& line, const std::string& code, bool cleanupProperty) {
  std::string text = "=== Verbose logging started ===\r\nCommand line: " + line + "\r\n";
  if (cleanupProperty) text += "Property(S): CLEANUPTOOL=1\r\n";
  text += "MSI (s): Product: " + code + " -- Removal completed with status: 0.\r\n=== Logging stopped ===\r\n";
  return std::to_string(text.size());
}

// Every entry below a folder with its kind, mode, number of names and a checksum of its
// content, one line each, in name order: what a change outside a host copy would show.
inline std::string ChecksumListing(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::uint64_t sum = 1469598103934665603ull;  // FNV-1a
    if (S_ISREG(st.st_mode))
      for (unsigned char c : platform::test::Slurp(it->path())) sum = (sum ^ c) * 1099511628211ull;
    std::ostringstream line;
    line << fs::relative(it->path(), root).string() << " " << std::oct << (st.st_mode & 0170777) << std::dec << " "
         << st.st_nlink << " " << st.st_size << " " << std::hex << sum;
    lines.push_back(line.str());
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class ZapHost : public ::testing::Test {
 protected:
  // host: a folder of testdata/zap_hosts.
  void Load(const std::string& host) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    LoadFolder(platform::test::CopyInstallation(name, "zap_hosts/" + host));
  }
  // A host of testdata/zap_hosts with one more registry file, loaded after its own.
  void LoadWith(const std::string& host, const std::string& regLines) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::filesystem::path folder = platform::test::CopyInstallation(name, "zap_hosts/" + host);
    std::ofstream(folder / "registry" / "90-test.reg", std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n" << regLines;
    LoadFolder(folder);
  }
  // A host folder the test wrote itself.
  void LoadFolder(const std::filesystem::path& folder) {
    folder_ = folder;
    // Beside the host's files: nothing the clean-up does may reach it.
    canary_ = folder_.parent_path() / (folder_.filename().string() + "-canary.txt");
    std::ofstream(canary_) << "canary";
    // A folder beside the copy, shaped like the host's own, for links to lead to.
    canaryDir_ = folder_.parent_path() / (folder_.filename().string() + "-canary");
    std::filesystem::remove_all(canaryDir_);
    std::filesystem::create_directories(canaryDir_ / "Archive2" / "sub");
    std::ofstream(canaryDir_ / "Archive2" / "a.txt") << "theirs";
    std::ofstream(canaryDir_ / "Archive2" / "sub" / "b.txt") << "theirs too";
    std::ofstream(canaryDir_ / "ro.txt") << "read-only";
    std::filesystem::permissions(canaryDir_ / "ro.txt", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
    std::ofstream(canaryDir_ / "victim.txt") << "victim";
    canaryBefore_ = ChecksumListing(canaryDir_);
    platform::SetCurrent(platform::LoadInstallation(folder_));
    LoadModule();
    stream_ = std::make_shared<MemoryTextStream>();
    log_ = std::make_shared<BaseFileLogger>(stream_);
    log_->setlevel(DEBUG);
    log_->redirectStdIO();  // the services' raw poll lines land in the log, as in the tool
    setLogger(log_);
    stream_->clear();
    waits().sleep = [this](std::chrono::milliseconds ms) { slept += ms; };
    before_ = platform::HostSnapshot(platform::Current().local());
  }
  void TearDown() override {
    if (!canary_.empty()) {
      EXPECT_EQ(platform::test::Slurp(canary_), "canary");
      EXPECT_EQ(ChecksumListing(canaryDir_), canaryBefore_) << "something outside the host copy changed";
    }
    RestoreStdIO();
    setLogger(nullptr);
    waits() = Waits{};
    platform::SetCurrent(nullptr);
  }

  SequenceEnd Run(bool removeDownloadFolder = false) {
    DatabaseEngineSteps engines;
    return RunSequence(removeDownloadFolder, getLocalDownloadFolder(), window, engines);
  }

  // The log with "Cmd took <t> s" as "Cmd took T s" and the trace's frames and catch site
  // left out (its heading too; the last line, the failure's type and text, stays).
  std::string Log() const {
    static const std::regex took("Cmd took [0-9.]+ s");
    std::istringstream in(stream_->text());
    std::string out, line;
    while (std::getline(in, line)) {
      const std::string body = line.substr(line.find_first_not_of('\t') == std::string::npos
                                               ? line.size()
                                               : line.find_first_not_of('\t'));
      if (body.rfind("Exception trace", 0) == 0 || body.rfind("  at ", 0) == 0 ||
          body.rfind("  caught at ", 0) == 0)
        continue;
      out += std::regex_replace(line, took, "Cmd took T s") + "\n";
    }
    return out;
  }
  void ClearLog() { stream_->clear(); }

  // The command lines started, each with its outcome.
  std::vector<std::string> Execs() const {
    std::vector<std::string> out;
    for (const auto& a : platform::Current().local().journal())
      if (a.action == "exec" && a.argv.size() == 3) out.push_back(a.argv[0] + " => " + a.argv[2]);
    return out;
  }
  std::vector<platform::HostAction> Journal() const { return platform::Current().local().journal(); }
  std::string Diff() const {
    return platform::DiffSnapshots(before_, platform::HostSnapshot(platform::Current().local()));
  }
  int Indent() const { return log_->indent(); }

  std::filesystem::path folder_, canary_, canaryDir_;
  std::string canaryBefore_;
  std::shared_ptr<MemoryTextStream> stream_;
  std::shared_ptr<Logger> log_;
  std::string before_;
  std::chrono::milliseconds slept{0};
  Window window;
};

}  // namespace zyn::zap::test
