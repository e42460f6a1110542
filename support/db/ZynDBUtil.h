// Database discovery: from the main server's host name to the installation's SQL
// databases. The main server's registry tells PostgreSQL or SQL Server and the database
// host; the finder probes that host's addresses with the administrator account until a
// connection works, then lists the databases, looks them up by role and opens them.
//
// Administrator passwords never reach a log line or an error text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "support/sql/SQLConnection.h"
#include "support/core/Value.h"
#include "support/xml/XMLUtil.h"
#include "support/sql/dbPostgreSQL.h"

namespace zyn::ZynDBUtil {

// Selectors of getDatabaseNames.
enum DatabaseSelector : int { kAllDatabases = 0, kZynaroDatabases = 1, kItemStoreDatabases = 2 };

// An account ("domain\user") and its password; registry reads run impersonated as it.
struct RegistryCredentials {
  std::string account, password;
};

// The server interface's wrapper of the core server. No program passes one; when given,
// the finder takes the database host, the main server and the server's name from it.
class CoreServer {
 public:
  virtual ~CoreServer() = default;
  virtual std::string getSQLServerProperty() = 0;  // the database host
  virtual std::string getMainServer() = 0;         // the installation's first computer
  virtual Element xml() = 0;                       // attribute "name": the server's name
};

// The fallback PostgreSQL password, tried after the outside module's. A setting: the key
// "postgres_fallback_password" of the JSON file named by ZYN_DB_SETTINGS; "kx" when the
// variable is unset or the file has no such key. A file that cannot be read or parsed is
// an OSError naming the file.
inline constexpr const char* kSettingsEnv = "ZYN_DB_SETTINGS";
inline constexpr const char* kFallbackPasswordKey = "postgres_fallback_password";
std::string FallbackPostgresPassword();
// The PostgreSQL ports to probe, when the settings file names them (key "postgres_ports", a
// list of port numbers): for an engine that listens elsewhere than the product's ports.
inline constexpr const char* kPostgresPortsKey = "postgres_ports";
std::optional<std::vector<int>> SettingsPostgresPorts();

// The IPv4 addresses of a host in the resolver's order, as the host layer resolves them
// (platform::Installation::resolveIPv4): an address text stands for itself. A name that
// does not resolve is WindowsError 11001.
std::vector<std::string> ResolveIPv4(const std::string& host);

// Where the finders reach outside. The defaults are the real facilities; tests replace
// single members. The functions must not log what they are given.
struct FinderOptions {
  std::function<std::vector<std::string>(const std::string& host)> resolve = ResolveIPv4;
  // The outside module ZynITF.
  std::function<std::string(const std::string& hostOrAddress)> complexSAPassword;
  std::function<std::string(const std::string& address)> saPassword;
  // Opens an SQL Server connection from an ADO connection string, or fails.
  std::function<std::unique_ptr<SQLConnection>(const std::string& connectionString, int cmdTimeOut,
                                                bool legacy)>
      openSQLServer;
  // Opens a PostgreSQL connection, or fails.
  std::function<std::unique_ptr<dbPostgreSQL::Connection>(const dbPostgreSQL::ConnectParams&)> openPostgreSQL;
  // One registry value as getRegistryValue reads it (none: the key opens in neither view;
  // a missing value is WindowsError 2).
  std::function<Value(const std::string& host, const std::string& key, const std::string& valueName,
                      const std::optional<RegistryCredentials>& credentials)>
      readRegistry;
  // Absent: the setting (FallbackPostgresPassword).
  std::optional<std::string> fallbackPassword;
  // PostgreSQL ports in probe order; absent: the setting (SettingsPostgresPorts), else
  // 5434 then 5432 (the older form: 5432).
  std::optional<std::vector<int>> postgresPorts;

