// The collector over a small installation: three hosts described by files, with WMI classes,
// registry values, sockets and the outside tools (hpdiags, AppCrashView, diskspd) scripted.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "platform/Host.h"
#include "support/core/Logger.h"
#include "zyndiag/lib/collect/collectSystemInfo.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/collect/ioUtils.h"

namespace zyn::diag::collectSystemInfo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Bytes per GB, as a 64-bit constant so that products such as 1000 * GB do not overflow. Volume
// sizes are scripted in bytes while the Disk Info rows are expected in GB: 100 * GB comes back as
// 100.0.
constexpr std::int64_t GB = 1073741824;
// Instance id of the active plan on zynmain, whose power check is expected to pass. kBalanced on
// srv_01 is expected to fail at level 2, and the vendor id on the third host at level 1.
const char* const kHigh = "Microsoft:PowerPlan\\{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}";
const char* const kBalanced = "Microsoft:PowerPlan\\{381b4222-f694-41f0-9685-ff5bb260df2e}";

// Builds the host.json content of one machine. The parameters are the values whose checks differ
// between the hosts; the rest is the same on each, so a test that needs another value edits the
// returned json before write() or run(). zone is in minutes and freeKB in KB, the units the
// scripted WMI class uses.
json Host(const std::string& name, std::int64_t zone, std::int64_t boost, std::int64_t freeKB,
          const std::string& planName, const std::string& planId) {
  // Memory figures are in KB and the rows in MB: 16 * 1024 * 1024 KB becomes 16384.
  // FreeVirtualMemory is text on purpose of the expectation that "9437184" still yields the number
  // 9216. The two datetimes lie 2 days and 4 hours apart, which is the expected "System Up Time"
  // of "2 days, 4:00:00".
  json os = {{"Caption", "Microsoft Windows Server 2019 Standard"}, {"CSDVersion", nullptr},
             {"CurrentTimeZone", zone}, {"ForegroundApplicationBoost", boost}, {"FreePhysicalMemory", freeKB},
             {"FreeSpaceInPagingFiles", 4 * 1024 * 1024}, {"FreeVirtualMemory", "9437184"},
             {"TotalVirtualMemorySize", 20 * 1024 * 1024}, {"TotalVisibleMemorySize", 16 * 1024 * 1024},
             {"WindowsDirectory", "C:\\Windows"}, {"NumberOfProcesses", 87}, {"SystemDrive", "C:"},
             {"OSLanguage", 1033}, {"LastBootUpTime", {{"datetime", "20240118080000.000000+060"}}},
             {"LocalDateTime", {{"datetime", "20240120120000.000000+060"}}},
             {"DataExecutionPrevention_32BitApplications", true}, {"DataExecutionPrevention_Available", true},
             {"DataExecutionPrevention_Drivers", true}, {"DataExecutionPrevention_SupportPolicy", 3}};
  // The blanks around Manufacturer and Model must disappear: the expected model is "HPE ProLiant
  // DL380 Gen10". PartOfDomain is true, so a Domain row is expected and no Workgroup row.
  json cs = {{"Manufacturer", " HPE "}, {"Model", "ProLiant DL380 Gen10 "}, {"UserName", "TARN\\zynadmin"},
             {"PartOfDomain", true}, {"Domain", "tarn.local"}, {"SystemType", "x64-based PC"},
             {"NumberOfProcessors", 2}, {"NumberOfLogicalProcessors", 32}, {"DNSHostname", name}};
  // There is one processor record with 16 cores while the computer record counts 2 processors; the
  // expected "Number Of Cores" is 2 * 16 = 32. The padded Name has to come out trimmed.
  json cpu = {{"Name", "  Intel(R) Xeon(R) Gold 6130 "}, {"CurrentClockSpeed", 2100}, {"L2CacheSize", 16384},
              {"L3CacheSize", 22528}, {"Manufacturer", "GenuineIntel"}, {"MaxClockSpeed", 2100},
              {"Description", "Intel64 Family 6 Model 85"}, {"NumberOfCores", 16}, {"NumberOfLogicalProcessors", 32}};
  // The brace depth matters. A WMI class maps to an array of instances, so one instance needs an
  // extra pair of braces, and other tests reach it with [0]. The inactive "Power saver" plan
  // stands before the active one, so taking the first plan instead of the active one would fail.
  // Only C: is tied to a physical disk.
  return {{"user", "TARN\\zynadmin"},
          {"program_folder", "C:\\zyndiag"},
          {"wmi",
           {{"root\\cimv2",
             {{"Win32_OperatingSystem", {os}},
              {"Win32_BIOS", {{{"Caption", "U30"}, {"Manufacturer", "HPE"}}}},
              {"Win32_ComputerSystem", {cs}},
              {"Win32_Processor", {cpu}}}},
            {"root\\cimv2\\power",
             {{"Win32_PowerPlan",
               {{{"ElementName", "Power saver"}, {"InstanceID", "Microsoft:PowerPlan\\{a1841308}"}, {"IsActive", false}},
                {{"ElementName", planName}, {"InstanceID", planId}, {"IsActive", true}}}}}}}},
          {"services",
           {{{"Name", "Spooler"}, {"Caption", "Print Spooler"}, {"State", "Running"}, {"StartMode", "Auto"}}}},
          {"volumes", {{"C:", {{"Size", 100 * GB}, {"FreeSpace", 20 * GB}, {"Compressed", false}}}}},
          {"disks", {{{"Caption", "HPE LOGICAL VOLUME"}, {"partitions", {{{"Size", 100 * GB}, {"drives", {"C:"}}}}}}}}};
}

