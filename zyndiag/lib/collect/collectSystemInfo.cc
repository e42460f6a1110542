/*
 * Gathers system facts about each requested machine and turns them into rows, some with a pass or
 * fail check attached. collect() shares one Context among the row functions, and CollectHost runs
 * them in a fixed order: registry rows first, then those read through WMI, then those that only
 * make sense on the local machine. A WmiFailure or AttributeMissing thrown anywhere below ends
 * that host's remaining steps, keeps the rows already added and lets the next host start. The
 * check functions work on their arguments alone, so thresholds and texts can be changed there
 * without touching the collection. State that outlives one host is the replaceable clock and the
 * first time zone seen.
 */
#include "zyndiag/lib/collect/collectSystemInfo.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "platform/Host.h"
#include "support/archive/ZynZIP.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/host/FileUtil.h"
#include "support/host/W32Registry.h"
#include "support/host/ZynRegistry.h"
#include "zyndiag/lib/collect/collectZynInfo.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/collect/ioUtils.h"

namespace zyn::diag::collectSystemInfo {

namespace {

// These ids are compared as whole strings, case included, with the InstanceID that WMI reports, so
// the prefix and the braces are part of the match.
constexpr const char* kBalanced = "Microsoft:PowerPlan\\{381b4222-f694-41f0-9685-ff5bb260df2e}";
constexpr const char* kHighPerformance = "Microsoft:PowerPlan\\{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}";
constexpr const char* kUltimatePerformance = "Microsoft:PowerPlan\\{e9a42b02-d5df-448d-aa00-03f14749eb61}";
// Bytes per GB, 1024 * 1024 * 1024, so all GB figures here are binary.
constexpr double kGB = 1073741824.0;

// The clock lives in a function-local static, which is constructed on first use. It holds an empty
// function until setClock() fills it, and empty means the real local time.
std::function<DateTime()>& Clock() {
  static std::function<DateTime()> clock;
  return clock;
}
// Each call reads the time anew, so two calls for the same host can differ slightly unless a fixed
// clock is set.
DateTime Now() { return Clock() ? Clock()() : LocalNow(); }

// A WMI call that failed: it ends the host's rows.
struct WmiFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A WMI object without a property the collection needs: it ends the host's rows too.
struct AttributeMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns whatever standard exception the provider throws into a WmiFailure, because collect()
// recognises only that type and AttributeMissing. A query sent around this function needs the same
// translation, as DiskRows does for its associators.
std::vector<platform::WmiObject> Query(const WmiConnection& wmi, const std::string& wql,
                                       const char* ns = "root\\cimv2") {
  try {
    return wmi->query(wql, ns);
  } catch (const std::exception& e) {
    throw WmiFailure(e.what());
  }
}

// For classes of which one instance is enough. With several processors only the first one returned
// is described. An empty answer is a failure, which also keeps front() from being called on an
// empty vector.
platform::WmiObject First(const WmiConnection& wmi, const std::string& cls) {
  auto all = Query(wmi, "Select * From " + cls);
  if (all.empty()) throw WmiFailure("no instance of " + cls);
  return all.front();
}

// Throws only when the property is absent from the object. For a property that some systems lack,
// test has() first, as is done for SystemDrive, or its absence costs the host all its later rows.
Value Get(const platform::WmiObject& o, const char* name) {
  if (!o.has(name)) throw AttributeMissing(name);
  return wmiValue(o.get(name));
}

// Gives none as empty text, so callers can test for empty() and join strings without a special
// case.
std::string Text(const Value& v) { return v.isNone() ? std::string() : v.str(); }

// One decimal, halves rounded away from zero: 12.25 becomes 122.5, then 123, then 12.3.
double Round1(double x) { return std::round(x * 10.0) / 10.0; }
std::string Round1Text(double x) { return Value(Round1(x)).str(); }

// Any read error yields none, just as an absent value may. Callers therefore cannot tell an
// unreachable host from a missing setting, and each picks its own meaning for none.
Value RegistryValue(const std::string& key, const std::string& name, const std::string& host) {
  try {
    return getRegistryValue(key, name, host, true);
  } catch (const std::exception&) {
    return Value();
  }
}

// Only the value is trimmed and lowered, so the prefix must be passed in lower case. " OK" matches
// "ok", while a prefix written "OK" would match nothing.
bool StartsNoCase(const std::string& value, const std::string& prefix) {
  return StartsWith(LowerAscii(Trim(value)), prefix);
}

// One object serves all hosts of a run. It refers to the parameters and the result set of
// collect() without owning them, so it must not outlive that call.
struct Context {
  std::shared_ptr<Logger> logger;
  RunParams& params;
  DiagResultSet& out;
  std::string category;
  // Set by the first host whose zone could be read, which need not be the first in the list if WMI
  // failed there. Later hosts are compared with it.
  std::optional<Value> firstTimeZone;

