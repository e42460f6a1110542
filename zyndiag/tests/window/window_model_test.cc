// What the window decides without a display: analysis modes, the Windows-version rule, the
// proposed dump name, the shortcut entries, the preferences file and the status logger.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Host.h"
#include "support/core/Logger.h"
#include "support/tests/host/PlantedLinks.h"
#include "zyndiag/guiModel.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/tests/common/Files.h"

namespace fs = std::filesystem;

namespace zyn::diag {
namespace {

using test::WriteFile;
using test::ReadFile;

// One fixture host MAIN whose operating system WMI reports with the caption and version.
class FixtureHost : public ::testing::Test {
 protected:
  // The current installation is global state. Clearing it keeps one test's host from being seen by
  // the next, in particular by the test that asks about the real host.
  void TearDown() override { platform::SetCurrent(nullptr); }
  // Writes an installation to disk, loads it and makes it current. The folder is returned so that
  // a test can add drives and files to it. Caption and version are pasted into the JSON as they
  // are, so they must not contain quotes or backslashes.
  fs::path Load(const std::string& caption, const std::string& version) {
    const fs::path root = fs::path(ZYN_TEST_OUTPUT_DIR) /
                          ("window_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // The folder is named after the running test, so a second Load in the same test replaces the
    // first one's files.
    fs::remove_all(root);
    WriteFile(root / "installation.json",
              R"({"domain": "TARN", "local": "MAIN", "hosts": [{"name": "MAIN", "address": "10.40.0.1", "folder": "main"}]})");
    WriteFile(root / "main" / "host.json",
              R"({"os": {"bits": 64}, "user": "TARN\\zynadmin", "wmi": {"root\\cimv2": {"Win32_OperatingSystem": [)"
              R"({"Caption": ")" + caption + R"(", "Version": ")" + version + R"("}]}}})");
    // Comes after both files are written, since loading reads them.
    platform::SetCurrent(platform::LoadInstallation(root));
    return root;
  }
};

TEST(WindowModel, CategoriesOfTheAnalysisModes) {
  EXPECT_EQ(analysisCategories(0), std::vector<std::string>{"NetworkInfo"});
  EXPECT_EQ(analysisCategories(1), (std::vector<std::string>{"ZynDB", "ZynInfo", "SystemInfo", "SystemPerf"}));
  // Mode 2 is valid and gives an empty list; only numbers outside 0 to 2 are usage errors.
  EXPECT_TRUE(analysisCategories(2).empty());
  EXPECT_THROW(analysisCategories(3), UsageError);
  EXPECT_THROW(analysisCategories(-1), UsageError);
  ASSERT_EQ(kAnalysisModes.size(), 3u);
  EXPECT_EQ(kAnalysisModes[0], "Network Essentials (Basic Network Configuration)");
}

TEST(WindowModel, AnAnalysisStartsFromTheDialogsChoice) {
  Options o;
  // A leftover choice that the call must replace, not extend.
  o.filtered_categories = {"EventLog"};
  RunParams p;
  auto logger = std::make_shared<BaseFileLogger>(std::make_shared<MemoryTextStream>());
  prepareAnalysis(logger, o, p, 1, {"SRV1", "SRV2"});
  EXPECT_EQ(o.filtered_categories, (std::vector<std::string>{"ZynDB", "ZynInfo", "SystemInfo", "SystemPerf"}));
  EXPECT_TRUE(o.include_remote);
  EXPECT_EQ(p.texts(kHosts), (std::vector<std::string>{"SRV1", "SRV2"}));
  EXPECT_TRUE(p.flag(kExtended));
  ASSERT_NE(p.WMICache, nullptr);
  // Holding the first cache keeps it alive, so the second cannot be allocated at the same address
  // and the comparison below is meaningful.
  const auto first = p.WMICache;
  prepareAnalysis(logger, o, p, 2, {});
  EXPECT_TRUE(o.filtered_categories.empty());
  EXPECT_NE(p.WMICache, first);  // a new cache per analysis
}

TEST_F(FixtureHost, TheWindowsVersionDecidesWhereTheAnalysisRuns) {
  // The worker is used from major version 6 on. An empty version counts as 0 and stays out of the
  // worker, while the Debian row counts as 6 although its version text starts with 5.
  struct Case {
    std::string caption, version;
    int major;
    bool worker;
  };
  const Case cases[] = {
      {"Microsoft Windows Server 2019 Standard", "10.0.17763", 10, true},
      {"Microsoft Windows Server 2008 R2", "6.1.7601", 6, true},
      {"Microsoft Windows Server 2003", "5.2.3790", 5, false},
      {"Microsoft Windows XP", "", 0, false},
      {"Debian GNU/Linux 12 (bookworm)", "5.10.0", 6, true},  // not Windows: counts as 6
  };
  for (const auto& k : cases) {
    Load(k.caption, k.version);
    EXPECT_EQ(windowsMajorVersion(), k.major) << k.version;
    EXPECT_EQ(analysisInWorker(), k.worker) << k.version;
  }
}

TEST(WindowModel, ThisHostCountsAsSixOrMore) {
  // With no installation set, the question goes to the machine running the test.
  platform::SetCurrent(nullptr);
  EXPECT_GE(windowsMajorVersion(), 6);
}

TEST(WindowModel, ProposedDumpName) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The name uses local time, hence the fixed UTC zone above. 1718000000 is 22400 seconds past
  // midnight on 10 June 2024, that is 06:13:20.
  EXPECT_EQ(proposedDumpName("ZYNMAIN", 1718000000), "20240610_061320_ZYNMAIN.zip");
  EXPECT_EQ(proposedDumpName("H", 0), "19700101_000000_H.zip");
}

TEST_F(FixtureHost, ShortcutEntriesInOrderWithTheirFolders) {
  const fs::path root = Load("Microsoft Windows Server 2019 Standard", "10.0.17763");
  // Only the Windows folder's Temp and the hosts file's folder exist.
  fs::create_directories(root / "main" / "drives" / "c" / "Windows" / "Temp");
  fs::create_directories(root / "main" / "drives" / "c" / "Windows" / "System32" / "drivers" / "etc");
  auto out = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(out);
  RunParams p;
  // The entries are resolved for the host named in the parameters, so both values must be set
  // before the call.
  p.values.set(kLocalSystem, "MAIN");
  p.values.set(kLocalHost, "MAIN");
  const auto entries = shortcutEntries(logger, p);
  std::vector<std::string> texts, listed;
  // All entries come back in a fixed order, and the flag alone tells whether one is to be shown.
  // Indexes into the full list therefore stay the same whichever folders exist.
  for (const auto& e : entries) {
    texts.push_back(e.text);
    if (e.listed) listed.push_back(e.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Zynaro Installer Log Files", "Zynaro Server Crash Dump Files", "Zynaro Support Files",
                       "GlazeMill Tracing ", "Hosts File", "Kilnwright Client Tracing", "Roreruda Client Tracing",
                       "Production Center", "HRZ Client Tracing ", "Resource Monitor", "SQL Data Folder",
                       "SQL Log Folder", "Update Manager Log", "Windows Temp Directory"}));
  // No database: no SQL Data Folder; the command is always listed.
  EXPECT_EQ(listed, (std::vector<std::string>{"Zynaro Installer Log Files", "Hosts File", "Resource Monitor"}));
  const std::string log = out->text();
  EXPECT_NE(log.find("Zynaro Installer Log Files, C:\\Windows\\Temp, 1, True"), std::string::npos) << log;
  EXPECT_NE(log.find("Resource Monitor, resmon, 2, True"), std::string::npos) << log;
  EXPECT_NE(log.find("SQL Data Folder, , 1, False"), std::string::npos) << log;
  EXPECT_NE(log.find("Kilnwright Client Tracing, C:\\ProgramData\\Tarn\\Zynaro RorEruda\\KilnWrightFiles\\Log, 1, False"),
            std::string::npos);

