/*
 * Gathers the installation and configuration state of one server as result rows, many of them with
 * a check that judges the value. collect makes one Context and hands it to the row functions in
 * turn; all write into the same result set, so the order of the calls is the order of the rows.
 * Registry, patch, DLL, up time, share and role rows come first and need no database; the
 * configuration nodes, sessions, storage sets and task processors are read only when the run has
 * database access. Params turns a configuration path into a dictionary, from which Get and Need
 * take single values with or without a default. Guarded and local try blocks limit a failing
 * source to its own group, and rows added before the failure stay.
 */
#include "zyndiag/lib/collect/collectZynInfo.h"

#include <locale.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include <pugixml.hpp>

#include "support/net/Http.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/data/ZynDataNode.h"
#include "support/db/ZynDBUtil.h"
#include "support/host/FileUtil.h"
#include "support/host/W32Registry.h"
#include "support/xml/XMLUtil.h"
#include "zyndiag/lib/roles/HWBoxConfig.h"
#include "zyndiag/lib/roles/ItemStoreFLUID.h"
#include "zyndiag/lib/collect/collectDLLVersion.h"
#include "zyndiag/lib/collect/collectZynDB.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag::collectZynInfo {

namespace {

// The install history, patch and folder readers below open this key or subkeys of it, always in
// the 64-bit view and on the host they are given.
constexpr const char* kSetupKey = "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup";
constexpr const char* kMainKey = "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Main";

// Holds the replacement clock, empty until setClock fills it. It is returned by reference so that
// setClock can assign to it; there is no lock, so set it before a collection starts.
std::function<DateTime()>& Clock() {
  static std::function<DateTime()> clock;
  return clock;
}

// A replacement clock is called anew each time, so two calls may differ; code that needs one
// moment for several rows has to keep the value.
DateTime Now() { return Clock() ? Clock()() : LocalNow(); }

// The rows of one object and machine.
class Rows {
 public:
  // Keeps a reference to the result set, which must therefore outlive this object, and puts the
  // same category on every row.
  Rows(DiagResultSet& out, std::string category) : out_(out), category_(std::move(category)) {}
  void add(const std::string& machine, const std::string& object, const Value& instance, const std::string& counter,
           const Value& value, const std::optional<DiagCheck>& check = std::nullopt) {
    out_.addResult(DiagResult(machine, category_, object, instance, counter, value, check));
  }
  const std::string& category() const { return category_; }
  // Needed for collectTracing, which takes the plain result set and the category and makes a Rows
  // of its own.
  DiagResultSet& set() { return out_; }

 private:
  DiagResultSet& out_;
  std::string category_;
};

// Replaces only the first %s and returns text without one unchanged, so a template needs one call
// for each placeholder.
std::string Format1(std::string text, const std::string& a) {
  auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, a);
  return text;
}
std::string Format2(const std::string& text, const std::string& a, const std::string& b) {
  // The first pass uses up the first %s, so b lands in the next one: "%s (%s)" with A and B gives
  // "A (B)".
  return Format1(Format1(text, a), b);
}

// The host up to its first ".".
std::string ShortHost(const Value& host) {
  // A host without a dot stays whole, because find then returns npos and substr takes everything;
  // None gives an empty name.
  std::string h = host.isNone() ? std::string() : host.str();
  return h.substr(0, h.find('.'));
}

// A parameter that must be there: its absence leaves the group (the caller logs it).
const Value& Need(const Dict& parameters, const std::string& name) {
  // The result points into the dictionary, so it is valid only as long as that lives. Use Get
  // where a missing parameter should still give a row.
  const Value* v = parameters.find(name);
  if (!v) throw KeyError("the parameter " + name + " is missing");
  return *v;
}