  void add(const std::string& machine, const std::string& object, const Value& instance, const std::string& counter,
           const Value& value, const std::optional<DiagCheck>& check = std::nullopt) {
    out.addResult(DiagResult(machine, category, object, instance, counter, value, check));
  }
  // Shorthand for the rows of the object "System", which have no instance.
  void system(const std::string& host, const std::string& counter, const Value& value,
              const std::optional<DiagCheck>& check = std::nullopt) {
    add(host, "System", "", counter, value, check);
  }
};

// ---- the steps of one host ----

void RegistryRows(Context& c, const std::string& host) {
  // None of the rows in this function needs WMI, so a host that WMI cannot reach still gets them.
  c.system(host, "Hostname", host, checkHostName(host));
  // An unreadable setting gives no row at all rather than a guess.
  if (auto fw = isFireWallEnabled(c.logger, host)) c.system(host, "Windows Firewall Enabled", *fw);
  Value lua = RegistryValue("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", "EnableLUA", host);
  // None counts as enabled; only a value that reads as 0 shows UAC as off.
  c.system(host, "UAC Enabled", lua.isNone() || getInt(lua) != 0);
  Value icons =
      RegistryValue("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", "IconsOnly", host);
  // The setting is inverted: IconsOnly = 0 means that thumbnails are drawn. Anything but the
  // integer 0, none included, is shown as "No" and passes the check.
  const bool thumbnails = icons.isInt() && icons.asInt() == 0;
  c.system(host, "Explorer Thumbnails", thumbnails ? "Yes" : "No", checkExplorerThumbnailsEnabled(thumbnails));
}

// All three flags must be true before the policy is read. The caller tests only for the 32-bit
// property; if one of the others is absent, Get() throws and the host ends here.
std::string DataExecutionPrevention(const platform::WmiObject& os) {
  if (!Get(os, "DataExecutionPrevention_32BitApplications").truthy() ||
      !Get(os, "DataExecutionPrevention_Available").truthy() || !Get(os, "DataExecutionPrevention_Drivers").truthy())
    return "Not Available";
  // WMI calls policies 2 and 3 OptIn and OptOut. The texts give the default for ordinary programs:
  // off unless opted in, on unless opted out.
  switch (getInt(Get(os, "DataExecutionPrevention_SupportPolicy"))) {
    case 0: return "Always Off";
    case 1: return "Always On";
    case 2: return "Off";
    case 3: return "On";
    default: return "Unknown";
  }
}

// A time that does not parse is replaced by the current time, so an unreadable boot time shows up
// as an up time of about zero.
DateTime WmiTime(const Value& v) { return wmiDateTime(Text(v)).value_or(Now()); }

void WmiSystemRows(Context& c, const std::string& host, const WmiConnection& wmi, bool local) {
  // All four objects are fetched before the first row is written, so a class that fails leaves
  // none of this function's rows. A property missing further down leaves the rows above it in
  // place.
  const auto os = First(wmi, "Win32_OperatingSystem");
  const auto bios = First(wmi, "Win32_BIOS");
  const auto computer = First(wmi, "Win32_ComputerSystem");
  const auto cpu = First(wmi, "Win32_Processor");

  c.system(host, "Bios Name", Get(bios, "Caption"));
  c.system(host, "Bios Manufacturer", Get(bios, "Manufacturer"));
  std::string caption = Text(Get(os, "Caption"));
  const Value sp = Get(os, "CSDVersion");
  // The service pack text may be none or empty; the test avoids a trailing space after the caption
  // in that case.
  if (!Text(sp).empty()) caption += " " + Text(sp);
  c.system(host, "OS", caption);

  const Value zone = Get(os, "CurrentTimeZone");
  // Stored before the check runs, so the first host is compared with itself and passes. If it
  // reports 60 and the next host 0, the second one fails.
  if (!c.firstTimeZone) c.firstTimeZone = zone;
  c.system(host, "Current TimeZone", zone, checkTimeZone(zone, *c.firstTimeZone));
  const Value boost = Get(os, "ForegroundApplicationBoost");
  c.system(host, "Foreground Application Boost", ForegroundApplicationBoost_Dict(boost),
           checkPerformanceProcessorScheduling(boost));
  // WMI reports these sizes in KB and the conversion truncates. 10239 KB becomes 9 MB, which is
  // below the limit of 10 in checkAvailableMemory.
  const std::int64_t freeMB = KBToMB(Get(os, "FreePhysicalMemory"));
  c.system(host, "Free Physical Memory MB", freeMB, checkAvailableMemory(freeMB));
  c.system(host, "Free Space In Paging Files MB", KBToMB(Get(os, "FreeSpaceInPagingFiles")));
  c.system(host, "Free Virtual Memory MB", KBToMB(Get(os, "FreeVirtualMemory")));
  c.system(host, "Total Virtual Memory Size MB", KBToMB(Get(os, "TotalVirtualMemorySize")));
  c.system(host, "Total Physical Memory Size MB", KBToMB(Get(os, "TotalVisibleMemorySize")));
  c.system(host, "Windows Directory", Get(os, "WindowsDirectory"));
  c.system(host, "Number Of Processes", Get(os, "NumberOfProcesses"));
  // Optional property: without the has() test its absence would end the host.
  if (os.has("SystemDrive")) c.system(host, "System Drive", Get(os, "SystemDrive"));
  c.system(host, "OS Language", OSLanguageString(getInt(Get(os, "OSLanguage"))));
  if (auto pack = getActiveOSLanguagePack(c.logger, host)) c.system(host, "Active OS Language Pack", OSLanguageString(*pack));

  const DateTime boot = WmiTime(Get(os, "LastBootUpTime"));
  c.system(host, "Last Boot Up Time", DateTimeText(boot));
  c.system(host, "Local Date Time", DateTimeText(WmiTime(Get(os, "LocalDateTime"))));
  const DateTime now = Now();
  // In microseconds. The second term may be negative and then borrows from the seconds: boot at
  // 10:00:00.9 and now at 10:00:02.1 give 2000000 - 800000 = 1200000, which is 1.2 seconds.
  const std::int64_t up =
      (now.toEpochSeconds() - boot.toEpochSeconds()) * 1000000 + (now.microsecond - boot.microsecond);
  c.system(host, "System Up Time", collectZynInfo::durationText(up));
  // Read from the locale of this process, so it says nothing about a remote host.
  if (local) c.system(host, "Regional Settings", getRegionalSettingsLanguage());
  if (os.has("DataExecutionPrevention_32BitApplications"))
    c.system(host, "Data Execution Prevention", DataExecutionPrevention(os));

  c.system(host, "Computer Model", Trim(Text(Get(computer, "Manufacturer"))) + " " + Trim(Text(Get(computer, "Model"))));
  c.system(host, "User Name", Get(computer, "UserName"));
  if (computer.has("DNSHostname")) c.system(host, "DNS Hostname", Get(computer, "DNSHostname"));
  // WMI puts the workgroup's name into the same Domain property when the machine has joined no
  // domain, so the flag decides which counter the name is shown under.
  if (computer.has("PartOfDomain"))
    c.system(host, Get(computer, "PartOfDomain").truthy() ? "Domain" : "Workgroup", Get(computer, "Domain"));
  c.system(host, "System Type", Get(computer, "SystemType"));
  c.system(host, "Number Of Processors", Get(computer, "NumberOfProcessors"));
  c.system(host, "Number Of Cores", Get(computer, "NumberOfLogicalProcessors"));

  c.system(host, "Processor Name", Trim(Text(Get(cpu, "Name"))));
  c.system(host, "Processor Current ClockSpeed", Get(cpu, "CurrentClockSpeed"));
  c.system(host, "Processor L2CacheSize", Get(cpu, "L2CacheSize"));
  c.system(host, "Processor L3CacheSize", Get(cpu, "L3CacheSize"));
  c.system(host, "Processor Manufacturer", Get(cpu, "Manufacturer"));
  c.system(host, "Processor MaxClockSpeed", Get(cpu, "MaxClockSpeed"));
  c.system(host, "Processor Description", Get(cpu, "Description"));
  // Both counts belong to the one processor read above: 8 logical on 4 cores gives true, 8 on 8
  // gives false.
  c.system(host, "Hyper Threading Enabled",
           getInt(Get(cpu, "NumberOfLogicalProcessors")) > getInt(Get(cpu, "NumberOfCores")));

  c.system(host, "Loopback Check Disabled", isLoopbackCheckDisabled(c.logger, host));
  const std::string au = "HKLM\\Software\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
  c.system(host, "Windows Update WSUS Enabled", getRegistryProperty(c.logger, au, "UseWUServer", host));
  Value noAuto = RegistryValue(au, "NoAutoUpdate", host);
  // The policy is phrased as a negative, so it is flipped: NoAutoUpdate 0 gives 1, any other
  // number gives 0, and none gives an empty text.
  c.system(host, "Windows Update Automatic Updates",
           noAuto.isNone() ? Value("") : Value(std::int64_t{getInt(noAuto) == 0 ? 1 : 0}));
}

void DotNetRows(Context& c, const std::string& host) {
  // Errors in this step are caught here, so trouble with the .NET keys costs only the remaining
  // .NET rows and the host's collection goes on.
  try {
    KeyOptions o;
    o.host = host;
    o.x64 = true;
    Key ndp("HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP", std::nullopt, o);
    for (const auto& name : ndp.keys()) {
      Key version = ndp.Open(name);
      // A version key may carry its Version directly or, as version 4 does, in a subkey such as
      // Client. Keys with neither are passed over without a row.
      if (version.hasValue("Version")) {
        c.add(host, ".NET Framework", version.get("Version"), "Release", std::int64_t{0});
      } else if (version.hasKey("Client")) {
        Key client = version.Open("Client");
        // Early 4.x installations have no Release value, and 0 stands for that, as it does for the
        // older versions above.
        c.add(host, ".NET Framework", client.get("Version"), "Release",
              client.hasValue("Release") ? client.get("Release") : Value(std::int64_t{0}));
      }
    }
  } catch (const std::exception&) {
    if (c.logger) c.logger->warning("failed to get .NET versions for host " + host);
  }
}

// Reads the connections and processes of the machine the program runs on, which is why CollectHost
// calls it only for the local host; for another one the rows would carry the wrong name.
void Port80Rows(Context& c, const std::string& host) {
  platform::Host& local = platform::Current().local();
  // Taken once, before the connections. A connection whose owner is not in this list gives no row.
  const auto processes = local.processes();
  for (const auto& conn : local.tcpConnections()) {
    // The row is made per connection, not per process, so a program holding several connections on
    // local port 80 appears several times.
    if (conn.localPort != 80 || conn.pid < 0) continue;
    for (const auto& p : processes) {
      if (p.pid != conn.pid) continue;
      // Port 80 is expected to belong to Tomcat, so its processes are left out; the name is
      // lowered first because its case may vary.
      if (LowerAscii(p.name).find("tomcat") == std::string::npos)
        c.system(host, "Port 80 In Use ", "Yes", checkPort80InUse(p.name));
      // A pid names one process, so the search ends at the first match, also when that was Tomcat.
      break;
    }
  }
}

void ServiceRows(Context& c, const std::string& host, const WmiConnection& wmi) {
  int sqlExpress = 0;
  for (const auto& s : Query(wmi, "Select * From Win32_Service")) {
    const Value caption = Get(s, "Caption");
    std::optional<DiagCheck> startCheck;
    // The counter is raised before the check, so each instance is judged by the running total.
    // With three of them the first passes, the second reports 2 and the third reports 3.
    if (Text(caption).find("SQL Server (SQLEXPRESS)") != std::string::npos)
      startCheck = checkSQLExpressServiceCount(++sqlExpress);
    c.add(host, "Service", caption, "Start Mode", Get(s, "StartMode"), startCheck);
    const Value state = Get(s, "State");
    c.add(host, "Service", caption, "State", state, checkServiceState(state));
  }
}

// "C:" -> "C"; a caption that names no drive stays whole.
std::string DriveOf(const std::string& caption) {
  // The cast matters: std::isalpha is undefined for negative values, which a plain char outside
  // ASCII can have. Both passes of DiskRows use this function, so their keys agree.
  if (caption.size() >= 2 && caption[1] == ':' && std::isalpha(static_cast<unsigned char>(caption[0])))
    return caption.substr(0, 1);
  return caption;
}

// One benchmark run: the counter names of its two rows, the share of writes in percent, the block
// size in KB, and whether access is random rather than sequential.
struct Profile {
  const char* iops;
  const char* latency;
  int writePerc, blockKB;
  bool random;
};
// The order here is both the order of the runs and that of the rows. Each entry adds one run per
// drive.
constexpr Profile kProfiles[] = {
    {"8k Seq Read IOPS", "8k Seq Read Lat(ms)", 0, 8, false},
    {"1k Ran Read IOPS", "1k Ran Read Lat(ms)", 0, 1, true},
    {"1k Ran Write IOPS", "1k Ran Write Lat(ms)", 100, 1, true},
    {"4k Seq Write IOPS", "4k Seq Write Lat(ms)", 100, 4, false},
    {"256k Seq Write IOPS", "256k Seq Write Lat(ms)", 100, 256, false},
};

void BenchmarkRows(Context& c, const std::string& host, const std::string& drive, double freeGB) {
  // The benchmark needs disk space to write to, so a drive with 2 GB free or less is skipped with
  // a warning.
  if (freeGB <= 2) {
    if (c.logger) c.logger->warning("IOStats for disk " + drive + " skipped, not sufficient free disk space available.");
    return;
  }
  // Only drive letters have the folders the benchmark writes to.
  if (drive.size() != 1) return;
  // Rows are gathered apart and merged only after the last profile, so a benchmark that throws
  // halfway leaves no partial figures in the result.
  DiagResultSet rows;
  try {
    for (const Profile& p : kProfiles) {
      auto stats = ioUtils::getIOStats(c.logger, c.params, drive[0], 1, p.writePerc, p.blockKB, p.random);
      // A profile without figures is left out and the others still run.
      if (!stats || stats->empty()) continue;
      rows.addResult(DiagResult(host, c.category, "Disk Info", drive, p.iops,
                                Round1(stats->get("iops_avg", 0.0).asReal())));
      rows.addResult(DiagResult(host, c.category, "Disk Info", drive, p.latency,
                                Round1(stats->get("latency_avg", 0.0).asReal())));
    }
  } catch (const std::exception& e) {
    if (c.logger) c.logger->error("The disk benchmark of drive " + drive + " failed (" + e.what() + ")");
    // The error stops here and does not end the host, so the drive's ordinary rows still follow.
    return;
  }
  c.out.mergeResultSet(rows);
}

void DiskRows(Context& c, const std::string& host, const WmiConnection& wmi, bool local) {
  // Maps a drive letter to the caption of its physical disk. WMI links the two only by way of
  // partitions, so the first loop walks from disk to partition to logical disk and the second loop
  // looks the letter up. If a volume spans several disks, the last one seen is kept.
  std::map<std::string, Value> diskNames;
  for (const auto& disk : Query(wmi, "Select * From Win32_DiskDrive")) {
    std::vector<platform::WmiObject> partitions, logical;
    try {
      // These calls do not pass through Query(), so their errors are translated here; otherwise
      // they would escape collect() and end the run for all hosts.
      partitions = wmi->associators(disk, "Win32_DiskDriveToDiskPartition");
      for (const auto& part : partitions)
        for (auto& l : wmi->associators(part, "Win32_LogicalDiskToPartition")) logical.push_back(std::move(l));
    } catch (const std::exception& e) {
      throw WmiFailure(e.what());
    }
    for (const auto& l : logical) diskNames[DriveOf(Text(Get(l, "Caption")))] = Get(disk, "Caption");
  }
  for (const auto& d : Query(wmi, "Select * From Win32_LogicalDisk")) {
    // Type 3 is a local fixed disk; removable, network and optical drives are left out.
    if (getInt(Get(d, "DriveType")) != 3) continue;
    const double freeGB = static_cast<double>(getInt(Get(d, "FreeSpace"))) / kGB;
    const double sizeGB = static_cast<double>(getInt(Get(d, "Size"))) / kGB;
    // An empty volume has nothing free.
    const double percent = sizeGB > 0 ? freeGB / sizeGB * 100.0 : 0.0;
    const std::string drive = DriveOf(Text(Get(d, "Caption")));
    // Runs only on this machine and only when a server dump was asked for. The free space was read
    // before the benchmark, so the rows below do not reflect files it writes.
    if (local && c.params.flag(kDoServerDump)) BenchmarkRows(c, host, drive, freeGB);
    // The check gets the unrounded figure: 20.04 is shown as 20.0 but still passes the limit of
    // more than 20.
    c.add(host, "Disk Info", drive, "Percent Free", Round1(percent), checkDiskSpace(drive, percent, freeGB));
    c.add(host, "Disk Info", drive, "Free", Round1(freeGB));
    c.add(host, "Disk Info", drive, "Size", Round1(sizeGB));
    c.add(host, "Disk Info", drive, "File System", Get(d, "FileSystem"));
    // A drive that no physical disk was linked to simply has no "Disk Name" row.
    if (auto it = diskNames.find(drive); it != diskNames.end()) c.add(host, "Disk Info", drive, "Disk Name", it->second);
    const Value compressed = Get(d, "Compressed");
    c.add(host, "Disk Info", drive, "Compressed", compressed, checkDiskCompression(drive, compressed.truthy()));
  }
}

void PowerPlanRows(Context& c, const std::string& host, const WmiConnection& wmi) {
  // Power plans live in a namespace of their own. If the query fails there, it ends the host like
  // any other WMI failure, and the local steps after it are not reached.
  for (const auto& plan : Query(wmi, "Select * From Win32_PowerPlan", "root\\cimv2\\power")) {
    if (!Get(plan, "IsActive").truthy()) continue;
    const std::string name = Text(Get(plan, "ElementName"));
    const std::string id = Text(Get(plan, "InstanceID"));
    c.system(host, "Power Settings Plan", name, checkPowerOptions(name, id));
    // The active plan is also printed, besides its row, with the id that the check compares.
    Print(name + " " + id);
  }
}

void CrashReportRows(Context& c, const std::string& host) {
  try {
    const std::string folder = c.params.text(kExtractedAppDir);
    const std::string report = PathJoin(folder, "AppCrash.txt");
    const std::string viewer = PathJoin(folder, "AppCrashView.exe");
    // Deletes the report of an earlier run first. Otherwise, if the viewer is absent or writes
    // nothing, old crashes would be read as current ones.
    removeFile(report);
    // The /scomma switch makes the viewer save its list as comma-separated text, the form
    // readCrashReport() splits.
    if (programExists(viewer)) runProcess(c.logger, {viewer, "/scomma", report});
    else if (c.logger) c.logger->warning("AppCrashView.exe not found");
    std::string text;
    try {
      text = readFile(report);
    } catch (const OSError&) {
      // No report file means nothing to read, and that is not treated as an error.
      return;
    }
    // Rows go straight into the shared result, so those added before a line that throws remain.
    readCrashReport(c.logger, text, Now(), host, c.category, c.out);
  } catch (const std::exception&) {
  }
}

void CollectHost(Context& c, const std::string& host) {
  const bool local = isLocalHost(c.params.values, host);
  RegistryRows(c, host);
  WmiConnection wmi = c.params.WMICache ? c.params.WMICache->getProvider(host) : nullptr;
  // Without a WMI connection the host keeps its registry rows and is left without an error.
  if (!wmi) return;
  WmiSystemRows(c, host, wmi, local);
  c.add(host, "Connected Shares", "", "Count", static_cast<std::int64_t>(Query(wmi, "Select * From Win32_Share").size()));
  DotNetRows(c, host);
  if (local) Port80Rows(c, host);
  ServiceRows(c, host, wmi);
  // This value comes from the registry helpers rather than WMI, but its place after the WMI steps
  // means it is missing when one of them fails.
  const bool dhcp = isDHCPMediaDisabled(c.logger, host);
  c.system(host, "DHCPMediaSenseDisabled", dhcp, CheckDHCPMediaSense(c.logger, dhcp));
  DiskRows(c, host, wmi, local);
  PowerPlanRows(c, host, wmi);
  // The rest reads tools and files of this machine and would be wrong under another host's name.
  if (!local) return;
  HpdiagsDict survey = getHpdiagsDict(c.logger);
  if (!survey.empty()) collectHpdiags(c.logger, survey, host, c.category, c.out);
  CrashReportRows(c, host);
}

}  // namespace

// Replaces the clock for the whole process, not for one run. Passing an empty function returns to
// the real local time.
void setClock(std::function<DateTime()> clock) { Clock() = std::move(clock); }

// Hosts are handled one after another in the order given, which also decides whose time zone the
// others are measured by. An empty list gives an empty result.
DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params) {
  DiagResultSet out;
  Context c{logger, params, out, params.text(kCategory), std::nullopt};
  for (const std::string& host : params.texts(kMachines)) {
    // The try block sits inside the loop so that one failed host does not stop the next. Only the
    // two types caught below are handled; any other exception leaves this function and takes the
    // collected rows with it.
    try {
      CollectHost(c, host);
    } catch (const AttributeMissing& e) {
      if (logger) logger->error(std::string("Attribute not found (") + e.what() + ")");
    } catch (const WmiFailure& e) {
      if (logger) logger->error("Failed to retrieve info for host " + host + " (" + toAscii(Value(e.what())) + ")");
    }
  }
  return out;
}

