/*
 * Checks the WMI layer from its text parsers up to the objects it returns. ParseWql and
 * SplitCommandLine are tested alone; then queries, associations and method calls run against a
 * copied installation whose classes are filled from host.json and the drive folders. Method calls
 * change the loaded host and its journal but not the files, so a test that edits host.json has to
 * load the installation again. The last tests ask the same questions of the real machine, where
 * only facts about this process, its socket and the root file system can be relied on.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../core/Fixture.h"
#include "platform/Process.h"
#include "platform/WmiQuery.h"

namespace zyn::platform::test {
namespace {

using K = WmiValue::Kind;

// Keywords and TRUE read in any case, and conditions joined by AND keep their order. A quoted
// literal becomes text, while a bare TRUE becomes a boolean.
TEST(Wql, ReadsTheFormsTheCollectorsWrite) {
  WqlQuery q = ParseWql("select Name, State from Win32_Service where StartMode = 'Auto' AND Started = TRUE");
  EXPECT_EQ(q.className, "Win32_Service");
  EXPECT_THAT(q.properties, ::testing::ElementsAre("Name", "State"));
  ASSERT_EQ(q.where.size(), 2u);
  EXPECT_EQ(q.where[0].literal, WmiValue::Text("Auto"));
  EXPECT_EQ(q.where[1].literal, WmiValue::Bool(true));
  // Two layers of escapes are undone. After C++ the query holds C:\\Tarn\\a \"b\".txt, and the
  // parser then drops one backslash from each pair to give C:\Tarn\a "b".txt.
  q = ParseWql("Select * From CIM_Datafile Where Name = \"C:\\\\Tarn\\\\a \\\"b\\\".txt\"");
  EXPECT_EQ(q.where.at(0).literal.text, "C:\\Tarn\\a \"b\".txt");
  q = ParseWql("ASSOCIATORS OF {Win32_DiskDrive.DeviceID='\\\\\\\\.\\\\PHYSICALDRIVE0'} WHERE AssocClass = Win32_DiskDriveToDiskPartition");
  EXPECT_EQ(q.kind, WqlQuery::Kind::Associators);
  EXPECT_EQ(q.assocClass, "Win32_DiskDriveToDiskPartition");
  // ParseWql hands over the object path as text, and this second step splits it and undoes the
  // escapes of the key: four backslashes before the dot in the query become two.
  WmiObjectPath p = ParseObjectPath(q.objectPath);
  EXPECT_EQ(p.keyName, "DeviceID");
  EXPECT_EQ(p.key->text, "\\\\.\\PHYSICALDRIVE0");
}

// The parser refuses what it cannot read in full instead of taking the part it knows: cut-off
// statements, an open quote, text after a semicolon, operators such as > and numbers too large for
// 64 bits.
TEST(Wql, RefusesWhatItDoesNotRead) {
  for (const char* bad : {"", "Select", "Select * From", "Select * From X Where", "Select * From X Where A = ",
                          "Select * From X Where A = 'open", "Select * From X; Delete", "Select * From X Where A > 1",
                          "Select * From X Or", "Associators Of {X", "Select * From X Where A = 99999999999999999999"}) {
    try {
      ParseWql(bad);
      ADD_FAILURE() << bad;
    } catch (const WinError& e) {
      EXPECT_EQ(e.code(), kWbemInvalidQuery) << bad;
    }
  }
  EXPECT_THROW(ParseWql(std::string("Select * From X Where A = 'a\0b'", 30)), WinError);
}

// These are the Microsoft C run-time rules. Backslashes count as escapes only before a quote: in
// a\\"b c" the pair gives one backslash and the quote opens a group, so the result is a\b c. In
// a\"b the quote is plain text, and a doubled quote inside quotes gives one quote. A line of
// blanks gives no arguments.
TEST(CommandLine, SplitsAsTheRunTimeDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> argv;
  } cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.argv) << c.line;
}

// Each test gets its own copy of the installation, so it may edit host.json or add links without
// disturbing the others.
class FixtureWmiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = CopyInstallation("wmi");
    inst_ = LoadInstallation(folder_);
  }
  std::filesystem::path folder_;
  std::shared_ptr<Installation> inst_;
};

TEST_F(FixtureWmiTest, TypedPropertiesAndMissingOnes) {
  auto w = inst_->wmi("ZYNMAIN");
  auto os = w->query("Select * From Win32_OperatingSystem");
  ASSERT_EQ(os.size(), 1u);
  EXPECT_EQ(os[0].get("caption").kind, K::Text);
  EXPECT_EQ(os[0].get("ServicePackMajorVersion"), WmiValue::Int(0));
  EXPECT_EQ(os[0].get("Primary"), WmiValue::Bool(true));
  // The last four characters of a CIM datetime are the offset from UTC in minutes, so +060 is one
  // hour ahead.
  EXPECT_EQ(os[0].get("InstallDate"), WmiValue::DateTime("20230301101500.000000+060"));
  EXPECT_EQ(os[0].get("MUILanguages").items.size(), 2u);
  // A property that is present without a value reads as null, but a name the object does not have
  // throws, as the next step shows. Callers must not treat the two alike.
  EXPECT_TRUE(os[0].get("OtherTypeDescription").isNull());
  try {
    os[0].get("NoSuchProperty");
    ADD_FAILURE();
  } catch (const WinError& e) {
    EXPECT_EQ(e.code(), kWbemNotFound);
  }
  // The second argument names the namespace. An unknown namespace and an unknown class fail with
  // different codes, so a caller can tell them apart.
  auto plans = w->query("Select * From Win32_PowerPlan Where IsActive = true", "root/cimv2/power");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].get("ElementName").text, "High performance");
  try {
    w->query("Select * From Win32_PowerPlan", "root\\nothing");
    ADD_FAILURE();
  } catch (const WinError& e) {
    EXPECT_EQ(e.code(), kWbemInvalidNamespace);
  }
  try {
    w->query("Select * From Win32_NoSuchClass");
    ADD_FAILURE();
  } catch (const WinError& e) {
    EXPECT_EQ(e.code(), kWbemInvalidClass);
  }
}

// Connecting fails in wmi() itself, before any query. ZYNSAT1 turns the user away with access
// denied, while a listed host that cannot be reached and a name nobody knows look the same to the
// caller.
TEST_F(FixtureWmiTest, ConnectingFollowsReachabilityAndTheAccessRule) {
  struct Case {
    const char* host;
    int code;
    const char* text;
  } cases[] = {
      {"ZYNSAT1", kErrorAccessDenied, "Access is denied."},
      {"ZYNSAT2", kRpcServerUnavailable, "The RPC server is unavailable."},
      {"ZYNOLD", kRpcServerUnavailable, "The RPC server is unavailable."},
      {"NOWHERE", kRpcServerUnavailable, "The RPC server is unavailable."},
  };
  for (const auto& c : cases) {
    try {
      inst_->wmi(c.host);
      ADD_FAILURE() << c.host;
    } catch (const WinError& e) {
      EXPECT_EQ(e.code(), c.code) << c.host;
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.text));
    }
  }
  EXPECT_NE(inst_->wmi("zynmain.tarn"), nullptr);
}

TEST_F(FixtureWmiTest, TablesAsClasses) {
  auto w = inst_->wmi("");
  // Text in a condition is compared without regard to case, so "running" finds a service whose
  // state is written differently.
  auto svc = w->query("Select * From Win32_Service Where State = \"running\"");
  ASSERT_EQ(svc.size(), 1u);
  EXPECT_EQ(svc[0].get("Started"), WmiValue::Bool(true));
  // path() gives the class, the key property and its quoted value. This is the form that
  // execMethod takes as its target in the tests below.
  EXPECT_EQ(svc[0].path(), "Win32_Service.Name=\"MSSQL$SQLEXPRESS\"");
  auto stopped = w->query("Select Name From Win32_Service Where Name = 'ZynaroX Launcher'");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_TRUE(stopped[0].has("Name"));
  EXPECT_FALSE(stopped[0].has("State"));  // only what was selected
  EXPECT_EQ(w->query("Select * From Win32_Share Where Name = 'TARN_DVD'").at(0).get("Path").text, "D:\\Tarn_DVD");
  // The value is 2 to the power 31, one more than a signed 32-bit integer holds, so the integer of
  // a WmiValue has to be wider.
  EXPECT_EQ(w->query("Select * From Win32_Share Where Name = 'C$'").at(0).get("Type").integer, 2147483648LL);
  auto ev = w->query("Select * From Win32_NTLogEvent Where Logfile = 'Application'");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].get("ComputerName").text, "ZYNMAIN");
  EXPECT_EQ(ev[0].get("TimeWritten").kind, K::DateTime);
  // The host's own calls for connections and processes are checked beside the WMI classes, on the
  // same loaded installation.
  auto tcp = inst_->local().tcpConnections();
  ASSERT_EQ(tcp.size(), 1u);
  EXPECT_EQ(tcp[0].localPort, 1433);
  EXPECT_EQ(tcp[0].pid, 612);
  auto procs = inst_->local().processes();
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[1].user, "NT AUTHORITY\\NETWORK SERVICE");
}

TEST_F(FixtureWmiTest, FilesOfTheDrives) {
  auto w = inst_->wmi("");
  // The name is matched in any case and comes back in lower case, whatever the spelling in the
  // query or on disk. Path is the folder without its drive, with a backslash at both ends.
  auto f = w->query("Select * From CIM_DataFile Where Name = \"d:\\\\tarn_dvd\\\\README.txt\"");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].get("Name").text, "d:\\tarn_dvd\\readme.txt");
  EXPECT_EQ(f[0].get("Extension").text, "txt");
  EXPECT_EQ(f[0].get("Path").text, "\\tarn_dvd\\");
  EXPECT_EQ(f[0].get("Writeable"), WmiValue::Bool(false));  // its attributes in host.json
  EXPECT_EQ(f[0].get("LastModified").kind, K::DateTime);
  EXPECT_TRUE(w->query("Select * From CIM_DataFile Where Name = 'D:\\\\Tarn_DVD'").empty());  // a folder
  // Files and folders are separate classes: the same name that finds nothing as a CIM_DataFile is
  // found as a Win32_Directory.
  EXPECT_EQ(w->query("Select * From Win32_Directory Where Name = 'D:\\\\Tarn_DVD'").size(), 1u);
  auto listed = w->query("Select * From CIM_DataFile Where Drive = 'D:' And Path = '\\\\Tarn_DVD\\\\'");
  ASSERT_EQ(listed.size(), 1u);
  // Names that leave the drives, or are no Windows path, find nothing.
  std::ofstream(Canary().parent_path() / "outside.txt") << "x";
  for (const char* name : {"C:\\\\..\\\\..\\\\outside.txt", "\\\\\\\\ZYNSAT1\\\\C$\\\\x", "/etc/passwd", "C:\\\\a\\u0001b"})
    EXPECT_TRUE(w->query(std::string("Select * From CIM_DataFile Where Name = \"") + name + "\"").empty()) << name;
  // A link out of the drives is refused, also in a listing.
  std::filesystem::create_symlink(Canary(), folder_ / "zynmain/drives/D/Tarn_DVD/link.txt");
  EXPECT_TRUE(w->query("Select * From CIM_DataFile Where Name = 'D:\\\\Tarn_DVD\\\\link.txt'").empty());
  // The count is still one, as before the link was made, so the listing leaves the link out and
  // does not fail because of it.
  EXPECT_EQ(w->query("Select * From CIM_DataFile Where Drive = 'D:' And Path = '\\\\Tarn_DVD\\\\'").size(), 1u);
}

TEST_F(FixtureWmiTest, DiskDrivePartitionLogicalDisk) {
  auto w = inst_->wmi("");
  // C: -> its partition -> its disk's caption, as the collectors walk it.
  auto parts = w->query("Associators Of {Win32_LogicalDisk.DeviceID=\"C:\"} Where AssocClass = Win32_LogicalDiskToPartition");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].get("DeviceID").text, "Disk #0, Partition #1");
  // associators() starts from an object an earlier query returned, and the association class
  // decides which neighbours come back.
  auto disks = w->associators(parts[0], "Win32_DiskDriveToDiskPartition");
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].get("Caption").text, "TARN VDISK 500");
  // And the other way.
  auto all = w->query("Select * From Win32_DiskDrive");
  ASSERT_EQ(all.size(), 2u);
  // The same association class works from either end: above it led from a partition to its disk,
  // here it leads from the second disk to its partition.
  auto p1 = w->associators(all[1], "Win32_DiskDriveToDiskPartition");
  ASSERT_EQ(p1.size(), 1u);
  auto e = w->associators(p1[0], "Win32_LogicalDiskToPartition");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].get("DeviceID").text, "E:");
  auto c = w->query("Select * From Win32_LogicalDisk Where DeviceID = 'c:'");
  // 100 GiB, that is 100 x 1024 x 1024 x 1024 bytes, which again needs more than 32 bits.
  EXPECT_EQ(c.at(0).get("FreeSpace").integer, 107374182400);
  // A drive with no known free space gives null, not 0, which would read as a full disk.
  EXPECT_TRUE(w->query("Select * From Win32_LogicalDisk Where DeviceID = 'E:'").at(0).get("FreeSpace").isNull());
}

TEST_F(FixtureWmiTest, CreateThenTerminateRestoresTheProcessTable) {
  Host& h = inst_->local();
  auto w = inst_->wmi("");
  // The snapshot is taken before Create, so the comparison at the end can show that Terminate
  // leaves no trace in the table.
  auto before = w->query("Select * From Win32_Process");
  auto r = w->execMethod("Win32_Process", "Create",
                         {{"CommandLine", WmiValue::Text("\"C:\\Program Files\\Tarn\\x.exe\" -c \"a b\"")}});
  EXPECT_EQ(r.returnValue, 0);
  // Output values are a list in a fixed order, read here by position: the new process id is the
  // first from Create, and the user name is the second from GetOwner.
  std::int64_t pid = r.out.at(0).second.integer;
  auto created = w->query("Select * From Win32_Process Where ProcessId = " + std::to_string(pid));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].get("Name").text, "x.exe");
  auto owner = w->execMethod(created[0].path(), "GetOwner");
  EXPECT_EQ(owner.out.at(1).second.text, "zynadmin");
  w->execMethod(created[0].path(), "Terminate", {{"Reason", WmiValue::Int(0)}});
  auto after = w->query("Select * From Win32_Process");
  // This must stop the test on a difference, because the loop below uses the same index in both
  // lists.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].properties(), before[i].properties());
  // The single command line is journaled as separate arguments, with the quotes used up by the
  // split. Queries and GetOwner change nothing and leave no entry.
  EXPECT_THAT(h.journal(), ::testing::ElementsAre(
                               HostAction{"Win32_Process.Create", {"C:\\Program Files\\Tarn\\x.exe", "-c", "a b"}},
                               HostAction{"Win32_Process.Terminate", {std::to_string(pid)}}));
  // Gone is gone.
  EXPECT_THROW(w->execMethod(created[0].path(), "Terminate"), WinError);
  // A missing command line is reported through the return value and does not throw, so callers
  // have to check returnValue as well as catch WinError.
  EXPECT_EQ(w->execMethod("Win32_Process", "Create", {}).returnValue, 21);
}

TEST_F(FixtureWmiTest, ServiceDeleteChangesTheHost) {
  auto w = inst_->wmi("");
  // The target is written out by hand here in the form path() returns, so no query is needed
  // before the call.
  w->execMethod("Win32_Service.Name=\"ZynaroX Launcher\"", "Delete");
  EXPECT_TRUE(w->query("Select * From Win32_Service Where Name = 'ZynaroX Launcher'").empty());
  EXPECT_EQ(inst_->local().journal().back(), (HostAction{"Win32_Service.Delete", {"ZynaroX Launcher"}}));
  // The files of the fixture are never written.
  EXPECT_THAT(Slurp(folder_ / "zynmain/host.json"), ::testing::HasSubstr("ZynaroX Launcher"));
  EXPECT_THROW(w->execMethod("Win32_Service.Name=\"x\"", "Frobnicate"), WinError);
}

// A program exists on a described host only if host.json lists it. Starting an unlisted one with
// argv throws, whereas an unknown command given to the shell returns exit code 1 and the shell's
// message in errors, so the two kinds of failure are handled in different places.
TEST_F(FixtureWmiTest, ScriptedProgramsAndTheShell) {
  Host& h = inst_->local();
  EXPECT_TRUE(h.hasProgram("c:\\tools\\CONTIG.EXE"));
  EXPECT_FALSE(h.hasProgram("C:\\Tools\\diskspd.exe"));
  RunRequest r;
  r.argv = {"C:\\Tools\\contig.exe", "-a", "C:\\a b.txt"};
  EXPECT_THAT(h.run(r).output, ::testing::HasSubstr("7 frags/file"));
  r.argv = {"C:\\Tools\\diskspd.exe"};
  EXPECT_THROW(h.run(r), WinError);
  RunRequest sh;
  sh.shellCommand = "schtasks /query";
  RunResult res = h.run(sh);
  EXPECT_EQ(res.exitCode, 1);
  EXPECT_THAT(res.errors, ::testing::HasSubstr("'schtasks' is not recognized"));
  // The run is the first entry, so the two hasProgram questions before it were not journaled. The
  // shell command is journaled although it failed.
  EXPECT_EQ(h.journal().at(0), (HostAction{"run", {"C:\\Tools\\contig.exe", "-a", "C:\\a b.txt"}}));
  EXPECT_EQ(h.journal().back(), (HostAction{"shell", {"schtasks /query"}}));
}

// Read-only belongs to the share and not to the folder behind it. D:\Tarn_DVD is reached in
// several ways here, and only the way through TARN_DOCS refuses writes.
TEST_F(FixtureWmiTest, ReadOnlySharesRefuseWrites) {
  auto j = nlohmann::json::parse(Slurp(folder_ / "zynmain/host.json"));
  j["shares"].push_back({{"name", "TARN_DOCS"}, {"path", "D:\\Tarn_DVD"}, {"read_only", true},
                         {"description", "the media, to read"}});
  std::ofstream(folder_ / "zynmain/host.json") << j.dump();
  inst_ = LoadInstallation(folder_);
  EXPECT_FALSE(inst_->writable("\\\\ZYNMAIN\\tarn_docs\\readme.txt"));
  EXPECT_TRUE(inst_->writable("\\\\ZYNMAIN\\TARN_DVD\\readme.txt"));  // the same folder, another share
  EXPECT_TRUE(inst_->writable("D:\\Tarn_DVD\\readme.txt"));
  // A mapped drive takes on the rule of the share it points to, so R: must be followed back to
  // TARN_DOCS before the answer is given.
  inst_->rememberConnection({"R:", "\\\\ZYNMAIN\\TARN_DOCS", "TARN\\zynadmin"});
  EXPECT_FALSE(inst_->writable("R:\\readme.txt"));
  auto docs = inst_->wmi("")->query("Select * From Win32_Share Where Name = 'TARN_DOCS'");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].get("Description").text, "the media, to read");
  EXPECT_TRUE(inst_->wmi("")->query("Select * From Win32_Share Where Name = 'TARN_DVD'").at(0).get("Description").isNull());
}

// Each value is valid JSON of the wrong shape, such as a word for a process id or a number for a
// drive. It must end in WinError with the invalid data code, not in an exception of the JSON
// library, which this catch would let through.
TEST_F(FixtureWmiTest, BadTablesAreBadData) {
  struct Case {
    const char* member;
    const char* value;
    const char* wql;
  } cases[] = {
      {"processes", R"([{"ProcessId": "four"}])", "Select * From Win32_Process"},
      {"processes", R"([{"ProcessId": 4, "Name": {"no": "text"}}])", "Select * From Win32_Process"},
      {"disks", R"([{"partitions": [{"drives": [3]}]}])", "Associators Of {Win32_LogicalDisk.DeviceID=\"C:\"} Where AssocClass = Win32_LogicalDiskToPartition"},
      {"event_log", R"([{"TimeGenerated": {"date": 1}}])", "Select * From Win32_NTLogEvent"},
      {"volumes", R"({"C:": "text"})", "Select * From Win32_LogicalDisk"},
  };
  const std::string original = Slurp(folder_ / "zynmain/host.json");
  for (const auto& c : cases) {
    // Every case starts from the original text, so one table is bad at a time and an earlier case
    // cannot cause the error.
    auto j = nlohmann::json::parse(original);
    j[c.member] = nlohmann::json::parse(c.value);
    std::ofstream(folder_ / "zynmain/host.json") << j.dump();
    try {
      // Loading stands inside the try because a bad table may be refused at the load or only when
      // a query reads it; both count.
      auto inst = LoadInstallation(folder_);
      inst->wmi("")->query(c.wql);
      // Processes can also be read straight from the host, so that reader gets its turn if the
      // load and the query raised nothing.
      if (std::string_view(c.member) == "processes") inst->local().processes();
      ADD_FAILURE() << c.member << " " << c.value;
    } catch (const WinError& e) {
      EXPECT_EQ(e.code(), kErrorInvalidData) << c.member << " " << c.value;
    }
  }
}

// ---- this machine ----

TEST(NativeWmi, ThisProcessItsSocketAndTheRoot) {
  auto inst = NativeInstallation();
  Host& h = inst->local();
  auto w = inst->wmi("");
  // This process is the one row sure to exist on any machine, so the checks are built on it.
  auto me = w->query("Select * From Win32_Process Where ProcessId = " + std::to_string(::getpid()));
  ASSERT_EQ(me.size(), 1u);
  EXPECT_GE(me[0].get("UserModeTime").integer, 0);
  bool listed = false;
  for (const auto& p : h.processes())
    if (p.pid == ::getpid()) {
      listed = true;
      // The table and processUser() must name the user in the same way, or a comparison of the two
      // would fail for one's own processes.
      EXPECT_EQ(p.user, h.processUser());
    }
  EXPECT_TRUE(listed);

  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  // The port is left at zero, so the system picks a free one; getsockname then writes it into the
  // same structure for the search below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // The search has to run while the socket is open, since its row is gone once it is closed.
  bool found = false;
  for (const auto& c : h.tcpConnections())
    if (c.localPort == ntohs(a.sin_port) && c.localAddress == "127.0.0.1") {
      found = true;
      EXPECT_EQ(c.pid, ::getpid());
      EXPECT_EQ(c.state, "LISTEN");
    }
  ::close(s);
  EXPECT_TRUE(found);

  // On the native host a mount point stands as the DeviceID, so the root file system shows up as
  // "/" and not as a drive letter.
  bool root = false;
  for (const auto& d : w->query("Select * From Win32_LogicalDisk")) root = root || d.get("DeviceID").text == "/";
  EXPECT_TRUE(root);
  auto os = w->query("Select Caption, Version From Win32_OperatingSystem");
  ASSERT_EQ(os.size(), 1u);
  EXPECT_FALSE(os[0].get("Version").text.empty());
  // systemd's services where it runs, none elsewhere.
  for (const auto& svc : w->query("Select * From Win32_Service"))
    EXPECT_THAT(svc.get("State").text, ::testing::AnyOf("Running", "Stopped"));
  // The loop also passes when the log has no rows. Where there are some, they are errors or
  // warnings only.
  for (const auto& ev : w->query("Select * From Win32_NTLogEvent"))
    EXPECT_THAT(ev.get("Type").text, ::testing::AnyOf("Error", "Warning"));
  try {
    // The native host answers Create with access denied, so a caller cannot start a program on the
    // real machine this way.
    w->execMethod("Win32_Process", "Create", {{"CommandLine", WmiValue::Text("/bin/true")}});
    ADD_FAILURE();
  } catch (const WinError& e) {
    EXPECT_EQ(e.code(), kErrorAccessDenied);
  }
}

TEST(NativeRunner, ArgumentsStayWholeAndTimeLimitsHold) {
  // printf repeats its format for each argument, so the brackets show where every argument begins
  // and ends. The blank and the semicolon arrive unchanged, which means no shell has split or read
  // them.
  RunResult r = RunNativeProgram({{"printf", "[%s]", "a b", "c;d"}, {}, {}, std::nullopt});
  EXPECT_EQ(r.output, "[a b][c;d]");
  // The sleep is longer than the limit given as the last value, so the run is ended early and says
  // so in timedOut without throwing. A program that cannot be started does throw.
  r = RunNativeProgram({{"sh", "-c", "sleep 5"}, {}, {}, 1});
  EXPECT_TRUE(r.timedOut);
  EXPECT_THROW(RunNativeProgram({{"/nonexistent/program"}, {}, {}, std::nullopt}), WinError);
}

}  // namespace
}  // namespace zyn::platform::test
