// The checks of the installation an upgrade replaces: its role, product and version, font
// resources, SQL Server and task processors.
#include "groundwork/gwk_install_checks.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "groundwork/gwk_checks.h"
#include "groundwork/gwk_settings.h"
#include "groundwork/gwk_utils.h"
#include "support/archive/ZynZIP.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/host/W32Registry.h"
#include "support/sql/SQLQueryBuilder.h"
#include "support/xml/XMLUtil.h"
#include "support/xml/ZynFLUID.h"
#include "support/xml/ZynXML.h"
#include "support/diag/diagUtils.h"

namespace groundwork {

namespace {

// Joins any range of strings with commas and no spaces: "a" and "b" give "a,b", and an empty range
// gives an empty string. A std::set comes out sorted and without repeats, a vector in its own
// order, so the container a caller picks decides how the names read in the message.
template <class Names>
std::string joined(const Names& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// Turns a null settings pointer into an exception. In a check with its own catch block this ends
// up in the log; ProductCheck has none, so there it leaves the check.
Settings& requireSettings(Settings* settings) {
  if (!settings) throw zyn::ValueError("the check has no settings");
  return *settings;
}

// Closes the connection on every way out of the check.
struct ClosingConnection {
  // Null when getConnection gives no connection. Callers test it before use, and so does the
  // destructor.
  std::unique_ptr<zyn::SQLConnection> db;
  ~ClosingConnection() {
    // Close may throw, and an exception leaving a destructor ends the process, above all while
    // another one is already unwinding the check. A failed close is therefore dropped.
    try {
      if (db) db->Close();
    } catch (...) {
    }
  }
};

// The cast matters: std::isalnum is undefined for negative values, which a plain char above 127
// can have.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The process name of an output line of handle.exe: the text before the run of non-word
// characters that precedes the word "pid" (any case); none for a line without one.
std::optional<std::string> handleLineProcess(const std::string& line) {
  // Lowers one character by index, so the comparison ignores case while the returned name keeps
  // the case of the line.
  auto lower = [&](std::size_t i) { return static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))); };
  // Starts at 1 because the word needs a non-word character before it. For "sqlservr.exe   pid:
  // 1234" the match is at p = 15, end walks back over the three blanks to 12, and substr(0, 12)
  // gives "sqlservr.exe". The "pid" in "rapid" is skipped, since a letter precedes it.
  for (std::size_t p = 1; p + 3 <= line.size(); ++p) {
    if (lower(p) != 'p' || lower(p + 1) != 'i' || lower(p + 2) != 'd' || isWordChar(line[p - 1])) continue;
    if (p + 3 < line.size() && isWordChar(line[p + 3])) continue;
    std::size_t end = p;
    while (end > 0 && !isWordChar(line[end - 1])) --end;
    // Nothing but blanks or punctuation stood before the word, so there is no name to report.
    if (end == 0) return std::nullopt;
    return line.substr(0, end);
  }
  return std::nullopt;
}

// The font name of one stored resource description.
std::string fontNameOf(const zyn::Value& description) {
  // The database may hand the description over as bytes or as text. Both are brought to one byte
  // string first, and binary XML is then turned into ordinary XML, so the parser below sees a
  // single form.
  const std::string bytes = description.isBytes() ? description.asBytes().data : description.str();
  const std::string text = zyn::IsTarnXMLBin(bytes) ? zyn::FromBinaryXML(bytes) : bytes;
  const zyn::Element root = zyn::ParseBytes(text);
  const zyn::xmlParamTupleListDict params(root["fluid:ParamTupleList"].asElement());
  const zyn::FluidValue name = params["FontName"];
  // The parameter can hold something other than a plain value, in which case get returns null.
  // That and a plain value that is not text both throw, which ends the scan in FontsCheck's
  // handler.
  const zyn::Value* plain = name.get<zyn::Value>();
  if (!plain || !plain->isText()) throw zyn::TypeError("the font name is not a text");
  return plain->asText();
}

}  // namespace

// ---- roles ----

void ZynaroRolesCheck::executeCheck() {
  // The three roles are read before the first error is added, so a registry value that cannot be
  // read leaves the check without a partial result. The roles are then judged independently, and
  // one system can collect several errors.
  try {
    Settings& settings = requireSettings(settings_);
    auto role = [&](const char* name) {
      return zyn::diag::getInt(settings.getRegistryProperty(kProductSetupKey, name)) > 0;
    };
    const bool mainFailover = role("Main_Failover");
    const bool satellite = role("Satellite");
    const bool satelliteFailover = role("Satellite_Failover");
    if (mainFailover) addError("Upgrade Main failover system is not supported");
    if (satellite)
      addError("Groundwork only validates server systems. You cannot run this tool on satellite systems.");
    if (satelliteFailover)
      addError("Groundwork only validates server systems. You cannot run this tool on failover systems.");
  } catch (...) {
    if (logger_) logger_->exception("Exception in ZynaroRolesCheck");
  }
}