// ---- tables and conversions ----

std::string ForegroundApplicationBoost_Dict(const Value& boost) {
  // Integer and text are both compared as text, so 2 and "2" give the same answer.
  // checkPerformanceProcessorScheduling compares against the returned string, so a change of
  // wording must be made there too.
  if (boost.isInt() || boost.isText()) {
    const std::string t = Text(boost);
    if (t == "0") return "0=None";
    if (t == "1") return "1=Minimum";
    if (t == "2") return "2=Maximum";
  }
  return "Unknown";
}

// Maps decimal Windows language ids, built once on the first call. The registry stores the same
// ids in hexadecimal: 0409 is 1033, "English - United States". A code that is not listed gives
// "Unknown".
std::string OSLanguageString(std::int64_t code) {
  static const std::map<std::int64_t, const char*> kLanguages = {
      {1, "Arabic"}, {4, "Simplified Chinese - China"}, {9, "English"}, {1025, "Arabic - Saudi Arabia"},
      {1026, "Bulgarian"}, {1027, "Catalan"}, {1028, "Traditional Chinese - Taiwan"}, {1029, "Czech"},
      {1030, "Danish"}, {1031, "German - Germany"}, {1032, "Greek"}, {1033, "English - United States"},
      {1034, "Spanish - Traditional Sort"}, {1035, "Finnish"}, {1036, "French - France"}, {1037, "Hebrew"},
      {1038, "Hungarian"}, {1039, "Icelandic"}, {1040, "Italian - Italy"}, {1041, "Japanese"}, {1042, "Korean"},
      {1043, "Dutch - Netherlands"}, {1044, "Norwegian - Bokmal"}, {1045, "Polish"}, {1046, "Portuguese - Brazil"},
      {1047, "Rhaeto-Romanic"}, {1048, "Romanian"}, {1049, "Russian"}, {1050, "Croatian"}, {1051, "Slovak"},
      {1052, "Albanian"}, {1053, "Swedish"}, {1054, "Thai"}, {1055, "Turkish"}, {1056, "Urdu"},
      {1057, "Indonesian"}, {1058, "Ukrainian"}, {1059, "Belarusian"}, {1060, "Slovenian"}, {1061, "Estonian"},
      {1062, "Latvian"}, {1063, "Lithuanian"}, {1065, "Persion"}, {1066, "Vietnamese"}, {1069, "Basque"},
      {1070, "Serbian"}, {1071, "Macedonian (FYROM)"}, {1072, "Sutu"}, {1073, "Tsonga"}, {1074, "Tswana"},
      {1076, "Xhosa"}, {1077, "Zulu"}, {1078, "Afrikaans"}, {1080, "Faeroese"}, {1081, "Hindi"},
      {1082, "Maltese"}, {1084, "Gaelic"}, {1085, "Yiddish"}, {1086, "Malay - Malaysia"}, {2049, "Arabic - Iraq"},
      {2052, "Chinese - PRC"}, {2055, "German - Switzerland"}, {2057, "English - United Kingdom"},
      {2058, "Spanish - Mexico"}, {2060, "French - Belgium"}, {2064, "Italian - Switzerland"},
      {2067, "Dutch - Belgium"}, {2068, "Norwegian - Nynorsk"}, {2070, "Portuguese - Portugal"},
      {2072, "Romanian - Moldova"}, {2073, "Russian - Moldova"}, {2074, "Serbian - Latin"},
      {2077, "Swedish - Finland"}, {3073, "Arabic - Egypt"}, {3076, "Chinese - Hong Kong SAR"},
      {3079, "German - Austria"}, {3081, "English - Australia"}, {3082, "Spanish - International Sort"},
      {3084, "French - Canada"}, {3098, "Serbian - Cyrillic"}, {4097, "Arabic - Libya"},
      {4100, "Chinese - Singapore"}, {4103, "German - Luxembourg"}, {4105, "English - Canada"},
      {4106, "Spanish - Guatemala"}, {4108, "French - Switzerland"}, {5121, "Arabic - Algeria"},
      {5127, "German - Liechtenstein"}, {5129, "English - New Zealand"}, {5130, "Spanish - Costa Rica"},
      {5132, "French - Luxembourg"}, {6145, "Arabic - Morocco"}, {6153, "English - Ireland"},
      {6154, "Spanish - Panama"}, {7169, "Arabic - Tunisia"}, {7177, "English - South Africa"},
      {7178, "Spanish - Dominican Republic"}, {8193, "Arabic - Oman"}, {8201, "English - Jamaica"},
      {8202, "Spanish - Venezuela"}, {9217, "Arabic - Yemen"}, {9226, "Spanish - Colombia"},
      {10241, "Arabic - Syria"}, {10249, "English - Belize"}, {10250, "Spanish - Peru"},
      {11265, "Arabic - Jordan"}, {11273, "English - Trinidad"}, {11274, "Spanish - Argentina"},
      {12289, "Arabic - Lebanon"}, {12298, "Spanish - Ecuador"}, {13313, "Arabic - Kuwait"},
      {13322, "Spanish - Chile"}, {14337, "Arabic - U.A.E."}, {14346, "Spanish - Uruguay"},
      {15361, "Arabic - Bahrain"}, {15370, "Spanish - Paraguay"}, {16385, "Arabic - Qatar"},
      {16394, "Spanish - Bolivia"}, {17418, "Spanish - El Salvador"}, {18442, "Spanish - Honduras"},
      {19466, "Spanish - Nicaragua"}, {20490, "Spanish - Puerto Rico"}};
  auto it = kLanguages.find(code);
  return it == kLanguages.end() ? "Unknown" : it->second;
}

