// The clean-up's tables and shared helpers: pattern matching, quoting, switch rules, the
// registry tests, folder refusals and the bounded waits.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/host/W32Registry.h"
#include "zynaro_zap/tests/sequence/Harness.h"

namespace zyn::zap::test {
namespace {

// The rows are pinned by position as well as by content, because the tables are also read by
// index: the quoting test below takes its rules from kUninstallers[0], [1] and [3]. A row inserted
// or moved in a table therefore shows up here first, and the indexes in both tests have to move
// with it.
TEST(ZapTables, SizesOrderAndEnds) {
  EXPECT_STREQ(kInstallFolders.front().subKey, "ProgramFiles");
  EXPECT_STREQ(kInstallFolders.back().subKey, "HarrowBay");
  EXPECT_STREQ(kMsiPackages[0].label, "Roreruda");
  EXPECT_STREQ(kMsiPackages[5].subKey, "GlazeMill");
  // Only the server's own package is told that the clean-up removes it.
  for (std::size_t i = 0; i < kMsiPackages.size(); ++i)
    EXPECT_EQ(std::string(kMsiPackages[i].command).find("CLEANUPTOOL=1") != std::string::npos, i == 0) << i;
  EXPECT_STREQ(kUninstallers[7].subKey, "{647466CE-5E61-4E9E-951E-EF941D99B51C}");
  EXPECT_EQ(XServices, (std::vector<std::string>{"XLogonService", "Tomcat6", "Tomcat8"}));
  EXPECT_STREQ(kSharePrefixes[40], "SupportFiles");
  EXPECT_STREQ(RegistryKeys_Generic[21].subKey, "Satellite");
  EXPECT_STREQ(RegistryKeyValues[1].value, "HarrowBay");
}

// Each name is put to all three patterns, so a row that expects one match also proves that the
// other two tables leave the name alone. TARN_DVD matches none of them: that share is reached by
// its exact name, as the DeleteShare test shows, and not through SharePattern.
TEST(ZapPatterns, MatchAtTheStartWithoutCase) {
  struct Case {
    const char* name;
    bool process, updateManager, share;
  } cases[] = {
      {"fw_main.exe", true, false, false},
      {"FW_MAIN.EXE", true, false, false},
      {"myfw_main.exe", false, false, false},  // at the start only
      {"TP.exe", true, false, false},          // "TP_*": any name that begins with TP
      {"tpwhatever.exe", true, false, false},
      {"setup.exe", true, false, false},
      {"SetupHelper.exe", true, false, false},
      {"VelmarXexe", true, false, false},  // the dot matches any character
      {"Velmar.exe.bak", true, false, false},
      {"Velma.exe", false, false, false},
      {"explorer.exe", false, false, false},
      {"QVX.Manager.exe", false, true, false},
      {"qvx.service.exe", false, true, false},
      {"QVXxManager.exe", false, false, false},  // the escaped dot is a dot
      {"ArchiveRoot", false, false, true},
      {"archiveroot2", false, false, true},
      {"MyArchiveRoot", false, false, false},
      {"SUPPORTFILES$", false, false, true},
      {"C$", false, false, false},
      {"TARN_DVD", false, false, false},
  };
  const Pattern process = ProcessPattern(), um = UpdateManagerPattern(), share = SharePattern();
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesAtStart(process, c.name), c.process) << c.name;
    EXPECT_EQ(MatchesAtStart(um, c.name), c.updateManager) << c.name;
    EXPECT_EQ(MatchesAtStart(share, c.name), c.share) << c.name;
  }
  // Names far longer than any room for them: answered, not a stack overflow.
  const std::string tail(1000000, 'a');
  EXPECT_TRUE(MatchesAtStart(process, "fw_" + tail));
  // A million characters with no listed beginning must fail as calmly as the matching name above.
  // The update manager case fails although its beginning fits, because QVX.Manager is followed by
  // more letters and not by what the pattern wants next. ExportRoot needs nothing behind it, so
  // its long name matches.
  EXPECT_FALSE(MatchesAtStart(process, tail));
  EXPECT_FALSE(MatchesAtStart(um, "QVX.Manager" + tail));
  EXPECT_TRUE(MatchesAtStart(share, "ExportRoot" + tail));
}