// ---- product ----

// No handler of its own: a version that is not three numbers ends it in the sequence's.
void ProductCheck::executeCheck() {
  // The three stages run from cheap to specific: short name, version, download location. Each
  // later stage runs only while issues() is empty, so the user sees the first reason and not the
  // errors that follow from it.
  Settings& settings = requireSettings(settings_);
  // An upgrade forced by --upgrade has no short name: it reads as none (step 2 tests it).
  const std::string shortName = settings.get(zyn::Value("InstalledShortProductName"), zyn::Value("")).str();
  const std::string productName = settings.getInstalledProductName();
  const std::string version = settings.getInstalledProductVersion();
  if (logger_) {
    logger_->debug("Installed short product name: " + shortName);
    logger_->debug("Installed product name: " + productName);
  }
  if (!shortName.empty() && settings.getIsRoreruda() && zyn::LowerText(shortName) != "roreruda")
    addError("This version of Groundwork does not support the installed product (" + shortName +
             "). Uninstall the product or use the correct Groundwork version.");

  if (issues().empty()) {
    // Major, minor and revision; the product writes a build number after them ("13.1.0.42",
    // and --upgrade's "10.0.0.0"), which is read as a number and not used.
    const std::vector<std::string> parts = splitText(version, '.');
    // Guards the fixed array below: at most four parts are stored. "13.1" has two parts and
    // throws.
    if (parts.size() != 3 && parts.size() != 4)
      throw zyn::ValueError("the installed version is not three numbers: " + version);
    std::int64_t numbers[4];
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::optional<std::int64_t> n = wholeNumber(zyn::Value(parts[i]));
      if (!n) throw zyn::ValueError("the installed version is not three numbers: " + version);
      numbers[i] = *n;
    }
    const std::int64_t major = numbers[0];
    if (logger_) logger_->debug("Installed major version " + std::to_string(major) + ", minor version " +
                                std::to_string(numbers[1]));
    // Has three states: empty when neither product name occurs, false when the product is known
    // but its major version is not the supported one, true when it may be upgraded. The first two
    // lead to different messages. Only the major number decides; minor and revision play no part.
    std::optional<bool> supported;
    if (productName.find(rorerudaName) != std::string::npos)
      supported = major == minSupportedRorerudaVersionForUpgrade;
    else if (productName.find(velmarName) != std::string::npos)
      supported = major == minSupportedVelmarVersionForUpgrade;
    if (!supported)
      addError("Upgrade product " + productName + " not supported");
    else if (!*supported)
      addError("Wrong version (" + version + ") detected. This version is not supported for the upgrade.");
  }

  if (issues().empty()) {
    const std::string location =
        zyn::diag::getRegistryProperty(logger_, kProductSetupKey, "LocalDownloadLocation", hostName_).str();
    if (!location.empty()) {
      // The first part is the volume and the second the top folder. "D:\Tarn_DVD\Setup" gives
      // "Tarn_DVD" as parts[1] and passes; "D:\Files\Tarn_DVD" gives "Files" and brings the
      // warning. The comparison is case-sensitive. A location without a backslash has one part and
      // is not judged.
      const std::vector<std::string> parts = splitText(location, '\\');
      if (parts.size() >= 2 && parts[1] != "Tarn_DVD")
        addWarning("Unsupported DVD location (" + location +
                   "). Tarn_DVD folder should be at the root of the volume.");
    }
  }
}

// ---- fonts ----

void FontsCheck::executeCheck() {
  if (!finder_) return;
  // The statements below are SQL Server's; the server's PostgreSQL databases are not scanned.
  if (std::string_view(finder_->dbtype()) != "SQLServer") {
    if (logger_) logger_->debug("Fonts not checked: the database server is " + std::string(finder_->dbtype()));
    return;
  }
  // No database is named here, because the storage database is looked up afterwards and selected
  // with USE.
  ClosingConnection c{getConnection(logger_, finder_, std::nullopt)};
  if (!c.db) return;
  const std::optional<std::string> storage = finder_->getZynaroStorageDatabaseName();
  if (!storage) return;
  // A database name cannot be passed as a query parameter, so it is quoted into the statement.
  // This must come before the queries below, which run in the current database. It stands outside
  // the try block, so a failure here leaves the check.
  c.db->ExecQuery("USE " + zyn::QuoteBracketName(*storage));
  try {
    std::vector<std::string> damaged;
    // Walks two levels: the resource categories, then the resources of each category named
    // "fonts", with the category's id bound as the query parameter. The error is added once, after
    // both loops, so one message lists every damaged font; an exception in between goes to the
    // handler and adds none.
    for (const zyn::List& category : c.db->SelectTupleListQ(RESOURCE_CATEGORY_OVERVIEW_QUERY)) {
      if (category.size() < 2) throw zyn::ValueError("short category row");
      if (!category[1].isText() || category[1].asText() != "fonts") continue;
      const zyn::List uuid{category[0]};
      for (const zyn::List& resource : c.db->SelectTupleListQ(RESDESCRIPTION_RESOURCES_QUERY, &uuid)) {
        if (resource.size() < 2) throw zyn::ValueError("short resource row");
        // A damaged font is recognised by this phrase inside its stored name. The second column
        // then identifies the resource in the message.
        if (fontNameOf(resource[0]).find("Cannot find name") != std::string::npos)
          damaged.push_back(resource[1].str());
      }
    }
    if (!damaged.empty()) addError("Corrupted Fonts detected: " + joined(damaged));
  } catch (...) {
    if (logger_) logger_->exception("Failed to retrieve resource category info");
  }
}