// Registry of zynmain, chosen so that its rows differ from those of a host where the values are
// absent: EnableLUA 0 gives "UAC Enabled" false, where srv_01 without the value gives true. The
// language id 00000413 is hexadecimal and gives "Dutch - Netherlands". Under NDP, the v4 and CDF
// keys have no Version of their own, and v3.5 has no Release. The text ends with a newline so that
// SetUp can append another key.
const char* const kRegistry = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy\DomainProfile]
"EnableFirewall"=dword:00000001

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System]
"EnableLUA"=dword:00000000

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced]
"IconsOnly"=dword:00000000

[HKEY_CURRENT_USER\Control Panel\Desktop]
"MultiUILanguageId"="00000413"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Lsa]
"DisableLoopbackCheck"=dword:00000001

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters]
"DisableDHCPMediaSense"=dword:00000001

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\NET Framework Setup\NDP\v3.5]
"Version"="3.5.30729.4926"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Client]
"Version"="4.8.03761"
"Release"=dword:00080ff4

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\NET Framework Setup\NDP\CDF]
)";

// Fixture that keeps the installation in memory until it is needed. SetUp fills hosts and
// registry, a test changes them, and write() turns them into files and makes them the current
// installation; run() calls write() itself and then collects. Changes to the two maps made after
// that have no effect until the next write(). Log lines are collected in memory and read back
// through text().
class SystemInfoCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and the process id keep tests that run in parallel processes out of each
    // other's folders.
    folder = fs::path(ZYN_TEST_OUTPUT_DIR) / "sysinfo_work" / (std::string(info->name()) + "-" + std::to_string(::getpid()));
    // A process id can be reused, so leftovers of an earlier run under the same name are removed
    // first. write() never clears the folder, which makes this the one place where a clean start
    // is ensured.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The baseline host: 10 * 1024 KB is exactly 10 MB, which still passes the memory check, and
    // boost 2 is "2=Maximum".
    hosts["zynmain"] = Host("ZYNMAIN", 60, 2, 10 * 1024, "High performance", kHigh);
    // Built to fail: an underscore in the name, a zone other than that of zynmain, and no
    // foreground boost. 9 * 1024 + 1023 = 10239 KB is one KB short of 10 MB and has to be reported
    // as 9, so rounding up would hide the failure.
    hosts["srv_01"] = Host("SRV_01", 120, 0, 9 * 1024 + 1023, "Balanced", kBalanced);
    // The name has 16 characters, one more than the 15 allowed. Boost 5 has no known label and
    // gives "Unknown", and the plan is neither of the two known ones.
    hosts["abcdefghijklmnop"] = Host("ABCDEFGHIJKLMNOP", 60, 5, 1024 * 1024, "Vendor Quiet", "Vendor:{77}");
    json& main = hosts["zynmain"];
    // This service and the next have the same caption under different names, which is what the
    // duplicate check on SQL Server services has to notice, even though the second one is stopped.
    main["services"].push_back({{"Name", "MSSQL$SQLEXPRESS"}, {"Caption", "SQL Server (SQLEXPRESS)"}, {"State", "Running"},
                                {"StartMode", "Auto"}});
    main["services"].push_back({{"Name", "MSSQL$SQLEXPRESS2"}, {"Caption", "SQL Server (SQLEXPRESS)"},
                                {"State", "Stopped"}, {"StartMode", "Manual"}});
    // Two processes listen on port 80, and the expected row names httpd.exe alone, not
    // Tomcat9.exe. The 8080 listener and the established connection with pid -1 are there to be
    // ignored.
    main["processes"] = {{{"ProcessId", 400}, {"Name", "httpd.exe"}}, {{"ProcessId", 500}, {"Name", "Tomcat9.exe"}}};
    main["tcp_connections"] = {{{"local", "0.0.0.0:80"}, {"remote", "0.0.0.0:0"}, {"state", "LISTEN"}, {"pid", 400}},
                               {{"local", "10.0.0.1:80"}, {"remote", "0.0.0.0:0"}, {"state", "LISTEN"}, {"pid", 500}},
                               {{"local", "10.0.0.1:8080"}, {"remote", "0.0.0.0:0"}, {"state", "LISTEN"}, {"pid", 400}},
                               {{"local", "10.0.0.1:80"}, {"remote", "10.0.0.7:5123"}, {"state", "ESTABLISHED"}, {"pid", -1}}};
    // 201 of 1000 GB is 20.1 percent, just enough to pass, while drive C with 20 of 100 GB sits on
    // the limit and fails. D: is not listed under "disks", so it gets no disk name.
    main["volumes"]["D:"] = {{"Size", 1000 * GB}, {"FreeSpace", 201 * GB}, {"Compressed", true}, {"FileSystem", "NTFS"}};
    // The two policy values go to rows with opposite readings: NoAutoUpdate 0 means automatic
    // updates 1, whereas UseWUServer 1 is reported as 1.
    registry["zynmain"] = std::string(kRegistry) +
                          "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU]\r\n"
                          "\"NoAutoUpdate\"=dword:00000000\r\n\"UseWUServer\"=dword:00000001\r\n";
    // NoAutoUpdate 1 gives automatic updates 0, and the absent UseWUServer gives an empty value
    // rather than 0. IconsOnly 1 means that thumbnails are not shown.
    registry["srv_01"] = "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU]\r\n"
                         "\"NoAutoUpdate\"=dword:00000001\r\n"
                         "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced]\r\n"
                         "\"IconsOnly\"=dword:00000001\r\n";
    // Only the header, so the rows of this host show what is reported when no value can be read,
    // such as "No" for the thumbnails and an empty value for automatic updates.
    registry["abcdefghijklmnop"] = "Windows Registry Editor Version 5.00\r\n";
    log = std::make_shared<MemoryTextStream>();
    logger = std::make_shared<BaseFileLogger>(log);
    // Some tests look for DEBUG lines, such as the one about hpdiags, so the level has to be this
    // low.
    logger->setlevel(DEBUG);
    // A fixed time, equal to the LocalDateTime that Host() scripts, keeps results independent of
    // the day the tests run.
    setClock([] { return DateTime{2024, 1, 20, 12, 0, 0}; });
  }
  void TearDown() override {
    // The clock and the current installation are global and outlive the fixture object, so both
    // are reset before the next test in this process.
    setClock(nullptr);
    platform::SetCurrent(nullptr);
  }

  // Writes the maps to disk and loads the result as the current installation. It may be called
  // more than once: host.json and the registry file are overwritten, while other files that a test
  // has put there stay. Tests use this to create the folders first, add files to them, and then
  // call run().
  void write() {
    json table = json::array();
    int i = 1;
    for (const auto& [f, h] : hosts) {
      table.push_back({{"name", f}, {"address", "10.9.9." + std::to_string(i++)}, {"folder", f}});
      fs::create_directories(folder / f / "registry");
      // A volume "D:" is backed by the folder drives/D, without the colon. A volume added by a
      // test therefore gets its folder here.
      for (const auto& [drive, volume] : h["volumes"].items()) fs::create_directories(folder / f / "drives" / drive.substr(0, 1));
      // The counterpart of the program folder C:\zyndiag, which has to exist before a test or a
      // scripted tool puts files in it.
      fs::create_directories(folder / f / "drives" / "C" / "zyndiag");
      // The stream is a temporary that is closed at the end of the statement, so the content is on
      // disk before LoadInstallation reads it. The same holds for the two other files.
      std::ofstream(folder / f / "host.json") << h.dump(2);
      std::ofstream(folder / f / "registry" / "10.reg") << registry[f];
    }
    std::ofstream(folder / "installation.json") << json{{"domain", "TARN"}, {"local", "ZYNMAIN"}, {"hosts", table}}.dump(2);
    platform::SetCurrent(platform::LoadInstallation(folder));
  }
  std::string text() const { return log->text(); }
  // Where C:\zyndiag of the local host lies on the real disk. It exists only after write().
  fs::path resources() const { return folder / "zynmain" / "drives" / "C" / "zyndiag"; }

  // Writes the installation, fills params and collects. The order of machines matters, because the
  // first one supplies the time zone the others are compared with. With dump set, the disk
  // benchmark runs as well. params stays filled afterwards, so a test can call collect() again
  // without rewriting the files.
  DiagResultSet run(std::vector<std::string> machines, bool dump = false) {
    write();
    params.values.set(kLocalHost, "ZYNMAIN");
    params.values.set(kCategory, "SystemInfo");
    params.values.set(kExtractedAppDir, "C:\\zyndiag");
    params.values.set(kDoServerDump, dump);
    params.setTexts(kMachines, machines);
    // A new cache for each run, so that answers from an earlier installation are not reused.
    params.WMICache = std::make_shared<WMICache2>(logger);
    return collect(logger, params);
  }

  // The rows of a host with this object, instance and counter.
  static std::vector<DiagRow> Rows(const DiagResultSet& set, const std::string& machine, const std::string& object,
                                   const Value& instance, const std::string& counter) {
    // Matches keep their order in the set; the SQL Server check relies on that to tell the first
    // service from the second. Machine names are expected in lower case here, although run() is
    // given upper case.
    std::vector<DiagRow> out;
    for (const auto& r : set.rows)
      if (r->machine() == Value(machine) && r->object() == Value(object) && r->instance() == instance &&
          r->counter() == Value(counter))
        out.push_back(r);
    return out;
  }
  // For rows that must occur exactly once. A wrong count is recorded as a failure without ending
  // the test; the result is then null if there was no row, or else the first match.
  static DiagRow One(const DiagResultSet& set, const std::string& machine, const std::string& counter,
                     const std::string& object = "System", const Value& instance = "") {
    auto rows = Rows(set, machine, object, instance, counter);
    EXPECT_EQ(rows.size(), 1u) << machine << " " << object << " " << instance.str() << " " << counter;
    return rows.empty() ? nullptr : rows.front();
  }
  // Condenses a check into one string, so that result, level and description are compared
  // together. "none" means the row carries no check, and "missing" that there is no row. An empty
  // description leaves a trailing blank, hence the expected "pass 2 ". A passing row may still
  // carry the text of the failure, since the description is shown in both cases.
  static std::string Check(const DiagRow& r) {
    if (!r) return "missing";
    if (!r->checkResult().isBool()) return "none";
    return std::string(r->checkResult().asBool() ? "pass" : "fail") + " " + r->fields()[idxCheckLevel].str() + " " +
           r->fields()[idxCheckDescription].str();
  }

  fs::path folder;
  // Keyed by the lower-case folder name, which is also how the rows name the machine; the
  // upper-case name goes into DNSHostname.
  std::map<std::string, json> hosts;
  // Registry file text under the same keys as hosts. write() looks it up with [], so a host
  // without an entry gets an empty file.
  std::map<std::string, std::string> registry;
  RunParams params;
  // The sink behind logger. It gathers the lines of a whole test unless the test clears it.
  std::shared_ptr<MemoryTextStream> log;
  std::shared_ptr<Logger> logger;
};