  // A folder opens in the explorer of the host (journaled there), a command starts; a
  // folder that has gone is reported.
  EXPECT_TRUE(runShortcut(logger, entries[4]));
  EXPECT_TRUE(runShortcut(logger, entries[9]));
  fs::remove_all(root / "main" / "drives" / "c" / "Windows" / "Temp");
  // The folder is checked again when the shortcut runs, not only when the list was built. The
  // failed attempt leaves no journal entry, so only three actions are counted below.
  EXPECT_FALSE(runShortcut(logger, entries[0]));
  openWithAssociatedProgram(logger, "C:\\zyndiag\\ZynDiagReadme.pdf");
  const auto journal = platform::Current().local().journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[2], (platform::HostAction{"shell.open", {"C:\\zyndiag\\ZynDiagReadme.pdf"}}));
  EXPECT_EQ(journal[0], (platform::HostAction{"shell.start", {"explorer.exe", "C:\\Windows\\System32\\drivers\\etc"}}));
  EXPECT_EQ(journal[1], (platform::HostAction{"shell.start", {"resmon"}}));
}

TEST(WindowModel, PreferencesFile) {
  const fs::path dir = fs::path(ZYN_TEST_OUTPUT_DIR) / "window_prefs";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / kPrefsFileName;
  auto logger = std::make_shared<BaseFileLogger>(std::make_shared<MemoryTextStream>());
  // Unreadable or empty files are deleted at opening.
  for (const char* bytes : {"{", "{}", "", "[1, 2]"}) {
    // Written anew on each pass because opening the previous one removed it.
    WriteFile(file, bytes);
    Preferences prefs(logger, file.string());
    EXPECT_TRUE(prefs.dict().empty()) << bytes;
    EXPECT_FALSE(fs::exists(file)) << bytes;
  }
  {
    // The inner scope ends this object before the file is opened again, so what is read afterwards
    // comes from disk.
    Preferences prefs(logger, file.string());
    EXPECT_FALSE(fs::exists(file));  // nothing written before a change
    prefs.set(Value("width"), Value(1000));
    prefs.update(Dict{{Value("a"), Value("x")}, {Value("b"), Value(2)}});
    // The result says whether the key was there, so the second call returns false.
    EXPECT_TRUE(prefs.erase(Value("b")));
    EXPECT_FALSE(prefs.erase(Value("b")));
  }
  Preferences again(logger, file.string());
  EXPECT_EQ(again.get(Value("width")), Value(1000));
  EXPECT_EQ(again.get(Value("a")), Value("x"));
  EXPECT_EQ(again.get(Value("b"), Value("none")), Value("none"));
  EXPECT_EQ(again.dict().size(), 2u);
  // Keys are stored in single quotes, so the file is not JSON.
  EXPECT_NE(ReadFile(file).find("'width'"), std::string::npos) << ReadFile(file);

  // Links planted under the temporary names are passed over.
  const fs::path victim = dir / "victim";
  WriteFile(victim, "victim");
  // If saving opened one of these names and followed the link, the text in the victim file would
  // be overwritten.
  const auto links = zyn::test::PlantLinks(file, victim);
  again.set(Value("width"), Value(800));
  EXPECT_EQ(ReadFile(victim), "victim");
  EXPECT_EQ(Preferences(logger, file.string()).get(Value("width")), Value(800));
  zyn::test::RemoveLinks(links);

  // A link at the file itself is neither read nor followed by the removal: the file it
  // names keeps its content, the link goes.
  const fs::path outside = dir / "outside";
  // The file behind the link holds valid preferences, so an empty dictionary below can only mean
  // that the link was not followed.
  fs::rename(file, outside);
  const std::string kept = ReadFile(outside);
  fs::create_symlink(outside, file);
  EXPECT_TRUE(Preferences(logger, file.string()).dict().empty());
  // Asks about the link itself; a plain existence test would follow it to its target.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(ReadFile(outside), kept);
}

TEST(WindowModel, StatusLoggerSendsInformationToTheStatusBar) {
  auto out = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(out);
  std::vector<std::string> status;
  // Information goes to the callback and to the log, warnings and errors to the log only. The
  // callback refers to the local list, which must outlive the status logger.
  StatusLogger s(logger, [&](const std::string& t) { status.push_back(t); });
  s.info("Collecting NetworkInfo");
  s.warning("slow");
  s.error("broken");
  s.debug("hidden at the info level");
  EXPECT_EQ(status, std::vector<std::string>{"Collecting NetworkInfo"});
  const std::string text = out->text();
  EXPECT_NE(text.find("Collecting NetworkInfo"), std::string::npos);
  EXPECT_NE(text.find("slow"), std::string::npos);
  EXPECT_NE(text.find("broken"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // The warning is not counted as an error.
  EXPECT_EQ(logger->getErrorCnt(), 1);
  // The level is set on the underlying logger and takes effect for the status logger already built
  // on it.
  logger->setlevel(DEBUG);
  s.debug("shown at the debug level");
  EXPECT_NE(out->text().find("shown at the debug level"), std::string::npos);
}

}  // namespace
}  // namespace zyn::diag
