/*
 * Finds an installation's SQL Server or PostgreSQL server and opens, lists or drops its databases.
 * Find settles the main server and database host, lets the registry readers choose the engine, and
 * builds the matching finder. The finder's constructor does the whole search: FirstSuccess tries
 * address, login and port or provider combinations, and the working one is stored in the members
 * together with the version and the database names. Later calls such as openDatabase and
 * dropDatabases reuse those stored values and never probe again, so they need a finder whose
 * search succeeded. Outside access in the search goes mostly through the functions in
 * FinderOptions, which can be replaced one by one.
 */
#include "support/db/ZynDBUtil.h"
#include "support/core/TextUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/sql/ADO2.h"
#include "support/sql/SQLQueryLog.h"
#include "support/host/W32Registry.h"
#include "support/host/ZynRegistry.h"
#include "platform/Host.h"
#include "platform/ZynITF.h"

namespace zyn::ZynDBUtil {

namespace {

constexpr const char* kDefaultFallbackPassword = "kx";
constexpr int kNotFound = 2;  // ERROR_FILE_NOT_FOUND: the value is missing

// A registry value read: the key did not open, the value is missing, or its data.
struct SetupRead {
  enum State { NoKey, Missing, Present } state;
  // Filled only for Present; in the other two states it is a default Value and must not be
  // interpreted.
  Value data;
};

// Turns the reader's outcomes into a state the callers can switch on: a none result becomes NoKey,
// WindowsError 2 becomes Missing, and a value becomes Present. Any other WindowsError goes on to
// the caller, so a failing registry is not mistaken for an absent setting.
SetupRead ReadValue(const FinderOptions& o, const std::string& host, const std::string& key,
                    const std::string& name, const std::optional<RegistryCredentials>& creds) {
  try {
    Value v = o.readRegistry(host, key, name, creds);
    if (v.isNone()) return {SetupRead::NoKey, {}};
    return {SetupRead::Present, std::move(v)};
  } catch (const WindowsError& e) {
    if (e.winerror == kNotFound) return {SetupRead::Missing, {}};
    // The original error code is kept, so a caller can still test winerror; only the text gains
    // the value name and the host.
    throw WindowsError(e.winerror, "reading " + name + " on " + host + " failed: " + e.what());
  }
}

// Given credentials settle the question without a check. If they turn out not to work, that shows
// up in the read that follows, not here.
bool HaveAccess(const std::string& host, const std::optional<RegistryCredentials>& creds) {
  return creds.has_value() || haveRegistryAccess(host);
}

// UsePostgreSQL as a number; text of digits is taken too.
std::int64_t AsNumber(const Value& v, const std::string& host) {
  if (v.isInt() || v.isBool()) return v.isBool() ? v.asBool() : v.asInt();
  if (v.isText()) {
    const std::string t = Trim(v.asText());
    // Only plain digits pass after trimming: " 1 " gives 1, while "", "-1" and "1.0" reach the
    // ValueError below.
    if (!t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::strtoll(t.c_str(), nullptr, 10);
  }
  throw ValueError("UsePostgreSQL on " + host + " is not a number: " + v.repr());
}

std::string AsText(const Value& v) { return v.isText() ? v.asText() : v.str(); }

std::unique_ptr<SQLConnection> OpenADO(const std::string& connectionString, int cmdTimeOut, bool legacy) {
  ADO2::ConnectionOptions o;
  o.cmdTimeOut = cmdTimeOut;
  o.legacy = legacy;
  return std::make_unique<ADO2::Connection>(connectionString, o);
}

// Returns the concrete connection type, not SQLConnection, because dropDatabases needs its
// setIsolationLevel.
std::unique_ptr<dbPostgreSQL::Connection> OpenPG(const dbPostgreSQL::ConnectParams& p) {
  return std::make_unique<dbPostgreSQL::Connection>(p);
}

Value ReadRegistry(const std::string& host, const std::string& key, const std::string& name,
                   const std::optional<RegistryCredentials>& creds) {
  return creds ? getRegistryValue(key, name, host, std::nullopt, creds->account, creds->password)
               : getRegistryValue(key, name, host);
}

// The first success of open(address, m, i) over the addresses, middle(address) and
// inner(address), nested in that order. A failed try is silent: only the result tells.
template <class Middle, class Inner, class Open>
auto FirstSuccess(const std::vector<std::string>& addresses, Middle middle, Inner inner, Open open)
    -> decltype(open(addresses.front(), middle(addresses.front()).front(), inner(addresses.front()).front())) {
  // With no addresses the loop is skipped and the result is null. The front() calls in the return
  // type are never executed, so an empty list does no harm there.
  for (const std::string& address : addresses) {
    // Both lists are built once per address and outside the try. An exception from building them
    // therefore ends the whole search, unlike one from open.
    const auto ms = middle(address);
    const auto is = inner(address);
    for (const auto& m : ms)
      for (const auto& i : is) {
        try {
          // A null connection counts as a failed try just as an exception does, and the search
          // moves on to the next combination.
          if (auto con = open(address, m, i)) return con;
        } catch (const std::exception&) {
        }
      }
  }
  return nullptr;
}

// The host facts the finder starts from.
struct Origin {
  std::string mainServer;
  std::optional<std::string> dbHost;  // filled later without vod
  std::optional<std::string> serverName;
};

// With a vod the server argument is ignored, because the core server names its own main server.
// Without one, dbHost and serverName stay absent and Find fills in dbHost from the registry.
Origin OriginOf(const std::string& server, CoreServer* vod) {
  Origin o;
  if (!vod) {
    o.mainServer = server;
    return o;
  }
  o.dbHost = vod->getSQLServerProperty();
  o.mainServer = vod->getMainServer();
  o.serverName = vod->xml().getAttribute_None("name");
  return o;
}

// Both forms of the module: the older one decides by UsePostgreSQL alone and probes
// PostgreSQL with the fallback password only.
std::unique_ptr<ConnectionFinder_Base> Find(const std::string& server, std::shared_ptr<Logger> logger, CoreServer* vod,
                                            const std::optional<RegistryCredentials>& creds,
                                            const FinderOptions& options, bool older) {
  Origin origin = OriginOf(server, vod);
  if (!vod) origin.dbHost = getSQLServerFromRegistry(origin.mainServer, creds, options);
  // The engine is decided before the host is checked, so a registry error or an unreadable
  // UsePostgreSQL is reported even when no database host is known.
  const bool pg = older ? Older::getIsPGFromRegistry(origin.mainServer, creds, options)
                        : getIsPGFromRegistry(origin.mainServer, creds, options);
  // An SQLServerHost value that is present but empty arrives here as an empty string and is
  // treated like an absent host.
  if (!origin.dbHost || origin.dbHost->empty()) return nullptr;
  if (pg) {
    PostgresProbe probe;
    if (older) probe = PostgresProbe{.useZynITF = false, .legacy = true, .withTemplates = true};
    auto f = std::make_unique<ConnectionFinder_Postgresql>(*origin.dbHost, logger, origin.serverName, options, probe);
    if (!f->ok()) return nullptr;
    return f;
  }
  // Read only on the SQL Server path; a PostgreSQL server is told apart by its port instead.
  const std::string instance = getInstanceNameFromRegistry(origin.mainServer, creds, options);
  return std::make_unique<ConnectionFinder_ADO2>(*origin.dbHost, logger, origin.serverName, instance, options, older);
}

}  // namespace

// ---- settings and outside facilities ----

namespace {

// The settings file as a JSON object; none when ZYN_DB_SETTINGS is unset.
std::optional<nlohmann::json> DatabaseSettings() {
  // The file is read anew on each call, so nothing is cached between finders. An empty variable
  // counts as unset.
  const char* file = std::getenv(kSettingsEnv);
  if (!file || !*file) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw OSError(std::string("database settings ") + file + ": cannot be read (" + std::strerror(errno) + ")");
  // The false argument turns off the parser's exceptions. Bad JSON comes back as a discarded
  // value, which the next check turns into an OSError naming the file.
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    throw OSError(std::string("database settings ") + file + ": not a JSON object");
  return j;
}

// Call this only after DatabaseSettings has returned an object: the variable is then known to be
// set, and getenv must not give null when the text is built.
[[noreturn]] void BadSetting(const char* key, const char* what) {
  throw OSError(std::string("database settings ") + std::getenv(kSettingsEnv) + ": " + key + " must be " + what);
}

}  // namespace

std::string FallbackPostgresPassword() {
  const auto j = DatabaseSettings();
  if (!j) return kDefaultFallbackPassword;
  const auto it = j->find(kFallbackPasswordKey);
  if (it == j->end()) return kDefaultFallbackPassword;
  // The message names the key and the expected type but not the value found, which keeps the
  // setting's content out of the error text.
  if (!it->is_string()) BadSetting(kFallbackPasswordKey, "text");
  return it->get<std::string>();
}

std::optional<std::vector<int>> SettingsPostgresPorts() {
  const auto j = DatabaseSettings();
  if (!j) return std::nullopt;
  const auto it = j->find(kPostgresPortsKey);
  if (it == j->end()) return std::nullopt;
  std::vector<int> ports;
  // An empty list is an error, not a request to probe nothing. To get the default ports, the key
  // has to be left out.
  if (!it->is_array() || it->empty()) BadSetting(kPostgresPortsKey, "a list of port numbers");
  for (const auto& p : *it) {
    // The type is tested first, so "5432" as text and 5432.0 are both refused. The range is
    // checked on 64 bits before narrowing to int, so a value such as 4294972728 cannot wrap round
    // to 5432.
    if (!p.is_number_integer() || p.get<std::int64_t>() < 1 || p.get<std::int64_t>() > 65535)
      BadSetting(kPostgresPortsKey, "a list of port numbers");
    ports.push_back(p.get<int>());
  }
  return ports;
}

std::vector<std::string> ResolveIPv4(const std::string& host) {
  return WinCall([&] { return platform::Current().resolveIPv4(host); });
}

FinderOptions::FinderOptions()
    : complexSAPassword([](const std::string& h) { return platform::ZynITF::GetComplexSAPassword(h); }),
      saPassword([](const std::string& a) { return platform::ZynITF::GetSAPassword(a); }),
      openSQLServer(OpenADO),
      openPostgreSQL(OpenPG),
      readRegistry(ReadRegistry) {}

// ---- the registry's decision ----

bool releaseAbove12_79(const std::string& releaseID) {
  std::vector<std::int64_t> parts;
  const std::string text = Trim(releaseID);
  size_t i = 0;
  while (true) {
    const size_t dot = text.find('.', i);
    // A leading, trailing or doubled point yields an empty part: "12.79." splits into "12", "79"
    // and "", and the last one raises the ValueError. The limit of nine digits keeps the
    // conversion far from overflow.
    const std::string part = text.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (part.empty() || part.size() > 9 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
      throw ValueError("ReleaseID \"" + releaseID + "\": \"" + part + "\" is not a whole number");
    parts.push_back(std::strtoll(part.c_str(), nullptr, 10));
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  const std::vector<std::int64_t> limit{12, 79, 0};
  return std::lexicographical_compare(limit.begin(), limit.end(), parts.begin(), parts.end());
}

bool getIsPGFromRegistry(const std::string& mainServer, const std::optional<RegistryCredentials>& creds,
                         const FinderOptions& options) {
  // Without registry access the answer is PostgreSQL; the older form below answers SQL Server in
  // the same case.
  if (!HaveAccess(mainServer, creds)) return true;
  // Both values are read before either is judged, so a failure to read ReleaseID is reported even
  // when UsePostgreSQL alone would decide.
  const SetupRead release = ReadValue(options, mainServer, hklmSetup, "ReleaseID", creds);
  const SetupRead usePG = ReadValue(options, mainServer, hklmSetup, "UsePostgreSQL", creds);
  switch (usePG.state) {
    // An explicit UsePostgreSQL outranks the release. Here every number but 0 means PostgreSQL, so
    // 2 gives true, whereas the older form accepts only 1.
    case SetupRead::Present: return AsNumber(usePG.data, mainServer) != 0;
    case SetupRead::NoKey: return true;
    case SetupRead::Missing: break;
  }
  // Reached only when the key opened but UsePostgreSQL is missing. If ReleaseID is missing as
  // well, the answer is SQL Server; otherwise the release number decides.
  switch (release.state) {
    case SetupRead::Missing: return false;
    case SetupRead::NoKey: return true;
    case SetupRead::Present: break;
  }
  const std::string id = AsText(release.data);
  // A blank ReleaseID has to be caught before the comparison, which would reject it with a
  // ValueError.
  if (Trim(id).empty()) return true;
  return releaseAbove12_79(id);
}

std::optional<std::string> getSQLServerFromRegistry(const std::string& mainServer,
                                                    const std::optional<RegistryCredentials>& creds,
                                                    const FinderOptions& options) {
  if (!HaveAccess(mainServer, creds)) return mainServer;
  const SetupRead host = ReadValue(options, mainServer, hklmSetup, "SQLServerHost", creds);
  switch (host.state) {
    case SetupRead::NoKey: return std::nullopt;
    case SetupRead::Missing: return mainServer;
    case SetupRead::Present: break;
  }
  return AsText(host.data);
}

std::string getInstanceNameFromRegistry(const std::string& mainServer, const std::optional<RegistryCredentials>& creds,
                                        const FinderOptions& options) {
  // No access, no key, a missing value and an empty one all end in the default below. Other
  // registry errors still pass out of ReadValue.
  if (HaveAccess(mainServer, creds)) {
    const SetupRead name = ReadValue(options, mainServer, hklmRoot, "InstanceName", creds);
    if (name.state == SetupRead::Present && !AsText(name.data).empty()) return AsText(name.data);
  }
  return "SQLEXPRESS";
}

std::vector<std::string> getProviders() {
  static const std::pair<const char*, const char*> kClients[] = {
      {"HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\130", "SQLNCLI13"},
      {"HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\110", "SQLNCLI11"},
      {"HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\100", "SQLNCLI10"},
      {"HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\90", "SQLNCLI"},
  };
  // The order of the table is the preference: the first key that opens wins, and the rest are not
  // looked at. SQLOLEDB closes the list in either case, so the result is never empty and
  // getProvider can take its front.
  for (const auto& [key, provider] : kClients) {
    try {
      KeyOptions o;
      o.x64 = true;
      Key k(key, std::nullopt, o);
      return {provider, "SQLOLEDB"};
    } catch (const WindowsError&) {
    }
  }
  return {"SQLOLEDB"};
}

std::string getProvider() { return getProviders().front(); }

std::string getLocalHost() {
  try {
    return platform::Current().local().hostnameOutput();
  } catch (const std::exception&) {
    return {};
  }
}

void logError(const std::shared_ptr<Logger>& logger, const std::string& message) {
  if (logger) logger->error(message);
}

std::optional<std::string> getZynDatabaseName(const std::shared_ptr<Logger>& logger,
                                              const std::vector<std::string>& dbnames,
                                              const std::string& databaseName,
                                              const std::optional<std::string>& server) {
  // The reporting and statistics roles keep their name, so "Reporting" stays "Reporting", while
  // "AccountServer" becomes "FW_AccountServer".
  const bool bare = StartsWith(databaseName, "Reporting") || StartsWith(databaseName, "DataStatistics");
  const std::string lookup = bare ? databaseName : "FW_" + databaseName;
  // The server's own database wins even when several servers share the engine: with server "S1",
  // "FW_AccountServer_S1" is returned although "FW_AccountServer_S2" exists too. If the exact name
  // is absent, the general search below still runs.
  if (server) {
    const std::string exact = lookup + "_" + *server;
    if (std::find(dbnames.begin(), dbnames.end(), exact) != dbnames.end()) return exact;
  }
  // A name is the lookup name or the lookup name followed by "_" and a server's name, so
  // that one role's name never takes in another that merely begins alike.
  std::vector<std::string> matches;
  for (const auto& n : dbnames)
    if (n == lookup || StartsWith(n, lookup + "_")) matches.push_back(n);
  // The bare name gets no preference: if both "FW_AccountServer" and "FW_AccountServer_S1" exist
  // and no exact match was found, the result is ambiguous and absent.
  if (matches.size() == 1) return matches.front();
  logError(logger, (matches.empty() ? "No match found for database name " : "Multiple matches found for database name ") +
                       databaseName);
  return std::nullopt;
}

// ---- finders ----

ConnectionFinder_Base::ConnectionFinder_Base(std::string server, std::string user, std::shared_ptr<Logger> logger,
                                             std::optional<std::string> zynaroServerName, FinderOptions options)
    : server_(std::move(server)),
      user_(std::move(user)),
      logger_(std::move(logger)),
      zynaroServerName_(std::move(zynaroServerName)),
      options_(std::move(options)) {}

// An unknown version gives 0 instead of an error: "15.0.2000" gives 15 and "16" gives 16, but
// "16beta" gives 0. At most nine digits are accepted so that atoi stays within int.
int ConnectionFinder_Base::majorVersion() const {
  if (!version_) return 0;
  const std::string head = version_->substr(0, version_->find('.'));
  if (head.empty() || head.size() > 9 ||
      !std::all_of(head.begin(), head.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 0;
  return std::atoi(head.c_str());
}

std::vector<std::string> ConnectionFinder_Base::getDatabaseNames(int selector) const {
  // Only names that begin with the product's prefixes are taken: a database that merely
  // holds "FW_" somewhere is not the server's (and must never be dropped with it).
  std::vector<const char*> prefixes;
  // All names are returned unfiltered here, system databases included. Any selector other than the
  // two named in this method falls to the three-prefix list.
  if (selector == kAllDatabases) return dbnames_;
  if (selector == kItemStoreDatabases)
    prefixes = {"FW_"};
  else
    prefixes = {"FW_", "Reporting_", "DataStatistics_"};
  std::vector<std::string> out;
  for (const auto& n : dbnames_)
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return StartsWith(n, p); }))
      out.push_back(n);
  return out;
}

std::optional<std::string> ConnectionFinder_Base::getDatabaseName(const std::string& role) const {
  return getZynDatabaseName(logger_, dbnames_, role, zynaroServerName_);
}

void ConnectionFinder_Base::requireFound() const {
  // The address serves as the mark of success, since the finders store it only once an open call
  // has returned.
  if (address_.empty())
    throw SQLError(std::string("no ") + dbtype() + " database server was found on " + server_);
}

ConnectionFinder_ADO2::ConnectionFinder_ADO2(const std::string& server, std::shared_ptr<Logger> logger,
                                             std::optional<std::string> zynaroServerName,
                                             std::optional<std::string> instanceName, FinderOptions options,
                                             bool legacy)
    : ConnectionFinder_Base(server, "sa", std::move(logger), std::move(zynaroServerName), std::move(options)),
      provider_(ADO2::DefaultSQLServerProvider),
      legacy_(legacy) {
  // Asked first for the host name as given. Only when that answer is empty are the passwords asked
  // for again by resolved address, further down.
  const std::string complex = options_.complexSAPassword(server_);
  // The provider cannot take such a password; the server counts as not found.
  if (std::any_of(complex.begin(), complex.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 127; }))
    return;
  const std::string instance = instanceName.value_or("");
  const std::vector<std::string> providers = getProviders();
  auto con = FirstSuccess(
      options_.resolve(server_), [&](const std::string&) { return providers; },
      [&](const std::string& address) {
        // With no password for the host, two are tried for each address and provider; otherwise
        // the host's password is the only one.
        return complex.empty()
                   ? std::vector<std::string>{options_.complexSAPassword(address), options_.saPassword(address)}
                   : std::vector<std::string>{complex};
      },
      [&](const std::string& address, const std::string& provider, const std::string& pw) {
        // No database is named, so the login's default is used. The 30 is the command time-out;
        // the appended text sets the connect time-out. The last argument is false even for a
        // legacy finder, whose older form applies only in openDatabase.
        auto c = options_.openSQLServer(
            ADO2::BuildConnectionString_SQLServer(address, user_, pw, {}, instance, provider) + ";Connect Timeout=1",
            30, false);
        // These assignments follow the open, so a try that throws leaves the members as they were.
        address_ = address;
        provider_ = provider;
        password_ = pw;
        return c;
      });
  if (con) {
    const Value v = con->SelectFieldQ("select serverproperty(N'ProductVersion') AS version");
    // A none result is stored as an empty string, not left absent, so ok() still reports a server
    // that answered. Errors in these queries are no longer swallowed and leave the constructor.
    version_ = v.isNone() ? std::string() : AsText(v);
    for (const Value& n : con->SelectFieldListQ("select name from sysdatabases")) dbnames_.push_back(AsText(n));
    // Stored only after a success, which is why instanceName() stays absent for a server that was
    // not found.
    instance_ = instanceName;
    con->Close();
  }
  // A version such as "8.00.2039" has major number 8 and falls back to SQLOLEDB, whichever
  // provider made the connection. An unknown version counts as 0 and does the same.
  if (majorVersion() < 9) provider_ = "SQLOLEDB";
}

// Built from the stored members on each call, without the short connect time-out that the search
// appended.
std::string ConnectionFinder_ADO2::getConnectionStringForDatabase(const std::string& database) const {
  const std::string cs =
      ADO2::BuildConnectionString_SQLServer(address_, user_, password_, database, instance_.value_or(""), provider_);
  if (logger_) logger_->debug("getConnectionStringForDatabase " + database + ": " + MaskConnectionString(cs));
  return cs;
}

std::unique_ptr<SQLConnection> ConnectionFinder_ADO2::openDatabase(const std::string& database, int cmdTimeOut) const {
  requireFound();
  return options_.openSQLServer(getConnectionStringForDatabase(database), cmdTimeOut, legacy_);
}

void ConnectionFinder_ADO2::dropDatabases(const std::shared_ptr<Logger>& logger) {
  // The connection sits in master because SQL Server refuses to drop a database that is in use,
  // and master is not among the names dropped.
  auto con = openDatabase("master");
  // The names are those listed when the finder was built: a database created since is not dropped,
  // and dbnames_ is not updated afterwards. The first failing statement ends the loop, with the
  // earlier drops already done.
  for (const std::string& name : getDatabaseNames()) {
    const std::string stmt = "DROP DATABASE " + QuoteBracketName(name);
    if (logger) logger->info(stmt);
    con->ExecQuery(stmt);
  }
  con->Close();
}

ConnectionFinder_Postgresql::ConnectionFinder_Postgresql(const std::string& server, std::shared_ptr<Logger> logger,
                                                         std::optional<std::string> zynaroServerName,
                                                         FinderOptions options, PostgresProbe probe)
    : ConnectionFinder_Base(server, "postgres", std::move(logger), std::move(zynaroServerName), std::move(options)),
      probe_(probe) {
  // Ports given in the options win, and the settings file is consulted only without them. A
  // malformed list there makes the constructor throw.
  if (!options_.postgresPorts) options_.postgresPorts = SettingsPostgresPorts();
  ports_ = options_.postgresPorts.value_or(probe_.legacy ? std::vector<int>{5432} : std::vector<int>{5434, 5432});
  std::vector<std::string> passwords;
  if (probe_.useZynITF) {
    std::string pw = options_.complexSAPassword(server_);
    std::replace(pw.begin(), pw.end(), ':', '_');
    passwords.push_back(std::move(pw));
  }
  // Added last so that the module's password, when used, is tried first. The settings file is not
  // read for it when the options carry a fallback password.
  passwords.push_back(options_.fallbackPassword ? *options_.fallbackPassword : FallbackPostgresPassword());

  // Ports change fastest. With passwords p1 and p2 and the default ports, each address is tried as
  // p1 on 5434, p1 on 5432, p2 on 5434, then p2 on 5432.
  auto con = FirstSuccess(
      options_.resolve(server_), [&](const std::string&) { return passwords; },
      [&](const std::string&) { return ports_; },
      [&](const std::string& address, const std::string& pw, int port) {
        auto c = options_.openPostgreSQL(params(address, "postgres", pw, port));
        address_ = address;
        port_ = port;
        password_ = pw;
        return c;
      });
  // The version stays absent, so ok() is false and Find returns nothing for this server.
  if (!con) return;
  const char* list = probe_.withTemplates ? "SELECT datname FROM pg_database;"
                                          : "SELECT datname FROM pg_database WHERE datistemplate = false;";
  for (const Value& n : con->SelectFieldListQ(list)) dbnames_.push_back(AsText(n));
  const Value v = con->SelectFieldQ("SHOW server_version;");
  version_ = v.isNone() ? std::string() : AsText(v);
  con->Close();
}

dbPostgreSQL::ConnectParams ConnectionFinder_Postgresql::params(const std::string& address, const std::string& database,
                                                                const std::string& password, int port) const {
  dbPostgreSQL::ConnectParams p;
  p.host = address;
  p.database = database;
  p.user = user_;
  p.password = password;
  p.port = port;
  p.timeout = 10;
  p.legacy = probe_.legacy;
  return p;
}

std::unique_ptr<dbPostgreSQL::Connection> ConnectionFinder_Postgresql::openPostgres(const std::string& database) const {
  requireFound();
  return options_.openPostgreSQL(params(address_, database, password_, port_));
}

std::unique_ptr<SQLConnection> ConnectionFinder_Postgresql::openDatabase(const std::string& database, int) const {
  return openPostgres(database);
}

void ConnectionFinder_Postgresql::dropDatabases(const std::shared_ptr<Logger>& logger) {
  // A connection to "postgres" is used because PostgreSQL cannot drop the database a session is
  // connected to, and that name carries none of the product's prefixes.
  auto con = openPostgres("postgres");
  // DROP DATABASE cannot run inside a transaction.
  con->setIsolationLevel(0);
  try {
    for (const std::string& name : getDatabaseNames()) {
      // IF EXISTS lets a name pass that has vanished since the list was read, and FORCE ends other
      // sessions that would otherwise block the drop.
      const std::string stmt = "DROP DATABASE IF EXISTS " + QuoteDoubleName(name) + " WITH (FORCE)";
      if (logger) logger->info(stmt);
      con->ExecQuery(stmt);
    }
  } catch (...) {
    // The level is put back on the failing path too, before the error goes on to the caller.
    // Databases dropped before the failure stay dropped.
    con->setIsolationLevel(1);
    throw;
  }
  con->setIsolationLevel(1);
  con->Close();
}

std::unique_ptr<ConnectionFinder_Base> ConnectionFinder(const std::string& server, std::shared_ptr<Logger> logger,
                                                        CoreServer* vod,
                                                        const std::optional<RegistryCredentials>& credentials,
                                                        const FinderOptions& options) {
  return Find(server, std::move(logger), vod, credentials, options, false);
}

namespace Older {

bool getIsPGFromRegistry(const std::string& mainServer, const std::optional<RegistryCredentials>& creds,
                         const FinderOptions& options) {
  if (!HaveAccess(mainServer, creds)) return false;
  const SetupRead usePG = ReadValue(options, mainServer, hklmSetup, "UsePostgreSQL", creds);
  // A missing key, a missing value and any number other than 1 all mean SQL Server here, and
  // ReleaseID plays no part. Text that is not a number still raises the ValueError of AsNumber.
  return usePG.state == SetupRead::Present && AsNumber(usePG.data, mainServer) == 1;
}

std::unique_ptr<ConnectionFinder_Base> ConnectionFinder(const std::string& server, std::shared_ptr<Logger> logger,
                                                        CoreServer* vod,
                                                        const std::optional<RegistryCredentials>& credentials,
                                                        const FinderOptions& options) {
  return Find(server, std::move(logger), vod, credentials, options, true);
}

}  // namespace Older

}  // namespace zyn::ZynDBUtil