// Compares the rows of three healthy hosts with a table of values and checks. Each host meets a
// different branch of the same check, for instance level 1 for the underscore and level 2 for the
// long name.
TEST_F(SystemInfoCollect, SystemRowsAndChecksPerHost) {
  DiagResultSet rows = run({"ZYNMAIN", "SRV_01", "ABCDEFGHIJKLMNOP"});
  EXPECT_THAT(text(), Not(HasSubstr("ERROR"))) << text();

  // Values are compared with their type, so integers are spelled as std::int64_t and yes/no rows
  // as bool or text, whichever the collector delivers.
  struct Case {
    const char* machine;
    const char* counter;
    Value value;
    std::string check;
  } cases[] = {
      {"zynmain", "Hostname", "ZYNMAIN", "pass 1 The hostname contains an underscore. JDFServer cannot handle this."},
      {"srv_01", "Hostname", "SRV_01", "fail 1 The hostname contains an underscore. JDFServer cannot handle this."},
      {"abcdefghijklmnop", "Hostname", "ABCDEFGHIJKLMNOP",
       "fail 2 The hostname consists of more than 15 characters. This can give problems with some conponents of "
       "Zynaro Roreruda."},
      {"zynmain", "Windows Firewall Enabled", std::int64_t{1}, "none"},
      {"zynmain", "UAC Enabled", false, "none"},
      {"srv_01", "UAC Enabled", true, "none"},  // unreadable counts as enabled
      {"zynmain", "Explorer Thumbnails", "Yes",
       "fail 1 Thumbnails are visible in Windows Explorer. This can result in file locking problems when processing "
       "bitmap files."},
      {"srv_01", "Explorer Thumbnails", "No", "pass 2 "},
      {"abcdefghijklmnop", "Explorer Thumbnails", "No", "pass 2 "},
      {"zynmain", "Bios Name", "U30", "none"},
      {"zynmain", "OS", "Microsoft Windows Server 2019 Standard", "none"},
      {"zynmain", "Current TimeZone", std::int64_t{60}, "pass 2 "},
      {"srv_01", "Current TimeZone", std::int64_t{120}, "fail 1 Server and satellite have different time zones."},
      {"abcdefghijklmnop", "Current TimeZone", std::int64_t{60}, "pass 2 "},
      {"zynmain", "Foreground Application Boost", "2=Maximum",
       "pass 1 To optimize performance the Processor Scheduling should be set to 'Programs' instead of 'Background "
       "services'."},
      {"srv_01", "Foreground Application Boost", "0=None",
       "fail 1 To optimize performance the Processor Scheduling should be set to 'Programs' instead of 'Background "
       "services'."},
      {"abcdefghijklmnop", "Foreground Application Boost", "Unknown",
       "fail 1 To optimize performance the Processor Scheduling should be set to 'Programs' instead of 'Background "
       "services'."},
      {"zynmain", "Free Physical Memory MB", std::int64_t{10}, "pass 1 Not sufficient available memory (10 MB available)"},
      {"srv_01", "Free Physical Memory MB", std::int64_t{9}, "fail 1 Not sufficient available memory (9 MB available)"},
      {"zynmain", "Free Space In Paging Files MB", std::int64_t{4096}, "none"},
      {"zynmain", "Free Virtual Memory MB", std::int64_t{9216}, "none"},
      {"zynmain", "Total Virtual Memory Size MB", std::int64_t{20480}, "none"},
      {"zynmain", "Total Physical Memory Size MB", std::int64_t{16384}, "none"},
      {"zynmain", "Number Of Processes", std::int64_t{87}, "none"},
      {"zynmain", "System Drive", "C:", "none"},
      {"zynmain", "OS Language", "English - United States", "none"},
      {"zynmain", "Active OS Language Pack", "Dutch - Netherlands", "none"},
      {"zynmain", "Last Boot Up Time", "2024-01-18 08:00:00", "none"},
      {"zynmain", "Local Date Time", "2024-01-20 12:00:00", "none"},
      {"zynmain", "System Up Time", "2 days, 4:00:00", "none"},
      {"zynmain", "Data Execution Prevention", "On", "none"},
      {"zynmain", "Computer Model", "HPE ProLiant DL380 Gen10", "none"},
      {"zynmain", "DNS Hostname", "ZYNMAIN", "none"},
      {"zynmain", "Domain", "tarn.local", "none"},
      {"zynmain", "Number Of Cores", std::int64_t{32}, "none"},
      {"zynmain", "Processor Name", "Intel(R) Xeon(R) Gold 6130", "none"},
      {"zynmain", "Processor L3CacheSize", std::int64_t{22528}, "none"},
      {"zynmain", "Hyper Threading Enabled", true, "none"},
      {"zynmain", "Loopback Check Disabled", true, "none"},
      {"srv_01", "Loopback Check Disabled", false, "none"},
      {"zynmain", "Windows Update WSUS Enabled", std::int64_t{1}, "none"},
      {"srv_01", "Windows Update WSUS Enabled", "", "none"},
      {"zynmain", "Windows Update Automatic Updates", std::int64_t{1}, "none"},
      {"srv_01", "Windows Update Automatic Updates", std::int64_t{0}, "none"},
      {"abcdefghijklmnop", "Windows Update Automatic Updates", "", "none"},
      {"zynmain", "DHCPMediaSenseDisabled", true, "none"},
      {"srv_01", "DHCPMediaSenseDisabled", false,
       "fail 1 Media Sense on the DHCP client is enabled while it should be disabled."},
      {"zynmain", "Power Settings Plan", "High performance",
       "pass 1 Power Options plan is not High Performance but High performance. This may impact the performance."},
      {"srv_01", "Power Settings Plan", "Balanced",
       "fail 2 Power Options plan is not High Performance but Balanced. This may impact the performance."},
      {"abcdefghijklmnop", "Power Settings Plan", "Vendor Quiet",
       "fail 1 Power Options plan is not High Performance but Vendor Quiet. This may impact the performance."},
      {"zynmain", "Port 80 In Use ", "Yes", "fail 1 Port 80 in use by httpd.exe. This is the standard port used by Tomcat."},
  };
  for (const auto& c : cases) {
    DiagRow r = One(rows, c.machine, c.counter);
    // One() has already recorded the missing row, so the loop goes on and the remaining cases are
    // still reported.
    if (!r) continue;
    EXPECT_EQ(r->value(), c.value) << c.machine << " " << c.counter << ": " << r->value().repr();
    EXPECT_EQ(Check(r), c.check) << c.machine << " " << c.counter;
  }
  // Only the local host has these.
  for (const char* counter : {"Regional Settings", "Port 80 In Use "})
    EXPECT_TRUE(Rows(rows, "srv_01", "System", "", counter).empty()) << counter;
  // Compared with the function's own answer in this process instead of a literal, since the
  // scripted host does not set this value.
  EXPECT_EQ(One(rows, "zynmain", "Regional Settings")->value(), Value(getRegionalSettingsLanguage()));
  EXPECT_TRUE(Rows(rows, "zynmain", "System", "", "Workgroup").empty());

  EXPECT_EQ(One(rows, "zynmain", "Count", "Connected Shares")->value(), Value(std::int64_t{3}));  // C$, D$, ADMIN$
  // The v3.5 key has a Version but no Release, which is reported as 0. The Release of v4 is a
  // hexadecimal dword, 0x80ff4 or 528372. The instance of these rows is the version text.
  EXPECT_EQ(One(rows, "zynmain", "Release", ".NET Framework", "3.5.30729.4926")->value(), Value(std::int64_t{0}));
  EXPECT_EQ(One(rows, "zynmain", "Release", ".NET Framework", "4.8.03761")->value(), Value(std::int64_t{0x80ff4}));

  auto sql = Rows(rows, "zynmain", "Service", "SQL Server (SQLEXPRESS)", "Start Mode");
  // Stops the test here if the count is wrong, because the next lines index both elements.
  ASSERT_EQ(sql.size(), 2u);
  // The first service passes, and only the second fails, once the caption has been met again. The
  // message counts both.
  EXPECT_EQ(Check(sql[0]), "pass 2 ");
  EXPECT_EQ(Check(sql[1]), "fail 2 There are 2 \"SQL Server(SQLEXPRESS)\" services available.");
  // The Start Mode check applies to the duplicated SQL Server service but not to an ordinary one,
  // which is checked on its State only.
  EXPECT_EQ(Check(One(rows, "zynmain", "Start Mode", "Service", "Print Spooler")), "none");
  EXPECT_EQ(Check(One(rows, "zynmain", "State", "Service", "Print Spooler")), "pass 2 ");

  // The percentage is free space over size: 20 / 100 gives 20.0 and fails, so the limit itself
  // does not pass, and 201 / 1000 gives 20.1 and passes. C has no FileSystem in its script and is
  // still expected to report NTFS.
  struct Disk {
    const char* drive;
    const char* counter;
    Value value;
    std::string check;
  } disks[] = {
      {"C", "Percent Free", 20.0, "fail 2 Less than 20 percentage is available on Drive C (20.0 GB available)."},
      {"C", "Free", 20.0, "none"},
      {"C", "Size", 100.0, "none"},
      {"C", "File System", "NTFS", "none"},
      {"C", "Disk Name", "HPE LOGICAL VOLUME", "none"},
      {"C", "Compressed", false, "none"},
      {"D", "Percent Free", 20.1, "pass 2 "},
      {"D", "Compressed", true, "fail 2 Drive D is compressed. It is not supported by the Upgrade Installer"},
  };
  for (const auto& d : disks) {
    DiagRow r = One(rows, "zynmain", d.counter, "Disk Info", d.drive);
    if (!r) continue;
    EXPECT_EQ(r->value(), d.value) << d.drive << " " << d.counter;
    EXPECT_EQ(Check(r), d.check) << d.drive << " " << d.counter;
  }
  EXPECT_TRUE(Rows(rows, "zynmain", "Disk Info", "D", "Disk Name").empty());
  EXPECT_TRUE(Rows(rows, "zynmain", "Disk Info", "C", "8k Seq Read IOPS").empty());  // no dump, no benchmark
  // Host() scripts no outside programs, so both tools are missing. That costs a warning and a
  // debug line, not an error, as the check for ERROR at the top requires.
  EXPECT_THAT(text(), HasSubstr("WARNING: AppCrashView.exe not found"));
  EXPECT_THAT(text(), HasSubstr("DEBUG: hpdiags could not be retrieved"));
  for (const auto& r : rows.rows) EXPECT_EQ(r->category(), Value("SystemInfo"));
}

