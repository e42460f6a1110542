// A fixture host per case for the settings, preferences in a file of the case, and a
// database finder whose connections answer a script of exact statement texts.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "groundwork/gwk_checks.h"
#include "groundwork/gwk_preferences.h"
#include "groundwork/gwk_settings.h"
#include "platform/Host.h"
#include "support/sql/ADO2.h"

namespace groundwork::test {

namespace fs = std::filesystem;
using zyn::List;
using zyn::Value;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a scripted statement gives: rows, or a failure.
struct Answer {
  std::vector<List> rows;
  bool fails = false;
};

// Shared by the finder and every connection it opens.
struct Script {
  // By statement text, or by text, a blank and the parameters' repr (tried first).
  std::map<std::string, Answer> answers;
  std::vector<std::string> received;  // statements, "open <db> <time-out>" and "Close"
  bool refuseOpen = false;
};

class ScriptedConnection : public zyn::SQLConnection {
 public:
  explicit ScriptedConnection(std::shared_ptr<Script> script) : SQLConnection(nullptr), script_(std::move(script)) {}
  const char* dbtype() const override { return "SQLServer"; }
  const zyn::SQLQueryBuilder& builder() const override { return builder_; }
  int TableExists(const std::string&) override { return 0; }
  void Commit() override {}
  void Close() override { script_->received.push_back("Close"); }

 protected:
  const Answer& answer(const std::string& q, const List* params) {
    script_->received.push_back(q);
    auto it = params ? script_->answers.find(q + " " + Value(*params).repr()) : script_->answers.end();
    if (it == script_->answers.end()) it = script_->answers.find(q);
    if (it == script_->answers.end()) throw zyn::SQLError("unscripted statement: " + q);
    if (it->second.fails) throw zyn::SQLError("scripted failure: " + q);
    return it->second;
  }
  void runStatement(const std::string& q, const List* params) override { answer(q, params); }
  zyn::ResultRows runSelect(const std::string& q, const List* params, bool firstRowOnly) override {
    zyn::ResultRows r;
    r.rows = answer(q, params).rows;
    if (firstRowOnly && r.rows.size() > 1) r.rows.resize(1);
    return r;
  }
  bool commitsHelperWrites() const override { return false; }
  bool mapRowsMustBePairs() const override { return false; }

 private:
  std::shared_ptr<Script> script_;
  zyn::ADO2::SQLQueryBuilder builder_;
};

class ScriptedFinder : public zyn::ZynDBUtil::ConnectionFinder_Base {
 public:
  explicit ScriptedFinder(std::shared_ptr<Script> script, const char* type = "SQLServer")
      : ConnectionFinder_Base("DBHOST", "sa", nullptr, std::nullopt, {}), script_(std::move(script)), type_(type) {}
  const char* dbtype() const override { return type_; }
  std::unique_ptr<zyn::SQLConnection> openDatabase(const std::string& database, int cmdTimeOut) const override {
    script_->received.push_back("open " + database + " " + std::to_string(cmdTimeOut));
    if (script_->refuseOpen) throw zyn::SQLError("Login failed");
    return std::make_unique<ScriptedConnection>(script_);
  }
  void dropDatabases(const std::shared_ptr<zyn::Logger>&) override {}

 private:
  std::shared_ptr<Script> script_;
  const char* type_;
};

// What a case adds to its fixture host: host.json members (replacing the defaults), .reg
// text after the Setup key, and files below the host folder ("drives/C/x/y.exe").
struct HostExtras {
  nlohmann::json members = nlohmann::json::object();
  std::string registry;
  std::map<std::string, std::string> files;
};

// One fixture host GWKHOST per case whose Setup key holds `setupValues` (.reg lines).
class ChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gwk_checks_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = std::make_shared<zyn::MemoryTextStream>();
    logger_ = std::make_shared<zyn::BaseFileLogger>(log_);
    logger_->setlevel(zyn::DEBUG);
  }
  void TearDown() override {
    zyn::platform::SetCurrent(nullptr);
    fs::remove_all(dir_);
  }

  Settings& makeSettings(const std::string& setupValues, Options o = {}, const HostExtras& extras = {}) {
    const fs::path host = dir_ / ("host" + std::to_string(++hosts_));
    fs::create_directories(host / "drives" / "C" / "Groundwork");
    fs::create_directories(host / "registry");
    nlohmann::json h = {
        {"name", "GWKHOST"},
        {"os", {{"bits", 64}}},
        {"process_bits", 64},
        {"program_folder", "C:\\Groundwork"},
        {"wmi", {{"root\\cimv2", {{"Win32_OperatingSystem", {{{"OSArchitecture", "64-bit"}}}}}}}}};
    h.update(extras.members);
    std::ofstream(host / "host.json") << h.dump();
    for (const auto& [path, content] : extras.files) {
      fs::create_directories((host / path).parent_path());
      std::ofstream(host / path, std::ios::binary) << content;
    }
    std::ofstream(host / "registry" / "10-setup.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << (setupValues.empty() ? std::string()
                                : "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup]\r\n" + setupValues + "\r\n")
        << extras.registry;
    zyn::platform::SetCurrent(zyn::platform::LoadInstallation(host));
    options_ = o;
    settings_ = std::make_unique<Settings>(logger_, options_);
    return *settings_;
  }
  Preferences& makePreferences(const std::string& companyName = "") {
    preferences_ = std::make_unique<Preferences>(logger_, (dir_ / "prefs.txt").string());
    zyn::Dict info;
    Preferences::setRegistrationInfoCompanyName(info, companyName);
    preferences_->setRegistrationInfo(info);
    return *preferences_;
  }
  std::string log() const { return log_->text(); }

  fs::path dir_;
  int hosts_ = 0;
  Options options_;
  std::unique_ptr<Settings> settings_;
  std::unique_ptr<Preferences> preferences_;
  std::shared_ptr<zyn::MemoryTextStream> log_;
  std::shared_ptr<zyn::Logger> logger_;
};

// A check whose issues are given from outside, as its probing would add them.
class Found : public BaseCheck {
 public:
  Found(const CheckServices& s, std::string descr, std::vector<Issue> issues)
      : BaseCheck(s, std::move(descr), checkContextAll) {
    for (auto& [status, message] : issues) addIssue(status, message);
  }
  void executeCheck() override {}
};

// The issues a check is expected to give, by status.
using Issues = std::vector<BaseCheck::Issue>;
inline Issues Errors(std::vector<std::string> messages) {
  Issues out;
  for (auto& m : messages) out.emplace_back(checkStatusError, std::move(m));
  return out;
}
inline Issues Warnings(std::vector<std::string> messages) {
  Issues out;
  for (auto& m : messages) out.emplace_back(checkStatusWarning, std::move(m));
  return out;
}

}  // namespace groundwork::test
