// The clean-up's changes on hosts: command lines and program lookup, the exec dispatcher's
// emulations, services, shares, processes, snapshots, and the native host's refusals.
#include <chrono>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "platform/CommandLine.h"
#include "platform/HostControl.h"
#include "platform/Snapshot.h"
#include "platform/Text.h"
#include "platform/tests/core/Fixture.h"

namespace zyn::platform {
namespace {

namespace fs = std::filesystem;
using test::CodeOf;

// Product code that the fixture host registers in several places: under Uninstall in both views,
// and in packed form under the installer's own keys.
constexpr const char* kServer = "{288D79EE-A2D1-42AF-9597-B0ADCC23A8ED}";
// Relative to HKEY_LOCAL_MACHINE. Opened in the 32-bit view, the same path leads to the copy below
// Wow6432Node.
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The program name and the arguments follow different quoting rules, so the cases mix both. In the
// arguments, three backslashes and a quote give one backslash and a literal quote, while
// backslashes with no quote after them stay as they are. A doubled quote inside quotes gives one
// quote. A line that starts with a blank has an empty program name, but an empty line has no
// arguments at all.
TEST(CommandLine, ArgvAsWindowsProgramsSeeIt) {
  struct Case {
    const char* line;
    std::vector<std::string> argv;
  } cases[] = {
      {R"(msiexec /x {A} /L*v "C:\Windows\Temp\x.log" /quiet)",
       {"msiexec", "/x", "{A}", "/L*v", R"(C:\Windows\Temp\x.log)", "/quiet"}},
      {R"("C:\Program Files\App\Uninstall.exe" /S)", {R"(C:\Program Files\App\Uninstall.exe)", "/S"}},
      // The program name knows no escapes: a backslash before its closing quote stays.
      {R"("C:\Dir\"  x)", {R"(C:\Dir\)", "x"}},
      {R"(C:\Program Files\App\Uninstall.exe /S)", {R"(C:\Program)", R"(Files\App\Uninstall.exe)", "/S"}},
      // Backslashes before a quote: pairs become one, an odd one escapes the quote.
      {R"(p a\\\"b "c d\\" e)", {"p", R"(a\"b)", R"(c d\)", "e"}},
      {R"(p C:\a\\b\)", {"p", R"(C:\a\\b\)"}},
      {R"(p "" x "")", {"p", "", "x", ""}},
      {R"(p /TN "Tarn Defrag"x a"b c"d)", {"p", "/TN", "Tarn Defragx", "ab cd"}},
      {R"(p "a""b")", {"p", "a\"b"}},
      {" p", {"", "p"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.argv) << c.line;
}

TEST(CommandLine, ProgramLookupAsCreateProcessDoesIt) {
  // Kept in lower case because the lookup below folds each candidate before comparing; an entry
  // with capitals would never be found.
  std::set<std::string> files{R"(c:\program files\app\uninstall.exe)", R"(c:\windows\system32\msiexec.exe)",
                              R"(c:\tools\tool.exe)", R"(c:\tools\archive.zip)"};
  // The last folder ends in a backslash on purpose: the joined path must still have just one, as
  // in C:\Tools\tool.exe.
  std::vector<std::string> folders{R"(C:\Windows\System32)", R"(C:\Windows)", R"(C:\Tools\)"};
  std::vector<std::string> tried;
  // Records each candidate in order, so that the test can check not only what was found but what
  // was tried before it.
  auto exists = [&](const std::string& p) {
    tried.push_back(p);
    return files.count(FoldCase(p)) > 0;
  };
  struct Case {
    const char* line;
    std::optional<std::string> program;
  } cases[] = {
      {R"(C:\Program Files\App\Uninstall.exe /S)", R"(C:\Program Files\App\Uninstall.exe)"},
      {R"("C:\Program Files\App\Uninstall.exe" /S)", R"(C:\Program Files\App\Uninstall.exe)"},
      {R"("C:\Program Files\App\Uninstall" /S)", R"(C:\Program Files\App\Uninstall.exe)"},
      {R"(MsiExec.exe /x {A})", R"(C:\Windows\System32\MsiExec.exe)"},
      {R"(  tool /a)", R"(C:\Tools\tool.exe)"},
      {R"(C:\Tools\tool)", R"(C:\Tools\tool.exe)"},
      {R"(C:\Tools\archive.zip)", R"(C:\Tools\archive.zip)"},
      {R"(nothing here)", std::nullopt},
      {R"("unterminated)", std::nullopt},
      {R"("" tool)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FindCommandProgram(c.line, folders, exists), c.program) << c.line;
  // The length of 7 keeps the NUL inside the line. Cut at the NUL it would read "tool", which the
  // folders do hold, so a lookup that stops there would wrongly find a program.
  EXPECT_FALSE(FindCommandProgram(std::string("tool\0 x", 7), folders, exists));

  // From the left, blank by blank: a C:\Program.exe would be started instead.
  tried.clear();
  // The first blank ends the candidate C:\Program, which gets .exe added. The next blank ends
  // C:\Program Files\App\Uninstall.exe, which has its extension already and exists, so the search
  // stops after two tries.
  FindCommandProgram(R"(C:\Program Files\App\Uninstall.exe /S)", folders, exists);
  EXPECT_EQ(tried, (std::vector<std::string>{R"(C:\Program.exe)", R"(C:\Program Files\App\Uninstall.exe)"}));
  files.insert(R"(c:\program.exe)");
  EXPECT_EQ(FindCommandProgram(R"(C:\Program Files\App\Uninstall.exe /S)", folders, exists), R"(C:\Program.exe)");
}

// Gives each test its own copy of the cleanup_host installation, loaded afresh. The tests delete
// keys, files and services, and compare whole journals, so none may see what another has done.
class ExecTest : public ::testing::Test {
 protected:
  // The copy is named after the running test, which keeps the folders of different tests apart.
  void SetUp() override {
    folder_ = test::CopyInstallation(::testing::UnitTest::GetInstance()->current_test_info()->name(), "cleanup_host");
    inst_ = LoadInstallation(folder_);
  }
  Host& host() { return inst_->local(); }
  HostControl& control() { return host().control(); }
  ExecResult exec(const std::string& line, std::optional<int> timeout = std::nullopt) {
    return control().exec({line, timeout});
  }
  // Opens for reading without creating, so asking does not add the key. Any WinError counts as
  // absent, a refused access as well as a missing key.
  bool hasKey(const std::string& path, RegView view) {
    try {
      host().registry()->open(RegRoot::LocalMachine, path, view, false, false);
      return true;
    } catch (const WinError&) {
      return false;
    }
  }
  // Maps a path on the host to the real file in the copy: "C/Tools/tool.exe" stands for
  // C:\Tools\tool.exe.
  fs::path file(const std::string& rel) { return folder_ / "drives" / rel; }
  // The journal must hold at least one action, since back() on an empty one is undefined.
  HostAction lastAction() { return host().journal().back(); }
  fs::path folder_;
  // Keeps the installation alive. References taken from host() or control() belong to it and must
  // not be used after a test loads another one into this pointer.
  std::shared_ptr<Installation> inst_;
};

TEST_F(ExecTest, MsiexecRemovesAProductAndWritesItsLog) {
  // The upper-case program name checks that the emulation is chosen without regard to case, while
  // the result keeps the spelling of the command line.
  std::string line = std::string("MSIEXEC.EXE /x ") + kServer +
                     R"( /L*v "C:\Windows\Temp\x.log" CLEANUPTOOL=1 /quiet /norestart)";
  ExecResult r = exec(line);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.program, R"(C:\Windows\System32\MSIEXEC.EXE)");
  std::string log = test::Slurp(file("C/Windows/Temp/x.log"));
  EXPECT_NE(log.find("Property(S): CLEANUPTOOL=1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("Product: ") + kServer + " -- Removal completed with status: 0."), std::string::npos);
  // The scripted effects, and the registrations in both views.
  EXPECT_FALSE(hasKey("SOFTWARE\\Tarn\\ZynaroX", RegView::Bits64));
  // Only the product's own key goes; the vendor key above it stays.
  EXPECT_TRUE(hasKey("SOFTWARE\\Tarn", RegView::Bits64));
  EXPECT_FALSE(hasKey(std::string(kUninstall) + "\\" + kServer, RegView::Bits64));
  EXPECT_FALSE(hasKey(std::string(kUninstall) + "\\" + kServer, RegView::Bits32));
  EXPECT_FALSE(fs::exists(file("C/Program Files/Tarn")));
  EXPECT_EQ(CodeOf([&] { control().queryService("XLogonService"); }), kErrorServiceDoesNotExist);
  auto j = host().journal();
  // Must stop the test here: with fewer than two entries, j.size() - 2 below would wrap round to a
  // huge index.
  ASSERT_GE(j.size(), 2u);
  // An effect is journaled before the command that caused it, because the exec entry carries the
  // exit code and is written when the run is over.
  EXPECT_EQ(j[j.size() - 2], (HostAction{"DeleteService", {"XLogonService"}}));
  EXPECT_EQ(j.back(), (HostAction{"exec", {line, R"(C:\Windows\System32\MSIEXEC.EXE)", "0"}}));
}

// The cases share one host and run in order, so each sees what the earlier ones left. The second
// product exits with 0 and yet stays registered: an exit code of 0 alone does not prove that a
// product is gone.
TEST_F(ExecTest, MsiexecExitCodesFromTheHostsProducts) {
  struct Case {
    std::string line;
    int exit;
    bool registrationStays;
  } cases[] = {
      // Cancelled by the user: nothing changes.
      {"msiexec /X{0AE831BC-F2A8-4DE2-8FBF-68B220611A7F} /qn", 1602, true},
      {"msiexec /x {FB190D18-6816-498B-88AB-5E4DEBEC0EC5} /quiet", 0, true},
      {"msiexec /x {00000000-0000-0000-0000-000000000000} /quiet", 1605, false},
      {"msiexec /i {FB190D18-6816-498B-88AB-5E4DEBEC0EC5}", 1639, true},
      {"msiexec /x", 1639, true},
      {"msiexec /quiet", 1639, true},
  };
  for (const auto& c : cases) {
    ExecResult r = exec(c.line);
    EXPECT_EQ(r.exitCode, c.exit) << c.line;
    auto argv = CommandLineToArgv(c.line);
    // Finds the product code in both spellings: joined to the switch, as in /X{...}, or as the
    // next argument. For "msiexec /quiet" this yields "uiet", which the length check below drops.
    std::string code = argv.size() > 1 && argv[1].size() > 2 ? argv[1].substr(2) : argv.size() > 2 ? argv[2] : "";
    // A braced code has 38 characters: 32 hex digits, 4 hyphens and 2 braces.
    if (c.registrationStays && code.size() == 38) {
      EXPECT_TRUE(hasKey(std::string(kUninstall) + "\\" + code, RegView::Bits64)) << c.line;
    }
    EXPECT_EQ(lastAction().argv.back(), std::to_string(c.exit));
  }
  EXPECT_TRUE(fs::exists(file("C/Tarn/Archive/a.txt")));  // the cancelled product's effect did not run
  // A log the installer cannot write.
  EXPECT_EQ(exec(R"(msiexec /x {FB190D18-6816-498B-88AB-5E4DEBEC0EC5} /L*v "Q:\x.log")").exitCode, 1622);
  // The folder of the log is not made for the caller; a missing one gives 1622, just as a path
  // that climbs above the drive's root does in the next line.
  EXPECT_EQ(exec(R"(msiexec /x {FB190D18-6816-498B-88AB-5E4DEBEC0EC5} /L*v "C:\No\Such\x.log")").exitCode, 1622);
  EXPECT_EQ(exec(R"(msiexec /x {FB190D18-6816-498B-88AB-5E4DEBEC0EC5} /L*v "C:\..\..\x.log")").exitCode, 1622);
}

// Unlike msiexec, the cleaner removes only the registrations, in both views and under the packed
// code, and leaves alone the keys and files that the product installed.
TEST_F(ExecTest, MsizapRemovesEveryRegistrationOfTheProduct) {
  ExecResult r = exec(std::string(R"(C:\Zap\msizap.exe T! )") + kServer + " //nologo");
  EXPECT_EQ(r.exitCode, 0);
  for (RegView v : {RegView::Bits64, RegView::Bits32})
    EXPECT_FALSE(hasKey(std::string(kUninstall) + "\\" + kServer, v));
  // The packed code is the product code with the characters of its first three groups reversed and
  // those of the last two swapped in pairs: 288D79EE becomes EE97D882, A2D1 becomes 1D2A, and 9597
  // becomes 5979.
  EXPECT_FALSE(hasKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\"
                      "EE97D8821D2AFA2459790BDACC328ADE",
                      RegView::Bits64));
  EXPECT_FALSE(hasKey("SOFTWARE\\Classes\\Installer\\Products\\EE97D8821D2AFA2459790BDACC328ADE", RegView::Bits64));
  EXPECT_TRUE(hasKey("SOFTWARE\\Tarn\\ZynaroX\\Setup", RegView::Bits64));  // no product effects
  EXPECT_TRUE(hasKey(std::string(kUninstall) + "\\App", RegView::Bits64));
  // A code that names a path removes nothing beside it.
  EXPECT_EQ(exec(R"(C:\Zap\msizap.exe T! ..\App)").exitCode, 0);
  EXPECT_EQ(exec(R"(C:\Zap\msizap.exe T! App\..)").exitCode, 0);
  EXPECT_TRUE(hasKey(std::string(kUninstall) + "\\App", RegView::Bits64));
  EXPECT_EQ(exec(R"(C:\Zap\msizap.exe)").exitCode, 1);
}

// The host describes this task with a leading backslash, while the command names it without one;
// both mean the same task.
TEST_F(ExecTest, SchtasksDeletesFromTheTaskList) {
  ExecResult r = exec("schtasks.exe /Delete /TN Tarn_Defrag /F");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "SUCCESS: The scheduled task \"Tarn_Defrag\" was successfully deleted.\r\n");
  EXPECT_EQ(control().tasks(), std::vector<std::string>{"Tarn_Tomcat"});
  // The second deletion must fail, which shows that the first one really changed the list. The
  // message comes in errors, not in output.
  r = exec("schtasks.exe /Delete /TN Tarn_Defrag /F");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.errors, "ERROR: The system cannot find the file specified.\r\n");
  // Without /F the real program waits for an answer, which nobody would give here, so the command
  // fails and the task stays.
  EXPECT_EQ(exec("schtasks /Delete /TN Tarn_Tomcat").exitCode, 1);  // would ask
  EXPECT_EQ(control().tasks(), std::vector<std::string>{"Tarn_Tomcat"});
}

TEST_F(ExecTest, ShutdownIsJournaledAndNothingElseHappens) {
  std::string before = HostSnapshot(host());
  ExecResult r = exec("shutdown /r /t 0 /d p:4:2");
  EXPECT_EQ(r.exitCode, 0);
  // Equal snapshots show that the host's state did not change; the journal alone would not prove
  // that.
  EXPECT_EQ(HostSnapshot(host()), before);
  EXPECT_EQ(host().journal(), (std::vector<HostAction>{
                                  {"exec", {"shutdown /r /t 0 /d p:4:2", R"(C:\Windows\System32\shutdown.exe)", "0"}}}));
}

TEST_F(ExecTest, ProgramsThatAreNotThereOrCannotRun) {
  EXPECT_EQ(CodeOf([&] { exec("nothere.exe /a"); }), kErrorFileNotFound);
  // A failed start is journaled as well. The program is empty because none was found, and the
  // error number takes the place of the exit code.
  EXPECT_EQ(lastAction(), (HostAction{"exec", {"nothere.exe /a", "", "error 2"}}));
  EXPECT_EQ(CodeOf([&] { exec(R"("C:\Zap" x)"); }), kErrorFileNotFound);  // a folder is no program
  // Neither climbing above the drive's root nor a path of the machine running the test may reach a
  // real program; both count as not found.
  EXPECT_EQ(CodeOf([&] { exec(R"(C:\..\..\..\bin\true)"); }), kErrorFileNotFound);
  EXPECT_EQ(CodeOf([&] { exec("/bin/true"); }), kErrorFileNotFound);
  EXPECT_EQ(CodeOf([&] { exec(""); }), kErrorFileNotFound);
  // A file without a description is no program the fixture can run.
  EXPECT_EQ(CodeOf([&] { exec(R"(C:\Tools\stray.exe)"); }), kErrorBadExeFormat);
  // Here the program was found but could not be run, so the journal names it, unlike the entry for
  // the missing one.
  EXPECT_EQ(lastAction(), (HostAction{"exec", {R"(C:\Tools\stray.exe)", R"(C:\Tools\stray.exe)", "error 193"}}));
  // Declared programs of this machine are not started from a command line.
  EXPECT_EQ(CodeOf([&] { exec(R"(C:\Tools\native.exe)"); }), kErrorAccessDenied);
  // The cleaner is emulated only from the program folder.
  fs::copy_file(file("C/Zap/msizap.exe"), file("C/Tools/msizap.exe"));
  // The same file under the same name is refused from another folder, so the place decides and not
  // the name.
  EXPECT_EQ(CodeOf([&] { exec(std::string(R"(C:\Tools\msizap.exe T! )") + kServer); }), kErrorBadExeFormat);
}

TEST_F(ExecTest, DeclaredUninstallersFoundAndRunWithTheirEffects) {
  ExecResult r = exec(R"(C:\Program Files\App\Uninstall.exe /S)");
  EXPECT_EQ(r.program, R"(C:\Program Files\App\Uninstall.exe)");
  // The program is found by trying paths up to each blank, but argv is split by the quoting rules
  // alone. For an unquoted path with blanks, argv[0] is therefore only C:\Program, and the started
  // file must be read from the program member.
  EXPECT_EQ(r.argv, (std::vector<std::string>{R"(C:\Program)", R"(Files\App\Uninstall.exe)", "/S"}));
  EXPECT_FALSE(hasKey(std::string(kUninstall) + "\\App", RegView::Bits64));
  EXPECT_FALSE(fs::exists(file("C/Program Files/App")));

  r = exec("tool /x");
  EXPECT_EQ(r.program, R"(C:\Tools\tool.exe)");
  // An exit code other than 0 is a result and not an error: exec returns normally and leaves the
  // judgement to its caller.
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "tool ran\r\n");

  // One that never ends runs until the caller's limit and is left running; what it would
  // have done does not happen.
  const auto start = std::chrono::steady_clock::now();
  // The limit is in seconds. Reaching it raises no error; timedOut is set and the exit code is the
  // one Windows gives for a process that is still running.
  r = exec(R"(C:\Tools\hang.exe)", 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, kStillActive);
  EXPECT_TRUE(fs::exists(file("C/Tools/tool.exe")));
  // The word "running" stands where a finished program would have its exit code.
  EXPECT_EQ(lastAction(), (HostAction{"exec", {R"(C:\Tools\hang.exe)", R"(C:\Tools\hang.exe)", "running"}}));
}

TEST_F(ExecTest, DatabaseEngineRemovers) {
  // The path holds blanks, so the command lines below put it in quotes; the quotes are gone in
  // program and argv but stay in the journaled line.
  std::string setup = R"(C:\Program Files\Microsoft SQL Server\150\Setup Bootstrap\SQL2019\setup.exe)";
  ExecResult r = exec("\"" + setup + "\" /ACTION=Uninstall /FEATURES=SQL /INSTANCENAME=SQLEXPRESS /QS");
  EXPECT_EQ(r.program, setup);
  EXPECT_EQ(r.argv, (std::vector<std::string>{setup, "/ACTION=Uninstall", "/FEATURES=SQL", "/INSTANCENAME=SQLEXPRESS", "/QS"}));
  EXPECT_FALSE(fs::exists(file("C/Program Files/Microsoft SQL Server/MSSQL15.SQLEXPRESS")));
  EXPECT_EQ(CodeOf([&] { control().queryService("MSSQL$SQLEXPRESS"); }), kErrorServiceDoesNotExist);

  std::string pg = R"(C:\Program Files\PostgreSQL\13\uninstall-postgresql.exe)";
  r = exec("\"" + pg + "\" --mode unattended --unattendedmodeui none");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(hasKey("SOFTWARE\\PostgreSQL\\Installations\\postgresql-x64-13", RegView::Bits64));
  // The shared key above the removed installation stays, as other versions would be listed there.
  EXPECT_TRUE(hasKey("SOFTWARE\\PostgreSQL\\Installations", RegView::Bits64));
  auto j = host().journal();
  // The whole journal is compared, so any further action would fail the test. Each service
  // deletion comes before the exec entry of the remover that caused it.
  EXPECT_EQ(j, (std::vector<HostAction>{
                   {"DeleteService", {"MSSQL$SQLEXPRESS"}},
                   {"exec", {"\"" + setup + "\" /ACTION=Uninstall /FEATURES=SQL /INSTANCENAME=SQLEXPRESS /QS", setup, "0"}},
                   {"DeleteService", {"postgresql-x64-13"}},
                   {"exec", {"\"" + pg + "\" --mode unattended --unattendedmodeui none", pg, "0"}}}));
}

TEST_F(ExecTest, OutsizedAndEscapingCommandLines) {
  // Longer than CreateProcess takes.
  EXPECT_EQ(CodeOf([&] { exec(std::string(1000000, 'a')); }), kErrorInvalidParameter);
  // Many blanks: only candidates a path can hold are tried.
  std::string blanks;
  // 16000 times two characters make 32000, just below the limit, so this line does reach the
  // lookup. Trying every one of its prefixes as a path would cost time that grows with the square
  // of its length.
  for (int i = 0; i < 16000; ++i) blanks += "a ";
  EXPECT_EQ(CodeOf([&] { exec(blanks); }), kErrorFileNotFound);
  // With 17 + 30000 + 1 = 30018 characters the line is within the limit, and the program ends at
  // the first blank. The expected 0 means that no error was thrown; it is not the tool's exit
  // code.
  EXPECT_EQ(CodeOf([&] { exec(std::string(R"(C:\Tools\tool.exe)") + std::string(30000, ' ') + "x"); }), 0);
  // A log through a link out of the host's drives is not written. The target lies beside
  // the canary, outside every host folder, named for the process: one left by an earlier
  // process of the same number is not this run's.
  const fs::path outside = test::Work() / ("exec-log-" + std::to_string(::getpid()) + ".txt");
  // The link's target must not exist beforehand, or the last check could not tell a file written
  // by this run from an old one.
  fs::remove(outside);
  fs::create_symlink(outside, file("C/Windows/Temp/out.log"));
  // The path itself looks harmless and its folder exists; only following the link shows that it
  // leaves the drives.
  EXPECT_EQ(exec(R"(msiexec /x {FB190D18-6816-498B-88AB-5E4DEBEC0EC5} /L*v C:\Windows\Temp\out.log)").exitCode, 1622);
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(ExecTest, SnapshotDiffListsWhatAnUninstallRemoved) {
  std::string before = HostSnapshot(host());
  ASSERT_EQ(exec(std::string("msiexec /x ") + kServer + " /quiet").exitCode, 0);
  const std::string hklm = "HKEY_LOCAL_MACHINE\\SOFTWARE\\";
  const std::string uninstall = "Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  // The packed spelling of kServer, under which the installer keeps its own records.
  const std::string packed = "EE97D8821D2AFA2459790BDACC328ADE";
  const std::string products = hklm + "Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\";
  // The form of the list: a heading for each section that changed, then one line for each entry.
  // Values follow their key with name and data, folders end in a backslash, files show their size
  // and services their state. Keys that only lost a child, such as Tarn, are not listed.
  std::string expected = "[registry]\n"
                         "- " + hklm + "Tarn\\ZynaroX\n"
                         "- " + hklm + "Tarn\\ZynaroX\\Setup\n"
                         "- " + hklm + "Tarn\\ZynaroX\\Setup \"ProductCode\"=\"" + kServer + "\"\n"
                         "- " + hklm + uninstall + kServer + "\n"
                         "- " + hklm + uninstall + kServer + " \"DisplayName\"=\"Roreruda\"\n"
                         "- " + hklm + uninstall + kServer + "\\Extra\n"
                         "- " + products + packed + "\n"
                         "- " + products + packed + "\\InstallProperties\n"
                         "- " + products + packed + "\\InstallProperties \"DisplayName\"=\"Roreruda\"\n"
                         "- " + hklm + "Wow6432Node\\" + uninstall + kServer + "\n"
                         "- " + hklm + "Wow6432Node\\" + uninstall + kServer + " \"DisplayName\"=\"Roreruda\"\n"
                         "- " + hklm + "Classes\\Installer\\Products\\" + packed + "\n"
                         "- " + hklm + "Classes\\Installer\\Products\\" + packed + " \"ProductName\"=\"Roreruda\"\n"
                         "[files]\n"
                         "- C:\\Program Files\\Tarn\\\n"
                         "- C:\\Program Files\\Tarn\\bin\\\n"
                         "- C:\\Program Files\\Tarn\\bin\\fw_main.exe (2 bytes)\n"
                         "[services]\n"
                         "- XLogonService Running\n";
  // The comparison is exact, so it also fails when the uninstall removes more than it should.
  EXPECT_EQ(DiffSnapshots(before, HostSnapshot(host())), expected);
  EXPECT_EQ(DiffSnapshots(before, before), "");
  // A link is listed as a link: what it points at outside the host is not read.
  fs::create_symlink("/etc/passwd", file("C/Tarn/passwd"));
  std::string linked = DiffSnapshots(before, HostSnapshot(host()));
  EXPECT_NE(linked.find("+ C:\\Tarn\\passwd (link)\n"), std::string::npos) << linked;
  // Repeated lines are counted, not merged: one "a" before and two after leave one added "a". The
  // unchanged first one is not listed.
  EXPECT_EQ(DiffSnapshots("[tasks]\na\n", "[tasks]\na\na\nb\n"), "[tasks]\n+ a\n+ b\n");
}

TEST_F(ExecTest, ServicesStopAfterTheirPendingPolls) {
  HostControl& c = control();
  // Service names ignore case: the host knows this one as XLogonService.
  c.openService("xlogonservice", kServiceAllAccess);
  EXPECT_EQ(c.queryService("XLogonService").currentState, kServiceRunning);
  c.stopService("XLogonService");
  // Each query uses up one pending poll. The host describes three for this service, so queries one
  // to three say stop pending and the fourth says stopped. A query therefore moves the state on,
  // and an extra one here would break the count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.queryService("XLogonService").currentState, kServiceStopPending) << i;
  EXPECT_EQ(c.queryService("XLogonService").currentState, kServiceStopped);
  EXPECT_EQ(CodeOf([&] { c.stopService("XLogonService"); }), kErrorServiceNotActive);
  // Seen through WMI as well, without the fixture's own members.
  auto rows = host().wmi()->query("Select * From Win32_Service Where Name = 'XLogonService'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get("State").text, "Stopped");
  // The control member tells the fixture how to behave and is no property of a real service, so it
  // must not show up in query results.
  EXPECT_FALSE(rows[0].has("control"));
  c.deleteService("XLogonService");
  EXPECT_EQ(lastAction(), (HostAction{"DeleteService", {"XLogonService"}}));

  EXPECT_EQ(c.queryService("Quick").serviceType, kServiceKernelDriver);
  // The service type is a set of flags: a shared process that may also interact with the desktop.
  EXPECT_EQ(c.queryService("SQLWriter").serviceType, kServiceWin32ShareProcess | kServiceInteractiveProcess);
  // No pending polls for this one: the first query after the stop already says stopped.
  c.stopService("Quick");
  EXPECT_EQ(c.queryService("Quick").currentState, kServiceStopped);
  c.stopService("Endless");
  // A service that never finishes stopping, for callers that must give up waiting. ASSERT ends the
  // loop at the first wrong answer instead of reporting it up to 50 times.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(c.queryService("Endless").currentState, kServiceStopPending);
  // No stop was asked for here: this service is in the pending state from the start.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(c.queryService("Tomcat8").currentState, kServiceStopPending);
}

TEST_F(ExecTest, ServiceRefusals) {
  HostControl& c = control();
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"missing", [&] { c.openService("NoSuchService", kServiceAllAccess); }, kErrorServiceDoesNotExist},
      {"full access", [&] { c.openService("Locked", kServiceAllAccess); }, kErrorAccessDenied},
      {"stop refused", [&] { c.stopService("NoStop"); }, kErrorAccessDenied},
      {"delete refused", [&] { c.deleteService("NoDelete"); }, kErrorAccessDenied},
      {"stop of a stopping one", [&] { c.stopService("Tomcat8"); }, kErrorServiceCannotAcceptCtrl},
      {"query of a missing one", [&] { c.queryService("Gone"); }, kErrorServiceDoesNotExist},
  };
  for (const auto& k : cases) EXPECT_EQ(CodeOf(k.call), k.code) << k.what;
  // The requested rights decide, not the service: the same one refused full access in the cases
  // above.
  c.openService("Locked", kServiceQueryStatus);  // reading it is allowed
  // Refused service calls leave no entry, whereas a failed exec does. The journal tells what was
  // changed or tried as a command.
  EXPECT_TRUE(host().journal().empty());
}

TEST_F(ExecTest, SharesGoTheirFoldersStay) {
  // Reads the list afresh on each call, so the same helper serves before and after the deletion.
  auto names = [&] {
    std::vector<std::string> n;
    for (const auto& s : host().shares()) n.push_back(s.name);
    return n;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"C$", "D$", "ADMIN$", "TARN_DVD", "ArchiveRoot"}));
  control().deleteShare("archiveroot");
  EXPECT_EQ(names(), (std::vector<std::string>{"C$", "D$", "ADMIN$", "TARN_DVD"}));
  EXPECT_TRUE(fs::exists(file("C/Tarn/Archive/a.txt")));
  EXPECT_EQ(CodeOf([&] { host().sharePath("ArchiveRoot", {}); }), kErrorBadNetName);
  // The call above wrote the name in lower case; the journal has the share's own spelling.
  EXPECT_EQ(lastAction(), (HostAction{"DeleteShare", {"ArchiveRoot"}}));
  EXPECT_EQ(CodeOf([&] { control().deleteShare("ArchiveRoot"); }), kNerrNetNameNotFound);
  // Eight characters, a NUL and an x make 10. Cut at the NUL, the name would match TARN_DVD and
  // delete a share that was not asked for.
  EXPECT_EQ(CodeOf([&] { control().deleteShare(std::string("TARN_DVD\0x", 10)); }), kNerrNetNameNotFound);
}

TEST_F(ExecTest, ProcessesTerminatedEndOrHang) {
  HostControl& c = control();
  std::vector<std::pair<std::int64_t, std::string>> table;
  for (const auto& p : c.processTable()) table.emplace_back(p.pid, p.imagePath);
  // Image paths are in device form, with a volume where a drive letter would be, so they cannot be
  // compared directly with paths such as C:\Program Files.
  EXPECT_EQ(table, (std::vector<std::pair<std::int64_t, std::string>>{
                       {4, "System"},
                       {700, R"(\Device\HarddiskVolume2\Program Files\Tarn\bin\fw_main.exe)"},
                       {701, R"(\Device\HarddiskVolume3\Tarn\s_launcher.exe)"}}));
  EXPECT_EQ(CodeOf([&] { c.openProcess(4); }), kErrorAccessDenied);
  EXPECT_EQ(CodeOf([&] { c.openProcess(999); }), kErrorInvalidParameter);
  c.openProcess(700);
  c.terminateProcess(700, 69);
  EXPECT_TRUE(c.processEnded(700));
  c.terminateProcess(701, 69);
  // Termination was accepted without an error and yet the process goes on. A caller must ask
  // processEnded and not rely on the call having returned.
  EXPECT_FALSE(c.processEnded(701));
  EXPECT_EQ(host().journal(), (std::vector<HostAction>{{"TerminateProcess", {"700", "69"}},
                                                       {"TerminateProcess", {"701", "69"}}}));
  // Of the three processes only 700 is gone; 701 is still listed although its termination was
  // journaled.
  EXPECT_EQ(host().processes().size(), 2u);
  auto rows = host().wmi()->query("Select * From Win32_Process Where ProcessId = 701");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].has("control"));
}