// Breaks two hosts in different ways and expects that the rows gathered before the failure survive
// and that zynmain is collected in full.
TEST_F(SystemInfoCollect, MissingAttributeOrWmiFailureEndsThatHostOnly) {
  // NumberOfProcesses is read between the Windows directory and the system drive, so the row of
  // the first is present below and that of the second is not.
  hosts["srv_01"]["wmi"]["root\\cimv2"]["Win32_OperatingSystem"][0].erase("NumberOfProcesses");
  // Removing the whole namespace makes the query itself fail, where the line above only drops one
  // attribute of a valid answer.
  hosts["abcdefghijklmnop"]["wmi"].erase("root\\cimv2\\power");
  hosts["abcdefghijklmnop"]["volumes"]["E:"] = {{"Size", 0}, {"FreeSpace", 0}};  // a size that says nothing
  // SRV_01 comes first although it fails halfway: its zone of 120 minutes is still the reference,
  // so zynmain with 60 now fails the check it passes elsewhere.
  DiagResultSet rows = run({"SRV_01", "ABCDEFGHIJKLMNOP", "ZYNMAIN"});
  EXPECT_THAT(text(), HasSubstr("ERROR: Attribute not found (NumberOfProcesses)"));
  EXPECT_THAT(text(), HasSubstr("ERROR: Failed to retrieve info for host ABCDEFGHIJKLMNOP ("));
  EXPECT_EQ(One(rows, "srv_01", "Windows Directory")->value(), Value("C:\\Windows"));
  EXPECT_TRUE(Rows(rows, "srv_01", "System", "", "System Drive").empty());
  EXPECT_EQ(Rows(rows, "abcdefghijklmnop", "Disk Info", "C", "Size").size(), 1u);
  EXPECT_TRUE(Rows(rows, "abcdefghijklmnop", "System", "", "Power Settings Plan").empty());
  // With size 0 there is no ratio to compute; the drive is reported as 0.0 GB free and fails,
  // without ending the collection of the host.
  EXPECT_EQ(Check(One(rows, "abcdefghijklmnop", "Percent Free", "Disk Info", "E")),
            "fail 2 Less than 20 percentage is available on Drive E (0.0 GB available).");
  EXPECT_EQ(One(rows, "zynmain", "Power Settings Plan")->value(), Value("High performance"));
  // The first host of the run sets the zone.
  EXPECT_EQ(Check(One(rows, "zynmain", "Current TimeZone")), "fail 1 Server and satellite have different time zones.");
}