// Whole megabytes, rounded down: 2047 KB gives 1.
std::int64_t KBToMB(const Value& kilobytes) { return getInt(kilobytes) / 1024; }

std::string KBToMBString(const Value& kilobytes) { return std::to_string(KBToMB(kilobytes)) + " MB"; }

// Fixed width with leading zeros, so the texts sort in time order; fractions of a second are
// dropped.
std::string DateTimeText(const DateTime& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// ---- registry readers ----

std::optional<Value> isFireWallEnabled(const std::shared_ptr<Logger>& logger, const std::string& host) {
  // Looks at the domain profile only; the private and public profiles are not consulted. The value
  // is returned as the registry holds it.
  Value v = RegistryValue(
      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\DomainProfile",
      "EnableFirewall", host);
  if (!v.isNone()) return v;
  if (logger) logger->debug("failed to retrieve Windows Firewall setting");
  return std::nullopt;
}

bool isLoopbackCheckDisabled(const std::shared_ptr<Logger>&, const std::string& host) {
  Value v = RegistryValue("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Lsa", "DisableLoopbackCheck", host);
  // None counts as not disabled, and so does any number other than 1.
  return !v.isNone() && getInt(v) == 1;
}

// The registry keeps the id as hexadecimal text. "00000409" is read digit by digit to 4 * 256 + 9
// = 1033, which OSLanguageString() can look up.
std::optional<std::int64_t> getActiveOSLanguagePack(const std::shared_ptr<Logger>&, const std::string& host) {
  Value v = RegistryValue("HKCU\\Control Panel\\Desktop", "MultiUILanguageId", host);
  if (v.isNone()) return std::nullopt;
  const std::string t = Trim(v.isText() ? v.asText() : v.str());
  // Fifteen hexadecimal digits are 60 bits, so the sum below cannot overflow the signed 64-bit
  // result. Longer or empty text is rejected.
  if (t.empty() || t.size() > 15) return std::nullopt;
  std::int64_t n = 0;
  for (char ch : t) {
    int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
            : (ch >= 'a' && ch <= 'f')                   ? ch - 'a' + 10
            : (ch >= 'A' && ch <= 'F')                   ? ch - 'A' + 10
                                                         : -1;
    // One foreign character rejects the whole text, so a "0x" prefix is not accepted either.
    if (d < 0) return std::nullopt;
    n = n * 16 + d;
  }
  return n;
}

std::string getRegionalSettingsLanguage() {
  std::string name = "C";
  // Builds a separate locale from the environment and leaves the process locale as it is. The
  // result is null when the environment names a locale that is not installed, and the answer then
  // stays "C".
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  if (loc) {
    const char* n = nl_langinfo_l(NL_LOCALE_NAME(LC_CTYPE), loc);
    // Copied before freelocale(), because the text belongs to the locale object and is gone
    // afterwards.
    if (n && *n) name = n;
    freelocale(loc);
  }
  // Cuts off the character set: "en_US.UTF-8" becomes "en_US", and "C" stays as it is.
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// ---- checks ----

DiagCheck checkHostName(const std::string& host) {
  // Fifteen characters is the limit of a NetBIOS computer name. Length is tested first, so a long
  // name that also has an underscore reports only its length.
  if (host.size() > 15)
    return DiagCheck(false,
                     "The hostname consists of more than 15 characters. This can give problems with some conponents "
                     "of Zynaro Roreruda.",
                     "Rename your hostname and give it a name of maximum 15 characters.", kDiagCheckLevelError);
  return DiagCheck(host.find('_') == std::string::npos,
                   "The hostname contains an underscore. JDFServer cannot handle this.",
                   "Remove the underscore from the hostname.", kDiagCheckLevelWarning);
}

DiagCheck checkExplorerThumbnailsEnabled(bool enabled) {
  if (!enabled) return DiagCheck(true, "", "", kDiagCheckLevelError);
  return DiagCheck(false,
                   "Thumbnails are visible in Windows Explorer. This can result in file locking problems when "
                   "processing bitmap files.",
                   "Disable the display of thumbnails in the Windows Folder Options or in the Visual Effects "
                   "Performance Settings of the System Properties (recent Windows versions).",
                   kDiagCheckLevelWarning);
}

DiagCheck checkTimeZone(const Value& zone, const Value& firstZone) {
  // Compares the raw WMI values, offsets in minutes, so two zones with different names but the
  // same current offset pass.
  if (zone == firstZone) return DiagCheck(true, "", "", kDiagCheckLevelError);
  return DiagCheck(false, "Server and satellite have different time zones.",
                   "Change the system settings to use the same time zone for the main system and satellites.",
                   kDiagCheckLevelWarning);
}

DiagCheck checkPerformanceProcessorScheduling(const Value& boost) {
  return DiagCheck(ForegroundApplicationBoost_Dict(boost) == "2=Maximum",
                   "To optimize performance the Processor Scheduling should be set to 'Programs' instead of "
                   "'Background services'.",
                   "Change the Processor Scheduling performance option as follows:\r\n"
                   "- Context-click My Computer and select properties;\r\n"
                   "- Select the Advanced tab and click the Performance Settings button;\r\n"
                   "- Select Adjust for best performance of 'Programs'.\r\n",
                   kDiagCheckLevelWarning);
}

DiagCheck checkAvailableMemory(std::int64_t freeMB) {
  // Exactly 10 MB still passes. The message is built in either case.
  return DiagCheck(freeMB >= 10, fmt::format("Not sufficient available memory ({} MB available)", freeMB),
                   "Check available memory in Task Manager and tune the system to free up memory",
                   kDiagCheckLevelWarning);
}

// Fails for every call; the caller decides whether there is a conflict at all and leaves Tomcat
// out.
DiagCheck checkPort80InUse(const std::string& processName) {
  return DiagCheck(false, "Port 80 in use by " + processName + ". This is the standard port used by Tomcat.",
                   "Remove conflicting software or change the port used by Tomcat in the JDF configuration.",
                   kDiagCheckLevelWarning);
}

// Passes whatever the state is, since a stopped service is not a fault in itself; the row still
// shows the state.
DiagCheck checkServiceState(const Value&) { return DiagCheck(true, "", "", kDiagCheckLevelError); }

DiagCheck checkSQLExpressServiceCount(int count) {
  if (count <= 1) return DiagCheck(true, "", "", kDiagCheckLevelError);
  return DiagCheck(false, fmt::format("There are {} \"SQL Server(SQLEXPRESS)\" services available.", count),
                   "Contact Tarn HQ to resolve this.", kDiagCheckLevelError);
}

DiagCheck checkDiskSpace(const std::string& drive, double percentFree, double freeGB) {
  // Exactly 20 percent fails. The amount in GB only goes into the message and does not affect the
  // outcome.
  if (percentFree > 20) return DiagCheck(true, "", "", kDiagCheckLevelError);
  return DiagCheck(false,
                   "Less than 20 percentage is available on Drive " + drive + " (" + Round1Text(freeGB) +
                       " GB available).",
                   "Clean up disk space on drive " + drive + ".", kDiagCheckLevelError);
}

std::optional<DiagCheck> checkDiskCompression(const std::string& drive, bool compressed) {
  // An uncompressed drive gets no check rather than a passed one, so its row carries the value
  // alone.
  if (!compressed) return std::nullopt;
  return DiagCheck(false, "Drive " + drive + " is compressed. It is not supported by the Upgrade Installer",
                   "Uncheck the flag 'Compress the drive to save disk space' in the Disk " + drive + " properties.",
                   kDiagCheckLevelError);
}

DiagCheck checkPowerOptions(const std::string& name, const std::string& instanceId) {
  // Decided by id, because plan names are translated and can be edited; the name is used only in
  // the message.
  const bool ok = instanceId == kHighPerformance || instanceId == kUltimatePerformance;
  // The Balanced plan fails as an error, any other unsuitable plan, such as a custom one, as a
  // warning.
  return DiagCheck(ok, "Power Options plan is not High Performance but " + name + ". This may impact the performance.",
                   "Make sure to activate the Hight Performance power plan for maximum performance.",
                   instanceId == kBalanced ? kDiagCheckLevelError : kDiagCheckLevelWarning);
}

DiagCheck checkSmartArryCtrlBattery(int number, const std::string& model, const std::string& status) {
  // Matches the beginning only, so a status with further text after "OK" still passes.
  return DiagCheck(StartsNoCase(status, "ok"),
                   fmt::format("Battery {} of your Smart Array Controller {} is not ok: {}", number, model, status),
                   "Replace the battery.", kDiagCheckLevelError);
}

DiagCheck checkLogicalDriveStatus(const std::string& drive, const std::string& status) {
  return DiagCheck(StartsNoCase(status, "ok"), "The status of Logical Drive " + drive + " is not ok (" + status + ")",
                   "Adjust the array configuration for logical drive " + drive + ".", kDiagCheckLevelError);
}

DiagCheck checkHasHardwareError(const std::string& instance, const std::string& counter, const std::string& value) {
  const std::string drive = "Physical Drive " + instance;
  // The value arrives as text and is a count of errors: "0" passes and "3" fails.
  return DiagCheck(getInt(Value(value)) == 0, drive + " has " + counter + " (" + value + ")", "Replace " + drive + ".",
                   kDiagCheckLevelError);
}

DiagCheck checkFanSlotStatus(const std::string& instance, const std::string& value) {
  // The value answers whether the fan has failed, so here "No" is the good answer, unlike the
  // status checks around it.
  return DiagCheck(StartsNoCase(value, "no"), instance + " physically failed", "Replace " + instance + ".",
                   kDiagCheckLevelError);
}

DiagCheck checkPowerSlotStatus(const std::string& instance, const std::string& value) {
  return DiagCheck(StartsNoCase(value, "working"), instance + " is not working",
                   "Make sure that " + instance + " gets power.", kDiagCheckLevelError);
}

DiagCheck checkDimmStatus(const std::string& instance, const std::string& value) {
  return DiagCheck(StartsNoCase(value, "no dimm errors detected"), instance + " has errors (" + value + ")",
                   "Replace " + instance + ".", kDiagCheckLevelError);
}

DiagCheck checkFragmentation(const std::shared_ptr<Logger>&, const std::string& drive, double percent) {
  // Exactly 30 percent already fails.
  return DiagCheck(percent < 30,
                   "File fragmentation level on Drive " + drive + " is more than 30 percent (" + Value(percent).str() +
                       " percent is fragmented).",
                   "Make sure to schedule a weekly defragment of your volumes or use a commercial disk defragmenter.",
                   kDiagCheckLevelWarning);
}

std::optional<DiagCheck> checkLoopbackCheckDisabled(const std::shared_ptr<Logger>&, bool disabled,
                                                    const std::string& osCaption, std::int64_t servicePackMajor) {
  // Applies only when the caption contains "2003" and at least service pack 1 is installed; every
  // other system gets no check instead of a pass.
  if (osCaption.find("2003") == std::string::npos || servicePackMajor < 1) return std::nullopt;
  return DiagCheck(disabled,
                   "The Loopback Check security feature is enabled. Disable it to avoid network sharing issues on "
                   "Windows Server 2003 SP1 or later.",
                   "Disable the Loopback Check security feature as follows:\r\n"
                   "- Click Start, click Run, type regedit, and then click OK;\r\n"
                   "- Locate and then click the registry subkey "
                   "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Lsa;\r\n"
                   "- Right-click Lsa, point to New, and then click DWORD Value;\r\n"
                   "- Type DisableLoopbackCheck, and then press ENTER;\r\n"
                   "- Right-click DisableLoopbackCheck, and then click Modify;\r\n"
                   "- In the Value data box, type 1, and then click OK;\r\n"
                   "- Quit Registry Editor, and then restart your computer.\r\n",
                   kDiagCheckLevelWarning);
}

DiagCheck checkTerminalServer(const std::shared_ptr<Logger>&, bool enabled) {
  return DiagCheck(!enabled, "Terminal Server is enabled in Windows Server", "Disable Windows Terminal Server",
                   kDiagCheckLevelError);
}

// ---- crash reports ----

namespace {

// "15/01/2024 10:20:30" (day/month/year); ValueError otherwise.
DateTime DayMonthYear(const std::string& text) {
  DateTime t;
  // Catches text after the seconds. A clean time fills six fields; "15/01/2024 10:20:30x" would
  // fill this one too, giving 7, and is rejected.
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%c", &t.day, &t.month, &t.year, &t.hour, &t.minute,
                  &t.second, &tail) != 6 ||
      !t.isValid())
    throw ValueError("not a crash time: " + text);
  return t;
}

}  // namespace

