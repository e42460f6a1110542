// Readiness checks of a host for a server installation or an upgrade: the base of every
// check, the sequence that runs them, the SQL Server facts the checks and the status report
// share, and the status report itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "groundwork/Groundwork.h"
#include "support/db/ZynDBUtil.h"
#include "support/db/ZynIS2.h"

namespace zyn {
class LogClock;
}

namespace groundwork {

class Preferences;
class Settings;

// Status of an issue. Issues carry only warnings and errors.
inline constexpr int checkStatusNotExecuted = 0;
inline constexpr int checkStatusOK = 1;
inline constexpr int checkStatusWarning = 2;
inline constexpr int checkStatusError = 3;

// Contexts of a check, tested bitwise against the wanted one.
inline constexpr int checkContextNewInstall = 1;
inline constexpr int checkContextUpgrade = 2;
inline constexpr int checkContextAll = -1;

// A data file above this size blocks the upgrade of an edition with that limit.
inline constexpr double MAX_FILESIZE_GB = 9.0;
// Command time-out of the checks' database connections, seconds.
inline constexpr int kCheckCommandTimeOut = 300;

using DatabaseFinder = zyn::ZynDBUtil::ConnectionFinder_Base;

// What every check is built from. The finder is none on a new installation.
struct CheckServices {
  std::shared_ptr<zyn::Logger> logger;
  Preferences* preferences = nullptr;
  Settings* settings = nullptr;
  const Options* options = nullptr;
  DatabaseFinder* finder = nullptr;
};

class BaseCheck {
 public:
  using Issue = std::pair<int, std::string>;  // status, message

  BaseCheck(const CheckServices& services, std::string shortDescription, int context);
  virtual ~BaseCheck() = default;
  BaseCheck(const BaseCheck&) = delete;
  BaseCheck& operator=(const BaseCheck&) = delete;

  const std::string& shortDescription() const { return shortDescription_; }
  const std::vector<Issue>& issues() const { return issues_; }
  int context() const { return context_; }
  bool has_status(int level) const;
  bool has_errors() const { return has_status(checkStatusError); }
  bool has_warnings() const { return has_status(checkStatusWarning); }
  // The check's probing; the base finds nothing.
  virtual void executeCheck() {}
  // "[descr=...]"
  std::string str() const;

 protected:
  void addIssue(int status, std::string message) { issues_.emplace_back(status, std::move(message)); }
  void addError(std::string message) { addIssue(checkStatusError, std::move(message)); }
  void addWarning(std::string message) { addIssue(checkStatusWarning, std::move(message)); }

  std::shared_ptr<zyn::Logger> logger_;
  Preferences* preferences_;
  Settings* settings_;
  const Options* options_;
  DatabaseFinder* finder_;
  std::string hostName_;