// Scripts both outside tools and checks how their output becomes rows. hpdiags answers on its
// output, AppCrashView through the text file it leaves in the program folder.
TEST_F(SystemInfoCollect, HardwareSurveyAndCrashReportsOnTheLocalHost) {
  hosts["zynmain"]["programs"] = {
      {{"path", "hpdiags"},
       {"output", "<survey><category name=\"health\"><device class=\"fanSlot\" caption=\"Fan 4\">"
                  "<property name=\"Physically Failed\" value=\"Yes\"/></device></category></survey>"}},
      {{"path", "C:\\zyndiag\\AppCrashView.exe"},
       {"files",
        {{"C:\\zyndiag\\AppCrash.txt",
          "a.exe,APPCRASH,15/01/2024 10:20:30,u,0xc0000005,0x10,m.dll,1.0,C:\\a.exe,10,C:\\WER\\1\r\n"
          "b.exe,APPCRASH,15/01/2024 10:20:30,u,0xc0000005,0x10,m.dll,1.0,C:\\b.exe,10\r\n"}}}}};
  // The same programs are available on srv_01, so the absence of its rows below shows that the
  // tools are used for the local host only, not that they were missing.
  hosts["srv_01"]["programs"] = hosts["zynmain"]["programs"];
  DiagResultSet rows = run({"ZYNMAIN", "SRV_01"});
  EXPECT_EQ(Check(One(rows, "zynmain", "Physically Failed", "Fan Slots", "Fan 4")), "fail 2 Fan 4 physically failed");
  // The instance is the index of the report line, starting at 0. Of the 11 fields the first 8 are
  // kept, and the day-first date 15/01/2024 is rewritten as 2024-01-15.
  EXPECT_EQ(One(rows, "zynmain", "WER Data", "WER", std::int64_t{0})->value(),
            Value("a.exe,APPCRASH,2024-01-15 10:20:30,u,0xc0000005,0x10,m.dll,1.0"));
  // The second report line has 10 fields instead of 11 and gives no row.
  EXPECT_EQ(Rows(rows, "zynmain", "WER", std::int64_t{1}, "WER Data").size(), 0u);
  EXPECT_TRUE(Rows(rows, "srv_01", "Fan Slots", "Fan 4", "Physically Failed").empty());
  // The journal lists what the host was asked to do, which verifies the exact command lines as
  // well as the rows.
  std::vector<platform::HostAction> journal = platform::Current().local().journal();
  EXPECT_THAT(journal, ::testing::Contains(platform::HostAction{"shell", {"hpdiags -t -l en"}}));
  EXPECT_THAT(journal, ::testing::Contains(platform::HostAction{
                           "run", {"C:\\zyndiag\\AppCrashView.exe", "/scomma", "C:\\zyndiag\\AppCrash.txt"}}));
}

