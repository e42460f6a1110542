// The finder's test installation (installation/ beside this file: one main server per
// row of the registry's decision, database hosts with their administrator passwords),
// made current per test, and stand-ins for the connections a finder opens.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/sql/ADO2.h"
#include "support/core/Logger.h"
#include "support/sql/SQLConnection.h"
#include "support/host/W32Registry.h"
#include "support/db/ZynDBUtil.h"
#include "platform/Host.h"
#include "platform/WinError.h"
#include "platform/tests/core/Fixture.h"

namespace zyn::test {

inline std::filesystem::path DBUtilInstallation() {
  return std::filesystem::path(ZYN_SOURCE_DIR) / "support" / "tests" / "db" / "installation";
}

// A file of this test process below the test output folder.
inline std::filesystem::path DBUtilWorkFile(const std::string& name) {
  const auto dir = std::filesystem::path(ZYN_TEST_OUTPUT_DIR) / "dbutil_work";
  std::filesystem::create_directories(dir);
  return dir / (std::to_string(::getpid()) + "-" + name);
}

using platform::test::ScopedEnv;  // sets or unsets an environment variable for one scope

// Writes a registry value of a host of the current installation (in memory only).
inline void SetHostValue(const std::string& host, const std::string& key, const std::string& name,
                         const platform::RegValue& v, platform::RegView view = platform::RegView::Bits64) {
  for (const auto& e : platform::Current().entries())
    if (e.host && e.name == host) {
      e.host->registry()->open(platform::RegRoot::LocalMachine, key, view, true, true)->setValue(name, v);
      return;
    }
  FAIL() << "no host " << host;
}

// A connection that answers the finder's listing queries and records every statement.
class FakeSqlServer : public SQLConnection {
 public:
  FakeSqlServer(std::string version, std::vector<std::string> names, std::shared_ptr<std::vector<std::string>> record)
      : SQLConnection(nullptr), version_(std::move(version)), names_(std::move(names)), record_(std::move(record)) {}

  const char* dbtype() const override { return "SQLServer"; }
  const SQLQueryBuilder& builder() const override { return builder_; }
  int TableExists(const std::string&) override { return 0; }
  void Commit() override {}
  void Close() override { record_->push_back("Close"); }

 protected:
  void runStatement(const std::string& query, const List*) override { record_->push_back(query); }
  ResultRows runSelect(const std::string& query, const List*, bool) override {
    record_->push_back(query);
    ResultRows r;
    r.columns = {"c"};
    if (query.find("serverproperty") != std::string::npos) r.rows.push_back(List{Value(version_)});
    if (query.find("sysdatabases") != std::string::npos)
      for (const auto& n : names_) r.rows.push_back(List{Value(n)});
    return r;
  }
  bool commitsHelperWrites() const override { return false; }
  bool mapRowsMustBePairs() const override { return false; }

 private:
  ADO2::SQLQueryBuilder builder_;
  std::string version_;
  std::vector<std::string> names_;
  std::shared_ptr<std::vector<std::string>> record_;
};

class DBUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetCurrent(platform::LoadInstallation(DBUtilInstallation()));
    log_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(log_);
    logger_->setlevel(DEBUG);
  }
  void TearDown() override {
    platform::RevertToSelf();
    platform::SetCurrent(nullptr);
  }

  std::shared_ptr<MemoryTextStream> log_;
  std::shared_ptr<Logger> logger_;
};

}  // namespace zyn::test
