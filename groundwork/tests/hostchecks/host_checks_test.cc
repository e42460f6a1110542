// The host's own checks on fixture hosts: rights, domain role, shares, port 80 and the
// network problems, the operating system and host name, remote desktop services and the age
// of the Windows updates on a fixed clock.
#include "groundwork/gwk_host_checks.h"
#include "groundwork/gwk_network_check_utils.h"
#include "groundwork/tests/checks/Fixture.h"
#include "support/net/ping.h"

namespace groundwork::test {
namespace {

using nlohmann::json;


// The WMI classes of a case beside a 64-bit operating system.
json Wmi(json classes, std::string caption = "Microsoft Windows Server 2019 Standard",
         std::string architecture = "64-bit") {
  json cimv2 = {{"Win32_OperatingSystem", {{{"OSArchitecture", architecture}, {"Caption", caption}}}}};
  if (classes.is_object()) cimv2.update(classes);
  return {{"root\\cimv2", cimv2}};
}

class HostChecksTest : public ChecksTest {
 protected:
  void SetUp() override {
    ChecksTest::SetUp();
    NetworkEnv env;
    env.echo = [](const std::string&, int, int) { return zyn::EchoResult{2.0, 1.0, 1.5, 0.0}; };
    env.dns = [](const std::string&, const std::string&) -> std::vector<std::string> {
      throw std::runtime_error("no DNS in this test");
    };
    set_network_env(env);
    set_check_clock(std::make_shared<zyn::FixedLogClock>(2026, 12, 16, 12, 0, 0));
  }
  void TearDown() override {
    set_network_env({});
    set_check_clock(nullptr);
    ChecksTest::TearDown();
  }
  // logHas then looks at this run's lines only.
  template <class C>
  Issues run(json members, Options o = {}, std::string registry = {}, DatabaseFinder* finder = nullptr,
             std::map<std::string, std::string> files = {}) {
    log_->clear();
    HostExtras extras;
    members.emplace("address", "10.20.0.1");
    extras.members = std::move(members);
    extras.registry = std::move(registry);
    extras.files = std::move(files);
    makeSettings("", o, extras);
    if (!preferences_) makePreferences();
    C check(CheckServices{logger_, preferences_.get(), settings_.get(), &options_, finder});
    check.executeCheck();
    return check.issues();
  }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
};

TEST_F(HostChecksTest, AdminDomainRoleAndShares) {
  EXPECT_EQ(run<AdminCheck>({{"administrator", false}}), Errors({"Current user does not have administrative privileges"}));
  EXPECT_EQ(run<AdminCheck>({}), Issues{});

  for (int role : {4, 5})
    EXPECT_EQ(run<DomainControllerCheck>({{"wmi", Wmi({{"Win32_ComputerSystem", {{{"DomainRole", role}}}}})}}),
              Errors({"Domain controller not supported"}))
        << role;
  EXPECT_EQ(run<DomainControllerCheck>({{"wmi", Wmi({{"Win32_ComputerSystem", {{{"DomainRole", 3}}}}})}}), Issues{});
  EXPECT_FALSE(logHas("Exception in DomainControllerCheck"));
  // A computer system without a domain role is a failure the check reports itself.
  EXPECT_EQ(run<DomainControllerCheck>({{"wmi", Wmi({{"Win32_ComputerSystem", {{{"Name", "GWKHOST"}}}}})}}), Issues{});
  EXPECT_TRUE(logHas("Exception in DomainControllerCheck"));

  EXPECT_EQ(run<FileSharingCheck>({{"shares", {{{"name", "ZynaroJobs"}, {"path", "C:\\Jobs"}}}}}), Issues{});
}

// A finder whose server holds these databases.
class ListingFinder : public ScriptedFinder {
 public:
  ListingFinder(std::shared_ptr<Script> script, std::vector<std::string> names, const char* type = "SQLServer")
      : ScriptedFinder(std::move(script), type) {
    dbnames_ = std::move(names);
  }
};

TEST_F(HostChecksTest, Disks) {
  const std::string twentyGB = "21474836480";
  const Issues noSpace = Errors({"No disks found with sufficient free space (20.0 GB required)"});
  EXPECT_EQ(run<DisksCheck>({{"volumes", {{"C:", {{"FreeSpace", twentyGB}}}}}}), noSpace);
  EXPECT_EQ(run<DisksCheck>({{"volumes", {{"C:", {{"FreeSpace", "21474836481"}}}}}}), Issues{});

  // Compressed and non-NTFS disks in WMI's order; a removable disk does not count.
  json volumes = {{"C:", {{"FreeSpace", "32212254720"}, {"Compressed", true}}},
                  {"D:", {{"FreeSpace", "10737418240"}, {"FileSystem", "FAT32"}, {"Compressed", true}}},
                  {"E:", {{"FreeSpace", "0"}, {"FileSystem", "FAT32"}, {"DriveType", 2}}}};
  std::map<std::string, std::string> files = {{"drives/D/SQL/fw.mdf", "data"},
                                              {"drives/D/SQL/O'Brien's log.ldf", "log"},
                                              {"drives/E/readme.txt", ""}};
  Issues disks = {{checkStatusError, "Compressed disks detected: C,D"},
                  {checkStatusWarning, "Some disks are not NTFS formatted: D"}};
  EXPECT_EQ(run<DisksCheck>({{"volumes", volumes}}, {}, {}, nullptr, files), disks);

  // The database files: two compressed ones, the last of them on D, which lacks space.
  auto script = std::make_shared<Script>();
  script->answers["select physical_name from sys.database_files"] = {
      {List{Value("C:\\Groundwork\\missing.mdf")}, List{Value("D:\\SQL\\fw.mdf")},
       List{Value("D:\\SQL\\O'Brien's log.ldf")}}};
  ListingFinder finder(script, {"master", "FW_ZynaroServer"});
  json attributes = {{"D:\\SQL\\fw.mdf", {{"Compressed", true}}}, {"D:\\SQL\\O'Brien's log.ldf", {{"Compressed", true}}}};
  Issues withFiles = disks;
  withFiles.emplace_back(checkStatusError,
                         "Compressed database files detected. Check the database files and disable compression.");
  withFiles.emplace_back(checkStatusError,
                         "Compressed database files detected. Check the database files and disable compression.");
  withFiles.emplace_back(checkStatusError, "Not sufficient disk space available on SQL disk D (20.0 GB required)");
  EXPECT_EQ(run<DisksCheck>({{"volumes", volumes}, {"file_attributes", attributes}}, {}, {}, &finder, files), withFiles);
  EXPECT_TRUE(logHas("DEBUG: D:\\SQL\\O'Brien's log.ldf is compressed\n")) << log();
  EXPECT_TRUE(logHas("DEBUG: SQL disk: D\n"));
  EXPECT_EQ(script->received, (std::vector<std::string>{"open FW_ZynaroServer 300",
                                                        "select physical_name from sys.database_files", "Close"}));

  // The catalogue is SQL Server's: a PostgreSQL server's files are not looked at.
  auto pgScript = std::make_shared<Script>();
  ListingFinder pg(pgScript, {"FW_ZynaroServer"}, "PostgreSQL");
  EXPECT_EQ(run<DisksCheck>({{"volumes", volumes}}, {}, {}, &pg, files), disks);
  EXPECT_TRUE(pgScript->received.empty());
  EXPECT_TRUE(logHas("DEBUG: Database files not checked on PostgreSQL\n"));

  // A file name holding NUL or WQL quoting finds no file and changes no query.
  script->answers["select physical_name from sys.database_files"] = {
      {List{Value(std::string("D:\\SQL\\fw.mdf") + '\0' + "\" Or Name <> \"")}, List{Value("C:\\x\" Or \"1\"=\"1")}}};
  EXPECT_EQ(run<DisksCheck>({{"volumes", volumes}, {"file_attributes", attributes}}, {}, {}, &finder, files), disks);
  EXPECT_FALSE(logHas("is compressed")) << log();
  EXPECT_FALSE(logHas("Exception in DisksCheck")) << log();

  // A free space that is no number is a failure the check reports; the issues before stay.
  EXPECT_EQ(run<DisksCheck>({{"volumes", {{"C:", {{"FreeSpace", "lots"}, {"Compressed", true}}}}}}), Issues{});
  EXPECT_TRUE(logHas("Exception in DisksCheck"));

  // A failing database: reported by the check; the disk issues stay.
  script->refuseOpen = true;
  EXPECT_EQ(run<DisksCheck>({{"volumes", volumes}}, {}, {}, &finder, files), disks);
  EXPECT_TRUE(logHas("Exception in DisksCheck"));
}

TEST_F(HostChecksTest, Port80AndNetworkProblems) {
  auto inUse = [](const std::string& name) {
    return "Port 80 already in use by process " + name +
           ". Default port for Tomcat is 80. Choose another Tomcat port during installation.";
  };
  json processes = {{{"ProcessId", 812}, {"Name", "Tomcat9.exe"}}, {{"ProcessId", 940}, {"Name", "httpd.exe"}}};
  EXPECT_EQ(run<NetworkCheck>({{"processes", processes},
                               {"tcp_connections",
                                {{{"local", "0.0.0.0:80"}, {"remote", "0.0.0.0:0"}, {"state", "LISTEN"}, {"pid", 812}},
                                 {{"local", "0.0.0.0:8080"}, {"remote", "0.0.0.0:0"}, {"state", "LISTEN"}, {"pid", 940}}}}}),
            Issues{});
  EXPECT_FALSE(logHas("Exception in NetworkCheck"));
  // One process on two addresses warns twice; UDP counts too.
  EXPECT_EQ(run<NetworkCheck>({{"processes", processes},
                               {"tcp_connections",
                                {{{"local", "0.0.0.0:80"}, {"remote", "0.0.0.0:0"}, {"state", "LISTEN"}, {"pid", 940}},
                                 {{"local", "10.20.0.1:80"}, {"remote", "10.20.0.7:51000"}, {"state", "ESTABLISHED"},
                                  {"pid", 940}}}},
                               {"udp_sockets", {{{"local", "0.0.0.0:80"}, {"pid", 812}}}}}),
            Warnings({inUse("httpd.exe"), inUse("httpd.exe")}));

  // The network problems become issues by their level.
  set_network_env(NetworkEnv{[](const std::string&, int, int) { return zyn::EchoResult{30.0, 10.0, 20.0, 0.0}; },
                             nullptr});
  EXPECT_EQ(run<NetworkCheck>({}), Warnings({"Ping response should not take longer than 10ms"}));
  set_network_env(NetworkEnv{[](const std::string&, int, int) { return zyn::EchoResult{0.0, 999999999.0, 0.0, 1.0}; },
                             nullptr});
  EXPECT_EQ(run<NetworkCheck>({}), Errors({"Ping failed for hostname gwkhost"}));
}

TEST_F(HostChecksTest, PlatformAndHostName) {
  EXPECT_EQ(run<PlatformCheck>({{"wmi", Wmi({})}}), Issues{});
  EXPECT_TRUE(logHas("OS: Microsoft Windows Server 2019 Standard\n"));
  EXPECT_EQ(run<PlatformCheck>({{"wmi", Wmi({}, " Microsoft Windows Server 2012 R2 Standard ")}}),
            Errors({"Windows OS Microsoft Windows Server 2012 R2 Standard not supported"}));
  // Each unsupported part that the caption holds.
  EXPECT_EQ(run<PlatformCheck>({{"wmi", Wmi({}, "Windows 8 Server 2008")}}),
            Errors({"Windows OS Windows 8 Server 2008 not supported", "Windows OS Windows 8 Server 2008 not supported"}));
  EXPECT_EQ(run<PlatformCheck>({{"name", "ABCDEFGHIJKLMNOP"}, {"wmi", Wmi({}, "Microsoft Windows 10 Pro", "32-bit")}}),
            Errors({"64 bit OS is required",
                    "Hostname should not exceed 15 characters. This will result in network sharing problems. Rename "
                    "your hostname and give it a name of maximum 15 characters."}));
  EXPECT_EQ(run<PlatformCheck>({{"name", "ABCDEFGHIJKLMNO"}, {"wmi", Wmi({})}}), Issues{});
  Options o;
  o.platformerror = true;
  EXPECT_EQ(run<PlatformCheck>({{"wmi", Wmi({})}}, o), Errors({"64 bit OS is required"}));
}

TEST_F(HostChecksTest, RemoteDesktopServices) {
  const Issues active = Errors({"Microsoft Remote Services (Terminal Server) is active. This is not supported."});
  EXPECT_EQ(run<RemoteDesktopServicesCheck>(
                {{"wmi", Wmi({{"Win32_ServerFeature", {{{"ID", 2}, {"Name", "Web Server"}}, {{"ID", 18}, {"Name", "RDS"}}}}})}}),
            active);
  EXPECT_EQ(run<RemoteDesktopServicesCheck>({{"wmi", Wmi({{"Win32_ServerFeature", {{{"ID", 2}, {"Name", "Web Server"}}}}})}}),
            Issues{});
  // A client edition has no server features: no issue and no failure.
  EXPECT_EQ(run<RemoteDesktopServicesCheck>({{"wmi", Wmi({})}}), Issues{});
  EXPECT_FALSE(logHas("Exception in RemoteDesktopServicesCheck"));
}

TEST_F(HostChecksTest, WindowsUpdateAge) {
  const std::string servicing =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing]\r\n\r\n";
  const std::string reboot = servicing +
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending]\r\n";
  auto updates = [](std::vector<json> installedOn) {
    json rows = json::array();
    for (auto& d : installedOn) rows.push_back({{"HotFixID", "KB5000001"}, {"InstalledOn", d}});
    return json{{"wmi", Wmi({{"Win32_QuickFixEngineering", rows}})}};
  };
  // The servicing key is missing: a failure the check reports itself.
  EXPECT_EQ(run<WindowsUpdateCheck>(updates({"10/1/2026"})), Issues{});
  EXPECT_TRUE(logHas("Exception in WindowsUpdateCheck"));
  // On the clock 2026-12-16 12:00: 39 and 41 days old; the latest decides.
  EXPECT_EQ(run<WindowsUpdateCheck>(updates({"11/7/2026", "10/1/2026"}), {}, servicing), Issues{});
  EXPECT_FALSE(logHas("Exception in WindowsUpdateCheck"));
  EXPECT_TRUE(logHas("Latest Windows update: 2026-11-07 00:00:00\n"));
  EXPECT_EQ(run<WindowsUpdateCheck>(updates({"10/1/2026", "11/5/2026", "not a date"}), {}, servicing),
            Warnings({"No Windows Updates were recently installed. Last install date is 2026-11-05 00:00:00. Make "
                      "sure to install the latest Windows Updates."}))
      << log();
  const Issues none = Warnings({"No information was found when Windows Updates were installed. Check your Windows "
                                "Update settings and make sure to apply Windows Updates"});
  EXPECT_EQ(run<WindowsUpdateCheck>(updates({nullptr, ""}), {}, servicing), none);
  // Without the class the query fails: reported by the check, no issue.
  EXPECT_EQ(run<WindowsUpdateCheck>({{"wmi", Wmi({})}}, {}, servicing), Issues{});
  EXPECT_TRUE(logHas("Exception in WindowsUpdateCheck"));
  // A pending reboot: the history is not read (a bad date there would be logged).
  EXPECT_EQ(run<WindowsUpdateCheck>(updates({"13/45/2026"}), {}, reboot),
            Warnings({"There is a pending Windows reboot. Restart your system and run Groundwork again."}));
  EXPECT_FALSE(logHas("13/45/2026"));
  EXPECT_EQ(run<WindowsUpdateCheck>(updates({"13/45/2026"}), {}, servicing), none);
  EXPECT_TRUE(logHas("13/45/2026"));
}

}  // namespace
}  // namespace groundwork::test