// A match has to begin at the first character but may stop before the end of the text. So
// "(ab|cd)" accepts "cde" through its second choice, and the empty pattern accepts any text, while
// "ab" fails on "a" because the text runs out first. With "a*b" the star may take nothing ("b") or
// three letters ("aaab"), but in "aac" a c stands where the b is due. The dot also takes a line
// break, which the dot of a default std::regex does not.
TEST(ZapPatterns, TheTablesFormAndNothingElse) {
  struct Case {
    const char* pattern;
    bool ignoreCase;
    const char* text;
    bool match;
  } cases[] = {
      {"TARN_DVD", false, "TARN_DVD_old", true},
      {"TARN_DVD", false, "tarn_dvd", false},
      {"TARN_DVD", true, "tarn_dvd", true},
      {"a*b", false, "b", true},
      {"a*b", false, "aaab", true},
      {"a*b", false, "aac", false},
      {"a.*z", false, "a\nz", true},
      {"x\\.y", false, "x.y", true},
      {"x\\.y", false, "xzy", false},
      {"(ab|cd)", false, "cde", true},
      {"(ab|cd)", false, "ca", false},
      {"", false, "anything", true},
      {"ab", false, "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Pattern(c.pattern, c.ignoreCase).matchesAtStart(c.text), c.match) << c.pattern << " " << c.text;
  // A pattern outside the supported form must fail when it is built, not match something
  // unexpected later. A group is accepted as the whole pattern but not behind a letter, a star
  // needs a single character before it, and a backslash needs a character to escape.
  for (const char* bad : {"a(b|c)", "[ab]", "a+", "*a", "a**", "a\\", "a{2}", "^a"})
    EXPECT_THROW(Pattern(bad, false), ValueError) << bad;
}

// Two stages of preparing an uninstall line. Quoting closes the quotes directly behind the first
// lower-case ".exe", and the inserting switch rule searches for Uninstall.exe together with that
// closing quote. The order matters: an unquoted line passes through the inserting rule without
// getting its silent switch, as the row without a closing quote shows.
TEST(ZapCommandLines, QuotingAndSilentSwitches) {
  struct Case {
    const char* in;
    const char* quoted;
  } quoting[] = {
      {"C:\\Program Files\\App\\Uninstall.exe /x /y", "\"C:\\Program Files\\App\\Uninstall.exe\" /x /y"},
      {"C:\\a.exe", "\"C:\\a.exe\""},
      {"C:\\a.exe\\b.exe -q", "\"C:\\a.exe\"\\b.exe -q"},  // the first ".exe"
      {"C:\\A.EXE /q", "C:\\A.EXE /q"},                  // exact case: nothing to quote
      {"C:\\HB\\remove /quiet", "C:\\HB\\remove /quiet"},
      {"", ""},
  };
  for (const auto& c : quoting) EXPECT_EQ(AddQuotationMarksAroundExePath(c.in), c.quoted) << c.in;

  const ExeRow& append = kUninstallers[0];  // " /S" at the end
  const ExeRow& insert = kUninstallers[1];  // " /S" behind each Uninstall.exe"
  const ExeRow& silent = kUninstallers[3];
  struct Rule {
    const ExeRow* row;
    const char* in;
    const char* out;
  } rules[] = {
      {&append, "\"C:\\T\\Uninstall.exe\"", "\"C:\\T\\Uninstall.exe\" /S"},
      {&insert, "\"C:\\T\\Uninstall.exe\" -ServiceName=\"Tomcat8\"", "\"C:\\T\\Uninstall.exe\" /S -ServiceName=\"Tomcat8\""},
      {&insert, "\"C:\\a\\Uninstall.exe\" \"C:\\b\\Uninstall.exe\"",
       "\"C:\\a\\Uninstall.exe\" /S \"C:\\b\\Uninstall.exe\" /S"},
      {&insert, "\"C:\\T\\uninstall.exe\" /x", "\"C:\\T\\uninstall.exe\" /x"},  // exact case
      {&insert, "C:\\T\\Uninstall.exe", "C:\\T\\Uninstall.exe"},              // no closing quote
      {&silent, "\"C:\\OpenSSL\\unins000.exe\"", "\"C:\\OpenSSL\\unins000.exe\" /SILENT"},
  };
  // The inserting rule works on every occurrence: the line with two quoted Uninstall.exe paths
  // comes out with /S behind both. The appending rules add their switch once, at the very end.
  for (const auto& r : rules) EXPECT_EQ(ApplySwitchRule(*r.row, r.in), r.out) << r.in;
}

class CleanupHost : public ZapHost {
 protected:
  // Load puts "zap_hosts/" in front of the name, so the leading ".." leads to a folder beside
  // zap_hosts. Each test works on its own copy, named after the test, and may change it freely.
  void SetUp() override { Load("../cleanup_host"); }
};

// The two functions answer for different registry views: the App key is found by the native one
// only, the package key by both. A key must match in full, so "Ap" does not find "App". Malformed
// input such as an empty path, a bare or unknown hive or an embedded NUL gives false and no
// exception. The explicit length of 26 keeps that NUL and the "aro" behind it in the string;
// without it the path would end at "Zyn".
TEST_F(CleanupHost, KeyTestsLookAtTheirViewAndIgnoreCase) {
  const std::string uninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  struct Case {
    std::string path;
    bool native, win32;
  } cases[] = {
      {"HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup", true, false},
      {"HKLM\\SOFTWARE\\tarn\\zynarox\\SETUP", true, false},
      {uninstall + "{288D79EE-A2D1-42AF-9597-B0ADCC23A8ED}", true, true},
      {uninstall + "{288d79ee-a2d1-42af-9597-b0adcc23a8ed}", true, true},
      {uninstall + "App", true, false},
      {uninstall + "Ap", false, false},
      {"HKLM\\SOFTWARE\\Nothing\\Here", false, false},
      {"HKLM", false, false},
      {"", false, false},
      {"HKXX\\SOFTWARE", false, false},
      {std::string("HKLM\\SOFTWARE\\Tarn\\Zyn\0aroX", 26), false, false},
      {"HKLM\\SOFTWARE\\Tarn\\]'};", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegDBKeyExists(c.path), c.native) << c.path;
    EXPECT_EQ(RegDBKeyExists_Win32(c.path), c.win32) << c.path;
  }
}

// An empty result means the folder may be removed; otherwise the text is the reason that gets
// logged. The path is resolved before it is judged, so "C:\Tarn\.." counts as the drive root and
// "C:\Tarn\..\Windows\System32" as inside Windows, whatever the case or slashes. The two kinds of
// protection differ in depth: everything below the Windows folder is refused, but Program Files is
// refused only as itself, so that "C:\Program Files\Tarn" can still go.
TEST_F(CleanupHost, RemoveDirRefusesSystemFoldersAndWhatIsNotADrivePath) {
  struct Case {
    const char* path;
    const char* reason;  // empty: may be removed
  } cases[] = {
      {"C:\\Tarn\\Archive", ""},
      {"c:/tarn/archive/", ""},
      {"C:\\", "a drive root"},
      {"D:", "a drive root"},
      {"C:\\Tarn\\..", "a drive root"},
      {"C:\\Windows", "the Windows folder or inside it"},
      {"c:\\WINDOWS\\Temp", "the Windows folder or inside it"},
      {"C:\\Tarn\\..\\Windows\\System32", "the Windows folder or inside it"},
      {"C:\\WindowsApps", ""},  // beside the Windows folder, not inside it
      {"C:\\Program Files", "a system folder"},
      {"C:\\Program Files (x86)\\", "a system folder"},
      {"C:\\ProgramData", "a system folder"},
      {"C:\\Users", "a system folder"},
      {"C:\\Users\\Administrator", "a system folder"},
      {"C:\\Program Files\\Tarn", ""},
      {"Tarn\\Archive", "not an absolute path"},
      {"\\\\ZYNZAP\\ArchiveRoot", "a network path"},
      {"\\\\?\\UNC\\ZYNZAP\\C$\\Tarn", "a network path"},
      {"/tmp/x", "not a path below a drive"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveDirRefusal(c.path), c.reason) << c.path;
  // Climbing above the root and forbidden characters are refused with the path's own error.
  EXPECT_NE(RemoveDirRefusal("C:\\..\\x"), "");
  EXPECT_NE(RemoveDirRefusal("C:\\Tarn\\a|b"), "");
  // Nine characters: the seven of C:\Tarn, a NUL and an x. The length has to be given, or the
  // string would stop at the NUL and the test would ask about plain C:\Tarn.
  EXPECT_NE(RemoveDirRefusal(std::string("C:\\Tarn\0x", 9)), "");
}

// A refusal is logged and does not throw, so the clean-up can go on to the next folder. The single
// line expected in the log also shows that a successful removal, a missing folder and an empty
// path are silent.
TEST_F(CleanupHost, RemoveDirLogsRefusalsAndRemovesTheRest) {
  removeDir("C:\\Windows");
  removeDir("C:\\Tarn\\Archive");
  removeDir("C:\\Tarn\\Archive");  // gone: nothing to say
  removeDir("");
  EXPECT_EQ(Log(), "Can't remove 'C:\\Windows': the Windows folder or inside it\n");
  EXPECT_EQ(Diff(), "[files]\n- C:\\Tarn\\Archive\\\n- C:\\Tarn\\Archive\\a.txt (8 bytes)\n");
}

TEST_F(CleanupHost, RemoveDirRemovesALinkButNotWhatItPointsTo) {
  // The target lies beside the host copy, outside anything the clean-up may touch. One link sits
  // inside the removed tree and the other stands where the folder itself is expected; following
  // either would delete keep.txt.
  const auto outside = folder_.parent_path() / (folder_.filename().string() + "-outside");
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  std::filesystem::create_directory_symlink(outside, folder_ / "drives/C/Tarn/Archive/out");
  std::filesystem::create_directory_symlink(outside, folder_ / "drives/C/Tarn/Linked");
  removeDir("C:\\Tarn\\Archive");
  removeDir("C:\\Tarn\\Linked");  // a link in place of the folder itself
  EXPECT_EQ(platform::test::Slurp(outside / "keep.txt"), "keep");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "drives/C/Tarn/Archive"));
}

TEST_F(CleanupHost, ExecCommandLogsAndEndsAProgramThatRunsTooLong) {
  EXPECT_EQ(ExecCommand("C:\\Tools\\tool.exe -a \"b c\""), 3);
  EXPECT_EQ(Log(),
            "DEBUG: C:\\Tools\\tool.exe -a \"b c\"\n"
            "\tCmd took T s\n"
            "DEBUG: Process ended with exit code 3: C:\\Tools\\tool.exe -a \"b c\"\n");
  ClearLog();
  // The limit is kept outside the fixture's members. TearDown resets waits() to its defaults, so
  // the one second does not reach the next test.
  waits().programSeconds = 1;
  // A program ended at its limit has no exit code to return, so the call throws. The log then has
  // the time taken and the message about the limit, but no "Process ended" line.
  EXPECT_THROW(ExecCommand("C:\\Tools\\hang.exe"), OSError);
  // It ran until its limit ended it.
  EXPECT_NE(stream_->text().find("\tCmd took 1."), std::string::npos) << stream_->text();
  EXPECT_EQ(Log(),
            "DEBUG: C:\\Tools\\hang.exe\n"
            "\tCmd took T s\n"
            "Cmd did not end within 1 s and was ended\n");
  // A program that is not there, and a line that no program starts.
  EXPECT_ANY_THROW(ExecCommand("C:\\Tools\\missing.exe"));
  EXPECT_ANY_THROW(ExecCommand(std::string(40000, 'a')));
}

TEST_F(CleanupHost, KillProcessesWaitsABoundedTimeForEachTerminatedProcess) {
  KillProcesses(logger(), ProcessPattern());
  EXPECT_EQ(Log(),
            "Killing fw_main.exe\n"
            "Killing s_launcher.exe\n"
            "WARNING: Process s_launcher.exe did not end within 30 s\n");
  // The fixture's sleep hook only adds up the requested time, so the test itself does not wait.
  // The total is exactly 30 s because s_launcher.exe uses its full limit and fw_main.exe, gone at
  // once, adds nothing.
  EXPECT_EQ(slept, std::chrono::seconds(30));
  // Both with exit code 69; the process that cannot be opened is left alone.
  EXPECT_EQ(Journal(), (std::vector<platform::HostAction>{{"TerminateProcess", {"700", "69"}},
                                                          {"TerminateProcess", {"701", "69"}}}));
}

// Unlike SharePattern, which ignores case, this deletes by exact name, and a name that is not
// found is passed over silently. The difference lists the share alone, which shows that
// D:\Tarn_DVD and its files remain.
TEST_F(CleanupHost, DeleteShareIsCaseSensitiveAndKeepsTheFolder) {
  DeleteShare("tarn_dvd");
  EXPECT_EQ(Log(), "");
  DeleteShare("TARN_DVD");
  EXPECT_EQ(Log(), "Delete Share TARN_DVD\n");
  EXPECT_EQ(Diff(), "[shares]\n- TARN_DVD D:\\Tarn_DVD\n");
}

TEST_F(CleanupHost, EveryStepLeavesTheIndentationAsItFoundIt) {
  // Starting at 2 and not at 0 also catches a step that resets the indentation instead of undoing
  // its own change. The steps run one after another on the same host, so later ones meet what
  // earlier ones left behind.
  logger()->inc(2);
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"GetInstallDirectories", GetInstallDirectories},
      {"KillZynaroXProcesses", KillZynaroXProcesses},
      {"StopQVX", StopQVX},
      {"UninstallMSIs", [] { UninstallMSIs(); }},
      {"UninstallExes", UninstallExes},
      {"removeScheduledTasks", removeScheduledTasks},
      {"UninstallServices", [] { UninstallServices({"Tomcat8", "XLogonService"}); }},
      {"DeleteShares", [] { DeleteShares(); }},
      {"DeleteInstallDirectories", DeleteInstallDirectories},
      {"CleanupProgramAppData", CleanupProgramAppData},
      {"Cleanupregistry",
       [] { Cleanupregistry(std::vector<KeyRow>(RegistryKeys_Generic.begin(), RegistryKeys_Generic.end())); }},
      {"CleanupRegistryKeyValues", CleanupRegistryKeyValues},
  };
  for (const auto& [name, step] : steps) {
    // Nothing catches here: a step that lets an exception out fails the test.
    step();
    EXPECT_EQ(Indent(), 2) << name;
  }
  logger()->dec(2);
}