  FinderOptions();
};

// ---- the registry's decision ----

// PostgreSQL (true) or SQL Server (false), by the decision table of the Setup key's
// ReleaseID and UsePostgreSQL. Registry failures other than a missing value, and a
// ReleaseID part that is not a whole number, are errors.
bool getIsPGFromRegistry(const std::string& mainServer,
                         const std::optional<RegistryCredentials>& credentials = std::nullopt,
                         const FinderOptions& options = {});
// The database host: SQLServerHost of the Setup key, the main server when that value is
// missing or the registry is not accessible, absent when the key opens in neither view.
std::optional<std::string> getSQLServerFromRegistry(const std::string& mainServer,
                                                    const std::optional<RegistryCredentials>& credentials = std::nullopt,
                                                    const FinderOptions& options = {});
// InstanceName of the root key when present and not empty, else "SQLEXPRESS".
std::string getInstanceNameFromRegistry(const std::string& mainServer,
                                        const std::optional<RegistryCredentials>& credentials = std::nullopt,
                                        const FinderOptions& options = {});
// ReleaseID above 12.79.0, compared part by part (the shorter list is the lower when one
// begins the other). ValueError for a part that is not a whole number.
bool releaseAbove12_79(const std::string& releaseID);

// OLE DB providers to try, from the SQL Server client versions on the local machine.
std::vector<std::string> getProviders();
std::string getProvider();

// The local host's name as the hostname command prints it there (the host layer runs it);
// empty on failure.
std::string getLocalHost();

// An error line when a logger is given.
void logError(const std::shared_ptr<Logger>& logger, const std::string& message);

// The database of a role among dbnames: "FW_" + role (the reporting and statistics roles
// without the prefix), with "_" + server when a server name is given and that database
// exists; else the one name that is the lookup name or the lookup name, "_" and more.
// Several or none log an error and give absent.
std::optional<std::string> getZynDatabaseName(const std::shared_ptr<Logger>& logger,
                                              const std::vector<std::string>& dbnames,
                                              const std::string& databaseName,
                                              const std::optional<std::string>& server = std::nullopt);

// ---- finders ----

class ConnectionFinder_Base {
 public:
  virtual ~ConnectionFinder_Base() = default;
  ConnectionFinder_Base(const ConnectionFinder_Base&) = delete;
  ConnectionFinder_Base& operator=(const ConnectionFinder_Base&) = delete;

  virtual const char* dbtype() const = 0;  // "SQLServer" or "PostgreSQL"
  const std::string& server() const { return server_; }  // the database host as given
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }  // the one that worked
  const std::string& address() const { return address_; }    // empty until one worked
  const std::optional<std::string>& version() const { return version_; }
  const std::optional<std::string>& zynaroServerName() const { return zynaroServerName_; }
  // The whole number before the first point of the version; 0 when unknown.
  int majorVersion() const;
  bool ok() const { return version_.has_value(); }

  // The names the selector takes, in the engine's order: item-store databases begin with
  // "FW_", the server's databases also with "Reporting_" or "DataStatistics_".
  std::vector<std::string> getDatabaseNames(int selector = kZynaroDatabases) const;
  std::optional<std::string> getDatabaseName(const std::string& role) const;
  std::optional<std::string> getZynaroServerDatabaseName() const { return getDatabaseName("ZynaroServer"); }
  std::optional<std::string> getZynaroLoggingDatabaseName() const { return getDatabaseName("DefaultLoggingServer"); }
  std::optional<std::string> getZynaroStorageDatabaseName() const { return getDatabaseName("DefaultStorageServer"); }
  std::optional<std::string> getZynaroNotificationDatabaseName() const {
    return getDatabaseName("DefaultNotificationServer");
  }
  std::optional<std::string> getZynaroJobStoreDatabaseName() const { return getDatabaseName("DefaultJobStoreServer"); }
  std::optional<std::string> getZynaroAccountDatabaseName() const { return getDatabaseName("AccountServer"); }
  std::optional<std::string> getZynaroReportingDatabaseName() const { return getDatabaseName("Reporting"); }
  std::optional<std::string> getZynaroDataStatisticsDatabaseName() const { return getDatabaseName("DataStatistics"); }

  // A new connection to a database of the server found; the caller closes it. Fails when
  // nothing was found or the engine refuses.
  virtual std::unique_ptr<SQLConnection> openDatabase(const std::string& database, int cmdTimeOut = 30) const = 0;
  // Drops every database of getDatabaseNames(), logging each statement at INFO first.
  virtual void dropDatabases(const std::shared_ptr<Logger>& logger) = 0;

  const std::vector<std::string>& databaseNames() const { return dbnames_; }

 protected:
  ConnectionFinder_Base(std::string server, std::string user, std::shared_ptr<Logger> logger,
                        std::optional<std::string> zynaroServerName, FinderOptions options);
  void requireFound() const;

  std::string server_, user_, password_, address_;
  std::shared_ptr<Logger> logger_;
  std::optional<std::string> zynaroServerName_, version_;
  std::vector<std::string> dbnames_;
  FinderOptions options_;
};

