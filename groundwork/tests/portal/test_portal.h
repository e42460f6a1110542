// The test portal (groundwork/testportal/testportal.py), one per test process, and a fixture
// host whose program folder and trusted roots the portal client uses.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "groundwork/testportal/TestPortal.h"
#include "platform/Host.h"
#include "support/core/Logger.h"

namespace groundwork::testing {

class Portal : public TestPortal {
 public:
  static Portal& Get() {
    static Portal portal;
    return portal;
  }

 private:
  Portal()
      : TestPortal(fs::path(ZYN_TEST_OUTPUT_DIR) / ("portal_" + std::to_string(::getpid())), ZYN_SOURCE_DIR,
                   GWK_PORTAL_CERTS) {}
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