// The bundled host's first failure is the stop of its paused service: the trace begins
// with the stop that threw, at the line of its throw, named relative to the source tree.
TEST_F(CleanupHost, TheFirstTraceBeginsWhereTheServiceStopThrew) {
  // The expected line number is looked up in the source by the text of the message, so edits above
  // the throw do not break the test. The source tree must be readable at run time, and if several
  // lines held the text, the last would count.
  int throwLine = 0;
  {
    std::ifstream source(std::string(ZYN_SOURCE_DIR) + "/zynaro_zap/W32Service.cc");
    std::string line;
    for (int n = 1; std::getline(source, line); ++n)
      if (line.find("cannot be stopped: it is") != std::string::npos) throwLine = n;
  }
  ASSERT_GT(throwLine, 0);
  // A separate stream is read raw, because the fixture's Log() drops the very trace lines this
  // test is about.
  auto stream = std::make_shared<MemoryTextStream>();
  RunHeadless(std::make_shared<BaseFileLogger>(stream), false);
  const std::string text = stream->text();
  const auto caught = text.find("ERROR: Exception caught\n");
  ASSERT_NE(caught, std::string::npos) << text;
  std::istringstream trace(text.substr(caught));
  std::string heading, first, frame;
  // Read twice on purpose: the first line is "ERROR: Exception caught" and is overwritten by the
  // trace's heading. The line after that is the innermost frame.
  std::getline(trace, heading);
  std::getline(trace, heading);
  std::getline(trace, first);
  EXPECT_NE(heading.find("Exception trace (most recent call first):"), std::string::npos) << text;
  // The optimiser may have moved the throw into the function's cold part ("[clone .cold]").
  const std::string place = " (zynaro_zap/W32Service.cc:" + std::to_string(throwLine) + ")";
  EXPECT_NE(first.find("  at zyn::zap::Service::Stop(bool)"), std::string::npos) << first;
  // Only the end of the frame is compared, which leaves room for text between the function's name
  // and its place. The size is tested first because the unsigned subtraction would wrap around on
  // a shorter line and compare would throw.
  EXPECT_TRUE(first.size() > place.size() &&
              first.compare(first.size() - place.size(), place.size(), place) == 0)
      << first;
  // Collects up to the next error or the end of the log, so the frames and the closing type and
  // message checked below belong to this first failure and not to a later one.
  std::string rest;
  while (std::getline(trace, frame) && frame.find("ERROR: ") == std::string::npos) rest += frame + "\n";
  EXPECT_NE(rest.find("  at zyn::zap::UninstallServices("), std::string::npos) << rest;
  EXPECT_NE(rest.find("zyn::zap::ServiceStateError: Service "), std::string::npos) << rest;
  // Checked over the whole log: no trace may carry the absolute source or build folder of the
  // machine that built it.
  EXPECT_EQ(text.find(ZYN_SOURCE_DIR), std::string::npos);
  EXPECT_EQ(text.find(ZYN_BINARY_DIR), std::string::npos);
}

}  // namespace
}  // namespace zyn::zap::test