void readCrashReport(const std::shared_ptr<Logger>&, const std::string& text, const DateTime& now,
                     const std::string& host, const std::string& category, DiagResultSet& results) {
  std::int64_t number = 0;
  std::size_t at = 0;
  for (; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A last line without a line break is still read; setting the position to the end of the text
    // then stops the loop.
    at = end == std::string::npos ? text.size() : end + 1;
    // The split is at LF, so a report with CR LF line ends would otherwise keep a CR in its last
    // field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fields = SplitAt(line, ',');
    // Splitting knows no quotes, so a line whose values contain commas has a different field count
    // and is passed over, as are blank lines.
    if (fields.size() != 11 || fields[0].empty() || fields[2].empty()) continue;
    // A kept line with an unreadable time throws out of this function, so the lines after it are
    // not read.
    const DateTime when = DayMonthYear(fields[2]);
    // A crash exactly LAST_MONTH_DAYS old is already dropped. One dated after now has a negative
    // age and is kept.
    if (now.toEpochSeconds() - when.toEpochSeconds() >= static_cast<std::int64_t>(LAST_MONTH_DAYS) * 86400) continue;
    // Rewritten before the fields are joined, so the row shows year-month-day instead of the
    // report's day/month/year.
    fields[2] = DateTimeText(when);
    std::string data;
    // Joins the first eight of the eleven fields again; the test on i avoids a leading comma.
    for (int i = 0; i < 8; ++i) data += (i ? "," : "") + fields[static_cast<std::size_t>(i)];
    results.addResult(DiagResult(host, category, "WER", number, "WER Data", data));
  }
}