 private:
  std::string shortDescription_;
  int context_;
  std::vector<Issue> issues_;
};

using CheckPtr = std::shared_ptr<BaseCheck>;
using CheckList = std::vector<CheckPtr>;

// The check classes. Their probing is defined with the host and installation checks
// (gwk_host_checks.cc holds the host's own checks, gwk_install_checks.cc the installation
// and database checks).
#define GWK_DECLARE_PROBING_CHECK(Name)                 \
  class Name : public BaseCheck {                       \
   public:                                              \
    explicit Name(const CheckServices& services);       \
    void executeCheck() override;                       \
  }
GWK_DECLARE_PROBING_CHECK(ZynaroRolesCheck);
GWK_DECLARE_PROBING_CHECK(AdminCheck);
GWK_DECLARE_PROBING_CHECK(DisksCheck);
GWK_DECLARE_PROBING_CHECK(DomainControllerCheck);
GWK_DECLARE_PROBING_CHECK(FileSharingCheck);
GWK_DECLARE_PROBING_CHECK(FontsCheck);
GWK_DECLARE_PROBING_CHECK(NetworkCheck);
GWK_DECLARE_PROBING_CHECK(PlatformCheck);
GWK_DECLARE_PROBING_CHECK(ProductCheck);
GWK_DECLARE_PROBING_CHECK(ReleaseStatusCheck);
GWK_DECLARE_PROBING_CHECK(RemoteDesktopServicesCheck);
GWK_DECLARE_PROBING_CHECK(SqlServerInstanceCheck);
GWK_DECLARE_PROBING_CHECK(SqlServerLockedCheck);
GWK_DECLARE_PROBING_CHECK(SqlServerMultipleServicesCheck);
GWK_DECLARE_PROBING_CHECK(SupportedTaskProcessorsCheck);
GWK_DECLARE_PROBING_CHECK(UMServiceCheck);
GWK_DECLARE_PROBING_CHECK(WindowsUpdateCheck);
#undef GWK_DECLARE_PROBING_CHECK

// One entry of the sequence: how to build the check and whether a satellite runs it.
struct CheckEntry {
  std::function<CheckPtr(const CheckServices&)> make;
  bool onSatellite = false;
};
// The sequence in run order (WindowsUpdateCheck is not part of it).
const std::vector<CheckEntry>& checkSequence();

using ProgressCallback = std::function<void(const std::string& text)>;

// Builds the sequence for the host, runs the checks of the wanted context in order and
// returns them. `sequence`: nullptr for checkSequence().
CheckList executeChecks(const ProgressCallback& progress, const std::shared_ptr<zyn::Logger>& logger,
                        Preferences& preferences, Settings& settings, const Options& options,
                        DatabaseFinder* finder, int wantedContext,
                        const std::vector<CheckEntry>* sequence = nullptr);

CheckList getErrorChecks(const std::shared_ptr<zyn::Logger>& logger, const CheckList* checks);
CheckList getWarningChecks(const std::shared_ptr<zyn::Logger>& logger, const CheckList* checks);

// ---- SQL Server facts ----

struct SqlServerVersionInfo {
  std::string version;  // first line of @@VERSION
  std::string edition;  // fourth line, lower case
  bool is2008 = false;
  bool isSQLExpressEdition = false;
  bool is2008StandardVerson = false;
};

struct DatabaseFileSize {
  std::string database;
  std::string fileName;  // logical file name
  double sizeGB = 0;
  bool exceeds = false;
};

struct DatabaseSizeInfo {
  std::vector<DatabaseFileSize> databases;
  bool has_database_which_exceeds_limit = false;
};

// Each part is present only when all its queries succeeded.
struct DatabaseInfo {
  std::optional<SqlServerVersionInfo> versionInfo;
  std::optional<DatabaseSizeInfo> sizeInfo;
};

// Never raises. Empty without a finder, without a connection, or on a PostgreSQL server.
DatabaseInfo getDatabaseInfo(const std::shared_ptr<zyn::Logger>& logger, DatabaseFinder* finder);
// A connection to the database (none: the server's default) with the checks' time-out, or
// none. The caller closes it.
std::unique_ptr<zyn::SQLConnection> getConnection(const std::shared_ptr<zyn::Logger>& logger,
                                                  DatabaseFinder* finder,
                                                  const std::optional<std::string>& database);

// The text cut at every separator (n separators give n + 1 parts).
std::vector<std::string> splitText(const std::string& text, char sep);
// A whole number from a column or a text: optional sign, digits, surrounding blanks; none
// for anything else.
std::optional<std::int64_t> wholeNumber(const zyn::Value& v);

// The values that occur more than once, each once, ascending.
std::vector<std::string> getDupes(std::vector<std::string> values);
// month/day/year at midnight, or none.
std::optional<std::chrono::year_month_day> getInstalledDateAsDate(const std::shared_ptr<zyn::Logger>& logger,
                                                                  const std::optional<std::string>& text);
// The node at a "/"-joined path of names: each step the child structure, else the property
// of that name; the walk stops at the first step that cannot be taken.
zyn::IS2Item resolvePath(const zyn::IS2StructPtr& root, const std::string& path);

// Against the item store's storage database (SQL Server).
extern const char* const RESOURCE_CATEGORY_OVERVIEW_QUERY;
extern const char* const RESDESCRIPTION_RESOURCES_QUERY;  // one integer parameter: the category uuid

// ---- the status report ----

inline constexpr int srNrColumns = 80;
inline constexpr char srUnderLineChar = '*';
// The ANSI code page the report is written in.
inline constexpr int kReportCodePage = 1252;

class StatusReport {
 public:
  // `checks` may be null. `clock`: nullptr for the system clock.
  StatusReport(std::shared_ptr<zyn::Logger> logger, DatabaseFinder* finder, const Options& options,
               Preferences& preferences, Settings& settings, const CheckList* checks,
               std::shared_ptr<const zyn::LogClock> clock = nullptr);

  std::string fileName() const { return fileName_; }
  // Writes the report into the folder, replacing one of the same name; its full path, or
  // "" when writing failed.
  std::string create(const std::string& folder);

 private:
  std::vector<std::string> lines();

  std::shared_ptr<zyn::Logger> logger_;
  DatabaseFinder* finder_;
  const Options& options_;
  Preferences& preferences_;
  Settings& settings_;
  const CheckList* checks_;
  std::shared_ptr<const zyn::LogClock> clock_;
  bool isNewInstall_;
  std::string fileName_;
};

// "%d, %b %Y %H:%M:%S" with English month names, whatever the locale.
std::string reportTime(const std::tm& t);
// UTF-8 text in the report's code page; characters it lacks become "?".
std::string toReportCodePage(std::string_view utf8);

}  // namespace groundwork
