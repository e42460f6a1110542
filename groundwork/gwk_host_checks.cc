// The checks of the host itself: rights, domain role, shares, network, operating system,
// remote desktop services and Windows updates.
#include "groundwork/gwk_host_checks.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include <cstdio>

#include "groundwork/ZynUM.h"
#include "groundwork/gwk_checks.h"
#include "groundwork/gwk_download.h"
#include "groundwork/gwk_network_check_utils.h"
#include "groundwork/gwk_settings.h"
#include "groundwork/gwk_utils.h"
#include "platform/Host.h"
#include "platform/Wmi.h"
#include "platform/WinError.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/host/W32Registry.h"

namespace groundwork {

namespace {

// Each check's executeCheck() probes one side of the host and records findings with addError and
// addWarning. Facts come from the platform layer, from WMI through the settings' connection cache,
// from the registry or from the portal client. Where the settings, a connection or the client is
// absent, the part that needs it is skipped. A std::exception ends a check but keeps the findings
// it has already added; it goes to the log, except in PlatformCheck, which lets it out to its
// caller. The update check takes its time from a replaceable clock shared by the whole process.
constexpr int kWebPort = 80;
// The error text in PlatformCheck spells out the 15, so both must change together.
constexpr int kMaxHostNameLength = 15;
constexpr int kRemoteDesktopFeature = 18;
constexpr int kMaxUpdateAgeDays = 40;
constexpr const char* kServicingKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing";

using zyn::diag::WmiConnection;

// The static lives inside the function so that it exists on first use, whatever the order of
// static initialisation. The reference is read and replaced without a lock, so a clock must be set
// before checks run on another thread.
std::shared_ptr<const zyn::LogClock>& Clock() {
  static std::shared_ptr<const zyn::LogClock> clock;
  return clock;
}

std::chrono::local_seconds localNow() {
  // With no clock set, the log's default clock serves. std::tm counts years from 1900 and months
  // from 0, so 2021-03-07 arrives as 121, 2, 7, hence the + 1900 and + 1 below.
  const std::tm t = (Clock() ? Clock() : zyn::DefaultLogClock())->localNow();
  const std::chrono::year_month_day day{std::chrono::year(t.tm_year + 1900),
                                        std::chrono::month(static_cast<unsigned>(t.tm_mon + 1)),
                                        std::chrono::day(static_cast<unsigned>(t.tm_mday))};
  // The day count is carried over into local_days unchanged. No time zone conversion happens,
  // because the clock already gave local time.
  return std::chrono::local_days(std::chrono::sys_days(day).time_since_epoch()) + std::chrono::hours(t.tm_hour) +
         std::chrono::minutes(t.tm_min) + std::chrono::seconds(t.tm_sec);
}

// 2021-03-07 00:00:00
std::string dateText(const std::chrono::year_month_day& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u 00:00:00", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

void logException(const std::shared_ptr<zyn::Logger>& logger, const char* text) {
  if (logger) logger->exception(text);
}

// Callers must test the result before querying: it is null without settings.
WmiConnection provider(Settings* settings, const std::string& host, bool forced) {
  if (!settings) return nullptr;
  return settings->getWMICache().getProvider(host, forced);
}


}  // namespace

// An empty pointer brings the default clock back.
void set_check_clock(std::shared_ptr<const zyn::LogClock> clock) { Clock() = std::move(clock); }

void AdminCheck::executeCheck() {
  try {
    if (!zyn::platform::Current().local().isAdministrator())
      addError("Current user does not have administrative privileges");
  } catch (const std::exception&) {
    logException(logger_, "Exception in IsUserAnAdmin AdminCheck");
  }
}

namespace {

// "20.0"
std::string requiredSpace() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", MIN_FREE_DISK_SPACE_GB);
  return buf;
}

std::string joined(const std::vector<std::string>& letters) {
  std::string out;
  // The comma goes in only once something has been written, so C and D give "C,D" and an empty
  // list gives an empty text.
  for (const auto& l : letters) out += (out.empty() ? "" : ",") + l;
  return out;
}

}  // namespace

void DisksCheck::executeCheck() {
  try {
    WmiConnection wmi = provider(settings_, hostName_, true);
    if (!wmi) return;
    std::vector<std::string> compressed, available, notNtfs;
    // DriveType 3 is a local fixed disk; network, optical and removable drives never enter the
    // lists below.
    for (const auto& disk : wmi->query("Select * From Win32_LogicalDisk Where DriveType = 3")) {
      // "C:" becomes "C", the same form as the letter cut from a database file's path, which the
      // SQL disk search below relies on.
      const std::string letter = disk.get("Caption").str().substr(0, 1);
      if (disk.get("Compressed").boolean) compressed.push_back(letter);
      // The comparison is strict: a disk with exactly the required space does not count as
      // available.
      if (WmiNumber(disk.get("FreeSpace")) / kBytesPerGB > MIN_FREE_DISK_SPACE_GB) available.push_back(letter);
      if (disk.get("FileSystem").str() != "NTFS") notNtfs.push_back(letter);
    }
    if (!compressed.empty()) addError("Compressed disks detected: " + joined(compressed));
    if (!notNtfs.empty()) addWarning("Some disks are not NTFS formatted: " + joined(notNtfs));
    // One roomy disk is enough here: with 20 GB required, 5 GB on C and 50 GB on D pass. The disk
    // that holds the database is tested separately at the end.
    if (available.empty()) addError("No disks found with sufficient free space (" + requiredSpace() + " GB required)");
    if (!finder_) return;
    // The files are listed from SQL Server's catalogue.
    if (std::string(finder_->dbtype()) != "SQLServer") {
      if (logger_) logger_->debug(std::string("Database files not checked on ") + finder_->dbtype());
      return;
    }
    std::string sqlDisk;
    for (const std::string& database : finder_->getDatabaseNames()) {
      auto db = finder_->openDatabase(database, kCheckCommandTimeOut);
      try {
        for (const zyn::Value& path : db->SelectFieldListQ("select physical_name from sys.database_files")) {
          const std::string name = path.str();
          if (name.empty()) continue;
          sqlDisk = name.substr(0, 1);
          // No file has such a name; WMI would refuse or cut the query at the NUL.
          if (name.find('\0') != std::string::npos) continue;
          auto files = wmi->query("Select * From CIM_DataFile Where Name = " + zyn::platform::WqlQuote(name));
          // Name identifies a single file, so anything but one row means WMI does not know the
          // path, and its compression stays unjudged.
          if (files.size() != 1) continue;
          const bool isCompressed = files.front().get("Compressed").boolean;
          if (logger_) logger_->debug(name + (isCompressed ? " is compressed" : " is not compressed"));
          if (isCompressed)
            addError("Compressed database files detected. Check the database files and disable compression.");
        }
      } catch (...) {
        // The connection is closed on this path too before the failure goes to the outer handler,
        // which ends the whole check, the remaining databases and the SQL disk test included.
        db->Close();
        throw;
      }
      db->Close();
    }
    // Still empty when no database listed a file; there is then no disk to judge.
    if (!sqlDisk.empty()) {
      if (logger_) logger_->debug("SQL disk: " + sqlDisk);
      // The list holds only fixed disks with enough space, so a letter that is missing for either
      // reason gives the error.
      if (std::find(available.begin(), available.end(), sqlDisk) == available.end())
        addError("Not sufficient disk space available on SQL disk " + sqlDisk + " (" + requiredSpace() +
                 " GB required)");
    }
  } catch (const std::exception&) {
    logException(logger_, "Exception in DisksCheck");
  }
}

void DomainControllerCheck::executeCheck() {
  try {
    WmiConnection wmi = provider(settings_, hostName_, false);
    if (!wmi) return;
    auto systems = wmi->query("Select * From Win32_ComputerSystem");
    if (systems.empty()) return;
    const std::int64_t role = systems.front().get("DomainRole").integer;
    // In Win32_ComputerSystem, 4 is a backup and 5 a primary domain controller; lower values are
    // workstations and servers, alone or in a domain.
    if (role == 4 || role == 5) addError("Domain controller not supported");
  } catch (const std::exception&) {
    logException(logger_, "Exception in DomainControllerCheck");
  }
}

void FileSharingCheck::executeCheck() {
  try {
    if (zyn::platform::Current().local().shares().empty())
      addWarning("No file shares detected. Make sure Windows File Sharing is working properly.");
  } catch (const std::exception&) {
    logException(logger_, "Exception in FileSharingCheck");
  }
}

void NetworkCheck::executeCheck() {
  try {
    const zyn::platform::Host& host = zyn::platform::Current().local();
    std::vector<std::int64_t> owners;
    for (const auto& c : host.tcpConnections())
      if (c.localPort == kWebPort && c.pid >= 0) owners.push_back(c.pid);
    for (const auto& u : host.udpSockets())
      if (u.localPort == kWebPort && u.pid >= 0) owners.push_back(u.pid);
    // The process list is fetched only when port 80 has a known owner; entries with a negative pid
    // were left out above.
    if (!owners.empty()) {
      std::map<std::int64_t, std::string> names;
      for (const auto& p : host.processes()) names.emplace(p.pid, p.name);
      for (std::int64_t pid : owners) {
        auto it = names.find(pid);
        // A process may have ended between the two listings. Its name is then empty, does not
        // match Tomcat and still gives the warning.
        const std::string name = it == names.end() ? std::string() : it->second;
        // Lower case makes "Tomcat9.exe" match, so a Tomcat already on its default port is no
        // finding.
        if (zyn::LowerAscii(name).find("tomcat") == std::string::npos)
          addWarning("Port 80 already in use by process " + name +
                     ". Default port for Tomcat is 80. Choose another Tomcat port during installation.");
      }
    }
    for (const auto& [level, description] : getNetWorkWarningsErrors(logger_)) {
      if (level == kDiagCheckLevelWarning)
        addWarning(description);
      else
        addError(description);
    }
  } catch (const std::exception&) {
    logException(logger_, "Exception in NetworkCheck");
  }
}

// Failures end it through the sequence's handler.
void PlatformCheck::executeCheck() {
  // Either source is enough: platformerror in the options raises the error even where the settings
  // report a 64 bit system.
  if ((settings_ && !settings_->is64BitOS()) || (options_ && options_->platformerror)) addError("64 bit OS is required");
  // Without a connection only the caption test is skipped; the host name length is still checked.
  if (WmiConnection wmi = provider(settings_, hostName_, true)) {
    auto systems = wmi->query("Select * From Win32_OperatingSystem");
    if (!systems.empty()) {
      const std::string caption = systems.front().get("Caption").str();
      if (logger_) logger_->debug("OS: " + caption);
      const std::string lower = zyn::LowerAscii(caption);
      // These are substrings of the caption: "windows 8" also covers Windows 8.1, and "2012"
      // covers Server 2012 R2.
      for (const char* part : {"windows 7", "windows 8", "2008", "2012"})
        if (lower.find(part) != std::string::npos) addError("Windows OS " + zyn::Trim(caption) + " not supported");
    }
  }
  // 15 characters pass, 16 do not.
  if (hostName_.size() > static_cast<std::size_t>(kMaxHostNameLength))
    addError("Hostname should not exceed 15 characters. This will result in network sharing problems. Rename your "
             "hostname and give it a name of maximum 15 characters.");
}

void ReleaseStatusCheck::executeCheck() {
  try {
    const auto client = settings_ ? downloaderOf(*settings_) : nullptr;
    if (!client) return;
    const std::optional<zyn::Dict> status = client->getSessionStatus();
    // A missing status entry is an error, whereas a missing client above ends the check without a
    // finding.
    if (!status) {
      addError("Unexpected error checking download status");
      return;
    }
    const std::string type = status->get("resultType").str();
    const std::string text = status->get("resultString").str(), id = status->get("resultId").str();
    // Any other result type adds nothing. An ERROR with text "Expired" and id 12 reads "Expired
    // (Error 12)".
    if (type == "ERROR")
      addError(text + " (Error " + id + ")");
    else if (type == "WARNING")
      addWarning(text + " (Warning " + id + ")");
  } catch (const std::exception&) {
    // Here a failure is also a finding, so the user sees that the release status could not be
    // established.
    addError("Exception in ReleaseStatusCheck");
    logException(logger_, "Exception in ReleaseStatusCheck");
  }
}

void RemoteDesktopServicesCheck::executeCheck() {
  try {
    WmiConnection wmi = provider(settings_, hostName_, true);
    if (!wmi) return;
    std::vector<zyn::platform::WmiObject> features;
    try {
      features = wmi->query("Select * From Win32_ServerFeature Where ID = " + std::to_string(kRemoteDesktopFeature));
    } catch (const zyn::platform::WinError& e) {
      // Client editions have no server features.
      if (e.code() == zyn::platform::kWbemInvalidClass) return;
      // Other WMI failures reach the outer handler and are only logged.
      throw;
    }
    if (logger_) logger_->debug("Win32_ServerFeature available");
    if (!features.empty()) addError("Microsoft Remote Services (Terminal Server) is active. This is not supported.");
  } catch (const std::exception&) {
    logException(logger_, "Exception in RemoteDesktopServicesCheck");
  }
}

void UMServiceCheck::executeCheck() {
  try {
    if (!settings_) return;
    // The time-outs of the settings file, as the wizard's own test at start uses them.
    const std::optional<SettingsFile> file = read_settings_file(settingsFilePath());
    const bool ok = CheckConnection(logger_, settings_->getUmURL(),
                                    file ? UMConfigFromSettings(*file).transport : PortalTransport());
    // Stored for success and failure alike, before the finding is added. If the test throws, the
    // settings keep their earlier value.
    settings_->setUmConnectionOK(ok);
    if (!ok) addError("Error connecting to service. Check network and proxy settings.");
  } catch (const std::exception&) {
    logException(logger_, "Exception in UMServiceCheck");
  }
}

void WindowsUpdateCheck::executeCheck() {
  try {
    // A pending reboot ends the check before the update list is read, so its warning stands alone.
    if (hasSubKey(zyn::Key(kServicingKey), "RebootPending")) {
      if (logger_) logger_->debug("Reboot pending: Windows update detection skipped");
      addWarning("There is a pending Windows reboot. Restart your system and run Groundwork again.");
      return;
    }
    std::optional<std::chrono::year_month_day> latest;
    if (WmiConnection wmi = provider(settings_, hostName_, false)) {
      for (const auto& fix : wmi->query("Select * From Win32_QuickFixEngineering")) {
        std::optional<std::string> text;
        // The text stays unset when InstalledOn is missing or null, which keeps that case apart
        // from an empty string.
        if (fix.has("InstalledOn") && !fix.get("InstalledOn").isNull()) text = fix.get("InstalledOn").str();
        auto date = getInstalledDateAsDate(logger_, text);
        // Entries that yield no date are passed over. The dates are compared as day counts, and
        // the newest one stays.
        if (date && (!latest || std::chrono::sys_days(*date) > std::chrono::sys_days(*latest))) latest = date;
      }
      if (latest && logger_) logger_->debug("Latest Windows update: " + dateText(*latest));
    }
    // Reached without a WMI connection as well as when no entry had a usable date.
    if (!latest) {
      addWarning("No information was found when Windows Updates were installed. Check your Windows Update settings "
                 "and make sure to apply Windows Updates");
      return;
    }
    // An install date counts from its midnight, while the threshold keeps the time of day. At
    // 2021-03-07 10:00 the threshold is 2021-01-26 10:00, so an update of 2021-01-26 gives the
    // warning and one of 2021-01-27 does not.
    const auto threshold = localNow() - std::chrono::days(kMaxUpdateAgeDays);
    if (std::chrono::local_days(std::chrono::sys_days(*latest).time_since_epoch()) < threshold)
      addWarning("No Windows Updates were recently installed. Last install date is " + dateText(*latest) +
                 ". Make sure to install the latest Windows Updates.");
  } catch (const std::exception&) {
    logException(logger_, "Exception in WindowsUpdateCheck");
  }
}

}  // namespace groundwork