// Result that diskspd returns for each profile, so the counters of all block sizes share the same
// figures. The IOPS are the mean of the bucket totals, (1000 + 1250 + 1100) / 3 = 1116.7, and the
// latency 0.8765 is rounded to 0.9.
const char* const kDiskspdResult = R"(<Results>
  <TimeSpan>
    <TestTimeSeconds>30.00</TestTimeSeconds>
    <Iops>
      <Bucket SampleMillisecond="1000" Read="100" Write="0" Total="1000"/>
      <Bucket SampleMillisecond="2000" Read="100" Write="0" Total="1250"/>
      <Bucket SampleMillisecond="3000" Read="100" Write="0" Total="1100"/>
      <IopsStdDev>102.06</IopsStdDev>
    </Iops>
    <Latency>
      <AverageTotalMilliseconds>0.8765</AverageTotalMilliseconds>
      <LatencyStdev>0.25</LatencyStdev>
    </Latency>
  </TimeSpan>
</Results>
)";

// Follows the benchmark from the default profile through the saved variants to the rows, and
// checks which files are left behind.
TEST_F(SystemInfoCollect, DiskBenchmarkForADump) {
  hosts["zynmain"]["programs"] = {{{"path", "C:\\zyndiag\\diskspd.exe"}, {"output", kDiskspdResult}}};
  // Exactly 2 GB free is not enough, so D is skipped with a warning while C with 20 GB is
  // measured.
  hosts["zynmain"]["volumes"]["D:"]["FreeSpace"] = 2 * GB;  // not more than 2 GB
  // Called ahead of run() because the program folder must exist before the profile can be copied
  // into it. The second write() inside run() leaves the copy alone.
  write();
  fs::copy_file(fs::path(ZYN_SOURCE_DIR) / "zyndiag" / "resources" / "diskspd_default_config.xml",
                resources() / "diskspd_default_config.xml");
  // With this folder on the drive the benchmark file goes there instead of the drive root. The old
  // diskspd.pdf in it must be gone after the run.
  fs::create_directories(folder / "zynmain" / "drives" / "C" / "ZYNARODATASTORE");
  std::ofstream(folder / "zynmain" / "drives" / "C" / "ZYNARODATASTORE" / "diskspd.pdf") << "old";
  DiagResultSet rows = run({"ZYNMAIN", "SRV_01"}, true);

  struct {
    const char* counter;
    double value;
  } expected[] = {{"8k Seq Read IOPS", 1116.7},  {"8k Seq Read Lat(ms)", 0.9},  {"1k Ran Read IOPS", 1116.7},
                  {"1k Ran Write Lat(ms)", 0.9}, {"4k Seq Write IOPS", 1116.7}, {"256k Seq Write Lat(ms)", 0.9}};
  for (const auto& e : expected) {
    DiagRow r = One(rows, "zynmain", e.counter, "Disk Info", "C");
    if (r) {
      EXPECT_EQ(r->value(), Value(e.value)) << e.counter;
    }
  }
  EXPECT_TRUE(Rows(rows, "zynmain", "Disk Info", "D", "8k Seq Read IOPS").empty());
  EXPECT_THAT(text(), HasSubstr("WARNING: IOStats for disk D skipped, not sufficient free disk space available."));
  EXPECT_THAT(text(), HasSubstr("getIOStats data_path:C:\\ZYNARODATASTORE\\diskspd.pdf,writePerc:100,blocksize:256,"
                                "isRandom:False"));
  EXPECT_TRUE(Rows(rows, "srv_01", "Disk Info", "C", "8k Seq Read IOPS").empty());  // the local host only
  EXPECT_FALSE(fs::exists(folder / "zynmain" / "drives" / "C" / "ZYNARODATASTORE" / "diskspd.pdf"));
  // The result file of a profile is temporary and is removed, whereas the diskspd_config files are
  // kept and read below.
  EXPECT_FALSE(fs::exists(resources() / "diskspd-8k-si-w0.xml"));

  // The saved profile of the random writes.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((resources() / "diskspd_config_1k_ran_w100.xml").c_str()));
  // pugixml returns an empty node for a missing child, so a broken chain shows up as failed
  // comparisons below and not as a crash.
  pugi::xml_node target = doc.child("Profile").child("TimeSpans").child("TimeSpan").child("Targets").child("Target");
  EXPECT_STREQ(target.child_value("Path"), "C:\\ZYNARODATASTORE\\diskspd.pdf");
  EXPECT_STREQ(target.child_value("WriteRatio"), "100");
  EXPECT_STREQ(target.child_value("FileSize"), "1073741824");
  // The profile holds bytes: 1k is 1024 here and 256k is 256 * 1024 = 262144 in the sequential
  // one. A random profile has a Random element and no InterlockedSequential; the sequential one
  // has InterlockedSequential set to true.
  EXPECT_STREQ(target.child_value("BlockSize"), "1024");
  EXPECT_STREQ(target.child_value("Random"), "1024");
  EXPECT_FALSE(target.child("InterlockedSequential"));
  pugi::xml_document seq;
  ASSERT_TRUE(seq.load_file((resources() / "diskspd_config_256k_seq_w100.xml").c_str()));
  pugi::xml_node t2 = seq.child("Profile").child("TimeSpans").child("TimeSpan").child("Targets").child("Target");
  EXPECT_STREQ(t2.child_value("BlockSize"), "262144");
  EXPECT_STREQ(t2.child_value("InterlockedSequential"), "true");
  EXPECT_THAT(platform::Current().local().journal(),
              ::testing::Contains(platform::HostAction{
                  "run", {"C:\\zyndiag\\diskspd.exe", "-XC:\\zyndiag\\diskspd_config_8k_seq_w0.xml"}}));
}