// ---- not called by the collection ----

namespace {

// The double-quoted fields of a CSV line, in order.
std::vector<std::string> QuotedFields(const std::string& line) {
  // Text outside quotes is ignored, so the commas between fields need no handling and commas
  // inside them are kept. The line "a","say ""hi""" gives two fields: a, and say "hi".
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = line.find('"', at)) != std::string::npos) {
    std::string field;
    std::size_t i = at + 1;
    for (; i < line.size(); ++i) {
      if (line[i] != '"') {
        field += line[i];
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        // Steps over the second quote of a doubled pair, which stands for one quote and does not
        // end the field.
        ++i;
      } else {
        break;
      }
    }
    if (i >= line.size()) break;  // an unterminated field is no field
    out.push_back(field);
    // Continues after the closing quote; starting on it would take it for the opening of another
    // field.
    at = i + 1;
  }
  return out;
}

}  // namespace

void collectScheduledTasks(const std::shared_ptr<Logger>& logger, const std::string&, const std::string& category,
                           bool, DiagResultSet& results) {
  // The switch /nh leaves out the header line, so the columns below are known by position only.
  Value lines = execcmd(logger, "schtasks /query /fo csv /nh /v");
  for (const Value& l : lines.items()) {
    auto f = QuotedFields(l.str());
    // The highest column read is 12, so a line needs at least 13 fields; shorter ones, such as
    // messages, are skipped.
    if (f.size() <= 12) continue;
    // The machine name comes from the command's own output, not from the host argument, which is
    // unused.
    const std::string machine = normalizedHostName(Value(f[0]));
    const std::string task = LowerAscii(f[1]);
    auto add = [&](const char* counter, const std::string& value) {
      results.addResult(DiagResult(machine, category, "Scheduled Tasks", task, counter, value));
    };
    add("Next Run Time", f[2]);
    add("Status", f[3]);
    add("Last Run Time", f[5]);
    add("Schedule", f[8]);
    add("Task To Run", f[9]);
    add("Scheduled Task State", f[12]);
  }
}

}  // namespace zyn::diag::collectSystemInfo
