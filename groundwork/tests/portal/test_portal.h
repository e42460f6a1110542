// The test portal (groundwork/testportal/testportal.py), one per test process, and a fixture
// host whose program folder and trusted roots the portal client uses.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Host.h"
#include "support/core/Logger.h"

namespace groundwork::testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Portal {
 public:
  static Portal& Get() {
    static Portal portal;
    return portal;
  }
  int http() const { return ports_.at("http").get<int>(); }
  int https() const { return ports_.at("https").get<int>(); }
  int wronghost() const { return ports_.at("wronghost").get<int>(); }
  std::string httpBase() const { return "http://localhost:" + std::to_string(http()); }
  std::string httpsBase() const { return "https://localhost:" + std::to_string(https()); }

  // The scenario for the next requests; also empties the journal.
  void scenario(const nlohmann::ordered_json& s) {
    WriteFile(scenario_, s.dump());
    WriteFile(journal_, "");
  }
  std::vector<nlohmann::json> journal(const std::string& kind = "") const {
    std::vector<nlohmann::json> out;
    std::ifstream in(journal_);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      nlohmann::json j = nlohmann::json::parse(line);
      if (kind.empty() || j["kind"] == kind) out.push_back(std::move(j));
    }
    return out;
  }
  // The operations called, in order.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& j : journal("op")) out.push_back(j["op"]);
    return out;
  }

  ~Portal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  Portal() {
    dir_ = fs::path(ZYN_TEST_OUTPUT_DIR) / ("portal_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    scenario_ = dir_ / "scenario.json";
    journal_ = dir_ / "journal.txt";
    WriteFile(scenario_, "{}");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string src = std::string(ZYN_SOURCE_DIR) + "/groundwork/testportal/";
    std::vector<std::string> argv = {"/usr/bin/python3", "-I", src + "testportal.py", "--wsdl",
                                     src + "QVXServiceV01.wsdl", "--certs", GWK_PORTAL_CERTS,
                                     "--scenario", scenario_.string(), "--journal", journal_.string(),
                                     "--idle", "120"};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ports_ = nlohmann::json::parse(line);
  }

  fs::path dir_, scenario_, journal_;
  pid_t pid_ = -1;
  nlohmann::json ports_;
};

// A work folder per test, a fixture host with its program folder C:\Groundwork (the
// portal's CA trusted, traffic to loopback) and a logger kept in memory.
class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ZYN_TEST_OUTPUT_DIR) / "portal_work" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    useHost(std::string(GWK_PORTAL_CERTS) + "/ca.pem");
    ::setenv("ZYN_NET_ALLOW", "127.0.0.0/8", 1);
    log_ = std::make_shared<zyn::MemoryTextStream>();
    logger_ = std::make_shared<zyn::BaseFileLogger>(log_);
    logger_->setlevel(zyn::DEBUG);
  }
  void TearDown() override {
    zyn::platform::SetCurrent(nullptr);
    ::unsetenv("ZYN_NET_ALLOW");
  }

  void useHost(const std::string& trustedRoots) {
    const nlohmann::json host = {{"name", "GWKHOST"},
                                 {"address", "10.20.0.1"},
                                 {"traffic_address", "127.0.0.1"},
                                 {"program_folder", "C:\\Groundwork"},
                                 {"trusted_roots", trustedRoots}};
    WriteFile(dir_ / "host" / "host.json", host.dump());
    fs::create_directories(programFolder());
    fs::create_directories(dir_ / "host" / "drives" / "D" / "Tarn_DVD");
    zyn::platform::SetCurrent(zyn::platform::LoadInstallation(dir_ / "host"));
  }

  fs::path programFolder() const { return dir_ / "host" / "drives" / "C" / "Groundwork"; }
  fs::path stateFile() const { return programFolder() / "umc.dat"; }
  Portal& portal() { return Portal::Get(); }

  std::string log() const { return log_->text(); }
  // The lines of the log at the levels that show without DEBUG.
  std::vector<std::string> shownLines() const {
    std::vector<std::string> out;
    std::string t = log();
    for (std::size_t at = 0; at < t.size();) {
      std::size_t end = t.find('\n', at);
      std::string line = t.substr(at, end - at);
      if (line.find_first_not_of('\t') == std::string::npos ||
          line.compare(line.find_first_not_of('\t'), 7, "DEBUG: ") != 0)
        out.push_back(line);
      at = end == std::string::npos ? t.size() : end + 1;
    }
    return out;
  }

  fs::path dir_;
  std::shared_ptr<zyn::MemoryTextStream> log_;
  std::shared_ptr<zyn::BaseFileLogger> logger_;
};

}  // namespace groundwork::testing