// Two failures in a row, each at a later stage than the one before. Both must cost only the
// benchmark rows, not the other rows of the disk or of the host.
TEST_F(SystemInfoCollect, BenchmarkFailuresLeaveTheDiskWithoutBenchmarkRows) {
  // No default profile; then a result that is not XML.
  hosts["zynmain"]["programs"] = {{{"path", "C:\\zyndiag\\diskspd.exe"}, {"output", "<Results><TimeSpan>"}}};
  DiagResultSet rows = run({"ZYNMAIN"}, true);
  EXPECT_THAT(text(), HasSubstr("ERROR: The disk benchmark of drive C failed (cannot read C:\\zyndiag\\diskspd_default_config.xml"));
  EXPECT_EQ(One(rows, "zynmain", "Size", "Disk Info", "C")->value(), Value(100.0));
  fs::copy_file(fs::path(ZYN_SOURCE_DIR) / "zyndiag" / "resources" / "diskspd_default_config.xml",
                resources() / "diskspd_default_config.xml");
  // Emptied so that the next expectation can only be met by the second collection.
  log->clear();
  // Calls collect() directly with the params that run() left behind. The profile is now in place,
  // so this time diskspd runs and its cut-off XML is what fails.
  rows = collect(logger, params);
  EXPECT_THAT(text(), HasSubstr("ERROR: The disk benchmark of drive C failed (the benchmark result does not parse"));
  EXPECT_TRUE(Rows(rows, "zynmain", "Disk Info", "C", "8k Seq Read IOPS").empty());
  EXPECT_EQ(One(rows, "zynmain", "Power Settings Plan")->value(), Value("High performance"));
  // Samples missing: an empty record, no rows for that profile.
  EXPECT_TRUE(ioUtils::parseIOStats(logger, "<Results><TimeSpan><Iops/></TimeSpan></Results>").empty());
  EXPECT_THAT(text(), HasSubstr("ERROR: Error in getIOStats: no buckets found"));
}