// ---- SQL Server ----

void SqlServerInstanceCheck::executeCheck() {
  try {
    std::vector<std::string> instances;
    // A key that cannot be opened counts as no instances. The inner handler keeps that from ending
    // the check, so the database part below still runs.
    try {
      zyn::KeyOptions o;
      o.x64 = true;
      instances = zyn::Key(kSqlInstanceNamesKey, std::nullopt, o).valueKeys();
    } catch (const std::exception&) {
      instances.clear();
    }
    // The value names under this key are the instance names. One instance is normal; two give a
    // list such as "MSSQLSERVER,SQLEXPRESS".
    if (instances.size() > 1) addWarning("Multiple instances of SQL Server Installed: " + joined(instances));

    const DatabaseInfo info = getDatabaseInfo(logger_, finder_);
    if (!info.versionInfo) return;
    const SqlServerVersionInfo& v = *info.versionInfo;
    if (logger_) logger_->debug("database info: " + v.version + " (" + v.edition + ")");
    // As the rule stands: the warning comes when no data file is above the limit.
    if (info.sizeInfo && v.is2008StandardVerson && !info.sizeInfo->has_database_which_exceeds_limit) {
      const bool r = requireSettings(settings_).getIsRoreruda();
      addWarning("The SQL configuration of " + getPreviousProductName(r) + " does not allow upgrading to " +
                 getProductName(r) + "; Only a clean install is possible");
    }
  } catch (...) {
    if (logger_) logger_->exception("Exception in SqlServerInstanceCheck");
  }
}

// Runs the handle tool on the SQL Express folder and reduces its output to process names. Without
// a registered folder there is nothing to test, and without the tool the check logs an error and
// adds no issue. The licence switch is passed so that the tool does not stop to ask for consent.
void SqlServerLockedCheck::executeCheck() {
  try {
    const std::string folder = requireSettings(settings_).getRegistryProperty(kSqlExpressSetupKey, "SQLPath").str();
    if (folder.empty()) return;
    const std::string tool = zyn::PathJoin(getExtractedFolder(), kHandleTool);
    if (!zyn::diag::ProgramExists(tool)) {
      if (logger_) logger_->error("Handle.exe not found in SqlServerLockedCheck");
      return;
    }
    // An argument vector: the folder from the registry is one argument, never a command line.
    const std::optional<std::string> output = zyn::diag::runProcess(logger_, {tool, folder, "/accepteula"});
    if (!output) throw zyn::ValueError(std::string(kHandleTool) + " gave no output");
    // A process appears on one line for each handle it holds; the set keeps its name once.
    std::set<std::string> names;
    for (std::string line : splitText(*output, '\n')) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (auto name = handleLineProcess(line)) names.insert(*name);
    }
    if (logger_) logger_->debug("Processes holding files in " + folder + ": " + joined(names));
    // SQL Server's engine and its telemetry service hold files in their own folder in normal
    // operation, so only other processes are worth a warning.
    names.erase("sqlservr.exe");
    names.erase("sqlceip.exe");
    if (!names.empty()) addWarning(folder + " locked by process " + joined(names));
  } catch (...) {
    if (logger_) logger_->exception("Exception in SqlServerLockedCheck");
  }
}

void SqlServerMultipleServicesCheck::executeCheck() {
  try {
    // This runs on the checks' own thread, which needs a connection of its own.
    const zyn::diag::WmiConnection wmi = requireSettings(settings_).getWMICache().getProvider(hostName_, true);
    if (!wmi) return;
    // Counts services by caption and objects from the second one on. The kind is tested before the
    // text is read, since a WMI property need not hold text.
    int express = 0;
    for (const zyn::platform::WmiObject& service : wmi->query("Select * From Win32_Service")) {
      const zyn::platform::WmiValue& caption = service.get("Caption");
      if (caption.kind == zyn::platform::WmiValue::Kind::Text &&
          caption.text.find("SQL Server (SQLEXPRESS)") != std::string::npos)
        ++express;
    }
    if (express > 1) addError("Multiple running SQL EXPRESS services have been detected.");
  } catch (...) {
    if (logger_) logger_->exception("Exception in SqlServerMultipleServicesCheck");
  }
}