// SQL Server: the account "sa", probed over addresses, providers and passwords with a
// one-second connect time-out each.
class ConnectionFinder_ADO2 : public ConnectionFinder_Base {
 public:
  // legacy: the diagnostics program's older connection form for openDatabase.
  ConnectionFinder_ADO2(const std::string& server, std::shared_ptr<Logger> logger = nullptr,
                        std::optional<std::string> zynaroServerName = std::nullopt,
                        std::optional<std::string> instanceName = std::nullopt, FinderOptions options = {},
                        bool legacy = false);

  const char* dbtype() const override { return "SQLServer"; }
  const std::optional<std::string>& instanceName() const { return instance_; }  // absent unless found
  const std::string& provider() const { return provider_; }
  bool isSQL2005() const { return majorVersion() == 9; }
  bool isSQL2008() const { return majorVersion() == 10; }
  bool isSQL2016() const { return majorVersion() == 13; }

  // The connection string of what worked, with the database (empty: the login's default).
  // Logged at DEBUG with the password masked; returned unmasked.
  std::string getConnectionStringForDatabase(const std::string& database) const;
  std::unique_ptr<SQLConnection> openDatabase(const std::string& database, int cmdTimeOut = 30) const override;
  void dropDatabases(const std::shared_ptr<Logger>& logger) override;

 private:
  std::optional<std::string> instance_;
  std::string provider_;
  bool legacy_;
};

// How a PostgreSQL finder probes and lists.
struct PostgresProbe {
  bool useZynITF = true;   // try the outside module's password before the fallback
  bool legacy = false;     // no connect time-out, no application name
  bool withTemplates = false;  // list template databases too
};

// PostgreSQL: the account "postgres", probed over addresses, passwords and ports.
class ConnectionFinder_Postgresql : public ConnectionFinder_Base {
 public:
  ConnectionFinder_Postgresql(const std::string& server, std::shared_ptr<Logger> logger = nullptr,
                              std::optional<std::string> zynaroServerName = std::nullopt,
                              FinderOptions options = {}, PostgresProbe probe = {});

  const char* dbtype() const override { return "PostgreSQL"; }
  const std::vector<int>& ports() const { return ports_; }
  int port() const { return port_; }  // 0 until one worked

  // cmdTimeOut has no effect here.
  std::unique_ptr<SQLConnection> openDatabase(const std::string& database, int cmdTimeOut = 30) const override;
  std::unique_ptr<dbPostgreSQL::Connection> openPostgres(const std::string& database) const;
  void dropDatabases(const std::shared_ptr<Logger>& logger) override;

 private:
  dbPostgreSQL::ConnectParams params(const std::string& address, const std::string& database,
                                     const std::string& password, int port) const;
  std::vector<int> ports_;
  int port_ = 0;
  PostgresProbe probe_;
};

// The finder of the installation whose main server is `server` (or, with vod, the one the
// core server names): PostgreSQL when found, else absent; SQL Server whenever a database
// host is known, found or not (test ok()). Registry failures other than a missing value
// are errors, and so is a database host that does not resolve.
std::unique_ptr<ConnectionFinder_Base> ConnectionFinder(const std::string& server = {},
                                                        std::shared_ptr<Logger> logger = nullptr,
                                                        CoreServer* vod = nullptr,
                                                        const std::optional<RegistryCredentials>& credentials = std::nullopt,
                                                        const FinderOptions& options = {});
inline std::unique_ptr<ConnectionFinder_Base> SQLConnectionFinder(
    const std::string& server = {}, std::shared_ptr<Logger> logger = nullptr, CoreServer* vod = nullptr,
    const std::optional<RegistryCredentials>& credentials = std::nullopt, const FinderOptions& options = {}) {
  return ConnectionFinder(server, std::move(logger), vod, credentials, options);
}

// The diagnostics program's older form of this module: PostgreSQL only when UsePostgreSQL
// is 1; its PostgreSQL finder tries only the fallback password on port 5432 without a
// connect time-out and lists the template databases too.
namespace Older {
bool getIsPGFromRegistry(const std::string& mainServer,
                         const std::optional<RegistryCredentials>& credentials = std::nullopt,
                         const FinderOptions& options = {});
std::unique_ptr<ConnectionFinder_Base> ConnectionFinder(const std::string& server = {},
                                                        std::shared_ptr<Logger> logger = nullptr,
                                                        CoreServer* vod = nullptr,
                                                        const std::optional<RegistryCredentials>& credentials = std::nullopt,
                                                        const FinderOptions& options = {});
}  // namespace Older

}  // namespace zyn::ZynDBUtil
