// The collector of the category SystemInfo: per host that WMI reached, the operating
// system, hardware, memory, processor, the settings that matter to the server product,
// .NET versions, services, shares, disks and the power plan, each with its checks; on the
// host that runs it also the users of port 80, the hardware vendor's diagnostics, recent
// crash reports and, for a server dump, the disk benchmark (ioUtils).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/core/Value.h"
#include "support/diag/collector.h"
#include "zyndiag/lib/collect/dhcpMediaSense.h"

namespace zyn::diag::collectSystemInfo {

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params);

// The clock the collector reads "now" from (local time); tests replace it. Empty: the
// system clock.
void setClock(std::function<DateTime()> clock);

// ---- tables and conversions ----

// 0 "0=None", 1 "1=Minimum", 2 "2=Maximum"; anything else "Unknown".
std::string ForegroundApplicationBoost_Dict(const Value& boost);
// The display text of a Windows language code; "Unknown" for a code not in the table.
std::string OSLanguageString(std::int64_t code);
// Kilobytes to whole megabytes, truncated; a value that is no number counts 0.
std::int64_t KBToMB(const Value& kilobytes);
std::string KBToMBString(const Value& kilobytes);  // "12 MB"
// "YYYY-MM-DD HH:MM:SS"
std::string DateTimeText(const DateTime& t);

// ---- registry readers ----

// Value EnableFirewall of the domain profile; none (and a debug line) when unreadable.
std::optional<Value> isFireWallEnabled(const std::shared_ptr<Logger>& logger, const std::string& host);
bool isLoopbackCheckDisabled(const std::shared_ptr<Logger>& logger, const std::string& host);
// Value MultiUILanguageId of the user's desktop settings read as hexadecimal; none when
// unreadable.
std::optional<std::int64_t> getActiveOSLanguagePack(const std::shared_ptr<Logger>& logger, const std::string& host);
// The name of the user's default locale without its code-page suffix ("en_US"). Read
// through a locale object of its own: the process locale never changes.
std::string getRegionalSettingsLanguage();

// ---- checks ----

DiagCheck checkHostName(const std::string& host);
DiagCheck checkExplorerThumbnailsEnabled(bool enabled);
DiagCheck checkTimeZone(const Value& zone, const Value& firstZone);
DiagCheck checkPerformanceProcessorScheduling(const Value& boost);
DiagCheck checkAvailableMemory(std::int64_t freeMB);
DiagCheck checkPort80InUse(const std::string& processName);
DiagCheck checkServiceState(const Value& state);
DiagCheck checkSQLExpressServiceCount(int count);
DiagCheck checkDiskSpace(const std::string& drive, double percentFree, double freeGB);
std::optional<DiagCheck> checkDiskCompression(const std::string& drive, bool compressed);
DiagCheck checkPowerOptions(const std::string& name, const std::string& instanceId);
DiagCheck checkSmartArryCtrlBattery(int number, const std::string& model, const std::string& status);
DiagCheck checkLogicalDriveStatus(const std::string& drive, const std::string& status);
DiagCheck checkHasHardwareError(const std::string& instance, const std::string& counter, const std::string& value);
DiagCheck checkFanSlotStatus(const std::string& instance, const std::string& value);
DiagCheck checkPowerSlotStatus(const std::string& instance, const std::string& value);
DiagCheck checkDimmStatus(const std::string& instance, const std::string& value);
// Not called by the collection.
DiagCheck checkFragmentation(const std::shared_ptr<Logger>& logger, const std::string& drive, double percent);
std::optional<DiagCheck> checkLoopbackCheckDisabled(const std::shared_ptr<Logger>& logger, bool disabled,
                                                    const std::string& osCaption, std::int64_t servicePackMajor);
DiagCheck checkTerminalServer(const std::shared_ptr<Logger>& logger, bool enabled);

// ---- the hardware vendor's diagnostics ----

using Properties = std::map<std::string, std::string>;

struct HpDevice {
  std::string name;
  Properties properties;   // every property inside the device, structures included
  Properties attributes;   // the device element's own
  std::vector<std::pair<std::string, Properties>> structures;  // by name, with "caption"
  std::vector<std::pair<std::string, std::string>> interfaces;  // name -> role
  const Properties* structure(const std::string& name) const;
};

// The survey of hpdiags: per category its devices by class; the structures of all
// categories in one map, seen under each category's name followed by "_structure"; per
// interface the classes of its devices, the parent first.
struct HpdiagsDict {
  std::map<std::string, std::map<std::string, std::vector<HpDevice>>> categories;
  std::vector<std::string> structureKeys;             // "storage_structure", ...
  std::map<std::string, Properties> structures;       // shared by all categories
  std::vector<std::pair<std::string, std::vector<std::string>>> deviceInterfaces;
  bool empty() const { return categories.empty() && deviceInterfaces.empty(); }
  const std::vector<HpDevice>* devices(const std::string& category, const std::string& cls) const;
  const std::map<std::string, Properties>* structuresOf(const std::string& key) const;
};

// The survey from the tool's XML; what was read before a failure stays.
HpdiagsDict parseHpdiags(const std::shared_ptr<Logger>& logger, const std::string& xml);
// Runs "hpdiags -t -l en" in its own folder and reads its survey.
HpdiagsDict getHpdiagsDict(const std::shared_ptr<Logger>& logger);
// The seven readers in order: smart array controllers, logical drives, physical drives,
// fans, power supplies, DIMMs, serial number.
void collectHpdiags(const std::shared_ptr<Logger>& logger, const HpdiagsDict& survey, const std::string& host,
                    const std::string& category, DiagResultSet& results);
// "ARRAY1" -> "B": the array letter, "A" moved on by the number after "ARRAY"; none
// without one.
std::optional<std::string> arrayLetter(const std::string& interfaceName);

// ---- crash reports ----

// The rows of AppCrashView's comma-separated report: lines of eleven fields less than 30
// days older than now.
void readCrashReport(const std::shared_ptr<Logger>& logger, const std::string& text, const DateTime& now,
                     const std::string& host, const std::string& category, DiagResultSet& results);

// ---- not called by the collection ----

void collectScheduledTasks(const std::shared_ptr<Logger>& logger, const std::string& host, const std::string& category,
                           bool quick, DiagResultSet& results);

}  // namespace zyn::diag::collectSystemInfo