// ---- task processors ----

const std::vector<UnsupportedTaskProcessor>& unsupportedTaskProcessors() {
  // Built on the first call and kept for the rest of the run, so references and indices into it
  // stay valid. A key that contains another must come first: "calderjet2_1" contains both
  // "calderjet2" and "calderjet", and with the two swapped it would be reported as the Calder Jet
  // 60.
  static const std::vector<UnsupportedTaskProcessor> table = {
      {"halvardctp", "Halvard CTP 8", false, std::nullopt},
      {"brisaproof", "Brisa Proof 24", true, std::nullopt},
      {"morrowset", "Morrow Setter 900", false, std::string("Morrow Setter 1200")},
      {"quenlab", "Quenlab Imager", false, std::nullopt},
      {"tessaplate", "Tessa Platemaker 5", false, std::string("Tessa Platemaker 7")},
      {"vantrix", "Vantrix Proofer", false, std::nullopt},
      {"oldenink", "Olden Inkjet 3", false, std::nullopt},
      {"calderjet2", "Calder Jet 260", false, std::nullopt},
      {"calderjet", "Calder Jet 60", false, std::nullopt},
      {"ferrowide", "Ferro Wide 16", false, std::nullopt},
      {"lyrisdot", "Lyris Dot Imager", false, std::nullopt},
      {"sorrelcut", "Sorrel Cutter 2", false, std::nullopt},
  };
  return table;
}

// Meant for entries with a successor, and the check calls it for no others. Without one the text
// would simply lack the model name.
std::string successorMessage(const UnsupportedTaskProcessor& entry) {
  return "The task processor for the " + entry.displayName + " is installed on this system.\n" +
         "The " + entry.displayName + " is not supported in " + velmarName +
         " 4.0.0; its task processor is replaced by the task processor for the " + entry.successor.value_or("") +
         ".\n" + "Please remove all jobs made for this device from your system and uninstall this device prior to upgrading.";
}

// No handler of its own: a store without its "TP" node ends it in the sequence's.
void SupportedTaskProcessorsCheck::executeCheck() {
  if (!finder_) return;
  const std::optional<std::string> database = finder_->getZynaroServerDatabaseName();
  if (!database) {
    if (logger_) logger_->error("Failed to get getZynaroServerDatabaseName in SupportedTaskProcessorsCheck");
    return;
  }
  ClosingConnection c{getConnection(logger_, finder_, database)};
  if (!c.db) return;
  // The store works on the connection, so it is declared after c: locals are destroyed in reverse
  // order, and the store is gone before the connection closes.
  const zyn::IS2DB store(*c.db);
  const zyn::IS2StructPtr tp = store.root()->getStruct("TP");
  if (!tp) throw zyn::KeyError("the item store has no node TP");

  const auto& table = unsupportedTaskProcessors();
  std::vector<std::string> internalNames;
  // Holds table indices, not names, so several instances of one device give one report, and the
  // loops below run in table order.
  std::set<std::size_t> found;
  for (const zyn::IS2StructPtr& node : tp->getStructs()) {
    // Lowering makes the names comparable with the lower-case keys, and also makes names that
    // differ only in case count as duplicates below.
    const std::string internal = zyn::LowerText(node->key());
    internalNames.push_back(internal);
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (internal.find(table[i].key) == std::string::npos) continue;
      if (logger_) logger_->debug("unsupported tp: " + internal);
      found.insert(i);
      break;
    }
  }

  const std::vector<std::string> dupes = getDupes(internalNames);
  if (!dupes.empty())
    addError("Duplicate internal names detected: " + joined(dupes) +
             ". Disable one or more instances in launcher via System Overview > Components.");

  // Each found entry lands in exactly one group: a warning of its own, an error naming its
  // successor, or this set, which becomes one combined error in alphabetical order. warningOnly is
  // tested first, so it wins over a successor.
  std::set<std::string> remaining;
  for (std::size_t i : found)
    if (table[i].warningOnly)
      addWarning("Following task processors are not supported for the upgrade: " + table[i].displayName);
  for (std::size_t i : found)
    if (!table[i].warningOnly && table[i].successor) addError(successorMessage(table[i]));
  for (std::size_t i : found)
    if (!table[i].warningOnly && !table[i].successor) remaining.insert(table[i].displayName);
  if (!remaining.empty())
    addError("Following task processors are not supported for the upgrade: " + joined(remaining));
}

}  // namespace groundwork