TEST_F(ExecTest, BadFixtureDataIsError13) {
  std::string text = test::Slurp(folder_ / "host.json");
  // ASSERT leaves only this lambda. If a text is not found, the failure is reported, but the test
  // goes on with that part unchanged.
  auto replace = [&](const std::string& from, const std::string& to) {
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace(R"("exit": 1602)", R"("exit": "cancelled")");
  replace(R"("stop_pending_polls": 3)", R"("stop_pending_polls": "three")");
  replace(R"("tasks": ["\\Tarn_Defrag", "Tarn_Tomcat"])", R"("tasks": [1])");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // it is loaded again.
  std::ofstream(folder_ / "host.json", std::ios::binary) << text;
  // Loading succeeds in spite of the wrong types: each member is checked when it is used, so the
  // errors come from the calls below.
  inst_ = LoadInstallation(folder_);
  EXPECT_EQ(CodeOf([&] { exec("msiexec /x {0AE831BC-F2A8-4DE2-8FBF-68B220611A7F}"); }), kErrorInvalidData);
  EXPECT_EQ(lastAction().argv.back(), "error 13");
  EXPECT_EQ(CodeOf([&] { control().stopService("XLogonService"); }), kErrorInvalidData);
  EXPECT_EQ(CodeOf([&] { control().tasks(); }), kErrorInvalidData);
  // The same bad task list makes tasks() throw, but a command has an exit code to report failure
  // with, so exec returns 1.
  EXPECT_EQ(exec("schtasks /Delete /TN Tarn_Defrag /F").exitCode, 1);
}

TEST(NativeControl, ChangesNothing) {
  auto inst = NativeInstallation();
  Host& host = inst->local();
  HostControl& c = host.control();
  // The targets are real ones, among them this very process and /bin/true. A call that was carried
  // out instead of refused could end the test run itself.
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"service with full access", [&] { c.openService("cron", kServiceAllAccess); }, kErrorServiceDoesNotExist},
      {"service status", [&] { c.queryService("cron"); }, kErrorServiceDoesNotExist},
      {"stop", [&] { c.stopService("cron"); }, kErrorAccessDenied},
      {"delete", [&] { c.deleteService("cron"); }, kErrorAccessDenied},
      {"share", [&] { c.deleteShare("C$"); }, kErrorAccessDenied},
      {"own process", [&] { c.openProcess(::getpid()); }, kErrorAccessDenied},
      {"termination", [&] { c.terminateProcess(::getpid(), 69); }, kErrorAccessDenied},
      {"a program", [&] { c.exec({"/bin/true", std::nullopt}); }, kErrorAccessDenied},
      {"shutdown", [&] { c.exec({"shutdown /r /t 0 /d p:4:2", std::nullopt}); }, kErrorAccessDenied},
  };
  for (const auto& k : cases) EXPECT_EQ(CodeOf(k.call), k.code) << k.what;
  // With nothing to act on, the lists are empty rather than errors, so code that walks through
  // them needs no special case for the native host.
  EXPECT_TRUE(c.services().empty());
  EXPECT_TRUE(c.processTable().empty());
  EXPECT_TRUE(c.tasks().empty());
  // Two snapshots in a row must agree, or a later diff would show changes that nobody made.
  EXPECT_EQ(HostSnapshot(host), HostSnapshot(host));
  EXPECT_TRUE(host.journal().empty());
}

}  // namespace
}  // namespace zyn::platform