// Reads a number or a text that is a number as a whole. stod stops at the first foreign character,
// so "12 MB" uses 2 of 5 characters and is refused. The two comparisons admit a blank before or
// after: " 12" uses all 3 characters, "12 " uses 2, its trimmed length. Empty or out-of-range text
// throws inside and gives nothing.
std::optional<double> Number(const Value& v) {
  if (v.isNumber()) return v.asReal();
  if (v.isText()) {
    try {
      std::size_t used = 0;
      double d = std::stod(v.asText(), &used);
      if (used == Trim(v.asText()).size() || used == v.asText().size()) return d;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Minutes in a unit; 0 when unknown.
std::int64_t UnitMinutes(const std::string& unit) {
  // Only the plural names are known, in any case of letters. calcPeriod reads the 0 in two ways:
  // an unknown source unit makes the period 0, an unknown display unit becomes days.
  const std::string u = LowerAscii(unit);
  if (u == "minutes") return 1;
  if (u == "hours") return 60;
  if (u == "days") return 1440;
  if (u == "weeks") return 10080;
  return 0;
}

// Stricter than a test for not truthy: None and empty text are not false here. SystemRows needs
// that to tell a setting switched off from one that is absent.
bool IsFalse(const Value& v) { return v.isBool() ? !v.asBool() : (v.isNumber() && v.asReal() == 0); }

}  // namespace

// Passing an empty function brings back the system's local time.
void setClock(std::function<DateTime()> clock) { Clock() = std::move(clock); }

// ---- conversions ----

std::int64_t calcPeriod(const Value& unit, const Value& amount, const Value& enabled, const std::string& displayUnit) {
  // Being disabled, an unknown unit and an unreadable amount all give 0, so a 0 in the results
  // does not tell which of them it was.
  if (!enabled.truthy()) return 0;
  const std::int64_t from = UnitMinutes(unit.isText() ? unit.asText() : std::string());
  if (from == 0) return 0;
  std::int64_t to = UnitMinutes(displayUnit);
  // An unknown display unit falls back to days, 1440 minutes.
  if (to == 0) to = 1440;
  auto n = Number(amount);
  if (!n) return 0;
  // Whole amounts stay in whole numbers, so that 1 hour is exactly 60 minutes.
  if (*n == std::floor(*n) && std::fabs(*n) < 1e15) {
    // Multiplies before dividing so that no fraction is lost early: 2 weeks in days are 2 * 10080
    // / 1440 = 14. What remains is cut off, so 36 hours are 1 day. Below 1e15 a double holds whole
    // numbers exactly, so the cast changes nothing.
    return static_cast<std::int64_t>(*n) * from / to;
  }
  // Fractions are computed as reals and then cut toward zero: 1.5 hours in minutes give 90.
  return static_cast<std::int64_t>(std::trunc(*n * static_cast<double>(from) / static_cast<double>(to)));
}

// Uses only the part after the first blank and fills missing parts with 0, so "x 7:30" becomes
// "07:30:00". Empty or None gives "00:00:00". A text without a blank leaves nothing to read and is
// a ValueError, as is a part that does not start with a number.
std::string convertFLUIDTime(const Value& value) {
  int parts[3] = {0, 0, 0};
  std::string text = value.isNone() ? std::string() : value.str();
  if (!text.empty()) {
    auto blank = text.find(' ');
    std::string time = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    std::size_t at = 0;
    // The bound allows at to equal the length, so an empty time or a colon at the end is still
    // read as a part and refused, rather than taken as 0.
    for (int i = 0; i < 3 && at <= time.size(); ++i) {
      auto colon = time.find(':', at);
      std::string part = time.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
      try {
        parts[i] = std::stoi(part);
      } catch (const std::exception&) {
        throw ValueError("not a FLUID time: " + text);
      }
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
  }
  char out[32];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d", parts[0], parts[1], parts[2]);
  return out;
}

// Writes a duration as days, h:mm:ss and a fraction; 90061 seconds give "1 day, 1:01:01".
std::string durationText(std::int64_t microseconds) {
  // Division cuts toward zero, so a negative duration leaves negative remainders. Borrowing one
  // second here and one day below keeps the clock part positive: -1 microsecond becomes "-1 day,
  // 23:59:59.999999".
  std::int64_t us = microseconds % 1000000, secs = microseconds / 1000000;
  if (us < 0) {
    us += 1000000;
    --secs;
  }
  std::int64_t days = secs / 86400, rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::string out;
  if (days != 0) out = std::to_string(days) + (days == 1 || days == -1 ? " day, " : " days, ");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  out += buf;
  // The fraction shows only when there is one, always with six digits: 1500000 microseconds give
  // "0:00:01.500000".
  if (us != 0) {
    std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(us));
    out += buf;
  }
  return out;
}

DateTime julianDay2Datetime(std::int64_t dayNumber) {
  // Counts the days so that 1 March of year 0 is day 1. Years run from March, which puts the leap
  // day at the end of a year and out of the way of the month formula. Day 2451545 gives 730426
  // here and ends as 2000-01-01.
  std::int64_t j = dayNumber - 1721119;
  // 146097 days are 400 Gregorian years, so after multiplying by 4 the quotient is the century:
  // 2921703 / 146097 = 19 for the example, with 145860 left over.
  std::int64_t y = (4 * j - 1) / 146097;
  j = 4 * j - 1 - 146097 * y;
  std::int64_t d = j / 4;
  // 1461 days are four years, so this finds the year in the century: 145863 / 1461 = 99.
  j = (4 * d + 3) / 1461;
  d = 4 * d + 3 - 1461 * j;
  d = (d + 4) / 4;
  // 153 days are five months from March on, which gives the month counted from March: day 307
  // gives 1532 / 153 = 10, and the rest leads to day 1.
  std::int64_t m = (5 * d - 3) / 153;
  d = 5 * d - 3 - 153 * m;
  d = (d + 5) / 5;
  y = 100 * y + j;
  // Months 0 to 9 are March to December of the same year; 10 and 11 are January and February and
  // belong to the next. In the example month 10 of 1999 becomes January 2000.
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  DateTime t;
  t.year = static_cast<int>(y);
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  return t;
}

// ---- checks ----

DiagCheck checkNetworkShare(const ShareInfo& share, const std::string& host) {
  // The share SupportFiles passes even when it cannot be written to; each other share must be
  // writable.
  bool ok = share.writable || share.name == "SupportFiles";
  return DiagCheck(ok,
                   Format1(Format2("Network share %s (directory %s) on system %s is not writable.", share.name,
                                   share.folder),
                           host),
                   Format1("Edit the sharing properties for share name %s and allow the change permission.", share.name),
                   kDiagCheckLevelWarning);
}

DiagCheck checkFullBackupEnabled(bool enabled) {
  return DiagCheck(enabled,
                   "No full backup of the database is configured. It is highly recommended to take a daily backup.",
                   "Enable the full backup in the database configuration. Specify a remote volume to store the backup.",
                   kDiagCheckLevelWarning);
}

std::optional<DiagCheck> checkBackUpDateTime(const std::optional<DateTime>& backup, const DateTime& now) {
  // Returns either a failed check or none, never a passed one. An unknown date gives none, so the
  // caller has to report that case in its own row. A backup exactly 86400 seconds old already
  // fails.
  if (!backup) return std::nullopt;
  if (now.toEpochSeconds() - backup->toEpochSeconds() < 86400) return std::nullopt;
  return DiagCheck(false, "Database has been backed up more then 24 hours ago.",
                   "You should back up database as soon as possible. You can do it as follows:\r\n"
                   "- In the System Overview window open the Configuration settings.\r\n"
                   "- On the DatabaseMaintenance tab click on the Backup tab.\r\n"
                   "- Push button \"Backup Now\".\r\n",
                   kDiagCheckLevelWarning);
}

DiagCheck checkJobLoggingParameterChanges(const Value& option) {
  // Goes by truthiness, so a setting that is absent and read as false passes.
  return DiagCheck(!option.truthy(),
                   "Trace job parameter changes is enabled in Job Logging settings. This setting has an impact on the "
                   "system performance and should only be used to troubleshoot issues.",
                   "Uncheck the Trace job parameter changes option in the job logging configuration.",
                   kDiagCheckLevelError);
}

DiagCheck checkLoggingOption(const Value& value, const std::string& option) {
  // Only a real boolean false passes. A number 0, or the empty text that Get returns for a missing
  // setting, does not.
  return DiagCheck(value.isBool() && !value.asBool(),
                   Format1("Logging setting %s is enabled. This will impact the size of the logging database and "
                           "performance.",
                           option),
                   Format1("Disable the logging of %s.", option), kDiagCheckLevelError);
}

// Asks for the address one path level up and says whether the server answers with success or a
// redirect. The call blocks for the connection and the answer.
bool urlAnswers(const std::string& url, int timeoutS) {
  const std::string scheme = groundwork::UrlScheme(url);
  if (scheme != "http" && scheme != "https") return false;
  auto slash = url.rfind('/');
  // The last slash must lie behind the two that follow the scheme. An address that ends at the
  // host has none there and counts as not answering, without a request.
  if (slash == std::string::npos || slash <= scheme.size() + 2) return false;
  groundwork::HttpRequest request;
  // Cuts the last path part: host/app/page is probed as host/app. For host/page only the host is
  // left, and the next line then gives it the slash that stands for the root path.
  request.url = url.substr(0, slash);
  if (request.url.find('/', scheme.size() + 3) == std::string::npos) request.url += "/";
  // The status is all the probe asks for: the transfer ends there, whatever body follows
  // (a page without end would keep the run waiting for ever).
  long status = 0;
  request.onAnswer = [&status](long answered,
                               const std::vector<std::pair<std::string, std::string>>&) {
    status = answered;
    return false;
  };
  groundwork::HttpTransport transport;
  // The same limit in seconds applies to connecting and to a connection that stays silent.
  transport.connectTimeoutS = timeoutS;
  transport.stallTimeoutS = timeoutS;
  try {
    groundwork::HttpPerform(request, transport);
  } catch (const std::exception&) {
    // Stopped at the answer, or no answer at all (status 0).
  }
  // Only 200 and 302 count. Other codes, 301 and 401 among them, do not, and neither does the 0
  // that remains when no answer came.
  return status == 200 || status == 302;
}

DiagCheck checkMisURL(const std::string& url) {
  // The request is made while the check is built, so this call may take as long as the timeout.
  return DiagCheck(urlAnswers(url), Format1("The MIS URL (%s) can not be accessed.", url),
                   "Make sure to specify a valid MIS URL in the JDF", kDiagCheckLevelError);
}

DiagCheck checkApprovalURL(const std::string& url, bool probe) {
  // With probe false no request goes out and the check fails at once; JDFRows passes false for an
  // address it will not probe.
  return DiagCheck(probe && urlAnswers(url), Format1("The approval URL (%s) can not be accessed.", url),
                   "Make sure to specify a valid Approval URL in the JDF Server configuration. Also check the "
                   "Approval web server is available.",
                   kDiagCheckLevelError);
}

DiagCheck checkTomcatConf(const std::string& path) {
  // An empty optional means the file could not be opened; an opened but empty file gives an empty
  // line and so fails the encoding check instead. Only the first line is read, since an XML
  // declaration, with its encoding, can stand only at the very start.
  std::optional<std::string> firstLine;
  try {
    std::ifstream in(LocalPath(path), std::ios::binary);
    if (in.is_open()) {
      std::string line;
      std::getline(in, line);
      firstLine = line;
    }
  } catch (const std::exception&) {
  }
  if (!firstLine)
    return DiagCheck(false, Format1("Tomcat configuration(%s) not found", path),
                     "Reinstall Tomcat from Zynaro DVD layout", kDiagCheckLevelError);
  return DiagCheck(firstLine->find("UTF-8") != std::string::npos,
                   Format1("Tomcat configuration(%s) has the wrong encoding.", path),
                   "Open the configuration file in a text editor and modify the encoding to UTF-8",
                   kDiagCheckLevelError);
}

DiagCheck checkTomcatIsRunning(bool running, const std::string& caption) {
  // The caption goes only into the advice; it is empty when TomcatRows found no such service.
  return DiagCheck(running, "Tomcat service is not running",
                   Format1("Check the service user account or event log to find out why the %s service did not start.",
                           caption),
                   kDiagCheckLevelError);
}

DiagCheck checkSystemStorageSets(int systemSets, const std::vector<std::string>& types) {
  // systemSets is the running count up to and including this set. The first system set therefore
  // passes, the second fails with "2" in its message, a third with "3", and sets without the type
  // System always pass.
  bool hasSystem = false;
  for (const auto& t : types) hasSystem = hasSystem || t == "System";
  if (systemSets < 2 || !hasSystem) return DiagCheck(true, "", "", kDiagCheckLevelError);
  return DiagCheck(false, "There are " + std::to_string(systemSets) + " system storage sets available.",
                   "Make sure there is only one system storage set before starting the upgrade.", kDiagCheckLevelError);
}

DiagCheck checkPathCanBeAccessed(bool exists, const std::string& path) {
  return DiagCheck(exists, Format1("Path %s cannot be found,", path),
                   "Check why the path is not available or correct the storage server configuration",
                   kDiagCheckLevelError);
}

DiagCheck checkTPStatus(std::int64_t status, const std::string& displayName) {
  // 3 is the status that TaskProcessorRows shows as Error; each other value passes, including
  // those outside its table.
  if (status != 3) return DiagCheck(true, "", "", kDiagCheckLevelError);
  return DiagCheck(false, Format1("Task Processor \"%s\" is in error.", displayName),
                   Format1("Check the message board for errors for task processor %s. Also check the application "
                           "event log for errors.",
                           displayName),
                   kDiagCheckLevelWarning);
}

DiagCheck checkInfoAndCallTracing(bool acceptable, const std::string& kind, const std::string& component) {
  if (acceptable) return DiagCheck(true, "", "", kDiagCheckLevelError);
  return DiagCheck(false,
                   Format2("Info or Call Tracing is enabled for %s %s. This will affect the performance of the system.",
                           kind, component),
                   Format2("Disable the Info and Call Trace option in the trace configuration of %s %s.", kind,
                           component),
                   kDiagCheckLevelWarning);
}

DiagCheck checkDebugTracing(const std::string& kind, const std::string& component) {
  // Always a failed check: collectTracing makes it only after it has found debugging switched on.
  return DiagCheck(false,
                   Format2("Debug Tracing is enabled for %s %s. This will affect the performance of the system.", kind,
                           component),
                   Format2("Disable the debug tracing in the trace configuration of %s %s.", kind, component),
                   kDiagCheckLevelWarning);
}

DiagCheck checkTpsUsePortRange(const std::shared_ptr<Logger>&, const Value& value) {
  // Only a zero that is really there fails, as a number or as text such as "0". None, empty text
  // and unreadable text pass.
  bool zero = false;
  if (!value.isNone() && !(value.isText() && value.asText().empty())) {
    auto n = Number(value);
    zero = n && *n == 0;
  }
  if (!zero) return DiagCheck(true);
  return DiagCheck(false, "Maximum number of task processors for firewall port range reached (50).",
                   "Disable the firewall or uninstall task processors.", kDiagCheckLevelError);
}

std::optional<DiagCheck> checkMirroredStorageSets(
    const std::shared_ptr<Logger>&, const std::string& storageSet,
    const std::map<std::string, std::pair<std::int64_t, std::uint64_t>>& mirrors) {
  // Maps each disk to its number of files and bytes. The numbers are printed, not compared, so
  // pass only disks already known to differ; with one disk or none there is nothing to compare.
  if (mirrors.size() <= 1) return std::nullopt;
  std::string list;
  for (const auto& [disk, counts] : mirrors) {
    if (!list.empty()) list += "; ";
    list += "\"" + disk + "\" (" + std::to_string(counts.second) + " bytes in " + std::to_string(counts.first) +
            " files)";
  }
  return DiagCheck(false, Format2("Mirrors for storageset #%s (%s) are not in sync.", storageSet, list),
                   Format1("Manually synchronize mirrors for storageset #%s.", storageSet), kDiagCheckLevelWarning);
}

// ---- registry readers ----

std::vector<std::pair<std::string, std::string>> getZyXInstallHistory(const std::shared_ptr<Logger>& logger,
                                                                       const std::string& host) {
  // An entry that cannot be read ends the loop, and the entries before it are still returned. An
  // empty list can thus mean no history or no access.
  std::vector<std::pair<std::string, std::string>> entries;
  try {
    KeyOptions o;
    o.host = host;
    o.x64 = true;
    Key setup(kSetupKey, std::nullopt, o);
    for (const auto& name : setup.keys()) {
      auto at = name.find("InstallHistory");
      if (at == std::string::npos) continue;
      Key entry = setup.Open(name);
      // 14 is the length of "InstallHistory", so a key InstallHistory3 is listed as "3". The text
      // joins date, description and release with ": ".
      entries.emplace_back(name.substr(at + 14), entry.get("Date").str() + ": " + entry.get("Description").str() +
                                                     ": " + entry.get("ReleaseID").str());
    }
  } catch (const std::exception&) {
    Log(logger, DEBUG, "Roreruda History could not be retrieved");
  }
  return entries;
}

std::vector<std::pair<std::string, Dict>> getZyXPatches(const std::shared_ptr<Logger>& logger, const std::string& host) {
  // Pairs each patch key with all its values. After a failure the patches read so far are
  // returned, so the count may be too low without any other sign than the log.
  std::vector<std::pair<std::string, Dict>> patches;
  try {
    KeyOptions o;
    o.host = host;
    o.x64 = true;
    Key root(std::string(kSetupKey) + "\\Patch", std::nullopt, o);
    for (const auto& name : root.keys()) patches.emplace_back(name, root.Open(name).values());
  } catch (const std::exception&) {
    Log(logger, INFO, "Roreruda installed patches could not be retrieved");
  }
  return patches;
}

std::vector<ShareInfo> getShareInfo(const std::shared_ptr<Logger>& logger, const std::string& host) {
  std::vector<ShareInfo> shares;
  try {
    KeyOptions o;
    o.host = host;
    o.x64 = true;
    Key root(std::string(kSetupKey) + "\\Folders", std::nullopt, o);
    for (const auto& name : root.keys()) {
      Key folder = root.Open(name);
      // Only folders with a share name that is not empty are network shares; the others are passed
      // over without a log line.
      if (!folder.hasValue("ShareName")) continue;
      std::string share = folder.get("ShareName").str();
      if (share.empty()) continue;
      ShareInfo s;
      s.name = share;
      s.folder = folder.hasValue("Folder") ? folder.get("Folder").str() : std::string();
      // Tests through the network path of the share, not the local folder, so the answer is about
      // the rights of the account this run uses.
      s.writable = isDirectoryWritable(logger, "\\\\" + host + "\\" + share);
      shares.push_back(std::move(s));
    }
  } catch (const std::exception&) {
    Log(logger, INFO, "Error retrieving the network share information for " + host);
  }
  return shares;
}

// ---- functions the collection does not reach ----

std::pair<std::int64_t, std::uint64_t> getDirSize(const std::shared_ptr<Logger>& logger,
                                                  const std::string& path) {
  // A folder that cannot be opened gives {0, 0}, the same as an empty one; only the log tells them
  // apart.
  std::int64_t files = 0;
  std::uint64_t size = 0;
  platform::Root root;
  try {
    root = OpenRoot(path);
  } catch (const std::exception& e) {
    Log(logger, DEBUG, "getDirSize: " + path + ": " + e.what());
    return {0, 0};
  }
  ForFilesBelow(root, [&](const FileBelow& f) {
    // Adds the length of each file, not the space it takes on the disk.
    ++files;
    size += static_cast<std::uint64_t>(f.status.st_size);
  });
  return {files, size};
}

void dump(const Dict& dictionary) {
  for (const auto& [key, value] : dictionary) std::cout << key.str() << "\t" << value.str() << "\n";
}

// ---- tracing ----

void collectTracing(DiagResultSet& results, bool, const std::string& machine, const std::string& category,
                    const std::string& kind, const std::string& component, const Dict& parameters) {
  // The three flags are gathered over all tracers of the component, not per tracer: a file
  // switched on for one and a detailed level for another together count as tracing. Only true
  // booleans set tracing or detailed.
  bool tracing = false, tracerListOff = false, detailed = false;
  for (const auto& [key, value] : parameters) {
    if (!key.isText() || !StartsWith(key.asText(), "Tracing_")) continue;
    std::vector<std::string> parts;
    std::size_t at = 0;
    const std::string& name = key.asText();
    while (true) {
      auto us = name.find('_', at);
      // Splits the name at each underscore, and the number of parts decides its meaning:
      // Tracing_A_File has three, Tracing_A_TraceLevel_6 has four. A tracer whose own name holds
      // an underscore gives more parts and matches nothing.
      parts.push_back(name.substr(at, us == std::string::npos ? std::string::npos : us - at));
      if (us == std::string::npos) break;
      at = us + 1;
    }
    if (parts.size() == 3 && parts[2] == "TracerList") {
      // None, empty text and an empty list all mean that no tracer is chosen.
      bool empty = value.isNone() || (value.isText() && value.asText().empty()) ||
                   (value.isSequence() && value.items().empty());
      // For a service whose name starts with PreviewServer an empty list does not count as off;
      // for a task processor it does, whatever its name.
      if (empty && (kind == "task processor" || !StartsWith(component, "PreviewServer"))) tracerListOff = true;
    } else if (parts.size() == 3 && (parts[2] == "File" || parts[2] == "StdOut")) {
      if (value.isBool() && value.asBool()) tracing = true;
    } else if (parts.size() == 4 && parts[2] == "TraceLevel" && (parts[3] == "6" || parts[3] == "7")) {
      if (value.isBool() && value.asBool()) detailed = true;
    }
  }
  Rows rows(results, category);
  // A finding needs all three: output to a file or to standard output, no tracer list that is off,
  // and level 6 or 7. With File true and level 6 true a single empty list still makes it
  // acceptable.
  const bool acceptable = !(tracing && !tracerListOff && detailed);
  if (!acceptable)
    rows.add(machine, "Tracing Config", component, "Info or Call Tracing", "Enabled",
             checkInfoAndCallTracing(false, kind, component));
  // True also when the parameter is missing or is no boolean, so for the three components below
  // only an explicit false means that debugging is off.
  auto notFalse = [&](const char* name) {
    const Value* v = parameters.find(name);
    return !(v && v->isBool() && !v->asBool());
  };
  bool debugging = (component == "DefaultJobStoreServer" && notFalse("WriteDebugFiles")) ||
                   (component == "JDFServer" && notFalse("jdfserver_WriteDebugFiles")) ||
                   (component == "ImpositionService" && notFalse("Impo_Debug_Log"));
  // Independent of the tracing result, so one component can get both rows.
  if (debugging) rows.add(machine, "Debug Config", component, "Debugging", "Enabled", checkDebugTracing(kind, component));
}

// ---- the collection ----

namespace {

// What every row function needs. params is only referenced and must outlive the context; server is
// the machine most rows are filed under and the host of the registry and WMI reads.
struct Context {
  std::shared_ptr<Logger> logger;
  RunParams& params;
  Rows rows;
  std::string server;
};

void RegistryRows(Context& c) {
  struct Row {
    const char* key;
    const char* value;
    const char* counter;
    // True hands no logger to the lookup, for values whose absence is not worth a log line. The
    // row is added either way.
    bool quiet;
  };
  static const Row table[] = {
      {kMainKey, "SystemDisplayName", "Display Name", false},
      {kMainKey, "TargetDir", "Install Directory", false},
      {kMainKey, "BetaCustomerName", "BetaCustomerName", true},
      {kMainKey, "BetaCustomerCountry", "BetaCustomerCountry", true},
      {kSetupKey, "ProductVersion", "Product Version", false},
      {kSetupKey, "Fallback", "Fallback", true},
      {kSetupKey, "ProductFlavour", "ProductFlavour", false},
      {kSetupKey, "ProductName", "ProductName", false},
      {kSetupKey, "ReleaseID", "Release ID", false},
      {kSetupKey, "ReleaseDate", "Release Date", false},
      {kSetupKey, "InstallDate", "Install Date", false},
      {kSetupKey, "TpsUsePortRange", "Maximum Number TPS", true},
  };
  for (const auto& r : table)
    c.rows.add(c.server, "Roreruda", "", r.counter,
               getRegistryProperty(r.quiet ? nullptr : c.logger, r.key, r.value, c.server));
}

// Writes the count even when it is 0, which is also what an unreadable patch key gives. Each value
// of a patch becomes its own row with the patch as instance; the history rows go under the general
// object instead.
void PatchRows(Context& c) {
  auto patches = getZyXPatches(c.logger, c.server);
  c.rows.add(c.server, "Roreruda Patches", "", "Count", static_cast<std::int64_t>(patches.size()));
  for (const auto& [name, values] : patches)
    for (const auto& [valueName, value] : values) c.rows.add(c.server, "Roreruda Patches", name, valueName.str(), value);
  for (const auto& [key, text] : getZyXInstallHistory(c.logger, c.server))
    c.rows.add(c.server, "Roreruda", key, "Install History", text);
}

// Compares the DLLs of the main server and its satellites. Without a hardware configuration, a
// main server or a second host there is nothing to compare, and no row is written.
void DLLRows(Context& c) {
  Log(c.logger, INFO, "Collect DLL differences");
  if (!c.params.hwConfig) return;
  auto main = c.params.hwConfig->getMain();
  if (!main) return;
  // The main server comes first, and a satellite that repeats a host already listed is skipped, so
  // that no host is compared with itself.
  std::vector<std::string> hosts{*main};
  for (const auto& s : c.params.hwConfig->getSatellites())
    if (std::find(hosts.begin(), hosts.end(), s) == hosts.end()) hosts.push_back(s);
  if (hosts.size() < 2) return;
  DLLInventory inventory = collectDLLVersionInfo(c.logger, hosts, "", "", false, false);
  if (inventory.empty()) return;
  DLLDiff diff = getDLLDiff(c.logger, inventory);
  // Each host gets a row with its own version, all with the same failed check, so the versions in
  // conflict can be read side by side.
  for (const auto& [path, versions] : diff.differences)
    for (const auto& [host, version] : versions)
      c.rows.add(host, "DLL Differences", path, "Version", version,
                 DiagCheck(false, Format1("DLL %s has conflicting versions.", path),
                           "Use Update Manager to sync patches between all computers.", kDiagCheckLevelError));
  for (const auto& [group, plugin] : diff.missing)
    c.rows.add(c.server, "Missing Plugins", group, "Plugin", plugin,
               DiagCheck(false, Format2("Missing plug-in %s for category %s.", plugin, group),
                         "Run installer to fix installation.", kDiagCheckLevelError));
  for (const auto& [group, plugin] : diff.extra)
    c.rows.add(c.server, "Extra Plugins", group, "Plugin", plugin,
               DiagCheck(false, Format2("Extra plug-in %s for category %s.", plugin, group),
                         "Run installer to fix installation.", kDiagCheckLevelWarning));
}

// Takes the age of the job store server process as the up time of the whole system.
void UpTimeRow(Context& c) {
  try {
    WmiConnection wmi = c.params.WMICache ? c.params.WMICache->getProvider(c.server) : nullptr;
    // Thrown only to reach the log line below, where each failure of this row ends.
    if (!wmi) throw OSError("no WMI");
    auto procs = wmi->query("Select * From Win32_Process Where Caption = \"FW_JobStoreServer2.exe\"");
    // With no such process, or more than one, there is no single start time, so no row is written
    // and nothing is logged.
    if (procs.size() != 1) return;
    auto created = wmiDateTime(wmiValue(procs[0].get("CreationDate")).str());
    if (!created) throw ValueError("unreadable CreationDate");
    DateTime now = Now();
    // Whole seconds and microseconds are subtracted apart, and the second part may be negative:
    // from 9.9 to 10.2 seconds is 1000000 + (200000 - 900000) = 300000.
    std::int64_t us = (now.toEpochSeconds() - created->toEpochSeconds()) * 1000000 +
                      (now.microsecond - created->microsecond);
    c.rows.add(c.server, "Roreruda", "", "Up Time", durationText(us));
  } catch (const std::exception&) {
    Log(c.logger, DEBUG, "Failed to calculate Zynaro Roreruda system 'Up Time' because WMI was not available.");
  }
}

void ShareRows(Context& c) {
  // A share list that could not be read is empty here and simply gives no rows.
  for (const auto& s : getShareInfo(c.logger, c.server))
    c.rows.add(c.server, "Network Shares", s.name, "Folder Name", s.folder, checkNetworkShare(s, c.server));
}

void RoleRows(Context& c) {
  Log(c.logger, INFO, "Collect configuration");
  if (!c.params.hwConfig) return;
  // The rows are filed under the host named in the configuration, which need not be the collecting
  // server.
  for (const auto& [host, roles] : c.params.hwConfig->getHWConfigRoles())
    c.rows.add(host.str(), "Roreruda", "", "Server Role", roles);
}

// Throws when the path has no data, so callers either let it end their group or catch it to pass
// over one component. Data that is not a dictionary gives an empty one, and all parameters then
// take their defaults.
Dict Params(const IS2StructPtr& root, const std::string& path) {
  auto data = getFLUIDDataForPath(root, path);
  if (!data) throw KeyError("no configuration at " + path);
  Value v = data->dict().asPy();
  return v.isDict() ? v.asDict() : Dict();
}

// The default is empty text, so a missing parameter still gives a row with an empty value. Callers
// pass another fallback where a check or a calculation needs one.
Value Get(const Dict& d, const char* name, const Value& fallback = Value("")) { return d.get(name, fallback); }

// The Translation of the UIField of that key in the backup schedule group; empty when absent.
std::string ScheduleField(const pugi::xml_node& schedule, const char* key) {
  // pugixml answers a failed lookup with a null node, whose children and attributes are again
  // empty, so no step needs its own test.
  pugi::xml_node field = schedule.find_child_by_attribute("UIField", "Key", key);
  return field.child("UITranslation").attribute("Translation").value();
}

// A date and time in the representation of the user's default locale, read in a locale of
// this thread only, so that the process locale never changes.
std::optional<DateTime> ParseLocaleDateTime(const std::string& text, std::string& localeName) {
  // An empty name takes the locale from the environment; if that names one the host does not have,
  // newlocale fails and the plain "C" locale is used.
  locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (!user) user = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!user) return std::nullopt;
  locale_t previous = uselocale(user);
  localeName = "C";
  // The last variable that is set wins, so LC_ALL goes over LC_TIME and LC_TIME over LANG, the
  // usual POSIX order. The name serves only for the caller's log line.
  for (const char* variable : {"LANG", "LC_TIME", "LC_ALL"})
    if (const char* env = std::getenv(variable); env && *env) localeName = env;
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%c", &tm);
  // The thread must leave the locale before it is freed, and must do so on each path, which is why
  // the result is tested only afterwards.
  uselocale(previous);
  freelocale(user);
  // strptime stops where the format ends, so text left over means the value was not wholly a date
  // and is refused.
  if (!end || *end != '\0') return std::nullopt;
  // tm counts years from 1900 and months from 0: 101 and 0 mean January 2001.
  DateTime t{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  if (!t.isValid()) return std::nullopt;
  return t;
}

// The backup dates are taken from the XML of the configuration view, where they stand as display
// text, and not from the data dictionary the other settings use.
void BackupRows(Context& c, const IS2StructPtr& root, const std::string& path) {
  std::optional<std::string> xml = getXMLDataForPath(root, path);
  if (!xml) return;
  pugi::xml_document doc;
  // This leaves SystemRows as well, so the settings it would list after the backup rows are then
  // missing.
  if (!doc.load_string(xml->c_str())) throw ValueError("the configuration view at " + path + " is not XML");
  // Walks down to the Schedule group step by step. If a level is missing, the rest of the chain
  // yields null nodes, both texts come out empty and no backup row is written.
  pugi::xml_node schedule = doc.document_element()
                                .child("FLUIDUIDescription")
                                .child("UIGroup")
                                .find_child_by_attribute("UIGroup", "Key", "DatabaseMaintenance")
                                .child("UIGroup")
                                .find_child_by_attribute("UIGroup", "Key", "Backup")
                                .find_child_by_attribute("UIGroup", "Key", "Schedule");
  const std::string full = ScheduleField(schedule, "rs_LastFullBackVal");
  const std::string incremental = ScheduleField(schedule, "rs_LastIncrementalBackVal");
  if (!full.empty()) {
    c.rows.add(c.server, "Database Config", "", "Last Full Backup", full);
    std::optional<DateTime> date;
    // "none" is the text for no backup yet, so it is not parsed or logged as unreadable; the date
    // stays empty and the backup does not count as recent.
    if (full != "none") {
      std::string localeName;
      date = ParseLocaleDateTime(full, localeName);
      if (!date)
        Log(c.logger, DEBUG,
            "Failed to retrieve last full backup date for the database. Database backed up on '" + full +
                "', current locale is " + localeName);
    }
    // Read once, so that the row and its check judge the same moment.
    const DateTime now = Now();
    // Only a date that was read and lies less than a day back counts as a recent backup.
    const bool recent = date && now.toEpochSeconds() - date->toEpochSeconds() < 86400;
    c.rows.add(c.server, "Database Config", "", "Recent Full Backup Available", recent,
               checkBackUpDateTime(date, now));
  }
  if (!incremental.empty()) c.rows.add(c.server, "Database Config", "", "Last Incremental Backup", incremental);
}

// system is the part of the database name behind its prefix; sys_data and sys_view of that service
// node hold the settings and their display.
void SystemRows(Context& c, const IS2StructPtr& root, const std::string& system) {
  const std::string base = "SERVICE/" + system + "/";
  Dict p = Params(root, base + "sys_data");
  auto add = [&](const char* object, const char* counter, const Value& v,
                 const std::optional<DiagCheck>& check = std::nullopt) {
    c.rows.add(c.server, object, "", counter, v, check);
  };
  add("Database Config", "Database Max Memory", Get(p, "memory_SQL"));
  // Shows 0 only when keeping old backups is explicitly switched off; when that setting is absent
  // the stored number is shown.
  add("Database Config", "Keep Backup Count",
      IsFalse(Get(p, "rs_KeepOldBackups", Value())) ? Value(std::int64_t{0}) : Get(p, "rs_KeepNBackups"));
  add("Database Config", "Quick Reindex Fragmentation Threshold", Get(p, "rs_QuickFragmentationLevel"));
  add("Database Config", "Full Reindex Fragmentation Threshold", Get(p, "rs_FullFragmentationLevel"));
  BackupRows(c, root, "SERVICE/" + system + "/sys_view");
  // A missing setting counts as false, so the check fails then too.
  Value enabled = Get(p, "rs_Enabled", false);
  add("Database Config", "Full Backup Enabled", enabled, checkFullBackupEnabled(enabled.truthy()));
  add("Database Config", "Scratch Disk Full Backup", Get(p, "rs_ScratchDisk"));
  // Need ends the group if the unit is missing, so the rows above are kept and those below are not
  // written. With the unit hours, an amount of 4 and log backup enabled the value is 240; with log
  // backup off it is 0.
  add("Database Config", "Minutes Backup Log Interval",
      calcPeriod(Need(p, "rs_IncrementalBackupEveryX"), Get(p, "rs_IncrementalBackupInterval"),
                 Get(p, "rs_EnableLogBackup"), "minutes"));
  add("Database Config", "HarrowBay Backup", Get(p, "rs_HarrowBayBackup"));
  add("Database Config", "Backup Location", Get(p, "rs_BackupToLocation"));
  add("Database Config", "Full Backup Includes Process Resources", Get(p, "rs_FullBackupIncludePRDisk", false));
  add("Zynaro Config", "Ping Timeout", Get(p, "timeouts_Ping"));
  add("Zynaro Config", "Event Delivery Timeout", Get(p, "timeouts_Events"));
}

void JobStoreRows(Context& c, const IS2StructPtr& root) {
  Dict p = Params(root, "SERVICE/DefaultJobStoreServer/cfg_data");
  const char* o = "JobStore Config";
  // A time that cannot be read throws before the first row is added, so the job store group is
  // then empty.
  c.rows.add(c.server, o, "", "Schedule Job Housekeeping", convertFLUIDTime(Get(p, "JobHousekeeping_EveryTimeAt")));
  c.rows.add(c.server, o, "", "Maximum WUNS Per Task", Get(p, "MaxWUNsPerTask"));
  c.rows.add(c.server, o, "", "Maximum Number of Jobs", Get(p, "NumberOfJobs"));
  // This period has no switch of its own, so it is always passed as enabled; a missing unit ends
  // the group here.
  c.rows.add(c.server, o, "", "Days To Keep Jobs",
             calcPeriod(Need(p, "JobHousekeeping_KeepAtLeastUnit"), Get(p, "JobHousekeeping_KeepAtLeastAmount"), true,
                        "days"));
  c.rows.add(c.server, o, "", "Include Job Log", Get(p, "JobHousekeeping_IncludeLog"));
  c.rows.add(c.server, o, "", "Archive Root", Get(p, "JobHousekeeping_SaveJobArchiveAs"));
}

void LoggingRows(Context& c, const IS2StructPtr& root) {
  Dict p = Params(root, "SERVICE/DefaultLoggingServer/cfg_data");
  const char* o = "Logging Config";
  struct Row {
    const char* counter;
    const char* parameter;
  };
  // Two tables instead of one because the two checked rows belong between them; together they fix
  // the order of the rows.
  static const Row before[] = {
      {"Job Log Errors", "Job_Events_To_Log_Errors"},
      {"Job Log Media Usage", "Job_Events_To_Log_MediaUsage"},
      {"Job Log Resource Usage", "Job_Events_To_Log_ResourceUsage"},
      {"Job Log Informational", "Job_Events_To_Log_Informational"},
      {"Job Log Color Management", "Job_Events_To_Log_ColorManagement"},
      {"Job Log User Interaction", "Job_Events_To_Log_UserInteraction"},
  };
  static const Row after[] = {
      {"Export Job Log When Job Finished", "Job_Export_Log_Completes"},
      {"System Log Errors", "System_Events_To_Log_Errors"},
      {"System Log House Keeping", "System_Events_To_Log_HousKeeping"},
      {"System Log User Interaction", "System_Events_To_Log_UserInteraction"},
      {"System Log Start Stop", "System_Events_To_Log_Start_Stop"},
  };
  for (const auto& r : before) c.rows.add(c.server, o, "", r.counter, Get(p, r.parameter));
  // The default false lets a missing setting pass its check, while the one for task events below
  // falls back to empty text, which its check does not accept.
  Value edit = Get(p, "Job_Events_To_Log_Detailed_Edit", false);
  c.rows.add(c.server, o, "", "Job Log Trace Job Parameter Changes", edit, checkJobLoggingParameterChanges(edit));
  Value startStop = Get(p, "Job_Events_To_Log_Start_Stop");
  c.rows.add(c.server, o, "", "Job Log Task Events", startStop, checkLoggingOption(startStop, "Job Log Task Events"));
  for (const auto& r : after) c.rows.add(c.server, o, "", r.counter, Get(p, r.parameter));
  c.rows.add(c.server, o, "", "Days To Keep System Log",
             calcPeriod(Need(p, "System_Events_KeepAtLeastTime"), Get(p, "System_Events_KeepAtLeastTimeValue"),
                        Get(p, "Job_Events_Remove_After"), "days"));
}

void TracingRows(Context& c, const IS2StructPtr& root) {
  Log(c.logger, INFO, "Collect tracing info");
  // The second text is the kind that goes into messages; collectTracing also compares it with
  // "task processor", so the two places must agree.
  for (const auto& [top, kind] : {std::pair<const char*, const char*>{"SERVICE", "service"}, {"TP", "task processor"}}) {
    IS2StructPtr parent = root->getStruct(top);
    if (!parent) continue;
    for (const auto& node : parent->getStructs()) {
      // One try for each component, so that one without a configuration does not stop the loop for
      // those after it.
      try {
        IS2Item host = node->getProp("ComponentHost");
        Dict p = Params(root, std::string(top) + "/" + node->key() + "/cfg_data");
        // A component without a ComponentHost gets an empty machine name; it is still judged.
        collectTracing(c.rows.set(), c.params.flag(kQuick), ShortHost(host.scalar ? host.scalar->getVal() : Value()),
                       c.rows.category(), kind, node->key(), p);
      } catch (const std::exception&) {
        // a component without a configuration has no tracing to judge
      }
    }
  }
}

// The value of a property that must be there.
Value NeedProp(const IS2StructPtr& node, const char* name) {
  // Only a scalar counts as present: a property stored as a blob ends in the same KeyError as a
  // missing one.
  IS2Item item = node->getProp(name);
  if (!item.scalar) throw KeyError(std::string("the property ") + name + " is missing");
  return item.scalar->getVal();
}

// The integer after "Diskset" (any case) plus one, as text.
std::string SetNumber(const std::string& name) {
  // The name must contain the word, which StorageRows tests before the call. 7 is its length, so
  // the digits right behind it are read: "Diskset0" gives "1". A number too long for stoll throws,
  // and the caller leaves the set out.
  auto at = LowerAscii(name).find("diskset");
  std::size_t digits = at + 7, end = digits;
  while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
  if (end == digits) throw ValueError("no storage set number in " + name);
  return std::to_string(std::stoll(name.substr(digits, end - digits)) + 1);
}

// Joins with a comma and no blank, and does not escape a comma inside an item.
std::string JoinTexts(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

// Divides by 1024 and rounds to one decimal: 2560 gives 2.5 and 1000 gives 1.0. A level that is no
// number shows as 0.
double Tenths(const Value& level) {
  auto n = Number(level);
  return n ? std::round(*n / 1024.0 * 10.0) / 10.0 : 0.0;
}

// Handles each storage server node in three passes: read its sets and disks, write the rows of the
// sets, then write one group of rows for each distinct disk path.
void StorageRows(Context& c, const IS2StructPtr& root) {
  Log(c.logger, INFO, "Collect storage server configuration");
  IS2StructPtr service = root->getStruct("SERVICE");
  if (!service) return;
  // TypesAllowed is a sum of these bits: 5 is 1 + 4, so System and PDF. Bits not listed here are
  // ignored.
  static const std::pair<int, const char*> kTypes[] = {{1, "System"}, {2, "Raster"}, {4, "PDF"}, {8, "Scratch"}};
  const bool onServer = isZyndiagRunningOnServer(c.params.values);
  // Counts over all storage servers, not per node, because the check is about the whole
  // installation.
  int systemSets = 0;
  for (const auto& node : service->getStructs()) {
    if (node->key().find("StorageServer") == std::string::npos) continue;
    // A storage server without a host, or without a configuration on the next line, ends the whole
    // storage group; rows of earlier servers stay.
    const std::string machine = ShortHost(NeedProp(node, "ComponentHost"));
    Dict p = Params(root, "SERVICE/" + node->key() + "/cfg_data");
    struct Disk {
      std::string path;
      Value notify, stop;
    };
    struct Set {
      std::string number;
      std::vector<std::string> types;
      std::vector<Disk> disks;
    };
    std::vector<Set> sets;
    for (const auto& [key, value] : p) {
      // Entries are recognised by name and by being a dictionary, so plain settings that merely
      // contain the word are passed over.
      if (!key.isText() || key.asText().find("Diskset") == std::string::npos || !value.isDict()) continue;
      Set set;
      try {
        // A key without a readable number costs only its own set, which is logged.
        set.number = SetNumber(key.asText());
      } catch (const std::exception& e) {
        Log(c.logger, WARNING, "Storage set " + key.asText() + " left out: " + e.what());
        continue;
      }
      const std::int64_t bits = getInt(value.asDict().get("TypesAllowed", std::int64_t{0}));
      for (const auto& [bit, type] : kTypes)
        if (bits & bit) set.types.push_back(type);
      for (const auto& [diskKey, disk] : value.asDict()) {
        // Inside a set, the nested dictionaries whose key contains "Disk" are its disks; the field
        // "Disk" within such a dictionary is the path.
        if (!diskKey.isText() || diskKey.asText().find("Disk") == std::string::npos || !disk.isDict()) continue;
        const Dict& d = disk.asDict();
        set.disks.push_back({d.get("Disk", "").str(), d.get("NotifyLevel", std::int64_t{0}), d.get("StopLevel", std::int64_t{0})});
      }
      sets.push_back(std::move(set));
    }
    // Holds pointers into sets, as the disk map further down does, so sets must not grow or be
    // reordered from here on.
    std::vector<const Set*> mirrorReport;
    for (const auto& set : sets) {
      if (onServer) {
        mirrorReport.push_back(&set);
        if (set.disks.size() > 1) {
          Log(c.logger, INFO, "Collect mirror check");
          for (const auto& d : set.disks) Log(c.logger, DEBUG, "storage set " + set.number + " disk " + d.path);
        }
      }
      bool system = std::find(set.types.begin(), set.types.end(), "System") != set.types.end();
      // Counted before the check is made, because the check expects the number to include the
      // present set.
      if (system) ++systemSets;
      c.rows.add(machine, "Storage Config", set.number, "Allowed Types", JoinTexts(set.types),
                 checkSystemStorageSets(systemSets, set.types));
      std::vector<std::string> paths;
      for (const auto& d : set.disks) paths.push_back(d.path);
      c.rows.add(machine, "Storage Config", set.number, "Disks", JoinTexts(paths));
    }
    // No files are counted, so the mirrors of a set with several disks cannot be judged.
    for (const Set* set : mirrorReport)
      c.rows.add(machine, "Storage Config", set->number, "Mirrors in sync", set->disks.size() > 1 ? "Not Available" : "OK");
    // The map is sorted by path, so this list keeps the order in which the paths were first met.
    std::vector<std::string> order;
    std::map<std::string, std::pair<const Disk*, std::vector<std::string>>> disks;
    for (const auto& set : sets)
      for (const auto& d : set.disks) {
        // A path used by several sets appears once: the levels come from the first set that names
        // it, and the types of all of them are merged without repeats.
        auto [it, fresh] = disks.try_emplace(d.path, &d, std::vector<std::string>{});
        if (fresh) order.push_back(d.path);
        for (const auto& t : set.types)
          if (std::find(it->second.second.begin(), it->second.second.end(), t) == it->second.second.end())
            it->second.second.push_back(t);
      }
    for (const auto& path : order) {
      const auto& [disk, types] = disks.at(path);
      // Only network paths can be tested from here; a path with a drive letter would be looked up
      // on the collecting host, not on the storage server.
      if (StartsWith(path, "\\\\")) {
        bool exists = GetStat(path).has_value();
        c.rows.add(machine, "Storage Disk Config", path, "Accessible", exists, checkPathCanBeAccessed(exists, path));
      }
      c.rows.add(machine, "Storage Disk Config", path, "Notify Level", Tenths(disk->notify));
      c.rows.add(machine, "Storage Disk Config", path, "Stop Level", Tenths(disk->stop));
      c.rows.add(machine, "Storage Disk Config", path, "Allowed Types", JoinTexts(types));
    }
  }
}

// Every node whose parent is named CLIENT, in creation order.
constexpr const char* ACTIVE_SESSIONS_QUERY =
    "SELECT s.uuid, s.name FROM IS2Structures s, IS2Structures p WHERE s.puuid = p.uuid AND p.name = 'CLIENT' "
    "ORDER BY s.uuid";

// Writes six rows for each session: five texts and the creation time. The node number is the
// instance, so sessions of the same name stay apart.
void SessionRows(Context& c, const std::shared_ptr<SQLConnection>& con) {
  // Property key and the counter it is shown under. A missing property still gives its row, with
  // an empty value.
  static const std::pair<const char*, const char*> kProps[] = {
      {"ComponentIP", "IPAddress"},  {"SessionUserID", "UserID"},       {"SDN", "UserDisplayName"},
      {"CLIENT_OS", "ClientOS"},     {"CLIENT_VERSION", "ClientVersion"}};
  // The creation time shows as the database collector's times do, not by the property rule.
  const std::int64_t offset = collectZynDB::timeOffset(collectZynDB::now());
  for (const auto& row : con->SelectTupleListQ(ACTIVE_SESSIONS_QUERY)) {
    const std::int64_t number = getInt(row.at(0));
    auto node = std::make_shared<IS2Struct>(con, number, row.at(1).str());
    const Value instance(number);
    for (const auto& [prop, counter] : kProps) {
      IS2Item item = node->getProp(prop);
      Value v = item.scalar ? item.scalar->getVal() : Value("");
      c.rows.add(c.server, "Sessions", instance, counter, v.isNone() ? Value("") : Value(v.str()));
    }
    IS2Item created = node->getProp("IS2_CT");
    // Stays empty when the property is missing or None. A number or a time is taken as server
    // seconds: with an offset of 3155760000 the value 3155846400 shows as 2001-01-02 00:00.
    // Another kind of value is passed on as it is.
    Value when("");
    if (created.scalar) {
      Value secs = created.scalar->getVal();
      // A time property's typed value is its stored number read by the property rule.
      if (secs.isDateTime()) when = collectZynDB::serverTime(std::stoll(created.scalar->val()), offset);
      else if (secs.isNumber()) when = collectZynDB::serverTime(static_cast<std::int64_t>(secs.asReal()), offset);
      else if (!secs.isNone()) when = secs;
    }
    c.rows.add(c.server, "Sessions", instance, "CreationDate", when);
  }
}

// Accepts letters, digits, "-" and "." up to 253 characters, the longest DNS name. A colon, slash
// or "@" is refused, so the text cannot bring its own port, path or user part into the address.
// The cast to unsigned char is needed because isalnum is undefined for negative values.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (char ch : host)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '.') return false;
  return host.front() != '-' && host.front() != '.';
}

void JDFRows(Context& c, const IS2StructPtr& root) {
  // Throws when there is no JDF server configuration; the caller logs that at DEBUG only, unlike
  // the other groups.
  Dict p = Params(root, "SERVICE/JDFServer/cfg_data");
  const char* o = "JDFServer Config";
  const std::string mis = Get(p, "jdfserver_Mis_URL").str();
  // Without a MIS URL there is neither a row nor a request.
  if (!mis.empty()) c.rows.add(c.server, o, "", "MIS URL", mis, checkMisURL(mis));
  const Value host = Get(p, "jdfserver_Approval_HostName");
  const Value port = Get(p, "jdfserver_Approval_Port", std::int64_t{80});
  c.rows.add(c.server, o, "", "Proofline Hostname", host);
  c.rows.add(c.server, o, "", "Proofline Port", port);
  const std::string hostText = host.isNone() ? std::string() : host.str();
  // The approval address needs a host; the host and port rows above are written in any case.
  if (hostText.empty()) return;
  const std::string url = "http://" + hostText + ":" + port.str() + "/JDF/queueSubmit.htm";
  // Outside input builds this address: only a plain host name and a port number are probed.
  auto n = Number(port);
  // The port must be a whole number from 1 to 65535, so 80.5 and 0 are refused. An address that
  // does not qualify still gets its row, with a failed check and no request.
  const bool sound = IsHostName(hostText) && n && *n == std::floor(*n) && *n > 0 && *n < 65536;
  c.rows.add(c.server, o, "", "Approval URL", url, checkApprovalURL(url, sound));
}

// The two blocks are independent: the first finds the configuration file through the registry, the
// second the service through WMI, and a failure of one does not stop the other.
void TomcatRows(Context& c) {
  try {
    KeyOptions opts;
    opts.host = c.server;
    opts.x64 = true;
    Key tomcat("HKLM\\SOFTWARE\\Apache Software Foundation\\Tomcat", std::nullopt, opts);
    auto versions = tomcat.keys();
    // Goes on only with exactly one version and one instance; with several it would not be clear
    // which configuration to judge, so no row is written.
    if (versions.size() == 1) {
      Key version = tomcat.Open(versions[0]);
      auto instances = version.keys();
      if (instances.size() == 1) {
        const std::string folder = version.Open(instances[0]).get("InstallPath").str();
        // The backslash is added only when the install path does not end with one already.
        const std::string conf = folder + (EndsWith(folder, "\\") ? "" : "\\") + "conf\\tomcat-users.xml";
        c.rows.add(c.server, "Tomcat Config", "", "Tomcat Config Path", conf, checkTomcatConf(conf));
      }
    }
  } catch (const std::exception&) {
  }
  try {
    WmiConnection wmi = c.params.WMICache ? c.params.WMICache->getProvider(c.server) : nullptr;
    if (!wmi) return;
    std::string caption, state;
    for (const auto& service : wmi->query("Select * From Win32_Service")) {
      if (!service.has("Caption")) continue;
      std::string cap = wmiValue(service.get("Caption")).str();
      // The first service with "tomcat" in its caption, in any case of letters, is taken and the
      // loop ends there.
      if (LowerAscii(cap).find("tomcat") == std::string::npos) continue;
      caption = cap;
      state = service.has("State") ? wmiValue(service.get("State")).str() : std::string();
      break;
    }
    // If no such service was found, caption and state are empty, so the row appears and the check
    // fails as for a stopped service.
    c.rows.add(c.server, "Tomcat Config", caption, "State", state, checkTomcatIsRunning(state == "Running", caption));
  } catch (const std::exception&) {
  }
}

void DeviceDriverRows(Context& c) {
  Log(c.logger, INFO, "Collect device driver info");
  // Runs only in an extended collection with WMI, since it queries the drivers of every machine of
  // the run.
  if (!c.params.flag(kExtended) || !c.params.WMICache) return;
  for (const auto& host : c.params.texts(kMachines)) {
    WmiConnection wmi = c.params.WMICache->getProvider(host);
    if (!wmi) continue;
    std::vector<platform::WmiObject> drivers;
    try {
      drivers = wmi->query("Select * From Win32_PnPSignedDriver");
    } catch (const std::exception& e) {
      Log(c.logger, DEBUG, "device drivers of " + host + ": " + e.what());
      // A machine that does not answer is passed over, and the others are still queried.
      continue;
    }
    for (const auto& d : drivers) {
      try {
        if (!d.has("Manufacturer")) continue;
        // Compares the start of the maker's name in lower case, so the text to match must be
        // written in lower case too.
        if (!StartsWith(LowerAscii(wmiValue(d.get("Manufacturer")).str()), "dainippon screen")) continue;
        const Value guid = wmiValue(d.get("ClassGuid"));
        c.rows.add(c.server, "Device Driver", guid, "Device Class", wmiValue(d.get("DeviceClass")));
        c.rows.add(c.server, "Device Driver", guid, "Driver Version", wmiValue(d.get("DriverVersion")));
      } catch (const std::exception&) {
        // a driver without these properties is left out
      }
    }
  }
}

// The prefixes are in lower case because TaskProcessorRows compares them with the lower-cased node
// name. They are also the keys under which it keeps the parameters that CompareRows reads.
constexpr std::pair<const char*, const char*> kComparedPrefixes[] = {
    {"pdfrender", "PDF Render"}, {"xpreflight", "Zynaro Preflight"}, {"normalize", "Normalizer"}};

// The names of the parameters of `first` that differ in `other`; value lists are not compared.
std::vector<std::string> DifferentParameters(const Dict& first, const Dict& other) {
  // Walks the parameters of first only, so one that exists only in other is not found. A parameter
  // missing in other is compared as empty text.
  std::vector<std::string> names;
  for (const auto& [key, value] : first) {
    const Value theirs = other.get(key, Value(""));
    if (value == theirs) continue;
    if (value.isDict()) {
      const Dict none;
      const Dict& mine = value.asDict();
      // If the other side is no dictionary, an empty one takes its place and each sub-value is
      // compared with a missing one. The name is added once for each differing sub-value, so it
      // can appear several times.
      const Dict& otherDict = theirs.isDict() ? theirs.asDict() : none;
      for (const auto& [sub, subValue] : mine)
        if (!(subValue == otherDict.get(sub))) names.push_back(key.str());
    } else if (!value.isSequence()) {
      names.push_back(key.str());
    }
  }
  return names;
}

void CompareRows(Context& c, const std::map<std::string, std::vector<Dict>>& kept) {
  for (const auto& [prefix, display] : kComparedPrefixes) {
    auto it = kept.find(prefix);
    // At least two task processors of a kind are needed for a comparison.
    if (it == kept.end() || it->second.size() < 2) continue;
    Log(c.logger, INFO, prefix);
    const auto& all = it->second;
    std::vector<std::string> names;
    // Each one is compared with the first, not with all others. Three processors with the values
    // 1, 2 and 3 for one parameter therefore list its name twice.
    for (std::size_t i = 1; i < all.size(); ++i)
      for (auto& n : DifferentParameters(all[0], all[i])) names.push_back(std::move(n));
    if (names.empty()) continue;
    Log(c.logger, INFO, "different parameters: " + JoinTexts(names));
    c.rows.add(c.server, "Task Processor Config", display, "Parameter Differences", JoinTexts(names),
               DiagCheck(false, Format1("Different configuration parameters detected for %s", display),
                         "Compare configuration settings in Roreruda Client to check the differences.",
                         kDiagCheckLevelWarning));
  }
}

// Writes the rows of each task processor and, on the way, keeps the parameters for the comparison
// and counts the output interfaces. Both results are reported only after the loop, when all nodes
// have been seen.
void TaskProcessorRows(Context& c, const IS2StructPtr& root) {
  IS2StructPtr tp = root->getStruct("TP");
  if (!tp) return;
  // The index is the status number; a number outside 0 to 3 is shown as the first text.
  static const char* const statuses[] = {"Offline", "Starting Up", "Running", "Error"};
  std::int64_t interfacePCI = 0, interfaceNetwork = 0, boardPCI = 0, boardUSB = 0;
  std::map<std::string, std::vector<Dict>> kept;  // prefix -> parameters, in node order
  for (const auto& node : tp->getStructs()) {
    const std::string name = node->key();
    const std::string lower = LowerAscii(name);
    for (const auto& [prefix, display] : kComparedPrefixes) {
      (void)display;
      if (!StartsWith(lower, prefix)) continue;
      try {
        // Read in its own try, so a task processor without a configuration is left out of the
        // comparison but still gets its status rows below.
        kept[prefix].push_back(Params(root, "TP/" + name + "/cfg_data"));
      } catch (const std::exception&) {
        Log(c.logger, INFO, "error collecting data to compare tps");
      }
    }
    try {
      // These properties are needed before the first row is added. If one is missing, the
      // processor is logged and left out, without a half-written set of rows.
      const std::string display = NeedProp(node, "PE_DISPLAY_NAME").str();
      const std::string machine = ShortHost(NeedProp(node, "ComponentHost"));
      Value key = NeedProp(node, "StatusKey");
      std::int64_t status = getInt(key);
      const char* o = "Task Processor Config";
      c.rows.add(machine, o, display, "Internal Name", name);
      c.rows.add(machine, o, display, "Status", statuses[status >= 0 && status <= 3 ? status : 0],
                 checkTPStatus(status, display));
      std::string groups;
      IS2Item owning = node->getProp("PE_OWNING_GROUPS");
      // The groups may be stored as a scalar or as a blob; a list is joined with commas, a single
      // value is taken as its text.
      if (owning.scalar || owning.blob) {
        Value g = owning.scalar ? owning.scalar->getVal() : owning.blob->asPy();
        if (g.isSequence()) {
          for (const auto& item : g.items()) groups += (groups.empty() ? "" : ",") + item.str();
        } else if (!g.isNone()) {
          groups = g.str();
        }
      }
      c.rows.add(machine, o, display, "Groups", groups);
      std::optional<Dict> cfg;
      try {
        cfg = Params(root, "TP/" + name + "/cfg_data");
      } catch (const std::exception&) {
      }
      // Without a configuration the rows above stand, but the processor adds no settings and is
      // not counted in the interface totals.
      if (!cfg) continue;
      if (StartsWith(LowerAscii(name), "pdfrender")) {
        const Dict& p = *cfg;
        c.rows.add(machine, o, display, "APPE Version", Get(p, "Interpreter_APPEVersion"));
        c.rows.add(machine, o, display, "APPE MaximumMemory", Get(p, "Interpreter_MaxMemory", std::int64_t{0}));
        c.rows.add(machine, o, display, "Render Raster Memory", Get(p, "Interpreter_RasterMemory", std::int64_t{0}));
        c.rows.add(machine, o, display, "Render Raster Buffers", Get(p, "Interpreter_RasterBuffers", std::int64_t{0}));
        c.rows.add(machine, o, display, "Render Raster MemoryReserve",
                   Get(p, "Interpreter_RasterMemoryReserve", std::int64_t{0}));
        c.rows.add(machine, o, display, "APPE NonAMMReservedSize",
                   Get(p, "Interpreter_NonAMMReservedSize", std::int64_t{0}));
        // Shown as 1 or 0; a missing setting counts as switched on.
        c.rows.add(machine, o, display, "APPE MTR",
                   std::int64_t{Get(p, "Interpreter_APPEMTR", true).truthy() ? 1 : 0});
        c.rows.add(machine, o, display, "APPE NumMTRThreads", Get(p, "Interpreter_APPENumMTRThreads", std::int64_t{0}));
      } else {
        // A processor counts only if the setting exists. "PCI" goes to the PCI count, each other
        // text to the network count; for the interface type below, 1 means USB and the rest PCI.
        if (const Value* card = cfg->find("DeviceHandler_Devices_XT2231_InterfaceCard"))
          (card->str() == "PCI" ? interfacePCI : interfaceNetwork)++;
        if (const Value* intf = cfg->find("DeviceHandler_Devices_apis_IntfType"))
          (getInt(*intf) == 1 ? boardUSB : boardPCI)++;
      }
    } catch (const std::exception& e) {
      Log(c.logger, WARNING, "Task processor " + name + " left out: " + e.what());
    }
  }
  try {
    CompareRows(c, kept);
  } catch (const std::exception&) {
    Log(c.logger, INFO, "error comparing tps");
  }
  const char* o = "Task Processor Output";
  // The four totals are written even when they are 0, as long as the TP node exists.
  c.rows.add(c.server, o, "", "Interface_PCI_Count", interfacePCI);
  c.rows.add(c.server, o, "", "Interface_Network_Count", interfaceNetwork);
  c.rows.add(c.server, o, "", "Board_PCI_Count", boardPCI);
  c.rows.add(c.server, o, "", "Board_USB_Count", boardUSB);
}

// Runs one group of rows; a failure leaves that group only.
template <class F>
void Guarded(Context& c, const char* group, F&& f) {
  // Rows added before the failure stay in the results, so a group can be incomplete; the log line
  // carries the reason.
  try {
    f();
  } catch (const std::exception& e) {
    Log(c.logger, WARNING, std::string(group) + " left out: " + e.what());
  }
}

void ServerDatabaseRows(Context& c) {
  auto dbName = c.params.cfDB->getZynaroServerDatabaseName();
  // The first 16 characters of the database name are a fixed prefix and the rest is the name of
  // the system, which SystemRows uses in its paths. A shorter name cannot be split, so nothing is
  // read.
  if (!dbName || dbName->size() < 16) return;
  const std::string system = dbName->substr(16);
  // One connection serves both the node tree and the session query, and stays open until all
  // groups here are done.
  std::shared_ptr<SQLConnection> con(c.params.cfDB->openDatabase(*dbName));
  IS2DB db(con);
  IS2StructPtr root = db.root();
  // Each group has its own guard, so a broken configuration of one service does not take the rows
  // of the others with it.
  Guarded(c, "The sessions", [&] { SessionRows(c, con); });
  Guarded(c, "The system configuration", [&] { SystemRows(c, root, system); });
  Guarded(c, "The job store configuration", [&] { JobStoreRows(c, root); });
  Guarded(c, "The logging configuration", [&] { LoggingRows(c, root); });
  try {
    JDFRows(c, root);
  } catch (const std::exception&) {
    Log(c.logger, DEBUG, "Failed to retrieve JDF Server Config");
  }
  // The configuration path from the registry is local to the server, so Tomcat is judged only when
  // the collection runs on that machine.
  if (isLocalHost(c.params.values, c.server)) TomcatRows(c);
  Guarded(c, "The storage configuration", [&] { StorageRows(c, root); });
  // Not guarded on its own: it catches errors per component, and anything else would reach the
  // guard in collect and skip the groups after it.
  TracingRows(c, root);
  Guarded(c, "The task processors", [&] { TaskProcessorRows(c, root); });
  DeviceDriverRows(c);
}

void UpdateManagerRows(Context& c) {
  // Comes from a product key of its own, not from the setup key used for the rows above.
  c.rows.add(c.server, "Update Manager", "", "Version",
             getRegistryProperty(c.logger, "HKLM\\SOFTWARE\\QVX\\Product", "DisplayVersion", c.server));
  c.rows.add(c.server, "Update Manager", "", "LogPath", getUMLogPath(c.logger, c.server));
}

}  // namespace

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params) {
  DiagResultSet out;
  // Rows keeps a reference to out, so out has to be declared before the context and must not be
  // replaced while it is in use.
  Context c{logger, params, Rows(out, params.text(kCategory)), params.text(kLocalSystem)};
  RegistryRows(c);
  PatchRows(c);
  DLLRows(c);
  UpTimeRow(c);
  ShareRows(c);
  RoleRows(c);
  // Without database access the run ends here, so the Update Manager rows are left out too.
  if (!params.cfDB) return out;
  // The guard covers opening the database as well, so a failed connection is logged and the Update
  // Manager rows still follow.
  Guarded(c, "The server database", [&] { ServerDatabaseRows(c); });
  UpdateManagerRows(c);
  return out;
}

}  // namespace zyn::diag::collectZynInfo