// Checks the order of preference for the benchmark folder on a drive: the data store folder, then
// a SQL Server data folder, then the drive root. write() is enough here, since getRootFolder needs
// the installation but no collection.
TEST_F(SystemInfoCollect, RootFolderOfTheBenchmark) {
  write();
  const fs::path d = folder / "zynmain" / "drives" / "D";
  EXPECT_EQ(ioUtils::getRootFolder(logger, 'D'), "D:\\");
  // Three instances to choose from. A and B hold a file whose name starts with FW_, C only
  // master.mdf. B is expected, the later of the two matches, and the .ldf extension does not rule
  // it out.
  for (const char* instance : {"MSSQL15.A", "MSSQL15.B", "MSSQL15.C"})
    fs::create_directories(d / "Program Files" / "Microsoft SQL Server" / instance / "MSSQL" / "DATA");
  std::ofstream(d / "Program Files" / "Microsoft SQL Server" / "MSSQL15.A" / "MSSQL" / "DATA" / "FW_Zynaro.mdf") << "";
  std::ofstream(d / "Program Files" / "Microsoft SQL Server" / "MSSQL15.B" / "MSSQL" / "DATA" / "FW_Log.ldf") << "";
  std::ofstream(d / "Program Files" / "Microsoft SQL Server" / "MSSQL15.C" / "MSSQL" / "DATA" / "master.mdf") << "";
  EXPECT_EQ(ioUtils::getRootFolder(logger, 'D'), "D:\\Program Files\\Microsoft SQL Server\\MSSQL15.B\\MSSQL\\DATA");
  // Wins over the SQL Server folders, which are still there.
  fs::create_directories(d / "ZYNARODATASTORE");
  EXPECT_EQ(ioUtils::getRootFolder(logger, 'D'), "D:\\ZYNARODATASTORE");
}

// Feeds two lines of CSV to the task collector. The first has 13 fields and gives six rows; the
// second has three and gives none.
TEST_F(SystemInfoCollect, ScheduledTasks) {
  hosts["zynmain"]["programs"] = {
      {{"path", "schtasks"},
       {"output",
        "\"ZYNMAIN.tarn.local\",\"\\Tarn\\Backup\",\"21/01/2024 02:00:00\",\"Ready\",\"Interactive\",\"20/01/2024 "
        "02:00:00\",\"0\",\"TARN\\zynadmin\",\"Daily\",\"C:\\backup.cmd\",\"N/A\",\"Backs up\",\"Enabled\"\r\n"
        "\"ZYNMAIN\",\"short\",\"x\"\r\n"}}};
  write();
  DiagResultSet rows;
  // Called on its own, outside collect(), so params and the WMI cache are not needed, only the
  // current installation.
  collectScheduledTasks(logger, "ZYNMAIN", "SystemInfo", false, rows);
  ASSERT_EQ(rows.rows.size(), 6u) << rows.str();
  // The whole row as text. Machine and task name are in lower case, while the date stays as the
  // tool printed it. Backslashes are doubled once by the row's text form and once more by the C++
  // literal.
  EXPECT_EQ(rows.rows[0]->str(),
            "['zynmain', 'SystemInfo', 'Scheduled Tasks', '\\\\tarn\\\\backup', 'Next Run Time', '21/01/2024 02:00:00', "
            "'', '', '', 0]");
  EXPECT_EQ(rows.rows[4]->value(), Value("C:\\backup.cmd"));
  EXPECT_EQ(rows.rows[5]->counter(), Value("Scheduled Task State"));
  EXPECT_EQ(rows.rows[5]->value(), Value("Enabled"));
}

// This machine through the native back end: every attribute the collection reads is there.
TEST(SystemInfoNative, PlausibleRowsOfThisHost) {
  // No fixture here: nothing is scripted and the clock is not fixed, so the expectations can only
  // be bounds or values read from the same machine.
  platform::SetCurrent(platform::NativeInstallation());
  auto log = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(log);
  logger->setlevel(DEBUG);
  const std::string host = getLocalHost();
  ASSERT_FALSE(host.empty());
  RunParams params;
  params.values.set(kLocalHost, host);
  params.values.set(kCategory, "SystemInfo");
  params.setTexts(kMachines, {host});
  params.WMICache = std::make_shared<WMICache2>(logger);
  DiagResultSet rows = collect(logger, params);
  // Reset as soon as the rows are there; the expectations below work on the collected rows and the
  // log.
  platform::SetCurrent(nullptr);
  EXPECT_THAT(log->text(), Not(HasSubstr("Attribute not found")));
  EXPECT_THAT(log->text(), Not(HasSubstr("Failed to retrieve info for host")));

  // The expected OS name is read straight from os-release, independently of the collector. 12 is
  // the length of "PRETTY_NAME=", and the quotes that may surround the value are cut off.
  std::string pretty;
  std::ifstream osRelease("/etc/os-release");
  for (std::string l; std::getline(osRelease, l);)
    if (l.rfind("PRETTY_NAME=", 0) == 0) pretty = l.substr(12);
  if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
  // Takes the first row with this object and counter, whatever its instance, so "Size" is that of
  // the first disk reported. A missing row is recorded as a failure and gives an empty Value.
  auto value = [&](const char* object, const char* counter) -> Value {
    for (const auto& r : rows.rows)
      if (r->object() == Value(object) && r->counter() == Value(counter)) return r->value();
    ADD_FAILURE() << "no row " << object << " " << counter;
    return Value();
  };
  EXPECT_EQ(value("System", "OS"), Value(pretty));
  EXPECT_GT(getInt(value("System", "Total Physical Memory Size MB")), 0);
  EXPECT_GE(getInt(value("System", "Number Of Processors")), 1);
  EXPECT_GT(value("Disk Info", "Size").asReal(), 0);
}

}  // namespace
}  // namespace zyn::diag::collectSystemInfo
