/*
 * Runs a fixed sequence of system checks, collects the issues each one records, and turns them
 * into a plain-text report. executeChecks builds the checks that match the wanted context and runs
 * them one after another; the finished list then goes to StatusReport, which filters it by error
 * and warning. The SQL Server facts in the report come over a connection opened through a
 * DatabaseFinder and closed again within the same call. Failures while running a check, querying
 * the server or writing the report are logged and turned into an empty or partial result, so
 * callers test results instead of catching exceptions.
 */
#include "groundwork/gwk_checks.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "groundwork/gwk_preferences.h"
#include "groundwork/gwk_settings.h"
#include "groundwork/gwk_utils.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/core/Windows1252.h"
#include "support/host/FileUtil.h"
#include "support/sql/SQLQueryBuilder.h"

namespace groundwork {

namespace fs = std::filesystem;

// ---- BaseCheck ----

BaseCheck::BaseCheck(const CheckServices& services, std::string shortDescription, int context)
    : logger_(services.logger),
      preferences_(services.preferences),
      settings_(services.settings),
      options_(services.options),
      finder_(services.finder),
      hostName_(services.settings ? services.settings->getServerHostName() : std::string()),
      shortDescription_(std::move(shortDescription)),
      context_(context) {}

bool BaseCheck::has_status(int level) const {
  return std::any_of(issues_.begin(), issues_.end(), [level](const Issue& i) { return i.first == level; });
}

std::string BaseCheck::str() const { return "[descr=" + shortDescription_ + "]"; }

// The constructors differ only in their label and context mask, so the macro writes them all. The
// label is what progress messages, log lines and report lines show; the mask is what executeChecks
// tests against the wanted context.
#define GWK_DEFINE_CHECK(Name, descr, ctx) \
  Name::Name(const CheckServices& services) : BaseCheck(services, descr, ctx) {}
GWK_DEFINE_CHECK(ZynaroRolesCheck, "Roles", checkContextUpgrade)
GWK_DEFINE_CHECK(AdminCheck, "User Administrative Privileges", checkContextAll)
GWK_DEFINE_CHECK(DisksCheck, "Disks", checkContextAll)
GWK_DEFINE_CHECK(DomainControllerCheck, "Domain Controller", checkContextAll)
GWK_DEFINE_CHECK(FileSharingCheck, "File Sharing", checkContextAll)
GWK_DEFINE_CHECK(FontsCheck, "Fonts", checkContextUpgrade)
GWK_DEFINE_CHECK(NetworkCheck, "Network", checkContextAll)
GWK_DEFINE_CHECK(PlatformCheck, "Platform", checkContextAll)
GWK_DEFINE_CHECK(ProductCheck, "Product", checkContextUpgrade)
GWK_DEFINE_CHECK(ReleaseStatusCheck, "Release Status", checkContextAll)
GWK_DEFINE_CHECK(RemoteDesktopServicesCheck, "Remote Desktop Services", checkContextAll)
GWK_DEFINE_CHECK(SqlServerInstanceCheck, "SQL Server Instances", checkContextUpgrade)
GWK_DEFINE_CHECK(SqlServerLockedCheck, "SQL Server Locked", checkContextUpgrade)
GWK_DEFINE_CHECK(SqlServerMultipleServicesCheck, "SQL Server Services", checkContextUpgrade)
GWK_DEFINE_CHECK(SupportedTaskProcessorsCheck, "Task Processors", checkContextUpgrade)
GWK_DEFINE_CHECK(UMServiceCheck, "UM Service", checkContextAll)
GWK_DEFINE_CHECK(WindowsUpdateCheck, "Windows Update", checkContextAll)
#undef GWK_DEFINE_CHECK

// ---- the sequence ----

namespace {

// Stores a recipe instead of an object: the lambda captures nothing and builds a new check each
// time it is called, so separate runs never share recorded issues.
template <class C>
CheckEntry entry(bool onSatellite = false) {
  return {[](const CheckServices& s) -> CheckPtr { return std::make_shared<C>(s); }, onSatellite};
}

}  // namespace

// Built once, on the first call. The order here is the order in which checks run, are logged and
// appear in the report. Only entries made with true are kept on a satellite.
const std::vector<CheckEntry>& checkSequence() {
  static const std::vector<CheckEntry> sequence = {
      entry<ZynaroRolesCheck>(true),  entry<AdminCheck>(),
      entry<DisksCheck>(),            entry<DomainControllerCheck>(),
      entry<FileSharingCheck>(),      entry<FontsCheck>(),
      entry<NetworkCheck>(),          entry<PlatformCheck>(),
      entry<ProductCheck>(),          entry<ReleaseStatusCheck>(),
      entry<RemoteDesktopServicesCheck>(), entry<SqlServerInstanceCheck>(),
      entry<SqlServerLockedCheck>(),  entry<SqlServerMultipleServicesCheck>(),
      entry<SupportedTaskProcessorsCheck>(), entry<UMServiceCheck>(),
  };
  return sequence;
}

// Works in two passes: every selected check exists before the first one runs. The services carry
// the addresses of the caller's preferences, settings and options, so those objects must stay
// alive for as long as the checks may use them. A null sequence means the standard one.
CheckList executeChecks(const ProgressCallback& progress, const std::shared_ptr<zyn::Logger>& logger,
                        Preferences& preferences, Settings& settings, const Options& options,
                        DatabaseFinder* finder, int wantedContext, const std::vector<CheckEntry>* sequence) {
  const bool satellite = settings.getIsSatellite();
  const CheckServices services{logger, &preferences, &settings, &options, finder};
  CheckList checks;
  for (const CheckEntry& e : sequence ? *sequence : checkSequence()) {
    if (satellite && !e.onSatellite) continue;
    CheckPtr check = e.make(services);
    // The contexts are bit masks, and one shared bit is enough to select a check. A check without
    // a common bit is built and dropped without ever running.
    if ((check->context() & wantedContext) != 0) checks.push_back(std::move(check));
  }
  for (const CheckPtr& check : checks) {
    try {
      if (progress) progress("Checking " + check->shortDescription() + "...");
      check->executeCheck();
      // Without a logger only the logging is skipped; the issues stay in the check for the caller
      // to read.
      if (!logger) continue;
      for (const auto& [status, message] : check->issues()) {
        // Messages may carry a portal's texts (the release status).
        if (status == checkStatusError) logger->error(zyn::EscapeLineBreaks(message));
        else if (status == checkStatusWarning) logger->warning(zyn::EscapeLineBreaks(message));
      }
    } catch (...) {
      // One failing check does not stop the others. It stays in the returned list with whatever
      // issues it had recorded before the throw, and the exception itself is only logged, not
      // added as an issue.
      if (logger)
        logger->error("Exception executing " + check->shortDescription() + " check: " + zyn::GetExceptionTrace());
    }
  }
  if (progress) progress("");
  return checks;
}

namespace {

// Takes the test as a pointer to member function so that errors and warnings share one loop. A
// null list gives an empty result and null entries are passed over. The order is kept, and the
// result shares ownership of the checks with the input list.
CheckList filterChecks(const CheckList* checks, bool (BaseCheck::*test)() const) {
  CheckList out;
  if (!checks) return out;
  for (const CheckPtr& c : *checks)
    if (c && ((*c).*test)()) out.push_back(c);
  return out;
}

}  // namespace

CheckList getErrorChecks(const std::shared_ptr<zyn::Logger>&, const CheckList* checks) {
  return filterChecks(checks, &BaseCheck::has_errors);
}

CheckList getWarningChecks(const std::shared_ptr<zyn::Logger>&, const CheckList* checks) {
  return filterChecks(checks, &BaseCheck::has_warnings);
}

// ---- SQL Server facts ----

std::unique_ptr<zyn::SQLConnection> getConnection(const std::shared_ptr<zyn::Logger>& logger,
                                                  DatabaseFinder* finder,
                                                  const std::optional<std::string>& database) {
  // A null result stands for both a missing finder and a failed open, so callers must test the
  // pointer before using it.
  if (!finder) return nullptr;
  try {
    return finder->openDatabase(database.value_or(std::string()), kCheckCommandTimeOut);
  } catch (...) {
    if (logger) logger->error("Failed to connect to the database server");
    return nullptr;
  }
}

// Empty parts are kept: "a//b" split at '/' gives "a", "" and "b", and text without a separator
// comes back as a single part. The result therefore has at least one element.
std::vector<std::string> splitText(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Accepts an integer value or text that is a whole number from end to end. " +42 " gives 42, while
// "42x" gives nothing because parsing stops before the end; a number too large for 64 bits is
// refused too.
std::optional<std::int64_t> wholeNumber(const zyn::Value& v) {
  if (v.isInt()) return v.asInt();
  if (!v.isText()) return std::nullopt;
  const std::string text = v.str();
  std::string_view t = zyn::TrimView(text);
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

namespace {

// Splits the server's multi-line version text: the first line is the version and the fourth the
// edition, hence the need for more than three lines. Shorter text gives no value, while a missing
// row throws.
std::optional<SqlServerVersionInfo> readVersion(zyn::SQLConnection& db) {
  db.ExecQuery("USE master");
  const std::optional<zyn::List> row = db.SelectTupleQ("SELECT @@VERSION");
  if (!row || row->empty()) throw zyn::ValueError("no version row");
  const std::vector<std::string> lines = splitText((*row)[0].str(), '\n');
  if (lines.size() <= 3) return std::nullopt;
  SqlServerVersionInfo v;
  v.version = lines[0];
  // Lower case makes the "express" search below independent of the server's capitals.
  v.edition = zyn::LowerText(lines[3]);
  // A plain substring test on the first line, so "2008 R2" counts as 2008 as well.
  v.is2008 = v.version.find("2008") != std::string::npos;
  v.isSQLExpressEdition = v.edition.find("express") != std::string::npos;
  v.is2008StandardVerson = v.is2008 && !v.isSQLExpressEdition;
  return v;
}

// Produces one entry per data file, not per database. A malformed row throws and discards the
// sizes read so far, so a caller gets the full list or none. The connection is left in the last
// database visited.
DatabaseSizeInfo readSizes(zyn::SQLConnection& db) {
  DatabaseSizeInfo sizes;
  for (const zyn::List& row : db.SelectTupleListQ("select * from sys.databases where name <> 'tempdb'")) {
    if (row.empty()) throw zyn::ValueError("empty database row");
    const std::string name = row[0].str();
    // The file statistics describe the current database, so the switch has to come before the DBCC
    // statement. The name is quoted because it becomes part of the statement text and may contain
    // spaces or brackets.
    db.ExecQuery("USE " + zyn::QuoteBracketName(name));
    for (const zyn::List& file : db.SelectTupleListQ("DBCC SHOWFILESTATS")) {
      if (file.size() < 5) throw zyn::ValueError("short file statistics row");
      const std::optional<std::int64_t> extents = wholeNumber(file[2]);
      if (!extents) throw zyn::ValueError("total extents are not a whole number");
      DatabaseFileSize f;
      f.database = name;
      f.fileName = file[4].str();
      // An extent is 64 KB and 1048576 KB make one GB: 163840 extents are 10485760 KB, which is 10
      // GB.
      f.sizeGB = static_cast<double>(*extents) * 64.0 / 1048576.0;
      // The limit applies to each file on its own, not to the sum for a database, and a file
      // exactly at the limit does not exceed it.
      f.exceeds = f.sizeGB > MAX_FILESIZE_GB;
      sizes.has_database_which_exceeds_limit = sizes.has_database_which_exceeds_limit || f.exceeds;
      sizes.databases.push_back(std::move(f));
    }
  }
  return sizes;
}

}  // namespace

// The version and the sizes are read in separate try blocks, so either can be absent while the
// other is filled in. With no finder, another kind of server or no connection, both stay unset.
DatabaseInfo getDatabaseInfo(const std::shared_ptr<zyn::Logger>& logger, DatabaseFinder* finder) {
  DatabaseInfo info;
  if (!finder) return info;
  // The statements below are SQL Server's own; a PostgreSQL server has no such facts.
  if (std::string_view(finder->dbtype()) != "SQLServer") {
    if (logger) logger->debug("No SQL Server information: the database server is " + std::string(finder->dbtype()));
    return info;
  }
  std::unique_ptr<zyn::SQLConnection> db = getConnection(logger, finder, std::nullopt);
  if (!db) return info;
  try {
    info.versionInfo = readVersion(*db);
  } catch (...) {
    if (logger) logger->error("Error retrieving SQL Server version info");
  }
  try {
    info.sizeInfo = readSizes(*db);
  } catch (...) {
    if (logger) logger->error("Error retrieving SQL Server database size");
  }
  try {
    // The facts are already copied into info, so a failure to close must not cost the caller the
    // result.
    db->Close();
  } catch (...) {
  }
  return info;
}

// Takes its argument by value because it sorts it. Sorting puts equal values side by side, and the
// look at dupes.back() reports each only once: b, a, b, b becomes a, b, b, b and yields a single
// b. The result is in sorted order.
std::vector<std::string> getDupes(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  std::vector<std::string> dupes;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i] == values[i - 1] && (dupes.empty() || dupes.back() != values[i])) dupes.push_back(values[i]);
  return dupes;
}

// Reads month/day/year, so "3/5/2024" is 5 March 2024. Text that does not split into exactly three
// parts returns no value without a log line; the other failures are logged.
std::optional<std::chrono::year_month_day> getInstalledDateAsDate(const std::shared_ptr<zyn::Logger>& logger,
                                                                  const std::optional<std::string>& text) {
  auto fail = [&]() -> std::optional<std::chrono::year_month_day> {
    if (logger)
      logger->error("Error converting date in getInstalledDateAsDate: " + (text ? *text : std::string("None")));
    return std::nullopt;
  };
  if (!text) return fail();
  const std::vector<std::string> parts = splitText(*text, '/');
  if (parts.size() != 3) return std::nullopt;
  const auto month = wholeNumber(zyn::Value(parts[0]));
  const auto day = wholeNumber(zyn::Value(parts[1]));
  const auto year = wholeNumber(zyn::Value(parts[2]));
  // The ranges are checked before the casts below, since the narrower chrono types cannot hold
  // arbitrary 64-bit values.
  if (!month || !day || !year || *year < 1 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 || *day > 31)
    return fail();
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Catches days that pass the range test but do not exist in that month, such as 2/30/2024.
  if (!date.ok()) return fail();
  return date;
}

// Walks down one name at a time and returns the deepest item it reached. For "a/b/c" where b has
// no c, the result is the item for b, so a non-empty result does not prove that the whole path
// exists.
zyn::IS2Item resolvePath(const zyn::IS2StructPtr& root, const std::string& path) {
  zyn::IS2Item item;
  item.node = root;
  for (const std::string& name : splitText(path, '/')) {
    if (!item.node) break;
    zyn::IS2Item next = (*item.node)[name];
    if (!next) break;
    item = std::move(next);
  }
  return item;
}

// Counts the direct children of each category. The inner join leaves out categories without
// children, and the subquery is compared with "=", so it must yield at most one parent row.
const char* const RESOURCE_CATEGORY_OVERVIEW_QUERY =
    "SELECT t.uuid, t.name AS category, COUNT(c.uuid) AS cnt "
    "FROM IS2Structures t "
    "JOIN IS2Structures c ON c.puuid = t.uuid "
    "WHERE t.puuid = (SELECT p.uuid FROM IS2Structures p WHERE p.puuid = 1 AND p.name = 'ProcessResourceDisk') "
    "GROUP BY t.uuid, t.name";

// Turns property rows into one row per uuid. MAX ignores the NULLs that CASE gives for other keys,
// so each column picks up its own property, or is NULL if that property is absent. The parameter
// is the parent's puuid.
const char* const RESDESCRIPTION_RESOURCES_QUERY =
    "SELECT MAX(CASE WHEN propKey = 'pr_description' THEN SUBSTRING(propBlobVal, 1, 32000) END) AS resDescription, "
    "MAX(CASE WHEN propKey = 'PR_G2' THEN propStrVal END) AS DisplayName "
    "FROM IS2Properties WHERE puuid = ? GROUP BY uuid";

// ---- the status report ----

std::string reportTime(const std::tm& t) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Keeps the array index in bounds; a month outside 0 to 11 is shown as Jan.
  const int m = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0: day 5, month 2, year 124 at 9:07:03 prints "05,
  // Mar 2024 09:07:03". The built-in names keep the text independent of the locale.
  std::snprintf(buf, sizeof buf, "%02d, %s %04d %02d:%02d:%02d", t.tm_mday, kMonths[m], t.tm_year + 1900,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// Gives one Windows-1252 byte per character. A character that the code page lacks, or a byte that
// does not decode, becomes '?'.
std::string toReportCodePage(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    const int n = zyn::Utf8Decode(utf8, i, cp);
    // Moves on by one byte when decoding fails, so malformed input cannot stall the loop.
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
    if (n <= 0) {
      out += '?';
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      const auto& table = zyn::Windows1252::kDecode;
      // The position in the table is the output byte: the euro sign U+20AC is found at 0x80. The
      // search starts there because ASCII was handled above.
      const auto at = std::find(table.begin() + 0x80, table.end(), cp);
      out += at == table.end() ? '?' : static_cast<char>(at - table.begin());
    }
  }
  return out;
}

// Whether this is a new install and the report's file name are both settled here, once. A null
// clock is replaced by the default, so lines() can use it untested. The check list is held by
// pointer and must outlive the report.
StatusReport::StatusReport(std::shared_ptr<zyn::Logger> logger, DatabaseFinder* finder, const Options& options,
                           Preferences& preferences, Settings& settings, const CheckList* checks,
                           std::shared_ptr<const zyn::LogClock> clock)
    : logger_(std::move(logger)),
      finder_(finder),
      options_(options),
      preferences_(preferences),
      settings_(settings),
      checks_(checks),
      clock_(clock ? std::move(clock) : zyn::DefaultLogClock()),
      isNewInstall_(settings.isNewInstall()),
      fileName_(settings.getShortProductName() + "-" + settings.getShortProductVersion() +
                "-Groundwork-report.txt") {}

namespace {

void centredHeading(std::vector<std::string>& out, const std::string& text) {
  // Counts characters, not bytes, so accented letters do not shift the centring.
  const int len = static_cast<int>(zyn::Utf8Length(text));
  const int before = std::max(0, (srNrColumns - len) / 2);
  // An odd remainder goes to the right: with 80 columns and 17 characters, 31 spaces come before
  // and 32 after. Text wider than the line gets no padding and is not cut.
  const int after = std::max(0, srNrColumns - len - before);
  out.push_back(std::string(before, ' ') + text + std::string(after, ' '));
  out.push_back(std::string(before, ' ') + std::string(len, srUnderLineChar) + std::string(after, ' '));
}

void sectionHeading(std::vector<std::string>& out, const std::string& text) {
  out.push_back(text);
  out.push_back(std::string(zyn::Utf8Length(text), srUnderLineChar));
}

// The issues of one status, "<check>: <message>", under their heading.
void issueSection(std::vector<std::string>& out, const CheckList& checks, int status, const char* heading) {
  // A check with both errors and warnings appears in both sections, each time with only the
  // messages of that status.
  out.emplace_back();
  sectionHeading(out, heading);
  for (const CheckPtr& c : checks)
    for (const auto& [s, message] : c->issues())
      if (s == status) out.push_back(c->shortDescription() + ": " + message);
}

}  // namespace

// Gathers everything anew on each call, including a database query when a product is installed.
// Apart from the missing marketing version, exceptions from the settings are left to the caller;
// create() handles them.
std::vector<std::string> StatusReport::lines() {
  std::vector<std::string> out;
  centredHeading(out, "Groundwork Report");
  out.push_back("Report created on: " + reportTime(clock_->localNow()));
  out.emplace_back();
  sectionHeading(out, "Registration Info");
  out.push_back("Company Name:" + Preferences::getRegistrationInfoCompanyName(preferences_.getRegistrationInfo()));
  out.emplace_back();
  sectionHeading(out, "System Info");
  if (isNewInstall_) {
    out.push_back("No " + getProductName(settings_.getIsRoreruda()) + " system installed on this PC");
  } else {
    // --upgrade names a product but no marketing number; the report is still written.
    std::string mkt;
    try {
      mkt = settings_.getInstalledMktProductVersion();
    } catch (const zyn::KeyError&) {
    }
    out.push_back(settings_.getInstalledProductName() + " " + mkt +
                  " (build " + settings_.getInstalledProductVersion() + ") installed");
    const DatabaseInfo info = getDatabaseInfo(logger_, finder_);
    if (info.versionInfo) {
      // The parts come from splitting a multi-line text and can still carry tabs or carriage
      // returns, which would break the report line.
      out.push_back(zyn::Trim(info.versionInfo->version) + "-" + zyn::Trim(info.versionInfo->edition) + " installed");
      out.push_back("Database sizes:");
      // Prints one line per file, so a database with several files is listed several times. The
      // cast drops fractions: 10240.5 MB is shown as 10240.
      if (info.sizeInfo)
        for (const DatabaseFileSize& f : info.sizeInfo->databases)
          out.push_back("\t" + f.database + ": " + std::to_string(static_cast<std::int64_t>(f.sizeGB * 1024)) +
                        " MB");
    }
  }
  out.emplace_back();
  const CheckList errors = getErrorChecks(logger_, checks_);
  const CheckList warnings = getWarningChecks(logger_, checks_);
  if (errors.empty()) out.push_back("No errors found.");
  else issueSection(out, errors, checkStatusError, "Errors");
  if (!warnings.empty()) issueSection(out, warnings, checkStatusWarning, "Warnings");
  if (!isNewInstall_) {
    out.emplace_back();
    sectionHeading(out, "Notes");
    out.push_back("Please perform the following actions on your " + settings_.getInstalledProductName() +
                  " system before starting the upgrade installer:");
    const std::string indent(5, ' ');
    out.push_back(indent + "* Delete as many jobs as possible (archive them if necessary)");
    if (settings_.isRorerudaInstalled())
      out.push_back(indent + "* Delete as many documents as possible in the Public PageStore(s)");
    out.push_back(indent + "* Answer as many messages (Message Board) as possible");
    out.push_back(indent + "* Make sure all Windows updates are installed");
    out.emplace_back();
    out.push_back("To start the upgrade installer: double-click setup.exe in Tarn_DVD\\" +
                  settings_.getShortProductName() + "_" + settings_.getLongProductVersion() + "_DVD");
  }
  return out;
}

// Returns the path of the written file, or an empty string after logging the failure.
std::string StatusReport::create(const std::string& folder) {
  const fs::path path = fs::path(folder) / fileName_;
  try {
    std::string text;
    // The whole text is assembled before anything is written, so an exception from lines() leaves
    // an earlier report untouched.
    for (const std::string& line : lines()) text += toReportCodePage(line) + "\r\n";
    // A fresh file renamed over the old one in its held folder: whatever is planted at the
    // name is replaced, never written through.
    zyn::WriteFileReplacing(path.string(), text);
    return path.string();
  } catch (...) {
    if (logger_) logger_->exception("Error Creating StatusReport");
    return "";
  }
}

}  // namespace groundwork
